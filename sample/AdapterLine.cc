#include "AdapterLine.h"

#include <array>

namespace sample {

std::string HexValueText(uint32_t value) {
    std::string hex;
    for (; value != 0; value >>= 4) {
        hex.insert(hex.begin(), "0123456789abcdef"[value & 0xF]);
    }
    if (hex.empty()) {
        // Not `hex = "0"`: g++ 12 at -O3 warns falsely (-Wrestrict) inside that assignment.
        hex.push_back('0');
    }
    std::string number = "0x" + hex;
    // The fill goes before the prefix, as a stream's zero fill of the whole
    // field does.
    if (number.size() < 4) {
        number.insert(0, 4 - number.size(), '0');
    }
    return number;
}

std::string BackendTypeText(uint32_t backendType) {
    static constexpr std::array<std::string_view, 9> kNames = {
        "Undefined", "Null", "WebGPU", "D3D11", "D3D12", "Metal", "Vulkan", "OpenGL", "OpenGLES"};
    std::string text = "BackendType::";
    if (backendType < kNames.size()) {
        text += kNames[backendType];
        return text;
    }
    return text + HexValueText(backendType);
}

std::string AdapterLine(std::string_view deviceName, uint32_t backendType) {
    std::string line = "Using adapter \"";
    line += deviceName;
    line += "\" on ";
    line += BackendTypeText(backendType);
    line += ".\n";
    return line;
}

}  // namespace sample
