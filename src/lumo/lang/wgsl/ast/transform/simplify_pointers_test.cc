// Tests of SimplifyPointers: pointer `let`s replaced by what they point at, saved indices (also
// an index read through another pointer `let`), dereferences of pointer accesses, cancelling
// `&`/`*` pairs, and nothing to do where no expression would change.

#include "lumo/lang/wgsl/ast/transform/simplify_pointers.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// Runs SimplifyPointers on small WGSL programs and checks what comes out. A table of input and
// expected modules feeds one parameterized test, which goes through the shared test::Run helper
// and compares text. A second test calls Apply directly on resolved programs, because an empty
// ApplyResult, the answer for "nothing to rewrite", is what it has to observe.
struct SimplifyPointersCase {
    const char* name;
    const char* in;
    const char* out;
};

// The index cases turn on when an index is read. In IndexChangedAfterLetIsSaved, `i` is 0 when `p`
// is formed and 1 at the store, so `p_save` keeps the write on a[0]; substituting `a[i]` would hit
// a[1]. In SavedIndexReadsThroughSavedLet, p_save is 1 and q_save reads a[1] while it is still 0,
// so the last store goes to b[0]; a read after `*p = 3` would pick b[3].
const SimplifyPointersCase kSimplifyPointersCases[] = {
    {"LetOfAddressGoes", "fn f() { var v : i32; let p = &v; *p = 1; }",
     "fn f() { var v : i32; v = 1; }"},
    {"IndexChangedAfterLetIsSaved",
     "fn f() { var a : array<i32, 4>; var i = 0; let p = &a[i]; i = i + 1; *p = 2; }",
     "fn f() { var a : array<i32, 4>; var i = 0; let p_save = i; i = i + 1; a[p_save] = 2; }"},
    {"LiteralIndexStays", "fn f() { var a : array<i32, 4>; let p = &a[1]; *p = 2; }",
     "fn f() { var a : array<i32, 4>; a[1] = 2; }"},
    {"SavedFromTheRootOutward",
     R"(struct S { b : array<i32, 4>, }
fn f() { var a : array<S, 4>; var i = 0; var j = 1; let p = &a[i].b[j]; *p = 2; })",
     R"(struct S { b : array<i32, 4>, }
fn f() { var a : array<S, 4>; var i = 0; var j = 1; let p_save = i; let p_save_1 = j; a[p_save].b[p_save_1] = 2; })"},
    {"SaveInsideIfBody",
     "fn f(c : bool) { var a : array<i32, 4>; var i = 0; if (c) { i = 2; let p = &a[i]; *p = 3; } "
     "}",
     "fn f(c : bool) { var a : array<i32, 4>; var i = 0; if (c) { i = 2; let p_save = i; a[p_save] "
     "= 3; } }"},
    {"MemberThroughLetOfAddress",
     "struct S { x : i32, }\nfn f() { var s : S; let p = &s; p.x = 1; }",
     "struct S { x : i32, }\nfn f() { var s : S; s.x = 1; }"},
    {"MemberThroughPointerParameter",
     "struct S { x : i32, }\nfn f(p : ptr<function, S>) { p.x = 1; }",
     "struct S { x : i32, }\nfn f(p : ptr<function, S>) { (*p).x = 1; }"},
    {"IndexThroughPointerParameter", "fn f(p : ptr<function, array<i32, 4>>) { p[2] = 1; }",
     "fn f(p : ptr<function, array<i32, 4>>) { (*p)[2] = 1; }"},
    {"AddressOfMemberOfDereference",
     "struct S { m : i32, }\nfn f(p : ptr<function, S>) { let q = &(*p).m; *q = 5; }",
     "struct S { m : i32, }\nfn f(p : ptr<function, S>) { (*p).m = 5; }"},
    {"ChainedLets", "fn f() { var v : i32; let p = &v; let q = p; *q = 1; }",
     "fn f() { var v : i32; v = 1; }"},
    {"ForLoopInitializer",
     R"(fn f() { var a : array<i32, 4>; var i = 0;
  for (let p = &a[i]; i < 4; i = i + 1) { *p = i; } })",
     R"(fn f() { var a : array<i32, 4>; var i = 0;
  let p_save = i;
  for (; i < 4; i = i + 1) { a[p_save] = i; } })"},
    {"PointerPassedOn",
     R"(fn g(p : ptr<function, i32>) { *p = 1; }
fn f() { var a : array<i32, 4>; var i = 0; let p = &a[i]; i = 3; g(p); })",
     R"(fn g(p : ptr<function, i32>) { *p = 1; }
fn f() { var a : array<i32, 4>; var i = 0; let p_save = i; i = 3; g(&a[p_save]); })"},
    // A saved index is written with the reductions applied: `*q` becomes `i`, as `q` is gone.
    {"SavedIndexReadsThroughPointerLet",
     "fn f() { var a : array<i32, 4>; var i = 1; let q = &i; let p = &a[*q]; i = 2; *p = 1; }",
     "fn f() { var a : array<i32, 4>; var i = 1; let p_save = i; i = 2; a[p_save] = 1; }"},
    {"SavedIndexReadsThroughSavedLet",
     R"(fn f() { var a : array<i32, 4>; var b : array<i32, 4>; var i = 1;
  let p = &a[i]; let q = &b[*p]; i = 2; *p = 3; *q = 4; })",
     R"(fn f() { var a : array<i32, 4>; var b : array<i32, 4>; var i = 1;
  let p_save = i; let q_save = a[p_save]; i = 2; a[p_save] = 3; b[q_save] = 4; })"},
    {"SaveNameSkipsSourceName",
     "fn f() { var p_save = 0; var a : array<i32, 4>; let p = &a[p_save]; p_save = 1; *p = 2; }",
     "fn f() { var p_save = 0; var a : array<i32, 4>; let p_save_1 = p_save; p_save = 1; "
     "a[p_save_1] = 2; }"},
    // A cancelling pair alone is reason enough to rewrite.
    {"AddressOfIndirectionCancels",
     "fn g(p : ptr<function, i32>) { let v = *&*p; *&*p = v + 1; }",
     "fn g(p : ptr<function, i32>) { let v = *p; *p = v + 1; }"},
};

// Holds no state of its own; it only ties the case struct to the parameterized test, so cases
// cannot influence one another through it.
class SimplifyPointersTest : public ::testing::TestWithParam<SimplifyPointersCase> {};

TEST_P(SimplifyPointersTest, Rewrites) {
    // No DataMap is passed, since SimplifyPointers::Apply ignores both of its maps.
    auto out = test::Run<SimplifyPointers>(GetParam().in);
    // An invalid program stops the case here with its text printed, before the comparison below
    // can add a confusing second failure.
    ASSERT_TRUE(out.valid) << out.text;
    // The match is exact, so generated names count: a second saved index, or a clash with a source
    // name, must come out as `p_save_1`.
    EXPECT_EQ(out.text, test::Normalize(GetParam().out));
}

// The empty first argument leaves out the instantiation prefix, giving test names such as
// SimplifyPointersTest.Rewrites/ChainedLets.
INSTANTIATE_TEST_SUITE_P(,
                         SimplifyPointersTest,
                         ::testing::ValuesIn(kSimplifyPointersCases),
                         [](const ::testing::TestParamInfo<SimplifyPointersCase>& info) {
                             // GoogleTest requires these names to be unique and made of letters,
                             // digits and underscores, so a new row must follow that too.
                             return std::string(info.param.name);
                         });

// Programs whose every expression would come out unchanged: no pointers at all, or pointers
// that are only formed, passed on and dereferenced, with no pointer `let`, no access through a
// pointer and no cancelling pair.
TEST(SimplifyPointersNothingToDoTest, NothingChanges) {
    const char* const programs[] = {
        "fn f() -> i32 { var a = 1; return a + 2; }",
        R"(struct B { n : u32, v : array<f32>, }
@group(0) @binding(0) var<storage, read_write> b : B;
fn g(p : ptr<function, i32>) { *p = *p + 1; }
fn f() -> u32 { var a = 1; g(&a); return arrayLength(&b.v) + u32(a); })",
    };
    for (const char* wgsl : programs) {
        test::ParsedProgram in = test::ParseAndResolve(wgsl);
        // Apply reads semantic information, so each program has to resolve before its result means
        // anything.
        ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
        DataMap inputs;
        DataMap outputs;
        // An empty result differs from an equal program: it shows that Run() returned before
        // making a rewrite state. The streamed source tells which program failed.
        EXPECT_FALSE(SimplifyPointers().Apply(in.program, inputs, outputs).has_value()) << wgsl;
    }
}

}  // namespace
}  // namespace lumo::ast::transform
