// Views of memory: pointers and references.
#ifndef SRC_LUMO_LANG_CORE_TYPE_MEMORY_VIEW_H_
#define SRC_LUMO_LANG_CORE_TYPE_MEMORY_VIEW_H_

#include <string>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

/// Base of pointers and references: a store type in an address space, with an access mode that
/// is never undefined.
class MemoryView : public Castable<MemoryView, Type> {
  public:
    ~MemoryView() override;

    /// The type of the memory viewed.
    const type::Type* StoreType() const { return store_type_; }
    core::AddressSpace AddressSpace() const { return address_space_; }
    core::Access Access() const { return access_; }

  protected:
    MemoryView(uint64_t hash,
               core::AddressSpace address_space,
               const type::Type* store_type,
               core::Access access);

    /// Prints "<prefix><space>, <store type>, <access>>", leaving out an undefined space.
    std::string Name(const char* prefix) const;

  private:
    const type::Type* const store_type_;
    const core::AddressSpace address_space_;
    const core::Access access_;
};

/// The WGSL pointer type.
class Pointer final : public Castable<Pointer, MemoryView> {
  public:
    Pointer(core::AddressSpace address_space, const type::Type* store_type, core::Access access);
    ~Pointer() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const Pointer* Clone(CloneContext& ctx) const override;
};

/// The type of an expression that names memory (a variable, or a member or element of one)
/// before it is loaded.
class Reference final : public Castable<Reference, MemoryView> {
  public:
    Reference(core::AddressSpace address_space, const type::Type* store_type, core::Access access);
    ~Reference() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const Reference* Clone(CloneContext& ctx) const override;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_MEMORY_VIEW_H_
