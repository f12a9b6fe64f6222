// Tests of the reader entry: the size limit and the program it returns.

#include "lumo/lang/wgsl/reader/reader.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/utils/diagnostic/diagnostic.h"

namespace lumo::wgsl::reader {
namespace {

// Every diagnostic's message, one per line.
std::string Messages(const Program& program) {
    std::string out;
    for (const diag::Diagnostic& d : program.Diagnostics()) {
        out += d.message.Plain() + "\n";
    }
    return out;
}

TEST(ReaderParseTest, EmptyTextIsAValidEmptyProgram) {
    Source::File file("empty.wgsl", "");
    Program program = Parse(&file);
    EXPECT_TRUE(program.IsValid());
    EXPECT_TRUE(program.Diagnostics().IsEmpty());
    EXPECT_TRUE(program.AST().GlobalDeclarations().IsEmpty());
}

TEST(ReaderParseTest, ValidTextGivesItsDeclarations) {
    Source::File file("ok.wgsl", "@fragment fn fs() -> @location(0) vec4f { return vec4f(1); }");
    Program program = Parse(&file);
    EXPECT_TRUE(program.IsValid()) << Messages(program);
    ASSERT_EQ(program.AST().Functions().Length(), 1u);
    EXPECT_EQ(program.AST().Functions()[0]->name->symbol.Name(), "fs");
}

TEST(ReaderParseTest, SyntaxErrorGivesAnInvalidProgramWithTheParserErrors) {
    Source::File file("bad.wgsl", "fn f() { let x = ; }");
    Program program = Parse(&file);
    EXPECT_FALSE(program.IsValid());
    EXPECT_EQ(Messages(program), "missing initializer for 'let' declaration\n");
    const diag::Diagnostic& d = *program.Diagnostics().begin();
    EXPECT_EQ(d.source.file, &file);
    EXPECT_EQ(d.source.range.begin.line, 1u);
    EXPECT_EQ(d.source.range.begin.column, 18u);
}

// Parse resolves: a semantic error is reported with its source, and a valid program carries the
// semantic model of its declarations.
TEST(ReaderParseTest, ParseResolvesTheProgram) {
    Source::File bad("bad.wgsl", "fn f() { var v : vec3f; let x = v.xq; }");
    Program invalid = Parse(&bad);
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_EQ(Messages(invalid), "invalid vector swizzle character\n");
    EXPECT_EQ(invalid.Diagnostics().begin()->source.range.begin.column, 36u);

    Source::File ok("ok.wgsl", "fn f() -> f32 { return vec3(1.0, 2.0, 3.0).z; }");
    Program valid = Parse(&ok);
    ASSERT_TRUE(valid.IsValid()) << Messages(valid);
    EXPECT_NE(valid.Sem().Get(valid.AST().Functions()[0]), nullptr);
}

// Source locations are 32-bit, hence the limit of 0xffffffff bytes.
static_assert(kMaxSourceSize == 0xffffffffu);

TEST(ReaderParseTest, TextAboveTheLimitGivesOnlyTheSizeError) {
    // Invalid WGSL, so that any attempt to read it would add further errors.
    const std::string text = "fn f( {";
    Source::File file("big.wgsl", text);

    Program over = detail::ParseWithSizeLimit(&file, Options{}, text.size() - 1);
    EXPECT_FALSE(over.IsValid());
    ASSERT_EQ(over.Diagnostics().Count(), 1u);
    const diag::Diagnostic& d = *over.Diagnostics().begin();
    EXPECT_EQ(d.severity, diag::Severity::Error);
    EXPECT_EQ(d.source, Source{});
    EXPECT_EQ(d.message.Plain(), "WGSL source must be 0xffffffff bytes or fewer");
    EXPECT_TRUE(over.AST().GlobalDeclarations().IsEmpty());

    // Exactly at the limit the text is read.
    Program at = detail::ParseWithSizeLimit(&file, Options{}, text.size());
    EXPECT_FALSE(at.IsValid());
    EXPECT_EQ(Messages(at),
              "expected ')' for function declaration\nexpected '}' for function body\n");
}

TEST(ReaderAllowedFeaturesTest, AllowAllHoldsEveryExtensionAndFeature) {
    AllowedFeatures all = AllowedFeatures::AllowAll();
    EXPECT_EQ(all.extensions.Count(), 12u);
    EXPECT_EQ(all.features.Count(), 10u);
    EXPECT_TRUE(all.extensions.Contains(Extension::kSubgroupsF16));
    EXPECT_FALSE(all.extensions.Contains(Extension::kUndefined));
    EXPECT_TRUE(all.features.Contains(LanguageFeature::kUnrestrictedPointerParameters));
}

// A helper of @p statements statements, each a few syntax nodes, named @p name.
std::string Helper(const std::string& name, int statements) {
    std::string wgsl = "fn " + name + "(x : f32) -> f32 {\n  var v = x;\n";
    for (int i = 0; i < statements; ++i) {
        wgsl += "  v = v * 1.5 + f32(" + std::to_string(i) + ");\n";
    }
    return wgsl + "  return v;\n}\n";
}

// A compute entry point storing what @p helper gives into the shared buffer.
std::string Entry(const std::string& name, const std::string& helper) {
    return "@compute @workgroup_size(1) fn " + name + "() { out = " + helper + "(out); }\n";
}

const char kBuffer[] = "@group(0) @binding(0) var<storage, read_write> out : f32;\n";

// The program is lowered once for its entry points whenever it has two or more, however much of
// it they share: a copy limited to what an entry point reaches never costs more than a lowering of
// the whole program. A program with one entry point (or none), or an invalid one, has nothing to
// copy.
TEST(ReaderLoweringOnceIsCheaperTest, WhenThereAreTwoEntryPointsOrMore) {
    struct Case {
        const char* name;
        std::string wgsl;
        bool once;
    };
    std::string own_helpers = kBuffer;
    for (int i = 0; i < 6; ++i) {
        own_helpers += Helper("h" + std::to_string(i), 20);
        own_helpers += Entry("e" + std::to_string(i), "h" + std::to_string(i));
    }
    const Case kCases[] = {
        {"invalid", "@compute @workgroup_size(1) fn a() { let x : i32 = 1u; }", false},
        {"no entry point", std::string(kBuffer) + Helper("h", 20), false},
        {"one entry point", kBuffer + Helper("h", 20) + Entry("a", "h"), false},
        {"one small entry point beside a large function it does not reach",
         kBuffer + Helper("big", 60) + Helper("s", 1) + Entry("a", "s"), false},
        {"two reaching one large helper",
         kBuffer + Helper("h", 40) + Entry("a", "h") + Entry("b", "h"), true},
        {"three reaching one large helper",
         kBuffer + Helper("h", 40) + Entry("a", "h") + Entry("b", "h") + Entry("c", "h"), true},
        {"six with helpers of their own", own_helpers, true},
        {"two small beside a large function none reaches",
         kBuffer + Helper("big", 60) + Helper("s", 1) + Entry("a", "s") + Entry("b", "s"), true},
    };
    for (const Case& c : kCases) {
        Source::File file("choice.wgsl", c.wgsl);
        Program program = Parse(&file);
        EXPECT_EQ(program.IsValid(), std::string(c.name) != "invalid")
            << c.name << ": " << Messages(program);
        EXPECT_EQ(LoweringOnceIsCheaper(program), c.once) << c.name;
    }
}

}  // namespace
}  // namespace lumo::wgsl::reader
