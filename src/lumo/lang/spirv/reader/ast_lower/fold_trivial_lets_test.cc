// Tests of FoldTrivialLets: which lets are substituted where, by expected text.

#include "lumo/lang/spirv/reader/ast_lower/fold_trivial_lets.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_lower/lower_test_helper.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/program/program_clone_context.h"
#include "lumo/lang/wgsl/reader/parser/parser.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/lang/wgsl/resolver/resolver.h"

namespace lumo::spirv::reader {
namespace {

struct FoldCase {
    const char* name;
    const char* in;
    const char* out;
};

const FoldCase kFoldCases[] = {
    {"IntoTheNextAssignment",
     "var<private> a : i32; var<private> b : i32; var<private> x : i32;\n"
     "fn f() { let t = a + b; x = t; }",
     "var<private> a : i32; var<private> b : i32; var<private> x : i32;\n"
     "fn f() { x = a + b; }"},
    {"NeverIntoAReturn",
     "var<private> a : i32; var<private> b : i32;\nfn f() -> i32 { let t = a + b; return t; }",
     "var<private> a : i32; var<private> b : i32;\nfn f() -> i32 { let t = a + b; return t; }"},
    {"UsedTwiceStays",
     "var<private> a : i32; var<private> b : i32; var<private> x : i32;\n"
     "fn f() { let t = a + b; x = t; x = t; }",
     "var<private> a : i32; var<private> b : i32; var<private> x : i32;\n"
     "fn f() { let t = a + b; x = t; x = t; }"},
    // A copy of a name goes into every use the window reaches, and then away.
    {"CopyOfANameEverywhereInTheWindow",
     "var<private> x : i32;\n"
     "fn f(y : i32) { let c = y; let d = c + 1; let e = c + 2; x = c + d + e; }",
     "var<private> x : i32;\nfn f(y : i32) { x = y + (y + 1) + (y + 2); }"},
    {"CopyUsedPastTheWindowStays",
     "var<private> x : i32;\nfn f(y : i32) { let c = y; x = c; x = c; }",
     "var<private> x : i32;\nfn f(y : i32) { let c = y; x = y; x = c; }"},
    {"ChainFoldsWhole",
     "var<private> a : i32; var<private> x : i32;\n"
     "fn f() { let p = a * 2; let q = p + 1; let r = q - 3; x = r; }",
     "var<private> a : i32; var<private> x : i32;\nfn f() { x = a * 2 + 1 - 3; }"},
    {"SideEffectsAreNeverMoved",
     "var<private> x : i32;\nfn g() -> i32 { x = 1; return 2; }\n"
     "fn f() { let t = g(); x = t; }",
     "var<private> x : i32;\nfn g() -> i32 { x = 1; return 2; }\n"
     "fn f() { let t = g(); x = t; }"},
    // A call has side effects wherever it stands in the expression, and whatever the order of
    // the functions.
    {"SideEffectsOfAFunctionDeclaredLater",
     "var<private> x : i32;\nfn f() { let t = g(); x = t; }\n"
     "fn g() -> i32 { x = 1; return 2; }",
     "var<private> x : i32;\nfn f() { let t = g(); x = t; }\n"
     "fn g() -> i32 { x = 1; return 2; }"},
    {"SideEffectsInsideABuiltinArgument",
     "var<private> a : i32; var<private> x : i32;\nfn g() -> i32 { x = 1; return 2; }\n"
     "fn f() { let t = abs(a + g()); x = t; }",
     "var<private> a : i32; var<private> x : i32;\nfn g() -> i32 { x = 1; return 2; }\n"
     "fn f() { let t = abs(a + g()); x = t; }"},
    {"SideEffectsOnTheLeftOfTheAssignment",
     "var<private> a : i32; var<private> v : array<i32, 4>;\n"
     "fn g() -> i32 { a = 1; return 2; }\nfn f() { let t = a + 1; v[g()] = t; }",
     "var<private> a : i32; var<private> v : array<i32, 4>;\n"
     "fn g() -> i32 { a = 1; return 2; }\nfn f() { let t = a + 1; v[g()] = t; }"},
    {"BuiltinWithoutSideEffectsMoves",
     "var<private> a : i32; var<private> x : i32;\nfn f() { let t = abs(a) + 1; x = t; }",
     "var<private> a : i32; var<private> x : i32;\nfn f() { x = abs(a) + 1; }"},
    {"OnlyTheIfCondition",
     "var<private> a : i32; var<private> x : i32;\n"
     "fn f() { let c = a > 1; let v = a + 5; if c { x = v; } }",
     "var<private> a : i32; var<private> x : i32;\n"
     "fn f() { let v = a + 5; if a > 1 { x = v; } }"},
};

class FoldTrivialLetsTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTrivialLetsTest, ExpectedText) {
    const FoldCase& c = GetParam();
    FoldTrivialLets transform;
    const test::LowerOutcome outcome = test::RunTransform(transform, c.in);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.text, test::Normalize(c.out));
}

/// @p wgsl parsed, not resolved. The file outlives the program, whose nodes point into it.
struct Unresolved {
    explicit Unresolved(const std::string& wgsl) : file("test.wgsl", wgsl), parser(&file) {
        parsed = parser.Parse();
    }
    /// The parsed tree as a program; once.
    Program Take() { return Program(std::move(parser.builder())); }

    Source::File file;
    wgsl::reader::Parser parser;
    bool parsed = false;
};

/// The program cloned from @p unresolved with FoldTrivialLetsBySyntax()'s edits, resolved and
/// printed; "<refused>" when the syntax cannot decide.
std::string FoldBySyntax(const Program& unresolved, std::string* error) {
    ProgramBuilder b;
    std::vector<const ast::Expression*> copies;
    {
        ProgramCloneContext ctx(&b, &unresolved, /*auto_clone_symbols=*/false);
        if (!FoldTrivialLetsBySyntax(unresolved, ctx.ctx, &copies)) {
            return "<refused>";
        }
        ctx.Clone();
    }
    Program folded = resolver::Resolve(b, wgsl::AllowedFeatures::AllowAll());
    if (!folded.IsValid()) {
        *error = folded.Diagnostics().Str();
    }
    return wgsl::reader::test::PrintModule(folded.AST());
}

// The same substitutions decided from the syntax of the program before any resolve.
TEST_P(FoldTrivialLetsTest, DecidedFromTheSyntaxBeforeResolving) {
    const FoldCase& c = GetParam();
    Unresolved unresolved(c.in);
    ASSERT_TRUE(unresolved.parsed);
    std::string error;
    EXPECT_EQ(FoldBySyntax(unresolved.Take(), &error), test::Normalize(c.out));
    EXPECT_EQ(error, "");
}

INSTANTIATE_TEST_SUITE_P(Lower,
                         FoldTrivialLetsTest,
                         ::testing::ValuesIn(kFoldCases),
                         [](const ::testing::TestParamInfo<FoldCase>& info) {
                             return std::string(info.param.name);
                         });

// Programs whose syntax does not tell what a resolver would: the syntax refuses them.
struct RefusedCase {
    const char* name;
    const char* wgsl;
};

const RefusedCase kRefusedCases[] = {
    // Two lets of one name: the name's uses belong to one or the other.
    {"LetNameDeclaredTwice",
     "var<private> x : i32;\n"
     "fn f() { let t = x + 1; x = t; }\nfn g() { let t = x + 2; x = t; }"},
    {"LetNameAlsoAGlobal",
     "var<private> x : i32; var<private> t : i32;\nfn f() { let t = x + 1; x = t; }"},
    // An identifier of the let's name inside a template argument is no use of its value.
    {"LetNameInATemplateArgument",
     "var<private> x : i32;\nfn f() { let n = 4; x = array<i32, n>()[0]; }"},
};

class FoldTrivialLetsRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FoldTrivialLetsRefusedTest, SyntaxRefuses) {
    Unresolved unresolved(GetParam().wgsl);
    ASSERT_TRUE(unresolved.parsed);
    std::string error;
    EXPECT_EQ(FoldBySyntax(unresolved.Take(), &error), "<refused>");
}

INSTANTIATE_TEST_SUITE_P(Lower,
                         FoldTrivialLetsRefusedTest,
                         ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

// A node met twice in the bodies (the SPIR-V parser shares some): an edit of it would reach both
// places, where the resolved program has two nodes.
TEST(FoldTrivialLetsBySyntaxTest, RefusesASharedNode) {
    Unresolved unresolved("var<private> a : i32; var<private> x : i32;");
    ASSERT_TRUE(unresolved.parsed);
    ProgramBuilder& b = unresolved.parser.builder();
    const ast::Expression* shared = b.Expr("a");
    b.Func("f", lumo::Vector<const ast::Parameter*, 1>{}, ast::Type{},
           lumo::Vector<const ast::Statement*, 2>{
               b.Decl(b.Let("t", shared)),
               b.Create<ast::AssignmentStatement>(Source{}, b.Expr("x"), shared)});
    std::string error;
    EXPECT_EQ(FoldBySyntax(unresolved.Take(), &error), "<refused>");
}

}  // namespace
}  // namespace lumo::spirv::reader
