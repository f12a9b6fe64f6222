// Tests of core.ZeroInitWorkgroupMemory: module in, dump out.
#include "lumo/lang/core/ir/transform/zero_init_workgroup_memory.h"

#include <functional>
#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {
namespace {

using MemberDesc = core::type::Manager::StructMemberDesc;

// Builds small IR modules, runs the zeroing pass over them and compares the printed result with an
// exact dump. Each test declares its module-scope variables first, then a compute entry point
// whose body mentions them, because the pass zeroes only what an entry point reaches. The helpers
// work on the fixture's shared module, which the pass rewrites in place. In the dumps,
// instructions inserted by the pass carry higher numbers than those built by the test, even though
// they print above them.
class ZeroInitWorkgroupMemoryTest : public IRTest {
  protected:
    const core::type::Type* array(const core::type::Type* el, uint32_t n) {
        return Ty().array(el, n);
    }

    /// A module-scope workgroup variable @p name of @p type.
    Var* Workgroup(const char* name, const core::type::Type* type) {
        Var* v = nullptr;
        // Goes into the root block, which is where the pass looks for workgroup variables before
        // it does any other work.
        b.Append(mod.root_block, [&] { v = b.Var(name, ptr(AddressSpace::kWorkgroup, type)); });
        return v;
    }

    /// A compute entry point "main" of workgroup size (@p x, @p y, @p z) whose body runs @p body
    /// and returns.
    Function* Compute(uint32_t x,
                      uint32_t y,
                      uint32_t z,
                      const std::function<void(Function*)>& body) {
        Function* fn = b.Function("main", void_(), Function::PipelineStage::kCompute);
        // The sizes are constants because the pass asserts on a constant workgroup size; their
        // product is the number of invocations that share the stores.
        fn->SetWorkgroupSize(U(x), U(y), U(z));
        b.Append(fn->Block(), [&] {
            // Receives the function itself so that a test can also set its parameters, which
            // LocalIndexOf searches later.
            body(fn);
            // With the return in place, the block has a first instruction even if the body adds
            // none, and the pass inserts its stores before that instruction.
            b.Return(fn);
        });
        return fn;
    }

    const core::type::Struct* MakeStruct(const char* name, VectorRef<MemberDesc> members) {
        return Ty().Struct(mod.symbols.New(name), members, /*internal=*/false);
    }
    Symbol Sym(const char* name) { return mod.symbols.Register(name); }

    // A failed expectation here does not stop the test, so the dump is still returned and
    // compared. Since the module is changed in place, a test that needs the earlier text must take
    // it before calling this.
    std::string Run() {
        EXPECT_EQ(ZeroInitWorkgroupMemory(mod), Success);
        ExpectUsesExact(mod);
        return Str();
    }
};

// 256 elements exceed 64 invocations, so each invocation strides by 64: invocation 5 zeroes
// elements 5, 69, 133 and 197, then leaves at 261. The index needs no modulo because the loop
// already keeps it below 256.
TEST_F(ZeroInitWorkgroupMemoryTest, ArrayLargerThanWorkgroupIsZeroedByALoop) {
    Var* w = Workgroup("w", array(f32(), 256));
    Compute(64, 1, 1, [&](Function*) { b.Load(w); });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %w:ptr<workgroup, array<f32, 256>, read_write>
function @main(%lumo_local_index:u32) -> void [compute, workgroup_size(64u, 1u, 1u)]:
  #3 loop
    initializer:
      #4 next_iteration %lumo_local_index
    body (%idx:u32):
      #5 binary[>=] %idx, 256u -> %5:bool
      #6 if %5
        true:
          #7 exit_loop
        false:
          <empty>
      #8 access %w, %idx -> %8:ptr<workgroup, f32, read_write>
      #9 store %8, 0.0f
      #10 continue
    continuing:
      #11 binary[+] %idx, 64u -> %11:u32
      #12 next_iteration %11
  #13 workgroupBarrier -> %13:void
  #1 load %w -> %1:array<f32, 256>
  #2 return @main
)");
}

// Pins the boundary: the loop is chosen only when the count is strictly greater than the workgroup
// size, and 256 > 256 is false. The comparison is still emitted, although every local index from 0
// to 255 passes it.
TEST_F(ZeroInitWorkgroupMemoryTest, ArrayNoLargerThanWorkgroupIsZeroedByAnIf) {
    Var* w = Workgroup("w", array(f32(), 256));
    // 8 * 8 * 4 = 256 invocations: one element each, no loop.
    Compute(8, 8, 4, [&](Function*) { b.Load(w); });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %w:ptr<workgroup, array<f32, 256>, read_write>
function @main(%lumo_local_index:u32) -> void [compute, workgroup_size(8u, 8u, 4u)]:
  #3 binary[<] %lumo_local_index, 256u -> %3:bool
  #4 if %3
    true:
      #5 access %w, %lumo_local_index -> %5:ptr<workgroup, f32, read_write>
      #6 store %5, 0.0f
      #7 exit_if
    false:
      <empty>
  #8 workgroupBarrier -> %8:void
  #1 load %w -> %1:array<f32, 256>
  #2 return @main
)");
}

// Neither type holds an array or an atomic, so each is covered by a single store straight to the
// variable, with no access chain. Both have count 1 and therefore share one `if`, which only local
// index 0 enters.
TEST_F(ZeroInitWorkgroupMemoryTest, ScalarAndPlainStructAreStoredWholeByInvocationZero) {
    auto* s = MakeStruct(
        "S", Vector<MemberDesc, 2>{MemberDesc{Sym("a"), f32()}, MemberDesc{Sym("b"), vec4f()}});
    Var* x = Workgroup("x", i32());
    Var* y = Workgroup("y", s);
    Compute(64, 1, 1, [&](Function*) {
        // Loaded in the reverse of declaration order; the expected stores still follow the
        // declarations, x before y.
        b.Load(y);
        b.Load(x);
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %x:ptr<workgroup, i32, read_write>
  #1 var null -> %y:ptr<workgroup, S, read_write>
function @main(%lumo_local_index:u32) -> void [compute, workgroup_size(64u, 1u, 1u)]:
  #5 binary[<] %lumo_local_index, 1u -> %5:bool
  #6 if %5
    true:
      #7 store %x, 0i
      #8 store %y, S(0.0f, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f))
      #9 exit_if
    false:
      <empty>
  #10 workgroupBarrier -> %10:void
  #2 load %y -> %2:S
  #3 load %x -> %3:i32
  #4 return @main
)");
}

// Indices are computed from the innermost array outwards and then reversed, so the modulo is
// emitted before the division. Linear index 13 gives 13 % 4 = 1 and 13 / 4 = 3, which is w[3][1].
// The outer index needs no modulo: 4 * 8 equals the total of 32, so the quotient stays below 8.
TEST_F(ZeroInitWorkgroupMemoryTest, NestedArrayDividesTheLinearIndexAndLeavesOuterUnwrapped) {
    Var* w = Workgroup("w", array(array(f32(), 4), 8));
    Compute(16, 1, 1, [&](Function*) { b.Load(w); });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %w:ptr<workgroup, array<array<f32, 4>, 8>, read_write>
function @main(%lumo_local_index:u32) -> void [compute, workgroup_size(16u, 1u, 1u)]:
  #3 loop
    initializer:
      #4 next_iteration %lumo_local_index
    body (%idx:u32):
      #5 binary[>=] %idx, 32u -> %5:bool
      #6 if %5
        true:
          #7 exit_loop
        false:
          <empty>
      #8 binary[%] %idx, 4u -> %8:u32
      #9 binary[/] %idx, 4u -> %9:u32
      #10 access %w, %9, %8 -> %10:ptr<workgroup, f32, read_write>
      #11 store %10, 0.0f
      #12 continue
    continuing:
      #13 binary[+] %idx, 16u -> %13:u32
      #14 next_iteration %13
  #15 workgroupBarrier -> %15:void
  #1 load %w -> %1:array<array<f32, 4>, 8>
  #2 return @main
)");
}

TEST_F(ZeroInitWorkgroupMemoryTest, StoresAreGroupedByCountInAscendingOrder) {
    // Collected first, emitted last: its group (128) is the largest.
    Var* big = Workgroup("big", array(f32(), 128));
    // The array and the atomic prevent a whole-struct store, so the struct is split by member: a
    // and c have count 1, b has count 16. Members a and c end up in one `if` although b lies
    // between them.
    auto* s = MakeStruct("S", Vector<MemberDesc, 3>{MemberDesc{Sym("a"), i32()},
                                                    MemberDesc{Sym("b"), array(u32(), 16)},
                                                    MemberDesc{Sym("c"), Ty().atomic(u32())}});
    Var* w = Workgroup("w", s);
    Compute(64, 1, 1, [&](Function*) {
        b.Load(big);
        // Touches only member a, yet the dump zeroes all of w: reachability is decided per
        // variable, not per member.
        b.Load(b.Access(ptr(AddressSpace::kWorkgroup, i32()), w, 0u));
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %big:ptr<workgroup, array<f32, 128>, read_write>
  #1 var null -> %w:ptr<workgroup, S, read_write>
function @main(%lumo_local_index:u32) -> void [compute, workgroup_size(64u, 1u, 1u)]:
  #6 binary[<] %lumo_local_index, 1u -> %6:bool
  #7 if %6
    true:
      #8 access %w, 0u -> %8:ptr<workgroup, i32, read_write>
      #9 store %8, 0i
      #10 access %w, 2u -> %10:ptr<workgroup, atomic<u32>, read_write>
      #11 atomicStore %10, 0u -> %11:void
      #12 exit_if
    false:
      <empty>
  #13 binary[<] %lumo_local_index, 16u -> %13:bool
  #14 if %13
    true:
      #15 access %w, 1u, %lumo_local_index -> %15:ptr<workgroup, u32, read_write>
      #16 store %15, 0u
      #17 exit_if
    false:
      <empty>
  #18 loop
    initializer:
      #19 next_iteration %lumo_local_index
    body (%idx:u32):
      #20 binary[>=] %idx, 128u -> %20:bool
      #21 if %20
        true:
          #22 exit_loop
        false:
          <empty>
      #23 access %big, %idx -> %23:ptr<workgroup, f32, read_write>
      #24 store %23, 0.0f
      #25 continue
    continuing:
      #26 binary[+] %idx, 64u -> %26:u32
      #27 next_iteration %26
  #28 workgroupBarrier -> %28:void
  #2 load %big -> %2:array<f32, 128>
  #3 access %w, 0u -> %3:ptr<workgroup, i32, read_write>
  #4 load %3 -> %4:i32
  #5 return @main
)");
}

// A count of one adds a constant index 0 and leaves the element count at 1, so no index is derived
// from the invocation and only the first of the four invocations stores. The zero passed to
// atomicStore has the type inside the atomic, i32.
TEST_F(ZeroInitWorkgroupMemoryTest, SingleElementArrayTakesIndexZeroAndAtomicsAreStored) {
    Var* w = Workgroup("w", array(Ty().atomic(i32()), 1));
    // An access with no load or store behind it is enough to make the entry point reach the
    // variable.
    Compute(4, 1, 1,
            [&](Function*) { b.Access(ptr(AddressSpace::kWorkgroup, Ty().atomic(i32())), w, 0u); });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %w:ptr<workgroup, array<atomic<i32>, 1>, read_write>
function @main(%lumo_local_index:u32) -> void [compute, workgroup_size(4u, 1u, 1u)]:
  #3 binary[<] %lumo_local_index, 1u -> %3:bool
  #4 if %3
    true:
      #5 access %w, 0u -> %5:ptr<workgroup, atomic<i32>, read_write>
      #6 atomicStore %5, 0i -> %6:void
      #7 exit_if
    false:
      <empty>
  #8 workgroupBarrier -> %8:void
  #1 access %w, 0u -> %1:ptr<workgroup, atomic<i32>, read_write>
  #2 return @main
)");
}

TEST_F(ZeroInitWorkgroupMemoryTest, ExistingLocalIndexParameterIsUsed) {
    Var* w = Workgroup("w", array(f32(), 4));
    Compute(4, 1, 1, [&](Function* fn) {
        // Placed ahead of the local index so that the search must match on the builtin rather than
        // take the first parameter.
        auto* gid = b.FunctionParam("gid", Ty().vec3(u32()));
        gid->SetBuiltin(BuiltinValue::kGlobalInvocationId);
        auto* lid = b.FunctionParam("lid", u32());
        lid->SetBuiltin(BuiltinValue::kLocalInvocationIndex);
        // No lumo_local_index may appear in the signature, since lid already supplies the value.
        fn->SetParams({gid, lid});
        b.Load(w);
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %w:ptr<workgroup, array<f32, 4>, read_write>
function @main(%gid:vec3<u32>, %lid:u32) -> void [compute, workgroup_size(4u, 1u, 1u)]:
  #3 binary[<] %lid, 4u -> %3:bool
  #4 if %3
    true:
      #5 access %w, %lid -> %5:ptr<workgroup, f32, read_write>
      #6 store %5, 0.0f
      #7 exit_if
    false:
      <empty>
  #8 workgroupBarrier -> %8:void
  #1 load %w -> %1:array<f32, 4>
  #2 return @main
)");
}

// The access that reads the member must precede the comparison using it. The pass notes the body's
// first instruction before inserting that access, then inserts the stores before the noted
// instruction, so they land after the access.
TEST_F(ZeroInitWorkgroupMemoryTest, LocalIndexInAStructParameterIsReadAtTheTop) {
    core::InterfaceAttributes lid_attrs;
    lid_attrs.builtin = BuiltinValue::kLocalInvocationIndex;
    core::InterfaceAttributes wid_attrs;
    wid_attrs.builtin = BuiltinValue::kWorkgroupId;
    // The local index is the second member, so the expected access uses index 1; an index fixed at
    // 0 would read wid instead.
    auto* in =
        MakeStruct("In", Vector<MemberDesc, 2>{MemberDesc{Sym("wid"), Ty().vec3(u32()), wid_attrs},
                                               MemberDesc{Sym("lid"), u32(), lid_attrs}});
    Var* w = Workgroup("w", f32());
    Compute(4, 1, 1, [&](Function* fn) {
        fn->SetParams({b.FunctionParam("in", in)});
        b.Load(w);
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %w:ptr<workgroup, f32, read_write>
function @main(%in:In) -> void [compute, workgroup_size(4u, 1u, 1u)]:
  #3 access %in, 1u -> %3:u32
  #4 binary[<] %3, 1u -> %4:bool
  #5 if %4
    true:
      #6 store %w, 0.0f
      #7 exit_if
    false:
      <empty>
  #8 workgroupBarrier -> %8:void
  #1 load %w -> %1:f32
  #2 return @main
)");
}

// The helper is not a compute entry point, so its body stays as built. Stores and barrier go into
// main ahead of the call; zeroing inside the helper would instead clear the variable on every
// call.
TEST_F(ZeroInitWorkgroupMemoryTest, VarReachedOnlyThroughACallIsZeroedInTheEntryPoint) {
    Var* w = Workgroup("w", u32());
    Function* helper = b.Function("helper", void_());
    b.Append(helper->Block(), [&] {
        // This 7 has to survive, which holds only because the zeroing comes before the call.
        b.Store(w, U(7));
        b.Return(helper);
    });
    Compute(32, 1, 1, [&](Function*) { b.Call(void_(), helper); });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %w:ptr<workgroup, u32, read_write>
function @helper() -> void:
  #1 store %w, 7u
  #2 return @helper
function @main(%lumo_local_index:u32) -> void [compute, workgroup_size(32u, 1u, 1u)]:
  #5 binary[<] %lumo_local_index, 1u -> %5:bool
  #6 if %5
    true:
      #7 store %w, 0u
      #8 exit_if
    false:
      <empty>
  #9 workgroupBarrier -> %9:void
  #3 call @helper -> %3:void
  #4 return @main
)");
}

TEST_F(ZeroInitWorkgroupMemoryTest, EntryPointsThatReachNoWorkgroupVarAreUnchanged) {
    // Makes the module contain a workgroup variable, so the pass goes on to examine the entry
    // points instead of returning early.
    Workgroup("unused", array(f32(), 8));
    Var* p = nullptr;
    // A module-scope variable that main does reach, but in the private address space, so the
    // filter on workgroup variables drops it.
    b.Append(mod.root_block, [&] { p = b.Var("p", ptr(AddressSpace::kPrivate, f32())); });
    Compute(8, 1, 1, [&](Function*) { b.Load(p); });
    // Covers the other reason for leaving a function alone: its stage is not compute.
    Function* frag = b.Function("frag", void_(), Function::PipelineStage::kFragment);
    b.Append(frag->Block(), [&] { b.Return(frag); });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

TEST_F(ZeroInitWorkgroupMemoryTest, ModuleWithoutModuleScopeVarsIsUnchanged) {
    // With an empty root block the pass returns success before analysing any function, so main
    // gains neither a barrier nor a local index parameter.
    Compute(8, 1, 1, [&](Function*) { b.Let("x", U(1)); });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::core::ir::transform
