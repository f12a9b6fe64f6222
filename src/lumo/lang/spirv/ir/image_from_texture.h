// lumo::spirv::ir::ImageFromTexture: the SPIR-V image type that describes a core texture type.
#ifndef SRC_LUMO_LANG_SPIRV_IR_IMAGE_FROM_TEXTURE_H_
#define SRC_LUMO_LANG_SPIRV_IR_IMAGE_FROM_TEXTURE_H_

namespace lumo::core::type {
class Manager;
class Texture;
}  // namespace lumo::core::type

namespace lumo::spirv::type {
class Image;
}  // namespace lumo::spirv::type

namespace lumo::spirv::ir {

/// @returns the unique Image of @p types for @p texture. Depth textures sample f32; only storage
/// textures and input attachments are read/write-compatible; every other image has texel format
/// undefined and access read_write. A texture without a dimension, or an external texture, is an
/// internal compiler error.
const type::Image* ImageFromTexture(core::type::Manager& types, const core::type::Texture* texture);

}  // namespace lumo::spirv::ir

#endif  // SRC_LUMO_LANG_SPIRV_IR_IMAGE_FROM_TEXTURE_H_
