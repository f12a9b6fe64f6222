// The immediate context of a Direct3D 11 StandInDevice (StandInDeviceD3D11.h):
// it forwards every call to the real context and, while a test asks it to,
// records the copies, updates, bindings, clears and work it is given.
#ifndef VELT_NATIVE_D3D11_TESTING_STANDINCONTEXTD3D11_H_
#define VELT_NATIVE_D3D11_TESTING_STANDINCONTEXTD3D11_H_

#include <windows.h>

#include <d3d11_4.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "velt/native/BindingInfo.h"
#include "velt/native/d3d/testing/FakeWindowsRuntimeD3D.h"

namespace velt::native::d3d11 {

// A call on the immediate context, as tests observe it.
struct RecordedContextCall {
    // A kind can cover several methods. The vertex, pixel and compute forms of one binding call
    // share a kind and are told apart by `stage`; the two unordered-access clears, and the draws
    // and dispatches among themselves, are told apart by `name`. A context method without a kind
    // here is forwarded but leaves no trace in the record.
    enum class Kind {
        CopySubresourceRegion,
        UpdateSubresource1,
        // This and the two kinds above are recorded by a positional initializer, while the others
        // fill fields by name, so the order of the struct's first members matters for these three.
        SetPredication,
        // The binding calls of one stage: {VS,PS,CS}SetConstantBuffers1,
        // SetShaderResources and SetSamplers.
        SetConstantBuffers1,
        SetShaderResources,
        SetSamplers,
        // The views land in `objects`, numbered from `startSlot`. The initial counts that go with
        // them are forwarded to the real context but not kept in the record.
        CSSetUnorderedAccessViews,
        OMSetRenderTargetsAndUnorderedAccessViews,
        // What command-buffer execution issues.
        ClearRenderTargetView,
        ClearDepthStencilView,
        ClearUnorderedAccessView,
        OMSetRenderTargets,
        RSSetViewports,
        RSSetScissorRects,
        IASetIndexBuffer,
        IASetVertexBuffers,
        ResolveSubresource,
        Draw,
        Dispatch,
    };
    // Has no default initializer, so a record started with `= {}` holds the enumerator of value
    // zero, CopySubresourceRegion, until a kind is assigned. The members from here to
    // `predicateValue` are also filled by position in CopySubresourceRegion, UpdateSubresource1
    // and SetPredication; moving one or inserting another among them shifts those initializers.
    Kind kind;
    // Filled for CopySubresourceRegion, UpdateSubresource1 and ResolveSubresource, and null for
    // other kinds. It is a plain pointer that holds no reference, so once the resource may have
    // been released it is fit only for comparing identities.
    ID3D11Resource* destination;
    // Meaningful only together with `destination`. A zero here is also what kinds without a
    // destination carry.
    UINT destinationSubresource;
    // Whether a box was passed, and which.
    bool hasBox;
    // A copy, because the caller's box need only exist during the call. For CopySubresourceRegion
    // it is the source box, for UpdateSubresource1 the destination box. It is zeroed when no box
    // was passed, and an empty box passed on purpose may look the same, so read `hasBox` first.
    D3D11_BOX box;
    // UpdateSubresource1's copy flags.
    UINT copyFlags;
    // SetPredication's predicate (null to end predication) and value.
    ID3D11Predicate* predicate = nullptr;
    // Together with a null `predicate` this is just the value that came with the call ending
    // predication. Other kinds leave it FALSE, so check `kind` before reading it.
    BOOL predicateValue = FALSE;
    // The binding calls: the stage (Vertex, Fragment or Compute; Fragment for
    // OMSetRenderTargetsAndUnorderedAccessViews), the first register and the
    // objects given for the registers from there, null where a register is
    // unbound.
    SingleShaderStage stage = SingleShaderStage::Vertex;
    // The register of `objects[0]`, so that `objects[i]` belongs to register `startSlot + i`. With
    // a start of 2 and three objects the call covered registers 2, 3 and 4. Calls that bind no
    // range of registers leave it zero.
    UINT startSlot = 0;
    // Untyped, since buffers, views and samplers all go into the same list. The pointers hold no
    // reference: a test that compares them with its own objects must keep those objects alive, or
    // a freed address could be reused by another object and match by chance.
    std::vector<const void*> objects;
    // SetConstantBuffers1's first constants and constant counts; empty when
    // the call passes none.
    std::vector<UINT> firstConstants;
    // Runs parallel to `firstConstants` and `objects`. RecordConstantBuffers fills both lists or
    // neither, so each is either empty or as long as `objects`.
    std::vector<UINT> constantCounts;
    // OMSetRenderTargetsAndUnorderedAccessViews's render-target count
    // (D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL keeps them).
    UINT renderTargetCount = 0;
    // OMSetRenderTargets: the render targets in `objects`, this the
    // depth-stencil view. ClearRenderTargetView and ClearDepthStencilView:
    // the view in `objects`, the flags of the latter in `clearFlags`.
    const void* depthStencil = nullptr;
    // Kept as the caller passed it, so a clear of depth alone can be told from one of depth and
    // stencil. The depth and stencil values themselves are not recorded.
    UINT clearFlags = 0;
    // Holds a single viewport. A call that sets several produces several records, in the order of
    // the array.
    D3D11_VIEWPORT viewport = {};
    // As with `viewport`, one rectangle for each record.
    D3D11_RECT rect = {};
    // IASetIndexBuffer: the buffer in `objects`, its format and offset.
    // ResolveSubresource: the format; the source is below.
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    // IASetVertexBuffers: the buffers in `objects` from `startSlot`.
    std::vector<UINT> strides;
    // One entry for each buffer with IASetVertexBuffers, parallel to `strides` and `objects`.
    // IASetIndexBuffer also uses it, with exactly one entry and no stride.
    std::vector<UINT> offsets;
    // Only ResolveSubresource fills this and the subresource below. A recorded
    // CopySubresourceRegion leaves it null although the call did have a source, so null here does
    // not mean that no source was given.
    ID3D11Resource* source = nullptr;
    UINT sourceSubresource = 0;
    // Draw and Dispatch: which call (its name, e.g. "DrawIndexedInstanced")
    // and its arguments in order; the indirect forms give the buffer in
    // `objects` and the offset as their one argument.
    const char* name = "";
    // Signed and 64 bits wide, so that it holds each UINT argument without loss as well as the
    // base vertex of an indexed draw, which may be negative. The Uint form of the unordered-access
    // clear stores its four values here too.
    std::vector<int64_t> arguments;
};

// Wraps a real context behind the newest interface version the code uses. A recorded method first
// builds a RecordedContextCall, hands it to Record, and then makes the same call on the real
// context through Real; the other methods only do the latter. Arguments pass through exactly as
// received, so resources and views must be objects the real context accepts. Objects of this class
// live by their own COM reference count, separate from the real context's, and delete themselves
// when it reaches zero.
class StandInContext final : public ID3D11DeviceContext4 {
  public:
    // Takes over the caller's reference to the real context, which must not be null since no
    // method checks it. The new object already counts one reference, so its creator has to adopt
    // the pointer, for example with ComPtr's Attach; assigning it to a ComPtr in the ordinary way
    // would add a second reference and the object would never be freed.
    explicit StandInContext(Microsoft::WRL::ComPtr<ID3D11DeviceContext> real)
        : mReal(std::move(real)) {}

    // From here on, each recorded call is appended to `calls` (null stops
    // it).
    void RecordCalls(std::vector<RecordedContextCall>* calls) { mCalls = calls; }

    // Sorts a request into three cases: the private id that reveals the real context, the context
    // interfaces this class implements itself, and all the rest, which the real context answers.
    // The order matters, because a context interface that reached the last case would give the
    // caller the real object, and its calls would then go unrecorded.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        // Checked first because each path below writes through `object`.
        if (object == nullptr) {
            return E_POINTER;
        }
        // The way back out of the wrapper: code that needs the runtime's own context asks for this
        // id and gets the real object instead of `this`.
        if (id == d3d::kWrappedObjectIID) {
            // The pointer handed out is the real context, so the reference goes on the real
            // context as well. The caller releases it there, and this object's count stays
            // untouched.
            mReal->AddRef();
            *object = mReal.Get();
            // What `object` now holds is an ID3D11DeviceContext pointer stored as `void*`, so it
            // must be read back as that type or as one of its bases.
            return S_OK;
        }
        // IUnknown is in the list so that an identity comparison sees the wrapper and not the real
        // context. COM expects the same IUnknown pointer from an object each time, and this branch
        // returns the same `this` each time. A newer context version must be added both here and
        // to the base class.
        if (id == __uuidof(IUnknown) || id == __uuidof(ID3D11DeviceChild) ||
            id == __uuidof(ID3D11DeviceContext) || id == __uuidof(ID3D11DeviceContext1) ||
            id == __uuidof(ID3D11DeviceContext2) || id == __uuidof(ID3D11DeviceContext3) ||
            id == __uuidof(ID3D11DeviceContext4)) {
            // The versions the real context has.
            Microsoft::WRL::ComPtr<IUnknown> real;
            // Only a probe: the reference obtained is dropped when `real` goes out of scope. On a
            // system whose context stops at ID3D11DeviceContext3, a request for version 3 succeeds
            // and returns this wrapper, while one for version 4 fails here, although the class has
            // methods for it.
            if (FAILED(mReal->QueryInterface(id, &real))) {
                *object = nullptr;
                // The real context's own failure code is replaced by the one COM uses for a
                // missing interface, and `object` is null by then, as COM callers expect.
                return E_NOINTERFACE;
            }
            // Counted on the wrapper, since the wrapper is what the caller gets and later
            // releases. The single cast below serves each listed interface because the context
            // versions derive from one another in a single chain and so share one address.
            AddRef();
            *object = static_cast<ID3D11DeviceContext4*>(this);
            return S_OK;
        }
        // Annotations, multithread protection: the runtime's.
        return mReal->QueryInterface(id, object);
    }
    // The count returned is the wrapper's own. It says nothing about how many references the real
    // context has.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    // The last release deletes the wrapper, and with it `mReal`, which gives up the one lasting
    // reference held on the real context. The real context may live on if others still refer to
    // it.
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because the member is gone after `delete this`. The atomic decrement
        // also gives each releasing thread a different result, so exactly one of them sees zero
        // and deletes.
        const ULONG count = --mCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    // The recorded calls.
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* dst,
                                                 UINT dstSubresource,
                                                 UINT dstX,
                                                 UINT dstY,
                                                 UINT dstZ,
                                                 ID3D11Resource* src,
                                                 UINT srcSubresource,
                                                 const D3D11_BOX* srcBox) override {
        // Recorded ahead of the real call, as throughout this class, so the list follows the order
        // in which calls were issued. The destination offset and the source are forwarded but not
        // recorded. Members after the last one given here take their defaults.
        Record({RecordedContextCall::Kind::CopySubresourceRegion, dst, dstSubresource,
                srcBox != nullptr, srcBox != nullptr ? *srcBox : D3D11_BOX{}, 0, nullptr, FALSE});
        // The original box pointer is passed on, not the recorded copy, so a null box still means
        // the whole source subresource to the runtime.
        Real<ID3D11DeviceContext>()->CopySubresourceRegion(dst, dstSubresource, dstX, dstY, dstZ,
                                                           src, srcSubresource, srcBox);
    }
    // Keeps where the update goes and its copy flags, which is what distinguishes a discarding or
    // non-overwriting update from a plain one. The data pointer and the pitches are not recorded,
    // so a test that cares about the contents has to read the resource back.
    void STDMETHODCALLTYPE UpdateSubresource1(ID3D11Resource* dst,
                                              UINT dstSubresource,
                                              const D3D11_BOX* dstBox,
                                              const void* srcData,
                                              UINT srcRowPitch,
                                              UINT srcDepthPitch,
                                              UINT copyFlags) override {
        Record({RecordedContextCall::Kind::UpdateSubresource1, dst, dstSubresource,
                dstBox != nullptr, dstBox != nullptr ? *dstBox : D3D11_BOX{}, copyFlags, nullptr,
                FALSE});
        // This method came with version 1 of the interface, so it has to be reached as
        // ID3D11DeviceContext1.
        Real<ID3D11DeviceContext1>()->UpdateSubresource1(dst, dstSubresource, dstBox, srcData,
                                                         srcRowPitch, srcDepthPitch, copyFlags);
    }
    // A null predicate is recorded like any other. Starting predication and ending it therefore
    // appear as two records of the same kind, the first with a predicate and the second without.
    void STDMETHODCALLTYPE SetPredication(ID3D11Predicate* predicate, BOOL value) override {
        Record({RecordedContextCall::Kind::SetPredication, nullptr, 0, false, D3D11_BOX{}, 0,
                predicate, value});
        Real<ID3D11DeviceContext>()->SetPredication(predicate, value);
    }
    void STDMETHODCALLTYPE VSSetConstantBuffers1(UINT start,
                                                 UINT count,
                                                 ID3D11Buffer* const* buffers,
                                                 const UINT* first,
                                                 const UINT* counts) override {
        // The stage is fixed by which of the three methods was called; the shared helper does the
        // rest. With a start of 1, a count of 2, first constants {0, 64} and counts {16, 32},
        // register 1 gets 16 constants from 0 and register 2 gets 32 constants from 64.
        RecordConstantBuffers(SingleShaderStage::Vertex, start, count, buffers, first, counts);
        Real<ID3D11DeviceContext1>()->VSSetConstantBuffers1(start, count, buffers, first, counts);
    }
    void STDMETHODCALLTYPE PSSetConstantBuffers1(UINT start,
                                                 UINT count,
                                                 ID3D11Buffer* const* buffers,
                                                 const UINT* first,
                                                 const UINT* counts) override {
        // The pixel shader stage is recorded under the name Fragment, as in the other PS methods,
        // so tests must look for that value.
        RecordConstantBuffers(SingleShaderStage::Fragment, start, count, buffers, first, counts);
        Real<ID3D11DeviceContext1>()->PSSetConstantBuffers1(start, count, buffers, first, counts);
    }
    void STDMETHODCALLTYPE CSSetConstantBuffers1(UINT start,
                                                 UINT count,
                                                 ID3D11Buffer* const* buffers,
                                                 const UINT* first,
                                                 const UINT* counts) override {
        // Only this ranged form is recorded. CSSetConstantBuffers, which binds whole buffers, is
        // passed through without a record.
        RecordConstantBuffers(SingleShaderStage::Compute, start, count, buffers, first, counts);
        Real<ID3D11DeviceContext1>()->CSSetConstantBuffers1(start, count, buffers, first, counts);
    }
    void STDMETHODCALLTYPE VSSetShaderResources(UINT start,
                                                UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        // Binding turns the array into `count` entries, one for each register, so a test can see
        // unbound registers as well as bound ones. Unbinding registers 0 and 1 gives a record with
        // a start of 0 and two null objects.
        Record(Binding(RecordedContextCall::Kind::SetShaderResources, SingleShaderStage::Vertex,
                       start, count, views));
        Real<ID3D11DeviceContext>()->VSSetShaderResources(start, count, views);
    }
    void STDMETHODCALLTYPE PSSetShaderResources(UINT start,
                                                UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        Record(Binding(RecordedContextCall::Kind::SetShaderResources, SingleShaderStage::Fragment,
                       start, count, views));
        Real<ID3D11DeviceContext>()->PSSetShaderResources(start, count, views);
    }
    void STDMETHODCALLTYPE CSSetShaderResources(UINT start,
                                                UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        // Shares its kind with the vertex and pixel forms, so a test that filters by kind alone
        // sees the resources of all three stages mixed in call order.
        Record(Binding(RecordedContextCall::Kind::SetShaderResources, SingleShaderStage::Compute,
                       start, count, views));
        Real<ID3D11DeviceContext>()->CSSetShaderResources(start, count, views);
    }
    void STDMETHODCALLTYPE VSSetSamplers(UINT start,
                                         UINT count,
                                         ID3D11SamplerState* const* samplers) override {
        // Samplers take the same path as shader resources but have a kind of their own, because
        // the two use separate register spaces: a start of 0 here and a start of 0 there are
        // different registers.
        Record(Binding(RecordedContextCall::Kind::SetSamplers, SingleShaderStage::Vertex, start,
                       count, samplers));
        Real<ID3D11DeviceContext>()->VSSetSamplers(start, count, samplers);
    }
    void STDMETHODCALLTYPE PSSetSamplers(UINT start,
                                         UINT count,
                                         ID3D11SamplerState* const* samplers) override {
        Record(Binding(RecordedContextCall::Kind::SetSamplers, SingleShaderStage::Fragment, start,
                       count, samplers));
        Real<ID3D11DeviceContext>()->PSSetSamplers(start, count, samplers);
    }
    void STDMETHODCALLTYPE CSSetSamplers(UINT start,
                                         UINT count,
                                         ID3D11SamplerState* const* samplers) override {
        Record(Binding(RecordedContextCall::Kind::SetSamplers, SingleShaderStage::Compute, start,
                       count, samplers));
        Real<ID3D11DeviceContext>()->CSSetSamplers(start, count, samplers);
    }
    void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT start,
                                                     UINT count,
                                                     ID3D11UnorderedAccessView* const* views,
                                                     const UINT* initialCounts) override {
        // Has its own kind because the output-merger stage binds unordered-access views through a
        // different method with different arguments. `stage` is Compute here and Fragment there.
        Record(Binding(RecordedContextCall::Kind::CSSetUnorderedAccessViews,
                       SingleShaderStage::Compute, start, count, views));
        // The initial counts reach the runtime here and nowhere else. A test concerned with the
        // hidden counter of a view cannot learn it from the record.
        Real<ID3D11DeviceContext>()->CSSetUnorderedAccessViews(start, count, views, initialCounts);
    }
    void STDMETHODCALLTYPE
    OMSetRenderTargetsAndUnorderedAccessViews(UINT renderTargetCount,
                                              ID3D11RenderTargetView* const* renderTargets,
                                              ID3D11DepthStencilView* depthStencil,
                                              UINT uavStart,
                                              UINT uavCount,
                                              ID3D11UnorderedAccessView* const* views,
                                              const UINT* initialCounts) override {
        // `objects` receives the unordered-access views, not the render targets, and `startSlot`
        // is their first register. The depth-stencil view is forwarded but not recorded, so a null
        // `depthStencil` in this record does not show that none was passed.
        RecordedContextCall call =
            Binding(RecordedContextCall::Kind::OMSetRenderTargetsAndUnorderedAccessViews,
                    SingleShaderStage::Fragment, uavStart, uavCount, views);
        // Stored without walking `renderTargets`. The value that keeps the current targets is not
        // a length, so using it as a loop bound over that array would be wrong.
        call.renderTargetCount = renderTargetCount;
        // Moved, so the vectors inside are handed over without being copied. `call` is not used
        // again afterwards.
        Record(std::move(call));
        Real<ID3D11DeviceContext>()->OMSetRenderTargetsAndUnorderedAccessViews(
            renderTargetCount, renderTargets, depthStencil, uavStart, uavCount, views,
            initialCounts);
    }
    void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* view,
                                                 const FLOAT color[4]) override {
        // The empty braces zero the members that have no default initializer, such as
        // `destination` and `hasBox`, which would otherwise hold indeterminate values.
        RecordedContextCall call = {};
        call.kind = RecordedContextCall::Kind::ClearRenderTargetView;
        // One entry even if the view is null, since a null pointer variable is still an element of
        // the list. The color is not recorded.
        call.objects = {view};
        Record(std::move(call));
        Real<ID3D11DeviceContext>()->ClearRenderTargetView(view, color);
    }
    void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView* view,
                                                 UINT clearFlags,
                                                 FLOAT depth,
                                                 UINT8 stencil) override {
        RecordedContextCall call = {};
        call.kind = RecordedContextCall::Kind::ClearDepthStencilView;
        call.objects = {view};
        // Shows which planes were asked for: a clear of depth only has just the depth flag set.
        // The view itself may have both planes.
        call.clearFlags = clearFlags;
        Record(std::move(call));
        Real<ID3D11DeviceContext>()->ClearDepthStencilView(view, clearFlags, depth, stencil);
    }
    void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view,
                                                        const UINT values[4]) override {
        RecordedContextCall call = {};
        call.kind = RecordedContextCall::Kind::ClearUnorderedAccessView;
        call.objects = {view};
        // The only mark that separates this clear from the Float form, since both use the same
        // kind. Compare the text and not the pointer, as `name` is a C string.
        call.name = "Uint";
        // Reads exactly four values, the fixed size of the parameter, whatever number of
        // components the view's format has. Clearing to {1, 0, 0, 0} is recorded as the arguments
        // 1, 0, 0, 0.
        call.arguments.assign(values, values + 4);
        Record(std::move(call));
        Real<ID3D11DeviceContext>()->ClearUnorderedAccessViewUint(view, values);
    }
    void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view,
                                                         const FLOAT values[4]) override {
        RecordedContextCall call = {};
        call.kind = RecordedContextCall::Kind::ClearUnorderedAccessView;
        call.objects = {view};
        // No arguments are stored for this form: the list holds integers, in which a value such as
        // 0.5 would turn into 0. An empty `arguments` beside this name therefore says nothing
        // about the values used.
        call.name = "Float";
        Record(std::move(call));
        Real<ID3D11DeviceContext>()->ClearUnorderedAccessViewFloat(view, values);
    }
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT count,
                                              ID3D11RenderTargetView* const* renderTargets,
                                              ID3D11DepthStencilView* depthStencil) override {
        // Here the render targets are what goes into `objects`, starting at slot 0 as the method
        // has no start parameter. A depth-only pass has a count of 0, which leaves `objects` empty
        // and `depthStencil` set.
        RecordedContextCall call = Binding(RecordedContextCall::Kind::OMSetRenderTargets,
                                           SingleShaderStage::Fragment, 0, count, renderTargets);
        // Equal to the length of `objects` for this kind, unlike in
        // OMSetRenderTargetsAndUnorderedAccessViews, where the two describe different things.
        call.renderTargetCount = count;
        call.depthStencil = depthStencil;
        Record(std::move(call));
        Real<ID3D11DeviceContext>()->OMSetRenderTargets(count, renderTargets, depthStencil);
    }
    // One call per viewport and per rectangle: the backend sets one each.
    void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override {
        // A call with two viewports adds two records but is still made once on the real context,
        // below. A count of zero adds no record at all, though it is forwarded too, so the removal
        // of all viewports cannot be seen in the list.
        for (UINT i = 0; i < count; ++i) {
            RecordedContextCall call = {};
            call.kind = RecordedContextCall::Kind::RSSetViewports;
            call.viewport = viewports[i];
            Record(std::move(call));
        }
        // Must stay outside the loop and pass the whole array. Each such call replaces the full
        // set of viewports, so forwarding them one by one would leave only the last in place.
        Real<ID3D11DeviceContext>()->RSSetViewports(count, viewports);
    }
    void STDMETHODCALLTYPE RSSetScissorRects(UINT count, const D3D11_RECT* rects) override {
        // Same scheme as RSSetViewports: one record for each rectangle, then a single real call
        // with all of them.
        for (UINT i = 0; i < count; ++i) {
            RecordedContextCall call = {};
            call.kind = RecordedContextCall::Kind::RSSetScissorRects;
            call.rect = rects[i];
            Record(std::move(call));
        }
        Real<ID3D11DeviceContext>()->RSSetScissorRects(count, rects);
    }
    void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* buffer,
                                            DXGI_FORMAT format,
                                            UINT offset) override {
        RecordedContextCall call = {};
        call.kind = RecordedContextCall::Kind::IASetIndexBuffer;
        // Unbinding the index buffer with a null pointer gives a list with one null entry, not an
        // empty list.
        call.objects = {buffer};
        call.format = format;
        // Braces with one value make a list of one element holding that offset; with parentheses
        // the value would be taken as a length.
        call.offsets = {offset};
        Record(std::move(call));
        Real<ID3D11DeviceContext>()->IASetIndexBuffer(buffer, format, offset);
    }
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT start,
                                              UINT count,
                                              ID3D11Buffer* const* buffers,
                                              const UINT* strides,
                                              const UINT* offsets) override {
        // Binding accepts a null `buffers` array and records null entries for it. The slots are
        // input-assembler slots, and Vertex is recorded as the stage for them.
        RecordedContextCall call = Binding(RecordedContextCall::Kind::IASetVertexBuffers,
                                           SingleShaderStage::Vertex, start, count, buffers);
        // `strides` and `offsets` are each read for `count` entries, also while nothing is being
        // recorded, so both must be valid unless `count` is 0. For a start of 1 and strides {16,
        // 24}, slot 1 has stride 16 and slot 2 has stride 24.
        call.strides.assign(strides, strides + count);
        call.offsets.assign(offsets, offsets + count);
        Record(std::move(call));
        Real<ID3D11DeviceContext>()->IASetVertexBuffers(start, count, buffers, strides, offsets);
    }
    void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* dst,
                                              UINT dstSubresource,
                                              ID3D11Resource* src,
                                              UINT srcSubresource,
                                              DXGI_FORMAT format) override {
        RecordedContextCall call = {};
        call.kind = RecordedContextCall::Kind::ResolveSubresource;
        // Set by name instead of by position, because the source and the format this kind also
        // needs lie far down the struct. `hasBox` stays false, as a resolve takes no box.
        call.destination = dst;
        call.destinationSubresource = dstSubresource;
        call.source = src;
        call.sourceSubresource = srcSubresource;
        // The format the resolve was asked to use, which is an argument of the call and is not
        // read from either resource.
        call.format = format;
        Record(std::move(call));
        Real<ID3D11DeviceContext>()->ResolveSubresource(dst, dstSubresource, src, srcSubresource,
                                                        format);
    }
    void STDMETHODCALLTYPE DrawInstanced(UINT vertexCount,
                                         UINT instanceCount,
                                         UINT firstVertex,
                                         UINT firstInstance) override {
        // The arguments keep the order of the method's parameters. One instance of a triangle,
        // DrawInstanced(3, 1, 0, 0), is recorded as 3, 1, 0, 0. A null buffer tells Work that the
        // call is direct, and `objects` stays empty.
        Record(Work(RecordedContextCall::Kind::Draw, "DrawInstanced", nullptr,
                    {vertexCount, instanceCount, firstVertex, firstInstance}));
        Real<ID3D11DeviceContext>()->DrawInstanced(vertexCount, instanceCount, firstVertex,
                                                   firstInstance);
    }
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT indexCount,
                                                UINT instanceCount,
                                                UINT firstIndex,
                                                INT baseVertex,
                                                UINT firstInstance) override {
        // One argument longer than DrawInstanced, with the base vertex in fourth place. Drawing 36
        // indices from index 6 with base vertex -4 gives 36, 1, 6, -4, 0. Look at `name` before
        // indexing into the arguments, since both methods share the Draw kind.
        Record(Work(RecordedContextCall::Kind::Draw, "DrawIndexedInstanced", nullptr,
                    {indexCount, instanceCount, firstIndex, baseVertex, firstInstance}));
        Real<ID3D11DeviceContext>()->DrawIndexedInstanced(indexCount, instanceCount, firstIndex,
                                                          baseVertex, firstInstance);
    }
    void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer* buffer, UINT offset) override {
        // The braces matter: `{offset}` is a list with one element, the offset. The counts lie in
        // the buffer and are read by the GPU, so they are not known here and the record cannot
        // show them.
        Record(Work(RecordedContextCall::Kind::Draw, "DrawInstancedIndirect", buffer, {offset}));
        Real<ID3D11DeviceContext>()->DrawInstancedIndirect(buffer, offset);
    }
    void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer* buffer,
                                                        UINT offset) override {
        // Differs in the record from DrawInstancedIndirect only by its name; buffer and offset are
        // laid out the same way.
        Record(Work(RecordedContextCall::Kind::Draw, "DrawIndexedInstancedIndirect", buffer,
                    {offset}));
        Real<ID3D11DeviceContext>()->DrawIndexedInstancedIndirect(buffer, offset);
    }
    void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) override {
        // The three arguments are numbers of thread groups, not of threads, as the size of a group
        // is part of the shader.
        Record(Work(RecordedContextCall::Kind::Dispatch, "Dispatch", nullptr, {x, y, z}));
        Real<ID3D11DeviceContext>()->Dispatch(x, y, z);
    }
    void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer* buffer, UINT offset) override {
        // Recorded as a Dispatch like the direct form, but with one argument where that one has
        // three. An offset of 12 gives the single argument 12, with the buffer as the only object.
        Record(Work(RecordedContextCall::Kind::Dispatch, "DispatchIndirect", buffer, {offset}));
        Real<ID3D11DeviceContext>()->DispatchIndirect(buffer, offset);
    }

    // Everything else: the real context's.
    // ID3D11DeviceChild.
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override {
        // The answer is the device the real context reports. No wrapper is put in its place here.
        Real<ID3D11DeviceContext>()->GetDevice(ppDevice);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
        // Private data is kept on the real context. A value stored through this wrapper can thus
        // be read through the real context, and the other way round.
        return Real<ID3D11DeviceContext>()->GetPrivateData(guid, pDataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid,
                                             UINT DataSize,
                                             const void* pData) override {
        return Real<ID3D11DeviceContext>()->SetPrivateData(guid, DataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid,
                                                      const IUnknown* pData) override {
        // Whatever lifetime the stored interface gets is managed by the real context; this class
        // takes no reference of its own.
        return Real<ID3D11DeviceContext>()->SetPrivateDataInterface(guid, pData);
    }
    // ID3D11DeviceContext.
    void STDMETHODCALLTYPE VSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        // The form without ranges is not recorded. A test looking for constant buffers sees only
        // what was bound with VSSetConstantBuffers1.
        Real<ID3D11DeviceContext>()->VSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    // Shader changes are not recorded, so the list alone cannot tell which shader a recorded draw
    // ran with. PSGetShader can still be asked for the current one, since the real context holds
    // the state.
    void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* pPixelShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        Real<ID3D11DeviceContext>()->PSSetShader(pPixelShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* pVertexShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        Real<ID3D11DeviceContext>()->VSSetShader(pVertexShader, ppClassInstances,
                                                 NumClassInstances);
    }
    // Not recorded, unlike DrawIndexedInstanced. Code that starts using this form draws correctly
    // but vanishes from the list a test checks.
    void STDMETHODCALLTYPE DrawIndexed(UINT IndexCount,
                                       UINT StartIndexLocation,
                                       INT BaseVertexLocation) override {
        Real<ID3D11DeviceContext>()->DrawIndexed(IndexCount, StartIndexLocation,
                                                 BaseVertexLocation);
    }
    // Shares its name with the Draw kind but produces no record of that kind; only the two
    // instanced forms and their indirect versions do.
    void STDMETHODCALLTYPE Draw(UINT VertexCount, UINT StartVertexLocation) override {
        Real<ID3D11DeviceContext>()->Draw(VertexCount, StartVertexLocation);
    }
    // Returns the real context's memory and result directly. What the caller then writes into that
    // memory passes neither through this class nor into the record, so uploads made by mapping
    // cannot be observed here.
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource,
                                  UINT Subresource,
                                  D3D11_MAP MapType,
                                  UINT MapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* pMappedResource) override {
        return Real<ID3D11DeviceContext>()->Map(pResource, Subresource, MapType, MapFlags,
                                                pMappedResource);
    }
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override {
        Real<ID3D11DeviceContext>()->Unmap(pResource, Subresource);
    }
    // Not recorded, as with the vertex form; PSSetConstantBuffers1 is.
    void STDMETHODCALLTYPE PSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->PSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* pInputLayout) override {
        Real<ID3D11DeviceContext>()->IASetInputLayout(pInputLayout);
    }
    // Nothing bound to the geometry stage is recorded, nor anything bound to the hull and domain
    // stages further down. The recorded stages are vertex, pixel and compute.
    void STDMETHODCALLTYPE GSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->GSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader* pShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        Real<ID3D11DeviceContext>()->GSSetShader(pShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) override {
        Real<ID3D11DeviceContext>()->IASetPrimitiveTopology(Topology);
    }
    // Starting and ending a query leaves no record, also when it is a predicate. Only its later
    // use in SetPredication does.
    void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* pAsync) override {
        Real<ID3D11DeviceContext>()->Begin(pAsync);
    }
    void STDMETHODCALLTYPE End(ID3D11Asynchronous* pAsync) override {
        Real<ID3D11DeviceContext>()->End(pAsync);
    }
    HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* pAsync,
                                      void* pData,
                                      UINT DataSize,
                                      UINT GetDataFlags) override {
        // The result must be returned unchanged. S_FALSE, which counts as a success code, says
        // that the data is not ready yet, and callers that poll depend on telling it from S_OK.
        return Real<ID3D11DeviceContext>()->GetData(pAsync, pData, DataSize, GetDataFlags);
    }
    void STDMETHODCALLTYPE
    GSSetShaderResources(UINT StartSlot,
                         UINT NumViews,
                         ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        Real<ID3D11DeviceContext>()->GSSetShaderResources(StartSlot, NumViews,
                                                          ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE GSSetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        Real<ID3D11DeviceContext>()->GSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    // Blend state, like the depth-stencil and rasterizer states below, is fixed-function state
    // that goes to the real context unrecorded.
    void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* pBlendState,
                                           const FLOAT BlendFactor[4],
                                           UINT SampleMask) override {
        Real<ID3D11DeviceContext>()->OMSetBlendState(pBlendState, BlendFactor, SampleMask);
    }
    void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* pDepthStencilState,
                                                  UINT StencilRef) override {
        Real<ID3D11DeviceContext>()->OMSetDepthStencilState(pDepthStencilState, StencilRef);
    }
    void STDMETHODCALLTYPE SOSetTargets(UINT NumBuffers,
                                        ID3D11Buffer* const* ppSOTargets,
                                        const UINT* pOffsets) override {
        Real<ID3D11DeviceContext>()->SOSetTargets(NumBuffers, ppSOTargets, pOffsets);
    }
    // Draws without a record, since the vertex count comes from earlier stream output and not from
    // arguments.
    void STDMETHODCALLTYPE DrawAuto() override { Real<ID3D11DeviceContext>()->DrawAuto(); }
    void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* pRasterizerState) override {
        Real<ID3D11DeviceContext>()->RSSetState(pRasterizerState);
    }
    // Copies a whole resource without a record. Tests see a copy only if it is made with
    // CopySubresourceRegion.
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource,
                                        ID3D11Resource* pSrcResource) override {
        Real<ID3D11DeviceContext>()->CopyResource(pDstResource, pSrcResource);
    }
    // The older form of UpdateSubresource1, without copy flags and without a record. Replacing one
    // with the other changes what a test observes even where the resource ends up the same.
    void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource,
                                             UINT DstSubresource,
                                             const D3D11_BOX* pDstBox,
                                             const void* pSrcData,
                                             UINT SrcRowPitch,
                                             UINT SrcDepthPitch) override {
        Real<ID3D11DeviceContext>()->UpdateSubresource(pDstResource, DstSubresource, pDstBox,
                                                       pSrcData, SrcRowPitch, SrcDepthPitch);
    }
    void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer* pDstBuffer,
                                              UINT DstAlignedByteOffset,
                                              ID3D11UnorderedAccessView* pSrcView) override {
        Real<ID3D11DeviceContext>()->CopyStructureCount(pDstBuffer, DstAlignedByteOffset, pSrcView);
    }
    // Writes to the lower mip levels with no record, so the list does not account for each write a
    // texture receives.
    void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView* pShaderResourceView) override {
        Real<ID3D11DeviceContext>()->GenerateMips(pShaderResourceView);
    }
    void STDMETHODCALLTYPE SetResourceMinLOD(ID3D11Resource* pResource, FLOAT MinLOD) override {
        Real<ID3D11DeviceContext>()->SetResourceMinLOD(pResource, MinLOD);
    }
    FLOAT STDMETHODCALLTYPE GetResourceMinLOD(ID3D11Resource* pResource) override {
        return Real<ID3D11DeviceContext>()->GetResourceMinLOD(pResource);
    }
    // The commands inside the list run in the runtime and do not come back through the methods of
    // this class. Draws and bindings made by the list are therefore absent from the record, even
    // while a test is recording.
    void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList* pCommandList,
                                              WINBOOL RestoreContextState) override {
        Real<ID3D11DeviceContext>()->ExecuteCommandList(pCommandList, RestoreContextState);
    }
    void STDMETHODCALLTYPE
    HSSetShaderResources(UINT StartSlot,
                         UINT NumViews,
                         ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        Real<ID3D11DeviceContext>()->HSSetShaderResources(StartSlot, NumViews,
                                                          ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader* pHullShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        Real<ID3D11DeviceContext>()->HSSetShader(pHullShader, ppClassInstances, NumClassInstances);
    }
    void STDMETHODCALLTYPE HSSetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        Real<ID3D11DeviceContext>()->HSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE HSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->HSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE
    DSSetShaderResources(UINT StartSlot,
                         UINT NumViews,
                         ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
        Real<ID3D11DeviceContext>()->DSSetShaderResources(StartSlot, NumViews,
                                                          ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader* pDomainShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        Real<ID3D11DeviceContext>()->DSSetShader(pDomainShader, ppClassInstances,
                                                 NumClassInstances);
    }
    void STDMETHODCALLTYPE DSSetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState* const* ppSamplers) override {
        Real<ID3D11DeviceContext>()->DSSetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE DSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->DSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader* pComputeShader,
                                       ID3D11ClassInstance* const* ppClassInstances,
                                       UINT NumClassInstances) override {
        Real<ID3D11DeviceContext>()->CSSetShader(pComputeShader, ppClassInstances,
                                                 NumClassInstances);
    }
    // Unrecorded like its vertex and pixel counterparts, so compute bindings made this way do not
    // appear beside those from CSSetConstantBuffers1.
    void STDMETHODCALLTYPE CSSetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer* const* ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->CSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    // The getters read the real context's state, and so also reflect calls that were not recorded.
    // The references they return are added by the runtime, as is usual in COM, and belong to the
    // caller.
    void STDMETHODCALLTYPE VSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->VSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE
    PSGetShaderResources(UINT StartSlot,
                         UINT NumViews,
                         ID3D11ShaderResourceView** ppShaderResourceViews) override {
        Real<ID3D11DeviceContext>()->PSGetShaderResources(StartSlot, NumViews,
                                                          ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE PSGetShader(ID3D11PixelShader** ppPixelShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        Real<ID3D11DeviceContext>()->PSGetShader(ppPixelShader, ppClassInstances,
                                                 pNumClassInstances);
    }
    void STDMETHODCALLTYPE PSGetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        Real<ID3D11DeviceContext>()->PSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader** ppVertexShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        Real<ID3D11DeviceContext>()->VSGetShader(ppVertexShader, ppClassInstances,
                                                 pNumClassInstances);
    }
    void STDMETHODCALLTYPE PSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->PSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** ppInputLayout) override {
        Real<ID3D11DeviceContext>()->IAGetInputLayout(ppInputLayout);
    }
    void STDMETHODCALLTYPE IAGetVertexBuffers(UINT StartSlot,
                                              UINT NumBuffers,
                                              ID3D11Buffer** ppVertexBuffers,
                                              UINT* pStrides,
                                              UINT* pOffsets) override {
        Real<ID3D11DeviceContext>()->IAGetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers,
                                                        pStrides, pOffsets);
    }
    void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer** pIndexBuffer,
                                            DXGI_FORMAT* Format,
                                            UINT* Offset) override {
        Real<ID3D11DeviceContext>()->IAGetIndexBuffer(pIndexBuffer, Format, Offset);
    }
    void STDMETHODCALLTYPE GSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->GSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE GSGetShader(ID3D11GeometryShader** ppGeometryShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        Real<ID3D11DeviceContext>()->GSGetShader(ppGeometryShader, ppClassInstances,
                                                 pNumClassInstances);
    }
    void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* pTopology) override {
        Real<ID3D11DeviceContext>()->IAGetPrimitiveTopology(pTopology);
    }
    void STDMETHODCALLTYPE
    VSGetShaderResources(UINT StartSlot,
                         UINT NumViews,
                         ID3D11ShaderResourceView** ppShaderResourceViews) override {
        Real<ID3D11DeviceContext>()->VSGetShaderResources(StartSlot, NumViews,
                                                          ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE VSGetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        Real<ID3D11DeviceContext>()->VSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    // Reports the predication now in force on the real context, whereas the records of
    // SetPredication show each change that led to it.
    void STDMETHODCALLTYPE GetPredication(ID3D11Predicate** ppPredicate,
                                          WINBOOL* pPredicateValue) override {
        Real<ID3D11DeviceContext>()->GetPredication(ppPredicate, pPredicateValue);
    }
    void STDMETHODCALLTYPE
    GSGetShaderResources(UINT StartSlot,
                         UINT NumViews,
                         ID3D11ShaderResourceView** ppShaderResourceViews) override {
        Real<ID3D11DeviceContext>()->GSGetShaderResources(StartSlot, NumViews,
                                                          ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE GSGetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        Real<ID3D11DeviceContext>()->GSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    // Gives a way to check the bound targets after the fact, including the depth-stencil view that
    // OMSetRenderTargetsAndUnorderedAccessViews leaves out of its record.
    void STDMETHODCALLTYPE
    OMGetRenderTargets(UINT NumViews,
                       ID3D11RenderTargetView** ppRenderTargetViews,
                       ID3D11DepthStencilView** ppDepthStencilView) override {
        Real<ID3D11DeviceContext>()->OMGetRenderTargets(NumViews, ppRenderTargetViews,
                                                        ppDepthStencilView);
    }
    void STDMETHODCALLTYPE OMGetRenderTargetsAndUnorderedAccessViews(
        UINT NumRTVs,
        ID3D11RenderTargetView** ppRenderTargetViews,
        ID3D11DepthStencilView** ppDepthStencilView,
        UINT UAVStartSlot,
        UINT NumUAVs,
        ID3D11UnorderedAccessView** ppUnorderedAccessViews) override {
        Real<ID3D11DeviceContext>()->OMGetRenderTargetsAndUnorderedAccessViews(
            NumRTVs, ppRenderTargetViews, ppDepthStencilView, UAVStartSlot, NumUAVs,
            ppUnorderedAccessViews);
    }
    void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState** ppBlendState,
                                           FLOAT BlendFactor[4],
                                           UINT* pSampleMask) override {
        Real<ID3D11DeviceContext>()->OMGetBlendState(ppBlendState, BlendFactor, pSampleMask);
    }
    void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState** ppDepthStencilState,
                                                  UINT* pStencilRef) override {
        Real<ID3D11DeviceContext>()->OMGetDepthStencilState(ppDepthStencilState, pStencilRef);
    }
    void STDMETHODCALLTYPE SOGetTargets(UINT NumBuffers, ID3D11Buffer** ppSOTargets) override {
        Real<ID3D11DeviceContext>()->SOGetTargets(NumBuffers, ppSOTargets);
    }
    void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState** ppRasterizerState) override {
        Real<ID3D11DeviceContext>()->RSGetState(ppRasterizerState);
    }
    // The count is both input and output, so the pointer itself is passed on for the runtime to
    // read and update.
    void STDMETHODCALLTYPE RSGetViewports(UINT* pNumViewports,
                                          D3D11_VIEWPORT* pViewports) override {
        Real<ID3D11DeviceContext>()->RSGetViewports(pNumViewports, pViewports);
    }
    void STDMETHODCALLTYPE RSGetScissorRects(UINT* pNumRects, D3D11_RECT* pRects) override {
        Real<ID3D11DeviceContext>()->RSGetScissorRects(pNumRects, pRects);
    }
    void STDMETHODCALLTYPE
    HSGetShaderResources(UINT StartSlot,
                         UINT NumViews,
                         ID3D11ShaderResourceView** ppShaderResourceViews) override {
        Real<ID3D11DeviceContext>()->HSGetShaderResources(StartSlot, NumViews,
                                                          ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE HSGetShader(ID3D11HullShader** ppHullShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        Real<ID3D11DeviceContext>()->HSGetShader(ppHullShader, ppClassInstances,
                                                 pNumClassInstances);
    }
    void STDMETHODCALLTYPE HSGetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        Real<ID3D11DeviceContext>()->HSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE HSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->HSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE
    DSGetShaderResources(UINT StartSlot,
                         UINT NumViews,
                         ID3D11ShaderResourceView** ppShaderResourceViews) override {
        Real<ID3D11DeviceContext>()->DSGetShaderResources(StartSlot, NumViews,
                                                          ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE DSGetShader(ID3D11DomainShader** ppDomainShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        Real<ID3D11DeviceContext>()->DSGetShader(ppDomainShader, ppClassInstances,
                                                 pNumClassInstances);
    }
    void STDMETHODCALLTYPE DSGetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        Real<ID3D11DeviceContext>()->DSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE DSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->DSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    void STDMETHODCALLTYPE
    CSGetShaderResources(UINT StartSlot,
                         UINT NumViews,
                         ID3D11ShaderResourceView** ppShaderResourceViews) override {
        Real<ID3D11DeviceContext>()->CSGetShaderResources(StartSlot, NumViews,
                                                          ppShaderResourceViews);
    }
    void STDMETHODCALLTYPE
    CSGetUnorderedAccessViews(UINT StartSlot,
                              UINT NumUAVs,
                              ID3D11UnorderedAccessView** ppUnorderedAccessViews) override {
        Real<ID3D11DeviceContext>()->CSGetUnorderedAccessViews(StartSlot, NumUAVs,
                                                               ppUnorderedAccessViews);
    }
    void STDMETHODCALLTYPE CSGetShader(ID3D11ComputeShader** ppComputeShader,
                                       ID3D11ClassInstance** ppClassInstances,
                                       UINT* pNumClassInstances) override {
        Real<ID3D11DeviceContext>()->CSGetShader(ppComputeShader, ppClassInstances,
                                                 pNumClassInstances);
    }
    void STDMETHODCALLTYPE CSGetSamplers(UINT StartSlot,
                                         UINT NumSamplers,
                                         ID3D11SamplerState** ppSamplers) override {
        Real<ID3D11DeviceContext>()->CSGetSamplers(StartSlot, NumSamplers, ppSamplers);
    }
    void STDMETHODCALLTYPE CSGetConstantBuffers(UINT StartSlot,
                                                UINT NumBuffers,
                                                ID3D11Buffer** ppConstantBuffers) override {
        Real<ID3D11DeviceContext>()->CSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
    }
    // Resets the bindings of the real context without leaving a record. A test that works out the
    // current state by adding up recorded bindings does not see that they were dropped here.
    void STDMETHODCALLTYPE ClearState() override { Real<ID3D11DeviceContext>()->ClearState(); }
    // Submits queued commands and changes no binding. It leaves no mark in the list, so a test
    // cannot tell where submissions fell between recorded calls.
    void STDMETHODCALLTYPE Flush() override { Real<ID3D11DeviceContext>()->Flush(); }
    D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override {
        return Real<ID3D11DeviceContext>()->GetType();
    }
    UINT STDMETHODCALLTYPE GetContextFlags() override {
        return Real<ID3D11DeviceContext>()->GetContextFlags();
    }
    // Whether a command list can be made depends on the kind of context, which the real context
    // decides. Its result goes back unchanged.
    HRESULT STDMETHODCALLTYPE FinishCommandList(WINBOOL RestoreDeferredContextState,
                                                ID3D11CommandList** ppCommandList) override {
        return Real<ID3D11DeviceContext>()->FinishCommandList(RestoreDeferredContextState,
                                                              ppCommandList);
    }
    // ID3D11DeviceContext1.
    void STDMETHODCALLTYPE CopySubresourceRegion1(ID3D11Resource* pDstResource,
                                                  UINT DstSubresource,
                                                  UINT DstX,
                                                  UINT DstY,
                                                  UINT DstZ,
                                                  ID3D11Resource* pSrcResource,
                                                  UINT SrcSubresource,
                                                  const D3D11_BOX* pSrcBox,
                                                  UINT CopyFlags) override {
        // The form with copy flags is not recorded, although the plain CopySubresourceRegion is.
        // It needs version 1 of the interface, as do the methods from here to DiscardView1.
        Real<ID3D11DeviceContext1>()->CopySubresourceRegion1(pDstResource, DstSubresource, DstX,
                                                             DstY, DstZ, pSrcResource,
                                                             SrcSubresource, pSrcBox, CopyFlags);
    }
    void STDMETHODCALLTYPE DiscardResource(ID3D11Resource* pResource) override {
        Real<ID3D11DeviceContext1>()->DiscardResource(pResource);
    }
    void STDMETHODCALLTYPE DiscardView(ID3D11View* pResourceView) override {
        Real<ID3D11DeviceContext1>()->DiscardView(pResourceView);
    }
    void STDMETHODCALLTYPE HSSetConstantBuffers1(UINT StartSlot,
                                                 UINT NumBuffers,
                                                 ID3D11Buffer* const* ppConstantBuffers,
                                                 const UINT* pFirstConstant,
                                                 const UINT* pNumConstants) override {
        // Only the hull stage's version of the ranged binding; unlike the VS, PS and CS forms it
        // does not pass through RecordConstantBuffers.
        Real<ID3D11DeviceContext1>()->HSSetConstantBuffers1(
            StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE DSSetConstantBuffers1(UINT StartSlot,
                                                 UINT NumBuffers,
                                                 ID3D11Buffer* const* ppConstantBuffers,
                                                 const UINT* pFirstConstant,
                                                 const UINT* pNumConstants) override {
        Real<ID3D11DeviceContext1>()->DSSetConstantBuffers1(
            StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE GSSetConstantBuffers1(UINT StartSlot,
                                                 UINT NumBuffers,
                                                 ID3D11Buffer* const* ppConstantBuffers,
                                                 const UINT* pFirstConstant,
                                                 const UINT* pNumConstants) override {
        Real<ID3D11DeviceContext1>()->GSSetConstantBuffers1(
            StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE VSGetConstantBuffers1(UINT StartSlot,
                                                 UINT NumBuffers,
                                                 ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant,
                                                 UINT* pNumConstants) override {
        // The offset and count arrays are passed along as they are, so it is the runtime that
        // fills them and decides what is reported for a buffer bound without a range.
        Real<ID3D11DeviceContext1>()->VSGetConstantBuffers1(
            StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE HSGetConstantBuffers1(UINT StartSlot,
                                                 UINT NumBuffers,
                                                 ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant,
                                                 UINT* pNumConstants) override {
        Real<ID3D11DeviceContext1>()->HSGetConstantBuffers1(
            StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE DSGetConstantBuffers1(UINT StartSlot,
                                                 UINT NumBuffers,
                                                 ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant,
                                                 UINT* pNumConstants) override {
        Real<ID3D11DeviceContext1>()->DSGetConstantBuffers1(
            StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE GSGetConstantBuffers1(UINT StartSlot,
                                                 UINT NumBuffers,
                                                 ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant,
                                                 UINT* pNumConstants) override {
        Real<ID3D11DeviceContext1>()->GSGetConstantBuffers1(
            StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE PSGetConstantBuffers1(UINT StartSlot,
                                                 UINT NumBuffers,
                                                 ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant,
                                                 UINT* pNumConstants) override {
        Real<ID3D11DeviceContext1>()->PSGetConstantBuffers1(
            StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    void STDMETHODCALLTYPE CSGetConstantBuffers1(UINT StartSlot,
                                                 UINT NumBuffers,
                                                 ID3D11Buffer** ppConstantBuffers,
                                                 UINT* pFirstConstant,
                                                 UINT* pNumConstants) override {
        Real<ID3D11DeviceContext1>()->CSGetConstantBuffers1(
            StartSlot, NumBuffers, ppConstantBuffers, pFirstConstant, pNumConstants);
    }
    // Exchanges the whole pipeline state at once, and none of it appears as separate binding
    // calls. Bindings recorded before the swap need not be in force after it.
    void STDMETHODCALLTYPE
    SwapDeviceContextState(ID3DDeviceContextState* pState,
                           ID3DDeviceContextState** ppPreviousState) override {
        Real<ID3D11DeviceContext1>()->SwapDeviceContextState(pState, ppPreviousState);
    }
    void STDMETHODCALLTYPE ClearView(ID3D11View* pView,
                                     const FLOAT Color[4],
                                     const D3D11_RECT* pRect,
                                     UINT NumRects) override {
        // A further way to clear that leaves no record. The recorded clears are those made with
        // the render-target, depth-stencil and unordered-access methods.
        Real<ID3D11DeviceContext1>()->ClearView(pView, Color, pRect, NumRects);
    }
    void STDMETHODCALLTYPE DiscardView1(ID3D11View* pResourceView,
                                        const D3D11_RECT* pRects,
                                        UINT NumRects) override {
        Real<ID3D11DeviceContext1>()->DiscardView1(pResourceView, pRects, NumRects);
    }
    // ID3D11DeviceContext2.
    HRESULT STDMETHODCALLTYPE
    UpdateTileMappings(ID3D11Resource* resource,
                       UINT region_count,
                       const D3D11_TILED_RESOURCE_COORDINATE* region_start_coordinates,
                       const D3D11_TILE_REGION_SIZE* region_sizes,
                       ID3D11Buffer* pool,
                       UINT range_count,
                       const UINT* range_flags,
                       const UINT* pool_start_offsets,
                       const UINT* range_tile_counts,
                       UINT flags) override {
        // Tiled resources are reached through version 2 of the interface. The HRESULT is passed
        // back because a mapping update can fail, unlike most context methods, which return
        // nothing.
        return Real<ID3D11DeviceContext2>()->UpdateTileMappings(
            resource, region_count, region_start_coordinates, region_sizes, pool, range_count,
            range_flags, pool_start_offsets, range_tile_counts, flags);
    }
    HRESULT STDMETHODCALLTYPE
    CopyTileMappings(ID3D11Resource* dst_resource,
                     const D3D11_TILED_RESOURCE_COORDINATE* dst_start_coordinate,
                     ID3D11Resource* src_resource,
                     const D3D11_TILED_RESOURCE_COORDINATE* src_start_coordinate,
                     const D3D11_TILE_REGION_SIZE* region_size,
                     UINT flags) override {
        return Real<ID3D11DeviceContext2>()->CopyTileMappings(dst_resource, dst_start_coordinate,
                                                              src_resource, src_start_coordinate,
                                                              region_size, flags);
    }
    void STDMETHODCALLTYPE CopyTiles(ID3D11Resource* resource,
                                     const D3D11_TILED_RESOURCE_COORDINATE* start_coordinate,
                                     const D3D11_TILE_REGION_SIZE* size,
                                     ID3D11Buffer* buffer,
                                     UINT64 start_offset,
                                     UINT flags) override {
        Real<ID3D11DeviceContext2>()->CopyTiles(resource, start_coordinate, size, buffer,
                                                start_offset, flags);
    }
    void STDMETHODCALLTYPE UpdateTiles(ID3D11Resource* dst_resource,
                                       const D3D11_TILED_RESOURCE_COORDINATE* dst_start_coordinate,
                                       const D3D11_TILE_REGION_SIZE* dst_region_size,
                                       const void* src_data,
                                       UINT flags) override {
        Real<ID3D11DeviceContext2>()->UpdateTiles(dst_resource, dst_start_coordinate,
                                                  dst_region_size, src_data, flags);
    }
    HRESULT STDMETHODCALLTYPE ResizeTilePool(ID3D11Buffer* pool, UINT64 size) override {
        // The real context alone decides whether the pool can take the new size, and its result is
        // the caller's only notice of a failure.
        return Real<ID3D11DeviceContext2>()->ResizeTilePool(pool, size);
    }
    void STDMETHODCALLTYPE TiledResourceBarrier(ID3D11DeviceChild* before_barrier,
                                                ID3D11DeviceChild* after_barrier) override {
        Real<ID3D11DeviceContext2>()->TiledResourceBarrier(before_barrier, after_barrier);
    }
    // Asks the real context, so callers that skip their markers when no tool is listening behave
    // as they would without the wrapper.
    WINBOOL STDMETHODCALLTYPE IsAnnotationEnabled() override {
        return Real<ID3D11DeviceContext2>()->IsAnnotationEnabled();
    }
    void STDMETHODCALLTYPE SetMarkerInt(const WCHAR* label, int data) override {
        Real<ID3D11DeviceContext2>()->SetMarkerInt(label, data);
    }
    void STDMETHODCALLTYPE BeginEventInt(const WCHAR* label, int data) override {
        Real<ID3D11DeviceContext2>()->BeginEventInt(label, data);
    }
    void STDMETHODCALLTYPE EndEvent() override { Real<ID3D11DeviceContext2>()->EndEvent(); }
    // ID3D11DeviceContext3.
    void STDMETHODCALLTYPE Flush1(D3D11_CONTEXT_TYPE type, HANDLE event) override {
        // The event handle goes to the runtime as given. This class neither keeps nor closes it.
        Real<ID3D11DeviceContext3>()->Flush1(type, event);
    }
    void STDMETHODCALLTYPE SetHardwareProtectionState(WINBOOL enable) override {
        Real<ID3D11DeviceContext3>()->SetHardwareProtectionState(enable);
    }
    void STDMETHODCALLTYPE GetHardwareProtectionState(WINBOOL* enable) override {
        Real<ID3D11DeviceContext3>()->GetHardwareProtectionState(enable);
    }
    // ID3D11DeviceContext4.
    HRESULT STDMETHODCALLTYPE Signal(ID3D11Fence* fence, UINT64 value) override {
        // The fence is passed on unchanged, so it has to be one the real device knows. Neither
        // this nor Wait is recorded, which means the list shows no synchronization points between
        // recorded calls.
        return Real<ID3D11DeviceContext4>()->Signal(fence, value);
    }
    HRESULT STDMETHODCALLTYPE Wait(ID3D11Fence* fence, UINT64 value) override {
        return Real<ID3D11DeviceContext4>()->Wait(fence, value);
    }

  private:
    // Private, so that Release is the only way to end the object's life. It also keeps the class
    // from being used as a local variable or deleted directly while others still hold references.
    ~StandInContext() = default;

    // The real context as `T`. The backend asks for a version before it
    // calls it, and is answered only with the versions the real context has.
    // The real object keeps the interface alive.
    template <typename T>
    T* Real() {
        // Every forwarded call makes its own QueryInterface this way, also for the base version.
        // The reference gained is dropped on return, leaving the reference count of the real
        // context as it was.
        Microsoft::WRL::ComPtr<T> real;
        // If the real context lacks T, `real` stays null and so does the returned pointer. This is
        // why QueryInterface probes the real context before offering a version: without that check
        // a caller could reach a method whose forwarding has nothing to call.
        mReal.As(&real);
        return real.Get();
    }

    // The one place where records are stored. Callers build the record before coming here, whether
    // or not a test is listening, and it is simply dropped if none is.
    void Record(RecordedContextCall call) {
        if (mCalls != nullptr) {
            // Appends and never clears, so recording again into the same vector continues after
            // the old entries. Growth may move the elements, so references into the vector should
            // not be held across further context calls.
            mCalls->push_back(std::move(call));
        }
    }
    // Builds the common part of a binding record for any interface type, with T deduced from the
    // array passed. It only builds: the caller adds fields particular to its call and passes the
    // result to Record itself.
    template <typename T>
    static RecordedContextCall Binding(RecordedContextCall::Kind kind,
                                       SingleShaderStage stage,
                                       UINT start,
                                       UINT count,
                                       T* const* objects) {
        RecordedContextCall call = {};
        call.kind = kind;
        call.stage = stage;
        call.startSlot = start;
        for (UINT i = 0; i < count; ++i) {
            // A null array counts as `count` null objects and is not an error, so the list has
            // `count` entries either way. With a start of 2, a count of 3 and no array, the record
            // shows registers 2, 3 and 4 as unbound. A count of 0 gives an empty list.
            call.objects.push_back(objects != nullptr ? objects[i] : nullptr);
        }
        return call;
    }
    // Shared by the three recorded stages. The forwarding stays with the callers, because each
    // stage needs a different method on the real context.
    void RecordConstantBuffers(SingleShaderStage stage,
                               UINT start,
                               UINT count,
                               ID3D11Buffer* const* buffers,
                               const UINT* first,
                               const UINT* counts) {
        RecordedContextCall call =
            Binding(RecordedContextCall::Kind::SetConstantBuffers1, stage, start, count, buffers);
        // Ranges are recorded only if both arrays are present, as a first constant means little
        // without its count. Otherwise both lists stay empty, which is how a test recognizes a
        // binding without ranges. Each array must hold `count` entries.
        if (first != nullptr && counts != nullptr) {
            call.firstConstants.assign(first, first + count);
            call.constantCounts.assign(counts, counts + count);
        }
        Record(std::move(call));
    }
    // Builds the record for draws and dispatches. Like Binding, it leaves storing it to the
    // caller.
    static RecordedContextCall Work(RecordedContextCall::Kind kind,
                                    const char* name,
                                    ID3D11Buffer* indirectBuffer,
                                    std::vector<int64_t> arguments) {
        RecordedContextCall call = {};
        call.kind = kind;
        // Only the pointer is kept. The callers pass string literals, which last for the whole
        // program, so records can be read long after the call; a name built at run time would not
        // outlive its buffer.
        call.name = name;
        // Direct calls pass null and leave `objects` empty, in contrast to the clears and
        // IASetIndexBuffer, which store an entry even for null.
        if (indirectBuffer != nullptr) {
            call.objects = {indirectBuffer};
        }
        call.arguments = std::move(arguments);
        return call;
    }

    // Holds a reference for as long as the wrapper exists, which is what keeps the raw pointers
    // returned by Real valid after their own reference is gone.
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> mReal;
    // Belongs to the test and is neither copied nor freed here. It must stay alive until recording
    // is stopped with null or the last context call has been made. The pointer and the vector are
    // used without a lock, so calls must come from one thread at a time, as Direct3D 11 asks of an
    // immediate context anyway.
    std::vector<RecordedContextCall>* mCalls = nullptr;
    // Starts at one for the reference the creator holds, so no AddRef is needed after
    // construction.
    std::atomic<ULONG> mCount{1};
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_TESTING_STANDINCONTEXTD3D11_H_
