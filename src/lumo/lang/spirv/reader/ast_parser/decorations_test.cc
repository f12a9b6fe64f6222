// Tests of decoration reading and the attributes made of decorations: pipeline IO, builtins,
// structure members.

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/module.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// A vertex shader whose outputs and inputs carry the decorations under test. Ids 20 to 29.
constexpr const char* kVertexIo = R"(OpCapability SampleRateShading
OpEntryPoint Vertex %10 "main" %20 %21 %22 %23 %24 %25 %26 %27 %28 %29
OpDecorate %20 Location 2
OpDecorate %21 Location 3
OpDecorate %21 Flat
OpDecorate %22 Location 4
OpDecorate %22 NoPerspective
OpDecorate %23 Location 0
OpDecorate %23 Centroid
OpDecorate %24 Location 1
OpDecorate %25 Location 5
OpDecorate %25 NoPerspective
OpDecorate %25 Sample
OpDecorate %26 Location 6
OpDecorate %26 Centroid
OpDecorate %27 BuiltIn Position
OpDecorate %27 Flat
OpDecorate %28 BuiltIn VertexIndex
OpDecorate %29 BuiltIn PointSize
%void = OpTypeVoid
%fn = OpTypeFunction %void
%i32 = OpTypeInt 32 1
%u32 = OpTypeInt 32 0
%f32 = OpTypeFloat 32
%v4f = OpTypeVector %f32 4
%v2u = OpTypeVector %u32 2
%po_i32 = OpTypePointer Output %i32
%pi_i32 = OpTypePointer Input %i32
%po_f32 = OpTypePointer Output %f32
%po_v4f = OpTypePointer Output %v4f
%po_v2u = OpTypePointer Output %v2u
%20 = OpVariable %po_i32 Output
%21 = OpVariable %po_i32 Output
%22 = OpVariable %po_i32 Output
%23 = OpVariable %po_v4f Output
%24 = OpVariable %po_v4f Output
%25 = OpVariable %po_f32 Output
%26 = OpVariable %po_v2u Output
%27 = OpVariable %po_v4f Output
%28 = OpVariable %pi_i32 Input
%29 = OpVariable %po_f32 Output
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)";

// A fragment shader with the sample mask in two shapes and dual-source blending outputs.
constexpr const char* kFragmentIo = R"(OpCapability SampleRateShading
OpEntryPoint Fragment %10 "main" %30 %31 %32 %33
OpExecutionMode %10 OriginUpperLeft
OpDecorate %30 BuiltIn SampleMask
OpDecorate %31 BuiltIn SampleMask
OpDecorate %32 Location 0
OpDecorate %32 Index 0
OpDecorate %33 Location 0
OpDecorate %33 Index 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%f32 = OpTypeFloat 32
%v4f = OpTypeVector %f32 4
%uint_1 = OpConstant %u32 1
%uint_2 = OpConstant %u32 2
%arr1 = OpTypeArray %u32 %uint_1
%arr2 = OpTypeArray %u32 %uint_2
%pi_arr2 = OpTypePointer Input %arr2
%po_arr1 = OpTypePointer Output %arr1
%po_v4f = OpTypePointer Output %v4f
%30 = OpVariable %pi_arr2 Input
%31 = OpVariable %po_arr1 Output
%32 = OpVariable %po_v4f Output
%33 = OpVariable %po_v4f Output
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)";

// The steps of ParseDeclarations() up to type conversion: the fixtures hold variables WGSL refuses
// as declarations (a sample mask of two words), which these tests give to the conversions directly.
bool ConvertTypesOnly(ASTParser& parser) {
    // The chain stops at the first step that fails, and the callers then print parser.error().
    // Variables are not declared on this path, so a module printed afterwards has no var lines.
    return parser.BuildInternalRepresentation() && parser.RegisterLineNumbers() &&
           parser.RegisterExtInstImports() && parser.RegisterNames() &&
           parser.FindWorkgroupSizeBuiltin() && parser.CollectEntryPoints() &&
           parser.ConvertModuleTypes();
}

// The reader type of the store type of variable @p id.
const Type* StoreTypeOf(ASTParser& parser, uint32_t id) {
    // Goes from the variable to its pointer type and takes in-operand 1, the pointee; 0 is the
    // storage class. The id must be that of an OpVariable, as neither lookup is checked for null.
    const SpirvInstruction* var = parser.module()->GetDef(id);
    const SpirvInstruction* ptr = parser.module()->GetDef(var->type_id());
    return parser.ConvertType(ptr->GetSingleWordInOperand(1));
}

// Runs each variable through VariableAttributesFor and compares the answer, the error text, the
// printed attributes and the store type left behind. The type is compared because the call may
// write through its pointer argument.
TEST(DecorationsTest, VariableAttributes) {
    struct Case {
        const char* module;
        uint32_t id;
        bool transfer;
        const char* attributes;  // as printed, when the call succeeds
        const char* error;       // the whole error text; "" when none
        const char* type;        // the store type afterwards
        bool answer;
    };
    // Variable 25 shows the whole path: Location 5 adds the location, NoPerspective sets linear,
    // Sample sets the sampling, and the last two are joined into one interpolate. Variable 26 is
    // an unsigned vector, so its Centroid is refused. Variables 30 and 31 differ in the length
    // constant of their arrays, 2 against 1, which decides between failure and success.
    const Case cases[] = {
        // Integral IO with a location is flat without being asked, and with Flat the same.
        {kVertexIo, 20, true, "@location(2) @interpolate(flat) ", "", "i32", true},
        {kVertexIo, 21, true, "@location(3) @interpolate(flat) ", "", "i32", true},
        {kVertexIo, 22, true, "", "NoPerspective is invalid on integral IO", "i32", false},
        {kVertexIo, 23, true, "@location(0) @interpolate(perspective, centroid) ", "", "vec4f",
         true},
        {kVertexIo, 24, true, "@location(1) ", "", "vec4f", true},
        {kVertexIo, 25, true, "@location(5) @interpolate(linear, sample) ", "", "f32", true},
        {kVertexIo, 26, true, "", "Centroid interpolation sampling is invalid on integral IO",
         "vec2u", false},
        // Flat on a builtin without location: no interpolate.
        {kVertexIo, 27, true, "@builtin(position) ", "", "vec4f", true},
        // A signed VertexIndex is u32 only with transfer on.
        {kVertexIo, 28, true, "@builtin(vertex_index) ", "", "u32", true},
        {kVertexIo, 28, false, "", "", "i32", true},
        // PointSize: false without failure.
        {kVertexIo, 29, true, "", "", "f32", false},
        {kFragmentIo, 31, true, "@builtin(sample_mask) ", "", "u32", true},
        // The sample mask of two words fails yet is typed u32.
        {kFragmentIo, 30, true, "@builtin(sample_mask) ",
         "WGSL supports a sample mask of at most 32 bits. SampleMask must be an array of 1 "
         "element.",
         "u32", false},
        {kFragmentIo, 33, true, "@location(0) @blend_src(1) ", "", "vec4f", true},
    };
    // A failure stays with its parser, so each row builds its own. With a shared one, the refusal
    // of variable 22 would turn later answers false.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + (c.transfer ? " transfer" : " no transfer"));
        auto parser = test::MakeShaderParser(c.module);
        ASSERT_NE(parser, nullptr);
        ASSERT_TRUE(ConvertTypesOnly(*parser)) << parser->error();
        const Type* type = StoreTypeOf(*parser, c.id);
        PipelineAttributes attributes;
        EXPECT_EQ(parser->VariableAttributesFor(c.id, &type, attributes, c.transfer), c.answer);
        EXPECT_EQ(parser->error(), c.error);
        // After a failure the list may hold leftovers, such as the location pushed before
        // NoPerspective was refused, so it is normally compared only on success. The sample mask
        // row is the exception: its failure does not stop the call, and the attribute must still
        // be there.
        if (c.answer || std::string(c.error).find("SampleMask") != std::string::npos) {
            EXPECT_EQ(test::Printed(attributes), c.attributes);
        }
        // Compared on failed rows too: variable 22 is refused and must still be i32.
        EXPECT_EQ(test::Printed(type->Build(parser->builder()).expr), c.type);
    }
}

// VertexIndex, PointSize and SampleMask leave an entry in builtin_variable_kinds(), and Position
// does not. An entry holds the number of the SPIR-V builtin, not the WGSL value it maps to.
TEST(DecorationsTest, SpecialBuiltinsAreRecorded) {
    auto vertex = test::MakeShaderParser(kVertexIo);
    ASSERT_TRUE(vertex->ParseDeclarations()) << vertex->error();
    for (uint32_t id : {28u, 29u}) {
        const Type* type = StoreTypeOf(*vertex, id);
        PipelineAttributes attributes;
        // The answer is not asserted, since it is false for PointSize. Transfer is off, and the
        // kinds must be recorded all the same.
        vertex->VariableAttributesFor(id, &type, attributes, /* transfer */ false);
    }
    EXPECT_EQ(vertex->builtin_variable_kinds().at(28), 42u);
    EXPECT_EQ(vertex->builtin_variable_kinds().at(29), 1u);
    EXPECT_EQ(vertex->builtin_variable_kinds().count(27), 0u);

    auto fragment = test::MakeShaderParser(kFragmentIo);
    // A full parse does not fit here, because the module also holds variable 30 with its mask of
    // two words.
    ASSERT_TRUE(ConvertTypesOnly(*fragment)) << fragment->error();
    const Type* type = StoreTypeOf(*fragment, 31);
    PipelineAttributes attributes;
    ASSERT_TRUE(fragment->VariableAttributesFor(31, &type, attributes, true));
    // The flag is set only with transfer on, together with the attribute.
    EXPECT_TRUE(attributes.Has(PipelineAttributes::kSampleMaskBuiltin));
    EXPECT_EQ(fragment->builtin_variable_kinds().at(31), 20u);
}

// Both outputs carry an Index, so the extension is enabled twice, and the module must still hold
// one enable.
TEST(DecorationsTest, IndexEnablesDualSourceBlendingOnce) {
    auto parser = test::MakeShaderParser(kFragmentIo);
    ASSERT_TRUE(ConvertTypesOnly(*parser)) << parser->error();
    for (uint32_t id : {32u, 33u}) {
        const Type* type = StoreTypeOf(*parser, id);
        PipelineAttributes attributes;
        ASSERT_TRUE(parser->VariableAttributesFor(id, &type, attributes, true));
    }
    EXPECT_EQ(parser->builder().AST().Enables().Length(), 1u);
    EXPECT_EQ(test::Printed(*parser), "enable dual_source_blending;\n");
}

// Repeats two kinds with other operands and puts Restrict among them. Of the six decorations three
// remain: Location 0, Index 1 and Binding 3.
TEST(DecorationsTest, OnlyTheFirstOfEachKindCountsAndRestrictIsDropped) {
    // spirv-val refuses a second Index or Location on one variable; the reader keeps the first.
    auto parser = test::MakeShaderParser(R"(
OpEntryPoint Fragment %10 "main" %20
OpExecutionMode %10 OriginUpperLeft
OpDecorate %20 Location 0
OpDecorate %20 Index 1
OpDecorate %20 Restrict
OpDecorate %20 Index 0
OpDecorate %20 Location 7
OpDecorate %20 Binding 3
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%v4f = OpTypeVector %f32 4
%po_v4f = OpTypePointer Output %v4f
%20 = OpVariable %po_v4f Output
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)",
                                         ValidationKind::kSkipValidationForTesting);
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    const DecorationList decorations = parser->DecorationsOfId(20);
    ASSERT_EQ(decorations.size(), 3u);
    // The first word is the SPIR-V number of the kind, here 30 for Location, 32 for Index and 33
    // for Binding, and the operand follows. The order is that of the module with the dropped ones
    // left out.
    EXPECT_EQ(decorations[0], (Decoration{30, 0}));
    EXPECT_EQ(decorations[1], (Decoration{32, 1}));
    EXPECT_EQ(decorations[2], (Decoration{33, 3}));
    const Type* type = StoreTypeOf(*parser, 20);
    PipelineAttributes attributes;
    ASSERT_TRUE(parser->VariableAttributesFor(20, &type, attributes, true));
    // Binding is decorated last but printed first: it is pushed inside the loop, while Location
    // and Index wait for IoAttributesFor.
    EXPECT_EQ(test::Printed(attributes), "@binding(3) @location(0) @blend_src(1) ");
}

// A structure with a matrix-array member, a vector member and a runtime array.
constexpr const char* kMemberModule = R"(
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
OpDecorate %S Block
OpMemberDecorate %S 0 Offset 0
OpMemberDecorate %S 0 ColMajor
OpMemberDecorate %S 0 MatrixStride 16
OpMemberDecorate %S 1 Offset 64
OpMemberDecorate %S 2 Offset 80
OpMemberDecorate %S 2 RowMajor
OpMemberDecorate %S 2 MatrixStride 8
OpDecorate %arr ArrayStride 32
OpDecorate %var DescriptorSet 2
OpDecorate %var Binding 1
OpDecorate %var NonWritable
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%f32 = OpTypeFloat 32
%v4f = OpTypeVector %f32 4
%v2f = OpTypeVector %f32 2
%m2x4 = OpTypeMatrix %v4f 2
%m2x2 = OpTypeMatrix %v2f 2
%uint_2 = OpConstant %u32 2
%arr = OpTypeArray %m2x4 %uint_2
%S = OpTypeStruct %arr %v4f %m2x2
%ptr = OpTypePointer StorageBuffer %S
%var = OpVariable %ptr StorageBuffer
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)";

// The id of the module's one structure type.
uint32_t StructId(ASTParser& parser) {
    // Returns the first OpTypeStruct found. The 0 for none cannot be mistaken for an id, since
    // SPIR-V ids start at 1.
    for (const SpirvInstruction* inst : parser.module()->types_values()) {
        if (inst->opcode() == spv::Op::OpTypeStruct) {
            return inst->result_id();
        }
    }
    return 0;
}

// Checks the structure that a full parse declares. The offsets leave no gaps: two matrices of 32
// bytes put member 1 at 64, and its 16 bytes put member 2 at 80.
TEST(DecorationsTest, MemberAttributes) {
    auto parser = test::MakeShaderParser(kMemberModule);
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    // The structure is printed with offset but without its value, so the numbers are left to the
    // MemberAttributeFor test. ColMajor leaves no trace, and Arr shows no stride, as 32 is just
    // the size of a mat2x4f with its two columns of 16 bytes. Attributes keep the order of the
    // decorations, so row_major precedes stride on field2.
    EXPECT_EQ(test::Printed(*parser),
              "alias Arr = array<mat2x4f, 2u>;\n"
              "struct S { @offset @stride(16) @internal(disable_validation__ignore_stride) "
              "field0 : Arr, @offset field1 : vec4f, @offset @row_major @stride(8) "
              "@internal(disable_validation__ignore_stride) field2 : mat2x2f, }\n"
              "@group(2) @binding(1) var<storage, read> x_4 : S;\n");
}

// Passes hand-made words to MemberAttributeFor, so that decorations can be tried which a valid
// module could not hold. Some messages end in the text of the structure's instruction, so that
// line is first fetched from the disassembler.
TEST(DecorationsTest, MemberAttributeFor) {
    std::string why;
    const std::vector<uint32_t> words =
        reader::test::Assemble(std::string(reader::test::kPreamble) + kMemberModule, &why);
    ASSERT_FALSE(words.empty()) << why;
    std::vector<std::string> lines = reader::test::RunSpirvDis(words, &why);
    std::string struct_line;
    for (const std::string& line : lines) {
        if (line.find("OpTypeStruct") != std::string::npos) {
            struct_line = line;
        }
    }
    // An empty line would otherwise surface only later, as puzzling mismatches in the messages.
    ASSERT_FALSE(struct_line.empty()) << why;

    struct Case {
        Decoration decoration;
        // Chooses the member type passed in: a vec4f, which refuses the matrix decorations, or a
        // matrix of two columns and four rows, which takes them.
        bool vector_member;
        std::string error;
        std::string attributes;  // when there is no error
    };
    // The first word is the kind and the rest are operands, so {35} is an Offset with none and {7,
    // 16, 4} a MatrixStride with two. The row without words tests the guard that runs before the
    // kind is read. The last row's kind, 44, has no case in the switch and reaches the unhandled
    // message.
    const Case cases[] = {
        {{35, 8}, false, "", "@offset(8) "},
        {{7, 16}, false, "", "@stride(16) @internal(disable_validation__ignore_stride) "},
        {{4}, false, "", "@row_major "},
        {{5}, false, "", ""},
        {{24}, true, "", ""},
        {{35},
         false,
         "malformed Offset decoration: expected 1 literal operand, has 0: member 1 of " +
             struct_line},
        {{7, 16, 4},
         false,
         "malformed MatrixStride decoration: expected 1 literal operand, has 2: member 1 of " +
             struct_line},
        {{7, 16}, true, "MatrixStride cannot be applied to type <no-type-info>", ""},
        {{4}, true, "RowMajor cannot be applied to type <no-type-info>", ""},
        {{}, false, "malformed SPIR-V decoration: it's empty"},
        {{44, 4}, false, "unhandled member decoration: 44 on member 1 of " + struct_line},
    };
    for (const Case& c : cases) {
        // Each row needs its own parser, as error() would otherwise still hold the message of an
        // earlier row.
        auto parser = test::MakeShaderParser(kMemberModule);
        ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
        const uint32_t s_id = StructId(*parser);
        TypeManager& tm = parser->type_manager();
        const Type* member = c.vector_member ? static_cast<const Type*>(tm.Vector(tm.F32(), 4))
                                             : tm.Matrix(tm.F32(), 2, 4);
        // The index 1 need not match the type passed with it: the type decides what is accepted,
        // and the index only appears in messages.
        const PipelineAttributes result = parser->MemberAttributeFor(s_id, 1, member, c.decoration);
        EXPECT_EQ(test::Printed(result), c.attributes);
        EXPECT_EQ(parser->error(), c.error);
    }
}

TEST(DecorationsTest, ResourceVariableGetsGroupAndBindingAndIsRecordedReadOnly) {
    auto parser = test::MakeShaderParser(kMemberModule);
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    uint32_t var_id = 0;
    // The variable is found by its opcode, because %var is a name and the assembler picks its
    // number.
    for (const SpirvInstruction* inst : parser->module()->types_values()) {
        if (inst->opcode() == spv::Op::OpVariable) {
            var_id = inst->result_id();
        }
    }
    const Type* type = StoreTypeOf(*parser, var_id);
    PipelineAttributes attributes;
    ASSERT_TRUE(parser->VariableAttributesFor(var_id, &type, attributes, /* transfer */ false));
    EXPECT_EQ(test::Printed(attributes), "@group(2) @binding(1) ");
    // NonWritable adds nothing to the printed attributes above, so its effect has to be looked up
    // in this set.
    EXPECT_EQ(parser->non_writable_var_ids().count(var_id), 1u);
}

// Starts from GLSL, so the decorations are those that glslang writes. Here cell is flat and
// integral, uv combines noperspective with centroid, and weight has sample alone, so it is printed
// with the default type, perspective.
TEST(DecorationsTest, GlslangFragmentInputs) {
    std::string why;
    const std::vector<uint32_t> words = reader::test::RunGlslang("frag", R"(#version 450
layout(location = 0) in vec4 color;
layout(location = 1) flat in ivec2 cell;
layout(location = 2) centroid noperspective in vec2 uv;
layout(location = 3) sample in float weight;
layout(location = 0) out vec4 result;
void main() { result = color * uv.x * weight + vec4(cell, 0.0, 1.0); }
)",
                                                                 &why);
    ASSERT_FALSE(words.empty()) << why;
    ASTParser parser(words);
    ASSERT_TRUE(parser.ParseDeclarations()) << parser.error();
    // One line per variable, sorted: glslang chooses the variables' order.
    std::vector<std::string> lines;
    for (const SpirvInstruction* inst : parser.module()->types_values()) {
        if (inst->opcode() != spv::Op::OpVariable) {
            continue;
        }
        const Type* type = StoreTypeOf(parser, inst->result_id());
        PipelineAttributes attributes;
        // Inputs and outputs take the same path, as the storage class plays no part in the
        // attributes.
        ASSERT_TRUE(parser.VariableAttributesFor(inst->result_id(), &type, attributes, true));
        lines.push_back(test::Printed(attributes) + "\n");
    }
    // Two lines are equal, those of the input color and the output result, both at location 0.
    // Once sorted, it does not matter which variable came first.
    std::sort(lines.begin(), lines.end());
    std::string printed;
    for (const std::string& line : lines) {
        printed += line;
    }
    EXPECT_EQ(printed,
              "@location(0) \n"  // the output
              "@location(0) \n"
              "@location(1) @interpolate(flat) \n"
              "@location(2) @interpolate(linear, centroid) \n"
              "@location(3) @interpolate(perspective, sample) \n");
}

TEST(DecorationsTest, MemberPipelineDecorationsStayOutOfTheStructure) {
    // An IO block's members: the pipeline decorations are the wrapper's, not the structure's.
    auto parser = test::MakeShaderParser(R"(
OpEntryPoint Vertex %10 "main" %60
OpDecorate %50 Block
OpMemberDecorate %50 0 Location 1
OpMemberDecorate %50 0 Flat
OpMemberDecorate %50 1 Location 2
OpMemberDecorate %50 1 NoPerspective
OpMemberDecorate %50 1 Centroid
%void = OpTypeVoid
%fn = OpTypeFunction %void
%i32 = OpTypeInt 32 1
%f32 = OpTypeFloat 32
%50 = OpTypeStruct %i32 %f32
%51 = OpTypePointer Output %50
%60 = OpVariable %51 Output
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)");
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    // The expected name x_60 and the call ConvertType(50) rely on the numeric ids in the module
    // text being kept by the assembler.
    EXPECT_EQ(test::Printed(*parser),
              "struct S { field0 : i32, field1 : f32, }\nvar<private> x_60 : S;\n");
    const Type* s = parser->ConvertType(50);
    ASSERT_TRUE(s->Is<ast_parser::Struct>());
    const ast_parser::Struct& st = *s->As<ast_parser::Struct>();
    // The words mirror the module: {30, 1} is Location 1, and {14} is Flat, which has no operand.
    // The lookup goes through the structure's name, so the parse must come first.
    EXPECT_EQ(parser->MemberPipelineDecorations(st, 0), (DecorationList{{30, 1}, {14}}));
    EXPECT_EQ(parser->MemberPipelineDecorations(st, 1), (DecorationList{{30, 2}, {13}, {16}}));

    // And the wrapper's attributes of the second member.
    PipelineAttributes attributes;
    // The member's decorations go on to IoAttributesFor with the member's own type. It is f32
    // here, so NoPerspective and Centroid are allowed; on member 0, an i32, they would be refused.
    ASSERT_TRUE(parser->IoAttributesFor(st.members[1], parser->MemberPipelineDecorations(st, 1),
                                        attributes));
    EXPECT_EQ(test::Printed(attributes), "@location(2) @interpolate(linear, centroid) ");

    // A later location replaces the first; a null one changes nothing.
    ProgramBuilder& b = parser->builder();
    parser->AppendLocationAttribute(attributes, nullptr);
    parser->AppendLocationAttribute(
        attributes, b.Create<ast::LocationAttribute>(Source{}, b.Expr(Source{}, core::AInt(9))));
    // Location 9 still stands before the interpolate, since the old entry is overwritten in its
    // place.
    EXPECT_EQ(test::Printed(attributes), "@location(9) @interpolate(linear, centroid) ");
    PipelineAttributes empty;
    parser->AppendLocationAttribute(
        empty, b.Create<ast::LocationAttribute>(Source{}, b.Expr(Source{}, core::AInt(4))));
    EXPECT_EQ(test::Printed(empty), "@location(4) ");
}

TEST(DecorationsTest, DescribeType) {
    auto parser = test::MakeShaderParser(kMemberModule);
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    const std::string text = parser->DescribeType(StructId(*parser));
    // Searching with rfind from position 0 can match only at the very start, so this is a prefix
    // test. The member ids that follow are left open, as the assembler picks them.
    EXPECT_EQ(text.rfind("%" + std::to_string(StructId(*parser)) + " = OpTypeStruct %", 0), 0u)
        << text;
    EXPECT_EQ(parser->DescribeType(999), "SPIR-V type 999");
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
