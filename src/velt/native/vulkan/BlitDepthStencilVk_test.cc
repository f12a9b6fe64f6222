// The depth and stencil blits on lavapipe with the validation layers: buffer
// bytes into Depth16Unorm and stencil values into each stencil format, by
// the encoder's copy and by the queue's texture write, and depth copies into
// other layers of another mip level, read back and compared per texel with
// the same copies made natively and with what the bytes mean.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native::vulkan {
namespace {

// How the texels reach the destination.
enum class DsVkPath : uint8_t {
    Encoder,       // CopyBufferToTexture
    WriteTexture,  // the queue's staging upload
};

// Runs the same steps on mDevice, which copies natively, and on mBlitDevice, whose toggles turn
// depth and stencil copies into draws. The helpers take the device as an argument and move data to
// and from buffers in rows of 256 bytes, so a row of texels must not be longer than that.
class BlitDepthStencilVkTest : public VulkanDeviceTest {
  protected:
    BlitDepthStencilVkTest() { mShareDevice = true; }

    void SetUp() override {
        // Must be in the list before the base SetUp creates mDevice, since one of the tested
        // stencil formats depends on this feature.
        mRequiredFeatures = {WGPUFeatureName_Depth32FloatStencil8};
        VulkanDeviceTest::SetUp();
        std::string message;
        // One device carries all three toggles. Each test later looks at the pipeline store of
        // this device to see that its own kind of blit took place.
        mBlitDevice =
            CreateDevice({"use_blit_for_buffer_to_depth_texture_copy",
                          "use_blit_for_buffer_to_stencil_texture_copy",
                          "use_blit_for_depth_texture_to_texture_copy_to_nonzero_subresource"},
                         {}, &message);
        ASSERT_NE(mBlitDevice, nullptr) << message;
    }

    void TearDown() override {
        if (mBlitDevice != nullptr) {
            Procs().deviceRelease(mBlitDevice);
        }
        VulkanDeviceTest::TearDown();
    }

    // The render attachment usage is there for Clear and DepthIsAQuarter, which draw to the
    // texture or test against it. The caller owns the returned texture and releases it.
    WGPUTexture Texture(WGPUDevice device,
                        WGPUTextureFormat format,
                        WGPUExtent3D size,
                        uint32_t levels) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage =
            WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_RenderAttachment;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = size;
        descriptor.format = format;
        descriptor.mipLevelCount = levels;
        descriptor.sampleCount = 1;
        return Procs().deviceCreateTexture(device, &descriptor);
    }

    // Clears both aspects of every layer of `level` to depth 0.25 and
    // stencil 0x33 (whichever the format has).
    void Clear(WGPUDevice device,
               WGPUTexture texture,
               uint32_t level,
               uint32_t layers,
               bool depth,
               bool stencil) {
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
        // A render attachment has to be a single layer of a single level, so each layer gets a
        // view and a pass of its own.
        for (uint32_t layer = 0; layer < layers; ++layer) {
            WGPUTextureViewDescriptor viewDescriptor = {};
            viewDescriptor.dimension = WGPUTextureViewDimension_2D;
            viewDescriptor.baseMipLevel = level;
            viewDescriptor.mipLevelCount = 1;
            viewDescriptor.baseArrayLayer = layer;
            viewDescriptor.arrayLayerCount = 1;
            viewDescriptor.aspect = WGPUTextureAspect_All;
            WGPUTextureView view = Procs().textureCreateView(texture, &viewDescriptor);
            WGPURenderPassDepthStencilAttachment attachment = {};
            attachment.view = view;
            // The load and store operations of an aspect that the format lacks must stay
            // undefined, or validation rejects the pass.
            attachment.depthLoadOp = depth ? WGPULoadOp_Clear : WGPULoadOp_Undefined;
            attachment.depthStoreOp = depth ? WGPUStoreOp_Store : WGPUStoreOp_Undefined;
            attachment.depthClearValue = 0.25f;
            attachment.stencilLoadOp = stencil ? WGPULoadOp_Clear : WGPULoadOp_Undefined;
            attachment.stencilStoreOp = stencil ? WGPUStoreOp_Store : WGPUStoreOp_Undefined;
            attachment.stencilClearValue = 0x33;
            WGPURenderPassDescriptor pass = {};
            pass.depthStencilAttachment = &attachment;
            WGPURenderPassEncoder passEncoder =
                Procs().commandEncoderBeginRenderPass(encoder, &pass);
            // The pass ends without a draw: the clear is done by its load operations and kept by
            // its store operations.
            Procs().renderPassEncoderEnd(passEncoder);
            Procs().renderPassEncoderRelease(passEncoder);
            Procs().textureViewRelease(view);
        }
        Submit(device, encoder);
    }

    // Finishes and releases the encoder, so a caller must not touch it afterwards. The call does
    // not wait for the GPU; Read does that when it maps its buffer.
    void Submit(WGPUDevice device, WGPUCommandEncoder encoder) {
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        WGPUQueue queue = Procs().deviceGetQueue(device);
        Procs().queueSubmit(queue, 1, &commands);
        Procs().queueRelease(queue);
        Procs().commandBufferRelease(commands);
        Procs().commandEncoderRelease(encoder);
    }

    // `bytes` (rows of `width` texels of `texelSize`, layer after layer)
    // into `layers` layers of `level` from layer `firstLayer`, by `path`.
    void Upload(WGPUDevice device,
                WGPUTexture texture,
                WGPUTextureAspect aspect,
                uint32_t level,
                uint32_t firstLayer,
                WGPUExtent3D size,
                uint32_t texelSize,
                const std::vector<uint8_t>& bytes,
                DsVkPath path) {
        const uint32_t tight = size.width * texelSize;
        WGPUTexelCopyTextureInfo at = {texture, level, {0, 0, firstLayer}, aspect};
        // A queue write accepts tightly packed rows at any stride, so this path needs no padding
        // and no buffer of its own.
        if (path == DsVkPath::WriteTexture) {
            WGPUTexelCopyBufferLayout layout = {0, tight, size.height};
            WGPUQueue queue = Procs().deviceGetQueue(device);
            Procs().queueWriteTexture(queue, &at, bytes.data(), bytes.size(), &layout, &size);
            Procs().queueRelease(queue);
            return;
        }
        // Rows padded to 256 bytes, from an offset of 512.
        const uint32_t rows = size.height * size.depthOrArrayLayers;
        // The 512 leading bytes and the ends of the rows hold 0xEE, so a copy that ignores the
        // offset or the stride brings recognisable bytes into the texture. The size is a multiple
        // of 4, as a queue write to a buffer requires.
        std::vector<uint8_t> padded(512 + size_t{rows} * 256, 0xEE);
        for (uint32_t r = 0; r < rows; ++r) {
            // For a 5x3 copy of two-byte texels a tight row has 10 bytes. Row 4, the second row of
            // the second layer, moves from byte 40 to byte 512 + 4 * 256 = 1536.
            std::memcpy(&padded[512 + size_t{r} * 256], &bytes[size_t{r} * tight], tight);
        }
        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
        descriptor.size = padded.size();
        WGPUBuffer buffer = Procs().deviceCreateBuffer(device, &descriptor);
        WGPUQueue queue = Procs().deviceGetQueue(device);
        Procs().queueWriteBuffer(queue, buffer, 0, padded.data(), padded.size());
        Procs().queueRelease(queue);
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
        // Rows per image equal the copy's height, so the second layer follows the first without a
        // gap, just as the padded rows were laid out.
        WGPUTexelCopyBufferInfo from = {{512, 256, size.height}, buffer};
        Procs().commandEncoderCopyBufferToTexture(encoder, &from, &at, &size);
        Submit(device, encoder);
        Procs().bufferRelease(buffer);
    }

    // The texels of `aspect` of `layers` layers of `level`, tightly packed.
    std::vector<uint8_t> Read(WGPUDevice device,
                              WGPUTexture texture,
                              WGPUTextureAspect aspect,
                              uint32_t level,
                              WGPUExtent3D size,
                              uint32_t texelSize) {
        const uint32_t rows = size.height * size.depthOrArrayLayers;
        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        // A full 256 bytes for each row, including the last one, which keeps the size a multiple
        // of 4 as mapping requires.
        descriptor.size = uint64_t{rows} * 256;
        WGPUBuffer readback = Procs().deviceCreateBuffer(device, &descriptor);
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
        // Reading starts at layer 0 whatever layers were written, so callers ask for enough layers
        // to cover the untouched ones too.
        WGPUTexelCopyTextureInfo from = {texture, level, {0, 0, 0}, aspect};
        WGPUTexelCopyBufferInfo into = {{0, 256, size.height}, readback};
        Procs().commandEncoderCopyTextureToBuffer(encoder, &from, &into, &size);
        Submit(device, encoder);

        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        WGPUBufferMapCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
        };
        info.userdata1 = &status;
        WGPUFutureWaitInfo wait = {
            Procs().bufferMapAsync(readback, WGPUMapMode_Read, 0, descriptor.size, info), 0};
        // Blocks until the buffer is mapped, which also means that the submitted copy has
        // finished.
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_EQ(status, WGPUMapAsyncStatus_Success);
        std::vector<uint8_t> texels;
        const auto* mapped = static_cast<const uint8_t*>(
            Procs().bufferGetConstMappedRange(readback, 0, descriptor.size));
        // If the mapping failed the result stays empty, and callers see that in its size.
        // Otherwise the padding of each row is dropped here.
        if (mapped != nullptr) {
            for (uint32_t r = 0; r < rows; ++r) {
                texels.insert(texels.end(), mapped + size_t{r} * 256,
                              mapped + size_t{r} * 256 + size.width * texelSize);
            }
        }
        Procs().bufferUnmap(readback);
        Procs().bufferRelease(readback);
        return texels;
    }

    // Whether every texel of `layer` of `level` (4x2) holds a depth in
    // (0.24, 0.26), for formats whose depth cannot be copied out: a pass
    // keeping both aspects draws at z 0.24 with compare Less into the red
    // channel and at z 0.26 with compare Greater into the green one.
    bool DepthIsAQuarter(WGPUDevice device,
                         WGPUTexture texture,
                         WGPUTextureFormat format,
                         uint32_t level,
                         uint32_t layer) {
        // The attachments of a pass must have the same size, so this 4x2 target fits only a level
        // of 4x2.
        WGPUTexture color = Texture(device, WGPUTextureFormat_RGBA8Unorm, {4, 2, 1}, 1);
        WGPURenderPipeline pipelines[2];
        const char* depths[2] = {"0.24", "0.26"};
        // The new depth is on the left of the comparison. Less passes where 0.24 < stored, Greater
        // where 0.26 > stored. A stored 0.25 passes both and turns red and green on; 0.3 passes
        // only the first and 0 only the second.
        const WGPUCompareFunction compares[2] = {WGPUCompareFunction_Less,
                                                 WGPUCompareFunction_Greater};
        // Each draw writes its own channel, so the second one cannot cover up a failed first one.
        const WGPUColorWriteMask masks[2] = {WGPUColorWriteMask_Red, WGPUColorWriteMask_Green};
        for (int i = 0; i < 2; ++i) {
            // A triangle with corners (-1, -1), (3, -1) and (-1, 3) covers the whole viewport, so
            // each pixel is tested. With w = 1 the z put into the shader text is the depth that
            // gets compared.
            const std::string wgsl =
                std::string(
                    "@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {\n"
                    "    const pos = array(vec2f(-1, -1), vec2f(3, -1), vec2f(-1, 3));\n"
                    "    return vec4f(pos[i], ") +
                depths[i] +
                ", 1.0);\n}\n"
                "@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }\n";
            WGPUShaderSourceWGSL source = {};
            source.chain.sType = WGPUSType_ShaderSourceWGSL;
            source.code = {wgsl.c_str(), WGPU_STRLEN};
            WGPUShaderModuleDescriptor moduleDescriptor = {};
            moduleDescriptor.nextInChain = &source.chain;
            WGPUShaderModule module = Procs().deviceCreateShaderModule(device, &moduleDescriptor);
            WGPUDepthStencilState depthStencil = {};
            depthStencil.format = format;
            // Without this the first draw would replace the stored depth with 0.24, and the second
            // would test against that value.
            depthStencil.depthWriteEnabled = WGPUOptionalBool_False;
            depthStencil.depthCompare = compares[i];
            // The stencil test lets everything through, and the keep operations with a zero write
            // mask leave the stored stencil as it is.
            depthStencil.stencilFront = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                                         WGPUStencilOperation_Keep, WGPUStencilOperation_Keep};
            depthStencil.stencilBack = depthStencil.stencilFront;
            depthStencil.stencilReadMask = 0xFF;
            depthStencil.stencilWriteMask = 0;
            WGPUColorTargetState target = {};
            target.format = WGPUTextureFormat_RGBA8Unorm;
            target.writeMask = masks[i];
            WGPUFragmentState fragment = {};
            fragment.module = module;
            fragment.entryPoint = {"fs", WGPU_STRLEN};
            fragment.targetCount = 1;
            fragment.targets = &target;
            WGPURenderPipelineDescriptor descriptor = {};
            descriptor.vertex.module = module;
            descriptor.vertex.entryPoint = {"vs", WGPU_STRLEN};
            descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
            descriptor.depthStencil = &depthStencil;
            descriptor.multisample.count = 1;
            descriptor.multisample.mask = 0xFFFFFFFF;
            descriptor.fragment = &fragment;
            pipelines[i] = Procs().deviceCreateRenderPipeline(device, &descriptor);
            Procs().shaderModuleRelease(module);
        }
        WGPUTextureViewDescriptor viewDescriptor = {};
        viewDescriptor.dimension = WGPUTextureViewDimension_2D;
        viewDescriptor.baseMipLevel = level;
        viewDescriptor.mipLevelCount = 1;
        viewDescriptor.baseArrayLayer = layer;
        viewDescriptor.arrayLayerCount = 1;
        viewDescriptor.aspect = WGPUTextureAspect_All;
        WGPUTextureView depthView = Procs().textureCreateView(texture, &viewDescriptor);
        WGPUTextureView colorView = Procs().textureCreateView(color, nullptr);
        WGPURenderPassColorAttachment colorAttachment = {};
        colorAttachment.view = colorView;
        colorAttachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        colorAttachment.loadOp = WGPULoadOp_Clear;
        colorAttachment.storeOp = WGPUStoreOp_Store;
        // Starts from zero, so a pixel that fails a depth test keeps 0 in the channel of that
        // draw.
        colorAttachment.clearValue = {0, 0, 0, 0};
        WGPURenderPassDepthStencilAttachment depthAttachment = {};
        depthAttachment.view = depthView;
        // Both aspects are loaded and stored, so the probe leaves the texture as it found it. The
        // stencil operations below are set without a condition, so the format must have a stencil
        // aspect as well as depth.
        depthAttachment.depthLoadOp = WGPULoadOp_Load;
        depthAttachment.depthStoreOp = WGPUStoreOp_Store;
        depthAttachment.stencilLoadOp = WGPULoadOp_Load;
        depthAttachment.stencilStoreOp = WGPUStoreOp_Store;
        WGPURenderPassDescriptor pass = {};
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &colorAttachment;
        pass.depthStencilAttachment = &depthAttachment;
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
        WGPURenderPassEncoder passEncoder = Procs().commandEncoderBeginRenderPass(encoder, &pass);
        // Both draws can share one pass, since neither changes the depth or the stencil.
        for (WGPURenderPipeline pipeline : pipelines) {
            Procs().renderPassEncoderSetPipeline(passEncoder, pipeline);
            Procs().renderPassEncoderDraw(passEncoder, 3, 1, 0, 0);
        }
        Procs().renderPassEncoderEnd(passEncoder);
        Procs().renderPassEncoderRelease(passEncoder);
        Submit(device, encoder);
        const std::vector<uint8_t> read =
            Read(device, color, WGPUTextureAspect_All, 0, {4, 2, 1}, 4);
        for (WGPURenderPipeline pipeline : pipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        Procs().textureViewRelease(depthView);
        Procs().textureViewRelease(colorView);
        Procs().textureRelease(color);
        // False from the start if the readback came back empty or short. After that, one pixel
        // without full red and green is enough to make the answer false.
        bool quarter = read.size() == 4 * 2 * 4;
        for (size_t i = 0; i + 4 <= read.size(); i += 4) {
            quarter = quarter && read[i] == 255 && read[i + 1] == 255;
        }
        return quarter;
    }

    // Drains the debug layer messages of the given device into a throwaway error, whose own text
    // does not matter, and reports each as a separate failure. The tests use it for mBlitDevice.
    void ExpectNoMessagesOn(WGPUDevice device) {
        std::unique_ptr<ErrorData> messages = VELT_VALIDATION_ERROR("x");
        static_cast<Device*>(FromAPI(device))->AppendDebugLayerMessages(messages.get());
        for (const std::string& message : messages->GetBackendMessages()) {
            ADD_FAILURE() << "validation message: " << message;
        }
    }

    WGPUDevice mBlitDevice = nullptr;
};

const char* DsVkPathName(DsVkPath path) {
    return path == DsVkPath::Encoder ? "Encoder" : "WriteTexture";
}

// Bytes b0 b1 give the depth (b1 x 256 + b0) / 65535, which Depth16Unorm
// stores back as the same two bytes: the blit's texels read back equal the
// bytes and the native copy's, on layers 1 and 2 of mip 1, by both paths.
TEST_F(BlitDepthStencilVkTest, Depth16UnormFromBytes) {
    const WGPUExtent3D size = {5, 3, 2};
    std::vector<uint8_t> bytes(size_t{size.width} * size.height * size.depthOrArrayLayers * 2);
    // A fixed seed, so both devices and both paths get the same bytes. The top eight bits are
    // used, as the low ones of this generator repeat quickly.
    uint32_t state = 99;
    for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    // The extremes and a value whose low byte alone is set.
    bytes[0] = 0;
    bytes[1] = 0;
    bytes[2] = 0xFF;
    bytes[3] = 0xFF;
    // The smallest non-zero depth, 1 / 65535. If the blit swapped the two bytes it would write 256
    // / 65535 instead.
    bytes[4] = 0x01;
    bytes[5] = 0x00;
    for (DsVkPath path : {DsVkPath::Encoder, DsVkPath::WriteTexture}) {
        SCOPED_TRACE(DsVkPathName(path));
        std::vector<std::vector<uint8_t>> results;
        for (WGPUDevice device : {mDevice, mBlitDevice}) {
            // Level 1 of 10x6 is 5x3, so the upload covers the level in full, which WebGPU demands
            // of copies into depth textures.
            WGPUTexture texture = Texture(device, WGPUTextureFormat_Depth16Unorm, {10, 6, 3}, 2);
            std::vector<uint8_t> read;
            const std::string error = CatchError(device, [&] {
                Upload(device, texture, WGPUTextureAspect_DepthOnly, 1, 1, size, 2, bytes, path);
                // Three layers are read for two written ones, to see layer 0 as well.
                read = Read(device, texture, WGPUTextureAspect_DepthOnly, 1, {5, 3, 3}, 2);
            });
            EXPECT_EQ(error, "");
            Procs().textureRelease(texture);
            // Layer 0 was never written: zero from the lazy clear.
            ASSERT_EQ(read.size(), bytes.size() / 2 * 3);
            // One layer is 5 * 3 * 2 = 30 bytes, half of the 60 uploaded. The readback therefore
            // has 90 bytes, of which the first 30 must be zero.
            EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + bytes.size() / 2),
                      std::vector<uint8_t>(bytes.size() / 2, 0));
            // Keeps layers 1 and 2. The device order in the loop makes entry 0 the native result
            // and entry 1 that of the blit.
            results.emplace_back(read.begin() + bytes.size() / 2, read.end());
        }
        EXPECT_EQ(results[0], bytes) << "native";
        EXPECT_EQ(results[1], bytes) << "blit";
    }
    // The bytes alone cannot tell a blit from a native copy. The pipeline's existence shows that
    // the toggle took effect.
    EXPECT_NE(FromAPI(mBlitDevice)->GetInternalPipelines()->depthBlitPipeline, nullptr);
    ExpectNoValidationMessages();
    ExpectNoMessagesOn(mBlitDevice);
}

// Stencil values 0, 1, 0x80, 0xA5 and 0xFF over three layers round-trip into
// each stencil format by both paths; a destination with depth keeps the
// depth it was cleared to (read back from Depth32FloatStencil8, probed by
// depth tests in both), and the layer the copy does not reach keeps its
// stencil.
TEST_F(BlitDepthStencilVkTest, StencilValuesOverThreeLayers) {
    const WGPUExtent3D size = {4, 2, 3};
    const uint8_t kValues[] = {0, 1, 0x80, 0xA5, 0xFF};
    std::vector<uint8_t> bytes(size_t{size.width} * size.height * size.depthOrArrayLayers);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Steps through the values by 3. As 3 and 5 share no factor, five neighbouring texels take
        // all five values: texels 0 to 4 get 0, 0xA5, 1, 0xFF and 0x80.
        bytes[i] = kValues[(i * 3 + i / 8) % 5];
    }
    const struct {
        const char* name;
        WGPUTextureFormat format;
        // Whether the format has a depth aspect, which decides if Clear may touch depth and if the
        // depth is probed afterwards.
        bool depth;
    } formats[] = {
        {"Stencil8", WGPUTextureFormat_Stencil8, false},
        {"Depth24PlusStencil8", WGPUTextureFormat_Depth24PlusStencil8, true},
        {"Depth32FloatStencil8", WGPUTextureFormat_Depth32FloatStencil8, true},
    };
    float quarter = 0.25f;
    std::vector<uint8_t> quarterBytes(4);
    // 0.25 is exact in binary32, so the depth read back can be compared byte for byte.
    std::memcpy(quarterBytes.data(), &quarter, 4);
    for (const auto& format : formats) {
        for (DsVkPath path : {DsVkPath::Encoder, DsVkPath::WriteTexture}) {
            SCOPED_TRACE(std::string(format.name) + " " + DsVkPathName(path));
            for (WGPUDevice device : {mDevice, mBlitDevice}) {
                SCOPED_TRACE(device == mDevice ? "native" : "blit");
                // Level 1 is 4x2, the size that DepthIsAQuarter expects, and there is one layer
                // more than the upload fills.
                WGPUTexture texture = Texture(device, format.format, {8, 4, 4}, 2);
                std::vector<uint8_t> stencil;
                std::vector<uint8_t> depth;
                const std::string error = CatchError(device, [&] {
                    // Must come before the upload, which then replaces the stencil of layers 0 to
                    // 2. The cleared 0x33 is not among the test values, so a texel that was missed
                    // cannot pass for a written one.
                    Clear(device, texture, 1, 4, format.depth, true);
                    Upload(device, texture, WGPUTextureAspect_StencilOnly, 1, 0, size, 1, bytes,
                           path);
                    stencil = Read(device, texture, WGPUTextureAspect_StencilOnly, 1, {4, 2, 4}, 1);
                    // WebGPU does not let the depth of Depth24PlusStencil8 be copied to a buffer.
                    // For the other formats the vector stays empty and the byte comparison further
                    // down has nothing to do.
                    if (format.format == WGPUTextureFormat_Depth32FloatStencil8) {
                        depth = Read(device, texture, WGPUTextureAspect_DepthOnly, 1, {4, 2, 4}, 4);
                    }
                    if (format.depth) {
                        // All four layers are probed, because a stencil blit draws into a
                        // depth-stencil attachment and could disturb the depth in the layers it
                        // reaches.
                        for (uint32_t layer = 0; layer < 4; ++layer) {
                            EXPECT_TRUE(DepthIsAQuarter(device, texture, format.format, 1, layer))
                                << "layer " << layer;
                        }
                    }
                });
                EXPECT_EQ(error, "");
                Procs().textureRelease(texture);
                // 24 bytes were uploaded as three layers of 8 texels; the four layers read back
                // have 32.
                ASSERT_EQ(stencil.size(), bytes.size() / 3 * 4);
                EXPECT_EQ(std::vector<uint8_t>(stencil.begin(), stencil.begin() + bytes.size()),
                          bytes);
                // The last 8 texels belong to layer 3, which the upload did not reach.
                EXPECT_EQ(std::vector<uint8_t>(stencil.begin() + bytes.size(), stencil.end()),
                          std::vector<uint8_t>(bytes.size() / 3, 0x33));
                for (size_t i = 0; i + 4 <= depth.size(); i += 4) {
                    EXPECT_EQ(std::vector<uint8_t>(depth.begin() + i, depth.begin() + i + 4),
                              quarterBytes)
                        << "depth texel " << i / 4;
                }
            }
        }
    }
    // One pipeline for each of the three stencil formats. The encoder copy and the queue write use
    // the same one, so the second path adds none.
    EXPECT_EQ(FromAPI(mBlitDevice)->GetInternalPipelines()->stencilBlitPipelines.size(), 3u);
    ExpectNoValidationMessages();
    ExpectNoMessagesOn(mBlitDevice);
}

// Source layers 0 and 1 of a 4x4 Depth16Unorm texture into layers 3 and 4 of
// mip 1 of an 8x8 one: layer 0 read in place, layer 1 through a temporary
// texture; the other destination layers keep their depth.
TEST_F(BlitDepthStencilVkTest, DepthToDepthIntoLayersOfMipOne) {
    const WGPUExtent3D size = {4, 4, 2};
    std::vector<uint8_t> bytes(size_t{size.width} * size.height * size.depthOrArrayLayers * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // As 37 is odd, the 64 bytes are all different modulo 256, so a swapped texel, row or
        // layer would be noticed.
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    for (WGPUDevice device : {mDevice, mBlitDevice}) {
        SCOPED_TRACE(device == mDevice ? "native" : "blit");
        WGPUTexture source = Texture(device, WGPUTextureFormat_Depth16Unorm, {4, 4, 2}, 1);
        // Level 1 of 8x8 is 4x4, the full size of the source, because WebGPU allows depth copies
        // only for whole subresources. Six layers leave some untouched on both sides of the
        // target.
        WGPUTexture destination = Texture(device, WGPUTextureFormat_Depth16Unorm, {8, 8, 6}, 2);
        std::vector<uint8_t> read;
        const std::string error = CatchError(device, [&] {
            Upload(device, source, WGPUTextureAspect_DepthOnly, 0, 0, size, 2, bytes,
                   DsVkPath::WriteTexture);
            // Gives the six layers of level 1 a known depth, so that layers the copy should not
            // reach can be checked afterwards.
            Clear(device, destination, 1, 6, /*depth=*/true, /*stencil=*/false);
            WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
            WGPUTexelCopyTextureInfo from = {source, 0, {0, 0, 0}, WGPUTextureAspect_All};
            // The destination starts at layer 3 and the source at layer 0, so a blit that confused
            // the two layer numbers would write to the wrong place.
            WGPUTexelCopyTextureInfo to = {destination, 1, {0, 0, 3}, WGPUTextureAspect_All};
            Procs().commandEncoderCopyTextureToTexture(encoder, &from, &to, &size);
            Submit(device, encoder);
            read = Read(device, destination, WGPUTextureAspect_DepthOnly, 1, {4, 4, 6}, 2);
        });
        EXPECT_EQ(error, "");
        Procs().textureRelease(source);
        Procs().textureRelease(destination);
        const size_t layerBytes = 4 * 4 * 2;
        ASSERT_EQ(read.size(), layerBytes * 6);
        // A layer has 32 bytes, so layers 3 and 4 are bytes 96 to 159 of the readback and must
        // equal the 64 source bytes.
        EXPECT_EQ(
            std::vector<uint8_t>(read.begin() + 3 * layerBytes, read.begin() + 5 * layerBytes),
            bytes);
        // 0.25 in Depth16Unorm: 16384 (0x4000).
        std::vector<uint8_t> cleared;
        // 0.25 * 65535 is 16383.75, which rounds to 16384. The low byte comes first, so each texel
        // reads as 00 40.
        for (size_t i = 0; i < 4 * 4; ++i) {
            cleared.push_back(0x00);
            cleared.push_back(0x40);
        }
        for (uint32_t layer : {0u, 1u, 2u, 5u}) {
            EXPECT_EQ(std::vector<uint8_t>(read.begin() + layer * layerBytes,
                                           read.begin() + (layer + 1) * layerBytes),
                      cleared)
                << "layer " << layer;
        }
    }
    // Both layers, the one read in place and the one read through the temporary texture, share one
    // pipeline. A native copy would have left the store empty.
    EXPECT_EQ(FromAPI(mBlitDevice)->GetInternalPipelines()->depthToDepthBlitPipelines.size(), 1u);
    ExpectNoValidationMessages();
    ExpectNoMessagesOn(mBlitDevice);
}

}  // namespace
}  // namespace velt::native::vulkan
