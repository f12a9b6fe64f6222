// lumo::hlsl::writer::PixelLocal: WGSL pixel-local storage on rasterizer-ordered views, which is
// how HLSL orders fragment invocations that cover one pixel.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_PIXEL_LOCAL_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_PIXEL_LOCAL_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"
#include "lumo/utils/containers/hashmap.h"

namespace lumo::hlsl::writer {

/// In a program that enables quorvex_experimental_pixel_local, every `var<pixel_local>` becomes a
/// `var<private>`. When the entry point uses one, each member N of its structure gets a
/// read-write 2D storage texture "pixel_local_<member>" (format `texel_formats[N]`, binding
/// `attachments[N]`, group `attachment_group`) marked RasterizerOrderedView; the entry point
/// becomes "<name>_inner" without stage and interface attributes, and a new fragment entry point
/// of the old name loads every member from its view at the fragment position, calls it, stores
/// every member back and returns its outputs through "<name>_res" (members "output_0", ...).
/// A format other than the member's own is converted with bitcast.
///
/// Expects one entry point (SingleEntryPoint ran; a second one is an internal compiler error)
/// with its inputs and outputs as written (CanonicalizeEntryPointIO runs after). Without a Config
/// the result is the invalid program with "missing transform data for
/// lumo::hlsl::writer::PixelLocal"; a member without a texel format or attachment gives the
/// invalid program with "PixelLocal::Config::attachments missing entry for field N". Returns no
/// program without the extension, or with it but no pixel-local variable.
class PixelLocal final : public Castable<PixelLocal, ast::transform::Transform> {
  public:
    /// The input record, keyed by the member's position in the pixel-local structure.
    struct Config final : public Castable<Config, ast::transform::Data> {
        Config();
        Config(const Config&);
        ~Config() override;

        /// Member index to the binding of its view.
        Hashmap<uint32_t, uint32_t, 8> attachments;
        /// Member index to its view's format: r32float, r32sint or r32uint.
        Hashmap<uint32_t, core::TexelFormat, 8> texel_formats;
        /// The group of every view.
        uint32_t attachment_group = 0;
    };

    /// Marks a view, which the printer declares as a RasterizerOrderedTexture2D.
    class RasterizerOrderedView final
        : public Castable<RasterizerOrderedView, ast::InternalAttribute> {
      public:
        RasterizerOrderedView(GenerationID pid, ast::NodeID nid);
        ~RasterizerOrderedView() override;
        const RasterizerOrderedView* Clone(ast::CloneContext& ctx) const override;
        /// "rov".
        std::string InternalName() const override;
    };

    PixelLocal();
    ~PixelLocal() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;

  private:
    struct State;
};

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_PIXEL_LOCAL_H_
