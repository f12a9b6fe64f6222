// Tests of the raise pipeline: which passes run, in which order and under which configuration, for
// each writer option, as the pass observer hears them.
#include "lumo/lang/spirv/writer/raise/raise.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/transform/raise_log_test_util.h"
#include "lumo/lang/core/type/texture.h"

namespace lumo::spirv::writer::raise {
namespace {

using core::ir::Function;

/// Every pass the pipeline can run, in its order, each with the configuration text it gets under
/// the default options. spirv.PassMatrixByPointer does not run by default.
constexpr const char* kAllPasses[] = {
    "core.BindingRemapper remapped=0",
    "core.PreventInfiniteLoops",
    "core.PreparePushConstants",
    "core.BinaryPolyfill bitshift_modulo=1 int_div_mod=1",
    "core.BuiltinPolyfill dot_4x8_packed=0 pack_unpack_4x8_norm=0",
    "core.ConversionPolyfill",
    "core.Robustness clamp_value=1 clamp_texture=1 clamp_function=1 clamp_private=1 "
    "clamp_push_constant=1 clamp_storage=1 clamp_uniform=1 clamp_workgroup=1 ignored_bindings=0 "
    "disable_runtime_array_clamping=0",
    "core.MultiplanarExternalTexture external_textures=0",
    "core.ZeroInitWorkgroupMemory",
    "core.PreservePadding",
    "core.DirectVariableAccess private_pointers=1 function_pointers=1 handle_parameters=0",
    "spirv.PassMatrixByPointer",
    "core.AddEmptyEntryPoint",
    "core.Bgra8UnormPolyfill",
    "core.BlockDecoratedStructs",
    "core.VectorizeScalarMatrixConstructors",
    "core.CombineAccessInstructions",
    "core.DemoteToHelper",
    "spirv.BuiltinPolyfill use_vulkan_memory_model=0",
    "spirv.ExpandImplicitSplats",
    "spirv.HandleMatrixArithmetic",
    "spirv.MergeReturn",
    "spirv.RemoveUnreachableInLoopContinuing",
    "spirv.ShaderIO point_size_output=1 f16_io_as_f32=0",
    "core.Std140",
    "spirv.ForkExplicitLayoutTypes",
    "spirv.VarForDynamicIndex",
};

using RaiseCase = core::ir::transform::test::RaiseCase<Options>;

// Each row gives a test name, a setter that edits default options, the passes whose running flips
// against the default, and the full log lines that replace a pass's default line. A flip works
// both ways: DisableRobustness names two passes that then drop out, while PassMatrixByPointer
// names one that then comes in. A pass found in neither list must appear exactly as it does by
// default, so a new option needs a row that lists everything it changes.
const std::vector<RaiseCase> kRaiseCases = {
    {"Default", [](Options&) {}, {}, {}},
    {"DisableRobustness",
     [](Options& o) { o.disable_robustness = true; },
     {"core.PreventInfiniteLoops", "core.Robustness"},
     {}},
    {"DisableImageRobustness",
     [](Options& o) { o.disable_image_robustness = true; },
     {},
     {"core.Robustness clamp_value=1 clamp_texture=0 clamp_function=1 clamp_private=1 "
      "clamp_push_constant=1 clamp_storage=1 clamp_uniform=1 clamp_workgroup=1 ignored_bindings=0 "
      "disable_runtime_array_clamping=0"}},
    {"DisableRuntimeSizedArrayIndexClamping",
     [](Options& o) { o.disable_runtime_sized_array_index_clamping = true; },
     {},
     {"core.Robustness clamp_value=1 clamp_texture=1 clamp_function=1 clamp_private=1 "
      "clamp_push_constant=1 clamp_storage=1 clamp_uniform=1 clamp_workgroup=1 ignored_bindings=0 "
      "disable_runtime_array_clamping=1"}},
    {"DepthRangeOffsets",
     [](Options& o) {
         // The first number is the minimum's offset and the second the maximum's. One option has
         // to reach two passes: core.PreparePushConstants places the two members at 4 and 8, and
         // spirv.ShaderIO gets the same offsets to find them again. The two clamp fields appear in
         // the spirv.ShaderIO text only when the option is set, which is why the default line
         // lacks them.
         o.depth_range_offsets = DepthRangeOffsets{4, 8};
     },
     {},
     {"core.PreparePushConstants lumo_frag_depth_min=4 lumo_frag_depth_max=8",
      "spirv.ShaderIO point_size_output=1 f16_io_as_f32=0 frag_depth_clamp_min=4 "
      "frag_depth_clamp_max=8"}},
    {"DisablePolyfillsOnIntegerDivAndMod",
     [](Options& o) { o.disable_polyfills_on_integer_div_and_mod = true; },
     {},
     {"core.BinaryPolyfill bitshift_modulo=1 int_div_mod=0"}},
    {"PolyfillPacked4x8DotProduct",
     [](Options& o) { o.polyfill_packed_4x8_dot_product = true; },
     {},
     {"core.BuiltinPolyfill dot_4x8_packed=1 pack_unpack_4x8_norm=0"}},
    {"PolyfillPackUnpack4x8Norm",
     [](Options& o) { o.polyfill_pack_unpack_4x8_norm = true; },
     {},
     {"core.BuiltinPolyfill dot_4x8_packed=0 pack_unpack_4x8_norm=1"}},
    {"DisableWorkgroupInit",
     [](Options& o) { o.disable_workgroup_init = true; },
     {"core.ZeroInitWorkgroupMemory"},
     {}},
    {"ZeroInitializeWorkgroupMemoryExtension",
     [](Options& o) { o.use_zero_initialize_workgroup_memory_extension = true; },
     {"core.ZeroInitWorkgroupMemory"},
     {}},
    {"BothWorkgroupSwitches",
     [](Options& o) {
         // Either switch alone already drops the zeroing pass, as the two rows before this one
         // show. Setting both must drop it as well, so the two conditions may not cancel each
         // other out.
         o.disable_workgroup_init = true;
         o.use_zero_initialize_workgroup_memory_extension = true;
     },
     {"core.ZeroInitWorkgroupMemory"},
     {}},
    {"PassMatrixByPointer",
     [](Options& o) { o.pass_matrix_by_pointer = true; },
     {"spirv.PassMatrixByPointer"},
     {}},
    {"DemoteToHelperInvocationExtension",
     [](Options& o) { o.use_demote_to_helper_invocation_extension = true; },
     {"core.DemoteToHelper"},
     {}},
    {"VulkanMemoryModel",
     [](Options& o) { o.use_vulkan_memory_model = true; },
     {},
     {"spirv.BuiltinPolyfill use_vulkan_memory_model=1"}},
    {"NoVertexPointSize",
     [](Options& o) { o.emit_vertex_point_size = false; },
     {},
     {"spirv.ShaderIO point_size_output=0 f16_io_as_f32=0"}},
    {"NoStorageInputOutput16",
     [](Options& o) { o.use_storage_input_output_16 = false; },
     {},
     {"spirv.ShaderIO point_size_output=1 f16_io_as_f32=1"}},
    {"OmitDebugNamesChangesNoStep", [](Options& o) { o.omit_debug_names = true; }, {}, {}},
    {"BindingTables",
     [](Options& o) {
         // These tables configure two passes. The external texture entry maps one source binding
         // to three binding points, yet it counts as a single external texture in the
         // configuration text.
         o.bindings.storage[{0, 1}] = {2, 3};
         o.bindings.uniform[{0, 2}] = {0, 2};  // stays where it is
         o.bindings.external_texture[{1, 0}] = {{1, 3}, {1, 1}, {1, 2}};
     },
     {},
     {"core.BindingRemapper remapped=2", "core.MultiplanarExternalTexture external_textures=1"}},
};

// GoogleTest builds a new fixture object for each row, so no row sees a module that the pipeline
// has already changed for another.
class RaisePipelineTest : public core::ir::IRTestWithParam<RaiseCase> {};

// Compares the whole log and not just the passes a row names, so a pass that is missing, added,
// moved or differently configured fails the row. kAllPasses has 27 entries: the default log holds
// 26 of them, DisableRobustness leaves 24, and PassMatrixByPointer brings the count to 27.
TEST_P(RaisePipelineTest, EachStepRunsExactlyUnderItsSwitches) {
    Options options;
    // The row's setter starts from default options, so every difference from the default log comes
    // from the switches that row sets.
    GetParam().set(options);
    // Only spirv.PassMatrixByPointer waits for its switch.
    auto off_by_default = [](const std::string& pass) {
        // The match is on the bare pass name, without configuration text. A further pass that is
        // off by default has to be added here, or the Default row will expect it to run.
        return pass == "spirv.PassMatrixByPointer";
    };
    EXPECT_EQ(core::ir::transform::test::RunLoggedRaise(*this, Raise, options),
              core::ir::transform::test::ExpectedRaiseLog(kAllPasses, off_by_default, GetParam()));
}

// The empty first argument leaves the test names without an instance prefix. The last one supplies
// the suffix for each row, and GoogleTest needs these suffixes to be unique.
INSTANTIATE_TEST_SUITE_P(,
                         RaisePipelineTest,
                         ::testing::ValuesIn(kRaiseCases),
                         core::ir::transform::test::RaiseCaseName());

class RaiseTest : public core::ir::IRTest {};

// Checks three things about a failure in the middle of the pipeline: its message arrives
// unaltered, the failing pass is the last one announced, and the number of announced passes
// matches its place in the order.
TEST_F(RaiseTest, AFailingPassEndsThePipelineWithItsFailureUnchanged) {
    // An external texture that the binding tables do not expand fails
    // core.MultiplanarExternalTexture.
    core::ir::Var* tex = nullptr;
    // The variable goes into the root block, which makes it module-scope, and gets binding point
    // (0, 0). The default options used below have no external texture entry for that point.
    b.Append(mod.root_block, [&] {
        tex = b.Var("t", ptr(core::AddressSpace::kHandle, Ty().Get<core::type::ExternalTexture>()));
        tex->SetBindingPoint(0, 0);
    });
    Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
    b.Append(fn->Block(), [&] {
        // The load makes the entry point use the texture, so the variable is not merely declared.
        b.Load(tex);
        b.Return(fn);
    });

    std::vector<std::string> passes;
    // The observer hears of a pass before it runs, so the failing pass is recorded too. The name
    // is copied into a string because a string_view does not own its text.
    auto result = Raise(mod, Options{}, [&](std::string_view pass, std::string_view) {
        passes.push_back(std::string(pass));
    });
    // This has to be an ASSERT, because the next statement reads the failure, and a successful
    // result has none.
    ASSERT_NE(result, Success);
    EXPECT_EQ(result.Failure().diagnostics.Str(),
              "error: ExternalTextureOptions missing binding entry for [group: 0, binding: 0]");
    // Calling back() on an empty vector is undefined behaviour, so the test stops here if nothing
    // was recorded.
    ASSERT_FALSE(passes.empty());
    EXPECT_EQ(passes.back(), "core.MultiplanarExternalTexture");
    // Eight is the position of core.MultiplanarExternalTexture in kAllPasses. The entry that is
    // off by default comes later in the list and so does not shift the count. Adding or removing a
    // default pass ahead of it changes this number.
    EXPECT_EQ(passes.size(), 8u);
}

TEST_F(RaiseTest, DepthRangePushConstantsTakeFreshNames) {
    // Takes the minimum's name before the pipeline runs, so that the push constant member has to
    // find another.
    mod.symbols.Register("lumo_frag_depth_min");
    Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
    b.Append(fn->Block(), [&] { b.Return(fn); });
    Options options;
    options.depth_range_offsets = DepthRangeOffsets{16, 20};
    std::string push_constants;
    auto result = Raise(mod, options, [&](std::string_view pass, std::string_view config) {
        // Keeps the text of this one pass, as an owned copy that can still be read after Raise has
        // returned.
        if (pass == "core.PreparePushConstants") {
            push_constants = std::string(config);
        }
    });
    EXPECT_EQ(result, Success);
    // The taken name gets the suffix _1, while the maximum's name was free and stays as it is. The
    // offsets 16 and 20 do not depend on the renaming.
    EXPECT_EQ(push_constants, "lumo_frag_depth_min_1=16 lumo_frag_depth_max=20");
}

}  // namespace
}  // namespace lumo::spirv::writer::raise
