// lumo::spirv::writer::Function: one SPIR-V function under construction, and the block order it is
// emitted in.
#include "lumo/lang/spirv/writer/common/function.h"

#include <utility>

#include "lumo/utils/ice/ice.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer {
namespace {

constexpr uint32_t Op(spv::Op op) {
    return static_cast<uint32_t>(op);
}

}  // namespace

bool IsBranchTerminator(uint32_t opcode) {
    return opcode == Op(spv::Op::OpBranch) || opcode == Op(spv::Op::OpBranchConditional) ||
           opcode == Op(spv::Op::OpSwitch);
}

bool IsFunctionTerminator(uint32_t opcode) {
    return opcode == Op(spv::Op::OpKill) || opcode == Op(spv::Op::OpReturn) ||
           opcode == Op(spv::Op::OpReturnValue) || opcode == Op(spv::Op::OpUnreachable) ||
           opcode == Op(spv::Op::OpTerminateInvocation);
}

Function::Function() : declaration(0, {}) {}

Function::Function(Instruction decl, uint32_t label, InstructionList ps)
    : declaration(std::move(decl)), label_id(label), params(std::move(ps)) {}

Function::Function(const Function&) = default;
Function::Function(Function&&) noexcept = default;
Function& Function::operator=(const Function&) = default;
Function& Function::operator=(Function&&) noexcept = default;
Function::~Function() = default;

uint32_t Function::AddBlock(uint32_t label_id) {
    // Most blocks hold a few instructions: room for them up front saves the list's first
    // regrowths, which were a large part of printing a function of many small blocks.
    constexpr size_t kInitialBlockCapacity = 8;
    blocks_.emplace_back().reserve(kInitialBlockCapacity);
    auto index = static_cast<uint32_t>(blocks_.size() - 1);
    block_id_to_block_[label_id] = index;
    return index;
}

void Function::Push(uint32_t opcode, OperandList operands) {
    LUMO_ASSERT(current_block < blocks_.size());
    blocks_[current_block].emplace_back(opcode, std::move(operands));
}

void Function::PushVar(OperandList operands) {
    variables.emplace_back(Op(spv::Op::OpVariable), std::move(operands));
}

void Function::Iterate(const std::function<void(const Instruction&)>& callback) const {
    callback(declaration);
    for (const Instruction& param : params) {
        callback(param);
    }
    callback(Instruction(Op(spv::Op::OpLabel), {label_id}));
    for (const Instruction& var : variables) {
        callback(var);
    }

    // SPIR-V requires every block to come after the blocks that dominate it; a depth-first walk
    // from the entry block over branch, merge and continue edges gives such an order. The pushes
    // are last-in first-out, so what is scheduled last is laid out first.
    std::vector<uint32_t> order;
    order.reserve(blocks_.size());
    std::vector<uint32_t> stack{0};
    std::vector<bool> seen_blocks(blocks_.size(), false);
    size_t seen_count = 0;
    if (!blocks_.empty()) {
        seen_blocks[0] = true;
        seen_count = 1;
    }
    auto schedule = [&](uint32_t label) {
        auto iter = block_id_to_block_.find(label);
        LUMO_ASSERT(iter != block_id_to_block_.end());
        LUMO_ASSERT(iter->second < seen_blocks.size());
        if (!seen_blocks[iter->second]) {
            seen_blocks[iter->second] = true;
            seen_count++;
            stack.push_back(iter->second);
        }
    };
    while (!stack.empty()) {
        uint32_t index = stack.back();
        stack.pop_back();
        order.push_back(index);

        const InstructionList& block = blocks_[index];
        LUMO_ASSERT(!block.empty());
        const Instruction& term = block.back();
        if (IsFunctionTerminator(term.Opcode())) {
            continue;
        }
        LUMO_ASSERT(IsBranchTerminator(term.Opcode()));

        if (block.size() >= 2) {
            const Instruction& merge = block[block.size() - 2];
            if (merge.Opcode() == Op(spv::Op::OpLoopMerge)) {
                schedule(merge.Operands()[0]);
                schedule(merge.Operands()[1]);
            } else if (merge.Opcode() == Op(spv::Op::OpSelectionMerge)) {
                schedule(merge.Operands()[0]);
            }
        }

        const OperandList& ops = term.Operands();
        if (term.Opcode() == Op(spv::Op::OpBranch)) {
            schedule(ops[0]);
        } else if (term.Opcode() == Op(spv::Op::OpBranchConditional)) {
            // {condition, true label, false label}: the true branch is laid out first.
            schedule(ops[2]);
            schedule(ops[1]);
        } else {
            // OpSwitch {selector, default, (literal, label)*}: the case labels from the last to
            // the first, then the default, so the default is laid out first.
            for (size_t i = ops.size() - 1; i > 2; i -= 2) {
                schedule(ops[i]);
            }
            schedule(ops[1]);
        }
    }
    LUMO_ASSERT(seen_count == blocks_.size());

    for (uint32_t index : order) {
        for (const Instruction& inst : blocks_[index]) {
            callback(inst);
        }
    }
    callback(Instruction(Op(spv::Op::OpFunctionEnd), {}));
}

uint32_t Function::WordLength() const {
    uint32_t length = declaration.WordLength() + 2 /* OpLabel */ + 1 /* OpFunctionEnd */;
    for (const InstructionList* list : {&params, &variables}) {
        for (const Instruction& inst : *list) {
            length += inst.WordLength();
        }
    }
    for (const InstructionList& block : blocks_) {
        for (const Instruction& inst : block) {
            length += inst.WordLength();
        }
    }
    return length;
}

}  // namespace lumo::spirv::writer
