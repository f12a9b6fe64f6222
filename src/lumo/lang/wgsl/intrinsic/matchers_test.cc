// Tests of the type and number matchers, run through the WGSL table's matcher indices.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/type_matchers.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/intrinsic/table.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::wgsl::intrinsic {
namespace {

using core::EvaluationStage;
using core::intrinsic::Any;
using core::intrinsic::MatcherIndex;
using core::intrinsic::MatchState;
using core::intrinsic::TemplateBindings;
using core::intrinsic::TemplateNumber;
using core::type::Type;

// Exercises single matchers of the WGSL table without going through overload resolution. A test
// supplies a short stream of matcher indices, the fixture wraps it in a MatchState over kData, and
// one match or print call reads it from the front; a matcher with template arguments takes them
// from the indices that follow, so {kVec3, kTemplateT} means vec3<T>. Results are compared by
// pointer, which works because the type manager returns the same object for the same type. The
// index constants are positions in the table and must be updated when its matchers move.
constexpr MatcherIndex kTemplateT = 0;
constexpr MatcherIndex kVec3 = 16;
constexpr MatcherIndex kUnionScalar = 62;
// This index and kRead are matched as numbers through RunNumber, while the ones above are matched
// as types through Run.
constexpr MatcherIndex kReadOrReadWrite = 15;
constexpr MatcherIndex kRead = 12;

class WgslMatcherTest : public testing::Test {
  protected:
    /// Runs the stream @p stream (whose overload is abs's scalar form, template T) on @p type.
    const Type* Run(std::initializer_list<MatcherIndex> stream,
                    const Type* type,
                    EvaluationStage stage) {
        // The state receives only a raw pointer with no length. The indices therefore live in a
        // member, the pointer is taken after the assignment, which may reallocate, and the stream
        // must hold every index the matcher will read.
        stream_.assign(stream);
        MatchState state{types, symbols, bindings, kData, Overload(), stage, stream_.data()};
        return state.MatchNextType(type);
    }
    TemplateNumber RunNumber(MatcherIndex index, TemplateNumber number) {
        stream_.assign({index});
        MatchState state{
            types, symbols, bindings, kData, Overload(), EvaluationStage::kRuntime, stream_.data()};
        return state.MatchNextNumber(number);
    }
    std::string Print(MatcherIndex index) {
        stream_.assign({index});
        MatchState state{
            types, symbols, bindings, kData, Overload(), EvaluationStage::kRuntime, stream_.data()};
        StyledText out;
        state.PrintNextType(out);
        return out.Text();
    }
    // A MatchState needs an overload even when one matcher runs alone. The builtin entry stores
    // the index of its first overload, so this picks the first overload of builtin 0.
    const core::intrinsic::OverloadEntry& Overload() {
        return kData.overloads[kData.builtins[static_cast<size_t>(0)].overloads];
    }

    core::type::Manager types;
    SymbolTable symbols{GenerationID::New()};
    // Shared by all Run calls of one test, so a template bound by one call is still bound in the
    // next. GoogleTest builds a new fixture for each test, which starts again with nothing bound.
    TemplateBindings bindings;
    std::vector<MatcherIndex> stream_;
};

// At constant stage the argument type itself comes back. At runtime stage, where abstract values
// cannot exist, the union picks a concrete type: i32 for abstract-int, f32 for abstract-float.
TEST_F(WgslMatcherTest, AbstractIntThroughAUnionStaysAbstractOnlyAtConstantStage) {
    const Type* ai = types.Get<core::type::AbstractInt>();
    const Type* af = types.Get<core::type::AbstractFloat>();
    EXPECT_EQ(Run({kUnionScalar}, ai, EvaluationStage::kConstant), ai);
    EXPECT_EQ(Run({kUnionScalar}, ai, EvaluationStage::kRuntime), types.Get<core::type::I32>());
    EXPECT_EQ(Run({kUnionScalar}, af, EvaluationStage::kConstant), af);
    EXPECT_EQ(Run({kUnionScalar}, af, EvaluationStage::kRuntime), types.Get<core::type::F32>());
}

// Conversion goes one way: abstract-int is accepted as f32, but abstract-float is refused as i32.
// The accepted match returns the concrete f32 even at constant stage.
TEST_F(WgslMatcherTest, ScalarMatchersAcceptTheAbstractTypesThatConvert) {
    constexpr MatcherIndex kI32 = 11;
    constexpr MatcherIndex kF32 = 13;
    EXPECT_EQ(Run({kI32}, types.Get<core::type::AbstractFloat>(), EvaluationStage::kConstant),
              nullptr);
    EXPECT_EQ(Run({kF32}, types.Get<core::type::AbstractInt>(), EvaluationStage::kConstant),
              types.Get<core::type::F32>());
}

TEST_F(WgslMatcherTest, TemplateUnifiesThroughTheCommonType) {
    const Type* f32 = types.Get<core::type::F32>();
    EXPECT_EQ(Run({kTemplateT}, types.Get<core::type::AbstractInt>(), EvaluationStage::kConstant),
              types.Get<core::type::AbstractInt>());
    // Depends on the call above having bound T to abstract-int. The common type of abstract-int
    // and f32 is f32, so the binding is replaced rather than the match refused.
    EXPECT_EQ(Run({kTemplateT}, f32, EvaluationStage::kConstant), f32);
    EXPECT_EQ(bindings.Type(0), f32);

    // Separate bindings, because slot 0 of the fixture's already holds f32. i32 and u32 have no
    // common type, so the second bind gives null and leaves i32 in place.
    TemplateBindings other;
    EXPECT_NE(other.BindType(0, types.Get<core::type::I32>()), nullptr);
    EXPECT_EQ(other.BindType(0, types.Get<core::type::U32>()), nullptr);
    EXPECT_EQ(other.Type(0), types.Get<core::type::I32>());
}

TEST_F(WgslMatcherTest, ReturnPatternBuildsFromBindings) {
    // Any says nothing about the element type, so T must be bound beforehand for vec3<T> to be
    // built as vec3<f32>.
    bindings.SetType(0, types.Get<core::type::F32>());
    Any any;
    EXPECT_EQ(Run({kVec3, kTemplateT}, &any, EvaluationStage::kRuntime),
              static_cast<const Type*>(types.vec3(types.Get<core::type::F32>())));
    // The builtin result structures match nothing but Any.
    constexpr MatcherIndex kModfResult = 55;
    EXPECT_EQ(
        Run({kModfResult, kTemplateT}, types.Get<core::type::F32>(), EvaluationStage::kRuntime),
        nullptr);
}

TEST_F(WgslMatcherTest, NumberSetsRejectTheAnyNumberSingleValuesTakeIt) {
    // A set has several candidates and Any gives no way to choose one, so the match fails. A
    // matcher for a single value, such as kRead below, resolves Any to its own number, here 1.
    EXPECT_FALSE(RunNumber(kReadOrReadWrite, TemplateNumber::Any()).IsValid());
    EXPECT_TRUE(RunNumber(kReadOrReadWrite, TemplateNumber::Valid(2)).IsValid());
    EXPECT_FALSE(RunNumber(kReadOrReadWrite, TemplateNumber::Valid(3)).IsValid());
    TemplateNumber read = RunNumber(kRead, TemplateNumber::Any());
    EXPECT_TRUE(read.IsValid());
    EXPECT_EQ(read.value, 1u);
}

struct UnionText {
    MatcherIndex index;
    const char* text;
};

// The comparison is on the whole text, so the order of the names counts too: entries 68 and 69
// list the same six types in different orders. Entries 64 to 67 each leave out one concrete
// numeric type, in turn f32, f16, i32 and u32.
TEST_F(WgslMatcherTest, UnionTexts) {
    const UnionText kCases[] = {
        {62, "abstract-int, abstract-float, f32, f16, i32, u32 or bool"},
        {63, "f32, f16, i32, u32 or bool"},
        {64, "abstract-int, abstract-float, i32, f16, u32 or bool"},
        {65, "abstract-int, abstract-float, f32, i32, u32 or bool"},
        {66, "abstract-int, abstract-float, f32, f16, u32 or bool"},
        {67, "abstract-int, abstract-float, f32, f16, i32 or bool"},
        {68, "abstract-int, abstract-float, f32, f16, i32 or u32"},
        {69, "abstract-float, abstract-int, f32, i32, u32 or f16"},
        {70, "abstract-float, abstract-int, f32, i32 or f16"},
        {71, "abstract-float, abstract-int, f32, i32 or u32"},
        {72, "abstract-float or f32"},
        {73, "abstract-float, f32 or f16"},
        {74, "abstract-int, i32 or u32"},
        {75, "f32, i32, u32 or f16"},
        {76, "f32, i32 or u32"},
        {77, "f32, i32 or f16"},
        {78, "f32 or i32"},
        {79, "f32 or f16"},
        {80, "i32 or u32"},
        {81, "f32, f16, u32 or i32"},
    };
    for (auto& c : kCases) {
        // The cast makes the index print as a number even if MatcherIndex is a character-sized
        // type.
        EXPECT_EQ(Print(c.index), c.text) << int(c.index);
    }
}

}  // namespace
}  // namespace lumo::wgsl::intrinsic
