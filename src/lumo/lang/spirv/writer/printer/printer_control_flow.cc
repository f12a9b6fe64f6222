// The printer's functions, blocks and control flow: structured IR blocks become SPIR-V basic
// blocks with labels, merge instructions and phis.
#include <algorithm>
#include <string>
#include <utility>

#include "lumo/lang/core/ir/access.h"
#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/break_if.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/continue.h"
#include "lumo/lang/core/ir/core_builtin_call.h"
#include "lumo/lang/core/ir/exits.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/function_param.h"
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
#include "lumo/lang/core/ir/terminator.h"
#include "lumo/lang/core/ir/unary.h"
#include "lumo/lang/core/ir/unreachable.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/spirv/ir/builtin_call.h"
#include "lumo/lang/spirv/ir/loop_guard_check.h"
#include "lumo/lang/spirv/ir/loop_guard_decrement.h"
#include "lumo/lang/spirv/writer/printer/printer_impl.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::spirv::writer {
namespace {

/// The instructions of a function, counted before it is printed.
struct InstructionCounts {
    size_t instructions = 0;
    size_t control_instructions = 0;
};

/// @returns the number of instructions and of control instructions of @p root and of the blocks
/// nested in it. A block knows its length, so only control instructions are looked for: a walk
/// that hands each instruction to a callback tests the class of every one against the callback's.
InstructionCounts CountInstructions(core::ir::Block* root) {
    InstructionCounts counts;
    Vector<core::ir::Block*, 16> pending;
    pending.Push(root);
    while (!pending.IsEmpty()) {
        core::ir::Block* block = pending.Pop();
        counts.instructions += block->Length();
        for (core::ir::Instruction* inst : *block) {
            if (auto* ci = inst->As<core::ir::ControlInstruction>()) {
                counts.control_instructions++;
                ci->VisitBlocks([&](core::ir::Block* nested) { pending.Push(nested); });
            }
        }
    }
    return counts;
}

}  // namespace

Result<SuccessType> Printer::EmitFunction(core::ir::Function* func) {
    // SPIR-V allows any number of parameters, but Vulkan drivers are only required to accept 255
    // (the limit that SPIR-V's universal limits give); the transforms can add parameters.
    if (func->Params().Length() > 255) {
        return Failure("Function '" + ir_module_.GetName(func).Name() +
                       "' has more than 255 parameters after running Lumo transforms");
    }

    uint32_t id = ValueId(func);
    EmitValueName(id, func);
    if (func->IsEntryPoint()) {
        EmitEntryPoint(func, id);
    }

    FunctionTypeKey key;
    key.return_type_id = TypeId(func->ReturnType());
    InstructionList params;
    for (core::ir::FunctionParam* param : func->Params()) {
        uint32_t pty = TypeId(param->Type());
        uint32_t pid = ValueId(param);
        params.emplace_back(Num(spv::Op::OpFunctionParameter), OperandList{pty, pid});
        key.param_type_ids.Push(pty);
        EmitName(pid, ir_module_.GetName(param));
    }
    uint32_t fty = FunctionTypeId(key);

    Instruction declaration(Num(spv::Op::OpFunction),
                            {key.return_type_id, id, Num(spv::FunctionControlMask::MaskNone), fty});
    uint32_t entry = spirv_module_.NextId();
    current_function_ =
        &spirv_module_.AddFunction(std::move(declaration), entry, std::move(params));

    // Room for two SPIR-V instructions per IR instruction, which the printer seldom exceeds (a
    // loop, an if or a terminator with phis takes a few, most instructions one): growing the list
    // of a large function would move every instruction pushed so far, once per doubling.
    const InstructionCounts counts = CountInstructions(func->Block());
    current_function_->ReserveInstructions(2 * counts.instructions + 8);
    // Room for the records of the control instructions, as large as a loop's: growing the array
    // by doubling would leave each smaller one behind in the heap, a megabyte for a large
    // function. The room a smaller record leaves is never touched. A module of many small
    // functions still grows it by doubling.
    const size_t records = control_labels_.size() + counts.control_instructions * kMaxRecordWords;
    if (records > control_labels_.capacity()) {
        control_labels_.reserve(std::max(records, 2 * control_labels_.capacity()));
    }

    uint32_t index = current_function_->AddBlock(entry);
    pending_blocks_.Emplace(index, func->Block());
    // Blocks are queued instead of emitted recursively, so deep nesting does not deepen the stack.
    for (size_t next = 0; next < pending_blocks_.Length(); next++) {
        auto [block_index, block] = pending_blocks_[next];
        current_function_->SetCurrentBlock(block_index);
        EmitBlockInstructions(block);
    }

    pending_blocks_.Clear();
    current_function_ = nullptr;
    return Success;
}

void Printer::EmitBlock(core::ir::Block* block) {
    uint32_t index = BeginBlock(LabelId(block));
    if (!block->IsEmpty()) {
        pending_blocks_.Emplace(index, block);
        return;
    }
    // An empty block falls through to its construct's merge block; its exit phis give the edge an
    // OpUndef. (An OpUnreachable here would make reaching the block undefined behaviour.)
    current_function_->Push(Num(spv::Op::OpBranch), {MergeLabelId(block->Parent())});
}

void Printer::EmitBlockInstructions(core::ir::Block* block) {
    LUMO_ASSERT(!block->IsEmpty());
    for (core::ir::Instruction* inst : *block) {
        EmitInstruction(inst);
        // The results are asked for once: each ask is a virtual call, and the name and the id
        // are both looked up from the result itself.
        auto results = inst->Results();
        if (results.Length() == 1 && !inst->Is<core::ir::Var>()) {
            core::ir::InstructionResult* result = results[0];
            // Emitting the instruction bound nearly every result in the instruction's own entry,
            // read here from the instruction at hand rather than from the result's: the entry of
            // an instruction of one result holds that result's id once it has one.
            const uint32_t index = inst->Id();
            uint32_t id =
                index < instruction_ids_.size() ? SoleResultId(instruction_ids_[index]) : 0;
            if (id == 0) {
                id = ValueId(result);
            }
            EmitName(id, ir_module_.GetName(result));
        }
    }
}

void Printer::EmitInstruction(core::ir::Instruction* inst) {
    // The most frequent classes, all final, are told apart by the address of their type record,
    // read once; testing the cases of a Switch in turn reads it again for each case before the
    // match. The rest go through the Switch.
    const TypeInfo* type = &inst->TypeInfo();
    if (type == &TypeInfo::Of<core::ir::CoreBinary>()) {
        EmitBinary(static_cast<core::ir::CoreBinary*>(inst));
    } else if (type == &TypeInfo::Of<core::ir::Access>()) {
        EmitAccess(static_cast<core::ir::Access*>(inst));
    } else if (type == &TypeInfo::Of<core::ir::Load>()) {
        EmitLoad(static_cast<core::ir::Load*>(inst));
    } else if (type == &TypeInfo::Of<core::ir::CoreBuiltinCall>()) {
        EmitCoreBuiltinCall(static_cast<core::ir::CoreBuiltinCall*>(inst));
    } else if (type == &TypeInfo::Of<spirv::ir::BuiltinCall>()) {
        EmitSpirvBuiltinCall(static_cast<spirv::ir::BuiltinCall*>(inst));
    } else if (type == &TypeInfo::Of<core::ir::Store>()) {
        EmitStore(static_cast<core::ir::Store*>(inst));
    } else if (type == &TypeInfo::Of<core::ir::Let>()) {
        EmitLet(static_cast<core::ir::Let*>(inst));
    } else if (type == &TypeInfo::Of<core::ir::Construct>()) {
        EmitConstruct(static_cast<core::ir::Construct*>(inst));
    } else if (type == &TypeInfo::Of<core::ir::UserCall>()) {
        EmitUserCall(static_cast<core::ir::UserCall*>(inst));
    } else {
        Switch(
            inst,  //
            [&](core::ir::Terminator* i) { EmitTerminator(i); },
            [&](core::ir::Var* i) { EmitVar(i); }, [&](core::ir::If* i) { EmitIf(i); },
            [&](core::ir::Convert* i) { EmitConvert(i); },
            [&](core::ir::Swizzle* i) { EmitSwizzle(i); },
            [&](core::ir::LoadVectorElement* i) { EmitLoadVectorElement(i); },
            [&](core::ir::StoreVectorElement* i) { EmitStoreVectorElement(i); },
            [&](core::ir::Loop* i) { EmitLoop(i); }, [&](core::ir::Bitcast* i) { EmitBitcast(i); },
            [&](core::ir::CoreUnary* i) { EmitUnary(i); },
            [&](core::ir::Discard* i) { EmitDiscard(i); },
            [&](core::ir::Switch* i) { EmitSwitch(i); },
            [&](spirv::ir::LoopGuardCheck* i) { EmitLoopGuardCheck(i); },
            [&](spirv::ir::LoopGuardDecrement* i) { EmitLoopGuardDecrement(i); });
    }
}

uint32_t Printer::BranchOriginLabel(core::ir::Terminator* t) {
    // Every control instruction splits its IR block: what follows it lands in its merge block.
    for (core::ir::Instruction* inst = t->prev(); inst != nullptr; inst = inst->prev()) {
        if (auto* ci = inst->As<core::ir::ControlInstruction>()) {
            return MergeLabelId(ci);
        }
    }
    return LabelId(t->Block());
}

void Printer::EmitIf(core::ir::If* i) {
    uint32_t merge = MergeLabelId(i);
    bool has_results = !i->Results().IsEmpty();

    // A block that holds nothing but an ExitIf without values branches straight to the merge.
    auto target_of = [&](core::ir::Block* block) {
        if (block->Length() > 1 || has_results) {
            return LabelId(block);
        }
        core::ir::Terminator* term = block->Terminator();
        if (term != nullptr && !term->Is<core::ir::ExitIf>()) {
            return LabelId(block);
        }
        return merge;
    };
    uint32_t true_label = target_of(i->True());
    uint32_t false_label = target_of(i->False());
    if (true_label == false_label) {
        // OpBranchConditional wants two different targets.
        true_label = LabelId(i->True());
    }

    current_function_->Push(Num(spv::Op::OpSelectionMerge),
                            {merge, Num(spv::SelectionControlMask::MaskNone)});
    current_function_->Push(Num(spv::Op::OpBranchConditional),
                            {ValueId(i->Condition()), true_label, false_label});
    if (true_label != merge) {
        EmitBlock(i->True());
    }
    if (false_label != merge) {
        EmitBlock(i->False());
    }

    BeginBlock(merge);
    EmitExitPhis(i);
}

void Printer::EmitLoop(core::ir::Loop* loop) {
    uint32_t init_label = loop->HasInitializer() ? LabelId(loop->Initializer()) : 0;
    uint32_t body_label = LabelId(loop->Body());
    uint32_t continuing_label = LabelId(loop->Continuing());
    uint32_t header_label = LoopHeaderLabelId(loop);
    uint32_t merge_label = MergeLabelId(loop);

    if (init_label != 0) {
        current_function_->Push(Num(spv::Op::OpBranch), {init_label});
        EmitBlock(loop->Initializer());
    } else {
        current_function_->Push(Num(spv::Op::OpBranch), {header_label});
    }

    // The header holds the body's parameters as phis, so the values the initializer and the
    // back edges pass arrive before the body runs.
    BeginBlock(header_label);
    EmitIncomingPhis(loop->Body());
    current_function_->Push(Num(spv::Op::OpLoopMerge),
                            {merge_label, continuing_label, Num(spv::LoopControlMask::MaskNone)});
    current_function_->Push(Num(spv::Op::OpBranch), {body_label});

    uint32_t body_index = BeginBlock(body_label);
    pending_blocks_.Emplace(body_index, loop->Body());

    uint32_t continuing_index = BeginBlock(continuing_label);
    EmitIncomingPhis(loop->Continuing());
    if (loop->Continuing()->Terminator() != nullptr) {
        pending_blocks_.Emplace(continuing_index, loop->Continuing());
    } else {
        current_function_->Push(Num(spv::Op::OpBranch), {header_label});
    }

    BeginBlock(merge_label);
    EmitExitPhis(loop);
}

void Printer::EmitSwitch(core::ir::Switch* s) {
    uint32_t default_label = 0;
    for (const auto& c : s->Cases()) {
        for (const auto& selector : c.selectors) {
            if (selector.IsDefault()) {
                default_label = LabelId(c.block);
            }
        }
    }
    LUMO_ASSERT(default_label != 0u);

    OperandList operands{ValueId(s->Condition()), default_label};
    for (const auto& c : s->Cases()) {
        uint32_t label = LabelId(c.block);
        for (const auto& selector : c.selectors) {
            if (selector.IsDefault()) {
                continue;
            }
            operands.push_back(
                static_cast<uint32_t>(selector.selector_value->Value()->ValueAs<int64_t>()));
            operands.push_back(label);
        }
    }

    uint32_t merge = MergeLabelId(s);
    current_function_->Push(Num(spv::Op::OpSelectionMerge),
                            {merge, Num(spv::SelectionControlMask::MaskNone)});
    current_function_->Push(Num(spv::Op::OpSwitch), operands);
    for (const auto& c : s->Cases()) {
        EmitBlock(c.block);
    }

    BeginBlock(merge);
    EmitExitPhis(s);
}

void Printer::EmitExitPhis(core::ir::ControlInstruction* ci) {
    auto results = ci->Results();
    if (results.IsEmpty()) {
        return;
    }
    // The exit set is unordered: sort so that the output does not depend on addresses.
    Vector<core::ir::Exit*, 8> exits;
    for (core::ir::Exit* exit : ci->Exits()) {
        exits.Push(exit);
    }

    for (size_t r = 0; r < results.Length(); r++) {
        core::ir::InstructionResult* result = results[r];
        const core::type::Type* ty = result->Type();

        Vector<PhiIncoming, 8> incoming;
        for (core::ir::Exit* exit : exits) {
            core::ir::Value* value = nullptr;
            if (auto* break_if = exit->As<core::ir::BreakIf>()) {
                value = break_if->ExitValues()[r];
            } else {
                value = exit->Args()[r];
            }
            incoming.Push(PhiIncoming{BranchOriginLabel(exit), value});
        }
        std::sort(incoming.begin(), incoming.end(),
                  [](const PhiIncoming& a, const PhiIncoming& b) { return a.label < b.label; });
        if (auto* i = ci->As<core::ir::If>()) {
            for (core::ir::Block* block : {i->True(), i->False()}) {
                if (block->IsEmpty()) {
                    incoming.Push(PhiIncoming{LabelId(block), nullptr});
                }
            }
        }

        OperandList operands = OperandList::OfWords({TypeId(ty), ValueId(result)});
        for (const PhiIncoming& in : incoming) {
            operands.push_back(in.value != nullptr ? ValueId(in.value) : UndefId(ty));
            operands.push_back(in.label);
        }
        current_function_->Push(Num(spv::Op::OpPhi), operands);
    }
}

void Printer::EmitIncomingPhis(core::ir::MultiInBlock* block) {
    auto params = block->Params();
    for (size_t p = 0; p < params.Length(); p++) {
        core::ir::BlockParam* param = params[p];
        OperandList operands = OperandList::OfWords({TypeId(param->Type()), ValueId(param)});
        for (core::ir::Terminator* branch : block->InboundBranches()) {
            if (!branch->Alive()) {
                continue;
            }
            core::ir::Value* value = nullptr;
            if (auto* break_if = branch->As<core::ir::BreakIf>()) {
                value = break_if->NextIterValues()[p];
            } else {
                value = branch->Args()[p];
            }
            operands.push_back(ValueId(value));
            operands.push_back(BranchOriginLabel(branch));
        }
        current_function_->Push(Num(spv::Op::OpPhi), operands);
    }
}

void Printer::EmitTerminator(core::ir::Terminator* t) {
    Switch(
        t,  //
        [&](core::ir::Return* r) { EmitReturn(r); }, [&](core::ir::BreakIf* b) { EmitBreakIf(b); },
        [&](core::ir::Continue* c) {
            current_function_->Push(Num(spv::Op::OpBranch), {LabelId(c->Loop()->Continuing())});
        },
        [&](core::ir::ExitIf* e) {
            current_function_->Push(Num(spv::Op::OpBranch), {MergeLabelId(e->If())});
        },
        [&](core::ir::ExitLoop* e) {
            current_function_->Push(Num(spv::Op::OpBranch), {MergeLabelId(e->Loop())});
        },
        [&](core::ir::ExitSwitch* e) {
            current_function_->Push(Num(spv::Op::OpBranch), {MergeLabelId(e->Switch())});
        },
        [&](core::ir::NextIteration* n) {
            current_function_->Push(Num(spv::Op::OpBranch), {LoopHeaderLabelId(n->Loop())});
        },
        // OpKill rather than OpTerminateInvocation, which needs SPIR-V 1.6 or an extension.
        [&](core::ir::TerminateInvocation*) { current_function_->Push(Num(spv::Op::OpKill), {}); },
        [&](core::ir::Unreachable*) { current_function_->Push(Num(spv::Op::OpUnreachable), {}); });
}

void Printer::EmitReturn(core::ir::Return* r) {
    if (r->Args().IsEmpty()) {
        current_function_->Push(Num(spv::Op::OpReturn), {});
        return;
    }
    LUMO_ASSERT(r->Args().Length() == 1u);
    current_function_->Push(Num(spv::Op::OpReturnValue), {ValueId(r->Args()[0])});
}

void Printer::EmitBreakIf(core::ir::BreakIf* b) {
    // True leaves the loop; false starts the next iteration at the header.
    current_function_->Push(
        Num(spv::Op::OpBranchConditional),
        {ValueId(b->Condition()), MergeLabelId(b->Loop()), LoopHeaderLabelId(b->Loop())});
}

}  // namespace lumo::spirv::writer
