// lumo::hlsl::type::RasterizerOrderedTexture2D: an HLSL RasterizerOrderedTexture2D, the texture a
// pixel-local storage attachment becomes.
#ifndef SRC_LUMO_LANG_HLSL_TYPE_RASTERIZER_ORDERED_TEXTURE_2D_H_
#define SRC_LUMO_LANG_HLSL_TYPE_RASTERIZER_ORDERED_TEXTURE_2D_H_

#include <string>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/texture.h"

namespace lumo::core::type {
class Manager;
}

namespace lumo::hlsl::type {

/// A 2D rasterizer-ordered texture of one texel format, with the sample type of that format (the
/// subtype, which may be null). Two such textures are the same type when their formats are
/// equal: the subtype is not compared, so the first subtype asked for a format sticks.
class RasterizerOrderedTexture2D final
    : public Castable<RasterizerOrderedTexture2D, core::type::Texture> {
  public:
    RasterizerOrderedTexture2D(core::TexelFormat texel_format, const core::type::Type* subtype);
    ~RasterizerOrderedTexture2D() override;

    bool Equals(const core::type::UniqueNode& other) const override;
    /// "hlsl.rasterizer_ordered_texture_2d<" then the texel format name, then ">".
    std::string FriendlyName() const override;
    /// Clones the subtype (when there is one) and then gets the texture of the same format.
    const RasterizerOrderedTexture2D* Clone(core::type::CloneContext& ctx) const override;

    core::TexelFormat TexelFormat() const { return texel_format_; }
    const core::type::Type* Subtype() const { return subtype_; }

    /// @returns the sample type of @p format: f32 for r32float, i32 for r32sint, u32 for r32uint,
    /// null for every other format.
    static const core::type::Type* SubtypeFor(core::TexelFormat format, core::type::Manager& types);

  private:
    const core::TexelFormat texel_format_;
    const core::type::Type* const subtype_;
};

}  // namespace lumo::hlsl::type

#endif  // SRC_LUMO_LANG_HLSL_TYPE_RASTERIZER_ORDERED_TEXTURE_2D_H_
