/*
 * Turns four WebGPU C enumerations into text: each overload casts the value to its wgpu
 * counterpart, asks velt::native for the name and passes both to EnumTextOf, which falls back on
 * HexValueText when the name is null.
 */
#include "EnumText.h"

#include "AdapterLine.h"
#include "velt/native/EnumNames_autogen.h"
#include "webgpu/webgpu_enums.h"

namespace sample {

std::string EnumTextOf(const char* typeName, const char* name, uint32_t value) {
    // The std::string from HexValueText makes the whole conditional a std::string, so `name` is
    // converted too.
    return std::string(typeName) + "::" + (name != nullptr ? name : HexValueText(value));
}

std::string EnumText(WGPUErrorType value) {
    return EnumTextOf("ErrorType", velt::native::EnumValueName(static_cast<wgpu::ErrorType>(value)),
                      value);
}

std::string EnumText(WGPUTextureFormat value) {
    return EnumTextOf("TextureFormat",
                      velt::native::EnumValueName(static_cast<wgpu::TextureFormat>(value)), value);
}

std::string EnumText(WGPUCompositeAlphaMode value) {
    return EnumTextOf("CompositeAlphaMode",
                      velt::native::EnumValueName(static_cast<wgpu::CompositeAlphaMode>(value)),
                      value);
}

std::string EnumText(WGPUPresentMode value) {
    return EnumTextOf("PresentMode",
                      velt::native::EnumValueName(static_cast<wgpu::PresentMode>(value)), value);
}

}  // namespace sample
