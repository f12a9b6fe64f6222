// Root signatures of Direct3D 12 pipeline layouts, made by the runtime and
// read back with its deserializers.
#include "velt/native/d3d12/PipelineLayoutD3D12.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d12/BindGroupLayoutD3D12.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/native/d3d12/PlatformFunctionsD3D12.h"

namespace velt::native::d3d12 {
namespace {

// Builds one buffer entry. The zeroed struct leaves the sampler and texture members marked as not
// used, which WebGPU needs, since an entry may describe a single kind of binding.
WGPUBindGroupLayoutEntry RootBufferEntry(uint32_t binding,
                                         WGPUShaderStage visibility,
                                         WGPUBufferBindingType type,
                                         bool dynamic) {
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = binding;
    entry.visibility = visibility;
    entry.buffer.type = type;
    entry.buffer.hasDynamicOffset = dynamic;
    return entry;
}

// A sampler bound at run time, so its group gets a sampler table. StaticSamplerEntry makes the
// kind that goes into the root signature itself.
WGPUBindGroupLayoutEntry RootSamplerEntry(uint32_t binding, WGPUShaderStage visibility) {
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = binding;
    entry.visibility = visibility;
    entry.sampler.type = WGPUSamplerBindingType_Filtering;
    return entry;
}

// A sampled texture. It ends up as an SRV range in its group's view table, at the register equal
// to `binding`.
WGPUBindGroupLayoutEntry RootTextureEntry(uint32_t binding, WGPUShaderStage visibility) {
    WGPUBindGroupLayoutEntry entry = {};
    entry.binding = binding;
    entry.visibility = visibility;
    entry.texture.sampleType = WGPUTextureSampleType_Float;
    entry.texture.viewDimension = WGPUTextureViewDimension_2D;
    return entry;
}

// A device with static samplers, the given toggles, and helpers that make
// layouts through the C interface and read their root signatures back.
class PipelineLayoutD3D12Test : public D3D12Fixture {
  protected:
    // Goes from instance to adapter to device, since each is asked for from the one before. An
    // ASSERT in here leaves just this function, so tests wrap the call in ASSERT_NO_FATAL_FAILURE;
    // without that they would run on with a null device. The toggle vectors are taken by value and
    // so outlive the RequestDevice call that reads their pointers.
    void SetUpWith(std::vector<const char*> enabled, std::vector<const char*> disabled) {
        // Static samplers are still behind allow_unsafe_apis.
        const char* unsafe[] = {"allow_unsafe_apis"};
        WGPUVeltTogglesDescriptor instanceToggles = {};
        instanceToggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        instanceToggles.enabledToggleCount = 1;
        instanceToggles.enabledToggles = unsafe;
        CreateInstance(&instanceToggles.chain);
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = enabled.size();
        toggles.enabledToggles = enabled.data();
        toggles.disabledToggleCount = disabled.size();
        toggles.disabledToggles = disabled.data();
        // A WebGPU device has no optional feature it was not created with, so this must be asked
        // for here for the layouts that chain a static sampler.
        WGPUFeatureName feature = WGPUFeatureName_StaticSamplers;
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        descriptor.requiredFeatureCount = 1;
        descriptor.requiredFeatures = &feature;
        RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    }

    // Drops the one reference the fixture holds on each recorded handle, while the device and its
    // procs still exist, and then lets the base fixture take those down. A test that releases a
    // handle itself must also remove it from its vector, or this would release it twice.
    void TearDown() override {
        // Before the instance, which unloads the runtime that made it.
        mDeserializer.Reset();
        for (WGPUBindGroupLayout layout : mBindGroupLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        for (WGPUSampler sampler : mSamplers) {
            Procs().samplerRelease(sampler);
        }
        D3D12Fixture::TearDown();
    }

    // The fixture keeps the reference, so callers must not release the returned handle. `entries`
    // is a copy that lives through the call, but structs chained to an entry are pointed to and
    // not copied: they have to be alive here, which mStaticSamplers sees to.
    WGPUBindGroupLayout MakeBindGroupLayout(std::vector<WGPUBindGroupLayoutEntry> entries) {
        WGPUBindGroupLayoutDescriptor descriptor = {};
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        WGPUBindGroupLayout layout = Procs().deviceCreateBindGroupLayout(mDevice, &descriptor);
        mBindGroupLayouts.push_back(layout);
        return layout;
    }

    // Null groups hold the empty layout.
    PipelineLayout* MakeLayout(std::vector<WGPUBindGroupLayout> groups) {
        // Creates the layout inside a validation error scope and hands back the backend object
        // behind the C handle. The pointer is borrowed: the reference stays in mPipelineLayouts
        // until TearDown.
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        // Pairs with the pop in ExpectNoError. Creation has to sit between the two for a
        // validation error to be caught and fail the test.
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(mDevice, &descriptor);
        mPipelineLayouts.push_back(layout);
        ExpectNoError();
        // The downcast holds because the device comes from the D3D12 fixture, so its pipeline
        // layouts are of this backend's class.
        return static_cast<PipelineLayout*>(FromAPI(layout));
    }

    // Pops the innermost error scope and fails the test if it caught anything. It must follow a
    // matching push, as in MakeLayout.
    void ExpectNoError() {
        WGPUPopErrorScopeCallbackInfo callback = {};
        // In this mode the callback runs from within the wait and at no other time, so `called`
        // may live on this function's stack.
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        // The C interface takes a plain function pointer, so the lambda can capture nothing and
        // reports back through userdata1.
        callback.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message,
                               void* userdata1, void*) {
            EXPECT_EQ(type, WGPUErrorType_NoError) << ToString(message);
            *static_cast<bool*>(userdata1) = true;
        };
        // Without this flag, a callback that never ran would skip its own EXPECT_EQ and the check
        // would pass unnoticed.
        bool called = false;
        callback.userdata1 = &called;
        Wait(Procs().devicePopErrorScope(mDevice, callback));
        EXPECT_TRUE(called);
    }

    // The layout's blob read back at version 1.1, whichever version it was
    // serialised at.
    const D3D12_ROOT_SIGNATURE_DESC1& ReadBack(ID3DBlob* blob) {
        // The description returned below lies in memory owned by the deserializer, so the
        // deserializer is kept in a member. Each call replaces it: a reference from an earlier
        // ReadBack is dead after the next one.
        mDeserializer.Reset();
        EXPECT_EQ(GetDevice()->GetFunctions()->D3D12CreateVersionedRootSignatureDeserializer(
                      blob->GetBufferPointer(), blob->GetBufferSize(),
                      __uuidof(ID3D12VersionedRootSignatureDeserializer), &mDeserializer),
                  S_OK);
        const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc = nullptr;
        // Converts when the blob was written at 1.0, so tests can read one struct type for both
        // versions. To learn the version really written, they ask mDeserializer for the
        // unconverted description.
        EXPECT_EQ(
            mDeserializer->GetRootSignatureDescAtVersion(D3D_ROOT_SIGNATURE_VERSION_1_1, &desc),
            S_OK);
        EXPECT_EQ(desc->Version, D3D_ROOT_SIGNATURE_VERSION_1_1);
        return desc->Desc_1_1;
    }
    // Leaves mDeserializer on this layout's blob, which the tests that go on to query it directly
    // depend on.
    const D3D12_ROOT_SIGNATURE_DESC1& ReadBack(PipelineLayout* layout) {
        return ReadBack(layout->GetRootSignatureBlob());
    }

    // A static sampler entry over a linear, repeating sampler.
    WGPUBindGroupLayoutEntry StaticSamplerEntry(uint32_t binding, WGPUShaderStage visibility) {
        // Each axis has its own address mode, so a swap of U, V and W would show up in
        // ExpectLinearRepeatSampler, which looks for WRAP, MIRROR and CLAMP in that order. The LOD
        // range of 1 to 4 likewise tells the two clamps apart.
        WGPUSamplerDescriptor samplerDesc = {};
        samplerDesc.addressModeU = WGPUAddressMode_Repeat;
        samplerDesc.addressModeV = WGPUAddressMode_MirrorRepeat;
        samplerDesc.addressModeW = WGPUAddressMode_ClampToEdge;
        samplerDesc.magFilter = WGPUFilterMode_Linear;
        samplerDesc.minFilter = WGPUFilterMode_Linear;
        samplerDesc.mipmapFilter = WGPUMipmapFilterMode_Linear;
        samplerDesc.lodMinClamp = 1.0f;
        samplerDesc.lodMaxClamp = 4.0f;
        // The zeroed descriptor would leave 0 here, while WebGPU requires at least 1.
        samplerDesc.maxAnisotropy = 1;
        WGPUSampler sampler = Procs().deviceCreateSampler(mDevice, &samplerDesc);
        mSamplers.push_back(sampler);
        // Allocated on its own because the entry returned below keeps a raw pointer to it. Were
        // the structs stored directly in the vector, a second static sampler could move the first
        // and leave its entry dangling.
        mStaticSamplers.push_back(std::make_unique<WGPUStaticSamplerBindingLayout>());
        WGPUStaticSamplerBindingLayout* layout = mStaticSamplers.back().get();
        layout->chain.sType = WGPUSType_StaticSamplerBindingLayout;
        layout->sampler = sampler;
        layout->sampledTextureBinding = 0xFFFFFFFF;
        WGPUBindGroupLayoutEntry entry = {};
        entry.nextInChain = &layout->chain;
        entry.binding = binding;
        entry.visibility = visibility;
        return entry;
    }

    // Owns the structs that entries from StaticSamplerEntry point to through nextInChain. They
    // last as long as the fixture, so such an entry can be used at any point in a test.
    std::vector<std::unique_ptr<WGPUStaticSamplerBindingLayout>> mStaticSamplers;

    // Turns a binding number from the API into the packed index the backend arrays use.
    // GetDynamicBufferRootIndex takes that index and not the binding number: in a group with
    // bindings 4 to 8, passing 4 itself would address the wrong slot.
    BindingIndex IndexOf(WGPUBindGroupLayout layout, BindingNumber binding) {
        return FromAPI(layout)->GetInternalBindGroupLayout()->GetBindingIndex(binding);
    }

    // One owned reference per element in this and the next two vectors, released in TearDown.
    std::vector<WGPUBindGroupLayout> mBindGroupLayouts;
    std::vector<WGPUPipelineLayout> mPipelineLayouts;
    std::vector<WGPUSampler> mSamplers;
    // Backs the reference last returned by ReadBack and must outlive its use.
    ComPtr<ID3D12VersionedRootSignatureDeserializer> mDeserializer;
};

// Checks a root constants parameter. Register 0 and visibility to every stage are common to both
// kinds the layout makes. They differ in `space`, 5 for the draw and dispatch values and 6 for the
// storage buffer lengths, and in `count`.
void ExpectConstants(const D3D12_ROOT_PARAMETER1& parameter, uint32_t space, uint32_t count) {
    EXPECT_EQ(parameter.ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
    EXPECT_EQ(parameter.Constants.ShaderRegister, 0u);
    EXPECT_EQ(parameter.Constants.RegisterSpace, space);
    EXPECT_EQ(parameter.Constants.Num32BitValues, count);
    EXPECT_EQ(parameter.ShaderVisibility, D3D12_SHADER_VISIBILITY_ALL);
}

// The sampler StaticSamplerEntry makes, at `reg` of `space`, seen by the
// fragment stage.
void ExpectLinearRepeatSampler(const D3D12_STATIC_SAMPLER_DESC& sampler,
                               uint32_t reg,
                               uint32_t space) {
    // D3D12 folds the three WebGPU filter settings into one value: linear for min, mag and mip
    // together gives this one.
    EXPECT_EQ(sampler.Filter, D3D12_FILTER_MIN_MAG_MIP_LINEAR);
    EXPECT_EQ(sampler.AddressU, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    EXPECT_EQ(sampler.AddressV, D3D12_TEXTURE_ADDRESS_MODE_MIRROR);
    EXPECT_EQ(sampler.AddressW, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
    EXPECT_EQ(sampler.MaxAnisotropy, 1u);
    // StaticSamplerEntry sets no compare function, so the static sampler is expected to carry
    // NEVER.
    EXPECT_EQ(sampler.ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER);
    EXPECT_EQ(sampler.BorderColor, D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK);
    EXPECT_EQ(sampler.MinLOD, 1.0f);
    EXPECT_EQ(sampler.MaxLOD, 4.0f);
    EXPECT_EQ(sampler.ShaderRegister, reg);
    EXPECT_EQ(sampler.RegisterSpace, space);
    // Follows from the fragment visibility of the binding, so this helper fits just the static
    // samplers declared for that stage alone.
    EXPECT_EQ(sampler.ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
}

TEST_F(PipelineLayoutD3D12Test, EmptyLayoutHasOnlyTheDrawAndDispatchConstants) {
    ASSERT_NO_FATAL_FAILURE(SetUpWith({}, {}));
    PipelineLayout* layout = MakeLayout({});
    ASSERT_NE(layout->GetRootSignature(), nullptr);
    const D3D12_ROOT_SIGNATURE_DESC1& desc = ReadBack(layout);
    ASSERT_EQ(desc.NumParameters, 1u);
    // Draws need 2 values (first vertex and first instance) and dispatches 3 (the workgroup
    // counts). One parameter serves both, so it is sized for the larger: 3 values in space 5.
    ExpectConstants(desc.pParameters[0], 5, 3);
    EXPECT_EQ(desc.NumStaticSamplers, 0u);
    EXPECT_EQ(desc.Flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
    // Both getters give the same index because the parameter is shared. With no group ahead of it,
    // that index is 0.
    EXPECT_EQ(layout->GetDrawConstantsRootIndex(), 0u);
    EXPECT_EQ(layout->GetDispatchConstantsRootIndex(), 0u);
    EXPECT_EQ(layout->GetBufferLengthsRootIndex(), 0xFFFFFFFFu);
    // ReadBack always presents version 1.1, so the unconverted description is the place to see
    // which version was written. It has to match the toggle, whose default may depend on the
    // runtime.
    EXPECT_EQ(mDeserializer->GetUnconvertedRootSignatureDesc()->Version,
              GetDevice()->IsToggleEnabled(Toggle::D3d12UseRootSignatureVersion11)
                  ? D3D_ROOT_SIGNATURE_VERSION_1_1
                  : D3D_ROOT_SIGNATURE_VERSION_1);
    // Covers the whole array and not just the groups a layout names: slots past the given groups
    // must hold kNoRootParameter too, as an index of 0 would point at the constants.
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        EXPECT_EQ(layout->GetViewTableRootIndex(group), kNoRootParameter);
        EXPECT_EQ(layout->GetSamplerTableRootIndex(group), kNoRootParameter);
    }
}

// The blob enters the cache key as one byte 1, its u64 length and its bytes,
// so that layouts of different root signatures never share cached states.
TEST_F(PipelineLayoutD3D12Test, CacheKeyEndsWithTheBlob) {
    ASSERT_NO_FATAL_FAILURE(SetUpWith({}, {}));
    PipelineLayout* layout = MakeLayout({});
    ID3DBlob* blob = layout->GetRootSignatureBlob();
    const size_t size = blob->GetBufferSize();
    // Rebuilds the expected tail of the key by hand. The length is written low byte first: a blob
    // of 300 bytes (0x12C) would give 0x2C, 0x01 and six zero bytes after the leading 1.
    std::vector<uint8_t> expected = {1};
    for (int i = 0; i < 8; ++i) {
        expected.push_back(uint8_t(uint64_t(size) >> (8 * i)));
    }
    const auto* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
    expected.insert(expected.end(), bytes, bytes + size);
    const CacheKey& key = layout->GetCacheKey();
    // Stops the test before the subtraction below could step in front of the key's start. Whatever
    // comes ahead of the tail is left unchecked.
    ASSERT_GE(key.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(key.end() - expected.size(), key.end()), expected);
}

TEST_F(PipelineLayoutD3D12Test, OnlyPresentGroupsGetTablesInGroupOrder) {
    ASSERT_NO_FATAL_FAILURE(SetUpWith({}, {}));
    // The buffer is a view and the sampler is not, and D3D12 keeps the two in separate tables, so
    // this one group takes two root parameters.
    WGPUBindGroupLayout group0 = MakeBindGroupLayout(
        {RootBufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Uniform, false),
         RootSamplerEntry(1, WGPUShaderStage_Fragment)});
    WGPUBindGroupLayout group2 =
        MakeBindGroupLayout({RootTextureEntry(3, WGPUShaderStage_Fragment)});
    // The null in the middle separates two numberings. Root parameters are counted without gaps,
    // so group 0 takes 0 and 1, group 2 takes 2 and the constants take 3. Register spaces keep the
    // group number, so group 2's texture is still in space 2.
    PipelineLayout* layout = MakeLayout({group0, nullptr, group2});
    const D3D12_ROOT_SIGNATURE_DESC1& desc = ReadBack(layout);
    ASSERT_EQ(desc.NumParameters, 4u);
    EXPECT_EQ(layout->GetViewTableRootIndex(0), 0u);
    EXPECT_EQ(layout->GetSamplerTableRootIndex(0), 1u);
    EXPECT_EQ(layout->GetViewTableRootIndex(1), kNoRootParameter);
    EXPECT_EQ(layout->GetSamplerTableRootIndex(1), kNoRootParameter);
    EXPECT_EQ(layout->GetViewTableRootIndex(2), 2u);
    EXPECT_EQ(layout->GetSamplerTableRootIndex(2), kNoRootParameter);
    EXPECT_EQ(layout->GetDrawConstantsRootIndex(), 3u);
    ExpectConstants(desc.pParameters[3], 5, 3);

    // Robustness is on by default and vkd3d takes root signature 1.1, so the
    // flags reach the blob.
    ASSERT_TRUE(GetDevice()->IsToggleEnabled(Toggle::D3d12UseRootSignatureVersion11));
    struct Expected {
        D3D12_DESCRIPTOR_RANGE_TYPE type;
        uint32_t reg;
        uint32_t space;
        uint32_t flags;
    };
    // Indexed by root parameter: group 0's view table, its sampler table, then group 2's view
    // table. The register is the binding number and the space is the group. The buffer's 0x10002
    // is 0x2, which the texture has too, plus 0x10000, which buffer ranges carry under robustness.
    const Expected expected[] = {{D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 0, 0, 0x10002},
                                 {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 0, 0},
                                 {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 2, 0x2}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const D3D12_ROOT_PARAMETER1& parameter = desc.pParameters[i];
        // The parameter's payload is a union, so its type has to be certain before DescriptorTable
        // is read. Otherwise the range count and pointer would be other data.
        ASSERT_EQ(parameter.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
        EXPECT_EQ(parameter.ShaderVisibility, D3D12_SHADER_VISIBILITY_ALL);
        ASSERT_EQ(parameter.DescriptorTable.NumDescriptorRanges, 1u);
        const D3D12_DESCRIPTOR_RANGE1& range = parameter.DescriptorTable.pDescriptorRanges[0];
        EXPECT_EQ(range.RangeType, expected[i].type);
        EXPECT_EQ(range.NumDescriptors, 1u);
        EXPECT_EQ(range.BaseShaderRegister, expected[i].reg);
        EXPECT_EQ(range.RegisterSpace, expected[i].space);
        EXPECT_EQ(uint32_t(range.Flags), expected[i].flags);
        // With APPEND, a range starts where the one before it in the table ends, so no explicit
        // offsets are stored.
        EXPECT_EQ(range.OffsetInDescriptorsFromTableStart, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND);
    }
}

// Dynamic buffers are root descriptors of their buffer's kind, before the
// constants and without a descriptor in the tables; one no stage sees gets
// no parameter at all.
TEST_F(PipelineLayoutD3D12Test, DynamicBuffersAreRootDescriptors) {
    ASSERT_NO_FATAL_FAILURE(SetUpWith({}, {}));
    // Bindings 4 to 6 become root descriptors, 7 is dynamic but visible to no stage, and 8 is not
    // dynamic and so is the one left for the view table. Starting at 4 keeps binding numbers apart
    // from packed indices and root parameter indices.
    WGPUBindGroupLayout group1 = MakeBindGroupLayout(
        {RootBufferEntry(4, WGPUShaderStage_Vertex, WGPUBufferBindingType_Uniform, true),
         RootBufferEntry(5, WGPUShaderStage_Fragment, WGPUBufferBindingType_ReadOnlyStorage, true),
         RootBufferEntry(6, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage, true),
         RootBufferEntry(7, WGPUShaderStage_None, WGPUBufferBindingType_Uniform, true),
         RootBufferEntry(8, WGPUShaderStage_Compute, WGPUBufferBindingType_Uniform, false)});
    PipelineLayout* layout = MakeLayout({nullptr, group1});
    const D3D12_ROOT_SIGNATURE_DESC1& desc = ReadBack(layout);
    // The table of binding 8, three root descriptors, the constants and the
    // lengths of the two storage buffers.
    ASSERT_EQ(desc.NumParameters, 6u);
    ASSERT_EQ(layout->GetViewTableRootIndex(1), 0u);
    EXPECT_EQ(desc.pParameters[0].DescriptorTable.NumDescriptorRanges, 1u);
    EXPECT_EQ(desc.pParameters[0].DescriptorTable.pDescriptorRanges[0].BaseShaderRegister, 8u);

    struct Expected {
        BindingNumber binding;
        D3D12_ROOT_PARAMETER_TYPE type;
        D3D12_SHADER_VISIBILITY visibility;
    };
    // Uniform, read-only storage and storage become CBV, SRV and UAV. A lone vertex or fragment
    // stage narrows the visibility. Compute has no value of its own in D3D12 and uses ALL.
    const Expected expected[] = {
        {4, D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_SHADER_VISIBILITY_VERTEX},
        {5, D3D12_ROOT_PARAMETER_TYPE_SRV, D3D12_SHADER_VISIBILITY_PIXEL},
        {6, D3D12_ROOT_PARAMETER_TYPE_UAV, D3D12_SHADER_VISIBILITY_ALL},
    };
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].binding);
        const uint32_t index =
            layout->GetDynamicBufferRootIndex(1, IndexOf(group1, expected[i].binding));
        // The group's view table holds parameter 0, so the root descriptors start at 1: bindings
        // 4, 5 and 6 sit at 1, 2 and 3.
        ASSERT_EQ(index, i + 1);
        const D3D12_ROOT_PARAMETER1& parameter = desc.pParameters[index];
        EXPECT_EQ(parameter.ParameterType, expected[i].type);
        EXPECT_EQ(parameter.Descriptor.ShaderRegister, expected[i].binding);
        EXPECT_EQ(parameter.Descriptor.RegisterSpace, 1u);
        EXPECT_EQ(parameter.ShaderVisibility, expected[i].visibility);
    }
    // The buffer still has a binding index, so asking is valid. The answer tells callers that
    // there is no parameter to set.
    EXPECT_EQ(layout->GetDynamicBufferRootIndex(1, IndexOf(group1, 7)), kNoRootParameter);
    EXPECT_EQ(layout->GetDrawConstantsRootIndex(), 4u);
    ExpectConstants(desc.pParameters[4], 5, 3);
    EXPECT_EQ(layout->GetBufferLengthsRootIndex(), 5u);
    // One 32-bit length for each of the two storage buffers, bindings 5 and 6. The dynamic uniform
    // buffers add none.
    ExpectConstants(desc.pParameters[5], 6, 2);
}

TEST_F(PipelineLayoutD3D12Test, StorageBufferLengthsShareOneParameter) {
    ASSERT_NO_FATAL_FAILURE(SetUpWith({}, {}));
    // The uniform buffer at binding 0 is dynamic but needs no length, so the first value belongs
    // to binding 1. Value offsets therefore differ from binding numbers.
    WGPUBindGroupLayout group1 = MakeBindGroupLayout(
        {RootBufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Uniform, true),
         RootBufferEntry(1, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage, true),
         RootBufferEntry(2, WGPUShaderStage_Compute, WGPUBufferBindingType_ReadOnlyStorage, true)});
    WGPUBindGroupLayout group3 = MakeBindGroupLayout(
        {RootBufferEntry(9, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage, true)});
    PipelineLayout* layout = MakeLayout({nullptr, group1, nullptr, group3});
    const PipelineLayout::DynamicStorageBufferLengthLayout& lengths =
        layout->GetBufferLengthLayout();
    // A group without dynamic storage buffers has an empty list, so its first offset has nothing
    // to refer to and is not checked.
    EXPECT_EQ(lengths[0].bindingAndRegisterOffsets.size(), 0u);
    EXPECT_EQ(lengths[1].firstRegisterOffset, 0u);
    ASSERT_EQ(lengths[1].bindingAndRegisterOffsets.size(), 2u);
    EXPECT_EQ(lengths[1].bindingAndRegisterOffsets[0].binding, 1u);
    EXPECT_EQ(lengths[1].bindingAndRegisterOffsets[0].registerOffset, 0u);
    EXPECT_EQ(lengths[1].bindingAndRegisterOffsets[1].binding, 2u);
    EXPECT_EQ(lengths[1].bindingAndRegisterOffsets[1].registerOffset, 1u);
    // Offsets run on across groups instead of restarting. Group 1 used values 0 and 1, so group 3
    // begins at 2, and its one buffer brings the total to 3.
    EXPECT_EQ(lengths[3].firstRegisterOffset, 2u);
    ASSERT_EQ(lengths[3].bindingAndRegisterOffsets.size(), 1u);
    EXPECT_EQ(lengths[3].bindingAndRegisterOffsets[0].binding, 9u);
    EXPECT_EQ(lengths[3].bindingAndRegisterOffsets[0].registerOffset, 2u);

    const D3D12_ROOT_SIGNATURE_DESC1& desc = ReadBack(layout);
    // Four root descriptors, the draw constants, the lengths.
    ASSERT_EQ(desc.NumParameters, 6u);
    // Group 1's three root descriptors and group 3's one take parameters 0 to 3, and the draw
    // constants take 4. The lengths come last, at 5.
    ASSERT_EQ(layout->GetBufferLengthsRootIndex(), 5u);
    ExpectConstants(desc.pParameters[5], 6, 3);
}

// Static samplers move into the root signature in their group's register
// space; they take no sampler table.
TEST_F(PipelineLayoutD3D12Test, StaticSamplersAreInTheirGroupsSpace) {
    ASSERT_NO_FATAL_FAILURE(SetUpWith({}, {}));
    // The texture gives the group a view table, so the missing sampler table checked below is due
    // to the sampler being static and not to the group being empty.
    WGPUBindGroupLayout group2 =
        MakeBindGroupLayout({RootTextureEntry(0, WGPUShaderStage_Fragment),
                             StaticSamplerEntry(1, WGPUShaderStage_Fragment)});
    PipelineLayout* layout = MakeLayout({nullptr, nullptr, group2});
    EXPECT_EQ(layout->GetSamplerTableRootIndex(2), kNoRootParameter);
    const D3D12_ROOT_SIGNATURE_DESC1& desc = ReadBack(layout);
    // The texture's table and the constants. Static samplers are listed apart from the parameters
    // and take up no root parameter index.
    ASSERT_EQ(desc.NumParameters, 2u);
    ASSERT_EQ(desc.NumStaticSamplers, 1u);
    // Register 1 is the binding number and space 2 is the group, the same rule as for bindings in
    // tables.
    ExpectLinearRepeatSampler(desc.pStaticSamplers[0], 1, 2);
}

// Without root signature 1.1 the layout serialises at 1.0: no flags, the
// same parameters and the static samplers kept.
TEST_F(PipelineLayoutD3D12Test, Version1_0KeepsStaticSamplers) {
    // Turning the toggle off forces the 1.0 path even where the runtime could take 1.1.
    ASSERT_NO_FATAL_FAILURE(SetUpWith({}, {"d3d12_use_root_signature_version_1_1"}));
    WGPUBindGroupLayout group1 = MakeBindGroupLayout(
        {RootBufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage, true),
         RootTextureEntry(1, WGPUShaderStage_Fragment),
         StaticSamplerEntry(2, WGPUShaderStage_Fragment)});
    PipelineLayout* layout = MakeLayout({nullptr, group1});
    ID3DBlob* blob = layout->GetRootSignatureBlob();
    // Read with the 1.0 deserializer here, so the test sees the stored parameters without any
    // conversion. The local must stay alive while `desc` is in use, since the description belongs
    // to it.
    ComPtr<ID3D12RootSignatureDeserializer> deserializer;
    ASSERT_EQ(GetDevice()->GetFunctions()->D3D12CreateRootSignatureDeserializer(
                  blob->GetBufferPointer(), blob->GetBufferSize(),
                  __uuidof(ID3D12RootSignatureDeserializer), &deserializer),
              S_OK);
    const D3D12_ROOT_SIGNATURE_DESC* desc = deserializer->GetRootSignatureDesc();
    ASSERT_NE(desc, nullptr);
    // The texture table, the storage buffer, the draw constants, the length.
    ASSERT_EQ(desc->NumParameters, 4u);
    EXPECT_EQ(desc->Flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
    // The order is the same as at 1.1: tables, then root descriptors, then the draw constants,
    // then the lengths. Here that is parameters 0, 1, 2 and 3.
    const D3D12_ROOT_PARAMETER& table = desc->pParameters[0];
    ASSERT_EQ(table.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
    ASSERT_EQ(table.DescriptorTable.NumDescriptorRanges, 1u);
    EXPECT_EQ(table.DescriptorTable.pDescriptorRanges[0].RangeType,
              D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    EXPECT_EQ(table.DescriptorTable.pDescriptorRanges[0].BaseShaderRegister, 1u);
    EXPECT_EQ(table.DescriptorTable.pDescriptorRanges[0].RegisterSpace, 1u);
    const D3D12_ROOT_PARAMETER& buffer = desc->pParameters[1];
    EXPECT_EQ(buffer.ParameterType, D3D12_ROOT_PARAMETER_TYPE_UAV);
    EXPECT_EQ(buffer.Descriptor.ShaderRegister, 0u);
    EXPECT_EQ(buffer.Descriptor.RegisterSpace, 1u);
    EXPECT_EQ(desc->pParameters[2].ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
    EXPECT_EQ(desc->pParameters[2].Constants.RegisterSpace, 5u);
    EXPECT_EQ(desc->pParameters[2].Constants.Num32BitValues, 3u);
    EXPECT_EQ(desc->pParameters[3].Constants.RegisterSpace, 6u);
    // The layout has a single dynamic storage buffer, hence one length.
    EXPECT_EQ(desc->pParameters[3].Constants.Num32BitValues, 1u);
    ASSERT_EQ(desc->NumStaticSamplers, 1u);
    ExpectLinearRepeatSampler(desc->pStaticSamplers[0], 2, 1);
    // Called for its effect on mDeserializer, which the next check queries. The returned
    // description is converted to 1.1 and would not show the version.
    ReadBack(layout);
    EXPECT_EQ(mDeserializer->GetUnconvertedRootSignatureDesc()->Version,
              D3D_ROOT_SIGNATURE_VERSION_1);
}

TEST_F(PipelineLayoutD3D12Test, CommandSignaturesAreMadeOnceEach) {
    ASSERT_NO_FATAL_FAILURE(SetUpWith({}, {}));
    PipelineLayout* layout = MakeLayout({});
    using Getter = ResultOrError<ID3D12CommandSignature*> (PipelineLayout::*)();
    // Member pointers let the loop put the three getters through the same checks. `made` keeps
    // this order: dispatch, draw, indexed draw.
    const Getter getters[] = {&PipelineLayout::GetDispatchIndirectCommandSignature,
                              &PipelineLayout::GetDrawIndirectCommandSignature,
                              &PipelineLayout::GetDrawIndexedIndirectCommandSignature};
    std::vector<ID3D12CommandSignature*> made;
    for (Getter getter : getters) {
        ResultOrError<ID3D12CommandSignature*> first = (layout->*getter)();
        // The streamed part is evaluated only when the assertion fails, so AcquireError is not
        // called on a successful result.
        ASSERT_FALSE(first.IsError()) << first.AcquireError()->GetMessage();
        ID3D12CommandSignature* signature = first.AcquireSuccess();
        ASSERT_NE(signature, nullptr);
        ResultOrError<ID3D12CommandSignature*> second = (layout->*getter)();
        ASSERT_FALSE(second.IsError());
        // The same pointer means the second call returned the cached signature and did not create
        // another. The getter adds no reference, so the test releases none.
        EXPECT_EQ(second.AcquireSuccess(), signature);
        made.push_back(signature);
    }
    // The layout keeps every signature alive, so different addresses prove different objects and
    // not one that was freed and its memory reused.
    EXPECT_NE(made[0], made[1]);
    EXPECT_NE(made[1], made[2]);
}

// Submitted work may still use a released layout's root signature and
// command signatures: the device holds them until the pending serial
// completes, then lets go.
TEST_F(PipelineLayoutD3D12Test, ReleasedLayoutsRootSignatureIsKeptByTheDevice) {
    ASSERT_NO_FATAL_FAILURE(SetUpWith({}, {}));
    // Not the empty layout: the device may hold that one for itself.
    PipelineLayout* layout = MakeLayout({MakeBindGroupLayout(
        {RootBufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Uniform, false)})});
    ResultOrError<ID3D12CommandSignature*> dispatch = layout->GetDispatchIndirectCommandSignature();
    ASSERT_FALSE(dispatch.IsError());
    // Holding references of its own lets the test go on reading the counts after the layout is
    // gone. The raw pointers from the getters would not keep the objects alive.
    ComPtr<ID3D12RootSignature> rootSignature = layout->GetRootSignature();
    ComPtr<ID3D12CommandSignature> commandSignature = dispatch.AcquireSuccess();
    // Each reference count: ours, the layout's, and the one AddRef adds.
    rootSignature->AddRef();
    // COM offers no way to just read a count, but Release returns what is left. An AddRef followed
    // by Release therefore reports the count without changing it.
    EXPECT_EQ(rootSignature->Release(), 2u);
    commandSignature->AddRef();
    EXPECT_EQ(commandSignature->Release(), 2u);

    Procs().pipelineLayoutRelease(mPipelineLayouts.back());
    // Keeps TearDown from releasing the handle a second time. From here on `layout` must not be
    // used.
    mPipelineLayouts.pop_back();
    rootSignature->AddRef();
    // Still 2, but the second reference is now the device's in place of the layout's. A count of 1
    // would mean that the objects had been let go along with the layout.
    EXPECT_EQ(rootSignature->Release(), 2u);
    commandSignature->AddRef();
    EXPECT_EQ(commandSignature->Release(), 2u);

    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    // Submits no command buffers, so a null list is valid. The device must be ticked afterwards
    // for completed work to be noticed and retained objects to be dropped.
    Procs().queueSubmit(queue, 0, nullptr);
    // Polls until the device retains nothing, for at most 2000 rounds of at least about a
    // millisecond each. The bound keeps a stuck device from hanging the test; the counts checked
    // below would then fail instead.
    for (int i = 0; i < 2000 && GetDevice()->GetRetainedObjectCountForTesting() > 0; ++i) {
        Procs().deviceTick(mDevice);
        Sleep(1);
    }
    // deviceGetQueue returned a reference of its own, which has to be given back.
    Procs().queueRelease(queue);
    rootSignature->AddRef();
    // Only the test's reference is left, so the device has dropped its hold.
    EXPECT_EQ(rootSignature->Release(), 1u);
    commandSignature->AddRef();
    EXPECT_EQ(commandSignature->Release(), 1u);
}

// A table may not mix samplers with views: both serialisers refuse it, and
// the error carries what each said.
TEST_F(PipelineLayoutD3D12Test, SerializationFailureCarriesEachErrorText) {
    ASSERT_NO_FATAL_FAILURE(SetUpWith({}, {}));
    // A CBV range and a sampler range, which the single table below puts together. All other
    // fields stay zero, so the mix is the one thing the serialisers object to.
    D3D12_DESCRIPTOR_RANGE1 ranges[2] = {};
    ranges[0].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
    ranges[0].NumDescriptors = 1;
    ranges[1].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
    ranges[1].NumDescriptors = 1;
    D3D12_ROOT_PARAMETER1 parameter = {};
    parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    parameter.DescriptorTable.NumDescriptorRanges = 2;
    parameter.DescriptorTable.pDescriptorRanges = ranges;
    D3D12_ROOT_SIGNATURE_DESC1 signature = {};
    signature.NumParameters = 1;
    signature.pParameters = &parameter;
    // With true, the 1.1 attempt fails and the 1.0 fallback fails as well, so the text appears
    // twice. With false there is one attempt and the text appears once.
    for (bool useVersion1_1 : {true, false}) {
        SCOPED_TRACE(useVersion1_1);
        ResultOrError<ComPtr<ID3DBlob>> serialized =
            SerializeRootSignature(GetDevice()->GetFunctions(), signature, useVersion1_1);
        ASSERT_TRUE(serialized.IsError());
        std::unique_ptr<ErrorData> error = serialized.AcquireError();
        EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
        const std::string& message = error->GetMessage();
        // vkd3d ends its text with a newline of its own.
        const std::string said =
            "E3004: Encountered both CBV/SRV/UAV and sampler descriptor ranges in the same root "
            "descriptor table.\n\n";
        // Each blob's text is followed by an added newline, hence the two at the end of `said`.
        // The closing line names the last HRESULT, so it appears once in both cases.
        EXPECT_EQ(message, (useVersion1_1 ? said + said : said) +
                               "D3D12 serialize root signature failed with E_INVALIDARG "
                               "(0x80070057)");
    }
}

// Buffer ranges keep bounds checks under robustness; textures are volatile;
// samplers have no flags. The flags exist only at version 1.1, serialised
// here whatever the device's toggle says.
class DescriptorRangeFlagsTest : public PipelineLayoutD3D12Test,
                                 public testing::WithParamInterface<bool> {};

// Takes the ranges straight from a bind group layout, builds a root signature around them and
// reads the flags back. Going past MakeLayout is what allows 1.1 to be asked for regardless of the
// toggle.
TEST_P(DescriptorRangeFlagsTest, FlagsFollowRobustness) {
    const bool robustness = GetParam();
    std::vector<const char*> enabled;
    if (!robustness) {
        enabled.push_back("disable_robustness");
    }
    ASSERT_NO_FATAL_FAILURE(SetUpWith(enabled, {}));
    // The buffer is not dynamic: a dynamic one would become a root descriptor and have no range to
    // look at.
    WGPUBindGroupLayout group0 = MakeBindGroupLayout(
        {RootBufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage, false),
         RootTextureEntry(1, WGPUShaderStage_Fragment),
         RootSamplerEntry(2, WGPUShaderStage_Fragment)});
    const auto* layout =
        static_cast<const BindGroupLayout*>(FromAPI(group0)->GetInternalBindGroupLayout());
    // Holds copies, so setting the register spaces below does not touch the ranges inside the bind
    // group layout.
    struct {
        std::vector<D3D12_DESCRIPTOR_RANGE1> viewRanges;
        std::vector<D3D12_DESCRIPTOR_RANGE1> samplerRanges;
    } ranges = {layout->GetViewDescriptorRanges(), layout->GetSamplerDescriptorRanges()};
    ASSERT_EQ(ranges.viewRanges.size(), 2u);
    ASSERT_EQ(ranges.samplerRanges.size(), 1u);
    // Robustness adds the 0x10000 bit to the 0x2 that is there either way: 0x10002 with it, 0x2
    // without.
    const uint32_t bufferFlags = robustness ? 0x10002u : 0x2u;

    // Parameters point into the two range vectors, and the signature points to the parameters.
    // None of these may be resized or go out of scope before the serialise call. Changing a range
    // in place, as the loop below does, is fine.
    D3D12_ROOT_PARAMETER1 parameters[2] = {};
    parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    parameters[0].DescriptorTable.NumDescriptorRanges = 2;
    parameters[0].DescriptorTable.pDescriptorRanges = ranges.viewRanges.data();
    parameters[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    parameters[1].DescriptorTable.NumDescriptorRanges = 1;
    parameters[1].DescriptorTable.pDescriptorRanges = ranges.samplerRanges.data();
    // The register space comes from the group, and the same bind group layout can be used in any
    // group, so the space is filled in here as for group 0.
    for (D3D12_DESCRIPTOR_RANGE1& range : ranges.viewRanges) {
        range.RegisterSpace = 0;
    }
    ranges.samplerRanges[0].RegisterSpace = 0;
    D3D12_ROOT_SIGNATURE_DESC1 signature = {};
    signature.NumParameters = 2;
    signature.pParameters = parameters;
    // If the 1.1 attempt failed, the function would fall back to 1.0, which has no range flags.
    // The flag checks below therefore also show that 1.1 was really used.
    ResultOrError<ComPtr<ID3DBlob>> serialized =
        SerializeRootSignature(GetDevice()->GetFunctions(), signature, /*useVersion1_1=*/true);
    ASSERT_FALSE(serialized.IsError()) << serialized.AcquireError()->GetMessage();
    ComPtr<ID3DBlob> blob = serialized.AcquireSuccess();
    const D3D12_ROOT_SIGNATURE_DESC1& desc = ReadBack(blob.Get());
    ASSERT_EQ(desc.NumParameters, 2u);
    // Ranges come back in the order they were given: the storage buffer's UAV, then the texture's
    // SRV.
    const D3D12_DESCRIPTOR_RANGE1* views = desc.pParameters[0].DescriptorTable.pDescriptorRanges;
    EXPECT_EQ(views[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_UAV);
    EXPECT_EQ(uint32_t(views[0].Flags), bufferFlags);
    EXPECT_EQ(views[1].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    // The same value in both runs: robustness changes the buffer range and leaves the texture
    // alone.
    EXPECT_EQ(uint32_t(views[1].Flags), 0x2u);
    EXPECT_EQ(uint32_t(desc.pParameters[1].DescriptorTable.pDescriptorRanges[0].Flags), 0u);
}

// Runs the test with false and with true. The empty first argument means that the generated test
// names carry no prefix.
INSTANTIATE_TEST_SUITE_P(,
                         DescriptorRangeFlagsTest,
                         testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Replaces the default numeric suffix, so a failure names the
                             // robustness setting it ran with.
                             return info.param ? std::string("Robust") : std::string("NotRobust");
                         });

}  // namespace
}  // namespace velt::native::d3d12
