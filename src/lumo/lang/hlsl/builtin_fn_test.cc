// Tests of the HLSL dialect's builtin functions: their spelling against the intrinsic table made
// from hlsl.def, and their memory effects as the passes that move values see them.
#include "lumo/lang/hlsl/builtin_fn.h"

#include <functional>
#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/core/ir/return.h"
#include "lumo/lang/core/ir/transform/value_to_let.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/hlsl/intrinsic/table.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"

namespace lumo::hlsl {
namespace {

// The names are the intrinsic table's, generated from hlsl.def in BuiltinFn order; kNone and
// values outside the enumeration have names of their own.
TEST(HlslBuiltinFnTest, SpelledAsTheIntrinsicTable) {
    ASSERT_EQ(static_cast<size_t>(BuiltinFn::kNone), intrinsic::kIntrinsicNameCount);
    for (size_t i = 0; i < intrinsic::kIntrinsicNameCount; i++) {
        EXPECT_STREQ(ToString(static_cast<BuiltinFn>(i)), intrinsic::kIntrinsicNames[i]);
    }
    EXPECT_STREQ(ToString(BuiltinFn::kNone), "<none>");
    EXPECT_STREQ(ToString(static_cast<BuiltinFn>(static_cast<uint8_t>(BuiltinFn::kNone) + 1)),
                 "<unknown>");
    EXPECT_STREQ(ToString(static_cast<BuiltinFn>(255)), "<unknown>");
}

// core.ValueToLet leaves a value to be evaluated at its single use unless memory changes in
// between: a load of x used after a call is bound to a let before the call when the call writes
// memory, and a call's result used after a store to x is bound before the store when the call
// reads or writes memory. So a wrong memory effect lets a printed load or call see the wrong
// memory.
class HlslBuiltinMemoryEffectTest : public core::ir::IRTest {
  protected:
    void SetUp() override {
        b.Append(mod.root_block, [&] {
            x = b.Var("x", ptr(core::AddressSpace::kPrivate, u32()));
            counter = b.Var("counter", ptr(core::AddressSpace::kWorkgroup, Ty().atomic(u32())));
        });
        buffer = b.Var("buf", Ty().Get<type::ByteAddressBuffer>(core::Access::kReadWrite));
        buffer->SetBindingPoint(0, 0);
        mod.root_block->Append(buffer);
    }

    /// Builds f() -> u32 from @p body, which returns the value f returns, runs core.ValueToLet and
    /// @returns whether f returns a let: whether the value was evaluated ahead of its use.
    bool ReturnedValueIsBound(const std::function<core::ir::Value*()>& body) {
        core::ir::Function* fn = b.Function("f" + std::to_string(functions_++), u32());
        b.Append(fn->Block(), [&] { b.Return(fn, body()); });
        EXPECT_EQ(core::ir::transform::ValueToLet(mod, core::ir::transform::ValueToLetConfig{}),
                  Success);
        auto* ret = fn->Block()->Terminator()->As<core::ir::Return>();
        auto* value = ret->Value()->As<core::ir::InstructionResult>();
        return value != nullptr && value->Instruction()->Is<core::ir::Let>();
    }

    /// A call of @p fn that returns nothing: a method of the buffer for Store and InterlockedAdd,
    /// otherwise an Interlocked function of the groupshared counter.
    void CallForItsEffect(BuiltinFn fn) {
        switch (fn) {
            case BuiltinFn::kStore:
                b.MemberCall<ir::MemberBuiltinCall>(void_(), fn, buffer, U(0), U(7));
                return;
            case BuiltinFn::kInterlockedAdd:
                b.MemberCall<ir::MemberBuiltinCall>(void_(), fn, buffer, U(0), U(1),
                                                    OriginalValue());
                return;
            default:
                b.Call<ir::BuiltinCall>(void_(), fn, counter, U(1), OriginalValue());
                return;
        }
    }

    /// The function variable an Interlocked call writes the original value to.
    core::ir::Var* OriginalValue() {
        return b.Var("original", ptr(core::AddressSpace::kFunction, u32()));
    }

    size_t functions_ = 0;
    core::ir::Var* x = nullptr;
    core::ir::Var* counter = nullptr;
    core::ir::Var* buffer = nullptr;
};

TEST_F(HlslBuiltinMemoryEffectTest, WritingCallsComeAfterEarlierLoads) {
    const struct {
        const char* what;
        BuiltinFn fn;
        bool writes;  // HLSL: the method or intrinsic writes the resource or variable it is given
    } kRows[] = {
        {"RWByteAddressBuffer.Store writes the buffer", BuiltinFn::kStore, true},
        {"RWByteAddressBuffer.InterlockedAdd writes the buffer", BuiltinFn::kInterlockedAdd, true},
        {"InterlockedMax writes the groupshared variable", BuiltinFn::kInterlockedMax, true},
        {"InterlockedExchange writes the groupshared variable", BuiltinFn::kInterlockedExchange,
         true},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        const bool bound = ReturnedValueIsBound([&] {
            auto* loaded = b.Load(x);
            CallForItsEffect(row.fn);
            return loaded->Result();
        });
        EXPECT_EQ(bound, row.writes);
    }
}

TEST_F(HlslBuiltinMemoryEffectTest, ReadingAndPureCallsDoNotHoldBackEarlierLoads) {
    const struct {
        const char* what;
        std::function<void()> call;
    } kRows[] = {
        {"ByteAddressBuffer.Load only reads",
         [&] { b.MemberCall<ir::MemberBuiltinCall>(u32(), BuiltinFn::kLoad, buffer, U(0)); }},
        {"asuint touches no memory",
         [&] { b.Call<ir::BuiltinCall>(u32(), BuiltinFn::kAsuint, I(3)); }},
        {"WaveGetLaneIndex touches no memory",
         [&] { b.Call<ir::BuiltinCall>(u32(), BuiltinFn::kWaveGetLaneIndex); }},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        const bool bound = ReturnedValueIsBound([&] {
            auto* loaded = b.Load(x);
            row.call();
            return loaded->Result();
        });
        EXPECT_FALSE(bound);
    }
}

TEST_F(HlslBuiltinMemoryEffectTest, ReadingCallsComeBeforeLaterStores) {
    const struct {
        const char* what;
        std::function<core::ir::Value*()> call;
        bool reads;  // HLSL: the method or intrinsic reads a resource or variable
    } kRows[] = {
        {"ByteAddressBuffer.Load reads the buffer",
         [&] {
             return b.MemberCall<ir::MemberBuiltinCall>(u32(), BuiltinFn::kLoad, buffer, U(0))
                 ->Result();
         },
         true},
        {"asuint reads nothing",
         [&] { return b.Call<ir::BuiltinCall>(u32(), BuiltinFn::kAsuint, I(3))->Result(); }, false},
        {"WaveGetLaneIndex reads nothing",
         [&] { return b.Call<ir::BuiltinCall>(u32(), BuiltinFn::kWaveGetLaneIndex)->Result(); },
         false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        const bool bound = ReturnedValueIsBound([&] {
            core::ir::Value* value = row.call();
            b.Store(x, U(5));
            return value;
        });
        EXPECT_EQ(bound, row.reads);
    }
}

}  // namespace
}  // namespace lumo::hlsl
