// Tests of the uniformity analysis: WGSL in, the exact findings and their notes out.

#include "lumo/lang/wgsl/resolver/uniformity.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"

namespace lumo::resolver {
namespace {

using test::ResolveWgsl;

// Feeds WGSL programs to the resolver and compares the uniformity findings with expected text.
// Table rows flow through gtest: a suite instantiation hands each row to a parameterized test,
// which calls ResolveWgsl and checks both the diagnostics and whether the program counts as valid.
// One family of rows pins the complete text with line and column, so changing a line of a row's
// WGSL also means changing the positions expected for it. A second family builds two programs from
// each row and looks only for a phrase. The tests at the end generate very long or deep programs
// in loops and check chosen parts of the output.
struct UniformityCase {
    const char* name;
    std::string wgsl;
    std::string diagnostics;  // empty: resolves without diagnostics
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// UniformityCase. Without it gtest falls back to dumping the bytes of the struct, which hold
// pointer values and so can differ from run to run.
void PrintTo(const UniformityCase& c, std::ostream* out) {
    *out << c.name;
}

// gtest appends the returned string to the test name, as in
// ControlFlow/UniformityTest.Diagnostics/SwitchOnNonUniformSelector. The names must therefore be
// non-empty, unique within one instantiation and made of letters, digits and underscores; a
// duplicate or a space makes gtest abort at registration.
std::string CaseName(const testing::TestParamInfo<UniformityCase>& info) {
    return info.param.name;
}

// The fixture keeps no state, as each program is resolved from scratch. Several tables are
// instantiated on it, and each instantiation needs its own prefix.
class UniformityTest : public testing::TestWithParam<UniformityCase> {};

// Both checks are non-fatal, so a row with wrong text still reports whether the validity was wrong
// too.
TEST_P(UniformityTest, Diagnostics) {
    auto r = ResolveWgsl(GetParam().wgsl);
    // The comparison covers the whole text, including the order of findings and notes and the
    // final newline. An extra finding fails the row just as a missing one does. The WGSL is
    // printed on failure because the expected positions refer to its lines.
    EXPECT_EQ(r.Diagnostics(), GetParam().diagnostics) << GetParam().wgsl;
    // Validity is derived from the expected text: a row that mentions "error" must give an invalid
    // program, while empty, warning-only and note-only rows must give a valid one. The search sees
    // the full text, so a warning row must not use a WGSL identifier containing "error" that ends
    // up in a message.
    EXPECT_EQ(r.program.IsValid(), GetParam().diagnostics.find("error") == std::string::npos);
}

// Control flow: conditions, merges after branches, loops and their back edges.
const std::vector<UniformityCase> kControlFlowCases = {
    {"BarrierUnderNonUniformCondition",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  if (lid == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "4:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "3:3 note: control flow depends on possibly non-uniform value\n"
     "3:7 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"BarrierUnderUniformCondition",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(workgroup_id) wid : vec3u) {\n"
     "  if (wid.x == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     ""},
    {"IfThatOnlyAssignsDoesNotAffectLaterControlFlow",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var y = 0u;\n"
     "  if (lid == 0u) {\n"
     "    y = 1u;\n"
     "  }\n"
     "  workgroupBarrier();\n"
     "}\n",
     ""},
    {"IfThatOnlyAssignsLeavesVariableNonUniform",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var y = 0u;\n"
     "  if (lid == 0u) {\n"
     "    y = 1u;\n"
     "  }\n"
     "  if (y == 1u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "8:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "4:3 note: control flow depends on possibly non-uniform value\n"
     "4:7 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"ReturnUnderNonUniformConditionAffectsLaterStatements",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  if (lid == 0u) {\n"
     "    return;\n"
     "  }\n"
     "  workgroupBarrier();\n"
     "}\n",
     "6:3 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "3:3 note: control flow depends on possibly non-uniform value\n"
     "3:7 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"LoopBreakOnNonUniformCondition",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  loop {\n"
     "    workgroupBarrier();\n"
     "    if (lid == 0u) {\n"
     "      break;\n"
     "    }\n"
     "  }\n"
     "}\n",
     "4:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "5:5 note: control flow depends on possibly non-uniform value\n"
     "5:9 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"ForWithoutHeaderBreakOnNonUniformCondition",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  for (;;) {\n"
     "    workgroupBarrier();\n"
     "    if (lid == 0u) {\n"
     "      break;\n"
     "    }\n"
     "  }\n"
     "}\n",
     "4:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "5:5 note: control flow depends on possibly non-uniform value\n"
     "5:9 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"WhileBackEdgeMakesVariableNonUniform",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var v = 0u;\n"
     "  var i = 0u;\n"
     "  while (i < 4u) {\n"
     "    if (v == 0u) {\n"
     "      workgroupBarrier();\n"
     "    }\n"
     "    v = lid;\n"
     "    i++;\n"
     "  }\n"
     "}\n",
     "7:7 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "6:5 note: control flow depends on possibly non-uniform value\n"
     "9:9 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"LoopContinuingBackEdge",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var v = 0u;\n"
     "  var i = 0u;\n"
     "  loop {\n"
     "    if (v == 0u) {\n"
     "      workgroupBarrier();\n"
     "    }\n"
     "    continuing {\n"
     "      v = lid;\n"
     "      i++;\n"
     "      break if i > 4u;\n"
     "    }\n"
     "  }\n"
     "}\n",
     "7:7 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "6:5 note: control flow depends on possibly non-uniform value\n"
     "10:11 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"ForContinuingBackEdge",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var v = 0u;\n"
     "  for (var i = 0u; i < 4u; i += v) {\n"
     "    workgroupBarrier();\n"
     "    v = lid;\n"
     "  }\n"
     "}\n",
     "5:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "4:3 note: control flow depends on possibly non-uniform value\n"
     "6:9 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"UniformLoopIsFine",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var x = lid;\n"
     "  for (var i = 0u; i < 4u; i++) {\n"
     "    workgroupBarrier();\n"
     "    x = x + i;\n"
     "  }\n"
     "}\n",
     ""},
    {"SwitchOnNonUniformSelector",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  switch (lid) {\n"
     "    case 0u: {\n"
     "      workgroupBarrier();\n"
     "    }\n"
     "    default: {}\n"
     "  }\n"
     "}\n",
     "5:7 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "3:3 note: control flow depends on possibly non-uniform value\n"
     "3:11 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"ShortCircuitRightOperandCallsBarrier",
     "fn f() -> bool {\n"
     "  workgroupBarrier();\n"
     "  return true;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  let b = (lid == 0u) && f();\n"
     "}\n",
     "2:3 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "7:26 note: called by 'f' from 'main'\n"
     "7:11 note: control flow depends on possibly non-uniform value\n"
     "7:12 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"ShortCircuitDoesNotAffectLaterStatements",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  let b = (lid == 0u) && true;\n"
     "  workgroupBarrier();\n"
     "}\n",
     ""},
};
INSTANTIATE_TEST_SUITE_P(ControlFlow,
                         UniformityTest,
                         testing::ValuesIn(kControlFlowCases),
                         CaseName);

// Sources of non-uniformity: builtin inputs, memory other invocations write, builtin results.
const std::vector<UniformityCase> kSourceCases = {
    {"WorkgroupVariableRead",
     "var<workgroup> wg : u32;\n"
     "@compute @workgroup_size(64)\n"
     "fn main() {\n"
     "  if (wg == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "5:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "4:3 note: control flow depends on possibly non-uniform value\n"
     "4:7 note: reading from workgroup storage variable 'wg' may result in a non-uniform value\n"},
    {"WorkgroupUniformLoadIsUniform",
     "var<workgroup> wg : u32;\n"
     "@compute @workgroup_size(64)\n"
     "fn main() {\n"
     "  let v = workgroupUniformLoad(&wg);\n"
     "  if (v == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     ""},
    {"WorkgroupUniformLoadOfNonUniformElement",
     "var<workgroup> wg : array<u32, 64>;\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  let v = workgroupUniformLoad(&wg[lid]);\n"
     "}\n",
     "4:32 error: 'workgroupUniformLoad' requires argument 0 to be uniform\n"
     "4:36 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"UniformAndReadOnlyBuffersAreUniform",
     "@group(0) @binding(0) var<uniform> u : u32;\n"
     "@group(0) @binding(1) var<storage, read> ro : u32;\n"
     "@compute @workgroup_size(64)\n"
     "fn main() {\n"
     "  if (u == ro) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     ""},
    {"ReadWriteStorageIsNonUniform",
     "@group(0) @binding(0) var<storage, read_write> rw : u32;\n"
     "@compute @workgroup_size(64)\n"
     "fn main() {\n"
     "  if (rw == 0u) {\n"
     "    storageBarrier();\n"
     "  }\n"
     "}\n",
     "5:5 error: 'storageBarrier' must only be called from uniform control flow\n"
     "4:3 note: control flow depends on possibly non-uniform value\n"
     "4:7 note: reading from read_write storage buffer 'rw' may result in a non-uniform value\n"},
    {"SubgroupSizeIsUniformInCompute",
     "enable subgroups;\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(subgroup_size) sg : u32) {\n"
     "  if (sg == 32u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     ""},
    {"SubgroupSizeIsNonUniformInFragment",
     "enable subgroups;\n"
     "@group(0) @binding(0) var t : texture_2d<f32>;\n"
     "@group(0) @binding(1) var s : sampler;\n"
     "@fragment\n"
     "fn main(@builtin(subgroup_size) sg : u32) -> @location(0) vec4f {\n"
     "  if (sg == 32u) {\n"
     "    return textureSample(t, s, vec2f());\n"
     "  }\n"
     "  return vec4f();\n"
     "}\n",
     "7:12 error: 'textureSample' must only be called from uniform control flow\n"
     "6:3 note: control flow depends on possibly non-uniform value\n"
     "6:7 note: builtin 'sg' of 'main' may be non-uniform\n"},
    {"StructWithNonUniformMemberIsNonUniform",
     "struct In {\n"
     "  @builtin(workgroup_id) wid : vec3u,\n"
     "  @builtin(local_invocation_index) lid : u32,\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(in : In) {\n"
     "  if (in.wid.x == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "8:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "7:3 note: control flow depends on possibly non-uniform value\n"
     "7:7 note: parameter 'in' of 'main' may be non-uniform\n"},
    {"AtomicResult",
     "var<workgroup> a : atomic<u32>;\n"
     "@compute @workgroup_size(64)\n"
     "fn main() {\n"
     "  if (atomicAdd(&a, 1u) == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "5:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "4:3 note: control flow depends on possibly non-uniform value\n"
     "4:7 note: return value of 'atomicAdd' may be non-uniform\n"},
    {"ShuffleWithNonUniformMask",
     "enable subgroups;\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  let x = subgroupShuffleXor(1u, lid);\n"
     "}\n",
     "4:34 error: 'subgroupShuffleXor' requires argument 1 to be uniform\n"
     "4:34 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"ShuffleWithNonUniformMaskAndRuleOff",
     "enable subgroups;\n"
     "@compute @workgroup_size(64) @diagnostic(off, subgroup_uniformity)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  let x = subgroupShuffleXor(1u, lid);\n"
     "}\n",
     ""},
};
// The two workgroupUniformLoad rows separate result from argument: the loaded value is uniform,
// yet `&wg[lid]` is rejected, with the error on the argument at 4:32 and the note on the index at
// 4:36. The struct row reads only `in.wid.x`, a uniform builtin, and still expects an error,
// because the parameter is judged as a whole and its `lid` member makes it non-uniform. The same
// subgroup_size builtin is accepted in a compute shader and rejected in a fragment shader, so the
// stage matters as well as the builtin.
INSTANTIATE_TEST_SUITE_P(Sources, UniformityTest, testing::ValuesIn(kSourceCases), CaseName);

// Calls: requirements inherited from callees, parameters, results and pointer parameters.
const std::vector<UniformityCase> kCallCases = {
    {"CalledIndirectly",
     "fn g() {\n"
     "  workgroupBarrier();\n"
     "}\n"
     "fn f() {\n"
     "  g();\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  if (lid == 0u) {\n"
     "    f();\n"
     "  }\n"
     "}\n",
     "2:3 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "10:5 note: called indirectly by 'f' from 'main'\n"
     "9:3 note: control flow depends on possibly non-uniform value\n"
     "9:7 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"ParameterMustBeUniform",
     "fn f(x : u32) {\n"
     "  if (x == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  f(lid);\n"
     "}\n",
     "3:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "2:3 note: control flow depends on possibly non-uniform value\n"
     "1:6 note: parameter 'x' of 'f' may be non-uniform\n"
     "8:5 note: possibly non-uniform value passed here\n"
     "8:5 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"NonUniformReturnValue",
     "var<private> pv : u32;\n"
     "fn getv() -> u32 {\n"
     "  return pv;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main() {\n"
     "  if (getv() == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "8:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "7:3 note: control flow depends on possibly non-uniform value\n"
     "7:7 note: return value of 'getv' may be non-uniform\n"},
    {"ParameterFeedsResult",
     "fn id(x : u32) -> u32 {\n"
     "  return x;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32, @builtin(workgroup_id) wid : vec3u) {\n"
     "  if (id(wid.x) == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "  if (id(lid) == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "10:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "9:3 note: control flow depends on possibly non-uniform value\n"
     "9:10 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"PointerParameterStoresNonUniformValue",
     "fn store(p : ptr<function, u32>, v : u32) {\n"
     "  *p = v;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var x = 0u;\n"
     "  store(&x, lid);\n"
     "  if (x == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "9:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "8:3 note: control flow depends on possibly non-uniform value\n"
     "7:13 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"PointerParameterStoresUniformValue",
     "fn store(p : ptr<function, u32>, v : u32) {\n"
     "  *p = v;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var x = lid;\n"
     "  store(&x, 1u);\n"
     "  if (x == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     ""},
    {"PointerContentsMayBecomeNonUniform",
     "var<private> pv : u32;\n"
     "fn setv(p : ptr<function, u32>) {\n"
     "  *p = pv;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main() {\n"
     "  var x = 0u;\n"
     "  setv(&x);\n"
     "  if (x == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "10:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "9:3 note: control flow depends on possibly non-uniform value\n"
     "8:8 note: contents of pointer may become non-uniform after calling 'setv'\n"},
    {"PointerContentsMustBeUniform",
     "fn f(p : ptr<function, u32>) {\n"
     "  if (*p == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var x = lid;\n"
     "  f(&x);\n"
     "}\n",
     "3:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "2:3 note: control flow depends on possibly non-uniform value\n"
     "1:6 note: parameter 'p' of 'f' may point to a non-uniform value\n"
     "9:5 note: possibly non-uniform value passed via pointer here\n"
     "8:11 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"PartialPointerKeepsRestOfVariable",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var a = array(lid, 0u);\n"
     "  let p = &a[1];\n"
     "  let q = p;\n"
     "  *q = 1u;\n"
     "  if (a[0] == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "8:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "7:3 note: control flow depends on possibly non-uniform value\n"
     "3:17 note: builtin 'lid' of 'main' may be non-uniform\n"},
};
INSTANTIATE_TEST_SUITE_P(Calls, UniformityTest, testing::ValuesIn(kCallCases), CaseName);

// Severities: the diagnostic rules' filters give warnings, notes or nothing; barriers ignore them.
const std::vector<UniformityCase> kSeverityCases = {
    {"DerivativeAsWarning",
     "diagnostic(warning, derivative_uniformity);\n"
     "@group(0) @binding(0) var t : texture_2d<f32>;\n"
     "@group(0) @binding(1) var s : sampler;\n"
     "@fragment\n"
     "fn main(@location(0) uv : vec2f) -> @location(0) vec4f {\n"
     "  if (uv.x > 0.5) {\n"
     "    return textureSample(t, s, uv);\n"
     "  }\n"
     "  return vec4f();\n"
     "}\n",
     "7:12 warning: 'textureSample' must only be called from uniform control flow\n"
     "6:3 note: control flow depends on possibly non-uniform value\n"
     "6:7 note: user-defined input 'uv' of 'main' may be non-uniform\n"},
    {"DerivativeAsInfo",
     "diagnostic(info, derivative_uniformity);\n"
     "@group(0) @binding(0) var t : texture_2d<f32>;\n"
     "@group(0) @binding(1) var s : sampler;\n"
     "@fragment\n"
     "fn main(@location(0) uv : vec2f) -> @location(0) vec4f {\n"
     "  if (uv.x > 0.5) {\n"
     "    return textureSample(t, s, uv);\n"
     "  }\n"
     "  return vec4f();\n"
     "}\n",
     "7:12 note: 'textureSample' must only be called from uniform control flow\n"
     "6:3 note: control flow depends on possibly non-uniform value\n"
     "6:7 note: user-defined input 'uv' of 'main' may be non-uniform\n"},
    {"DerivativeOff",
     "diagnostic(off, derivative_uniformity);\n"
     "@group(0) @binding(0) var t : texture_2d<f32>;\n"
     "@group(0) @binding(1) var s : sampler;\n"
     "@fragment\n"
     "fn main(@location(0) uv : vec2f) -> @location(0) vec4f {\n"
     "  if (uv.x > 0.5) {\n"
     "    return textureSample(t, s, uv);\n"
     "  }\n"
     "  return vec4f();\n"
     "}\n",
     ""},
    {"DerivativeOffResultStillNonUniform",
     "@group(0) @binding(0) var t : texture_2d<f32>;\n"
     "@group(0) @binding(1) var s : sampler;\n"
     "@fragment\n"
     "fn main() -> @location(0) vec4f {\n"
     "  var c : vec4f;\n"
     "  @diagnostic(off, derivative_uniformity) {\n"
     "    c = textureSample(t, s, vec2f());\n"
     "  }\n"
     "  if (c.x > 0.5) {\n"
     "    return dpdx(c);\n"
     "  }\n"
     "  return vec4f();\n"
     "}\n",
     "10:12 error: 'dpdx' must only be called from uniform control flow\n"
     "9:3 note: control flow depends on possibly non-uniform value\n"
     "7:9 note: return value of 'textureSample' may be non-uniform\n"},
    {"BarrierIgnoresFilters",
     "diagnostic(off, derivative_uniformity);\n"
     "diagnostic(off, subgroup_uniformity);\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  if (lid == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "6:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "5:3 note: control flow depends on possibly non-uniform value\n"
     "5:7 note: builtin 'lid' of 'main' may be non-uniform\n"},
    {"ErrorStopsTheAnalysis",
     "@compute @workgroup_size(64)\n"
     "fn a(@builtin(local_invocation_index) lid : u32) {\n"
     "  if (lid == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn b(@builtin(local_invocation_index) lid : u32) {\n"
     "  if (lid == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "4:5 error: 'workgroupBarrier' must only be called from uniform control flow\n"
     "3:3 note: control flow depends on possibly non-uniform value\n"
     "3:7 note: builtin 'lid' of 'a' may be non-uniform\n"},
    {"WarningsDoNotStopTheAnalysis",
     "diagnostic(warning, derivative_uniformity);\n"
     "@fragment\n"
     "fn a(@location(0) x : f32) {\n"
     "  if (x > 0.5) {\n"
     "    let d = dpdx(x);\n"
     "  }\n"
     "}\n"
     "@fragment\n"
     "fn b(@location(0) x : f32) {\n"
     "  if (x > 0.5) {\n"
     "    let d = dpdy(x);\n"
     "  }\n"
     "}\n",
     "5:13 warning: 'dpdx' must only be called from uniform control flow\n"
     "4:3 note: control flow depends on possibly non-uniform value\n"
     "4:7 note: user-defined input 'x' of 'a' may be non-uniform\n"
     "11:13 warning: 'dpdy' must only be called from uniform control flow\n"
     "10:3 note: control flow depends on possibly non-uniform value\n"
     "10:7 note: user-defined input 'x' of 'b' may be non-uniform\n"},
    {"DisabledAnalysis",
     "enable quorvex_disable_uniformity_analysis;\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  if (lid == 0u) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     ""},
};
// With the info filter the finding itself is printed as "note:", like the lines that explain it.
// Switching a rule off hides the finding but not its effect on values: c is sampled inside the
// block with the filter, and the test of c.x outside it still makes `dpdx` an error, traced back
// to 7:9. The two rows with entry points a and b differ in severity: after the error in a nothing
// is expected for b, whereas the warnings of both are expected, in source order.
INSTANTIATE_TEST_SUITE_P(Severities, UniformityTest, testing::ValuesIn(kSeverityCases), CaseName);

// A callee's parameter reached through a node that stands for nothing in the source (a loop's
// entry node): the parameter explains itself.
const std::vector<UniformityCase> kReportCases = {
    {"ParameterReachedThroughLoopEntry",
     "enable subgroups;\n"
     "fn f(p : ptr<function, u32>) {\n"
     "  var i = 0u;\n"
     "  while (i < 2u) {\n"
     "    let v = subgroupShuffleXor(1u, *p);\n"
     "    *p = 1u;\n"
     "    i++;\n"
     "  }\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) lid : u32) {\n"
     "  var x = lid;\n"
     "  f(&x);\n"
     "}\n",
     "5:36 error: 'subgroupShuffleXor' requires argument 1 to be uniform\n"
     "2:6 note: parameter 'p' of 'f' may point to a non-uniform value\n"
     "13:5 note: possibly non-uniform value passed via pointer here\n"
     "12:11 note: builtin 'lid' of 'main' may be non-uniform\n"},
};
INSTANTIATE_TEST_SUITE_P(Reports, UniformityTest, testing::ValuesIn(kReportCases), CaseName);

// Every kind of call that places a requirement is checked wherever it stands: under a condition
// on a non-uniform value each one is an error, also when the program calls nothing else that
// needs uniformity and when the call sits in a helper function.
struct RequirementSourceCase {
    // Becomes the last part of the test name, so it must be unique in the table and hold no spaces
    // or punctuation.
    const char* name;
    // Pasted at the very start of the program, since WGSL wants enable directives ahead of the
    // declarations. It is either empty or a complete directive with its semicolon and newline.
    const char* enables;
    // Compared only with "compute"; any other text selects the fragment entry point, so a
    // misspelling is not noticed here.
    const char* stage;  // "compute" or "fragment"
    // Must end with its semicolon. It is also pasted into a helper without parameters, so it can
    // use the module's w, t, s, td and sc but not the locals of `main`.
    const char* call;   // a statement under the non-uniform condition
    // A piece of the message without position or severity, as the call stands at different lines
    // in the two programs built from the row.
    const char* expected;
};

// Same purpose as the other overload: it keeps gtest from printing the struct's pointers as raw
// bytes. It is chosen by the parameter type.
void PrintTo(const RequirementSourceCase& c, std::ostream* out) {
    *out << c.name;
}

// A separate fixture is needed because the parameter type differs from that of UniformityTest. It
// holds no state either.
class UniformityRequirementSourceTest : public testing::TestWithParam<RequirementSourceCase> {};

// Each row is tried twice: with the call directly under the condition, and with the call in a
// helper that is invoked under the condition. The second form passes only if the helper's
// requirement is carried to its call site.
TEST_P(UniformityRequirementSourceTest, NonUniformCallIsAnError) {
    const RequirementSourceCase& c = GetParam();
    const bool compute = std::string(c.stage) == "compute";
    // One set of declarations serves both stages. WGSL limits workgroup variables by what an entry
    // point statically uses, so declaring w does not disturb a fragment program that leaves it
    // alone.
    const std::string decls = std::string(c.enables) +
                              "var<workgroup> w : u32;\n"
                              "@group(0) @binding(0) var t : texture_2d<f32>;\n"
                              "@group(0) @binding(1) var s : sampler;\n"
                              "@group(0) @binding(2) var td : texture_depth_2d;\n"
                              "@group(0) @binding(3) var sc : sampler_comparison;\n";
    // Opens `main` and leaves it open for the strings below to close. Both variants define an f32
    // named v from a non-uniform builtin, so the same condition `v > 0.5` can follow either.
    const std::string entry =
        compute
            ? "@compute @workgroup_size(64)\nfn main(@builtin(local_invocation_index) n : u32) {\n"
              "  let v = f32(n);\n"
            : "@fragment\nfn main(@builtin(position) p : vec4f) {\n"
              "  let v = p.x;\n"
              "  let n = u32(p.y);\n";
    // Closes the `if` first and then the body that `entry` opened. For the Dpdx row the end of the
    // program is an `if (v > 0.5)` block around `_ = dpdx(1.0);`.
    const std::string direct = decls + entry + "  if (v > 0.5) {\n    " + c.call + "\n  }\n}\n";
    // Inside the helper the call is unconditional, so the helper alone breaks no rule; the
    // condition around `helper();` in `main` is what makes it an error.
    const std::string in_helper = decls + "fn helper() {\n  " + c.call + "\n}\n" + entry +
                                  "  if (v > 0.5) {\n    helper();\n  }\n}\n";
    for (const std::string& wgsl : {direct, in_helper}) {
        auto r = ResolveWgsl(wgsl);
        // This is the check on severity: a finding reported as a warning or note would leave the
        // program valid, and the phrase searched for next would still match.
        EXPECT_FALSE(r.program.IsValid()) << wgsl;
        // Ties the failure to the expected builtin, since an unrelated mistake in the generated
        // WGSL would also make the program invalid. The program and its diagnostics are both
        // printed, because the text is assembled here and can't be read off the table.
        EXPECT_NE(r.Diagnostics().find(c.expected), std::string::npos) << wgsl << "\n"
                                                                       << r.Diagnostics();
    }
}

// The arguments are constants or module variables, so the condition around the call is the only
// source of non-uniformity. Builtins whose result WGSL does not allow to be dropped are written as
// `_ = ...`, while the barriers return nothing and stand alone. No row sets a diagnostic filter:
// WGSL's derivative and subgroup uniformity rules are errors by default.
const RequirementSourceCase kRequirementSourceCases[] = {
    {"WorkgroupBarrier", "", "compute", "workgroupBarrier();",
     "'workgroupBarrier' must only be called from uniform control flow"},
    {"StorageBarrier", "", "compute", "storageBarrier();",
     "'storageBarrier' must only be called from uniform control flow"},
    {"TextureBarrier", "", "compute", "textureBarrier();",
     "'textureBarrier' must only be called from uniform control flow"},
    {"WorkgroupUniformLoad", "", "compute", "_ = workgroupUniformLoad(&w);",
     "'workgroupUniformLoad' must only be called from uniform control flow"},
    {"TextureSample", "", "fragment", "_ = textureSample(t, s, vec2f());",
     "'textureSample' must only be called from uniform control flow"},
    {"TextureSampleBias", "", "fragment", "_ = textureSampleBias(t, s, vec2f(), 1.0);",
     "'textureSampleBias' must only be called from uniform control flow"},
    {"TextureSampleCompare", "", "fragment", "_ = textureSampleCompare(td, sc, vec2f(), 0.5);",
     "'textureSampleCompare' must only be called from uniform control flow"},
    {"Dpdx", "", "fragment", "_ = dpdx(1.0);",
     "'dpdx' must only be called from uniform control flow"},
    {"FwidthFine", "", "fragment", "_ = fwidthFine(1.0);",
     "'fwidthFine' must only be called from uniform control flow"},
    {"SubgroupAdd", "enable subgroups;\n", "compute", "_ = subgroupAdd(1u);",
     "'subgroupAdd' must only be called from uniform control flow"},
    {"QuadBroadcast", "enable subgroups;\n", "compute", "_ = quadBroadcast(1u, 0u);",
     "'quadBroadcast' must only be called from uniform control flow"},
};
// The prefix Sources is used for UniformityTest too; the two do not clash because the fixture name
// is part of the full test name.
INSTANTIATE_TEST_SUITE_P(Sources,
                         UniformityRequirementSourceTest,
                         testing::ValuesIn(kRequirementSourceCases),
                         [](const testing::TestParamInfo<RequirementSourceCase>& info) {
                             // CaseName can't be reused, as it takes the other parameter type. The
                             // result must be a std::string, hence the explicit conversion from
                             // the pointer.
                             return std::string(info.param.name);
                         });

// A requirement inherited through a long chain of calls is reported through every level, and the
// search for the call that needs uniform control flow goes down the whole chain.
TEST(UniformityScaleTest, LongCallChains) {
    // Number of functions in each chain, numbered 0 to 999. One expected string below spells out
    // the last number, so a change here must be made there as well.
    constexpr int kDepth = 1000;
    // Comes first in the program so that its positions stay fixed whatever the depth: the barrier
    // is at 3:5, the `if` at 2:3 and the parameter at 1:7.
    std::string wgsl = "fn f0(x : u32) {\n  if (x == 0u) {\n    workgroupBarrier();\n  }\n}\n";
    // Starts at 1 because f0 has its own body. Each function hands its parameter unchanged to the
    // one before it, so the demand that x be uniform climbs one level per function: f1 calls
    // `f0(x)`, f2 calls `f1(x)`, up to f999.
    for (int i = 1; i < kDepth; i++) {
        wgsl +=
            "fn f" + std::to_string(i) + "(x : u32) {\n  f" + std::to_string(i - 1) + "(x);\n}\n";
    }
    wgsl +=
        "@compute @workgroup_size(64)\n"
        "fn main(@builtin(local_invocation_index) lid : u32) {\n"
        "  f" +
        std::to_string(kDepth - 1) + "(lid);\n}\n";
    auto r = ResolveWgsl(wgsl);
    EXPECT_FALSE(r.program.IsValid());
    const std::string diagnostics = r.Diagnostics();
    // `rfind` with position 0 can match only at the start, so a result of 0 means the text begins
    // with this string. The full output has notes for a thousand calls, so only its opening is
    // pinned, and the failure message is cut to 400 characters.
    EXPECT_EQ(diagnostics.rfind("3:5 error: 'workgroupBarrier' must only be called from uniform "
                                "control flow\n2:3 note: control flow depends on possibly "
                                "non-uniform value\n1:7 note: parameter 'x' of 'f0' may be "
                                "non-uniform\n",
                                0),
              0u)
        << diagnostics.substr(0, 400);
    // Counts the notes that follow the value through the calls, to show that no level is skipped
    // or repeated.
    size_t passed = 0;
    // Resuming at `at + 1` moves past the match just counted; searching from `at` again would find
    // the same one forever.
    for (size_t at = diagnostics.find("possibly non-uniform value passed here");
         at != std::string::npos;
         at = diagnostics.find("possibly non-uniform value passed here", at + 1)) {
        passed++;
    }
    // f1 to f999 make 999 calls that pass x on, and the call of f999 in `main` adds one, which
    // gives 1000.
    EXPECT_EQ(passed, static_cast<size_t>(kDepth));
    // The trail must end at the real origin in `main`, not merely at some parameter along the way.
    EXPECT_NE(diagnostics.find("note: builtin 'lid' of 'main' may be non-uniform\n"),
              std::string::npos);

    // The second chain has no parameters, so what travels up is the need for uniform control flow
    // at the call, not the need for a uniform value.
    std::string calls = "fn g0() {\n  workgroupBarrier();\n}\n";
    for (int i = 1; i < kDepth; i++) {
        calls += "fn g" + std::to_string(i) + "() {\n  g" + std::to_string(i - 1) + "();\n}\n";
    }
    // Here the condition is in `main`, a thousand calls away from the barrier it affects.
    calls +=
        "@compute @workgroup_size(64)\n"
        "fn main(@builtin(local_invocation_index) lid : u32) {\n"
        "  if (lid == 0u) {\n    g" +
        std::to_string(kDepth - 1) + "();\n  }\n}\n";
    auto c = ResolveWgsl(calls);
    // The error must stand at the barrier in g0, at 2:3, though the offending condition surrounds
    // the call of g999. Getting there means following the calls from g999 down to g0.
    EXPECT_EQ(
        c.Diagnostics().rfind("2:3 error: 'workgroupBarrier' must only be called from uniform "
                              "control flow\n",
                              0),
        0u);
    // The note names the function `main` calls directly. The literal g999 equals `kDepth - 1`.
    EXPECT_NE(c.Diagnostics().find("note: called indirectly by 'g999' from 'main'\n"),
              std::string::npos);
}

// A function of 10,000 statements: thousands of variables and loops (the graph stays linear in
// the function's size), and an expression nested almost as deep as the resolver allows.
TEST(UniformityScaleTest, LargeFunction) {
    // Must be at least 500, because the long expression below reads v0 to v499. The expected line
    // number is computed from this value.
    constexpr int kVariables = 4000;
    std::string wgsl =
        "@compute @workgroup_size(64)\n"
        "fn main(@builtin(workgroup_id) wid : vec3u,\n"
        "        @builtin(local_invocation_index) lid : u32) {\n";
    // Each variable starts from the workgroup id, which is uniform, so the loops that test them
    // remain uniform.
    for (int i = 0; i < kVariables; i++) {
        wgsl += "  var v" + std::to_string(i) + " = wid.x;\n";
    }
    // Each round adds exactly six lines, a number the expected position below relies on. The
    // `break` depends on a uniform test, so control flow after each loop is uniform again.
    for (int i = 0; i < kVariables; i++) {
        const std::string v = "v" + std::to_string(i);
        wgsl += "  loop {\n    if (" + v + " > 4u) {\n      break;\n    }\n    " + v + "++;\n  }\n";
    }
    // These barriers are legal and must stay unreported. Since the output is required to begin
    // with the very last barrier, a false finding on an earlier one would fail the test.
    for (int i = 0; i < 2000; i++) {
        wgsl += "  workgroupBarrier();\n";
    }
    // Addition groups from the left, so `lid` ends up at the bottom of the tree: `((lid + v0) +
    // v1)` and so on. Its non-uniformity has to rise through all 500 additions to reach `deep`.
    wgsl += "  let deep = lid";
    for (int i = 0; i < 500; i++) {
        wgsl += " + v" + std::to_string(i);
    }
    wgsl += ";\n  if (deep == 0u) {\n    workgroupBarrier();\n  }\n}\n";
    auto r = ResolveWgsl(wgsl);
    // The last barrier, after the header, the declarations, six lines per loop, the barriers and
    // the two lines of the nested expression and its condition.
    const std::string line = std::to_string(3 + kVariables + 6 * kVariables + 2000 + 3);
    // A prefix check again: the first finding must be this barrier, and the notes after it are not
    // compared.
    EXPECT_EQ(
        r.Diagnostics().rfind(
            line + ":5 error: 'workgroupBarrier' must only be called from uniform control flow\n",
            0),
        0u)
        << r.Diagnostics();
}

// Statements nested about as deep as the resolver allows, each level a loop with a uniform exit.
TEST(UniformityScaleTest, DeepNesting) {
    // Counts loops only; the `if` around the barrier adds a further level inside the innermost
    // one.
    constexpr int kLevels = 60;
    // Builds the same program for both checks, with only the innermost condition different, so a
    // different outcome can come from nothing else.
    auto nested = [&](const std::string& innermost_condition) {
        std::string wgsl =
            "@compute @workgroup_size(64)\n"
            "fn main(@builtin(workgroup_id) wid : vec3u,\n"
            "        @builtin(local_invocation_index) lid : u32) {\n"
            "  var x = wid.x;\n";
        // The loops are opened here and left open, so each one lies inside the one before. They
        // share x, which is changed at each level by `x++` and so flows around many back edges at
        // once, yet stays uniform because it starts from `wid.x`.
        for (int i = 0; i < kLevels; i++) {
            wgsl += "loop {\nif (x > " + std::to_string(i) + "u) {\nbreak;\n}\nx++;\n";
        }
        wgsl += "if (" + innermost_condition + ") {\nworkgroupBarrier();\n}\n";
        // One brace per loop opened above; the brace that closes `main` is added in the return
        // statement.
        for (int i = 0; i < kLevels; i++) {
            wgsl += "}\n";
        }
        return wgsl + "}\n";
    };
    // With a uniform innermost condition nothing may be reported, which shows that neither the
    // depth nor the repeated changes to x cause a false finding.
    EXPECT_EQ(ResolveWgsl(nested("x == 0u")).Diagnostics(), "");
    // The only new ingredient is `lid` in the innermost condition, so the barrier inside it must
    // now be an error.
    auto r = ResolveWgsl(nested("lid == 0u"));
    // Looks for the message anywhere, without its position, so this check does not depend on how
    // many lines the nesting takes.
    EXPECT_NE(r.Diagnostics().find("error: 'workgroupBarrier' must only be called from uniform "
                                   "control flow\n"),
              std::string::npos)
        << r.Diagnostics();
}

}  // namespace
}  // namespace lumo::resolver
