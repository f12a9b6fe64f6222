// Direct3D shader compilation under Wine: HLSL translation on both roads,
// FXC (Wine's compiler) on shader models 5.0 and 5.1 and its refusals, the dumps, the cache helper
// later Direct3D tests draw with, and DXC's arguments and result handling
// against a stand-in IDxcCompiler3.
#include "velt/native/d3d/ShaderUtils.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
// <windows.h> defines CONST, which Lumo's containers use as a template
// parameter name.
#pragma push_macro("CONST")
#undef CONST
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/hlsl/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#pragma pop_macro("CONST")
#include "velt/native/CacheRequest.h"
#include "velt/native/LumoProgram.h"
#include "velt/native/WorkgroupSize.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/D3DShaderTestHelpers.h"

namespace velt::native::d3d {
namespace {

// Exercises the path from WGSL through HLSL to bytecode, piece by piece and then as whole
// requests. A module is made from WGSL, MakeRequest turns one entry point into a request, and
// TranslateToHLSL, CompileShaderFromRequest or LoadCachedOrRun consumes that request by move, so
// whatever a test still needs is read out first. FXC tests run a real compiler and look inside the
// DXBC; DXC tests steer a fake compiler through a FakeDxcBehaviour that the test owns and that
// must outlive every COM object pointing at it. A live-object count then shows whether references
// were released.
constexpr char kTriangleWgsl[] = R"(
    @vertex fn vs(@builtin(vertex_index) VertexIndex : u32) -> @builtin(position) vec4f {
        var pos = array(vec2f(0.0, 0.5), vec2f(-0.5, -0.5), vec2f(0.5, -0.5));
        return vec4f(pos[VertexIndex], 0, 1);
    }

    @fragment fn fs() -> @location(0) vec4f {
        return vec4f(1, 0, 0, 1);
    }
)";

// Entry points of every stage, with what the vertex ones read.
constexpr char kStagesWgsl[] = R"(
    override scale : f32 = 2.0;
    var<workgroup> shared_counter : atomic<u32>;

    fn helper_value(v : f32) -> f32 { return v * scale; }

    @vertex fn plain_vertex() -> @builtin(position) vec4f {
        return vec4f(helper_value(1.0));
    }
    @vertex fn both_indices(@builtin(vertex_index) v : u32, @builtin(instance_index) i : u32)
        -> @builtin(position) vec4f {
        return vec4f(f32(v + i));
    }
    @vertex fn instance_only(@builtin(instance_index) i : u32) -> @builtin(position) vec4f {
        return vec4f(f32(i));
    }
    @fragment fn colour_out() -> @location(0) vec4f { return vec4f(helper_value(0.5)); }
    @compute @workgroup_size(8, 8) fn small_compute() {
        atomicAdd(&shared_counter, 1u);
    }
    @compute @workgroup_size(1024) fn oversized_compute() {}
)";

// Takes the error by value because AcquireError consumes it. Callers stream the result after a
// gtest check, and that part runs only when the check fails, so a successful result is not moved
// from.
std::string ErrorMessage(MaybeError error) {
    return error.IsError() ? error.AcquireError()->GetMessage() : std::string();
}

// The parameter picks the road: true generates from IR, false from the syntax tree. Each TEST_P
// below therefore states something that must hold on both.
class D3DTranslateTest : public D3DShaderTestBase, public testing::WithParamInterface<bool> {
  protected:
    bool FromIR() const { return GetParam(); }

    // The HLSL of `entryPoint`, or the test failed.
    CompiledShaderOutput Translate(ShaderModuleBase* module,
                                   const char* entryPoint,
                                   SingleShaderStage stage,
                                   bool disableSymbolRenaming = false) {
        D3DCompilationRequest request = MakeRequest(module, entryPoint, stage);
        request.hlsl.generateFromIR = FromIR();
        // On the IR road the request carries no first-index uniform space and no uniform
        // remappings. These belong to the first-index uniform, which the syntax-tree road adds to
        // vertex stages.
        if (FromIR()) {
            request.hlsl.firstIndexUniformSpace = 0;
            request.hlsl.writerOptions.bindings.uniform.clear();
        }
        request.hlsl.disableSymbolRenaming = disableSymbolRenaming;
        // Starts out default-constructed, and a failed translation leaves it so. The check below
        // is non-fatal, which means a caller still gets this empty output back and its own checks
        // run on it.
        CompiledShaderOutput output;
        MaybeError result = TranslateToHLSL(std::move(request.hlsl), &mPlatform, &output);
        EXPECT_FALSE(result.IsError()) << ErrorMessage(std::move(result));
        return output;
    }
};

INSTANTIATE_TEST_SUITE_P(Roads,
                         D3DTranslateTest,
                         testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Names the instances, giving for example
                             // Roads/D3DTranslateTest.OverrideValuesAreSubstituted/IR instead of a
                             // bare index.
                             return info.param ? "IR" : "SyntaxTree";
                         });

TEST_P(D3DTranslateTest, SampleShaderNamesItsEntryPointAndReadsTheVertexIndex) {
    ShaderModuleBase* module = MakeModule(kTriangleWgsl);
    CompiledShaderOutput vertex = Translate(module, "vs", SingleShaderStage::Vertex);
    EXPECT_NE(vertex.hlslText.find("velt_entry_point("), std::string::npos) << vertex.hlslText;
    EXPECT_TRUE(vertex.readsVertexIndex);
    EXPECT_FALSE(vertex.readsInstanceIndex);
    // Translation fills in the text and the two index flags; bytecode comes from the later compile
    // step, so the blob must still be empty here.
    EXPECT_TRUE(vertex.bytecodeBlob.Empty());

    CompiledShaderOutput fragment = Translate(module, "fs", SingleShaderStage::Fragment);
    EXPECT_NE(fragment.hlslText.find("velt_entry_point("), std::string::npos);
    // Both entry points live in one module, so this shows that the vertex one was cut away before
    // the fragment text was written.
    EXPECT_EQ(fragment.hlslText.find("vs("), std::string::npos) << fragment.hlslText;
    EXPECT_FALSE(fragment.readsVertexIndex);
    EXPECT_FALSE(fragment.readsInstanceIndex);
}

TEST_P(D3DTranslateTest, EveryStageKeepsOnlyItsEntryPoint) {
    struct Case {
        const char* entryPoint;
        SingleShaderStage stage;
        bool vertexIndex;
        bool instanceIndex;
    };
    // The flags follow the WGSL parameters: both_indices declares vertex_index and instance_index,
    // instance_only just the second, and plain_vertex neither. Fragment and compute stages report
    // false for both.
    const Case kCases[] = {
        {"plain_vertex", SingleShaderStage::Vertex, false, false},
        {"both_indices", SingleShaderStage::Vertex, true, true},
        {"instance_only", SingleShaderStage::Vertex, false, true},
        {"colour_out", SingleShaderStage::Fragment, false, false},
        {"small_compute", SingleShaderStage::Compute, false, false},
    };
    ShaderModuleBase* module = MakeModule(kStagesWgsl);
    // Holds the requested entry point's own name too, since that one is written as
    // velt_entry_point. oversized_compute is looked for but not translated, because its workgroup
    // size would fail the limits check.
    const char* kNames[] = {"plain_vertex", "both_indices",  "instance_only",
                            "colour_out",   "small_compute", "oversized_compute"};
    for (const Case& c : kCases) {
        CompiledShaderOutput output = Translate(module, c.entryPoint, c.stage);
        EXPECT_NE(output.hlslText.find("velt_entry_point("), std::string::npos) << c.entryPoint;
        for (const char* name : kNames) {
            EXPECT_EQ(output.hlslText.find(name), std::string::npos)
                << c.entryPoint << " holds " << name;
        }
        EXPECT_EQ(output.readsVertexIndex, c.vertexIndex) << c.entryPoint;
        EXPECT_EQ(output.readsInstanceIndex, c.instanceIndex) << c.entryPoint;
    }
}

// The syntax-tree road's first-index uniform (group 4 binding 0, moved to
// register b13 as the Direct3D 11 backend does) appears only in vertex stages.
TEST_F(D3DShaderTestBase, FirstIndexOffsetOnlyForVertexStages) {
    ShaderModuleBase* module = MakeModule(kStagesWgsl);
    // both_indices is the vertex case because it reads both indices; colour_out comes from the
    // same module, so the difference in the text is due to the stage and the entry point alone.
    for (auto [entryPoint, stage, expected] :
         {std::tuple("both_indices", SingleShaderStage::Vertex, true),
          std::tuple("colour_out", SingleShaderStage::Fragment, false)}) {
        D3DCompilationRequest request = MakeRequest(module, entryPoint, stage);
        CompiledShaderOutput output;
        // A null platform is allowed and just means that no trace events are sent.
        ASSERT_FALSE(TranslateToHLSL(std::move(request.hlsl), nullptr, &output).IsError());
        EXPECT_EQ(output.hlslText.find("register(b13)") != std::string::npos, expected)
            << output.hlslText;
    }
}

TEST_P(D3DTranslateTest, SymbolRenamingFollowsTheToggle) {
    ShaderModuleBase* module = MakeModule(kStagesWgsl);
    // plain_vertex calls helper_value, so the helper survives the cut to one entry point and its
    // name can be looked for. An entry point without helpers would pass the renamed half without
    // proving anything.
    CompiledShaderOutput kept =
        Translate(module, "plain_vertex", SingleShaderStage::Vertex, /*disable=*/true);
    EXPECT_NE(kept.hlslText.find("helper_value"), std::string::npos) << kept.hlslText;
    // The entry point gets its fixed name even when the other symbols keep theirs, because the
    // compile step looks it up by that name.
    EXPECT_NE(kept.hlslText.find("velt_entry_point("), std::string::npos);
    CompiledShaderOutput renamed = Translate(module, "plain_vertex", SingleShaderStage::Vertex);
    EXPECT_EQ(renamed.hlslText.find("helper_value"), std::string::npos) << renamed.hlslText;
}

// Overrides reach the text (with an empty map the defaults hold).
TEST_P(D3DTranslateTest, OverrideValuesAreSubstituted) {
    ShaderModuleBase* module = MakeModule(kStagesWgsl);
    D3DCompilationRequest request = MakeRequest(module, "colour_out", SingleShaderStage::Fragment);
    request.hlsl.generateFromIR = FromIR();
    // Key 0 is the module's one override, scale, which declares no @id of its own. 7.25 has an
    // exact binary form, so it is printed without rounding and can be searched for as text.
    request.hlsl.overrideValues[0] = 7.25;
    CompiledShaderOutput output;
    ASSERT_FALSE(TranslateToHLSL(std::move(request.hlsl), nullptr, &output).IsError());
    EXPECT_NE(output.hlslText.find("7.25"), std::string::npos) << output.hlslText;
    // The default 2.0 must be gone: colour_out reaches scale through helper_value, and a leftover
    // 2.0f would mean that the default had been used as well as, or instead of, the given value.
    EXPECT_EQ(output.hlslText.find("2.0f"), std::string::npos) << output.hlslText;
}

TEST_P(D3DTranslateTest, OversizedWorkgroupFailsWithTheLimitsError) {
    ShaderModuleBase* module = MakeModule(kStagesWgsl);
    D3DCompilationRequest request =
        MakeRequest(module, "oversized_compute", SingleShaderStage::Compute);
    request.hlsl.generateFromIR = FromIR();
    // Copied out now because the request's inputs are moved into the translation below. The check
    // at the end uses it to show that 1024 really exceeds this device's limit, without which the
    // test would rest on a wrong premise.
    const uint32_t limit = request.hlsl.limits.maxComputeWorkgroupSizeX;
    CompiledShaderOutput output;
    // A marker that must survive: a failing translation leaves its output as it was, even on the
    // IR road, where the size is checked only after the text has been generated.
    output.hlslText = "before";
    MaybeError result = TranslateToHLSL(std::move(request.hlsl), nullptr, &output);
    ASSERT_TRUE(result.IsError());
    // The expected message comes from the validator itself, called with the same 1024 x 1 x 1 size
    // and the device's limits, so a change in its wording does not break this test.
    ResultOrError<WorkgroupSize> expected = ValidateComputeStageWorkgroupSize(
        1024, 1, 1, 0, false, 0, WorkgroupLimits::FromLimits(FromAPI(mDevice)->GetLimits()),
        WorkgroupLimits::FromLimits(FromAPI(mDevice)->GetLimits()));
    ASSERT_TRUE(expected.IsError());
    EXPECT_EQ(result.AcquireError()->GetMessage(), expected.AcquireError()->GetMessage());
    EXPECT_LT(limit, 1024u);
    EXPECT_EQ(output.hlslText, "before");
}

// The IR road's text for `inputs` when the program is lowered again for that
// request alone, as every request did before a module's requests could share
// one lowering; empty (and the test failed) when that fails.
std::string HlslOfAFreshLowering(const HlslTranslationInputs& inputs) {
    Ref<LumoProgram> program = inputs.module->GetLumoProgram().AcquireSuccess();
    // Lowers the whole program anew on each call, so nothing done to this module by the two
    // transforms below can reach another request.
    auto lowered = lumo::wgsl::reader::ProgramToLoweredIR(program->program);
    if (lowered != lumo::Success) {
        ADD_FAILURE() << lowered.Failure();
        return {};
    }
    const std::string name(inputs.entryPointName);
    lumo::core::ir::transform::SubstituteOverridesConfig config;
    config.map.insert(inputs.overrideValues.begin(), inputs.overrideValues.end());
    // The module is cut down to the entry point first and the overrides are then replaced in what
    // remains. Both steps change the lowered module in place, and the || stops at the first that
    // fails.
    if (lumo::core::ir::transform::SingleEntryPoint(lowered.Get(), name) != lumo::Success ||
        lumo::core::ir::transform::SubstituteOverrides(lowered.Get(), config) != lumo::Success) {
        ADD_FAILURE() << "the fresh lowering of " << name << " does not cut";
        return {};
    }
    // Works on a copy: the caller moves the same inputs into TranslateToHLSL afterwards, and they
    // must still hold the request's own options by then.
    lumo::hlsl::writer::Options options = inputs.writerOptions;
    // The toggle is phrased the other way round: disableSymbolRenaming true keeps the names, so
    // stripping is its negation.
    options.strip_all_names = !inputs.disableSymbolRenaming;
    options.entry_point_name = kD3DEntryPointName;
    auto generated = lumo::hlsl::writer::Generate(lowered.Get(), options);
    if (generated != lumo::Success) {
        ADD_FAILURE() << generated.Failure();
        return {};
    }
    return generated->hlsl;
}

// The IR road writes each entry point's text exactly as a lowering of its
// own would, for a program lowered once for all its requests, whether its
// entry points share little of it (the six of kStagesWgsl) or most (the
// triangle's two each reach most of it); asked twice, with other override
// values, and with names kept.
TEST_F(D3DShaderTestBase, IRRoadTextIsThatOfALoweringOfItsOwn) {
    struct Case {
        const char* wgsl;
        std::vector<std::pair<const char*, SingleShaderStage>> entryPoints;
    };
    // oversized_compute is left out since its workgroup size is refused and there would be no text
    // to compare. The triangle module declares no override, so the value set in round 1 matches
    // nothing there and must not change the outcome.
    const Case kCases[] = {
        {kStagesWgsl,
         {{"plain_vertex", SingleShaderStage::Vertex},
          {"both_indices", SingleShaderStage::Vertex},
          {"instance_only", SingleShaderStage::Vertex},
          {"colour_out", SingleShaderStage::Fragment},
          {"small_compute", SingleShaderStage::Compute}}},
        {kTriangleWgsl, {{"vs", SingleShaderStage::Vertex}, {"fs", SingleShaderStage::Fragment}}},
    };
    for (const Case& c : kCases) {
        ShaderModuleBase* module = MakeModule(c.wgsl);
        Ref<LumoProgram> program = module->GetLumoProgram().AcquireSuccess();
        // The premise of the comparison: for these programs one shared lowering counts as the
        // cheaper choice. If that stopped holding, the texts could still agree without the sharing
        // having been tested.
        ASSERT_TRUE(lumo::wgsl::reader::LoweringOnceIsCheaper(program->program));
        // Round 0 uses the defaults, round 1 sets override 0 to 7.25 and round 2 keeps the names.
        // Round 2 goes back to an empty override map, so a substitution from round 1 that had
        // leaked into shared state would show up as a text differing from the fresh one.
        for (int round = 0; round < 3; ++round) {
            for (const auto& [entryPoint, stage] : c.entryPoints) {
                D3DCompilationRequest request = MakeRequest(module, entryPoint, stage);
                request.hlsl.generateFromIR = true;
                request.hlsl.writerOptions.bindings.uniform.clear();
                if (round == 1) {
                    request.hlsl.overrideValues[0] = 7.25;
                }
                request.hlsl.disableSymbolRenaming = round == 2;
                // Has to come before the translation, which moves the inputs away. An empty string
                // means that the helper has already reported a failure, so the assertion below
                // ends the test there.
                const std::string expected = HlslOfAFreshLowering(request.hlsl);
                ASSERT_FALSE(expected.empty()) << entryPoint;
                CompiledShaderOutput output;
                MaybeError result = TranslateToHLSL(std::move(request.hlsl), nullptr, &output);
                ASSERT_FALSE(result.IsError()) << ErrorMessage(std::move(result));
                EXPECT_EQ(output.hlslText, expected) << entryPoint << " in round " << round;
            }
        }
    }
}

// A compute entry point HLSL cannot express (push constants) with an
// oversized workgroup: the IR road reports the generation failure, since it
// checks the size only on the generated output; the syntax-tree road checks
// the size first.
TEST_F(D3DShaderTestBase, GenerationFailureAndOversizedWorkgroup) {
    // An experimental feature: only with unsafe APIs allowed.
    const char* kUnsafe[] = {"allow_unsafe_apis"};
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    toggles.enabledToggleCount = 1;
    // The descriptor only points at the array and its string, so kUnsafe must stay alive until
    // MakeDevice has returned.
    toggles.enabledToggles = kUnsafe;
    WGPUDevice device =
        MakeDevice(&toggles.chain, {WGPUFeatureName_QuorvexExperimentalImmediateData});
    ASSERT_NE(device, nullptr);
    ShaderModuleBase* module = MakeModule(R"(
        enable quorvex_experimental_push_constant;
        var<push_constant> constants : vec4u;
        @compute @workgroup_size(1024) fn main() { _ = constants; }
    )",
                                          device);
    ASSERT_NE(module, nullptr);
    for (bool fromIR : {true, false}) {
        D3DCompilationRequest request = MakeRequest(module, "main", SingleShaderStage::Compute);
        request.hlsl.generateFromIR = fromIR;
        // No output is given: both roads are expected to fail here, and a failing translation does
        // not write to it.
        MaybeError result = TranslateToHLSL(std::move(request.hlsl), nullptr, nullptr);
        ASSERT_TRUE(result.IsError()) << fromIR;
        const std::string message = result.AcquireError()->GetMessage();
        // Compares the prefix test with the road itself: the IR road must report the generation
        // failure, and the syntax-tree road must report something else, as it stops at the
        // workgroup size before generating anything.
        EXPECT_EQ(message.starts_with("An error occurred while generating HLSL:\n"), fromIR)
            << message;
    }
}

// ---- FXC: under Wine, Wine 10's compiler (vkd3d-shader) through the stage's d3dcompiler_47.dll
// ----

constexpr char kHandWrittenVertex[] = R"(
    float4 velt_entry_point(uint id : SV_VertexID) : SV_Position {
        return float4(float(id), 0.0f, 0.0f, 1.0f);
    }
)";
// Needs no inputs and returns a constant, so what it compiles to depends on little more than the
// profile and the entry point name.
constexpr char kHandWrittenPixel[] = R"(
    float4 velt_entry_point() : SV_Target0 { return float4(1.0f, 0.0f, 0.0f, 1.0f); }
)";
// The space1 in the register is syntax of shader model 5.1 and later, so this text needs the
// cs_5_1 profile it is paired with and would be refused under cs_5_0.
constexpr char kHandWrittenCompute[] = R"(
    RWByteAddressBuffer output : register(u0, space1);
    [numthreads(1, 1, 1)] void velt_entry_point() { output.Store(0, 7u); }
)";

// The version token of the shader program in DXBC `bytes` (its SHDR or SHEX chunk), or 0.
uint32_t ProgramVersion(const uint8_t* bytes, size_t size) {
    // Reads four bytes at any offset, copying them because chunk data need not be aligned for a
    // direct load. An offset too close to the end gives 0 instead of reading past the buffer.
    auto word = [&](size_t at) {
        uint32_t value = 0;
        if (at + 4 <= size) {
            std::memcpy(&value, bytes + at, 4);
        }
        return value;
    };
    // 32 bytes is the fixed part of a DXBC container: the magic comes first, the chunk count sits
    // at byte 28 and the table of chunk offsets starts at byte 32.
    if (size < 32 || std::memcmp(bytes, "DXBC", 4) != 0) {
        return 0;
    }
    for (uint32_t chunk = 0; chunk < word(28); ++chunk) {
        // Each table entry is a 4-byte offset from the start of the container, so the entry for
        // chunk 2 is read at 32 + 8 = 40. An entry lying beyond the buffer reads as 0, which leads
        // back to the magic and matches neither tag below.
        const size_t offset = word(32 + 4 * chunk);
        // A chunk opens with a 4-byte tag and a 4-byte size, and the version token is the first
        // word of its data. Hence 12 bytes must fit and the token is read at offset + 8.
        if (offset + 12 <= size && (std::memcmp(bytes + offset, "SHDR", 4) == 0 ||
                                    std::memcmp(bytes + offset, "SHEX", 4) == 0)) {
            return word(offset + 8);
        }
    }
    return 0;
}

// Tests that need the real compiler. The assertion in SetUp is fatal, and gtest then skips the
// test body, so a missing DLL gives one clear failure and not a call through a null function
// pointer.
class D3DFXCTest : public D3DShaderTestBase {
  protected:
    void SetUp() override {
        D3DShaderTestBase::SetUp();
        ASSERT_NE(TestFXCompiler().first, nullptr) << "no d3dcompiler_47.dll beside the tests";
    }

    BytecodeCompileInputs Inputs(const char* profile) {
        BytecodeCompileInputs inputs;
        // 0x6008 is 0x8 | 0x2000 | 0x4000: row-major matrix packing, IEEE strictness and
        // optimization level 0. The dump test below passes the same value and expects exactly
        // those three names.
        inputs.d3dCompileFlags = 0x6008;
        inputs.fxcProfile = profile;
        inputs.d3dCompileFunction = TestFXCompiler().first;
        return inputs;
    }
};

// Each stage at shader model 5.1 (register spaces): DXBC whose program's version token names
// the stage (1 pixel, 0 vertex, 5 compute, in its upper half) and model 5.1 (0x51).
TEST_F(D3DFXCTest, ShaderModel51CompilesEachStage) {
    for (auto [profile, hlsl, programType] :
         {std::tuple("vs_5_1", kHandWrittenVertex, 1u), std::tuple("ps_5_1", kHandWrittenPixel, 0u),
          std::tuple("cs_5_1", kHandWrittenCompute, 5u)}) {
        SCOPED_TRACE(profile);
        auto result = CompileShaderFXC(Inputs(profile), kD3DEntryPointName, hlsl,
                                       /*dumpShaders=*/false);
        ASSERT_FALSE(result.IsError()) << result.AcquireError()->GetMessage();
        Microsoft::WRL::ComPtr<ID3DBlob> code = result.AcquireSuccess();
        // The stage number goes in the upper half and the model in the lower. The values expected
        // are thus 0x10051 for vs_5_1, 0x51 for ps_5_1 and 0x50051 for cs_5_1.
        EXPECT_EQ(ProgramVersion(static_cast<const uint8_t*>(code->GetBufferPointer()),
                                 code->GetBufferSize()),
                  (programType << 16) | 0x51u);
    }
}

// A text the compiler refuses fails with D3DCompile's HRESULT (E_FAIL for errors in the text)
// and the compiler's messages; with the dump the text itself follows.
TEST_F(D3DFXCTest, RefusedTextFailsWithTheCompilersMessages) {
    // The parameter list is never closed, so this is a syntax error that the parser hits whatever
    // the profile or the flags.
    constexpr char kBroken[] = "float4 velt_entry_point( : SV_Position { return 0; }";
    auto result = CompileShaderFXC(Inputs("vs_5_1"), kD3DEntryPointName, kBroken,
                                   /*dumpShaders=*/false);
    ASSERT_TRUE(result.IsError());
    const std::string shortForm = result.AcquireError()->GetMessage();
    EXPECT_TRUE(shortForm.starts_with("FXC compile failed with error: E_FAIL msg: ")) << shortForm;
    EXPECT_NE(shortForm.find("error"), std::string::npos) << shortForm;
    // The compiler's messages appear in both forms; the source text is what dumpShaders adds, so
    // it must be absent here.
    EXPECT_EQ(shortForm.find(kBroken), std::string::npos) << shortForm;
    auto dumped = CompileShaderFXC(Inputs("vs_5_1"), kD3DEntryPointName, kBroken,
                                   /*dumpShaders=*/true);
    ASSERT_TRUE(dumped.IsError());
    const std::string message = dumped.AcquireError()->GetMessage();
    EXPECT_TRUE(message.starts_with("FXC compile failed with error: E_FAIL msg: ")) << message;
    EXPECT_NE(message.find("error"), std::string::npos) << message;
    // The text comes last, behind its own heading and closed by a newline. Matching the end of the
    // message leaves the compiler's wording in the middle free to vary.
    EXPECT_TRUE(message.ends_with(std::string("\n/* Generated HLSL: */\n") + kBroken + "\n"))
        << message;
}

// Whole requests through the compile function: the HLSL generated from WGSL compiles (both
// stages of the triangle, at the requests' shader model 5.0), into DXBC of the stage.
TEST_F(D3DFXCTest, GeneratedHlslCompiles) {
    ShaderModuleBase* module = MakeModule(kTriangleWgsl);
    for (auto [entryPoint, stage, programType] :
         {std::tuple("vs", SingleShaderStage::Vertex, 1u),
          std::tuple("fs", SingleShaderStage::Fragment, 0u)}) {
        SCOPED_TRACE(entryPoint);
        auto compiled = CompileShaderFromRequest(MakeRequest(module, entryPoint, stage));
        ASSERT_FALSE(compiled.IsError()) << compiled.AcquireError()->GetMessage();
        const CompiledShaderOutput output = compiled.AcquireSuccess();
        // Same layout as for model 5.1, with 0x50 in the lower half: 0x10050 for the vertex entry
        // point and 0x50 for the fragment one.
        EXPECT_EQ(ProgramVersion(static_cast<const uint8_t*>(output.bytecodeBlob.Data()),
                                 output.bytecodeBlob.Size()),
                  (programType << 16) | 0x50u);
    }
}

TEST_F(D3DFXCTest, HandWrittenShaderCompilesIntoAWrappedBlobAndDumps) {
    auto result = CompileShaderFXC(Inputs("vs_5_0"), kD3DEntryPointName, kHandWrittenVertex,
                                   /*dumpShaders=*/false);
    ASSERT_FALSE(result.IsError()) << result.AcquireError()->GetMessage();
    Microsoft::WRL::ComPtr<ID3DBlob> code = result.AcquireSuccess();
    // Pointer and size are noted while the ComPtr still holds the buffer; it is moved into the
    // blob below and can no longer be asked afterwards.
    const void* compilerBytes = code->GetBufferPointer();
    const size_t compilerSize = code->GetBufferSize();

    CompiledShaderOutput output;
    output.bytecodeBlob = CreateBlob(std::move(code));
    // Filled in by hand because CompileShaderFXC returns only bytecode, while the dump prints the
    // text from the same output.
    output.hlslText = kHandWrittenVertex;
    // Not a copy: the blob points into the compiler's buffer.
    EXPECT_EQ(output.bytecodeBlob.Data(), compilerBytes);
    EXPECT_EQ(output.bytecodeBlob.Size(), compilerSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.bytecodeBlob.Data()), 4), "DXBC");

    struct Log {
        std::vector<std::pair<WGPULoggingType, std::string>> lines;
    } log;
    WGPULoggingCallbackInfo logging = {};
    // The lambda captures nothing, as it has to convert to a plain C function pointer; the log is
    // reached through userdata1. The message is copied by its length and not read up to a NUL.
    logging.callback = [](WGPULoggingType type, WGPUStringView message, void* userdata1, void*) {
        static_cast<Log*>(userdata1)->lines.emplace_back(type,
                                                         std::string(message.data, message.length));
    };
    logging.userdata1 = &log;
    Procs().deviceSetLoggingCallback(mDevice, logging);

    // Text, flags and disassembly go out as a single message, and the callback has run by the time
    // the call returns, which is why one line can be asserted straight away.
    DumpCompiledShader(FromAPI(mDevice), TestFXCompiler().second, output, 0x6008);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, WGPULoggingType_Info);
    const std::string expectedStart =
        std::string("/* Dumped generated HLSL */\n") + kHandWrittenVertex +
        "\n/* FXC compile flags */\n"
        "D3DCOMPILE_PACK_MATRIX_ROW_MAJOR\nD3DCOMPILE_IEEE_STRICTNESS\n"
        "D3DCOMPILE_OPTIMIZATION_LEVEL0\n\n/* Dumped disassembled DXBC */\n";
    const std::string& dump = log.lines[0].second;
    ASSERT_TRUE(dump.starts_with(expectedStart)) << dump;
    // A disassembly opens with the profile, so this shows that the bytes printed belong to the
    // shader compiled above. The rest of the listing is the disassembler's own formatting and is
    // not compared.
    EXPECT_TRUE(dump.substr(expectedStart.size()).starts_with("vs_5_0")) << dump;

    // Bytes no disassembler takes.
    CompiledShaderOutput corrupt;
    corrupt.bytecodeBlob = velt::native::CreateBlob(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
    // Flags of 0 still give an optimization line, level 1. The failed disassembly takes the place
    // of the listing inside the message, so the dump is logged all the same.
    DumpCompiledShader(FromAPI(mDevice), TestFXCompiler().second, corrupt, 0);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(log.lines[1].second.ends_with(
        "D3DCOMPILE_OPTIMIZATION_LEVEL1\n\n/* Dumped disassembled DXBC */\n"
        "D3D disassemble failed\n"))
        << log.lines[1].second;
}

TEST(DescribeFXCCompileFlagsTest, NamesEachBitThenTheOptimizationLevel) {
    // The level is a two-bit field, not one flag per level: 0 is level 1, 0x4000 level 0, 0x8000
    // level 3 and both bits together level 2. Level 1 thus has no bit of its own and is named when
    // neither is set.
    EXPECT_EQ(DescribeFXCCompileFlags(0), "D3DCOMPILE_OPTIMIZATION_LEVEL1\n");
    EXPECT_EQ(DescribeFXCCompileFlags(0x8000 | 0x5),
              "D3DCOMPILE_DEBUG\nD3DCOMPILE_SKIP_OPTIMIZATION\nD3DCOMPILE_OPTIMIZATION_LEVEL3\n");
    // 0xC000 must come out as level 2 alone, not as levels 0 and 3. The other names follow in
    // rising bit order, 0x10000 before 0x800000, however the flags were put together.
    EXPECT_EQ(DescribeFXCCompileFlags(0xC000 | 0x800000 | 0x10000),
              "D3DCOMPILE_RESERVED16\nD3DCOMPILE_DEBUG_NAME_FOR_BINARY\n"
              "D3DCOMPILE_OPTIMIZATION_LEVEL2\n");
}

// The helper later Direct3D tests draw with: the embedder's cache answers a
// request for a registered entry point with DXBC compiled at test time.
TEST_F(D3DShaderTestBase, CompiledShaderCacheHelperAnswersRequests) {
    ASSERT_NE(TestFXCompiler().first, nullptr) << "no d3dcompiler_47.dll beside the tests";
    CompiledShaderCacheForTesting cache;
    // Add compiles the text and returns an error string, empty on success. What it stores comes
    // from the handwritten HLSL, not from the WGSL of the module used below.
    ASSERT_EQ(cache.Add(SingleShaderStage::Vertex, "vs", kHandWrittenVertex, "vs_5_0",
                        /*readsVertexIndex=*/true),
              "");
    WGPUDevice device = MakeDevice(&cache.Descriptor()->chain);
    ASSERT_NE(device, nullptr);
    ShaderModuleBase* module = MakeModule(kTriangleWgsl, device);

    int compiles = 0;
    // LoadCachedOrRun calls the inner lambda only when the cache has no answer, so the counter
    // tells a hit from a miss independently of the fromCache flag.
    auto run = [&](const char* entryPoint, SingleShaderStage stage) {
        return LoadCachedOrRun<CompiledShaderOutput>(
            FromAPI(device), MakeRequest(module, entryPoint, stage), DeserializeCompiledShader,
            [&](D3DCompilationRequest request) {
                ++compiles;
                return CompileShaderFromRequest(std::move(request));
            },
            "D3D11.CompileShader");
    };
    auto hit = run("vs", SingleShaderStage::Vertex);
    ASSERT_FALSE(hit.IsError()) << hit.AcquireError()->GetMessage();
    CachedResult<CompiledShaderOutput> cached = hit.AcquireSuccess();
    EXPECT_TRUE(cached.fromCache);
    EXPECT_EQ(compiles, 0);
    EXPECT_EQ(cache.hits, 1);
    // The flag given to Add comes back through DeserializeCompiledShader, so a cached entry
    // carries the index flags along with the bytecode.
    EXPECT_TRUE(cached.value.readsVertexIndex);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cached.value.bytecodeBlob.Data()), 4),
              "DXBC");

    // Another entry point misses and is compiled.
    auto miss = run("fs", SingleShaderStage::Fragment);
    ASSERT_FALSE(miss.IsError()) << miss.AcquireError()->GetMessage();
    EXPECT_FALSE(miss.AcquireSuccess().fromCache);
    // Still the first compile: the earlier hit added none, and this miss added exactly one.
    EXPECT_EQ(compiles, 1);
}

// ---- DXC ----

TEST(MakeDXCArgumentListTest, DefaultDirect3D12Case) {
    // The argument list holds pointers into this string and into the profile, so both are named
    // locals that live on while the list is read.
    const std::wstring entryPoint = L"velt_entry_point";
    const std::u16string profile = u"vs_6_2";
    for (bool f16 : {false, true}) {
        BytecodeCompileInputs inputs;
        // These bits become /O3 (0x8000), /Zpr (0x8) and /Gis (0x2000). The list has its own fixed
        // order, /Gis, /O3, /Zpr, which the expectation below follows.
        inputs.d3dCompileFlags = 0x8000 | 0x8 | 0x2000;
        inputs.dxcProfile = profile;
        inputs.shaderF16Enabled = f16;
        std::vector<std::wstring> expected = {L"-T",           L"vs_6_2",
                                              L"-E",           L"velt_entry_point",
                                              L"-opt-disable", L"structurize-loop-exits-for-unroll",
                                              L"/Gis",         L"/O3",
                                              L"/Zpr"};
        if (f16) {
            expected.push_back(L"/enable-16bit-types");
        }
        expected.push_back(L"-HV");
        expected.push_back(L"2018");
        // Copied into strings so that the comparison is by content; comparing the raw pointers
        // would compare addresses.
        std::vector<std::wstring> arguments;
        for (const wchar_t* argument : MakeDXCArgumentList(entryPoint, inputs)) {
            arguments.push_back(argument);
        }
        // The profile view need not end in a NUL; compare its units only.
        arguments[1] = arguments[1].substr(0, profile.size());
        EXPECT_EQ(arguments, expected) << f16;
    }
}

TEST(MakeDXCArgumentListTest, FlagBitsGiveTheirArguments) {
    struct Case {
        uint32_t flags;
        std::vector<std::wstring> middle;
    };
    // Each row gives what lies between the fixed head and tail of the list. A bit need not map to
    // one argument: 0x1 yields both /Zi and /Qembed_debug, and flags of 0 still yield /O1.
    const Case kCases[] = {
        {0x0, {L"/O1"}},
        {0x4000, {L"/O0"}},
        {0x8000, {L"/O3"}},
        {0xC000, {L"/O2"}},
        {0x1000 | 0x4 | 0x1, {L"/Gec", L"/O1", L"/Od", L"/Zi", L"/Qembed_debug"}},
        {0x10 | 0x200 | 0x400 | 0x80000, {L"/O1", L"/Zpc", L"/Gfa", L"/Gfp", L"/res_may_alias"}},
        // Bits DXC has no argument for are ignored.
        {0x2 | 0x20 | 0x100000, {L"/O1"}},
    };
    const std::wstring entryPoint = L"e";
    for (const Case& c : kCases) {
        BytecodeCompileInputs inputs;
        inputs.d3dCompileFlags = c.flags;
        std::vector<const wchar_t*> list = MakeDXCArgumentList(entryPoint, inputs);
        std::vector<std::wstring> middle;
        // Skips the six leading entries (-T, profile, -E, entry point, -opt-disable and its value)
        // and stops before the trailing -HV 2018. Flags of 0 give nine entries, leaving just index
        // 6. Adding 2 on the left keeps the unsigned arithmetic from wrapping on a short list.
        for (size_t i = 6; i + 2 < list.size(); ++i) {
            middle.push_back(list[i]);
        }
        EXPECT_EQ(middle, c.middle) << std::hex << c.flags;
    }
}

// A stand-in DXC: the compile call's own result, the compilation status,
// the messages and the code are set by the test. Each object counts itself
// in gLiveFakeDxcObjects while it lives: once every reference is released
// the count is back to 0.
std::atomic<int> gLiveFakeDxcObjects{0};

// Counts the object it is part of in gLiveFakeDxcObjects.
struct FakeDxcLiveCount {
    FakeDxcLiveCount() { ++gLiveFakeDxcObjects; }
    ~FakeDxcLiveCount() { --gLiveFakeDxcObjects; }
    // Copying is deleted because a copy would skip the counting constructor yet still run the
    // destructor, and the count would go below the true number.
    FakeDxcLiveCount(const FakeDxcLiveCount&) = delete;
    FakeDxcLiveCount& operator=(const FakeDxcLiveCount&) = delete;
};

// Owns its bytes and serves both as code and as error buffer. It starts with one reference, which
// belongs to whoever called new, and deletes itself when the last one goes.
class FakeDxcBlob final : public IDxcBlobEncoding {
  public:
    explicit FakeDxcBlob(std::string bytes) : mBytes(std::move(bytes)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the member is gone after delete this. The class
        // is final, so deleting through its own type runs the full destructor, which frees the
        // bytes and lowers the live count.
        ULONG refs = --mRefs;
        if (refs == 0) {
            delete this;
        }
        return refs;
    }
    // The bytes do not change after construction, so this pointer stays valid for as long as a
    // reference to the blob is held.
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return mBytes.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return mBytes.size(); }
    HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* codePage) override {
        *known = TRUE;
        *codePage = CP_UTF8;
        return S_OK;
    }

  private:
    std::string mBytes;
    std::atomic<ULONG> mRefs = 1;
    FakeDxcLiveCount mLive;
};

// Script and recording in one: the HRESULTs, errors and code say how the fake answers, while
// arguments and source are written by its Compile. The defaults describe a successful compilation,
// so a test sets only what should go wrong.
struct FakeDxcBehaviour {
    HRESULT compile = S_OK;
    HRESULT getStatus = S_OK;
    HRESULT status = S_OK;
    HRESULT getErrors = S_OK;
    HRESULT getResult = S_OK;
    std::string errors;
    std::string code = "DXIL";
    std::vector<std::wstring> arguments;
    std::string source;
};

// Answers from the behaviour at the time of each call and not from a snapshot. It holds a plain
// pointer, so the test's FakeDxcBehaviour has to live longer than the result.
class FakeDxcResult final : public IDxcResult {
  public:
    explicit FakeDxcResult(FakeDxcBehaviour* behaviour) : mBehaviour(behaviour) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG refs = --mRefs;
        if (refs == 0) {
            delete this;
        }
        return refs;
    }
    // Two separate codes: the return value says whether the question could be answered, the out
    // parameter whether the compilation succeeded. The status is written even when the call itself
    // fails.
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override {
        *status = mBehaviour->status;
        return mBehaviour->getStatus;
    }
    // On success the new blob's first reference passes to the caller; on failure the out pointer
    // is left untouched.
    HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** result) override {
        if (FAILED(mBehaviour->getResult)) {
            return mBehaviour->getResult;
        }
        *result = new FakeDxcBlob(mBehaviour->code);
        return S_OK;
    }
    // The buffer's size includes a closing NUL, so empty messages arrive as one byte and not as
    // zero. A caller has to look at the text, not just the size, to see that there is nothing to
    // report.
    HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** errors) override {
        if (FAILED(mBehaviour->getErrors)) {
            return mBehaviour->getErrors;
        }
        *errors = new FakeDxcBlob(mBehaviour->errors + std::string(1, '\0'));
        return S_OK;
    }
    BOOL STDMETHODCALLTYPE HasOutput(UINT32) override { return FALSE; }
    HRESULT STDMETHODCALLTYPE GetOutput(UINT32, REFIID, void**, IUnknown**) override {
        return E_NOTIMPL;
    }
    UINT32 STDMETHODCALLTYPE GetNumOutputs() override { return 0; }
    UINT32 STDMETHODCALLTYPE GetOutputByIndex(UINT32) override { return 0; }
    UINT32 STDMETHODCALLTYPE PrimaryOutput() override { return 0; }

  private:
    FakeDxcBehaviour* mBehaviour;
    std::atomic<ULONG> mRefs = 1;
    FakeDxcLiveCount mLive;
};

// Hands out one FakeDxcResult per successful Compile and passes on the behaviour pointer. Like the
// other fakes it begins with one reference, owned by its creator.
class FakeDxcCompiler final : public IDxcCompiler3 {
  public:
    explicit FakeDxcCompiler(FakeDxcBehaviour* behaviour) : mBehaviour(behaviour) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG refs = --mRefs;
        if (refs == 0) {
            delete this;
        }
        return refs;
    }
    HRESULT STDMETHODCALLTYPE Compile(const DxcBuffer* source,
                                      LPCWSTR* arguments,
                                      UINT32 argumentCount,
                                      IDxcIncludeHandler*,
                                      REFIID iid,
                                      LPVOID* result) override {
        // Source and arguments are copied, since the caller's text and pointer list need not exist
        // after the call. This happens ahead of the failure check, so even a failing compile
        // leaves a record.
        mBehaviour->source.assign(static_cast<const char*>(source->ptr), source->size);
        mBehaviour->arguments.assign(arguments, arguments + argumentCount);
        EXPECT_EQ(source->encoding, static_cast<UINT>(CP_UTF8));
        // The result goes out through an untyped pointer, cast to IDxcResult first. That is
        // correct only if this is the interface the caller asked for.
        EXPECT_TRUE(IsEqualIID(iid, kIIDDxcResult));
        if (FAILED(mBehaviour->compile)) {
            return mBehaviour->compile;
        }
        *result = static_cast<IDxcResult*>(new FakeDxcResult(mBehaviour));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Disassemble(const DxcBuffer*, REFIID, LPVOID*) override {
        return E_NOTIMPL;
    }

  private:
    FakeDxcBehaviour* mBehaviour;
    std::atomic<ULONG> mRefs = 1;
    FakeDxcLiveCount mLive;
};

// Runs CompileShaderDXC against the fake with a fixed text and flags, varying only mBehaviour and
// the dump setting. TearDown runs once the test body's locals are gone, so a nonzero count there
// means a reference was leaked.
class DXCCompileTest : public testing::Test {
  protected:
    ResultOrError<Microsoft::WRL::ComPtr<IDxcBlob>> Compile(bool dumpShaders) {
        BytecodeCompileInputs inputs;
        inputs.compilerKind = Compiler::DXC;
        inputs.d3dCompileFlags = 0x8000 | 0x8 | 0x2000;
        inputs.dxcProfile = u"ps_6_0";
        // Attach of mingw-w64's ComPtr adds a reference: the new object's
        // own reference is handed over through the address instead.
        *inputs.dxcCompiler.GetAddressOf() = new FakeDxcCompiler(&mBehaviour);
        // The inputs are local, so the compiler's reference is dropped on return and what the
        // caller keeps alive is just the returned blob.
        return CompileShaderDXC(inputs, kD3DEntryPointName, "float4 f() {}", dumpShaders);
    }

    // Compilation keeps no reference to the compiler, its result or its
    // blobs once what it returned is gone.
    void TearDown() override { EXPECT_EQ(gLiveFakeDxcObjects, 0); }

    FakeDxcBehaviour mBehaviour;
};

TEST_F(DXCCompileTest, SuccessWrapsTheResultBlob) {
    auto result = Compile(false);
    ASSERT_FALSE(result.IsError()) << result.AcquireError()->GetMessage();
    // The compiler's reference moves into the blob; when the blob goes at the end of the test, the
    // fake's count can reach 0.
    Blob blob = CreateBlob(result.AcquireSuccess());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.Data()), blob.Size()), "DXIL");
    EXPECT_EQ(mBehaviour.source, "float4 f() {}");
    // Fatal on purpose: indexing entries 1 and 3 of a shorter list would be undefined. They are
    // the values after -T and -E.
    ASSERT_GE(mBehaviour.arguments.size(), 4u);
    EXPECT_EQ(mBehaviour.arguments[1], L"ps_6_0");
    EXPECT_EQ(mBehaviour.arguments[3], L"velt_entry_point");
}

TEST_F(DXCCompileTest, FailedStatusGivesShortAndLongTexts) {
    // The Compile call itself still succeeds; only the status reported by its result fails, which
    // is how DXC reports errors in the shader text.
    mBehaviour.status = E_FAIL;
    mBehaviour.errors = "error: bad";
    auto shortForm = Compile(false);
    ASSERT_TRUE(shortForm.IsError());
    EXPECT_EQ(shortForm.AcquireError()->GetMessage(),
              "DXC compile failed with error: E_FAIL msg: error: bad");
    // Without the compiler's messages only the status remains.
    mBehaviour.errors = "";
    // The buffer now holds nothing but its NUL, and the message must then end after the HRESULT
    // name, without an empty msg part.
    auto bare = Compile(false);
    ASSERT_TRUE(bare.IsError());
    EXPECT_EQ(bare.AcquireError()->GetMessage(), "DXC compile failed with error: E_FAIL.");
    mBehaviour.errors = "error: bad";
    auto longForm = Compile(true);
    ASSERT_TRUE(longForm.IsError());
    EXPECT_EQ(longForm.AcquireError()->GetMessage(),
              "DXC compile failed with error: E_FAIL msg: error: bad\n/* Generated HLSL: */\n"
              "float4 f() {}\n");
}

TEST_F(DXCCompileTest, FailingCallsGiveTheirContexts) {
    struct Case {
        // Points at the one HRESULT in the behaviour that a case turns into a failure, so a single
        // loop covers the different calls.
        HRESULT FakeDxcBehaviour::*field;
        const char* message;
    };
    const Case kCases[] = {
        {&FakeDxcBehaviour::compile, "DXC compile failed with E_FAIL (0x80004005)"},
        {&FakeDxcBehaviour::getStatus, "DXC get status failed with E_FAIL (0x80004005)"},
        {&FakeDxcBehaviour::getResult, "DXC get result failed with E_FAIL (0x80004005)"},
    };
    for (const Case& c : kCases) {
        // Back to success everywhere before each case, so one call fails at a time and the context
        // in the message can be put down to it.
        mBehaviour = {};
        mBehaviour.*c.field = E_FAIL;
        auto result = Compile(false);
        ASSERT_TRUE(result.IsError()) << c.message;
        EXPECT_EQ(result.AcquireError()->GetMessage(), c.message);
    }
    mBehaviour = {};
    mBehaviour.status = E_FAIL;
    // Paired with a failed status, the case in which the messages are wanted. The failure to fetch
    // them is then what gets reported, in place of the compile error.
    mBehaviour.getErrors = E_FAIL;
    auto result = Compile(false);
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.AcquireError()->GetMessage(),
              "DXC get error buffer failed with E_FAIL (0x80004005)");
}

// A whole request through DXC: the trace scopes of each step, the wrapped
// result, and no text kept without dumpShaders.
TEST_F(D3DShaderTestBase, DXCRequestTracesEachStep) {
    ShaderModuleBase* module = MakeModule(kTriangleWgsl);
    FakeDxcBehaviour behaviour;
    D3DCompilationRequest request = MakeRequest(module, "fs", SingleShaderStage::Fragment);
    // Turns the request into one for DXC: the compiler kind, the profile, the compiler object and,
    // further down, the HLSL writer's own compiler option have to agree.
    request.bytecode.compilerKind = Compiler::DXC;
    request.bytecode.fxcProfile = {};
    request.bytecode.dxcProfile = u"ps_6_0";
    *request.bytecode.dxcCompiler.GetAddressOf() = new FakeDxcCompiler(&behaviour);
    request.hlsl.writerOptions.compiler = lumo::hlsl::writer::Compiler::kDXC;

    // Tracing is on just around the compile, so events from creating the module and the request
    // cannot enter the exact list compared at the end.
    mPlatform.traceEnabled = 1;
    auto result = CompileShaderFromRequest(std::move(request));
    mPlatform.traceEnabled = 0;
    ASSERT_FALSE(result.IsError()) << result.AcquireError()->GetMessage();
    CompiledShaderOutput output = result.AcquireSuccess();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.bytecodeBlob.Data()),
                          output.bytecodeBlob.Size()),
              "DXIL");
    EXPECT_TRUE(output.hlslText.empty());
    // The compiler did receive the generated text; the empty hlslText above means that it was
    // dropped from the output, not that none was made.
    EXPECT_NE(behaviour.source.find("velt_entry_point("), std::string::npos);
    // Each scope ends before the next begins, so the steps run one after another and do not nest.
    // The RunTransforms pair shows that this request took the syntax-tree road.
    EXPECT_EQ(mPlatform.traceEvents,
              (std::vector<std::string>{
                  "B RunTransforms", "E RunTransforms", "B lumo::hlsl::writer::Generate",
                  "E lumo::hlsl::writer::Generate", "B CompileShaderDXC", "E CompileShaderDXC"}));
}

}  // namespace
}  // namespace velt::native::d3d
