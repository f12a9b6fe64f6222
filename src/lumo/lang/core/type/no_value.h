// Types that have no values: void, the type of a function used as a value, and the invalid type.
#ifndef SRC_LUMO_LANG_CORE_TYPE_NO_VALUE_H_
#define SRC_LUMO_LANG_CORE_TYPE_NO_VALUE_H_

#include <string>

#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

/// The return type of a function that returns nothing.
class Void final : public Castable<Void, Type> {
  public:
    Void();
    ~Void() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const Void* Clone(CloneContext& ctx) const override;
};

/// The type the core IR gives a function when it treats the function as a value.
class Function final : public Castable<Function, Type> {
  public:
    Function();
    ~Function() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const Function* Clone(CloneContext& ctx) const override;
};

/// The type of the invalid constant, and a placeholder type in the intrinsic tables.
class Invalid final : public Castable<Invalid, Type> {
  public:
    Invalid();
    ~Invalid() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const Invalid* Clone(CloneContext& ctx) const override;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_NO_VALUE_H_
