// lumo::spirv::writer::Module: a SPIR-V module under construction, in the logical sections SPIR-V
// lays a module out in.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_MODULE_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_MODULE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/lang/spirv/writer/common/function.h"
#include "lumo/lang/spirv/writer/common/instruction.h"
#include "lumo/lang/spirv/writer/common/section.h"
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

    void PushExtImport(uint32_t opcode, const OperandList& operands) {
        ext_imports_.Push(opcode, operands);
    }
    void PushMemoryModel(uint32_t opcode, const OperandList& operands) {
        memory_model_.Push(opcode, operands);
    }
    void PushEntryPoint(uint32_t opcode, const OperandList& operands) {
        entry_points_.Push(opcode, operands);
    }
    void PushExecutionMode(uint32_t opcode, const OperandList& operands) {
        execution_modes_.Push(opcode, operands);
    }
    void PushDebug(uint32_t opcode, const OperandList& operands) { debug_.Push(opcode, operands); }
    /// Appends to the debug section the instruction @p opcode whose operands are @p words then
    /// the literal string @p str.
    void PushDebug(uint32_t opcode, std::initializer_list<uint32_t> words, std::string_view str) {
        debug_.PushWithString(opcode, words, str);
    }
    /// Types, constants and module-scope variables, in creation order.
    void PushType(uint32_t opcode, const OperandList& operands) { types_.Push(opcode, operands); }
    void PushType(uint32_t opcode, std::initializer_list<uint32_t> words) {
        types_.Push(opcode, words);
    }
    void PushAnnot(uint32_t opcode, const OperandList& operands) {
        annotations_.Push(opcode, operands);
    }
    void PushAnnot(uint32_t opcode, std::initializer_list<uint32_t> words) {
        annotations_.Push(opcode, words);
    }
    /// Appends the finished @p function.
    void PushFunction(Function function);
    /// Appends a function declared by @p declaration whose entry block has the label
    /// @p label_id, to be filled in place. @returns it; it stays where it is until the next
    /// function is added beyond the room ReserveFunctions() made.
    Function& AddFunction(Instruction declaration, uint32_t label_id, InstructionList params);
    /// Makes room for @p count functions.
    void ReserveFunctions(size_t count) { functions_.reserve(count); }

    /// Calls @p callback on every instruction in the section order SPIR-V requires: capabilities,
    /// extensions, extended-instruction imports, memory model, entry points, execution modes,
    /// debug names, annotations, types, then the functions.
    void Iterate(const std::function<void(const InstructionView&)>& callback) const;

    /// Iterate() with the callback called directly (the binary writer's path: no call through a
    /// std::function for each instruction).
    template <typename VISIT>
    void ForEach(VISIT&& callback) const {
        for (const Section* section : Sections()) {
            section->ForEach(callback);
        }
        for (const Function& function : functions_) {
            function.ForEach(callback);
        }
    }

    /// Calls @p words with the encoded words of each module-level section, in the order SPIR-V
    /// requires, as (words, count), then encodes each function through
    /// Function::EncodeReleasing(@p callback, @p words), freeing its block instructions as they
    /// are visited: afterwards the functions have no blocks.
    template <typename WORDS, typename VISIT>
    void EncodeReleasing(WORDS&& words, VISIT&& callback) {
        for (const Section* section : Sections()) {
            words(section->Words().data(), section->Words().size());
        }
        for (Function& function : functions_) {
            function.EncodeReleasing(callback, words);
        }
    }

    /// @returns the encoded size in words, header included (used to reserve the output).
    uint32_t TotalSize() const;

    const Section& Capabilities() const { return capabilities_; }
    const Section& Extensions() const { return extensions_; }
    const Section& ExtImports() const { return ext_imports_; }
    const Section& MemoryModel() const { return memory_model_; }
    const Section& EntryPoints() const { return entry_points_; }
    const Section& ExecutionModes() const { return execution_modes_; }
    const Section& Debug() const { return debug_; }
    const Section& Types() const { return types_; }
    const Section& Annots() const { return annotations_; }
    const std::vector<Function>& Functions() const { return functions_; }

  private:
    /// @returns the module-level sections in the order SPIR-V lays them out. Annotations precede
    /// types in a SPIR-V module, although the printer fills them alongside.
    std::array<const Section*, 9> Sections() const {
        return {&capabilities_,    &extensions_, &ext_imports_, &memory_model_, &entry_points_,
                &execution_modes_, &debug_,      &annotations_, &types_};
    }

    uint32_t next_id_ = 1;
    Section capabilities_;
    Section extensions_;
    Section ext_imports_;
    Section memory_model_;
    Section entry_points_;
    Section execution_modes_;
    Section debug_;
    Section types_;
    Section annotations_;
    std::vector<Function> functions_;
    Hashset<uint32_t, 8> capability_set_;
    Hashset<std::string, 4> extension_set_;
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_MODULE_H_
