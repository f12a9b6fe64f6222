// Tests of the resolver's driver and of expressions: WGSL snippets and the exact diagnostics
// they give, and the facts the semantic model records.

#include "lumo/lang/wgsl/resolver/resolver.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver {
namespace {

using test::ResolveWgsl;

// Checks the resolver from the outside: the tests give it WGSL text or a hand-built AST and look
// at the result. The table of cases feeds one parameterized test that compares the complete
// diagnostic text, so a changed word, column or order of messages fails a case. The tests after it
// mostly go through ResolveWgsl, pick declarations by name with Resolved::Global and ask the
// semantic table about them. Three tests use a ProgramBuilder directly, because the errors they
// expect are internal ones that end the process; those are death tests.
struct ResolverCase {
    const char* name;
    std::string wgsl;
    std::string diagnostics;  // empty: resolves without diagnostics
};

// Found by argument-dependent lookup when gtest prints a parameter, so a failing case shows its
// short name; without it gtest would fall back to dumping the object's bytes.
std::ostream& operator<<(std::ostream& out, const ResolverCase& c) {
    return out << c.name;
}

class ResolverDiagnosticsTest : public testing::TestWithParam<ResolverCase> {};

TEST_P(ResolverDiagnosticsTest, Diagnostics) {
    auto r = ResolveWgsl(GetParam().wgsl);
    EXPECT_EQ(r.Diagnostics(), GetParam().diagnostics) << GetParam().wgsl;
    // A program is expected to be valid exactly when the expected text has no "error" in it, so an
    // empty text, or one with just notes and warnings, asks for a valid program. The search covers
    // the whole text, message wording included.
    EXPECT_EQ(r.program.IsValid(), GetParam().diagnostics.find("error") == std::string::npos);
}

// Positions are 1-based line:column pairs: in `fn f() { let a = foo; }` the name `foo` starts at
// the 18th character, hence 1:18. Expected messages follow the order in which they are reported,
// an error before its notes. Several cases come in pairs where a small change removes the error,
// such as distinct locals against one local passed twice; keep both halves, as the quiet one shows
// that the check does not fire too widely.
const std::vector<ResolverCase> kCases = {
    // Names and kinds.
    {"UnresolvedAddressSpace", "var<stroage> x : i32;",
     "1:5 error: unresolved address space 'stroage'\n"
     "1:5 note: Did you mean 'storage'?\nPossible values: 'function', 'pixel_local', 'private', "
     "'push_constant', 'storage', 'uniform', 'workgroup'\n"},
    {"VarAsType", "var<private> x : i32;\nfn f() { var y : x; }",
     "2:18 error: cannot use 'var x' as type\n1:1 note: 'var x' declared here\n"},
    {"UnresolvedValue", "fn f() { let a = foo; }", "1:18 error: unresolved value 'foo'\n"},
    {"UnresolvedType", "fn f() { var a : foo; }", "1:18 error: unresolved type 'foo'\n"},
    {"ArrayWithoutTemplate", "fn f() { var a : array; }", "1:23 error: expected '<' for 'array'\n"},
    {"PtrWithoutTemplate", "fn f(p : ptr) {}", "1:13 error: expected '<' for 'ptr'\n"},
    {"FunctionAsValue", "fn g() {}\nfn f() { let a = g; }",
     "2:18 error: cannot use function 'g' as value\n1:1 note: function 'g' declared here\n"
     "2:19 note: are you missing '()'?\n"},
    {"TypeAsValue", "fn f() { let a = i32; }",
     "1:18 error: cannot use type 'i32' as value\n1:21 note: are you missing '()'?\n"},
    {"TemplatedFunction", "fn g() {}\nfn f() { let b = g<i32>; }",
     "2:18 error: function 'g' does not take template arguments\n"
     "1:1 note: function 'g' declared here\n"},
    {"TemplatedVariable", "fn f() { let a = 1; let b = a<i32>; }",
     "1:29 error: variable 'a' does not take template arguments\n"
     "1:14 note: 'let a' declared here\n"},
    {"ModuleScopeVarInInitializer", "var<private> v : i32;\nvar<private> w = v;",
     "2:18 error: 'var v' cannot be referenced at module-scope\n"
     "1:1 note: 'var v' declared here\n"},
    {"ModuleScopeConstInInitializer", "const c = 1;\nvar<private> w = c;", ""},

    // Materialization and constant evaluation.
    // One operator signature met at run time, then in constant expressions: the overload found
    // once still folds, overflow included.
    {"OperatorSignatureReusedAcrossStages",
     "fn f() { var v = 1f; let b = v * 2f; v *= 3f; const c = 4f * 5f; const_assert c == 20f; }\n"
     "const d = 6f * 7f;\nconst_assert d == 42f;\nfn g() { let e = 3e38f * 2f; }",
     "4:18 error: '300000000549775575777803994281145270272.0 * 2.0' cannot be represented as "
     "'f32'\n"},
    {"LetOfAbstractIntAboveI32", "fn f() { let x = 3000000000; }",
     "1:18 error: value 3000000000 cannot be represented as 'i32'\n"},
    {"VarOfF32FromAbstractInt", "fn f() { var x : f32 = 1; }", ""},
    {"AbstractFloatToI32", "fn f() { var x : i32 = 1.5; }",
     "1:24 error: cannot convert value of type 'abstract-float' to type 'i32'\n"},
    {"ConstOverflow", "const c = 9223372036854775807 + 1;",
     "1:11 error: '9223372036854775807 + 1' cannot be represented as 'abstract-int'\n"},
    {"ShortCircuitAndSkipsTheRightOperand",
     "const c = false && (9223372036854775807 + 1 == 0);\nconst_assert !c;", ""},
    {"ShortCircuitOrSkipsTheRightOperand",
     "const c = true || (9223372036854775807 + 1 == 0);\nconst_assert c;", ""},
    {"NoShortCircuitWhenTheLeftOperandDoesNotDecide",
     "const c = true && (9223372036854775807 + 1 == 0);",
     "1:20 error: '9223372036854775807 + 1' cannot be represented as 'abstract-int'\n"},
    {"ConstAssertFails", "const_assert 1 > 2;", "1:1 error: const assertion failed\n"},
    {"StageConstraintReportsTheInnermostOperand", "override o : i32;\nconst c = o + 1;",
     "2:11 error: const initializer requires a const-expression, but expression is an "
     "override-expression\n"},
    {"F16WithoutExtension", "const c = 1h;",
     "1:11 error: f16 type used without f16 extension enabled\n"},
    {"F16WithExtension", "enable f16;\nconst c = 1h;", ""},

    // The continuing block and the first continue of its loop.
    {"ContinueBypassesDeclaration",
     "fn f() {\n  loop {\n    if true { continue; }\n    var x : i32;\n"
     "    continuing { x = 1; break if true; }\n  }\n}",
     "3:15 error: continue statement bypasses declaration of 'x'\n"
     "4:5 note: identifier 'x' declared here\n"
     "5:18 note: identifier 'x' referenced in continuing block here\n"},
    {"DeclarationBeforeContinue",
     "fn f() {\n  loop {\n    var x : i32;\n    if true { continue; }\n"
     "    continuing { x = 1; break if true; }\n  }\n}",
     ""},

    // Pointer-argument aliasing.
    {"AliasedArgumentsWriteThenRead",
     "fn g(p : ptr<function, i32>, q : ptr<function, i32>) { *p = *q; }\n"
     "fn f() { var x : i32; g(&x, &x); }",
     "2:29 error: invalid aliased pointer argument\n"
     "2:25 note: aliases with another argument passed here\n"},
    {"AliasedArgumentsReadThenWrite",
     "fn g(p : ptr<function, i32>, q : ptr<function, i32>) { *q = *p; }\n"
     "fn f() { var x : i32; g(&x, &x); }",
     "2:29 error: invalid aliased pointer argument\n"
     "2:25 note: aliases with another argument passed here\n"},
    {"DistinctLocalsDoNotAlias",
     "fn g(p : ptr<function, i32>, q : ptr<function, i32>) { *p = *q; }\n"
     "fn f() { var x : i32; var y : i32; g(&x, &y); }",
     ""},
    {"ReadOnlyArgumentsDoNotAlias",
     "fn g(p : ptr<function, i32>, q : ptr<function, i32>) { let a = *p + *q; }\n"
     "fn f() { var x : i32; g(&x, &x); }",
     ""},
    {"ArgumentAliasesAGlobalTheCalleeReads",
     "var<private> G : i32;\n"
     "fn h() { let a = G; }\n"
     "fn g(p : ptr<private, i32>) { h(); *p = 1; }\n"
     "fn f() { g(&G); }",
     "4:12 error: invalid aliased pointer argument\n"
     "2:18 note: aliases with module-scope variable read in 'h'\n"},
    {"ArgumentReadWhileTheCalleeWritesTheGlobal",
     "var<private> G : i32;\n"
     "fn g(p : ptr<private, i32>) { G = *p; }\n"
     "fn f() { g(&G); }",
     "3:12 error: invalid aliased pointer argument\n"
     "2:31 note: aliases with module-scope variable write in 'g'\n"},
};

INSTANTIATE_TEST_SUITE_P(Resolver,
                         ResolverDiagnosticsTest,
                         testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ResolverCase>& info) {
                             // gtest requires these names to be unique and made of letters, digits
                             // and underscores, so a new case must not reuse a name or put a space
                             // or hyphen in it.
                             return std::string(info.param.name);
                         });

/// The semantic variable of the first `let` or `var` declared in function @p fn.
const sem::Variable* FirstLocal(const test::Resolved& r, std::string_view fn) {
    // Global gives null for an unknown name and the result is used unchecked, so @p fn must name a
    // function of the program.
    auto* f = r.Global(fn)->As<ast::Function>();
    // Just the outermost statements of the body are searched; a declaration inside a nested block
    // is not found.
    for (auto* stmt : f->body->statements) {
        if (auto* decl = stmt->As<ast::VariableDeclStatement>()) {
            return r.program.Sem().Get<sem::Variable>(decl->variable);
        }
    }
    return nullptr;
}

// A `let` has to hold a concrete value, so abstract integers become i32 and abstract floats f32,
// inside vectors and matrices too.
TEST(ResolverMaterializeTest, UntypedDeclarationsTakeTheConcreteDefault) {
    struct Row {
        const char* init;
        const char* type;
    };
    // In `vec3(1, 2.5, 3)` the one float literal makes the common element abstract-float, so the
    // integers follow it to f32. In `1u + 2` the typed operand decides and the 2 becomes u32, with
    // no default involved. `-(2 * 3)` stays abstract through both operators and turns i32 at the
    // end.
    const Row kRows[] = {
        {"1", "i32"},
        {"1.5", "f32"},
        {"vec2(1, 2)", "vec2<i32>"},
        {"vec3(1, 2.5, 3)", "vec3<f32>"},
        {"mat2x2(1.0, 2.0, 3.0, 4.0)", "mat2x2<f32>"},
        {"1u + 2", "u32"},
        {"-(2 * 3)", "i32"},
    };
    for (auto& row : kRows) {
        auto r = ResolveWgsl(std::string("fn f() { let x = ") + row.init + "; }");
        ASSERT_TRUE(r.program.IsValid()) << row.init << "\n" << r.Diagnostics();
        auto* x = FirstLocal(r, "f");
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->Type()->FriendlyName(), row.type) << row.init;
    }
}

// 2 * 3 + 1 folds to 7. A `const` without a declared type keeps it as abstract-int, unlike a
// `let`; the declared f32 of `b` converts that same value to 7.0. The const_assert checks the
// folded value once more from within the shader.
TEST(ResolverMaterializeTest, ConstantsKeepAbstractTypesAndFold) {
    auto r = ResolveWgsl("const a = 2 * 3 + 1;\nconst b : f32 = a;\nconst_assert a == 7;");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* a = r.program.Sem().Get<sem::Variable>(r.Global("a"));
    auto* b = r.program.Sem().Get<sem::Variable>(r.Global("b"));
    EXPECT_EQ(a->Type()->FriendlyName(), "abstract-int");
    EXPECT_EQ(a->ConstantValue()->ValueAs<int64_t>(), 7);
    EXPECT_EQ(b->Type()->FriendlyName(), "f32");
    EXPECT_EQ(b->ConstantValue()->ValueAs<float>(), 7.0f);
}

// One abstract constant converted to several types, each twice: every conversion gives a value of
// its own target type (a kept conversion is found by the value and the target together).
TEST(ResolverMaterializeTest, RepeatedConversionsKeepTheirOwnTargets) {
    // 40000 fits each of the four targets exactly: f16 steps by 32 between 32768 and 65536, and
    // 40000 is 1250 * 32. The second group repeats the targets in the same order, so each repeated
    // conversion comes after conversions of the same value to other types.
    auto r = ResolveWgsl(R"(
enable f16;
const a = 40000;
const i1 : i32 = a;
const u1 : u32 = a;
const f1 : f32 = a;
const h1 : f16 = a;
const i2 : i32 = a;
const u2 : u32 = a;
const f2 : f32 = a;
const h2 : f16 = a;
)");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    struct Row {
        const char* name;
        const char* type;
    };
    const Row kRows[] = {{"i1", "i32"}, {"u1", "u32"}, {"f1", "f32"}, {"h1", "f16"},
                         {"i2", "i32"}, {"u2", "u32"}, {"f2", "f32"}, {"h2", "f16"}};
    for (const Row& row : kRows) {
        auto* v = r.program.Sem().Get<sem::Variable>(r.Global(row.name));
        ASSERT_NE(v, nullptr) << row.name;
        ASSERT_NE(v->ConstantValue(), nullptr) << row.name;
        EXPECT_EQ(v->ConstantValue()->Type()->FriendlyName(), row.type) << row.name;
        EXPECT_EQ(v->ConstantValue()->ValueAs<double>(), 40000.0) << row.name;
    }
}

// Override identifiers go out in source order and skip every identifier an @id claims.
// Without a declared access mode, resources and push constants are read-only and every other
// address space is read-write.
TEST(ResolverVariableTest, DefaultAccessFollowsTheAddressSpace) {
    // `s` and `rw` both live in the storage address space: the first has no access mode and gets
    // read, the second declares read_write and keeps it. `ts` shows that a binding_array of
    // textures is treated as a resource just like the single texture `t`.
    auto r = ResolveWgsl(R"(
enable quorvex_experimental_push_constant;
@group(0) @binding(0) var t : texture_2d<f32>;
@group(0) @binding(1) var ts : binding_array<texture_2d<f32>, 2>;
@group(0) @binding(2) var<storage> s : i32;
@group(0) @binding(3) var<uniform> u : i32;
var<push_constant> pc : i32;
@group(0) @binding(4) var<storage, read_write> rw : i32;
var<private> p : i32;
var<workgroup> w : i32;
)");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto access = [&](const char* name) {
        return r.program.Sem().Get<sem::Variable>(r.Global(name))->Access();
    };
    for (const char* name : {"t", "ts", "s", "u", "pc"}) {
        EXPECT_EQ(access(name), core::Access::kRead) << name;
    }
    for (const char* name : {"rw", "p", "w"}) {
        EXPECT_EQ(access(name), core::Access::kReadWrite) << name;
    }
}

// The claims are 0 and 2. `a` cannot take 0, which `b` claims further down, so it gets 1; `c`
// skips 2, claimed by the later `d`, and gets 3; `e` gets 4. Claims therefore have to be collected
// from the whole module before the first free identifier is handed out.
TEST(ResolverOverrideIdTest, AllocationSkipsClaimedIds) {
    auto r = ResolveWgsl(
        "override a : i32;\n@id(0) override b : i32;\noverride c : i32;\n"
        "@id(2) override d : i32;\noverride e : i32;");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto id = [&](const char* name) {
        auto* v = r.program.Sem().Get<sem::GlobalVariable>(r.Global(name));
        // -1 stands for an override with no identifier, a value that no expected identifier
        // equals, so a missing one fails the comparison instead of crashing.
        return v->Id().has_value() ? static_cast<int>(v->Id()->value) : -1;
    };
    EXPECT_EQ(id("a"), 1);
    EXPECT_EQ(id("b"), 0);
    EXPECT_EQ(id("c"), 3);
    EXPECT_EQ(id("d"), 2);
    EXPECT_EQ(id("e"), 4);
}

TEST(ResolverOverrideIdTest, TheLastIdIsClaimedSoAllocationFails) {
    std::string wgsl = "@id(65535) override last : i32;\n";
    for (int i = 0; i < 65536; ++i) {
        wgsl += "override o" + std::to_string(i) + " : i32;\n";
    }
    auto r = ResolveWgsl(wgsl);
    EXPECT_FALSE(r.program.IsValid());
    EXPECT_EQ(r.Diagnostics(),
              "65537:1 error: number of 'override' variables exceeded limit of 65535\n");
}

// An expression whose deepest node lies at depth 512 resolves; depth 513 is refused.
TEST(ResolverExpressionTest, DepthLimit) {
    // nested(2) gives `1 + 1 + 1`: the outer sum lies at depth 0, the inner one at 1 and the first
    // two literals at 2.
    auto nested = [](int depth) {
        // A left-associative chain: its first literal lies at depth `depth`.
        std::string expr = "1";
        for (int i = 0; i < depth; ++i) {
            expr += " + 1";
        }
        return "const c = " + expr + ";";
    };
    auto ok = ResolveWgsl(nested(512));
    EXPECT_TRUE(ok.program.IsValid()) << ok.Diagnostics();
    auto bad = ResolveWgsl(nested(513));
    EXPECT_FALSE(bad.program.IsValid());
    EXPECT_NE(bad.Diagnostics().find("error: reached max expression depth of 512"),
              std::string::npos)
        << bad.Diagnostics();
}

// Every walk keeps explicit stacks: an expression far deeper than the limit is refused with the
// depth error rather than overflowing the stack.
TEST(ResolverExpressionTest, VeryDeepExpressionIsRefusedWithoutOverflow) {
    // 100000 additions go far past the limit of 512, so a walk that recursed once per level would
    // risk using up the call stack before the depth check could answer.
    std::string wgsl = "const c = 1";
    for (int i = 0; i < 100000; ++i) {
        wgsl += "+1";
    }
    wgsl += ";";
    auto r = ResolveWgsl(wgsl);
    // Exactly one diagnostic: the refusal must not be repeated for the many other nodes that lie
    // too deep, nor be followed by errors about `c`.
    ASSERT_EQ(r.program.Diagnostics().Count(), 1u) << r.Diagnostics();
    EXPECT_EQ(r.program.Diagnostics().begin()->message.Plain(),
              "reached max expression depth of 512");
}

// Materialize and Load nodes stand in for the expression they wrap in the semantic table.
TEST(ResolverMaterializeTest, MaterializeAndLoadReplaceTheRegisteredNode) {
    auto r = ResolveWgsl("fn f() { var v : i32; let x = 1; let y = v; }");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* f = r.Global("f")->As<ast::Function>();
    // Index 0 is `var v`, which has no initializer; 1 is `let x` and 2 is `let y`.
    auto init = [&](size_t i) {
        return f->body->statements[i]->As<ast::VariableDeclStatement>()->variable->initializer;
    };
    auto* x_init = r.program.Sem().Get<sem::ValueExpression>(init(1));
    // The literal is looked up by its own AST node, yet the table answers with the i32 wrapper;
    // the abstract-int expression is reached through Expr().
    ASSERT_TRUE(x_init->Is<sem::Materialize>());
    EXPECT_EQ(x_init->Type()->FriendlyName(), "i32");
    EXPECT_EQ(x_init->As<sem::Materialize>()->Expr()->Type()->FriendlyName(), "abstract-int");
    auto* y_init = r.program.Sem().Get<sem::ValueExpression>(init(2));
    // Naming `v` gives a reference and a `let` needs the value behind it, so the lookup answers
    // with a Load whose operand keeps the reference type.
    ASSERT_TRUE(y_init->Is<sem::Load>());
    EXPECT_TRUE(y_init->As<sem::Load>()->Reference()->Type()->Is<core::type::Reference>());
}

// The error for a templated name written without its template list points just after the name,
// in the same file, so that it can be shown with the source line.
TEST(ResolverDriverTest, MissingTemplateListErrorKeepsTheFile) {
    auto r = ResolveWgsl("fn f(p : ptr) {}");
    ASSERT_EQ(r.program.Diagnostics().Count(), 1u);
    auto& d = *r.program.Diagnostics().begin();
    EXPECT_EQ(d.source.file, r.file.get());
    // An empty range marks a point: column 13, right behind `ptr`, where the `<` was expected.
    EXPECT_EQ(d.source.range.begin, d.source.range.end);
}

// The missing initializer is a syntax error; the null semantic module shows that no resolved
// module was made from the broken AST.
TEST(ResolverDriverTest, ParseErrorsStopResolution) {
    auto r = ResolveWgsl("const a = ;");
    EXPECT_FALSE(r.program.IsValid());
    EXPECT_EQ(r.program.Sem().Module(), nullptr);
}

// The inner `let x` sits in a nested block, which makes it a second variable rather than a
// redeclaration. Its record leads to the outer `x`, and the outer one, hiding nothing, gives null.
TEST(ResolverDriverTest, ShadowingLocalsRecordTheShadowedVariable) {
    auto r = ResolveWgsl("fn f() { var x : i32; { let x = 1; } }");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* f = r.Global("f")->As<ast::Function>();
    auto* outer = r.program.Sem().Get<sem::LocalVariable>(
        f->body->statements[0]->As<ast::VariableDeclStatement>()->variable);
    auto* block = f->body->statements[1]->As<ast::BlockStatement>();
    auto* inner = r.program.Sem().Get<sem::LocalVariable>(
        block->statements[0]->As<ast::VariableDeclStatement>()->variable);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(r.program.Sem().Module()->Shadowed(inner), outer);
    EXPECT_EQ(r.program.Sem().Module()->Shadowed(outer), nullptr);
}

// Type declarations have no semantic node: hiding one used to be an internal compiler error.
TEST(ResolverDriverTest, LocalsHidingTypeDeclarationsRecordTheModule) {
    // The parameter `A` hides the alias and the local `S` hides the structure. In `let S = S(A)`
    // the initializer still means the structure, because a local comes into scope after its own
    // declaration; `return S.m` then reads the local.
    auto r = ResolveWgsl(R"(
struct S { m : i32, }
alias A = i32;
fn f(A : i32) -> i32 { let S = S(A); return S.m; }
)");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* f = r.Global("f")->As<ast::Function>();
    auto* param = r.program.Sem().Get<sem::Parameter>(f->params[0]);
    auto* local = r.program.Sem().Get<sem::LocalVariable>(
        f->body->statements[0]->As<ast::VariableDeclStatement>()->variable);
    ASSERT_NE(param, nullptr);
    ASSERT_NE(local, nullptr);
    // The module takes the place of the hidden type declaration, which keeps the case apart from a
    // variable that hides nothing and gives null.
    EXPECT_EQ(r.program.Sem().Module()->Shadowed(param), r.program.Sem().Module());
    EXPECT_EQ(r.program.Sem().Module()->Shadowed(local), r.program.Sem().Module());
}

// Every identifier naming a variable is a user of it; globals and parameters also list theirs,
// in the order of the source.
TEST(ResolverDriverTest, VariablesCountTheirUsersAndGlobalsAndParametersListThem) {
    // `l` is used twice in `l * l` and once in the return, so 3 times; `v` once in the return; `p`
    // and `g` both in the first initializer and in the assignment. The left side of `g = p` counts
    // as a use like a read does.
    auto r = ResolveWgsl(R"(
var<private> g : i32;
fn f(p : i32) -> i32 {
  let l = p + g;
  var v = l * l;
  g = p;
  return v + l;
}
)");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* f = r.Global("f")->As<ast::Function>();
    const auto& stmts = f->body->statements;
    auto* global = r.program.Sem().Get<sem::GlobalVariable>(r.Global("g")->As<ast::Variable>());
    auto* param = r.program.Sem().Get<sem::Parameter>(f->params[0]);
    auto* let = r.program.Sem().Get<sem::LocalVariable>(
        stmts[0]->As<ast::VariableDeclStatement>()->variable);
    auto* var = r.program.Sem().Get<sem::LocalVariable>(
        stmts[1]->As<ast::VariableDeclStatement>()->variable);
    ASSERT_NE(global, nullptr);
    ASSERT_NE(param, nullptr);
    ASSERT_NE(let, nullptr);
    ASSERT_NE(var, nullptr);

    EXPECT_EQ(global->UserCount(), 2u);
    EXPECT_EQ(param->UserCount(), 2u);
    EXPECT_EQ(let->UserCount(), 3u);
    EXPECT_EQ(var->UserCount(), 1u);

    // Both g and p are named in the let's initializer, then in the assignment.
    for (const sem::Variable* variable :
         {static_cast<const sem::Variable*>(global), static_cast<const sem::Variable*>(param)}) {
        const auto& users = variable->Is<sem::GlobalVariable>() ? global->Users() : param->Users();
        ASSERT_EQ(users.Length(), 2u) << variable->Declaration()->name->symbol.Name();
        EXPECT_EQ(users[0]->Variable(), variable);
        EXPECT_EQ(users[1]->Variable(), variable);
        EXPECT_EQ(users[0]->Stmt()->Declaration(), stmts[0]);
        EXPECT_EQ(users[1]->Stmt()->Declaration(), stmts[2]);
    }
}

TEST(ResolverDriverTest, TheSemanticModuleListsTheOrderedDeclarations) {
    // `b` uses `a` before it is declared, which WGSL allows at module scope; in dependency order
    // `a` therefore comes first although it is second in the text.
    auto r = ResolveWgsl("const b = a;\nconst a = 1;");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* module = r.program.Sem().Module();
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(module->DependencyOrderedDeclarations().Length(), 2u);
    EXPECT_EQ(module->DependencyOrderedDeclarations()[0], r.Global("a"));
}

TEST(ResolverDriverTest, AWrappedBuilderIsRefused) {
    ProgramBuilder b;
    Program program(std::move(b));
    ProgramBuilder wrapped = ProgramBuilder::Wrap(program);
    // The statement runs in a child process, and the text has to match what that process writes to
    // stderr before dying; it is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(Resolve(wrapped, wgsl::AllowedFeatures::AllowAll()),
                 "a ProgramBuilder made by ProgramBuilder::Wrap\\(\\) cannot be resolved");
}

TEST(ResolverDriverTest, ANodeReachedTwiceIsAnInternalError) {
    // One expression held by two declarations: the builder's fault, not the shader's.
    ProgramBuilder b;
    const ast::Expression* shared = b.Expr(core::i32(1));
    b.Func(
        "f", VectorRef<const ast::Parameter*>{}, ast::Type{},
        Vector<const ast::Statement*, 2>{b.Decl(b.Let("a", shared)), b.Decl(b.Let("b", shared))});
    EXPECT_DEATH(Resolve(b, wgsl::AllowedFeatures::AllowAll()),
                 "AST node '.*' was encountered twice in the same AST of a Program");
}

// A node that no declaration holds is never reached: the builder's fault, reported whichever
// node it is, the first the builder made or the last (the module has a few hundred nodes).
TEST(ResolverDriverTest, ANodeNeverReachedIsAnInternalError) {
    // An orphan made first or last sits at either end of the order of creation, so a check that
    // looked at just part of the nodes could miss one of the two.
    for (bool orphan_first : {true, false}) {
        SCOPED_TRACE(orphan_first ? "first node" : "last node");
        ProgramBuilder b;
        if (orphan_first) {
            (void)b.Expr(core::i32(7));
        }
        Vector<const ast::Statement*, 64> body;
        // Fifty lets with distinct names a0 to a49, each with its own literal, so no name clash
        // and no shared node can cause a different error first.
        for (int i = 0; i < 50; i++) {
            body.Push(b.Decl(b.Let("a" + std::to_string(i), b.Expr(core::i32(i)))));
        }
        b.Func("f", VectorRef<const ast::Parameter*>{}, ast::Type{}, body);
        if (!orphan_first) {
            (void)b.Expr(core::i32(7));
        }
        EXPECT_DEATH(Resolve(b, wgsl::AllowedFeatures::AllowAll()),
                     "AST node '.*' was not reached by the resolver");
    }
}

TEST(ResolverDriverTest, ExtensionsMustBeAllowed) {
    // The AllowedFeatures passed here replaces the AllowAll default of ResolveWgsl, and `f16` is
    // not among what it allows. `enable ` is 7 characters long, so the error points at column 8,
    // the extension's name.
    auto r = ResolveWgsl("enable f16;", wgsl::AllowedFeatures{});
    EXPECT_EQ(r.Diagnostics(),
              "1:8 error: extension 'f16' is not allowed in the current environment\n");
}

}  // namespace
}  // namespace lumo::resolver
