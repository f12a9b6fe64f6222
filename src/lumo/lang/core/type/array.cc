// The array type.
#include "lumo/lang/core/type/array.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Array);

namespace lumo::core::type {
namespace {

// Flags follow WGSL: only a constant count keeps the element's constructibility and
// creation-fixed footprint; any count but a runtime one keeps its fixed footprint.
FlagSet ArrayFlags(const type::Type* element, const ArrayCount* count) {
    if (element == nullptr || count == nullptr) {
        return 0;  // The constructor's assertions report this.
    }
    FlagSet flags = 0;
    if (count->Is<ConstantArrayCount>()) {
        flags |= element->Flags() & (kConstructible | kCreationFixedFootprint);
    }
    if (!count->Is<RuntimeArrayCount>()) {
        flags |= element->Flags() & kFixedFootprint;
    }
    flags |= element->Flags() & kHostShareable;
    return flags;
}

}  // namespace

Array::Array(const type::Type* element,
             const ArrayCount* count,
             uint32_t align,
             uint32_t size,
             uint32_t stride,
             uint32_t implicit_stride)
    : Base(Hash(TypeInfo::HashCodeOf<Array>(), count, align, size, stride),
           ArrayFlags(element, count)),
      element_(element),
      count_(count),
      align_(align),
      size_(size),
      stride_(stride),
      implicit_stride_(implicit_stride) {
    LUMO_ASSERT(count_);
    LUMO_ASSERT(element_);
}

Array::Array(uint64_t hash,
             const type::Type* element,
             const ArrayCount* count,
             uint32_t align,
             uint32_t size,
             uint32_t stride)
    : Base(hash, ArrayFlags(element, count)),
      element_(element),
      count_(count),
      align_(align),
      size_(size),
      stride_(stride),
      implicit_stride_(stride) {
    LUMO_ASSERT(count_);
    LUMO_ASSERT(element_);
}

Array::~Array() = default;

bool Array::Equals(const UniqueNode& other) const {
    if (auto* a = other.As<Array>()) {
        // Arrays of a dialect class (made through the derived-class constructor) hash by their
        // own rule and mean more than their layout, so they never equal a plain array; arrays
        // made through the public constructor share one hash rule.
        return a->unique_hash == unique_hash && a->element_ == element_ && a->count_ == count_ &&
               a->align_ == align_ && a->size_ == size_ && a->stride_ == stride_;
    }
    return false;
}

std::string Array::FriendlyName() const {
    std::string out;
    if (!IsStrideImplicit()) {
        out = "@stride(" + std::to_string(stride_) + ") ";
    }
    out += "array<" + element_->FriendlyName();
    std::string count = count_->FriendlyName();
    if (!count.empty()) {
        out += ", " + count;
    }
    return out + ">";
}

uint32_t Array::Size() const {
    return size_;
}

uint32_t Array::Align() const {
    return align_;
}

std::optional<uint32_t> Array::ConstantCount() const {
    if (auto* count = count_->As<ConstantArrayCount>()) {
        return count->value;
    }
    return std::nullopt;
}

const Array* Array::Clone(CloneContext& ctx) const {
    const type::Type* element = element_->Clone(ctx);
    const ArrayCount* count = count_->Clone(ctx);
    return ctx.dst.ty->Get<Array>(element, count, align_, size_, stride_, implicit_stride_);
}

ElementsResult Array::Elements(const type::Type*, uint32_t count_if_invalid) const {
    if (auto* count = count_->As<ConstantArrayCount>()) {
        return {element_, count->value};
    }
    return {element_, count_if_invalid};
}

const type::Type* Array::Element(uint32_t index) const {
    if (auto* count = count_->As<ConstantArrayCount>()) {
        return index < count->value ? element_ : nullptr;
    }
    return element_;
}

}  // namespace lumo::core::type
