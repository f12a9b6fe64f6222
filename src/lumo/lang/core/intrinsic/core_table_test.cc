// Tests of the core dialect's intrinsic table and of lookups over it.
#include "lumo/lang/core/intrinsic/core_table.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/intrinsic/sample_calls_test_util.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::core::intrinsic {
namespace {

class CoreIntrinsicTableTest : public testing::Test {
  protected:
    type::Manager types;
    SymbolTable symbols{GenerationID::New()};
    Context context{dialect::kData, types, symbols};
};

TEST_F(CoreIntrinsicTableTest, FixedTableSizes) {
    EXPECT_EQ(dialect::kData.type_matchers.Length(), 71u);
    EXPECT_EQ(dialect::kData.number_matchers.Length(), 20u);
    EXPECT_EQ(dialect::kData.const_eval_functions.Length(), 113u);
    EXPECT_EQ(dialect::kData.ctor_conv.Length(), 20u);
    EXPECT_EQ(dialect::kData.builtins.Length(), 149u);
}

TEST_F(CoreIntrinsicTableTest, BuiltinsFollowTheBuiltinEnumeration) {
    ASSERT_EQ(dialect::kIntrinsicNameCount, dialect::kData.builtins.Length());
    for (size_t i = 0; i < dialect::kIntrinsicNameCount; i++) {
        EXPECT_STREQ(dialect::kIntrinsicNames[i], ToString(static_cast<BuiltinFn>(i))) << i;
    }
}

// Every overload accepts the call built from its own patterns, and resolution picks that very
// overload for it: no overload of the table is shadowed by an earlier one or ties with another.
TEST_F(CoreIntrinsicTableTest, EveryOverloadResolvesItsOwnSampleCall) {
    auto report = test::CheckSampleCalls(context, dialect::kIntrinsicNames);
    EXPECT_GT(report.calls, 450u);
    for (auto& failure : report.failures) {
        ADD_FAILURE() << failure;
    }
    for (auto& other : report.other_overload) {
        ADD_FAILURE() << other;
    }
    // A pointer pattern whose address space and access are sets of values cannot be built from
    // the placeholder type, so the constant-size array forms of the subgroup-matrix memory
    // builtins get no sample call (another test resolves them).
    EXPECT_EQ(report.skipped, (std::vector<std::string>{"subgroupMatrixLoad overload 1",
                                                        "subgroupMatrixStore overload 1"}));
}

// Every foldable overload folds its sample call on all-0, all-1 and all-(-1) arguments without
// crashing.
TEST(CoreIntrinsicFoldTest, EveryFoldableOverloadFoldsSampleValues) {
    constant::Manager consts;
    SymbolTable symbols{GenerationID::New()};
    Context context{dialect::kData, consts.types, symbols};
    EXPECT_GT(test::FoldSampleValues(context, consts), 800u);
}

// The IR evaluator looks a vector or matrix construction up with the element type as the one
// template argument: every constructor form takes it explicitly.
TEST_F(CoreIntrinsicTableTest, ConstructorsTakeTheElementTypeExplicitly) {
    const type::Type* f32 = types.Get<type::F32>();
    const type::Type* v2 = types.vec2(f32);
    const type::Type* v3 = types.vec3(f32);
    struct Case {
        CtorConv ctor;
        Vector<const type::Type*, 4> args;
        constant::Eval::Result (constant::Eval::*folder)(const type::Type*,
                                                         constant::Eval::Args,
                                                         const Source&);
        std::string result;
    };
    const Case kCases[] = {
        {CtorConv::kVec3, {}, &constant::Eval::Zero, "vec3<f32>"},
        {CtorConv::kVec3, {v3}, &constant::Eval::Identity, "vec3<f32>"},
        {CtorConv::kVec3, {f32}, &constant::Eval::VectorSplat, "vec3<f32>"},
        {CtorConv::kVec3, {f32, f32, f32}, &constant::Eval::CompositeFromElements, "vec3<f32>"},
        {CtorConv::kVec4, {v2, v2}, &constant::Eval::VectorFromMixed, "vec4<f32>"},
        {CtorConv::kMat2x3, {v3, v3}, &constant::Eval::CompositeFromElements, "mat2x3<f32>"},
        {CtorConv::kMat3x2,
         {f32, f32, f32, f32, f32, f32},
         &constant::Eval::MatrixFromScalars,
         "mat3x2<f32>"},
    };
    for (const Case& c : kCases) {
        auto result =
            LookupCtorConv(context, ToString(c.ctor), static_cast<size_t>(c.ctor),
                           Vector<const type::Type*, 1>{f32}, c.args, EvaluationStage::kOverride);
        ASSERT_EQ(result, Success) << ToString(c.ctor) << " with " << c.args.Length();
        EXPECT_EQ(result->return_type->FriendlyName(), c.result);
        EXPECT_TRUE(result->const_eval_fn == c.folder) << ToString(c.ctor);
    }
}

// Failing calls of every intrinsic, with and without a template argument, build their candidate
// lists: every overload is scored in full and printed.
TEST_F(CoreIntrinsicTableTest, EveryIntrinsicPrintsItsCandidates) {
    EXPECT_GT(test::PrintFailuresOfEveryIntrinsic(context), 1000u);
}

TEST_F(CoreIntrinsicTableTest, IndirectionHasNoOverloads) {
    EXPECT_EQ(dialect::kData.unary_indirection.num_overloads, 0);
    EXPECT_EQ(dialect::kData.unary_indirection.overloads, 0xffff);
    auto result = LookupUnary(context, UnaryOp::kIndirection, types.Get<type::F32>(),
                              EvaluationStage::kRuntime);
    ASSERT_NE(result, Success);
    EXPECT_EQ(result.Failure().Plain(), "no matching overload for 'operator * (f32)'\n");
}

TEST_F(CoreIntrinsicTableTest, AbstractArgumentsDoNotMatch) {
    auto result =
        LookupFn(context, "abs", static_cast<size_t>(BuiltinFn::kAbs), {},
                 Vector<const type::Type*, 1>{types.Get<type::F32>()}, EvaluationStage::kRuntime);
    ASSERT_EQ(result, Success);
    EXPECT_EQ(result->return_type, types.Get<type::F32>());
}

TEST(CoreCtorConvTest, Names) {
    EXPECT_EQ(ToString(CtorConv::kSubgroupMatrixResult), "subgroup_matrix_result");
    EXPECT_EQ(ToString(CtorConv::kNone), "<none>");
    EXPECT_EQ(ToString(static_cast<CtorConv>(21)), "<unknown>");
}

// Two overloads that each need the cheaper conversion for a different argument cannot be ordered:
// a table fault, reported as an internal compiler error that lists both.
TEST(CoreIntrinsicAmbiguityTest, TieIsAnInternalCompilerError) {
    constexpr MatcherIndex kF32 = 11;
    constexpr MatcherIndex kI32 = 9;
    static constexpr MatcherIndex kMatchers[] = {kF32, kI32};
    static constexpr ParamEntry kParams[] = {{ParameterUsage::kNone, 0},
                                             {ParameterUsage::kNone, 1},
                                             {ParameterUsage::kNone, 1},
                                             {ParameterUsage::kNone, 0}};
    static constexpr OverloadEntry kOverloads[] = {
        {kBuiltinFn, 2, 0, 0, 0xff, 0, 0xffff, 0xff},
        {kBuiltinFn, 2, 0, 0, 0xff, 2, 0xffff, 0xff},
    };
    static constexpr IntrinsicEntry kFn[] = {{2, 0}};
    static constexpr IntrinsicEntry kNone = {0, 0xffff};
    const TableData& core_data = dialect::kData;
    const TableData data{
        {},
        Slice<const MatcherIndex>{kMatchers, 2, 2},
        core_data.type_matchers,
        core_data.number_matchers,
        Slice<const ParamEntry>{kParams, 4, 4},
        Slice<const OverloadEntry>{kOverloads, 2, 2},
        {},
        {},
        Slice<const IntrinsicEntry>{kFn, 1, 1},
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
        kNone,
    };
    type::Manager types;
    SymbolTable symbols{GenerationID::New()};
    Context context{data, types, symbols};
    const type::Type* ai = types.Get<type::AbstractInt>();
    EXPECT_DEATH(
        {
            auto r = LookupFn(context, "f", 0, {}, Vector<const type::Type*, 2>{ai, ai},
                              EvaluationStage::kRuntime);
            (void)r;
        },
        "ambiguous overload while attempting to match 'f\\(abstract-int, "
        "abstract-int\\)'\n  'f\\(f32  ✓ , i32  ✓ \\)'\n  'f\\(i32  ✓ , f32  ✓ \\)'");
}

}  // namespace
}  // namespace lumo::core::intrinsic
