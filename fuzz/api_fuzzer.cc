// Fuzz target: bytes decoded into a sequence of C-interface calls on the null backend, or on the
// Vulkan backend (lavapipe) with VELT_API_FUZZER_BACKEND=vulkan. Each input gets a device of its
// own; objects are drawn from what the sequence has made so far, descriptor fields come from the
// bytes (enums included, so unknown values reach the enum checks). Pipelines are also made
// asynchronously, in every callback mode, and the device may be released mid-sequence (a new one
// takes its place) while they are still being made. Every misuse must end as a WebGPU error: a
// crash, a sanitizer report, a leak or a hang (libFuzzer's time-out) is a finding.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <dlfcn.h>

#include "velt/native/ProcTable.h"
#include "webgpu/webgpu.h"

// On lavapipe: the Khronos validation layer leaks the state it keeps for command buffers when
// their pool is destroyed, and lavapipe the shader variants it JIT-compiles with a dispatch's
// uniform values inlined (cycles no pointer of ours reaches); neither is ours to find.
// Default visibility: g++'s sanitizer runtime is a shared library, which finds it only
// among the program's exports.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name. Each line of the returned string is one
    // suppression, matched against the names in a leak's allocation stack, the shared library's
    // among them.
    return "leak:libVkLayer_khronos_validation.so\nleak:libvulkan_lvp.so\n";
}

namespace {

// The WebGPU calls of this target go through the table returned here, so the library is reached by
// function pointers and not by exported C symbols. The pointer is dereferenced without a check, so
// GetProcs must not return null.
const VeltProcTable& P() {
    return *velt::native::GetProcs();
}

// Reads the input front to back; past its end every read gives zero.
class Bytes {
  public:
    // The input is borrowed, not copied, so it must outlive the reader; the fuzzer's buffer does,
    // as the reader lives inside one LLVMFuzzerTestOneInput call.
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    size_t Position() const { return pos_; }

    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    uint64_t U64() { return static_cast<uint64_t>(U32()) | (static_cast<uint64_t>(U32()) << 32); }
    bool Bool() { return (U8() & 1) != 0; }

    // A value below n (n > 0).
    uint32_t Below(size_t n) { return static_cast<uint32_t>(U8() % n); }

    // Any value an enum of the C interface can hold: C enums there are 31-bit.
    uint32_t Enum() { return U32() & 0x7fffffffu; }

    // Mostly one of @p values, sometimes any enum value.
    template <size_t N>
    uint32_t Pick(const std::array<uint32_t, N>& values) {
        // Bytes 240 to 255, one in sixteen, read four more bytes for an arbitrary value. The other
        // 240 are spread over the table: with the 20 entries of kFormats, each entry is reached by
        // 12 byte values.
        const uint8_t b = U8();
        return b < 240 ? values[b % N] : Enum();
    }

    // A size or offset: mostly small and aligned, sometimes past the limits or overflowing.
    // Valid sizes stay at 1 MiB or less: a run of 256 MiB buffers mapped at creation spends
    // its time in memset, not in the code under test.
    uint64_t Size() {
        static constexpr uint64_t kSizes[] = {
            0, 1, 3, 4, 8, 16, 64, 256, 260, 1024, 4096, 65536, 1 << 20,
            268435457, 1ull << 32, 1ull << 62, UINT64_MAX - 3, UINT64_MAX, WGPU_WHOLE_SIZE};
        // Bytes below 200 index the 19 entries of the table, 200 to 249 read a 16-bit size and 250
        // to 255 a full 64-bit one. Byte 31, for example, gives 31 % 19 = 12, the 1 MiB entry.
        const uint8_t b = U8();
        if (b < 200) {
            return kSizes[b % (sizeof(kSizes) / sizeof(kSizes[0]))];
        }
        return b < 250 ? U16() : U64();
    }

    // A texel count: mostly small, sometimes at or past the limits. On a real driver the largest
    // valid one becomes 128: lavapipe backs textures with host memory, and a few textures of
    // 8192 texels a side (or cubed) would take gigabytes and seconds per input; the values past
    // the limits still reach validation.
    uint32_t Extent() {
        static constexpr std::array<uint32_t, 12> kExtents = {0,    1,    2,    3,    4,    7,
                                                              8,    64,   256,  8192, 8193, 0xffffffffu};
        const uint32_t extent = Pick(kExtents);
        // Just the exact value 8192 is replaced; 8193 and the larger ones go through unchanged.
        // Draw counts and dispatch sizes are read with this method as well, so on Vulkan the cap
        // holds for them too.
        return extent == 8192 && sCapsExtents ? 128 : extent;
    }

    // Set once the backend is known (Setup).
    static inline bool sCapsExtents = false;

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Besides plain colour formats the table holds depth and stencil formats and block-compressed
// ones, so that aspect, copy and feature rules are all met. The last two entries are no usable
// formats: Undefined and a value outside the enum, which reaches the enum check without needing
// the rare branch of Pick.
constexpr std::array<uint32_t, 20> kFormats = {
    WGPUTextureFormat_RGBA8Unorm,   WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm,
    WGPUTextureFormat_R8Unorm,      WGPUTextureFormat_RG16Float,      WGPUTextureFormat_RGBA16Float,
    WGPUTextureFormat_R32Float,     WGPUTextureFormat_R32Uint,        WGPUTextureFormat_RGBA32Float,
    WGPUTextureFormat_Depth16Unorm, WGPUTextureFormat_Depth24Plus,    WGPUTextureFormat_Depth24PlusStencil8,
    WGPUTextureFormat_Depth32Float, WGPUTextureFormat_Stencil8,       WGPUTextureFormat_BC1RGBAUnorm,
    WGPUTextureFormat_ETC2RGB8Unorm, WGPUTextureFormat_ASTC4x4Unorm,  WGPUTextureFormat_RGB10A2Unorm,
    WGPUTextureFormat_Undefined,    0x7fffffffu};
constexpr std::array<uint32_t, 8> kViewDimensions = {
    WGPUTextureViewDimension_Undefined, WGPUTextureViewDimension_1D,
    WGPUTextureViewDimension_2D,        WGPUTextureViewDimension_2DArray,
    WGPUTextureViewDimension_Cube,      WGPUTextureViewDimension_CubeArray,
    WGPUTextureViewDimension_3D,        0x7fffffffu};
constexpr std::array<uint32_t, 5> kAspects = {WGPUTextureAspect_Undefined, WGPUTextureAspect_All,
                                              WGPUTextureAspect_StencilOnly,
                                              WGPUTextureAspect_DepthOnly, 0x7fffffffu};

// This bounds what one input can hold at a time, and it is far below 256, so the single byte that
// Choose reads can reach every entry of a list.
constexpr size_t kMaxObjects = 16;

// The objects one input has made. Release() gives every reference back.
struct Objects {
    // One owned reference, exchanged by Misc when the sequence swaps devices. It becomes null when
    // the replacement is refused, which is the condition that ends the main loop.
    WGPUDevice device = nullptr;
    WGPUQueue queue = nullptr;
    std::vector<WGPUBuffer> buffers;
    std::vector<WGPUTexture> textures;
    std::vector<WGPUTextureView> views;
    std::vector<WGPUSampler> samplers;
    std::vector<WGPUBindGroupLayout> bindGroupLayouts;
    std::vector<WGPUBindGroup> bindGroups;
    std::vector<WGPUPipelineLayout> pipelineLayouts;
    std::vector<WGPUCommandEncoder> encoders;
    std::vector<WGPUCommandBuffer> commandBuffers;
    std::vector<WGPUQuerySet> querySets;
    std::vector<WGPUShaderModule> shaderModules;
    std::vector<WGPUComputePipeline> computePipelines;
    std::vector<WGPURenderPipeline> renderPipelines;
    std::vector<WGPUComputePassEncoder> computePasses;
    std::vector<WGPURenderPassEncoder> renderPasses;
    std::vector<WGPURenderBundleEncoder> bundleEncoders;
    std::vector<WGPURenderBundle> bundles;
    std::vector<WGPUSurface> surfaces;
    // Counts pushed scopes less the popped ones, so that ErrorScopes can stop pushing at eight. It
    // does not go below zero, even when the sequence pops more than it pushed.
    int errorScopeDepth = 0;
    // Whether the device has the implicit-synchronization lock.
    bool locked = false;
    // Asynchronous pipelines whose callbacks only instanceWaitAny delivers.
    std::vector<WGPUFuture> waitAnyOnlyFutures;

    // Gives back one reference per entry and empties the list. Emptying matters because Release
    // can run twice on the same Objects, once in Misc and again at the end of the input.
    template <typename T, typename ReleaseFn>
    static void ReleaseAll(std::vector<T>& list, ReleaseFn release) {
        for (T object : list) {
            release(object);
        }
        list.clear();
    }

    // Drops the queue and the device after the objects made from them. It leaves
    // waitAnyOnlyFutures and whatever Async() holds as they are: pipelines may still be in the
    // making when the last reference to their device goes, and FinishAsyncPipelines collects them
    // later.
    void Release() {
        // Surfaces first: unconfiguring hands the swap chain back while the device still lives.
        ReleaseAll(surfaces, P().surfaceRelease);
        ReleaseAll(computePasses, P().computePassEncoderRelease);
        ReleaseAll(renderPasses, P().renderPassEncoderRelease);
        ReleaseAll(bundleEncoders, P().renderBundleEncoderRelease);
        ReleaseAll(bundles, P().renderBundleRelease);
        ReleaseAll(computePipelines, P().computePipelineRelease);
        ReleaseAll(renderPipelines, P().renderPipelineRelease);
        ReleaseAll(shaderModules, P().shaderModuleRelease);
        ReleaseAll(commandBuffers, P().commandBufferRelease);
        ReleaseAll(encoders, P().commandEncoderRelease);
        ReleaseAll(bindGroups, P().bindGroupRelease);
        ReleaseAll(pipelineLayouts, P().pipelineLayoutRelease);
        ReleaseAll(bindGroupLayouts, P().bindGroupLayoutRelease);
        ReleaseAll(views, P().textureViewRelease);
        ReleaseAll(samplers, P().samplerRelease);
        ReleaseAll(textures, P().textureRelease);
        ReleaseAll(buffers, P().bufferRelease);
        ReleaseAll(querySets, P().querySetRelease);
        // The handles are set to null so that a second call skips them, and so that the main loop
        // can tell a missing device.
        if (queue != nullptr) {
            P().queueRelease(queue);
            queue = nullptr;
        }
        if (device != nullptr) {
            P().deviceRelease(device);
            device = nullptr;
        }
    }
};

// Keeps at most kMaxObjects of a kind: past that the oldest is released.
template <typename T, typename ReleaseFn>
void Keep(std::vector<T>& list, T object, ReleaseFn release) {
    // Takes over the caller's reference. A null handle is dropped here, so callers can pass on the
    // result of a call without checking it, and the lists hold no nulls.
    if (object == nullptr) {
        return;
    }
    // Testing for equality is enough because these lists grow through this function alone. When a
    // seventeenth object arrives, the one at index 0 loses its list reference, the others move
    // down one place and the new one takes index 15.
    if (list.size() == kMaxObjects) {
        release(list.front());
        list.erase(list.begin());
    }
    list.push_back(object);
}

// Returns a borrowed handle, good until Keep, ReleaseOne or Release drops it from the list. With
// three entries, byte 7 picks index 1. An empty list gives null and reads no byte, so how the rest
// of the input is decoded depends on what the sequence has made so far.
template <typename T>
T Choose(Bytes& in, const std::vector<T>& list) {
    return list.empty() ? nullptr : list[in.Below(list.size())];
}

// Shared by every input of the process. The instance and adapter are made once in Setup and not
// released, since building them anew for each input would be slow and would hide nothing about the
// device calls.
struct Global {
    WGPUInstance instance = nullptr;
    WGPUAdapter adapter = nullptr;
    bool vulkan = false;
};

// VELT_API_FUZZER_BACKEND=vulkan runs the sequences on the Vulkan backend: lavapipe, unless the
// environment chose another driver (VK_DRIVER_FILES).
bool UsesVulkan() {
    const char* backend = std::getenv("VELT_API_FUZZER_BACKEND");
    return backend != nullptr && std::strcmp(backend, "vulkan") == 0;
}

// The work is done on the first call and its result kept in a function-local static. MakeDevice
// calls it before the first operation is decoded, so the backend and the extent cap are settled by
// the time an extent is read.
Global& Setup() {
    static Global global = [] {
        Global g;
        g.vulkan = UsesVulkan();
        Bytes::sCapsExtents = g.vulkan;
        if (g.vulkan) {
            // The variable has to be set before createInstance, because the Vulkan loader looks at
            // it while it searches for drivers. Without overwriting, a driver list from the
            // environment wins.
            setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                   /*overwrite=*/0);
            // Kept loaded for the whole process, so that the leak checker can name it.
            static void* driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
            (void)driver;
        }
        WGPUInstanceDescriptor instanceDescriptor = {};
        // The end of each input waits for the asynchronous pipelines without a time-out.
        instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
        g.instance = P().createInstance(&instanceDescriptor);
        WGPURequestAdapterOptions options = {};
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = g.vulkan ? WGPUBackendType_Vulkan : WGPUBackendType_Null;
        WGPURequestAdapterCallbackInfo info = {};
        // In this mode the callback runs inside the instanceProcessEvents call below. That matters
        // because userdata1 points into the local `g`, which is copied out when the lambda
        // returns.
        info.mode = WGPUCallbackMode_AllowProcessEvents;
        info.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                           void* userdata1, void*) {
            *static_cast<WGPUAdapter*>(userdata1) = adapter;
        };
        info.userdata1 = &g.adapter;
        P().instanceRequestAdapter(g.instance, &options, info);
        P().instanceProcessEvents(g.instance);
        if (g.adapter == nullptr) {
            // The null backend always has an adapter; the Vulkan run needs lavapipe.
            std::fprintf(stderr, "velt_api_fuzzer: no %s adapter\n", g.vulkan ? "Vulkan" : "null");
            // Stopping hard makes a missing adapter visible as a crash. Going on would leave each
            // input without a device and the run would test nothing.
            __builtin_trap();
        }
        return g;
    }();
    return global;
}

// VELT_API_FUZZER_LOG=1 prints each operation with where its bytes start, and every error, to
// check what an input (a seed) really does.
bool LogsErrors() {
    // The variable just has to exist: setting it to 0 turns the log on as well. It is read once,
    // so changing it during the run has no effect.
    static const bool kLogs = std::getenv("VELT_API_FUZZER_LOG") != nullptr;
    return kLogs;
}

// Returns a device with one reference for the caller, or null when the request was refused, for
// instance because of an unknown feature. `locked` tells which feature was asked for, not whether
// the request succeeded, so it means something only together with a device.
WGPUDevice MakeDevice(Bytes& in, bool* locked) {
    Global& g = Setup();
    WGPUDevice device = nullptr;
    WGPUDeviceDescriptor descriptor = {};
    // Below 32: any feature value; from 128: the device lock (implicit synchronization), under
    // which the asynchronous pipelines' callbacks also use their pipelines on the workers.
    const uint8_t featureByte = in.U8();
    // Byte values 0 to 31 read four more bytes for the feature, 32 to 127 ask for none and 128 to
    // 255 ask for the lock. An empty input gives byte 0, then an enum value of 0, and so a plain
    // device without a required feature.
    WGPUFeatureName feature = static_cast<WGPUFeatureName>(
        featureByte < 32     ? in.Enum()
        : featureByte >= 128 ? WGPUFeatureName_ImplicitDeviceSynchronization
                             : 0);
    if (feature != 0) {
        descriptor.requiredFeatureCount = 1;
        descriptor.requiredFeatures = &feature;
    }
    *locked = feature == WGPUFeatureName_ImplicitDeviceSynchronization;
    if (LogsErrors()) {
        descriptor.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType,
                                                             WGPUStringView message, void*, void*) {
            // A string view is either counted or, with WGPU_STRLEN as its length, ended by a zero.
            // The print format needs a real length, so the second kind is measured first.
            std::fprintf(stderr, "error: %.*s\n",
                         static_cast<int>(message.length == WGPU_STRLEN ? std::strlen(message.data)
                                                                        : message.length),
                         message.data);
        };
    } else {
        // Validation errors are an ordinary outcome of these sequences, so without the log they
        // are swallowed by an empty callback.
        descriptor.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType,
                                                             WGPUStringView, void*, void*) {};
    }
    descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    descriptor.deviceLostCallbackInfo.callback = [](WGPUDevice const*, WGPUDeviceLostReason,
                                                    WGPUStringView, void*, void*) {};
    WGPURequestDeviceCallbackInfo info = {};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView,
                       void* userdata1, void*) { *static_cast<WGPUDevice*>(userdata1) = device; };
    info.userdata1 = &device;
    P().adapterRequestDevice(g.adapter, &descriptor, info);
    // Runs the request's callback, which writes through userdata1 into the local `device`. It has
    // to happen before the return, while that variable still exists.
    P().instanceProcessEvents(g.instance);
    return device;
}

void CreateBuffer(Bytes& in, Objects& o) {
    WGPUBufferDescriptor d = {};
    // Half the time the usage stays within the low ten bits, where combinations of real usages are
    // likely; otherwise it is any 64-bit value, unknown bits included.
    d.usage = in.Bool() ? in.U16() & 0x3ff : in.U64();
    d.size = in.Size();
    d.mappedAtCreation = in.Bool();
    WGPUBuffer buffer = P().deviceCreateBuffer(o.device, &d);
    if (buffer != nullptr && d.mappedAtCreation) {
        // A mapped-at-creation buffer's whole range must be writable.
        if (void* p = P().bufferGetMappedRange(buffer, 0, WGPU_WHOLE_MAP_SIZE)) {
            std::memset(p, 0xab, static_cast<size_t>(P().bufferGetSize(buffer)));
        }
        // This byte is read for a buffer mapped at creation. Left mapped, the buffer stays in the
        // list, so later copies, submits and map calls meet it in that state.
        if (in.Bool()) {
            P().bufferUnmap(buffer);
        }
    }
    Keep(o.buffers, buffer, P().bufferRelease);
}

void CreateTexture(Bytes& in, Objects& o) {
    WGPUTextureDescriptor d = {};
    d.usage = in.Bool() ? in.U8() & 0x1f : in.U64();
    // Below(5) goes one past the last dimension of the enum, so an unknown one turns up without
    // many bytes being spent on it.
    d.dimension = static_cast<WGPUTextureDimension>(in.Below(5));
    // The braces fix the reading order: width, height, then depth. Three times out of four the
    // depth or layer count is 1, which keeps plain 2D textures common enough for views and passes
    // to succeed.
    d.size = {in.Extent(), in.Extent(), in.Below(4) == 0 ? in.Extent() : 1};
    d.format = static_cast<WGPUTextureFormat>(in.Pick(kFormats));
    // One time in four the mip count is an arbitrary 32-bit number, otherwise 0 to 3. The sample
    // count below follows the same pattern, with 1 and 4, the two counts WebGPU allows, as the
    // usual values.
    d.mipLevelCount = in.Below(4) == 0 ? in.U32() : in.Below(4);
    d.sampleCount = in.Below(4) == 0 ? in.U32() : (in.Bool() ? 1 : 4);
    // Declared outside the condition because the descriptor points at it until the creation call.
    // It is also read before the decision, so the same bytes are consumed whether or not it is
    // used.
    WGPUTextureFormat viewFormat = static_cast<WGPUTextureFormat>(in.Pick(kFormats));
    if (in.Bool()) {
        d.viewFormatCount = 1;
        d.viewFormats = &viewFormat;
    }
    Keep(o.textures, P().deviceCreateTexture(o.device, &d), P().textureRelease);
}

void CreateView(Bytes& in, Objects& o) {
    WGPUTexture texture = Choose(in, o.textures);
    if (texture == nullptr) {
        return;
    }
    WGPUTextureViewDescriptor d = {};
    d.format = static_cast<WGPUTextureFormat>(in.Pick(kFormats));
    d.dimension = static_cast<WGPUTextureViewDimension>(in.Pick(kViewDimensions));
    d.baseMipLevel = in.Below(3);
    // The undefined count means all remaining levels, which is valid more often than a 32-bit
    // number from the input. The layer count below is read in the same way.
    d.mipLevelCount = in.Bool() ? WGPU_MIP_LEVEL_COUNT_UNDEFINED : in.U32();
    d.baseArrayLayer = in.Below(3);
    d.arrayLayerCount = in.Bool() ? WGPU_ARRAY_LAYER_COUNT_UNDEFINED : in.U32();
    d.aspect = static_cast<WGPUTextureAspect>(in.Pick(kAspects));
    d.usage = in.Bool() ? 0 : in.U8() & 0x1f;
    // The fields are decoded even when the descriptor is then left out, so the choice of a null
    // descriptor does not shift the meaning of the bytes after it. Null asks for the texture's
    // default view.
    Keep(o.views, P().textureCreateView(texture, in.Bool() ? &d : nullptr), P().textureViewRelease);
}

void CreateSampler(Bytes& in, Objects& o) {
    WGPUSamplerDescriptor d = {};
    // The bounds in this function are one larger than the range of the enum in question, so the
    // highest result is a value the enum does not define and zero stands for the undefined one.
    d.addressModeU = static_cast<WGPUAddressMode>(in.Below(5));
    d.addressModeV = static_cast<WGPUAddressMode>(in.Below(5));
    d.addressModeW = static_cast<WGPUAddressMode>(in.Below(5));
    d.magFilter = static_cast<WGPUFilterMode>(in.Below(4));
    d.minFilter = static_cast<WGPUFilterMode>(in.Below(4));
    d.mipmapFilter = static_cast<WGPUMipmapFilterMode>(in.Below(4));
    // Negative, huge and not-a-number clamps are there to meet the range checks, which are easy to
    // write so that NaN slips through a comparison. The two Below(6) calls must match the length
    // of this table.
    static constexpr float kLods[] = {0.0f, 1.0f, 32.0f, -1.0f, 1e30f, __builtin_nanf("")};
    d.lodMinClamp = kLods[in.Below(6)];
    d.lodMaxClamp = kLods[in.Below(6)];
    d.compare = static_cast<WGPUCompareFunction>(in.Below(10));
    d.maxAnisotropy = in.Bool() ? 1 : in.U16();
    Keep(o.samplers, P().deviceCreateSampler(o.device, in.Below(8) == 0 ? nullptr : &d),
         P().samplerRelease);
}

void CreateBindGroupLayout(Bytes& in, Objects& o) {
    std::array<WGPUBindGroupLayoutEntry, 4> entries = {};
    const size_t count = in.Below(entries.size() + 1);
    for (size_t i = 0; i < count; ++i) {
        WGPUBindGroupLayoutEntry& e = entries[i];
        // Bindings usually fall in 0 to 3, so with up to four entries duplicates within one layout
        // are common. The same small range is used in CreateBindGroup, which gives layouts and
        // groups a fair chance to match.
        e.binding = in.Below(8) == 0 ? in.U32() : in.Below(4);
        // Four bits are kept although WebGPU has three shader stages, so the fourth one tests an
        // unknown visibility flag.
        e.visibility = in.U8() & 0xf;
        switch (in.Below(5)) {
            case 0:
                e.buffer.type = static_cast<WGPUBufferBindingType>(in.Below(6));
                e.buffer.hasDynamicOffset = in.Bool();
                e.buffer.minBindingSize = in.Size();
                break;
            case 1:
                e.sampler.type = static_cast<WGPUSamplerBindingType>(in.Below(6));
                break;
            case 2:
                e.texture.sampleType = static_cast<WGPUTextureSampleType>(in.Below(7));
                e.texture.viewDimension = static_cast<WGPUTextureViewDimension>(in.Pick(kViewDimensions));
                e.texture.multisampled = in.Bool();
                break;
            case 3:
                e.storageTexture.access = static_cast<WGPUStorageTextureAccess>(in.Below(5));
                e.storageTexture.format = static_cast<WGPUTextureFormat>(in.Pick(kFormats));
                e.storageTexture.viewDimension =
                    static_cast<WGPUTextureViewDimension>(in.Pick(kViewDimensions));
                break;
            default:
                // No binding type at all, or two at once.
                if (in.Bool()) {
                    e.buffer.type = WGPUBufferBindingType_Uniform;
                    e.sampler.type = WGPUSamplerBindingType_Filtering;
                }
                break;
        }
    }
    WGPUBindGroupLayoutDescriptor d = {};
    d.entryCount = count;
    d.entries = entries.data();
    Keep(o.bindGroupLayouts, P().deviceCreateBindGroupLayout(o.device, &d),
         P().bindGroupLayoutRelease);
}

void CreateBindGroup(Bytes& in, Objects& o) {
    WGPUBindGroupLayout layout = Choose(in, o.bindGroupLayouts);
    if (layout == nullptr) {
        // A null layout must be refused, not read; reads no bytes, so decoding stays as it was.
        WGPUBindGroupDescriptor d = {};
        // The result is released at once instead of going through Keep, so later steps cannot pick
        // up this group. The release goes to whatever handle the refused creation returned.
        P().bindGroupRelease(P().deviceCreateBindGroup(o.device, &d));
        return;
    }
    std::array<WGPUBindGroupEntry, 4> entries = {};
    const size_t count = in.Below(entries.size() + 1);
    for (size_t i = 0; i < count; ++i) {
        WGPUBindGroupEntry& e = entries[i];
        e.binding = in.Below(4);
        // The entry's kind is chosen without looking at the layout, so mismatches between the two
        // are frequent. Choose may give null here, which leaves an entry with no resource; the
        // last case can set two at once.
        switch (in.Below(4)) {
            case 0:
                e.buffer = Choose(in, o.buffers);
                e.offset = in.Size();
                e.size = in.Size();
                break;
            case 1:
                e.sampler = Choose(in, o.samplers);
                break;
            case 2:
                e.textureView = Choose(in, o.views);
                break;
            default:
                e.buffer = Choose(in, o.buffers);
                e.sampler = Choose(in, o.samplers);
                break;
        }
    }
    WGPUBindGroupDescriptor d = {};
    d.layout = layout;
    d.entryCount = count;
    d.entries = entries.data();
    Keep(o.bindGroups, P().deviceCreateBindGroup(o.device, &d), P().bindGroupRelease);
}

void CreatePipelineLayout(Bytes& in, Objects& o) {
    // There is room for five groups, one more than WebGPU's default limit of four, so the limit
    // check is reached.
    std::array<WGPUBindGroupLayout, 5> layouts = {};
    const size_t count = in.Below(layouts.size() + 1);
    size_t used = 0;
    // A null layout (none made yet) is an unused group, which a pipeline layout allows.
    for (size_t i = 0; i < count; ++i) {
        layouts[used++] = Choose(in, o.bindGroupLayouts);
    }
    WGPUPipelineLayoutDescriptor d = {};
    d.bindGroupLayoutCount = used;
    d.bindGroupLayouts = layouts.data();
    d.immediateDataRangeByteSize = in.Bool() ? 0 : in.U32();
    Keep(o.pipelineLayouts, P().deviceCreatePipelineLayout(o.device, &d),
         P().pipelineLayoutRelease);
}

WGPUTexelCopyBufferInfo BufferCopy(Bytes& in, WGPUBuffer buffer) {
    WGPUTexelCopyBufferInfo info = {};
    info.buffer = buffer;
    info.layout.offset = in.Size();
    // Copies need a row stride that is a multiple of 256. The sum gives such a stride, for example
    // 512, or one that is off by a byte, such as 513, and it can also be 0 or 1.
    info.layout.bytesPerRow = in.Bool() ? WGPU_COPY_STRIDE_UNDEFINED : 256 * in.Below(4) + in.Below(2);
    info.layout.rowsPerImage = in.Bool() ? WGPU_COPY_STRIDE_UNDEFINED : in.Extent();
    return info;
}

WGPUTexelCopyTextureInfo TextureCopy(Bytes& in, WGPUTexture texture) {
    WGPUTexelCopyTextureInfo info = {};
    info.texture = texture;
    info.mipLevel = in.Below(3);
    // The x origin is often beyond the texture, while y is zero two times in three and z stays at
    // 0 to 2, so that a good share of the copies passes the bounds checks on the other axes.
    info.origin = {in.Extent(), in.Below(3) == 0 ? in.Extent() : 0, in.Below(3)};
    info.aspect = static_cast<WGPUTextureAspect>(in.Pick(kAspects));
    return info;
}

// The calls of Encode when an object list is still empty: the null objects must be refused with
// a validation error. They read no bytes, so an input decodes as it did before they existed.
void EncodeWithNullObjects(WGPUCommandEncoder encoder,
                           int kind,
                           WGPUBuffer buffer,
                           WGPUTexture texture) {
    static uint8_t data[4];
    WGPUTexelCopyBufferInfo b = {};
    b.buffer = buffer;
    // A valid stride, together with the small offsets and the 1 by 1 by 1 size used here, leaves
    // the null object as the main reason for refusal.
    b.layout.bytesPerRow = 256;
    WGPUTexelCopyTextureInfo t = {};
    t.texture = texture;
    t.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D size = {1, 1, 1};
    // The numbers are those of the matching cases in Encode. In cases 0 and 4 both ends come from
    // one list, so if either is null both are; in case 3 one of the two can be a real object,
    // which tests the other check on its own.
    switch (kind) {
        case 0:
            P().commandEncoderCopyBufferToBuffer(encoder, buffer, 0, nullptr, 0, 4);
            break;
        case 1:
            P().commandEncoderClearBuffer(encoder, buffer, 0, 4);
            break;
        case 2:
            P().commandEncoderWriteBuffer(encoder, buffer, 0, data, sizeof(data));
            break;
        case 3:
            P().commandEncoderCopyBufferToTexture(encoder, &b, &t, &size);
            break;
        default:
            P().commandEncoderCopyTextureToTexture(encoder, &t, &t, &size);
            break;
    }
}

void Encode(Bytes& in, Objects& o) {
    WGPUCommandEncoder encoder = Choose(in, o.encoders);
    // The first encode operation of a sequence only makes the encoder, so an input needs a further
    // one to record something.
    if (encoder == nullptr) {
        WGPUCommandEncoderDescriptor d = {};
        Keep(o.encoders, P().deviceCreateCommandEncoder(o.device, &d), P().commandEncoderRelease);
        return;
    }
    switch (in.Below(9)) {
        case 0: {
            WGPUBuffer src = Choose(in, o.buffers);
            WGPUBuffer dst = Choose(in, o.buffers);
            if (src != nullptr && dst != nullptr) {
                P().commandEncoderCopyBufferToBuffer(encoder, src, in.Size(), dst, in.Size(),
                                                     in.Size());
            } else {
                EncodeWithNullObjects(encoder, 0, src, nullptr);
            }
            break;
        }
        case 1:
            if (WGPUBuffer buffer = Choose(in, o.buffers)) {
                P().commandEncoderClearBuffer(encoder, buffer, in.Size(), in.Size());
            } else {
                EncodeWithNullObjects(encoder, 1, nullptr, nullptr);
            }
            break;
        case 2:
            if (WGPUBuffer buffer = Choose(in, o.buffers)) {
                static uint8_t data[4096];
                // The size is cut to the length of the static array, since the library will read
                // that many bytes from it. A decoded size of UINT64_MAX, for example, becomes
                // 4096. The offset into the buffer stays uncapped.
                P().commandEncoderWriteBuffer(encoder, buffer, in.Size(), data,
                                              std::min<uint64_t>(in.Size(), sizeof(data)));
            } else {
                EncodeWithNullObjects(encoder, 2, nullptr, nullptr);
            }
            break;
        case 3: {
            WGPUBuffer buffer = Choose(in, o.buffers);
            WGPUTexture texture = Choose(in, o.textures);
            if (buffer != nullptr && texture != nullptr) {
                const WGPUTexelCopyBufferInfo b = BufferCopy(in, buffer);
                const WGPUTexelCopyTextureInfo t = TextureCopy(in, texture);
                // The depth is 0, 1 or 2, so empty copies occur as well. One set of structures
                // serves both directions, and the following byte decides which end is the source.
                const WGPUExtent3D size = {in.Extent(), in.Extent(), in.Below(3)};
                if (in.Bool()) {
                    P().commandEncoderCopyBufferToTexture(encoder, &b, &t, &size);
                } else {
                    P().commandEncoderCopyTextureToBuffer(encoder, &t, &b, &size);
                }
            } else {
                EncodeWithNullObjects(encoder, 3, buffer, texture);
            }
            break;
        }
        case 4: {
            WGPUTexture src = Choose(in, o.textures);
            WGPUTexture dst = Choose(in, o.textures);
            if (src != nullptr && dst != nullptr) {
                const WGPUTexelCopyTextureInfo s = TextureCopy(in, src);
                const WGPUTexelCopyTextureInfo d = TextureCopy(in, dst);
                const WGPUExtent3D size = {in.Extent(), in.Extent(), in.Below(3)};
                P().commandEncoderCopyTextureToTexture(encoder, &s, &d, &size);
            } else {
                EncodeWithNullObjects(encoder, 4, nullptr, src);
            }
            break;
        }
        case 5:
            P().commandEncoderPushDebugGroup(encoder, {"group", WGPU_STRLEN});
            break;
        case 6:
            P().commandEncoderPopDebugGroup(encoder);
            break;
        case 7:
            // The format directives are deliberate: if the text were ever handed to a printf-style
            // function as its format, the run would fail visibly.
            P().commandEncoderInsertDebugMarker(encoder, {"%s%n marker", WGPU_STRLEN});
            break;
        default: {
            WGPUCommandBufferDescriptor d = {};
            // The encoder stays in its list after finishing, so later operations record into it,
            // finish it again or open passes on it, which have to come out as errors.
            Keep(o.commandBuffers, P().commandEncoderFinish(encoder, in.Bool() ? &d : nullptr),
                 P().commandBufferRelease);
            break;
        }
    }
}

void MapBuffer(Bytes& in, Objects& o) {
    WGPUBuffer buffer = Choose(in, o.buffers);
    if (buffer == nullptr) {
        return;
    }
    switch (in.Below(4)) {
        case 0: {
            WGPUBufferMapCallbackInfo info = {};
            // The mode runs from 0 to 3, and 0 is not a valid one. The returned future is not
            // kept, and the callback uses no userdata, so it does not matter if it runs after the
            // Objects are gone.
            info.mode = static_cast<WGPUCallbackMode>(in.Below(4));
            info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void*, void*) {};
            P().bufferMapAsync(buffer, in.Bool() ? WGPUMapMode_Read : in.U8() & 7, in.Size(),
                               in.Size(), info);
            P().instanceProcessEvents(Setup().instance);
            break;
        }
        case 1: {
            const size_t offset = static_cast<size_t>(in.Size());
            const size_t size = static_cast<size_t>(in.Size());
            // A range handed out must be backed in full (an empty one may point at the end).
            const size_t length =
                size == WGPU_WHOLE_MAP_SIZE ? P().bufferGetSize(buffer) - offset : size;
            // Filling the range touches all the bytes that were promised, so a sanitizer sees a
            // range that is shorter. An offset past the end makes `length` wrap, but it is used
            // just when a pointer came back.
            if (void* p = P().bufferGetMappedRange(buffer, offset, size)) {
                std::memset(p, 0xcd, length);
            }
            const void* p = P().bufferGetConstMappedRange(buffer, offset, size);
            if (p != nullptr && length > 0) {
                // The volatile read keeps the compiler from removing the access. The check on
                // `length` is needed because an empty range has no last byte, and the index would
                // wrap.
                volatile uint8_t last = static_cast<const uint8_t*>(p)[length - 1];
                (void)last;
            }
            break;
        }
        case 2:
            P().bufferUnmap(buffer);
            break;
        default:
            // The handle stays in the list after the destroy, so the sequence can go on to map,
            // write, bind or submit a destroyed buffer.
            P().bufferDestroy(buffer);
            break;
    }
}

void WriteQueue(Bytes& in, Objects& o) {
    WGPUBuffer buffer = Choose(in, o.buffers);
    if (buffer == nullptr) {
        static uint8_t data[4];
        // The queue write with a null buffer gets four real bytes of data, so the missing buffer
        // is what has to be refused. It reads nothing from the input.
        P().queueWriteBuffer(o.queue, nullptr, 0, data, sizeof(data));
        return;
    }
    static uint8_t data[65536];
    // The size is limited to the static array, which the library reads from; the destination
    // offset may be anything Size gives, overflowing values included.
    P().queueWriteBuffer(o.queue, buffer, in.Size(), data, std::min<uint64_t>(in.Size(), sizeof(data)));
}

void ErrorScopes(Bytes& in, Objects& o) {
    // At a depth of eight a push request falls through to the pop below, so the stack stays
    // bounded even for an input made up of pushes.
    if (in.Bool() && o.errorScopeDepth < 8) {
        P().devicePushErrorScope(o.device, static_cast<WGPUErrorFilter>(in.Below(5)));
        ++o.errorScopeDepth;
        return;
    }
    WGPUPopErrorScopeCallbackInfo info = {};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView, void*, void*) {};
    // This also runs when no scope is open, which has to be reported through the callback and not
    // crash. The events are processed straight after, so the callback is usually out of the way
    // before the next step.
    P().devicePopErrorScope(o.device, info);
    o.errorScopeDepth = std::max(0, o.errorScopeDepth - 1);
    P().instanceProcessEvents(Setup().instance);
}

void ReleaseOne(Bytes& in, Objects& o) {
    // Unlike Keep, which drops the oldest entry, this releases one from anywhere in the list.
    // Objects made from it stay in their own lists, for example a view whose texture handle has
    // been given back.
    auto drop = [&](auto& list, auto release) {
        if (!list.empty()) {
            const size_t i = in.Below(list.size());
            release(list[i]);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    };
    switch (in.Below(6)) {
        case 0:
            drop(o.buffers, P().bufferRelease);
            break;
        case 1:
            drop(o.textures, P().textureRelease);
            break;
        case 2:
            drop(o.views, P().textureViewRelease);
            break;
        case 3:
            drop(o.bindGroupLayouts, P().bindGroupLayoutRelease);
            break;
        case 4:
            drop(o.encoders, P().commandEncoderRelease);
            break;
        default:
            // Destroys the texture but keeps its handle and those of its views, so later copies
            // and passes meet a destroyed texture.
            if (WGPUTexture texture = Choose(in, o.textures)) {
                P().textureDestroy(texture);
            }
            break;
    }
}

void Misc(Bytes& in, Objects& o) {
    switch (in.Below(6)) {
        case 0: {
            WGPUQuerySetDescriptor d = {};
            d.type = static_cast<WGPUQueryType>(in.Below(4));
            // Half of the sets have 0 to 7 queries. The query indices used elsewhere run up to 8,
            // so both valid indices and ones past the end occur.
            d.count = in.Bool() ? in.Below(8) : in.U32();
            Keep(o.querySets, P().deviceCreateQuerySet(o.device, &d), P().querySetRelease);
            break;
        }
        case 1:
            P().deviceInjectError(o.device, static_cast<WGPUErrorType>(in.Below(7)),
                                  {"%s injected", WGPU_STRLEN});
            break;
        case 2:
            P().deviceTick(o.device);
            break;
        case 3:
            P().instanceProcessEvents(Setup().instance);
            break;
        case 4: {
            // Rare: everything after this meets a destroyed device, or a new one, the last
            // reference to the old one dropped while its pipelines may still be in the making.
            const uint8_t b = in.U8();
            // One byte value in eight acts at all, and bit 3 then decides how: 16 destroys the
            // device, 24 replaces it. An exhausted input reads 0 and so destroys it.
            if (b % 8 == 0) {
                if ((b & 8) == 0) {
                    P().deviceDestroy(o.device);
                } else {
                    // The old objects go before the new device is requested. Asynchronous
                    // pipelines of the old device can still arrive after this point;
                    // TakeAsyncPipelines then puts them in the lists of the new one, so objects of
                    // two devices get mixed.
                    o.Release();
                    o.device = MakeDevice(in, &o.locked);
                    o.queue = o.device != nullptr ? P().deviceGetQueue(o.device) : nullptr;
                }
            }
            break;
        }
        default:
            // The loss is kept to one in eight of these cases, since most calls after it have
            // little left to test. The device handle stays in use.
            if (in.Below(8) == 0) {
                P().deviceForceLoss(o.device, WGPUDeviceLostReason_Unknown, {"lost", WGPU_STRLEN});
            }
            break;
    }
}

// Small WGSL programs the pipelines are made from: a compute shader with a storage buffer, a
// uniform and an override; vertex and fragment stages with vertex inputs; a fragment stage with
// two targets and a depth output; sampled and storage textures; and text that does not parse.
constexpr std::array<const char*, 5> kShaders = {
    "@group(0) @binding(0) var<storage, read_write> data : array<u32>;\n"
    "@group(0) @binding(1) var<uniform> params : vec4u;\n"
    "override scale : u32 = 1u;\n"
    "@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id : vec3u) {\n"
    "  data[id.x] = id.x * scale + params.x;\n"
    "}\n",
    "struct VertexOut { @builtin(position) position : vec4f, @location(0) color : vec4f }\n"
    "@group(0) @binding(0) var<uniform> tint : vec4f;\n"
    "@vertex fn vs(@location(0) position : vec4f, @location(1) color : vec4f) -> VertexOut {\n"
    "  return VertexOut(position, color);\n"
    "}\n"
    "@fragment fn fs(v : VertexOut) -> @location(0) vec4f { return v.color * tint; }\n",
    "@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {\n"
    "  return vec4f(f32(i), 0.0, 0.0, 1.0);\n"
    "}\n"
    "struct FragmentOut {\n"
    "  @location(0) color : vec4f, @location(1) id : vec4u, @builtin(frag_depth) depth : f32 }\n"
    "@fragment fn fs() -> FragmentOut { return FragmentOut(vec4f(1.0), vec4u(2u), 0.5); }\n",
    "@group(0) @binding(0) var t : texture_2d<f32>;\n"
    "@group(0) @binding(1) var s : sampler;\n"
    "@group(1) @binding(0) var st : texture_storage_2d<rgba8unorm, write>;\n"
    "@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0.0); }\n"
    "@fragment fn fs(@builtin(position) p : vec4f) -> @location(0) vec4f {\n"
    "  return textureSample(t, s, p.xy);\n"
    "}\n"
    "@compute @workgroup_size(1) fn main() { textureStore(st, vec2i(0), vec4f(1.0)); }\n",
    "fn main( {\n"};
// The name is picked without regard to the module, so a compute pipeline may be given a fragment
// function, and "none" is a name no program above defines.
constexpr std::array<const char*, 5> kEntryPoints = {"main", "vs", "fs", nullptr, "none"};

WGPUStringView EntryPoint(Bytes& in) {
    const char* name = kEntryPoints[in.Below(kEntryPoints.size())];
    // The null name goes out with length 0, because there are no characters for WGPU_STRLEN to
    // count.
    return {name, name != nullptr ? WGPU_STRLEN : 0};
}

// The asynchronous pipeline creations of the current input. Their callbacks hand the pipelines
// over here from whichever thread delivers them (a worker, for spontaneous callbacks on a backend
// that initialises pipelines there); the sequence takes them into its lists between operations.
struct AsyncPipelines {
    // Guards the counter and both lists below, which are touched by the fuzzing thread and by
    // whichever thread runs a callback.
    std::mutex mutex;
    std::condition_variable delivered;
    // Creations whose callback has not run yet: each creation calls back exactly once.
    size_t outstanding = 0;
    std::vector<WGPUComputePipeline> compute;
    std::vector<WGPURenderPipeline> render;
};

AsyncPipelines& Async() {
    // The object is static, so a callback on a worker thread has somewhere to write no matter
    // which device or Objects has gone in the meantime. Between inputs its lists are empty and its
    // counter zero, which FinishAsyncPipelines sees to.
    static AsyncPipelines async;
    return async;
}

// userdata2 is non-null when the device has its lock: a callback on a worker then uses the
// pipeline through an entry that takes that lock, as an application may.
template <typename Pipeline, typename SetLabel>
void Delivered(Pipeline pipeline,
               void* userdata2,
               SetLabel setLabel,
               std::vector<Pipeline> AsyncPipelines::*list) {
    // The pipeline must be used before it is put in the list, for after that the fuzzing thread
    // owns it and may release it. Calling out before the mutex is taken also means that the
    // device's lock is not waited for while the mutex is held.
    if (pipeline != nullptr && userdata2 != nullptr) {
        setLabel(pipeline, {"delivered", WGPU_STRLEN});
    }
    AsyncPipelines& async = Async();
    {
        std::lock_guard<std::mutex> lock(async.mutex);
        // A failed creation delivers null, which is not listed, but the counter goes down all the
        // same; otherwise the wait in FinishAsyncPipelines would not end.
        if (pipeline != nullptr) {
            (async.*list).push_back(pipeline);
        }
        --async.outstanding;
    }
    // The notification comes after the mutex is free, so the woken thread can take it at once. The
    // object is static, so it is still there even if the waiter has already gone on.
    async.delivered.notify_all();
}

void ComputePipelineDelivered(WGPUCreatePipelineAsyncStatus,
                              WGPUComputePipeline pipeline,
                              WGPUStringView,
                              void*,
                              void* userdata2) {
    // The pointer to member selects the list, which lets both pipeline kinds share one function.
    // The status is ignored, because the pipeline being null or not tells enough.
    Delivered(pipeline, userdata2, P().computePipelineSetLabel, &AsyncPipelines::compute);
}

void RenderPipelineDelivered(WGPUCreatePipelineAsyncStatus,
                             WGPURenderPipeline pipeline,
                             WGPUStringView,
                             void*,
                             void* userdata2) {
    Delivered(pipeline, userdata2, P().renderPipelineSetLabel, &AsyncPipelines::render);
}

// How a pipeline is made: at once, or asynchronously with a callback mode (0 is not one).
struct Creation {
    bool async = false;
    WGPUCallbackMode mode = {};
};

// Each call counts one creation as outstanding, so the returned structure must be used for exactly
// one creation call. Were it dropped, the count would stay above zero and the end of the input
// would hang. The caller still has to fill in the callback.
template <typename CallbackInfo>
CallbackInfo AsyncCallbackInfo(const Creation& how, const Objects& o) {
    CallbackInfo info = {};
    info.mode = how.mode;
    // This is a flag and not data: Delivered compares it with null and does not read through it.
    // The address of the static object is simply a handy non-null value.
    info.userdata2 = o.locked ? &Async() : nullptr;
    AsyncPipelines& async = Async();
    std::lock_guard<std::mutex> lock(async.mutex);
    // The count goes up before the creation call, because a callback may run during that call or
    // on a worker before it returns. Counting afterwards could let the unsigned counter drop below
    // zero and wrap.
    ++async.outstanding;
    return info;
}

// Takes the pipelines delivered so far into the sequence's lists.
void TakeAsyncPipelines(Objects& o) {
    std::vector<WGPUComputePipeline> compute;
    std::vector<WGPURenderPipeline> render;
    {
        AsyncPipelines& async = Async();
        std::lock_guard<std::mutex> lock(async.mutex);
        // Swapping empties the shared lists in one short step. Keep may release an older pipeline,
        // and that call into the library should not run with the mutex held, since a callback may
        // be waiting for it.
        compute.swap(async.compute);
        render.swap(async.render);
    }
    for (WGPUComputePipeline pipeline : compute) {
        Keep(o.computePipelines, pipeline, P().computePipelineRelease);
    }
    for (WGPURenderPipeline pipeline : render) {
        Keep(o.renderPipelines, pipeline, P().renderPipelineRelease);
    }
}

// After the last device of the input went: every asynchronous creation is ready, whatever its
// callback mode. Delivers them all (a callback never called hangs here: libFuzzer's time-out
// reports it) and releases what they handed over.
void FinishAsyncPipelines(Objects& o) {
    // Futures in the wait-only mode are not delivered by processing events, so each gets a wait of
    // its own without a time-out. This relies on timedWaitAnyEnable, which Setup asks for.
    for (WGPUFuture future : o.waitAnyOnlyFutures) {
        WGPUFutureWaitInfo wait = {future, 0};
        P().instanceWaitAny(Setup().instance, 1, &wait, UINT64_MAX);
    }
    o.waitAnyOnlyFutures.clear();
    P().instanceProcessEvents(Setup().instance);
    {
        AsyncPipelines& async = Async();
        std::unique_lock<std::mutex> lock(async.mutex);
        // By now the waits and the event processing have delivered what needs this thread; what
        // remains are callbacks running on workers. The condition is tested first, so nothing is
        // missed if they have all arrived already, and the mutex is free while waiting.
        async.delivered.wait(lock, [&async] { return async.outstanding == 0; });
    }
    // Objects::Release has already emptied the pipeline lists, so what goes in here is just the
    // late arrivals. Keep releases those beyond sixteen, and the two calls below release the rest.
    TakeAsyncPipelines(o);
    Objects::ReleaseAll(o.computePipelines, P().computePipelineRelease);
    Objects::ReleaseAll(o.renderPipelines, P().renderPipelineRelease);
}

void CreateShaderModule(Bytes& in, Objects& o) {
    // The WGSL text travels in a chained structure, recognised by its sType, and not in the module
    // descriptor itself. Both structures are locals and have to live until the creation call
    // returns.
    WGPUShaderSourceWGSL source = {};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = {kShaders[in.Below(kShaders.size())], WGPU_STRLEN};
    WGPUShaderModuleDescriptor d = {};
    d.nextInChain = &source.chain;
    Keep(o.shaderModules, P().deviceCreateShaderModule(o.device, &d), P().shaderModuleRelease);
}

// A pipeline's layout: "auto" (null) or one made before.
WGPUPipelineLayout PipelineLayout(Bytes& in, Objects& o) {
    // Choose gives null when no layout has been made yet, so that case also ends up as an
    // automatic layout.
    return in.Bool() ? nullptr : Choose(in, o.pipelineLayouts);
}

void CreateComputePipeline(Bytes& in, Objects& o, WGPUShaderModule module, Creation how) {
    WGPUConstantEntry constant = {};
    // "scale" is the override declared by the first program in kShaders, while "missing" is
    // declared by none. The value -1.0 below does not fit that override's u32 type, so both the
    // name check and the value check are reached.
    constant.key = {in.Bool() ? "scale" : "missing", WGPU_STRLEN};
    constant.value = in.Bool() ? 2.0 : -1.0;
    WGPUComputePipelineDescriptor d = {};
    d.layout = PipelineLayout(in, o);
    d.compute.module = module;
    d.compute.entryPoint = EntryPoint(in);
    if (in.Bool()) {
        d.compute.constantCount = 1;
        d.compute.constants = &constant;
    }
    // The descriptor, the constant and what they point at live on this stack frame, while the
    // creation may go on after the return. A pointer kept by mistake would show up under a
    // sanitizer.
    if (how.async) {
        auto info = AsyncCallbackInfo<WGPUCreateComputePipelineAsyncCallbackInfo>(how, o);
        info.callback = ComputePipelineDelivered;
        const WGPUFuture future = P().deviceCreateComputePipelineAsync(o.device, &d, info);
        // The future is kept for this mode alone, because the others are delivered by processing
        // events or from a worker.
        if (how.mode == WGPUCallbackMode_WaitAnyOnly) {
            o.waitAnyOnlyFutures.push_back(future);
        }
        return;
    }
    WGPUComputePipeline pipeline = P().deviceCreateComputePipeline(o.device, &d);
    // The layout taken from the pipeline joins the ordinary ones, so bind groups can be made that
    // fit an automatic layout. The index runs from 0 to 4, and so can pass the default limit of
    // four groups.
    if (pipeline != nullptr && in.Bool()) {
        Keep(o.bindGroupLayouts, P().computePipelineGetBindGroupLayout(pipeline, in.Below(5)),
             P().bindGroupLayoutRelease);
    }
    Keep(o.computePipelines, pipeline, P().computePipelineRelease);
}

constexpr std::array<uint32_t, 6> kVertexFormats = {
    WGPUVertexFormat_Float32x4, WGPUVertexFormat_Float32x2,    WGPUVertexFormat_Unorm8x4,
    WGPUVertexFormat_Uint32,    WGPUVertexFormat_Unorm8x4BGRA, 0x7fffffffu};

void CreateRenderPipeline(Bytes& in, Objects& o, WGPUShaderModule module, Creation how) {
    // Vertex buffer i owns the attributes 2 * i and 2 * i + 1, so four entries serve two buffers.
    // The attribute count below must therefore stay at two or less, which Below(3) ensures.
    std::array<WGPUVertexAttribute, 4> attributes = {};
    std::array<WGPUVertexBufferLayout, 2> buffers = {};
    const size_t bufferCount = in.Below(buffers.size() + 1);
    for (size_t i = 0; i < bufferCount; ++i) {
        WGPUVertexBufferLayout& b = buffers[i];
        b.stepMode = static_cast<WGPUVertexStepMode>(in.Below(4));
        // The usual strides are 0, 16 and 32. A 16-byte attribute fits into the latter two at
        // offset 0, so some layouts are valid; the other half of the strides comes from Size.
        b.arrayStride = in.Bool() ? 16 * in.Below(3) : in.Size();
        b.attributeCount = in.Below(3);
        b.attributes = &attributes[2 * i];
        for (size_t a = 0; a < b.attributeCount; ++a) {
            WGPUVertexAttribute& attribute = attributes[2 * i + a];
            attribute.format = static_cast<WGPUVertexFormat>(in.Pick(kVertexFormats));
            attribute.offset = in.Bool() ? 0 : in.Size();
            // Locations are mostly 0 to 2, so two attributes often claim the same one, and often
            // enough they supply the locations 0 and 1 that the second shader program reads.
            attribute.shaderLocation = in.Below(8) == 0 ? in.U32() : in.Below(3);
        }
    }
    WGPURenderPipelineDescriptor d = {};
    d.layout = PipelineLayout(in, o);
    d.vertex.module = module;
    d.vertex.entryPoint = EntryPoint(in);
    d.vertex.bufferCount = bufferCount;
    d.vertex.buffers = buffers.data();
    d.primitive.topology = static_cast<WGPUPrimitiveTopology>(in.Below(7));
    d.primitive.stripIndexFormat = static_cast<WGPUIndexFormat>(in.Below(4));
    d.primitive.frontFace = static_cast<WGPUFrontFace>(in.Below(4));
    d.primitive.cullMode = static_cast<WGPUCullMode>(in.Below(5));
    d.primitive.unclippedDepth = in.Below(8) == 0;
    d.multisample.count = in.Below(4) == 0 ? in.U32() : (in.Bool() ? 1 : 4);
    d.multisample.mask = in.Bool() ? 0xffffffffu : in.U32();
    d.multisample.alphaToCoverageEnabled = in.Below(8) == 0;

    // Declared outside the condition because the descriptor keeps a pointer to it until the
    // creation call at the end of the function.
    WGPUDepthStencilState depthStencil = {};
    if (in.Bool()) {
        depthStencil.format = static_cast<WGPUTextureFormat>(in.Pick(kFormats));
        depthStencil.depthWriteEnabled = static_cast<WGPUOptionalBool>(in.Below(4));
        depthStencil.depthCompare = static_cast<WGPUCompareFunction>(in.Below(10));
        depthStencil.stencilFront.compare = static_cast<WGPUCompareFunction>(in.Below(10));
        depthStencil.stencilFront.passOp = static_cast<WGPUStencilOperation>(in.Below(10));
        depthStencil.stencilBack = depthStencil.stencilFront;
        depthStencil.stencilReadMask = in.Bool() ? 0xff : 0;
        depthStencil.stencilWriteMask = in.Bool() ? 0xff : 0;
        // Maps the byte to -128 to 127, so both signs of the bias occur.
        depthStencil.depthBias = static_cast<int32_t>(in.U8()) - 128;
        static constexpr float kBiases[] = {0.0f, 1.5f, -2.0f, 1e38f, __builtin_nanf("")};
        depthStencil.depthBiasSlopeScale = kBiases[in.Below(5)];
        depthStencil.depthBiasClamp = kBiases[in.Below(5)];
        d.depthStencil = &depthStencil;
    }

    // One blend state serves all the targets that blend, with alpha set like colour. Its bytes are
    // read even when no fragment stage follows.
    WGPUBlendState blend = {};
    blend.color.operation = static_cast<WGPUBlendOperation>(in.Below(7));
    blend.color.srcFactor = static_cast<WGPUBlendFactor>(in.Below(18));
    blend.color.dstFactor = static_cast<WGPUBlendFactor>(in.Below(18));
    blend.alpha = blend.color;
    std::array<WGPUColorTargetState, 3> targets = {};
    WGPUFragmentState fragment = {};
    // One time in four there is no fragment stage, which makes a pipeline with vertex work and
    // perhaps depth alone.
    if (in.Below(4) != 0) {
        // Half the time the fragment stage comes from the vertex stage's module, where the two
        // interfaces match; otherwise a module is drawn from the list, so mismatches between
        // stages are tried too.
        fragment.module = in.Bool() ? module : Choose(in, o.shaderModules);
        fragment.entryPoint = EntryPoint(in);
        fragment.targetCount = in.Below(targets.size() + 1);
        fragment.targets = targets.data();
        for (size_t i = 0; i < fragment.targetCount; ++i) {
            targets[i].format = static_cast<WGPUTextureFormat>(in.Pick(kFormats));
            targets[i].blend = in.Bool() ? &blend : nullptr;
            targets[i].writeMask = in.Bool() ? WGPUColorWriteMask_All : in.U8() & 0x1f;
        }
        if (fragment.module != nullptr) {
            d.fragment = &fragment;
        }
    }
    if (how.async) {
        auto info = AsyncCallbackInfo<WGPUCreateRenderPipelineAsyncCallbackInfo>(how, o);
        info.callback = RenderPipelineDelivered;
        const WGPUFuture future = P().deviceCreateRenderPipelineAsync(o.device, &d, info);
        if (how.mode == WGPUCallbackMode_WaitAnyOnly) {
            o.waitAnyOnlyFutures.push_back(future);
        }
        return;
    }
    WGPURenderPipeline pipeline = P().deviceCreateRenderPipeline(o.device, &d);
    if (pipeline != nullptr && in.Bool()) {
        Keep(o.bindGroupLayouts, P().renderPipelineGetBindGroupLayout(pipeline, in.Below(5)),
             P().bindGroupLayoutRelease);
    }
    Keep(o.renderPipelines, pipeline, P().renderPipelineRelease);
}

void CreatePipeline(Bytes& in, Objects& o) {
    WGPUShaderModule module = Choose(in, o.shaderModules);
    if (module == nullptr) {
        return;
    }
    // Bit 0: compute or render; bit 1: asynchronously, with the callback mode of bits 2 and 3.
    const uint8_t kind = in.U8();
    // As an example, the value 7 asks for a compute pipeline, asynchronously, with mode 1; the
    // value 2 for a render pipeline with mode 0, which is invalid. Without bit 1 the mode is still
    // decoded but not used.
    Creation how;
    how.async = (kind & 2) != 0;
    how.mode = static_cast<WGPUCallbackMode>((kind >> 2) & 3);
    if ((kind & 1) != 0) {
        CreateComputePipeline(in, o, module, how);
    } else {
        CreateRenderPipeline(in, o, module, how);
    }
}

// Timestamp writes of a pass: none, or indices into a query set (which must be a timestamp set of
// the timestamp-query feature; anything else is refused).
bool TimestampWrites(Bytes& in, Objects& o, WGPUPassTimestampWrites* writes) {
    // Returns true when the caller should point its descriptor at `writes`. A missing query set
    // also gives false although the indices have been read by then, so the bytes consumed depend
    // on the first choice and not on the result.
    if (in.Below(4) != 0) {
        return false;
    }
    writes->querySet = Choose(in, o.querySets);
    writes->beginningOfPassWriteIndex = in.Bool() ? WGPU_QUERY_SET_INDEX_UNDEFINED : in.Below(9);
    writes->endOfPassWriteIndex = in.Bool() ? WGPU_QUERY_SET_INDEX_UNDEFINED : in.Below(9);
    return writes->querySet != nullptr;
}

// Begins a pass on an encoder: an encoder whose pass is still open must refuse the second one.
void BeginPass(Bytes& in, Objects& o) {
    WGPUCommandEncoder encoder = Choose(in, o.encoders);
    if (encoder == nullptr) {
        return;
    }
    // Shared by both kinds of pass and declared up here, because the pass descriptor refers to it
    // until the begin call.
    WGPUPassTimestampWrites timestampWrites = {};
    if (in.Bool()) {
        WGPUComputePassDescriptor d = {};
        if (TimestampWrites(in, o, &timestampWrites)) {
            d.timestampWrites = &timestampWrites;
        }
        Keep(o.computePasses, P().commandEncoderBeginComputePass(encoder, in.Bool() ? &d : nullptr),
             P().computePassEncoderRelease);
        return;
    }
    std::array<WGPURenderPassColorAttachment, 3> colors = {};
    WGPURenderPassDescriptor d = {};
    d.colorAttachmentCount = in.Below(colors.size() + 1);
    d.colorAttachments = colors.data();
    for (size_t i = 0; i < d.colorAttachmentCount; ++i) {
        WGPURenderPassColorAttachment& c = colors[i];
        // The view is null while none has been made, which leaves a gap in the attachment list.
        // With a real view, format, usage, size and sample count are whatever the texture happened
        // to have, so mismatched attachments are common.
        c.view = Choose(in, o.views);
        c.depthSlice = in.Bool() ? WGPU_DEPTH_SLICE_UNDEFINED : in.Below(3);
        c.resolveTarget = in.Below(4) == 0 ? Choose(in, o.views) : nullptr;
        c.loadOp = static_cast<WGPULoadOp>(in.Below(4));
        c.storeOp = static_cast<WGPUStoreOp>(in.Below(4));
        // The clear value gets odd numbers in its first and last component, among them NaN and one
        // far outside the range of a float, which test the conversion to the attachment's format.
        static constexpr double kClear[] = {0.0, 1.0, -1.0, 1e300, __builtin_nan("")};
        c.clearValue = {kClear[in.Below(5)], 0.0, 0.0, kClear[in.Below(5)]};
    }
    WGPURenderPassDepthStencilAttachment depthStencil = {};
    if (in.Bool()) {
        depthStencil.view = Choose(in, o.views);
        depthStencil.depthLoadOp = static_cast<WGPULoadOp>(in.Below(3));
        depthStencil.depthStoreOp = static_cast<WGPUStoreOp>(in.Below(3));
        static constexpr float kDepths[] = {0.0f, 1.0f, 0.5f, -1.0f, __builtin_nanf("")};
        depthStencil.depthClearValue = kDepths[in.Below(5)];
        depthStencil.depthReadOnly = in.Bool();
        depthStencil.stencilLoadOp = static_cast<WGPULoadOp>(in.Below(3));
        depthStencil.stencilStoreOp = static_cast<WGPUStoreOp>(in.Below(3));
        depthStencil.stencilClearValue = in.U8();
        depthStencil.stencilReadOnly = in.Bool();
        d.depthStencilAttachment = &depthStencil;
    }
    if (in.Below(4) == 0) {
        // The set is taken whatever its type, so a timestamp set can end up where an occlusion set
        // is required.
        d.occlusionQuerySet = Choose(in, o.querySets);
    }
    if (TimestampWrites(in, o, &timestampWrites)) {
        d.timestampWrites = &timestampWrites;
    }
    // The encoder remains in its list while the pass is open, so other operations can record on it
    // or finish it in that state.
    Keep(o.renderPasses, P().commandEncoderBeginRenderPass(encoder, &d),
         P().renderPassEncoderRelease);
}

// Up to three dynamic offsets of a SetBindGroup: mostly aligned, sometimes anything.
uint32_t DynamicOffsets(Bytes& in, std::array<uint32_t, 3>* offsets) {
    // Returns how many offsets were filled, 0 to 3; the caller's array starts zeroed. Multiples of
    // 256 satisfy WebGPU's default offset alignment. The count is not tied to the bind group's
    // layout, so too many and too few offsets both occur.
    const uint32_t count = in.Below(offsets->size() + 1);
    for (uint32_t i = 0; i < count; ++i) {
        (*offsets)[i] = in.Bool() ? 256 * in.Below(4) : in.U32();
    }
    return count;
}

void ComputePassCommand(Bytes& in, Objects& o) {
    WGPUComputePassEncoder pass = Choose(in, o.computePasses);
    if (pass == nullptr) {
        return;
    }
    switch (in.Below(8)) {
        case 0:
            // The pipeline is null as long as none has been made, and the call is made anyway,
            // since a null handle has to end as an error.
            P().computePassEncoderSetPipeline(pass, Choose(in, o.computePipelines));
            break;
        case 1: {
            std::array<uint32_t, 3> offsets = {};
            const uint32_t index = in.Below(8) == 0 ? in.U32() : in.Below(5);
            // One time in eight the group is null on purpose, even when groups exist. The index
            // above is mostly 0 to 4, one past the default number of groups.
            WGPUBindGroup group = in.Below(8) == 0 ? nullptr : Choose(in, o.bindGroups);
            const uint32_t count = DynamicOffsets(in, &offsets);
            P().computePassEncoderSetBindGroup(pass, index, group, count, offsets.data());
            break;
        }
        case 2: {
            // The three values are read into variables because C++ leaves the evaluation order of
            // function arguments open; this way the bytes map to x, y and z in the same order with
            // every compiler.
            const uint32_t x = in.Extent(), y = in.Extent(), z = in.Extent();
            P().computePassEncoderDispatchWorkgroups(pass, x, y, z);
            break;
        }
        case 3: {
            WGPUBuffer buffer = Choose(in, o.buffers);
            P().computePassEncoderDispatchWorkgroupsIndirect(pass, buffer, in.Size());
            break;
        }
        case 4: {
            static uint32_t data[64];
            // Offset and size are at most 4 * 19 = 76 bytes, so the read from the 256-byte array
            // stays inside it. Their sum can reach 152, which is meant for the limit check on the
            // pass's side.
            const uint32_t offset = 4 * in.Below(20), size = 4 * in.Below(20);
            P().computePassEncoderSetImmediateData(pass, offset, data, size);
            break;
        }
        case 5:
            switch (in.Below(3)) {
                case 0:
                    P().computePassEncoderPushDebugGroup(pass, {"group", WGPU_STRLEN});
                    break;
                case 1:
                    P().computePassEncoderPopDebugGroup(pass);
                    break;
                default:
                    P().computePassEncoderInsertDebugMarker(pass, {"marker", WGPU_STRLEN});
                    break;
            }
            break;
        case 6:
            if (WGPUQuerySet querySet = Choose(in, o.querySets)) {
                P().computePassEncoderWriteTimestamp(pass, querySet, in.Below(9));
            }
            break;
        default:
            // Ending twice, or after the encoder finished, is an error of the encoder.
            P().computePassEncoderEnd(pass);
            break;
    }
}

// The calls render passes and render bundles share, through one table per encoder type.
template <typename Encoder>
struct RenderCommands {
    // Both tables of this type are filled by position, so the order of the members must match the
    // initialisers in RenderPassCommand and BundleCommand. Some neighbours have the same
    // signature, such as the two indirect draws, and swapping those would still compile.
    void (*setPipeline)(Encoder, WGPURenderPipeline);
    void (*setBindGroup)(Encoder, uint32_t, WGPUBindGroup, size_t, const uint32_t*);
    void (*setVertexBuffer)(Encoder, uint32_t, WGPUBuffer, uint64_t, uint64_t);
    void (*setIndexBuffer)(Encoder, WGPUBuffer, WGPUIndexFormat, uint64_t, uint64_t);
    void (*draw)(Encoder, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*drawIndexed)(Encoder, uint32_t, uint32_t, uint32_t, int32_t, uint32_t);
    void (*drawIndirect)(Encoder, WGPUBuffer, uint64_t);
    void (*drawIndexedIndirect)(Encoder, WGPUBuffer, uint64_t);
    void (*setImmediateData)(Encoder, uint32_t, const void*, size_t);
};

// Records render command @p command (below kRenderCommandCount) on a render pass or bundle.
template <typename Encoder>
void RenderCommand(Bytes& in,
                   Objects& o,
                   Encoder encoder,
                   uint32_t command,
                   const RenderCommands<Encoder>& c) {
    switch (command) {
        case 0:
            c.setPipeline(encoder, Choose(in, o.renderPipelines));
            break;
        case 1: {
            std::array<uint32_t, 3> offsets = {};
            const uint32_t index = in.Below(8) == 0 ? in.U32() : in.Below(5);
            WGPUBindGroup group = in.Below(8) == 0 ? nullptr : Choose(in, o.bindGroups);
            const uint32_t count = DynamicOffsets(in, &offsets);
            c.setBindGroup(encoder, index, group, count, offsets.data());
            break;
        }
        case 2: {
            // Slots are mostly 0 to 2 while a render pipeline here uses two buffers at most, so
            // set, unset and surplus slots all occur. A null buffer is passed one time in eight.
            const uint32_t slot = in.Below(8) == 0 ? in.U32() : in.Below(3);
            WGPUBuffer buffer = in.Below(8) == 0 ? nullptr : Choose(in, o.buffers);
            const uint64_t offset = in.Size(), size = in.Size();
            c.setVertexBuffer(encoder, slot, buffer, offset, size);
            break;
        }
        case 3: {
            WGPUBuffer buffer = Choose(in, o.buffers);
            const auto format = static_cast<WGPUIndexFormat>(in.Below(4));
            const uint64_t offset = in.Size(), size = in.Size();
            c.setIndexBuffer(encoder, buffer, format, offset, size);
            break;
        }
        case 4: {
            // The values are read in the order of the declarators. They may be as large as
            // 0xffffffff, so sums such as first plus count can overflow 32 bits in the checks
            // behind the call.
            const uint32_t count = in.Extent(), instances = in.Extent(), first = in.Extent(),
                           firstInstance = in.Extent();
            c.draw(encoder, count, instances, first, firstInstance);
            break;
        }
        case 5: {
            const uint32_t count = in.Extent(), instances = in.Extent(), first = in.Extent();
            // The cast turns the largest extent, 0xffffffff, into -1, which gives a negative base
            // vertex.
            const auto baseVertex = static_cast<int32_t>(in.Extent());
            const uint32_t firstInstance = in.Extent();
            c.drawIndexed(encoder, count, instances, first, baseVertex, firstInstance);
            break;
        }
        case 6: {
            WGPUBuffer buffer = Choose(in, o.buffers);
            c.drawIndirect(encoder, buffer, in.Size());
            break;
        }
        case 7: {
            WGPUBuffer buffer = Choose(in, o.buffers);
            c.drawIndexedIndirect(encoder, buffer, in.Size());
            break;
        }
        // Takes the last number, 8, and whatever lies above it. The limits are those of the
        // compute pass: at most 76 bytes from a 256-byte array.
        default: {
            static uint32_t data[64];
            const uint32_t offset = 4 * in.Below(20), size = 4 * in.Below(20);
            c.setImmediateData(encoder, offset, data, size);
            break;
        }
    }
}
// Must equal the number of cases in RenderCommand, 0 to 7 and the default. RenderPassCommand also
// uses it as the start of its own commands, so a new shared case has to raise it.
constexpr uint32_t kRenderCommandCount = 9;

void RenderPassCommand(Bytes& in, Objects& o) {
    WGPURenderPassEncoder pass = Choose(in, o.renderPasses);
    if (pass == nullptr) {
        return;
    }
    static const RenderCommands<WGPURenderPassEncoder> kCommands = {
        P().renderPassEncoderSetPipeline,
        P().renderPassEncoderSetBindGroup,
        P().renderPassEncoderSetVertexBuffer,
        P().renderPassEncoderSetIndexBuffer,
        P().renderPassEncoderDraw,
        P().renderPassEncoderDrawIndexed,
        P().renderPassEncoderDrawIndirect,
        P().renderPassEncoderDrawIndexedIndirect,
        P().renderPassEncoderSetImmediateData};
    // Values 0 to 8 are shared commands and 9 to 17 belong to render passes alone. Byte 30, for
    // example, gives 30 % 18 = 12, and 12 - 9 = 3 sets the stencil reference.
    const uint32_t command = in.Below(kRenderCommandCount + 9);
    if (command < kRenderCommandCount) {
        RenderCommand(in, o, pass, command, kCommands);
        return;
    }
    static constexpr float kFloats[] = {0.0f, 1.0f, 0.5f, 64.0f, -1.0f, 1e30f, __builtin_nanf("")};
    auto f = [&] { return kFloats[in.Below(7)]; };
    switch (command - kRenderCommandCount) {
        case 0: {
            // Named variables fix the order in which the bytes are used. Negative sizes, a minimum
            // depth above the maximum and NaN all come up here, and each has to be refused by
            // validation.
            const float x = f(), y = f(), width = f(), height = f(), minDepth = f(), maxDepth = f();
            P().renderPassEncoderSetViewport(pass, x, y, width, height, minDepth, maxDepth);
            break;
        }
        case 1: {
            const uint32_t x = in.Extent(), y = in.Extent(), width = in.Extent(),
                           height = in.Extent();
            P().renderPassEncoderSetScissorRect(pass, x, y, width, height);
            break;
        }
        case 2: {
            const WGPUColor color = {f(), f(), f(), f()};
            P().renderPassEncoderSetBlendConstant(pass, &color);
            break;
        }
        case 3:
            P().renderPassEncoderSetStencilReference(pass, in.Bool() ? in.U8() : in.U32());
            break;
        case 4:
            // The index goes from 0 to 8, while a pass may have no occlusion query set or a
            // smaller one. Begin and end are separate commands, so nested and unmatched queries
            // arise as well.
            P().renderPassEncoderBeginOcclusionQuery(pass, in.Below(9));
            break;
        case 5:
            P().renderPassEncoderEndOcclusionQuery(pass);
            break;
        case 6: {
            std::array<WGPURenderBundle, 3> bundles = {};
            const size_t count = in.Below(bundles.size() + 1);
            for (size_t i = 0; i < count; ++i) {
                bundles[i] = Choose(in, o.bundles);
            }
            // A null bundle in the list must be refused, not read.
            P().renderPassEncoderExecuteBundles(pass, count, bundles.data());
            break;
        }
        case 7: {
            WGPUBuffer buffer = Choose(in, o.buffers);
            const uint64_t offset = in.Size();
            const uint32_t maxDrawCount = in.Extent();
            // Drawn from the same list as the argument buffer, so both can be the same buffer, and
            // both are null while there is none.
            WGPUBuffer countBuffer = Choose(in, o.buffers);
            P().renderPassEncoderMultiDrawIndirect(pass, buffer, offset, maxDrawCount, countBuffer,
                                                   in.Size());
            break;
        }
        default:
            // The ended pass stays in its list, so later commands reach it and it can be ended a
            // second time.
            P().renderPassEncoderEnd(pass);
            break;
    }
}

// Makes a bundle encoder, records into one, or finishes one into a bundle.
void BundleCommand(Bytes& in, Objects& o) {
    // 0 makes an encoder, 1 finishes one and 2 to 7 record, so recording is the usual case.
    // Without an encoder the operation makes one whatever the byte says.
    const uint8_t what = in.Below(8);
    if (what == 0 || o.bundleEncoders.empty()) {
        std::array<WGPUTextureFormat, 2> formats = {};
        WGPURenderBundleEncoderDescriptor d = {};
        d.colorFormatCount = in.Below(formats.size() + 1);
        for (size_t i = 0; i < d.colorFormatCount; ++i) {
            formats[i] = static_cast<WGPUTextureFormat>(in.Pick(kFormats));
        }
        d.colorFormats = formats.data();
        d.depthStencilFormat = in.Bool() ? WGPUTextureFormat_Undefined
                                         : static_cast<WGPUTextureFormat>(in.Pick(kFormats));
        d.sampleCount = in.Below(4) == 0 ? in.U32() : (in.Bool() ? 1 : 4);
        d.depthReadOnly = in.Bool();
        d.stencilReadOnly = in.Bool();
        Keep(o.bundleEncoders, P().deviceCreateRenderBundleEncoder(o.device, &d),
             P().renderBundleEncoderRelease);
        return;
    }
    WGPURenderBundleEncoder encoder = Choose(in, o.bundleEncoders);
    if (what == 1) {
        WGPURenderBundleDescriptor d = {};
        // The finished encoder is not removed, so recording into it or finishing it again is tried
        // later.
        Keep(o.bundles, P().renderBundleEncoderFinish(encoder, in.Bool() ? &d : nullptr),
             P().renderBundleRelease);
        return;
    }
    static const RenderCommands<WGPURenderBundleEncoder> kCommands = {
        P().renderBundleEncoderSetPipeline,
        P().renderBundleEncoderSetBindGroup,
        P().renderBundleEncoderSetVertexBuffer,
        P().renderBundleEncoderSetIndexBuffer,
        P().renderBundleEncoderDraw,
        P().renderBundleEncoderDrawIndexed,
        P().renderBundleEncoderDrawIndirect,
        P().renderBundleEncoderDrawIndexedIndirect,
        P().renderBundleEncoderSetImmediateData};
    // Bundles take the nine shared commands and nothing else; viewport, scissor, queries and the
    // like exist for passes only.
    RenderCommand(in, o, encoder, in.Below(kRenderCommandCount), kCommands);
}

// Submits up to three command buffers (the same one twice, a finished one again, or a null one),
// then sometimes waits for the queue through the work-done callback.
void Submit(Bytes& in, Objects& o) {
    std::array<WGPUCommandBuffer, 3> commands = {};
    const size_t count = in.Below(commands.size() + 1);
    for (size_t i = 0; i < count; ++i) {
        commands[i] = Choose(in, o.commandBuffers);
    }
    P().queueSubmit(o.queue, count, commands.data());
    if (in.Bool()) {
        WGPUQueueWorkDoneCallbackInfo info = {};
        // The mode may be the invalid 0 or the wait-only one. The future is dropped in each case,
        // and the callback does nothing and uses no userdata.
        info.mode = static_cast<WGPUCallbackMode>(in.Below(4));
        info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
        P().queueOnSubmittedWorkDone(o.queue, info);
        P().instanceProcessEvents(Setup().instance);
    }
}

void WriteTexture(Bytes& in, Objects& o) {
    WGPUTexture texture = Choose(in, o.textures);
    if (texture == nullptr) {
        return;
    }
    static uint8_t data[65536];
    const WGPUTexelCopyTextureInfo destination = TextureCopy(in, texture);
    WGPUTexelCopyBufferLayout layout = {};
    layout.offset = in.Size();
    // Half of the strides are undefined, a quarter are 256 and a quarter are arbitrary, each
    // further choice costing one more byte.
    layout.bytesPerRow = in.Bool() ? WGPU_COPY_STRIDE_UNDEFINED : in.Bool() ? 256 : in.U32();
    layout.rowsPerImage = in.Bool() ? WGPU_COPY_STRIDE_UNDEFINED : in.Extent();
    const WGPUExtent3D size = {in.Extent(), in.Extent(), in.Below(3)};
    // The data size is cut to the static array because the library may read up to that many bytes
    // from it. The layout's offset and strides are not adjusted to match, so layouts that need
    // more data than there is are common.
    const size_t dataSize = static_cast<size_t>(std::min<uint64_t>(in.Size(), sizeof(data)));
    P().queueWriteTexture(o.queue, &destination, data, dataSize, &layout, &size);
}

// Stands in for an X display: the null backend never reads a window-system handle.
int sFakeDisplay = 0;

// Surfaces over a fake Xlib window: configure, frames (acquire, present) and unconfigure in any
// order; an acquired texture joins the textures, so passes and copies can use it.
void SurfaceCommand(Bytes& in, Objects& o) {
    const uint8_t what = in.Below(7);
    // With no surface yet, the first operation makes one, whatever the byte asked for.
    if (what == 0 || o.surfaces.empty()) {
        WGPUSurfaceSourceXlibWindow xlib = {};
        xlib.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
        xlib.display = in.Below(8) == 0 ? nullptr : &sFakeDisplay;
        xlib.window = 7;
        WGPUSurfaceDescriptor d = {};
        d.nextInChain = &xlib.chain;
        Keep(o.surfaces, P().instanceCreateSurface(Setup().instance, &d), P().surfaceRelease);
        return;
    }
    WGPUSurface surface = Choose(in, o.surfaces);
    switch (what) {
        case 1: {
            static constexpr std::array<uint32_t, 4> kSurfaceFormats = {
                WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb,
                WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_Undefined};
            WGPUTextureFormat viewFormat = static_cast<WGPUTextureFormat>(in.Pick(kFormats));
            WGPUSurfaceConfiguration c = {};
            // Surfaces belong to the instance, so one surface can be configured again with a
            // different device setup within a sequence; the current device is used, even if it is
            // destroyed or lost.
            c.device = o.device;
            c.format = static_cast<WGPUTextureFormat>(in.Pick(kSurfaceFormats));
            c.usage = in.Bool() ? WGPUTextureUsage_RenderAttachment : in.U8() & 0x1f;
            c.width = in.Extent();
            c.height = in.Extent();
            if (in.Bool()) {
                c.viewFormatCount = 1;
                c.viewFormats = &viewFormat;
            }
            c.alphaMode = static_cast<WGPUCompositeAlphaMode>(in.Below(6));
            c.presentMode = static_cast<WGPUPresentMode>(in.Below(6));
            P().surfaceConfigure(surface, &c);
            break;
        }
        // Two values lead here, which makes acquiring a frame twice as likely as the other steps.
        // When no texture can be had the handle is null and Keep ignores it; otherwise the list
        // takes over the reference.
        case 2:
        case 3: {
            WGPUSurfaceTexture surfaceTexture = {};
            P().surfaceGetCurrentTexture(surface, &surfaceTexture);
            Keep(o.textures, surfaceTexture.texture, P().textureRelease);
            break;
        }
        case 4:
            P().surfacePresent(surface);
            break;
        case 5:
            P().surfaceUnconfigure(surface);
            break;
        default: {
            WGPUSurfaceCapabilities capabilities = {};
            // The members are freed only after success, when the library has filled them in.
            if (P().surfaceGetCapabilities(surface, Setup().adapter, &capabilities) ==
                WGPUStatus_Success) {
                P().surfaceCapabilitiesFreeMembers(capabilities);
            }
            break;
        }
    }
}

// The operations an input is made of, chosen by one byte each (its value modulo kOpCount); the
// seed writer, make_seeds.py, numbers them the same way.
enum Op : uint32_t {
    // The order is the format of the inputs: a byte gives its value modulo 23, so 23 means
    // kCreateBuffer again and 255 means kCreateTexture. Inserting or removing an entry changes
    // what existing inputs do. The entries ending in Again repeat another operation to make it
    // twice as likely.
    kCreateBuffer,
    kCreateBufferAgain,
    kCreateTexture,
    kCreateView,
    kCreateSampler,
    kCreateBindGroupLayout,
    kCreateBindGroup,
    kCreatePipelineLayout,
    kEncode,
    kMapBuffer,
    kWriteQueue,
    kErrorScopes,
    kReleaseOrMisc,
    kCreateShaderModule,
    kCreatePipeline,
    kBeginPass,
    kComputePassCommand,
    kRenderPassCommand,
    kRenderPassCommandAgain,
    kBundleCommand,
    kSubmit,
    kWriteTexture,
    kSurfaceCommand,
    kOpCount,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    Objects o;
    // The first bytes of an input always describe the device; the operations start after them.
    o.device = MakeDevice(in, &o.locked);
    if (o.device == nullptr) {
        return 0;  // a refused feature: an ordinary outcome
    }
    o.queue = P().deviceGetQueue(o.device);
    // A replacement device may be refused too: the sequence ends there.
    for (int step = 0; step < 256 && !in.Empty() && o.device != nullptr; ++step) {
        // Pipelines that arrived since the last step become available here, at one fixed point, so
        // the operations themselves need no locking for the lists.
        TakeAsyncPipelines(o);
        // Taken before the operation byte is read, so the log shows where that byte lies.
        const size_t position = in.Position();
        const Op op = static_cast<Op>(in.Below(kOpCount));
        if (LogsErrors()) {
            std::fprintf(stderr, "op %u at byte %zu\n", static_cast<unsigned>(op), position);
        }
        switch (op) {
            case kCreateBuffer:
            case kCreateBufferAgain:
                CreateBuffer(in, o);
                break;
            case kCreateTexture:
                CreateTexture(in, o);
                break;
            case kCreateView:
                CreateView(in, o);
                break;
            case kCreateSampler:
                CreateSampler(in, o);
                break;
            case kCreateBindGroupLayout:
                CreateBindGroupLayout(in, o);
                break;
            case kCreateBindGroup:
                CreateBindGroup(in, o);
                break;
            case kCreatePipelineLayout:
                CreatePipelineLayout(in, o);
                break;
            case kEncode:
                Encode(in, o);
                break;
            case kMapBuffer:
                MapBuffer(in, o);
                break;
            case kWriteQueue:
                WriteQueue(in, o);
                break;
            case kErrorScopes:
                ErrorScopes(in, o);
                break;
            case kReleaseOrMisc:
                if (in.Bool()) {
                    ReleaseOne(in, o);
                } else {
                    Misc(in, o);
                }
                break;
            case kCreateShaderModule:
                CreateShaderModule(in, o);
                break;
            case kCreatePipeline:
                CreatePipeline(in, o);
                break;
            case kBeginPass:
                BeginPass(in, o);
                break;
            case kComputePassCommand:
                ComputePassCommand(in, o);
                break;
            case kRenderPassCommand:
            case kRenderPassCommandAgain:
                RenderPassCommand(in, o);
                break;
            case kBundleCommand:
                BundleCommand(in, o);
                break;
            case kSubmit:
                Submit(in, o);
                break;
            case kWriteTexture:
                WriteTexture(in, o);
                break;
            case kSurfaceCommand:
            // Below cannot return kOpCount; the label is here so that the switch names every
            // enumerator.
            case kOpCount:
                // The fake window exists for the null backend only: a Vulkan driver would open it.
                if (!Setup().vulkan) {
                    SurfaceCommand(in, o);
                }
                break;
        }
    }
    // The order matters: Release gives back the device first, so pipelines still in the making
    // lose it while they are being built, and FinishAsyncPipelines then waits for them. After the
    // two calls the Objects holds no more handles.
    o.Release();
    FinishAsyncPipelines(o);
    // Delivers what is still pending (map callbacks, error scopes, the loss) before the next input.
    P().instanceProcessEvents(Setup().instance);
    return 0;
}
