// lumo::ast::AttributeList: a node's attributes as one pointer into its builder's list arena.

#ifndef LUMO_LANG_WGSL_AST_ATTRIBUTE_LIST_H_
#define LUMO_LANG_WGSL_AST_ATTRIBUTE_LIST_H_

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "lumo/utils/containers/slice.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/memory/block_allocator.h"

namespace lumo::ast {

class Attribute;

/// The attributes of a node that most often has none (variables, `for` loops, blocks): a single
/// pointer, null for no attributes, else to a slice and its elements that the builder placed in its
/// list arena (Builder::Attributes), which lives as long as the nodes. A large function has a
/// block, a loop and a variable per loop: a Vector there would take 16 bytes or more per node, and
/// a heap array per attributed parameter.
class AttributeList {
  public:
    /// The empty list.
    AttributeList() = default;
    /// The list of the elements @p slice describes; @p slice is null or outlives the list.
    explicit AttributeList(const Slice<const Attribute*>* slice) : slice_(slice) {}

    size_t Length() const { return slice_ ? slice_->Length() : 0; }
    bool IsEmpty() const { return slice_ == nullptr || slice_->IsEmpty(); }

    /// @returns the element at @p i; an index not below the length is an internal compiler error.
    const Attribute* operator[](size_t i) const { return Ref()[i]; }
    const Attribute* Front() const { return Ref().Front(); }
    const Attribute* Back() const { return Ref().Back(); }

    const Attribute* const* begin() const { return slice_ ? slice_->data : nullptr; }
    const Attribute* const* end() const { return slice_ ? slice_->data + slice_->len : nullptr; }

    template <typename PRED>
    bool Any(PRED&& pred) const {
        return std::any_of(begin(), end(), std::forward<PRED>(pred));
    }

    /// The list as the reference functions take lists by (never movable from).
    operator VectorRef<const Attribute*>() const {  // NOLINT(runtime/explicit)
        return Ref();
    }

  private:
    VectorRef<const Attribute*> Ref() const {
        return slice_ ? VectorRef<const Attribute*>(*slice_) : VectorRef<const Attribute*>();
    }

    const Slice<const Attribute*>* slice_ = nullptr;
};

/// The arena of a program's attribute lists: raw memory, each list a slice and its elements.
/// Small first block: most programs have a few dozen attributes.
using AttributeArena = BlockAllocator<Slice<const Attribute*>, 1024>;

/// True for the lists of attributes a node's creation may be given: a Vector or a VectorRef.
template <typename T>
struct IsAttributeVector : std::false_type {};
template <size_t N>
struct IsAttributeVector<Vector<const Attribute*, N>> : std::true_type {};
template <>
struct IsAttributeVector<VectorRef<const Attribute*>> : std::true_type {};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_ATTRIBUTE_LIST_H_
