// Entry-point reflection through shader modules made on the null backend: the record's fields
// for each stage, resources, overrides and texture uses, every infringed-limit text, and the
// buffer sizes a pipeline layout leaves to the shader.
#include "velt/native/ShaderModuleReflection.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/Device.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/TextureTestHelpers.h"

namespace velt::native {
namespace {

// Feeds WGSL text through shader module creation on a device and checks the record that comes back
// for one entry point. A test hands its shader to Reflect, which makes the module, keeps a
// reference to it in mModules and returns the record by reference, so the assertions can read it
// until TearDown drops the modules. InfringedLimitTest takes the same path with one shader per
// limit and compares the whole list of recorded texts. The last test passes a record on, together
// with a pipeline layout, to ComputeRequiredBufferSizes.
class ShaderModuleReflectionTest : public TextureTestBase {
  protected:
    void SetUp() override {
        TextureTestBase::SetUp();
        // Shaders below start with `enable clip_distances` or `enable dual_source_blending`. WGSL
        // refuses an enable directive whose feature the device lacks, so those tests would fail at
        // module creation without these entries.
        mDevice = MakeDevice(FeatureLevelKind::Core,
                             {WGPUFeatureName_ClipDistances, WGPUFeatureName_DualSourceBlending,
                              WGPUFeatureName_ShaderF16});
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with a
        // null device.
        ASSERT_NE(mDevice, nullptr);
    }

    void TearDown() override {
        // The member vector would otherwise live until the fixture is destroyed, which is after
        // TearDown. Clearing it here lets go of the modules before the base class takes its own
        // state down.
        mModules.clear();
        TextureTestBase::TearDown();
    }

    // The record of `entryPoint` in a module of `code`; fails the test when creation fails.
    const EntryPointMetadata& Reflect(const std::string& code,
                                      const std::string& entryPoint = "main",
                                      WGPUDevice device = nullptr) {
        // Null selects the fixture's core device; the compatibility-mode test passes its own.
        device = device != nullptr ? device : mDevice;
        ResultOrError<Ref<ShaderModuleBase>> module =
            utils::CreateShaderModule(FromAPI(device), code.c_str());
        if (module.IsError()) {
            // ADD_FAILURE is used because the ASSERT macros return without a value and so need a
            // void function. The static empty record gives the returned reference something that
            // outlives the call, and the test is already marked as failed.
            ADD_FAILURE() << module.AcquireError()->FormatFullMessage();
            static const EntryPointMetadata kEmpty;
            return kEmpty;
        }
        // The stored reference keeps the module alive after this function returns. Without it the
        // local result would drop the module, and the returned record could go with it.
        mModules.push_back(module.AcquireSuccess());
        // The lookup has its own failure path: a module can be valid and still hold no entry point
        // of the requested name.
        ResultOrError<const EntryPointMetadata*> metadata =
            mModules.back()->GetEntryPoint(entryPoint);
        if (metadata.IsError()) {
            ADD_FAILURE() << metadata.AcquireError()->GetMessage();
            static const EntryPointMetadata kEmpty;
            return kEmpty;
        }
        return *metadata.AcquireSuccess();
    }

    WGPUDevice mDevice = nullptr;
    std::vector<Ref<ShaderModuleBase>> mModules;
};

// `count` structure members `m<i>: f32` at locations `first`, `first` + 1, ...
std::string Members(int first, int count, const std::string& attributes = "") {
    // Names restart at m0 in each call whatever `first` is, so two calls inside one structure
    // would clash. Members(0, 2) gives m0 at location 0 and m1 at location 1. Each member ends in
    // a comma, so further members, such as the builtins in kLimitCases, can follow directly.
    std::string members;
    for (int i = 0; i < count; ++i) {
        members += "  @location(" + std::to_string(first + i) + ") " + attributes + " m" +
                   std::to_string(i) + ": f32,\n";
    }
    return members;
}

// The input locations 0, 5, 7 and the output locations 0, 2, 3 have gaps, so a record indexed by
// declaration order instead of by location would fail here.
TEST_F(ShaderModuleReflectionTest, VertexStage) {
    const EntryPointMetadata& m = Reflect(R"(
struct Out {
  @builtin(position) pos: vec4f,
  @location(0) color: vec3f,
  @location(2) @interpolate(flat, either) id: u32,
  @location(3) @interpolate(linear, centroid) weight: f32,
}
@vertex fn main(@location(0) p: vec4f, @location(5) i: vec2i, @location(7) u: u32,
                @builtin(vertex_index) vi: u32, @builtin(instance_index) ii: u32) -> Out {
  return Out();
}
)");
    EXPECT_EQ(m.stage, SingleShaderStage::Vertex);
    EXPECT_TRUE(m.infringedLimitErrors.empty());
    // One bit per location: 1 + 32 + 128 = 161. The two builtin inputs have no location and set no
    // bit; they show up in the flags checked below.
    EXPECT_EQ(m.usedVertexInputs.to_ulong(), (1u << 0) | (1u << 5) | (1u << 7));
    EXPECT_EQ(m.vertexInputBaseTypes[0], VertexFormatBaseType::Float);
    EXPECT_EQ(m.vertexInputBaseTypes[5], VertexFormatBaseType::Sint);
    EXPECT_EQ(m.vertexInputBaseTypes[7], VertexFormatBaseType::Uint);
    EXPECT_TRUE(m.usesVertexIndex);
    EXPECT_TRUE(m.usesInstanceIndex);

    // Both lists have a slot for each location the device allows, 16 here, and not one per
    // declared variable. The sizes are fatal checks because the lines below index into the lists.
    ASSERT_EQ(m.usedInterStageVariables.size(), 16u);
    ASSERT_EQ(m.interStageVariables.size(), 16u);
    EXPECT_TRUE(m.usedInterStageVariables[0]);
    EXPECT_FALSE(m.usedInterStageVariables[1]);
    EXPECT_TRUE(m.usedInterStageVariables[2]);
    EXPECT_TRUE(m.usedInterStageVariables[3]);
    EXPECT_EQ(m.interStageVariables[0].name, "color");
    EXPECT_EQ(m.interStageVariables[0].baseType, InterStageComponentType::F32);
    EXPECT_EQ(m.interStageVariables[0].componentCount, 3u);
    // `color` has no @interpolate attribute, so this is WGSL's default for a floating-point
    // variable.
    EXPECT_EQ(m.interStageVariables[0].interpolationType, InterpolationType::Perspective);
    EXPECT_EQ(m.interStageVariables[2].baseType, InterStageComponentType::U32);
    EXPECT_EQ(m.interStageVariables[2].interpolationType, InterpolationType::Flat);
    EXPECT_EQ(m.interStageVariables[2].interpolationSampling, InterpolationSampling::Either);
    EXPECT_EQ(m.interStageVariables[3].interpolationType, InterpolationType::Linear);
    EXPECT_EQ(m.interStageVariables[3].interpolationSampling, InterpolationSampling::Centroid);
    // Only color, id and weight count; the position builtin takes no slot.
    EXPECT_EQ(m.totalInterStageShaderVariables, 3u);
}

TEST_F(ShaderModuleReflectionTest, FragmentStage) {
    const EntryPointMetadata& m = Reflect(R"(
enable dual_source_blending;
struct Out {
  @location(0) @blend_src(0) a: vec4f,
  @location(0) @blend_src(1) b: vec4f,
}
@fragment fn main(@location(1) v: vec2f, @location(4) @interpolate(flat) k: i32,
                  @builtin(sample_index) si: u32) -> Out {
  return Out();
}
)");
    EXPECT_EQ(m.stage, SingleShaderStage::Fragment);
    EXPECT_TRUE(m.infringedLimitErrors.empty());
    EXPECT_TRUE(m.usedInterStageVariables[1]);
    // An integer input must be declared flat in WGSL, hence the attribute on `k`.
    EXPECT_TRUE(m.usedInterStageVariables[4]);
    EXPECT_EQ(m.interStageVariables[4].baseType, InterStageComponentType::I32);
    EXPECT_EQ(m.interStageVariables[4].name, "k");
    // Two located inputs and one slot for sample_index.
    EXPECT_EQ(m.totalInterStageShaderVariables, 3u);
    EXPECT_FALSE(m.usesFragDepth);
    EXPECT_FALSE(m.usesSampleMaskOutput);
    EXPECT_TRUE(m.usesSampleIndex);
    // The dual-source pair is one output, described by its second source.
    EXPECT_EQ(m.fragmentOutputMask.to_ulong(), 1u);
    EXPECT_EQ(m.fragmentOutputVariables[0].type, TextureComponentType::Float);
    EXPECT_EQ(m.fragmentOutputVariables[0].componentCount, 4u);
    EXPECT_EQ(m.fragmentOutputVariables[0].blendSrc, 1u);
}

// Locations 0, 2 and 7 again leave gaps: the mask is 1 + 4 + 128 = 133, and the two builtin
// outputs appear only as flags, not as bits in it.
TEST_F(ShaderModuleReflectionTest, FragmentOutputTypes) {
    const EntryPointMetadata& m = Reflect(R"(
struct Out {
  @location(0) f: f32,
  @location(2) u: vec2u,
  @location(7) i: vec4i,
  @builtin(frag_depth) depth: f32,
  @builtin(sample_mask) mask: u32,
}
@fragment fn main() -> Out { return Out(); }
)");
    EXPECT_EQ(m.fragmentOutputMask.to_ulong(), (1u << 0) | (1u << 2) | (1u << 7));
    EXPECT_EQ(m.fragmentOutputVariables[0].componentCount, 1u);
    EXPECT_EQ(m.fragmentOutputVariables[2].type, TextureComponentType::Uint);
    EXPECT_EQ(m.fragmentOutputVariables[2].componentCount, 2u);
    EXPECT_EQ(m.fragmentOutputVariables[7].type, TextureComponentType::Sint);
    // An output without @blend_src is recorded with source 0, while the dual-source pair in
    // FragmentStage ends up with 1.
    EXPECT_EQ(m.fragmentOutputVariables[7].blendSrc, 0u);
    EXPECT_TRUE(m.usesFragDepth);
    EXPECT_TRUE(m.usesSampleMaskOutput);
    EXPECT_FALSE(m.usesSampleIndex);
}

// Each phony assignment `_ = x` makes the entry point use that variable. A resource that is
// declared but not used is not part of an entry point's interface, so dropping one of these
// statements would make the lookup of its binding fail.
TEST_F(ShaderModuleReflectionTest, ResourcesOfEveryKind) {
    const EntryPointMetadata& m = Reflect(R"(
struct S { a: vec4f, b: f32 }
@group(0) @binding(0) var<uniform> u: S;
@group(0) @binding(1) var<storage, read_write> rw: array<u32, 4>;
@group(0) @binding(2) var<storage, read> ro: S;
@group(1) @binding(0) var s: sampler;
@group(1) @binding(1) var c: sampler_comparison;
@group(1) @binding(2) var t: texture_2d<f32>;
@group(1) @binding(3) var d: texture_depth_multisampled_2d;
@group(2) @binding(0) var w: texture_storage_2d<rgba8unorm, write>;
@group(2) @binding(1) var e: texture_external;
@group(3) @binding(999) var it: texture_cube_array<i32>;
@compute @workgroup_size(1) fn main() {
  _ = u; _ = rw[0]; _ = ro; _ = s; _ = c; _ = t; _ = d; _ = w; _ = e; _ = it;
}
)");
    EXPECT_TRUE(m.infringedLimitErrors.empty());
    auto at = [&](uint32_t group, uint32_t binding) -> const ShaderBindingInfo& {
        static const ShaderBindingInfo kMissing;
        // Looks the binding up with find because the record is const. A missing one is reported
        // with its group and number and replaced by a default value, so the caller still gets a
        // valid reference.
        auto it = m.bindings[group].find(binding);
        if (it == m.bindings[group].end()) {
            ADD_FAILURE() << "no binding " << group << ":" << binding;
            return kMissing;
        }
        return it->second;
    };
    // std::get doubles as a check of the resource kind: it throws when the variant holds another
    // alternative, which fails the test.
    const auto& uniform = std::get<BufferBindingInfo>(at(0, 0).bindingInfo);
    EXPECT_EQ(at(0, 0).name, "u");
    EXPECT_EQ(uniform.type, wgpu::BufferBindingType::Uniform);
    // S holds 16 bytes of vec4f and an f32 at offset 16, 20 bytes in all, rounded up to the
    // structure's alignment of 16, which gives 32.
    EXPECT_EQ(uniform.minBindingSize, 32u);
    EXPECT_FALSE(uniform.hasDynamicOffset);
    const auto& storage = std::get<BufferBindingInfo>(at(0, 1).bindingInfo);
    EXPECT_EQ(storage.type, wgpu::BufferBindingType::Storage);
    // Four u32 elements of 4 bytes each.
    EXPECT_EQ(storage.minBindingSize, 16u);
    const auto& readOnly = std::get<BufferBindingInfo>(at(0, 2).bindingInfo);
    EXPECT_EQ(readOnly.type, wgpu::BufferBindingType::ReadOnlyStorage);
    EXPECT_EQ(readOnly.minBindingSize, 32u);
    EXPECT_EQ(std::get<SamplerBindingInfo>(at(1, 0).bindingInfo).type,
              wgpu::SamplerBindingType::Filtering);
    EXPECT_EQ(std::get<SamplerBindingInfo>(at(1, 1).bindingInfo).type,
              wgpu::SamplerBindingType::Comparison);
    const auto& texture = std::get<TextureBindingInfo>(at(1, 2).bindingInfo);
    EXPECT_EQ(texture.sampleType, wgpu::TextureSampleType::Float);
    EXPECT_EQ(texture.viewDimension, wgpu::TextureViewDimension::e2D);
    EXPECT_FALSE(texture.multisampled);
    const auto& depth = std::get<TextureBindingInfo>(at(1, 3).bindingInfo);
    EXPECT_EQ(depth.sampleType, wgpu::TextureSampleType::Depth);
    EXPECT_EQ(depth.viewDimension, wgpu::TextureViewDimension::e2D);
    EXPECT_TRUE(depth.multisampled);
    const auto& storageTexture = std::get<StorageTextureBindingInfo>(at(2, 0).bindingInfo);
    EXPECT_EQ(storageTexture.format, wgpu::TextureFormat::RGBA8Unorm);
    EXPECT_EQ(storageTexture.viewDimension, wgpu::TextureViewDimension::e2D);
    EXPECT_EQ(storageTexture.access, wgpu::StorageTextureAccess::WriteOnly);
    EXPECT_TRUE(std::holds_alternative<ExternalTextureBindingInfo>(at(2, 1).bindingInfo));
    // Group 3 and binding 999 are the highest values accepted here; kLimitCases shows that group 4
    // and binding 1000 are recorded as errors.
    const auto& cube = std::get<TextureBindingInfo>(at(3, 999).bindingInfo);
    EXPECT_EQ(cube.sampleType, wgpu::TextureSampleType::Sint);
    EXPECT_EQ(cube.viewDimension, wgpu::TextureViewDimension::CubeArray);
}

// The key is the decimal text of @id when there is one and the name otherwise: a is found under
// "7" and d under "3". All four overrides are recorded, although main reads only a and b.
TEST_F(ShaderModuleReflectionTest, OverridesAreKeyedByIdOrName) {
    const EntryPointMetadata& m = Reflect(R"(
@id(7) override a: f32 = 1.0;
override b: i32;
override c: bool = true;
@id(3) override d: u32;
@compute @workgroup_size(1) fn main() { _ = a; _ = b; }
)");
    ASSERT_EQ(m.overrides.size(), 4u);
    const EntryPointMetadata::Override& a = m.overrides.at("7");
    EXPECT_EQ(a.id, 7u);
    EXPECT_EQ(a.type, OverrideInfo::Type::Float32);
    EXPECT_TRUE(a.isInitialized);
    EXPECT_TRUE(a.isUsedByEntryPoint);
    const EntryPointMetadata::Override& b = m.overrides.at("b");
    EXPECT_EQ(b.type, OverrideInfo::Type::Int32);
    EXPECT_FALSE(b.isInitialized);
    EXPECT_TRUE(b.isUsedByEntryPoint);
    EXPECT_FALSE(m.overrides.at("c").isUsedByEntryPoint);
    EXPECT_EQ(m.overrides.at("c").type, OverrideInfo::Type::Boolean);
    EXPECT_FALSE(m.overrides.at("3").isUsedByEntryPoint);
    EXPECT_EQ(m.overrides.at("3").id, 3u);
    // These two sets hold just the overrides main uses, split by whether they have a default. c
    // has a default and d has none, but neither is used, so neither appears in a set.
    EXPECT_EQ(m.initializedOverrides, std::set<std::string>({"7"}));
    EXPECT_EQ(m.uninitializedOverrides, std::set<std::string>({"b"}));
}

TEST_F(ShaderModuleReflectionTest, TextureUsesAndQueries) {
    const EntryPointMetadata& m = Reflect(R"(
@group(0) @binding(0) var s: sampler;
@group(0) @binding(1) var t: texture_2d<f32>;
@group(0) @binding(2) var l: texture_2d<f32>;
@group(0) @binding(3) var dt: texture_depth_2d;
@fragment fn main() -> @location(0) vec4f {
  let n = textureNumLevels(t);
  let d = textureLoad(dt, vec2i(), 0);
  return textureSample(t, s, vec2f()) + textureLoad(l, vec2i(), 0) + f32(n) + d;
}
)");
    // The pairs are searched instead of compared as a list, so the test depends neither on their
    // order nor on further pairs being absent.
    bool sampled = false;
    bool samplerless = false;
    for (const SamplerTexturePair& pair : m.samplerTexturePairs) {
        sampled |= pair.sampler == BindingPoint{0, 0} && pair.texture == BindingPoint{0, 1};
        // textureLoad takes no sampler, so the pair for `l` carries the placeholder in the
        // sampler's place.
        samplerless |=
            pair.sampler == kPlaceholderBindingPoint && pair.texture == BindingPoint{0, 2};
    }
    EXPECT_TRUE(sampled);
    EXPECT_TRUE(samplerless);
    bool levelsOfT = false;
    for (const TextureMetadataQuery& query : m.textureQueries) {
        // textureNumLevels(t) is expected as a query of type 0 on the binding of t.
        levelsOfT |= query.type == 0 && query.group == 0 && query.binding == 1;
    }
    EXPECT_TRUE(levelsOfT);
    // The textureLoad from dt sets this flag. dt is not sampled through s, so the flag below stays
    // false.
    EXPECT_TRUE(m.usesTextureLoadWithDepthTexture);
    EXPECT_FALSE(m.usesDepthTextureWithNonComparisonSampler);
    // Outside compatibility mode the combinations are not counted.
    EXPECT_EQ(m.numTextureSamplerCombinations, 0u);
}

TEST_F(ShaderModuleReflectionTest, CompatibilityModeCountsCombinations) {
    // The count is made only on a compatibility-mode device, so this test cannot use the fixture's
    // one.
    WGPUDevice device = MakeDevice(FeatureLevelKind::Compatibility);
    const EntryPointMetadata& m = Reflect(R"(
@group(0) @binding(0) var s: sampler;
@group(0) @binding(1) var t: texture_2d<f32>;
@group(0) @binding(2) var l: texture_2d<f32>;
@group(0) @binding(3) var e: texture_external;
@fragment fn main() -> @location(0) vec4f {
  return textureSample(t, s, vec2f()) + textureLoad(l, vec2i(), 0) + textureLoad(t, vec2i(), 0) +
         textureSampleBaseClampToEdge(e, s, vec2f());
}
)",
                                          "main", device);
    // t with s: 1; e: 3 + 1 distinct; l without sampler: 1; t without sampler: already sampled.
    EXPECT_EQ(m.numTextureSamplerCombinations, 6u);
}

TEST_F(ShaderModuleReflectionTest, ComputeFlags) {
    const EntryPointMetadata& m = Reflect(R"(
@compute @workgroup_size(1) fn main(@builtin(num_workgroups) n: vec3u) { _ = n; }
)");
    EXPECT_EQ(m.stage, SingleShaderStage::Compute);
    EXPECT_TRUE(m.usesNumWorkgroups);
    EXPECT_FALSE(m.usesSubgroupMatrix);
    EXPECT_EQ(m.immediateDataRangeByteSize, 0u);
    EXPECT_FALSE(m.usesPixelLocal);
}

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. `errors` is the complete list in the order recorded.
struct LimitCase {
    const char* name;
    std::string code;
    std::vector<std::string> errors;
};

class InfringedLimitTest : public ShaderModuleReflectionTest,
                           public ::testing::WithParamInterface<LimitCase> {};

// Exceeding a limit must not stop creation: Reflect fails the test if no module is made. The whole
// vector is compared, so an extra text or a changed order fails too.
TEST_P(InfringedLimitTest, RecordsTheTextAndCreatesTheModule) {
    const LimitCase& c = GetParam();
    const EntryPointMetadata& m = Reflect(c.code);
    EXPECT_EQ(m.infringedLimitErrors, c.errors);
}

// Most cases use the first value past a limit. Clip distances take one inter-stage slot per four
// floats, rounded up: 4 floats take 1 slot and leave locations below 15, 5 floats take 2 and leave
// those below 14. With 15 members and 5 floats both errors arise, since location 14 is not below
// 14 and 15 + 2 = 17 exceeds 16. For fragment inputs the three builtins share one slot, so 16
// members and all three still add up to 17.
const std::vector<LimitCase> kLimitCases = {
    {"VertexInputLocation",
     "@vertex fn main(@location(16) a: f32) -> @builtin(position) vec4f { return vec4f(a); }",
     {"Vertex input variable \"a\" has a location (16) that exceeds the maximum (16)"}},
    {"VertexOutputLocation",
     "struct O { @builtin(position) p: vec4f, @location(16) x: f32 }\n"
     "@vertex fn main() -> O { return O(); }",
     {"Vertex output variable \"<retval>.x\" has a location (16) that is too large. It should be "
      "less than (16)."}},
    {"VertexOutputLocationWithClipDistances",
     "enable clip_distances;\n"
     "struct O { @builtin(position) p: vec4f, @location(15) x: f32,\n"
     "           @builtin(clip_distances) c: array<f32, 4> }\n"
     "@vertex fn main() -> O { return O(); }",
     {"Vertex output variable \"<retval>.x\" has a location (15) that is too large. It should be "
      "less than (15 = 16 - 1 (clip_distances))."}},
    {"VertexOutputTotalWithClipDistances",
     "enable clip_distances;\n"
     "struct O { @builtin(position) p: vec4f,\n" +
         Members(0, 15) +
         "  @builtin(clip_distances) c: array<f32, 5> }\n"
         "@vertex fn main() -> O { return O(); }",
     {"Vertex output variable \"<retval>.m14\" has a location (14) that is too large. It should "
      "be less than (14 = 16 - 2 (clip_distances)).",
      "Total vertex output variables count (17 = 15 (user-defined) + 2 (clip_distances)) exceeds "
      "the maximum (16)."}},
    {"FragmentInputLocation",
     "@fragment fn main(@location(16) a: f32) {}",
     {"Fragment input variable \"a\" has a location (16) that is greater than or equal to (16)."}},
    {"FragmentInputTotalWithFrontFacing",
     "struct I {\n" + Members(0, 16) +
         "  @builtin(front_facing) f: bool }\n"
         "@fragment fn main(i: I) {}",
     {"Total fragment input variables count (17 = 16 (user-defined) + 1 (front_facing) exceeds "
      "the maximum (16)."}},
    {"FragmentInputTotalWithThreeBuiltins",
     "struct I {\n" + Members(0, 16) +
         "  @builtin(front_facing) f: bool, @builtin(sample_mask) m: u32,\n"
         "  @builtin(sample_index) s: u32 }\n"
         "@fragment fn main(i: I) {}",
     {"Total fragment input variables count (17 = 16 (user-defined) + 1 "
      "(front_facing|sample_mask|sample_index) exceeds the maximum (16)."}},
    {"FragmentOutputLocation",
     "@fragment fn main() -> @location(8) vec4f { return vec4f(); }",
     {"Fragment output variable \"<retval>\" has a location (8) that exceeds the maximum (8)."}},
    {"BindGroup",
     "@group(4) @binding(0) var<uniform> u: vec4f;\n"
     "@compute @workgroup_size(1) fn main() { _ = u; }",
     {"The entry-point uses a binding with a group decoration (4) that exceeds maxBindGroups (4) "
      "- 1."}},
    {"BindingNumber",
     "@group(0) @binding(1000) var<uniform> u: vec4f;\n"
     "@compute @workgroup_size(1) fn main() { _ = u; }",
     {"Binding number (1000) exceeds the maxBindingsPerBindGroup limit (1000)."}},
};

INSTANTIATE_TEST_SUITE_P(,
                         InfringedLimitTest,
                         ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Three items infringe a limit: group 4, input location 16, and output location 15, because four
// clip distances lower the bound to 15. Output location 3 is within bounds and must be recorded in
// spite of its neighbours.
TEST_F(ShaderModuleReflectionTest, InfringingItemsAreLeftOut) {
    const EntryPointMetadata& m = Reflect(R"(
enable clip_distances;
@group(4) @binding(0) var<uniform> u: vec4f;
struct O { @builtin(position) p: vec4f, @location(15) x: f32, @location(3) y: f32,
           @builtin(clip_distances) c: array<f32, 4> }
@vertex fn main(@location(16) a: f32) -> O { _ = u; return O(); }
)");
    EXPECT_EQ(m.infringedLimitErrors.size(), 3u);
    EXPECT_FALSE(m.usedInterStageVariables[15]);
    EXPECT_TRUE(m.usedInterStageVariables[3]);
    EXPECT_TRUE(m.usedVertexInputs.none());
    // The only resource sits in group 4, for which the record has no slot, so every group it does
    // have is empty.
    for (const auto& group : m.bindings) {
        EXPECT_TRUE(group.empty());
    }
}

// Sets a shader against a layout that differs from it: binding 1 exists only in the layout, and
// binding 2 has a minimum of 64 bytes in the layout while the shader's array needs 12.
TEST_F(ShaderModuleReflectionTest, RequiredBufferSizesFillUnsizedLayoutBindings) {
    const EntryPointMetadata& m = Reflect(R"(
@group(0) @binding(0) var<uniform> a: array<vec4f, 2>;
@group(0) @binding(2) var<storage> b: array<u32, 3>;
@group(0) @binding(3) var s: sampler;
@compute @workgroup_size(1) fn main() { _ = a; _ = b; _ = s; }
)");
    DeviceBase* device = FromAPI(mDevice);
    // Only the entry for binding 2 carries a minimum size, its last argument of 64. That keeps it
    // out of the result, which lists just the buffers whose size the layout leaves open.
    ResultOrError<Ref<BindGroupLayoutBase>> layout = utils::MakeBindGroupLayout(
        device,
        {utils::BufferLayoutEntry(0, wgpu::ShaderStage::Compute, wgpu::BufferBindingType::Uniform),
         utils::BufferLayoutEntry(1, wgpu::ShaderStage::Compute,
                                  wgpu::BufferBindingType::ReadOnlyStorage),
         utils::BufferLayoutEntry(2, wgpu::ShaderStage::Compute,
                                  wgpu::BufferBindingType::ReadOnlyStorage, false, 64),
         utils::SamplerLayoutEntry(3, wgpu::ShaderStage::Compute,
                                   wgpu::SamplerBindingType::Filtering)},
        /*allowInternalBinding=*/false);
    ASSERT_FALSE(layout.IsError());
    ResultOrError<Ref<PipelineLayoutBase>> pipelineLayout =
        utils::MakePipelineLayout(device, {layout.AcquireSuccess()});
    ASSERT_FALSE(pipelineLayout.IsError());
    auto sizes = ComputeRequiredBufferSizes(m, pipelineLayout.AcquireSuccess().Get());
    // Bindings 0 and 1 declare no minimum: 32 bytes for a, nothing for the unused binding 1.
    std::sort(sizes[0].begin(), sizes[0].end());
    // Two values for four bindings: the sampler has no size and binding 2 brings its own minimum.
    // The 32 comes from two vec4f of 16 bytes. Sorting first makes the comparison independent of
    // the order in which the sizes are produced.
    EXPECT_EQ(sizes[0], std::vector<uint64_t>({0, 32}));
    EXPECT_TRUE(sizes[1].empty());
}

}  // namespace
}  // namespace velt::native
