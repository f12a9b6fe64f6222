// Tests of operand and result signedness and of the integer types of a given shape.

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// One instruction per case, ids 40 and up; operands %a, %b (u32), %c, %d (i32), %v, %w
// (vec2<i32>), %x (f32).
constexpr const char* kInstructions = R"(
OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%i32 = OpTypeInt 32 1
%f32 = OpTypeFloat 32
%bool = OpTypeBool
%v2i = OpTypeVector %i32 2
%v2b = OpTypeVector %bool 2
%a = OpConstant %u32 1
%b = OpConstant %u32 2
%c = OpConstant %i32 3
%d = OpConstant %i32 4
%v = OpConstantComposite %v2i %c %d
%w = OpConstantComposite %v2i %d %c
%x = OpConstant %f32 1
%10 = OpFunction %void None %fn
%11 = OpLabel
%40 = OpSDiv %u32 %a %b
%41 = OpIAdd %u32 %c %a
%42 = OpSLessThan %bool %a %b
%43 = OpUGreaterThan %v2b %v %w
%44 = OpConvertSToF %f32 %a
%45 = OpExtInst %u32 %1 FindSMsb %a
%46 = OpUDiv %u32 %a %b
%47 = OpFOrdLessThan %bool %x %x
%48 = OpULessThan %bool %c %d
%49 = OpUMod %u32 %a %b
OpReturn
OpFunctionEnd
)";

// The tests call the parser's helpers directly. An instruction from kInstructions supplies the
// opcode or GLSL number, while each test makes up the operand and its type, so the operands
// written in the module do not affect the outcome.
class SignednessTest : public testing::Test {
  protected:
    // The assertions are fatal, and gtest skips the test body after a fatal failure in SetUp, so
    // the tests can use parser_ without checking it.
    void SetUp() override {
        parser_ = test::MakeShaderParser(kInstructions);
        ASSERT_NE(parser_, nullptr);
        ASSERT_TRUE(parser_->ParseDeclarations()) << parser_->error();
    }

    // Dereferences the definition at once, so @p id has to be one that kInstructions defines.
    const SpirvInstruction& Inst(uint32_t id) { return *parser_->module()->GetDef(id); }
    TypeManager& tm() { return parser_->type_manager(); }
    // The name need not be declared anywhere: the expression is only wrapped and printed, never
    // resolved.
    TypedExpression Value(const Type* type, const char* name) {
        return {type, parser_->builder().Expr(name)};
    }
    // Repeated calls must yield the same pointer, since the expectations compare types by address.
    const Type* Vec2(const Type* element) { return tm().Vector(element, 2); }

    std::unique_ptr<ASTParser> parser_;
};

TEST_F(SignednessTest, Operands) {
    // The instruction id, the type given to an operand named `v`, then the printed expression and
    // the type expected back.
    struct Case {
        uint32_t inst;
        const Type* type;
        std::string expected;
        const Type* expected_type;
    };
    // The type in a row need not match the instruction's own operands: %48 compares scalars, yet
    // its row passes a vec2<u32> to show that a vector already unsigned is kept.
    const Case cases[] = {
        {40, tm().U32(), "bitcast<i32>(v)", tm().I32()},
        {40, tm().I32(), "v", tm().I32()},
        {42, tm().U32(), "bitcast<i32>(v)", tm().I32()},
        {43, Vec2(tm().I32()), "bitcast<vec2u>(v)", Vec2(tm().U32())},
        {44, tm().U32(), "bitcast<i32>(v)", tm().I32()},
        {45, tm().U32(), "bitcast<i32>(v)", tm().I32()},
        {46, tm().I32(), "bitcast<u32>(v)", tm().U32()},
        {48, Vec2(tm().U32()), "v", Vec2(tm().U32())},
        // A float operand is left alone, and so is any operand of an opcode of neither kind.
        {40, tm().F32(), "v", tm().F32()},
        {41, tm().U32(), "v", tm().U32()},
        {47, tm().F32(), "v", tm().F32()},
        // References are looked through: the value type comes back.
        {46, tm().Reference(core::AddressSpace::kFunction, tm().I32()), "bitcast<u32>(v)",
         tm().U32()},
    };
    for (const Case& c : cases) {
        // Several rows share an id, so a failure is pinned down by the id together with the
        // printed text.
        SCOPED_TRACE(c.inst);
        const TypedExpression out =
            parser_->RectifyOperandSignedness(Inst(c.inst), Value(c.type, "v"));
        // Fatal, because the next line prints the expression and needs one to be there.
        ASSERT_TRUE(out) << parser_->error();
        EXPECT_EQ(test::Printed(out.expression), c.expected);
        EXPECT_EQ(out.type, c.expected_type);
    }
}

// Follows the two later steps of an instruction's translation. The type passed separately is that
// of the first operand, and the one inside Value is the second operand's or the declared result's.
TEST_F(SignednessTest, SecondOperandAndResult) {
    // OpIAdd of i32 and u32 with a u32 result: the second operand and the sum are bitcast.
    const TypedExpression b =
        parser_->MatchSecondOperandSignedness(Inst(41), tm().I32(), Value(tm().U32(), "b"));
    EXPECT_EQ(test::Printed(b.expression), "bitcast<i32>(b)");
    EXPECT_EQ(b.type, tm().I32());
    // The value is labelled u32, the declared result type, although an i32 first operand makes the
    // WGSL sum i32. That mismatch is what triggers the cast.
    const TypedExpression sum =
        parser_->RectifyResultSignedness(Value(tm().U32(), "sum"), Inst(41), tm().I32());
    EXPECT_EQ(test::Printed(sum.expression), "bitcast<u32>(sum)");
    EXPECT_EQ(sum.type, tm().U32());

    // OpSDiv on u32: the i32 quotient turns back to u32.
    EXPECT_EQ(
        test::Printed(parser_->RectifyResultSignedness(Value(tm().U32(), "q"), Inst(40), tm().I32())
                          .expression),
        "bitcast<u32>(q)");
    // FindSMsb on u32, likewise.
    EXPECT_EQ(
        test::Printed(parser_->RectifyResultSignedness(Value(tm().U32(), "m"), Inst(45), tm().I32())
                          .expression),
        "bitcast<u32>(m)");
    // Comparisons keep their bool, and OpUDiv and OpUMod their always-unsigned result.
    for (uint32_t id : {42u, 46u, 49u}) {
        // The types differ here just as in the cases above (u32 against i32), so only the absence
        // of these opcodes from the result table keeps `r` uncast.
        EXPECT_EQ(test::Printed(
                      parser_->RectifyResultSignedness(Value(tm().U32(), "r"), Inst(id), tm().I32())
                          .expression),
                  "r")
            << id;
    }
    // Same types, or an opcode outside the table: unchanged.
    EXPECT_EQ(
        test::Printed(
            parser_->MatchSecondOperandSignedness(Inst(41), tm().U32(), Value(tm().U32(), "b"))
                .expression),
        "b");
    // The types differ, but OpSDiv is not in the second-operand table; its operands get their
    // casts from RectifyOperandSignedness instead.
    EXPECT_EQ(
        test::Printed(
            parser_->MatchSecondOperandSignedness(Inst(40), tm().I32(), Value(tm().U32(), "b"))
                .expression),
        "b");
}

// OpSDiv is used because it requires signed operands; for an opcode without a requirement the null
// operand would come back before the check that reports it.
TEST_F(SignednessTest, NullOperandFailsWithANewline) {
    EXPECT_FALSE(parser_->RectifyOperandSignedness(Inst(40), TypedExpression{}));
    EXPECT_EQ(parser_->error(), "internal error: RectifyOperandSignedness given a null expr\n");
}

// Lookups that succeed or quietly return null come first. The failing one has to be last, since
// the recorded error would break the success() check.
TEST_F(SignednessTest, Shapes) {
    EXPECT_EQ(parser_->IntegerTypeMatchingShape(tm().F32()), tm().U32());
    // A vector of bool is accepted because only its width counts.
    EXPECT_EQ(parser_->IntegerTypeMatchingShape(tm().Vector(tm().Bool(), 3)),
              tm().Vector(tm().U32(), 3));
    EXPECT_EQ(parser_->SignedIntegerTypeMatchingShape(tm().U32()), tm().I32());
    EXPECT_EQ(parser_->SignedIntegerTypeMatchingShape(Vec2(tm().F32())), Vec2(tm().I32()));
    EXPECT_EQ(parser_->UnsignedCounterpartOf(Vec2(tm().I32())), Vec2(tm().U32()));
    // u32 has no unsigned counterpart to change to; the success() check further down also proves
    // that this null recorded no error.
    EXPECT_EQ(parser_->UnsignedCounterpartOf(tm().U32()), nullptr);

    const TypedExpression s = parser_->AsSignedValue(Value(Vec2(tm().U32()), "v"));
    EXPECT_EQ(test::Printed(s.expression), "bitcast<vec2i>(v)");
    EXPECT_EQ(s.type, Vec2(tm().I32()));
    const TypedExpression u = parser_->AsUnsignedValue(Value(tm().I32(), "v"));
    EXPECT_EQ(test::Printed(u.expression), "bitcast<u32>(v)");
    // Not unwrapped: a reference is left alone.
    const Type* ref = tm().Reference(core::AddressSpace::kFunction, tm().I32());
    // The same pointer coming back shows that the reference type was neither unwrapped nor
    // replaced.
    EXPECT_EQ(parser_->AsUnsignedValue(Value(ref, "v")).type, ref);
    EXPECT_TRUE(parser_->success());

    // F16 is not among the accepted scalars, which are all 32 bits wide, so it fails instead of
    // mapping to u32.
    EXPECT_EQ(parser_->IntegerTypeMatchingShape(tm().F16()), nullptr);
    EXPECT_EQ(parser_->error(),
              "required numeric scalar or vector, but got lumo::spirv::reader::ast_parser::F16");
}

// Kept apart from Shapes because the error text is compared whole: the fixture's fresh parser
// ensures that no earlier message precedes this one.
TEST_F(SignednessTest, MissingTypeFails) {
    EXPECT_EQ(parser_->SignedIntegerTypeMatchingShape(nullptr), nullptr);
    EXPECT_EQ(parser_->error(), "no type provided");
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
