// The encoding context: which encoder may record, the first error, and the
// hand-over of the recorded stream.
#include "velt/native/EncodingContext.h"

#include <utility>

#include "velt/native/Commands.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/IndirectDrawValidationEncoder.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/ObjectType.h"
#include "velt/native/PassResourceUsageTracker.h"

namespace velt::native {

EncodingContext::EncodingContext(DeviceBase* device, const ApiObjectBase* encoder)
    : mDevice(device), mTopLevelEncoder(encoder), mCurrentEncoder(encoder), mStatus(Status::Open) {}

EncodingContext::EncodingContext(DeviceBase* device)
    : mDevice(device),
      mTopLevelEncoder(nullptr),
      mCurrentEncoder(nullptr),
      mStatus(Status::ErrorAtCreation) {}

EncodingContext::~EncodingContext() {
    Destroy();
}

std::unique_ptr<ErrorData> encoding_detail::CommandAllocationError() {
    return VELT_OUT_OF_MEMORY_ERROR("Failed to allocate memory for a recorded command.");
}

MaybeError EncodingContext::ValidateCanEncodeOn(const ApiObjectBase* encoder) const {
    if (encoder == mCurrentEncoder) [[likely]] {
        return {};
    }
    switch (mStatus) {
        case Status::Open:
            VELT_INVALID_IF(encoder->IsError(), "Recording in an error %s.", encoder);
            VELT_INVALID_IF(encoder != mTopLevelEncoder,
                            "Commands cannot be recorded in %s which has already been ended.",
                            encoder);
            return VELT_VALIDATION_ERROR("Recording in %s which is locked while %s is open.",
                                         encoder, mCurrentEncoder);
        case Status::Finished: {
            const ObjectType type = encoder->GetType();
            VELT_INVALID_IF(
                type == ObjectType::CommandEncoder || type == ObjectType::RenderBundleEncoder,
                "%s is already finished.", encoder);
            return VELT_VALIDATION_ERROR("Parent encoder of %s is already finished.", encoder);
        }
        case Status::ErrorAtCreation:
            return VELT_VALIDATION_ERROR("Recording in an error %s.", encoder);
        case Status::Errored:
            return VELT_VALIDATION_ERROR("Recording in an already invalidated %s.", encoder);
        case Status::Destroyed:
            return VELT_VALIDATION_ERROR("Recording in a destroyed %s.", encoder);
    }
    return VELT_VALIDATION_ERROR("Recording in %s in an unknown state.", encoder);
}

void EncodingContext::HandleError(std::unique_ptr<ErrorData> error) {
    // Innermost group first, as a debugger's stack reads.
    for (auto it = mDebugGroupLabels.rbegin(); it != mDebugGroupLabels.rend(); ++it) {
        error->AppendDebugGroup(*it);
    }
    if (mDevice->IsToggleEnabled(Toggle::EnableImmediateErrorHandling) ||
        mStatus == Status::Finished) {
        // The calls that create objects (Finish, the pass beginnings, a
        // render pass's End) already hold the device lock when they get here;
        // the guard then locks nothing, as the lock is re-entrant on the
        // thread that holds it.
        DeviceLockGuard lock = mDevice->GetScopedLock();
        mDevice->ConsumeError(std::move(error), InternalErrorType::None);
        if (mStatus != Status::Finished) {
            mErrorReportedAtOnce = true;
        }
    } else if (mError == nullptr) {
        mError = std::move(error);
    }
    if (mStatus == Status::Open) {
        mStatus = Status::Errored;
    }
    mTopLevelEncoder = nullptr;
    mCurrentEncoder = nullptr;
}

void EncodingContext::EnterPass(const ApiObjectBase* passEncoder) {
    mCurrentEncoder = passEncoder;
}

void EncodingContext::ExitComputePass(const ApiObjectBase* passEncoder,
                                      ComputePassResourceUsage usage) {
    (void)passEncoder;
    mCurrentEncoder = mTopLevelEncoder;
    mComputePassUsages.push_back(std::move(usage));
}

bool EncodingContext::KeepsRenderPassesApart() const {
    // No backend of this system duplicates indirect parameters, so only the
    // validation of indirect draws needs a pass's commands apart.
    return mDevice->IsValidationEnabled();
}

void EncodingContext::WillBeginRenderPass() {
    if (KeepsRenderPassesApart()) {
        CommitCommands();
    }
}

MaybeError EncodingContext::ExitRenderPass(const ApiObjectBase* passEncoder,
                                           RenderPassResourceUsageTracker usageTracker,
                                           CommandEncoder* commandEncoder,
                                           IndirectDrawMetadata indirectDrawMetadata) {
    (void)passEncoder;
    mCurrentEncoder = mTopLevelEncoder;
    if (KeepsRenderPassesApart()) {
        // The pass's commands began in a fresh allocator; the validation
        // commands are recorded into an empty one and go first.
        CommandAllocator passCommands = std::move(mPendingCommands);
        mPendingCommands = CommandAllocator();
        MaybeError validation = EncodeIndirectDrawValidationCommands(
            mDevice, commandEncoder, &usageTracker, &indirectDrawMetadata);
        if (validation.IsError()) {
            // Whatever the validation recorded goes with the pass's
            // commands, so the stream stays whole for FreeCommands.
            CommitCommands();
            mPendingCommands = std::move(passCommands);
            return validation;
        }
        CommitCommands();
        mPendingCommands = std::move(passCommands);
        CommitCommands();
    }
    mIndirectDrawMetadata.push_back(std::move(indirectDrawMetadata));
    mRenderPassUsages.push_back(usageTracker.AcquireResourceUsage());
    return {};
}

void EncodingContext::AbandonPass(const ApiObjectBase* passEncoder) {
    (void)passEncoder;
    // The pass's beginning is in the stream without its end, so the
    // recording can no longer give a command buffer; its error went to the
    // device already. Nothing refers to the pass any more.
    if (mStatus == Status::Open) {
        mStatus = Status::Errored;
        mErrorReportedAtOnce = true;
    }
    mTopLevelEncoder = nullptr;
    mCurrentEncoder = nullptr;
}

void EncodingContext::EnsurePassExited(const ApiObjectBase* passEncoder) {
    if (mCurrentEncoder != mTopLevelEncoder && mCurrentEncoder == passEncoder) {
        mCurrentEncoder = mTopLevelEncoder;
        HandleError(VELT_VALIDATION_ERROR("Command buffer recording ended before %s was ended.",
                                          passEncoder));
    }
}

void EncodingContext::PushDebugGroupLabel(std::string_view label) {
    mDebugGroupLabels.push_back(label);
}

void EncodingContext::PopDebugGroupLabel() {
    if (!mDebugGroupLabels.empty()) {
        mDebugGroupLabels.pop_back();
    }
}

void EncodingContext::CommitCommands() {
    if (!mPendingCommands.IsEmpty()) {
        mAllocators.push_back(std::move(mPendingCommands));
        mPendingCommands = CommandAllocator();
    }
}

MaybeError EncodingContext::Finish() {
    CommitCommands();
    switch (mStatus) {
        case Status::Finished:
            return VELT_VALIDATION_ERROR("Command encoding already finished.");
        case Status::ErrorAtCreation:
        case Status::Destroyed:
            return {};
        case Status::Open:
        case Status::Errored:
            break;
    }
    mStatus = Status::Finished;
    const ApiObjectBase* current = mCurrentEncoder;
    const ApiObjectBase* topLevel = mTopLevelEncoder;
    mCurrentEncoder = nullptr;
    mTopLevelEncoder = nullptr;
    if (mError != nullptr) {
        return MaybeError(std::move(mError));
    }
    // With immediate error handling the first error has gone to the device
    // already; the recording stays invalid all the same, so that no command
    // buffer is made from a stream that misses the failed calls.
    VELT_INVALID_IF(mErrorReportedAtOnce,
                    "Command encoding was invalidated by an error reported when it happened.");
    VELT_INVALID_IF(current != topLevel, "Command buffer recording ended before %s was ended.",
                    current);
    return {};
}

CommandIterator EncodingContext::AcquireCommands() {
    mWereCommandsAcquired = true;
    CommitCommands();
    CommandIterator commands;
    commands.AcquireCommandBlocks(std::move(mAllocators));
    mAllocators.clear();
    return commands;
}

RenderPassUsages EncodingContext::AcquireRenderPassUsages() {
    mWereRenderPassUsagesAcquired = true;
    return std::move(mRenderPassUsages);
}

ComputePassUsages EncodingContext::AcquireComputePassUsages() {
    mWereComputePassUsagesAcquired = true;
    return std::move(mComputePassUsages);
}

std::vector<IndirectDrawMetadata> EncodingContext::AcquireIndirectDrawMetadata() {
    mWasIndirectDrawMetadataAcquired = true;
    return std::move(mIndirectDrawMetadata);
}

void EncodingContext::Destroy() {
    mDebugGroupLabels.clear();
    if (!mWasIndirectDrawMetadataAcquired) {
        mIndirectDrawMetadata.clear();
    }
    if (!mWereCommandsAcquired) {
        mWereCommandsAcquired = true;
        CommitCommands();
        CommandIterator commands;
        commands.AcquireCommandBlocks(std::move(mAllocators));
        mAllocators.clear();
        FreeCommands(&commands);
    }
    if (mStatus == Status::Open || mStatus == Status::Errored) {
        mStatus = Status::Destroyed;
    }
    mTopLevelEncoder = nullptr;
    mCurrentEncoder = nullptr;
}

}  // namespace velt::native
