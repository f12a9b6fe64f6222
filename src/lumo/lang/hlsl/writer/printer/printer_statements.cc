// The HLSL printer's statements and structured control flow. Instructions that only make a value
// print nothing where they stand: their expression is written where the value is used.
#include <utility>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/ir/access.h"
#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/break_if.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/continue.h"
#include "lumo/lang/core/ir/exits.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/core/ir/load.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/multi_in_block.h"
#include "lumo/lang/core/ir/next_iteration.h"
#include "lumo/lang/core/ir/return.h"
#include "lumo/lang/core/ir/store.h"
#include "lumo/lang/core/ir/switch.h"
#include "lumo/lang/core/ir/swizzle.h"
#include "lumo/lang/core/ir/unary.h"
#include "lumo/lang/core/ir/unreachable.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/hlsl/writer/printer/printer_impl.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::hlsl::writer {

// Prints the instructions in order, without braces or indentation, which are up to the caller.
// While it runs, current_block_ names the block being printed, and EmitReturn relies on that to
// spot the end of the function body.
void Printer::EmitBlock(core::ir::Block* block) {
    core::ir::Block* saved_block = current_block_;
    current_block_ = block;
    for (auto* inst : *block) {
        EmitInstruction(inst);
    }
    // Nested blocks come through here in the middle of their parent. Without the restore, a bare
    // return after an if would be compared with the if's block and printed needlessly.
    current_block_ = saved_block;
}

// Writes one instruction as a statement, or nothing if it only makes a value or marks the end of a
// block. An instruction type with no case below stops with an internal error, so a new one must be
// added here even when it prints nothing.
void Printer::EmitInstruction(core::ir::Instruction* inst) {
    Switch(
        inst, [&](core::ir::Discard*) { Line() << "discard;"; },
        [&](core::ir::TerminateInvocation*) { Line() << "discard;"; },
        [&](core::ir::BreakIf* b) {
            auto out = Line();
            out << "if (";
            EmitValue(out.Stream(), b->Condition());
            out << ") { break; }";
        },
        [&](core::ir::Call* call) {
            // A call whose value is used is written at its use; otherwise it is a statement.
            if (!call->Results().IsEmpty() && call->Result()->IsUsed()) {
                // For a let r that holds f(false), the call stops here and the let's own line
                // writes it as float r = f(false);. Printing it here too would run the callee
                // twice.
                return;
            }
            auto out = Line();
            EmitInstructionValue(out.Stream(), call);
            out << ";";
        },
        [&](core::ir::Continue*) {
            // HLSL has no continuing block: its statements go before every continue.
            if (emit_continuing_) {
                // EmitLoop sets this function for the innermost loop being printed. It is empty
                // outside loops, hence the test before the call.
                emit_continuing_();
            }
            Line() << "continue;";
        },
        [&](core::ir::ExitLoop*) { Line() << "break;"; },
        [&](core::ir::ExitSwitch*) { Line() << "break;"; }, [&](core::ir::If* if_) { EmitIf(if_); },
        [&](core::ir::Let* let) {
            auto out = Line();
            EmitLet(out.Stream(), let, /*module_scope=*/false);
        },
        [&](core::ir::StoreVectorElement* store) {
            auto out = Line();
            EmitValue(out.Stream(), store->To());
            // The index is written as a component or as a subscript: constant 2 gives v.z, while
            // an index held in a let gives v[idx].
            EmitElementIndex(out.Stream(), store->Index());
            out << " = ";
            EmitValue(out.Stream(), store->Value());
            out << ";";
        },
        [&](core::ir::Loop* loop) { EmitLoop(loop); },
        [&](core::ir::Return* ret) { EmitReturn(ret); },
        [&](core::ir::Store* store) {
            auto out = Line();
            EmitValue(out.Stream(), store->To());
            out << " = ";
            EmitValue(out.Stream(), store->From());
            out << ";";
        },
        [&](core::ir::Switch* s) { EmitSwitch(s); },
        [&](core::ir::Unreachable*) {
            Line() << "/* unreachable */";
            // HLSL compilers reject a function that may end without returning its value.
            const core::type::Type* ret = current_function_->ReturnType();
            // A void function needs only the comment. For any other return type a zero value
            // follows, such as return 0.0f; for f32.
            if (!ret->Is<core::type::Void>()) {
                auto out = Line();
                out << "return ";
                EmitConstant(out.Stream(), ir_->constant_values.Zero(ret));
                out << ";";
            }
        },
        [&](core::ir::Var* var) {
            auto out = Line();
            EmitVar(out.Stream(), var);
        },
        [&](core::ir::NextIteration*) {},                                  //
        [&](core::ir::ExitIf*) {},                                         //
        [&](core::ir::Access*) {},                                         //
        [&](core::ir::CoreBinary*) {},                                     //
        [&](core::ir::CoreUnary*) {},                                      //
        [&](core::ir::Load*) {},                                           //
        [&](core::ir::LoadVectorElement*) {}, [&](core::ir::Swizzle*) {},  //
        LUMO_ICE_ON_NO_MATCH);
}

void Printer::EmitReturn(core::ir::Return* ret) {
    // A bare return at the end of the function body is implied.
    if (current_block_ == current_function_->Block() && ret->Value() == nullptr) {
        // Both conditions count: a bare return inside an if leaves the function early and must be
        // printed, and so must a return with a value at the end of the body.
        return;
    }
    auto out = Line();
    out << "return";
    if (auto* value = ret->Value()) {
        out << " ";
        EmitValue(out.Stream(), value);
    }
    out << ";";
}

void Printer::EmitIf(core::ir::If* if_) {
    {
        // This scope ends the header line's writer before the lines of the body are started.
        auto out = Line();
        out << "if (";
        EmitValue(out.Stream(), if_->Condition());
        out << ") {";
    }
    {
        ScopedIndent indent(this);
        EmitBlock(if_->True());
    }
    // IsEmpty looks at instructions, not at printed text. A false block holding just an ExitIf is
    // not empty, so it still gives an else with nothing in it.
    if (if_->False() && !if_->False()->IsEmpty()) {
        Line() << "} else {";
        ScopedIndent indent(this);
        EmitBlock(if_->False());
    }
    Line() << "}";
}

// Writes each case as its labels followed by one braced block. No break is added here: it comes
// from the ExitSwitch in the case's block.
void Printer::EmitSwitch(core::ir::Switch* s) {
    {
        auto out = Line();
        out << "switch(";
        EmitValue(out.Stream(), s->Condition());
        out << ") {";
    }
    {
        ScopedIndent indent(this);
        for (auto& c : s->Cases()) {
            // A case may have several selectors, and default can be one of them. Their labels are
            // stacked above the one shared block, as in case int(1): followed by default:.
            for (auto& selector : c.selectors) {
                if (selector.IsDefault()) {
                    Line() << "default:";
                } else {
                    auto out = Line();
                    out << "case ";
                    EmitConstant(out.Stream(), selector.selector_value->Value());
                    out << ":";
                }
            }
            // The braces give each case a scope of its own, so a variable declared in one case is
            // not visible in the next.
            Line() << "{";
            {
                ScopedIndent case_indent(this);
                EmitBlock(c.block);
            }
            Line() << "}";
        }
    }
    Line() << "}";
}

// Prints the loop as while(true) inside an outer pair of braces. The continuing block has no place
// of its own in that layout: it is written by the Continue case of EmitInstruction, through the
// function installed here.
void Printer::EmitLoop(core::ir::Loop* loop) {
    // The continuing block is written in full in front of every continue of this loop; a nested
    // loop installs its own and the parent's comes back when it is done.
    std::function<void()> saved_continuing = std::move(emit_continuing_);
    // Must be installed before the body is printed, since the body's continues call it. Each call
    // prints the whole block again, so a body with two continues holds two copies, and a body with
    // none holds no copy.
    emit_continuing_ = [this, loop] {
        // The braces keep declarations made in the continuing block local to this copy.
        Line() << "{";
        {
            ScopedIndent indent(this);
            // This runs while the body is still being printed, and EmitBlock puts current_block_
            // back to the body's block afterwards.
            EmitBlock(loop->Continuing());
        }
        Line() << "}";
    };

    // The outer braces hold the initializer's variables, so that they are visible in the loop but
    // not after it.
    Line() << "{";
    {
        ScopedIndent indent(this);
        // Written once, ahead of the while. The NextIteration that ends it prints nothing, so
        // control simply runs on into the loop.
        if (loop->Initializer()) {
            EmitBlock(loop->Initializer());
        }
        Line() << "while(true) {";
        {
            ScopedIndent body_indent(this);
            EmitBlock(loop->Body());
        }
        Line() << "}";
    }
    Line() << "}";

    // A continue of the parent that follows this loop needs the parent's block again. For an
    // outermost loop this puts back the empty function.
    emit_continuing_ = std::move(saved_continuing);
}

}  // namespace lumo::hlsl::writer
