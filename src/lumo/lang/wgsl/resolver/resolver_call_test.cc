// Tests of calls, value constructors and constant operators: WGSL snippets and the exact
// diagnostics they give, constant values checked through const_assert, and the call targets the
// semantic model shares.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver {
namespace {

using test::ResolveWgsl;

// One row of the tables below. The name becomes part of the gtest test name, so it must be unique
// within its table and use just letters, digits and underscores. The expected diagnostics are the
// complete text, with line, column, notes and the final newline.
struct ResolverCallCase {
    const char* name;
    std::string wgsl;
    std::string diagnostics;  // empty: resolves without diagnostics
};

// gtest prints a failing parameter through this operator, which it finds by argument-dependent
// lookup. It therefore has to stay in the namespace of ResolverCallCase; elsewhere gtest would
// fall back to its own printing of the struct.
std::ostream& operator<<(std::ostream& out, const ResolverCallCase& c) {
    return out << c.name;
}

// The fixture holds no state of its own. Both tables run through it, so a new group of rows needs
// just another vector and another instantiation.
class ResolverCallTest : public testing::TestWithParam<ResolverCallCase> {};

// Resolves the row's snippet and compares the outcome twice: the text of the diagnostics, then the
// validity of the program.
TEST_P(ResolverCallTest, Diagnostics) {
    auto r = ResolveWgsl(GetParam().wgsl);
    // The whole text is compared, so a moved column, a changed note or an additional warning fails
    // the row. The snippet is streamed in because the diagnostics alone do not show the source
    // they refer to.
    EXPECT_EQ(r.Diagnostics(), GetParam().diagnostics) << GetParam().wgsl;
    // Expected validity is derived from the expected text instead of being stored in the row. A
    // row listing nothing but warnings expects a valid program, as long as the word "error"
    // appears nowhere in its text.
    EXPECT_EQ(r.program.IsValid(), GetParam().diagnostics.find("error") == std::string::npos);
}

// Constant operators fold to WGSL's values; each row's const_assert holds or the row fails.
const std::vector<ResolverCallCase> kOperatorCases = {
    {"I32AddWraps", "const_assert 2147483647i + 1i == i32(-2147483648);", ""},
    {"U32SubWraps", "const_assert 0u - 1u == 4294967295u;", ""},
    {"AIntAddOverflows", "const c = 9223372036854775807 + 1;",
     "1:11 error: '9223372036854775807 + 1' cannot be represented as 'abstract-int'\n"},
    {"I32NegationOfMin", "const_assert -i32(-2147483648) == i32(-2147483648);", ""},
    {"I32DivideByZero", "const c = 1i / 0i;", "1:11 error: integer division by zero is invalid\n"},
    {"I32RemainderSigns", "const_assert -7i % 3i == -1i && 7i % -3i == 1i && -7i / 2i == -3i;", ""},
    {"AFloatRemainder", "const_assert -5.5 % 2.0 == -1.5 && 5.5 % 2.0 == 1.5;", ""},
    {"ShiftLeftSignChange", "const c = 1i << 31u;",
     "1:11 error: shift left operation results in sign change\n"},
    {"ShiftLeftInRange", "const_assert -1i << 31u == i32(-2147483648) && 1i << 30u == 1073741824i;",
     ""},
    {"U32ShiftLeft", "const_assert 1u << 31u == 2147483648u;", ""},
    {"U32ShiftLeftOverflows", "const c = 2147483648u << 1u;",
     "1:11 error: '2147483648 << 1' cannot be represented as 'u32'\n"},
    {"AIntShifts", "const_assert 1 << 62 == 4611686018427387904 && 0 << 100 == 0;", ""},
    {"AIntShiftRight", "const_assert -1 >> 100 == -1 && 5 >> 64 == 0 && -8i >> 1u == -4i;", ""},
    {"VectorEquality",
     "const_assert all((vec3(1i, 2i, 3i) == vec3(1i, 5i, 3i)) == vec3(true, false, true));", ""},
    {"MatrixTimesVector",
     "const m = mat2x2(1.0, 2.0, 3.0, 4.0);\nconst v = vec2(5.0, 6.0);\n"
     "const_assert all(m * v == vec2(23.0, 34.0)) && all(v * m == vec2(17.0, 39.0));",
     ""},
    {"ShortCircuitAndOfRuntimeIsConstant", "fn f() { var b = true; const_assert !(false && b); }",
     ""},

    // Builtin calls and their partial constant checks.
    {"ClampLowAboveHighWithRuntimeValue", "fn f() { var x = 1.0; let y = clamp(x, 2.0, 1.0); }",
     "1:31 error: clamp called with 'low' (2.0) greater than 'high' (1.0)\n"},
    {"ClampRuntimeValueInOrder", "fn f() { var x = 1.0; let y = clamp(x, 1.0, 2.0); }", ""},
    {"ExtractBitsOffsetPlusCountTooLarge",
     "fn f() { var x = 1i; let y = extractBits(x, 30u, 4u); }",
     "1:30 error: 'offset' + 'count' must be less than or equal to the bit width of 'e'\n"},
    {"IgnoredBuiltinResult", "fn f() { var x = 1.0; sin(x); }",
     "1:23 error: ignoring return value of builtin 'sin'\n"},
    {"IgnoredConstructor", "fn f() { vec2f(); }",
     "1:10 error: value constructor evaluated but not used\n"},
    {"IgnoredConversion", "fn f() { var x = 1; f32(x); }",
     "1:21 error: value conversion evaluated but not used\n"},

    // A call signature met again takes the overload chosen the first time: template arguments
    // and argument types tell overloads apart, and what is folded stays folded.
    {"BitcastTemplateArgumentsChooseOverload",
     "const_assert bitcast<u32>(1.0f) == 0x3f800000u && bitcast<i32>(1.0f) == 0x3f800000i;\n"
     "const_assert bitcast<u32>(2.0f) == 0x40000000u;",
     ""},
    {"ConstructorTemplateArgumentsChooseOverload",
     "const_assert vec2<i32>(1, 2).y == 2i && vec2<u32>(1, 2).y == 2u && vec2(1, 2).y == 2;\n"
     "const_assert vec2<u32>(3, 4).x == 3u;",
     ""},
    {"RepeatedSignaturesAcrossStages",
     "const a = vec3(1, 2, 3);\n"
     "fn f() { var x = 1i; let b = vec3(x, x, x) + vec3(1, 2, 3); let c = max(x, 2);\n"
     "  const_assert all(vec3(1, 2, 3) == a) && max(1, 2) == 2 && max(7, 5) == 7; }",
     ""},

    // Array and structure constructors.
    {"InferredArrayOfU32", "const a = array(1, 2u);\nconst_assert a[0] == 1u;", ""},
    {"InferredArrayAbstractFloat", "const a = array(1, 2.5);\nconst_assert a[0] == 1.0;", ""},
    {"InferredArrayNoCommonType", "fn f() { var a = array(1u, 2i, 3u); }",
     "1:18 error: cannot infer common array element type from constructor arguments\n"
     "1:24 note: argument 0 is of type 'u32'\n"
     "1:28 note: argument 1 is of type 'i32'\n"},
    {"ArrayTooFewElements", "fn f() { var a = array<i32, 3>(1, 2); }",
     "1:18 error: array constructor has too few elements: expected 3, found 2\n"},
    {"ArrayWrongElementType", "fn f() { var a = array<i32, 2>(1, 2.5); }",
     "1:35 error: cannot convert value of type 'abstract-float' to type 'i32'\n"},
    {"ArrayElementOfWrongConcreteType", "fn f() { var a = array<i32, 2>(1, 2u); }",
     "1:35 error: 'u32' cannot be used to construct an array of 'i32'\n"},
    {"ArrayZeroValue", "const a = array<i32, 3>();\nconst_assert a[2] == 0;", ""},
    {"RuntimeSizedArrayConstructor",
     "struct S { a : array<i32> }\nfn f() { let a = array<i32>(); }",
     "2:18 error: cannot construct a runtime-sized array\n"},
    {"StructTooFewInputs", "struct S { a : i32, b : f32 }\nfn f() { var s = S(1); }",
     "2:18 error: structure constructor has too few inputs: expected 2, found 1\n"},
    {"StructMemberTypeMismatch", "struct S { a : i32, b : f32 }\nfn f() { var s = S(1, 2u); }",
     "2:23 error: type in structure constructor does not match struct member type: expected "
     "'f32', found 'u32'\n"},
    {"SampleShader",
     "@vertex fn vs(@builtin(vertex_index) VertexIndex : u32) -> @builtin(position) vec4f {\n"
     "  var pos = array(vec2f(0.0, 0.5), vec2f(-0.5, -0.5), vec2f(0.5, -0.5));\n"
     "  return vec4f(pos[VertexIndex], 0, 1);\n}\n"
     "@fragment fn fs() -> @location(0) vec4f { return vec4f(1, 0, 0, 1); }",
     ""},
};

// The lambda turns the row's name into the test name, as in
// Calls/ResolverCallTest.Diagnostics/I32AddWraps; without it gtest would number the rows. In the
// MatrixTimesVector row the matrix arguments fill columns, (1, 2) and (3, 4): m * v is 5 * (1, 2)
// + 6 * (3, 4) = (23, 34), while v * m takes the dot product with each column, 5 + 12 = 17 and 15
// + 24 = 39.
INSTANTIATE_TEST_SUITE_P(Calls,
                         ResolverCallTest,
                         testing::ValuesIn(kOperatorCases),
                         [](const auto& info) { return info.param.name; });

// Builtin calls the validator refuses: extensions, constant texture arguments, lane arguments,
// results that are missing or left unused.
constexpr const char* kTextures =
    "@group(0) @binding(0) var t : texture_2d<f32>;\n"
    "@group(0) @binding(1) var s : sampler;\n";
const std::vector<ResolverCallCase> kBuiltinCheckCases = {
    {"MustUseFunction", "@must_use fn g() -> i32 { return 1; }\nfn f() { g(); }",
     "2:10 error: ignoring return value of function 'g' annotated with '@must_use'\n"
     "1:11 note: function 'g' declared here\n"},
    {"TextureOffsetInRange",
     std::string(kTextures) +
         "fn f() { let c = textureSampleLevel(t, s, vec2f(), 0.0, vec2i(-8, 7)); }",
     ""},
    {"TextureOffsetComponentTooLarge",
     std::string(kTextures) +
         "fn f() { let c = textureSampleLevel(t, s, vec2f(), 0.0, vec2i(0, 8)); }",
     "3:57 error: each component of the offset argument must be at least -8 and at most 7. "
     "offset component 1 is 8\n"},
    {"TextureOffsetNotConstant",
     std::string(kTextures) +
         "fn f() { let o = vec2i(); let c = textureSampleLevel(t, s, vec2f(), 0.0, o); }",
     "3:74 error: the offset argument must be a const-expression\n"},
    {"TextureGatherComponentFour",
     std::string(kTextures) + "fn f() { let c = textureGather(4, t, s, vec2f()); }",
     "3:32 error: the component argument must be at least 0 and at most 3. component is 4\n"},
    {"SubgroupBuiltinWithoutEnable", "fn f() { let x = subgroupAdd(1.0f); }",
     "1:18 error: cannot call built-in function 'subgroupAdd' without extension 'subgroups'\n"},
    {"SubgroupBroadcastLaneLimit",
     "enable subgroups;\nfn f() { let x = subgroupBroadcast(1.0f, 128u); }",
     "2:42 error: the sourceLaneIndex argument of subgroupBroadcast must be less than 128\n"},
    {"SubgroupBroadcastLastLane",
     "enable subgroups;\nfn f() { let x = subgroupBroadcast(1.0f, 127u); }", ""},
    // The abstract lane index is converted to the parameter's type before the check.
    {"SubgroupBroadcastConvertedAbstractLane",
     "enable subgroups;\nfn f() { let x = subgroupBroadcast(1.0f, 200); }",
     "2:42 error: the sourceLaneIndex argument of subgroupBroadcast must be less than 128\n"},
    {"SubgroupShuffleRuntimeLane",
     "enable subgroups;\nfn f() { var i = 3u; let x = subgroupShuffle(1.0f, i); }", ""},
    {"SubgroupShuffleNegativeLane",
     "enable subgroups;\nfn f() { let x = subgroupShuffle(1.0f, -1i); }",
     "2:40 error: the sourceLaneIndex argument of subgroupShuffle must be greater than or equal "
     "to zero\n"},
    {"SubgroupShuffleXorMaskLimit",
     "enable subgroups;\nfn f() { let x = subgroupShuffleXor(1.0f, 128u); }",
     "2:43 error: the mask argument of subgroupShuffleXor must be less than 128\n"},
    {"QuadBroadcastNegativeId", "enable subgroups;\nfn f() { let x = quadBroadcast(1.0f, -1i); }",
     "2:38 error: the id argument of quadBroadcast must be greater than or equal to zero\n"},
    {"VoidBuiltinAsValue", "fn f() { let x = workgroupBarrier(); }",
     "1:18 error: builtin function 'workgroupBarrier' does not return a value\n"},
    {"VoidBuiltinAsStatement", "fn f() { workgroupBarrier(); }", ""},
};

// The prefix has to differ from the "Calls" prefix above, because both instantiate the same
// fixture. It also keeps the names apart if a row here shares its name with a row of the other
// table.
INSTANTIATE_TEST_SUITE_P(BuiltinChecks,
                         ResolverCallTest,
                         testing::ValuesIn(kBuiltinCheckCases),
                         [](const auto& info) { return info.param.name; });

// The call target of the initializer of the @p index-th statement of function @p fn.
const sem::Call* InitializerCall(const test::Resolved& r, const char* fn, size_t index) {
    // The name must be that of a module-scope function, and the index counts the statements of its
    // body from 0, with the leading vars included. In the first test below three vars come first,
    // so `let a` is statement 3. The chosen statement must be a declaration with an initializer.
    auto* func = r.Global(fn)->As<ast::Function>();
    auto* decl = func->body->statements[index]->As<ast::VariableDeclStatement>();
    auto* sem = r.program.Sem().Get(decl->variable->initializer);
    // When the initializer was converted from an abstract type, its semantic node is the
    // Materialize wrapped around the call. Without this step the cast below would see the wrapper
    // and not find the call.
    if (auto* m = sem->As<sem::Materialize>()) {
        sem = m->Expr();
    }
    // Gives null if the initializer is something other than a call, which the caller has to check
    // before it asks for the target.
    return sem->As<sem::Call>();
}

// Calls of one builtin overload share one target; another builtin or overload gets its own.
TEST(ResolverCallTargetTest, BuiltinTargetsAreSharedPerOverload) {
    // The three vars are statements 0 to 2 and the lets a to d are statements 3 to 6. x and y are
    // f32 and h is a vec2f, so a and b need the same overload of sin, and d needs another one.
    auto r = ResolveWgsl(
        "fn f() { var x = 1.0f; var y = 2.0f; var h = vec2f();\n"
        "  let a = sin(x); let b = sin(y); let c = cos(x); let d = sin(h); }");
    // An ASSERT, because the lookups below follow semantic nodes that a failed program need not
    // have. The streamed diagnostics tell why the snippet failed.
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* a = InitializerCall(r, "f", 3);
    auto* b = InitializerCall(r, "f", 4);
    auto* c = InitializerCall(r, "f", 5);
    auto* d = InitializerCall(r, "f", 6);
    // Stops the test before the targets are read through a pointer that could be null.
    ASSERT_TRUE(a && b && c && d);
    EXPECT_TRUE(a->Target()->Is<sem::BuiltinFn>());
    // Pointers are compared, so this demands one shared target object and not two objects that
    // merely describe the same overload.
    EXPECT_EQ(a->Target(), b->Target());
    EXPECT_NE(a->Target(), c->Target());
    EXPECT_NE(a->Target(), d->Target());
    auto* fn = r.program.Sem().Get<sem::Function>(r.Global("f"));
    // Four calls give three entries: sin of f32, cos of f32 and sin of vec2f. A builtin called
    // twice through the same overload is counted once.
    EXPECT_EQ(fn->DirectlyCalledBuiltins().Length(), 3u);
}

// Value constructors of one signature share their target too, and array constructors are keyed
// by their type and argument count.
TEST(ResolverCallTargetTest, ConstructorTargetsAreShared) {
    // Statement 0 is x, and the lets a to e are statements 1 to 5. The second vec2f call mixes an
    // f32 variable with the abstract literal 2.0, yet must end up at the same target as vec2f(x,
    // x).
    auto r = ResolveWgsl(
        "fn f() { var x = 1.0f;\n"
        "  let a = vec2f(x, x); let b = vec2f(x, 2.0); let c = array(x, x); let d = array(x, x);"
        " let e = array(x, x, x); }");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    EXPECT_EQ(InitializerCall(r, "f", 1)->Target(), InitializerCall(r, "f", 2)->Target());
    EXPECT_EQ(InitializerCall(r, "f", 3)->Target(), InitializerCall(r, "f", 4)->Target());
    // Two arguments make an array<f32, 2> and three make an array<f32, 3>, so sharing a target
    // here would give one of the calls the wrong type.
    EXPECT_NE(InitializerCall(r, "f", 3)->Target(), InitializerCall(r, "f", 5)->Target());
}

// A constructor or conversion that no overload takes is reported with the type it makes.
TEST(ResolverCallTargetTest, ConstructorWithoutOverloadNamesTheType) {
    // The expected text covers just the first line, with its newline. Whatever follows it in the
    // diagnostics is left out of the comparison, so changes there do not break these cases.
    struct Case {
        const char* wgsl;
        const char* first_line;
    };
    const Case kCases[] = {
        {"fn f() { var x = i32(true, 1u); }",
         "1:18 error: no matching constructor for 'i32(bool, u32)'\n"},
        {"fn f() { var x = f32(vec2<bool>()); }",
         "1:18 error: no matching constructor for 'f32(vec2<bool>)'\n"},
        // A vector or matrix type's element type is printed once, however the type is spelt.
        {"fn f() { var x = vec3f(true); }",
         "1:18 error: no matching constructor for 'vec3<f32>(bool)'\n"},
        {"fn f() { var x = vec3<f32>(true); }",
         "1:18 error: no matching constructor for 'vec3<f32>(bool)'\n"},
        {"fn f() { var x = mat2x2f(1i, 2i, 3i, 4i); }",
         "1:18 error: no matching constructor for 'mat2x2<f32>(i32, i32, i32, i32)'\n"},
    };
    for (const Case& c : kCases) {
        auto r = ResolveWgsl(c.wgsl);
        // An EXPECT rather than an ASSERT, so that one failing case does not hide the results of
        // those after it.
        EXPECT_FALSE(r.program.IsValid()) << c.wgsl;
        const std::string diagnostics = r.Diagnostics();
        // Adding 1 keeps the newline in the extracted line. If the text has no newline, find gives
        // npos, npos + 1 wraps to 0 and the extracted line is empty, which fails against the
        // non-empty expectation instead of reading out of range.
        EXPECT_EQ(diagnostics.substr(0, diagnostics.find('\n') + 1), c.first_line) << c.wgsl;
    }
}

}  // namespace
}  // namespace lumo::resolver

namespace lumo::resolver {
namespace {

// Order and repeats are kept as the semantic model gives them. The expectations below can
// therefore check the order of a walk and that a function is listed once, which a set or a sorted
// list would hide.
std::vector<std::string> NamesOf(VectorRef<const sem::Function*> functions) {
    std::vector<std::string> names;
    for (auto* fn : functions) {
        names.push_back(fn->Declaration()->name->symbol.Name());
    }
    return names;
}

// The same for global variables: neither sorted nor stripped of repeats, so the lists in the test
// of `@workgroup_size` also check the order of recording.
std::vector<std::string> GlobalNamesOf(VectorRef<const sem::GlobalVariable*> globals) {
    std::vector<std::string> names;
    for (auto* global : globals) {
        names.push_back(global->Declaration()->name->symbol.Name());
    }
    return names;
}

// The transitively called set is a depth-first walk of the calls in the order they are made,
// each function once; a finished entry point is an ancestor of everything it reaches (once, however
// many paths lead there) and of itself, in the order the entry points finish.
TEST(ResolverCallGraphTest, TransitiveCallsAndAncestorEntryPoints) {
    // The graph has shared paths on purpose of the checks below: d is reached through both b and
    // c, a calls b twice, and c is called by a as well as by the second entry point. `unused`
    // calls a but is not reached from an entry point.
    auto r = ResolveWgsl(
        "fn d() {}\n"
        "fn c() { d(); }\n"
        "fn b() { d(); }\n"
        "fn e() {}\n"
        "fn a() { b(); e(); c(); b(); }\n"
        "@compute @workgroup_size(1) fn main() { a(); }\n"
        "@compute @workgroup_size(1) fn other() { c(); _ = sin(1.0); }\n"
        "fn unused() { a(); }\n");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    // Looks up the semantic function by its WGSL name. The name must belong to a function of the
    // snippet, since the callers use the result unchecked.
    auto fn = [&](const char* name) { return r.program.Sem().Get<sem::Function>(r.Global(name)); };
    using Names = std::vector<std::string>;
    // The walk visits b, then b's callee d before going on to e, and then c. The d under c and the
    // second call of b add nothing, because both are already listed. A breadth-first walk would
    // give b, e, c, d.
    EXPECT_EQ(NamesOf(fn("a")->TransitivelyCalledFunctions()),
              (Names{"b", "d", "e", "c"}));
    EXPECT_EQ(NamesOf(fn("main")->TransitivelyCalledFunctions()),
              (Names{"a", "b", "d", "e", "c"}));
    // The call of sin leaves no trace in this list, which holds declared functions, whereas the
    // count of direct calls further down includes it.
    EXPECT_EQ(NamesOf(fn("other")->TransitivelyCalledFunctions()), (Names{"c", "d"}));
    EXPECT_EQ(NamesOf(fn("d")->TransitivelyCalledFunctions()), Names{});
    // Calls of builtins are direct calls but no called functions.
    EXPECT_EQ(fn("other")->DirectCalls().Length(), 2u);

    // main reaches d by two paths but is listed once. It comes before `other` because it is
    // declared, and so finished, first.
    EXPECT_EQ(NamesOf(fn("d")->AncestorEntryPoints()), (Names{"main", "other"}));
    EXPECT_EQ(NamesOf(fn("c")->AncestorEntryPoints()), (Names{"main", "other"}));
    EXPECT_EQ(NamesOf(fn("a")->AncestorEntryPoints()), Names{"main"});
    EXPECT_EQ(NamesOf(fn("main")->AncestorEntryPoints()), Names{"main"});
    EXPECT_EQ(NamesOf(fn("other")->AncestorEntryPoints()), Names{"other"});
    // Being called by nothing and having no stage, `unused` has no ancestor. Its call of a does
    // not make it one for a either, as the expectation for a above shows.
    EXPECT_EQ(NamesOf(fn("unused")->AncestorEntryPoints()), Names{});
    // The query takes a symbol rather than a string, so the name is first looked up in the
    // program's own symbol table.
    EXPECT_TRUE(fn("d")->HasAncestorEntryPoint(r.program.Symbols().Get("other")));
    EXPECT_FALSE(fn("a")->HasAncestorEntryPoint(r.program.Symbols().Get("other")));
}

// Overrides named by `@workgroup_size` are globals the entry point references, recorded before
// its body's, with the overrides their initializers use.
TEST(ResolverCallGraphTest, WorkgroupSizeOverridesAreReferencedGlobals) {
    // m is named just by the initializer of n, and n just by `@workgroup_size`. The `caller`
    // function reads k through main2, which is declared after it.
    auto r = ResolveWgsl(
        "override m = 2u;\n"
        "override n = m * 2u;\n"
        "override k = 3u;\n"
        "@compute @workgroup_size(n, 1) fn main() { _ = k; }\n"
        "@compute @workgroup_size(n) fn caller() { main2(); }\n"
        "fn main2() { _ = k; }\n");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    auto* main = r.program.Sem().Get<sem::Function>(r.Global("main"));
    using Names = std::vector<std::string>;
    // m is missing from the direct list, since main itself names n and k alone. n stands first
    // because attributes are resolved before the body.
    EXPECT_EQ(GlobalNamesOf(main->DirectlyReferencedGlobals()), (Names{"n", "k"}));
    // Here m appears, directly behind the override whose initializer uses it and before k from the
    // body.
    EXPECT_EQ(GlobalNamesOf(main->TransitivelyReferencedGlobals()),
              (Names{"n", "m", "k"}));
    auto* caller = r.program.Sem().Get<sem::Function>(r.Global("caller"));
    // The same list as for main, reached differently: n and m come from the function's own
    // attribute, k from the body of the function it calls.
    EXPECT_EQ(GlobalNamesOf(caller->TransitivelyReferencedGlobals()),
              (Names{"n", "m", "k"}));
}

// The notes of an error reached through a long call chain name every function on it, deepest
// first; finding the path walks the callers once instead of asking each function for its
// transitive calls.
TEST(ResolverCallGraphTest, LongCallChainNotes) {
    // Long enough that work or recursion growing with the depth of the chain becomes noticeable.
    constexpr int kLength = 3000;
    // The function at the bottom reads a workgroup variable, which is an error just because the
    // entry point at the top is a fragment shader. The report thus has to connect the two ends of
    // the chain.
    std::string wgsl = "var<workgroup> w : i32;\nfn f0() { _ = w; }\n";
    // Starts at 1 because f0 is already written. Each round adds a function that calls the one
    // before, such as `fn f1() { f0(); }`, so the last one made is f2999 and main calls that.
    for (int i = 1; i < kLength; ++i) {
        wgsl += "fn f" + std::to_string(i) + "() { f" + std::to_string(i - 1) + "(); }\n";
    }
    wgsl += "@fragment fn main() { f" + std::to_string(kLength - 1) + "(); }\n";
    auto r = ResolveWgsl(wgsl);
    ASSERT_FALSE(r.program.IsValid());
    const std::string diagnostics = r.Diagnostics();
    // The message is searched for and not compared as a whole, because thousands of notes follow
    // it.
    EXPECT_NE(diagnostics.find("error: var with 'workgroup' address space cannot be used by "
                               "fragment pipeline stage"),
              std::string::npos);
    // The search position moves behind each note found, so the notes must appear in the order f0,
    // f1, up to f2999. Without it the loop would accept them in a different order.
    size_t at = 0;
    for (int i = 0; i < kLength; ++i) {
        // The closing quote and the newline are part of the search text, so the note for f1 cannot
        // be mistaken for the one for f10.
        const std::string note = "note: called by function 'f" + std::to_string(i) + "'\n";
        size_t found = diagnostics.find(note, at);
        // An ASSERT, because after a miss `found` is npos and the next search position computed
        // from it would be meaningless.
        ASSERT_NE(found, std::string::npos) << "f" << i;
        at = found + note.size();
    }
    // Searched from behind the last function's note, so the entry point has to close the chain.
    EXPECT_NE(diagnostics.find("note: called by entry point 'main'", at), std::string::npos);
}

}  // namespace
}  // namespace lumo::resolver
