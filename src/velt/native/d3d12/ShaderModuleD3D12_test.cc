// Direct3D 12 compilation requests, read from modules and layouts made
// through the C interface on vkd3d: where every binding lands, the access
// overrides, the robustness and array-length tables, the first-index and
// root-constant bindings, the compiler and its profile, override values.
#include "velt/native/d3d12/ShaderModuleD3D12.h"

#include <bitset>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Pipeline.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/d3d/ShaderUtils.h"
#include "velt/native/d3d12/D3D12PipelineTestHelpers.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"

namespace velt::native::d3d12 {
namespace {

using lumo::hlsl::writer::BindingPoint;

// Tests here build requests and read their fields; none is compiled. Every request starts with a
// pipeline device and a module and layout made on it, which Request turns into the backend's own
// types.
class ShaderModuleD3D12RequestTest : public D3D12PipelineTest {
  protected:
    // The request for `entryPoint` of `module` at `stage` with `layout`;
    // fails the test when it cannot be built.
    d3d::D3DCompilationRequest Request(WGPUShaderModule module,
                                       const char* entryPoint,
                                       SingleShaderStage stage,
                                       WGPUPipelineLayout layout,
                                       std::map<std::string, double> constants = {},
                                       std::optional<std::bitset<32>> locations = std::nullopt) {
        // This cast and the layout's cast below are unchecked, so both handles must come from a
        // Direct3D 12 device.
        auto* backendModule = static_cast<ShaderModule*>(FromAPI(module));
        // The request refers to the stage's entry point name, as it does to
        // the pipeline's.
        ProgrammableStage& programmableStage = mStages.emplace_back();
        programmableStage.module = backendModule;
        programmableStage.entryPoint = entryPoint;
        programmableStage.constants = std::move(constants);
        // The metadata is looked up the way a pipeline would have it filled in before compiling.
        // It belongs to the module, so the module has to outlive the stage.
        ResultOrError<const EntryPointMetadata*> metadata =
            backendModule->GetEntryPoint(entryPoint);
        // EXPECT is used because a fatal ASSERT can only stand in a function returning void. With
        // an unknown entry point the test goes on, and BuildCompilationRequest then reports its
        // own error below.
        EXPECT_FALSE(metadata.IsError());
        if (!metadata.IsError()) {
            programmableStage.metadata = metadata.AcquireSuccess();
        }
        // The flags are a fixed 0x6008, which BindingsKeepTheirNumbersInTheirGroupsSpace expects
        // to find unchanged in the bytecode half of the request.
        ResultOrError<d3d::D3DCompilationRequest> request = backendModule->BuildCompilationRequest(
            programmableStage, stage, static_cast<const PipelineLayout*>(FromAPI(layout)), 0x6008,
            locations);
        // The failure is recorded without stopping the test: the caller gets a default request,
        // and its expectations go on to fail against empty fields.
        if (request.IsError()) {
            ADD_FAILURE() << request.AcquireError()->GetMessage();
            return {};
        }
        return request.AcquireSuccess();
    }

    // A list, because appending never moves the stages already in it. A test that builds two
    // requests, as OverrideValuesById does, would leave the first one with a dangling name if a
    // vector reallocated.
    std::list<ProgrammableStage> mStages;
};

// The zeroed entry leaves the buffer and texture parts unset; the one part given a type decides
// the kind of binding. Visibility is compute, so these entry helpers do not suit vertex or
// fragment modules.
WGPUBindGroupLayoutEntry SamplerEntry(uint32_t binding) {
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = binding;
    entry.visibility = WGPUShaderStage_Compute;
    entry.sampler.type = WGPUSamplerBindingType_Filtering;
    return entry;
}

WGPUBindGroupLayoutEntry SampledTextureEntry(uint32_t binding) {
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = binding;
    entry.visibility = WGPUShaderStage_Compute;
    entry.texture.sampleType = WGPUTextureSampleType_Float;
    entry.texture.viewDimension = WGPUTextureViewDimension_2D;
    return entry;
}

// Access, format and dimension have to agree with the WGSL declaration, here
// texture_storage_2d<r32float, write>.
WGPUBindGroupLayoutEntry WriteOnlyStorageTextureEntry(uint32_t binding) {
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = binding;
    entry.visibility = WGPUShaderStage_Compute;
    entry.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
    entry.storageTexture.format = WGPUTextureFormat_R32Float;
    entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    return entry;
}

// Every binding keeps its binding number as register, in the register space
// of its group; FXC compiles compute shaders at 5.1.
TEST_F(ShaderModuleD3D12RequestTest, BindingsKeepTheirNumbersInTheirGroupsSpace) {
    // The lists are the enabled and the disabled toggles, so DXC is off and FXC is chosen. The
    // ASSERT wrapper matters: a fatal failure inside the helper returns from the helper alone, and
    // the test would go on without a device.
    ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice({{}, {"use_dxc"}}));
    WGPUShaderModule module = MakeModule(R"(
@group(0) @binding(3) var<uniform> u : vec4f;
@group(0) @binding(7) var s : sampler;
@group(2) @binding(1) var t : texture_2d<f32>;
@group(2) @binding(4) var<storage, read_write> rw : array<u32>;
@group(3) @binding(2) var st : texture_storage_2d<r32float, write>;
@compute @workgroup_size(1) fn main() {
    rw[0] = u32(u.x + textureSampleLevel(t, s, vec2f(0), 0).x);
    textureStore(st, vec2i(0), vec4f(1));
}
)");
    // A group's index is its position in the list, so the empty second group is needed: without it
    // the texture and storage buffer would land in group 1 instead of 2.
    WGPUPipelineLayout layout =
        MakeLayout({{BufferEntry(3, WGPUBufferBindingType_Uniform), SamplerEntry(7)},
                    {},
                    {SampledTextureEntry(1), BufferEntry(4, WGPUBufferBindingType_Storage)},
                    {WriteOnlyStorageTextureEntry(2)}});
    d3d::D3DCompilationRequest request =
        Request(module, "main", SingleShaderStage::Compute, layout);
    const lumo::hlsl::writer::Bindings& bindings = request.hlsl.writerOptions.bindings;
    using Map = lumo::hlsl::writer::BindingMap;
    // Keys are WGSL {group, binding} and values are {space, register}. The texture at group 2,
    // binding 1 thus gives {2, 1} on both sides, which is register t1 in space2.
    EXPECT_EQ(bindings.uniform, (Map{{{0, 3}, {0, 3}}}));
    EXPECT_EQ(bindings.sampler, (Map{{{0, 7}, {0, 7}}}));
    EXPECT_EQ(bindings.texture, (Map{{{2, 1}, {2, 1}}}));
    EXPECT_EQ(bindings.storage, (Map{{{2, 4}, {2, 4}}}));
    EXPECT_EQ(bindings.storage_texture, (Map{{{3, 2}, {3, 2}}}));
    // No declaration is narrower than its layout entry, so there is nothing to widen; the next
    // test covers the opposite case.
    EXPECT_TRUE(bindings.access_controls.empty());
    EXPECT_EQ(bindings.ignored_by_robustness, (std::vector<BindingPoint>{{2, 4}}));
    // The entry point does not read num_workgroups, so it needs no root constants, and a compute
    // shader has no outputs to a later stage to truncate.
    EXPECT_FALSE(request.hlsl.writerOptions.root_constant_binding_point.has_value());
    EXPECT_FALSE(request.hlsl.writerOptions.truncate_interstage_variables);
    EXPECT_EQ(request.hlsl.writerOptions.compiler, lumo::hlsl::writer::Compiler::kFXC);

    EXPECT_EQ(request.hlsl.stage, SingleShaderStage::Compute);
    EXPECT_EQ(request.hlsl.entryPointName, "main");
    // Shader models are written as major times ten plus minor: 51 is 5.1, like 65 and 66 in the
    // test of the lowering toggle.
    EXPECT_EQ(request.hlsl.shaderModel, 51u);
    EXPECT_EQ(request.bytecode.compilerKind, d3d::Compiler::FXC);
    EXPECT_EQ(request.bytecode.compilerVersion, 47u);
    EXPECT_EQ(request.bytecode.fxcProfile, "cs_5_1");
    // The compile function travels inside the request. Its address depends on the loaded library,
    // so the test can ask no more than that it is set.
    EXPECT_NE(request.bytecode.d3dCompileFunction, nullptr);
    EXPECT_EQ(request.bytecode.d3dCompileFlags, 0x6008u);
    // One compiler's profile is filled in, the one that will run; DXC's stays empty under FXC.
    EXPECT_TRUE(request.bytecode.dxcProfile.empty());
}

// A read-only declaration over a read-write entry is widened to read-write
// (the bind group holds a UAV there); only the non-dynamic plain storage
// buffers are left to Direct3D's own bounds checks; the dynamic storage
// buffers read their lengths from the constants in space 6, counted across
// groups.
TEST_F(ShaderModuleD3D12RequestTest, StorageBufferAccessRobustnessAndLengths) {
    ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice({{}, {"use_dxc"}}));
    WGPUShaderModule module = MakeModule(R"(
@group(0) @binding(0) var<storage, read> roOverRw : array<u32>;
@group(0) @binding(1) var<storage, read> roOverRwDynamic : array<u32>;
@group(0) @binding(2) var<storage, read_write> rwDynamic : array<u32>;
@group(0) @binding(3) var<storage, read> ro : array<u32>;
@group(1) @binding(5) var<storage, read_write> rwDynamicGroup1 : array<u32>;
@compute @workgroup_size(1) fn main() {
    rwDynamic[0] = roOverRw[0] + roOverRwDynamic[0] + ro[0] + arrayLength(&rwDynamic);
    rwDynamicGroup1[0] = arrayLength(&rwDynamicGroup1);
}
)");
    // Binding 4 of group 1 is in the layout but not in the shader. It is dynamic and comes before
    // the storage buffer at binding 5, so a count that took in uniform buffers would give that
    // buffer index 3 instead of 2.
    WGPUPipelineLayout layout =
        MakeLayout({{BufferEntry(0, WGPUBufferBindingType_Storage),
                     BufferEntry(1, WGPUBufferBindingType_Storage, /*dynamic=*/true),
                     BufferEntry(2, WGPUBufferBindingType_Storage, /*dynamic=*/true),
                     BufferEntry(3, WGPUBufferBindingType_ReadOnlyStorage)},
                    {BufferEntry(4, WGPUBufferBindingType_Uniform, /*dynamic=*/true),
                     BufferEntry(5, WGPUBufferBindingType_Storage, /*dynamic=*/true)}});
    d3d::D3DCompilationRequest request =
        Request(module, "main", SingleShaderStage::Compute, layout);
    const lumo::hlsl::writer::Options& options = request.hlsl.writerOptions;
    using Map = lumo::hlsl::writer::BindingMap;
    // Neither the dynamic offset nor the widened access moves a buffer: register and space still
    // equal binding and group.
    EXPECT_EQ(options.bindings.storage, (Map{{{0, 0}, {0, 0}},
                                             {{0, 1}, {0, 1}},
                                             {{0, 2}, {0, 2}},
                                             {{0, 3}, {0, 3}},
                                             {{1, 5}, {1, 5}}}));
    // In HLSL a read-only buffer takes a t register and a read-write one a u register, so without
    // the override the shader would look for an SRV where a UAV is bound. {0, 2} is already
    // read_write and {0, 3} is read-only on both sides, so neither is listed.
    EXPECT_EQ(
        options.bindings.access_controls,
        (std::unordered_map<BindingPoint, lumo::core::Access>{
            {{0, 0}, lumo::core::Access::kReadWrite}, {{0, 1}, lumo::core::Access::kReadWrite}}));
    // The comparison is of vectors, so it also fixes the order of the bindings. The dynamic
    // buffers {0, 1}, {0, 2} and {1, 5} are absent and keep the writer's own bounds checks.
    EXPECT_EQ(options.bindings.ignored_by_robustness, (std::vector<BindingPoint>{{0, 0}, {0, 3}}));
    // {6, 0} is register b0 in space6, clear of the spaces 0 to 3 used by bind groups and of space
    // 5 used by the first-index constants.
    EXPECT_EQ(options.array_length_from_uniform.ubo_binding, (BindingPoint{6, 0}));
    // The dynamic uniform buffer has no length.
    EXPECT_EQ(options.array_length_from_uniform.bindpoint_to_size_index,
              (std::unordered_map<BindingPoint, uint32_t>{{{0, 1}, 0}, {{0, 2}, 1}, {{1, 5}, 2}}));
}

// One row gives the toggle, stage and entry point to request, then the two expected ways of
// passing the constants: as a declared uniform, as root constants, both or neither.
struct FirstIndexCase {
    // Used as the test's name suffix, so it must be unique among the rows and made of letters,
    // digits or underscores.
    const char* name;
    bool useLumoIR;
    SingleShaderStage stage;
    const char* entryPoint;
    // 0 when the request has no first-index uniform.
    uint32_t firstIndexSpace;
    // Whether the request names a root-constant binding point; when it does, the test expects {5,
    // 0}.
    bool rootConstants;
};

// The syntax-tree road declares the first-index uniform (b0 space 5) in
// every stage; the IR road passes root constants to vertex shaders; both
// pass them to compute shaders that read num_workgroups.
const std::vector<FirstIndexCase> kFirstIndexCases = {
    {"FragmentSyntaxTree", false, SingleShaderStage::Fragment, "fs", 5, false},
    {"FragmentIR", true, SingleShaderStage::Fragment, "fs", 0, false},
    {"VertexSyntaxTree", false, SingleShaderStage::Vertex, "vs", 5, false},
    {"VertexIR", true, SingleShaderStage::Vertex, "vs", 0, true},
    {"NumWorkgroupsSyntaxTree", false, SingleShaderStage::Compute, "counts", 5, true},
    {"NumWorkgroupsIR", true, SingleShaderStage::Compute, "counts", 0, true},
    {"PlainComputeIR", true, SingleShaderStage::Compute, "plain", 0, false},
};

class FirstIndexBindingTest : public ShaderModuleD3D12RequestTest,
                              public testing::WithParamInterface<FirstIndexCase> {};

TEST_P(FirstIndexBindingTest, ByRoadAndStage) {
    const FirstIndexCase& testCase = GetParam();
    // The conditional expression below yields a reference to one of the two lists, so push_back
    // changes options itself. The IR toggle is set explicitly in both cases, which keeps the rows
    // independent of its default.
    DeviceOptions options;
    options.disabledToggles.push_back("use_dxc");
    (testCase.useLumoIR ? options.enabledToggles : options.disabledToggles)
        .push_back("use_lumo_ir");
    ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice(options));
    // One module holds all entry points, so the expectations also show that the choice is made per
    // entry point: counts reads num_workgroups and plain does not, though both use the same
    // buffer.
    WGPUShaderModule module = MakeModule(R"(
@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0); }
@fragment fn fs() -> @location(0) vec4f { return vec4f(1); }
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn counts(@builtin(num_workgroups) n : vec3u) { data[0] = n.x; }
@compute @workgroup_size(1) fn plain() { data[0] = 1u; }
)");
    // The vertex and fragment entry points use no binding. That is accepted, since a request fails
    // when the layout lacks a used binding, not when it has spare ones.
    WGPUPipelineLayout layout = MakeLayout({{BufferEntry(0, WGPUBufferBindingType_Storage)}});
    d3d::D3DCompilationRequest request =
        Request(module, testCase.entryPoint, testCase.stage, layout);
    EXPECT_EQ(request.hlsl.generateFromIR, testCase.useLumoIR);
    // For NumWorkgroupsSyntaxTree both forms are expected at once: space 5 here and a
    // root-constant point of {5, 0} below, the same b0 in space5. NumWorkgroupsIR expects 0 here
    // and keeps just the root constants.
    EXPECT_EQ(request.hlsl.firstIndexUniformSpace, testCase.firstIndexSpace);
    EXPECT_EQ(request.hlsl.firstIndexUniformRegister, 0u);
    const auto& rootConstants = request.hlsl.writerOptions.root_constant_binding_point;
    EXPECT_EQ(rootConstants.has_value(), testCase.rootConstants);
    if (rootConstants.has_value()) {
        EXPECT_EQ(*rootConstants, (BindingPoint{5, 0}));
    }
    // Vertex outputs are truncated to what the fragment stage reads, even
    // when no locations are passed.
    EXPECT_EQ(request.hlsl.writerOptions.truncate_interstage_variables,
              testCase.stage == SingleShaderStage::Vertex);
    // Indexed by the numeric value of the stage, so the order has to follow SingleShaderStage:
    // vertex, fragment, compute.
    const char* profiles[] = {"vs_5_1", "ps_5_1", "cs_5_1"};
    EXPECT_EQ(request.bytecode.fxcProfile, profiles[static_cast<uint32_t>(testCase.stage)]);
}

// The empty first argument drops the suite prefix, and the lambda names each case by its row, as
// in FirstIndexBindingTest.ByRoadAndStage/VertexIR.
INSTANTIATE_TEST_SUITE_P(,
                         FirstIndexBindingTest,
                         testing::ValuesIn(kFirstIndexCases),
                         [](const testing::TestParamInfo<FirstIndexCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ShaderModuleD3D12RequestTest, VertexStageTakesTheFragmentsLocations) {
    ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice({{}, {"use_dxc"}}));
    WGPUShaderModule module = MakeModule(R"(
struct Out { @builtin(position) p : vec4f, @location(1) a : f32, @location(3) b : f32 }
@vertex fn vs() -> Out { return Out(vec4f(0), 1, 2); }
)");
    // 0b1000 sets bit 3, so the fragment stage is taken to read location 3 and not location 1. The
    // empty constants argument is there to reach the locations parameter after it.
    d3d::D3DCompilationRequest request = Request(module, "vs", SingleShaderStage::Vertex,
                                                 MakeLayout({}), {}, std::bitset<32>(0b1000));
    EXPECT_TRUE(request.hlsl.writerOptions.truncate_interstage_variables);
    // The mask is passed on as given, not intersected with or derived from the vertex outputs at 1
    // and 3.
    EXPECT_EQ(request.hlsl.writerOptions.interstage_locations, std::bitset<32>(0b1000));
}

// Each constant reaches the request under its override's id; keys naming no
// override are left out.
TEST_F(ShaderModuleD3D12RequestTest, OverrideValuesById) {
    ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice({{}, {"use_dxc"}}));
    // An override with @id is addressed by that number as text, here "7"; one without is addressed
    // by its name, here "c".
    WGPUShaderModule module = MakeModule(R"(
@id(7) override a : f32 = 0.0;
override c : f32 = 0.0;
@group(0) @binding(0) var<storage, read_write> data : array<f32>;
@compute @workgroup_size(1) fn main() { data[0] = a + c; }
)");
    WGPUPipelineLayout layout = MakeLayout({{BufferEntry(0, WGPUBufferBindingType_Storage)}});
    // Three keys go in and two values should come out: "7" and "c" match overrides, while "zz"
    // matches none and is dropped without failing the request.
    d3d::D3DCompilationRequest request = Request(module, "main", SingleShaderStage::Compute, layout,
                                                 {{"7", 1.0}, {"c", 3.0}, {"zz", 9.0}});
    ResultOrError<const EntryPointMetadata*> metadata =
        static_cast<ShaderModule*>(FromAPI(module))->GetEntryPoint("main");
    ASSERT_FALSE(metadata.IsError());
    // The id of c is assigned automatically, so it is read from the metadata instead of being
    // written into the test.
    const uint16_t idOfC = metadata.AcquireSuccess()->overrides.at("c").id;
    // With equal ids the expected map below would hold a single entry, as a map's initialiser list
    // keeps the first of two equal keys, and the comparison would no longer check both overrides.
    ASSERT_NE(idOfC, 7u);
    EXPECT_EQ(request.hlsl.overrideValues, (std::map<uint16_t, double>{{7, 1.0}, {idOfC, 3.0}}));

    // Overrides left at their defaults are not copied into the request; it carries the values
    // given by the pipeline and nothing else.
    d3d::D3DCompilationRequest withoutConstants =
        Request(module, "main", SingleShaderStage::Compute, layout);
    EXPECT_TRUE(withoutConstants.hlsl.overrideValues.empty());
}

// A runtime reporting shader model 6.6 compiles for 6.5 under the toggle.
class ShaderModel66Test : public ShaderModuleD3D12RequestTest,
                          public testing::WithParamInterface<bool> {};

TEST_P(ShaderModel66Test, LoweredTo65ByToggle) {
    const bool lowered = GetParam();
    // Set before the set-up call, so that the device is created with the reported model in place.
    mShaderModelForTesting = 66;
    DeviceOptions options;
    options.disabledToggles.push_back("use_dxc");
    (lowered ? options.enabledToggles : options.disabledToggles)
        .push_back("d3d12_dont_use_shader_model_66_or_higher");
    ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice(options));
    WGPUShaderModule module = MakeModule("@compute @workgroup_size(1) fn main() {}");
    d3d::D3DCompilationRequest request =
        Request(module, "main", SingleShaderStage::Compute, MakeLayout({}));
    // DXC is disabled here and the model is still above 5.1: the number follows the device and the
    // toggle, not the chosen compiler.
    EXPECT_EQ(request.hlsl.shaderModel, lowered ? 65u : 66u);
}

// testing::Bool() yields false and true, so both sides of the toggle run, each set explicitly
// above.
INSTANTIATE_TEST_SUITE_P(,
                         ShaderModel66Test,
                         testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ToggleOn" : "ToggleOff");
                         });

// A texture_external expands to two planes and a uniform buffer of
// conversion parameters: the writer's record names the parameters first, and
// each destination is filled by its field.
TEST_F(ShaderModuleD3D12RequestTest, ExternalTextureParametersGoToTheMetadataField) {
    ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice({{}, {"use_dxc"}}));
    WGPUShaderModule module = MakeModule(R"(
@group(1) @binding(2) var e : texture_external;
@fragment fn fs() -> @location(0) vec4f { return textureLoad(e, vec2u(0)); }
)");
    // An external texture is described by a chained struct, recognised by its sType, while the
    // entry's own buffer, sampler and texture parts stay unset. The struct has to live until
    // MakeLayout has read the chain.
    WGPUExternalTextureBindingLayout external = {};
    external.chain.sType = WGPUSType_ExternalTextureBindingLayout;
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = 2;
    entry.visibility = WGPUShaderStage_Fragment;
    entry.nextInChain = &external.chain;
    WGPUPipelineLayout layout = MakeLayout({{}, {entry}});
    // mBindGroupLayouts is indexed by group and read after MakeLayout, which creates the group
    // layouts.
    const BindGroupLayoutInternalBase* group1 =
        FromAPI(mBindGroupLayouts[1])->GetInternalBindGroupLayout();
    // The map is keyed by the WGSL binding, 2, and gives the binding numbers the layout chose for
    // the parameters and the planes. The expected values come from it, so the test does not depend
    // on how those numbers are assigned.
    const auto& expansions = group1->GetExternalTextureBindingExpansionMap();
    ASSERT_EQ(expansions.count(2), 1u);
    const ExternalTextureBindingExpansion& expansion = expansions.at(2);
    // If these two were equal, a request that swapped the parameters with the second plane would
    // still pass the checks below.
    ASSERT_NE(expansion.params, expansion.plane1);

    d3d::D3DCompilationRequest request = Request(module, "fs", SingleShaderStage::Fragment, layout);
    const auto& externals = request.hlsl.writerOptions.bindings.external_texture;
    // Checked first because at() throws on an absent key.
    ASSERT_EQ(externals.count(BindingPoint{1, 2}), 1u);
    const lumo::hlsl::writer::ExternalTexture& destination = externals.at(BindingPoint{1, 2});
    // Every part stays in space 1, the space of its group; just the register comes from the
    // expansion. The casts are needed because braces do not allow a narrowing or sign-changing
    // conversion.
    EXPECT_EQ(destination.metadata, (BindingPoint{1, static_cast<uint32_t>(expansion.params)}));
    EXPECT_EQ(destination.plane0, (BindingPoint{1, static_cast<uint32_t>(expansion.plane0)}));
    EXPECT_EQ(destination.plane1, (BindingPoint{1, static_cast<uint32_t>(expansion.plane1)}));
}

// Stand-ins for DXC's objects: a text blob, a result holding some outputs,
// and a compiler whose Disassemble gives that result or fails.
class TextBlob final : public d3d::IDxcBlobEncoding {
  public:
    explicit TextBlob(std::string text) : mText(std::move(text)) {}
    // No other interface is offered, so code under test has to use the pointer it was handed.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count is constant because these objects live on the test's stack: a Release that deleted
    // would free stack memory. Each must therefore outlive every pointer to it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return mText.data(); }
    // The size leaves out the terminating null, so a reader must take the text by pointer and
    // size.
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return mText.size(); }
    // 65001 is the Windows code page for UTF-8.
    HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* codePage) override {
        *known = TRUE;
        *codePage = 65001;
        return S_OK;
    }

  private:
    std::string mText;
};

class OutputsResult final : public d3d::IDxcResult {
  public:
    // Output kind -> blob; absent kinds are not held.
    std::map<UINT32, TextBlob*> outputs;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // The status is success in every case. The test models a failed disassembly by an absent
    // output or by a failing Disassemble call instead.
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override {
        *status = S_OK;
        return S_OK;
    }
    // Not implemented, like GetErrorBuffer, so the text can reach the dump through HasOutput and
    // GetOutput alone.
    HRESULT STDMETHODCALLTYPE GetResult(d3d::IDxcBlob** result) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetErrorBuffer(d3d::IDxcBlobEncoding** errors) override {
        return E_NOTIMPL;
    }
    BOOL STDMETHODCALLTYPE HasOutput(UINT32 kind) override { return outputs.count(kind) != 0; }
    // The requested interface id is ignored and the blob is handed out as IDxcBlobEncoding; an
    // absent kind fails and leaves the caller's pointer untouched.
    HRESULT STDMETHODCALLTYPE GetOutput(UINT32 kind,
                                        REFIID,
                                        void** object,
                                        IUnknown** outputName) override {
        auto found = outputs.find(kind);
        if (found == outputs.end()) {
            return E_INVALIDARG;
        }
        *object = static_cast<d3d::IDxcBlobEncoding*>(found->second);
        return S_OK;
    }
    UINT32 STDMETHODCALLTYPE GetNumOutputs() override { return outputs.size(); }
    UINT32 STDMETHODCALLTYPE GetOutputByIndex(UINT32) override { return 0; }
    UINT32 STDMETHODCALLTYPE PrimaryOutput() override { return 1; }
};

class DisassemblingCompiler final : public d3d::IDxcCompiler3 {
  public:
    OutputsResult result;
    HRESULT disassembleResult = S_OK;
    // A copy of the last buffer description passed in. Its ptr still refers to the caller's bytes,
    // which lets the test compare addresses.
    d3d::DxcBuffer received = {};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Compile(const d3d::DxcBuffer*,
                                      LPCWSTR*,
                                      UINT32,
                                      d3d::IDxcIncludeHandler*,
                                      REFIID,
                                      LPVOID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Disassemble(const d3d::DxcBuffer* object,
                                          REFIID,
                                          LPVOID* out) override {
        // Recorded before the failure check, so the arguments are kept for failing calls as well.
        // On failure the out pointer is not written.
        received = *object;
        if (FAILED(disassembleResult)) {
            return disassembleResult;
        }
        *out = static_cast<d3d::IDxcResult*>(&result);
        return S_OK;
    }
};

// The dump holds the HLSL, the flags and the disassembly; without one, the
// failure line and DXC's error text when it gave one.
TEST(DxcDumpTest, DisassemblyOrItsFailure) {
    d3d::CompiledShaderOutput output;
    output.hlslText = "void velt_entry_point() {}";
    const std::vector<uint8_t> bytecode = {'D', 'X', 'B', 'C'};
    output.bytecodeBlob = CreateBlob(bytecode);
    // The part shared by all four results below. The flags are described in FXC's terms even
    // though this is the DXC dump.
    const std::string head =
        "/* Dumped generated HLSL */\nvoid velt_entry_point() {}\n"
        "/* DXC compile flags */\n" +
        d3d::DescribeFXCCompileFlags(0x8008) + "\n/* Dumped disassembled DXIL */\n";

    TextBlob disassembly("; DXIL text\n");
    TextBlob errors("error: not DXIL");
    DisassemblingCompiler compiler;
    // Kind 5 is DXC's disassembly output and kind 2 its error output.
    compiler.result.outputs[5] = &disassembly;
    compiler.result.outputs[2] = &errors;
    // With both outputs present the disassembly wins and the error text is not added.
    EXPECT_EQ(MakeDxcDumpText(&compiler, output, 0x8008), head + "; DXIL text\n");
    // The compiler receives the four bytes of the output's own blob, at the same address and not
    // as a copy.
    EXPECT_EQ(compiler.received.size, 4u);
    EXPECT_EQ(compiler.received.encoding, 65001u);
    EXPECT_EQ(compiler.received.ptr, output.bytecodeBlob.Data());

    // The call itself still succeeds here; the absent disassembly alone makes it count as failed,
    // and the error text follows the failure line with nothing added after it.
    compiler.result.outputs.erase(5);
    EXPECT_EQ(MakeDxcDumpText(&compiler, output, 0x8008),
              head + "DXC disassemble failed\nerror: not DXIL");

    // The error blob is still in the outputs, but a failing call hands out no result to read it
    // from, so the failure line stands alone. A null compiler gives the same text.
    compiler.disassembleResult = E_FAIL;
    EXPECT_EQ(MakeDxcDumpText(&compiler, output, 0x8008), head + "DXC disassemble failed\n");
    EXPECT_EQ(MakeDxcDumpText(nullptr, output, 0x8008), head + "DXC disassemble failed\n");
}

}  // namespace
}  // namespace velt::native::d3d12
