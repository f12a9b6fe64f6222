// lumo::hlsl::ir::BuiltinCall: a call of a free HLSL dialect builtin (an intrinsic such as mul or
// asuint, or one of the forms the printer writes itself: convert and textureStore).
#ifndef SRC_LUMO_LANG_HLSL_IR_BUILTIN_CALL_H_
#define SRC_LUMO_LANG_HLSL_IR_BUILTIN_CALL_H_

#include <string>

#include "lumo/lang/core/ir/builtin_call.h"
#include "lumo/lang/hlsl/builtin_fn.h"

namespace lumo::hlsl::ir {

/// An HLSL dialect builtin call. All operands are arguments; it has one result. Its kind name is
/// "hlsl." and the builtin's name.
class BuiltinCall final : public Castable<BuiltinCall, core::ir::BuiltinCall> {
  public:
    /// @param func must not be BuiltinFn::kNone ("LUMO_ASSERT(func != BuiltinFn::kNone)")
    BuiltinCall(core::ir::Id id,
                core::ir::InstructionResult* result,
                BuiltinFn func,
                VectorRef<core::ir::Value*> args = {});
    ~BuiltinCall() override;

    std::string KindName() const override;
    /// A new call of the same builtin with a fresh id of the context's module, the cloned result
    /// and every argument cloned through @p ctx (a value the context has not seen is cloned and
    /// recorded). Explicit template parameters are not carried over; the copy is in no block.
    BuiltinCall* Clone(core::ir::CloneContext& ctx) override;
    core::ir::Accesses MemoryAccesses() const override;
    uint32_t BuiltinFunction() const override { return static_cast<uint32_t>(func_); }
    /// The HLSL dialect's intrinsic table; only its free overloads fit a call of this class.
    const core::intrinsic::TableData& IntrinsicTable() const override;

    BuiltinFn Func() const { return func_; }

  private:
    BuiltinFn func_;
};

}  // namespace lumo::hlsl::ir

#endif  // SRC_LUMO_LANG_HLSL_IR_BUILTIN_CALL_H_
