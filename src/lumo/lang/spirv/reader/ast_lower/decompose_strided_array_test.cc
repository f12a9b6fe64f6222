// Tests of DecomposeStridedArray: strided array types become arrays of padded wrappers, element
// accesses and constructors follow, natural strides only lose their attribute.

#include "lumo/lang/spirv/reader/ast_lower/decompose_strided_array.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_lower/lower_test_helper.h"

namespace lumo::spirv::reader {
namespace {

// Runs DecomposeStridedArray on small WGSL programs and compares the printed result with the
// expected text. Each table entry gives the input, the strides to attach to its array types, and
// the output. A single parameterized test runs the entries through the shared helper and also
// checks that no error was reported and no stride was left behind.
struct StridedArrayCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters and
    // digits, as GoogleTest requires.
    const char* name;
    // Plain WGSL, which has no syntax for an array stride. The strides come from the marks.
    std::string in;
    // An empty list leaves the input without strides, the case in which the transform returns no
    // program.
    std::vector<test::Mark> marks;
    /// The expected output, or "<unchanged>".
    std::string out;
};

// Builds a mark that gives the array type spelled like this a stride in bytes. One mark serves
// each use of the type: in ElementsAndConstructor the member, the variable and the constructors
// all change. The last field of the mark is not needed for strides and stays empty.
test::Mark ArrayStride(const char* type, uint32_t stride) {
    return {test::MarkKind::kArrayStride, type, stride, ""};
}

const std::vector<StridedArrayCase>& StridedArrayCases() {
    // The strides are chosen around the element size. For f32, 16 and 8 exceed the natural 4 and
    // need a wrapper. For vec4f, 16 is natural and needs none. In Nested, the inner array takes 2
    // * 16 = 32 bytes and the outer stride is 64, so both levels are padded and each gets a
    // wrapper of its own.
    static const std::vector<StridedArrayCase> cases = {
        {"NoStride", "var<private> a : array<f32, 4>;\nfn f() { a[1] = 2.0; }", {}, "<unchanged>"},
        {"ElementsAndConstructor",
         "struct S { a : array<f32, 4>, }\n@group(0) @binding(0) var<storage> u : S;\n"
         "var<private> p : array<f32, 4>;\n"
         "fn f(i : i32) { let x = u.a[i]; p = array<f32, 4>(x, 1.0, 2.0, 3.0); p = u.a; "
         "p = array<f32, 4>(); }",
         {ArrayStride("array<f32, 4>", 16)},
         "struct strided_arr { @size(16) el : f32, }\n"
         "struct S { a : array<strided_arr, 4>, }\n@group(0) @binding(0) var<storage> u : S;\n"
         "var<private> p : array<strided_arr, 4>;\n"
         "fn f(i : i32) { let x = u.a[i].el; p = array<strided_arr, 4>(strided_arr(x), "
         "strided_arr(1.0), strided_arr(2.0), strided_arr(3.0)); p = u.a; "
         "p = array<strided_arr, 4>(); }"},
        {"RuntimeSized",
         "struct S { a : array<u32>, }\n@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn f() { s.a[3] = 1u; }",
         {ArrayStride("array<u32>", 8)},
         "struct strided_arr { @size(8) el : u32, }\n"
         "struct S { a : array<strided_arr>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\nfn f() { s.a[3].el = 1u; }"},
        // Two array types, two wrappers; the natural stride only loses its attribute.
        {"TwoTypesAndANaturalStride",
         "var<private> a : array<f32, 2>;\nvar<private> b : array<i32, 3>;\n"
         "var<private> c : array<f32, 2>;\nvar<private> d : array<vec4f, 2>;\n"
         "fn f() { a = c; b[0] = 1i; d[1] = vec4f(); }",
         {ArrayStride("array<f32, 2>", 8), ArrayStride("array<i32, 3>", 12),
          ArrayStride("array<vec4f, 2>", 16)},
         "struct strided_arr { @size(8) el : f32, }\n"
         "var<private> a : array<strided_arr, 2>;\n"
         "struct strided_arr_1 { @size(12) el : i32, }\n"
         "var<private> b : array<strided_arr_1, 3>;\n"
         "var<private> c : array<strided_arr, 2>;\nvar<private> d : array<vec4f, 2>;\n"
         "fn f() { a = c; b[0].el = 1i; d[1] = vec4f(); }"},
        // An element reached through a pointer is wrapped too (the row-major column helpers
        // index the stored matrix behind their pointer parameter).
        {"ThroughAPointer",
         "var<private> a : array<f32, 4>;\n"
         "fn g(p : ptr<private, array<f32, 4>>) { p[1] = (*p)[2]; }\nfn f() { g(&a); }",
         {ArrayStride("array<f32, 4>", 16)},
         "struct strided_arr { @size(16) el : f32, }\n"
         "var<private> a : array<strided_arr, 4>;\n"
         "fn g(p : ptr<private, array<strided_arr, 4>>) { p[1].el = (*p)[2].el; }\n"
         "fn f() { g(&a); }"},
        // A stride below the element's size (the rows of row-major mat2x3 values once their
        // memory is stored transposed) only loses its attribute: no wrapper could hold it.
        {"BelowTheElementSize",
         "var<private> a : array<mat2x3f, 2>;\nfn f() { let m = a[1]; a[0] = m; }",
         {ArrayStride("array<mat2x3f, 2>", 24)},
         "var<private> a : array<mat2x3f, 2>;\nfn f() { let m = a[1]; a[0] = m; }"},
        {"Nested",
         "var<private> a : array<array<f32, 2>, 3>;\nfn f() { a[1][0] = 1.0; }",
         {ArrayStride("array<f32, 2>", 16), ArrayStride("array<array<f32, 2>, 3>", 64)},
         "struct strided_arr_1 { @size(16) el : f32, }\n"
         "struct strided_arr { @size(64) el : array<strided_arr_1, 2>, }\n"
         "var<private> a : array<strided_arr, 3>;\nfn f() { a[1].el[0].el = 1.0; }"},
    };
    return cases;
}

class DecomposeStridedArrayTest : public ::testing::TestWithParam<StridedArrayCase> {};

// An expected text is normalized first, so its line breaks and spacing need not match the
// printer's. The "<unchanged>" marker is no program text and is compared as it stands.
TEST_P(DecomposeStridedArrayTest, ExpectedText) {
    const StridedArrayCase& c = GetParam();
    DecomposeStridedArray transform;
    const test::LowerOutcome outcome = test::RunTransform(transform, c.in, c.marks);
    // The table has no failing input, so an error fails the test whatever the text is.
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.text, c.out == "<unchanged>" ? c.out : test::Normalize(c.out));
    // The printed text alone might not show a leftover stride, so the helper's list of strides has
    // to be empty too. This covers wrapped arrays as well as those that only lose the attribute.
    EXPECT_EQ(outcome.strides, "");
}

INSTANTIATE_TEST_SUITE_P(Lower,
                         DecomposeStridedArrayTest,
                         ::testing::ValuesIn(StridedArrayCases()),
                         [](const ::testing::TestParamInfo<StridedArrayCase>& info) {
                             // Without this the tests would be numbered, and a failure would not
                             // show which entry it came from.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader
