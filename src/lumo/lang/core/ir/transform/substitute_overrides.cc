// core.SubstituteOverrides.
#include "lumo/lang/core/ir/transform/substitute_overrides.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/evaluator.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/traverse.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

/// @returns @p value in the shortest form that reads back as the same double.
std::string ShortestText(double value) {
    std::array<char, 64> buf;
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), res.ptr);
}

/// @returns the override-sized array that @p var stores, or null.
const core::type::Array* OverrideSizedArray(const Var* var) {
    auto* view = var->Result()->Type()->As<core::type::MemoryView>();
    auto* arr = view != nullptr ? view->StoreType()->As<core::type::Array>() : nullptr;
    if (arr != nullptr && arr->Count()->Is<type::ValueArrayCount>()) {
        return arr;
    }
    return nullptr;
}

/// @returns an error diagnostic at @p source, to stream the message into.
diag::Diagnostic ErrorAt(const Source& source) {
    diag::Diagnostic error;
    error.severity = diag::Severity::Error;
    error.source = source;
    return error;
}

/// @returns true for the instructions the evaluator may fold away once their inputs are
/// constants.
bool IsFoldable(const Instruction* inst) {
    return inst->Is<Access>() || inst->Is<Bitcast>() || inst->Is<Construct>() ||
           inst->Is<Convert>() || inst->Is<CoreBinary>() || inst->Is<CoreBuiltinCall>() ||
           inst->Is<CoreUnary>() || inst->Is<Override>() || inst->Is<Swizzle>();
}

/// The working state of one run of the pass.
class SubstituteOverridesState {
  public:
    SubstituteOverridesState(Module& module, const SubstituteOverridesConfig& config)
        : ir(module), cfg(config), b(module), ty(module.Types()) {}

    Result<SuccessType> Process() {
        Vector<Instruction*, 16> to_destroy;
        Vector<Var*, 4> sized_vars;
        Vector<Override*, 16> late_overrides;

        for (Instruction* inst : *ir.root_block) {
            if (auto* var = inst->As<Var>()) {
                if (OverrideSizedArray(var) != nullptr) {
                    sized_vars.Push(var);
                }
                continue;
            }
            to_destroy.Push(inst);
            auto* o = inst->As<Override>();
            if (o == nullptr) {
                continue;
            }
            if (auto id = o->OverrideId()) {
                if (auto it = cfg.map.find(*id); it != cfg.map.end()) {
                    auto value = ConstantFor(o, *id, it->second);
                    if (value != Success) {
                        return value.Failure();
                    }
                    o->SetInitializer(value.Get());
                    given_.Push(Given{ir.GetName(o).Name(), *id, o->Result()->Type(), value.Get(),
                                      ir.SourceOf(o)});
                }
            }
            if (o->Initializer() == nullptr) {
                return Failure(
                    ErrorAt(ir.SourceOf(o))
                    << "Initializer not provided for override, and override not overridden.");
            }
            if (auto* c = o->Initializer()->As<Constant>()) {
                o->Result()->ReplaceAllUsesWith(c);
                stack_.Push(c);
            } else {
                late_overrides.Push(o);
            }
        }

        if (auto res = EvalConstExprIf(); res != Success) {
            return WithGivenValues(res.Failure());
        }
        if (auto res = SubstituteWorkgroupSizes(); res != Success) {
            return WithGivenValues(res.Failure());
        }
        for (Var* var : sized_vars) {
            if (auto res = FixArraySize(var); res != Success) {
                return WithGivenValues(res.Failure());
            }
        }
        for (Override* o : late_overrides) {
            auto r = Evaluate(b, o->Result());
            if (r != Success) {
                return WithGivenValues(r.Failure());
            }
            LUMO_ASSERT(r.Get());
            o->Result()->ReplaceAllUsesWith(r.Get());
            stack_.Push(r.Get());
        }
        if (auto res = Propagate(); res != Success) {
            return WithGivenValues(res.Failure());
        }
        for (Instruction* inst : to_destroy) {
            if (inst->Alive()) {
                inst->Destroy();
            }
        }
        return Success;
    }

    /// @returns @p failure with a note for each override the pipeline gave a value, naming the
    /// override, its id, the value and its bits: an expression refused once they are substituted
    /// (a division by an override given 0) is refused for some of those values.
    Failure WithGivenValues(Failure failure) const {
        for (const Given& given : given_) {
            diag::Diagnostic& note = failure.diagnostics.AddNote(given.source);
            note << "override '" << given.name << "' (id " << uint32_t{given.id}
                 << ") has the pipeline's value ";
            const core::constant::Value* value = given.value->Value();
            char bits[16] = {};
            if (given.type->Is<core::type::Bool>()) {
                note << (value->ValueAs<bool>() ? "true" : "false");
                continue;
            }
            if (given.type->Is<core::type::F32>()) {
                const float f = value->ValueAs<float>();
                note << ShortestText(static_cast<double>(f));
                std::snprintf(bits, sizeof(bits), "0x%08x", std::bit_cast<uint32_t>(f));
            } else if (given.type->Is<core::type::F16>()) {
                const core::f16 h = value->ValueAs<core::f16>();
                note << ShortestText(static_cast<double>(h.value));
                std::snprintf(bits, sizeof(bits), "0x%04x", unsigned{h.BitsRepresentation()});
            } else if (given.type->Is<core::type::I32>()) {
                const int32_t i = value->ValueAs<int32_t>();
                note << i;
                std::snprintf(bits, sizeof(bits), "0x%08x", static_cast<uint32_t>(i));
            } else {
                const uint32_t u = value->ValueAs<uint32_t>();
                note << u;
                std::snprintf(bits, sizeof(bits), "0x%08x", u);
            }
            note << " (bits " << bits << ")";
        }
        return failure;
    }

  private:
    /// An override the pipeline gave a value, for the notes of WithGivenValues().
    struct Given {
        std::string name;
        uint16_t id;
        const core::type::Type* type;
        Constant* value;
        Source source;
    };

    /// @returns the Constant of type @p o's type for the pipeline value @p value of override
    /// @p id, or a failure when the type cannot represent it.
    Result<Constant*> ConstantFor(Override* o, uint16_t id, double value) {
        const core::type::Type* type = o->Result()->Type();
        // Written as value >= min and max >= value so that a NaN fails every range.
        auto in_range = [&](double min, double max) { return value >= min && max >= value; };
        bool representable = false;
        if (type->Is<core::type::Bool>()) {
            representable = true;
        } else if (type->Is<core::type::I32>()) {
            representable = in_range(-2147483648.0, 2147483647.0);
        } else if (type->Is<core::type::U32>()) {
            representable = in_range(0.0, 4294967295.0);
        } else if (type->Is<core::type::F32>()) {
            representable = in_range(-3.4028234663852886e38, 3.4028234663852886e38);
        } else if (type->Is<core::type::F16>()) {
            representable = in_range(-65504.0, 65504.0);
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
        }
        if (!representable) {
            diag::Diagnostic error = ErrorAt(ir.SourceOf(o));
            error << "Pipeline overridable constant " << uint32_t{id} << " with value ("
                  << ShortestText(value);
            if (!std::isfinite(value)) {
                // A NaN's payload and sign are in its bits, which "nan" does not show.
                char bits[24] = {};
                std::snprintf(bits, sizeof(bits), "0x%016llx",
                              static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
                error << ", bits " << bits;
            }
            error << ")  is not representable in type (" << type->FriendlyName() << ")";
            return Failure(std::move(error));
        }
        if (type->Is<core::type::Bool>()) {
            // A NaN is not equal to zero, so it gives true; -0.0 gives false.
            return b.Constant(value != 0.0);
        }
        if (type->Is<core::type::I32>()) {
            return b.Constant(core::i32(static_cast<int32_t>(value)));
        }
        if (type->Is<core::type::U32>()) {
            return b.Constant(core::u32(static_cast<uint32_t>(static_cast<int64_t>(value))));
        }
        if (type->Is<core::type::F32>()) {
            return b.Constant(core::f32(static_cast<float>(value)));
        }
        // Making an f16 from the float quantises it.
        return b.Constant(core::f16(static_cast<float>(value)));
    }

    /// Replaces each constant-expression if by the instructions of the block its condition
    /// picks, outermost first; the ifs inside the branch not taken go with it.
    Result<SuccessType> EvalConstExprIf() {
        Vector<ConstExprIf*, 32> ifs;
        auto collect = [&](ConstExprIf* cei) { ifs.Push(cei); };
        Traverse(ir.root_block, collect);
        for (Function* func : ir.functions) {
            Traverse(func->Block(), collect);
        }
        for (ConstExprIf* cei : ifs) {
            if (!cei->Alive()) {
                continue;
            }
            auto res = Evaluate(b, cei->Condition());
            if (res != Success) {
                return res.Failure();
            }
            LUMO_ASSERT(res.Get());
            Block* inline_block = res.Get()->Value()->AllZero() ? cei->False() : cei->True();
            LUMO_ASSERT(inline_block->Terminator());
            while (inline_block->Front() != inline_block->Terminator()) {
                Instruction* inst = inline_block->Front();
                inst->Remove();
                inst->InsertBefore(cei);
            }
            LUMO_ASSERT(cei->Results().Length() == 1u);
            auto exit_args = inline_block->Terminator()->Args();
            LUMO_ASSERT(0 < exit_args.Length());
            cei->Result()->ReplaceAllUsesWith(exit_args[0]);
            cei->Destroy();
        }
        return Success;
    }

    Result<SuccessType> SubstituteWorkgroupSizes() {
        for (Function* func : ir.functions) {
            if (func->Stage() != Function::PipelineStage::kCompute) {
                continue;
            }
            auto wgs = func->WorkgroupSize();
            LUMO_ASSERT(wgs.has_value());
            std::array<Value*, 3> sizes{};
            for (size_t i = 0; i < 3; i++) {
                auto r = Evaluate(b, (*wgs)[i]);
                if (r != Success) {
                    return r.Failure();
                }
                LUMO_ASSERT(r.Get());
                sizes[i] = r.Get();
            }
            func->SetWorkgroupSize(sizes[0], sizes[1], sizes[2]);
        }
        return Success;
    }

    /// Gives @p var, an override-sized array, a fixed-size array type, and the lets that name
    /// the variable the same pointer type.
    Result<SuccessType> FixArraySize(Var* var) {
        auto* old_ptr = var->Result()->Type()->As<core::type::Pointer>();
        LUMO_ASSERT(old_ptr);
        auto* old_arr = old_ptr->StoreType()->As<core::type::Array>();
        auto* cnt = old_arr != nullptr ? old_arr->Count()->As<type::ValueArrayCount>() : nullptr;
        LUMO_ASSERT(cnt);
        auto r = Evaluate(b, cnt->value);
        if (r != Success) {
            return r.Failure();
        }
        LUMO_ASSERT(r.Get());
        const core::constant::Value* count = r.Get()->Value();
        const int64_t signed_count = count->ValueAs<int64_t>();
        if (signed_count < 1) {
            return Failure(ErrorAt(ir.SourceOf(cnt->value))
                           << "array count (" << signed_count << ") must be greater than 0");
        }
        const uint32_t n = count->ValueAs<uint32_t>();
        // A size that wrapped around would understate the workgroup storage the pipeline
        // checks against its limit.
        const uint64_t size = uint64_t{n} * old_arr->Stride();
        if (size > 0xffffffffu) {
            char hex[24];
            std::snprintf(hex, sizeof(hex), "%llx", static_cast<unsigned long long>(size));
            return Failure(ErrorAt(ir.SourceOf(cnt->value))
                           << "array byte size (0x" << hex << ") must not exceed 0xffffffff bytes");
        }
        const core::type::Array* new_arr = ty.Get<core::type::Array>(
            old_arr->ElemType(), ty.Get<core::type::ConstantArrayCount>(n), old_arr->Align(),
            static_cast<uint32_t>(size), old_arr->Stride(), old_arr->ImplicitStride());
        const core::type::Pointer* new_ptr =
            ty.ptr(old_ptr->AddressSpace(), new_arr, old_ptr->Access());
        var->Result()->SetType(new_ptr);

        Vector<Instruction*, 8> worklist;
        worklist.Push(var);
        while (!worklist.IsEmpty()) {
            Instruction* inst = worklist.Pop();
            for (const Usage& use : inst->Result()->SortedUses()) {
                if (auto* let = use.instruction->As<Let>()) {
                    let->Result()->SetType(new_ptr);
                    worklist.Push(let);
                }
            }
        }
        return Success;
    }

    /// Folds the users of every new constant, and the users of what they fold to, until no
    /// new constant appears.
    Result<SuccessType> Propagate() {
        while (!stack_.IsEmpty()) {
            Constant* c = stack_.Pop();
            for (const Usage& use : c->SortedUses()) {
                Instruction* user = use.instruction;
                // A user folded earlier in this visit is dead and stays alone.
                if (!user->Alive()) {
                    continue;
                }
                auto results = user->Results();
                if (results.IsEmpty() || results[0] == nullptr || !IsFoldable(user)) {
                    continue;
                }
                auto r = Evaluate(b, user);
                if (r != Success) {
                    return r.Failure();
                }
                if (r.Get() == nullptr) {
                    continue;
                }
                user->Result()->ReplaceAllUsesWith(r.Get());
                stack_.Push(r.Get());
                user->Destroy();
            }
        }
        return Success;
    }

    Module& ir;
    const SubstituteOverridesConfig& cfg;
    Builder b;
    core::type::Manager& ty;
    /// Constants whose uses are still to be folded.
    Vector<Constant*, 8> stack_;
    Vector<Given, 4> given_;
};

}  // namespace

Result<SuccessType> SubstituteOverrides(Module& ir, const SubstituteOverridesConfig& cfg) {
    auto valid = ValidateBeforePass(ir, "core.SubstituteOverrides",
                                    Capabilities{Capability::kAllowOverrides});
    if (valid != Success) {
        return valid;
    }
    // A failure is returned with its diagnostics as they are (rendered into the message of a
    // new error, each would read "error: error: ..." once the caller renders the failure).
    SubstituteOverridesState state(ir, cfg);
    auto res = state.Process();
    if (res != Success) {
        return res.Failure();
    }
    auto checked = CheckConstantOperands(ir);
    if (checked != Success) {
        return state.WithGivenValues(checked.Failure());
    }
    return Success;
}

}  // namespace lumo::core::ir::transform
