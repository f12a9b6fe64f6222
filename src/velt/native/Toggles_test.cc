// Tests of the toggle table, the toggle states built from descriptors, the
// forcing warning, inheritance between stages and the cache-key bytes.
#include "velt/native/Toggles.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/stream/Sink.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// Every toggle name in index order, as applications spell them (some
// spellings are odd on purpose: "commited", "ahardwarebuffer", "t2b").
const char* const kExpectedNames[] = {
    "emulate_store_and_msaa_resolve",
    "nonzero_clear_resources_on_creation_for_testing",
    "always_resolve_into_zero_level_and_layer",
    "lazy_clear_resource_on_first_use",
    "disable_lazy_clear_for_mapped_at_creation_buffer",
    "turn_off_vsync",
    "use_temporary_buffer_in_texture_to_texture_copy",
    "use_d3d12_resource_heap_tier2",
    "use_d3d12_render_pass",
    "use_d3d12_residency_management",
    "disable_resource_suballocation",
    "skip_validation",
    "vulkan_use_d32s8",
    "vulkan_use_s8",
    "metal_disable_sampler_compare",
    "metal_use_shared_mode_for_counter_sample_buffer",
    "disable_base_vertex",
    "disable_base_instance",
    "disable_indexed_draw_buffers",
    "disable_sample_variables",
    "use_d3d12_small_shader_visible_heap",
    "use_dxc",
    "disable_robustness",
    "metal_enable_vertex_pulling",
    "disable_texture_view_binding_used_as_external_texture",
    "allow_unsafe_apis",
    "flush_before_client_wait_sync",
    "use_temp_buffer_in_small_format_texture_to_texture_copy_from_greater_to_less_mip_level",
    "emit_hlsl_debug_symbols",
    "disallow_spirv",
    "dump_shaders",
    "disable_workgroup_init",
    "disable_demote_to_helper",
    "vulkan_use_demote_to_helper_invocation_extension",
    "disable_symbol_renaming",
    "use_user_defined_labels_in_backend",
    "use_placeholder_fragment_in_vertex_only_pipeline",
    "fxc_optimizations",
    "record_detailed_timing_in_trace_events",
    "disable_timestamp_query_conversion",
    "timestamp_quantization",
    "clear_buffer_before_resolve_queries",
    "use_vulkan_zero_initialize_workgroup_memory_extension",
    "metal_render_r8_rg8_unorm_small_mip_to_temp_texture",
    "disable_blob_cache",
    "d3d12_force_clear_copyable_depth_stencil_texture_on_creation",
    "d3d12_dont_set_clear_value_on_depth_texture_creation",
    "d3d12_always_use_typeless_formats_for_castable_texture",
    "d3d12_allocate_extra_memory_for_2d_array_color_texture",
    "d3d12_use_temp_buffer_in_depth_stencil_texture_and_buffer_copy_with_non_zero_buffer_offset",
    "d3d12_use_temp_buffer_in_texture_to_texture_copy_between_different_dimensions",
    "apply_clear_big_integer_color_value_with_draw",
    "metal_use_mock_blit_encoder_for_write_timestamp",
    "metal_disable_timestamp_period_estimation",
    "vulkan_split_command_buffer_on_compute_pass_after_render_pass",
    "disable_sub_allocation_for_2d_texture_with_copy_dst_or_render_attachment",
    "metal_use_combined_depth_stencil_format_for_stencil8",
    "metal_use_both_depth_and_stencil_attachments_for_combined_depth_stencil_formats",
    "metal_keep_multisubresource_depth_stencil_textures_initialized",
    "metal_fill_empty_occlusion_queries_with_zero",
    "use_blit_for_buffer_to_depth_texture_copy",
    "use_blit_for_buffer_to_stencil_texture_copy",
    "use_blit_for_stencil_texture_write",
    "use_blit_for_depth_texture_to_texture_copy_to_nonzero_subresource",
    "use_blit_for_depth16unorm_texture_to_buffer_copy",
    "use_blit_for_depth32float_texture_to_buffer_copy",
    "use_blit_for_stencil_texture_to_buffer_copy",
    "use_blit_for_snorm_texture_to_buffer_copy",
    "use_blit_for_bgra8unorm_texture_to_buffer_copy",
    "use_blit_for_rgb9e5ufloat_texture_copy",
    "use_blit_for_rg11b10ufloat_texture_copy",
    "use_blit_for_float_16_texture_copy",
    "use_blit_for_float_32_texture_copy",
    "use_blit_for_t2b",
    "use_blit_for_b2t",
    "gl_use_array_length_from_uniform",
    "d3d11_disable_cpu_buffers",
    "use_t2b2t_for_srgb_texture_copy",
    "d3d12_replace_add_with_minus_when_dst_factor_is_zero_and_src_factor_is_dst_alpha",
    "d3d12_polyfill_reflect_vec2_f32",
    "vulkan_clear_gen12_texture_with_ccs_ambiguate_on_creation",
    "d3d12_use_root_signature_version_1_1",
    "vulkan_use_image_robust_access_2",
    "vulkan_use_buffer_robust_access_2",
    "d3d12_use_64kb_alignment_msaa_texture",
    "resolve_multiple_attachments_in_separate_passes",
    "d3d12_create_not_zeroed_heap",
    "d3d12_dont_use_not_zeroed_heap_flag_on_textures_as_commited_resources",
    "use_lumo_ir",
    "d3d_disable_ieee_strictness",
    "polyfill_packed_4x8_dot_product",
    "polyfill_pack_unpack_4x8_norm",
    "d3d12_polyfill_pack_unpack_4x8",
    "expose_wgsl_testing_features",
    "expose_wgsl_experimental_features",
    "disable_polyfills_on_integer_div_and_mod",
    "enable_immediate_error_handling",
    "vulkan_use_storage_input_output_16",
    "d3d12_dont_use_shader_model_66_or_higher",
    "use_packed_depth24_unorm_stencil8_format",
    "d3d12_force_stencil_component_replicate_swizzle",
    "d3d12_expand_shader_resource_state_transitions_to_copy_source",
    "gl_depth_bias_modifier",
    "gl_force_es_31_and_no_extensions",
    "vulkan_monolithic_pipeline_cache",
    "metal_serialize_timestamp_generation_and_resolution",
    "d3d12_relax_min_subgroup_size_to_8",
    "d3d12_relax_buffer_texture_copy_pitch_and_offset_alignment",
    "use_vulkan_memory_model",
    "no_workaround_sample_mask_becomes_zero_for_all_but_last_color_target",
    "no_workaround_indirect_base_vertex_not_applied",
    "no_workaround_dst_alpha_as_src_blend_factor_for_both_color_and_alpha_does_not_work",
    "clear_color_with_draw",
    "vulkan_skip_draw",
    "d3d11_use_unmonitored_fence",
    "d3d11_disable_fence",
    "ignore_imported_ahardwarebuffer_vulkan_image_size",
};

// The enum, the table and kExpectedNames are tied together by index here. A new toggle therefore
// needs an enumerator, a table row in the same position, a name in the list above and a higher
// count for its stage below; a row out of order fails at its own index.
TEST(ToggleTableTest, NamesAndStagesInIndexOrder) {
    // This stops the test rather than just recording a failure, because the loop runs to
    // kToggleCount and would read past the end of a shorter name list.
    ASSERT_EQ(std::size(kExpectedNames), kToggleCount);
    // One counter per ToggleStage value, indexed by the value itself: 0 for Instance, 1 for
    // Adapter, 2 for Device.
    uint32_t perStage[3] = {};
    for (uint32_t i = 0; i < kToggleCount; ++i) {
        const ToggleInfo& info = kToggleTable[i];
        EXPECT_EQ(static_cast<uint32_t>(info.toggle), i);
        EXPECT_STREQ(info.name, kExpectedNames[i]) << i;
        // Asks for at least 11 characters, which catches an empty or placeholder description
        // without fixing its wording.
        EXPECT_GT(std::strlen(info.description), 10u) << info.name;
        EXPECT_NE(info.link, nullptr);
        ++perStage[static_cast<uint32_t>(info.stage)];
    }
    // The three counts add up to the 117 toggles (3 + 5 + 109). Together with the two lists below,
    // which name all 3 instance and all 5 adapter toggles, they fix the stage of every toggle: one
    // that moved to another stage would upset a count or fail in a list.
    EXPECT_EQ(perStage[0], 3u);
    EXPECT_EQ(perStage[1], 5u);
    EXPECT_EQ(perStage[2], 109u);
    const Toggle instanceToggles[] = {Toggle::AllowUnsafeApis, Toggle::ExposeWgslTestingFeatures,
                                      Toggle::ExposeWgslExperimentalFeatures};
    for (Toggle toggle : instanceToggles) {
        // Goes through GetToggleInfo instead of indexing the table, so the accessor is checked to
        // return the row that belongs to the toggle.
        EXPECT_EQ(GetToggleInfo(toggle).stage, ToggleStage::Instance);
    }
    const Toggle adapterToggles[] = {Toggle::UseDxc, Toggle::D3d12DontUseShaderModel66OrHigher,
                                     Toggle::GlForceEs31AndNoExtensions,
                                     Toggle::D3d12RelaxMinSubgroupSizeTo8,
                                     Toggle::UseVulkanMemoryModel};
    for (Toggle toggle : adapterToggles) {
        EXPECT_EQ(GetToggleInfo(toggle).stage, ToggleStage::Adapter);
    }
}

// These descriptions are compared in full, spelling and punctuation included, so an edit to one of
// these texts in the table has to be made here as well. The toggles not listed only get the length
// check in the test above.
TEST(ToggleTableTest, GivenDescriptions) {
    struct Case {
        Toggle toggle;
        const char* description;
    };
    const Case cases[] = {
        {Toggle::LazyClearResourceOnFirstUse,
         "Clears resource to zero on first usage. This initializes the resource so that no dirty "
         "bits from recycled memory is present in the new resource."},
        {Toggle::SkipValidation, "Skip expensive validation of Velt commands."},
        {Toggle::UseDxc,
         "Use DXC instead of FXC for compiling HLSL when both dxcompiler.dll and dxil.dll is "
         "available."},
        {Toggle::AllowUnsafeApis,
         "Suppresses validation errors on API entry points or parameter combinations that aren't "
         "considered secure yet."},
        {Toggle::UseUserDefinedLabelsInBackend,
         "Enables setting labels on backend-specific APIs that label objects. The labels used "
         "will be those of the corresponding frontend objects if non-empty and default labels "
         "otherwise. Defaults to false unless backend validation is enabled in which case it "
         "defaults to true. NOTE: On Vulkan, backend labels are required to map errors back to "
         "the device with which the backend objects included in the error are associated."},
        {Toggle::DisableBlobCache,
         "Disables usage of the blob cache (backed by the platform cache if set/passed). "
         "Prevents any persistent caching capabilities, i.e. pipeline caching."},
        {Toggle::UseLumoIr, "Enable the use of the Lumo IR for backend codegen."},
        {Toggle::ExposeWgslTestingFeatures,
         "Make the Instance expose the QuorvexTesting* features for testing of "
         "wgslLanguageFeatures functionality."},
        {Toggle::ExposeWgslExperimentalFeatures,
         "Make the Instance expose the experimental features but not the unsage ones, so that "
         "safe experimental features can be used without the need for allow_unsafe_apis"},
        {Toggle::EnableImmediateErrorHandling,
         "Have the uncaptured error callback invoked immediately when an error occurs, rather "
         "than waiting for the next Tick. This enables using the stack trace in which the "
         "uncaptured error occured when breaking into the uncaptured error callback."},
    };
    for (const Case& c : cases) {
        // Compares the characters, not the pointers, since the table and this test hold separate
        // literals.
        EXPECT_STREQ(GetToggleInfo(c.toggle).description, c.description);
    }
}

TEST(ToggleNameMapTest, ExactCaseSensitiveLookup) {
    // A fresh map has done no lookup yet, so the first call below also covers building it, and the
    // later calls use the map that is already built.
    ToggleNameMap map;
    EXPECT_EQ(map.Lookup("use_dxc"), Toggle::UseDxc);
    EXPECT_EQ(map.Lookup("ignore_imported_ahardwarebuffer_vulkan_image_size"),
              Toggle::IgnoreImportedAhardwarebufferVulkanImageSize);
    // The near misses must fail: a different case, a trailing space and an empty name all yield
    // InvalidEnum, so Lookup neither folds case nor trims.
    EXPECT_EQ(map.Lookup("Use_Dxc"), Toggle::InvalidEnum);
    EXPECT_EQ(map.Lookup("use_dxc "), Toggle::InvalidEnum);
    EXPECT_EQ(map.Lookup(""), Toggle::InvalidEnum);
    for (uint32_t i = 0; i < kToggleCount; ++i) {
        // Going through all the names also shows that they are unique. If two rows shared a name,
        // the lookup could return only one of their indices and the other row would fail here.
        EXPECT_EQ(map.Lookup(kExpectedNames[i]), static_cast<Toggle>(i));
    }
}

// A descriptor built from two name lists.
struct Descriptor {
    // The lists are moved into the members before the body runs, so the pointers stored in desc
    // refer to the buffers the members own. An empty list gives a count of 0, and its data pointer
    // is then not to be read.
    Descriptor(std::vector<const char*> enabled, std::vector<const char*> disabled)
        : enabledNames(std::move(enabled)), disabledNames(std::move(disabled)) {
        // The null first field ends the chain at this struct, and the second tells a reader of the
        // chain which struct it has found.
        desc.chain = {nullptr, WGPUSType_VeltTogglesDescriptor};
        desc.enabledToggleCount = enabledNames.size();
        desc.enabledToggles = enabledNames.data();
        desc.disabledToggleCount = disabledNames.size();
        desc.disabledToggles = disabledNames.data();
    }
    // These vectors back the pointers in desc. They must not be resized after construction, and a
    // copied Descriptor would still point into the original's buffers, so the tests build one in
    // place and keep it alive while desc is in use.
    std::vector<const char*> enabledNames;
    std::vector<const char*> disabledNames;
    WGPUVeltTogglesDescriptor desc = {};
};

// One row of the parameterized test: the stage and name lists to build from, and the exact state
// that must result. A toggle missing from expectSet is required to be unset, not merely ignored.
struct DescriptorCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters, digits and underscores only.
    const char* name;
    ToggleStage stage;
    std::vector<const char*> enabled;
    std::vector<const char*> disabled;
    // Toggles expected set, and which of them are enabled.
    std::vector<Toggle> expectSet;
    // Each toggle here must be in expectSet too, because a toggle without a value reads as
    // disabled.
    std::vector<Toggle> expectEnabled;
};

class ToggleDescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

// Builds the state from the row's two lists and then checks all 117 toggles, so a name that
// wrongly touched another toggle would be noticed. For example, BothListsEndDisabled enables
// dump_shaders and turn_off_vsync and disables dump_shaders: both must be set, but only
// TurnOffVsync may read as enabled.
TEST_P(ToggleDescriptorTest, BuildsTheExpectedState) {
    const DescriptorCase& c = GetParam();
    Descriptor d(c.enabled, c.disabled);
    const ToggleStates states = ToggleStates::CreateFromTogglesDescriptor(&d.desc, c.stage);
    EXPECT_EQ(states.GetStage(), c.stage);
    for (uint32_t i = 0; i < kToggleCount; ++i) {
        const Toggle toggle = static_cast<Toggle>(i);
        // Set and enabled are worked out separately, since a toggle named in the disabled list has
        // a value and yet reads the same as an unset one through IsEnabled.
        const bool set =
            std::find(c.expectSet.begin(), c.expectSet.end(), toggle) != c.expectSet.end();
        const bool enabled = std::find(c.expectEnabled.begin(), c.expectEnabled.end(), toggle) !=
                             c.expectEnabled.end();
        EXPECT_EQ(states.IsSet(toggle), set) << kExpectedNames[i];
        EXPECT_EQ(states.IsEnabled(toggle), enabled) << kExpectedNames[i];
        EXPECT_FALSE(states.IsForced(toggle));
    }
}

// The stage rows turn on the order Instance 0, Adapter 1, Device 2. A device descriptor (2) may
// name use_dxc, an adapter toggle (1), while an instance descriptor (0) naming skip_validation, a
// device toggle (2), leaves no trace. The remaining rows cover unknown, wrongly cased and null
// names, a name in both lists, a toggle that is only disabled, and the highest index, 116, which
// lies in the second word of the bit set.
const std::vector<DescriptorCase> kDescriptorCases = {
    {"DeviceSetsAdapterToggle",
     ToggleStage::Device,
     {"use_dxc"},
     {},
     {Toggle::UseDxc},
     {Toggle::UseDxc}},
    {"InstanceIgnoresDeviceToggle", ToggleStage::Instance, {"skip_validation"}, {}, {}, {}},
    {"AdapterIgnoresDeviceToggle",
     ToggleStage::Adapter,
     {"skip_validation", "use_dxc"},
     {},
     {Toggle::UseDxc},
     {Toggle::UseDxc}},
    {"InstanceTakesInstanceToggle",
     ToggleStage::Instance,
     {"allow_unsafe_apis"},
     {},
     {Toggle::AllowUnsafeApis},
     {Toggle::AllowUnsafeApis}},
    {"UnknownNamesIgnored",
     ToggleStage::Device,
     {"no_such_toggle", "SKIP_VALIDATION"},
     {"also_not_a_toggle"},
     {},
     {}},
    {"BothListsEndDisabled",
     ToggleStage::Device,
     {"dump_shaders", "turn_off_vsync"},
     {"dump_shaders"},
     {Toggle::DumpShaders, Toggle::TurnOffVsync},
     {Toggle::TurnOffVsync}},
    {"DisabledIsSet",
     ToggleStage::Device,
     {},
     {"lazy_clear_resource_on_first_use"},
     {Toggle::LazyClearResourceOnFirstUse},
     {}},
    {"LastToggle",
     ToggleStage::Device,
     {"ignore_imported_ahardwarebuffer_vulkan_image_size"},
     {},
     {Toggle::IgnoreImportedAhardwarebufferVulkanImageSize},
     {Toggle::IgnoreImportedAhardwarebufferVulkanImageSize}},
    {"NullNameSkipped",
     ToggleStage::Device,
     {nullptr, "use_dxc"},
     {},
     {Toggle::UseDxc},
     {Toggle::UseDxc}},
};

// The first argument is left empty, so the names have no prefix, as in
// ToggleDescriptorTest.BuildsTheExpectedState/LastToggle.
INSTANTIATE_TEST_SUITE_P(,
                         ToggleDescriptorTest,
                         ::testing::ValuesIn(kDescriptorCases),
                         [](const ::testing::TestParamInfo<DescriptorCase>& info) {
                             // Names the test after its row instead of its position, so adding a
                             // row in the middle does not rename the others.
                             return std::string(info.param.name);
                         });

// A null descriptor stands for no toggles descriptor in the chain. Both queries are checked
// because IsEnabled alone could not tell an unset toggle from a disabled one.
TEST(ToggleStatesTest, NullDescriptorIsEmpty) {
    const ToggleStates states =
        ToggleStates::CreateFromTogglesDescriptor(nullptr, ToggleStage::Device);
    for (uint32_t i = 0; i < kToggleCount; ++i) {
        EXPECT_FALSE(states.IsSet(static_cast<Toggle>(i)));
        EXPECT_FALSE(states.IsEnabled(static_cast<Toggle>(i)));
    }
}

// SetDefault looks at whether a toggle has a value, not at what the value is: an explicit
// "disabled" from the descriptor holds against a default of true, while the toggle nobody
// mentioned takes the default.
TEST(ToggleStatesTest, DefaultsNeverOverrideASetToggle) {
    Descriptor d({}, {"timestamp_quantization"});
    ToggleStates states = ToggleStates::CreateFromTogglesDescriptor(&d.desc, ToggleStage::Device);
    states.SetDefault(Toggle::TimestampQuantization, true);
    states.SetDefault(Toggle::LazyClearResourceOnFirstUse, true);
    EXPECT_FALSE(states.IsEnabled(Toggle::TimestampQuantization));
    EXPECT_TRUE(states.IsEnabled(Toggle::LazyClearResourceOnFirstUse));
    // A default leaves the forced mark clear, so a later stage that has its own value for this
    // toggle may keep it.
    EXPECT_FALSE(states.IsForced(Toggle::LazyClearResourceOnFirstUse));
}

TEST(ToggleStatesTest, ForcingAnEnabledToggleOffWarns) {
    Descriptor d({"use_dxc"}, {});
    ToggleStates states = ToggleStates::CreateFromTogglesDescriptor(&d.desc, ToggleStage::Adapter);
    ::testing::internal::CaptureStderr();
    // The descriptor set use_dxc to true, so this overturns a value and must warn. The state is
    // built before the capture starts, which keeps the captured text to what this call prints.
    states.Force(Toggle::UseDxc, false);
    // The whole output is compared, so the values must print as 0 and 1 and the line must end in a
    // single newline. Fetching the text also ends the capture, which has to happen before the next
    // one can begin.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Forcing toggle \"use_dxc\" to 0 when it was 1\n");
    EXPECT_FALSE(states.IsEnabled(Toggle::UseDxc));
    EXPECT_TRUE(states.IsForced(Toggle::UseDxc));

    // Forcing to the value it has, or forcing an unset toggle, is silent.
    ::testing::internal::CaptureStderr();
    // The toggle is already false after the first call, so nothing is overturned.
    states.Force(Toggle::UseDxc, false);
    // DumpShaders has no value yet. It reads as disabled, but going from unset to true is not a
    // change of a set value, so the warning must depend on the set bit and not on IsEnabled. It is
    // also a device toggle in an adapter state: the stage limits which names a descriptor may use,
    // not what Force accepts.
    states.Force(Toggle::DumpShaders, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(states.IsEnabled(Toggle::DumpShaders));
}

// Covers the four combinations that InheritFrom can meet. UseDxc is set on both sides without
// force, so the device keeps false. DisableRobustness is forced by the adapter, so its true
// replaces the device's false. TurnOffVsync is set only by the adapter and is taken over.
// SkipValidation is set by neither and stays unset.
TEST(ToggleStatesTest, InheritanceKeepsOwnChoiceUnlessForced) {
    ToggleStates adapter(ToggleStage::Adapter);
    adapter.SetDefault(Toggle::UseDxc, true);        // set, not forced
    adapter.Force(Toggle::DisableRobustness, true);  // forced
    adapter.SetDefault(Toggle::TurnOffVsync, true);  // device has no value

    Descriptor d({}, {"use_dxc", "disable_robustness"});
    ToggleStates device = ToggleStates::CreateFromTogglesDescriptor(&d.desc, ToggleStage::Device);
    // Runs after the descriptor has been applied, because the outcome depends on which toggles the
    // device has already chosen for itself.
    device.InheritFrom(adapter);

    EXPECT_FALSE(device.IsEnabled(Toggle::UseDxc));
    EXPECT_FALSE(device.IsForced(Toggle::UseDxc));
    EXPECT_TRUE(device.IsEnabled(Toggle::DisableRobustness));
    // The forced mark comes along with the value, so the device's state also shows that the choice
    // was not its own.
    EXPECT_TRUE(device.IsForced(Toggle::DisableRobustness));
    EXPECT_TRUE(device.IsSet(Toggle::TurnOffVsync));
    EXPECT_TRUE(device.IsEnabled(Toggle::TurnOffVsync));
    EXPECT_FALSE(device.IsSet(Toggle::SkipValidation));
    EXPECT_FALSE(device.IsEnabled(Toggle::SkipValidation));
}

// Uses raw indices because the bit positions matter here, not the toggles: 0 and 63 are the ends
// of the first word, 64 and 116 the lowest and highest bits used in the second. Index 116 is bit
// 116 - 64 = 52 of that word, which is bit 4 of its byte 6, hence the 0x10 at position 14 of the
// output.
TEST(ToggleStatesTest, StreamInWritesTwoLittleEndianWords) {
    ToggleStates states(ToggleStage::Device);
    states.SetDefault(static_cast<Toggle>(0), true);
    states.SetDefault(static_cast<Toggle>(63), true);
    states.SetDefault(static_cast<Toggle>(64), true);
    states.SetDefault(static_cast<Toggle>(116), true);
    // Only enabled bits are written, so a toggle that is explicitly disabled and one that was
    // never set give the same key.
    states.SetDefault(static_cast<Toggle>(5), false);  // set but disabled: not in the key
    stream::ByteVectorSink sink;
    StreamIn(&sink, states);
    // 0x8000000000000001 then 0x0010000000000001, least significant byte first.
    const std::vector<uint8_t> expected = {0x01, 0, 0, 0, 0, 0, 0,    0x80,
                                           0x01, 0, 0, 0, 0, 0, 0x10, 0};
    // The full contents are compared, so the output must be exactly 16 bytes, with no length or
    // stage written around the two words.
    EXPECT_EQ(std::vector<uint8_t>(sink.begin(), sink.end()), expected);
}

// InvalidEnum equals EnumCount, 117, which is what a failed name lookup returns. The two words
// have room for 128 bits, so index 117 would fit without any visible error; the range check is
// what stops it. The statement runs in a child process, and the given text must appear in what
// that process prints to stderr before it dies.
TEST(ToggleStatesDeathTest, IndexPastTheTableStops) {
    ToggleStates states(ToggleStage::Device);
    EXPECT_DEATH(states.SetDefault(Toggle::InvalidEnum, true), "toggle index 117 is out of range");
}

}  // namespace
}  // namespace velt::native
