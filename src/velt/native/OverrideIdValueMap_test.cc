// The override id map: name order, the first value of an id, unknown keys.
#include "velt/native/OverrideIdValueMap.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Pipeline.h"

namespace velt::native {
namespace {

struct OverrideIdValueMapCase {
    const char* name;
    // Override table: key to id.
    std::map<std::string, uint16_t> overrides;
    std::map<std::string, double> constants;
    std::unordered_map<uint16_t, double> expected;
};

class OverrideIdValueMapTest : public ::testing::TestWithParam<OverrideIdValueMapCase> {};

TEST_P(OverrideIdValueMapTest, MapsIdsToValues) {
    const OverrideIdValueMapCase& testCase = GetParam();
    EntryPointMetadata metadata;
    for (const auto& [key, id] : testCase.overrides) {
        OverrideInfo info;
        info.id = id;
        info.type = OverrideInfo::Type::Float32;
        metadata.overrides[key] = info;
    }
    ProgrammableStage stage;
    stage.metadata = &metadata;
    stage.constants = testCase.constants;
    EXPECT_EQ(BuildOverrideIdValueMap(stage), testCase.expected);
}

const std::vector<OverrideIdValueMapCase> kOverrideIdValueMapCases = {
    {"NoConstants", {{"a", 0}, {"b", 1}}, {}, {}},
    {"TwoOverrides", {{"a", 0}, {"b", 1}}, {{"a", 1.5}, {"b", -2.0}}, {{0, 1.5}, {1, -2.0}}},
    // Ids need not follow the names' order.
    {"IdsAgainstNameOrder", {{"a", 1}, {"b", 0}}, {{"a", 1.5}, {"b", -2.0}}, {{1, 1.5}, {0, -2.0}}},
    // An @id given by its decimal text sorts before a name; both reach id 7
    // and the first key in name order wins.
    {"SameIdFirstKeyKept", {{"7", 7}, {"x", 7}}, {{"7", 1.0}, {"x", 2.0}}, {{7, 1.0}}},
    {"SameIdFirstNameKept", {{"b", 3}, {"a", 3}}, {{"b", 1.0}, {"a", 2.0}}, {{3, 2.0}}},
    // Validation refuses such keys; the map skips them rather than invent an id.
    {"UnknownKeySkipped", {{"a", 4}}, {{"a", 0.5}, {"zz", 9.0}}, {{4, 0.5}}},
};

INSTANTIATE_TEST_SUITE_P(,
                         OverrideIdValueMapTest,
                         ::testing::ValuesIn(kOverrideIdValueMapCases),
                         [](const ::testing::TestParamInfo<OverrideIdValueMapCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(OverrideIdValueMapStageTest, StageWithoutMetadataGivesAnEmptyMap) {
    ProgrammableStage stage;
    stage.constants = {{"a", 1.0}};
    EXPECT_TRUE(BuildOverrideIdValueMap(stage).empty());
}

}  // namespace
}  // namespace velt::native
