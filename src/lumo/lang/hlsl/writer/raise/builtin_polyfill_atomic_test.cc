// Tests of hlsl.BuiltinPolyfill's atomics: module in, dump after the pass out.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill.h"

#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/builtin_structs.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::FunctionParam;

// Each test declares its atomics in the module's root block, builds one function that calls the
// builtins on them, and compares the complete dump after the pass with a literal. Instruction
// numbers and order are therefore part of what is checked, so a rewrite that emits the same
// instructions in another order fails here too. The fixture adds only the helper that makes the
// workgroup variables.
class BuiltinPolyfillAtomicTest : public BuiltinPolyfillTest {
  protected:
    /// A workgroup atomic<@p type> named @p name.
    core::ir::Value* Atomic(const char* name, const core::type::Type* type) {
        // Assigned inside the callback, which puts the variable in the root block; the result
        // handed back is the pointer that the builtin calls take as first argument.
        core::ir::Var* var = nullptr;
        b.Append(mod.root_block, [&] {
            var = b.Var(name, Ty().ptr(core::AddressSpace::kWorkgroup, Ty().atomic(type),
                                       core::Access::kReadWrite));
        });
        return var->Result();
    }
};

// The eight calls are split between the unsigned and the signed variable, so the dump shows that
// the temporary takes its type and its zero (0u or 0i) from the value operand.
TEST_F(BuiltinPolyfillAtomicTest, ReadModifyWriteLoadsThePreviousValueFromATemporary) {
    // Each call gets its own zero-initialised temporary; the load of it takes over the call's
    // result, so the let reads the previous value. atomicSub adds (0 - v).
    core::ir::Value* a = Atomic("a", u32());
    core::ir::Value* s = Atomic("s", i32());
    Fn({{"v", i32()}}, [&](VectorRef<FunctionParam*> p) {
        // Binding a call to a named let gives its result a user, so the dump shows whether that
        // user now reads the load: %add takes %21, the load of temporary %19.
        b.Let("add", b.Call(u32(), core::BuiltinFn::kAtomicAdd, a, U(1)));
        // The operand is a parameter, not a constant, so the negation shows up as its own
        // instruction, #23, ahead of the InterlockedAdd that consumes it. With v = 3 it adds -3.
        b.Let("sub", b.Call(i32(), core::BuiltinFn::kAtomicSub, s, p[0]));
        b.Let("max", b.Call(i32(), core::BuiltinFn::kAtomicMax, s, p[0]));
        b.Let("min", b.Call(u32(), core::BuiltinFn::kAtomicMin, a, U(2)));
        b.Let("and", b.Call(u32(), core::BuiltinFn::kAtomicAnd, a, U(3)));
        b.Let("or", b.Call(i32(), core::BuiltinFn::kAtomicOr, s, p[0]));
        b.Let("xor", b.Call(u32(), core::BuiltinFn::kAtomicXor, a, U(4)));
        b.Let("xchg", b.Call(i32(), core::BuiltinFn::kAtomicExchange, s, I(5)));
    });
    // The two variables, eight calls, eight lets and the return were numbered 0 to 18 when built,
    // so the pass's own instructions start at 19. Gaps such as #2 and #4 are the replaced calls,
    // while the lets keep their numbers.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var null -> %a:ptr<workgroup, atomic<u32>, read_write>
  #1 var null -> %s:ptr<workgroup, atomic<i32>, read_write>
function @f(%v:i32) -> void:
  #19 var 0u -> %19:ptr<function, u32, read_write>
  #20 hlsl.InterlockedAdd %a, 1u, %19 -> %20:void
  #21 load %19 -> %21:u32
  #3 let %21 -> %add:u32
  #22 var 0i -> %22:ptr<function, i32, read_write>
  #23 binary[-] 0i, %v -> %23:i32
  #24 hlsl.InterlockedAdd %s, %23, %22 -> %24:void
  #25 load %22 -> %25:i32
  #5 let %25 -> %sub:i32
  #26 var 0i -> %26:ptr<function, i32, read_write>
  #27 hlsl.InterlockedMax %s, %v, %26 -> %27:void
  #28 load %26 -> %28:i32
  #7 let %28 -> %max:i32
  #29 var 0u -> %29:ptr<function, u32, read_write>
  #30 hlsl.InterlockedMin %a, 2u, %29 -> %30:void
  #31 load %29 -> %31:u32
  #9 let %31 -> %min:u32
  #32 var 0u -> %32:ptr<function, u32, read_write>
  #33 hlsl.InterlockedAnd %a, 3u, %32 -> %33:void
  #34 load %32 -> %34:u32
  #11 let %34 -> %and:u32
  #35 var 0i -> %35:ptr<function, i32, read_write>
  #36 hlsl.InterlockedOr %s, %v, %35 -> %36:void
  #37 load %35 -> %37:i32
  #13 let %37 -> %or:i32
  #38 var 0u -> %38:ptr<function, u32, read_write>
  #39 hlsl.InterlockedXor %a, 4u, %38 -> %39:void
  #40 load %38 -> %40:u32
  #15 let %40 -> %xor:u32
  #41 var 0i -> %41:ptr<function, i32, read_write>
  #42 hlsl.InterlockedExchange %s, 5i, %41 -> %42:void
  #43 load %41 -> %43:i32
  #17 let %43 -> %xchg:i32
  #18 return @f
)");
}

// Contrasts the two builtins that use only half of the exchange pattern: a load has no operand to
// write, and a store has no result to read.
TEST_F(BuiltinPolyfillAtomicTest, LoadOrsZeroAndStoreLeavesNoLoad) {
    core::ir::Value* a = Atomic("a", u32());
    core::ir::Value* s = Atomic("s", i32());
    Fn({{"v", i32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("la", b.Call(u32(), core::BuiltinFn::kAtomicLoad, a));
        b.Let("ls", b.Call(i32(), core::BuiltinFn::kAtomicLoad, s));
        // A store yields void, so no let can hold it; its rewrite shows as a temporary and an
        // InterlockedExchange with no load after them, #15 and #16 for this one.
        b.Call(void_(), core::BuiltinFn::kAtomicStore, s, p[0]);
        b.Call(void_(), core::BuiltinFn::kAtomicStore, a, U(7));
    });
    // The zero ORed in has the atomic's element type, 0u for %a and 0i for %s.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var null -> %a:ptr<workgroup, atomic<u32>, read_write>
  #1 var null -> %s:ptr<workgroup, atomic<i32>, read_write>
function @f(%v:i32) -> void:
  #9 var 0u -> %9:ptr<function, u32, read_write>
  #10 hlsl.InterlockedOr %a, 0u, %9 -> %10:void
  #11 load %9 -> %11:u32
  #3 let %11 -> %la:u32
  #12 var 0i -> %12:ptr<function, i32, read_write>
  #13 hlsl.InterlockedOr %s, 0i, %12 -> %13:void
  #14 load %12 -> %14:i32
  #5 let %14 -> %ls:i32
  #15 var 0i -> %15:ptr<function, i32, read_write>
  #16 hlsl.InterlockedExchange %s, %v, %15 -> %16:void
  #17 var 0u -> %17:ptr<function, u32, read_write>
  #18 hlsl.InterlockedExchange %a, 7u, %17 -> %18:void
  #8 return @f
)");
}

// Two parameters stand for the comparand and the new value, so swapping them in the rewrite would
// change the dump.
TEST_F(BuiltinPolyfillAtomicTest, CompareExchangeBuildsOldAndWhetherItMatched) {
    core::ir::Value* s = Atomic("s", i32());
    // The call's result is a structure built for the element type, here i32, and the rewrite's
    // construct must produce this same type because it takes over the call's result.
    const core::type::Type* result_type =
        core::type::CreateAtomicCompareExchangeResult(Ty(), mod.symbols, i32());
    Fn({{"c", i32()}, {"v", i32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("r", b.Call(result_type, core::BuiltinFn::kAtomicCompareExchangeWeak, s, p[0], p[1]));
    });
    // The temporary is loaded once, and %6 serves both as the old value and as the left side of
    // the comparison with %c.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var null -> %s:ptr<workgroup, atomic<i32>, read_write>
function @f(%c:i32, %v:i32) -> void:
  #4 var 0i -> %4:ptr<function, i32, read_write>
  #5 hlsl.InterlockedCompareExchange %s, %c, %v, %4 -> %5:void
  #6 load %4 -> %6:i32
  #7 binary[==] %6, %c -> %7:bool
  #8 construct %6, %7 -> %8:__atomic_compare_exchange_result_i32
  #2 let %8 -> %r:__atomic_compare_exchange_result_i32
  #3 return @f
)");
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
