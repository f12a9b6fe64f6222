// Test helpers of the expand and resolve helpers on the null device: devices
// with the toggles a case needs, labelled multisampled attachments and
// resolve targets, and a finished command buffer printed one line per
// command, so that a case states the whole stream it expects.
#ifndef VELT_NATIVE_RESOLVEWORKAROUNDTESTHELPERS_H_
#define VELT_NATIVE_RESOLVEWORKAROUNDTESTHELPERS_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_format.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// Fixture that builds devices, textures and views through the C API, records one render pass from
// them and turns the finished command buffer into text. A case usually goes from MakeDevice
// through MakeTexture, View and Attachment to Record, then compares what Describe returns with the
// lines it expects. The handles pass into the fixture's vectors as they are made, so callers only
// borrow them and must not release them. Texture labels link the two ends: what MakeTexture is
// given is what Describe prints.
class ResolveWorkaroundTest : public NullDeviceTest {
  protected:
    void TearDown() override {
        // Releases run from dependents to what they were made from: command buffers, views,
        // textures, then devices. The base TearDown comes last, once this fixture holds no more
        // device references.
        for (WGPUCommandBuffer commandBuffer : mCommandBuffers) {
            Procs().commandBufferRelease(commandBuffer);
        }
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

  public:
    // The helpers are public so that case tables can use them.
    // A null device with the load-resolve features and `toggles`; its
    // uncaptured errors go to mErrors.
    WGPUDevice MakeDevice(const std::vector<const char*>& toggles) {
        WGPUDeviceDescriptor descriptor = {};
        // The callback is a plain C function pointer, so the lambda captures nothing and gets the
        // error list through userdata1. The message is stored as a std::string, which leaves the
        // entry independent of the callback's argument.
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* userdata1, void*) {
                static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(message));
            };
        // This address is handed to the device, so the fixture has to outlive the device's error
        // reporting. Devices share this one list, so a case with several devices cannot tell from
        // an entry which one failed.
        descriptor.uncapturedErrorCallbackInfo.userdata1 = &mErrors;
        WGPUDevice device = RequestToggledDevice(descriptor, toggles,
                                                 {WGPUFeatureName_VeltLoadResolveTexture,
                                                  WGPUFeatureName_VeltPartialLoadResolveTexture});
        // A failed request is returned as null and not recorded, which keeps null handles out of
        // the release loop in TearDown.
        if (device != nullptr) {
            mDevices.push_back(device);
        }
        return device;
    }

    // A `size`-square 2D texture named `label`, usable as an attachment or
    // resolve target that is also sampled and copied.
    WGPUTexture MakeTexture(WGPUDevice device,
                            const char* label,
                            uint32_t sampleCount,
                            uint32_t mipLevelCount = 1,
                            uint32_t layerCount = 1,
                            uint32_t size = 16,
                            WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
        WGPUTextureDescriptor descriptor = {};
        // WGPU_STRLEN marks the label as null-terminated. Give each texture in a case its own
        // non-empty label, since Describe prints an empty one as "tmp", the name it uses for
        // temporaries.
        descriptor.label = {label, WGPU_STRLEN};
        descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
        descriptor.dimension = WGPUTextureDimension_2D;
        // The third extent of a 2D texture is its layer count, so size 16 with 2 layers gives
        // 16x16x2.
        descriptor.size = {size, size, layerCount};
        descriptor.format = format;
        descriptor.mipLevelCount = mipLevelCount;
        descriptor.sampleCount = sampleCount;
        mTextures.push_back(Procs().deviceCreateTexture(device, &descriptor));
        return mTextures.back();
    }

    // A 2D view of one subresource.
    WGPUTextureView View(WGPUTexture texture, uint32_t mipLevel = 0, uint32_t layer = 0) {
        WGPUTextureViewDescriptor descriptor = {};
        // Set explicitly because WebGPU would otherwise default to a 2D array view for a texture
        // with several layers. With one level and one layer, the view meets the rule that an
        // attachment covers a single subresource.
        descriptor.dimension = WGPUTextureViewDimension_2D;
        descriptor.baseMipLevel = mipLevel;
        descriptor.mipLevelCount = 1;
        descriptor.baseArrayLayer = layer;
        descriptor.arrayLayerCount = 1;
        descriptor.aspect = WGPUTextureAspect_All;
        mViews.push_back(Procs().textureCreateView(texture, &descriptor));
        return mViews.back();
    }

    // Fills one colour attachment and leaves the clear value at zero. A null resolveTarget means
    // the pass does not resolve this attachment.
    static WGPURenderPassColorAttachment Attachment(WGPUTextureView view,
                                                    WGPUTextureView resolveTarget,
                                                    WGPULoadOp loadOp = WGPULoadOp_Clear,
                                                    WGPUStoreOp storeOp = WGPUStoreOp_Store) {
        WGPURenderPassColorAttachment attachment = {};
        attachment.view = view;
        // WebGPU wants a depth slice only for 3D views. Slice 0 would count as a given value, so
        // the zero from the initializer has to be replaced.
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.resolveTarget = resolveTarget;
        attachment.loadOp = loadOp;
        attachment.storeOp = storeOp;
        return attachment;
    }

    // One pass of `attachments` (with `chain` on its descriptor) in which
    // `record` records, finished; the command buffer is released by the
    // fixture.
    template <typename F>
    CommandBufferBase* Record(WGPUDevice device,
                              const std::vector<WGPURenderPassColorAttachment>& attachments,
                              WGPUChainedStruct* chain,
                              const WGPURenderPassDepthStencilAttachment* depthStencil,
                              F&& record) {
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(device, nullptr);
        WGPURenderPassDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        descriptor.colorAttachmentCount = attachments.size();
        descriptor.colorAttachments = attachments.data();
        descriptor.depthStencilAttachment = depthStencil;
        WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
        // Runs synchronously on the open pass. The callable must neither end nor release it, since
        // both happen right after.
        record(pass);
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
        // Finishing needs the pass to be ended first. An encoding error surfaces here as a device
        // error, which lands in mErrors for devices from MakeDevice.
        mCommandBuffers.push_back(Procs().commandEncoderFinish(encoder, nullptr));
        Procs().commandEncoderRelease(encoder);
        // The returned pointer is borrowed from the handle stored above and is valid until
        // TearDown.
        return FromAPI(mCommandBuffers.back());
    }

    // Records a pass with no depth-stencil attachment and no commands of its own, so whatever
    // Describe shows besides the begin and end was added by the library.
    CommandBufferBase* Record(WGPUDevice device,
                              const std::vector<WGPURenderPassColorAttachment>& attachments,
                              WGPUChainedStruct* chain = nullptr) {
        return Record(device, attachments, chain, nullptr, [](WGPURenderPassEncoder) {});
    }

    // A view as "<texture label>", with "@<mip>/<layer>" when it does not
    // start at level 0 and layer 0; an unlabelled texture (a temporary) is
    // "tmp".
    static std::string Name(const TextureViewBase* view) {
        std::string name = view->GetTexture()->GetLabel();
        if (name.empty()) {
            name = "tmp";
        }
        // Either value being non-zero prints both, so layer 2 of level 0 reads "@0/2" and level 1
        // of layer 0 reads "@1/0".
        if (view->GetBaseMipLevel() != 0 || view->GetBaseArrayLayer() != 0) {
            name += absl::StrFormat("@%u/%u", view->GetBaseMipLevel(), view->GetBaseArrayLayer());
        }
        return name;
    }

    // Gives the load op's word in a "Begin" line. The switch has no default, which lets the
    // compiler warn about an enumerator that is not handled; a value outside the enum falls
    // through to "?".
    static const char* Name(wgpu::LoadOp op) {
        switch (op) {
            case wgpu::LoadOp::Load:
                return "Load";
            case wgpu::LoadOp::Clear:
                return "Clear";
            case wgpu::LoadOp::ExpandResolveTexture:
                return "Expand";
            case wgpu::LoadOp::Undefined:
                return "Undefined";
        }
        return "?";
    }

    // One line per command: "Begin <view>[><resolve target>] <load op>
    // <store op>, ..." for each colour attachment, "End", "Copy <source>
    // -> <destination> <width>x<height>", "SetBindGroup", "SetPipeline
    // <label>", "Scissor <x> <y> <width> <height>", "Draw <vertices>",
    // "WriteBuffer", and the command's number for anything else.
    static std::vector<std::string> Describe(CommandBufferBase* commandBuffer) {
        std::vector<std::string> lines;
        // This is the command buffer's own iterator, not a copy, so the walk below moves state
        // that the buffer keeps.
        CommandIterator* commands = commandBuffer->GetCommands();
        Command id;
        // Reading an id only tells which command follows. Each case must then consume that command
        // with NextCommand or SkipCommand, or the next id would be read from the wrong place.
        while (commands->NextCommandId(&id)) {
            switch (id) {
                case Command::BeginRenderPass: {
                    auto* cmd = commands->NextCommand<BeginRenderPassCmd>();
                    std::string line = "Begin";
                    // Starts as a space and becomes a comma after the first printed attachment, as
                    // in "Begin color>resolve Clear Store, other Load Discard".
                    const char* separator = " ";
                    for (const RenderPassColorAttachmentInfo& info : cmd->colorAttachments) {
                        // Empty slots are left out without a placeholder, so attachments in slots
                        // 0 and 2 print like neighbours. The line shows neither slot numbers nor a
                        // depth-stencil attachment.
                        if (info.view == nullptr) {
                            continue;
                        }
                        line += separator + Name(info.view.Get());
                        if (info.resolveTarget != nullptr) {
                            line += ">" + Name(info.resolveTarget.Get());
                        }
                        // Any store op other than Store prints as "Discard".
                        line += absl::StrFormat(
                            " %s %s", Name(info.loadOp),
                            info.storeOp == wgpu::StoreOp::Store ? "Store" : "Discard");
                        separator = ", ";
                    }
                    lines.push_back(line);
                    break;
                }
                case Command::EndRenderPass:
                    commands->NextCommand<EndRenderPassCmd>();
                    lines.push_back("End");
                    break;
                case Command::CopyTextureToTexture: {
                    auto* cmd = commands->NextCommand<CopyTextureToTextureCmd>();
                    // A copy names a texture, level and origin instead of a view, so the naming
                    // rule is repeated here with origin.z as the layer. The x and y of the origin
                    // are not shown.
                    auto name = [](const TextureCopy& copy) {
                        std::string text = copy.texture->GetLabel();
                        if (text.empty()) {
                            text = "tmp";
                        }
                        if (copy.mipLevel != 0 || copy.origin.z != 0) {
                            text += absl::StrFormat("@%u/%u", copy.mipLevel, copy.origin.z);
                        }
                        return text;
                    };
                    // The extent has three parts, so a full copy of one 16-square layer ends in
                    // "16x16x1".
                    lines.push_back(absl::StrFormat("Copy %s -> %s %ux%ux%u", name(cmd->source),
                                                    name(cmd->destination), cmd->copySize.width,
                                                    cmd->copySize.height,
                                                    cmd->copySize.depthOrArrayLayers));
                    break;
                }
                case Command::SetBindGroup:
                    // Only the kind of command is reported, here and for WriteBuffer; the group
                    // index and contents are not.
                    SkipCommand(commands, id);
                    lines.push_back("SetBindGroup");
                    break;
                case Command::WriteBuffer:
                    SkipCommand(commands, id);
                    lines.push_back("WriteBuffer");
                    break;
                case Command::SetRenderPipeline:
                    lines.push_back(
                        "SetPipeline " +
                        commands->NextCommand<SetRenderPipelineCmd>()->pipeline->GetLabel());
                    break;
                case Command::SetScissorRect: {
                    auto* cmd = commands->NextCommand<SetScissorRectCmd>();
                    lines.push_back(absl::StrFormat("Scissor %u %u %u %u", cmd->x, cmd->y,
                                                    cmd->width, cmd->height));
                    break;
                }
                case Command::Draw:
                    lines.push_back(
                        absl::StrFormat("Draw %u", commands->NextCommand<DrawCmd>()->vertexCount));
                    break;
                // The remaining commands are listed one by one instead of under a default, so the
                // compiler can point out a new command that has no case.
                case Command::BeginComputePass:
                case Command::BeginOcclusionQuery:
                case Command::ClearBuffer:
                case Command::CopyBufferToBuffer:
                case Command::CopyBufferToTexture:
                case Command::CopyTextureToBuffer:
                case Command::Dispatch:
                case Command::DispatchIndirect:
                case Command::DrawIndexed:
                case Command::DrawIndirect:
                case Command::DrawIndexedIndirect:
                case Command::MultiDrawIndirect:
                case Command::MultiDrawIndexedIndirect:
                case Command::EndComputePass:
                case Command::EndOcclusionQuery:
                case Command::ExecuteBundles:
                case Command::InsertDebugMarker:
                case Command::PixelLocalStorageBarrier:
                case Command::PopDebugGroup:
                case Command::PushDebugGroup:
                case Command::ResolveQuerySet:
                case Command::SetComputePipeline:
                case Command::SetStencilReference:
                case Command::SetViewport:
                case Command::SetBlendConstant:
                case Command::SetImmediateData:
                case Command::SetIndexBuffer:
                case Command::SetVertexBuffer:
                case Command::WriteTimestamp:
                    SkipCommand(commands, id);
                    // The number is the enumerator's value, so an expectation that contains it
                    // depends on the order of the Command enum.
                    lines.push_back(absl::StrFormat("Command %d", static_cast<int>(id)));
                    break;
            }
        }
        // The loop has run the shared iterator to its end; resetting it keeps the buffer from
        // being left in that state after Describe returns.
        commands->Reset();
        return lines;
    }

    // Messages are appended in the order they arrive, and nothing here clears them between steps
    // of a case.
    std::vector<std::string> mErrors;
    // This and the vectors below hold the references that TearDown releases.
    std::vector<WGPUDevice> mDevices;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUCommandBuffer> mCommandBuffers;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_RESOLVEWORKAROUNDTESTHELPERS_H_
