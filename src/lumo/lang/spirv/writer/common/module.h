// lumo::spirv::writer::Module: a SPIR-V module under construction, in the logical sections SPIR-V
// lays a module out in.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_MODULE_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_MODULE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lumo/lang/spirv/writer/common/function.h"
#include "lumo/lang/spirv/writer/common/instruction.h"
#include "lumo/utils/containers/hashset.h"

namespace lumo::spirv::writer {

/// A module: an id counter, the module-level sections and the functions. Capabilities and
/// extensions are pushed once each; every other section keeps whatever is pushed.
class Module {
  public:
    Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    /// @returns a fresh id (ids are handed out densely from 1).
    uint32_t NextId() { return next_id_++; }
    /// @returns one more than the largest id handed out: the bound word of the header.
    uint32_t IdBound() const { return next_id_; }

    /// Appends OpCapability @p capability unless it was pushed before.
    void PushCapability(uint32_t capability);
    /// Appends OpExtension @p name unless it was pushed before.
    void PushExtension(const char* name);

    void PushExtImport(uint32_t opcode, OperandList operands);
    void PushMemoryModel(uint32_t opcode, OperandList operands);
    void PushEntryPoint(uint32_t opcode, OperandList operands);
    void PushExecutionMode(uint32_t opcode, OperandList operands);
    void PushDebug(uint32_t opcode, OperandList operands);
    /// Types, constants and module-scope variables, in creation order.
    void PushType(uint32_t opcode, OperandList operands);
    void PushAnnot(uint32_t opcode, OperandList operands);
    /// Appends the finished @p function.
    void PushFunction(Function function);

    /// Calls @p callback on every instruction in the section order SPIR-V requires: capabilities,
    /// extensions, extended-instruction imports, memory model, entry points, execution modes,
    /// debug names, annotations, types, then the functions.
    void Iterate(const std::function<void(const InstructionView&)>& callback) const;

    /// Iterate() with the callback called directly (the binary writer's path: no call through a
    /// std::function for each instruction).
    template <typename VISIT>
    void ForEach(VISIT&& callback) const {
        // Annotations precede types in a SPIR-V module, although the printer fills them alongside.
        for (const InstructionList* section :
             {&capabilities_, &extensions_, &ext_imports_, &memory_model_, &entry_points_,
              &execution_modes_, &debug_, &annotations_, &types_}) {
            for (const Instruction& inst : *section) {
                callback(inst);
            }
        }
        for (const Function& function : functions_) {
            function.ForEach(callback);
        }
    }

    /// ForEach() that frees each function's block instructions as they are visited
    /// (Function::ForEachReleasing): afterwards the functions have no blocks.
    template <typename VISIT>
    void ForEachReleasing(VISIT&& callback) {
        for (const InstructionList* section :
             {&capabilities_, &extensions_, &ext_imports_, &memory_model_, &entry_points_,
              &execution_modes_, &debug_, &annotations_, &types_}) {
            for (const Instruction& inst : *section) {
                callback(inst);
            }
        }
        for (Function& function : functions_) {
            function.ForEachReleasing(callback);
        }
    }

    /// @returns the encoded size in words, header included (used to reserve the output).
    uint32_t TotalSize() const;

    const InstructionList& Capabilities() const { return capabilities_; }
    const InstructionList& Extensions() const { return extensions_; }
    const InstructionList& ExtImports() const { return ext_imports_; }
    const InstructionList& MemoryModel() const { return memory_model_; }
    const InstructionList& EntryPoints() const { return entry_points_; }
    const InstructionList& ExecutionModes() const { return execution_modes_; }
    const InstructionList& Debug() const { return debug_; }
    const InstructionList& Types() const { return types_; }
    const InstructionList& Annots() const { return annotations_; }
    const std::vector<Function>& Functions() const { return functions_; }

  private:
    uint32_t next_id_ = 1;
    InstructionList capabilities_;
    InstructionList extensions_;
    InstructionList ext_imports_;
    InstructionList memory_model_;
    InstructionList entry_points_;
    InstructionList execution_modes_;
    InstructionList debug_;
    InstructionList types_;
    InstructionList annotations_;
    std::vector<Function> functions_;
    Hashset<uint32_t, 8> capability_set_;
    Hashset<std::string, 4> extension_set_;
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_MODULE_H_
