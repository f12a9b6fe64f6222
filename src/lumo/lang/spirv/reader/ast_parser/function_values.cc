// FunctionEmitter: the records of the values a function defines, where each value is declared (an
// inline expression, a `let`, or a `var` hoisted to the construct that holds every use), phis,
// function-scope variables and the statements of one block.

#include <algorithm>
#include <utility>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/function.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"

namespace lumo::spirv::reader::ast_parser {

namespace {

// GLSL.std.450 instructions that evaluate an argument more than once.
constexpr uint32_t kGlslFaceForward = 70;
// Both arguments of reflect occur twice when it is written out as e1 - 2 * dot(e2, e1) * e2.
constexpr uint32_t kGlslReflect = 71;
constexpr uint32_t kGlslMatrixInverse = 34;

}  // namespace

// Makes one record for each result in the ordered blocks and fills in what is known from the
// defining instruction alone: position, pointer data and skip kind. Uses are counted later, by
// FindValuesNeedingNamedOrHoistedDefinition, which needs these records to exist. Returns false if
// the parser has already failed or a pointer comes from an instruction that is not handled.
bool FunctionEmitter::RegisterLocalDefinitions() {
    if (!parser_.success()) {
        return false;
    }
    // Numbering continues after the records already stored, so order_index stays increasing over
    // the whole storage and can serve as a sort key.
    size_t index = def_storage_.size();
    for (uint32_t block_id : block_order_) {
        const BlockInfo* block = GetBlockInfo(block_id);
        for (const SpirvInstruction* inst : block->spirv_block->instructions) {
            const uint32_t result_id = inst->result_id();
            // A label has a result id but is not a value, so it gets no record.
            if (result_id == 0 || inst->opcode() == spv::Op::OpLabel) {
                continue;
            }
            DefInfo* info = &def_storage_.emplace_back();
            info->id = result_id;
            info->order_index = index++;
            info->defining_inst = inst;
            info->local = DefInfo::Local{};
            info->local->def_block_pos = block->order_pos;
            DefInfo* record = info;
            // The table holds the address of the record, not a copy, so the fields set below are
            // seen by lookups and the record must stay where it is. The entry has to exist before
            // PointerInfoForId is called for a variable, which looks up this same id.
            def_infos_.Set(result_id, info);

            const SpirvInstruction* type = module_.GetDef(inst->type_id());
            if (type == nullptr) {
                continue;
            }
            if (type->opcode() == spv::Op::OpTypePointer) {
                switch (inst->opcode()) {
                    // WGSL has no undefined or null pointer value to translate this to, so the
                    // function is rejected.
                    case spv::Op::OpUndef:
                        return fail_stream_.Fail()
                               << "undef pointer is not valid: " << module_.Text(inst);
                    case spv::Op::OpVariable:
                        record->pointer_info = PointerInfoForId(result_id);
                        break;
                    case spv::Op::OpAccessChain:
                    case spv::Op::OpInBoundsAccessChain:
                    case spv::Op::OpCopyObject:
                        // In operand 0 is the base pointer of an access chain or the source of a
                        // copy. The result points into the same memory, so it takes over address
                        // space and access from there; a chain on a chain gets them step by step
                        // from the record of the one before.
                        record->pointer_info = PointerInfoForId(inst->GetSingleWordInOperand(0));
                        break;
                    default:
                        // Reached, for instance, by a pointer that comes out of OpSelect or OpPhi,
                        // where no single base could supply the address space.
                        return fail_stream_.Fail() << "pointer defined in function from unknown "
                                                      "opcode: "
                                                   << module_.Text(inst);
                }
            }
            // Images, samplers and sampled images (through any number of pointers) are found by
            // the image instructions themselves.
            const SpirvInstruction* inner = type;
            // In operand 0 of OpTypePointer is the storage class and operand 1 the pointee, so the
            // loop ends at the first type that is not a pointer.
            while (inner != nullptr && inner->opcode() == spv::Op::OpTypePointer) {
                inner = module_.GetDef(inner->GetSingleWordInOperand(1));
            }
            if (inner != nullptr && (inner->opcode() == spv::Op::OpTypeSampler ||
                                     inner->opcode() == spv::Op::OpTypeImage ||
                                     inner->opcode() == spv::Op::OpTypeSampledImage)) {
                // With this mark the third pass of FindValuesNeedingNamedOrHoistedDefinition
                // passes the value over and never gives it a hoisted variable; WGSL cannot store a
                // texture or sampler in a function variable.
                record->skip_kind = SkipKind::kOpaqueHandle;
            }
        }
    }
    return true;
}

// Decides for each local value whether it may stay inline, needs a let, or needs a variable
// further out. It has to run after RegisterLocalDefinitions and after the blocks have their order
// and constructs, and only once per function: use counts and phi writes are added to what is
// there, so a second run would double them.
void FunctionEmitter::FindValuesNeedingNamedOrHoistedDefinition() {
    // Pass 1: operands that their user evaluates more than once get a name.
    auto mark_named = [this](uint32_t id) {
        if (DefInfo* info = DefInfoFor(id)) {
            info->needs_named_let = true;
        }
    };
    for (const DefInfo& record : def_storage_) {
        const DefInfo* info = &record;
        if (DefInfoFor(record.id) != info) {
            continue;  // Replaced by a later record of the same id.
        }
        const SpirvInstruction* inst = info->defining_inst;
        switch (inst->opcode()) {
            case spv::Op::OpVectorShuffle:
            case spv::Op::OpOuterProduct:
                mark_named(inst->GetSingleWordInOperand(0));
                mark_named(inst->GetSingleWordInOperand(1));
                break;
            case spv::Op::OpExtInst:
                // The same instruction number means something else in another extended set, so the
                // set is checked before the number is compared.
                if (parser_.IsGlslExtInst(*inst)) {
                    // In operand 0 is the instruction set and operand 1 the instruction number, so
                    // the arguments begin at operand 2.
                    const uint32_t ext = inst->GetSingleWordInOperand(1);
                    if (ext == kGlslFaceForward) {
                        mark_named(inst->GetSingleWordInOperand(2));
                    } else if (ext == kGlslReflect) {
                        mark_named(inst->GetSingleWordInOperand(2));
                        mark_named(inst->GetSingleWordInOperand(3));
                    } else if (ext == kGlslMatrixInverse) {
                        // The inverse reads the matrix's elements some forty times.
                        mark_named(inst->GetSingleWordInOperand(2));
                    }
                }
                break;
            default:
                break;
        }
    }

    // Pass 2: count and locate the uses. The construct of each block position, looked up once.
    std::vector<const Construct*> construct_at(block_order_.size());
    for (size_t pos = 0; pos < block_order_.size(); ++pos) {
        const BlockInfo* info = GetBlockInfo(block_order_[pos]);
        construct_at[pos] = info != nullptr ? info->construct : nullptr;
    }
    // Ids without a local record, such as module-scope constants, are ignored, as they are in
    // scope everywhere. The count is per operand: an instruction that multiplies x by itself adds
    // two uses of x.
    auto record_use = [this, &construct_at](uint32_t id, const BlockInfo& block) {
        DefInfo* info = DefInfoFor(id);
        if (info == nullptr || !info->local.has_value()) {
            return;
        }
        DefInfo::Local& local = *info->local;
        ++local.use_count;
        local.first_use_block_pos = std::min(local.first_use_block_pos, block.order_pos);
        local.last_use_block_pos = std::max(local.last_use_block_pos, block.order_pos);
        // Compares the constructs themselves, so a use in a construct nested inside the defining
        // one also counts as outside. That matters when the value is computed before a loop and
        // read within it.
        if (block.construct != construct_at[local.def_block_pos]) {
            local.used_outside_def_construct = true;
        }
    };
    for (uint32_t block_id : block_order_) {
        BlockInfo* block = BlockInfoFor(block_id);
        for (const SpirvInstruction* inst : block->spirv_block->instructions) {
            if (inst->opcode() == spv::Op::OpPhi) {
                DefInfo* phi = DefInfoFor(inst->result_id());
                phi->local->is_phi_result = true;
                // Operands come in pairs of value and parent block. With four operands k takes the
                // values 0 and 1, reading operands 0 and 1, then 2 and 3; a trailing unpaired
                // operand would be left out.
                for (uint32_t k = 0; 2 * k + 1 < inst->NumInOperands(); ++k) {
                    const uint32_t value_id = inst->GetSingleWordInOperand(2 * k);
                    BlockInfo* parent = BlockInfoFor(inst->GetSingleWordInOperand(2 * k + 1));
                    // A parent without a place in the block order is never emitted, so it can
                    // neither assign the phi nor widen its range.
                    if (parent == nullptr || parent->order_pos == BlockInfo::kInvalidPos) {
                        continue;
                    }
                    record_use(value_id, *block);
                    // The parents assign the phi's variable, so its range is stretched to reach
                    // them. This does not raise use_count: a phi that nothing reads stays at zero
                    // and gets no variable and no assignments.
                    phi->local->first_use_block_pos =
                        std::min(phi->local->first_use_block_pos, parent->order_pos);
                    phi->local->last_use_block_pos =
                        std::max(phi->local->last_use_block_pos, parent->order_pos);
                    // Stored on the parent because the assignment is made at the end of that
                    // block, by EmitPhiWrites.
                    parent->phi_writes.emplace_back(inst->result_id(), value_id);
                }
                // The general operand loop below must not see a phi, whose pairs have just been
                // handled.
                continue;
            }
            const uint32_t num_in_operands = inst->NumInOperands();
            for (uint32_t i = 0; i < num_in_operands; ++i) {
                const SpirvOperand& operand = inst->InOperand(i);
                if (SpirvInstruction::IsIdUse(operand.type)) {
                    record_use(inst->words()[operand.offset], *block);
                }
            }
        }
    }

    // Pass 3: decide where each used value is declared.
    std::vector<uint32_t> phis_used_after_loop;
    for (DefInfo& record : def_storage_) {
        const uint32_t id = record.id;
        DefInfo* info = &record;
        if (DefInfoFor(id) != info) {
            continue;  // Replaced by a later record of the same id.
        }
        // A value with no uses needs no declaration that outlives its own statement. For a phi
        // this must agree with the filter in EmitPhiWrites, which drops the writes to unused phis;
        // otherwise assignments would name a variable that was never declared.
        if (!info->local.has_value() || info->skip_kind == SkipKind::kOpaqueHandle ||
            info->local->use_count == 0) {
            continue;
        }
        const DefInfo::Local& local = *info->local;
        const Construct* def_construct = construct_at[local.def_block_pos];
        // A definition in a selection header is emitted before the if or switch statement, in
        // the parent's scope.
        if (local.def_block_pos == def_construct->begin_pos &&
            (def_construct->kind == Construct::kIfSelection ||
             def_construct->kind == Construct::kSwitchSelection)) {
            def_construct = def_construct->parent;
        }
        // For a phi the range can begin before its definition. Take blocks 101, 110, 120 and 199
        // at positions 0 to 3, with a phi in loop header 110 whose parents are 101 and 120 and
        // which is read in 110: first is 0 and last is 2, so the variable is declared in a scope
        // that holds block 101, ahead of the loop.
        const uint32_t first = std::min(local.def_block_pos, local.first_use_block_pos);
        const uint32_t last = local.last_use_block_pos;
        const Construct* hoist_to = nullptr;
        // A phi always takes a variable, since several blocks assign it and a let can be set only
        // once. Other values need one when a use lies outside the construct of the definition,
        // where a let would no longer be in scope.
        if (local.is_phi_result || !def_construct->ContainsPos(first) ||
            !def_construct->ContainsPos(last)) {
            hoist_to = SmallestEnclosingScope(first, last);
        } else if (info->pointer_info.address_space == core::AddressSpace::kUndefined &&
                   local.used_outside_def_construct) {
            const Construct* scope = SmallestEnclosingScope(first, last);
            if (scope == def_construct) {
                // A `let` at the definition keeps the computation where SPIR-V has it.
                info->needs_named_let = true;
            } else {
                hoist_to = scope;
            }
        }
        if (hoist_to != nullptr) {
            info->needs_hoisted_var = true;
            // The variable is declared when EmitBlockStatements reaches the first block of the
            // chosen construct, so that block must come no later than the first assignment.
            BlockInfoFor(hoist_to->begin_id)->hoisted_value_ids.push_back(id);
        }
        // The parents of a loop-header phi assign it at their ends, the back-edge block too,
        // whichever way that block then branches: a use after the loop would see the next
        // iteration's value. Such a phi's parents write a second variable instead.
        if (local.is_phi_result) {
            const BlockInfo* header = GetBlockInfo(block_order_[local.def_block_pos]);
            // Only a loop header has a continue target, so phis at ordinary joins keep a single
            // variable.
            if (header->continue_id != 0) {
                const BlockInfo* merge = GetBlockInfo(header->merge_id);
                // With the header at position 1 and the merge at 3, a last use at 2 needs no
                // second variable, while one at 3 does: the back-edge block has by then stored the
                // value for an iteration that never runs.
                if (merge != nullptr && local.last_use_block_pos >= merge->order_pos) {
                    phis_used_after_loop.push_back(id);
                }
            }
        }
    }
    // Named in definition order, so that the names do not depend on the table's order.
    for (uint32_t id : SortByDefinitionIndex(phis_used_after_loop)) {
        // An entry in this map is what switches the phi to two variables. EmitBlockStatements
        // declares the second one and copies it into the phi at the top of the header, and
        // EmitPhiWrites assigns to it in place of the phi.
        phi_next_names_.emplace(id, namer_.TakeDerivedName(namer_.GetName(id) + "_next"));
    }
}

// Starts at the construct of first_pos and moves outwards until the scope also holds last_pos. The
// caller must pass first_pos no greater than last_pos, and both must be covered by some enclosing
// construct, or the walk runs out of parents and asserts.
const Construct* FunctionEmitter::SmallestEnclosingScope(uint32_t first_pos,
                                                         uint32_t last_pos) const {
    const Construct* construct = GetBlockInfo(block_order_[first_pos])->construct;
    LUMO_ASSERT(construct != nullptr);
    auto scope_contains = [](const Construct* c, uint32_t pos) {
        // The range is half open: a scope from 1 to limit 3 holds positions 1 and 2 but not 3.
        return c->begin_pos <= pos && pos < c->scope_limit_pos;
    };
    while (!scope_contains(construct, last_pos)) {
        const BlockInfo* begin = GetBlockInfo(construct->begin_id);
        // A continue construct and its loop are siblings in the construct tree, so following
        // parent would skip the loop and hoist too far out. A variable declared in a loop body is
        // in scope in its continuing block, so the loop is tried first. When the header is its own
        // continue target there is no separate loop construct to visit, and the walk goes to the
        // parent.
        if (construct->kind == Construct::kContinue && begin->continue_owner != begin->id) {
            // The names of a continue construct are visible in its sibling loop.
            const Construct* loop = GetBlockInfo(begin->continue_owner)->construct;
            while (loop != nullptr && loop->kind != Construct::kLoop) {
                loop = loop->parent;
            }
            if (loop != nullptr) {
                construct = loop;
                continue;
            }
        }
        construct = construct->parent;
        LUMO_ASSERT(construct != nullptr);
    }
    return construct;
}

// Gives declarations and assignments the order of the SPIR-V definitions. Each id must already
// have a record, or the lookup asserts.
std::vector<uint32_t> FunctionEmitter::SortByDefinitionIndex(
    const std::vector<uint32_t>& ids) const {
    std::vector<uint32_t> sorted = ids;
    auto order_of = [this](uint32_t id) {
        DefInfo* const* info = def_infos_.Find(id);
        LUMO_ASSERT(info != nullptr);
        return (*info)->order_index;
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](uint32_t a, uint32_t b) { return order_of(a) < order_of(b); });
    return sorted;
}

// Finds the address space and access of the memory a pointer refers to. The id must be a
// registered value, a variable or a function parameter; other instructions end in the unreachable
// branch.
PointerInfo FunctionEmitter::PointerInfoForId(uint32_t id) {
    if (const DefInfo* info = DefInfoFor(id);
        info != nullptr && info->defining_inst->opcode() != spv::Op::OpVariable) {
        return info->pointer_info;
    }
    const SpirvInstruction* inst = module_.GetDef(id);
    LUMO_ASSERT(inst != nullptr);
    switch (inst->opcode()) {
        case spv::Op::OpFunctionParameter: {
            const Type* type = parser_.ConvertType(inst->type_id());
            // The declared type gives the address space but no access mode, so access stays
            // undefined.
            if (const auto* ptr = type != nullptr ? type->As<Pointer>() : nullptr) {
                return {ptr->address_space, core::Access::kUndefined};
            }
            return {};
        }
        case spv::Op::OpVariable: {
            const auto& vars = parser_.module_variables();
            if (auto it = vars.find(id); it != vars.end()) {
                return {it->second.address_space, it->second.access};
            }
            // A variable that is not in the module's table was declared inside the function.
            return {core::AddressSpace::kFunction, core::Access::kUndefined};
        }
        default:
            break;
    }
    LUMO_UNREACHABLE() << "expected a memory object declaration";
    return {};
}

// Declares the OpVariable instructions of the entry block, which is where SPIR-V requires all
// variables of a function to be. These statements have to precede the body, since
// EmitBlockStatements skips OpVariable and assumes the names exist.
bool FunctionEmitter::EmitFunctionScopeVariables() {
    if (!parser_.success()) {
        return false;
    }
    for (const SpirvInstruction* inst : function_.blocks.front()->instructions) {
        if (inst->opcode() != spv::Op::OpVariable) {
            continue;
        }
        const Type* ptr = parser_.ConvertType(inst->type_id());
        if (!parser_.success()) {
            return false;
        }
        const Type* store_type = nullptr;
        if (const auto* p = ptr != nullptr ? ptr->As<Pointer>() : nullptr) {
            store_type = p->store_type;
        }
        const ast::Expression* initializer = nullptr;
        // In operand 0 is the storage class, so a count above one means that an initializer
        // follows. It is always a constant or a module-scope value, never the result of an earlier
        // statement.
        if (inst->NumInOperands() > 1) {
            initializer =
                parser_.MakeConstantExpression(inst->GetSingleWordInOperand(1)).expression;
            if (initializer == nullptr) {
                return false;
            }
        }
        const ast::Var* var = parser_.NewVariableDecl(
            inst->result_id(), core::AddressSpace::kUndefined, store_type, initializer, {});
        if (var == nullptr) {
            return false;
        }
        AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, var));
        // The name is recorded with a reference type, because in WGSL the name of a var stands for
        // the memory and has to be loaded to give a value.
        named_value_types_.Emplace(
            inst->result_id(),
            parser_.type_manager().Reference(core::AddressSpace::kUndefined, store_type));
    }
    return parser_.success();
}

// The order of output matters: hoisted declarations, copies from the second variables into the
// phis, the block's own instructions, and last the assignments to phis in following blocks.
// Declarations come first because nested constructs and later blocks assign to them.
bool FunctionEmitter::EmitBlockStatements(const BlockInfo& block) {
    // EmitBlock() may ask more than once; the statements come once.
    if (!emitted_blocks_.Emplace(block.id, true)) {
        return true;
    }
    for (uint32_t id : SortByDefinitionIndex(block.hoisted_value_ids)) {
        const SpirvInstruction* def = RegisteredDefInfo(id).defining_inst;
        LUMO_ASSERT(def != nullptr);
        const Type* type = parser_.ConvertType(def->type_id());
        if (type == nullptr) {
            return false;
        }
        // No initializer is given, so WGSL sets the variable to zero; the real value arrives by
        // assignment where the definition stood, or in the phi's parents.
        const ast::Var* var = builder_.Create<ast::Var>(
            Source{}, builder_.Ident(Source{}, namer_.GetName(id)), type->Build(builder_).expr,
            nullptr, nullptr, nullptr, lumo::Vector<const ast::Attribute*, 1>{});
        AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, var));
        named_value_types_.Emplace(
            id, parser_.type_manager().Reference(core::AddressSpace::kUndefined, type));
        // The second variable sits in the same scope as the phi's own, ahead of the loop's parents
        // that write it.
        if (auto next = phi_next_names_.find(id); next != phi_next_names_.end()) {
            const ast::Var* next_var = builder_.Create<ast::Var>(
                Source{}, builder_.Ident(Source{}, next->second), type->Build(builder_).expr,
                nullptr, nullptr, nullptr, lumo::Vector<const ast::Attribute*, 1>{});
            AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, next_var));
        }
    }
    // Each iteration starts with the values the phis' parents left.
    for (const SpirvInstruction* inst : block.spirv_block->instructions) {
        if (inst->opcode() != spv::Op::OpPhi) {
            continue;
        }
        if (auto next = phi_next_names_.find(inst->result_id()); next != phi_next_names_.end()) {
            AppendStatement(builder_.Create<ast::AssignmentStatement>(
                Source{}, builder_.Expr(namer_.GetName(inst->result_id())),
                builder_.Expr(next->second)));
        }
    }
    for (const SpirvInstruction* inst : block.spirv_block->instructions) {
        // The branch and the merge instruction describe control flow and are not statements of the
        // block, and variables have been declared by EmitFunctionScopeVariables.
        if (inst == block.spirv_block->terminator() ||
            inst == block.spirv_block->merge_instruction || inst->opcode() == spv::Op::OpVariable) {
            continue;
        }
        if (!EmitInstruction(*inst)) {
            return false;
        }
    }
    // Placed after all instructions, since the values handed to the phis may be computed in this
    // same block.
    if (!block.phi_writes.empty() && !EmitPhiWrites(block)) {
        return false;
    }
    return parser_.success();
}

// Works in separate rounds so that reads precede writes: pending values are named, phis that are
// both read and written are copied, and only then are the assignments made. For a swap of a and b
// in block 120 the result is let a_c120 = a; let b_c120 = b; a = b_c120; b = a_c120, where
// assigning directly would leave both with the same value.
bool FunctionEmitter::EmitPhiWrites(const BlockInfo& block) {
    // A parallel assignment: a phi that is both read and written here is read through a copy.
    std::vector<std::pair<uint32_t, uint32_t>> worklist;
    for (const auto& write : block.phi_writes) {
        // Phis without uses have no declared variable, so a write to one would name something that
        // does not exist.
        if (RegisteredDefInfo(write.first).local->use_count > 0) {
            worklist.push_back(write);
        }
    }
    std::stable_sort(worklist.begin(), worklist.end(), [this](const auto& a, const auto& b) {
        return RegisteredDefInfo(a.first).order_index < RegisteredDefInfo(b.first).order_index;
    });
    std::unordered_set<uint32_t> read_set;
    for (const auto& write : worklist) {
        read_set.insert(write.second);
    }
    // A value still waiting to be written at its use may read a phi that this assignment
    // overwrites (i_next = i + 1; s_next = s + i): name it now, so that every read comes before
    // the first write.
    for (const auto& write : worklist) {
        const TypedExpression* deferred = deferred_values_.Find(write.second);
        if (deferred == nullptr) {
            continue;
        }
        // Copied before the erase, which removes the table entry that the pointer refers to. Once
        // erased and named, the value is read by name in the last round; a second phi taking the
        // same value finds nothing pending here and uses that name too.
        const TypedExpression value = *deferred;
        deferred_values_.Erase(write.second);
        const ast::Let* let = parser_.MakeLetFor(write.second, value.expression);
        AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, let));
        named_value_types_.Emplace(write.second, value.type);
    }
    std::unordered_map<uint32_t, std::string> copies;
    for (const auto& write : worklist) {
        // A phi written through its second variable is not overwritten here.
        if (read_set.count(write.first) == 0 || copies.count(write.first) != 0 ||
            phi_next_names_.count(write.first) != 0) {
            continue;
        }
        const std::string name = namer_.GetName(write.first);
        const std::string copy = namer_.TakeDerivedName(name + "_c" + std::to_string(block.id));
        copies.emplace(write.first, copy);
        const auto* let = builder_.Create<ast::Let>(Source{}, builder_.Ident(Source{}, copy),
                                                    nullptr, builder_.Expr(name),
                                                    lumo::Vector<const ast::Attribute*, 1>{});
        AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, let));
    }
    for (const auto& [phi_id, value_id] : worklist) {
        const ast::Expression* value = nullptr;
        // A value that was copied is read from the copy, as its variable may have been overwritten
        // by an earlier assignment in this loop.
        if (auto it = copies.find(value_id); it != copies.end()) {
            value = builder_.Expr(it->second);
        } else {
            value = ExpressionForId(value_id).expression;
            if (value == nullptr) {
                return false;
            }
        }
        auto next = phi_next_names_.find(phi_id);
        const std::string target =
            next != phi_next_names_.end() ? next->second : namer_.GetName(phi_id);
        AppendStatement(
            builder_.Create<ast::AssignmentStatement>(Source{}, builder_.Expr(target), value));
    }
    return parser_.success();
}

// The hoisted variable has to be tried first: a let of the same name at this point would be local
// to the inner scope and leave the outer variable unset. An empty value falls through to
// EmitLetDefinition, which reports the failure.
bool FunctionEmitter::EmitLetOrHoistedWrite(const SpirvInstruction& inst, TypedExpression value) {
    if (AssignToHoistedVar(inst, value)) {
        return true;
    }
    return EmitLetDefinition(inst, value);
}

bool FunctionEmitter::AssignToHoistedVar(const SpirvInstruction& inst, TypedExpression value) {
    const DefInfo* info = DefInfoFor(inst.result_id());
    // False does not by itself mean an error, only that nothing was written and the caller has to
    // define the value another way.
    if (info == nullptr || !info->needs_hoisted_var || !value) {
        return false;
    }
    AppendStatement(builder_.Create<ast::AssignmentStatement>(
        Source{}, builder_.Expr(parser_.SymbolOf(inst.result_id())), value.expression));
    return true;
}

bool FunctionEmitter::EmitLetDefinition(const SpirvInstruction& inst, TypedExpression value) {
    if (!value) {
        return false;
    }
    const DefInfo* info = DefInfoFor(inst.result_id());
    // Succeeds without a statement, because a pointer of this kind gets no let of its own.
    if (info != nullptr && info->skip_kind == SkipKind::kSinkPointer) {
        return true;
    }
    // An access to memory is a reference in WGSL, while a let that stands for a SPIR-V pointer
    // must hold the address. The conversion can fail, hence the second check of the value.
    value = TakeAddressIfPointerResult(value, &inst);
    if (!value) {
        return false;
    }
    // The type is completed with the pointer data recorded for this id, so that later users of the
    // name see the right address space and access.
    value.type = ApplyPointerInfo(value.type, inst.result_id());
    const ast::Let* let = parser_.MakeLetFor(inst.result_id(), value.expression);
    if (let == nullptr) {
        return false;
    }
    AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, let));
    named_value_types_.Emplace(inst.result_id(), value.type);
    return parser_.success();
}

}  // namespace lumo::spirv::reader::ast_parser
