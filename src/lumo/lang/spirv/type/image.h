// lumo::spirv::type::Image: the SPIR-V image type with all eight of its parameters.
#ifndef SRC_LUMO_LANG_SPIRV_TYPE_IMAGE_H_
#define SRC_LUMO_LANG_SPIRV_TYPE_IMAGE_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/type.h"

namespace lumo::spirv::type {

/// The image dimension (SPIR-V Dim).
enum class Dim : uint8_t { kD1 = 0, kD2 = 1, kD3 = 2, kCube = 3, kSubpassData = 6 };
/// Whether the image is a depth image.
enum class Depth : uint8_t { kNotDepth = 0, kDepth = 1, kUnknown = 2 };
enum class Arrayed : uint8_t { kNonArrayed = 0, kArrayed = 1 };
enum class Multisampled : uint8_t { kSingleSampled = 0, kMultisampled = 1 };
/// Whether the image is used with a sampler or with read/write operations.
enum class Sampled : uint8_t { kSamplingCompatible = 1, kReadWriteOpCompatible = 2 };

/// An OpTypeImage. Images that are not storage images have texel format undefined and access
/// read_write. Not constructible, no footprint, not host-shareable; a handle.
class Image final : public Castable<Image, core::type::Type> {
  public:
    Image(const core::type::Type* sampled_type,
          Dim dim,
          Depth depth,
          Arrayed arrayed,
          Multisampled multisampled,
          Sampled sampled,
          core::TexelFormat texel_format,
          core::Access access);
    ~Image() override;

    /// True when @p other is an Image with the same eight parameters.
    bool Equals(const core::type::UniqueNode& other) const override;
    /// "spirv.image<" then the sampled type and each parameter, separated by ", ", then ">".
    std::string FriendlyName() const override;
    const Image* Clone(core::type::CloneContext& ctx) const override;
    bool IsHandle() const override;

    /// The component type of a texel.
    const core::type::Type* GetSampledType() const { return sampled_type_; }
    Dim GetDim() const { return dim_; }
    Depth GetDepth() const { return depth_; }
    Arrayed GetArrayed() const { return arrayed_; }
    Multisampled GetMultisampled() const { return multisampled_; }
    Sampled GetSampled() const { return sampled_; }
    core::TexelFormat GetTexelFormat() const { return texel_format_; }
    core::Access GetAccess() const { return access_; }

  private:
    const core::type::Type* const sampled_type_;
    const Dim dim_;
    const Depth depth_;
    const Arrayed arrayed_;
    const Multisampled multisampled_;
    const Sampled sampled_;
    const core::TexelFormat texel_format_;
    const core::Access access_;
};

}  // namespace lumo::spirv::type

#endif  // SRC_LUMO_LANG_SPIRV_TYPE_IMAGE_H_
