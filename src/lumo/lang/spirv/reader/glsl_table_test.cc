// GLSL as applications write it, compiled by glslangValidator at test time: one small shader per
// feature (stages, uniform blocks, std430 buffers, push constants, sampler arrays, samplers passed
// to functions, separate textures and samplers, images of each access, shared memory, barriers,
// atomics, matrix layouts, switch, loops, discard). Each is read into WGSL, which must resolve, and
// written to SPIR-V again, which must pass spirv-val; compute shaders run on a Vulkan device,
// original and round trip, and must leave equal buffers and images. A shader the reader must
// refuse names the message that says why.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/spirv/reader/reader.h"
#include "lumo/lang/spirv/reader/write_main_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/vulkan_harness_environment_test_helper.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"

namespace lumo::spirv::reader {
namespace {

struct GlslCase {
    const char* name;
    /// glslangValidator's stage name ("comp", "vert", "frag").
    const char* stage;
    const char* source;
    /// Not empty: the reader must refuse the shader with a message holding this text.
    const char* refusal = "";
    /// Compute shaders: the storage (or uniform) buffers at set 0, bindings 0, 1, ...
    std::vector<std::vector<uint32_t>> buffers = {};
    /// Indices of @p buffers bound as uniform buffers.
    std::vector<size_t> uniform_buffers = {};
    /// Storage images, bound after the buffers.
    std::vector<writer::test::StorageImage> images = {};
};

std::vector<uint32_t> TableIota(size_t count, uint32_t first) {
    std::vector<uint32_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = first + static_cast<uint32_t>(i);
    }
    return out;
}

std::vector<uint32_t> TableFloats(size_t count, float first, float step) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) {
        values[i] = first + step * static_cast<float>(i);
    }
    return writer::test::FloatWords(values);
}

// A read-only and a read-write std430 buffer and a std140 uniform block.
constexpr const char* kTableBuffers = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) readonly buffer In { uint a[8]; int b[8]; } inp;
layout(std430, set = 0, binding = 1) buffer Out { uint r[8]; int s[8]; uint total; } outp;
layout(std140, set = 0, binding = 2) uniform Params { uvec4 k; ivec2 shift; float scale; } params;
void main() {
  uint i = gl_LocalInvocationID.x;
  outp.r[i] = inp.a[i] * params.k[i % 4u] + uint(params.shift.x);
  outp.s[i] = (inp.b[i] >> params.shift.y) - int(float(i) * params.scale);
  if (i == 0u) { uint t = 0u; for (uint j = 0u; j < 8u; ++j) { t += inp.a[j]; } outp.total = t; }
}
)";

// Workgroup memory, both barriers, and every atomic on buffer and workgroup memory.
constexpr const char* kTableSharedAtomics = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) buffer Counters {
  uint add; uint mn; uint mx; uint and_; uint or_; uint xor_; int sadd; uint shared_sum;
  uint exch[8]; uint cas[8];
} c;
shared uint tile[8];
shared uint sum;
void main() {
  uint i = gl_LocalInvocationID.x;
  if (i == 0u) { sum = 0u; }
  tile[i] = i * i + 1u;
  barrier();
  uint mine = tile[7u - i];
  atomicAdd(sum, mine);
  atomicAdd(c.add, mine);
  atomicMin(c.mn, mine + 3u);
  atomicMax(c.mx, mine);
  atomicAnd(c.and_, ~(1u << i));
  atomicOr(c.or_, 1u << (i * 2u));
  atomicXor(c.xor_, mine);
  atomicAdd(c.sadd, -int(i));
  c.exch[i] = atomicExchange(c.exch[i], i + 100u);
  c.cas[i] = atomicCompSwap(c.cas[i], i, 7u) + 10u * c.cas[i];
  barrier();
  if (i == 0u) { c.shared_sum = sum; }
}
)";

// Column-major and row-major matrices in std430 and std140, a row-major array in std140, and the
// matrix strides std140 gives a mat2.
constexpr const char* kTableMatrices = R"(#version 450
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) readonly buffer M {
  mat3 a;
  layout(row_major) mat3x2 b;
  mat4x2 c;
} m;
layout(std430, set = 0, binding = 1) buffer R { vec4 v[8]; } r;
layout(std140, set = 0, binding = 2) uniform U {
  layout(row_major) mat3 rm[2];
  mat2 m2;
  layout(column_major) mat3x2 cm;
} u;
void main() {
  vec3 x = vec3(1.0, 2.0, 3.0);
  r.v[0] = vec4(m.a * x, 0.0);
  r.v[1] = vec4(m.b * x, 1.0, 2.0);
  r.v[2] = m.c[1].xyxy + m.c[3].yxyx;
  r.v[3] = vec4(u.rm[0] * x, u.rm[1][2][1]);
  r.v[4] = vec4(u.rm[1] * x, u.rm[0][1][2]);
  r.v[5] = vec4(u.m2 * vec2(2.0, 0.5), u.m2[1]);
  r.v[6] = vec4(u.cm * vec3(1.0, 0.0, -1.0), u.cm[2]);
  r.v[7] = vec4(transpose(m.b) * vec2(1.0, -1.0), determinant(m.a));
}
)";

// Row-major mat2x3 members of a std430 block: memory holds three rows of two floats (24 bytes,
// less than a column-major mat2x3 takes, aligned to 8 where a mat2x3 is aligned to 16), and the
// members after them sit right behind.
constexpr const char* kTableRowMajorMat2x3 = R"(#version 450
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer B {
  vec2 lead;
  layout(row_major) mat2x3 m;
  vec2 after;
  layout(row_major) mat2x3 w;
  float tail;
} b;
layout(std430, set = 0, binding = 1) buffer R { vec4 v[4]; } r;
void main() {
  r.v[0] = vec4(b.m * vec2(1.0, -2.0), b.after.y);
  r.v[1] = vec4(b.m[1], b.m[0][2]);
  b.w = b.m * mat2(2.0, 1.0, 0.5, 3.0);
  b.w[0][1] = b.after.x;
  b.w[1] = b.w[1] + vec3(b.tail);
  r.v[2] = vec4(b.tail, b.w[1]);
  r.v[3] = vec4(b.w[0], b.lead.x - b.lead.y);
}
)";

// Arrays of row-major mat2x3: in std430 each matrix is three 8-byte rows (array stride 24, less
// than a column-major mat2x3 takes), in std140 three rows padded to 16 bytes (matrix stride 16,
// array stride 48). Element, column and component reads, whole-array loads, a dynamic index, and
// (std430) stores of a matrix, a column and a component.
constexpr const char* kTableRowMajorMat2x3ArrayStd430 = R"(#version 450
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer B {
  vec2 lead;
  layout(row_major) mat2x3 m[2];
  float tail;
} b;
layout(std430, set = 0, binding = 1) buffer R { vec4 v[6]; } r;
void main() {
  r.v[0] = vec4(b.m[0] * vec2(1.0, -2.0), b.tail);
  r.v[1] = vec4(b.m[1] * vec2(0.5, 3.0), b.lead.x);
  r.v[2] = vec4(b.m[1][0], b.m[0][1][2]);
  mat2x3 both[2] = b.m;
  int i = int(b.tail) & 1;
  r.v[3] = vec4(both[0][1] + both[1][0] + b.m[i][1], b.lead.y);
  b.m[1] = b.m[0] * mat2(2.0, 1.0, 0.5, 3.0);
  b.m[0][1] = vec3(b.tail, b.lead);
  b.m[0][0][2] = 7.0;
  r.v[4] = vec4(b.m[1][1], b.m[0][1].y);
  r.v[5] = vec4(b.m[0][0], 0.0);
}
)";

constexpr const char* kTableRowMajorMat2x3ArrayStd140 = R"(#version 450
layout(local_size_x = 1) in;
layout(std140, set = 0, binding = 0) uniform U {
  vec2 lead;
  layout(row_major) mat2x3 m[2];
  float tail;
} u;
layout(std430, set = 0, binding = 1) buffer R { vec4 v[5]; } r;
void main() {
  r.v[0] = vec4(u.m[0] * vec2(1.0, -2.0), u.tail);
  r.v[1] = vec4(u.m[1] * vec2(0.5, 3.0), u.lead.x);
  r.v[2] = vec4(u.m[1][0], u.m[0][1][2]);
  mat2x3 both[2] = u.m;
  r.v[3] = vec4(both[0][1] + both[1][0], u.lead.y);
  int i = int(u.tail) & 1;
  r.v[4] = vec4(u.m[i][1], u.m[i][0].z);
}
)";

// switch with several labels on one clause and default, loops with continue and break, do-while, a function with
// out and inout parameters.
constexpr const char* kTableControlFlow = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) buffer Out { int v[32]; } o;
void step_(inout int acc, out int twice, int by) { acc += by; twice = acc * 2; }
void main() {
  int i = int(gl_LocalInvocationID.x);
  int s = 0;
  switch (i) {
    case 0: s = 10; break;
    case 1:
    case 2: s = 20; break;
    case 3: s = 5; break;
    default: s = -1; break;
  }
  o.v[i] = s;
  int acc = 0;
  for (int k = 0; k < 10; ++k) {
    if ((k & 1) == 1) { continue; }
    if (k > i + 4) { break; }
    acc += k;
  }
  o.v[i + 8] = acc;
  int n = i;
  int steps = 0;
  do { n = (n & 1) == 0 ? n / 2 : 3 * n + 1; ++steps; } while (n > 1 && steps < 20);
  o.v[i + 16] = steps;
  int w = 0;
  int t = 0;
  while (true) { step_(w, t, i + 1); if (w > 10) { break; } }
  o.v[i + 24] = t;
}
)";

// A write-only storage image.
constexpr const char* kTableWriteImage = R"(#version 450
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, rgba8) uniform writeonly image2D img;
void main() {
  ivec2 p = ivec2(gl_LocalInvocationID.xy);
  imageStore(img, p, vec4(float(p.x) / 3.0, float(p.y) / 3.0, 0.25, 1.0));
}
)";

constexpr const char* kTableVertex = R"(#version 450
layout(set = 0, binding = 0) uniform Camera { mat4 view_proj; vec4 tint[3]; } camera;
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out int v_index;
layout(location = 2) out vec4 v_tint;
void main() {
  v_uv = uv;
  v_index = gl_VertexIndex;
  v_tint = camera.tint[gl_VertexIndex % 3];
  gl_Position = camera.view_proj * vec4(position, 1.0);
}
)";

constexpr const char* kTableFragmentDiscard = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D albedo;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
  vec4 c = texture(albedo, uv);
  if (c.a < 0.5) { discard; }
  color = c;
}
)";

constexpr const char* kTableSamplerArrayConstant = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D maps[4];
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() { color = texture(maps[1], uv) + texture(maps[3], uv); }
)";

constexpr const char* kTableSamplerArrayDynamic = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D maps[4];
layout(location = 0) in vec2 uv;
layout(location = 1) flat in int which;
layout(location = 0) out vec4 color;
void main() { color = texture(maps[which], uv); }
)";

constexpr const char* kTableSamplerParameter = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D albedo;
layout(set = 0, binding = 1) uniform sampler2D detail;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
vec4 shade(sampler2D s, vec2 at) { return texture(s, at) * 0.5; }
void main() { color = shade(albedo, uv) + shade(detail, uv * 4.0); }
)";

constexpr const char* kTableSeparateTextureSampler = R"(#version 450
layout(set = 0, binding = 0) uniform texture2D tex;
layout(set = 0, binding = 1) uniform sampler smp;
layout(set = 0, binding = 2) uniform samplerShadow cmp;
layout(set = 0, binding = 3) uniform texture2D depth;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
  color = texture(sampler2D(tex, smp), uv) * texture(sampler2DShadow(depth, cmp), vec3(uv, 0.5));
}
)";

// Read-only, write-only and read-write storage images.
constexpr const char* kTableImageAccess = R"(#version 450
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 0, binding = 0, rgba8) uniform readonly image2D src;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D dst;
layout(set = 0, binding = 2, r32f) uniform image2D acc;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  vec4 c = imageLoad(src, p);
  imageStore(dst, p, c.bgra);
  imageStore(acc, p, imageLoad(acc, p) + vec4(c.r));
}
)";

constexpr const char* kTableMemoryBarrier = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) buffer Out { uint v[8]; } o;
shared uint tile[8];
void main() {
  uint i = gl_LocalInvocationID.x;
  tile[i] = i;
  memoryBarrierShared();
  barrier();
  o.v[i] = tile[7u - i];
}
)";

constexpr const char* kTableFallthrough = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) buffer Out { int v[8]; } o;
void main() {
  int i = int(gl_LocalInvocationID.x);
  int s = 0;
  switch (i) { case 0: s = 1; case 1: s += 2; break; default: break; }
  o.v[i] = s;
}
)";

constexpr const char* kTablePushConstants = R"(#version 450
layout(local_size_x = 1) in;
layout(push_constant) uniform Push { uint offset; float scale; } pc;
layout(std430, set = 0, binding = 0) buffer Out { float v[]; } o;
void main() { o.v[pc.offset] *= pc.scale; }
)";

const std::vector<GlslCase>& GlslTableCases() {
    static const std::vector<GlslCase> cases = {
        {"Buffers",
         "comp",
         kTableBuffers,
         "",
         {TableIota(16, 3), std::vector<uint32_t>(17, 0),
          {2, 3, 5, 7, 100, 1, writer::test::FloatWords({0.5f})[0], 0}},
         {2}},
        {"SharedMemoryAndAtomics",
         "comp",
         kTableSharedAtomics,
         "",
         {[] {
             std::vector<uint32_t> c = {0, 1000, 0, 0xffffffffu, 0, 0, 5, 0};
             const std::vector<uint32_t> exch = TableIota(8, 50);
             const std::vector<uint32_t> cas = {0, 9, 2, 9, 4, 9, 6, 9};
             c.insert(c.end(), exch.begin(), exch.end());
             c.insert(c.end(), cas.begin(), cas.end());
             return c;
         }()}},
        {"Matrices",
         "comp",
         kTableMatrices,
         "",
         // std430 M: a (3 columns of 4 floats), b (row-major: 2 rows of 4), c (4 columns of 2).
         {TableFloats(12 + 8 + 8, 1.0f, 0.5f), std::vector<uint32_t>(32, 0),
          // std140 U: rm (2 x 3 rows of 4), m2 (2 columns of 4), cm (3 columns of 4).
          TableFloats(24 + 8 + 12, -3.0f, 0.25f)},
         {2}},
        {"RowMajorMat2x3Std430",
         "comp",
         kTableRowMajorMat2x3,
         "",
         // B: lead, m (3 rows of 2 floats), after, w (3 rows of 2), tail, padding; R: 4 vec4.
         {TableFloats(18, 1.5f, 0.75f), std::vector<uint32_t>(16, 0)}},
        {"RowMajorMat2x3ArrayStd430",
         "comp",
         kTableRowMajorMat2x3ArrayStd430,
         "",
         // B: lead (2 floats), m (2 x 3 rows of 2 floats), tail, padding; R: 6 vec4.
         {TableFloats(16, 1.25f, 0.5f), std::vector<uint32_t>(24, 0)}},
        {"RowMajorMat2x3ArrayStd140",
         "comp",
         kTableRowMajorMat2x3ArrayStd140,
         "",
         // U: lead (4 floats with padding), m (2 x 3 rows of 4 floats), tail, padding; R: 5 vec4.
         {TableFloats(32, -2.0f, 0.375f), std::vector<uint32_t>(20, 0)},
         {0}},
        {"ControlFlow", "comp", kTableControlFlow, "", {std::vector<uint32_t>(32, 0)}},
        {"WriteOnlyImage",
         "comp",
         kTableWriteImage,
         "",
         {},
         {},
         {writer::test::StorageImage{4, 4, {}}}},
        {"Vertex", "vert", kTableVertex},
        {"FragmentDiscard", "frag", kTableFragmentDiscard},
        {"SamplerParameter", "frag", kTableSamplerParameter},
        {"SeparateTextureAndSampler", "frag", kTableSeparateTextureSampler},
        {"ImagesOfEveryAccess", "comp", kTableImageAccess},
        // WGSL has no arrays of textures or samplers: once split, the texture array is refused.
        {"SamplerArrayConstantIndex", "frag", kTableSamplerArrayConstant,
         "arrays of textures or samplers are not supported in WGSL"},
        {"SamplerArrayDynamicIndex", "frag", kTableSamplerArrayDynamic,
         "arrays of textures or samplers are not supported in WGSL"},
        // WGSL has no push constants: the storage class has no WGSL address space.
        {"PushConstants", "comp", kTablePushConstants, "unknown SPIR-V storage class: 9"},
        // A memory barrier without an execution barrier has no WGSL counterpart.
        {"MemoryBarrierAlone", "comp", kTableMemoryBarrier, "unhandled instruction with opcode 225"},
        // WGSL's switch has no fall-through from one clause into the next.
        {"SwitchFallthrough", "comp", kTableFallthrough, "Fallthrough not permitted in WGSL"},
    };
    return cases;
}

class GlslTableTest : public ::testing::TestWithParam<GlslCase> {
  protected:
    // The binary's one harness (creating a device with the validation layer is the slow part).
    static void SetUpTestSuite() { harness_ = writer::test::VulkanHarnessEnvironment::Get(&why_); }

    static inline writer::test::VulkanComputeHarness* harness_ = nullptr;
    static inline std::string why_;
};

TEST_P(GlslTableTest, ReadsResolvesWritesAndRunsAlike) {
    const GlslCase& c = GetParam();
    std::string why;
    const std::vector<uint32_t> original = test::RunGlslang(c.stage, c.source, &why);
    ASSERT_FALSE(original.empty()) << why;
    ASSERT_EQ(test::Validate(original), "");
    EXPECT_EQ(test::WalkDifference(original), "");

    // As a device that has every WGSL feature allows them (read-write storage textures).
    Options options;
    options.wgsl_features = wgsl::AllowedFeatures::AllowAll();
    Program program = Read(original, options);
    if (*c.refusal != '\0') {
        ASSERT_FALSE(program.IsValid());
        EXPECT_NE(program.Diagnostics().Str().find(c.refusal), std::string::npos)
            << program.Diagnostics().Str();
        return;
    }
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    const std::string wgsl = wgsl::reader::test::PrintModule(program.AST());
    if (std::getenv("VELT_PRINT_WGSL") != nullptr) {
        std::printf("%s\n", wgsl.c_str());
    }
    const std::vector<uint32_t> written = test::WriteMainEntryPoint(program, &why);
    ASSERT_FALSE(written.empty()) << why << "\n" << wgsl;
    EXPECT_EQ(test::Validate(written), "") << wgsl;

    if (c.buffers.empty() && c.images.empty()) {
        return;
    }
    if (harness_ == nullptr) {
        GTEST_SKIP() << "no Vulkan device: " << why_;
    }
    writer::test::ComputeJob before;
    before.spirv = original;
    before.buffers = c.buffers;
    before.uniform_buffers = c.uniform_buffers;
    before.images = c.images;
    writer::test::ComputeJob after = before;
    after.spirv = written;
    ASSERT_EQ(harness_->Run(before), "");
    ASSERT_EQ(harness_->Run(after), "") << wgsl;
    // The original must have computed something for the comparison to mean anything.
    if (!c.buffers.empty()) {
        EXPECT_NE(before.buffers, c.buffers);
    }
    EXPECT_EQ(before.buffers, after.buffers) << wgsl;
    ASSERT_EQ(before.images.size(), after.images.size());
    for (size_t i = 0; i < before.images.size(); ++i) {
        EXPECT_EQ(before.images[i].texels, after.images[i].texels) << "image " << i << "\n" << wgsl;
    }
}

INSTANTIATE_TEST_SUITE_P(Reader,
                         GlslTableTest,
                         ::testing::ValuesIn(GlslTableCases()),
                         [](const ::testing::TestParamInfo<GlslCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader
