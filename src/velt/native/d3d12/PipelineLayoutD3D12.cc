// Root signatures of pipeline layouts, their serialisation and the layouts'
// indirect command signatures.
#include "velt/native/d3d12/PipelineLayoutD3D12.h"

#include <cstring>
#include <string>
#include <utility>

#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/CacheKey.h"
#include "velt/native/Error.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/BindGroupLayoutD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/PlatformFunctionsD3D12.h"

namespace velt::native::d3d12 {

namespace {

// Turns a pipeline layout's bind groups into a D3D12 root signature and builds, on demand, the
// command signatures for indirect draws and dispatches. Create runs Initialize, which appends root
// parameters group by group, then the constants, and records the index each one received. The
// parameter list then goes through SerializeRootSignature, and the resulting blob feeds both the
// root signature object and the cache key. The command signature getters depend on the indices and
// root signature that Initialize stores, so they must run after it. DestroyImpl hands the D3D12
// objects to the device, which keeps them until submitted work has completed.
D3D12_ROOT_PARAMETER_TYPE RootDescriptorTypeFor(wgpu::BufferBindingType type) {
    if (type == kInternalStorageBufferType) {
        return D3D12_ROOT_PARAMETER_TYPE_UAV;
    }
    if (type == kInternalReadOnlyStorageBufferType) {
        return D3D12_ROOT_PARAMETER_TYPE_SRV;
    }
    switch (type) {
        case wgpu::BufferBindingType::Uniform:
            return D3D12_ROOT_PARAMETER_TYPE_CBV;
        case wgpu::BufferBindingType::Storage:
            return D3D12_ROOT_PARAMETER_TYPE_UAV;
        case wgpu::BufferBindingType::ReadOnlyStorage:
        case wgpu::BufferBindingType::BindingNotUsed:
        case wgpu::BufferBindingType::Undefined:
            break;
    }
    // Read-only storage lands here, and so do the two non-binding values, so every input yields
    // some descriptor type.
    return D3D12_ROOT_PARAMETER_TYPE_SRV;
}

// Appends the serializer's diagnostics plus a newline, so texts from several attempts can build up
// in one message. A null blob adds nothing, while an empty one still adds the newline.
void AppendErrorBlobText(ID3DBlob* errorBlob, std::string* message) {
    if (errorBlob == nullptr) {
        return;
    }
    // The blob's text may or may not end with its NUL.
    const char* text = static_cast<const char*>(errorBlob->GetBufferPointer());
    size_t size = errorBlob->GetBufferSize();
    // Trailing NULs have to go because the finished message is read through c_str(), which would
    // stop at the first one and hide whatever was appended later. Four bytes holding "abc" and a
    // NUL shrink to size 3.
    while (size > 0 && text[size - 1] == '\0') {
        --size;
    }
    message->append(text, size);
    message->append("\n");
}

}  // namespace

// Tries version 1.1 when asked to and falls back to a converted 1.0 description if that fails. The
// error text of a failed 1.1 attempt is only reported if 1.0 fails too; otherwise it is dropped
// with the local string.
ResultOrError<ComPtr<ID3DBlob>> SerializeRootSignature(PlatformFunctions* functions,
                                                       const D3D12_ROOT_SIGNATURE_DESC1& desc,
                                                       bool useVersion1_1) {
    std::string errorMessages;
    if (useVersion1_1) {
        D3D12_VERSIONED_ROOT_SIGNATURE_DESC versioned = {};
        versioned.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
        versioned.Desc_1_1 = desc;
        ComPtr<ID3DBlob> blob;
        ComPtr<ID3DBlob> errorBlob;
        const HRESULT result =
            functions->D3D12SerializeVersionedRootSignature(&versioned, &blob, &errorBlob);
        if (SUCCEEDED(result) && blob != nullptr) {
            return blob;
        }
        AppendErrorBlobText(errorBlob.Get(), &errorMessages);
    }

    // Version 1.0 has no range or root descriptor flags; everything else
    // carries over. Its static sampler records are the same as 1.1's, so the
    // static samplers are kept.
    std::vector<D3D12_ROOT_PARAMETER> parameters(desc.NumParameters);
    // One inner vector per parameter, with the outer one sized up front. The converted parameters
    // keep pointers into these vectors until the serialize call, so they must live as long as the
    // parameters do.
    std::vector<std::vector<D3D12_DESCRIPTOR_RANGE>> ranges(desc.NumParameters);
    for (uint32_t i = 0; i < desc.NumParameters; ++i) {
        const D3D12_ROOT_PARAMETER1& from = desc.pParameters[i];
        D3D12_ROOT_PARAMETER& to = parameters[i];
        to.ParameterType = from.ParameterType;
        to.ShaderVisibility = from.ShaderVisibility;
        // The parameter body is a union, so only the member selected by ParameterType may be read
        // or written.
        switch (from.ParameterType) {
            case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
                const D3D12_ROOT_DESCRIPTOR_TABLE1& table = from.DescriptorTable;
                for (uint32_t r = 0; r < table.NumDescriptorRanges; ++r) {
                    const D3D12_DESCRIPTOR_RANGE1& range = table.pDescriptorRanges[r];
                    // The 1.1 range has a Flags field between RegisterSpace and the table offset,
                    // so the fields are copied one by one in 1.0 order and the flags are left out.
                    ranges[i].push_back({range.RangeType, range.NumDescriptors,
                                         range.BaseShaderRegister, range.RegisterSpace,
                                         range.OffsetInDescriptorsFromTableStart});
                }
                to.DescriptorTable.NumDescriptorRanges = table.NumDescriptorRanges;
                // Taken only after the loop has pushed every range, since a later push_back could
                // reallocate and leave the pointer dangling.
                to.DescriptorTable.pDescriptorRanges = ranges[i].data();
                break;
            }
            case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
                to.Constants = from.Constants;
                break;
            case D3D12_ROOT_PARAMETER_TYPE_CBV:
            case D3D12_ROOT_PARAMETER_TYPE_SRV:
            case D3D12_ROOT_PARAMETER_TYPE_UAV:
                to.Descriptor.ShaderRegister = from.Descriptor.ShaderRegister;
                to.Descriptor.RegisterSpace = from.Descriptor.RegisterSpace;
                break;
        }
    }
    D3D12_ROOT_SIGNATURE_DESC desc1_0 = {};
    desc1_0.NumParameters = desc.NumParameters;
    desc1_0.pParameters = parameters.data();
    desc1_0.NumStaticSamplers = desc.NumStaticSamplers;
    desc1_0.pStaticSamplers = desc.pStaticSamplers;
    desc1_0.Flags = desc.Flags;
    ComPtr<ID3DBlob> blob;
    ComPtr<ID3DBlob> errorBlob;
    const HRESULT result = functions->D3D12SerializeRootSignature(
        &desc1_0, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &errorBlob);
    if (SUCCEEDED(result) && blob != nullptr) {
        return blob;
    }
    AppendErrorBlobText(errorBlob.Get(), &errorMessages);
    errorMessages += "D3D12 serialize root signature";
    // A success without a blob is still a failure to report.
    return d3d::CheckHRESULTImpl(FAILED(result) ? result : E_FAIL, errorMessages.c_str())
        .AcquireError();
}

// If Initialize fails, the error is returned and the local reference releases the partly set up
// layout.
ResultOrError<Ref<PipelineLayout>> PipelineLayout::Create(
    Device* device,
    const Unpacked<PipelineLayoutDescriptor>& descriptor) {
    Ref<PipelineLayout> layout = AcquireRef(new PipelineLayout(device, descriptor));
    VELT_TRY(layout->Initialize());
    return layout;
}

PipelineLayout::~PipelineLayout() = default;

MaybeError PipelineLayout::Initialize() {
    auto* device = static_cast<Device*>(GetDevice());
    // Groups outside the mask are skipped by the loops below, so this fill is what marks them as
    // having no table.
    mViewTableRootIndex.fill(kNoRootParameter);
    mSamplerTableRootIndex.fill(kNoRootParameter);

    const BindGroupMask& mask = GetBindGroupLayoutsMask();
    // The backend layouts already hold their ranges and static samplers in
    // a placeholder space; the root signature places group g in space g.
    std::array<const BindGroupLayout*, kMaxBindGroups> groupLayouts = {};
    // This first pass only counts, giving the exact capacities for the two arrays below. Both view
    // and sampler ranges share the one range array.
    size_t rangeCount = 0;
    size_t staticSamplerCount = 0;
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        if (!mask[group]) {
            continue;
        }
        groupLayouts[group] = static_cast<const BindGroupLayout*>(GetBindGroupLayout(group));
        rangeCount += groupLayouts[group]->GetViewDescriptorRanges().size() +
                      groupLayouts[group]->GetSamplerDescriptorRanges().size();
        staticSamplerCount += groupLayouts[group]->GetStaticSamplers().size();
    }
    // Reserved up front: the parameters point into these arrays.
    std::vector<D3D12_DESCRIPTOR_RANGE1> ranges;
    ranges.reserve(rangeCount);
    std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
    staticSamplers.reserve(staticSamplerCount);
    std::vector<D3D12_ROOT_PARAMETER1> parameters;

    // Copies one group's ranges to the end of the shared array and adds a table parameter over
    // that slice, returning its root index. An empty group table adds no parameter, so it takes no
    // room in the root signature.
    auto appendTable = [&](const std::vector<D3D12_DESCRIPTOR_RANGE1>& groupTable,
                           uint32_t group) -> uint32_t {
        if (groupTable.empty()) {
            return kNoRootParameter;
        }
        const size_t first = ranges.size();
        // Iterates by value so that the space is changed in the copy and the bind group layout's
        // own ranges keep their placeholder.
        for (D3D12_DESCRIPTOR_RANGE1 range : groupTable) {
            range.RegisterSpace = group;
            ranges.push_back(range);
        }
        D3D12_ROOT_PARAMETER1 parameter = {};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
        parameter.DescriptorTable.NumDescriptorRanges = static_cast<UINT>(groupTable.size());
        // Stays valid only because the reserve covers every range. With two view ranges and one
        // sampler range in group 0, the view table points at element 0 and the sampler table at
        // element 2.
        parameter.DescriptorTable.pDescriptorRanges = ranges.data() + first;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        parameters.push_back(parameter);
        return static_cast<uint32_t>(parameters.size() - 1);
    };

    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        if (!mask[group]) {
            continue;
        }
        const BindGroupLayout* layout = groupLayouts[group];
        // The order of these appends fixes the root indices. A single group with views, samplers
        // and two visible dynamic buffers gets view table 0, sampler table 1 and buffers 2 and 3;
        // the constants that follow take 4 and, if needed, 5.
        mViewTableRootIndex[group] = appendTable(layout->GetViewDescriptorRanges(), group);
        mSamplerTableRootIndex[group] = appendTable(layout->GetSamplerDescriptorRanges(), group);
        for (D3D12_STATIC_SAMPLER_DESC sampler : layout->GetStaticSamplers()) {
            sampler.RegisterSpace = group;
            staticSamplers.push_back(sampler);
        }
        // Dynamic buffers come first in binding-index order and are bound
        // as root descriptors, whose address carries the dynamic offset.
        const uint32_t dynamicBufferCount = layout->GetDynamicBufferCount();
        // Sized for all dynamic buffers, so the position stays the binding index even when a
        // buffer below is skipped for having no visibility and keeps kNoRootParameter.
        mDynamicRootParameterIndices[group].assign(dynamicBufferCount, kNoRootParameter);
        for (BindingIndex i = 0; i < dynamicBufferCount; ++i) {
            const BindingInfo& info = layout->GetBindingInfo(i);
            if (info.visibility == wgpu::ShaderStage::None) {
                continue;
            }
            // Relies on the first dynamicBufferCount bindings all being buffers; std::get throws
            // for any other alternative.
            const auto& buffer = std::get<BufferBindingInfo>(info.bindingLayout);
            // Read before the push_back, when the size equals the index the new parameter is about
            // to get.
            mDynamicRootParameterIndices[group][i] = static_cast<uint32_t>(parameters.size());
            D3D12_ROOT_PARAMETER1 parameter = {};
            parameter.ParameterType = RootDescriptorTypeFor(buffer.type);
            parameter.Descriptor.ShaderRegister = layout->GetBindingRegister(i);
            parameter.Descriptor.RegisterSpace = group;
            parameter.Descriptor.Flags = D3D12_ROOT_DESCRIPTOR_FLAG_NONE;
            parameter.ShaderVisibility = ToD3D12ShaderVisibility(info.visibility);
            parameters.push_back(parameter);
        }
    }

    // Draws use two of the values (first vertex, first instance), dispatches
    // all three (the workgroup counts).
    {
        D3D12_ROOT_PARAMETER1 parameter = {};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
        parameter.Constants.ShaderRegister = kReservedRegister;
        parameter.Constants.RegisterSpace = kFirstOffsetInfoRegisterSpace;
        parameter.Constants.Num32BitValues = 3;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        mFirstIndexOffsetRootIndex = static_cast<uint32_t>(parameters.size());
        // Draws and dispatches share this one parameter, so both members name the same root index.
        mNumWorkgroupsRootIndex = mFirstIndexOffsetRootIndex;
        parameters.push_back(parameter);
    }

    // arrayLength() of a dynamic storage buffer cannot query the root
    // descriptor: each one's bound size travels as a root constant.
    uint32_t lengthCount = 0;
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        if (!mask[group]) {
            continue;
        }
        const BindGroupLayoutInternalBase* layout = GetBindGroupLayout(group);
        DynamicStorageBufferLengthInfo& info = mDynamicStorageBufferLengthInfo[group];
        // Set even for a group without storage buffers, where it equals the next free offset.
        // Offsets run on across groups: with one storage buffer in group 0 and two in group 1,
        // group 1 starts at 1, holds offsets 1 and 2, and lengthCount ends at 3.
        info.firstRegisterOffset = lengthCount;
        for (BindingIndex i = 0; i < layout->GetDynamicBufferCount(); ++i) {
            const BindingInfo& binding = layout->GetBindingInfo(i);
            if (std::get<BufferBindingInfo>(binding.bindingLayout).type ==
                wgpu::BufferBindingType::Uniform) {
                continue;
            }
            // Pairs the API binding number, not the binding index i, with the offset. Buffers with
            // no visibility are counted here as well, unlike in the root descriptor loop.
            info.bindingAndRegisterOffsets.push_back({binding.binding, lengthCount++});
        }
    }
    // Without such buffers no parameter is added and the root index member is left as it was.
    if (lengthCount > 0) {
        D3D12_ROOT_PARAMETER1 parameter = {};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
        parameter.Constants.ShaderRegister = kReservedRegister;
        parameter.Constants.RegisterSpace = kDynamicStorageBufferLengthsRegisterSpace;
        parameter.Constants.Num32BitValues = lengthCount;
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        mDynamicStorageBufferLengthsRootIndex = static_cast<uint32_t>(parameters.size());
        parameters.push_back(parameter);
    }

    D3D12_ROOT_SIGNATURE_DESC1 desc = {};
    desc.NumParameters = static_cast<UINT>(parameters.size());
    // Taken after the last push_back, as the parameter vector has no reserve and may move while it
    // grows.
    desc.pParameters = parameters.data();
    desc.NumStaticSamplers = static_cast<UINT>(staticSamplers.size());
    desc.pStaticSamplers = staticSamplers.data();
    // Needed by render pipelines that declare a vertex input layout; the same root signature
    // serves compute as well.
    desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    VELT_TRY_ASSIGN(
        mRootSignatureBlob,
        SerializeRootSignature(device->GetFunctions(), desc,
                               device->IsToggleEnabled(Toggle::D3d12UseRootSignatureVersion11)));

    VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(
        device->GetD3D12Device()->CreateRootSignature(
            0, mRootSignatureBlob->GetBufferPointer(), mRootSignatureBlob->GetBufferSize(),
            __uuidof(ID3D12RootSignature), &mRootSignature),
        "D3D12 create root signature"));

    // Pipelines built on equal root signatures may share cached states.
    CacheKey* key = GetMutableCacheKey();
    *static_cast<uint8_t*>(key->GetSpace(1)) = 1;
    // The size goes ahead of the bytes, which marks where the variable-length blob ends within the
    // key.
    key->WriteU64(mRootSignatureBlob->GetBufferSize());
    std::memcpy(key->GetSpace(mRootSignatureBlob->GetBufferSize()),
                mRootSignatureBlob->GetBufferPointer(), mRootSignatureBlob->GetBufferSize());
    return {};
}

// Fills the given member slot on first use and returns the cached object afterwards. The returned
// pointer is borrowed: the slot keeps the reference, so it lasts only as long as the layout holds
// it.
ResultOrError<ID3D12CommandSignature*> PipelineLayout::GetOrCreateCommandSignature(
    ComPtr<ID3D12CommandSignature>* signature,
    D3D12_INDIRECT_ARGUMENT_TYPE type,
    uint32_t parameterIndex,
    uint32_t constantCount,
    uint32_t byteStride) {
    if (*signature != nullptr) {
        return signature->Get();
    }
    // The record starts with the root constants, then the standard
    // argument structure.
    D3D12_INDIRECT_ARGUMENT_DESC arguments[2] = {};
    arguments[0].Type = D3D12_INDIRECT_ARGUMENT_TYPE_CONSTANT;
    arguments[0].Constant.RootParameterIndex = parameterIndex;
    arguments[0].Constant.DestOffsetIn32BitValues = 0;
    arguments[0].Constant.Num32BitValuesToSet = constantCount;
    // D3D12 requires the draw or dispatch argument to be the last one in a command signature.
    arguments[1].Type = type;
    D3D12_COMMAND_SIGNATURE_DESC desc = {};
    desc.ByteStride = byteStride;
    desc.NumArgumentDescs = 2;
    desc.pArgumentDescs = arguments;
    desc.NodeMask = 0;
    auto* device = static_cast<Device*>(GetDevice());
    // Created into a local first, so a failed call leaves the slot null and a later call tries
    // again.
    ComPtr<ID3D12CommandSignature> created;
    // The root signature must be passed because the constant argument writes to one of its root
    // parameters.
    VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(
        device->GetD3D12Device()->CreateCommandSignature(
            &desc, mRootSignature.Get(), __uuidof(ID3D12CommandSignature), &created),
        "ID3D12Device::CreateCommandSignature"));
    if (created == nullptr) {
        return VELT_INTERNAL_ERROR("ID3D12Device::CreateCommandSignature gave no signature.");
    }
    *signature = std::move(created);
    return signature->Get();
}

ResultOrError<ID3D12CommandSignature*> PipelineLayout::GetDispatchIndirectCommandSignature() {
    // The stride is three 4-byte constants plus the 12-byte dispatch arguments, 24 in all.
    return GetOrCreateCommandSignature(&mDispatchIndirectCommandSignature,
                                       D3D12_INDIRECT_ARGUMENT_TYPE_DISPATCH,
                                       mNumWorkgroupsRootIndex, 3, 24);
}

ResultOrError<ID3D12CommandSignature*> PipelineLayout::GetDrawIndirectCommandSignature() {
    // Two constants take 8 bytes and the four-value draw arguments 16, which gives 24. The third
    // value of the shared parameter is not written by draws.
    return GetOrCreateCommandSignature(&mDrawIndirectCommandSignature,
                                       D3D12_INDIRECT_ARGUMENT_TYPE_DRAW,
                                       mFirstIndexOffsetRootIndex, 2, 24);
}

ResultOrError<ID3D12CommandSignature*> PipelineLayout::GetDrawIndexedIndirectCommandSignature() {
    // Indexed draws have five argument values, 20 bytes, so with the two constants the stride is
    // 28.
    return GetOrCreateCommandSignature(&mDrawIndexedIndirectCommandSignature,
                                       D3D12_INDIRECT_ARGUMENT_TYPE_DRAW_INDEXED,
                                       mFirstIndexOffsetRootIndex, 2, 28);
}

void PipelineLayout::DestroyImpl() {
    PipelineLayoutBase::DestroyImpl();
    auto* device = static_cast<Device*>(GetDevice());
    // The list holds copies, each with its own reference, so moving one to the device leaves the
    // members untouched until the resets below.
    for (ComPtr<IUnknown> object :
         {ComPtr<IUnknown>(mRootSignature), ComPtr<IUnknown>(mDispatchIndirectCommandSignature),
          ComPtr<IUnknown>(mDrawIndirectCommandSignature),
          ComPtr<IUnknown>(mDrawIndexedIndirectCommandSignature)}) {
        // Command signatures that were never requested are null here, as is the root signature if
        // Initialize failed before creating it.
        if (object != nullptr) {
            device->RetainUntilCompleted(std::move(object));
        }
    }
    mRootSignature.Reset();
    mDispatchIndirectCommandSignature.Reset();
    mDrawIndirectCommandSignature.Reset();
    mDrawIndexedIndirectCommandSignature.Reset();
}

}  // namespace velt::native::d3d12
