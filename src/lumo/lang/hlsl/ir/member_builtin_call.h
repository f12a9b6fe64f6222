// lumo::hlsl::ir::MemberBuiltinCall: a call of an HLSL object method (Load on a byte-address
// buffer, GetDimensions or Sample on a texture...).
#ifndef SRC_LUMO_LANG_HLSL_IR_MEMBER_BUILTIN_CALL_H_
#define SRC_LUMO_LANG_HLSL_IR_MEMBER_BUILTIN_CALL_H_

#include <string>

#include "lumo/lang/core/ir/builtin_call.h"
#include "lumo/lang/hlsl/builtin_fn.h"

namespace lumo::hlsl::ir {

/// An HLSL method call: operand 0 is the object, the arguments follow it; one result. Its kind
/// name is the builtin's name alone.
class MemberBuiltinCall final : public Castable<MemberBuiltinCall, core::ir::MemberBuiltinCall> {
  public:
    /// @param func must not be BuiltinFn::kNone ("LUMO_ASSERT(func != BuiltinFn::kNone)")
    MemberBuiltinCall(core::ir::Id id,
                      core::ir::InstructionResult* result,
                      BuiltinFn func,
                      core::ir::Value* object,
                      VectorRef<core::ir::Value*> args = {});
    ~MemberBuiltinCall() override;

    std::string KindName() const override;
    /// A new call with a fresh id, the cloned result, and the object and arguments cloned
    /// through @p ctx; in no block, without explicit template parameters.
    MemberBuiltinCall* Clone(core::ir::CloneContext& ctx) override;
    core::ir::Accesses MemoryAccesses() const override;
    uint32_t BuiltinFunction() const override { return static_cast<uint32_t>(func_); }
    /// The HLSL dialect's intrinsic table; only its method overloads fit a call of this class,
    /// with the object as the first argument.
    const core::intrinsic::TableData& IntrinsicTable() const override;

    BuiltinFn Func() const { return func_; }

  private:
    BuiltinFn func_;
};

}  // namespace lumo::hlsl::ir

#endif  // SRC_LUMO_LANG_HLSL_IR_MEMBER_BUILTIN_CALL_H_
