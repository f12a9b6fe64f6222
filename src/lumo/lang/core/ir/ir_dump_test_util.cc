// The test-only IR dump.
#include "lumo/lang/core/ir/ir_dump_test_util.h"

#include <charconv>
#include <sstream>
#include <string>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/break_if.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/multi_in_block.h"
#include "lumo/lang/core/ir/override.h"
#include "lumo/lang/core/ir/switch.h"
#include "lumo/lang/core/ir/swizzle.h"
#include "lumo/lang/core/ir/unary.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/type.h"

namespace lumo::core::ir {

namespace {

// Renders core IR as text that tests can compare with an expected string. The Dump overloads and
// NameOf each build a fresh Dumper around the module. Its printing methods append finished lines
// to one stream, while Name, Typed and Extra return fragments that go into those lines. Control
// runs from BlockBody to Inst, and from Inst through Labeled back to BlockBody for nested blocks,
// with the depth growing on the way. Names are looked up in the module, so the module passed in
// has to be the one that owns the dumped values.
std::string FloatText(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    // to_chars writes no terminating null, so the string is bounded by the returned end pointer.
    std::string out(buf, res.ptr);
    // Shortest formatting turns 1.0 into "1", which gets ".0" so it still reads as a float. Text
    // with a point or an exponent, such as "1e+30", stays as it is, and the 'n' in the set keeps
    // "inf" and "nan" from becoming "inf.0" and "nan.0".
    if (out.find_first_of(".en") == std::string::npos) {
        out += ".0";
    }
    return out;
}

// Picks the spelling by the constant's type, with a suffix that keeps equal numbers of different
// types apart: 1 prints as "1i", "1u", "1.0f" or "1.0h", and without a suffix for the abstract
// types.
std::string ConstantText(const core::constant::Value* value) {
    const core::type::Type* type = value->Type();
    if (type->Is<core::type::Bool>()) {
        return value->ValueAs<bool>() ? "true" : "false";
    }
    if (type->Is<core::type::I32>()) {
        return std::to_string(value->ValueAs<int64_t>()) + "i";
    }
    if (type->Is<core::type::U32>()) {
        return std::to_string(value->ValueAs<int64_t>()) + "u";
    }
    if (type->Is<core::type::AbstractInt>()) {
        return std::to_string(value->ValueAs<int64_t>());
    }
    if (type->Is<core::type::F32>()) {
        return FloatText(value->ValueAs<double>()) + "f";
    }
    if (type->Is<core::type::F16>()) {
        return FloatText(value->ValueAs<double>()) + "h";
    }
    if (type->Is<core::type::AbstractFloat>()) {
        return FloatText(value->ValueAs<double>());
    }
    // Whatever is not one of the scalars above is treated as a composite and spelled element by
    // element through recursion, so nested composites nest their parentheses. A value with no
    // elements ends up as the type name followed by "()".
    std::string out = type->FriendlyName() + "(";
    for (size_t i = 0; i < value->NumElements(); i++) {
        if (i > 0) {
            out += ", ";
        }
        out += ConstantText(value->Index(i));
    }
    return out + ")";
}

// Holds the state of one dump. Text accumulates in the stream and is never cleared, so a second
// dump through the same object would follow the first.
class Dumper {
  public:
    explicit Dumper(ir::Module& module) : ir_(module) {}

    // Tries the spellings from most to least specific. Constants come before the name lookup, so
    // even a named constant prints as its value, and functions come before it to get "@" instead
    // of "%".
    std::string Name(const Value* value) {
        if (value == nullptr) {
            return "null";
        }
        if (auto* c = value->As<ir::Constant>()) {
            return ConstantText(c->Value());
        }
        if (auto* fn = value->As<Function>()) {
            if (Symbol name = ir_.GetName(fn)) {
                return "@" + name.Name();
            }
            // An unnamed function is identified by its position in the module's function list, so
            // reordering the list changes the text. One that is not in the list falls through to
            // "@fn?".
            for (size_t i = 0; i < ir_.functions.Length(); i++) {
                if (ir_.functions[i] == fn) {
                    return "@fn" + std::to_string(i);
                }
            }
            return "@fn?";
        }
        if (Symbol name = ir_.GetName(value)) {
            return "%" + name.Name();
        }
        if (auto* result = value->As<InstructionResult>()) {
            const Instruction* inst = result->Instruction();
            if (inst == nullptr) {
                return "%detached";
            }
            auto results = inst->Results();
            std::string out = "%" + std::to_string(inst->Id());
            // The position is appended just for instructions with several results: with id 7, a
            // sole result is "%7", while two results are "%7.0" and "%7.1".
            if (results.Length() > 1) {
                for (size_t i = 0; i < results.Length(); i++) {
                    if (results[i] == result) {
                        out += "." + std::to_string(i);
                    }
                }
            }
            return out;
        }
        if (auto* param = value->As<FunctionParam>()) {
            return "%param" + std::to_string(param->Index());
        }
        if (value->Is<BlockParam>()) {
            return "%block_param";
        }
        return "%value?";
    }

    // A null value or one without a type gets no ":<type>" part, so null prints as plain "null".
    std::string Typed(const Value* value) {
        std::string out = Name(value);
        if (value != nullptr && value->Type() != nullptr) {
            out += ":" + value->Type()->FriendlyName();
        }
        return out;
    }

    // Functions follow the root block in list order, each with its header at level 0 and its body
    // at level 1.
    void WholeModule() {
        Line(0, "root:");
        BlockBody(1, ir_.root_block);
        for (const Function* fn : ir_.functions) {
            FunctionHeader(fn);
            BlockBody(1, fn->Block());
        }
    }

    void FunctionHeader(const Function* fn) {
        std::string line = "function " + Name(fn) + "(";
        auto params = fn->Params();
        for (size_t i = 0; i < params.Length(); i++) {
            line += (i > 0 ? ", " : "") + Typed(params[i]);
        }
        line += ") -> " + fn->ReturnType()->FriendlyName();
        if (fn->IsEntryPoint()) {
            line += " [";
            line += ToString(fn->Stage());
            // The three sizes are IR values, not plain integers, so they go through Name and can
            // print as constants or as references to other values.
            if (auto& wg = fn->WorkgroupSize()) {
                line += ", workgroup_size(" + Name((*wg)[0]) + ", " + Name((*wg)[1]) + ", " +
                        Name((*wg)[2]) + ")";
            }
            line += "]";
        }
        if (!fn->Alive()) {
            line += " (dead)";
        }
        Line(0, line + ":");
    }

    // The block must not be null. An empty one still produces a line, so a label is always
    // followed by some content.
    void BlockBody(int depth, const Block* block) {
        if (block->IsEmpty()) {
            Line(depth, "<empty>");
            return;
        }
        for (const Instruction* inst : *block) {
            Inst(depth, inst);
        }
    }

    void Labeled(int depth, const std::string& label, const Block* block) {
        std::string line = label;
        // Block parameters exist just on MultiInBlock. Other blocks, and those with an empty
        // parameter list, get the bare label without parentheses.
        if (auto* multi = block->As<MultiInBlock>(); multi && !multi->Params().IsEmpty()) {
            line += " (";
            auto params = multi->Params();
            for (size_t i = 0; i < params.Length(); i++) {
                line += (i > 0 ? ", " : "") + Typed(params[i]);
            }
            line += ")";
        }
        Line(depth, line + ":");
        BlockBody(depth + 1, block);
    }

    // Collects the properties that the operand list doesn't show. With nothing collected the
    // result is empty, so no "[]" follows the kind.
    std::string Extra(const Instruction* inst) {
        std::string out;
        // Puts the separator before every entry but the first, so optional attributes can be
        // skipped without leaving stray commas.
        auto add = [&](const std::string& s) { out += (out.empty() ? "" : ", ") + s; };
        if (auto* var = inst->As<Var>()) {
            if (auto& bp = var->BindingPoint()) {
                add("@binding(" + std::to_string(bp->group) + ", " + std::to_string(bp->binding) +
                    ")");
            }
            if (auto idx = var->InputAttachmentIndex()) {
                add("@input_attachment_index(" + std::to_string(*idx) + ")");
            }
            const auto& attrs = var->Attributes();
            if (attrs.location) {
                add("@location(" + std::to_string(*attrs.location) + ")");
            }
            if (attrs.builtin) {
                add("@builtin(" + std::string(core::ToString(*attrs.builtin)) + ")");
            }
        } else if (auto* o = inst->As<Override>()) {
            if (auto id = o->OverrideId()) {
                add("@id(" + std::to_string(*id) + ")");
            }
        } else if (auto* bin = inst->As<Binary>()) {
            add(std::string(core::ToString(bin->Op())));
        } else if (auto* un = inst->As<Unary>()) {
            add(std::string(core::ToString(un->Op())));
        } else if (auto* sw = inst->As<Swizzle>()) {
            for (uint32_t idx : sw->Indices()) {
                add(std::to_string(idx));
            }
        } else if (auto* bi = inst->As<BreakIf>()) {
            // Gives the number of next-iteration values, not the values themselves.
            add("next_iter: " + std::to_string(bi->NextIterValues().Length()));
        }
        return out.empty() ? "" : "[" + out + "]";
    }

    // The instruction's own line must be written before its nested blocks are visited, because
    // they write straight to the same stream. Ids are part of the line, so expected text depends
    // on the order in which instructions were created.
    void Inst(int depth, const Instruction* inst) {
        std::string line = "#" + std::to_string(inst->Id()) + " " + inst->KindName() + Extra(inst);
        auto operands = inst->Operands();
        for (size_t i = 0; i < operands.Length(); i++) {
            line += (i > 0 ? ", " : " ") + Name(operands[i]);
        }
        auto results = inst->Results();
        if (!results.IsEmpty()) {
            line += " ->";
            for (size_t i = 0; i < results.Length(); i++) {
                line += (i > 0 ? ", " : " ") + Typed(results[i]);
            }
        }
        Line(depth, line);
        if (auto* i = inst->As<If>()) {
            Labeled(depth + 1, "true", i->True());
            Labeled(depth + 1, "false", i->False());
        } else if (auto* l = inst->As<Loop>()) {
            Labeled(depth + 1, "initializer", l->Initializer());
            Labeled(depth + 1, "body", l->Body());
            Labeled(depth + 1, "continuing", l->Continuing());
        } else if (auto* s = inst->As<Switch>()) {
            // One case can carry several selectors, the default among them, and they share one
            // label: selectors 1i and default give "case 1i, default:".
            for (const Switch::Case& c : s->Cases()) {
                std::string label = "case";
                for (size_t k = 0; k < c.selectors.Length(); k++) {
                    label += (k > 0 ? ", " : " ");
                    label += c.selectors[k].IsDefault() ? "default"
                                                        : Name(c.selectors[k].selector_value);
                }
                Labeled(depth + 1, label, c.block);
            }
        }
    }

    void Line(int depth, const std::string& text) {
        out_ << std::string(static_cast<size_t>(depth) * 2, ' ') << text << "\n";
    }

    std::string Text() const { return out_.str(); }

  private:
    // Held by reference, so the module must outlive the Dumper.
    ir::Module& ir_;
    std::stringstream out_;
};

}  // namespace

std::string Dump(Module& module) {
    Dumper d(module);
    d.WholeModule();
    return d.Text();
}

// Starts at the block's instructions, so the block's own label and parameters are not printed.
std::string Dump(Module& module, const Block* block) {
    Dumper d(module);
    d.BlockBody(0, block);
    return d.Text();
}

std::string Dump(Module& module, const Instruction* inst) {
    Dumper d(module);
    d.Inst(0, inst);
    return d.Text();
}

// Uses the returned string directly, since Name writes nothing to the stream.
std::string NameOf(Module& module, const Value* value) {
    Dumper d(module);
    return d.Name(value);
}

}  // namespace lumo::core::ir
