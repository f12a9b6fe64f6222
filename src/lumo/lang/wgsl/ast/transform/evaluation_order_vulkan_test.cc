// ExpandCompoundAssignment, Unshadow, SimplifyPointers, PromoteSideEffectsToDecl and
// DirectVariableAccess checked on a real device: compute shaders that record their results and
// the order in which side-effecting calls ran leave the same storage buffer after each transform
// alone (DirectVariableAccess with and without function-space pointers), after the HLSL
// sanitizer's order and after the SPIR-V reader's order as before.

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/direct_variable_access.h"
#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/transform/expand_compound_assignment.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/promote_side_effects_to_decl.h"
#include "lumo/lang/wgsl/ast/transform/remove_unreachable_statements.h"
#include "lumo/lang/wgsl/ast/transform/simplify_pointers.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/transform/unshadow.h"

namespace lumo::ast::transform {
namespace {

/// `log(tag)` appends @p tag to the order log (words 32 onwards) and returns it; `out[0..31]`
/// take the results.
constexpr const char* kOrderPrelude = R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 64>;
var<private> counter : u32;
fn log(tag : u32) -> u32 {
  out[32u + counter] = tag;
  counter = counter + 1u;
  return tag;
}
fn logb(tag : u32, v : bool) -> bool {
  _ = log(tag);
  return v;
}
)";

// One compute shader with an entry point called `main`. It holds no expected values: the
// untransformed shader's run supplies them.
struct OrderCase {
    const char* name;
    const char* wgsl;
};

// Each text is appended to kOrderPrelude and uses its `out`, `log` and `logb`. In ShortCircuit,
// tags 2 and 4 are skipped because the left operands already decide, so the log reads 1, 3, 5, 6,
// 7, 8, 9 and out[0] is 10 + 100 = 110; evaluating a skipped operand would add a tag. In
// PointerLets, `p` keeps the index 1 it was formed with, so `*p = 7u` writes a[1] even though `i`
// is 2 by then.
const OrderCase kOrderCases[] = {
    {"ShortCircuit", R"(
@compute @workgroup_size(1) fn main() {
  var r = 0u;
  if (logb(1u, false) && logb(2u, true)) { r = 1u; }
  if (logb(3u, true) || logb(4u, false)) { r = r + 10u; }
  let x = logb(5u, true) && (logb(6u, false) || logb(7u, true));
  var y = logb(8u, false) || logb(9u, false);
  out[0] = r + select(0u, 100u, x) + select(0u, 1000u, y);
}
)"},
    {"OperandsBeforeSideEffects", R"(
fn bump(p : ptr<function, u32>, by : u32) -> u32 {
  *p = *p + by;
  return log(*p);
}
@compute @workgroup_size(1) fn main() {
  var a = 1u;
  out[0] = a + bump(&a, 10u) + a;
  var arr = array<u32, 4>(1u, 2u, 3u, 4u);
  var i = 0u;
  arr[i] = bump(&i, 2u);
  out[1] = arr[0] * 100u + arr[2];
  out[2] = log(20u) * 3u - log(2u) + max(log(4u), a);
  switch (bump(&a, 1u)) {
    case 12u { out[3] = 12u; }
    default { out[3] = 99u; }
  }
}
)"},
    {"CompoundAssignments", R"(
@compute @workgroup_size(1) fn main() {
  var arr = array<u32, 4>(1u, 2u, 3u, 4u);
  arr[log(1u)] += log(5u);
  var v = vec4u(1u, 2u, 3u, 4u);
  v[log(2u)] *= 3u;
  v[log(3u) - 3u]++;
  var m = array<vec2u, 2>(vec2u(1u, 2u), vec2u(3u, 4u));
  m[log(1u)].y -= 1u;
  var k = 0u;
  for (var j = 0u; j < 4u; j += log(1u) + k) {
    k++;
    out[4u + j] = k;
  }
  out[0] = arr[1];
  out[1] = v[2] * 100u + v[0];
  out[2] = m[1].y;
  out[3] = k;
}
)"},
    {"PointerLets", R"(
struct S { a : array<u32, 4>, b : u32 }
@compute @workgroup_size(1) fn main() {
  var a = array<u32, 4>(0u, 0u, 0u, 0u);
  var i = 1u;
  let p = &a[i];
  i = 2u;
  *p = 7u;
  // The saved index of `r` reads through `q`, which SimplifyPointers removes.
  let q = &i;
  let r = &a[*q];
  i = 3u;
  *r = 9u;
  var s : S;
  let ps = &s;
  let pa = &ps.a[i];
  i = 0u;
  *pa = 5u;
  ps.b = 6u;
  let pb = &(*ps).b;
  *pb += 1u;
  for (let f = &a[i]; i < 3u; i++) { *f += 1u; }
  out[0] = a[0]; out[1] = a[1]; out[2] = a[2]; out[3] = a[3];
  out[4] = s.a[3]; out[5] = s.b; out[6] = i;
}
)"},
    {"Shadowing", R"(
var<private> x : u32 = 5u;
fn s(x : u32) -> u32 {
  var y = x;
  { let x = y + 1u; y = x * 2u; }
  return y;
}
@compute @workgroup_size(1) fn main() {
  let x = s(x);
  {
    var x = x + 1u;
    x += 1u;
    out[0] = x;
  }
  out[1] = x;
  for (var x = 0u; x < 2u; x++) { out[2] += x; }
}
)"},
    {"LoopConditions", R"(
var<private> budget : u32 = 0u;
fn next() -> u32 { budget = budget + 1u; return log(budget); }
@compute @workgroup_size(1) fn main() {
  var total = 0u;
  while (next() < 3u) { total += 1u; }
  for (var j = 0u; j < next() - 2u; j++) { total += 10u; }
  if (total == 0u) { total = 1u; } else if (next() == 6u) { total += 100u; } else { total += 1000u; }
  out[0] = total;
  out[1] = budget;
}
)"},
    {"PointerParameters", R"(
var<workgroup> w : array<u32, 4>;
fn setp(p : ptr<function, u32>, v : u32) { *p = v + log(v); }
fn setw(p : ptr<workgroup, u32>, v : u32) { *p += v; }
fn sets(p : ptr<storage, u32, read_write>, v : u32) { *p = v * 2u; }
@compute @workgroup_size(1) fn main() {
  var a = array<u32, 2>(0u, 0u);
  var i = 1u;
  setp(&a[i], 3u);
  w[2] = 1u;
  setw(&w[log(2u)], 4u);
  sets(&out[log(5u)], 21u);
  out[0] = a[1];
  out[1] = w[2];
}
)"},
    // Pointers passed on through two functions, an index changed between forming a pointer and
    // using it, and two function variables passed to one function-space pointer parameter.
    {"PointerForwarding", R"(
struct Cell { v : array<u32, 4>, n : u32 }
var<workgroup> cells : array<Cell, 2>;
fn inner(p : ptr<workgroup, u32>, add : u32) { *p += add; }
fn outer(c : ptr<workgroup, Cell>, k : u32) {
  var j = k;
  let q = &(*c).v[j];
  j = j + 1u;
  inner(q, 5u);
  inner(&(*c).v[j], 7u);
  inner(&c.n, log(9u));
}
fn triple(p : ptr<function, array<u32, 4>>, i : u32) -> u32 {
  (*p)[i] = (*p)[i] * 3u;
  return (*p)[i];
}
@compute @workgroup_size(1) fn main() {
  for (var x = 0u; x < 4u; x++) {
    cells[0].v[x] = x;
    cells[1].v[x] = 10u + x;
  }
  cells[0].n = 0u;
  cells[1].n = 0u;
  var sel = 1u;
  outer(&cells[sel], 1u);
  outer(&cells[0], 2u);
  var arr = array<u32, 4>(1u, 2u, 3u, 4u);
  var arr2 = array<u32, 4>(5u, 6u, 7u, 8u);
  out[10] = triple(&arr, 2u) + triple(&arr2, 1u);
  for (var x = 0u; x < 4u; x++) {
    out[x] = cells[0].v[x];
    out[4u + x] = cells[1].v[x];
    out[11u + x] = arr[x] + arr2[x];
  }
  out[8] = cells[0].n;
  out[9] = cells[1].n;
}
)"},
};

/// @p in through a Manager with the transforms T..., given @p inputs.
template <typename... T>
Program ApplyInOrder(const Program& in, const DataMap& inputs = DataMap{}) {
    // The fold below expands from left to right, so the order of the template arguments is the
    // order in which the transforms are added.
    Manager manager;
    (manager.Add<T>(), ...);
    // Required by Run but dropped afterwards; the tests look only at the resulting program.
    DataMap outputs;
    return manager.Run(in, inputs, outputs);
}

/// A data map that asks DirectVariableAccess to transform function-space pointers too.
DataMap IncludeFunctionPointers() {
    // include_private stays false, so these runs widen the transform to function-space pointers
    // alone.
    DirectVariableAccess::SpaceSwitches switches;
    switches.include_function = true;
    DataMap inputs;
    inputs.Add<DirectVariableAccess::Config>(switches);
    return inputs;
}

// Empty fixture that carries the OrderCase for TEST_P.
class EvaluationOrderVulkanTest : public ::testing::TestWithParam<OrderCase> {};

// Runs the untransformed shader once as the reference, then runs each rewritten program from the
// same starting buffer and requires equal contents. No result is written down by hand, so a new
// case needs only its shader.
TEST_P(EvaluationOrderVulkanTest, SameBuffersAfterTransforms) {
    test::ParsedProgram in = test::ParseAndResolve(std::string(kOrderPrelude) + GetParam().wgsl);
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    // One buffer of 64 words for the single binding, matching `array<u32, 64>`. The fill differs
    // from the small values the shaders store, so a word that one run writes and another leaves
    // alone shows up as a difference.
    const std::vector<std::vector<uint32_t>> buffers = {std::vector<uint32_t>(64, 0xFFFFFFFFu)};
    test::VulkanOutcome before = test::RunOnVulkan(in.program, "main", buffers);
    // Tested before `failure`, so that a skipped run ends the test as skipped and not as failed.
    // It also comes before the transforms are applied, which would be wasted work without a
    // reference.
    if (!before.skipped.empty()) {
        GTEST_SKIP() << before.skipped;
    }
    ASSERT_EQ(before.failure, "");
    // A shader that wrote nothing would leave the fill in place and make the later comparisons
    // pass without testing anything.
    ASSERT_NE(before.buffers, buffers);

    // Holds the program by value, so each result stays alive until the loop has run it.
    struct Rewritten {
        const char* name;
        Program program;
    };
    // Each entry starts from the same `in.program`, never from another entry's output. The orders
    // that begin with DisableUniformityAnalysis put it first so that resolving the outputs of the
    // following transforms skips that analysis. DirectVariableAccess appears four times: alone and
    // at the end of the sanitizer's order, each with and without function-space pointers.
    Rewritten runs[] = {
        {"ExpandCompoundAssignment", ApplyInOrder<ExpandCompoundAssignment>(in.program)},
        {"Unshadow", ApplyInOrder<Unshadow>(in.program)},
        {"SimplifyPointers", ApplyInOrder<SimplifyPointers>(in.program)},
        {"PromoteSideEffectsToDecl", ApplyInOrder<PromoteSideEffectsToDecl>(in.program)},
        {"SanitizerOrder",
         ApplyInOrder<DisableUniformityAnalysis, ExpandCompoundAssignment, Unshadow,
                      SimplifyPointers, PromoteSideEffectsToDecl>(in.program)},
        {"DirectVariableAccess", ApplyInOrder<DirectVariableAccess>(in.program)},
        {"DirectVariableAccessIncludeFunction",
         ApplyInOrder<DirectVariableAccess>(in.program, IncludeFunctionPointers())},
        {"SanitizerOrderWithDirectVariableAccess",
         ApplyInOrder<DisableUniformityAnalysis, ExpandCompoundAssignment, Unshadow,
                      SimplifyPointers, PromoteSideEffectsToDecl, DirectVariableAccess>(
             in.program)},
        {"SanitizerOrderIncludeFunction",
         ApplyInOrder<DisableUniformityAnalysis, ExpandCompoundAssignment, Unshadow,
                      SimplifyPointers, PromoteSideEffectsToDecl, DirectVariableAccess>(
             in.program, IncludeFunctionPointers())},
        {"SpirvReaderOrder",
         ApplyInOrder<Unshadow, SimplifyPointers, RemoveUnreachableStatements>(in.program)},
    };
    for (const Rewritten& run : runs) {
        // The checks below are shared by all entries, so the trace is what tells which one failed.
        SCOPED_TRACE(run.name);
        // An ASSERT here leaves the whole test, so entries after an invalid program are not tried.
        ASSERT_TRUE(run.program.IsValid()) << run.program.Diagnostics().Str();
        // Only an EXPECT: a complaint is recorded and the program still runs on the device, which
        // can show whether its results changed as well.
        EXPECT_EQ(test::CheckOutput(run.program), "");
        // Uses the original fill, not the contents left by the reference run, so both runs start
        // alike. The entry point must still be called `main` after the rewrite.
        test::VulkanOutcome after = test::RunOnVulkan(run.program, "main", buffers);
        ASSERT_EQ(after.failure, "") << test::Print(run.program);
        // Compares results and order log together. In CompoundAssignments, `arr[log(1u)] +=
        // log(5u)` stores 2 + 5 = 7 in arr[1]; a rewrite that called `log(1u)` once for the read
        // and once for the write would still store 7, but the extra tag in the log would give it
        // away. As an EXPECT it lets the remaining entries run, and the printed program shows the
        // rewrite that differed.
        EXPECT_EQ(after.buffers, before.buffers) << test::Print(run.program);
    }
}

// With no instantiation prefix, a single case can be selected as
// EvaluationOrderVulkanTest.SameBuffersAfterTransforms/ShortCircuit.
INSTANTIATE_TEST_SUITE_P(,
                         EvaluationOrderVulkanTest,
                         ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                             // gtest accepts only unique names made of letters, digits and
                             // underscores here, which limits what a case may be called.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::ast::transform
