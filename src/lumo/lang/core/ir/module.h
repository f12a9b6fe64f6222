// lumo::core::ir::Module: a whole program in core IR, owner of every IR object in it.
#ifndef SRC_LUMO_LANG_CORE_IR_MODULE_H_
#define SRC_LUMO_LANG_CORE_IR_MODULE_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/instruction.h"
#include "lumo/lang/core/ir/value.h"
#include "lumo/lang/core/ir/value_names.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/memory/block_allocator.h"
#include "lumo/utils/result/result.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::core::ir {

class InstructionIndex;
class InstructionsOfView;

/// The sizes the module's arenas keep inside their objects (BlockAllocator's SIZES): an arena
/// then walks from object to object instead of recording a pointer to each, which a large
/// function's tens of thousands of instructions, results and blocks would pay 8.75 bytes each for.
/// An instruction and a value keep theirs in 8-byte units in the 16 bits of their flags above the
/// flags themselves (the top byte is the instruction's own: see Instruction::SmallField); a block
/// in the word it shares with its instruction count.
struct ArenaObjectBytes {
    static constexpr uint32_t kFlagBits = 8;
    static_assert(Instruction::kListsEnd <= kFlagBits, "the lists' states lie below the size");
    static constexpr uint32_t kSizeBits = 16;
    static constexpr size_t kMaxBytes = size_t{8} << kSizeBits;

    static void Record(Instruction* inst, size_t bytes) { inst->flags_ |= Units(bytes); }
    static size_t Of(const Instruction* inst) { return Bytes(inst->flags_); }
    static void Record(ir::Value* value, size_t bytes) { value->flags_ |= Units(bytes); }
    static size_t Of(const ir::Value* value) { return Bytes(value->flags_); }
    static void Record(ir::Block* block, size_t bytes) {
        block->instructions_.arena_bytes = static_cast<uint32_t>(bytes);
    }
    static size_t Of(const ir::Block* block) { return block->instructions_.arena_bytes; }

  private:
    // Every IR class has a virtual table, so its size is a whole number of words; the arena
    // refuses a class of kMaxBytes or more (the largest IR classes take a few hundred bytes):
    // see Module's Create functions.
    static uint32_t Units(size_t bytes) { return static_cast<uint32_t>(bytes / 8) << kFlagBits; }
    static size_t Bytes(uint32_t flags) {
        return size_t{(flags >> kFlagBits) & ((1u << kSizeBits) - 1)} * 8;
    }
};

template <typename T>
using IrArena = BlockAllocator<T, 64 * 1024, 8, ArenaObjectBytes>;

/// A module: its values, instructions and blocks (in three arenas, freed only with the module),
/// its types and constants, its symbol table, the names and sources of values, its functions and
/// the root block of module-scope declarations. One thread uses a module at a time.
class Module {
    // Members in construction order; destruction runs in reverse (values, then instructions,
    // then the maps and managers, then blocks).
    GenerationID generation_id_;
    ValueNames names_;
    /// Room for one source, made only when written: a new chunk is not filled first.
    struct SourceSlot {
        alignas(Source) unsigned char bytes[sizeof(Source)];
    };
    /// The sources of values, in chunks that never move (a value records its place here): a large
    /// function gives most of its values a source, and a list costs less than half of a map.
    /// Slots below source_count_ hold a source; the others are raw.
    Vector<std::unique_ptr<SourceSlot[]>, 0> source_chunks_;
    size_t source_count_ = 0;
    IrArena<ir::Block> block_arena_;

  public:
    Module();
    ~Module();
    /// Takes every object of @p other, which may then only be destroyed or assigned to.
    Module(Module&& other);
    Module& operator=(Module&& other);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    /// The interned constant values; its `types` member interns every type of the module.
    core::constant::Manager constant_values;
    /// The functions in the order they were added.
    Vector<Function*, 8> functions;
    /// Module-scope declarations (Var, Override and the instructions of their initializers).
    ir::Block* root_block = nullptr;
    /// The text of every name.
    SymbolTable symbols{generation_id_};
    /// The one ir::Constant of each constant value.
    Hashmap<const core::constant::Value*, ir::Constant*, 16> constants;

  private:
    IrArena<Instruction> instruction_arena_;
    IrArena<ir::Value> value_arena_;
    uint32_t next_instruction_id_ = 0;
    /// Set between BuildInstructionIndex() and DropInstructionIndex().
    std::unique_ptr<InstructionIndex> instruction_index_;

    /// Adds @p inst to the instruction index.
    void Index(Instruction* inst);
    /// The name of @p value, which has been named at some time, or an invalid symbol.
    Symbol LookUpName(const ir::Value* value) const;

  public:
    /// @returns the type manager.
    core::type::Manager& Types() { return constant_values.types; }
    const core::type::Manager& Types() const { return constant_values.types; }

    /// Allocates an unplaced instruction of class T with the next id.
    template <typename T, typename... ARGS>
    T* CreateInstruction(ARGS&&... args) {
        static_assert(sizeof(T) < ArenaObjectBytes::kMaxBytes);
        T* inst = instruction_arena_.Create<T>(next_instruction_id_++, std::forward<ARGS>(args)...);
        if (instruction_index_ != nullptr) [[unlikely]] {
            Index(inst);
        }
        return inst;
    }
    /// Allocates a value of class T.
    template <typename T, typename... ARGS>
    T* CreateValue(ARGS&&... args) {
        static_assert(sizeof(T) < ArenaObjectBytes::kMaxBytes);
        return value_arena_.Create<T>(std::forward<ARGS>(args)...);
    }
    /// Allocates an empty block of class T (Block or MultiInBlock).
    template <typename T>
    T* CreateBlock() {
        static_assert(sizeof(T) < ArenaObjectBytes::kMaxBytes);
        return block_arena_.Create<T>();
    }

    /// @returns the module's Constant for @p value, created on the first request.
    ir::Constant* GetOrAddConstant(const core::constant::Value* value);

    /// The id the next created instruction receives.
    uint32_t NextInstructionId() const { return next_instruction_id_; }

    /// A walk over every live instruction in creation order; instructions created during the
    /// walk are visited when it reaches them.
    class InstructionsView {
      public:
        class Iterator {
          public:
            Instruction* operator*() const { return *it_; }
            // One loop over the arena's objects, which the compiler inlines into each walk: a
            // call per step cost as much as the step itself, in every pass that walks the module.
            Iterator& operator++() {
                do {
                    ++it_;
                } while (!it_.AtEnd() && !(*it_)->Alive());
                return *this;
            }
            bool operator==(const Iterator& other) const { return it_ == other.it_; }
            bool operator!=(const Iterator& other) const { return it_ != other.it_; }
            /// True past the last instruction (cheaper than a comparison with end()).
            bool AtEnd() const { return it_.AtEnd(); }

          private:
            friend class InstructionsView;
            using Inner = IrArena<Instruction>::IteratorT<false>;
            explicit Iterator(Inner it) : it_(it) { SkipDead(); }
            void SkipDead() {
                while (!it_.AtEnd() && !(*it_)->Alive()) {
                    ++it_;
                }
            }
            Inner it_;
        };
        Iterator begin() const { return Iterator(view_.begin()); }
        Iterator end() const { return Iterator(view_.end()); }

      private:
        friend class Module;
        explicit InstructionsView(IrArena<Instruction>::View<false> view) : view_(view) {}
        IrArena<Instruction>::View<false> view_;
    };
    InstructionsView Instructions() { return InstructionsView(instruction_arena_.Objects()); }

    /// The live instructions of the classes KINDS and of the classes derived from them, in
    /// creation order, with the instructions created during the walk visited when it reaches
    /// them: Instructions() without the other classes. Defined in instruction_index.h.
    template <typename... KINDS>
    InstructionsOfView InstructionsOf();
    /// Lists every instruction by class from now on, so that InstructionsOf() visits only the
    /// classes it asks for instead of the whole arena: for a run of passes that each look for a
    /// few classes. Costs one walk and a pointer per instruction.
    void BuildInstructionIndex();
    /// Frees the lists of BuildInstructionIndex().
    void DropInstructionIndex();

    /// Every block ever created in this module (Block and MultiInBlock), in creation order:
    /// blocks are never freed on their own, so this includes emptied blocks of destroyed control
    /// instructions and functions.
    IrArena<ir::Block>::View<false> Blocks() { return block_arena_.Objects(); }

    /// Names @p value with @p name ("LUMO_ASSERT(!name.empty())"), replacing an earlier name.
    /// The text is registered as given, so two values may carry the same name.
    void SetName(const ir::Value* value, std::string_view name);
    /// Names the single result of @p inst.
    void SetName(const Instruction* inst, std::string_view name);
    /// Names @p value with a valid symbol ("LUMO_ASSERT(name.IsValid())").
    void SetName(const ir::Value* value, Symbol name);
    /// @returns the name of @p value, or an invalid symbol.
    Symbol GetName(const ir::Value* value) const {
        // Most values were never named: their flag answers without a call or a map look-up.
        if (value == nullptr || (value->flags_ & ir::Value::kMaybeNamed) == 0) {
            return Symbol{};
        }
        return LookUpName(value);
    }
    /// @returns the name of the single result of @p inst, or an invalid symbol.
    Symbol GetName(const Instruction* inst) const;
    /// Removes the name of @p value, if any.
    void ClearName(const ir::Value* value);

    /// Records the source of the single result of @p inst.
    void SetSource(const Instruction* inst, Source source);
    /// Records the source of @p value, a value of this module.
    void SetSource(const ir::Value* value, Source source);
    /// @returns the recorded source, or an empty one.
    Source SourceOf(const Instruction* inst) const;
    Source SourceOf(const ir::Value* value) const;

    /// Makes this module's list of sources a copy of @p other's, in one go: for a module whose
    /// values are copies of @p other's, each then given the source of its original with
    /// CopySourceOf(). This module must not have recorded a source yet. The list keeps the
    /// sources of the originals left uncopied as well.
    void CopySourceListOf(const Module& other);
    /// Gives @p copy, a value of this module, the source @p other records for @p original,
    /// without copying it: the place of @p original in @p other's list, whose copy this module's
    /// list starts with (see CopySourceListOf()). @p copy must have no source yet.
    void CopySourceOf(const Module& other, const ir::Value* original, const ir::Value* copy) {
        if (original->source_index_ <= other.source_count_ &&
            other.source_count_ <= source_count_) {
            copy->source_index_ = original->source_index_;
        }
    }

    /// @returns every function once, each after the functions it calls.
    Vector<Function*, 16> FunctionsInDependencyOrder();
};

/// The workgroup size of a compute entry point and the bytes of workgroup memory it uses.
struct WorkgroupInfo {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
    uint64_t storage_size = 0;
};

/// @returns the constant workgroup size of the module's last entry point and the workgroup
/// storage of the module-scope variables, or the failure "IR GetWorkgroupInfo: Could not find
/// workgroup size" when that entry point has none.
lumo::Result<WorkgroupInfo> GetWorkgroupInfo(const Module& ir);

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_MODULE_H_
