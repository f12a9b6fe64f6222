// Tests of TransposeRowMajor: the stored member types, the conversions of every kind of access,
// the helpers and their sharing, and the calls that must be left alone.

#include "lumo/lang/spirv/reader/ast_lower/transpose_row_major.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_lower/lower_test_helper.h"

namespace lumo::spirv::reader {
namespace {

// One row of the table. The rows are brace-initialized by position, so the order of these fields
// is part of every case: a field added in the middle shifts the meaning of the strings after it.
// The stride list comes last because it may be left out. A case that omits it still asserts
// something, namely that the output carries no stride attribute.
struct TransposeCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores; GoogleTest rejects anything else when it registers the
    // tests.
    const char* name;
    // The WGSL module before the transform, written with its logical matrix types. WGSL has no
    // syntax for row-major, so the text alone never shows which members are affected.
    std::string in;
    // What the input text cannot express: which members are row-major and which arrays have an
    // explicit stride. With an empty list even a module full of matrices must come back unchanged,
    // which NoRowMajorMember checks on the same buffer that WholeMatrix rewrites.
    std::vector<test::Mark> marks;
    /// The expected output, or "<unchanged>".
    std::string out;
    /// The stride attributes of the output.
    std::string strides = "";
};

// Marks one member, named as structure, dot, member ("S.m"). The 0 sits where a kArrayStride mark
// has its stride (32 in the Arrays case) and has no meaning for this kind.
test::Mark RowMajor(const char* member) {
    return {test::MarkKind::kRowMajor, member, 0, ""};
}

// A storage buffer holding a row-major mat2x3 (2 columns of 3 rows) m at offset 16, and x.
const char kBuffer[] =
    "struct S { @size(16) x : f32, m : mat2x3f, }\n"
    "@group(0) @binding(0) var<storage, read_write> s : S;\n";

// What kBuffer becomes: m stored as mat3x2 with its offset.
const char kStoredBuffer[] =
    "struct S { @size(16) x : f32, m : mat3x2<f32>, }\n"
    "@group(0) @binding(0) var<storage, read_write> s : S;\n";

// The load helper expected for a logical mat2x3 stored as mat3x2. A logical column is spread over
// all three stored columns, one component in each: for lumo_idx 1 the result is stored [0][1],
// [1][1], [2][1]. So the index runs over 0 and 1, and the result has three components. The access
// mode is part of the pointer type, which is why this text fits only a read_write buffer and the
// read-only one needs a second helper.
const char kLoadColumn[] =
    "fn lumo_load_row_major_column(lumo_from : ptr<storage, mat3x2<f32>, read_write>, "
    "lumo_idx : u32) -> vec3<f32> { return vec3<f32>((*lumo_from)[0][lumo_idx], "
    "(*lumo_from)[1][lumo_idx], (*lumo_from)[2][lumo_idx]); }\n";

// Builds the table on the first call and hands out the same one afterwards. In the concatenations
// one of the first two operands has to be a std::string, since two character arrays cannot be
// added; keep the conversion when editing a case.
const std::vector<TransposeCase>& TransposeCases() {
    // Expected outputs put the helpers before the input's own declarations, in the order they are
    // numbered. Types the transform creates are spelled out, as in mat3x2<f32>, while types it
    // leaves alone keep the input's spelling, as the mat2x3f parameters do. Array strides follow
    // the row-major layout: a logical mat3x2f has two rows of three floats, each padded to 16
    // bytes, which gives the 32 marked in Arrays. An array of two mat2x2f takes 2 * 16 = 32 bytes,
    // the outer stride in ArrayOfArrays.
    static const std::vector<TransposeCase> cases = {
        {"NoRowMajorMember", std::string(kBuffer) + "fn f() { let v = s.m; }", {}, "<unchanged>"},
        // Only memory with a layout is rewritten: a private structure keeps its member.
        {"NotHostShareable",
         "struct S { m : mat2x3f, }\nvar<private> p : S;\nfn f() { let v = p.m; }",
         {RowMajor("S.m")},
         "<unchanged>"},
        {"WholeMatrix",
         std::string(kBuffer) + "fn f() { let v = s.m; s.m = v; }",
         {RowMajor("S.m")},
         std::string(kStoredBuffer) + "fn f() { let v = transpose(s.m); s.m = transpose(v); }"},
        {"Column",
         std::string(kBuffer) + "fn f(i : i32) { let v = s.m[i]; let w = s.m[i].xy; }",
         {RowMajor("S.m")},
         std::string(kLoadColumn) + kStoredBuffer +
             "fn f(i : i32) { let v = lumo_load_row_major_column(&s.m, u32(i)); "
             "let w = lumo_load_row_major_column(&s.m, u32(i)).xy; }"},
        {"StoreColumn",
         std::string(kBuffer) + "fn f(i : i32, v : vec3f) { s.m[i] = v; }",
         {RowMajor("S.m")},
         "fn lumo_store_row_major_column(lumo_to : ptr<storage, mat3x2<f32>, read_write>, "
         "lumo_idx : u32, lumo_col : vec3<f32>) { (*lumo_to)[0][lumo_idx] = lumo_col[0]; "
         "(*lumo_to)[1][lumo_idx] = lumo_col[1]; (*lumo_to)[2][lumo_idx] = lumo_col[2]; }\n" +
             std::string(kStoredBuffer) +
             "fn f(i : i32, v : vec3f) { lumo_store_row_major_column(&s.m, u32(i), v); }"},
        // m[c][r] is stored at m[r][c]; a single-component swizzle is an index.
        {"Elements",
         std::string(kBuffer) + "fn f(i : i32, j : i32) { let a = s.m[i][j]; let b = s.m[i].y; "
                                "s.m[1][2] = a + b; }",
         {RowMajor("S.m")},
         std::string(kStoredBuffer) +
             "fn f(i : i32, j : i32) { let a = s.m[j][i]; let b = s.m[1u][i]; "
             "s.m[2][1] = a + b; }"},
        // Copying one row-major member into another: the load's conversion and the store's
        // compose.
        {"CopyBetweenMembers",
         "struct S { m : mat2x3f, n : mat2x3f, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\nfn f() { s.m = s.n; }",
         {RowMajor("S.m"), RowMajor("S.n")},
         "struct S { m : mat3x2<f32>, n : mat3x2<f32>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn f() { s.m = transpose(transpose(s.n)); }"},
        // The stored array keeps the logical array's stride; each direction has its helper,
        // whose local names avoid each other's.
        {"Arrays",
         "struct S { a : array<mat3x2f, 4>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn f() { let v = s.a; s.a = v; let e = s.a[1]; }",
         {RowMajor("S.a"), {test::MarkKind::kArrayStride, "array<mat3x2f, 4>", 32, ""}},
         "fn lumo_transpose_array(lumo_from : array<mat2x3<f32>, 4u>) -> array<mat3x2<f32>, 4u> "
         "{ var lumo_result : array<mat3x2<f32>, 4u>; for (var i = 0u; (i < 4u); i++) { "
         "lumo_result[i] = transpose(lumo_from[i]); } return lumo_result; }\n"
         "fn lumo_transpose_array_1(lumo_from : array<mat3x2<f32>, 4u>) -> "
         "array<mat2x3<f32>, 4u> { var lumo_result_1 : array<mat2x3<f32>, 4u>; "
         "for (var i_1 = 0u; (i_1 < 4u); i_1++) { lumo_result_1[i_1] = "
         "transpose(lumo_from[i_1]); } return lumo_result_1; }\n"
         "struct S { a : array<mat2x3<f32>, 4u>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn f() { let v = lumo_transpose_array(s.a); s.a = lumo_transpose_array_1(v); "
         "let e = transpose(s.a[1]); }",
         "array<mat2x3<f32>, 4u> @stride(32); array<mat3x2<f32>, 4u> @stride(32); "
         "array<mat2x3<f32>, 4u> @stride(32); array<mat3x2<f32>, 4u> @stride(32); "
         "array<mat2x3<f32>, 4u> @stride(32); array<mat3x2<f32>, 4u> @stride(32); "
         "array<mat2x3<f32>, 4u> @stride(32)"},
        // A structure value holds the stored form; its constructor takes logical values. A user
        // function returning the structure already returns it stored: its argument is left alone.
        {"StructureValues",
         "struct S { m : mat2x3f, x : f32, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn g(m : mat2x3f) -> S { return s; }\n"
         "fn f(w : mat2x3f) { let v = s; let m = v.m; s = S(w, 1.0); s = g(w); s = S(); }",
         {RowMajor("S.m")},
         "struct S { m : mat3x2<f32>, x : f32, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn g(m : mat2x3f) -> S { return s; }\n"
         "fn f(w : mat2x3f) { let v = s; let m = transpose(v.m); s = S(transpose(w), 1.0); "
         "s = g(w); s = S(); }"},
        // The inner array's helper comes first.
        {"ArrayOfArrays",
         "struct S { a : array<array<mat2x2f, 2>, 3>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\nfn f() { let v = s.a; }",
         {RowMajor("S.a")},
         "fn lumo_transpose_array(lumo_from : array<mat2x2<f32>, 2u>) -> array<mat2x2<f32>, 2u> "
         "{ var lumo_result : array<mat2x2<f32>, 2u>; for (var i = 0u; (i < 2u); i++) { "
         "lumo_result[i] = transpose(lumo_from[i]); } return lumo_result; }\n"
         "fn lumo_transpose_array_1(lumo_from : array<array<mat2x2<f32>, 2u>, 3u>) -> "
         "array<array<mat2x2<f32>, 2u>, 3u> { var lumo_result_1 : array<array<mat2x2<f32>, 2u>, "
         "3u>; for (var i_1 = 0u; (i_1 < 3u); i_1++) { lumo_result_1[i_1] = "
         "lumo_transpose_array(lumo_from[i_1]); } return lumo_result_1; }\n"
         "struct S { a : array<array<mat2x2<f32>, 2u>, 3u>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn f() { let v = lumo_transpose_array_1(s.a); }",
         "array<mat2x2<f32>, 2u> @stride(16); array<array<mat2x2<f32>, 2u>, 3u> @stride(32); "
         "array<mat2x2<f32>, 2u> @stride(16); array<mat2x2<f32>, 2u> @stride(16); "
         "array<array<mat2x2<f32>, 2u>, 3u> @stride(32)"},
        // One column helper per reference type: the same one for two members of one shape, a
        // second one for a read-only buffer.
        {"ColumnHelpersPerReferenceType",
         "struct S { m : mat2x3f, n : mat2x3f, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "@group(0) @binding(1) var<storage, read> r : S;\n"
         "fn f(i : i32) { let a = s.m[i]; let b = s.n[i]; let c = r.m[i]; }",
         {RowMajor("S.m"), RowMajor("S.n")},
         std::string(kLoadColumn) +
             "fn lumo_load_row_major_column_1(lumo_from : ptr<storage, mat3x2<f32>, read>, "
             "lumo_idx : u32) -> vec3<f32> { return vec3<f32>((*lumo_from)[0][lumo_idx], "
             "(*lumo_from)[1][lumo_idx], (*lumo_from)[2][lumo_idx]); }\n"
             "struct S { m : mat3x2<f32>, n : mat3x2<f32>, }\n"
             "@group(0) @binding(0) var<storage, read_write> s : S;\n"
             "@group(0) @binding(1) var<storage, read> r : S;\n"
             "fn f(i : i32) { let a = lumo_load_row_major_column(&s.m, u32(i)); "
             "let b = lumo_load_row_major_column(&s.n, u32(i)); "
             "let c = lumo_load_row_major_column_1(&r.m, u32(i)); }"},
        // The array forms of the two structure-value conversions go through the array helpers.
        {"StructureValueArrays",
         "struct S { a : array<mat2x2f, 2>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn f(w : array<mat2x2f, 2>) { let v = s; let a = v.a; s = S(w); }",
         {RowMajor("S.a")},
         "fn lumo_transpose_array(lumo_from : array<mat2x2<f32>, 2u>) -> array<mat2x2<f32>, 2u> "
         "{ var lumo_result : array<mat2x2<f32>, 2u>; for (var i = 0u; (i < 2u); i++) { "
         "lumo_result[i] = transpose(lumo_from[i]); } return lumo_result; }\n"
         "fn lumo_transpose_array_1(lumo_from : array<mat2x2<f32>, 2u>) -> "
         "array<mat2x2<f32>, 2u> { var lumo_result_1 : array<mat2x2<f32>, 2u>; "
         "for (var i_1 = 0u; (i_1 < 2u); i_1++) { lumo_result_1[i_1] = "
         "transpose(lumo_from[i_1]); } return lumo_result_1; }\n"
         "struct S { a : array<mat2x2<f32>, 2u>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn f(w : array<mat2x2f, 2>) { let v = s; let a = lumo_transpose_array(v.a); "
         "s = S(lumo_transpose_array_1(w)); }",
         "array<mat2x2<f32>, 2u> @stride(16); array<mat2x2<f32>, 2u> @stride(16); "
         "array<mat2x2<f32>, 2u> @stride(16); array<mat2x2<f32>, 2u> @stride(16)"},
    };
    // The table is static, so the reference stays valid until the program ends.
    return cases;
}

// Needs no set-up of its own; it only fixes the parameter type that GetParam() returns.
class TransposeRowMajorTest : public ::testing::TestWithParam<TransposeCase> {};

// The same three checks run for each case. They are EXPECTs, so a case that fails with an error
// still reports its text and strides too.
TEST_P(TransposeRowMajorTest, ExpectedText) {
    const TransposeCase& c = GetParam();
    TransposeRowMajor transform;
    // The marks go in beside the text, because they refer to its members and array types by name.
    const test::LowerOutcome outcome = test::RunTransform(transform, c.in, c.marks);
    EXPECT_EQ(outcome.error, "");
    // "<unchanged>" is compared as it stands, since it is a marker for a transform that returned
    // no program and not WGSL that could be normalized.
    EXPECT_EQ(outcome.text, c.out == "<unchanged>" ? c.out : test::Normalize(c.out));
    // Strides are compared apart from the text, which shows none. The list has one entry per
    // mention of an array type with a stride, so repeats count: Arrays mentions the stored type
    // four times (one helper's parameter, the other's result and local, the member) and the marked
    // logical type three times, seven in all. A logical array without a mark adds no entry, so
    // StructureValueArrays lists only its four stored mentions.
    EXPECT_EQ(outcome.strides, test::SortStrides(c.strides));
}

// Each row becomes a test of its own, such as Lower/TransposeRowMajorTest.ExpectedText/Column,
// which can be selected with a filter.
INSTANTIATE_TEST_SUITE_P(Lower,
                         TransposeRowMajorTest,
                         ::testing::ValuesIn(TransposeCases()),
                         [](const ::testing::TestParamInfo<TransposeCase>& info) {
                             // Without this the tests would be named by their index, and inserting
                             // a case would rename those after it.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader
