// The hand-written message formatters: string views, descriptors, small structures, and the
// shared bodies of the generated enum and flag-set formatters.
#include "velt/native/Formatter.h"

#include <bit>
#include <cstring>
#include <string>

#include "velt/native/ShaderModuleEntryPoint.h"
#include "velt/native/Texture.h"

namespace velt::native {

namespace {

// Turns API values into message text by appending pieces to an absl::FormatSink. A descriptor
// hands its label to the same helper that prints string views, while the small numeric structures
// render their fields through a nested absl::StrFormat. The texture copy info goes through the
// formatters again for its texture, origin and aspect. The enum and flag-set functions get their
// names as arguments, so their callers own the name tables. Pointer formatters test for null
// before reading a field, and the converters return true on each path.
constexpr char kNullText[] = "[null]";

// The sink takes Abseil's own string view, which is not std::string_view in every build.
void Append(absl::FormatSink* sink, std::string_view text) {
    // Passing pointer and size together copies no characters and needs no terminator, so slices
    // and embedded NUL characters arrive whole.
    sink->Append(absl::string_view(text.data(), text.size()));
}

// Serves both plain string views and descriptor labels, so a change here alters both texts. Labels
// arrive only with a non-null pointer and therefore cannot reach the "[undefined]" branch.
void AppendStringView(absl::FormatSink* sink, StringView value) {
    // Both halves of the test are needed: {null, 0} is an empty string and prints "", and a
    // non-null pointer with kStrlen is ordinary NUL-terminated text.
    if (value.data == nullptr && value.length == kStrlen) {
        sink->Append("[undefined]");
        return;
    }
    sink->Append("\"");
    // A null pointer with a length other than 0 and WGPU_STRLEN is not a valid API string; it
    // prints as the empty text rather than being read through.
    if (value.data != nullptr) {
        // An explicit length wins over any terminator: "abc" with length 2 prints "ab". Only
        // kStrlen leads to strlen, and then the characters must end in a NUL.
        const size_t length = value.length == kStrlen ? std::strlen(value.data) : value.length;
        Append(sink, std::string_view(value.data, length));
    }
    sink->Append("\"");
}

// Works for any structure whose `label` is a StringView. The type name comes in as text because a
// template cannot spell its own parameter; a label of "staging" on a BufferDescriptor gives
// [BufferDescriptor "staging"].
template <typename Descriptor>
StringConvertResult FormatDescriptor(std::string_view typeName,
                                     const Descriptor* descriptor,
                                     absl::FormatSink* sink) {
    if (descriptor == nullptr) {
        sink->Append(kNullText);
        return {true};
    }
    sink->Append("[");
    Append(sink, typeName);
    // A null label pointer means "no label" whatever its length; a non-null empty one is shown
    // as "" so that the application sees it gave an empty label.
    if (descriptor->label.data != nullptr) {
        // The blank belongs to the label, so a descriptor without one closes directly after its
        // type name.
        sink->Append(" ");
        AppendStringView(sink, descriptor->label);
    }
    sink->Append("]");
    return {true};
}

}  // namespace

// No check of the conversion is needed: the return type StringConvertResult already limits the
// argument to %s, and `spec` is left unread.
StringConvertResult AbslFormatConvert(StringView value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    AppendStringView(sink, value);
    return {true};
}

// #Type turns the list entry into the printed name, so the message shows the type exactly as the
// list spells it.
#define VELT_DEFINE_DESCRIPTOR_FORMATTER(Type)                                                    \
    StringConvertResult AbslFormatConvert(                                                        \
        const Type* descriptor, const absl::FormatConversionSpec& spec, absl::FormatSink* sink) { \
        return FormatDescriptor(#Type, descriptor, sink);                                         \
    }
// The header declares its overloads from this same list, so a type added there gets declaration
// and definition together, provided it has a `label`.
VELT_FORMATTED_DESCRIPTORS(VELT_DEFINE_DESCRIPTOR_FORMATTER)
#undef VELT_DEFINE_DESCRIPTOR_FORMATTER

StringConvertResult AbslFormatConvert(const Color* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    if (value == nullptr) {
        sink->Append(kNullText);
    } else {
        // %f without a precision writes six decimals, so 0.5 appears as 0.500000.
        sink->Append(absl::StrFormat("[Color r:%f, g:%f, b:%f, a:%f]", value->r, value->g, value->b,
                                     value->a));
    }
    return {true};
}

StringConvertResult AbslFormatConvert(const Extent2D* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    if (value == nullptr) {
        sink->Append(kNullText);
    } else {
        sink->Append(
            absl::StrFormat("[Extent2D width:%u, height:%u]", value->width, value->height));
    }
    return {true};
}

StringConvertResult AbslFormatConvert(const Extent3D* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    if (value == nullptr) {
        sink->Append(kNullText);
    } else {
        sink->Append(absl::StrFormat("[Extent3D width:%u, height:%u, depthOrArrayLayers:%u]",
                                     value->width, value->height, value->depthOrArrayLayers));
    }
    return {true};
}

StringConvertResult AbslFormatConvert(const Origin2D* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    if (value == nullptr) {
        sink->Append(kNullText);
    } else {
        sink->Append(absl::StrFormat("[Origin2D x:%u, y:%u]", value->x, value->y));
    }
    return {true};
}

StringConvertResult AbslFormatConvert(const Origin3D* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    if (value == nullptr) {
        sink->Append(kNullText);
    } else {
        sink->Append(absl::StrFormat("[Origin3D x:%u, y:%u, z:%u]", value->x, value->y, value->z));
    }
    return {true};
}

StringConvertResult AbslFormatConvert(const TexelCopyBufferLayout* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    if (value == nullptr) {
        sink->Append(kNullText);
    } else {
        // absl takes the width from the argument rather than from the format, so %u prints an
        // offset above 32 bits in full. An undefined stride shows as its raw number, 4294967295.
        sink->Append(
            absl::StrFormat("[TexelCopyBufferLayout offset:%u, bytesPerRow:%u, rowsPerImage:%u]",
                            value->offset, value->bytesPerRow, value->rowsPerImage));
    }
    return {true};
}

StringConvertResult AbslFormatConvert(const TexelCopyTextureInfo* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    if (value == nullptr) {
        sink->Append(kNullText);
    } else {
        // Holding the texture as a pointer to the base class selects the ApiObjectBase overload
        // for the %s below.
        const ApiObjectBase* texture = FromAPI(value->texture);
        // The origin is passed by address because its formatter takes a pointer. The cast gives
        // the aspect its wgpu type, whose formatter prints the value's name.
        sink->Append(absl::StrFormat(
            "[TexelCopyTextureInfo texture: %s, mipLevel: %u, origin: %s, aspect: %s]", texture,
            value->mipLevel, &value->origin, static_cast<wgpu::TextureAspect>(value->aspect)));
    }
    return {true};
}

StringConvertResult AbslFormatConvert(const ShaderModuleEntryPoint* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    if (value == nullptr) {
        sink->Append(kNullText);
        return {true};
    }
    sink->Append("[EntryPoint \"");
    sink->Append(value->name);
    // Both alternatives begin with the quote that closes the name.
    sink->Append(value->defaulted ? "\" (defaulted)]" : "\"]");
    return {true};
}

// Takes text instead of an object, so the null check stays with the caller. An empty name drops
// the blank and the quotes too, giving [Adapter].
void AppendNamedObjectText(absl::FormatSink* sink, std::string_view kind, std::string_view name) {
    sink->Append("[");
    Append(sink, kind);
    if (!name.empty()) {
        sink->Append(" \"");
        Append(sink, name);
        sink->Append("\"");
    }
    sink->Append("]");
}

// The caller looks up the name and passes null if there is none: BackendType 6 prints
// BackendType::Vulkan, and 99 prints BackendType::99.
EnumConvertResult FormatEnumValue(const char* typeName,
                                  const char* valueName,
                                  uint32_t value,
                                  const absl::FormatConversionSpec& spec,
                                  absl::FormatSink* sink) {
    if (spec.conversion_char() != absl::FormatConversionChar::s) {
        // Whatever the numeric conversion, messages show the value the application passed in
        // decimal, so that %x of a refused value still reads like the API's numbers.
        sink->Append(absl::StrFormat("%u", value));
        return {true};
    }
    sink->Append(typeName);
    sink->Append("::");
    if (valueName != nullptr) {
        sink->Append(valueName);
    } else {
        sink->Append(absl::StrFormat("%u", value));
    }
    return {true};
}

// Names come out in table order, not in order of bit value. Each printed name clears its bits from
// `remaining`, and what is left at the end is the unnamed part.
EnumConvertResult FormatFlagSet(const char* typeName,
                                const FlagBit* bits,
                                size_t bitCount,
                                uint64_t value,
                                const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
    if (spec.conversion_char() != absl::FormatConversionChar::s) {
        sink->Append(absl::StrFormat("%u", value));
        return {true};
    }
    sink->Append(typeName);
    sink->Append("::");
    // Zero has to leave early, because the loop would match nothing and the text would stop after
    // the colons.
    if (value == 0) {
        sink->Append("None");
        return {true};
    }
    // Parentheses count every set bit, named or not, so 0x401 reads (MapRead|BufferUsage::400).
    const bool several = std::popcount(value) >= 2;
    if (several) {
        sink->Append("(");
    }
    uint64_t remaining = value;
    bool first = true;
    for (size_t i = 0; i < bitCount; ++i) {
        // Any overlap counts as a match, so table entries should hold a single bit each; an entry
        // of several bits would be printed when just one of them is set.
        if ((remaining & bits[i].value) == 0) {
            continue;
        }
        if (!first) {
            sink->Append("|");
        }
        sink->Append(bits[i].name);
        remaining &= ~bits[i].value;
        first = false;
    }
    // The leftover bits print as one hexadecimal number without a prefix. For 0xC00 with neither
    // bit named, the result is BufferUsage::(BufferUsage::c00): two bits bring the parentheses,
    // yet there is one term and no bar.
    if (remaining != 0) {
        if (!first) {
            sink->Append("|");
        }
        // Unnamed bits (internal usages above the API's bits) print with the set's name again.
        sink->Append(absl::StrFormat("%s::%x", typeName, remaining));
    }
    if (several) {
        sink->Append(")");
    }
    return {true};
}

}  // namespace velt::native
