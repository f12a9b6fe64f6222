// The adapter line and its backend names, including values without a name.
#include "AdapterLine.h"

#include <string>

#include <gtest/gtest.h>

namespace sample {
namespace {

// `name` is the case's test name, so it must be letters and digits and unique among the cases.
struct BackendCase {
    const char* name;
    uint32_t value;
    const char* text;
};

class BackendTypeTextTest : public ::testing::TestWithParam<BackendCase> {};

TEST_P(BackendTypeTextTest, Text) {
    EXPECT_EQ(BackendTypeText(GetParam().value), GetParam().text);
}

// 0 and 8 are the two ends of the name table, 9 the first value past it; 0x1f fills its 4
// characters exactly, so no zero is added.
const BackendCase kBackendCases[] = {
    {"Undefined", 0, "BackendType::Undefined"},     {"Null", 1, "BackendType::Null"},
    {"Vulkan", 6, "BackendType::Vulkan"},           {"OpenGLES", 8, "BackendType::OpenGLES"},
    {"OneDigit", 9, "BackendType::00x9"},           {"TwoDigits", 0x1f, "BackendType::0x1f"},
    {"Extension", 0x50000, "BackendType::0x50000"},
};

// The lambda names each test after its case rather than its index.
INSTANTIATE_TEST_SUITE_P(,
                         BackendTypeTextTest,
                         ::testing::ValuesIn(kBackendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterLineTest, WholeLine) {
    EXPECT_EQ(AdapterLine("Null backend", 1),
              "Using adapter \"Null backend\" on BackendType::Null.\n");
}

}  // namespace
}  // namespace sample
