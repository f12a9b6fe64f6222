// The Direct3D 12 pipeline layout: its root signature, where each bind
// group's tables, root descriptors and buffer lengths sit in it, and the
// command signatures of indirect draws and dispatches that set its root
// constants.
#ifndef VELT_NATIVE_D3D12_PIPELINELAYOUTD3D12_H_
#define VELT_NATIVE_D3D12_PIPELINELAYOUTD3D12_H_

#include <windows.h>

#include <array>
#include <cstdint>
#include <vector>

#include "velt/native/BindingInfo.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Device;
class PlatformFunctions;

// The root parameter index of what has none (a layout without dynamic
// storage buffers has no lengths parameter; a dynamic buffer no stage sees
// has no root descriptor).
inline constexpr uint32_t kNoRootParameter = 0xFFFFFFFF;

// Serialises `desc` (version 1.1): with `useVersion1_1`, through
// D3D12SerializeVersionedRootSignature; otherwise, or when that fails, as
// its version 1.0 conversion through D3D12SerializeRootSignature. When both
// fail, an internal error made of each error blob's text followed by "\n",
// then "D3D12 serialize root signature", with the last HRESULT.
ResultOrError<ComPtr<ID3DBlob>> SerializeRootSignature(PlatformFunctions* functions,
                                                       const D3D12_ROOT_SIGNATURE_DESC1& desc,
                                                       bool useVersion1_1);

class PipelineLayout final : public PipelineLayoutBase {
  public:
    // Registers of the values the shaders read from root constants.
    static constexpr uint32_t kReservedRegister = 0;
    static constexpr uint32_t kFirstOffsetInfoRegisterSpace = 5;
    static constexpr uint32_t kDynamicStorageBufferLengthsRegisterSpace = 6;

    // Where one group's dynamic storage buffer lengths sit in the lengths
    // constants: the first value's offset, then each buffer's binding number
    // and value offset, in binding-index order.
    struct DynamicStorageBufferLengthInfo {
        uint32_t firstRegisterOffset = 0;
        struct BindingAndRegisterOffset {
            BindingNumber binding;
            uint32_t registerOffset;
        };
        std::vector<BindingAndRegisterOffset> bindingAndRegisterOffsets;
    };
    using DynamicStorageBufferLengthLayout =
        std::array<DynamicStorageBufferLengthInfo, kMaxBindGroups>;

    // Builds and serialises the root signature (version 1.1 under
    // d3d12_use_root_signature_version_1_1, else 1.0), creates it and
    // appends the blob to the cache key. Serialisation and creation failures
    // are returned.
    static ResultOrError<Ref<PipelineLayout>> Create(
        Device* device,
        const Unpacked<PipelineLayoutDescriptor>& descriptor);

    // No new reference.
    ID3D12RootSignature* GetRootSignature() const { return mRootSignature.Get(); }
    ID3DBlob* GetRootSignatureBlob() const { return mRootSignatureBlob.Get(); }

    // `group` below kMaxBindGroups; kNoRootParameter for a group without
    // such a table.
    uint32_t GetViewTableRootIndex(uint32_t group) const { return mViewTableRootIndex[group]; }
    uint32_t GetSamplerTableRootIndex(uint32_t group) const {
        return mSamplerTableRootIndex[group];
    }
    // `index` below the group's dynamic buffer count; kNoRootParameter for a
    // buffer no stage sees (binding it sets nothing).
    uint32_t GetDynamicBufferRootIndex(uint32_t group, BindingIndex index) const {
        return mDynamicRootParameterIndices[group][index];
    }
    const DynamicStorageBufferLengthLayout& GetBufferLengthLayout() const {
        return mDynamicStorageBufferLengthInfo;
    }
    // kNoRootParameter when the layout has no dynamic storage buffer.
    uint32_t GetBufferLengthsRootIndex() const { return mDynamicStorageBufferLengthsRootIndex; }
    // First vertex and first instance (2 values); the workgroup counts (3)
    // use the same parameter.
    uint32_t GetDrawConstantsRootIndex() const { return mFirstIndexOffsetRootIndex; }
    uint32_t GetDispatchConstantsRootIndex() const { return mNumWorkgroupsRootIndex; }

    // The indirect command signatures that set the root constants before
    // each draw or dispatch, made on first request; a failed
    // ID3D12Device::CreateCommandSignature is returned (and asked again
    // next time). No new reference.
    ResultOrError<ID3D12CommandSignature*> GetDispatchIndirectCommandSignature();
    ResultOrError<ID3D12CommandSignature*> GetDrawIndirectCommandSignature();
    ResultOrError<ID3D12CommandSignature*> GetDrawIndexedIndirectCommandSignature();

  private:
    using PipelineLayoutBase::PipelineLayoutBase;
    ~PipelineLayout() override;

    MaybeError Initialize();
    ResultOrError<ID3D12CommandSignature*> GetOrCreateCommandSignature(
        ComPtr<ID3D12CommandSignature>* signature,
        D3D12_INDIRECT_ARGUMENT_TYPE type,
        uint32_t parameterIndex,
        uint32_t constantCount,
        uint32_t byteStride);
    // Submitted work may still use the root signature and command
    // signatures: the device keeps them until the pending serial completes.
    void DestroyImpl() override;

    std::array<uint32_t, kMaxBindGroups> mViewTableRootIndex;
    std::array<uint32_t, kMaxBindGroups> mSamplerTableRootIndex;
    std::array<std::vector<uint32_t>, kMaxBindGroups> mDynamicRootParameterIndices;
    DynamicStorageBufferLengthLayout mDynamicStorageBufferLengthInfo;
    uint32_t mFirstIndexOffsetRootIndex = kNoRootParameter;
    uint32_t mNumWorkgroupsRootIndex = kNoRootParameter;
    uint32_t mDynamicStorageBufferLengthsRootIndex = kNoRootParameter;
    ComPtr<ID3D12RootSignature> mRootSignature;
    ComPtr<ID3DBlob> mRootSignatureBlob;
    ComPtr<ID3D12CommandSignature> mDispatchIndirectCommandSignature;
    ComPtr<ID3D12CommandSignature> mDrawIndirectCommandSignature;
    ComPtr<ID3D12CommandSignature> mDrawIndexedIndirectCommandSignature;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_PIPELINELAYOUTD3D12_H_
