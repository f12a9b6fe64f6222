// What the Direct3D 12 sampler, layout and bind group tests share: a device
// and small builders of layouts, buffers, samplers, views and bind groups
// through the C interface, released with the fixture.
#ifndef VELT_NATIVE_D3D12_BINDINGTESTHELPERSD3D12_H_
#define VELT_NATIVE_D3D12_BINDINGTESTHELPERSD3D12_H_

#include <vector>

#include "gtest/gtest.h"
#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/Sampler.h"
#include "velt/native/d3d12/BindGroupD3D12.h"
#include "velt/native/d3d12/BindGroupLayoutD3D12.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/native/d3d12/SamplerD3D12.h"

namespace velt::native::d3d12 {

// Builds WebGPU binding objects on the fixture's D3D12 device and keeps their handles until
// teardown. The static entry helpers only fill plain structs, which a test gathers in a vector and
// hands to MakeLayout or MakeBindGroup. The Make methods call the device through Procs(), store
// the new handle in a member vector and, for layouts, samplers and bind groups, expect it not to
// be an error. Internal, Backend and MakeBindGroup turn C handles into backend classes, so a test
// can look behind the interface. A test must not release a stored handle itself, except a bind
// group through ReleaseBindGroup.
class D3D12BindingFixture : public D3D12Fixture {
  public:
    // Layout entries; tables of cases build them too.
    static WGPUBindGroupLayoutEntry BufferEntry(
        uint32_t binding,
        WGPUBufferBindingType type,
        bool dynamic = false,
        WGPUShaderStage visibility = WGPUShaderStage_Compute) {
        // Zeroing leaves the sampler, texture and storage texture parts unset, so the entry
        // describes a buffer and nothing else; minBindingSize stays 0, which sets no minimum in
        // the layout.
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = visibility;
        entry.buffer.type = type;
        entry.buffer.hasDynamicOffset = dynamic;
        return entry;
    }
    static WGPUBindGroupLayoutEntry SamplerEntry(
        uint32_t binding,
        WGPUShaderStage visibility = WGPUShaderStage_Fragment) {
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = visibility;
        // A filtering entry takes filtering and non-filtering samplers but not comparison ones, so
        // a sampler made with `compare` set does not fit it.
        entry.sampler.type = WGPUSamplerBindingType_Filtering;
        return entry;
    }
    static WGPUBindGroupLayoutEntry TextureEntry(uint32_t binding) {
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = WGPUShaderStage_Fragment;
        // R32Float, the format of MakeTextureView, is not filterable in WebGPU without an extra
        // feature, so a plain Float sample type would reject that view.
        entry.texture.sampleType = WGPUTextureSampleType_UnfilterableFloat;
        entry.texture.viewDimension = WGPUTextureViewDimension_2D;
        return entry;
    }
    static WGPUBindGroupLayoutEntry StorageTextureEntry(uint32_t binding,
                                                        WGPUStorageTextureAccess access) {
        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = binding;
        entry.visibility = WGPUShaderStage_Compute;
        entry.storageTexture.access = access;
        // Has to equal the format of the bound view: MakeTextureView gives R32Float, which WebGPU
        // also allows for read-write access.
        entry.storageTexture.format = WGPUTextureFormat_R32Float;
        entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
        return entry;
    }

  protected:
    void TearDown() override {
        // Bind groups go first and buffers last, so objects that refer to others are given up
        // before what they refer to. The base teardown comes after all of them, because these
        // calls still go through the fixture's Procs().
        for (WGPUBindGroup group : mBindGroups) {
            Procs().bindGroupRelease(group);
        }
        for (WGPUBindGroupLayout layout : mLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUSampler sampler : mSamplers) {
            Procs().samplerRelease(sampler);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        D3D12Fixture::TearDown();
    }

    WGPUBindGroupLayout MakeLayout(const std::vector<WGPUBindGroupLayoutEntry>& entries) {
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(mDevice, &descriptor);
        // Stored before the check, so that an error object, which is also a handle to release, is
        // given back in TearDown.
        mLayouts.push_back(layout);
        EXPECT_FALSE(FromAPI(layout)->IsError());
        return layout;
    }
    static BindGroupLayout* Internal(WGPUBindGroupLayout layout) {
        // Goes from the API layout to the internal one behind it. The cast is unchecked, so the
        // handle must be a valid layout of a D3D12 device.
        return static_cast<BindGroupLayout*>(FromAPI(layout)->GetInternalBindGroupLayout());
    }

    WGPUBuffer MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    // Nearest filters, clamp to edge, clamps [0, 32], no comparison,
    // anisotropy 1; `change` adjusts it.
    template <typename F>
    WGPUSampler MakeSampler(F&& change) {
        WGPUSamplerDescriptor descriptor = {};
        descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
        descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
        descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
        descriptor.magFilter = WGPUFilterMode_Nearest;
        descriptor.minFilter = WGPUFilterMode_Nearest;
        descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
        descriptor.lodMinClamp = 0.0f;
        descriptor.lodMaxClamp = 32.0f;
        descriptor.compare = WGPUCompareFunction_Undefined;
        descriptor.maxAnisotropy = 1;
        // Runs after the defaults and before creation, so it can override each field. WebGPU takes
        // maxAnisotropy above 1 only with all three filters linear, so a change that raises it
        // must set those too.
        change(&descriptor);
        WGPUSampler sampler = Procs().deviceCreateSampler(mDevice, &descriptor);
        mSamplers.push_back(sampler);
        EXPECT_FALSE(FromAPI(sampler)->IsError());
        return sampler;
    }
    WGPUSampler MakeSampler() {
        return MakeSampler([](WGPUSamplerDescriptor*) {});
    }
    static Sampler* Backend(WGPUSampler sampler) { return static_cast<Sampler*>(FromAPI(sampler)); }

    // A 4x4 R32Float view usable as a sampled and a storage texture.
    WGPUTextureView MakeTextureView() {
        WGPUTextureDescriptor descriptor = {};
        descriptor.format = WGPUTextureFormat_R32Float;
        descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding;
        descriptor.size = {4, 4, 1};
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        descriptor.dimension = WGPUTextureDimension_2D;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
        mViews.push_back(view);
        return view;
    }

    static WGPUBindGroupEntry BufferBinding(uint32_t binding,
                                            WGPUBuffer buffer,
                                            uint64_t offset,
                                            uint64_t size) {
        WGPUBindGroupEntry entry = {};
        entry.binding = binding;
        entry.buffer = buffer;
        entry.offset = offset;
        entry.size = size;
        return entry;
    }
    static WGPUBindGroupEntry SamplerBinding(uint32_t binding, WGPUSampler sampler) {
        // WebGPU wants one kind of resource in an entry, so the buffer and the view stay null.
        WGPUBindGroupEntry entry = {};
        entry.binding = binding;
        entry.sampler = sampler;
        return entry;
    }
    static WGPUBindGroupEntry ViewBinding(uint32_t binding, WGPUTextureView view) {
        WGPUBindGroupEntry entry = {};
        entry.binding = binding;
        entry.textureView = view;
        return entry;
    }

    // A bind group the device accepted, else null; released with the
    // fixture unless the test releases it first (ReleaseBindGroup).
    BindGroup* MakeBindGroup(WGPUBindGroupLayout layout,
                             const std::vector<WGPUBindGroupEntry>& entries) {
        WGPUBindGroupDescriptor descriptor = {};
        descriptor.layout = layout;
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroup group = Procs().deviceCreateBindGroup(mDevice, &descriptor);
        mBindGroups.push_back(group);
        EXPECT_FALSE(FromAPI(group)->IsError());
        // EXPECT_FALSE records the failure but lets the test go on, so the error case is turned
        // away here, before the cast to the backend class.
        if (FromAPI(group)->IsError()) {
            return nullptr;
        }
        return static_cast<BindGroup*>(FromAPI(group));
    }
    void ReleaseBindGroup(BindGroup* group) {
        // Finds the handle behind the backend pointer, so that release and removal happen together
        // and TearDown does not release the group a second time. A null group matches no entry and
        // fails the test.
        for (auto it = mBindGroups.begin(); it != mBindGroups.end(); ++it) {
            if (FromAPI(*it) == group) {
                Procs().bindGroupRelease(*it);
                // Erasing invalidates the iterator, so the loop has to end here.
                mBindGroups.erase(it);
                return;
            }
        }
        ADD_FAILURE() << "not a bind group of the fixture";
    }

    std::vector<WGPUBindGroup> mBindGroups;
    std::vector<WGPUBindGroupLayout> mLayouts;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUSampler> mSamplers;
    std::vector<WGPUBuffer> mBuffers;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_BINDINGTESTHELPERSD3D12_H_
