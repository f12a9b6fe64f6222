// Tests of the IR evaluator and of the constant-operand check.
#include "lumo/lang/core/ir/evaluator.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/matrix.h"

namespace lumo::core::ir {
namespace {

/// @returns the folded constant as the dump spells it, "<not foldable>", or the rendered
/// diagnostics of a failure.
std::string Text(Module& mod, const Result<Constant*>& result) {
    // The failure test has to come first, because the folded constant is read only from a success.
    // A null constant is a success too, so it needs its own text to stay distinct from an error.
    if (result != Success) {
        return result.Failure().diagnostics.Str();
    }
    return result.Get() == nullptr ? "<not foldable>" : NameOf(mod, result.Get());
}

// Tests build instructions with the fixture's builder and compare the folded result as text, so
// one string comparison covers the value, its type suffix and any diagnostics.
class EvaluatorTest : public IRTest {
  protected:
    /// A root-block override @p name of @p type initialised to @p init.
    Override* Ovr(const char* name, const core::type::Type* type, Value* init) {
        // The pointer is declared outside the callback because the override is created while the
        // builder is appending to the root block, yet the caller needs it afterwards.
        Override* o = nullptr;
        b.Append(mod.root_block, [&] {
            o = b.Override(name, type);
            o->SetInitializer(init);
        });
        return o;
    }
    // The instruction form requires exactly one result. The value form below also accepts things
    // that no instruction produces, such as constants and parameters.
    std::string Eval(Instruction* inst) { return Text(mod, Evaluate(b, inst)); }
    std::string Eval(Value* value) { return Text(mod, Evaluate(b, value)); }
};

// Most inputs go through the override `o`, which folds to its initializer 6, so these cases also
// show that folding follows operands back through an override instead of needing literal
// constants.
TEST_F(EvaluatorTest, FoldsEachFoldableKind) {
    Override* o = Ovr("o", i32(), I(6));
    auto* v2 = Ty().vec2(i32());
    EXPECT_EQ(Eval(o), "6i");
    EXPECT_EQ(Eval(b.Binary(BinaryOp::kMultiply, i32(), o, I(7))), "42i");
    EXPECT_EQ(Eval(b.Unary(UnaryOp::kNegation, i32(), o)), "-6i");
    EXPECT_EQ(Eval(b.Convert(f32(), o)), "6.0f");
    // A bitcast keeps the bits: -1 as an i32 has all 32 bits set, which reads as 4294967295 in a
    // u32.
    EXPECT_EQ(Eval(b.Bitcast(u32(), I(-1))), "4294967295u");
    auto* vec = b.Construct(v2, o, I(1));
    EXPECT_EQ(Eval(vec), "vec2<i32>(6i, 1i)");
    // A single scalar argument is splatted to both elements.
    EXPECT_EQ(Eval(b.Construct(v2, o)), "vec2<i32>(6i, 6i)");
    // Six scalars fill the matrix column by column, two rows at a time: (1, 2), (3, 4), (5, 6).
    EXPECT_EQ(Eval(b.Construct(Ty().mat3x2(f32()), F(1), F(2), F(3), F(4), F(5), F(6))),
              "mat3x2<f32>(vec2<f32>(1.0f, 2.0f), vec2<f32>(3.0f, 4.0f), vec2<f32>(5.0f, 6.0f))");
    EXPECT_EQ(Eval(b.Construct(Ty().array(i32(), 2), o, o)), "array<i32, 2>(6i, 6i)");
    // Constructing a type from a value of that same type passes the value through.
    EXPECT_EQ(Eval(b.Construct(i32(), o)), "6i");
    // Indices {1, 0} pick the second element and then the first, turning (6, 1) into (1, 6).
    EXPECT_EQ(Eval(b.Swizzle(v2, vec, {1, 0})), "vec2<i32>(1i, 6i)");
    EXPECT_EQ(Eval(b.Access(i32(), vec, U(1))), "1i");
    EXPECT_EQ(Eval(b.Call(i32(), BuiltinFn::kMax, o, I(9))), "9i");
    EXPECT_EQ(Eval(F(2.5f)), "2.5f");
}

// Each binary case pairs the foldable `o` with one operand known only at run time, so a single
// such operand is enough to make the whole expression not foldable.
TEST_F(EvaluatorTest, RuntimeInputsAreNotFoldable) {
    Override* o = Ovr("o", i32(), I(6));
    FunctionParam* p = b.FunctionParam("p", i32());
    Var* v = b.Var("v", fn_ptr(i32()));
    EXPECT_EQ(Eval(p), "<not foldable>");
    EXPECT_EQ(Eval(b.Binary(BinaryOp::kAdd, i32(), o, p)), "<not foldable>");
    EXPECT_EQ(Eval(b.Binary(BinaryOp::kAdd, i32(), o, b.Load(v))), "<not foldable>");
    EXPECT_EQ(Eval(b.Binary(BinaryOp::kAdd, i32(), o, b.BlockParam(i32()))), "<not foldable>");
    // The let is not foldable even though the value it names folds to 6.
    EXPECT_EQ(Eval(b.Let("l", o)), "<not foldable>");
    EXPECT_EQ(Eval(b.InstructionResult(i32())), "<not foldable>");
    // No constant form: not foldable, and no error.
    EXPECT_EQ(Eval(b.Call(f32(), BuiltinFn::kDpdx, F(1))), "<not foldable>");
}

TEST_F(EvaluatorTest, FailuresCarryTheConstantEvaluatorsDiagnostics) {
    // 3e38 fits in an f32, whose largest finite value is about 3.4e38, so the override itself is
    // valid and only the multiplication by 10 overflows.
    Override* big = Ovr("big", f32(), F(3e38f));
    Override* zero = Ovr("zero", i32(), I(0));
    auto* div = b.Binary(BinaryOp::kDivide, i32(), I(1), zero);
    // The position given here becomes the "2:3" prefix of the message. The multiplication below
    // has no source set, so its message starts directly with "error:".
    mod.SetSource(div, Source(Source::Range({2, 3}, {2, 8})));
    EXPECT_EQ(Eval(div), "2:3 error: '1 / 0' cannot be represented as 'i32'");
    EXPECT_EQ(Eval(b.Binary(BinaryOp::kMultiply, f32(), big, F(10))),
              "error: '300000000549775575777803994281145270272.0 * 10.0' cannot be represented as "
              "'f32'");
    // An operand that fails stops the fold of everything that uses it.
    EXPECT_EQ(Eval(b.Unary(UnaryOp::kNegation, i32(), div)),
              "2:3 error: '1 / 0' cannot be represented as 'i32'");
}

// The array is a run-time parameter, so the access can never fold, yet its constant index is still
// checked against the length. Index 4 of a four-element array is an error, while index 3 passes
// the check and leaves the result merely not foldable.
TEST_F(EvaluatorTest, AccessChecksIndexEvenOnRuntimeObjects) {
    Override* idx = Ovr("idx", u32(), U(4));
    FunctionParam* p = b.FunctionParam("arr", Ty().array(f32(), 4));
    EXPECT_EQ(Eval(b.Access(f32(), p, idx)), "error: index 4 out of bounds [0..3]");
    EXPECT_EQ(Eval(b.Access(f32(), p, U(3))), "<not foldable>");
}

TEST_F(EvaluatorTest, ConstructorErrors) {
    // Changing a u32 into an i32 is a conversion, built with Convert as in the tests above;
    // Construct does not accept it for a scalar.
    EXPECT_EQ(Eval(b.Construct(i32(), U(1))), "error: invalid type constructor");
    EXPECT_EQ(Eval(b.Construct(Ty().atomic(i32()), I(1))), "error: unhandled type constructor");
}

TEST_F(EvaluatorTest, RuntimeRulesWrapWhereConstantRulesFail) {
    // 0xF0 has bits 4 to 7 set. Shifting by 28 moves them to bits 32 to 35, past the end of a u32,
    // so the constant rules fail and the wrapped result is 0.
    auto* shl = b.Binary(BinaryOp::kShiftLeft, u32(), U(0xF0), U(28));
    // One more than the largest i32 wraps round to the smallest, -2147483648.
    auto* add = b.Binary(BinaryOp::kAdd, i32(), I(2147483647), I(1));
    EXPECT_EQ(Eval(shl), "error: '240 << 28' cannot be represented as 'u32'");
    EXPECT_EQ(Text(mod, Evaluate(b, shl->Result(), EvaluationRules::kRuntime)), "0u");
    EXPECT_EQ(Text(mod, Evaluate(b, add->Result(), EvaluationRules::kRuntime)), "-2147483648i");
    // A shift count of 32 or more is taken modulo 32.
    auto* wide = b.Binary(BinaryOp::kShiftRight, u32(), U(0xF0), U(36));
    // 36 modulo 32 is 4, and 240 >> 4 is 15.
    EXPECT_EQ(Text(mod, Evaluate(b, wide->Result(), EvaluationRules::kRuntime)), "15u");
}

// The parameter `p` would make the expression not foldable if operands were folded first. Getting
// an error instead shows that the overload lookup comes earlier. Only the start of the message is
// compared, so whatever follows it may change freely.
TEST_F(EvaluatorTest, OperatorWithoutOverloadFailsBeforeItsOperandsFold) {
    FunctionParam* p = b.FunctionParam("p", bool_());
    std::string text = Eval(b.Binary(BinaryOp::kAdd, bool_(), p, true));
    EXPECT_EQ(text.rfind("error: no matching overload for 'operator + (bool, bool)'", 0), 0u)
        << text;
}

// The false block holds an expression that fails to fold, which makes it visible whether the
// evaluator looked into that block.
class EvaluatorConstExprIfTest : public EvaluatorTest {
  protected:
    /// A constant-expression if on @p cond whose true block yields 7i and whose false block
    /// yields an integer division by zero.
    ConstExprIf* Build(Value* cond) {
        auto* cei = mod.CreateInstruction<ConstExprIf>(cond, b.Block(), b.Block());
        cei->SetResult(b.InstructionResult(i32()));
        b.Append(cei->True(), [&] { b.ExitIf(cei, I(7)); });
        b.Append(cei->False(), [&] {
            // Ovr places the override in the root block even when called from here; only the
            // division and the exit are meant for the false block.
            Override* zero = Ovr("zero", i32(), I(0));
            b.ExitIf(cei, b.Binary(BinaryOp::kDivide, i32(), I(1), zero));
        });
        return cei;
    }
};

// Folding the false block as well would turn this result into the division error.
TEST_F(EvaluatorConstExprIfTest, TrueConditionIgnoresTheFalseBlock) {
    EXPECT_EQ(Eval(Build(b.Constant(true))), "7i");
}

TEST_F(EvaluatorConstExprIfTest, FalseConditionFoldsTheFalseBlock) {
    EXPECT_EQ(Eval(Build(b.Constant(false))), "error: '1 / 0' cannot be represented as 'i32'");
}

// Without a constant condition neither block is chosen, so the 7i of the true block is not
// returned and the division error is not raised.
TEST_F(EvaluatorConstExprIfTest, UnfoldableConditionIsNotFoldable) {
    EXPECT_EQ(Eval(Build(b.FunctionParam("c", bool_()))), "<not foldable>");
}

using EvaluatorDeathTest = EvaluatorTest;

TEST_F(EvaluatorDeathTest, BrokenPreconditions) {
    // The cast selects the Value overload, since a bare nullptr would match the Instruction
    // overload equally well.
    EXPECT_DEATH((void)Evaluate(b, static_cast<Value*>(nullptr)),
                 Literally("Switch() passed nullptr"));
    // A function is a Value, so the call compiles, but the evaluator has no case for it and aborts
    // instead of reporting it as not foldable.
    EXPECT_DEATH((void)Evaluate(b, b.Function("f", void_())),
                 Literally("Switch() matched no cases. Type: "));
    // This loop has no results, which breaks the rule that an instruction passed to Evaluate has
    // exactly one.
    EXPECT_DEATH((void)Evaluate(b, b.Loop()), Literally("LUMO_ASSERT(res.Length() == 1u)"));
    EXPECT_DEATH(
        (void)Evaluate(b, b.Binary(BinaryOp::kLogicalAnd, bool_(), true, false)),
        Literally("LUMO_ASSERT(cb->Op() != lumo::core::BinaryOp::kLogicalAnd && cb->Op() != "
                  "lumo::core::BinaryOp::kLogicalOr)"));
}

// The type is interned by the identity of the value it holds: asking twice with `x` gives the same
// pointer, while `y` gives another one although both parameters are u32.
TEST(ValueArrayCountTest, InternedPerValue) {
    Module mod;
    Builder b(mod);
    auto* x = b.FunctionParam("x", mod.Types().Get<core::type::U32>());
    auto* y = b.FunctionParam("y", mod.Types().Get<core::type::U32>());
    auto* cx = mod.Types().Get<type::ValueArrayCount>(x);
    EXPECT_EQ(cx, mod.Types().Get<type::ValueArrayCount>(x));
    EXPECT_NE(cx, mod.Types().Get<type::ValueArrayCount>(y));
    EXPECT_EQ(cx->FriendlyName(), "<value>");
    EXPECT_FALSE(cx->Equals(*mod.Types().Get<core::type::ConstantArrayCount>(4u)));
    core::type::Manager other;
    core::type::CloneContext ctx{{nullptr}, {nullptr, &other}};
    EXPECT_DEATH((void)cx->Clone(ctx),
                 Literally("LUMO_UNREACHABLE Value array count clone not available"));
}

/// One constant-operand check: a call or operator built on a runtime value -> the errors.
struct CheckCase {
    // Also used as the suffix of the generated test's name, so it must be unique in the table and
    // contain only characters that GoogleTest accepts.
    const char* name;
    // Runs while the builder appends to the function body, so what it creates ends up in that
    // block. The value it receives is an i32 function parameter.
    std::function<void(IRTestHelper&, Value* runtime_i32)> build;
    const char* expected;  // the failure reason, or "" for success
};

class CheckConstantOperandsTest : public IRTestWithParam<CheckCase> {};

TEST_P(CheckConstantOperandsTest, Check) {
    Function* fn = b.Function("f", void_());
    FunctionParam* p = b.FunctionParam("p", i32());
    fn->SetParams({p});
    b.Append(fn->Block(), [&] { GetParam().build(*this, p); });
    auto result = CheckConstantOperands(mod);
    // An empty expectation means the check must succeed, so the test stops before it reads a
    // failure.
    if (std::string(GetParam().expected).empty()) {
        EXPECT_EQ(result, Success);
        return;
    }
    ASSERT_NE(result, Success);
    // One error, rendered once ("error: " and its message).
    EXPECT_EQ(result.Failure().diagnostics.Count(), 1u);
    EXPECT_EQ(result.Failure().diagnostics.Str(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ,
    CheckConstantOperandsTest,
    ::testing::ValuesIn(std::vector<CheckCase>{
        {"DivideByZero",
         [](IRTestHelper& t, Value* p) { t.b.Binary(BinaryOp::kDivide, t.i32(), p, t.I(0)); },
         "error: integer division by zero is invalid"},
        {"ModuloByVectorWithZero",
         [](IRTestHelper& t, Value* p) {
             auto* v2 = t.Ty().vec2(t.u32());
             // Only the second element is zero. One zero element is enough to reject the whole
             // vector.
             auto* rhs = t.b.Constant(t.mod.constant_values.Composite(
                 v2,
                 Vector<const core::constant::Value*, 2>{t.mod.constant_values.Get(core::u32(1)),
                                                         t.mod.constant_values.Get(core::u32(0))}));
             t.b.Binary(BinaryOp::kModulo, v2, t.b.Construct(v2, t.U(3)), rhs);
         },
         "error: integer division by zero is invalid"},
        {"FloatDivideByZeroIsFine",
         [](IRTestHelper& t, Value* p) {
             // The zero-divisor rule covers integers only, so the parameter is converted to f32
             // first to make this a float division.
             t.b.Binary(BinaryOp::kDivide, t.f32(), t.b.Convert(t.f32(), p), t.F(0));
         },
         ""},
        {"ShiftLeftByWidth",
         [](IRTestHelper& t, Value* p) { t.b.Binary(BinaryOp::kShiftLeft, t.i32(), p, t.U(32)); },
         "error: shift left value must be less than the bit width of the lhs, which is 32"},
        {"ShiftLeftBelowWidth",
         [](IRTestHelper& t, Value* p) { t.b.Binary(BinaryOp::kShiftLeft, t.i32(), p, t.U(31)); },
         ""},
        {"ShiftRightVectorOnce",
         [](IRTestHelper& t, Value* p) {
             auto* v2 = t.Ty().vec2(t.u32());
             // A count of 1 is valid and 40 is not below 32. The test body expects exactly one
             // diagnostic for the whole vector.
             auto* rhs = t.b.Constant(t.mod.constant_values.Composite(
                 v2, Vector<const core::constant::Value*, 2>{
                         t.mod.constant_values.Get(core::u32(1)),
                         t.mod.constant_values.Get(core::u32(40))}));
             t.b.Binary(BinaryOp::kShiftRight, v2, t.b.Construct(v2, t.U(3)), rhs);
         },
         "error: shift right value must be less than the bit width of the lhs, which is 32"},
        {"ShuffleUpTooFar",
         [](IRTestHelper& t, Value* p) {
             // 128 is the smallest delta that is rejected; the ShuffleInRange case covers 127, the
             // largest accepted.
             t.b.Call(t.i32(), BuiltinFn::kSubgroupShuffleUp, p, t.U(128));
         },
         "error: The delta argument of subgroupShuffleUp must be less than 128"},
        {"ShuffleXorTooFar",
         [](IRTestHelper& t, Value* p) {
             t.b.Call(t.i32(), BuiltinFn::kSubgroupShuffleXor, p, t.U(200));
         },
         "error: The mask argument of subgroupShuffleXor must be less than 128"},
        {"ShuffleNegativeLane",
         [](IRTestHelper& t, Value* p) {
             // A signed lane index can be negative, which has its own message, separate from the
             // upper limit of 128.
             t.b.Call(t.i32(), BuiltinFn::kSubgroupShuffle, p, t.I(-1));
         },
         "error: The sourceLaneIndex argument of subgroupShuffle must be greater than or equal "
         "to zero"},
        {"ShuffleInRange",
         [](IRTestHelper& t, Value* p) {
             t.b.Call(t.i32(), BuiltinFn::kSubgroupShuffleDown, p, t.U(127));
         },
         ""},
        {"ClampLowAboveHigh",
         [](IRTestHelper& t, Value* p) { t.b.Call(t.i32(), BuiltinFn::kClamp, p, t.I(5), t.I(3)); },
         "error: clamp called with 'low' (5) greater than 'high' (3)"},
        {"ExtractBitsTooWide",
         [](IRTestHelper& t, Value* p) {
             // 30 + 4 is 34, more than the 32 bits of an i32, although each argument alone would
             // be in range.
             t.b.Call(t.i32(), BuiltinFn::kExtractBits, p, t.U(30), t.U(4));
         },
         "error: 'offset' + 'count' must be less than or equal to the bit width of 'e'"},
        {"SmoothstepEqualEdges",
         [](IRTestHelper& t, Value* p) {
             // Only the two edges are constants. The third argument comes from the parameter, so
             // the edges are checked without the call being foldable.
             t.b.Call(t.f32(), BuiltinFn::kSmoothstep, t.F(1), t.F(1), t.b.Convert(t.f32(), p));
         },
         "error: smoothstep called with 'low' (1.0) equal to 'high' (1.0)"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Two faulty instructions in one function show that the check goes on after its first error. The
// messages are joined by a newline in creation order, and only the division has a source, so only
// its line starts with a position.
TEST_F(IRTest, CheckConstantOperandsCollectsEveryError) {
    Function* fn = b.Function("f", void_());
    FunctionParam* p = b.FunctionParam("p", i32());
    fn->SetParams({p});
    b.Append(fn->Block(), [&] {
        auto* div = b.Binary(BinaryOp::kDivide, i32(), p, I(0));
        mod.SetSource(div, Source(Source::Range({4, 7}, {4, 12})));
        b.Binary(BinaryOp::kShiftLeft, i32(), p, U(33));
    });
    auto result = CheckConstantOperands(mod);
    ASSERT_NE(result, Success);
    EXPECT_EQ(result.Failure().diagnostics.Count(), 2u);
    EXPECT_EQ(result.Failure().diagnostics.Str(),
              "4:7 error: integer division by zero is invalid\n"
              "error: shift left value must be less than the bit width of the lhs, which is 32");
}

}  // namespace
}  // namespace lumo::core::ir
