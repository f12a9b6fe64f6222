/*
 * Computes SHA3-512 with a sponge of 25 lanes of 64 bits. Update XORs input into the first 72
 * bytes of the state and permutes whenever they fill up; Finalize pads the last block, permutes
 * once more and reads the digest from the front of the state. Between calls mPosition holds the
 * offset inside the current block, and it doubles as the finished marker.
 */
#include "velt/foundation/Sha3.h"

#include <bit>

namespace velt {

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Rotation offsets of the rho step, indexed by lane x + 5y.
constexpr int kRotations[25] = {
    0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14,
};

void KeccakF1600(uint64_t state[25]) {
    for (uint64_t roundConstant : kRoundConstants) {
        // theta
        uint64_t columns[5];
        for (int x = 0; x < 5; ++x) {
            columns[x] = state[x] ^ state[x + 5] ^ state[x + 10] ^ state[x + 15] ^ state[x + 20];
        }
        for (int x = 0; x < 5; ++x) {
            uint64_t d = columns[(x + 4) % 5] ^ std::rotl(columns[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5) {
                state[x + y] ^= d;
            }
        }
        // rho and pi: lane (x, y) moves to (y, 2x + 3y).
        uint64_t moved[25];
        // Moves go to a second array, since writing in place would overwrite lanes not yet read.
        // Lane (1, 0), index 1, is rotated by 1 and lands at index 0 + 5 * 2 = 10.
        for (int x = 0; x < 5; ++x) {
            for (int y = 0; y < 5; ++y) {
                moved[y + 5 * ((2 * x + 3 * y) % 5)] =
                    std::rotl(state[x + 5 * y], kRotations[x + 5 * y]);
            }
        }
        // chi
        for (int y = 0; y < 25; y += 5) {
            for (int x = 0; x < 5; ++x) {
                state[x + y] = moved[x + y] ^ (~moved[(x + 1) % 5 + y] & moved[(x + 2) % 5 + y]);
            }
        }
        // iota
        state[0] ^= roundConstant;
    }
}

// Lanes hold their bytes in little-endian order whatever the host's order.
void XorByte(uint64_t state[25], uint64_t index, uint8_t byte) {
    // Byte 10, for example, goes into lane 1, shifted left by 16 bits.
    state[index / 8] ^= uint64_t(byte) << (8 * (index % 8));
}

}  // namespace

Sha3Hasher::Sha3Hasher() : mState{} {}

void Sha3Hasher::Update(const void* data, size_t size) {
    // Without this check kRate - mPosition would wrap to a huge count and the bytes would land far
    // outside mState.
    if (mPosition == kFinished) {
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        uint64_t count = kRate - mPosition < size ? kRate - mPosition : size;
        for (uint64_t i = 0; i < count; ++i) {
            XorByte(mState, mPosition + i, bytes[i]);
        }
        bytes += count;
        size -= count;
        mPosition += count;
        // Permuting as soon as the block is full keeps mPosition below kRate, so Finalize has room
        // for its padding without an extra block.
        if (mPosition == kRate) {
            KeccakF1600(mState);
            mPosition = 0;
        }
    }
}

Sha3Hasher::Digest Sha3Hasher::Finalize() {
    if (mPosition != kFinished) {
        // With 71 bytes in the block both padding values fall on byte 71 and combine to 0x86,
        // which is why they are XORed in.
        XorByte(mState, mPosition, 0x06);
        XorByte(mState, kRate - 1, 0x80);
        KeccakF1600(mState);
        mPosition = kFinished;
    }
    Digest digest;
    for (size_t i = 0; i < digest.size(); ++i) {
        digest[i] = uint8_t(mState[i / 8] >> (8 * (i % 8)));
    }
    return digest;
}

}  // namespace velt
