// Lowering tests: WGSL text in, IR dump out.

#include "lumo/lang/wgsl/reader/program_to_ir/program_to_ir.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/ir_dump_test_util.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/core/ir/load.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ir/builtin_call.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::wgsl::reader {
namespace {

/// Which entry lowers the program.
enum class Entry { kProgramToIR, kProgramToLoweredIR };

/// Parses (with every feature allowed) and lowers @p wgsl; @returns the IR dump, or "FAILED: "
/// and the failure text.
std::string Lower(const std::string& wgsl, Entry entry = Entry::kProgramToIR) {
    // The parser gets a pointer to `file`, so `file` is declared before `program` and destroyed
    // after it. The name "test.wgsl" is what the expected failure texts show in front of line and
    // column.
    Source::File file("test.wgsl", wgsl);
    Options options;
    options.allowed_features = AllowedFeatures::AllowAll();
    // The program's validity is left unchecked on purpose of the callers: an invalid one goes
    // straight to the entry, which has to answer with the program's diagnostics. The failure tests
    // that go through this helper depend on that.
    Program program = Parse(&file, options);
    auto result = entry == Entry::kProgramToIR ? ProgramToIR(program) : ProgramToLoweredIR(program);
    if (result != Success) {
        // A dump starts with "root:", so the "FAILED: " prefix keeps a failure text from matching
        // an expected dump. In a table test the reason for the failure then shows up in the
        // mismatch.
        return "FAILED: " + result.Failure();
    }
    return core::ir::Dump(result.Get());
}

// One row of the table test. The members are plain pointers to string literals, which live for the
// whole run, so gtest can copy a row freely without any ownership to care for.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as gtest demands of parameter names.
    const char* name;
    const char* wgsl;
    // Compared as a whole, so indentation, numbering and the last newline count. "#n" numbers an
    // instruction and "%n" is the unnamed result of instruction n. Numbers follow the order in
    // which instructions are made, not the printed order: in WhileAndLoopContinuing the `while`
    // loop's continuing block holds #2 though it is printed after the body's #3 to #11. A change
    // in the order of lowering therefore changes these texts even when the shape of the IR stays
    // the same.
    const char* ir;
};

// gtest finds this overload through the namespace of Case and uses it to show the parameter of a
// failing test. Without it gtest would fall back to the bytes of the struct, which are pointer
// values that say nothing about the row.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Needs no state of its own: the fixture exists to give the test body GetParam(), with one test
// made for each row of kCases.
class ProgramToIRTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramToIRTest, Lowers) {
    // The left side is a std::string, so the comparison is by content and not by pointer.
    EXPECT_EQ(Lower(GetParam().wgsl), GetParam().ir);
}

// clang-format off
const std::vector<Case> kCases = {
    {"ModuleScopeInDependencyOrder",
     R"(fn a() -> i32 { return b(); }
fn b() -> i32 { return 1; }
const c = 4;
const_assert c == 4;
var<private> g : i32 = c;
@group(1) @binding(2) var<uniform> u : vec4f;
override o : u32 = 3u;
)",
     R"(root:
  #3 var 4i -> %g:ptr<private, i32, read_write>
  #4 var[@binding(1, 2)] null -> %u:ptr<uniform, vec4<f32>, read>
  #5 override[@id(0)] 3u -> %o:u32
function @b() -> i32:
  #0 return @b, 1i
function @a() -> i32:
  #1 call @b -> %1:i32
  #2 return @a, %1
)"},
    {"ReturnOrUnreachableAtEnd",
     R"(fn f() { var x = 1; }
fn g() -> i32 { loop { return 1; } }
)",
     R"(root:
  <empty>
function @f() -> void:
  #0 var 1i -> %x:ptr<function, i32, read_write>
  #1 return @f
function @g() -> i32:
  #2 loop
    initializer:
      <empty>
    body:
      #3 return @g, 1i
    continuing:
      <empty>
  #4 unreachable
)"},
    {"StatementsAfterReturnAreDropped",
     R"(fn h() -> i32 { return 1; }
fn f() -> i32 { return 2; _ = h(); }
)",
     R"(root:
  <empty>
function @h() -> i32:
  #0 return @h, 1i
function @f() -> i32:
  #1 return @f, 2i
)"},
    {"IfElseIf",
     R"(fn f(a : i32) -> i32 {
  if (a > 1) { return 1; } else if (a > 0) { return 2; }
  return 3;
}
)",
     R"(root:
  <empty>
function @f(%a:i32) -> i32:
  #0 binary[>] %a, 1i -> %0:bool
  #1 if %0
    true:
      #2 return @f, 1i
    false:
      #3 binary[>] %a, 0i -> %3:bool
      #4 if %3
        true:
          #5 return @f, 2i
        false:
          <empty>
      #6 exit_if
  #7 return @f, 3i
)"},
    {"ForLoopShape",
     R"(fn f() {
  for (var i = 0; i < 4; i++) { }
}
)",
     R"(root:
  <empty>
function @f() -> void:
  #0 loop
    initializer:
      #1 var 0i -> %i:ptr<function, i32, read_write>
      #2 next_iteration
    body:
      #3 load %i -> %3:i32
      #4 binary[<] %3, 4i -> %4:bool
      #5 if %4
        true:
          #6 exit_if
        false:
          #7 exit_loop
      #8 continue
    continuing:
      #9 load %i -> %9:i32
      #10 binary[+] %9, 1i -> %10:i32
      #11 store %i, %10
      #12 next_iteration
  #13 return @f
)"},
    {"IncrementsOfBothIntegerTypes",
     R"(fn f() {
  var a = 0;
  var b = 0u;
  a++;
  b++;
  a--;
  b++;
}
)",
     R"(root:
  <empty>
function @f() -> void:
  #0 var 0i -> %a:ptr<function, i32, read_write>
  #1 var 0u -> %b:ptr<function, u32, read_write>
  #2 load %a -> %2:i32
  #3 binary[+] %2, 1i -> %3:i32
  #4 store %a, %3
  #5 load %b -> %5:u32
  #6 binary[+] %5, 1u -> %6:u32
  #7 store %b, %6
  #8 load %a -> %8:i32
  #9 binary[-] %8, 1i -> %9:i32
  #10 store %a, %9
  #11 load %b -> %11:u32
  #12 binary[+] %11, 1u -> %12:u32
  #13 store %b, %12
  #14 return @f
)"},
    {"WhileAndLoopContinuing",
     R"(fn f() {
  var x = 0u;
  while (x < 10u) { x--; }
  loop { if (x > 3u) { break; } continuing { x++; } }
  loop { return; continuing { x++; } }
}
)",
     R"(root:
  <empty>
function @f() -> void:
  #0 var 0u -> %x:ptr<function, u32, read_write>
  #1 loop
    initializer:
      <empty>
    body:
      #3 load %x -> %3:u32
      #4 binary[<] %3, 10u -> %4:bool
      #5 if %4
        true:
          #6 exit_if
        false:
          #7 exit_loop
      #8 load %x -> %8:u32
      #9 binary[-] %8, 1u -> %9:u32
      #10 store %x, %9
      #11 continue
    continuing:
      #2 next_iteration
  #12 loop
    initializer:
      <empty>
    body:
      #13 load %x -> %13:u32
      #14 binary[>] %13, 3u -> %14:bool
      #15 if %14
        true:
          #16 exit_loop
        false:
          <empty>
      #17 continue
    continuing:
      #18 load %x -> %18:u32
      #19 binary[+] %18, 1u -> %19:u32
      #20 store %x, %19
      #21 next_iteration
  #22 loop
    initializer:
      <empty>
    body:
      #23 return @f
    continuing:
      <empty>
  #24 unreachable
)"},
    {"WorkgroupSizeDefaults",
     R"(@compute @workgroup_size(8u) fn a() {}
@compute @workgroup_size(4i, 2i) fn b() {}
)",
     R"(root:
  <empty>
function @a() -> void [compute, workgroup_size(8u, 1u, 1u)]:
  #0 return @a
function @b() -> void [compute, workgroup_size(4i, 2i, 1i)]:
  #1 return @b
)"},
    {"PhonyAssignments",
     R"(fn h() -> i32 { return 1; }
fn f(p : i32) {
  _ = 1 + 2;
  _ = p;
  _ = h() + 1;
}
)",
     R"(root:
  <empty>
function @h() -> i32:
  #0 return @h, 1i
function @f(%p:i32) -> void:
  #1 let %p -> %1:i32
  #2 call @h -> %2:i32
  #3 binary[+] %2, 1i -> %3:i32
  #4 return @f
)"},
    {"ShortCircuit",
     R"(fn f(a : bool, b : bool) -> bool {
  return a && (b || a);
}
)",
     R"(root:
  <empty>
function @f(%a:bool, %b:bool) -> bool:
  #0 if %a -> %0:bool
    true:
      #2 if %b -> %2:bool
        true:
          #3 exit_if true
        false:
          #4 exit_if %a
      #5 exit_if %2
    false:
      #1 exit_if false
  #6 return @f, %0
)"},
    {"ConstantSubtreeIsOneConstant",
     R"(fn f(a : i32) -> vec2i {
  let v = vec2i(1 + 2, 4) * a;
  return v;
}
)",
     R"(root:
  <empty>
function @f(%a:i32) -> vec2<i32>:
  #0 binary[*] vec2<i32>(3i, 4i), %a -> %0:vec2<i32>
  #1 let %0 -> %v:vec2<i32>
  #2 return @f, %v
)"},
    {"ConstructorsConversionsAndUnary",
     R"(fn f(a : i32, b : f32) -> vec2f {
  var v = b;
  let p = &v;
  let c = -f32(a);
  return vec2f(c, *p);
}
)",
     R"(root:
  <empty>
function @f(%a:i32, %b:f32) -> vec2<f32>:
  #0 var %b -> %v:ptr<function, f32, read_write>
  #1 let %v -> %p:ptr<function, f32, read_write>
  #2 convert %a -> %2:f32
  #3 unary[-] %2 -> %3:f32
  #4 let %3 -> %c:f32
  #5 load %p -> %5:f32
  #6 construct %c, %5 -> %6:vec2<f32>
  #7 return @f, %6
)"},
    {"SwitchWithBreakAndContinue",
     R"(fn f(a : i32) {
  loop {
    switch (a) {
      case 1, 2: { break; }
      case 3: { continue; }
      default: { }
    }
    break;
  }
}
)",
     R"(root:
  <empty>
function @f(%a:i32) -> void:
  #0 loop
    initializer:
      <empty>
    body:
      #1 switch %a
        case 1i, 2i:
          #2 exit_switch
        case 3i:
          #3 continue
        case default:
          #4 exit_switch
      #5 exit_loop
    continuing:
      #6 next_iteration
  #7 return @f
)"},
    {"BreakIf",
     R"(fn f() {
  var i = 0;
  loop { i++; continuing { break if i > 3; } }
}
)",
     R"(root:
  <empty>
function @f() -> void:
  #0 var 0i -> %i:ptr<function, i32, read_write>
  #1 loop
    initializer:
      <empty>
    body:
      #2 load %i -> %2:i32
      #3 binary[+] %2, 1i -> %3:i32
      #4 store %i, %3
      #5 continue
    continuing:
      #6 load %i -> %6:i32
      #7 binary[>] %6, 3i -> %7:bool
      #8 break_if[next_iter: 0] %7
  #9 return @f
)"},
    {"AccessChainsMergeOnlyForUnnamedResults",
     R"(struct Inner { v : vec4f, a : array<f32, 4> }
struct S { m : i32, inner : array<Inner, 2> }
var<private> g : S;
fn f(i : i32) -> f32 {
  var s : S;
  let l = s;
  s.inner[i].v.z = 3.0;
  let a = s.inner[i].a[2];
  let b = l.inner[1].a[i];
  let p = &s.inner[1];
  let q = (*p).a[0];
  g.m = 3;
  return a + b + q;
}
)",
     R"(root:
  #0 var null -> %g:ptr<private, S, read_write>
function @f(%i:i32) -> f32:
  #1 var null -> %s:ptr<function, S, read_write>
  #2 load %s -> %2:S
  #3 let %2 -> %l:S
  #4 access %s, 1u, %i, 0u -> %4:ptr<function, vec4<f32>, read_write>
  #5 store_vector_element %4, 2u, 3.0f
  #6 access %s, 1u, %i, 1u, 2i -> %6:ptr<function, f32, read_write>
  #7 load %6 -> %7:f32
  #8 let %7 -> %a:f32
  #9 access %l, 1u, 1i, 1u, %i -> %9:f32
  #10 let %9 -> %b:f32
  #11 access %s, 1u, 1i -> %11:ptr<function, Inner, read_write>
  #12 let %11 -> %p:ptr<function, Inner, read_write>
  #13 access %p, 1u, 0i -> %13:ptr<function, f32, read_write>
  #14 load %13 -> %14:f32
  #15 let %14 -> %q:f32
  #16 access %g, 0u -> %16:ptr<private, i32, read_write>
  #17 store %16, 3i
  #18 binary[+] %a, %b -> %18:f32
  #19 binary[+] %18, %q -> %19:f32
  #20 return @f, %19
)"},
    // The same member, reached through each kind of memory and through a value: every access
    // points into its own object's memory, with that memory's access mode.
    {"AccessTypesFollowTheObjectsMemory",
     R"(struct S { v : f32, w : vec2f }
var<private> g : S;
var<workgroup> wg : S;
@group(0) @binding(0) var<storage, read> ro : S;
@group(0) @binding(1) var<storage, read_write> rw : S;
fn f() -> f32 {
  var s : S;
  let l = s;
  return g.v + wg.v + ro.v + rw.v + s.v + l.v + g.v;
}
)",
     R"(root:
  #0 var null -> %g:ptr<private, S, read_write>
  #1 var null -> %wg:ptr<workgroup, S, read_write>
  #2 var[@binding(0, 0)] null -> %ro:ptr<storage, S, read>
  #3 var[@binding(0, 1)] null -> %rw:ptr<storage, S, read_write>
function @f() -> f32:
  #4 var null -> %s:ptr<function, S, read_write>
  #5 load %s -> %5:S
  #6 let %5 -> %l:S
  #7 access %g, 0u -> %7:ptr<private, f32, read_write>
  #8 load %7 -> %8:f32
  #9 access %wg, 0u -> %9:ptr<workgroup, f32, read_write>
  #10 load %9 -> %10:f32
  #11 binary[+] %8, %10 -> %11:f32
  #12 access %ro, 0u -> %12:ptr<storage, f32, read>
  #13 load %12 -> %13:f32
  #14 binary[+] %11, %13 -> %14:f32
  #15 access %rw, 0u -> %15:ptr<storage, f32, read_write>
  #16 load %15 -> %16:f32
  #17 binary[+] %14, %16 -> %17:f32
  #18 access %s, 0u -> %18:ptr<function, f32, read_write>
  #19 load %18 -> %19:f32
  #20 binary[+] %17, %19 -> %20:f32
  #21 access %l, 0u -> %21:f32
  #22 binary[+] %20, %21 -> %22:f32
  #23 access %g, 0u -> %23:ptr<private, f32, read_write>
  #24 load %23 -> %24:f32
  #25 binary[+] %22, %24 -> %25:f32
  #26 return @f, %25
)"},
    {"VectorElementsInMemory",
     R"(fn f(i : i32) -> vec2f {
  var v = vec4f();
  var iv = vec2u();
  v.y += 2.0;
  v[i] = 1.0;
  iv.x++;
  iv[i]--;
  let c = v.zx;
  let d = v[i] + v.w;
  return c * d;
}
)",
     R"(root:
  <empty>
function @f(%i:i32) -> vec2<f32>:
  #0 var vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f) -> %v:ptr<function, vec4<f32>, read_write>
  #1 var vec2<u32>(0u, 0u) -> %iv:ptr<function, vec2<u32>, read_write>
  #2 load_vector_element %v, 1u -> %2:f32
  #3 binary[+] %2, 2.0f -> %3:f32
  #4 store_vector_element %v, 1u, %3
  #5 store_vector_element %v, %i, 1.0f
  #6 load_vector_element %iv, 0u -> %6:u32
  #7 binary[+] %6, 1u -> %7:u32
  #8 store_vector_element %iv, 0u, %7
  #9 load_vector_element %iv, %i -> %9:u32
  #10 binary[-] %9, 1u -> %10:u32
  #11 store_vector_element %iv, %i, %10
  #12 load %v -> %12:vec4<f32>
  #13 swizzle[2, 0] %12 -> %13:vec2<f32>
  #14 let %13 -> %c:vec2<f32>
  #15 load_vector_element %v, %i -> %15:f32
  #16 load_vector_element %v, 3u -> %16:f32
  #17 binary[+] %15, %16 -> %17:f32
  #18 let %17 -> %d:f32
  #19 binary[*] %c, %d -> %19:vec2<f32>
  #20 return @f, %19
)"},
    {"BuiltinCalls",
     R"(@group(0) @binding(0) var<storage, read_write> buf : array<u32>;
var<workgroup> wg : i32;
var<workgroup> wa : atomic<u32>;
fn f(a : f32, b : f32, u : u32) -> f32 {
  let m = min(a, b);
  let c = bitcast<f32>(u);
  let n = arrayLength(&buf);
  storageBarrier();
  let x = workgroupUniformLoad(&wg);
  let y = atomicAdd(&wa, 1u);
  return m + c + f32(n) + f32(x) + f32(y);
}
)",
     R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, array<u32>, read_write>
  #1 var null -> %wg:ptr<workgroup, i32, read_write>
  #2 var null -> %wa:ptr<workgroup, atomic<u32>, read_write>
function @f(%a:f32, %b:f32, %u:u32) -> f32:
  #3 wgsl.min %a, %b -> %3:f32
  #4 let %3 -> %m:f32
  #5 bitcast %u -> %5:f32
  #6 let %5 -> %c:f32
  #7 wgsl.arrayLength %buf -> %7:u32
  #8 let %7 -> %n:u32
  #9 wgsl.storageBarrier -> %9:void
  #10 wgsl.workgroupUniformLoad %wg -> %10:i32
  #11 let %10 -> %x:i32
  #12 wgsl.atomicAdd %wa, 1u -> %12:u32
  #13 let %12 -> %y:u32
  #14 binary[+] %m, %c -> %14:f32
  #15 convert %n -> %15:f32
  #16 binary[+] %14, %15 -> %16:f32
  #17 convert %x -> %17:f32
  #18 binary[+] %16, %17 -> %18:f32
  #19 convert %y -> %19:f32
  #20 binary[+] %18, %19 -> %20:f32
  #21 return @f, %20
)"},
    {"OverrideStageWorkgroupSizeAndShortCircuits",
     R"(override x : u32 = 8;
override y : u32 = 4;
override z : u32 = 2;
override flag : bool;
@compute @workgroup_size(x + 1, y + 2, z + 3)
fn main() {
  _ = flag && x > 3;
  _ = flag || main_helper();
}
fn main_helper() -> bool { return true; }
)",
     R"(root:
  #0 override[@id(0)] 8u -> %x:u32
  #1 override[@id(1)] 4u -> %y:u32
  #2 override[@id(2)] 2u -> %z:u32
  #3 override[@id(3)] null -> %flag:bool
  #5 binary[+] %x, 1u -> %5:u32
  #6 binary[+] %z, 3u -> %6:u32
  #7 binary[+] %y, 2u -> %7:u32
function @main_helper() -> bool:
  #4 return @main_helper, true
function @main() -> void [compute, workgroup_size(%5, %7, %6)]:
  #8 constexpr_if %flag -> %8:bool
    true:
      #10 binary[>] %x, 3u -> %10:bool
      #11 exit_if %10
    false:
      #9 exit_if false
  #12 constexpr_if %flag -> %12:bool
    true:
      #13 exit_if true
    false:
      #14 call @main_helper -> %14:bool
      #15 exit_if %14
  #16 return @main
)"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(,
                         ProgramToIRTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Replaces gtest's default running index with the row's name. As the
                             // instantiation prefix is empty, a test is called, for example,
                             // ProgramToIRTest.Lowers/IfElseIf, and adding a row in the middle
                             // does not rename the others.
                             return std::string(info.param.name);
                         });

// `let x = ;` has no initializer expression, so parsing fails and the entry is handed an invalid
// program.
TEST(ProgramToIRFailureTest, InvalidProgramGivesItsDiagnostics) {
    std::string out = Lower("fn f() { let x = ; }");
    // rfind with position 0 can match only at the very start, so this is a prefix test. It pins
    // the prefix, file and line, and leaves the column and the wording of the parser's message
    // free.
    EXPECT_EQ(out.rfind("FAILED: test.wgsl:1:", 0), 0u) << out;
}

TEST(ProgramToIRFailureTest, LoweringErrorEndsWithTheProgramNote) {
    // A literal whose semantic node is missing cannot be lowered: the lowering reports it, goes
    // on with the other declarations and fails at the end.
    Source::File file("test.wgsl", R"(fn f() -> i32 { return 1; }
fn g() -> i32 { return 2; }
)");
    // The text itself is valid and must resolve cleanly; the damage is done afterwards on a
    // wrapped copy of the semantic information. The check below keeps a parse error from passing
    // for the lowering error wanted here.
    Program resolved = Parse(&file);
    ASSERT_TRUE(resolved.IsValid()) << resolved.Diagnostics().Str();
    ProgramBuilder wrapped = ProgramBuilder::Wrap(resolved);
    // The AST nodes of `resolved` are the keys of the semantic table in `wrapped`, so walking the
    // first program's functions is enough to find what to replace in the second.
    for (const ast::Function* fn : resolved.AST().Functions()) {
        // Relies on the source above, where the first statement of both functions is a return with
        // a value. With another statement there the cast would give null and the next line would
        // dereference it.
        const auto* ret = fn->body->statements[0]->As<ast::ReturnStatement>();
        wrapped.Sem().Replace(ret->value, nullptr);
    }
    // Program takes over the builder's contents, so `wrapped` must not be used from here on, and
    // all replacements have to be made before this line.
    Program program(std::move(wrapped));
    auto result = ProgramToIR(program);
    ASSERT_NE(result, Success);
    // Two errors, one for `f` and one for `g`, show that the first did not stop the lowering, and
    // the note comes once, after both. Column 24 is the literal: `return` starts at column 17 and
    // takes six characters, then comes a space. The text after "note: AST:" is what stands in for
    // the printed program when no printer is assigned, as in this test.
    EXPECT_EQ(result.Failure(),
              "test.wgsl:1:24 error: failed to get semantic information for node "
              "lumo::ast::IntLiteralExpression\n"
              "fn f() -> i32 { return 1; }\n"
              "                       ^\n\n"
              "test.wgsl:2:24 error: failed to get semantic information for node "
              "lumo::ast::IntLiteralExpression\n"
              "fn g() -> i32 { return 2; }\n"
              "                       ^\n\n"
              "note: AST:\n<no program printer assigned>");
}

// The builtin calls listed for Lower() are those of the module made; a failed lowering's module is
// gone, and so are its calls from the list.
TEST(ProgramToIRFailureTest, BuiltinCallsListedOnlyForAModule) {
    // `f` makes two builtin calls and comes before `g`, whose literal is damaged later. That order
    // matters: in the second lowering calls have already been made by the time the error is met.
    Source::File file("test.wgsl", R"(fn f(a : f32) -> f32 { return abs(a) + min(a, 2.0); }
fn g() -> i32 { return 2; }
)");
    Program resolved = Parse(&file);
    ASSERT_TRUE(resolved.IsValid()) << resolved.Diagnostics().Str();

    // Holds bare pointers to instructions that belong to the lowered module, so its entries may be
    // used only while the result holding that module is alive.
    Vector<wgsl::ir::BuiltinCall*, 16> calls;
    calls.Push(nullptr);  // Left from an earlier use: the list is emptied first.
    auto lowered = ProgramToIR(resolved, calls);
    ASSERT_EQ(lowered, Success) << lowered.Failure();
    // Two and not three: the null pushed above is gone. This must hold before the entries are
    // read, since a leftover null at index 0 would be dereferenced below.
    ASSERT_EQ(calls.Length(), 2u);
    // The left operand of the `+` is lowered before the right one, so `abs` is listed ahead of
    // `min`. The reads are valid because `lowered` still owns the module.
    EXPECT_EQ(calls[0]->Func(), wgsl::BuiltinFn::kAbs);
    EXPECT_EQ(calls[1]->Func(), wgsl::BuiltinFn::kMin);

    // g's literal loses its semantic node after f's calls are made, so the lowering fails.
    ProgramBuilder wrapped = ProgramBuilder::Wrap(resolved);
    // Functions are listed in source order, so index 1 is `g` and `f` keeps its semantic nodes
    // intact.
    const ast::Function* g = resolved.AST().Functions()[1];
    wrapped.Sem().Replace(g->body->statements[0]->As<ast::ReturnStatement>()->value, nullptr);
    Program broken(std::move(wrapped));
    // The same list is passed again while it still holds the two calls of the first module. An
    // empty list afterwards thus shows two things: the old entries were dropped, and so were those
    // made for `f` before `g` failed.
    auto failed = ProgramToIR(broken, calls);
    ASSERT_NE(failed, Success);
    EXPECT_TRUE(calls.IsEmpty());
}

// The parser caps expression nesting at 512, so the longest left-nested chain it accepts is
// lowered here; the task stack keeps its lowering off the call stack.
TEST(ProgramToIRDepthTest, LongExpressionLowers) {
    // The text becomes `a + a + ... + a` with 501 terms. Since `+` groups to the left, the tree is
    // 500 levels deep on its left side, just below the parser's cap.
    std::string wgsl = "fn f(a : i32) -> i32 { return a";
    for (int i = 0; i < 500; i++) {
        wgsl += " + a";
    }
    wgsl += "; }";
    std::string out = Lower(wgsl);
    // The 500 additions take the numbers 0 to 499 and the return is #500, as parameters are values
    // and need no load. The last addition using %498 on its left shows that the chain was lowered
    // from the innermost addition outwards.
    EXPECT_NE(out.find("#499 binary[+] %498, %a -> %499:i32\n  #500 return @f, %499"),
              std::string::npos)
        << out.substr(0, 400);
}

// A balanced tree of the terms [first, first + count) of "a + ...".
std::string BalancedSum(int count) {
    // Ends the recursion, and `count` must be at least 1 to reach it: 0 halves to 0 again and
    // would recurse without end.
    if (count == 1) {
        return "a";
    }
    // The second half takes the remainder of an odd count, so no term is lost: 3 splits into 1 and
    // 2 and gives `(a + (a + a))`. Halving keeps the nesting near the base-2 logarithm of the
    // count, which is what lets a long sum stay below the parser's cap.
    return "(" + BalancedSum(count / 2) + " + " + BalancedSum(count - count / 2) + ")";
}

// Tests size where the previous test is about depth: 10000 terms nest only 14 parentheses deep but
// make 9999 additions.
TEST(ProgramToIRDepthTest, TenThousandTermExpressionLowers) {
    std::string out = Lower("fn f(a : i32) -> i32 { return " + BalancedSum(10000) + "; }");
    // 9999 additions are numbered 0 to 9998 and the return follows as #9999. The operands of the
    // last addition are left out of the pattern, as they depend on how the tree was split.
    EXPECT_NE(out.find("#9998 binary[+] "), std::string::npos) << out.substr(0, 400);
    EXPECT_NE(out.find("#9999 return @f, %9998"), std::string::npos) << out.substr(0, 400);
}

// Short-circuits nested about as deep as the parser allows: each right-hand side lands in the block
// of the If before it, and the outermost If's result is returned from the function's block.
TEST(ProgramToIRDepthTest, DeeplyNestedShortCircuitsLower) {
    // Grows from the inside out: `a`, then `(a && a)`, then `(a && (a && a))`, up to 100
    // operators. The right-hand side is the nested one, so each If has to be filled while the ones
    // around it are still open.
    std::string expr = "a";
    for (int i = 0; i < 100; i++) {
        expr = "(a && " + expr + ")";
    }
    std::string out = Lower("fn f(a : bool) -> bool { return " + expr + "; }");
    // The two spaces after the newline are the indentation of a function's own block; nested
    // blocks are indented further. The match therefore places the outermost If directly in the
    // function.
    EXPECT_NE(out.find("\n  #0 if %a -> %0:bool\n"), std::string::npos) << out.substr(0, 400);
    // Each `&&` makes three instructions: the If, the `exit_if false` of its false block and the
    // exit_if that hands on the right-hand side. 100 operators use #0 to #299, so the return is
    // #300. That it returns %0 shows that the insertion point came back to the function's block
    // after all the nested ones.
    EXPECT_NE(out.find("\n  #300 return @f, %0\n"), std::string::npos)
        << out.substr(out.size() - 400);
}

// Each identifier reaches the declaration it names, whatever of the same name shadows it or is
// shadowed by it (the dump prints every x alike, so the operands are compared as values).
TEST(ProgramToIRNamesTest, IdentifiersReachTheirOwnDeclarations) {
    // `f` shadows the module's `x` with a parameter and that with a `let`, then uses the parameter
    // again after the inner scope has closed. `g` reads the module's `x` before a local `var` of
    // the same name takes over.
    Source::File file("test.wgsl", R"(var<private> x : i32 = 1;
fn f(x : i32) -> i32 {
  var a = x;
  {
    let x = a + 2;
    a = x * 3;
  }
  return a + x;
}
fn g() -> i32 {
  let r = x;
  {
    var x = 5;
    return r + x;
  }
}
)");
    Program program = Parse(&file);
    auto result = ProgramToIR(program);
    ASSERT_EQ(result, Success) << result.Failure();
    core::ir::Module& mod = result.Get();
    ASSERT_EQ(mod.functions.Length(), 2u);

    // The instructions of a block, in order, and the first of class T among them.
    auto instructions = [](core::ir::Block* block) {
        // Lists only the block itself and does not go into the blocks of an If or a loop. That is
        // enough here because a braced WGSL statement list makes no block of its own in the IR:
        // its instructions land in the function's block.
        std::vector<core::ir::Instruction*> out;
        for (auto* inst : *block) {
            out.push_back(inst);
        }
        return out;
    };
    auto first = [](const std::vector<core::ir::Instruction*>& list, auto pred) {
        for (auto* inst : list) {
            if (pred(inst)) {
                return inst;
            }
        }
        // The cast gives both returns of the lambda the same type. A plain nullptr would have the
        // type std::nullptr_t, and the return type could not be deduced.
        return static_cast<core::ir::Instruction*>(nullptr);
    };
    // Makes a predicate for `first`. The operator is captured by value, since the predicate is
    // used after this lambda has returned.
    auto binary = [](core::BinaryOp op) {
        return [op](core::ir::Instruction* inst) {
            auto* b = inst->As<core::ir::Binary>();
            return b && b->Op() == op;
        };
    };

    // f: the parameter, then the block's let, then the parameter again.
    core::ir::Function* f = mod.functions[0];
    ASSERT_EQ(f->Params().Length(), 1u);
    core::ir::Value* param = f->Params()[0];
    auto f_insts = instructions(f->Block());
    // `var a = x` comes first without a load before it, because a parameter is already a value. If
    // `x` had been taken for the module's variable, a load would stand at index 0 and the cast
    // would give null.
    auto* a = f_insts[0]->As<core::ir::Var>();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Initializer(), param);
    // `f` has a single `let`, the shadowing `x`. The word `template` is needed because `i` has a
    // deduced type inside the generic lambda.
    auto* let_x = first(f_insts, [](auto* i) { return i->template Is<core::ir::Let>(); });
    ASSERT_NE(let_x, nullptr);
    auto* mul = first(f_insts, binary(core::BinaryOp::kMultiply));
    ASSERT_NE(mul, nullptr);
    // In `a = x * 3` the inner `let` is in scope, so the left operand must be its result and not
    // the parameter.
    EXPECT_EQ(mul->As<core::ir::Binary>()->LHS(), let_x->Result());
    // The last addition is the returned `a + x`.
    core::ir::Instruction* add = nullptr;
    // `f` holds two additions, `a + 2` for the `let` and the returned `a + x`. Overwriting `add`
    // on each match leaves the later one, where `first` would have given the wrong one.
    for (auto* inst : f_insts) {
        if (binary(core::BinaryOp::kAdd)(inst)) {
            add = inst;
        }
    }
    ASSERT_NE(add, nullptr);
    // The inner scope is closed at this point, so `x` must mean the parameter again. A name table
    // that kept the `let` would fail here.
    EXPECT_EQ(add->As<core::ir::Binary>()->RHS(), param);

    // g: the module-scope var, then the block's var.
    core::ir::Instruction* module_x = mod.root_block->Front();
    // The root block starts with the module's `x`, the one declaration at module scope besides the
    // functions.
    ASSERT_TRUE(module_x->Is<core::ir::Var>());
    auto g_insts = instructions(mod.functions[1]->Block());
    std::vector<core::ir::Load*> loads;
    core::ir::Var* inner_x = nullptr;
    for (auto* inst : g_insts) {
        // Two loads are expected: one for `let r = x` and one for the `x` in `r + x`. Reading `r`
        // makes none, since a `let` is a value.
        if (auto* load = inst->As<core::ir::Load>()) {
            loads.push_back(load);
        } else if (auto* var = inst->As<core::ir::Var>()) {
            inner_x = var;
        }
    }
    ASSERT_EQ(loads.size(), 2u);
    ASSERT_NE(inner_x, nullptr);
    // Results are compared as pointers, which tells the two variables apart although both print as
    // %x. The first load was made before the local `var` was declared, the second after it.
    EXPECT_EQ(loads[0]->From(), module_x->Result());
    EXPECT_EQ(loads[1]->From(), inner_x->Result());
}

// A statement whose only expression is a user call lets the list go on: the callee's Return is
// the caller's Next.
TEST(ProgramToIRBehaviourTest, StatementsAfterACallAreLowered) {
    // The closing `#2 return @f` is not written in the source. It is added because the end of `f`
    // can still be reached, so its presence shows that the call to a returning function was not
    // taken for a return of `f` itself.
    EXPECT_EQ(Lower(R"(fn h() -> i32 { return 1; }
fn f() { _ = h(); }
)"),
              R"(root:
  <empty>
function @h() -> i32:
  #0 return @h, 1i
function @f() -> void:
  #1 call @h -> %1:i32
  #2 return @f
)");
}

/// Parses and lowers @p wgsl, which must lower.
core::ir::Module LowerModule(const std::string& wgsl) {
    // The file and the program are locals and are gone once the module is returned, so the tests
    // that use this helper inspect a module that has to stand without its source program.
    Source::File file("test.wgsl", wgsl);
    Options options;
    options.allowed_features = AllowedFeatures::AllowAll();
    Program program = Parse(&file, options);
    auto result = ProgramToIR(program);
    if (result != Success) {
        // ADD_FAILURE is used because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns one. It marks the test as failed but does not stop it:
        // the caller goes on with an empty module.
        ADD_FAILURE() << result.Failure();
        return core::ir::Module{};
    }
    // Get() gives access to the module inside `result`, a local, so the module is moved out of it.
    return std::move(result.Get());
}

// Looks a function up by its source name, which the module keeps rather than the function. Gives
// null when no function has that name, so callers check the result before using it.
core::ir::Function* FunctionNamed(core::ir::Module& mod, std::string_view name) {
    for (core::ir::Function* fn : mod.functions) {
        if (mod.GetName(fn).NameView() == name) {
            return fn;
        }
    }
    return nullptr;
}

// The count of an override-sized array is the IR value of its override or of its count
// expression, and a pointer parameter to such an array shares the variable's type.
TEST(ProgramToIRTypesTest, OverrideSizedArrays) {
    // Covers both forms of count: `a` is sized by an override directly, `b` by an expression of
    // two overrides.
    core::ir::Module mod = LowerModule(R"(override n : u32 = 4;
override m = 2u;
var<workgroup> a : array<f32, n>;
var<workgroup> b : array<i32, n * m>;
fn helper(p : ptr<workgroup, array<f32, n>>) { p[0] = 1.0; }
@compute @workgroup_size(n)
fn main(@builtin(local_invocation_index) idx : u32) {
  a[idx] = f32(b[idx]);
  helper(&a);
}
)");
    // The count expression `n * m` is lowered into the root block as #3, ahead of the variable
    // whose type needs it. The dump prints a value count as `<value>` whatever value it is, so
    // this text cannot show that the right one was used; the pointer comparisons further down do
    // that.
    EXPECT_EQ(core::ir::Dump(mod), R"(root:
  #0 override[@id(0)] 4u -> %n:u32
  #1 override[@id(1)] 2u -> %m:u32
  #2 var null -> %a:ptr<workgroup, array<f32, <value>>, read_write>
  #3 binary[*] %n, %m -> %3:u32
  #4 var null -> %b:ptr<workgroup, array<i32, <value>>, read_write>
function @helper(%p:ptr<workgroup, array<f32, <value>>, read_write>) -> void:
  #5 access %p, 0i -> %5:ptr<workgroup, f32, read_write>
  #6 store %5, 1.0f
  #7 return @helper
function @main(%idx:u32) -> void [compute, workgroup_size(%n, 1u, 1u)]:
  #8 access %a, %idx -> %8:ptr<workgroup, f32, read_write>
  #9 access %b, %idx -> %9:ptr<workgroup, i32, read_write>
  #10 load %9 -> %10:i32
  #11 convert %10 -> %11:f32
  #12 store %8, %11
  #13 call @helper, %a -> %13:void
  #14 return @main
)");
    Vector<core::ir::Instruction*, 8> root;
    for (core::ir::Instruction* inst : *mod.root_block) {
        root.Push(inst);
    }
    // The indices used below follow the dump: 0 is `n`, 1 is `m`, 2 is `a`, 3 is the
    // multiplication and 4 is `b`.
    ASSERT_EQ(root.Length(), 5u);
    // Goes from a variable's pointer type to its store type and on to the array's count. It must
    // be given an array variable, as the first two casts are not checked; an array whose count is
    // not an IR value gives null.
    auto count_of = [](core::ir::Instruction* var) -> core::ir::Value* {
        const auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
        const auto* arr = ptr->StoreType()->As<core::type::Array>();
        const auto* count = arr->Count()->As<core::ir::type::ValueArrayCount>();
        return count ? count->value : nullptr;
    };
    EXPECT_EQ(count_of(root[2]), root[0]->Result());
    EXPECT_EQ(count_of(root[4]), root[3]->Result());
    core::ir::Function* helper = FunctionNamed(mod, "helper");
    ASSERT_NE(helper, nullptr);
    // Types are compared by pointer, so both sides must be the same type object. Matching dump
    // text would not be enough, as `<value>` hides which count an array has.
    EXPECT_EQ(helper->Params()[0]->Type(), root[2]->Result()->Type());
}

// Entry points carry their parameters' and return value's interface attributes; other functions
// carry none on their return value.
TEST(ProgramToIRInterfaceTest, EntryPointAttributes) {
    // The parameters cover a plain location with `flat`, a builtin with `@invariant`, and an
    // interpolation with explicit sampling. `vs` writes `@invariant` before `@builtin`, the
    // reverse of `pos`, so the result may not depend on the order of the attributes.
    core::ir::Module mod = LowerModule(R"(
@fragment fn fs(@location(1) @interpolate(flat) x : u32,
                @builtin(position) @invariant pos : vec4f,
                @location(3) @interpolate(linear, sample) y : f32)
    -> @location(2) @interpolate(perspective, centroid) vec4f {
  return pos * f32(x) * y;
}
@vertex fn vs() -> @invariant @builtin(position) vec4f { return vec4f(); }
fn helper(a : f32) -> f32 { return a; }
)");
    core::ir::Function* fs = FunctionNamed(mod, "fs");
    core::ir::Function* vs = FunctionNamed(mod, "vs");
    core::ir::Function* helper = FunctionNamed(mod, "helper");
    // Stops the test here if a name was not found, since the checks below dereference all three
    // pointers.
    ASSERT_TRUE(fs && vs && helper);
    using core::InterfaceAttributes;
    using core::Interpolation;
    using core::InterpolationSampling;
    using core::InterpolationType;

    // Expected values are built from a default object with just the named fields set. Comparing
    // whole objects therefore also fails when the lowering sets an attribute the source does not
    // have, such as a builtin on `x`.
    InterfaceAttributes x;
    x.location = 1;
    // `flat` is written without a sampling, which is kept as kUndefined and not replaced with a
    // default.
    x.interpolation = Interpolation{InterpolationType::kFlat, InterpolationSampling::kUndefined};
    EXPECT_EQ(fs->Params()[0]->Attributes(), x);
    InterfaceAttributes pos;
    pos.builtin = core::BuiltinValue::kPosition;
    pos.invariant = true;
    EXPECT_EQ(fs->Params()[1]->Attributes(), pos);
    InterfaceAttributes y;
    y.location = 3;
    y.interpolation = Interpolation{InterpolationType::kLinear, InterpolationSampling::kSample};
    EXPECT_EQ(fs->Params()[2]->Attributes(), y);

    InterfaceAttributes fs_ret;
    fs_ret.location = 2;
    fs_ret.interpolation =
        Interpolation{InterpolationType::kPerspective, InterpolationSampling::kCentroid};
    EXPECT_EQ(fs->ReturnAttributes(), fs_ret);
    InterfaceAttributes vs_ret;
    vs_ret.builtin = core::BuiltinValue::kPosition;
    vs_ret.invariant = true;
    EXPECT_EQ(vs->ReturnAttributes(), vs_ret);
    // `helper` is no entry point, so both its return value and its parameter must equal the
    // default object.
    EXPECT_EQ(helper->ReturnAttributes(), InterfaceAttributes{});
    EXPECT_EQ(helper->Params()[0]->Attributes(), InterfaceAttributes{});
}

// #0 to #11 come from the first lowering. The missing numbers 2, 4, 6 and 10 are the four WGSL
// builtin calls, replaced by the new instructions #12 to #19, which stand where the calls stood.
// The users follow the replacement: `%x` now takes %13, the load, in place of the call's result.
TEST(ProgramToLoweredIRTest, BuiltinCallsBecomeCoreIR) {
    // workgroupUniformLoad becomes a read between two workgroup barriers. The read is a plain load
    // for the `i32`, but for the `atomic<u32>` it has to be an atomicLoad, whose result is the
    // `u32` inside.
    EXPECT_EQ(Lower(R"(var<workgroup> wg : i32;
var<workgroup> wa : atomic<u32>;
@compute @workgroup_size(1)
fn main() {
  let x = workgroupUniformLoad(&wg);
  let y = workgroupUniformLoad(&wa);
  let z = max(x, 0) + i32(y);
  workgroupBarrier();
}
)",
                    Entry::kProgramToLoweredIR),
              R"(root:
  #0 var null -> %wg:ptr<workgroup, i32, read_write>
  #1 var null -> %wa:ptr<workgroup, atomic<u32>, read_write>
function @main() -> void [compute, workgroup_size(1i, 1i, 1i)]:
  #12 workgroupBarrier -> %12:void
  #13 load %wg -> %13:i32
  #14 workgroupBarrier -> %14:void
  #3 let %13 -> %x:i32
  #15 workgroupBarrier -> %15:void
  #16 atomicLoad %wa -> %16:u32
  #17 workgroupBarrier -> %17:void
  #5 let %16 -> %y:u32
  #18 max %x, 0i -> %18:i32
  #7 convert %y -> %7:i32
  #8 binary[+] %18, %7 -> %8:i32
  #9 let %8 -> %z:i32
  #19 workgroupBarrier -> %19:void
  #11 return @main
)");
}

// The text parses but fails type checking, so this takes another path to an invalid program than
// the syntax error used for ProgramToIR.
TEST(ProgramToLoweredIRTest, InvalidProgramGivesItsDiagnostics) {
    // The whole text is compared: it ends with the diagnostics and has no "note: AST:" part, which
    // belongs to errors of the lowering itself. Column 17 is the start of the `return` statement.
    EXPECT_EQ(Lower("fn f() -> i32 { return 1u; }", Entry::kProgramToLoweredIR),
              "FAILED: test.wgsl:1:17 error: return statement type must match its function "
              "return type, returned 'u32', expected 'i32'\n"
              "fn f() -> i32 { return 1u; }\n"
              "                ^^^^^^\n");
}

}  // namespace
}  // namespace lumo::wgsl::reader
