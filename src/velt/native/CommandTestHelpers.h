// Test helpers of the command-stream tests: a null device with buffers,
// textures, views and query sets made through the C interface, each owned
// by the fixture.
#ifndef VELT_NATIVE_COMMANDTESTHELPERS_H_
#define VELT_NATIVE_COMMANDTESTHELPERS_H_

#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/BufferTestFixture.h"
#include "velt/native/QuerySet.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// Makes device objects for command tests and keeps their handles until the test ends. The Make
// methods share one pattern: create through the C interface, store the handle in the vector for
// its kind, and return the native pointer to the same object. That pointer is borrowed, so a test
// must not give up the fixture's reference through it. TearDown releases the stored handles, views
// before textures, and then runs the base class teardown.
class CommandObjectTest : public BufferTest {
  protected:
    void TearDown() override {
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPUQuerySet querySet : mQuerySets) {
            Procs().querySetRelease(querySet);
        }
        // The base teardown comes last because the releases above still rely on what the base
        // fixture set up.
        BufferTest::TearDown();
    }

    // Both parameters are uint64_t, so swapped arguments still compile; usage comes first.
    BufferBase* MakeBuffer(uint64_t usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_Uniform,
                           uint64_t size = 256) {
        WGPUBuffer buffer = CreateBuffer(usage, size);
        mBuffers.push_back(buffer);
        return FromAPI(buffer);
    }

    // The size is fixed at 16 by 16, so a full mip chain has 5 levels (16, 8, 4, 2, 1).
    TextureBase* MakeTexture(WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm,
                             uint64_t usage = WGPUTextureUsage_TextureBinding |
                                              WGPUTextureUsage_RenderAttachment,
                             uint32_t layers = 1,
                             uint32_t levels = 1) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {16, 16, layers};
        descriptor.format = format;
        descriptor.mipLevelCount = levels;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        return FromAPI(texture);
    }

    // A view of `texture`; `descriptor` null for the whole texture.
    TextureViewBase* MakeView(TextureBase* texture,
                              const WGPUTextureViewDescriptor* descriptor = nullptr) {
        // The cast reverses FromAPI to get the C handle back.
        WGPUTextureView view =
            Procs().textureCreateView(reinterpret_cast<WGPUTexture>(texture), descriptor);
        mViews.push_back(view);
        return FromAPI(view);
    }

    // The type is occlusion, so a timestamp check that gets as far as the query type rejects these
    // sets.
    QuerySetBase* MakeQuerySet(uint32_t count = 4) {
        WGPUQuerySetDescriptor descriptor = {};
        descriptor.type = WGPUQueryType_Occlusion;
        descriptor.count = count;
        WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &descriptor);
        mQuerySets.push_back(querySet);
        return FromAPI(querySet);
    }

    std::vector<WGPUBuffer> mBuffers;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUQuerySet> mQuerySets;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_COMMANDTESTHELPERS_H_
