// Lowering tests: WGSL text in, IR dump out.

#include "lumo/lang/wgsl/reader/program_to_ir/program_to_ir.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/ir_dump_test_util.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::wgsl::reader {
namespace {

/// Parses and lowers @p wgsl; @returns the IR dump, or "FAILED: " and the failure text.
std::string Lower(const std::string& wgsl) {
    Source::File file("test.wgsl", wgsl);
    Program program = Parse(&file);
    auto result = ProgramToIR(program);
    if (result != Success) {
        return "FAILED: " + result.Failure();
    }
    return core::ir::Dump(result.Get());
}

struct Case {
    const char* name;
    const char* wgsl;
    const char* ir;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ProgramToIRTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramToIRTest, Lowers) {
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
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(,
                         ProgramToIRTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(ProgramToIRFailureTest, InvalidProgramGivesItsDiagnostics) {
    std::string out = Lower("fn f() { let x = ; }");
    EXPECT_EQ(out.rfind("FAILED: test.wgsl:1:", 0), 0u) << out;
}

TEST(ProgramToIRFailureTest, LoweringErrorEndsWithTheProgramNote) {
    // Member access is not lowered yet: the lowering reports it and fails after every
    // declaration was visited.
    std::string out = Lower(R"(struct S { m : i32 }
fn f(s : S) -> i32 { return s.m; }
)");
    EXPECT_NE(out.find("error: unsupported expression"), std::string::npos) << out;
    const std::string tail = "AST:\n<no program printer assigned>";
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

// The parser caps expression nesting at 512, so the longest left-nested chain it accepts is
// lowered here; the task stack keeps its lowering off the call stack.
TEST(ProgramToIRDepthTest, LongExpressionLowers) {
    std::string wgsl = "fn f(a : i32) -> i32 { return a";
    for (int i = 0; i < 500; i++) {
        wgsl += " + a";
    }
    wgsl += "; }";
    std::string out = Lower(wgsl);
    EXPECT_NE(out.find("#499 binary[+] %498, %a -> %499:i32\n  #500 return @f, %499"),
              std::string::npos)
        << out.substr(0, 400);
}

// A statement whose only expression is a user call lets the list go on: the callee's Return is
// the caller's Next.
TEST(ProgramToIRBehaviourTest, StatementsAfterACallAreLowered) {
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

}  // namespace
}  // namespace lumo::wgsl::reader
