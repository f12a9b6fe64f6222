// lumo::core::ir::Constant: an interned constant value used as an operand.
#ifndef SRC_LUMO_LANG_CORE_IR_CONSTANT_H_
#define SRC_LUMO_LANG_CORE_IR_CONSTANT_H_

#include "lumo/lang/core/ir/value.h"

namespace lumo::core::constant {
class Value;
}

namespace lumo::core::ir {

/// A constant operand. A module holds one Constant per interned constant value, so two Constants
/// are equal exactly when they are the same object. Cloning a Constant gives the Constant itself.
class Constant : public Castable<Constant, ir::Value> {
  public:
    /// @param value the interned value; must not be null ("LUMO_ASSERT(value_)")
    explicit Constant(const core::constant::Value* value);
    ~Constant() override;

    const core::type::Type* Type() const override;
    Constant* Clone(CloneContext& ctx) override;

    /// @returns the constant value.
    const core::constant::Value* Value() const { return value_; }

  private:
    const core::constant::Value* const value_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_CONSTANT_H_
