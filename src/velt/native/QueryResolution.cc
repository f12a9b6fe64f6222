// The command encoder's query calls outside passes (ResolveQuerySet and
// WriteTimestamp), the resolve's range rules and the preparation of the
// timestamp conversion.
#include "velt/native/QueryResolution.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/QuerySet.h"
#include "velt/native/Queue.h"
#include "velt/native/StringViewUtils.h"
#include "velt/native/Toggles.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// Makes the unlabelled helper buffers of the timestamp conversion. The caller gets a reference or
// the device's creation error, and picks the usage, which here includes CopyDst each time because
// the contents arrive by a write or a copy.
ResultOrError<Ref<BufferBase>> CreateInternalBuffer(DeviceBase* device,
                                                    WGPUBufferUsage usage,
                                                    uint64_t size) {
    BufferDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    descriptor.usage = usage;
    descriptor.size = size;
    return device->CreateBuffer(&descriptor);
}

}  // namespace

// Only checks, without recording or changing anything. The order matters, because two of the
// subtractions below are valid only after an earlier test. Both objects are read at once, so they
// must have been validated before the call.
MaybeError ValidateQuerySetResolve(const QuerySetBase* querySet,
                                   uint32_t firstQuery,
                                   uint32_t queryCount,
                                   const BufferBase* destination,
                                   uint64_t destinationOffset) {
    const uint32_t count = querySet->GetQueryCount();
    // The first query has to exist even when no query is resolved: in a set of 4, firstQuery 4
    // with queryCount 0 is refused.
    VELT_INVALID_IF(firstQuery >= count,
                    "First query (%u) exceeds the number of queries (%u) in %s.", firstQuery, count,
                    AsObject(querySet));
    // The check above keeps count - firstQuery from wrapping, and this form avoids overflow in
    // firstQuery + queryCount. In a set of 8, starting at 6 leaves at most 2 queries.
    VELT_INVALID_IF(queryCount > count - firstQuery,
                    "The query range (firstQuery: %u, queryCount: %u) exceeds the number of "
                    "queries (%u) in %s.",
                    firstQuery, queryCount, count, AsObject(querySet));
    VELT_INVALID_IF(destinationOffset % kQueryResolveAlignment != 0,
                    "The destination buffer %s offset (%u) is not a multiple of %u.",
                    AsObject(destination), destinationOffset, kQueryResolveAlignment);
    // Widened before multiplying, since a large count times the result size could wrap in 32 bits.
    const uint64_t resolvedSize = uint64_t{queryCount} * kQueryResultSize;
    const uint64_t bufferSize = destination->GetSize();
    // The first test protects the subtraction in the second when the offset lies past the end. A
    // 40 byte result at offset 256 of a 288 byte buffer finds only 32 bytes left and is refused.
    VELT_INVALID_IF(bufferSize < destinationOffset || bufferSize - destinationOffset < resolvedSize,
                    "The resolved %s data size (%u) would not fit in %s with size %u at the "
                    "offset %u.",
                    AsObject(querySet), resolvedSize, AsObject(destination), bufferSize,
                    destinationOffset);
    return {};
}

// Works on values the resolve has already put in the destination, so that command must be recorded
// first. It uploads the availability flags and the parameters through the queue, then encodes a
// copy of the raw values, and last the conversion from that copy back into the destination.
MaybeError EncodeTimestampsToNanosecondsConversion(CommandEncoder* encoder,
                                                   QuerySetBase* querySet,
                                                   uint32_t firstQuery,
                                                   uint32_t queryCount,
                                                   BufferBase* destination,
                                                   uint64_t destinationOffset) {
    DeviceBase* device = encoder->GetDevice();
    // The conversion pass addresses the destination with a u32 offset; a
    // larger one would convert (and zero) values outside the resolved range.
    VELT_INVALID_IF(destinationOffset > UINT32_MAX,
                    "The destination offset (%u) of a timestamp resolve does not fit in 32 bits, "
                    "which the timestamp conversion needs.",
                    destinationOffset);

    // The flags are taken as they stand while encoding, so queries tracked later do not change
    // this upload. A vector of bool has no plain array to upload, so each flag becomes a u32:
    // true, false, true turns into 1, 0, 1. Entries without a flag keep their initial 0.
    const std::vector<bool>& flags = querySet->GetQueryAvailability();
    std::vector<uint32_t> availability(querySet->GetQueryCount(), 0);
    for (size_t i = 0; i < availability.size() && i < flags.size(); ++i) {
        availability[i] = flags[i] ? 1 : 0;
    }
    // Covers the whole query set, not just the resolved range; firstQuery travels separately in
    // the parameters.
    const uint64_t availabilitySize = uint64_t{querySet->GetQueryCount()} * sizeof(uint32_t);
    Ref<BufferBase> availabilityBuffer;
    VELT_TRY_ASSIGN(availabilityBuffer,
                    CreateInternalBuffer(device, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst,
                                         availabilitySize));
    VELT_TRY(device->GetQueue()->WriteBuffer(availabilityBuffer.Get(), 0, availability.data(),
                                             static_cast<size_t>(availabilitySize)));

    // The cast loses nothing, because offsets above UINT32_MAX were refused at the top. The toggle
    // and the timestamp period are read now, while encoding, and fixed in the uploaded values.
    const TimestampParams params(
        firstQuery, queryCount, static_cast<uint32_t>(destinationOffset),
        device->IsToggleEnabled(Toggle::TimestampQuantization) ? 0xFFFF0000u : 0xFFFFFFFFu,
        device->GetTimestampPeriodInNS());
    Ref<BufferBase> paramsBuffer;
    VELT_TRY_ASSIGN(paramsBuffer,
                    CreateInternalBuffer(device, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst,
                                         sizeof(TimestampParams)));
    // The object is uploaded byte for byte, so the member layout of TimestampParams has to be the
    // one the conversion expects.
    VELT_TRY(device->GetQueue()->WriteBuffer(paramsBuffer.Get(), 0, &params, sizeof(params)));

    // The conversion rewrites every resolved value, so a resolve covering the
    // whole destination leaves nothing to clear.
    if (!destination->IsInitialized() &&
        destination->IsFullBufferRange(destinationOffset,
                                       uint64_t{queryCount} * kQueryResultSize)) {
        // Reached only when the resolve spans the full buffer. After a partial one the flag stays
        // unset, because the bytes outside the range have still not been written.
        destination->SetInitialized(true);
    }
    // The conversion reads the resolved ticks from a copy and writes the
    // destination only (see the shader). A resolve of no query converts
    // nothing and needs no copy.
    const uint64_t resolvedSize = uint64_t{queryCount} * kQueryResultSize;
    Ref<BufferBase> resolvedBuffer;
    // Sized for at least one result, so a resolve of no query does not ask for an empty buffer.
    VELT_TRY_ASSIGN(resolvedBuffer,
                    CreateInternalBuffer(device, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst,
                                         std::max<uint64_t>(resolvedSize, kQueryResultSize)));
    if (resolvedSize > 0) {
        // Encoded between the resolve and the conversion, so it picks up the raw ticks. The copy
        // starts at 0 whatever the destination offset is, so the first resolved query is the first
        // value in it.
        encoder->InternalCopyBufferToBuffer(destination, destinationOffset, resolvedBuffer.Get(),
                                            0, resolvedSize);
    }
    return EncodeConvertTimestampsToNanoseconds(encoder, destination, availabilityBuffer.Get(),
                                                paramsBuffer.Get(), resolvedBuffer.Get(),
                                                queryCount);
}

// Records the resolve and, for timestamp queries, encodes the conversion behind it unless a toggle
// turns that off. Results of other query types stay as resolved.
void CommandEncoder::APIResolveQuerySet(QuerySetBase* querySet,
                                        uint32_t firstQuery,
                                        uint32_t queryCount,
                                        BufferBase* destination,
                                        uint64_t destinationOffset) {
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            DeviceBase* device = GetDevice();
            if (device->IsValidationEnabled()) {
                // Both objects are validated first because the range check reads the query count
                // and the buffer size from them. The query set is tracked only in this branch, so
                // not when validation is off.
                VELT_TRY(device->ValidateObject(querySet));
                VELT_TRY(device->ValidateObject(destination));
                VELT_TRY(ValidateQuerySetResolve(querySet, firstQuery, queryCount, destination,
                                                 destinationOffset));
                VELT_TRY(ValidateCanUseAs(destination, wgpu::BufferUsage::QueryResolve));
                TrackUsedQuerySet(querySet);
            }
            // Comes after the checks, so a refused call adds no buffer, but outside the branch, so
            // the buffer is noted with validation off too.
            mTopLevelBuffers.insert(destination);
            ResolveQuerySetCmd* cmd;
            VELT_TRY_ASSIGN(
                cmd, AllocateCommand<ResolveQuerySetCmd>(allocator, Command::ResolveQuerySet));
            cmd->querySet = querySet;
            cmd->firstQuery = firstQuery;
            cmd->queryCount = queryCount;
            cmd->destination = destination;
            cmd->destinationOffset = destinationOffset;
            // The record has to be complete by now: the conversion encodes further commands
            // through this same encoder, and they must follow the resolve whose values they read.
            if (querySet->GetQueryType() == WGPUQueryType_Timestamp &&
                !device->IsToggleEnabled(Toggle::DisableTimestampQueryConversion)) {
                // Held while the conversion creates buffers and writes to the queue. It is
                // released at the end of the block, also when the conversion returns an error.
                DeviceLockGuard lock = device->GetScopedLock();
                VELT_TRY(EncodeTimestampsToNanosecondsConversion(
                    this, querySet, firstQuery, queryCount, destination, destinationOffset));
            }
            return {};
        },
        "encoding %s.ResolveQuerySet(%s, %u, %u, %s, %u).", AsObject(this), AsObject(querySet),
        firstQuery, queryCount, AsObject(destination), destinationOffset);
}

void CommandEncoder::APIWriteTimestamp(QuerySetBase* querySet, uint32_t queryIndex) {
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            DeviceBase* device = GetDevice();
            // Timestamps between passes expose precise timing: an unsafe API,
            // refused even with validation skipped.
            VELT_INVALID_IF(!device->IsToggleEnabled(Toggle::AllowUnsafeApis),
                            "writeTimestamp requires enabling toggle allow_unsafe_apis.");
            // With validation off, the query set and index are used as given, so the caller must
            // then supply a valid pair.
            if (device->IsValidationEnabled()) {
                VELT_TRY(
                    ValidateTimestampQuery(device, querySet, queryIndex, Feature::TimestampQuery));
            }
            // After the check, so a refused index is never tracked, and outside the branch, so
            // tracking also happens with validation off.
            TrackQueryAvailability(querySet, queryIndex);
            WriteTimestampCmd* cmd;
            VELT_TRY_ASSIGN(cmd,
                            AllocateCommand<WriteTimestampCmd>(allocator, Command::WriteTimestamp));
            cmd->querySet = querySet;
            cmd->queryIndex = queryIndex;
            return {};
        },
        "encoding %s.WriteTimestamp(%s, %u).", AsObject(this), AsObject(querySet), queryIndex);
}

}  // namespace velt::native
