// Tests of the printer's functions, blocks and control flow: ifs, loops and switches with their
// merge blocks and phis, and every terminator.
#include <string>
#include <string_view>

#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/spirv/writer/printer/printer_test_helper.h"

namespace lumo::spirv::writer {
namespace {

using core::AddressSpace;
using Stage = core::ir::Function::PipelineStage;

// The operands of a function type are the return type and then the parameter types in order, so
// the expected OpTypeFunction names %int three times for two i32 parameters. The OpFunction line
// refers to that same type as %5.
TEST_F(SpirvPrinterTest, FunctionWithParametersAndNames) {
    auto* fn = Func("add", i32(), {i32(), i32()});
    b.Append(fn->Block(), [&] {
        auto* sum = b.Binary(core::BinaryOp::kAdd, i32(), fn->Params()[0], fn->Params()[1]);
        mod.SetName(sum, "sum");
        b.Return(fn, sum);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST(R"(%add = OpFunction %int None %5
%p0 = OpFunctionParameter %int
%p1 = OpFunctionParameter %int
%6 = OpLabel
%sum = OpIAdd %int %p0 %p1
OpReturnValue %sum
OpFunctionEnd)");
    EXPECT_INST("%5 = OpTypeFunction %int %int %int");
}

// f and g both return i32 and take one i32, so their FunctionTypeKey values are equal and both
// OpFunction lines must name the one type id, %4. SPIR-V does not allow the same non-aggregate
// type to be declared twice.
TEST_F(SpirvPrinterTest, FunctionTypesAreShared) {
    auto* f = Func("f", i32(), {i32()});
    b.Append(f->Block(), [&] { b.Return(f, f->Params()[0]); });
    auto* g = Func("g", i32(), {i32()});
    b.Append(g->Block(), [&] { b.Return(g, g->Params()[0]); });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%f = OpFunction %int None %4");
    EXPECT_INST("%g = OpFunction %int None %4");
}

TEST_F(SpirvPrinterTest, UserCall) {
    auto* callee = Func("callee", i32(), {i32()});
    b.Append(callee->Block(), [&] { b.Return(callee, callee->Params()[0]); });
    auto* caller = Func("caller", i32());
    b.Append(caller->Block(), [&] {
        auto* call = b.Call(i32(), callee, I(3));
        mod.SetName(call, "r");
        b.Return(caller, call);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%r = OpFunctionCall %int %callee %int_3");
}

TEST_F(SpirvPrinterTest, IfWithResultAndEmptyFalseBlock) {
    auto* fn = Func("f", i32(), {bool_()});
    b.Append(fn->Block(), [&] {
        auto* i = b.If(fn->Params()[0]);
        auto* res = b.InstructionResult(i32());
        i->SetResults(Vector<core::ir::InstructionResult*, 1>{res});
        mod.SetName(res, "res");
        // Only the true block is given an exit value. In the phi the operands are value and label
        // pairs: 10 arrives from %8 and the undef, %12, from %9.
        b.Append(i->True(), [&] { b.ExitIf(i, I(10)); });
        b.Return(fn, res);
    });
    ASSERT_TRUE(Generate()) << error;
    // The empty false block gets a label of its own that branches to the merge block, and the
    // phi gives that edge an OpUndef after the real exits.
    EXPECT_INST(R"(OpSelectionMerge %7 None
OpBranchConditional %p0 %8 %9
%8 = OpLabel
OpBranch %7
%9 = OpLabel
OpBranch %7
%7 = OpLabel
%res = OpPhi %int %int_10 %8 %12 %9
OpReturnValue %res)");
    EXPECT_INST("%12 = OpUndef %int");
}

// Only one result per instruction is kept in the printer's dense table; the other results of the
// same instruction must still get ids of their own, and each use must name its own.
TEST_F(SpirvPrinterTest, IfWithTwoResultsGivesEachItsOwnPhi) {
    auto* fn = Func("f", i32(), {bool_()});
    b.Append(fn->Block(), [&] {
        auto* i = b.If(fn->Params()[0]);
        auto* first = b.InstructionResult(i32());
        auto* second = b.InstructionResult(i32());
        i->SetResults(Vector<core::ir::InstructionResult*, 2>{first, second});
        // Exit values match the results by position: 1 and 3 feed the first result, 2 and 4 the
        // second.
        b.Append(i->True(), [&] { b.ExitIf(i, I(1), I(2)); });
        b.Append(i->False(), [&] { b.ExitIf(i, I(3), I(4)); });
        // The second result is used before the first.
        auto* diff = b.Binary(core::BinaryOp::kSubtract, i32(), second, first);
        mod.SetName(diff->Result(), "diff");
        b.Return(fn, diff);
    });
    ASSERT_TRUE(Generate()) << error;
    // The id a line defines, found by the rest of the line.
    auto id_of = [&](std::string_view rest) {
        // The search text starts at the space before the equals sign, so the match position is
        // also the end of the id.
        size_t at = dis.find(rest);
        // The returned text quotes what was searched for, so a failed expectation on the diff line
        // shows which phi was absent.
        if (at == std::string::npos) {
            return std::string("(missing: " + std::string(rest) + ")");
        }
        // If no newline precedes the match, rfind returns npos and adding 1 wraps to 0, which is
        // the start of the text. Otherwise the sum is the first character of the line, so the
        // substring taken below is just the id with its percent sign.
        size_t line = dis.rfind('\n', at) + 1;
        return dis.substr(line, at - line);
    };
    std::string first_id = id_of(" = OpPhi %int %int_1 %8 %int_3 %9");
    std::string second_id = id_of(" = OpPhi %int %int_2 %8 %int_4 %9");
    EXPECT_NE(first_id, second_id);
    // Subtraction is not commutative, so swapped ids would change this line. The closing newline
    // keeps a short id from matching the start of a longer one, such as %1 in %12.
    EXPECT_INST("%diff = OpISub %int " + second_id + " " + first_id + "\n");
}

// The order in which exits are built must not leak into the output: the phi lists its edges by
// ascending label, here %8 and then %9.
TEST_F(SpirvPrinterTest, IfExitPhisAreSortedByLabel) {
    auto* fn = Func("f", i32(), {bool_()});
    b.Append(fn->Block(), [&] {
        auto* i = b.If(fn->Params()[0]);
        auto* res = b.InstructionResult(i32());
        i->SetResults(Vector<core::ir::InstructionResult*, 1>{res});
        mod.SetName(res, "res");
        // The false exit is built first.
        b.Append(i->False(), [&] { b.ExitIf(i, I(2)); });
        b.Append(i->True(), [&] { b.ExitIf(i, I(1)); });
        b.Return(fn, res);
    });
    ASSERT_TRUE(Generate()) << error;
    // This fixes %8 as the true target and %9 as the false one, which gives the labels in the phi
    // below their meaning: 1 comes from the true block and 2 from the false block.
    EXPECT_INST("OpBranchConditional %p0 %8 %9");
    EXPECT_INST("%res = OpPhi %int %int_1 %8 %int_2 %9");
}

// Without results the merge block needs no phi, so the empty false block needs no label to stand
// for its edge and the conditional branch can name the merge block %7 itself.
TEST_F(SpirvPrinterTest, IfWithOnlyExitsBranchesToMergeDirectly) {
    auto* fn = Func("f", void_(), {bool_()});
    b.Append(fn->Block(), [&] {
        auto* i = b.If(fn->Params()[0]);
        b.Append(i->True(), [&] { b.ExitIf(i); });
        b.Return(fn);
    });
    ASSERT_TRUE(Generate()) << error;
    // Both targets would be the merge block; the true block keeps its own label.
    EXPECT_INST(R"(OpSelectionMerge %7 None
OpBranchConditional %p0 %8 %7
%8 = OpLabel
OpBranch %7
%7 = OpLabel
OpReturn)");
}

TEST_F(SpirvPrinterTest, IfWithTwoEmptyBlocksBranchesToMerge) {
    auto* fn = Func("f", void_(), {bool_()});
    b.Append(fn->Block(), [&] {
        // Neither block gets a terminator here, so the branch from %8 to %7 has to be supplied by
        // the printer.
        b.If(fn->Params()[0]);
        b.Return(fn);
    });
    ASSERT_TRUE(Generate()) << error;
    // Taking the true branch must not reach OpUnreachable.
    EXPECT_EQ(dis.find("OpUnreachable"), std::string::npos) << dis;
    EXPECT_INST(R"(OpBranchConditional %p0 %8 %7
%8 = OpLabel
OpBranch %7
%7 = OpLabel
OpReturn)");
}

TEST_F(SpirvPrinterTest, InstructionsAfterAnIfLandInItsMergeBlock) {
    auto* fn = Func("f", i32(), {bool_(), i32()});
    b.Append(fn->Block(), [&] {
        auto* i = b.If(fn->Params()[0]);
        // The true block returns, so the merge block %8 is reached only along the false edge. The
        // multiplication must still land there, after the label, and not behind the return in %9.
        b.Append(i->True(), [&] { b.Return(fn, I(1)); });
        auto* after = b.Binary(core::BinaryOp::kMultiply, i32(), fn->Params()[1], I(2));
        mod.SetName(after, "after");
        b.Return(fn, after);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST(R"(%9 = OpLabel
OpReturnValue %int_1
%8 = OpLabel
%after = OpIMul %int %p1 %int_2
OpReturnValue %after)");
}

// With a parameter of 3 the loop runs with i at 0, 1 and 2; next is then 1, 2 and 3, and the test
// 3 >= 3 leaves with res = 3. With a parameter of 0 it still runs once and gives 1, because the
// test comes after the increment.
TEST_F(SpirvPrinterTest, LoopWithBreakIf) {
    auto* fn = Func("f", i32(), {i32()});
    b.Append(fn->Block(), [&] {
        auto* loop = b.Loop();
        auto* res = b.InstructionResult(i32());
        loop->SetResults(Vector<core::ir::InstructionResult*, 1>{res});
        mod.SetName(res, "res");
        auto* i = b.BlockParam("i", i32());
        // The phi for this parameter is expected in the header %9 and not in the body %7, since
        // the header is where the entry edge from %6 and the back edge from %8 meet. It names %13
        // before that id is defined, which SPIR-V allows for a phi.
        loop->Body()->SetParams({i});
        auto* next = b.BlockParam("next", i32());
        loop->Continuing()->SetParams({next});
        b.Append(loop->Initializer(), [&] { b.NextIteration(loop, I(0)); });
        b.Append(loop->Body(), [&] {
            auto* inc = b.Binary(core::BinaryOp::kAdd, i32(), i, I(1));
            mod.SetName(inc, "inc");
            b.Continue(loop, inc);
        });
        b.Append(loop->Continuing(), [&] {
            auto* done =
                b.Binary(core::BinaryOp::kGreaterThanEqual, bool_(), next, fn->Params()[0]);
            mod.SetName(done, "done");
            // One list goes with the back edge and the other with the exit, so %13 appears with
            // label %8 in both the header's phi and the phi of res. A true condition goes to the
            // merge block %10, a false one to the header %9.
            b.BreakIf(loop, done, Vector<core::ir::Value*, 1>{next},
                      Vector<core::ir::Value*, 1>{next});
        });
        b.Return(fn, res);
    });
    ASSERT_TRUE(Generate()) << error;
    // Labels: initializer 6, body 7, continuing 8, header 9, merge 10. Block parameters carry
    // no names.
    EXPECT_INST(R"(%5 = OpLabel
OpBranch %6
%6 = OpLabel
OpBranch %9
%9 = OpLabel
%11 = OpPhi %int %int_0 %6 %13 %8
OpLoopMerge %10 %8 None
OpBranch %7
%7 = OpLabel
%inc = OpIAdd %int %11 %int_1
OpBranch %8
%8 = OpLabel
%13 = OpPhi %int %inc %7
%done = OpSGreaterThanEqual %bool %13 %p0
OpBranchConditional %done %10 %9
%10 = OpLabel
%res = OpPhi %int %13 %8
OpReturnValue %res)");
}

// With no initializer the function's first block %6 branches straight to the header, and with no
// block parameters the header holds no phi.
TEST_F(SpirvPrinterTest, LoopWithoutInitializerOrContinuingTerminator) {
    auto* fn = Func("f", void_(), {bool_()});
    b.Append(fn->Block(), [&] {
        auto* loop = b.Loop();
        b.Append(loop->Body(), [&] {
            auto* i = b.If(fn->Params()[0]);
            // The exit sits inside an if but leaves the loop, so %12 must branch to the loop's
            // merge block %10 and not to the if's own, %11. The Continue after the if is printed
            // in %11.
            b.Append(i->True(), [&] { b.ExitLoop(loop); });
            b.Continue(loop);
        });
        b.Return(fn);
    });
    ASSERT_TRUE(Generate()) << error;
    // Labels: body 7, continuing 8, header 9, merge 10; the continuing block without a
    // terminator only branches back to the header.
    EXPECT_INST(R"(%6 = OpLabel
OpBranch %9
%9 = OpLabel
OpLoopMerge %10 %8 None
OpBranch %7
%7 = OpLabel
OpSelectionMerge %11 None
OpBranchConditional %p0 %12 %11
%12 = OpLabel
OpBranch %10
%11 = OpLabel
OpBranch %8
%8 = OpLabel
OpBranch %9
%10 = OpLabel
OpReturn)");
}

TEST_F(SpirvPrinterTest, FunctionVarWithoutInitializerIsZeroedWhereDeclared) {
    // var x: i32; inside a loop: each iteration must start from zero, so the body stores the
    // null constant before anything reads the variable.
    auto* fn = Func("f", i32(), {bool_()});
    b.Append(fn->Block(), [&] {
        auto* loop = b.Loop();
        b.Append(loop->Body(), [&] {
            auto* x = b.Var("x", fn_ptr(i32()));
            auto* v = b.Load(x);
            mod.SetName(v, "v");
            // This leaves x nonzero at the end of an iteration. Without the store of zero in the
            // body, the second iteration would load 1 and the third 2.
            b.Store(x, b.Binary(core::BinaryOp::kAdd, i32(), v, I(1)));
            auto* i = b.If(fn->Params()[0]);
            b.Append(i->True(), [&] { b.ExitLoop(loop); });
            b.Continue(loop);
        });
        b.Return(fn, I(0));
    });
    ASSERT_TRUE(Generate()) << error;
    // SPIR-V requires function variables in the function's first block, so x is declared in %6
    // although its var is in the loop body. An initializer on the OpVariable would therefore take
    // effect once per call, not once per iteration.
    EXPECT_INST(R"(%6 = OpLabel
%x = OpVariable %_ptr_Function_int Function
OpBranch %9
)");
    EXPECT_INST(R"(%7 = OpLabel
OpStore %x %14
%v = OpLoad %int %x None
)");
    EXPECT_INST("%14 = OpConstantNull %int");
}

TEST_F(SpirvPrinterTest, FunctionVarWithInitializerIsStoredWhereDeclared) {
    auto* fn = Func("f", i32());
    b.Append(fn->Block(), [&] {
        auto* x = b.Var("x", fn_ptr(i32()));
        // The value is expected as a separate OpStore right after the variable, with no
        // initializer operand on the OpVariable itself.
        x->SetInitializer(I(5));
        b.Return(fn, b.Load(x));
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST(R"(%x = OpVariable %_ptr_Function_int Function
OpStore %x %int_5
)");
}

TEST_F(SpirvPrinterTest, SwitchWithDefault) {
    auto* fn = Func("f", i32(), {i32()});
    b.Append(fn->Block(), [&] {
        auto* s = b.Switch(fn->Params()[0]);
        auto* res = b.InstructionResult(i32());
        s->SetResults(Vector<core::ir::InstructionResult*, 1>{res});
        mod.SetName(res, "res");
        auto* c12 = b.Case(s, Vector<core::ir::Constant*, 2>{I(1), I(2)});
        b.Append(c12, [&] { b.ExitSwitch(s, I(10)); });
        // A selector without a value stands for the default, so this case answers both to 3 and to
        // everything not listed.
        auto* c3 =
            b.Case(s, Vector<core::ir::Switch::CaseSelector, 2>{
                          core::ir::Switch::CaseSelector{I(3)}, core::ir::Switch::CaseSelector{}});
        b.Append(c3, [&] { b.ExitSwitch(s, I(20)); });
        b.Return(fn, res);
    });
    ASSERT_TRUE(Generate()) << error;
    // The second case is also the default target.
    EXPECT_INST(R"(OpSelectionMerge %8 None
OpSwitch %p0 %6 1 %7 2 %7 3 %6
)");
    // The default label comes first in OpSwitch, ahead of the literal and label pairs. A selector
    // of 2 goes to %7 and yields 10; 3 or 9 goes to %6 and yields 20. The phi lists %6 first
    // although its case was built second.
    EXPECT_INST("%res = OpPhi %int %int_20 %6 %int_10 %7");
}

TEST_F(SpirvPrinterTest, TerminateInvocationIsOpKill) {
    // OpKill is valid only in the fragment execution model, so the test needs a fragment entry
    // point and not a plain function.
    auto* ep = b.Function("frag", void_(), Stage::kFragment);
    b.Append(ep->Block(), [&] { b.TerminateInvocation(); });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%4 = OpLabel\nOpKill\n");
    EXPECT_EQ(dis.find("OpTerminateInvocation"), std::string::npos) << dis;
}

TEST_F(SpirvPrinterTest, Unreachable) {
    auto* fn = Func("f", i32(), {bool_()});
    b.Append(fn->Block(), [&] {
        auto* i = b.If(fn->Params()[0]);
        b.Append(i->True(), [&] { b.Return(fn, I(1)); });
        b.Append(i->False(), [&] { b.Return(fn, I(2)); });
        // Both branches return, so nothing reaches the merge block. OpSelectionMerge still names
        // it, and every SPIR-V block must end in a terminator, hence a label followed by
        // OpUnreachable.
        b.Unreachable();
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%7 = OpLabel\nOpUnreachable\n");
}

TEST_F(SpirvPrinterTest, DeeplyNestedIfsArePrintedWithoutRecursion) {
    auto* fn = Func("f", void_(), {bool_()});
    core::ir::Block* block = fn->Block();
    // Each pass puts an if and a return into the current block and then moves into that if's true
    // block, giving a chain 1000 deep. The printer queues nested blocks in pending_blocks_, so the
    // depth should not consume call stack.
    for (int depth = 0; depth < 1000; depth++) {
        core::ir::If* i = nullptr;
        b.Append(block, [&] {
            i = b.If(fn->Params()[0]);
            b.Return(fn);
        });
        block = i->True();
    }
    // After the last pass the block is the innermost true block, which is still empty and needs
    // its own terminator.
    b.Append(block, [&] { b.Return(fn); });
    // spirv-val is quadratic in the nesting depth, so these words are only checked for their
    // selection merges.
    auto result = Print(mod, options);
    ASSERT_EQ(result, Success);
    size_t merges = 0;
    // Each if contributes exactly one OpSelectionMerge, so the count shows that no level of the
    // nest was dropped or printed twice.
    for (const auto& inst : ParseInstructions(result->spirv)) {
        merges += inst.opcode == static_cast<uint32_t>(spv::Op::OpSelectionMerge);
    }
    EXPECT_EQ(merges, 1000u);
}

}  // namespace
}  // namespace lumo::spirv::writer
