// Formatters of Velt's own records and enums.
#include "velt/native/InternalFormatter.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velt/native/AttachmentState.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/Device.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/Sampler.h"

namespace velt::native {

namespace {

// Turns binding layout entries, attachment states and internal enums into text for absl's %s
// conversion. absl picks an AbslFormatConvert overload by the argument's type, and the record
// formatters call StrFormat again for their fields, so a binding entry reaches its layout record's
// overload through a nested call. Enums go through one of two helpers: one tests a value against a
// table of bits, the other uses the value as an index into a table of names, which ties the order
// of those tables to the enum's numbering. Text is appended to the sink in order and is not
// revised afterwards.
struct FlagBitEntry {
    uint8_t bit;
    const char* name;
};

// Names come out in table order, whatever order the caller combined the bits in. Bits without a
// table entry are collected and printed last as one hexadecimal number. With the Aspect table,
// 0x11 gives "Color", leaves 0x10 over and ends as "Color|10".
template <size_t N>
void FormatBitSet(uint8_t value, const FlagBitEntry (&names)[N], absl::FormatSink* sink) {
    // Zero has to leave early: no bit would match below and the remainder would be zero too, so
    // the output would be empty.
    if (value == 0) {
        sink->Append("None");
        return;
    }
    // Tells both the loop and the remainder step whether a separator is due, so the text never
    // starts with "|".
    bool wroteName = false;
    uint8_t remainder = value;
    for (const FlagBitEntry& named : names) {
        if ((value & named.bit) == 0) {
            continue;
        }
        if (wroteName) {
            sink->Append("|");
        }
        sink->Append(named.name);
        wroteName = true;
        // The operands of & and ~ are promoted to int, so the result is narrowed back to eight
        // bits explicitly.
        remainder = static_cast<uint8_t>(remainder & ~named.bit);
    }
    // The number has no 0x prefix. A value made up of unnamed bits alone prints just the number,
    // such as "8".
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
    // The unsigned cast lets one comparison cover both ends: a negative value would become a huge
    // index and fail the test against N.
    const auto index = static_cast<uint32_t>(value);
    if (index < N) {
        sink->Append(names[index]);
    }
    // Success is reported even when nothing was written, so an unknown value leaves a gap in the
    // message and the rest of it is still formatted.
    return {true};
}

// Words are picked by the position of the held alternative, so their order must follow the
// alternatives of BindingLayout. This is not the BindingInfoType numbering: "staticSampler" is
// index 4 here and 5 in that enum's table, which has externalTexture before it. The returned
// pointer refers to a string literal and stays valid after the local array is gone.
const char* BindingKindWord(const BindingLayout& layout) {
    constexpr const char* kWords[] = {"buffer",         "sampler",       "texture",
                                      "storageTexture", "staticSampler", "inputAttachment"};
    return kWords[layout.index()];
}

// The generic lambda is instantiated for each alternative, and its %s resolves to that record's
// own AbslFormatConvert. A new alternative therefore needs a formatter for this to compile, and a
// word in BindingKindWord.
std::string BindingLayoutText(const BindingLayout& layout) {
    return std::visit([](const auto& record) { return absl::StrFormat("%s", record); }, layout);
}

}  // namespace

InternalConvertResult AbslFormatConvert(const BindingInfo* value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    // The formatter takes a pointer, so null is a legal argument and must be handled before any
    // field is read.
    if (value == nullptr) {
        sink->Append("[null]");
        return {true};
    }
    // Parsed and checked against its conversions once per process.
    static const absl::ParsedFormat<'u', 's', 's', 's'> kFormat(
        "{ binding: %u, visibility: %s, %s: %s }");
    // The arguments must keep the order of the conversions in kFormat. The string returned by
    // BindingLayoutText is a temporary that lives until this whole statement ends, long enough for
    // the sink to take its text.
    sink->Append(absl::StrFormat(kFormat, value->binding, value->visibility,
                                 BindingKindWord(value->bindingLayout),
                                 BindingLayoutText(value->bindingLayout)));
    return {true};
}

InternalConvertResult AbslFormatConvert(const BufferBindingInfo& value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    // The record's enum goes through its own %s formatter, while the flag is turned into 1 or 0 to
    // suit %u.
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
    // The view dimension uses %u here, so e2D prints as 2, whereas the storage texture record
    // prints the same enum by name with %s.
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
    // Holding the pointer as its base type makes overload resolution use the formatter for API
    // objects. A default-constructed record prints "{sampler: [null]}".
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
    // Depth and Stencil together are 0x6 and print "Depth|Stencil". Plane bits are left out of the
    // table on purpose of the format, so they show up as the hexadecimal remainder.
    constexpr FlagBitEntry kNames[] = {{0x1, "Color"}, {0x2, "Depth"}, {0x4, "Stencil"}};
    FormatBitSet(static_cast<uint8_t>(value), kNames, sink);
    return {true};
}

InternalConvertResult AbslFormatConvert(SampleTypeBit value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    // External has no entry, so Uint with External, 0x30, prints "Uint|20".
    constexpr FlagBitEntry kNames[] = {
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

InternalConvertResult AbslFormatConvert(InterpolationType value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    constexpr const char* kNames[] = {"Perspective", "Linear", "Flat"};
    return FormatPlainEnum(value, kNames, sink);
}

InternalConvertResult AbslFormatConvert(InterpolationSampling value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    constexpr const char* kNames[] = {"None", "Center", "Centroid", "Sample", "First", "Either"};
    return FormatPlainEnum(value, kNames, sink);
}

InternalConvertResult AbslFormatConvert(VertexFormatBaseType value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    // Uint comes before Sint here, the reverse of the TextureComponentType table. Copying one
    // table over the other would swap the two names without any compile error.
    constexpr const char* kNames[] = {"Float", "Uint", "Sint"};
    return FormatPlainEnum(value, kNames, sink);
}

InternalConvertResult AbslFormatConvert(InterStageComponentType value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    constexpr const char* kNames[] = {"i32", "u32", "f32", "f16"};
    return FormatPlainEnum(value, kNames, sink);
}

InternalConvertResult AbslFormatConvert(PixelLocalMemberType value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    // One entry shorter than the inter-stage table: value 3 prints "f16" there and nothing here.
    constexpr const char* kNames[] = {"i32", "u32", "f32"};
    return FormatPlainEnum(value, kNames, sink);
}

InternalConvertResult AbslFormatConvert(const AttachmentState* value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    if (value == nullptr) {
        sink->Append("[null]");
        return {true};
    }
    const ExpandResolveInfo& expandResolve = *value->GetExpandResolveInfo();
    // Decided once for the whole state. If any slot expands, every used slot prints both flags,
    // including those where they are false.
    const bool showResolve = value->GetDevice()->HasFeature(Feature::VeltLoadResolveTexture) &&
                             expandResolve.attachmentsToExpandResolve.any();
    sink->Append("{ colorTargets: [");
    // The lowest slot not yet written. Comparing it with the next used slot shows how many unused
    // ones lie between.
    uint32_t nextSlot = 0;
    bool needsComma = false;
    // The gap filling relies on slots arriving in rising order. With slots 0 and 2 used, slot 0 is
    // written, then a comma, then slot 1 as Undefined with its own comma, then slot 2. Slots above
    // the last used one are not written, and an empty mask gives an empty list.
    for (auto it = SetBitIterator8::Begin(value->GetColorAttachmentsMask());
         it != SetBitIterator8::End(); it.Advance()) {
        const uint32_t slot = it.GetIndex();
        if (needsComma) {
            sink->Append(", ");
        }
        // The gap entries carry their own trailing separator.
        for (; nextSlot < slot; ++nextSlot) {
            sink->Append(
                absl::StrFormat("%d={format: %s}, ", nextSlot, wgpu::TextureFormat::Undefined));
        }
        sink->Append(absl::StrFormat("%d={format:%s", slot, value->GetColorAttachmentFormat(slot)));
        if (showResolve) {
            // The flags are spelled out as words because absl's %s does not accept a bool.
            auto text = [](bool value) { return value ? "true" : "false"; };
            sink->Append(absl::StrFormat(", resolve:%s, expandResolve:%s",
                                         text(expandResolve.resolveTargetsMask[slot]),
                                         text(expandResolve.attachmentsToExpandResolve[slot])));
        }
        // The brace is closed here, after the optional resolve flags, so that they land inside the
        // slot's entry.
        sink->Append("}");
        nextSlot = slot + 1;
        needsComma = true;
    }
    sink->Append("], ");
    // The separator belongs to this optional field, so sampleCount follows correctly whether or
    // not the field is present.
    if (value->HasDepthStencilAttachment()) {
        sink->Append(absl::StrFormat("depthStencilFormat: %s, ", value->GetDepthStencilFormat()));
    }
    sink->Append(absl::StrFormat("sampleCount: %u", value->GetSampleCount()));
    if (value->HasPixelLocalStorage()) {
        const std::vector<wgpu::TextureFormat>& slots = value->GetStorageAttachmentSlots();
        // Every slot counts for 4 bytes, Undefined ones included: three slots give 12.
        sink->Append(absl::StrFormat(", totalPixelLocalStorageSize: %d", slots.size() * 4));
        sink->Append(", storageAttachments: [ ");
        for (size_t k = 0; k < slots.size(); ++k) {
            // Undefined slots are skipped but still take up space, since the offset comes from the
            // slot's index. If only the middle one of three is Undefined, the offsets printed are
            // 0 and 8.
            if (slots[k] != wgpu::TextureFormat::Undefined) {
                sink->Append(absl::StrFormat("{format: %s, offset: %d}, ", slots[k], k * 4));
            }
        }
        sink->Append("]");
    }
    sink->Append(" }");
    return {true};
}

InternalConvertResult AbslFormatConvert(BindingInfoType value,
                                        const absl::FormatConversionSpec&,
                                        absl::FormatSink* sink) {
    // The names follow the enum's numbering, with externalTexture at 4. BindingKindWord has no
    // such entry, so the two tables cannot be merged.
    constexpr const char* kNames[] = {"buffer",         "sampler",         "texture",
                                      "storageTexture", "externalTexture", "staticSampler",
                                      "inputAttachment"};
    return FormatPlainEnum(value, kNames, sink);
}

}  // namespace velt::native
