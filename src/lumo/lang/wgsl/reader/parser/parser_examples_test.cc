// Parser tests over whole programs: the sample's shader and the example programs of the WGSL
// specification, each parsed without diagnostics and printed back to text that parses to the same
// tree, and resolved.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_helper.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::wgsl::reader {
namespace {

using test::ParseWgsl;

using test::kSampleShaderWgsl;
using test::ReadFile;
using test::SourceDir;

// Parses @p wgsl, expects no diagnostic, and checks that the printed tree parses back to a tree
// that prints the same.
void ExpectParsesAndRoundTrips(const std::string& wgsl) {
    auto first = ParseWgsl(wgsl);
    ASSERT_TRUE(first.ok) << first.Diagnostics() << "\n" << wgsl;
    EXPECT_EQ(first.Diagnostics(), "") << wgsl;
    const std::string printed = first.Module();
    auto second = ParseWgsl(printed);
    ASSERT_TRUE(second.ok) << second.Diagnostics() << "\n" << printed;
    EXPECT_EQ(second.Module(), printed);
}

TEST(ParserProgramTest, SampleShader) {
    auto p = ParseWgsl(kSampleShaderWgsl);
    ASSERT_TRUE(p.ok) << p.Diagnostics();
    EXPECT_EQ(p.Module(),
              "@vertex fn vs(@builtin(vertex_index) VertexIndex : u32) -> @builtin(position) "
              "vec4f { var pos = array(vec2f(0.0, 0.5), vec2f((-0.5), (-0.5)), vec2f(0.5, "
              "(-0.5))); return vec4f(pos[VertexIndex], 0, 1); }\n"
              "@fragment fn fs() -> @location(0) vec4f { return vec4f(1, 0, 0, 1); }\n");
    ExpectParsesAndRoundTrips(kSampleShaderWgsl);
}

std::string DecodeHtml(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            for (auto [entity, ch] : {std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
                                      std::pair{"&amp;", '&'}, std::pair{"&quot;", '"'}}) {
                std::string_view e(entity);
                if (text.substr(i, e.size()) == e) {
                    out += ch;
                    i += e.size() - 1;
                    goto next;
                }
            }
        }
        out += text[i];
    next:;
    }
    return out;
}

struct Example {
    size_t line;
    std::string wgsl;
    bool expect_error;  // invalid on purpose
};

// The example programs of the WGSL specification: the first WGSL block of every example; those
// marked `expect-error` are invalid on purpose. Function-scope examples are statements and are
// wrapped in a function; type-scope examples are types and become an alias.
std::vector<Example> SpecExamples(const std::string& spec) {
    std::vector<Example> examples;
    const std::string kDiv = "<div class='example";
    const std::string kXmp = "<xmp highlight=wgsl>";
    for (size_t pos = spec.find(kDiv); pos != std::string::npos; pos = spec.find(kDiv, pos + 1)) {
        const size_t class_end = spec.find('\'', pos + kDiv.size());
        const std::string classes = spec.substr(pos + 12, class_end - pos - 12);
        const size_t xmp = spec.find(kXmp, class_end);
        const size_t next_div = spec.find("<div class=", class_end);
        if (xmp == std::string::npos || (next_div != std::string::npos && next_div < xmp) ||
            classes.find("wgsl") == std::string::npos) {
            continue;  // not a WGSL example
        }
        const size_t body = xmp + kXmp.size();
        const size_t end = spec.find("</xmp>", body);
        std::string wgsl = DecodeHtml(std::string_view(spec).substr(body, end - body));
        if (wgsl.find("requires buffer_view;") != std::string::npos) {
            // A proposed language feature this compiler does not have; its examples also use
            // syntax that only the feature allows (a templated call as a left-hand side).
            continue;
        }
        if (classes.find("function-scope") != std::string::npos) {
            wgsl = "fn example() {\n" + wgsl + "\n}\n";
        } else if (classes.find("type-scope") != std::string::npos) {
            wgsl = "alias example =\n" + wgsl + "\n;\n";
        }
        const size_t line =
            static_cast<size_t>(std::count(spec.begin(), spec.begin() + pos, '\n')) + 1;
        examples.push_back(Example{line, wgsl, classes.find("expect-error") != std::string::npos});
    }
    return examples;
}

TEST(ParserProgramTest, SpecificationExamples) {
    std::string spec;
    if (SourceDir().empty() || !ReadFile(SourceDir() + "/../shared/reference/wgsl-spec.bs", spec)) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    std::vector<Example> examples = SpecExamples(spec);
    EXPECT_GT(examples.size(), 100u);
    for (const Example& e : examples) {
        if (e.expect_error) {
            continue;
        }
        SCOPED_TRACE("example at wgsl-spec.bs line " + std::to_string(e.line));
        ExpectParsesAndRoundTrips(e.wgsl);
    }
}

// Specification examples, by their line in wgsl-spec.bs, that do not resolve on their own, with
// the first error they give: fragments that use names declared elsewhere or f16 without its
// `enable`, alternatives declared side by side, examples of invalid code that are not marked as
// such, and a few examples that break a rule of the language themselves.
struct UnresolvedExample {
    size_t line;
    const char* error;
};
constexpr UnresolvedExample kUnresolvedExamples[] = {
    {853, "unresolved value 't'"},
    {869, "unresolved value 't'"},
    {1202, "f16 type used without f16 extension enabled"},
    {1251, "f16 type used without f16 extension enabled"},
    {2166, "redeclaration of 'foo'"},
    {2984, "unresolved value 'a'"},
    {4068, "redeclaration of 'p_m_col2'"},
    {5498, "unresolved type 'Buffer'"},
    {7130, "unresolved value 'z'"},
    // Takes the address of a vector component.
    {7280, "cannot take the address of a vector component"},
    // Reads an atomic through a read-only storage buffer.
    {7354, "atomic variables in 'storage' address space must have 'read_write' access mode"},
    {7635, "unresolved call target 'generateValue'"},
    {7659, "unresolved call target 'generateValue'"},
    {7970, "'break' must not be used to exit from a continuing block. Use 'break if' instead."},
    {8469, "loop does not exit"},
    {8477, "loop does not exit"},
    {8593, "const assertion requires a const-expression, but expression is a runtime-expression"},
    {8809,
     "module-scope 'var' declarations that are not of texture or sampler types must provide "
     "an address space"},
    {8936, "invalid aliased pointer argument"},
    {9583, "a compute shader must include '@workgroup_size' in its attributes"},
    {9833, "use of '@builtin(clip_distances)' requires enabling extension 'clip_distances'"},
    {10453, "missing return at end of function"},
    {10473, "missing return at end of function"},
    {10494, "'@location(0)' appears multiple times"},
    {11251, "resource variables require '@group' and '@binding' attributes"},
    {11464,
     "'uniform' storage requires that the number of bytes between the start of the previous "
     "member of type struct and the current member be a multiple of 16 bytes, but there are "
     "currently 4 bytes between 'a' and 'b'. Consider setting '@align(16)' on this member"},
    {11483,
     "'uniform' storage requires that array elements are aligned to 16 bytes, but array element "
     "of type 'f32' has a stride of 4 bytes. Consider using a vector or struct as the element "
     "type instead."},
    // Examples of code that breaks the uniformity rules.
    {12850, "'textureSample' must only be called from uniform control flow"},
    {12901, "'workgroupBarrier' must only be called from uniform control flow"},
    {12942, "'workgroupBarrier' must only be called from uniform control flow"},
    {13012, "'workgroupBarrier' must only be called from uniform control flow"},
    {13044, "'textureSample' must only be called from uniform control flow"},
    // Passes a plain sampler where a comparison sampler is needed.
    {17772,
     "no matching call to 'textureGatherCompare(texture_depth_2d, sampler, vec2<f32>, "
     "f32)'"},
    {19108, "unresolved type 'T'"},
    {19128, "unresolved type 'T'"},
    {19148, "unresolved type 'T'"},
    {19168, "unresolved type 'T'"},
    {19188, "unresolved type 'T'"},
    {19208, "unresolved type 'T'"},
    {19228, "unresolved type 'T'"},
    {19248, "unresolved type 'T'"},
    {19286, "unresolved type 'T'"},
};

// Specification examples marked as errors, by their line in wgsl-spec.bs, that are valid: their
// comments call the code after a return, break or continue "Valid, statically unreachable code",
// which gives the warning "code is unreachable" and nothing more.
constexpr size_t kValidErrorExamples[] = {8372, 8385, 8416};

// The sample's shader resolves, and so does every WGSL specification example but those listed
// above, which give the listed error first; every example marked as an error fails.
TEST(ParserProgramTest, SpecificationExamplesResolve) {
    {
        Source::File file("sample.wgsl", kSampleShaderWgsl);
        Program program = Parse(&file);
        EXPECT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    }
    std::string spec;
    if (SourceDir().empty() || !ReadFile(SourceDir() + "/../shared/reference/wgsl-spec.bs", spec)) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    size_t resolved = 0;
    size_t refused = 0;
    for (const Example& e : SpecExamples(spec)) {
        SCOPED_TRACE("example at wgsl-spec.bs line " + std::to_string(e.line));
        Source::File file("example.wgsl", e.wgsl);
        Options options;
        options.allowed_features = AllowedFeatures::AllowAll();
        Program program = Parse(&file, options);
        if (e.expect_error && std::count(std::begin(kValidErrorExamples),
                                         std::end(kValidErrorExamples), e.line) != 0) {
            EXPECT_TRUE(program.IsValid()) << program.Diagnostics().Str();
            EXPECT_NE(program.Diagnostics().Str().find("warning: code is unreachable"),
                      std::string::npos)
                << program.Diagnostics().Str();
            continue;
        }
        if (e.expect_error) {
            EXPECT_FALSE(program.IsValid()) << e.wgsl;
            refused += program.IsValid() ? 0 : 1;
            continue;
        }
        const UnresolvedExample* known = nullptr;
        for (const UnresolvedExample& u : kUnresolvedExamples) {
            if (u.line == e.line) {
                known = &u;
            }
        }
        if (known == nullptr) {
            EXPECT_TRUE(program.IsValid()) << e.wgsl << "\n" << program.Diagnostics().Str();
            resolved += program.IsValid() ? 1 : 0;
            continue;
        }
        ASSERT_FALSE(program.Diagnostics().IsEmpty()) << e.wgsl;
        const std::string message = program.Diagnostics().begin()->message.Plain();
        EXPECT_EQ(message.substr(0, message.find('\n')), known->error) << e.wgsl;
    }
    EXPECT_GT(resolved, 66u);
    EXPECT_GE(refused, 4u);
}

}  // namespace
}  // namespace lumo::wgsl::reader
