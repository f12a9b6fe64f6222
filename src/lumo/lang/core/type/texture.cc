// The texture types.
#include "lumo/lang/core/type/texture.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Texture);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::SampledTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::MultisampledTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::DepthTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::DepthMultisampledTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::StorageTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::ExternalTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::InputAttachment);

namespace lumo::core::type {

// The text becomes part of the type names below, as in "texture_" plus "2d_array".
std::string_view ToString(TextureDimension dim) {
    switch (dim) {
        case TextureDimension::k1d:
            return "1d";
        case TextureDimension::k2d:
            return "2d";
        case TextureDimension::k2dArray:
            return "2d_array";
        case TextureDimension::k3d:
            return "3d";
        case TextureDimension::kCube:
            return "cube";
        case TextureDimension::kCubeArray:
            return "cube_array";
        case TextureDimension::kNone:
            return "none";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new enumerator is not handled.
    return "<unknown>";
}

bool IsTextureArray(TextureDimension dim) {
    return dim == TextureDimension::k2dArray || dim == TextureDimension::kCubeArray;
}

// Counts the axes of a texel coordinate only. The array index is separate, so 2d_array gives 2,
// the same as 2d.
int NumCoordinateAxes(TextureDimension dim) {
    switch (dim) {
        case TextureDimension::k1d:
            return 1;
        case TextureDimension::k2d:
        case TextureDimension::k2dArray:
            return 2;
        case TextureDimension::k3d:
        case TextureDimension::kCube:
        // A cube is addressed by a direction with three components, which is why it counts like
        // 3d.
        case TextureDimension::kCubeArray:
            return 3;
        case TextureDimension::kNone:
            return 0;
    }
    return 0;
}

// Textures carry none of the type flags, so a structure with a texture member would end up with
// flags 0.
Texture::Texture(uint64_t hash, TextureDimension dim) : Base(hash, FlagSet{0}), dim_(dim) {}
Texture::~Texture() = default;

// SampledTexture

SampledTexture::SampledTexture(TextureDimension dim, const type::Type* type)
    : Base(Hash(TypeInfo::HashCodeOf<SampledTexture>(), dim, type), dim), type_(type) {
    // Naming and cloning go through this pointer without a test, so null is refused at
    // construction.
    LUMO_ASSERT(type_);
}
SampledTexture::~SampledTexture() = default;

bool SampledTexture::Equals(const UniqueNode& other) const {
    if (auto* t = other.As<SampledTexture>()) {
        // The sampled type is compared by address. This works because a manager holds one object
        // per type, so both textures must take theirs from the same manager.
        return t->Dim() == Dim() && t->type_ == type_;
    }
    return false;
}

std::string SampledTexture::FriendlyName() const {
    // A 2d texture of f32 reads "texture_2d<f32>".
    return "texture_" + std::string(ToString(Dim())) + "<" + type_->FriendlyName() + ">";
}

const SampledTexture* SampledTexture::Clone(CloneContext& ctx) const {
    // Cloned before the texture, so that the lookup in the destination compares pointers of that
    // manager.
    const type::Type* type = type_->Clone(ctx);
    return ctx.dst.ty->Get<SampledTexture>(Dim(), type);
}

// MultisampledTexture

MultisampledTexture::MultisampledTexture(TextureDimension dim, const type::Type* type)
    : Base(Hash(TypeInfo::HashCodeOf<MultisampledTexture>(), dim, type), dim), type_(type) {
    LUMO_ASSERT(type_);
}
MultisampledTexture::~MultisampledTexture() = default;

bool MultisampledTexture::Equals(const UniqueNode& other) const {
    // The cast accepts only multisampled textures, so a SampledTexture with the same dimension and
    // type is never equal to one.
    if (auto* t = other.As<MultisampledTexture>()) {
        return t->Dim() == Dim() && t->type_ == type_;
    }
    return false;
}

std::string MultisampledTexture::FriendlyName() const {
    // The dimension follows the prefix, as in "texture_multisampled_2d<f32>".
    return "texture_multisampled_" + std::string(ToString(Dim())) + "<" + type_->FriendlyName() +
           ">";
}

const MultisampledTexture* MultisampledTexture::Clone(CloneContext& ctx) const {
    const type::Type* type = type_->Clone(ctx);
    return ctx.dst.ty->Get<MultisampledTexture>(Dim(), type);
}

// DepthTexture

bool DepthTexture::IsValidDimension(TextureDimension dim) {
    // Leaves out 1d, 3d and none. The constructor asserts this, so callers with an unverified
    // dimension should ask here first.
    return dim == TextureDimension::k2d || dim == TextureDimension::k2dArray ||
           dim == TextureDimension::kCube || dim == TextureDimension::kCubeArray;
}

DepthTexture::DepthTexture(TextureDimension dim)
    : Base(Hash(TypeInfo::HashCodeOf<DepthTexture>(), dim), dim) {
    LUMO_ASSERT(IsValidDimension(dim));
}
DepthTexture::~DepthTexture() = default;

bool DepthTexture::Equals(const UniqueNode& other) const {
    if (auto* t = other.As<DepthTexture>()) {
        // A depth texture has no type parameter, so the dimension alone identifies it, here and in
        // the hash.
        return t->Dim() == Dim();
    }
    return false;
}

std::string DepthTexture::FriendlyName() const {
    return "texture_depth_" + std::string(ToString(Dim()));
}

const DepthTexture* DepthTexture::Clone(CloneContext& ctx) const {
    // The dimension is a plain value, so there is nothing to clone before the lookup.
    return ctx.dst.ty->Get<DepthTexture>(Dim());
}

// DepthMultisampledTexture

bool DepthMultisampledTexture::IsValidDimension(TextureDimension dim) {
    // Narrower than for DepthTexture: arrays and cubes are refused here.
    return dim == TextureDimension::k2d;
}

DepthMultisampledTexture::DepthMultisampledTexture(TextureDimension dim)
    : Base(Hash(TypeInfo::HashCodeOf<DepthMultisampledTexture>(), dim), dim) {
    LUMO_ASSERT(IsValidDimension(dim));
}
DepthMultisampledTexture::~DepthMultisampledTexture() = default;

bool DepthMultisampledTexture::Equals(const UniqueNode& other) const {
    if (auto* t = other.As<DepthMultisampledTexture>()) {
        // The constructor admits only 2d, so any two of these textures are equal.
        return t->Dim() == Dim();
    }
    return false;
}

std::string DepthMultisampledTexture::FriendlyName() const {
    return "texture_depth_multisampled_" + std::string(ToString(Dim()));
}

const DepthMultisampledTexture* DepthMultisampledTexture::Clone(CloneContext& ctx) const {
    return ctx.dst.ty->Get<DepthMultisampledTexture>(Dim());
}

// StorageTexture

StorageTexture::StorageTexture(TextureDimension dim,
                               core::TexelFormat format,
                               core::Access access,
                               const type::Type* subtype)
    : Base(Hash(TypeInfo::HashCodeOf<StorageTexture>(), dim, format, access), dim),
      texel_format_(format),
      access_(access),
      subtype_(subtype) {}
StorageTexture::~StorageTexture() = default;

bool StorageTexture::Equals(const UniqueNode& other) const {
    if (auto* t = other.As<StorageTexture>()) {
        // The subtype is left out here and in the hash. A lookup with a known dimension, format
        // and access returns the existing texture, whatever subtype is passed, so callers should
        // pass the one that belongs to the format.
        return t->Dim() == Dim() && t->texel_format_ == texel_format_ && t->access_ == access_;
    }
    return false;
}

std::string StorageTexture::FriendlyName() const {
    return "texture_storage_" + std::string(ToString(Dim())) + "<" +
           std::string(ToString(texel_format_)) + ", " + std::string(ToString(access_)) + ">";
}

const StorageTexture* StorageTexture::Clone(CloneContext& ctx) const {
    // The constructor accepts a null subtype, which is what SubtypeFor returns for an undefined
    // format, so null is carried over as it is.
    const type::Type* subtype = subtype_ ? subtype_->Clone(ctx) : nullptr;
    return ctx.dst.ty->Get<StorageTexture>(Dim(), texel_format_, access_, subtype);
}

// Maps a texel format to the scalar type a shader sees for its channels, taken from the given
// manager. Bit widths do not matter: rgba8 and rgba32 signed formats both give i32.
const type::Type* StorageTexture::SubtypeFor(core::TexelFormat format, Manager& types) {
    switch (format) {
        case core::TexelFormat::kR32Sint:
        case core::TexelFormat::kRg32Sint:
        case core::TexelFormat::kRgba16Sint:
        case core::TexelFormat::kRgba32Sint:
        case core::TexelFormat::kRgba8Sint:
            return types.Get<I32>();
        case core::TexelFormat::kR32Uint:
        case core::TexelFormat::kRg32Uint:
        case core::TexelFormat::kRgba16Uint:
        case core::TexelFormat::kRgba32Uint:
        case core::TexelFormat::kRgba8Uint:
            return types.Get<U32>();
        case core::TexelFormat::kBgra8Unorm:
        case core::TexelFormat::kR32Float:
        case core::TexelFormat::kR8Unorm:
        case core::TexelFormat::kRg32Float:
        case core::TexelFormat::kRgba16Float:
        case core::TexelFormat::kRgba32Float:
        case core::TexelFormat::kRgba8Snorm:
        case core::TexelFormat::kRgba8Unorm:
            // Normalized formats belong here with the float ones, because their stored integers
            // are read and written as floating-point values.
            return types.Get<F32>();
        case core::TexelFormat::kUndefined:
            break;
    }
    // Null means that the format has no channel type; callers must be ready for it.
    return nullptr;
}

// ExternalTexture

ExternalTexture::ExternalTexture()
    : Base(TypeInfo::Of<ExternalTexture>().hashcode, TextureDimension::k2d) {}
ExternalTexture::~ExternalTexture() = default;

bool ExternalTexture::Equals(const UniqueNode& other) const {
    // There are no parameters and the dimension is fixed at 2d, so being of this class is enough.
    return other.Is<ExternalTexture>();
}

std::string ExternalTexture::FriendlyName() const {
    return "texture_external";
}

const ExternalTexture* ExternalTexture::Clone(CloneContext& ctx) const {
    // Yields the destination manager's single external texture.
    return ctx.dst.ty->Get<ExternalTexture>();
}

// InputAttachment

InputAttachment::InputAttachment(const type::Type* type)
    : Base(Hash(TypeInfo::HashCodeOf<InputAttachment>(), type), TextureDimension::k2d),
      type_(type) {
    // Equality, naming and cloning all rest on this type, and the last two dereference it.
    LUMO_ASSERT(type_);
}
InputAttachment::~InputAttachment() = default;

bool InputAttachment::Equals(const UniqueNode& other) const {
    if (auto* t = other.As<InputAttachment>()) {
        // The dimension is always 2d, so only the type can differ; it is compared by address, as
        // for sampled textures.
        return t->type_ == type_;
    }
    return false;
}

std::string InputAttachment::FriendlyName() const {
    return "input_attachment<" + type_->FriendlyName() + ">";
}

const InputAttachment* InputAttachment::Clone(CloneContext& ctx) const {
    // The destination's own copy of the type is needed first, since it is the key of the new
    // attachment.
    const type::Type* type = type_->Clone(ctx);
    return ctx.dst.ty->Get<InputAttachment>(type);
}

}  // namespace lumo::core::type
