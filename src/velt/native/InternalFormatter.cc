// Formatters of Velt's own records and enums.
#include "velt/native/InternalFormatter.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "velt/native/Formatter.h"
#include "velt/native/Sampler.h"

namespace velt::native {

namespace {

struct NamedBit {
    uint8_t bit;
    const char* name;
};

template <size_t N>
void FormatBitSet(uint8_t value, const NamedBit (&names)[N], absl::FormatSink* sink) {
    if (value == 0) {
        sink->Append("None");
        return;
    }
    bool wroteName = false;
    uint8_t remainder = value;
    for (const NamedBit& named : names) {
        if ((value & named.bit) == 0) {
            continue;
        }
        if (wroteName) {
            sink->Append("|");
        }
        sink->Append(named.name);
        wroteName = true;
        remainder = static_cast<uint8_t>(remainder & ~named.bit);
    }
    if (remainder != 0) {
        if (wroteName) {
            sink->Append("|");
        }
        sink->Append(absl::StrFormat("%x", remainder));
    }
}

// Writes names[value], or nothing outside the table.
template <typename Enum, size_t N>
InternalConvertResult FormatPlainEnum(Enum value,
                                      const char* const (&names)[N],
                                      absl::FormatSink* sink) {
    const auto index = static_cast<uint32_t>(value);
    if (index < N) {
        sink->Append(names[index]);
    }
    return {true};
}

const char* BindingKindWord(const BindingLayout& layout) {
    constexpr const char* kWords[] = {"buffer",         "sampler",       "texture",
                                      "storageTexture", "staticSampler", "inputAttachment"};
    return kWords[layout.index()];
}

std::string BindingLayoutText(const BindingLayout& layout) {
    return std::visit([](const auto& record) { return absl::StrFormat("%s", record); }, layout);
}

}  // namespace

InternalConvertResult AbslFormatConvert(const BindingInfo* value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    if (value == nullptr) {
        sink->Append("[null]");
        return {true};
    }
    // Parsed and checked against its conversions once per process.
    static const absl::ParsedFormat<'u', 's', 's', 's'> kFormat(
        "{ binding: %u, visibility: %s, %s: %s }");
    sink->Append(absl::StrFormat(kFormat, value->binding, value->visibility,
                                 BindingKindWord(value->bindingLayout),
                                 BindingLayoutText(value->bindingLayout)));
    return {true};
}

InternalConvertResult AbslFormatConvert(const BufferBindingInfo& value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    sink->Append(absl::StrFormat("{type: %s, minBindingSize: %u, hasDynamicOffset: %u}", value.type,
                                 value.minBindingSize, value.hasDynamicOffset ? 1u : 0u));
    return {true};
}

InternalConvertResult AbslFormatConvert(const SamplerBindingInfo& value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    sink->Append(absl::StrFormat("{type: %s}", value.type));
    return {true};
}

InternalConvertResult AbslFormatConvert(const TextureBindingInfo& value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    sink->Append(absl::StrFormat("{sampleType: %s, viewDimension: %u, multisampled: %u}",
                                 value.sampleType, value.viewDimension,
                                 value.multisampled ? 1u : 0u));
    return {true};
}

InternalConvertResult AbslFormatConvert(const StorageTextureBindingInfo& value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    sink->Append(absl::StrFormat("{format: %s, viewDimension: %s, access: %s}", value.format,
                                 value.viewDimension, value.access));
    return {true};
}

InternalConvertResult AbslFormatConvert(const StaticSamplerBindingInfo& value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    const ApiObjectBase* sampler = value.sampler.Get();
    sink->Append(absl::StrFormat("{sampler: %s}", sampler));
    return {true};
}

InternalConvertResult AbslFormatConvert(const InputAttachmentBindingInfo& value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    sink->Append(absl::StrFormat("{sampleType: %s}", value.sampleType));
    return {true};
}

InternalConvertResult AbslFormatConvert(Aspect value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    constexpr NamedBit kNames[] = {{0x1, "Color"}, {0x2, "Depth"}, {0x4, "Stencil"}};
    FormatBitSet(static_cast<uint8_t>(value), kNames, sink);
    return {true};
}

InternalConvertResult AbslFormatConvert(SampleTypeBit value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    constexpr NamedBit kNames[] = {
        {0x1, "Float"}, {0x2, "UnfilterableFloat"}, {0x4, "Depth"}, {0x8, "Sint"}, {0x10, "Uint"}};
    FormatBitSet(static_cast<uint8_t>(value), kNames, sink);
    return {true};
}

InternalConvertResult AbslFormatConvert(SingleShaderStage value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    constexpr const char* kNames[] = {"Vertex", "Fragment", "Compute"};
    return FormatPlainEnum(value, kNames, sink);
}

InternalConvertResult AbslFormatConvert(TextureComponentType value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    constexpr const char* kNames[] = {"Float", "Sint", "Uint"};
    return FormatPlainEnum(value, kNames, sink);
}

InternalConvertResult AbslFormatConvert(BindingInfoType value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    constexpr const char* kNames[] = {"buffer",         "sampler",         "texture",
                                      "storageTexture", "externalTexture", "staticSampler",
                                      "inputAttachment"};
    return FormatPlainEnum(value, kNames, sink);
}

}  // namespace velt::native
