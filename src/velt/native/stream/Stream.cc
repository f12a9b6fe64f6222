// Stream writers and readers.
#include "velt/native/stream/Stream.h"

#include <cstring>
#include <span>

namespace velt::native::stream {

namespace {

// Shifts take the bytes out least significant first, so the host's byte order does not matter:
// 0x01020304 in 4 bytes gives 04 03 02 01. `bytes` must not exceed 8, as a shift by 64 or more is
// undefined.
void WriteLittleEndian(Sink* sink, uint64_t value, size_t bytes) {
    uint8_t* out = static_cast<uint8_t*>(sink->GetSpace(bytes));
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint64_t ReadLittleEndian(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the widening cast the byte would be promoted to int, where the shifts by 32 and
        // more for an 8-byte value are undefined.
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

}  // namespace

void StreamIn(Sink* sink, uint32_t value) {
    WriteLittleEndian(sink, value, sizeof(value));
}

void StreamIn(Sink* sink, uint64_t value) {
    WriteLittleEndian(sink, value, sizeof(value));
}

void StreamIn(Sink* sink, bool value) {
    *static_cast<uint8_t*>(sink->GetSpace(1)) = value ? 1 : 0;
}

void StreamIn(Sink* sink, std::string_view value) {
    // The cast fixes the prefix at eight bytes and picks the overload; where size_t is another
    // type than uint64_t, the call would be ambiguous.
    StreamIn(sink, static_cast<uint64_t>(value.size()));
    // An empty view may hold null data, which memcpy must not be given even for zero bytes.
    if (!value.empty()) {
        std::memcpy(sink->GetSpace(value.size()), value.data(), value.size());
    }
}

void StreamIn(Sink* sink, std::u16string_view value) {
    StreamIn(sink, static_cast<uint64_t>(value.size()));
    for (char16_t unit : value) {
        WriteLittleEndian(sink, unit, sizeof(unit));
    }
}

void StreamInApiString(Sink* sink, WGPUStringView value) {
    // The flag is what tells {null, WGPU_STRLEN} from a defined empty string: both go on to write
    // the same eight zero bytes.
    StreamIn(sink, value.data == nullptr && value.length == WGPU_STRLEN);
    if (value.data == nullptr) {
        StreamIn(sink, std::string_view());
    } else if (value.length == WGPU_STRLEN) {
        StreamIn(sink, std::string_view(value.data));
    } else {
        StreamIn(sink, std::string_view(value.data, value.length));
    }
}

// No field is tagged, so the order of these calls is the layout; moving or adding one changes the
// bytes of everything written from an adapter info.
void StreamIn(Sink* sink, const WGPUAdapterInfo& info) {
    StreamInApiString(sink, info.vendor);
    StreamInApiString(sink, info.architecture);
    StreamInApiString(sink, info.device);
    StreamInApiString(sink, info.description);
    StreamIn(sink, static_cast<uint32_t>(info.backendType));
    StreamIn(sink, static_cast<uint32_t>(info.adapterType));
    StreamIn(sink, info.vendorID);
    StreamIn(sink, info.deviceID);
    StreamIn(sink, info.subgroupMinSize);
    StreamIn(sink, info.subgroupMaxSize);
}

void StreamIn(Sink* sink, const WGPUVeltCacheDeviceDescriptor& descriptor) {
    StreamInApiString(sink, descriptor.isolationKey);
}

MaybeError StreamOut(Source* source, uint32_t* value) {
    std::span<const uint8_t> bytes;
    VELT_TRY_ASSIGN(bytes, source->Read(sizeof(*value)));
    *value = static_cast<uint32_t>(ReadLittleEndian(bytes));
    return {};
}

MaybeError StreamOut(Source* source, uint64_t* value) {
    std::span<const uint8_t> bytes;
    VELT_TRY_ASSIGN(bytes, source->Read(sizeof(*value)));
    *value = ReadLittleEndian(bytes);
    return {};
}

MaybeError StreamOut(Source* source, std::string* value) {
    uint64_t length = 0;
    VELT_TRY(StreamOut(source, &length));
    std::span<const uint8_t> bytes;
    // If this read fails the length has already been consumed, and the source is not rewound to
    // before it.
    VELT_TRY_ASSIGN(bytes, source->Read(length));
    value->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
}

MaybeError StreamOut(Source* source, Blob* value) {
    uint64_t size = 0;
    VELT_TRY(StreamOut(source, &size));
    if (size == 0) {
        *value = Blob();
        return {};
    }
    std::span<const uint8_t> bytes;
    VELT_TRY_ASSIGN(bytes, source->Read(size));
    // Memory is allocated after the source has granted the bytes, so a size larger than what is
    // left fails before it can size a blob. `*value` is replaced once the copy is complete.
    Blob blob = CreateBlob(bytes.size());
    std::memcpy(blob.Data(), bytes.data(), bytes.size());
    *value = std::move(blob);
    return {};
}

}  // namespace velt::native::stream
