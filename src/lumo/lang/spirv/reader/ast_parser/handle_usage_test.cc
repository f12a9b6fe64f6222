// Tests of handle usage and handle types: how image instructions, decorations and calls decide
// the WGSL texture and sampler types of module-scope handles.

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// A fragment shader with image %im of type @p image_type and sampler %sa, their loads %20 and %21
// and the sampled image %22 at the start of main, then @p body. @p annotations adds decorations;
// @p functions follows main.
std::string FragmentWith(const std::string& image_type,
                         const std::string& body,
                         const std::string& annotations = "",
                         const std::string& functions = "") {
    // This is a text match on the tail of kStorage2d. A storage type with another format, such as
    // R32f, does not match and would still get %si_ty and %22, so a test of such a type has to
    // spell out its own module.
    const bool storage = image_type.find(" 2 Rgba8") != std::string::npos;
    // Capabilities lead the module.
    std::string capabilities;
    std::string decorations = annotations;
    // Only capability lines at the very front of the annotations are moved. One that follows a
    // decoration would stay among the decorations, where the SPIR-V module layout does not allow
    // it.
    while (decorations.rfind("OpCapability", 0) == 0) {
        // A capability line must end in a newline, which moves with it. For "OpCapability
        // ImageQuery\n" the newline is at index 23, so end is 24 and no decoration text is left.
        // Without a newline, npos + 1 would be 0 and the loop would not advance.
        const size_t end = decorations.find('\n') + 1;
        capabilities += decorations.substr(0, end);
        decorations = decorations.substr(end);
    }
    // The pieces follow the section order SPIR-V demands. Named ids become numbers by first
    // appearance, skipping numbers the text uses itself, and the messages expected in Failures
    // rely on that: %im is %2, %sa is %3 and %void is %4. The pointer type %ptr_im is %24 in a
    // sampled module, but %22 in a storage one, which has neither %si_ty nor an own %22. A new
    // named id ahead of these shifts the expected numbers.
    return capabilities +
           "OpEntryPoint Fragment %10 \"main\"\n"
           "OpExecutionMode %10 OriginUpperLeft\n"
           "OpName %im \"im\"\nOpName %sa \"sa\"\n"
           "OpDecorate %im DescriptorSet 0\nOpDecorate %im Binding 0\n"
           "OpDecorate %sa DescriptorSet 0\nOpDecorate %sa Binding 1\n" +
           decorations +
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n"
           "%float = OpTypeFloat 32\n%v2float = OpTypeVector %float 2\n"
           "%v4float = OpTypeVector %float 4\n%int = OpTypeInt 32 1\n"
           "%v2int = OpTypeVector %int 2\n%int_0 = OpConstant %int 0\n"
           "%float_0 = OpConstant %float 0\n"
           "%coord = OpConstantComposite %v2float %float_0 %float_0\n"
           "%icoord = OpConstantComposite %v2int %int_0 %int_0\n"
           "%texel = OpConstantComposite %v4float %float_0 %float_0 %float_0 %float_0\n"
           "%im_ty = " +
           image_type + "\n%sa_ty = OpTypeSampler\n" +
           // A storage image cannot be sampled.
           std::string(storage ? "" : "%si_ty = OpTypeSampledImage %im_ty\n") +
           "%ptr_im = OpTypePointer UniformConstant %im_ty\n"
           "%ptr_sa = OpTypePointer UniformConstant %sa_ty\n"
           "%fn_im = OpTypeFunction %void %ptr_im\n"
           "%fn_im_sa = OpTypeFunction %void %ptr_im %ptr_sa\n"
           "%fn3 = OpTypeFunction %void %ptr_im %ptr_sa %ptr_sa\n"
           "%im = OpVariable %ptr_im UniformConstant\n"
           "%sa = OpVariable %ptr_sa UniformConstant\n"
           "%10 = OpFunction %void None %fn\n%11 = OpLabel\n"
           "%20 = OpLoad %im_ty %im\n%21 = OpLoad %sa_ty %sa\n" +
           std::string(storage ? "" : "%22 = OpSampledImage %si_ty %20 %21\n") + body +
           "OpReturn\nOpFunctionEnd\n" + functions;
}

// The four digits are the Depth, Arrayed, MS and Sampled operands of OpTypeImage. Sampled 1 means
// the image is used with a sampler; the "2d array" and "multisampled" cases set the second and the
// third digit instead.
const char kSampled2d[] = "OpTypeImage %float 2D 0 0 0 1 Unknown";
// Sampled 2 marks a storage image, which needs a known format. FragmentWith recognises this string
// by its ending, so the two must change together.
const char kStorage2d[] = "OpTypeImage %float 2D 0 0 0 2 Rgba8";

// The module-scope declarations of the handles, each on its line, as the reader writes them.
std::string HandleDecls(ASTParser& parser) {
    std::string out;
    std::string text = test::Printed(parser);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a newline; it then runs to the end of the text.
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        // The match is on the bare letters, so a function-scope var or a name containing "var"
        // would be collected too. A test that translates function bodies can use this only while
        // the bodies print no such line.
        if (line.find("var") != std::string::npos || line.find("requires") != std::string::npos) {
            out += line + "\n";
        }
        // For a last line without a newline this is one past the size, which still ends the loop.
        pos = end + 1;
    }
    return out;
}

// Each case parses the declarations, compares the printed handles and then resolves the program,
// so a type that prints as expected but does not resolve still fails.
TEST(HandleUsageTest, TypesFromUsesAndImageTypes) {
    struct Case {
        const char* name;
        std::string module;
        // This is the complete text from HandleDecls, so an extra or missing requires line fails
        // the case as well.
        std::string expected;
    };
    // In each module main loads both handles, and the sampled modules also form %22. None of that
    // counts as usage: "unused sampled" has all three instructions and still gets its type from
    // the image type alone. The sampler becomes sampler_comparison just where a Dref instruction
    // uses it, and one such use outweighs an ordinary sampling of the same pair, as "both
    // samplings" shows.
    const Case cases[] = {
        {"implicit-lod sampling",
         FragmentWith(kSampled2d, "%30 = OpImageSampleImplicitLod %v4float %22 %coord\n"),
         "@group(0) @binding(0) var im : texture_2d<f32>;\n@group(0) @binding(1) var sa : "
         "sampler;\n"},
        // Dref sampling decides depth even though the image type says Depth 0.
        {"dref sampling",
         FragmentWith(kSampled2d,
                      "%30 = OpImageSampleDrefImplicitLod %float %22 %coord %float_0\n"),
         "@group(0) @binding(0) var im : texture_depth_2d;\n@group(0) @binding(1) var sa : "
         "sampler_comparison;\n"},
        {"both samplings",
         FragmentWith(kSampled2d,
                      "%30 = OpImageSampleImplicitLod %v4float %22 %coord\n"
                      "%31 = OpImageSampleDrefImplicitLod %float %22 %coord %float_0\n"),
         "@group(0) @binding(0) var im : texture_depth_2d;\n@group(0) @binding(1) var sa : "
         "sampler_comparison;\n"},
        // No image instruction: the image type decides.
        {"unused sampled", FragmentWith(kSampled2d, ""),
         "@group(0) @binding(0) var im : texture_2d<f32>;\n@group(0) @binding(1) var sa : "
         "sampler;\n"},
        {"unused storage NonWritable", FragmentWith(kStorage2d, "", "OpDecorate %im NonWritable\n"),
         "@group(0) @binding(0) var im : texture_2d<f32>;\n@group(0) @binding(1) var sa : "
         "sampler;\n"},
        {"unused storage NonReadable", FragmentWith(kStorage2d, "", "OpDecorate %im NonReadable\n"),
         "@group(0) @binding(0) var im : texture_storage_2d<rgba8unorm, write>;\n@group(0) "
         "@binding(1) var sa : sampler;\n"},
        {"read and write",
         FragmentWith(kStorage2d,
                      "%30 = OpImageRead %v4float %20 %icoord\n"
                      "OpImageWrite %20 %icoord %texel\n"),
         "requires readonly_and_readwrite_storage_textures;\n@group(0) @binding(0) var im : "
         "texture_storage_2d<rgba8unorm, read_write>;\n@group(0) @binding(1) var sa : sampler;\n"},
        {"write only", FragmentWith(kStorage2d, "OpImageWrite %20 %icoord %texel\n"),
         "@group(0) @binding(0) var im : texture_storage_2d<rgba8unorm, write>;\n@group(0) "
         "@binding(1) var sa : sampler;\n"},
        // QueryLevels alone is not decided; the image type completes it.
        {"query levels",
         FragmentWith(kSampled2d, "%30 = OpImageQueryLevels %int %20\n",
                      "OpCapability ImageQuery\n"),
         "@group(0) @binding(0) var im : texture_2d<f32>;\n@group(0) @binding(1) var sa : "
         "sampler;\n"},
        {"multisampled",
         FragmentWith("OpTypeImage %float 2D 0 0 1 1 Unknown",
                      "%30 = OpImageFetch %v4float %20 %icoord Sample %int_0\n"),
         "@group(0) @binding(0) var im : texture_multisampled_2d<f32>;\n@group(0) @binding(1) var "
         "sa : sampler;\n"},
        {"2d array", FragmentWith("OpTypeImage %float 2D 0 1 0 1 Unknown", ""),
         "@group(0) @binding(0) var im : texture_2d_array<f32>;\n@group(0) @binding(1) var sa : "
         "sampler;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parser = test::MakeShaderParser(c.module);
        ASSERT_NE(parser, nullptr);
        // Declarations are enough here: the handle types already reflect the instructions inside
        // main, although the test does not ask for the bodies to be translated. The result is kept
        // because ResolveParsed needs it.
        const bool parsed = parser->ParseDeclarations();
        // A failed parse does not stop the case, so the declarations made up to then are compared
        // and reported too.
        EXPECT_TRUE(parsed) << parser->error();
        EXPECT_EQ(HandleDecls(*parser), c.expected);
        Options options;
        // The "read and write" case emits a requires directive for a language feature, so the
        // resolver is told to allow them all.
        options.wgsl_features = wgsl::AllowedFeatures::AllowAll();
        Program program = ResolveParsed(*parser, parsed, options);
        EXPECT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    }
}

// The callee %200 comes after its caller and samples with a depth reference through its
// parameters; the caller's variables take that usage.
const char kDrefCallee[] =
    "%200 = OpFunction %void None %fn_im_sa\n%201 = OpFunctionParameter %ptr_im\n"
    "%202 = OpFunctionParameter %ptr_sa\n%203 = OpLabel\n%204 = OpLoad %im_ty %201\n"
    "%205 = OpLoad %sa_ty %202\n%206 = OpSampledImage %si_ty %204 %205\n"
    "%207 = OpImageSampleDrefImplicitLod %float %206 %coord %float_0\nOpReturn\nOpFunctionEnd\n";

// Usage has to travel from a callee's parameters back to the variables passed at the call. The
// image type says Depth 0 and main contains no sampling instruction, so the depth and comparison
// types can come only from %200.
TEST(HandleUsageTest, UsageOfACalleeParameterReachesTheArguments) {
    // The call passes the pointers %im and %sa, not the loaded values %20 and %21. Parameter %201
    // therefore stands for im and %202 for sa when the usage is carried back.
    auto parser = test::MakeShaderParser(
        FragmentWith(kSampled2d, "%40 = OpFunctionCall %void %200 %im %sa\n", "", kDrefCallee));
    ASSERT_NE(parser, nullptr);
    // The whole module, function bodies included: the callee's depth-reference sampling
    // translates only with its parameters typed as a depth texture and a comparison sampler.
    ASSERT_TRUE(parser->ParseModule()) << parser->error();
    // The result equals that of the "dref sampling" case, where main does the sampling itself.
    EXPECT_EQ(HandleDecls(*parser),
              "@group(0) @binding(0) var im : texture_depth_2d;\n@group(0) @binding(1) var sa : "
              "sampler_comparison;\n");
    const std::string text = test::Printed(*parser);
    // The parameters have no OpName, so their names are made from the ids 201 and 202. Their types
    // must agree with those of im and sa, or the call would not be valid WGSL.
    EXPECT_NE(text.find("(x_201 : texture_depth_2d, x_202 : sampler_comparison)"),
              std::string::npos)
        << text;
    // The search text stops after the sampler, which leaves the form of the coordinate and
    // reference arguments open.
    EXPECT_NE(text.find("textureSampleCompare(x_201, x_202, "), std::string::npos) << text;
    // The handles themselves must be the arguments, since WGSL passes textures and samplers
    // directly and not through pointers.
    EXPECT_NE(text.find("(im, sa);"), std::string::npos) << text;
}

// Two images that are both read and written need the same language feature, and the directive must
// still appear once and ahead of the variables.
TEST(HandleUsageTest, OneRequiresForAnyNumberOfReadWriteImages) {
    // The variables share one image type but have separate loads, so each collects its own read
    // and write usage. Neither has an OpName, which gives the names x_60 and x_61.
    auto parser = test::MakeShaderParser(
        "OpEntryPoint Fragment %10 \"main\"\nOpExecutionMode %10 OriginUpperLeft\n"
        "OpDecorate %60 DescriptorSet 0\nOpDecorate %60 Binding 0\n"
        "OpDecorate %61 DescriptorSet 0\nOpDecorate %61 Binding 1\n"
        "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
        "%v4float = OpTypeVector %float 4\n%int = OpTypeInt 32 1\n%v2int = OpTypeVector %int 2\n"
        "%int_0 = OpConstant %int 0\n%ic = OpConstantComposite %v2int %int_0 %int_0\n"
        "%50 = OpTypeImage %float 2D 0 0 0 2 Rgba8\n%51 = OpTypePointer UniformConstant %50\n"
        "%60 = OpVariable %51 UniformConstant\n%61 = OpVariable %51 UniformConstant\n"
        "%10 = OpFunction %void None %fn\n%11 = OpLabel\n"
        "%20 = OpLoad %50 %60\n%21 = OpImageRead %v4float %20 %ic\nOpImageWrite %20 %ic %21\n"
        "%22 = OpLoad %50 %61\n%23 = OpImageRead %v4float %22 %ic\nOpImageWrite %22 %ic %23\n"
        "OpReturn\nOpFunctionEnd\n");
    ASSERT_NE(parser, nullptr);
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    EXPECT_EQ(HandleDecls(*parser),
              "requires readonly_and_readwrite_storage_textures;\n@group(0) @binding(0) var x_60 : "
              "texture_storage_2d<rgba8unorm, read_write>;\n@group(0) @binding(1) var x_61 : "
              "texture_storage_2d<rgba8unorm, read_write>;\n");
}

// The format matters here. An Rgba8 image that is only written becomes a write texture in
// TypesFromUsesAndImageTypes, while the R32f image %62, used the same way, keeps read_write.
TEST(HandleUsageTest, StorageImagesWithoutAccessDecorationsKeepReadWrite) {
    // r32float images: %60 only read, %61 only queried, %62 only written, all without access
    // decorations, may be read and written; %63 is NonWritable and stays read-only (sampled).
    auto parser = test::MakeShaderParser(
        "OpCapability ImageQuery\n"
        "OpEntryPoint Fragment %10 \"main\"\nOpExecutionMode %10 OriginUpperLeft\n"
        "OpDecorate %60 DescriptorSet 0\nOpDecorate %60 Binding 0\n"
        "OpDecorate %61 DescriptorSet 0\nOpDecorate %61 Binding 1\n"
        "OpDecorate %62 DescriptorSet 0\nOpDecorate %62 Binding 2\n"
        "OpDecorate %63 DescriptorSet 0\nOpDecorate %63 Binding 3\nOpDecorate %63 NonWritable\n"
        "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
        "%v4float = OpTypeVector %float 4\n%int = OpTypeInt 32 1\n%v2int = OpTypeVector %int 2\n"
        "%int_0 = OpConstant %int 0\n%ic = OpConstantComposite %v2int %int_0 %int_0\n"
        "%50 = OpTypeImage %float 2D 0 0 0 2 R32f\n%51 = OpTypePointer UniformConstant %50\n"
        "%60 = OpVariable %51 UniformConstant\n%61 = OpVariable %51 UniformConstant\n"
        "%62 = OpVariable %51 UniformConstant\n%63 = OpVariable %51 UniformConstant\n"
        "%10 = OpFunction %void None %fn\n%11 = OpLabel\n"
        "%20 = OpLoad %50 %60\n%21 = OpImageRead %v4float %20 %ic\n"
        "%22 = OpLoad %50 %61\n%23 = OpImageQuerySize %v2int %22\n"
        "%24 = OpLoad %50 %62\nOpImageWrite %24 %ic %21\n"
        "%25 = OpLoad %50 %63\n%26 = OpImageRead %v4float %25 %ic\n"
        "OpReturn\nOpFunctionEnd\n");
    ASSERT_NE(parser, nullptr);
    ASSERT_TRUE(parser->ParseDeclarations()) << parser->error();
    // %63 is read just as %60 is, but its NonWritable decoration turns it into an ordinary sampled
    // texture despite the Sampled 2 operand. The other three share the single requires line.
    EXPECT_EQ(HandleDecls(*parser),
              "requires readonly_and_readwrite_storage_textures;\n@group(0) @binding(0) var x_60 : "
              "texture_storage_2d<r32float, read_write>;\n@group(0) @binding(1) var x_61 : "
              "texture_storage_2d<r32float, read_write>;\n@group(0) @binding(2) var x_62 : "
              "texture_storage_2d<r32float, read_write>;\n@group(0) @binding(3) var x_63 : "
              "texture_2d<f32>;\n");
}

TEST(HandleUsageTest, Failures) {
    struct Case {
        const char* name;
        std::string module;
        // Cases that skip validation hold modules that break SPIR-V's own rules: a read of an
        // image declared for sampling, and a call with two arguments for three parameters. With
        // validation on, they would be stopped before the reader's own check.
        ValidationKind validation;
        // The ids in these messages are the numbers given to the named ids, as described in
        // FragmentWith.
        std::string error;
    };
    const Case cases[] = {
        {"fetch and read",
         FragmentWith(kSampled2d,
                      "%30 = OpImageFetch %v4float %20 %icoord\n"
                      "%31 = OpImageRead %v4float %20 %icoord\n"),
         ValidationKind::kSkipValidationForTesting,
         "Invalid sampler or texture usage for variable or function parameter %2 = OpVariable "
         "%24 UniformConstant\nUsage(Texture( is_sampled read ))"},
        {"storage image without access decoration", FragmentWith(kStorage2d, ""),
         ValidationKind::kValidate,
         "storage image variable is neither NonWritable nor NonReadable%2 = OpVariable %22 "
         "UniformConstant"},
        {"call with too few arguments",
         FragmentWith(kSampled2d, "%40 = OpFunctionCall %void %200 %im %sa\n", "",
                      "%200 = OpFunction %void None %fn3\n%201 = OpFunctionParameter %ptr_im\n"
                      "%202 = OpFunctionParameter %ptr_sa\n%208 = OpFunctionParameter %ptr_sa\n"
                      "%203 = OpLabel\nOpReturn\nOpFunctionEnd\n"),
         ValidationKind::kSkipValidationForTesting,
         "Called function has 3 parameters, but function call has 2 parameters"
         "%40 = OpFunctionCall %4 %200 %2 %3"},
        {"1d arrayed image",
         FragmentWith("OpTypeImage %float 1D 0 1 0 1 Unknown", "", "OpCapability Sampled1D\n"),
         ValidationKind::kValidate,
         "WGSL arrayed textures must be 2d_array or cube_array: invalid multisampled texture "
         "variable or function parameter im: %2 = OpVariable %24 UniformConstant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parser = test::MakeShaderParser(c.module, c.validation);
        ASSERT_NE(parser, nullptr);
        // The errors have to surface while declarations are parsed; even the argument count of a
        // call inside main is checked by then.
        EXPECT_FALSE(parser->ParseDeclarations());
        // The message is compared whole, including the places where the instruction text follows
        // without a space.
        EXPECT_EQ(parser->error(), c.error);
    }
}

// The variable is never loaded, so the rejection must come from its type alone: %52 is an array of
// two images.
TEST(HandleUsageTest, ArraysOfTextures) {
    auto parser = test::MakeShaderParser(
        "OpEntryPoint Fragment %10 \"main\"\nOpExecutionMode %10 OriginUpperLeft\n"
        "OpDecorate %60 DescriptorSet 0\nOpDecorate %60 Binding 0\n"
        "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
        "%uint = OpTypeInt 32 0\n%uint_2 = OpConstant %uint 2\n"
        "%50 = OpTypeImage %float 2D 0 0 0 1 Unknown\n%52 = OpTypeArray %50 %uint_2\n"
        "%51 = OpTypePointer UniformConstant %52\n%60 = OpVariable %51 UniformConstant\n"
        "%10 = OpFunction %void None %fn\n%11 = OpLabel\nOpReturn\nOpFunctionEnd\n");
    ASSERT_NE(parser, nullptr);
    EXPECT_FALSE(parser->ParseDeclarations());
    // This module gives the variable and its pointer type numeric ids, so %60 and %51 appear
    // unchanged in the message.
    EXPECT_EQ(parser->error(),
              "arrays of textures or samplers are not supported in WGSL; can't translate "
              "variable or function parameter: %60 = OpVariable %51 UniformConstant");
}

// A failed lookup must give null again on a repeat, without reporting the same problem twice.
TEST(HandleUsageTest, FailedSearchesAreRememberedWithoutASecondMessage) {
    auto parser = test::MakeShaderParser(FragmentWith(kSampled2d, ""));
    ASSERT_NE(parser, nullptr);
    // The search needs the module's internal representation but no parsed declarations, so just
    // this first stage is run.
    ASSERT_TRUE(parser->BuildInternalRepresentation());
    // No instruction of the module defines id 999, so the search has nothing to start from.
    EXPECT_EQ(parser->FindMemoryObjectDeclaration(999, true), nullptr);
    // A copy is kept because the comparison at the end needs the text as it stood after the first
    // search.
    const std::string first = parser->error();
    EXPECT_EQ(first,
              "Could not find memory object declaration for the image underlying id 999 "
              "(from original id 999) ");
    EXPECT_EQ(parser->FindMemoryObjectDeclaration(999, true), nullptr);
    // A second report would make the text differ from the first.
    EXPECT_EQ(parser->error(), first);
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
