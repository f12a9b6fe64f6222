// The HLSL sanitizer: the options turned into the transform list and its configuration records.
#include "lumo/lang/hlsl/writer/ast_printer/sanitizer.h"

#include <utility>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/hlsl/writer/ast_raise/calculate_array_length.h"
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access.h"
#include "lumo/lang/hlsl/writer/ast_raise/localize_struct_array_assignment.h"
#include "lumo/lang/hlsl/writer/ast_raise/num_workgroups_from_uniform.h"
#include "lumo/lang/hlsl/writer/ast_raise/pixel_local.h"
#include "lumo/lang/hlsl/writer/ast_raise/truncate_interstage_variables.h"
#include "lumo/lang/hlsl/writer/common/option_helpers.h"
#include "lumo/lang/wgsl/ast/transform/add_empty_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/array_length_from_uniform.h"
#include "lumo/lang/wgsl/ast/transform/binding_remapper.h"
#include "lumo/lang/wgsl/ast/transform/builtin_polyfill.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/data_map.h"
#include "lumo/lang/wgsl/ast/transform/demote_to_helper.h"
#include "lumo/lang/wgsl/ast/transform/direct_variable_access.h"
#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/transform/expand_compound_assignment.h"
#include "lumo/lang/wgsl/ast/transform/fold_constants.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/multiplanar_external_texture.h"
#include "lumo/lang/wgsl/ast/transform/promote_initializers_to_let.h"
#include "lumo/lang/wgsl/ast/transform/promote_side_effects_to_decl.h"
#include "lumo/lang/wgsl/ast/transform/remove_continue_in_switch.h"
#include "lumo/lang/wgsl/ast/transform/remove_phonies.h"
#include "lumo/lang/wgsl/ast/transform/robustness.h"
#include "lumo/lang/wgsl/ast/transform/simplify_pointers.h"
#include "lumo/lang/wgsl/ast/transform/unshadow.h"
#include "lumo/lang/wgsl/ast/transform/vectorize_scalar_matrix_initializers.h"
#include "lumo/lang/wgsl/ast/transform/zero_init_workgroup_memory.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer {
namespace {

// The options have a binding point type of their own, which the unqualified name means in this
// namespace; the transforms take lumo::BindingPoint. Group and binding carry over unchanged.
lumo::BindingPoint ToSemBindingPoint(const BindingPoint& bp) {
    return lumo::BindingPoint{bp.group, bp.binding};
}

// The switch has no default, so a value outside the enumerators, such as a cast 3, reaches the
// internal compiler error.
core::TexelFormat PixelLocalTexelFormat(PixelLocalFormat format) {
    switch (format) {
        case PixelLocalFormat::kR32Sint:
            return core::TexelFormat::kR32Sint;
        case PixelLocalFormat::kR32Uint:
            return core::TexelFormat::kR32Uint;
        case PixelLocalFormat::kR32Float:
            return core::TexelFormat::kR32Float;
    }
    // The options come from the backend, which only ever names the three formats above.
    LUMO_ICE() << "missing texel format for pixel local storage attachment";
    return core::TexelFormat::kUndefined;
}

// Chooses which WGSL builtins are rewritten as WGSL code and which reach the printer to become
// HLSL intrinsics. Four fields follow the options; the others set here are fixed for this backend.
ast::transform::BuiltinPolyfill::Builtins HlslPolyfills(const Options& options) {
    using Level = ast::transform::BuiltinPolyfill::Level;
    ast::transform::BuiltinPolyfill::Builtins polyfills;
    polyfills.acosh = Level::kFull;
    polyfills.asinh = true;
    polyfills.atanh = Level::kFull;
    // A Direct3D view of a BGRA texture is read and written in RGBA order already.
    polyfills.bgra8unorm = false;
    // WGSL takes a shift amount modulo the bit width, so the amount is masked: a u32 shifted by 33
    // shifts by 33 & 31 = 1.
    polyfills.shift_amount_mask = true;
    // WGSL's integer clamp is min(max(e, low), high) even for crossed bounds, where HLSL's clamp
    // is not defined: clamp(5, 10, 2) is min(10, 2) = 2.
    polyfills.integer_clamp = true;
    polyfills.count_leading_zeros = true;
    polyfills.count_trailing_zeros = true;
    // HLSL leaves out-of-range conversions undefined, while WGSL saturates: 3e9 converted to i32
    // gives 2147483520, the largest f32 value that fits.
    polyfills.float_to_int_conversion = true;
    polyfills.extract_bits = Level::kFull;
    polyfills.first_leading_bit = true;
    polyfills.first_trailing_bit = true;
    polyfills.fwidth_fine = true;
    polyfills.insert_bits = Level::kFull;
    // The option is phrased as a disable switch, hence the negation. WGSL defines integer division
    // by zero, giving the dividend, and HLSL does not.
    polyfills.integer_div_mod = !options.disable_polyfills_on_integer_div_and_mod;
    polyfills.float_modulo = true;
    polyfills.reflect_vec2_f32 = options.polyfill_reflect_vec2_f32;
    // HLSL's saturate and sign already give WGSL's results.
    polyfills.saturate = false;
    polyfills.integer_sign = false;
    polyfills.sample_clamp_to_edge = true;
    polyfills.workgroup_uniform_load = true;
    // With these two options off, the output calls intrinsics such as dot4add_u8packed and
    // pack_u8, which compilers for older shader models lack.
    polyfills.packed_dot4 = options.polyfill_packed_4x8_dot_product;
    polyfills.pack_unpack_4x8 = options.polyfill_pack_unpack_4x8;
    polyfills.pack_4xu8_clamp = true;
    return polyfills;
}

}  // namespace

// Builds two things side by side: the transforms, whose order matters, and their records, which
// are looked up by type when the manager runs. A record may therefore be added before or after its
// transform.
void BuildHlslSanitizer(const Options& options,
                        ast::transform::Manager& manager,
                        ast::transform::DataMap& inputs) {
    namespace transform = ast::transform;

    manager.Add<transform::FoldConstants>();
    manager.Add<transform::DisableUniformityAnalysis>();
    manager.Add<transform::ExpandCompoundAssignment>();
    // Has to precede SimplifyPointers, which puts a pointer's expression where the pointer is
    // used: with `let p = &a;` and an inner variable also named `a`, the inlined name would
    // otherwise mean the wrong one.
    manager.Add<transform::Unshadow>();
    manager.Add<transform::SimplifyPointers>();
    // Side effects in the right-hand side of an array store are hoisted first: the localized
    // store copies the array before it evaluates that side, so a call there that writes the same
    // array would otherwise be lost when the copy is written back.
    manager.Add<transform::PromoteSideEffectsToDecl>();
    manager.Add<LocalizeStructArrayAssignment>();

    // Runs before the binding remapper, so the ignored bindings are matched against the binding
    // points written in the WGSL source.
    if (!options.disable_robustness) {
        transform::Robustness::Config config;
        // Texture accesses already return zero out of bounds in Direct3D.
        config.texture_action = transform::Robustness::Action::kIgnore;
        for (const BindingPoint& bp : options.bindings.ignored_by_robustness) {
            config.ignored_bindings.insert(ToSemBindingPoint(bp));
        }
        inputs.Add<transform::Robustness::Config>(config);
        manager.Add<transform::Robustness>();
    }

    RemapperData remapper_data;
    MultiplanarMap multiplanar_map;
    ArrayLengthFromUniformOptions array_length_options;
    // Fills the three tables that the loops below copy into records. For example, a storage buffer
    // moved from {0, 1} to {2, 5} gets a remapper entry, and its array-length index is filed under
    // {2, 5}; a binding that maps to itself gets no remapper entry.
    PopulateBindingRelatedOptions(options, remapper_data, multiplanar_map, array_length_options);

    transform::BindingRemapper::BindingPoints remapped_points;
    for (const auto& [from, to] : remapper_data) {
        remapped_points.emplace(ToSemBindingPoint(from), ToSemBindingPoint(to));
    }
    transform::BindingRemapper::AccessModes access_modes;
    // Keyed by the original binding point, unlike the two tables below. An entry that names a
    // uniform buffer makes the remapper report an error, and the pipeline ends with an invalid
    // program.
    for (const auto& [bp, access] : options.bindings.access_controls) {
        access_modes.emplace(ToSemBindingPoint(bp), access);
    }
    // Collisions are allowed because HLSL numbers its b, t, u and s registers separately, so b0
    // and t0 can share a space. Both maps are moved from here and must not be read afterwards.
    inputs.Add<transform::BindingRemapper::Remappings>(
        std::move(remapped_points), std::move(access_modes), /*may_collide=*/true);

    transform::MultiplanarExternalTexture::BindingsMap expansions;
    // The key is plane 0 after remapping. An external texture at {1, 0} with plane 0 at {3, 2},
    // plane 1 at {3, 3} and metadata at {3, 1} is remapped to {3, 2}, and its expansion is found
    // under {3, 2}.
    for (const auto& [plane0, planes] : multiplanar_map) {
        expansions.emplace(
            ToSemBindingPoint(plane0),
            transform::MultiplanarExternalTexture::ExpandedBindings{
                ToSemBindingPoint(planes.plane1), ToSemBindingPoint(planes.metadata)});
    }
    inputs.Add<transform::MultiplanarExternalTexture::NewBindingPoints>(std::move(expansions),
                                                                        /*permit_collisions=*/true);
    // Must stay ahead of MultiplanarExternalTexture, whose expansions are keyed by the remapped
    // points.
    manager.Add<transform::BindingRemapper>();
    manager.Add<transform::MultiplanarExternalTexture>();

    inputs.Add<transform::BuiltinPolyfill::Config>(HlslPolyfills(options));
    manager.Add<transform::BuiltinPolyfill>();

    manager.Add<transform::DirectVariableAccess>();

    // Zeroing brings a group barrier of its own: a shader with one workgroupBarrier() prints two.
    // When it is disabled, workgroup variables start with undefined contents.
    if (!options.disable_workgroup_init) {
        manager.Add<transform::ZeroInitWorkgroupMemory>();
    }

    PixelLocal::Config pixel_local;
    // Both maps are keyed by the member index and must be filled together. Member 0 with
    // attachment 3 and kR32Sint yields 0 to 3 in one and 0 to r32sint in the other. Without
    // attachments the record is still added, with empty maps.
    for (const auto& [member, attachment] : options.pixel_local.attachments) {
        pixel_local.attachments.Add(member, attachment.index);
        pixel_local.texel_formats.Add(member, PixelLocalTexelFormat(attachment.format));
    }
    pixel_local.attachment_group = options.pixel_local.group;
    inputs.Add<PixelLocal::Config>(pixel_local);
    manager.Add<PixelLocal>();

    manager.Add<transform::CanonicalizeEntryPointIO>();

    if (options.truncate_interstage_variables) {
        TruncateInterstageVariables::Config truncate;
        // Locations 30 and 31 are past what an interstage variable may use.
        for (size_t location = 0; location < truncate.kept_locations.size(); ++location) {
            // The loop is bounded by the smaller, 30-bit set, so options with 1, 29 and 31 set
            // keep 1 and 29.
            truncate.kept_locations[location] = options.interstage_locations[location];
        }
        inputs.Add<TruncateInterstageVariables::Config>(truncate);
        manager.Add<TruncateInterstageVariables>();
    }

    // Its record is added at the end of this function, which works because nothing runs until the
    // manager does.
    manager.Add<NumWorkgroupsFromUniform>();
    manager.Add<transform::VectorizeScalarMatrixInitializers>();
    // The entry-point interface rewrite leaves pointer lets behind that the memory-access
    // decomposition cannot follow.
    manager.Add<transform::SimplifyPointers>();
    manager.Add<transform::RemovePhonies>();

    // Only FXC's discard needs WGSL's demote-to-helper rules spelled out.
    if (options.compiler == Compiler::kFXC) {
        manager.Add<transform::DemoteToHelper>();
    }

    // This transform runs after the remapper, so its indices are keyed by final binding points: a
    // buffer moved from {0, 1} to {2, 5} is looked up as {2, 5}, while an unmoved {0, 9} keeps its
    // key.
    transform::ArrayLengthFromUniform::Config array_length(
        ToSemBindingPoint(array_length_options.ubo_binding));
    for (const auto& [bp, index] : array_length_options.bindpoint_to_size_index) {
        array_length.size_index_of.emplace(ToSemBindingPoint(bp), index);
    }
    inputs.Add<transform::ArrayLengthFromUniform::Config>(std::move(array_length));
    // Placed after Robustness so that the lengths used by its clamps are read from the uniform as
    // well, and before CalculateArrayLength, which queries the buffer itself for lengths that have
    // no index here.
    manager.Add<transform::ArrayLengthFromUniform>();

    manager.Add<DecomposeMemoryAccess>();
    manager.Add<CalculateArrayLength>();
    // HLSL takes an array's brace initializer only in a declaration, so array values built inside
    // expressions need a variable of their own. Running this late also catches initializers left
    // by the passes above.
    manager.Add<transform::PromoteInitializersToLet>();
    manager.Add<transform::RemoveContinueInSwitch>();
    manager.Add<transform::AddEmptyEntryPoint>();

    std::optional<lumo::BindingPoint> num_workgroups_binding;
    if (options.root_constant_binding_point) {
        num_workgroups_binding = ToSemBindingPoint(*options.root_constant_binding_point);
    }
    // Added even without a root constant binding point; the empty optional tells the transform to
    // choose the binding itself.
    inputs.Add<NumWorkgroupsFromUniform::Config>(num_workgroups_binding);
}

// The manager and both data maps live only for this call, so calls share no state. Errors are not
// checked here: the caller must test the returned program with IsValid() before printing it.
SanitizerOutput SanitizeForHlsl(const Program& program, const Options& options) {
    ast::transform::Manager manager;
    ast::transform::DataMap inputs;
    BuildHlslSanitizer(options, manager, inputs);

    ast::transform::DataMap outputs;
    SanitizerOutput out;
    out.program = manager.Run(program, inputs, outputs);
    // Null when the pass stored no result, which leaves the set empty. Otherwise it holds just the
    // indices the program reads: with 7, 8 and 9 configured but no buffer bound for 9, it can hold
    // only 7 and 8. The set is copied because the outputs die with this call.
    if (auto* lengths = outputs.Get<ast::transform::ArrayLengthFromUniform::Result>()) {
        out.used_array_length_indices = lengths->used_indices;
    }
    return out;
}

}  // namespace lumo::hlsl::writer
