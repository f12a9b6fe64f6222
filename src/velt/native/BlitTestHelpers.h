// Test helpers shared by the copy blit tests on the null backend: a device
// fixture with the blit toggles, the WGSL-to-SPIR-V check of a blit shader,
// and the loop that turns a recorded command buffer into short lines.
#ifndef VELT_NATIVE_BLITTESTHELPERS_H_
#define VELT_NATIVE_BLITTESTHELPERS_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// Parses and lowers `wgsl`, writes it as SPIR-V and checks the module with
// spirv-val; a failure names the step that failed and what it reported.
inline void ExpectWgslWritesValidSpirv(const std::string& wgsl) {
    namespace spirv_test = lumo::spirv::writer::test;
    lumo::Source::File file("blit.wgsl", wgsl);
    lumo::Program program = lumo::wgsl::reader::Parse(&file);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str() << "\n" << wgsl;
    auto lowered = lumo::wgsl::reader::ProgramToLoweredIR(program);
    ASSERT_EQ(lowered, lumo::Success) << lowered.Failure();
    lumo::core::ir::Module ir = lowered.Move();
    auto generated = lumo::spirv::writer::Generate(ir, {});
    ASSERT_EQ(generated, lumo::Success) << generated.Failure().diagnostics.Str();
    EXPECT_EQ(spirv_test::Validate(generated->spirv), "")
        << spirv_test::Disassemble(generated->spirv);
}

// The 32-bit words of `size` bytes at `data`, each after a space.
inline std::string WordsOf(const uint8_t* data, uint64_t size) {
    std::string words;
    for (uint64_t i = 0; i + 4 <= size; i += 4) {
        uint32_t word;
        std::memcpy(&word, data + i, 4);
        words += " " + std::to_string(word);
    }
    return words;
}

// Describes the command `id` (read from `commands`) as lines of its own;
// false when it leaves the command to the shared descriptions.
using DescribeBlitCommandFn =
    std::function<bool(CommandIterator* commands, Command id, std::vector<std::string>* lines)>;

// The commands of a recorded blit, each as a short line: `describe` first,
// then the commands every blit records alike ("pipeline", "draw v i fv fi",
// "end") and "other <id>" for the rest.
inline std::vector<std::string> DescribeBlitCommands(WGPUCommandBuffer commandBuffer,
                                                     const DescribeBlitCommandFn& describe) {
    std::vector<std::string> lines;
    CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
    Command id;
    while (commands->NextCommandId(&id)) {
        if (describe(commands, id, &lines)) {
            continue;
        }
        switch (id) {
            case Command::SetRenderPipeline:
            case Command::SetComputePipeline:
                lines.push_back("pipeline");
                SkipCommand(commands, id);
                break;
            case Command::Draw: {
                auto* cmd = commands->NextCommand<DrawCmd>();
                lines.push_back("draw " + std::to_string(cmd->vertexCount) + " " +
                                std::to_string(cmd->instanceCount) + " " +
                                std::to_string(cmd->firstVertex) + " " +
                                std::to_string(cmd->firstInstance));
                break;
            }
            case Command::EndRenderPass:
            case Command::EndComputePass:
                lines.push_back("end");
                SkipCommand(commands, id);
                break;
            case Command::BeginComputePass:
            case Command::BeginOcclusionQuery:
            case Command::BeginRenderPass:
            case Command::ClearBuffer:
            case Command::CopyBufferToBuffer:
            case Command::CopyBufferToTexture:
            case Command::CopyTextureToBuffer:
            case Command::CopyTextureToTexture:
            case Command::Dispatch:
            case Command::DispatchIndirect:
            case Command::DrawIndexed:
            case Command::DrawIndirect:
            case Command::DrawIndexedIndirect:
            case Command::MultiDrawIndirect:
            case Command::MultiDrawIndexedIndirect:
            case Command::EndOcclusionQuery:
            case Command::ExecuteBundles:
            case Command::InsertDebugMarker:
            case Command::PixelLocalStorageBarrier:
            case Command::PopDebugGroup:
            case Command::PushDebugGroup:
            case Command::ResolveQuerySet:
            case Command::SetStencilReference:
            case Command::SetViewport:
            case Command::SetScissorRect:
            case Command::SetBlendConstant:
            case Command::SetBindGroup:
            case Command::SetImmediateData:
            case Command::SetIndexBuffer:
            case Command::SetVertexBuffer:
            case Command::WriteBuffer:
            case Command::WriteTimestamp:
                lines.push_back("other " + std::to_string(static_cast<uint32_t>(id)));
                SkipCommand(commands, id);
                break;
        }
    }
    return lines;
}

// A null device requested with `mToggles` and `mFeatures` (set them before
// SetUp), its uncaptured errors collected in `mErrors`, and helpers over
// the C interface whose objects TearDown releases.
class BlitNullDeviceTest : public NullDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        WGPUDeviceDescriptor descriptor = {};
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](const WGPUDevice*, WGPUErrorType, WGPUStringView message, void* userdata1, void*) {
                static_cast<std::vector<std::string>*>(userdata1)->emplace_back(
                    message.data,
                    message.length == WGPU_STRLEN ? strlen(message.data) : message.length);
            };
        descriptor.uncapturedErrorCallbackInfo.userdata1 = &mErrors;
        mDevice = RequestToggledDevice(descriptor, mToggles, mFeatures);
        ASSERT_NE(mDevice, nullptr);
    }

    void TearDown() override {
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        if (mDevice != nullptr) {
            Procs().deviceRelease(mDevice);
        }
        NullDeviceTest::TearDown();
    }

    DeviceBase* Device() const { return FromAPI(mDevice); }

    // A copyable texture labelled "t".
    WGPUTexture Texture(WGPUTextureFormat format,
                        WGPUExtent3D size,
                        WGPUTextureDimension dimension = WGPUTextureDimension_2D,
                        uint32_t levels = 1) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.label = {"t", WGPU_STRLEN};
        descriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
        descriptor.dimension = dimension;
        descriptor.size = size;
        descriptor.format = format;
        descriptor.mipLevelCount = levels;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        return texture;
    }

    // A buffer labelled "b".
    WGPUBuffer Buffer(uint64_t size,
                      uint64_t usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.label = {"b", WGPU_STRLEN};
        descriptor.usage = usage;
        descriptor.size = size;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    std::vector<const char*> mToggles;
    std::vector<WGPUFeatureName> mFeatures;
    WGPUDevice mDevice = nullptr;
    std::vector<std::string> mErrors;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUBuffer> mBuffers;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_BLITTESTHELPERS_H_
