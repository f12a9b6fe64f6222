// Tests of DisableUniformityAnalysis.

#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// Checks the directive's position, its effect on a later resolution, and the case where it is
// already there. The first test compares printed text and needs the new line ahead of an existing
// `enable f16`. The second prints the transformed program, appends a shader and resolves the
// joined text again. The third calls Apply directly to see the empty result.
TEST(DisableUniformityAnalysisTest, DirectiveGoesFirst) {
    auto out = test::Run<DisableUniformityAnalysis>(R"(
enable f16;
@group(0) @binding(0) var<storage, read_write> buf : array<f16>;
@compute @workgroup_size(1) fn main() { buf[0] = 1h; }
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
enable quorvex_disable_uniformity_analysis;
enable f16;
@group(0) @binding(0) var<storage, read_write> buf : array<f16>;
@compute @workgroup_size(1) fn main() { buf[0] = 1h; }
)"));
}

// What the uniformity analysis refuses resolves once the directive is in.
TEST(DisableUniformityAnalysisTest, LaterResolutionsSkipTheAnalysis) {
    // The branch depends on `buf[i]`, read from a writable storage buffer, so it is non-uniform,
    // and workgroupBarrier needs uniform control flow. The entry point is `main2` because this
    // text is later joined to a module that already has `main`.
    const char* kNonUniformBarrier = R"(
@group(0) @binding(0) var<storage, read_write> buf : array<u32>;
@compute @workgroup_size(4) fn main2(@builtin(local_invocation_index) i : u32) {
  if (buf[i] == 0) { workgroupBarrier(); }
}
)";
    test::ParsedProgram plain = test::ParseAndResolve(kNonUniformBarrier);
    // Shows that the shader is refused on its own, without which the final check would prove
    // nothing.
    ASSERT_FALSE(plain.program.IsValid());

    test::ParsedProgram in = test::ParseAndResolve("@compute @workgroup_size(4) fn main() {}");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    auto out = DisableUniformityAnalysis().Apply(in.program, inputs, outputs);
    ASSERT_TRUE(out.has_value());
    // The output's directive makes the non-uniform barrier resolve.
    std::string text = test::Print(*out) + kNonUniformBarrier;
    // Works only because the printed text begins with the directive and the shader, which has
    // none, is appended behind it.
    test::ParsedProgram again = test::ParseAndResolve(text);
    EXPECT_TRUE(again.program.IsValid()) << again.program.Diagnostics().Str();
}

// The extension comes second in a shared `enable` list, so it must be recognised there and not
// only in a directive of its own.
TEST(DisableUniformityAnalysisTest, AlreadyEnabledMeansNothingToDo) {
    test::ParsedProgram in =
        test::ParseAndResolve("enable f16, quorvex_disable_uniformity_analysis;\nfn f() {}\n");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(DisableUniformityAnalysis().Apply(in.program, inputs, outputs).has_value());
}

}  // namespace
}  // namespace lumo::ast::transform
