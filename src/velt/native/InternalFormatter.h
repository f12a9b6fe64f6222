// The message formatters of Velt's own records and enums: bind group layout
// entries, texture aspects, sample-type sets and the internal enums that
// validation messages print. Include only in .cc files that build messages:
// it brings absl/strings/str_format.h.
//
// Every formatter accepts the conversion s only and never fails. Plain enums
// print their value name alone and nothing at all for a value outside the
// enum; bit sets print "None" for 0, else the named bits joined by "|" and
// any unnamed remainder in lowercase hexadecimal.
#ifndef VELT_NATIVE_INTERNALFORMATTER_H_
#define VELT_NATIVE_INTERNALFORMATTER_H_

#include "absl/strings/str_format.h"
#include "velt/native/Aspect.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/Format.h"

namespace velt::native {

class AttachmentState;
enum class InterpolationType : uint32_t;
enum class InterpolationSampling : uint32_t;
enum class VertexFormatBaseType : uint32_t;
enum class InterStageComponentType : uint32_t;
enum class PixelLocalMemberType : uint32_t;

using InternalConvertResult = absl::FormatConvertResult<absl::FormatConversionCharSet::kString>;

// "{ binding: %u, visibility: %s, %s: %s }" with the kind word and the text
// of the layout record; "[null]" for a null pointer.
InternalConvertResult AbslFormatConvert(const BindingInfo* value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// "{type: %s, minBindingSize: %u, hasDynamicOffset: %u}"
InternalConvertResult AbslFormatConvert(const BufferBindingInfo& value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// "{type: %s}"
InternalConvertResult AbslFormatConvert(const SamplerBindingInfo& value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// "{sampleType: %s, viewDimension: %u, multisampled: %u}": the view
// dimension as its number.
InternalConvertResult AbslFormatConvert(const TextureBindingInfo& value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// "{format: %s, viewDimension: %s, access: %s}"
InternalConvertResult AbslFormatConvert(const StorageTextureBindingInfo& value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// "{sampler: %s}" with the sampler printed as an object.
InternalConvertResult AbslFormatConvert(const StaticSamplerBindingInfo& value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// "{sampleType: %s}"
InternalConvertResult AbslFormatConvert(const InputAttachmentBindingInfo& value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);

// Color, Depth, Stencil; the plane bits have no name.
InternalConvertResult AbslFormatConvert(Aspect value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// Float, UnfilterableFloat, Depth, Sint, Uint.
InternalConvertResult AbslFormatConvert(SampleTypeBit value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// Vertex, Fragment, Compute.
InternalConvertResult AbslFormatConvert(SingleShaderStage value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// Float, Sint, Uint.
InternalConvertResult AbslFormatConvert(TextureComponentType value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// Perspective, Linear, Flat.
InternalConvertResult AbslFormatConvert(InterpolationType value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// None, Center, Centroid, Sample, First, Either.
InternalConvertResult AbslFormatConvert(InterpolationSampling value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// Float, Uint, Sint.
InternalConvertResult AbslFormatConvert(VertexFormatBaseType value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// i32, u32, f32, f16.
InternalConvertResult AbslFormatConvert(InterStageComponentType value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// i32, u32, f32.
InternalConvertResult AbslFormatConvert(PixelLocalMemberType value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// "{ colorTargets: [...], depthStencilFormat: %s, sampleCount: %u }" with
// every slot below the last used one (unused ones as Undefined), the
// depth-stencil format only when there is one, the resolve flags only on a
// device with velt-load-resolve-texture when some slot expands, and the
// pixel-local-storage size and attachments when it has them; "[null]" for a
// null pointer.
InternalConvertResult AbslFormatConvert(const AttachmentState* value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);
// buffer, sampler, texture, storageTexture, externalTexture, staticSampler,
// inputAttachment.
InternalConvertResult AbslFormatConvert(BindingInfoType value,
                                        const absl::FormatConversionSpec& spec,
                                        absl::FormatSink* sink);

}  // namespace velt::native

#endif  // VELT_NATIVE_INTERNALFORMATTER_H_
