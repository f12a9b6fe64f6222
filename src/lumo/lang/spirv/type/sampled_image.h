// lumo::spirv::type::SampledImage: an image combined with a sampler (OpTypeSampledImage).
#ifndef SRC_LUMO_LANG_SPIRV_TYPE_SAMPLED_IMAGE_H_
#define SRC_LUMO_LANG_SPIRV_TYPE_SAMPLED_IMAGE_H_

#include <string>

#include "lumo/lang/core/type/type.h"

namespace lumo::spirv::type {

class Image;

/// A sampled image over an Image. Not a handle in the core sense: it only lives in values.
class SampledImage final : public Castable<SampledImage, core::type::Type> {
  public:
    /// @param image must be an Image ("LUMO_ASSERT(image_)" otherwise)
    explicit SampledImage(const core::type::Type* image);
    ~SampledImage() override;

    bool Equals(const core::type::UniqueNode& other) const override;
    /// "spirv.sampled_image<" + the image's name + ">".
    std::string FriendlyName() const override;
    const SampledImage* Clone(core::type::CloneContext& ctx) const override;

    const Image* GetImage() const { return image_; }

  private:
    const Image* const image_;
};

}  // namespace lumo::spirv::type

#endif  // SRC_LUMO_LANG_SPIRV_TYPE_SAMPLED_IMAGE_H_
