/*
 * Serialises integers and strings into the key's own byte sink. Each writer appends through
 * GetSpace, so the order of calls is the order of the bytes.
 */
#include "velt/native/CacheKey.h"

#include <cstring>

namespace velt::native {

namespace {

void WriteLittleEndian(stream::Sink* sink, uint64_t value, size_t bytes) {
    uint8_t* out = static_cast<uint8_t*>(sink->GetSpace(bytes));
    // Shifting the value makes the bytes independent of the host's byte order: 0x01020304 over 4
    // bytes gives 04 03 02 01.
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

CacheKey::CacheKey() = default;

CacheKey::~CacheKey() = default;

void CacheKey::WriteU32(uint32_t value) {
    WriteLittleEndian(this, value, sizeof(uint32_t));
}

void CacheKey::WriteU64(uint64_t value) {
    WriteLittleEndian(this, value, sizeof(uint64_t));
}

void CacheKey::WriteString(std::string_view text) {
    WriteU64(text.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) {
        std::memcpy(GetSpace(text.size()), text.data(), text.size());
    }
}

void CacheKey::WriteOptionalString(WGPUStringView view) {
    const bool isNull = view.data == nullptr && view.length == WGPU_STRLEN;
    *static_cast<uint8_t*>(GetSpace(1)) = isNull ? 1 : 0;
    if (view.data == nullptr) {
        WriteString({});
    } else if (view.length == WGPU_STRLEN) {
        WriteString(std::string_view(view.data));
    } else {
        WriteString(std::string_view(view.data, view.length));
    }
}

}  // namespace velt::native
