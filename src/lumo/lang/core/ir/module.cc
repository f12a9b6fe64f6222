// Modules: arenas, names, sources, the function order and the workgroup query.
#include "lumo/lang/core/ir/module.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/unique_vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir {

namespace {

/// Sources per chunk of Module::source_chunks_: a small shader touches one small chunk.
constexpr size_t kSourcesPerChunk = 256;

// A slot is written by constructing a source in it and never destroyed: a chunk frees its slots
// as bytes.
static_assert(std::is_trivially_copyable_v<Source> && std::is_trivially_destructible_v<Source>);

}  // namespace

// Keeps the data a module records about its objects and answers questions that span the whole
// program. A value carries only a flag that it may be named and a one-based place in the source
// list; the module holds the symbol and the source themselves. Overloads taking an instruction act
// on its single result. The function order and the workgroup query are computed afresh on each
// call from the function list and the blocks.
Module::Module() {
    // The first block of the arena, so Blocks() starts with it.
    root_block = block_arena_.Create<ir::Block>();
}

// Defined here because deleting the InstructionIndex needs its complete type, which the header
// only forward-declares.
Module::~Module() = default;

// Plain pointers and counts are copied, not reset: root_block of the moved-from module still
// points at a block this module now holds.
Module::Module(Module&& other) = default;

Module& Module::operator=(Module&& other) = default;

void Module::BuildInstructionIndex() {
    if (instruction_index_ != nullptr) {
        return;
    }
    auto index = std::make_unique<InstructionIndex>();
    // Room for the instructions the run adds, which a copy on growth would touch twice over.
    index->Reserve(size_t{next_instruction_id_} + next_instruction_id_ / 2);
    // Dead instructions are skipped by the walk; later ones arrive through CreateInstruction(),
    // which calls Index() once the pointer below is set.
    for (Instruction* inst : Instructions()) {
        index->Add(inst);
    }
    instruction_index_ = std::move(index);
}

void Module::DropInstructionIndex() {
    instruction_index_.reset();
}

// Requires a built index: the pointer is not checked here, but CreateInstruction() tests it first.
void Module::Index(Instruction* inst) {
    instruction_index_->Add(inst);
}

// Keyed by address, so equal constants share one ir::Constant only if their values were interned.
ir::Constant* Module::GetOrAddConstant(const core::constant::Value* value) {
    return constants.GetOrAdd(value, [&] { return value_arena_.Create<ir::Constant>(value); });
}

void Module::SetName(const ir::Value* value, std::string_view name) {
    LUMO_ASSERT(!name.empty());
    // GetName() returns early without this flag, so a name stored without setting it would never
    // be found.
    value->flags_ |= ir::Value::kMaybeNamed;
    names_.Set(value, symbols.Register(name));
}

void Module::SetName(const Instruction* inst, std::string_view name) {
    LUMO_ASSERT(inst->Results().Length() == 1);
    SetName(inst->Results()[0], name);
}

void Module::SetName(const ir::Value* value, Symbol name) {
    LUMO_ASSERT(name.IsValid());
    value->flags_ |= ir::Value::kMaybeNamed;
    names_.Set(value, name);
}

Symbol Module::LookUpName(const ir::Value* value) const {
    return names_.Get(value);
}

Symbol Module::GetName(const Instruction* inst) const {
    if (inst->Results().Length() != 1) {
        return Symbol{};
    }
    return GetName(inst->Results()[0]);
}

// The flag stays set: it belongs to the value, and another module may still hold a name for it. A
// later GetName() just misses in the map.
void Module::ClearName(const ir::Value* value) {
    names_.Remove(value);
}

void Module::SetSource(const Instruction* inst, Source source) {
    LUMO_ASSERT(inst->Results().Length() == 1);
    SetSource(inst->Results()[0], source);
}

void Module::SetSource(const ir::Value* value, Source source) {
    // A place past this module's count belongs to another module's list: the value gets a new one.
    if (value->source_index_ != 0 && value->source_index_ <= source_count_) {
        // Places are one-based, with 0 for no source: place 300 is index 299, slot 43 of chunk 1.
        // The old source is overwritten there, so the count stays the same.
        const size_t index = value->source_index_ - 1;
        new (source_chunks_[index / kSourcesPerChunk][index % kSourcesPerChunk].bytes)
            Source(source);
        return;
    }
    // A place must fit the value's 32-bit field.
    if (source_count_ >= UINT32_MAX) {
        LUMO_ICE() << "too many values with a source";
    }
    // True at counts 0, 256, 512 and so on, when every existing chunk is full.
    if (source_count_ % kSourcesPerChunk == 0) {
        // Left raw: each slot is written before it is read (filling 256 sources cost more
        // than the writes a small module makes).
        source_chunks_.Push(std::make_unique_for_overwrite<SourceSlot[]>(kSourcesPerChunk));
    }
    new (source_chunks_.Back()[source_count_ % kSourcesPerChunk].bytes) Source(source);
    value->source_index_ = static_cast<uint32_t>(++source_count_);
}

void Module::CopySourceListOf(const Module& other) {
    LUMO_ASSERT(source_count_ == 0);
    source_chunks_.Clear();
    // Keeps each source at its old place, which CopySourceOf() relies on. For 600 sources the
    // chunks receive 256, 256 and 88; the last is still allocated whole, so SetSource() can go on
    // at slot 88.
    for (size_t first = 0; first < other.source_count_; first += kSourcesPerChunk) {
        const size_t count = std::min(kSourcesPerChunk, other.source_count_ - first);
        auto chunk = std::make_unique_for_overwrite<SourceSlot[]>(kSourcesPerChunk);
        std::memcpy(chunk.get(), other.source_chunks_[first / kSourcesPerChunk].get(),
                    count * sizeof(SourceSlot));
        source_chunks_.Push(std::move(chunk));
    }
    source_count_ = other.source_count_;
}

Source Module::SourceOf(const Instruction* inst) const {
    if (inst->Results().Length() != 1) {
        return Source{};
    }
    return SourceOf(inst->Results()[0]);
}

Source Module::SourceOf(const ir::Value* value) const {
    // Wraps around for place 0, but the check below returns before it is used.
    const size_t index = size_t{value->source_index_} - 1;
    if (value->source_index_ == 0 || value->source_index_ > source_count_) {
        return Source{};
    }
    return *std::launder(reinterpret_cast<const Source*>(
        source_chunks_[index / kSourcesPerChunk][index % kSourcesPerChunk].bytes));
}

namespace {

/// Orders functions so that each comes after the functions it calls: a depth-first post-order
/// with explicit stacks.
class FunctionSorter {
  public:
    Vector<Function*, 16> Sort(VectorRef<Function*> functions) {
        for (Function* fn : functions) {
            Visit(fn);
        }
        return ordered_.Values();
    }

  private:
    void Visit(Function* root) {
        stack_.Push(root);
        while (!stack_.IsEmpty()) {
            Function* top = stack_.Back();
            // Only a root sorted by an earlier call gets here, since the loop below removes
            // visited functions from the top.
            if (visited_.Contains(top)) {
                stack_.Pop();
            } else {
                visited_.Add(top);
                Visit(top->Block());
            }
            // Whatever is visited and back on top has had its callees placed. If main calls a and
            // b, and b calls a, the stack grows to main, a, b, a and unwinds to a, b, main; the
            // second a is ignored by the unique vector.
            while (!stack_.IsEmpty() && visited_.Contains(stack_.Back())) {
                ordered_.Add(stack_.Pop());
            }
        }
    }

    void Visit(ir::Block* body) {
        Vector<ir::Block*, 64> blocks;
        blocks.Push(body);
        while (!blocks.IsEmpty()) {
            ir::Block* block = blocks.Pop();
            for (Instruction* inst : *block) {
                if (auto* ctrl = inst->As<ControlInstruction>()) {
                    ctrl->VisitBlocks([&](ir::Block* nested) { blocks.Push(nested); });
                } else if (&inst->TypeInfo() == &TypeInfo::Of<UserCall>()) {
                    Function* callee = static_cast<UserCall*>(inst)->Target();
                    if (callee != nullptr && !visited_.Contains(callee)) {
                        stack_.Push(callee);
                    }
                }
            }
        }
    }

    UniqueVector<Function*, 16> ordered_;
    Hashset<Function*, 16> visited_;
    Vector<Function*, 16> stack_;
};

// Rounds n up to a multiple, which must not be 0: 20 with 16 gives 35 / 16 * 16 = 32.
uint32_t RoundUp(uint32_t multiple, uint32_t n) {
    return (n + multiple - 1) / multiple * multiple;
}

}  // namespace

Vector<Function*, 16> Module::FunctionsInDependencyOrder() {
    return FunctionSorter{}.Sort(functions);
}

lumo::Result<WorkgroupInfo> GetWorkgroupInfo(const Module& ir) {
    std::optional<std::array<uint32_t, 3>> size;
    for (const Function* fn : ir.functions) {
        if (fn->IsEntryPoint()) {
            // The last entry point wins: this runs after single-entry-point selection.
            size = fn->ConstantWorkgroupSize();
        }
    }
    if (!size) {
        return Failure("IR GetWorkgroupInfo: Could not find workgroup size");
    }
    uint64_t storage_size = 0;
    for (const Instruction* inst : *ir.root_block) {
        auto* var = inst->As<Var>();
        if (var == nullptr) {
            continue;
        }
        auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
        if (ptr == nullptr || ptr->AddressSpace() != core::AddressSpace::kWorkgroup) {
            continue;
        }
        const core::type::Type* store = ptr->StoreType();
        // Each variable is padded separately: an i32 of 4 bytes takes 16 and an array of five
        // takes 32, 48 in total.
        storage_size += RoundUp(16, RoundUp(store->Align(), store->Size()));
    }
    return WorkgroupInfo{(*size)[0], (*size)[1], (*size)[2], storage_size};
}

}  // namespace lumo::core::ir
