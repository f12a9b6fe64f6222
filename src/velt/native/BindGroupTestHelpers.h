// Test helpers for bind group layouts, bind groups and external textures: a
// null device, layout entries and the objects to bind, all released by the
// fixture.
#ifndef VELT_NATIVE_BINDGROUPTESTHELPERS_H_
#define VELT_NATIVE_BINDGROUPTESTHELPERS_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/TextureTestHelpers.h"
#include "velt/native/null/DeviceNull.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// Entry helpers only fill structs, while the Make functions create real objects through the C
// procs and record each one in a vector. TearDown walks those vectors, releasing groups first,
// then layouts, external textures, views and buffers, before the base fixture shuts down. Callers
// therefore borrow what they get and must not release it while it is still listed. MakeLayout and
// MakeBindGroup also catch the error of their call, and fail the test on one unless the caller
// asked to receive it.
class BindGroupTestBase : public TextureTestBase {
  protected:
    void SetUp() override {
        // The base must be set up before the device is made, and TearDown mirrors this by calling
        // the base last.
        TextureTestBase::SetUp();
        mDevice = MakeDevice();
    }

    void TearDown() override {
        for (WGPUBindGroup group : mBindGroups) {
            Procs().bindGroupRelease(group);
        }
        for (WGPUBindGroupLayout layout : mLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        for (WGPUExternalTexture texture : mExternalTextures) {
            Procs().externalTextureRelease(texture);
        }
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        TextureTestBase::TearDown();
    }

  public:
    // Layout entries, public so that case tables can build them.
    static WGPUBindGroupLayoutEntry Entry(uint32_t binding, WGPUShaderStage visibility) {
        // Zeroing leaves each binding kind unset. Used alone, the result is an entry that
        // validation rejects for having none of them.
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = visibility;
        return entry;
    }
    static WGPUBindGroupLayoutEntry BufferEntry(
        uint32_t binding,
        WGPUBufferBindingType type,
        bool dynamic = false,
        WGPUShaderStage visibility = WGPUShaderStage_Fragment) {
        // The minimum size stays 0, so a layout counts this buffer among those whose size is
        // unverified until a caller sets one.
        WGPUBindGroupLayoutEntry entry = Entry(binding, visibility);
        entry.buffer.type = type;
        entry.buffer.hasDynamicOffset = dynamic ? 1 : 0;
        return entry;
    }
    static WGPUBindGroupLayoutEntry TextureEntry(
        uint32_t binding,
        WGPUTextureSampleType sampleType = WGPUTextureSampleType_Float,
        WGPUTextureViewDimension dimension = WGPUTextureViewDimension_2D,
        bool multisampled = false) {
        // Visibility is fixed to Fragment; a test that needs another stage has to change the
        // returned entry.
        WGPUBindGroupLayoutEntry entry = Entry(binding, WGPUShaderStage_Fragment);
        entry.texture.sampleType = sampleType;
        entry.texture.viewDimension = dimension;
        entry.texture.multisampled = multisampled ? 1 : 0;
        return entry;
    }
    static WGPUBindGroupLayoutEntry StorageTextureEntry(uint32_t binding,
                                                        WGPUStorageTextureAccess access,
                                                        WGPUTextureFormat format,
                                                        WGPUTextureViewDimension dimension,
                                                        WGPUShaderStage visibility) {
        // Access and visibility are judged together: write-only access visible to Vertex is
        // rejected, while read-only access there is accepted.
        WGPUBindGroupLayoutEntry entry = Entry(binding, visibility);
        entry.storageTexture.access = access;
        entry.storageTexture.format = format;
        entry.storageTexture.viewDimension = dimension;
        return entry;
    }

  protected:
    // An external-texture entry; the chained record lives in the fixture.
    WGPUBindGroupLayoutEntry ExternalEntry(uint32_t binding,
                                           WGPUShaderStage visibility = WGPUShaderStage_Fragment) {
        WGPUBindGroupLayoutEntry entry = Entry(binding, visibility);
        // External entries all point at this one record, which works because it carries nothing
        // specific to a binding. It has to be a member, as the entry keeps only its address until
        // the layout is created.
        mExternalLayout.chain.sType = WGPUSType_ExternalTextureBindingLayout;
        entry.nextInChain = &mExternalLayout.chain;
        return entry;
    }

    WGPUBindGroupLayout MakeLayout(const std::vector<WGPUBindGroupLayoutEntry>& entries,
                                   CaughtError* error = nullptr,
                                   const char* label = nullptr) {
        WGPUBindGroupLayoutDescriptor descriptor = {};
        // WGPU_STRLEN marks a null-terminated string; together with a null pointer it means no
        // label.
        descriptor.label = {label, WGPU_STRLEN};
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroupLayout layout = nullptr;
        // The call runs inside CatchError, so the handle is already set when it is read below.
        CaughtError caught = CatchError(
            mDevice, [&] { layout = Procs().deviceCreateBindGroupLayout(mDevice, &descriptor); });
        if (error != nullptr) {
            *error = caught;
        } else {
            EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
        }
        // Recorded on failure too, since an error layout is an object that needs releasing.
        mLayouts.push_back(layout);
        return layout;
    }

    WGPUBindGroup MakeBindGroup(WGPUBindGroupLayout layout,
                                const std::vector<WGPUBindGroupEntry>& entries,
                                CaughtError* error = nullptr) {
        WGPUBindGroupDescriptor descriptor = {};
        descriptor.label = {nullptr, WGPU_STRLEN};
        descriptor.layout = layout;
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroup group = nullptr;
        // Works like MakeLayout: an error passed in receives the outcome, and without one a
        // failure is reported here along with its message.
        CaughtError caught = CatchError(
            mDevice, [&] { group = Procs().deviceCreateBindGroup(mDevice, &descriptor); });
        if (error != nullptr) {
            *error = caught;
        } else {
            EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
        }
        mBindGroups.push_back(group);
        return group;
    }

    WGPUBuffer MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.label = {nullptr, WGPU_STRLEN};
        descriptor.size = size;
        descriptor.usage = usage;
        // No error is caught around this call, so it is meant for sizes and usages that are valid.
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    // A view of a new texture with `descriptor`, with the view defaults.
    WGPUTextureView MakeView(const WGPUTextureDescriptor& descriptor,
                             const WGPUTextureViewDescriptor* viewDescriptor = nullptr) {
        WGPUTexture texture = CreateTexture(mDevice, descriptor);
        WGPUTextureView view = Procs().textureCreateView(texture, viewDescriptor);
        mViews.push_back(view);
        return view;
    }
    WGPUTextureView MakeView2D(uint32_t width,
                               uint32_t height,
                               WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
        // Starts from the base fixture's valid descriptor and replaces only size and format, so
        // usage and the other fields must already suit the test. The 1 is a single array layer.
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        descriptor.size = {width, height, 1};
        descriptor.format = format;
        return MakeView(descriptor);
    }

    static WGPUBindGroupEntry BufferBinding(uint32_t binding,
                                            WGPUBuffer buffer,
                                            uint64_t offset = 0,
                                            uint64_t size = WGPU_WHOLE_SIZE) {
        WGPUBindGroupEntry entry = {};
        entry.binding = binding;
        entry.buffer = buffer;
        entry.offset = offset;
        // The default binds from the offset to the end of the buffer.
        entry.size = size;
        return entry;
    }
    static WGPUBindGroupEntry ViewBinding(uint32_t binding, WGPUTextureView view) {
        WGPUBindGroupEntry entry = {};
        entry.binding = binding;
        entry.textureView = view;
        entry.size = WGPU_WHOLE_SIZE;
        return entry;
    }

    // Runs the staging copies that filled buffers made from data.
    void FlushPendingCopies() {
        // The C handle is the device pointer itself. The downcast holds only because this fixture
        // runs on the null backend.
        auto* device = static_cast<null::Device*>(reinterpret_cast<DeviceBase*>(mDevice));
        // A fatal failure returns from this helper only, and the calling test carries on.
        ASSERT_FALSE(device->RunPendingOperations().IsError());
    }

    WGPUDevice mDevice = nullptr;
    // Must outlive each MakeLayout call that uses an entry from ExternalEntry.
    WGPUExternalTextureBindingLayout mExternalLayout = {};
    std::vector<WGPUBindGroup> mBindGroups;
    std::vector<WGPUBindGroupLayout> mLayouts;
    std::vector<WGPUExternalTexture> mExternalTextures;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUBuffer> mBuffers;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_BINDGROUPTESTHELPERS_H_
