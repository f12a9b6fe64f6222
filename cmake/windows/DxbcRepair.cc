/*
 * Walks a DXBC container chunk by chunk, cuts one surplus word out of buffer declarations in
 * shader programs, and closes the gap wherever a length or offset is recorded. RepairDxbc works on
 * a copy of the bytes: RepairProgram edits the words of one shader chunk, then the chunk size, the
 * later offsets and the container size follow. The caller's vector is replaced at the very end, so
 * a container that proves unreadable halfway is handed back as it came. The checksum must come
 * last, since it covers the size and offset fields.
 */
#include "DxbcRepair.h"

#include <cstring>

namespace velt_windows {

namespace {

// The word is copied out because a position in the byte vector need not be aligned. It is taken in
// host byte order, which matches DXBC's little-endian words on a little-endian machine.
uint32_t ReadWord(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

void WriteWord(uint8_t* bytes, uint32_t word) {
    std::memcpy(bytes, &word, 4);
}

// `bits` must lie between 1 and 31, since a shift by 32 is undefined; the values in kShifts run
// from 4 to 23.
uint32_t RotateLeft(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

// MD5's compression function (RFC 1321, section 3.4) over one 64-byte block.
void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
    static constexpr uint32_t kSines[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static constexpr int kShifts[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,
                                        12, 17, 22, 5,  9,  14, 20, 5,  9,  14, 20, 5,  9,
                                        14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16,
                                        23, 4,  11, 16, 23, 4,  11, 16, 23, 6,  10, 15, 21,
                                        6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        words[i] = ReadWord(block + 4 * i);
    }
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int index;
        if (i < 16) {
            f = (b & c) | (~b & d);
            index = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            index = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            index = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            index = (7 * i) % 16;
        }
        // The four registers rotate one place per step. The old d is parked here because the old a
        // is still needed for the sum that becomes the new b.
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kSines[i] + words[index], kShifts[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Shader model 5 opcodes (the low 11 bits of an instruction's first token).
constexpr uint32_t kOpcodeCustomData = 0x35;
constexpr uint32_t kOpcodeDclUavRaw = 0x9d;
constexpr uint32_t kOpcodeDclUavStructured = 0x9e;
constexpr uint32_t kOpcodeDclResourceRaw = 0xa1;
constexpr uint32_t kOpcodeDclResourceStructured = 0xa2;

// The number of tokens of the operand starting at `words[0]` (its extended tokens and immediate
// indices included), or 0 when an index is relative (no declaration has one) or the operand
// runs past `count`.
size_t OperandLength(const uint32_t* words, size_t count) {
    if (count == 0) {
        return 0;
    }
    const uint32_t token = words[0];
    size_t length = 1;
    bool extended = (token >> 31) != 0;
    while (extended) {
        if (length >= count) {
            return 0;
        }
        // The top bit of each extension token tells whether another one follows, so the bounds
        // check above has to pass before this read.
        extended = (words[length] >> 31) != 0;
        ++length;
    }
    const uint32_t dimensions = (token >> 20) & 3;
    for (uint32_t d = 0; d < dimensions; ++d) {
        // Each index has a three-bit field from bit 22 up: 0 is one immediate word, 1 is two. An
        // operand with three one-word indices and no extension is 1 + 3 = 4 tokens long.
        const uint32_t representation = (token >> (22 + 3 * d)) & 7;
        if (representation == 0) {
            length += 1;
        } else if (representation == 1) {
            length += 2;
        } else {
            return 0;
        }
    }
    // The index loop adds lengths without reading the words, so one bounds check at the end is
    // enough.
    return length <= count ? length : 0;
}

// Drops the stray tokens from the shader program `words` (version and length tokens first) in
// place; returns how many were dropped, the program's new word count in `*newCount`; -1 when the
// program cannot be read.
int RepairProgram(uint32_t* words, size_t count, size_t* newCount) {
    if (count < 2 || words[1] != count) {
        return -1;
    }
    const uint32_t version = words[0];
    const bool model51 = ((version >> 4) & 0xf) == 5 && (version & 0xf) == 1;
    int dropped = 0;
    size_t at = 2;
    while (at < count) {
        const uint32_t token = words[at];
        const uint32_t opcode = token & 0x7ff;
        size_t length = (token >> 24) & 0x7f;
        if (opcode == kOpcodeCustomData) {
            if (at + 1 >= count) {
                return -1;
            }
            length = words[at + 1];
        }
        // A length of zero would keep the loop on the same token for ever, and one past the end
        // would lead the later reads out of the program.
        if (length == 0 || at + length > count) {
            return -1;
        }
        const bool raw = opcode == kOpcodeDclUavRaw || opcode == kOpcodeDclResourceRaw;
        const bool structured =
            opcode == kOpcodeDclUavStructured || opcode == kOpcodeDclResourceStructured;
        // With the top bit set the opcode token is extended and the operand does not start at the
        // next word, so such a declaration is left alone.
        if (model51 && (raw || structured) && (token >> 31) == 0) {
            const size_t operand = OperandLength(words + at + 1, length - 1);
            // Opcode token, operand, the stride of a structured buffer, the register space.
            const size_t expected = 1 + operand + (structured ? 1 : 0) + 1;
            const size_t stray = at + 1 + operand;
            // Both the length and the value must match. A raw declaration with a four-token
            // operand is expected to have 1 + 4 + 0 + 1 = 6 tokens and is cut at 7; one of 6 whose
            // register space happens to equal the token's value is kept.
            if (operand != 0 && length == expected + 1 &&
                words[stray] == kStrayDeclarationToken) {
                std::memmove(words + stray, words + stray + 1,
                             (count - stray - 1) * sizeof(uint32_t));
                --count;
                --length;
                // The length sits in bits 24 to 30; the other bits of the token are kept. The
                // local `length` was reduced too, so the step below lands on the next instruction
                // in its new place.
                words[at] = (token & ~(0x7fu << 24)) | (static_cast<uint32_t>(length) << 24);
                ++dropped;
            }
        }
        at += length;
    }
    words[1] = static_cast<uint32_t>(count);
    *newCount = count;
    return dropped;
}

}  // namespace

// `size` must be at least 20, or the subtraction below wraps. The stored checksum lies in the
// skipped bytes, so writing it does not change the result.
void ComputeDxbcChecksum(const uint8_t* container, size_t size, uint32_t checksum[4]) {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const uint8_t* data = container + 20;
    const size_t dataSize = size - 20;
    const size_t whole = dataSize - dataSize % 64;
    for (size_t at = 0; at < whole; at += 64) {
        Md5Transform(state, data + at);
    }
    const size_t left = dataSize - whole;
    const uint32_t bits = static_cast<uint32_t>(dataSize * 8);
    uint8_t block[64] = {};
    // The last block holds the bit count (4 bytes), the rest of the data, the 0x80 marker and a
    // closing word (4 bytes), so at most 55 data bytes fit. With 100 bytes of data, 36 are left,
    // the count is 800 and the closing word 201; from 56 left the data gets a block of its own.
    if (left >= 56) {
        std::memcpy(block, data + whole, left);
        block[left] = 0x80;
        Md5Transform(state, block);
        std::memset(block, 0, sizeof(block));
        WriteWord(block, bits);
        WriteWord(block + 60, (bits >> 2) | 1);
    } else {
        WriteWord(block, bits);
        std::memcpy(block + 4, data + whole, left);
        block[4 + left] = 0x80;
        WriteWord(block + 60, (bits >> 2) | 1);
    }
    Md5Transform(state, block);
    std::memcpy(checksum, state, sizeof(state));
}

DxbcRepairResult RepairDxbc(std::vector<uint8_t>* dxbc) {
    DxbcRepairResult result;
    std::vector<uint8_t>& bytes = *dxbc;
    if (bytes.size() < 32 || std::memcmp(bytes.data(), "DXBC", 4) != 0 ||
        ReadWord(&bytes[24]) != bytes.size()) {
        return result;
    }
    const uint32_t chunkCount = ReadWord(&bytes[28]);
    if (32 + size_t{chunkCount} * 4 > bytes.size()) {
        return result;
    }
    std::vector<uint8_t> repaired = bytes;
    uint32_t dropped = 0;
    for (uint32_t chunk = 0; chunk < chunkCount; ++chunk) {
        // Earlier chunks may have shrunk: every offset moves back by what was dropped before it.
        const size_t offset = ReadWord(&bytes[32 + 4 * chunk]) - size_t{dropped} * 4;
        // The eight bytes are the chunk's four-character tag and its size; both must be inside the
        // container before they are read.
        if (offset + 8 > repaired.size()) {
            return result;
        }
        WriteWord(&repaired[32 + 4 * chunk], static_cast<uint32_t>(offset));
        const uint32_t size = ReadWord(&repaired[offset + 4]);
        if (offset + 8 + size > repaired.size()) {
            return result;
        }
        if (std::memcmp(&repaired[offset], "SHEX", 4) != 0 &&
            std::memcmp(&repaired[offset], "SHDR", 4) != 0) {
            continue;
        }
        if (size % 4 != 0) {
            return result;
        }
        std::vector<uint32_t> words(size / 4);
        std::memcpy(words.data(), &repaired[offset + 8], size);
        size_t newCount = 0;
        const int count = RepairProgram(words.data(), words.size(), &newCount);
        if (count < 0) {
            return result;
        }
        if (count == 0) {
            continue;
        }
        const size_t newSize = newCount * 4;
        std::memcpy(&repaired[offset + 8], words.data(), newSize);
        // Removing the freed tail moves the later chunks forward by the same four bytes per token
        // that the offset calculation above subtracts.
        repaired.erase(repaired.begin() + static_cast<std::ptrdiff_t>(offset + 8 + newSize),
                       repaired.begin() + static_cast<std::ptrdiff_t>(offset + 8 + size));
        WriteWord(&repaired[offset + 4], static_cast<uint32_t>(newSize));
        dropped += static_cast<uint32_t>(count);
    }
    result.readable = true;
    if (dropped == 0) {
        return result;
    }
    // The new size goes in before the checksum is computed, because byte 24 is among the bytes it
    // covers.
    WriteWord(&repaired[24], static_cast<uint32_t>(repaired.size()));
    uint32_t checksum[4];
    ComputeDxbcChecksum(repaired.data(), repaired.size(), checksum);
    std::memcpy(&repaired[4], checksum, sizeof(checksum));
    bytes = std::move(repaired);
    result.repairedDeclarations = dropped;
    return result;
}

}  // namespace velt_windows
