// Tests of the declaration nodes: entry-point stage, variable kinds and stage names.

#include <gtest/gtest.h>

#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/must_use_attribute.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/test_helper.h"
#include "lumo/lang/wgsl/ast/var.h"

namespace lumo::ast {
namespace {

using test::TestBuilder;
// Checks the declaration nodes through a TestBuilder that creates them. None and MakeFunction cut
// the argument lists down to what a test varies, which for the stage test is only the attributes.
// The remaining tests cover parameter storage, the Kind() text and casts of the variable classes,
// and the text for each pipeline stage. Each test that needs nodes makes its own builder, so no
// state passes between tests.
template <typename T>
VectorRef<const T*> None() {
    return TestBuilder::None<T>();
}

// Builds a function "f" with no parameters, a null return type and a null body, which also
// exercises the constructor's acceptance of those nulls.
const Function* MakeFunction(TestBuilder& b, VectorRef<const Attribute*> attributes) {
    return b.Create<Function>(b.Ident("f"), None<Parameter>(), nullptr, nullptr,
                              std::move(attributes), None<Attribute>());
}

TEST(FunctionTest, PipelineStage) {
    TestBuilder b;
    // An attribute that is not a stage must leave the function an ordinary one.
    auto* plain = MakeFunction(b, Vector<const Attribute*, 1>{b.Create<MustUseAttribute>()});
    EXPECT_EQ(plain->PipelineStage(), PipelineStage::kNone);
    EXPECT_FALSE(plain->IsEntryPoint());
    EXPECT_EQ(plain->body, nullptr);

    // Null entries are skipped, and the first stage attribute decides.
    auto* entry = MakeFunction(
        b, Vector<const Attribute*, 4>{nullptr, b.Create<MustUseAttribute>(),
                                       b.Create<StageAttribute>(PipelineStage::kFragment),
                                       b.Create<StageAttribute>(PipelineStage::kCompute)});
    // Of the four entries, the null and the must-use attribute are passed over, fragment is found
    // third, and compute is never reached.
    EXPECT_EQ(entry->PipelineStage(), PipelineStage::kFragment);
    EXPECT_TRUE(entry->IsEntryPoint());
}

TEST(FunctionTest, ParametersAreKept) {
    TestBuilder b;
    auto* x = b.Create<Parameter>(b.Ident("x"), b.Expr("i32"), None<Attribute>());
    auto* f = b.Create<Function>(b.Ident("f"), Vector<const Parameter*, 1>{x}, b.Expr("i32"),
                                 b.Block(), None<Attribute>(), None<Attribute>());
    // ASSERT ends the test on a wrong length, so params[0] below is not read out of range.
    ASSERT_EQ(f->params.Length(), 1u);
    // Compares pointers: the function must refer to the very parameter node it was given, not to a
    // copy.
    EXPECT_EQ(f->params[0], x);
    EXPECT_EQ(x->initializer, nullptr);
}

TEST(VariableTest, Kinds) {
    TestBuilder b;
    const Variable* kCases[] = {
        b.Create<Var>(b.Ident("v"), nullptr, nullptr, nullptr, nullptr, None<Attribute>()),
        b.Create<Let>(b.Ident("l"), nullptr, b.Expr("x"), None<Attribute>()),
        b.Create<Const>(b.Ident("c"), nullptr, b.Expr("x"), None<Attribute>()),
        b.Create<Override>(b.Ident("o"), b.Expr("i32"), nullptr, None<Attribute>()),
        b.Create<Parameter>(b.Ident("p"), b.Expr("i32"), None<Attribute>()),
    };
    // Runs parallel to kCases, so a new variable class needs an entry at the same position in both
    // arrays and a larger loop bound.
    const char* kKinds[] = {"var", "let", "const", "override", "parameter"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(kCases[i]->Kind(), kKinds[i]);
        // The cast must also recognise the shared base class, not just the concrete one.
        EXPECT_TRUE(kCases[i]->Is<Variable>());
    }
    auto* var = kCases[0]->As<Var>();
    // Stops the test before a failed cast is dereferenced.
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->declared_address_space, nullptr);
    EXPECT_EQ(var->declared_access, nullptr);
}

TEST(PipelineStageTest, Names) {
    EXPECT_EQ(PipelineStageName(PipelineStage::kVertex), "vertex");
    EXPECT_EQ(PipelineStageName(PipelineStage::kFragment), "fragment");
    EXPECT_EQ(PipelineStageName(PipelineStage::kCompute), "compute");
    // The casts probe by number: 3 must still have a name, while 4 must yield the fallback text.
    EXPECT_EQ(PipelineStageName(static_cast<PipelineStage>(3)), "none");
    EXPECT_EQ(PipelineStageName(static_cast<PipelineStage>(4)), "<unknown>");
}

}  // namespace
}  // namespace lumo::ast
