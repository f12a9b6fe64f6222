// lumo::hlsl::writer::Print and the printer's names, module-scope declarations and functions.
#include "lumo/lang/hlsl/writer/printer/printer.h"

#include <string>
#include <utility>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/hlsl/common/keywords.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"
#include "lumo/lang/hlsl/type/rasterizer_ordered_texture_2d.h"
#include "lumo/lang/hlsl/writer/common/register_clause.h"
#include "lumo/lang/hlsl/writer/printer/printer_impl.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"
#include "lumo/utils/unicode/unicode.h"

namespace lumo::hlsl::writer {

// Holds the module by pointer, so the module must outlive the printer. It is taken non-const
// because printing adds to it: fresh symbols for names that cannot be used, and zero constants for
// variables without an initializer.
Printer::Printer(core::ir::Module& module, const Options& options)
    : ir_(&module), options_(options) {}

Printer::~Printer() = default;

// Validates and refuses unsupported variables before any text is written, then writes the root
// block, then the functions. Root declarations come first because HLSL needs a name declared above
// its use. Meant to run once per printer, since the result is moved out at the end.
lumo::Result<Output> Printer::Generate() {
    auto valid = core::ir::ValidateBeforePass(
        *ir_, "hlsl.Printer",
        core::ir::Capabilities{core::ir::Capability::kAllowPointersAndHandlesInStructures,
                               core::ir::Capability::kAllowHandleVarsWithoutBindings,
                               core::ir::Capability::kAllowAnyLetType});
    if (valid != Success) {
        return valid.Failure();
    }

    if (ir_->root_block) {
        // HLSL has no push constants, and no raise step moves them elsewhere; pixel-local
        // variables need the attachments of the options: refuse both as input rather than end
        // the process on them.
        for (auto* inst : *ir_->root_block) {
            auto* var = inst->As<core::ir::Var>();
            auto* ptr = var ? var->Result()->Type()->As<core::type::Pointer>() : nullptr;
            // Instructions other than a var, and vars whose result is not a pointer (byte address
            // buffers), have no address space to check here.
            if (!ptr) {
                continue;
            }
            Symbol symbol = ir_->GetName(var->Result());
            std::string name = symbol.IsValid() ? symbol.Name() : std::string("<unnamed>");
            if (ptr->AddressSpace() == core::AddressSpace::kPushConstant) {
                // Without this refusal the variable would reach the internal error at the end of
                // the address space switch in EmitRootInstruction.
                return Failure("the HLSL writer cannot write the push_constant variable '" + name +
                               "': HLSL has no push constants");
            }
            if (ptr->AddressSpace() == core::AddressSpace::kPixelLocal) {
                return Failure("the pixel_local variable '" + name +
                               "' needs pixel-local attachments in the HLSL writer's options");
            }
        }
        for (auto* inst : *ir_->root_block) {
            EmitRootInstruction(inst);
        }
    }
    // Callees have to come out before their callers, as no forward declarations are written.
    for (auto* func : ir_->FunctionsInDependencyOrder()) {
        EmitFunction(func);
    }

    // The two buffers are joined only after the last function is written, so text put into the
    // preamble at any point still lands above the code that needs it.
    result_.hlsl = preamble_buffer_.String() + "\n" + main_buffer_.String();
    // A member is not moved implicitly on return, so the move is spelled out; it leaves result_
    // emptied.
    return std::move(result_);
}

// With strip_all_names set this is false for every name, which sends NameOf, StructName and
// MemberName down their fallback paths and renames everything they handle.
bool Printer::IsUsableName(std::string_view name) const {
    return !options_.strip_all_names && !IsKeyword(name) && utf8::IsASCII(name);
}

// The first call for a value settles its name, and later calls return the stored one, so a
// declaration and its uses agree whichever is written first.
std::string Printer::NameOf(const core::ir::Value* value) {
    if (auto* name = names_.Get(value)) {
        return *name;
    }
    std::string name;
    Symbol symbol = ir_->GetName(value);
    if (symbol.IsValid() && IsUsableName(symbol.NameView())) {
        name = symbol.Name();
    } else {
        name = ir_->symbols.New("v").Name();
    }
    // Needed for correctness, not just speed: without the entry, an unnamed value would get
    // another new symbol at each mention.
    names_.Add(value, name);
    return name;
}

std::string Printer::StructName(const core::type::Struct* str) {
    if (auto* name = names_.Get(str)) {
        return *name;
    }
    std::string name = str->Name().Name();
    // Builtin result structures ("__frexp_result_f32") carry a prefix that HLSL reserves.
    if (name.size() > 1 && name[0] == '_' && name[1] == '_') {
        // "__frexp_result_f32" asks for "frexp_result_f32". It goes through symbols.New rather
        // than being used directly, because the program may already have a symbol of that name.
        name = ir_->symbols.New(name.substr(2)).Name();
    }
    // Tests the name as it stands after the prefix is cut, so a remainder that is a keyword, or
    // any name when names are stripped, is still replaced.
    if (!IsUsableName(name)) {
        name = ir_->symbols.New("lumo_struct").Name();
    }
    names_.Add(str, name);
    return name;
}

// Cached by member object, not by text, so members of different structures that share a name are
// settled separately.
std::string Printer::MemberName(const core::type::StructMember* member) {
    if (auto* name = names_.Get(member)) {
        return *name;
    }
    std::string name = member->Name().Name();
    if (!IsUsableName(name)) {
        name = ir_->symbols.New("lumo_member").Name();
    }
    names_.Add(member, name);
    return name;
}

void Printer::EmitRootInstruction(core::ir::Instruction* inst) {
    Switch(
        inst,
        [&](core::ir::Var* var) {
            // Has to come before the pointer cast: this result type is the buffer itself, so the
            // assertion below would fail on it.
            if (var->Result()->Type()->Is<hlsl::type::ByteAddressBuffer>()) {
                EmitStorageBufferVar(var);
                return;
            }
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            LUMO_ASSERT(ptr);
            switch (ptr->AddressSpace()) {
                case core::AddressSpace::kHandle:
                    EmitHandleVar(var);
                    return;
                case core::AddressSpace::kPrivate: {
                    auto out = Line();
                    // A plain global in HLSL is a read-only uniform set from outside the shader;
                    // static makes it a writable variable of the shader's own.
                    out << "static ";
                    EmitVar(out.Stream(), var);
                    return;
                }
                case core::AddressSpace::kUniform:
                    EmitUniformVar(var);
                    return;
                case core::AddressSpace::kWorkgroup:
                    EmitWorkgroupVar(var);
                    return;
                case core::AddressSpace::kUndefined:
                case core::AddressSpace::kIn:
                case core::AddressSpace::kOut:
                case core::AddressSpace::kFunction:
                case core::AddressSpace::kPixelLocal:
                case core::AddressSpace::kPushConstant:
                // Storage variables are expected as byte address buffers, handled above, so a
                // storage pointer here ends in the internal error like the other cases of this
                // group.
                case core::AddressSpace::kStorage:
                    break;
            }
            LUMO_ICE() << "unhandled address space " << core::ToString(ptr->AddressSpace());
        },
        [&](core::ir::Let* let) {
            auto out = Line();
            EmitLet(out.Stream(), let, /*module_scope=*/true);
        },
        [&](core::ir::Construct*) {
            // Written where it is used.
        },
        LUMO_ICE_ON_NO_MATCH);
}

void Printer::EmitRegister(StringStream& out, char register_space, const BindingPoint& bp) {
    // The group becomes the register space and the binding the register number. Callers put
    // nothing between the declared name and this clause.
    out << RegisterClause{register_space, bp.group, bp.binding};
}

void Printer::EmitStorageBufferVar(core::ir::Var* var) {
    auto* buffer = var->Result()->Type()->As<hlsl::type::ByteAddressBuffer>();
    auto out = Line();
    EmitTypeAndName(out.Stream(), buffer, NameOf(var->Result()));
    const auto& bp = var->BindingPoint();
    LUMO_ASSERT(bp.has_value());
    // Read-only buffers are shader resource views (t registers); any other access makes an
    // unordered access view (u registers).
    EmitRegister(out.Stream(), buffer->Access() == core::Access::kRead ? 't' : 'u', *bp);
    out << ";";
}

void Printer::EmitHandleVar(core::ir::Var* var) {
    auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
    LUMO_ASSERT(ptr);
    const core::type::Type* store = ptr->StoreType();
    char register_space = ' ';
    // The specific texture kinds are tested before the general Texture case, which always picks
    // 't' and so would not suit a writable texture.
    if (store->Is<hlsl::type::RasterizerOrderedTexture2D>()) {
        register_space = 'u';
    } else if (auto* storage = store->As<core::type::StorageTexture>()) {
        register_space = storage->Access() == core::Access::kRead ? 't' : 'u';
    } else if (store->Is<core::type::Texture>()) {
        register_space = 't';
    } else if (store->Is<core::type::Sampler>()) {
        register_space = 's';
    }
    // The blank is the "no match" marker: a store type that is none of the kinds above stops here
    // instead of yielding a broken register clause.
    LUMO_ASSERT(register_space != ' ');
    const auto& bp = var->BindingPoint();
    LUMO_ASSERT(bp.has_value());
    auto out = Line();
    EmitTypeAndName(out.Stream(), store, NameOf(var->Result()));
    EmitRegister(out.Stream(), register_space, *bp);
    out << ";";
}

void Printer::EmitUniformVar(core::ir::Var* var) {
    auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
    LUMO_ASSERT(ptr);
    const auto& bp = var->BindingPoint();
    LUMO_ASSERT(bp.has_value());
    std::string name = NameOf(var->Result());
    {
        auto out = Line();
        // The block gets a prefixed name because its member takes the plain one. HLSL puts cbuffer
        // members in global scope, so for "params" the block is "cbuffer_params" and the shader
        // code refers to "params" directly.
        out << "cbuffer cbuffer_" << name;
        EmitRegister(out.Stream(), 'b', *bp);
        out << " {";
    }
    {
        ScopedIndent indent(this);
        auto out = Line();
        EmitTypeAndName(out.Stream(), ptr->StoreType(), name);
        out << ";";
    }
    Line() << "};";
}

void Printer::EmitWorkgroupVar(core::ir::Var* var) {
    {
        auto out = Line();
        out << "groupshared ";
        EmitVar(out.Stream(), var);
    }
    // The footprint is the store type's size rounded up to its alignment, then to 16 bytes. The
    // sum is kept in 64 bits: in 32 bits a variable just under 4 GiB would round to 0 and slip
    // past the device's workgroup storage limit.
    const core::type::Type* store = var->Result()->Type()->As<core::type::Pointer>()->StoreType();
    // Treats an alignment of 0 as 1 so that the division below is defined.
    uint64_t align = store->Align() == 0 ? 1 : store->Align();
    // For size 20 and alignment 8: (20 + 7) / 8 * 8 = 24, which the next line rounds up to 32.
    uint64_t size = (uint64_t{store->Size()} + align - 1) / align * align;
    // Each variable is rounded before it is added, so two 4-byte variables count as 32 bytes, not
    // 16.
    result_.workgroup_info.storage_size += (size + 15) / 16 * 16;
}

// Writes the declaration without any storage keyword; callers put "static" or "groupshared" in
// front on the same line.
void Printer::EmitVar(StringStream& out, core::ir::Var* var) {
    auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
    LUMO_ASSERT(ptr);
    EmitTypeAndName(out, ptr->StoreType(), NameOf(var->Result()));
    if (auto* init = var->Initializer()) {
        out << " = ";
        EmitValue(out, init);
    } else if (ptr->AddressSpace() == core::AddressSpace::kPrivate ||
               ptr->AddressSpace() == core::AddressSpace::kFunction) {
        // A function-local variable without a value would be undefined in HLSL, so an explicit
        // zero is written. Workgroup variables get none, as groupshared does not take an
        // initializer.
        out << " = ";
        EmitConstant(out, ir_->constant_values.Zero(ptr->StoreType()));
    }
    out << ";";
}

void Printer::EmitLet(StringStream& out, core::ir::Let* let, bool module_scope) {
    auto* l = let;
    // HLSL has no pointer variables, so pointer lets must be gone before printing.
    LUMO_ASSERT(!l->Result()->Type()->Is<core::type::Pointer>());
    if (module_scope) {
        // const alone would still leave a module-scope value a uniform whose initializer is not
        // used as its value; static makes it a real constant.
        out << "static const ";
    }
    EmitTypeAndName(out, l->Result()->Type(), NameOf(l->Result()));
    out << " = ";
    EmitValue(out, l->Value());
    out << ";";
}

void Printer::EmitFunction(core::ir::Function* func) {
    core::ir::Function* saved_function = current_function_;
    current_function_ = func;

    if (func->Stage() == core::ir::Function::PipelineStage::kCompute) {
        auto wg_opt = func->ConstantWorkgroupSize();
        // numthreads is written from plain numbers, so the workgroup size must be constant by now.
        LUMO_ASSERT(wg_opt.has_value());
        auto& wg = wg_opt.value();
        Line() << "[numthreads(" << wg[0] << ", " << wg[1] << ", " << wg[2] << ")]";
        result_.workgroup_info.x = wg[0];
        result_.workgroup_info.y = wg[1];
        result_.workgroup_info.z = wg[2];
    }

    std::string func_name = NameOf(func);
    if (func->IsEntryPoint()) {
        if (!options_.entry_point_name.empty()) {
            func_name = options_.entry_point_name;
            // The name from the options bypasses IsUsableName, so the keyword check is made here.
            LUMO_ASSERT(!IsKeyword(func_name));
        }
        PipelineStage stage = PipelineStage::kVertex;
        switch (func->Stage()) {
            case core::ir::Function::PipelineStage::kVertex:
                stage = PipelineStage::kVertex;
                break;
            case core::ir::Function::PipelineStage::kFragment:
                stage = PipelineStage::kFragment;
                break;
            case core::ir::Function::PipelineStage::kCompute:
                stage = PipelineStage::kCompute;
                break;
            case core::ir::Function::PipelineStage::kUndefined:
                LUMO_UNREACHABLE();
        }
        // Records the name after any replacement, so callers look up the entry point by what the
        // text really contains.
        result_.entry_points.push_back({func_name, stage});
    }

    {
        auto out = Line();
        const core::type::Type* ret = func->ReturnType();
        if (ret->Is<core::type::Array>()) {
            // HLSL functions cannot return an array type written in place.
            std::string alias = ir_->symbols.New("ary_ret").Name();
            // The alias is passed as the declared name, so for four floats this gives "typedef
            // float ary_ret[4];" and, on the next line, a signature starting with "ary_ret".
            out << "typedef ";
            EmitTypeAndName(out.Stream(), ret, alias);
            out << ";\n" << alias;
        } else {
            EmitType(out.Stream(), ret);
        }
        out << " " << func_name << "(";
        bool first = true;
        for (auto* param : func->Params()) {
            if (!first) {
                out << ", ";
            }
            first = false;
            const core::type::Type* type = param->Type();
            if (func->IsEntryPoint()) {
                if (!type->Is<core::type::Struct>()) {
                    LUMO_ICE() << "Unsupported non-struct entry point parameter";
                }
            } else if (auto* ptr = type->As<core::type::Pointer>()) {
                // Pointers into buffers cannot be expressed as a parameter, so they must have been
                // replaced before printing.
                if (ptr->AddressSpace() == core::AddressSpace::kStorage ||
                    ptr->AddressSpace() == core::AddressSpace::kUniform) {
                    LUMO_UNREACHABLE();
                }
                // Stands in for a pointer: the argument is copied in at the call and back out on
                // return, so the callee's writes reach the caller's variable.
                out << "inout ";
            }
            EmitTypeAndName(out.Stream(), type, NameOf(param));
        }
        out << ") {";
    }
    {
        ScopedIndent indent(this);
        EmitBlock(func->Block());
    }
    Line() << "}";
    Line();

    current_function_ = saved_function;
}

Result<Output> Print(core::ir::Module& module, const Options& options) {
    Printer printer(module, options);
    return printer.Generate();
}

}  // namespace lumo::hlsl::writer
