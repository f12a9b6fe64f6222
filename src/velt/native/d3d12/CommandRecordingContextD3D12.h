// The queue's pending Direct3D 12 command list and what must happen when it
// is submitted.
#ifndef VELT_NATIVE_D3D12_COMMANDRECORDINGCONTEXTD3D12_H_
#define VELT_NATIVE_D3D12_COMMANDRECORDINGCONTEXTD3D12_H_

#include <windows.h>

#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d {
class KeyedMutex;
}  // namespace velt::native::d3d

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Buffer;
class Device;
class Heap;
class Texture;

// Recording code writes into the list and marks the context as having work.
// Owned by the queue, reached only under the device lock; no lock of its
// own. It keeps no temporary buffers: the copy paths that need one hand its
// resource to the device's RetainUntilCompleted, which keeps it until the
// list's serial completes.
class CommandRecordingContext {
  public:
    CommandRecordingContext();
    ~CommandRecordingContext();

    // Takes `commandList` as the open list (and its version-4 interface when
    // it has one) and clears the has-work flag.
    void AttachCommandList(ComPtr<ID3D12GraphicsCommandList> commandList);

    // The open list recording code writes into.
    ID3D12GraphicsCommandList* GetCommandList() const { return mCommandList.Get(); }
    // Null when the runtime has no ID3D12GraphicsCommandList4.
    ID3D12GraphicsCommandList4* GetCommandList4() const { return mCommandList4.Get(); }

    void SetHasWork() { mHasWork = true; }
    bool HasWork() const { return mHasWork; }
    // Whether a list is attached (between AttachCommandList and Reset).
    bool IsOpen() const { return mCommandList != nullptr; }

    // Lists `heap` for residency at submission, once per list: only when
    // its last usage serial is below `serial` (the pending serial), which
    // then becomes its last usage serial.
    void RecordHeapUse(Heap* heap, ExecutionSerial serial);
    const std::vector<Heap*>& GetHeapsPendingUsageForTesting() const { return mHeapsPendingUsage; }

    // Resources on memory shared with other users, listed once each: the
    // GPU waits for their fences (and takes their keyed mutexes) when the
    // list is executed. The context keeps them alive until then.
    void TrackSharedBuffer(Buffer* buffer);
    void TrackSharedTexture(Texture* texture);
    // Acquires `keyedMutex` unless this list holds it already; the error of
    // the acquisition is returned. Held mutexes are released once the list
    // has been handed to the queue.
    MaybeError HoldKeyedMutex(Ref<d3d::KeyedMutex> keyedMutex);
    size_t GetSharedResourceCountForTesting() const {
        return mSharedBuffers.size() + mSharedTextures.size();
    }

    // Makes the queue wait for the fences of the shared resources used and
    // takes their keyed mutexes, closes the list ("D3D12 closing pending
    // command list"; the context is reset on failure), makes the heaps it
    // uses resident, hands it to `queue` and resets the context. Without an
    // open list it is an Internal error; a wait, keyed-mutex or residency
    // error leaves the list in place.
    MaybeError ExecuteCommandList(Device* device, ID3D12CommandQueue* queue);

    // Drops the list and everything recorded with it, releasing the held
    // keyed mutexes.
    void Reset();

  private:
    ComPtr<ID3D12GraphicsCommandList> mCommandList;
    ComPtr<ID3D12GraphicsCommandList4> mCommandList4;
    bool mHasWork = false;
    std::vector<Heap*> mHeapsPendingUsage;
    // A list uses few shared resources: linear searches keep them unique.
    std::vector<Ref<Buffer>> mSharedBuffers;
    std::vector<Ref<Texture>> mSharedTextures;
    std::vector<Ref<d3d::KeyedMutex>> mHeldKeyedMutexes;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_COMMANDRECORDINGCONTEXTD3D12_H_
