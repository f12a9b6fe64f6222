// The access state machine of shared resource memory and its end-access
// state handed to the application.
#include "velt/native/SharedResourceMemory.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Queue.h"
#include "velt/native/SharedResource.h"
#include "velt/native/Texture.h"

namespace velt::native {

namespace {

// Memories, buffers and textures are all passed to the message formatter as this one base type. A
// null pointer passes through unchanged.
const ApiObjectBase* AsMemoryObject(const ApiObjectBase* object) {
    return object;
}

// Undoes what FinishEndAccess allocated, for either kind of end-access state. The state is const
// and its pointers are not cleared, so it must be freed only once. A state without fences has
// count 0 and null arrays, for which the loop does not run and delete[] does nothing.
template <typename State>
void FreeStateMembers(const State& state) {
    for (size_t i = 0; i < state.fenceCount; ++i) {
        // Drops the reference that FinishEndAccess detached into the array. An application that
        // wants to keep a fence needs a reference of its own before this point.
        FromAPI(state.fences[i])->Release();
    }
    delete[] const_cast<WGPUSharedFence*>(state.fences);
    delete[] const_cast<uint64_t*>(state.signaledValues);
}

}  // namespace

// Contents.

SharedResourceMemoryContents::SharedResourceMemoryContents(WeakHandle<SharedResourceMemory> memory)
    : mMemory(std::move(memory)) {}

SharedResourceMemoryContents::~SharedResourceMemoryContents() = default;

// Appends to the given list and then empties the pending one, so each pending fence is handed out
// once.
void SharedResourceMemoryContents::AcquirePendingFences(PendingFenceList* fences) {
    fences->insert(fences->end(), mPendingFences.begin(), mPendingFences.end());
    mPendingFences.clear();
}

// Construction.

SharedResourceMemory::SharedResourceMemory(DeviceBase* device, StringView label)
    : ApiObjectBase(device, label) {}

SharedResourceMemory::SharedResourceMemory(DeviceBase* device, ErrorTag tag, StringView label)
    : ApiObjectBase(device, tag, label) {
    // The contents are created directly because a virtual call in a constructor would not reach a
    // derived class. They refer back to the memory weakly: the memory owns its contents, so a
    // strong reference would form a cycle and neither would be freed.
    mContents = AcquireRef(new SharedResourceMemoryContents(MakeWeakHandle(this)));
}

SharedResourceMemory::~SharedResourceMemory() = default;

// Runs after construction so that the virtual CreateContents reaches the backend's override. It
// must come before any access, since the access methods use mContents without a null test.
void SharedResourceMemory::Initialize() {
    mContents = CreateContents();
}

DeviceBase* SharedResourceMemory::GetDevice() const {
    // The cast holds because both constructors take a DeviceBase as the owner.
    return static_cast<DeviceBase*>(GetOwner());
}

void SharedResourceMemory::DestroyImpl() {}

// The default serves backends that need no state of their own in the contents. An override should
// likewise pass a weak handle to this memory, as ValidateResourceCreatedFromSelf finds the owner
// through it.
Ref<SharedResourceMemoryContents> SharedResourceMemory::CreateContents() {
    return AcquireRef(new SharedResourceMemoryContents(MakeWeakHandle(this)));
}

// A memory only ever makes one kind of resource and its backend overrides
// that kind's pair; reaching any other hook is a broken invariant.
MaybeError SharedResourceMemory::BeginAccessImpl(
    BufferBase*,
    const Unpacked<SharedBufferMemoryBeginAccessDescriptor>&) {
    std::abort();
}

MaybeError SharedResourceMemory::BeginAccessImpl(
    TextureBase*,
    const Unpacked<SharedTextureMemoryBeginAccessDescriptor>&) {
    std::abort();
}

ResultOrError<PendingFence> SharedResourceMemory::EndAccessImpl(
    BufferBase*,
    ExecutionSerial,
    const Unpacked<SharedBufferMemoryEndAccessState>&) {
    std::abort();
}

ResultOrError<PendingFence> SharedResourceMemory::EndAccessImpl(
    TextureBase*,
    ExecutionSerial,
    const Unpacked<SharedTextureMemoryEndAccessState>&) {
    std::abort();
}

// API methods.

WGPUStatus SharedResourceMemory::APIBeginAccess(
    BufferBase* buffer,
    const SharedBufferMemoryBeginAccessDescriptor* descriptor) {
    // BeginAccess does the work and returns an error value; the device consumes it here and the
    // caller sees only a status. After an Error status the memory's access state is as it was
    // before the call.
    const bool failed = GetDevice()->ConsumedError(
        BeginAccess(buffer, descriptor), InternalErrorType::None, "calling %s.BeginAccess(%s).",
        AsMemoryObject(this), AsMemoryObject(buffer));
    return failed ? WGPUStatus_Error : WGPUStatus_Success;
}

WGPUStatus SharedResourceMemory::APIBeginAccess(
    TextureBase* texture,
    const SharedTextureMemoryBeginAccessDescriptor* descriptor) {
    const bool failed = GetDevice()->ConsumedError(
        BeginAccess(texture, descriptor), InternalErrorType::None, "calling %s.BeginAccess(%s).",
        AsMemoryObject(this), AsMemoryObject(texture));
    return failed ? WGPUStatus_Error : WGPUStatus_Success;
}

WGPUStatus SharedResourceMemory::APIEndAccess(BufferBase* buffer,
                                              SharedBufferMemoryEndAccessState* state) {
    // An Error status alone does not tell whether the access ended. A failed check in EndAccess
    // returns with `state` untouched and the access still open. A failure inside FinishEndAccess
    // comes after the access has ended, and `state` then holds fences that have to be freed.
    const bool failed = GetDevice()->ConsumedError(
        EndAccess(buffer, state), InternalErrorType::None, "calling %s.EndAccess(%s).",
        AsMemoryObject(this), AsMemoryObject(buffer));
    return failed ? WGPUStatus_Error : WGPUStatus_Success;
}

WGPUStatus SharedResourceMemory::APIEndAccess(TextureBase* texture,
                                              SharedTextureMemoryEndAccessState* state) {
    const bool failed = GetDevice()->ConsumedError(
        EndAccess(texture, state), InternalErrorType::None, "calling %s.EndAccess(%s).",
        AsMemoryObject(this), AsMemoryObject(texture));
    return failed ? WGPUStatus_Error : WGPUStatus_Success;
}

bool SharedResourceMemory::APIIsDeviceLost() const {
    return GetDevice()->IsNotAlive();
}

// Checks.

MaybeError SharedResourceMemory::ValidateResourceCreatedFromSelf(
    const SharedResource* resource) const {
    // Contents are null for a resource that was not made on shared memory, so that case is sorted
    // out before the owner is looked up.
    const SharedResourceMemoryContents* contents = resource->GetSharedResourceMemoryContents();
    VELT_INVALID_IF(contents == nullptr, "%s was not created from %s.", AsMemoryObject(resource),
                    AsMemoryObject(this));
    // Upgrade gives a strong reference, or null when the owning memory no longer exists. Null can
    // never equal `this`, so such a resource is rejected as well. Holding the reference also keeps
    // the owner alive while the message names it.
    Ref<SharedResourceMemory> owner = contents->GetMemory().Upgrade();
    VELT_INVALID_IF(owner.Get() != this, "%s created from %s cannot be used with %s.",
                    AsMemoryObject(resource), AsMemoryObject(owner.Get()), AsMemoryObject(this));
    return {};
}

// Adds the fences to the pending list with one entry per fence. If F is pending with 5, an
// incoming F with 3 leaves 5 and an incoming F with 8 raises it to 8. A fence listed twice in one
// call is merged too, because the search covers entries added earlier in the loop. With a count of
// 0 the arrays are not read.
void SharedResourceMemory::MergeFences(size_t fenceCount,
                                       const WGPUSharedFence* fences,
                                       const uint64_t* signaledValues) {
    PendingFenceList& pending = mContents->mPendingFences;
    for (size_t i = 0; i < fenceCount; ++i) {
        SharedFenceBase* fence = FromAPI(fences[i]);
        auto it = std::find_if(pending.begin(), pending.end(), [&](const PendingFence& entry) {
            return entry.fence.Get() == fence;
        });
        if (it != pending.end()) {
            // A pending value is never lowered: waiting for the larger one
            // also covers the smaller.
            it->signaledValue = std::max(it->signaledValue, signaledValues[i]);
        } else {
            // Building a Ref from the raw pointer takes a new reference, so the application may
            // release its own while the fence is still pending.
            pending.push_back({Ref<SharedFenceBase>(fence), signaledValues[i]});
        }
    }
}

// Begin-access. The descriptor's chain is unpacked between the resource check
// and the fence checks, so the steps are spelled out per kind.

MaybeError SharedResourceMemory::BeginAccess(
    BufferBase* buffer,
    const SharedBufferMemoryBeginAccessDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    // The checks up to the claim change nothing in the memory, so an early return needs no
    // cleanup.
    VELT_TRY(device->ValidateIsAlive());
    VELT_TRY(device->ValidateObject(buffer));
    ResultOrError<Unpacked<SharedBufferMemoryBeginAccessDescriptor>> unpackResult =
        ValidateAndUnpack(descriptor);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<SharedBufferMemoryBeginAccessDescriptor> unpacked =
        unpackResult.AcquireSuccess();
    // The fences are checked before the claim because MergeFences, which runs last, stores them
    // without any check or way to fail.
    for (size_t i = 0; i < descriptor->fenceCount; ++i) {
        VELT_TRY(device->ValidateObject(FromAPI(descriptor->fences[i])));
    }
    VELT_TRY(ValidateResourceCreatedFromSelf(buffer));
    VELT_INVALID_IF(buffer->IsDestroyed(), "%s has been destroyed.", AsMemoryObject(buffer));
    VELT_INVALID_IF(buffer->HasAccess(), "%s is already used to access %s.", AsMemoryObject(buffer),
                    AsMemoryObject(this));
    // One test is enough for buffers: they have no concurrent read mode, so an open buffer access
    // always sets mExclusiveAccess.
    VELT_INVALID_IF(mExclusiveAccess != nullptr,
                    "Cannot begin access with %s on %s which is currently accessed by %s.",
                    AsMemoryObject(buffer), AsMemoryObject(this),
                    AsMemoryObject(mExclusiveAccess.Get()));

    // The claim is made before the hook runs, so the backend already sees the memory in its new
    // state.
    mContents->mAccessState = SharedAccessState::Write;
    mExclusiveAccess = buffer;
    MaybeError backend = BeginAccessImpl(buffer, unpacked);
    if (backend.IsError()) {
        // The memory was free before the checks claimed it; leaving the claim
        // in place would lock every resource out of it for good.
        mContents->mAccessState = SharedAccessState::None;
        mExclusiveAccess = nullptr;
        return backend;
    }
    // Fences are merged only once the backend has succeeded. Otherwise a failed begin-access would
    // leave its fences behind for the next access to wait on.
    MergeFences(descriptor->fenceCount, descriptor->fences, descriptor->signaledValues);
    buffer->OnBeginAccess();
    // The application's word on the contents replaces whatever initialised state the buffer had
    // from an earlier access.
    buffer->SetInitialized(descriptor->initialized != 0);
    return {};
}

MaybeError SharedResourceMemory::BeginAccess(
    TextureBase* texture,
    const SharedTextureMemoryBeginAccessDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    // Follows the buffer version up to the claim, then picks one of three modes. A read-only
    // texture with concurrentRead joins the other readers, a read-only one without it reads alone,
    // and a writable texture takes the memory for writing.
    VELT_TRY(device->ValidateIsAlive());
    VELT_TRY(device->ValidateObject(texture));
    ResultOrError<Unpacked<SharedTextureMemoryBeginAccessDescriptor>> unpackResult =
        ValidateAndUnpack(descriptor);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<SharedTextureMemoryBeginAccessDescriptor> unpacked =
        unpackResult.AcquireSuccess();
    for (size_t i = 0; i < descriptor->fenceCount; ++i) {
        VELT_TRY(device->ValidateObject(FromAPI(descriptor->fences[i])));
    }
    VELT_TRY(ValidateResourceCreatedFromSelf(texture));
    VELT_INVALID_IF(texture->IsDestroyed(), "%s has been destroyed.", AsMemoryObject(texture));
    VELT_INVALID_IF(texture->HasAccess(), "%s is already used to access %s.",
                    AsMemoryObject(texture), AsMemoryObject(this));

    const bool initialized = descriptor->initialized != 0;
    const bool concurrentRead = descriptor->concurrentRead != 0;
    SharedResourceMemoryContents* contents = mContents.Get();
    VELT_INVALID_IF(texture->GetFormat().IsMultiPlanar() && !initialized,
                    "%s with multiplanar format (%s) must be initialized.", AsMemoryObject(texture),
                    texture->APIGetFormat());
    // Once this check and the next have passed, the state can only be None or ConcurrentRead, so
    // the branches below need to look only at the reader count.
    VELT_INVALID_IF(contents->mAccessState == SharedAccessState::Write,
                    "%s is currently accessed for writing.", AsMemoryObject(this));
    VELT_INVALID_IF(contents->mAccessState == SharedAccessState::ExclusiveRead,
                    "%s is currently accessed for exclusive reading.", AsMemoryObject(this));

    // Kept for the rollback. If a third reader fails in the backend while two are active, the
    // count goes 2, 3 and back to 2, and the state stays ConcurrentRead.
    const SharedAccessState previousState = contents->mAccessState;
    const int32_t previousReadAccessCount = contents->mReadAccessCount;
    if (texture->IsReadOnly()) {
        if (concurrentRead) {
            VELT_INVALID_IF(!initialized, "Concurrent reading an uninitialized %s.",
                            AsMemoryObject(texture));
            // The first reader takes the count from 0 to 1 and the second to 2. mExclusiveAccess
            // is left alone because no single texture owns the memory in this mode.
            ++contents->mReadAccessCount;
            contents->mAccessState = SharedAccessState::ConcurrentRead;
        } else {
            // Readers already present do not trip the two state checks above, so exclusive reading
            // has to test the count itself.
            VELT_INVALID_IF(
                contents->mReadAccessCount != 0,
                "Exclusive read access used while %s is currently accessed for reading.",
                AsMemoryObject(this));
            contents->mAccessState = SharedAccessState::ExclusiveRead;
            mExclusiveAccess = texture;
        }
    } else {
        // Sharing is tied to the texture's own usage: one that can be written is refused even if
        // the application only means to read.
        VELT_INVALID_IF(concurrentRead, "Concurrent reading read-write %s.",
                        AsMemoryObject(texture));
        VELT_INVALID_IF(contents->mReadAccessCount != 0,
                        "Read-Write access used while %s is currently accessed for reading.",
                        AsMemoryObject(this));
        contents->mAccessState = SharedAccessState::Write;
        mExclusiveAccess = texture;
    }

    MaybeError backend = BeginAccessImpl(texture, unpacked);
    if (backend.IsError()) {
        // Undo the claim: a failed begin-access must leave the memory usable.
        contents->mAccessState = previousState;
        contents->mReadAccessCount = previousReadAccessCount;
        // Only the two exclusive branches set this. A failed concurrent reader never claimed it
        // and so has nothing to clear.
        if (mExclusiveAccess.Get() == texture) {
            mExclusiveAccess = nullptr;
        }
        return backend;
    }
    // As with buffers, fences are recorded only after the backend has accepted the access.
    MergeFences(descriptor->fenceCount, descriptor->fences, descriptor->signaledValues);
    texture->OnBeginAccess();
    texture->SetInitialized(initialized);
    return {};
}

// End-access.

MaybeError SharedResourceMemory::ValidateEndAccess(SharedResource* resource) const {
    // Shared by both kinds of end-access, and it changes nothing. Unlike BeginAccess, it makes no
    // ValidateIsAlive call.
    VELT_TRY(GetDevice()->ValidateObject(resource));
    VELT_TRY(ValidateResourceCreatedFromSelf(resource));
    // This also protects the reader count: a texture can end only an access it has begun, so each
    // decrement in EndAccess matches an earlier increment.
    VELT_INVALID_IF(!resource->HasAccess(), "%s is not currently being accessed.",
                    AsMemoryObject(resource));
    return {};
}

MaybeError SharedResourceMemory::EndAccess(BufferBase* buffer,
                                           SharedBufferMemoryEndAccessState* state) {
    VELT_TRY(ValidateEndAccess(buffer));
    // A mapped buffer keeps its access, and the application can unmap it and call again.
    VELT_INVALID_IF(buffer->APIGetMapState() != wgpu::BufferMapState::Unmapped,
                    "%s is currently mapped or pending map.", AsMemoryObject(buffer));
    VELT_INVALID_IF(mExclusiveAccess.Get() != buffer,
                    "Cannot end access with %s on %s which is currently accessed by %s.",
                    AsMemoryObject(buffer), AsMemoryObject(this),
                    AsMemoryObject(mExclusiveAccess.Get()));
    // The state must be reset before FinishEndAccess, which reads it to decide whether to hand
    // back the pending fences.
    mContents->mAccessState = SharedAccessState::None;
    mExclusiveAccess = nullptr;
    return FinishEndAccess(buffer, state);
}

MaybeError SharedResourceMemory::EndAccess(TextureBase* texture,
                                           SharedTextureMemoryEndAccessState* state) {
    VELT_TRY(ValidateEndAccess(texture));
    SharedResourceMemoryContents* contents = mContents.Get();
    // A writable texture can only have held the memory in Write, so it needs no state test. A
    // read-only one was either the exclusive reader or one of several, and the state tells which.
    if (!texture->IsReadOnly() || contents->mAccessState == SharedAccessState::ExclusiveRead) {
        contents->mAccessState = SharedAccessState::None;
        mExclusiveAccess = nullptr;
    } else {
        // With two readers, the first to end takes the count to 1 and the state stays
        // ConcurrentRead; the second takes it to 0 and frees the memory.
        --contents->mReadAccessCount;
        if (contents->mReadAccessCount == 0) {
            contents->mAccessState = SharedAccessState::None;
        }
    }
    return FinishEndAccess(texture, state);
}

// The common tail of both EndAccess methods, which must already have updated the access state. It
// collects the fences, asks the backend for one more if the resource was used, and writes the
// result into `state`, which must not be null.
template <typename Resource, typename State>
MaybeError SharedResourceMemory::FinishEndAccess(Resource* resource, State* state) {
    PendingFenceList fences;
    // Only the access that frees the memory hands back the fences no use
    // took; concurrent readers ending earlier leave them for the last one.
    if (mContents->mAccessState == SharedAccessState::None) {
        mContents->AcquirePendingFences(&fences);
    }
    // This call resets the serial as it returns it, so the value has to be kept for the steps
    // below.
    const ExecutionSerial lastUsageSerial = resource->OnEndAccess();

    MaybeError backendResult;
    // If no submit used the resource, the backend is not called and the chain of `state` is not
    // examined. Only the pending fences, if any, go back.
    if (lastUsageSerial != kBeginningOfGPUTime) {
        // The steps sit in a lambda so that an early return on error leaves only the lambda.
        // Returning from the function itself would skip filling `state` and lose the fences
        // already collected.
        backendResult = [&]() -> MaybeError {
            ResultOrError<Unpacked<State>> unpackResult = ValidateAndUnpack(state);
            if (unpackResult.IsError()) {
                return unpackResult.AcquireError();
            }
            const Unpacked<State> unpacked = unpackResult.AcquireSuccess();
            // Work up to the last use is flushed before the backend is asked for its fence. If the
            // flush fails, EndAccessImpl is not called.
            VELT_TRY(GetDevice()->GetQueue()->FlushUpToSerial(lastUsageSerial));
            PendingFence signaled;
            VELT_TRY_ASSIGN(signaled, EndAccessImpl(resource, lastUsageSerial, unpacked));
            // A backend may succeed without supplying a fence, in which case nothing is added.
            if (signaled.fence != nullptr) {
                fences.push_back(std::move(signaled));
            }
            return {};
        }();
    }

    // The access has ended whatever the backend said, so the application
    // gets the fences and the initialised state in any case.
    state->fenceCount = fences.size();
    // Both arrays stay null when there are no fences. With two pending fences and one from the
    // backend, the count is 3 and the backend's fence comes last.
    WGPUSharedFence* fenceArray = nullptr;
    uint64_t* valueArray = nullptr;
    if (!fences.empty()) {
        fenceArray = new WGPUSharedFence[fences.size()];
        valueArray = new uint64_t[fences.size()];
        for (size_t i = 0; i < fences.size(); ++i) {
            // Detach moves the reference into the array without releasing it;
            // FreeEndAccessStateMembers releases it later. Only the fence is detached, so the
            // entry's value can still be read on the next line.
            fenceArray[i] = ToAPI(fences[i].fence.Detach());
            valueArray[i] = fences[i].signaledValue;
        }
    }
    state->fences = fenceArray;
    state->signaledValues = valueArray;
    // Read from the resource itself, so it reflects what happened during the access and not merely
    // what begin-access was told.
    state->initialized = resource->IsInitialized() ? 1 : 0;
    // Any backend error is returned only now, with `state` completely filled.
    return backendResult;
}

// Has to be called once for each state that EndAccess filled, including one that came with an
// Error status, or the arrays and fence references leak.
void FreeEndAccessStateMembers(const SharedBufferMemoryEndAccessState& state) {
    FreeStateMembers(state);
}

void FreeEndAccessStateMembers(const SharedTextureMemoryEndAccessState& state) {
    FreeStateMembers(state);
}

}  // namespace velt::native
