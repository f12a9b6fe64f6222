// lumo::spirv::writer::Module: a SPIR-V module under construction.
#include "lumo/lang/spirv/writer/common/module.h"

#include <utility>

#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer {

Module::Module() = default;
Module::~Module() = default;

void Module::PushCapability(uint32_t capability) {
    if (capability_set_.Add(capability)) {
        capabilities_.emplace_back(static_cast<uint32_t>(spv::Op::OpCapability),
                                   OperandList{capability});
    }
}

void Module::PushExtension(const char* name) {
    if (extension_set_.Add(std::string(name))) {
        extensions_.emplace_back(static_cast<uint32_t>(spv::Op::OpExtension), OperandList{name});
    }
}

void Module::PushExtImport(uint32_t opcode, OperandList operands) {
    ext_imports_.emplace_back(opcode, std::move(operands));
}

void Module::PushMemoryModel(uint32_t opcode, OperandList operands) {
    memory_model_.emplace_back(opcode, std::move(operands));
}

void Module::PushEntryPoint(uint32_t opcode, OperandList operands) {
    entry_points_.emplace_back(opcode, std::move(operands));
}

void Module::PushExecutionMode(uint32_t opcode, OperandList operands) {
    execution_modes_.emplace_back(opcode, std::move(operands));
}

void Module::PushDebug(uint32_t opcode, OperandList operands) {
    debug_.emplace_back(opcode, std::move(operands));
}

void Module::PushType(uint32_t opcode, OperandList operands) {
    types_.emplace_back(opcode, std::move(operands));
}

void Module::PushAnnot(uint32_t opcode, OperandList operands) {
    annotations_.emplace_back(opcode, std::move(operands));
}

void Module::PushFunction(Function function) {
    functions_.push_back(std::move(function));
}

void Module::Iterate(const std::function<void(const InstructionView&)>& callback) const {
    ForEach(callback);
}

uint32_t Module::TotalSize() const {
    uint32_t size = 5;  // The header.
    for (const InstructionList* section :
         {&capabilities_, &extensions_, &ext_imports_, &memory_model_, &entry_points_,
          &execution_modes_, &debug_, &annotations_, &types_}) {
        for (const Instruction& inst : *section) {
            size += inst.WordLength();
        }
    }
    for (const Function& function : functions_) {
        size += function.WordLength();
    }
    return size;
}

}  // namespace lumo::spirv::writer
