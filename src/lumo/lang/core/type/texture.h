// Texture types: the dimension enum, the texture base and the seven texture kinds.
#ifndef SRC_LUMO_LANG_CORE_TYPE_TEXTURE_H_
#define SRC_LUMO_LANG_CORE_TYPE_TEXTURE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

class Manager;

/// The dimension of a texture.
enum class TextureDimension : uint8_t {
    k1d,
    k2d,
    k2dArray,
    k3d,
    kCube,
    kCubeArray,
    kNone,
};

/// The WGSL spelling of @p dim ("2d_array", ...), or "<unknown>".
std::string_view ToString(TextureDimension dim);

/// True for 2d_array and cube_array.
bool IsTextureArray(TextureDimension dim);

/// The number of coordinate axes of @p dim (0 for none and for values outside the enum).
int NumCoordinateAxes(TextureDimension dim);

/// Base of the texture types. Textures are handles: no size, no alignment, no flags.
class Texture : public Castable<Texture, Type> {
  public:
    ~Texture() override;

    TextureDimension Dim() const { return dim_; }

  protected:
    Texture(uint64_t hash, TextureDimension dim);

  private:
    const TextureDimension dim_;
};

/// texture_<dim><T>.
class SampledTexture final : public Castable<SampledTexture, Texture> {
  public:
    SampledTexture(TextureDimension dim, const type::Type* type);
    ~SampledTexture() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const SampledTexture* Clone(CloneContext& ctx) const override;

    /// The sampled type.
    const type::Type* Type() const { return type_; }

  private:
    const type::Type* const type_;
};

/// texture_multisampled_<dim><T>.
class MultisampledTexture final : public Castable<MultisampledTexture, Texture> {
  public:
    MultisampledTexture(TextureDimension dim, const type::Type* type);
    ~MultisampledTexture() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const MultisampledTexture* Clone(CloneContext& ctx) const override;

    /// The sampled type.
    const type::Type* Type() const { return type_; }

  private:
    const type::Type* const type_;
};

/// texture_depth_<dim>: 2d, 2d_array, cube or cube_array.
class DepthTexture final : public Castable<DepthTexture, Texture> {
  public:
    explicit DepthTexture(TextureDimension dim);
    ~DepthTexture() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const DepthTexture* Clone(CloneContext& ctx) const override;

    /// True for the dimensions a depth texture may have.
    static bool IsValidDimension(TextureDimension dim);
};

/// texture_depth_multisampled_2d.
class DepthMultisampledTexture final : public Castable<DepthMultisampledTexture, Texture> {
  public:
    explicit DepthMultisampledTexture(TextureDimension dim);
    ~DepthMultisampledTexture() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const DepthMultisampledTexture* Clone(CloneContext& ctx) const override;

    /// True only for 2d.
    static bool IsValidDimension(TextureDimension dim);
};

/// texture_storage_<dim><format, access>. The subtype (the channel type) does not take part in
/// equality: it follows from the texel format.
class StorageTexture final : public Castable<StorageTexture, Texture> {
  public:
    StorageTexture(TextureDimension dim,
                   core::TexelFormat format,
                   core::Access access,
                   const type::Type* subtype);
    ~StorageTexture() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const StorageTexture* Clone(CloneContext& ctx) const override;

    core::TexelFormat TexelFormat() const { return texel_format_; }
    core::Access Access() const { return access_; }
    /// The channel type: f32, i32 or u32.
    const type::Type* Type() const { return subtype_; }

    /// The channel type of @p format from @p types: i32, u32 or f32; null for the undefined
    /// format and values outside the enum.
    static const type::Type* SubtypeFor(core::TexelFormat format, Manager& types);

  private:
    const core::TexelFormat texel_format_;
    const core::Access access_;
    const type::Type* const subtype_;
};

/// texture_external: always 2d.
class ExternalTexture final : public Castable<ExternalTexture, Texture> {
  public:
    ExternalTexture();
    ~ExternalTexture() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const ExternalTexture* Clone(CloneContext& ctx) const override;
};

/// input_attachment<T>: always 2d.
class InputAttachment final : public Castable<InputAttachment, Texture> {
  public:
    explicit InputAttachment(const type::Type* type);
    ~InputAttachment() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const InputAttachment* Clone(CloneContext& ctx) const override;

    const type::Type* Type() const { return type_; }

  private:
    const type::Type* const type_;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_TEXTURE_H_
