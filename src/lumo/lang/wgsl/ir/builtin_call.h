// lumo::wgsl::ir::BuiltinCall: a call of a WGSL builtin, kept in WGSL terms until the WGSL
// lowering pass replaces it with a core builtin call.
#ifndef SRC_LUMO_LANG_WGSL_IR_BUILTIN_CALL_H_
#define SRC_LUMO_LANG_WGSL_IR_BUILTIN_CALL_H_

#include <string>

#include "lumo/lang/core/ir/builtin_call.h"
#include "lumo/lang/wgsl/builtin_fn.h"

namespace lumo::wgsl::ir {

/// A WGSL builtin call. Its kind name is "wgsl." and the builtin's WGSL name; it may read and
/// write memory; its clone clones (rather than remaps) its arguments.
class BuiltinCall final : public Castable<BuiltinCall, core::ir::BuiltinCall> {
  public:
    /// @param fn must not be BuiltinFn::kNone ("LUMO_ASSERT(fn != BuiltinFn::kNone)")
    BuiltinCall(core::ir::Id id,
                core::ir::InstructionResult* result,
                BuiltinFn fn,
                VectorRef<core::ir::Value*> args);
    ~BuiltinCall() override;

    std::string KindName() const override;
    BuiltinCall* Clone(core::ir::CloneContext& ctx) override;
    uint32_t BuiltinFunction() const override { return static_cast<uint32_t>(func_); }
    const core::intrinsic::TableData& IntrinsicTable() const override;

    BuiltinFn Func() const { return func_; }

  private:
    BuiltinFn func_;
};

}  // namespace lumo::wgsl::ir

#endif  // SRC_LUMO_LANG_WGSL_IR_BUILTIN_CALL_H_
