// lumo::core::ir::CoreBuiltinCall: a call of a core builtin function.
#ifndef SRC_LUMO_LANG_CORE_IR_CORE_BUILTIN_CALL_H_
#define SRC_LUMO_LANG_CORE_IR_CORE_BUILTIN_CALL_H_

#include <string>

#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/core/ir/builtin_call.h"

namespace lumo::core::ir {

/// A call of a core builtin; its kind name is the builtin's name.
class CoreBuiltinCall final : public Castable<CoreBuiltinCall, BuiltinCall> {
  public:
    /// @param func must not be BuiltinFn::kNone
    CoreBuiltinCall(ir::Id id,
                    InstructionResult* result,
                    core::BuiltinFn func,
                    VectorRef<ir::Value*> args);
    ~CoreBuiltinCall() override;

    std::string KindName() const override;
    CoreBuiltinCall* Clone(CloneContext& ctx) override;
    /// By function: derivatives, barriers, storing atomics and subgroup operations read and
    /// write; texture reads and atomicLoad read; textureStore writes; the rest touch nothing.
    Accesses MemoryAccesses() const override;
    uint32_t BuiltinFunction() const override { return static_cast<uint32_t>(func_); }
    const core::intrinsic::TableData& IntrinsicTable() const override;

    core::BuiltinFn Func() const { return func_; }

  private:
    core::BuiltinFn func_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_CORE_BUILTIN_CALL_H_
