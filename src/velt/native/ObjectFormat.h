// The label texts of the object kinds whose messages say more than "<Type> \"<label>\"": what
// their FormatLabel overrides write. Kept free of the formatting facility's header so that
// object sources can include it.
#ifndef VELT_NATIVE_OBJECTFORMAT_H_
#define VELT_NATIVE_OBJECTFORMAT_H_

#include <string>
#include <string_view>

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ObjectType.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class ApiObjectBase;

// " \"<label>\"" when `label` is not empty, else nothing.
void AppendQuotedLabel(std::string* sink, std::string_view label);

// The size of a texture in messages: "%d px" (1D), "%dx%dx%d px" (3D), "%dx%d px" (2D with fewer
// than 2 layers) or "%dx%d px, %d layer" (2D array; the word stays singular).
std::string TextureSizeText(wgpu::TextureDimension dimension, const Extent3D& size);

// A texture: "Texture", then the quoted label; an unlabeled texture that is not an error object
// adds " (unlabeled <size>, TextureFormat::<format>)", an unlabeled error texture nothing.
void AppendTextureLabel(std::string* sink,
                        std::string_view label,
                        bool isError,
                        wgpu::TextureDimension dimension,
                        const Extent3D& size,
                        wgpu::TextureFormat format);

// A texture view: "TextureView", then the quoted label; an unlabeled view that is not an error
// object adds " of " and its texture's label text.
void AppendTextureViewLabel(std::string* sink,
                            std::string_view label,
                            bool isError,
                            const ApiObjectBase& texture);

// Kinds with a label but no "(unlabeled)" (queues): the type name and the quoted label.
void AppendLabelWithoutUnlabeled(std::string* sink, ObjectType type, std::string_view label);

// Objects made by an encoder (command buffers, render bundles): the type name and the quoted
// label, then " from <SourceType> \"<sourceLabel>\"" when the encoder had a label.
void AppendLabelWithSource(std::string* sink,
                           ObjectType type,
                           std::string_view label,
                           ObjectType sourceType,
                           std::string_view sourceLabel);

}  // namespace velt::native

#endif  // VELT_NATIVE_OBJECTFORMAT_H_
