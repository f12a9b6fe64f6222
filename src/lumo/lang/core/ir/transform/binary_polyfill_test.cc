// Tests of core.BinaryPolyfill: module in, dump out, and the generated helpers run on constants.
#include "lumo/lang/core/ir/transform/binary_polyfill.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/evaluator.h"
#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir::transform {
namespace {

// Builds small modules, runs the pass and checks either the printed module or a computed number.
// The tests on this fixture compare dumps, whose instruction ids follow creation order, so a
// change in the order in which the pass creates instructions changes the expected text. The
// parameterized tests further down instead take the call the pass left behind, put constants in
// place of the helper's parameters and fold its return value.
class BinaryPolyfillTest : public IRTest {
  protected:
    // Returns the pass's result for the test to assert on, after ExpectUsesExact has looked at the
    // rewritten module.
    Result<SuccessType> Run(bool shifts, bool div_mod) {
        BinaryPolyfillConfig config;
        config.bitshift_modulo = shifts;
        config.int_div_mod = div_mod;
        auto result = BinaryPolyfill(mod, config);
        ExpectUsesExact(mod);
        return result;
    }
};

TEST_F(BinaryPolyfillTest, EveryShiftIsMaskedConstantsIncluded) {
    Function* fn = b.Function("f", void_());
    auto* a = b.FunctionParam("a", i32());
    auto* v = b.FunctionParam("v", Ty().vec4(u32()));
    fn->SetParams({a, v});
    b.Append(fn->Block(), [&] {
        // 33 lies outside the 0 to 31 range of a 32-bit shift. The pass emits the masking as an
        // instruction and does not fold it to 1.
        b.Let("x", b.Binary(BinaryOp::kShiftLeft, i32(), a, U(33)));
        // The same value is on both sides, which shows that the mask reaches the right operand
        // alone: the dump still has %v on the left.
        b.Let("y", b.Binary(BinaryOp::kShiftRight, Ty().vec4(u32()), v, v));
        b.Return(fn);
    });
    ASSERT_EQ(Run(/*shifts=*/true, /*div_mod=*/false), Success);
    // Ids #0 to #4 come from the test's own instructions; the two masks, #5 and #6, are made by
    // the pass and sit right before their shifts.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:i32, %v:vec4<u32>) -> void:
  #5 binary[&] 33u, 31u -> %5:u32
  #0 binary[<<] %a, %5 -> %0:i32
  #1 let %0 -> %x:i32
  #6 binary[&] %v, vec4<u32>(31u, 31u, 31u, 31u) -> %6:vec4<u32>
  #2 binary[>>] %v, %6 -> %2:vec4<u32>
  #3 let %2 -> %y:vec4<u32>
  #4 return @f
)");
}

TEST_F(BinaryPolyfillTest, FloatDivisionAndSwitchedOffOperatorsAreLeftAlone) {
    Function* fn = b.Function("f", void_());
    auto* a = b.FunctionParam("a", i32());
    auto* x = b.FunctionParam("x", f32());
    fn->SetParams({a, x});
    b.Append(fn->Block(), [&] {
        b.Let("q", b.Binary(BinaryOp::kDivide, f32(), x, x));
        b.Let("r", b.Binary(BinaryOp::kModulo, f32(), x, x));
        b.Let("s", b.Binary(BinaryOp::kShiftLeft, i32(), a, U(1)));
        b.Let("t", b.Binary(BinaryOp::kDivide, i32(), a, a));
        b.Return(fn);
    });
    const std::string before = Str();
    ASSERT_EQ(Run(/*shifts=*/false, /*div_mod=*/false), Success);
    EXPECT_EQ(Str(), before);
    // This run does rewrite the i32 division "t", so the dump can no longer be compared with the
    // earlier text; the check is that no f32 division helper appeared.
    ASSERT_EQ(Run(/*shifts=*/false, /*div_mod=*/true), Success);
    EXPECT_EQ(Str().find("lumo_div_f32"), std::string::npos);
}

// The two divisions have their constant on different sides but the same type, so they share
// lumo_div_i32; the remainder needs a function of its own.
TEST_F(BinaryPolyfillTest, OneHelperPerOperatorAndType) {
    Function* fn = b.Function("f", void_());
    auto* a = b.FunctionParam("a", i32());
    fn->SetParams({a});
    b.Append(fn->Block(), [&] {
        b.Let("x", b.Binary(BinaryOp::kDivide, i32(), a, I(3)));
        b.Let("y", b.Binary(BinaryOp::kDivide, i32(), I(7), a));
        b.Let("z", b.Binary(BinaryOp::kModulo, i32(), a, a));
        b.Return(fn);
    });
    ASSERT_EQ(Run(/*shifts=*/true, /*div_mod=*/true), Success);
    // The ids show when each helper is built: #7 to #14 are the division helper, made before its
    // first call #15. The second division finds it in the cache and takes #16 at once, and the
    // remainder helper fills #17 to #26 before call #27.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:i32) -> void:
  #15 call @lumo_div_i32, %a, 3i -> %15:i32
  #1 let %15 -> %x:i32
  #16 call @lumo_div_i32, 7i, %a -> %16:i32
  #3 let %16 -> %y:i32
  #27 call @lumo_mod_i32, %a, %a -> %27:i32
  #5 let %27 -> %z:i32
  #6 return @f
function @lumo_div_i32(%lhs:i32, %rhs:i32) -> i32:
  #7 binary[==] %rhs, 0i -> %7:bool
  #8 binary[==] %lhs, -2147483648i -> %8:bool
  #9 binary[==] %rhs, -1i -> %9:bool
  #10 binary[&] %8, %9 -> %10:bool
  #11 binary[|] %7, %10 -> %11:bool
  #12 select %rhs, 1i, %11 -> %12:i32
  #13 binary[/] %lhs, %12 -> %13:i32
  #14 return @lumo_div_i32, %13
function @lumo_mod_i32(%lhs:i32, %rhs:i32) -> i32:
  #17 binary[==] %rhs, 0i -> %17:bool
  #18 binary[==] %lhs, -2147483648i -> %18:bool
  #19 binary[==] %rhs, -1i -> %19:bool
  #20 binary[&] %18, %19 -> %20:bool
  #21 binary[|] %17, %20 -> %21:bool
  #22 select %rhs, 1i, %21 -> %22:i32
  #23 binary[/] %lhs, %22 -> %23:i32
  #24 binary[*] %23, %22 -> %24:i32
  #25 binary[-] %lhs, %24 -> %25:i32
  #26 return @lumo_mod_i32, %25
)");
}

// The helper takes two vec3<u32> values, so 2u goes through a construct while %v is passed as it
// is. Being unsigned, the helper has just the zero test and no check for INT_MIN and -1.
TEST_F(BinaryPolyfillTest, ScalarOperandOfAVectorDivisionIsSplatFirst) {
    Function* fn = b.Function("f", void_());
    auto* v = b.FunctionParam("v", Ty().vec3(u32()));
    fn->SetParams({v});
    b.Append(fn->Block(), [&] {
        b.Let("x", b.Binary(BinaryOp::kModulo, Ty().vec3(u32()), v, U(2)));
        b.Return(fn);
    });
    ASSERT_EQ(Run(/*shifts=*/false, /*div_mod=*/true), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%v:vec3<u32>) -> void:
  #9 construct 2u -> %9:vec3<u32>
  #10 call @lumo_mod_v3u32, %v, %9 -> %10:vec3<u32>
  #1 let %10 -> %x:vec3<u32>
  #2 return @f
function @lumo_mod_v3u32(%lhs:vec3<u32>, %rhs:vec3<u32>) -> vec3<u32>:
  #3 binary[==] %rhs, vec3<u32>(0u, 0u, 0u) -> %3:vec3<bool>
  #4 select %rhs, vec3<u32>(1u, 1u, 1u), %3 -> %4:vec3<u32>
  #5 binary[/] %lhs, %4 -> %5:vec3<u32>
  #6 binary[*] %5, %4 -> %6:vec3<u32>
  #7 binary[-] %lhs, %6 -> %7:vec3<u32>
  #8 return @lumo_mod_v3u32, %7
)");
}

// One operation with its operands and the printed result, suffix included. The operands are
// int64_t so that both -2147483648 and 4294967295 fit; the test narrows them to i32 or u32
// according to is_signed.
struct DivModCase {
    const char* name;
    BinaryOp op;
    bool is_signed;
    int64_t lhs;
    int64_t rhs;
    const char* expected;
};

class BinaryPolyfillValueTest : public IRTestWithParam<DivModCase> {};

TEST_P(BinaryPolyfillValueTest, HelperGivesWgslResult) {
    const DivModCase& c = GetParam();
    const core::type::Type* type = c.is_signed ? i32() : u32();
    auto constant = [&](int64_t v) -> Value* {
        return c.is_signed ? b.Constant(core::i32(static_cast<int32_t>(v)))
                           : b.Constant(core::u32(static_cast<uint32_t>(v)));
    };
    // The division works on parameters, not on the case's constants; those are put into the helper
    // after the pass has run.
    Function* fn = b.Function("f", void_());
    auto* a = b.FunctionParam("a", type);
    auto* d = b.FunctionParam("d", type);
    fn->SetParams({a, d});
    Let* let = nullptr;
    b.Append(fn->Block(), [&] {
        let = b.Let("r", b.Binary(c.op, type, a, d));
        b.Return(fn);
    });
    BinaryPolyfillConfig config;
    config.int_div_mod = true;
    ASSERT_EQ(BinaryPolyfill(mod, config), Success);
    // Run the helper on the constants: its parameters become them, then its return folds.
    auto* call = let->Value()->As<InstructionResult>()->Instruction()->As<UserCall>();
    // Null here means that the operator was not replaced by a call.
    ASSERT_NE(call, nullptr);
    Function* helper = call->Target();
    // Replaces the uses inside the helper's body, so its comparisons, select and arithmetic all
    // lead back to constants. This changes the helper itself, which is fine here because the
    // module has a single call to it.
    helper->Params()[0]->ReplaceAllUsesWith(constant(c.lhs));
    helper->Params()[1]->ReplaceAllUsesWith(constant(c.rhs));
    auto* ret = helper->Block()->Terminator()->As<Return>();
    ASSERT_NE(ret, nullptr);
    // Folding starts at the returned value and works through what it depends on. For -7 % 0 the
    // divisor becomes 1, the quotient -7, the product -7 and the difference 0.
    auto folded = Evaluate(b, ret->Value(), EvaluationRules::kRuntime);
    ASSERT_EQ(folded, Success);
    ASSERT_NE(folded.Get(), nullptr);
    EXPECT_EQ(NameOf(mod, folded.Get()), c.expected);
}

// Held as int64_t, as 2147483648 does not fit a 32-bit int before the minus sign is applied.
constexpr int64_t kMin = -2147483648;

// Some cases tell similar results apart: -7 / 2 gives -3 by truncation where flooring would give
// -4, and 4294967295 / 2 gives 2147483647 where a signed division of the same bits, -1 / 2, would
// give 0. In 5 % -1 the divisor is kept, since the left side is not INT_MIN: 5 - (-5 * -1) = 0.
// The name field becomes the test name, so it must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(,
                         BinaryPolyfillValueTest,
                         ::testing::ValuesIn(std::vector<DivModCase>{
                             {"DivByZeroIsDividend", BinaryOp::kDivide, true, -7, 0, "-7i"},
                             {"DivOverflow", BinaryOp::kDivide, true, kMin, -1, "-2147483648i"},
                             {"DivTruncates", BinaryOp::kDivide, true, -7, 2, "-3i"},
                             {"ModByZeroIsZero", BinaryOp::kModulo, true, -7, 0, "0i"},
                             {"ModOverflow", BinaryOp::kModulo, true, kMin, -1, "0i"},
                             {"ModSignOfLhs", BinaryOp::kModulo, true, -7, 2, "-1i"},
                             {"ModByMinusOne", BinaryOp::kModulo, true, 5, -1, "0i"},
                             {"U32DivByZero", BinaryOp::kDivide, false, 7, 0, "7u"},
                             {"U32Div", BinaryOp::kDivide, false, 4294967295, 2, "2147483647u"},
                             {"U32ModByZero", BinaryOp::kModulo, false, 7, 0, "0u"},
                             {"U32Mod", BinaryOp::kModulo, false, 7, 3, "1u"},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumo::core::ir::transform
