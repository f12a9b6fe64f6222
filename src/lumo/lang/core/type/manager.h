// lumo::core::type::Manager: owns and interns the core types of one program or module.
#ifndef SRC_LUMO_LANG_CORE_TYPE_MANAGER_H_
#define SRC_LUMO_LANG_CORE_TYPE_MANAGER_H_

#include <cstdint>
#include <type_traits>
#include <utility>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/interface_attributes.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/node.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/memory/block_allocator.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo {

namespace detail {

/// Hashes a unique node by its unique hash, not by its address.
struct UniqueNodeHasher {
    HashCode operator()(const core::type::UniqueNode* node) const {
        return static_cast<HashCode>(node->unique_hash);
    }
};

/// A stored node matches a probe when it Equals() it.
struct UniqueNodeEquals {
    bool operator()(const core::type::UniqueNode* stored,
                    const core::type::UniqueNode* probe) const {
        return stored == probe || stored->Equals(*probe);
    }
};

}  // namespace detail

/// The interning set of a type manager's store.
class UniqueNodeSet : public Hashset<const core::type::UniqueNode*,
                                     32,
                                     detail::UniqueNodeHasher,
                                     detail::UniqueNodeEquals> {
  public:
    /// Makes this set hold the same entries as @p other, in the same slots.
    void CopyFrom(const UniqueNodeSet& other) {
        Clear();
        Copy(other);
    }
};

}  // namespace lumo

namespace lumo::core::type {

class Array;
class Atomic;
class BindingArray;
class Matrix;
class Pointer;
class Reference;
class SubgroupMatrix;
class Vector;
class Void;

namespace detail {

/// The slot of a scalar type (or void) that a type manager keeps at hand once interned, or -1.
template <typename T>
inline constexpr int kScalarSlot = -1;
template <>
inline constexpr int kScalarSlot<F32> = 0;
template <>
inline constexpr int kScalarSlot<I32> = 1;
template <>
inline constexpr int kScalarSlot<U32> = 2;
template <>
inline constexpr int kScalarSlot<Bool> = 3;
template <>
inline constexpr int kScalarSlot<F16> = 4;
template <>
inline constexpr int kScalarSlot<AbstractInt> = 5;
template <>
inline constexpr int kScalarSlot<AbstractFloat> = 6;
template <>
inline constexpr int kScalarSlot<Void> = 7;
inline constexpr size_t kNumScalarSlots = 8;

}  // namespace detail

/// Owns every type, array count and structure member of one program, program builder or IR
/// module, and interns the types and counts: asking twice for the same type gives the same
/// object, so the compiler compares types by pointer. Not thread-safe.
class Manager {
  public:
    /// The description of one member passed to Struct().
    struct StructMemberDesc {
        Symbol name;
        const type::Type* type = nullptr;
        InterfaceAttributes attributes = {};
    };

    Manager();
    ~Manager();

    /// Takes over every object of @p other, which is left empty and usable.
    Manager(Manager&& other);
    /// Destroys every object of this manager, then takes over those of @p other.
    Manager& operator=(Manager&& other);

    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    /// A new manager whose lookups also find every type and count of @p inner (returning the
    /// inner objects); new types are made in the new manager. @p inner must outlive it.
    static Manager Wrap(const Manager& inner);

    /// The unique T for the constructor arguments @p args: a type or an array count is interned;
    /// a structure member is always new.
    template <typename T, typename... ARGS>
    const T* Get(ARGS&&... args) {
        if constexpr (sizeof...(ARGS) == 0 && detail::kScalarSlot<T> >= 0) {
            // The scalars are asked for all the time; once interned, each is kept in a slot
            // instead of being probed for again (a probe builds the type and hashes it).
            const type::Type*& slot = scalars_[detail::kScalarSlot<T>];
            if (slot == nullptr) {
                slot = Intern<T>(types_, type_set_);
            }
            return static_cast<const T*>(slot);
        } else if constexpr (std::is_base_of_v<StructMember, T>) {
            return nodes_.Create<T>(std::forward<ARGS>(args)...);
        } else if constexpr (std::is_base_of_v<type::Type, T>) {
            return Intern<T>(types_, type_set_, std::forward<ARGS>(args)...);
        } else {
            static_assert(std::is_base_of_v<UniqueNode, T>, "T must be a type or unique node");
            return Intern<T>(unique_nodes_, unique_node_set_, std::forward<ARGS>(args)...);
        }
    }

    /// Get<T>(@p args) for a type the caller knows this manager does not hold: made once, where
    /// Get() builds a new type twice (first on the stack, to look for an equal one). An equal
    /// type already held is an internal compiler error.
    template <typename T, typename... ARGS>
    const T* GetNew(ARGS&&... args) {
        static_assert(std::is_base_of_v<type::Type, T>, "T must be a type");
        T* object = types_.template Create<T>(std::forward<ARGS>(args)...);
        Number(object);
        LinkNew(object);
        return object;
    }

    /// The existing T equal to one built from @p args, or null. Creates nothing.
    template <typename T, typename... ARGS>
    const T* Find(ARGS&&... args) const {
        const T probe(args...);
        const UniqueNodeSet& set = std::is_base_of_v<type::Type, T> ? type_set_ : unique_node_set_;
        if (auto* entry = set.Find(static_cast<const UniqueNode*>(&probe))) {
            return static_cast<const T*>(entry->key);
        }
        return nullptr;
    }

    /// vecN<element>, not packed.
    const Vector* vec(const type::Type* element, uint32_t width);
    const Vector* vec2(const type::Type* element) { return vec(element, 2); }
    const Vector* vec3(const type::Type* element) { return vec(element, 3); }
    const Vector* vec4(const type::Type* element) { return vec(element, 4); }
    /// vec4<i32>.
    const Vector* vec4i();

    /// vec(element, other's width) when @p other is a vector, else @p element.
    const type::Type* MatchWidth(const type::Type* element, const type::Type* other);
    /// vec(element, width) when @p width > 1, else @p element.
    const type::Type* MatchWidth(const type::Type* element, uint32_t width);

    /// mat<columns>x<rows><element>.
    const Matrix* mat(const type::Type* element, uint32_t columns, uint32_t rows);
    /// A matrix of @p columns columns of @p column_type.
    const Matrix* mat(const Vector* column_type, uint32_t columns);
    const Matrix* mat3x2(const type::Type* element) { return mat(element, 3, 2); }
    const Matrix* mat3x3(const type::Type* element) { return mat(element, 3, 3); }
    const Matrix* mat3x4(const type::Type* element) { return mat(element, 3, 4); }

    /// array<element, count>. A @p stride of 0 means the implicit stride; a stride below the
    /// implicit stride is an internal compiler error.
    const Array* array(const type::Type* element, uint32_t count, uint32_t stride = 0);
    /// array<element>, sized at run time. @p stride as for array().
    const Array* runtime_array(const type::Type* element, uint32_t stride = 0);
    /// binding_array<element, count>.
    const BindingArray* binding_array(const type::Type* element, uint32_t count);

    /// atomic<type>.
    const Atomic* atomic(const type::Type* type);

    /// A pointer. An undefined @p access becomes the address space's default: read for "__in",
    /// "handle", "push_constant" and "uniform", read_write otherwise.
    const Pointer* ptr(core::AddressSpace address_space,
                       const type::Type* store_type,
                       core::Access access = core::Access::kUndefined);
    /// A reference; @p access must be defined.
    const Reference* ref(core::AddressSpace address_space,
                         const type::Type* store_type,
                         core::Access access);

    const SampledTexture* sampled_texture(TextureDimension dim, const type::Type* type);
    const MultisampledTexture* multisampled_texture(TextureDimension dim, const type::Type* type);
    const DepthTexture* depth_texture(TextureDimension dim);
    const DepthMultisampledTexture* depth_multisampled_texture(TextureDimension dim);
    /// A storage texture whose channel type follows from @p format.
    const StorageTexture* storage_texture(TextureDimension dim,
                                          core::TexelFormat format,
                                          core::Access access);

    const SubgroupMatrix* subgroup_matrix(SubgroupMatrixKind kind,
                                          const type::Type* element,
                                          uint32_t columns,
                                          uint32_t rows);

    /// A new structure laid out here: each member at the next multiple of its alignment (an
    /// alignment of 0 counts as 1), the size rounded up to the largest member alignment. A
    /// second structure of the same name is an internal compiler error.
    const type::Struct* Struct(Symbol name, VectorRef<StructMemberDesc> members, bool internal);

    /// A new structure from members already laid out (at least one). A second structure of the
    /// same name is an internal compiler error.
    const type::Struct* Struct(Symbol name, VectorRef<const StructMember*> members);

    /// Gives the structure @p s, one of this manager's, the name @p name in place and interns it
    /// under that name, so that looking the structure up by its new name finds it and its old
    /// name is free again. A structure of that name already present is an internal compiler
    /// error ("attempting to construct two structs named " and the name).
    void RenameStruct(const type::Struct* s, Symbol name);

    /// Number of types owned (not counting those seen through Wrap()).
    size_t TypeCount() const { return types_.Count(); }

    /// The owned types in creation order (not those seen through Wrap()).
    auto Types() const { return types_.Objects(); }

  private:
    template <typename T, typename ALLOCATOR, typename... ARGS>
    static const T* Intern(ALLOCATOR& allocator, UniqueNodeSet& set, ARGS&&... args) {
        // A lookup of an existing node must not allocate, so the probe lives on the stack.
        const T probe(args...);
        UniqueNodeSet::EditIndex index{};
        if (const UniqueNode* existing = FindNode(set, probe, index)) {
            return static_cast<const T*>(existing);
        }
        T* object = allocator.template Create<T>(std::forward<ARGS>(args)...);
        if constexpr (std::is_base_of_v<type::Type, T>) {
            Number(object, allocator.Count());
        }
        LinkNode(set, index, probe, object);
        return object;
    }

    /// Gives @p object, the last of the @p count types made, its creation index.
    static void Number(type::Type* object, size_t count) {
        object->creation_index_ = static_cast<uint32_t>(count - 1);
    }
    void Number(type::Type* object) { Number(object, types_.Count()); }

    /// The node of @p set equal to @p probe, or null with @p index telling where it would go.
    /// Out of line: the lookup is the same code for every interned class.
    /// The place of a new structure named @p name in the type set; a structure of that name
    /// already there is an internal compiler error.
    UniqueNodeSet::EditIndex ClaimStructName(Symbol name, bool internal);
    /// Puts @p object, a new structure, where ClaimStructName said its name goes; no type may
    /// have been interned in between.
    const type::Struct* LinkStruct(const UniqueNodeSet::EditIndex& index, type::Struct* object);

    static const UniqueNode* FindNode(UniqueNodeSet& set,
                                      const UniqueNode& probe,
                                      UniqueNodeSet::EditIndex& index);
    /// Adds @p object, built from the arguments of @p probe, to @p set at @p index (from
    /// FindNode()). An object that differs from its probe is an internal compiler error.
    static void LinkNode(UniqueNodeSet& set,
                         const UniqueNodeSet::EditIndex& index,
                         const UniqueNode& probe,
                         const UniqueNode* object);

    /// Adds @p object, a type made by GetNew(), to the type set.
    void LinkNew(const type::Type* object);

    /// Forgets the scalars and vectors kept in scalars_ and vectors_.
    void ForgetKeptTypes();
    /// Takes over the kept scalars and vectors of @p other, whose own are forgotten.
    void TakeKeptTypes(Manager& other);

    BlockAllocator<type::Type> types_;
    UniqueNodeSet type_set_;
    /// The interned scalars asked for so far, by kScalarSlot.
    const type::Type* scalars_[detail::kNumScalarSlots] = {};
    /// The interned vecN<scalar> (N of 2 to 4) asked for so far, by kScalarSlot and N - 2.
    const Vector* vectors_[detail::kNumScalarSlots][3] = {};
    BlockAllocator<UniqueNode> unique_nodes_;
    UniqueNodeSet unique_node_set_;
    BlockAllocator<Node> nodes_;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_MANAGER_H_
