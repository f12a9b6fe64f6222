// Tests of the validator: WGSL in, exact diagnostics out, and the checks that WGSL cannot reach
// yet, called directly over hand-built types and attributes.

#include "lumo/lang/wgsl/resolver/validator.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver {
namespace {

using test::ResolveWgsl;

// One row of the tables below: a source and the complete text expected back. The text is compared
// as a whole, so an extra diagnostic, a missing note or a different order fails the row. An entry
// starts with "line:column severity: " and ends in a newline, and notes follow the error they
// explain.
struct ValidatorCase {
    // Becomes part of the gtest test name, so it may hold only ASCII letters, digits and
    // underscores and must be unique within its table. Two tables may share a name, as
    // "ColorTwice" does, because the instantiation prefix tells them apart.
    const char* name;
    // Line breaks and leading blanks matter here: the expected positions count lines and columns
    // from 1 in exactly this text, so reformatting a source moves the numbers in its diagnostics.
    std::string wgsl;
    std::string diagnostics;  // empty: resolves without diagnostics
};

// gtest finds this overload by argument-dependent lookup when it prints a test parameter, which is
// why it sits in the namespace of the struct. Without it gtest would fall back to dumping the raw
// bytes of the struct.
void PrintTo(const ValidatorCase& c, std::ostream* out) {
    *out << c.name;
}

// Passed as the last argument of the instantiations below. Without it gtest would number the rows,
// and inserting a row would rename the tests after it. A full name then reads
// Expressions/ValidatorWgslTest.Diagnostics/ShiftLeftByWidth.
std::string ValidatorCaseName(const testing::TestParamInfo<ValidatorCase>& info) {
    return info.param.name;
}

// Holds no state of its own; the row is the only input. One test body serves all the tables, and
// each table is attached by its own INSTANTIATE_TEST_SUITE_P, so a new group of cases needs a
// table and an instantiation but no new test.
class ValidatorWgslTest : public testing::TestWithParam<ValidatorCase> {};

// Resolves the source of the row from scratch and compares both the text and the validity of the
// program. The source is streamed into the first expectation, because the row name alone does not
// show which WGSL failed.
TEST_P(ValidatorWgslTest, Diagnostics) {
    auto r = ResolveWgsl(GetParam().wgsl);
    EXPECT_EQ(r.Diagnostics(), GetParam().diagnostics) << GetParam().wgsl;
    // The expected validity is derived from the expected text: the program must be invalid exactly
    // when the word "error" occurs anywhere in it. A row with only a warning or a note, such as
    // UnreachableWarnsByDefault, therefore expects a valid program, as does an empty text. A
    // warning or note whose wording contained "error" would turn this expectation round, so such a
    // row would need another way to state its validity.
    EXPECT_EQ(r.program.IsValid(), GetParam().diagnostics.find("error") == std::string::npos);
}

// Expressions: shift amounts, division by zero, evaluation stages and materialization.
const std::vector<ValidatorCase> kExpressionCases = {
    {"ShiftLeftByWidth", "fn f() { let a = 1u << 32u; }",
     "1:18 error: shift left value must be less than the bit width of the lhs, which is 32\n"},
    {"ShiftRightBelowWidth", "fn f() { let a = 1u >> 31u; }", ""},
    {"ShiftVectorSecondElement", "fn f() { let a = vec2i(1) >> vec2u(1u, 40u); }",
     "1:18 error: shift right value must be less than the bit width of the lhs, which is 32\n"},
    {"ShiftAbstractNotChecked", "const a = 1 << 40;", ""},
    {"ShiftRuntimeAmount", "fn f(x : u32) { let a = 1u << x; }", ""},
    {"DivideByZero", "fn f(x : i32) { let a = x / 0i; }",
     "1:25 error: integer division by zero is invalid\n"},
    {"ModuloVectorWithZero", "fn f(x : vec2u) { let a = x % vec2u(3u, 0u); }",
     "1:27 error: integer division by zero is invalid\n"},
    {"CompoundDivideByZero", "fn f() {\n  var x = 4i;\n  x /= 0i;\n}",
     "3:5 error: integer division by zero is invalid\n"},
    {"CompoundShiftByWidth", "fn f() {\n  var x = 4u;\n  x <<= 40u;\n}",
     "3:5 error: shift left value must be less than the bit width of the lhs, which is 32\n"},
    {"FloatDivideByZero", "fn f(x : f32) { let a = x / 0.0f; }", ""},
    {"ConstFromRuntime", "fn f(x : i32) {\n  const c = x;\n}",
     "2:13 error: const initializer requires a const-expression, but expression is a "
     "runtime-expression\n"
     "2:3 note: consider changing 'const' to 'let'\n"},
    // At module scope the expression belongs to no statement: no note.
    {"ConstFromOverrideAtModuleScope", "override o : i32;\nconst c = o;",
     "2:11 error: const initializer requires a const-expression, but expression is an "
     "override-expression\n"},
};
// The rows pin both sides of the shift limit: for a 32-bit left operand an amount of 31 passes and
// 32 fails. In a vector one bad element is enough, as with 40 in second place. Amounts unknown
// until run time and abstract left operands are let through, and so is a float division by zero. A
// binary expression is reported where its left operand starts (column 18 in ShiftLeftByWidth), a
// compound assignment at its operator (column 5 in "  x /= 0i;").
INSTANTIATE_TEST_SUITE_P(Expressions,
                         ValidatorWgslTest,
                         testing::ValuesIn(kExpressionCases),
                         ValidatorCaseName);

// Directives, diagnostic controls and the rule-controlled unreachable-code report.
const std::vector<ValidatorCase> kDirectiveCases = {
    {"ConflictingDirectives",
     "diagnostic(off, derivative_uniformity);\ndiagnostic(warning, derivative_uniformity);",
     "2:21 error: conflicting diagnostic directive\n"
     "1:17 note: severity of 'derivative_uniformity' set to 'off' here\n"},
    {"RepeatedDirectives",
     "diagnostic(off, derivative_uniformity);\ndiagnostic(off, derivative_uniformity);", ""},
    {"OtherCategoriesAreIndependent", "diagnostic(off, foo.rule);\ndiagnostic(warning, bar.rule);",
     ""},
    {"DuplicateDiagnosticAttribute",
     "@diagnostic(off, derivative_uniformity)\n@diagnostic(off, derivative_uniformity)\nfn f() {}",
     "2:18 error: duplicate diagnostic attribute\n1:18 note: first attribute declared here\n"},
    {"ConflictingDiagnosticAttributes",
     "@diagnostic(off, derivative_uniformity)\n@diagnostic(info, derivative_uniformity)\nfn f() {}",
     "2:19 error: conflicting diagnostic attribute\n"
     "1:18 note: severity of 'derivative_uniformity' set to 'off' here\n"},
    {"SubgroupsF16Alone", "enable subgroups_f16;",
     "1:8 error: extension 'subgroups_f16' cannot be used without extension 'subgroups'\n"},
    {"SubgroupsF16WithoutF16", "enable subgroups, subgroups_f16;",
     "1:19 error: extension 'subgroups_f16' cannot be used without extension 'f16'\n"},
    {"SubgroupsF16Complete", "enable f16, subgroups, subgroups_f16;", ""},
    {"PixelLocalWithFramebufferFetch",
     "enable quorvex_experimental_framebuffer_fetch;\nenable quorvex_experimental_pixel_local;",
     "2:8 error: extension 'quorvex_experimental_pixel_local' cannot be used with extension "
     "'quorvex_experimental_framebuffer_fetch'\n"
     "1:8 note: 'quorvex_experimental_framebuffer_fetch' enabled here\n"},
    {"UnreachableWarnsByDefault", "fn f() {\n  return;\n  let a = 1;\n}",
     "3:3 warning: code is unreachable\n"},
    {"UnreachableOff",
     "diagnostic(off, quorvex.unreachable_code);\nfn f() {\n  return;\n  let a = 1;\n}", ""},
    {"UnreachableInfo",
     "@diagnostic(info, quorvex.unreachable_code)\nfn f() {\n  return;\n  let a = 1;\n}",
     "4:3 note: code is unreachable\n"},
    {"UnreachableError",
     "fn f() {\n  @diagnostic(error, quorvex.unreachable_code) {\n    return;\n    let a = 1;\n  "
     "}\n}",
     "4:5 error: code is unreachable\n"},
};
// Two equal directives for one rule are accepted and only differing severities conflict, whereas a
// second attribute for the same rule on one function is an error even when equal. Positions point
// at the rule name: in "diagnostic(warning, ..." it starts at column 21. SubgroupsF16Alone lacks
// both needed extensions but expects only the report about 'subgroups', so that requirement comes
// first. The unreachable-code rows run one finding through four severities, set by default, by
// directive, by function attribute and by block attribute; 'info' is printed as a note.
INSTANTIATE_TEST_SUITE_P(Directives,
                         ValidatorWgslTest,
                         testing::ValuesIn(kDirectiveCases),
                         ValidatorCaseName);

// Structure members and their interface attributes (module scope: no stage rules).
const std::vector<ValidatorCase> kStructureCases = {
    {"DuplicateLocation", "struct S {\n  @location(0) @location(1) a : f32,\n}",
     "2:17 error: duplicate location attribute\n2:4 note: first attribute declared here\n"},
    // Another kind between the two: the note still names the first of the kind.
    {"DuplicateLocationAfterInterpolate",
     "struct S {\n  @location(0) @interpolate(flat) @location(1) a : i32,\n}",
     "2:36 error: duplicate location attribute\n2:4 note: first attribute declared here\n"},
    {"DuplicateAlignAfterSize", "struct S {\n  @align(16) @size(16) @align(8) a : f32,\n}",
     "2:25 error: duplicate align attribute\n2:4 note: first attribute declared here\n"},
    {"LocationTwice", "struct S {\n  @location(1) a : f32,\n  @location(1) b : f32,\n}",
     "3:4 error: '@location(1)' appears multiple times\n"},
    {"LocationOnBool", "struct S {\n  @location(0) a : bool,\n}",
     "2:16 error: cannot apply '@location' to declaration of type 'bool'\n"
     "2:4 note: '@location' must only be applied to declarations of numeric scalar or numeric "
     "vector type\n"},
    {"InterpolateFlatCenter", "struct S {\n  @location(0) @interpolate(flat, center) a : f32,\n}",
     "2:17 error: flat interpolation can only use 'first' and 'either' sampling parameters\n"},
    {"InterpolateLinearFirst", "struct S {\n  @location(0) @interpolate(linear, first) a : f32,\n}",
     "2:17 error: 'first' and 'either' sampling parameters can only be used with flat "
     "interpolation\n"},
    {"InterpolatePerspectiveInteger",
     "struct S {\n  @location(0) @interpolate(perspective) a : i32,\n}",
     "2:17 error: interpolation type must be 'flat' for integral user-defined IO types\n"},
    {"InterpolateFlatEitherUnsigned",
     "struct S {\n  @location(0) @interpolate(flat, either) a : u32,\n}", ""},
    {"InterpolateWithoutLocation", "struct S {\n  @interpolate(flat) a : f32,\n}",
     "2:4 error: '@interpolate' can only be used with '@location'\n"},
    {"PositionOfVec3", "struct S {\n  @builtin(position) p : vec3f,\n}",
     "2:4 error: store type of '@builtin(position)' must be 'vec4<f32>'\n"},
    {"FrontFacingOfU32", "struct S {\n  @builtin(front_facing) p : u32,\n}",
     "2:4 error: store type of '@builtin(front_facing)' must be 'bool'\n"},
    {"ClipDistancesWithoutExtension",
     "struct S {\n  @builtin(clip_distances) c : array<f32, 8>,\n}",
     "2:4 error: use of '@builtin(clip_distances)' requires enabling extension "
     "'clip_distances'\n"},
    {"ClipDistancesNine",
     "enable clip_distances;\nstruct S {\n  @builtin(clip_distances) c : array<f32, 9>,\n}",
     "3:4 error: store type of '@builtin(clip_distances)' must be 'array<f32, N>' (N <= 8)\n"},
    {"ClipDistancesEight",
     "enable clip_distances;\nstruct S {\n  @builtin(clip_distances) c : array<f32, 8>,\n}", ""},
    {"SubgroupSizeWithoutExtension", "struct S {\n  @builtin(subgroup_size) s : u32,\n}",
     "2:4 error: use of '@builtin(subgroup_size)' attribute requires enabling extension "
     "'subgroups'\n"},
    {"InvariantWithoutPosition", "struct S {\n  @invariant @location(0) a : vec4f,\n}",
     "2:4 error: '@invariant' must be applied to a position builtin\n"},
    {"InvariantOnPosition", "struct S {\n  @invariant @builtin(position) a : vec4f,\n}", ""},
    {"ColorWithoutExtension", "struct S {\n  @color(0) a : vec4f,\n}",
     "2:4 error: use of '@color' requires enabling extension "
     "'quorvex_experimental_framebuffer_fetch'\n"},
    {"ColorTwice",
     "enable quorvex_experimental_framebuffer_fetch;\nstruct S {\n  @color(2) a : vec4f,\n  "
     "@color(2) b : vec4f,\n}",
     "4:4 error: '@color(2)' appears multiple times\n"},
    {"BlendSrcWithoutExtension", "struct S {\n  @location(0) @blend_src(0) a : vec4f,\n}",
     "2:17 error: use of '@blend_src' requires enabling extension 'dual_source_blending'\n"},
    {"BlendSrcPair",
     "enable dual_source_blending;\nstruct S {\n  @location(0) @blend_src(0) a : vec4f,\n  "
     "@location(0) @blend_src(1) b : vec4f,\n}",
     ""},
    {"BlendSrcMissingOne",
     "enable dual_source_blending;\nstruct S {\n  @location(0) @blend_src(0) a : vec4f,\n}",
     "3:17 error: '@blend_src(1)' is missing when '@blend_src' is used\n"},
    {"BlendSrcAtLocationOne",
     "enable dual_source_blending;\nstruct S {\n  @location(1) @blend_src(0) a : vec4f,\n}",
     "3:17 error: '@blend_src' can only be used with '@location(0)'\n"},
    {"BlendSrcTypesDiffer",
     "enable dual_source_blending;\nstruct S {\n  @location(0) @blend_src(0) a : vec4f,\n  "
     "@location(0) @blend_src(1) b : vec4i,\n}",
     "4:17 error: All the outputs with '@blend_src' must have same type\n"},
    {"BlendSrcAfterPlainLocation",
     "enable dual_source_blending;\nstruct S {\n  @location(0) a : vec4f,\n  @location(0) "
     "@blend_src(0) b : vec4f,\n}",
     "4:30 error: '@blend_src' and '@location' are used on one member while another member with "
     "'@location' doesn't use '@blend_src'\n"},
    {"RuntimeArrayNotLast", "struct S {\n  a : array<f32>,\n  b : f32,\n}",
     "2:3 error: runtime arrays may only appear as the last member of a struct\n"},
    {"NestedRuntimeArray", "struct A {\n  a : array<f32>,\n}\nstruct B {\n  a : A,\n}",
     "5:3 error: a struct that contains a runtime array cannot be nested inside another struct\n"},
    {"SizeOnRuntimeArray", "struct S {\n  @size(16) a : array<f32>,\n}",
     "2:4 error: '@size' can only be applied to members where the member's type size can be "
     "fully determined at shader creation time\n"},
};
// Attribute errors point at the name after the '@', so a second attribute behind "  @location(0) "
// is reported at column 17. Rows that break two rules pin which one is reported:
// BlendSrcAtLocationOne also lacks '@blend_src(1)' but expects only the location error. The limit
// of clip_distances is shown from both sides, 8 elements passing and 9 failing. A plain
// '@location' member followed by a '@blend_src' member is refused even at the same location,
// because the two styles may not be mixed in one structure.
INSTANTIATE_TEST_SUITE_P(Structures,
                         ValidatorWgslTest,
                         testing::ValuesIn(kStructureCases),
                         ValidatorCaseName);

// Types: element types, textures and pointers.
const std::vector<ValidatorCase> kTypeCases = {
    {"F16WithoutExtension", "var<private> a : f16;",
     "1:18 error: 'f16' type used without 'f16' extension enabled\n"},
    {"MatrixOfI32", "var<private> a : mat2x2<i32>;",
     "1:18 error: matrix element type must be 'f32' or 'f16'\n"},
    {"ArrayOfSampler", "var<private> a : array<sampler, 2>;",
     "1:24 error: sampler cannot be used as an element type of an array\n"},
    {"ArrayOfRuntimeArray", "var<private> a : array<array<f32>, 2>;",
     "1:24 error: an array element type cannot contain a runtime-sized array\n"},
    {"SampledTextureOfBool", "@group(0) @binding(0) var t : texture_2d<bool>;",
     "1:42 error: texture_2d<type>: type must be f32, i32 or u32\n"},
    {"StorageTextureR8Unorm", "@group(0) @binding(0) var t : texture_storage_2d<r8unorm, write>;",
     "1:31 error: 'r8unorm' requires the 'quorvex_internal_varnix' extension\n"},
    {"StorageTextureR8UnormWithVarnix",
     "enable quorvex_internal_varnix;\n"
     "@group(0) @binding(0) var t : texture_storage_2d<r8unorm, write>;",
     ""},
    {"PointerToTexture", "fn f(p : ptr<function, texture_2d<f32>>) {}",
     "1:10 error: pointer can not be formed to handle type texture_2d<f32>\n"},
    {"PrivatePointerWithAccess", "fn f(p : ptr<private, i32, read>) {}",
     "1:10 error: only pointers in <storage> address space may specify an access mode\n"},
    {"PointerToPointer", "fn f(p : ptr<function, ptr<function, i32>>) {}",
     "1:24 error: ptr<function, i32, read_write> cannot be used as the store type of a pointer\n"},
};
// Positions differ with the rule: a bad sampled type is reported at the type argument (column 42),
// a bad texel format at the start of the texture type (column 31), and a bad store type of a
// pointer at the inner type. In PointerToPointer the source leaves out the access mode, yet the
// message prints "read_write", because the type is printed with its default filled in. The two
// R8Unorm rows use the same declaration and differ only in the enabled extension.
INSTANTIATE_TEST_SUITE_P(Types,
                         ValidatorWgslTest,
                         testing::ValuesIn(kTypeCases),
                         ValidatorCaseName);

// Variables, overrides and parameters.
const std::vector<ValidatorCase> kDeclarationCases = {
    {"TextureWithoutBinding", "var t : texture_2d<f32>;",
     "1:1 error: resource variables require '@group' and '@binding' attributes\n"},
    {"UniformWithoutGroup", "@binding(0) var<uniform> u : vec4f;",
     "1:13 error: resource variables require '@group' and '@binding' attributes\n"},
    {"PrivateWithGroup", "@group(0) var<private> a : i32;",
     "1:11 error: non-resource variables must not have '@group' or '@binding' attributes\n"},
    {"StorageWrite", "@group(0) @binding(0) var<storage, write> a : i32;",
     "1:23 error: access mode 'write' is not valid for the 'storage' address space\n"},
    {"StorageAtomicRead", "@group(0) @binding(0) var<storage> a : atomic<u32>;",
     "1:23 error: atomic variables in 'storage' address space must have 'read_write' access "
     "mode\n"},
    {"StorageAtomicReadWrite", "@group(0) @binding(0) var<storage, read_write> a : atomic<u32>;",
     ""},
    {"PrivateAtomic", "var<private> a : atomic<u32>;",
     "1:1 error: 'atomic' variables must have 'storage' or 'workgroup' address space\n"},
    {"UniformStructWithAtomic",
     "struct S {\n  x : u32,\n  a : atomic<u32>,\n}\n@group(0) @binding(0) var<uniform> u : S;",
     "5:23 error: 'atomic' variables must have 'storage' or 'workgroup' address space\n"
     "3:3 note: atomic sub-type of 'S' is declared here\n"},
    {"WorkgroupArrayOfAtomics", "var<workgroup> a : array<atomic<i32>, 4>;", ""},
    {"PrivateArrayOfAtomics", "var<private> a : array<atomic<i32>, 4>;",
     "1:1 error: 'atomic' variables must have 'storage' or 'workgroup' address space\n"
     "1:24 note: atomic sub-type of 'array<atomic<i32>, 4>' is declared here\n"},
    {"OverrideIdTwice", "@id(1) override a : i32;\n@id(1) override b : i32;",
     "2:2 error: '@id' values must be unique\n"
     "1:2 note: a override with an ID of 1 was previously declared here\n"},
    {"OverrideOfVector", "override a : vec2f;",
     "1:1 error: vec2<f32> cannot be used as the type of a 'override'\n"},
    {"InitializerTypeMismatch", "var<private> a : u32 = 1i;",
     "1:1 error: cannot initialize 'var' of type 'u32' with value of type 'i32'\n"},
    {"UniformWithInitializer", "@group(0) @binding(0) var<uniform> a : i32 = 1;",
     "1:23 error: var of address space 'uniform' cannot have an initializer. var initializers "
     "are only supported for the address spaces 'private' and 'function'\n"},
    {"PrivateWithAccess", "var<private, read> a : i32;",
     "1:1 error: only variables in <storage> address space may specify an access mode\n"},
    {"TextureWithAddressSpace", "@group(0) @binding(0) var<private> t : texture_2d<f32>;",
     "1:23 error: variables of type 'texture_2d<f32>' must not specify an address space\n"},
    {"ModuleScopeFunctionSpace", "var<function> a : i32;",
     "1:1 error: module-scope 'var' must not use address space 'function'\n"},
    {"FunctionVarOfAtomic", "fn f() {\n  var a : atomic<i32>;\n}",
     "2:11 error: function-scope 'var' must have a constructible type\n"},
    {"LetOfSampler", "@group(0) @binding(0) var s : sampler;\nfn f() {\n  let a = s;\n}",
     "3:7 error: sampler cannot be used as the type of a 'let'\n"},
    {"WorkgroupOverrideArray", "override n : u32 = 4;\nvar<workgroup> a : array<i32, n>;", ""},
    {"PrivateOverrideArray", "override n : u32 = 4;\nvar<private> a : array<i32, n>;",
     "2:18 error: 'array' with an 'override' element count can only be used as the store type "
     "of a 'var<workgroup>'\n"},
    {"PrivatePointerToOverrideArray",
     "override n : u32 = 4;\nfn f(p : ptr<private, array<i32, n>>) {}",
     "2:23 error: 'array' with an 'override' element count can only be used as the store type "
     "of a 'var<workgroup>'\n"},
    {"WorkgroupPointerToOverrideArray",
     "override n : u32 = 4;\nvar<workgroup> a : array<i32, n>;\n"
     "fn f(p : ptr<workgroup, array<i32, n>>) {}",
     ""},
    {"PushConstantWithoutExtension", "var<push_constant> a : i32;",
     "1:1 error: use of variable address space 'push_constant' requires enabling extension "
     "'quorvex_experimental_push_constant'\n"},
    {"PushConstantF16",
     "enable f16;\nenable quorvex_experimental_push_constant;\nvar<push_constant> a : vec2h;",
     "3:1 error: using 'f16' in 'push_constant' address space is not implemented yet\n"},
    {"ParameterOfAtomic", "fn f(a : atomic<i32>) {}",
     "1:10 error: type of function parameter must be constructible\n"},
    {"ParameterOfTexture", "fn f(t : texture_2d<f32>) {}", ""},
    {"StoragePointerParameter", "fn f(p : ptr<storage, i32>) {}", ""},
};
// For atomics the note about a sub-type appears only when the atomic is nested in a structure or
// array; a variable that is itself atomic gets the bare error. "var<storage>" without an access
// mode means read, which is why StorageAtomicRead fails and the row with 'read_write' passes. An
// array sized by an override is accepted in 'workgroup' and refused in 'private', both as a
// variable and as the store type of a pointer parameter. UniformWithoutGroup has '@binding' and
// still fails, since both attributes are required.
INSTANTIATE_TEST_SUITE_P(Declarations,
                         ValidatorWgslTest,
                         testing::ValuesIn(kDeclarationCases),
                         ValidatorCaseName);

// The memory layout of uniform and storage buffers.
const std::vector<ValidatorCase> kLayoutCases = {
    {"UniformArrayOfF32", "@group(0) @binding(0) var<uniform> a : array<f32, 4>;",
     "1:23 error: 'uniform' storage requires that array elements are aligned to 16 bytes, but "
     "array element of type 'f32' has a stride of 4 bytes. Consider using a vector or struct as "
     "the element type instead.\n"},
    {"UniformArrayOfVec2", "@group(0) @binding(0) var<uniform> a : array<vec2f, 4>;",
     "1:23 error: 'uniform' storage requires that array elements are aligned to 16 bytes, but "
     "array element of type 'vec2<f32>' has a stride of 8 bytes. Consider using a vec4 "
     "instead.\n"},
    {"UniformArrayOfStruct",
     "struct S {\n  a : f32,\n}\n@group(0) @binding(0) var<uniform> a : array<S, 4>;",
     "4:23 error: 'uniform' storage requires that array elements are aligned to 16 bytes, but "
     "array element of type 'S' has a stride of 4 bytes. Consider using the '@size' attribute on "
     "the last struct member.\n"},
    {"UniformArrayOfMatrix", "@group(0) @binding(0) var<uniform> a : array<mat3x2f, 4>;",
     "1:23 error: 'uniform' storage requires that array elements are aligned to 16 bytes, but "
     "array element of type 'mat3x2<f32>' has a stride of 24 bytes. Consider wrapping the "
     "element type in a struct and using the '@size' attribute.\n"},
    {"UniformArrayOfVec4", "@group(0) @binding(0) var<uniform> a : array<vec4f, 4>;", ""},
    {"StorageArrayOfF32", "@group(0) @binding(0) var<storage> a : array<f32, 4>;", ""},
    {"UniformMemberStructOffset",
     "struct Inner {\n  a : f32,\n}\nstruct Outer {\n  a : f32,\n  b : Inner,\n}\n"
     "@group(0) @binding(0) var<uniform> u : Outer;",
     "6:3 error: the offset of a struct member of type 'Inner' in address space 'uniform' must "
     "be a multiple of 16 bytes, but 'b' is currently at offset 4. Consider setting "
     "'@align(16)' on this member\n"
     "4:8 note: see layout of struct:\n"
     "/*           align(4) size(8) */ struct Outer {\n"
     "/* offset(0) align(4) size(4) */   a : f32,\n"
     "/* offset(4) align(4) size(4) */   b : Inner,\n"
     "/*                            */ };\n"
     "1:8 note: and layout of struct member:\n"
     "/*           align(4) size(4) */ struct Inner {\n"
     "/* offset(0) align(4) size(4) */   a : f32,\n"
     "/*                            */ };\n"
     "8:23 note: 'Outer' used in address space 'uniform' here\n"},
    {"StorageMemberStructOffset",
     "struct Inner {\n  a : f32,\n}\nstruct Outer {\n  a : f32,\n  b : Inner,\n}\n"
     "@group(0) @binding(0) var<storage> u : Outer;",
     ""},
    {"UniformAfterStructMember",
     "struct Inner {\n  a : f32,\n}\nstruct Outer {\n  a : Inner,\n  b : f32,\n}\n"
     "@group(0) @binding(0) var<uniform> u : Outer;",
     "6:3 error: 'uniform' storage requires that the number of bytes between the start of the "
     "previous member of type struct and the current member be a multiple of 16 bytes, but "
     "there are currently 4 bytes between 'a' and 'b'. Consider setting '@align(16)' on this "
     "member\n"
     "4:8 note: see layout of struct:\n"
     "/*           align(4) size(8) */ struct Outer {\n"
     "/* offset(0) align(4) size(4) */   a : Inner,\n"
     "/* offset(4) align(4) size(4) */   b : f32,\n"
     "/*                            */ };\n"
     "1:8 note: and layout of previous member struct:\n"
     "/*           align(4) size(4) */ struct Inner {\n"
     "/* offset(0) align(4) size(4) */   a : f32,\n"
     "/*                            */ };\n"
     "8:23 note: 'Outer' used in address space 'uniform' here\n"},
    {"NestedLayoutErrorNotesEachLevel",
     "struct A {\n  a : array<f32, 2>,\n}\nstruct B {\n  b : A,\n}\n"
     "@group(0) @binding(0) var<uniform> u : B;",
     "2:7 error: 'uniform' storage requires that array elements are aligned to 16 bytes, but "
     "array element of type 'f32' has a stride of 4 bytes. Consider using a vector or struct as "
     "the element type instead.\n"
     "1:8 note: see layout of struct:\n"
     "/*           align(4) size(8) */ struct A {\n"
     "/* offset(0) align(4) size(8) */   a : array<f32, 2>,\n"
     "/*                            */ };\n"
     "5:7 note: 'A' used in address space 'uniform' here\n"
     "4:8 note: see layout of struct:\n"
     "/*           align(4) size(8) */ struct B {\n"
     "/* offset(0) align(4) size(8) */   b : A,\n"
     "/*                            */ };\n"
     "7:23 note: 'B' used in address space 'uniform' here\n"},
};
// Uniform buffers need array strides and structure offsets in multiples of 16. The strides used
// here are 4 for f32, 8 for vec2f, 24 for mat3x2f (three columns of 8 bytes) and 16 for vec4f, so
// only the last passes; the advice in the message changes with the element type. In Outer the
// second member lands at offset 4, which storage accepts and uniform does not. For nested
// structures the notes run from the innermost one outwards to the variable. The layout comments
// are compared too, blanks included.
INSTANTIATE_TEST_SUITE_P(Layouts,
                         ValidatorWgslTest,
                         testing::ValuesIn(kLayoutCases),
                         ValidatorCaseName);

// Functions and entry points: interfaces, stage requirements, bindings and stage rules.
const std::vector<ValidatorCase> kEntryPointCases = {
    {"VertexWithoutPosition", "@vertex fn main() -> @location(0) vec4f {\n  return vec4f();\n}",
     "1:9 error: a vertex shader must include the 'position' builtin in its return type\n"},
    {"VertexWithPosition",
     "@vertex fn main(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {\n"
     "  return vec4f();\n}",
     ""},
    {"ComputeWithoutWorkgroupSize", "@compute fn main() {}",
     "1:10 error: a compute shader must include '@workgroup_size' in its attributes\n"},
    {"WorkgroupSizeOnFragment", "@fragment @workgroup_size(1) fn main() {}",
     "1:12 error: '@workgroup_size' is only valid for compute stages\n"},
    {"MustUseOnVoid", "@must_use fn f() {}",
     "1:2 error: '@must_use' can only be applied to functions that return a value\n"},
    {"MissingReturn", "fn f() -> i32 {\n  if (true) {\n    return 1;\n  }\n}",
     "5:1 error: missing return at end of function\n"},
    {"BuiltinTwiceAsInput",
     "@fragment fn main(@builtin(position) a : vec4f, @builtin(position) b : vec4f) {}",
     "1:11 error: '@builtin(position)' appears multiple times as pipeline input\n"},
    {"PositionInAndOut",
     "@vertex fn v() -> @builtin(position) vec4f {\n  return vec4f();\n}\n"
     "@fragment fn f(@builtin(position) p : vec4f) -> @location(0) vec4f {\n  return p;\n}",
     ""},
    {"ParameterWithoutIoAttribute", "@fragment fn main(a : vec4f) {}",
     "1:19 error: missing entry point IO attribute on parameter\n"},
    {"IntegralFragmentInput", "@fragment fn main(@location(0) a : i32) {}",
     "1:32 error: integral user-defined fragment inputs must have a '@interpolate(flat)' "
     "attribute\n"},
    {"IntegralFragmentOutput", "@fragment fn main() -> @location(0) i32 {\n  return 1;\n}", ""},
    {"LocationInAndOut",
     "@fragment fn main(@location(0) a : vec4f) -> @location(0) vec4f {\n  return a;\n}", ""},
    {"NestedStructure",
     "struct I {\n  a : vec4f,\n}\nstruct O {\n  @location(0) x : vec4f,\n  i : I,\n}\n"
     "@fragment fn main(o : O) {}",
     "6:3 error: nested structures cannot be used for entry point IO\n"
     "8:11 note: while analyzing entry point 'main'\n"},
    {"ColorTwice",
     "enable quorvex_experimental_framebuffer_fetch;\n"
     "@fragment fn main(@color(0) a : vec4f, @color(0) b : vec4f) {}",
     "2:41 error: '@color(0)' appears multiple times\n"},
    {"SameBindingTwice",
     "@group(0) @binding(0) var<uniform> a : vec4f;\n"
     "@group(0) @binding(0) var<uniform> b : vec4f;\n"
     "@fragment fn main() {\n  let x = a;\n  let y = b;\n}",
     "2:23 error: entry point 'main' references multiple variables that use the same resource "
     "binding '@group(0)', '@binding(0)'\n"
     "1:23 note: first resource binding usage declared here\n"},
    {"SameBindingInTwoEntryPoints",
     "@group(0) @binding(0) var<uniform> a : vec4f;\n"
     "@group(0) @binding(0) var<uniform> b : vec4f;\n"
     "@fragment fn f1() {\n  let x = a;\n}\n@fragment fn f2() {\n  let y = b;\n}",
     ""},
    {"WorkgroupVarInFragmentCallee",
     "var<workgroup> w : i32;\nfn g() {\n  let x = w;\n}\n@fragment fn main() {\n  g();\n}",
     "3:11 error: var with 'workgroup' address space cannot be used by fragment pipeline stage\n"
     "1:1 note: variable is declared here\n"
     "2:1 note: called by function 'g'\n"
     "5:11 note: called by entry point 'main'\n"},
    {"VertexReadWriteStorage",
     "@group(0) @binding(0) var<storage, read_write> s : i32;\n"
     "@vertex fn main() -> @builtin(position) vec4f {\n  let x = s;\n  return vec4f();\n}",
     "3:11 error: var with 'storage' address space and 'read_write' access mode cannot be used "
     "by vertex pipeline stage\n"
     "1:23 note: variable is declared here\n"},
    {"VertexReadStorage",
     "@group(0) @binding(0) var<storage> s : i32;\n"
     "@vertex fn main() -> @builtin(position) vec4f {\n  let x = s;\n  return vec4f();\n}",
     ""},
    {"DiscardInVertex",
     "@vertex fn main() -> @builtin(position) vec4f {\n  discard;\n  return vec4f();\n}",
     "2:3 error: discard statement cannot be used in vertex pipeline stage\n"},
    {"BuiltinTwiceThroughMembers",
     "struct A {\n  @builtin(sample_index) a : u32,\n}\nstruct B {\n  @builtin(sample_index) b : "
     "u32,\n}\n"
     "@fragment fn main(a : A, b : B) {}",
     "7:11 error: '@builtin(sample_index)' appears multiple times as pipeline input\n"
     "7:11 note: while analyzing entry point 'main'\n"},
    {"StructureParameterWithoutAttributes",
     "struct A {\n  @location(0) a : vec4f,\n}\n@fragment fn main(a : A) {}", ""},
    {"IntegralVertexOutput",
     "struct O {\n  @builtin(position) p : vec4f,\n  @location(0) u : u32,\n}\n"
     "@vertex fn main() -> O {\n  return O();\n}",
     "3:16 error: integral user-defined vertex outputs must have a '@interpolate(flat)' "
     "attribute\n"
     "5:9 note: while analyzing entry point 'main'\n"},
    {"VertexWriteStorageTexture",
     "@group(0) @binding(0) var t : texture_storage_2d<r32float, write>;\n"
     "@vertex fn main() -> @builtin(position) vec4f {\n  _ = t;\n  return vec4f();\n}",
     "3:7 error: storage texture with 'write' access mode cannot be used by vertex pipeline "
     "stage\n"
     "1:23 note: variable is declared here\n"},
    {"WorkgroupSizeOnPlainFunction", "@workgroup_size(1) fn f() {}",
     "1:2 error: '@workgroup_size' is only valid for compute stages\n"},
    {"BuiltinWithoutResultAsValue", "fn f() {\n  let a = workgroupBarrier();\n}",
     "2:11 error: builtin function 'workgroupBarrier' does not return a value\n"},
    {"TwoPushConstants",
     "enable quorvex_experimental_push_constant;\nvar<push_constant> a : i32;\n"
     "var<push_constant> b : i32;\nfn g() {\n  let y = b;\n}\n"
     "@compute @workgroup_size(1) fn main() {\n  let x = a;\n  g();\n}",
     "7:29 error: entry point 'main' uses two different 'push_constant' variables.\n"
     "3:1 note: first 'push_constant' variable declaration is here\n"
     "4:1 note: called by function 'g'\n"
     "7:29 note: called by entry point 'main'\n"
     "2:1 note: second 'push_constant' variable declaration is here\n"},
};
// Uniqueness is counted per direction and per entry point: one location may serve as input and
// output, and two entry points may use the same binding. Builtins are also compared across the
// members of different structure parameters, and an error found through a structure adds the note
// "while analyzing entry point". Integral values need flat interpolation as vertex outputs and
// fragment inputs, not as fragment outputs. In TwoPushConstants the variable reached through the
// callee g is named first, although main reads its own variable before the call.
INSTANTIATE_TEST_SUITE_P(EntryPoints,
                         ValidatorWgslTest,
                         testing::ValuesIn(kEntryPointCases),
                         ValidatorCaseName);

// Where break, continue and return may stand.
const std::vector<ValidatorCase> kValidatorStatementCases = {
    {"BreakInContinuing", "fn f() {\n  loop {\n    continuing {\n      break;\n    }\n  }\n}",
     "4:7 error: 'break' must not be used to exit from a continuing block. Use 'break if' "
     "instead.\n"},
    {"BreakInSwitchInContinuing",
     "fn f() {\n  loop {\n    continuing {\n      switch 1 {\n        default {\n          "
     "break;\n        }\n      }\n      break if true;\n    }\n  }\n}",
     ""},
    {"ContinueInSwitchInContinuing",
     "fn f() {\n  loop {\n    continuing {\n      switch 1 {\n        default {\n          "
     "continue;\n        }\n      }\n      break if true;\n    }\n  }\n}",
     "6:11 error: continuing blocks must not contain a continue statement\n"
     "3:16 note: see continuing block here\n"},
    {"ReturnInContinuing", "fn f() {\n  loop {\n    continuing {\n      return;\n    }\n  }\n}",
     "4:7 error: continuing blocks must not contain a return statement\n"},
    {"IncrementParameter", "fn f(p : i32) {\n  p++;\n}",
     "2:3 error: cannot modify function parameter\n1:6 note: parameter 'p' declared here\n"},
    {"IncrementLet", "fn f() {\n  let a = 1;\n  a++;\n}",
     "3:3 error: cannot modify 'let'\n2:7 note: 'let a' declared here\n"},
    {"IncrementFloat", "fn f() {\n  var a = 1.0;\n  a--;\n}",
     "3:3 error: decrement statement can only be applied to an integer scalar\n"},
    {"IncrementReadOnly", "@group(0) @binding(0) var<storage> s : i32;\nfn f() {\n  s++;\n}",
     "3:4 error: cannot modify read-only type 'ref<storage, i32, read>'\n"},
    {"IncrementVar", "fn f() {\n  var a = 1u;\n  a++;\n}", ""},
    {"ReturnTypeMismatch", "fn f() -> i32 {\n  return 1u;\n}",
     "2:3 error: return statement type must match its function return type, returned 'u32', "
     "expected 'i32'\n"},
};
// A break inside a switch leaves only the switch, so it is accepted in a continuing block, while a
// continue in the same place would still target the loop and is refused. A return standing
// directly in the continuing block gets no note; the nested case in the next table adds one that
// points at the brace of the block. The increment rows cover the targets one by one: parameter,
// let, float, read-only storage and, as the valid case, a var.
INSTANTIATE_TEST_SUITE_P(Statements,
                         ValidatorWgslTest,
                         testing::ValuesIn(kValidatorStatementCases),
                         ValidatorCaseName);

// Loops, conditions, switch statements and assignments.
const std::vector<ValidatorCase> kValidatorControlFlowCases = {
    {"LoopWithEmptyBody", "fn f() {\n  loop {\n  }\n}", "2:3 error: loop does not exit\n"},
    {"ReturnNestedInContinuing",
     "fn f() {\n  loop {\n    continuing {\n      if true {\n        return;\n      }\n    }\n  "
     "}\n}",
     "5:9 error: continuing blocks must not contain a return statement\n"
     "3:16 note: see continuing block here\n"},
    {"BreakIfNotLast",
     "fn f() {\n  loop {\n    continuing {\n      break if true;\n      let a = 1;\n    }\n  "
     "}\n}",
     "4:7 error: break-if must be the last statement in a continuing block\n"
     "3:16 note: see continuing block here\n"},
    {"BreakIfNotBool", "fn f() {\n  loop {\n    continuing {\n      break if 1i;\n    }\n  }\n}",
     "4:16 error: break-if statement condition must be bool, got i32\n"},
    {"WhileNotBool", "fn f() {\n  while 1u {\n  }\n}",
     "2:9 error: while condition must be bool, got u32\n"},
    {"ForNotBool", "fn f() {\n  for (; 1.0; ) {\n    break;\n  }\n}",
     "2:10 error: for-loop condition must be bool, got abstract-float\n"},
    {"ForWithConditionExits", "fn f() {\n  for (var i = 0; i < 4; i++) {\n  }\n}", ""},
    {"SwitchSelectorNotInteger", "fn f(x : f32) {\n  switch x {\n    default {}\n  }\n}",
     "2:10 error: switch statement selector expression must be of a scalar integer type\n"},
    {"SwitchDuplicateNegativeI32",
     "fn f(x : i32) {\n  switch x {\n    case -1 {}\n    case -1i {}\n    default {}\n  }\n}",
     "4:10 error: duplicate switch case '-1'\n3:10 note: previous case declared here\n"},
    {"SwitchDuplicateLargestU32",
     "fn f(x : u32) {\n  switch x {\n    case 4294967295u, 4294967295 {}\n    default {}\n  }\n}",
     "3:23 error: duplicate switch case '4294967295'\n"
     "3:10 note: previous case declared here\n"},
    {"SwitchSelectorOfOtherType",
     "fn f(x : u32) {\n  switch x {\n    case 1i {}\n    default {}\n  }\n}",
     "3:10 error: the case selector values must have the same type as the selector "
     "expression.\n"},
    {"SwitchTwoDefaultsInOneClause",
     "fn f(x : i32) {\n  switch x {\n    case default, default {}\n  }\n}",
     "3:19 error: switch statement must have exactly one default clause\n"
     "3:10 note: previous default case\n"},
    {"SwitchTwoDefaultClauses",
     "fn f(x : i32) {\n  switch x {\n    default {}\n    case 1, default {}\n  }\n}",
     "4:13 error: switch statement must have exactly one default clause\n"
     "3:5 note: previous default case\n"},
    {"AssignSamplerToPhony",
     "@group(0) @binding(0) var s : sampler;\n"
     "@group(0) @binding(1) var t : texture_2d<f32>;\nfn f() {\n  _ = s;\n  _ = t;\n}",
     ""},
    {"AssignRuntimeArrayToPhony",
     "@group(0) @binding(0) var<storage> a : array<i32>;\nfn f() {\n  _ = a;\n}",
     "3:7 error: cannot assign 'array<i32>' to '_'. '_' can only be assigned a constructible, "
     "pointer, texture or sampler type\n"},
    {"AssignAbstractToPhony", "fn f() {\n  _ = 1;\n  _ = 2.5;\n}", ""},
    {"AssignToLet", "fn f() {\n  let a = 1;\n  a = 2;\n}",
     "3:3 error: cannot assign to 'let a'\n"
     "3:3 note: 'let' variables are immutable\n"
     "2:7 note: 'let a' declared here\n"},
    {"AssignToLetMember", "struct S {\n  m : i32,\n}\nfn f(s : S) {\n  s.m = 2;\n}",
     "5:3 error: cannot assign to value of type 'i32'\n"
     "5:3 note: parameters are immutable\n"
     "4:6 note: parameter 's' declared here\n"},
    {"AssignOtherType", "fn f() {\n  var a = 1i;\n  a = 1u;\n}",
     "3:5 error: cannot assign 'u32' to 'i32'\n"},
    {"AssignReadOnly", "@group(0) @binding(0) var<storage> s : i32;\nfn f() {\n  s = 1;\n}",
     "3:5 error: cannot store into a read-only type 'ref<storage, i32, read>'\n"},
};
// Case values are compared after conversion to the type of the selector, so "-1" and "-1i"
// collide, and so do "4294967295u" and "4294967295". The latter is the largest u32 and must be
// printed unsigned, not as -1. A 'default' among selectors counts as a default clause, which makes
// "case default, default" an error. An empty loop is rejected, but a for loop with a condition
// counts as one that can exit. For "s.m = 2" the notes go back to the parameter at the root of the
// member access.
INSTANTIATE_TEST_SUITE_P(ControlFlow,
                         ValidatorWgslTest,
                         testing::ValuesIn(kValidatorControlFlowCases),
                         ValidatorCaseName);

// Calls of user functions and unused results.
const std::vector<ValidatorCase> kValidatorCallCases = {
    {"VoidCallAsValue", "fn g() {}\nfn f() {\n  let a = g();\n}",
     "3:11 error: function 'g' does not return a value\n"},
    {"VoidCallAsStatement", "fn g() {}\nfn f() {\n  g();\n}", ""},
    {"IgnoredMustUse", "@must_use fn g() -> i32 {\n  return 1;\n}\nfn f() {\n  g();\n}",
     "5:3 error: ignoring return value of function 'g' annotated with '@must_use'\n"
     "1:11 note: function 'g' declared here\n"},
    {"IgnoredResultWithoutMustUse", "fn g() -> i32 {\n  return 1;\n}\nfn f() {\n  g();\n}", ""},
    {"CallEntryPoint", "@compute @workgroup_size(1) fn main() {}\nfn f() {\n  main();\n}",
     "3:3 error: entry point functions cannot be the target of a function call\n"},
    {"TooFewArguments", "fn g(a : i32, b : i32) {}\nfn f() {\n  g(1);\n}",
     "3:3 error: too few arguments in call to 'g', expected 2, got 1\n"},
    {"TooManyArguments", "fn g(a : i32) {}\nfn f() {\n  g(1, 2);\n}",
     "3:3 error: too many arguments in call to 'g', expected 1, got 2\n"},
    {"ArgumentTypeMismatch", "fn g(a : i32, b : u32) {}\nfn f() {\n  g(1, 2i);\n}",
     "3:8 error: type mismatch for argument 2 in call to 'g', expected 'u32', got 'i32'\n"},
    {"CallChainNotes",
     "var<workgroup> w : i32;\nfn h() {\n  w = 1;\n}\nfn g() {\n  h();\n}\n"
     "@fragment fn main() {\n  g();\n}",
     "3:3 error: var with 'workgroup' address space cannot be used by fragment pipeline stage\n"
     "1:1 note: variable is declared here\n"
     "2:1 note: called by function 'h'\n"
     "5:1 note: called by function 'g'\n"
     "8:11 note: called by entry point 'main'\n"},
};
// Arguments are numbered from 1 in the message: in "g(1, 2i)" the second one is at fault and is
// called argument 2, while the abstract 1 converts to i32 without complaint. CallChainNotes checks
// the order of the call notes for a chain of two functions: from the function that uses the
// variable, h, through g, up to the entry point.
INSTANTIATE_TEST_SUITE_P(Calls,
                         ValidatorWgslTest,
                         testing::ValuesIn(kValidatorCallCases),
                         ValidatorCaseName);

/// A switch over an i32 with @p clauses case clauses, the last of them the default.
std::string SwitchWithClauses(int clauses) {
    // Kept on one line, so the switch stands at 1:17 whatever the number of clauses.
    std::string wgsl = "fn f(x : i32) { switch x {";
    // Stops one short of the requested count because the default clause is added after the loop.
    // For 16384 clauses the values run from 0 to 16382, which is 16383 cases, and the default
    // brings the total to 16384. With a count of 1 the loop adds nothing and only the default
    // remains.
    for (int i = 0; i + 1 < clauses; ++i) {
        wgsl += " case " + std::to_string(i) + " {}";
    }
    // The default clause is needed for a valid switch in any case, and it uses up one selector of
    // the limit that the caller tests. The two braces close the switch and the function.
    return wgsl + " default {} } }";
}

// Tests the last accepted count and the first refused one. Since the default is among the clauses,
// the message about 16384 selectors shows that the limit counts it together with the 16383
// numbered cases.
TEST(ValidatorSwitchTest, CaseClauseLimit) {
    EXPECT_EQ(ResolveWgsl(SwitchWithClauses(16383)).Diagnostics(), "");
    EXPECT_EQ(ResolveWgsl(SwitchWithClauses(16384)).Diagnostics(),
              "1:17 error: switch statement has 16384 case selectors, max is 16383\n");
}

// Without unrestricted pointer parameters a pointer argument must cover its whole variable.
TEST(ValidatorCallTest, PointerToSubsetOfVariable) {
    const char* wgsl =
        "struct S {\n  a : i32,\n}\nfn g(p : ptr<function, i32>) {}\n"
        "fn f() {\n  var s : S;\n  var i : i32;\n  g(&i);\n  g(&s.a);\n}";
    // Starts from the full set and takes away one feature, so the error below can come only from
    // the missing feature and not from another restriction.
    auto restricted = wgsl::AllowedFeatures::AllowAll();
    restricted.features.Remove(wgsl::LanguageFeature::kUnrestrictedPointerParameters);
    EXPECT_EQ(ResolveWgsl(wgsl, restricted).Diagnostics(),
              "9:5 error: arguments of pointer type must not point to a subset of the originating "
              "variable\n");
    // The same source with the default features must resolve without diagnostics, which ties the
    // error above to the removed feature and not to the source.
    EXPECT_EQ(ResolveWgsl(wgsl).Diagnostics(), "");
}

/// A function with @p count parameters.
std::string FunctionWithParameters(int count) {
    // The name f stands at column 4, where the limit error is expected.
    std::string wgsl = "fn f(";
    for (int i = 0; i < count; ++i) {
        // The separator goes in front of each parameter but the first, which avoids a trailing
        // comma. A count of 2 gives "p0 : i32, p1 : i32", and a count of 0 leaves an empty list.
        // The index in the name keeps the parameters distinct, so no duplicate-name error can get
        // in the way of the limit.
        wgsl += (i ? ", p" : "p") + std::to_string(i) + " : i32";
    }
    return wgsl + ") {}";
}

// 255 parameters is the largest accepted count and 256 the smallest refused one, so an off-by-one
// in either direction fails one of the two expectations.
TEST(ValidatorFunctionTest, ParameterLimit) {
    EXPECT_EQ(ResolveWgsl(FunctionWithParameters(255)).Diagnostics(), "");
    EXPECT_EQ(ResolveWgsl(FunctionWithParameters(256)).Diagnostics(),
              "1:4 error: function declares 256 parameters, maximum is 255\n");
}

// Language features: read and read_write storage textures and pointer parameters.
TEST(ValidatorFeatureTest, FeaturesNotAllowed) {
    // Two features are removed at once and one set serves all the cases below. This works because
    // the storage texture rows depend on the first feature and the pointer rows on the second, so
    // they do not disturb each other.
    auto allowed = wgsl::AllowedFeatures::AllowAll();
    allowed.features.Remove(wgsl::LanguageFeature::kReadonlyAndReadwriteStorageTextures);
    allowed.features.Remove(wgsl::LanguageFeature::kUnrestrictedPointerParameters);
    // A local type is enough here, as the rows are walked in a plain loop and never become gtest
    // parameters that need a name.
    struct {
        const char* wgsl;
        const char* diagnostics;
    } cases[] = {
        {"@group(0) @binding(0) var t : texture_storage_2d<r32float, read>;",
         "1:31 error: read-only storage textures require the "
         "readonly_and_readwrite_storage_textures language feature, which is not allowed in the "
         "current environment\n"},
        {"@group(0) @binding(0) var t : texture_storage_2d<r32float, read_write>;",
         "1:31 error: read-write storage textures require the "
         "readonly_and_readwrite_storage_textures language feature, which is not allowed in the "
         "current environment\n"},
        {"@group(0) @binding(0) var t : texture_storage_2d<r32float, write>;", ""},
        {"fn f(p : ptr<storage, i32>) {}",
         "1:6 error: function parameter of pointer type cannot be in 'storage' address space\n"},
        {"fn f(p : ptr<private, i32>) {}", ""},
    };
    // Both groups contain a row that must pass without the feature: a write-only storage texture
    // and a pointer into 'private'. They show that the check depends on the access mode or the
    // address space, not on storage textures or pointer parameters as such. The source is printed
    // on failure because the rows have no names.
    for (auto& c : cases) {
        auto r = ResolveWgsl(c.wgsl, allowed);
        EXPECT_EQ(r.Diagnostics(), c.diagnostics) << c.wgsl;
    }
}

// Checks over hand-built nodes: the stage rules of the interface attributes (entry points call
// them), and types WGSL cannot spell.
class ValidatorUnitTest : public testing::Test {
  protected:
    // The tests change extensions_ and allowed_ after this constructor has run and expect the
    // validator to notice, so it has to work on these very members and not on copies. Members
    // missing from the initializer list are set up by their declarations, in declaration order,
    // before validator_ is built.
    ValidatorUnitTest()
        : sem_(&builder_),
          validator_(&builder_,
                     sem_,
                     extensions_,
                     allowed_,
                     atomic_composite_info_,
                     valid_type_storage_layouts_) {}

    /// The diagnostics added so far, one per line ("error: message"), then cleared.
    std::string TakeDiagnostics() {
        // Positions are left out, because the nodes in these tests carry an empty Source and a
        // position would say nothing.
        std::string out;
        for (auto& d : builder_.Diagnostics()) {
            // Anything that is neither an error nor a warning is written as a note, which is how a
            // report of severity info shows up in RuleControlledReports.
            out += d.severity == diag::Severity::Error     ? "error: "
                   : d.severity == diag::Severity::Warning ? "warning: "
                                                           : "note: ";
            out += d.message.Plain() + "\n";
        }
        // Clearing lets one test make several checks in a row and compare only the text added
        // since the last call. If a check that should pass does report something, the leftover
        // text shows up in the next comparison.
        builder_.Diagnostics().Clear();
        return out;
    }

    // Builds the attribute straight from the enum value, without going through WGSL text. That way
    // a test can pair a builtin with a type, a stage and a direction of its own choosing. The node
    // is created by builder_ and must not outlive the fixture.
    const ast::BuiltinAttribute* Builtin(core::BuiltinValue value) {
        return builder_.Create<ast::BuiltinAttribute>(Source{}, value);
    }

    // Shorthand for the type manager of the builder that the validator under test also works on,
    // so the types handed to a check come from the same program.
    core::type::Manager& Types() { return builder_.Types(); }

    // Declared first because sem_ and validator_ are constructed with its address, and members are
    // built in declaration order and destroyed in reverse. Moving it below them would hand out a
    // pointer to an object that does not exist yet.
    ProgramBuilder builder_;
    SemHelper sem_;
    // Starts out empty, so a check that depends on an extension fails until the test adds it.
    // Several tests use this to try the same node before and after, which makes the order of their
    // steps significant.
    EnabledExtensions extensions_;
    // Opposite to the extensions, everything is allowed at the start and a test removes the one
    // feature it is interested in.
    wgsl::AllowedFeatures allowed_ = wgsl::AllowedFeatures::AllowAll();
    AtomicCompositeInfo atomic_composite_info_;
    ValidTypeStorageLayouts valid_type_storage_layouts_;
    // Has to stay the last member: it is built from the members above, and so it is created after
    // them and destroyed before them.
    Validator validator_;
};

// Checks which builtins may be used in which stage, with which type and in which direction. The
// table runs without extensions; two are enabled afterwards, so the steps below the loop depend on
// coming after it.
TEST_F(ValidatorUnitTest, BuiltinStagesAndDirections) {
    using Stage = ast::PipelineStage;
    auto* u32 = Types().Get<core::type::U32>();
    auto* vec4f = Types().vec(Types().Get<core::type::F32>(), 4);
    auto* vec3u = Types().vec(u32, 3);
    // The stage and direction belong to the row because one builtin may be valid in one
    // combination and wrong in another: position is accepted as vertex output and as fragment
    // input, but not as vertex input.
    struct Row {
        core::BuiltinValue builtin;
        const core::type::Type* type;
        Stage stage;
        bool is_input;
        const char* diagnostics;
    };
    // The fourth row breaks two rules, a vec3 instead of a vec4 and a use as vertex input, and
    // expects only the type error. The type is therefore checked before the stage, and one
    // attribute yields a single report. Sample mask is the builtin here that passes in both
    // directions of one stage.
    const Row rows[] = {
        {core::BuiltinValue::kPosition, vec4f, Stage::kVertex, false, ""},
        {core::BuiltinValue::kPosition, vec4f, Stage::kFragment, true, ""},
        {core::BuiltinValue::kPosition, vec4f, Stage::kVertex, true,
         "error: '@builtin(position)' cannot be used for vertex shader input\n"},
        {core::BuiltinValue::kPosition, Types().vec(Types().Get<core::type::F32>(), 3),
         Stage::kVertex, true, "error: store type of '@builtin(position)' must be 'vec4<f32>'\n"},
        {core::BuiltinValue::kSampleMask, u32, Stage::kFragment, true, ""},
        {core::BuiltinValue::kSampleMask, u32, Stage::kFragment, false, ""},
        {core::BuiltinValue::kSampleMask, u32, Stage::kCompute, true,
         "error: '@builtin(sample_mask)' cannot be used for compute shader input\n"},
        {core::BuiltinValue::kVertexIndex, u32, Stage::kVertex, true, ""},
        {core::BuiltinValue::kVertexIndex, u32, Stage::kFragment, true,
         "error: '@builtin(vertex_index)' cannot be used for fragment shader input\n"},
        {core::BuiltinValue::kGlobalInvocationId, vec3u, Stage::kCompute, true, ""},
        {core::BuiltinValue::kGlobalInvocationId, u32, Stage::kCompute, true,
         "error: store type of '@builtin(global_invocation_id)' must be 'vec3<u32>'\n"},
        {core::BuiltinValue::kFragDepth, Types().Get<core::type::F32>(), Stage::kFragment, true,
         "error: '@builtin(frag_depth)' cannot be used for fragment shader input\n"},
        {core::BuiltinValue::kSubgroupSize, u32, Stage::kCompute, true,
         "error: use of '@builtin(subgroup_size)' attribute requires enabling extension "
         "'subgroups'\n"},
    };
    for (auto& row : rows) {
        // The expected return value follows from the expected text: the check must return true
        // exactly when the row lists no diagnostic. Comparing both catches a check that reports an
        // error but still returns success, or fails silently.
        EXPECT_EQ(validator_.CheckBuiltinAttribute(Builtin(row.builtin), row.type, row.stage,
                                                   row.is_input,
                                                   /*ignore_clip_distances_type=*/false),
                  row.diagnostics[0] == '\0');
        // Taking the text in each round also clears it, so a diagnostic of one row cannot leak
        // into the next. The builtin is printed as the label, since the rows have no names.
        EXPECT_EQ(TakeDiagnostics(), row.diagnostics) << core::ToString(row.builtin);
    }

    // From here on the extension requirement tested by the last row is met, so the remaining rule
    // for subgroup_size, compute or fragment input only, becomes visible.
    extensions_.Add(wgsl::Extension::kSubgroups);
    EXPECT_FALSE(validator_.CheckBuiltinAttribute(Builtin(core::BuiltinValue::kSubgroupSize), u32,
                                                  Stage::kVertex, /*is_input=*/true, false));
    EXPECT_EQ(TakeDiagnostics(),
              "error: '@builtin(subgroup_size)' is only valid as a compute or fragment shader "
              "input\n");
    // Same attribute, type and direction as in the refused call above, with only the stage
    // changed, so the stage alone decides between the two results.
    EXPECT_TRUE(validator_.CheckBuiltinAttribute(Builtin(core::BuiltinValue::kSubgroupSize), u32,
                                                 Stage::kFragment, /*is_input=*/true, false));

    // Needed before the clip_distances calls below, which would otherwise be refused for the
    // missing extension before the flag or the stage could matter.
    extensions_.Add(wgsl::Extension::kClipDistances);
    // Nine elements of 4 bytes make the size of 36. One element more than the limit of 8 is chosen
    // on purpose: this type is acceptable only if the type rule is switched off.
    auto* nine =
        Types().Get<sem::Array>(Types().Get<core::type::F32>(),
                                Types().Get<core::type::ConstantArrayCount>(9u), 4u, 36u, 4u, 4u);
    // The flag switches off only the type rule, so the array of nine passes here, whereas the WGSL
    // row ClipDistancesNine is refused for its type.
    EXPECT_TRUE(validator_.CheckBuiltinAttribute(Builtin(core::BuiltinValue::kClipDistances), nine,
                                                 Stage::kVertex, /*is_input=*/false,
                                                 /*ignore_clip_distances_type=*/true));
    // With the flag still set, the use as a fragment input is refused. This shows that ignoring
    // the type does not also skip the rule about stage and direction.
    EXPECT_FALSE(validator_.CheckBuiltinAttribute(Builtin(core::BuiltinValue::kClipDistances), nine,
                                                  Stage::kFragment, /*is_input=*/true,
                                                  /*ignore_clip_distances_type=*/true));
    EXPECT_EQ(TakeDiagnostics(),
              "error: '@builtin(clip_distances)' cannot be used for fragment shader input\n");
}

// Covers the stage rules that structure members in WGSL cannot trigger, since a structure at
// module scope belongs to no stage.
TEST_F(ValidatorUnitTest, InterfaceAttributesInComputeStage) {
    auto* f32 = Types().Get<core::type::F32>();
    // Flat together with center is an invalid pair, which InterpolateFlatCenter reports in WGSL.
    // It is used here so that two rules are broken at once and the expected text reveals which one
    // is checked first.
    auto* interpolate = builder_.Create<ast::InterpolateAttribute>(
        Source{}, core::InterpolationType::kFlat, core::InterpolationSampling::kCenter);
    // The stage rule comes before the sampling rule.
    EXPECT_FALSE(
        validator_.CheckInterpolateAttribute(interpolate, f32, ast::PipelineStage::kCompute));
    EXPECT_EQ(TakeDiagnostics(), "error: '@interpolate' cannot be used by compute shaders\n");
    auto* invariant = builder_.Create<ast::InvariantAttribute>(Source{});
    EXPECT_FALSE(validator_.CheckInvariantAttribute(invariant, ast::PipelineStage::kCompute));
    EXPECT_EQ(TakeDiagnostics(), "error: '@invariant' cannot be used by compute shaders\n");
    // Passes although no position builtin is in sight: the check receives only the attribute and
    // the stage. The rule that '@invariant' must accompany position is tested through WGSL in the
    // structure table.
    EXPECT_TRUE(validator_.CheckInvariantAttribute(invariant, ast::PipelineStage::kVertex));
}

TEST_F(ValidatorUnitTest, InterpolateWithoutTypeIsReported) {
    // The type is f32, so the rule that integral values need flat interpolation cannot apply, and
    // the missing interpolation type is the only thing left to report.
    auto* attr = builder_.Create<ast::InterpolateAttribute>(
        Source{}, core::InterpolationType::kUndefined, core::InterpolationSampling::kUndefined);
    EXPECT_FALSE(validator_.CheckInterpolateAttribute(attr, Types().Get<core::type::F32>(),
                                                      ast::PipelineStage::kFragment));
    EXPECT_EQ(TakeDiagnostics(),
              "error: '@interpolate' needs an interpolation type: 'flat', 'linear' or "
              "'perspective'\n");
}

// Calls the check with types that each have one property wrong: the dimension, the access mode or
// the texel format. With the other two valid, the expected text names exactly the property under
// test.
TEST_F(ValidatorUnitTest, StorageTextureDimensions) {
    auto* cube = Types().storage_texture(core::type::TextureDimension::kCube,
                                         core::TexelFormat::kRgba8Unorm, core::Access::kWrite);
    EXPECT_FALSE(validator_.CheckStorageTexture(cube, Source{}));
    EXPECT_EQ(TakeDiagnostics(), "error: cube dimensions for storage textures are not supported\n");
    // The dimension and the format match valid storage textures, so the undefined access mode is
    // what the check has to object to.
    auto* missing_access =
        Types().storage_texture(core::type::TextureDimension::k2d, core::TexelFormat::kRgba8Unorm,
                                core::Access::kUndefined);
    EXPECT_FALSE(validator_.CheckStorageTexture(missing_access, Source{}));
    EXPECT_EQ(TakeDiagnostics(), "error: storage texture missing access control\n");
    // Here the access mode is valid again and the format is undefined, which separates this case
    // from the one before.
    auto* no_format = Types().storage_texture(core::type::TextureDimension::k2d,
                                              core::TexelFormat::kUndefined, core::Access::kWrite);
    EXPECT_FALSE(validator_.CheckStorageTexture(no_format, Source{}));
    EXPECT_EQ(TakeDiagnostics(),
              "error: image format must be one of the texel formats specified for storage "
              "textures in https://gpuweb.github.io/gpuweb/wgsl/#texel-formats\n");
}

// Types the resolver does not make from WGSL yet: binding arrays, input attachments and
// subgroup matrices, each behind its extension or language feature.
TEST_F(ValidatorUnitTest, GatedTypes) {
    // f32 and bool serve in both later parts as the accepted and the refused element type. The
    // three parts do not depend on each other, but within a part the order matters, since enabling
    // an extension or removing a feature lasts until the end of the test.
    auto* f32 = Types().Get<core::type::F32>();
    auto* bool_ = Types().Get<core::type::Bool>();
    auto* sampled = Types().sampled_texture(core::type::TextureDimension::k2d, f32);

    // Four sampled textures: a valid element type with a fixed count, so the same type can pass
    // first and then fail once the language feature is gone.
    auto* bindings = Types().binding_array(sampled, 4);
    EXPECT_TRUE(validator_.CheckBindingArray(bindings, Source{}));
    // Replaces only the element type and keeps the count of 4. A sampler is refused even though
    // the feature is allowed, so this must be tested before the feature is removed below.
    EXPECT_FALSE(validator_.CheckBindingArray(
        Types().binding_array(Types().Get<core::type::Sampler>(core::type::SamplerKind::kSampler),
                              4),
        Source{}));
    EXPECT_EQ(TakeDiagnostics(),
              "error: binding_array element type must be a sampled texture type\n");
    // The validator sees this change although it was built earlier. Nothing below needs the
    // feature, so it is not put back.
    allowed_.features.Remove(wgsl::LanguageFeature::kSizedBindingArray);
    EXPECT_FALSE(validator_.CheckBindingArray(bindings, Source{}));
    // The missing blank before "language" is part of the message.
    EXPECT_EQ(TakeDiagnostics(),
              "error: use of 'binding_array' requires the 'sized_binding_array'language feature, "
              "which is not allowed in the current environment\n");

    // Made with f32, an accepted element type, so the first call can fail only for want of the
    // extension.
    auto* attachment = Types().Get<core::type::InputAttachment>(f32);
    EXPECT_FALSE(validator_.CheckInputAttachment(attachment, Source{}));
    EXPECT_EQ(TakeDiagnostics(),
              "error: use of 'input_attachment' requires enabling extension "
              "'quorvex_internal_input_attachments'\n");
    // Opens the gate, after which the very same type passes. Only now can the element rule be
    // observed, since without the extension the report would be about the extension.
    extensions_.Add(wgsl::Extension::kQuorvexInternalInputAttachments);
    EXPECT_TRUE(validator_.CheckInputAttachment(attachment, Source{}));
    EXPECT_FALSE(
        validator_.CheckInputAttachment(Types().Get<core::type::InputAttachment>(bool_), Source{}));
    EXPECT_EQ(TakeDiagnostics(), "error: input_attachment<type>: type must be f32, i32 or u32\n");

    // Follows the pattern of the input attachments: a valid type is refused while the extension is
    // off and accepted once it is on, and then bool replaces the element type with the 8 by 8
    // shape unchanged.
    auto* matrix = Types().subgroup_matrix(core::SubgroupMatrixKind::kLeft, f32, 8, 8);
    EXPECT_FALSE(validator_.CheckSubgroupMatrix(matrix, Source{}));
    EXPECT_EQ(TakeDiagnostics(),
              "error: use of 'subgroup_matrix_*' requires enabling extension "
              "'quorvex_experimental_subgroup_matrix'\n");
    extensions_.Add(wgsl::Extension::kQuorvexExperimentalSubgroupMatrix);
    EXPECT_TRUE(validator_.CheckSubgroupMatrix(matrix, Source{}));
    EXPECT_FALSE(validator_.CheckSubgroupMatrix(
        Types().subgroup_matrix(core::SubgroupMatrixKind::kLeft, bool_, 8, 8), Source{}));
    EXPECT_EQ(TakeDiagnostics(),
              "error: subgroup_matrix element type must be f32, f16, i32, or u32\n");
}

TEST_F(ValidatorUnitTest, LayoutOfOnePairIsReportedOnce) {
    auto* f32 = Types().Get<core::type::F32>();
    // Four elements of 4 bytes give a size of 16. The stride of 4 breaks the uniform rule of 16,
    // while the same array is fine in storage, so one type covers both results.
    auto* arr = Types().Get<sem::Array>(f32, Types().Get<core::type::ConstantArrayCount>(4u), 4u,
                                        16u, 4u, 4u);
    // Must be the first call for this type and address space, because the expectations below
    // depend on the check remembering the pair.
    EXPECT_FALSE(validator_.CheckAddressSpaceLayout(arr, core::AddressSpace::kUniform, Source{}));
    EXPECT_EQ(TakeDiagnostics(),
              "error: 'uniform' storage requires that array elements are aligned to 16 bytes, but "
              "array element of type 'f32' has a stride of 4 bytes. Consider using a vector or "
              "struct as the element type instead.\n");
    // A second variable of the same type in the same address space: already reported.
    EXPECT_TRUE(validator_.CheckAddressSpaceLayout(arr, core::AddressSpace::kUniform, Source{}));
    // Together with the true result above this fixes the meaning of the return value: it says that
    // this call reported nothing new, not that the layout is valid. A caller cannot use a later
    // true as proof of a good layout.
    EXPECT_EQ(TakeDiagnostics(), "");
    // Another address space makes another pair, so the memory of the uniform error does not apply.
    // The array is judged again and passes, since storage accepts a stride of 4.
    EXPECT_TRUE(validator_.CheckAddressSpaceLayout(arr, core::AddressSpace::kStorage, Source{}));
}

// Samplers and storage textures count as storable but a sampler is not plain, so the two
// predicates must not be exchanged. A null type is a permitted argument of IsStorable and simply
// gives false.
TEST_F(ValidatorUnitTest, SharedPredicates) {
    auto* i32 = Types().Get<core::type::I32>();
    EXPECT_FALSE(validator_.IsStorable(nullptr));
    EXPECT_TRUE(
        validator_.IsStorable(Types().Get<core::type::Sampler>(core::type::SamplerKind::kSampler)));
    EXPECT_TRUE(validator_.IsStorable(Types().storage_texture(
        core::type::TextureDimension::k2d, core::TexelFormat::kR32Float, core::Access::kWrite)));
    EXPECT_FALSE(
        validator_.IsPlain(Types().Get<core::type::Sampler>(core::type::SamplerKind::kSampler)));
    // The size given for the runtime-sized array is 4, that of a single element, since its real
    // length is unknown at this point.
    auto* runtime =
        Types().Get<sem::Array>(i32, Types().Get<core::type::RuntimeArrayCount>(), 4u, 4u, 4u, 4u);
    auto* four = Types().Get<sem::Array>(i32, Types().Get<core::type::ConstantArrayCount>(4u), 4u,
                                         16u, 4u, 4u);
    EXPECT_TRUE(validator_.IsPlain(runtime));
    // Having no fixed count is not the same as having a count from an override: the runtime-sized
    // array and the array of four must both give false. The positive effect is tested through WGSL
    // by the rows with "override n".
    EXPECT_FALSE(validator_.HasOverrideCount(runtime));
    EXPECT_FALSE(validator_.HasOverrideCount(four));
}

// Walks one rule through its severities. AddDiagnostic returns false only when the report comes
// out as an error; a warning, a note or a suppressed report returns true, so a caller may stop on
// false without stopping for a mere warning.
TEST_F(ValidatorUnitTest, RuleControlledReports) {
    const wgsl::DiagnosticRule rule{wgsl::QuorvexDiagnosticRule::kUnreachableCode};
    // Default: warning, which does not fail.
    EXPECT_TRUE(validator_.AddDiagnostic(rule, Source{}, "m"));
    EXPECT_EQ(TakeDiagnostics(), "warning: m\n");
    // A reference is required here: the scopes must be changed in the filters that AddDiagnostic
    // consults, and a copy would leave the results at the default severity.
    auto& filters = validator_.DiagnosticFilters();
    // Opens a scope in which the severity is set to info. The same message now comes out as a
    // note, although nothing else in the call has changed.
    filters.Push();
    filters.Set(rule, wgsl::DiagnosticSeverity::kInfo);
    EXPECT_TRUE(validator_.AddDiagnostic(rule, Source{}, "m"));
    EXPECT_EQ(TakeDiagnostics(), "note: m\n");
    // The innermost scope wins: with info set outside and error set inside, the report is an error
    // and the call returns false.
    filters.Push();
    filters.Set(rule, wgsl::DiagnosticSeverity::kError);
    EXPECT_FALSE(validator_.AddDiagnostic(rule, Source{}, "m"));
    EXPECT_EQ(TakeDiagnostics(), "error: m\n");
    // Set a second time in the same scope, the new severity replaces the old one, so error gives
    // way to off. A report that is switched off leaves no text and counts as success.
    filters.Set(rule, wgsl::DiagnosticSeverity::kOff);
    EXPECT_TRUE(validator_.AddDiagnostic(rule, Source{}, "m"));
    EXPECT_EQ(TakeDiagnostics(), "");
    // The two Pop calls match the two Push calls above. Leaving one out would keep a test scope on
    // the stack when the default of the other rule is read.
    filters.Pop();
    filters.Pop();
    // Shows that rules have their own defaults, error for this one and warning for unreachable
    // code, and that the settings made above for the one rule did not reach the other.
    EXPECT_EQ(filters.Get(wgsl::DiagnosticRule{wgsl::CoreDiagnosticRule::kDerivativeUniformity}),
              wgsl::DiagnosticSeverity::kError);
}

// Builtin calls, built by hand until the resolver makes them from WGSL.
class ValidatorBuiltinCallTest : public ValidatorUnitTest {
  protected:
    using Usage = core::ParameterUsage;

    // Makes a new node on each call, for use wherever a declaration is required. Its value of 0 is
    // irrelevant: the type and the constant that a check reads are given separately to the
    // semantic expression made from it.
    const ast::Expression* Literal() {
        return builder_.Create<ast::IntLiteralExpression>(Source{}, 0,
                                                          ast::IntLiteralExpression::Suffix::kNone);
    }

    /// An argument of @p type: constant @p value, or a runtime value when it is null.
    const sem::ValueExpression* Arg(const core::type::Type* type,
                                    const core::constant::Value* value) {
        // The stage follows from the pointer, so a constant stage always comes with a value and a
        // runtime stage never does. Tests pass null to get an argument that fails the
        // const-expression rules. The expression belongs to no statement and has no side effects.
        return builder_.create<sem::ValueExpression>(
            Literal(), type,
            value ? core::EvaluationStage::kConstant : core::EvaluationStage::kRuntime,
            /*statement=*/nullptr, value, /*has_side_effects=*/false);
    }
    // The core::i32 wrapper chooses the element type of the constant, which has to agree with the
    // type given to Arg. U32 does the same for unsigned values.
    const sem::ValueExpression* I32(int32_t v) {
        return Arg(Types().Get<core::type::I32>(), builder_.Constants().Get(core::i32(v)));
    }
    const sem::ValueExpression* U32(uint32_t v) {
        return Arg(Types().Get<core::type::U32>(), builder_.Constants().Get(core::u32(v)));
    }
    const sem::ValueExpression* Vec2I(int32_t x, int32_t y) {
        auto* type = Types().vec(Types().Get<core::type::I32>(), 2);
        // The elements are in x, y order, and the message for a bad offset counts them from 0:
        // Vec2I(0, -9) is reported as component 1.
        Vector<const core::constant::Value*, 2> elements{builder_.Constants().Get(core::i32(x)),
                                                         builder_.Constants().Get(core::i32(y))};
        return Arg(type, builder_.Constants().Composite(type, elements));
    }

    /// A call of the builtin named @p name with @p args, each with its parameter usage.
    const sem::Call* Call(
        std::string_view name,
        std::initializer_list<std::pair<Usage, const sem::ValueExpression*>> args) {
        Vector<sem::Parameter*, 4> params;
        Vector<const sem::ValueExpression*, 4> values;
        // Pushes one parameter and one value per round, so the two lists stay parallel and a
        // position found in one can be used in the other. A check can thus find the parameter with
        // a given usage and read the argument at the same index.
        for (auto& [usage, arg] : args) {
            // The index is the length before the push, which numbers the parameters from 0 in the
            // order given. The parameter type is taken from the argument, so the call never
            // contains a conversion.
            params.Push(builder_.create<sem::Parameter>(
                nullptr, static_cast<uint32_t>(params.Length()), arg->Type(), usage));
            values.Push(arg);
        }
        // The builtin is looked up by its WGSL name, but its signature is exactly what the test
        // supplies: a void result and only the listed parameters, with no overload behind it.
        // Tests can therefore leave out arguments that the real builtin would need, as the calls
        // with a lone offset do.
        auto* target = builder_.create<sem::BuiltinFn>(
            wgsl::ParseBuiltinFn(name), Types().Get<core::type::Void>(), params,
            core::EvaluationStage::kRuntime, /*supported_stages=*/7u, /*overload=*/nullptr);
        // Marked as runtime and without a constant, so the call itself is never a folded value,
        // even when its arguments are constants.
        return builder_.create<sem::Call>(Literal(), target, core::EvaluationStage::kRuntime,
                                          values, /*statement=*/nullptr, /*constant=*/nullptr,
                                          /*has_side_effects=*/false);
    }
};

TEST_F(ValidatorBuiltinCallTest, TextureOffsetAndComponent) {
    // Has the correct type, a vec2 of i32, and lacks only the value, so the report has to be about
    // the const-expression and not about the range or the type.
    auto* runtime_offset = Arg(Types().vec(Types().Get<core::type::I32>(), 2), nullptr);
    // The calls are built while the array is initialized, before the first check runs. That is
    // harmless because building a call adds no diagnostics; they come from the checks in the loop.
    struct Row {
        const sem::Call* call;
        const char* diagnostics;
    } rows[] = {
        {Call("textureSample", {{Usage::kNone, U32(0)}, {Usage::kOffset, Vec2I(7, -8)}}), ""},
        {Call("textureSample", {{Usage::kNone, U32(0)}, {Usage::kOffset, Vec2I(8, 0)}}),
         "error: each component of the offset argument must be at least -8 and at most 7. offset "
         "component 0 is 8\n"},
        {Call("textureSample", {{Usage::kNone, U32(0)}, {Usage::kOffset, Vec2I(0, -9)}}),
         "error: each component of the offset argument must be at least -8 and at most 7. offset "
         "component 1 is -9\n"},
        {Call("textureSample", {{Usage::kOffset, runtime_offset}}),
         "error: the offset argument must be a const-expression\n"},
        {Call("textureGather", {{Usage::kComponent, I32(3)}}), ""},
        {Call("textureGather", {{Usage::kComponent, I32(4)}}),
         "error: the component argument must be at least 0 and at most 3. component is 4\n"},
        {Call("textureLoad", {{Usage::kNone, I32(100)}}), ""},
    };
    for (auto& row : rows) {
        // An argument is judged by the usage of its parameter. Offsets pass from -8 to 7 and fail
        // at 8 and -9, and components pass at 3 and fail at 4. The textureLoad row passes with a
        // value of 100 because its parameter is neither an offset nor a component.
        EXPECT_EQ(validator_.CheckTextureBuiltinArguments(row.call), row.diagnostics[0] == '\0');
        EXPECT_EQ(TakeDiagnostics(), row.diagnostics);
    }
}

TEST_F(ValidatorBuiltinCallTest, LaneArguments) {
    // Used both for subgroupBroadcast, which must refuse a runtime lane, and for subgroupShuffle,
    // which must accept one.
    auto* runtime = Arg(Types().Get<core::type::U32>(), nullptr);
    // The value 1000 lies far above the lane limit of 128, so a pass further down can only mean
    // that the limit is not applied to an argument of abstract type.
    auto* abstract =
        Arg(Types().Get<core::type::AbstractInt>(), builder_.Constants().Get(core::AInt(1000)));
    // The lane has no usage of its own, so it is its place as the second argument that identifies
    // it. Swapping the two entries would make the checks look at the constant 1 instead.
    auto call = [&](const char* name, const sem::ValueExpression* lane) {
        return Call(name, {{Usage::kValue, I32(1)}, {Usage::kNone, lane}});
    };
    // The pair of 127 and 128 marks the limit exactly: the largest accepted index is one below the
    // number in the message.
    EXPECT_TRUE(validator_.CheckSubgroupBroadcast(call("subgroupBroadcast", U32(127))));
    EXPECT_FALSE(validator_.CheckSubgroupBroadcast(call("subgroupBroadcast", U32(128))));
    EXPECT_EQ(TakeDiagnostics(),
              "error: the sourceLaneIndex argument of subgroupBroadcast must be less than 128\n");
    EXPECT_FALSE(validator_.CheckSubgroupBroadcast(call("subgroupBroadcast", runtime)));
    EXPECT_EQ(TakeDiagnostics(),
              "error: the sourceLaneIndex argument of subgroupBroadcast must be a "
              "const-expression\n");
    // Expected to pass although 128 as u32 was refused above: the upper bound is checked for
    // concrete integer types only.
    EXPECT_TRUE(validator_.CheckSubgroupBroadcast(call("subgroupBroadcast", abstract)));

    // A quad has four members, so the ids run from 0 to 3. The calls try -1, 4 and 3 and expect a
    // separate message for each end of the range.
    EXPECT_FALSE(validator_.CheckQuadBroadcast(call("quadBroadcast", I32(-1))));
    EXPECT_EQ(TakeDiagnostics(),
              "error: the id argument of quadBroadcast must be greater than or equal to zero\n");
    EXPECT_FALSE(validator_.CheckQuadBroadcast(call("quadBroadcast", U32(4))));
    EXPECT_EQ(TakeDiagnostics(), "error: the id argument of quadBroadcast must be less than 4\n");
    EXPECT_TRUE(validator_.CheckQuadBroadcast(call("quadBroadcast", I32(3))));

    // The shuffle check takes the builtin as an argument of its own because one function serves
    // the whole group, and the builtin decides how the parameter is named in the message: "mask"
    // for the xor variant, "delta" for the up variant.
    const auto shuffle = wgsl::ParseBuiltinFn("subgroupShuffle");
    const auto xor_ = wgsl::ParseBuiltinFn("subgroupShuffleXor");
    const auto up = wgsl::ParseBuiltinFn("subgroupShuffleUp");
    // Unlike the broadcast above, a shuffle accepts a lane known only at run time. The range rules
    // can apply only to constants, which is why the two failing calls below use them.
    EXPECT_TRUE(validator_.CheckSubgroupShuffle(shuffle, call("subgroupShuffle", runtime)));
    EXPECT_FALSE(validator_.CheckSubgroupShuffle(xor_, call("subgroupShuffleXor", I32(-1))));
    EXPECT_EQ(TakeDiagnostics(),
              "error: the mask argument of subgroupShuffleXor must be greater than or equal to "
              "zero\n");
    EXPECT_FALSE(validator_.CheckSubgroupShuffle(up, call("subgroupShuffleUp", U32(128))));
    EXPECT_EQ(TakeDiagnostics(),
              "error: the delta argument of subgroupShuffleUp must be less than 128\n");
}

TEST_F(ValidatorBuiltinCallTest, Requirements) {
    // Made once and checked twice, so the change from failure to success can come only from the
    // extension added in between.
    auto* add = Call("subgroupAdd", {{Usage::kValue, I32(1)}});
    // Any subgroup builtin needs subgroups itself, even with subgroups_f16 listed.
    extensions_.Add(wgsl::Extension::kSubgroupsF16);
    // With only subgroups_f16 enabled the call is refused, and the message names 'subgroups' as
    // what is missing.
    EXPECT_FALSE(validator_.CheckBuiltinRequirements(add));
    EXPECT_EQ(TakeDiagnostics(),
              "error: cannot call built-in function 'subgroupAdd' without extension "
              "'subgroups'\n");
    extensions_.Add(wgsl::Extension::kSubgroups);
    EXPECT_TRUE(validator_.CheckBuiltinRequirements(add));

    auto* barrier = Call("textureBarrier", {});
    // The barrier passes first because the fixture allows all features. Only after the removal in
    // the next step does the same call fail, which separates the feature requirement from the
    // extension requirement tested before.
    EXPECT_TRUE(validator_.CheckBuiltinRequirements(barrier));
    allowed_.features.Remove(wgsl::LanguageFeature::kReadonlyAndReadwriteStorageTextures);
    EXPECT_FALSE(validator_.CheckBuiltinRequirements(barrier));
    EXPECT_EQ(TakeDiagnostics(),
              "error: built-in function 'textureBarrier' requires the "
              "'readonly_and_readwrite_storage_textures' language feature, which is not allowed "
              "in the current environment\n");
}

// Value constructors, built by hand until the resolver makes them from WGSL.
class ValidatorConstructorTest : public ValidatorBuiltinCallTest {
  protected:
    /// A constructor call with one argument of each of @p types.
    const ast::CallExpression* Ctor(std::initializer_list<const core::type::Type*> types) {
        // Filled in the order of the given types. An empty list is valid and yields a constructor
        // without arguments, which the tests use for the zero value.
        Vector<const ast::Expression*, 4> args;
        for (auto* type : types) {
            auto* arg = Literal();
            // The literal has only just been created, so the semantic table is made to hold a slot
            // for its node id before the entry is added. The two steps must stay in this order.
            builder_.Sem().EnsureNodeSlot(arg->node_id.value);
            // This link lets a check find the type of an argument from its syntax node. The
            // runtime value expression that Arg returns has a different literal as its own
            // declaration; what counts here is that it is stored under arg. Without the entry the
            // check would have no type for the argument.
            builder_.Sem().Add(arg, Arg(type, nullptr));
            args.Push(arg);
        }
        // The name "T" is only there to give the call a callee. The checks receive the constructed
        // type as a separate argument, so the name need not resolve to anything.
        auto* target = builder_.Expr(builder_.Ident(Source{}, "T"));
        return builder_.Create<ast::CallExpression>(Source{}, target, args);
    }
};

TEST_F(ValidatorConstructorTest, Arrays) {
    auto* i32 = Types().Get<core::type::I32>();
    auto* f32 = Types().Get<core::type::F32>();
    // An array of three i32: 3 times 4 bytes gives the size of 12. The tests then try fewer,
    // exactly as many and more arguments than that.
    auto* three = Types().Get<sem::Array>(i32, Types().Get<core::type::ConstantArrayCount>(3u), 4u,
                                          12u, 4u, 4u);
    // No arguments at all is accepted and is not reported as too few, because it constructs the
    // zero value. The count rule starts with the first argument.
    EXPECT_TRUE(validator_.CheckArrayConstructor(Ctor({}), three));
    EXPECT_TRUE(validator_.CheckArrayConstructor(Ctor({i32, i32, i32}), three));
    EXPECT_FALSE(validator_.CheckArrayConstructor(Ctor({i32, i32}), three));
    EXPECT_EQ(TakeDiagnostics(),
              "error: array constructor has too few elements: expected 3, found 2\n");
    EXPECT_FALSE(validator_.CheckArrayConstructor(Ctor({i32, i32, i32, i32}), three));
    EXPECT_EQ(TakeDiagnostics(),
              "error: array constructor has too many elements: expected 3, found 4\n");
    // Two things are wrong here, an f32 among i32 elements and two arguments instead of three, and
    // only the type error is expected. Element types are thus checked before the count, and the
    // check stops at the first failure.
    EXPECT_FALSE(validator_.CheckArrayConstructor(Ctor({i32, f32}), three));
    EXPECT_EQ(TakeDiagnostics(), "error: 'f32' cannot be used to construct an array of 'i32'\n");
    auto* runtime =
        Types().Get<sem::Array>(i32, Types().Get<core::type::RuntimeArrayCount>(), 4u, 4u, 4u, 4u);
    // The argument has the right element type, so the report must come from the missing length: a
    // runtime-sized array cannot be constructed from any number of values.
    EXPECT_FALSE(validator_.CheckArrayConstructor(Ctor({i32}), runtime));
    EXPECT_EQ(TakeDiagnostics(), "error: cannot construct a runtime-sized array\n");
}

TEST_F(ValidatorConstructorTest, SubgroupMatrices) {
    auto* f32 = Types().Get<core::type::F32>();
    // An 8 by 8 matrix has 64 components, yet its constructor takes no more than one value. The
    // tests therefore try none, one and two arguments instead of a full list.
    auto* matrix = Types().subgroup_matrix(core::SubgroupMatrixKind::kLeft, f32, 8, 8);
    EXPECT_TRUE(validator_.CheckSubgroupMatrixConstructor(Ctor({}), matrix));
    EXPECT_TRUE(validator_.CheckSubgroupMatrixConstructor(Ctor({f32}), matrix));
    // Both arguments have the right type, so only their number can be the reason for the refusal.
    EXPECT_FALSE(validator_.CheckSubgroupMatrixConstructor(Ctor({f32, f32}), matrix));
    EXPECT_EQ(TakeDiagnostics(),
              "error: subgroup_matrix constructor can only have zero or one elements\n");
    // A single argument satisfies the count, which leaves the mismatch between bool and the f32
    // components as the only possible error.
    EXPECT_FALSE(
        validator_.CheckSubgroupMatrixConstructor(Ctor({Types().Get<core::type::Bool>()}), matrix));
    EXPECT_EQ(TakeDiagnostics(),
              "error: 'bool' cannot be used to construct a subgroup matrix of 'f32'\n");
}

}  // namespace
}  // namespace lumo::resolver
