// Test helpers for render pipelines: null devices of the configurations the
// rules depend on, shader modules made once per device and source, and a
// descriptor spec whose parts a test mutates before it is wired into a
// WGPURenderPipelineDescriptor.
#ifndef VELT_NATIVE_RENDERPIPELINETESTHELPERS_H_
#define VELT_NATIVE_RENDERPIPELINETESTHELPERS_H_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroupTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// A null pointer with WGPU_STRLEN as its length is webgpu.h's undefined string, which differs from
// an empty one of length 0. As an entry point it means that no name was given.
inline constexpr WGPUStringView kUndefinedView = {nullptr, WGPU_STRLEN};

// Reads location 0 as vec4f, so a spec that uses it needs an attribute there with a float base
// type.
inline constexpr char kPositionVertex[] = R"(
@vertex fn main(@location(0) position : vec4f) -> @builtin(position) vec4f {
    return position;
})";

// Has no inputs, so it asks nothing of the vertex outputs. It writes one vec4f to location 0.
inline constexpr char kColorFragment[] = R"(
@fragment fn main() -> @location(0) vec4f {
    return vec4f(1.0);
})";

// The devices a rule may depend on.
enum class PipelineDeviceKind {
    // Each kind needs a case in DeviceOf. Without one, the null device there would be cached and
    // returned.
    Core,
    DualSourceBlending,
    DepthClipControl,
    FramebufferFetch,
    Float32Blendable,
    Compatibility,
};

// The parts of a render pipeline descriptor as values; Wire points the
// descriptor at them, so a spec must stay where it is once wired.
struct PipelineSpec {
    // Builds a spec that matches the two default shaders: one buffer with a Float32x4 at offset 0
    // and location 0, which fills the 16-byte stride (4 components of 4 bytes), and one RGBA8Unorm
    // target.
    PipelineSpec() {
        buffers.resize(1);
        buffers[0].stepMode = WGPUVertexStepMode_Vertex;
        buffers[0].arrayStride = 16;
        attributes.push_back({Attribute(WGPUVertexFormat_Float32x4, 0, 0)});
        primitive.topology = WGPUPrimitiveTopology_TriangleList;
        multisample.count = 1;
        multisample.mask = 0xFFFFFFFF;
        AddTarget(WGPUTextureFormat_RGBA8Unorm);
    }

    static WGPUVertexAttribute Attribute(WGPUVertexFormat format,
                                         uint64_t offset,
                                         uint32_t location) {
        WGPUVertexAttribute attribute = {};
        attribute.format = format;
        attribute.offset = offset;
        attribute.shaderLocation = location;
        return attribute;
    }

    // Appends to targets and blends together, so that index i means the same target in both. The
    // blend is held apart because the target takes only a pointer, which Wire sets.
    void AddTarget(WGPUTextureFormat format,
                   std::optional<WGPUBlendState> blend = std::nullopt,
                   WGPUColorWriteMask writeMask = WGPUColorWriteMask_All) {
        WGPUColorTargetState target = {};
        target.format = format;
        target.writeMask = writeMask;
        targets.push_back(target);
        blends.push_back(blend);
    }

    // Only the colour part varies. Alpha is fixed to one times the source plus zero times the
    // destination, so a test of a colour factor gets no effect from alpha. The component's fields
    // go operation, source, destination, unlike the parameters.
    static WGPUBlendState Blend(WGPUBlendFactor colorSrc,
                                WGPUBlendFactor colorDst = WGPUBlendFactor_Zero,
                                WGPUBlendOperation colorOperation = WGPUBlendOperation_Add) {
        WGPUBlendState blend = {};
        blend.color = {colorOperation, colorSrc, colorDst};
        blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
        return blend;
    }

    // A depth-stencil state that neither writes nor tests.
    void SetDepthStencil(WGPUTextureFormat format) {
        // Replaces whatever state was there. The stencil faces stay zeroed, which is Undefined for
        // compare and operations, and so they also suit a format without a stencil aspect. Always
        // and False are likewise accepted with or without a depth aspect.
        hasDepthStencil = true;
        depthStencil = {};
        depthStencil.format = format;
        depthStencil.depthWriteEnabled = WGPUOptionalBool_False;
        depthStencil.depthCompare = WGPUCompareFunction_Always;
        depthStencil.stencilReadMask = 0xFFFFFFFF;
        depthStencil.stencilWriteMask = 0xFFFFFFFF;
    }

    // Rebuilds the descriptor from the parts, with pointers into this object's vectors and
    // members. Call it after the last change to a part: growing a vector may move its elements,
    // and changes made directly to the descriptor are lost on the next call.
    void Wire(WGPUShaderModule vertexModule, WGPUShaderModule fragmentModule) {
        for (size_t i = 0; i < buffers.size(); ++i) {
            // A buffer without a list of its own gets no attributes. With two buffers and one
            // list, buffers[1] has a count of 0 and a null pointer.
            buffers[i].attributeCount = i < attributes.size() ? attributes[i].size() : 0;
            buffers[i].attributes = i < attributes.size() ? attributes[i].data() : nullptr;
        }
        // Sized in full before any address is taken, because a vector that grew inside the loop
        // would leave earlier blend pointers dangling.
        blendStorage.assign(blends.size(), WGPUBlendState{});
        for (size_t i = 0; i < targets.size(); ++i) {
            if (blends[i].has_value()) {
                blendStorage[i] = *blends[i];
                targets[i].blend = &blendStorage[i];
            } else {
                // Clears the pointer from an earlier wiring when the blend has since been removed.
                targets[i].blend = nullptr;
            }
        }
        descriptor = {};
        descriptor.label = label;
        descriptor.layout = layout;
        descriptor.vertex.nextInChain = vertexChain;
        descriptor.vertex.module = vertexModule;
        descriptor.vertex.entryPoint = vertexEntryPoint;
        descriptor.vertex.bufferCount = buffers.size();
        descriptor.vertex.buffers = buffers.data();
        descriptor.vertex.constantCount = vertexConstantCount;
        descriptor.vertex.constants = vertexConstants;
        descriptor.primitive = primitive;
        descriptor.depthStencil = hasDepthStencil ? &depthStencil : nullptr;
        descriptor.multisample = multisample;
        fragment = {};
        fragment.module = fragmentModule;
        fragment.entryPoint = fragmentEntryPoint;
        fragment.targetCount = targets.size();
        fragment.targets = targets.data();
        fragment.constantCount = fragmentConstantCount;
        fragment.constants = fragmentConstants;
        // The fragment state is filled in either way, but the descriptor refers to it only when
        // hasFragment is set.
        descriptor.fragment = hasFragment ? &fragment : nullptr;
    }

    std::string vertexCode = kPositionVertex;
    std::string fragmentCode = kColorFragment;
    bool hasFragment = true;
    WGPUStringView label = kUndefinedView;
    WGPUStringView vertexEntryPoint = kUndefinedView;
    WGPUStringView fragmentEntryPoint = kUndefinedView;
    WGPUPipelineLayout layout = nullptr;
    // Goes into the vertex state's nextInChain, which ValidateVertexState rejects whenever it is
    // not null.
    WGPUChainedStruct* vertexChain = nullptr;
    // Set apart from the entries, so a count can be given that no array backs, such as one above
    // UINT32_MAX.
    size_t vertexConstantCount = 0;
    // Not owned: the entries must outlive each use of the wired descriptor.
    const WGPUConstantEntry* vertexConstants = nullptr;
    size_t fragmentConstantCount = 0;
    const WGPUConstantEntry* fragmentConstants = nullptr;
    std::vector<WGPUVertexBufferLayout> buffers;
    // One list per buffer.
    std::vector<std::vector<WGPUVertexAttribute>> attributes;
    WGPUPrimitiveState primitive = {};
    bool hasDepthStencil = false;
    WGPUDepthStencilState depthStencil = {};
    WGPUMultisampleState multisample = {};
    std::vector<WGPUColorTargetState> targets;
    // Runs parallel to targets, and Wire indexes both with the same i. A test that adds or removes
    // an element in one must do so in the other.
    std::vector<std::optional<WGPUBlendState>> blends;

    // Holds the blend states that the wired targets point to. Wire refills it.
    std::vector<WGPUBlendState> blendStorage;
    WGPUFragmentState fragment = {};
    WGPURenderPipelineDescriptor descriptor = {};
};

// An error as a message and its context lines, innermost first.
struct PipelineOutcome {
    bool valid = true;
    std::string message;
    std::vector<std::string> contexts;
};

// Fixture that keeps devices by kind and shader modules by device and source, so that tests which
// loop over many specs don't make them again.
class RenderPipelineTestBase : public BindGroupTestBase {
  protected:
    void TearDown() override {
        // The modules go first, while the base fixture is still set up, and the base teardown
        // comes last.
        for (auto& [key, module] : mModules) {
            Procs().shaderModuleRelease(module);
        }
        mModules.clear();
        BindGroupTestBase::TearDown();
    }

    // Makes the device of a kind on first use and returns the same one afterwards. Core is the
    // base fixture's mDevice, and the feature kinds each add one feature to the core level.
    WGPUDevice DeviceOf(PipelineDeviceKind kind) {
        auto it = mKindDevices.find(kind);
        if (it != mKindDevices.end()) {
            return it->second;
        }
        WGPUDevice device = nullptr;
        switch (kind) {
            case PipelineDeviceKind::Core:
                device = mDevice;
                break;
            case PipelineDeviceKind::DualSourceBlending:
                device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_DualSourceBlending});
                break;
            case PipelineDeviceKind::DepthClipControl:
                device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_DepthClipControl});
                break;
            case PipelineDeviceKind::FramebufferFetch:
                device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_FramebufferFetch});
                break;
            case PipelineDeviceKind::Float32Blendable:
                device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_Float32Blendable});
                break;
            case PipelineDeviceKind::Compatibility:
                device = MakeDevice(FeatureLevelKind::Compatibility);
                break;
        }
        mKindDevices[kind] = device;
        return device;
    }

    // A module of `code` on `device`, made once; it must compile.
    WGPUShaderModule Module(WGPUDevice device, const std::string& code) {
        // The device is part of the key because a module can be used only with the device that
        // made it.
        auto key = std::make_pair(device, code);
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
        WGPUShaderModule module = nullptr;
        CaughtError error = CatchError(
            device, [&] { module = Procs().deviceCreateShaderModule(device, &descriptor); });
        // The expectation does not end the test, and the module is stored even when it fails. A
        // later call with the same source returns that module without reporting again.
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message << "\n" << code;
        mModules[key] = module;
        return module;
    }

    void Wire(WGPUDevice device, PipelineSpec* spec) {
        // Both sources are compiled even when hasFragment is false, so fragmentCode must be valid
        // in that case too.
        spec->Wire(Module(device, spec->vertexCode), Module(device, spec->fragmentCode));
    }

    // Holds mDevice under Core, so the entries are not all made by DeviceOf.
    std::map<PipelineDeviceKind, WGPUDevice> mKindDevices;
    std::map<std::pair<WGPUDevice, std::string>, WGPUShaderModule> mModules;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERPIPELINETESTHELPERS_H_
