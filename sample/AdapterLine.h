// The sample's line naming its adapter and backend.
#ifndef SAMPLE_ADAPTERLINE_H_
#define SAMPLE_ADAPTERLINE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace sample {

// `value` in lowercase hexadecimal with the "0x" prefix, zero-filled on the
// left of the whole text to 4 characters (9 gives "00x9").
std::string HexValueText(uint32_t value);

// "BackendType::" and the value's name; a value without a name as its
// lowercase hexadecimal with the "0x" prefix, zero-filled on the left to 4
// characters (9 gives "BackendType::00x9", 0x50000 "BackendType::0x50000").
std::string BackendTypeText(uint32_t backendType);

// "Using adapter \"<device>\" on <backend>.\n"
std::string AdapterLine(std::string_view deviceName, uint32_t backendType);

}  // namespace sample

#endif  // SAMPLE_ADAPTERLINE_H_
