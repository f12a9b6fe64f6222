// Tests of DecomposeStridedMatrix: natural strides lose their attributes, custom ones make arrays
// of columns with conversion helpers (also for each matrix of an array), and nested arrays of
// matrices with custom strides are refused.

#include "lumo/lang/spirv/reader/ast_lower/decompose_strided_matrix.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_lower/lower_test_helper.h"

namespace lumo::spirv::reader {
namespace {

// Runs the transform over a table of small WGSL modules and compares what comes out with the text,
// strides or error written in each row. A row goes from the table through the parameterized test
// into the shared lowering helper, which gets the source and, beside it, the marks that put
// strides on members or array types. The printed module shows no stride values, so these are
// compared as a separate list. A row with an error text is checked for that text alone. Rows share
// no state, because the test body makes a new transform for each one.
struct StridedMatrixCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores, as GoogleTest demands of parameter names.
    const char* name;
    std::string in;
    // Strides to put on the parsed input, whose text carries none. A matrix stride is keyed by
    // member, as in "S.m", an array stride by the type as the input spells it, as in
    // "array<mat3x2f, 2>".
    std::vector<test::Mark> marks;
    /// The expected output, or "<unchanged>".
    std::string out;
    // One "type @stride(n)" entry for each place the output writes a strided array type, joined by
    // "; ". CustomStride has five: the two members, the parameter of one helper, and the return
    // type and constructor of the other. Left empty when the output should have no array strides.
    std::string strides = "";
    // A part of the expected message. When it is not empty, the output text and strides of the row
    // are not looked at.
    std::string error = "";
};

// Marks a structure member with a matrix column stride in bytes. Whether it counts as custom
// depends on the matrix: 16 is natural for mat4x4f, whose columns are vec4f, but custom for
// mat3x2f, whose vec2f columns are naturally 8 apart.
test::Mark Stride(const char* member, uint32_t stride) {
    return {test::MarkKind::kMatrixStride, member, stride, ""};
}

// The table is a function-local static, built on the first call, so it does not depend on the
// initialization order of globals when the suite is instantiated.
const std::vector<StridedMatrixCase>& StridedMatrixCases() {
    static const std::vector<StridedMatrixCase> cases = {
        {"PrivateStructure",
         "struct S { m : mat4x4f, }\nvar<private> p : S;\nfn f() { let v = p.m; }",
         {Stride("S.m", 32)},
         "<unchanged>"},
        // The natural column stride: only the attributes go.
        {"NaturalStrides",
         "struct S { m : mat4x4f, n : mat2x2f, a : array<mat2x2f, 2>, }\n"
         "@group(0) @binding(0) var<uniform> u : S;\nfn f() { let v = u.m; }",
         {Stride("S.m", 16), Stride("S.n", 8), Stride("S.a", 8)},
         "struct S { m : mat4x4f, n : mat2x2f, a : array<mat2x2f, 2>, }\n"
         "@group(0) @binding(0) var<uniform> u : S;\nfn f() { let v = u.m; }"},
        // The printer shows the offset attribute without its value.
        {"CustomStride",
         "struct S { @size(64) x : f32, @size(96) m : mat3x3f, n : mat3x3f, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn f(i : i32, j : i32) { let v = s.m; s.m = v; let c = s.m[1]; s.m[i][j] = 2.0; "
         "s.n = s.m; }",
         {Stride("S.m", 32), Stride("S.n", 32)},
         "struct S { @size(64) x : f32, @offset m : array<vec3<f32>, 3u>, @offset n : "
         "array<vec3<f32>, 3u>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn arr_to_mat3x3_stride_32(arr : array<vec3<f32>, 3u>) -> mat3x3<f32> { return "
         "mat3x3<f32>(arr[0u], arr[1u], arr[2u]); }\n"
         "fn mat3x3_stride_32_to_arr(m : mat3x3<f32>) -> array<vec3<f32>, 3u> { return "
         "array<vec3<f32>, 3u>(m[0u], m[1u], m[2u]); }\n"
         "fn f(i : i32, j : i32) { let v = arr_to_mat3x3_stride_32(s.m); "
         "s.m = mat3x3_stride_32_to_arr(v); let c = s.m[1]; s.m[i][j] = 2.0; "
         "s.n = mat3x3_stride_32_to_arr(arr_to_mat3x3_stride_32(s.m)); }\n",
         "array<vec3<f32>, 3u> @stride(32); array<vec3<f32>, 3u> @stride(32); "
         "array<vec3<f32>, 3u> @stride(32); array<vec3<f32>, 3u> @stride(32); "
         "array<vec3<f32>, 3u> @stride(32)"},
        {"HalfFloatMatrix",
         "enable f16;\nstruct S { m : mat2x3h, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\nfn f() { let c = s.m[0]; }",
         {Stride("S.m", 16)},
         "enable f16;\nstruct S { @offset m : array<vec3<f16>, 2u>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\nfn f() { let c = s.m[0]; }\n",
         "array<vec3<f16>, 2u> @stride(16)"},
        // A pointer to the member (the row-major column helpers take one) points at the array;
        // the parameter is retyped once, whatever the number of calls.
        {"PointerParameter",
         "struct S { m : mat3x2f, }\n@group(0) @binding(0) var<uniform> u : S;\n"
         "fn g(p : ptr<uniform, mat3x2f>) -> vec2f { return (*p)[1]; }\n"
         "fn f() { let c = g(&u.m); let d = g(&u.m); }",
         {Stride("S.m", 16)},
         "struct S { @offset m : array<vec2<f32>, 3u>, }\n"
         "@group(0) @binding(0) var<uniform> u : S;\n"
         "fn g(p : ptr<uniform, array<vec2<f32>, 3u>>) -> vec2f { return (*p)[1]; }\n"
         "fn f() { let c = g((&u.m)); let d = g((&u.m)); }\n",
         "array<vec2<f32>, 3u> @stride(16); array<vec2<f32>, 3u> @stride(16)"},
        // Another stride of the same matrix type gets its own helper; a helper name the module
        // already uses gets a counter.
        {"OtherStrideAndTakenName",
         "struct S { @size(96) m : mat3x3f, n : mat3x3f, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn arr_to_mat3x3_stride_32() { }\n"
         "fn f() { let v = s.m; let w = s.n; }",
         {Stride("S.m", 32), Stride("S.n", 48)},
         "struct S { @offset m : array<vec3<f32>, 3u>, @offset n : array<vec3<f32>, 3u>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn arr_to_mat3x3_stride_32() { }\n"
         "fn arr_to_mat3x3_stride_32_1(arr : array<vec3<f32>, 3u>) -> mat3x3<f32> { return "
         "mat3x3<f32>(arr[0u], arr[1u], arr[2u]); }\n"
         "fn arr_to_mat3x3_stride_48(arr : array<vec3<f32>, 3u>) -> mat3x3<f32> { return "
         "mat3x3<f32>(arr[0u], arr[1u], arr[2u]); }\n"
         "fn f() { let v = arr_to_mat3x3_stride_32_1(s.m); let w = arr_to_mat3x3_stride_48(s.n); "
         "}\n",
         "array<vec3<f32>, 3u> @stride(32); array<vec3<f32>, 3u> @stride(48); "
         "array<vec3<f32>, 3u> @stride(32); array<vec3<f32>, 3u> @stride(48)"},
        // Each matrix of an array becomes an array of columns; whole-array reads and writes go
        // element by element.
        {"ArrayOfMatricesCustomStride",
         "struct S { a : array<mat3x2f, 2>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn f(i : i32) { let v = s.a; s.a = v; let m = s.a[i]; s.a[1] = m; let c = s.a[i][2]; "
         "s.a[0][1] = c; }",
         {Stride("S.a", 16), {test::MarkKind::kArrayStride, "array<mat3x2f, 2>", 48, ""}},
         "struct S { @offset a : array<array<vec2<f32>, 3u>, 2u>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\n"
         "fn arr_to_mat3x2_stride_16(arr : array<vec2<f32>, 3u>) -> mat3x2<f32> { return "
         "mat3x2<f32>(arr[0u], arr[1u], arr[2u]); }\n"
         "fn arr_to_mat_array(from : array<array<vec2<f32>, 3u>, 2u>) -> array<mat3x2<f32>, 2u> "
         "{ var result : array<mat3x2<f32>, 2u>; for (var i_1 = 0u; (i_1 < 2u); i_1++) { "
         "result[i_1] = arr_to_mat3x2_stride_16(from[i_1]); } return result; }\n"
         "fn mat3x2_stride_16_to_arr(m : mat3x2<f32>) -> array<vec2<f32>, 3u> { return "
         "array<vec2<f32>, 3u>(m[0u], m[1u], m[2u]); }\n"
         "fn mat_array_to_arr(from : array<mat3x2<f32>, 2u>) -> array<array<vec2<f32>, 3u>, 2u> "
         "{ var result_1 : array<array<vec2<f32>, 3u>, 2u>; for (var i_2 = 0u; (i_2 < 2u); "
         "i_2++) { result_1[i_2] = mat3x2_stride_16_to_arr(from[i_2]); } return result_1; }\n"
         "fn f(i : i32) { let v = arr_to_mat_array(s.a); s.a = mat_array_to_arr(v); "
         "let m = arr_to_mat3x2_stride_16(s.a[i]); s.a[1] = mat3x2_stride_16_to_arr(m); "
         "let c = s.a[i][2]; s.a[0][1] = c; }\n",
         // The member's arrays keep the array stride 48 and take the matrix stride 16; the
         // logical arrays of the helpers keep 48.
         [] {
             std::string strides;
             // Four nested arrays: the member, the parameter of arr_to_mat_array, and the return
             // type and local result of mat_array_to_arr. The 48 is three columns of 16 bytes.
             for (int i = 0; i < 4; ++i) {
                 strides += "array<array<vec2<f32>, 3u>, 2u> @stride(48); ";
             }
             // Three arrays of real matrices: the return type and local result of
             // arr_to_mat_array, and the parameter of mat_array_to_arr.
             for (int i = 0; i < 3; ++i) {
                 strides += "array<mat3x2<f32>, 2u> @stride(48); ";
             }
             // Seven column arrays: one inside each of the four nested arrays above, plus the
             // parameter of arr_to_mat3x2_stride_16 and the return type and constructor of
             // mat3x2_stride_16_to_arr.
             for (int i = 0; i < 7; ++i) {
                 strides += "array<vec2<f32>, 3u> @stride(16); ";
             }
             // Drops the "; " after the last entry, since the list has separators only between
             // entries.
             return strides.substr(0, strides.size() - 2);
         }()},
        {"NestedArrayOfMatricesCustomStride",
         "struct S { a : array<array<mat2x2f, 2>, 2>, }\n"
         "@group(0) @binding(0) var<storage, read_write> s : S;\nfn f() { let v = s.a; }",
         {Stride("S.a", 16)},
         "",
         "",
         "custom matrix strides not currently supported on nested arrays of matrices"},
    };
    return cases;
}

class DecomposeStridedMatrixTest : public ::testing::TestWithParam<StridedMatrixCase> {};

TEST_P(DecomposeStridedMatrixTest, ExpectedText) {
    const StridedMatrixCase& c = GetParam();
    DecomposeStridedMatrix transform;
    const test::LowerOutcome outcome = test::RunTransform(transform, c.in, c.marks);
    if (!c.error.empty()) {
        // Searches for the expected words inside the message, so that other text around them does
        // not matter. The full message is printed on failure.
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        // A refused row must stop here, as the next check wants an empty error.
        return;
    }
    EXPECT_EQ(outcome.error, "");
    // The "<unchanged>" marker is not WGSL and is compared as it stands; real modules are
    // normalized first, so the table need not match the printer's layout.
    EXPECT_EQ(outcome.text, c.out == "<unchanged>" ? c.out : test::Normalize(c.out));
    // The expected list goes through SortStrides, which lets rows group their entries by type
    // instead of following the order of the output.
    EXPECT_EQ(outcome.strides, test::SortStrides(c.strides));
}

// Each row becomes a test of its own, named like
// Lower/DecomposeStridedMatrixTest.ExpectedText/CustomStride, which can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Lower,
                         DecomposeStridedMatrixTest,
                         ::testing::ValuesIn(StridedMatrixCases()),
                         [](const ::testing::TestParamInfo<StridedMatrixCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader
