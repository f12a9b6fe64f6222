// SubresourceStorage's checks as a release build compiles them: this file is compiled with NDEBUG
// (see CMakeLists.txt), outside the batches.
#include "velt/native/SubresourceStorage.h"

#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#if !defined(NDEBUG)
#error "SubresourceStorage_release_test.cc checks what a release build does: compile it with NDEBUG"
#endif

namespace velt::native {
namespace {

// A state type of this file's own, so that the storage's code under test is the one compiled here
// (the instances of a template that other files also make could come from any of them).
struct ReleaseBuildState {
    int value = 0;
    bool operator==(const ReleaseBuildState&) const = default;
};

// The counts are kept in 8 and 16 bits, and the values are indexed by the counts as given: a count
// that does not fit would size the storage smaller than its walks reach.
TEST(SubresourceStorageReleaseDeathTest, CountsThatDoNotFitStopTheProcess) {
    const char* const kCheck =
        "VELT_ASSERT\\(mipLevelCount <= UINT8_MAX && arrayLayerCount <= UINT16_MAX\\) failed";
    EXPECT_DEATH(SubresourceStorage<ReleaseBuildState>(Aspect::Color, 1, UINT8_MAX + 1), kCheck);
    EXPECT_DEATH(SubresourceStorage<ReleaseBuildState>(Aspect::Color, UINT16_MAX + 1, 1), kCheck);

    // The largest counts that fit are kept whole: the last subresource is where a walk finds it.
    for (const auto& [layers, levels] : {std::pair<uint32_t, uint32_t>{UINT16_MAX, 1},
                                         std::pair<uint32_t, uint32_t>{1, UINT8_MAX}}) {
        SubresourceStorage<ReleaseBuildState> largest(Aspect::Color, layers, levels,
                                                      ReleaseBuildState{3});
        largest.Update(SubresourceRange::MakeSingle(Aspect::Color, layers - 1, levels - 1),
                       [](const SubresourceRange&, ReleaseBuildState* state) { state->value = 4; });
        uint64_t total = 0;
        largest.Iterate([&](const SubresourceRange& range, const ReleaseBuildState& state) {
            total += uint64_t(state.value) * range.layerCount * range.levelCount;
        });
        EXPECT_EQ(total, 3 * uint64_t{layers} * levels + 1) << layers << " x " << levels;
    }
}

}  // namespace
}  // namespace velt::native
