// Tests of SingleEntryPoint: what it keeps and drops, the identifiers it gives kept overrides, and
// its two error messages.

#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

test::RunOutcome RunSingleEntryPoint(const char* wgsl, const char* entry_point) {
    DataMap inputs;
    inputs.Add<SingleEntryPoint::Config>(entry_point);
    return test::Run<SingleEntryPoint>(wgsl, inputs);
}

TEST(SingleEntryPointTest, KeepsTheEntryPointAndWhatItCalls) {
    auto out = RunSingleEntryPoint(R"(
fn only_a() -> f32 { return 1.0; }
fn helper_fn() -> f32 { return 2.0; }
fn only_b() -> f32 { return helper_fn(); }
fn unused() {}
@compute @workgroup_size(1) fn a() { _ = only_a(); _ = helper_fn(); }
@compute @workgroup_size(1) fn b() { _ = only_b(); }
@fragment fn c() -> @location(0) vec4f { return vec4f(helper_fn()); }
)",
                                   "b");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
fn helper_fn() -> f32 { return 2.0; }
fn only_b() -> f32 { return helper_fn(); }
@compute @workgroup_size(1) fn b() { _ = only_b(); }
)"));
}

TEST(SingleEntryPointTest, KeepsUsedVariablesAndEveryTypeConstAndDirective) {
    auto out = RunSingleEntryPoint(R"(
enable f16;
requires readonly_and_readwrite_storage_textures;
diagnostic(off, derivative_uniformity);
struct Unused { a : f32, }
struct Used { a : f32, }
alias Alias = vec4<f16>;
const k = 4;
const_assert k > 2;
var<private> p : f32;
var<private> q : Used;
@group(0) @binding(0) var<storage, read_write> buf : array<f32>;
@compute @workgroup_size(1) fn a() { p = 1.0; }
@compute @workgroup_size(1) fn b() { buf[0] = q.a + f32(k); }
)",
                                   "b");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
enable f16;
diagnostic(off, derivative_uniformity);
struct Unused { a : f32, }
struct Used { a : f32, }
alias Alias = vec4<f16>;
const k = 4;
const_assert k > 2;
var<private> q : Used;
@group(0) @binding(0) var<storage, read_write> buf : array<f32>;
@compute @workgroup_size(1) fn b() { buf[0] = q.a + f32(k); }
)"));
}

// The kept override keeps the identifier it had, though the override before it is dropped.
TEST(SingleEntryPointTest, KeptOverridesGetTheirResolvedIdentifier) {
    auto out = RunSingleEntryPoint(R"(
override x : f32;
override y : f32 = 2.0;
@id(7) override z : f32 = 3.0;
override w : u32 = 8;
var<workgroup> arr_x : array<f32, w>;
@group(0) @binding(0) var<storage, read_write> buf : array<f32>;
@compute @workgroup_size(1) fn a() { buf[0] = x; }
@compute @workgroup_size(1) fn b() { buf[0] = y + z; }
)",
                                   "b");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
@id(1) override y : f32 = 2.0;
@id(7) override z : f32 = 3.0;
@group(0) @binding(0) var<storage, read_write> buf : array<f32>;
@compute @workgroup_size(1) fn b() { buf[0] = y + z; }
)"));
}

// Overrides named only by the workgroup size, or only by another kept override's initializer, are
// needed by the entry point too.
TEST(SingleEntryPointTest, KeepsOverridesOfTheWorkgroupSizeAndTheirDependencies) {
    auto out = RunSingleEntryPoint(R"(
override unused : u32 = 1;
override base : u32 = 2;
override width = base * 2;
override height : u32 = 1;
@compute @workgroup_size(width, height) fn b() {}
@compute @workgroup_size(unused) fn a() {}
)",
                                   "b");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
@id(1) override base : u32 = 2;
@id(2) override width = base * 2;
@id(3) override height : u32 = 1;
@compute @workgroup_size(width, height) fn b() {}
)"));
}

// An array type whose count uses an override that the entry point does not use is dropped with
// the override; one whose overrides are kept stays.
TEST(SingleEntryPointTest, ArrayAliasesFollowTheirOverrides) {
    auto out = RunSingleEntryPoint(R"(
override m : u32 = 2;
override n : u32 = 4;
alias ArrM = array<f32, m>;
alias ArrN = array<f32, n * 2>;
var<workgroup> wm : ArrM;
var<workgroup> wn : ArrN;
@compute @workgroup_size(1) fn a() { wm[0] = 1.0; }
@compute @workgroup_size(1) fn b() { wn[0] = 1.0; }
)",
                                   "b");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
@id(1) override n : u32 = 4;
alias ArrN = array<f32, n * 2>;
var<workgroup> wn : ArrN;
@compute @workgroup_size(1) fn b() { wn[0] = 1.0; }
)"));
}

TEST(SingleEntryPointTest, Errors) {
    const char* kProgram = R"(
fn b() {}
@compute @workgroup_size(1) fn a() { b(); }
)";
    // A function that is no entry point does not count.
    auto not_found = RunSingleEntryPoint(kProgram, "b");
    EXPECT_FALSE(not_found.valid);
    EXPECT_EQ(not_found.text, "error: entry point 'b' not found");

    auto missing = test::Run<SingleEntryPoint>(kProgram);
    EXPECT_FALSE(missing.valid);
    EXPECT_EQ(missing.text,
              "error: missing transform data for lumo::ast::transform::SingleEntryPoint");
}

}  // namespace
}  // namespace lumo::ast::transform
