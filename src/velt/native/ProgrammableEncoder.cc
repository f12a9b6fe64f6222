// The calls every pass and bundle encoder shares.
#include "velt/native/ProgrammableEncoder.h"

#include <cstring>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Buffer.h"
#include "velt/native/Commands.h"
#include "velt/native/Device.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/Limits.h"
#include "velt/native/StringViewUtils.h"

namespace velt::native {

namespace {

// The record of a debug string and its characters; returns the copy.
template <typename Cmd>
ResultOrError<std::string_view> RecordPassDebugString(CommandAllocator* allocator,
                                                      Command id,
                                                      std::string_view text) {
    // The characters and their NUL; the length must fit the record's u32.
    if (text.size() >= UINT32_MAX) {
        // The longest text accepted has 4294967294 characters; with its NUL that makes 4294967295,
        // which a u32 still holds.
        return encoding_detail::CommandAllocationError();
    }
    // Room for the record and its characters is requested before either is written, so that a
    // shortage shows up here and not between the two, where a record without its text would
    // remain.
    VELT_TRY((ReserveCommandWithData<Cmd, char>(allocator, text.size() + 1)));
    Cmd* cmd;
    VELT_TRY_ASSIGN(cmd, AllocateCommand<Cmd>(allocator, id));
    uint32_t length = 0;
    // The characters are taken right after their record. The returned view points at this copy and
    // not at the caller's text, so it remains usable once the caller's string is gone, for as long
    // as the allocator keeps its memory.
    const char* copy = allocator->CopyString(text, &length);
    if (copy == nullptr) {
        return VELT_OUT_OF_MEMORY_ERROR("Failed to allocate memory for a recorded command.");
    }
    cmd->length = length;
    return std::string_view(copy, length);
}

}  // namespace

// The validation setting is read from the device once and kept in a const member, so an encoder
// applies the same rules from its first call to its last. The context is held as a plain pointer
// and must outlive the encoder's use of it.
ProgrammableEncoder::ProgrammableEncoder(DeviceBase* device,
                                         StringView label,
                                         EncodingContext* encodingContext)
    : ApiObjectBase(device, label),
      mEncodingContext(encodingContext),
      mValidationEnabled(device->IsValidationEnabled()) {}

// Passes the tag on to the base to build an error object. It takes a context as well, because the
// API calls below go through mEncodingContext without testing it for null.
ProgrammableEncoder::ProgrammableEncoder(DeviceBase* device,
                                         EncodingContext* encodingContext,
                                         ErrorTag tag,
                                         StringView label)
    : ApiObjectBase(device, tag, label),
      mEncodingContext(encodingContext),
      mValidationEnabled(device->IsValidationEnabled()) {}

ProgrammableEncoder::~ProgrammableEncoder() = default;

// The cast is unchecked. It relies on the constructors, which accept nothing but a DeviceBase as
// the owner.
DeviceBase* ProgrammableEncoder::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

// The label is converted outside the lambda because both the recording and the error message use
// it. The lambda captures by reference, so it must run before this call returns.
void ProgrammableEncoder::APIInsertDebugMarker(StringView markerLabel) {
    const std::string_view text = StringViewFromApi(markerLabel);
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            // Nothing here needs the copy; the variable only receives the result so that an error
            // can be passed on.
            std::string_view copy;
            VELT_TRY_ASSIGN(copy, RecordPassDebugString<InsertDebugMarkerCmd>(
                                      allocator, Command::InsertDebugMarker, text));
            return {};
        },
        "encoding %s.InsertDebugMarker(%s).", AsObject(this), text);
}

void ProgrammableEncoder::APIPushDebugGroup(StringView groupLabel) {
    const std::string_view text = StringViewFromApi(groupLabel);
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            std::string_view copy;
            VELT_TRY_ASSIGN(copy, RecordPassDebugString<PushDebugGroupCmd>(
                                      allocator, Command::PushDebugGroup, text));
            // Counted after the record has succeeded. If recording fails, the count and the label
            // stack stay as they were and still match the recorded commands.
            ++mDebugGroupStackSize;
            // The context receives the recorded copy, since the caller may free its own text as
            // soon as the call returns.
            mEncodingContext->PushDebugGroupLabel(copy);
            return {};
        },
        "encoding %s.PushDebugGroup(%s).", AsObject(this), text);
}

// Takes back one push. After one push and two pops, the second pop is an error with validation on;
// with validation off it records nothing and succeeds.
void ProgrammableEncoder::APIPopDebugGroup() {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (mValidationEnabled) {
                VELT_INVALID_IF(mDebugGroupStackSize == 0,
                                "PopDebugGroup called when no debug groups are currently pushed.");
            }
            // Without validation an unmatched pop is ignored: the count must
            // not wrap and the context's label stack holds nothing of ours.
            if (mDebugGroupStackSize == 0) {
                return {};
            }
            // The record has no fields to fill, so the pointer serves only the assigning macro and
            // is then discarded.
            PopDebugGroupCmd* cmd;
            VELT_TRY_ASSIGN(cmd,
                            AllocateCommand<PopDebugGroupCmd>(allocator, Command::PopDebugGroup));
            (void)cmd;
            // The count is above zero here, so it cannot wrap. As with a push, it changes together
            // with the label stack and only once the record exists.
            --mDebugGroupStackSize;
            mEncodingContext->PopDebugGroupLabel();
            return {};
        },
        "encoding %s.PopDebugGroup().", AsObject(this));
}

// The feature is required even with validation off, while the alignment and range rules apply only
// with validation on. The bytes are copied into the command memory, so the caller may reuse its
// data after the call.
void ProgrammableEncoder::APISetImmediateData(uint32_t offset, const void* data, size_t size) {
    mEncodingContext->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            DeviceBase* device = GetDevice();
            VELT_INVALID_IF(!device->HasFeature(Feature::QuorvexExperimentalImmediateData),
                            "SetImmediateData() called without "
                            "Feature::QuorvexExperimentalImmediateData supported.");
            if (mValidationEnabled) {
                const uint64_t max =
                    device->GetLimits()
                        .experimentalImmediateDataLimits.maxImmediateDataRangeByteSize;
                VELT_INVALID_IF(offset % 4 != 0, "offset (%u) is not a multiple of 4", offset);
                VELT_INVALID_IF(size % 4 != 0, "size (%u) is not a multiple of 4", size);
                VELT_INVALID_IF(offset > max,
                                "offset (%u) is larger than maxImmediateDataRangeByteSize (%u).",
                                offset, max);
                VELT_INVALID_IF(size > max,
                                "size (%u) is larger than maxImmediateDataRangeByteSize (%u).",
                                size, max);
                // The offset check above keeps max - offset from wrapping, and subtracting avoids
                // an overflowing offset + size. With a maximum of 64, offset 60 and size 8 are
                // each in range, but only 4 bytes remain, so the call is refused; size 4 would
                // pass.
                VELT_INVALID_IF(size > max - offset,
                                "offset (%u) + size (%u): is larger than "
                                "maxImmediateDataRangeByteSize (%u).",
                                offset, size, max);
            }
            // An empty write records nothing and never touches data, which may then be null. It is
            // tested after the checks, so a bad offset is still reported when validation is on.
            if (size == 0) {
                return {};
            }
            VELT_TRY((ReserveCommandWithData<SetImmediateDataCmd, uint8_t>(allocator, size)));
            SetImmediateDataCmd* cmd;
            VELT_TRY_ASSIGN(
                cmd, AllocateCommand<SetImmediateDataCmd>(allocator, Command::SetImmediateData));
            cmd->offset = offset;
            cmd->size = size;
            // Takes the number of bytes reserved above, right after the record. The record itself
            // keeps only offset and size, so size is what tells how many bytes belong to it.
            uint8_t* block = allocator->AllocateData<uint8_t>(size);
            if (block == nullptr) {
                return VELT_OUT_OF_MEMORY_ERROR(
                    "Failed to allocate memory for a recorded command.");
            }
            std::memcpy(block, data, size);
            return {};
        },
        "encoding %s.SetImmediateData(%u, %u, ...).", AsObject(this), offset, size);
}

// The count is pushes minus pops: three pushes and one pop report 2. This does not look at the
// validation setting, so a caller that skips validation has to decide that itself.
MaybeError ProgrammableEncoder::ValidateProgrammableEncoderEnd() const {
    VELT_INVALID_IF(mDebugGroupStackSize != 0,
                    "PushDebugGroup called %u time(s) without a corresponding PopDebugGroup.",
                    mDebugGroupStackSize);
    return {};
}

// Checks only and records nothing. AppendSetBindGroup repeats none of these rules, so with
// validation on this has to run first. A null group is accepted as long as it comes without
// dynamic offsets.
MaybeError ProgrammableEncoder::ValidateSetBindGroup(uint32_t index,
                                                     const BindGroupBase* group,
                                                     uint32_t dynamicOffsetCount,
                                                     const uint32_t* dynamicOffsets) const {
    VELT_INVALID_IF(index >= kMaxBindGroups, "Bind group index (%u) exceeds the maximum (%u).",
                    index, kMaxBindGroups);
    if (group == nullptr) {
        VELT_INVALID_IF(dynamicOffsetCount != 0, "The number of dynamic offsets (%u) is not zero",
                        dynamicOffsetCount);
        return {};
    }
    const DeviceBase* device = GetDevice();
    // Has to come before the layout is read, since everything below reads through the group.
    VELT_TRY(device->ValidateObject(group));

    const BindGroupLayoutInternalBase* layout = group->GetLayout();
    const uint32_t dynamicCount = layout->GetDynamicBufferCount();
    // The counts must be equal before the loop, which uses one index for the caller's offsets and
    // for the layout's bindings.
    VELT_INVALID_IF(dynamicOffsetCount != dynamicCount,
                    "The number of dynamic offsets (%u) does not match the number of dynamic "
                    "buffers (%u) in %s.",
                    dynamicOffsetCount, dynamicCount, AsObject(group->GetFrontendLayout()));

    const WGPULimits& limits = device->GetLimits().standard;
    for (uint32_t i = 0; i < dynamicOffsetCount; ++i) {
        // A layout orders its dynamic buffer bindings first.
        const BindingInfo& info = layout->GetBindingInfo(i);
        // Relies on the order of the layout: std::get throws if binding i is not a buffer.
        const auto& bufferInfo = std::get<BufferBindingInfo>(info.bindingLayout);
        // Uniform buffers use their own limit and every other buffer type uses the storage limit.
        // With an alignment of 256, offset 512 passes and 300 is refused.
        const uint64_t alignment = bufferInfo.type == wgpu::BufferBindingType::Uniform
                                       ? limits.minUniformBufferOffsetAlignment
                                       : limits.minStorageBufferOffsetAlignment;
        const uint64_t offset = dynamicOffsets[i];
        VELT_INVALID_IF(offset % alignment != 0, "Dynamic Offset[%u] (%u) is not %u byte aligned.",
                        i, offset, alignment);

        const BufferBinding binding = group->GetBindingAsBufferBinding(i);
        // The dynamic offset may move the bound range only by the room behind it. A 1024 byte
        // buffer bound at offset 256 with size 512 has 256 bytes left, so a dynamic offset of 256
        // just fits and 512 does not.
        const uint64_t bufferSize = binding.buffer->GetSize();
        // Group creation keeps offset + size within the buffer.
        if (bufferSize - binding.offset - binding.size < offset) {
            // The range already reaches the end of the buffer, so no offset but 0 can work.
            // Binding 768 bytes at offset 256 of a 1024 byte buffer is such a case, and it gets a
            // message that points to the size.
            if (binding.size == bufferSize - binding.offset) {
                return VELT_VALIDATION_ERROR(
                    "Dynamic Offset[%u] (%u) is out of bounds of %s with a size of %u and a bound "
                    "range of (offset: %u, size: %u). The binding goes to the end of the buffer "
                    "even with a dynamic offset of 0. Did you forget to specify the binding's "
                    "size?",
                    i, offset, AsObject(binding.buffer), bufferSize, binding.offset, binding.size);
            }
            return VELT_VALIDATION_ERROR(
                "Dynamic Offset[%u] (%u) is out of bounds of %s with a size of %u and a bound "
                "range of (offset: %u, size: %u).",
                i, offset, AsObject(binding.buffer), bufferSize, binding.offset, binding.size);
        }
    }
    return {};
}

// Trusts its arguments: dynamicOffsets must hold dynamicOffsetCount values, and group may be null.
MaybeError ProgrammableEncoder::AppendSetBindGroup(CommandAllocator* allocator,
                                                   uint32_t index,
                                                   BindGroupBase* group,
                                                   uint32_t dynamicOffsetCount,
                                                   const uint32_t* dynamicOffsets) const {
    // Without offsets there is no data to reserve, and dynamicOffsets is never read, so it may be
    // null.
    if (dynamicOffsetCount > 0) {
        VELT_TRY(
            (ReserveCommandWithData<SetBindGroupCmd, uint32_t>(allocator, dynamicOffsetCount)));
    }
    SetBindGroupCmd* cmd;
    VELT_TRY_ASSIGN(cmd, AllocateCommand<SetBindGroupCmd>(allocator, Command::SetBindGroup));
    cmd->index = index;
    cmd->group = group;
    // The count stored here tells how many u32 values were written behind the record; with zero,
    // none were.
    cmd->dynamicOffsetCount = dynamicOffsetCount;
    if (dynamicOffsetCount > 0) {
        uint32_t* offsets = allocator->AllocateData<uint32_t>(dynamicOffsetCount);
        if (offsets == nullptr) {
            return VELT_OUT_OF_MEMORY_ERROR("Failed to allocate memory for a recorded command.");
        }
        // The size is in bytes, so three offsets copy 12. After this the caller's array is no
        // longer needed.
        std::memcpy(offsets, dynamicOffsets, dynamicOffsetCount * sizeof(uint32_t));
    }
    return {};
}

}  // namespace velt::native
