// Tests of the printer's value instructions: the opcode tables of operators and conversions
// (checked against the SPIR-V grammar) and the scalar kinds that pick them, accesses, swizzles,
// loads, stores and the instructions that print as nothing.
#include <string>
#include <vector>

#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/spirv/writer/printer/printer_impl.h"
#include "lumo/lang/spirv/writer/printer/printer_test_helper.h"
#include "lumo/lang/spirv/writer/printer/spirv_grammar_test_util.h"

namespace lumo::spirv::writer {
namespace {

using core::AddressSpace;
using core::BinaryOp;

// A type named by a test row, made once the fixture's module exists.
enum class ValueType {
    kBool,
    kI32,
    kU32,
    kF32,
    kF16,
    kVec2Bool,
    kVec3Bool,
    kVec2I32,
    kVec2U32,
    kVec3U32,
    kVec4F16,
    kVec3F32
};

// Maps a row's ValueType to a type owned by the test's module, through the fixture's own makers.
// Rows cannot hold type pointers, since the parameter lists are built apart from any one fixture.
// A new enumerator needs a case here as well.
const core::type::Type* Make(SpirvPrinterTestHelper& t, ValueType type) {
    switch (type) {
        case ValueType::kBool:
            return t.bool_();
        case ValueType::kI32:
            return t.i32();
        case ValueType::kU32:
            return t.u32();
        case ValueType::kF32:
            return t.f32();
        case ValueType::kF16:
            return t.f16();
        case ValueType::kVec2Bool:
            return t.vec(t.bool_(), 2);
        case ValueType::kVec3Bool:
            return t.vec(t.bool_(), 3);
        case ValueType::kVec2I32:
            return t.vec(t.i32(), 2);
        case ValueType::kVec2U32:
            return t.vec(t.u32(), 2);
        case ValueType::kVec3U32:
            return t.vec(t.u32(), 3);
        case ValueType::kVec4F16:
            return t.vec(t.f16(), 4);
        case ValueType::kVec3F32:
            return t.vec(t.f32(), 3);
    }
    // Each enumerator returns from the switch, so this is reached only by a value outside the
    // enum.
    return nullptr;
}

// Expects @p inst to be the instruction named @p opname in the grammar.
void ExpectOpcode(const ParsedInstruction& inst, const char* opname) {
    // The number is looked up by name in the grammar and not taken from the printer's own enum, so
    // the check does not lean on the constants that the printer itself uses.
    auto expected = test::GrammarOpcode(opname);
    // A misspelt name in a row stops here with its own message, before the empty optional would be
    // read. The assertion leaves this helper, not the test that called it.
    ASSERT_TRUE(expected.has_value()) << opname << " is not in the grammar";
    EXPECT_EQ(inst.opcode, *expected) << opname;
}

// One row of the operator table. The three types are separate because they do not always agree:
// comparisons give bool whatever they compare, and a shift of an i32 takes a u32 amount.
struct BinaryCase {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters, digits and underscores.
    const char* name;
    BinaryOp op;
    ValueType lhs;
    ValueType rhs;
    ValueType result;
    // The opcode's name as the SPIR-V grammar spells it, which ExpectOpcode turns into a number.
    const char* opname;
};

class SpirvPrinterBinaryTest : public SpirvPrinterTestWithParam<BinaryCase> {};

// Builds a function that takes the two operands as parameters and returns the operator's result.
// With parameters as operands, the row's types alone decide the opcode, and the body holds no
// other operation.
TEST_P(SpirvPrinterBinaryTest, Opcode) {
    const BinaryCase& c = GetParam();
    auto* fn = Func("f", Make(*this, c.result), {Make(*this, c.lhs), Make(*this, c.rhs)});
    b.Append(fn->Block(), [&] {
        b.Return(fn, b.Binary(c.op, Make(*this, c.result), fn->Params()[0], fn->Params()[1]));
    });
    // Generation has to succeed before the instruction is looked at; on failure the message
    // carries the fixture's error text.
    ASSERT_TRUE(Generate()) << error;
    ExpectOpcode(LastInstruction(), c.opname);
}

// The empty first argument leaves the suite without a name prefix. Between them the rows reach
// every opcode that BinaryOpcode can pick, with a row for each kind where an operator splits by
// signed, unsigned, float or bool. Some rows use vectors, to show that the component type decides.
// The short-circuiting operators have no row.
INSTANTIATE_TEST_SUITE_P(
    ,
    SpirvPrinterBinaryTest,
    ::testing::ValuesIn(std::vector<BinaryCase>{
        {"AndI32", BinaryOp::kAnd, ValueType::kI32, ValueType::kI32, ValueType::kI32,
         "OpBitwiseAnd"},
        {"AndVec2U32", BinaryOp::kAnd, ValueType::kVec2U32, ValueType::kVec2U32,
         ValueType::kVec2U32, "OpBitwiseAnd"},
        {"AndBool", BinaryOp::kAnd, ValueType::kBool, ValueType::kBool, ValueType::kBool,
         "OpLogicalAnd"},
        {"AndVec2Bool", BinaryOp::kAnd, ValueType::kVec2Bool, ValueType::kVec2Bool,
         ValueType::kVec2Bool, "OpLogicalAnd"},
        {"OrU32", BinaryOp::kOr, ValueType::kU32, ValueType::kU32, ValueType::kU32, "OpBitwiseOr"},
        {"OrBool", BinaryOp::kOr, ValueType::kBool, ValueType::kBool, ValueType::kBool,
         "OpLogicalOr"},
        {"XorI32", BinaryOp::kXor, ValueType::kI32, ValueType::kI32, ValueType::kI32,
         "OpBitwiseXor"},
        {"EqualBool", BinaryOp::kEqual, ValueType::kBool, ValueType::kBool, ValueType::kBool,
         "OpLogicalEqual"},
        {"EqualF32", BinaryOp::kEqual, ValueType::kF32, ValueType::kF32, ValueType::kBool,
         "OpFOrdEqual"},
        {"EqualVec2I32", BinaryOp::kEqual, ValueType::kVec2I32, ValueType::kVec2I32,
         ValueType::kVec2Bool, "OpIEqual"},
        {"NotEqualBool", BinaryOp::kNotEqual, ValueType::kBool, ValueType::kBool, ValueType::kBool,
         "OpLogicalNotEqual"},
        {"NotEqualF16", BinaryOp::kNotEqual, ValueType::kF16, ValueType::kF16, ValueType::kBool,
         "OpFOrdNotEqual"},
        {"NotEqualU32", BinaryOp::kNotEqual, ValueType::kU32, ValueType::kU32, ValueType::kBool,
         "OpINotEqual"},
        {"LessF32", BinaryOp::kLessThan, ValueType::kF32, ValueType::kF32, ValueType::kBool,
         "OpFOrdLessThan"},
        {"LessI32", BinaryOp::kLessThan, ValueType::kI32, ValueType::kI32, ValueType::kBool,
         "OpSLessThan"},
        {"LessU32", BinaryOp::kLessThan, ValueType::kU32, ValueType::kU32, ValueType::kBool,
         "OpULessThan"},
        {"GreaterF32", BinaryOp::kGreaterThan, ValueType::kF32, ValueType::kF32, ValueType::kBool,
         "OpFOrdGreaterThan"},
        {"GreaterI32", BinaryOp::kGreaterThan, ValueType::kI32, ValueType::kI32, ValueType::kBool,
         "OpSGreaterThan"},
        {"GreaterU32", BinaryOp::kGreaterThan, ValueType::kU32, ValueType::kU32, ValueType::kBool,
         "OpUGreaterThan"},
        {"LessEqualF32", BinaryOp::kLessThanEqual, ValueType::kF32, ValueType::kF32,
         ValueType::kBool, "OpFOrdLessThanEqual"},
        {"LessEqualI32", BinaryOp::kLessThanEqual, ValueType::kI32, ValueType::kI32,
         ValueType::kBool, "OpSLessThanEqual"},
        {"LessEqualVec2U32", BinaryOp::kLessThanEqual, ValueType::kVec2U32, ValueType::kVec2U32,
         ValueType::kVec2Bool, "OpULessThanEqual"},
        {"GreaterEqualF32", BinaryOp::kGreaterThanEqual, ValueType::kF32, ValueType::kF32,
         ValueType::kBool, "OpFOrdGreaterThanEqual"},
        {"GreaterEqualI32", BinaryOp::kGreaterThanEqual, ValueType::kI32, ValueType::kI32,
         ValueType::kBool, "OpSGreaterThanEqual"},
        {"GreaterEqualU32", BinaryOp::kGreaterThanEqual, ValueType::kU32, ValueType::kU32,
         ValueType::kBool, "OpUGreaterThanEqual"},
        {"ShiftLeftI32", BinaryOp::kShiftLeft, ValueType::kI32, ValueType::kU32, ValueType::kI32,
         "OpShiftLeftLogical"},
        {"ShiftLeftU32", BinaryOp::kShiftLeft, ValueType::kU32, ValueType::kU32, ValueType::kU32,
         "OpShiftLeftLogical"},
        {"ShiftRightI32", BinaryOp::kShiftRight, ValueType::kI32, ValueType::kU32, ValueType::kI32,
         "OpShiftRightArithmetic"},
        {"ShiftRightU32", BinaryOp::kShiftRight, ValueType::kU32, ValueType::kU32, ValueType::kU32,
         "OpShiftRightLogical"},
        {"AddVec4F16", BinaryOp::kAdd, ValueType::kVec4F16, ValueType::kVec4F16,
         ValueType::kVec4F16, "OpFAdd"},
        {"AddI32", BinaryOp::kAdd, ValueType::kI32, ValueType::kI32, ValueType::kI32, "OpIAdd"},
        {"AddVec2U32", BinaryOp::kAdd, ValueType::kVec2U32, ValueType::kVec2U32,
         ValueType::kVec2U32, "OpIAdd"},
        {"SubF32", BinaryOp::kSubtract, ValueType::kF32, ValueType::kF32, ValueType::kF32,
         "OpFSub"},
        {"SubU32", BinaryOp::kSubtract, ValueType::kU32, ValueType::kU32, ValueType::kU32,
         "OpISub"},
        {"MulI32", BinaryOp::kMultiply, ValueType::kI32, ValueType::kI32, ValueType::kI32,
         "OpIMul"},
        {"MulVec3F32", BinaryOp::kMultiply, ValueType::kVec3F32, ValueType::kVec3F32,
         ValueType::kVec3F32, "OpFMul"},
        {"DivI32", BinaryOp::kDivide, ValueType::kI32, ValueType::kI32, ValueType::kI32, "OpSDiv"},
        {"DivU32", BinaryOp::kDivide, ValueType::kU32, ValueType::kU32, ValueType::kU32, "OpUDiv"},
        {"DivF16", BinaryOp::kDivide, ValueType::kF16, ValueType::kF16, ValueType::kF16, "OpFDiv"},
        {"ModI32", BinaryOp::kModulo, ValueType::kI32, ValueType::kI32, ValueType::kI32, "OpSRem"},
        {"ModU32", BinaryOp::kModulo, ValueType::kU32, ValueType::kU32, ValueType::kU32, "OpUMod"},
        {"ModF32", BinaryOp::kModulo, ValueType::kF32, ValueType::kF32, ValueType::kF32, "OpFRem"},
    }),
    [](const auto& info) { return info.param.name; });

// One type serves as operand and result, since the operators in this table do not change the type.
struct UnaryCase {
    const char* name;
    core::UnaryOp op;
    ValueType type;
    const char* opname;
};

class SpirvPrinterUnaryTest : public SpirvPrinterTestWithParam<UnaryCase> {};

// The same shape as the binary test with one parameter: the function's return type, its parameter
// and the operator's result are all the row's type.
TEST_P(SpirvPrinterUnaryTest, Opcode) {
    const UnaryCase& c = GetParam();
    auto* ty = Make(*this, c.type);
    auto* fn = Func("f", ty, {ty});
    b.Append(fn->Block(), [&] { b.Return(fn, b.Unary(c.op, ty, fn->Params()[0])); });
    ASSERT_TRUE(Generate()) << error;
    ExpectOpcode(LastInstruction(), c.opname);
}

// Complement appears with a signed and an unsigned type to show that both take OpNot. Negation
// appears with floats and with a signed integer because those opcodes differ. There is no unsigned
// negation row, as EmitUnary picks no opcode for it.
INSTANTIATE_TEST_SUITE_P(
    ,
    SpirvPrinterUnaryTest,
    ::testing::ValuesIn(std::vector<UnaryCase>{
        {"ComplementI32", core::UnaryOp::kComplement, ValueType::kI32, "OpNot"},
        {"ComplementVec2U32", core::UnaryOp::kComplement, ValueType::kVec2U32, "OpNot"},
        {"NegateF32", core::UnaryOp::kNegation, ValueType::kF32, "OpFNegate"},
        {"NegateVec4F16", core::UnaryOp::kNegation, ValueType::kVec4F16, "OpFNegate"},
        {"NegateI32", core::UnaryOp::kNegation, ValueType::kI32, "OpSNegate"},
        {"NotBool", core::UnaryOp::kNot, ValueType::kBool, "OpLogicalNot"},
        {"NotVec3Bool", core::UnaryOp::kNot, ValueType::kVec3Bool, "OpLogicalNot"},
    }),
    [](const auto& info) { return info.param.name; });

// One row of the conversion table. The order is source and then target, while the test passes the
// target first, as the function's return type.
struct ConvertCase {
    const char* name;
    ValueType from;
    ValueType to;
    const char* opname;
};

class SpirvPrinterConvertTest : public SpirvPrinterTestWithParam<ConvertCase> {};

// The parameter has the source type and the return value the target type, so the conversion is the
// function's one operation.
TEST_P(SpirvPrinterConvertTest, Opcode) {
    const ConvertCase& c = GetParam();
    auto* fn = Func("f", Make(*this, c.to), {Make(*this, c.from)});
    b.Append(fn->Block(), [&] { b.Return(fn, b.Convert(Make(*this, c.to), fn->Params()[0])); });
    ASSERT_TRUE(Generate()) << error;
    ExpectOpcode(LastInstruction(), c.opname);
}

// The rows cover every branch of EmitConvert that yields an opcode. A bool target appears twice,
// as float and integer sources are compared with different opcodes. A bool source appears once for
// each element type that has a one and a zero there: f32, f16, i32 and u32.
INSTANTIATE_TEST_SUITE_P(
    ,
    SpirvPrinterConvertTest,
    ::testing::ValuesIn(std::vector<ConvertCase>{
        {"F32ToI32", ValueType::kF32, ValueType::kI32, "OpConvertFToS"},
        {"F16ToU32", ValueType::kF16, ValueType::kU32, "OpConvertFToU"},
        {"I32ToF32", ValueType::kI32, ValueType::kF32, "OpConvertSToF"},
        {"U32ToF16", ValueType::kU32, ValueType::kF16, "OpConvertUToF"},
        {"F32ToF16", ValueType::kF32, ValueType::kF16, "OpFConvert"},
        {"F16ToF32", ValueType::kF16, ValueType::kF32, "OpFConvert"},
        {"I32ToU32", ValueType::kI32, ValueType::kU32, "OpBitcast"},
        {"Vec2U32ToVec2I32", ValueType::kVec2U32, ValueType::kVec2I32, "OpBitcast"},
        {"F32ToBool", ValueType::kF32, ValueType::kBool, "OpFUnordNotEqual"},
        {"Vec2I32ToVec2Bool", ValueType::kVec2I32, ValueType::kVec2Bool, "OpINotEqual"},
        {"BoolToF32", ValueType::kBool, ValueType::kF32, "OpSelect"},
        {"BoolToF16", ValueType::kBool, ValueType::kF16, "OpSelect"},
        {"BoolToI32", ValueType::kBool, ValueType::kI32, "OpSelect"},
        {"Vec3BoolToVec3U32", ValueType::kVec3Bool, ValueType::kVec3U32, "OpSelect"},
    }),
    [](const auto& info) { return info.param.name; });

// The table above checks just the opcode of a conversion to bool; this checks its operands. The id
// %8 ties the two expectations together: the value the parameter is compared with is the null
// constant of float, the argument's type, and not of bool.
TEST_F(SpirvPrinterTest, ConvertToBoolComparesWithZero) {
    auto* fn = Func("f", bool_(), {f32()});
    b.Append(fn->Block(), [&] {
        auto* r = b.Convert(bool_(), fn->Params()[0]);
        // Naming the result makes it print as %r, so the expected text does not depend on the
        // number its id happens to get.
        mod.SetName(r, "r");
        b.Return(fn, r);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%r = OpFUnordNotEqual %bool %p0 %8");
    EXPECT_INST("%8 = OpConstantNull %float");
}

// The vector form of the select: the condition is a vec3 of bool, so both choices must be a vec3
// of uint. The ones come first, as the value for true, and the zeros second; swapping them would
// invert every component.
TEST_F(SpirvPrinterTest, ConvertFromBoolSelectsOneOrZero) {
    auto* fn = Func("f", vec(u32(), 3), {vec(bool_(), 3)});
    b.Append(fn->Block(), [&] {
        auto* r = b.Convert(vec(u32(), 3), fn->Params()[0]);
        mod.SetName(r, "r");
        b.Return(fn, r);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%r = OpSelect %v3uint %p0 %10 %12");
    // The splat of 1 is a composite that names the same scalar constant three times, while the
    // splat of 0 is expected as a null constant of the vector type.
    EXPECT_INST("%10 = OpConstantComposite %v3uint %uint_1 %uint_1 %uint_1");
    EXPECT_INST("%12 = OpConstantNull %v3uint");
}

// For a scalar result the constants are used as they are, with no splat, so they print under their
// own names. They are floats because the element type is f32; an integer 1 would not match the
// result type of OpSelect.
TEST_F(SpirvPrinterTest, ScalarConvertFromBoolSelectsFloatOneOrZero) {
    auto* fn = Func("f", f32(), {bool_()});
    b.Append(fn->Block(), [&] {
        auto* r = b.Convert(f32(), fn->Params()[0]);
        mod.SetName(r, "r");
        b.Return(fn, r);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%r = OpSelect %float %p0 %float_1 %float_0");
}

// Chains a let, a bitcast to the same type and a construct from one value of the same type. Each
// binds its result to the id of the value before it, so the last one resolves to the parameter
// after three steps.
TEST_F(SpirvPrinterTest, InstructionsThatPrintAsNothing) {
    auto* fn = Func("f", i32(), {i32()});
    b.Append(fn->Block(), [&] {
        auto* let = b.Let("l", fn->Params()[0]);
        auto* cast = b.Bitcast(i32(), let);
        auto* same = b.Construct(i32(), cast);
        // An instruction that does print is needed to make the bindings visible. It uses the
        // chain's end as both operands, so both have to come out as %p0.
        auto* sum = b.Binary(BinaryOp::kAdd, i32(), same, same);
        mod.SetName(sum, "sum");
        b.Return(fn, sum);
    });
    ASSERT_TRUE(Generate()) << error;
    // Later uses refer to the parameter's own id.
    EXPECT_INST(R"(%5 = OpLabel
%sum = OpIAdd %int %p0 %p0
OpReturnValue %sum)");
}

// The counterpart of the test above, where the types do differ: a u32 cast to f32 needs an
// OpBitcast, and two scalars made into a vec2 need an OpCompositeConstruct. The construct takes
// the cast's result first, so the operand order is checked too.
TEST_F(SpirvPrinterTest, BitcastAndConstruct) {
    auto* fn = Func("f", vec(f32(), 2), {u32(), f32()});
    b.Append(fn->Block(), [&] {
        auto* cast = b.Bitcast(f32(), fn->Params()[0]);
        mod.SetName(cast, "cast");
        auto* v = b.Construct(vec(f32(), 2), cast, fn->Params()[1]);
        mod.SetName(v, "v");
        b.Return(fn, v);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%cast = OpBitcast %float %p0");
    EXPECT_INST("%v = OpCompositeConstruct %v2float %cast %p1");
}

// Picks components 2 and 0 of a vec4. They are out of order on purpose of the check: sorted or
// rebased indices would print differently.
TEST_F(SpirvPrinterTest, Swizzle) {
    auto* fn = Func("f", vec(f32(), 2), {vec4f()});
    b.Append(fn->Block(), [&] {
        auto* s = b.Swizzle(vec(f32(), 2), fn->Params()[0], {2u, 0u});
        mod.SetName(s, "s");
        b.Return(fn, s);
    });
    ASSERT_TRUE(Generate()) << error;
    // The parameter stands twice because the shuffle takes two vectors. The literals 2 and 0 fall
    // in 0 to 3, the range of the first one.
    EXPECT_INST("%s = OpVectorShuffle %v2float %p0 %p0 2 0");
}

// Reaches a float through two levels in one chain: the constant 2 picks a vec4 from the array and
// the parameter picks a component of it. Both appear as ids, %uint_2 and %p0, where a value access
// would have written the constant as a literal.
TEST_F(SpirvPrinterTest, AccessThroughAPointerUsesConstantIds) {
    auto* arr = Ty().array(vec4f(), 4);
    auto* fn = Func("f", f32(), {i32()});
    b.Append(fn->Block(), [&] {
        auto* v = b.Var("v", fn_ptr(arr));
        auto* p = b.Access(fn_ptr(f32()), v, U(2), fn->Params()[0]);
        mod.SetName(p, "p");
        // Loading through the pointer turns it into the f32 that the function returns.
        b.Return(fn, b.Load(p));
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%p = OpAccessChain %_ptr_Function_float %v %uint_2 %p0");
}

// The matrix has three columns of four rows, so index 1 is the second column and index 3 the last
// component in it. Both are constants, so one extract with the literals 1 3 does the whole access.
TEST_F(SpirvPrinterTest, AccessOfAValueWithConstantIndices) {
    auto* mat = Ty().mat(f32(), 3, 4);
    auto* fn = Func("f", f32(), {mat});
    b.Append(fn->Block(), [&] {
        auto* e = b.Access(f32(), fn->Params()[0], U(1), U(3));
        mod.SetName(e, "e");
        b.Return(fn, e);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%e = OpCompositeExtract %float %p0 1 3");
}

// The dynamic index comes first and the object is already a vector, so no literals have been
// gathered and no intermediate extract is expected.
TEST_F(SpirvPrinterTest, DynamicAccessOfAVector) {
    auto* fn = Func("f", f32(), {vec4f(), u32()});
    b.Append(fn->Block(), [&] {
        auto* e = b.Access(f32(), fn->Params()[0], fn->Params()[1]);
        mod.SetName(e, "e");
        b.Return(fn, e);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%e = OpVectorExtractDynamic %float %p0 %p1");
}

// A constant index followed by a dynamic one. The extract takes literals alone and the dynamic
// form takes a vector alone, so the access has to split in two.
TEST_F(SpirvPrinterTest, DynamicAccessOfAMatrixColumn) {
    auto* mat = Ty().mat(f32(), 3, 4);
    auto* fn = Func("f", f32(), {mat, u32()});
    b.Append(fn->Block(), [&] {
        auto* e = b.Access(f32(), fn->Params()[0], U(1), fn->Params()[1]);
        mod.SetName(e, "e");
        b.Return(fn, e);
    });
    ASSERT_TRUE(Generate()) << error;
    // The column goes into %11, an id with no name since the IR has no value for it, and the
    // second instruction reads from it. Only the second defines %e, the access's own result.
    EXPECT_INST(R"(%11 = OpCompositeExtract %v4float %p0 1
%e = OpVectorExtractDynamic %float %11 %p1)");
}

// Stores through a dynamic index and loads through a constant one, to show that both kinds of
// index go into the access chain as ids.
TEST_F(SpirvPrinterTest, VectorElementLoadAndStore) {
    auto* fn = Func("f", f32(), {u32()});
    b.Append(fn->Block(), [&] {
        auto* v = b.Var("v", fn_ptr(vec4f()));
        b.StoreVectorElement(v, fn->Params()[0], F(2.0f));
        auto* e = b.LoadVectorElement(v, U(1));
        mod.SetName(e, "e");
        b.Return(fn, e);
    });
    ASSERT_TRUE(Generate()) << error;
    // Each access makes its own chain, %11 for the store and %14 for the load, though both start
    // from %v. The access operand is None because the variable is in function memory.
    EXPECT_INST(R"(%11 = OpAccessChain %_ptr_Function_float %v %p0
OpStore %11 %float_2 None
%14 = OpAccessChain %_ptr_Function_float %v %uint_1
%e = OpLoad %float %14 None)");
}

// The memory-access operand: NonPrivatePointer only for read_write storage and workgroup
// memory under the Vulkan memory model.
struct MemoryAccessCase {
    // Names the test after the address space and the memory model it covers.
    const char* name;
    AddressSpace space;
    bool vulkan_memory_model;
    // The text that follows "%v = OpLoad %uint %". It starts with the pointer's id without its
    // percent sign and runs on through the store, so one string checks the access operand of both
    // instructions.
    const char* expected;
};

class SpirvPrinterMemoryAccessTest : public SpirvPrinterTestWithParam<MemoryAccessCase> {};

// Loads a u32 and stores it back through the same pointer. The three branches differ in how that
// pointer is made, and the code after them is shared.
TEST_P(SpirvPrinterMemoryAccessTest, Operand) {
    const MemoryAccessCase& c = GetParam();
    // The option has to be set before Generate runs, as MemoryAccessOperand reads it while
    // printing.
    options.use_vulkan_memory_model = c.vulkan_memory_model;
    // Receives the pointer from whichever branch runs, so the shared part below need not know its
    // address space.
    core::ir::Value* target = nullptr;
    auto* ep = ComputeEntry();
    if (c.space == AddressSpace::kStorage) {
        // The storage variable holds a struct, so a further access is needed to reach the u32
        // member. The load then goes through that access's result and not through the variable.
        auto* sb = b.Var("target", ptr(AddressSpace::kStorage, BlockStruct("SB", {{"a", u32()}})));
        sb->SetBindingPoint(0, 0);
        mod.root_block->Append(sb);
        // The access is appended to the entry point's block before the load and store, since its
        // result must be defined before they use it. It is not named, which is why the storage
        // rows expect the number %10.
        b.Append(ep->Block(), [&] {
            target = b.Access(ptr(AddressSpace::kStorage, u32()), sb, U(0))->Result();
        });
    } else if (c.space == AddressSpace::kWorkgroup) {
        // Workgroup memory is declared at module scope, in the root block, and its variable is
        // used directly as the pointer, so it prints as %target.
        auto* wg = b.Var("target", ptr(AddressSpace::kWorkgroup, u32()));
        mod.root_block->Append(wg);
        target = wg->Result();
    } else {
        // A function variable belongs inside the body, so it is appended to the entry point's own
        // block ahead of its uses.
        b.Append(ep->Block(), [&] { target = b.Var("target", fn_ptr(u32()))->Result(); });
    }
    b.Append(ep->Block(), [&] {
        auto* v = b.Load(target);
        mod.SetName(v, "v");
        b.Store(target, v);
        b.Return(ep);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST(std::string("%v = OpLoad %uint %") + c.expected);
}

// The two storage rows differ in the memory model alone, so they show that the option changes the
// operand. The function row turns the option on and still expects None, since function memory is
// not shared between invocations.
INSTANTIATE_TEST_SUITE_P(
    ,
    SpirvPrinterMemoryAccessTest,
    ::testing::ValuesIn(std::vector<MemoryAccessCase>{
        {"StorageVulkan", AddressSpace::kStorage, true,
         "10 NonPrivatePointer\nOpStore %10 %v NonPrivatePointer"},
        {"StorageGLSL", AddressSpace::kStorage, false, "10 None\nOpStore %10 %v None"},
        {"WorkgroupVulkan", AddressSpace::kWorkgroup, true,
         "target NonPrivatePointer\nOpStore %target %v NonPrivatePointer"},
        {"FunctionVulkan", AddressSpace::kFunction, true, "target None\nOpStore %target %v None"},
    }),
    [](const auto& info) { return info.param.name; });


// The kind of scalar each scalar type is, and each vector of it holds, as WGSL and the raise
// pipeline's wider types class them: the opcode of every operator, conversion and builtin call is
// picked by it. A type that is neither a scalar nor a vector of one has no kind.
TEST_F(SpirvPrinterTest, KindOfEveryScalarAndVectorOfIt) {
    using core::type::Type;
    auto& ty = Ty();
    struct Row {
        const Type* scalar;
        ScalarKind kind;
    };
    // Rows that share a kind differ in width or are abstract: i32, i8 and the abstract integer are
    // all signed. The list has one row for each class that KindOf compares against.
    const std::vector<Row> rows{
        {ty.Get<core::type::F32>(), ScalarKind::kFloat},
        {ty.Get<core::type::F16>(), ScalarKind::kFloat},
        {ty.Get<core::type::AbstractFloat>(), ScalarKind::kFloat},
        {ty.Get<core::type::I32>(), ScalarKind::kSignedInt},
        {ty.Get<core::type::I8>(), ScalarKind::kSignedInt},
        {ty.Get<core::type::AbstractInt>(), ScalarKind::kSignedInt},
        {ty.Get<core::type::U32>(), ScalarKind::kUnsignedInt},
        {ty.Get<core::type::U64>(), ScalarKind::kUnsignedInt},
        {ty.Get<core::type::U8>(), ScalarKind::kUnsignedInt},
        {ty.Get<core::type::Bool>(), ScalarKind::kBool},
    };
    for (const Row& row : rows) {
        // Adds the type's name to any failure inside the loop, since the line number alone would
        // not tell which row failed.
        SCOPED_TRACE(row.scalar->FriendlyName());
        EXPECT_EQ(KindOf(row.scalar), row.kind);
        // Repeats the check with vectors of two, three and four components, which go through
        // KindOf's unwrapping step; the expected kind stays that of the scalar.
        for (uint32_t width : {2u, 3u, 4u}) {
            EXPECT_EQ(KindOf(ty.vec(row.scalar, width)), row.kind) << "vec" << width;
        }
    }
    const Type* f32 = ty.Get<core::type::F32>();
    // The matrix, the array and the pointer all have f32 inside, so a KindOf that unwrapped more
    // than vectors would answer kFloat for them. Void covers a type with no scalar in it.
    for (const Type* other : std::vector<const Type*>{ty.mat(f32, 2, 2), ty.array(f32, 4),
                                                      ty.ptr(AddressSpace::kFunction, f32),
                                                      ty.Get<core::type::Void>()}) {
        SCOPED_TRACE(other->FriendlyName());
        EXPECT_EQ(KindOf(other), ScalarKind::kOther);
    }
}

}  // namespace
}  // namespace lumo::spirv::writer
