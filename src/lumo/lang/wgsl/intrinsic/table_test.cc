// Tests of the WGSL intrinsic table and of overload resolution over it.
#include "lumo/lang/wgsl/intrinsic/table.h"

#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/eval_test_helper.h"
#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/intrinsic/overload_diagnostics.h"
#include "lumo/lang/core/intrinsic/sample_calls_test_util.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::wgsl::intrinsic {
namespace {

using core::EvaluationStage;
using core::intrinsic::Context;
using core::intrinsic::LookupBinary;
using core::intrinsic::LookupCtorConv;
using core::intrinsic::LookupFn;
using core::intrinsic::Overload;
using core::intrinsic::OverloadEntry;
using core::type::Type;

class WgslIntrinsicTableTest : public testing::Test {
  protected:
    const Type* AInt() { return types.Get<core::type::AbstractInt>(); }
    const Type* AFloat() { return types.Get<core::type::AbstractFloat>(); }
    const Type* F32() { return types.Get<core::type::F32>(); }
    const Type* I32() { return types.Get<core::type::I32>(); }
    const Type* Bool() { return types.Get<core::type::Bool>(); }

    const core::intrinsic::IntrinsicEntry& Builtin(BuiltinFn fn) {
        return kData.builtins[static_cast<size_t>(fn)];
    }

    Result<Overload, StyledText> Call(BuiltinFn fn,
                                      Vector<const Type*, 2> args,
                                      EvaluationStage stage) {
        return LookupFn(context, BuiltinFnName(fn), static_cast<size_t>(fn), {}, args, stage);
    }

    core::type::Manager types;
    SymbolTable symbols{GenerationID::New()};
    Context context{kData, types, symbols};
};

// The sizes that the type system and the evaluator fix: every matcher index, every builtin and
// constructor slot and one folding function per folding role. (The remaining sizes follow from
// the definitions and the packing of shared runs.)
TEST_F(WgslIntrinsicTableTest, FixedTableSizes) {
    EXPECT_EQ(kData.type_matchers.Length(), 82u);
    EXPECT_EQ(kData.number_matchers.Length(), 21u);
    EXPECT_EQ(kData.const_eval_functions.Length(), 114u);
    EXPECT_EQ(kData.ctor_conv.Length(), 17u);
    EXPECT_EQ(kData.builtins.Length(), 152u);
}

// Builtins whose overloads are alike point at one run of overload entries, and no run is stored
// twice: two builtins either share their run or have different overloads.
TEST_F(WgslIntrinsicTableTest, AlikeBuiltinsShareOneOverloadRun) {
    const BuiltinFn kAlike[][2] = {
        {BuiltinFn::kDpdx, BuiltinFn::kFwidthFine},
        {BuiltinFn::kAtomicAdd, BuiltinFn::kAtomicExchange},
        {BuiltinFn::kWorkgroupBarrier, BuiltinFn::kTextureBarrier},
        {BuiltinFn::kSubgroupAdd, BuiltinFn::kQuadSwapDiagonal},
    };
    for (auto& pair : kAlike) {
        EXPECT_EQ(Builtin(pair[0]).overloads, Builtin(pair[1]).overloads)
            << BuiltinFnName(pair[0]) << " and " << BuiltinFnName(pair[1]);
        EXPECT_EQ(Builtin(pair[0]).num_overloads, Builtin(pair[1]).num_overloads);
    }
    // sin and cos have the same signatures but fold differently.
    EXPECT_NE(Builtin(BuiltinFn::kSin).overloads, Builtin(BuiltinFn::kCos).overloads);

    auto same_entry = [](const OverloadEntry& a, const OverloadEntry& b) {
        return a.flags == b.flags && a.num_parameters == b.num_parameters &&
               a.num_explicit_templates == b.num_explicit_templates &&
               a.num_templates == b.num_templates && a.templates == b.templates &&
               a.parameters == b.parameters &&
               a.return_matcher_indices == b.return_matcher_indices &&
               a.const_eval_fn == b.const_eval_fn;
    };
    for (size_t i = 0; i < kData.builtins.Length(); i++) {
        for (size_t j = i + 1; j < kData.builtins.Length(); j++) {
            const auto& a = kData.builtins[i];
            const auto& b = kData.builtins[j];
            if (a.num_overloads != b.num_overloads || a.overloads == b.overloads) {
                continue;
            }
            bool all_same = true;
            for (size_t k = 0; k < a.num_overloads && all_same; k++) {
                all_same =
                    same_entry(kData.overloads[a.overloads + k], kData.overloads[b.overloads + k]);
            }
            EXPECT_FALSE(all_same) << kIntrinsicNames[i] << " and " << kIntrinsicNames[j]
                                   << " store the same overloads twice";
        }
    }
}

// A matrix made of columns and a vector made of elements are two folding roles served by one
// evaluator member.
TEST_F(WgslIntrinsicTableTest, FoldingRolesMayShareAnEvaluatorMember) {
    auto folder_of = [&](CtorConv ctor, size_t num_args) {
        const auto& entry = kData.ctor_conv[static_cast<size_t>(ctor)];
        for (size_t i = 0; i < entry.num_overloads; i++) {
            const OverloadEntry& o = kData.overloads[entry.overloads + i];
            if (o.num_parameters == num_args && o.num_explicit_templates == 0) {
                return o.const_eval_fn;
            }
        }
        return uint8_t{0xff};
    };
    const uint8_t vector_elements = folder_of(CtorConv::kVec2, 2);
    const uint8_t matrix_columns = folder_of(CtorConv::kMat3x3, 3);
    ASSERT_NE(vector_elements, 0xff);
    ASSERT_NE(matrix_columns, 0xff);
    EXPECT_NE(vector_elements, matrix_columns);
    EXPECT_TRUE(kData.const_eval_functions[vector_elements] ==
                &core::constant::Eval::CompositeFromElements);
    EXPECT_TRUE(kData.const_eval_functions[matrix_columns] ==
                &core::constant::Eval::CompositeFromElements);
}

// Every builtins slot holds the builtin that lumo::wgsl::BuiltinFn names at that index.
TEST_F(WgslIntrinsicTableTest, BuiltinsFollowTheBuiltinEnumeration) {
    ASSERT_EQ(kIntrinsicNameCount, kData.builtins.Length());
    for (size_t i = 0; i < kIntrinsicNameCount; i++) {
        EXPECT_STREQ(kIntrinsicNames[i], BuiltinFnName(static_cast<BuiltinFn>(i))) << i;
    }
}

// Every cross-reference of the generated table stays in range.
TEST_F(WgslIntrinsicTableTest, CrossReferencesAreInRange) {
    for (const OverloadEntry& o : kData.overloads) {
        if (o.num_templates > 0) {
            EXPECT_LE(o.templates + o.num_templates, kData.templates.Length());
        } else {
            EXPECT_EQ(o.templates, 0xff);
        }
        if (o.num_parameters > 0) {
            EXPECT_LE(o.parameters + o.num_parameters, kData.parameters.Length());
        } else {
            EXPECT_EQ(o.parameters, 0xffff);
        }
        EXPECT_TRUE(o.return_matcher_indices == 0xffff ||
                    o.return_matcher_indices < kData.matcher_indices.Length());
        EXPECT_TRUE(o.const_eval_fn == 0xff ||
                    o.const_eval_fn < kData.const_eval_functions.Length());
        EXPECT_LE(o.num_templates, 6);
        EXPECT_LE(o.num_parameters, 16);
    }
    for (const auto& t : kData.templates) {
        EXPECT_TRUE(t.matcher_indices == 0xffff ||
                    t.matcher_indices < kData.matcher_indices.Length());
    }
}

// Every overload accepts the call built from its own patterns, and resolution picks that very
// overload for it: no overload of the table is shadowed by an earlier one or ties with another.
TEST_F(WgslIntrinsicTableTest, EveryOverloadResolvesItsOwnSampleCall) {
    auto report = core::intrinsic::test::CheckSampleCalls(context, kIntrinsicNames);
    EXPECT_GT(report.calls, 500u);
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

// Subgroup matrices load from and store to a run-time-sized storage array or an array of constant
// size in workgroup or storage memory; workgroup memory holds no run-time-sized array.
TEST_F(WgslIntrinsicTableTest, SubgroupMatrixMemoryBuiltinsTakeBothArrayKinds) {
    const Type* matrix = types.subgroup_matrix(core::SubgroupMatrixKind::kLeft, F32(), 8, 8);
    const Type* u32 = types.Get<core::type::U32>();
    struct Case {
        core::AddressSpace space;
        const Type* store;
        bool resolves;
    };
    const Case kCases[] = {
        {core::AddressSpace::kWorkgroup, types.array(F32(), 64), true},
        {core::AddressSpace::kStorage, types.array(F32(), 64), true},
        {core::AddressSpace::kStorage, types.runtime_array(F32()), true},
        {core::AddressSpace::kPrivate, types.array(F32(), 64), false},
        {core::AddressSpace::kWorkgroup, types.array(I32(), 64), false},
    };
    for (const Case& c : kCases) {
        const Type* ptr = types.ptr(c.space, c.store, core::Access::kReadWrite);
        auto load = LookupFn(
            context, "subgroupMatrixLoad", static_cast<size_t>(BuiltinFn::kSubgroupMatrixLoad),
            Vector<const Type*, 1>{matrix}, Vector<const Type*, 4>{ptr, u32, Bool(), u32},
            EvaluationStage::kRuntime);
        EXPECT_EQ(load == Success, c.resolves) << ptr->FriendlyName();
        if (load == Success) {
            EXPECT_EQ(load->return_type, matrix);
        }
        auto store = LookupFn(
            context, "subgroupMatrixStore", static_cast<size_t>(BuiltinFn::kSubgroupMatrixStore),
            {}, Vector<const Type*, 5>{ptr, u32, matrix, Bool(), u32}, EvaluationStage::kRuntime);
        EXPECT_EQ(store == Success, c.resolves) << ptr->FriendlyName();
    }
}

// Every foldable overload folds its constant-stage sample call on all-0, all-1 and all-(-1)
// arguments without crashing: the folding functions accept every type the table lets reach them,
// abstract numbers included.
TEST(WgslIntrinsicFoldTest, EveryFoldableOverloadFoldsSampleValues) {
    core::constant::Manager consts;
    SymbolTable symbols{GenerationID::New()};
    Context context{kData, consts.types, symbols};
    EXPECT_GT(core::intrinsic::test::FoldSampleValues(context, consts), 1000u);
}

// Failing calls of every intrinsic, with and without a template argument, build their candidate
// lists: every overload is scored in full and printed.
TEST_F(WgslIntrinsicTableTest, EveryIntrinsicPrintsItsCandidates) {
    EXPECT_GT(core::intrinsic::test::PrintFailuresOfEveryIntrinsic(context), 1000u);
}

struct CountCase {
    BuiltinFn fn;
    size_t overloads;
};

// Overload counts: the scalar and vector forms of each WGSL overload are separate entries, and
// storage textures have one entry per channel type (and per access for textureLoad).
TEST_F(WgslIntrinsicTableTest, OverloadCountsPerBuiltin) {
    const CountCase kCases[] = {
        {BuiltinFn::kAbs, 2},
        {BuiltinFn::kTextureLoad, 33},
        {BuiltinFn::kTextureStore, 12},
        {BuiltinFn::kTextureSample, 15},
        {BuiltinFn::kSelect, 3},
        {BuiltinFn::kWorkgroupUniformLoad, 2},
        {BuiltinFn::kLumoMaterialize, 1},
    };
    for (auto& c : kCases) {
        EXPECT_EQ(Builtin(c.fn).num_overloads, c.overloads) << BuiltinFnName(c.fn);
    }
    EXPECT_EQ(kData.ctor_conv[static_cast<size_t>(CtorConv::kVec3)].num_overloads, 17);
    EXPECT_EQ(kData.binary_add.num_overloads, 5);
}

TEST_F(WgslIntrinsicTableTest, TellingRowsDecode) {
    using namespace core::intrinsic;  // NOLINT(build/namespaces)
    const uint64_t kAllStages = kVertexStage | kFragmentStage | kComputeStage;
    // abs: builtin, all stages, must-use, folded by Eval::abs; the vector parameter's stream is
    // the vecN matcher, template number 0, template type 1.
    const auto& abs = Builtin(BuiltinFn::kAbs);
    const OverloadEntry& abs_vec = kData.overloads[abs.overloads + 1];
    EXPECT_EQ(abs_vec.flags, kBuiltinFn | kAllStages | kMustUse);
    EXPECT_TRUE(kData.const_eval_functions[abs_vec.const_eval_fn] == &core::constant::Eval::abs);
    const auto* stream = kData.MatcherIndices(kData.parameters[abs_vec.parameters].matcher_indices);
    EXPECT_EQ(stream[0], 27);
    EXPECT_EQ(stream[1], 0);
    EXPECT_EQ(stream[2], 1);
    EXPECT_STREQ(kData.templates[abs_vec.templates].name, "N");

    // vec3(): a constructor of vec3<abstract-int>, folded by Zero.
    const auto& vec3 = kData.ctor_conv[static_cast<size_t>(CtorConv::kVec3)];
    const OverloadEntry& zero = kData.overloads[vec3.overloads];
    EXPECT_EQ(zero.flags, kConstructor | kAllStages | kMustUse);
    EXPECT_TRUE(kData.const_eval_functions[zero.const_eval_fn] == &core::constant::Eval::Zero);
    auto ctor = LookupCtorConv(context, "vec3", static_cast<size_t>(CtorConv::kVec3), {}, {},
                               EvaluationStage::kConstant);
    ASSERT_EQ(ctor, Success);
    EXPECT_EQ(ctor->return_type->FriendlyName(), "vec3<abstract-int>");

    // textureSample of texture_1d: fragment only, no folding.
    const OverloadEntry& sample = kData.overloads[Builtin(BuiltinFn::kTextureSample).overloads];
    EXPECT_EQ(sample.flags, kBuiltinFn | kFragmentStage | kMustUse);
    EXPECT_EQ(sample.const_eval_fn, 0xff);
    EXPECT_EQ(kData.parameters[sample.parameters].usage, core::ParameterUsage::kTexture);

    // atomicCompareExchangeWeak: fragment and compute, result not required to be used.
    const OverloadEntry& cmpxchg =
        kData.overloads[Builtin(BuiltinFn::kAtomicCompareExchangeWeak).overloads];
    EXPECT_EQ(cmpxchg.flags, kBuiltinFn | kFragmentStage | kComputeStage);

    // __lumo_materialize<T>(T) -> T with T unconstrained, folded by Identity.
    const OverloadEntry& mat = kData.overloads[Builtin(BuiltinFn::kLumoMaterialize).overloads];
    EXPECT_EQ(mat.flags, kBuiltinFn | kAllStages);
    EXPECT_EQ(kData.templates[mat.templates].matcher_indices, 0xffff);
    EXPECT_TRUE(kData.const_eval_functions[mat.const_eval_fn] == &core::constant::Eval::Identity);

    // operator + first overload folds with Plus.
    const OverloadEntry& add = kData.overloads[kData.binary_add.overloads];
    EXPECT_EQ(add.flags, kOperator | kAllStages | kMustUse);
    EXPECT_TRUE(kData.const_eval_functions[add.const_eval_fn] == &core::constant::Eval::Plus);
}

TEST_F(WgslIntrinsicTableTest, MaxOfAbstractIntAndFloatAtConstantStage) {
    auto result = Call(BuiltinFn::kMax, {AInt(), AFloat()}, EvaluationStage::kConstant);
    ASSERT_EQ(result, Success);
    EXPECT_EQ(result->return_type, AFloat());
    ASSERT_EQ(result->parameters.Length(), 2u);
    EXPECT_EQ(result->parameters[0].type, AFloat());
    EXPECT_EQ(result->parameters[1].type, AFloat());
    EXPECT_TRUE(result->const_eval_fn == &core::constant::Eval::max);
}

TEST_F(WgslIntrinsicTableTest, MaxOfF32AndAbstractFloatAtRuntime) {
    auto result = Call(BuiltinFn::kMax, {F32(), AFloat()}, EvaluationStage::kRuntime);
    ASSERT_EQ(result, Success);
    EXPECT_EQ(result->return_type, F32());
    EXPECT_EQ(result->parameters[0].type, F32());
    EXPECT_EQ(result->parameters[1].type, F32());
}

// A parameter's type is the one its pattern gives with the template bindings that the whole
// call settles on: an argument after it may unify a template to a common type, and at runtime
// an abstract binding becomes concrete. Every parameter of these calls then converts to that
// one type, the earlier ones included.
TEST_F(WgslIntrinsicTableTest, ParameterTypesFollowTheFinalBindings) {
    struct Case {
        const char* name;
        BuiltinFn fn;  // kNone for operator +
        Vector<const Type*, 3> args;
        EvaluationStage stage;
        Vector<const Type*, 3> params;
    };
    const EvaluationStage kConst = EvaluationStage::kConstant;
    const EvaluationStage kRuntime = EvaluationStage::kRuntime;
    const Case cases[] = {
        {"ClampLastArgumentWidens",
         BuiltinFn::kClamp,
         {AInt(), AInt(), AFloat()},
         kConst,
         {AFloat(), AFloat(), AFloat()}},
        {"ClampMiddleArgumentWidens",
         BuiltinFn::kClamp,
         {AInt(), F32(), AInt()},
         kRuntime,
         {F32(), F32(), F32()}},
        {"ClampAbstractAtRuntime",
         BuiltinFn::kClamp,
         {AInt(), AInt(), AInt()},
         kRuntime,
         {I32(), I32(), I32()}},
        {"ClampAbstractAtConstant",
         BuiltinFn::kClamp,
         {AInt(), AInt(), AInt()},
         kConst,
         {AInt(), AInt(), AInt()}},
        {"SelectKeepsTheCondition",
         BuiltinFn::kSelect,
         {AInt(), AFloat(), Bool()},
         kConst,
         {AFloat(), AFloat(), Bool()}},
        {"AddAbstractThenF32", BuiltinFn::kNone, {AInt(), F32()}, kRuntime, {F32(), F32()}},
        {"AddF32ThenAbstract", BuiltinFn::kNone, {F32(), AInt()}, kConst, {F32(), F32()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.fn == BuiltinFn::kNone
                          ? LookupBinary(context, core::BinaryOp::kAdd, c.args[0], c.args[1],
                                         c.stage, /* is_compound */ false)
                          : LookupFn(context, BuiltinFnName(c.fn), static_cast<size_t>(c.fn), {},
                                     c.args, c.stage);
        ASSERT_EQ(result, Success) << result.Failure().Plain();
        ASSERT_EQ(result->parameters.Length(), c.params.Length());
        for (size_t i = 0; i < c.params.Length(); i++) {
            EXPECT_EQ(result->parameters[i].type, c.params[i])
                << "parameter " << i << ": " << result->parameters[i].type->FriendlyName();
        }
    }
}

TEST_F(WgslIntrinsicTableTest, CheaperConversionWinsBetweenMatchingOverloads) {
    // abs(abstract-int) at constant stage: only the scalar overload matches and keeps the
    // abstract type; the vector overload is not a candidate.
    auto result = Call(BuiltinFn::kAbs, {AInt()}, EvaluationStage::kConstant);
    ASSERT_EQ(result, Success);
    EXPECT_EQ(result->return_type, AInt());
    // vec3(1, 2, 3) matches only the inferred components overload.
    auto ctor =
        LookupCtorConv(context, "vec3", static_cast<size_t>(CtorConv::kVec3), {},
                       Vector<const Type*, 3>{AInt(), AInt(), F32()}, EvaluationStage::kRuntime);
    ASSERT_EQ(ctor, Success);
    EXPECT_EQ(ctor->return_type->FriendlyName(), "vec3<f32>");
}

TEST_F(WgslIntrinsicTableTest, AbsOfBoolListsBothCandidates) {
    auto result = Call(BuiltinFn::kAbs, {Bool()}, EvaluationStage::kRuntime);
    ASSERT_NE(result, Success);
    EXPECT_EQ(result.Failure().Plain(),
              "no matching call to 'abs(bool)'\n"
              "\n"
              "2 candidate functions:\n"
              " • 'abs(T  ✗ ) -> T' where:\n"
              "      ✗  'T' is 'abstract-float', 'abstract-int', 'f32', 'i32', 'u32' or 'f16'\n"
              " • 'abs(vecN<T>  ✗ ) -> vecN<T>' where:\n"
              "      ✗  'T' is 'abstract-float', 'abstract-int', 'f32', 'i32', 'u32' or 'f16'\n");
}

TEST_F(WgslIntrinsicTableTest, AbsOfBoolCarriesTheStyles) {
    auto result = Call(BuiltinFn::kAbs, {Bool()}, EvaluationStage::kRuntime);
    ASSERT_NE(result, Success);
    const StyledText& text = result.Failure();
    // The first candidate's cross mark after its parameter is in code-plus-error style.
    std::string plain = text.Text();
    size_t offset = 0;
    bool found_error_mark = false;
    bool found_function = false;
    for (auto& span : text.Spans()) {
        std::string piece = plain.substr(offset, span.length);
        if (span.style == TextStyle{0x210} && piece == " ✗ ") {
            found_error_mark = true;
        }
        if (span.style == TextStyle{0x1200} && piece == "abs") {
            found_function = true;
        }
        offset += span.length;
    }
    EXPECT_TRUE(found_error_mark);
    EXPECT_TRUE(found_function);
}

TEST_F(WgslIntrinsicTableTest, F32PlusBoolHasNoMatchingOverload) {
    auto result = LookupBinary(context, core::BinaryOp::kAdd, F32(), Bool(),
                               EvaluationStage::kRuntime, /* is_compound */ false);
    ASSERT_NE(result, Success);
    std::string text = result.Failure().Plain();
    EXPECT_EQ(text.substr(0, text.find('\n')), "no matching overload for 'operator + (f32, bool)'");
    EXPECT_NE(text.find("5 candidate operators:"), std::string::npos);
}

TEST_F(WgslIntrinsicTableTest, CompoundNameOnlyWhereTheOperatorHasOne) {
    auto plus = LookupBinary(context, core::BinaryOp::kAdd, F32(), Bool(),
                             EvaluationStage::kRuntime, /* is_compound */ true);
    ASSERT_NE(plus, Success);
    EXPECT_EQ(plus.Failure().Plain().rfind("no matching overload for 'operator += (f32", 0), 0u);
    auto land = LookupBinary(context, core::BinaryOp::kLogicalAnd, F32(), Bool(),
                             EvaluationStage::kRuntime, /* is_compound */ true);
    ASSERT_NE(land, Success);
    EXPECT_EQ(land.Failure().Plain().rfind("no matching overload for 'operator && (f32", 0), 0u);
}

TEST_F(WgslIntrinsicTableTest, ConstructorFailureListsConstructorsThenConversions) {
    auto result =
        LookupCtorConv(context, "vec2", static_cast<size_t>(CtorConv::kVec2), {},
                       Vector<const Type*, 3>{Bool(), Bool(), Bool()}, EvaluationStage::kRuntime);
    ASSERT_NE(result, Success);
    std::string text = result.Failure().Plain();
    size_t ctors = text.find("\n8 candidate constructors:\n");
    size_t convs = text.find("\n5 candidate conversions:\n");
    ASSERT_NE(ctors, std::string::npos) << text;
    ASSERT_NE(convs, std::string::npos) << text;
    EXPECT_LT(ctors, convs);
}

// Failed candidates are listed lowest score first, equal scores in table order: for
// mix(vec3<f32>, vec3<f32>, bool) the two vector overloads each miss one argument (2) and come
// before the scalar one, which misses an argument and its constraint (3); its template is then
// invalid, so none of its parameters shows a match.
TEST_F(WgslIntrinsicTableTest, CandidatesAreListedLowestScoreFirst) {
    const Type* vec3f = types.vec3(F32());
    auto result = Call(BuiltinFn::kMix, {vec3f, vec3f, Bool()}, EvaluationStage::kRuntime);
    ASSERT_NE(result, Success);
    std::string text = result.Failure().Plain();
    size_t all_vectors = text.find("'mix(vecN<T>  ✓ , vecN<T>  ✓ , vecN<T>  ✗ )");
    size_t vectors_and_scalar = text.find("'mix(vecN<T>  ✓ , vecN<T>  ✓ , T  ✗ )");
    size_t scalar = text.find("'mix(T  ✗ , T  ✗ , T  ✗ )");
    ASSERT_NE(all_vectors, std::string::npos) << text;
    ASSERT_NE(vectors_and_scalar, std::string::npos) << text;
    ASSERT_NE(scalar, std::string::npos) << text;
    EXPECT_LT(all_vectors, vectors_and_scalar);
    EXPECT_LT(vectors_and_scalar, scalar);

    // One overload: the count line is singular.
    auto cross = Call(BuiltinFn::kCross, {F32(), F32()}, EvaluationStage::kRuntime);
    ASSERT_NE(cross, Success);
    EXPECT_NE(cross.Failure().Plain().find("\n1 candidate function:\n"), std::string::npos)
        << cross.Failure().Plain();
}

TEST_F(WgslIntrinsicTableTest, TooManyArgumentsNote) {
    // all(bool, bool): the scalar overload matches its one parameter but expects one argument.
    auto result = Call(BuiltinFn::kAll, {Bool(), Bool()}, EvaluationStage::kRuntime);
    ASSERT_NE(result, Success);
    EXPECT_NE(result.Failure().Plain().find(
                  "'all(bool  ✓ ) -> bool' where:\n      ✗  overload expects 1 argument, call "
                  "passed 2 arguments"),
              std::string::npos)
        << result.Failure().Plain();
}

TEST_F(WgslIntrinsicTableTest, MissingTypePrintsUndef) {
    StyledText out;
    core::intrinsic::PrintCallSignature(out, "f", Vector<const Type*, 1>{nullptr},
                                        Vector<const Type*, 2>{F32(), nullptr});
    EXPECT_EQ(out.Plain(), "'f<undef>(f32, undef)'");
}

TEST_F(WgslIntrinsicTableTest, NoReturnStreamGivesVoid) {
    auto result = Call(BuiltinFn::kWorkgroupBarrier, {}, EvaluationStage::kRuntime);
    ASSERT_EQ(result, Success);
    EXPECT_EQ(result->return_type->FriendlyName(), "void");
}

TEST_F(WgslIntrinsicTableTest, TextureSampleBuildsItsReturnType) {
    const Type* tex = types.sampled_texture(core::type::TextureDimension::k2d, F32());
    const Type* sampler = types.Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
    auto result =
        LookupFn(context, "textureSample", static_cast<size_t>(BuiltinFn::kTextureSample), {},
                 Vector<const Type*, 3>{tex, sampler, static_cast<const Type*>(types.vec2(F32()))},
                 EvaluationStage::kRuntime);
    ASSERT_EQ(result, Success);
    EXPECT_EQ(result->return_type->FriendlyName(), "vec4<f32>");
    EXPECT_EQ(result->parameters[0].usage, core::ParameterUsage::kTexture);
    EXPECT_TRUE(result->const_eval_fn == nullptr);
}

TEST(WgslCtorConvTest, Names) {
    EXPECT_EQ(ToString(CtorConv::kI32), "i32");
    EXPECT_EQ(ToString(CtorConv::kMat4x4), "mat4x4");
    EXPECT_EQ(ToString(CtorConv::kNone), "<none>");
    EXPECT_EQ(ToString(static_cast<CtorConv>(18)), "<unknown>");
}

// ldexp's mantissa is abstract exactly when its exponent is: one concrete argument makes the other
// concrete (an abstract exponent converts to i32, range checked) and the result concrete.
struct LdexpCase {
    std::string name;
    std::vector<core::constant::test::Val> args;
    /// The return type the call resolves to; empty when no overload takes the arguments.
    std::string return_type;
    /// What the arguments, converted to the parameter types, fold to.
    core::constant::test::Expect fold;
};

std::ostream& operator<<(std::ostream& out, const LdexpCase& c) {
    return out << c.name;
}

class WgslLdexpTest : public testing::TestWithParam<LdexpCase>,
                      public core::constant::test::EvalFixture {
  protected:
    SymbolTable symbols{GenerationID::New()};
    Context context{kData, mgr.types, symbols};
};

// Resolves the call at constant stage, converts each argument to its parameter's type (as the
// resolver does) and folds.
TEST_P(WgslLdexpTest, ResolvesAndFolds) {
    const LdexpCase& c = GetParam();
    Vector<const core::constant::Value*, 2> values;
    Vector<const Type*, 2> arg_types;
    for (const auto& arg : c.args) {
        values.Push(Make(arg));
        arg_types.Push(values.Back()->Type());
    }
    auto overload = LookupFn(context, "ldexp", static_cast<size_t>(BuiltinFn::kLdexp), {},
                             arg_types, EvaluationStage::kConstant);
    if (c.return_type.empty()) {
        EXPECT_NE(overload, Success) << overload->return_type->FriendlyName();
        return;
    }
    ASSERT_EQ(overload, Success) << overload.Failure().Plain();
    EXPECT_EQ(overload->return_type->FriendlyName(), c.return_type);
    ASSERT_NE(overload->const_eval_fn, nullptr);
    auto fold = [&]() -> core::constant::Eval::Result {
        Vector<const core::constant::Value*, 2> converted;
        for (size_t i = 0; i < values.Length(); i++) {
            auto arg = eval.Convert(overload->parameters[i].type, values[i], source);
            if (arg != Success) {
                return arg;
            }
            converted.Push(arg.Get());
        }
        return (eval.*overload->const_eval_fn)(overload->return_type, converted, source);
    };
    Check(fold(), c.fold);
}

namespace cv = core::constant::test;
const std::vector<LdexpCase> kLdexpCases = {
    {"AbstractPair", {cv::AF(1.5), cv::AI(2)}, "abstract-float", cv::Ok(cv::AF(6.0))},
    {"AbstractIntMantissa", {cv::AI(3), cv::AI(1)}, "abstract-float", cv::Ok(cv::AF(6.0))},
    {"AbstractMantissaI32Exponent", {cv::AF(1.0), cv::I(2)}, "f32", cv::Ok(cv::F(4.0f))},
    {"F32MantissaAbstractExponent", {cv::F(1.0f), cv::AI(2)}, "f32", cv::Ok(cv::F(4.0f))},
    {"AbstractExponentBeyondI32",
     {cv::F(1.0f), cv::AI(4294967297)},
     "f32",
     cv::Fails("error: value 4294967297 cannot be represented as 'i32'")},
    {"F16MantissaAbstractExponent", {cv::H(1.5f), cv::AI(-1)}, "f16", cv::Ok(cv::H(0.75f))},
    {"ConcretePair", {cv::F(0.5f), cv::I(3)}, "f32", cv::Ok(cv::F(4.0f))},
    {"VectorMixed",
     {cv::Vec({cv::AF(1.0), cv::AF(2.0)}), cv::Vec({cv::I(1), cv::I(2)})},
     "vec2<f32>",
     cv::Ok(cv::Vec({cv::F(2.0f), cv::F(8.0f)}))},
    {"VectorAbstract",
     {cv::Vec({cv::AF(1.0), cv::AF(2.0)}), cv::Vec({cv::AI(1), cv::AI(2)})},
     "vec2<abstract-float>",
     cv::Ok(cv::Vec({cv::AF(2.0), cv::AF(8.0)}))},
    {"U32Exponent", {cv::F(1.0f), cv::U(2)}, "", cv::Fails("")},
    {"ScalarExponentOfVector", {cv::Vec({cv::F(1.0f), cv::F(2.0f)}), cv::I(1)}, "", cv::Fails("")},
};
INSTANTIATE_TEST_SUITE_P(Ldexp,
                         WgslLdexpTest,
                         testing::ValuesIn(kLdexpCases),
                         core::constant::test::CaseName{});

// Resolution passes over an overload as soon as one of its parameters cannot take the shape
// (scalar, vector, matrix, pointer or other) of its argument. These operands differ in shape from
// the parameter patterns as written, yet each has its overload: an abstract scalar or vector
// converts, a matrix meets a vector of its column or row count, and a reference to a scalar
// unifies with a scalar operand through their common type, its store type.
struct OperandShapeCase {
    std::string name;
    core::BinaryOp op;
    const Type* (*lhs)(core::type::Manager&);
    const Type* (*rhs)(core::type::Manager&);
    /// "(lhs parameter, rhs parameter) -> return type".
    std::string overload;
};

std::ostream& operator<<(std::ostream& out, const OperandShapeCase& c) {
    return out << c.name;
}

class WgslOperandShapeTest : public testing::TestWithParam<OperandShapeCase> {
  protected:
    core::type::Manager types;
    SymbolTable symbols{GenerationID::New()};
    Context context{kData, types, symbols};
};

TEST_P(WgslOperandShapeTest, FindsItsOverload) {
    const OperandShapeCase& c = GetParam();
    auto result = LookupBinary(context, c.op, c.lhs(types), c.rhs(types), EvaluationStage::kRuntime,
                               /* is_compound */ false);
    ASSERT_EQ(result, Success) << result.Failure().Plain();
    ASSERT_EQ(result->parameters.Length(), 2u);
    EXPECT_EQ("(" + result->parameters[0].type->FriendlyName() + ", " +
                  result->parameters[1].type->FriendlyName() + ") -> " +
                  result->return_type->FriendlyName(),
              c.overload);
}

const Type* F32Of(core::type::Manager& t) {
    return t.Get<core::type::F32>();
}
const Type* RefF32Of(core::type::Manager& t) {
    return t.ref(core::AddressSpace::kFunction, t.Get<core::type::F32>(), core::Access::kReadWrite);
}
const Type* AIntOf(core::type::Manager& t) {
    return t.Get<core::type::AbstractInt>();
}
const Type* Vec3F32Of(core::type::Manager& t) {
    return t.vec3(t.Get<core::type::F32>());
}
const Type* Vec2AIntOf(core::type::Manager& t) {
    return t.vec2(t.Get<core::type::AbstractInt>());
}
const Type* Mat2x3F32Of(core::type::Manager& t) {
    return t.mat(t.Get<core::type::F32>(), 2, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Operators,
    WgslOperandShapeTest,
    testing::ValuesIn(std::vector<OperandShapeCase>{
        {"RefPlusScalar", core::BinaryOp::kAdd, RefF32Of, F32Of, "(f32, f32) -> f32"},
        {"ScalarPlusRef", core::BinaryOp::kAdd, F32Of, RefF32Of, "(f32, f32) -> f32"},
        {"RefLessThanScalar", core::BinaryOp::kLessThan, RefF32Of, F32Of, "(f32, f32) -> bool"},
        {"AbstractScalarTimesVector", core::BinaryOp::kMultiply, AIntOf, Vec3F32Of,
         "(f32, vec3<f32>) -> vec3<f32>"},
        {"MatrixTimesAbstractVector", core::BinaryOp::kMultiply, Mat2x3F32Of, Vec2AIntOf,
         "(mat2x3<f32>, vec2<f32>) -> vec3<f32>"},
        {"VectorTimesMatrix", core::BinaryOp::kMultiply, Vec3F32Of, Mat2x3F32Of,
         "(vec3<f32>, mat2x3<f32>) -> vec2<f32>"},
        {"ScalarTimesMatrix", core::BinaryOp::kMultiply, F32Of, Mat2x3F32Of,
         "(f32, mat2x3<f32>) -> mat2x3<f32>"},
    }),
    [](const testing::TestParamInfo<OperandShapeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumo::wgsl::intrinsic
