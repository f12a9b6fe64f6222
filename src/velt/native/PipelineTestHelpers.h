// Test helpers for pipelines: shader modules from WGSL, pipeline layouts and
// compute pipelines on a null device, all released by the fixture.
#ifndef VELT_NATIVE_PIPELINETESTHELPERS_H_
#define VELT_NATIVE_PIPELINETESTHELPERS_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroupTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// Extends the bind group fixture with makers for shader modules, pipeline layouts and compute
// pipelines. Each maker stores its handle in a list that TearDown releases, so tests borrow
// handles and must not release them without adding a reference. A test usually makes a module,
// passes it through ComputeDescriptor and hands the result to MakeComputePipeline. Makers use the
// fixture's mDevice unless given another device.
class PipelineTestBase : public BindGroupTestBase {
  protected:
    void TearDown() override {
        // Dependents go first: pipelines, then the layouts and modules they were built from. The
        // base TearDown comes last because these releases still go through its Procs().
        for (WGPUComputePipeline pipeline : mComputePipelines) {
            // MakeComputePipeline stores whatever creation returned, so the list can hold null.
            if (pipeline != nullptr) {
                Procs().computePipelineRelease(pipeline);
            }
        }
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        BindGroupTestBase::TearDown();
    }

    WGPUShaderModule MakeModule(const std::string& wgsl,
                                const char* label = "m",
                                WGPUDevice device = nullptr) {
        device = device != nullptr ? device : mDevice;
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        // The explicit length passes the whole string, even past an embedded NUL; the text is
        // borrowed from `wgsl` for the call.
        source.code = {wgsl.c_str(), wgsl.size()};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        descriptor.label = {label, WGPU_STRLEN};
        WGPUShaderModule module = nullptr;
        CaughtError caught = CatchError(
            device, [&] { module = Procs().deviceCreateShaderModule(device, &descriptor); });
        // EXPECT, unlike ASSERT, lets the function go on, so the handle is still recorded and
        // returned after a failure.
        EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
        mModules.push_back(module);
        return module;
    }

    // Creation is not wrapped in CatchError, so this helper does not check for a validation error.
    // An empty `groups` gives a layout with a count of 0.
    WGPUPipelineLayout MakePipelineLayout(const std::vector<WGPUBindGroupLayout>& groups,
                                          WGPUDevice device = nullptr) {
        device = device != nullptr ? device : mDevice;
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.label = {"layout", WGPU_STRLEN};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(device, &descriptor);
        mPipelineLayouts.push_back(layout);
        return layout;
    }

    // The descriptor only borrows its strings and constants, so `constants` must stay alive and
    // unresized until the pipeline is created. A null `layout` asks WebGPU to derive the layout
    // from the shader.
    static WGPUComputePipelineDescriptor ComputeDescriptor(
        WGPUShaderModule module,
        WGPUStringView entryPoint = {"main", WGPU_STRLEN},
        WGPUPipelineLayout layout = nullptr,
        const std::vector<WGPUConstantEntry>* constants = nullptr) {
        WGPUComputePipelineDescriptor descriptor = {};
        descriptor.label = {"pipeline", WGPU_STRLEN};
        descriptor.layout = layout;
        descriptor.compute.module = module;
        descriptor.compute.entryPoint = entryPoint;
        if (constants != nullptr) {
            descriptor.compute.constantCount = constants->size();
            descriptor.compute.constants = constants->data();
        }
        return descriptor;
    }

    // The pipeline (kept by the fixture) and the validation error its
    // creation raised, if any.
    WGPUComputePipeline MakeComputePipeline(const WGPUComputePipelineDescriptor& descriptor,
                                            CaughtError* error = nullptr,
                                            WGPUDevice device = nullptr) {
        device = device != nullptr ? device : mDevice;
        WGPUComputePipeline pipeline = nullptr;
        CaughtError caught = CatchError(
            device, [&] { pipeline = Procs().deviceCreateComputePipeline(device, &descriptor); });
        // Passing `error` hands the outcome to the caller, who must check it; without it, any
        // error fails the test.
        if (error != nullptr) {
            *error = caught;
        } else {
            EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
        }
        mComputePipelines.push_back(pipeline);
        return pipeline;
    }

    // `key` is not copied and must outlive the entry.
    static WGPUConstantEntry Constant(const char* key, double value) {
        WGPUConstantEntry entry = {};
        entry.key = {key, WGPU_STRLEN};
        entry.value = value;
        return entry;
    }

    std::vector<WGPUShaderModule> mModules;
    std::vector<WGPUPipelineLayout> mPipelineLayouts;
    std::vector<WGPUComputePipeline> mComputePipelines;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_PIPELINETESTHELPERS_H_
