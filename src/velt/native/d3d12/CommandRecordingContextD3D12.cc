// Submission of the pending Direct3D 12 command list.
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_format.h"
#include "velt/native/Error.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/KeyedMutex.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/HeapD3D12.h"
#include "velt/native/d3d12/ResidencyManagerD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"
#include "velt/platform/Tracing.h"

namespace velt::native::d3d12 {

namespace {

// The wall clock, the CPU and GPU clocks and their frequencies at one
// moment, for lining up GPU timings with CPU traces.
void EmitDetailedTiming(Device* device, ID3D12CommandQueue* queue) {
    FILETIME fileTime;
    GetSystemTimeAsFileTime(&fileTime);
    SYSTEMTIME systemTime;
    GetSystemTime(&systemTime);
    UINT64 gpuTimestamp = 0;
    UINT64 cpuTimestamp = 0;
    queue->GetClockCalibration(&gpuTimestamp, &cpuTimestamp);
    UINT64 gpuFrequency = 0;
    queue->GetTimestampFrequency(&gpuFrequency);
    LARGE_INTEGER cpuFrequency = {};
    QueryPerformanceFrequency(&cpuFrequency);

    const uint64_t fileTimeValue =
        (uint64_t(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    const std::string timing = absl::StrFormat(
        "UTC Time: %u/%u/%u %02u:%02u:%02u.%03u, File Time: %u, CPU Timestamp: %u, GPU "
        "Timestamp: %u, CPU Tick Frequency: %u, GPU Tick Frequency: %u",
        systemTime.wYear, systemTime.wMonth, systemTime.wDay, systemTime.wHour, systemTime.wMinute,
        systemTime.wSecond, systemTime.wMilliseconds, fileTimeValue, cpuTimestamp, gpuTimestamp,
        uint64_t(cpuFrequency.QuadPart), gpuFrequency);

    platform::Platform* platform = device->GetPlatform();
    const unsigned char* enabled =
        platform::GetTraceCategoryFlag(platform, platform::TraceCategory::General);
    if (platform == nullptr || *enabled == 0) {
        return;
    }
    const char* argNames[] = {"Timing"};
    // Argument type 6: a copied string.
    const unsigned char argTypes[] = {6};
    const uint64_t argValues[] = {reinterpret_cast<uint64_t>(timing.c_str())};
    platform::EmitTraceEvent(platform, platform::kTracePhaseInstant, enabled,
                             "d3d12::CommandRecordingContext::ExecuteCommandList Detailed Timing",
                             0, 1, argNames, argTypes, argValues, 0);
}

}  // namespace

CommandRecordingContext::CommandRecordingContext() = default;
CommandRecordingContext::~CommandRecordingContext() = default;

void CommandRecordingContext::AttachCommandList(ComPtr<ID3D12GraphicsCommandList> commandList) {
    mCommandList = std::move(commandList);
    mCommandList4.Reset();
    if (mCommandList != nullptr && FAILED(mCommandList.As(&mCommandList4))) {
        mCommandList4.Reset();
    }
    mHasWork = false;
}

MaybeError CommandRecordingContext::ExecuteCommandList(Device* device, ID3D12CommandQueue* queue) {
    // After a failed reopening, or once the queue went idle for destruction,
    // nothing is open: work marked since then has no list to go in.
    if (mCommandList == nullptr) {
        mHasWork = false;
        return VELT_INTERNAL_ERROR("No command list is open to execute.");
    }
    // The waits go on the queue ahead of the list that needs them.
    for (const Ref<Buffer>& buffer : mSharedBuffers) {
        VELT_TRY(buffer->WaitForSharedFences());
    }
    for (const Ref<Texture>& texture : mSharedTextures) {
        VELT_TRY(texture->WaitForSharedAccess(this));
    }
    MaybeError closed =
        d3d::CheckHRESULTImpl(mCommandList->Close(), "D3D12 closing pending command list");
    if (closed.IsError()) {
        Reset();
        return closed;
    }
    // The queue exists (and may submit) before the residency manager.
    if (GuardedResidencyManager* residency = device->GetResidencyManager()) {
        VELT_TRY(residency->Use([&](ResidencyManager* manager) {
            return manager->MakeHeapsResidentForSubmit(mHeapsPendingUsage.data(),
                                                       mHeapsPendingUsage.size());
        }));
    }
    if (device->IsToggleEnabled(Toggle::RecordDetailedTimingInTraceEvents)) {
        EmitDetailedTiming(device, queue);
    }
    ID3D12CommandList* lists[] = {mCommandList.Get()};
    queue->ExecuteCommandLists(1, lists);
    Reset();
    return {};
}

void CommandRecordingContext::RecordHeapUse(Heap* heap, ExecutionSerial serial) {
    if (heap->GetLastUsageSerial() < serial) {
        heap->SetLastUsageSerial(serial);
        mHeapsPendingUsage.push_back(heap);
    }
}

void CommandRecordingContext::TrackSharedBuffer(Buffer* buffer) {
    if (std::find(mSharedBuffers.begin(), mSharedBuffers.end(), buffer) == mSharedBuffers.end()) {
        mSharedBuffers.emplace_back(buffer);
    }
}

void CommandRecordingContext::TrackSharedTexture(Texture* texture) {
    if (std::find(mSharedTextures.begin(), mSharedTextures.end(), texture) ==
        mSharedTextures.end()) {
        mSharedTextures.emplace_back(texture);
    }
}

MaybeError CommandRecordingContext::HoldKeyedMutex(Ref<d3d::KeyedMutex> keyedMutex) {
    if (std::find(mHeldKeyedMutexes.begin(), mHeldKeyedMutexes.end(), keyedMutex) !=
        mHeldKeyedMutexes.end()) {
        return {};
    }
    VELT_TRY(keyedMutex->AcquireKeyedMutex());
    mHeldKeyedMutexes.push_back(std::move(keyedMutex));
    return {};
}

void CommandRecordingContext::Reset() {
    mCommandList.Reset();
    mCommandList4.Reset();
    mHasWork = false;
    mHeapsPendingUsage.clear();
    mSharedBuffers.clear();
    mSharedTextures.clear();
    // Released as soon as the list is on the queue: the next list that uses
    // the texture acquires the mutex again.
    for (const Ref<d3d::KeyedMutex>& keyedMutex : mHeldKeyedMutexes) {
        keyedMutex->ReleaseKeyedMutex();
    }
    mHeldKeyedMutexes.clear();
}

}  // namespace velt::native::d3d12
