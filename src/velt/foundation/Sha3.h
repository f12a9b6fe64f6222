// velt::Sha3Hasher: SHA3-512 digests of data fed in pieces.
#ifndef VELT_FOUNDATION_SHA3_H_
#define VELT_FOUNDATION_SHA3_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace velt {

// SHA3-512 (FIPS 202): Keccak-f[1600], a 72-byte rate and a 64-byte digest.
class Sha3Hasher {
  public:
    using Digest = std::array<uint8_t, 64>;

    Sha3Hasher();

    // Absorbs `size` bytes. Ignored once the hasher is finished.
    void Update(const void* data, size_t size);

    // The digest of everything absorbed. Finishes the hasher; calling it
    // again returns the same digest.
    Digest Finalize();

  private:
    static constexpr uint64_t kRate = 72;
    // Marks a finished hasher; no position inside a block has this value.
    static constexpr uint64_t kFinished = 0xC0FFEE;

    uint64_t mState[25];
    uint64_t mPosition = 0;
};

}  // namespace velt

#endif  // VELT_FOUNDATION_SHA3_H_
