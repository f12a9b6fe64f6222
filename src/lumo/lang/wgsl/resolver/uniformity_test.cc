// Tests of the uniformity analysis: WGSL in, the exact findings and their notes out.

#include "lumo/lang/wgsl/resolver/uniformity.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"

namespace lumo::resolver {
namespace {

using test::ResolveWgsl;

struct Case {
    const char* name;
    std::string wgsl;
    std::string diagnostics;  // empty: resolves without diagnostics
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

class UniformityTest : public testing::TestWithParam<Case> {};

TEST_P(UniformityTest, Diagnostics) {
    auto r = ResolveWgsl(GetParam().wgsl);
    EXPECT_EQ(r.Diagnostics(), GetParam().diagnostics) << GetParam().wgsl;
    EXPECT_EQ(r.program.IsValid(), GetParam().diagnostics.find("error") == std::string::npos);
}

// Control flow: conditions, merges after branches, loops and their back edges.
const std::vector<Case> kControlFlowCases = {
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

}  // namespace
}  // namespace lumo::resolver
