// lumo::spirv::reader::ast_parser::SpirvModule: the reader's in-memory SPIR-V module, read by a
// walk of the words driven by the SPIR-V grammar, or by SPIRV-Tools' public binary parser.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_SPIRV_MODULE_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_SPIRV_MODULE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "spirv-tools/libspirv.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::reader::ast_parser {

class SpirvModule;
class SpirvWordWalk;
struct SpirvParsedWords;

/// Which parser reads a module's words.
enum class SpirvParser : uint8_t {
    /// The reader's own walk of the words, which leaves to SPIRV-Tools' parser a module holding
    /// what its operand table lacks.
    kWalkThenSpirvTools,
    /// For tests: the walk alone (no module when it gives up), or SPIRV-Tools' parser alone.
    kWalkOnly,
    kSpirvToolsOnly,
};

/// The environment the reader validates for and parses in: SPIR-V 1.3 under Vulkan 1.1 rules.
inline constexpr spv_target_env kReaderTargetEnv = SPV_ENV_VULKAN_1_1;

/// One operand of an instruction as SPIRV-Tools' parser reports it: a literal string or a
/// multi-word literal number is one operand.
struct SpirvOperand {
    spv_operand_type_t type = SPV_OPERAND_TYPE_NONE;
    /// In words from the start of the instruction.
    uint16_t offset = 0;
    uint16_t num_words = 0;
};

/// One instruction. Its in-operands are its operands without the result type id and the result
/// id, counted as SPIRV-Tools counts them.
class SpirvInstruction {
  public:
    spv::Op opcode() const { return opcode_; }
    /// 0 when the instruction has no result type.
    uint32_t type_id() const { return type_id_; }
    /// 0 when the instruction has no result.
    uint32_t result_id() const { return result_id_; }
    /// 0-based position among every instruction of the module, OpLine and OpNoLine included.
    uint32_t index() const { return index_; }
    std::span<const uint32_t> words() const { return {words_, num_words_}; }
    std::span<const SpirvOperand> operands() const { return {operands_, num_operands_}; }

    uint32_t NumInOperands() const { return num_operands_ - first_in_operand_; }
    const SpirvOperand& InOperand(uint32_t i) const { return operands_[first_in_operand_ + i]; }
    /// The first word of in-operand @p i; 0 when there is no such in-operand.
    uint32_t GetSingleWordInOperand(uint32_t i) const;
    /// The literal string of in-operand @p i: its words, low byte first, up to the first zero
    /// byte; empty when there is no such in-operand.
    std::string GetInOperandString(uint32_t i) const;
    /// True when operand @p operand holds an id used by this instruction (not its result id).
    static bool IsIdUse(spv_operand_type_t type);

  private:
    friend class SpirvModule;
    friend class SpirvWordWalk;

    spv::Op opcode_ = spv::Op::OpNop;
    uint32_t type_id_ = 0;
    uint32_t result_id_ = 0;
    uint32_t index_ = 0;
    uint32_t first_in_operand_ = 0;
    // Both point into storage of the module, which outlives the instruction.
    const uint32_t* words_ = nullptr;
    const SpirvOperand* operands_ = nullptr;
    uint32_t num_words_ = 0;
    uint32_t num_operands_ = 0;
};

/// A basic block: its label, its instructions after the label (the merge instruction and the
/// terminator included), and what the structured control flow needs of it.
struct SpirvBlock {
    const SpirvInstruction* label = nullptr;
    /// A run of the module's table of block instructions, which outlives the block.
    std::span<const SpirvInstruction* const> instructions;
    /// OpSelectionMerge or OpLoopMerge, else null.
    const SpirvInstruction* merge_instruction = nullptr;
    /// The merge block's id, 0 when the block is no header.
    uint32_t merge_block = 0;
    /// The continue target of a loop header, else 0.
    uint32_t continue_target = 0;
    /// The terminator's targets in operand order (switch: default first), duplicates kept.
    std::vector<uint32_t> successors;

    uint32_t id() const { return label->result_id(); }
    const SpirvInstruction* terminator() const {
        return instructions.empty() ? nullptr : instructions.back();
    }
};

/// A function: its OpFunction, its parameters and its blocks in module order.
struct SpirvFunction {
    const SpirvInstruction* definition = nullptr;
    std::vector<const SpirvInstruction*> parameters;
    /// The module's blocks, which outlive the function.
    std::vector<const SpirvBlock*> blocks;
    const SpirvInstruction* end = nullptr;

    uint32_t result_id() const { return definition->result_id(); }
};

/// A decoration of an id, decoration groups expanded to their targets.
struct SpirvDecoration {
    static constexpr uint32_t kNoMember = 0xFFFFFFFFu;
    /// The decorating instruction (OpDecorate, OpMemberDecorate, OpDecorateId,
    /// OpDecorateString, or the group's own OpDecorate for a group member).
    const SpirvInstruction* instruction = nullptr;
    /// The member index for a member decoration, else kNoMember.
    uint32_t member = kNoMember;
    spv::Decoration decoration = spv::Decoration::Max;
    /// The decoration's operand words after the decoration itself.
    std::vector<uint32_t> operands;
};

/// The reader's module. Built once from words that SPIRV-Tools has parsed successfully; only
/// FindOrAddPointerType() adds to it afterwards. Instructions keep their address for the module's
/// life.
class SpirvModule {
  public:
    /// Parses @p words for @p env with @p parser. Null when SPIRV-Tools' parser rejects them or
    /// the layout is not that of a module (an instruction outside its section, a block outside a
    /// function); @p error then says why. The module keeps the words: a caller done with its own
    /// moves them in instead of having them copied.
    static std::unique_ptr<SpirvModule> Build(
        spv_target_env env,
        std::vector<uint32_t> words,
        std::string* error,
        SpirvParser parser = SpirvParser::kWalkThenSpirvTools);
    ~SpirvModule();

    const std::vector<uint32_t>& words() const { return words_; }
    uint32_t id_bound() const { return id_bound_; }

    /// Every instruction in module order, OpLine and OpNoLine included.
    const std::vector<const SpirvInstruction*>& instructions() const { return all_; }

    // The logical sections, in module order. OpLine and OpNoLine appear in none.
    const std::vector<const SpirvInstruction*>& capabilities() const { return capabilities_; }
    const std::vector<const SpirvInstruction*>& extensions() const { return extensions_; }
    const std::vector<const SpirvInstruction*>& ext_inst_imports() const {
        return ext_inst_imports_;
    }
    const std::vector<const SpirvInstruction*>& entry_points() const { return entry_points_; }
    const std::vector<const SpirvInstruction*>& execution_modes() const { return execution_modes_; }
    /// OpString, OpSource*, OpName, OpMemberName, OpModuleProcessed.
    const std::vector<const SpirvInstruction*>& debugs() const { return debugs_; }
    const std::vector<const SpirvInstruction*>& annotations() const { return annotations_; }
    /// Types, constants, module-scope variables and OpUndef, in declaration order.
    const std::vector<const SpirvInstruction*>& types_values() const { return types_values_; }
    const std::vector<std::unique_ptr<SpirvFunction>>& functions() const { return functions_; }

    /// The instruction defining @p id; null when none does.
    const SpirvInstruction* GetDef(uint32_t id) const;
    /// How often @p id occurs as a used id in the module: result type ids, operands, debug names
    /// and decorations count; its own result id does not.
    uint32_t NumUses(uint32_t id) const;
    /// The block holding @p inst; null for an instruction outside every block.
    const SpirvBlock* BlockOf(const SpirvInstruction* inst) const;
    /// The block labelled @p id; null when it is no block of a function.
    const SpirvBlock* GetBlock(uint32_t id) const;
    /// The function whose OpFunction defines @p id; null otherwise.
    const SpirvFunction* GetFunction(uint32_t id) const;

    /// The declaration of constant @p id (OpConstant*, OpSpecConstant*), else null.
    const SpirvInstruction* GetConstant(uint32_t id) const;
    /// The bits of a scalar OpConstant, OpConstantTrue/False (1/0) or OpConstantNull of a scalar
    /// type (0); nothing for any other id. Values wider than 64 bits do not occur in SPIR-V.
    std::optional<uint64_t> GetScalarConstantBits(uint32_t id) const;

    /// The id of an OpTypePointer to @p pointee in @p storage_class, adding one (with a fresh id,
    /// after the pointee's declaration) when the module has none.
    uint32_t FindOrAddPointerType(uint32_t pointee, spv::StorageClass storage_class);

    /// The decorations of @p id, groups expanded, in module order (member decorations included).
    std::vector<SpirvDecoration> GetDecorations(uint32_t id) const;

    /// The one-line text of @p inst as `spirv-dis --raw-id --no-header --no-indent` writes it.
    /// For an instruction added after the build, its opcode and operand words.
    std::string Text(const SpirvInstruction* inst) const;

  private:
    SpirvModule();
    /// Parses words_ with SPIRV-Tools' parser into @p parsed; false with @p error set when it
    /// rejects them.
    bool ParseWithSpirvTools(SpirvParsedWords* parsed, std::string* error);
    bool Layout(std::string* error);
    void ExpandDecorations();

    spv_target_env env_ = SPV_ENV_UNIVERSAL_1_0;
    std::vector<uint32_t> words_;
    uint32_t id_bound_ = 0;
    /// The parsed instructions and their operands, each in one block, the words those of words_:
    /// an instruction costs no allocation of its own.
    std::vector<SpirvInstruction> parsed_;
    std::vector<SpirvOperand> parsed_operands_;
    /// parsed_ in module order, by address.
    std::vector<const SpirvInstruction*> all_;
    std::vector<const SpirvInstruction*> capabilities_;
    std::vector<const SpirvInstruction*> extensions_;
    std::vector<const SpirvInstruction*> ext_inst_imports_;
    std::vector<const SpirvInstruction*> memory_model_;
    std::vector<const SpirvInstruction*> entry_points_;
    std::vector<const SpirvInstruction*> execution_modes_;
    std::vector<const SpirvInstruction*> debugs_;
    std::vector<const SpirvInstruction*> annotations_;
    std::vector<const SpirvInstruction*> types_values_;
    std::vector<std::unique_ptr<SpirvFunction>> functions_;
    /// The blocks of every function, in module order, and their instructions: each block's
    /// instructions are one run of block_instructions_. Both are sized once, so that their
    /// elements keep their addresses; a block costs no allocation of its own.
    std::vector<SpirvBlock> blocks_storage_;
    std::vector<const SpirvInstruction*> block_instructions_;
    /// An instruction added after the build (FindOrAddPointerType) with its words and operands.
    struct AddedPointerType {
        SpirvInstruction inst;
        uint32_t words[4];
        SpirvOperand operands[3];
    };
    std::vector<std::unique_ptr<AddedPointerType>> added_;

    /// A table keyed by id: a vector below a limit made from the module's size (a valid module
    /// numbers its ids densely below its bound), a hash map above it; a missing entry reads as
    /// the value-initialized T.
    template <typename T>
    class IdTable {
      public:
        void SetDenseLimit(size_t limit) { dense_.assign(limit, T{}); }
        T& operator[](uint32_t id) { return id < dense_.size() ? dense_[id] : sparse_[id]; }
        T Get(uint32_t id) const {
            if (id < dense_.size()) {
                return dense_[id];
            }
            auto it = sparse_.find(id);
            return it == sparse_.end() ? T{} : it->second;
        }

      private:
        std::vector<T> dense_;
        std::unordered_map<uint32_t, T> sparse_;
    };

    IdTable<const SpirvInstruction*> defs_;
    IdTable<uint32_t> use_counts_;
    /// The block of each instruction of all_, by index.
    std::vector<const SpirvBlock*> block_of_;
    IdTable<const SpirvBlock*> blocks_;
    std::unordered_map<uint32_t, const SpirvFunction*> function_by_id_;
    /// The first OpTypePointer of each (storage class, pointee), keyed by storage class << 32 |
    /// pointee; made on the first FindOrAddPointerType().
    std::unordered_map<uint64_t, uint32_t> pointer_types_;
    bool pointer_types_made_ = false;
    std::unordered_map<uint32_t, std::vector<SpirvDecoration>> decorations_;
    /// Disassembled lines, one per instruction, made on first request.
    mutable std::vector<std::string> text_lines_;
    mutable bool text_made_ = false;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_SPIRV_MODULE_H_
