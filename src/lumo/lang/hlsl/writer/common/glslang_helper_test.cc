// Tests of the glslang helper: that it accepts HLSL that is valid, rejects HLSL that is not,
// excuses a rejection by glslang's message for a construct it lacks and by nothing else, tells
// the SPIR-V glslang gives another meaning than HLSL's and runs a compute shader on the Vulkan
// device.
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::hlsl::writer::test {
namespace {

// The smallest full round trip: the shader reads one word and writes another, and success shows as
// an empty error together with a filled SPIR-V vector.
TEST(GlslangHelperTest, CompilesAndValidatesACompute) {
    auto result = CompileHlsl(R"(
RWByteAddressBuffer buf : register(u0);
[numthreads(1, 1, 1)]
void main() {
  buf.Store(0u, asuint((buf.Load(4u) + 1u)));
}
)",
                              HlslStage::kCompute, "main");
    // Comparing with "" instead of testing empty() makes gtest print the compiler's message when
    // the check fails.
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.spirv.empty());
}

// The entry points are called vs and fs, so they are found only if the name passed in reaches the
// compiler; a fixed "main" would fail both.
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
    // An excuse marks a rejection as a gap in glslang. A plain undeclared name has to leave it
    // empty, or mistakes in the writer's text would pass as such gaps.
    EXPECT_EQ(result.excused, "");
    EXPECT_TRUE(result.spirv.empty());
}

// A text is compiled once per process and its result given again for the same text, stage and
// entry point: each of the three tells results apart, in whichever order they are asked for.
TEST(GlslangHelperTest, GivesEachTextStageAndEntryPointItsOwnResult) {
    // This text and the next differ only in the value stored, 1u against an undeclared name. Stage
    // and entry point are equal, so only the text can tell the two results apart.
    const std::string valid =
        "RWByteAddressBuffer buf : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
        "  buf.Store(0u, 1u);\n}\n";
    const std::string invalid =
        "RWByteAddressBuffer buf : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
        "  buf.Store(0u, undeclared);\n}\n";
    // The second pass asks again after both texts have been seen, so a remembered failure must
    // stay a failure and a remembered success a success.
    for (int pass = 0; pass < 2; pass++) {
        EXPECT_EQ(CompileHlsl(valid, HlslStage::kCompute, "main").error, "") << pass;
        EXPECT_NE(CompileHlsl(invalid, HlslStage::kCompute, "main").error, "") << pass;
    }

    // One text, two entry points: each compiles to its own function's code (it stores 1 or 2).
    const std::string two =
        "RWByteAddressBuffer buf : register(u0);\n[numthreads(1, 1, 1)]\nvoid a() {\n"
        "  buf.Store(0u, 1u);\n}\n[numthreads(1, 1, 1)]\nvoid b() {\n  buf.Store(0u, 2u);\n}\n";
    // Kept as the reference for the repeated request below. The requests run a, b, a, b, so each
    // repeat comes after the other entry point was asked for.
    const auto first_a = CompileHlsl(two, HlslStage::kCompute, "a");
    ASSERT_EQ(first_a.error, "");
    const auto first_b = CompileHlsl(two, HlslStage::kCompute, "b");
    ASSERT_EQ(first_b.error, "");
    // Without this check, a result remembered for the text alone would satisfy the two comparisons
    // that follow, since a and b would then share one module.
    EXPECT_NE(first_a.spirv, first_b.spirv);
    EXPECT_EQ(CompileHlsl(two, HlslStage::kCompute, "a").spirv, first_a.spirv);
    EXPECT_EQ(CompileHlsl(two, HlslStage::kCompute, "b").spirv, first_b.spirv);

    // One text as two stages: the SPIR-V's entry point has the stage's execution model.
    const std::string either = "float4 main() : SV_Target0 { return (0.0f).xxxx; }\n";
    // Walks the SPIR-V words to the first OpEntryPoint and returns its first operand, the
    // execution model. An instruction's first word holds its length in words in the high 16 bits
    // and its opcode in the low 16: 0x0005000f is an instruction of 5 words with opcode 15.
    auto execution_model = [](const std::vector<uint32_t>& spirv) -> int64_t {
        constexpr uint32_t kOpEntryPoint = 15;
        // Instructions start after the five header words. A length of 0 would leave i where it is
        // and loop forever, so it ends the walk.
        for (size_t i = 5; i < spirv.size() && (spirv[i] >> 16) != 0; i += spirv[i] >> 16) {
            // The bound on i + 1 keeps a module cut off right after the opcode word from being
            // read past its end.
            if ((spirv[i] & 0xffffu) == kOpEntryPoint && i + 1 < spirv.size()) {
                return spirv[i + 1];
            }
        }
        // No operand can equal this value: a uint32_t widened to int64_t is never negative, so a
        // missing entry point matches neither stage below.
        return -1;
    };
    // The numbers SPIR-V assigns to the Vertex and Fragment execution models.
    constexpr int64_t kVertex = 0;
    constexpr int64_t kFragment = 4;
    // The stages alternate within a pass, so the second pass asks for each one after the other has
    // been compiled from the same text.
    for (int pass = 0; pass < 2; pass++) {
        auto fragment = CompileHlsl(either, HlslStage::kFragment, "main");
        ASSERT_EQ(fragment.error, "") << pass;
        EXPECT_EQ(execution_model(fragment.spirv), kFragment) << pass;
        auto vertex = CompileHlsl(either, HlslStage::kVertex, "main");
        ASSERT_EQ(vertex.error, "") << pass;
        EXPECT_EQ(execution_model(vertex.spirv), kVertex) << pass;
    }
}

// One text glslang rejects: the limit that must excuse it ("" when nothing may).
struct GlslangLimitCase {
    // Becomes the last part of the gtest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    HlslStage stage;
    // The entry point must be called main, because the test passes that name for every row.
    const char* hlsl;
    // The wording before the ": " in the excuse, matched exactly; a change to the helper's wording
    // has to be made here too.
    const char* limit;
};

// Rows with a limit check that a lacking construct is recognised; rows with "" check that the
// recognition does not reach too far. Several of the latter contain a lacking construct as well as
// a fault of their own, such as an undeclared name ahead of GatherCmp, and the fault must win.
const GlslangLimitCase kGlslangLimitCases[] = {
    {"ZeroArrayCast", HlslStage::kCompute,
     "[numthreads(1, 1, 1)]\nvoid main() {\n  float a[12] = (float[12])0;\n}\n",
     "zero cast to an array type"},
    {"ZeroArrayCastReturned", HlslStage::kCompute,
     "typedef int ary_ret[4];\nary_ret f() {\n  return (int[4])0;\n}\n"
     "[numthreads(1, 1, 1)]\nvoid main() {\n  int a[4] = f();\n}\n",
     "zero cast to an array type"},
    {"Float16", HlslStage::kCompute,
     "[numthreads(1, 1, 1)]\nvoid main() {\n  float16_t h = float16_t(1.0h);\n}\n",
     "16-bit float types"},
    {"Float16Vector", HlslStage::kCompute,
     "[numthreads(1, 1, 1)]\nvoid main() {\n  vector<float16_t, 2> h = (vector<float16_t, "
     "2>)0;\n}\n",
     "16-bit float types"},
    {"Float16StructureMember", HlslStage::kCompute,
     "struct S {\n  float16_t a;\n};\n[numthreads(1, 1, 1)]\nvoid main() {\n}\n",
     "16-bit float types"},
    {"Float16TemplatedStore", HlslStage::kCompute,
     "RWByteAddressBuffer b : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
     "  b.Store<float16_t>(0u, float16_t(1.5h));\n}\n",
     "16-bit float types"},
    {"Packed4x8Dot", HlslStage::kCompute,
     "RWByteAddressBuffer b : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
     "  b.Store(0u, dot4add_u8packed(1u, 2u, 0u));\n}\n",
     "packed 4x8"},
    {"Packed4x8Unpack", HlslStage::kCompute,
     "RWByteAddressBuffer b : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
     "  int4 v = unpack_s8s32(int8_t4_packed(b.Load(0u)));\n  b.Store(4u, asuint(v.x));\n}\n",
     "packed 4x8"},
    {"InterlockedWithAnInt", HlslStage::kCompute,
     "RWByteAddressBuffer b : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
     "  int orig = 0;\n  b.InterlockedAdd(0u, int(1), orig);\n  b.Store(4u, asuint(orig));\n}\n",
     "Interlocked* of a byte-address buffer with int operands"},
    {"InterlockedOrOfLiteralZero", HlslStage::kCompute,
     "RWByteAddressBuffer b : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
     "  uint value = 0u;\n  b.InterlockedOr(0u, 0, value);\n  b.Store(4u, value);\n}\n",
     "Interlocked* of a byte-address buffer with int operands"},
    {"InterlockedCompareExchangeWithInts", HlslStage::kCompute,
     "RWByteAddressBuffer b : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
     "  int orig = 0;\n  b.InterlockedCompareExchange(0u, int(1), int(2), orig);\n"
     "  b.Store(4u, asuint(orig));\n}\n",
     "Interlocked* of a byte-address buffer with int operands"},
    {"ZeroArrayCastOfAStatic", HlslStage::kCompute,
     "static int a[4] = (int[4])0;\n[numthreads(1, 1, 1)]\nvoid main() {\n  a[0] = 1;\n}\n",
     "zero cast to an array type"},
    {"ZeroArrayCastOfAStaticConst", HlslStage::kCompute,
     "static const uint a[4] = (uint[4])0;\n[numthreads(1, 1, 1)]\nvoid main() {\n"
     "  uint x = a[1];\n}\n",
     "zero cast to an array type"},
    {"GatherCmpWithoutOffset", HlslStage::kFragment,
     "Texture2D t : register(t0);\nSamplerComparisonState k : register(s1);\n"
     "float4 main() : SV_Target0 { return t.GatherCmp(k, (0.5f).xx, 0.5f); }\n",
     "GatherCmp without an offset"},
    {"WaveInFragment", HlslStage::kFragment,
     "float4 main() : SV_Target0 { return float4(float(WaveGetLaneIndex()), 0.0f, 0.0f, 1.0f); "
     "}\n",
     "wave builtins in a fragment shader"},
    {"RasterizerOrderedView", HlslStage::kFragment,
     "RasterizerOrderedTexture2D<uint4> t : register(u1);\n"
     "float4 main(float4 p : SV_Position) : SV_Target0 {\n  t[uint2(p.xy)] = (1u).xxxx;\n"
     "  return (0.0f).xxxx;\n}\n",
     "rasterizer-ordered views"},
    {"LdexpOfAFloatExponent", HlslStage::kCompute,
     "RWByteAddressBuffer b : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
     "  b.Store(0u, asuint(ldexp(asfloat(b.Load(0u)), asfloat(b.Load(4u)))));\n}\n",
     "ldexp with a float exponent"},
    {"AnyOfAScalar", HlslStage::kCompute,
     "RWByteAddressBuffer b : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
     "  bool a = (b.Load(0u) == 1u);\n  b.Store(4u, uint(any(a)));\n}\n",
     "any() or all() of a scalar"},
    // Writer faults beside or inside a construct glslang lacks are not excused by it.
    {"UndeclaredNameBesideFloat16", HlslStage::kCompute,
     "[numthreads(1, 1, 1)]\nvoid main() {\n  int float16_t_count = undeclared;\n}\n", ""},
    {"WrongTypeBeforeAZeroArrayCast", HlslStage::kCompute,
     "struct S {\n  int a;\n};\n[numthreads(1, 1, 1)]\nvoid main() {\n  S s = (S)0;\n"
     "  float f = s;\n  float a[2] = (float[2])0;\n}\n",
     ""},
    {"UndeclaredNameBeforeGatherCmp", HlslStage::kFragment,
     "Texture2D t : register(t0);\nSamplerComparisonState k : register(s1);\n"
     "float4 main() : SV_Target0 {\n  float x = undeclared;\n"
     "  return t.GatherCmp(k, (0.5f).xx, x);\n}\n",
     ""},
    {"WrongTypeBeforeAnInterlocked", HlslStage::kCompute,
     "RWByteAddressBuffer b : register(u0);\n[numthreads(1, 1, 1)]\nvoid main() {\n"
     "  int orig = 0;\n  float3x3 m = b;\n  b.InterlockedAdd(0u, int(1), orig);\n}\n",
     ""},
    // The level appended to an RWTexture's Load: the text's fault, which glslang calls
    // ambiguous.
    {"RWTextureLoadWithALevel", HlslStage::kCompute,
     "RWTexture2D<float4> t : register(u1);\nRWByteAddressBuffer b : register(u0);\n"
     "[numthreads(1, 1, 1)]\nvoid main() {\n  float4 v = t.Load(int3(int2(1, 2), 0));\n"
     "  b.Store(0u, asuint(v.x));\n}\n",
     ""},
};

// Holds no state of its own; it ties the table's row type to the TEST_P body and its
// instantiation.
class GlslangLimitTest : public testing::TestWithParam<GlslangLimitCase> {};

TEST_P(GlslangLimitTest, ExcusedByTheMessageOnly) {
    const GlslangLimitCase& c = GetParam();
    auto result = CompileHlsl(c.hlsl, c.stage, "main");
    // A rejection is the precondition for both branches. If glslang accepts the text there is no
    // message to excuse, so the row stops here and prints the text.
    ASSERT_NE(result.error, "") << "glslang now takes this text:\n" << c.hlsl;
    if (c.limit[0] == '\0') {
        EXPECT_EQ(result.excused, "") << result.error;
    } else {
        // rfind with a start position of 0 can match only at the beginning, so this is a prefix
        // test: "16-bit float types: " followed by anything gives 0, and an excuse that has the
        // limit further in gives npos.
        EXPECT_EQ(result.excused.rfind(std::string(c.limit) + ": ", 0), 0u)
            << result.excused << "\n"
            << result.error;
        // The error may span several lines, but the excuse has to stay on one.
        EXPECT_EQ(result.excused.find('\n'), std::string::npos) << result.excused;
    }
}

// The instantiation prefix is left empty, so a row runs under a name such as
// GlslangLimitTest.ExcusedByTheMessageOnly/Float16.
INSTANTIATE_TEST_SUITE_P(,
                         GlslangLimitTest,
                         testing::ValuesIn(kGlslangLimitCases),
                         [](const testing::TestParamInfo<GlslangLimitCase>& info) {
                             return std::string(info.param.name);
                         });

// The text alone excuses nothing: only an error that is glslang's message for the construct.
TEST(GlslangHelperTest, ExcusesNoTextWithoutItsMessage) {
    // The first argument is the HLSL text and the second the error. With no error there is nothing
    // to excuse, even though the text uses a 16-bit float.
    EXPECT_EQ(GlslangException("float16_t h;", ""), "");
    // The text names a rasterizer-ordered view, but the error is about an unrelated x, so the
    // construct must not cover for it.
    EXPECT_EQ(GlslangException("RasterizerOrderedTexture2D<float4> t;",
                               "glslang: ERROR: 0:1: 'x' : unknown variable \n"),
              "");
    EXPECT_EQ(
        GlslangException("bool b = any(a);", "glslang: ERROR: 0:1: 'a' : unknown variable \n"), "");
    // The reverse case: the text is empty and the message alone earns the excuse. This message
    // comes from the SPIR-V validator, so errors found after glslang has finished can be excused
    // too.
    EXPECT_NE(GlslangException("", "spirv-val: 12: Expected operand to be vector bool: Any\n"), "");
    // A follow-on error belongs to the construct on its line only.
    EXPECT_NE(GlslangException("",
                               "glslang: ERROR: 0:3: 'float16_t' : unknown variable \n"
                               "ERROR: 0:3: ';' : Expected \n"),
              "");
    EXPECT_EQ(GlslangException("",
                               "glslang: ERROR: 0:3: 'float16_t' : unknown variable \n"
                               "ERROR: 0:4: ';' : Expected \n"),
              "");
    // A link error names no construct, so a missing entry point stays a plain failure.
    EXPECT_EQ(GlslangException("",
                               "glslang link: ERROR: Linking compute stage: Missing entry "
                               "point: Each stage requires one entry point\n"),
              "");
}

// glslang compiles a byte-address buffer's GetDimensions to a length in 4-byte words and HLSL's
// exclusive prefix scans to inclusive ones: such a run is not made, and says why.
TEST(GlslangHelperTest, RunsNothingGlslangGivesAnotherMeaning) {
    struct Case {
        const char* hlsl;
        // A fragment of the expected reason, looked for both in what GlslangMiscompiles returns
        // and in the skip text of the run.
        const char* why;
    };
    const Case kCases[] = {
        {"RWByteAddressBuffer data : register(u0);\nRWByteAddressBuffer result : register(u1);\n"
         "[numthreads(1, 1, 1)]\nvoid main() {\n  uint n = 0u;\n  data.GetDimensions(n);\n"
         "  result.Store(0u, n);\n}\n",
         "4-byte words"},
        {"RWByteAddressBuffer buf : register(u0);\n[numthreads(4, 1, 1)]\nvoid main() {\n"
         "  uint lane = WaveGetLaneIndex();\n  buf.Store((lane * 4u), WavePrefixSum((lane + "
         "1u)));\n"
         "}\n",
         "inclusive scans"},
    };
    for (const Case& c : kCases) {
        auto compiled = CompileHlsl(c.hlsl, HlslStage::kCompute, "main");
        // Both texts compile without an error, so the changed meaning cannot be noticed from the
        // compile result and needs the separate check below.
        ASSERT_EQ(compiled.error, "") << c.hlsl;
        EXPECT_NE(GlslangMiscompiles(compiled.spirv, c.hlsl).find(c.why), std::string::npos)
            << c.hlsl;
        HlslComputeJob job;
        job.hlsl = c.hlsl;
        // Six words make the first case's two meanings differ: HLSL's length is 24 bytes,
        // glslang's is 6. In the second, a wave of four lanes adding 1, 2, 3, 4 gives 0, 1, 3, 6
        // as an exclusive scan and 1, 3, 6, 10 as an inclusive one. That text declares only u0 and
        // has no use for the second buffer.
        job.buffers = {std::vector<uint32_t>(6, 0u), {0u}};
        std::string skip;
        // A run that is not made is no failure: the returned error stays empty and the reason goes
        // to skip.
        EXPECT_EQ(RunHlslCompute(job, &skip), "");
        EXPECT_NE(skip.find(c.why), std::string::npos) << skip;
    }
    // A texture's GetDimensions and a reduction mean the same to both.
    const char* kSame =
        "Texture1D<float4> t : register(t1);\nRWByteAddressBuffer b : register(u0);\n"
        "[numthreads(4, 1, 1)]\nvoid main() {\n  uint w = 0u;\n  t.GetDimensions(w);\n"
        "  b.Store(0u, (w + WaveActiveSum(1u)));\n}\n";
    // Compiled but not run, so this half of the test needs no Vulkan device.
    auto compiled = CompileHlsl(kSame, HlslStage::kCompute, "main");
    ASSERT_EQ(compiled.error, "");
    EXPECT_EQ(GlslangMiscompiles(compiled.spirv, kSame), "");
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
    // The shader adds to what it loads, so the result depends on these words reaching the device
    // as well as on the stores coming back.
    job.buffers = {{1, 2, 3, 4}};
    std::string skip;
    std::string error = RunHlslCompute(job, &skip);
    // Looked at before the error and the buffers: when the run was not made, the buffers hold no
    // result to compare. GTEST_SKIP also returns from the test.
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_EQ(error, "");
    // Invocation x stores x * 10 plus the old word: 0 + 1, 10 + 2, 20 + 3 and 30 + 4. The results
    // replace the inputs in the same job.buffers entry.
    EXPECT_EQ(job.buffers[0], (std::vector<uint32_t>{1, 12, 23, 34}));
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
    // The first buffer backs b0 and the second u1, so the position in this list matches the
    // register number whatever the register's letter.
    job.buffers = {{1, 2, 3, 4}, {0}};
    // Lists positions in job.buffers: buffer 0 is bound as a constant buffer, while buffer 1 stays
    // a writable one.
    job.uniform_buffers = {0};
    std::string skip;
    std::string error = RunHlslCompute(job, &skip);
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_EQ(error, "");
    // u[0] is (1, 2, 3, 4), so y + w is 2 + 4. Reading two separate components also checks how the
    // words are laid out within the uint4.
    EXPECT_EQ(job.buffers[1], (std::vector<uint32_t>{6}));
}

}  // namespace
}  // namespace lumo::hlsl::writer::test
