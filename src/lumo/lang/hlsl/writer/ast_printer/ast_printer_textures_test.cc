// Tests of the printer's texture builtins: the printed forms by builtin, dimension and kind, and
// glslang's compile (judged by spirv-val) of shaders that use every texture builtin on every
// dimension it applies to.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer_vulkan_test_helper.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"

namespace lumo::hlsl::writer::test {
namespace {

// Every texture the cases use, and a fragment entry point that gives them coordinates.
constexpr const char* kTexturePrelude = R"(
@group(0) @binding(0) var s : sampler;
@group(0) @binding(1) var sc : sampler_comparison;
@group(0) @binding(2) var t1 : texture_1d<f32>;
@group(0) @binding(3) var t2 : texture_2d<f32>;
@group(0) @binding(4) var ta : texture_2d_array<f32>;
@group(0) @binding(5) var t3 : texture_3d<f32>;
@group(0) @binding(6) var tc : texture_cube<f32>;
@group(0) @binding(7) var tca : texture_cube_array<f32>;
@group(0) @binding(8) var tms : texture_multisampled_2d<f32>;
@group(0) @binding(9) var td : texture_depth_2d;
@group(0) @binding(10) var tda : texture_depth_2d_array;
@group(0) @binding(11) var tdms : texture_depth_multisampled_2d;
@group(0) @binding(12) var tro : texture_storage_2d<rgba8unorm, read>;
@group(0) @binding(13) var trw : texture_storage_2d<r32float, read_write>;
@group(0) @binding(14) var tw : texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(15) var twa : texture_storage_2d_array<rgba8unorm, write>;
@group(0) @binding(16) var tu : texture_2d<u32>;
)";

// One row of the printing test. TextureShader wraps the body in a complete fragment shader, and
// PrintsInOrderAndCompiles searches the printed HLSL for the pieces and then compiles it. The
// pieces need not be adjacent, so text between two of them goes unchecked: the NumLayers row, for
// example, lists the declaration of lumo_tmp_1 but not the GetDimensions call that fills it.
struct TextureCase {
    // Becomes the last part of the gtest name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Statements of the fragment entry point, which has uv : vec2<f32>, xy : vec2<i32>,
    // b : f32, r : f32, layer : i32, lvl : i32, ulvl : u32 and si : u32 in scope.
    const char* body;
    // Pieces that must appear in the text, each after the previous one.
    std::vector<std::string> pieces;
};

// Builds the whole WGSL module for one row: the prelude, the entry point's opening with its
// locals, the row's statements, and the closing return. The locals all derive from pos, a runtime
// input, so arguments such as lvl or uv reach the HLSL by name and the expected pieces can spell
// them. A body shares one scope with these locals and must not declare their names again, which is
// why a second result is called c and not b.
std::string TextureShader(const char* body) {
    // The first operand has to be a std::string, because two character pointers cannot be added;
    // everything after it is then appended to that string.
    return std::string(kTexturePrelude) + R"(
@fragment fn main(@builtin(position) pos : vec4<f32>) -> @location(0) vec4<f32> {
  let uv = pos.xy;
  let xy = vec2<i32>(pos.xy);
  let b = pos.z;
  let r = pos.w;
  let layer = i32(pos.x);
  let lvl = i32(pos.y);
  let ulvl = u32(pos.y);
  let si = u32(pos.z);
)" + body +
           R"(
  return vec4<f32>();
}
)";
}

// Builds the rows by value. The query pieces follow the order in which GetDimensions fills its
// outputs: sizes first, then layers or samples, then the level count when a level is passed. So a
// 2D query without a level needs a uint2 and no swizzle, while with a level it needs a uint3 and
// takes .xy. The level count is therefore .y for 1D, .z for a cube and .w for 3D. A second query
// in the same function gets the temporary lumo_tmp_1.
std::vector<TextureCase> TextureCases() {
    // Conversions show up in the expected text only where the types differ. The i32 layer beside
    // the float uv becomes float3(uv, float(layer)), and u32(layer) becomes float(uint(layer)). In
    // the array load, xy and layer are both signed and pack into int3(xy, layer); the u32 level
    // must then be converted, which gives int4(int3(xy, layer), int(ulvl)). With the signed lvl no
    // conversion is printed: int3(xy, lvl).
    return {
        // Queries: a temporary that GetDimensions fills, and its swizzle.
        {"Dimensions2d",
         "let d = textureDimensions(t2);",
         {"uint2 lumo_tmp;", "t2.GetDimensions(lumo_tmp.x, lumo_tmp.y);", "uint2 d = lumo_tmp;"}},
        {"Dimensions2dWithLevel",
         "let d = textureDimensions(t2, lvl);",
         {"uint3 lumo_tmp;", "t2.GetDimensions(lvl, lumo_tmp.x, lumo_tmp.y, lumo_tmp.z);",
          "uint2 d = lumo_tmp.xy;"}},
        {"Dimensions1d",
         "let d = textureDimensions(t1);",
         {"uint lumo_tmp;", "t1.GetDimensions(lumo_tmp);", "uint d = lumo_tmp;"}},
        {"Dimensions1dWithLevel",
         "let d = textureDimensions(t1, 1);",
         {"uint2 lumo_tmp;", "t1.GetDimensions(1, lumo_tmp.x, lumo_tmp.y);",
          "uint d = lumo_tmp.x;"}},
        {"Dimensions3dWithLevel",
         "let d = textureDimensions(t3, ulvl);",
         {"uint4 lumo_tmp;",
          "t3.GetDimensions(ulvl, lumo_tmp.x, lumo_tmp.y, lumo_tmp.z, lumo_tmp.w);",
          "uint3 d = lumo_tmp.xyz;"}},
        {"DimensionsArrayKeepsItsSwizzle",
         "let d = textureDimensions(tca, 0);",
         {"uint4 lumo_tmp;",
          "tca.GetDimensions(0, lumo_tmp.x, lumo_tmp.y, lumo_tmp.z, lumo_tmp.w);",
          "uint2 d = lumo_tmp.xy;"}},
        {"DimensionsMultisampled",
         "let d = textureDimensions(tdms);",
         {"uint3 lumo_tmp;", "tdms.GetDimensions(lumo_tmp.x, lumo_tmp.y, lumo_tmp.z);",
          "uint2 d = lumo_tmp.xy;"}},
        {"NumLevelsCube",
         "let n = textureNumLevels(tc);",
         {"uint3 lumo_tmp;", "tc.GetDimensions(0, lumo_tmp.x, lumo_tmp.y, lumo_tmp.z);",
          "uint n = lumo_tmp.z;"}},
        {"NumLevels1dAnd3d",
         "let n = textureNumLevels(t1) + textureNumLevels(t3);",
         {"uint2 lumo_tmp;", "t1.GetDimensions(0, lumo_tmp.x, lumo_tmp.y);", "uint4 lumo_tmp_1;",
          "t3.GetDimensions(0, lumo_tmp_1.x, lumo_tmp_1.y, lumo_tmp_1.z, lumo_tmp_1.w);",
          "uint n = (lumo_tmp.y + lumo_tmp_1.w);"}},
        {"NumLayers",
         "let n = textureNumLayers(ta) + textureNumLayers(tda);",
         {"uint3 lumo_tmp;", "ta.GetDimensions(lumo_tmp.x, lumo_tmp.y, lumo_tmp.z);",
          "uint3 lumo_tmp_1;", "uint n = (lumo_tmp.z + lumo_tmp_1.z);"}},
        {"NumSamples",
         "let n = textureNumSamples(tms);",
         {"uint3 lumo_tmp;", "tms.GetDimensions(lumo_tmp.x, lumo_tmp.y, lumo_tmp.z);",
          "uint n = lumo_tmp.z;"}},
        // Sampling: a scalar WGSL result narrows HLSL's four components, except for the
        // comparisons, which return a scalar in HLSL too.
        {"Sample",
         "let a = textureSample(t2, s, uv); let c = textureSample(td, s, uv);",
         {"float4 a = t2.Sample(s, uv);", "float c = td.Sample(s, uv).x;"}},
        {"SampleBias",
         "let a = textureSampleBias(t2, s, uv, b);",
         {"float4 a = t2.SampleBias(s, uv, clamp(b, -16.0f, 15.99f));"}},
        {"SampleCompare",
         "let a = textureSampleCompare(td, sc, uv, r); let c = textureSampleCompareLevel(td, sc, "
         "uv, r);",
         {"float a = td.SampleCmp(sc, uv, r);", "float c = td.SampleCmpLevelZero(sc, uv, r);"}},
        {"SampleLevelAndGrad",
         "let a = textureSampleLevel(t3, s, vec3<f32>(uv, b), b); let c = textureSampleGrad(t2, "
         "s, uv, uv, uv); let e = textureSampleLevel(td, s, uv, lvl);",
         {"float4 a = t3.SampleLevel(s, float3(uv, b), b);",
          "float4 c = t2.SampleGrad(s, uv, uv, uv);", "float e = td.SampleLevel(s, uv, lvl).x;"}},
        {"Gather",
         "let a = textureGather(1, t2, s, uv); let c = textureGather(td, s, uv); let e = "
         "textureGather(3, tu, s, uv); let g = textureGather(0, t2, s, uv); let h = "
         "textureGather(2, t2, s, uv);",
         {"float4 a = t2.GatherGreen(s, uv);", "float4 c = td.Gather(s, uv);",
          "uint4 e = tu.GatherAlpha(s, uv);", "float4 g = t2.GatherRed(s, uv);",
          "float4 h = t2.GatherBlue(s, uv);"}},
        // glslang rejects this form (an excused rejection); the offset form compiles.
        {"GatherCompare",
         "let g = textureGatherCompare(td, sc, uv, r); let h = textureGatherCompare(td, sc, uv, "
         "r, vec2<i32>(1, -1));",
         {"float4 g = td.GatherCmp(sc, uv, r);",
          "float4 h = td.GatherCmp(sc, uv, r, int2(1, -1));"}},
        // The layer becomes the last coordinate, converted to the coordinates' type.
        {"ArrayLayer",
         "let a = textureSample(ta, s, uv, layer); let c = textureSampleCompare(tda, sc, uv, "
         "u32(layer), r);",
         {"float4 a = ta.Sample(s, float3(uv, float(layer)));",
          "float c = tda.SampleCmp(sc, float3(uv, float(uint(layer))), r);"}},
        // Loads: the level is packed after the coordinates (and layer), except on
        // multisampled (non-depth) and read_write storage textures.
        {"LoadSampled",
         "let a = textureLoad(t2, xy, lvl); let c = textureLoad(ta, xy, layer, ulvl);",
         {"float4 a = t2.Load(int3(xy, lvl));",
          "float4 c = ta.Load(int4(int3(xy, layer), int(ulvl)));"}},
        {"LoadMultisampled", "let a = textureLoad(tms, xy, si);", {"float4 a = tms.Load(xy, si);"}},
        {"LoadDepthMultisampledPacks",
         "let a = textureLoad(tdms, xy, si);",
         {"float a = tdms.Load(int3(xy, 0), si).x;"}},
        {"LoadStorage",
         "let a = textureLoad(tro, xy); let c = textureLoad(trw, xy);",
         {"float4 a = tro.Load(int3(xy, 0));", "float4 c = trw.Load(xy);"}},
        {"Store",
         "textureStore(tw, xy, vec4<f32>(b)); textureStore(twa, xy, layer, vec4<f32>(r));",
         {"tw[xy] = float4((b).xxxx);", "twa[int3(xy, layer)] = float4((r).xxxx);"}},
        // A constant signed splat is wrapped in its type.
        {"ConstantSignedSplat",
         "let a = textureLoad(tms, vec2<i32>(1), 0); let c = textureSample(t2, s, uv, "
         "vec2<i32>(-2));",
         {"float4 a = tms.Load(int2((1).xx), 0);", "float4 c = t2.Sample(s, uv, int2((-2).xx));"}},
    };
}

// Carries the row as its parameter and holds no state of its own, so rows do not depend on each
// other or on the order they run in.
class AstPrinterTextureTest : public ::testing::TestWithParam<TextureCase> {};

// Checks the text first and the compile second. A missing piece ends the row through ASSERT_NE, so
// the compile is reached only when the whole expected sequence was found.
TEST_P(AstPrinterTextureTest, PrintsInOrderAndCompiles) {
    const TextureCase& row = GetParam();
    // Takes the complete module from TextureShader, since the printer's input must be a full
    // program with an entry point and not loose statements.
    HlslRoadText text = PrintThroughHlslRoad(TextureShader(row.body));
    // Stops here when the road to HLSL failed, because a search through incomplete text would only
    // report misleading missing pieces.
    ASSERT_EQ(text.error, "") << text.hlsl;
    // Offset just past the last match. Starting each search here is what enforces the order of the
    // pieces.
    size_t at = 0;
    for (const std::string& piece : row.pieces) {
        // A piece that occurs only before the cursor counts as missing, so a declaration printed
        // after its use fails the row even though both strings are in the text.
        size_t found = text.hlsl.find(piece, at);
        // Must come before the cursor moves. npos is the largest size_t, so adding a piece's
        // length to it would wrap: npos + 15 is 14, and the next search would restart near the top
        // of the text.
        ASSERT_NE(found, std::string::npos)
            << "missing after offset " << at << ": " << piece << "\n"
            << text.hlsl;
        // Skips the whole match, so two pieces can never share characters. With "uint2 lumo_tmp;"
        // (15 characters) found at offset 200, the next search begins at 215.
        at = found + piece.size();
    }
    // The stage and the entry point name have to agree with what TextureShader writes, a fragment
    // function called main.
    HlslCompileResult compiled = CompileHlsl(text.hlsl, HlslStage::kFragment, "main");
    // A non-empty excuse marks a rejection that is put down to a known limit of glslang, as in the
    // GatherCompare row. Only the compile verdict is waived then; the printed pieces have already
    // been checked above.
    if (compiled.excused.empty()) {
        EXPECT_EQ(compiled.error, "") << text.hlsl;
    }
}

// The empty prefix keeps the names short, for example
// AstPrinterTextureTest.PrintsInOrderAndCompiles/Sample. ValuesIn copies the rows, so the
// temporary vector may go away after registration.
INSTANTIATE_TEST_SUITE_P(,
                         AstPrinterTextureTest,
                         ::testing::ValuesIn(TextureCases()),
                         [](const ::testing::TestParamInfo<TextureCase>& info) {
                             // Uses the row's name in place of gtest's default index, so a filter
                             // on one case keeps working when rows are added or moved.
                             return std::string(info.param.name);
                         });

// Every texture builtin on every dimension and kind it takes, in a fragment and a compute
// shader (the compute one without the implicit-derivative samples), through glslang and
// spirv-val.
struct CoverageCase {
    // Test name suffix, under the same rules as in TextureCase: unique in its table, with letters,
    // digits and underscores only.
    const char* name;
    // One variable declaration without attributes. The test puts "@group(0) @binding(2)" directly
    // in front of it, and the statements refer to the variable as t.
    const char* declaration;
    // Statements valid in both stages, then those valid in fragment shaders only.
    const char* both;
    // Holds the calls that WGSL allows in fragment shaders alone, because they take implicit
    // derivatives: textureSample, textureSampleBias and textureSampleCompare. It is an empty
    // string, not null, when a row has none. The statements land in the same scope as those of
    // both, so their let names must differ from the ones used there.
    const char* fragment_only;
};

// These rows expect no particular text; they only have to print and compile. Their let names must
// avoid f, f2, f3, i and u, which the test declares in the same scope, and also s, sc and t, since
// a local of that name would hide the sampler or the texture from later calls.
std::vector<CoverageCase> CoverageCases() {
    // Integer arguments vary between signed and unsigned on purpose of coverage: Sampled2dArray
    // passes its layer as 1u to the load, as i to the level sample and as u to the gather and the
    // gradient sample. That exercises the conversions into the packed coordinate for both kinds.
    // Offsets are constant vectors, as WGSL requires, and come as splats, as negative splats and
    // as separate components.
    return {
        {"Sampled1d", "var t : texture_1d<f32>;",
         "let a = textureDimensions(t); let c = textureDimensions(t, 0); let e = "
         "textureNumLevels(t); let g = textureLoad(t, i, 0); let k = textureSampleLevel(t, s, f, "
         "0.0);",
         "let m = textureSample(t, s, f);"},
        {"Sampled2d", "var t : texture_2d<f32>;",
         "let a = textureDimensions(t); let c = textureDimensions(t, 1u); let e = "
         "textureNumLevels(t); let g = textureLoad(t, vec2<i32>(i), 0); let k = "
         "textureSampleLevel(t, s, f2, 0.0, vec2<i32>(1, 2)); let l = textureSampleGrad(t, s, f2, "
         "f2, f2); let n = textureGather(0, t, s, f2); let o = textureGather(2, t, s, f2, "
         "vec2<i32>(1));",
         "let m = textureSample(t, s, f2); let p = textureSampleBias(t, s, f2, 1.0, "
         "vec2<i32>(-1));"},
        {"Sampled2dArray", "var t : texture_2d_array<f32>;",
         "let a = textureDimensions(t); let c = textureNumLayers(t); let e = "
         "textureNumLevels(t); let g = textureLoad(t, vec2<i32>(i), 1u, 0); let k = "
         "textureSampleLevel(t, s, f2, i, 0.0, vec2<i32>(1)); let n = textureGather(1, t, s, f2, "
         "u); "
         "let l = textureSampleGrad(t, s, f2, u, f2, f2);",
         "let m = textureSample(t, s, f2, i);"},
        {"Sampled3d", "var t : texture_3d<f32>;",
         "let a = textureDimensions(t); let c = textureDimensions(t, i); let e = "
         "textureNumLevels(t); let g = textureLoad(t, vec3<u32>(u), 0u); let k = "
         "textureSampleLevel(t, s, f3, 0.0, vec3<i32>(1, 0, -1)); let l = textureSampleGrad(t, s, "
         "f3, f3, f3);",
         "let m = textureSample(t, s, f3); let p = textureSampleBias(t, s, f3, f);"},
        {"SampledIntegers", "var t : texture_2d<i32>;",
         "let a = textureLoad(t, vec2<u32>(u), i); let n = textureGather(2, t, s, f2);", ""},
        {"SampledCube", "var t : texture_cube<f32>;",
         "let a = textureDimensions(t); let e = textureNumLevels(t); let k = "
         "textureSampleLevel(t, s, f3, f); let n = textureGather(3, t, s, f3); let l = "
         "textureSampleGrad(t, s, f3, f3, f3);",
         "let m = textureSample(t, s, f3); let p = textureSampleBias(t, s, f3, f);"},
        {"SampledCubeArray", "var t : texture_cube_array<f32>;",
         "let a = textureDimensions(t, 0); let c = textureNumLayers(t); let e = "
         "textureNumLevels(t); let k = textureSampleLevel(t, s, f3, u, f); let n = "
         "textureGather(0, t, s, f3, i); let l = textureSampleGrad(t, s, f3, i, f3, f3);",
         "let m = textureSampleBias(t, s, f3, i, f); let p = textureSample(t, s, f3, u);"},
        {"Multisampled2d", "var t : texture_multisampled_2d<f32>;",
         "let a = textureDimensions(t); let c = textureNumSamples(t); let g = textureLoad(t, "
         "vec2<u32>(u), i);",
         ""},
        {"Depth2d", "var t : texture_depth_2d;",
         "let a = textureDimensions(t); let e = textureNumLevels(t); let g = textureLoad(t, "
         "vec2<i32>(i), 0); let k = textureSampleLevel(t, s, f2, 0); let n = textureGather(t, s, "
         "f2); let o = textureSampleCompareLevel(t, sc, f2, f); let q = textureGatherCompare(t, "
         "sc, f2, f, vec2<i32>(1));",
         "let m = textureSample(t, s, f2); let p = textureSampleCompare(t, sc, f2, f);"},
        {"Depth2dArray", "var t : texture_depth_2d_array;",
         "let a = textureDimensions(t); let c = textureNumLayers(t); let g = textureLoad(t, "
         "vec2<i32>(i), u, 0); let o = textureSampleCompareLevel(t, sc, f2, i, f); let n = "
         "textureGather(t, s, f2, u); let e = textureNumLevels(t); let k = textureSampleLevel(t, "
         "s, f2, i, 0); let q = textureGatherCompare(t, sc, f2, u, f, vec2<i32>(-1));",
         "let m = textureSample(t, s, f2, i);"},
        {"DepthCube", "var t : texture_depth_cube;",
         "let a = textureDimensions(t); let e = textureNumLevels(t); let o = "
         "textureSampleCompareLevel(t, sc, f3, f); let n = textureGather(t, s, f3); let k = "
         "textureSampleLevel(t, s, f3, u);",
         "let p = textureSampleCompare(t, sc, f3, f); let m = textureSample(t, s, f3);"},
        {"DepthCubeArray", "var t : texture_depth_cube_array;",
         "let a = textureDimensions(t); let c = textureNumLayers(t); let k = "
         "textureSampleLevel(t, s, f3, i, 0); let e = textureNumLevels(t); let o = "
         "textureSampleCompareLevel(t, sc, f3, u, f); let n = textureGather(t, s, f3, i);",
         "let p = textureSampleCompare(t, sc, f3, u, f); let m = textureSample(t, s, f3, i);"},
        // A GatherCmp without an offset is an excused rejection, so it stands alone for cubes.
        {"DepthCubeGatherCompare", "var t : texture_depth_cube;",
         "let q = textureGatherCompare(t, sc, f3, f);", ""},
        {"DepthCubeArrayGatherCompare", "var t : texture_depth_cube_array;",
         "let q = textureGatherCompare(t, sc, f3, i, f);", ""},
        {"DepthMultisampled2d", "var t : texture_depth_multisampled_2d;",
         "let a = textureDimensions(t); let c = textureNumSamples(t); let g = textureLoad(t, "
         "vec2<i32>(i), u);",
         ""},
        {"StorageRead2d", "var t : texture_storage_2d<rgba8unorm, read>;",
         "let a = textureDimensions(t); let g = textureLoad(t, vec2<i32>(i));", ""},
        {"StorageRead2dArray", "var t : texture_storage_2d_array<rgba32float, read>;",
         "let a = textureDimensions(t); let c = textureNumLayers(t); let g = textureLoad(t, "
         "vec2<u32>(u), i);",
         ""},
        {"StorageRead1d", "var t : texture_storage_1d<r32sint, read>;",
         "let a = textureDimensions(t); let g = textureLoad(t, u);", ""},
        {"StorageWrite1d", "var t : texture_storage_1d<rgba32sint, write>;",
         "let a = textureDimensions(t); textureStore(t, u, vec4<i32>(i));", ""},
        {"StorageWrite2dArray", "var t : texture_storage_2d_array<r32uint, write>;",
         "let a = textureDimensions(t); let c = textureNumLayers(t); textureStore(t, "
         "vec2<u32>(u), i, vec4<u32>(u));",
         ""},
        {"StorageReadWrite3d", "var t : texture_storage_3d<r32float, read_write>;",
         "let a = textureDimensions(t); let g = textureLoad(t, vec3<i32>(i)); textureStore(t, "
         "vec3<i32>(i), g);",
         ""},
    };
}

// Stateless carrier of the row; both shaders are built inside the test body from the same
// declarations.
class AstPrinterTextureCoverageTest : public ::testing::TestWithParam<CoverageCase> {};

// Turns each row into two modules that share the declarations, the locals and the common
// statements, then prints and compiles each one for its own stage.
TEST_P(AstPrinterTextureCoverageTest, FragmentAndComputeCompile) {
    const CoverageCase& row = GetParam();
    // Ends right after the attributes for binding 2, so that the row's declaration completes the
    // line. Both samplers are declared for every row, including rows that use neither.
    std::string decls = std::string(R"(
@group(0) @binding(0) var s : sampler;
@group(0) @binding(1) var sc : sampler_comparison;
@group(0) @binding(2) )") +
                        row.declaration + "\n";
    // Works in both stages because it relies only on a vec4<f32> called pos, which is the position
    // parameter in the fragment shader and a let in the compute shader.
    const char* locals = R"(
  let f = pos.x;
  let f2 = pos.xy;
  let f3 = pos.xyz;
  let i = i32(pos.y);
  let u = u32(pos.z);
)";
    // The locals have to precede the row's statements, which use them. The fragment-only
    // statements follow the common ones, and the closing return satisfies the declared result
    // type.
    std::string fragment = decls +
                           "@fragment fn main(@builtin(position) pos : vec4<f32>) -> "
                           "@location(0) vec4<f32> {" +
                           locals + row.both + "\n" + row.fragment_only +
                           "\n  return vec4<f32>();\n}\n";
    // Leaves out fragment_only, whose calls are not valid in a compute shader. The swizzle
    // gid.xyzz widens the three-component id to four, so the conversion gives pos the same type as
    // in the fragment shader.
    std::string compute = decls +
                          "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) "
                          "gid : vec3<u32>) {\n  let pos = vec4<f32>(gid.xyzz);" +
                          locals + row.both + "\n}\n";
    // Each pair ties a module to the stage it must be compiled for, so the two cannot drift apart
    // inside the loop.
    for (auto [stage, wgsl] :
         {std::pair{HlslStage::kFragment, fragment}, std::pair{HlslStage::kCompute, compute}}) {
        // Names the stage in the messages of both checks below. The trace ends with the iteration,
        // so the compute pass does not inherit the fragment label.
        SCOPED_TRACE(stage == HlslStage::kFragment ? "fragment" : "compute");
        HlslRoadText text = PrintThroughHlslRoad(wgsl);
        // An ASSERT leaves the whole test body, so when the fragment shader fails to print, the
        // compute shader is not tried.
        ASSERT_EQ(text.error, "") << wgsl << "\n" << text.hlsl;
        HlslCompileResult compiled = CompileHlsl(text.hlsl, stage, "main");
        // The excuse applies to this stage alone; the loop still goes on to the next one.
        if (compiled.excused.empty()) {
            // An EXPECT, so a fragment shader that fails to compile still lets the compute shader
            // run and shows whether the problem depends on the stage.
            EXPECT_EQ(compiled.error, "") << text.hlsl;
        }
    }
}

// Gives names such as AstPrinterTextureCoverageTest.FragmentAndComputeCompile/Sampled1d; one such
// test covers both stages.
INSTANTIATE_TEST_SUITE_P(,
                         AstPrinterTextureCoverageTest,
                         ::testing::ValuesIn(CoverageCases()),
                         [](const ::testing::TestParamInfo<CoverageCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::hlsl::writer::test
