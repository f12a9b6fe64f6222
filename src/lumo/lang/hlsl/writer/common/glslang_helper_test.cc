// Tests of the glslang helper: that it accepts HLSL that is valid, rejects HLSL that is not,
// rewrites zero-array declarations, makes the wave prefix scans exclusive and runs a compute shader
// on the Vulkan device.
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"

#include "gtest/gtest.h"

namespace lumo::hlsl::writer::test {
namespace {

TEST(GlslangHelperTest, CompilesAndValidatesACompute) {
    auto result = CompileHlsl(R"(
RWByteAddressBuffer buf : register(u0);
[numthreads(1, 1, 1)]
void main() {
  buf.Store(0u, asuint((buf.Load(4u) + 1u)));
}
)",
                              HlslStage::kCompute, "main");
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.spirv.empty());
}

TEST(GlslangHelperTest, CompilesVertexAndFragmentStages) {
    auto vertex = CompileHlsl(R"(
struct out_s {
  float4 pos : SV_Position;
};
out_s vs(uint v : SV_VertexID) {
  out_s o = (out_s)0;
  o.pos = float4(float(v), 0.0f, 0.0f, 1.0f);
  return o;
}
)",
                              HlslStage::kVertex, "vs");
    EXPECT_EQ(vertex.error, "");
    auto fragment = CompileHlsl("float4 fs() : SV_Target0 { return (0.0f).xxxx; }\n",
                                HlslStage::kFragment, "fs");
    EXPECT_EQ(fragment.error, "");
}

TEST(GlslangHelperTest, RejectsInvalidHlslWithoutAnExcuse) {
    auto result = CompileHlsl("[numthreads(1, 1, 1)]\nvoid main() { undeclared = 1; }\n",
                              HlslStage::kCompute, "main");
    EXPECT_NE(result.error, "");
    EXPECT_EQ(result.excused, "");
    EXPECT_TRUE(result.spirv.empty());
}

TEST(GlslangHelperTest, ExcusesOnlyTheListedConstructs) {
    auto result =
        CompileHlsl("[numthreads(1, 1, 1)]\nvoid main() { float16_t h = float16_t(1.0h); }\n",
                    HlslStage::kCompute, "main");
    EXPECT_NE(result.error, "");
    EXPECT_NE(result.excused.find("half"), std::string::npos) << result.excused;
    EXPECT_EQ(GlslangException("float a = 1.0f;"), "");
    EXPECT_NE(GlslangException("RasterizerOrderedTexture2D<float4> t;"), "");
    EXPECT_NE(GlslangException("x = ldexp(a, b);"), "");
    // GatherCmp: only the form without an offset.
    EXPECT_NE(GlslangException("f = t.GatherCmp(k, float3(uv, float(int(1))), 0.5f);"), "");
    EXPECT_EQ(GlslangException("f = t.GatherCmp(k, uv, 0.5f, int2(int(1), int(0)));"), "");
    // Entries that name the message excuse only that message.
    EXPECT_EQ(GlslangException("bool b = any(a);", "glslang: undeclared identifier"), "");
    EXPECT_NE(
        GlslangException("bool b = any(a);", "spirv-val: Expected operand to be vector bool: Any"),
        "");
    auto scalar_any = CompileHlsl(
        "RWByteAddressBuffer b : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() "
        "{\n  bool a = (b.Load(0u) == 1u);\n  b.Store(4u, uint(any(a)));\n}\n",
        HlslStage::kCompute, "main");
    EXPECT_NE(scalar_any.error, "");
    EXPECT_NE(scalar_any.excused.find("any()"), std::string::npos) << scalar_any.error;
    auto gather_cmp = CompileHlsl(
        "Texture2D t : register(t0);\nSamplerComparisonState k : register(s1);\n"
        "float4 fs() : SV_Target0 { return t.GatherCmp(k, (0.5f).xx, 0.5f); }\n",
        HlslStage::kFragment, "fs");
    EXPECT_NE(gather_cmp.error, "");
    EXPECT_NE(gather_cmp.excused.find("GatherCmp"), std::string::npos) << gather_cmp.excused;
}

TEST(GlslangHelperTest, RewritesZeroArrayDeclarations) {
    EXPECT_EQ(RewriteZeroArrayDeclarations("  int a[2][3] = (int[2][3])0;\n"),
              "  int a[2][3] = {{(int)0, (int)0, (int)0}, {(int)0, (int)0, (int)0}};\n");
    EXPECT_EQ(RewriteZeroArrayDeclarations("return (int[4])0;"), "return (int[4])0;");
    auto result =
        CompileHlsl("[numthreads(1, 1, 1)]\nvoid main() {\n  float a[4] = (float[4])0;\n}\n",
                    HlslStage::kCompute, "main");
    EXPECT_EQ(result.error, "");
}

// glslang counts a byte-address buffer's length in words; the rewrite turns it into bytes, as
// HLSL defines it, and leaves other GetDimensions calls alone.
TEST(GlslangHelperTest, ByteAddressBufferDimensionsAreBytes) {
    EXPECT_EQ(RewriteByteAddressBufferDimensions(
                  "RWByteAddressBuffer b : register(u0);\nTexture1D<float4> t : register(t1);\n"
                  "  b.GetDimensions(n);\n  t.GetDimensions(w);\n"),
              "RWByteAddressBuffer b : register(u0);\nTexture1D<float4> t : register(t1);\n"
              "  b.GetDimensions(n); n = (n * 4u);\n  t.GetDimensions(w);\n");
    // A read-only buffer too.
    EXPECT_EQ(RewriteByteAddressBufferDimensions(
                  "ByteAddressBuffer r : register(t0);\n  r.GetDimensions(n);\n"),
              "ByteAddressBuffer r : register(t0);\n  r.GetDimensions(n); n = (n * 4u);\n");
    HlslComputeJob job;
    job.hlsl = R"(
RWByteAddressBuffer data : register(u0);
RWByteAddressBuffer result : register(u1);
[numthreads(1, 1, 1)]
void main() {
  uint n = 0u;
  data.GetDimensions(n);
  result.Store(0u, n);
}
)";
    job.buffers = {std::vector<uint32_t>(6, 0u), {0u}};
    std::string skip;
    ASSERT_EQ(RunHlslCompute(job, &skip), "");
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    EXPECT_EQ(job.buffers[1][0], 24u);
}

TEST(GlslangHelperTest, RunsACompute) {
    HlslComputeJob job;
    job.hlsl = R"(
RWByteAddressBuffer buf : register(u0);
[numthreads(4, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  buf.Store((id.x * 4u), ((id.x * 10u) + buf.Load((id.x * 4u))));
}
)";
    job.buffers = {{1, 2, 3, 4}};
    std::string skip;
    std::string error = RunHlslCompute(job, &skip);
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(job.buffers[0], (std::vector<uint32_t>{1, 12, 23, 34}));
}

// HLSL's wave prefix scans are exclusive: lane n sees the lanes below it only (glslang alone
// would give inclusive scans). Four invocations, one subgroup on lavapipe.
TEST(GlslangHelperTest, WavePrefixScansAreExclusive) {
    HlslComputeJob job;
    job.hlsl = R"(
RWByteAddressBuffer buf : register(u0);
[numthreads(4, 1, 1)]
void main() {
  uint lane = WaveGetLaneIndex();
  buf.Store((lane * 4u), WavePrefixSum((lane + 1u)));
  buf.Store((16u + (lane * 4u)), WavePrefixProduct((lane + 1u)));
  buf.Store((32u + (lane * 4u)), uint(WavePrefixSum(float((lane + 1u)))));
}
)";
    job.buffers = {std::vector<uint32_t>(12, 0xdeadbeefu)};
    std::string skip;
    std::string error = RunHlslCompute(job, &skip);
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(job.buffers[0], (std::vector<uint32_t>{0, 1, 3, 6, 1, 1, 2, 6, 0, 1, 3, 6}));
}

// A byte-address buffer's GetDimensions is no excuse for a rejection, and the atomicLoad entry
// excuses only the InterlockedOr form it names.
TEST(GlslangHelperTest, ExcusesNameOnlyTheirConstructs) {
    EXPECT_EQ(GlslangException("  sb.GetDimensions(n);"), "");
    EXPECT_NE(GlslangException("  sb.InterlockedOr(offset, 0, value);"), "");
    EXPECT_EQ(GlslangException("  InterlockedOr(w, 0, atomic_result);"), "");
}

TEST(GlslangHelperTest, RunsAComputeOverAUniformBuffer) {
    HlslComputeJob job;
    job.hlsl = R"(
cbuffer cbuffer_u : register(b0) {
  uint4 u[1];
};
RWByteAddressBuffer buf : register(u1);
[numthreads(1, 1, 1)]
void main() {
  buf.Store(0u, (u[0].y + u[0].w));
}
)";
    job.buffers = {{1, 2, 3, 4}, {0}};
    job.uniform_buffers = {0};
    std::string skip;
    std::string error = RunHlslCompute(job, &skip);
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(job.buffers[1], (std::vector<uint32_t>{6}));
}

}  // namespace
}  // namespace lumo::hlsl::writer::test
