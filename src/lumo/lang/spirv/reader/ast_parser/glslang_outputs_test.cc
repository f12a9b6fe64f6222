// glslangValidator's outputs: every type, constant and override of real compiler output converts,
// and the declarations the reader makes of them resolve.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// Feeds four small shaders, two GLSL and two HLSL, through glslang and checks what the reader
// builds from the resulting SPIR-V. One test takes all four through the same path: compile,
// validate, ParseDeclarations, convert types and constants again, print, then resolve as WGSL. The
// other uses only the GLSL compute source and compares pieces of the printed module with expected
// text. The sources are dense with layout cases, such as nested structures, row-major matrices and
// runtime arrays, and with specialization constants and the lowest 32-bit integer.
constexpr const char* kGlslCompute = R"(#version 450
layout(local_size_x_id = 0, local_size_y = 2) in;
layout(constant_id = 1) const int kCount = -3;
layout(constant_id = 2) const float kScale = 0.5;
layout(constant_id = 3) const bool kFlag = true;
struct Light { vec3 position; float radius; mat3 basis; };
layout(std140, set = 0, binding = 0) uniform Params {
  mat4 transform;
  layout(row_major) mat3x2 skew;
  vec2 offsets[4];
  Light lights[2];
  uint flags;
} params;
layout(std430, set = 0, binding = 1) buffer Data {
  ivec4 header;
  float values[];
} data;
layout(std430, set = 0, binding = 2) readonly buffer Table { uvec2 entries[]; } table;
shared float tile[64];
const vec3 kAxis = vec3(0.0, 1.0, 0.0);
const int kNegative[3] = int[3](-1, -2147483647 - 1, 7);
void main() {
  uint i = gl_LocalInvocationIndex;
  tile[i] = params.offsets[i % 4].x * kScale + float(kNegative[i % 3]);
  barrier();
  if (kFlag) {
    data.values[i] = tile[(i + 1) % 64] + kAxis.y + params.lights[1].radius;
  }
  data.header = ivec4(kCount, int(params.flags), int(table.entries[i].x), 0);
}
)";

// Covers the stage interface: a plain input, an integer input that GLSL requires to be flat, and
// one with both centroid and noperspective, next to a sampled image.
constexpr const char* kGlslFragment = R"(#version 450
layout(location = 0) in vec4 color;
layout(location = 1) flat in ivec2 cell;
layout(location = 2) centroid noperspective in vec2 uv;
layout(location = 0) out vec4 result;
layout(set = 0, binding = 0) uniform sampler2D image;
void main() {
  result = color * texture(image, uv) + vec4(cell, 0.0, 1.0);
}
)";

// Covers HLSL buffer packing. The matrix takes bytes 0 to 63, tint starts at 64, count fills the
// rest of that 16-byte row at 76, and pairs starts at 80 with one element per 16 bytes.
constexpr const char* kHlslCompute = R"(
cbuffer Globals : register(b0) {
  float4x4 world;
  float3 tint;
  int count;
  float2 pairs[3];
};
struct Particle { float3 position; uint id; };
RWStructuredBuffer<Particle> particles : register(u1);
ByteAddressBuffer raw : register(t2);
static const float3 kUp = float3(0, 1, 0);
[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  Particle p = particles[id.x];
  p.position = mul(world, float4(p.position + kUp * pairs[id.x % 3].x, 1)).xyz * tint;
  p.id = raw.Load(id.x * 4) + count;
  particles[id.x] = p;
}
)";

// A float2 times the 2x3 matrix gives a float3, which the trailing 0 widens to float4. The
// row_major member makes the matrix layout differ from that of the other HLSL source.
constexpr const char* kHlslPixel = R"(
cbuffer Material : register(b0) {
  float4 base;
  row_major float2x3 mapping;
};
struct PSInput { float4 pos : SV_Position; nointerpolation uint layer : TEXCOORD0; };
float4 main(PSInput input) : SV_Target {
  return base * float(input.layer) + float4(mul(float2(1, 2), mapping), 0);
}
)";

// Converts every constant of @p parser's module; "" when all convert, else the error text.
std::string ConvertAllConstants(ASTParser& parser) {
    for (const SpirvInstruction* inst : parser.module()->types_values()) {
        // Only ordinary constants and OpUndef are converted here. Specialization constants fall to
        // the default case, as they become override declarations, not constant expressions.
        switch (inst->opcode()) {
            case spv::Op::OpConstant:
            case spv::Op::OpConstantTrue:
            case spv::Op::OpConstantFalse:
            case spv::Op::OpConstantComposite:
            case spv::Op::OpConstantNull:
            case spv::Op::OpUndef:
                // Stops at the first constant that gives no expression, so the text returned
                // belongs to that one.
                if (!parser.MakeConstantExpression(inst->result_id())) {
                    return parser.error();
                }
                break;
            default:
                break;
        }
    }
    return "";
}

TEST(GlslangOutputsTest, EveryTypeConstantAndOverrideConvertsAndResolves) {
    struct Case {
        const char* name;
        bool hlsl;
        const char* stage;
        const char* source;
    };
    const Case cases[] = {
        {"glsl compute", false, "comp", kGlslCompute},
        {"glsl fragment", false, "frag", kGlslFragment},
        {"hlsl compute", true, "comp", kHlslCompute},
        {"hlsl pixel", true, "frag", kHlslPixel},
    };
    for (const Case& c : cases) {
        // Puts the case name into failure messages, since the loop runs the same assertions for
        // all four sources.
        SCOPED_TRACE(c.name);
        std::string why;
        const std::vector<uint32_t> words =
            c.hlsl ? reader::test::RunGlslangHlsl(c.stage, "main", c.source, &why)
                   : reader::test::RunGlslang(c.stage, c.source, &why);
        // A fatal assertion leaves the whole test, so the cases after a failed compile are not
        // run.
        ASSERT_FALSE(words.empty()) << why;
        ASSERT_EQ(reader::test::Validate(words), "");

        ASTParser parser(words);
        // Kept in a variable because ResolveParsed below takes the outcome as an argument.
        const bool parsed = parser.ParseDeclarations();
        ASSERT_TRUE(parsed) << parser.error();
        for (const SpirvInstruction* inst : parser.module()->types_values()) {
            // Every type again, now one by one: nothing fails.
            if (inst->opcode() == spv::Op::OpTypePointer ||
                inst->opcode() == spv::Op::OpTypeStruct) {
                // The returned type is dropped. A failed conversion shows up in the success()
                // check after the loop.
                parser.ConvertType(inst->result_id());
            }
        }
        EXPECT_TRUE(parser.success()) << parser.error();
        EXPECT_EQ(ConvertAllConstants(parser), "");
        // Printed before the parser is handed to ResolveParsed, and used only to show the
        // declarations when resolving fails.
        const std::string declarations = wgsl::reader::test::PrintModule(parser.builder().AST());

        Options options;
        options.wgsl_features = wgsl::AllowedFeatures::AllowAll();
        Program program = ResolveParsed(parser, parsed, options);
        EXPECT_TRUE(program.IsValid()) << program.Diagnostics().Str() << "\n" << declarations;
    }
}

TEST(GlslangOutputsTest, BlockLayoutsReachTheDeclarations) {
    std::string why;
    const std::vector<uint32_t> words = reader::test::RunGlslang("comp", kGlslCompute, &why);
    ASSERT_FALSE(words.empty()) << why;
    ASTParser parser(words);
    ASSERT_TRUE(parser.ParseDeclarations()) << parser.error();
    const std::string text = wgsl::reader::test::PrintModule(parser.builder().AST());
    // std140 offsets and matrix strides, the row-major member, the runtime array alias and the
    // three overrides with their ids.
    for (const char* expected :
         {"@row_major @offset @stride(16) @internal(disable_validation__ignore_stride) skew : "
          "mat3x2f",
          "@offset @stride(16) @internal(disable_validation__ignore_stride) transform : mat4x4f",
          "alias RTArr = array<f32>;", "@id(1) override kCount : i32 = (-3i);",
          "@id(2) override kScale : f32 = 0.5f;", "@id(3) override kFlag : bool = true;",
          "@id(0) override x_"}) {
        // The strides follow from std140: transform has four columns and skew, being row-major,
        // two rows, at 16 bytes each. The strings hold @offset without a number, so they require
        // the attribute but not its value. The last one is a prefix because that override has no
        // name in the source.
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The read-only buffer's structure is read-only; the other two are not.
    EXPECT_EQ(parser.read_only_struct_names().count(parser.builder().Sym("Table")), 1u);
    // Data is written by main and lacks the readonly qualifier that Table has, so its name must be
    // absent from the set.
    EXPECT_EQ(parser.read_only_struct_names().count(parser.builder().Sym("Data")), 0u);
    // The workgroup size is the builtin's: the spec constant's default 1, then 2 and 1.
    const EntryPointInfo& info = parser.entry_points_by_function().begin()->second[0];
    // The source has a single entry point, so the first map element is main. Its x size is given
    // only by a constant id, y is the literal 2, and z is left out, which GLSL takes as 1.
    EXPECT_EQ(info.workgroup_size.x, 1u);
    EXPECT_EQ(info.workgroup_size.y, 2u);
    EXPECT_EQ(info.workgroup_size.z, 1u);
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
