// Goldens of the formatters of Velt's own records and enums.
#include "velt/native/InternalFormatter.h"

#include <string>

#include <gtest/gtest.h>

#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Formatter.h"

namespace velt::native {
namespace {

// Compares formatter output with exact expected strings, so a change to a separator, a space or a
// name shows up as a failure. Info builds a binding entry from its three parts, and the golden
// table feeds such entries through absl::StrFormat as a message would. The enum tests format
// values directly, including some past the end of the name tables.
BindingInfo Info(uint32_t binding, wgpu::ShaderStage visibility, BindingLayout layout) {
    BindingInfo info;
    info.binding = binding;
    info.visibility = visibility;
    info.bindingLayout = std::move(layout);
    return info;
}

// Covers the six kinds of layout record, which checks the kind word and the record text together:
// a word table out of step with the variant's order would fail here.
TEST(InternalFormatterTest, BindingInfoGoldens) {
    struct Case {
        BindingInfo info;
        const char* text;
    };
    // Two cases differ in how they show e2D: the sampled texture expects the number 2, the storage
    // texture the enum's name. The static sampler case uses a default-constructed record and so
    // covers the null sampler.
    const Case cases[] = {
        {Info(0, wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment,
              BufferBindingInfo{wgpu::BufferBindingType::Uniform, 0, false}),
         "{ binding: 0, visibility: ShaderStage::(Vertex|Fragment), buffer: {type: "
         "BufferBindingType::Uniform, minBindingSize: 0, hasDynamicOffset: 0} }"},
        {Info(1, wgpu::ShaderStage::Compute,
              BufferBindingInfo{wgpu::BufferBindingType::Storage, 64, true}),
         "{ binding: 1, visibility: ShaderStage::Compute, buffer: {type: "
         "BufferBindingType::Storage, minBindingSize: 64, hasDynamicOffset: 1} }"},
        {Info(2, wgpu::ShaderStage::Fragment,
              SamplerBindingInfo{wgpu::SamplerBindingType::Comparison}),
         "{ binding: 2, visibility: ShaderStage::Fragment, sampler: {type: "
         "SamplerBindingType::Comparison} }"},
        {Info(3, wgpu::ShaderStage::Fragment,
              TextureBindingInfo{wgpu::TextureSampleType::Depth, wgpu::TextureViewDimension::e2D,
                                 false}),
         "{ binding: 3, visibility: ShaderStage::Fragment, texture: {sampleType: "
         "TextureSampleType::Depth, viewDimension: 2, multisampled: 0} }"},
        {Info(3, wgpu::ShaderStage::Compute,
              StorageTextureBindingInfo{wgpu::TextureFormat::RGBA8Unorm,
                                        wgpu::TextureViewDimension::e2D,
                                        wgpu::StorageTextureAccess::WriteOnly}),
         "{ binding: 3, visibility: ShaderStage::Compute, storageTexture: {format: "
         "TextureFormat::RGBA8Unorm, viewDimension: TextureViewDimension::e2D, access: "
         "StorageTextureAccess::WriteOnly} }"},
        {Info(5, wgpu::ShaderStage::Fragment, StaticSamplerBindingInfo()),
         "{ binding: 5, visibility: ShaderStage::Fragment, staticSampler: {sampler: [null]} }"},
        {Info(6, wgpu::ShaderStage::Fragment,
              InputAttachmentBindingInfo{wgpu::TextureSampleType::Float}),
         "{ binding: 6, visibility: ShaderStage::Fragment, inputAttachment: {sampleType: "
         "TextureSampleType::Float} }"},
    };
    for (const Case& c : cases) {
        // The address is passed because the formatter is declared for a pointer to BindingInfo,
        // not for the record itself.
        EXPECT_EQ(absl::StrFormat("%s", &c.info), c.text);
    }
    // The cast gives the null pointer a type, which is what selects this overload; AttachmentState
    // has a pointer overload as well.
    EXPECT_EQ(absl::StrFormat("%s", static_cast<const BindingInfo*>(nullptr)), "[null]");
}

TEST(InternalFormatterTest, BitSets) {
    EXPECT_EQ(absl::StrFormat("%s", Aspect::None), "None");
    // The expected order is that of the name table, lowest bit first.
    EXPECT_EQ(absl::StrFormat("%s", Aspect::Color | Aspect::Depth | Aspect::Stencil),
              "Color|Depth|Stencil");
    EXPECT_EQ(absl::StrFormat("%s", Aspect::Depth | Aspect::Stencil), "Depth|Stencil");
    // With no named bit set, the remainder stands alone, without a separator or a 0x prefix.
    EXPECT_EQ(absl::StrFormat("%s", Aspect::Plane0), "8");
    // A named bit followed by an unnamed one checks the separator before the remainder, and that
    // the named bit has been removed from it: "10", not "11".
    EXPECT_EQ(absl::StrFormat("%s", Aspect::Color | Aspect::Plane1), "Color|10");
    EXPECT_EQ(absl::StrFormat("%s", SampleTypeBit::Float | SampleTypeBit::UnfilterableFloat),
              "Float|UnfilterableFloat");
    EXPECT_EQ(absl::StrFormat("%s", SampleTypeBit::None), "None");
    EXPECT_EQ(absl::StrFormat("%s", SampleTypeBit::Uint | SampleTypeBit::External), "Uint|20");
}

// The brackets in the format make an empty result visible as "[]" and show that the text around it
// is still written.
TEST(InternalFormatterTest, PlainEnumsWriteNothingOutsideTheirValues) {
    EXPECT_EQ(absl::StrFormat("[%s]", SingleShaderStage::Fragment), "[Fragment]");
    // The stage table has three names, so 3 is the first index outside it.
    EXPECT_EQ(absl::StrFormat("[%s]", static_cast<SingleShaderStage>(3)), "[]");
    EXPECT_EQ(absl::StrFormat("[%s]", TextureComponentType::Uint), "[Uint]");
    // ExternalTexture sits in the middle of the table, so a missing entry there would shift this
    // name; 7 below is the first value past the seven names.
    EXPECT_EQ(absl::StrFormat("[%s]", BindingInfoType::ExternalTexture), "[externalTexture]");
    EXPECT_EQ(absl::StrFormat("[%s]", static_cast<BindingInfoType>(7)), "[]");
}

// The shader-interface enums of pipeline messages: every value and the first
// value past the end.
TEST(InternalFormatterTest, ShaderInterfaceEnums) {
    // The enum has a fixed underlying type, so casting a number without an enumerator to it is
    // well defined.
    EXPECT_EQ(
        absl::StrFormat("%s|%s|%s|[%s]", InterpolationType::Perspective, InterpolationType::Linear,
                        InterpolationType::Flat, static_cast<InterpolationType>(3)),
        "Perspective|Linear|Flat|[]");
    // Six names take the indexes 0 to 5, which makes 6 the first value that prints nothing.
    EXPECT_EQ(absl::StrFormat("%s|%s|%s|%s|%s|%s|[%s]", InterpolationSampling::None,
                              InterpolationSampling::Center, InterpolationSampling::Centroid,
                              InterpolationSampling::Sample, InterpolationSampling::First,
                              InterpolationSampling::Either, static_cast<InterpolationSampling>(6)),
              "None|Center|Centroid|Sample|First|Either|[]");
    // Pins Uint ahead of Sint, the opposite of the order in TextureComponentType's table.
    EXPECT_EQ(
        absl::StrFormat("%s|%s|%s|[%s]", VertexFormatBaseType::Float, VertexFormatBaseType::Uint,
                        VertexFormatBaseType::Sint, static_cast<VertexFormatBaseType>(3)),
        "Float|Uint|Sint|[]");
    // F16 is the fourth name here, so the first empty value is 4.
    EXPECT_EQ(
        absl::StrFormat("%s|%s|%s|%s|[%s]", InterStageComponentType::I32,
                        InterStageComponentType::U32, InterStageComponentType::F32,
                        InterStageComponentType::F16, static_cast<InterStageComponentType>(4)),
        "i32|u32|f32|f16|[]");
    // There is no f16 in this enum's table, so 3 must print nothing although it names f16 in the
    // inter-stage enum.
    EXPECT_EQ(absl::StrFormat("%s|%s|%s|[%s]", PixelLocalMemberType::I32, PixelLocalMemberType::U32,
                              PixelLocalMemberType::F32, static_cast<PixelLocalMemberType>(3)),
              "i32|u32|f32|[]");
}

}  // namespace
}  // namespace velt::native
