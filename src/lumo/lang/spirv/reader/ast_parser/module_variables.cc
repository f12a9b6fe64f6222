// Module-scope variables, and the declarations of variables, parameters and lets that the
// function emitter shares.

#include <algorithm>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"

#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/var.h"

namespace lumo::spirv::reader::ast_parser {

// Turns the SPIR-V module's variables into WGSL module-scope declarations and supplies the helpers
// that build variables, parameters and lets. CheckModulePointers rejects pointer values at module
// scope that are not variables; DeclareModuleVariables then finds each store type, initializer and
// address space and hands them to NewVariableDecl. Initializers that WGSL cannot express are
// queued in run_time_initializers_ for the entry points to assign. Errors go through fail_stream_,
// and success_flag_ makes the two module passes stop or return false once something has failed.
bool ASTParser::CheckModulePointers() {
    if (!success_flag_) {
        return false;
    }
    for (const SpirvInstruction* inst : module_->types_values()) {
        const SpirvInstruction* type = module_->GetDef(inst->type_id());
        if (type == nullptr || type->opcode() != spv::Op::OpTypePointer) {
            continue;
        }
        switch (inst->opcode()) {
            case spv::Op::OpVariable:
                break;
            case spv::Op::OpUndef:
                return fail_stream_.Fail() << "undef pointer is not valid: " << module_->Text(inst);
            case spv::Op::OpConstantNull:
                return fail_stream_.Fail() << "null pointer is not valid: " << module_->Text(inst);
            default:
                return fail_stream_.Fail()
                       << "module-scope pointer is not valid: " << module_->Text(inst);
        }
    }
    return success_flag_;
}

// Variables are declared in module order, except the gl_PerVertex one, which is only noted in the
// loop and declared last as a plain position variable. Declared variables are also recorded in
// module_variables_ with their address space and access.
bool ASTParser::DeclareModuleVariables() {
    if (!success_flag_) {
        return false;
    }
    for (const SpirvInstruction* var : module_->types_values()) {
        if (var->opcode() != spv::Op::OpVariable) {
            continue;
        }
        const uint32_t storage_class = var->GetSingleWordInOperand(0);
        // The initializer is an optional second operand. Zero can stand for none because SPIR-V
        // has no id 0.
        const uint32_t init_id = var->NumInOperands() > 1 ? var->GetSingleWordInOperand(1) : 0;
        // The type id alone is not enough: the variable must also be an Input or Output to be
        // taken as the built-in block.
        if (per_vertex_.pointer_type_id != 0 && var->type_id() == per_vertex_.pointer_type_id &&
            (storage_class == static_cast<uint32_t>(spv::StorageClass::Input) ||
             storage_class == static_cast<uint32_t>(spv::StorageClass::Output))) {
            if (per_vertex_.per_vertex_var_id != 0) {
                return fail_stream_.Fail()
                       << "unsupported: multiple Position built-in variables in the same module";
            }
            per_vertex_.per_vertex_var_id = var->result_id();
            per_vertex_.per_vertex_var_init_id = init_id;
            continue;
        }
        core::AddressSpace address_space = enum_mapper_.MapStorageClass(storage_class);
        if (!success_flag_) {
            // The mapping said why.
            return false;
        }
        switch (address_space) {
            case core::AddressSpace::kFunction:
            case core::AddressSpace::kPixelLocal:
            case core::AddressSpace::kPushConstant:
                return fail_stream_.Fail() << "invalid SPIR-V storage class " << storage_class
                                           << " for module scope variable: " << module_->Text(var);
            case core::AddressSpace::kUndefined:
            case core::AddressSpace::kIn:
            case core::AddressSpace::kOut:
            case core::AddressSpace::kHandle:
            case core::AddressSpace::kPrivate:
            case core::AddressSpace::kStorage:
            case core::AddressSpace::kUniform:
            case core::AddressSpace::kWorkgroup:
                break;
        }
        const Type* store_type = nullptr;
        // The SPIR-V type of a handle does not settle its WGSL type, as an image declared with
        // Depth 0 may be sampled with a depth reference. GetHandleType therefore works from the
        // variable.
        if (storage_class == static_cast<uint32_t>(spv::StorageClass::UniformConstant)) {
            store_type = GetHandleType(var);
            if (store_type == nullptr) {
                return false;
            }
        } else {
            const Type* type = ConvertType(var->type_id());
            if (type == nullptr) {
                return fail_stream_.Fail() << "internal error: failed to register Lumo AST type "
                                              "for SPIR-V type with ID: "
                                           << var->type_id();
            }
            const auto* ptr = type->As<Pointer>();
            if (ptr == nullptr) {
                return fail_stream_.Fail() << "variable with ID " << var->result_id()
                                           << " has non-pointer type " << var->type_id();
            }
            LUMO_ASSERT(ptr->store_type != nullptr);
            store_type = ptr->store_type;
            // From here on the address space of the converted pointer type counts, not the one
            // mapped from the storage class above.
            address_space = ptr->address_space;
        }
        const ast::Expression* initializer = nullptr;
        // Remembers the length of the queue before the initializer is made, so that an entry added
        // for this variable can be taken back if the variable is dropped.
        const size_t run_time_count = run_time_initializers_.size();
        if (init_id != 0) {
            initializer = ModuleVariableInitializer(var->result_id(), init_id);
        }
        const ast::Var* decl =
            NewVariableDecl(var->result_id(), address_space, store_type, initializer, {});
        if (decl == nullptr) {
            // Dropped: nothing assigns it either.
            run_time_initializers_.resize(run_time_count);
            continue;
        }
        builder_.AST().AddGlobalVariable(decl);
        // The address space recorded here stays as it is for handles, since NewVariableDecl clears
        // only its own copy.
        module_variables_.emplace(
            var->result_id(),
            ModuleVariable{decl, address_space,
                           StorageAccessFor(var->result_id(), store_type, address_space)});
    }
    // Only the position member of the block survives, as a private variable of that member's type,
    // under the id of the whole block variable.
    if (per_vertex_.per_vertex_var_id != 0 && success_flag_) {
        const uint32_t id = per_vertex_.per_vertex_var_id;
        namer_.SuggestName(id, "gl_Position");
        const ast::Expression* initializer = nullptr;
        if (per_vertex_.per_vertex_var_init_id != 0) {
            const SpirvInstruction* init = module_->GetDef(per_vertex_.per_vertex_var_init_id);
            // One constituent has to be picked out of the initializer, so it must list them; a
            // null constant, for example, is refused.
            if (init == nullptr || (init->opcode() != spv::Op::OpConstantComposite &&
                                    init->opcode() != spv::Op::OpSpecConstantComposite)) {
                return fail_stream_.Fail()
                       << "unsupported: gl_PerVertex initializer is not a composite constant: "
                       << (init != nullptr ? module_->Text(init) : std::string("<none>"));
            }
            // The in-operands of a composite constant are its constituents in member order, so the
            // member index selects directly: index 0 gives the first one.
            initializer = ModuleVariableInitializer(
                id, init->GetSingleWordInOperand(per_vertex_.position_member_index));
        }
        const Type* type = ConvertType(per_vertex_.position_member_type_id);
        const core::AddressSpace address_space = core::AddressSpace::kPrivate;
        const ast::Var* decl = NewVariableDecl(id, address_space, type, initializer, {});
        // If the variable was dropped, its queued assignment must go too. The id is checked
        // because the last entry may belong to a variable declared earlier, whose assignment has
        // to stay.
        if (decl == nullptr && !run_time_initializers_.empty() &&
            run_time_initializers_.back().var_id == id) {
            run_time_initializers_.pop_back();
        }
        if (decl != nullptr) {
            builder_.AST().AddGlobalVariable(decl);
            module_variables_.emplace(
                id, ModuleVariable{decl, address_space, core::Access::kUndefined});
        }
    }
    // A null declaration in the loop does not end it, so an error raised there is reported through
    // this flag.
    return success_flag_;
}

// A null result for a non-finite value is not a failure: the variable is declared without an
// initializer and with its type written out.
const ast::Expression* ASTParser::ModuleVariableInitializer(uint32_t var_id, uint32_t init_id) {
    if (HoldsNonFiniteFloat(init_id)) {
        // A module-scope initializer is a const-expression, which cannot be a NaN or an
        // infinity: each entry point assigns the value, computed at run time, first.
        run_time_initializers_.push_back({var_id, init_id});
        return nullptr;
    }
    return MakeConstantExpression(init_id).expression;
}

// Returns null both on an error and when the variable is to be dropped, so callers cannot tell
// them apart from the result and must look at success_flag_.
const ast::Var* ASTParser::NewVariableDecl(uint32_t id,
                                           core::AddressSpace address_space,
                                           const Type* store_type,
                                           const ast::Expression* initializer,
                                           PipelineAttributes attributes) {
    if (store_type == nullptr) {
        fail_stream_.Fail() << "internal error: can't make ast::Variable for null type";
        return nullptr;
    }
    if (address_space == core::AddressSpace::kHandle) {
        // Handle variables carry no address space.
        address_space = core::AddressSpace::kUndefined;
    }
    // The store type is passed by address and may be replaced, so the access and the written type
    // below must be worked out after this call.
    if (!VariableAttributesFor(id, &store_type, attributes,
                               /* transfer */ address_space != core::AddressSpace::kPrivate)) {
        return nullptr;
    }
    const core::Access access = StorageAccessFor(id, store_type, address_space);
    const Symbol name = builder_.Sym(namer_.GetName(id));
    // With an initializer the type is left out, and WGSL infers it from the expression.
    const ast::IdentifierExpression* type =
        initializer == nullptr ? store_type->Build(builder_).expr : nullptr;
    const ast::Expression* space_expr =
        address_space == core::AddressSpace::kUndefined ? nullptr : builder_.Expr(address_space);
    const ast::Expression* access_expr =
        access == core::Access::kUndefined ? nullptr : builder_.Expr(access);
    return builder_.Create<ast::Var>(Source{}, builder_.Ident(Source{}, name), type, space_expr,
                                     access_expr, initializer, std::move(attributes.list));
}

// Unlike a variable, a parameter always has its type written out. Null means that the attributes
// ruled the parameter out.
const ast::Parameter* ASTParser::NewParameterDecl(uint32_t id,
                                                  const Type* type,
                                                  PipelineAttributes attributes) {
    if (!VariableAttributesFor(id, &type, attributes, /* transfer */ false)) {
        return nullptr;
    }
    const Symbol name = builder_.Sym(namer_.GetName(id));
    return builder_.Create<ast::Parameter>(Source{}, builder_.Ident(Source{}, name),
                                           type->Build(builder_).expr, std::move(attributes.list));
}

// The symbol is looked up once per id and then reused, so a name changed after the first call for
// an id below the limit would not be seen here.
Symbol ASTParser::SymbolOf(uint32_t id) {
    // Ids are dense below the module's bound: a table beats hashing the name again.
    constexpr uint32_t kTableLimit = 1u << 22;
    // The limit is 4194304. Larger ids take the slower path, so that one huge id cannot force a
    // huge table.
    if (id >= kTableLimit) {
        return builder_.Sym(namer_.GetName(id));
    }
    if (id >= id_symbols_.size()) {
        // Doubling keeps repeated growth cheap. With 100 entries, id 150 grows the table to 200,
        // while id 500 grows it to 501.
        id_symbols_.resize(std::max<size_t>(size_t{id} + 1, id_symbols_.size() * 2));
    }
    // The reference is taken after the resize, which may move the entries.
    Symbol& symbol = id_symbols_[id];
    if (!symbol.IsValid()) {
        symbol = builder_.Sym(namer_.GetName(id));
    }
    return symbol;
}

// The let has no written type, so the initializer determines it and must not be null.
const ast::Let* ASTParser::MakeLetFor(uint32_t id, const ast::Expression* initializer) {
    const Symbol name = SymbolOf(id);
    return builder_.Create<ast::Let>(Source{}, builder_.Ident(Source{}, name), nullptr, initializer,
                                     lumo::Vector<const ast::Attribute*, 1>{});
}

// Only storage variables have an access mode. A NonWritable variable is read-only whatever its
// type; otherwise a struct listed as read-only decides, and anything else is read_write.
core::Access ASTParser::StorageAccessFor(uint32_t id,
                                         const Type* store_type,
                                         core::AddressSpace address_space) const {
    if (address_space != core::AddressSpace::kStorage) {
        return core::Access::kUndefined;
    }
    if (non_writable_var_ids_.count(id) != 0) {
        return core::Access::kRead;
    }
    if (const auto* named = store_type->As<Named>()) {
        return read_only_struct_names_.count(named->name) != 0 ? core::Access::kRead
                                                               : core::Access::kReadWrite;
    }
    return core::Access::kReadWrite;
}

}  // namespace lumo::spirv::reader::ast_parser
