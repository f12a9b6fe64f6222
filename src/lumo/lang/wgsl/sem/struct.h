// lumo::sem::Struct and lumo::sem::StructMember: the core structure types with the declarations
// that made them.

#ifndef LUMO_LANG_WGSL_SEM_STRUCT_H_
#define LUMO_LANG_WGSL_SEM_STRUCT_H_

#include <cstdint>

#include "lumo/lang/core/interface_attributes.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::ast {
class Struct;
class StructMember;
}  // namespace lumo::ast

namespace lumo::sem {

/// A structure declared in WGSL. Type operations are those of the core structure, so a clone is
/// a plain core structure. A null declaration is an internal compiler error.
class Struct final : public Castable<Struct, core::type::Struct> {
  public:
    Struct(const ast::Struct* declaration,
           Symbol name,
           VectorRef<const core::type::StructMember*> members,
           uint32_t align,
           uint32_t size,
           uint32_t size_no_padding);
    ~Struct() override;

    const ast::Struct* Declaration() const { return declaration_; }

  private:
    const ast::Struct* const declaration_;
};

/// A member of a structure declared in WGSL. A null declaration is an internal compiler error.
class StructMember final : public Castable<StructMember, core::type::StructMember> {
  public:
    StructMember(const ast::StructMember* declaration,
                 Symbol name,
                 const core::type::Type* type,
                 uint32_t index,
                 uint32_t offset,
                 uint32_t align,
                 uint32_t size,
                 const core::InterfaceAttributes& attributes);
    ~StructMember() override;

    const ast::StructMember* Declaration() const { return declaration_; }

  private:
    const ast::StructMember* const declaration_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_STRUCT_H_
