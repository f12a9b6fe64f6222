// Direct3D 12 draws and dispatches executed on the device and read back by
// value: viewport and scissor, vertex and index buffers, colours from uniform
// buffers bound through descriptor tables and through root CBVs at dynamic
// offsets, a texture sampled through view and sampler tables, a storage
// texture written by a compute pass, a compute pipeline from SPIR-V words, and
// a frame of a swap chain on a GLFW window.
// Every stage is compiled from its WGSL through Lumo's HLSL and the system's
// FXC (under Wine: vkd3d-shader, through the stage's d3dcompiler_47.dll).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>

#include "gtest/gtest.h"
#include "spirv-tools/libspirv.hpp"
#include "velt/native/ComputePipeline.h"
#include "velt/native/Device.h"
#include "velt/native/ProcTable.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/Surface.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d12/D3D12PipelineTestHelpers.h"
#include "velt/utils/GlfwSurface.h"

namespace velt::native::d3d12 {
namespace {

// Renders or dispatches small scenes through the WebGPU proc table and compares the resulting
// texels or buffer words with values worked out by hand. The WGSL module here holds the stages
// shared by the tests, and a test picks one by entry point. A drawing test builds a pipeline,
// records a pass on an encoder, records a copy of the target into a mappable buffer, submits, then
// maps that buffer; the buffer has no result before the submission. The two derived fixtures reuse
// this path, one with a list of uniform-buffer cases, the other with toggles that swap in the
// helper pipelines.
constexpr char kDrawWgsl[] = R"(
struct Colour { value : vec4f }
@group(0) @binding(0) var<uniform> colour : Colour;
@group(0) @binding(1) var image : texture_2d<f32>;
@group(0) @binding(2) var nearest : sampler;
@group(0) @binding(3) var written : texture_storage_2d<rgba8unorm, write>;
@vertex fn vsPosition(@location(0) p : vec2f) -> @builtin(position) vec4f {
    return vec4f(p, 0.0, 1.0);
}
@fragment fn fsRed() -> @location(0) vec4f { return vec4f(1.0, 0.0, 0.0, 1.0); }
@fragment fn fsUniform() -> @location(0) vec4f { return colour.value; }
@fragment fn fsTexture(@builtin(position) p : vec4f) -> @location(0) vec4f {
    return textureSample(image, nearest, p.xy / 4.0);
}
@compute @workgroup_size(4, 4) fn csWrite(@builtin(global_invocation_id) id : vec3u) {
    textureStore(written, id.xy, vec4f(f32(id.x) / 3.0, f32(id.y) / 3.0, 1.0, 1.0));
}
)";

// RGBA8 texels as read from memory on a little-endian machine.
constexpr uint32_t kRed = 0xFF0000FF;
// From the top byte down a word reads alpha, blue, green, red, so green is the bytes 00 FF 00 FF
// in memory and 0xFF00FF00 once loaded.
constexpr uint32_t kGreen = 0xFF00FF00;
// Blue is also the clear colour DrawAndRead uses, so a texel that no draw touched reads as this
// word. In a BGRA8 texel the same word means red, which is how the swap-chain test uses
// 0xFFFF0000.
constexpr uint32_t kBlue = 0xFFFF0000;

// Covers the whole clip square (and more) with one triangle.
constexpr float kBigTriangle[] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};

// Fixture that owns what the tests create. The Make helpers for buffers, targets, views and draw
// pipelines put the new handle in a vector and return it as a borrowed one, so a caller must not
// release it; TearDown does that once per entry. Tests that create groups or textures by hand push
// them into the same vectors. Encoders are the exception: Submit consumes them.
class D3D12DrawTest : public D3D12PipelineTest {
  protected:
    // Makes the device from the toggles collected so far, then the shared shader module and the
    // queue. mEnabledToggles is copied here, so a derived fixture has to fill it before SetUp
    // runs, which in gtest means in its constructor.
    void SetUp() override {
        DeviceOptions options;
        options.enabledToggles = mEnabledToggles;
        // With use_dxc disabled the stages go through FXC, the compiler these tests are meant to
        // exercise.
        options.disabledToggles.push_back("use_dxc");
        // A fatal failure in the helper returns from SetUp at this point, leaving mModule and
        // mQueue null instead of using a device that was not made.
        ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice(options));
        mModule = MakeModule(kDrawWgsl);
        mQueue = Procs().deviceGetQueue(mDevice);
    }

    // Releases what this class holds before handing over to the base class, the reverse of SetUp,
    // where the base class's device came first and these objects were made from it.
    void TearDown() override {
        for (WGPUBindGroup group : mGroups) {
            Procs().bindGroupRelease(group);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPURenderPipeline pipeline : mRenderPipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        // Null when SetUp stopped before it fetched the queue.
        if (mQueue != nullptr) {
            Procs().queueRelease(mQueue);
        }
        D3D12PipelineTest::TearDown();
    }

    // Creates a buffer without initial data and keeps it for TearDown. WebGPU defines its contents
    // as zero until something is written.
    WGPUBuffer MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        mBuffers.push_back(Procs().deviceCreateBuffer(mDevice, &descriptor));
        return mBuffers.back();
    }
    // Creates a buffer and fills it through the queue. WebGPU accepts only multiples of 4 bytes in
    // a queue write, so size is rounded up and the tail is padded with zeros. CopyDst is added to
    // the caller's usage because the write needs it.
    WGPUBuffer MakeBufferWith(const void* data, uint64_t size, WGPUBufferUsage usage) {
        // Rounds up to a multiple of 4: 10 bytes give (10 + 3) & ~3 = 12, while 12 bytes stay 12.
        WGPUBuffer buffer = MakeBuffer((size + 3) & ~uint64_t(3), usage | WGPUBufferUsage_CopyDst);
        std::vector<uint8_t> bytes((size + 3) & ~uint64_t(3), 0);
        // The data goes through a padded copy, so writing the rounded size does not read past the
        // end of the caller's array.
        std::memcpy(bytes.data(), data, size);
        Procs().queueWriteBuffer(mQueue, buffer, 0, bytes.data(), bytes.size());
        return buffer;
    }

    // Makes a square, single-mip texture to render into, for colour or, with another format, for
    // depth and stencil. CopySrc is given only to single-sampled targets, since WebGPU does not
    // allow a multisampled texture to be copied to a buffer; a 4x target has to be resolved before
    // it can be read.
    WGPUTexture MakeTarget(uint32_t size,
                           WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm,
                           uint32_t samples = 1) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.format = format;
        descriptor.usage = WGPUTextureUsage_RenderAttachment |
                           (samples == 1 ? WGPUTextureUsage_CopySrc : WGPUTextureUsage_None);
        descriptor.size = {size, size, 1};
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = samples;
        descriptor.dimension = WGPUTextureDimension_2D;
        mTextures.push_back(Procs().deviceCreateTexture(mDevice, &descriptor));
        return mTextures.back();
    }
    // A null descriptor gives the default view, covering the whole texture in its own format. The
    // view is kept for TearDown, so one made inside a loop lives until the test ends.
    WGPUTextureView MakeView(WGPUTexture texture) {
        mViews.push_back(Procs().textureCreateView(texture, nullptr));
        return mViews.back();
    }

    // A pipeline drawing triangles from float32x2 positions in slot 0 with
    // `fragmentEntryPoint` into RGBA8.
    // `depthStencil` and `blend` are used when not null; `samples` is the
    // multisample count.
    WGPURenderPipeline MakeDrawPipeline(const char* fragmentEntryPoint,
                                        WGPUPipelineLayout layout,
                                        WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm,
                                        const WGPUDepthStencilState* depthStencil = nullptr,
                                        const WGPUBlendState* blend = nullptr,
                                        uint32_t samples = 1,
                                        WGPUCullMode cull = WGPUCullMode_None) {
        // The descriptor is built from locals that point at one another (attribute, buffer,
        // target, fragment). They have to stay in scope until the create call at the end of the
        // method.
        WGPUVertexAttribute attribute = {};
        attribute.format = WGPUVertexFormat_Float32x2;
        attribute.shaderLocation = 0;
        WGPUVertexBufferLayout buffer = {};
        // Two 4-byte floats per vertex, tightly packed, so the 24 bytes of kBigTriangle are three
        // vertices.
        buffer.arrayStride = 8;
        buffer.stepMode = WGPUVertexStepMode_Vertex;
        buffer.attributeCount = 1;
        buffer.attributes = &attribute;
        WGPUColorTargetState target = {};
        target.format = format;
        target.writeMask = WGPUColorWriteMask_All;
        // Null leaves blending off, and the fragment's colour then replaces the texel.
        target.blend = blend;
        WGPUFragmentState fragment = {};
        fragment.module = mModule;
        fragment.entryPoint = {fragmentEntryPoint, WGPU_STRLEN};
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPURenderPipelineDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.vertex.module = mModule;
        // vsPosition outputs z = 0 and w = 1, so a triangle's depth is the minimum of the
        // viewport's depth range. The depth test relies on this to place the triangle.
        descriptor.vertex.entryPoint = {"vsPosition", WGPU_STRLEN};
        descriptor.vertex.bufferCount = 1;
        descriptor.vertex.buffers = &buffer;
        descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        // Winding only matters when the caller asks for culling. The default of None lets tests
        // pass triangles in either orientation.
        descriptor.primitive.cullMode = cull;
        descriptor.depthStencil = depthStencil;
        // Has to equal the sample count of the attachments of the pass the pipeline is used in,
        // otherwise WebGPU rejects the draw.
        descriptor.multisample.count = samples;
        // Enables all samples; the descriptor is zero-initialised, and a zero mask would discard
        // every one.
        descriptor.multisample.mask = 0xFFFFFFFF;
        descriptor.fragment = &fragment;
        mRenderPipelines.push_back(Procs().deviceCreateRenderPipeline(mDevice, &descriptor));
        return mRenderPipelines.back();
    }

    // Clears `texture` (`size` square) to `clear`, records `record` into a
    // pass on it, then RecordCopy of it.
    WGPUBuffer RecordPassAndCopy(
        WGPUCommandEncoder encoder,
        WGPUTexture texture,
        uint32_t size,
        WGPUColor clear,
        const std::function<void(WGPURenderPassEncoder)>& record,
        const WGPURenderPassDepthStencilAttachment* depthStencil = nullptr) {
        WGPURenderPassColorAttachment color = {};
        color.view = MakeView(texture);
        // A depth slice applies to 3D views alone. For a 2D view WebGPU requires the undefined
        // value, and the zero left by the initialiser would count as slice 0.
        color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        color.loadOp = WGPULoadOp_Clear;
        // The texels have to survive the end of the pass because the copy recorded below reads
        // them.
        color.storeOp = WGPUStoreOp_Store;
        color.clearValue = clear;
        WGPURenderPassDescriptor passDescriptor = {};
        passDescriptor.colorAttachmentCount = 1;
        passDescriptor.colorAttachments = &color;
        passDescriptor.depthStencilAttachment = depthStencil;
        WGPURenderPassEncoder pass =
            Procs().commandEncoderBeginRenderPass(encoder, &passDescriptor);
        // The callback records into an open pass and must leave it open; ending and releasing it
        // is done here.
        record(pass);
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
        // Texture copies cannot be recorded while a pass is open, so this comes after the end of
        // the pass. The buffer returned is still empty of results until the encoder has been
        // submitted.
        return RecordCopy(encoder, texture, size);
    }

    // Records a copy of `texture` (`size` square, at most 64) into a fresh
    // MapRead buffer with rows of 256 bytes, and returns that buffer.
    WGPUBuffer RecordCopy(WGPUCommandEncoder encoder, WGPUTexture texture, uint32_t size) {
        // One 256-byte row per texel row: a 16-square target takes 256 * 16 = 4096 bytes. CopyDst
        // is the one usage WebGPU lets a MapRead buffer have beside it.
        WGPUBuffer readback =
            MakeBuffer(kBytesPerRow * size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        WGPUTexelCopyTextureInfo source = {};
        source.texture = texture;
        source.aspect = WGPUTextureAspect_All;
        WGPUTexelCopyBufferInfo destination = {};
        destination.buffer = readback;
        destination.layout.bytesPerRow = kBytesPerRow;
        destination.layout.rowsPerImage = size;
        WGPUExtent3D extent = {size, size, 1};
        Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
        return readback;
    }

    // Finishes and submits `encoder` under a validation scope that must
    // stay empty.
    void Submit(WGPUCommandEncoder encoder) {
        // Opened before the finish call because WebGPU holds back errors made while encoding until
        // the encoder is finished. One scope therefore catches bad recording as well as a bad
        // submission.
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        Procs().queueSubmit(mQueue, 1, &commands);
        Procs().commandBufferRelease(commands);
        // Consumes the caller's reference to the encoder, so the caller must not use or release it
        // after Submit.
        Procs().commandEncoderRelease(encoder);
        ScopeError error = PopError();
        // A non-fatal check: the test goes on and its texel comparison reports too, which helps to
        // tell a validation error from a wrong image.
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    }

    // The `size`-square texels of a buffer filled by RecordPassAndCopy.
    std::vector<uint32_t> ReadTexels(WGPUBuffer readback, uint32_t size) {
        // Maps the buffer, waits, and packs the padded rows into size * size words. The callback
        // mode is WaitAnyOnly, so it runs inside the Wait call below while status, whose address
        // it holds, is still alive.
        WGPUBufferMapCallbackInfo callback = {};
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        // Starts as an error so that a callback that did not run is not mistaken for a successful
        // map.
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
        };
        callback.userdata1 = &status;
        Wait(Procs().bufferMapAsync(readback, WGPUMapMode_Read, 0, kBytesPerRow * size, callback));
        if (status != WGPUMapAsyncStatus_Success) {
            ADD_FAILURE() << "map failed with status " << status;
            // An empty vector marks the failure. Callers meet it in ExactlyIn or in their own size
            // check before they index into the texels.
            return {};
        }
        const auto* bytes = static_cast<const uint8_t*>(
            Procs().bufferGetConstMappedRange(readback, 0, kBytesPerRow * size));
        std::vector<uint32_t> texels(size * size);
        for (uint32_t y = 0; y < size; ++y) {
            // Drops the row padding. With size 16, row 3 is 64 bytes read from byte 768 of the
            // buffer and written from texels[48].
            std::memcpy(&texels[y * size], bytes + y * kBytesPerRow, size * 4);
        }
        // The mapped pointer is invalid from here on, which is why the texels are copied out
        // first.
        Procs().bufferUnmap(readback);
        return texels;
    }

    // Clears a `size`-square RGBA8 target to blue, draws `record` into it
    // (with `depthStencil` when given) and reads it back.
    std::vector<uint32_t> DrawAndRead(
        uint32_t size,
        const std::function<void(WGPURenderPassEncoder)>& record,
        const WGPURenderPassDepthStencilAttachment* depthStencil = nullptr) {
        // Runs the whole path for one image: a fresh target and encoder, the pass, the copy, the
        // submission and the wait. Because nothing is shared between two calls except what the
        // callback binds, a test can compare the results of several calls directly.
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        WGPUBuffer readback = RecordPassAndCopy(encoder, MakeTarget(size), size,
                                                {0.0, 0.0, 1.0, 1.0}, record, depthStencil);
        Submit(encoder);
        return ReadTexels(readback, size);
    }

    // Whether the texels are `inside` exactly in [left, right) x [top,
    // bottom) and `outside` elsewhere; names the first that is not.
    static testing::AssertionResult ExactlyIn(const std::vector<uint32_t>& texels,
                                              uint32_t size,
                                              uint32_t inside,
                                              uint32_t outside,
                                              uint32_t left,
                                              uint32_t top,
                                              uint32_t right,
                                              uint32_t bottom) {
        // Guards the indexing below against the empty vector that ReadTexels returns when mapping
        // fails, and reports that as a failure rather than as a match.
        if (texels.size() != size * size) {
            return testing::AssertionFailure() << "no texels";
        }
        for (uint32_t y = 0; y < size; ++y) {
            for (uint32_t x = 0; x < size; ++x) {
                // The right and bottom edges are outside. The bounds 4, 2, 10, 7 thus cover 6 * 5
                // = 30 texels, the last being (9, 6). Passing the same colour as inside and
                // outside checks for a uniform image.
                const bool in = x >= left && x < right && y >= top && y < bottom;
                const uint32_t expected = in ? inside : outside;
                if (texels[y * size + x] != expected) {
                    return testing::AssertionFailure()
                           << "texel " << x << ", " << y << " is " << std::hex
                           << texels[y * size + x] << ", not " << expected;
                }
            }
        }
        return testing::AssertionSuccess();
    }

    // WebGPU requires the row pitch of a buffer-texture copy to be a multiple of 256. One such row
    // holds 64 texels of 4 bytes, which sets the largest target that RecordCopy can take.
    static constexpr uint32_t kBytesPerRow = 256;

    // Enabled on the device SetUp makes.
    std::vector<const char*> mEnabledToggles;
    WGPUShaderModule mModule = nullptr;
    WGPUQueue mQueue = nullptr;
    // This vector and the four below hold one reference per entry, released in TearDown. Adding a
    // handle that is also released elsewhere would release it twice.
    std::vector<WGPUBindGroup> mGroups;
    std::vector<WGPUBuffer> mBuffers;
    std::vector<WGPURenderPipeline> mRenderPipelines;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUTextureView> mViews;
};

// One triangle over the whole clip square, drawn plainly and through
// 16-bit and 32-bit indices (with an index-buffer offset), under a viewport
// of [2, 10) x [2, 10) and a scissor of [4, 16) x [0, 7): red exactly in
// their intersection, the clear colour elsewhere.
TEST_F(D3D12DrawTest, ViewportAndScissorBoundTheTriangle) {
    if (IsSkipped()) {
        return;
    }
    // fsRed and vsPosition use no bindings, so an empty layout is enough for them.
    WGPURenderPipeline pipeline = MakeDrawPipeline("fsRed", MakeLayout({}));
    ASSERT_FALSE(FromAPI(pipeline)->IsError());
    WGPUBuffer vertices =
        MakeBufferWith(kBigTriangle, sizeof(kBigTriangle), WGPUBufferUsage_Vertex);
    // Index 3 is out of the triangle; the draws start past it.
    const uint16_t shortIndices[] = {3, 3, 0, 1, 2, 3};
    // The leading 3 is skipped by the byte offset in the case table; reading it as an index would
    // point past the three vertices.
    const uint32_t longIndices[] = {3, 0, 1, 2};
    WGPUBuffer shorts = MakeBufferWith(shortIndices, sizeof(shortIndices), WGPUBufferUsage_Index);
    WGPUBuffer longs = MakeBufferWith(longIndices, sizeof(longIndices), WGPUBufferUsage_Index);

    // Offsets are in bytes, not indices. Four bytes skip two uint16 entries or one uint32 entry,
    // and in both arrays the next three indices are then 0, 1 and 2.
    const struct {
        const char* name;
        WGPUBuffer indices;
        WGPUIndexFormat format;
        uint64_t offset;
    } kCases[] = {
        {"not indexed", nullptr, WGPUIndexFormat_Undefined, 0},
        {"uint16", shorts, WGPUIndexFormat_Uint16, 4},
        {"uint32", longs, WGPUIndexFormat_Uint32, 4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> texels = DrawAndRead(16, [&](WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderSetViewport(pass, 2, 2, 8, 8, 0, 1);
            // Reaches from x = 4 to 4 + 12 = 16, the right edge of the target; WebGPU rejects a
            // scissor that extends beyond the attachment. The viewport is also cut at the
            // scissor's bottom edge, y = 7.
            Procs().renderPassEncoderSetScissorRect(pass, 4, 0, 12, 7);
            Procs().renderPassEncoderSetPipeline(pass, pipeline);
            Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
            if (c.indices == nullptr) {
                Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
            } else {
                Procs().renderPassEncoderSetIndexBuffer(pass, c.indices, c.format, c.offset,
                                                        WGPU_WHOLE_SIZE);
                Procs().renderPassEncoderDrawIndexed(pass, 3, 1, 0, 0, 0);
            }
        });
        // The intersection takes its left (4) and bottom (7) from the scissor and its top (2) and
        // right (10) from the viewport. A limit that was not applied would therefore move one of
        // the four edges.
        EXPECT_TRUE(ExactlyIn(texels, 16, kRed, kBlue, 4, 2, 10, 7));
    }
}

// The fragment colour comes from a uniform buffer holding green at 0 and
// red at 256, bound through a group; each row draws a 4x4 target and reads
// the colour back.
struct UniformColourCase {
    const char* name;
    // Selects whether the layout declares a dynamic offset for the binding, and with it whether
    // SetBindGroup is given one.
    bool dynamic;
    // Byte offset stored in the bind group. Like dynamicOffset it has to be a multiple of the
    // uniform offset alignment, 256 by default in WebGPU, which is why the two colours lie 256
    // bytes apart.
    uint64_t groupOffset;
    // Added to groupOffset when the group is set. It is not passed on when dynamic is false.
    uint32_t dynamicOffset;
    uint32_t expected;
};

// Adds a table-driven test body to the draw fixture. The two tests below run the same buffer,
// shader and triangle, and differ in whether the offset is fixed in the group or given when the
// group is set.
class D3D12UniformDrawTest : public D3D12DrawTest {
  protected:
    // Draws one 4x4 image per case with a layout, pipeline and group made for that case, while the
    // uniform and vertex buffers are shared by all cases. An ASSERT inside it returns from this
    // method alone, not from the calling test.
    void DrawCases(const std::vector<UniformColourCase>& cases) {
        // 128 floats are 512 bytes. Float 64 is at byte 256, so floats 64 and 67 are the red and
        // alpha of the second colour, as floats 1 and 3 are the green and alpha of the first.
        float colours[128] = {};
        colours[1] = 1.0f;  // green at 0
        colours[3] = 1.0f;
        colours[64] = 1.0f;  // red at 256
        colours[67] = 1.0f;
        WGPUBuffer uniforms = MakeBufferWith(colours, sizeof(colours), WGPUBufferUsage_Uniform);
        WGPUBuffer vertices =
            MakeBufferWith(kBigTriangle, sizeof(kBigTriangle), WGPUBufferUsage_Vertex);

        for (const UniformColourCase& c : cases) {
            SCOPED_TRACE(c.name);
            WGPUBindGroupLayoutEntry entry =
                BufferEntry(0, WGPUBufferBindingType_Uniform, c.dynamic);
            entry.visibility = WGPUShaderStage_Fragment;
            // Sixteen bytes is the vec4f in the Colour struct, the least the shader needs to find
            // behind the binding.
            entry.buffer.minBindingSize = 16;
            WGPUBindGroupLayout groupLayout = MakeBindGroupLayout({entry});
            WGPUPipelineLayoutDescriptor layoutDescriptor = {};
            layoutDescriptor.bindGroupLayoutCount = 1;
            layoutDescriptor.bindGroupLayouts = &groupLayout;
            WGPUPipelineLayout layout =
                Procs().deviceCreatePipelineLayout(mDevice, &layoutDescriptor);
            // Kept in the base fixture's list as soon as it is made, so a failing assertion below
            // does not lose the handle.
            mLayouts.push_back(layout);
            WGPURenderPipeline pipeline = MakeDrawPipeline("fsUniform", layout);
            ASSERT_FALSE(FromAPI(pipeline)->IsError());

            WGPUBindGroupEntry binding = {};
            binding.binding = 0;
            binding.buffer = uniforms;
            binding.offset = c.groupOffset;
            // The binding is a 16-byte window rather than the rest of the buffer, which leaves
            // room for a dynamic offset: at 256 the window ends at 272, within the 512 bytes. A
            // binding of the full size could not be moved at all.
            binding.size = 16;
            WGPUBindGroupDescriptor groupDescriptor = {};
            groupDescriptor.layout = groupLayout;
            groupDescriptor.entryCount = 1;
            groupDescriptor.entries = &binding;
            WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &groupDescriptor);
            mGroups.push_back(group);

            std::vector<uint32_t> texels = DrawAndRead(4, [&](WGPURenderPassEncoder pass) {
                Procs().renderPassEncoderSetPipeline(pass, pipeline);
                Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
                // The number of offsets has to match the number of dynamic bindings in the layout.
                // With a count of 0 the pointer is not read, so it can be passed in either case.
                Procs().renderPassEncoderSetBindGroup(pass, 0, group, c.dynamic ? 1 : 0,
                                                      &c.dynamicOffset);
                Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
            });
            // The triangle covers the whole target, so no blue texel may remain.
            EXPECT_TRUE(ExactlyIn(texels, 4, c.expected, kBlue, 0, 0, 4, 4));
        }
    }
};

// Dynamic bindings are root CBVs whose address carries the dynamic offset.
TEST_F(D3D12UniformDrawTest, DynamicOffsetsPickTheColour) {
    if (IsSkipped()) {
        return;
    }
    // The rows run in order on one device. The last repeats the first after the offset has been
    // 256, so an offset kept over from the row before would show as red.
    DrawCases({
        {"root CBV at 0", true, 0, 0, kGreen},
        {"root CBV at 256", true, 0, 256, kRed},
        {"root CBV at 0 again", true, 0, 0, kGreen},
    });
}

// Plain bindings are CBVs in the group's descriptor table, each viewing the
// buffer from its binding's offset.
TEST_F(D3D12UniformDrawTest, TableBindingAtItsOffset) {
    if (IsSkipped()) {
        return;
    }
    // No dynamic offset is passed for these rows, so the colour can come only from the offset
    // stored in the group.
    DrawCases({
        {"table at 256", false, 256, 0, kRed},
        {"table at 0", false, 0, 0, kGreen},
    });
}

// A 4x4 texture of sixteen different texels, sampled with nearest filtering
// at each target pixel's centre (the texture through the group's view table,
// the sampler through its sampler table): the target reads back as the
// texture.
TEST_F(D3D12DrawTest, SampledTextureThroughTheViewTable) {
    if (IsSkipped()) {
        return;
    }
    std::vector<uint32_t> source(16);
    for (uint32_t i = 0; i < 16; ++i) {
        // Gives each texel its own colour, with opaque alpha. For i = 1 red is 16, green 255 - 16
        // = 239 and blue 5, making 0xFF05EF10; for i = 15 red is 240, green 15 and blue 75. No
        // channel exceeds 255, so none spills into its neighbour.
        source[i] = 0xFF000000u | (i * 16u) | ((255u - i * 16u) << 8) | ((i * 5u) << 16);
    }
    WGPUTextureDescriptor textureDescriptor = {};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    textureDescriptor.size = {4, 4, 1};
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &textureDescriptor);
    mTextures.push_back(texture);
    WGPUTexelCopyTextureInfo destination = {};
    destination.texture = texture;
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout = {};
    // Tightly packed rows of 4 texels. The 256-byte alignment holds for copies recorded on an
    // encoder, not for queue writes.
    layout.bytesPerRow = 16;
    layout.rowsPerImage = 4;
    const WGPUExtent3D extent = {4, 4, 1};
    Procs().queueWriteTexture(mQueue, &destination, source.data(), source.size() * 4, &layout,
                              &extent);

    WGPUSamplerDescriptor samplerDescriptor = {};
    samplerDescriptor.addressModeU = WGPUAddressMode_ClampToEdge;
    samplerDescriptor.addressModeV = WGPUAddressMode_ClampToEdge;
    samplerDescriptor.addressModeW = WGPUAddressMode_ClampToEdge;
    samplerDescriptor.magFilter = WGPUFilterMode_Nearest;
    samplerDescriptor.minFilter = WGPUFilterMode_Nearest;
    samplerDescriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    samplerDescriptor.lodMaxClamp = 32.0f;
    // WebGPU requires at least 1 here, so the zero from the initialiser would be a validation
    // error.
    samplerDescriptor.maxAnisotropy = 1;
    WGPUSampler sampler = Procs().deviceCreateSampler(mDevice, &samplerDescriptor);

    // The binding numbers are those in the WGSL. fsTexture uses bindings 1 and 2 alone, so the
    // layout can leave out 0 and 3, which other stages of the module use.
    WGPUBindGroupLayoutEntry entries[2] = {};
    entries[0].binding = 1;
    entries[0].visibility = WGPUShaderStage_Fragment;
    entries[0].texture.sampleType = WGPUTextureSampleType_Float;
    entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
    entries[1].binding = 2;
    entries[1].visibility = WGPUShaderStage_Fragment;
    // A filtering binding also accepts a sampler with nearest filtering, as used here.
    entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
    WGPUBindGroupLayout groupLayout = MakeBindGroupLayout({entries[0], entries[1]});
    WGPUPipelineLayoutDescriptor layoutDescriptor = {};
    layoutDescriptor.bindGroupLayoutCount = 1;
    layoutDescriptor.bindGroupLayouts = &groupLayout;
    WGPUPipelineLayout pipelineLayout =
        Procs().deviceCreatePipelineLayout(mDevice, &layoutDescriptor);
    mLayouts.push_back(pipelineLayout);
    WGPURenderPipeline pipeline = MakeDrawPipeline("fsTexture", pipelineLayout);
    ASSERT_FALSE(FromAPI(pipeline)->IsError());

    WGPUBindGroupEntry bindings[2] = {};
    bindings[0].binding = 1;
    bindings[0].textureView = MakeView(texture);
    bindings[1].binding = 2;
    bindings[1].sampler = sampler;
    WGPUBindGroupDescriptor groupDescriptor = {};
    groupDescriptor.layout = groupLayout;
    groupDescriptor.entryCount = 2;
    groupDescriptor.entries = bindings;
    WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &groupDescriptor);
    mGroups.push_back(group);
    // The group keeps its own reference to the sampler, so this one can be given back before the
    // draw.
    Procs().samplerRelease(sampler);

    WGPUBuffer vertices =
        MakeBufferWith(kBigTriangle, sizeof(kBigTriangle), WGPUBufferUsage_Vertex);
    // fsTexture divides the pixel position by 4, and positions lie at pixel centres. Pixel (1, 2)
    // has position (1.5, 2.5) and samples at (0.375, 0.625), the centre of texel (1, 2), so
    // nearest filtering returns that texel unchanged.
    std::vector<uint32_t> texels = DrawAndRead(4, [&](WGPURenderPassEncoder pass) {
        Procs().renderPassEncoderSetPipeline(pass, pipeline);
        Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
        Procs().renderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
        Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    });
    EXPECT_EQ(texels, source);
}

// A compute pass writes every texel of a 4x4 storage texture (bound through
// the group's view table as a UAV): red x / 3, green y / 3, blue and alpha
// 1, which RGBA8Unorm holds exactly as 0, 85, 170 and 255.
TEST_F(D3D12DrawTest, ComputeWritesAStorageTexture) {
    if (IsSkipped()) {
        return;
    }
    WGPUTextureDescriptor textureDescriptor = {};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    // StorageBinding lets the shader write the texture and CopySrc lets RecordCopy read it. It is
    // not a render target, so MakeTarget does not fit here.
    textureDescriptor.usage = WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc;
    textureDescriptor.size = {4, 4, 1};
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &textureDescriptor);
    mTextures.push_back(texture);

    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = 3;
    entry.visibility = WGPUShaderStage_Compute;
    // Access and format have to agree with the declaration of `written` in the WGSL, otherwise
    // creating the pipeline is a validation error.
    entry.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
    entry.storageTexture.format = WGPUTextureFormat_RGBA8Unorm;
    entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    WGPUBindGroupLayout groupLayout = MakeBindGroupLayout({entry});
    WGPUPipelineLayoutDescriptor layoutDescriptor = {};
    layoutDescriptor.bindGroupLayoutCount = 1;
    layoutDescriptor.bindGroupLayouts = &groupLayout;
    WGPUPipelineLayout pipelineLayout =
        Procs().deviceCreatePipelineLayout(mDevice, &layoutDescriptor);
    mLayouts.push_back(pipelineLayout);
    WGPUComputePipelineDescriptor pipelineDescriptor = {};
    pipelineDescriptor.layout = pipelineLayout;
    pipelineDescriptor.compute.module = mModule;
    pipelineDescriptor.compute.entryPoint = {"csWrite", WGPU_STRLEN};
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
    WGPUComputePipeline pipeline =
        Procs().deviceCreateComputePipeline(mDevice, &pipelineDescriptor);
    // Stored before the check below, so that TearDown releases the pipeline even when the
    // assertion ends the test.
    mComputePipelines.push_back(pipeline);
    ScopeError error = PopError();
    ASSERT_EQ(error.type, WGPUErrorType_NoError) << error.message;

    WGPUBindGroupEntry binding = {};
    binding.binding = 3;
    binding.textureView = MakeView(texture);
    WGPUBindGroupDescriptor groupDescriptor = {};
    groupDescriptor.layout = groupLayout;
    groupDescriptor.entryCount = 1;
    groupDescriptor.entries = &binding;
    WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &groupDescriptor);
    mGroups.push_back(group);

    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
    Procs().computePassEncoderSetPipeline(pass, pipeline);
    Procs().computePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    // A single workgroup is enough: csWrite has a workgroup size of 4 by 4, so its 16 invocations
    // have the ids (0, 0) to (3, 3), one per texel.
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    Procs().computePassEncoderEnd(pass);
    Procs().computePassEncoderRelease(pass);
    WGPUBuffer readback = RecordCopy(encoder, texture, 4);
    Submit(encoder);

    // k / 3 scaled to 8 bits: 255 / 3 = 85 per step.
    const uint32_t kThirds[] = {0, 85, 170, 255};
    std::vector<uint32_t> expected;
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            // Blue and alpha are full in each texel, with green taken from the row and red from
            // the column. Texel (1, 2) is expected as 0xFFFFAA55: green 170 and red 85.
            expected.push_back(0xFFFF0000u | (kThirds[y] << 8) | kThirds[x]);
        }
    }
    EXPECT_EQ(ReadTexels(readback, 4), expected);
}

// A compute shader given as SPIR-V words: data[1] = 7 + 5 over a storage buffer at group 0,
// binding 0.
constexpr char kSpirvCompute[] = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main"
               OpExecutionMode %main LocalSize 1 1 1
               OpDecorate %words ArrayStride 4
               OpMemberDecorate %Data 0 Offset 0
               OpDecorate %Data Block
               OpDecorate %data DescriptorSet 0
               OpDecorate %data Binding 0
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
       %uint = OpTypeInt 32 0
        %int = OpTypeInt 32 1
      %words = OpTypeRuntimeArray %uint
       %Data = OpTypeStruct %words
   %ptr_data = OpTypePointer StorageBuffer %Data
   %ptr_word = OpTypePointer StorageBuffer %uint
       %data = OpVariable %ptr_data StorageBuffer
      %int_0 = OpConstant %int 0
      %int_1 = OpConstant %int 1
     %uint_7 = OpConstant %uint 7
     %uint_5 = OpConstant %uint 5
       %main = OpFunction %void None %fn
      %entry = OpLabel
        %sum = OpIAdd %uint %uint_7 %uint_5
     %second = OpAccessChain %ptr_word %data %int_0 %int_1
               OpStore %second %sum
               OpReturn
               OpFunctionEnd
)";

// SPIR-V shader sources on Direct3D 12: the words are validated and read into the program the
// HLSL writer takes, and the pipeline made from them computes what the words say. Words the
// validator refuses (OpFunction's type replaced by an id that names nothing) are a validation
// error and an error module.
TEST_F(D3D12DrawTest, SpirvShaderModuleMakesAWorkingComputePipeline) {
    if (IsSkipped()) {
        return;
    }
    // The StorageBuffer storage class in the assembly is core from SPIR-V 1.3 on, the version that
    // goes with Vulkan 1.1.
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::vector<uint32_t> words;
    ASSERT_TRUE(tools.Assemble(kSpirvCompute, &words));
    // Wraps words in a chained SPIR-V source and creates a module. The handle goes into mModules
    // even if it is an error module, because such a handle has to be released as well. The words
    // need to outlive only the create call.
    auto createModule = [&](const std::vector<uint32_t>& code) {
        WGPUShaderSourceSPIRV source = {};
        source.chain.sType = WGPUSType_ShaderSourceSPIRV;
        source.code = code.data();
        // A count of 32-bit words, not of bytes.
        source.codeSize = static_cast<uint32_t>(code.size());
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        mModules.push_back(Procs().deviceCreateShaderModule(mDevice, &descriptor));
        return mModules.back();
    };

    std::vector<uint32_t> corrupted = words;
    // Walks the instructions after the 5-word header. An instruction's first word holds its length
    // in words in the upper 16 bits and its opcode in the lower 16. The minimum step of 1 keeps
    // the loop moving if a length were 0.
    for (size_t i = 5; i < corrupted.size(); i += std::max<uint32_t>(corrupted[i] >> 16, 1)) {
        if ((corrupted[i] & 0xFFFF) == 54) {  // OpFunction
            // The words of OpFunction are the opcode, result type, result id, control and function
            // type, so i + 4 is the type. Word 3 of the header is the id bound, which ids must
            // stay below; bound + 50 therefore names nothing while the instruction's layout stays
            // intact.
            corrupted[i + 4] = corrupted[3] + 50;  // past the id bound
            break;
        }
    }
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
    WGPUShaderModule refused = createModule(corrupted);
    ScopeError error = PopError();
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    EXPECT_NE(error.message.find("invalid SPIRV"), std::string::npos) << error.message;
    // Creation hands back a non-null handle even for refused words. The refusal shows in the error
    // scope and in the object's own error state, so both are checked.
    EXPECT_TRUE(FromAPI(refused)->IsError());

    // One scope covers the module and the pipeline made from it. It is popped before the
    // assertions, so a failure does not leave it open on the device.
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
    WGPUShaderModule module = createModule(words);
    WGPUComputePipelineDescriptor pipelineDescriptor = {};
    pipelineDescriptor.layout = MakeLayout({{BufferEntry(0, WGPUBufferBindingType_Storage)}});
    pipelineDescriptor.compute.module = module;
    pipelineDescriptor.compute.entryPoint = {"main", WGPU_STRLEN};
    WGPUComputePipeline pipeline =
        Procs().deviceCreateComputePipeline(mDevice, &pipelineDescriptor);
    mComputePipelines.push_back(pipeline);
    error = PopError();
    // The module is checked first: if it is an error the pipeline fails as well, and this line
    // points to the earlier cause.
    ASSERT_FALSE(FromAPI(module)->IsError()) << error.message;
    ASSERT_EQ(error.type, WGPUErrorType_NoError) << error.message;

    // The 6 in word 0 shows that the shader leaves its neighbour alone, and the 0 in word 1 that
    // the 12 read back was written by the dispatch.
    const uint32_t initial[] = {6, 0, 0, 0};
    WGPUBuffer data = MakeBufferWith(initial, sizeof(initial),
                                     WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
    // A storage buffer cannot be mapped for reading under WebGPU's usage rules, so the result is
    // copied into this second buffer.
    WGPUBuffer readback = MakeBuffer(16, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    // The getter returns a reference of its own, which is released below once the group has been
    // made from it.
    WGPUBindGroupLayout groupLayout = Procs().computePipelineGetBindGroupLayout(pipeline, 0);
    WGPUBindGroupEntry binding = {};
    binding.binding = 0;
    binding.buffer = data;
    binding.size = 16;
    WGPUBindGroupDescriptor groupDescriptor = {};
    groupDescriptor.layout = groupLayout;
    groupDescriptor.entryCount = 1;
    groupDescriptor.entries = &binding;
    mGroups.push_back(Procs().deviceCreateBindGroup(mDevice, &groupDescriptor));
    Procs().bindGroupLayoutRelease(groupLayout);

    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
    Procs().computePassEncoderSetPipeline(pass, pipeline);
    Procs().computePassEncoderSetBindGroup(pass, 0, mGroups.back(), 0, nullptr);
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    Procs().computePassEncoderEnd(pass);
    Procs().computePassEncoderRelease(pass);
    Procs().commandEncoderCopyBufferToBuffer(encoder, data, 0, readback, 0, 16);
    Submit(encoder);

    WGPUBufferMapCallbackInfo callback = {};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
        *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
    };
    callback.userdata1 = &status;
    Wait(Procs().bufferMapAsync(readback, WGPUMapMode_Read, 0, 16, callback));
    ASSERT_EQ(status, WGPUMapAsyncStatus_Success);
    uint32_t result[4] = {};
    std::memcpy(result, Procs().bufferGetConstMappedRange(readback, 0, 16), 16);
    Procs().bufferUnmap(readback);
    // Word 1 is 7 + 5 = 12; the other three words are still the initial ones.
    EXPECT_EQ(std::vector<uint32_t>(result, result + 4), (std::vector<uint32_t>{6, 12, 0, 0}));
}

// Each row draws the big triangle under a viewport of [1, 3) x [1, 3) from
// arguments at its offset of one buffer, written by the queue: red exactly
// in the viewport when the arguments draw, the clear colour when they draw
// no vertex or no instance (the counts are read from the buffer, not made
// up). The device validates the arguments with its compute helper, compiled
// from its WGSL like every other stage here: a draw with a first instance
// (the device has no indirect-first-instance) and an indexed draw past the
// end of the index buffer are skipped, the good draws around them draw.
TEST_F(D3D12DrawTest, IndirectArgumentsComeFromTheBufferAndAreValidated) {
    if (IsSkipped()) {
        return;
    }
    WGPURenderPipeline pipeline = MakeDrawPipeline("fsRed", MakeLayout({}));
    ASSERT_FALSE(FromAPI(pipeline)->IsError());
    // The triangle's vertices at 2, 3 and 4: the draws start past 0 and 1.
    const float vertexData[] = {5.0f, 5.0f, 5.0f, 5.0f, -1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
    // Vertices 0 and 1 both lie at (5, 5), outside the clip square. A draw that ignored its first
    // vertex would use 0, 1 and 2, a triangle with two equal corners and no area, and leave the
    // target blue.
    WGPUBuffer vertices = MakeBufferWith(vertexData, sizeof(vertexData), WGPUBufferUsage_Vertex);
    // Index i names vertex i. First index 2 with base vertex 0 and first index 0 with base vertex
    // 2 thus both reach vertices 2, 3 and 4, one through each argument.
    const uint32_t indexData[] = {0, 1, 2, 3, 4};
    WGPUBuffer indices = MakeBufferWith(indexData, sizeof(indexData), WGPUBufferUsage_Index);
    // Draws are {vertexCount, instanceCount, firstVertex, firstInstance};
    // indexed draws {indexCount, instanceCount, firstIndex, baseVertex,
    // firstInstance}.
    const uint32_t arguments[] = {
        3, 1, 2, 0,     // 0: draws
        0, 1, 2, 0,     // 16: no vertex
        3, 1, 2, 0, 0,  // 32: indexed, from index 2
        3, 1, 0, 2, 0,  // 52: indexed, base vertex 2
        3, 0, 2, 0, 0,  // 72: indexed, no instance
        3, 1, 2, 1,     // 92: a first instance of 1
        3, 1, 3, 0, 0,  // 108: indexed, indices 3 to 5 of 5
    };
    // Draws take 16 bytes and indexed draws 20, so the offsets add up as 0, 16, 32, 52, 72, 92 and
    // 108. Any new entry placed in the middle shifts the offsets in the rows below.
    WGPUBuffer indirect = MakeBufferWith(arguments, sizeof(arguments), WGPUBufferUsage_Indirect);

    // The last row repeats the first after the skipped draws, showing that a refused draw does not
    // affect a later good one.
    const struct {
        const char* name;
        bool indexed;
        uint64_t offset;
        uint32_t expected;
    } kRows[] = {
        {"draw", false, 0, kRed},
        {"draw of no vertex", false, 16, kBlue},
        {"indexed draw", true, 32, kRed},
        {"indexed draw with a base vertex", true, 52, kRed},
        {"indexed draw of no instance", true, 72, kBlue},
        {"draw with a first instance", false, 92, kBlue},
        {"indexed draw past the index buffer", true, 108, kBlue},
        {"draw after the skipped ones", false, 0, kRed},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        std::vector<uint32_t> texels = DrawAndRead(4, [&](WGPURenderPassEncoder pass) {
            // Starts at 1 and is 2 wide, so the red area stops at 3 and a ring of clear colour one
            // texel wide remains around it.
            Procs().renderPassEncoderSetViewport(pass, 1, 1, 2, 2, 0, 1);
            Procs().renderPassEncoderSetPipeline(pass, pipeline);
            Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
            if (row.indexed) {
                Procs().renderPassEncoderSetIndexBuffer(pass, indices, WGPUIndexFormat_Uint32, 0,
                                                        WGPU_WHOLE_SIZE);
                Procs().renderPassEncoderDrawIndexedIndirect(pass, indirect, row.offset);
            } else {
                Procs().renderPassEncoderDrawIndirect(pass, indirect, row.offset);
            }
        });
        // For the rows that do not draw, the expected colour equals the outside colour, so the
        // check becomes that the whole target is still blue.
        EXPECT_TRUE(ExactlyIn(texels, 4, row.expected, kBlue, 1, 1, 3, 3));
    }
}

// The frontend's helper pipelines on this backend, each compiled from its
// WGSL like the stages above: render passes clear by drawing, copies out of
// textures go through the compute blit and copies into them through the
// buffer-to-texture draw.
class D3D12HelperPipelineTest : public D3D12DrawTest {
  protected:
    // The toggles are set in the constructor because gtest runs it before SetUp, and SetUp is
    // where D3D12DrawTest passes them to the device.
    D3D12HelperPipelineTest() {
        mEnabledToggles = {"clear_color_with_draw", "use_blit_for_t2b", "use_blit_for_b2t"};
    }

    // Confirms after creation that the device kept the three toggles. Without this the tests would
    // also succeed on the ordinary clear and copy paths and would say nothing about the helper
    // pipelines.
    void SetUp() override {
        D3D12DrawTest::SetUp();
        // The base SetUp returns here normally even after a fatal failure, so this has to be
        // tested before mDevice is used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        DeviceBase* device = FromAPI(mDevice);
        ASSERT_TRUE(device->IsToggleEnabled(Toggle::ClearColorWithDraw));
        ASSERT_TRUE(device->IsToggleEnabled(Toggle::UseBlitForT2b));
        ASSERT_TRUE(device->IsToggleEnabled(Toggle::UseBlitForB2t));
    }
};

// The clear colour drawn, the triangle drawn over it in the viewport, and
// the whole read back through the texture-to-buffer blit.
TEST_F(D3D12HelperPipelineTest, ClearByDrawingReadBackByTheBlit) {
    if (IsSkipped()) {
        return;
    }
    WGPURenderPipeline pipeline = MakeDrawPipeline("fsRed", MakeLayout({}));
    ASSERT_FALSE(FromAPI(pipeline)->IsError());
    WGPUBuffer vertices =
        MakeBufferWith(kBigTriangle, sizeof(kBigTriangle), WGPUBufferUsage_Vertex);
    // An empty pass still performs its clear, so this isolates the clear and the read back before
    // a triangle is added. Inside and outside are the same blue, which makes the rectangle
    // irrelevant.
    EXPECT_TRUE(ExactlyIn(DrawAndRead(4, [](WGPURenderPassEncoder) {}), 4, kBlue, kBlue, 0, 0, 4,
                          4));
    std::vector<uint32_t> texels = DrawAndRead(4, [&](WGPURenderPassEncoder pass) {
        Procs().renderPassEncoderSetViewport(pass, 1, 1, 2, 2, 0, 1);
        Procs().renderPassEncoderSetPipeline(pass, pipeline);
        Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
        Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    });
    // The blue ring around the triangle comes from the drawn clear and has to survive the later
    // draw.
    EXPECT_TRUE(ExactlyIn(texels, 4, kRed, kBlue, 1, 1, 3, 3));
}

// Bytes into a texture through the buffer-to-texture draw and out through
// the texture-to-buffer dispatch: the same bytes, every row at its offset.
TEST_F(D3D12HelperPipelineTest, BlitsMoveRgba8BothWays) {
    if (IsSkipped()) {
        return;
    }
    std::vector<uint8_t> bytes(kBytesPerRow * 4);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    // CopySrc is for the copy into the texture; MakeBufferWith adds the CopyDst it needs for its
    // own write.
    WGPUBuffer source = MakeBufferWith(bytes.data(), bytes.size(), WGPUBufferUsage_CopySrc);
    WGPUTextureDescriptor descriptor = {};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    descriptor.size = {4, 4, 1};
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    descriptor.dimension = WGPUTextureDimension_2D;
    mTextures.push_back(Procs().deviceCreateTexture(mDevice, &descriptor));
    WGPUTexture texture = mTextures.back();

    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPUTexelCopyBufferInfo sourceInfo = {};
    sourceInfo.buffer = source;
    // The source rows have the same 256-byte pitch as the readback. Just the first 16 bytes of a
    // row are texels; the rest is padding that the copy skips.
    sourceInfo.layout.bytesPerRow = kBytesPerRow;
    sourceInfo.layout.rowsPerImage = 4;
    WGPUTexelCopyTextureInfo textureInfo = {};
    textureInfo.texture = texture;
    textureInfo.aspect = WGPUTextureAspect_All;
    WGPUExtent3D extent = {4, 4, 1};
    Procs().commandEncoderCopyBufferToTexture(encoder, &sourceInfo, &textureInfo, &extent);
    WGPUBuffer readback = RecordCopy(encoder, texture, 4);
    Submit(encoder);
    const std::vector<uint32_t> texels = ReadTexels(readback, 4);
    ASSERT_EQ(texels.size(), 16u);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            uint32_t expected = 0;
            // Finds the texel's bytes in the source by pitch: texel (2, 1) is at 256 + 2 * 4 =
            // 264. memcpy reads them in the same byte order as ReadTexels, so the two words
            // compare directly.
            std::memcpy(&expected, bytes.data() + y * kBytesPerRow + x * 4, 4);
            EXPECT_EQ(texels[y * 4 + x], expected) << "texel " << x << ", " << y;
        }
    }
}

// A triangle at the depth its viewport's depth range gives against a depth
// buffer cleared to 0.5 (Less), and against a stencil buffer cleared to 1
// (Equal to the pass's reference): drawn or kept out. The stencil test is
// how the stencil clear is read here: on vkd3d over lavapipe a stencil plane
// copied out right after a clear comes from freed memory (and may corrupt
// the process's heap), whoever records the clear.
TEST_F(D3D12DrawTest, DepthAndStencilTestsKeepOrDropTheTriangle) {
    if (IsSkipped()) {
        return;
    }
    WGPUBuffer vertices =
        MakeBufferWith(kBigTriangle, sizeof(kBigTriangle), WGPUBufferUsage_Vertex);
    // The pipeline for the depth cases. Its stencil state passes everything and keeps the stored
    // value, so depth alone decides.
    WGPUDepthStencilState depth = {};
    depth.format = WGPUTextureFormat_Depth24PlusStencil8;
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    depth.depthCompare = WGPUCompareFunction_Less;
    depth.stencilFront = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                          WGPUStencilOperation_Keep, WGPUStencilOperation_Keep};
    depth.stencilBack = depth.stencilFront;
    depth.stencilReadMask = 0xFF;
    depth.stencilWriteMask = 0xFF;
    WGPUDepthStencilState stencil = depth;
    // The pipeline for the stencil cases: depth now passes for any value and is not written,
    // leaving the decision to the stencil comparison.
    stencil.depthWriteEnabled = WGPUOptionalBool_False;
    stencil.depthCompare = WGPUCompareFunction_Always;
    stencil.stencilFront.compare = WGPUCompareFunction_Equal;
    // Copied after the compare function was changed, so both faces test for Equal whatever the
    // triangle's winding.
    stencil.stencilBack = stencil.stencilFront;
    WGPURenderPipeline depthPipeline =
        MakeDrawPipeline("fsRed", MakeLayout({}), WGPUTextureFormat_RGBA8Unorm, &depth);
    WGPURenderPipeline stencilPipeline =
        MakeDrawPipeline("fsRed", MakeLayout({}), WGPUTextureFormat_RGBA8Unorm, &stencil);
    ASSERT_FALSE(FromAPI(depthPipeline)->IsError());
    ASSERT_FALSE(FromAPI(stencilPipeline)->IsError());

    const struct {
        const char* name;
        WGPURenderPipeline pipeline;
        float depth;
        uint32_t reference;
        uint32_t expected;
    } kCases[] = {
        {"nearer than the clear", depthPipeline, 0.25f, 0, kRed},
        {"farther than the clear", depthPipeline, 0.75f, 0, kBlue},
        {"reference equal to the clear", stencilPipeline, 0.0f, 1, kRed},
        {"reference other than the clear", stencilPipeline, 0.0f, 2, kBlue},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WGPURenderPassDepthStencilAttachment attachment = {};
        // A new attachment is made for each case, so no depth or stencil value carries over from
        // the case before.
        attachment.view = MakeView(MakeTarget(4, WGPUTextureFormat_Depth24PlusStencil8));
        attachment.depthLoadOp = WGPULoadOp_Clear;
        // The values are needed only while the pass runs, and nothing copies them out afterwards.
        attachment.depthStoreOp = WGPUStoreOp_Discard;
        attachment.depthClearValue = 0.5f;
        attachment.stencilLoadOp = WGPULoadOp_Clear;
        attachment.stencilStoreOp = WGPUStoreOp_Discard;
        attachment.stencilClearValue = 1;
        std::vector<uint32_t> texels = DrawAndRead(
            4,
            [&](WGPURenderPassEncoder pass) {
                // The depth range is collapsed to a single value, which becomes the depth of the
                // whole triangle. Against the clear of 0.5 with Less, 0.25 passes and 0.75 fails.
                Procs().renderPassEncoderSetViewport(pass, 0, 0, 4, 4, c.depth, c.depth);
                // The clear value is 1, so reference 1 passes Equal and reference 2 fails. In the
                // depth cases the reference has no effect, as their comparison is Always.
                Procs().renderPassEncoderSetStencilReference(pass, c.reference);
                Procs().renderPassEncoderSetPipeline(pass, c.pipeline);
                Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
                Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
            },
            &attachment);
        EXPECT_TRUE(ExactlyIn(texels, 4, c.expected, kBlue, 0, 0, 4, 4));
    }
}

// Red drawn over the blue clear with a row of blend factors each: the
// colour the blend equation gives, the blend constant included.
TEST_F(D3D12DrawTest, BlendFactorsAndConstantMixWithTheTarget) {
    if (IsSkipped()) {
        return;
    }
    WGPUBuffer vertices =
        MakeBufferWith(kBigTriangle, sizeof(kBigTriangle), WGPUBufferUsage_Vertex);
    // The result is red * source + blue * destination per colour channel. One and One give (1, 0,
    // 1), which is 0xFFFF00FF; a constant of zero removes the source and leaves opaque black,
    // 0xFF000000.
    const struct {
        const char* name;
        WGPUBlendFactor source;
        WGPUBlendFactor destination;
        WGPUColor constant;
        uint32_t expected;
    } kRows[] = {
        {"source only", WGPUBlendFactor_One, WGPUBlendFactor_Zero, {}, kRed},
        {"target only", WGPUBlendFactor_Zero, WGPUBlendFactor_One, {}, kBlue},
        {"sum", WGPUBlendFactor_One, WGPUBlendFactor_One, {}, 0xFFFF00FF},
        {"constant zero", WGPUBlendFactor_Constant, WGPUBlendFactor_Zero, {0, 0, 0, 0}, 0xFF000000},
        {"constant one plus target",
         WGPUBlendFactor_Constant,
         WGPUBlendFactor_One,
         {1, 1, 1, 1},
         0xFFFF00FF},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        WGPUBlendState blend = {};
        blend.color = {WGPUBlendOperation_Add, row.source, row.destination};
        // Alpha is taken from the source, which is 1, so the top byte is FF in all rows whatever
        // the colour factors do.
        blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
        // Blend factors are part of the pipeline, so each row needs its own. The constant is pass
        // state and is set while recording.
        WGPURenderPipeline pipeline = MakeDrawPipeline(
            "fsRed", MakeLayout({}), WGPUTextureFormat_RGBA8Unorm, nullptr, &blend);
        ASSERT_FALSE(FromAPI(pipeline)->IsError());
        std::vector<uint32_t> texels = DrawAndRead(4, [&](WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderSetBlendConstant(pass, &row.constant);
            Procs().renderPassEncoderSetPipeline(pass, pipeline);
            Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
            Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
        });
        EXPECT_TRUE(ExactlyIn(texels, 4, row.expected, kBlue, 0, 0, 4, 4));
    }
}

// The same draw recorded in a bundle and executed in a pass under the
// pass's scissor equals the draw recorded in the pass itself.
TEST_F(D3D12DrawTest, BundleDrawsAsThePassWould) {
    if (IsSkipped()) {
        return;
    }
    WGPURenderPipeline pipeline = MakeDrawPipeline("fsRed", MakeLayout({}));
    ASSERT_FALSE(FromAPI(pipeline)->IsError());
    WGPUBuffer vertices =
        MakeBufferWith(kBigTriangle, sizeof(kBigTriangle), WGPUBufferUsage_Vertex);
    // Shared by both passes. A render bundle cannot set a scissor, so the pass has to do it and
    // the bundle's draw inherits it.
    const auto scissor = [](WGPURenderPassEncoder pass) {
        Procs().renderPassEncoderSetScissorRect(pass, 1, 1, 2, 2);
    };
    std::vector<uint32_t> direct = DrawAndRead(4, [&](WGPURenderPassEncoder pass) {
        scissor(pass);
        Procs().renderPassEncoderSetPipeline(pass, pipeline);
        Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
        Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    });

    const WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
    WGPURenderBundleEncoderDescriptor bundleDescriptor = {};
    // The formats and the sample count have to match those of the pass that executes the bundle,
    // here the RGBA8 target made by DrawAndRead.
    bundleDescriptor.colorFormatCount = 1;
    bundleDescriptor.colorFormats = &format;
    bundleDescriptor.sampleCount = 1;
    WGPURenderBundleEncoder bundleEncoder =
        Procs().deviceCreateRenderBundleEncoder(mDevice, &bundleDescriptor);
    // A bundle starts without a pipeline or vertex buffers from the pass, so it has to set its own
    // before drawing.
    Procs().renderBundleEncoderSetPipeline(bundleEncoder, pipeline);
    Procs().renderBundleEncoderSetVertexBuffer(bundleEncoder, 0, vertices, 0, WGPU_WHOLE_SIZE);
    Procs().renderBundleEncoderDraw(bundleEncoder, 3, 1, 0, 0);
    WGPURenderBundle bundle = Procs().renderBundleEncoderFinish(bundleEncoder, nullptr);
    Procs().renderBundleEncoderRelease(bundleEncoder);
    std::vector<uint32_t> bundled = DrawAndRead(4, [&](WGPURenderPassEncoder pass) {
        scissor(pass);
        Procs().renderPassEncoderExecuteBundles(pass, 1, &bundle);
    });
    // By now DrawAndRead has submitted the pass and waited for the read back, so the bundle is no
    // longer needed.
    Procs().renderBundleRelease(bundle);

    // The direct image is checked against fixed bounds first. Comparing the two images alone would
    // also succeed if both were wrong in the same way, or both empty.
    EXPECT_TRUE(ExactlyIn(direct, 4, kRed, kBlue, 1, 1, 3, 3));
    EXPECT_EQ(bundled, direct);
}

// A 4x pass drawing the lower-left half of the target resolves at its end
// into a single-sampled texture: red below the diagonal, blue above it, and
// on it texels that mix both (a partly covered texel's samples averaged).
TEST_F(D3D12DrawTest, FourSampleDrawIsResolved) {
    if (IsSkipped()) {
        return;
    }
    WGPURenderPipeline pipeline = MakeDrawPipeline(
        "fsRed", MakeLayout({}), WGPUTextureFormat_RGBA8Unorm, nullptr, nullptr, 4);
    ASSERT_FALSE(FromAPI(pipeline)->IsError());
    const float lowerLeft[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
    WGPUBuffer vertices = MakeBufferWith(lowerLeft, sizeof(lowerLeft), WGPUBufferUsage_Vertex);
    // The single-sampled texture receives the resolve and is the one copied out; the 4x texture
    // has no CopySrc usage and cannot be.
    WGPUTexture resolved = MakeTarget(8);
    WGPUTexture multisampled = MakeTarget(8, WGPUTextureFormat_RGBA8Unorm, 4);

    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPURenderPassColorAttachment color = {};
    color.view = MakeView(multisampled);
    color.resolveTarget = MakeView(resolved);
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    // Discards the individual samples. The resolve still takes place at the end of the pass, so
    // the averaged result is kept in the other texture.
    color.storeOp = WGPUStoreOp_Discard;
    color.clearValue = {0.0, 0.0, 1.0, 1.0};
    WGPURenderPassDescriptor passDescriptor = {};
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &color;
    WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &passDescriptor);
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    WGPUBuffer readback = RecordCopy(encoder, resolved, 8);
    Submit(encoder);
    const std::vector<uint32_t> texels = ReadTexels(readback, 8);
    // Fatal, because the loop below indexes 64 texels and a failed map returns none.
    ASSERT_EQ(texels.size(), 64u);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            SCOPED_TRACE(testing::Message() << "texel " << x << ", " << y);
            const uint32_t texel = texels[y * 8 + x];
            // In the target's space, where y points down, the triangle has its corners at (0, 8),
            // (8, 8) and (0, 0). Texel (2, 5) lies wholly inside it and (5, 2) wholly outside,
            // while a texel with x = y is cut by the edge.
            if (y > x) {
                EXPECT_EQ(texel, kRed);
            } else if (y < x) {
                EXPECT_EQ(texel, kBlue);
            } else {
                // For the cut texels the exact mix depends on where the samples lie, so the test
                // asks only that the red byte and the blue byte are both non-zero.
                EXPECT_NE(texel & 0xFF, 0u) << std::hex << texel;
                EXPECT_NE(texel & 0xFF0000, 0u) << std::hex << texel;
            }
        }
    }
}

// Occlusion queries around a visible draw and around one that back-face
// culling removes: non-zero and zero.
TEST_F(D3D12DrawTest, OcclusionQueriesCountVisibleDrawsOnly) {
    if (IsSkipped()) {
        return;
    }
    WGPURenderPipeline pipeline =
        MakeDrawPipeline("fsRed", MakeLayout({}), WGPUTextureFormat_RGBA8Unorm, nullptr, nullptr, 1,
                         WGPUCullMode_Back);
    ASSERT_FALSE(FromAPI(pipeline)->IsError());
    // Counter-clockwise (front facing) then clockwise.
    const float triangles[] = {-1.0f, -1.0f, 3.0f,  -1.0f, -1.0f, 3.0f,
                               -1.0f, -1.0f, -1.0f, 3.0f,  3.0f,  -1.0f};
    WGPUBuffer vertices = MakeBufferWith(triangles, sizeof(triangles), WGPUBufferUsage_Vertex);
    WGPUQuerySetDescriptor queryDescriptor = {};
    queryDescriptor.type = WGPUQueryType_Occlusion;
    queryDescriptor.count = 2;
    WGPUQuerySet queries = Procs().deviceCreateQuerySet(mDevice, &queryDescriptor);
    // Two 64-bit results, 16 bytes. They are resolved into this buffer and copied on, because
    // QueryResolve cannot be combined with MapRead.
    WGPUBuffer results = MakeBuffer(16, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
    WGPUBuffer readback = MakeBuffer(16, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);

    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPURenderPassColorAttachment color = {};
    color.view = MakeView(MakeTarget(4));
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor passDescriptor = {};
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &color;
    // Has to be named when the pass begins; the occlusion queries in the pass write to this set by
    // index.
    passDescriptor.occlusionQuerySet = queries;
    WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &passDescriptor);
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
    for (uint32_t query = 0; query < 2; ++query) {
        Procs().renderPassEncoderBeginOcclusionQuery(pass, query);
        // The first vertex follows the query: query 0 draws vertices 0 to 2, the front-facing
        // triangle, and query 1 draws 3 to 5, the same triangle wound the other way.
        Procs().renderPassEncoderDraw(pass, 3, 1, query * 3, 0);
        Procs().renderPassEncoderEndOcclusionQuery(pass);
    }
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    // Resolving is an encoder command, so it has to follow the end of the pass, and the copy in
    // turn has to follow the resolve.
    Procs().commandEncoderResolveQuerySet(encoder, queries, 0, 2, results, 0);
    Procs().commandEncoderCopyBufferToBuffer(encoder, results, 0, readback, 0, 16);
    Submit(encoder);
    Procs().querySetRelease(queries);

    WGPUBufferMapCallbackInfo callback = {};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
        *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
    };
    callback.userdata1 = &status;
    Wait(Procs().bufferMapAsync(readback, WGPUMapMode_Read, 0, 16, callback));
    ASSERT_EQ(status, WGPUMapAsyncStatus_Success);
    uint64_t counts[2] = {};
    std::memcpy(counts, Procs().bufferGetConstMappedRange(readback, 0, 16), 16);
    Procs().bufferUnmap(readback);
    // WebGPU promises no exact sample count for an occlusion query, only zero or non-zero, so the
    // test does not expect 16 for the 4x4 target.
    EXPECT_NE(counts[0], 0u) << "the visible draw";
    EXPECT_EQ(counts[1], 0u) << "the culled draw";
}

// A 64x64 swap chain (BGRA8, RenderAttachment | CopySrc) on a GLFW window:
// its frame, drawn with a triangle over the lower-left half of the clip
// square, reads back red below the diagonal and black above it, then
// presents.
TEST_F(D3D12DrawTest, SwapChainFrameIsDrawnReadAndPresented) {
    if (IsSkipped()) {
        return;
    }
    ASSERT_TRUE(utils::InitGlfw());
    veltProcSetProcs(GetProcs());
    // Window hints are global state in GLFW. Resetting them keeps hints set earlier in the process
    // from affecting this window.
    glfwDefaultWindowHints();
    // Stops GLFW from creating an OpenGL context for a window that is to be presented to by
    // Direct3D.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    GLFWwindow* window = glfwCreateWindow(64, 64, "frame", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    WGPUSurface surface = utils::MakeSurfaceFromGlfwWindow(mInstance, window);
    ASSERT_FALSE(FromAPI(surface)->IsError());

    WGPUSurfaceConfiguration configuration = {};
    configuration.device = mDevice;
    configuration.format = WGPUTextureFormat_BGRA8Unorm;
    // RenderAttachment alone would be enough to show the frame; CopySrc is what allows RecordCopy
    // to read it.
    configuration.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    configuration.width = 64;
    configuration.height = 64;
    configuration.alphaMode = WGPUCompositeAlphaMode_Opaque;
    configuration.presentMode = WGPUPresentMode_Fifo;
    Procs().surfaceConfigure(surface, &configuration);
    WGPUSurfaceTexture frame = {};
    Procs().surfaceGetCurrentTexture(surface, &frame);
    // Fatal, because without this status there may be no texture in frame to draw into.
    ASSERT_EQ(frame.status, WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);

    WGPURenderPipeline pipeline =
        MakeDrawPipeline("fsRed", MakeLayout({}), WGPUTextureFormat_BGRA8Unorm);
    ASSERT_FALSE(FromAPI(pipeline)->IsError());
    const float lowerLeft[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
    WGPUBuffer vertices = MakeBufferWith(lowerLeft, sizeof(lowerLeft), WGPUBufferUsage_Vertex);
    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    WGPUBuffer readback = RecordPassAndCopy(
        encoder, frame.texture, 64, {0.0, 0.0, 0.0, 1.0}, [&](WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderSetPipeline(pass, pipeline);
            Procs().renderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
            Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
        });
    Submit(encoder);
    // The copy has to be submitted before this call, since presenting gives the frame up and its
    // texture cannot be used in later submissions.
    EXPECT_EQ(Procs().surfacePresent(surface), WGPUStatus_Success);
    // The frame's texture was handed out by the surface and is not in mTextures, so it is released
    // here by hand.
    Procs().textureRelease(frame.texture);

    // BGRA8 in memory: red is bytes 00 00 FF FF. In framebuffer space the
    // triangle is (0, 64), (64, 64), (0, 0): texels below the diagonal
    // (y > x) are inside; those on it are left out of the test (the fill
    // rule decides them).
    const std::vector<uint32_t> texels = ReadTexels(readback, 64);
    ASSERT_EQ(texels.size(), 64u * 64u);
    int wrong = 0;
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            if (x == y) {
                continue;
            }
            const uint32_t expected = y > x ? 0xFFFF0000 : 0xFF000000;
            // The increment runs for each mismatch but the message is written for the first four
            // alone. A completely wrong image thus gives four messages and the full count below.
            if (texels[y * 64 + x] != expected && wrong++ < 4) {
                ADD_FAILURE() << "texel " << x << ", " << y << " is " << std::hex
                              << texels[y * 64 + x] << ", not " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);

    // Undone in the reverse order of creation: the surface refers to the window, so it goes before
    // the window, and the window goes before GLFW is shut down.
    Procs().surfaceUnconfigure(surface);
    Procs().surfaceRelease(surface);
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace
}  // namespace velt::native::d3d12
