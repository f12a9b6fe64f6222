// Tests of the raise pipeline: which passes run, in which order and under which configuration, for
// each writer option, as the pass observer hears them; and a failing pass ending the pipeline.
#include "lumo/lang/hlsl/writer/raise/raise.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/transform/raise_log_test_util.h"
#include "lumo/lang/core/type/texture.h"

namespace lumo::hlsl::writer {
namespace {

using core::ir::Function;

/// Every pass the pipeline can run, in its order, each with the configuration text it gets under
/// the default options. The four FXC passes and hlsl.PixelLocal do not run by default.
constexpr const char* kAllRaisePasses[] = {
    "core.BindingRemapper remapped=0",
    "core.MultiplanarExternalTexture external_textures=0",
    "core.PreventInfiniteLoops",
    "core.BinaryPolyfill bitshift_modulo=1 int_div_mod=1",
    "core.BuiltinPolyfill clamp_int=1 count_leading_zeros=1 count_trailing_zeros=1 degrees=1 "
    "extract_bits=2 first_leading_bit=1 first_trailing_bit=1 fwidth_fine=1 insert_bits=2 "
    "radians=1 reflect_vec2_f32=0 saturate=0 texture_sample_base_clamp_to_edge_2d_f32=1 "
    "dot_4x8_packed=0 pack_unpack_4x8=0 pack_4xu8_clamp=1 pack_unpack_4x8_norm=0",
    "core.ConversionPolyfill ftoi=1",
    "core.AddEmptyEntryPoint",
    "hlsl.ReplaceDefaultOnlySwitch",
    "hlsl.LocalizeStructArrayAssignment",
    "hlsl.ReplaceNonIndexableMatVecStores",
    "core.Robustness clamp_value=1 clamp_texture=0 clamp_function=1 clamp_private=1 "
    "clamp_push_constant=1 clamp_storage=1 clamp_uniform=1 clamp_workgroup=1 ignored_bindings=0 "
    "disable_runtime_array_clamping=0",
    "core.ArrayLengthFromUniform ubo_binding=0,0 size_indices=0",
    "core.ZeroInitWorkgroupMemory",
    ("hlsl.ShaderIO num_workgroups_binding_point=none first_index_offset_binding_point=none "
     "add_input_position=0 truncate_interstage_variables=0 interstage_locations=0x00000000"),
    "core.DemoteToHelper",
    "core.DirectVariableAccess private_pointers=0 function_pointers=0 handle_parameters=0",
    "hlsl.DecomposeStorageAccess",
    "hlsl.DecomposeUniformAccess",
    "hlsl.PixelLocal",
    "hlsl.BinaryPolyfill",
    "hlsl.BuiltinPolyfill",
    "core.VectorizeScalarMatrixConstructors",
    "core.RemoveContinueInSwitch",
    "core.RemoveTerminatorArgs",
    "core.RenameConflicts",
    "core.ValueToLet replace_pointer_lets=1",
    "hlsl.PromoteInitializers",
};

/// The passes of kAllRaisePasses that do not run under the default options.
bool OffByDefault(const std::string& pass) {
    // Compares whole names, without configuration text. A pass that becomes optional in Raise and
    // is off by default must be added here, or the expected log of the default case would still
    // contain it.
    return pass == "hlsl.ReplaceDefaultOnlySwitch" ||
           pass == "hlsl.LocalizeStructArrayAssignment" ||
           pass == "hlsl.ReplaceNonIndexableMatVecStores" || pass == "core.DemoteToHelper" ||
           pass == "hlsl.PixelLocal";
}

using RaiseCase = core::ir::transform::test::RaiseCase<Options>;

// Each case gives a name, a function that changes default options, the passes whose running flips
// against the default, and the full lines that replace the default ones. Flipping works both ways:
// the FXC case lists passes that now run, the DisableRobustness case lists passes that no longer
// do. A pass in neither list must appear, or stay away, exactly as by default.
const std::vector<RaiseCase> kRaiseCases = {
    {"Default", [](Options&) {}, {}, {}},
    {"DXC", [](Options& o) { o.compiler = Compiler::kDXC; }, {}, {}},
    {"FXC",
     [](Options& o) { o.compiler = Compiler::kFXC; },
     {"hlsl.ReplaceDefaultOnlySwitch", "hlsl.LocalizeStructArrayAssignment",
      "hlsl.ReplaceNonIndexableMatVecStores", "core.DemoteToHelper"},
     {}},
    {"DisableRobustness",
     [](Options& o) { o.disable_robustness = true; },
     {"core.PreventInfiniteLoops", "core.Robustness"},
     {}},
    {"DisableWorkgroupInit",
     [](Options& o) { o.disable_workgroup_init = true; },
     {"core.ZeroInitWorkgroupMemory"},
     {}},
    {"PixelLocalAttachments",
     [](Options& o) {
         // Two entries give attachments=2, and the group set below gives group=2; the numbers are
         // equal by chance. Having attachments also switches add_input_position on in
         // hlsl.ShaderIO, so that line changes too.
         o.pixel_local.attachments[0] = {3, PixelLocalFormat::kR32Uint};
         o.pixel_local.attachments[1] = {4, PixelLocalFormat::kR32Float};
         o.pixel_local.group = 2;
     },
     {"hlsl.PixelLocal"},
     {"hlsl.ShaderIO num_workgroups_binding_point=none first_index_offset_binding_point=none "
      "add_input_position=1 truncate_interstage_variables=0 interstage_locations=0x00000000",
      "hlsl.PixelLocal attachments=2 group=2"}},
    {"DisablePolyfillsOnIntegerDivAndMod",
     [](Options& o) { o.disable_polyfills_on_integer_div_and_mod = true; },
     {},
     {"core.BinaryPolyfill bitshift_modulo=1 int_div_mod=0"}},
    {"PolyfillReflectVec2F32",
     [](Options& o) { o.polyfill_reflect_vec2_f32 = true; },
     {},
     {"core.BuiltinPolyfill clamp_int=1 count_leading_zeros=1 count_trailing_zeros=1 degrees=1 "
      "extract_bits=2 first_leading_bit=1 first_trailing_bit=1 fwidth_fine=1 insert_bits=2 "
      "radians=1 reflect_vec2_f32=1 saturate=0 texture_sample_base_clamp_to_edge_2d_f32=1 "
      "dot_4x8_packed=0 pack_unpack_4x8=0 pack_4xu8_clamp=1 pack_unpack_4x8_norm=0"}},
    {"PolyfillPacked4x8DotProduct",
     [](Options& o) { o.polyfill_packed_4x8_dot_product = true; },
     {},
     {"core.BuiltinPolyfill clamp_int=1 count_leading_zeros=1 count_trailing_zeros=1 degrees=1 "
      "extract_bits=2 first_leading_bit=1 first_trailing_bit=1 fwidth_fine=1 insert_bits=2 "
      "radians=1 reflect_vec2_f32=0 saturate=0 texture_sample_base_clamp_to_edge_2d_f32=1 "
      "dot_4x8_packed=1 pack_unpack_4x8=0 pack_4xu8_clamp=1 pack_unpack_4x8_norm=0"}},
    {"PolyfillPackUnpack4x8",
     [](Options& o) { o.polyfill_pack_unpack_4x8 = true; },
     {},
     {"core.BuiltinPolyfill clamp_int=1 count_leading_zeros=1 count_trailing_zeros=1 degrees=1 "
      "extract_bits=2 first_leading_bit=1 first_trailing_bit=1 fwidth_fine=1 insert_bits=2 "
      "radians=1 reflect_vec2_f32=0 saturate=0 texture_sample_base_clamp_to_edge_2d_f32=1 "
      "dot_4x8_packed=0 pack_unpack_4x8=1 pack_4xu8_clamp=1 pack_unpack_4x8_norm=0"}},
    {"RootConstantBindingPoint",
     [](Options& o) {
         // Appears twice in the expected line because Raise copies the one option into both
         // binding point fields. A point is written as group, then binding.
         o.root_constant_binding_point = BindingPoint{0, 13};
     },
     {},
     {"hlsl.ShaderIO num_workgroups_binding_point=0,13 first_index_offset_binding_point=0,13 "
      "add_input_position=0 truncate_interstage_variables=0 interstage_locations=0x00000000"}},
    {"TruncateInterstageVariables",
     [](Options& o) {
         o.truncate_interstage_variables = true;
         // Bits 0 and 5 make 1 + 32 = 33, which is 0x21, padded to eight digits in the record.
         o.interstage_locations.set(0).set(5);
     },
     {},
     {"hlsl.ShaderIO num_workgroups_binding_point=none first_index_offset_binding_point=none "
      "add_input_position=0 truncate_interstage_variables=1 interstage_locations=0x00000021"}},
    {"IgnoredByRobustness",
     [](Options& o) {
         // The point (0,1) is listed twice, but Raise puts the list into a set before counting, so
         // the record says 2. The count does not depend on which variables the module has.
         o.bindings.ignored_by_robustness = {{0, 1}, {2, 3}, {0, 1}};
     },
     {},
     {"core.Robustness clamp_value=1 clamp_texture=0 clamp_function=1 clamp_private=1 "
      "clamp_push_constant=1 clamp_storage=1 clamp_uniform=1 clamp_workgroup=1 "
      "ignored_bindings=2 disable_runtime_array_clamping=0"}},
    {"ArrayLengthFromUniform",
     [](Options& o) {
         // The record shows the uniform's own point as 4,5 and the number of mapped buffers, here
         // 2, but not which index each buffer has.
         o.array_length_from_uniform.ubo_binding = {4, 5};
         o.array_length_from_uniform.bindpoint_to_size_index[{0, 1}] = 0;
         o.array_length_from_uniform.bindpoint_to_size_index[{0, 2}] = 1;
     },
     {},
     {"core.ArrayLengthFromUniform ubo_binding=4,5 size_indices=2"}},
    // Three moves: (0,1) once although two maps list it, (0,3) and the external texture's own
    // binding to its plane 0; (0,2) stays where it is.
    {"BindingTables",
     [](Options& o) {
         o.bindings.uniform[{0, 1}] = {1, 1};
         o.bindings.storage[{0, 1}] = {2, 1};
         o.bindings.storage[{0, 2}] = {0, 2};
         o.bindings.sampler[{0, 3}] = {3, 3};
         // The texture's move from (1,0) to (1,3) counts as a remapping. The other two points,
         // (1,4) and (1,5), do not: they reach core.MultiplanarExternalTexture as its
         // configuration.
         o.bindings.external_texture[{1, 0}] = {{1, 3}, {1, 4}, {1, 5}};
     },
     {},
     {"core.BindingRemapper remapped=3", "core.MultiplanarExternalTexture external_textures=1"}},
    {"EntryPointNameChangesNoStep",
     [](Options& o) { o.entry_point_name = "velt_entry_point"; },
     {},
     {}},
    {"StripAllNamesChangesNoStep", [](Options& o) { o.strip_all_names = true; }, {}, {}},
};

// Supplies the module that the pipeline runs on, along with the case under test.
class HlslRaisePipelineTest : public core::ir::IRTestWithParam<RaiseCase> {};

// Runs Raise with an observer that logs each pass, and compares the whole log with one built from
// kAllRaisePasses, OffByDefault and the case. A missing, extra or reordered pass fails the test,
// and so does any changed setting, so a new switch in Raise needs its text added to the lists
// above.
TEST_P(HlslRaisePipelineTest, EachStepRunsExactlyUnderItsSwitches) {
    Options options;
    // Starts from default options, so whatever differs in the log comes from the switches this
    // case sets.
    GetParam().set(options);
    EXPECT_EQ(
        core::ir::transform::test::RunLoggedRaise(*this, Raise, options),
        core::ir::transform::test::ExpectedRaiseLog(kAllRaisePasses, OffByDefault, GetParam()));
}

// The empty first argument leaves the suite without a prefix. The last argument makes the test
// names from the cases, and GoogleTest needs those names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(,
                         HlslRaisePipelineTest,
                         ::testing::ValuesIn(kRaiseCases),
                         core::ir::transform::test::RaiseCaseName());

// Pins the length of the list to the step numbers 1 to 27 used in the comments of Raise. Adding or
// removing a pass means changing the list, this number and that numbering together.
TEST(HlslRaisePipelineListTest, TwentySevenSteps) {
    EXPECT_EQ(std::size(kAllRaisePasses), 27u);
}

// For tests that build their own module through the fixture's builder b and module mod, and then
// inspect the result.
class HlslRaiseTest : public core::ir::IRTest {};

// Uses a failure early in the sequence, so that a pipeline which carried on after it would show
// many more passes in the list.
TEST_F(HlslRaiseTest, AFailingPassEndsThePipelineWithItsFailureUnchanged) {
    // An external texture that the binding tables do not expand fails
    // core.MultiplanarExternalTexture, the second step.
    core::ir::Var* tex = nullptr;
    b.Append(mod.root_block, [&] {
        tex = b.Var("t", ptr(core::AddressSpace::kHandle, Ty().Get<core::type::ExternalTexture>()));
        // Default options hold no entry for (0,0), so the variable is not moved and the plane map
        // stays empty.
        tex->SetBindingPoint(0, 0);
    });
    Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
    b.Append(fn->Block(), [&] {
        b.Load(tex);
        b.Return(fn);
    });

    std::vector<std::string> passes;
    // The observer is told just before a pass runs, so the failing pass is itself in the list.
    auto result = Raise(mod, Options{}, [&](std::string_view pass, std::string_view) {
        // Copies the name, since a string_view does not own the text it points to.
        passes.push_back(std::string(pass));
    });
    // Stops the test on success, as there would be no failure to read below.
    ASSERT_NE(result, Success);
    // Compares the complete message, so any text that Raise put around the pass's own failure
    // would be noticed.
    EXPECT_EQ(result.Failure().diagnostics.Str(),
              "error: ExternalTextureOptions missing binding entry for [group: 0, binding: 0]");
    // Exactly two names: the pass that succeeded and the one that failed. A third would mean that
    // the pipeline had gone on.
    EXPECT_EQ(passes, (std::vector<std::string>{"core.BindingRemapper",
                                                "core.MultiplanarExternalTexture"}));
}

// Raises the fixture's module without adding a function to it, and without an observer, which
// Raise accepts as its default.
TEST_F(HlslRaiseTest, AModuleWithoutEntryPointGetsAnEmptyOne) {
    ASSERT_EQ(Raise(mod, Options{}), Success);
    // The name is checked inside the loop, which proves nothing if no entry point is found. The
    // count after the loop covers that case and also catches a second one.
    size_t entry_points = 0;
    for (auto* fn : mod.functions) {
        if (fn->IsEntryPoint()) {
            ++entry_points;
            EXPECT_EQ(mod.GetName(fn).Name(), "unused_entry_point");
        }
    }
    EXPECT_EQ(entry_points, 1u);
}

// Follows one texture through steps 1 and 2 and the rest of the pipeline: the remapper moves it
// from (0,0) to (3,2), and the multiplanar pass finds it there and splits it.
TEST_F(HlslRaiseTest, TheExternalTextureMovesToItsPlane0Binding) {
    core::ir::Var* tex = nullptr;
    b.Append(mod.root_block, [&] {
        tex = b.Var("t", ptr(core::AddressSpace::kHandle, Ty().Get<core::type::ExternalTexture>()));
        tex->SetBindingPoint(0, 0);
    });
    Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
    b.Append(fn->Block(), [&] {
        b.Load(tex);
        b.Return(fn);
    });
    Options options;
    // Plane 0 goes to (3,2), which is not the lowest of the three points, so a mix-up between the
    // texture's move and the other two points would not pass unnoticed as an already sorted
    // result.
    options.bindings.external_texture[{0, 0}] = {{3, 2}, {3, 0}, {3, 1}};
    ASSERT_EQ(Raise(mod, options), Success);
    std::vector<std::pair<uint32_t, uint32_t>> bindings;
    for (auto* inst : *mod.root_block) {
        // Variables without a binding point are skipped, so module-scope variables that carry none
        // do not affect the comparison.
        if (auto* var = inst->As<core::ir::Var>(); var && var->BindingPoint()) {
            bindings.emplace_back(var->BindingPoint()->group, var->BindingPoint()->binding);
        }
    }
    // Pairs sort by group and then by binding, which makes the check independent of the order in
    // which the passes declare the variables.
    std::sort(bindings.begin(), bindings.end());
    // The two planes and the parameter buffer, nothing left at the texture's own binding.
    EXPECT_EQ(bindings, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 0}, {3, 1}, {3, 2}}));
}

}  // namespace
}  // namespace lumo::hlsl::writer
