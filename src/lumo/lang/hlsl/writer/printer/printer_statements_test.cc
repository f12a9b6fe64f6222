// Tests of the HLSL printer's statements and control flow.
#include <string>

#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/switch.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/hlsl/writer/printer/printer_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

using core::AddressSpace;

using HlslPrinterStatementTest = HlslPrinterTest;

// Checks which returns are printed and when an else appears.
TEST_F(HlslPrinterStatementTest, IfWithAndWithoutElseAndReturns) {
    auto* f = Func("f", void_(), {bool_()});
    b.Append(f->Block(), [&] {
        auto* if1 = b.If(f->Params()[0]);
        // This return stands in a nested block, so it is printed. The one that closes f's own
        // block is left out.
        b.Append(if1->True(), [&] { b.Return(f); });
        auto* if2 = b.If(f->Params()[0]);
        b.Append(if2->True(), [&] { b.ExitIf(if2); });
        // The ExitIf prints nothing but keeps the false block from being empty, so the expected
        // text has an else with no statements. if1 has nothing in its false block and gets no
        // else.
        b.Append(if2->False(), [&] { b.ExitIf(if2); });
        b.Return(f);
    });
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        // The call has no used result, so it is printed as a statement of its own.
        b.Call(void_(), f, true);
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
void f(bool p0) {
  if (p0) {
    return;
  }
  if (p0) {
  } else {
  }
}

[numthreads(1, 1, 1)]
void main() {
  f(true);
}

)");
}

TEST_F(HlslPrinterStatementTest, SwitchWithSharedCase) {
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        auto* v = b.Var("x", ptr(AddressSpace::kFunction, i32()));
        // The load is written where its value is used, which gives switch(x).
        auto* s = b.Switch(b.Load(v));
        // One case holds the value 1 and a default selector, the latter made by an empty
        // CaseSelector. Both labels must come before the single block.
        auto* c1 =
            b.Case(s, Vector<core::ir::Switch::CaseSelector, 2>{
                          core::ir::Switch::CaseSelector{I(1)}, core::ir::Switch::CaseSelector{}});
        b.Append(c1, [&] {
            b.Store(v, I(2));
            // This instruction is what prints the break; the printer adds none at the end of a
            // case.
            b.ExitSwitch(s);
        });
        auto* c2 = b.Case(s, Vector<core::ir::Constant*, 1>{I(3)});
        b.Append(c2, [&] { b.ExitSwitch(s); });
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
[numthreads(1, 1, 1)]
void main() {
  int x = int(0);
  switch(x) {
    case int(1):
    default:
    {
      x = int(2);
      break;
    }
    case int(3):
    {
      break;
    }
  }
}

)");
}

// The continuing block is written in front of every continue; a nested loop's continue writes
// only the inner loop's continuing block.
TEST_F(HlslPrinterStatementTest, LoopsWithContinuingBlocks) {
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        auto* i = b.Var("i", ptr(AddressSpace::kFunction, u32()));
        auto* outer = b.Loop();
        b.Append(outer->Body(), [&] {
            auto* cond = b.If(b.Binary(core::BinaryOp::kEqual, bool_(), b.Load(i), U(2)));
            // First of the outer loop's two continues. It must carry its own copy of the i + 1
            // block, indented to fit inside the if.
            b.Append(cond->True(), [&] { b.Continue(outer); });
            auto* inner = b.Loop();
            b.Append(inner->Body(), [&] { b.Continue(inner); });
            b.Append(inner->Continuing(), [&] {
                // Adding 10 here and 1 in the outer loop makes the two continuing blocks easy to
                // tell apart in the text.
                b.Store(i, b.Binary(core::BinaryOp::kAdd, u32(), b.Load(i), U(10)));
                // A constant condition is printed as it stands, as if (true) { break; }.
                b.BreakIf(inner, true);
            });
            // Comes after the nested loop, so it shows that the outer continuing block was put
            // back: the text here must add 1, not 10.
            b.Continue(outer);
        });
        b.Append(outer->Continuing(), [&] {
            b.Store(i, b.Binary(core::BinaryOp::kAdd, u32(), b.Load(i), U(1)));
            b.BreakIf(outer, b.Binary(core::BinaryOp::kGreaterThan, bool_(), b.Load(i), U(5)));
        });
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
[numthreads(1, 1, 1)]
void main() {
  uint i = 0u;
  {
    while(true) {
      if ((i == 2u)) {
        {
          i = (i + 1u);
          if ((i > 5u)) { break; }
        }
        continue;
      }
      {
        while(true) {
          {
            i = (i + 10u);
            if (true) { break; }
          }
          continue;
        }
      }
      {
        i = (i + 1u);
        if ((i > 5u)) { break; }
      }
      continue;
    }
  }
}

)");
}

// Checks that the initializer's variable is declared inside the loop's outer braces but before the
// while, so it is not set again on each iteration.
TEST_F(HlslPrinterStatementTest, LoopInitializerAndExit) {
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        auto* loop = b.Loop();
        b.Append(loop->Initializer(), [&] {
            b.Var("j", ptr(AddressSpace::kFunction, i32()));
            // Ends the initializer and passes control to the body. It leaves no trace in the text.
            b.NextIteration(loop);
        });
        // The body leaves at once and has no continue, so no continuing block is written anywhere.
        b.Append(loop->Body(), [&] { b.ExitLoop(loop); });
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
[numthreads(1, 1, 1)]
void main() {
  {
    int j = int(0);
    while(true) {
      break;
    }
  }
}

)");
}

// Covers a function that returns a value and one that does not, since the zero return is written
// for the first kind alone.
TEST_F(HlslPrinterStatementTest, UnreachableReturnsZeroOfTheReturnType) {
    auto* f = Func("f", f32(), {bool_()});
    b.Append(f->Block(), [&] {
        auto* if_ = b.If(f->Params()[0]);
        b.Append(if_->True(), [&] { b.Return(f, F(1.0f)); });
        b.Append(if_->False(), [&] { b.Return(f, F(2.0f)); });
        // Both branches above return, so control cannot get here, but the text still needs a final
        // return: the comment is followed by return 0.0f;.
        b.Unreachable();
    });
    auto* g = Func("g", void_());
    // With a void return type the comment stands alone.
    b.Append(g->Block(), [&] { b.Unreachable(); });
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        // The let uses the result of f, so the call is written on the let's line. The call to g
        // below has no value and becomes a statement.
        b.Let("r", b.Call(f32(), f, false));
        b.Call(void_(), g);
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
float f(bool p0) {
  if (p0) {
    return 1.0f;
  } else {
    return 2.0f;
  }
  /* unreachable */
  return 0.0f;
}

void g() {
  /* unreachable */
}

[numthreads(1, 1, 1)]
void main() {
  float r = f(false);
  g();
}

)");
}

TEST_F(HlslPrinterStatementTest, DiscardAndStoreVectorElement) {
    // Built directly because ComputeEntry makes compute functions. The expected text for this
    // stage has no numthreads line.
    auto* fn = b.Function("fs", void_(), core::ir::Function::PipelineStage::kFragment);
    b.Append(fn->Block(), [&] {
        auto* v = b.Var("v", ptr(AddressSpace::kFunction, vec4f()));
        // Constant index 2 is printed as the component z.
        b.StoreVectorElement(v, U(2), F(1.0f));
        // Putting the index in a let makes it a named value instead of a constant, so the store
        // has to use the subscript form v[idx].
        auto* idx = b.Let("idx", U(1));
        b.StoreVectorElement(v, idx, F(3.0f));
        auto* if_ = b.If(true);
        b.Append(if_->True(), [&] {
            // Discard does not end the block, so an ExitIf still follows it.
            b.Discard();
            b.ExitIf(if_);
        });
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
void fs() {
  float4 v = (0.0f).xxxx;
  v.z = 1.0f;
  uint idx = 1u;
  v[idx] = 3.0f;
  if (true) {
    discard;
  }
}

)");
}

}  // namespace
}  // namespace lumo::hlsl::writer
