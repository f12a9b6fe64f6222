// The recording core of a command encoder: the pending command stream, which
// encoder may record now, the first recording error with the debug groups
// open when it happened, and the pass usages collected until Finish.
#ifndef VELT_NATIVE_ENCODINGCONTEXT_H_
#define VELT_NATIVE_ENCODINGCONTEXT_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "velt/native/CommandAllocator.h"
#include "velt/native/ErrorData.h"
#include "velt/native/IndirectDrawMetadata.h"
#include "velt/native/PassResourceUsage.h"

namespace velt::native {

class ApiObjectBase;
class CommandEncoder;
class DeviceBase;
class RenderPassResourceUsageTracker;

class EncodingContext {
  public:
    enum class Status : uint32_t {
        Open = 0,
        Finished = 1,
        ErrorAtCreation = 2,
        Errored = 3,
        Destroyed = 4,
    };

    // The context of a valid encoder, which is both the top-level and the
    // current encoder.
    EncodingContext(DeviceBase* device, const ApiObjectBase* encoder);
    // The context of an error encoder: nothing may ever record.
    explicit EncodingContext(DeviceBase* device);
    ~EncodingContext();

    EncodingContext(const EncodingContext&) = delete;
    EncodingContext& operator=(const EncodingContext&) = delete;

    // Success when `encoder` may record now; otherwise a validation error
    // saying why (finished, locked by an open pass, invalidated, ...).
    MaybeError ValidateCanEncodeOn(const ApiObjectBase* encoder) const;

    // False for a success. Otherwise adds the context line to a validation
    // error, hands the error to HandleError and returns true. Defined in
    // EncodingContextEncode.h.
    template <typename... Args>
    bool ConsumedError(MaybeError result, const char* format, const Args&... args);

    // One API call of an encoder: ValidateCanEncodeOn, then `encode` with the
    // pending allocator (MaybeError(CommandAllocator*)). Both get the call's
    // context line; returns true when the call succeeded. Defined in
    // EncodingContextEncode.h.
    template <typename EncodeFn, typename... Args>
    bool TryEncode(const ApiObjectBase* encoder,
                   EncodeFn&& encode,
                   const char* format,
                   const Args&... args);

    // Appends the open debug groups to `error`; then reports it to the device
    // at once (after Finish, or with enable_immediate_error_handling) or
    // keeps it when it is the first; either way the recording is invalidated.
    void HandleError(std::unique_ptr<ErrorData> error);

    // Pass bookkeeping: the beginning command is already recorded.
    void EnterPass(const ApiObjectBase* passEncoder);
    void ExitComputePass(const ApiObjectBase* passEncoder, ComputePassResourceUsage usage);
    // Called just before a render pass's first command is recorded: when
    // the pass's commands must be kept apart (validation of its indirect
    // draws goes ahead of them), they start a fresh allocator.
    void WillBeginRenderPass();
    // The end of a render pass: the top-level encoder records again, the
    // validation of the pass's indirect draws goes ahead of the pass's
    // commands, and the pass's usage and bookkeeping are kept. On failure the
    // pass's commands stay pending and the usage is dropped.
    MaybeError ExitRenderPass(const ApiObjectBase* passEncoder,
                              RenderPassResourceUsageTracker usageTracker,
                              CommandEncoder* commandEncoder,
                              IndirectDrawMetadata indirectDrawMetadata);
    // A pass that began but whose start failed after it became current (its
    // error went to the device): the pass, about to be released, is no
    // longer referred to, and the recording is invalid, since its stream
    // holds a pass that never ends.
    void AbandonPass(const ApiObjectBase* passEncoder);
    // When `passEncoder` is the open pass, the recording fails with "Command
    // buffer recording ended before %s was ended.".
    void EnsurePassExited(const ApiObjectBase* passEncoder);

    // `label` must live as long as the recording (it points into the stream).
    void PushDebugGroupLabel(std::string_view label);
    // Pops nothing from an empty stack.
    void PopDebugGroupLabel();

    // Ends the recording: an open or errored context becomes finished; an
    // error encoder's or a destroyed context succeeds unchanged. The stored error,
    // "Command encoding already finished." on a second call, or, when the
    // first error was reported at once, an error saying so, is returned.
    MaybeError Finish();

    // Hand-overs to the command buffer, each once after a successful Finish.
    CommandIterator AcquireCommands();
    RenderPassUsages AcquireRenderPassUsages();
    ComputePassUsages AcquireComputePassUsages();
    std::vector<IndirectDrawMetadata> AcquireIndirectDrawMetadata();

    // Frees the recorded commands when nobody took them; the encoder (or its
    // device) is destroyed.
    void Destroy();

    // The usages of the ended passes, before they are acquired.
    const RenderPassUsages& PeekRenderPassUsages() const { return mRenderPassUsages; }
    const ComputePassUsages& PeekComputePassUsages() const { return mComputePassUsages; }

    Status GetStatus() const { return mStatus; }
    DeviceBase* GetDevice() const { return mDevice; }

  private:
    // Moves a non-empty pending allocator to the committed list.
    void CommitCommands();
    // Whether a render pass's commands start their own allocator.
    bool KeepsRenderPassesApart() const;

    DeviceBase* mDevice;
    const ApiObjectBase* mTopLevelEncoder;
    const ApiObjectBase* mCurrentEncoder;
    RenderPassUsages mRenderPassUsages;
    bool mWereRenderPassUsagesAcquired = false;
    ComputePassUsages mComputePassUsages;
    bool mWereComputePassUsagesAcquired = false;
    std::vector<IndirectDrawMetadata> mIndirectDrawMetadata;
    bool mWasIndirectDrawMetadataAcquired = false;
    CommandAllocator mPendingCommands;
    std::vector<CommandAllocator> mAllocators;
    bool mWereCommandsAcquired = false;
    std::vector<std::string_view> mDebugGroupLabels;
    Status mStatus;
    std::unique_ptr<ErrorData> mError;
    // An error of the open recording went to the device at once
    // (enable_immediate_error_handling), so none is stored for Finish.
    bool mErrorReportedAtOnce = false;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_ENCODINGCONTEXT_H_
