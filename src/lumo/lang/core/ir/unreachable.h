// lumo::core::ir::Unreachable and lumo::core::ir::TerminateInvocation: terminators that go
// nowhere.
#ifndef SRC_LUMO_LANG_CORE_IR_UNREACHABLE_H_
#define SRC_LUMO_LANG_CORE_IR_UNREACHABLE_H_

#include <string>

#include "lumo/lang/core/ir/terminator.h"

namespace lumo::core::ir {

/// Ends a block that control never reaches the end of.
class Unreachable final : public Castable<Unreachable, Terminator> {
  public:
    explicit Unreachable(ir::Id id);
    ~Unreachable() override;
    std::string KindName() const override;
    Unreachable* Clone(CloneContext& ctx) override;
};

/// Ends the invocation.
class TerminateInvocation final : public Castable<TerminateInvocation, Terminator> {
  public:
    explicit TerminateInvocation(ir::Id id);
    ~TerminateInvocation() override;
    std::string KindName() const override;
    TerminateInvocation* Clone(CloneContext& ctx) override;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_UNREACHABLE_H_
