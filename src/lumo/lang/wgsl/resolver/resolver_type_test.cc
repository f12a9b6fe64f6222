// Tests of type resolution, array and structure layout, address-space usage and directives.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver {
namespace {

using test::ResolveWgsl;

// Checks what the WGSL resolver accepts, what it reports and what it computes for types.
// Table-driven cases hand a source string to ResolveWgsl and compare the whole diagnostic text,
// with some sources generated by AliasChain to reach the nesting limit. The remaining tests
// resolve a module that must be valid, then read semantic information back from it: the identity
// of builtin types, array and structure layout, and diagnostic severities. They share no state,
// since each test resolves its own program.
struct ResolverTypeCase {
    // Also becomes the suffix of the GoogleTest test name, so it must be unique in the table and
    // made only of letters, digits and underscores.
    const char* name;
    // Held as a std::string because the nesting cases assemble their source at run time with
    // AliasChain instead of using a literal.
    std::string wgsl;
    std::string diagnostics;  // empty: resolves without diagnostics
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ResolverTypeCase. Without it, a parameter would be printed as a dump of its raw bytes.
void PrintTo(const ResolverTypeCase& c, std::ostream* out) {
    *out << c.name;
}

// The fixture adds no setup of its own; it only gives the test body access to the current case
// through GetParam().
class ResolverTypeDiagnosticsTest : public testing::TestWithParam<ResolverTypeCase> {};

// Runs once for each table entry. Both checks are EXPECT, so a wrong message and a wrong validity
// are reported together.
TEST_P(ResolverTypeDiagnosticsTest, Diagnostics) {
    auto r = ResolveWgsl(GetParam().wgsl);
    // The match is exact, including positions, the order of messages, notes and the final newline.
    // Positions are line:column counted from 1: in "var<workgroup> a : atomic<i32, u32>;" the word
    // atomic starts at column 20, hence "1:20". Inserting even a space into a case's source can
    // therefore change its expected text.
    EXPECT_EQ(r.Diagnostics(), GetParam().diagnostics) << GetParam().wgsl;
    // Validity is derived from the expected text: a case that lists only warnings, such as
    // DirectiveUnrecognizedRule, must still give a valid program. Because this is a plain
    // substring search, the text of a case meant to be valid must not contain "error" anywhere,
    // not even inside a quoted name.
    EXPECT_EQ(r.program.IsValid(), GetParam().diagnostics.find("error") == std::string::npos);
}

/// @p depth aliases, each an array of one element of the previous one, the first of @p inner.
/// (Nesting the template lists directly would reach the parser's recursion limit first.)
std::string AliasChain(const std::string& inner, int depth) {
    // For inner "i32" and depth 2 the result is "alias A1 = array<i32, 1>;" and "alias A2 =
    // array<A1, 1>;", each ended by a newline. A depth of 0 gives an empty string.
    std::string out;
    std::string previous = inner;
    for (int i = 1; i <= depth; ++i) {
        // One alias per line, so alias number i sits on line i of the chain and its array type
        // starts at column 14 once i has three digits. The nesting cases rely on this: "256:14"
        // points at the array in A256.
        out += "alias A" + std::to_string(i) + " = array<" + previous + ", 1>;\n";
        // The next alias refers to this one by name, which is what deepens the type by one level
        // per iteration.
        previous = "A" + std::to_string(i);
    }
    return out;
}

const std::vector<ResolverTypeCase> kResolverTypeCases = {
    // Template argument counts: "arguments" is plural for every count.
    {"AtomicWithoutArguments", "var<workgroup> a : atomic<i32, u32>;",
     "1:20 error: 'atomic' requires 1 template arguments\n"},
    // Without a template list the error points just past the name.
    {"AtomicWithoutTemplateList", "var<workgroup> a : atomic;",
     "1:26 error: expected '<' for 'atomic'\n"},
    {"SampledTextureWithoutTemplateList", "@group(0) @binding(0) var t : texture_2d;",
     "1:41 error: expected '<' for 'texture_2d'\n"},
    {"StorageTextureWithoutTemplateList", "@group(0) @binding(0) var t : texture_storage_2d;",
     "1:49 error: expected '<' for 'texture_storage_2d'\n"},
    {"AtomicOfF32", "var<workgroup> a : atomic<f32>;",
     "1:27 error: 'atomic' only supports 'i32' or 'u32' types\n"},
    {"VectorOfVector", "var<private> a : vec2<vec2<f32>>;",
     "1:18 error: vector element type must be 'bool', 'f32', 'f16', 'i32' or 'u32'\n"},
    {"PtrTooFewArguments", "fn f(p : ptr<function>) {}",
     "1:10 error: 'ptr' requires at least 2 template arguments\n"},
    {"ArrayTooManyArguments", "var<private> a : array<i32, 2, 3>;",
     "1:18 error: 'array' requires at most 2 template arguments\n"},
    {"ScalarWithTemplate", "var<private> a : i32<f32>;",
     "1:18 error: type 'i32' does not take template arguments\n"},
    {"UnresolvedAccess", "var<storage, raed> a : i32;",
     "1:14 error: unresolved access 'raed'\n"
     "1:14 note: Did you mean 'read'?\nPossible values: 'read', 'read_write', 'write'\n"},
    {"UnresolvedTexelFormat", "var t : texture_storage_2d<rgba8unrom, write>;",
     "1:28 error: unresolved texel format 'rgba8unrom'\n"
     "1:28 note: Did you mean 'rgba8unorm'?\nPossible values: 'bgra8unorm', 'r32float', "
     "'r32sint', 'r32uint', 'r8unorm', 'rg32float', 'rg32sint', 'rg32uint', 'rgba16float', "
     "'rgba16sint', 'rgba16uint', 'rgba32float', 'rgba32sint', 'rgba32uint', 'rgba8sint', "
     "'rgba8snorm', 'rgba8uint', 'rgba8unorm'\n"},
    {"Textures",
     "@group(0) @binding(0) var t1 : texture_2d<f32>;\n"
     "@group(0) @binding(1) var t2 : texture_depth_cube;\n"
     "@group(0) @binding(2) var t3 : texture_storage_3d<r32uint, read_write>;\n"
     "@group(0) @binding(3) var t4 : texture_external;\n"
     "@group(0) @binding(4) var s : sampler;",
     ""},

    // Arrays.
    {"ArrayCountZero", "var<private> a : array<i32, 0>;",
     "1:29 error: array count (0) must be greater than 0\n"},
    {"ArrayCountNotInteger", "var<private> a : array<i32, 1.5>;",
     "1:29 error: array count must evaluate to a constant integer expression, but is type "
     "'f32'\n"},
    {"ArrayByteSize", "var<storage> a : array<vec4<f32>, 300000000>;",
     "1:35 error: array byte size (0x11e1a3000) must not exceed 0xffffffff bytes\n"},
    {"ArrayNestingDepth255", AliasChain("i32", 255), ""},
    {"ArrayNestingDepth256", AliasChain("i32", 256),
     "256:14 error: array has nesting depth of 256, maximum is 255\n"},
    {"VectorCountsOneTowardsNesting", AliasChain("vec2<i32>", 254), ""},
    {"VectorCountsOneTowardsNestingAbove", AliasChain("vec2<i32>", 255),
     "255:14 error: array has nesting depth of 256, maximum is 255\n"},
    {"MatrixCountsTwoTowardsNesting", AliasChain("mat2x2<f32>", 254),
     "254:14 error: array has nesting depth of 256, maximum is 255\n"},
    {"StructuresCountTowardsNesting",
     "struct S { m : " + std::string("array<i32, 1>") + " }\n" + AliasChain("S", 253), ""},
    {"StructuresCountTowardsNestingAbove",
     "struct S { m : " + std::string("array<i32, 1>") + " }\n" + AliasChain("S", 254),
     "255:14 error: array has nesting depth of 256, maximum is 255\n"},
    {"RuntimeArrayOutsideStorage", "var<private> a : array<i32>;",
     "1:18 error: runtime-sized arrays can only be used in the <storage> address space\n"},
    {"RuntimeArrayInStorage", "@group(0) @binding(0) var<storage> a : array<i32>;", ""},
    {"LargeArrayOutsideStorage", "var<private> a : array<i32, 65536>;",
     "1:18 error: array count (65536) must be less than 65536\n"},
    {"LargeArrayInStorage", "@group(0) @binding(0) var<storage> a : array<i32, 65536>;", ""},
    {"NonHostShareableInUniform", "@group(0) @binding(0) var<uniform> a : bool;",
     "1:40 error: type 'bool' cannot be used in address space 'uniform' as it is "
     "non-host-shareable\n"},
    {"NonHostShareableStructMember",
     "struct S { a : i32, b : bool }\n@group(0) @binding(0) var<storage> s : S;",
     "1:25 error: type 'bool' cannot be used in address space 'storage' as it is "
     "non-host-shareable\n"
     "1:21 note: while analyzing structure member S.b\n"},
    {"PointerToRuntimeArrayInFunction", "fn f(p : ptr<function, array<i32>>) {}",
     "1:24 error: runtime-sized arrays can only be used in the <storage> address space\n"
     "1:10 note: while instantiating 'ptr<function, array<i32>, read_write>'\n"},

    // Structures.
    {"AlignNotPowerOfTwo", "struct S { @align(3) a : f32 }",
     "1:13 error: @align value must be a positive, power-of-two integer\n"},
    {"SizeTooSmall", "struct S { @size(2) a : f32 }",
     "1:13 error: @size must be at least as big as the type's size (4)\n"},
    {"MemberRedefinition", "struct S { a : f32, a : i32 }",
     "1:21 error: redefinition of 'a'\n1:12 note: previous definition is here\n"},
    {"StructSize", "struct S { a : array<vec4<f32>, 200000000>, b : array<vec4<f32>, 200000000> }",
     "1:1 error: struct size (0x17d784000) must not exceed 0xffffffff bytes\n"},

    // Directives.
    {"DirectiveUnrecognizedRule", "diagnostic(off, derivative_uniformty);",
     "1:17 warning: unrecognized diagnostic rule 'derivative_uniformty'\n"
     "Did you mean 'derivative_uniformity'?\n"
     "Possible values: 'derivative_uniformity', 'subgroup_uniformity'\n"},
    {"DirectiveUnrecognizedQuorvexRule", "diagnostic(off, quorvex.unreachable_cod);",
     "1:17 warning: unrecognized diagnostic rule 'quorvex.unreachable_cod'\n"
     "Did you mean 'quorvex.unreachable_code'?\n"
     "Possible values: 'quorvex.subgroup_matrix_uniformity', 'quorvex.unreachable_code'\n"},
    {"DirectiveForeignCategoryIgnored", "diagnostic(off, other.anything);", ""},
    {"ConflictingDirectives",
     "diagnostic(off, derivative_uniformity);\ndiagnostic(warning, derivative_uniformity);",
     "2:21 error: conflicting diagnostic directive\n"
     "1:17 note: severity of 'derivative_uniformity' set to 'off' here\n"},
    {"RepeatedDirectives",
     "diagnostic(off, derivative_uniformity);\ndiagnostic(off, derivative_uniformity);", ""},
    {"DuplicateAttributes",
     "@diagnostic(off, derivative_uniformity) @diagnostic(off, derivative_uniformity) fn f() {}",
     "1:58 error: duplicate diagnostic attribute\n"
     "1:18 note: first attribute declared here\n"},
    {"SubgroupsF16WithoutSubgroups", "enable f16;\nenable subgroups_f16;",
     "2:8 error: extension 'subgroups_f16' cannot be used without extension 'subgroups'\n"},
};

// Turns every table entry into a separate test, so one case can be run or filtered by its name.
INSTANTIATE_TEST_SUITE_P(Resolver,
                         ResolverTypeDiagnosticsTest,
                         testing::ValuesIn(kResolverTypeCases),
                         [](const testing::TestParamInfo<ResolverTypeCase>& info) {
                             // Replaces GoogleTest's default numeric suffix, which would shift
                             // whenever a case is inserted in the table.
                             return std::string(info.param.name);
                         });

// A builtin type name written without template arguments names the same type at each use, and
// only that type, whatever was written before it; its templated spelling is the same type.
TEST(ResolverBuiltinTypeNameTest, EachUseOfAPlainNameNamesItsOwnType) {
    // Declarations with f32, i32 and f16 elements are interleaved, and vec3f, vec3i and f32 each
    // return after other names. A resolver that reused the type of an earlier name would give at
    // least one variable the wrong type.
    auto r = ResolveWgsl(R"(
enable f16;
var<private> a : vec3f;
var<private> b : vec3i;
var<private> c : vec3f;
var<private> d : f32;
var<private> e : vec3<f32>;
var<private> f : f16;
var<private> g : vec3h;
var<private> h : mat2x2f;
var<private> i : f32;
var<private> j : vec3i;
var<private> k : mat2x2<f32>;
var<private> l : array<vec3f, 2>;
)");
    // ASSERT stops the test here with the diagnostics as its message, since the lookups below only
    // make sense on a resolved program.
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    struct Expected {
        const char* name;
        const char* type;
    };
    // The expected names use the templated spelling throughout, also for variables declared with a
    // short name: g is declared as vec3h and is expected as vec3<f16>. The alias inside an array
    // is expanded as well, as l shows.
    for (const Expected& e : {Expected{"a", "vec3<f32>"}, Expected{"b", "vec3<i32>"},
                              Expected{"c", "vec3<f32>"}, Expected{"d", "f32"},
                              Expected{"e", "vec3<f32>"}, Expected{"f", "f16"},
                              Expected{"g", "vec3<f16>"}, Expected{"h", "mat2x2<f32>"},
                              Expected{"i", "f32"}, Expected{"j", "vec3<i32>"},
                              Expected{"k", "mat2x2<f32>"},
                              Expected{"l", "array<vec3<f32>, 2>"}}) {
        EXPECT_EQ(r.GlobalStoreType(e.name)->FriendlyName(), e.type) << e.name;
    }
    // Types are unique: the three spellings of vec3<f32> name one type.
    EXPECT_EQ(r.GlobalStoreType("a"), r.GlobalStoreType("c"));
    // This compares the type objects themselves, which is stricter than the loop above: two
    // separate objects that both print as vec3<f32> would pass there and fail here.
    EXPECT_EQ(r.GlobalStoreType("a"), r.GlobalStoreType("e"));
}

TEST(ResolverLayoutTest, ArrayStridesAndSizes) {
    auto r = ResolveWgsl(R"(
override n : i32 = 4;
var<private> a : array<vec3<f32>, 2>;
var<private> b : array<f32, 3>;
@group(0) @binding(0) var<storage> c : array<vec2<f32>>;
var<workgroup> d : array<i32, n>;
)");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* a = r.GlobalStoreType("a")->As<sem::Array>();
    ASSERT_NE(a, nullptr);
    // A vec3<f32> has size 12 but alignment 16, so the stride is 12 rounded up to 16, and two
    // elements take 32 bytes.
    EXPECT_EQ(a->Stride(), 16u);
    EXPECT_EQ(a->Size(), 32u);
    EXPECT_EQ(a->Align(), 16u);
    auto* b = r.GlobalStoreType("b")->As<sem::Array>();
    // An f32 has size and alignment 4, so elements are packed without padding: 3 * 4 = 12 bytes.
    EXPECT_EQ(b->Stride(), 4u);
    EXPECT_EQ(b->Size(), 12u);
    auto* c = r.GlobalStoreType("c")->As<sem::Array>();
    EXPECT_EQ(c->Stride(), 8u);
    EXPECT_EQ(c->Size(), 8u);  // one stride for a runtime-sized array
    auto* d = r.GlobalStoreType("d")->As<sem::Array>();
    // The count stays a reference to the override n and is not folded to its default of 4, because
    // an override can be given another value at pipeline creation.
    ASSERT_TRUE(d->Count()->Is<sem::NamedOverrideArrayCount>());
    // With no fixed count the size is reported as 0, not 4 * 4 = 16. The stride depends only on
    // the element type and is known regardless.
    EXPECT_EQ(d->Size(), 0u);
    EXPECT_EQ(d->Stride(), 4u);
    // The variable collects the override that sizes its type.
    auto* dvar = r.program.Sem().Get<sem::GlobalVariable>(r.Global("d"));
    ASSERT_EQ(dvar->TransitivelyReferencedOverrides().Length(), 1u);
}

TEST(ResolverLayoutTest, StructureMembersWithOffsetAlignAndSize) {
    auto r = ResolveWgsl(R"(
struct S {
  a : f32,
  b : vec3<f32>,
  @align(32) c : i32,
  @size(20) d : u32,
  e : f32,
}
struct T {
  x : f32,
  @align(8) y : f32,
}
var<private> s : S;
var<private> t : T;
)");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* s = r.GlobalStoreType("s")->As<core::type::Struct>();
    ASSERT_NE(s, nullptr);
    // Gathering the values into vectors lets one comparison also check the member count, and a
    // failure prints the complete layout.
    std::vector<uint32_t> offsets, sizes;
    for (auto* m : s->Members()) {
        offsets.push_back(m->Offset());
        sizes.push_back(m->Size());
    }
    // Each offset is the end of the previous member rounded up to the member's alignment. a ends
    // at 4, so b with alignment 16 goes to 16 and ends at 28; c is moved to 32 by @align(32) and
    // ends at 36; d starts there and is stretched to 20 bytes by @size(20), which puts e at 56.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 16, 32, 36, 56}));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{4, 12, 4, 20, 4}));
    // The structure takes the largest member alignment, here the 32 from @align on c. The last
    // member ends at 60, which rounds up to a size of 64.
    EXPECT_EQ(s->Align(), 32u);
    EXPECT_EQ(s->Size(), 64u);
    auto* t = r.GlobalStoreType("t")->As<core::type::Struct>();
    // x ends at 4 and @align(8) moves y to 8. y ends at 12, and the structure's alignment of 8
    // rounds the size up to 16.
    EXPECT_EQ(t->Members()[1]->Offset(), 8u);
    EXPECT_EQ(t->Size(), 16u);
}

TEST(ResolverDirectiveTest, ModuleAndFunctionSeverities) {
    auto r = ResolveWgsl(R"(
diagnostic(off, derivative_uniformity);
diagnostic(error, quorvex.unreachable_code);
@diagnostic(info, subgroup_uniformity) fn f() {}
)");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* module = r.program.Sem().Module();
    // Get yields a pointer that is null for a rule not in the map. Mapping that to kUndefined
    // makes a missing rule show up as a failed comparison instead of a null dereference.
    auto severity = [](const wgsl::DiagnosticRuleSeverities& map, wgsl::DiagnosticRule rule) {
        auto* s = map.Get(rule);
        return s ? *s : wgsl::DiagnosticSeverity::kUndefined;
    };
    const wgsl::DiagnosticRule derivative{wgsl::CoreDiagnosticRule::kDerivativeUniformity};
    const wgsl::DiagnosticRule subgroup{wgsl::CoreDiagnosticRule::kSubgroupUniformity};
    const wgsl::DiagnosticRule unreachable{wgsl::QuorvexDiagnosticRule::kUnreachableCode};
    EXPECT_EQ(severity(module->DiagnosticSeverities(), derivative), wgsl::DiagnosticSeverity::kOff);
    // No directive in the source names this rule at module scope, so kError is its default. It
    // also shows that the attribute on f, which sets the rule to info, does not leak into the
    // module's map.
    EXPECT_EQ(severity(module->DiagnosticSeverities(), subgroup), wgsl::DiagnosticSeverity::kError);
    EXPECT_EQ(severity(module->DiagnosticSeverities(), unreachable),
              wgsl::DiagnosticSeverity::kError);
    auto* f = r.program.Sem().Get<sem::Function>(r.Global("f"));
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->DiagnosticSeverities(), nullptr);
    // The function's map holds just the rule set by its own attribute; the module's severities are
    // not copied into it.
    EXPECT_EQ(f->DiagnosticSeverities()->Count(), 1u);
    EXPECT_EQ(severity(*f->DiagnosticSeverities(), subgroup), wgsl::DiagnosticSeverity::kInfo);
}

}  // namespace
}  // namespace lumo::resolver
