// Tests of the AST HLSL printer: WGSL in the shape the HLSL sanitizer leaves, printed and
// compared as text; whole shaders are also compiled with glslang and checked with spirv-val.
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::hlsl::writer {
namespace {

// What printing a WGSL module gave.
struct Printed {
    bool ok = false;
    std::string hlsl;
    std::string errors;
};

// Parses and resolves @p wgsl, runs CanonicalizeEntryPointIO when @p canonicalize is set, and
// prints the result.
Printed PrintWgsl(std::string_view wgsl, bool canonicalize = false) {
    Source::File file("test.wgsl", std::string(wgsl));
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    Printed out;
    if (!program.IsValid()) {
        out.errors = "input invalid: " + program.Diagnostics().Str();
        return out;
    }
    if (canonicalize) {
        ast::transform::Manager manager;
        manager.Add<ast::transform::CanonicalizeEntryPointIO>();
        ast::transform::DataMap inputs;
        ast::transform::DataMap outputs;
        program = manager.Run(program, inputs, outputs);
        if (!program.IsValid()) {
            out.errors = "canonicalized invalid: " + program.Diagnostics().Str();
            return out;
        }
    }
    ASTPrinter printer(program);
    out.ok = printer.Generate();
    out.hlsl = printer.Result();
    out.errors = printer.Diagnostics().Str();
    return out;
}


// Expects @p hlsl, the whole text of a shader, to compile with glslang and pass spirv-val.
void ExpectCompiles(const std::string& hlsl, test::HlslStage stage, const std::string& entry) {
    auto result = test::CompileHlsl(hlsl, stage, entry);
    if (!result.excused.empty()) {
        return;
    }
    EXPECT_EQ(result.error, "") << hlsl;
}

// The module-level test: registers, cbuffers, handles, private and workgroup variables, the
// structures that are written and those that are not, an array-returning function's typedef and
// a compute entry point's attribute line and appended return.
TEST(HlslAstPrinterTest, ModuleEmission) {
    auto p = PrintWgsl(R"(
enable f16;
struct S { a : f32, b : u32 }
struct U { m : mat4x3<f32>, x : f32 }
@group(0) @binding(2) var<uniform> u : U;
@group(3) @binding(1) var<uniform> u3 : vec4<f32>;
@group(0) @binding(0) var<storage, read> ro : array<u32>;
@group(0) @binding(1) var<storage, read_write> rw : array<u32>;
@group(1) @binding(0) var t : texture_2d<f32>;
@group(1) @binding(1) var st : texture_storage_2d<r32uint, write>;
@group(1) @binding(2) var sr : texture_storage_2d<r32uint, read>;
@group(1) @binding(3) var cs : sampler_comparison;
@group(1) @binding(4) var ms : texture_depth_multisampled_2d;
var<private> p1 : vec4<f32>;
var<private> p2 : i32 = 3;
var<workgroup> w : array<atomic<u32>, 4>;
fn f() -> array<f32, 4> { var s : S; return array<f32, 4>(); }
fn f_ret() {}
fn g(p : ptr<function, f32>) { *p = 1.0; }
@compute @workgroup_size(8, 8) fn main() { var x = f(); }
)");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"(struct S {
  float a;
  uint b;
};

cbuffer cbuffer_u : register(b2) {
  uint4 u[5];
};
cbuffer cbuffer_u3 : register(b1, space3) {
  uint4 u3[1];
};
ByteAddressBuffer ro : register(t0);
RWByteAddressBuffer rw : register(u1);
Texture2D<float4> t : register(t0, space1);
RWTexture2D<uint4> st : register(u1, space1);
Texture2D<uint4> sr : register(t2, space1);
SamplerComparisonState cs : register(s3, space1);
Texture2DMS<float4> ms : register(t4, space1);
static float4 p1 = float4(0.0f, 0.0f, 0.0f, 0.0f);
static int p2 = 3;
groupshared uint w[4];

typedef float f_ret_1[4];
f_ret_1 f() {
  S s = (S)0;
  return (float[4])0;
}

void f_ret() {
}

void g(inout float p) {
  p = 1.0f;
}

[numthreads(8, 8, 1)]
void main() {
  float x[4] = f();
  return;
}
)");
    ExpectCompiles(p.hlsl, test::HlslStage::kCompute, "main");
}

// A uniform buffer of 17 bytes takes two uint4 rows; a structure used both in a buffer and in a
// function variable is written once.
TEST(HlslAstPrinterTest, UniformRowsAndSharedStructure) {
    auto p = PrintWgsl(R"(
struct T { a : vec4<f32>, b : f32 }
@group(0) @binding(0) var<uniform> u : T;
@group(0) @binding(1) var<storage, read_write> s : T;
fn f() { var t : T; }
)");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"(struct T {
  float4 a;
  float b;
};

cbuffer cbuffer_u : register(b0) {
  uint4 u[2];
};
RWByteAddressBuffer s : register(u1);

void f() {
  T t = (T)0;
}
)");
}

struct TypeCase {
    const char* wgsl_type;
    const char* hlsl_decl;
};

class HlslAstPrinterTypeTest : public testing::TestWithParam<TypeCase> {};

// Each type as the declaration of a function variable `v`.
TEST_P(HlslAstPrinterTypeTest, Declaration) {
    std::string wgsl = std::string("enable f16;\nfn f() { var v : ") + GetParam().wgsl_type +
                       "; }\n";
    auto p = PrintWgsl(wgsl);
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, std::string("void f() {\n  ") + GetParam().hlsl_decl + "\n}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Types,
    HlslAstPrinterTypeTest,
    testing::Values(
        TypeCase{"mat4x3<f32>",
                 "float4x3 v = float4x3(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, "
                 "0.0f, 0.0f, 0.0f);"},
        TypeCase{"mat3x2<f16>",
                 "matrix<float16_t, 3, 2> v = matrix<float16_t, 3, 2>(float16_t(0.0h), "
                 "float16_t(0.0h), float16_t(0.0h), float16_t(0.0h), float16_t(0.0h), "
                 "float16_t(0.0h));"},
        TypeCase{"vec3<f16>",
                 "vector<float16_t, 3> v = vector<float16_t, 3>(float16_t(0.0h), "
                 "float16_t(0.0h), float16_t(0.0h));"},
        TypeCase{"vec2<bool>", "bool2 v = bool2(false, false);"},
        TypeCase{"array<i32, 3>", "int v[3] = (int[3])0;"},
        TypeCase{"array<array<vec2<f32>, 3>, 2>", "float2 v[2][3] = (float2[2][3])0;"},
        TypeCase{"f16", "float16_t v = float16_t(0.0h);"},
        TypeCase{"u32", "uint v = 0u;"}));

// Folded constants print from their value.
TEST(HlslAstPrinterTest, Constants) {
    auto p = PrintWgsl(R"(
enable f16;
fn f() {
  let a = 0.1f;
  let b = 1e-30f;
  let c = vec4<bool>(true);
  let d = -2147483647 - 1;
  let e = array<i32, 3>();
  let g = array<i32, 3>(1, 2, 3);
  let h = vec2<u32>(4294967295u);
  let i = 1 + 2;
  let j = vec2<f16>(1.0h);
  let k = 100000000.0f;
  let l = mat2x2<f32>(1.0, 0.0, 0.0, 1.0);
  let m = vec3<f32>(1.0, 2.0, 3.0);
}
)");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"(void f() {
  float a = 0.10000000149011611938f;
  float b = 1e-30f;
  bool4 c = (true).xxxx;
  int d = -2147483648;
  int e[3] = (int[3])0;
  int g[3] = {1, 2, 3};
  uint2 h = (4294967295u).xx;
  int i = 3;
  vector<float16_t, 2> j = (float16_t(1.0h)).xx;
  float k = 100000000.0f;
  float2x2 l = float2x2(float2(1.0f, 0.0f), float2(0.0f, 1.0f));
  float3 m = float3(1.0f, 2.0f, 3.0f);
}
)");
}

TEST(HlslAstPrinterTest, PrintFloat) {
    auto print32 = [](float v) {
        StringStream s;
        ASTPrinter::PrintFloat32(s, v);
        return s.str();
    };
    auto print16 = [](float v) {
        StringStream s;
        ASTPrinter::PrintFloat16(s, v);
        return s.str();
    };
    EXPECT_EQ(print32(1.0f), "1.0f");
    EXPECT_EQ(print32(0.5f), "0.5f");
    EXPECT_EQ(print32(std::numeric_limits<float>::infinity()), "0.0f /* inf */");
    EXPECT_EQ(print32(-std::numeric_limits<float>::infinity()), "0.0f /* -inf */");
    EXPECT_EQ(print32(std::numeric_limits<float>::quiet_NaN()), "0.0f /* nan */");
    EXPECT_EQ(print16(2.5f), "2.5h");
    EXPECT_EQ(print16(std::numeric_limits<float>::quiet_NaN()), "0.0h /* nan */");
}

// Structure constants: braces in place as a variable's whole initializer; elsewhere a
// `static const` declaration at module scope, the outer one named first, the inner declared
// first. The declaration lands in the main buffer before the function even when the constant is
// met while a loop header prints into a side buffer.
TEST(HlslAstPrinterTest, StructureConstants) {
    auto p = PrintWgsl(R"(
struct Light { a : f32, b : u32 }
struct Outer { l : Light, k : i32 }
fn take(l : Light) -> f32 { return l.a; }
fn take2(o : Outer) -> i32 { return o.k; }
fn f() {
  let l1 = Light(1.0, 2u);
  let t1 = take(Light(1.0, 2u)) + take(Light(1.0, 2u));
  let t2 = take2(Outer(Light(3.0, 4u), 5));
  for (var i = 0; f32(i) < take(Light(5.0, 6u)); i = i + 1) {}
}
)");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"(struct Light {
  float a;
  uint b;
};
struct Outer {
  Light l;
  int k;
};

float take(Light l) {
  return l.a;
}

int take2(Outer o) {
  return o.k;
}

static const Light c = {1.0f, 2u};
static const Light c_1 = {1.0f, 2u};
static const Light c_3 = {3.0f, 4u};
static const Outer c_2 = {c_3, 5};
static const Light c_4 = {5.0f, 6u};
void f() {
  Light l1 = {1.0f, 2u};
  float t1 = (take(c) + take(c_1));
  int t2 = take2(c_2);
  {
    for(int i = 0; (float(i) < take(c_4)); i = (i + 1)) {
    }
  }
}
)");
}

// Expressions: the nested short-circuit lowering, mul() with swapped operands, unary operators,
// swizzles.
TEST(HlslAstPrinterTest, Expressions) {
    auto p = PrintWgsl(R"(
fn f(a : bool, b : bool, d : bool, m : mat4x4<f32>, v : vec4<f32>, x : f32, i : i32) {
  let y = a && b;
  let z = a || (b && d);
  let mv = m * v;
  let vm = v * m;
  let mm = m * m;
  let sm = x * m;
  let neg = -x;
  let nb = !a;
  let ci = ~i;
  let sw = v.zyx;
}
fn g(p : ptr<function, i32>) {
  let q = *p;
  h(&(*p));
}
fn h(p : ptr<function, i32>) {}
)");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"(void f(bool a, bool b, bool d, float4x4 m, float4 v, float x, int i) {
  bool lumo_tmp = a;
  if (lumo_tmp) {
    lumo_tmp = b;
  }
  bool y = (lumo_tmp);
  bool lumo_tmp_1 = a;
  if (!lumo_tmp_1) {
    bool lumo_tmp_2 = b;
    if (lumo_tmp_2) {
      lumo_tmp_2 = d;
    }
    lumo_tmp_1 = (lumo_tmp_2);
  }
  bool z = (lumo_tmp_1);
  float4 mv = mul(v, m);
  float4 vm = mul(m, v);
  float4x4 mm = mul(m, m);
  float4x4 sm = (x * m);
  float neg = -(x);
  bool nb = !(a);
  int ci = ~(i);
  float3 sw = v.zyx;
}

void g(inout int p) {
  int q = p;
  h(p);
}

void h(inout int p) {
}
)");
}

TEST(HlslAstPrinterDump, Dump) {
    const char* src = std::getenv("AST_PRINTER_DUMP");
    if (!src) {
        GTEST_SKIP();
    }
    auto p = PrintWgsl(src, std::getenv("AST_PRINTER_CANON") != nullptr);
    printf("ok=%d\n----\n%s----\n%s\n", p.ok, p.hlsl.c_str(), p.errors.c_str());
}

}  // namespace
}  // namespace lumo::hlsl::writer
