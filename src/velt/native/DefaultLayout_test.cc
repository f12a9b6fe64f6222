// The default layout entry of each kind of reflected shader binding, and the
// default layouts of pipelines: one stage through a compute pipeline of the
// C interface, and the merging of a vertex and a fragment stage.
#include "velt/native/DefaultLayout.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/Device.h"
#include "velt/native/Pipeline.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/PipelineTestHelpers.h"
#include "velt/native/ShaderModule.h"

namespace velt::native {
namespace {

// Calls MakeDefaultLayoutEntry directly, without a device, so the tests see the entry before any
// merging or sampler-based promotion. That is why a float texture is UnfilterableFloat here even
// though a pipeline may end up with Float.
class DefaultLayoutTest : public ::testing::Test {
  protected:
    // The state the caller hands in: all zero but both view dimensions 2D.
    WGPUBindGroupLayoutEntry Make(const ShaderBindingLayout& binding) {
        WGPUBindGroupLayoutEntry entry = {};
        entry.texture.viewDimension = WGPUTextureViewDimension_2D;
        entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
        mExternal.chain.sType = WGPUSType_ExternalTextureBindingLayout;
        MakeDefaultLayoutEntry(binding, &entry, &mExternal);
        return entry;
    }

    // The texture member is left out so that this also serves for texture entries, whose sample
    // type the test checks itself.
    static void ExpectOtherKindsUnused(const WGPUBindGroupLayoutEntry& entry) {
        EXPECT_EQ(entry.nextInChain, nullptr);
        EXPECT_EQ(entry.buffer.type, WGPUBufferBindingType_BindingNotUsed);
        EXPECT_EQ(entry.sampler.type, WGPUSamplerBindingType_BindingNotUsed);
        EXPECT_EQ(entry.storageTexture.access, WGPUStorageTextureAccess_BindingNotUsed);
    }

    // A member rather than a local of Make, so that the pointer chained into a returned entry
    // stays valid until the test ends.
    WGPUExternalTextureBindingLayout mExternal = {};
};

TEST_F(DefaultLayoutTest, FloatTexturesBecomeUnfilterable) {
    WGPUBindGroupLayoutEntry entry = Make(
        TextureBindingInfo{wgpu::TextureSampleType::Float, wgpu::TextureViewDimension::e2D, false});
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_UnfilterableFloat);
    EXPECT_EQ(entry.texture.viewDimension, WGPUTextureViewDimension_2D);
    EXPECT_EQ(entry.texture.multisampled, 0u);
    ExpectOtherKindsUnused(entry);

    entry = Make(
        TextureBindingInfo{wgpu::TextureSampleType::Float, wgpu::TextureViewDimension::e2D, true});
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_UnfilterableFloat);
    EXPECT_EQ(entry.texture.multisampled, 1u);

    // Only Float is rewritten; depth and integer sample types pass through, and the reflected view
    // dimension replaces the preset 2D.
    entry = Make(TextureBindingInfo{wgpu::TextureSampleType::Depth,
                                    wgpu::TextureViewDimension::CubeArray, false});
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_Depth);
    EXPECT_EQ(entry.texture.viewDimension, WGPUTextureViewDimension_CubeArray);
    entry = Make(
        TextureBindingInfo{wgpu::TextureSampleType::Uint, wgpu::TextureViewDimension::e3D, false});
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_Uint);
}

TEST_F(DefaultLayoutTest, BuffersNeverGetDynamicOffsets) {
    // The last field asks for a dynamic offset, so the 0 expected below shows that the flag is
    // dropped, not that it was never set.
    WGPUBindGroupLayoutEntry entry =
        Make(BufferBindingInfo{wgpu::BufferBindingType::ReadOnlyStorage, 64, true});
    EXPECT_EQ(entry.buffer.type, WGPUBufferBindingType_ReadOnlyStorage);
    EXPECT_EQ(entry.buffer.minBindingSize, 64u);
    EXPECT_EQ(entry.buffer.hasDynamicOffset, 0u);
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_BindingNotUsed);
}

TEST_F(DefaultLayoutTest, SamplersAndStorageTexturesAreCopied) {
    WGPUBindGroupLayoutEntry entry =
        Make(SamplerBindingInfo{wgpu::SamplerBindingType::NonFiltering});
    EXPECT_EQ(entry.sampler.type, WGPUSamplerBindingType_NonFiltering);

    // Make starts from a fresh entry each time, so nothing of the sampler carries over. 3D differs
    // from the preset 2D, which proves that the dimension is copied.
    entry = Make(StorageTextureBindingInfo{wgpu::TextureFormat::RGBA8Unorm,
                                           wgpu::TextureViewDimension::e3D,
                                           wgpu::StorageTextureAccess::WriteOnly});
    EXPECT_EQ(entry.storageTexture.access, WGPUStorageTextureAccess_WriteOnly);
    EXPECT_EQ(entry.storageTexture.format, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(entry.storageTexture.viewDimension, WGPUTextureViewDimension_3D);
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_BindingNotUsed);
}

TEST_F(DefaultLayoutTest, ExternalTextureOnlyChainsTheSharedRecord) {
    WGPUBindGroupLayoutEntry entry = Make(ExternalTextureBindingInfo{});
    // This has to end the test on failure, since the next line reads through the pointer.
    ASSERT_EQ(entry.nextInChain, &mExternal.chain);
    EXPECT_EQ(entry.nextInChain->sType, WGPUSType_ExternalTextureBindingLayout);
    EXPECT_EQ(entry.buffer.type, WGPUBufferBindingType_BindingNotUsed);
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_BindingNotUsed);
    EXPECT_EQ(entry.texture.viewDimension, WGPUTextureViewDimension_2D);
    EXPECT_EQ(entry.storageTexture.viewDimension, WGPUTextureViewDimension_2D);
}

TEST_F(DefaultLayoutTest, InputAttachmentKeepsFloatAndGetsTheInternalDimension) {
    WGPUBindGroupLayoutEntry entry =
        Make(InputAttachmentBindingInfo{wgpu::TextureSampleType::Float});
    // An input attachment is not lowered to UnfilterableFloat the way a sampled texture is.
    EXPECT_EQ(entry.texture.sampleType, WGPUTextureSampleType_Float);
    // The field holds a value outside the C enum, so it is read as bits instead of being compared
    // directly.
    EXPECT_EQ(ReadEnumBits<wgpu::TextureViewDimension>(entry.texture.viewDimension),
              kInternalInputAttachmentViewDimension);
    EXPECT_EQ(entry.texture.multisampled, 0u);
}

// Builds whole layouts on the device of the base fixture. MakeDefault skips pipeline creation and
// calls CreateDefault itself, so a test can choose the stage order and inspect the error result.
class DefaultPipelineLayoutTest : public PipelineTestBase {
  protected:
    // The default layout of the vertex stage "vs" and the fragment stage
    // "fs" of `wgsl`, in the order `vertexFirst` says.
    ResultOrError<Ref<PipelineLayoutBase>> MakeDefault(const std::string& wgsl,
                                                       bool vertexFirst = true) {
        // One module holds both entry points. A shader string may therefore declare the same
        // binding number twice with different types, as long as no single entry point uses both.
        ShaderModuleBase* module = FromAPI(MakeModule(wgsl));
        std::vector<StageAndDescriptor> stages;
        stages.emplace_back(SingleShaderStage::Vertex, module, WGPUStringView{"vs", WGPU_STRLEN}, 0,
                            nullptr);
        stages.emplace_back(SingleShaderStage::Fragment, module, WGPUStringView{"fs", WGPU_STRLEN},
                            0, nullptr);
        // Merging depends on the order: the first stage stores the entry and the second is folded
        // into it.
        if (!vertexFirst) {
            std::swap(stages[0], stages[1]);
        }
        // The false disallows internal bindings; CreateDefault hands it only to the descriptor
        // validation, so it has no effect on a device with validation switched off.
        return PipelineLayoutBase::CreateDefault(reinterpret_cast<DeviceBase*>(mDevice),
                                                 std::move(stages), false);
    }

    static const BindingInfo& Binding(const PipelineLayoutBase* layout,
                                      uint32_t group,
                                      uint32_t binding) {
        const BindGroupLayoutInternalBase* internal = layout->GetBindGroupLayout(group);
        return internal->GetBindingInfo(internal->GetBindingIndex(binding));
    }
};

TEST_F(DefaultPipelineLayoutTest, ComputeStageThroughTheCInterface) {
    WGPUShaderModule module = MakeModule(R"(
struct S { a: vec4f, b: array<f32> }
@group(0) @binding(1) var<storage, read_write> s: S;
@group(2) @binding(0) var<uniform> u: vec4f;
@compute @workgroup_size(1) fn main() { s.b[0] = u.x; }
)");
    WGPUComputePipeline pipeline = MakeComputePipeline(ComputeDescriptor(module));
    const PipelineLayoutBase* layout = FromAPI(pipeline)->GetLayout();
    ASSERT_NE(layout, nullptr);
    // Bits 0 and 2 stand for the groups in use. Group 1 has a layout without entries and is not
    // counted in the mask.
    EXPECT_EQ(layout->GetBindGroupLayoutsMask().to_ulong(), 0b101u);
    const BindingInfo& storage = Binding(layout, 0, 1);
    EXPECT_EQ(storage.visibility, wgpu::ShaderStage::Compute);
    const auto& buffer = std::get<BufferBindingInfo>(storage.bindingLayout);
    EXPECT_EQ(buffer.type, wgpu::BufferBindingType::Storage);
    // The structure with one element of its array (20 bytes), rounded up to
    // its 16-byte alignment.
    EXPECT_EQ(buffer.minBindingSize, 32u);
    EXPECT_FALSE(buffer.hasDynamicOffset);
    EXPECT_EQ(std::get<BufferBindingInfo>(Binding(layout, 2, 0).bindingLayout).type,
              wgpu::BufferBindingType::Uniform);
    // Its groups carry the layout's own token.
    EXPECT_NE(layout->GetFrontendBindGroupLayout(0)->GetPipelineCompatibilityToken(), 0u);
}

TEST_F(DefaultPipelineLayoutTest, MergesSizesAndVisibility) {
    auto result = MakeDefault(R"(
@group(0) @binding(0) var<uniform> small: vec4f;
@group(0) @binding(1) var<uniform> only: vec4f;
@vertex fn vs() -> @builtin(position) vec4f { return small + only; }
@group(0) @binding(0) var<uniform> large: array<vec4f, 4>;
@fragment fn fs() { _ = large[0]; }
)");
    ASSERT_FALSE(result.IsError());
    Ref<PipelineLayoutBase> layout = result.AcquireSuccess();
    const BindingInfo& merged = Binding(layout.Get(), 0, 0);
    EXPECT_EQ(merged.visibility, wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment);
    // The vertex stage stores 16 bytes for its one vec4f; merging the fragment stage's array, 4 x
    // 16 = 64, raises the minimum to 64.
    EXPECT_EQ(std::get<BufferBindingInfo>(merged.bindingLayout).minBindingSize, 64u);
    EXPECT_EQ(Binding(layout.Get(), 0, 1).visibility, wgpu::ShaderStage::Vertex);
}

TEST_F(DefaultPipelineLayoutTest, StorageAndUniformConflict) {
    // Both buffers are 16 bytes at the same binding, so only the types differ. MergeEntries
    // compares those first and fails before it touches the size or the visibility.
    auto result = MakeDefault(R"(
@group(0) @binding(0) var<uniform> u: vec4f;
@vertex fn vs() -> @builtin(position) vec4f { return u; }
@group(0) @binding(0) var<storage> s: vec4f;
@fragment fn fs() { _ = s; }
)");
    ASSERT_TRUE(result.IsError());
    const std::string message = result.AcquireError()->FormatFullMessage();
    // Only the first line is compared exactly. The context that CreateDefault adds, with the group
    // and binding numbers, comes after it and is searched for separately.
    EXPECT_EQ(message.substr(0, message.find('\n')),
              "Duplicate binding in default pipeline layout initialization not compatible with "
              "previous declaration");
    EXPECT_NE(message.find("merging implicit bindings for @group(0) @binding(0)."),
              std::string::npos)
        << message;
}

// The two use strings are WGSL statements pasted into the bodies of `vs` and `fs`. They do not
// change places with `vertexFirst`, which affects only the order in which the stages are merged.
struct PromotionCase {
    const char* name;
    const char* vertexUse;
    const char* fragmentUse;
    bool vertexFirst;
    wgpu::TextureSampleType expected;
};

class DefaultLayoutPromotionTest : public DefaultPipelineLayoutTest,
                                   public ::testing::WithParamInterface<PromotionCase> {};

// A float texture is filterable when any stage samples it, in either stage
// order; otherwise it stays unfilterable.
TEST_P(DefaultLayoutPromotionTest, SampledFloatTexturesAreFilterable) {
    // Both variables are declared in each case, but a binding counts for an entry point only if
    // its body uses it, so the sampler matters only where kSample is inserted.
    const PromotionCase& c = GetParam();
    auto result = MakeDefault(std::string(R"(
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@vertex fn vs() -> @builtin(position) vec4f { )") +
                                  c.vertexUse + R"( return vec4f(); }
@fragment fn fs() { )" + c.fragmentUse +
                                  " }\n",
                              c.vertexFirst);
    // The streamed text is evaluated only when the assertion fails, so AcquireError is not called
    // on a successful result.
    ASSERT_FALSE(result.IsError()) << result.AcquireError()->FormatFullMessage();
    Ref<PipelineLayoutBase> layout = result.AcquireSuccess();
    EXPECT_EQ(std::get<TextureBindingInfo>(Binding(layout.Get(), 0, 0).bindingLayout).sampleType,
              c.expected);
}

// Sampling with an explicit level is allowed in a vertex stage too, where textureSample is not. It
// pairs `t` with `s`, which triggers the promotion.
constexpr char kSample[] = "_ = textureSampleLevel(t, s, vec2f(), 0.0);";
// Needs no sampler, so on its own it leaves the texture at UnfilterableFloat.
constexpr char kLoad[] = "_ = textureLoad(t, vec2i(), 0);";

// In SampledFirst the vertex stage raises the texture to Float, which then absorbs the fragment
// stage's UnfilterableFloat. In SampledSecond the fragment stage stores UnfilterableFloat, the
// vertex stage merges an equal entry and only then raises it. In LoadedOnly neither stage uses a
// sampler, so nothing is raised. The case names become part of the test names and must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(,
                         DefaultLayoutPromotionTest,
                         ::testing::Values(PromotionCase{"SampledFirst", kSample, kLoad, true,
                                                         wgpu::TextureSampleType::Float},
                                           PromotionCase{"SampledSecond", kSample, kLoad, false,
                                                         wgpu::TextureSampleType::Float},
                                           PromotionCase{
                                               "LoadedOnly", kLoad, kLoad, true,
                                               wgpu::TextureSampleType::UnfilterableFloat}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native
