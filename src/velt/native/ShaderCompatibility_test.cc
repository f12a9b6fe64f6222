// Shader entry points against explicit pipeline layouts, through compute
// pipelines on the null backend: each binding kind's rules and messages, the
// groups a layout lacks, and filtering samplers on unfilterable textures.
#include "velt/native/ShaderCompatibility.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ComputePipeline.h"
#include "velt/native/PipelineTestHelpers.h"

namespace velt::native {
namespace {

using Base = PipelineTestBase;

// One row of the table below: a compute shader given in two pieces, the entries of the single bind
// group layout it is checked against, and the outcome. The test body joins the pieces into WGSL,
// builds a one-group pipeline layout from the entries and compares what pipeline creation reports
// with `error`, so a new rule needs only a new row.
struct CompatibilityCase {
    const char* name;
    // The declarations before the entry point "main", which uses them all.
    const char* declarations;
    // Statements placed in the body of main. They must mention each declared variable, because
    // WGSL counts a resource as part of an entry point only when it is statically used; an unused
    // one would not be checked at all.
    const char* uses;
    std::vector<WGPUBindGroupLayoutEntry> entries;
    // The error without context; empty when the layout fits.
    std::string error;
};

// Takes the entry by value and replaces its visibility, so it can wrap a helper call whose default
// leaves out the compute stage. The "Visibility" row depends on that default: its unwrapped buffer
// entry is visible to the fragment stage alone.
WGPUBindGroupLayoutEntry Compute(WGPUBindGroupLayoutEntry entry) {
    entry.visibility = WGPUShaderStage_Compute;
    return entry;
}

// A compute-visible buffer entry at binding 0. A minBindingSize of 0 sets no minimum, so pipeline
// creation has no size to compare with the shader's; any other value must be at least what the
// shader needs.
WGPUBindGroupLayoutEntry SizedBuffer(WGPUBufferBindingType type, uint64_t minBindingSize) {
    WGPUBindGroupLayoutEntry entry =
        Base::BufferEntry(0, type, /*dynamic=*/false, WGPUShaderStage_Compute);
    entry.buffer.minBindingSize = minBindingSize;
    return entry;
}

// The binding number is a parameter here, unlike in the two neighbouring helpers, because the
// sampler sits at binding 0 in the table but at binding 1 beside a texture in the filtering test.
WGPUBindGroupLayoutEntry Sampler(uint32_t binding, WGPUSamplerBindingType type) {
    WGPUBindGroupLayoutEntry entry = Base::Entry(binding, WGPUShaderStage_Compute);
    entry.sampler.type = type;
    return entry;
}

// The defaults describe the same texture as kWriteOnly, 2D and rgba8unorm, so a row can change one
// property at a time and know which rule it reaches.
WGPUBindGroupLayoutEntry StorageTexture(
    WGPUStorageTextureAccess access,
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm,
    WGPUTextureViewDimension dimension = WGPUTextureViewDimension_2D) {
    return Base::StorageTextureEntry(0, access, format, dimension, WGPUShaderStage_Compute);
}

class ShaderCompatibilityTest : public PipelineTestBase,
                                public ::testing::WithParamInterface<CompatibilityCase> {};

// Runs once for each row. The entry point is called main and the layout has only group 0, so the
// declarations of a row must stay within that group.
TEST_P(ShaderCompatibilityTest, ChecksTheBinding) {
    const CompatibilityCase& c = GetParam();
    WGPUShaderModule module =
        MakeModule(std::string(c.declarations) + "\n@compute @workgroup_size(1) fn main() {\n" +
                   c.uses + "\n}\n");
    // The entries become group 0 of an explicit layout. With a layout derived from the shader
    // nothing could mismatch, so an explicit one is needed for the check to have two sides.
    WGPUBindGroupLayout group = MakeLayout(c.entries);
    WGPUPipelineLayout layout = MakePipelineLayout({group});
    CaughtError error;
    MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, layout), &error);
    // An empty string stands for a fitting layout. The early return keeps such a row away from the
    // expectations below, which demand a validation error.
    if (c.error.empty()) {
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        return;
    }
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    // Only the first line is compared: the contexts of the binding and group follow on later
    // lines, and MissingGroupAndContexts checks those. The whole message is printed when the
    // comparison fails.
    EXPECT_EQ(error.FirstLine(), c.error) << error.message;
}

// Four vec4f of 16 bytes each give the 64 bytes that the uniform rows measure against: a
// minBindingSize of 64 fits exactly, while 32 is too small.
constexpr char kUniform64[] = "@group(0) @binding(0) var<uniform> u: array<vec4f, 4>;";
constexpr char kUseUniform[] = "_ = u[0];";
// The read_write access is what makes this a Storage buffer rather than a ReadOnlyStorage one,
// which is the difference the "BufferType" row tests.
constexpr char kStorageBufferWgsl[] =
    "@group(0) @binding(0) var<storage, read_write> s: array<u32>;";
constexpr char kUseStorage[] = "s[0] = 1u;";
// A texture_2d<f32> says nothing about filtering, so it is reported as Float yet also fits an
// UnfilterableFloat entry as long as no filtering sampler is used with it.
constexpr char kTexture[] = "@group(0) @binding(0) var t: texture_2d<f32>;";
constexpr char kUseTexture[] = "_ = textureLoad(t, vec2i(), 0);";
constexpr char kDepth[] = "@group(0) @binding(0) var t: texture_depth_2d;";
constexpr char kMultisampled[] = "@group(0) @binding(0) var t: texture_multisampled_2d<f32>;";
constexpr char kComparison[] = "@group(0) @binding(0) var s: sampler_comparison;";
// A phony assignment is enough to make the sampler statically used, without a texture to sample.
// That keeps the comparison row down to one binding.
constexpr char kUseSampler[] = "_ = s;";
constexpr char kWriteOnly[] = "@group(0) @binding(0) var t: texture_storage_2d<rgba8unorm, write>;";
// The r32float format is used for the access rows because a ReadWrite layout entry needs a format
// that allows read-write storage, which core WebGPU does not grant to rgba8unorm.
constexpr char kWriteOnlyR32[] =
    "@group(0) @binding(0) var t: texture_storage_2d<r32float, write>;";
constexpr char kReadOnlyR32[] = "@group(0) @binding(0) var t: texture_storage_2d<r32float, read>;";
// A size query is valid whatever the access mode, so the same statement serves both the write-only
// and the read-only textures; a load or a store would suit only one of them.
constexpr char kUseStorageTexture[] = "_ = textureDimensions(t);";
constexpr char kExternal[] = "@group(0) @binding(0) var t: texture_external;";

// The prefix is empty, so a row appears as ChecksTheBinding/UniformTooSmall; names must therefore
// be unique and hold only characters that GoogleTest accepts. Access is not symmetric: a
// write-only shader texture fits a ReadWrite entry, but a read-only one does not. Most failing
// rows break one property and leave the rest matching, as the first failure is the one reported.
// The expected texts contain the formatted enum names and numbers, so a change of wording in the
// validation must be made here too.
INSTANTIATE_TEST_SUITE_P(
    ,
    ShaderCompatibilityTest,
    ::testing::Values(
        CompatibilityCase{"UniformUnsized",
                          kUniform64,
                          kUseUniform,
                          {SizedBuffer(WGPUBufferBindingType_Uniform, 0)},
                          ""},
        CompatibilityCase{"UniformLargeEnough",
                          kUniform64,
                          kUseUniform,
                          {SizedBuffer(WGPUBufferBindingType_Uniform, 64)},
                          ""},
        CompatibilityCase{"UniformTooSmall",
                          kUniform64,
                          kUseUniform,
                          {SizedBuffer(WGPUBufferBindingType_Uniform, 32)},
                          "The shader uses more bytes of the buffer (64) than the layout's "
                          "minBindingSize (32)."},
        CompatibilityCase{"BufferType",
                          kStorageBufferWgsl,
                          kUseStorage,
                          {SizedBuffer(WGPUBufferBindingType_ReadOnlyStorage, 0)},
                          "The buffer type in the shader (BufferBindingType::Storage) is not "
                          "compatible with the type in the layout "
                          "(BufferBindingType::ReadOnlyStorage)."},
        CompatibilityCase{"MissingBinding",
                          kStorageBufferWgsl,
                          kUseStorage,
                          {Compute(Base::BufferEntry(1, WGPUBufferBindingType_Storage))},
                          "Binding doesn't exist in [BindGroupLayoutInternal (unlabeled)]."},
        CompatibilityCase{"KindMismatch",
                          kStorageBufferWgsl,
                          kUseStorage,
                          {Compute(Base::TextureEntry(0))},
                          "Binding type in the shader (buffer) doesn't match the type in the "
                          "layout (texture)."},
        CompatibilityCase{"Visibility",
                          kStorageBufferWgsl,
                          kUseStorage,
                          {Base::BufferEntry(0, WGPUBufferBindingType_Storage)},
                          "Entry point's stage (ShaderStage::Compute) is not in the binding "
                          "visibility in the layout (ShaderStage::Fragment)."},
        CompatibilityCase{"ComparisonSampler",
                          kComparison,
                          kUseSampler,
                          {Sampler(0, WGPUSamplerBindingType_Filtering)},
                          "The sampler type in the shader (comparison: 1) doesn't match the type "
                          "in the layout (comparison: 0)."},
        CompatibilityCase{"FloatTextureOnUnfilterable",
                          kTexture,
                          kUseTexture,
                          {Compute(Base::TextureEntry(0, WGPUTextureSampleType_UnfilterableFloat))},
                          ""},
        CompatibilityCase{"DepthTextureOnFloat",
                          kDepth,
                          "_ = textureLoad(t, vec2i(), 0);",
                          {Compute(Base::TextureEntry(0))},
                          "The shader's texture sample type (TextureSampleType::Depth) isn't "
                          "compatible with the layout's texture sample type "
                          "(TextureSampleType::Float) (it is only compatible with "
                          "TextureSampleType::Float for the shader texture sample type)."},
        CompatibilityCase{"DepthTextureOnDepth",
                          kDepth,
                          "_ = textureLoad(t, vec2i(), 0);",
                          {Compute(Base::TextureEntry(0, WGPUTextureSampleType_Depth))},
                          ""},
        CompatibilityCase{"FloatTextureOnDepth",
                          kTexture,
                          kUseTexture,
                          {Compute(Base::TextureEntry(0, WGPUTextureSampleType_Depth))},
                          "The shader's texture sample type (TextureSampleType::Float) isn't "
                          "compatible with the layout's texture sample type "
                          "(TextureSampleType::Depth) (it is only compatible with "
                          "TextureSampleType::Depth for the shader texture sample type)."},
        CompatibilityCase{"Multisampled",
                          kMultisampled,
                          "_ = textureLoad(t, vec2i(), 0);",
                          {Compute(Base::TextureEntry(0, WGPUTextureSampleType_UnfilterableFloat))},
                          "Binding multisampled flag (1) doesn't match the layout's multisampled "
                          "flag (0)"},
        CompatibilityCase{"TextureDimension",
                          kTexture,
                          kUseTexture,
                          {Compute(Base::TextureEntry(0,
                                                      WGPUTextureSampleType_Float,
                                                      WGPUTextureViewDimension_2DArray))},
                          "The shader's binding dimension (TextureViewDimension::e2D) doesn't "
                          "match the layout's binding dimension "
                          "(TextureViewDimension::e2DArray)."},
        CompatibilityCase{
            "WriteOnlyOnReadWrite",
            kWriteOnlyR32,
            kUseStorageTexture,
            {StorageTexture(WGPUStorageTextureAccess_ReadWrite, WGPUTextureFormat_R32Float)},
            ""},
        CompatibilityCase{
            "ReadOnlyOnReadWrite",
            kReadOnlyR32,
            kUseStorageTexture,
            {StorageTexture(WGPUStorageTextureAccess_ReadWrite, WGPUTextureFormat_R32Float)},
            "The layout's binding access (StorageTextureAccess::ReadWrite) isn't "
            "compatible with the shader's binding access "
            "(StorageTextureAccess::ReadOnly)."},
        CompatibilityCase{
            "StorageFormat",
            kWriteOnly,
            kUseStorageTexture,
            {StorageTexture(WGPUStorageTextureAccess_WriteOnly, WGPUTextureFormat_R32Float)},
            "The layout's binding format (TextureFormat::R32Float) doesn't match the "
            "shader's binding format (TextureFormat::RGBA8Unorm)."},
        CompatibilityCase{"StorageDimension",
                          kWriteOnly,
                          kUseStorageTexture,
                          {StorageTexture(WGPUStorageTextureAccess_WriteOnly,
                                          WGPUTextureFormat_RGBA8Unorm,
                                          WGPUTextureViewDimension_2DArray)},
                          "The layout's binding dimension (TextureViewDimension::e2DArray) doesn't "
                          "match the shader's binding dimension (TextureViewDimension::e2D)."},
        CompatibilityCase{"ExternalOnTexture",
                          kExternal,
                          "_ = textureDimensions(t);",
                          {Compute(Base::TextureEntry(0))},
                          "Binding type in the shader (texture_external) doesn't match the type "
                          "in the layout."}),
    [](const auto& info) { return std::string(info.param.name); });

// For checks that do not fit a row of the table: several groups or bindings at once, external
// texture entries, labelled objects, or a device with an extra feature.
class LayoutCompatibilityTest : public PipelineTestBase {};

// Covers both directions with an external texture in the layout: first a shader that declares one,
// which fits, then a shader that declares an ordinary texture at the same binding, which does not.
TEST_F(LayoutCompatibilityTest, ExternalTextures) {
    WGPUShaderModule module = MakeModule(std::string(kExternal) +
                                         "\n@compute @workgroup_size(1) fn main() { "
                                         "_ = textureDimensions(t); }\n");
    WGPUPipelineLayout layout =
        MakePipelineLayout({MakeLayout({ExternalEntry(0, WGPUShaderStage_Compute)})});
    // No error object is passed because this pipeline is expected to be created.
    MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, layout));

    // The layout's external texture against a plain texture of the shader.
    WGPUShaderModule plain =
        MakeModule(std::string(kTexture) + "\n@compute @workgroup_size(1) fn main() { " +
                   kUseTexture + " }\n");
    CaughtError error;
    // This is the reverse of the "ExternalOnTexture" row and has a different message: there the
    // shader's side is external and is named, while here the general text for a kind mismatch is
    // expected.
    MakeComputePipeline(ComputeDescriptor(plain, {"main", WGPU_STRLEN}, layout), &error);
    EXPECT_EQ(error.FirstLine(),
              "Binding type (buffer vs. texture vs. sampler vs. external) doesn't match the type "
              "in the layout.");
}

// The shader uses groups 0 and 2 and skips 1, so a layout with two groups covers the first and
// leaves the last without a counterpart. The second half looks at the context lines below the
// first line of a message.
TEST_F(LayoutCompatibilityTest, MissingGroupAndContexts) {
    WGPUShaderModule module = MakeModule(R"(
@group(0) @binding(0) var<storage, read_write> a: array<u32>;
@group(2) @binding(0) var<storage, read_write> b: array<u32>;
@compute @workgroup_size(1) fn main() { a[0] = b[0]; }
)");
    WGPUBindGroupLayout group0 =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_Storage, false, WGPUShaderStage_Compute)},
                   nullptr, "g0");
    // Indices 0 and 1 are filled with the same layout. Group 0 matches the shader and group 1 is
    // not used by it, so the absent group 2 is the only thing left to report.
    WGPUPipelineLayout layout = MakePipelineLayout({group0, group0});
    CaughtError error;
    MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, layout), &error);
    EXPECT_EQ(error.FirstLine(),
              "The entry-point uses bindings in group 2 but [PipelineLayout \"layout\"] doesn't "
              "have a BindGroupLayout for this index");

    // A binding error carries the binding's and the group's contexts, innermost first.
    WGPUBindGroupLayout uniform =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform, false, WGPUShaderStage_Compute)},
                   nullptr, "g1");
    // Group 1 holds a uniform buffer where the second shader declares a storage buffer. That
    // shader uses no other group, so groups 0 and 2 cannot be the source of the error.
    WGPUPipelineLayout wrong = MakePipelineLayout({group0, uniform, group0});
    WGPUShaderModule second = MakeModule(R"(
@group(1) @binding(0) var<storage, read_write> b: array<u32>;
@compute @workgroup_size(1) fn main() { b[0] = 1u; }
)");
    MakeComputePipeline(ComputeDescriptor(second, {"main", WGPU_STRLEN}, wrong), &error);
    // Both contexts carry the label "g1" but name different types: the binding's context has
    // BindGroupLayoutInternal, the group's has BindGroupLayout. Searching for the whole text keeps
    // the two apart.
    const std::string bindingContext =
        " - While validating that the entry-point's declaration for @group(1) @binding(0) "
        "matches [BindGroupLayoutInternal \"g1\"]";
    const std::string groupContext =
        " - While validating the entry-point's compatibility for group 1 with "
        "[BindGroupLayout \"g1\"]";
    const size_t bindingAt = error.message.find(bindingContext);
    const size_t groupAt = error.message.find(groupContext);
    // Both searches must succeed before the positions are compared. npos is the largest size_t, so
    // a missing group context would otherwise satisfy the less-than test and go unnoticed.
    ASSERT_NE(bindingAt, std::string::npos) << error.message;
    ASSERT_NE(groupAt, std::string::npos) << error.message;
    EXPECT_LT(bindingAt, groupAt);
}

// The rule concerns a texture and a sampler used together in one call, so neither binding's own
// check can find it. The shader names an explicit level because a compute stage has no implicit
// derivatives for textureSample.
TEST_F(LayoutCompatibilityTest, FilteringSamplersNeedFilterableTextures) {
    WGPUShaderModule module = MakeModule(R"(
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@compute @workgroup_size(1) fn main() { _ = textureSampleLevel(t, s, vec2f(), 0.0); }
)");
    // Shared by both layouts below, so the sampler type is the only difference between the failing
    // pipeline and the accepted one.
    WGPUBindGroupLayoutEntry texture =
        Compute(TextureEntry(0, WGPUTextureSampleType_UnfilterableFloat));
    // Each binding fits on its own; the pair does not.
    WGPUPipelineLayout filtering =
        MakePipelineLayout({MakeLayout({texture, Sampler(1, WGPUSamplerBindingType_Filtering)})});
    CaughtError error;
    MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, filtering), &error);
    EXPECT_EQ(error.FirstLine(),
              "Texture binding (group:0, binding:0) is TextureSampleType::UnfilterableFloat but "
              "used statically with a sampler (group:0, binding:1) that's "
              "SamplerBindingType::Filtering");

    // The WGSL type `sampler` fits a Filtering and a NonFiltering entry alike, so the unchanged
    // module is accepted once the layout promises that no filtering takes place.
    WGPUPipelineLayout nonFiltering = MakePipelineLayout(
        {MakeLayout({texture, Sampler(1, WGPUSamplerBindingType_NonFiltering)})});
    MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, nonFiltering));
}

TEST_F(LayoutCompatibilityTest, ImmediateData) {
    // Immediate data needs a feature, so this test makes its own device. The module, the layouts
    // and the pipelines must all be created on it, which is why `device` is passed along in each
    // call.
    WGPUDevice device =
        MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_QuorvexExperimentalImmediateData});
    ASSERT_NE(device, nullptr);
    // The vec4u takes 4 x 4 = 16 bytes, the amount that the two layouts below are measured
    // against.
    WGPUShaderModule module = MakeModule(R"(
enable quorvex_experimental_push_constant;
var<push_constant> c: vec4u;
@compute @workgroup_size(1) fn main() { _ = c; }
)",
                                         "m", device);
    WGPUPipelineLayoutDescriptor descriptor = {};
    descriptor.label = {"small", WGPU_STRLEN};
    // Eight bytes are half of what the shader reads, so the layout itself is valid and the failure
    // appears only when the pipeline is made.
    descriptor.immediateDataRangeByteSize = 8;
    WGPUPipelineLayout small = Procs().deviceCreatePipelineLayout(device, &descriptor);
    // The layout was created directly through the procs, so the test adds it to the fixture's list
    // itself.
    mPipelineLayouts.push_back(small);
    CaughtError error;
    MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, small), &error, device);
    EXPECT_EQ(error.FirstLine(),
              "The entry-point uses more bytes of immediate data (16) than the reserved amount "
              "(8) in [PipelineLayout \"small\"].");

    // Only the range changes, so this layout is labelled "small" as well. 16 bytes needed against
    // 16 reserved is the boundary, and it must pass.
    descriptor.immediateDataRangeByteSize = 16;
    WGPUPipelineLayout enough = Procs().deviceCreatePipelineLayout(device, &descriptor);
    mPipelineLayouts.push_back(enough);
    // The mask has one bit for each 4-byte word: 16 / 4 = 4 words set bits 0 to 3, which is 0xF.
    WGPUComputePipeline pipeline = MakeComputePipeline(
        ComputeDescriptor(module, {"main", WGPU_STRLEN}, enough), nullptr, device);
    // Four words of immediate data are in use after initialisation.
    EXPECT_EQ(FromAPI(pipeline)->GetImmediateMask().to_ulong(), 0xFu);
}

}  // namespace
}  // namespace velt::native
