// Shared resource memory: memory imported from outside the device to share it
// with another API, device or process. Buffers or textures are made on it;
// the application begins an access (handing over fences the device must wait
// for) before the device may use one, and ends it to get back fences that
// signal once the device's work is done, with whether the contents are
// initialised. This file holds the access state machine common to texture and
// buffer memory.
#ifndef VELT_NATIVE_SHAREDRESOURCEMEMORY_H_
#define VELT_NATIVE_SHAREDRESOURCEMEMORY_H_

#include <cstdint>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/foundation/WeakRef.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/SharedFence.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class BufferBase;
class DeviceBase;
class SharedResource;
class SharedResourceMemory;
class TextureBase;

enum class SharedAccessState : int32_t {
    None = 0,
    ExclusiveRead = 1,
    ConcurrentRead = 2,
    Write = 3,
};

// A fence the device waits for before using the memory, or that the backend
// signals after its last use.
struct PendingFence {
    Ref<SharedFenceBase> fence;
    uint64_t signaledValue = 0;
};

// One fence per access is the common case.
using PendingFenceList = absl::InlinedVector<PendingFence, 1>;

// What a memory shares with every resource made on it; the resources keep it
// after the memory object is gone. Read and written under the device lock.
class SharedResourceMemoryContents : public RefCounted {
  public:
    explicit SharedResourceMemoryContents(WeakHandle<SharedResourceMemory> memory);

    // Null once the memory object has been freed.
    const WeakHandle<SharedResourceMemory>& GetMemory() const { return mMemory; }

    // Appends every pending fence to `fences` and clears the pending list.
    // Backends call it on each use of a resource of the memory, so the first
    // use after begin-access waits for the fences and later uses find none.
    void AcquirePendingFences(PendingFenceList* fences);

    SharedAccessState GetAccessState() const { return mAccessState; }
    int32_t GetReadAccessCount() const { return mReadAccessCount; }
    const PendingFenceList& GetPendingFences() const { return mPendingFences; }
    // As a begin-access would, without its checks.
    void AddPendingFenceForTesting(PendingFence fence) { mPendingFences.push_back(std::move(fence)); }

  protected:
    ~SharedResourceMemoryContents() override;

  private:
    friend class SharedResourceMemory;

    // Never two entries for one fence object.
    PendingFenceList mPendingFences;
    SharedAccessState mAccessState = SharedAccessState::None;
    int32_t mReadAccessCount = 0;
    WeakHandle<SharedResourceMemory> mMemory;
};

class SharedResourceMemory : public ApiObjectBase, public WeakRefSupport<SharedResourceMemory> {
  public:
    // Backends call it right after construction, before handing the memory
    // out: it makes the contents.
    void Initialize();
    SharedResourceMemoryContents* GetContents() const { return mContents.Get(); }
    DeviceBase* GetDevice() const;

    // The C interface's methods. Errors go to the device; the result is
    // WGPUStatus_Error when one was reported.
    WGPUStatus APIBeginAccess(BufferBase* buffer,
                              const SharedBufferMemoryBeginAccessDescriptor* descriptor);
    WGPUStatus APIBeginAccess(TextureBase* texture,
                              const SharedTextureMemoryBeginAccessDescriptor* descriptor);
    WGPUStatus APIEndAccess(BufferBase* buffer, SharedBufferMemoryEndAccessState* state);
    WGPUStatus APIEndAccess(TextureBase* texture, SharedTextureMemoryEndAccessState* state);
    // True once the device is lost or destroyed.
    bool APIIsDeviceLost() const;

    // A failed begin-access changes nothing.
    MaybeError BeginAccess(BufferBase* buffer,
                           const SharedBufferMemoryBeginAccessDescriptor* descriptor);
    MaybeError BeginAccess(TextureBase* texture,
                           const SharedTextureMemoryBeginAccessDescriptor* descriptor);
    // Does not need a live device. Once the checks pass the access ends and
    // `state` is filled even when the backend's step fails; only its fence is
    // then missing.
    MaybeError EndAccess(BufferBase* buffer, SharedBufferMemoryEndAccessState* state);
    MaybeError EndAccess(TextureBase* texture, SharedTextureMemoryEndAccessState* state);

    MaybeError ValidateResourceCreatedFromSelf(const SharedResource* resource) const;

  protected:
    SharedResourceMemory(DeviceBase* device, StringView label);
    // Error memories never run Initialize, so this makes their contents.
    SharedResourceMemory(DeviceBase* device, ErrorTag tag, StringView label);
    ~SharedResourceMemory() override;

    // Destroying the memory neither ends accesses nor touches its resources.
    void DestroyImpl() override;

    // A plain contents object referring weakly to this memory.
    virtual Ref<SharedResourceMemoryContents> CreateContents();
    // Each backend overrides the pair of the resource kind its memory makes;
    // the others are never reached.
    virtual MaybeError BeginAccessImpl(
        BufferBase* buffer,
        const Unpacked<SharedBufferMemoryBeginAccessDescriptor>& descriptor);
    virtual MaybeError BeginAccessImpl(
        TextureBase* texture,
        const Unpacked<SharedTextureMemoryBeginAccessDescriptor>& descriptor);
    // A fence the backend signals after the device's last use, or a null one.
    virtual ResultOrError<PendingFence> EndAccessImpl(
        BufferBase* buffer,
        ExecutionSerial lastUsageSerial,
        const Unpacked<SharedBufferMemoryEndAccessState>& state);
    virtual ResultOrError<PendingFence> EndAccessImpl(
        TextureBase* texture,
        ExecutionSerial lastUsageSerial,
        const Unpacked<SharedTextureMemoryEndAccessState>& state);

  private:
    // The checks and bookkeeping both resource kinds share.
    void MergeFences(size_t fenceCount,
                     const WGPUSharedFence* fences,
                     const uint64_t* signaledValues);
    MaybeError ValidateEndAccess(SharedResource* resource) const;
    template <typename Resource, typename State>
    MaybeError FinishEndAccess(Resource* resource, State* state);

    Ref<SharedResource> mExclusiveAccess;
    Ref<SharedResourceMemoryContents> mContents;
};

// The body of the C interface's FreeMembers of the end-access states: drops
// the application's fence references and frees both arrays.
void FreeEndAccessStateMembers(const SharedBufferMemoryEndAccessState& state);
void FreeEndAccessStateMembers(const SharedTextureMemoryEndAccessState& state);

}  // namespace velt::native

#endif  // VELT_NATIVE_SHAREDRESOURCEMEMORY_H_
