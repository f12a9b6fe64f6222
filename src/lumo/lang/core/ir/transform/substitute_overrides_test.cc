// Tests of core.SubstituteOverrides: module in, dump or exact failure text out.
#include "lumo/lang/core/ir/transform/substitute_overrides.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/scalar.h"

namespace lumo::core::ir::transform {
namespace {

using Stage = Function::PipelineStage;

/// @returns the reason of a failed pass result: its one error and the notes after it, rendered.
std::string Reason(const Result<SuccessType>& result) {
    // A pass that unexpectedly succeeds yields this marker, so the caller's comparison fails with
    // readable text and Failure() is not called on a success.
    if (result == Success) {
        return "<success>";
    }
    const auto& diagnostics = result.Failure().diagnostics;
    // This expectation is non-fatal: with a wrong error count the text is still returned and
    // compared, so the mismatch shows the full diagnostics.
    EXPECT_EQ(diagnostics.NumErrors(), 1u);
    return diagnostics.Str();
}

// Builds small modules and runs the pass on them. It does not derive from a gtest class itself, so
// that both the plain fixture and the TestWithParam fixtures can inherit it next to their own
// gtest base.
class SubstituteOverridesHelper : public IRTestHelper {
  protected:
    /// A root-block override @p name of @p type, with id @p id unless negative.
    Override* Ovr(const char* name, const core::type::Type* type, Value* init, int id = -1) {
        Override* o = nullptr;
        b.Append(mod.root_block, [&] {
            o = b.Override(name, type);
            // A null init is stored as it is; the override then depends on the configuration for
            // its value, and the pass fails if there is none.
            o->SetInitializer(init);
            // Id 0 is a usable id, so "no id" has to be negative. Without an id the pass never
            // looks the override up in the configuration.
            if (id >= 0) {
                o->SetOverrideId(static_cast<uint16_t>(id));
            }
        });
        return o;
    }

    /// A function @p name with one i32 parameter whose body runs @p body and returns.
    Function* Fn(
        const char* name,
        Stage stage,
        const std::function<void(FunctionParam*)>& body = [](FunctionParam*) {}) {
        Function* fn = b.Function(name, void_(), stage);
        // The parameter is created for both stages so that the body gets a non-null pointer, but
        // only the non-compute branch attaches it to the function. A compute body must therefore
        // not use it.
        FunctionParam* param = b.FunctionParam("p", i32());
        if (stage == Stage::kCompute) {
            // The pass asserts that a compute function has a workgroup size, so one is set here; a
            // caller can replace it before running the pass.
            fn->SetWorkgroupSize(U(1), U(1), U(1));
        } else {
            fn->SetParams({param});
        }
        b.Append(fn->Block(), [&] {
            body(param);
            b.Return(fn);
        });
        return fn;
    }

    // With the default configuration the map is empty, so each override falls back to its
    // initializer. The use check is limited to successful runs because a failed pass leaves the
    // module partly rewritten.
    Result<SuccessType> RunPass(const SubstituteOverridesConfig& cfg = {}) {
        auto result = SubstituteOverrides(mod, cfg);
        if (result == Success) {
            ExpectUsesExact(mod);
        }
        return result;
    }
};

class SubstituteOverridesTest : public ::testing::Test, public SubstituteOverridesHelper {};

// One pipeline value and its outcome. The type is given by name because type objects come from the
// fixture's own module, which does not exist when the table is built.
struct PipelineValueCase {
    const char* name;
    const char* type;  // "bool", "i32", "u32", "f32" or "f16"
    double value;
    /// The constant the override becomes, or the failure reason.
    const char* expected;
};

class SubstituteOverridesValueTest : public ::testing::TestWithParam<PipelineValueCase>,
                                     public SubstituteOverridesHelper {
  protected:
    const core::type::Type* TypeNamed(std::string_view name) {
        if (name == "bool") {
            return bool_();
        }
        if (name == "i32") {
            return i32();
        }
        if (name == "u32") {
            return u32();
        }
        if (name == "f32") {
            return f32();
        }
        // Any name not matched above ends up here, so a misspelt type in the table would silently
        // run as f16.
        return Ty().Get<core::type::F16>();
    }
};

TEST_P(SubstituteOverridesValueTest, ValueByIdIsCheckedAndConverted) {
    const PipelineValueCase& c = GetParam();
    const core::type::Type* type = TypeNamed(c.type);
    // The id 3 is the one quoted in the expected failure texts. The zero initializer keeps the
    // module valid on its own and differs from most converted values, so a missed lookup would
    // show.
    Override* o = Ovr("o", type, b.Zero(type), 3);
    Let* let = nullptr;
    // The let keeps a use of the override alive for inspection: the pass does not fold lets, it
    // only replaces the operand with the constant.
    Fn("main", Stage::kFragment, [&](FunctionParam*) { let = b.Let("x", o); });
    auto result = RunPass({{{3, c.value}}});
    if (result == Success) {
        // The override has been destroyed by now, so the result is read through the let and not
        // through o.
        EXPECT_EQ(NameOf(mod, let->Value()), c.expected);
        EXPECT_TRUE(mod.root_block->IsEmpty());
    } else {
        // A value that does not fit is refused before it is recorded as given, so these texts are
        // a single error with no note after it.
        EXPECT_EQ(Reason(result), c.expected);
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    ,
    SubstituteOverridesValueTest,
    ::testing::ValuesIn(std::vector<PipelineValueCase>{
        {"BoolNaNIsTrue", "bool", kNaN, "true"},
        {"BoolNegativeZeroIsFalse", "bool", -0.0, "false"},
        {"BoolAnyNumber", "bool", 1e300, "true"},
        {"I32TruncatesUp", "i32", -3.9, "-3i"},
        {"I32TruncatesDown", "i32", 3.9, "3i"},
        {"I32Lowest", "i32", -2147483648.0, "-2147483648i"},
        {"I32TooHigh", "i32", 2147483648.0,
         "error: Pipeline overridable constant 3 with value (2147483648)  is not representable "
         "in type (i32)"},
        {"U32Highest", "u32", 4294967295.0, "4294967295u"},
        {"U32Truncates", "u32", 7.99, "7u"},
        {"U32Negative", "u32", -1.0,
         "error: Pipeline overridable constant 3 with value (-1)  is not representable in type "
         "(u32)"},
        {"U32NaN", "u32", kNaN,
         "error: Pipeline overridable constant 3 with value (nan, bits 0x7ff8000000000000)  is "
         "not representable in type (u32)"},
        {"F32Infinity", "f32", std::numeric_limits<double>::infinity(),
         "error: Pipeline overridable constant 3 with value (inf, bits 0x7ff0000000000000)  is "
         "not representable in type (f32)"},
        {"F32Rounds", "f32", 0.1, "0.10000000149011612f"},
        {"F32TooHigh", "f32", 3.5e38,
         "error: Pipeline overridable constant 3 with value (3.5e+38)  is not representable in "
         "type (f32)"},
        {"F16Highest", "f16", 65504.0, "65504.0h"},
        {"F16Quantised", "f16", 0.1, "0.0999755859375h"},
        {"F16JustAbove", "f16", 65504.5,
         "error: Pipeline overridable constant 3 with value (65504.5)  is not representable in "
         "type (f16)"},
        {"F16TooHigh", "f16", 70000.0,
         "error: Pipeline overridable constant 3 with value (70000)  is not representable in "
         "type (f16)"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubstituteOverridesTest, OverrideWithoutValueOrInitializerFails) {
    Ovr("o", i32(), nullptr, 1);
    // The configuration holds id 2 while the override has id 1, so the lookup misses and the null
    // initializer is reached.
    EXPECT_EQ(Reason(RunPass({{{2, 5.0}}})),
              "error: Initializer not provided for override, and override not overridden.");
}

TEST_F(SubstituteOverridesTest, OnlyOverridesWithAnIdAreLookedUp) {
    Override* with_id = Ovr("with_id", i32(), I(1), 4);
    Override* without_id = Ovr("without_id", i32(), I(2));
    Fn("main", Stage::kFragment, [&](FunctionParam*) {
        b.Let("a", with_id);
        b.Let("b", without_id);
    });
    // Key 0 matches neither override. If a missing id were read as 0, without_id would become 7
    // instead of keeping its initializer 2.
    ASSERT_EQ(RunPass({{{0, 7.0}}}), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @main(%p:i32) -> void [fragment]:
  #2 let 1i -> %a:i32
  #3 let 2i -> %b:i32
  #4 return @main
)");
}

TEST_F(SubstituteOverridesTest, LateOverrideFoldsThroughItsChain) {
    Override* a = Ovr("a", i32(), I(2));
    Value* times3 = nullptr;
    // The product is an instruction in the root block, so the initializer of "b" is not yet a
    // constant when the pass reaches it. That makes "b" a late override, evaluated after the
    // others: a = 2, then 2 * 3 = 6.
    b.Append(mod.root_block,
             [&] { times3 = b.Binary(BinaryOp::kMultiply, i32(), a, I(3))->Result(); });
    Override* o = Ovr("b", i32(), times3);
    Fn("main", Stage::kFragment, [&](FunctionParam* p) {
        b.Let("x", o);
        // A runtime operand keeps its operation; a constant one folds away.
        b.Binary(BinaryOp::kMultiply, i32(), a, p);
        // This one folds during propagation: replacing a by 2 leaves 2 * 2, whose result 4 becomes
        // the operand of the let.
        b.Let("y", b.Binary(BinaryOp::kMultiply, i32(), a, I(2)));
    });
    ASSERT_EQ(RunPass(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @main(%p:i32) -> void [fragment]:
  #3 let 6i -> %x:i32
  #4 binary[*] 2i, %p -> %4:i32
  #6 let 4i -> %y:i32
  #7 return @main
)");
}

// Root-block variables are kept, an id in the configuration that no override has is ignored, and
// without a new constant there is nothing to propagate. The constant divisor 2 also passes the
// final operand check.
TEST_F(SubstituteOverridesTest, ModuleWithoutOverridesIsUntouched) {
    Var* v = nullptr;
    b.Append(mod.root_block, [&] { v = b.Var("v", ptr(AddressSpace::kPrivate, i32())); });
    Fn("main", Stage::kFragment,
       [&](FunctionParam* p) { b.Store(v, b.Binary(BinaryOp::kDivide, i32(), p, I(2))); });
    const std::string before = Str();
    ASSERT_EQ(RunPass({{{1, 2.0}}}), Success);
    EXPECT_EQ(Str(), before);
}

TEST_F(SubstituteOverridesTest, WorkgroupSizeBecomesConstants) {
    Override* w = Ovr("w", u32(), U(8), 0);
    Function* main = Fn("main", Stage::kCompute);
    // Replaces the 1, 1, 1 set by Fn with an operand that is still an override result, the form
    // that the pass has to evaluate to a constant.
    main->SetWorkgroupSize(w->Result(), U(1), U(1));
    ASSERT_EQ(RunPass({{{0, 64.0}}}), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @main() -> void [compute, workgroup_size(64u, 1u, 1u)]:
  #1 return @main
)");
    // Reading the workgroup info back checks that the size is usable as a plain number, not only
    // that it prints as one.
    auto info = GetWorkgroupInfo(mod);
    ASSERT_EQ(info, Success);
    EXPECT_EQ(info->x, 64u);
}

class SubstituteOverridesArrayTest : public SubstituteOverridesTest {
  protected:
    /// A workgroup array of @p element sized by override "n" (id 0), used through a let by the
    /// compute entry point.
    void Build(const core::type::Type* element) {
        Override* n = Ovr("n", u32(), U(4), 0);
        b.Append(mod.root_block, [&] {
            // The count refers to the override's result, so the total size is unknown here and is
            // passed as 0. The pass computes it later as count times stride, the stride being the
            // element size.
            auto* count = Ty().Get<type::ValueArrayCount>(n->Result());
            auto* arr_ty = Ty().Get<core::type::Array>(element, count, element->Align(), 0u,
                                                       element->Size(), element->Size());
            arr = b.Var("arr", ptr(AddressSpace::kWorkgroup, arr_ty));
        });
        Fn("main", Stage::kCompute, [&](FunctionParam*) {
            // Going through a let makes the pass retype more than the variable: the let must
            // receive the same fixed-size pointer type, or the access would still see the
            // override-sized array.
            Let* let = b.Let("l", arr);
            b.Access(ptr(AddressSpace::kWorkgroup, element), let, U(1));
        });
    }
    // Kept for checks after the pass; the variable survives because only non-variable instructions
    // are removed from the root block.
    Var* arr = nullptr;
};

TEST_F(SubstituteOverridesArrayTest, CountBecomesFixed) {
    Build(f32());
    ASSERT_EQ(RunPass({{{0, 64.0}}}), Success);
    EXPECT_EQ(Str(), R"(root:
  #1 var null -> %arr:ptr<workgroup, array<f32, 64>, read_write>
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #2 let %arr -> %l:ptr<workgroup, array<f32, 64>, read_write>
  #3 access %l, 1u -> %3:ptr<workgroup, f32, read_write>
  #4 return @main
)");
    // 64 elements with a stride of 4 bytes give 256.
    EXPECT_EQ(arr->Result()->Type()->UnwrapPtr()->Size(), 256u);
    auto info = GetWorkgroupInfo(mod);
    ASSERT_EQ(info, Success);
    EXPECT_EQ(info->storage_size, 256u);
}

TEST_F(SubstituteOverridesArrayTest, ZeroCountFails) {
    Build(f32());
    // Zero is representable as u32, so the conversion accepts it and the failure comes from fixing
    // the array size. By then the value has been recorded, hence the note.
    EXPECT_EQ(Reason(RunPass({{{0, 0.0}}})),
              "error: array count (0) must be greater than 0\n"
              "note: override 'n' (id 0) has the pipeline's value 0 (bits 0x00000000)");
}

TEST_F(SubstituteOverridesArrayTest, SizeBeyond32BitsFails) {
    Build(vec4f());
    // The smallest count that is too large for a 16-byte stride: 268435456 * 16 = 0x100000000,
    // which would wrap to 0 in 32 bits. One element fewer gives 0xfffffff0 and fits.
    EXPECT_EQ(Reason(RunPass({{{0, 268435456.0}}})),
              "error: array byte size (0x100000000) must not exceed 0xffffffff bytes\n"
              "note: override 'n' (id 0) has the pipeline's value 268435456 (bits 0x10000000)");
}

TEST_F(SubstituteOverridesArrayTest, IndexBeyondFixedCountFails) {
    Build(f32());
    // An array of one element is valid in itself; it is the constant index 1 in Build that no
    // longer fits, although it does with the default count of 4.
    EXPECT_EQ(Reason(RunPass({{{0, 1.0}}})),
              "error: index 1 out of bounds [0..0]\n"
              "note: override 'n' (id 0) has the pipeline's value 1 (bits 0x00000001)");
}

/// o1 && (o2 / zero > 0) lowered as a constant-expression if, with its value in a var.
class SubstituteOverridesConstExprIfTest : public SubstituteOverridesTest {
  protected:
    void Build() {
        Override* o1 = Ovr("o1", bool_(), b.Constant(false), 1);
        Override* o2 = Ovr("o2", i32(), I(1), 2);
        Override* zero = Ovr("zero", i32(), I(0), 3);
        b.Append(mod.root_block, [&] {
            // The condition is the override itself, so which block survives is known only once o1
            // has its value.
            auto* cei = mod.CreateInstruction<ConstExprIf>(o1->Result(), b.Block(), b.Block());
            cei->SetResult(b.InstructionResult(bool_()));
            b.Append(cei);
            b.Append(cei->True(), [&] {
                // With the default initializers this is 1 / 0, so evaluating this block at all
                // makes the pass fail.
                auto* div = b.Binary(BinaryOp::kDivide, i32(), o2, zero);
                auto* gt = b.Binary(BinaryOp::kGreaterThan, bool_(), div, I(0));
                b.ExitIf(cei, gt);
            });
            b.Append(cei->False(), [&] { b.ExitIf(cei, false); });
            v = b.Var("v", ptr(AddressSpace::kPrivate, bool_()));
            // The variable outlives the if, so its initializer shows which exit argument replaced
            // the if's result.
            v->SetInitializer(cei->Result());
        });
        Fn("main", Stage::kFragment, [&](FunctionParam*) { b.Load(v); });
    }
    Var* v = nullptr;
};

// o1 defaults to false, so the false block is taken and the division is destroyed with the if.
// This depends on the ifs being resolved before constants are propagated: in the opposite order
// the pass would fold 1 / 0 and fail.
TEST_F(SubstituteOverridesConstExprIfTest, OnlyTheTakenBlockIsEvaluated) {
    Build();
    ASSERT_EQ(RunPass(), Success);
    EXPECT_EQ(Str(), R"(root:
  #8 var false -> %v:ptr<private, bool, read_write>
function @main(%p:i32) -> void [fragment]:
  #9 load %v -> %9:bool
  #10 return @main
)");
}

TEST_F(SubstituteOverridesConstExprIfTest, TakenBlockIsFolded) {
    Build();
    // With o1 true the division moves out to the root block and is then folded, which fails. The
    // note lists o1 alone because o2 and zero take their initializers, and it shows no bits
    // because the value is a bool.
    EXPECT_EQ(Reason(RunPass({{{1, 1.0}}})),
              "error: '1 / 0' cannot be represented as 'i32'\n"
              "note: override 'o1' (id 1) has the pipeline's value true");
}

// A division by an override that the pipeline gives a zero: the failure notes the override, its
// id, the value and its bits in the override's type.
struct GivenValueNoteCase {
    const char* name;
    const char* type;  // "f32" or "f16"
    double value;
    const char* expected;
};

class SubstituteOverridesGivenValueNoteTest : public ::testing::TestWithParam<GivenValueNoteCase>,
                                              public SubstituteOverridesHelper {};

TEST_P(SubstituteOverridesGivenValueNoteTest, FailureNamesTheOverrideItsValueAndBits) {
    const GivenValueNoteCase& c = GetParam();
    const bool half = std::string_view(c.type) == "f16";
    const core::type::Type* type = half ? Ty().Get<core::type::F16>() : f32();
    Value* one = half ? static_cast<Value*>(b.Constant(core::f16(1.0f))) : F(1.0f);
    // The default of 1 makes the quotient valid, so only the pipeline's value can cause the
    // failure.
    Override* d = Ovr("d", type, one, 3);
    Value* quotient = nullptr;
    b.Append(mod.root_block,
             [&] { quotient = b.Binary(BinaryOp::kDivide, type, one, d)->Result(); });
    // An override initialised by the quotient makes the pass evaluate the division as a late
    // override, where the error arises.
    Override* q = Ovr("q", type, quotient);
    Fn("main", Stage::kFragment, [&](FunctionParam*) { b.Let("x", q); });
    EXPECT_EQ(Reason(RunPass({{{3, c.value}}})), c.expected);
}

// Negative zero passes the range check and keeps its sign through the conversion, so the note
// prints -0 and only the top bit is set: 0x80000000 for f32 and 0x8000 for f16.
INSTANTIATE_TEST_SUITE_P(
    ,
    SubstituteOverridesGivenValueNoteTest,
    ::testing::ValuesIn(std::vector<GivenValueNoteCase>{
        {"F32Zero", "f32", 0.0,
         "error: '1.0 / 0.0' cannot be represented as 'f32'\n"
         "note: override 'd' (id 3) has the pipeline's value 0 (bits 0x00000000)"},
        {"F32NegativeZero", "f32", -0.0,
         "error: '1.0 / -0.0' cannot be represented as 'f32'\n"
         "note: override 'd' (id 3) has the pipeline's value -0 (bits 0x80000000)"},
        {"F16NegativeZero", "f16", -0.0,
         "error: '1.0 / -0.0' cannot be represented as 'f16'\n"
         "note: override 'd' (id 3) has the pipeline's value -0 (bits 0x8000)"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The dividend is a runtime parameter, so the division cannot fold and propagation leaves it in
// place with a constant divisor of 0. The error comes from the operand check that runs after the
// pass's own work, and the note is added there as well.
TEST_F(SubstituteOverridesTest, RuntimeDivisionByZeroOverrideFailsTheOperandCheck) {
    Override* d = Ovr("d", i32(), I(1), 0);
    Fn("main", Stage::kFragment,
       [&](FunctionParam* p) { b.Let("q", b.Binary(BinaryOp::kDivide, i32(), p, d)); });
    EXPECT_EQ(Reason(RunPass({{{0, 0.0}}})),
              "error: integer division by zero is invalid\n"
              "note: override 'd' (id 0) has the pipeline's value 0 (bits 0x00000000)");
}

}  // namespace
}  // namespace lumo::core::ir::transform
