// Usage rules of command encoding.
#include "velt/native/CommandValidation.h"

#include <bit>

#include "absl/strings/str_format.h"
#include "velt/native/BindGroupValidation.h"
#include "velt/native/Buffer.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/Texture.h"

namespace velt::native {

namespace {

constexpr uint32_t kBytesPerRowAlignment = 256;
constexpr uint32_t kStrideUndefined = 0xFFFFFFFF;

struct NamedBit {
    uint64_t bit;
    const char* name;
};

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

template <size_t N>
std::string UsageToString(uint64_t usage, const NamedBit (&names)[N], const char* prefix) {
    std::string text;
    for (const NamedBit& named : names) {
        if ((usage & named.bit) != 0) {
            if (!text.empty()) {
                text += '|';
            }
            text += named.name;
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

bool IsSingleUsageOrReadOnly(uint64_t usage, uint64_t readOnlyUsages) {
    return (usage & ~readOnlyUsages) == 0 || std::has_single_bit(usage) || usage == 0;
}

const ApiObjectBase* AsObject(const ApiObjectBase* object) {
    return object;
}

}  // namespace

MaybeError ValidateCanUseAs(const BufferBase* buffer, wgpu::BufferUsage usage) {
    VELT_INVALID_IF((buffer->GetUsage() & usage) == wgpu::BufferUsage::None,
                    "%s usage (%s) doesn't include %s.", AsObject(buffer), buffer->GetUsage(),
                    usage);
    return {};
}

MaybeError ValidateCanUseAsInternal(const BufferBase* buffer, wgpu::BufferUsage usage) {
    VELT_INVALID_IF((buffer->GetInternalUsage() & usage) == wgpu::BufferUsage::None,
                    "%s internal usage (%s) doesn't include %s.", AsObject(buffer),
                    buffer->GetInternalUsage(), usage);
    return {};
}

namespace {

MaybeError ValidateTextureUsage(const TextureBase* texture,
                                wgpu::TextureUsage usage,
                                UsageValidationMode mode) {
    switch (mode) {
        case UsageValidationMode::Default:
            VELT_INVALID_IF((texture->GetUsage() & usage) == wgpu::TextureUsage::None,
                            "%s usage (%s) doesn't include %s.", AsObject(texture),
                            texture->GetUsage(), usage);
            return {};
        case UsageValidationMode::Internal:
            VELT_INVALID_IF((texture->GetInternalUsage() & usage) == wgpu::TextureUsage::None,
                            "%s internal usage (%s) doesn't include %s.", AsObject(texture),
                            texture->GetInternalUsage(), usage);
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

MaybeError ValidateSyncScopeResourceUsage(const SyncScopeResourceUsage& scope) {
    constexpr char kConflict[] =
        "%s usage (%s) includes writable usage and another usage in the same synchronization "
        "scope.";
    for (size_t i = 0; i < scope.buffers.size(); ++i) {
        const uint64_t usage = static_cast<uint64_t>(scope.bufferSyncStates[i].usage);
        VELT_INVALID_IF(
            !IsSingleUsageOrReadOnly(usage, static_cast<uint64_t>(kReadOnlyBufferUsages)),
            kConflict, AsObject(scope.buffers[i]),
            BufferUsageToString(scope.bufferSyncStates[i].usage));
    }
    // A render attachment that the expand-resolve load reads back in its own
    // pass is the one writable combination allowed.
    constexpr uint64_t kResolveLoad = static_cast<uint64_t>(wgpu::TextureUsage::RenderAttachment) |
                                      static_cast<uint64_t>(kResolveAttachmentLoadUsage);
    for (size_t i = 0; i < scope.textures.size(); ++i) {
        const TextureBase* texture = scope.textures[i];
        VELT_TRY(scope.textureSyncStates[i].Iterate(
            [&](const SubresourceRange&, const TextureSyncState& state) -> MaybeError {
                const uint64_t usage = static_cast<uint64_t>(state.usage);
                VELT_INVALID_IF(!IsSingleUsageOrReadOnly(
                                    usage, static_cast<uint64_t>(kReadOnlyTextureUsages)) &&
                                    usage != kResolveLoad,
                                kConflict, AsObject(texture), TextureUsageToString(state.usage));
                return {};
            }));
    }
    return {};
}

std::string BufferUsageToString(wgpu::BufferUsage usage) {
    return UsageToString(static_cast<uint64_t>(usage), kBufferUsageNames, "BufferUsage::0x");
}

std::string TextureUsageToString(wgpu::TextureUsage usage) {
    return UsageToString(static_cast<uint64_t>(usage), kTextureUsageNames, "TextureUsage::0x");
}

void ApplyDefaultTexelCopyBufferLayout(TexelCopyBufferLayout* layout,
                                       const TexelBlockInfo& blockInfo,
                                       const Extent3D& copyExtent) {
    // An error format has no block size; its copies fail elsewhere.
    if (blockInfo.width == 0 || blockInfo.height == 0) {
        return;
    }
    if (layout->bytesPerRow == kStrideUndefined) {
        uint64_t bytesInRow = uint64_t{copyExtent.width} / blockInfo.width * blockInfo.byteSize;
        uint64_t aligned = (bytesInRow + kBytesPerRowAlignment - 1) / kBytesPerRowAlignment *
                           kBytesPerRowAlignment;
        // A row too long for 32 bits must not wrap to a small stride that
        // later size checks would accept: it saturates at the largest
        // aligned stride, which no buffer range can hold.
        constexpr uint64_t kLargestStride =
            UINT32_MAX / kBytesPerRowAlignment * kBytesPerRowAlignment;
        layout->bytesPerRow =
            static_cast<uint32_t>(aligned < kLargestStride ? aligned : kLargestStride);
    }
    if (layout->rowsPerImage == kStrideUndefined) {
        layout->rowsPerImage = copyExtent.height / blockInfo.height;
    }
}

}  // namespace velt::native
