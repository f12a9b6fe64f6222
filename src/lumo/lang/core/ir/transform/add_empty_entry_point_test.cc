// Tests of core.AddEmptyEntryPoint: module in, dump out.
#include "lumo/lang/core/ir/transform/add_empty_entry_point.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir::transform {
namespace {

using Stage = Function::PipelineStage;

// Runs the pass on modules with and without entry points and compares the text dump or the
// function count. The parameterized fixture repeats the unchanged case for the vertex, fragment
// and compute stages.
class AddEmptyEntryPointTest : public IRTest {};

TEST_F(AddEmptyEntryPointTest, ModuleWithoutEntryPointsGainsOneLast) {
    Function* helper = b.Function("helper", void_());
    b.Append(helper->Block(), [&] { b.Return(helper); });
    ASSERT_EQ(AddEmptyEntryPoint(mod), Success);
    // A second run finds the entry point it added.
    ASSERT_EQ(AddEmptyEntryPoint(mod), Success);
    // The helper keeps its place and its return keeps number 0. One added function after two runs
    // shows that the second run changed nothing.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @helper() -> void:
  #0 return @helper
function @unused_entry_point() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #1 return @unused_entry_point
)");
    EXPECT_EQ(mod.GetName(mod.functions.Back()).Name(), "unused_entry_point");
}

TEST_F(AddEmptyEntryPointTest, EmptyModuleGainsExactlyOneFunction) {
    // With no functions there is nothing to scan, so the entry point is built at once.
    ASSERT_EQ(AddEmptyEntryPoint(mod), Success);
    EXPECT_EQ(mod.functions.Length(), 1u);
}

class AddEmptyEntryPointStageTest : public IRTestWithParam<Stage> {};

TEST_P(AddEmptyEntryPointStageTest, ModuleWithAnEntryPointIsUnchanged) {
    Function* main = b.Function("main", void_(), GetParam());
    if (GetParam() == Stage::kCompute) {
        // The size 8, 1, 1 differs from the 1, 1, 1 that the pass sets, so an overwrite would show
        // in the dump.
        main->SetWorkgroupSize(U(8), U(1), U(1));
    }
    b.Append(main->Block(), [&] { b.Return(main); });
    const std::string before = Str();
    ASSERT_EQ(AddEmptyEntryPoint(mod), Success);
    EXPECT_EQ(Str(), before);
}

INSTANTIATE_TEST_SUITE_P(,
                         AddEmptyEntryPointStageTest,
                         ::testing::Values(Stage::kVertex, Stage::kFragment, Stage::kCompute));

}  // namespace
}  // namespace lumo::core::ir::transform
