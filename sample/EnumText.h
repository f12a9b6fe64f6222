// How the sample prints API enumerations: the enumeration's name, "::" and
// the value's name; a value without a name as the lowercase hexadecimal
// number with the "0x" prefix, zero-filled on the left to 4 characters.
#ifndef SAMPLE_ENUMTEXT_H_
#define SAMPLE_ENUMTEXT_H_

#include <string>

#include "webgpu/webgpu.h"

namespace sample {

std::string EnumText(WGPUErrorType value);
std::string EnumText(WGPUTextureFormat value);
std::string EnumText(WGPUCompositeAlphaMode value);
std::string EnumText(WGPUPresentMode value);

// The printed value without everything up to its last ':' ("BGRA8Unorm").
template <typename T>
std::string EnumValueName(T value) {
    const std::string text = EnumText(value);
    return text.substr(text.rfind(':') + 1);
}

// "<typeName>::" and `name`, or the hexadecimal form of `value` when `name`
// is null.
std::string EnumTextOf(const char* typeName, const char* name, uint32_t value);

}  // namespace sample

#endif  // SAMPLE_ENUMTEXT_H_
