// Tests of the HLSL dialect's intrinsic table: its sizes and layout, and lookups through the
// overload resolution that the builtin calls' tables feed.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/overload_diagnostics.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/intrinsic/table_test_util.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/builtin_fn.h"
#include "lumo/lang/hlsl/intrinsic/table.h"
#include "lumo/lang/hlsl/ir/intrinsic_table.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"
#include "lumo/lang/hlsl/type/packed_4x8.h"
#include "lumo/lang/hlsl/type/rasterizer_ordered_texture_2d.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::hlsl::intrinsic {
namespace {

using core::EvaluationStage;
using core::intrinsic::MatcherIndex;
using core::type::TextureDimension;
using core::type::Type;

TEST(HlslIntrinsicTableTest, SizesAndFlags) {
    const auto& t = kTableData;
    EXPECT_EQ(t.type_matchers.Length(), 53u);
    EXPECT_EQ(t.number_matchers.Length(), 13u);
    EXPECT_EQ(t.parameters.Length(), 418u);
    EXPECT_EQ(t.overloads.Length(), 178u);
    EXPECT_EQ(t.const_eval_functions.Length(), 0u);
    EXPECT_EQ(t.ctor_conv.Length(), 0u);
    ASSERT_EQ(t.builtins.Length(), 58u);
    // The runs of shared templates and patterns are packed differently from the layout the
    // counts 32 and 188 come from; these are this generator's.
    EXPECT_EQ(t.templates.Length(), 36u);
    EXPECT_EQ(t.matcher_indices.Length(), 197u);

    // The intrinsic entries follow BuiltinFn, and the overload counts of the larger builtins.
    ASSERT_EQ(kIntrinsicNameCount, static_cast<size_t>(BuiltinFn::kNone));
    for (size_t i = 0; i < kIntrinsicNameCount; i++) {
        EXPECT_STREQ(kIntrinsicNames[i], ToString(static_cast<BuiltinFn>(i)));
    }
    const struct {
        BuiltinFn fn;
        size_t count;
    } kCounts[] = {{BuiltinFn::kLoad, 24},         {BuiltinFn::kGetDimensions, 27},
                   {BuiltinFn::kTextureStore, 15}, {BuiltinFn::kSample, 15},
                   {BuiltinFn::kSampleLevel, 14},  {BuiltinFn::kSampleBias, 8},
                   {BuiltinFn::kSampleGrad, 8},    {BuiltinFn::kGatherCmp, 6},
                   {BuiltinFn::kConvert, 4},       {BuiltinFn::kMul, 3}};
    for (auto& c : kCounts) {
        EXPECT_EQ(t.builtins[static_cast<size_t>(c.fn)].num_overloads, c.count) << ToString(c.fn);
    }

    // Every overload is a builtin function of every stage; the methods add the member bit.
    size_t methods = 0;
    for (auto& o : t.overloads) {
        EXPECT_TRUE(o.flags == 0x71 || o.flags == 0x171) << std::hex << o.flags;
        methods += o.flags == 0x171 ? 1 : 0;
        EXPECT_EQ(o.const_eval_fn, core::intrinsic::kNoConstEvalFn);
    }
    EXPECT_GT(methods, 0u);

    // The 23 operators share one entry without overloads.
    const core::intrinsic::IntrinsicEntry* ops[] = {
        &t.binary_add,         &t.binary_subtract,       &t.binary_multiply,
        &t.binary_divide,      &t.binary_modulo,         &t.binary_xor,
        &t.binary_and,         &t.binary_or,             &t.binary_logical_and,
        &t.binary_logical_or,  &t.binary_equal,          &t.binary_not_equal,
        &t.binary_less_than,   &t.binary_greater_than,   &t.binary_less_than_equal,
        &t.binary_greater_than_equal, &t.binary_shift_left, &t.binary_shift_right,
        &t.unary_not,          &t.unary_complement,      &t.unary_negation,
        &t.unary_indirection,  &t.unary_address_of};
    for (auto* op : ops) {
        EXPECT_EQ(op, ops[0]);
    }
    EXPECT_EQ(ops[0]->num_overloads, 0u);
    EXPECT_EQ(ops[0]->overloads, 0xffffu);

    // The builtin calls hand this table out.
    EXPECT_EQ(&ir::HlslIntrinsicTable(), &kTableData);
}

// The generator's summary lists the sizes of the table it wrote.
TEST(HlslIntrinsicTableTest, SummaryGivesTheTableSizes) {
    core::intrinsic::test::ExpectSummaryGivesTheTableSizes(
        kTableData, "gen/lumo/lang/hlsl/intrinsic/table_sizes.txt");
}

// Builtins with the same signatures point at one run of overloads.
TEST(HlslIntrinsicTableTest, AlikeBuiltinsShareTheirOverloads) {
    core::intrinsic::test::ExpectAlikeBuiltinsShareOverloads<BuiltinFn>(
        kTableData, {
                        {BuiltinFn::kInterlockedExchange, BuiltinFn::kInterlockedXor},
                        {BuiltinFn::kPackS8, BuiltinFn::kPackClampS8},
                        {BuiltinFn::kWaveGetLaneIndex, BuiltinFn::kWaveGetLaneCount},
                        {BuiltinFn::kModf, BuiltinFn::kFrexp},
                        {BuiltinFn::kGatherAlpha, BuiltinFn::kGatherRed},
                        {BuiltinFn::kSampleCmp, BuiltinFn::kSampleCmpLevelZero},
                    });
}

/// The matcher bytes of a pattern, up to @p length of them.
std::vector<MatcherIndex> Pattern(uint16_t index, size_t length) {
    std::vector<MatcherIndex> bytes;
    for (size_t i = 0; i < length; i++) {
        bytes.push_back(kTableData.matcher_indices[index + i]);
    }
    return bytes;
}

// The matcher numbering shows in the patterns: ptr (8) of function (5), u32 (5), write or
// read_write (9); a byte-address buffer (24) of its access template; mul's matRxC (22 with
// columns R, rows C, element T); a rasterizer-ordered texture (45) of its format template.
TEST(HlslIntrinsicTableTest, PatternsUseTheMatcherNumbering) {
    const auto& t = kTableData;
    const auto& dot4 = t.overloads[t.builtins[static_cast<size_t>(BuiltinFn::kDot4addU8packed)]
                                       .overloads];
    EXPECT_EQ(Pattern(t.parameters[dot4.parameters + 2].matcher_indices, 4),
              (std::vector<MatcherIndex>{8, 5, 5, 9}));
    EXPECT_EQ(Pattern(dot4.return_matcher_indices, 1), (std::vector<MatcherIndex>{5}));

    const auto& dims = t.builtins[static_cast<size_t>(BuiltinFn::kGetDimensions)];
    const auto& buffer_dims = t.overloads[dims.overloads];
    EXPECT_EQ(Pattern(t.parameters[buffer_dims.parameters].matcher_indices, 2),
              (std::vector<MatcherIndex>{24, 0}));
    EXPECT_EQ(Pattern(t.parameters[buffer_dims.parameters + 1].matcher_indices, 4),
              (std::vector<MatcherIndex>{8, 5, 5, 9}));

    const auto& mul = t.overloads[t.builtins[static_cast<size_t>(BuiltinFn::kMul)].overloads];
    EXPECT_EQ(Pattern(t.parameters[mul.parameters].matcher_indices, 4),
              (std::vector<MatcherIndex>{22, 2, 1, 0}));
    EXPECT_EQ(Pattern(t.templates[mul.templates].matcher_indices, 1),
              (std::vector<MatcherIndex>{50}));

    // Load's tenth overload reads a rasterizer-ordered texture of f32 formats.
    const auto& rov = t.overloads[t.builtins[static_cast<size_t>(BuiltinFn::kLoad)].overloads + 9];
    EXPECT_EQ(Pattern(t.parameters[rov.parameters].matcher_indices, 2),
              (std::vector<MatcherIndex>{45, 0}));
    EXPECT_EQ(Pattern(t.templates[rov.templates].matcher_indices, 1),
              (std::vector<MatcherIndex>{10}));
}

class HlslIntrinsicLookupTest : public testing::Test {
  protected:
    /// The result type's name of a call of @p fn (a method call when @p member), or "" when no
    /// overload fits.
    std::string Lookup(BuiltinFn fn,
                       bool member,
                       const std::vector<const Type*>& args,
                       const std::vector<const Type*>& templates = {}) {
        return core::intrinsic::test::LookupResultType(
            kTableData, types, symbols, fn, args, templates,
            member ? core::intrinsic::test::CallKind::kMember
                   : core::intrinsic::test::CallKind::kFunction);
    }

    const Type* I32() { return types.Get<core::type::I32>(); }
    const Type* U32() { return types.Get<core::type::U32>(); }
    const Type* F32() { return types.Get<core::type::F32>(); }
    const Type* F16() { return types.Get<core::type::F16>(); }
    const Type* Buffer(core::Access access) { return types.Get<type::ByteAddressBuffer>(access); }
    const Type* Out(const Type* store) {
        return types.ptr(core::AddressSpace::kFunction, store, core::Access::kReadWrite);
    }
    const Type* Rov(core::TexelFormat format) {
        return types.Get<type::RasterizerOrderedTexture2D>(
            format, type::RasterizerOrderedTexture2D::SubtypeFor(format, types));
    }

    core::type::Manager types;
    SymbolTable symbols{GenerationID::New()};
};

TEST_F(HlslIntrinsicLookupTest, EdgeCases) {
    const Type* read = Buffer(core::Access::kRead);
    const Type* write = Buffer(core::Access::kWrite);
    const Type* tex2d_f32 = types.sampled_texture(TextureDimension::k2d, F32());
    const Type* tex2d_i32 = types.sampled_texture(TextureDimension::k2d, I32());
    const Type* depth_cube = types.depth_texture(TextureDimension::kCube);
    const Type* cmp = types.Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler);
    const Type* smp = types.Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
    const Type* int8 = types.Get<type::Int8T4Packed>();
    const Type* atomic_i32 =
        types.ptr(core::AddressSpace::kWorkgroup, types.atomic(I32()), core::Access::kReadWrite);
    const struct {
        const char* what;
        BuiltinFn fn;
        bool member;
        std::vector<const Type*> args;
        std::vector<const Type*> templates;
        const char* result;  // "" when nothing fits
    } kCases[] = {
        {"asint of a vector", BuiltinFn::kAsint, false, {types.vec3(F32())}, {}, "vec3<i32>"},
        {"asint of i32", BuiltinFn::kAsint, false, {I32()}, {}, ""},
        {"sign keeps the width, not the type", BuiltinFn::kSign, false, {types.vec2(F16())}, {},
         "vec2<i32>"},
        {"mul of 4 columns by 3 rows and a vec3", BuiltinFn::kMul, false,
         {types.mat(F32(), 4, 3), types.vec3(F32())}, {}, "vec4<f32>"},
        {"mul of 4 columns by 3 rows and a vec4", BuiltinFn::kMul, false,
         {types.mat(F32(), 4, 3), types.vec4(F32())}, {}, ""},
        {"mul of a vec4 and 4 columns by 3 rows", BuiltinFn::kMul, false,
         {types.vec4(F32()), types.mat(F32(), 4, 3)}, {}, "vec3<f32>"},
        {"mul of two matrices", BuiltinFn::kMul, false,
         {types.mat(F32(), 2, 3), types.mat(F32(), 3, 4)}, {}, "mat2x4<f32>"},
        {"Load on a write-only buffer", BuiltinFn::kLoad, true, {write, U32()}, {}, ""},
        {"Load on a read-only buffer", BuiltinFn::kLoad, true, {read, U32()}, {}, "u32"},
        {"Load2F16", BuiltinFn::kLoad2F16, true, {read, U32()}, {}, "vec2<f16>"},
        {"Store on a read-only buffer", BuiltinFn::kStore, true, {read, U32(), U32()}, {}, ""},
        {"Store3 on a write-only buffer", BuiltinFn::kStore3, true,
         {write, U32(), types.vec3(U32())}, {}, "void"},
        {"InterlockedCompareExchange on a read-only buffer",
         BuiltinFn::kInterlockedCompareExchange, true, {read, U32(), U32(), U32(), Out(U32())}, {},
         ""},
        {"InterlockedAdd on a read-only buffer", BuiltinFn::kInterlockedAdd, true,
         {read, U32(), I32(), Out(I32())}, {}, "void"},
        {"InterlockedMax on a workgroup atomic", BuiltinFn::kInterlockedMax, false,
         {atomic_i32, I32(), Out(I32())}, {}, "void"},
        {"Load of a texture_2d<i32> texel", BuiltinFn::kLoad, true,
         {tex2d_i32, types.vec3(I32())}, {}, "vec4<i32>"},
        {"Load of a texture_2d<i32> without the level", BuiltinFn::kLoad, true,
         {tex2d_i32, types.vec2(I32())}, {}, ""},
        {"Load of an r32uint rasterizer-ordered texture", BuiltinFn::kLoad, true,
         {Rov(core::TexelFormat::kR32Uint), types.vec2(U32())}, {}, "vec4<u32>"},
        {"Load of an rgba8unorm rasterizer-ordered texture", BuiltinFn::kLoad, true,
         {Rov(core::TexelFormat::kRgba8Unorm), types.vec2(U32())}, {}, "vec4<f32>"},
        {"SampleBias of a texture_1d", BuiltinFn::kSampleBias, true,
         {types.sampled_texture(TextureDimension::k1d, F32()), smp, F32(), F32()}, {}, ""},
        {"SampleBias of a depth texture", BuiltinFn::kSampleBias, true,
         {types.depth_texture(TextureDimension::k2d), smp, types.vec2(F32()), F32()}, {}, ""},
        {"SampleCmp of a depth cube", BuiltinFn::kSampleCmp, true,
         {depth_cube, cmp, types.vec3(F32()), F32()}, {}, "f32"},
        {"GatherCmp of a depth cube", BuiltinFn::kGatherCmp, true,
         {depth_cube, cmp, types.vec3(F32()), F32()}, {}, "vec4<f32>"},
        {"GetDimensions plain", BuiltinFn::kGetDimensions, true,
         {tex2d_f32, Out(U32()), Out(U32())}, {}, "void"},
        {"GetDimensions with a level", BuiltinFn::kGetDimensions, true,
         {tex2d_f32, U32(), Out(U32()), Out(U32()), Out(U32())}, {}, "void"},
        {"GetDimensions of a buffer", BuiltinFn::kGetDimensions, true, {read, Out(U32())}, {},
         "void"},
        {"GetDimensions of a buffer with two outputs", BuiltinFn::kGetDimensions, true,
         {read, Out(U32()), Out(U32())}, {}, ""},
        {"convert of a packed value", BuiltinFn::kConvert, false, {int8}, {}, "u32"},
        {"convert to a packed value", BuiltinFn::kConvert, false, {U32()}, {int8},
         "hlsl.int8_t4_packed"},
        {"convert to u32 explicitly", BuiltinFn::kConvert, false, {U32()}, {U32()}, ""},
        {"textureStore to an rgba8sint storage texture", BuiltinFn::kTextureStore, false,
         {types.storage_texture(TextureDimension::k2d, core::TexelFormat::kRgba8Sint,
                                core::Access::kWrite),
          types.vec2(U32()), types.vec4(I32())},
         {}, "void"},
        {"textureStore to a read-only storage texture", BuiltinFn::kTextureStore, false,
         {types.storage_texture(TextureDimension::k2d, core::TexelFormat::kRgba8Sint,
                                core::Access::kRead),
          types.vec2(U32()), types.vec4(I32())},
         {}, ""},
        // A method is no candidate for a free call, nor a free function for a method call.
        {"Load called as a free function", BuiltinFn::kLoad, false, {read, U32()}, {}, ""},
        {"asint called as a method", BuiltinFn::kAsint, true, {types.vec3(F32())}, {}, ""},
        {"InterlockedAdd on a buffer called freely", BuiltinFn::kInterlockedAdd, false,
         {read, U32(), I32(), Out(I32())}, {}, ""},
    };
    for (auto& c : kCases) {
        EXPECT_EQ(Lookup(c.fn, c.member, c.args, c.templates), c.result) << c.what;
    }
}

// The message of a method call that fits nothing lists the method overloads only, printed with
// the dialect's matchers.
TEST_F(HlslIntrinsicLookupTest, NoMatchTextListsTheMethodCandidates) {
    Vector<const Type*, 2> args{Buffer(core::Access::kWrite), U32()};
    core::intrinsic::Context context{kTableData, types, symbols};
    const auto fn = BuiltinFn::kLoad4;
    auto overload = core::intrinsic::MatchIntrinsic(
        context, kTableData.builtins[static_cast<size_t>(fn)], ToString(fn), {}, args,
        EvaluationStage::kRuntime, /* member_function */ true,
        [&](VectorRef<core::intrinsic::Candidate> candidates) {
            return core::intrinsic::NoMatchText(context, "no matching call to ", "function",
                                                candidates, ToString(fn), {}, args,
                                                EvaluationStage::kRuntime);
        });
    ASSERT_NE(overload, Success);
    const std::string text = overload.Failure().Text();
    EXPECT_NE(text.find("Load4"), std::string::npos) << text;
    EXPECT_NE(text.find("byte_address_buffer<read or read_write>"), std::string::npos) << text;
    EXPECT_NE(text.find("vec4<u32>"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumo::hlsl::intrinsic
