// Tests of the entry-point records, the workgroup size and the WGSL identifier test.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// Runs small SPIR-V assembly modules through ParseModule and checks the resulting records, looked
// up by function id, or the exact error text. ComputeMain builds the compute module shared by the
// workgroup-size tests, and ToStd copies id lists into standard vectors so that they compare with
// literal lists. Tests with input the reader must refuse or ignore skip validation, so that the
// reader's own handling is what gets tested. The identifier test calls its function directly,
// without a parser.
std::vector<uint32_t> ToStd(const lumo::Vector<uint32_t, 8>& ids) {
    return std::vector<uint32_t>(ids.begin(), ids.end());
}

// SPIR-V fixes the order of module sections, hence two insertion points: annotations go before the
// types, constants after them, where they can use %u32 and %v3u. LocalSize 8 4 1 is always
// present, so a decorated constant has something to override.
std::string ComputeMain(const std::string& annotations, const std::string& values) {
    return "OpEntryPoint GLCompute %10 \"main\"\nOpExecutionMode %10 LocalSize 8 4 1\n" +
           annotations +
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%u32 = OpTypeInt 32 0\n"
           "%v3u = OpTypeVector %u32 3\n" +
           values + "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n";
}

TEST(EntryPointsTest, ComputeTakesLocalSizeUnlessWorkgroupSizeIsDecorated) {
    auto local = test::MakeShaderParser(ComputeMain("", ""));
    ASSERT_TRUE(local->ParseModule()) << local->error();
    // Ids written as numbers keep them through assembly, so %10 is found under key 10.
    ASSERT_EQ(local->entry_points_by_function().at(10).size(), 1u);
    const EntryPointInfo& info = local->entry_points_by_function().at(10)[0];
    EXPECT_EQ(info.name, "main");
    EXPECT_EQ(info.inner_name, "main_1");
    EXPECT_TRUE(info.emits_inner);
    EXPECT_EQ(info.stage, ast::PipelineStage::kCompute);
    EXPECT_EQ(info.workgroup_size.x, 8u);
    EXPECT_EQ(info.workgroup_size.y, 4u);
    EXPECT_EQ(info.workgroup_size.z, 1u);

    // The module still carries LocalSize 8 4 1, so reading 16, 1, 1 shows that the decorated
    // constant took precedence.
    auto builtin = test::MakeShaderParser(
        ComputeMain("OpDecorate %50 BuiltIn WorkgroupSize\nOpDecorate %51 SpecId 0\n",
                    "%51 = OpSpecConstant %u32 16\n%52 = OpSpecConstant %u32 1\n"
                    "%50 = OpSpecConstantComposite %v3u %51 %52 %52\n"));
    ASSERT_TRUE(builtin->ParseModule()) << builtin->error();
    const EntryPointInfo& sized = builtin->entry_points_by_function().at(10)[0];
    EXPECT_EQ(sized.workgroup_size.x, 16u);
    EXPECT_EQ(sized.workgroup_size.y, 1u);
    EXPECT_EQ(sized.workgroup_size.z, 1u);
    const WorkgroupSizeBuiltin& wg = builtin->workgroup_size_builtin();
    EXPECT_EQ(wg.constant_id, 50u);
    EXPECT_EQ(wg.component_ids[0], 51u);
    // %52 fills both the second and the third component; ids are recorded by position and not
    // merged.
    EXPECT_EQ(wg.component_ids[2], 52u);
    // The constant reads as its recorded values, not as the overrides.
    const TypedExpression value = builtin->MakeConstantExpression(50);
    // The printed form has the spec constant's default, 16, written out as a literal.
    ASSERT_TRUE(value) << builtin->error();
    EXPECT_EQ(test::Printed(value.expression), "vec3u(16u, 1u, 1u)");
}

TEST(EntryPointsTest, SharedFunctionsSortedInterfacesAndStages) {
    // LocalSize on a fragment function, a Private variable in an interface: spirv-val refuses
    // both for SPIR-V 1.3; the reader ignores them.
    auto parser = test::MakeShaderParser(R"(
OpEntryPoint Fragment %10 "a" %22 %21 %20 %23 %21
OpEntryPoint Fragment %10 "b" %23
OpEntryPoint Vertex %12 "v" %22
OpExecutionMode %10 OriginUpperLeft
OpExecutionMode %10 LocalSize 2 2 2
OpExecutionMode %12 LocalSize 2 2 2
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%pi = OpTypePointer Input %f32
%po = OpTypePointer Output %f32
%pp = OpTypePointer Private %f32
%20 = OpVariable %po Output
%21 = OpVariable %pi Input
%22 = OpVariable %pi Input
%23 = OpVariable %pp Private
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
%12 = OpFunction %void None %fn
%13 = OpLabel
OpReturn
OpFunctionEnd
)",
                                         ValidationKind::kSkipValidationForTesting);
    ASSERT_TRUE(parser->ParseModule()) << parser->error();
    // "a" and "b" name the same function, so both records sit under id 10 in module order; "v" has
    // its own list under id 12.
    const auto& records = parser->entry_points_by_function().at(10);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "a");
    EXPECT_TRUE(records[0].emits_inner);
    EXPECT_EQ(records[0].inner_name, "a_1");
    EXPECT_EQ(records[1].name, "b");
    EXPECT_FALSE(records[1].emits_inner);
    // "b" reuses the inner name derived from "a" instead of taking "b_1".
    EXPECT_EQ(records[1].inner_name, "a_1");
    // "a" lists %22 %21 %20 %23 %21. The Input ids come out sorted with the second %21 dropped,
    // %20 goes to the outputs, and the Private %23 appears in neither list.
    EXPECT_EQ(ToStd(records[0].inputs), (std::vector<uint32_t>{21, 22}));
    EXPECT_EQ(ToStd(records[0].outputs), (std::vector<uint32_t>{20}));
    // The sole interface variable of "b" is the Private %23, so nothing is left for either list.
    EXPECT_TRUE(records[1].inputs.IsEmpty());
    EXPECT_TRUE(records[1].outputs.IsEmpty());
    EXPECT_EQ(records[0].stage, ast::PipelineStage::kFragment);
    // Both functions carry LocalSize 2 2 2, yet the sizes stay zero because neither stage is
    // compute.
    for (const EntryPointInfo* info :
         {&records[0], &parser->entry_points_by_function().at(12)[0]}) {
        EXPECT_EQ(info->workgroup_size.x, 0u);
        EXPECT_EQ(info->workgroup_size.y, 0u);
        EXPECT_EQ(info->workgroup_size.z, 0u);
    }
    EXPECT_EQ(parser->entry_points_by_function().at(12)[0].stage, ast::PipelineStage::kVertex);
}

TEST(EntryPointsTest, WorkgroupSizeFailures) {
    struct Case {
        std::string annotations;
        std::string values;
        std::string error;  // the start of the error text; the instruction's text follows
        std::string instruction;
    };
    // The first case decorates a scalar constant, which is no composite. In the second, component
    // 0 (%51) is accepted and component 1 is refused because %52 is an OpSpecConstantOp. The
    // expected instruction text prints ids as numbers, so %u32 appears as %4.
    const Case cases[] = {
        {"OpDecorate %50 BuiltIn WorkgroupSize\n", "%50 = OpConstant %u32 4\n",
         "Invalid WorkgroupSize builtin.  Expected 3-element OpSpecConstantComposite or "
         "OpConstantComposite:  ",
         "%50 = OpConstant %4 4"},
        {"OpDecorate %50 BuiltIn WorkgroupSize\n",
         "%51 = OpConstant %u32 4\n%52 = OpSpecConstantOp %u32 IAdd %51 %51\n"
         "%50 = OpSpecConstantComposite %v3u %51 %52 %51\n",
         "invalid component 1 of workgroupsize ", "%52 = OpSpecConstantOp %4 IAdd %51 %51"},
    };
    for (const Case& c : cases) {
        auto parser = test::MakeShaderParser(ComputeMain(c.annotations, c.values),
                                             ValidationKind::kSkipValidationForTesting);
        ASSERT_NE(parser, nullptr);
        EXPECT_FALSE(parser->ParseModule());
        // Equality on the whole text also proves that parsing adds no further message after the
        // first failure.
        EXPECT_EQ(parser->error(), c.error + c.instruction);
    }
}

TEST(EntryPointsTest, UnsupportedExecutionModelsFailEach) {
    // Both entry points are reported, one message after the other.
    auto parser = test::MakeShaderParser(R"(OpCapability Tessellation
OpCapability Geometry
OpEntryPoint TessellationControl %10 "tesc"
OpEntryPoint Geometry %10 "geom"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)",
                                         ValidationKind::kSkipValidationForTesting);
    EXPECT_FALSE(parser->ParseModule());
    // The stream puts no separator between messages, so the second follows directly on the first
    // one's number. 1 and 3 are the SPIR-V values of TessellationControl and Geometry.
    EXPECT_EQ(parser->error(),
              "unknown SPIR-V execution model: 1unknown SPIR-V execution model: 3");
}

TEST(EntryPointsTest, IsWgslIdentifier) {
    struct Case {
        const char* text;
        bool identifier;
    };
    // Pairs such as "x1" and "1x" differ only in position, which separates the first-character
    // rule from the rule for the rest. The two-byte letter shows that identifiers are not limited
    // to ASCII.
    const Case cases[] = {
        {"", false},    {"_", false},   {"__x", false},
        {"_x", true},   {"x1", true},   {"\xC3\xA9", true},  // é
        {"1x", false},  {"a b", false}, {"a\xC3", false},    // truncated sequence
        {"main", true}, {"x-y", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWgslIdentifier(c.text), c.identifier) << c.text;
    }
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
