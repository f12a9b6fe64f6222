// The first IR transforms a pipeline runs, driven from WGSL: lowering with ProgramToLoweredIR,
// then core.SingleEntryPoint and core.SubstituteOverrides, as a backend runs them.

#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/ir_dump_test_util.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::wgsl::reader {
namespace {

struct PipelineCase {
    const char* name;
    const char* wgsl;
    /// The override values by id.
    std::unordered_map<uint16_t, double> constants;
    /// The module after both passes, or "FAILED: " and the failure's reason.
    const char* expected;
};

void PrintTo(const PipelineCase& c, std::ostream* os) {
    *os << c.name;
}

/// The reason of a failed pass: its one error and the notes after it, rendered with their source
/// lines.
std::string Reason(const Result<SuccessType>& result) {
    const auto& diagnostics = result.Failure().diagnostics;
    EXPECT_EQ(diagnostics.NumErrors(), 1u);
    return "FAILED: " + diagnostics.Str();
}

/// Lowers @p wgsl, keeps its entry point "main" and substitutes @p constants.
std::string RunPipeline(const std::string& wgsl,
                        const std::unordered_map<uint16_t, double>& constants) {
    Source::File file("test.wgsl", wgsl);
    Options options;
    options.allowed_features = AllowedFeatures::AllowAll();
    Program program = Parse(&file, options);
    auto ir = ProgramToLoweredIR(program);
    if (ir != Success) {
        return "LOWERING FAILED: " + ir.Failure();
    }
    core::ir::Module& mod = ir.Get();
    if (auto r = core::ir::transform::SingleEntryPoint(mod, "main"); r != Success) {
        return Reason(r);
    }
    core::ir::transform::SubstituteOverridesConfig cfg;
    cfg.map = constants;
    if (auto r = core::ir::transform::SubstituteOverrides(mod, cfg); r != Success) {
        return Reason(r);
    }
    return core::ir::Dump(mod);
}

class TransformsFromWgslTest : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(TransformsFromWgslTest, Run) {
    EXPECT_EQ(RunPipeline(GetParam().wgsl, GetParam().constants), GetParam().expected);
}

// clang-format off
const std::vector<PipelineCase> kTransformsFromWgslCases = {
    {"KeepsWhatMainReaches",
     R"(override unused_o : i32 = 1;
override wg_x : u32 = 2;
var<private> used : i32;
var<private> unused_v : i32;
fn helper() -> i32 { return used; }
fn other() { unused_v = 1; }
@compute @workgroup_size(wg_x) fn main() { _ = helper(); }
@compute @workgroup_size(1) fn other_entry() { other(); }
)",
     {},
     R"(root:
  #2 var null -> %used:ptr<private, i32, read_write>
function @helper() -> i32:
  #4 load %used -> %4:i32
  #5 return @helper, %4
function @main() -> void [compute, workgroup_size(2u, 1u, 1u)]:
  #8 call @helper -> %8:i32
  #9 return @main
)"},
    // m sizes only b, which main does not use: both are gone before the substitution, so m
    // needs no value.
    {"WorkgroupArraySizedByOverride",
     R"(override n : u32 = 4;
override m : u32;
var<workgroup> a : array<f32, n * 2>;
var<workgroup> b : array<f32, m>;
@compute @workgroup_size(n) fn main() { a[0] = 1.0; }
)",
     {},
     R"(root:
  #3 var null -> %a:ptr<workgroup, array<f32, 8>, read_write>
function @main() -> void [compute, workgroup_size(4u, 1u, 1u)]:
  #5 access %a, 0i -> %5:ptr<workgroup, f32, read_write>
  #6 store %5, 1.0f
  #7 return @main
)"},
    {"ValueOutOfRangeForF16",
     R"(enable f16;
@id(3) override h : f16;
@compute @workgroup_size(1) fn main() { _ = h; }
)",
     {{3, 70000.0}},
     R"(FAILED: test.wgsl:3:45 error: Pipeline overridable constant 3 with value (70000)  is not representable in type (f16)
@compute @workgroup_size(1) fn main() { _ = h; }
                                            ^
)"},
    {"OverrideWithoutValue",
     R"(override o : i32;
@compute @workgroup_size(1) fn main() { _ = o; }
)",
     {},
     R"(FAILED: test.wgsl:2:45 error: Initializer not provided for override, and override not overridden.
@compute @workgroup_size(1) fn main() { _ = o; }
                                            ^
)"},
    // A phony assignment of an override keeps a let of it.
    {"NaNForBoolIsTrue",
     R"(override b : bool;
@compute @workgroup_size(1) fn main() { _ = b; }
)",
     {{0, std::numeric_limits<double>::quiet_NaN()}},
     R"(root:
  <empty>
function @main() -> void [compute, workgroup_size(1i, 1i, 1i)]:
  #1 let true -> %1:bool
  #2 return @main
)"},
    {"ZeroSizedArray",
     R"(override n : u32;
var<workgroup> a : array<f32, n>;
@compute @workgroup_size(1) fn main() { a[0] = 1.0; }
)",
     {{0, 0.0}},
     R"(FAILED: test.wgsl:1:1 error: array count (0) must be greater than 0
override n : u32;
^^^^^^^^^^^^^^^^

test.wgsl:1:1 note: override 'n' (id 0) has the pipeline's value 0 (bits 0x00000000)
override n : u32;
^^^^^^^^^^^^^^^^
)"},
    // flag && ... is a constant-expression if on the override flag: with flag false, the
    // division by zero in the other block is never evaluated.
    {"ConstExprIfKeepsTheTakenBlock",
     R"(override flag : bool;
override d : i32 = 0;
@compute @workgroup_size(1) fn main() { var x = flag && (1 / d > 0); }
)",
     {{0, 0.0}},
     R"(root:
  <empty>
function @main() -> void [compute, workgroup_size(1i, 1i, 1i)]:
  #2 var false -> %x:ptr<function, bool, read_write>
  #8 return @main
)"},
    {"ConstExprIfFoldsTheTakenBlock",
     R"(override flag : bool;
override d : i32 = 0;
@compute @workgroup_size(1) fn main() { var x = flag && (1 / d > 0); }
)",
     {{0, 1.0}},
     R"(FAILED: error: '1 / 0' cannot be represented as 'i32'
test.wgsl:1:1 note: override 'flag' (id 0) has the pipeline's value true
override flag : bool;
^^^^^^^^^^^^^^^^^^^^
)"},
    {"U32ValueIsTruncated",
     R"(override u : u32;
@compute @workgroup_size(1) fn main() { _ = u; }
)",
     {{0, 7.9}},
     R"(root:
  <empty>
function @main() -> void [compute, workgroup_size(1i, 1i, 1i)]:
  #1 let 7u -> %1:u32
  #2 return @main
)"},
    {"F16ValueIsQuantised",
     R"(enable f16;
override h : f16;
@compute @workgroup_size(1) fn main() { _ = h; }
)",
     {{0, 0.1}},
     R"(root:
  <empty>
function @main() -> void [compute, workgroup_size(1i, 1i, 1i)]:
  #1 let 0.0999755859375h -> %1:f16
  #2 return @main
)"},
    {"ShiftByOverrideTooFar",
     R"(override s : u32 = 1;
@compute @workgroup_size(1) fn main() { var x = 1u; x = x << s; }
)",
     {{0, 40.0}},
     R"(FAILED: test.wgsl:2:57 error: shift left value must be less than the bit width of the lhs, which is 32
@compute @workgroup_size(1) fn main() { var x = 1u; x = x << s; }
                                                        ^^^^^^

test.wgsl:1:1 note: override 's' (id 0) has the pipeline's value 40 (bits 0x00000028)
override s : u32 = 1;
^^^^^^^^^^^^^^^^^^^^
)"},
    {"RuntimeDivisionByZeroOverride",
     R"(override d : i32 = 1;
@compute @workgroup_size(1) fn main() { var x = 4; x = x / d; }
)",
     {{0, 0.0}},
     R"(FAILED: test.wgsl:2:56 error: integer division by zero is invalid
@compute @workgroup_size(1) fn main() { var x = 4; x = x / d; }
                                                       ^^^^^

test.wgsl:1:1 note: override 'd' (id 0) has the pipeline's value 0 (bits 0x00000000)
override d : i32 = 1;
^^^^^^^^^^^^^^^^^^^^
)"},
    // The bounds of a runtime clamp are checked once the overrides have values: the error
    // points at the call.
    {"RuntimeClampWithOverrideBounds",
     R"(override lo : i32;
override hi : i32;
@compute @workgroup_size(1) fn main() { var x = 3; x = clamp(x, lo, hi); }
)",
     {{0, 5.0}, {1, 1.0}},
     R"(FAILED: test.wgsl:3:56 error: clamp called with 'low' (5) greater than 'high' (1)
@compute @workgroup_size(1) fn main() { var x = 3; x = clamp(x, lo, hi); }
                                                       ^^^^^^^^^^^^^^^^

test.wgsl:1:1 note: override 'lo' (id 0) has the pipeline's value 5 (bits 0x00000005)
override lo : i32;
^^^^^^^^^^^^^^^^^

test.wgsl:2:1 note: override 'hi' (id 1) has the pipeline's value 1 (bits 0x00000001)
override hi : i32;
^^^^^^^^^^^^^^^^^
)"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(,
                         TransformsFromWgslTest,
                         ::testing::ValuesIn(kTransformsFromWgslCases),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) {
                             return std::string(info.param.name);
                         });

// What the null backend reads of a compute pipeline: the substituted workgroup size and the
// workgroup storage of the override-sized array.
TEST(TransformsFromWgslWorkgroupTest, SizeAndStorageAfterSubstitution) {
    Source::File file("test.wgsl", R"(override w : u32 = 8;
var<workgroup> a : array<vec4f, w * 2>;
@compute @workgroup_size(w, 2) fn main() { a[0] = vec4f(); }
)");
    Program program = Parse(&file);
    auto ir = ProgramToLoweredIR(program);
    ASSERT_EQ(ir, Success) << ir.Failure();
    core::ir::Module& mod = ir.Get();
    ASSERT_EQ(core::ir::transform::SingleEntryPoint(mod, "main"), Success);
    core::ir::transform::SubstituteOverridesConfig cfg;
    cfg.map = {{0, 16.0}};
    ASSERT_EQ(core::ir::transform::SubstituteOverrides(mod, cfg), Success);
    auto info = core::ir::GetWorkgroupInfo(mod);
    ASSERT_EQ(info, Success);
    EXPECT_EQ(info->x, 16u);
    EXPECT_EQ(info->y, 2u);
    EXPECT_EQ(info->z, 1u);
    EXPECT_EQ(info->storage_size, 32u * 16u);
}

}  // namespace
}  // namespace lumo::wgsl::reader
