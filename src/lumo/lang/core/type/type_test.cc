/*
 * Checks the core types from two sides. A parameterised table builds each listed type in its own
 * manager and compares its name, size, alignment and flags, while a fixture with one manager and a
 * few ready-made scalars serves the tests for conversion, common types, classification, elements,
 * unwrapping and handles. Since a manager interns its types, asking it again for the same type
 * yields the same pointer, and the expectations compare types by address. Free-standing checks
 * cover the texture dimension helpers, and death tests cover the assertions that reject bad
 * arguments.
 */
#include "lumo/lang/core/type/type.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::core::type {
namespace {

// One row: a type built in a fresh manager, and its expected name, size, alignment and flags.
struct LayoutCase {
    // Becomes part of the generated test name, so it must be unique in the table and hold just
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // A function rather than a ready type, because a type belongs to a manager and the manager
    // exists only once the test body runs.
    std::function<const Type*(Manager&)> make;
    std::string friendly_name;
    uint32_t size;
    uint32_t align;
    // The sum of the Flag bits: 15 is all four, 7 lacks kHostShareable, 14 lacks kConstructible,
    // and 8 is kHostShareable alone.
    FlagSet flags;
};

class TypeLayoutTest : public testing::TestWithParam<LayoutCase> {};

// The checks are EXPECTs, so one run reports every mismatch of a row. The type's name is streamed
// into the later ones because a bare number would not show which type failed.
TEST_P(TypeLayoutTest, MatchesWgslAlignmentAndSizeTable) {
    Manager ty;
    const LayoutCase& c = GetParam();
    const Type* t = c.make(ty);
    EXPECT_EQ(t->FriendlyName(), c.friendly_name);
    EXPECT_EQ(t->Size(), c.size) << c.friendly_name;
    EXPECT_EQ(t->Align(), c.align) << c.friendly_name;
    EXPECT_EQ(t->Flags(), c.flags) << c.friendly_name;
}

// Serves any type that the manager can make without arguments, which is why rows for void, the
// external texture, the function type and the invalid type use it too.
template <typename T>
std::function<const Type*(Manager&)> ScalarMaker() {
    return [](Manager& ty) { return ty.Get<T>(); };
}
template <typename T>
std::function<const Type*(Manager&)> Vec(uint32_t width, bool packed = false) {
    // Captures by value, since the returned function is stored in the table and called long after
    // width and packed have gone out of scope.
    return [=](Manager& ty) { return ty.Get<Vector>(ty.Get<T>(), width, packed); };
}
template <typename T>
std::function<const Type*(Manager&)> Mat(uint32_t columns, uint32_t rows) {
    // Columns come first, as in the WGSL name: Mat<F32>(3, 2) is mat3x2<f32>, three columns of
    // vec2<f32>, hence 3 * 8 = 24 bytes with alignment 8.
    return [=](Manager& ty) { return ty.mat(ty.Get<T>(), columns, rows); };
}

// Sizes and alignments from the WGSL specification's alignment and size table; flags from its
// constructible / fixed-footprint / host-shareable rules.
std::vector<LayoutCase> LayoutCases() {
    // Padding explains the less obvious sizes. A vec3<f32> holds 12 bytes but aligns to 16, so an
    // array of 4 takes 4 * 16 = 64, a mat3x3<f32> takes 3 * 16 = 48, and two such matrices take
    // 96. Packing a vec3<f32> lowers its alignment to 4 and leaves its size at 12, whereas a
    // packed vec2<f32> keeps both values. The explicit stride of 16 spreads four f32 over 64
    // bytes, yet the array still aligns to 4.
    return {
        {"I32", ScalarMaker<I32>(), "i32", 4, 4, 15},
        {"U32", ScalarMaker<U32>(), "u32", 4, 4, 15},
        {"F32", ScalarMaker<F32>(), "f32", 4, 4, 15},
        {"F16", ScalarMaker<F16>(), "f16", 2, 2, 15},
        {"Bool", ScalarMaker<Bool>(), "bool", 4, 4, 7},
        {"U64", ScalarMaker<U64>(), "u64", 8, 8, 7},
        {"I8", ScalarMaker<I8>(), "i8", 1, 1, 7},
        {"U8", ScalarMaker<U8>(), "u8", 1, 1, 7},
        {"AbstractInt", ScalarMaker<AbstractInt>(), "abstract-int", 0, 0, 7},
        {"AbstractFloat", ScalarMaker<AbstractFloat>(), "abstract-float", 0, 0, 7},
        {"Void", ScalarMaker<Void>(), "void", 0, 0, 0},
        {"Vec2F32", Vec<F32>(2), "vec2<f32>", 8, 8, 15},
        {"Vec3F32", Vec<F32>(3), "vec3<f32>", 12, 16, 15},
        {"Vec4F32", Vec<F32>(4), "vec4<f32>", 16, 16, 15},
        {"PackedVec3F32", Vec<F32>(3, true), "__packed_vec3<f32>", 12, 4, 15},
        {"PackedVec2F32", Vec<F32>(2, true), "__packed_vec2<f32>", 8, 8, 15},
        {"Vec2I32", Vec<I32>(2), "vec2<i32>", 8, 8, 15},
        {"Vec2F16", Vec<F16>(2), "vec2<f16>", 4, 4, 15},
        {"Vec3F16", Vec<F16>(3), "vec3<f16>", 6, 8, 15},
        {"Vec4F16", Vec<F16>(4), "vec4<f16>", 8, 8, 15},
        {"Vec3Bool", Vec<Bool>(3), "vec3<bool>", 12, 16, 7},
        {"Vec2U64", Vec<U64>(2), "vec2<u64>", 16, 16, 7},
        {"Mat2x2F32", Mat<F32>(2, 2), "mat2x2<f32>", 16, 8, 15},
        {"Mat3x2F32", Mat<F32>(3, 2), "mat3x2<f32>", 24, 8, 15},
        {"Mat4x2F32", Mat<F32>(4, 2), "mat4x2<f32>", 32, 8, 15},
        {"Mat2x3F32", Mat<F32>(2, 3), "mat2x3<f32>", 32, 16, 15},
        {"Mat3x3F32", Mat<F32>(3, 3), "mat3x3<f32>", 48, 16, 15},
        {"Mat4x3F32", Mat<F32>(4, 3), "mat4x3<f32>", 64, 16, 15},
        {"Mat2x4F32", Mat<F32>(2, 4), "mat2x4<f32>", 32, 16, 15},
        {"Mat3x4F32", Mat<F32>(3, 4), "mat3x4<f32>", 48, 16, 15},
        {"Mat4x4F32", Mat<F32>(4, 4), "mat4x4<f32>", 64, 16, 15},
        {"Mat2x2F16", Mat<F16>(2, 2), "mat2x2<f16>", 8, 4, 15},
        {"Mat3x2F16", Mat<F16>(3, 2), "mat3x2<f16>", 12, 4, 15},
        {"Mat4x2F16", Mat<F16>(4, 2), "mat4x2<f16>", 16, 4, 15},
        {"Mat2x3F16", Mat<F16>(2, 3), "mat2x3<f16>", 16, 8, 15},
        {"Mat3x3F16", Mat<F16>(3, 3), "mat3x3<f16>", 24, 8, 15},
        {"Mat4x3F16", Mat<F16>(4, 3), "mat4x3<f16>", 32, 8, 15},
        {"Mat2x4F16", Mat<F16>(2, 4), "mat2x4<f16>", 16, 8, 15},
        {"Mat3x4F16", Mat<F16>(3, 4), "mat3x4<f16>", 24, 8, 15},
        {"Mat4x4F16", Mat<F16>(4, 4), "mat4x4<f16>", 32, 8, 15},
        {"ArrayF32x4", [](Manager& ty) { return ty.array(ty.Get<F32>(), 4); }, "array<f32, 4>", 16,
         4, 15},
        {"ArrayVec3F32x4", [](Manager& ty) { return ty.array(ty.vec3(ty.Get<F32>()), 4); },
         "array<vec3<f32>, 4>", 64, 16, 15},
        {"ArrayF16x3", [](Manager& ty) { return ty.array(ty.Get<F16>(), 3); }, "array<f16, 3>", 6,
         2, 15},
        {"ArrayVec3F16x2", [](Manager& ty) { return ty.array(ty.vec3(ty.Get<F16>()), 2); },
         "array<vec3<f16>, 2>", 16, 8, 15},
        {"ArrayMat3x3F32x2", [](Manager& ty) { return ty.array(ty.mat3x3(ty.Get<F32>()), 2); },
         "array<mat3x3<f32>, 2>", 96, 16, 15},
        {"ArrayExplicitStride", [](Manager& ty) { return ty.array(ty.Get<F32>(), 4, 16); },
         "@stride(16) array<f32, 4>", 64, 4, 15},
        {"RuntimeArrayU32", [](Manager& ty) { return ty.runtime_array(ty.Get<U32>()); },
         "array<u32>", 4, 4, 8},
        {"ArrayBool", [](Manager& ty) { return ty.array(ty.Get<Bool>(), 2); }, "array<bool, 2>", 8,
         4, 7},
        {"ArrayAtomic", [](Manager& ty) { return ty.array(ty.atomic(ty.Get<U32>()), 4); },
         "array<atomic<u32>, 4>", 16, 4, 14},
        {"AtomicI32", [](Manager& ty) { return ty.atomic(ty.Get<I32>()); }, "atomic<i32>", 4, 4,
         14},
        {"PtrStorage",
         [](Manager& ty) {
             // The store type has size 4 and flags 8 in its own row above, but none of that passes
             // to the pointer, which expects zeros throughout.
             return ty.ptr(AddressSpace::kStorage, ty.runtime_array(ty.Get<U32>()),
                           Access::kReadWrite);
         },
         "ptr<storage, array<u32>, read_write>", 0, 0, 0},
        {"PtrUndefinedSpace",
         [](Manager& ty) { return ty.ptr(AddressSpace::kUndefined, ty.Get<F32>(), Access::kRead); },
         "ptr<f32, read>", 0, 0, 0},
        {"RefFunction",
         [](Manager& ty) {
             // The reference prints like a pointer with a different keyword, and it too expects no
             // layout and no flags even though i32 has all four.
             return ty.ref(AddressSpace::kFunction, ty.Get<I32>(), Access::kReadWrite);
         },
         "ref<function, i32, read_write>", 0, 0, 0},
        {"RefUndefinedSpace",
         [](Manager& ty) { return ty.ref(AddressSpace::kUndefined, ty.Get<F32>(), Access::kRead); },
         "ref<f32, read>", 0, 0, 0},
        {"Sampler", [](Manager& ty) { return ty.Get<Sampler>(SamplerKind::kSampler); }, "sampler",
         0, 0, 0},
        {"SamplerComparison",
         [](Manager& ty) { return ty.Get<Sampler>(SamplerKind::kComparisonSampler); },
         "sampler_comparison", 0, 0, 0},
        {"Texture2d",
         [](Manager& ty) { return ty.sampled_texture(TextureDimension::k2d, ty.Get<F32>()); },
         "texture_2d<f32>", 0, 0, 0},
        {"TextureMultisampled",
         [](Manager& ty) { return ty.multisampled_texture(TextureDimension::k2d, ty.Get<I32>()); },
         "texture_multisampled_2d<i32>", 0, 0, 0},
        {"TextureDepthCubeArray",
         [](Manager& ty) { return ty.depth_texture(TextureDimension::kCubeArray); },
         "texture_depth_cube_array", 0, 0, 0},
        {"TextureDepthMultisampled",
         [](Manager& ty) { return ty.depth_multisampled_texture(TextureDimension::k2d); },
         "texture_depth_multisampled_2d", 0, 0, 0},
        {"TextureStorage",
         [](Manager& ty) {
             // No channel type is passed in, and the expected name shows just the dimension, the
             // format and the access.
             return ty.storage_texture(TextureDimension::k2dArray, TexelFormat::kRgba8Unorm,
                                       Access::kWrite);
         },
         "texture_storage_2d_array<rgba8unorm, write>", 0, 0, 0},
        {"TextureExternal", ScalarMaker<ExternalTexture>(), "texture_external", 0, 0, 0},
        {"InputAttachment", [](Manager& ty) { return ty.Get<InputAttachment>(ty.Get<F32>()); },
         "input_attachment<f32>", 0, 0, 0},
        {"BindingArray",
         [](Manager& ty) {
             // The count appears in the name but gives the array no size: its elements are handles
             // without a memory layout.
             return ty.binding_array(ty.sampled_texture(TextureDimension::k2d, ty.Get<F32>()), 4);
         },
         "binding_array<texture_2d<f32>, 4>", 0, 0, 0},
        {"SubgroupMatrixLeft",
         [](Manager& ty) {
             // Subgroup matrices expect size 0 yet a real alignment, that of their component: 2
             // for f16 here, 4 for f32 and 1 for i8 in the next rows.
             return ty.subgroup_matrix(SubgroupMatrixKind::kLeft, ty.Get<F16>(), 8, 8);
         },
         "subgroup_matrix_left<f16, 8, 8>", 0, 2, 7},
        {"SubgroupMatrixResult",
         [](Manager& ty) {
             // The two extents differ on purpose of the check: 16 and 8 must come out in the order
             // they were passed, which the square row above cannot show.
             return ty.subgroup_matrix(SubgroupMatrixKind::kResult, ty.Get<F32>(), 16, 8);
         },
         "subgroup_matrix_result<f32, 16, 8>", 0, 4, 7},
        {"SubgroupMatrixRight",
         [](Manager& ty) {
             // The mirror of the previous extents, so a name that sorted them instead of keeping
             // their order would fail here.
             return ty.subgroup_matrix(SubgroupMatrixKind::kRight, ty.Get<I8>(), 8, 16);
         },
         "subgroup_matrix_right<i8, 8, 16>", 0, 1, 7},
        {"Function", ScalarMaker<Function>(), "<function>", 0, 0, 0},
        {"Invalid", ScalarMaker<Invalid>(), "<invalid-type>", 0, 0, 0},
    };
}

// LayoutCases() supplies the rows, so adding a type to the table adds a test without further code.
INSTANTIATE_TEST_SUITE_P(Table,
                         TypeLayoutTest,
                         testing::ValuesIn(LayoutCases()),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             // Replaces GoogleTest's default numeric suffix, so a failure names
                             // the type, as in Vec3F32, and rows can be reordered without renaming
                             // tests.
                             return info.param.name;
                         });

// Common ground for the tests below. Each test gets a new fixture object and with it an empty
// manager apart from what these members create.
class TypeTest : public testing::Test {
  protected:
    // Must stay ahead of the type pointers: members are initialised in declaration order, and each
    // initialiser below calls into this manager.
    Manager ty;
    const Type* f32 = ty.Get<F32>();
    const Type* f16 = ty.Get<F16>();
    const Type* i32 = ty.Get<I32>();
    const Type* u32 = ty.Get<U32>();
    const Type* ai = ty.Get<AbstractInt>();
    const Type* af = ty.Get<AbstractFloat>();
};

// Covers each rank of the two abstract scalars, then refusals, then composites, which should
// report the rank of their elements when the shapes agree.
TEST_F(TypeTest, ConversionRanks) {
    constexpr uint32_t kNo = Type::kNoConversion;
    struct Row {
        const Type* from;
        // May be null, which stands for a missing target type and must give kNoConversion.
        const Type* to;
        uint32_t rank;
    };
    // Concrete scalars such as i32 and u32 do not convert to each other. A width, column, row or
    // count mismatch also refuses, even where the elements alone would convert: vec3 of
    // abstract-int reaches vec3<f32> at 6 but not vec2<f32>.
    const Row rows[] = {
        {f32, f32, 0},
        {ty.ref(AddressSpace::kFunction, f32, Access::kReadWrite), f32, 0},
        {af, f32, 1},
        {af, f16, 2},
        {ai, i32, 3},
        {ai, u32, 4},
        {ai, af, 5},
        {ai, f32, 6},
        {ai, f16, 7},
        {af, ai, kNo},
        {af, i32, kNo},
        {af, nullptr, kNo},
        {ai, nullptr, kNo},
        {f32, f16, kNo},
        {i32, u32, kNo},
        {ty.vec3(ai), ty.vec3(f32), 6},
        {ty.vec3(ai), ty.vec2(f32), kNo},
        {ty.vec3(ai), f32, kNo},
        {ty.mat(af, 2, 3), ty.mat(f32, 2, 3), 1},
        {ty.mat(af, 2, 3), ty.mat(f32, 3, 2), kNo},
        {ty.array(ai, 4), ty.array(i32, 4), 3},
        {ty.array(ai, 4), ty.array(i32, 5), kNo},
        // A reference is unwrapped only for the identity check.
        {ty.ref(AddressSpace::kFunction, ai, Access::kReadWrite), i32, kNo},
    };
    for (const Row& row : rows) {
        // The message guards against the null targets in the table, because FriendlyName() cannot
        // be called on them.
        EXPECT_EQ(Type::ConversionRank(row.from, row.to), row.rank)
            << row.from->FriendlyName() << " -> " << (row.to ? row.to->FriendlyName() : "null");
    }
}

// Exercises both directions of the fold: a later entry may convert to the candidate, or the
// candidate may give way to it.
TEST_F(TypeTest, Common) {
    // The container is written with its namespace because plain Vector means the vector type in
    // this scope. An empty list has no common type.
    EXPECT_EQ(Type::Common(lumo::Vector<const Type*, 4>{}), nullptr);
    EXPECT_EQ(Type::Common(lumo::Vector<const Type*, 4>{i32}), i32);
    // Abstract-int gives way to f32, and abstract-float then converts to f32, so the last entry
    // does not displace the concrete type.
    EXPECT_EQ(Type::Common(lumo::Vector<const Type*, 4>{ai, f32, af}), f32);
    // Together with the next line this shows that order does not matter for this pair:
    // abstract-int converts to abstract-float but not the reverse.
    EXPECT_EQ(Type::Common(lumo::Vector<const Type*, 4>{af, ai}), af);
    EXPECT_EQ(Type::Common(lumo::Vector<const Type*, 4>{ai, af}), af);
    // Neither concrete integer converts to the other, so the search ends with null.
    EXPECT_EQ(Type::Common(lumo::Vector<const Type*, 4>{i32, u32}), nullptr);
    EXPECT_EQ(Type::Common(lumo::Vector<const Type*, 4>{ai, i32, ai}), i32);
    // The expected vector is requested anew and still matches by pointer, because the manager
    // interns it.
    EXPECT_EQ(Type::Common(lumo::Vector<const Type*, 4>{ty.vec2(ai), ty.vec2(f32)}), ty.vec2(f32));
}

// Concentrates on the borders between the predicates, above all on where abstract numerics and
// bool are counted.
TEST_F(TypeTest, ClassificationPredicates) {
    EXPECT_TRUE(af->IsFloatScalar());
    EXPECT_TRUE(f16->IsFloatScalar());
    EXPECT_FALSE(ai->IsFloatScalar());
    // Abstract-int fails the plain integer test but passes the signed and the scalar-or-vector
    // tests below; these three lines pin that difference.
    EXPECT_FALSE(ai->IsIntegerScalar());
    EXPECT_TRUE(ai->IsSignedIntegerScalar());
    EXPECT_TRUE(ai->IsIntegerScalarOrVector());
    EXPECT_TRUE(ty.vec2(ai)->IsIntegerScalarOrVector());
    EXPECT_TRUE(ty.Get<U8>()->IsUnsignedIntegerScalar());
    EXPECT_TRUE(ty.Get<I8>()->IsSignedIntegerScalar());
    EXPECT_TRUE(ty.Get<U64>()->IsIntegerScalar());
    EXPECT_TRUE(ty.vec4(u32)->IsUnsignedIntegerVector());
    EXPECT_FALSE(ty.vec4(u32)->IsSignedIntegerVector());
    EXPECT_TRUE(ty.mat3x3(f16)->IsFloatMatrix());
    EXPECT_FALSE(ty.vec3(f32)->IsFloatMatrix());
    EXPECT_TRUE(ty.vec3(f32)->IsFloatScalarOrVector());
    EXPECT_TRUE(ty.vec2(ty.Get<Bool>())->IsBoolScalarOrVector());
    // Bool is a scalar but not a numeric one, so vec2<bool> fails here and passes IsScalarVector()
    // two lines down.
    EXPECT_FALSE(ty.vec2(ty.Get<Bool>())->IsNumericScalarOrVector());
    EXPECT_TRUE(ty.vec2(af)->IsNumericScalarOrVector());
    EXPECT_TRUE(ty.vec2(ty.Get<Bool>())->IsScalarVector());
    EXPECT_TRUE(ty.vec3(ai)->IsAbstractIntScalarOrVector());
    EXPECT_FALSE(ty.vec3(af)->IsAbstractIntScalarOrVector());
    // Needs two steps of recursion, from array to vector to element; the f32 version at the end
    // must come out false by the same path.
    EXPECT_TRUE(ty.array(ty.vec2(af), 2)->IsAbstract());
    EXPECT_TRUE(ty.mat(af, 2, 2)->HoldsAbstract());
    EXPECT_FALSE(ty.array(ty.vec2(f32), 2)->IsAbstract());
}

// Checks one-level access through Elements() and Element(), then the full descent to the innermost
// type.
TEST_F(TypeTest, ElementsAndDeepestElement) {
    auto* v = ty.vec4(u32);
    EXPECT_EQ(v->Elements().type, u32);
    EXPECT_EQ(v->Elements().count, 4u);
    EXPECT_EQ(v->Element(3), u32);
    // Valid indices of a vec4 run from 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(v->Element(4), nullptr);
    auto* m = ty.mat(f32, 3, 2);
    // The elements of a matrix are its columns: mat3x2<f32> has three of type vec2<f32>, and
    // reaching f32 takes one more step.
    EXPECT_EQ(m->Elements().type, ty.vec2(f32));
    EXPECT_EQ(m->Elements().count, 3u);
    EXPECT_EQ(m->DeepestElement(), f32);
    EXPECT_EQ(ty.mat(f16, 2, 3)->DeepestElement(), f16);
    EXPECT_EQ(ty.array(ty.vec4(f32), 4)->DeepestElement(), f32);
    EXPECT_EQ(f32->DeepestElement(), f32);
    auto* runtime = ty.runtime_array(i32);
    // A runtime array has no constant count, so the caller's fallback of 7 comes back.
    EXPECT_EQ(runtime->Elements(nullptr, 7).count, 7u);
    // With no known length there is no upper bound to check, so even index 1000 gives the element
    // type, unlike the fixed array below.
    EXPECT_EQ(runtime->Element(1000), i32);
    auto* fixed = ty.array(i32, 3);
    EXPECT_EQ(fixed->Element(2), i32);
    EXPECT_EQ(fixed->Element(3), nullptr);
    auto* samplers = ty.binding_array(ty.Get<Sampler>(SamplerKind::kSampler), 8);
    EXPECT_EQ(samplers->Elements().count, 8u);
    EXPECT_EQ(samplers->Element(8), nullptr);
    // A scalar has no elements and returns the fallback type it was given, even one unrelated to
    // itself.
    EXPECT_EQ(f32->Elements(i32, 5).type, i32);
    EXPECT_EQ(f32->Element(0), nullptr);
}

// Builds a pointer to a pointer and a reference to a pointer, which tell unwrapping all levels
// from unwrapping one.
TEST_F(TypeTest, Unwrap) {
    auto* p = ty.ptr(AddressSpace::kFunction, f32);
    auto* pp = ty.ptr(AddressSpace::kFunction, p);
    auto* r = ty.ref(AddressSpace::kFunction, p, Access::kReadWrite);
    // Both pointer levels are followed, down to f32.
    EXPECT_EQ(pp->UnwrapPtr(), f32);
    EXPECT_EQ(pp->UnwrapPtrOrRef(), f32);
    // The reference is removed and the work stops there: the result is the pointer p, not the f32
    // it points to.
    EXPECT_EQ(r->UnwrapPtrOrRef(), p);
    EXPECT_EQ(r->UnwrapRef(), p);
    // A type that is not a reference comes back unchanged, the pointer included.
    EXPECT_EQ(p->UnwrapRef(), p);
    EXPECT_EQ(f32->UnwrapPtrOrRef(), f32);
}

TEST_F(TypeTest, IsHandle) {
    auto* tex = ty.sampled_texture(TextureDimension::k2d, f32);
    EXPECT_TRUE(tex->IsHandle());
    EXPECT_TRUE(ty.Get<Sampler>(SamplerKind::kSampler)->IsHandle());
    // The array counts as a handle because its element type, the texture, is one.
    EXPECT_TRUE(ty.binding_array(tex, 4)->IsHandle());
    EXPECT_TRUE(ty.Get<ExternalTexture>()->IsHandle());
    EXPECT_FALSE(f32->IsHandle());
    // The answer depends on the type itself and not on the address space, so a pointer into the
    // handle space to a texture is still no handle.
    EXPECT_FALSE(ty.ptr(AddressSpace::kHandle, tex)->IsHandle());
}

TEST(TextureDimensionTest, NamesAndAxes) {
    EXPECT_EQ(ToString(TextureDimension::k2dArray), "2d_array");
    // The enumerators run from 0 to 6, which makes 7 the first value outside the enum.
    EXPECT_EQ(ToString(static_cast<TextureDimension>(7)), "<unknown>");
    EXPECT_FALSE(IsTextureArray(TextureDimension::kCube));
    EXPECT_TRUE(IsTextureArray(TextureDimension::kCubeArray));
    // A cube is sampled with a three-component direction, hence 3 axes, while kNone has 0.
    EXPECT_EQ(NumCoordinateAxes(TextureDimension::kCube), 3);
    EXPECT_EQ(NumCoordinateAxes(TextureDimension::kNone), 0);
    // This is the name of the enumerator; the type's FriendlyName() in the table above reads
    // "sampler_comparison", with the words the other way round.
    EXPECT_EQ(ToString(SamplerKind::kComparisonSampler), "comparison_sampler");
}

using TypeDeathTest = TypeTest;

// EXPECT_DEATH runs its statement in a child process, so the manager of this test survives each
// abort and can be used again on the next line. The patterns are regular expressions, which is why
// the parentheses of the assertion text are escaped.
TEST_F(TypeDeathTest, ConstructorsRefuseBadShapes) {
    // Vector widths run from 2 to 4; 1 and 5 are the nearest values on either side, and the column
    // counts below are probed the same way.
    EXPECT_DEATH(ty.vec(f32, 1), "LUMO_ASSERT\\(width_ > 1\\)");
    EXPECT_DEATH(ty.vec(f32, 5), "LUMO_ASSERT\\(width_ < 5\\)");
    // This overload takes the column vector type directly, so the column count is the one extent
    // left to be wrong.
    EXPECT_DEATH(ty.mat(ty.vec2(f32), 1), "LUMO_ASSERT\\(columns_ > 1\\)");
    EXPECT_DEATH(ty.mat(ty.vec2(f32), 5), "LUMO_ASSERT\\(columns_ < 5\\)");
    EXPECT_DEATH(ty.ref(AddressSpace::kFunction, f32, Access::kUndefined),
                 "LUMO_ASSERT\\(access != core::Access::kUndefined\\)");
    EXPECT_DEATH(ty.atomic(ty.ref(AddressSpace::kFunction, i32, Access::kReadWrite)),
                 "LUMO_ASSERT\\(!subtype->Is<Reference>\\(\\)\\)");
    // Depth textures accept 2d, 2d_array, cube and cube_array, so 3d is refused.
    EXPECT_DEATH(ty.depth_texture(TextureDimension::k3d),
                 "LUMO_ASSERT\\(IsValidDimension\\(dim\\)\\)");
    // The multisampled kind accepts 2d alone, so even the 2d_array that a plain depth texture
    // allows is refused.
    EXPECT_DEATH(ty.depth_multisampled_texture(TextureDimension::k2dArray),
                 "LUMO_ASSERT\\(IsValidDimension\\(dim\\)\\)");
    EXPECT_DEATH(ty.sampled_texture(TextureDimension::k2d, nullptr), "LUMO_ASSERT\\(type_\\)");
    // The expected text is LUMO_UNREACHABLE rather than an assertion, for a matrix kind that has
    // no name to print.
    EXPECT_DEATH(ty.subgroup_matrix(SubgroupMatrixKind::kUndefined, f32, 8, 8)->FriendlyName(),
                 "LUMO_UNREACHABLE");
}

}  // namespace
}  // namespace lumo::core::type
