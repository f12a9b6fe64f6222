// Runs HLSL that the printer wrote: glslang compiles it, spirv-val validates it and lavapipe
// executes the compute shader, so the text is checked for what it computes, not only its form.
#include <string>

#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/ir/ternary.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"
#include "lumo/lang/hlsl/writer/printer/printer_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

using core::AddressSpace;

using HlslPrinterRunTest = HlslPrinterTest;

// out[i] = in[i] * 3 + (i == 0 ? 100 : 0 + 2 + 4 + 6), the sum made by a loop whose odd
// iterations continue early: each continue must run the continuing block first.
TEST_F(HlslPrinterRunTest, LoopContinueTernaryAndBufferMethods) {
    // Read-write access matters for the printed type: anything other than kRead gives the RW
    // prefix, which the closing Store call needs.
    auto* buf = b.Var("buf", Ty().Get<hlsl::type::ByteAddressBuffer>(core::Access::kReadWrite));
    buf->SetBindingPoint(0, 0);
    mod.root_block->Append(buf);
    core::InterfaceAttributes id_attributes;
    id_attributes.builtin = core::BuiltinValue::kGlobalInvocationId;
    // The builtin attribute becomes the member's SV_DispatchThreadID semantic. The member has no
    // location, so EmitStructType never looks at the usage added below.
    auto* inputs = Struct("main_inputs", {{"id", vec(u32(), 3)}}, {id_attributes});
    inputs->AddUsage(core::type::PipelineStageUsage::kComputeInput);
    auto* fn = ComputeEntry();
    // Replaces the size of one that ComputeEntry sets. The four invocations of the first workgroup
    // have x ids 0 to 3, one for each word of the test buffer.
    fn->SetWorkgroupSize(U(4), U(1), U(1));
    fn->SetParams({b.FunctionParam("inputs", inputs)});
    b.Append(fn->Block(), [&] {
        auto* i = b.Let("i", b.Access(u32(), fn->Params()[0], U(0), U(0)));
        // ByteAddressBuffer methods take byte offsets, so the index is scaled by the four bytes of
        // a uint: invocation 3 uses offset 12.
        auto* offset = b.Let("offset", b.Binary(core::BinaryOp::kMultiply, u32(), i, U(4)));
        auto* v = b.Let(
            "v", b.MemberCall<hlsl::ir::MemberBuiltinCall>(u32(), BuiltinFn::kLoad, buf, offset));
        // Neither variable has an initializer here, and the printer writes 0u for both, so the sum
        // and the counter start from zero.
        auto* acc = b.Var("acc", ptr(AddressSpace::kFunction, u32()));
        auto* j = b.Var("j", ptr(AddressSpace::kFunction, u32()));
        auto* loop = b.Loop();
        b.Append(loop->Body(), [&] {
            auto* odd = b.Binary(core::BinaryOp::kEqual, bool_(),
                                 b.Binary(core::BinaryOp::kAnd, u32(), b.Load(j), U(1)), U(1));
            auto* skip = b.If(odd);
            // This is the early continue. If its copy of the continuing block were absent, j would
            // stay at 1 and the loop would never end.
            b.Append(skip->True(), [&] { b.Continue(loop); });
            // The load prints nothing on its own. It shows up as acc inside the text of the store
            // that uses it.
            auto* sum = b.Load(acc);
            b.Store(acc, b.Binary(core::BinaryOp::kAdd, u32(), sum, b.Load(j)));
            b.Continue(loop);
        });
        b.Append(loop->Continuing(), [&] {
            b.Store(j, b.Binary(core::BinaryOp::kAdd, u32(), b.Load(j), U(1)));
            // Tested after the increment, so the body runs for j from 0 to 7 and the loop ends
            // when j reaches 8.
            b.BreakIf(loop, b.Binary(core::BinaryOp::kGreaterThanEqual, bool_(), b.Load(j), U(8)));
        });
        auto* first = b.Binary(core::BinaryOp::kEqual, bool_(), i, U(0));
        // The operands run false value, true value, condition, the reverse of how the ternary is
        // written: the text reads condition ? 100u : acc.
        Vector<core::ir::Value*, 3> args{b.Load(acc)->Result(), U(100), first->Result()};
        auto* pick =
            b.Append(mod.CreateInstruction<hlsl::ir::Ternary>(b.InstructionResult(u32()), args));
        auto* tripled = b.Binary(core::BinaryOp::kMultiply, u32(), v, U(3));
        b.MemberCall<hlsl::ir::MemberBuiltinCall>(
            void_(), BuiltinFn::kStore, buf, offset,
            b.Binary(core::BinaryOp::kAdd, u32(), tripled, pick));
        b.Return(fn);
    });
    // Print also compiles the text with glslang, so a wrong form shows up here before anything is
    // executed.
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct main_inputs {
  uint3 id : SV_DispatchThreadID;
};


RWByteAddressBuffer buf : register(u0);
[numthreads(4, 1, 1)]
void main(main_inputs inputs) {
  uint i = inputs.id.x;
  uint offset = (i * 4u);
  uint v = buf.Load(offset);
  uint acc = 0u;
  uint j = 0u;
  {
    while(true) {
      if (((j & 1u) == 1u)) {
        {
          j = (j + 1u);
          if ((j >= 8u)) { break; }
        }
        continue;
      }
      acc = (acc + j);
      {
        j = (j + 1u);
        if ((j >= 8u)) { break; }
      }
      continue;
    }
  }
  buf.Store(offset, ((v * 3u) + (((i == 0u)) ? (100u) : (acc))));
}

)");
    test::HlslComputeJob job;
    job.hlsl = text;
    // The one buffer holds a word per invocation. The shader overwrites it in place, so the
    // results are read back from the same job.
    job.buffers = {{1, 2, 3, 4}};
    std::string skip;
    std::string error = test::RunHlslCompute(job, &skip);
    // The skip reason is looked at before the error, so a run that could not take place is
    // reported as skipped, not as failed.
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_EQ(error, "");
    // The even values of j add up to 12. Invocation 0 gives 1 * 3 + 100 = 103, and the others give
    // 2 * 3 + 12 = 18, 3 * 3 + 12 = 21 and 4 * 3 + 12 = 24.
    EXPECT_EQ(job.buffers[0], (std::vector<uint32_t>{103, 18, 21, 24}));
}

}  // namespace
}  // namespace lumo::hlsl::writer
