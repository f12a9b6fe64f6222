// Feature sets: membership, enumeration into the API record, iteration.
#include "velt/native/FeaturesSet.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

constexpr uint32_t kWordBits = 64;
// 128, the offset at which an iterator has passed both words.
constexpr uint32_t kEndOffset = 2 * kWordBits;

// Feature indices reach a set only from our own tables or from values that
// were validated first, so an index outside the table is a bug: stop before
// writing a bit that belongs to no feature.
uint32_t CheckedIndex(Feature feature) {
    const uint32_t index = static_cast<uint32_t>(feature);
    // Both words have room for 128 indices, so 76 to 127 would land in real storage and be counted
    // and visited as members.
    if (index >= kFeatureCount) [[unlikely]] {
        std::fprintf(stderr, "velt: feature index %u is out of range (at most %u)\n", index,
                     kFeatureCount - 1);
        // abort need not flush open streams, so the message is pushed out first.
        std::fflush(stderr);
        std::abort();
    }
    return index;
}

}  // namespace

FeaturesSet::Iterator::Iterator(const std::array<uint64_t, 2>* words, uint32_t wordIndex)
    : mWords(words), mOffset(wordIndex * kWordBits) {
    // Word 2 marks the end position: nothing is read and mRemaining stays 0.
    if (wordIndex < 2) {
        mRemaining = (*mWords)[wordIndex];
    }
    SkipEmptyWords();
}

void FeaturesSet::Iterator::SkipEmptyWords() {
    while (mRemaining == 0 && mOffset < kEndOffset) {
        mOffset += kWordBits;
        mRemaining = mOffset < kEndOffset ? (*mWords)[mOffset / kWordBits] : 0;
    }
    // Zeroing the bit at the end matters because the defaulted comparison looks at every field; an
    // exhausted iterator must match end() exactly.
    mCurrentBit = mRemaining == 0 ? 0 : static_cast<uint32_t>(std::countr_zero(mRemaining));
}

FeaturesSet::Iterator& FeaturesSet::Iterator::operator++() {
    // Clears the lowest set bit, the one just visited: 0b10100 becomes 0b10000.
    mRemaining &= mRemaining - 1;
    if (mRemaining != 0) {
        mCurrentBit = static_cast<uint32_t>(std::countr_zero(mRemaining));
    } else {
        SkipEmptyWords();
    }
    return *this;
}

FeaturesSet::Iterator FeaturesSet::begin() const {
    return Iterator(&mWords, 0);
}

FeaturesSet::Iterator FeaturesSet::end() const {
    return Iterator(&mWords, 2);
}

void FeaturesSet::EnableFeature(wgpu::FeatureName feature) {
    // An unknown value arrives as InvalidEnum, 76, and is stopped by CheckedIndex.
    Enable(FromAPIFeature(feature));
}

void FeaturesSet::Enable(Feature feature) {
    const uint32_t index = CheckedIndex(feature);
    // Index 75 sets bit 11 of word 1. Enabling a member again changes nothing.
    mWords[index / kWordBits] |= uint64_t{1} << (index % kWordBits);
}

bool FeaturesSet::IsEnabled(Feature feature) const {
    const uint32_t index = CheckedIndex(feature);
    return (mWords[index / kWordBits] >> (index % kWordBits)) & 1;
}

bool FeaturesSet::IsEnabled(wgpu::FeatureName feature) const {
    const Feature index = FromAPIFeature(feature);
    // InvalidEnum is tested first because the index overload would abort on it.
    return index != Feature::InvalidEnum && IsEnabled(index);
}

uint32_t FeaturesSet::Count() const {
    return static_cast<uint32_t>(std::popcount(mWords[0]) + std::popcount(mWords[1]));
}

void FeaturesSet::EnumerateFeatures(WGPUSupportedFeatures* supportedFeatures) const {
    if (supportedFeatures == nullptr) {
        return;
    }
    const uint32_t count = Count();
    supportedFeatures->featureCount = count;
    supportedFeatures->features = nullptr;
    if (count == 0) {
        return;
    }
    // Count and the loop read the same bits, so k ends at exactly count. The caller takes
    // ownership of the array.
    WGPUFeatureName* features = new WGPUFeatureName[count];
    uint32_t k = 0;
    for (Feature feature : *this) {
        features[k++] = static_cast<WGPUFeatureName>(ToAPIFeature(feature));
    }
    supportedFeatures->features = features;
}

}  // namespace velt::native
