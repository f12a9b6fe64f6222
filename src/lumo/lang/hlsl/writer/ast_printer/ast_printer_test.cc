// Tests of the AST HLSL printer: WGSL in the shape the HLSL sanitizer leaves, printed and
// compared as text; whole shaders are also compiled with glslang and checked with spirv-val.
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"

#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/call.h"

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
    std::string wgsl =
        std::string("enable f16;\nfn f() { var v : ") + GetParam().wgsl_type + "; }\n";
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

void h(inout int p) {
}

void g(inout int p) {
  int q = p;
  h(p);
}
)");
}

// Statements and control flow: the two `for` forms and its `while (true)` form with the
// continuing code before each `continue`, `while` in both forms, `loop` with `break if`,
// switches with several selectors and the default-only form (a condition with side effects
// stays as a statement), an else-if chain, and the three dynamic-index setters (one per type,
// reused by a second function; constant indices assign directly).
TEST(HlslAstPrinterTest, Statements) {
    auto p = PrintWgsl(R"(fn g() -> i32 { return 1; }
fn stmts(n : i32, a : bool, b : bool, k : i32) {
  var x : i32;
  var v : vec4<f32>;
  var u : vec2<i32>;
  var m : mat4x2<f32>;
  var m23 : mat2x3<f32>;
  for (var i : i32 = 0; i < 4; i = i + 1) { x = i; }
  for (;;) { break; }
  for (var i : i32 = 0; a && b; i = i + 1) { if (x > 2) { continue; } x = x + 1; }
  var i2 = 0;
  while (i2 < n) { i2 = i2 + 1; continue; }
  while (a || b) { break; }
  loop {
    if (x > 10) { continue; }
    x = x + 1;
    continuing { x = x + 2; break if x > 100; }
  }
  switch (k) {
    case 1, 2: { x = 3; return; }
    case 3: { x = 4; break; }
    default: {}
  }
  switch (k) { default: { x = 1; } }
  switch (g()) { default: { x = 2; } }
  if (a) { x = 1; } else if (b) { x = 2; } else { x = 3; }
  v[k] = 1.0;
  v[2] = 1.0;
  u[k] = 2;
  m[k] = vec2<f32>(1.0);
  m[1] = vec2<f32>(1.0);
  m23[1][k] = 1.0;
  m23[1][2] = 1.0;
  const cc = 3;
}
fn other(k : i32) { var w : vec4<f32>; w[k] = 2.0; }
)");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"(void set_vector_element(inout float4 vec, int idx, float val) {
  vec = (idx.xxxx == int4(0, 1, 2, 3)) ? val.xxxx : vec;
}

void set_vector_element_1(inout int2 vec, int idx, int val) {
  vec = (idx.xx == int2(0, 1)) ? val.xx : vec;
}

void set_matrix_column(inout float4x2 mat, int col, float2 val) {
  switch (col) {
    case 0: mat[0] = val; break;
    case 1: mat[1] = val; break;
    case 2: mat[2] = val; break;
    case 3: mat[3] = val; break;
  }
}

void set_matrix_scalar(inout float2x3 mat, int col, int row, float val) {
  switch (col) {
    case 0:
      mat[0] = (row.xxx == int3(0, 1, 2)) ? val.xxx : mat[0];
      break;
    case 1:
      mat[1] = (row.xxx == int3(0, 1, 2)) ? val.xxx : mat[1];
      break;
  }
}

int g() {
  return 1;
}

void stmts(int n, bool a, bool b, int k) {
  int x = 0;
  float4 v = float4(0.0f, 0.0f, 0.0f, 0.0f);
  int2 u = int2(0, 0);
  float4x2 m = float4x2(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  float2x3 m23 = float2x3(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  {
    for(int i = 0; (i < 4); i = (i + 1)) {
      x = i;
    }
  }
  {
    for(; ; ) {
      break;
    }
  }
  {
    int i = 0;
    while (true) {
      bool lumo_tmp = a;
      if (lumo_tmp) {
        lumo_tmp = b;
      }
      if (!((lumo_tmp))) { break; }
      if ((x > 2)) {
        i = (i + 1);
        continue;
      }
      x = (x + 1);
      i = (i + 1);
    }
  }
  int i2 = 0;
  while((i2 < n)) {
    i2 = (i2 + 1);
    continue;
  }
  while (true) {
    bool lumo_tmp_1 = a;
    if (!lumo_tmp_1) {
      lumo_tmp_1 = b;
    }
    if (!((lumo_tmp_1))) { break; }
    break;
  }
  while (true) {
    if ((x > 10)) {
      {
        x = (x + 2);
        if ((x > 100)) { break; }
      }
      continue;
    }
    x = (x + 1);
    {
      x = (x + 2);
      if ((x > 100)) { break; }
    }
  }
  switch(k) {
    case 1:
    case 2: {
      x = 3;
      return;
      break;
    }
    case 3: {
      x = 4;
      break;
    }
    default: {
      break;
    }
  }
  do {
    x = 1;
  } while (false);
  g();
  do {
    x = 2;
  } while (false);
  if (a) {
    x = 1;
  } else {
    if (b) {
      x = 2;
    } else {
      x = 3;
    }
  }
  set_vector_element(v, k, 1.0f);
  v[2] = 1.0f;
  set_vector_element_1(u, k, 2);
  set_matrix_column(m, k, (1.0f).xx);
  m[1] = (1.0f).xx;
  set_matrix_scalar(m23, 1, k, 1.0f);
  m23[1][2] = 1.0f;
}

void other(int k) {
  float4 w = float4(0.0f, 0.0f, 0.0f, 0.0f);
  set_vector_element(w, k, 2.0f);
}
)");
}

// A `continue` repeats the continuing code of its innermost loop: after an inner `for` has
// ended, the outer loop's continuing block is back in force.
TEST(HlslAstPrinterTest, ContinuingRestoredAfterInnerLoop) {
    auto p = PrintWgsl(R"(
fn f(a : bool, b : bool) {
  var x = 0;
  loop {
    for (var i = 0; a && b; i = i + 1) {
      continue;
    }
    if (x > 3) { continue; }
    continuing { x = x + 1; break if x > 10; }
  }
}
)");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"(void f(bool a, bool b) {
  int x = 0;
  while (true) {
    {
      int i = 0;
      while (true) {
        bool lumo_tmp = a;
        if (lumo_tmp) {
          lumo_tmp = b;
        }
        if (!((lumo_tmp))) { break; }
        i = (i + 1);
        continue;
        i = (i + 1);
      }
    }
    if ((x > 3)) {
      {
        x = (x + 1);
        if ((x > 10)) { break; }
      }
      continue;
    }
    {
      x = (x + 1);
      if ((x > 10)) { break; }
    }
  }
}
)");
}

// A `for` whose continuing statement needs more than one line becomes `while (true)`: the
// initializer moves before it and the continuing lines precede every `continue` and end the
// body.
TEST(HlslAstPrinterTest, ForWithMultiLineContinuing) {
    auto p = PrintWgsl(R"(
fn f(a : bool, b : bool) {
  var c = false;
  for (var i = 0; i < 4; c = a && b) {
    if (c) { continue; }
  }
}
)");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"(void f(bool a, bool b) {
  bool c = false;
  {
    int i = 0;
    while (true) {
      if (!((i < 4))) { break; }
      if (c) {
        bool lumo_tmp = a;
        if (lumo_tmp) {
          lumo_tmp = b;
        }
        c = (lumo_tmp);
        continue;
      }
      bool lumo_tmp = a;
      if (lumo_tmp) {
        lumo_tmp = b;
      }
      c = (lumo_tmp);
    }
  }
}
)");
}

// Calls and builtins, among them the inclusive scans: an argument with side effects is bound to
// a temporary first, so it is evaluated once (`ia`); a plain argument is printed twice (`ib`,
// `ic`). The constant vec2<i32> argument of subgroupAnd goes through a temporary, a runtime one
// does not.
TEST(HlslAstPrinterTest, Calls) {
    auto p = PrintWgsl(R"(enable subgroups;
struct Light { a : f32, b : u32 }
struct Outer { l : Light, k : i32 }
fn take(l : Light) -> f32 { return l.a; }
fn take2(o : Outer) -> i32 { return o.k; }
fn side() -> f32 { return 1.0; }
fn exprs(a : bool, b : bool, c : bool, m : mat4x4<f32>, v : vec4<f32>, x : f32, i : i32, n : i32) {
  let l1 = Light(1.0, 2u);
  let t1 = take(Light(1.0, 2u)) + take(Light(1.0, 2u));
  let t2 = take2(Outer(Light(3.0, 4u), 5));
  let y = a && b;
  let z = a || (b && c);
  let mv = m * v;
  let vm = v * m;
  let mm = m * m;
  let sm = x * m;
  let neg = -x;
  let nb = !a;
  let ci = ~i;
  let sw = v.zyx;
  let folded = 1 + 2;
  let f1 = 0.1f;
  let f2 = 1e-30f;
  let bs = vec4<bool>(true);
  let mi = -2147483647 - 1;
  let za = array<i32, 3>();
  let nz = array<i32, 3>(1, 2, 3);
  let h = vec2<u32>(4294967295u);
  let sel = select(x, 2.0 * x, a);
  let sg = sign(v.xyz);
  let cb = countOneBits(i);
  let cbu = countOneBits(u32(n));
  let ex = vec2<f32>(x);
  let q = quantizeToF16(x);
  let lc = 1.5f;
  let fw = fwidthCoarse(x);
}
@fragment fn fs() -> @location(0) vec4<f32> {
  var x = subgroupAnd(vec2<i32>(1, 2));
  var r = vec2<i32>(3);
  var y = subgroupAnd(r);
  let s = subgroupShuffleDown(1.0, 1u);
  let s2 = subgroupShuffleXor(1.0, 1u);
  let ia = subgroupInclusiveAdd(side());
  let ib = subgroupInclusiveAdd(s);
  let ic = subgroupInclusiveMul(s);
  return vec4<f32>(s);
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

float side() {
  return 1.0f;
}

static const Light c_1 = {1.0f, 2u};
static const Light c_2 = {1.0f, 2u};
static const Light c_4 = {3.0f, 4u};
static const Outer c_3 = {c_4, 5};
void exprs(bool a, bool b, bool c, float4x4 m, float4 v, float x, int i, int n) {
  Light l1 = {1.0f, 2u};
  float t1 = (take(c_1) + take(c_2));
  int t2 = take2(c_3);
  bool lumo_tmp = a;
  if (lumo_tmp) {
    lumo_tmp = b;
  }
  bool y = (lumo_tmp);
  bool lumo_tmp_1 = a;
  if (!lumo_tmp_1) {
    bool lumo_tmp_2 = b;
    if (lumo_tmp_2) {
      lumo_tmp_2 = c;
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
  int folded = 3;
  float f1 = 0.10000000149011611938f;
  float f2 = 1e-30f;
  bool4 bs = (true).xxxx;
  int mi = -2147483648;
  int za[3] = (int[3])0;
  int nz[3] = {1, 2, 3};
  uint2 h = (4294967295u).xx;
  float sel = (a ? (2.0f * x) : x);
  float3 sg = float3(sign(v.xyz));
  int cb = asint(countbits(asuint(i)));
  uint cbu = countbits(uint(n));
  float2 ex = float2((x).xx);
  float q = f16tof32(f32tof16(x));
  float lc = 1.5f;
  float fw = fwidth(x);
}

float4 fs() {
  int2 lumo_tmp_3 = int2(1, 2);
  int2 x = asint(WaveActiveBitAnd(asuint(lumo_tmp_3)));
  int2 r = (3).xx;
  int2 y = asint(WaveActiveBitAnd(asuint(r)));
  float s = WaveReadLaneAt(1.0f, (WaveGetLaneIndex() + 1u));
  float s2 = WaveReadLaneAt(1.0f, (WaveGetLaneIndex() ^ 1u));
  float lumo_tmp_4 = side();
  float ia = (WavePrefixSum(lumo_tmp_4) + lumo_tmp_4);
  float ib = (WavePrefixSum(s) + s);
  float ic = (WavePrefixProduct(s) * s);
  return float4((s).xxxx);
}
)");
    // Not compiled: glslang gives the fragment stage's WaveGetLaneIndex() input no Flat
    // decoration, which spirv-val rejects.
}

// Entry points after CanonicalizeEntryPointIO: TEXCOORD and SV_ semantics, interpolation
// modifiers, "precise ", SV_Target1 for blend source 1, and the discard wrapper of a
// value-returning function.
TEST(HlslAstPrinterTest, EntryPointStructures) {
    auto p = PrintWgsl(R"(enable dual_source_blending;
struct VOut {
  @builtin(position) @invariant pos : vec4<f32>,
  @location(3) @interpolate(flat, either) a : u32,
  @location(1) @interpolate(linear, sample) b : f32,
  @location(2) @interpolate(perspective, centroid) c : f32,
}
@vertex fn vs(@builtin(vertex_index) vi : u32) -> VOut {
  var o : VOut;
  o.pos = vec4<f32>(f32(vi));
  return o;
}
struct FOut {
  @location(0) @blend_src(0) c0 : vec4<f32>,
  @location(0) @blend_src(1) c1 : vec4<f32>,
}
@fragment fn fs(@location(3) @interpolate(flat) a : u32) -> FOut {
  if (a == 0u) { discard; }
  return FOut(vec4<f32>(1.0), vec4<f32>(0.5));
}
)",
                       /*canonicalize=*/true);
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"(struct VOut {
  float4 pos;
  uint a;
  float b;
  float c;
};
struct lumo_symbol_1 {
  uint vi : SV_VertexID;
};
struct lumo_symbol_2 {
  noperspective sample float b : TEXCOORD1;
  linear centroid float c : TEXCOORD2;
  nointerpolation uint a : TEXCOORD3;
  precise float4 pos : SV_Position;
};

VOut vs_inner(uint vi) {
  VOut o = (VOut)0;
  o.pos = float4((float(vi)).xxxx);
  return o;
}

lumo_symbol_2 vs(lumo_symbol_1 lumo_symbol) {
  VOut inner_result = vs_inner(lumo_symbol.vi);
  lumo_symbol_2 wrapper_result = (lumo_symbol_2)0;
  wrapper_result.pos = inner_result.pos;
  wrapper_result.a = inner_result.a;
  wrapper_result.b = inner_result.b;
  wrapper_result.c = inner_result.c;
  return wrapper_result;
}

struct FOut {
  float4 c0;
  float4 c1;
};
struct lumo_symbol_4 {
  nointerpolation uint a : TEXCOORD3;
};
struct lumo_symbol_5 {
  float4 c0 : SV_Target0;
  float4 c1 : SV_Target1;
};

static const FOut c_1 = {(1.0f).xxxx, (0.5f).xxxx};
FOut fs_inner(uint a) {
  if (true) {
    if ((a == 0u)) {
      discard;
    }
    return c_1;
  }
  FOut unused;
  return unused;
}

lumo_symbol_5 fs(lumo_symbol_4 lumo_symbol_3) {
  FOut inner_result_1 = fs_inner(lumo_symbol_3.a);
  lumo_symbol_5 wrapper_result_1 = (lumo_symbol_5)0;
  wrapper_result_1.c0 = inner_result_1.c0;
  wrapper_result_1.c1 = inner_result_1.c1;
  return wrapper_result_1;
}
)");
    ExpectCompiles(p.hlsl, test::HlslStage::kVertex, "vs");
    ExpectCompiles(p.hlsl, test::HlslStage::kFragment, "fs");
}

// Clip distances 4 to 7 of a vertex output go to the member that the entry-point
// canonicalisation marks for " : SV_ClipDistance1".
TEST(HlslAstPrinterTest, ClipDistance1) {
    auto p = PrintWgsl(R"(
enable clip_distances;
struct VOut {
  @builtin(position) pos : vec4<f32>,
  @builtin(clip_distances) cd : array<f32, 8>,
}
@vertex fn vs() -> VOut {
  var o : VOut;
  return o;
}
)",
                       /*canonicalize=*/true);
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_NE(p.hlsl.find(" : SV_ClipDistance1;"), std::string::npos) << p.hlsl;
    EXPECT_NE(p.hlsl.find(" : SV_ClipDistance0;"), std::string::npos) << p.hlsl;
}

// A fragment input structure as the entry-point canonicalisation leaves it: perspective
// interpolation with sample sampling is "linear sample ", flat alone "nointerpolation ".
TEST(HlslAstPrinterTest, InterpolationKeywords) {
    auto p = PrintWgsl(R"(
struct FIn {
  @location(0) @interpolate(perspective, sample) a : f32,
  @location(1) @interpolate(flat) b : i32,
  @builtin(front_facing) ff : bool,
}
@fragment fn fs(i : FIn) { let x = i.a; }
)");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"(struct FIn {
  linear sample float a : TEXCOORD0;
  nointerpolation int b : TEXCOORD1;
  bool ff : SV_IsFrontFace;
};

void fs(FIn i) {
  float x = i.a;
  return;
}
)");
}

struct BuiltinCase {
    const char* wgsl_call;
    const char* hlsl_call;
};

class HlslAstPrinterBuiltinTest : public testing::TestWithParam<BuiltinCase> {};

// A builtin call as the initializer of a `let`, over runtime arguments f (f32), v (vec3<f32>),
// i (i32), u (u32) and b (bool).
TEST_P(HlslAstPrinterBuiltinTest, Call) {
    std::string wgsl = std::string(
                           "enable subgroups;\n"
                           "fn f(f : f32, v : vec3<f32>, i : i32, u : u32, b : bool) {\n"
                           "  let r = ") +
                       GetParam().wgsl_call + ";\n}\n";
    auto p = PrintWgsl(wgsl);
    ASSERT_TRUE(p.ok) << p.errors;
    auto start = p.hlsl.find(" r = ");
    ASSERT_NE(start, std::string::npos) << p.hlsl;
    auto end = p.hlsl.find(";\n", start);
    EXPECT_EQ(p.hlsl.substr(start + 5, end - start - 5), GetParam().hlsl_call);
}

INSTANTIATE_TEST_SUITE_P(
    Builtins,
    HlslAstPrinterBuiltinTest,
    testing::Values(BuiltinCase{"dpdx(f)", "ddx(f)"},
                    BuiltinCase{"dpdyFine(f)", "ddy_fine(f)"},
                    BuiltinCase{"fma(f, f, f)", "mad(f, f, f)"},
                    BuiltinCase{"fract(v)", "frac(v)"},
                    BuiltinCase{"inverseSqrt(f)", "rsqrt(f)"},
                    BuiltinCase{"mix(v, v, v)", "lerp(v, v, v)"},
                    BuiltinCase{"faceForward(v, v, v)", "faceforward(v, v, v)"},
                    BuiltinCase{"reverseBits(i)", "asint(reversebits(asuint(i)))"},
                    BuiltinCase{"reverseBits(u)", "reversebits(u)"},
                    BuiltinCase{"countOneBits(u)", "countbits(u)"},
                    BuiltinCase{"clamp(f, 0.0, 1.0)", "clamp(f, 0.0f, 1.0f)"},
                    BuiltinCase{"select(1, i, b)", "(b ? i : 1)"},
                    BuiltinCase{"vec3<f32>(f, f, f)", "float3(f, f, f)"},
                    BuiltinCase{"u32(i)", "uint(i)"},
                    BuiltinCase{"subgroupBroadcast(f, 1u)", "WaveReadLaneAt(f, 1u)"},
                    BuiltinCase{"subgroupShuffleUp(f, u)",
                                "WaveReadLaneAt(f, (WaveGetLaneIndex() - u))"},
                    BuiltinCase{"subgroupBallot(b)", "WaveActiveBallot(b)"},
                    BuiltinCase{"subgroupExclusiveMul(i)", "WavePrefixProduct(i)"},
                    BuiltinCase{"subgroupOr(i)", "asint(WaveActiveBitOr(asuint(i)))"},
                    BuiltinCase{"quadSwapDiagonal(f)", "QuadReadAcrossDiagonal(f)"},
                    BuiltinCase{"pack4xI8(vec4<i32>(i))", "uint(pack_s8(int4((i).xxxx)))"},
                    BuiltinCase{"unpack4xU8(u)", "unpack_u8u32(uint8_t4_packed(u))"}));

// Barriers print as the HLSL group-sync intrinsics.
TEST(HlslAstPrinterTest, Barriers) {
    auto p = PrintWgsl(R"(
@compute @workgroup_size(1) fn main() {
  workgroupBarrier();
  storageBarrier();
  textureBarrier();
}
)");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, R"([numthreads(1, 1, 1)]
void main() {
  GroupMemoryBarrierWithGroupSync();
  DeviceMemoryBarrierWithGroupSync();
  DeviceMemoryBarrierWithGroupSync();
  return;
}
)");
    ExpectCompiles(p.hlsl, test::HlslStage::kCompute, "main");
}

// ExtendVectorExpression appends a scalar to a vector, converting it to the element type, and
// reuses the arguments of a constructor call or replaces a zero-valued one by zero literals.
TEST(HlslAstPrinterTest, ExtendVectorExpression) {
    Source::File file("test.wgsl", R"(
fn f(v : vec2<f32>, x : f32, y : f32, i : i32, u : u32) {
  let a = v;
  let b = vec2<f32>(x, y);
  let c = vec2<f32>();
  let d = x;
  let e = vec3<u32>(u);
}
)");
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    auto* func = program.AST().Functions()[0];
    auto init = [&](size_t i) {
        return func->body->statements[i]->As<ast::VariableDeclStatement>()->variable->initializer;
    };
    ASTPrinter printer(program);
    auto print = [&](const ast::Expression* vec, const ast::Expression* scalar) {
        auto* call = printer.ExtendVectorExpression(vec, scalar);
        StringStream out;
        EXPECT_TRUE(printer.EmitExpression(out, call->Declaration()));
        return out.str();
    };
    // The scalars are the initializers' own operands: `x` of `d` and `u` inside `e`.
    const ast::Expression* x = init(3);
    const ast::Expression* u = init(4)->As<ast::CallExpression>()->args[0];
    EXPECT_EQ(print(init(0), x), "float3(v, x)");
    EXPECT_EQ(print(init(1), x), "float3(x, y, x)");
    EXPECT_EQ(print(init(2), u), "float3(0.0f, 0.0f, float(u))");
    EXPECT_EQ(print(x, u), "float2(x, float(u))");
}

// The subgroup builtins of an entry point become calls of body-less wave helpers in the
// canonicalisation; they print as the HLSL intrinsics and the helpers are not written.
TEST(HlslAstPrinterTest, WaveIntrinsicsFromCanonicalization) {
    auto p = PrintWgsl(R"(
enable subgroups;
@group(0) @binding(0) var<storage, read_write> b : array<u32, 2>;
@compute @workgroup_size(1)
fn main(@builtin(subgroup_invocation_id) id : u32, @builtin(subgroup_size) n : u32) {
  b[0] = id + n;
}
)",
                       /*canonicalize=*/true);
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_NE(p.hlsl.find("main_inner(WaveGetLaneIndex(), WaveGetLaneCount());"), std::string::npos)
        << p.hlsl;
    EXPECT_EQ(p.hlsl.find("intrinsic_wave"), std::string::npos) << p.hlsl;
}

// Calls of the body-less helpers that the entry-point canonicalisation marks with
// HLSLWaveIntrinsic print as the wave intrinsics, and the helpers themselves are not written.
TEST(HlslAstPrinterTest, WaveIntrinsicCalls) {
    using Wave = ast::transform::CanonicalizeEntryPointIO::HLSLWaveIntrinsic;
    ProgramBuilder b;
    Vector<const ast::Attribute*, 1> index_attrs{b.Create<Wave>(Wave::Kind::kLaneIndex)};
    Vector<const ast::Statement*, 1> index_body{b.Return(b.Expr(core::u32(0)))};
    b.Func("lane_index", {}, b.types.TypeU32(), std::move(index_body), std::move(index_attrs));
    Vector<const ast::Attribute*, 1> count_attrs{b.Create<Wave>(Wave::Kind::kLaneCount)};
    Vector<const ast::Statement*, 1> count_body{b.Return(b.Expr(core::u32(0)))};
    b.Func("lane_count", {}, b.types.TypeU32(), std::move(count_body), std::move(count_attrs));
    Vector<const ast::Statement*, 3> body{
        b.Decl(b.Let("i", b.Call("lane_index"))),
        b.Decl(b.Let("n", b.Call("lane_count"))),
        b.Return(b.Expr("i")),
    };
    b.Func("f", {}, b.types.TypeU32(), std::move(body));
    Program program = resolver::Resolve(b, wgsl::AllowedFeatures::AllowAll());
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    ASTPrinter printer(program);
    ASSERT_TRUE(printer.Generate()) << printer.Diagnostics().Str();
    EXPECT_EQ(printer.Result(), R"(uint f() {
  uint i = WaveGetLaneIndex();
  uint n = WaveGetLaneCount();
  return i;
}
)");
}

struct ErrorCase {
    const char* wgsl;
    const char* error;
};

class HlslAstPrinterErrorTest : public testing::TestWithParam<ErrorCase> {};

// Inputs a sanitized program can hold but HLSL cannot express fail with a diagnostic.
TEST_P(HlslAstPrinterErrorTest, Fails) {
    auto p = PrintWgsl(GetParam().wgsl);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.errors, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors,
    HlslAstPrinterErrorTest,
    testing::Values(ErrorCase{"enable quorvex_experimental_framebuffer_fetch;\n"
                              "enable quorvex_experimental_subgroup_matrix;\n",
                              // Only the first unsupported extension is reported.
                              "test.wgsl:1:8 error: HLSL backend does not support extension "
                              "'quorvex_experimental_framebuffer_fetch'\n"
                              "enable quorvex_experimental_framebuffer_fetch;\n"
                              "       ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"},
                    ErrorCase{"fn f(x : u32) -> u32 { return firstLeadingBit(x); }\n",
                              "error: Unknown builtin method: firstLeadingBit"},
                    // A failing argument fails the helper call, the bitcast and the texture
                    // call around it.
                    ErrorCase{"fn f(x : u32) -> f32 { return trunc(f32(firstLeadingBit(x))); }\n",
                              "error: Unknown builtin method: firstLeadingBit"},
                    ErrorCase{"fn f(x : u32) -> f32 { return bitcast<f32>(firstLeadingBit(x)); }\n",
                              "error: Unknown builtin method: firstLeadingBit"},
                    ErrorCase{"@group(0) @binding(0) var t : texture_2d<f32>;\n"
                              "fn f(x : u32) -> vec4<f32> {\n"
                              "  return textureLoad(t, vec2<u32>(firstLeadingBit(x)), 0);\n}\n",
                              "error: Unknown builtin method: firstLeadingBit"},
                    ErrorCase{"override o : i32 = 1;\n",
                              "error: override-expressions should have been removed with the "
                              "SubstituteOverride transform"},
                    ErrorCase{"struct In { @builtin(num_workgroups) n : vec3<u32> }\n"
                              "@compute @workgroup_size(1) fn main(i : In) {}\n",
                              "error: unsupported builtin"},
                    ErrorCase{"override n = 8;\n@compute @workgroup_size(n) fn main() {}\n",
                              "error: override-expressions should have been removed with the "
                              "SubstituteOverride transform"}));

// Extensions the printer supports pass the check.
TEST(HlslAstPrinterTest, SupportedExtensions) {
    auto p = PrintWgsl("enable f16;\nenable subgroups;\nfn f() {}\n");
    ASSERT_TRUE(p.ok) << p.errors;
    EXPECT_EQ(p.hlsl, "void f() {\n}\n");
}

}  // namespace
}  // namespace lumo::hlsl::writer
