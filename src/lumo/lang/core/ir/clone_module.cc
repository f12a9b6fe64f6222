// Whole-module copies: a lowered program copied once per entry point instead of lowered again.
#include "lumo/lang/core/ir/clone_module.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/break_if.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/continue.h"
#include "lumo/lang/core/ir/entry_point_reach.h"
#include "lumo/lang/core/ir/exits.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/multi_in_block.h"
#include "lumo/lang/core/ir/next_iteration.h"
#include "lumo/lang/core/ir/switch.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/clone_context.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/hashset.h"

namespace lumo::core::ir {
namespace {

/// What a copy limited to one entry point keeps of its source: the functions the entry point
/// reaches (itself included), the root-block declarations they need, and every block of those
/// functions and declarations.
struct CopyReach {
    core::ir::EntryPointReach::FunctionSet functions;
    core::ir::EntryPointReach::DeclSet root_decls;
    Hashset<const Block*, 64> blocks;
};

/// @returns the listed entry point of @p src named @p name, or null when there is none or more
/// than one.
Function* FindListedEntryPoint(Module& src, std::string_view name) {
    Function* found = nullptr;
    for (Function* fn : src.functions) {
        if (fn->IsEntryPoint() && src.GetName(fn).NameView() == name) {
            if (found != nullptr) {
                return nullptr;
            }
            found = fn;
        }
    }
    return found;
}

/// Fills @p reach with what @p entry_point reaches in @p src, as @p analysis (of @p src)
/// answers: the same functions and declarations core.SingleEntryPoint keeps of it.
void FindReach(Module& src,
               Function* entry_point,
               const core::ir::EntryPointReach& analysis,
               CopyReach& reach) {
    analysis.Find(entry_point, reach.functions, reach.root_decls);
    Vector<Block*, 32> blocks;
    for (const auto& fn : reach.functions) {
        if (fn.key->Block() != nullptr) {
            blocks.Push(fn.key->Block());
        }
    }
    reach.blocks.Add(src.root_block);
    for (Instruction* decl : *src.root_block) {
        if (auto* control = decl->As<ControlInstruction>();
            control && reach.root_decls.Contains(decl)) {
            control->VisitBlocks([&](Block* nested) { blocks.Push(nested); });
        }
    }
    while (!blocks.IsEmpty()) {
        Block* block = blocks.Pop();
        if (!reach.blocks.Add(block)) {
            continue;
        }
        for (Instruction* inst : *block) {
            if (auto* control = inst->As<ControlInstruction>()) {
                control->VisitBlocks([&](Block* nested) { blocks.Push(nested); });
            }
        }
    }
}

/// One copy of a module: the maps from the source's objects to the copy's. With a reach, only
/// the functions, declarations and blocks in it are copied (symbols and types always whole).
class ModuleCloner {
    /// Who asks MapType() for a type: CopyTypes()'s walk of @p src's own types in creation
    /// order (a pointer or structure not mapped yet is then new to the copy), or anyone else.
    enum class TypeOrigin { kWalk, kAny };

  public:
    ModuleCloner(Module& src, Module& dst, const CopyReach* reach)
        : src_(src),
          dst_(dst),
          reach_(reach),
          ctx_(dst),
          type_ctx_{{&src.symbols}, {&dst.symbols, &dst.Types()}},
          constant_ctx_{type_ctx_, dst.constant_values} {}

    Result<SuccessType> Run() {
        CopySymbols();
        copies_.resize(src_.NextInstructionId(), nullptr);
        CollectInstructions();
        // Each result, block and constant: about two entries per instruction, made without
        // growing the map (the instructions' own copies are kept in copies_).
        ctx_.replacements.Reserve(2 * instructions_.size());
        CopyTypes();
        if (!failure_.empty()) {
            return Failure(failure_);
        }
        CopyBlocks();
        CopyFunctions();
        CopyResults();
        if (auto mapped = MapOperands(); mapped != Success) {
            return mapped;
        }
        if (auto made = CopyInstructions(); made != Success) {
            return made;
        }
        PlaceInstructions();
        FinishFunctions();
        CopyNamesAndSources();
        return Success;
    }

  private:
    /// The names under the ids @p src gave them: ids are handed out in order from 1, so
    /// registering the names in id order gives each the same id, and a fresh name asked of
    /// the copy (SymbolTable::New) is the one @p src would give.
    void CopySymbols() { symbols_ = dst_.symbols.MapNamesOf(src_.symbols); }

    /// The copy's symbol of the name of @p name: found by @p name's id when it is a symbol of
    /// @p src (the text equal), without hashing the text again.
    Symbol MapSymbol(Symbol name) {
        if (name.Value() < symbols_.size()) {
            const Symbol& mapped = symbols_[name.Value()];
            if (mapped.IsValid() && mapped.NameView() == name.NameView()) {
                return mapped;
            }
        }
        return dst_.symbols.Register(name.NameView());
    }

    /// The live instructions to copy, in @p src's creation order.
    void CollectInstructions() {
        if (reach_ == nullptr) {
            for (Instruction* inst : src_.Instructions()) {
                instructions_.push_back(inst);
            }
            return;
        }
        // The instructions of the kept blocks, put in creation order by their ids (which rise
        // with it): an entry point usually reaches a small part of its program, and a walk of
        // every instruction of the source looked its block up for each. Each is put at its id
        // in copies_ (empty until CopyInstructions()) and taken back in id order: one pass over
        // the ids instead of a sort.
        size_t kept = 0;
        for (const auto& entry : reach_->blocks) {
            const Block* block = entry.key;
            for (Instruction* inst : *block) {
                if (block != src_.root_block || reach_->root_decls.Contains(inst)) {
                    copies_[inst->Id()] = inst;
                    kept++;
                }
            }
        }
        instructions_.reserve(kept);
        for (Instruction*& inst : copies_) {
            if (inst != nullptr) {
                instructions_.push_back(inst);
                inst = nullptr;
            }
        }
    }

    bool Keeps(const Function* fn) const {
        return reach_ == nullptr || reach_->functions.Contains(fn);
    }
    bool Keeps(const Block* block) const {
        return reach_ == nullptr || reach_->blocks.Contains(block);
    }
    /// Outside the root block an instruction goes with its block; in it, with the declarations.
    bool Keeps(const Instruction* inst) const {
        if (reach_ == nullptr) {
            return true;
        }
        const Block* block = inst->Block();
        if (block == nullptr || !reach_->blocks.Contains(block)) {
            return false;
        }
        return block != src_.root_block || reach_->root_decls.Contains(inst);
    }

    /// Every type in the order @p src made it, so that the copy's type list (which the writers
    /// walk) is in the same order; then the structures' annotations, which are not part of a
    /// structure's identity and so not cloned with it.
    ///
    /// A vector, matrix, pointer, reference, array or structure of @p src that the walk reaches
    /// unmapped is made without first looking for an equal one in the copy (Manager::GetNew),
    /// because there is none: the copy's types so far are copies of types of @p src, and a type
    /// equal to this one's copy could only be a copy of this very type (@p src holds no two
    /// equal types, and copying keeps types apart), made either here, which would have mapped
    /// it, or by cloning a type that holds it, which @p src made after it (a type is made from
    /// its parts), so later in the walk.
    void CopyTypes() {
        src_types_.reserve(src_.Types().TypeCount());
        for (const core::type::Type* type : src_.Types().Types()) {
            src_types_.push_back(type);
        }
        type_copies_.resize(src_types_.size(), nullptr);
        for (const core::type::Type* type : src_types_) {
            MapType(type, TypeOrigin::kWalk);
        }
        for (const core::type::Type* type : src_types_) {
            auto* from = type->As<core::type::Struct>();
            if (from == nullptr) {
                continue;
            }
            auto* to = MapType(from)->As<core::type::Struct>();
            if (from->StructFlags() != 0) {
                to->SetStructFlag(static_cast<core::type::StructFlag>(from->StructFlags()));
            }
            for (const auto& space : from->AddressSpaceUsage()) {
                to->AddUsage(space.key);
            }
            for (const auto& usage : from->PipelineStageUses()) {
                to->AddUsage(usage.key);
            }
            if (!from->ConcreteTypes().IsEmpty()) {
                Vector<const core::type::Struct*, 2> concrete;
                for (const core::type::Struct* s : from->ConcreteTypes()) {
                    concrete.Push(MapType(s)->As<core::type::Struct>());
                }
                to->SetConcreteTypes(concrete);
            }
        }
    }

    /// Every block, empty, in the order @p src made them (the copy's own root block stands for
    /// @p src's), with the parameters of multi-entry blocks.
    void CopyBlocks() {
        for (ir::Block* block : src_.Blocks()) {
            if (!Keeps(block)) {
                continue;
            }
            ir::Block* copy = nullptr;
            if (block == src_.root_block) {
                copy = dst_.root_block;
            } else if (block->Is<MultiInBlock>()) {
                copy = dst_.CreateBlock<MultiInBlock>();
            } else {
                copy = dst_.CreateBlock<ir::Block>();
            }
            Replace(block, copy);
            if (auto* multi = block->As<MultiInBlock>()) {
                Vector<BlockParam*, 2> params;
                for (BlockParam* param : multi->Params()) {
                    auto* p = dst_.CreateValue<BlockParam>(MapType(param->Type()));
                    ReplaceValue(param, p);
                    params.Push(p);
                }
                copy->As<MultiInBlock>()->SetParams(std::move(params));
            }
        }
    }

    /// The listed functions in order, with their parameters and bodies (still empty).
    void CopyFunctions() {
        for (Function* fn : src_.functions) {
            if (Keeps(fn)) {
                dst_.functions.Push(CopyFunction(fn));
            }
        }
    }

    Function* CopyFunction(Function* fn) {
        auto* copy =
            dst_.CreateValue<Function>(MapType(fn->Type()), MapType(fn->ReturnType()), fn->Stage());
        copy->SetReturnAttributes(fn->ReturnAttributes());
        Vector<FunctionParam*, 1> params;
        for (FunctionParam* param : fn->Params()) {
            auto* p = dst_.CreateValue<FunctionParam>(MapType(param->Type()));
            if (const auto& binding = param->BindingPoint()) {
                p->SetBindingPoint(binding->group, binding->binding);
            }
            p->SetAttributes(param->Attributes());
            ReplaceValue(param, p);
            params.Push(p);
        }
        copy->SetParams(std::move(params));
        if (fn->Block() != nullptr) {
            copy->SetBlock(Mapped(fn->Block()));
        }
        ReplaceValue(fn, copy);
        return copy;
    }

    /// The results of every live instruction, so that an instruction may be copied before the
    /// one making a value it uses (a later pass may have put a new definition before a use).
    void CopyResults() {
        for (Instruction* inst : instructions_) {
            for (InstructionResult* result : inst->Results()) {
                if (result == nullptr) {
                    continue;
                }
                // Every type of @p src is mapped already, so this only looks the type up. The
                // value of an array count is made with the types: found, not made again.
                const core::type::Type* type = MapType(result->Type());
                bool made = false;
                CastableBase* copy = ctx_.replacements.GetOrAdd(
                    static_cast<CastableBase*>(result), [&]() -> CastableBase* {
                        made = true;
                        return dst_.CreateValue<InstructionResult>(type);
                    });
                if (made) {
                    recorded_++;
                    values_.Push({result, static_cast<InstructionResult*>(copy)});
                }
            }
        }
    }

    /// Maps the remaining values the live instructions use: constants (made in the copy's
    /// managers) and functions not in the function list. Anything else comes from outside.
    Result<SuccessType> MapOperands() {
        for (Instruction* inst : instructions_) {
            for (ir::Value* value : inst->Operands()) {
                // Most operands are results, mapped already: no result to make for them.
                if (value == nullptr || ctx_.replacements.Contains(value)) {
                    continue;
                }
                if (auto mapped = MapValue(value); mapped != Success) {
                    return mapped;
                }
            }
            if (auto* s = inst->As<Switch>()) {
                for (const Switch::Case& c : s->Cases()) {
                    for (const Switch::CaseSelector& selector : c.selectors) {
                        if (auto mapped = MapValue(selector.selector_value); mapped != Success) {
                            return mapped;
                        }
                    }
                }
            }
        }
        for (Function* fn : src_.functions) {
            if (!Keeps(fn)) {
                continue;
            }
            if (const auto& size = fn->WorkgroupSize()) {
                for (ir::Value* value : *size) {
                    if (auto mapped = MapValue(value); mapped != Success) {
                        return mapped;
                    }
                }
            }
        }
        return Success;
    }

    Result<SuccessType> MapValue(ir::Value* value) {
        if (value == nullptr || ctx_.replacements.Contains(value)) {
            return Success;
        }
        if (auto* constant = value->As<ir::Constant>()) {
            ReplaceValue(constant, dst_.GetOrAddConstant(constant->Value()->Clone(constant_ctx_)));
            return Success;
        }
        if (auto* fn = value->As<Function>()) {
            CopyFunction(fn);
            return Success;
        }
        return Failure("module copy: a live instruction uses a value defined outside the module");
    }

    /// Every live instruction in @p src's creation order. Control instructions take the copied
    /// blocks; exits whose target is made later get it once every instruction exists; the
    /// other instructions copy themselves, every value they name being mapped already.
    Result<SuccessType> CopyInstructions() {
        for (Instruction* inst : instructions_) {
            // Most instructions are neither control instructions nor terminators: two class
            // tests tell them apart before any test of a particular class.
            Instruction* copy = nullptr;
            if (auto* control = inst->As<ControlInstruction>()) {
                copy = CopyControl(control);
                Vector<InstructionResult*, 1> results;
                for (InstructionResult* result : control->Results()) {
                    results.Push(Mapped(result));
                }
                copy->SetResults(std::move(results));
            } else if (inst->Is<Terminator>()) {
                if (inst->IsAnyOf<ExitIf, ExitLoop, ExitSwitch>()) {
                    copy = CopyExit(inst->As<Exit>());
                } else if (inst->IsAnyOf<BreakIf, Continue, NextIteration>()) {
                    // These name their loop from the start, so it was made (and copied) before
                    // them unless it is dead.
                    if (!IsMapped(LoopOf(inst))) {
                        return Failure(
                            "module copy: a loop branch names a loop outside the module");
                    }
                    copy = inst->Clone(ctx_);
                } else {
                    copy = inst->Clone(ctx_);
                }
            } else {
                copy = inst->Clone(ctx_);
                if (auto* call = inst->As<Call>();
                    call && !call->ExplicitTemplateParams().IsEmpty()) {
                    Vector<const core::type::Type*, 1> params;
                    for (const core::type::Type* type : call->ExplicitTemplateParams()) {
                        params.Push(MapType(type));
                    }
                    copy->As<Call>()->SetExplicitTemplateParams(params);
                }
            }
            copies_[inst->Id()] = copy;
            // Exits, loop branches and blocks name control instructions, and the instructions'
            // Clone() looks them up there: those go in the map as well.
            if (inst->Is<ControlInstruction>()) {
                Replace(inst, copy);
            }
        }
        for (auto& [exit, target] : later_targets_) {
            if (IsMapped(target)) {
                exit->SetControlInstruction(Mapped(target));
            }
        }
        return Success;
    }

    /// A control instruction on the copied blocks (its results are set by the caller).
    Instruction* CopyControl(ControlInstruction* inst) {
        if (auto* i = inst->As<If>()) {
            auto* t = Mapped(i->True());
            auto* f = Mapped(i->False());
            ir::Value* cond = Mapped(i->Condition());
            return i->Is<ConstExprIf>() ? dst_.CreateInstruction<ConstExprIf>(cond, t, f)
                                        : dst_.CreateInstruction<If>(cond, t, f);
        }
        if (auto* l = inst->As<Loop>()) {
            return dst_.CreateInstruction<Loop>(Mapped(l->Initializer()),
                                                Mapped(l->Body())->As<MultiInBlock>(),
                                                Mapped(l->Continuing())->As<MultiInBlock>());
        }
        if (auto* s = inst->As<Switch>()) {
            auto* sw = dst_.CreateInstruction<Switch>(Mapped(s->Condition()));
            for (const Switch::Case& c : s->Cases()) {
                Switch::Case out;
                for (const Switch::CaseSelector& selector : c.selectors) {
                    out.selectors.Push(Switch::CaseSelector{Mapped(selector.selector_value)});
                }
                out.block = Mapped(c.block);
                sw->Cases().Push(std::move(out));
            }
            return sw;
        }
        return inst->Clone(ctx_);
    }

    Instruction* CopyExit(Exit* exit) {
        ControlInstruction* target = exit->ControlInstruction();
        ControlInstruction* mapped = IsMapped(target) ? Mapped(target) : nullptr;
        Vector<ir::Value*, 4> args;
        for (ir::Value* arg : exit->Args()) {
            args.Push(Mapped(arg));
        }
        Exit* copy = nullptr;
        if (exit->Is<ExitIf>()) {
            copy = dst_.CreateInstruction<ExitIf>(lumo::As<If>(mapped), args);
        } else if (exit->Is<ExitLoop>()) {
            copy = dst_.CreateInstruction<ExitLoop>(lumo::As<Loop>(mapped), args);
        } else {
            copy = dst_.CreateInstruction<ExitSwitch>(lumo::As<Switch>(mapped), args);
        }
        if (mapped == nullptr && target != nullptr) {
            later_targets_.emplace_back(copy, target);
        }
        return copy;
    }

    static Loop* LoopOf(Instruction* inst) {
        if (auto* b = inst->As<BreakIf>()) {
            return b->Loop();
        }
        if (auto* c = inst->As<Continue>()) {
            return c->Loop();
        }
        return inst->As<NextIteration>()->Loop();
    }

    /// Links the copies into their blocks in the order of @p src's blocks, and gives each block
    /// the parent its original has.
    void PlaceInstructions() {
        for (ir::Block* block : src_.Blocks()) {
            if (!Keeps(block)) {
                continue;
            }
            ir::Block* copy = Mapped(block);
            for (Instruction* inst : *block) {
                if (block != src_.root_block || Keeps(inst)) {
                    copy->Append(copies_[inst->Id()]);
                }
            }
            if (ControlInstruction* parent = block->Parent(); parent && IsMapped(parent)) {
                copy->SetParent(Mapped(parent));
            }
        }
    }

    /// The workgroup sizes (values made by instructions or constants) and the dead state.
    void FinishFunctions() {
        for (Function* fn : src_.functions) {
            if (!Keeps(fn)) {
                continue;
            }
            auto* copy = Mapped(fn);
            if (const auto& size = fn->WorkgroupSize()) {
                copy->SetWorkgroupSize(Mapped((*size)[0]), Mapped((*size)[1]), Mapped((*size)[2]));
            }
            if (!fn->Alive()) {
                copy->Destroy();
            }
        }
    }

    /// The name and source of every copied value: of the values this copy recorded, or, when
    /// some entry of the map was made elsewhere (by an instruction's Clone()), of every value
    /// in the map.
    void CopyNamesAndSources() {
        // The copy's list of sources is the source's, copied whole; each copied value takes
        // its original's place in it.
        dst_.CopySourceListOf(src_);
        if (ctx_.replacements.Count() == recorded_) {
            for (const auto& [from, to] : values_) {
                CopyNameAndSource(from, to);
            }
            return;
        }
        for (auto& entry : ctx_.replacements) {
            if (auto* from = entry.key->As<ir::Value>()) {
                CopyNameAndSource(from, static_cast<ir::Value*>(entry.value));
            }
        }
    }

    void CopyNameAndSource(ir::Value* from, ir::Value* to) {
        if (Symbol name = src_.GetName(from)) {
            dst_.SetName(to, MapSymbol(name));
        }
        dst_.CopySourceOf(src_, from, to);
    }

    /// Records @p with as the copy of @p what unless one is recorded already (as
    /// CloneContext::Replace does), counting what this copy records.
    void Replace(CastableBase* what, CastableBase* with) {
        LUMO_ASSERT(with);
        if (ctx_.replacements.Add(what, with)) {
            recorded_++;
        }
    }
    /// Replace() of a value, which is also listed for CopyNamesAndSources().
    void ReplaceValue(ir::Value* what, ir::Value* with) {
        LUMO_ASSERT(with);
        if (ctx_.replacements.Add(what, with)) {
            recorded_++;
            values_.Push({what, with});
        }
    }

    /// The copy of @p type. An array sized by an IR value (an override-sized array), and a
    /// pointer or reference to one, is made here: its count names the copy of the value, which
    /// a type cannot clone by itself.
    const core::type::Type* MapType(const core::type::Type* type,
                                    TypeOrigin origin = TypeOrigin::kAny) {
        if (type == nullptr) {
            return nullptr;
        }
        const bool own = IsOwnType(type);
        if (own) {
            if (const core::type::Type* copy = type_copies_[type->CreationIndex()]) {
                return copy;
            }
        } else if (const core::type::Type* const* found = foreign_types_.Get(type)) {
            return *found;
        }
        const core::type::Type* copy = nullptr;
        core::type::Manager& ty = dst_.Types();
        // A pointer, reference or array is made here from the copy of what it holds, which the
        // map already has (a type's parts come before it in the list): Clone() would clone the
        // parts again, all of a structure's members for each pointer to it.
        if (!HasValueCount(type)) {
            // The walk makes each type it reaches unmapped without looking for an equal one
            // first (see CopyTypes()).
            const bool is_new = origin == TypeOrigin::kWalk;
            if (auto* vec = type->As<core::type::Vector>()) {
                const core::type::Type* element = MapType(vec->Type());
                copy = is_new ? ty.GetNew<core::type::Vector>(element, vec->Width(), vec->Packed())
                              : ty.Get<core::type::Vector>(element, vec->Width(), vec->Packed());
            } else if (auto* ptr = type->As<core::type::Pointer>()) {
                const core::type::Type* store = MapType(ptr->StoreType());
                copy =
                    is_new
                        ? ty.GetNew<core::type::Pointer>(ptr->AddressSpace(), store, ptr->Access())
                        : ty.Get<core::type::Pointer>(ptr->AddressSpace(), store, ptr->Access());
            } else if (auto* mat = type->As<core::type::Matrix>()) {
                auto* column = MapType(mat->ColumnType())->As<core::type::Vector>();
                copy = is_new ? ty.GetNew<core::type::Matrix>(column, mat->Columns())
                              : ty.Get<core::type::Matrix>(column, mat->Columns());
            } else if (auto* ref = type->As<core::type::Reference>()) {
                const core::type::Type* store = MapType(ref->StoreType());
                copy = is_new ? ty.GetNew<core::type::Reference>(ref->AddressSpace(), store,
                                                                 ref->Access())
                              : ty.Get<core::type::Reference>(ref->AddressSpace(), store,
                                                              ref->Access());
            } else if (auto* arr = type->As<core::type::Array>()) {
                const core::type::Type* element = MapType(arr->ElemType());
                const core::type::ArrayCount* count = arr->Count()->Clone(type_ctx_);
                copy = is_new
                           ? ty.GetNew<core::type::Array>(element, count, arr->Align(), arr->Size(),
                                                          arr->Stride(), arr->ImplicitStride())
                           : ty.Get<core::type::Array>(element, count, arr->Align(), arr->Size(),
                                                       arr->Stride(), arr->ImplicitStride());
            } else if (auto* str = type->As<core::type::Struct>()) {
                copy = CopyStruct(str, origin);
            } else {
                copy = type->Clone(type_ctx_);
            }
        } else if (auto* arr = type->As<core::type::Array>()) {
            auto* count = arr->Count()->As<ir::type::ValueArrayCount>();
            copy = ty.Get<core::type::Array>(
                MapType(arr->ElemType()), ty.Get<ir::type::ValueArrayCount>(MapCount(count->value)),
                arr->Align(), arr->Size(), arr->Stride(), arr->ImplicitStride());
        } else if (auto* ptr = type->As<core::type::Pointer>()) {
            copy = ty.Get<core::type::Pointer>(ptr->AddressSpace(), MapType(ptr->StoreType()),
                                               ptr->Access());
        } else {
            auto* ref = type->As<core::type::Reference>();
            copy = ty.Get<core::type::Reference>(ref->AddressSpace(), MapType(ref->StoreType()),
                                                 ref->Access());
        }
        // Stored only now: making the parts above may add to foreign_types_, moving its entries.
        if (own) {
            type_copies_[type->CreationIndex()] = copy;
        } else {
            foreign_types_.Add(type, copy);
        }
        return copy;
    }

    /// Whether @p type is one of @p src's own types, whose copy is kept by its creation index.
    bool IsOwnType(const core::type::Type* type) const {
        const uint32_t index = type->CreationIndex();
        return index < src_types_.size() && src_types_[index] == type;
    }

    /// The copy of @p str, made as Struct::Clone makes it but from the copies of its members'
    /// types, which the map has already or makes once: Clone() would clone each member's type
    /// again, all of a nested structure's members for each structure that holds it, at every
    /// copy of the module.
    const core::type::Type* CopyStruct(const core::type::Struct* str, TypeOrigin origin) {
        const Symbol name = MapSymbol(str->Name());
        Vector<const core::type::StructMember*, 4> members;
        for (const core::type::StructMember* member : str->Members()) {
            const Symbol member_name = MapSymbol(member->Name());
            members.Push(dst_.Types().Get<core::type::StructMember>(
                member_name, MapType(member->Type()), member->Index(), member->Offset(),
                member->Align(), member->Size(), member->Attributes()));
        }
        if (origin == TypeOrigin::kWalk) {
            return dst_.Types().GetNew<core::type::Struct>(name, std::move(members), str->Align(),
                                                           str->Size(), str->SizeNoPadding(),
                                                           str->IsInternal());
        }
        return dst_.Types().Get<core::type::Struct>(name, std::move(members), str->Align(),
                                                    str->Size(), str->SizeNoPadding(),
                                                    str->IsInternal());
    }

    /// Whether @p type is, or points at, an array sized by an IR value.
    static bool HasValueCount(const core::type::Type* type) {
        if (auto* view = type->As<core::type::MemoryView>()) {
            type = view->StoreType();
        }
        auto* arr = type->As<core::type::Array>();
        return arr != nullptr && arr->Count()->Is<ir::type::ValueArrayCount>();
    }

    /// The copy of the value an array count names: the result of a live instruction (made now
    /// when the types come first) or a constant. Anything else is recorded as the failure.
    ir::Value* MapCount(ir::Value* value) {
        if (ctx_.replacements.Contains(value)) {
            return Mapped(value);
        }
        if (auto* result = value->As<InstructionResult>()) {
            if (result->Instruction() != nullptr && result->Instruction()->Alive()) {
                auto* copy = dst_.CreateValue<InstructionResult>(MapType(result->Type()));
                ReplaceValue(result, copy);
                return copy;
            }
        } else if (value->Is<ir::Constant>() && MapValue(value) == Success) {
            return Mapped(value);
        }
        failure_ = "module copy: an array is sized by a value defined outside the module";
        // A stand-in of the right type; the copy is dropped.
        return dst_.CreateValue<InstructionResult>(MapType(value->Type()));
    }

    bool IsMapped(CastableBase* what) const {
        return what != nullptr && ctx_.replacements.Contains(what);
    }

    /// The copy recorded for @p what, or @p what itself when none is, as CloneContext::Remap()
    /// answers, without its class test: every copy is of its original's class.
    template <typename T>
    T* Mapped(T* what) {
        if (what == nullptr) {
            return nullptr;
        }
        if (CastableBase* const* recorded =
                ctx_.replacements.Get(static_cast<CastableBase*>(what))) {
            return static_cast<T*>(*recorded);
        }
        return what;
    }

    Module& src_;
    Module& dst_;
    const CopyReach* reach_;
    CloneContext ctx_;
    std::vector<Instruction*> instructions_;
    /// The copy of each copied instruction of @p src, by its id (ids are unique in a module
    /// and below Module::NextInstructionId()).
    std::vector<Instruction*> copies_;
    core::type::CloneContext type_ctx_;
    core::constant::CloneContext constant_ctx_;
    /// @p src's types in creation order, and the copy of each at the same index (null until it
    /// is made).
    std::vector<const core::type::Type*> src_types_;
    std::vector<const core::type::Type*> type_copies_;
    /// The copies of types that are not @p src's own (made by another manager), by type.
    Hashmap<const core::type::Type*, const core::type::Type*, 4> foreign_types_;
    std::vector<std::pair<Exit*, ControlInstruction*>> later_targets_;
    /// The copy's symbol of each of @p src's, by id.
    std::vector<Symbol> symbols_;
    /// The number of entries Replace() and ReplaceValue() made, and the values among them (each
    /// original with its copy).
    size_t recorded_ = 0;
    Vector<std::pair<ir::Value*, ir::Value*>, 64> values_;
    std::string failure_;
};

}  // namespace

// Both copies are made in the result itself, which every path returns, so the copy is never
// moved (a move walks every type, constant and name the module holds).

Result<Module> CloneModule(Module& src) {
    Result<Module> result(std::in_place);
    if (auto done = ModuleCloner(src, result.Get(), /*reach=*/nullptr).Run(); done != Success) {
        result = done.Failure();
    }
    return result;
}

Result<Module> CloneModuleForEntryPoint(Module& src, std::string_view entry_point) {
    return EntryPointCopies(src).Copy(entry_point);
}

struct EntryPointCopies::Analyses {
    explicit Analyses(Module& src) : reach(src) {}
    core::ir::EntryPointReach reach;
};

EntryPointCopies::EntryPointCopies(Module& src) : src_(src) {}

EntryPointCopies::~EntryPointCopies() = default;

Result<Module> EntryPointCopies::Copy(std::string_view entry_point) {
    Function* found = FindListedEntryPoint(src_, entry_point);
    auto missing = [&] {
        return Failure("module copy: no single entry point named '" + std::string(entry_point) +
                       "'");
    };
    Result<Module> result =
        found != nullptr ? Result<Module>(std::in_place) : Result<Module>(missing());
    if (result != Success) {
        return result;
    }
    if (analyses_ == nullptr) {
        analyses_ = std::make_unique<Analyses>(src_);
    }
    CopyReach reach;
    FindReach(src_, found, analyses_->reach, reach);
    if (auto done = ModuleCloner(src_, result.Get(), &reach).Run(); done != Success) {
        result = done.Failure();
    }
    return result;
}

}  // namespace lumo::core::ir
