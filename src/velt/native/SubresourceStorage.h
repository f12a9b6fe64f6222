// SubresourceStorage: one value per texture subresource (aspect, array layer,
// mip level), kept as one value per aspect or per layer while the values
// there are all equal.
#ifndef VELT_NATIVE_SUBRESOURCESTORAGE_H_
#define VELT_NATIVE_SUBRESOURCESTORAGE_H_

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "velt/foundation/Assert.h"
#include "velt/native/Aspect.h"

namespace velt::native {

// Keeps a state T (copy-assignable, equality-comparable) for every
// subresource of a texture. Each aspect starts compressed: one inline value
// stands for all its subresources. An update or merge that needs finer values
// spreads the aspect to one value per layer, and a layer to one value per
// level; values are folded back together after walks that covered whole
// layers (the layer) or whole aspects (the aspect) when they came out equal.
//
// The update, merge and iterate functions receive a range and must treat
// every subresource of it alike: one call may stand for many subresources.
// Ranges must lie inside the storage and merged storages must have the same
// dimensions; neither is checked.
template <typename T>
class SubresourceStorage {
  public:
    static_assert(std::is_copy_assignable_v<T>);

    SubresourceStorage(Aspect aspects,
                       uint32_t arrayLayerCount,
                       uint32_t mipLevelCount,
                       T initialValue = {})
        : mAspects(aspects),
          mMipLevelCount(static_cast<uint8_t>(mipLevelCount)),
          mArrayLayerCount(static_cast<uint16_t>(arrayLayerCount)) {
        VELT_ASSERT(mipLevelCount <= UINT8_MAX && arrayLayerCount <= UINT16_MAX);
        const uint32_t slotCount = AspectCount(aspects);
        VELT_ASSERT(slotCount <= kMaxAspects);
        for (uint32_t slot = 0; slot < slotCount; ++slot) {
            mAspectCompressed[slot] = true;
            mInlineAspectData[slot] = initialValue;
        }
    }

    SubresourceStorage(SubresourceStorage&&) = default;
    SubresourceStorage& operator=(SubresourceStorage&&) = default;
    SubresourceStorage(const SubresourceStorage&) = delete;
    SubresourceStorage& operator=(const SubresourceStorage&) = delete;

    static bool StateEquals(const T& a, const T& b) { return a == b; }

    // Calls `f(range, T* state)` once per stored value the range covers.
    template <typename F>
    void Update(const SubresourceRange& range, F&& f);

    // Combines `other`'s value of every subresource into this one's through
    // `g(range, T* state, const T& otherState)`.
    template <typename G>
    void Merge(const SubresourceStorage& other, G&& g);

    // Calls `f(range, const T& state)` so that every subresource lies in
    // exactly one range. When `f` returns a result (anything with IsError),
    // the first error ends the walk and is returned.
    template <typename F>
    auto Iterate(F&& f) const;

    bool IsAspectCompressedForTesting(Aspect aspect) const {
        return mAspectCompressed[GetAspectIndex(aspect)];
    }
    bool IsLayerCompressedForTesting(Aspect aspect, uint32_t layer) const {
        uint8_t slot = GetAspectIndex(aspect);
        return mAspectCompressed[slot] || mLayerCompressed[LayerIndex(slot, layer)];
    }

  private:
    // The aspect bits of `aspects`, lowest first.
    template <typename F>
    static void ForEachAspect(Aspect aspects, F&& f) {
        for (uint32_t bit = 0; bit < 7; ++bit) {
            Aspect aspect = static_cast<Aspect>(1u << bit);
            if (HasAspect(aspects, aspect)) {
                f(aspect);
            }
        }
    }

    uint32_t LayerIndex(uint32_t slot, uint32_t layer) const {
        return slot * mArrayLayerCount + layer;
    }
    uint32_t DataIndex(uint32_t slot, uint32_t layer, uint32_t level) const {
        return LayerIndex(slot, layer) * mMipLevelCount + level;
    }
    T& DataAt(uint32_t slot, uint32_t layer, uint32_t level) {
        return mData[DataIndex(slot, layer, level)];
    }
    const T& DataAt(uint32_t slot, uint32_t layer, uint32_t level) const {
        return mData[DataIndex(slot, layer, level)];
    }
    bool LayerCompressed(uint32_t slot, uint32_t layer) const {
        return mLayerCompressed[LayerIndex(slot, layer)];
    }
    SubresourceRange FullLayerRange(Aspect aspect, uint32_t layer) const {
        return {aspect, {layer, 1}, {0, mMipLevelCount}};
    }

    void DecompressAspect(uint32_t slot);
    void RecompressAspect(uint32_t slot);
    void DecompressLayer(uint32_t slot, uint32_t layer);
    void RecompressLayer(uint32_t slot, uint32_t layer);

    Aspect mAspects;
    uint8_t mMipLevelCount;
    uint16_t mArrayLayerCount;
    bool mAspectCompressed[kMaxAspects] = {};
    T mInlineAspectData[kMaxAspects] = {};
    // Created together on the first decompression, for every aspect slot.
    std::unique_ptr<bool[]> mLayerCompressed;
    std::unique_ptr<T[]> mData;
};

template <typename T>
void SubresourceStorage<T>::DecompressAspect(uint32_t slot) {
    mAspectCompressed[slot] = false;
    if (mData == nullptr) {
        const uint32_t layers = AspectCount(mAspects) * uint32_t{mArrayLayerCount};
        mLayerCompressed = std::make_unique<bool[]>(layers);
        for (uint32_t i = 0; i < layers; ++i) {
            mLayerCompressed[i] = true;
        }
        mData = std::make_unique<T[]>(layers * uint32_t{mMipLevelCount});
    }
    for (uint32_t layer = 0; layer < mArrayLayerCount; ++layer) {
        DataAt(slot, layer, 0) = mInlineAspectData[slot];
        // The layers of a compressed aspect may have been left decompressed;
        // they all hold the aspect's single value now.
        mLayerCompressed[LayerIndex(slot, layer)] = true;
    }
}

template <typename T>
void SubresourceStorage<T>::RecompressAspect(uint32_t slot) {
    for (uint32_t layer = 0; layer < mArrayLayerCount; ++layer) {
        if (!LayerCompressed(slot, layer)) {
            return;
        }
    }
    const T& first = DataAt(slot, 0, 0);
    for (uint32_t layer = 1; layer < mArrayLayerCount; ++layer) {
        if (!StateEquals(DataAt(slot, layer, 0), first)) {
            return;
        }
    }
    mAspectCompressed[slot] = true;
    mInlineAspectData[slot] = first;
}

template <typename T>
void SubresourceStorage<T>::DecompressLayer(uint32_t slot, uint32_t layer) {
    mLayerCompressed[LayerIndex(slot, layer)] = false;
    const T& value = DataAt(slot, layer, 0);
    for (uint32_t level = 1; level < mMipLevelCount; ++level) {
        DataAt(slot, layer, level) = value;
    }
}

template <typename T>
void SubresourceStorage<T>::RecompressLayer(uint32_t slot, uint32_t layer) {
    const T& first = DataAt(slot, layer, 0);
    for (uint32_t level = 1; level < mMipLevelCount; ++level) {
        if (!StateEquals(DataAt(slot, layer, level), first)) {
            return;
        }
    }
    mLayerCompressed[LayerIndex(slot, layer)] = true;
}

template <typename T>
template <typename F>
void SubresourceStorage<T>::Update(const SubresourceRange& range, F&& f) {
    const bool fullLayers = range.baseMipLevel == 0 && range.levelCount == mMipLevelCount;
    const bool fullAspects =
        fullLayers && range.baseArrayLayer == 0 && range.layerCount == mArrayLayerCount;

    ForEachAspect(range.aspects, [&](Aspect aspect) {
        const uint32_t slot = GetAspectIndex(aspect);
        if (mAspectCompressed[slot]) {
            if (fullAspects) {
                f(SubresourceRange::MakeFull(aspect, mArrayLayerCount, mMipLevelCount),
                  &mInlineAspectData[slot]);
                return;
            }
            DecompressAspect(slot);
        }
        const uint32_t layerEnd = range.baseArrayLayer + range.layerCount;
        for (uint32_t layer = range.baseArrayLayer; layer < layerEnd; ++layer) {
            if (LayerCompressed(slot, layer)) {
                if (fullLayers) {
                    f(FullLayerRange(aspect, layer), &DataAt(slot, layer, 0));
                    continue;
                }
                DecompressLayer(slot, layer);
            }
            const uint32_t levelEnd = range.baseMipLevel + range.levelCount;
            for (uint32_t level = range.baseMipLevel; level < levelEnd; ++level) {
                f(SubresourceRange::MakeSingle(aspect, layer, level), &DataAt(slot, layer, level));
            }
            if (fullLayers) {
                RecompressLayer(slot, layer);
            }
        }
        if (fullAspects) {
            RecompressAspect(slot);
        }
    });
}

template <typename T>
template <typename G>
void SubresourceStorage<T>::Merge(const SubresourceStorage& other, G&& g) {
    ForEachAspect(mAspects, [&](Aspect aspect) {
        const uint32_t slot = GetAspectIndex(aspect);
        if (other.mAspectCompressed[slot]) {
            const T& otherValue = other.mInlineAspectData[slot];
            Update(SubresourceRange::MakeFull(aspect, mArrayLayerCount, mMipLevelCount),
                   [&](const SubresourceRange& range, T* state) { g(range, state, otherValue); });
            return;
        }
        if (mAspectCompressed[slot]) {
            DecompressAspect(slot);
        }
        for (uint32_t layer = 0; layer < mArrayLayerCount; ++layer) {
            if (other.LayerCompressed(slot, layer)) {
                const T& otherValue = other.DataAt(slot, layer, 0);
                Update(FullLayerRange(aspect, layer), [&](const SubresourceRange& range, T* state) {
                    g(range, state, otherValue);
                });
                continue;
            }
            if (LayerCompressed(slot, layer)) {
                DecompressLayer(slot, layer);
            }
            for (uint32_t level = 0; level < mMipLevelCount; ++level) {
                g(SubresourceRange::MakeSingle(aspect, layer, level), &DataAt(slot, layer, level),
                  other.DataAt(slot, layer, level));
            }
            RecompressLayer(slot, layer);
        }
        RecompressAspect(slot);
    });
}

template <typename T>
template <typename F>
auto SubresourceStorage<T>::Iterate(F&& f) const {
    using R = std::invoke_result_t<F&, const SubresourceRange&, const T&>;
    if constexpr (std::is_void_v<R>) {
        ForEachAspect(mAspects, [&](Aspect aspect) {
            const uint32_t slot = GetAspectIndex(aspect);
            if (mAspectCompressed[slot]) {
                f(SubresourceRange::MakeFull(aspect, mArrayLayerCount, mMipLevelCount),
                  mInlineAspectData[slot]);
                return;
            }
            for (uint32_t layer = 0; layer < mArrayLayerCount; ++layer) {
                if (LayerCompressed(slot, layer)) {
                    f(FullLayerRange(aspect, layer), DataAt(slot, layer, 0));
                    continue;
                }
                for (uint32_t level = 0; level < mMipLevelCount; ++level) {
                    f(SubresourceRange::MakeSingle(aspect, layer, level),
                      DataAt(slot, layer, level));
                }
            }
        });
    } else {
        for (uint32_t bit = 0; bit < 7; ++bit) {
            const Aspect aspect = static_cast<Aspect>(1u << bit);
            if (!HasAspect(mAspects, aspect)) {
                continue;
            }
            const uint32_t slot = GetAspectIndex(aspect);
            if (mAspectCompressed[slot]) {
                R result = f(SubresourceRange::MakeFull(aspect, mArrayLayerCount, mMipLevelCount),
                             mInlineAspectData[slot]);
                if (result.IsError()) {
                    return result;
                }
                continue;
            }
            for (uint32_t layer = 0; layer < mArrayLayerCount; ++layer) {
                if (LayerCompressed(slot, layer)) {
                    R result = f(FullLayerRange(aspect, layer), DataAt(slot, layer, 0));
                    if (result.IsError()) {
                        return result;
                    }
                    continue;
                }
                for (uint32_t level = 0; level < mMipLevelCount; ++level) {
                    R result = f(SubresourceRange::MakeSingle(aspect, layer, level),
                                 DataAt(slot, layer, level));
                    if (result.IsError()) {
                        return result;
                    }
                }
            }
        }
        return R{};
    }
}

}  // namespace velt::native

#endif  // VELT_NATIVE_SUBRESOURCESTORAGE_H_
