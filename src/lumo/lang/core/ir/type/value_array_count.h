// lumo::core::ir::type::ValueArrayCount: the count of an array sized by an IR value (an
// override-sized array).
#ifndef SRC_LUMO_LANG_CORE_IR_TYPE_VALUE_ARRAY_COUNT_H_
#define SRC_LUMO_LANG_CORE_IR_TYPE_VALUE_ARRAY_COUNT_H_

#include <string>

#include "lumo/lang/core/type/array_count.h"

namespace lumo::core::ir {
class Value;
}

namespace lumo::core::ir::type {

/// An array count given by an IR value. Counts are interned by the module's type manager, one
/// per value; every instance has the same unique hash, so Equals() decides.
class ValueArrayCount final : public Castable<ValueArrayCount, core::type::ArrayCount> {
  public:
    /// @param val the value that gives the count
    explicit ValueArrayCount(Value* val);
    ~ValueArrayCount() override;

    /// True when @p other is a ValueArrayCount of the same value.
    bool Equals(const core::type::UniqueNode& other) const override;
    /// @returns "<value>".
    std::string FriendlyName() const override;
    /// A count tied to an IR value cannot move to another module: an internal compiler error.
    const ValueArrayCount* Clone(core::type::CloneContext& ctx) const override;

    /// The value that gives the count.
    Value* const value;
};

}  // namespace lumo::core::ir::type

#endif  // SRC_LUMO_LANG_CORE_IR_TYPE_VALUE_ARRAY_COUNT_H_
