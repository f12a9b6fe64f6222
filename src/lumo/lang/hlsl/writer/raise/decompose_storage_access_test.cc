// Tests of hlsl.DecomposeStorageAccess: offsets, loads, stores and helper functions.
#include "lumo/lang/hlsl/writer/raise/decompose_storage_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::Value;

using DecomposeStorageAccessTest = DecomposeStorageTestBase;

TEST_F(DecomposeStorageAccessTest, WholeVariableReadsAndWritesAtZero) {
    // A u32 load and store keep their bitcasts; the variables (an unused one too) become
    // byte-address buffers of their access.
    auto* a = Storage("a", u32(), core::Access::kReadWrite, 0);
    // No function uses this variable, so its new type cannot come from rewriting a use; the
    // variable itself has to be retyped. Its read access must carry over to the buffer type.
    Storage("b", f32(), core::Access::kRead, 1);
    Fn(u32(), [&](Value*, Value*, Value* v) {
        b.Let("x", b.Load(a));
        b.Store(a, v);
    });
    // The numbers after # follow creation order, not program order. The missing #2 and #4 are the
    // replaced load and store, and the store's #6 and #7 come before the load's #8 and #9 because
    // the uses of a variable are rewritten from last to first. A change to that order alters this
    // text even when the generated program stays the same.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read_write>
  #1 var[@binding(0, 1)] null -> %b:hlsl.byte_address_buffer<read>
function @f(%i:u32, %j:i32, %v:u32) -> void:
  #8 Load %a, 0u -> %8:u32
  #9 bitcast %8 -> %9:u32
  #3 let %9 -> %x:u32
  #6 bitcast %v -> %6:u32
  #7 Store %a, 0u, %6 -> %7:void
  #5 return @f
)");
}

TEST_F(DecomposeStorageAccessTest, ConstantChainsFoldWithoutArithmetic) {
    // m1[3].x: 16 + 3 * 16 + 0 = 64, through a let of the variable and a let of an access
    // continued by a second access.
    auto* s = Struct("S", {f32(), Ty().array(vec4f(), 4)});
    // The vec4 elements need 16-byte alignment, which puts the array at 16 although the f32 before
    // it ends at 4.
    auto* a = Storage("a", s);
    Fn(f32(), [&](Value*, Value*, Value*) {
        auto* p = b.Let("p", a);
        auto* q = b.Let("q", b.Access(sptr(Ty().array(vec4f(), 4)), p, 1u));
        b.Let("x", b.Load(b.Access(sptr(f32()), q, 3u, 0u)));
    });
    // Both lets of pointers must be gone as well as the accesses: once the variable is a
    // byte-address buffer, no pointer into its old type is left for them to hold. The let of the
    // loaded value stays and now takes the bitcast.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read_write>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #8 Load %a, 64u -> %8:u32
  #9 bitcast %8 -> %9:f32
  #6 let %9 -> %x:f32
  #7 return @f
)");
}

TEST_F(DecomposeStorageAccessTest, DynamicIndicesAddTermsInChainOrder) {
    // A u32 index costs one multiplication, an i32 one a conversion first; the sum starts at
    // the constant, also when it is 0.
    auto* inner = Ty().array(f32(), 4);
    // One step of the outer index covers an inner array of 16 bytes, and one step of the inner
    // index covers an f32 of 4 bytes.
    auto* a = Storage("a", Ty().array(inner, 4));
    auto* s = Struct("S", {vec4f(), Ty().array(inner, 4)});
    // The leading vec4 moves the nested array to byte 16, so this chain has a constant part as
    // well as the two run-time terms.
    auto* c = Storage("c", s, core::Access::kReadWrite, 1);
    Fn(f32(), [&](Value* i, Value* j, Value*) {
        b.Let("x", b.Load(b.Access(sptr(f32()), a, i, j)));
        b.Let("y", b.Load(b.Access(sptr(f32()), c, 1u, i, j)));
    });
    // With i = 2 and j = 3 the first load reads at 0 + 32 + 12 = 44 and the second at 16 + 32 + 12
    // = 60. The scaled terms are emitted while the chain is walked and the additions after them,
    // so the multiplications of a chain come before its first sum.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read_write>
  #1 var[@binding(0, 1)] null -> %c:hlsl.byte_address_buffer<read_write>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #9 binary[*] %i, 16u -> %9:u32
  #10 convert %j -> %10:u32
  #11 binary[*] %10, 4u -> %11:u32
  #12 binary[+] 0u, %9 -> %12:u32
  #13 binary[+] %12, %11 -> %13:u32
  #14 Load %a, %13 -> %14:u32
  #15 bitcast %14 -> %15:f32
  #4 let %15 -> %x:f32
  #16 binary[*] %i, 16u -> %16:u32
  #17 convert %j -> %17:u32
  #18 binary[*] %17, 4u -> %18:u32
  #19 binary[+] 16u, %16 -> %19:u32
  #20 binary[+] %19, %18 -> %20:u32
  #21 Load %c, %20 -> %21:u32
  #22 bitcast %21 -> %22:f32
  #7 let %22 -> %y:f32
  #8 return @f
)");
}

TEST_F(DecomposeStorageAccessTest, VectorElementStoreThroughAChain) {
    // v into m1[j].y, m1 at 16 with stride 16, j an i32: {20, [u32(j) * 16]}, then Store.
    auto* s = Struct("S", {vec4f(), Ty().array(vec4f(), 4)});
    auto* a = Storage("a", s);
    Fn(f32(), [&](Value* i, Value* j, Value* v) {
        // The constant component folds in behind the run-time index: 16 for the member plus 1 * 4
        // for y makes 20, and u32(j) * 16 stays a term. For j = 2 the write goes to byte 52.
        b.StoreVectorElement(b.Access(sptr(vec4f()), a, 1u, j), 1u, v);
        // On the variable itself, with a dynamic index.
        b.Let("x", b.LoadVectorElement(b.Access(sptr(vec4f()), a, 0u), i));
        // A dynamic component of a chain's vector: the chain's constant plus index * 4.
        b.StoreVectorElement(b.Access(sptr(vec4f()), a, 1u, 2u), i, v);
    });
    // A single component is written with Store, not Store4, so the other three components of the
    // vector keep their values without a read first. The last statement folds 16 + 2 * 16 = 48
    // before adding i * 4; with i = 3 it writes at 60.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read_write>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #17 convert %j -> %17:u32
  #18 binary[*] %17, 16u -> %18:u32
  #19 binary[+] 20u, %18 -> %19:u32
  #20 bitcast %v -> %20:u32
  #21 Store %a, %19, %20 -> %21:void
  #13 binary[*] %i, 4u -> %13:u32
  #14 binary[+] 0u, %13 -> %14:u32
  #15 Load %a, %14 -> %15:u32
  #16 bitcast %15 -> %16:f32
  #5 let %16 -> %x:f32
  #9 binary[*] %i, 4u -> %9:u32
  #10 binary[+] 48u, %9 -> %10:u32
  #11 bitcast %v -> %11:u32
  #12 Store %a, %10, %11 -> %12:void
  #8 return @f
)");
}

TEST_F(DecomposeStorageAccessTest, ScalarAndVectorMethodsByWidthAndType) {
    // vec3<i32> is Load3 then a bitcast; f16 data uses the typed methods without bitcasts.
    auto* s = Struct("S", {Ty().vec3(i32()), f16(), Ty().vec4(f16()), Ty().vec2(f32())});
    // The members lie at 0, 12, 16 and 24: the f16 fits straight behind the 12 bytes of the vec3,
    // the vec4<f16> is aligned up from 14 to 16, and its 8 bytes end where the vec2<f32> begins.
    auto* a = Storage("a", s);
    Fn(Ty().vec4(f16()), [&](Value*, Value*, Value* v) {
        b.Let("x", b.Load(b.Access(sptr(Ty().vec3(i32())), a, 0u)));
        // The target access is made before the access of the loaded value, so the reversed walk
        // rewrites the load first and the store then takes the load's bitcast as its value. The
        // two rewrites are independent, which is why a bitcast to i32 is followed by one back to
        // u32.
        auto* to = b.Access(sptr(Ty().vec3(i32())), a, 0u);
        b.Store(to, b.Load(b.Access(sptr(Ty().vec3(i32())), a, 0u)));
        b.Let("h", b.Load(b.Access(sptr(f16()), a, 1u)));
        b.Store(b.Access(sptr(Ty().vec4(f16())), a, 2u), v);
        b.Let("w", b.Load(b.Access(sptr(Ty().vec2(f32())), a, 3u)));
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read_write>
function @f(%i:u32, %j:i32, %v:vec4<f16>) -> void:
  #25 Load3 %a, 0u -> %25:vec3<u32>
  #26 bitcast %25 -> %26:vec3<i32>
  #3 let %26 -> %x:vec3<i32>
  #21 Load3 %a, 0u -> %21:vec3<u32>
  #22 bitcast %21 -> %22:vec3<i32>
  #23 bitcast %22 -> %23:vec3<u32>
  #24 Store3 %a, 0u, %23 -> %24:void
  #20 LoadF16 %a, 12u -> %20:f16
  #10 let %20 -> %h:f16
  #19 Store4F16 %a, 16u, %v -> %19:void
  #17 Load2 %a, 24u -> %17:vec2<u32>
  #18 bitcast %17 -> %18:vec2<f32>
  #15 let %18 -> %w:vec2<f32>
  #16 return @f
)");
}

TEST_F(DecomposeStorageAccessTest, LoadHelpersOfStructMatrixAndArray) {
    // The array helper is made before the structure helper it calls; the f16 matrix's columns
    // are at +0 and +4.
    auto* s = Struct("S", {f32(), vec4f(), Ty().mat(f16(), 2, 2)});
    // S holds its members at 0, 16 and 32. The matrix ends at 40, and the 16-byte alignment of the
    // vec4 rounds the size up to 48, the stride in the loop.
    auto* a = Storage("a", Ty().array(s, 4));
    Fn(f32(), [&](Value*, Value*, Value*) { b.Let("x", b.Load(a)); });
    // The array is filled through a local variable because its elements are written with a
    // run-time index, and is returned by loading that variable. The bound is tested before the
    // element is touched, so idx runs from 0 to 3. For idx = 2 the structure starts at 96, its
    // vec4 at 112 and its matrix columns at 128 and 132. Structures and matrices need no loop:
    // their parts are loaded one by one and joined by a construct.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read_write>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #36 call @fn1, 0u -> %36:array<S, 4>
  #2 let %36 -> %x:array<S, 4>
  #3 return @f
function @fn1(%offset:u32) -> array<S, 4>:
  #4 var array<S, 4>(S(0.0f, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), mat2x2<f16>(vec2<f16>(0.0h, 0.0h), vec2<f16>(0.0h, 0.0h))), S(0.0f, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), mat2x2<f16>(vec2<f16>(0.0h, 0.0h), vec2<f16>(0.0h, 0.0h))), S(0.0f, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), mat2x2<f16>(vec2<f16>(0.0h, 0.0h), vec2<f16>(0.0h, 0.0h))), S(0.0f, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), mat2x2<f16>(vec2<f16>(0.0h, 0.0h), vec2<f16>(0.0h, 0.0h)))) -> %a:ptr<function, array<S, 4>, read_write>
  #5 loop
    initializer:
      #6 next_iteration 0u
    body (%idx:u32):
      #7 binary[>=] %idx, 4u -> %7:bool
      #8 if %7
        true:
          #9 exit_loop
        false:
          <empty>
      #10 access %a, %idx -> %10:ptr<function, S, read_write>
      #11 binary[*] %idx, 48u -> %11:u32
      #12 binary[+] %offset, %11 -> %12:u32
      #29 call @fn2, %12 -> %29:S
      #30 store %10, %29
      #31 continue
    continuing:
      #32 binary[+] %idx, 1u -> %32:u32
      #33 next_iteration %32
  #34 load %a -> %34:array<S, 4>
  #35 return @fn1, %34
function @fn2(%offset:u32) -> S:
  #13 binary[+] %offset, 0u -> %13:u32
  #14 Load %a, %13 -> %14:u32
  #15 bitcast %14 -> %15:f32
  #16 binary[+] %offset, 16u -> %16:u32
  #17 Load4 %a, %16 -> %17:vec4<u32>
  #18 bitcast %17 -> %18:vec4<f32>
  #19 binary[+] %offset, 32u -> %19:u32
  #26 call @fn3, %19 -> %26:mat2x2<f16>
  #27 construct %15, %18, %26 -> %27:S
  #28 return @fn2, %27
function @fn3(%offset:u32) -> mat2x2<f16>:
  #20 binary[+] %offset, 0u -> %20:u32
  #21 Load2F16 %a, %20 -> %21:vec2<f16>
  #22 binary[+] %offset, 4u -> %22:u32
  #23 Load2F16 %a, %22 -> %23:vec2<f16>
  #24 construct %21, %23 -> %24:mat2x2<f16>
  #25 return @fn3, %24
)");
}

TEST_F(DecomposeStorageAccessTest, StoreHelpersArePerVariable) {
    // Each vec3 column of the matrix takes a 16-byte slot, so the matrix fills 48 bytes and the
    // array starts at 48 with a stride of 4.
    auto* s = Struct("S", {Ty().mat3x3(f32()), Ty().array(u32(), 2)});
    auto* a = Storage("a", s, core::Access::kReadWrite, 0);
    auto* c = Storage("c", s, core::Access::kReadWrite, 1);
    // The repeated store to a must reuse its helper, while the store to c must get its own set,
    // since the helper bodies name the buffer they write.
    Fn(s, [&](Value*, Value*, Value* v) {
        b.Store(a, v);
        b.Store(a, v);
        b.Store(c, v);
    });
    // Six helpers are expected: fn1 to fn3 write to a and fn4 to fn6 to c. Columns are written
    // with Store3, so the 4 bytes of padding behind each column are left alone. In the array
    // helper idx = 1 writes at offset + 4, which is byte 52 of the variable.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read_write>
  #1 var[@binding(0, 1)] null -> %c:hlsl.byte_address_buffer<read_write>
function @f(%i:u32, %j:i32, %v:S) -> void:
  #41 call @fn1, 0u, %v -> %41:void
  #40 call @fn1, 0u, %v -> %40:void
  #76 call @fn4, 0u, %v -> %76:void
  #5 return @f
function @fn1(%offset:u32, %obj:S) -> void:
  #6 access %obj, 0u -> %6:mat3x3<f32>
  #7 binary[+] %offset, 0u -> %7:u32
  #21 call @fn2, %7, %6 -> %21:void
  #22 access %obj, 1u -> %22:array<u32, 2>
  #23 binary[+] %offset, 48u -> %23:u32
  #38 call @fn3, %23, %22 -> %38:void
  #39 return @fn1
function @fn2(%offset:u32, %obj:mat3x3<f32>) -> void:
  #8 access %obj, 0u -> %8:vec3<f32>
  #9 binary[+] %offset, 0u -> %9:u32
  #10 bitcast %8 -> %10:vec3<u32>
  #11 Store3 %a, %9, %10 -> %11:void
  #12 access %obj, 1u -> %12:vec3<f32>
  #13 binary[+] %offset, 16u -> %13:u32
  #14 bitcast %12 -> %14:vec3<u32>
  #15 Store3 %a, %13, %14 -> %15:void
  #16 access %obj, 2u -> %16:vec3<f32>
  #17 binary[+] %offset, 32u -> %17:u32
  #18 bitcast %16 -> %18:vec3<u32>
  #19 Store3 %a, %17, %18 -> %19:void
  #20 return @fn2
function @fn3(%offset:u32, %obj:array<u32, 2>) -> void:
  #24 loop
    initializer:
      #25 next_iteration 0u
    body (%idx:u32):
      #26 binary[>=] %idx, 2u -> %26:bool
      #27 if %26
        true:
          #28 exit_loop
        false:
          <empty>
      #29 access %obj, %idx -> %29:u32
      #30 binary[*] %idx, 4u -> %30:u32
      #31 binary[+] %offset, %30 -> %31:u32
      #32 bitcast %29 -> %32:u32
      #33 Store %a, %31, %32 -> %33:void
      #34 continue
    continuing:
      #35 binary[+] %idx, 1u -> %35:u32
      #36 next_iteration %35
  #37 return @fn3
function @fn4(%offset:u32, %obj:S) -> void:
  #42 access %obj, 0u -> %42:mat3x3<f32>
  #43 binary[+] %offset, 0u -> %43:u32
  #57 call @fn5, %43, %42 -> %57:void
  #58 access %obj, 1u -> %58:array<u32, 2>
  #59 binary[+] %offset, 48u -> %59:u32
  #74 call @fn6, %59, %58 -> %74:void
  #75 return @fn4
function @fn5(%offset:u32, %obj:mat3x3<f32>) -> void:
  #44 access %obj, 0u -> %44:vec3<f32>
  #45 binary[+] %offset, 0u -> %45:u32
  #46 bitcast %44 -> %46:vec3<u32>
  #47 Store3 %c, %45, %46 -> %47:void
  #48 access %obj, 1u -> %48:vec3<f32>
  #49 binary[+] %offset, 16u -> %49:u32
  #50 bitcast %48 -> %50:vec3<u32>
  #51 Store3 %c, %49, %50 -> %51:void
  #52 access %obj, 2u -> %52:vec3<f32>
  #53 binary[+] %offset, 32u -> %53:u32
  #54 bitcast %52 -> %54:vec3<u32>
  #55 Store3 %c, %53, %54 -> %55:void
  #56 return @fn5
function @fn6(%offset:u32, %obj:array<u32, 2>) -> void:
  #60 loop
    initializer:
      #61 next_iteration 0u
    body (%idx:u32):
      #62 binary[>=] %idx, 2u -> %62:bool
      #63 if %62
        true:
          #64 exit_loop
        false:
          <empty>
      #65 access %obj, %idx -> %65:u32
      #66 binary[*] %idx, 4u -> %66:u32
      #67 binary[+] %offset, %66 -> %67:u32
      #68 bitcast %65 -> %68:u32
      #69 Store %c, %67, %68 -> %69:void
      #70 continue
    continuing:
      #71 binary[+] %idx, 1u -> %71:u32
      #72 next_iteration %71
  #73 return @fn6
)");
}

TEST_F(DecomposeStorageAccessTest, OtherAddressSpacesAreUntouched) {
    // A workgroup variable is stored to and a uniform variable is read, so both kinds of use must
    // be passed over, not just the declarations.
    auto* w = b.Var("w", ptr(core::AddressSpace::kWorkgroup, u32()));
    mod.root_block->Append(w);
    auto* u = b.Var("u", Ty().ptr(core::AddressSpace::kUniform, u32(), core::Access::kRead));
    u->SetBindingPoint(0, 0);
    mod.root_block->Append(u);
    Fn(u32(), [&](Value*, Value*, Value* v) {
        b.Store(w, v);
        b.Let("x", b.Load(u));
    });
    // The text has to be taken after the function is built and before the pass runs, because the
    // pass changes the module in place. Comparing the instruction numbers too means that even
    // replacing an instruction by an equal one would show.
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::Value;

using DecomposeStorageAccessDeathTest = DecomposeStorageTestBase;

// The load helper of an array loops up to a constant element count, and a run-time array has none
// to give.
TEST_F(DecomposeStorageAccessDeathTest, RuntimeArrayLoadedWholeIsAnInternalError) {
    auto* a = Storage("a", Ty().runtime_array(u32()));
    Fn(u32(), [&](Value*, Value*, Value*) { b.Let("x", b.Load(a)); });
    // EXPECT_DEATH runs the statement in a child process and matches its error output against a
    // regular expression, in which bare parentheses would form a group instead of matching
    // themselves.
    EXPECT_DEATH((void)DecomposeStorageAccess(mod), core::ir::Literally("LUMO_ASSERT(count)"));
}

TEST_F(DecomposeStorageAccessDeathTest, OtherBuiltinOnTheBufferIsAnInternalError) {
    auto* a = Storage("a", Ty().atomic(u32()));
    // The builder accepts abs on a storage pointer, so the call gets as far as the pass. It is
    // neither arrayLength nor an atomic builtin, and no rewrite exists for it.
    Fn(u32(), [&](Value*, Value*, Value*) { b.Call(u32(), core::BuiltinFn::kAbs, a); });
    // The expected text includes the builtin's name, so the message must keep saying which call
    // was met.
    EXPECT_DEATH((void)DecomposeStorageAccess(mod), "LUMO_UNREACHABLE abs");
}

TEST_F(DecomposeStorageAccessDeathTest, PointerPassedToAFunctionIsAnInternalError) {
    auto* a = Storage("a", u32());
    auto* g = b.Function("g", void_());
    auto* p = b.FunctionParam("p", sptr(u32()));
    g->SetParams({p});
    // The function does nothing with its parameter, so the failure has to come from the call that
    // passes the variable, not from a use inside g.
    b.Append(g->Block(), [&] { b.Return(g); });
    Fn(u32(), [&](Value*, Value*, Value*) { b.Call(void_(), g, a); });
    // A storage pointer handed to a user function is outside the uses the pass can follow, so
    // callers must have removed such parameters beforehand. The match is on the general error
    // text, not on a particular check.
    EXPECT_DEATH((void)DecomposeStorageAccess(mod), "internal compiler error");
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
