// The WGSL atomic type.
#ifndef SRC_LUMO_LANG_CORE_TYPE_ATOMIC_H_
#define SRC_LUMO_LANG_CORE_TYPE_ATOMIC_H_

#include <string>

#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

/// atomic<T>. WGSL admits i32 and u32; the type itself does not check which.
class Atomic final : public Castable<Atomic, Type> {
  public:
    /// @param subtype the element type; never a reference
    explicit Atomic(const type::Type* subtype);
    ~Atomic() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    uint32_t Size() const override;
    uint32_t Align() const override;
    const Atomic* Clone(CloneContext& ctx) const override;

    const type::Type* Type() const { return subtype_; }

  private:
    const type::Type* const subtype_;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_ATOMIC_H_
