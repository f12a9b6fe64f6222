// Tests of the module: declaration order, the lists of kinds, function lookup, and the directive
// nodes it lists.

#include <gtest/gtest.h>

#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/test_helper.h"
#include "lumo/lang/wgsl/ast/var.h"

namespace lumo::ast {
namespace {

using test::TestBuilder;
// Builds small syntax trees with a TestBuilder and checks how a module stores them: ordered list
// against lists of kinds, filling by Add calls against filling by constructor, and lookup by name.
// The later tests cover the directive nodes on their own: extension queries, duplicate language
// features and the text of rule names. The two helpers supply empty lists and minimal functions,
// so that a test spells out only what it checks.
template <typename T>
VectorRef<const T*> NoneOf() {
    return TestBuilder::None<T>();
}

// The functions have no parameters, no attributes and an empty block, so they differ only by name
// and by node identity.
const Function* MakeModuleFunction(TestBuilder& b, const char* name) {
    return b.Create<Function>(b.Ident(name), NoneOf<Parameter>(), nullptr, b.Block(),
                              NoneOf<Attribute>(), NoneOf<Attribute>());
}

TEST(ModuleTest, AddKeepsOrderAndKinds) {
    TestBuilder b;
    // Create() hands back a pointer to const, while the Add methods change the module, hence the
    // cast.
    auto* module = const_cast<Module*>(b.Create<Module>());
    auto* s = b.Create<Struct>(b.Ident("S"), NoneOf<StructMember>(), NoneOf<Attribute>());
    auto* a = b.Create<Alias>(b.Ident("A"), b.Expr("i32"));
    auto* c = b.Create<Const>(b.Ident("c"), nullptr, b.Expr("x"), NoneOf<Attribute>());
    auto* f = MakeModuleFunction(b, "f");
    auto* ca = b.Create<ConstAssert>(b.Expr("t"));
    // Two type declarations come first so that the variable's position differs between its two
    // lists.
    module->AddTypeDecl(s);
    module->AddTypeDecl(a);
    module->AddGlobalVariable(c);
    module->AddFunction(f);
    module->AddConstAssert(ca);

    ASSERT_EQ(module->GlobalDeclarations().Length(), 5u);
    // The constant was the third declaration added, so it is at index 2 here but at index 0 of the
    // global variables below.
    EXPECT_EQ(module->GlobalDeclarations()[2], c);
    ASSERT_EQ(module->TypeDecls().Length(), 2u);
    EXPECT_EQ(module->TypeDecls()[0], s);
    EXPECT_EQ(module->TypeDecls()[1], a);
    ASSERT_EQ(module->GlobalVariables().Length(), 1u);
    EXPECT_EQ(module->GlobalVariables()[0], c);
    EXPECT_EQ(module->Functions().Length(), 1u);
    EXPECT_EQ(module->ConstAsserts().Length(), 1u);
    EXPECT_TRUE(module->Enables().IsEmpty());
}

TEST(ModuleTest, ConstructedFromDeclarationsSortsThemIntoKinds) {
    TestBuilder b;
    auto* rule = b.Create<DiagnosticRuleName>(b.Ident("derivative_uniformity"));
    auto* directive =
        b.Create<DiagnosticDirective>(DiagnosticControl(wgsl::DiagnosticSeverity::kOff, rule));
    auto* enable =
        b.Create<Enable>(Vector<const Extension*, 1>{b.Create<Extension>(wgsl::Extension::kF16)});
    auto* req = b.Create<Requires>(
        Requires::LanguageFeatures{wgsl::LanguageFeature::kPointerCompositeAccess});
    auto* var =
        b.Create<Var>(b.Ident("v"), nullptr, nullptr, nullptr, nullptr, NoneOf<Attribute>());
    // Six entries with a null at index 2: the five others each belong to a different kind, which
    // gives the five counts of one below.
    auto* module = b.Create<Module>(Vector<const Node*, 6>{
        directive, enable, nullptr, req, var,
        b.Create<Struct>(b.Ident("S"), NoneOf<StructMember>(), NoneOf<Attribute>())});
    // The null entry stays in the declarations and goes to no kind.
    EXPECT_EQ(module->GlobalDeclarations().Length(), 6u);
    EXPECT_EQ(module->GlobalDeclarations()[2], nullptr);
    EXPECT_EQ(module->DiagnosticDirectives().Length(), 1u);
    EXPECT_EQ(module->Enables().Length(), 1u);
    EXPECT_EQ(module->Requires().Length(), 1u);
    EXPECT_EQ(module->GlobalVariables().Length(), 1u);
    EXPECT_EQ(module->TypeDecls().Length(), 1u);
    // No function was passed in, so this list must stay empty.
    EXPECT_TRUE(module->Functions().IsEmpty());
}

TEST(ModuleTest, FindReturnsTheFirstFunctionOfAName) {
    TestBuilder b;
    auto* module = const_cast<Module*>(b.Create<Module>());
    auto* first = MakeModuleFunction(b, "main");
    auto* second = MakeModuleFunction(b, "main");
    // The helper goes in first, so the lookup has to step over a name that does not match before
    // it reaches the first "main".
    module->AddFunction(MakeModuleFunction(b, "helper"));
    module->AddFunction(first);
    module->AddFunction(second);
    // Both candidates have equal symbols, so comparing node pointers is what tells the first from
    // the second.
    EXPECT_EQ(module->Functions().Find(b.Sym("main")), first);
    EXPECT_EQ(module->Functions().Find(b.Sym("absent")), nullptr);
}

TEST(DirectiveTest, EnableHasExtension) {
    TestBuilder b;
    // Two extensions in one directive show that the query looks beyond the first entry.
    auto* two = b.Create<Enable>(
        Vector<const Extension*, 2>{b.Create<Extension>(wgsl::Extension::kF16),
                                    b.Create<Extension>(wgsl::Extension::kSubgroups)});
    EXPECT_TRUE(two->HasExtension(wgsl::Extension::kF16));
    EXPECT_TRUE(two->HasExtension(wgsl::Extension::kSubgroups));
    EXPECT_FALSE(two->HasExtension(wgsl::Extension::kClipDistances));
    // An empty extension list is accepted and simply matches nothing.
    EXPECT_FALSE(b.Create<Enable>(NoneOf<Extension>())->HasExtension(wgsl::Extension::kF16));
}

TEST(DirectiveTest, RequiresKeepsFirstWrittenOrder) {
    TestBuilder b;
    Requires::LanguageFeatures features;
    features.Add(wgsl::LanguageFeature::kSizedBindingArray);
    features.Add(wgsl::LanguageFeature::kPointerCompositeAccess);
    // Repeats the first feature. The set ignores it, so the length is 2 and not 3, and the feature
    // keeps index 0 instead of moving to the end.
    features.Add(wgsl::LanguageFeature::kSizedBindingArray);
    // The local set is moved from here, so the checks read the node's own copy.
    auto* req = b.Create<Requires>(std::move(features));
    ASSERT_EQ(req->features.Length(), 2u);
    EXPECT_EQ(req->features[0], wgsl::LanguageFeature::kSizedBindingArray);
    EXPECT_EQ(req->features[1], wgsl::LanguageFeature::kPointerCompositeAccess);
}

TEST(DirectiveTest, RuleNameString) {
    TestBuilder b;
    // With two identifiers the first is the category, and String() joins them with a dot.
    auto* namespaced =
        b.Create<DiagnosticRuleName>(b.Ident("quorvex"), b.Ident("unreachable_code"));
    EXPECT_EQ(namespaced->String(), "quorvex.unreachable_code");
    auto* plain = b.Create<DiagnosticRuleName>(b.Ident("derivative_uniformity"));
    EXPECT_EQ(plain->String(), "derivative_uniformity");
    // The form with one identifier leaves the category null, which is why its text has no dot.
    EXPECT_EQ(plain->category, nullptr);
    // A default-constructed control is recognisable as unset by its undefined severity and null
    // rule name.
    DiagnosticControl none;
    EXPECT_EQ(none.severity, wgsl::DiagnosticSeverity::kUndefined);
    EXPECT_EQ(none.rule_name, nullptr);
}

}  // namespace
}  // namespace lumo::ast
