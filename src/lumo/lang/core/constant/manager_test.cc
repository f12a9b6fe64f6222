/*
 * Checks the constant manager mainly through pointer identity: asking twice for an equal value
 * must give the same object, and a different type, number or manager must give another. The tests
 * go from scalars and the lookup keys to composites, zero values, structural equality, cloning,
 * moving and finally the internal errors. Where the manager would hide a case by interning or by
 * collapsing to a splat, values are built on the stack or through the templated Get, so that the
 * comparison itself is exercised. Cloning tests use a second manager with its own types as the
 * destination.
 */
#include "lumo/lang/core/constant/manager.h"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::core::constant {
namespace {

namespace ty = core::type;

// Gives each test a fresh manager and symbol table, so no value interned by one test can satisfy
// another.
class ConstantManagerTest : public testing::Test {
  protected:
    // Lets tests write a braced list, null elements included, and still go through the manager's
    // collapsing and null checks.
    const Value* Composite(const ty::Type* type, std::initializer_list<const Value*> elements) {
        return mgr.Composite(type, Vector<const Value*, 4>(elements));
    }
    // Builds a structure type from member types alone. The structure name must differ between
    // structures of one test that are meant to be distinct.
    const ty::Struct* MakeStruct(const char* name, std::initializer_list<const ty::Type*> types) {
        Vector<ty::Manager::StructMemberDesc, 4> members;
        char member_name[] = "a";
        for (const ty::Type* t : types) {
            members.Push({symbols.Register(member_name), t, {}});
            // Members are named a, b, c and so on, which keeps the names within one structure
            // distinct for the short lists used here.
            member_name[0]++;
        }
        return mgr.types.Struct(symbols.Register(name), std::move(members), false);
    }

    SymbolTable symbols{GenerationID::New()};
    Manager mgr;
    // The type pointers are initialized from mgr, so they must be declared after it: members are
    // initialized in declaration order.
    const ty::Type* i32_ty = mgr.types.Get<ty::I32>();
    const ty::Type* f32_ty = mgr.types.Get<ty::F32>();
};

TEST_F(ConstantManagerTest, ScalarsAreInterned) {
    EXPECT_EQ(mgr.Get(i32(7)), mgr.Get(i32(7)));
    EXPECT_NE(mgr.Get(i32(7)), mgr.Get(i32(8)));
    // The casts bring both pointers to the common base, as Scalar<i32> and Scalar<u32> pointers
    // cannot be compared directly.
    EXPECT_NE(static_cast<const Value*>(mgr.Get(i32(7))),
              static_cast<const Value*>(mgr.Get(u32(7))));
    // Interning is per manager, so the same number in another manager is a separate object.
    Manager other;
    EXPECT_NE(static_cast<const Value*>(other.Get(i32(7))),
              static_cast<const Value*>(mgr.Get(i32(7))));
    EXPECT_EQ(mgr.Get(true)->Type(), mgr.types.Get<ty::Bool>());
    EXPECT_EQ(mgr.Get(AInt(1))->Type(), mgr.types.Get<ty::AbstractInt>());
    EXPECT_EQ(mgr.Get(AFloat(1))->Type(), mgr.types.Get<ty::AbstractFloat>());
    // The f16 conversion drops extra precision instead of rounding to nearest: the next f16 after
    // 1 is 1 + 1/1024, about 1.00098, which is closer to 1.0009, yet 1.0 is expected.
    EXPECT_EQ(mgr.Get(f16(1.0009f))->value.value, 1.0f);
}

// The two float zeros compare equal, so whichever is interned first supplies the object, and its
// sign bit is what later callers see.
TEST_F(ConstantManagerTest, NegativeZeroAfterPositiveZeroIsPositiveZero) {
    auto* pos = mgr.Get(f32(0.0f));
    auto* neg = mgr.Get(f32(-0.0f));
    EXPECT_EQ(pos, neg);
    EXPECT_FALSE(std::signbit(neg->value.value));
    EXPECT_TRUE(neg->AllZero());

    // The reverse order in a fresh manager: negative zero is stored first, so asking for positive
    // zero returns a value with the sign bit set.
    Manager other;
    auto* first_neg = other.Get(AFloat(-0.0));
    EXPECT_EQ(other.Get(AFloat(0.0)), first_neg);
    EXPECT_TRUE(std::signbit(other.Get(AFloat(0.0))->value.value));
}

// Scalars are looked up by type and number, and splats by type and element, without a probe
// value: every kind keeps one object per number through the set's growth, a zero float of either
// sign is one value, and the same number of two types is two values.
template <typename T>
class ConstantManagerScalarTest : public testing::Test {};
using ScalarKinds = testing::Types<i32, u32, f32, f16, AInt, AFloat>;
TYPED_TEST_SUITE(ConstantManagerScalarTest, ScalarKinds);

// Runs for each number kind. The first loop records the object made for each number while the set
// grows; the second asks again and expects the recorded pointers, which fails if growth loses or
// misplaces an entry. The numbers 0 to 299 are exact in f16 too, so none of them merge.
TYPED_TEST(ConstantManagerScalarTest, OneObjectPerNumberThroughGrowth) {
    using T = TypeParam;
    Manager mgr;
    constexpr int kCount = 300;  // well past the set's inline entries and first slot counts
    std::vector<const Scalar<T>*> first;
    for (int i = 0; i < kCount; i++) {
        first.push_back(mgr.Get(T(i)));
        EXPECT_EQ(first.back()->value, T(i));
    }
    // Asking in reverse order starts with the newest entries and ends with those stored before the
    // set first grew.
    for (int i = kCount - 1; i >= 0; i--) {
        EXPECT_EQ(mgr.Get(T(i)), first[static_cast<size_t>(i)]) << i;
    }
    // The templated Get with an explicit type must reach the same entry as the overload that
    // supplies the type itself.
    EXPECT_EQ(mgr.Get<Scalar<T>>(first[5]->type, T(5)), first[5]);
    // Number 0 was interned by the loop, so Zero has to find that object and not make a second
    // one.
    EXPECT_EQ(mgr.Zero(first[0]->type), first[0]);
    if constexpr (IsFloatingPoint<T>) {
        EXPECT_EQ(mgr.Get(T(-0.0)), first[0]);
    }
    // The same number as another kind is another value.
    if constexpr (std::is_same_v<T, i32>) {
        EXPECT_NE(static_cast<const Value*>(mgr.Get(u32(5))),
                  static_cast<const Value*>(first[5]));
    } else {
        EXPECT_NE(static_cast<const Value*>(mgr.Get(i32(5))),
                  static_cast<const Value*>(first[5]));
    }
    // Splats are looked up by type and element the same way.
    const ty::Vector* vec3 = mgr.types.vec3(first[0]->type);
    const constant::Splat* twos = mgr.Splat(vec3, first[2]);
    EXPECT_EQ(mgr.Splat(vec3, mgr.Get(T(2))), twos);
    EXPECT_NE(mgr.Splat(vec3, first[3]), twos);
    // The element matches but the vector type differs, so the type has to be part of the splat's
    // key.
    EXPECT_NE(mgr.Splat(mgr.types.vec2(first[0]->type), first[2]), twos);
    // Zero of a vector is built as a splat of the element's zero, so it must meet the splat made
    // by hand.
    EXPECT_EQ(mgr.Zero(vec3), mgr.Splat(vec3, first[0]));
    // Clone looks the number up in the destination under the destination's type.
    SymbolTable symbols{GenerationID::New()};
    SymbolTable dst_symbols{GenerationID::New()};
    Manager dst;
    // The context pairs the source symbols with the destination's symbols and types, and names the
    // manager that receives the clones.
    CloneContext ctx{{{&symbols}, {&dst_symbols, &dst.types}}, dst};
    const Value* cloned = first[7]->Clone(ctx);
    EXPECT_EQ(cloned, dst.Get(T(7)));
}

// The set only compares keys of equal hash, so the lookups' equality is checked on its own: it
// must agree with Value::Equal for every stored form.
TEST_F(ConstantManagerTest, LookupKeysCompareAsValueEqual) {
    const detail::ValueEqual equal;
    const ty::Type* u32_ty = mgr.types.Get<ty::U32>();
    EXPECT_TRUE(equal(mgr.Get(u32(3)), detail::ScalarKey<u32>{u32_ty, u32(3)}));
    EXPECT_FALSE(equal(mgr.Get(u32(3)), detail::ScalarKey<u32>{u32_ty, u32(4)}));
    // The number matches but the key carries the i32 type, so the type pointers decide.
    EXPECT_FALSE(equal(mgr.Get(u32(3)), detail::ScalarKey<u32>{i32_ty, u32(3)}));
    // The stored value is a Scalar<i32>, so the cast to Scalar<u32> fails and the comparison goes
    // through a temporary Scalar<u32> and Value::Equal.
    EXPECT_FALSE(equal(mgr.Get(i32(3)), detail::ScalarKey<u32>{u32_ty, u32(3)}));
    // Signed zeros must match here as well, or a lookup of -0.0 would miss the stored 0.0 and
    // intern a second zero.
    EXPECT_TRUE(equal(mgr.Get(f32(0.0f)), detail::ScalarKey<f32>{f32_ty, f32(-0.0f)}));
    EXPECT_FALSE(equal(mgr.Get(f32(1.0f)), detail::ScalarKey<f32>{f32_ty, f32(-1.0f)}));

    const ty::Type* vec4 = mgr.types.vec4(f32_ty);
    const Value* three = mgr.Get(f32(3.0f));
    const Value* splat = mgr.Splat(vec4, three);
    EXPECT_TRUE(equal(splat, detail::SplatKey{vec4, three}));
    EXPECT_FALSE(equal(splat, detail::SplatKey{vec4, mgr.Get(f32(2.0f))}));
    // Both splats hold the number 3, but neither the vector types nor the elements are the same.
    EXPECT_FALSE(equal(splat, detail::SplatKey{mgr.types.vec4(i32_ty), mgr.Get(i32(3))}));
    EXPECT_FALSE(equal(splat, detail::SplatKey{mgr.types.vec2(f32_ty), three}));
    // A composite of four equal elements (a clone's form) against a splat key: as Value::Equal
    // compares the composite with that splat.
    Vector<const Value*, 4> threes{three, three, three, three};
    // The templated Get interns a Composite as given, without the collapse to a Splat that
    // Manager::Composite performs.
    const Value* composite = mgr.Get<constant::Composite>(vec4, threes, false, false);
    const constant::Splat made(vec4, three);
    // The expected result is taken from Value::Equal itself, since agreement between the two paths
    // is the rule under test.
    EXPECT_EQ(equal(composite, detail::SplatKey{vec4, three}), composite->Equal(&made));
    EXPECT_FALSE(equal(composite, detail::SplatKey{vec4, mgr.Get(f32(2.0f))}));
}

// InternalValue widens bool and the integers to AInt and floats to AFloat, while ValueAs converts
// to the requested type.
TEST_F(ConstantManagerTest, InternalValueAndValueAs) {
    EXPECT_EQ(std::get<AInt>(mgr.Get(true)->InternalValue()).value, 1);
    EXPECT_EQ(std::get<AInt>(mgr.Get(i32(-1))->InternalValue()).value, -1);
    // The u32 maximum must widen to 4294967295; passing through a signed 32-bit integer would give
    // -1.
    EXPECT_EQ(std::get<AInt>(mgr.Get(u32(0xffffffffu))->InternalValue()).value, 4294967295);
    EXPECT_EQ(std::get<AFloat>(mgr.Get(f32(0.5f))->InternalValue()).value, 0.5);
    EXPECT_EQ(mgr.Get(AInt(3))->ValueAs<bool>(), true);
    // Conversion to an integer cuts off the fraction towards zero, so -2.75 gives -2 and not -3.
    EXPECT_EQ(mgr.Get(AFloat(-2.75))->ValueAs<i32>().value, -2);
    EXPECT_EQ(mgr.Get(AFloat(1e30))->ValueAs<AInt>().value, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(mgr.Get(i32(5))->ValueAs<f16>().value, 5.0f);
    // A splat has no single number: its internal value is empty and ValueAs gives 0, although each
    // element is 1.
    auto* vec = mgr.Splat(mgr.types.vec3(i32_ty), mgr.Get(i32(1)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(vec->InternalValue()));
    EXPECT_EQ(vec->ValueAs<i32>().value, 0);
}

TEST_F(ConstantManagerTest, CompositeOfEqualElementsIsSplat) {
    auto* vec3 = mgr.types.vec3(i32_ty);
    auto* one = mgr.Get(i32(1));
    auto* same = Composite(vec3, {one, one, one});
    ASSERT_TRUE(same->Is<Splat>());
    EXPECT_EQ(same->As<Splat>()->count, 3u);
    // Both routes must end in the same interned splat, otherwise pointer comparison would tell
    // equal vectors apart.
    EXPECT_EQ(same, mgr.Splat(vec3, one));

    // The first and last elements match but the middle one does not, so comparing only the ends
    // would wrongly collapse this list.
    auto* mixed = Composite(vec3, {one, mgr.Get(i32(2)), one});
    ASSERT_TRUE(mixed->Is<constant::Composite>());
    EXPECT_FALSE(mixed->AllZero());
    EXPECT_FALSE(mixed->AnyZero());
    EXPECT_EQ(mixed, Composite(vec3, {one, mgr.Get(i32(2)), one}));

    auto* zero = mgr.Get(i32(0));
    auto* some_zero = Composite(vec3, {zero, one, zero});
    EXPECT_FALSE(some_zero->AllZero());
    EXPECT_TRUE(some_zero->AnyZero());

    // With one element the all-equal check holds trivially, so even a single-element array is
    // stored as a Splat.
    auto* arr1 = mgr.types.array(i32_ty, 1);
    auto* single = Composite(arr1, {one});
    ASSERT_TRUE(single->Is<Splat>());
    EXPECT_EQ(single->NumElements(), 1u);

    EXPECT_EQ(Composite(vec3, {}), nullptr);
    EXPECT_EQ(Composite(vec3, {one, nullptr, one}), nullptr);
}

// Indexing past the end gives null: a vec3 splat answers index 2 but not 3. A scalar counts as one
// element yet has none to index, so NumElements() alone does not permit Index(0).
TEST_F(ConstantManagerTest, ElementAccess) {
    auto* vec3 = mgr.types.vec3(i32_ty);
    auto* splat = mgr.Splat(vec3, mgr.Get(i32(4)));
    EXPECT_EQ(splat->Index(2), mgr.Get(i32(4)));
    EXPECT_EQ(splat->Index(3), nullptr);
    auto* scalar = mgr.Get(i32(4));
    EXPECT_EQ(scalar->Index(0), nullptr);
    EXPECT_EQ(scalar->NumElements(), 1u);
    auto* invalid = mgr.Invalid();
    EXPECT_EQ(invalid->NumElements(), 0u);
    EXPECT_FALSE(invalid->AllZero());
    EXPECT_FALSE(invalid->AnyZero());
    EXPECT_EQ(invalid, mgr.Invalid());
    EXPECT_EQ(invalid, mgr.Zero(mgr.types.Get<ty::Invalid>()));
}

TEST_F(ConstantManagerTest, ZeroValues) {
    auto* zero_i32 = mgr.Get(i32(0));
    auto* arr = mgr.Zero(mgr.types.array(i32_ty, 4));
    ASSERT_TRUE(arr->Is<Splat>());
    EXPECT_EQ(arr->As<Splat>()->count, 4u);
    EXPECT_EQ(arr->Index(0), zero_i32);

    // A runtime-sized array has no zero, and one such member is enough to deny its structure a
    // zero although the i32 member has one.
    EXPECT_EQ(mgr.Zero(mgr.types.runtime_array(i32_ty)), nullptr);
    EXPECT_EQ(mgr.Zero(MakeStruct("HasRuntime", {i32_ty, mgr.types.runtime_array(i32_ty)})),
              nullptr);

    // Three members of one type share one zero, so the structure is a splat; the mixed structure
    // below needs a Composite because its zeros are of two types.
    auto* all_f32 = MakeStruct("AllF32", {f32_ty, f32_ty, f32_ty});
    EXPECT_TRUE(mgr.Zero(all_f32)->Is<Splat>());

    auto* mixed = mgr.Zero(MakeStruct("Mixed", {i32_ty, f32_ty}));
    ASSERT_TRUE(mixed->Is<constant::Composite>());
    EXPECT_TRUE(mixed->AllZero());
    EXPECT_TRUE(mixed->AnyZero());

    // Two columns of three rows: the outer splat repeats the column twice, and the column is
    // itself a splat of three f32 zeros.
    auto* mat = mgr.Zero(mgr.types.mat(f32_ty, 2, 3));
    ASSERT_TRUE(mat->Is<Splat>());
    EXPECT_EQ(mat->As<Splat>()->count, 2u);
    auto* column = mat->Index(0);
    ASSERT_TRUE(column->Is<Splat>());
    EXPECT_EQ(column->As<Splat>()->count, 3u);
    EXPECT_EQ(column->Index(0), mgr.Get(f32(0.0f)));

    // Every scalar type's zero, and one object per type however often it is asked for.
    const ty::Type* scalars[] = {
        i32_ty,
        f32_ty,
        mgr.types.Get<ty::U32>(),
        mgr.types.Get<ty::F16>(),
        mgr.types.Get<ty::Bool>(),
        mgr.types.Get<ty::U64>(),
        mgr.types.Get<ty::AbstractInt>(),
        mgr.types.Get<ty::AbstractFloat>(),
    };
    for (const ty::Type* t : scalars) {
        const Value* zero = mgr.Zero(t);
        ASSERT_NE(zero, nullptr) << t->FriendlyName();
        EXPECT_EQ(zero->Type(), t);
        EXPECT_TRUE(zero->AllZero()) << t->FriendlyName();
        EXPECT_EQ(zero, mgr.Zero(t));
    }
}

// Each pair is compared through Value::Equal, including values that differ by the smallest
// possible step, where a comparison through a narrower or less precise type would go wrong.
TEST_F(ConstantManagerTest, ScalarEqualityComparesNumbersAndTypes) {
    // Built on the stack, as the manager's lookup probes are, so Equal() itself decides.
    const ty::Type* u32_ty = mgr.types.Get<ty::U32>();
    const ty::Type* bool_ty = mgr.types.Get<ty::Bool>();
    const ty::Type* aint_ty = mgr.types.Get<ty::AbstractInt>();
    const ty::Type* afloat_ty = mgr.types.Get<ty::AbstractFloat>();
    const ty::Type* f16_ty = mgr.types.Get<ty::F16>();
    const ty::Type* u64_ty = mgr.types.Get<ty::U64>();
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        const Value* a;
        const Value* b;
        bool equal;
    };
    // The stack values live until the end of the test.
    Scalar<i32> i7(i32_ty, i32(7)), i7b(i32_ty, i32(7)), i8(i32_ty, i32(8)), im1(i32_ty, i32(-1));
    Scalar<u32> umax(u32_ty, u32(0xffffffffu)), umaxb(u32_ty, u32(0xffffffffu));
    Scalar<u32> u7(u32_ty, u32(7));
    // These two differ only in the lowest bit. Converted to double, both would round to 2 to the
    // power 63 and look equal, so the integers must be compared exactly.
    Scalar<u64> big(u64_ty, u64(0x8000000000000000ull)), bigb(u64_ty, u64(0x8000000000000000ull));
    Scalar<u64> big1(u64_ty, u64(0x8000000000000001ull));
    Scalar<AInt> amin(aint_ty, AInt(kMin)), aminb(aint_ty, AInt(kMin)), a0(aint_ty, AInt(0));
    Scalar<f32> fpos(f32_ty, f32(0.0f)), fneg(f32_ty, f32(-0.0f)), fhalf(f32_ty, f32(1.5f));
    // nextafter gives the adjacent float, so a comparison with a tolerance would fail this case.
    Scalar<f32> fhalfb(f32_ty, f32(1.5f)), fnext(f32_ty, f32(std::nextafter(1.5f, 2.0f)));
    Scalar<AFloat> d1(afloat_ty, AFloat(0.1)), d1b(afloat_ty, AFloat(0.1));
    Scalar<AFloat> d2(afloat_ty, AFloat(std::nextafter(0.1, 1.0)));
    Scalar<f16> h1(f16_ty, f16(1.0f)), h1b(f16_ty, f16(1.0f)), h2(f16_ty, f16(2.0f));
    Scalar<bool> t(bool_ty, true), tb(bool_ty, true), fa(bool_ty, false);
    // Another class on the same type: compared by the numbers both read as.
    Scalar<AInt> i7_as_aint(i32_ty, AInt(7)), i8_as_aint(i32_ty, AInt(8));
    const Case cases[] = {
        {"SameI32", &i7, &i7b, true},
        {"OtherI32", &i7, &i8, false},
        {"NegativeI32", &im1, &i7, false},
        {"MaxU32", &umax, &umaxb, true},
        {"U32AgainstI32", &u7, &i7, false},
        {"HighBitU64", &big, &bigb, true},
        {"LowBitU64", &big, &big1, false},
        {"MinAInt", &amin, &aminb, true},
        {"MinAgainstZero", &amin, &a0, false},
        {"SignedZerosF32", &fneg, &fpos, true},
        {"SameF32", &fhalf, &fhalfb, true},
        {"NextF32", &fhalf, &fnext, false},
        {"SameAFloat", &d1, &d1b, true},
        {"NextAFloat", &d1, &d2, false},
        {"SameF16", &h1, &h1b, true},
        {"OtherF16", &h1, &h2, false},
        {"SameBool", &t, &tb, true},
        {"OtherBool", &t, &fa, false},
        {"OtherClassSameNumber", &i7, &i7_as_aint, true},
        {"OtherClassOtherNumber", &i7, &i8_as_aint, false},
    };
    // Each pair is compared both ways round, since equality must not depend on which side is
    // stored and which is the probe.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a->Equal(c.b), c.equal) << c.name;
        EXPECT_EQ(c.b->Equal(c.a), c.equal) << c.name;
    }
}

TEST_F(ConstantManagerTest, EqualityAcrossForms) {
    auto* vec2 = mgr.types.vec2(i32_ty);
    auto* one = mgr.Get(i32(1));
    auto* splat = mgr.Splat(vec2, one);
    // A composite of two equal-but-distinct-form elements: built directly, bypassing the
    // manager's collapsing, as a clone does.
    Vector<const Value*, 4> elements{one, one};
    // The two false arguments are the all-zero and any-zero flags, which this route takes from the
    // caller instead of working them out.
    auto* composite = mgr.Get<constant::Composite>(vec2, elements, false, false);
    EXPECT_NE(static_cast<const Value*>(composite), static_cast<const Value*>(splat));
    EXPECT_EQ(composite->NumElements(), 2u);

    // Values of a runtime-sized array are never equal, even to themselves structurally.
    auto* runtime = mgr.types.runtime_array(i32_ty);
    // Both composites are empty and of the same type. They still compare unequal as separate
    // objects, while an object compared with itself is equal.
    constant::Composite a(runtime, Vector<const Value*, 4>{}, false, false);
    constant::Composite b(runtime, Vector<const Value*, 4>{}, false, false);
    EXPECT_FALSE(a.Equal(&b));
    EXPECT_TRUE(a.Equal(&a));
}

// A clone must have the source's form, with its type and elements belonging to the destination
// manager.
TEST_F(ConstantManagerTest, CloneKeepsCompositeForm) {
    auto* vec4 = mgr.types.vec4(f32_ty);
    Vector<const Value*, 4> elements{mgr.Get(f32(1.0f)), mgr.Get(f32(2.0f)), mgr.Get(f32(1.0f)),
                                     mgr.Get(f32(2.0f))};
    // The values alternate 1, 2, 1, 2, so Manager::Composite keeps a Composite here.
    auto* composite = mgr.Composite(vec4, elements);
    ASSERT_TRUE(composite->Is<constant::Composite>());

    // Four equal elements in a composite: possible only through a clone-style Get.
    Vector<const Value*, 4> equal{mgr.Get(f32(3.0f)), mgr.Get(f32(3.0f)), mgr.Get(f32(3.0f)),
                                  mgr.Get(f32(3.0f))};
    auto* equal_composite = mgr.Get<constant::Composite>(vec4, equal, false, false);

    SymbolTable dst_symbols{GenerationID::New()};
    Manager dst;
    CloneContext ctx{{{&symbols}, {&dst_symbols, &dst.types}}, dst};
    auto* clone = composite->Clone(ctx);
    EXPECT_TRUE(clone->Is<constant::Composite>());
    EXPECT_EQ(clone->Type(), dst.types.vec4(dst.types.Get<ty::F32>()));
    EXPECT_EQ(clone->Index(1), dst.Get(f32(2.0f)));
    // If cloning went through Manager::Composite, four equal elements would collapse and this
    // would come back as a Splat.
    auto* equal_clone = equal_composite->Clone(ctx);
    EXPECT_TRUE(equal_clone->Is<constant::Composite>());

    auto* splat_clone = mgr.Splat(vec4, mgr.Get(f32(5.0f)))->Clone(ctx);
    EXPECT_EQ(splat_clone, dst.Splat(dst.types.vec4(dst.types.Get<ty::F32>()), dst.Get(f32(5.0f))));
    EXPECT_EQ(mgr.Invalid()->Clone(ctx), dst.Invalid());
    // The value is u64 9; its clone must carry the destination's U64 type, not the source's.
    EXPECT_EQ(mgr.Get<Scalar<u64>>(mgr.types.Get<ty::U64>(), u64(9))->Clone(ctx)->Type(),
              dst.types.Get<ty::U64>());
}

// Moving a manager hands over its objects without copying, so pointers obtained before the move
// must still be the interned ones afterwards.
TEST_F(ConstantManagerTest, MoveKeepsValues) {
    auto* seven = mgr.Get(i32(7));
    Manager moved(std::move(mgr));
    EXPECT_EQ(moved.Get(i32(7)), seven);
    // The moved-from manager makes a new object for 7. The old one is still alive in the other
    // manager, so the addresses cannot coincide.
    EXPECT_NE(mgr.Get(i32(7)), seven);  // NOLINT(bugprone-use-after-move): usable, empty

    Manager assigned;
    // Gives the target a value of its own, so the assignment has to replace existing contents and
    // not just fill an empty manager.
    assigned.Get(i32(1));
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Get(i32(7)), seven);
}

// EXPECT_DEATH runs each statement in a child process and matches its error output against a
// regular expression, hence the doubled backslashes before brackets and other special characters.
TEST_F(ConstantManagerTest, InvariantsAreInternalErrors) {
    EXPECT_DEATH(mgr.Get(f32(std::numeric_limits<float>::infinity())),
                 "LUMO_ASSERT\\(std::isfinite\\(v.value\\)\\)");
    // An f32 element does not fit a vector of i32, and the splat's check on the element type stops
    // it.
    EXPECT_DEATH(mgr.Splat(mgr.types.vec2(i32_ty), mgr.Get(f32(1.0f))),
                 "LUMO_ASSERT\\(!elements.type \\|\\| elements.type == value->Type\\(\\)\\)");
    // The two values must differ: equal ones would become a Splat, and the check of two elements
    // against the three of vec3 would not be reached.
    Vector<const Value*, 4> two{mgr.Get(i32(1)), mgr.Get(i32(2))};
    EXPECT_DEATH(mgr.Composite(mgr.types.vec3(i32_ty), two),
                 "LUMO_ASSERT\\(n == t->Elements\\(\\).count\\)");
    // A pointer type matches no case in Zero, so the switch itself reports the error and names the
    // type's class.
    EXPECT_DEATH(mgr.Zero(mgr.types.ptr(AddressSpace::kFunction, i32_ty)),
                 "Switch\\(\\) matched no cases. Type: lumo::core::type::Pointer");
}

}  // namespace
}  // namespace lumo::core::constant
