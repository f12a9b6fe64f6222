// The toggle table, the name map and the toggle state operations.
#include "velt/native/Toggles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "velt/foundation/Log.h"
#include "velt/native/stream/Sink.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// Documentation pages are keyed by toggle name.
#define VELT_TOGGLE_LINK(name) "https://velt.invalid/docs/toggles.md#" name

// Describes each toggle once and keeps the per-object record of which toggles are set, enabled and
// forced. A toggle's numeric value is both its row in this table and its bit in every
// ToggleBitSet, so the enum and the rows must change together. Names given by an application go
// through ToggleNameMap to become toggles, and ToggleStates then layers defaults, forced values
// and inherited values over them. mSet says whether a value was decided, mEnabled what it is, and
// mForced whether it wins during inheritance. StreamIn writes out only the enabled bits.
constexpr std::array<ToggleInfo, kToggleCount> kToggleTable = {{
    {Toggle::EmulateStoreAndMsaaResolve, "emulate_store_and_msaa_resolve",
     "Emulates the store-and-resolve operation of a multisampled color attachment with a separate "
     "resolve pass where the backend lacks it.",
     VELT_TOGGLE_LINK("emulate_store_and_msaa_resolve"), ToggleStage::Device},
    {Toggle::NonzeroClearResourcesOnCreationForTesting,
     "nonzero_clear_resources_on_creation_for_testing",
     "Clears newly created resources to a nonzero value so that tests can tell whether lazy "
     "clearing happened.",
     VELT_TOGGLE_LINK("nonzero_clear_resources_on_creation_for_testing"), ToggleStage::Device},
    {Toggle::AlwaysResolveIntoZeroLevelAndLayer, "always_resolve_into_zero_level_and_layer",
     "Resolves into level 0 and layer 0 of a temporary texture and copies into the real resolve "
     "target, working around drivers that resolve only into the first subresource.",
     VELT_TOGGLE_LINK("always_resolve_into_zero_level_and_layer"), ToggleStage::Device},
    {Toggle::LazyClearResourceOnFirstUse, "lazy_clear_resource_on_first_use",
     "Clears resource to zero on first usage. This initializes the resource so that no dirty bits "
     "from recycled memory is present in the new resource.",
     VELT_TOGGLE_LINK("lazy_clear_resource_on_first_use"), ToggleStage::Device},
    {Toggle::DisableLazyClearForMappedAtCreationBuffer,
     "disable_lazy_clear_for_mapped_at_creation_buffer",
     "Skips the lazy clear of buffers mapped at creation, whose contents the application writes "
     "before first use.",
     VELT_TOGGLE_LINK("disable_lazy_clear_for_mapped_at_creation_buffer"), ToggleStage::Device},
    {Toggle::TurnOffVsync, "turn_off_vsync", "Presents without waiting for vertical sync.",
     VELT_TOGGLE_LINK("turn_off_vsync"), ToggleStage::Device},
    {Toggle::UseTemporaryBufferInTextureToTextureCopy,
     "use_temporary_buffer_in_texture_to_texture_copy",
     "Copies between textures through a temporary buffer, working around drivers that mishandle "
     "some texture-to-texture copies.",
     VELT_TOGGLE_LINK("use_temporary_buffer_in_texture_to_texture_copy"), ToggleStage::Device},
    {Toggle::UseD3d12ResourceHeapTier2, "use_d3d12_resource_heap_tier2",
     "Places buffers and textures in the same Direct3D 12 heap where the hardware supports "
     "resource heap tier 2.",
     VELT_TOGGLE_LINK("use_d3d12_resource_heap_tier2"), ToggleStage::Device},
    {Toggle::UseD3d12RenderPass, "use_d3d12_render_pass",
     "Records Direct3D 12 render passes with the native render-pass commands.",
     VELT_TOGGLE_LINK("use_d3d12_render_pass"), ToggleStage::Device},
    {Toggle::UseD3d12ResidencyManagement, "use_d3d12_residency_management",
     "Lets Direct3D 12 residency management page resources in and out of video memory.",
     VELT_TOGGLE_LINK("use_d3d12_residency_management"), ToggleStage::Device},
    {Toggle::DisableResourceSuballocation, "disable_resource_suballocation",
     "Gives every resource its own allocation instead of a part of a larger one.",
     VELT_TOGGLE_LINK("disable_resource_suballocation"), ToggleStage::Device},
    {Toggle::SkipValidation, "skip_validation", "Skip expensive validation of Velt commands.",
     VELT_TOGGLE_LINK("skip_validation"), ToggleStage::Device},
    {Toggle::VulkanUseD32s8, "vulkan_use_d32s8",
     "Uses the Vulkan D32S8 format for Depth24PlusStencil8 even where D24S8 is available.",
     VELT_TOGGLE_LINK("vulkan_use_d32s8"), ToggleStage::Device},
    {Toggle::VulkanUseS8, "vulkan_use_s8",
     "Uses the Vulkan S8 format for Stencil8 where it is available.",
     VELT_TOGGLE_LINK("vulkan_use_s8"), ToggleStage::Device},
    {Toggle::MetalDisableSamplerCompare, "metal_disable_sampler_compare",
     "Disables the compare function of Metal samplers where the hardware cannot use it.",
     VELT_TOGGLE_LINK("metal_disable_sampler_compare"), ToggleStage::Device},
    {Toggle::MetalUseSharedModeForCounterSampleBuffer,
     "metal_use_shared_mode_for_counter_sample_buffer",
     "Allocates Metal counter sample buffers in shared storage mode.",
     VELT_TOGGLE_LINK("metal_use_shared_mode_for_counter_sample_buffer"), ToggleStage::Device},
    {Toggle::DisableBaseVertex, "disable_base_vertex",
     "Disables the use of a nonzero base vertex in draws, for drivers that mishandle it.",
     VELT_TOGGLE_LINK("disable_base_vertex"), ToggleStage::Device},
    {Toggle::DisableBaseInstance, "disable_base_instance",
     "Disables the use of a nonzero base instance in draws, for drivers that mishandle it.",
     VELT_TOGGLE_LINK("disable_base_instance"), ToggleStage::Device},
    {Toggle::DisableIndexedDrawBuffers, "disable_indexed_draw_buffers",
     "Disables the use of indexed draw buffers, for backends that lack per-attachment blend state.",
     VELT_TOGGLE_LINK("disable_indexed_draw_buffers"), ToggleStage::Device},
    {Toggle::DisableSampleVariables, "disable_sample_variables",
     "Disables the sample-index and sample-mask shader variables, for backends that lack them.",
     VELT_TOGGLE_LINK("disable_sample_variables"), ToggleStage::Device},
    {Toggle::UseD3d12SmallShaderVisibleHeap, "use_d3d12_small_shader_visible_heap",
     "Limits the Direct3D 12 shader-visible descriptor heaps to a small size, to exercise heap "
     "switching.",
     VELT_TOGGLE_LINK("use_d3d12_small_shader_visible_heap"), ToggleStage::Device},
    {Toggle::UseDxc, "use_dxc",
     "Use DXC instead of FXC for compiling HLSL when both dxcompiler.dll and dxil.dll is "
     "available.",
     VELT_TOGGLE_LINK("use_dxc"), ToggleStage::Adapter},
    {Toggle::DisableRobustness, "disable_robustness",
     "Disables the bounds checks that keep shader memory accesses within their resources.",
     VELT_TOGGLE_LINK("disable_robustness"), ToggleStage::Device},
    {Toggle::MetalEnableVertexPulling, "metal_enable_vertex_pulling",
     "Fetches vertex attributes in the Metal vertex shader from storage buffers instead of the "
     "fixed-function vertex fetch.",
     VELT_TOGGLE_LINK("metal_enable_vertex_pulling"), ToggleStage::Device},
    {Toggle::DisableTextureViewBindingUsedAsExternalTexture,
     "disable_texture_view_binding_used_as_external_texture",
     "Disallows binding a texture view where the layout expects an external texture.",
     VELT_TOGGLE_LINK("disable_texture_view_binding_used_as_external_texture"),
     ToggleStage::Device},
    {Toggle::AllowUnsafeApis, "allow_unsafe_apis",
     "Suppresses validation errors on API entry points or parameter combinations that aren't "
     "considered secure yet.",
     VELT_TOGGLE_LINK("allow_unsafe_apis"), ToggleStage::Instance},
    {Toggle::FlushBeforeClientWaitSync, "flush_before_client_wait_sync",
     "Flushes the command stream before a client wait on a sync object, for OpenGL drivers that "
     "need it.",
     VELT_TOGGLE_LINK("flush_before_client_wait_sync"), ToggleStage::Device},
    {Toggle::UseTempBufferInSmallFormatTextureToTextureCopyFromGreaterToLessMipLevel,
     "use_temp_buffer_in_small_format_texture_to_texture_copy_from_greater_to_less_mip_level",
     "Copies between small-format textures from a greater to a lesser mip level through a "
     "temporary buffer, working around a driver bug.",
     VELT_TOGGLE_LINK(
         "use_temp_buffer_in_small_format_texture_to_texture_copy_from_greater_to_less_mip_level"),
     ToggleStage::Device},
    {Toggle::EmitHlslDebugSymbols, "emit_hlsl_debug_symbols", "Compiles HLSL with debug symbols.",
     VELT_TOGGLE_LINK("emit_hlsl_debug_symbols"), ToggleStage::Device},
    {Toggle::DisallowSpirv, "disallow_spirv", "Refuses shader modules given as SPIR-V.",
     VELT_TOGGLE_LINK("disallow_spirv"), ToggleStage::Device},
    {Toggle::DumpShaders, "dump_shaders", "Logs the shaders the backend generates and compiles.",
     VELT_TOGGLE_LINK("dump_shaders"), ToggleStage::Device},
    {Toggle::DisableWorkgroupInit, "disable_workgroup_init",
     "Skips the zero-initialisation of workgroup memory in compute shaders.",
     VELT_TOGGLE_LINK("disable_workgroup_init"), ToggleStage::Device},
    {Toggle::DisableDemoteToHelper, "disable_demote_to_helper",
     "Lowers the WGSL demote-to-helper semantics of discard to a plain discard.",
     VELT_TOGGLE_LINK("disable_demote_to_helper"), ToggleStage::Device},
    {Toggle::VulkanUseDemoteToHelperInvocationExtension,
     "vulkan_use_demote_to_helper_invocation_extension",
     "Uses the Vulkan demote-to-helper-invocation extension to implement discard.",
     VELT_TOGGLE_LINK("vulkan_use_demote_to_helper_invocation_extension"), ToggleStage::Device},
    {Toggle::DisableSymbolRenaming, "disable_symbol_renaming",
     "Keeps the WGSL symbol names in generated shaders instead of renaming them.",
     VELT_TOGGLE_LINK("disable_symbol_renaming"), ToggleStage::Device},
    {Toggle::UseUserDefinedLabelsInBackend, "use_user_defined_labels_in_backend",
     "Enables setting labels on backend-specific APIs that label objects. The labels used will be "
     "those of the corresponding frontend objects if non-empty and default labels otherwise. "
     "Defaults to false unless backend validation is enabled in which case it defaults to true. "
     "NOTE: On Vulkan, backend labels are required to map errors back to the device with which the "
     "backend objects included in the error are associated.",
     VELT_TOGGLE_LINK("use_user_defined_labels_in_backend"), ToggleStage::Device},
    {Toggle::UsePlaceholderFragmentInVertexOnlyPipeline,
     "use_placeholder_fragment_in_vertex_only_pipeline",
     "Adds a placeholder fragment shader to pipelines that have only a vertex stage, for backends "
     "that need one.",
     VELT_TOGGLE_LINK("use_placeholder_fragment_in_vertex_only_pipeline"), ToggleStage::Device},
    {Toggle::FxcOptimizations, "fxc_optimizations", "Compiles HLSL with FXC optimizations enabled.",
     VELT_TOGGLE_LINK("fxc_optimizations"), ToggleStage::Device},
    {Toggle::RecordDetailedTimingInTraceEvents, "record_detailed_timing_in_trace_events",
     "Records detailed timing information in trace events.",
     VELT_TOGGLE_LINK("record_detailed_timing_in_trace_events"), ToggleStage::Device},
    {Toggle::DisableTimestampQueryConversion, "disable_timestamp_query_conversion",
     "Resolves timestamp queries without converting the ticks into nanoseconds.",
     VELT_TOGGLE_LINK("disable_timestamp_query_conversion"), ToggleStage::Device},
    {Toggle::TimestampQuantization, "timestamp_quantization",
     "Quantizes timestamp query results to reduce timer precision.",
     VELT_TOGGLE_LINK("timestamp_quantization"), ToggleStage::Device},
    {Toggle::ClearBufferBeforeResolveQueries, "clear_buffer_before_resolve_queries",
     "Clears the destination buffer before resolving queries into it, for drivers that leave "
     "unwritten results undefined.",
     VELT_TOGGLE_LINK("clear_buffer_before_resolve_queries"), ToggleStage::Device},
    {Toggle::UseVulkanZeroInitializeWorkgroupMemoryExtension,
     "use_vulkan_zero_initialize_workgroup_memory_extension",
     "Zero-initializes workgroup memory with the Vulkan zero-initialize-workgroup-memory "
     "extension.",
     VELT_TOGGLE_LINK("use_vulkan_zero_initialize_workgroup_memory_extension"),
     ToggleStage::Device},
    {Toggle::MetalRenderR8Rg8UnormSmallMipToTempTexture,
     "metal_render_r8_rg8_unorm_small_mip_to_temp_texture",
     "Renders into small mip levels of R8Unorm and RG8Unorm textures through a temporary texture, "
     "working around a Metal driver bug.",
     VELT_TOGGLE_LINK("metal_render_r8_rg8_unorm_small_mip_to_temp_texture"), ToggleStage::Device},
    {Toggle::DisableBlobCache, "disable_blob_cache",
     "Disables usage of the blob cache (backed by the platform cache if set/passed). Prevents any "
     "persistent caching capabilities, i.e. pipeline caching.",
     VELT_TOGGLE_LINK("disable_blob_cache"), ToggleStage::Device},
    {Toggle::D3d12ForceClearCopyableDepthStencilTextureOnCreation,
     "d3d12_force_clear_copyable_depth_stencil_texture_on_creation",
     "Clears copyable depth-stencil textures at creation on Direct3D 12, working around a driver "
     "bug.",
     VELT_TOGGLE_LINK("d3d12_force_clear_copyable_depth_stencil_texture_on_creation"),
     ToggleStage::Device},
    {Toggle::D3d12DontSetClearValueOnDepthTextureCreation,
     "d3d12_dont_set_clear_value_on_depth_texture_creation",
     "Creates Direct3D 12 depth textures without an optimized clear value.",
     VELT_TOGGLE_LINK("d3d12_dont_set_clear_value_on_depth_texture_creation"), ToggleStage::Device},
    {Toggle::D3d12AlwaysUseTypelessFormatsForCastableTexture,
     "d3d12_always_use_typeless_formats_for_castable_texture",
     "Creates Direct3D 12 textures that may be viewed in other formats with typeless formats.",
     VELT_TOGGLE_LINK("d3d12_always_use_typeless_formats_for_castable_texture"),
     ToggleStage::Device},
    {Toggle::D3d12AllocateExtraMemoryFor2dArrayColorTexture,
     "d3d12_allocate_extra_memory_for_2d_array_color_texture",
     "Allocates extra memory for 2D array color textures on Direct3D 12, working around a driver "
     "bug.",
     VELT_TOGGLE_LINK("d3d12_allocate_extra_memory_for_2d_array_color_texture"),
     ToggleStage::Device},
    {Toggle::D3d12UseTempBufferInDepthStencilTextureAndBufferCopyWithNonZeroBufferOffset,
     "d3d12_use_temp_buffer_in_depth_stencil_texture_and_buffer_copy_with_non_zero_buffer_offset",
     "Copies between depth-stencil textures and buffers at a nonzero buffer offset through a "
     "temporary buffer on Direct3D 12.",
     VELT_TOGGLE_LINK("d3d12_use_temp_buffer_in_depth_stencil_texture_and_buffer_copy_with_non_"
                      "zero_buffer_offset"),
     ToggleStage::Device},
    {Toggle::D3d12UseTempBufferInTextureToTextureCopyBetweenDifferentDimensions,
     "d3d12_use_temp_buffer_in_texture_to_texture_copy_between_different_dimensions",
     "Copies between textures of different dimensions through a temporary buffer on Direct3D 12.",
     VELT_TOGGLE_LINK(
         "d3d12_use_temp_buffer_in_texture_to_texture_copy_between_different_dimensions"),
     ToggleStage::Device},
    {Toggle::ApplyClearBigIntegerColorValueWithDraw,
     "apply_clear_big_integer_color_value_with_draw",
     "Clears color attachments with large integer values by drawing, because the clear value may "
     "lose precision as a float.",
     VELT_TOGGLE_LINK("apply_clear_big_integer_color_value_with_draw"), ToggleStage::Device},
    {Toggle::MetalUseMockBlitEncoderForWriteTimestamp,
     "metal_use_mock_blit_encoder_for_write_timestamp",
     "Writes Metal timestamps with a mock blit encoder.",
     VELT_TOGGLE_LINK("metal_use_mock_blit_encoder_for_write_timestamp"), ToggleStage::Device},
    {Toggle::MetalDisableTimestampPeriodEstimation, "metal_disable_timestamp_period_estimation",
     "Disables the estimation of the Metal timestamp period.",
     VELT_TOGGLE_LINK("metal_disable_timestamp_period_estimation"), ToggleStage::Device},
    {Toggle::VulkanSplitCommandBufferOnComputePassAfterRenderPass,
     "vulkan_split_command_buffer_on_compute_pass_after_render_pass",
     "Splits the Vulkan command buffer when a compute pass follows a render pass, working around a "
     "driver bug.",
     VELT_TOGGLE_LINK("vulkan_split_command_buffer_on_compute_pass_after_render_pass"),
     ToggleStage::Device},
    {Toggle::DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment,
     "disable_sub_allocation_for_2d_texture_with_copy_dst_or_render_attachment",
     "Gives 2D textures with the copy-destination or render-attachment usage their own allocation.",
     VELT_TOGGLE_LINK("disable_sub_allocation_for_2d_texture_with_copy_dst_or_render_attachment"),
     ToggleStage::Device},
    {Toggle::MetalUseCombinedDepthStencilFormatForStencil8,
     "metal_use_combined_depth_stencil_format_for_stencil8",
     "Uses a combined depth-stencil Metal format for Stencil8 textures.",
     VELT_TOGGLE_LINK("metal_use_combined_depth_stencil_format_for_stencil8"), ToggleStage::Device},
    {Toggle::MetalUseBothDepthAndStencilAttachmentsForCombinedDepthStencilFormats,
     "metal_use_both_depth_and_stencil_attachments_for_combined_depth_stencil_formats",
     "Attaches both the depth and the stencil aspect of combined depth-stencil formats in Metal "
     "render passes.",
     VELT_TOGGLE_LINK(
         "metal_use_both_depth_and_stencil_attachments_for_combined_depth_stencil_formats"),
     ToggleStage::Device},
    {Toggle::MetalKeepMultisubresourceDepthStencilTexturesInitialized,
     "metal_keep_multisubresource_depth_stencil_textures_initialized",
     "Keeps every subresource of Metal depth-stencil textures with several subresources "
     "initialized.",
     VELT_TOGGLE_LINK("metal_keep_multisubresource_depth_stencil_textures_initialized"),
     ToggleStage::Device},
    {Toggle::MetalFillEmptyOcclusionQueriesWithZero, "metal_fill_empty_occlusion_queries_with_zero",
     "Fills the results of Metal occlusion queries that were never written with zero.",
     VELT_TOGGLE_LINK("metal_fill_empty_occlusion_queries_with_zero"), ToggleStage::Device},
    {Toggle::UseBlitForBufferToDepthTextureCopy, "use_blit_for_buffer_to_depth_texture_copy",
     "Copies from buffers into depth textures by drawing.",
     VELT_TOGGLE_LINK("use_blit_for_buffer_to_depth_texture_copy"), ToggleStage::Device},
    {Toggle::UseBlitForBufferToStencilTextureCopy, "use_blit_for_buffer_to_stencil_texture_copy",
     "Copies from buffers into stencil textures by drawing.",
     VELT_TOGGLE_LINK("use_blit_for_buffer_to_stencil_texture_copy"), ToggleStage::Device},
    {Toggle::UseBlitForStencilTextureWrite, "use_blit_for_stencil_texture_write",
     "Writes stencil textures by drawing.", VELT_TOGGLE_LINK("use_blit_for_stencil_texture_write"),
     ToggleStage::Device},
    {Toggle::UseBlitForDepthTextureToTextureCopyToNonzeroSubresource,
     "use_blit_for_depth_texture_to_texture_copy_to_nonzero_subresource",
     "Copies depth textures into a nonzero subresource by drawing.",
     VELT_TOGGLE_LINK("use_blit_for_depth_texture_to_texture_copy_to_nonzero_subresource"),
     ToggleStage::Device},
    {Toggle::UseBlitForDepth16unormTextureToBufferCopy,
     "use_blit_for_depth16unorm_texture_to_buffer_copy",
     "Copies Depth16Unorm textures into buffers with a compute blit.",
     VELT_TOGGLE_LINK("use_blit_for_depth16unorm_texture_to_buffer_copy"), ToggleStage::Device},
    {Toggle::UseBlitForDepth32floatTextureToBufferCopy,
     "use_blit_for_depth32float_texture_to_buffer_copy",
     "Copies Depth32Float textures into buffers with a compute blit.",
     VELT_TOGGLE_LINK("use_blit_for_depth32float_texture_to_buffer_copy"), ToggleStage::Device},
    {Toggle::UseBlitForStencilTextureToBufferCopy, "use_blit_for_stencil_texture_to_buffer_copy",
     "Copies stencil textures into buffers with a compute blit.",
     VELT_TOGGLE_LINK("use_blit_for_stencil_texture_to_buffer_copy"), ToggleStage::Device},
    {Toggle::UseBlitForSnormTextureToBufferCopy, "use_blit_for_snorm_texture_to_buffer_copy",
     "Copies snorm textures into buffers with a compute blit.",
     VELT_TOGGLE_LINK("use_blit_for_snorm_texture_to_buffer_copy"), ToggleStage::Device},
    {Toggle::UseBlitForBgra8unormTextureToBufferCopy,
     "use_blit_for_bgra8unorm_texture_to_buffer_copy",
     "Copies BGRA8Unorm textures into buffers with a compute blit.",
     VELT_TOGGLE_LINK("use_blit_for_bgra8unorm_texture_to_buffer_copy"), ToggleStage::Device},
    {Toggle::UseBlitForRgb9e5ufloatTextureCopy, "use_blit_for_rgb9e5ufloat_texture_copy",
     "Copies RGB9E5Ufloat textures with a blit.",
     VELT_TOGGLE_LINK("use_blit_for_rgb9e5ufloat_texture_copy"), ToggleStage::Device},
    {Toggle::UseBlitForRg11b10ufloatTextureCopy, "use_blit_for_rg11b10ufloat_texture_copy",
     "Copies RG11B10Ufloat textures with a blit.",
     VELT_TOGGLE_LINK("use_blit_for_rg11b10ufloat_texture_copy"), ToggleStage::Device},
    {Toggle::UseBlitForFloat16TextureCopy, "use_blit_for_float_16_texture_copy",
     "Copies 16-bit float textures with a blit.",
     VELT_TOGGLE_LINK("use_blit_for_float_16_texture_copy"), ToggleStage::Device},
    {Toggle::UseBlitForFloat32TextureCopy, "use_blit_for_float_32_texture_copy",
     "Copies 32-bit float textures with a blit.",
     VELT_TOGGLE_LINK("use_blit_for_float_32_texture_copy"), ToggleStage::Device},
    {Toggle::UseBlitForT2b, "use_blit_for_t2b", "Copies textures into buffers with a compute blit.",
     VELT_TOGGLE_LINK("use_blit_for_t2b"), ToggleStage::Device},
    {Toggle::UseBlitForB2t, "use_blit_for_b2t", "Copies buffers into textures with a blit.",
     VELT_TOGGLE_LINK("use_blit_for_b2t"), ToggleStage::Device},
    {Toggle::GlUseArrayLengthFromUniform, "gl_use_array_length_from_uniform",
     "Reads the lengths of runtime-sized arrays from a uniform buffer in OpenGL shaders.",
     VELT_TOGGLE_LINK("gl_use_array_length_from_uniform"), ToggleStage::Device},
    {Toggle::D3d11DisableCpuBuffers, "d3d11_disable_cpu_buffers",
     "Disables CPU-side buffers on Direct3D 11.", VELT_TOGGLE_LINK("d3d11_disable_cpu_buffers"),
     ToggleStage::Device},
    {Toggle::UseT2b2tForSrgbTextureCopy, "use_t2b2t_for_srgb_texture_copy",
     "Copies between sRGB textures through a texture-to-buffer-to-texture copy.",
     VELT_TOGGLE_LINK("use_t2b2t_for_srgb_texture_copy"), ToggleStage::Device},
    {Toggle::D3d12ReplaceAddWithMinusWhenDstFactorIsZeroAndSrcFactorIsDstAlpha,
     "d3d12_replace_add_with_minus_when_dst_factor_is_zero_and_src_factor_is_dst_alpha",
     "Replaces the add blend operation with subtract when the destination factor is zero and the "
     "source factor is the destination alpha on Direct3D 12, working around a driver bug.",
     VELT_TOGGLE_LINK(
         "d3d12_replace_add_with_minus_when_dst_factor_is_zero_and_src_factor_is_dst_alpha"),
     ToggleStage::Device},
    {Toggle::D3d12PolyfillReflectVec2F32, "d3d12_polyfill_reflect_vec2_f32",
     "Polyfills reflect() on vec2<f32> on Direct3D 12, working around a compiler bug.",
     VELT_TOGGLE_LINK("d3d12_polyfill_reflect_vec2_f32"), ToggleStage::Device},
    {Toggle::VulkanClearGen12TextureWithCcsAmbiguateOnCreation,
     "vulkan_clear_gen12_texture_with_ccs_ambiguate_on_creation",
     "Clears Gen12 Vulkan textures with CCS ambiguate at creation, working around a driver bug.",
     VELT_TOGGLE_LINK("vulkan_clear_gen12_texture_with_ccs_ambiguate_on_creation"),
     ToggleStage::Device},
    {Toggle::D3d12UseRootSignatureVersion11, "d3d12_use_root_signature_version_1_1",
     "Uses Direct3D 12 root signature version 1.1.",
     VELT_TOGGLE_LINK("d3d12_use_root_signature_version_1_1"), ToggleStage::Device},
    {Toggle::VulkanUseImageRobustAccess2, "vulkan_use_image_robust_access_2",
     "Uses the Vulkan image-robustness-2 extension for robust image access.",
     VELT_TOGGLE_LINK("vulkan_use_image_robust_access_2"), ToggleStage::Device},
    {Toggle::VulkanUseBufferRobustAccess2, "vulkan_use_buffer_robust_access_2",
     "Uses the Vulkan buffer-robustness-2 extension for robust buffer access.",
     VELT_TOGGLE_LINK("vulkan_use_buffer_robust_access_2"), ToggleStage::Device},
    {Toggle::D3d12Use64kbAlignmentMsaaTexture, "d3d12_use_64kb_alignment_msaa_texture",
     "Aligns multisampled Direct3D 12 textures to 64 KB.",
     VELT_TOGGLE_LINK("d3d12_use_64kb_alignment_msaa_texture"), ToggleStage::Device},
    {Toggle::ResolveMultipleAttachmentsInSeparatePasses,
     "resolve_multiple_attachments_in_separate_passes",
     "Resolves each multisampled attachment in its own render pass.",
     VELT_TOGGLE_LINK("resolve_multiple_attachments_in_separate_passes"), ToggleStage::Device},
    {Toggle::D3d12CreateNotZeroedHeap, "d3d12_create_not_zeroed_heap",
     "Creates Direct3D 12 heaps whose memory is not zeroed.",
     VELT_TOGGLE_LINK("d3d12_create_not_zeroed_heap"), ToggleStage::Device},
    {Toggle::D3d12DontUseNotZeroedHeapFlagOnTexturesAsCommitedResources,
     "d3d12_dont_use_not_zeroed_heap_flag_on_textures_as_commited_resources",
     "Creates textures as committed resources without the not-zeroed heap flag on Direct3D 12.",
     VELT_TOGGLE_LINK("d3d12_dont_use_not_zeroed_heap_flag_on_textures_as_commited_resources"),
     ToggleStage::Device},
    {Toggle::UseLumoIr, "use_lumo_ir", "Enable the use of the Lumo IR for backend codegen.",
     VELT_TOGGLE_LINK("use_lumo_ir"), ToggleStage::Device},
    {Toggle::D3dDisableIeeeStrictness, "d3d_disable_ieee_strictness",
     "Compiles Direct3D shaders without IEEE strictness.",
     VELT_TOGGLE_LINK("d3d_disable_ieee_strictness"), ToggleStage::Device},
    {Toggle::PolyfillPacked4x8DotProduct, "polyfill_packed_4x8_dot_product",
     "Polyfills the packed 4x8 dot-product builtins.",
     VELT_TOGGLE_LINK("polyfill_packed_4x8_dot_product"), ToggleStage::Device},
    {Toggle::PolyfillPackUnpack4x8Norm, "polyfill_pack_unpack_4x8_norm",
     "Polyfills the 4x8 normalized pack and unpack builtins.",
     VELT_TOGGLE_LINK("polyfill_pack_unpack_4x8_norm"), ToggleStage::Device},
    {Toggle::D3d12PolyfillPackUnpack4x8, "d3d12_polyfill_pack_unpack_4x8",
     "Polyfills the 4x8 pack and unpack builtins on Direct3D 12.",
     VELT_TOGGLE_LINK("d3d12_polyfill_pack_unpack_4x8"), ToggleStage::Device},
    {Toggle::ExposeWgslTestingFeatures, "expose_wgsl_testing_features",
     "Make the Instance expose the QuorvexTesting* features for testing of wgslLanguageFeatures "
     "functionality.",
     VELT_TOGGLE_LINK("expose_wgsl_testing_features"), ToggleStage::Instance},
    {Toggle::ExposeWgslExperimentalFeatures, "expose_wgsl_experimental_features",
     "Make the Instance expose the experimental features but not the unsage ones, so that safe "
     "experimental features can be used without the need for allow_unsafe_apis",
     VELT_TOGGLE_LINK("expose_wgsl_experimental_features"), ToggleStage::Instance},
    {Toggle::DisablePolyfillsOnIntegerDivAndMod, "disable_polyfills_on_integer_div_and_mod",
     "Disables the polyfills of integer division and modulo.",
     VELT_TOGGLE_LINK("disable_polyfills_on_integer_div_and_mod"), ToggleStage::Device},
    {Toggle::EnableImmediateErrorHandling, "enable_immediate_error_handling",
     "Have the uncaptured error callback invoked immediately when an error occurs, rather than "
     "waiting for the next Tick. This enables using the stack trace in which the uncaptured error "
     "occured when breaking into the uncaptured error callback.",
     VELT_TOGGLE_LINK("enable_immediate_error_handling"), ToggleStage::Device},
    {Toggle::VulkanUseStorageInputOutput16, "vulkan_use_storage_input_output_16",
     "Uses the Vulkan 16-bit storage input-output capability.",
     VELT_TOGGLE_LINK("vulkan_use_storage_input_output_16"), ToggleStage::Device},
    {Toggle::D3d12DontUseShaderModel66OrHigher, "d3d12_dont_use_shader_model_66_or_higher",
     "Compiles HLSL with shader models below 6.6 on Direct3D 12.",
     VELT_TOGGLE_LINK("d3d12_dont_use_shader_model_66_or_higher"), ToggleStage::Adapter},
    {Toggle::UsePackedDepth24UnormStencil8Format, "use_packed_depth24_unorm_stencil8_format",
     "Uses a packed 24-bit unorm depth with 8-bit stencil format for Depth24PlusStencil8.",
     VELT_TOGGLE_LINK("use_packed_depth24_unorm_stencil8_format"), ToggleStage::Device},
    {Toggle::D3d12ForceStencilComponentReplicateSwizzle,
     "d3d12_force_stencil_component_replicate_swizzle",
     "Replicates the stencil component across all channels when sampling stencil on Direct3D 12.",
     VELT_TOGGLE_LINK("d3d12_force_stencil_component_replicate_swizzle"), ToggleStage::Device},
    {Toggle::D3d12ExpandShaderResourceStateTransitionsToCopySource,
     "d3d12_expand_shader_resource_state_transitions_to_copy_source",
     "Adds the copy-source state to shader-resource state transitions on Direct3D 12.",
     VELT_TOGGLE_LINK("d3d12_expand_shader_resource_state_transitions_to_copy_source"),
     ToggleStage::Device},
    {Toggle::GlDepthBiasModifier, "gl_depth_bias_modifier",
     "Scales the depth bias on OpenGL to match other backends.",
     VELT_TOGGLE_LINK("gl_depth_bias_modifier"), ToggleStage::Device},
    {Toggle::GlForceEs31AndNoExtensions, "gl_force_es_31_and_no_extensions",
     "Forces an OpenGL ES 3.1 context without extensions.",
     VELT_TOGGLE_LINK("gl_force_es_31_and_no_extensions"), ToggleStage::Adapter},
    {Toggle::VulkanMonolithicPipelineCache, "vulkan_monolithic_pipeline_cache",
     "Uses one monolithic Vulkan pipeline cache for the device.",
     VELT_TOGGLE_LINK("vulkan_monolithic_pipeline_cache"), ToggleStage::Device},
    {Toggle::MetalSerializeTimestampGenerationAndResolution,
     "metal_serialize_timestamp_generation_and_resolution",
     "Serializes the generation and resolution of Metal timestamps.",
     VELT_TOGGLE_LINK("metal_serialize_timestamp_generation_and_resolution"), ToggleStage::Device},
    {Toggle::D3d12RelaxMinSubgroupSizeTo8, "d3d12_relax_min_subgroup_size_to_8",
     "Reports a minimum subgroup size of 8 on Direct3D 12.",
     VELT_TOGGLE_LINK("d3d12_relax_min_subgroup_size_to_8"), ToggleStage::Adapter},
    {Toggle::D3d12RelaxBufferTextureCopyPitchAndOffsetAlignment,
     "d3d12_relax_buffer_texture_copy_pitch_and_offset_alignment",
     "Relaxes the pitch and offset alignment of buffer-texture copies on Direct3D 12.",
     VELT_TOGGLE_LINK("d3d12_relax_buffer_texture_copy_pitch_and_offset_alignment"),
     ToggleStage::Device},
    {Toggle::UseVulkanMemoryModel, "use_vulkan_memory_model",
     "Uses the Vulkan memory model in generated SPIR-V.",
     VELT_TOGGLE_LINK("use_vulkan_memory_model"), ToggleStage::Adapter},
    {Toggle::NoWorkaroundSampleMaskBecomesZeroForAllButLastColorTarget,
     "no_workaround_sample_mask_becomes_zero_for_all_but_last_color_target",
     "Disables the workaround for drivers where the sample mask becomes zero for all but the last "
     "color target.",
     VELT_TOGGLE_LINK("no_workaround_sample_mask_becomes_zero_for_all_but_last_color_target"),
     ToggleStage::Device},
    {Toggle::NoWorkaroundIndirectBaseVertexNotApplied,
     "no_workaround_indirect_base_vertex_not_applied",
     "Disables the workaround for drivers that do not apply the base vertex of indirect draws.",
     VELT_TOGGLE_LINK("no_workaround_indirect_base_vertex_not_applied"), ToggleStage::Device},
    {Toggle::NoWorkaroundDstAlphaAsSrcBlendFactorForBothColorAndAlphaDoesNotWork,
     "no_workaround_dst_alpha_as_src_blend_factor_for_both_color_and_alpha_does_not_work",
     "Disables the workaround for drivers where using the destination alpha as the source blend "
     "factor of both color and alpha does not work.",
     VELT_TOGGLE_LINK(
         "no_workaround_dst_alpha_as_src_blend_factor_for_both_color_and_alpha_does_not_work"),
     ToggleStage::Device},
    {Toggle::ClearColorWithDraw, "clear_color_with_draw",
     "Clears color attachments by drawing instead of with the load operation.",
     VELT_TOGGLE_LINK("clear_color_with_draw"), ToggleStage::Device},
    {Toggle::VulkanSkipDraw, "vulkan_skip_draw", "Skips Vulkan draws, for testing.",
     VELT_TOGGLE_LINK("vulkan_skip_draw"), ToggleStage::Device},
    {Toggle::D3d11UseUnmonitoredFence, "d3d11_use_unmonitored_fence",
     "Uses unmonitored fences on Direct3D 11.", VELT_TOGGLE_LINK("d3d11_use_unmonitored_fence"),
     ToggleStage::Device},
    {Toggle::D3d11DisableFence, "d3d11_disable_fence", "Disables fences on Direct3D 11.",
     VELT_TOGGLE_LINK("d3d11_disable_fence"), ToggleStage::Device},
    {Toggle::IgnoreImportedAhardwarebufferVulkanImageSize,
     "ignore_imported_ahardwarebuffer_vulkan_image_size",
     "Ignores the image size of an imported AHardwareBuffer Vulkan image.",
     VELT_TOGGLE_LINK("ignore_imported_ahardwarebuffer_vulkan_image_size"), ToggleStage::Device},
}};

#undef VELT_TOGGLE_LINK

namespace {

// Walks the table at compile time and compares each row's toggle with its position. GetToggleInfo
// depends on this, since it indexes the table directly and does not search it.
constexpr bool TableIsInIndexOrder() {
    for (uint32_t i = 0; i < kToggleCount; ++i) {
        // A row inserted, dropped or swapped in the middle puts a toggle at the wrong position and
        // fails here. Rows missing at the end are caught as well: std::array fills them with
        // value-initialized entries, whose toggle does not match their index.
        if (static_cast<uint32_t>(kToggleTable[i].toggle) != i) {
            return false;
        }
    }
    return true;
}
// Turns a misplaced row into a build error. Without it, GetToggleInfo would hand out another
// toggle's name and stage, and the stage filter in CreateFromTogglesDescriptor would judge the
// wrong row.
static_assert(TableIsInIndexOrder(), "kToggleTable rows must be in index order");

// Indices come from our own code (constants or the table), so one out of
// range is a bug here, not bad input: stop before touching a bit beyond the
// set.
uint32_t CheckedToggleIndex(Toggle toggle) {
    // The unsigned value lets one comparison cover the whole range check. Toggle::InvalidEnum has
    // no row in the table, so it lies outside the range and ends in the abort below; code that
    // looks up a name has to filter it out first.
    const uint32_t index = static_cast<uint32_t>(toggle);
    if (index >= kToggleCount) [[unlikely]] {
        // Reports the highest valid index, not the number of toggles, so the message can be
        // compared directly with the enum's last entry.
        std::fprintf(stderr, "velt: toggle index %u is out of range (at most %u)\n", index,
                     kToggleCount - 1);
        // abort() does not promise to write out buffered stdio data, so the message is flushed
        // first, or it could be lost when stderr is redirected to a buffered stream.
        std::fflush(stderr);
        std::abort();
    }
    // Callers use the returned index without another check, both for the table and for the word
    // and bit arithmetic of ToggleBitSet.
    return index;
}

}  // namespace

// Gives a reference into the constant table, which lives as long as the program, so callers may
// keep it or the name inside it without copying. An out-of-range toggle does not return.
const ToggleInfo& GetToggleInfo(Toggle toggle) {
    return kToggleTable[CheckedToggleIndex(toggle)];
}

// The map's type is completed only in this source file. Code elsewhere can hold a ToggleNameMap
// but cannot reach into `byName`, which leaves Lookup as the way to query it. The keys are
// std::string copies of the table's names.
struct ToggleNameMap::Map {
    absl::flat_hash_map<std::string, Toggle> byName;
};

ToggleNameMap::ToggleNameMap() = default;
// Defined after Map is complete, because destroying the object also destroys the owned map, and
// that needs the full type. Defaulting it inside the class, where Map is only declared, would not
// compile wherever the destructor is needed.
ToggleNameMap::~ToggleNameMap() = default;

// Finds a toggle by its exact, case-sensitive name. The first call builds the map from
// kToggleTable and later calls on the same object reuse it. Nothing here locks, so two threads
// must not share an object whose map may still be unbuilt.
Toggle ToggleNameMap::Lookup(std::string_view name) {
    if (mMap == nullptr) {
        mMap = std::make_unique<Map>();
        // Makes room for every row up front, so that filling the map does not rehash it along the
        // way.
        mMap->byName.reserve(kToggleCount);
        for (const ToggleInfo& info : kToggleTable) {
            // emplace keeps an existing entry, so if two rows ever carried the same name, the
            // first would win and the second toggle could no longer be reached by name. Names must
            // therefore stay unique in the table, which the index-order assertion does not check.
            mMap->byName.emplace(info.name, info.toggle);
        }
    }
    // Passing pointer and length works whether or not absl::string_view is the same type as
    // std::string_view, and needs no terminating null. The map accepts a view for its string keys,
    // so the search builds no temporary std::string.
    auto it = mMap->byName.find(absl::string_view(name.data(), name.size()));
    // An unknown name is an ordinary result, reported as InvalidEnum and not as an error. The
    // caller must test for it before passing the result to GetToggleInfo or to a ToggleBitSet,
    // both of which abort on it.
    return it == mMap->byName.end() ? Toggle::InvalidEnum : it->second;
}

// Reads one bit. The index is checked first because the word index is taken from it: toggle 70
// lives in word 70 / 64 = 1 at bit 70 % 64 = 6.
bool ToggleBitSet::Test(Toggle toggle) const {
    const uint32_t index = CheckedToggleIndex(toggle);
    return (mWords[index / 64] >> (index % 64)) & 1;
}

// Writes one bit and leaves the other 63 of its word alone, in either direction. Setting a bit
// that already has the value changes nothing, so callers need not test it beforehand.
void ToggleBitSet::Set(Toggle toggle, bool value) {
    const uint32_t index = CheckedToggleIndex(toggle);
    // The one must be 64 bits wide before the shift. With a plain int, a shift by 32 or more, as
    // for toggle 40, would be undefined behaviour.
    const uint64_t bit = uint64_t{1} << (index % 64);
    if (value) {
        mWords[index / 64] |= bit;
    } else {
        mWords[index / 64] &= ~bit;
    }
}

// Records the stage without applying any toggle. The stage filter is in
// CreateFromTogglesDescriptor; SetDefault, Force and InheritFrom accept a toggle of any stage, so
// their callers decide whether it belongs in this state.
ToggleStates::ToggleStates(ToggleStage stage) : mStage(stage) {}

// Builds the state an application asked for: each recognized name that belongs to this stage or a
// lower one is marked as set, with the value of the list it came from. Nothing is marked as
// forced, so these values hold against SetDefault but give way to Force and to a forced value that
// is inherited.
ToggleStates ToggleStates::CreateFromTogglesDescriptor(const WGPUVeltTogglesDescriptor* descriptor,
                                                       ToggleStage stage) {
    ToggleStates states(stage);
    // Without a descriptor the application made no choice, so the state returns with only its
    // stage filled in, and later defaults can still decide each toggle.
    if (descriptor == nullptr) {
        return states;
    }

    // Local to the call, so no state is shared between threads creating objects at the same time.
    // Its map is built by the first Lookup, which means that a descriptor without usable names
    // does not pay for it.
    ToggleNameMap nameMap;
    // A list the application declared but did not provide, or a null name in
    // it, names no toggle.
    auto apply = [&](size_t count, const char* const* names, bool enabled) {
        if (names == nullptr) {
            return;
        }
        // `count` is trusted to match the array, as usual for a C interface: the loop reads that
        // many pointers. Each name must be null-terminated, because its length is measured when it
        // is turned into a string view.
        for (size_t i = 0; i < count; ++i) {
            if (names[i] == nullptr) {
                continue;
            }
            const Toggle toggle = nameMap.Lookup(names[i]);
            // Unknown names are skipped without an error or a log message, and the rest of the
            // list still applies. The check has to come before GetToggleInfo below, which would
            // abort the process on InvalidEnum, so a misspelled name from an application would
            // otherwise be fatal.
            if (toggle == Toggle::InvalidEnum) {
                continue;
            }
            // Compares the stages as numbers, so the result depends on the order of the
            // ToggleStage enumerators. A toggle whose stage has a higher value than the state
            // being built is left unset and not reported, while one of the same or a lower stage
            // is accepted.
            if (static_cast<uint32_t>(GetToggleInfo(toggle).stage) > static_cast<uint32_t>(stage)) {
                continue;
            }
            // Marking the toggle as set, even when it is being disabled, is what separates "the
            // application said no" from "nobody decided". With only the enabled bit, SetDefault
            // could turn a toggle back on that the application had switched off.
            states.mSet.Set(toggle, true);
            states.mEnabled.Set(toggle, enabled);
        }
    };
    apply(descriptor->enabledToggleCount, descriptor->enabledToggles, /*enabled=*/true);
    // Runs second, so a toggle named in both lists ends up disabled: the first pass sets both its
    // bits, and this one clears the enabled bit while the set bit stays. Swapping the two calls
    // would reverse that outcome.
    apply(descriptor->disabledToggleCount, descriptor->disabledToggles, /*enabled=*/false);
    return states;
}

// Supplies a value only where none was decided. A request from the application, a forced value, an
// inherited value and an earlier default all count as decided, because each of them marks the
// toggle in mSet.
void ToggleStates::SetDefault(Toggle toggle, bool enabled) {
    // This also makes the first default win: after SetDefault(t, true), a call of SetDefault(t,
    // false) returns here and t stays enabled. Code that refines a default must therefore run
    // before the more general one.
    if (mSet.Test(toggle)) {
        return;
    }
    // Both sets are written together, which keeps the rule that a toggle has its enabled bit only
    // if it is also marked as set. IsEnabled relies on that rule when it looks at mEnabled alone.
    mSet.Set(toggle, true);
    mEnabled.Set(toggle, enabled);
}

// Overrides whatever was decided before, including an earlier forced value, since mForced is not
// consulted. Use it where the object cannot work with the other value; a preference belongs in
// SetDefault, which respects earlier choices.
void ToggleStates::Force(Toggle toggle, bool enabled) {
    // Warns only when a decided value is actually reversed. Forcing an undecided toggle, or
    // forcing it to the value it already has, is silent. The test has to precede the writes below,
    // which would erase the old value it compares with.
    if (mSet.Test(toggle) && mEnabled.Test(toggle) != enabled) {
        // The old value is printed as the opposite of the new one, which holds because this branch
        // is reached only when the two differ. Forcing an enabled toggle off logs "to 0 when it
        // was 1".
        LogWarning() << "Forcing toggle \"" << GetToggleInfo(toggle).name << "\" to "
                     << (enabled ? 1 : 0) << " when it was " << (enabled ? 0 : 1);
    }
    mSet.Set(toggle, true);
    mEnabled.Set(toggle, enabled);
    // The mark does not lock the toggle in this object, where another Force can still change it.
    // It takes effect in InheritFrom, when a state that inherits from this one must accept the
    // value even over its own choice.
    mForced.Set(toggle, true);
}

// Merges the state of an earlier object into this one. A value decided here is kept unless the
// earlier object forced its own, and undecided toggles take the earlier value. Unlike Force, it
// logs nothing when a value is replaced. Defaults set before this call count as decided and block
// unforced inherited values, so the order of SetDefault and InheritFrom matters.
void ToggleStates::InheritFrom(const ToggleStates& previous) {
    // Works on whole words, 64 toggles at a time. The bound matches a set of two words, enough for
    // 128 toggles; a larger set would need this loop and the size in StreamIn changed with it, or
    // the upper toggles would not be inherited.
    for (size_t w = 0; w < 2; ++w) {
        // Selects the toggles to copy: set in the earlier state, and either unset here or forced
        // there. With previous.mSet 0111, own mSet 0110 and previous.mForced 0100, the result is
        // 0111 & (1001 | 0100) = 0101. Bit 0 is filled in, bit 2 is overridden, and bit 1 keeps
        // its own value. It must be computed before the next line, which changes mSet.
        const uint64_t taken =
            previous.mSet.mWords[w] & (~mSet.mWords[w] | previous.mForced.mWords[w]);
        mSet.mWords[w] |= taken;
        // Clears the taken bits before adding the earlier values, so a forced "off" can replace an
        // "on". Continuing with taken 0101, an own mEnabled of 0110 and a previous one of 0001
        // give 0010 | 0001 = 0011: bit 2 is switched off. A plain OR would have left it on.
        mEnabled.mWords[w] = (mEnabled.mWords[w] & ~taken) | (previous.mEnabled.mWords[w] & taken);
        // The forced mark travels with the value, so it passes on again when a third state
        // inherits from this one. Toggles that were not taken keep their own mark, and an ordinary
        // inherited value arrives without one.
        mForced.mWords[w] = (mForced.mWords[w] & ~taken) | (previous.mForced.mWords[w] & taken);
    }
}

// Returns false both for a toggle that was disabled and for one that nobody decided. That suits
// code which only wants to know whether to apply a behaviour; code choosing between the two cases
// has to ask IsSet.
bool ToggleStates::IsEnabled(Toggle toggle) const {
    return mEnabled.Test(toggle);
}

// Tells whether any source decided the toggle, not which one: the application, a default, a forced
// value and inheritance all leave the same mark. A toggle can be set and still be disabled.
bool ToggleStates::IsSet(Toggle toggle) const {
    return mSet.Test(toggle);
}

// True after Force on this object, or after InheritFrom took over a value that was forced in the
// earlier state. A value the application requested does not count, however explicit it was.
bool ToggleStates::IsForced(Toggle toggle) const {
    return mForced.Test(toggle);
}

// Appends the enabled bits to the sink as 16 bytes. The set and forced marks and the stage are
// left out, so a toggle that was disabled and one that was never decided give the same bytes. Two
// states with equal enabled bits thus stream identically, however they came about.
void StreamIn(stream::Sink* sink, const ToggleStates& states) {
    // The space is reserved once for both words and then filled without further checks. The size
    // must equal 8 bytes for each word that Words() yields, or the loops below would write past
    // the end or leave bytes unwritten.
    uint8_t* out = static_cast<uint8_t*>(sink->GetSpace(2 * sizeof(uint64_t)));
    // Words go out in index order, so a toggle's place in the output follows from its enum value.
    // Inserting a toggle in the middle of the enum moves the bits of those after it, and bytes
    // written before such a change no longer mean the same.
    for (uint64_t word : states.GetEnabledBits().Words()) {
        // Writes the lowest byte first by shifting, so the output does not depend on the byte
        // order of the machine, as a memcpy of the word would. If toggle 9 is the only one
        // enabled, word 0 is 0x200 and its second byte is 0x02, with the other bytes zero.
        for (int byte = 0; byte < 8; ++byte) {
            *out++ = static_cast<uint8_t>(word >> (8 * byte));
        }
    }
}

}  // namespace velt::native
