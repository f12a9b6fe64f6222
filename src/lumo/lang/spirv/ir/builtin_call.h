// lumo::spirv::ir::BuiltinCall: a call of a SPIR-V dialect builtin, which the printer emits as one
// SPIR-V instruction.
#ifndef SRC_LUMO_LANG_SPIRV_IR_BUILTIN_CALL_H_
#define SRC_LUMO_LANG_SPIRV_IR_BUILTIN_CALL_H_

#include <string>

#include "lumo/lang/core/ir/builtin_call.h"
#include "lumo/lang/spirv/ir/builtin_fn.h"

namespace lumo::spirv::ir {

/// A SPIR-V dialect builtin call. All operands are arguments; it has one result, whose type is the
/// creator's choice. Its kind name is "spirv." and the function's name.
class BuiltinCall final : public Castable<BuiltinCall, core::ir::BuiltinCall> {
  public:
    /// @param func must not be BuiltinFn::kNone ("LUMO_ASSERT(func != BuiltinFn::kNone)")
    BuiltinCall(core::ir::Id id,
                core::ir::InstructionResult* result,
                BuiltinFn func,
                VectorRef<core::ir::Value*> args);
    ~BuiltinCall() override;

    std::string KindName() const override;
    /// A new call of the same function with a fresh id, the cloned result, the arguments remapped
    /// through @p ctx (values not cloned before stay themselves) and the same explicit template
    /// parameters; it is in no block.
    BuiltinCall* Clone(core::ir::CloneContext& ctx) override;
    core::ir::Accesses MemoryAccesses() const override;
    uint32_t BuiltinFunction() const override { return static_cast<uint32_t>(func_); }
    const core::intrinsic::TableData& IntrinsicTable() const override;

    BuiltinFn Func() const { return func_; }

  private:
    BuiltinFn func_;
};

}  // namespace lumo::spirv::ir

#endif  // SRC_LUMO_LANG_SPIRV_IR_BUILTIN_CALL_H_
