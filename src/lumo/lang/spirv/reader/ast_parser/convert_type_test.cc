// Tests of SPIR-V type conversion: scalar widths, arrays and their aliases, structures and their
// decorations, gl_PerVertex, buffer blocks, read-only structures and arrays of buffers.

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"
#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// A compute shader around @p types (declarations only) with @p annotations before them.
std::string ComputeWith(const std::string& annotations, const std::string& types) {
    // The pieces follow the order SPIR-V requires: entry point and execution mode, names and
    // decorations, types, then the function. Ids 10 and 11 are the function and its label, and
    // %void and %fn are also taken, so callers number their own types from 50.
    return "OpEntryPoint GLCompute %10 \"main\"\nOpExecutionMode %10 LocalSize 1 1 1\n" +
           annotations + "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n" + types +
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n";
}

// OpCapability must open a module, so it can't be passed as part of the annotations, which
// ComputeWith puts after the entry point.
std::string CapabilityThenCompute(const std::string& capability,
                                  const std::string& annotations,
                                  const std::string& types) {
    return "OpCapability " + capability + "\n" + ComputeWith(annotations, types);
}

// The whole error text is compared, so each case also checks that nothing adds a second message
// once the first failure is reported. The ids in the messages are the numeric ones written in the
// module text.
TEST(ConvertTypeTest, ModuleFailures) {
    struct Case {
        std::string body;
        // Validation is skipped where the validator would refuse the module before the converter's
        // own check could be reached.
        ValidationKind validation;
        std::string error;
    };
    // Numbers in the messages are raw SPIR-V values: BuiltIn on a whole structure is reported as
    // 11, the kind word, not as FragCoord. In the last case the structure and the array are both
    // convertible; it is the Uniform variable %60, whose pointee is an array, that fails.
    const Case cases[] = {
        {CapabilityThenCompute("Int64", "", "%50 = OpTypeInt 64 0\n"), ValidationKind::kValidate,
         "unhandled integer width: 64"},
        {CapabilityThenCompute("Float64", "", "%50 = OpTypeFloat 64\n"), ValidationKind::kValidate,
         "unhandled float width: 64"},
        {ComputeWith("OpDecorate %50 SpecId 0\n",
                     "%u32 = OpTypeInt 32 0\n%50 = OpSpecConstant %u32 4\n"
                     "%51 = OpTypeArray %u32 %50\n"),
         ValidationKind::kValidate, "Array type 51 length is a specialization constant"},
        // GLSLShared is not for Vulkan.
        {ComputeWith("OpDecorate %50 Block\nOpDecorate %50 GLSLShared\n",
                     "%u32 = OpTypeInt 32 0\n%50 = OpTypeStruct %u32\n"),
         ValidationKind::kSkipValidationForTesting,
         "can't handle a struct with more than one decoration: struct 50 has 2"},
        {ComputeWith("OpDecorate %51 RelaxedPrecision\n",
                     "%u32 = OpTypeInt 32 0\n%uint_4 = OpConstant %u32 4\n"
                     "%51 = OpTypeArray %u32 %uint_4\n"),
         ValidationKind::kSkipValidationForTesting,
         "invalid array type ID 51: unknown decoration 0 with 1 total words"},
        {ComputeWith("OpDecorate %51 ArrayStride 0\n",
                     "%u32 = OpTypeInt 32 0\n%uint_4 = OpConstant %u32 4\n"
                     "%51 = OpTypeArray %u32 %uint_4\n"),
         ValidationKind::kSkipValidationForTesting,
         "invalid array type ID 51: ArrayStride can't be 0"},
        {ComputeWith("OpDecorate %50 BuiltIn FragCoord\n",
                     "%u32 = OpTypeInt 32 0\n%50 = OpTypeStruct %u32\n"),
         ValidationKind::kSkipValidationForTesting,
         "struct with ID 50 has unrecognized decoration: 11"},
        {ComputeWith("OpDecorate %50 Block\nOpDecorate %60 DescriptorSet 0\n"
                     "OpDecorate %60 Binding 0\nOpMemberDecorate %50 0 Offset 0\n",
                     "%u32 = OpTypeInt 32 0\n%uint_2 = OpConstant %u32 2\n"
                     "%50 = OpTypeStruct %u32\n%51 = OpTypeArray %50 %uint_2\n"
                     "%52 = OpTypePointer Uniform %51\n%60 = OpVariable %52 Uniform\n"),
         ValidationKind::kValidate,
         "WGSL does not support arrays of buffers: %60 = OpVariable %52 Uniform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto parser = test::MakeShaderParser(c.body, c.validation);
        ASSERT_NE(parser, nullptr);
        EXPECT_FALSE(parser->ParseDeclarations());
        EXPECT_EQ(parser->error(), c.error);
    }
}

TEST(ConvertTypeTest, ArrayLengthBeyond32Bits) {
    // In module order the 64-bit integer type fails first; converted alone, the array's length
    // is what fails.
    auto parser = test::MakeShaderParser(
        CapabilityThenCompute("Int64", "",
                              "%u32 = OpTypeInt 32 0\n%u64 = OpTypeInt 64 0\n"
                              "%50 = OpConstant %u64 4294967296\n%51 = OpTypeArray %u32 %50\n"),
        ValidationKind::kSkipValidationForTesting);
    // Only the steps that ConvertType depends on are run, the module and the names, so the type
    // walk that would stop at %u64 does not happen.
    ASSERT_TRUE(parser->BuildInternalRepresentation());
    ASSERT_TRUE(parser->RegisterNames());
    // The array converts its u32 element and then reads the length as a constant, without
    // converting the length's own 64-bit type. The value is 2 to the power 32, one more than the
    // largest length accepted.
    EXPECT_EQ(parser->ConvertType(51), nullptr);
    EXPECT_EQ(parser->error(),
              "Array type 51 has too many elements (more than can fit in 32 bits): 4294967296");
}

// The f16 type is converted once by itself and again as the element of each vector and of the
// matrix, four times in the walk over the module's types, yet the directive must appear once.
TEST(ConvertTypeTest, HalfFloatEnablesF16Once) {
    auto parser = test::MakeShaderParser(CapabilityThenCompute(
        "Float16", "",
        "%f16 = OpTypeFloat 16\n%v2h = OpTypeVector %f16 2\n%v4h = OpTypeVector %f16 4\n"
        "%m = OpTypeMatrix %v4h 2\n"));
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    EXPECT_EQ(test::Printed(*parser), "enable f16;\n");
}

// Covers the four combinations: fixed-size and runtime arrays, each with and without a stride.
// Only the undecorated fixed-size array, %50, gets no alias.
TEST(ConvertTypeTest, ArraysGetAliasesWhereTheyCarryAStride) {
    auto parser = test::MakeShaderParser(CapabilityThenCompute(
        "Shader",
        "OpName %70 \"Arr\"\nOpDecorate %51 ArrayStride 16\nOpDecorate %53 ArrayStride 4\n",
        "%f32 = OpTypeFloat 32\n%u32 = OpTypeInt 32 0\n%uint_4 = OpConstant %u32 4\n"
        "%70 = OpTypeVector %f32 2\n"
        "%50 = OpTypeArray %f32 %uint_4\n%51 = OpTypeArray %f32 %uint_4\n"
        "%52 = OpTypeRuntimeArray %u32\n%53 = OpTypeRuntimeArray %f32\n"));
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    // "Arr" is the debug name of another id: the alias takes a derived name.
    EXPECT_EQ(test::Printed(*parser),
              "alias Arr_1 = array<f32, 4u>;\n"
              "alias RTArr = array<u32>;\n"
              "alias RTArr_1 = array<f32>;\n");
    // The strided ones carry their stride on the aliased type, unless the element gives that
    // stride by itself (f32: 4 bytes).
    const ast::Module& module = parser->builder().AST();
    // Reads the stride from the syntax tree because the printed text leaves it out: Arr_1 prints
    // as a plain array although its stride is 16. The index follows the printed order of the
    // aliases, and 0 means no attribute.
    auto stride_of = [&](size_t i) -> uint32_t {
        auto* alias = module.TypeDecls()[i]->As<ast::Alias>();
        auto* ident = alias->type->identifier->As<ast::TemplatedIdentifier>();
        return ident->attributes.IsEmpty()
                   ? 0
                   : ident->attributes[0]->As<ast::StrideAttribute>()->stride;
    };
    // The first alias needs the attribute because f32 elements would otherwise lie 4 bytes apart,
    // not 16.
    EXPECT_EQ(stride_of(0), 16u);
    EXPECT_EQ(stride_of(1), 0u);
    EXPECT_EQ(stride_of(2), 0u);

    // The undecorated array is the plain type; the decorated one the alias.
    EXPECT_EQ(test::Printed(parser->ConvertType(50)->Build(parser->builder()).expr),
              "array<f32, 4u>");
    // The type returned for %51 is the alias, with the array behind it.
    const Type* aliased = parser->ConvertType(51);
    ASSERT_TRUE(aliased->Is<ast_parser::Alias>());
    // Pointers are compared: the type manager must return the same object for the same element,
    // count and stride. A lost stride would give another array type and fail here.
    EXPECT_EQ(aliased->As<ast_parser::Alias>()->aliased,
              parser->type_manager().Array(parser->type_manager().F32(), 4, 16));
}

// An array stride the element type gives by itself (its size rounded up to its alignment) is
// left unsaid; any other stays on the type.
TEST(ConvertTypeTest, NaturalArrayStridesAreLeftUnsaid) {
    struct Case {
        const char* element;
        uint32_t stride;
        const char* printed;
    };
    // The natural stride is the size rounded up to the alignment. A vec3f has 12 bytes and
    // alignment 16, which gives 16. A mat2x3f is two such columns, 32 bytes; a mat3x2f is three
    // 8-byte columns, 24 bytes. The stride 24 is thus natural for mat3x2f and must be spelled out
    // for mat2x3f.
    const Case cases[] = {
        {"%v3", 16, "array<vec3f, 4u>"},
        {"%v3", 32, "@stride(32) array<vec3f, 4u>"},
        {"%v2", 8, "array<vec2f, 4u>"},
        {"%v2", 16, "@stride(16) array<vec2f, 4u>"},
        {"%m2x3", 32, "array<mat2x3f, 4u>"},
        // Three 8-byte rows of a row-major mat2x3.
        {"%m2x3", 24, "@stride(24) array<mat2x3f, 4u>"},
        {"%m3x2", 24, "array<mat3x2f, 4u>"},
        {"%u32", 4, "array<u32, 4u>"},
        {"%u32", 16, "@stride(16) array<u32, 4u>"},
    };
    for (const Case& c : cases) {
        auto parser = test::MakeShaderParser(CapabilityThenCompute(
            "Shader", "OpDecorate %50 ArrayStride " + std::to_string(c.stride) + "\n",
            "%f32 = OpTypeFloat 32\n%u32 = OpTypeInt 32 0\n%uint_4 = OpConstant %u32 4\n"
            "%v2 = OpTypeVector %f32 2\n%v3 = OpTypeVector %f32 3\n"
            "%m2x3 = OpTypeMatrix %v3 2\n%m3x2 = OpTypeMatrix %v2 3\n"
            "%50 = OpTypeArray " + std::string(c.element) + " %uint_4\n"));
        ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
        // Each array here has a stride and so comes back as an alias, which would build to its
        // name alone. Unwrapping reaches the array and its attributes.
        const Type* type = Type::UnwrapAlias(parser->ConvertType(50));
        const ast::Type built = type->Build(parser->builder());
        const auto* ident = built->identifier->As<ast::TemplatedIdentifier>();
        ASSERT_NE(ident, nullptr);
        std::string printed = test::Printed(built.expr);
        // The attribute is put into the text by hand, since printing the expression doesn't show
        // it; without this a missing stride would go unnoticed.
        if (!ident->attributes.IsEmpty()) {
            printed = "@stride(" +
                      std::to_string(ident->attributes[0]->As<ast::StrideAttribute>()->stride) +
                      ") " + printed;
        }
        EXPECT_EQ(printed, c.printed) << c.element << " " << c.stride;
    }
}

// %50 and %51 have the same member types and differ in what is recorded: %50 is a BufferBlock with
// both members NonWritable, while %51 is a Block with only the first. No variable uses them, so
// the check for arrays of buffers doesn't apply to %54.
TEST(ConvertTypeTest, StructuresAreDeclaredOnceAndRecorded) {
    auto parser = test::MakeShaderParser(CapabilityThenCompute(
        "Shader",
        "OpName %50 \"Data\"\nOpMemberName %50 0 \"a\"\n"
        "OpDecorate %50 BufferBlock\nOpMemberDecorate %50 0 Offset 0\n"
        "OpMemberDecorate %50 1 Offset 4\n"
        "OpMemberDecorate %50 0 NonWritable\nOpMemberDecorate %50 1 NonWritable\n"
        "OpDecorate %51 Block\nOpMemberDecorate %51 0 Offset 0\nOpMemberDecorate %51 1 Offset 4\n"
        "OpMemberDecorate %51 0 NonWritable\n",
        "%u32 = OpTypeInt 32 0\n%f32 = OpTypeFloat 32\n%uint_2 = OpConstant %u32 2\n"
        "%50 = OpTypeStruct %u32 %f32\n%51 = OpTypeStruct %u32 %f32\n"
        "%52 = OpTypePointer Uniform %50\n%53 = OpTypeArray %50 %uint_2\n"
        "%54 = OpTypePointer Uniform %53\n%55 = OpTypePointer Uniform %51\n"));
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    // Data and a come from OpName and OpMemberName. The others fall back to the suggestion S and
    // to field names made from the member index.
    EXPECT_EQ(test::Printed(*parser),
              "struct Data { @offset a : u32, @offset field1 : f32, }\n"
              "struct S { @offset field0 : u32, @offset field1 : f32, }\n");
    ProgramBuilder& b = parser->builder();
    // A BufferBlock in Uniform storage is a storage buffer, also through an array.
    EXPECT_EQ(test::Printed(parser->ConvertType(52)->Build(b).expr), "ptr<storage, Data>");
    // The mark goes from structure %50 to array %53, and pointer %54 finds it on its direct
    // pointee. Without the step through the array this would print as uniform.
    EXPECT_EQ(test::Printed(parser->ConvertType(54)->Build(b).expr),
              "ptr<storage, array<Data, 2u>>");
    EXPECT_EQ(test::Printed(parser->ConvertType(55)->Build(b).expr), "ptr<uniform, S>");
    // A reference is written in WGSL as the type it refers to, so the text alone can't tell it
    // from the structure; the next check looks at the reader type. Asking for %55 both ways also
    // shows that the pointer result isn't returned for a reference.
    EXPECT_EQ(test::Printed(parser->ConvertType(55, PtrAs::kRef)->Build(b).expr), "S");
    EXPECT_TRUE(parser->ConvertType(55, PtrAs::kRef)->Is<ast_parser::Reference>());
    EXPECT_EQ(parser->buffer_block_ids().count(53), 1u);

    // Every member NonWritable: read-only; one writable member: not.
    EXPECT_EQ(parser->read_only_struct_names().count(b.Sym("Data")), 1u);
    // %51 has one NonWritable member out of two.
    EXPECT_EQ(parser->read_only_struct_names().count(b.Sym("S")), 0u);
    EXPECT_EQ(parser->struct_id_by_name().at(b.Sym("S")), 51u);

    // Converting again: the same reader type, no second declaration.
    const Type* again = parser->ConvertType(50);
    // By now the parse has succeeded and the type is stored, so both calls must return the same
    // pointer.
    EXPECT_EQ(again, parser->ConvertType(50));
    ASSERT_TRUE(again->Is<ast_parser::Struct>());
    EXPECT_EQ(again->As<ast_parser::Struct>()->members.size(), 2u);
    // The conversions above must not have added to the two declarations, Data and S.
    EXPECT_EQ(parser->builder().AST().TypeDecls().Length(), 2u);
    EXPECT_TRUE(parser->success());
}

// The structure holds the four builtins that ConvertStruct accepts and nothing else, so it leaves
// no members to declare.
TEST(ConvertTypeTest, PerVertexStructureIsRecordedNotDeclared) {
    // The members' order sets the indices checked below: Position is 0 and PointSize is 1. The
    // pointer %51 has storage class Output, which the record must show as Private.
    auto parser = test::MakeShaderParser(R"(OpCapability ClipDistance
OpCapability CullDistance
OpEntryPoint Vertex %10 "main" %60
OpMemberDecorate %50 0 BuiltIn Position
OpMemberDecorate %50 1 BuiltIn PointSize
OpMemberDecorate %50 2 BuiltIn ClipDistance
OpMemberDecorate %50 3 BuiltIn CullDistance
OpDecorate %50 Block
%void = OpTypeVoid
%fn = OpTypeFunction %void
%f32 = OpTypeFloat 32
%v4f = OpTypeVector %f32 4
%u32 = OpTypeInt 32 0
%uint_1 = OpConstant %u32 1
%arr = OpTypeArray %f32 %uint_1
%50 = OpTypeStruct %v4f %f32 %arr %arr
%51 = OpTypePointer Output %50
%60 = OpVariable %51 Output
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)");
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    // The block itself is not declared; its position becomes one private variable.
    EXPECT_EQ(test::Printed(*parser), "var<private> gl_Position : vec4f;\n");
    // Null results aren't stored, so these two calls go through the conversion again. Both must
    // give null and leave the success flag up.
    EXPECT_EQ(parser->ConvertType(50), nullptr);
    EXPECT_EQ(parser->ConvertType(51), nullptr);
    EXPECT_TRUE(parser->success());
    const PerVertexPositionInfo& pv = parser->per_vertex();
    EXPECT_EQ(pv.struct_type_id, 50u);
    EXPECT_EQ(pv.position_member_index, 0u);
    EXPECT_EQ(pv.pointsize_member_index, 1u);
    // The id of the pointer to the whole structure, recorded by ConvertPointer even though that
    // pointer converts to null.
    EXPECT_EQ(pv.pointer_type_id, 51u);
    EXPECT_EQ(pv.storage_class, spv::StorageClass::Private);
    // Zero would mean that ConvertModuleTypes didn't reach its last step, which adds the pointer
    // to the Position member.
    ASSERT_NE(pv.position_member_pointer_type_id, 0u);
    // The Position member's pointer in that storage class, added to the module.
    const SpirvInstruction* ptr = parser->module()->GetDef(pv.position_member_pointer_type_id);
    ASSERT_NE(ptr, nullptr);
    EXPECT_EQ(ptr->opcode(), spv::Op::OpTypePointer);
    EXPECT_EQ(ptr->GetSingleWordInOperand(0), static_cast<uint32_t>(spv::StorageClass::Private));
    // The pointee is the member's own type, vec4f, and not the structure, which has no reader
    // type.
    EXPECT_EQ(ptr->GetSingleWordInOperand(1), pv.position_member_type_id);
    // The added pointer must also convert like one written in the module.
    EXPECT_EQ(
        test::Printed(
            parser->ConvertType(pv.position_member_pointer_type_id)->Build(parser->builder()).expr),
        "ptr<private, vec4f>");
}

// No parsing step is run, so there is no module to look ids up in. The missing module must be
// reported before any lookup of the id, which makes the id used here unimportant.
TEST(ConvertTypeTest, NeedsTheBuiltModule) {
    auto parser = test::MakeShaderParser(ComputeWith("", ""));
    EXPECT_EQ(parser->ConvertType(2), nullptr);
    EXPECT_EQ(parser->error(), "ConvertType called when the internal module has not been built");
}

TEST(ConvertTypeTest, FunctionTypeIsNullWithoutFailureAndNonTypesFail) {
    auto parser = test::MakeShaderParser(ComputeWith("", ""));
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    // The operands of OpFunction are its function control and then its function type, so the
    // second one is the id of %fn, whose number the module text doesn't fix.
    const uint32_t fn = parser->module()->GetDef(10)->GetSingleWordInOperand(1);
    EXPECT_EQ(parser->ConvertType(fn), nullptr);
    // This has to be checked before the next conversion, which fails on purpose and lowers the
    // flag for good.
    EXPECT_TRUE(parser->success());
    // Id 10 is defined, but by OpFunction; an instruction that isn't a type declaration is refused
    // like an unknown id.
    EXPECT_EQ(parser->ConvertType(10), nullptr);
    EXPECT_EQ(parser->error(), "ID is not a SPIR-V type: 10");
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
