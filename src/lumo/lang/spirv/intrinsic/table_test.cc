// Tests of the SPIR-V dialect's intrinsic table: complete against spirv.def, and lookups of dialect
// calls through the foundation's overload resolution.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/intrinsic/table_test_util.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/spirv/intrinsic/table.h"
#include "lumo/lang/spirv/ir/builtin_call.h"
#include "lumo/lang/spirv/ir/builtin_fn.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/lang/spirv/type/sampled_image.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::spirv::intrinsic {
namespace {

using core::EvaluationStage;
using core::type::Type;

// The table holds every builtin of spirv.def, in its order, with all its overloads flagged for the
// stages its declarations name; its spelling follows BuiltinFn.
TEST(SpirvIntrinsicTableTest, FollowsTheDescription) {
    core::intrinsic::test::ExpectTableFollowsTheDescription(
        DialectTable, kIntrinsicNames, kIntrinsicNameCount,
        "src/lumo/lang/spirv/intrinsic/spirv.def");
    // The table has one entry per builtin, so its size must equal kNone, the value just past the
    // last builtin (93, with builtins 0 to 92). An ASSERT is used because the loop below casts
    // every index to BuiltinFn, and comparing names is pointless once the counts disagree.
    ASSERT_EQ(kIntrinsicNameCount, static_cast<size_t>(BuiltinFn::kNone));
    // The table index and the enum value have to be the same number, because a call hands its
    // function to the lookup as a plain integer. Index 5, for example, must read "atomic_i_add" in
    // both places.
    for (size_t i = 0; i < kIntrinsicNameCount; i++) {
        EXPECT_STREQ(kIntrinsicNames[i], ToString(static_cast<BuiltinFn>(i)));
    }
}

// Each pair names two builtins whose declarations have the same shape, such as atomic_i_add and
// atomic_xor, or s_greater_than and not_equal. Giving one builtin of a pair an overload of its own
// means its pair no longer belongs in this list.
TEST(SpirvIntrinsicTableTest, AlikeBuiltinsShareTheirOverloads) {
    core::intrinsic::test::ExpectAlikeBuiltinsShareOverloads<BuiltinFn>(
        DialectTable, {
                          {BuiltinFn::kAtomicIAdd, BuiltinFn::kAtomicXor},
                          {BuiltinFn::kAdd, BuiltinFn::kShiftRightArithmetic},
                          {BuiltinFn::kSign, BuiltinFn::kBitCount},
                          {BuiltinFn::kSGreaterThan, BuiltinFn::kNotEqual},
                          {BuiltinFn::kReflect, BuiltinFn::kFMod},
                      });
}

// Fixture that runs overload resolution on bare types, without building any IR. Types made by the
// helpers and types made during a lookup come from the same manager, so a rebuilt image can match
// the one a case passed in.
class SpirvIntrinsicLookupTest : public testing::Test {
  protected:
    /// The result type's name of a call of @p fn, or "" when no overload fits.
    std::string Lookup(BuiltinFn fn,
                       const std::vector<const Type*>& args,
                       const std::vector<const Type*>& templates = {}) {
        // Goes through the dialect's real table with this fixture's type manager and symbols.
        // Comparing by type name lets one string cover both outcomes: a name such as "vec4<i32>"
        // for a match, and the empty string for no match.
        return core::intrinsic::test::LookupResultType(DialectTable, types, symbols, fn, args,
                                                       templates);
    }

    const Type* I32() { return types.Get<core::type::I32>(); }
    const Type* U32() { return types.Get<core::type::U32>(); }
    const Type* F32() { return types.Get<core::type::F32>(); }
    const Type* F16() { return types.Get<core::type::F16>(); }
    // Builds non-arrayed images only; every other image parameter is left to the caller, so a case
    // can vary exactly the one it is about.
    const type::Image* Image(const Type* sampled_type,
                             type::Dim dim,
                             type::Depth depth,
                             type::Multisampled ms,
                             type::Sampled sampled,
                             core::TexelFormat format,
                             core::Access access) {
        return types.Get<type::Image>(sampled_type, dim, depth, type::Arrayed::kNonArrayed, ms,
                                      sampled, format, access);
    }
    // Two-dimensional, single-sampled image for read and write operations. Only the sampled type,
    // format and access vary, since those are what the image_read and image_write cases turn on.
    const type::Image* Storage(const Type* sampled_type,
                               core::TexelFormat format,
                               core::Access access) {
        return Image(sampled_type, type::Dim::kD2, type::Depth::kNotDepth,
                     type::Multisampled::kSingleSampled, type::Sampled::kReadWriteOpCompatible,
                     format, access);
    }

    // The types in the case table are held as raw pointers into this manager, so it has to live as
    // long as the lookups do. GoogleTest makes a new fixture, and so a new manager, for each test.
    core::type::Manager types;
    SymbolTable symbols{GenerationID::New()};
};

// Most rows come in near-identical pairs, where one row fits an overload and the other breaks a
// single rule. A failure therefore points at one constraint of the table, not at the lookup in
// general.
TEST_F(SpirvIntrinsicLookupTest, EdgeCases) {
    const Type* smp = types.Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
    const Type* cmp = types.Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler);
    // The depth image is accepted by sampled_image together with a comparison sampler, but only
    // when the image type is also given as the explicit template argument. It is single-sampled,
    // so image_query_samples finds no overload for it.
    const auto* depth_2d =
        Image(F32(), type::Dim::kD2, type::Depth::kDepth, type::Multisampled::kSingleSampled,
              type::Sampled::kSamplingCompatible, core::TexelFormat::kUndefined,
              core::Access::kReadWrite);
    // Differs from the depth image in being multisampled and not depth. Even with its explicit
    // template argument present, sampled_image has to reject it.
    const auto* ms_2d =
        Image(F32(), type::Dim::kD2, type::Depth::kNotDepth, type::Multisampled::kMultisampled,
              type::Sampled::kSamplingCompatible, core::TexelFormat::kUndefined,
              core::Access::kReadWrite);
    // This image and the next share the sampled type i32 and read access and differ only in
    // format. An rgba8unorm texel reads as floating point, so image_read must refuse it for i32,
    // while rgba8sint gives vec4<i32>.
    const auto* i32_unorm = Storage(I32(), core::TexelFormat::kRgba8Unorm, core::Access::kRead);
    const auto* i32_sint = Storage(I32(), core::TexelFormat::kRgba8Sint, core::Access::kRead);
    // These two f32 images differ only in access. image_write must refuse the read-only one and
    // return void for the write-only one, with identical remaining arguments.
    const auto* f32_read = Storage(F32(), core::TexelFormat::kRgba8Unorm, core::Access::kRead);
    const auto* f32_write = Storage(F32(), core::TexelFormat::kRgba8Unorm, core::Access::kWrite);
    // Plain u32 in storage memory, the form atomic_i_increment takes. The atomic<u32> pointer
    // below is refused by that builtin, yet it is what atomic_xor accepts, so the two pointer
    // forms are not interchangeable.
    const Type* storage_u32 =
        types.ptr(core::AddressSpace::kStorage, U32(), core::Access::kReadWrite);
    const Type* storage_atomic =
        types.ptr(core::AddressSpace::kStorage, types.atomic(U32()), core::Access::kReadWrite);
    // Takes columns before rows. In the matching cooperative_matrix_mul_add row, a left matrix of
    // 4 columns and 2 rows times a right one of 8 columns and 4 rows gives 8 columns and 2 rows:
    // the left columns equal the right rows. The f32 result type may differ from the f16 operands,
    // but the two operands must share one element type, which the failing row breaks.
    auto matrix = [&](core::SubgroupMatrixKind kind, const Type* el, uint32_t c, uint32_t r) {
        return types.subgroup_matrix(kind, el, c, r);
    };
    using Kind = core::SubgroupMatrixKind;
    // One row per lookup. The templates column holds explicit template arguments, which for some
    // builtins pick the result: add of i32 and u32 with u32 gives u32, and add of two vec2 with
    // i32 gives vec2<i32>, so the argument names the element type and not the vector. Matrix
    // shapes are written columns first: a 4x3 matrix times a vec4 gives a vec3, a vec3 times that
    // matrix gives a vec4, and the outer product of a vec2 and a vec3 is mat3x2.
    const struct {
        const char* what;
        BuiltinFn fn;
        std::vector<const Type*> args;
        std::vector<const Type*> templates;
        std::string result;  // "" when nothing fits
    } kCases[] = {
        {"sampled_image of a multisampled image", BuiltinFn::kSampledImage, {ms_2d, smp}, {ms_2d},
         ""},
        {"sampled_image of a depth image with a comparison sampler", BuiltinFn::kSampledImage,
         {depth_2d, cmp}, {depth_2d},
         types.Get<type::SampledImage>(depth_2d)->FriendlyName()},
        {"sampled_image without its explicit image", BuiltinFn::kSampledImage, {depth_2d, cmp},
         {}, ""},
        {"image_read of an i32 image with an rgba8unorm format", BuiltinFn::kImageRead,
         {i32_unorm, types.vec2(I32()), U32()}, {}, ""},
        {"image_read of an i32 image with an rgba8sint format", BuiltinFn::kImageRead,
         {i32_sint, types.vec2(I32()), U32()}, {}, "vec4<i32>"},
        {"image_write to a read-only image", BuiltinFn::kImageWrite,
         {f32_read, types.vec2(U32()), types.vec4(F32()), U32()}, {}, ""},
        {"image_write to a write-only image", BuiltinFn::kImageWrite,
         {f32_write, types.vec2(U32()), types.vec4(F32()), U32()}, {}, "void"},
        {"atomic_i_increment through an atomic", BuiltinFn::kAtomicIIncrement,
         {storage_atomic, U32(), U32()}, {}, ""},
        {"atomic_i_increment through a plain u32", BuiltinFn::kAtomicIIncrement,
         {storage_u32, U32(), U32()}, {}, "u32"},
        {"atomic_xor through an atomic", BuiltinFn::kAtomicXor,
         {storage_atomic, U32(), U32(), U32()}, {}, "u32"},
        {"atomic_load from function memory", BuiltinFn::kAtomicLoad,
         {types.ptr(core::AddressSpace::kFunction, types.atomic(U32()), core::Access::kReadWrite),
          U32(), U32()},
         {}, ""},
        {"cooperative_matrix_mul_add of different element types",
         BuiltinFn::kCooperativeMatrixMulAdd,
         {matrix(Kind::kLeft, F32(), 8, 8), matrix(Kind::kRight, F16(), 8, 8),
          matrix(Kind::kResult, F32(), 8, 8), U32()},
         {}, ""},
        {"cooperative_matrix_mul_add", BuiltinFn::kCooperativeMatrixMulAdd,
         {matrix(Kind::kLeft, F16(), 4, 2), matrix(Kind::kRight, F16(), 8, 4),
          matrix(Kind::kResult, F32(), 8, 2), U32()},
         {}, matrix(Kind::kResult, F32(), 8, 2)->FriendlyName()},
        {"image_query_levels with its result type", BuiltinFn::kImageQueryLevels, {depth_2d},
         {I32()}, "i32"},
        {"image_query_samples of a single-sampled image", BuiltinFn::kImageQuerySamples,
         {depth_2d}, {U32()}, ""},
        {"matrix_times_vector", BuiltinFn::kMatrixTimesVector,
         {types.mat(F32(), 4, 3), types.vec4(F32())}, {}, "vec3<f32>"},
        {"vector_times_matrix", BuiltinFn::kVectorTimesMatrix,
         {types.vec3(F32()), types.mat(F32(), 4, 3)}, {}, "vec4<f32>"},
        {"outer_product", BuiltinFn::kOuterProduct, {types.vec2(F32()), types.vec3(F32())}, {},
         "mat3x2<f32>"},
        {"select of vectors", BuiltinFn::kSelect,
         {types.vec3(types.Get<core::type::Bool>()), types.vec3(F16()), types.vec3(F16())}, {},
         "vec3<f16>"},
        {"add with its result type", BuiltinFn::kAdd, {I32(), U32()}, {U32()}, "u32"},
        {"add of vectors with their result type", BuiltinFn::kAdd,
         {types.vec2(I32()), types.vec2(U32())}, {I32()}, "vec2<i32>"},
        {"convert_s_to_f to an integer", BuiltinFn::kConvertSToF, {I32()}, {U32()}, ""},
        {"dot of integers", BuiltinFn::kDot, {types.vec2(I32()), types.vec2(I32())}, {}, ""},
        {"s_dot", BuiltinFn::kSDot, {U32(), U32(), U32()}, {}, "i32"},
    };
    // EXPECT keeps going after a mismatch, so one run reports every wrong row. The description is
    // streamed into the message because the compared strings alone, often just empty against a
    // type name, don't tell which row failed.
    for (auto& c : kCases) {
        EXPECT_EQ(Lookup(c.fn, c.args, c.templates), c.result) << c.what;
    }
}

}  // namespace
}  // namespace lumo::spirv::intrinsic
