// Fuzz target: bytes decoded into a sequence of C-interface calls on the null backend. Each input
// gets a device of its own; objects are drawn from what the sequence has made so far, descriptor
// fields come from the bytes (enums included, so unknown values reach the enum checks). Every
// misuse must end as a WebGPU error: a crash, a sanitizer report or a leak is a finding.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "velt/native/ProcTable.h"
#include "webgpu/webgpu.h"

namespace {

const VeltProcTable& P() {
    return *velt::native::GetProcs();
}

// Reads the input front to back; past its end every read gives zero.
class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }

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
        const uint8_t b = U8();
        if (b < 200) {
            return kSizes[b % (sizeof(kSizes) / sizeof(kSizes[0]))];
        }
        return b < 250 ? U16() : U64();
    }

    // A texel count: mostly small, sometimes at or past the limits.
    uint32_t Extent() {
        static constexpr std::array<uint32_t, 12> kExtents = {0,    1,    2,    3,    4,    7,
                                                              8,    64,   256,  8192, 8193, 0xffffffffu};
        return Pick(kExtents);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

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

constexpr size_t kMaxObjects = 16;

// The objects one input has made. Release() gives every reference back.
struct Objects {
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
    int errorScopeDepth = 0;

    template <typename T, typename ReleaseFn>
    static void ReleaseAll(std::vector<T>& list, ReleaseFn release) {
        for (T object : list) {
            release(object);
        }
        list.clear();
    }

    void Release() {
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
    if (object == nullptr) {
        return;
    }
    if (list.size() == kMaxObjects) {
        release(list.front());
        list.erase(list.begin());
    }
    list.push_back(object);
}

template <typename T>
T Choose(Bytes& in, const std::vector<T>& list) {
    return list.empty() ? nullptr : list[in.Below(list.size())];
}

struct Global {
    WGPUInstance instance = nullptr;
    WGPUAdapter adapter = nullptr;
};

Global& Setup() {
    static Global global = [] {
        Global g;
        WGPUInstanceDescriptor instanceDescriptor = {};
        g.instance = P().createInstance(&instanceDescriptor);
        WGPURequestAdapterOptions options = {};
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = WGPUBackendType_Null;
        WGPURequestAdapterCallbackInfo info = {};
        info.mode = WGPUCallbackMode_AllowProcessEvents;
        info.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                           void* userdata1, void*) {
            *static_cast<WGPUAdapter*>(userdata1) = adapter;
        };
        info.userdata1 = &g.adapter;
        P().instanceRequestAdapter(g.instance, &options, info);
        P().instanceProcessEvents(g.instance);
        if (g.adapter == nullptr) {
            __builtin_trap();  // the null backend always has an adapter
        }
        return g;
    }();
    return global;
}

WGPUDevice MakeDevice(Bytes& in) {
    Global& g = Setup();
    WGPUDevice device = nullptr;
    WGPUDeviceDescriptor descriptor = {};
    WGPUFeatureName feature = static_cast<WGPUFeatureName>(in.U8() < 32 ? in.Enum() : 0);
    if (feature != 0) {
        descriptor.requiredFeatureCount = 1;
        descriptor.requiredFeatures = &feature;
    }
    descriptor.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType,
                                                         WGPUStringView, void*, void*) {};
    descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    descriptor.deviceLostCallbackInfo.callback = [](WGPUDevice const*, WGPUDeviceLostReason,
                                                    WGPUStringView, void*, void*) {};
    WGPURequestDeviceCallbackInfo info = {};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView,
                       void* userdata1, void*) { *static_cast<WGPUDevice*>(userdata1) = device; };
    info.userdata1 = &device;
    P().adapterRequestDevice(g.adapter, &descriptor, info);
    P().instanceProcessEvents(g.instance);
    return device;
}

void CreateBuffer(Bytes& in, Objects& o) {
    WGPUBufferDescriptor d = {};
    d.usage = in.Bool() ? in.U16() & 0x3ff : in.U64();
    d.size = in.Size();
    d.mappedAtCreation = in.Bool();
    WGPUBuffer buffer = P().deviceCreateBuffer(o.device, &d);
    if (buffer != nullptr && d.mappedAtCreation) {
        // A mapped-at-creation buffer's whole range must be writable.
        if (void* p = P().bufferGetMappedRange(buffer, 0, WGPU_WHOLE_MAP_SIZE)) {
            std::memset(p, 0xab, static_cast<size_t>(P().bufferGetSize(buffer)));
        }
        if (in.Bool()) {
            P().bufferUnmap(buffer);
        }
    }
    Keep(o.buffers, buffer, P().bufferRelease);
}

void CreateTexture(Bytes& in, Objects& o) {
    WGPUTextureDescriptor d = {};
    d.usage = in.Bool() ? in.U8() & 0x1f : in.U64();
    d.dimension = static_cast<WGPUTextureDimension>(in.Below(5));
    d.size = {in.Extent(), in.Extent(), in.Below(4) == 0 ? in.Extent() : 1};
    d.format = static_cast<WGPUTextureFormat>(in.Pick(kFormats));
    d.mipLevelCount = in.Below(4) == 0 ? in.U32() : in.Below(4);
    d.sampleCount = in.Below(4) == 0 ? in.U32() : (in.Bool() ? 1 : 4);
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
    d.mipLevelCount = in.Bool() ? WGPU_MIP_LEVEL_COUNT_UNDEFINED : in.U32();
    d.baseArrayLayer = in.Below(3);
    d.arrayLayerCount = in.Bool() ? WGPU_ARRAY_LAYER_COUNT_UNDEFINED : in.U32();
    d.aspect = static_cast<WGPUTextureAspect>(in.Pick(kAspects));
    d.usage = in.Bool() ? 0 : in.U8() & 0x1f;
    Keep(o.views, P().textureCreateView(texture, in.Bool() ? &d : nullptr), P().textureViewRelease);
}

void CreateSampler(Bytes& in, Objects& o) {
    WGPUSamplerDescriptor d = {};
    d.addressModeU = static_cast<WGPUAddressMode>(in.Below(5));
    d.addressModeV = static_cast<WGPUAddressMode>(in.Below(5));
    d.addressModeW = static_cast<WGPUAddressMode>(in.Below(5));
    d.magFilter = static_cast<WGPUFilterMode>(in.Below(4));
    d.minFilter = static_cast<WGPUFilterMode>(in.Below(4));
    d.mipmapFilter = static_cast<WGPUMipmapFilterMode>(in.Below(4));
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
        e.binding = in.Below(8) == 0 ? in.U32() : in.Below(4);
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
        P().bindGroupRelease(P().deviceCreateBindGroup(o.device, &d));
        return;
    }
    std::array<WGPUBindGroupEntry, 4> entries = {};
    const size_t count = in.Below(entries.size() + 1);
    for (size_t i = 0; i < count; ++i) {
        WGPUBindGroupEntry& e = entries[i];
        e.binding = in.Below(4);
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
    info.layout.bytesPerRow = in.Bool() ? WGPU_COPY_STRIDE_UNDEFINED : 256 * in.Below(4) + in.Below(2);
    info.layout.rowsPerImage = in.Bool() ? WGPU_COPY_STRIDE_UNDEFINED : in.Extent();
    return info;
}

WGPUTexelCopyTextureInfo TextureCopy(Bytes& in, WGPUTexture texture) {
    WGPUTexelCopyTextureInfo info = {};
    info.texture = texture;
    info.mipLevel = in.Below(3);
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
    b.layout.bytesPerRow = 256;
    WGPUTexelCopyTextureInfo t = {};
    t.texture = texture;
    t.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D size = {1, 1, 1};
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
            P().commandEncoderInsertDebugMarker(encoder, {"%s%n marker", WGPU_STRLEN});
            break;
        default: {
            WGPUCommandBufferDescriptor d = {};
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
            if (void* p = P().bufferGetMappedRange(buffer, offset, size)) {
                std::memset(p, 0xcd, length);
            }
            const void* p = P().bufferGetConstMappedRange(buffer, offset, size);
            if (p != nullptr && length > 0) {
                volatile uint8_t last = static_cast<const uint8_t*>(p)[length - 1];
                (void)last;
            }
            break;
        }
        case 2:
            P().bufferUnmap(buffer);
            break;
        default:
            P().bufferDestroy(buffer);
            break;
    }
}

void WriteQueue(Bytes& in, Objects& o) {
    WGPUBuffer buffer = Choose(in, o.buffers);
    if (buffer == nullptr) {
        static uint8_t data[4];
        P().queueWriteBuffer(o.queue, nullptr, 0, data, sizeof(data));
        return;
    }
    static uint8_t data[65536];
    P().queueWriteBuffer(o.queue, buffer, in.Size(), data, std::min<uint64_t>(in.Size(), sizeof(data)));
}

void ErrorScopes(Bytes& in, Objects& o) {
    if (in.Bool() && o.errorScopeDepth < 8) {
        P().devicePushErrorScope(o.device, static_cast<WGPUErrorFilter>(in.Below(5)));
        ++o.errorScopeDepth;
        return;
    }
    WGPUPopErrorScopeCallbackInfo info = {};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView, void*, void*) {};
    P().devicePopErrorScope(o.device, info);
    o.errorScopeDepth = std::max(0, o.errorScopeDepth - 1);
    P().instanceProcessEvents(Setup().instance);
}

void ReleaseOne(Bytes& in, Objects& o) {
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
        case 4:
            // Rare: everything after this meets a lost device.
            if (in.Below(8) == 0) {
                P().deviceDestroy(o.device);
            }
            break;
        default:
            if (in.Below(8) == 0) {
                P().deviceForceLoss(o.device, WGPUDeviceLostReason_Unknown, {"lost", WGPU_STRLEN});
            }
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    Objects o;
    o.device = MakeDevice(in);
    if (o.device == nullptr) {
        return 0;  // a refused feature: an ordinary outcome
    }
    o.queue = P().deviceGetQueue(o.device);
    for (int step = 0; step < 256 && !in.Empty(); ++step) {
        switch (in.Below(13)) {
            case 0:
            case 1:
                CreateBuffer(in, o);
                break;
            case 2:
                CreateTexture(in, o);
                break;
            case 3:
                CreateView(in, o);
                break;
            case 4:
                CreateSampler(in, o);
                break;
            case 5:
                CreateBindGroupLayout(in, o);
                break;
            case 6:
                CreateBindGroup(in, o);
                break;
            case 7:
                CreatePipelineLayout(in, o);
                break;
            case 8:
                Encode(in, o);
                break;
            case 9:
                MapBuffer(in, o);
                break;
            case 10:
                WriteQueue(in, o);
                break;
            case 11:
                ErrorScopes(in, o);
                break;
            default:
                if (in.Bool()) {
                    ReleaseOne(in, o);
                } else {
                    Misc(in, o);
                }
                break;
        }
    }
    o.Release();
    // Delivers what is still pending (map callbacks, error scopes, the loss) before the next input.
    P().instanceProcessEvents(Setup().instance);
    return 0;
}
