// Tests of operators on memory views, indexing, structure member access and swizzles: WGSL
// snippets and the exact diagnostics they give, and the types and values the accessors get.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver {
namespace {

using test::ResolveWgsl;

// Feeds short WGSL programs to the resolver and compares the diagnostic text that comes back,
// character for character, with an expected string. The rows of kAccessorCases become separately
// named instances of the Diagnostics test, and the expected text of a row also decides whether its
// program has to be valid. Rows about constant values state the value in the snippet with
// const_assert, so a wrong value surfaces as an unexpected diagnostic. The two tests at the end
// call ResolveWgsl directly, because one of them has to pass its own set of allowed features.
struct Case {
    const char* name;
    std::string wgsl;
    std::string diagnostics;  // empty: resolves without diagnostics
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter of a failing
// test; without a printer it would dump the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

class ResolverAccessorTest : public testing::TestWithParam<Case> {};

TEST_P(ResolverAccessorTest, Diagnostics) {
    auto r = ResolveWgsl(GetParam().wgsl);
    EXPECT_EQ(r.Diagnostics(), GetParam().diagnostics) << GetParam().wgsl;
    // A text with "error" in it demands an invalid program; an empty text, or one holding just
    // warnings or notes, demands a valid one.
    EXPECT_EQ(r.program.IsValid(), GetParam().diagnostics.find("error") == std::string::npos);
}

// Positions are line:column, counted from 1. In ConstIndexOutOfBoundsOfRuntimeValue the expression
// a[4] starts at column 41, so the index is at 43; in SwizzleBadCharacterAtItsColumn v is at 33
// and the bad q at 36.
const std::vector<Case> kAccessorCases = {
    // Indexing.
    {"ConstIndexOfConstArray", "const a = array(1, 2, 3);\nconst_assert a[2] == 3;", ""},
    {"ConstIndexOutOfBoundsOfRuntimeValue", "fn f() { var a : array<i32, 4>; let x = a[4]; }",
     "1:43 error: index 4 out of bounds [0..3]\n"},
    {"NegativeIndexOfVector", "fn f() { var v : vec3f; let x = v[-1]; }",
     "1:35 error: index -1 out of bounds [0..2]\n"},
    {"RuntimeIndexOfAbstractArray", "fn f() { var i = 1; let x = array(1.5, 2.5)[i]; }", ""},
    {"FloatIndex", "fn f() { var a : array<i32, 4>; let x = a[1.0f]; }",
     "1:43 error: index must be of type 'i32' or 'u32', found: 'f32'\n"},
    {"IndexOfScalar", "fn f() { let s = 1; let x = s[0]; }",
     "1:29 error: cannot index type 'i32'\n"},
    {"MatrixColumn", "const m = mat2x2(1.0, 2.0, 3.0, 4.0);\nconst_assert m[1][0] == 3.0;", ""},
    // Structure members.
    {"StructMember",
     "struct S { a : i32, b : f32 }\nconst s = S(1, 2.0);\nconst_assert s.b == 2.0;", ""},
    {"StructMemberNotFound", "struct S { a : i32 }\nfn f() { var s : S; let x = s.c; }",
     "2:29 error: struct member c not found\n"},
    {"MemberOfScalar", "fn f() { let s = 1; let x = s.c; }",
     "1:29 error: cannot index into expression of type 'i32'\n"},

    // Swizzles.
    {"ConstSwizzle", "const v = vec4(1, 2, 3, 4);\nconst_assert all(v.wzy == vec3(4, 3, 2));", ""},
    {"SwizzleMemberBeyondWidth", "fn f() { var v : vec3f; let x = v.xyzw; }",
     "1:35 error: invalid vector swizzle member\n"},
    {"SwizzleMixing", "fn f() { var v : vec3f; let x = v.xg; }",
     "1:35 error: invalid mixing of vector swizzle characters rgba with xyzw\n"},
    {"SwizzleBadCharacterAtItsColumn", "fn f() { var v : vec3f; let x = v.xq; }",
     "1:36 error: invalid vector swizzle character\n"},
    {"SwizzleSize", "fn f() { var v : vec4f; let x = v.xyzwx; }",
     "1:35 error: invalid vector swizzle size\n"},
    {"SingleSwizzleIsAssignable", "fn f() { var v : vec4f; v.y = 1.0; }", ""},
    {"MultiSwizzleIsAValue", "fn f() { var v : vec4f; v.xy = vec2f(); }",
     "1:25 error: cannot assign to value of type 'vec2<f32>'\n"},

    // Address-of and indirection.
    {"AddressOfVectorElement", "fn f() { var v : vec4f; let p = &v[0]; }",
     "1:34 error: cannot take the address of a vector component\n"},
    {"AddressOfSwizzleComponent", "fn f() { var v : vec4f; let p = &v.x; }",
     "1:34 error: cannot take the address of a vector component\n"},
    {"AddressOfArrayElement",
     "fn f() { var a : array<i32, 4>; let p : ptr<function, i32> = &a[1]; }", ""},
    {"AddressOfValue", "fn f() { let a = 1; let p = &a; }",
     "1:30 error: cannot take the address of 'let a'\n"},
    {"AddressOfHandle", "@group(0) @binding(0) var s : sampler;\nfn f() { let p = &s; }",
     "2:19 error: cannot take the address of 'var s' in handle address space\n"},
    {"DereferenceOfValue", "fn f() { let a = 1; let b = *a; }",
     "1:30 error: cannot dereference expression of type 'i32'\n"},
};

// The row names end up in the test names, so they have to be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Accessors,
                         ResolverAccessorTest,
                         testing::ValuesIn(kAccessorCases),
                         [](const auto& info) { return info.param.name; });

// With the pointer_composite_access feature allowed, indexing and member access through a
// pointer give references that can be assigned.
TEST(ResolverAccessorFeatureTest, PointerCompositeAccessGivesReferences) {
    // From the pointer p, p.a gives a reference to the array and [1] a reference to an i32, which
    // is what the assignment needs. No feature set is passed, so the test rests on the default of
    // the helper.
    auto r = ResolveWgsl(
        "struct S { a : array<i32, 4> }\n"
        "fn f() { var s : S; let p = &s; p.a[1] = 2; }");
    EXPECT_EQ(r.Diagnostics(), "");
    EXPECT_TRUE(r.program.IsValid());
}

// Without the feature, accessing through a pointer is refused at the accessor.
TEST(ResolverAccessorFeatureTest, PointerCompositeAccessNeedsTheFeature) {
    auto allowed = wgsl::AllowedFeatures::AllowAll();
    // Taking one feature out of the full set ties the expected error to that feature alone.
    allowed.features.Remove(wgsl::LanguageFeature::kPointerCompositeAccess);
    // Starts with a blank so that a position can be put straight in front of it.
    const char* kErr =
        " error: pointer composite access requires the pointer_composite_access language "
        "feature, which is not allowed in the current environment\n";
    auto index =
        ResolveWgsl("fn f() { var a : array<i32, 4>; let p = &a; let x = p[0]; }", allowed);
    // The accessor p[0] starts at column 53 and its index is at 55, so the error points at the
    // accessor as a whole. Likewise p.x below starts at column 45.
    EXPECT_EQ(index.Diagnostics(), std::string("1:53") + kErr);
    auto member = ResolveWgsl("fn f() { var v : vec4f; let p = &v; let x = p.x; }", allowed);
    EXPECT_EQ(member.Diagnostics(), std::string("1:45") + kErr);
}

}  // namespace
}  // namespace lumo::resolver
