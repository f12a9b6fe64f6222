// Tests of the HLSL dialect's intrinsic table: complete against hlsl.def, and lookups through the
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
using core::type::TextureDimension;
using core::type::Type;

// The table holds every builtin of hlsl.def, in its order, with all its overloads; the builtin
// calls resolve through this table and its spelling follows BuiltinFn.
TEST(HlslIntrinsicTableTest, FollowsTheDescription) {
    core::intrinsic::test::ExpectTableFollowsTheDescription(
        kTableData, kIntrinsicNames, kIntrinsicNameCount, "src/lumo/lang/hlsl/intrinsic/hlsl.def");
    // kNone doubles as the count of builtins, so it has to stay the enumerator after the last real
    // one. The check is an ASSERT because the loop below pairs name i with enumerator i, which
    // means nothing once the two lengths differ.
    ASSERT_EQ(kIntrinsicNameCount, static_cast<size_t>(BuiltinFn::kNone));
    for (size_t i = 0; i < kIntrinsicNameCount; i++) {
        // Order matters as much as presence: a lookup uses the enumerator's value as the index
        // into the builtins, so two swapped entries would resolve one builtin with the overloads
        // of the other while the count above still agreed.
        EXPECT_STREQ(kIntrinsicNames[i], ToString(static_cast<BuiltinFn>(i)));
    }
    // Addresses are compared, not contents. BuiltinCall::IntrinsicTable() returns what this
    // accessor returns, so the checks on kTableData hold for the table that the calls resolve
    // through.
    EXPECT_EQ(&ir::HlslIntrinsicTable(), &kTableData);
}

// Builtins with the same signatures point at one run of overloads.
TEST(HlslIntrinsicTableTest, AlikeBuiltinsShareTheirOverloads) {
    // Giving one builtin of a pair a signature that the other lacks ends the sharing, and the pair
    // must then leave this list.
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

// Holds the type manager and symbol table that a lookup needs, with short makers for the types
// used as arguments. GoogleTest builds a new fixture object for each test, so no type or symbol
// carries over from one test to the next.
class HlslIntrinsicLookupTest : public testing::Test {
  protected:
    /// The result type's name of a call of @p fn (a method call when @p member), or "" when no
    /// overload fits.
    std::string Lookup(BuiltinFn fn,
                       bool member,
                       const std::vector<const Type*>& args,
                       const std::vector<const Type*>& templates = {}) {
        // The flag selects the call kind, which takes part in the match: the same builtin with the
        // same arguments can fit as a method and fail as a free call. The result comes back as a
        // name, so cases can state it as plain text.
        return core::intrinsic::test::LookupResultType(
            kTableData, types, symbols, fn, args, templates,
            member ? core::intrinsic::test::CallKind::kMember
                   : core::intrinsic::test::CallKind::kFunction);
    }

    const Type* I32() { return types.Get<core::type::I32>(); }
    const Type* U32() { return types.Get<core::type::U32>(); }
    const Type* F32() { return types.Get<core::type::F32>(); }
    const Type* F16() { return types.Get<core::type::F16>(); }
    // The access is part of the buffer's type, so a read-only and a write-only buffer are
    // different argument types and can select or rule out overloads.
    const Type* Buffer(core::Access access) { return types.Get<type::ByteAddressBuffer>(access); }
    // Models an output parameter: a read_write pointer to a variable in the function address
    // space. The access counts, as the dot4add_u8packed rows show: Out(U32()) fits, while the same
    // pointer with read access fits nothing.
    const Type* Out(const Type* store) {
        return types.ptr(core::AddressSpace::kFunction, store, core::Access::kReadWrite);
    }
    // The element type is derived from the format by the same SubtypeFor call that the matcher
    // uses, so the argument and the type the matcher builds agree. For kR32Uint a Load gives
    // vec4<u32>, for kRgba8Unorm it gives vec4<f32>.
    const Type* Rov(core::TexelFormat format) {
        return types.Get<type::RasterizerOrderedTexture2D>(
            format, type::RasterizerOrderedTexture2D::SubtypeFor(format, types));
    }

    // Both members are passed to every lookup, and the test of the failure message builds its own
    // matching context from them.
    core::type::Manager types;
    SymbolTable symbols{GenerationID::New()};
};

// Runs one table of calls through Lookup. Many rows come in pairs that differ in a single
// property, such as the access, the vector width or the call kind, so that a row that fits and its
// neighbour that does not pin down the rule between them.
TEST_F(HlslIntrinsicLookupTest, EdgeCases) {
    const Type* read = Buffer(core::Access::kRead);
    const Type* write = Buffer(core::Access::kWrite);
    // The f32 and i32 textures differ only in their sampled type, which decides the result: Load
    // on the i32 one gives vec4<i32>. That Load takes a vec3<i32>, with the level as the last
    // component, so a vec2<i32> fits nothing.
    const Type* tex2d_f32 = types.sampled_texture(TextureDimension::k2d, F32());
    const Type* tex2d_i32 = types.sampled_texture(TextureDimension::k2d, I32());
    const Type* depth_cube = types.depth_texture(TextureDimension::kCube);
    // The comparison sampler goes with SampleCmp and GatherCmp, the plain one below with
    // SampleBias. On the depth cube SampleCmp yields a single f32, whereas GatherCmp yields a
    // vec4<f32>.
    const Type* cmp = types.Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler);
    const Type* smp = types.Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
    // Serves both as an argument and as an explicit template argument of convert. Packed to u32
    // needs no template argument; u32 to packed names the target in templates, and naming u32
    // there as the target fits nothing.
    const Type* int8 = types.Get<type::Int8T4Packed>();
    // Used by the free form of InterlockedMax, which takes a pointer to an atomic, a value and an
    // output. The buffer form of an interlocked builtin is a method instead, and has a u32 offset
    // between the object and the value.
    const Type* atomic_i32 =
        types.ptr(core::AddressSpace::kWorkgroup, types.atomic(I32()), core::Access::kReadWrite);
    // In a method row the first element of args is the object and the call's own arguments follow
    // it. Overloads are told apart by count as well as by type: GetDimensions on the 2D texture
    // takes two outputs, or a level and three outputs, while on a buffer it takes one output and
    // rejects two.
    const struct {
        const char* what;
        BuiltinFn fn;
        // The last three rows depend on this flag alone. Load with a read-only buffer and a u32
        // gives "u32" as a method and "" as a free call, although the arguments are equal.
        bool member;
        std::vector<const Type*> args;
        std::vector<const Type*> templates;
        // For mul, a matrix of 4 columns by 3 rows times a vector needs a vec3 and gives a vec4;
        // with the vector first it needs a vec4 and gives a vec3. Two matrices of 2 by 3 and 3 by
        // 4 (columns by rows) meet at the 3 and give mat2x4, with the columns of the first and the
        // rows of the second.
        const char* result;  // "" when nothing fits
    } kCases[] = {
        {"asint of a vector", BuiltinFn::kAsint, false, {types.vec3(F32())}, {}, "vec3<i32>"},
        {"dot4add_u8packed accumulating into a function variable", BuiltinFn::kDot4addU8packed,
         false, {U32(), U32(), Out(U32())}, {}, "u32"},
        {"dot4add_u8packed accumulating into a read-only pointer", BuiltinFn::kDot4addU8packed,
         false, {U32(), U32(), types.ptr(core::AddressSpace::kFunction, U32(), core::Access::kRead)},
         {}, ""},
        {"dot4add_i8packed accumulating into a u32", BuiltinFn::kDot4addI8packed, false,
         {U32(), U32(), Out(U32())}, {}, ""},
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
        // EXPECT lets the remaining rows run after a failure, and the row's description tells
        // which one failed. Lookup returns a std::string, so the comparison with the C string is
        // by content.
        EXPECT_EQ(Lookup(c.fn, c.member, c.args, c.templates), c.result) << c.what;
    }
}

// The message of a method call that fits nothing lists the method overloads only, printed with
// the dialect's matchers.
TEST_F(HlslIntrinsicLookupTest, NoMatchTextListsTheMethodCandidates) {
    // The object comes first, then the offset. Only the buffer's access is wrong for Load4, so the
    // failure comes from the access pattern and not from the number of arguments.
    Vector<const Type*, 2> args{Buffer(core::Access::kWrite), U32()};
    // One context serves both the matching and the message, so the candidates are printed from the
    // same table they were tried against.
    core::intrinsic::Context context{kTableData, types, symbols};
    const auto fn = BuiltinFn::kLoad4;
    // The entry is taken by the enumerator's value, which relies on the table order checked in
    // FollowsTheDescription. The empty braces after the name are the explicit template arguments.
    auto overload = core::intrinsic::MatchIntrinsic(
        context, kTableData.builtins[static_cast<size_t>(fn)], ToString(fn), {}, args,
        EvaluationStage::kRuntime, /* member_function */ true,
        [&](VectorRef<core::intrinsic::Candidate> candidates) {
            // Builds the text that is later read from the failure. The lambda captures context, fn
            // and args by reference; they are locals of this test and outlive the call.
            return core::intrinsic::NoMatchText(context, "no matching call to ", "function",
                                                candidates, ToString(fn), {}, args,
                                                EvaluationStage::kRuntime);
        });
    // The next line reads the failure, which exists only when nothing matched, so the test has to
    // stop here on success.
    ASSERT_NE(overload, Success);
    const std::string text = overload.Failure().Text();
    EXPECT_NE(text.find("Load4"), std::string::npos) << text;
    // The angle brackets hold the accesses that the overload accepts, not the write access of the
    // argument. This text comes from ByteAddressBufferMatcher::Print with its number sub-pattern.
    EXPECT_NE(text.find("byte_address_buffer<read or read_write>"), std::string::npos) << text;
    // Neither argument is a vector, so this text can only come from a candidate's signature.
    EXPECT_NE(text.find("vec4<u32>"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumo::hlsl::intrinsic
