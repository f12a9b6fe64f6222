// Tests of the SPIRV-Tools test helper's validator: each module gets its own verdict, also when
// the process has judged another module of the same size before.
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::spirv::writer::test {
namespace {

// A compute shader that does nothing, with one integer type of @p bits bits: valid with 32, not
// with 7 (no capability allows it). Both assemble to the same number of words.
std::string ModuleWithAnInteger(const char* bits) {
    return std::string(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%int = OpTypeInt )") +
           bits + R"( 0
%fn = OpTypeFunction %void
%main = OpFunction %void None %fn
%entry = OpLabel
OpReturn
OpFunctionEnd
)";
}

TEST(SpirvToolsTestHelperTest, ValidatesEachModuleOnItsOwn) {
    const std::vector<uint32_t> valid = Assemble(ModuleWithAnInteger("32"));
    const std::vector<uint32_t> invalid = Assemble(ModuleWithAnInteger("7"));
    ASSERT_FALSE(valid.empty());
    ASSERT_EQ(invalid.size(), valid.size());
    ASSERT_NE(invalid, valid);
    // Judged again, in both orders, each keeps its first verdict.
    EXPECT_EQ(Validate(valid), "");
    const std::string messages = Validate(invalid);
    EXPECT_NE(messages.find("OpTypeInt"), std::string::npos) << messages;
    EXPECT_EQ(Validate(valid), "");
    EXPECT_EQ(Validate(invalid), messages);
    EXPECT_NE(Validate({}), "");
}

}  // namespace
}  // namespace lumo::spirv::writer::test
