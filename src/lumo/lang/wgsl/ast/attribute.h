// Abstract base of the attributes written as `@name` or `@name(...)`, and of internal ones

#ifndef LUMO_LANG_WGSL_AST_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_ATTRIBUTE_H_

#include <string>
#include "lumo/lang/wgsl/ast/node.h"

namespace lumo::ast {

/// Abstract base of the attributes written as `@name` or `@name(...)`, and of internal ones.
class Attribute : public Castable<Attribute, Node> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Attribute;

  protected:
    Attribute(GenerationID pid, NodeID nid, const Source& src);

  public:
    ~Attribute() override;

    /// @returns the attribute's name as written in WGSL, without the at sign.
    virtual std::string Name() const = 0;
};

/// @returns the first non-null entry of @p attributes whose class is exactly T, or null.
template <typename T, typename LIST>
const T* GetAttribute(const LIST& attributes) {
    for (auto* attr : attributes) {
        if (attr != nullptr && &attr->TypeInfo() == &TypeInfo::Of<T>()) {
            return static_cast<const T*>(attr);
        }
    }
    return nullptr;
}

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_ATTRIBUTE_H_
