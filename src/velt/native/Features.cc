// The feature table and the conversions between API values and indices.
#include "velt/native/Features.h"

#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// The API values come in three runs: 1-7 and 9-18 for the standard features
// (8 was retired and names nothing), then Velt's own from 0x50000.
constexpr uint32_t kFirstGapIndex = 7;
// Plays two parts: the first row of Velt's own features, and the exclusive end of the standard
// rows 0-16. From row 7 on, a standard API value runs two ahead of its index, so the last standard
// value is this constant plus one: 17 + 1 = 18. A standard feature added after row 16 would move
// every extension row down by one, so this constant, the Feature enumerators and the table rows
// have to change together.
constexpr uint32_t kFirstExtensionIndex = 17;
// The API value of row 17. Later rows follow without holes, so row 75 has 17 subtracted and
// becomes 0x50000 + 58 = 0x5003A. Appending a row at the end of the table leaves the existing
// values as they are, while inserting or removing one in the middle shifts the API value of each
// extension feature after it.
constexpr uint32_t kFirstExtensionValue = 0x50000;

}  // namespace

// Works by joining adjacent string literals, so the argument must itself be a literal and not a
// variable. VELT_FEATURE_LINK("shader-f16") becomes one constant string ending in "#shader-f16",
// with nothing built at run time. The macro is undefined again right after the table.
#define VELT_FEATURE_LINK(name) "https://velt.invalid/docs/features.md#" name

// Rows are found by position alone: GetFeatureInfo uses the Feature index as the subscript, and no
// code here compares a row's name with its enumerator. A row out of order would silently give one
// feature the name and state of another. The array length is fixed at kFeatureCount, so a surplus
// row fails to compile, but a forgotten one does not: the tail would be filled with null strings
// and the state Stable, which is zero. The earlier extern declaration in the header gives this
// constexpr definition external linkage, so other sources can refer to the same array.
constexpr std::array<FeatureInfo, kFeatureCount> kFeatureInfo = {{
    {"depth-clip-control",
     "Allows depth clipping to be disabled in the primitive state (unclipped depth).",
     VELT_FEATURE_LINK("depth-clip-control"), FeatureState::Stable},
    {"depth32float-stencil8", "Supports the Depth32FloatStencil8 texture format.",
     VELT_FEATURE_LINK("depth32float-stencil8"), FeatureState::Stable},
    {"timestamp-query", "Supports timestamp queries.", VELT_FEATURE_LINK("timestamp-query"),
     FeatureState::Stable},
    {"texture-compression-bc", "Supports the BC block-compressed texture formats.",
     VELT_FEATURE_LINK("texture-compression-bc"), FeatureState::Stable},
    {"texture-compression-bc-sliced-3d", "Allows 3D textures of the BC block-compressed formats.",
     VELT_FEATURE_LINK("texture-compression-bc-sliced-3d"), FeatureState::Experimental},
    {"texture-compression-etc2", "Supports the ETC2 and EAC block-compressed texture formats.",
     VELT_FEATURE_LINK("texture-compression-etc2"), FeatureState::Stable},
    {"texture-compression-astc", "Supports the ASTC block-compressed texture formats.",
     VELT_FEATURE_LINK("texture-compression-astc"), FeatureState::Stable},
    {"indirect-first-instance", "Allows a nonzero first instance in indirect draws.",
     VELT_FEATURE_LINK("indirect-first-instance"), FeatureState::Stable},
    {"shader-f16", "Supports the \"enable f16;\" directive in WGSL",
     VELT_FEATURE_LINK("shader-f16"), FeatureState::Stable},
    {"rg11b10ufloat-renderable",
     "Makes RG11B10Ufloat renderable, blendable, multisample-capable and a resolve target.",
     VELT_FEATURE_LINK("rg11b10ufloat-renderable"), FeatureState::Stable},
    {"bgra8unorm-storage", "Allows the storage binding usage on BGRA8Unorm textures.",
     VELT_FEATURE_LINK("bgra8unorm-storage"), FeatureState::Stable},
    {"float32filterable", "Makes the 32-bit float texture formats filterable.",
     VELT_FEATURE_LINK("float32filterable"), FeatureState::Stable},
    {"float32blendable", "Makes the 32-bit float texture formats blendable.",
     VELT_FEATURE_LINK("float32blendable"), FeatureState::Stable},
    {"clip-distances", "Supports the clip_distances builtin in WGSL.",
     VELT_FEATURE_LINK("clip-distances"), FeatureState::Stable},
    {"dual-source-blending", "Supports dual-source blending.",
     VELT_FEATURE_LINK("dual-source-blending"), FeatureState::Stable},
    {"subgroups", "Supports the \"enable subgroups;\" directive in WGSL.",
     VELT_FEATURE_LINK("subgroups"), FeatureState::Stable},
    {"core-features-and-limits",
     "Lifts all compatibility mode restrictions (features and limits) to core when enabled on a "
     "device.",
     VELT_FEATURE_LINK("core-features-and-limits"), FeatureState::Stable},
    {"velt-internal-usages",
     "Add internal usages to resources to affect how the texture is allocated, but not frontend "
     "validation. Other internal commands may access this usage.",
     VELT_FEATURE_LINK("velt-internal-usages"), FeatureState::Stable},
    {"velt-multi-planar-formats", "Supports the multi-planar texture formats.",
     VELT_FEATURE_LINK("velt-multi-planar-formats"), FeatureState::Stable},
    {"velt-native",
     "WebGPU is running on top of velt_native, granting some additional capabilities.",
     VELT_FEATURE_LINK("velt-native"), FeatureState::Stable},
    {"quorvex-experimental-timestamp-query-inside-passes",
     "Allows timestamp writes inside render and compute passes.",
     VELT_FEATURE_LINK("quorvex-experimental-timestamp-query-inside-passes"),
     FeatureState::Experimental},
    {"implicit-device-synchronization",
     "Public API methods (except encoding) will have implicit device synchronization. So they will "
     "be safe to be used on multiple threads.",
     VELT_FEATURE_LINK("implicit-device-synchronization"), FeatureState::Stable},
    {"quorvex-experimental-immediate-data",
     "Supports immediate data in pipeline layouts and passes.",
     VELT_FEATURE_LINK("quorvex-experimental-immediate-data"), FeatureState::Experimental},
    {"transient-attachments", "Supports the transient attachment texture usage.",
     VELT_FEATURE_LINK("transient-attachments"), FeatureState::Stable},
    {"msaa-render-to-single-sampled",
     "Allows multisampled rendering into single-sampled attachments.",
     VELT_FEATURE_LINK("msaa-render-to-single-sampled"), FeatureState::Stable},
    {"subgroups-f16", "Supports the \"enable subgroups_f16;\" directive in WGSL (deprecated).",
     VELT_FEATURE_LINK("subgroups-f16"), FeatureState::Stable},
    {"d3d11multithread-protected", "Makes the Direct3D 11 device context multithread protected.",
     VELT_FEATURE_LINK("d3d11multithread-protected"), FeatureState::Stable},
    {"vantle-texture-sharing", "Supports sharing textures with Vantle.",
     VELT_FEATURE_LINK("vantle-texture-sharing"), FeatureState::Stable},
    {"pixel-local-storage-coherent", "Supports coherent pixel local storage.",
     VELT_FEATURE_LINK("pixel-local-storage-coherent"), FeatureState::Experimental},
    {"pixel-local-storage-non-coherent", "Supports non-coherent pixel local storage.",
     VELT_FEATURE_LINK("pixel-local-storage-non-coherent"), FeatureState::Experimental},
    {"unorm16texture-formats", "Supports the R/RG/RGBA16 unorm texture formats.",
     VELT_FEATURE_LINK("unorm16texture-formats"), FeatureState::Stable},
    {"snorm16texture-formats", "Supports the R/RG/RGBA16 snorm texture formats.",
     VELT_FEATURE_LINK("snorm16texture-formats"), FeatureState::Stable},
    {"multi-planar-format-extended-usages",
     "Allows the copy-destination and render-attachment usages on multi-planar textures.",
     VELT_FEATURE_LINK("multi-planar-format-extended-usages"), FeatureState::Experimental},
    {"multi-planar-format-p010", "Supports the P010 multi-planar format.",
     VELT_FEATURE_LINK("multi-planar-format-p010"), FeatureState::Stable},
    {"host-mapped-pointer", "Supports buffers created from a host-mapped pointer.",
     VELT_FEATURE_LINK("host-mapped-pointer"), FeatureState::Experimental},
    {"multi-planar-render-targets", "Allows multi-planar textures as render attachments.",
     VELT_FEATURE_LINK("multi-planar-render-targets"), FeatureState::Stable},
    {"multi-planar-format-nv12a", "Supports the NV12A multi-planar format.",
     VELT_FEATURE_LINK("multi-planar-format-nv12a"), FeatureState::Experimental},
    {"framebuffer-fetch", "Supports reading the framebuffer in fragment shaders.",
     VELT_FEATURE_LINK("framebuffer-fetch"), FeatureState::Experimental},
    {"buffer-map-extended-usages", "Allows the map usages together with any other buffer usage.",
     VELT_FEATURE_LINK("buffer-map-extended-usages"), FeatureState::Experimental},
    {"adapter-properties-memory-heaps", "Reports the adapter's memory heaps in its properties.",
     VELT_FEATURE_LINK("adapter-properties-memory-heaps"), FeatureState::Stable},
    {"adapter-properties-d3d", "Reports Direct3D properties of the adapter.",
     VELT_FEATURE_LINK("adapter-properties-d3d"), FeatureState::Stable},
    {"adapter-properties-vk", "Reports Vulkan properties of the adapter.",
     VELT_FEATURE_LINK("adapter-properties-vk"), FeatureState::Stable},
    {"r8unorm-storage", "Allows the storage binding usage on R8Unorm textures.",
     VELT_FEATURE_LINK("r8unorm-storage"), FeatureState::Experimental},
    {"velt-format-capabilities", "Reports the capabilities of texture formats.",
     VELT_FEATURE_LINK("velt-format-capabilities"), FeatureState::Stable},
    {"velt-drm-format-capabilities", "Reports the DRM format modifiers of texture formats.",
     VELT_FEATURE_LINK("velt-drm-format-capabilities"), FeatureState::Stable},
    {"norm16texture-formats", "DEPRECATED Supports R/RG/RGBA16 norm texture formats.",
     VELT_FEATURE_LINK("norm16texture-formats"), FeatureState::Stable},
    {"multi-planar-format-nv16", "Supports the NV16 multi-planar format.",
     VELT_FEATURE_LINK("multi-planar-format-nv16"), FeatureState::Experimental},
    {"multi-planar-format-nv24", "Supports the NV24 multi-planar format.",
     VELT_FEATURE_LINK("multi-planar-format-nv24"), FeatureState::Experimental},
    {"multi-planar-format-p210", "Supports the P210 multi-planar format.",
     VELT_FEATURE_LINK("multi-planar-format-p210"), FeatureState::Experimental},
    {"multi-planar-format-p410", "Supports the P410 multi-planar format.",
     VELT_FEATURE_LINK("multi-planar-format-p410"), FeatureState::Experimental},
    {"shared-texture-memory-vk-dedicated-allocation",
     "Supports dedicated Vulkan allocations for shared texture memory.",
     VELT_FEATURE_LINK("shared-texture-memory-vk-dedicated-allocation"), FeatureState::Stable},
    {"shared-texture-memory-tarnel-hardware-buffer",
     "Supports shared texture memory from Tarnel hardware buffers.",
     VELT_FEATURE_LINK("shared-texture-memory-tarnel-hardware-buffer"), FeatureState::Stable},
    {"shared-texture-memory-dma-buf",
     "Supports shared texture memory from dma-buf file descriptors.",
     VELT_FEATURE_LINK("shared-texture-memory-dma-buf"), FeatureState::Stable},
    {"shared-texture-memory-opaque-fd",
     "Supports shared texture memory from opaque file descriptors.",
     VELT_FEATURE_LINK("shared-texture-memory-opaque-fd"), FeatureState::Stable},
    {"shared-texture-memory-belkor-handle", "Supports shared texture memory from Belkor handles.",
     VELT_FEATURE_LINK("shared-texture-memory-belkor-handle"), FeatureState::Stable},
    {"shared-texture-memory-dxgi-shared-handle",
     "Supports shared texture memory from DXGI shared handles.",
     VELT_FEATURE_LINK("shared-texture-memory-dxgi-shared-handle"), FeatureState::Stable},
    {"shared-texture-memory-d3d11texture-2d",
     "Supports shared texture memory from Direct3D 11 2D textures.",
     VELT_FEATURE_LINK("shared-texture-memory-d3d11texture-2d"), FeatureState::Stable},
    {"shared-texture-memory-io-surface", "Supports shared texture memory from IOSurfaces.",
     VELT_FEATURE_LINK("shared-texture-memory-io-surface"), FeatureState::Stable},
    {"shared-texture-memory-egl-image", "Supports shared texture memory from EGL images.",
     VELT_FEATURE_LINK("shared-texture-memory-egl-image"), FeatureState::Stable},
    {"shared-fence-vk-semaphore-opaque-fd",
     "Supports shared fences from Vulkan semaphore opaque file descriptors.",
     VELT_FEATURE_LINK("shared-fence-vk-semaphore-opaque-fd"), FeatureState::Stable},
    {"shared-fence-sync-fd", "Supports shared fences from sync file descriptors.",
     VELT_FEATURE_LINK("shared-fence-sync-fd"), FeatureState::Stable},
    {"shared-fence-vk-semaphore-belkor-handle",
     "Supports shared fences from Vulkan semaphore Belkor handles.",
     VELT_FEATURE_LINK("shared-fence-vk-semaphore-belkor-handle"), FeatureState::Stable},
    {"shared-fence-dxgi-shared-handle", "Supports shared fences from DXGI shared handles.",
     VELT_FEATURE_LINK("shared-fence-dxgi-shared-handle"), FeatureState::Stable},
    {"shared-fence-mtl-shared-event", "Supports shared fences from Metal shared events.",
     VELT_FEATURE_LINK("shared-fence-mtl-shared-event"), FeatureState::Stable},
    {"shared-buffer-memory-d3d12resource",
     "Supports shared buffer memory from Direct3D 12 resources.",
     VELT_FEATURE_LINK("shared-buffer-memory-d3d12resource"), FeatureState::Experimental},
    {"static-samplers", "Supports static samplers in bind group layouts.",
     VELT_FEATURE_LINK("static-samplers"), FeatureState::Experimental},
    {"y-cb-cr-vulkan-samplers", "Supports Vulkan YCbCr samplers and the External texture format.",
     VELT_FEATURE_LINK("y-cb-cr-vulkan-samplers"), FeatureState::Experimental},
    {"shader-module-compilation-options", "Supports compilation options on shader modules.",
     VELT_FEATURE_LINK("shader-module-compilation-options"), FeatureState::Stable},
    {"velt-load-resolve-texture",
     "Allows loading the resolve target into the multisampled attachment at the start of a render "
     "pass.",
     VELT_FEATURE_LINK("velt-load-resolve-texture"), FeatureState::Stable},
    {"velt-partial-load-resolve-texture",
     "Allows loading and resolving only a part of the render area.",
     VELT_FEATURE_LINK("velt-partial-load-resolve-texture"), FeatureState::Stable},
    {"multi-draw-indirect",
     "Support MultiDrawIndirect and MultiDrawIndexedIndirect. Allows batching multiple indirect "
     "calls with one command",
     VELT_FEATURE_LINK("multi-draw-indirect"), FeatureState::Experimental},
    {"velt-texel-copy-buffer-row-alignment",
     "Reports the minimum row alignment of buffer-texture copies.",
     VELT_FEATURE_LINK("velt-texel-copy-buffer-row-alignment"), FeatureState::Stable},
    {"flexible-texture-views",
     "Lifts the restrictions on texture view dimensions and layer counts.",
     VELT_FEATURE_LINK("flexible-texture-views"), FeatureState::Stable},
    {"quorvex-experimental-subgroup-matrix", "Supports subgroup matrices in WGSL.",
     VELT_FEATURE_LINK("quorvex-experimental-subgroup-matrix"), FeatureState::Experimental},
    {"shared-fence-egl-sync", "Supports shared fences from EGL sync objects.",
     VELT_FEATURE_LINK("shared-fence-egl-sync"), FeatureState::Stable},
    {"velt-device-allocator-control", "Lets the application control the device's memory allocator.",
     VELT_FEATURE_LINK("velt-device-allocator-control"), FeatureState::Experimental},
}};

#undef VELT_FEATURE_LINK

// Tests the three runs of API values in ascending order and removes from each the offset that its
// run carries: 1 for the first, 2 for the second, and the distance from 0x50000 to row 17 for the
// third. For example 7 gives 6, 9 gives 7, 18 gives 16 and 0x50000 gives 17. A value between or
// beyond the runs matches no test and falls through to InvalidEnum, so a result other than
// InvalidEnum is a valid row of kFeatureInfo.
Feature FromAPIFeature(wgpu::FeatureName feature) {
    // The enum has a fixed uint32_t underlying type, so it can hold any 32-bit number, including
    // ones without an enumerator. The range tests therefore work on the raw number and assume
    // nothing about it.
    const uint32_t value = static_cast<uint32_t>(feature);
    // The lower bound matters because of the subtraction: 0 - 1 would wrap to 0xFFFFFFFF, which
    // differs from InvalidEnum, and GetFeatureInfo would then take it for a real row and index far
    // outside the table.
    if (value >= 1 && value <= kFirstGapIndex) {
        return static_cast<Feature>(value - 1);
    }
    // The bounds come to 9 and 18. Starting at kFirstGapIndex + 2 leaves out 8, which would
    // otherwise become 8 - 2 = 6, the row of TextureCompressionASTC. Ending at 18 leaves out 19,
    // which would become 17, a row that belongs to 0x50000.
    if (value >= kFirstGapIndex + 2 && value <= kFirstExtensionIndex + 1) {
        return static_cast<Feature>(value - 2);
    }
    // The right-hand side is the number of extension rows, 76 - 17 = 59, so the accepted distances
    // are 0 to 58. 0x5003A is 58 away and passes, while 0x5003B is 59 away and is refused. Since
    // the limit follows kFeatureCount, a row appended together with its enumerator is accepted
    // without a change here.
    if (value >= kFirstExtensionValue &&
        value - kFirstExtensionValue < kFeatureCount - kFirstExtensionIndex) {
        // Moves the distance from the start of the run to the first extension row: 0x5003A gives
        // 58 + 17 = 75, the last row.
        return static_cast<Feature>(value - kFirstExtensionValue + kFirstExtensionIndex);
    }
    // InvalidEnum equals kFeatureCount, one past the last row, so this result must be checked
    // before it serves as a subscript.
    return Feature::InvalidEnum;
}

// The inverse of FromAPIFeature for rows 0 to 75: converting a row to its API value and back gives
// the same row. The tests go upward and each one returns, so a later test can rely on the index
// being at least the previous bound. The two functions share their constants, and a change to the
// runs has to be made in both.
wgpu::FeatureName ToAPIFeature(Feature feature) {
    const uint32_t index = static_cast<uint32_t>(feature);
    // Rows 0-6 sit one below their API values, because those start at 1: row 0 becomes 1 and row 6
    // becomes 7.
    if (index < kFirstGapIndex) {
        return static_cast<wgpu::FeatureName>(index + 1);
    }
    // Rows 7-16 skip the value 8 as well, hence the offset of 2: row 7 becomes 9 and row 16
    // becomes 18.
    if (index < kFirstExtensionIndex) {
        return static_cast<wgpu::FeatureName>(index + 2);
    }
    // Without this bound, InvalidEnum (76) would turn into 0x5003B, a value that FromAPIFeature
    // does not accept.
    if (index < kFeatureCount) {
        // The subtraction cannot wrap, since indices below 17 have already returned. Row 17 gives
        // exactly 0x50000.
        return static_cast<wgpu::FeatureName>(index - kFirstExtensionIndex + kFirstExtensionValue);
    }
    // This 1 is also the regular result for row 0, so it cannot serve as an error signal.
    // InvalidEnum does not survive a round trip either: it becomes 1, which converts back to
    // DepthClipControl. Code that may hold an index outside the table has to test for that before
    // calling.
    return static_cast<wgpu::FeatureName>(1);
}

// Chains the value conversion with a table lookup, so it accepts exactly the values that
// FromAPIFeature accepts. The pointer refers to the static table: it stays valid for the life of
// the program, must not be freed, and is the same for each call with the same feature.
const FeatureInfo* GetFeatureInfo(wgpu::FeatureName feature) {
    const Feature index = FromAPIFeature(feature);
    // The subscript operator of std::array does no range check by contract. With index 76 the
    // address would lie just past the last row and would not be null, so callers testing for null
    // would miss it.
    if (index == Feature::InvalidEnum) {
        return nullptr;
    }
    return &kFeatureInfo[static_cast<uint32_t>(index)];
}

}  // namespace velt::native
