// lumo::ast::CloneContext: copies syntax-tree nodes of one program into another builder, applying
// the edits (replacements, class-wide transforms, list insertions and removals) registered on it.

#ifndef LUMO_LANG_WGSL_AST_CLONE_CONTEXT_H_
#define LUMO_LANG_WGSL_AST_CLONE_CONTEXT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumo/lang/wgsl/ast/attribute_list.h"
#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/castable.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo::ast {

class Builder;

namespace detail {

/// The parameter class of a one-argument handler (lambda, functor or function pointer).
template <typename F>
struct HandlerParam : HandlerParam<decltype(&std::remove_cvref_t<F>::operator())> {};
template <typename R, typename A>
struct HandlerParam<R (*)(A)> {
    using type = std::remove_cv_t<std::remove_pointer_t<A>>;
};
template <typename C, typename R, typename A>
struct HandlerParam<R (C::*)(A) const> {
    using type = std::remove_cv_t<std::remove_pointer_t<A>>;
};
template <typename C, typename R, typename A>
struct HandlerParam<R (C::*)(A)> {
    using type = std::remove_cv_t<std::remove_pointer_t<A>>;
};

/// The lists of nodes whose clones a CloneContext edits, with the word its errors name them by.
template <typename LIST>
struct EditableList : std::false_type {};
template <typename T, size_t N>
struct EditableList<Vector<const T*, N>> : std::true_type {
    static constexpr const char* kName = "vector";
};
template <>
struct EditableList<AttributeList> : std::true_type {
    static constexpr const char* kName = "list";
};

}  // namespace detail

/// Copies nodes of a source program (identified by `src_id`) into the destination builder `dst`.
/// Cloning never remembers nodes (cloning one node twice makes two copies); only symbols are
/// remembered. Every misuse (a node of another program, a clone of the wrong class, an edit on a
/// list that does not hold the element) is an internal compiler error.
class CloneContext {
  public:
    /// Produces the destination node to use in place of a source node; null is allowed.
    using Replacer = std::function<const Node*()>;
    /// Produces a node inserted into a cloned list.
    using Producer = std::function<const Node*()>;

    /// A class-wide transform registered with ReplaceAll().
    struct TypeTransform {
        /// The node class the transform handles (with its subclasses).
        const lumo::TypeInfo* typeinfo = nullptr;
        /// Returns the node to use in place of the source node, or null to clone it normally.
        std::function<const Node*(const Node*)> function;
    };

    /// The edits registered for one source list.
    struct ListTransforms {
        ListTransforms();
        ~ListTransforms();
        ListTransforms(ListTransforms&&);
        ListTransforms& operator=(ListTransforms&&);

        /// The insertions at one place. Its producers stay where they are while they run (a
        /// map's entries never move), and up to four stay in place as more are registered.
        using Insertions = Vector<Producer, 4>;
        /// A map of insertions by element; one entry inline, as few elements of a list get any.
        using InsertionsByElement =
            Hashmap<const Node*, Insertions, 8, Hasher<const Node*>, EqualTo<const Node*>, 1>;

        /// Every insertion into the list.
        struct Inserts {
            Insertions insert_front;
            Insertions insert_back;
            InsertionsByElement insert_before;
            InsertionsByElement insert_after;
        };

        /// The insertions, made by the first one registered: most edited lists only lose
        /// elements, and the table of a large program's lists stays small.
        Inserts& Insert() {
            if (inserts == nullptr) {
                inserts = std::make_unique<Inserts>();
            }
            return *inserts;
        }

        Hashset<const Node*, 8> remove;
        /// Null until an insertion is registered; never moved once made.
        std::unique_ptr<Inserts> inserts;
    };

    /// @param to the destination builder, not owned
    /// @param from the generation id of the source program
    CloneContext(Builder* to, GenerationID from);
    ~CloneContext();

    CloneContext(const CloneContext&) = delete;
    CloneContext& operator=(const CloneContext&) = delete;

    /// The typed clone: the registered replacement, else the first matching class transform,
    /// else the node's own Clone(). @returns null for a null node or a null replacement.
    template <typename T>
    const T* Clone(const T* object) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(src_id, object);
        const Node* cloned = CloneNode(object);
        if (cloned == nullptr) {
            return nullptr;
        }
        const T* out = CheckedCast<T>(cloned);
        // The check of (dst, out), with the destination's generation read at construction: the
        // builder is not a complete type here.
        ::lumo::detail::CheckGenerationIDsEqual(
            dst_id_, static_cast<const Node*>(out)->generation_id, true,
            "LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(dst, out)", __FILE__, __LINE__);
        return out;
    }

    /// The list clone: a new list of the clones of @p from with the list's edits applied.
    template <typename T, size_t N>
    Vector<const T*, N> Clone(const Vector<const T*, N>& from) {
        Vector<const T*, N> to;
        Clone(to, from);
        return to;
    }

    /// The clone of an arena attribute list, with the list's edits applied.
    Vector<const Attribute*, 2> Clone(const AttributeList& from) {
        Vector<const Attribute*, 2> to;
        Clone(to, from);
        return to;
    }

    /// The list clone, appending to @p to; @p from is a Vector or an AttributeList.
    template <typename T, size_t N, typename LIST>
    void Clone(Vector<const T*, N>& to, const LIST& from);

    /// The node's own Clone(), ignoring any replacement or class transform registered for the node
    /// itself (its children still see every edit). @returns null for a null node.
    template <typename T>
    const T* CloneUntransformed(const T* a) {
        if (a == nullptr) {
            return nullptr;
        }
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(src_id, a);
        const Node* cloned = CallNodeClone(a);
        return cloned == nullptr ? nullptr : CheckedCast<T>(cloned);
    }

    /// The untyped core of the typed clone (no generation checks). A node with no replacement
    /// registered, while no class transform is, calls its own Clone() here; the rest is
    /// CloneEdited()'s.
    const Node* CloneNode(const Node* object) {
        if (object == nullptr) {
            return nullptr;
        }
        if (!MayBeReplaced(object) && transforms.IsEmpty()) {
            return object->Clone(*this);
        }
        return CloneEdited(object);
    }

    /// @returns the destination symbol of @p s; the same one for every call with @p s.
    Symbol CloneSymbol(Symbol s) {
        const uint32_t id = s.Value();
        if (id < cloned_symbols_by_id_.size() && cloned_symbols_by_id_[id].IsValid()) {
            return cloned_symbols_by_id_[id];
        }
        return CloneNewSymbol(s);
    }

    /// Registers that @p what clones to @p with; a later Replace() of @p what overrides it.
    template <typename WHAT,
              typename WITH,
              typename = std::enable_if_t<std::is_base_of_v<Node, WITH>>>
    CloneContext& Replace(const WHAT* what, const WITH* with) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(src_id, what);
        CheckReplacementGeneration(with);
        AddReplacement(what, Replacement{with, nullptr});
        return *this;
    }

    /// Registers that cloning @p what calls @p replacer and uses its result.
    template <typename WHAT, typename F, typename = std::enable_if_t<std::is_invocable_v<F>>>
    CloneContext& Replace(const WHAT* what, F&& replacer) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(src_id, what);
        AddReplacement(
            what, Replacement{nullptr, Replacer([fn = std::forward<F>(replacer)]() -> const Node* {
                                  return fn();
                              })});
        return *this;
    }

    /// Makes room for @p count more replacements (Replace() of distinct nodes) at once, so that
    /// registering them does not grow the table step by step. Changes nothing else.
    void ReserveReplacements(size_t count) { replacements.Reserve(replacements.Count() + count); }

    /// Registers a transform for every node of class T (T deduced from @p handler's parameter,
    /// `const T*`). A class related to an already handled class is refused.
    template <typename F>
    CloneContext& ReplaceAll(F&& handler) {
        using T = typename detail::HandlerParam<F>::type;
        CheckReplaceAll(lumo::TypeInfo::Of<T>());
        transforms.Push(
            TypeTransform{&lumo::TypeInfo::Of<T>(),
                          [fn = std::forward<F>(handler)](const Node* node) -> const Node* {
                              return fn(static_cast<const T*>(node));
                          }});
        return *this;
    }

    /// Registers that @p object is left out of the clone of @p list.
    template <typename LIST,
              typename OBJECT,
              typename = std::enable_if_t<detail::EditableList<LIST>::value>>
    CloneContext& Remove(const LIST& list, const OBJECT* object) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(src_id, object);
        if (!ListContains(list, object)) {
            LUMO_ICE() << "CloneContext::Remove() " << detail::EditableList<LIST>::kName
                       << " does not contain object";
        }
        ListEdits(&list).remove.Add(static_cast<const Node*>(object));
        return *this;
    }

    /// Registers @p object at the front of the clone of @p list.
    template <typename LIST,
              typename OBJECT,
              typename = std::enable_if_t<detail::EditableList<LIST>::value>>
    CloneContext& InsertFront(const LIST& list, const OBJECT* object) {
        CheckInsertedGeneration(object);
        ListEdits(&list).Insert().insert_front.Push(Holder(object));
        return *this;
    }

    /// Registers @p object at the back of the clone of @p list.
    template <typename LIST,
              typename OBJECT,
              typename = std::enable_if_t<detail::EditableList<LIST>::value>>
    CloneContext& InsertBack(const LIST& list, const OBJECT* object) {
        CheckInsertedGeneration(object);
        ListEdits(&list).Insert().insert_back.Push(Holder(object));
        return *this;
    }

    /// Registers @p object right before the clone of @p before in the clone of @p list.
    template <typename LIST,
              typename BEFORE,
              typename OBJECT,
              typename = std::enable_if_t<detail::EditableList<LIST>::value>>
    CloneContext& InsertBefore(const LIST& list, const BEFORE* before, const OBJECT* object) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(src_id, before);
        CheckInsertedGeneration(object);
        if (!ListContains(list, before)) {
            LUMO_ICE() << "CloneContext::InsertBefore() " << detail::EditableList<LIST>::kName
                       << " does not contain before";
        }
        ListEdits(&list)
            .Insert()
            .insert_before.GetOrAddZero(static_cast<const Node*>(before))
            .Push(Holder(object));
        return *this;
    }

    /// Registers a node that @p producer makes when @p list is cloned, right before the clone of
    /// @p before; nodes it makes see every edit registered by then (a transform hoisting an
    /// expression whose inner nodes are themselves replaced).
    template <typename T,
              size_t N,
              typename BEFORE,
              typename F,
              typename = std::enable_if_t<std::is_invocable_v<F>>>
    CloneContext& InsertBefore(const Vector<const T*, N>& list,
                               const BEFORE* before,
                               F&& producer) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(src_id, before);
        if (!ListContains(list, before)) {
            LUMO_ICE() << "CloneContext::InsertBefore() vector does not contain before";
        }
        ListEdits(&list)
            .Insert()
            .insert_before.GetOrAddZero(static_cast<const Node*>(before))
            .Push(CheckedProducer(std::forward<F>(producer)));
        return *this;
    }

    /// Registers @p object right after the clone of @p after in the clone of @p list.
    template <typename T, size_t N, typename AFTER, typename OBJECT>
    CloneContext& InsertAfter(const Vector<const T*, N>& list,
                              const AFTER* after,
                              const OBJECT* object) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(src_id, after);
        CheckInsertedGeneration(object);
        if (!ListContains(list, after)) {
            LUMO_ICE() << "CloneContext::InsertAfter() vector does not contain after";
        }
        ListEdits(&list)
            .Insert()
            .insert_after.GetOrAddZero(static_cast<const Node*>(after))
            .Push(Holder(object));
        return *this;
    }

    /// Registers a node that @p producer makes when @p list is cloned, right after the clone of
    /// @p after.
    template <typename T,
              size_t N,
              typename AFTER,
              typename F,
              typename = std::enable_if_t<std::is_invocable_v<F>>>
    CloneContext& InsertAfter(const Vector<const T*, N>& list, const AFTER* after, F&& producer) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(src_id, after);
        if (!ListContains(list, after)) {
            LUMO_ICE() << "CloneContext::InsertAfter() vector does not contain after";
        }
        ListEdits(&list)
            .Insert()
            .insert_after.GetOrAddZero(static_cast<const Node*>(after))
            .Push(CheckedProducer(std::forward<F>(producer)));
        return *this;
    }

    /// Sets the function that maps every not yet cloned source symbol to its destination symbol.
    void SetSymbolTransform(std::function<Symbol(Symbol)> transform);

    /// Raises "Cloned object was not of the expected type" naming both classes.
    [[noreturn]] static void CheckedCastFailure(const Node* got, const lumo::TypeInfo& expected);

    /// The destination builder, not owned.
    Builder* const dst;
    /// The generation id of the source program.
    const GenerationID src_id;

  private:
    template <typename T>
    static const T* CheckedCast(const Node* node) {
        if (node == nullptr) {
            return nullptr;
        }
        if (!node->TypeInfo().template Is<T>()) {
            CheckedCastFailure(node, lumo::TypeInfo::Of<T>());
        }
        return static_cast<const T*>(node);
    }

    template <typename LIST, typename OBJECT>
    static bool ListContains(const LIST& list, const OBJECT* object) {
        for (auto* element : list) {
            if (static_cast<const Node*>(element) == static_cast<const Node*>(object)) {
                return true;
            }
        }
        return false;
    }

    static Producer Holder(const Node* node) {
        return [node] { return node; };
    }

    /// Wraps @p producer so that what it makes is checked to belong to the destination.
    template <typename F>
    Producer CheckedProducer(F&& producer) {
        return [this, fn = std::forward<F>(producer)]() -> const Node* {
            const Node* node = fn();
            CheckInsertedGeneration(node);
            return node;
        };
    }

    /// Appends the products of @p producers to @p to, each cast to T.
    template <typename T, size_t N, size_t M>
    static void AppendProduced(Vector<const T*, N>& to, const Vector<Producer, M>& producers) {
        for (auto& producer : producers) {
            to.Push(CheckedCast<T>(producer()));
        }
    }

    /// What a source node clones to: `node` when `replacer` is empty, else what it returns.
    struct Replacement {
        const Node* node = nullptr;
        Replacer replacer;
    };

    /// Registers @p replacement for @p what (replacing an earlier one) and marks @p what's node
    /// id in `replaced_ids_`. Every registration goes through here.
    void AddReplacement(const Node* what, Replacement&& replacement);

    /// False when no replacement is registered for @p node: its node id's mark is clear. A set
    /// mark may belong to another node of the same id (of another generation); the table decides.
    bool MayBeReplaced(const Node* node) const {
        const uint32_t id = node->node_id.value;
        const size_t word = id / 64;
        return word < replaced_ids_.size() && ((replaced_ids_[word] >> (id % 64)) & 1) != 0;
    }

    /// The bit of `list_filter_` that stands for the list at @p list.
    size_t ListFilterBit(const void* list) const {
        const uint64_t mixed =
            (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(list)) >> 3) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(mixed >> list_filter_shift_);
    }

    /// False when no edit is registered for the list at @p list: its bit in `list_filter_` is
    /// clear. A set bit may stand for another list too; the table decides.
    bool MayHaveListEdits(const void* list) const {
        if (list_filter_.empty()) {
            return false;
        }
        const size_t bit = ListFilterBit(list);
        return ((list_filter_[bit / 64] >> (bit % 64)) & 1) != 0;
    }

    /// The edits of the list at @p list, or null; a set filter bit is checked in the table.
    const ListTransforms* FindListEdits(const void* list) const {
        return MayHaveListEdits(list) ? LookUpListEdits(list) : nullptr;
    }

    const Node* CallNodeClone(const Node* node);
    /// CloneNode() of a node that may have a replacement or a class transform.
    const Node* CloneEdited(const Node* object);
    /// The edits of the list at @p list, made empty when there were none; every list edit is
    /// registered through here, which keeps `list_filter_` covering every list of the table.
    ListTransforms& ListEdits(const void* list);
    const ListTransforms* LookUpListEdits(const void* list) const;
    /// Sets the bit of every list of the table in a `list_filter_` of at least 16 bits per list.
    void RebuildListFilter();
    void CheckReplacementGeneration(const Node* with) const;
    void CheckInsertedGeneration(const Node* object) const;
    void CheckReplaceAll(const lumo::TypeInfo& type) const;

    /// The generation id of `dst`, which a builder keeps for its whole life.
    const GenerationID dst_id_;
    /// Replacements by source node.
    Hashmap<const Node*, Replacement, 8> replacements;
    /// A bit per node id, set for the id of every node of `replacements`: cloning a node whose
    /// bit is clear (most of them) looks nothing up.
    std::vector<uint64_t> replaced_ids_;
    /// List edits by the address of the source list.
    Hashmap<const void*, ListTransforms, 8> list_transforms;
    /// A bit per hash of a list address (ListFilterBit()), set for every list of
    /// `list_transforms`; empty while the table is. A power of two of bits, 2^(64 - shift).
    std::vector<uint64_t> list_filter_;
    int list_filter_shift_ = 64;

    /// CloneSymbol() of a symbol not met before, or of one the table by id does not hold.
    Symbol CloneNewSymbol(Symbol s);

    /// Destination symbol by the id of the source symbol (ids are dense within a table), or an
    /// invalid symbol where none was made yet.
    std::vector<Symbol> cloned_symbols_by_id_;
    /// Source symbol to destination symbol for what the table by id cannot hold: the invalid
    /// source symbol, and a symbol transform's invalid result.
    Hashmap<Symbol, Symbol, 4> cloned_other_symbols_;

  public:
    /// Class transforms in registration order.
    Vector<TypeTransform, 8> transforms;
    /// Optional symbol mapping; empty unless set.
    std::function<Symbol(Symbol)> symbol_transform;
};

template <typename T, size_t N, typename LIST>
void CloneContext::Clone(Vector<const T*, N>& to, const LIST& from) {
    to.Reserve(to.Length() + from.Length());
    if (const ListTransforms* edits = FindListEdits(&from)) {
        if (edits->inserts != nullptr) {
            AppendProduced(to, edits->inserts->insert_front);
        }
        // The edits are looked at again for every element (cloning one may add some), and a
        // table is looked up only when not empty.
        for (const T* element : from) {
            const Node* node = element;
            if (edits->inserts != nullptr && !edits->inserts->insert_before.IsEmpty()) {
                if (auto* before = edits->inserts->insert_before.Get(node)) {
                    AppendProduced(to, *before);
                }
            }
            if (edits->remove.IsEmpty() || !edits->remove.Contains(node)) {
                to.Push(Clone(element));
            }
            if (edits->inserts != nullptr && !edits->inserts->insert_after.IsEmpty()) {
                if (auto* after = edits->inserts->insert_after.Get(node)) {
                    AppendProduced(to, *after);
                }
            }
        }
        if (edits->inserts != nullptr) {
            AppendProduced(to, edits->inserts->insert_back);
        }
        return;
    }
    // No edits yet: cloning an element may register some for this very list (a transform that
    // inserts after the element it is cloning), so look again after each element.
    for (const T* element : from) {
        to.Push(Clone(element));
        if (const ListTransforms* edits = FindListEdits(&from)) {
            if (edits->inserts != nullptr) {
                if (auto* after =
                        edits->inserts->insert_after.Get(static_cast<const Node*>(element))) {
                    AppendProduced(to, *after);
                }
            }
        }
    }
    if (const ListTransforms* edits = FindListEdits(&from)) {
        if (edits->inserts != nullptr) {
            AppendProduced(to, edits->inserts->insert_back);
        }
    }
}

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_CLONE_CONTEXT_H_
