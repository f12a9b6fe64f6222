// The lowering of a resolved WGSL program into core IR: module-scope declarations, functions,
// statements and (without recursion over the expression tree) expressions.

#include "lumo/lang/wgsl/reader/program_to_ir/program_to_ir.h"

#include <iterator>
#include <optional>
#include <utility>
#include <variant>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/intrinsic/table_data.h"
#include "lumo/lang/core/ir/access.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/switch.h"
#include "lumo/lang/core/ir/terminator.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/clone_context.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/literal_expression.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"
#include "lumo/lang/wgsl/ir/builtin_call.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/info.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/switch_statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::wgsl::reader {
namespace {

namespace ir = core::ir;

class Impl {
  public:
    /// Lowers @p program into @p out, an empty module, listing in @p builtin_calls the WGSL
    /// builtin calls made.
    Impl(const Program& program, ir::Module& out, Vector<wgsl::ir::BuiltinCall*, 16>& builtin_calls)
        : program_(program),
          sem_(program.Sem()),
          builtin_calls_(builtin_calls),
          mod(out),
          type_ctx_{{&program.Symbols()}, {&mod.symbols, &mod.Types()}},
          clone_ctx_{type_ctx_, mod.constant_values} {}

    /// Lowers every declaration into `mod`. @returns false when a diagnostic error was raised.
    bool Build() {
        const auto* sem_module = program_.Sem().Module();
        for (const ast::Node* decl : sem_module->DependencyOrderedDeclarations()) {
            if (const auto* var = decl->As<ast::Variable>()) {
                ir::Block* saved = current_block_;
                current_block_ = mod.root_block;
                EmitVariable(var);
                current_block_ = saved;
            } else if (const auto* fn = decl->As<ast::Function>()) {
                EmitFunction(fn);
            }
            // Structures, aliases, directives and const_assert lower to nothing.
        }
        return !diagnostics_.ContainsErrors();
    }

    const diag::List& Diagnostics() const { return diagnostics_; }

  private:
    const Program& program_;
    /// The program's semantic information, asked for at nearly every node.
    const sem::Info& sem_;
    /// Each WGSL builtin call made, in the order made (see ProgramToIR).
    Vector<wgsl::ir::BuiltinCall*, 16>& builtin_calls_;

  public:
    ir::Module& mod;

  private:
    ir::Builder builder_{mod};
    core::type::CloneContext type_ctx_;
    core::constant::CloneContext clone_ctx_;
    Vector<ir::ControlInstruction*, 8> control_stack_;
    ir::Block* current_block_ = nullptr;
    ir::Function* current_function_ = nullptr;
    /// The functions, by name: a call's target is found by its name (in a valid program, the name
    /// a call uses is never shadowed where the call is).
    Hashmap<Symbol, ir::Value*, 16> functions_;
    /// The value of each var, let, override and parameter in scope, by declaration: an identifier
    /// names the declaration the resolver found, so one lookup finds its value at any depth.
    Hashmap<const ast::Variable*, ir::Value*, 32> values_;
    /// The keys of values_, in the order bound, and where each open scope's keys begin: a closed
    /// scope's declarations leave values_, which holds only those in scope.
    Vector<const ast::Variable*, 32> declared_;
    Vector<size_t, 16> scope_marks_;
    diag::List diagnostics_;
    /// The IR type of each override-sized array type a variable was declared with.
    Hashmap<const core::type::Type*, const core::type::Type*, 4> override_arrays_;
    /// The IR value of each override declared so far.
    Hashmap<const sem::Variable*, ir::Value*, 8> override_values_;
    /// The IR type of each program type cloned so far (override-sized arrays aside). The IR's
    /// type manager gives a clone of the same type the same type every time, but finds it only
    /// after building the clone again (each member of a structure) and hashing it.
    Hashmap<const core::type::Type*, const core::type::Type*, 32> cloned_types_;
    /// The last entry of cloned_types_ asked for: neighbouring expressions mostly have one type.
    struct {
        const core::type::Type* from = nullptr;
        const core::type::Type* to = nullptr;
    } last_cloned_;
    /// The module's constant of each program constant value cloned so far.
    Hashmap<const core::constant::Value*, ir::Constant*, 32> cloned_constants_;
    /// The module's u32 constants 0 to 15, once made.
    ir::Constant* small_u32_constants_[16] = {};
    /// The module's i32 constant 1, once made.
    ir::Constant* i32_one_ = nullptr;

    /// A reference to one element of a vector in memory: the pointer to the whole vector and the
    /// element's index. Such an element is read with LoadVectorElement and written with
    /// StoreVectorElement, never reached through an Access.
    struct VectorRefElementAccess {
        ir::Value* vector = nullptr;
        ir::Value* index = nullptr;
    };

    /// The result of lowering an expression: a value (null when lowering failed) or a vector
    /// element reference.
    using ExprResult = std::variant<ir::Value*, VectorRefElementAccess>;

    /// Pushes a scope and a control instruction; pops both when destroyed.
    struct ControlStackScope {
        ControlStackScope(Impl* impl, ir::ControlInstruction* ctrl) : impl_(impl) {
            impl_->PushScope();
            impl_->control_stack_.Push(ctrl);
        }
        ~ControlStackScope() {
            impl_->control_stack_.Pop();
            impl_->PopScope();
        }
        Impl* impl_;
    };

    /// Swaps in a block as current and restores the previous one when destroyed.
    struct BlockScope {
        BlockScope(Impl* impl, ir::Block* block) : impl_(impl), saved_(impl->current_block_) {
            impl_->current_block_ = block;
        }
        ~BlockScope() { impl_->current_block_ = saved_; }
        Impl* impl_;
        ir::Block* saved_;
    };

    /// @returns @p ty in the module's type manager. An override-sized array (and a pointer to
    /// one) becomes an IR array whose count is an IR value (see EmitOverrideSizedArray).
    const core::type::Type* CloneType(const core::type::Type* ty) {
        // Only a type cloned below is remembered, never an override-sized array.
        if (ty == last_cloned_.from) {
            return last_cloned_.to;
        }
        if (IsOverrideSizedArray(ty)) {
            return OverrideSizedArrayType(ty->As<core::type::Array>());
        }
        if (const auto* ptr = ty->As<core::type::Pointer>();
            ptr && IsOverrideSizedArray(ptr->StoreType())) {
            const auto* arr = OverrideSizedArrayType(ptr->StoreType()->As<core::type::Array>());
            return mod.Types().ptr(ptr->AddressSpace(), arr, ptr->Access());
        }
        const core::type::Type* clone =
            cloned_types_.GetOrAdd(ty, [&] { return CloneFromParts(ty); });
        last_cloned_ = {ty, clone};
        return clone;
    }

    /// The clone of @p ty, a pointer, reference, array or structure made from the clones of its
    /// parts, which CloneType() finds once made: ty->Clone() would clone every part again, all of
    /// a structure's members for each pointer or array holding it (and make new members each
    /// time). The parts are cloned in the order Clone() clones them, so the module's symbols and
    /// types are made in the same order; the other types are cloned whole.
    const core::type::Type* CloneFromParts(const core::type::Type* ty) {
        core::type::Manager& types = mod.Types();
        if (const auto* ptr = ty->As<core::type::Pointer>()) {
            return types.Get<core::type::Pointer>(ptr->AddressSpace(), ClonePart(ptr->StoreType()),
                                                  ptr->Access());
        }
        if (const auto* ref = ty->As<core::type::Reference>()) {
            return types.Get<core::type::Reference>(ref->AddressSpace(),
                                                    ClonePart(ref->StoreType()), ref->Access());
        }
        if (const auto* arr = ty->As<core::type::Array>()) {
            const core::type::Type* element = ClonePart(arr->ElemType());
            const core::type::ArrayCount* count = arr->Count()->Clone(type_ctx_);
            return types.Get<core::type::Array>(element, count, arr->Align(), arr->Size(),
                                                arr->Stride(), arr->ImplicitStride());
        }
        if (const auto* str = ty->As<core::type::Struct>()) {
            const Symbol name = type_ctx_.dst.st->Register(str->Name().NameView());
            Vector<const core::type::StructMember*, 4> members;
            for (const core::type::StructMember* member : str->Members()) {
                const Symbol member_name = type_ctx_.dst.st->Register(member->Name().NameView());
                const core::type::Type* member_type = ClonePart(member->Type());
                members.Push(types.Get<core::type::StructMember>(
                    member_name, member_type, member->Index(), member->Offset(), member->Align(),
                    member->Size(), member->Attributes()));
            }
            return types.Get<core::type::Struct>(name, std::move(members), str->Align(),
                                                 str->Size(), str->SizeNoPadding(),
                                                 str->IsInternal());
        }
        return ty->Clone(type_ctx_);
    }

    /// A part of a type being cloned: cloned as Clone() clones it when it is (or points at) an
    /// override-sized array, which only CloneType() itself turns into an IR array.
    const core::type::Type* ClonePart(const core::type::Type* part) {
        const auto* view = part->As<core::type::MemoryView>();
        if (IsOverrideSizedArray(view ? view->StoreType() : part)) {
            return part->Clone(type_ctx_);
        }
        return CloneType(part);
    }

    /// EmitOverrideSizedArray for a type met outside a variable declaration (a pointer
    /// parameter's store type). When its count could not be lowered the lowering has already
    /// failed, and a runtime-sized array stands in for it.
    const core::type::Type* OverrideSizedArrayType(const core::type::Array* arr) {
        if (const core::type::Type* ir_arr = EmitOverrideSizedArray(arr)) {
            return ir_arr;
        }
        if (!diagnostics_.ContainsErrors()) {
            LUMO_UNREACHABLE() << "no value for the count of " << arr->FriendlyName();
        }
        return mod.Types().runtime_array(CloneType(arr->ElemType()));
    }

    /// The module's constant of @p value, a constant value of the program. The program's values
    /// are interned, so each is cloned and looked up in the module once: the same few constants
    /// (0, 1, 1.0) are met all over a program.
    ir::Constant* CloneConstant(const core::constant::Value* value) {
        if (ir::Constant* const* cloned = cloned_constants_.Get(value)) {
            return *cloned;
        }
        const core::constant::Value* clone = value->Clone(clone_ctx_);
        ir::Constant* constant = clone ? builder_.Constant(clone) : nullptr;
        if (constant != nullptr) {
            cloned_constants_.Add(value, constant);
        }
        return constant;
    }

    /// The module's u32 constant @p value; the small ones (the indices of members and vector
    /// elements) are kept once made.
    ir::Constant* U32Constant(uint32_t value) {
        if (value >= std::size(small_u32_constants_)) {
            return builder_.Constant(core::u32(value));
        }
        ir::Constant*& constant = small_u32_constants_[value];
        if (constant == nullptr) {
            constant = builder_.Constant(core::u32(value));
        }
        return constant;
    }

    /// The constant 1 an increment or decrement of a value of type @p ty adds: an i32 or a u32.
    /// Kept once made, as every loop counter's step asks for it.
    ir::Constant* IncrementStep(const core::type::Type* ty) {
        if (!ty->Is<core::type::I32>()) {
            return U32Constant(1);
        }
        if (i32_one_ == nullptr) {
            i32_one_ = builder_.Constant(core::i32(1));
        }
        return i32_one_;
    }

    diag::Diagnostic& AddError(const Source& source) { return diagnostics_.AddError(source); }

    template <typename T>
    T* Append(T* inst) {
        current_block_->Append(inst);
        return inst;
    }

    bool NeedTerminator() const {
        return current_block_ != nullptr &&
               (current_block_->IsEmpty() || !current_block_->Back()->Is<ir::Terminator>());
    }

    void SetTerminator(ir::Terminator* terminator) {
        LUMO_ASSERT(current_block_);
        LUMO_ASSERT(!current_block_->Terminator());
        current_block_->Append(terminator);
        current_block_ = nullptr;
    }

    /// Every statement of a valid program has at least one behaviour; an empty set is read as
    /// {Next} so that an incompletely analysed statement never cuts its list short.
    static bool Has(const sem::Behaviors& behaviors, sem::Behavior b) {
        if (behaviors.IsEmpty()) {
            return b == sem::Behavior::kNext;
        }
        return behaviors.Contains(b);
    }

    std::optional<sem::Behaviors> BehaviorsOf(const ast::Statement* stmt) const {
        const auto* s = sem_.Get<sem::Statement>(stmt);
        return s ? std::optional<sem::Behaviors>(s->Behaviors()) : std::nullopt;
    }

    // ---------------------------------------------------------------------------------------------
    // Functions
    // ---------------------------------------------------------------------------------------------

    void EmitFunction(const ast::Function* ast_fn) {
        LUMO_ASSERT(control_stack_.IsEmpty());
        const auto* sem_fn = sem_.Get<sem::Function>(ast_fn);
        const core::type::Type* ret = CloneType(sem_fn->ReturnType());
        ir::Function* fn = builder_.Function(ast_fn->name->symbol.NameView(), ret);
        current_function_ = fn;
        functions_.Replace(ast_fn->name->symbol, fn);

        switch (ast_fn->PipelineStage()) {
            case ast::PipelineStage::kVertex:
                fn->SetStage(ir::Function::PipelineStage::kVertex);
                break;
            case ast::PipelineStage::kFragment:
                fn->SetStage(ir::Function::PipelineStage::kFragment);
                break;
            case ast::PipelineStage::kCompute: {
                fn->SetStage(ir::Function::PipelineStage::kCompute);
                const ast::WorkgroupAttribute* wg = nullptr;
                for (const ast::Attribute* attr : ast_fn->attributes) {
                    if (const auto* w = attr->As<ast::WorkgroupAttribute>()) {
                        wg = w;
                    }
                }
                if (wg == nullptr) {
                    LUMO_ICE() << "Missing workgroup attribute for compute entry point.";
                }
                BlockScope root(this, mod.root_block);
                ir::Value* x = EmitValueExpression(wg->x);
                auto fallback = [&]() -> ir::Value* {
                    if (x && x->Type()->IsUnsignedIntegerScalar()) {
                        return builder_.Constant(core::u32(1));
                    }
                    return builder_.Constant(core::i32(1));
                };
                ir::Value* z = wg->z ? EmitValueExpression(wg->z) : fallback();
                ir::Value* y = wg->y ? EmitValueExpression(wg->y) : fallback();
                fn->SetWorkgroupSize(x, y, z);
                break;
            }
            case ast::PipelineStage::kNone:
                break;
        }

        if (fn->IsEntryPoint()) {
            // Named so that a second builtin reads as the broken invariant it is.
            struct {
                core::InterfaceAttributes& attributes;
            } return_{fn->ReturnAttributes()};
            for (const ast::Attribute* attr : ast_fn->return_type_attributes) {
                if (const auto* interp = attr->As<ast::InterpolateAttribute>()) {
                    return_.attributes.interpolation =
                        core::Interpolation{interp->type, interp->sampling};
                } else if (attr->Is<ast::InvariantAttribute>()) {
                    return_.attributes.invariant = true;
                } else if (const auto* b = attr->As<ast::BuiltinAttribute>()) {
                    LUMO_ASSERT(!return_.attributes.builtin.has_value());
                    return_.attributes.builtin = b->builtin;
                }
            }
            return_.attributes.location = sem_fn->ReturnLocation();
        }

        PushScope();
        Vector<ir::FunctionParam*, 8> params;
        for (const ast::Parameter* p : ast_fn->params) {
            const auto* sem_p = sem_.Get<sem::Parameter>(p);
            ir::FunctionParam* param =
                builder_.FunctionParam(p->name->symbol.NameView(), CloneType(sem_p->Type()));
            core::InterfaceAttributes& attributes_ = param->Attributes();
            for (const ast::Attribute* attr : p->attributes) {
                if (const auto* interp = attr->As<ast::InterpolateAttribute>()) {
                    attributes_.interpolation = core::Interpolation{interp->type, interp->sampling};
                } else if (attr->Is<ast::InvariantAttribute>()) {
                    attributes_.invariant = true;
                } else if (const auto* b = attr->As<ast::BuiltinAttribute>()) {
                    LUMO_ASSERT(!attributes_.builtin.has_value());
                    attributes_.builtin = b->builtin;
                }
                attributes_.location = sem_p->Location();
                attributes_.color = sem_p->Color();
            }
            Declare(p, param);
            params.Push(param);
        }
        fn->SetParams(params);

        {
            BlockScope body(this, fn->Block());
            PushScope();
            EmitStatements(ast_fn->body->statements);
            PopScope();
            if (NeedTerminator()) {
                const std::optional<sem::Behaviors> behaviors = BehaviorsOf(ast_fn->body);
                if (!behaviors || Has(*behaviors, sem::Behavior::kNext)) {
                    SetTerminator(builder_.Return(fn));
                } else {
                    SetTerminator(builder_.Unreachable());
                }
            }
            LUMO_ASSERT(control_stack_.IsEmpty());
        }
        current_function_ = nullptr;
        PopScope();
    }

    // ---------------------------------------------------------------------------------------------
    // Statements
    // ---------------------------------------------------------------------------------------------

    void EmitStatements(VectorRef<const ast::Statement*> stmts) {
        for (const ast::Statement* stmt : stmts) {
            EmitStatement(stmt);
            if (const std::optional<sem::Behaviors> b = BehaviorsOf(stmt)) {
                if (!Has(*b, sem::Behavior::kNext)) {
                    break;
                }
            }
        }
    }

    void EmitBlock(const ast::BlockStatement* block) {
        PushScope();
        EmitStatements(block->statements);
        PopScope();
    }

    void EmitStatement(const ast::Statement* stmt) {
        if (const auto* a = stmt->As<ast::AssignmentStatement>()) {
            EmitAssignment(a);
        } else if (const auto* b = stmt->As<ast::BlockStatement>()) {
            EmitBlock(b);
        } else if (stmt->Is<ast::BreakStatement>()) {
            EmitBreak();
        } else if (const auto* c = stmt->As<ast::CallStatement>()) {
            (void)EmitValueExpression(c->expr);
        } else if (const auto* ca = stmt->As<ast::CompoundAssignmentStatement>()) {
            ExprResult lhs = EmitExpression(ca->lhs);
            ir::Value* rhs = EmitValueExpression(ca->rhs);
            if (rhs) {
                EmitCompoundAssignment(lhs, rhs, ca->op);
            }
        } else if (stmt->Is<ast::ContinueStatement>()) {
            EmitContinue();
        } else if (stmt->Is<ast::DiscardStatement>()) {
            Append(builder_.Discard());
        } else if (const auto* i = stmt->As<ast::IfStatement>()) {
            EmitIf(i);
        } else if (const auto* l = stmt->As<ast::LoopStatement>()) {
            EmitLoop(l);
        } else if (const auto* f = stmt->As<ast::ForLoopStatement>()) {
            EmitForLoop(f);
        } else if (const auto* w = stmt->As<ast::WhileStatement>()) {
            EmitWhile(w);
        } else if (const auto* r = stmt->As<ast::ReturnStatement>()) {
            if (r->value) {
                ir::Value* v = EmitValueExpression(r->value);
                if (!v) {
                    return;
                }
                SetTerminator(builder_.Return(current_function_, v));
            } else {
                SetTerminator(builder_.Return(current_function_));
            }
        } else if (const auto* sw = stmt->As<ast::SwitchStatement>()) {
            EmitSwitch(sw);
        } else if (const auto* bi = stmt->As<ast::BreakIfStatement>()) {
            EmitBreakIf(bi);
        } else if (const auto* d = stmt->As<ast::VariableDeclStatement>()) {
            EmitVariable(d->variable);
        } else if (const auto* id = stmt->As<ast::IncrementDecrementStatement>()) {
            ExprResult lhs = EmitExpression(id->lhs);
            const auto* ty = program_.TypeOf(id->lhs)->UnwrapRef();
            EmitCompoundAssignment(
                lhs, IncrementStep(ty),
                id->increment ? core::BinaryOp::kAdd : core::BinaryOp::kSubtract);
        } else if (stmt->Is<ast::ConstAssert>()) {
            // Nothing to lower.
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << stmt->TypeInfo().name;
        }
    }

    void EmitSwitch(const ast::SwitchStatement* stmt) {
        ir::Value* cond = EmitValueExpression(stmt->condition);
        if (!cond) {
            return;
        }
        ir::Switch* sw = Append(builder_.Switch(cond));
        ControlStackScope scope(this, sw);
        const auto* sem_switch = sem_.Get<sem::SwitchStatement>(stmt);
        for (const sem::CaseStatement* c : sem_switch->Cases()) {
            Vector<ir::Switch::CaseSelector, 4> selectors;
            for (const sem::CaseSelector* sel : c->Selectors()) {
                selectors.Push({sel->Value() ? CloneConstant(sel->Value()) : nullptr});
            }
            BlockScope block(this, builder_.Case(sw, selectors));
            EmitBlock(c->Declaration()->As<ast::CaseStatement>()->body);
            if (NeedTerminator()) {
                SetTerminator(builder_.ExitSwitch(sw));
            }
        }
    }

    void EmitBreakIf(const ast::BreakIfStatement* stmt) {
        ir::Loop* loop = nullptr;
        for (size_t i = control_stack_.Length(); i > 0 && !loop; i--) {
            loop = control_stack_[i - 1]->As<ir::Loop>();
        }
        ir::Value* cond = EmitValueExpression(stmt->condition);
        if (!cond) {
            return;
        }
        SetTerminator(builder_.BreakIf(loop, cond));
    }

    void EmitBreak() {
        for (size_t i = control_stack_.Length(); i > 0; i--) {
            ir::ControlInstruction* ctrl = control_stack_[i - 1];
            if (auto* loop = ctrl->As<ir::Loop>()) {
                SetTerminator(builder_.ExitLoop(loop));
                return;
            }
            if (auto* sw = ctrl->As<ir::Switch>()) {
                SetTerminator(builder_.ExitSwitch(sw));
                return;
            }
        }
        ir::ControlInstruction* current_control = nullptr;
        LUMO_ASSERT(current_control);
    }

    void EmitContinue() {
        for (size_t i = control_stack_.Length(); i > 0; i--) {
            if (auto* loop = control_stack_[i - 1]->As<ir::Loop>()) {
                SetTerminator(builder_.Continue(loop));
                return;
            }
        }
        ir::ControlInstruction* current_control = nullptr;
        LUMO_ASSERT(current_control);
    }

    void EmitIf(const ast::IfStatement* stmt) {
        ir::Value* cond = EmitValueExpression(stmt->condition);
        if (!cond) {
            return;
        }
        ir::If* if_ = Append(builder_.If(cond));
        ControlStackScope scope(this, if_);
        {
            BlockScope t(this, if_->True());
            EmitBlock(stmt->body);
            if (NeedTerminator()) {
                SetTerminator(builder_.ExitIf(if_));
            }
        }
        if (stmt->else_statement) {
            BlockScope f(this, if_->False());
            EmitStatement(stmt->else_statement);
            if (NeedTerminator()) {
                SetTerminator(builder_.ExitIf(if_));
            }
        }
    }

    void EmitLoop(const ast::LoopStatement* stmt) {
        ir::Loop* loop = Append(builder_.Loop());
        ControlStackScope scope(this, loop);
        const std::optional<sem::Behaviors> body_behaviors = BehaviorsOf(stmt->body);
        bool next = body_behaviors && Has(*body_behaviors, sem::Behavior::kNext);
        bool cont = body_behaviors && Has(*body_behaviors, sem::Behavior::kContinue);
        {
            BlockScope body(this, loop->Body());
            EmitStatements(stmt->body->statements);
            if (NeedTerminator()) {
                if (next) {
                    SetTerminator(builder_.Continue(loop));
                } else {
                    SetTerminator(builder_.Unreachable());
                }
            }
        }
        if (cont || next) {
            BlockScope continuing(this, loop->Continuing());
            if (stmt->continuing) {
                EmitBlock(stmt->continuing);
            }
            if (NeedTerminator()) {
                SetTerminator(builder_.NextIteration(loop));
            }
        }
    }

    /// Appends `if (cond) { exit_if } else { exit_loop }` to the current block.
    void EmitLoopCondition(ir::Loop* loop, ir::Value* cond) {
        ir::If* if_ = Append(builder_.If(cond));
        {
            BlockScope t(this, if_->True());
            SetTerminator(builder_.ExitIf(if_));
        }
        {
            BlockScope f(this, if_->False());
            SetTerminator(builder_.ExitLoop(loop));
        }
    }

    void EmitForLoop(const ast::ForLoopStatement* stmt) {
        ir::Loop* loop = Append(builder_.Loop());
        ControlStackScope scope(this, loop);
        if (stmt->initializer) {
            BlockScope init(this, loop->Initializer());
            EmitStatement(stmt->initializer);
            if (NeedTerminator()) {
                SetTerminator(builder_.NextIteration(loop));
            }
        }
        {
            BlockScope body(this, loop->Body());
            if (stmt->condition) {
                ir::Value* cond = EmitValueExpression(stmt->condition);
                if (!cond) {
                    return;
                }
                EmitLoopCondition(loop, cond);
            }
            EmitBlock(stmt->body);
            if (NeedTerminator()) {
                SetTerminator(builder_.Continue(loop));
            }
            if (stmt->continuing) {
                BlockScope continuing(this, loop->Continuing());
                EmitStatement(stmt->continuing);
                SetTerminator(builder_.NextIteration(loop));
            }
        }
    }

    void EmitWhile(const ast::WhileStatement* stmt) {
        ir::Loop* loop = Append(builder_.Loop());
        ControlStackScope scope(this, loop);
        {
            BlockScope continuing(this, loop->Continuing());
            SetTerminator(builder_.NextIteration(loop));
        }
        BlockScope body(this, loop->Body());
        ir::Value* cond = EmitValueExpression(stmt->condition);
        if (!cond) {
            return;
        }
        EmitLoopCondition(loop, cond);
        EmitStatements(stmt->body->statements);
        if (NeedTerminator()) {
            SetTerminator(builder_.Continue(loop));
        }
    }

    void EmitAssignment(const ast::AssignmentStatement* stmt) {
        if (stmt->lhs->Is<ast::PhonyExpression>()) {
            const auto* sem_rhs = sem_.Get<sem::ValueExpression>(stmt->rhs);
            if (sem_rhs == nullptr || sem_rhs->Stage() == core::EvaluationStage::kConstant) {
                return;
            }
            ir::Value* v = EmitValueExpression(stmt->rhs);
            if (!v) {
                return;
            }
            if (auto* res = v->As<ir::InstructionResult>()) {
                if (res->Instruction()->Block() != mod.root_block) {
                    return;
                }
            }
            Append(builder_.Let(v->Type()))->SetValue(v);
            return;
        }
        ExprResult lhs = EmitExpression(stmt->lhs);
        ir::Value* rhs = EmitValueExpression(stmt->rhs);
        if (!rhs) {
            return;
        }
        if (const auto* element = std::get_if<VectorRefElementAccess>(&lhs)) {
            Append(builder_.StoreVectorElement(element->vector, element->index, rhs));
        } else if (ir::Value* ptr = std::get<ir::Value*>(lhs)) {
            Append(builder_.Store(ptr, rhs));
        }
    }

    /// `lhs op= rhs`: a read, the operation typed as the value read, and a write of the result.
    void EmitCompoundAssignment(const ExprResult& lhs, ir::Value* rhs, core::BinaryOp op) {
        if (const auto* element = std::get_if<VectorRefElementAccess>(&lhs)) {
            auto* load = Append(builder_.LoadVectorElement(element->vector, element->index));
            ir::Instruction* bin = EmitBinaryOp(op, load->Result()->Type(), load->Result(), rhs);
            Append(bin);
            auto results = bin->Results();
            LUMO_ASSERT(results.Length() == 1);
            Append(builder_.StoreVectorElement(element->vector, element->index, bin->Result()));
            return;
        }
        ir::Value* ptr = std::get<ir::Value*>(lhs);
        if (ptr == nullptr) {
            return;  // The left-hand side's failure is recorded.
        }
        ir::Load* load = Append(builder_.Load(ptr));
        ir::Instruction* bin = EmitBinaryOp(op, load->Result()->Type(), load->Result(), rhs);
        Append(bin);
        auto results = bin->Results();
        LUMO_ASSERT(results.Length() == 1);
        Append(builder_.Store(ptr, bin->Result()));
    }

    // ---------------------------------------------------------------------------------------------
    // Variables
    // ---------------------------------------------------------------------------------------------

    void EmitVariable(const ast::Variable* var) {
        const auto* sem_var = sem_.Get<sem::Variable>(var);
        if (var->Is<ast::Var>()) {
            const auto* ref = sem_var->Type()->As<core::type::Reference>();
            const core::type::Type* store = nullptr;
            if (IsOverrideSizedArray(ref->StoreType())) {
                store = EmitOverrideSizedArray(ref->StoreType()->As<core::type::Array>());
                if (store == nullptr) {
                    return;  // The count's failure is recorded.
                }
            } else {
                store = CloneType(ref->StoreType());
            }
            const auto* ptr = mod.Types().ptr(ref->AddressSpace(), store, ref->Access());
            ir::Var* v = builder_.Var(ptr);
            if (var->initializer) {
                ir::Value* init = EmitValueExpression(var->initializer);
                if (!init) {
                    return;
                }
                v->SetInitializer(init);
            }
            Append(v);
            if (const auto* global = sem_var->As<sem::GlobalVariable>()) {
                if (auto bp = global->BindingPointValue()) {
                    v->SetBindingPoint(bp->group, bp->binding);
                }
                if (auto index = global->InputAttachmentIndex()) {
                    v->SetInputAttachmentIndex(*index);
                }
            }
            Bind(var, v->Result());
        } else if (var->Is<ast::Let>()) {
            ir::Value* init = EmitValueExpression(var->initializer);
            if (!init) {
                return;
            }
            ir::Let* let = builder_.Let(init->Type());
            let->SetValue(init);
            Append(let);
            Bind(var, let->Result());
        } else if (var->Is<ast::Override>()) {
            const auto* global = sem_var->As<sem::GlobalVariable>();
            ir::Override* o = builder_.Override(CloneType(sem_var->Type()));
            if (var->initializer) {
                ir::Value* init = EmitValueExpression(var->initializer);
                if (!init) {
                    return;
                }
                o->SetInitializer(init);
            }
            Append(o);
            auto id = global->Id();
            LUMO_ASSERT(id.has_value());
            o->SetOverrideId(id->value);
            Bind(var, o->Result());
            override_values_.Add(sem_var, o->Result());
        }
        // A const is folded into its uses.
    }

    static bool IsOverrideSizedArray(const core::type::Type* ty) {
        const auto* arr = ty->As<core::type::Array>();
        return arr && (arr->Count()->Is<sem::NamedOverrideArrayCount>() ||
                       arr->Count()->Is<sem::UnnamedOverrideArrayCount>());
    }

    /// The IR type of an array sized by an override, made once per array type: its count is the
    /// IR value of the override, or of the count expression lowered into the root block (such
    /// arrays are the store types of module-scope workgroup variables). Null when that value
    /// could not be lowered.
    const core::type::Type* EmitOverrideSizedArray(const core::type::Array* arr) {
        if (const core::type::Type* const* ir_arr = override_arrays_.Get(arr)) {
            return *ir_arr;
        }
        ir::Value* count = nullptr;
        if (const auto* named = arr->Count()->As<sem::NamedOverrideArrayCount>()) {
            // By declaration, not by name: a parameter may hide the override's name.
            ir::Value* const* value = override_values_.Get(named->Variable());
            count = value ? *value : nullptr;
        } else {
            const auto* unnamed = arr->Count()->As<sem::UnnamedOverrideArrayCount>();
            BlockScope root(this, mod.root_block);
            count = EmitValueExpression(unnamed->Expression()->Declaration());
        }
        if (count == nullptr) {
            return nullptr;
        }
        const auto* ir_count = mod.Types().Get<ir::type::ValueArrayCount>(count);
        const core::type::Type* ir_arr =
            mod.Types().Get<core::type::Array>(CloneType(arr->ElemType()), ir_count, arr->Align(),
                                               arr->Size(), arr->Stride(), arr->ImplicitStride());
        override_arrays_.Add(arr, ir_arr);
        return ir_arr;
    }

    /// Opens a scope for names.
    void PushScope() { scope_marks_.Push(declared_.Length()); }

    /// Closes the innermost scope: its declarations are forgotten.
    void PopScope() {
        const size_t mark = scope_marks_.Back();
        scope_marks_.Pop();
        while (declared_.Length() > mark) {
            values_.Remove(declared_.Back());
            declared_.Pop();
        }
    }

    /// Binds @p var to @p value in the innermost scope.
    void Declare(const ast::Variable* var, ir::Value* value) {
        if (values_.Replace(var, value).added) {
            declared_.Push(var);
        }
    }

    void Bind(const ast::Variable* var, ir::Value* value) {
        Declare(var, value);
        mod.SetName(value, var->name->symbol.NameView());
        RecordSource(value, var->source);
    }

    /// Gives @p value the source @p source, unless it is the result of a var, a let or a load.
    /// Sources are read by the diagnostics of the evaluation that override substitution runs on
    /// the instructions overrides reach, which stops at those three: no diagnostic names them,
    /// and a large function has tens of thousands of them (every variable and every read of one).
    void RecordSource(ir::Value* value, const Source& source) {
        if (const auto* result = value->As<ir::InstructionResult>()) {
            const ir::Instruction* inst = result->Instruction();
            if (inst != nullptr &&
                (inst->Is<ir::Load>() || inst->Is<ir::Var>() || inst->Is<ir::Let>())) {
                return;
            }
        }
        mod.SetSource(value, source);
    }

    // ---------------------------------------------------------------------------------------------
    // Expressions
    // ---------------------------------------------------------------------------------------------

    ir::Instruction* EmitBinaryOp(core::BinaryOp op,
                                  const core::type::Type* ty,
                                  ir::Value* lhs,
                                  ir::Value* rhs) {
        if (op == core::BinaryOp::kLogicalAnd || op == core::BinaryOp::kLogicalOr) {
            LUMO_ICE() << "short circuit op should have already been handled";
        }
        if (static_cast<uint32_t>(op) > static_cast<uint32_t>(core::BinaryOp::kModulo)) {
            LUMO_UNREACHABLE();
        }
        return builder_.Binary(op, ty, lhs, rhs);
    }

    /// Lowers expression trees with an explicit task stack, so that the depth of a tree costs heap
    /// memory rather than call stack. The tasks run in post-order: each expression's result is
    /// pushed on a result stack once its operands' results are there, and the task that emits the
    /// expression pops those operands' results. One emitter serves the whole lowering: a run
    /// leaves its stacks as it found them, so a run started from inside another (an override
    /// expression lowered for an array type met while lowering an expression) works above it.
    class Emitter {
      public:
        explicit Emitter(Impl* impl) : impl_(impl) {}

        ExprResult Run(const ast::Expression* root) {
            const size_t task_base = tasks_.Length();
            const size_t result_base = results_.Length();
            const size_t block_base = saved_blocks_.Length();
            Process(root);
            while (tasks_.Length() > task_base) {
                const Task task = tasks_.Back();
                tasks_.Pop();
                // Each kind of task is made for one class of node only.
                switch (task.kind) {
                    case TaskKind::kProcess:
                        Process(task.node);
                        break;
                    case TaskKind::kEmitBinary:
                        EmitBinary(static_cast<const ast::BinaryExpression*>(task.node));
                        break;
                    case TaskKind::kBeginShortCircuit:
                        BeginShortCircuit(static_cast<const ast::BinaryExpression*>(task.node));
                        break;
                    case TaskKind::kEndShortCircuit:
                        EndShortCircuit(static_cast<const ast::BinaryExpression*>(task.node));
                        break;
                    case TaskKind::kEmitAccess:
                        EmitAccess(static_cast<const ast::AccessorExpression*>(task.node));
                        break;
                    case TaskKind::kEmitUnary:
                        EmitUnary(static_cast<const ast::UnaryOpExpression*>(task.node));
                        break;
                    case TaskKind::kEmitCall:
                        EmitCall(static_cast<const ast::CallExpression*>(task.node));
                        break;
                }
            }
            LUMO_ASSERT(results_.Length() == result_base + 1);
            const ExprResult result = results_.Back();
            results_.Resize(result_base);
            // A failed short-circuit operand leaves its block saved; the lowering has failed.
            saved_blocks_.Resize(block_base);
            return result;
        }

      private:
        Impl* impl_;
        Vector<ir::Block*, 8> saved_blocks_;
        /// What a task does with its expression: lower it, or emit it once its operands are
        /// lowered (a short-circuit operator in two steps around its right operand).
        enum class TaskKind : uint8_t {
            kProcess,
            kEmitBinary,
            kBeginShortCircuit,
            kEndShortCircuit,
            kEmitAccess,
            kEmitUnary,
            kEmitCall,
        };
        struct Task {
            TaskKind kind;
            const ast::Expression* node;
        };
        Vector<Task, 64> tasks_;
        /// The results of the expressions lowered and not yet taken by the expression that holds
        /// them, innermost last; a null value for an expression whose lowering failed.
        Vector<ExprResult, 32> results_;
        /// AccessResultType's answers, by semantic type and object pointer type.
        Hashmap<std::pair<const core::type::Type*, const core::type::Pointer*>,
                const core::type::Type*,
                16>
            access_types_;

        /// Takes the last result pushed.
        ExprResult PopResult() {
            LUMO_ASSERT(!results_.IsEmpty());
            const ExprResult r = results_.Back();
            results_.Pop();
            return r;
        }

        /// Takes the last result pushed, which must be a value (null when lowering it failed).
        ir::Value* PopValue() { return ValueOf(PopResult()); }

        static ir::Value* ValueOf(const ExprResult& r) {
            if (std::holds_alternative<VectorRefElementAccess>(r)) {
                LUMO_ICE() << "expression did not resolve to a value";
            }
            return std::get<ir::Value*>(r);
        }

        void Push(ExprResult result) { results_.Push(result); }
        void PushFailure() { results_.Push(ExprResult{static_cast<ir::Value*>(nullptr)}); }

        /// Pushes @p value as the result of @p expr, loading through it first when the resolver
        /// marked the expression as a load. Nearly every expression ends here: the load, rarer,
        /// stays out of line so that the common path saves no registers.
        void Bind(const ast::Expression* expr, ir::Value* value) {
            if (impl_->sem_.Get<sem::Load>(expr)) {
                PushLoad(value);
                return;
            }
            Push(value);
        }

        /// Pushes the value loaded through @p ref.
        [[gnu::noinline]] void PushLoad(ir::Value* ref) {
            Push(impl_->Append(impl_->builder_.Load(ref))->Result());
        }

        /// Pushes @p access as the result of @p expr, or the loaded element when the expression
        /// is a load.
        void Bind(const ast::Expression* expr, const VectorRefElementAccess& access) {
            if (impl_->sem_.Get<sem::Load>(expr)) {
                auto* load = impl_->builder_.LoadVectorElement(access.vector, access.index);
                Push(impl_->Append(load)->Result());
                return;
            }
            Push(access);
        }

        const sem::ValueExpression* SemOf(const ast::Expression* expr) {
            return impl_->sem_.Get<sem::ValueExpression>(expr);
        }

        /// The semantic node of @p expr without the load or materialization that wraps it.
        const sem::Expression* UnwrappedSemOf(const ast::Expression* expr) {
            return sem::StripLoadOrMaterialize(impl_->sem_.Get<sem::Expression>(expr));
        }

        const core::type::Type* TypeOf(const ast::Expression* expr) {
            return impl_->CloneType(SemOf(expr)->Type());
        }

        /// Lowers @p expr: pushes its result when it is a constant or an identifier; otherwise
        /// pushes the task that emits it and the tasks of its operands but the first, and goes on
        /// down into that first operand (whose task would be the next one popped).
        void Process(const ast::Expression* expr) {
            while (true) {
                const sem::ValueExpression* sem = SemOf(expr);
                if (sem != nullptr) {
                    if (const core::constant::Value* cv = sem->ConstantValue()) {
                        if (ir::Constant* c = impl_->CloneConstant(cv)) {
                            Push(c);
                            return;
                        }
                    }
                }
                // Final classes, tested by identity; identifiers are the most common.
                if (const auto* id = expr->As<ast::IdentifierExpression>()) {
                    EmitIdentifier(id, sem);
                    return;
                }
                if (const auto* bin = expr->As<ast::BinaryExpression>()) {
                    if (bin->op == core::BinaryOp::kLogicalAnd ||
                        bin->op == core::BinaryOp::kLogicalOr) {
                        tasks_.Push(Task{TaskKind::kEndShortCircuit, bin});
                        tasks_.Push(Task{TaskKind::kProcess, bin->rhs});
                        tasks_.Push(Task{TaskKind::kBeginShortCircuit, bin});
                    } else {
                        tasks_.Push(Task{TaskKind::kEmitBinary, bin});
                        tasks_.Push(Task{TaskKind::kProcess, bin->rhs});
                    }
                    expr = bin->lhs;
                } else if (const auto* idx = expr->As<ast::IndexAccessorExpression>()) {
                    tasks_.Push(Task{TaskKind::kEmitAccess, idx});
                    tasks_.Push(Task{TaskKind::kProcess, idx->index});
                    expr = idx->object;
                } else if (const auto* mem = expr->As<ast::MemberAccessorExpression>()) {
                    tasks_.Push(Task{TaskKind::kEmitAccess, mem});
                    expr = mem->object;
                } else if (const auto* un = expr->As<ast::UnaryOpExpression>()) {
                    tasks_.Push(Task{TaskKind::kEmitUnary, un});
                    expr = un->expr;
                } else if (const auto* call = expr->As<ast::CallExpression>()) {
                    tasks_.Push(Task{TaskKind::kEmitCall, call});
                    const size_t num_args = call->args.Length();
                    if (num_args == 0) {
                        return;
                    }
                    for (size_t i = num_args - 1; i > 0; i--) {
                        tasks_.Push(Task{TaskKind::kProcess, call->args[i]});
                    }
                    expr = call->args[0];
                } else {
                    EmitLiteralOrFail(expr);
                    return;
                }
            }
        }

        /// A literal whose constant could not be had, or an expression of no class lowered here:
        /// the lowering fails.
        [[gnu::noinline]] void EmitLiteralOrFail(const ast::Expression* expr) {
            if (!expr->Is<ast::LiteralExpression>()) {
                LUMO_ICE() << "Switch() matched no cases. Type: " << expr->TypeInfo().name;
                PushFailure();
                return;
            }
            const auto* sem = SemOf(expr);
            if (sem == nullptr) {
                impl_->AddError(expr->source)
                    << "failed to get semantic information for node " << expr->TypeInfo().name;
                PushFailure();
                return;
            }
            ir::Constant* c =
                sem->ConstantValue() ? impl_->CloneConstant(sem->ConstantValue()) : nullptr;
            if (c == nullptr) {
                impl_->AddError(expr->source)
                    << "failed to get constant value for node " << expr->TypeInfo().name;
                PushFailure();
                return;
            }
            Push(c);
        }

        /// @p sem is the expression's semantic node.
        void EmitIdentifier(const ast::IdentifierExpression* expr,
                            const sem::ValueExpression* sem) {
            ir::Value* v = ValueOfIdentifier(sem);
            if (v == nullptr) {
                UnknownIdentifier(expr);
                return;
            }
            if (sem != nullptr && sem->Is<sem::Load>()) {
                PushLoad(v);
                return;
            }
            Push(v);
        }

        /// The value of the declaration an identifier of semantic node @p sem names, or null.
        ir::Value* ValueOfIdentifier(const sem::ValueExpression* sem) {
            if (const auto* load = lumo::As<sem::Load>(sem)) {
                sem = load->Reference();
            }
            const auto* user = lumo::As<sem::VariableUser>(sem);
            if (user == nullptr) {
                return nullptr;
            }
            ir::Value* const* v = impl_->values_.Get(user->Variable()->Declaration());
            return v ? *v : nullptr;
        }

        [[gnu::noinline]] void UnknownIdentifier(const ast::IdentifierExpression* expr) {
            impl_->AddError(expr->source)
                << "unable to find identifier " << expr->identifier->symbol.Name();
            PushFailure();
        }

        void EmitUnary(const ast::UnaryOpExpression* expr) {
            ir::Value* v = PopValue();
            if (!v) {
                PushFailure();
                return;
            }
            switch (expr->op) {
                case core::UnaryOp::kAddressOf:
                case core::UnaryOp::kIndirection:
                    // A pointer and a reference are the same IR value.
                    Bind(expr, v);
                    return;
                case core::UnaryOp::kComplement:
                case core::UnaryOp::kNegation:
                case core::UnaryOp::kNot:
                    break;
            }
            auto* inst = impl_->Append(impl_->builder_.Unary(expr->op, TypeOf(expr), v));
            Bind(expr, inst->Result());
        }

        void EmitBinary(const ast::BinaryExpression* expr) {
            ir::Value* r = PopValue();
            ir::Value* l = PopValue();
            if (!l || !r) {
                PushFailure();
                return;
            }
            ir::Instruction* inst = impl_->EmitBinaryOp(expr->op, TypeOf(expr), l, r);
            impl_->Append(inst);
            Bind(expr, inst->Result());
        }

        /// Pushes the result of the short-circuit `if` (its value once the right operand is
        /// lowered), or a failure when the left operand failed.
        void BeginShortCircuit(const ast::BinaryExpression* expr) {
            ir::Value* l = PopValue();
            if (!l) {
                PushFailure();
                return;
            }
            ir::If* if_ = nullptr;
            const auto* lhs_sem = SemOf(expr->lhs);
            if (lhs_sem && lhs_sem->Stage() == core::EvaluationStage::kOverride) {
                if_ = impl_->mod.CreateInstruction<ir::ConstExprIf>(l, impl_->builder_.Block(),
                                                                    impl_->builder_.Block());
            } else {
                if_ = impl_->builder_.If(l);
            }
            impl_->Append(if_);
            auto* result =
                impl_->builder_.InstructionResult(impl_->mod.Types().Get<core::type::Bool>());
            if_->SetResult(result);
            ir::Block* rhs_block = nullptr;
            if (expr->op == core::BinaryOp::kLogicalAnd) {
                if_->False()->Append(impl_->builder_.ExitIf(if_, impl_->builder_.Constant(false)));
                rhs_block = if_->True();
            } else {
                if_->True()->Append(impl_->builder_.ExitIf(if_, impl_->builder_.Constant(true)));
                rhs_block = if_->False();
            }
            saved_blocks_.Push(impl_->current_block_);
            impl_->current_block_ = rhs_block;
            Bind(expr, result);
        }

        void EndShortCircuit(const ast::BinaryExpression*) {
            ir::Value* r = PopValue();
            ir::Value* res = PopValue();
            if (!res) {
                PushFailure();  // BeginShortCircuit gave up; the error is recorded.
                return;
            }
            Push(res);
            auto* if_ = res->As<ir::InstructionResult>()->Instruction()->As<ir::If>();
            LUMO_ASSERT(if_);
            if (!r) {
                return;
            }
            impl_->Append(impl_->builder_.ExitIf(if_, r));
            LUMO_ASSERT(!saved_blocks_.IsEmpty());
            impl_->current_block_ = saved_blocks_.Back();
            saved_blocks_.Pop();
        }

        /// Recognises an index or single-component swizzle into a vector in memory, given the
        /// expression's semantic node without its load and the results of the object and (for an
        /// index) of the index.
        std::optional<VectorRefElementAccess> AsVectorRefElementAccess(const sem::Expression* s,
                                                                       const ExprResult& object,
                                                                       const ExprResult* index) {
            const auto* accessor = lumo::As<sem::AccessorExpression>(s);
            if (accessor == nullptr) {
                return std::nullopt;
            }
            const auto* view = accessor->Object()->Type()->As<core::type::MemoryView>();
            if (view == nullptr || !view->StoreType()->Is<core::type::Vector>()) {
                return std::nullopt;
            }
            if (const auto* swizzle = accessor->As<sem::Swizzle>()) {
                if (ir::Value* o = ValueOf(object)) {
                    return VectorRefElementAccess{o, impl_->U32Constant(swizzle->Indices()[0])};
                }
            } else if (accessor->Is<sem::IndexAccessorExpression>()) {
                ir::Value* o = ValueOf(object);
                ir::Value* x = index ? ValueOf(*index) : nullptr;
                if (o && x) {
                    return VectorRefElementAccess{o, x};
                }
            }
            return std::nullopt;
        }

        void EmitAccess(const ast::AccessorExpression* expr) {
            // An index accessor pushed its index's result after its object's.
            const bool has_index = expr->Is<ast::IndexAccessorExpression>();
            ExprResult index_result;
            if (has_index) {
                index_result = PopResult();
            }
            const ExprResult object_result = PopResult();
            const ExprResult* index_ptr = has_index ? &index_result : nullptr;
            const sem::Expression* unwrapped = UnwrappedSemOf(expr);
            if (auto access = AsVectorRefElementAccess(unwrapped, object_result, index_ptr)) {
                Bind(expr, *access);
                return;
            }
            ir::Value* o = ValueOf(object_result);
            if (o == nullptr) {
                if (impl_->diagnostics_.ContainsErrors()) {
                    PushFailure();  // The object's failure is recorded.
                    return;
                }
                LUMO_UNREACHABLE() << "no object result";
            }

            const auto* s = lumo::As<sem::ValueExpression>(unwrapped);
            const core::type::Type* t = AccessResultType(s->Type(), o->Type());

            ir::Value* index = AccessIndex(expr, s, t, o, index_ptr);
            if (index == nullptr) {
                return;  // Emitted as a swizzle (already pushed), or the index failed.
            }

            // A chain of steps on an unnamed access result extends that access.
            if (auto* res = o->As<ir::InstructionResult>()) {
                auto* a = res->Instruction()->As<ir::Access>();
                if (a && a->Block() == impl_->current_block_ && !impl_->mod.GetName(o)) {
                    a->AddOperand(a->Operands().Length(), index);
                    a->Result()->SetType(t);
                    if (impl_->current_block_->Back() != a) {
                        a->Remove();
                        impl_->current_block_->Append(a);
                    }
                    Bind(expr, a->Result());
                    return;
                }
            }
            auto* access = impl_->Append(impl_->builder_.Access(t, o, index));
            Bind(expr, access->Result());
        }

        /// The IR type of an access step whose semantic type is @p sem_type, on an object of IR
        /// type @p object_type: a pointer into the object's memory when the object is a pointer.
        /// Remembered per pair, as making a pointer type hashes it in the type manager.
        const core::type::Type* AccessResultType(const core::type::Type* sem_type,
                                                 const core::type::Type* object_type) {
            const auto* ptr = object_type->As<core::type::Pointer>();
            if (ptr == nullptr) {
                return impl_->CloneType(sem_type->UnwrapRef());
            }
            const auto key = std::make_pair(sem_type, ptr);
            if (const core::type::Type* const* known = access_types_.Get(key)) {
                return *known;
            }
            const core::type::Type* t = impl_->CloneType(sem_type->UnwrapRef());
            if (!t->Is<core::type::Pointer>()) {
                t = impl_->mod.Types().ptr(ptr->AddressSpace(), t, ptr->Access());
            }
            access_types_.Add(key, t);
            return t;
        }

        /// The index of one access step; null, with the expression's result pushed, when the
        /// step became a Swizzle or its index failed.
        ir::Value* AccessIndex(const ast::AccessorExpression* expr,
                               const sem::ValueExpression* s,
                               const core::type::Type* t,
                               ir::Value* o,
                               const ExprResult* index_result) {
            if (const auto* idx = s->As<sem::IndexAccessorExpression>()) {
                if (const core::constant::Value* cv = idx->Index()->ConstantValue()) {
                    ir::Constant* c = impl_->CloneConstant(cv);
                    if (c == nullptr) {
                        LUMO_UNREACHABLE() << "constant clone failed";
                    }
                    return c;
                }
                LUMO_ASSERT(index_result);
                ir::Value* index = ValueOf(*index_result);
                if (index == nullptr) {
                    PushFailure();
                }
                return index;
            }
            if (const auto* member = s->As<sem::StructMemberAccess>()) {
                return impl_->U32Constant(member->Member()->Index());
            }
            if (const auto* swizzle = s->As<sem::Swizzle>()) {
                return EmitSwizzle(expr, swizzle, t, o);
            }
            LUMO_ICE() << "Switch() matched no cases. Type: " << s->TypeInfo().name;
            PushFailure();
            return nullptr;
        }

        ir::Value* EmitSwizzle(const ast::AccessorExpression* expr,
                               const sem::Swizzle* swizzle,
                               const core::type::Type* t,
                               ir::Value* o) {
            if (swizzle->Indices().Length() == 1) {
                return impl_->U32Constant(swizzle->Indices()[0]);
            }
            Vector<uint32_t, 4> indices(swizzle->Indices());
            auto* inst = impl_->Append(impl_->builder_.Swizzle(t, o, indices));
            Bind(expr, inst->Result());
            return nullptr;
        }

        void EmitCall(const ast::CallExpression* expr) {
            // The arguments' results, pushed in order, are the last on the stack.
            const size_t num_args = expr->args.Length();
            LUMO_ASSERT(results_.Length() >= num_args);
            const size_t first = results_.Length() - num_args;

            if (const auto* sem = SemOf(expr); sem && sem->ConstantValue()) {
                results_.Resize(first);
                if (ir::Constant* c = impl_->CloneConstant(sem->ConstantValue())) {
                    Push(c);
                } else {
                    impl_->AddError(expr->source)
                        << "failed to get constant value for call " << expr->TypeInfo().name;
                    PushFailure();
                }
                return;
            }
            Vector<ir::Value*, 8> args;
            for (size_t i = 0; i < num_args; i++) {
                ir::Value* v = ValueOf(results_[first + i]);
                if (!v) {
                    impl_->AddError(expr->args[i]->source) << "failed to convert arguments";
                    results_.Resize(first);
                    PushFailure();
                    return;
                }
                args.Push(v);
            }
            results_.Resize(first);
            const auto* call = lumo::As<sem::Call>(UnwrappedSemOf(expr));
            if (call == nullptr) {
                impl_->AddError(expr->source)
                    << "failed to get semantic information for call " << expr->TypeInfo().name;
                PushFailure();
                return;
            }
            const core::type::Type* ty = impl_->CloneType(call->Target()->ReturnType());
            ir::Instruction* inst = nullptr;
            if (const auto* builtin = call->Target()->As<sem::BuiltinFn>()) {
                inst = EmitBuiltinCall(expr, builtin, ty, std::move(args));
            } else if (call->Target()->Is<sem::ValueConstructor>()) {
                inst = impl_->builder_.Construct(ty, std::move(args));
            } else if (call->Target()->Is<sem::ValueConversion>()) {
                inst = impl_->builder_.Convert(ty, args[0]);
            } else if (call->Target()->Is<sem::Function>()) {
                if (expr->target->identifier->Is<ast::TemplatedIdentifier>()) {
                    LUMO_UNIMPLEMENTED() << "missing templated ident support";
                }
                ir::Value* const* found = impl_->functions_.Get(expr->target->identifier->symbol);
                ir::Value* callee = found ? *found : nullptr;
                inst = impl_->builder_.Call(ty, callee ? callee->As<ir::Function>() : nullptr,
                                            std::move(args));
            } else {
                LUMO_ICE() << "Switch() matched no cases. Type: "
                           << call->Target()->TypeInfo().name;
            }
            impl_->Append(inst);
            Bind(expr, inst->Result());
        }

        /// A bitcast, or a call of the WGSL builtin with its explicit template types.
        ir::Instruction* EmitBuiltinCall(const ast::CallExpression* expr,
                                         const sem::BuiltinFn* builtin,
                                         const core::type::Type* ty,
                                         VectorRef<ir::Value*> args) {
            if (builtin->Fn() == wgsl::BuiltinFn::kBitcast) {
                return impl_->builder_.Bitcast(ty, args[0]);
            }
            auto* call = impl_->builder_.Call<wgsl::ir::BuiltinCall>(ty, builtin->Fn(), args);
            impl_->builtin_calls_.Push(call);
            const size_t num_explicit =
                builtin->Overload() ? builtin->Overload()->num_explicit_templates : 0;
            if (num_explicit > 0) {
                const auto* tmpl = expr->target->identifier->As<ast::TemplatedIdentifier>();
                LUMO_ASSERT(tmpl);
                Vector<const core::type::Type*, 2> params;
                for (size_t i = 0; i < num_explicit && i < tmpl->arguments.Length(); i++) {
                    const auto* tmpl_ty = impl_->sem_.Get<sem::TypeExpression>(tmpl->arguments[i]);
                    LUMO_ASSERT(tmpl_ty);
                    params.Push(impl_->CloneType(tmpl_ty->Type()));
                }
                call->SetExplicitTemplateParams(params);
            }
            return call;
        }
    };

    Emitter emitter_{this};

    ExprResult EmitExpression(const ast::Expression* expr) { return emitter_.Run(expr); }

    ir::Value* EmitValueExpression(const ast::Expression* expr) {
        ExprResult r = EmitExpression(expr);
        if (std::holds_alternative<VectorRefElementAccess>(r)) {
            LUMO_ICE() << "expression did not resolve to a value";
        }
        ir::Value* v = std::get<ir::Value*>(r);
        if (v) {
            RecordSource(v, expr->source);
        }
        return v;
    }
};

}  // namespace

Result<core::ir::Module, std::string> ProgramToIR(const Program& program) {
    Vector<wgsl::ir::BuiltinCall*, 16> builtin_calls;
    return ProgramToIR(program, builtin_calls);
}

Result<core::ir::Module, std::string> ProgramToIR(
    const Program& program,
    Vector<wgsl::ir::BuiltinCall*, 16>& builtin_calls) {
    builtin_calls.Clear();
    // The module is built in the result itself and every path returns that result, so the
    // lowered module is never moved (a move walks every type, constant and name it holds).
    using ModuleResult = Result<core::ir::Module, std::string>;
    ModuleResult result =
        program.IsValid() ? ModuleResult(std::in_place) : ModuleResult(program.Diagnostics().Str());
    if (result != Success) {
        return result;
    }
    diag::List list;
    {
        // The lowering is gone before a failure replaces its module.
        Impl impl(program, result.Get(), builtin_calls);
        if (impl.Build()) {
            return result;
        }
        list = impl.Diagnostics();
    }
    diag::Diagnostic note;
    note.severity = diag::Severity::Note;
    note.message << "AST:\n" << Program::printer(program);
    list.Add(std::move(note));
    // The calls listed were in the module the failure replaces.
    builtin_calls.Clear();
    result = list.Str();
    return result;
}

}  // namespace lumo::wgsl::reader
