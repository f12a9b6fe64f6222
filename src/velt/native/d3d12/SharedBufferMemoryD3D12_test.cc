// Buffer memory on the device's own ID3D12Resource, under vkd3d through the C
// interface: the usage each heap offers, the import's refusals, buffers made
// on the memory used by the GPU and through mappings, and the access rules
// that depend on the shared-fence feature.
#include "velt/native/d3d12/SharedBufferMemoryD3D12.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Buffer.h"
#include "velt/native/SharedResourceMemory.h"
#include "velt/native/d3d/SharedFenceD3D.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/native/d3d12/SharedFenceD3D12.h"

namespace velt::native::d3d12 {
namespace {

// The first line of an error (the rest is context), with its type.
struct SbmOutcome {
    // NoError also means that nothing has been recorded yet: PopScopes overwrites the outcome only
    // while this value is still in place.
    WGPUErrorType type = WGPUErrorType_NoError;
    std::string message;
};

// A fence of another kind, as another backend would export it.
class SbmSyncFDFence final : public SharedFenceBase {
  public:
    explicit SbmSyncFDFence(DeviceBase* device) : SharedFenceBase(device, kNullStringView) {
        TrackInDevice();
    }

  private:
    ~SbmSyncFDFence() override = default;
    MaybeError ExportInfoImpl(const Unpacked<SharedFenceExportInfo>& info) const override {
        // The type is the one field BeginAccessImpl reads from the export info, so it is enough to
        // drive the refusal of a foreign fence kind.
        info->type = WGPUSharedFenceType_SyncFD;
        return {};
    }
};

// A DXGI fence around an event handle: the kind the device accepts, made
// without the fence export this runtime lacks.
class SbmDxgiFence final : public d3d::SharedFence {
  public:
    // The event is unnamed, manual-reset and initially unsignalled. Nothing waits on it in these
    // tests, because the begin access that receives this fence is refused on the missing feature.
    explicit SbmDxgiFence(DeviceBase* device)
        : d3d::SharedFence(device,
                           kNullStringView,
                           SystemHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
        TrackInDevice();
    }

  private:
    ~SbmDxgiFence() override = default;
};

// Drives shared buffer memory through the C interface. A test calls SetUpWithFeatures first, makes
// a resource with MakeResource, imports it, creates buffers on the memory and begins an access
// before using them. Import, CreateBuffer and CreatePlainBuffer record their handles in mMemories
// and mBuffers, which TearDown releases, so a test must not release those handles itself.
// PushScopes and PopScopes have to be called in pairs around whatever is expected to raise an
// error.
class SharedBufferMemoryD3D12Test : public D3D12Fixture {
  protected:
    void TearDown() override {
        // Buffers go before the memories they were created on, and both go before the base fixture
        // takes down what it set up.
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPUSharedBufferMemory memory : mMemories) {
            Procs().sharedBufferMemoryRelease(memory);
        }
        D3D12Fixture::TearDown();
    }

    // A failed ASSERT returns from this function only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. Without that, a test would go on with a
    // null device.
    void SetUpWithFeatures(std::vector<WGPUFeatureName> features) {
        CreateInstance();
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        // The shared-memory features are experimental.
        const char* enabled[] = {"allow_unsafe_apis"};
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = 1;
        toggles.enabledToggles = enabled;
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        // An empty list is a valid request: the count is then 0 and the data pointer is not read.
        // ImportNeedsTheFeature depends on this.
        descriptor.requiredFeatureCount = features.size();
        descriptor.requiredFeatures = features.data();
        RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
    }

    ComPtr<ID3D12Resource> MakeResource(D3D12_HEAP_TYPE heapType,
                                        uint64_t width,
                                        D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE) {
        // Only the type is set. The page property and memory pool stay at zero, their UNKNOWN
        // values, as Direct3D 12 requires for the default, upload and readback heap types.
        D3D12_HEAP_PROPERTIES heap = {};
        heap.Type = heapType;
        D3D12_RESOURCE_DESC desc = BufferResourceDesc(width);
        desc.Flags = flags;
        // Direct3D 12 prescribes the initial state for CPU-visible heaps: GENERIC_READ for upload
        // and COPY_DEST for readback. Creation with another state is invalid, so the state has to
        // follow the heap type.
        const D3D12_RESOURCE_STATES state =
            heapType == D3D12_HEAP_TYPE_UPLOAD     ? D3D12_RESOURCE_STATE_GENERIC_READ
            : heapType == D3D12_HEAP_TYPE_READBACK ? D3D12_RESOURCE_STATE_COPY_DEST
                                                   : D3D12_RESOURCE_STATE_COMMON;
        ComPtr<ID3D12Resource> resource;
        // The check is not fatal: after a failed creation the test continues and a null pointer is
        // returned.
        EXPECT_EQ(GetDevice()->GetD3D12Device()->CreateCommittedResource(
                      &heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr, IID_PPV_ARGS(&resource)),
                  S_OK);
        return resource;
    }

    // Imports `resource` inside a validation and an internal error scope;
    // the memory (an error memory on failure) is released at tear-down.
    WGPUSharedBufferMemory Import(void* resource,
                                  SbmOutcome* outcome,
                                  WGPUChainedStruct* extra = nullptr) {
        WGPUSharedBufferMemoryD3D12ResourceDescriptor resourceDescriptor = {};
        resourceDescriptor.chain.sType = WGPUSType_SharedBufferMemoryD3D12ResourceDescriptor;
        // Any extra struct sits behind the resource descriptor, so the resource is still found and
        // only the unexpected addition can be the cause of an error.
        resourceDescriptor.chain.next = extra;
        resourceDescriptor.resource = resource;
        WGPUSharedBufferMemoryDescriptor descriptor = {};
        descriptor.nextInChain = &resourceDescriptor.chain;
        PushScopes();
        WGPUSharedBufferMemory memory =
            Procs().deviceImportSharedBufferMemory(mDevice, &descriptor);
        *outcome = PopScopes();
        // Recorded whatever the outcome, because a refused import still returns a handle that
        // needs releasing.
        mMemories.push_back(memory);
        return memory;
    }

    WGPUSharedBufferMemory ImportOrFail(ID3D12Resource* resource) {
        SbmOutcome outcome;
        WGPUSharedBufferMemory memory = Import(resource, &outcome);
        // Not fatal: after a failure the test goes on with an error memory, and later checks may
        // fail as a consequence.
        EXPECT_EQ(outcome.type, WGPUErrorType_NoError) << outcome.message;
        return memory;
    }

    void PushScopes() {
        // Scopes form a stack, so the one pushed last is popped first. Pushing Internal before
        // Validation is what makes PopScopes see the validation error first; swapping the two
        // lines would swap that priority.
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Internal);
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
    }

    // The first error of the two scopes, validation first.
    SbmOutcome PopScopes() {
        SbmOutcome outcome;
        // Two pops match the two pushes of PushScopes. One pop fewer would leave a scope open to
        // swallow errors of later steps, and one more would find no scope of its own.
        for (int i = 0; i < 2; ++i) {
            WGPUPopErrorScopeCallbackInfo callback = {};
            callback.mode = WGPUCallbackMode_WaitAnyOnly;
            callback.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type,
                                   WGPUStringView message, void* userdata1, void*) {
                auto* result = static_cast<SbmOutcome*>(userdata1);
                // Only the first error is kept: once a validation error is stored, an internal one
                // from the second pop is ignored.
                if (result->type == WGPUErrorType_NoError && type != WGPUErrorType_NoError) {
                    result->type = type;
                    const std::string text = ToString(message);
                    // Cuts at the first line break. Without one, find returns npos and substr
                    // keeps the whole message.
                    result->message = text.substr(0, text.find('\n'));
                }
            };
            callback.userdata1 = &outcome;
            // The callback writes into the local outcome through userdata1, so each pop is waited
            // for before the loop goes on and before the function returns.
            Wait(Procs().devicePopErrorScope(mDevice, callback));
        }
        return outcome;
    }

    // The usage has to be among those the memory offers for its heap, and the buffer needs a
    // BeginAccess before it is mapped or used by the queue. Errors raised here are not caught by a
    // scope of this helper.
    WGPUBuffer CreateBuffer(WGPUSharedBufferMemory memory, WGPUBufferUsage usage, uint64_t size) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.size = size;
        WGPUBuffer buffer = Procs().sharedBufferMemoryCreateBuffer(memory, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    // An ordinary device buffer, which needs no begin or end of access. The tests use it to read
    // results back from default-heap memory and as a contrast to a shared buffer.
    WGPUBuffer CreatePlainBuffer(WGPUBufferUsage usage, uint64_t size) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.size = size;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    WGPUStatus BeginAccess(WGPUSharedBufferMemory memory,
                           WGPUBuffer buffer,
                           std::vector<WGPUSharedFence> fences = {}) {
        // Fences and signalled values are parallel arrays of fenceCount entries, so one value is
        // made for each fence. Two fences, for example, give the values {1, 1}. Both vectors live
        // until the call has returned.
        std::vector<uint64_t> values(fences.size(), 1);
        WGPUSharedBufferMemoryBeginAccessDescriptor descriptor = {};
        // Declares that the memory already holds valid contents, so the device has no reason to
        // clear it before its first use.
        descriptor.initialized = 1;
        descriptor.fenceCount = fences.size();
        descriptor.fences = fences.data();
        descriptor.signaledValues = values.data();
        return Procs().sharedBufferMemoryBeginAccess(memory, buffer, &descriptor);
    }

    void Copy(WGPUBuffer source, WGPUBuffer destination, uint64_t size) {
        // One pair of scopes spans encoding, finishing and submission, so an error in any of these
        // steps is reported by the single check at the end.
        PushScopes();
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        Procs().commandEncoderCopyBufferToBuffer(encoder, source, 0, destination, 0, size);
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        WGPUQueue queue = Procs().deviceGetQueue(mDevice);
        // Submission does not wait for the GPU. Callers see the copied bytes only after mapping
        // the destination, which completes once the copy is done.
        Procs().queueSubmit(queue, 1, &commands);
        Procs().queueRelease(queue);
        Procs().commandBufferRelease(commands);
        Procs().commandEncoderRelease(encoder);
        SbmOutcome outcome = PopScopes();
        EXPECT_EQ(outcome.type, WGPUErrorType_NoError) << outcome.message;
    }

    // Maps `buffer` for `mode` and returns the mapped range (null on
    // failure).
    void* Map(WGPUBuffer buffer, WGPUMapMode mode, uint64_t size) {
        WGPUBufferMapCallbackInfo callback = {};
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        // Starts as an error, so a callback that did not run is reported as a failed mapping and
        // not as a success.
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        std::string message;
        callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView text, void* userdata1,
                               void* userdata2) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
            *static_cast<std::string*>(userdata2) = ToString(text);
        };
        callback.userdata1 = &status;
        callback.userdata2 = &message;
        // The callback stores the status and the message in locals of this function through the
        // two userdata pointers. They must stay alive until it has run, which waiting here
        // ensures.
        Wait(Procs().bufferMapAsync(buffer, mode, 0, size, callback));
        // Records a failure without ending the test; callers check for null before they touch the
        // range.
        if (status != WGPUMapAsyncStatus_Success) {
            ADD_FAILURE() << "map failed with status " << status << ": " << message;
            return nullptr;
        }
        // A buffer mapped for reading gives out its range only through the const getter. The
        // const_cast merely lets both modes share one return type, so the result of a read mapping
        // must not be written to.
        if (mode == WGPUMapMode_Read) {
            return const_cast<void*>(Procs().bufferGetConstMappedRange(buffer, 0, size));
        }
        return Procs().bufferGetMappedRange(buffer, 0, size);
    }

    // Reaches the C++ object behind the C handle, for tests that need the MaybeError of EndAccess
    // itself or the access state, which the C calls do not return.
    SharedResourceMemory* Frontend(WGPUSharedBufferMemory memory) { return FromAPI(memory); }

    // May include error memories from refused imports. Handles are appended as they are created
    // and released in the same order by TearDown.
    std::vector<WGPUSharedBufferMemory> mMemories;
    std::vector<WGPUBuffer> mBuffers;
};

// One resource to create. The name becomes part of the test's name, so it must be unique in the
// table and made of letters, digits or underscores.
struct HeapUsageCase {
    const char* name;
    D3D12_HEAP_TYPE heapType;
    uint64_t width;
    D3D12_RESOURCE_FLAGS flags;
};

// The default heap is covered by all four combinations of its two conditions. 1000 is no multiple
// of 256 and 1024 is 4 * 256, so the first four rows expect neither optional usage, Uniform alone,
// Storage alone, and both. The upload and readback rows have usages that do not depend on width or
// flags.
const HeapUsageCase kHeapUsageCases[] = {
    {"Default1000", D3D12_HEAP_TYPE_DEFAULT, 1000, D3D12_RESOURCE_FLAG_NONE},
    {"Default1024", D3D12_HEAP_TYPE_DEFAULT, 1024, D3D12_RESOURCE_FLAG_NONE},
    {"Default1000UnorderedAccess", D3D12_HEAP_TYPE_DEFAULT, 1000,
     D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS},
    {"Default1024UnorderedAccess", D3D12_HEAP_TYPE_DEFAULT, 1024,
     D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS},
    {"Upload", D3D12_HEAP_TYPE_UPLOAD, 1000, D3D12_RESOURCE_FLAG_NONE},
    {"Readback", D3D12_HEAP_TYPE_READBACK, 1000, D3D12_RESOURCE_FLAG_NONE},
};

// The usages a buffer in a heap of these properties can have: an upload heap
// is written by the CPU and read by copies, a readback heap written by copies
// and read by the CPU; a GPU-only heap serves copies, index, vertex and
// indirect data and query resolves, uniforms when its size is whole 256-byte
// constant-buffer blocks, and storage when it allows unordered access.
WGPUBufferUsage UsageOfHeap(const D3D12_HEAP_PROPERTIES& heap, const D3D12_RESOURCE_DESC& desc) {
    // The mapping is spelled out separately from SharedBufferUsageForHeap. Changing a rule there
    // means changing it here too, or the parametrised test fails.
    if (heap.Type == D3D12_HEAP_TYPE_UPLOAD) {
        return WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
    }
    if (heap.Type == D3D12_HEAP_TYPE_READBACK) {
        return WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    }
    // Any other heap type ends up here and is treated as a default heap. That holds for the table
    // above, which has no custom heap; such a heap would need its own branch.
    WGPUBufferUsage usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst |
                            WGPUBufferUsage_Index | WGPUBufferUsage_Vertex |
                            WGPUBufferUsage_Indirect | WGPUBufferUsage_QueryResolve;
    if (desc.Width % D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT == 0) {
        usage |= WGPUBufferUsage_Uniform;
    }
    if ((desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) != 0) {
        usage |= WGPUBufferUsage_Storage;
    }
    return usage;
}

// Combines the fixture's helpers with the table row returned by GetParam; each row runs as a test
// of its own with a fresh device.
class SharedBufferMemoryHeapUsageTest : public SharedBufferMemoryD3D12Test,
                                        public testing::WithParamInterface<HeapUsageCase> {};

// The usages come from the heap properties and description the runtime
// gives back for the resource, not from the case's own table.
TEST_P(SharedBufferMemoryHeapUsageTest, PropertiesFollowTheHeap) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedBufferMemoryD3D12Resource}));
    const HeapUsageCase& c = GetParam();
    ComPtr<ID3D12Resource> resource = MakeResource(c.heapType, c.width, c.flags);
    ASSERT_NE(resource, nullptr);
    D3D12_HEAP_PROPERTIES heap = {};
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    ASSERT_TRUE(SUCCEEDED(resource->GetHeapProperties(&heap, &heapFlags)));
    // Confirms that the runtime reports the requested heap type. Otherwise the usage comparison
    // below could succeed for a different heap than the row names.
    EXPECT_EQ(heap.Type, c.heapType);
    D3D12_RESOURCE_DESC desc = {};
    resource->GetDesc(&desc);
    WGPUSharedBufferMemory memory = ImportOrFail(resource.Get());
    WGPUSharedBufferMemoryProperties properties = {};
    ASSERT_EQ(Procs().sharedBufferMemoryGetProperties(memory, &properties), WGPUStatus_Success);
    // For Default1000 both sides hold the six basic usages. For Default1024UnorderedAccess,
    // Uniform and Storage are added on both sides.
    EXPECT_EQ(properties.usage, UsageOfHeap(heap, desc));
    EXPECT_EQ(properties.size, c.width);
}

// The prefix is left empty, so a test's name ends in just the row's name, as in
// PropertiesFollowTheHeap/Default1000.
INSTANTIATE_TEST_SUITE_P(,
                         SharedBufferMemoryHeapUsageTest,
                         testing::ValuesIn(kHeapUsageCases),
                         [](const testing::TestParamInfo<HeapUsageCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SharedBufferMemoryD3D12Test, ImportRefusals) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedBufferMemoryD3D12Resource}));
    SbmOutcome outcome;
    // The chained struct is present and only its pointer is null, so the chain and feature checks
    // pass and the first check in Create refuses the import.
    Import(nullptr, &outcome);
    EXPECT_EQ(outcome.type, WGPUErrorType_Validation);
    EXPECT_EQ(outcome.message, "D3D12 resource is missing.");

    // A texture is no buffer memory.
    D3D12_RESOURCE_DESC desc = {};
    // TEXTURE2D has the value 3, which is the number the expected message prints.
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = 4;
    desc.Height = 4;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    D3D12_HEAP_PROPERTIES heap = {};
    // A default heap would be accepted for a buffer, so the dimension is the only thing wrong with
    // this resource.
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    ComPtr<ID3D12Resource> texture;
    ASSERT_EQ(GetDevice()->GetD3D12Device()->CreateCommittedResource(
                  &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                  IID_PPV_ARGS(&texture)),
              S_OK);
    Import(texture.Get(), &outcome);
    EXPECT_EQ(outcome.type, WGPUErrorType_Validation);
    EXPECT_EQ(outcome.message, "Resource dimension (3) was not Buffer");

    // Only the resource may be chained.
    ComPtr<ID3D12Resource> buffer = MakeResource(D3D12_HEAP_TYPE_DEFAULT, 256);
    // A struct of a known type that belongs on another descriptor. The chain is checked before the
    // resource is looked at, and the resource itself is valid, so the error can only come from
    // this struct.
    WGPUSharedFenceDXGISharedHandleDescriptor extra = {};
    extra.chain.sType = WGPUSType_SharedFenceDXGISharedHandleDescriptor;
    Import(buffer.Get(), &outcome, &extra.chain);
    EXPECT_EQ(outcome.type, WGPUErrorType_Validation);
    EXPECT_EQ(outcome.message,
              "Unexpected chained struct of type SType::SharedFenceDXGISharedHandleDescriptor "
              "found on SharedBufferMemoryDescriptor chain.");

    // And it must be there.
    PushScopes();
    // Import would always chain a resource descriptor, so the call is made directly, with its own
    // scopes and with the handle recorded by hand.
    WGPUSharedBufferMemoryDescriptor empty = {};
    mMemories.push_back(Procs().deviceImportSharedBufferMemory(mDevice, &empty));
    outcome = PopScopes();
    EXPECT_EQ(outcome.type, WGPUErrorType_Validation);
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with this text. Whatever follows the colon is not compared.
    EXPECT_EQ(outcome.message.rfind("Expected chain root to match one of the following branch "
                                    "types with optional extensions:",
                                    0),
              0u)
        << outcome.message;
}

TEST_F(SharedBufferMemoryD3D12Test, CustomHeapIsRefused) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedBufferMemoryD3D12Resource}));
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_CUSTOM;
    // A custom heap has to name its page property and memory pool explicitly; UNKNOWN is not
    // allowed for this type.
    heap.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_WRITE_BACK;
    heap.MemoryPoolPreference = D3D12_MEMORY_POOL_L0;
    D3D12_RESOURCE_DESC desc = BufferResourceDesc(256);
    ComPtr<ID3D12Resource> resource;
    const HRESULT created = GetDevice()->GetD3D12Device()->CreateCommittedResource(
        &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
        IID_PPV_ARGS(&resource));
    // Not every runtime can create such a buffer. Without one there is nothing to import, so the
    // test is skipped and does not fail.
    if (FAILED(created)) {
        GTEST_SKIP() << "the runtime makes no custom-heap buffer: 0x" << std::hex << created;
    }
    SbmOutcome outcome;
    Import(resource.Get(), &outcome);
    // The resource passes the device and dimension checks; the refusal comes from
    // SharedBufferUsageForHeap returning None for the custom type.
    EXPECT_EQ(outcome.type, WGPUErrorType_Validation);
    EXPECT_EQ(outcome.message,
              "ID3D12Resources allocated on D3D12_HEAP_TYPE_CUSTOM heaps are not supported by "
              "SharedBufferMemory.");
}

TEST_F(SharedBufferMemoryD3D12Test, ResourceOfAnotherDeviceIsRefused) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedBufferMemoryD3D12Resource}));
    ComPtr<IDXGIAdapter3> adapter = GetPhysicalDevice()->GetDXGIAdapter();
    ComPtr<ID3D12Device> other;
    ASSERT_EQ(GetDevice()->GetFunctions()->D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0,
                                                             __uuidof(ID3D12Device), &other),
              S_OK);
    // A runtime may return the same device object for a second creation on one adapter. Create
    // compares pointers, so it could not tell the two apart and the refusal could not be provoked.
    if (other.Get() == GetDevice()->GetD3D12Device()) {
        GTEST_SKIP() << "the runtime hands out one ID3D12Device per adapter";
    }
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc = BufferResourceDesc(256);
    ComPtr<ID3D12Resource> resource;
    // Apart from its device, this buffer meets every requirement of an import, which ties the
    // expected error to the device comparison.
    ASSERT_EQ(other->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                             D3D12_RESOURCE_STATE_COMMON, nullptr,
                                             IID_PPV_ARGS(&resource)),
              S_OK);
    SbmOutcome outcome;
    Import(resource.Get(), &outcome);
    EXPECT_EQ(outcome.type, WGPUErrorType_Validation);
    EXPECT_EQ(outcome.message,
              "The D3D12 device of the resource and the D3D12 device of [Device] must be same.");
}

TEST_F(SharedBufferMemoryD3D12Test, ImportNeedsTheFeature) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({}));
    // An otherwise importable resource, so the missing feature is the one reason left for a
    // refusal.
    ComPtr<ID3D12Resource> resource = MakeResource(D3D12_HEAP_TYPE_DEFAULT, 256);
    SbmOutcome outcome;
    Import(resource.Get(), &outcome);
    EXPECT_EQ(outcome.type, WGPUErrorType_Validation);
    EXPECT_EQ(outcome.message, "FeatureName::SharedBufferMemoryD3D12Resource is not enabled.");
}

// Buffers on upload and readback memory: written through a mapping, copied
// by the GPU from one to the other, read through a mapping.
TEST_F(SharedBufferMemoryD3D12Test, UploadToReadbackThroughTheGPU) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedBufferMemoryD3D12Resource}));
    // Copies and mappings need sizes that are multiples of 4, which 1000 is. It need not be a
    // multiple of 256, because neither buffer asks for Uniform.
    constexpr uint64_t kSize = 1000;
    ComPtr<ID3D12Resource> uploadResource = MakeResource(D3D12_HEAP_TYPE_UPLOAD, kSize);
    ComPtr<ID3D12Resource> readbackResource = MakeResource(D3D12_HEAP_TYPE_READBACK, kSize);
    WGPUSharedBufferMemory uploadMemory = ImportOrFail(uploadResource.Get());
    WGPUSharedBufferMemory readbackMemory = ImportOrFail(readbackResource.Get());
    WGPUBuffer upload =
        CreateBuffer(uploadMemory, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc, kSize);
    WGPUBuffer readback =
        CreateBuffer(readbackMemory, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, kSize);
    // Each memory has its own access. Both must have begun before the first mapping, since mapping
    // a shared buffer counts as using it.
    ASSERT_EQ(BeginAccess(uploadMemory, upload), WGPUStatus_Success);
    ASSERT_EQ(BeginAccess(readbackMemory, readback), WGPUStatus_Success);

    std::vector<uint8_t> bytes(kSize);
    for (size_t i = 0; i < kSize; ++i) {
        // The value wraps at 256: index 36 gives 255, and index 37 gives 262, stored as 6.
        // Neighbouring bytes differ, so a shifted copy would be noticed.
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    void* written = Map(upload, WGPUMapMode_Write, kSize);
    ASSERT_NE(written, nullptr);
    std::memcpy(written, bytes.data(), kSize);
    // A buffer must be unmapped before it is used in a submission, so this has to precede the copy
    // below.
    Procs().bufferUnmap(upload);
    // The memory is the application's resource: its own pointer sees the
    // bytes too.
    void* direct = nullptr;
    // The null range tells Direct3D 12 that the CPU may read the whole resource.
    ASSERT_EQ(uploadResource->Map(0, nullptr, &direct), S_OK);
    EXPECT_EQ(std::memcmp(direct, bytes.data(), kSize), 0);
    uploadResource->Unmap(0, nullptr);

    Copy(upload, readback, kSize);
    // Completes only after the submitted copy has finished, so the comparison below needs no other
    // wait.
    const void* read = Map(readback, WGPUMapMode_Read, kSize);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::memcmp(read, bytes.data(), kSize), 0);
    Procs().bufferUnmap(readback);
}

// The application cannot learn when the device is done with memory it used
// without the shared-fence feature: ending the access fails, even though
// beginning it without fences succeeded, and the access still ends.
TEST_F(SharedBufferMemoryD3D12Test, EndAccessAfterUseNeedsTheFenceFeature) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedBufferMemoryD3D12Resource}));
    constexpr uint64_t kSize = 1024;
    ComPtr<ID3D12Resource> resource = MakeResource(D3D12_HEAP_TYPE_DEFAULT, kSize);
    WGPUSharedBufferMemory memory = ImportOrFail(resource.Get());
    WGPUBuffer buffer =
        CreateBuffer(memory, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, kSize);
    // Memory on a default heap offers no map usage, so the contents have to be copied into a
    // mappable buffer to be checked.
    WGPUBuffer readback =
        CreatePlainBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, kSize);
    ASSERT_EQ(BeginAccess(memory, buffer), WGPUStatus_Success);

    std::vector<uint8_t> bytes(kSize);
    for (size_t i = 0; i < kSize; ++i) {
        // Counts down from 255 to 0 and starts again: index 256 wraps around to 255 once cut to a
        // byte.
        bytes[i] = static_cast<uint8_t>(255 - i);
    }
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    // The write and the copy go through the same queue in this order, so the copy reads the new
    // bytes. The write also counts as a use of the buffer, which is what makes ending the access
    // require a fence.
    Procs().queueWriteBuffer(queue, buffer, 0, bytes.data(), kSize);
    Procs().queueRelease(queue);
    Copy(buffer, readback, kSize);
    const void* read = Map(readback, WGPUMapMode_Read, kSize);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::memcmp(read, bytes.data(), kSize), 0);
    Procs().bufferUnmap(readback);

    PushScopes();
    WGPUSharedBufferMemoryEndAccessState state = {};
    EXPECT_EQ(Procs().sharedBufferMemoryEndAccess(memory, buffer, &state), WGPUStatus_Error);
    SbmOutcome outcome = PopScopes();
    EXPECT_EQ(outcome.type, WGPUErrorType_Validation);
    EXPECT_EQ(outcome.message,
              "Required feature (FeatureName::SharedFenceDXGISharedHandle) is missing.");
    EXPECT_EQ(state.fenceCount, 0u);
    // Called after the failure as well; the state then holds no fences.
    Procs().sharedBufferMemoryEndAccessStateFreeMembers(state);
    // The access ended all the same: a new one may begin.
    EXPECT_EQ(BeginAccess(memory, buffer), WGPUStatus_Success);
}

// With the feature, the fence handed back is the queue's own, signalled at
// the buffer's last use. vkd3d cannot export it, and the error says so.
TEST_F(SharedBufferMemoryD3D12Test, EndAccessHandsBackTheQueueFence) {
    // Both features are requested: the first permits the import, and the second lets EndAccessImpl
    // get past its feature check to the queue's fence.
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedBufferMemoryD3D12Resource,
                                               WGPUFeatureName_SharedFenceDXGISharedHandle}));
    constexpr uint64_t kSize = 256;
    ComPtr<ID3D12Resource> resource = MakeResource(D3D12_HEAP_TYPE_DEFAULT, kSize);
    WGPUSharedBufferMemory memory = ImportOrFail(resource.Get());
    WGPUBuffer buffer = CreateBuffer(memory, WGPUBufferUsage_CopyDst, kSize);
    ASSERT_EQ(BeginAccess(memory, buffer), WGPUStatus_Success);
    std::vector<uint8_t> bytes(kSize, 0x5A);
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    Procs().queueWriteBuffer(queue, buffer, 0, bytes.data(), kSize);
    Procs().queueRelease(queue);
    // Taken after the write and before the access ends, so it is the serial of that write and can
    // be compared with the signalled value below.
    const ExecutionSerial lastUse = FromAPI(buffer)->GetLastUsageSerial();

    SharedBufferMemoryEndAccessState state = {};
    // Calls the C++ object directly, so the error comes back as a value whose bare message can be
    // compared, without error scopes.
    MaybeError ended = Frontend(memory)->EndAccess(FromAPI(buffer), &state);
    // Whether the fence can be exported depends on the runtime, so both outcomes are accepted,
    // each with its own exact expectations.
    if (GetQueue()->HasFenceSharedHandleForTesting()) {
        ASSERT_FALSE(ended.IsError()) << ended.AcquireError()->GetMessage();
        ASSERT_EQ(state.fenceCount, 1u);
        // Compares the fence objects by pointer: the returned fence has to be the very one the
        // queue signals, not another fence with a matching value.
        EXPECT_EQ(static_cast<SharedFence*>(FromAPI(state.fences[0]))->GetD3D12Fence(),
                  GetQueue()->GetFence());
        EXPECT_EQ(state.signaledValues[0], uint64_t(lastUse));
    } else {
        ASSERT_TRUE(ended.IsError());
        EXPECT_EQ(ended.AcquireError()->GetMessage(),
                  "D3D12 create fence handle failed with E_NOTIMPL (0x80004001)");
        EXPECT_EQ(state.fenceCount, 0u);
    }
    // Runs after either branch; with an error the fence count is 0.
    FreeEndAccessStateMembers(state);
}

// The pending command list lists a shared buffer once however often it is
// used, so that the queue waits for the memory's fences once before it runs
// the list; the list's submission empties it.
TEST_F(SharedBufferMemoryD3D12Test, PendingListTracksTheSharedBufferOnce) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedBufferMemoryD3D12Resource}));
    constexpr uint64_t kSize = 256;
    ComPtr<ID3D12Resource> resource = MakeResource(D3D12_HEAP_TYPE_DEFAULT, kSize);
    WGPUSharedBufferMemory memory = ImportOrFail(resource.Get());
    WGPUBuffer buffer = CreateBuffer(memory, WGPUBufferUsage_CopyDst, kSize);
    WGPUBuffer plain = CreatePlainBuffer(WGPUBufferUsage_CopyDst, kSize);
    ASSERT_EQ(BeginAccess(memory, buffer), WGPUStatus_Success);
    CommandRecordingContext* context = GetQueue()->AcquirePendingContext(SubmitMode::Passive);
    // The baseline makes the check below independent of anything the pending list already holds.
    const size_t before = context->GetSharedResourceCountForTesting();
    std::vector<uint8_t> bytes(kSize, 1);
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    // Two writes to the shared buffer and one to an ordinary buffer. The count may grow by only
    // one: the second write must not add the buffer again, and the ordinary buffer must not be
    // listed at all.
    Procs().queueWriteBuffer(queue, buffer, 0, bytes.data(), kSize);
    Procs().queueWriteBuffer(queue, buffer, 0, bytes.data(), kSize);
    Procs().queueWriteBuffer(queue, plain, 0, bytes.data(), kSize);
    EXPECT_EQ(context->GetSharedResourceCountForTesting(), before + 1);
    // A submission without command buffers still sends off the pending writes, and with them the
    // list that named the shared buffer.
    Procs().queueSubmit(queue, 0, nullptr);
    Procs().queueRelease(queue);
    // The context is acquired anew, since the earlier pointer stood for the list that has now been
    // submitted.
    EXPECT_EQ(
        GetQueue()->AcquirePendingContext(SubmitMode::Passive)->GetSharedResourceCountForTesting(),
        0u);
}

// Fences handed to a begin access: their kind first, then the feature.
TEST_F(SharedBufferMemoryD3D12Test, BeginAccessFenceChecks) {
    ASSERT_NO_FATAL_FAILURE(SetUpWithFeatures({WGPUFeatureName_SharedBufferMemoryD3D12Resource}));
    ComPtr<ID3D12Resource> resource = MakeResource(D3D12_HEAP_TYPE_DEFAULT, 256);
    WGPUSharedBufferMemory memory = ImportOrFail(resource.Get());
    WGPUBuffer buffer = CreateBuffer(memory, WGPUBufferUsage_CopyDst, 256);
    // The test holds both fences through these references; the handles passed to BeginAccess are
    // only borrowed from them.
    Ref<SharedFenceBase> syncFD = AcquireRef(new SbmSyncFDFence(GetDevice()));
    Ref<SharedFenceBase> dxgi = AcquireRef(new SbmDxgiFence(GetDevice()));

    PushScopes();
    // The device lacks the fence feature as well, yet the message names the type, which shows that
    // the type is checked first.
    EXPECT_EQ(BeginAccess(memory, buffer, {ToAPI(syncFD.Get())}), WGPUStatus_Error);
    SbmOutcome outcome = PopScopes();
    EXPECT_EQ(outcome.message, "Unsupported fence type SharedFenceType::SyncFD.");

    PushScopes();
    // This fence passes the type check, so the attempt gets as far as the feature check and fails
    // there.
    EXPECT_EQ(BeginAccess(memory, buffer, {ToAPI(dxgi.Get())}), WGPUStatus_Error);
    outcome = PopScopes();
    EXPECT_EQ(outcome.message,
              "Required feature (FeatureName::SharedFenceDXGISharedHandle) is missing.");
    // Neither attempt left the memory claimed.
    EXPECT_EQ(Frontend(memory)->GetContents()->GetAccessState(), SharedAccessState::None);
    // Without fences neither check applies. Success also shows that the two refused attempts do
    // not block a later access to the same memory and buffer.
    EXPECT_EQ(BeginAccess(memory, buffer), WGPUStatus_Success);
}

}  // namespace
}  // namespace velt::native::d3d12
