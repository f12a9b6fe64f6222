// lumo::spirv::writer::Printer: the class that turns a raised core IR module into a SPIR-V module
// model. Private to the printer's source files, which split it by concern: ids, types, constants
// and module generation (printer.cc), functions and control flow (printer_control_flow.cc), value
// instructions (printer_values.cc) and builtin calls (printer_builtins.cc).
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_PRINTER_IMPL_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_PRINTER_IMPL_H_

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/interface_attributes.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/core/ir/instruction.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/spirv/writer/common/function.h"
#include "lumo/lang/spirv/writer/common/module.h"
#include "lumo/lang/spirv/writer/common/options.h"
#include "lumo/lang/spirv/writer/common/output.h"
#include "lumo/lang/spirv/writer/printer/id_map.h"
#include "lumo/lang/spirv/writer/printer/recent_ids.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/math/hash.h"
#include "lumo/utils/memory/huge_pages.h"
#include "lumo/utils/result/result.h"
#include "lumo/utils/symbol/symbol.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::core::constant {
class Value;
}
namespace lumo::core::type {
class Array;
class Manager;
class Struct;
class SubgroupMatrix;
class Type;
}  // namespace lumo::core::type
namespace lumo::spirv::ir {
class BuiltinCall;
class LoopGuardCheck;
class LoopGuardDecrement;
}  // namespace lumo::spirv::ir
namespace lumo::spirv::type {
class Image;
}

namespace lumo::spirv::writer {

/// @returns the number of a SPIR-V enumerant of the installed headers.
template <typename E>
constexpr uint32_t Num(E e) {
    return static_cast<uint32_t>(e);
}

/// The key of an OpTypeFunction: the return type id and the parameter type ids in order.
struct FunctionTypeKey {
    uint32_t return_type_id = 0;
    Vector<uint32_t, 4> param_type_ids;

    bool operator==(const FunctionTypeKey& other) const {
        return return_type_id == other.return_type_id && param_type_ids == other.param_type_ids;
    }
    lumo::HashCode HashCode() const;
};

/// @returns the canonical form of @p type: the type SPIR-V declares for it (an atomic is its
/// element, every sampler a plain sampler, an image not-depth and a storage image read-only).
const core::type::Type* CanonicalType(const core::type::Type* type, core::type::Manager& types);

/// The kind of scalar a scalar or vector type holds, for choosing an opcode.
enum class ScalarKind : uint8_t { kSignedInt, kUnsignedInt, kFloat, kBool, kOther };

/// @returns the kind of scalar @p type is or holds in a vector, classified once: asking Type's
/// Is...ScalarOrVector() predicates in turn walks the class chain again for each. The kinds are
/// those predicates' (a signed integer is i32, i8 or an abstract integer; unsigned u32, u64 or
/// u8; a float f32, f16 or an abstract float).
ScalarKind KindOf(const core::type::Type* type);

/// @returns the SPIR-V storage class of @p space. An address space without one is an internal
/// compiler error.
uint32_t StorageClassOf(core::AddressSpace space);

/// One printer per module: construct, call Code() once, while the options it was given live.
class Printer {
  public:
    Printer(core::ir::Module& module, const Options& options);
    ~Printer();

    /// Generates and encodes the module; with @p release, frees a large one (leaves it empty)
    /// between the two (Print(Module&&)). @returns the output, or the failure of Generate().
    Result<Output> Code(bool release);

  private:
    // One incoming edge of an OpPhi; a null value is an OpUndef.
    struct PhiIncoming {
        uint32_t label = 0;
        core::ir::Value* value = nullptr;
    };

    // Module generation, variables and entry points (printer.cc).
    Result<SuccessType> Generate();
    void EmitVar(core::ir::Var* var);
    void EmitIOAttributes(uint32_t id, const core::InterfaceAttributes& attrs, core::AddressSpace);
    void EmitEntryPoint(core::ir::Function* func, uint32_t id);

    // Ids and names (printer.cc).
    /// @returns the id of @p type, emitting it on first use. Inline: a probe of the direct-mapped
    /// table finds nearly every type asked for.
    [[gnu::always_inline]] uint32_t TypeId(const core::type::Type* type) {
        return type_id_cache_.GetOr(type, [&](size_t slot) { return TypeIdMissed(type, slot); });
    }
    /// TypeId() of a type not in slot @p slot of the direct-mapped table, which it then takes.
    uint32_t TypeIdMissed(const core::type::Type* type, size_t slot);
    /// TypeId() without the direct-mapped table in front of it.
    uint32_t TypeIdUncached(const core::type::Type* type);
    /// @returns the id of @p value, made on first use (0 for null). Most values asked for are
    /// instruction results already bound in the dense table: found here by an exact class test
    /// and an index, inlined into each caller, before the walks of the class chain that As<>()
    /// makes (a value of any other class, a result of a subclass included, takes
    /// ValueIdUncommon()).
    [[gnu::always_inline]] uint32_t ValueId(core::ir::Value* value) {
        if (value != nullptr &&
            &value->TypeInfo() == &TypeInfo::Of<core::ir::InstructionResult>()) {
            if (const core::ir::Instruction* inst =
                    static_cast<core::ir::InstructionResult*>(value)->Instruction()) {
                if (inst->Id() < instruction_ids_.size()) {
                    // An instruction of one result (nearly all) has its id in the entry.
                    if (const uint32_t id = SoleResultId(instruction_ids_[inst->Id()])) {
                        return id;
                    }
                }
            }
        }
        return ValueIdUncommon(value);
    }
    /// ValueId() of a value not found by its fast path.
    uint32_t ValueIdUncommon(core::ir::Value* value);
    uint32_t ResultId(core::ir::Instruction* inst);
    /// Binds @p value to @p id unless it already has an id (emitters that produce nothing).
    void BindValue(core::ir::Value* value, uint32_t id);
    uint32_t UndefId(const core::type::Type* type);
    uint32_t LabelId(core::ir::Block* block);
    uint32_t MergeLabelId(core::ir::ControlInstruction* ci);
    uint32_t LoopHeaderLabelId(core::ir::Loop* loop);
    uint32_t FunctionTypeId(const FunctionTypeKey& key);
    uint32_t ExtImportId(std::string_view name);
    /// Turns the instruction under construction (opcode @p op, operands {type, id}) into the
    /// GLSL.std.450 extended instruction @p number.
    void GlslExtInst(uint32_t& op, OperandList& operands, uint32_t number);
    void EmitName(uint32_t id, Symbol name);
    void EmitValueName(uint32_t id, core::ir::Value* value);
    void EmitMemberName(uint32_t id, uint32_t member, Symbol name);
    uint32_t BeginBlock(uint32_t label);

    // Types (printer.cc).
    void EmitType(const core::type::Type* type, uint32_t id);
    void EmitArrayType(const core::type::Array* arr, uint32_t id);
    void EmitStructType(const core::type::Struct* str, uint32_t id);
    void EmitImageType(const type::Image* image, uint32_t id);
    void EmitSubgroupMatrixType(const core::type::SubgroupMatrix* sm, uint32_t id);

    // Constants (printer.cc).
    uint32_t ConstantId(core::ir::Constant* constant);
    /// @returns the id of @p value, emitting it on first use. Inline: a probe of the
    /// direct-mapped table finds most constants asked for, without hashing.
    [[gnu::always_inline]] uint32_t ConstantValueId(const core::constant::Value* value) {
        return constant_id_cache_.GetOr(
            value, [&](size_t slot) { return ConstantValueIdMissed(value, slot); });
    }
    /// ConstantValueId() of a constant not in slot @p slot of the direct-mapped table, which it
    /// then takes.
    uint32_t ConstantValueIdMissed(const core::constant::Value* value, size_t slot);
    /// ConstantValueId() without the direct-mapped table in front of it.
    uint32_t ConstantValueIdUncached(const core::constant::Value* value);
    uint32_t NullConstantId(const core::type::Type* type);
    /// @returns the id of the u32 constant @p value.
    uint32_t U32ConstantId(uint32_t value);
    void EmitConstant(const core::constant::Value* value, uint32_t id);
    void EmitNullConstant(const core::type::Type* type, uint32_t id);

    // Functions, blocks and control flow (printer_control_flow.cc).
    Result<SuccessType> EmitFunction(core::ir::Function* func);
    void EmitBlock(core::ir::Block* block);
    void EmitBlockInstructions(core::ir::Block* block);
    void EmitInstruction(core::ir::Instruction* inst);
    void EmitIf(core::ir::If* i);
    void EmitLoop(core::ir::Loop* loop);
    void EmitSwitch(core::ir::Switch* s);
    void EmitTerminator(core::ir::Terminator* t);
    void EmitReturn(core::ir::Return* r);
    void EmitBreakIf(core::ir::BreakIf* b);
    void EmitExitPhis(core::ir::ControlInstruction* ci);
    void EmitIncomingPhis(core::ir::MultiInBlock* block);
    uint32_t BranchOriginLabel(core::ir::Terminator* t);

    // Value instructions (printer_values.cc).
    void EmitAccess(core::ir::Access* access);
    void EmitBinary(core::ir::CoreBinary* binary);
    void EmitUnary(core::ir::CoreUnary* unary);
    void EmitBitcast(core::ir::Bitcast* bitcast);
    void EmitConstruct(core::ir::Construct* construct);
    void EmitConvert(core::ir::Convert* convert);
    void EmitSwizzle(core::ir::Swizzle* swizzle);
    void EmitLoad(core::ir::Load* load);
    void EmitStore(core::ir::Store* store);
    void EmitLoadVectorElement(core::ir::LoadVectorElement* load);
    void EmitStoreVectorElement(core::ir::StoreVectorElement* store);
    void EmitUserCall(core::ir::UserCall* call);
    void EmitLet(core::ir::Let* let);
    /// Emits a loop guard's decrement as the words, ids and names of the core instructions it
    /// stands for (spirv::ir::LoopGuardDecrement), each asked for in the order their emitters ask.
    void EmitLoopGuardDecrement(spirv::ir::LoopGuardDecrement* decrement);
    /// Emits a loop guard's test as the words and ids of the load, comparison and all() it stands
    /// for (spirv::ir::LoopGuardCheck).
    void EmitLoopGuardCheck(spirv::ir::LoopGuardCheck* check);
    /// @returns the memory-access operand of a load or store through a pointer of type @p type.
    uint32_t MemoryAccessOperand(const core::type::Type* type);

    // Builtin calls (printer_builtins.cc).
    void EmitCoreBuiltinCall(core::ir::CoreBuiltinCall* call);
    void EmitSpirvBuiltinCall(spirv::ir::BuiltinCall* call);
    void EmitDiscard(core::ir::Discard* discard);

    /// The ids kept per IR instruction, indexed by its module-unique id: the SPIR-V id of its
    /// first result or, for a control instruction, where its record of labels is. A dense table
    /// instead of pointer-keyed maps, whose lookups missed the cache on every value of a large
    /// function and whose entries took 32 bytes each. Four bytes an instruction: a large function
    /// has hundreds of thousands.
    struct InstructionIds {
        /// kSeveralResults for an instruction known to have more than one result; kInRecord when
        /// the instruction has a record in control_labels_ (a control instruction, or one whose
        /// id is too large for the entry); then the value bits (kEntryValue): without kInRecord,
        /// the id of the first result, 0 until it has one; with it, 1 + the index of the record,
        /// which holds that id (kResultSlot). The other results, if any, are in value_ids_. An
        /// entry names no result: the instruction is asked for its results once, when the id is
        /// bound, so that a lookup of an instruction of one result need not ask.
        uint32_t word = 0;
    };
    static constexpr uint32_t kSeveralResults = 1u << 31;
    static constexpr uint32_t kInRecord = 1u << 30;
    static constexpr uint32_t kEntryValue = kInRecord - 1;
    /// @returns the id in @p ids when it is that of the instruction's only result and the entry
    /// holds it, else 0.
    static uint32_t SoleResultId(const InstructionIds& ids) {
        return (ids.word & (kSeveralResults | kInRecord)) == 0 ? ids.word : 0;
    }
    /// @returns the id of the first result of the instruction of @p ids, 0 until it has one.
    uint32_t FirstResultId(const InstructionIds& ids) const {
        if ((ids.word & kInRecord) == 0) {
            return ids.word & kEntryValue;
        }
        return control_labels_[(ids.word & kEntryValue) - 1 + kResultSlot];
    }
    /// @returns whether @p ids may take the id of the instruction's first result.
    bool EntryOpen(const InstructionIds& ids) const { return FirstResultId(ids) == 0; }
    /// Binds the first result of the instruction of @p ids, which is EntryOpen(), to @p id.
    void BindEntry(InstructionIds& ids, uint32_t id) {
        if ((ids.word & kInRecord) == 0 && id <= kEntryValue) {
            ids.word |= id;
        } else {
            BindEntryInRecord(ids, id);
        }
    }
    /// BindEntry() of an id the entry itself cannot take.
    void BindEntryInRecord(InstructionIds& ids, uint32_t id);
    /// @returns the record of the instruction of @p ids in control_labels_, made on first use of
    /// @p words words (1 + the labels the instruction has).
    uint32_t* RecordOf(InstructionIds& ids, uint32_t words);
    /// A record: the id of the instruction's first result (kResultSlot), 0 until it has one, then
    /// the labels of a control instruction, each 0 until it is made: its merge block, the blocks
    /// it holds (an if's true and false blocks; a loop's initializer and body), a loop's header
    /// and its continuing block. An if uses the first three, so that its record is four words
    /// and a loop's six; a switch's case blocks are in block_label_ids_ and its record two words.
    static constexpr uint32_t kResultSlot = 0;
    static constexpr uint32_t kMergeLabel = 0;
    static constexpr uint32_t kFirstBlockLabel = 1;
    static constexpr uint32_t kLoopHeaderLabel = 3;
    static constexpr uint32_t kLoopContinuingLabel = 4;
    static constexpr uint32_t kControlLabelCount = 5;
    /// The words of the largest record, a loop's.
    static constexpr uint32_t kMaxRecordWords = 1 + kControlLabelCount;
    /// The words of an if's record.
    static constexpr uint32_t kIfRecordWords = 1 + kFirstBlockLabel + 2;
    /// @returns the dense entry of @p inst, or null for an instruction made after the printer
    /// started.
    InstructionIds* IdsOf(const core::ir::Instruction* inst);
    /// @returns the label of @p ci at @p slot, made on first use; null for a control instruction
    /// the dense table does not hold.
    uint32_t* ControlLabel(core::ir::ControlInstruction* ci, uint32_t slot);
    /// @returns whether @p value, a result of @p inst, is its first result, the one whose id its
    /// entry @p ids (still empty) may hold; marks the entry when the instruction has several.
    static bool TakesEntry(InstructionIds& ids,
                           const core::ir::Instruction* inst,
                           const core::ir::Value* value);
    /// @returns the id in @p ids, the entry of @p inst, when it is that of @p value, a result of
    /// @p inst; else 0.
    uint32_t EntryIdOf(const InstructionIds& ids,
                       const core::ir::Instruction* inst,
                       const core::ir::Value* value) const {
        const uint32_t id = FirstResultId(ids);
        // The printer never moves a result to another instruction: a result of an instruction of
        // one result is the one whose id the entry holds.
        if (id != 0 && ((ids.word & kSeveralResults) == 0 || inst->Results()[0] == value)) {
            return id;
        }
        return 0;
    }
    /// @returns the id bound to @p value (not a constant), or 0.
    uint32_t FindValueId(core::ir::Value* value);
    /// Binds @p value (not a constant, without an id yet) to @p id.
    void AddValueId(core::ir::Value* value, uint32_t id);

    core::ir::Module& ir_module_;
    core::ir::Builder builder_;
    /// The caller's: a printer lives within the Print() call that was given them. A copy cost
    /// every printer a copy of the binding map, node by node, and its freeing.
    const Options& options_;
    Module spirv_module_;
    Output output_;
    /// The blocks of the function being printed that are started but not filled yet, in the
    /// order they are filled (a queue read from the front, emptied after each function). A
    /// std::deque allocated twice for every printer, whatever it printed.
    Vector<std::pair<uint32_t, core::ir::Block*>, 16> pending_blocks_;
    /// The id of each type printed, under its canonical form and under each other form asked for.
    /// A Hashmap, its entries reserved at once: with growing IdMap tables here, the 64 KiB block
    /// of the next program's symbol table landed on the top of the heap, and freeing it trimmed
    /// the heap at every program, which the next grew again (brk calls and page faults per
    /// program in the warm corpus run, and a lowering twice as slow). An IdMap with room inline
    /// for a typical module's types (128 or 256 slots) still made the warm run's brk calls 91 to
    /// 144 instead of 28.
    Hashmap<const core::type::Type*, uint32_t, 8> type_ids_;
    /// The last type looked up in each slot and its id: most TypeId() calls ask again for one of
    /// a few types (the function's scalars and pointers).
    RecentIds<core::type::Type, 64> type_id_cache_;
    Hashmap<FunctionTypeKey, uint32_t, 8> function_type_ids_;
    /// Room inline for 96 constants, more than a typical module prints: no table on the heap (the
    /// warm corpus run's brk calls went from 28 to 10), and neither the entry pools nor the
    /// division by the bucket count of a Hashmap.
    IdMap<core::constant::Value, 7> constant_ids_;
    /// The last constant looked up in each slot and its id: a constant is used again and again
    /// (the indices and the steps of loops), and its map's lookup hashed and divided each time.
    RecentIds<core::constant::Value, 64> constant_id_cache_;
    IdMap<core::type::Type> null_constant_ids_;
    IdMap<core::type::Type> undef_ids_;
    /// A large function's table is a mapping of its own (HugePageAllocator), handed back to the
    /// system when the table is freed, before the words are written: from the heap, a table of
    /// megabytes stayed resident beside the words (the heap keeps what it frees). The part of it
    /// past its last whole huge page stays in small pages.
    std::vector<InstructionIds, HugePageAllocator<InstructionIds>> instruction_ids_;
    /// The records, one after another in the order they were made: for each control instruction
    /// that has labels, its first result's id and its labels.
    std::vector<uint32_t> control_labels_;
    /// Values bound to ids that the dense table does not hold: parameters, functions, second
    /// results.
    IdMap<core::ir::Value> value_ids_;
    /// The labels control_labels_ does not hold: a function's own block, a switch's cases, and
    /// those of instructions made after the printer started.
    IdMap<core::ir::Block> block_label_ids_;
    IdMap<core::ir::ControlInstruction> merge_label_ids_;
    IdMap<core::ir::Loop> loop_header_label_ids_;
    Hashmap<std::string_view, uint32_t, 8> ext_import_ids_;
    /// The id of the GLSL.std.450 import, 0 until it is made.
    uint32_t glsl_std_450_id_ = 0;
    /// The function being printed, filled in place in the module; null outside a function.
    Function* current_function_ = nullptr;
    bool zero_init_with_extension_ = false;
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_PRINTER_IMPL_H_
