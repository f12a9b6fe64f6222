// Tests of the HLSL printer's expressions: operators, accesses, calls of core, HLSL and user
// functions, method calls and the ternary.
#include <functional>
#include <string>

#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/ir/ternary.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"
#include "lumo/lang/hlsl/writer/printer/printer_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

using core::AddressSpace;

using HlslPrinterExpressionTest = HlslPrinterTest;

// Each printed binary wraps itself in parentheses and each unary wraps its operand, so the IR
// tree's grouping survives without any precedence table. The doubled parentheses in "!((p0 <=
// p1))" come from that: one pair from the not, one from the comparison inside it.
TEST_F(HlslPrinterExpressionTest, BinaryUnaryAndConversions) {
    auto* f = Func("f", f32(), {f32(), f32(), f32(), i32(), u32()});
    b.Append(f->Block(), [&] {
        auto params = f->Params();
        // The product is not bound to a let, so it gets no statement of its own and is written
        // inside its user: "x" becomes (p0 + (p1 * p2)).
        auto* mul = b.Binary(core::BinaryOp::kMultiply, f32(), params[1], params[2]);
        b.Let("x", b.Binary(core::BinaryOp::kAdd, f32(), params[0], mul));
        b.Let("n", b.Unary(core::UnaryOp::kNegation, i32(), params[3]));
        b.Let("c", b.Unary(core::UnaryOp::kComplement, u32(), params[4]));
        // Constants spell their type in the text: the unsigned 2 prints as "2u", while the signed
        // 3 of the next line prints as "int(3)".
        b.Let("s", b.Binary(core::BinaryOp::kShiftLeft, u32(), params[4], U(2)));
        b.Let("m", b.Binary(core::BinaryOp::kModulo, i32(), params[3], I(3)));
        b.Let("k",
              b.Unary(core::UnaryOp::kNot, bool_(),
                      b.Binary(core::BinaryOp::kLessThanEqual, bool_(), params[0], params[1])));
        // A conversion is written as a call of the target type's name, here "uint(p0)".
        b.Let("t", b.Convert(u32(), params[0]));
        b.Return(f, b.Convert(f32(), params[3]));
    });
    // The text is streamed into the assertion so that a failed print shows what was produced.
    // Being an ASSERT, it also ends the test before the text is compared.
    ASSERT_TRUE(Print()) << text;
    // The expected text starts with a newline, which is there even though no structure was
    // declared. Where there is a structure, its declaration comes first, and the text starts with
    // "struct" instead.
    EXPECT_EQ(text, R"(
float f(float p0, float p1, float p2, int p3, uint p4) {
  float x = (p0 + (p1 * p2));
  int n = -(p3);
  uint c = ~(p4);
  uint s = (p4 << 2u);
  int m = (p3 % int(3));
  bool k = !((p0 <= p1));
  uint t = uint(p0);
  return float(p3);
}

)");
}

// The indices of an access walk down the type one level at a time, and the type at each level
// picks the syntax: a member name in a structure, brackets in an array or matrix, a component
// letter for a constant vector index.
TEST_F(HlslPrinterExpressionTest, AccessesSwizzlesAndVectorElements) {
    auto* s = Struct("S", {{"member", Ty().array(vec4f(), 4)}, {"other", f32()}});
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        // The variable has no initializer, yet its declaration prints one: "(S)0" for a structure.
        auto* name = b.Var("name", ptr(AddressSpace::kFunction, s));
        // Binding the index to a let makes it a named value rather than a constant, so it prints
        // as "[i]". The literal index 3 used for "v" prints as "[int(3)]".
        auto* i = b.Let("i", I(1));
        // Index 0 picks "member", i picks the array element and 2 picks the third component, which
        // gives "name.member[i].z". Neither the access nor the load has a name, so both fold into
        // the let.
        b.Let("a", b.Load(b.Access(ptr(AddressSpace::kFunction, f32()), name, U(0), i, U(2))));
        auto* v =
            b.Let("v", b.Load(b.Access(ptr(AddressSpace::kFunction, vec4f()), name, U(0), I(3))));
        // Swizzle indices map to letters by position: 3, 0, 1 become w, x, y.
        b.Let("sw", b.Swizzle(vec(f32(), 3), v, {3, 0, 1}));
        // The pointer stops at the whole vector and the element index is an operand of the load
        // itself. The text has the same form as an access that goes down to the element: index 3
        // gives ".w".
        b.Let("e",
              b.LoadVectorElement(
                  f32(), b.Access(ptr(AddressSpace::kFunction, vec4f()), name, U(0), i), U(3)));
        b.Store(b.Access(ptr(AddressSpace::kFunction, f32()), name, U(1)), F(2.0f));
        // A zero 2x2 matrix is spelled as two zero vectors, and each of them as a swizzled scalar,
        // "(0.0f).xx".
        auto* m = b.Var("mat", ptr(AddressSpace::kFunction, Ty().mat(f32(), 2, 2)));
        b.Let("col", b.Load(b.Access(ptr(AddressSpace::kFunction, vec(f32(), 2)), m, i)));
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct S {
  float4 member[4];
  float other;
};


[numthreads(1, 1, 1)]
void main() {
  S name = (S)0;
  int i = int(1);
  float a = name.member[i].z;
  float4 v = name.member[int(3)];
  float3 sw = v.wxy;
  float e = name.member[i].w;
  name.other = 2.0f;
  float2x2 mat = float2x2((0.0f).xx, (0.0f).xx);
  float2 col = mat[i];
}

)");
}

// The form of a construction depends on its type: vectors and matrices print as constructor calls,
// structures and arrays as brace lists that initialize the declared let.
TEST_F(HlslPrinterExpressionTest, ConstructionsAndTernary) {
    auto* s = Struct("S", {{"a", f32()}, {"b", i32()}});
    auto* f = Func("f", f32(), {f32(), bool_()});
    b.Append(f->Block(), [&] {
        auto params = f->Params();
        // One scalar for a three-component vector must be spread, so it prints as
        // "float3((p0).xxx)". With one argument per component, as in the next let, the arguments
        // are listed as they are.
        b.Let("splat", b.Construct(vec(f32(), 3), params[0]));
        b.Let("vec", b.Construct(vec(f32(), 2), params[0], F(1.0f)));
        b.Let("str", b.Construct(s, params[0], I(2)));
        b.Let("arr", b.Construct(Ty().array(f32(), 2), params[0], params[0]));
        // The first column is a construct instruction and keeps its "float2(...)" call; the second
        // is a constant splat and prints as the bare "(0.0f).xx".
        b.Let("mat",
              b.Construct(Ty().mat(f32(), 2, 2), b.Construct(vec(f32(), 2), params[0], params[0]),
                          b.Splat(vec(f32(), 2), core::f32(0.0f))));
        // The operand order is false value, true value, condition, the reverse of the printed
        // order. With 0.0f, p0, p1 the text is "((p1) ? (p0) : (0.0f))", so swapping the first two
        // entries would turn the choice round.
        Vector<core::ir::Value*, 3> args{F(0.0f), params[0], params[1]};
        auto* ternary =
            b.Append(mod.CreateInstruction<hlsl::ir::Ternary>(b.InstructionResult(f32()), args));
        b.Return(f, ternary);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct S {
  float a;
  int b;
};


float f(float p0, bool p1) {
  float3 splat = float3((p0).xxx);
  float2 vec = float2(p0, 1.0f);
  S str = {p0, int(2)};
  float arr[2] = {p0, p0};
  float2x2 mat = float2x2(float2(p0, p0), (0.0f).xx);
  return ((p1) ? (p0) : (0.0f));
}

)");
}

// The component count of a 32-bit load is part of the method name, as in "Load2". The F16
// functions print as the templated "Load" and "Store" instead, with the type in angle brackets.
TEST_F(HlslPrinterExpressionTest, ByteAddressBufferMethods) {
    // The variable takes the buffer type itself, not a pointer to it. Read-write access gives the
    // "RW" prefix and a register of the "u" class.
    auto* buffer = b.Var("buf", Ty().Get<hlsl::type::ByteAddressBuffer>(core::Access::kReadWrite));
    buffer->SetBindingPoint(0, 0);
    mod.root_block->Append(buffer);
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        auto* offset = b.Let("offset", U(4));
        b.Let("a",
              b.MemberCall<hlsl::ir::MemberBuiltinCall>(u32(), BuiltinFn::kLoad, buffer, offset));
        b.Let("v", b.MemberCall<hlsl::ir::MemberBuiltinCall>(vec(u32(), 2), BuiltinFn::kLoad2,
                                                             buffer, U(8)));
        // The store has no result to bind, so it stands as a statement of its own.
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(void_(), BuiltinFn::kStore, buffer, U(0), U(1));
        b.Let("h", b.MemberCall<hlsl::ir::MemberBuiltinCall>(vec(f16(), 2), BuiltinFn::kLoad2F16,
                                                             buffer, offset));
        b.Let("s", b.MemberCall<hlsl::ir::MemberBuiltinCall>(f16(), BuiltinFn::kLoadF16, buffer,
                                                             offset));
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(void_(), BuiltinFn::kStore3F16, buffer, U(0),
                                                  b.Zero(vec(f16(), 3)));
        b.Return(fn);
    });
    // The 16-bit types keep this text from the ordinary compile check, so an excuse is expected,
    // and the last check requires that its reason mentions "half".
    expect_excuse = true;
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
RWByteAddressBuffer buf : register(u0);
[numthreads(1, 1, 1)]
void main() {
  uint offset = 4u;
  uint a = buf.Load(offset);
  uint2 v = buf.Load2(8u);
  buf.Store(0u, 1u);
  vector<float16_t, 2> h = buf.Load<vector<float16_t, 2> >(offset);
  float16_t s = buf.Load<float16_t>(offset);
  buf.Store<vector<float16_t, 3> >(0u, (float16_t(0.0h)).xxx);
}

)");
    EXPECT_NE(excused.find("half"), std::string::npos) << excused;
}

// Several of these functions do not print as a call of the same name: the conversion becomes a
// type name, the texture store an indexed assignment.
TEST_F(HlslPrinterExpressionTest, HlslBuiltinCalls) {
    // The single-channel texel format still prints as the four-component "uint4", which is why the
    // stored value below has four components. Binding 1 of group 0 becomes "register(u1)".
    auto* tex =
        b.Var("t", ptr(AddressSpace::kHandle,
                       Ty().storage_texture(core::type::TextureDimension::k2d,
                                            core::TexelFormat::kR32Uint, core::Access::kWrite)));
    tex->SetBindingPoint(0, 1);
    mod.root_block->Append(tex);
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        auto* x = b.Let("x", F(1.0f));
        // HLSL's asuint keeps the bits, whereas the conversion on the next line keeps the value:
        // for 1.0f the first yields 1065353216 and the second 1.
        b.Let("u", b.Call<hlsl::ir::BuiltinCall>(u32(), BuiltinFn::kAsuint, x));
        b.Let("c", b.Call<hlsl::ir::BuiltinCall>(i32(), BuiltinFn::kConvert, x));
        b.Let("m",
              b.Call<hlsl::ir::BuiltinCall>(vec(f32(), 2), BuiltinFn::kMul,
                                            b.Zero(Ty().mat(f32(), 2, 2)), b.Zero(vec(f32(), 2))));
        // The operands are texture, coordinates and value; they print as "t[coords] = value".
        b.Call<hlsl::ir::BuiltinCall>(void_(), BuiltinFn::kTextureStore, tex, b.Zero(vec(u32(), 2)),
                                      b.Splat(vec(u32(), 4), core::u32(7)));
        auto* dims = b.Var("dims", ptr(AddressSpace::kFunction, vec(u32(), 2)));
        // The two accesses stay pointers and are not loaded, because GetDimensions writes its
        // results through these arguments. Unnamed, they print in place as "dims.x" and "dims.y".
        auto* width = b.Access(ptr(AddressSpace::kFunction, u32()), dims, U(0));
        auto* height = b.Access(ptr(AddressSpace::kFunction, u32()), dims, U(1));
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(void_(), BuiltinFn::kGetDimensions, tex, width,
                                                  height);
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
RWTexture2D<uint4> t : register(u1);
[numthreads(1, 1, 1)]
void main() {
  float x = 1.0f;
  uint u = asuint(x);
  int c = int(x);
  float2 m = mul(float2x2((0.0f).xx, (0.0f).xx), (0.0f).xx);
  t[(0u).xx] = (7u).xxxx;
  uint2 dims = (0u).xx;
  t.GetDimensions(dims.x, dims.y);
}

)");
}

// Loads of the texture and the sampler leave no statement in the text; the variables' names appear
// directly as the object and the first argument of each method.
TEST_F(HlslPrinterExpressionTest, TextureMethods) {
    auto* tex = b.Var("t", ptr(AddressSpace::kHandle,
                               Ty().sampled_texture(core::type::TextureDimension::k2d, f32())));
    // The register letter follows the kind of resource: binding 0 becomes "t0" for the texture and
    // binding 1 becomes "s1" for the sampler.
    tex->SetBindingPoint(0, 0);
    mod.root_block->Append(tex);
    auto* smp = b.Var("s", ptr(AddressSpace::kHandle,
                               Ty().Get<core::type::Sampler>(core::type::SamplerKind::kSampler)));
    smp->SetBindingPoint(0, 1);
    mod.root_block->Append(smp);
    // Sample picks its mip level from screen-space derivatives, which a fragment stage provides.
    // SampleLevel takes the level as its last argument and does not need them.
    auto* fn = b.Function("fs", vec4f(), core::ir::Function::PipelineStage::kFragment);
    b.Append(fn->Block(), [&] {
        auto* coords = b.Let("coords", b.Splat(vec(f32(), 2), core::f32(0.5f)));
        // Each call's texture is loaded before its sampler, in statements of their own: C++
        // leaves the order of two loads given as arguments of one call open.
        auto* tex1 = b.Load(tex);
        auto* sampled =
            b.Let("sampled", b.MemberCall<hlsl::ir::MemberBuiltinCall>(vec4f(), BuiltinFn::kSample,
                                                                       tex1, b.Load(smp), coords));
        auto* tex2 = b.Load(tex);
        auto* level = b.Let(
            "level", b.MemberCall<hlsl::ir::MemberBuiltinCall>(vec4f(), BuiltinFn::kSampleLevel,
                                                               tex2, b.Load(smp), coords, F(0.0f)));
        auto* tex3 = b.Load(tex);
        // Nothing reads "red", but a let is printed whether or not it is used, so the call still
        // reaches the text.
        b.Let("red", b.MemberCall<hlsl::ir::MemberBuiltinCall>(vec4f(), BuiltinFn::kGatherRed, tex3,
                                                               b.Load(smp), coords));
        b.Return(fn, b.Binary(core::BinaryOp::kAdd, vec4f(), sampled, level));
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s1);
float4 fs() {
  float2 coords = (0.5f).xx;
  float4 sampled = t.Sample(s, coords);
  float4 level = t.SampleLevel(s, coords, 0.0f);
  float4 red = t.GatherRed(s, coords);
  return (sampled + level);
}

)");
}

// Both kinds of atomic hand back the old value through a last argument: a workgroup variable goes
// through the free function, a byte address buffer through a method with a byte offset.
TEST_F(HlslPrinterExpressionTest, Atomics) {
    // The atomic type leaves no trace in the declaration, which is a plain "groupshared uint";
    // atomicity comes from the Interlocked calls.
    auto* w = b.Var("w", ptr(AddressSpace::kWorkgroup, Ty().atomic(u32())));
    mod.root_block->Append(w);
    auto* buf = b.Var("buf", Ty().Get<hlsl::type::ByteAddressBuffer>(core::Access::kReadWrite));
    buf->SetBindingPoint(0, 0);
    mod.root_block->Append(buf);
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        auto* orig = b.Var("orig", ptr(AddressSpace::kFunction, u32()));
        b.Call<hlsl::ir::BuiltinCall>(void_(), BuiltinFn::kInterlockedAdd, w, U(1), orig);
        // The loaded value and the pointer that receives the result both print as "orig", though
        // the first is read and the second is written.
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(void_(), BuiltinFn::kInterlockedMax, buf, U(0),
                                                  b.Load(orig), orig);
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
groupshared uint w;
RWByteAddressBuffer buf : register(u0);
[numthreads(1, 1, 1)]
void main() {
  uint orig = 0u;
  InterlockedAdd(w, 1u, orig);
  buf.InterlockedMax(0u, orig, orig);
}

)");
    // The 4 bytes of "w" are rounded up to 16. The buffer is not workgroup memory and adds
    // nothing.
    EXPECT_EQ(output.workgroup_info.storage_size, 16u);
    // Unsigned atomics compile with glslang as they are.
    EXPECT_EQ(excused, "");
}

// One row of the name table: the core function to call and the HLSL name expected in its place.
struct CoreBuiltinCase {
    // Becomes part of the test's name, so it must be unique in the table and made of characters
    // that googletest accepts there.
    const char* name;
    core::BuiltinFn fn;
    const char* hlsl;
};

// Joins googletest's parameters with the printer helper, so that the test body can use the
// builder, Print() and the text directly.
class HlslPrinterCoreBuiltinTest : public testing::TestWithParam<CoreBuiltinCase>,
                                   public HlslPrinterTestHelper {};

// Each builtin is called on one f32 argument in a fragment entry point (where derivatives are
// allowed); the text is compiled, so a wrong HLSL name fails.
TEST_P(HlslPrinterCoreBuiltinTest, Name) {
    const CoreBuiltinCase& c = GetParam();
    auto* fn = b.Function("fs", void_(), core::ir::Function::PipelineStage::kFragment);
    b.Append(fn->Block(), [&] {
        // The let makes the argument print as "x", which leaves the function's name as the one
        // part of the text that differs between rows.
        auto* x = b.Let("x", F(0.5f));
        b.Let("r", b.Call(f32(), c.fn, x));
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, std::string("\nvoid fs() {\n  float x = 0.5f;\n  float r = ") + c.hlsl +
                        "(x);\n}\n\n");
}

// Rows cover names that carry over and names that change, such as fract to "frac". The coarse
// fwidth prints as plain "fwidth", since HLSL has no coarse form of it, unlike ddy, whose fine
// form keeps its suffix.
const CoreBuiltinCase kCoreBuiltinCases[] = {
    {"Abs", core::BuiltinFn::kAbs, "abs"},
    {"Fract", core::BuiltinFn::kFract, "frac"},
    {"InverseSqrt", core::BuiltinFn::kInverseSqrt, "rsqrt"},
    {"Dpdx", core::BuiltinFn::kDpdx, "ddx"},
    {"DpdyFine", core::BuiltinFn::kDpdyFine, "ddy_fine"},
    {"FwidthCoarse", core::BuiltinFn::kFwidthCoarse, "fwidth"},
    {"Saturate", core::BuiltinFn::kSaturate, "saturate"},
    {"Exp2", core::BuiltinFn::kExp2, "exp2"},
    {"Round", core::BuiltinFn::kRound, "round"},
};

INSTANTIATE_TEST_SUITE_P(,
                         HlslPrinterCoreBuiltinTest,
                         testing::ValuesIn(kCoreBuiltinCases),
                         [](const auto& info) { return info.param.name; });

// Barriers return nothing and print as statements. They are called in a compute entry point, since
// a sync across the group needs a workgroup.
TEST_F(HlslPrinterExpressionTest, MultiArgumentCoreBuiltinsAndBarriers) {
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        auto* x = b.Let("x", F(0.5f));
        b.Let("l", b.Call(f32(), core::BuiltinFn::kMix, x, x, x));
        b.Let("m", b.Call(f32(), core::BuiltinFn::kFma, x, x, x));
        // The call is printed rather than folded, even though its argument is a constant: the text
        // says "countbits(7u)", not 3.
        b.Let("c", b.Call(u32(), core::BuiltinFn::kCountOneBits, U(7)));
        b.Call(void_(), core::BuiltinFn::kWorkgroupBarrier);
        b.Call(void_(), core::BuiltinFn::kStorageBarrier);
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
[numthreads(1, 1, 1)]
void main() {
  float x = 0.5f;
  float l = lerp(x, x, x);
  float m = mad(x, x, x);
  uint c = countbits(7u);
  GroupMemoryBarrierWithGroupSync();
  DeviceMemoryBarrierWithGroupSync();
}

)");
}

}  // namespace
}  // namespace lumo::hlsl::writer
