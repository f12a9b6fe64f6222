// The message formatters: how every API value prints inside Velt's error and log messages, as
// overloads of AbslFormatConvert that absl::StrFormat finds for its `%s` placeholders. Include
// this header (it brings absl/strings/str_format.h) only in .cc files that build messages.
//
// Common rules:
// - Enums and flag sets accept the conversions s, d, i, o, u, x and X; every character but s
//   prints the plain decimal value (unsigned), whatever the character. Used as a `*` width or
//   precision they give their value, clamped to the largest int.
// - Everything else accepts only s.
// - No formatter uses the flags, width or precision of its placeholder (%10s prints as %s), and
//   none fails: every value, a null pointer included, has a text. A placeholder whose conversion
//   the argument does not accept fails the whole message.
#ifndef VELT_NATIVE_FORMATTER_H_
#define VELT_NATIVE_FORMATTER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "absl/strings/str_format.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/EnumFormat_autogen.h"
#include "velt/native/StringViewUtils.h"

namespace velt::native {

class ApiObjectBase;
struct ShaderModuleEntryPoint;

using StringConvertResult = absl::FormatConvertResult<absl::FormatConversionCharSet::kString>;

// A string view prints "[undefined]" for {null, WGPU_STRLEN}; otherwise its characters, unescaped,
// between double quotes (a null pointer prints no characters).
StringConvertResult AbslFormatConvert(StringView value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink);

// "[null]", or "[", "Invalid " for an error object, the object's FormatLabel text, then "]".
StringConvertResult AbslFormatConvert(const ApiObjectBase* object,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink);

// Descriptors print "[null]" or "[<Type>", then a blank and the label by the string-view rule
// when the label's pointer is not null, then "]".
#define VELT_FORMATTED_DESCRIPTORS(X) \
    X(BindGroupDescriptor)            \
    X(BindGroupLayoutDescriptor)      \
    X(BufferDescriptor)               \
    X(CommandEncoderDescriptor)       \
    X(ComputePassDescriptor)          \
    X(ComputePipelineDescriptor)      \
    X(ExternalTextureDescriptor)      \
    X(PipelineLayoutDescriptor)       \
    X(QuerySetDescriptor)             \
    X(RenderBundleDescriptor)         \
    X(RenderBundleEncoderDescriptor)  \
    X(RenderPassDescriptor)           \
    X(RenderPipelineDescriptor)       \
    X(SamplerDescriptor)              \
    X(ShaderModuleDescriptor)         \
    X(SharedBufferMemoryDescriptor)   \
    X(SharedFenceDescriptor)          \
    X(SharedTextureMemoryDescriptor)  \
    X(SurfaceDescriptor)              \
    X(TextureDescriptor)              \
    X(TextureViewDescriptor)

#define VELT_DECLARE_DESCRIPTOR_FORMATTER(Type) \
    StringConvertResult AbslFormatConvert(      \
        const Type* descriptor, const absl::FormatConversionSpec& spec, absl::FormatSink* sink);
VELT_FORMATTED_DESCRIPTORS(VELT_DECLARE_DESCRIPTOR_FORMATTER)
#undef VELT_DECLARE_DESCRIPTOR_FORMATTER

// Small structures print "[null]" or their fields:
//   "[Color r:%f, g:%f, b:%f, a:%f]"
//   "[Extent2D width:%u, height:%u]"
//   "[Extent3D width:%u, height:%u, depthOrArrayLayers:%u]"
//   "[Origin2D x:%u, y:%u]"
//   "[Origin3D x:%u, y:%u, z:%u]"
//   "[TexelCopyBufferLayout offset:%u, bytesPerRow:%u, rowsPerImage:%u]"
//   "[EntryPoint \"<name>\"]", with " (defaulted)" before the "]" for a defaulted entry point.
StringConvertResult AbslFormatConvert(const Color* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink);
StringConvertResult AbslFormatConvert(const Extent2D* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink);
StringConvertResult AbslFormatConvert(const Extent3D* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink);
StringConvertResult AbslFormatConvert(const Origin2D* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink);
StringConvertResult AbslFormatConvert(const Origin3D* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink);
StringConvertResult AbslFormatConvert(const TexelCopyBufferLayout* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink);
// "[TexelCopyTextureInfo texture: %s, mipLevel: %u, origin: %s, aspect: %s]".
StringConvertResult AbslFormatConvert(const TexelCopyTextureInfo* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink);
StringConvertResult AbslFormatConvert(const ShaderModuleEntryPoint* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink);

// The text of an adapter, device or surface: "[<kind>", then " \"<name>\"" when `name` is not
// empty, then "]". Their formatters write it (after printing "[null]" for a null pointer);
// these objects are never "Invalid" nor "(unlabeled)".
void AppendNamedObjectText(absl::FormatSink* sink, std::string_view kind, std::string_view name);

// Building blocks of the generated enum and flag-set formatters.
struct FlagBit {
    uint64_t value;
    const char* name;
};
// s: "<typeName>::" and `valueName`, or the unsigned decimal value when `valueName` is null;
// any other conversion: the unsigned decimal value alone.
EnumConvertResult FormatEnumValue(const char* typeName,
                                  const char* valueName,
                                  uint32_t value,
                                  const absl::FormatConversionSpec& spec,
                                  absl::FormatSink* sink);
// s: "<typeName>::" then "None", one name, or names joined by "|" in parentheses when two or
// more bits are set; bits without a name print as "<typeName>::%x" after the names. Any other
// conversion: the decimal value.
EnumConvertResult FormatFlagSet(const char* typeName,
                                const FlagBit* bits,
                                size_t bitCount,
                                uint64_t value,
                                const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);

}  // namespace velt::native

// The formatting facility finds AbslFormatConvert only by argument-dependent lookup. The API's
// enums live in namespace wgpu and its C structures (string views, descriptors) in the global
// namespace, so the overloads above are made visible there too.
namespace wgpu {
using velt::native::AbslFormatConvert;
}  // namespace wgpu
using velt::native::AbslFormatConvert;

#endif  // VELT_NATIVE_FORMATTER_H_
