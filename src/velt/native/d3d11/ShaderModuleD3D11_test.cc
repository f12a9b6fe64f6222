// Direct3D 11 shader compilation requests: the registers the pipeline layout
// gives each binding in each stage, the built-in uniform bindings of both
// HLSL roads, the FXC target and flags, and the key the blob cache is asked
// for.
#include "velt/native/d3d11/ShaderModuleD3D11.h"

#include <bitset>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Pipeline.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/d3d11/D3D11PipelineTestHelpers.h"
#include "velt/native/d3d11/PipelineLayoutD3D11.h"

namespace velt::native::d3d11 {
namespace {

using lumo::hlsl::writer::BindingPoint;

// One module serves several tests. vs and fs touch no binding, cs writes binding 0, and csCount
// also reads num_workgroups, which changes the root constant expectation of the compute stage on
// both roads.
constexpr char kStagesWgsl[] = R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;

@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0.0); }
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }
@compute @workgroup_size(1) fn cs() { data[0] = 1u; }
@compute @workgroup_size(1) fn csCount(@builtin(num_workgroups) n : vec3u) { data[0] = n.x; }
)";

// Builds a compilation request directly from the backend module, without creating a pipeline, so
// that tests can inspect its fields. The devices, modules and layouts come from the base fixture's
// helpers, and this class adds only the storage that the requests depend on.
class D3D11ShaderRequestTest : public D3D11PipelineTest {
  protected:
    // The request `module` makes for `entryPoint` at `stage` with `layout`.
    d3d::D3DCompilationRequest Request(WGPUShaderModule module,
                                       const char* entryPoint,
                                       SingleShaderStage stage,
                                       WGPUPipelineLayout layout,
                                       std::map<std::string, double> constants = {}) {
        // The API handle converts to the frontend type, so the cast down to this backend's
        // ShaderModule is needed to reach BuildCompilationRequest.
        auto* backendModule = static_cast<ShaderModule*>(FromAPI(module));
        ProgrammableStage programmable;
        programmable.module = backendModule;
        programmable.entryPoint = entryPoint;
        auto metadata = backendModule->GetEntryPoint(entryPoint);
        // EXPECT rather than ASSERT: the fatal form returns from the function without a value,
        // which a helper that returns a request cannot do.
        EXPECT_FALSE(metadata.IsError());
        programmable.metadata = metadata.AcquireSuccess();
        programmable.constants = std::move(constants);
        // The stage moves into the fixture before the request is built. Built from the local, the
        // request would hold names that point into a stage destroyed on return. After the move the
        // local is spent, so the call below reads mStages.back().
        mStages.push_back(std::move(programmable));
        // 0x6008 is the value the compile flags tests expect for default toggles, and the road
        // test checks that it arrives unchanged in the bytecode inputs. The first nullopt stands
        // where a render pipeline gives the fragment stage's locations, so a vertex request made
        // here carries none.
        auto request = backendModule->BuildCompilationRequest(
            mStages.back(), stage, static_cast<const PipelineLayout*>(FromAPI(layout)), 0x6008,
            std::nullopt, std::nullopt);
        EXPECT_FALSE(request.IsError());
        return request.AcquireSuccess();
    }

    // Programmable stages outlive the requests, whose entry point names
    // point into them.
    std::vector<ProgrammableStage> mStages;
};

// One row of the road table: stage, entryPoint and useLumoIR are inputs, while the two binding
// flags and the profile are the results expected for them.
struct RoadCase {
    const char* name;
    SingleShaderStage stage;
    const char* entryPoint;
    // Selects the road: true turns the use_lumo_ir toggle on, false turns it off explicitly.
    bool useLumoIR;
    // Expects the uniform table to send {4, 0} to {0, 13}. In the table this holds for each syntax
    // tree row, whatever its stage, and for no IR row.
    bool firstIndexBinding;
    // Expects a root constant binding point, also at {0, 13}. The IR vertex row and both csCount
    // rows have one.
    bool rootConstantBinding;
    const char* profile;
};

// Joins the request helper with the table parameter, so each RoadCase runs as a test with its own
// device and module.
class D3D11ShaderRoadTest : public D3D11ShaderRequestTest,
                            public ::testing::WithParamInterface<RoadCase> {};

// Builds one request per row and checks the whole of it: first the built-in uniform bindings,
// which differ by road and stage, then the writer options and FXC inputs, which are mostly the
// same for each row.
TEST_P(D3D11ShaderRoadTest, BuiltinUniformBindingsFollowTheRoadAndStage) {
    const RoadCase& c = GetParam();
    // The toggle is named in one list or the other in each case, so its default value never
    // decides which road a row tests.
    std::vector<const char*> enabled;
    std::vector<const char*> disabled;
    (c.useLumoIR ? enabled : disabled).push_back("use_lumo_ir");
    WGPUDevice device = MakeDevice({enabled, disabled});
    ASSERT_NE(device, nullptr);
    WGPUShaderModule module = MakeModule(device, kStagesWgsl);
    // The same layout serves all rows. Its one storage buffer is visible to compute only, which
    // suits vs and fs because they use no binding.
    WGPUPipelineLayout layout = MakeLayout(
        device, {{BufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage)}});

    d3d::D3DCompilationRequest request = Request(module, c.entryPoint, c.stage, layout);
    const d3d::HlslTranslationInputs& hlsl = request.hlsl;
    const lumo::hlsl::writer::Options& options = hlsl.writerOptions;

    // The binding point, group 4 and binding 0, under which the syntax tree road looks up its
    // first index uniform. The uniform table then remaps it to a real register.
    const BindingPoint firstIndex{4, 0};
    if (c.firstIndexBinding) {
        EXPECT_EQ(hlsl.firstIndexUniformSpace, 4u);
        EXPECT_EQ(hlsl.firstIndexUniformRegister, 0u);
        // Fatal, because at() on the next line throws when the key is absent.
        ASSERT_EQ(options.bindings.uniform.count(firstIndex), 1u);
        EXPECT_EQ(options.bindings.uniform.at(firstIndex), (BindingPoint{0, 13}));
    } else {
        // On the IR road the space stays 0 and the uniform table has no entry for {4, 0}, so
        // nothing is remapped.
        EXPECT_EQ(hlsl.firstIndexUniformSpace, 0u);
        EXPECT_EQ(options.bindings.uniform.count(firstIndex), 0u);
    }
    // Fatal on a mismatch, so the dereference below never reaches an empty optional.
    ASSERT_EQ(options.root_constant_binding_point.has_value(), c.rootConstantBinding);
    if (c.rootConstantBinding) {
        // Register 13 again. For NumWorkgroupsSyntaxTree both bindings are present and name this
        // same register, while VertexIR has the root constant alone.
        EXPECT_EQ(*options.root_constant_binding_point, (BindingPoint{0, 13}));
    }
    EXPECT_EQ(hlsl.generateFromIR, c.useLumoIR);
    EXPECT_EQ(hlsl.entryPointName, c.entryPoint);
    EXPECT_EQ(hlsl.stage, c.stage);
    EXPECT_EQ(hlsl.shaderModel, 50u);
    // The request carries the module's content digest, so a request for different shader source
    // can be told apart even when the other inputs agree.
    EXPECT_EQ(hlsl.shaderModuleContentHash, FromAPI(module)->GetContentDigest());
    // Of the three stages only the vertex stage passes variables on to a later one, so only there
    // is truncation expected.
    EXPECT_EQ(options.truncate_interstage_variables, c.stage == SingleShaderStage::Vertex);
    EXPECT_TRUE(options.polyfill_packed_4x8_dot_product);
    EXPECT_TRUE(options.polyfill_pack_unpack_4x8);
    EXPECT_FALSE(options.polyfill_reflect_vec2_f32);
    EXPECT_FALSE(options.disable_polyfills_on_integer_div_and_mod);
    EXPECT_FALSE(options.disable_robustness);
    EXPECT_EQ(options.compiler, lumo::hlsl::writer::Compiler::kFXC);
    // The compiler is named twice, once for the HLSL writer and once for the bytecode step. The
    // two have to agree, since the writer shapes its output for the compiler that will read it.
    EXPECT_EQ(request.bytecode.compilerKind, d3d::Compiler::FXC);
    EXPECT_EQ(request.bytecode.compilerVersion, 47u);
    EXPECT_EQ(request.bytecode.fxcProfile, c.profile);
    EXPECT_EQ(request.bytecode.d3dCompileFlags, 0x6008u);
    EXPECT_NE(request.bytecode.d3dCompileFunction, nullptr);
    // The DXC inputs stay empty, which keeps them from varying between requests that FXC compiles.
    EXPECT_TRUE(request.bytecode.dxcProfile.empty());
    EXPECT_EQ(request.bytecode.dxcCompiler, nullptr);
}

// The empty prefix leaves the suite name bare, and the generator at the end appends the row's
// name. GoogleTest needs those names to be unique and made of letters, digits or underscores.
// After the entry point the columns are useLumoIR, firstIndexBinding, rootConstantBinding and
// profile: VertexIR reads true, false, true, so it expects a root constant at {0, 13} and no {4,
// 0} entry.
INSTANTIATE_TEST_SUITE_P(
    ,
    D3D11ShaderRoadTest,
    ::testing::ValuesIn(std::vector<RoadCase>{
        {"VertexSyntaxTree", SingleShaderStage::Vertex, "vs", false, true, false, "vs_5_0"},
        {"VertexIR", SingleShaderStage::Vertex, "vs", true, false, true, "vs_5_0"},
        {"FragmentSyntaxTree", SingleShaderStage::Fragment, "fs", false, true, false, "ps_5_0"},
        {"FragmentIR", SingleShaderStage::Fragment, "fs", true, false, false, "ps_5_0"},
        {"ComputeSyntaxTree", SingleShaderStage::Compute, "cs", false, true, false, "cs_5_0"},
        {"ComputeIR", SingleShaderStage::Compute, "cs", true, false, false, "cs_5_0"},
        {"NumWorkgroupsSyntaxTree", SingleShaderStage::Compute, "csCount", false, true, true,
         "cs_5_0"},
        {"NumWorkgroupsIR", SingleShaderStage::Compute, "csCount", true, false, true, "cs_5_0"},
    }),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return info.param.name; });

// Each used binding lands at (group 0, the register the layout gave it in
// the compiled stage), in the table of its kind; unused bindings get none.
TEST_F(D3D11ShaderRequestTest, EachUsedBindingTakesItsRegisterInTheCompiledStage) {
    // With use_lumo_ir off, the syntax tree road adds the {4, 0} to {0, 13} entry to the uniform
    // maps compared below.
    WGPUDevice device = MakeDevice({{}, {"use_lumo_ir"}});
    ASSERT_NE(device, nullptr);
    // The expected UAV registers count down from the slot limit: with 64 slots the first one is
    // 63. Under another limit each of those numbers would be wrong, so the test stops here.
    ASSERT_EQ(DeviceOf(device)->GetUavSlotLimit(), 64u);
    // Group 0 binding 0 and binding 6 are deliberately not declared, although the layout has them.
    // fs leaves computeOnly alone, and the phony assignment in cs is enough to make smp count as
    // used there.
    WGPUShaderModule module = MakeModule(device, R"(
@group(0) @binding(1) var<storage, read_write> both : array<u32>;
@group(0) @binding(2) var<uniform> params : vec4u;
@group(0) @binding(3) var smp : sampler;
@group(0) @binding(4) var tex : texture_2d<f32>;
@group(0) @binding(5) var<storage, read> input : array<u32>;
@group(1) @binding(0) var<storage, read_write> computeOnly : array<u32>;

@fragment fn fs() -> @location(0) vec4f {
    both[0] = params.x + input[0];
    return textureSampleLevel(tex, smp, vec2f(0.5), 0.0);
}
@compute @workgroup_size(1) fn cs() {
    both[0] = params.x + input[0] + u32(textureLoad(tex, vec2u(0), 0).x);
    computeOnly[0] = 1u;
    _ = smp;
}
)");
    constexpr WGPUShaderStage kBoth = WGPUShaderStage_Fragment | WGPUShaderStage_Compute;
    WGPUBindGroupLayoutEntry sampler = {};
    sampler.binding = 3;
    sampler.visibility = kBoth;
    sampler.sampler.type = WGPUSamplerBindingType_Filtering;
    WGPUBindGroupLayoutEntry texture = {};
    texture.binding = 4;
    texture.visibility = kBoth;
    texture.texture.sampleType = WGPUTextureSampleType_Float;
    texture.texture.viewDimension = WGPUTextureViewDimension_2D;
    // Binding 0 exists to shift the compute stage's UAV registers and nothing else: it is visible
    // to compute alone, so the two stages give binding 1 different registers.
    WGPUPipelineLayout layout = MakeLayout(
        device, {{BufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage),
                  BufferEntry(1, kBoth, WGPUBufferBindingType_Storage),
                  BufferEntry(2, kBoth, WGPUBufferBindingType_Uniform), sampler, texture,
                  BufferEntry(5, kBoth, WGPUBufferBindingType_ReadOnlyStorage),
                  BufferEntry(6, kBoth, WGPUBufferBindingType_Uniform)},
                 {BufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage)}});

    using Map = std::unordered_map<BindingPoint, BindingPoint>;
    d3d::D3DCompilationRequest fragment =
        Request(module, "fs", SingleShaderStage::Fragment, layout);
    // A reference into the request, which therefore has to stay alive for as long as the maps are
    // compared.
    const lumo::hlsl::writer::Bindings& fs = fragment.hlsl.writerOptions.bindings;
    // The fragment stage does not see binding 0: binding 1 takes the top UAV.
    // The layout orders buffers before textures: the read-only storage
    // buffer takes t0, the texture t1.
    EXPECT_EQ(fs.storage, (Map{{{0, 1}, {0, 63}}, {{0, 5}, {0, 0}}}));
    // Binding 6 is in the layout but unused.
    EXPECT_EQ(fs.uniform, (Map{{{0, 2}, {0, 0}}, {{4, 0}, {0, 13}}}));
    // Samplers have their own register class, so this one starts at 0 although a uniform buffer
    // and a storage buffer also have register 0.
    EXPECT_EQ(fs.sampler, (Map{{{0, 3}, {0, 0}}}));
    EXPECT_EQ(fs.texture, (Map{{{0, 4}, {0, 1}}}));
    EXPECT_TRUE(fs.storage_texture.empty());
    EXPECT_TRUE(fs.external_texture.empty());
    // Every storage buffer is bound through a raw view of its range, which
    // Direct3D 11 bounds-checks: none of them is clamped in the shader.
    EXPECT_EQ(fs.ignored_by_robustness, (std::vector<BindingPoint>{{0, 1}, {0, 5}}));

    // Same module and layout as before. Only the stage and entry point change, so a difference in
    // the maps comes from the stage's visibility and use.
    d3d::D3DCompilationRequest compute = Request(module, "cs", SingleShaderStage::Compute, layout);
    const lumo::hlsl::writer::Bindings& cs = compute.hlsl.writerOptions.bindings;
    // In the compute stage binding 0 took u63 first.
    EXPECT_EQ(cs.storage, (Map{{{0, 1}, {0, 62}}, {{0, 5}, {0, 0}}, {{1, 0}, {0, 61}}}));
    // Equal to the fragment map: binding 2 is the first uniform buffer that either stage sees, and
    // the built-in entry does not depend on the stage.
    EXPECT_EQ(cs.uniform, (Map{{{0, 2}, {0, 0}}, {{4, 0}, {0, 13}}}));
    EXPECT_EQ(cs.sampler, (Map{{{0, 3}, {0, 0}}}));
    EXPECT_EQ(cs.texture, (Map{{{0, 4}, {0, 1}}}));
    // Vectors compare in order, so this also fixes the order of the list: by group, then by
    // binding. The compute-only buffer of group 1 comes last.
    EXPECT_EQ(cs.ignored_by_robustness, (std::vector<BindingPoint>{{0, 1}, {0, 5}, {1, 0}}));
}

// An external texture's three destinations are the registers of its
// expansion, by field: parameters, plane 0, plane 1.
TEST_F(D3D11ShaderRequestTest, ExternalTextureMapsToItsExpansionByField) {
    WGPUDevice device = MakeDevice({});
    ASSERT_NE(device, nullptr);
    WGPUShaderModule module = MakeModule(device, R"(
@group(0) @binding(0) var smp : sampler;
@group(0) @binding(1) var video : texture_external;
@fragment fn fs() -> @location(0) vec4f {
    return textureSampleBaseClampToEdge(video, smp, vec2f(0.5));
}
)");
    WGPUBindGroupLayoutEntry sampler = {};
    sampler.binding = 0;
    sampler.visibility = WGPUShaderStage_Fragment;
    sampler.sampler.type = WGPUSamplerBindingType_Filtering;
    // The external texture layout is a chained struct, and the entry itself sets no buffer,
    // sampler or texture type. Both locals have to live until MakeLayout has read the chain.
    WGPUExternalTextureBindingLayout external = {};
    external.chain.sType = WGPUSType_ExternalTextureBindingLayout;
    WGPUBindGroupLayoutEntry video = {};
    video.nextInChain = &external.chain;
    video.binding = 1;
    video.visibility = WGPUShaderStage_Fragment;
    WGPUPipelineLayout layout = MakeLayout(device, {{sampler, video}});

    d3d::D3DCompilationRequest request = Request(module, "fs", SingleShaderStage::Fragment, layout);
    const lumo::hlsl::writer::Bindings& bindings = request.hlsl.writerOptions.bindings;
    // Fatal, since the at() call further down throws for a missing key.
    ASSERT_EQ(bindings.external_texture.count({0, 1}), 1u);

    // Read the expansion's registers from the layout: the parameters are a
    // uniform buffer (a b register), the planes textures (t registers).
    const auto* backendLayout = static_cast<const PipelineLayout*>(FromAPI(layout));
    const BindGroupLayoutInternalBase* group = backendLayout->GetBindGroupLayout(0);
    // The layout replaces binding 1 by three bindings of its own. The expansion gives their
    // binding numbers, which are not yet registers.
    const ExternalTextureBindingExpansion& expansion =
        group->GetExternalTextureBindingExpansionMap().at(1);
    const RegisterSlots& slots = backendLayout->GetRegisterSlots();
    // Register slots are indexed by group, then by packed binding index, then by stage.
    // GetBindingIndex turns the expansion's binding number into the packed index, and the final 1
    // picks the fragment stage.
    auto fragmentRegister = [&](BindingNumber binding) {
        return slots[0][group->GetBindingIndex(binding)][1];
    };
    // Each field is compared with the register of its own expansion member, so swapping two fields
    // fails even though all three registers are in use.
    const lumo::hlsl::writer::ExternalTexture& mapped = bindings.external_texture.at({0, 1});
    EXPECT_EQ(mapped.metadata, (BindingPoint{0, fragmentRegister(expansion.params)}));
    EXPECT_EQ(mapped.plane0, (BindingPoint{0, fragmentRegister(expansion.plane0)}));
    EXPECT_EQ(mapped.plane1, (BindingPoint{0, fragmentRegister(expansion.plane1)}));
    // The parameters are the only uniform buffer in the layout, so they get b0. That does not
    // clash with plane 0 at t0, which is in another register class.
    EXPECT_EQ(mapped.metadata.binding, 0u);
    // The two planes are the layout's only textures.
    EXPECT_EQ((std::vector<uint32_t>{mapped.plane0.binding, mapped.plane1.binding}),
              (std::vector<uint32_t>{0, 1}));
    EXPECT_NE(mapped.plane0, mapped.plane1);
    // The sampler declared beside the video keeps its plain mapping to s0, and the expansion takes
    // no sampler register.
    EXPECT_EQ(bindings.sampler.at({0, 0}), (BindingPoint{0, 0}));
}

// The constant arrives under the string key "7", the id given in @id(7), and has to come out under
// the number 7 with the value 2.5 rather than the default 1.0. The exact map comparison also shows
// that `unused`, which cs does not read, adds no entry.
TEST_F(D3D11ShaderRequestTest, OverrideValuesAreKeyedByOverrideId) {
    WGPUDevice device = MakeDevice({});
    ASSERT_NE(device, nullptr);
    WGPUShaderModule module = MakeModule(device, R"(
@id(7) override scale : f32 = 1.0;
override unused : u32 = 2u;
@group(0) @binding(0) var<storage, read_write> data : array<f32>;
@compute @workgroup_size(1) fn cs() { data[0] = scale; }
@compute @workgroup_size(1) fn plain() { data[0] = 1.0; }
)");
    WGPUPipelineLayout layout = MakeLayout(
        device, {{BufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage)}});
    d3d::D3DCompilationRequest request =
        Request(module, "cs", SingleShaderStage::Compute, layout, {{"7", 2.5}});
    EXPECT_EQ(request.hlsl.overrideValues, (std::map<uint16_t, double>{{7, 2.5}}));
}

// One row of the flags table: device toggles and the module's own strict math choice go in, the
// complete FXC flag word comes out.
struct FlagsCase {
    const char* name;
    std::vector<const char*> enabledToggles;
    // Three states: nullopt leaves the choice to the device's toggle, while true or false is the
    // module's own answer and wins over the toggle.
    std::optional<bool> strictMath;
    uint32_t flags;
};

// Needs no request, only a device and a module, so it builds on the pipeline fixture directly.
class D3D11CompileFlagsTest : public D3D11PipelineTest,
                              public ::testing::WithParamInterface<FlagsCase> {};

// Compares the whole word instead of single bits, so an extra flag fails a row just as a missing
// one does.
TEST_P(D3D11CompileFlagsTest, FlagsFollowTogglesAndTheModulesStrictMath) {
    const FlagsCase& c = GetParam();
    WGPUDevice device = MakeDevice({c.enabledToggles});
    ASSERT_NE(device, nullptr);
    WGPUShaderModule module = MakeModule(device, kStagesWgsl, c.strictMath);
    EXPECT_EQ(GetD3D11CompileFlags(FromAPI(device), FromAPI(module)), c.flags);
}

// Strictness is the 0x2000 bit, and clearing it turns 0x6008 into 0x4008. fxc_optimizations drops
// the 0x4000 bit instead, leaving 0x2008. Debug symbols add 1 and 4 to the default: 0x6008 + 5 =
// 0x600D.
INSTANTIATE_TEST_SUITE_P(
    ,
    D3D11CompileFlagsTest,
    ::testing::ValuesIn(std::vector<FlagsCase>{
        // OPTIMIZATION_LEVEL0 | IEEE_STRICTNESS | PACK_MATRIX_ROW_MAJOR.
        {"Defaults", {}, std::nullopt, 0x6008},
        {"StrictMathFalse", {}, false, 0x4008},
        {"StrictMathTrueOverridesTheToggle", {"d3d_disable_ieee_strictness"}, true, 0x6008},
        {"IeeeStrictnessDisabled", {"d3d_disable_ieee_strictness"}, std::nullopt, 0x4008},
        {"FxcOptimizations", {"fxc_optimizations"}, std::nullopt, 0x2008},
        // DEBUG | SKIP_OPTIMIZATION on top.
        {"DebugSymbols", {"emit_hlsl_debug_symbols"}, std::nullopt, 0x600D},
    }),
    [](const ::testing::TestParamInfo<FlagsCase>& info) { return info.param.name; });

// An embedder cache that records the keys it is asked for and answers none.
struct KeyRecordingCache {
    // The device calls this through a C function pointer, so it is static and finds its recorder
    // through userdata. The key is copied with its explicit size because keys hold null bytes.
    // Returning 0 reports a miss, which forces the pipeline to compile and then store.
    static size_t Load(const void* key, size_t size, void*, size_t, void* userdata) {
        static_cast<KeyRecordingCache*>(userdata)->keys.emplace_back(static_cast<const char*>(key),
                                                                     size);
        return 0;
    }
    // Counts the calls and drops the data, so a later load still misses.
    static void Store(const void*, size_t, const void*, size_t, void* userdata) {
        ++static_cast<KeyRecordingCache*>(userdata)->stores;
    }
    // In the order asked, with repeats kept, so the tests can count lookups as well as compare
    // them.
    std::vector<std::string> keys;
    int stores = 0;
};

// The compute pipeline asks the blob cache for exactly the key of the request
// built above; the generated HLSL compiles, and its output is stored once.
TEST_F(D3D11ShaderRequestTest, ThePipelineLooksUpTheRequestsKey) {
    KeyRecordingCache recorder;
    // The cache callbacks reach the device through a struct chained to its descriptor, so this
    // test requests the device itself instead of using MakeDevice.
    WGPUVeltCacheDeviceDescriptor cache = {};
    cache.chain.sType = WGPUSType_VeltCacheDeviceDescriptor;
    cache.isolationKey = {"keys", WGPU_STRLEN};
    cache.loadDataFunction = &KeyRecordingCache::Load;
    cache.storeDataFunction = &KeyRecordingCache::Store;
    cache.functionUserdata = &recorder;
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDeviceDescriptor descriptor = {};
    descriptor.nextInChain = &cache.chain;
    WGPUDevice device = nullptr;
    WGPURequestDeviceCallbackInfo callbackInfo = {};
    // With this mode the callback runs only inside a wait, so `device` is set by the time Wait
    // returns and the local it points to is still alive.
    callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    callbackInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice result, WGPUStringView,
                               void* out, void*) { *static_cast<WGPUDevice*>(out) = result; };
    callbackInfo.userdata1 = &device;
    Wait(Procs().adapterRequestDevice(adapter, &descriptor, callbackInfo));
    ASSERT_NE(device, nullptr);
    // Hands the device to the fixture's list, since it did not come from MakeDevice.
    mDevices.push_back(device);

    WGPUShaderModule module = MakeModule(device, kStagesWgsl);
    WGPUPipelineLayout layout = MakeLayout(
        device, {{BufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage)}});
    WGPUComputePipelineDescriptor pipelineDescriptor = {};
    pipelineDescriptor.layout = layout;
    pipelineDescriptor.compute.module = module;
    pipelineDescriptor.compute.entryPoint = {"csCount", WGPU_STRLEN};
    // The scope surrounds pipeline creation, so a validation error raised there is reported by the
    // pop below instead of going to the device's uncaptured error handling.
    Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
    mComputePipelines.push_back(Procs().deviceCreateComputePipeline(device, &pipelineDescriptor));
    WGPUPopErrorScopeCallbackInfo popInfo = {};
    popInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView, void* out,
                          void*) { *static_cast<WGPUErrorType*>(out) = type; };
    WGPUErrorType errorType = WGPUErrorType_NoError;
    popInfo.userdata1 = &errorType;
    Wait(Procs().devicePopErrorScope(device, popInfo));
    EXPECT_EQ(errorType, WGPUErrorType_NoError);

    // The name has 21 characters and the explicit null makes 22. The length has to be given,
    // because the constructor that takes only a pointer would stop before the null.
    const std::string marker("D3DCompilationRequest\0", 22);
    std::vector<std::string> requestKeys;
    for (const std::string& key : recorder.keys) {
        // The cache may be asked for other kinds of entry as well, so only keys that contain the
        // marker count as compilation requests.
        if (key.find(marker) != std::string::npos) {
            requestKeys.push_back(key);
        }
    }
    // Fatal, because element 0 is read below. Exactly one is expected: a compute pipeline has a
    // single stage to compile.
    ASSERT_EQ(requestKeys.size(), 1u);
    // Same module, entry point, stage and layout as the pipeline, with the helper's 0x6008 equal
    // to the flags of a device with default toggles.
    d3d::D3DCompilationRequest request =
        Request(module, "csCount", SingleShaderStage::Compute, layout);
    const CacheKey expected = request.CreateCacheKey(FromAPI(device));
    // The expected key is turned into a string by pointer and size, the same way Load records it,
    // so embedded nulls take part in the comparison.
    EXPECT_EQ(requestKeys[0],
              std::string(reinterpret_cast<const char*>(expected.data()), expected.size()));
    EXPECT_EQ(recorder.stores, 1);
}

// A render pipeline compiles its vertex stage with the locations its
// fragment stage reads: the key the cache is asked for is that of the
// request with them.
TEST_F(D3D11ShaderRequestTest, VertexStageIsCompiledWithTheFragmentsLocations) {
    KeyRecordingCache recorder;
    WGPUVeltCacheDeviceDescriptor cache = {};
    cache.chain.sType = WGPUSType_VeltCacheDeviceDescriptor;
    cache.isolationKey = {"keys", WGPU_STRLEN};
    cache.loadDataFunction = &KeyRecordingCache::Load;
    cache.storeDataFunction = &KeyRecordingCache::Store;
    cache.functionUserdata = &recorder;
    WGPUAdapter adapter = RequestAdapter();
    ASSERT_NE(adapter, nullptr);
    WGPUDeviceDescriptor deviceDescriptor = {};
    deviceDescriptor.nextInChain = &cache.chain;
    WGPUDevice device = nullptr;
    WGPURequestDeviceCallbackInfo callbackInfo = {};
    callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    callbackInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice result, WGPUStringView,
                               void* out, void*) { *static_cast<WGPUDevice*>(out) = result; };
    callbackInfo.userdata1 = &device;
    Wait(Procs().adapterRequestDevice(adapter, &deviceDescriptor, callbackInfo));
    ASSERT_NE(device, nullptr);
    mDevices.push_back(device);

    // vs writes locations 1, 2 and 5, but fs reads only 1 and 5. The unread location 2 is what
    // makes the set of locations differ from everything the vertex stage outputs.
    WGPUShaderModule module = MakeModule(device, R"(
struct Out {
    @builtin(position) position : vec4f,
    @location(1) a : vec4f,
    @location(2) b : vec4f,
    @location(5) c : vec4f,
}
@vertex fn vs() -> Out { return Out(vec4f(0.0), vec4f(1.0), vec4f(2.0), vec4f(3.0)); }
@fragment fn fs(@location(1) a : vec4f, @location(5) c : vec4f) -> @location(0) vec4f {
    return a + c;
}
)");
    // Neither entry point uses a binding, so the layout has no groups.
    WGPUPipelineLayout layout = MakeLayout(device, {});
    WGPUColorTargetState target = {};
    target.format = WGPUTextureFormat_RGBA8Unorm;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment = {};
    fragment.module = module;
    fragment.entryPoint = {"fs", WGPU_STRLEN};
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor = {};
    descriptor.layout = layout;
    descriptor.vertex.module = module;
    descriptor.vertex.entryPoint = {"vs", WGPU_STRLEN};
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    // One sample, all mask bits set, no alpha to coverage. A zero-initialized descriptor would
    // give a sample count of 0, which WebGPU rejects.
    descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
    descriptor.fragment = &fragment;
    Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
    WGPURenderPipeline pipeline = Procs().deviceCreateRenderPipeline(device, &descriptor);
    // The pipeline is never drawn with. Its lookups were made while it was created, so it can be
    // released at once.
    Procs().renderPipelineRelease(pipeline);
    WGPUPopErrorScopeCallbackInfo popInfo = {};
    popInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView, void*, void*) {};
    Wait(Procs().devicePopErrorScope(device, popInfo));

    // Both stages are compiled: the vertex stage's key is among the two asked for.
    const std::string marker("D3DCompilationRequest\0", 22);
    std::vector<std::string> requestKeys;
    for (const std::string& key : recorder.keys) {
        if (key.find(marker) != std::string::npos) {
            requestKeys.push_back(key);
        }
    }
    // One key per stage. A third would mean that a stage was looked up twice.
    ASSERT_EQ(requestKeys.size(), 2u);

    auto* backendModule = static_cast<ShaderModule*>(FromAPI(module));
    // Built by hand instead of through Request, because that helper passes no locations. The stage
    // is a local here, so it has to outlive the request made from it.
    ProgrammableStage vertex;
    vertex.module = backendModule;
    vertex.entryPoint = "vs";
    vertex.metadata = backendModule->GetEntryPoint("vs").AcquireSuccess();
    const EntryPointMetadata* fragmentMetadata =
        backendModule->GetEntryPoint("fs").AcquireSuccess();
    // Turns the fragment stage's used variables into one bit per location.
    const std::bitset<32> locations =
        UsedInterStageLocations(fragmentMetadata->usedInterStageVariables);
    // Bits 1 and 5 give 2 + 32 = 34. Bit 2 stays clear, since fs does not read that location.
    EXPECT_EQ(locations.to_ulong(), (1ul << 1) | (1ul << 5));
    // The flags are computed for this device and module, and the locations go where Request passes
    // nullopt.
    auto request = backendModule->BuildCompilationRequest(
        vertex, SingleShaderStage::Vertex, static_cast<const PipelineLayout*>(FromAPI(layout)),
        GetD3D11CompileFlags(FromAPI(device), backendModule), locations, std::nullopt);
    ASSERT_FALSE(request.IsError());
    d3d::D3DCompilationRequest withLocations = request.AcquireSuccess();
    EXPECT_TRUE(withLocations.hlsl.writerOptions.truncate_interstage_variables);
    // The set reaches the HLSL writer's options unchanged, and truncation is on beside it.
    EXPECT_EQ(withLocations.hlsl.writerOptions.interstage_locations, locations);
    const CacheKey expected = withLocations.CreateCacheKey(FromAPI(device));
    const std::string expectedKey(reinterpret_cast<const char*>(expected.data()), expected.size());
    // Either position is accepted, so the test does not depend on which stage is compiled first.
    EXPECT_TRUE(requestKeys[0] == expectedKey || requestKeys[1] == expectedKey);
}

}  // namespace
}  // namespace velt::native::d3d11
