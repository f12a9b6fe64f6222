// The HLSL raise pipeline.
#include "lumo/lang/hlsl/writer/raise/raise.h"

#include <bitset>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/add_empty_entry_point.h"
#include "lumo/lang/core/ir/transform/array_length_from_uniform.h"
#include "lumo/lang/core/ir/transform/binary_polyfill.h"
#include "lumo/lang/core/ir/transform/binding_remapper.h"
#include "lumo/lang/core/ir/transform/builtin_polyfill.h"
#include "lumo/lang/core/ir/transform/conversion_polyfill.h"
#include "lumo/lang/core/ir/transform/demote_to_helper.h"
#include "lumo/lang/core/ir/transform/direct_variable_access.h"
#include "lumo/lang/core/ir/transform/multiplanar_external_texture.h"
#include "lumo/lang/core/ir/transform/pass_announcer.h"
#include "lumo/lang/core/ir/transform/prevent_infinite_loops.h"
#include "lumo/lang/core/ir/transform/remove_continue_in_switch.h"
#include "lumo/lang/core/ir/transform/remove_terminator_args.h"
#include "lumo/lang/core/ir/transform/rename_conflicts.h"
#include "lumo/lang/core/ir/transform/robustness.h"
#include "lumo/lang/core/ir/transform/value_to_let.h"
#include "lumo/lang/core/ir/transform/vectorize_scalar_matrix_constructors.h"
#include "lumo/lang/core/ir/transform/zero_init_workgroup_memory.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/hlsl/writer/common/option_helpers.h"
#include "lumo/lang/hlsl/writer/raise/binary_polyfill.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill.h"
#include "lumo/lang/hlsl/writer/raise/decompose_storage_access.h"
#include "lumo/lang/hlsl/writer/raise/decompose_uniform_access.h"
#include "lumo/lang/hlsl/writer/raise/localize_struct_array_assignment.h"
#include "lumo/lang/hlsl/writer/raise/pixel_local.h"
#include "lumo/lang/hlsl/writer/raise/promote_initializers.h"
#include "lumo/lang/hlsl/writer/raise/replace_default_only_switch.h"
#include "lumo/lang/hlsl/writer/raise/replace_non_indexable_mat_vec_stores.h"
#include "lumo/lang/hlsl/writer/raise/shader_io.h"

namespace lumo::hlsl::writer {

namespace {

namespace transform = core::ir::transform;

}  // namespace

// Turns a core IR module into the form the HLSL printer takes, by running a fixed sequence of
// passes over the one module, each working on what the earlier ones left. The writer options
// decide which optional passes run and fill the configuration of the others. Binding tables are
// worked out first, and the points at which variables were declared are saved before the
// remapping, because the robustness step much later still needs them. Before a pass runs, its name
// and settings go to the observer, and a failure returns at once, leaving the module partly
// raised.
Result<SuccessType> Raise(core::ir::Module& module,
                          const Options& options,
                          const PassObserver& observer) {
    // Pairs given to Add collect here until the next pass is announced, which takes them all:
    // external_textures=1 is reported with core.MultiplanarExternalTexture, and
    // core.PreventInfiniteLoops after it starts with an empty text. Settings must therefore be
    // added directly before their own pass, and inside the same condition when the pass is
    // optional, or they would be reported under the next pass that runs.
    transform::PassAnnouncer config(observer);
#define LUMO_HLSL_RAISE_PASS(name, ...) LUMO_RUN_ANNOUNCED_PASS(config, name, __VA_ARGS__)

    // The binding tables become the inputs of the binding passes.
    RemapperData remapper_data;
    MultiplanarMap multiplanar_map;
    ArrayLengthFromUniformOptions array_length_options;
    // One call fills all three tables, though they are used far apart: the remapper data in step
    // 1, the plane map in step 2 and the array length options in step 12.
    PopulateBindingRelatedOptions(options, remapper_data, multiplanar_map, array_length_options);

    const bool fxc = options.compiler == Compiler::kFXC;

    // Where each bound variable is declared: the robustness step names the ones it leaves
    // alone by these points (as the AST road does, which checks before it remaps).
    std::vector<std::pair<core::ir::Var*, BindingPoint>> declared_bindings;
    // Must run before step 1, which overwrites the binding points. Each pair holds a copy of the
    // point next to the variable's pointer, so the declared point can still be read after the
    // variable has moved. Variables without a binding point are left out.
    for (core::ir::Instruction* inst = module.root_block->Front(); inst != nullptr;
         inst = inst->next()) {
        auto* var = inst->As<core::ir::Var>();
        if (var != nullptr && var->Alive() && var->BindingPoint().has_value()) {
            declared_bindings.emplace_back(var, *var->BindingPoint());
        }
    }

    // 1.
    config.Add("remapped", static_cast<uint32_t>(remapper_data.size()));
    // Runs and is announced even when the table is empty, with remapped=0.
    LUMO_HLSL_RAISE_PASS("core.BindingRemapper", transform::BindingRemapper(module, remapper_data));

    // 2. Each external texture now sits at its plane-0 binding, where step 1 moved it.
    transform::ExternalTextureOptions multiplanar;
    // The key is the point after remapping, not the declared one. For a texture declared at (1,0)
    // whose planes and metadata go to (1,3), (1,4) and (1,5), step 1 moves it to (1,3), so the
    // entry here is keyed (1,3) and carries the other two points. Running this pass before the
    // remapper would look for the texture under the wrong key.
    for (const auto& [plane0, planes] : multiplanar_map) {
        multiplanar.bindings[plane0] = {planes.plane1, planes.metadata};
    }
    config.Add("external_textures", static_cast<uint32_t>(multiplanar.bindings.size()));
    // An external texture with no entry in this table makes the pass fail, and the whole pipeline
    // ends here.
    LUMO_HLSL_RAISE_PASS("core.MultiplanarExternalTexture",
                         transform::MultiplanarExternalTexture(module, multiplanar));

    // 3.
    if (!options.disable_robustness) {
        // Shares its switch with step 11, so disabling robustness drops both passes.
        LUMO_HLSL_RAISE_PASS("core.PreventInfiniteLoops", transform::PreventInfiniteLoops(module));
    }

    // 4.
    transform::BinaryPolyfillConfig binary;
    // WGSL takes a shift amount modulo the bit width, so shifting a 32-bit value by 33 shifts it
    // by 1. No option turns this off.
    binary.bitshift_modulo = true;
    // The option is phrased as a disable, hence the negation. WGSL defines integer division by
    // zero, with x / 0 giving x and x % 0 giving 0, which HLSL does not promise.
    binary.int_div_mod = !options.disable_polyfills_on_integer_div_and_mod;
    config.Add("bitshift_modulo", binary.bitshift_modulo).Add("int_div_mod", binary.int_div_mod);
    LUMO_HLSL_RAISE_PASS("core.BinaryPolyfill", transform::BinaryPolyfill(module, binary));

    // 5. HLSL's own saturate clamps to [0, 1] as WGSL's does; the 4x8 norm packers exist in HLSL
    // too (hlsl.BuiltinPolyfill writes them).
    transform::BuiltinPolyfillConfig builtins;
    // Three of these switches follow the writer options: reflect_vec2_f32, dot_4x8_packed and
    // pack_unpack_4x8. The rest are fixed for HLSL whatever the caller asks.
    builtins.clamp_int = true;
    builtins.count_leading_zeros = true;
    builtins.count_trailing_zeros = true;
    builtins.degrees = true;
    // WGSL limits offset and count to the width of the value: extracting 8 bits from offset 30 of
    // a 32-bit value reads just the 2 bits that exist. HLSL has no builtin with that rule, so the
    // full level is asked for here and for insert_bits.
    builtins.extract_bits = transform::BuiltinPolyfillLevel::kFull;
    builtins.first_leading_bit = true;
    builtins.first_trailing_bit = true;
    builtins.fwidth_fine = true;
    builtins.insert_bits = transform::BuiltinPolyfillLevel::kFull;
    builtins.radians = true;
    builtins.reflect_vec2_f32 = options.polyfill_reflect_vec2_f32;
    builtins.saturate = false;
    builtins.texture_sample_base_clamp_to_edge_2d_f32 = true;
    builtins.dot_4x8_packed = options.polyfill_packed_4x8_dot_product;
    builtins.pack_unpack_4x8 = options.polyfill_pack_unpack_4x8;
    builtins.pack_4xu8_clamp = true;
    builtins.pack_unpack_4x8_norm = false;
    // Switches are recorded as 0 or 1 and the two levels as the number of their enumerator, so
    // kFull shows up as 2. The order of the calls is the order in the text, which the pipeline
    // tests compare literally.
    config.Add("clamp_int", builtins.clamp_int)
        .Add("count_leading_zeros", builtins.count_leading_zeros)
        .Add("count_trailing_zeros", builtins.count_trailing_zeros)
        .Add("degrees", builtins.degrees)
        .Add("extract_bits", static_cast<uint32_t>(builtins.extract_bits))
        .Add("first_leading_bit", builtins.first_leading_bit)
        .Add("first_trailing_bit", builtins.first_trailing_bit)
        .Add("fwidth_fine", builtins.fwidth_fine)
        .Add("insert_bits", static_cast<uint32_t>(builtins.insert_bits))
        .Add("radians", builtins.radians)
        .Add("reflect_vec2_f32", builtins.reflect_vec2_f32)
        .Add("saturate", builtins.saturate)
        .Add("texture_sample_base_clamp_to_edge_2d_f32",
             builtins.texture_sample_base_clamp_to_edge_2d_f32)
        .Add("dot_4x8_packed", builtins.dot_4x8_packed)
        .Add("pack_unpack_4x8", builtins.pack_unpack_4x8)
        .Add("pack_4xu8_clamp", builtins.pack_4xu8_clamp)
        .Add("pack_unpack_4x8_norm", builtins.pack_unpack_4x8_norm);
    LUMO_HLSL_RAISE_PASS("core.BuiltinPolyfill", transform::BuiltinPolyfill(module, builtins));

    // 6. WGSL's float-to-integer conversions saturate; HLSL's are undefined out of range.
    transform::ConversionPolyfillConfig conversions;
    // For example, u32(-1.0) for a runtime value is 0 in WGSL.
    conversions.ftoi = true;
    config.Add("ftoi", conversions.ftoi);
    LUMO_HLSL_RAISE_PASS("core.ConversionPolyfill",
                         transform::ConversionPolyfill(module, conversions));

    // 7.
    LUMO_HLSL_RAISE_PASS("core.AddEmptyEntryPoint", transform::AddEmptyEntryPoint(module));

    // 8 to 10: what FXC miscompiles or rejects.
    if (fxc) {
        LUMO_HLSL_RAISE_PASS("hlsl.ReplaceDefaultOnlySwitch",
                             raise::ReplaceDefaultOnlySwitch(module));
        LUMO_HLSL_RAISE_PASS("hlsl.LocalizeStructArrayAssignment",
                             raise::LocalizeStructArrayAssignment(module));
        LUMO_HLSL_RAISE_PASS("hlsl.ReplaceNonIndexableMatVecStores",
                             raise::ReplaceNonIndexableMatVecStores(module));
    }

    // 11. Texture arguments stay unclamped: Direct3D's loads and stores out of bounds are
    // already defined (zero reads, dropped writes).
    if (!options.disable_robustness) {
        transform::RobustnessConfig robustness;
        robustness.clamp_value = true;
        robustness.clamp_texture = false;
        robustness.clamp_function = true;
        robustness.clamp_private = true;
        robustness.clamp_push_constant = true;
        robustness.clamp_storage = true;
        robustness.clamp_uniform = true;
        robustness.clamp_workgroup = true;
        // The pass sees the binding points step 1 gave: each listed variable is named by its
        // new point, unless a checked variable shares that point (Direct3D 11 numbers each
        // register kind apart), which then keeps both checked.
        const std::unordered_set<BindingPoint> listed(
            options.bindings.ignored_by_robustness.begin(),
            options.bindings.ignored_by_robustness.end());
        // Collects the present points of variables that are not listed and so must stay checked.
        std::unordered_set<BindingPoint> checked;
        // Sorts each surviving variable by its declared point but stores its present one. If (0,1)
        // is listed and was moved to (1,1), then (1,1) is what goes into ignored_bindings.
        for (const auto& [var, declared] : declared_bindings) {
            // Ten steps may have changed the module since the list was made, so a variable can be
            // gone or no longer bound. Without the second test the dereference below could read an
            // empty optional.
            if (!var->Alive() || !var->BindingPoint().has_value()) {
                continue;
            }
            (listed.count(declared) != 0 ? robustness.ignored_bindings : checked)
                .insert(*var->BindingPoint());
        }
        // Has to wait until every variable is sorted, since the checked one of a pair may come
        // after the ignored one. If an unlisted variable from (0,2) also landed on (1,1), that
        // point is erased here and both keep their checks. Erasing a point that is not in the set
        // does nothing.
        for (const BindingPoint& point : checked) {
            robustness.ignored_bindings.erase(point);
        }
        robustness.disable_runtime_array_clamping = false;
        // The ignored_bindings count is the number of distinct points the caller listed, not the
        // size of the set handed to the pass. A listed point that no variable uses still counts.
        config.Add("clamp_value", robustness.clamp_value)
            .Add("clamp_texture", robustness.clamp_texture)
            .Add("clamp_function", robustness.clamp_function)
            .Add("clamp_private", robustness.clamp_private)
            .Add("clamp_push_constant", robustness.clamp_push_constant)
            .Add("clamp_storage", robustness.clamp_storage)
            .Add("clamp_uniform", robustness.clamp_uniform)
            .Add("clamp_workgroup", robustness.clamp_workgroup)
            .Add("ignored_bindings", static_cast<uint32_t>(listed.size()))
            .Add("disable_runtime_array_clamping", robustness.disable_runtime_array_clamping);
        LUMO_HLSL_RAISE_PASS("core.Robustness", transform::Robustness(module, robustness));
    }

    // 12. Which indices the uniform holds is the caller's to know; the record is dropped.
    config.Add("ubo_binding", array_length_options.ubo_binding)
        .Add("size_indices",
             static_cast<uint32_t>(array_length_options.bindpoint_to_size_index.size()));
    // Announced by hand rather than through the macro, because the result of this pass carries a
    // value next to success or failure and has to be tested here.
    config.Announce("core.ArrayLengthFromUniform");
    if (auto lengths = transform::ArrayLengthFromUniform(
            module, array_length_options.ubo_binding, array_length_options.bindpoint_to_size_index);
        lengths != Success) {
        return lengths.Failure();
    }

    // 13.
    if (!options.disable_workgroup_init) {
        // WGSL starts workgroup variables at zero, while HLSL leaves groupshared memory undefined
        // at the start.
        LUMO_HLSL_RAISE_PASS("core.ZeroInitWorkgroupMemory",
                             transform::ZeroInitWorkgroupMemory(module));
    }

    // 14. Pixel-local storage reads the fragment position, which the entry point may not take.
    raise::ShaderIOConfig shader_io;
    // One option feeds both fields. When it is unset, both are recorded as none.
    shader_io.num_workgroups_binding_point = options.root_constant_binding_point;
    shader_io.first_index_offset_binding_point = options.root_constant_binding_point;
    // Tests the same condition as step 19, and the two must stay in agreement: hlsl.PixelLocal
    // needs the position input that is added here.
    shader_io.add_input_position = !options.pixel_local.attachments.empty();
    shader_io.truncate_interstage_variables = options.truncate_interstage_variables;
    // The mask is 0x3fffffff and keeps locations 0 to 29, the width of the target bitset.
    shader_io.interstage_locations =
        std::bitset<30>(options.interstage_locations.to_ulong() & ((1ul << 30) - 1));
    char locations[16];
    // Records the option as given, before the mask. Locations 0 and 5 give 0x00000021. Eight
    // digits take 11 of the 16 characters with the prefix and the terminator, and snprintf cuts
    // anything longer.
    std::snprintf(locations, sizeof(locations), "0x%08lx", options.interstage_locations.to_ulong());
    config.Add("num_workgroups_binding_point", shader_io.num_workgroups_binding_point)
        .Add("first_index_offset_binding_point", shader_io.first_index_offset_binding_point)
        .Add("add_input_position", shader_io.add_input_position)
        .Add("truncate_interstage_variables", shader_io.truncate_interstage_variables)
        .Add("interstage_locations", std::string(locations));
    LUMO_HLSL_RAISE_PASS("hlsl.ShaderIO", raise::ShaderIO(module, shader_io));

    // 15. FXC's discard ends the invocation; WGSL's demotes it to a helper, which keeps the
    // derivatives of its quad defined.
    if (fxc) {
        LUMO_HLSL_RAISE_PASS("core.DemoteToHelper", transform::DemoteToHelper(module));
    }

    // 16. HLSL has no pointers: storage, uniform and workgroup pointer parameters always go.
    transform::DirectVariableAccessOptions dva;
    // These three flags let pointers to private and function memory, and handles, remain as
    // parameters.
    dva.private_pointers = false;
    dva.function_pointers = false;
    dva.handle_parameters = false;
    config.Add("private_pointers", dva.private_pointers)
        .Add("function_pointers", dva.function_pointers)
        .Add("handle_parameters", dva.handle_parameters);
    LUMO_HLSL_RAISE_PASS("core.DirectVariableAccess", transform::DirectVariableAccess(module, dva));

    // 17, 18.
    LUMO_HLSL_RAISE_PASS("hlsl.DecomposeStorageAccess", raise::DecomposeStorageAccess(module));
    LUMO_HLSL_RAISE_PASS("hlsl.DecomposeUniformAccess", raise::DecomposeUniformAccess(module));

    // 19.
    if (!options.pixel_local.attachments.empty()) {
        config.Add("attachments", static_cast<uint32_t>(options.pixel_local.attachments.size()))
            .Add("group", options.pixel_local.group);
        LUMO_HLSL_RAISE_PASS("hlsl.PixelLocal", raise::PixelLocal(module, options.pixel_local));
    }

    // 20 to 27.
    LUMO_HLSL_RAISE_PASS("hlsl.BinaryPolyfill", raise::BinaryPolyfill(module));
    // Comes after the buffer accesses are decomposed, because those accesses can leave bitcasts
    // behind, which this pass turns into asuint, asint or asfloat calls the printer can write.
    LUMO_HLSL_RAISE_PASS("hlsl.BuiltinPolyfill", raise::BuiltinPolyfill(module));
    LUMO_HLSL_RAISE_PASS("core.VectorizeScalarMatrixConstructors",
                         transform::VectorizeScalarMatrixConstructors(module));
    LUMO_HLSL_RAISE_PASS("core.RemoveContinueInSwitch", transform::RemoveContinueInSwitch(module));
    // From here on come the last steps the printer relies on. The helper for the pass tests
    // repeats these four in the same order, so a change here belongs there as well.
    LUMO_HLSL_RAISE_PASS("core.RemoveTerminatorArgs", transform::RemoveTerminatorArgs(module));
    LUMO_HLSL_RAISE_PASS("core.RenameConflicts", transform::RenameConflicts(module));
    // HLSL has no pointer values: an access that yields a pointer is written where it is used.
    transform::ValueToLetConfig lets;
    lets.replace_pointer_lets = true;
    config.Add("replace_pointer_lets", lets.replace_pointer_lets);
    LUMO_HLSL_RAISE_PASS("core.ValueToLet", transform::ValueToLet(module, lets));
    LUMO_HLSL_RAISE_PASS("hlsl.PromoteInitializers", raise::PromoteInitializers(module));

#undef LUMO_HLSL_RAISE_PASS
    return Success;
}

}  // namespace lumo::hlsl::writer
