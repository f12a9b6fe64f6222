// Test support of the Windows stage: a repair of the DXBC that Wine 10's shader compiler
// (vkd3d-shader 1.14) writes for shader model 5.1.
//
// vkd3d-shader writes one extra token, 0x00004444, after the operand of every raw or structured
// buffer declaration (dcl_resource_raw, dcl_resource_structured, dcl_uav_raw,
// dcl_uav_structured) and counts it in the declaration's length. In shader model 5.0 nothing
// follows the operand (and the stride) there, and readers skip the token by the length; in 5.1
// the register space follows, so a reader takes the stray token for the space (17476) and the
// binding is not found. The repair drops the token, shortens the declaration, the shader chunk
// and the container, and recomputes the container's checksum.
#ifndef CMAKE_WINDOWS_DXBCREPAIR_H_
#define CMAKE_WINDOWS_DXBCREPAIR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velt_windows {

// The token vkd3d-shader 1.14 writes after the operand of buffer declarations.
constexpr uint32_t kStrayDeclarationToken = 0x00004444;

// The checksum of a DXBC container (its bytes 4 to 20): the MD5 compression function run over
// the container after its first 20 bytes, with DXBC's own final block (the bit count first and
// (bits >> 2) | 1 last, instead of MD5's length at the end), read out as the four state words.
void ComputeDxbcChecksum(const uint8_t* container, size_t size, uint32_t checksum[4]);

// What RepairDxbc did.
struct DxbcRepairResult {
    // False when the bytes are no DXBC container this code can read (left as they are).
    bool readable = false;
    // The declarations whose stray token was dropped.
    uint32_t repairedDeclarations = 0;
};

// Drops the stray token from every raw or structured buffer declaration of a shader model 5.1
// shader chunk in `dxbc` and recomputes the checksum; anything else (other shader models, no such
// declaration, a declaration already of the right length) is left byte for byte.
DxbcRepairResult RepairDxbc(std::vector<uint8_t>* dxbc);

}  // namespace velt_windows

#endif  // CMAKE_WINDOWS_DXBCREPAIR_H_
