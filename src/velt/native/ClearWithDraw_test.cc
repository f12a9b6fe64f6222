// Clearing by drawing on the null backend: which attachments are drawn, the
// generated fragment shader, the clear values' bytes and what a render pass
// records. The pixels are checked on lavapipe (ClearWithDrawVk_test.cc).
#include "velt/native/ClearWithDraw.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/TextureView.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// Checks clearing by drawing at two levels: helper functions called directly with hand-built keys
// and descriptors, and whole render passes recorded through the C API whose commands are then read
// back. Tests make their devices, views and attachments with the fixture's helpers, which keep the
// handles in shared vectors until TearDown. Uncaptured errors of the devices collect in one list,
// which the fixture's tests compare with what they expect, usually nothing. Recorded passes can
// also be checked through the device's internal pipeline store, where the clearing pipelines sit
// under their keys. A final test without a device covers the equality and hash of those keys.
class ClearWithDrawTest : public NullDeviceTest {
  protected:
    // Releases views before their textures and textures before their devices, so that no object is
    // released after the device it came from. Command buffers are not tracked here; a test that
    // gets one from RecordPass has to release it.
    void TearDown() override {
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUDevice device : mDevices) {
            Procs().deviceRelease(device);
        }
        NullDeviceTest::TearDown();
    }

    // Makes a device with the named toggles enabled and registers it for release in TearDown. A
    // failed request comes back as null and is not registered, so callers assert on the result
    // before using it.
    WGPUDevice MakeDevice(const std::vector<const char*>& toggles) {
        WGPUDeviceDescriptor descriptor = {};
        // The lambda captures nothing because it has to convert to a plain C function pointer; the
        // list it appends to reaches it through userdata1 instead.
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* userdata1, void*) {
                static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(message));
            };
        // The address stays valid for as long as the devices can report, because TearDown releases
        // them before the fixture's members are destroyed. All devices of a test share this list,
        // so a message alone does not tell which device raised it.
        descriptor.uncapturedErrorCallbackInfo.userdata1 = &mErrors;
        WGPUDevice device = RequestToggledDevice(descriptor, toggles);
        if (device != nullptr) {
            mDevices.push_back(device);
        }
        return device;
    }

    // Makes a 4 by 4 texture with one mip level and returns its default view. The fixture keeps
    // both handles, so the result is borrowed and a test must not release it. The same path serves
    // colour, multisampled and depth-stencil attachments.
    WGPUTextureView View(WGPUDevice device, WGPUTextureFormat format, uint32_t sampleCount = 1) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {4, 4, 1};
        descriptor.format = format;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = sampleCount;
        // The texture has to be stored first, because the next line takes it from the back of the
        // list to create the view.
        mTextures.push_back(Procs().deviceCreateTexture(device, &descriptor));
        mViews.push_back(Procs().textureCreateView(mTextures.back(), nullptr));
        return mViews.back();
    }

    static WGPURenderPassColorAttachment Attachment(WGPUTextureView view,
                                                    WGPULoadOp loadOp,
                                                    WGPUColor clearValue) {
        WGPURenderPassColorAttachment attachment = {};
        attachment.view = view;
        // Zero initialisation would leave slice 0 here, which is a real index. WebGPU accepts a
        // depth slice only for 3D views, and the views made above are 2D, so the undefined marker
        // is needed for the pass to validate.
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = loadOp;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = clearValue;
        return attachment;
    }

    // Begins and ends one pass of `attachments` and returns the finished
    // command buffer (owned by the caller).
    WGPUCommandBuffer RecordPass(WGPUDevice device,
                                 const std::vector<WGPURenderPassColorAttachment>& attachments,
                                 const WGPURenderPassDepthStencilAttachment* depthStencil = nullptr) {
        // No draw is issued between begin and end, so any command found inside the finished pass
        // was put there by the implementation. That lets the tests compare the complete command
        // list.
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
        WGPURenderPassDescriptor descriptor = {};
        descriptor.colorAttachmentCount = attachments.size();
        // Only a pointer is stored, so the vector must outlive the begin call; as a reference
        // parameter it lasts for the whole method.
        descriptor.colorAttachments = attachments.data();
        descriptor.depthStencilAttachment = depthStencil;
        WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        Procs().commandEncoderRelease(encoder);
        return commandBuffer;
    }

    // Messages in the order they arrive. Comparing the whole list with an empty one, rather than
    // its size with zero, makes a failing test print the messages.
    std::vector<std::string> mErrors;
    std::vector<WGPUDevice> mDevices;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUTextureView> mViews;
};

// The toggles are requested by name. No device in these tests enables both, so a result can be
// attributed to one of them.
constexpr const char* kBigIntegerToggle = "apply_clear_big_integer_color_value_with_draw";
constexpr const char* kClearColorToggle = "clear_color_with_draw";

// Which attachments the draw clears: only Clear load ops with a view, every
// one with clear_color_with_draw, and with the big-integer toggle alone the
// 32-bit integer formats holding a value a float cannot represent exactly,
// among the format's own components.
TEST_F(ClearWithDrawTest, IsClearedWithDrawDecidesByToggleFormatAndValue) {
    // Three devices that differ only in their toggles, so the same format and value can be tried
    // under each rule.
    WGPUDevice none = MakeDevice({});
    WGPUDevice big = MakeDevice({kBigIntegerToggle});
    WGPUDevice all = MakeDevice({kClearColorToggle});
    ASSERT_NE(none, nullptr);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(all, nullptr);
    struct Case {
        const char* name;
        WGPUDevice device;
        WGPUTextureFormat format;
        wgpu::LoadOp loadOp;
        Color value;
        bool expected;
    };
    // The values sit around 2^24 because a float has 24 significant bits: 16777216 is exact, while
    // 16777217 would round to 16777216 and 4294967295 to 4294967296. The negative value for
    // R32Uint becomes 0 once clamped to the unsigned range, and a 16-bit component cannot exceed
    // 65535, so neither needs the draw. For RG32Sint a large blue or alpha does not count, as the
    // format stores only red and green.
    const std::vector<Case> cases = {
        {"no toggle", none, WGPUTextureFormat_RGBA32Uint, wgpu::LoadOp::Clear, {16777217, 0, 0, 0}, false},
        {"uint 2^24 + 1", big, WGPUTextureFormat_RGBA32Uint, wgpu::LoadOp::Clear, {16777217, 0, 0, 0}, true},
        {"uint 2^24", big, WGPUTextureFormat_RGBA32Uint, wgpu::LoadOp::Clear, {16777216, 0, 0, 0}, false},
        {"uint alpha", big, WGPUTextureFormat_RGBA32Uint, wgpu::LoadOp::Clear, {0, 0, 0, 4294967295.0}, true},
        {"load op Load", big, WGPUTextureFormat_RGBA32Uint, wgpu::LoadOp::Load, {16777217, 0, 0, 0}, false},
        {"sint -2^24 - 1", big, WGPUTextureFormat_RG32Sint, wgpu::LoadOp::Clear, {-16777217, 0, 0, 0}, true},
        {"sint -2^24", big, WGPUTextureFormat_RG32Sint, wgpu::LoadOp::Clear, {-16777216, 16777216, 0, 0}, false},
        {"sint green 2^24 + 1", big, WGPUTextureFormat_RG32Sint, wgpu::LoadOp::Clear, {0, 16777217, 0, 0}, true},
        {"RG32Sint blue unchecked", big, WGPUTextureFormat_RG32Sint, wgpu::LoadOp::Clear, {0, 0, 16777217, -16777217}, false},
        {"R32Uint green unchecked", big, WGPUTextureFormat_R32Uint, wgpu::LoadOp::Clear, {1, 16777217, 0, 0}, false},
        {"uint negative is clamped natively", big, WGPUTextureFormat_R32Uint, wgpu::LoadOp::Clear, {-16777217, 0, 0, 0}, false},
        {"R32Sint 2^31 - 1", big, WGPUTextureFormat_R32Sint, wgpu::LoadOp::Clear, {2147483647.0, 0, 0, 0}, true},
        {"16-bit integers", big, WGPUTextureFormat_RGBA16Uint, wgpu::LoadOp::Clear, {16777217, 0, 0, 0}, false},
        {"float format", big, WGPUTextureFormat_RGBA32Float, wgpu::LoadOp::Clear, {16777217, 0, 0, 0}, false},
        {"every clear", all, WGPUTextureFormat_RGBA8Unorm, wgpu::LoadOp::Clear, {0.5, 0, 0, 1}, true},
        {"not a load", all, WGPUTextureFormat_RGBA8Unorm, wgpu::LoadOp::Load, {0.5, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a view from its own device, since WebGPU objects belong to the device
        // that created them.
        WGPUTextureView view = View(c.device, c.format);
        EXPECT_EQ(IsClearedWithDraw(FromAPI(c.device), FromAPI(view), c.loadOp, c.value),
                  c.expected);
    }
    // This uses the device on which a Clear would otherwise qualify whatever its format or value,
    // so the missing view is the only reason for the false result.
    EXPECT_FALSE(IsClearedWithDraw(FromAPI(all), nullptr, wgpu::LoadOp::Clear, {}));
    EXPECT_EQ(mErrors, std::vector<std::string>{});
}

// The fragment shaders of the attachment configurations that matter: a
// cleared slot after an uncleared one, both integer types, and pixel local
// storage with a typed slot among untyped ones.
TEST_F(ClearWithDrawTest, FragmentShaderText) {
    // The keys below are filled by hand, so the generator is tested without textures, a pass or a
    // pipeline. The device is only passed on to it.
    WGPUDevice device = MakeDevice({kBigIntegerToggle});
    ASSERT_NE(device, nullptr);
    struct Case {
        const char* name;
        ClearWithDrawKey key;
        std::string expected;
    };
    std::vector<Case> cases;
    {
        // Slot 0 has a format but is not cleared and slot 1 has none, so neither appears in the
        // shader. Names keep the slot number while the uniform struct holds cleared slots only:
        // color2 is its first member, at offset 0, which is where the uniform data puts the first
        // cleared value.
        ClearWithDrawKey key;
        key.colorAttachmentCount = 3;
        key.colorFormats[0] = wgpu::TextureFormat::RGBA8Unorm;
        key.colorFormats[2] = wgpu::TextureFormat::RGBA32Uint;
        key.colorsToClear.set(2);
        key.sampleCount = 1;
        cases.push_back({"slot 2 of 0 and 2", key,
                         "struct OutputColor {\n"
                         "    @location(2) output2 : vec4<u32>,\n"
                         "}\n"
                         "struct ClearColors {\n"
                         "    color2 : vec4<u32>,\n"
                         "}\n"
                         "\n@group(0) @binding(0) var<uniform> clearColors : ClearColors;\n"
                         "\n@fragment\nfn main() -> OutputColor {\n"
                         "    var outputColor : OutputColor;\n"
                         "    outputColor.output2 = clearColors.color2;\n"
                         "\n    return outputColor;\n}"});
    }
    {
        // RG32Sint has two components, yet its output and uniform member are vec4<i32>, so each
        // cleared slot takes 16 bytes whatever its format. Here color0 is at offset 0 and color1
        // at offset 16.
        ClearWithDrawKey key;
        key.colorAttachmentCount = 2;
        key.colorFormats[0] = wgpu::TextureFormat::RG32Sint;
        key.colorFormats[1] = wgpu::TextureFormat::RGBA32Uint;
        key.colorsToClear.set(0);
        key.colorsToClear.set(1);
        key.sampleCount = 1;
        cases.push_back({"sint and uint", key,
                         "struct OutputColor {\n"
                         "    @location(0) output0 : vec4<i32>,\n"
                         "    @location(1) output1 : vec4<u32>,\n"
                         "}\n"
                         "struct ClearColors {\n"
                         "    color0 : vec4<i32>,\n"
                         "    color1 : vec4<u32>,\n"
                         "}\n"
                         "\n@group(0) @binding(0) var<uniform> clearColors : ClearColors;\n"
                         "\n@fragment\nfn main() -> OutputColor {\n"
                         "    var outputColor : OutputColor;\n"
                         "    outputColor.output0 = clearColors.color0;\n"
                         "    outputColor.output1 = clearColors.color1;\n"
                         "\n    return outputColor;\n}"});
    }
    {
        ClearWithDrawKey key;
        key.colorAttachmentCount = 1;
        key.colorFormats[0] = wgpu::TextureFormat::RGBA16Float;
        key.colorsToClear.set(0);
        key.sampleCount = 1;
        key.hasPixelLocalStorage = true;
        // The 16 bytes are split into 4-byte members a0 to a3. The attachment at offset 4 gives
        // index 4 / 4 = 1, so a1 gets the type of R32Float, f32, and the members without an
        // attachment are u32. The phony assignment from pls.a0 makes main use the variable,
        // because WGSL counts only referenced variables as part of an entry point's interface.
        key.totalPixelLocalStorageSize = 16;
        key.storageAttachments = {{4, wgpu::TextureFormat::R32Float}};
        cases.push_back({"pixel local storage", key,
                         "\nenable quorvex_experimental_pixel_local;\n"
                         "struct PLS {\n"
                         "    a0 : u32,\n"
                         "    a1 : f32,\n"
                         "    a2 : u32,\n"
                         "    a3 : u32,\n"
                         "}\n"
                         "\nvar<pixel_local> pls : PLS;\n"
                         "struct OutputColor {\n"
                         "    @location(0) output0 : vec4<f32>,\n"
                         "}\n"
                         "struct ClearColors {\n"
                         "    color0 : vec4<f32>,\n"
                         "}\n"
                         "\n@group(0) @binding(0) var<uniform> clearColors : ClearColors;\n"
                         "\n@fragment\nfn main() -> OutputColor {\n"
                         "    var outputColor : OutputColor;\n"
                         "    outputColor.output0 = clearColors.color0;\n"
                         "\n    _ = pls.a0;\n"
                         "\n    return outputColor;\n}"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is of the full text, so a change to spacing or line breaks in the
        // generator has to be made in the expected strings too.
        EXPECT_EQ(GenerateClearWithDrawFragmentShader(FromAPI(device), c.key), c.expected);
    }
}

// The uniform bytes: one 16-byte value per cleared slot in slot order, each
// component clamped to the format, then f32 rounded, i32 truncated, or u32
// through 64 bits modulo 2^32; NaN integers become 0.
TEST_F(ClearWithDrawTest, UniformBytes) {
    WGPUDevice device = MakeDevice({kClearColorToggle});
    ASSERT_NE(device, nullptr);
    struct Case {
        const char* name;
        WGPUTextureFormat format;
        WGPUColor value;
        uint32_t expected[4];
    };
    // The double 1/3 has no exact float value, so the expected bits are taken from the rounded
    // float itself. They are copied with memcpy because reading a float through an integer pointer
    // would be undefined behaviour.
    const float third = static_cast<float>(1.0 / 3.0);
    uint32_t thirdBits;
    std::memcpy(&thirdBits, &third, 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Expected values are raw 32-bit words, so one table serves all three component types;
    // negative integers appear in two's complement, for instance -1 as 0xFFFFFFFF. For RGBA8Uint,
    // 300 is clamped to 255 and 7.5 is cut to 7. For RGBA32Float, 0.5 is 0x3F000000 and -2 is
    // 0xC0000000, while 1e300 exceeds the float range and gives positive infinity, 0x7F800000. The
    // RG32Sint case shows that components beyond the format's own are converted as well.
    const std::vector<Case> cases = {
        {"uint exact", WGPUTextureFormat_RGBA32Uint, {16777217, 4294967295.0, 0, 2147483648.0},
         {16777217, 4294967295u, 0, 2147483648u}},
        {"uint truncated and clamped", WGPUTextureFormat_RGBA32Uint, {1.9, -5, 1e30, nan},
         {1, 0, 4294967295u, 0}},
        {"uint8 clamped", WGPUTextureFormat_RGBA8Uint, {300, 7.5, 0, 255}, {255, 7, 0, 255}},
        {"sint exact", WGPUTextureFormat_RG32Sint, {-16777217, 2147483647.0, -2147483648.0, 0},
         {static_cast<uint32_t>(-16777217), 2147483647u, 0x80000000u, 0}},
        {"sint truncated toward zero", WGPUTextureFormat_RGBA32Sint, {-1.9, 1.9, 1e30, nan},
         {static_cast<uint32_t>(-1), 1, 2147483647u, 0}},
        {"float rounded", WGPUTextureFormat_RGBA32Float, {1.0 / 3.0, 0.5, -2, 1e300},
         {thirdBits, 0x3F000000u, 0xC0000000u, 0x7F800000u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loaded attachment in slot 0 makes position and slot number differ: the value of slot
        // 1 must still start at byte 0, because data is packed by cleared slot.
        WGPURenderPassColorAttachment attachments[2] = {
            Attachment(View(device, WGPUTextureFormat_RGBA8Unorm), WGPULoadOp_Load, {}),
            Attachment(View(device, c.format), WGPULoadOp_Clear, c.value)};
        RenderPassDescriptor descriptor = {};
        descriptor.colorAttachmentCount = 2;
        descriptor.colorAttachments = attachments;
        // Only the mask is set. The key's formats stay Undefined, so the component type the
        // expected words depend on has to come from the attachment's view in the descriptor.
        ClearWithDrawKey key;
        key.colorsToClear.set(1);
        const std::vector<uint8_t> data = ComputeClearValuesUniformData(&descriptor, key);
        // The size must be asserted before the copy below, which reads 16 bytes without a check of
        // its own.
        ASSERT_EQ(data.size(), 16u);
        uint32_t words[4];
        std::memcpy(words, data.data(), 16);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(words[i], c.expected[i]) << "component " << i;
        }
    }
}

// A pass with attachments in slots 0 and 2, only slot 2 cleared by drawing:
// the clear values are written before the pass, and the pass starts with
// the bind group, the pipeline and one three-vertex draw. The pipeline has
// the pass's formats, writes only slot 2 and is made once per key.
TEST_F(ClearWithDrawTest, PassStartsWithTheDraw) {
    WGPUDevice device = MakeDevice({kBigIntegerToggle});
    ASSERT_NE(device, nullptr);
    // Slot 0 also has a Clear load op, but this toggle concerns only 32-bit integer formats, so
    // RGBA8Unorm keeps its native clear. Slot 1 has no view and leaves a gap in the middle. Slot 2
    // qualifies through 16777217 and 4294967295; its other two values, 0 and 2^31, are exact
    // floats.
    std::vector<WGPURenderPassColorAttachment> attachments = {
        Attachment(View(device, WGPUTextureFormat_RGBA8Unorm), WGPULoadOp_Clear, {1, 0, 0, 1}),
        Attachment(nullptr, WGPULoadOp_Undefined, {}),
        Attachment(View(device, WGPUTextureFormat_RGBA32Uint), WGPULoadOp_Clear,
                   {16777217, 4294967295.0, 0, 2147483648.0})};
    attachments[1].depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    WGPUCommandBuffer commandBuffer = RecordPass(device, attachments);
    ASSERT_EQ(mErrors, std::vector<std::string>{});

    InternalPipelines* store = FromAPI(device)->GetInternalPipelines();
    ASSERT_EQ(store->clearWithDrawPipelines.size(), 1u);
    // A borrowed pointer, valid while the store holds its reference. It is compared below with the
    // pipeline found in the command stream.
    RenderPipelineBase* pipeline = store->clearWithDrawPipelines.begin()->second.Get();
    const ClearWithDrawKey& key = store->clearWithDrawPipelines.begin()->first;
    EXPECT_EQ(key.colorAttachmentCount, 3u);
    EXPECT_EQ(key.colorsToClear, ColorAttachmentMask(0b100));
    EXPECT_EQ(key.colorFormats[0], wgpu::TextureFormat::RGBA8Unorm);
    EXPECT_EQ(key.colorFormats[1], wgpu::TextureFormat::Undefined);
    EXPECT_EQ(key.colorFormats[2], wgpu::TextureFormat::RGBA32Uint);
    // WebGPU requires a pipeline to declare targets matching the pass's attachments, so slot 0
    // appears in it although the draw must not touch it. The empty write mask is what keeps the
    // natively cleared contents of that slot intact.
    EXPECT_EQ(pipeline->GetColorTargetState(0)->writeMask, WGPUColorWriteMask_None);
    EXPECT_EQ(pipeline->GetColorTargetState(2)->writeMask, WGPUColorWriteMask_All);
    EXPECT_EQ(pipeline->GetColorTargetState(2)->format, WGPUTextureFormat_RGBA32Uint);

    CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
    std::vector<Command> ids;
    Command id;
    BufferBase* written = nullptr;
    // Each command's payload follows its id in the stream and has to be consumed before the next
    // id can be read. Every branch therefore either takes the command with NextCommand or skips
    // it, and a new branch must do the same.
    while (commands->NextCommandId(&id)) {
        ids.push_back(id);
        if (id == Command::WriteBuffer) {
            auto* write = commands->NextCommand<WriteBufferCmd>();
            // Kept as a plain pointer for the checks further down, so the command buffer that
            // recorded it is released only after the last of them.
            written = write->buffer.Get();
            ASSERT_EQ(write->size, 16u);
            uint32_t words[4];
            // The written bytes are stored behind the command itself, so NextData has to come
            // after NextCommand and be asked for exactly the recorded size.
            std::memcpy(words, commands->NextData<uint8_t>(write->size), 16);
            EXPECT_EQ(words[0], 16777217u);
            EXPECT_EQ(words[1], 4294967295u);
            EXPECT_EQ(words[2], 0u);
            EXPECT_EQ(words[3], 2147483648u);
        } else if (id == Command::SetBindGroup) {
            BindGroupBase* group = commands->NextCommand<SetBindGroupCmd>()->group.Get();
            // This works only because the write precedes the pass in the stream: if it came later,
            // the pointer would still be null here. Together with the size check it shows that the
            // draw reads the very buffer the clear values went into.
            EXPECT_EQ(group->GetBindingAsBufferBinding(0).buffer, written);
            EXPECT_EQ(group->GetBindingAsBufferBinding(0).size, 16u);
        } else if (id == Command::SetRenderPipeline) {
            EXPECT_EQ(commands->NextCommand<SetRenderPipelineCmd>()->pipeline.Get(), pipeline);
        } else if (id == Command::Draw) {
            auto* draw = commands->NextCommand<DrawCmd>();
            EXPECT_EQ(draw->vertexCount, 3u);
            EXPECT_EQ(draw->instanceCount, 1u);
            EXPECT_EQ(draw->firstVertex, 0u);
            EXPECT_EQ(draw->firstInstance, 0u);
        } else {
            SkipCommand(commands, id);
        }
    }
    commands->Reset();
    // The write has to stand before BeginRenderPass, since WebGPU has no buffer writes inside a
    // render pass. The bind group and pipeline must both be set before the draw that uses them.
    EXPECT_EQ(ids, (std::vector<Command>{Command::WriteBuffer, Command::BeginRenderPass,
                                         Command::SetBindGroup, Command::SetRenderPipeline,
                                         Command::Draw, Command::EndRenderPass}));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->GetLabel(), "Internal_UniformClearValues");
    Procs().commandBufferRelease(commandBuffer);

    // The same configuration with other values reuses the pipeline.
    attachments[2].clearValue = {1, 2, 3, 4294967040.0};
    Procs().commandBufferRelease(RecordPass(device, attachments));
    EXPECT_EQ(store->clearWithDrawPipelines.size(), 1u);
    EXPECT_EQ(mErrors, std::vector<std::string>{});
}

// Nothing is recorded when no attachment qualifies: no toggle, only Load
// ops, or values a float holds exactly.
TEST_F(ClearWithDrawTest, InactivePassRecordsNothing) {
    WGPUDevice none = MakeDevice({});
    WGPUDevice big = MakeDevice({kBigIntegerToggle});
    WGPUDevice all = MakeDevice({kClearColorToggle});
    ASSERT_NE(none, nullptr);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(all, nullptr);
    struct Case {
        const char* name;
        WGPUDevice device;
        WGPULoadOp loadOp;
        WGPUColor value;
    };
    // The cases fail to qualify for three separate reasons: the toggle, the load op and the value,
    // where 16777216 is 2^24 and still exact as a float. The loop keeps the temporary vector alive
    // until it ends, so the reference stays valid.
    for (const Case& c : std::vector<Case>{{"no toggle", none, WGPULoadOp_Clear, {3e9, 0, 0, 0}},
                                           {"load", all, WGPULoadOp_Load, {3e9, 0, 0, 0}},
                                           {"small", big, WGPULoadOp_Clear, {16777216, 0, 0, 0}}}) {
        SCOPED_TRACE(c.name);
        WGPUCommandBuffer commandBuffer = RecordPass(
            c.device, {Attachment(View(c.device, WGPUTextureFormat_RGBA32Uint), c.loadOp, c.value)});
        CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
        std::vector<Command> ids;
        Command id;
        while (commands->NextCommandId(&id)) {
            ids.push_back(id);
            SkipCommand(commands, id);
        }
        commands->Reset();
        // The exact list also rules out a leftover WriteBuffer, so neither the draw nor the upload
        // of its clear values is recorded for an inactive pass.
        EXPECT_EQ(ids, (std::vector<Command>{Command::BeginRenderPass, Command::EndRenderPass}));
        // Each case has its own device and so its own store; an empty one shows that no pipeline
        // was made for this pass.
        EXPECT_TRUE(FromAPI(c.device)->GetInternalPipelines()->clearWithDrawPipelines.empty());
        Procs().commandBufferRelease(commandBuffer);
    }
    EXPECT_EQ(mErrors, std::vector<std::string>{});
}

// The pipeline takes the sample count of the first attachment's texture and
// the pass's depth-stencil format, so it draws in multisampled passes and
// passes with depth; another sample count or depth format is another key.
TEST_F(ClearWithDrawTest, PipelineMatchesMultisampledAndDepthPasses) {
    WGPUDevice device = MakeDevice({kClearColorToggle});
    ASSERT_NE(device, nullptr);
    // A single-sampled view, because the attachments of a pass must agree in sample count. It goes
    // with the second pass only, whose colour attachment has one sample too.
    WGPUTextureView depth = View(device, WGPUTextureFormat_Depth24PlusStencil8);
    WGPURenderPassDepthStencilAttachment depthStencil = {};
    depthStencil.view = depth;
    // The depth clear is unrelated to the draw, which handles colour attachments only. It is here
    // to make an ordinary pass with depth and stencil.
    depthStencil.depthLoadOp = WGPULoadOp_Clear;
    depthStencil.depthStoreOp = WGPUStoreOp_Store;
    depthStencil.depthClearValue = 1.0f;
    depthStencil.stencilLoadOp = WGPULoadOp_Load;
    depthStencil.stencilStoreOp = WGPUStoreOp_Store;
    Procs().commandBufferRelease(RecordPass(
        device, {Attachment(View(device, WGPUTextureFormat_RGBA8Unorm, 4), WGPULoadOp_Clear,
                            {0, 1, 0, 1})}));
    Procs().commandBufferRelease(RecordPass(
        device,
        {Attachment(View(device, WGPUTextureFormat_RGBA8Unorm), WGPULoadOp_Clear, {0, 1, 0, 1})},
        &depthStencil));
    ASSERT_EQ(mErrors, std::vector<std::string>{});
    InternalPipelines* store = FromAPI(device)->GetInternalPipelines();
    ASSERT_EQ(store->clearWithDrawPipelines.size(), 2u);
    // The order in which the store yields its entries is not relied on. The loop tells the two
    // pipelines apart by sample count, and the flags make sure that both were met.
    bool sawMultisampled = false;
    bool sawDepth = false;
    for (const auto& [key, pipeline] : store->clearWithDrawPipelines) {
        EXPECT_EQ(pipeline->GetSampleCount(), key.sampleCount);
        if (key.sampleCount == 4) {
            sawMultisampled = true;
            EXPECT_EQ(key.depthStencilFormat, wgpu::TextureFormat::Undefined);
        } else {
            sawDepth = true;
            EXPECT_EQ(key.depthStencilFormat, wgpu::TextureFormat::Depth24PlusStencil8);
            // The format in the key alone would not show that it reached the pipeline, so the
            // pipeline is asked as well.
            EXPECT_TRUE(pipeline->HasDepthStencilAttachment());
        }
    }
    EXPECT_TRUE(sawMultisampled);
    EXPECT_TRUE(sawDepth);
}

// The clear's pipeline and bind group do not stay visible to the
// application: its draw without a pipeline is still an error.
TEST_F(ClearWithDrawTest, ApplicationDrawWithoutPipelineStaysAnError) {
    WGPUDevice device = MakeDevice({kClearColorToggle});
    ASSERT_NE(device, nullptr);
    WGPURenderPassColorAttachment attachment =
        Attachment(View(device, WGPUTextureFormat_RGBA8Unorm), WGPULoadOp_Clear, {0, 1, 0, 1});
    // The pass is recorded by hand because RecordPass leaves no room for an application draw.
    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
    // At this point the last pipeline recorded in the pass is the clearing one. If the encoder's
    // validation state still counted it as set, this draw would be accepted and would run with an
    // internal shader.
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    // WebGPU reports errors made while encoding when the encoder is finished, so the message
    // arrives here. Finish still returns a handle, which has to be released like a valid one.
    Procs().commandBufferRelease(Procs().commandEncoderFinish(encoder, nullptr));
    Procs().commandEncoderRelease(encoder);
    // The count is asserted, not just expected, because the next line indexes the first message.
    ASSERT_EQ(mErrors.size(), 1u);
    EXPECT_NE(mErrors[0].find("No pipeline set."), std::string::npos) << mErrors[0];
}

TEST(ClearWithDrawKeyTest, EqualityAndHashCoverEveryField) {
    // The base key is not all defaults: a format and a clear bit in slot 1 let variants change
    // slot 0 and leave slot 1 as it was.
    ClearWithDrawKey base;
    base.colorAttachmentCount = 2;
    base.colorFormats[1] = wgpu::TextureFormat::RGBA32Uint;
    base.colorsToClear.set(1);
    base.sampleCount = 1;
    // Nine copies of the base, of which the lines below change one field each. The count has to
    // match the highest index used, 8, and a copy left unchanged would fail the inequality checks.
    std::vector<ClearWithDrawKey> variants(9, base);
    variants[0].colorAttachmentCount = 3;
    variants[1].colorFormats[0] = wgpu::TextureFormat::R8Unorm;
    variants[2].colorsToClear.set(0);
    variants[3].sampleCount = 4;
    variants[4].depthStencilFormat = wgpu::TextureFormat::Depth32Float;
    variants[5].hasPixelLocalStorage = true;
    variants[6].storageAttachments = {{4, wgpu::TextureFormat::R32Float}};
    variants[7].expandResolveMask.set(0);
    variants[8].resolveTargetsMask.set(0);
    ClearWithDrawKey copy = base;
    EXPECT_TRUE(copy == base);
    // Equal keys must hash alike, or a lookup in a hashed container would miss an entry that is
    // present.
    EXPECT_EQ(ClearWithDrawKey::Hash()(copy), ClearWithDrawKey::Hash()(base));
    for (size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(variants[i] == base);
        // Hashes may collide in general, so this is stricter than a container needs. It holds for
        // these fixed keys and catches a hash that leaves out one of the changed fields; a new
        // hash function could fail here by chance collision alone.
        EXPECT_NE(ClearWithDrawKey::Hash()(variants[i]), ClearWithDrawKey::Hash()(base));
    }
}

}  // namespace
}  // namespace velt::native
