// Tests of the image and sampler instructions: the texture builtin each sampling, gather, load,
// store and query form becomes, with its coordinates, level, offset and result conversions, and
// the forms WGSL cannot express.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// Capabilities the image declarations and instructions below need.
constexpr const char kImageCapabilities[] =
    "OpCapability SampledCubeArray\nOpCapability StorageImageExtendedFormats\n"
    "OpCapability ImageQuery\nOpCapability MinLod\n";

// A fragment shader whose main is empty, and a void function %100 "f" with @p lines as its body.
// Handles (set 0, binding = position): t2d (sampled 2D float), t2darr (2D array), tdepth (2D
// depth), tms (multisampled 2D), tcubearr (cube array), t2dint (2D of int), trg32f (rg32float,
// NonReadable), trgba8 (rgba8unorm, NonReadable), tread (rgba32float, NonWritable), trw
// (rgba32float, declared only for the cases that read and write it), tr32ui (r32uint, NonReadable);
// samplers s and sc; sampled-image types si2d, si2darr, sidepth, sicubearr, si2dint.
// f's parameters: c1 (f32), c2, c3, c4 (vecNf), i2, i3 (vecNi), u2 (vec2u), u (u32), lod, dref
// (f32), ilod (i32), texel2, texel4 (vecNf), itexel4 (vec4i), utexel (u32). Private results pv4
// (vec4f), pf (f32), pi4 (vec4i), pu4 (vec4u), pi3 (vec3i), pu2 (vec2u), pi (i32), pu (u32).
std::string ImageBodyModule(const std::string& lines) {
    // A storage image neither read-only nor write-only needs its uses to say so.
    const bool with_trw = lines.find("%trw") != std::string::npos;
    // The debug names become the identifiers in the WGSL that the tests compare: t2d, s and c2 in
    // textureSample(t2d, s, c2) come from these OpName lines, while an id without one is named
    // from its number, as %20 becomes x_20. A handle, parameter or result variable added to the
    // module has to be listed here as well before an expected text can spell it.
    std::string names;
    for (const char* name :
         {"t2d",    "t2darr", "tdepth", "tms", "tcubearr", "t2dint", "trg32f", "trgba8", "tread",
          "trw",    "tr32ui", "s",      "sc",  "c1",       "c2",     "c3",     "c4",     "i2",
          "i3",     "u2",     "u",      "lod", "dref",     "ilod",   "texel2", "texel4", "itexel4",
          "utexel", "pv4",    "pf",     "pi4", "pu4",      "pi3",    "pu2",    "pi",     "pu"}) {
        // The name, the decorations and the declaration of trw all hang on the same flag and must
        // stay in step, because an OpName or OpDecorate for an id that the module does not define
        // is invalid SPIR-V. The flag is set by the characters %trw anywhere in the lines, so a
        // body that does not want trw must not use an id that starts with them.
        if (with_trw || std::string(name) != "trw") {
            names += std::string("OpName %") + name + " \"" + name + "\"\n";
        }
    }
    std::string bindings;
    // Counts positions in the list below, not handles declared: t2d gets 0, tread 8, trw 9, tr32ui
    // 10, s 11 and sc 12. Inserting a handle in the middle renumbers those after it.
    int binding = 0;
    for (const char* handle : {"t2d", "t2darr", "tdepth", "tms", "tcubearr", "t2dint", "trg32f",
                               "trgba8", "tread", "trw", "tr32ui", "s", "sc"}) {
        if (!with_trw && std::string(handle) == "trw") {
            // The number of the absent trw is still used up, so tr32ui stays at 10 and the
            // samplers at 11 and 12 whether or not a body uses trw.
            ++binding;
            continue;
        }
        // The postfix increment gives this handle the current number and leaves the next one for
        // the following handle. Two handles with the same set and binding would clash, so one
        // counter serves textures and samplers alike.
        bindings += std::string("OpDecorate %") + handle + " DescriptorSet 0\nOpDecorate %" +
                    handle + " Binding " + std::to_string(binding++) + "\n";
    }
    // The pieces follow the section order SPIR-V demands: capabilities, entry point and mode,
    // names, decorations, types with constants and variables, then functions. The digits of
    // OpTypeImage are depth, arrayed, multisampled and sampled, so %imdepth differs from %im2d in
    // the first alone, and a last digit of 2 marks a storage image. tread and trw share one image
    // type and differ only by the NonWritable decoration. The lines land in f's entry block,
    // directly before OpReturn, so they must end in a newline, hold no terminator and avoid the
    // ids 10, 11, 100 and 101.
    return std::string(kImageCapabilities) +
           "OpEntryPoint Fragment %10 \"main\"\nOpExecutionMode %10 OriginUpperLeft\n"
           "OpName %100 \"f\"\n" +
           names + bindings +
           "OpDecorate %trg32f NonReadable\nOpDecorate %trgba8 NonReadable\n"
           "OpDecorate %tread NonWritable\nOpDecorate %tr32ui NonReadable\n"
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n"
           "%float = OpTypeFloat 32\n%int = OpTypeInt 32 1\n%uint = OpTypeInt 32 0\n"
           "%v2float = OpTypeVector %float 2\n%v3float = OpTypeVector %float 3\n"
           "%v4float = OpTypeVector %float 4\n%v2int = OpTypeVector %int 2\n"
           "%v3int = OpTypeVector %int 3\n%v4int = OpTypeVector %int 4\n"
           "%v2uint = OpTypeVector %uint 2\n%v4uint = OpTypeVector %uint 4\n"
           "%float_0 = OpConstant %float 0\n%float_1 = OpConstant %float 1\n"
           "%float_null = OpConstantNull %float\n"
           "%int_0 = OpConstant %int 0\n%int_1 = OpConstant %int 1\n%int_2 = OpConstant %int 2\n"
           "%uint_1 = OpConstant %uint 1\n%uint_2 = OpConstant %uint 2\n"
           "%offset_i = OpConstantComposite %v2int %int_1 %int_2\n"
           "%offset_u = OpConstantComposite %v2uint %uint_1 %uint_2\n"
           "%im2d = OpTypeImage %float 2D 0 0 0 1 Unknown\n"
           "%im2darr = OpTypeImage %float 2D 0 1 0 1 Unknown\n"
           "%imdepth = OpTypeImage %float 2D 1 0 0 1 Unknown\n"
           "%imms = OpTypeImage %float 2D 0 0 1 1 Unknown\n"
           "%imcubearr = OpTypeImage %float Cube 0 1 0 1 Unknown\n"
           "%im2dint = OpTypeImage %int 2D 0 0 0 1 Unknown\n"
           "%imrg32f = OpTypeImage %float 2D 0 0 0 2 Rg32f\n"
           "%imrgba8 = OpTypeImage %float 2D 0 0 0 2 Rgba8\n"
           "%imrgba32f = OpTypeImage %float 2D 0 0 0 2 Rgba32f\n"
           "%imr32ui = OpTypeImage %uint 2D 0 0 0 2 R32ui\n"
           "%sampler = OpTypeSampler\n"
           "%si2d = OpTypeSampledImage %im2d\n%si2darr = OpTypeSampledImage %im2darr\n"
           "%sidepth = OpTypeSampledImage %imdepth\n"
           "%sicubearr = OpTypeSampledImage %imcubearr\n"
           "%si2dint = OpTypeSampledImage %im2dint\n"
           "%_ptr_im2d = OpTypePointer UniformConstant %im2d\n"
           "%_ptr_im2darr = OpTypePointer UniformConstant %im2darr\n"
           "%_ptr_imdepth = OpTypePointer UniformConstant %imdepth\n"
           "%_ptr_imms = OpTypePointer UniformConstant %imms\n"
           "%_ptr_imcubearr = OpTypePointer UniformConstant %imcubearr\n"
           "%_ptr_im2dint = OpTypePointer UniformConstant %im2dint\n"
           "%_ptr_imrg32f = OpTypePointer UniformConstant %imrg32f\n"
           "%_ptr_imrgba8 = OpTypePointer UniformConstant %imrgba8\n"
           "%_ptr_imrgba32f = OpTypePointer UniformConstant %imrgba32f\n"
           "%_ptr_imr32ui = OpTypePointer UniformConstant %imr32ui\n"
           "%_ptr_sampler = OpTypePointer UniformConstant %sampler\n"
           "%t2d = OpVariable %_ptr_im2d UniformConstant\n"
           "%t2darr = OpVariable %_ptr_im2darr UniformConstant\n"
           "%tdepth = OpVariable %_ptr_imdepth UniformConstant\n"
           "%tms = OpVariable %_ptr_imms UniformConstant\n"
           "%tcubearr = OpVariable %_ptr_imcubearr UniformConstant\n"
           "%t2dint = OpVariable %_ptr_im2dint UniformConstant\n"
           "%trg32f = OpVariable %_ptr_imrg32f UniformConstant\n"
           "%trgba8 = OpVariable %_ptr_imrgba8 UniformConstant\n"
           "%tread = OpVariable %_ptr_imrgba32f UniformConstant\n" +
           (with_trw ? "%trw = OpVariable %_ptr_imrgba32f UniformConstant\n" : "") +
           "%tr32ui = OpVariable %_ptr_imr32ui UniformConstant\n"
           "%s = OpVariable %_ptr_sampler UniformConstant\n"
           "%sc = OpVariable %_ptr_sampler UniformConstant\n"
           "%_ptr_Private_v4float = OpTypePointer Private %v4float\n"
           "%_ptr_Private_float = OpTypePointer Private %float\n"
           "%_ptr_Private_v4int = OpTypePointer Private %v4int\n"
           "%_ptr_Private_v4uint = OpTypePointer Private %v4uint\n"
           "%_ptr_Private_v3int = OpTypePointer Private %v3int\n"
           "%_ptr_Private_v2uint = OpTypePointer Private %v2uint\n"
           "%_ptr_Private_int = OpTypePointer Private %int\n"
           "%_ptr_Private_uint = OpTypePointer Private %uint\n"
           "%pv4 = OpVariable %_ptr_Private_v4float Private\n"
           "%pf = OpVariable %_ptr_Private_float Private\n"
           "%pi4 = OpVariable %_ptr_Private_v4int Private\n"
           "%pu4 = OpVariable %_ptr_Private_v4uint Private\n"
           "%pi3 = OpVariable %_ptr_Private_v3int Private\n"
           "%pu2 = OpVariable %_ptr_Private_v2uint Private\n"
           "%pi = OpVariable %_ptr_Private_int Private\n"
           "%pu = OpVariable %_ptr_Private_uint Private\n"
           "%fn_f = OpTypeFunction %void %float %v2float %v3float %v4float %v2int %v3int "
           "%v2uint %uint %float %float %int %v2float %v4float %v4int %uint\n"
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n"
           "%100 = OpFunction %void None %fn_f\n"
           "%c1 = OpFunctionParameter %float\n%c2 = OpFunctionParameter %v2float\n"
           "%c3 = OpFunctionParameter %v3float\n%c4 = OpFunctionParameter %v4float\n"
           "%i2 = OpFunctionParameter %v2int\n%i3 = OpFunctionParameter %v3int\n"
           "%u2 = OpFunctionParameter %v2uint\n%u = OpFunctionParameter %uint\n"
           "%lod = OpFunctionParameter %float\n%dref = OpFunctionParameter %float\n"
           "%ilod = OpFunctionParameter %int\n%texel2 = OpFunctionParameter %v2float\n"
           "%texel4 = OpFunctionParameter %v4float\n%itexel4 = OpFunctionParameter %v4int\n"
           "%utexel = OpFunctionParameter %uint\n%101 = OpLabel\n" +
           lines + "OpReturn\nOpFunctionEnd\n";
}

// The lines that make %si, the sampled image of @p image (of type @p image_type) and @p sampler,
// of sampled-image type @p sampled_type.
std::string SampledImage(const std::string& image,
                         const std::string& image_type,
                         const std::string& sampler,
                         const std::string& sampled_type) {
    // The arguments are bare ids, and the % is added here. The image type must be the one that the
    // sampled-image type wraps, as im2d is for si2d. The results always have the ids %img, %smp
    // and %si, and SPIR-V allows an id one definition, so a body can hold this text once. SPIR-V
    // also wants %si used in the block that creates it, which holds because the cases append their
    // instruction right after it.
    return "%img = OpLoad %" + image_type + " %" + image + "\n%smp = OpLoad %sampler %" + sampler +
           "\n%si = OpSampledImage %" + sampled_type + " %img %smp\n";
}

// The commonest operand set, the plain 2D float texture with the sampler s, for rows whose subject
// is the instruction and not the kind of texture.
std::string Sample2d() {
    return SampledImage("t2d", "im2d", "s", "si2d");
}

// The body of f between the braces of its declaration.
std::string ImageBodyOf(const std::string& function) {
    // The first ") { " closes the parameter list and opens the body. That relies on f returning
    // nothing, since a return type would stand between the parenthesis and the brace, and on the
    // function's text being on one line with single spaces.
    const size_t open = function.find(") { ");
    // The length computed below is unsigned. With fewer than six characters from the match to the
    // end, it would wrap round to a huge count instead of going negative.
    if (open == std::string::npos || function.size() < open + 6) {
        // No expected body starts with this marker, so the comparison fails and prints the text
        // that was received.
        return "<no body> " + function;
    }
    // Four characters go at the front for ") { " and two at the back for " }". For "fn f() {
    // return; }" the match is at 5 and the size is 18, so 7 characters are taken from position 9,
    // giving "return;".
    return function.substr(open + 4, function.size() - open - 4 - 2);
}

// One row of the tables that CheckImageBodies runs. Rows are filled by position, so validation has
// to stay last for most rows to be able to leave it out.
struct ImageCase {
    const char* name;
    // SPIR-V assembly for f's body. Every instruction needs its newline, the last one too, or the
    // OpReturn that follows would join it. Rows can all use %20 because a separate module is built
    // for each.
    std::string lines;
    // The whole body, compared character by character, including the store to the private variable
    // and the closing return. The store gives the result a use and shows the type it has after
    // conversion.
    std::string expected;
    /// Rows whose input spirv-val rejects reach the reader's own handling.
    ValidationKind validation = ValidationKind::kValidate;
};

// Translates a module per row and compares f's body with the expected text. The checks are EXPECT
// ones, so a failing row does not keep the rows after it from running.
void CheckImageBodies(const std::vector<ImageCase>& cases) {
    for (const ImageCase& c : cases) {
        // All rows fail at the same two source lines, so the trace is what tells which row it was.
        SCOPED_TRACE(c.name);
        const test::EmittedModule result = test::EmitModule(ImageBodyModule(c.lines), c.validation);
        // Checked before the body so that a rejected module reports its message first. The next
        // check still runs in that case, which is why ImageBodyOf has to cope with text that holds
        // no body.
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(ImageBodyOf(test::FunctionText(result.text, "f")), c.expected);
    }
}

// The operand chooses the builtin: none gives textureSample, Bias textureSampleBias, Lod
// textureSampleLevel and Grad textureSampleGrad. An offset goes last, after the array layer if
// there is one, and has to be signed in WGSL, so the unsigned constant (1, 2) is wrapped as
// vec2i(vec2u(1u, 2u)) while the signed one passes as it is.
TEST(ImageInstructionTest, Sampling) {
    // The texture's shape decides how the coordinate vector is split. A 2D array takes xy and
    // reads the layer from z, and a cube array takes xyz and reads it from w. The rounding matters
    // because i32 truncates: a layer of 1.6 becomes 2 with it and would become 1 without it. In
    // the projective form the last component is a divisor, so (4, 6, 2) samples at (2, 3).
    CheckImageBodies({
        {"implicit lod",
         Sample2d() + "%20 = OpImageSampleImplicitLod %v4float %si %c2\nOpStore %pv4 %20\n",
         "let x_20 = textureSample(t2d, s, c2); pv4 = x_20; return;"},
        {"implicit lod with an unsigned offset",
         Sample2d() + "%20 = OpImageSampleImplicitLod %v4float %si %c2 ConstOffset %offset_u\n"
                      "OpStore %pv4 %20\n",
         "let x_20 = textureSample(t2d, s, c2, vec2i(vec2u(1u, 2u))); pv4 = x_20; return;"},
        {"implicit lod with a signed offset",
         Sample2d() + "%20 = OpImageSampleImplicitLod %v4float %si %c2 ConstOffset %offset_i\n"
                      "OpStore %pv4 %20\n",
         "let x_20 = textureSample(t2d, s, c2, vec2i(1i, 2i)); pv4 = x_20; return;"},
        {"bias",
         Sample2d() + "%20 = OpImageSampleImplicitLod %v4float %si %c2 Bias %lod\n"
                      "OpStore %pv4 %20\n",
         "let x_20 = textureSampleBias(t2d, s, c2, lod); pv4 = x_20; return;"},
        {"explicit lod on a sampled texture",
         Sample2d() + "%20 = OpImageSampleExplicitLod %v4float %si %c2 Lod %lod\n"
                      "OpStore %pv4 %20\n",
         "let x_20 = textureSampleLevel(t2d, s, c2, lod); pv4 = x_20; return;"},
        // WGSL's depth sample gives one f32, and takes an integer level.
        {"explicit lod on a depth texture",
         SampledImage("tdepth", "imdepth", "s", "sidepth") +
             "%20 = OpImageSampleExplicitLod %v4float %si %c2 Lod %lod\nOpStore %pv4 %20\n",
         "let x_20 = vec4f(textureSampleLevel(tdepth, s, c2, i32(lod)), 0.0f, 0.0f, 0.0f); "
         "pv4 = x_20; return;"},
        {"gradients",
         Sample2d() + "%20 = OpImageSampleExplicitLod %v4float %si %c2 Grad %c2 %c2\n"
                      "OpStore %pv4 %20\n",
         "let x_20 = textureSampleGrad(t2d, s, c2, c2, c2); pv4 = x_20; return;"},
        {"projective",
         Sample2d() + "%20 = OpImageSampleProjImplicitLod %v4float %si %c3\nOpStore %pv4 %20\n",
         "let x_20 = textureSample(t2d, s, (c3.xy / c3.z)); pv4 = x_20; return;"},
        // A float layer selects the nearest layer.
        {"array layer",
         SampledImage("t2darr", "im2darr", "s", "si2darr") +
             "%20 = OpImageSampleImplicitLod %v4float %si %c3\nOpStore %pv4 %20\n",
         "let x_20 = textureSample(t2darr, s, c3.xy, i32(round(c3.z))); pv4 = x_20; return;"},
        {"array layer with an offset",
         SampledImage("t2darr", "im2darr", "s", "si2darr") +
             "%20 = OpImageSampleImplicitLod %v4float %si %c3 ConstOffset %offset_i\n"
             "OpStore %pv4 %20\n",
         "let x_20 = textureSample(t2darr, s, c3.xy, i32(round(c3.z)), vec2i(1i, 2i)); pv4 = "
         "x_20; return;"},
        {"cube array",
         SampledImage("tcubearr", "imcubearr", "s", "sicubearr") +
             "%20 = OpImageSampleImplicitLod %v4float %si %c4\nOpStore %pv4 %20\n",
         "let x_20 = textureSample(tcubearr, s, c4.xyz, i32(round(c4.w))); pv4 = x_20; "
         "return;"},
        // A coordinate with more components than the texture needs is cut to its prefix.
        {"extra coordinate components",
         Sample2d() + "%20 = OpImageSampleImplicitLod %v4float %si %c4\nOpStore %pv4 %20\n",
         "let x_20 = textureSample(t2d, s, c4.xy); pv4 = x_20; return;"},
    });
}

// Comparison sampling gives one f32 in SPIR-V and in WGSL, so its result goes to pf without the
// vec4f padding that a plain depth sample needs. Gathers give four values in both languages, even
// on a depth texture, and need no padding either. The zero level is tried as OpConstant and as
// OpConstantNull, which are different instructions with the same value; other levels are in
// UntranslatableForms.
TEST(ImageInstructionTest, DepthReferenceAndGather) {
    // SPIR-V has a single sampler type, so s and sc are declared alike. WGSL keeps comparison
    // samplers apart, hence the habit here of pairing sc with the depth-reference instructions and
    // s with the others.
    CheckImageBodies({
        {"dref implicit lod",
         SampledImage("tdepth", "imdepth", "sc", "sidepth") +
             "%20 = OpImageSampleDrefImplicitLod %float %si %c2 %dref\nOpStore %pf %20\n",
         "let x_20 = textureSampleCompare(tdepth, sc, c2, dref); pf = x_20; return;"},
        // The level 0.0 is WGSL's only level for comparisons, so it is left out.
        {"dref explicit lod 0.0",
         SampledImage("tdepth", "imdepth", "sc", "sidepth") +
             "%20 = OpImageSampleDrefExplicitLod %float %si %c2 %dref Lod %float_0\n"
             "OpStore %pf %20\n",
         "let x_20 = textureSampleCompareLevel(tdepth, sc, c2, dref); pf = x_20; return;"},
        {"dref explicit lod null",
         SampledImage("tdepth", "imdepth", "sc", "sidepth") +
             "%20 = OpImageSampleDrefExplicitLod %float %si %c2 %dref Lod %float_null\n"
             "OpStore %pf %20\n",
         "let x_20 = textureSampleCompareLevel(tdepth, sc, c2, dref); pf = x_20; return;"},
        {"dref with an offset",
         SampledImage("tdepth", "imdepth", "sc", "sidepth") +
             "%20 = OpImageSampleDrefImplicitLod %float %si %c2 %dref ConstOffset %offset_i\n"
             "OpStore %pf %20\n",
         "let x_20 = textureSampleCompare(tdepth, sc, c2, dref, vec2i(1i, 2i)); pf = x_20; "
         "return;"},
        {"projective dref",
         SampledImage("tdepth", "imdepth", "sc", "sidepth") +
             "%20 = OpImageSampleProjDrefImplicitLod %float %si %c3 %dref\nOpStore %pf %20\n",
         "let x_20 = textureSampleCompare(tdepth, sc, (c3.xy / c3.z), dref); pf = x_20; "
         "return;"},
        // WGSL's component is signed.
        {"gather with an unsigned component",
         Sample2d() + "%20 = OpImageGather %v4float %si %c2 %uint_1\nOpStore %pv4 %20\n",
         "let x_20 = textureGather(i32(1u), t2d, s, c2); pv4 = x_20; return;"},
        {"gather with an offset",
         Sample2d() + "%20 = OpImageGather %v4float %si %c2 %int_1 ConstOffset %offset_i\n"
                      "OpStore %pv4 %20\n",
         "let x_20 = textureGather(1i, t2d, s, c2, vec2i(1i, 2i)); pv4 = x_20; return;"},
        // A depth texture has one component: WGSL's form has no component argument.
        {"gather on a depth texture",
         SampledImage("tdepth", "imdepth", "s", "sidepth") +
             "%20 = OpImageGather %v4float %si %c2 %int_0\nOpStore %pv4 %20\n",
         "let x_20 = textureGather(tdepth, s, c2); pv4 = x_20; return;"},
        {"dref gather",
         SampledImage("tdepth", "imdepth", "sc", "sidepth") +
             "%20 = OpImageDrefGather %v4float %si %c2 %dref\nOpStore %pv4 %20\n",
         "let x_20 = textureGatherCompare(tdepth, sc, c2, dref); pv4 = x_20; return;"},
    });
}

// The argument after the coordinates depends on the texture: a sampled or depth texture takes a
// level, a multisampled one a sample index, and a read-write storage texture neither. Coordinates,
// levels and sample indices come out signed, so u2 turns into vec2i(u2) and u into i32(u).
TEST(ImageInstructionTest, LoadsAndStores) {
    // textureStore takes a four-component texel whatever the format, so shorter ones are filled
    // with zeros of the channel's own type: texel2 becomes vec4f(texel2, 0.0f, 0.0f) and utexel
    // becomes vec4u(utexel, 0u, 0u, 0u). The row that reads and writes is the one that mentions
    // %trw and so brings that variable into the module. It also shows the loaded value passing
    // straight to the store.
    CheckImageBodies({
        // textureLoad of a sampled texture names its level: 0 when SPIR-V gives none.
        {"fetch of a 2d array",
         "%img = OpLoad %im2darr %t2darr\n%20 = OpImageFetch %v4float %img %i3\n"
         "OpStore %pv4 %20\n",
         "let x_20 = textureLoad(t2darr, i3.xy, i3.z, 0i); pv4 = x_20; return;"},
        {"fetch with a level",
         "%img = OpLoad %im2d %t2d\n%20 = OpImageFetch %v4float %img %i2 Lod %ilod\n"
         "OpStore %pv4 %20\n",
         "let x_20 = textureLoad(t2d, i2, ilod); pv4 = x_20; return;"},
        {"fetch with unsigned coordinates",
         "%img = OpLoad %im2d %t2d\n%20 = OpImageFetch %v4float %img %u2\nOpStore %pv4 %20\n",
         "let x_20 = textureLoad(t2d, vec2i(u2), 0i); pv4 = x_20; return;"},
        {"fetch of a sample",
         "%img = OpLoad %imms %tms\n%20 = OpImageFetch %v4float %img %i2 Sample %u\n"
         "OpStore %pv4 %20\n",
         "let x_20 = textureLoad(tms, i2, i32(u)); pv4 = x_20; return;"},
        {"fetch of a depth texture",
         "%img = OpLoad %imdepth %tdepth\n%20 = OpImageFetch %v4float %img %i2\n"
         "OpStore %pv4 %20\n",
         "let x_20 = vec4f(textureLoad(tdepth, i2, 0i), 0.0f, 0.0f, 0.0f); pv4 = x_20; return;"},
        // The texels keep their bits when they are read with the other signedness (which
        // Vulkan's rules for SPIR-V forbid).
        {"fetch of int texels as unsigned",
         "%img = OpLoad %im2dint %t2dint\n%20 = OpImageFetch %v4uint %img %i2\n"
         "OpStore %pu4 %20\n",
         "let x_20 = bitcast<vec4u>(textureLoad(t2dint, i2, 0i)); pu4 = x_20; return;",
         ValidationKind::kSkipValidationForTesting},
        {"fetch of int texels",
         "%img = OpLoad %im2dint %t2dint\n%20 = OpImageFetch %v4int %img %i2\n"
         "OpStore %pi4 %20\n",
         "let x_20 = textureLoad(t2dint, i2, 0i); pi4 = x_20; return;"},
        // A storage image only ever read is a sampled texture in WGSL.
        {"read of a read-only storage image",
         "%img = OpLoad %imrgba32f %tread\n%20 = OpImageRead %v4float %img %i2\n"
         "OpStore %pv4 %20\n",
         "let x_20 = textureLoad(tread, i2, 0i); pv4 = x_20; return;"},
        {"read and write of a read-write storage image",
         "%img = OpLoad %imrgba32f %trw\n%20 = OpImageRead %v4float %img %i2\n"
         "OpImageWrite %img %i2 %20\n",
         "let x_20 = textureLoad(trw, i2); textureStore(trw, i2, x_20); return;"},
        {"write of two components to rg32float",
         "%img = OpLoad %imrg32f %trg32f\nOpImageWrite %img %i2 %texel2\n",
         "textureStore(trg32f, i2, vec4f(texel2, 0.0f, 0.0f)); return;"},
        {"write of four components",
         "%img = OpLoad %imrgba8 %trgba8\nOpImageWrite %img %u2 %texel4\n",
         "textureStore(trgba8, vec2i(u2), texel4); return;"},
        {"write of a scalar to r32uint",
         "%img = OpLoad %imr32ui %tr32ui\nOpImageWrite %img %i2 %utexel\n",
         "textureStore(tr32ui, i2, vec4u(utexel, 0u, 0u, 0u)); return;"},
    });
}

// WGSL's query builtins return unsigned values, while SPIR-V lets the instruction pick the
// signedness of its result. The conversion therefore appears only where the result type is signed:
// i32(...) for %int, and nothing for %uint or %v2uint.
TEST(ImageInstructionTest, Queries) {
    // SPIR-V returns the size and the layer count in one vector where WGSL has two builtins, so
    // the cube array row joins them before converting. A size of 64 by 64 with 3 layers goes
    // through vec3u(64, 64, 3) to vec3i(64, 64, 3). A storage texture has no levels, so its query
    // takes no level argument.
    CheckImageBodies({
        {"size of a 2d texture, unsigned",
         "%img = OpLoad %im2d %t2d\n%20 = OpImageQuerySizeLod %v2uint %img %int_0\n"
         "OpStore %pu2 %20\n",
         "let x_20 = textureDimensions(t2d, 0i); pu2 = x_20; return;"},
        {"size of a storage texture",
         "%img = OpLoad %imrg32f %trg32f\n%20 = OpImageQuerySize %v2uint %img\n"
         "OpStore %pu2 %20\n",
         "let x_20 = textureDimensions(trg32f); pu2 = x_20; return;"},
        // A cube's faces are square: SPIR-V asks for two components and the layer count.
        {"size of a cube array, signed",
         "%img = OpLoad %imcubearr %tcubearr\n%20 = OpImageQuerySizeLod %v3int %img %int_0\n"
         "OpStore %pi3 %20\n",
         "let x_20 = vec3i(vec3u(textureDimensions(tcubearr, 0i).xy, "
         "textureNumLayers(tcubearr))); pi3 = x_20; return;"},
        {"levels, signed",
         "%img = OpLoad %im2d %t2d\n%20 = OpImageQueryLevels %int %img\nOpStore %pi %20\n",
         "let x_20 = i32(textureNumLevels(t2d)); pi = x_20; return;"},
        {"levels, unsigned",
         "%img = OpLoad %im2d %t2d\n%20 = OpImageQueryLevels %uint %img\nOpStore %pu %20\n",
         "let x_20 = textureNumLevels(t2d); pu = x_20; return;"},
        {"samples",
         "%img = OpLoad %imms %tms\n%20 = OpImageQuerySamples %int %img\nOpStore %pi %20\n",
         "let x_20 = i32(textureNumSamples(tms)); pi = x_20; return;"},
    });
}

// The image instruction's one-line text in the disassembly of the module of @p lines.
std::string ImageInstructionText(const std::string& lines) {
    // Shared by the assembler and the disassembler, and returned with the fallback text at the end
    // so that a failure in this helper shows its reason in the test output.
    std::string why;
    std::string text = ImageBodyModule(lines);
    // The capabilities of the body go after the preamble's Shader capability.
    std::string preamble = test::kPreamble;
    // The position just past the preamble's first line, which is where the capabilities are
    // spliced in.
    const size_t first_line = preamble.find('\n') + 1;
    // SPIR-V wants all capabilities ahead of the rest of the module, so the body text is cut at
    // its first OpEntryPoint. The order becomes the preamble's first line, the image capabilities,
    // the remaining preamble, then everything from the entry point on. Ids without a number in the
    // source, such as %si, are numbered during assembly, so the instruction's text depends on the
    // whole module and cannot be taken from the lines alone.
    const std::vector<uint32_t> words =
        test::Assemble(preamble.substr(0, first_line) + text.substr(0, text.find("OpEntryPoint")) +
                           preamble.substr(first_line) + text.substr(text.find("OpEntryPoint")),
                       &why);
    // The first match is enough because each row of UntranslatableForms has one instruction whose
    // name starts with OpImage. The OpSampledImage that comes before it does not contain that
    // string and is passed over.
    for (const std::string& line : test::RunSpirvDis(words, &why)) {
        if (line.find("OpImage") != std::string::npos &&
            line.find("OpTypeImage") == std::string::npos) {
            return line;
        }
    }
    // Reached when no line matches, for example after a failed assembly. The marker then becomes
    // part of the expected message, so the comparison fails and shows the reason.
    return "<no image instruction> " + why;
}

// Forms that must end in an error with an exact message. Rows that keep validation are valid
// SPIR-V for which WGSL has no counterpart, such as a comparison at level 1.0 or a level-of-detail
// query. Rows that skip it hold input the validator would reject first, which would hide the
// reader's own message.
TEST(ImageInstructionTest, UntranslatableForms) {
    struct Case {
        const char* name;
        std::string lines;
        /// The message, followed by the instruction's text unless @p ends_without_instruction.
        std::string error;
        ValidationKind validation = ValidationKind::kValidate;
        // Comes after validation in the positional initializers, so the row that sets it has to
        // spell out kValidate even though that is the default.
        bool ends_without_instruction = false;
    };
    // Common start of the four depth-reference rows, which differ in the operand that follows the
    // reference value.
    const std::string depth_compare = SampledImage("tdepth", "imdepth", "sc", "sidepth");
    // The numbers in the messages follow from the declarations. MinLod is the bit 0x80 of SPIR-V's
    // image operand mask, reported as 128. A 2D array needs two coordinates and a layer, so c2
    // provides 2 of 3. trgba8 has four channels, so texel2 provides 2 of 4, whereas the same texel
    // is accepted for the two-channel trg32f in LoadsAndStores.
    const Case cases[] = {
        {"dref explicit lod 1.0",
         depth_compare + "%20 = OpImageSampleDrefExplicitLod %float %si %c2 %dref Lod %float_1\n"
                         "OpStore %pf %20\n",
         "WGSL comparison sampling without derivatives requires level-of-detail 0.0"},
        {"dref explicit lod not constant",
         depth_compare + "%20 = OpImageSampleDrefExplicitLod %float %si %c2 %dref Lod %lod\n"
                         "OpStore %pf %20\n",
         "WGSL comparison sampling without derivatives requires level-of-detail 0.0"},
        {"dref with bias",
         depth_compare + "%20 = OpImageSampleDrefImplicitLod %float %si %c2 %dref Bias %lod\n"
                         "OpStore %pf %20\n",
         "WGSL does not support depth-reference sampling with level-of-detail bias: "},
        {"dref with gradients",
         depth_compare + "%20 = OpImageSampleDrefExplicitLod %float %si %c2 %dref Grad %c2 %c2\n"
                         "OpStore %pf %20\n",
         "WGSL does not support depth-reference sampling with explicit gradient: "},
        {"gather with bias",
         Sample2d() + "%20 = OpImageGather %v4float %si %c2 %int_0 Bias %lod\n"
                      "OpStore %pv4 %20\n",
         "WGSL does not support image gather with level-of-detail bias: ",
         ValidationKind::kSkipValidationForTesting},
        {"query lod",
         Sample2d() + "%20 = OpImageQueryLod %v2float %si %c2\n%21 = OpCompositeExtract "
                      "%float %20 0\nOpStore %pf %21\n",
         "WGSL does not support querying the level of detail of an image: "},
        {"min lod",
         Sample2d() + "%20 = OpImageSampleImplicitLod %v4float %si %c2 MinLod %lod\n"
                      "OpStore %pv4 %20\n",
         "unsupported image operands (128): "},
        {"offset on a fetch",
         "%img = OpLoad %im2d %t2d\n%20 = OpImageFetch %v4float %img %i2 ConstOffset "
         "%offset_i\nOpStore %pv4 %20\n",
         "ConstOffset is only permitted for sampling, gather, or depth-reference gather "
         "operations: "},
        {"offset on a cube",
         SampledImage("tcubearr", "imcubearr", "s", "sicubearr") +
             "%20 = OpImageSampleImplicitLod %v4float %si %c4 ConstOffset %offset_i\n"
             "OpStore %pv4 %20\n",
         "ConstOffset is only permitted for 2D, 2D Arrayed, and 3D textures: ",
         ValidationKind::kSkipValidationForTesting},
        {"too few texel components",
         "%img = OpLoad %imrgba8 %trgba8\nOpImageWrite %img %i2 %texel2\n",
         "texel has too few components for storage texture: 2 provided but 4 required, in: ",
         ValidationKind::kSkipValidationForTesting},
        {"integer texel to a float format",
         "%img = OpLoad %imrgba8 %trgba8\nOpImageWrite %img %i2 %itexel4\n",
         "invalid texel type for storage texture write: component must be float, signed "
         "integer, or unsigned integer to match the texture channel type: ",
         ValidationKind::kSkipValidationForTesting},
        {"sample of an int texture",
         SampledImage("t2dint", "im2dint", "s", "si2dint") +
             "%20 = OpImageSampleImplicitLod %v4int %si %c2\nOpStore %pi4 %20\n",
         "sampled image must have float component type", ValidationKind::kValidate,
         /*ends_without_instruction=*/true},
        {"too few coordinates",
         SampledImage("t2darr", "im2darr", "s", "si2darr") +
             "%20 = OpImageSampleImplicitLod %v4float %si %c2\nOpStore %pv4 %20\n",
         "image access required 3 coordinate components, but only 2 provided, in: ",
         ValidationKind::kSkipValidationForTesting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::EmittedModule result = test::EmitModule(ImageBodyModule(c.lines), c.validation);
        // Nothing is put between the message and the instruction, so a message that has a
        // separator must carry it itself. Those ending in ": " do, while the level-of-detail 0.0
        // message runs straight into the instruction's text.
        const std::string expected =
            c.error + (c.ends_without_instruction ? "" : ImageInstructionText(c.lines));
        // Compares the complete error, so a further message or a change in the quoted instruction
        // fails the row as well.
        EXPECT_EQ(result.error, expected);
    }
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
