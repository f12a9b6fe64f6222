// Usage rules of command encoding.
#include "velt/native/CommandValidation.h"

#include <bit>
#include <cmath>

#include "absl/strings/str_format.h"
#include "velt/native/Adapter.h"
#include "velt/native/Buffer.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/Limits.h"
#include "velt/native/QuerySet.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

// Checks the arguments of command encoding and turns the first broken rule into a validation
// error; an empty result means success. Some checks look at one object, such as whether its usage
// allows an operation, while the synchronization scope check looks at the usages gathered for many
// resources. The private helpers turn usage masks and objects into text for the messages.
// ApplyDefaultTexelCopyBufferLayout differs from the checks: it rewrites the caller's layout in
// place and reports nothing. No state is kept between calls, so results depend only on the
// arguments and what they refer to.
constexpr uint32_t kBytesPerRowAlignment = 256;
// Marks a stride the caller left out; ApplyDefaultTexelCopyBufferLayout replaces it with a
// computed one.
constexpr uint32_t kStrideUndefined = 0xFFFFFFFF;

// Each entry must hold exactly one bit, since UsageToString tests and clears entries one at a
// time.
struct NamedBit {
    uint64_t bit;
    const char* name;
};

// Table order sets the order of names in messages, so 0x140 prints as "Indirect|Uniform" although
// 0x40 is the lower bit. The values are written out by hand and must stay equal to the usage
// enum's bits.
constexpr NamedBit kBufferUsageNames[] = {
    {0x10, "Index"},
    {0x20, "Vertex"},
    {0x100, "Indirect"},
    {0x40, "Uniform"},
    {0x80, "Storage(read-write)"},
    {0x40000000, "Storage(read-only)"},
};

constexpr NamedBit kTextureUsageNames[] = {
    {0x4, "TextureBinding"},
    {0x8, "Storage(read-write)"},
    {0x4000000, "Storage(write-only)"},
    {0x8000000, "Storage(read-only)"},
    {0x10, "RenderAttachment"},
    {0x10000000, "RenderAttachment(read-only)"},
};

// Joins the names of the known bits with '|' and adds whatever is left as one hex number after the
// prefix. With the buffer table, 0x48 gives "Uniform|BufferUsage::0x8". A usage of zero gives an
// empty string.
template <size_t N>
std::string UsageToString(uint64_t usage, const NamedBit (&names)[N], const char* prefix) {
    std::string text;
    for (const NamedBit& named : names) {
        if ((usage & named.bit) != 0) {
            if (!text.empty()) {
                text += '|';
            }
            text += named.name;
            // Clearing each named bit leaves only the bits without a name for the hex part below.
            usage &= ~named.bit;
        }
    }
    if (usage != 0) {
        if (!text.empty()) {
            text += '|';
        }
        absl::StrAppendFormat(&text, "%s%x", prefix, usage);
    }
    return text;
}

// Accepts any mix of read-only bits, or a single bit of any kind. With a read-only mask of 0x70,
// 0x30 passes as all read-only and 0x80 passes as a single bit, but 0xA0 fails because 0x80 is
// writable and shares the mask with 0x20. Zero passes.
bool IsSingleUsageOrReadOnly(uint64_t usage, uint64_t readOnlyUsages) {
    return (usage & ~readOnlyUsages) == 0 || std::has_single_bit(usage) || usage == 0;
}

// Converts to the base pointer so that buffers, textures and views reach the %s formatting as one
// type.
const ApiObjectBase* AsCommandObject(const ApiObjectBase* object) {
    return object;
}

}  // namespace

// Passes when at least one requested bit is present, not when all are. A buffer with 0x48 passes a
// request for 0xC0 because they share 0x40, so a caller that needs several usages must ask for
// each one separately.
MaybeError ValidateCanUseAs(const BufferBase* buffer, wgpu::BufferUsage usage) {
    VELT_INVALID_IF((buffer->GetUsage() & usage) == wgpu::BufferUsage::None,
                    "%s usage (%s) doesn't include %s.", AsCommandObject(buffer),
                    buffer->GetUsage(), usage);
    return {};
}

// Applies the same overlap test to the internal usage, so the answer can differ from
// ValidateCanUseAs wherever the two usage sets differ.
MaybeError ValidateCanUseAsInternal(const BufferBase* buffer, wgpu::BufferUsage usage) {
    VELT_INVALID_IF((buffer->GetInternalUsage() & usage) == wgpu::BufferUsage::None,
                    "%s internal usage (%s) doesn't include %s.", AsCommandObject(buffer),
                    buffer->GetInternalUsage(), usage);
    return {};
}

namespace {

// The texture and texture view forms: both carry an application usage and
// an internal usage.
template <typename T>
MaybeError ValidateTextureUsage(const T* object,
                                wgpu::TextureUsage usage,
                                UsageValidationMode mode) {
    // A new mode needs its own case here; without one it would reach the final return and accept
    // any object.
    switch (mode) {
        case UsageValidationMode::Default:
            VELT_INVALID_IF((object->GetUsage() & usage) == wgpu::TextureUsage::None,
                            "%s usage (%s) doesn't include %s.", AsCommandObject(object),
                            object->GetUsage(), usage);
            return {};
        case UsageValidationMode::Internal:
            VELT_INVALID_IF((object->GetInternalUsage() & usage) == wgpu::TextureUsage::None,
                            "%s internal usage (%s) doesn't include %s.", AsCommandObject(object),
                            object->GetInternalUsage(), usage);
            return {};
    }
    // A mode value outside the enum checks nothing.
    return {};
}

}  // namespace

MaybeError ValidateCanUseAs(const TextureBase* texture,
                            wgpu::TextureUsage usage,
                            UsageValidationMode mode) {
    return ValidateTextureUsage(texture, usage, mode);
}

// Judges the view by the usage the view itself reports, not by asking its texture.
MaybeError ValidateCanUseAs(const TextureViewBase* view,
                            wgpu::TextureUsage usage,
                            UsageValidationMode mode) {
    return ValidateTextureUsage(view, usage, mode);
}

// Buffers are judged whole, with one merged usage each, while textures are judged per subresource
// range. The first conflict found ends the check, and buffers are looked at first.
MaybeError ValidateSyncScopeResourceUsage(const SyncScopeResourceUsage& scope) {
    constexpr char kConflict[] =
        "%s usage (%s) includes writable usage and another usage in the same synchronization "
        "scope.";
    for (size_t i = 0; i < scope.buffers.size(); ++i) {
        // buffers and bufferSyncStates are parallel arrays, so index i must mean the same buffer
        // in both; textures and textureSyncStates pair up the same way.
        const uint64_t usage = static_cast<uint64_t>(scope.bufferSyncStates[i].usage);
        VELT_INVALID_IF(
            !IsSingleUsageOrReadOnly(usage, static_cast<uint64_t>(kReadOnlyBufferUsages)),
            kConflict, AsCommandObject(scope.buffers[i]),
            BufferUsageToString(scope.bufferSyncStates[i].usage));
    }
    // A render attachment that the expand-resolve load reads back in its own
    // pass is the one writable combination allowed.
    constexpr uint64_t kResolveLoad = static_cast<uint64_t>(wgpu::TextureUsage::RenderAttachment) |
                                      static_cast<uint64_t>(kResolveAttachmentLoadUsage);
    for (size_t i = 0; i < scope.textures.size(); ++i) {
        const TextureBase* texture = scope.textures[i];
        // Each range carries its own state, so writing one mip level while sampling another is no
        // conflict. An error returned by the lambda comes back through Iterate and ends the outer
        // loop.
        VELT_TRY(scope.textureSyncStates[i].Iterate(
            [&](const SubresourceRange&, const TextureSyncState& state) -> MaybeError {
                const uint64_t usage = static_cast<uint64_t>(state.usage);
                // The exception needs the exact pair of bits: adding a third usage, such as
                // TextureBinding, makes the comparison fail and the conflict is reported.
                VELT_INVALID_IF(!IsSingleUsageOrReadOnly(
                                    usage, static_cast<uint64_t>(kReadOnlyTextureUsages)) &&
                                    usage != kResolveLoad,
                                kConflict, AsCommandObject(texture),
                                TextureUsageToString(state.usage));
                return {};
            }));
    }
    return {};
}

std::string BufferUsageToString(wgpu::BufferUsage usage) {
    return UsageToString(static_cast<uint64_t>(usage), kBufferUsageNames, "BufferUsage::0x");
}

// For example, 0x15 gives "TextureBinding|RenderAttachment|TextureUsage::0x1".
std::string TextureUsageToString(wgpu::TextureUsage usage) {
    return UsageToString(static_cast<uint64_t>(usage), kTextureUsageNames, "TextureUsage::0x");
}

// Fills in only the strides that hold the undefined marker; explicit values stay as they are, even
// when they break a rule. The divisions drop partial blocks, so the extent should be a whole
// number of blocks.
void ApplyDefaultTexelCopyBufferLayout(TexelCopyBufferLayout* layout,
                                       const TexelBlockInfo& blockInfo,
                                       const Extent3D& copyExtent) {
    // An error format has no block size; its copies fail elsewhere.
    if (blockInfo.width == 0 || blockInfo.height == 0) {
        return;
    }
    if (layout->bytesPerRow == kStrideUndefined) {
        // Widening to 64 bits before multiplying keeps a large width from wrapping. A row of 100
        // texels with 1x1 blocks of 4 bytes takes 400 bytes, which the next step rounds up to 512;
        // a width of zero stays 0.
        uint64_t bytesInRow = uint64_t{copyExtent.width} / blockInfo.width * blockInfo.byteSize;
        uint64_t aligned = (bytesInRow + kBytesPerRowAlignment - 1) / kBytesPerRowAlignment *
                           kBytesPerRowAlignment;
        // A row too long for 32 bits must not wrap to a small stride that
        // later size checks would accept: it saturates at the largest
        // aligned stride, which no buffer range can hold.
        constexpr uint64_t kLargestStride =
            UINT32_MAX / kBytesPerRowAlignment * kBytesPerRowAlignment;
        // The cap is 4294967040, which is below kStrideUndefined, so a saturated stride is never
        // mistaken for one left out.
        layout->bytesPerRow =
            static_cast<uint32_t>(aligned < kLargestStride ? aligned : kLargestStride);
    }
    // Rows are counted in blocks: a height of 16 with 4-texel-high blocks gives 4.
    if (layout->rowsPerImage == kStrideUndefined) {
        layout->rowsPerImage = copyExtent.height / blockInfo.height;
    }
}

namespace {

// Marks a pass timestamp index that the caller left out, meaning no write at that end of the pass.
constexpr uint32_t kQueryIndexUndefined = 0xFFFFFFFF;

const ApiObjectBase* AsQuerySetObject(const QuerySetBase* querySet) {
    return querySet;
}

}  // namespace

// Goes from the general to the specific: feature, chained structs, query set, query type, then the
// two indices. Each step relies on the ones before it, so the order also decides which error a
// caller sees.
MaybeError ValidatePassTimestampWrites(const DeviceBase* device,
                                       const PassTimestampWrites* timestampWrites) {
    VELT_INVALID_IF(!device->HasFeature(Feature::TimestampQuery),
                    "Timestamp queries used without the timestamp-query feature enabled.");
    VELT_TRY(ValidateAndUnpack(timestampWrites));
    const QuerySetBase* querySet = FromAPI(timestampWrites->querySet);
    // Must come before the type and count are read from the query set.
    VELT_TRY(device->ValidateObject(querySet));
    VELT_INVALID_IF(querySet->GetQueryType() != WGPUQueryType_Timestamp,
                    "The type of %s is not %s.", AsQuerySetObject(querySet),
                    wgpu::QueryType::Timestamp);
    const uint32_t count = querySet->GetQueryCount();
    const uint32_t beginning = timestampWrites->beginningOfPassWriteIndex;
    const uint32_t end = timestampWrites->endOfPassWriteIndex;
    // Valid indices run from 0 to count - 1, so a set of 4 accepts 3 and rejects 4. The undefined
    // marker is exempted first, since it would otherwise count as out of range.
    VELT_INVALID_IF(beginning != kQueryIndexUndefined && beginning >= count,
                    "beginningOfPassWriteIndex (%u) exceeds the number of queries (%u) in %s.",
                    beginning, count, AsQuerySetObject(querySet));
    VELT_INVALID_IF(end != kQueryIndexUndefined && end >= count,
                    "endOfPassWriteIndex (%u) exceeds the number of queries (%u) in %s.", end,
                    count, AsQuerySetObject(querySet));
    // Has to precede the equality test: two undefined indices are also equal, and would be
    // reported there as 4294967295 twice.
    VELT_INVALID_IF(beginning == kQueryIndexUndefined && end == kQueryIndexUndefined,
                    "Both beginningOfPassWriteIndex and endOfPassWriteIndex are undefined.");
    // Past the check above, equality can only mean two real indices, where both writes would land
    // in the same query.
    VELT_INVALID_IF(beginning == end,
                    "beginningOfPassWriteIndex (%u) is equal to endOfPassWriteIndex (%u).",
                    beginning, end);
    return {};
}

// The caller chooses which feature is required. The index has no undefined value here: 0xFFFFFFFF
// fails the range check like any other index that is too large.
MaybeError ValidateTimestampQuery(const DeviceBase* device,
                                  const QuerySetBase* querySet,
                                  uint32_t queryIndex,
                                  Feature requiredFeature) {
    VELT_TRY(device->ValidateObject(querySet));
    VELT_INVALID_IF(!device->HasFeature(requiredFeature),
                    "Timestamp queries used without the %s feature enabled.",
                    ToAPIFeature(requiredFeature));
    VELT_INVALID_IF(querySet->GetQueryType() != WGPUQueryType_Timestamp,
                    "The type of %s is not %s.", AsQuerySetObject(querySet),
                    wgpu::QueryType::Timestamp);
    VELT_INVALID_IF(queryIndex >= querySet->GetQueryCount(),
                    "Query index (%u) exceeds the number of queries (%u) in %s.", queryIndex,
                    querySet->GetQueryCount(), AsQuerySetObject(querySet));
    return {};
}

// Treats the storage as a row of equal slots and lets each slot belong to at most one attachment.
// Slots that no attachment claims are allowed, and so is a total size of zero without attachments.
MaybeError ValidatePLSInfo(const DeviceBase* device,
                           uint64_t totalPixelLocalStorageSize,
                           const std::vector<StorageAttachmentPlacement>& storageAttachments) {
    // Either one of the two features is enough.
    VELT_INVALID_IF(!device->HasFeature(Feature::PixelLocalStorageCoherent) &&
                        !device->HasFeature(Feature::PixelLocalStorageNonCoherent),
                    "Pixel Local Storage feature used without either of the "
                    "pixel-local-storage-coherent or pixel-local-storage-non-coherent features "
                    "enabled.");
    VELT_INVALID_IF(totalPixelLocalStorageSize % kPLSSlotByteSize != 0,
                    "totalPixelLocalStorageSize (%i) is not a multiple of %i.",
                    totalPixelLocalStorageSize, kPLSSlotByteSize);
    VELT_INVALID_IF(totalPixelLocalStorageSize > kMaxPLSSize,
                    "totalPixelLocalStorageSize (%i) is larger than maxPixelLocalStorageSize (%i).",
                    totalPixelLocalStorageSize, kMaxPLSSize);

    constexpr size_t kSlotCount = kMaxPLSSize / kPLSSlotByteSize;
    constexpr size_t kFree = SIZE_MAX;
    // Each entry holds the index of the attachment that claimed the slot. The four initializers
    // must match kSlotCount: with more slots, the rest would start at 0 and look claimed by
    // attachment 0.
    size_t owners[kSlotCount] = {kFree, kFree, kFree, kFree};
    for (size_t i = 0; i < storageAttachments.size(); ++i) {
        const StorageAttachmentPlacement& attachment = storageAttachments[i];
        const Format* format = nullptr;
        VELT_TRY_ASSIGN(format, device->GetInternalFormat(attachment.format));
        const uint64_t width = format->GetAspectInfo(Aspect::Color).block.byteSize;
        VELT_INVALID_IF(attachment.offset % kPLSSlotByteSize != 0,
                        "storageAttachments[%i].offset (%i) is not a multiple of %i.", i,
                        attachment.offset, kPLSSlotByteSize);
        // Bounding the offset first keeps offset + width below from wrapping around to a small sum
        // that would seem to fit.
        VELT_INVALID_IF(
            attachment.offset > kMaxPLSSize,
            "storageAttachments[%i].offset (%i) is larger than maxPixelLocalStorageSize "
            "(%i).",
            i, attachment.offset, kMaxPLSSize);
        // The end is exclusive, so with a total of 8, a 4-byte format fits at offset 4 (ending at
        // 8) but not at offset 8 (ending at 12).
        VELT_INVALID_IF(
            attachment.offset + width > totalPixelLocalStorageSize,
            "storageAttachments[%i]'s footprint [%i, %i) does not fit in the total size "
            "(%i).",
            i, attachment.offset, attachment.offset + width, totalPixelLocalStorageSize);
        // The footprint check keeps the slot inside the storage, since
        // every storage-attachment format is at least one byte wide; a
        // zero-width format at offset 16 is stopped here instead.
        const size_t slot = static_cast<size_t>(attachment.offset / kPLSSlotByteSize);
        if (slot >= kSlotCount) {
            return VELT_VALIDATION_ERROR(
                "storageAttachments[%i]'s footprint [%i, %i) does not fit in the total size (%i).",
                i, attachment.offset, attachment.offset + width, totalPixelLocalStorageSize);
        }
        // Storing the index rather than a flag lets the message name both attachments; the later
        // one in the list is reported first.
        VELT_INVALID_IF(owners[slot] != kFree,
                        "storageAttachments[%i] and storageAttachment[%i] conflict.", i,
                        owners[slot]);
        owners[slot] = i;
    }
    return {};
}

// Returns text to append straight after another sentence, hence the leading space.
std::string HigherLimitHint(const char* limitName, uint64_t value, uint64_t adapterLimit) {
    // If even the adapter's limit is too small for the value, requesting more would not help, so
    // no hint is given. A value equal to the adapter limit still gets one.
    if (value > adapterLimit) {
        return {};
    }
    return absl::StrFormat(
        " This adapter supports a higher %s of %u, which can be specified in requiredLimits when "
        "calling requestDevice(). Limits differ by hardware, so always check the adapter limits "
        "prior to requesting a higher limit.",
        limitName, adapterLimit);
}

// Adds up the formats in order, padding before each to its component alignment, so the order
// changes the total. A format of cost 1 and alignment 1 followed by one of cost 16 and alignment 4
// gives 1, padded to 4, then 20; the reverse order gives 17.
MaybeError ValidateColorAttachmentBytesPerSample(const DeviceBase* device,
                                                 const std::vector<const Format*>& formats) {
    uint32_t total = 0;
    for (const Format* format : formats) {
        const uint32_t alignment = format->renderTargetComponentAlignment;
        // An alignment of 0 or 1 needs no padding, and skipping it also avoids dividing by zero.
        if (alignment > 1) {
            total = (total + alignment - 1) / alignment * alignment;
        }
        total += format->renderTargetPixelByteCost;
    }
    const uint32_t limit = device->GetLimits().standard.maxColorAttachmentBytesPerSample;
    if (total <= limit) {
        return {};
    }
    // The list of formats is built only after the limit is exceeded, so the passing path does no
    // string work.
    std::string formatsText = "[ ";
    for (const Format* format : formats) {
        absl::StrAppendFormat(&formatsText, "%s ", format->format);
    }
    formatsText += "]";
    // The hint compares against what the adapter offers, not the limit this device was created
    // with.
    const uint32_t adapterLimit =
        device->GetAdapter()->GetLimits().standard.maxColorAttachmentBytesPerSample;
    return VELT_VALIDATION_ERROR(
        "Total color attachment bytes per sample (%u) exceeds maximum (%u) with formats (%s).%s",
        total, limit, formatsText,
        HigherLimitHint("maxColorAttachmentBytesPerSample", total, adapterLimit));
}

// Checks only that the four components are finite; negative values and values above 1 pass.
MaybeError ValidateColor(const char* name, const Color& color) {
    VELT_INVALID_IF(!std::isfinite(color.r) || !std::isfinite(color.g) || !std::isfinite(color.b) ||
                        !std::isfinite(color.a),
                    "Color %s (%s) contains a NaN or Inf.", name, &color);
    return {};
}

// Rejects NaN and both infinities, and sets no range for finite values.
MaybeError ValidateFloat(const char* name, float value) {
    VELT_INVALID_IF(!std::isfinite(value), "%s (%f) is Nan or Inf.", name, value);
    return {};
}

}  // namespace velt::native
