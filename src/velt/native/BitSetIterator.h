// Visiting the set bits of a small fixed-width bit set in increasing order
// (shader stages, bind group indices, texture aspects, color attachments).
#ifndef VELT_NATIVE_BITSETITERATOR_H_
#define VELT_NATIVE_BITSETITERATOR_H_

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace velt {

// A range over the set bits of a bitset of N bits (N at most 32), yielding each
// bit's index as a T. The set is copied: changing it afterwards does not
// change the iteration.
template <size_t N, typename T = uint32_t>
class BitSetIterator {
    static_assert(N > 0 && N <= 32, "BitSetIterator works on one 32-bit word");

  public:
    explicit BitSetIterator(const std::bitset<N>& bits)
        : mBits(static_cast<uint32_t>(bits.to_ulong())) {}

    class Iterator {
      public:
        explicit Iterator(uint32_t bits) : mBits(bits) {
            if (mBits == 0) {
                mOffset = kEndOffset;
            } else {
                mCurrentBit = NextBit();
            }
        }

        T operator*() const { return static_cast<T>(mCurrentBit); }

        Iterator& operator++() {
            mBits &= ~(uint32_t{1} << (mCurrentBit - mOffset));
            mCurrentBit = NextBit();
            return *this;
        }

        // The position is the remaining bits and the word offset; the current
        // bit follows from them.
        bool operator==(const Iterator& other) const {
            return mBits == other.mBits && mOffset == other.mOffset;
        }
        bool operator!=(const Iterator& other) const { return !(*this == other); }

      private:
        // N rounded up to the next multiple of the 32-bit word.
        static constexpr uint32_t kEndOffset = 32;
        static constexpr uint32_t kWordMask = N == 32 ? ~uint32_t{0} : ((uint32_t{1} << N) - 1);

        uint32_t NextBit() {
            while (mOffset < N) {
                const uint32_t word = mBits & kWordMask;
                if (word != 0) {
                    return mOffset + static_cast<uint32_t>(__builtin_ctz(word));
                }
                // A single-word set has nothing above it: the shift by the
                // whole word width is written as clearing it.
                mBits = 0;
                mOffset += 32;
            }
            return 0;
        }

        uint32_t mBits;
        uint32_t mCurrentBit = 0;
        uint32_t mOffset = 0;
    };

    Iterator begin() const { return Iterator(mBits); }
    Iterator end() const { return Iterator(0); }

  private:
    uint32_t mBits;
};

// Iterates the set bits of `bits`, e.g. `for (uint32_t i : IterateBitSet(mask))`.
template <typename T = uint32_t, size_t N>
BitSetIterator<N, T> IterateBitSet(const std::bitset<N>& bits) {
    return BitSetIterator<N, T>(bits);
}

// An iterator over the set slots of an 8-slot set (color attachments), for
// walks that keep their own position between steps:
//   for (auto it = SetBitIterator8::Begin(mask); it != SetBitIterator8::End();
//        it.Advance()) { use(it.GetIndex()); }
// Never advance it past End.
class SetBitIterator8 {
  public:
    static SetBitIterator8 Begin(const std::bitset<8>& bits) {
        SetBitIterator8 it;
        it.mBits = static_cast<uint32_t>(bits.to_ulong());
        if (it.mBits == 0) {
            it.mOffset = kEndOffset;
        } else {
            it.mIndex = static_cast<uint32_t>(__builtin_ctz(it.mBits & kSlotMask));
        }
        return it;
    }
    static SetBitIterator8 End() {
        SetBitIterator8 it;
        it.mOffset = kEndOffset;
        return it;
    }

    uint32_t GetIndex() const { return mIndex; }

    void Advance() {
        mBits &= ~(uint32_t{1} << (mIndex - mOffset));
        while (mOffset < 8) {
            const uint32_t slots = mBits & kSlotMask;
            if (slots != 0) {
                mIndex = mOffset + static_cast<uint32_t>(__builtin_ctz(slots));
                return;
            }
            mBits = 0;
            mOffset += 32;
        }
        mIndex = 0;
    }

    // The current index follows from the remaining bits and the offset.
    bool operator==(const SetBitIterator8& other) const {
        return mBits == other.mBits && mOffset == other.mOffset;
    }
    bool operator!=(const SetBitIterator8& other) const { return !(*this == other); }

  private:
    static constexpr uint32_t kSlotMask = 0xFF;
    static constexpr uint32_t kEndOffset = 32;

    uint32_t mBits = 0;
    uint32_t mIndex = 0;
    uint32_t mOffset = 0;
};

}  // namespace velt

#endif  // VELT_NATIVE_BITSETITERATOR_H_
