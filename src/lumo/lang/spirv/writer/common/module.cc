// lumo::spirv::writer::Module: a SPIR-V module under construction.
#include "lumo/lang/spirv/writer/common/module.h"

#include <utility>

#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer {

// Collects instructions into sections and functions into a vector, then visits or measures the
// result. A set beside the capability section and another beside the extension section filter out
// repeats, so the first push fixes an entry's position. Iterate() and TotalSize() both take the
// sections before the functions.
Module::Module() = default;
Module::~Module() = default;

void Module::PushCapability(uint32_t capability) {
    if (capability_set_.Add(capability)) {
        capabilities_.Push(static_cast<uint32_t>(spv::Op::OpCapability), {capability});
    }
}

void Module::PushExtension(const char* name) {
    if (extension_set_.Add(std::string(name))) {
        extensions_.Push(static_cast<uint32_t>(spv::Op::OpExtension), {name});
    }
}

void Module::PushFunction(Function function) {
    functions_.push_back(std::move(function));
}

Function& Module::AddFunction(Instruction declaration, uint32_t label_id, InstructionList params) {
    return functions_.emplace_back(std::move(declaration), label_id, std::move(params));
}

void Module::Iterate(const std::function<void(const InstructionView&)>& callback) const {
    ForEach(callback);
}

uint32_t Module::TotalSize() const {
    // Magic number, version, generator, id bound and schema, one word each.
    uint32_t size = 5;  // The header.
    for (const Section* section : Sections()) {
        // Sections hold words that are already encoded, so no instruction needs visiting here.
        size += static_cast<uint32_t>(section->Words().size());
    }
    for (const Function& function : functions_) {
        size += function.WordLength();
    }
    return size;
}

}  // namespace lumo::spirv::writer
