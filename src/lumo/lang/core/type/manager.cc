// The type manager's composite getters and structure layout.
#include "lumo/lang/core/type/manager.h"

#include <algorithm>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::core::type {
namespace {

// @p value rounded up to a multiple of @p alignment. Types without a memory layout (the abstract
// numerics) report alignment 0, which places them like alignment 1 instead of dividing by zero.
uint32_t RoundUp(uint32_t alignment, uint32_t value) {
    if (alignment == 0) {
        alignment = 1;
    }
    // Adding alignment - 1 before the truncating division moves a value up unless it is a multiple
    // already: with alignment 16, 12 gives 27 / 16 * 16 = 16, and 16 gives 31 / 16 * 16 = 16.
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

const UniqueNode* Manager::FindNode(UniqueNodeSet& set,
                                    const UniqueNode& probe,
                                    UniqueNodeSet::EditIndex& index) {
    // One hash and one probe serve both the lookup and a later insertion. When no entry matches,
    // the index records the free place, which holds only until the set changes.
    index = set.Edit(&probe);
    return index.entry != nullptr ? index.entry->key : nullptr;
}

void Manager::LinkNode(UniqueNodeSet& set,
                       const UniqueNodeSet::EditIndex& index,
                       const UniqueNode& probe,
                       const UniqueNode* object) {
    // The object was built from the same arguments as the probe, but separately. If its hash or
    // contents differed, it would be stored in a place where later lookups for it do not search,
    // and interning would break.
    if (static_cast<HashCode>(object->unique_hash) != index.hash || !probe.Equals(*object)) {
        LUMO_ICE() << "LUMO_ASSERT(*this == other)";
    }
    set.Link(index)->Construct(object);
}

void Manager::LinkNew(const type::Type* object) {
    // There is no stack probe on this path, so the new object, already owned by the allocator,
    // serves as its own probe. A match means the caller was wrong in saying the type was new.
    UniqueNodeSet::EditIndex index = type_set_.Edit(static_cast<const UniqueNode*>(object));
    if (index.entry != nullptr) {
        LUMO_ICE() << "a type made as new is held already: " << object->FriendlyName();
    }
    type_set_.Link(index)->Construct(static_cast<const UniqueNode*>(object));
}

Manager::Manager() = default;
Manager::~Manager() = default;

// The scalar and vector slots are plain pointers that a move would leave behind in the other
// manager, so TakeKeptTypes carries them over and clears the source.
Manager::Manager(Manager&& other)
    : types_(std::move(other.types_)),
      unique_nodes_(std::move(other.unique_nodes_)),
      nodes_(std::move(other.nodes_)) {
    type_set_ = std::move(other.type_set_);
    unique_node_set_ = std::move(other.unique_node_set_);
    TakeKeptTypes(other);
}

Manager& Manager::operator=(Manager&& other) {
    // Assigning a manager to itself must do nothing; otherwise TakeKeptTypes would copy the slots
    // onto themselves and then clear them.
    if (&other != this) {
        types_ = std::move(other.types_);
        type_set_ = std::move(other.type_set_);
        unique_nodes_ = std::move(other.unique_nodes_);
        unique_node_set_ = std::move(other.unique_node_set_);
        nodes_ = std::move(other.nodes_);
        TakeKeptTypes(other);
    }
    return *this;
}

// This empties only the shortcuts. Types still in the interning set are found there by the next
// Get(), which fills the scalar slot again.
void Manager::ForgetKeptTypes() {
    for (size_t i = 0; i < detail::kNumScalarSlots; i++) {
        scalars_[i] = nullptr;
        for (auto*& vector : vectors_[i]) {
            vector = nullptr;
        }
    }
}

void Manager::TakeKeptTypes(Manager& other) {
    // The types themselves stay where they are: the allocator's blocks changed hands.
    for (size_t i = 0; i < detail::kNumScalarSlots; i++) {
        scalars_[i] = other.scalars_[i];
        for (size_t j = 0; j < 3; j++) {
            vectors_[i][j] = other.vectors_[i][j];
        }
    }
    // Without this, the other manager would go on handing out scalars and vectors that now belong
    // to this one.
    other.ForgetKeptTypes();
}

Manager Manager::Wrap(const Manager& inner) {
    // Only the sets are copied, not the allocators, so the new manager owns nothing at first and
    // TypeCount() is 0. The copy is a snapshot: types interned in the inner manager afterwards are
    // not found here. Structure names of the inner manager count as taken.
    Manager out;
    out.type_set_.CopyFrom(inner.type_set_);
    out.unique_node_set_.CopyFrom(inner.unique_node_set_);
    return out;
}

const Vector* Manager::vec(const type::Type* element, uint32_t width) {
    // A null element would compare equal to a scalar slot that is still empty, and a width outside
    // 2 to 4 would index past the three vector slots of a scalar. Both skip the slots.
    if (element == nullptr || width < 2 || width > 4) {
        return Get<Vector>(element, width, false);
    }
    // Vectors of the kept scalars are kept too: the element is one of them when its pointer is.
    for (size_t i = 0; i < detail::kNumScalarSlots; i++) {
        if (scalars_[i] == element) {
            const Vector*& slot = vectors_[i][width - 2];
            if (slot == nullptr) {
                slot = Get<Vector>(element, width, false);
            }
            return slot;
        }
    }
    // Elements that are not kept scalars end here, as does a scalar whose slot is still empty, for
    // example one obtained from the inner manager of Wrap(). Interning still gives the same
    // object, only more slowly.
    return Get<Vector>(element, width, false);
}

const Vector* Manager::vec4i() {
    return vec4(Get<I32>());
}

const type::Type* Manager::MatchWidth(const type::Type* element, const type::Type* other) {
    // Anything but a vector, a matrix included, counts as having no width and gives back the
    // element itself. With bool and vec3<f32> the result is vec3<bool>.
    if (auto* v = other->As<Vector>()) {
        return vec(element, v->Width());
    }
    return element;
}

const type::Type* Manager::MatchWidth(const type::Type* element, uint32_t width) {
    return width > 1 ? vec(element, width) : element;
}

const Matrix* Manager::mat(const type::Type* element, uint32_t columns, uint32_t rows) {
    // A column has as many elements as there are rows, so 3 columns and 2 rows of f32 become three
    // columns of vec2<f32>. The column type is interned before the matrix is looked up.
    return Get<Matrix>(vec(element, rows), columns);
}

const Matrix* Manager::mat(const Vector* column_type, uint32_t columns) {
    return Get<Matrix>(column_type, columns);
}

const Array* Manager::array(const type::Type* element, uint32_t count, uint32_t stride) {
    // The distance between elements includes the padding that aligns the next one: vec3<f32> has
    // size 12 and alignment 16, so its implicit stride is 16.
    const uint32_t implicit_stride = RoundUp(element->Align(), element->Size());
    if (stride == 0) {
        stride = implicit_stride;
    } else {
        LUMO_ASSERT(stride >= implicit_stride);
    }
    // WGSL limits array sizes far below 2^32; the product wraps like the u32 it is stored in.
    const uint32_t size = count * stride;
    // Both strides are passed on, so an explicit stride stays distinguishable from the implicit
    // one. Four vec3<f32> with stride 32 give size 128, with 16 as the implicit stride.
    return Get<Array>(element, Get<ConstantArrayCount>(count), element->Align(), size, stride,
                      implicit_stride);
}

const Array* Manager::runtime_array(const type::Type* element, uint32_t stride) {
    const uint32_t implicit_stride = RoundUp(element->Align(), element->Size());
    if (stride == 0) {
        stride = implicit_stride;
    } else {
        LUMO_ASSERT(stride >= implicit_stride);
    }
    // The element count is unknown here, so the size passed is one stride, the room for a single
    // element.
    return Get<Array>(element, Get<RuntimeArrayCount>(), element->Align(), stride, stride,
                      implicit_stride);
}

const BindingArray* Manager::binding_array(const type::Type* element, uint32_t count) {
    return Get<BindingArray>(element, Get<ConstantArrayCount>(count));
}

const Atomic* Manager::atomic(const type::Type* type) {
    return Get<Atomic>(type);
}

const Pointer* Manager::ptr(core::AddressSpace address_space,
                            const type::Type* store_type,
                            core::Access access) {
    // The default is filled in before interning, so a pointer asked for without an access mode and
    // one asked for with that default spelled out are the same object.
    if (access == core::Access::kUndefined) {
        // WGSL's default access modes: read-only for the address spaces the shader cannot
        // write, read_write everywhere else.
        const bool read_only = address_space == core::AddressSpace::kIn ||
                               address_space == core::AddressSpace::kHandle ||
                               address_space == core::AddressSpace::kPushConstant ||
                               address_space == core::AddressSpace::kUniform;
        access = read_only ? core::Access::kRead : core::Access::kReadWrite;
    }
    return Get<Pointer>(address_space, store_type, access);
}

const Reference* Manager::ref(core::AddressSpace address_space,
                              const type::Type* store_type,
                              core::Access access) {
    // The access mode is interned as given; unlike ptr(), nothing replaces an undefined one.
    return Get<Reference>(address_space, store_type, access);
}

const SampledTexture* Manager::sampled_texture(TextureDimension dim, const type::Type* type) {
    return Get<SampledTexture>(dim, type);
}

const MultisampledTexture* Manager::multisampled_texture(TextureDimension dim,
                                                         const type::Type* type) {
    return Get<MultisampledTexture>(dim, type);
}

const DepthTexture* Manager::depth_texture(TextureDimension dim) {
    return Get<DepthTexture>(dim);
}

const DepthMultisampledTexture* Manager::depth_multisampled_texture(TextureDimension dim) {
    return Get<DepthMultisampledTexture>(dim);
}

const StorageTexture* Manager::storage_texture(TextureDimension dim,
                                               core::TexelFormat format,
                                               core::Access access) {
    // The channel type is derived from the format, so callers cannot pass a mismatched one. As an
    // argument it is evaluated before Get() starts, so types interned while finding it cannot
    // upset the place found for the texture.
    return Get<StorageTexture>(dim, format, access, StorageTexture::SubtypeFor(format, *this));
}

const SubgroupMatrix* Manager::subgroup_matrix(SubgroupMatrixKind kind,
                                               const type::Type* element,
                                               uint32_t columns,
                                               uint32_t rows) {
    return Get<SubgroupMatrix>(kind, element, columns, rows);
}

const type::Struct* Manager::Struct(Symbol name,
                                    VectorRef<StructMemberDesc> members,
                                    bool internal) {
    // Claiming the name first stops on a duplicate before any member is made.
    UniqueNodeSet::EditIndex index = ClaimStructName(name, internal);
    uint32_t offset = 0;
    uint32_t max_align = 0;
    lumo::Vector<const StructMember*, 4> laid_out;
    laid_out.Reserve(members.Length());
    for (const StructMemberDesc& desc : members) {
        const uint32_t align = std::max<uint32_t>(desc.type->Align(), 1);
        const uint32_t size = desc.type->Size();
        // For an f32 followed by a vec3<f32>, the members land at 0 and 16. The offset then stands
        // at 28, which is the size without padding, and rounding to alignment 16 gives a size of
        // 32.
        offset = RoundUp(align, offset);
        // The number of members placed so far is the new member's index, so it has to be read
        // before the push takes effect.
        laid_out.Push(Get<StructMember>(desc.name, desc.type,
                                        static_cast<uint32_t>(laid_out.Length()), offset, align,
                                        size, desc.attributes));
        offset += size;
        max_align = std::max(max_align, align);
    }
    const uint32_t size_no_padding = offset;
    // A structure without members has alignment 0; its size stays 0 rather than dividing by 0.
    const uint32_t size = RoundUp(max_align, offset);
    return LinkStruct(index, types_.Create<type::Struct>(name, std::move(laid_out), max_align, size,
                                                        size_no_padding, internal));
}

const type::Struct* Manager::Struct(Symbol name, VectorRef<const StructMember*> members) {
    UniqueNodeSet::EditIndex index = ClaimStructName(name, /*internal=*/false);
    uint32_t max_align = 0;
    for (const StructMember* member : members) {
        max_align = std::max(max_align, member->Align());
    }
    // Offsets are taken as given, and the size comes from the last member alone. The list must
    // therefore be in layout order and must not be empty.
    const StructMember* last = members.Back();
    const uint32_t size_no_padding = last->Offset() + last->Size();
    // Members that all report alignment 0 would make the rounding divide by zero.
    const uint32_t size = RoundUp(max_align, size_no_padding);
    lumo::Vector<const StructMember*, 4> list(members);
    return LinkStruct(index, types_.Create<type::Struct>(name, std::move(list), max_align, size,
                                                        size_no_padding, /*internal=*/false));
}

UniqueNodeSet::EditIndex Manager::ClaimStructName(Symbol name, bool internal) {
    // A structure is interned by its name alone, so a probe of just the name finds any structure
    // of that name; the index it gives is where the new one goes.
    const type::Struct probe(name, internal);
    UniqueNodeSet::EditIndex index{};
    if (FindNode(type_set_, probe, index) != nullptr) {
        LUMO_ICE() << "attempting to construct two structs named " << name.NameView();
    }
    return index;
}

const type::Struct* Manager::LinkStruct(const UniqueNodeSet::EditIndex& index,
                                        type::Struct* object) {
    // Nothing was added to the set since ClaimStructName (making the members adds none), so the
    // index still says where the name goes.
    if (static_cast<HashCode>(object->unique_hash) != index.hash) {
        LUMO_ICE() << "LUMO_ASSERT(*this == other)";
    }
    // The creation index is the allocator's count minus 1, so no other type may be created between
    // making the structure and numbering it.
    Number(object);
    type_set_.Link(index)->Construct(static_cast<const UniqueNode*>(object));
    return object;
}

void Manager::RenameStruct(const type::Struct* s, Symbol name) {
    // The search would also find the structure itself, so renaming it to the name it already has
    // is an error too.
    if (Find<type::Struct>(name, s->IsInternal())) {
        LUMO_ICE() << "attempting to construct two structs named " << name.NameView();
    }
    // The interning set finds a structure by the hash of its name: take it out under the old
    // name and put it back under the new one.
    type_set_.Remove(static_cast<const UniqueNode*>(s));
    // The name and the stored hash must change together while the structure is out of the set:
    // lookups go by the hash of the new name. The object stays where it is, so pointers to it
    // remain valid.
    s->name_ = name;
    const_cast<type::Struct*>(s)->unique_hash = type::Struct::HashOf(name, s->IsInternal());
    type_set_.Add(static_cast<const UniqueNode*>(s));
}

}  // namespace lumo::core::type
