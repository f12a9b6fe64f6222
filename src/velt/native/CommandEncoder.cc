// The command encoder: creation, debug markers and groups, injected errors,
// finishing, and its entry points. The copy and clear commands are in
// CopyCommands.cc.
#include "velt/native/CommandEncoder.h"

#include <utility>

#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/ObjectType.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/QuerySet.h"
#include "velt/native/StringViewUtils.h"
#include "velt/platform/TraceEventScope.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// Records debug commands through callbacks given to the encoding context's TryEncode, then turns
// the recording into a command buffer. The debug group count ties the calls together: a push
// raises it, a pop lowers it, and ValidateFinish demands zero. Finishing first closes the context,
// then checks the pass usages in place, and only afterwards lets the command buffer take the
// commands and usages through the Acquire methods. Creation either unpacks the descriptor directly
// or validates it first, and a failed creation or finish still gives the application an error
// object. This small upcast lets the messages format an encoder as a plain API object.
const ApiObjectBase* AsEncoderObject(const ApiObjectBase* object) {
    return object;
}

// Records a debug string command (InsertDebugMarker, PushDebugGroup): the
// record, then the string as its data block. Returns the copied text.
template <typename Cmd>
ResultOrError<std::string_view> RecordDebugString(CommandAllocator* allocator,
                                                  Command id,
                                                  std::string_view text) {
    // The characters and their NUL; the length must fit the record's u32.
    if (text.size() >= UINT32_MAX) {
        return encoding_detail::CommandAllocationError();
    }
    // Space for the record and its text is requested before the record is allocated, so a failure
    // here returns before this function has added a command. A text of 5 characters asks for 6
    // bytes, the last for the NUL.
    VELT_TRY((ReserveCommandWithData<Cmd, char>(allocator, text.size() + 1)));
    Cmd* cmd;
    VELT_TRY_ASSIGN(cmd, AllocateCommand<Cmd>(allocator, id));
    uint32_t length = 0;
    const char* copy = allocator->CopyString(text, &length);
    if (copy == nullptr) {
        return VELT_OUT_OF_MEMORY_ERROR("Failed to allocate memory for a recorded command.");
    }
    cmd->length = length;
    // The view points at the copy held by the allocator, not at the caller's text, so it is usable
    // only as long as the recorded commands are.
    return std::string_view(copy, length);
}

}  // namespace

ResultOrError<Unpacked<CommandEncoderDescriptor>> ValidateCommandEncoderDescriptor(
    const DeviceBase* device,
    const CommandEncoderDescriptor* descriptor) {
    ResultOrError<Unpacked<CommandEncoderDescriptor>> unpackResult = ValidateAndUnpack(descriptor);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<CommandEncoderDescriptor> unpacked = unpackResult.AcquireSuccess();
    // The presence of the chained struct is what needs the feature, not its flag: chaining it with
    // useInternalUsages set to false fails too on a device without the feature.
    VELT_INVALID_IF(unpacked.Get<VeltEncoderInternalUsageDescriptor>() != nullptr &&
                        !device->HasFeature(Feature::VeltInternalUsages),
                    "%s is not available.", wgpu::FeatureName::VeltInternalUsages);
    return unpacked;
}

CommandEncoder::CommandEncoder(DeviceBase* device,
                               const Unpacked<CommandEncoderDescriptor>& descriptor)
    : ApiObjectBase(device, descriptor->label),
      mEncodingContext(device, this),
      mUsageValidationMode(UsageValidationMode::Default) {
    const auto* internalUsage = descriptor.Get<VeltEncoderInternalUsageDescriptor>();
    // A chained struct with the flag off leaves the mode at Default, as if it had not been
    // chained.
    if (internalUsage != nullptr && internalUsage->useInternalUsages) {
        mUsageValidationMode = UsageValidationMode::Internal;
    }
    TrackInDevice();
}

// Unlike the ordinary constructor, this one gives the context no encoder and does not link the
// object into the device's list.
CommandEncoder::CommandEncoder(DeviceBase* device, ErrorTag tag, StringView label)
    : ApiObjectBase(device, tag, label),
      mEncodingContext(device),
      mUsageValidationMode(UsageValidationMode::Default) {}

CommandEncoder::~CommandEncoder() = default;

Ref<CommandEncoder> CommandEncoder::Create(DeviceBase* device,
                                           const Unpacked<CommandEncoderDescriptor>& descriptor) {
    return AcquireRef(new CommandEncoder(device, descriptor));
}

Ref<CommandEncoder> CommandEncoder::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef(new CommandEncoder(device, kError, label));
}

ObjectType CommandEncoder::GetType() const {
    return ObjectType::CommandEncoder;
}

// The cast relies on the owner being a device, which both constructors ensure by passing a
// DeviceBase to ApiObjectBase.
DeviceBase* CommandEncoder::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

void CommandEncoder::DestroyImpl() {
    mEncodingContext.Destroy();
}

void CommandEncoder::APIInsertDebugMarker(StringView markerLabel) {
    const std::string_view text = StringViewFromApi(markerLabel);
    mEncodingContext.TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            std::string_view copy;
            VELT_TRY_ASSIGN(copy, RecordDebugString<InsertDebugMarkerCmd>(
                                      allocator, Command::InsertDebugMarker, text));
            return {};
        },
        "encoding %s.InsertDebugMarker(%s).", AsEncoderObject(this), text);
}

void CommandEncoder::APIPushDebugGroup(StringView groupLabel) {
    const std::string_view text = StringViewFromApi(groupLabel);
    mEncodingContext.TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            std::string_view copy;
            VELT_TRY_ASSIGN(copy, RecordDebugString<PushDebugGroupCmd>(
                                      allocator, Command::PushDebugGroup, text));
            // The count rises only once the command is recorded, so a failed allocation does not
            // leave a group open that no command began.
            ++mDebugGroupStackSize;
            // The label passed on is the recorded copy, since the application's string need not
            // outlive this call.
            mEncodingContext.PushDebugGroupLabel(copy);
            return {};
        },
        "encoding %s.PushDebugGroup(%s).", AsEncoderObject(this), text);
}

void CommandEncoder::APIPopDebugGroup() {
    mEncodingContext.TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (GetDevice()->IsValidationEnabled()) {
                // This reads the count before anything is recorded, so an unmatched pop adds no
                // command. After one push and one pop the count is 0 again and a second pop fails
                // here.
                VELT_INVALID_IF(mDebugGroupStackSize == 0,
                                "PopDebugGroup called when no debug groups are currently pushed.");
            }
            PopDebugGroupCmd* cmd;
            VELT_TRY_ASSIGN(cmd,
                            AllocateCommand<PopDebugGroupCmd>(allocator, Command::PopDebugGroup));
            (void)cmd;
            // Without validation an unmatched pop must not wrap the count.
            if (mDebugGroupStackSize > 0) {
                --mDebugGroupStackSize;
            }
            mEncodingContext.PopDebugGroupLabel();
            return {};
        },
        "encoding %s.PopDebugGroup().", AsEncoderObject(this));
}

// The callback ignores the allocator and returns an error whenever it runs, without asking whether
// validation is enabled, so no command is recorded.
void CommandEncoder::APIInjectValidationError(StringView message) {
    const std::string text(StringViewFromApi(message));
    mEncodingContext.TryEncode(
        this,
        [&](CommandAllocator*) -> MaybeError {
            // The application's text is the message as is, never a format.
            return ErrorData::Create(InternalErrorType::Validation, text, __FILE__, __func__,
                                     __LINE__);
        },
        "injecting validation error: %s.", text);
}

CommandBufferBase* CommandEncoder::APIFinish(const CommandBufferDescriptor* descriptor) {
    // The lock covers the error path as well as Finish, which expects its caller to hold it.
    DeviceLockGuard lock = GetDevice()->GetScopedLock();
    ResultOrError<Ref<CommandBufferBase>> result = Finish(descriptor);
    Ref<CommandBufferBase> commandBuffer;
    // An allocation that failed while recording reaches the application as an
    // out-of-memory error rather than losing the device.
    if (GetDevice()->ConsumedError(std::move(result), &commandBuffer,
                                   InternalErrorType::OutOfMemory, "finishing %s.",
                                   AsEncoderObject(this))) {
        // The descriptor can still be null here: Finish replaces only its own copy of the pointer
        // with the default one.
        Ref<CommandBufferBase> error = CommandBufferBase::MakeError(
            GetDevice(), descriptor != nullptr ? descriptor->label : kNullStringView);
        error->SetEncoderLabel(GetLabel());
        // Detach gives the reference to the caller; otherwise the Ref would release the object on
        // return.
        return error.Detach();
    }
    return commandBuffer.Detach();
}

ResultOrError<Ref<CommandBufferBase>> CommandEncoder::Finish(
    const CommandBufferDescriptor* descriptor) {
    DeviceBase* device = GetDevice();
    platform::TraceEventScope trace(device->GetPlatform(), platform::TraceCategory::Recording,
                                    "CommandEncoder::Finish");
    // This comes first so that a failure held by the context from recording is returned before the
    // usages are examined or a command buffer is made.
    VELT_TRY(mEncodingContext.Finish());
    VELT_TRY(device->ValidateIsAlive());
    if (device->IsValidationEnabled()) {
        VELT_TRY(ValidateFinish());
    }
    // Declared outside the null check because the pointer to it must stay valid until
    // CreateCommandBuffer returns.
    CommandBufferDescriptor defaultDescriptor = {};
    defaultDescriptor.label = kNullStringView;
    if (descriptor == nullptr) {
        descriptor = &defaultDescriptor;
    }
    return device->CreateCommandBuffer(this, descriptor);
}

// Must run before AcquireResourceUsages, which moves the usages out and would leave nothing to
// check.
MaybeError CommandEncoder::ValidateFinish() {
    DeviceBase* device = GetDevice();
    platform::TraceEventScope trace(device->GetPlatform(), platform::TraceCategory::Validation,
                                    "CommandEncoder::ValidateFinish");
    VELT_TRY(device->ValidateObject(this));
    // The pass usages are still in the context until the command buffer
    // takes them; look at them where they are.
    for (const RenderPassResourceUsage& usage : mEncodingContext.PeekRenderPassUsages()) {
        // A render pass is a single synchronization scope, so its usages are checked together as
        // one unit.
        VELT_TRY_CONTEXT(ValidateSyncScopeResourceUsage(usage), "validating render pass usage.");
    }
    for (const ComputePassResourceUsage& usage : mEncodingContext.PeekComputePassUsages()) {
        // A compute pass holds a list of scopes, each checked on its own: a buffer written in one
        // and read in another is no conflict, while both within one scope can be.
        for (const SyncScopeResourceUsage& scope : usage.dispatchUsages) {
            VELT_TRY_CONTEXT(ValidateSyncScopeResourceUsage(scope),
                             "validating compute pass usage.");
        }
    }
    // Three pushes and two pops leave 1 and fail. A surplus pop is not seen here, since the count
    // never goes below zero; APIPopDebugGroup rejects it.
    VELT_INVALID_IF(
        mDebugGroupStackSize != 0,
        "PushDebugGroup called %u time(s) without a corresponding PopDebugGroup prior to calling "
        "Finish.",
        mDebugGroupStackSize);
    return {};
}

CommandIterator CommandEncoder::AcquireCommands() {
    return mEncodingContext.AcquireCommands();
}

CommandBufferResourceUsage CommandEncoder::AcquireResourceUsages() {
    CommandBufferResourceUsage usages;
    usages.renderPasses = mEncodingContext.AcquireRenderPassUsages();
    usages.computePasses = mEncodingContext.AcquireComputePassUsages();
    usages.topLevelBuffers = std::move(mTopLevelBuffers);
    usages.topLevelTextures = std::move(mTopLevelTextures);
    usages.usedQuerySets = std::move(mUsedQuerySets);
    // A moved-from set is valid but its contents are unspecified, so clearing makes sure that the
    // encoder keeps no pointers it has handed over.
    mTopLevelBuffers.clear();
    mTopLevelTextures.clear();
    mUsedQuerySets.clear();
    return usages;
}

std::vector<IndirectDrawMetadata> CommandEncoder::AcquireIndirectDrawMetadata() {
    return mEncodingContext.AcquireIndirectDrawMetadata();
}

// The old mode is saved in the initializer list, before the body overwrites it.
CommandEncoder::InternalUsageScope::InternalUsageScope(CommandEncoder* encoder)
    : mEncoder(encoder), mSavedMode(encoder->mUsageValidationMode) {
    encoder->mUsageValidationMode = UsageValidationMode::Internal;
}

CommandEncoder::InternalUsageScope::~InternalUsageScope() {
    // Restoring the saved mode rather than Default lets scopes nest: closing an inner scope, or
    // one on an encoder created with internal usages, leaves Internal in force. The encoder must
    // outlive the scope, which holds a plain pointer.
    mEncoder->mUsageValidationMode = mSavedMode;
}

void CommandEncoder::TrackQueryAvailability(QuerySetBase* querySet, uint32_t queryIndex) {
    if (GetDevice()->IsValidationEnabled()) {
        TrackUsedQuerySet(querySet);
    }
    // Availability is set while recording, with or without validation; only the list of used sets
    // depends on it.
    querySet->SetQueryAvailability(queryIndex, true);
}

void CommandEncoder::TrackUsedQuerySet(QuerySetBase* querySet) {
    // Tracking a set twice keeps one entry, so callers need not check for duplicates. Only the
    // pointer is stored; no reference is taken here.
    mUsedQuerySets.insert(querySet);
}

// The device's creation of an encoder, for the entry point (which holds the
// device lock).
namespace {

ResultOrError<Ref<CommandEncoder>> CreateCommandEncoder(
    DeviceBase* device,
    const CommandEncoderDescriptor* descriptor) {
    VELT_TRY(device->ValidateIsAlive());
    if (!device->IsValidationEnabled()) {
        // With validation off the chain is unpacked unchecked, so the feature test for internal
        // usages is skipped too.
        return CommandEncoder::Create(device, Unpack(descriptor));
    }
    ResultOrError<Unpacked<CommandEncoderDescriptor>> unpacked =
        ValidateCommandEncoderDescriptor(device, descriptor);
    if (unpacked.IsError()) {
        return unpacked.AcquireError();
    }
    return CommandEncoder::Create(device, unpacked.AcquireSuccess());
}

}  // namespace

CommandEncoder* DeviceBase::APICreateCommandEncoder(const CommandEncoderDescriptor* descriptor) {
    CommandEncoderDescriptor defaultDescriptor = {};
    defaultDescriptor.label = kNullStringView;
    // The default is put in place before the lambdas run, so both creation and the error encoder's
    // label can read the descriptor without a null check.
    if (descriptor == nullptr) {
        descriptor = &defaultDescriptor;
    }
    return CreateForApi<CommandEncoder>(
        this, CreationLock::HeldByEntry, InternalErrorType::OutOfMemory,
        "calling %s.CreateCommandEncoder(%s).", descriptor,
        [&] { return CreateCommandEncoder(this, descriptor); },
        [&] { return CommandEncoder::MakeError(this, descriptor->label); });
}

}  // namespace velt::native
