// The object formatter and the label texts of the object kinds that replace FormatLabel.
#include "velt/native/ObjectFormat.h"

#include "velt/native/Formatter.h"
#include "velt/native/ObjectBase.h"

namespace velt::native {

// Turns API objects into the bracketed text used in messages. The converter writes the brackets
// and the "Invalid " prefix, and the virtual FormatLabel supplies the part between them. The
// Append functions below build that inner part for particular kinds and add to the sink without
// clearing it, so they can be chained or nested. A null object prints as "[null]" and is never
// dereferenced, and the conversion spec has no influence on the text.
StringConvertResult AbslFormatConvert(const ApiObjectBase* object,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    if (object == nullptr) {
        sink->Append("[null]");
        return {true};
    }
    std::string text = "[";
    if (object->IsError()) {
        text += "Invalid ";
    }
    object->FormatLabel(&text);
    text += "]";
    sink->Append(text);
    return {true};
}

void AppendQuotedLabel(std::string* sink, std::string_view label) {
    if (label.empty()) {
        return;
    }
    // The leading space belongs to this text, so callers append it straight after a type name.
    // Quotes inside the label are not escaped.
    sink->append(" \"");
    sink->append(label);
    sink->append("\"");
}

std::string TextureSizeText(wgpu::TextureDimension dimension, const Extent3D& size) {
    switch (dimension) {
        case wgpu::TextureDimension::e1D:
            return absl::StrFormat("%d px", size.width);
        case wgpu::TextureDimension::e3D:
            return absl::StrFormat("%dx%dx%d px", size.width, size.height, size.depthOrArrayLayers);
        // An undefined dimension is described as 2D; both cases leave the switch for the layer
        // check below.
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D:
            break;
    }
    // Zero layers take this branch as well: {3, 2, 0} gives "3x2 px", while {3, 2, 2} gives "3x2
    // px, 2 layer".
    if (size.depthOrArrayLayers < 2) {
        return absl::StrFormat("%dx%d px", size.width, size.height);
    }
    return absl::StrFormat("%dx%d px, %d layer", size.width, size.height, size.depthOrArrayLayers);
}

void AppendTextureLabel(std::string* sink,
                        std::string_view label,
                        bool isError,
                        wgpu::TextureDimension dimension,
                        const Extent3D& size,
                        wgpu::TextureFormat format) {
    sink->append(ObjectTypeName(ObjectType::Texture));
    // A label replaces the size and format entirely, for valid and error textures alike.
    if (!label.empty()) {
        AppendQuotedLabel(sink, label);
        return;
    }
    // An error texture's size and format may be the invalid values that made it an error.
    if (!isError) {
        absl::StrAppendFormat(sink, " (unlabeled %s, %s)", TextureSizeText(dimension, size),
                              format);
    }
}

void AppendTextureViewLabel(std::string* sink,
                            std::string_view label,
                            bool isError,
                            const ApiObjectBase& texture) {
    sink->append(ObjectTypeName(ObjectType::TextureView));
    if (!label.empty()) {
        AppendQuotedLabel(sink, label);
        return;
    }
    if (!isError) {
        sink->append(" of ");
        // Calls FormatLabel rather than the converter, so the nested text has no brackets and no
        // "Invalid " prefix of its own, as in "TextureView of Texture \"t\"".
        texture.FormatLabel(sink);
    }
}

void AppendLabelWithoutUnlabeled(std::string* sink, ObjectType type, std::string_view label) {
    sink->append(ObjectTypeName(type));
    AppendQuotedLabel(sink, label);
}

void AppendLabelWithSource(std::string* sink,
                           ObjectType type,
                           std::string_view label,
                           ObjectType sourceType,
                           std::string_view sourceLabel) {
    sink->append(ObjectTypeName(type));
    AppendQuotedLabel(sink, label);
    // Depends only on the source's label: an unlabeled bundle from an encoder labelled "rbe" still
    // gives "RenderBundle from RenderBundleEncoder \"rbe\"".
    if (!sourceLabel.empty()) {
        absl::StrAppendFormat(sink, " from %s \"%s\"", ObjectTypeName(sourceType), sourceLabel);
    }
}

}  // namespace velt::native
