// The set of features an adapter supports or a device enabled, indexed by
// Velt's feature index, and the visit of its members in index order.
#ifndef VELT_NATIVE_FEATURESSET_H_
#define VELT_NATIVE_FEATURESSET_H_

#include <array>
#include <cstdint>

#include "velt/native/Features.h"

struct WGPUSupportedFeatures;

namespace velt::native {

// A 76-bit set over the feature indices, held as two 64-bit words: index i is
// bit i % 64 of word i / 64. A new set is empty.
class FeaturesSet {
  public:
    // Visits the members in ascending index order. Scans each word from its
    // lowest set bit; an exhausted word moves on to the next one.
    class Iterator {
      public:
        Feature operator*() const { return static_cast<Feature>(mOffset + mCurrentBit); }
        Iterator& operator++();
        bool operator==(const Iterator& other) const = default;

      private:
        friend class FeaturesSet;
        Iterator(const std::array<uint64_t, 2>* words, uint32_t wordIndex);
        void SkipEmptyWords();

        const std::array<uint64_t, 2>* mWords;
        // Remaining bits of the current word and where that word starts; the
        // end position has the offset 128 (past the last word) and no bits.
        uint64_t mRemaining = 0;
        uint32_t mOffset = 0;
        uint32_t mCurrentBit = 0;
    };

    // Adds the feature an API value names. A value that names no feature is
    // a bug in the caller (values are validated before they get here) and
    // stops the process.
    void EnableFeature(wgpu::FeatureName feature);
    // Adds a feature by index; an index outside the table stops the process
    // likewise.
    void Enable(Feature feature);

    bool IsEnabled(Feature feature) const;
    // False for a value that names no feature.
    bool IsEnabled(wgpu::FeatureName feature) const;

    uint32_t Count() const;

    // Fills the caller's record: the member count, and a new array (freed by
    // the supported-features free-members entry point) of the members' API
    // values in index order, or null when the set is empty. A null record is
    // left alone.
    void EnumerateFeatures(WGPUSupportedFeatures* supportedFeatures) const;

    const std::array<uint64_t, 2>& Words() const { return mWords; }

    Iterator begin() const;
    Iterator end() const;

    bool operator==(const FeaturesSet& other) const = default;

  private:
    std::array<uint64_t, 2> mWords = {0, 0};
};

}  // namespace velt::native

#endif  // VELT_NATIVE_FEATURESSET_H_
