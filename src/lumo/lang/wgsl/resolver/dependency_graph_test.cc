// Tests of the dependency graph: declaration order, identifier resolution, shadowing and the
// redeclaration and cycle diagnostics.

#include "lumo/lang/wgsl/resolver/dependency_graph.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/reader/parser/parser.h"

namespace lumo::resolver {
namespace {

/// Parses @p wgsl (which must parse) and builds its graph.
class DependencyGraphTest : public testing::Test {
  protected:
    bool Build(const std::string& wgsl) {
        file_ = std::make_unique<Source::File>("test.wgsl", wgsl);
        parser_ = std::make_unique<wgsl::reader::Parser>(file_.get());
        (void)parser_->Parse();
        EXPECT_FALSE(parser_->builder().Diagnostics().ContainsErrors())
            << parser_->builder().Diagnostics().Str();
        return DependencyGraph::Build(parser_->builder().AST(), diagnostics_, graph_);
    }

    std::string Diagnostics() const {
        std::string out;
        for (auto& d : diagnostics_) {
            out += std::to_string(d.source.range.begin.line) + ":" +
                   std::to_string(d.source.range.begin.column) +
                   (d.severity == diag::Severity::Error ? " error: " : " note: ") +
                   d.message.Plain() + "\n";
        }
        return out;
    }

    static std::string NameOf(const ast::Node* node) {
        if (auto* t = node->As<ast::TypeDecl>()) {
            return t->name->symbol.Name();
        }
        if (auto* f = node->As<ast::Function>()) {
            return f->name->symbol.Name();
        }
        if (auto* v = node->As<ast::Variable>()) {
            return v->name->symbol.Name();
        }
        if (node->Is<ast::Enable>()) {
            return "<enable>";
        }
        return "<" + std::string(node->TypeInfo().name) + ">";
    }

    std::vector<std::string> Order() const {
        std::vector<std::string> out;
        for (auto* node : graph_.ordered_globals) {
            out.push_back(NameOf(node));
        }
        return out;
    }

    /// The resolution of every identifier expression named @p name in the module, in the order
    /// the walk resolved them.
    std::vector<std::string> ResolutionsOf(const std::string& name) const {
        std::vector<std::string> out;
        for (auto& it : graph_.resolved_identifiers) {
            if (it.key->symbol.Name() == name) {
                out.push_back(it.value.String());
            }
        }
        return out;
    }

    std::unique_ptr<Source::File> file_;
    std::unique_ptr<wgsl::reader::Parser> parser_;
    diag::List diagnostics_;
    DependencyGraph graph_;
};

TEST_F(DependencyGraphTest, UsersFollowWhatTheyReferenceAndDirectivesComeFirst) {
    ASSERT_TRUE(Build(R"(
enable f16;
fn main() { let v = S(C); }
struct S { m : T }
alias T = i32;
const C = B;
const B = 1;
const_assert C == 1;
)")) << Diagnostics();
    EXPECT_EQ(Order(), (std::vector<std::string>{"<enable>", "T", "S", "B", "C", "main",
                                                 "<lumo::ast::ConstAssert>"}));
}

TEST_F(DependencyGraphTest, CyclicConstantsReportThePathWithANotePerEdge) {
    EXPECT_FALSE(Build("const a = b;\nconst b = a;\n"));
    EXPECT_EQ(Diagnostics(),
              "1:1 error: cyclic dependency found: 'a' -> 'b' -> 'a'\n"
              "1:11 note: const 'a' references const 'b' here\n"
              "2:11 note: const 'b' references const 'a' here\n");
}

TEST_F(DependencyGraphTest, SelfReferencesAreCycles) {
    EXPECT_FALSE(Build("fn f() { f(); }\nstruct S { s : S }\n"));
    EXPECT_EQ(Diagnostics(),
              "1:1 error: cyclic dependency found: 'f' -> 'f'\n"
              "1:10 note: function 'f' references function 'f' here\n"
              "2:1 error: cyclic dependency found: 'S' -> 'S'\n"
              "2:16 note: struct 'S' references struct 'S' here\n");
}

TEST_F(DependencyGraphTest, RedeclarationsAreReportedAgainstThePreviousOne) {
    EXPECT_FALSE(Build("const x = 1;\nvar<private> x : i32;\nfn x() {}\n"));
    EXPECT_EQ(Diagnostics(),
              "2:1 error: redeclaration of 'x'\n"
              "1:1 note: 'x' previously declared here\n"
              "3:1 error: redeclaration of 'x'\n"
              "2:1 note: 'x' previously declared here\n");
    EXPECT_TRUE(graph_.ordered_globals.IsEmpty());
}

TEST_F(DependencyGraphTest, ParametersShareTheBodysScope) {
    EXPECT_FALSE(Build("fn f(a : i32) { let a = 1; }"));
    EXPECT_EQ(Diagnostics(),
              "1:21 error: redeclaration of 'a'\n"
              "1:6 note: 'a' previously declared here\n");
}

TEST_F(DependencyGraphTest, NestedDeclarationsShadow) {
    ASSERT_TRUE(Build("const x = 1;\nfn f(a : i32) { { let a = 2; } let x = x; }\n"))
        << Diagnostics();
    ASSERT_EQ(graph_.shadows.Count(), 2u);
    std::vector<std::string> pairs;
    for (auto& it : graph_.shadows) {
        pairs.push_back(NameOf(it.key) + "->" + NameOf(it.value) + "@" +
                        std::to_string(it.key->source.range.begin.line));
    }
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{"a->a@2", "x->x@2"}));
    // The initializer of the local x still reads the module-scope constant.
    EXPECT_EQ(ResolutionsOf("x"), (std::vector<std::string>{"const 'x'"}));
}

TEST_F(DependencyGraphTest, ParameterTypesResolveBeforeParametersAreDeclared) {
    ASSERT_TRUE(Build("struct T { m : i32 }\nfn f(T : T) {}\n")) << Diagnostics();
    EXPECT_EQ(ResolutionsOf("T"), (std::vector<std::string>{"type 'T'"}));
    EXPECT_EQ(graph_.shadows.Count(), 1u);
}

TEST_F(DependencyGraphTest, BuiltinNamesAreClassifiedInPrecedenceOrder) {
    ASSERT_TRUE(Build(R"(
var<storage, read_write> buf : array<u32>;
fn f() { let m = max(1, 2); let u = undefined_thing; }
)")) << Diagnostics();
    EXPECT_EQ(ResolutionsOf("storage"), (std::vector<std::string>{"address space 'storage'"}));
    EXPECT_EQ(ResolutionsOf("read_write"), (std::vector<std::string>{"access 'read_write'"}));
    EXPECT_EQ(ResolutionsOf("array"), (std::vector<std::string>{"builtin type 'array'"}));
    EXPECT_EQ(ResolutionsOf("max"), (std::vector<std::string>{"builtin function 'max'"}));
    EXPECT_EQ(ResolutionsOf("undefined_thing"),
              (std::vector<std::string>{"unresolved identifier 'undefined_thing'"}));
}

TEST_F(DependencyGraphTest, UserDeclarationsHideBuiltins) {
    ASSERT_TRUE(Build("fn max() {}\nalias vec4f = i32;\nfn g() { max(); let v : vec4f = 1; }\n"))
        << Diagnostics();
    EXPECT_EQ(ResolutionsOf("max"), (std::vector<std::string>{"function 'max'"}));
    EXPECT_EQ(ResolutionsOf("vec4f"), (std::vector<std::string>{"type 'vec4f'"}));
}

// Past the first few dozen names (the table of names grows while module-scope names are entered
// and again while locals are): a local hides a builtin and then a module-scope constant for its
// block only, the hidden meaning comes back at the block's end, a local that ended is unbound,
// and a use of the constant after the block is an edge to it.
TEST_F(DependencyGraphTest, ScopesHideAndRestoreManyNames) {
    std::string wgsl = "fn g() {\n  let u = max(1, 2);\n  {\n";
    for (int i = 0; i < 100; i++) {
        wgsl += "    let n" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    }
    wgsl += R"(    let max = n99;
    let w = max;
    { let c140 = 1; let y = c140; }
    let z = c140;
  }
  let v = max(4, 5);
  let after = n7;
}
)";
    const int kGlobals = 150;
    for (int i = 0; i < kGlobals; i++) {
        wgsl += "const c" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    }
    ASSERT_TRUE(Build(wgsl)) << Diagnostics();
    EXPECT_EQ(ResolutionsOf("max"), (std::vector<std::string>{"builtin function 'max'", "let 'max'",
                                                              "builtin function 'max'"}));
    EXPECT_EQ(ResolutionsOf("c140"), (std::vector<std::string>{"let 'c140'", "const 'c140'"}));
    EXPECT_EQ(ResolutionsOf("n99"), (std::vector<std::string>{"let 'n99'"}));
    EXPECT_EQ(ResolutionsOf("n7"), (std::vector<std::string>{"unresolved identifier 'n7'"}));
    // g, declared first, depends on c140 (through the use after the block) and on no other
    // constant: c140 comes first, then g, then the others in declaration order.
    std::vector<std::string> order = Order();
    ASSERT_EQ(order.size(), size_t{kGlobals + 1});
    EXPECT_EQ(order[0], "c140");
    EXPECT_EQ(order[1], "g");
    EXPECT_EQ(order[2], "c0");
}

// Every identifier expression of the module is bound, found again through its own identifier (not
// another one of the same name), in the order the walk met them; identifiers that name a
// declaration, and identifiers made after the analysis (ids past any it saw), are not. The module
// has several thousand nodes, so the table that finds the bindings grows past its first size.
TEST_F(DependencyGraphTest, EachIdentifierExpressionFindsItsOwnBinding) {
    std::string wgsl = "fn f(p : i32) -> i32 { return p; }\nfn g() {\n  var total = 0;\n";
    const int kStatements = 700;
    for (int i = 0; i < kStatements; i++) {
        // The same names in two scopes: a local 'p' hides nothing at module scope here, and each
        // use of 'p' below binds to the innermost declaration.
        wgsl += "  { let p = " + std::to_string(i) + "; total += f(p) + max(p, 1); }\n";
    }
    wgsl += "}\n";
    ASSERT_TRUE(Build(wgsl)) << Diagnostics();

    size_t expressions = 0;
    const ast::Node* previous_binding_of_p = nullptr;
    size_t distinct_bindings_of_p = 0;
    for (const ast::Node* node : parser_->builder().ASTNodes().Objects()) {
        auto* expr = node->As<ast::IdentifierExpression>();
        if (expr == nullptr) {
            continue;
        }
        expressions++;
        const ResolvedIdentifier* resolved = graph_.resolved_identifiers.Get(expr->identifier);
        ASSERT_NE(resolved, nullptr) << expr->identifier->symbol.Name();
        const std::string name = expr->identifier->symbol.Name();
        if (name == "p" && resolved->Node() != nullptr &&
            resolved->Node() != previous_binding_of_p) {
            previous_binding_of_p = resolved->Node();
            distinct_bindings_of_p++;
        }
        if (name == "max") {
            EXPECT_EQ(resolved->BuiltinFn(), wgsl::BuiltinFn::kMax);
        }
        if (name == "f") {
            ASSERT_NE(resolved->Node(), nullptr);
            EXPECT_TRUE(resolved->Node()->Is<ast::Function>());
        }
    }
    // One binding per identifier expression, each added once.
    EXPECT_EQ(graph_.resolved_identifiers.Count(), expressions);
    // The parameter of f and each block's own 'p'.
    EXPECT_EQ(distinct_bindings_of_p, size_t{kStatements + 1});

    // In the order the walk met them: f's body, then g's.
    ASSERT_GT(graph_.resolved_identifiers.Count(), 2u);
    auto first = graph_.resolved_identifiers.begin();
    EXPECT_EQ(first->key->symbol.Name(), "i32");

    for (const ast::Node* node : parser_->builder().AST().GlobalDeclarations()) {
        if (auto* fn = node->As<ast::Function>()) {
            EXPECT_EQ(graph_.resolved_identifiers.Get(fn->name), nullptr);
        }
    }
    const ast::Identifier* made_later = parser_->builder().Ident("f");
    EXPECT_EQ(graph_.resolved_identifiers.Get(made_later), nullptr);
}

// A table sized for the module's node ids before the walk binds the same identifiers as one that
// grows during it, and sizing it again, smaller, after the walk loses none of them.
TEST_F(DependencyGraphTest, TableSizedBeforehandKeepsEveryBinding) {
    const std::string wgsl =
        "const k = 4;\nfn f(a : i32) -> i32 { let b = a * k; return max(b, a); }\n"
        "fn g() { var v : vec3<f32>; let r = f(2) + i32(v.x); }\n";
    ASSERT_TRUE(Build(wgsl)) << Diagnostics();
    std::vector<std::string> grown;
    for (auto& it : graph_.resolved_identifiers) {
        grown.push_back(it.key->symbol.Name() + " -> " + it.value.String());
    }
    ASSERT_FALSE(grown.empty());

    // The same module again, into a table sized first.
    Source::File file("test.wgsl", wgsl);
    wgsl::reader::Parser parser(&file);
    (void)parser.Parse();
    DependencyGraph sized;
    diag::List diagnostics;
    sized.resolved_identifiers.ReserveNodeIds(parser.builder().LastAllocatedNodeID() + 1);
    ASSERT_TRUE(DependencyGraph::Build(parser.builder().AST(), diagnostics, sized));
    sized.resolved_identifiers.ReserveNodeIds(1);

    std::vector<std::string> reserved;
    for (auto& it : sized.resolved_identifiers) {
        reserved.push_back(it.key->symbol.Name() + " -> " + it.value.String());
        EXPECT_EQ(sized.resolved_identifiers.Get(it.key), &it.value) << it.key->symbol.Name();
    }
    EXPECT_EQ(reserved, grown);
}

// Both walks keep explicit stacks: a long chain of declarations and a deep expression do not
// cost call depth.
TEST_F(DependencyGraphTest, LongChainsAndDeepExpressionsAreWalkedIteratively) {
    std::string wgsl;
    const int kChain = 20000;
    for (int i = kChain; i > 0; --i) {
        wgsl += "const c" + std::to_string(i) + " = c" + std::to_string(i - 1) + ";\n";
    }
    wgsl += "const c0 = 0;\n";
    ASSERT_TRUE(Build(wgsl)) << Diagnostics();
    ASSERT_EQ(graph_.ordered_globals.Length(), size_t{kChain + 1});
    EXPECT_EQ(NameOf(graph_.ordered_globals[0]), "c0");
    EXPECT_EQ(NameOf(graph_.ordered_globals[kChain]), "c" + std::to_string(kChain));
}

}  // namespace
}  // namespace lumo::resolver
