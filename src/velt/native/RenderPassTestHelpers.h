// Test helpers of the render pass tests: a null device with the features
// render passes check, render targets and views made through the C
// interface, the encoding of one pass whose first error is returned, and
// pipelines to draw with.
#ifndef VELT_NATIVE_RENDERPASSTESTHELPERS_H_
#define VELT_NATIVE_RENDERPASSTESTHELPERS_H_

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandTestHelpers.h"
#include "velt/native/Commands.h"
#include "velt/native/Error.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/RenderPassEncoder.h"
#include "velt/native/RenderPipelineTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// The first line of an error message: the error without its context lines.
inline std::string FirstLine(const std::string& message) {
    // Without a newline, find returns npos and substr keeps the whole message, so a one-line error
    // and the empty string that stands for no error both pass through unchanged.
    return message.substr(0, message.find('\n'));
}

// A texture to render into, as its test needs it.
struct TargetSpec {
    // The defaults describe a plain single-sampled 16 by 16 colour target. TextureBinding is part
    // of the usage because implicit sample counts and the ExpandResolveTexture load op both
    // require it, so a test of those only has to change what it is about.
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
    uint32_t width = 16;
    uint32_t height = 16;
    uint32_t depthOrArrayLayers = 1;
    uint32_t sampleCount = 1;
    uint32_t mipLevelCount = 1;
    WGPUTextureDimension dimension = WGPUTextureDimension_2D;
    uint64_t usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
};

// Fixture whose helpers create objects through the C interface, note each handle in a member
// vector and return it as a borrowed handle. TearDown gives the references back, so a test must
// not release what a helper returned. The Encode helpers run a whole encoder from creation to
// finish and hand back the resulting error as text.
class RenderPassTest : public CommandObjectTest {
  protected:
    RenderPassTest() {
        // gtest constructs the fixture before it calls SetUp, so the list is complete before any
        // SetUp code runs. Validation asks the device for several of these features by name; a
        // test of a missing feature has to shorten the list before its device is created.
        mFeatures = {WGPUFeatureName_ImplicitDeviceSynchronization,
                     WGPUFeatureName_HostMappedPointer,
                     WGPUFeatureName_MSAARenderToSingleSampled,
                     WGPUFeatureName_VeltLoadResolveTexture,
                     WGPUFeatureName_VeltPartialLoadResolveTexture,
                     WGPUFeatureName_TimestampQuery,
                     WGPUFeatureName_QuorvexExperimentalTimestampQueryInsidePasses,
                     WGPUFeatureName_QuorvexExperimentalImmediateData,
                     WGPUFeatureName_MultiDrawIndirect};
    }

    // Gives back each reference taken by the helpers, users before the objects they were made
    // from: bind groups, then pipeline layouts, then bind group layouts. The base TearDown comes
    // last because the loops still need the procs, and gtest does not chain overridden TearDown
    // methods by itself.
    void TearDown() override {
        for (WGPUBindGroup group : mBindGroups) {
            Procs().bindGroupRelease(group);
        }
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        for (WGPUBindGroupLayout layout : mBindGroupLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        for (WGPURenderPassEncoder pass : mPasses) {
            Procs().renderPassEncoderRelease(pass);
        }
        for (WGPUCommandBuffer commandBuffer : mCommandBuffers) {
            Procs().commandBufferRelease(commandBuffer);
        }
        for (WGPUCommandEncoder encoder : mEncoders) {
            Procs().commandEncoderRelease(encoder);
        }
        CommandObjectTest::TearDown();
    }

  public:
    // The helpers are public so that case tables can use them.
    BufferBase* MakeBuffer(uint64_t usage, uint64_t size) {
        // The qualified name is needed: an unqualified call would find this same function again
        // and recurse without end.
        return CommandObjectTest::MakeBuffer(usage, size);
    }

    TextureBase* MakeTarget(const TargetSpec& spec) {
        WGPUTextureDescriptor descriptor = {};
        // WGPU_STRLEN marks the label as null-terminated. The fixed labels make the object names
        // in error messages predictable, so tests can compare whole messages.
        descriptor.label = {"target", WGPU_STRLEN};
        descriptor.usage = spec.usage;
        descriptor.dimension = spec.dimension;
        descriptor.size = {spec.width, spec.height, spec.depthOrArrayLayers};
        descriptor.format = spec.format;
        descriptor.mipLevelCount = spec.mipLevelCount;
        descriptor.sampleCount = spec.sampleCount;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        // The texture goes into the inherited list and is not released by this class's TearDown,
        // unlike the handles kept in the vectors below.
        mTextures.push_back(texture);
        return FromAPI(texture);
    }

    // A view of one subresource of `texture` (all of it with the defaults).
    WGPUTextureView ViewOf(TextureBase* texture,
                           uint32_t baseMipLevel = 0,
                           uint32_t baseArrayLayer = 0,
                           uint32_t mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED,
                           uint32_t arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED) {
        WGPUTextureViewDescriptor descriptor = {};
        descriptor.label = {"view", WGPU_STRLEN};
        descriptor.baseMipLevel = baseMipLevel;
        descriptor.mipLevelCount = mipLevelCount;
        descriptor.baseArrayLayer = baseArrayLayer;
        descriptor.arrayLayerCount = arrayLayerCount;
        descriptor.aspect = WGPUTextureAspect_All;
        return ToAPI(MakeView(texture, &descriptor));
    }

    // Makes a new texture on each call, so two targets of one pass never share a subresource and
    // cannot trigger the conflict check by accident.
    WGPUTextureView Target(const TargetSpec& spec = {}) { return ViewOf(MakeTarget(spec)); }

    // Clears to opaque black and stores. depthSlice has to be set explicitly: zero counts as a
    // defined slice and would be rejected for the usual 2D view. A test with a 3D view must
    // replace it with a real slice index.
    static WGPURenderPassColorAttachment ColorAttachment(WGPUTextureView view) {
        WGPURenderPassColorAttachment attachment = {};
        attachment.view = view;
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = {0.0, 0.0, 0.0, 1.0};
        return attachment;
    }

    // The stencil ops stay zero, which means undefined, so the result fits a depth-only format as
    // it is. For a format with a stencil aspect the caller must also set both stencil ops or mark
    // the stencil read-only. The clear value 1.0 is the upper end of the accepted range.
    static WGPURenderPassDepthStencilAttachment DepthAttachment(WGPUTextureView view) {
        WGPURenderPassDepthStencilAttachment attachment = {};
        attachment.view = view;
        attachment.depthLoadOp = WGPULoadOp_Clear;
        attachment.depthStoreOp = WGPUStoreOp_Store;
        attachment.depthClearValue = 1.0f;
        return attachment;
    }

    // Without an argument the encoder belongs to the fixture's device. Passing another device
    // gives an encoder to which the fixture's own objects are foreign.
    WGPUCommandEncoder MakeEncoder(WGPUDevice device = nullptr) {
        WGPUCommandEncoderDescriptor descriptor = {};
        descriptor.label = {"enc", WGPU_STRLEN};
        WGPUCommandEncoder encoder =
            Procs().deviceCreateCommandEncoder(device != nullptr ? device : mDevice, &descriptor);
        mEncoders.push_back(encoder);
        return encoder;
    }

    WGPURenderPassEncoder Begin(WGPUCommandEncoder encoder, const WGPURenderPassDescriptor* pass) {
        WGPURenderPassEncoder encoderPass = Procs().commandEncoderBeginRenderPass(encoder, pass);
        // The handle is kept whether or not the pass is ever ended, so a test may leave a pass
        // open and still have it released.
        mPasses.push_back(encoderPass);
        return encoderPass;
    }

    // A pass "pass" over one colour target, begun on a fresh encoder.
    WGPURenderPassEncoder BeginSimplePass(WGPUCommandEncoder encoder,
                                          WGPUChainedStruct* chain = nullptr,
                                          WGPUQuerySet occlusionQuerySet = nullptr) {
        // The descriptor points at this local, so it is valid only until the function returns.
        // That is enough because the pass is begun within it; do not keep the descriptor for later
        // use.
        WGPURenderPassColorAttachment color = ColorAttachment(Target());
        WGPURenderPassDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        descriptor.label = {"pass", WGPU_STRLEN};
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &color;
        descriptor.occlusionQuerySet = occlusionQuerySet;
        return Begin(encoder, &descriptor);
    }

    WGPUCommandBuffer Finish(WGPUCommandEncoder encoder) {
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        mCommandBuffers.push_back(commandBuffer);
        return commandBuffer;
    }

    // The one uncaptured error reported since the last call ("" for none).
    std::string TakeError() {
        std::vector<std::string> errors = TakeErrors();
        // More than one error fails the test but does not stop it, and the first error is still
        // returned. All pending errors are taken, so the next call starts empty.
        EXPECT_LE(errors.size(), 1u);
        return errors.empty() ? std::string() : errors[0];
    }

    // Begins a pass with `descriptor`, ends it and finishes: the error the
    // finish reports, "" for none.
    std::string EncodePass(const WGPURenderPassDescriptor* descriptor) {
        WGPUCommandEncoder encoder = MakeEncoder();
        WGPURenderPassEncoder pass = Begin(encoder, descriptor);
        Procs().renderPassEncoderEnd(pass);
        Finish(encoder);
        // An error raised before this helper ran and not yet taken would be counted here too, so
        // tests should take setup errors first.
        return TakeError();
    }

    // Runs `record` in a simple pass, then ends it and finishes: the error.
    std::string EncodeInPass(const std::function<void(WGPURenderPassEncoder)>& record,
                             WGPUChainedStruct* chain = nullptr,
                             WGPUQuerySet occlusionQuerySet = nullptr) {
        WGPUCommandEncoder encoder = MakeEncoder();
        WGPURenderPassEncoder pass = BeginSimplePass(encoder, chain, occlusionQuerySet);
        // The callback must leave the pass open, because it is ended right after; a second end
        // would be an error of its own and hide the one under test.
        record(pass);
        Procs().renderPassEncoderEnd(pass);
        Finish(encoder);
        return TakeError();
    }

    // A layout of buffer bindings 0, 1, ... of the given types.
    WGPUBindGroupLayout MakeBufferLayout(const std::vector<WGPUBufferBindingType>& types,
                                         bool dynamic = false,
                                         uint64_t minBindingSize = 0,
                                         WGPUShaderStage visibility = WGPUShaderStage_Fragment) {
        std::vector<WGPUBindGroupLayoutEntry> entries;
        // The index becomes the binding number: {Uniform, Storage} gives binding 0 as uniform and
        // binding 1 as storage. The dynamic flag, minimum size and visibility apply to every entry
        // alike.
        for (uint32_t i = 0; i < types.size(); ++i) {
            WGPUBindGroupLayoutEntry entry = {};
            entry.binding = i;
            entry.visibility = visibility;
            entry.buffer.type = types[i];
            entry.buffer.hasDynamicOffset = dynamic ? 1 : 0;
            entry.buffer.minBindingSize = minBindingSize;
            entries.push_back(entry);
        }
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.label = {"bgl", WGPU_STRLEN};
        descriptor.entryCount = entries.size();
        // Taken only after the loop, since push_back may move the entries to new memory.
        descriptor.entries = entries.data();
        WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(mDevice, &descriptor);
        mBindGroupLayouts.push_back(layout);
        return layout;
    }

    // One buffer range for MakeBufferGroup, which uses its position in the list as the binding
    // number. The buffer is borrowed.
    struct BufferBindingSpec {
        BufferBase* buffer;
        uint64_t offset;
        uint64_t size;
    };

    // A group "bg" binding buffers 0, 1, ... of `layout`.
    WGPUBindGroup MakeBufferGroup(WGPUBindGroupLayout layout,
                                  const std::vector<BufferBindingSpec>& buffers) {
        std::vector<WGPUBindGroupEntry> entries;
        for (uint32_t i = 0; i < buffers.size(); ++i) {
            WGPUBindGroupEntry entry = {};
            entry.binding = i;
            entry.buffer = ToAPI(buffers[i].buffer);
            entry.offset = buffers[i].offset;
            entry.size = buffers[i].size;
            entries.push_back(entry);
        }
        WGPUBindGroupDescriptor descriptor = {};
        descriptor.label = {"bg", WGPU_STRLEN};
        descriptor.layout = layout;
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &descriptor);
        mBindGroups.push_back(group);
        return group;
    }

    // The position in the list is the group index that the shader uses, so the order of the
    // layouts matters.
    WGPUPipelineLayout MakePipelineLayout(const std::vector<WGPUBindGroupLayout>& layouts) {
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.label = {"pl", WGPU_STRLEN};
        descriptor.bindGroupLayoutCount = layouts.size();
        descriptor.bindGroupLayouts = layouts.data();
        WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(mDevice, &descriptor);
        mPipelineLayouts.push_back(layout);
        return layout;
    }

    // Each entry stands for one reference that TearDown releases. Adding a handle twice, or
    // releasing one in a test, would release it once too often.
    std::vector<WGPUBindGroupLayout> mBindGroupLayouts;
    std::vector<WGPUPipelineLayout> mPipelineLayouts;
    std::vector<WGPUBindGroup> mBindGroups;
    std::vector<WGPUCommandEncoder> mEncoders;
    std::vector<WGPURenderPassEncoder> mPasses;
    std::vector<WGPUCommandBuffer> mCommandBuffers;
};

// The sample's shader, as the sample passes it.
inline constexpr char kSampleShaderWgsl[] = R"(
        @vertex fn vs(@builtin(vertex_index) VertexIndex : u32)
                            -> @builtin(position) vec4f {
            var pos = array(
                vec2f( 0.0,  0.5),
                vec2f(-0.5, -0.5),
                vec2f( 0.5, -0.5)
            );
            return vec4f(pos[VertexIndex], 0, 1);
        }

        @fragment fn fs() -> @location(0) vec4f {
            return vec4f(1, 0, 0, 1);
        }
    )";

// Render passes and bundles that draw with real pipelines: shader modules
// made once per device and source, and the pipelines of specs.
class SetPipelineTest : public RenderPassTest {
  protected:
    // Pipelines and modules go first, while the layouts and the device behind them are still held
    // by the base fixtures.
    void TearDown() override {
        for (WGPURenderPipeline pipeline : mPipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        for (auto& [key, module] : mModules) {
            Procs().shaderModuleRelease(module);
        }
        RenderPassTest::TearDown();
    }

  public:
    WGPUShaderModule Module(const std::string& code) {
        // The device is part of the key because a module can be used only with the device that
        // made it; a test that changes mDevice gets a new module for the same source.
        auto key = std::make_pair(mDevice, code);
        auto it = mModules.find(key);
        if (it != mModules.end()) {
            return it->second;
        }
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {code.data(), code.size()};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        descriptor.label = kUndefinedView;
        WGPUShaderModule module = Procs().deviceCreateShaderModule(mDevice, &descriptor);
        mModules[key] = module;
        return module;
    }

    // The pipeline "pipe" of `spec`; its creation must not fail.
    WGPURenderPipeline MakePipeline(PipelineSpec spec) {
        // The spec is taken by value, so the label and the wiring done here leave the caller's
        // spec as it was. Wire must run before the descriptor is read, since it puts the modules
        // in place.
        spec.label = {"pipe", WGPU_STRLEN};
        spec.Wire(Module(spec.vertexCode), Module(spec.fragmentCode));
        WGPURenderPipeline pipeline = Procs().deviceCreateRenderPipeline(mDevice, &spec.descriptor);
        // Takes every pending error, so an earlier one that a test left behind also fails here.
        EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
        mPipelines.push_back(pipeline);
        return pipeline;
    }

    // The sample's triangle pipeline drawing into `format`.
    WGPURenderPipeline TrianglePipeline(WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
        PipelineSpec spec;
        // Both stages name the same source, so the second Module call finds the first one's module
        // in the cache.
        spec.vertexCode = kSampleShaderWgsl;
        spec.fragmentCode = kSampleShaderWgsl;
        // The vertex shader reads only the vertex index, so the pipeline needs no vertex buffers
        // or attributes and can be drawn without setting any.
        spec.buffers.clear();
        spec.attributes.clear();
        spec.targets[0].format = format;
        return MakePipeline(spec);
    }

    std::vector<WGPURenderPipeline> mPipelines;
    std::map<std::pair<WGPUDevice, std::string>, WGPUShaderModule> mModules;
};

// The next command of `commands`, which must be `expected`.
template <typename Cmd>
Cmd* NextRecordedCommand(CommandIterator* commands, Command expected) {
    Command id;
    EXPECT_TRUE(commands->NextCommandId(&id));
    EXPECT_EQ(id, expected);
    // The payload must not be read as a type it does not have. The expectation above does not stop
    // the test, so the caller gets null and has to check for it before using the result.
    if (id != expected) {
        return nullptr;
    }
    return commands->NextCommand<Cmd>();
}

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERPASSTESTHELPERS_H_
