// Tests of the constant evaluator's value constructors, indexing and swizzles.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/eval_test_helper.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::core::constant {
namespace {

using namespace test;  // NOLINT(build/namespaces)

// Checks constructors from a table of rows, then uses separate tests for what rows do not express:
// sharing of equal values, null arguments, arrays, structs and swizzles. Indexing has its own
// table, because its object may be a mere type with no value. The fixture's evaluator and the
// expected values draw on the same manager, mgr, which returns one object for equal constants, so
// many checks compare pointers.
class EvalConstructorTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

TEST_P(EvalConstructorTest, Fold) {
    RunMemberCase(*this, GetParam());
}

// The Zero rows have no arguments, so the type to build comes from the expected value. In
// MatrixFromScalarsColumnMajor the second column starts at args[1 * 3 + 0], which is 4; reading
// row by row would give the columns (1, 3, 5) and (2, 4, 6) instead. The equal-columns row repeats
// a whole column whose own elements differ.
const std::vector<MemberCase> kConstructorCases = {
    {"ZeroI32", &Eval::Zero, {}, Ok(I(0))},
    {"ZeroVec3", &Eval::Zero, {}, Ok(Vec({F(0.0f), F(0.0f), F(0.0f)}))},
    {"ZeroMat2x2", &Eval::Zero, {}, Ok(Mat({Vec({H(0.0f), H(0.0f)}), Vec({H(0.0f), H(0.0f)})}))},
    {"IdentityScalar", &Eval::Identity, {U(7)}, Ok(U(7))},
    {"IdentityVec", &Eval::Identity, {Vec({B(true), B(false)})}, Ok(Vec({B(true), B(false)}))},
    {"VectorSplat", &Eval::VectorSplat, {AF(1.0)}, Ok(Vec({AF(1.0), AF(1.0), AF(1.0)}))},
    {"CompositeFromScalars",
     &Eval::CompositeFromElements,
     {I(1), I(2), I(3)},
     Ok(Vec({I(1), I(2), I(3)}))},
    {"CompositeFromColumns",
     &Eval::CompositeFromElements,
     {Vec({F(1.0f), F(2.0f)}), Vec({F(3.0f), F(4.0f)})},
     Ok(Mat({Vec({F(1.0f), F(2.0f)}), Vec({F(3.0f), F(4.0f)})}))},
    {"MixedVec2First",
     &Eval::VectorFromMixed,
     {Vec({I(1), I(2)}), I(3), I(4)},
     Ok(Vec({I(1), I(2), I(3), I(4)}))},
    {"MixedVec3Last",
     &Eval::VectorFromMixed,
     {U(1), Vec({U(2), U(3), U(4)})},
     Ok(Vec({U(1), U(2), U(3), U(4)}))},
    {"MixedTwoVec2",
     &Eval::VectorFromMixed,
     {Vec({AI(1), AI(2)}), Vec({AI(3), AI(4)})},
     Ok(Vec({AI(1), AI(2), AI(3), AI(4)}))},
    {"MixedVec3",
     &Eval::VectorFromMixed,
     {F(1.0f), Vec({F(2.0f), F(3.0f)})},
     Ok(Vec({F(1.0f), F(2.0f), F(3.0f)}))},
    {"MatrixFromScalarsColumnMajor",
     &Eval::MatrixFromScalars,
     {F(1.0f), F(2.0f), F(3.0f), F(4.0f), F(5.0f), F(6.0f)},
     Ok(Mat({Vec({F(1.0f), F(2.0f), F(3.0f)}), Vec({F(4.0f), F(5.0f), F(6.0f)})}))},
    {"MatrixFromScalarsEqualColumns",
     &Eval::MatrixFromScalars,
     {AF(1.0), AF(2.0), AF(1.0), AF(2.0)},
     Ok(Mat({Vec({AF(1.0), AF(2.0)}), Vec({AF(1.0), AF(2.0)})}))},
};
INSTANTIATE_TEST_SUITE_P(Constructors,
                         EvalConstructorTest,
                         testing::ValuesIn(kConstructorCases),
                         CaseName{});

// The types must come from the fixture's own manager, since the evaluator compares types by
// pointer. Base classes are initialized before members, so mgr is ready when these initializers
// run.
class EvalConstructionTest : public testing::Test, public EvalFixture {
  protected:
    const ty::Type* f32_ty = mgr.types.Get<ty::F32>();
    const ty::Type* i32_ty = mgr.types.Get<ty::I32>();
};

// Equal elements collapse into one Splat however the vector was built.
TEST_F(EvalConstructionTest, EqualElementsBecomeSplats) {
    const ty::Type* vec3f = mgr.types.vec3(f32_ty);
    const Value* one = mgr.Get(f32(1.0f));

    auto splat = eval.VectorSplat(vec3f, Vector<const Value*, 1>{one}, source);
    ASSERT_EQ(splat, Success);
    EXPECT_TRUE(splat.Get()->Is<Splat>());

    auto same = eval.CompositeFromElements(vec3f, Vector<const Value*, 3>{one, one, one}, source);
    ASSERT_EQ(same, Success);
    // Pointer equality: both routes end in the same object, not merely in equal ones.
    EXPECT_EQ(same.Get(), splat.Get());

    // The first and last elements match but the middle one does not, so (1, 2, 1) has to stay a
    // Composite.
    auto mixed = eval.CompositeFromElements(
        vec3f, Vector<const Value*, 3>{one, mgr.Get(f32(2.0f)), one}, source);
    ASSERT_EQ(mixed, Success);
    EXPECT_TRUE(mixed.Get()->Is<Composite>());

    // The collapse happens on two levels: each column (1, 1) becomes a Splat, and as the two
    // columns are then equal, the matrix becomes a Splat of columns.
    auto mat = eval.MatrixFromScalars(mgr.types.mat(f32_ty, 2, 2),
                                      Vector<const Value*, 4>{one, one, one, one}, source);
    ASSERT_EQ(mat, Success);
    ASSERT_TRUE(mat.Get()->Is<Splat>());
    EXPECT_TRUE(mat.Get()->Index(0)->Is<Splat>());
    EXPECT_TRUE(diags.IsEmpty());
}

// A null argument is a value that is not a constant: success with no value and no diagnostic.
TEST_F(EvalConstructionTest, NullArgumentsGiveNoValue) {
    const ty::Type* vec2i = mgr.types.vec2(i32_ty);
    const ty::Type* vec4i = mgr.types.vec4(i32_ty);
    const Value* one = mgr.Get(i32(1));
    const Value* pair = mgr.Composite(vec2i, Vector<const Value*, 2>{one, mgr.Get(i32(2))});
    struct NullCase {
        const char* name;
        Eval::Result result;
    };
    // All the calls run while this array is initialized, so the check for empty diagnostics after
    // the loop covers each of them. In VectorFromMixed the null follows a vector, so elements
    // gathered before it must be dropped. In MatrixFromScalars it lies in the first column only,
    // yet the whole matrix must be null.
    NullCase cases[] = {
        {"VectorSplat", eval.VectorSplat(vec2i, Vector<const Value*, 1>{nullptr}, source)},
        {"CompositeFromElements",
         eval.CompositeFromElements(vec2i, Vector<const Value*, 2>{one, nullptr}, source)},
        {"VectorFromMixed",
         eval.VectorFromMixed(vec4i, Vector<const Value*, 3>{pair, nullptr, one}, source)},
        {"MatrixFromScalars",
         eval.MatrixFromScalars(mgr.types.mat(f32_ty, 2, 2),
                                Vector<const Value*, 4>{mgr.Get(f32(1.0f)), nullptr,
                                                        mgr.Get(f32(1.0f)), mgr.Get(f32(1.0f))},
                                source)},
        {"ArrayOrStructCtor",
         eval.ArrayOrStructCtor(mgr.types.array(i32_ty, 2), Vector<const Value*, 2>{one, nullptr})},
        {"Conv", eval.Conv(f32_ty, Vector<const Value*, 1>{nullptr}, source)},
    };
    for (auto& c : cases) {
        // ASSERT leaves the test at the first row that fails, so the rows after it go unchecked.
        ASSERT_EQ(c.result, Success) << c.name;
        EXPECT_EQ(c.result.Get(), nullptr) << c.name;
    }
    EXPECT_TRUE(diags.IsEmpty());
}

TEST_F(EvalConstructionTest, ArrayAndStructConstructors) {
    SymbolTable symbols{GenerationID::New()};
    // The order of the members sets the order of the constructor's arguments: the i32 first, then
    // the f32.
    Vector<ty::Manager::StructMemberDesc, 2> members;
    members.Push({symbols.Register("a"), i32_ty, {}});
    members.Push({symbols.Register("b"), f32_ty, {}});
    const ty::Struct* str = mgr.types.Struct(symbols.Register("S"), std::move(members), false);

    // No arguments: the zero value.
    auto zero = eval.ArrayOrStructCtor(str, {});
    ASSERT_EQ(zero, Success);
    EXPECT_EQ(zero.Get(), mgr.Zero(str));

    // One argument of exactly the result type is returned as it is.
    auto same = eval.ArrayOrStructCtor(str, Vector<const Value*, 1>{zero.Get()});
    ASSERT_EQ(same, Success);
    EXPECT_EQ(same.Get(), zero.Get());

    // Two arguments skip both shortcuts and reach Composite, already typed as the members are.
    auto built =
        eval.ArrayOrStructCtor(str, Vector<const Value*, 2>{mgr.Get(i32(1)), mgr.Get(f32(2.0f))});
    ASSERT_EQ(built, Success);
    EXPECT_EQ(Str(built.Get()), "S(i32(1), f32(2.0))");

    // A one-element array becomes a Splat of its element.
    auto single = eval.ArrayOrStructCtor(mgr.types.array(i32_ty, 1),
                                         Vector<const Value*, 1>{mgr.Get(i32(5))});
    ASSERT_EQ(single, Success);
    EXPECT_TRUE(single.Get()->Is<Splat>());
    EXPECT_EQ(single.Get()->Index(0), mgr.Get(i32(5)));
    EXPECT_TRUE(diags.IsEmpty());
}

TEST_F(EvalConstructionTest, Swizzle) {
    const Value* v = Make(Vec({I(1), I(2), I(3), I(4)}));
    // Indices may repeat and run backwards: 3, 0, 0 picks 4, 1, 1 out of (1, 2, 3, 4).
    auto three = eval.Swizzle(mgr.types.vec3(i32_ty), v, Vector<uint32_t, 3>{3, 0, 0});
    ASSERT_EQ(three, Success);
    EXPECT_EQ(three.Get(), Make(Vec({I(4), I(1), I(1)})));

    // A single index must give the scalar 3, not a vector of one element.
    auto one = eval.Swizzle(i32_ty, v, Vector<uint32_t, 1>{2});
    ASSERT_EQ(one, Success);
    EXPECT_EQ(one.Get(), mgr.Get(i32(3)));

    // Picking element 1 twice gives (2, 2), a Splat although the source vector is a Composite.
    auto same = eval.Swizzle(mgr.types.vec2(i32_ty), v, Vector<uint32_t, 2>{1, 1});
    ASSERT_EQ(same, Success);
    EXPECT_TRUE(same.Get()->Is<Splat>());
}

/// What is indexed in an index row.
enum class Indexed {
    kVec3,              // the constant vec3<f32>(1, 2, 3)
    kNullArray4,        // a non-constant array<f32, 4>
    kNullRuntimeArray,  // a non-constant runtime-sized array<f32>
    kNullRefToArray4,   // a non-constant reference to array<f32, 4>
    kMatrix,            // the constant mat2x2<f32> of columns (1, 2) and (3, 4)
};

// One row of the index table. Rows are static data created before any fixture exists, so they
// describe the object and the index, and the test body builds both with its own manager.
struct IndexCase {
    std::string name;
    Indexed object;
    Val index;
    bool lenient;
    // The element's rendering (see EvalFixture::Str), "<null>" or "<failure>".
    std::string result;
    // The complete expected text; empty means that nothing may be reported.
    std::string diagnostics;
};

// gtest prints a parameter through this operator, so a failing row is shown by its name.
std::ostream& operator<<(std::ostream& out, const IndexCase& c) {
    return out << c.name;
}

class EvalIndexTest : public testing::TestWithParam<IndexCase>, public EvalFixture {};

// Sets either obj or obj_ty and leaves the other null. The constant objects thereby show that
// Index takes the type from the value, and the others that bounds are checked from the type alone.
TEST_P(EvalIndexTest, Index) {
    const IndexCase& c = GetParam();
    const ty::Type* f32_ty = mgr.types.Get<ty::F32>();
    const ty::Type* array4 = mgr.types.array(f32_ty, 4);
    const Value* obj = nullptr;
    const ty::Type* obj_ty = nullptr;
    switch (c.object) {
        case Indexed::kVec3:
            obj = Make(Vec({F(1.0f), F(2.0f), F(3.0f)}));
            break;
        case Indexed::kMatrix:
            obj = Make(Mat({Vec({F(1.0f), F(2.0f)}), Vec({F(3.0f), F(4.0f)})}));
            break;
        case Indexed::kNullArray4:
            obj_ty = array4;
            break;
        case Indexed::kNullRuntimeArray:
            obj_ty = mgr.types.runtime_array(f32_ty);
            break;
        case Indexed::kNullRefToArray4:
            // The array's length of 4 is found only after Index has unwrapped the reference.
            obj_ty = mgr.types.ref(core::AddressSpace::kFunction, array4, core::Access::kReadWrite);
            break;
    }
    auto result = Evaluator(c.lenient).Index(obj, obj_ty, Make(c.index), source);
    // Comparing text keeps "<null>", a success without a constant, apart from "<failure>", and the
    // diagnostics check also catches an unexpected report on a row that succeeds.
    EXPECT_EQ(Str(result), c.result);
    EXPECT_EQ(Diagnostics(), c.diagnostics);
}

// A runtime-sized array has no known length, so index 1000000 passes and gives null, while -1
// fails with a message that names no range. HugeIndex is the lowest 64-bit integer, written as a
// subtraction because 9223372036854775808 does not fit the signed type. Its low 32 bits are all
// zero, so an evaluator that narrowed the index before the check would wrongly accept it as
// element 0. Lenient rows expect the zero of the element type together with the warning.
const std::vector<IndexCase> kIndexCases = {
    {"Vec3InBounds", Indexed::kVec3, AI(2), false, "f32(3.0)", ""},
    {"Vec3U32Index", Indexed::kVec3, U(1), false, "f32(2.0)", ""},
    {"Vec3PastEnd", Indexed::kVec3, AI(3), false, "<failure>",
     "error: index 3 out of bounds [0..2]"},
    {"Vec3Negative", Indexed::kVec3, I(-1), false, "<failure>",
     "error: index -1 out of bounds [0..2]"},
    {"Vec3PastEndLenient", Indexed::kVec3, AI(3), true, "f32(0.0)",
     "warning: index 3 out of bounds [0..2]"},
    {"Vec3NegativeLenient", Indexed::kVec3, AI(-1), true, "f32(0.0)",
     "warning: index -1 out of bounds [0..2]"},
    {"MatrixColumn", Indexed::kMatrix, AI(1), false, "vec2<f32>(f32(3.0), f32(4.0))", ""},
    {"NullArrayPastEnd", Indexed::kNullArray4, AI(4), false, "<failure>",
     "error: index 4 out of bounds [0..3]"},
    {"NullArrayInBounds", Indexed::kNullArray4, AI(2), false, "<null>", ""},
    {"NullRefToArrayPastEnd", Indexed::kNullRefToArray4, U(4), false, "<failure>",
     "error: index 4 out of bounds [0..3]"},
    {"NullRuntimeArrayNegative", Indexed::kNullRuntimeArray, AI(-1), false, "<failure>",
     "error: index -1 out of bounds"},
    {"NullRuntimeArrayLarge", Indexed::kNullRuntimeArray, AI(1000000), false, "<null>", ""},
    {"HugeIndex", Indexed::kVec3, AI(-9223372036854775807 - 1), false, "<failure>",
     "error: index -9223372036854775808 out of bounds [0..2]"},
};
INSTANTIATE_TEST_SUITE_P(Index, EvalIndexTest, testing::ValuesIn(kIndexCases), CaseName{});

}  // namespace
}  // namespace lumo::core::constant
