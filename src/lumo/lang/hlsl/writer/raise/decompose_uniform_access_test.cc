// Tests of hlsl.DecomposeUniformAccess: module in, dump after the pass out.
#include "lumo/lang/hlsl/writer/raise/decompose_uniform_access.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::Value;

// Builds small modules around uniform variables, runs the pass and compares the whole IR dump with
// an expected text. A test makes its types and variables, then one function that reads them, and
// calls Run last; these steps share the module and builder of the base fixture. In a dump,
// instructions from before the pass keep their numbers and new ones are numbered on from the old
// return. The texts therefore also pin the order of rewriting: later reads of a variable get lower
// new numbers than earlier ones.
class DecomposeUniformAccessTest : public core::ir::IRTest {
  protected:
    const core::type::Type* f16() { return Ty().Get<core::type::F16>(); }
    const core::type::Type* uptr(const core::type::Type* store) {
        return Ty().ptr(core::AddressSpace::kUniform, store, core::Access::kRead);
    }

    /// A structure named @p name with members m0, m1, ... of @p types.
    const core::type::Struct* Struct(std::string_view name,
                                     std::initializer_list<const core::type::Type*> types) {
        // No offsets are given, so the byte positions in the expected texts follow from the sizes
        // and alignments of the types: u32, f16, f16, vec4<f16> land at 0, 4, 6 and 8.
        Vector<core::type::Manager::StructMemberDesc, 4> members;
        uint32_t i = 0;
        for (const auto* type : types) {
            members.Push({mod.symbols.New("m" + std::to_string(i++)), type});
        }
        return Ty().Struct(mod.symbols.New(name), members, /*internal=*/false);
    }

    /// A uniform variable @p name of @p store at group 0 and binding @p binding.
    core::ir::Var* Uniform(std::string_view name,
                           const core::type::Type* store,
                           uint32_t binding = 0) {
        // The order of calls fixes the order and numbers of the variables in the root block. Tests
        // with two variables pass distinct bindings.
        auto* var = b.Var(name, uptr(store));
        var->SetBindingPoint(0, binding);
        mod.root_block->Append(var);
        return var;
    }

    /// A function "f" with a u32 parameter "i" whose body @p body builds.
    void Fn(const std::function<void(Value*)>& body) {
        // The parameter gives a test an index whose value the pass can't know, which keeps the
        // offset arithmetic in the output.
        auto* fn = b.Function("f", void_());
        auto* i = b.FunctionParam("i", u32());
        fn->SetParams({i});
        b.Append(fn->Block(), [&] {
            body(i);
            b.Return(fn);
        });
    }

    // Runs the pass, checks the use lists and returns the new dump. EXPECT is used because gtest's
    // ASSERT macros need a function returning void, so a failed pass still yields a dump to
    // compare.
    std::string Run() {
        EXPECT_EQ(DecomposeUniformAccess(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }
};

// An offset known to the pass folds into literal indices; one that depends on i leaves multiply,
// add and divide in the output.
TEST_F(DecomposeUniformAccessTest, StructMemberAndDynamicArrayElement) {
    // S {a: vec3<f32>, b: f32, c: array<vec4<f32>, 4>} is 80 bytes: 5 rows. b is component 3 of
    // row 0; c[i] is row (16 + 16 * i) / 16, read whole.
    auto* s = Struct("S", {Ty().vec3(f32()), f32(), Ty().array(vec4f(), 4)});
    auto* u = Uniform("u", s);
    Fn([&](Value* i) {
        b.Let("b", b.Load(b.Access(uptr(f32()), u, 1u)));
        // With i = 2 the offset is 16 + 16 * 2 = 48, which is row 3. A vec4<f32> fills its row, so
        // no component has to be computed.
        b.Let("c", b.Load(b.Access(uptr(vec4f()), u, 2u, i)));
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %u:ptr<uniform, array<vec4<u32>, 5>, read>
function @f(%i:u32) -> void:
  #14 access %u, 0u -> %14:ptr<uniform, vec4<u32>, read>
  #15 load_vector_element %14, 3u -> %15:u32
  #16 bitcast %15 -> %16:f32
  #3 let %16 -> %b:f32
  #8 binary[*] 16u, %i -> %8:u32
  #9 binary[+] 16u, %8 -> %9:u32
  #10 binary[/] %9, 16u -> %10:u32
  #11 access %u, %10 -> %11:ptr<uniform, vec4<u32>, read>
  #12 load %11 -> %12:vec4<u32>
  #13 bitcast %12 -> %13:vec4<f32>
  #6 let %13 -> %c:vec4<f32>
  #7 return @f
)");
}

TEST_F(DecomposeUniformAccessTest, VariableSizesRoundUpToWholeRowsAndKeepNameAndBinding) {
    // A u32 is one row, 20 bytes two; an unused variable is retyped all the same. A u32 read
    // keeps its bitcast.
    auto* a = Uniform("a", u32(), 3);
    // (20 + 15) / 16 = 2 rows. Nothing reads b, so only its type shows that the pass handled it.
    Uniform("b", Ty().array(f32(), 5), 4);
    // The load takes the variable itself with no access between, so the byte offset is 0.
    Fn([&](Value*) { b.Let("x", b.Load(a)); });
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 3)] null -> %a:ptr<uniform, array<vec4<u32>, 1>, read>
  #1 var[@binding(0, 4)] null -> %b:ptr<uniform, array<vec4<u32>, 2>, read>
function @f(%i:u32) -> void:
  #5 access %a, 0u -> %5:ptr<uniform, vec4<u32>, read>
  #6 load_vector_element %5, 0u -> %6:u32
  #7 bitcast %6 -> %7:u32
  #3 let %7 -> %x:u32
  #4 return @f
)");
}

TEST_F(DecomposeUniformAccessTest, LetsDisappearAndConstantChainsEmitNoArithmetic) {
    auto* s = Struct("S", {vec4f(), Ty().array(vec4f(), 4)});
    auto* u = Uniform("u", s);
    Fn([&](Value* i) {
        auto* p = b.Let("p", u);
        // Member 1 starts at byte 16, after the vec4; q carries that offset to both reads below.
        auto* q = b.Let("q", b.Access(uptr(Ty().array(vec4f(), 4)), p, 1u));
        // 16 for the member, 32 for element 2 and 12 for component 3 make byte 60: row 60 / 16 = 3
        // and component (60 % 16) / 4 = 3.
        b.Let("x", b.LoadVectorElement(b.Access(uptr(vec4f()), q, 2u), 3u));
        // A dynamic vector-element index costs index * 4 (index first).
        b.Let("y", b.LoadVectorElement(b.Access(uptr(vec4f()), q, 1u), i));
    });
    // The constant part of y is 16 + 16 = 32. With i = 3 the offset is 32 + 12 = 44, giving row 2
    // and component (44 % 16) / 4 = 3. The one sum %12 feeds both the row and the component.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %u:ptr<uniform, array<vec4<u32>, 5>, read>
function @f(%i:u32) -> void:
  #19 access %u, 3u -> %19:ptr<uniform, vec4<u32>, read>
  #20 load_vector_element %19, 3u -> %20:u32
  #21 bitcast %20 -> %21:f32
  #6 let %21 -> %x:f32
  #11 binary[*] %i, 4u -> %11:u32
  #12 binary[+] 32u, %11 -> %12:u32
  #13 binary[/] %12, 16u -> %13:u32
  #14 access %u, %13 -> %14:ptr<uniform, vec4<u32>, read>
  #15 binary[%] %12, 16u -> %15:u32
  #16 binary[/] %15, 4u -> %16:u32
  #17 load_vector_element %14, %16 -> %17:u32
  #18 bitcast %17 -> %18:f32
  #9 let %18 -> %y:f32
  #10 return @f
)");
}

// f16tof32 converts the low 16 bits of a word, so a value in the high half must be shifted down by
// 16 first. Its f32 result is then converted to f16.
TEST_F(DecomposeUniformAccessTest, F16HalvesOfTheirWord) {
    // m1 at byte 4 is the low half of word 1, m2 at byte 6 its high half; m3 (vec4<f16> at 8)
    // indexed at run time chooses the shift with a ternary.
    auto* s = Struct("S", {u32(), f16(), f16(), Ty().vec4(f16())});
    auto* u = Uniform("u", s);
    Fn([&](Value* i) {
        b.Let("lo", b.Load(b.Access(uptr(f16()), u, 1u)));
        b.Let("hi", b.Load(b.Access(uptr(f16()), u, 2u)));
        // The offset is 8 + 2 * i. With i = 1 it is 10: word (10 % 16) / 4 = 2, and 10 % 4 = 2
        // asks for the shift. With i = 2 it is 12: word 3, and 12 % 4 = 0 means no shift.
        b.Let("dyn", b.LoadVectorElement(b.Access(uptr(Ty().vec4(f16())), u, 3u), i));
    });
    // hlsl.ternary takes the value for false first, then the value for true, then the condition:
    // 16u applies when the offset is not a multiple of 4, 0u when it is.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %u:ptr<uniform, array<vec4<u32>, 1>, read>
function @f(%i:u32) -> void:
  #29 access %u, 0u -> %29:ptr<uniform, vec4<u32>, read>
  #30 load_vector_element %29, 1u -> %30:u32
  #31 hlsl.f16tof32 %30 -> %31:f32
  #32 convert %31 -> %32:f16
  #3 let %32 -> %lo:f16
  #24 access %u, 0u -> %24:ptr<uniform, vec4<u32>, read>
  #25 load_vector_element %24, 1u -> %25:u32
  #26 binary[>>] %25, 16u -> %26:u32
  #27 hlsl.f16tof32 %26 -> %27:f32
  #28 convert %27 -> %28:f16
  #6 let %28 -> %hi:f16
  #11 binary[*] %i, 2u -> %11:u32
  #12 binary[+] 8u, %11 -> %12:u32
  #13 binary[/] %12, 16u -> %13:u32
  #14 access %u, %13 -> %14:ptr<uniform, vec4<u32>, read>
  #15 binary[%] %12, 16u -> %15:u32
  #16 binary[/] %15, 4u -> %16:u32
  #17 load_vector_element %14, %16 -> %17:u32
  #18 binary[%] %12, 4u -> %18:u32
  #19 binary[==] %18, 0u -> %19:bool
  #20 hlsl.ternary 16u, 0u, %19 -> %20:u32
  #21 binary[>>] %17, %20 -> %21:u32
  #22 hlsl.f16tof32 %21 -> %22:f32
  #23 convert %22 -> %23:f16
  #9 let %23 -> %dyn:f16
  #10 return @f
)");
}

// Each read loads its whole row and swizzles out words. A bitcast needs equal sizes on both sides,
// which decides how many words are taken.
TEST_F(DecomposeUniformAccessTest, VectorLoadsPickTheirWords) {
    // vec2<f32> at 0 reads components 0, 1 and at 8 components 2, 3; vec3<f16> at 24 (word 2 of
    // row 1) reads components 2, 3 and drops the fourth half; vec2<f16> at 16 is word 0.
    auto* s = Struct("S", {Ty().vec2(f32()), Ty().vec2(f32()), Ty().vec2(f16()), Ty().vec3(f16())});
    // The third member ends at 20, but a vec3<f16> is aligned to 8 and so starts at 24. It ends at
    // 30, rounded up to 32 bytes or two rows.
    auto* u = Uniform("u", s);
    Fn([&](Value*) {
        b.Let("a", b.Load(b.Access(uptr(Ty().vec2(f32())), u, 0u)));
        b.Let("b", b.Load(b.Access(uptr(Ty().vec2(f32())), u, 1u)));
        b.Let("c", b.Load(b.Access(uptr(Ty().vec2(f16())), u, 2u)));
        // Six bytes are not a whole number of words, so two words are cast to vec4<f16> and the
        // first three components kept.
        b.Let("d", b.Load(b.Access(uptr(Ty().vec3(f16())), u, 3u)));
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %u:ptr<uniform, array<vec4<u32>, 2>, read>
function @f(%i:u32) -> void:
  #27 access %u, 0u -> %27:ptr<uniform, vec4<u32>, read>
  #28 load %27 -> %28:vec4<u32>
  #29 swizzle[0, 1] %28 -> %29:vec2<u32>
  #30 bitcast %29 -> %30:vec2<f32>
  #3 let %30 -> %a:vec2<f32>
  #23 access %u, 0u -> %23:ptr<uniform, vec4<u32>, read>
  #24 load %23 -> %24:vec4<u32>
  #25 swizzle[2, 3] %24 -> %25:vec2<u32>
  #26 bitcast %25 -> %26:vec2<f32>
  #6 let %26 -> %b:vec2<f32>
  #19 access %u, 1u -> %19:ptr<uniform, vec4<u32>, read>
  #20 load %19 -> %20:vec4<u32>
  #21 swizzle[0] %20 -> %21:u32
  #22 bitcast %21 -> %22:vec2<f16>
  #9 let %22 -> %c:vec2<f16>
  #14 access %u, 1u -> %14:ptr<uniform, vec4<u32>, read>
  #15 load %14 -> %15:vec4<u32>
  #16 swizzle[2, 3] %15 -> %16:vec2<u32>
  #17 bitcast %16 -> %17:vec4<f16>
  #18 swizzle[0, 1, 2] %17 -> %18:vec3<f16>
  #12 let %18 -> %d:vec3<f16>
  #13 return @f
)");
}

// A vec2<f32> is aligned to 8 bytes, so within a row it starts at component 0 or 2, and one
// comparison is enough to choose the pair.
TEST_F(DecomposeUniformAccessTest, DynamicVec2ChoosesItsPairWithATernary) {
    // The explicit stride of 16, instead of the natural 8, gives each element its own row, so
    // there are 4 rows.
    auto* arr = Ty().array(Ty().vec2(f32()), 4, 16);
    auto* u = Uniform("u", arr);
    Fn([&](Value* i) { b.Let("x", b.Load(b.Access(uptr(Ty().vec2(f32())), u, i))); });
    // With i = 3 the offset is 48: row 3, component (48 % 16) / 4 = 0, so the condition is false
    // and swizzle[0, 1] is taken. This stride puts each element at component 0, yet the general
    // choice is still emitted for a run-time offset.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %u:ptr<uniform, array<vec4<u32>, 4>, read>
function @f(%i:u32) -> void:
  #5 binary[*] 16u, %i -> %5:u32
  #6 binary[/] %5, 16u -> %6:u32
  #7 access %u, %6 -> %7:ptr<uniform, vec4<u32>, read>
  #8 binary[%] %5, 16u -> %8:u32
  #9 binary[/] %8, 4u -> %9:u32
  #10 load %7 -> %10:vec4<u32>
  #11 swizzle[2, 3] %10 -> %11:vec2<u32>
  #12 swizzle[0, 1] %10 -> %12:vec2<u32>
  #13 binary[==] %9, 2u -> %13:bool
  #14 hlsl.ternary %12, %11, %13 -> %14:vec2<u32>
  #15 bitcast %14 -> %15:vec2<f32>
  #3 let %15 -> %x:vec2<f32>
  #4 return @f
)");
}

// A helper names its variable in its own body, which is why u and v can't share one although the
// type is the same.
TEST_F(DecomposeUniformAccessTest, HelpersArePerVariableAndType) {
    // Two reads of S from u share one helper; S from v has its own. The matrix helper reads its
    // columns at +0, +16 and +32; the array helper loops over the elements at idx * 16.
    auto* s = Struct("S", {Ty().mat3x3(f32()), Ty().array(vec4f(), 4)});
    // 48 bytes of matrix, each column padded to 16, and 64 of array make 112, or 7 rows.
    auto* u = Uniform("u", s, 0);
    auto* v = Uniform("v", s, 1);
    Fn([&](Value*) {
        b.Let("a", b.Load(u));
        b.Let("b", b.Load(u));
        b.Let("c", b.Load(v));
    });
    // The start is a parameter, so offsets inside helpers stay run-time sums. For element 2 of the
    // array in u, the structure helper passes 48, the loop adds 2 * 16, and 80 / 16 gives row 5.
    // The loop fills a zeroed local array by index, exits at idx = 4, and the array is then loaded
    // whole. Calls #52 and #53 show b being rewritten before a.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %u:ptr<uniform, array<vec4<u32>, 7>, read>
  #1 var[@binding(0, 1)] null -> %v:ptr<uniform, array<vec4<u32>, 7>, read>
function @f(%i:u32) -> void:
  #53 call @fn1, 0u -> %53:S
  #3 let %53 -> %a:S
  #52 call @fn1, 0u -> %52:S
  #5 let %52 -> %b:S
  #97 call @fn4, 0u -> %97:S
  #7 let %97 -> %c:S
  #8 return @f
function @fn1(%start_byte_offset:u32) -> S:
  #28 call @fn2, %start_byte_offset -> %28:mat3x3<f32>
  #29 binary[+] 48u, %start_byte_offset -> %29:u32
  #49 call @fn3, %29 -> %49:array<vec4<f32>, 4>
  #50 construct %28, %49 -> %50:S
  #51 return @fn1, %50
function @fn2(%start_byte_offset:u32) -> mat3x3<f32>:
  #9 binary[/] %start_byte_offset, 16u -> %9:u32
  #10 access %u, %9 -> %10:ptr<uniform, vec4<u32>, read>
  #11 load %10 -> %11:vec4<u32>
  #12 swizzle[0, 1, 2] %11 -> %12:vec3<u32>
  #13 bitcast %12 -> %13:vec3<f32>
  #14 binary[+] 16u, %start_byte_offset -> %14:u32
  #15 binary[/] %14, 16u -> %15:u32
  #16 access %u, %15 -> %16:ptr<uniform, vec4<u32>, read>
  #17 load %16 -> %17:vec4<u32>
  #18 swizzle[0, 1, 2] %17 -> %18:vec3<u32>
  #19 bitcast %18 -> %19:vec3<f32>
  #20 binary[+] 32u, %start_byte_offset -> %20:u32
  #21 binary[/] %20, 16u -> %21:u32
  #22 access %u, %21 -> %22:ptr<uniform, vec4<u32>, read>
  #23 load %22 -> %23:vec4<u32>
  #24 swizzle[0, 1, 2] %23 -> %24:vec3<u32>
  #25 bitcast %24 -> %25:vec3<f32>
  #26 construct %13, %19, %25 -> %26:mat3x3<f32>
  #27 return @fn2, %26
function @fn3(%start_byte_offset:u32) -> array<vec4<f32>, 4>:
  #30 var array<vec4<f32>, 4>(vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f)) -> %a:ptr<function, array<vec4<f32>, 4>, read_write>
  #31 loop
    initializer:
      #32 next_iteration 0u
    body (%idx:u32):
      #33 binary[>=] %idx, 4u -> %33:bool
      #34 if %33
        true:
          #35 exit_loop
        false:
          <empty>
      #36 binary[*] %idx, 16u -> %36:u32
      #37 binary[+] %start_byte_offset, %36 -> %37:u32
      #38 access %a, %idx -> %38:ptr<function, vec4<f32>, read_write>
      #39 binary[/] %37, 16u -> %39:u32
      #40 access %u, %39 -> %40:ptr<uniform, vec4<u32>, read>
      #41 load %40 -> %41:vec4<u32>
      #42 bitcast %41 -> %42:vec4<f32>
      #43 store %38, %42
      #44 continue
    continuing:
      #45 binary[+] %idx, 1u -> %45:u32
      #46 next_iteration %45
  #47 load %a -> %47:array<vec4<f32>, 4>
  #48 return @fn3, %47
function @fn4(%start_byte_offset:u32) -> S:
  #73 call @fn5, %start_byte_offset -> %73:mat3x3<f32>
  #74 binary[+] 48u, %start_byte_offset -> %74:u32
  #94 call @fn6, %74 -> %94:array<vec4<f32>, 4>
  #95 construct %73, %94 -> %95:S
  #96 return @fn4, %95
function @fn5(%start_byte_offset:u32) -> mat3x3<f32>:
  #54 binary[/] %start_byte_offset, 16u -> %54:u32
  #55 access %v, %54 -> %55:ptr<uniform, vec4<u32>, read>
  #56 load %55 -> %56:vec4<u32>
  #57 swizzle[0, 1, 2] %56 -> %57:vec3<u32>
  #58 bitcast %57 -> %58:vec3<f32>
  #59 binary[+] 16u, %start_byte_offset -> %59:u32
  #60 binary[/] %59, 16u -> %60:u32
  #61 access %v, %60 -> %61:ptr<uniform, vec4<u32>, read>
  #62 load %61 -> %62:vec4<u32>
  #63 swizzle[0, 1, 2] %62 -> %63:vec3<u32>
  #64 bitcast %63 -> %64:vec3<f32>
  #65 binary[+] 32u, %start_byte_offset -> %65:u32
  #66 binary[/] %65, 16u -> %66:u32
  #67 access %v, %66 -> %67:ptr<uniform, vec4<u32>, read>
  #68 load %67 -> %68:vec4<u32>
  #69 swizzle[0, 1, 2] %68 -> %69:vec3<u32>
  #70 bitcast %69 -> %70:vec3<f32>
  #71 construct %58, %64, %70 -> %71:mat3x3<f32>
  #72 return @fn5, %71
function @fn6(%start_byte_offset:u32) -> array<vec4<f32>, 4>:
  #75 var array<vec4<f32>, 4>(vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f)) -> %a:ptr<function, array<vec4<f32>, 4>, read_write>
  #76 loop
    initializer:
      #77 next_iteration 0u
    body (%idx:u32):
      #78 binary[>=] %idx, 4u -> %78:bool
      #79 if %78
        true:
          #80 exit_loop
        false:
          <empty>
      #81 binary[*] %idx, 16u -> %81:u32
      #82 binary[+] %start_byte_offset, %81 -> %82:u32
      #83 access %a, %idx -> %83:ptr<function, vec4<f32>, read_write>
      #84 binary[/] %82, 16u -> %84:u32
      #85 access %v, %84 -> %85:ptr<uniform, vec4<u32>, read>
      #86 load %85 -> %86:vec4<u32>
      #87 bitcast %86 -> %87:vec4<f32>
      #88 store %83, %87
      #89 continue
    continuing:
      #90 binary[+] %idx, 1u -> %90:u32
      #91 next_iteration %90
  #92 load %a -> %92:array<vec4<f32>, 4>
  #93 return @fn6, %92
)");
}

TEST_F(DecomposeUniformAccessTest, OtherAddressSpacesAreUntouched) {
    auto* s = b.Var("s", Ty().ptr(core::AddressSpace::kStorage, u32(), core::Access::kReadWrite));
    s->SetBindingPoint(0, 0);
    mod.root_block->Append(s);
    auto* w = b.Var("w", ptr(core::AddressSpace::kWorkgroup, u32()));
    mod.root_block->Append(w);
    Fn([&](Value* i) {
        b.Store(s, i);
        b.Store(w, b.Load(s));
    });
    // Taken first because Run changes the module in place. New instructions get new numbers, so
    // even an equal replacement would make the texts differ.
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
