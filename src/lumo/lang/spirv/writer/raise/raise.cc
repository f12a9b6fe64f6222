// The SPIR-V raise pipeline.
#include "lumo/lang/spirv/writer/raise/raise.h"

#include <string>
#include <utility>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/add_empty_entry_point.h"
#include "lumo/lang/core/ir/transform/bgra8unorm_polyfill.h"
#include "lumo/lang/core/ir/transform/binary_polyfill.h"
#include "lumo/lang/core/ir/transform/binding_remapper.h"
#include "lumo/lang/core/ir/transform/block_decorated_structs.h"
#include "lumo/lang/core/ir/transform/builtin_polyfill.h"
#include "lumo/lang/core/ir/transform/combine_access_instructions.h"
#include "lumo/lang/core/ir/transform/conversion_polyfill.h"
#include "lumo/lang/core/ir/transform/demote_to_helper.h"
#include "lumo/lang/core/ir/transform/direct_variable_access.h"
#include "lumo/lang/core/ir/transform/multiplanar_external_texture.h"
#include "lumo/lang/core/ir/transform/pass_announcer.h"
#include "lumo/lang/core/ir/transform/prepare_push_constants.h"
#include "lumo/lang/core/ir/transform/preserve_padding.h"
#include "lumo/lang/core/ir/transform/prevent_infinite_loops.h"
#include "lumo/lang/core/ir/transform/robustness.h"
#include "lumo/lang/core/ir/transform/std140.h"
#include "lumo/lang/core/ir/transform/vectorize_scalar_matrix_constructors.h"
#include "lumo/lang/core/ir/transform/zero_init_workgroup_memory.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/spirv/ir/loop_guard_check.h"
#include "lumo/lang/spirv/ir/loop_guard_decrement.h"
#include "lumo/lang/spirv/writer/common/option_helpers.h"
#include "lumo/lang/spirv/writer/raise/builtin_polyfill.h"
#include "lumo/lang/spirv/writer/raise/expand_implicit_splats.h"
#include "lumo/lang/spirv/writer/raise/fork_explicit_layout_types.h"
#include "lumo/lang/spirv/writer/raise/handle_matrix_arithmetic.h"
#include "lumo/lang/spirv/writer/raise/merge_return.h"
#include "lumo/lang/spirv/writer/raise/pass_matrix_by_pointer.h"
#include "lumo/lang/spirv/writer/raise/remove_unreachable_in_loop_continuing.h"
#include "lumo/lang/spirv/writer/raise/shader_io.h"
#include "lumo/lang/spirv/writer/raise/var_for_dynamic_index.h"

namespace lumo::spirv::writer::raise {

namespace {

namespace transform = core::ir::transform;

// A loop guard's test and decrement as one instruction each, which the printer writes as the
// core instructions' words: a module of thousands of guarded loops holds two instructions a guard
// instead of eleven, and one result instead of eight.
core::ir::Instruction* MakeLoopGuardCheck(core::ir::Module& ir,
                                          core::ir::Value* counter,
                                          core::ir::Value* end) {
    // The builder serves only to make the bool result. Nothing is placed in a block here; the new
    // instruction goes back to the caller.
    core::ir::Builder b(ir);
    return ir.CreateInstruction<spirv::ir::LoopGuardCheck>(
        b.InstructionResult(ir.Types().Get<core::type::Bool>()), counter, end);
}
core::ir::Instruction* MakeLoopGuardDecrement(core::ir::Module& ir,
                                              core::ir::Value* counter,
                                              Symbol low_inc,
                                              Symbol carry) {
    // Takes no result, unlike the check, so a guard's two instructions yield a single result
    // between them.
    return ir.CreateInstruction<spirv::ir::LoopGuardDecrement>(counter, low_inc, carry);
}

}  // namespace

// Rewrites the module in place through the numbered steps, each working on what the one before it
// left. Options switch some steps off and tune others, and the observer is handed to the announcer
// that reports the passes and their settings. When step 4 fails, its failure is returned and the
// module keeps the changes made up to then.
Result<SuccessType> Raise(core::ir::Module& module,
                          const Options& options,
                          const PassObserver& observer) {
    // Settings are added to this object ahead of the pass they belong to, so an Add call has to
    // stay above its RUN_PASS or Announce line.
    transform::PassAnnouncer config(observer);
    // Most passes below look for a few instruction classes: one walk lists the instructions by
    // class for all of them, and the lists go before the printer runs.
    module.BuildInstructionIndex();
    // A destructor does the dropping so that it happens on every way out of the function, the
    // early return in step 4 included.
    struct DropIndex {
        core::ir::Module& module;
        ~DropIndex() { module.DropInstructionIndex(); }
    } drop_index{module};
// Supplies the announcer, so that each step names just the pass and its call. The name is
// undefined again after step 28.
#define RUN_PASS(name, ...) LUMO_RUN_ANNOUNCED_PASS(config, name, __VA_ARGS__)

    // 1. The binding tables become the inputs of the remapper and the external-texture pass.
    RemapperBindings remapper;
    // Filled together with the remapper but not read until step 9, so both are declared at
    // function scope.
    ExternalTextureOptions external_textures;
    CollectBindingRemapping(options, remapper, external_textures);

    // 2.
    config.Add("remapped", static_cast<uint32_t>(remapper.size()));
    RUN_PASS("core.BindingRemapper", transform::BindingRemapper(module, remapper));

    // 3.
    if (!options.disable_robustness) {
        // The two hooks make the pass build its guards from the single-instruction forms above.
        // The option that skips this step also skips step 8.
        transform::PreventInfiniteLoopsConfig loops;
        loops.make_check = MakeLoopGuardCheck;
        loops.make_decrement = MakeLoopGuardDecrement;
        RUN_PASS("core.PreventInfiniteLoops", transform::PreventInfiniteLoops(module, loops));
    }

    // 4. The layout outlives this step: the shader-IO configuration of step 25 refers to it.
    transform::PreparePushConstantsConfig push_constants;
    // Without the option no internal constants are added, but the pass still runs, because step 25
    // needs its layout either way.
    if (options.depth_range_offsets) {
        const core::type::Type* f32 = module.Types().Get<core::type::F32>();
        // Here min and max are the places of the two values in the push constants, not depths; the
        // depths themselves are f32 values found there at run time.
        push_constants.AddInternalConstant(options.depth_range_offsets->min,
                                           module.symbols.New("lumo_frag_depth_min"), f32);
        push_constants.AddInternalConstant(options.depth_range_offsets->max,
                                           module.symbols.New("lumo_frag_depth_max"), f32);
    }
    // Reports each internal constant under its own name with its offset as the value.
    for (const auto& [offset, constant] : push_constants.internal_constants) {
        config.Add(constant.name.Name().c_str(), offset);
    }
    // Announced by hand and not through RUN_PASS because this pass returns a layout that has to be
    // kept.
    config.Announce("core.PreparePushConstants");
    auto push_constant_layout = transform::PreparePushConstants(module, push_constants);
    // Must come before the Get() in step 25, which relies on a layout being there.
    if (push_constant_layout != Success) {
        return push_constant_layout.Failure();
    }

    // 5.
    transform::BinaryPolyfillConfig binary;
    // Always on, while the handling of integer division and modulo can be turned off by an option.
    // The option is phrased as "disable", hence the negation.
    binary.bitshift_modulo = true;
    binary.int_div_mod = !options.disable_polyfills_on_integer_div_and_mod;
    config.Add("bitshift_modulo", binary.bitshift_modulo).Add("int_div_mod", binary.int_div_mod);
    RUN_PASS("core.BinaryPolyfill", transform::BinaryPolyfill(module, binary));

    // 6. extractBits and insertBits keep their calls with clamped offsets and counts, which
    // SPIR-V leaves undefined past the bit width.
    transform::BuiltinPolyfillConfig builtins;
    // The settings are fixed except for the two read from the options, dot_4x8_packed and
    // pack_unpack_4x8_norm; those two are also the ones announced.
    builtins.clamp_int = true;
    builtins.count_leading_zeros = true;
    builtins.count_trailing_zeros = true;
    // A false entry leaves that builtin as a call after this step, as with fwidth_fine, radians
    // and reflect_vec2_f32 below.
    builtins.degrees = false;
    builtins.extract_bits = transform::BuiltinPolyfillLevel::kClampParameters;
    builtins.first_leading_bit = true;
    builtins.first_trailing_bit = true;
    builtins.fwidth_fine = false;
    builtins.insert_bits = transform::BuiltinPolyfillLevel::kClampParameters;
    builtins.radians = false;
    builtins.reflect_vec2_f32 = false;
    builtins.saturate = true;
    builtins.texture_sample_base_clamp_to_edge_2d_f32 = true;
    builtins.dot_4x8_packed = options.polyfill_packed_4x8_dot_product;
    builtins.pack_unpack_4x8 = true;
    builtins.pack_4xu8_clamp = true;
    builtins.pack_unpack_4x8_norm = options.polyfill_pack_unpack_4x8_norm;
    config.Add("dot_4x8_packed", builtins.dot_4x8_packed)
        .Add("pack_unpack_4x8_norm", builtins.pack_unpack_4x8_norm);
    RUN_PASS("core.BuiltinPolyfill", transform::BuiltinPolyfill(module, builtins));

    // 7.
    transform::ConversionPolyfillConfig conversions;
    // SPIR-V leaves a float-to-integer conversion undefined when the value does not fit the result
    // type, so these conversions cannot go to the printer as they are.
    conversions.ftoi = true;
    RUN_PASS("core.ConversionPolyfill", transform::ConversionPolyfill(module, conversions));

    // 8.
    if (!options.disable_robustness) {
        transform::RobustnessConfig robustness;
        // The option can only turn texture clamping off. When it is not set, clamp_texture keeps
        // the default of the configuration, as the other clamp settings do in every case.
        if (options.disable_image_robustness) {
            robustness.clamp_texture = false;
        }
        robustness.disable_runtime_array_clamping =
            options.disable_runtime_sized_array_index_clamping;
        config.Add("clamp_value", robustness.clamp_value)
            .Add("clamp_texture", robustness.clamp_texture)
            .Add("clamp_function", robustness.clamp_function)
            .Add("clamp_private", robustness.clamp_private)
            .Add("clamp_push_constant", robustness.clamp_push_constant)
            .Add("clamp_storage", robustness.clamp_storage)
            .Add("clamp_uniform", robustness.clamp_uniform)
            .Add("clamp_workgroup", robustness.clamp_workgroup)
            .Add("ignored_bindings", static_cast<uint32_t>(robustness.ignored_bindings.size()))
            .Add("disable_runtime_array_clamping", robustness.disable_runtime_array_clamping);
        RUN_PASS("core.Robustness", transform::Robustness(module, robustness));
    }

    // 9. Finds each external texture at its plane-0 address, where step 2 moved it.
    transform::ExternalTextureOptions multiplanar;
    // The plane-0 binding is the key and stays the texture's address; the entry adds where its
    // second plane and its metadata are bound.
    for (const auto& [plane0, planes] : external_textures) {
        multiplanar.bindings[plane0] = {planes.plane1, planes.metadata};
    }
    config.Add("external_textures", static_cast<uint32_t>(multiplanar.bindings.size()));
    RUN_PASS("core.MultiplanarExternalTexture",
             transform::MultiplanarExternalTexture(module, multiplanar));

    // 10. With the extension, the printer gives workgroup variables a null initializer instead.
    if (!options.disable_workgroup_init &&
        !options.use_zero_initialize_workgroup_memory_extension) {
        // Reached only when neither option is set. With disable_workgroup_init the pass is skipped
        // whatever the extension option says.
        RUN_PASS("core.ZeroInitWorkgroupMemory", transform::ZeroInitWorkgroupMemory(module));
    }

    // 11.
    RUN_PASS("core.PreservePadding", transform::PreservePadding(module));

    // 12.
    transform::DirectVariableAccessOptions dva;
    // Pointers into the private and function address spaces are switched on for this pass and
    // handle parameters are left out; all three choices are announced.
    dva.private_pointers = true;
    dva.function_pointers = true;
    dva.handle_parameters = false;
    config.Add("private_pointers", dva.private_pointers)
        .Add("function_pointers", dva.function_pointers)
        .Add("handle_parameters", dva.handle_parameters);
    RUN_PASS("core.DirectVariableAccess", transform::DirectVariableAccess(module, dva));

    // 13.
    if (options.pass_matrix_by_pointer) {
        // Comes after step 12, whose function_pointers setting covers the very kind of parameter
        // this pass creates. In the other order, step 12 would be given the new pointers to work
        // on.
        RUN_PASS("spirv.PassMatrixByPointer", PassMatrixByPointer(module));
    }

    // 14.
    RUN_PASS("core.AddEmptyEntryPoint", transform::AddEmptyEntryPoint(module));
    // 15.
    RUN_PASS("core.Bgra8UnormPolyfill", transform::Bgra8UnormPolyfill(module));
    // 16.
    RUN_PASS("core.BlockDecoratedStructs", transform::BlockDecoratedStructs(module));
    // 17. SPIR-V constructs matrices from columns only.
    RUN_PASS("core.VectorizeScalarMatrixConstructors",
             transform::VectorizeScalarMatrixConstructors(module));
    // 18.
    RUN_PASS("core.CombineAccessInstructions", transform::CombineAccessInstructions(module));

    // 19. Without it the printer must lower discard itself, to OpDemoteToHelperInvocation.
    if (!options.use_demote_to_helper_invocation_extension) {
        RUN_PASS("core.DemoteToHelper", transform::DemoteToHelper(module));
    }

    // 20.
    config.Add("use_vulkan_memory_model", options.use_vulkan_memory_model);
    RUN_PASS("spirv.BuiltinPolyfill", BuiltinPolyfill(module, options.use_vulkan_memory_model));
    // 21.
    RUN_PASS("spirv.ExpandImplicitSplats", ExpandImplicitSplats(module));
    // 22.
    RUN_PASS("spirv.HandleMatrixArithmetic", HandleMatrixArithmetic(module));
    // 23.
    RUN_PASS("spirv.MergeReturn", MergeReturn(module));
    // 24.
    RUN_PASS("spirv.RemoveUnreachableInLoopContinuing", RemoveUnreachableInLoopContinuing(module));

    // 25.
    ShaderIOConfig shader_io{push_constant_layout.Get()};
    shader_io.point_size_output = options.emit_vertex_point_size;
    // Inverted on purpose: f16 inputs and outputs are carried as f32 exactly when 16-bit storage
    // input and output is not in use.
    shader_io.f16_io_as_f32 = !options.use_storage_input_output_16;
    // The same offsets that step 4 used for its two internal constants, so they match the layout
    // this configuration refers to. When they are not set there, they are not set here either.
    shader_io.frag_depth_clamp_offsets = options.depth_range_offsets;
    config.Add("point_size_output", shader_io.point_size_output)
        .Add("f16_io_as_f32", shader_io.f16_io_as_f32);
    // The offsets are optional and may be read only when present, so the announcement lists them
    // just in that case.
    if (shader_io.frag_depth_clamp_offsets) {
        config.Add("frag_depth_clamp_min", shader_io.frag_depth_clamp_offsets->min)
            .Add("frag_depth_clamp_max", shader_io.frag_depth_clamp_offsets->max);
    }
    RUN_PASS("spirv.ShaderIO", ShaderIO(module, shader_io));

    // 26.
    RUN_PASS("core.Std140", transform::Std140(module));
    // 27.
    RUN_PASS("spirv.ForkExplicitLayoutTypes", ForkExplicitLayoutTypes(module));
    // 28.
    RUN_PASS("spirv.VarForDynamicIndex", VarForDynamicIndex(module));

#undef RUN_PASS
    // The index goes when drop_index leaves scope here, after the last pass has used it and before
    // the caller gets control back.
    return Success;
}

}  // namespace lumo::spirv::writer::raise
