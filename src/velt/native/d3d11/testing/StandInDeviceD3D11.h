// The Direct3D 11 device the backend's tests make their backend with: it
// forwards every ID3D11Device call to the real device, and its immediate
// context is a StandInContext (StandInContextD3D11.h), which records the
// calls a test asks it to. UseStandInDevice puts it in a backend's platform
// functions.
#ifndef VELT_NATIVE_D3D11_TESTING_STANDINDEVICED3D11_H_
#define VELT_NATIVE_D3D11_TESTING_STANDINDEVICED3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <atomic>
#include <utility>

#include "velt/native/d3d/testing/FakeWindowsRuntimeD3D.h"
#include "velt/native/d3d11/PlatformFunctionsD3D11.h"
#include "velt/native/d3d11/testing/StandInContextD3D11.h"

namespace velt::native::d3d11 {

class StandInDevice final : public ID3D11Device5 {
  public:
    // Takes over the caller's reference to `real`, which must not be null: the body calls through
    // it at once. The new object starts with a count of one, which belongs to whoever called
    // `new`.
    explicit StandInDevice(Microsoft::WRL::ComPtr<ID3D11Device> real) : mReal(std::move(real)) {
        Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
        // The runtime returns this context with a reference already added, and the move hands that
        // reference to the StandInContext. The new object is then written straight into mContext's
        // slot, which adds no reference, while mContext's destructor still releases one. The two
        // balance if a StandInContext starts with a count of one. Plain assignment would add a
        // second reference that nothing here gives back. Writing the slot directly drops no old
        // pointer, which is fine because mContext is still empty.
        mReal->GetImmediateContext(&context);
        *mContext.GetAddressOf() = new StandInContext(std::move(context));
    }

    // The immediate context the backend records into.
    StandInContext* GetContext() const { return mContext.Get(); }

    // Sorts the ids into three groups: the private id that unwraps the device, the ids this object
    // answers for itself, and the rest, which go to the real device. A pointer from the last group
    // belongs to the real device, so its AddRef and Release count there and not in mCount, and
    // asking it for ID3D11Device gives the real device rather than this one.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (id == d3d::kWrappedObjectIID) {
            mReal->AddRef();
            *object = mReal.Get();
            return S_OK;
        }
        if (id == __uuidof(IUnknown) || id == __uuidof(ID3D11Device) ||
            id == __uuidof(ID3D11Device1) || id == __uuidof(ID3D11Device2) ||
            id == __uuidof(ID3D11Device3) || id == __uuidof(ID3D11Device4) ||
            id == __uuidof(ID3D11Device5)) {
            // The versions the real device has.
            Microsoft::WRL::ComPtr<IUnknown> real;
            if (FAILED(mReal->QueryInterface(id, &real))) {
                *object = nullptr;
                return E_NOINTERFACE;
            }
            // The reference is the caller's to release. One pointer serves all the ids above,
            // because each device interface derives singly from the one before it, back to
            // IUnknown.
            AddRef();
            *object = static_cast<ID3D11Device5*>(this);
            return S_OK;
        }
        // DXGI, multithread protection, the debug layer: the runtime's.
        return mReal->QueryInterface(id, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    // The decremented value is kept in a local so that the test and the return use this call's own
    // result. Reading mCount again could see another thread's change, and after the delete it
    // would read freed memory.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = --mCount;
        if (count == 0) {
            // Needs the object to come from `new`, as it does in CreateStandInDevice. Deleting it
            // also drops its references to the context and the real device.
            delete this;
        }
        return count;
    }

    // Adds a reference for the caller, as the D3D11 method does, so each call needs a matching
    // Release. The same StandInContext comes back each time, so what a test sets on GetContext()
    // applies to the context the backend holds. GetContext() itself adds no reference, and its
    // pointer must not be released by the caller. `context` is written without a check and must
    // not be null.
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override {
        mContext->AddRef();
        *context = mContext.Get();
    }
    // This and the two methods after it hand out the same object as GetImmediateContext, converted
    // to a later interface. Whether the real context has that version is not asked here.
    void STDMETHODCALLTYPE GetImmediateContext1(ID3D11DeviceContext1** context) override {
        mContext->AddRef();
        *context = mContext.Get();
    }
    void STDMETHODCALLTYPE GetImmediateContext2(ID3D11DeviceContext2** context) override {
        mContext->AddRef();
        *context = mContext.Get();
    }
    void STDMETHODCALLTYPE GetImmediateContext3(ID3D11DeviceContext3** context) override {
        mContext->AddRef();
        *context = mContext.Get();
    }

    // Everything else: the real device's.
    // ID3D11Device.
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* pDesc,
                                           const D3D11_SUBRESOURCE_DATA* pInitialData,
                                           ID3D11Buffer** ppBuffer) override {
        return Real<ID3D11Device>()->CreateBuffer(pDesc, pInitialData, ppBuffer);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture1D** ppTexture1D) override {
        return Real<ID3D11Device>()->CreateTexture1D(pDesc, pInitialData, ppTexture1D);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture2D** ppTexture2D) override {
        return Real<ID3D11Device>()->CreateTexture2D(pDesc, pInitialData, ppTexture2D);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture3D** ppTexture3D) override {
        return Real<ID3D11Device>()->CreateTexture3D(pDesc, pInitialData, ppTexture3D);
    }
    // The resource can be passed on as it is because the creation methods here return the
    // runtime's own resources. If they ever returned wrappers, this and the other view methods
    // would have to unwrap the argument first.
    HRESULT STDMETHODCALLTYPE
    CreateShaderResourceView(ID3D11Resource* pResource,
                             const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                             ID3D11ShaderResourceView** ppSRView) override {
        return Real<ID3D11Device>()->CreateShaderResourceView(pResource, pDesc, ppSRView);
    }
    HRESULT STDMETHODCALLTYPE
    CreateUnorderedAccessView(ID3D11Resource* pResource,
                              const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                              ID3D11UnorderedAccessView** ppUAView) override {
        return Real<ID3D11Device>()->CreateUnorderedAccessView(pResource, pDesc, ppUAView);
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* pResource,
                                                     const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                                     ID3D11RenderTargetView** ppRTView) override {
        return Real<ID3D11Device>()->CreateRenderTargetView(pResource, pDesc, ppRTView);
    }
    HRESULT STDMETHODCALLTYPE
    CreateDepthStencilView(ID3D11Resource* pResource,
                           const D3D11_DEPTH_STENCIL_VIEW_DESC* pDesc,
                           ID3D11DepthStencilView** ppDepthStencilView) override {
        return Real<ID3D11Device>()->CreateDepthStencilView(pResource, pDesc, ppDepthStencilView);
    }
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* pInputElementDescs,
                                                UINT NumElements,
                                                const void* pShaderBytecodeWithInputSignature,
                                                SIZE_T BytecodeLength,
                                                ID3D11InputLayout** ppInputLayout) override {
        return Real<ID3D11Device>()->CreateInputLayout(pInputElementDescs, NumElements,
                                                       pShaderBytecodeWithInputSignature,
                                                       BytecodeLength, ppInputLayout);
    }
    // A class linkage made by CreateClassLinkage below is the real device's own object, so the
    // shader methods can hand it on without translating it.
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* pShaderBytecode,
                                                 SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11VertexShader** ppVertexShader) override {
        return Real<ID3D11Device>()->CreateVertexShader(pShaderBytecode, BytecodeLength,
                                                        pClassLinkage, ppVertexShader);
    }
    HRESULT STDMETHODCALLTYPE
    CreateGeometryShader(const void* pShaderBytecode,
                         SIZE_T BytecodeLength,
                         ID3D11ClassLinkage* pClassLinkage,
                         ID3D11GeometryShader** ppGeometryShader) override {
        return Real<ID3D11Device>()->CreateGeometryShader(pShaderBytecode, BytecodeLength,
                                                          pClassLinkage, ppGeometryShader);
    }
    HRESULT STDMETHODCALLTYPE
    CreateGeometryShaderWithStreamOutput(const void* pShaderBytecode,
                                         SIZE_T BytecodeLength,
                                         const D3D11_SO_DECLARATION_ENTRY* pSODeclaration,
                                         UINT NumEntries,
                                         const UINT* pBufferStrides,
                                         UINT NumStrides,
                                         UINT RasterizedStream,
                                         ID3D11ClassLinkage* pClassLinkage,
                                         ID3D11GeometryShader** ppGeometryShader) override {
        return Real<ID3D11Device>()->CreateGeometryShaderWithStreamOutput(
            pShaderBytecode, BytecodeLength, pSODeclaration, NumEntries, pBufferStrides, NumStrides,
            RasterizedStream, pClassLinkage, ppGeometryShader);
    }
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* pShaderBytecode,
                                                SIZE_T BytecodeLength,
                                                ID3D11ClassLinkage* pClassLinkage,
                                                ID3D11PixelShader** ppPixelShader) override {
        return Real<ID3D11Device>()->CreatePixelShader(pShaderBytecode, BytecodeLength,
                                                       pClassLinkage, ppPixelShader);
    }
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void* pShaderBytecode,
                                               SIZE_T BytecodeLength,
                                               ID3D11ClassLinkage* pClassLinkage,
                                               ID3D11HullShader** ppHullShader) override {
        return Real<ID3D11Device>()->CreateHullShader(pShaderBytecode, BytecodeLength,
                                                      pClassLinkage, ppHullShader);
    }
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* pShaderBytecode,
                                                 SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11DomainShader** ppDomainShader) override {
        return Real<ID3D11Device>()->CreateDomainShader(pShaderBytecode, BytecodeLength,
                                                        pClassLinkage, ppDomainShader);
    }
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* pShaderBytecode,
                                                  SIZE_T BytecodeLength,
                                                  ID3D11ClassLinkage* pClassLinkage,
                                                  ID3D11ComputeShader** ppComputeShader) override {
        return Real<ID3D11Device>()->CreateComputeShader(pShaderBytecode, BytecodeLength,
                                                         pClassLinkage, ppComputeShader);
    }
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** ppLinkage) override {
        return Real<ID3D11Device>()->CreateClassLinkage(ppLinkage);
    }
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* pBlendStateDesc,
                                               ID3D11BlendState** ppBlendState) override {
        return Real<ID3D11Device>()->CreateBlendState(pBlendStateDesc, ppBlendState);
    }
    HRESULT STDMETHODCALLTYPE
    CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* pDepthStencilDesc,
                            ID3D11DepthStencilState** ppDepthStencilState) override {
        return Real<ID3D11Device>()->CreateDepthStencilState(pDepthStencilDesc,
                                                             ppDepthStencilState);
    }
    HRESULT STDMETHODCALLTYPE
    CreateRasterizerState(const D3D11_RASTERIZER_DESC* pRasterizerDesc,
                          ID3D11RasterizerState** ppRasterizerState) override {
        return Real<ID3D11Device>()->CreateRasterizerState(pRasterizerDesc, ppRasterizerState);
    }
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* pSamplerDesc,
                                                 ID3D11SamplerState** ppSamplerState) override {
        return Real<ID3D11Device>()->CreateSamplerState(pSamplerDesc, ppSamplerState);
    }
    // Just the creation passes through here. Begin, End and GetData are context calls, so for a
    // query used on the immediate context they arrive at the StandInContext.
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* pQueryDesc,
                                          ID3D11Query** ppQuery) override {
        return Real<ID3D11Device>()->CreateQuery(pQueryDesc, ppQuery);
    }
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* pPredicateDesc,
                                              ID3D11Predicate** ppPredicate) override {
        return Real<ID3D11Device>()->CreatePredicate(pPredicateDesc, ppPredicate);
    }
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* pCounterDesc,
                                            ID3D11Counter** ppCounter) override {
        return Real<ID3D11Device>()->CreateCounter(pCounterDesc, ppCounter);
    }
    HRESULT STDMETHODCALLTYPE
    CreateDeferredContext(UINT ContextFlags, ID3D11DeviceContext** ppDeferredContext) override {
        return Real<ID3D11Device>()->CreateDeferredContext(ContextFlags, ppDeferredContext);
    }
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource,
                                                 REFIID ReturnedInterface,
                                                 void** ppResource) override {
        return Real<ID3D11Device>()->OpenSharedResource(hResource, ReturnedInterface, ppResource);
    }
    // Format, multisample and feature answers are the real device's, with nothing masked or added.
    // The paths a backend chooses from them can therefore differ from one machine to another.
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT Format,
                                                 UINT* pFormatSupport) override {
        return Real<ID3D11Device>()->CheckFormatSupport(Format, pFormatSupport);
    }
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT Format,
                                                            UINT SampleCount,
                                                            UINT* pNumQualityLevels) override {
        return Real<ID3D11Device>()->CheckMultisampleQualityLevels(Format, SampleCount,
                                                                   pNumQualityLevels);
    }
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* pCounterInfo) override {
        Real<ID3D11Device>()->CheckCounterInfo(pCounterInfo);
    }
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* pDesc,
                                           D3D11_COUNTER_TYPE* pType,
                                           UINT* pActiveCounters,
                                           LPSTR szName,
                                           UINT* pNameLength,
                                           LPSTR szUnits,
                                           UINT* pUnitsLength,
                                           LPSTR szDescription,
                                           UINT* pDescriptionLength) override {
        return Real<ID3D11Device>()->CheckCounter(pDesc, pType, pActiveCounters, szName,
                                                  pNameLength, szUnits, pUnitsLength, szDescription,
                                                  pDescriptionLength);
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE Feature,
                                                  void* pFeatureSupportData,
                                                  UINT FeatureSupportDataSize) override {
        return Real<ID3D11Device>()->CheckFeatureSupport(Feature, pFeatureSupportData,
                                                         FeatureSupportDataSize);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
        return Real<ID3D11Device>()->GetPrivateData(guid, pDataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid,
                                             UINT DataSize,
                                             const void* pData) override {
        return Real<ID3D11Device>()->SetPrivateData(guid, DataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid,
                                                      const IUnknown* pData) override {
        return Real<ID3D11Device>()->SetPrivateDataInterface(guid, pData);
    }
    // Agrees with the level that CreateStandInDevice reports, since both come from the same real
    // device.
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override {
        return Real<ID3D11Device>()->GetFeatureLevel();
    }
    UINT STDMETHODCALLTYPE GetCreationFlags() override {
        return Real<ID3D11Device>()->GetCreationFlags();
    }
    // Reports the state of the real device, so a removal shows up here without any bookkeeping in
    // this class.
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override {
        return Real<ID3D11Device>()->GetDeviceRemovedReason();
    }
    // The mode is kept by the real device, so it also affects code that uses that device directly.
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT RaiseFlags) override {
        return Real<ID3D11Device>()->SetExceptionMode(RaiseFlags);
    }
    UINT STDMETHODCALLTYPE GetExceptionMode() override {
        return Real<ID3D11Device>()->GetExceptionMode();
    }
    // ID3D11Device1.
    HRESULT STDMETHODCALLTYPE
    CreateDeferredContext1(UINT ContextFlags, ID3D11DeviceContext1** ppDeferredContext) override {
        // From here down the methods belong to later interfaces, so Real has to query for a
        // version that the real device may lack. A caller who got the interface from
        // QueryInterface has had that checked. One who holds a StandInDevice pointer can name
        // these methods without asking, and must know that the real device supports them.
        return Real<ID3D11Device1>()->CreateDeferredContext1(ContextFlags, ppDeferredContext);
    }
    HRESULT STDMETHODCALLTYPE CreateBlendState1(const D3D11_BLEND_DESC1* pBlendStateDesc,
                                                ID3D11BlendState1** ppBlendState) override {
        return Real<ID3D11Device1>()->CreateBlendState1(pBlendStateDesc, ppBlendState);
    }
    HRESULT STDMETHODCALLTYPE
    CreateRasterizerState1(const D3D11_RASTERIZER_DESC1* pRasterizerDesc,
                           ID3D11RasterizerState1** ppRasterizerState) override {
        return Real<ID3D11Device1>()->CreateRasterizerState1(pRasterizerDesc, ppRasterizerState);
    }
    HRESULT STDMETHODCALLTYPE
    CreateDeviceContextState(UINT Flags,
                             const D3D_FEATURE_LEVEL* pFeatureLevels,
                             UINT FeatureLevels,
                             UINT SDKVersion,
                             REFIID EmulatedInterface,
                             D3D_FEATURE_LEVEL* pChosenFeatureLevel,
                             ID3DDeviceContextState** ppContextState) override {
        return Real<ID3D11Device1>()->CreateDeviceContextState(Flags, pFeatureLevels, FeatureLevels,
                                                               SDKVersion, EmulatedInterface,
                                                               pChosenFeatureLevel, ppContextState);
    }
    HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource,
                                                  REFIID returnedInterface,
                                                  void** ppResource) override {
        return Real<ID3D11Device1>()->OpenSharedResource1(hResource, returnedInterface, ppResource);
    }
    HRESULT STDMETHODCALLTYPE OpenSharedResourceByName(LPCWSTR lpName,
                                                       DWORD dwDesiredAccess,
                                                       REFIID returnedInterface,
                                                       void** ppResource) override {
        return Real<ID3D11Device1>()->OpenSharedResourceByName(lpName, dwDesiredAccess,
                                                               returnedInterface, ppResource);
    }
    // ID3D11Device2.
    HRESULT STDMETHODCALLTYPE CreateDeferredContext2(UINT flags,
                                                     ID3D11DeviceContext2** context) override {
        return Real<ID3D11Device2>()->CreateDeferredContext2(flags, context);
    }
    void STDMETHODCALLTYPE
    GetResourceTiling(ID3D11Resource* resource,
                      UINT* tile_count,
                      D3D11_PACKED_MIP_DESC* mip_desc,
                      D3D11_TILE_SHAPE* tile_shape,
                      UINT* subresource_tiling_count,
                      UINT first_subresource_tiling,
                      D3D11_SUBRESOURCE_TILING* subresource_tiling) override {
        // There is no result code to hand back, and the counts and descriptions are written by the
        // real device straight into the caller's memory.
        Real<ID3D11Device2>()->GetResourceTiling(resource, tile_count, mip_desc, tile_shape,
                                                 subresource_tiling_count, first_subresource_tiling,
                                                 subresource_tiling);
    }
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels1(DXGI_FORMAT format,
                                                             UINT sample_count,
                                                             UINT flags,
                                                             UINT* quality_level_count) override {
        return Real<ID3D11Device2>()->CheckMultisampleQualityLevels1(format, sample_count, flags,
                                                                     quality_level_count);
    }
    // ID3D11Device3.
    HRESULT STDMETHODCALLTYPE CreateTexture2D1(const D3D11_TEXTURE2D_DESC1* desc,
                                               const D3D11_SUBRESOURCE_DATA* initial_data,
                                               ID3D11Texture2D1** texture) override {
        return Real<ID3D11Device3>()->CreateTexture2D1(desc, initial_data, texture);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture3D1(const D3D11_TEXTURE3D_DESC1* desc,
                                               const D3D11_SUBRESOURCE_DATA* initial_data,
                                               ID3D11Texture3D1** texture) override {
        return Real<ID3D11Device3>()->CreateTexture3D1(desc, initial_data, texture);
    }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState2(const D3D11_RASTERIZER_DESC2* desc,
                                                     ID3D11RasterizerState2** state) override {
        return Real<ID3D11Device3>()->CreateRasterizerState2(desc, state);
    }
    HRESULT STDMETHODCALLTYPE
    CreateShaderResourceView1(ID3D11Resource* resource,
                              const D3D11_SHADER_RESOURCE_VIEW_DESC1* desc,
                              ID3D11ShaderResourceView1** view) override {
        return Real<ID3D11Device3>()->CreateShaderResourceView1(resource, desc, view);
    }
    HRESULT STDMETHODCALLTYPE
    CreateUnorderedAccessView1(ID3D11Resource* resource,
                               const D3D11_UNORDERED_ACCESS_VIEW_DESC1* desc,
                               ID3D11UnorderedAccessView1** view) override {
        return Real<ID3D11Device3>()->CreateUnorderedAccessView1(resource, desc, view);
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView1(ID3D11Resource* resource,
                                                      const D3D11_RENDER_TARGET_VIEW_DESC1* desc,
                                                      ID3D11RenderTargetView1** view) override {
        return Real<ID3D11Device3>()->CreateRenderTargetView1(resource, desc, view);
    }
    HRESULT STDMETHODCALLTYPE CreateQuery1(const D3D11_QUERY_DESC1* desc,
                                           ID3D11Query1** query) override {
        return Real<ID3D11Device3>()->CreateQuery1(desc, query);
    }
    HRESULT STDMETHODCALLTYPE CreateDeferredContext3(UINT flags,
                                                     ID3D11DeviceContext3** context) override {
        return Real<ID3D11Device3>()->CreateDeferredContext3(flags, context);
    }
    // Copies data through the device rather than a context, so the StandInContext has no part in
    // it. A test that looks for uploads among recorded context calls will not find this one. The
    // same goes for ReadFromSubresource.
    void STDMETHODCALLTYPE WriteToSubresource(ID3D11Resource* dst_resource,
                                              UINT dst_subresource,
                                              const D3D11_BOX* dst_box,
                                              const void* src_data,
                                              UINT src_row_pitch,
                                              UINT src_depth_pitch) override {
        Real<ID3D11Device3>()->WriteToSubresource(dst_resource, dst_subresource, dst_box, src_data,
                                                  src_row_pitch, src_depth_pitch);
    }
    void STDMETHODCALLTYPE ReadFromSubresource(void* dst_data,
                                               UINT dst_row_pitch,
                                               UINT dst_depth_pitch,
                                               ID3D11Resource* src_resource,
                                               UINT src_subresource,
                                               const D3D11_BOX* src_box) override {
        Real<ID3D11Device3>()->ReadFromSubresource(dst_data, dst_row_pitch, dst_depth_pitch,
                                                   src_resource, src_subresource, src_box);
    }
    // ID3D11Device4.
    HRESULT STDMETHODCALLTYPE RegisterDeviceRemovedEvent(HANDLE event, DWORD* cookie) override {
        // The cookie is the real device's and is not translated, so it must come back unchanged to
        // UnregisterDeviceRemoved, either through this object or through the real device.
        return Real<ID3D11Device4>()->RegisterDeviceRemovedEvent(event, cookie);
    }
    void STDMETHODCALLTYPE UnregisterDeviceRemoved(DWORD cookie) override {
        Real<ID3D11Device4>()->UnregisterDeviceRemoved(cookie);
    }
    // ID3D11Device5.
    HRESULT STDMETHODCALLTYPE OpenSharedFence(HANDLE handle, REFIID iid, void** fence) override {
        return Real<ID3D11Device5>()->OpenSharedFence(handle, iid, fence);
    }
    HRESULT STDMETHODCALLTYPE CreateFence(UINT64 initial_value,
                                          D3D11_FENCE_FLAG flags,
                                          REFIID iid,
                                          void** fence) override {
        // The fence is the real device's own object, returned as the interface named by `iid`.
        // Signalling it and waiting on it from the GPU are context calls, so they do not pass
        // through this class.
        return Real<ID3D11Device5>()->CreateFence(initial_value, flags, iid, fence);
    }

  private:
    // Private so that the object cannot be put on the stack or deleted from outside; it ends
    // through Release, when the last reference goes.
    ~StandInDevice() = default;

    // As for the context.
    template <typename T>
    T* Real() {
        // The query adds a reference and this local drops it on return, so the caller gets a
        // borrowed pointer. It relies on mReal to keep the device alive, and is meant for a single
        // call, not for storing or releasing.
        Microsoft::WRL::ComPtr<T> real;
        // The result code is not looked at: if the device lacks T, `real` stays empty and the
        // function returns null. The forwarding methods use the pointer without a test, which is
        // why QueryInterface refuses versions the real device does not have.
        mReal.As(&real);
        return real.Get();
    }

    Microsoft::WRL::ComPtr<ID3D11Device> mReal;
    Microsoft::WRL::ComPtr<StandInContext> mContext;
    // Starts at one for the creator's reference, so `new` needs no AddRef after it. Atomic because
    // COM callers may add and release references from several threads.
    std::atomic<ULONG> mCount{1};
};

namespace standin_device_detail {
// The replacement must keep the exact signature of D3D11CreateDevice, which leaves no parameter
// for the saved function, so it sits in a global. Being inline, it is one variable for the whole
// program even when several source files include this header. It is a plain pointer without a
// lock, so it must not be set while another thread is creating a device.
inline PFN_D3D11_CREATE_DEVICE gCreateRealDevice = nullptr;

inline HRESULT WINAPI CreateStandInDevice(IDXGIAdapter* adapter,
                                          D3D_DRIVER_TYPE driverType,
                                          HMODULE software,
                                          UINT flags,
                                          const D3D_FEATURE_LEVEL* levels,
                                          UINT levelCount,
                                          UINT sdkVersion,
                                          ID3D11Device** device,
                                          D3D_FEATURE_LEVEL* level,
                                          ID3D11DeviceContext** context) {
    Microsoft::WRL::ComPtr<ID3D11Device> real;
    // The caller's `device` and `context` are held back, as the runtime would otherwise fill them
    // with the unwrapped objects. The context is passed as null because the StandInDevice
    // constructor fetches it from the device. `level` goes straight through and is filled by the
    // runtime.
    const HRESULT result = gCreateRealDevice(adapter, driverType, software, flags, levels,
                                             levelCount, sdkVersion, &real, level, nullptr);
    // A caller may pass no device just to learn the feature level. The real call still gets a slot
    // for one, so a device is made, and `real` releases it on this return. On this path neither
    // `device` nor `context` is written.
    if (FAILED(result) || device == nullptr) {
        return result;
    }
    auto* standIn = new StandInDevice(std::move(real));
    *device = standIn;
    // Goes through the method instead of GetContext so that the caller receives a reference of its
    // own. With both outputs requested, the caller owes one Release on the device and one on the
    // context.
    if (context != nullptr) {
        standIn->GetImmediateContext(context);
    }
    // The runtime's own code is returned rather than a fixed S_OK, so a success code of another
    // value also reaches the caller.
    return result;
}
}  // namespace standin_device_detail

// Makes `functions` (loaded) create each device as a StandInDevice over the
// runtime's. The real function is kept for the last functions given: the
// same in every backend of the process.
inline void UseStandInDevice(PlatformFunctions* functions) {
    // Must come before the next line. In the other order the global would hold
    // CreateStandInDevice, which would then call itself without end. For the same reason, apply
    // this once to a given set of functions: a second call would save the replacement as if it
    // were the real function.
    standin_device_detail::gCreateRealDevice = functions->D3D11CreateDevice;
    // Affects just the devices created through `functions` from now on; those that already exist
    // stay as they are.
    functions->D3D11CreateDevice = &standin_device_detail::CreateStandInDevice;
}

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_TESTING_STANDINDEVICED3D11_H_
