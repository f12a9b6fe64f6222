// lumo::spirv::type::SampledImage: an image combined with a sampler (OpTypeSampledImage).
#include "lumo/lang/spirv/type/sampled_image.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"

// Wraps one Image, which alone decides equality, name and clone. The constructor narrows the
// general type it is given, and the other methods rely on that result.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::type::SampledImage);

namespace lumo::spirv::type {

SampledImage::SampledImage(const core::type::Type* image)
    : Base(Hash(TypeInfo::Of<SampledImage>().hashcode, image), core::type::FlagSet{0}),
      image_(image != nullptr ? image->As<Image>() : nullptr) {
    // A null argument and a type that is not an Image both leave image_ null, so this one check
    // covers both.
    LUMO_ASSERT(image_);
}

SampledImage::~SampledImage() = default;

bool SampledImage::Equals(const core::type::UniqueNode& other) const {
    if (auto* o = other.As<SampledImage>()) {
        // Comparing addresses is enough only while equal images share one node.
        return o->image_ == image_;
    }
    return false;
}

std::string SampledImage::FriendlyName() const {
    return "spirv.sampled_image<" + image_->FriendlyName() + ">";
}

const SampledImage* SampledImage::Clone(core::type::CloneContext& ctx) const {
    // The image is cloned first, so the wrapper refers to the destination's copy.
    return ctx.dst.ty->Get<SampledImage>(image_->Clone(ctx));
}

}  // namespace lumo::spirv::type
