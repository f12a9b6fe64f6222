// Tests of hlsl.DecomposeStorageAccess: atomics and arrayLength.
#include "lumo/lang/core/type/builtin_structs.h"
#include "lumo/lang/hlsl/writer/raise/decompose_storage_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::BuiltinFn;
using core::ir::Value;

using DecomposeStorageAtomicsTest = DecomposeStorageTestBase;

// Covers the plain path for both integer types: temporary, Interlocked call with offset, operand
// and temporary, then a load that replaces the builtin's result.
TEST_F(DecomposeStorageAtomicsTest, WholeBufferAddPassesZeroValueAndTemporary) {
    auto* a = Storage("a", Ty().atomic(u32()), core::Access::kReadWrite, 0);
    // The second variable needs its own binding, as the helper's default of 0 would put both at
    // the same binding point.
    auto* c = Storage("c", Ty().atomic(i32()), core::Access::kReadWrite, 1);
    Fn(u32(), [&](Value*, Value* j, Value* v) {
        b.Let("x", b.Call(u32(), BuiltinFn::kAtomicAdd, a, v));
        // An i32 atomic takes its offset as i32.
        b.Let("y", b.Call(i32(), BuiltinFn::kAtomicAdd, c, j));
    });
    // The u32 atomic takes the constant 0u directly, while the i32 one gets a convert first. The
    // text is compared exactly, so the order of the emitted instructions counts too.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read_write>
  #1 var[@binding(0, 1)] null -> %c:hlsl.byte_address_buffer<read_write>
function @f(%i:u32, %j:i32, %v:u32) -> void:
  #7 var 0u -> %7:ptr<function, u32, read_write>
  #8 InterlockedAdd %a, 0u, %v, %7 -> %8:void
  #9 load %7 -> %9:u32
  #3 let %9 -> %x:u32
  #10 var 0i -> %10:ptr<function, i32, read_write>
  #11 convert 0u -> %11:i32
  #12 InterlockedAdd %c, %11, %j, %10 -> %12:void
  #13 load %10 -> %13:i32
  #5 let %13 -> %y:i32
  #6 return @f
)");
}

// Runs the four builtins that do not share the plain path against one variable, so their differing
// operands can be compared side by side.
TEST_F(DecomposeStorageAtomicsTest, RowsWithTheirOwnOperands) {
    // atomicSub adds 0 - v, atomicLoad ORs zero, atomicStore leaves no load, compare-exchange
    // builds (old, old == cmp).
    auto* a = Storage("a", Ty().atomic(i32()));
    // The compare-exchange call needs the builtin result structure for i32 as its type, so it is
    // created before the function body is built.
    auto* result = core::type::CreateAtomicCompareExchangeResult(Ty(), mod.symbols, i32());
    Fn(i32(), [&](Value*, Value* j, Value* v) {
        b.Let("s", b.Call(i32(), BuiltinFn::kAtomicSub, a, v));
        b.Let("l", b.Call(i32(), BuiltinFn::kAtomicLoad, a));
        b.Call(void_(), BuiltinFn::kAtomicStore, a, v);
        b.Let("x", b.Call(result, BuiltinFn::kAtomicCompareExchangeWeak, a, j, v));
    });
    // Instruction numbers are lowest in the compare-exchange rows and highest in the atomicSub
    // rows. A change in the order in which the calls are rewritten would therefore alter this dump
    // even if the generated code stayed equivalent.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read_write>
function @f(%i:u32, %j:i32, %v:i32) -> void:
  #22 var 0i -> %22:ptr<function, i32, read_write>
  #23 binary[-] 0i, %v -> %23:i32
  #24 convert 0u -> %24:i32
  #25 InterlockedAdd %a, %24, %23, %22 -> %25:void
  #26 load %22 -> %26:i32
  #2 let %26 -> %s:i32
  #18 var 0i -> %18:ptr<function, i32, read_write>
  #19 convert 0u -> %19:i32
  #20 InterlockedOr %a, %19, 0i, %18 -> %20:void
  #21 load %18 -> %21:i32
  #4 let %21 -> %l:i32
  #15 var 0i -> %15:ptr<function, i32, read_write>
  #16 convert 0u -> %16:i32
  #17 InterlockedExchange %a, %16, %v, %15 -> %17:void
  #9 var 0i -> %9:ptr<function, i32, read_write>
  #10 convert 0u -> %10:i32
  #11 InterlockedCompareExchange %a, %10, %j, %v, %9 -> %11:void
  #12 load %9 -> %12:i32
  #13 binary[==] %12, %j -> %13:bool
  #14 construct %12, %13 -> %14:__atomic_compare_exchange_result_i32
  #7 let %14 -> %x:__atomic_compare_exchange_result_i32
  #8 return @f
)");
}

// Checks that a dynamic index and a constant member offset meet in one address. The two u32
// members fill bytes 0 to 7 and the elements are 4 bytes apart, so j = 3 addresses byte 8 + 3 * 4
// = 20.
TEST_F(DecomposeStorageAtomicsTest, AtomicThroughAChainGetsTheWholeOffset) {
    // Element j of an array of atomic<i32> at member offset 8: the temporary, 8 + u32(j) * 4,
    // its conversion to i32, InterlockedAdd, the load.
    auto* s = Struct("S", {u32(), u32(), Ty().array(Ty().atomic(i32()), 4)});
    auto* a = Storage("a", s);
    Fn(i32(), [&](Value*, Value* j, Value* v) {
        // Index 2 picks the array member and must be constant; j picks the element at run time.
        auto* p = b.Access(sptr(Ty().atomic(i32())), a, 2u, j);
        b.Let("x", b.Call(i32(), BuiltinFn::kAtomicMax, p, v));
    });
    // The scaled index stands before the temporary because it is emitted where the access was,
    // while the sum and its conversion belong to the atomic. The arithmetic is in u32, and i32
    // appears only in the final operand.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read_write>
function @f(%i:u32, %j:i32, %v:i32) -> void:
  #5 convert %j -> %5:u32
  #6 binary[*] %5, 4u -> %6:u32
  #7 var 0i -> %7:ptr<function, i32, read_write>
  #8 binary[+] 8u, %6 -> %8:u32
  #9 convert %8 -> %9:i32
  #10 InterlockedMax %a, %9, %v, %7 -> %10:void
  #11 load %7 -> %11:i32
  #3 let %11 -> %x:i32
  #4 return @f
)");
}

// Compares an array that is the whole buffer with one that follows another member.
TEST_F(DecomposeStorageAtomicsTest, ArrayLengthSubtractsOnlyANonZeroOffset) {
    auto* a = Storage("a", Ty().runtime_array(u32()), core::Access::kRead, 0);
    // The vec4f occupies bytes 0 to 15, so the array begins at 16 with a stride of 8. A 64-byte
    // buffer would give (64 - 16) / 8 = 6 elements.
    auto* s = Struct("S", {vec4f(), Ty().runtime_array(Ty().vec2(f32()))});
    auto* c = Storage("c", s, core::Access::kRead, 1);
    Fn(u32(), [&](Value*, Value*, Value*) {
        b.Let("x", b.Call(u32(), BuiltinFn::kArrayLength, a));
        b.Let("y", b.Call(u32(), BuiltinFn::kArrayLength,
                          b.Access(sptr(Ty().runtime_array(Ty().vec2(f32())), core::Access::kRead),
                                   c, 1u)));
    });
    // The first length has only the division by 4; the second subtracts 16 before dividing by 8.
    // Both buffers are read-only, which GetDimensions accepts, and neither size temporary has an
    // initialiser.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:hlsl.byte_address_buffer<read>
  #1 var[@binding(0, 1)] null -> %c:hlsl.byte_address_buffer<read>
function @f(%i:u32, %j:i32, %v:u32) -> void:
  #8 var null -> %8:ptr<function, u32, read_write>
  #9 GetDimensions %a, %8 -> %9:void
  #10 load %8 -> %10:u32
  #11 binary[/] %10, 4u -> %11:u32
  #3 let %11 -> %x:u32
  #12 var null -> %12:ptr<function, u32, read_write>
  #13 GetDimensions %c, %12 -> %13:void
  #14 load %12 -> %14:u32
  #15 binary[-] %14, 16u -> %15:u32
  #16 binary[/] %15, 8u -> %16:u32
  #6 let %16 -> %y:u32
  #7 return @f
)");
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
