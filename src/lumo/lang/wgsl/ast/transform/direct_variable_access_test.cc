// Tests of DirectVariableAccess: variants per access shape, index arrays and their aliases,
// forwarded indices, pointer `let`s inside variants, saved indices, removed and kept functions,
// and the function address space under include_function.

#include "lumo/lang/wgsl/ast/transform/direct_variable_access.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// Checks the text DirectVariableAccess writes for small WGSL modules, and that it reports no
// change when there is nothing to rewrite. The parameterised test joins the shared declarations
// below with a case's input, runs the transform through the test helper and compares the printed
// result with the same declarations followed by the expected rest. A Config goes into the input
// map only for cases that ask for function-space pointers, so the others also cover a run without
// one. The last test calls Apply directly, because what it checks is the empty optional.
constexpr const char* kDvaStorage = R"(
struct Str { arr : array<i32, 4>, x : i32, grid : array<array<i32, 4>, 4>, }
@group(0) @binding(0) var<storage, read_write> S : Str;
)";

// Both `in` and `out` hold only what follows kDvaStorage; the test puts that text in front of
// each, so a case must not declare `S` or `Str` again.
struct DvaCase {
    // Becomes part of the gtest test name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    const char* in;
    const char* out;
    // Left out by most cases, which then run with an empty input map.
    bool include_function = false;
};

// The comparison is textual, so generated names and declaration order are part of what is
// expected: an alias stands before the variant that uses it, and a callee's variant before its
// caller's. A shape name spells the root and members and puts X for an index, whatever its value:
// `&S.arr[2]` gives S_arr_X and passes the 2 as S_arr_X(2). Indices become u32, so an i32 `i` is
// passed as u32(i) while a u32 `j` goes unchanged. In ForwardedIndices, `&S.grid[j]` followed by
// `[1]` reaches the inner function as the pair (p[0u], 1).
const DvaCase kDvaCases[] = {
    {"StorageElement",
     R"(fn f(p : ptr<storage, i32, read_write>) { *p = 1; }
@compute @workgroup_size(1) fn main() { f(&S.arr[2]); })",
     R"(alias S_arr_X = array<u32, 1u>;
fn f_S_arr_X(p : S_arr_X) { S.arr[p[0]] = 1; }
@compute @workgroup_size(1) fn main() { f_S_arr_X(S_arr_X(2)); })"},
    {"SignedIndexConverted",
     R"(fn f(p : ptr<storage, i32, read_write>) { *p = 1; }
@compute @workgroup_size(1) fn main() { var i : i32; var j : u32; f(&S.arr[i]); f(&S.arr[j]); })",
     R"(alias S_arr_X = array<u32, 1u>;
fn f_S_arr_X(p : S_arr_X) { S.arr[p[0]] = 1; }
@compute @workgroup_size(1) fn main() { var i : i32; var j : u32; f_S_arr_X(S_arr_X(u32(i))); f_S_arr_X(S_arr_X(j)); })"},
    {"MemberWithoutIndicesDisappears",
     R"(fn f(p : ptr<storage, i32, read_write>, v : i32) { *p = v; }
@compute @workgroup_size(1) fn main() { f(&S.x, 3); })",
     R"(fn f_S_x(v : i32) { S.x = v; }
@compute @workgroup_size(1) fn main() { f_S_x(3); })"},
    {"TwoShapesTwoVariants",
     R"(fn f(p : ptr<storage, i32, read_write>) { *p = 1; }
@compute @workgroup_size(1) fn main() { f(&S.x); f(&S.arr[1]); f(&S.x); })",
     R"(fn f_S_x() { S.x = 1; }
alias S_arr_X = array<u32, 1u>;
fn f_S_arr_X(p : S_arr_X) { S.arr[p[0]] = 1; }
@compute @workgroup_size(1) fn main() { f_S_x(); f_S_arr_X(S_arr_X(1)); f_S_x(); })"},
    {"NoIndicesInCaller",
     R"(fn h(p : ptr<storage, i32, read_write>) { *p = 3; }
fn f(p : ptr<storage, array<i32, 4>, read_write>) { h(&(*p)[1]); }
@compute @workgroup_size(1) fn main() { f(&S.arr); })",
     R"(alias S_arr_X = array<u32, 1u>;
fn h_S_arr_X(p : S_arr_X) { S.arr[p[0]] = 3; }
fn f_S_arr() { h_S_arr_X(S_arr_X(1)); }
@compute @workgroup_size(1) fn main() { f_S_arr(); })"},
    // The variant passes its own incoming index on, then the call's own.
    {"ForwardedIndices",
     R"(fn h(p : ptr<storage, i32, read_write>) { *p = 3; }
fn f(p : ptr<storage, array<i32, 4>, read_write>) { h(&(*p)[1]); }
@compute @workgroup_size(1) fn main() { var j : u32; f(&S.grid[j]); })",
     R"(alias S_grid_X_X = array<u32, 2u>;
fn h_S_grid_X_X(p : S_grid_X_X) { S.grid[p[0]][p[1]] = 3; }
alias S_grid_X = array<u32, 1u>;
fn f_S_grid_X(p : S_grid_X) { h_S_grid_X_X(S_grid_X_X(p[0u], 1)); }
@compute @workgroup_size(1) fn main() { var j : u32; f_S_grid_X(S_grid_X(j)); })"},
    {"LetOfPointerParameter",
     R"(fn f(p : ptr<storage, i32, read_write>) { let q = p; *q = 3; }
@compute @workgroup_size(1) fn main() { f(&S.arr[2]); })",
     R"(alias S_arr_X = array<u32, 1u>;
fn f_S_arr_X(p : S_arr_X) { let q = &S.arr[p[0]]; S.arr[p[0]] = 3; }
@compute @workgroup_size(1) fn main() { f_S_arr_X(S_arr_X(2)); })"},
    {"UncalledStorageFunctionRemoved",
     R"(fn unused(p : ptr<storage, i32, read_write>) { *p = 1; }
@compute @workgroup_size(1) fn main() { S.x = 2; })",
     R"(@compute @workgroup_size(1) fn main() { S.x = 2; })"},
    // Only the first pointer parameter decides: a private one keeps the function.
    {"FirstPointerPrivateKeepsFunction",
     R"(var<private> P : i32;
fn k(a : ptr<private, i32>, b : ptr<storage, i32, read_write>) { *a = *b; }
@compute @workgroup_size(1) fn main() { S.x = 2; })",
     R"(var<private> P : i32;
fn k(a : ptr<private, i32>, b : ptr<storage, i32, read_write>) { *a = *b; }
@compute @workgroup_size(1) fn main() { S.x = 2; })"},
    {"FunctionPointerUntouchedByDefault",
     R"(fn g(p : ptr<function, i32>) { *p = 2; }
@compute @workgroup_size(1) fn main() { var v : i32; g(&v); S.x = v; })",
     R"(fn g(p : ptr<function, i32>) { *p = 2; }
@compute @workgroup_size(1) fn main() { var v : i32; g(&v); S.x = v; })"},
    {"IndexSavedWhenChangedBeforeUse",
     R"(fn f(p : ptr<storage, array<i32, 4>, read_write>) { var i = 0; let q = &(*p)[i]; i = i + 1; *q = 0; }
@compute @workgroup_size(1) fn main() { f(&S.arr); })",
     R"(fn f_S_arr() { var i = 0; let ptr_index_save = i; let q = &S.arr[ptr_index_save]; i = i + 1; S.arr[ptr_index_save] = 0; }
@compute @workgroup_size(1) fn main() { f_S_arr(); })"},
    {"FunctionElementUnderIncludeFunction",
     R"(fn g(p : ptr<function, i32>) { *p = 2; }
@compute @workgroup_size(1) fn main() { var arr : array<i32, 4>; var i : i32; g(&arr[i]); })",
     R"(alias F_X = array<u32, 1u>;
fn g_F_X(p_base : ptr<function, array<i32, 4u>>, p_indices : F_X) { (*p_base)[p_indices[0]] = 2; }
alias F_X_1 = array<u32, 1u>;
@compute @workgroup_size(1) fn main() { var arr : array<i32, 4>; var i : i32; g_F_X(&arr, F_X_1(u32(i))); })",
     true},
    // Two function variables of the same type lead to one variant.
    {"FunctionVariablesShareVariant",
     R"(fn g(p : ptr<function, i32>) { *p = 2; }
@compute @workgroup_size(1) fn main() { var a : i32; var b : i32; g(&a); g(&b); })",
     R"(fn g_F(p : ptr<function, i32>) { *p = 2; }
@compute @workgroup_size(1) fn main() { var a : i32; var b : i32; g_F(&a); g_F(&b); })",
     true},
};

// Adds no state of its own; it exists so that TEST_P can hand a DvaCase to the body through
// GetParam().
class DirectVariableAccessTest : public ::testing::TestWithParam<DvaCase> {};

// Runs one case from source text to printed text; validity is asserted before the texts are
// compared.
TEST_P(DirectVariableAccessTest, Specialises) {
    DataMap inputs;
    // Without the flag no Config is added at all, rather than one with its switches off, so these
    // cases depend on the transform's own defaults.
    if (GetParam().include_function) {
        DirectVariableAccess::SpaceSwitches switches;
        switches.include_function = true;
        // Only include_function is set; include_private keeps its default of false.
        inputs.Add<DirectVariableAccess::Config>(switches);
    }
    auto out = test::Run<DirectVariableAccess>(std::string(kDvaStorage) + GetParam().in, inputs);
    // Stops here when the result is not valid, since comparing its text would only add noise.
    ASSERT_TRUE(out.valid) << out.text;
    // The cases are written compactly, several statements to a line, so the expected text goes
    // through Normalize before it is compared.
    EXPECT_EQ(out.text, test::Normalize(std::string(kDvaStorage) + GetParam().out));
}

// The empty first argument means no instantiation prefix: the first case runs as
// DirectVariableAccessTest.Specialises/StorageElement.
INSTANTIATE_TEST_SUITE_P(,
                         DirectVariableAccessTest,
                         ::testing::ValuesIn(kDvaCases),
                         [](const ::testing::TestParamInfo<DvaCase>& info) {
                             return std::string(info.param.name);
                         });

// The function forms and reads through a pointer, but only in a local `let`. Its one parameter is
// an i32, so there is nothing to specialise and Apply must return no program.
TEST(DirectVariableAccessNothingToDoTest, NoPointerParameters) {
    test::ParsedProgram in =
        test::ParseAndResolve("fn f(a : i32) -> i32 { var v = a; let p = &v; return *p; }");
    // Guards the check below: a source that failed to resolve would say nothing about the
    // transform.
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(DirectVariableAccess().Apply(in.program, inputs, outputs).has_value());
}

}  // namespace
}  // namespace lumo::ast::transform
