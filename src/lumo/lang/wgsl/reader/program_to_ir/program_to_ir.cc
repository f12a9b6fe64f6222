// The lowering of a resolved WGSL program into core IR: module-scope declarations, functions,
// statements and (without recursion over the expression tree) expressions.

#include "lumo/lang/wgsl/reader/program_to_ir/program_to_ir.h"

#include <functional>
#include <utility>
#include <variant>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/switch.h"
#include "lumo/lang/core/ir/terminator.h"
#include "lumo/lang/core/type/clone_context.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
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
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/literal_expression.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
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
#include "lumo/lang/wgsl/program/program.h"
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
#include "lumo/utils/containers/scope_stack.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::wgsl::reader {
namespace {

namespace ir = core::ir;

class Impl {
  public:
    explicit Impl(const Program& program)
        : program_(program),
          type_ctx_{{&program.Symbols()}, {&mod.symbols, &mod.Types()}},
          clone_ctx_{type_ctx_, mod.constant_values} {}

    Result<ir::Module, diag::List> Build() {
        scopes_.Push();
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
        if (diagnostics_.ContainsErrors()) {
            return diagnostics_;
        }
        return std::move(mod);
    }

  private:
    const Program& program_;

  public:
    ir::Module mod;

  private:
    ir::Builder builder_{mod};
    core::type::CloneContext type_ctx_;
    core::constant::CloneContext clone_ctx_;
    Vector<ir::ControlInstruction*, 8> control_stack_;
    ir::Block* current_block_ = nullptr;
    ir::Function* current_function_ = nullptr;
    ScopeStack<Symbol, ir::Value*> scopes_;
    diag::List diagnostics_;

    /// Pushes a scope and a control instruction; pops both when destroyed.
    struct ControlStackScope {
        ControlStackScope(Impl* impl, ir::ControlInstruction* ctrl) : impl_(impl) {
            impl_->scopes_.Push();
            impl_->control_stack_.Push(ctrl);
        }
        ~ControlStackScope() {
            impl_->control_stack_.Pop();
            impl_->scopes_.Pop();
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

    const core::type::Type* CloneType(const core::type::Type* ty) { return ty->Clone(type_ctx_); }

    ir::Constant* CloneConstant(const core::constant::Value* value) {
        const core::constant::Value* clone = value->Clone(clone_ctx_);
        return clone ? builder_.Constant(clone) : nullptr;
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

    const sem::Behaviors* BehaviorsOf(const ast::Statement* stmt) const {
        const auto* s = program_.Sem().Get<sem::Statement>(stmt);
        return s ? &s->Behaviors() : nullptr;
    }

    // ---------------------------------------------------------------------------------------------
    // Functions
    // ---------------------------------------------------------------------------------------------

    void EmitFunction(const ast::Function* ast_fn) {
        LUMO_ASSERT(control_stack_.IsEmpty());
        const auto* sem_fn = program_.Sem().Get<sem::Function>(ast_fn);
        const core::type::Type* ret = CloneType(sem_fn->ReturnType());
        ir::Function* fn = builder_.Function(ast_fn->name->symbol.NameView(), ret);
        current_function_ = fn;
        scopes_.Set(ast_fn->name->symbol, fn);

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
            default:
                LUMO_ICE() << "Invalid pipeline stage";
        }

        scopes_.Push();
        Vector<ir::FunctionParam*, 8> params;
        for (const ast::Parameter* p : ast_fn->params) {
            const auto* sem_p = program_.Sem().Get<sem::Variable>(p);
            ir::FunctionParam* param =
                builder_.FunctionParam(p->name->symbol.NameView(), CloneType(sem_p->Type()));
            scopes_.Set(p->name->symbol, param);
            params.Push(param);
        }
        fn->SetParams(params);

        {
            BlockScope body(this, fn->Block());
            scopes_.Push();
            EmitStatements(ast_fn->body->statements);
            scopes_.Pop();
            if (NeedTerminator()) {
                const sem::Behaviors* behaviors = BehaviorsOf(ast_fn->body);
                if (behaviors == nullptr || Has(*behaviors, sem::Behavior::kNext)) {
                    SetTerminator(builder_.Return(fn));
                } else {
                    SetTerminator(builder_.Unreachable());
                }
            }
            LUMO_ASSERT(control_stack_.IsEmpty());
        }
        current_function_ = nullptr;
        scopes_.Pop();
    }

    // ---------------------------------------------------------------------------------------------
    // Statements
    // ---------------------------------------------------------------------------------------------

    void EmitStatements(VectorRef<const ast::Statement*> stmts) {
        for (const ast::Statement* stmt : stmts) {
            EmitStatement(stmt);
            if (const sem::Behaviors* b = BehaviorsOf(stmt)) {
                if (!Has(*b, sem::Behavior::kNext)) {
                    break;
                }
            }
        }
    }

    void EmitBlock(const ast::BlockStatement* block) {
        scopes_.Push();
        EmitStatements(block->statements);
        scopes_.Pop();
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
            ir::Value* lhs = EmitValueExpression(ca->lhs);
            ir::Value* rhs = EmitValueExpression(ca->rhs);
            if (lhs && rhs) {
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
            ir::Value* lhs = EmitValueExpression(id->lhs);
            if (!lhs) {
                return;
            }
            const auto* ty = program_.TypeOf(id->lhs)->UnwrapRef();
            ir::Value* one = ty->Is<core::type::I32>() ? builder_.Constant(core::i32(1))
                                                       : builder_.Constant(core::u32(1));
            EmitCompoundAssignment(
                lhs, one, id->increment ? core::BinaryOp::kAdd : core::BinaryOp::kSubtract);
        } else if (stmt->Is<ast::ConstAssert>()) {
            // Nothing to lower.
        } else {
            AddError(stmt->source) << "unsupported statement " << stmt->TypeInfo().name;
        }
    }

    void EmitSwitch(const ast::SwitchStatement* stmt) {
        ir::Value* cond = EmitValueExpression(stmt->condition);
        if (!cond) {
            return;
        }
        ir::Switch* sw = Append(builder_.Switch(cond));
        ControlStackScope scope(this, sw);
        const auto* sem_switch = program_.Sem().Get<sem::SwitchStatement>(stmt);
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
        const sem::Behaviors* body_behaviors = BehaviorsOf(stmt->body);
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
            const auto* sem_rhs = program_.Sem().Get<sem::ValueExpression>(stmt->rhs);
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
        ir::Value* lhs = EmitValueExpression(stmt->lhs);
        ir::Value* rhs = EmitValueExpression(stmt->rhs);
        if (!lhs || !rhs) {
            return;
        }
        Append(builder_.Store(lhs, rhs));
    }

    void EmitCompoundAssignment(ir::Value* lhs, ir::Value* rhs, core::BinaryOp op) {
        ir::Load* load = Append(builder_.Load(lhs));
        ir::Instruction* bin = EmitBinaryOp(op, load->Result()->Type(), load->Result(), rhs);
        Append(bin);
        LUMO_ASSERT(bin->Results().Length() == 1);
        Append(builder_.Store(lhs, bin->Result()));
    }

    // ---------------------------------------------------------------------------------------------
    // Variables
    // ---------------------------------------------------------------------------------------------

    void EmitVariable(const ast::Variable* var) {
        const auto* sem_var = program_.Sem().Get<sem::Variable>(var);
        if (var->Is<ast::Var>()) {
            const auto* ref = sem_var->Type()->As<core::type::Reference>();
            const core::type::Type* store = CloneType(ref->StoreType());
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
        }
        // A const is folded into its uses.
    }

    void Bind(const ast::Variable* var, ir::Value* value) {
        scopes_.Set(var->name->symbol, value);
        mod.SetName(value, var->name->symbol.NameView());
        mod.SetSource(value, var->source);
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

    /// Lowers one expression tree with an explicit task stack.
    class Emitter {
      public:
        explicit Emitter(Impl* impl) : impl_(impl) {}

        ir::Value* Run(const ast::Expression* root) {
            Process(root);
            while (!tasks_.IsEmpty()) {
                std::function<void()> task = std::move(tasks_.Back());
                tasks_.Pop();
                task();
            }
            return Get(root);
        }

      private:
        Impl* impl_;
        Vector<ir::Block*, 8> saved_blocks_;
        Vector<std::function<void()>, 64> tasks_;
        Hashmap<const ast::Expression*, ir::Value*, 64> results_;

        ir::Value* Get(const ast::Expression* expr) {
            ir::Value* const* v = results_.Get(expr);
            return v ? *v : nullptr;
        }

        void Store(const ast::Expression* expr, ir::Value* value) { results_.Add(expr, value); }

        /// Stores @p value for @p expr, loading through it first when the resolver marked the
        /// expression as a load.
        void Bind(const ast::Expression* expr, ir::Value* value) {
            if (impl_->program_.Sem().Get<sem::Load>(expr)) {
                value = impl_->Append(impl_->builder_.Load(value))->Result();
            }
            Store(expr, value);
        }

        const sem::ValueExpression* SemOf(const ast::Expression* expr) {
            return impl_->program_.Sem().Get<sem::ValueExpression>(expr);
        }

        const core::type::Type* TypeOf(const ast::Expression* expr) {
            return impl_->CloneType(SemOf(expr)->Type());
        }

        void Process(const ast::Expression* expr) {
            if (const auto* sem = SemOf(expr)) {
                if (const core::constant::Value* cv = sem->ConstantValue()) {
                    if (ir::Constant* c = impl_->CloneConstant(cv)) {
                        Store(expr, c);
                        return;
                    }
                }
            }
            if (const auto* bin = expr->As<ast::BinaryExpression>()) {
                if (bin->op == core::BinaryOp::kLogicalAnd ||
                    bin->op == core::BinaryOp::kLogicalOr) {
                    tasks_.Push([this, bin] { EndShortCircuit(bin); });
                    tasks_.Push([this, bin] { Process(bin->rhs); });
                    tasks_.Push([this, bin] { BeginShortCircuit(bin); });
                    tasks_.Push([this, bin] { Process(bin->lhs); });
                } else {
                    tasks_.Push([this, bin] { EmitBinary(bin); });
                    tasks_.Push([this, bin] { Process(bin->rhs); });
                    tasks_.Push([this, bin] { Process(bin->lhs); });
                }
            } else if (const auto* un = expr->As<ast::UnaryOpExpression>()) {
                tasks_.Push([this, un] { EmitUnary(un); });
                tasks_.Push([this, un] { Process(un->expr); });
            } else if (const auto* call = expr->As<ast::CallExpression>()) {
                tasks_.Push([this, call] { EmitCall(call); });
                for (size_t i = call->args.Length(); i > 0; i--) {
                    const ast::Expression* arg = call->args[i - 1];
                    tasks_.Push([this, arg] { Process(arg); });
                }
            } else if (expr->Is<ast::LiteralExpression>()) {
                EmitLiteral(expr);
            } else if (const auto* id = expr->As<ast::IdentifierExpression>()) {
                EmitIdentifier(id);
            } else {
                impl_->AddError(expr->source) << "unsupported expression " << expr->TypeInfo().name;
            }
        }

        void EmitLiteral(const ast::Expression* expr) {
            const auto* sem = SemOf(expr);
            if (sem == nullptr) {
                impl_->AddError(expr->source)
                    << "failed to get semantic information for node " << expr->TypeInfo().name;
                return;
            }
            ir::Constant* c =
                sem->ConstantValue() ? impl_->CloneConstant(sem->ConstantValue()) : nullptr;
            if (c == nullptr) {
                impl_->AddError(expr->source)
                    << "failed to get constant value for node " << expr->TypeInfo().name;
                return;
            }
            Store(expr, c);
        }

        void EmitIdentifier(const ast::IdentifierExpression* expr) {
            Symbol sym = expr->identifier->symbol;
            ir::Value* v = impl_->scopes_.Get(sym);
            if (v == nullptr) {
                impl_->AddError(expr->source) << "unable to find identifier " << sym.Name();
                return;
            }
            Bind(expr, v);
        }

        void EmitUnary(const ast::UnaryOpExpression* expr) {
            ir::Value* v = Get(expr->expr);
            if (!v) {
                return;
            }
            switch (expr->op) {
                case core::UnaryOp::kAddressOf:
                case core::UnaryOp::kIndirection:
                    Bind(expr, v);
                    return;
                default:
                    break;
            }
            auto* inst = impl_->Append(impl_->builder_.Unary(expr->op, TypeOf(expr), v));
            Bind(expr, inst->Result());
        }

        void EmitBinary(const ast::BinaryExpression* expr) {
            ir::Value* l = Get(expr->lhs);
            ir::Value* r = Get(expr->rhs);
            if (!l || !r) {
                return;
            }
            ir::Instruction* inst = impl_->EmitBinaryOp(expr->op, TypeOf(expr), l, r);
            impl_->Append(inst);
            Bind(expr, inst->Result());
        }

        void BeginShortCircuit(const ast::BinaryExpression* expr) {
            ir::Value* l = Get(expr->lhs);
            if (!l) {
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

        void EndShortCircuit(const ast::BinaryExpression* expr) {
            ir::Value* v = Get(expr->lhs);
            if (!v) {
                return;  // BeginShortCircuit gave up; the error is recorded.
            }
            ir::Value* res = Get(expr);
            auto* if_ =
                res ? res->As<ir::InstructionResult>()->Instruction()->As<ir::If>() : nullptr;
            LUMO_ASSERT(if_);
            ir::Value* r = Get(expr->rhs);
            if (!r) {
                return;
            }
            impl_->Append(impl_->builder_.ExitIf(if_, r));
            LUMO_ASSERT(!saved_blocks_.IsEmpty());
            impl_->current_block_ = saved_blocks_.Back();
            saved_blocks_.Pop();
        }

        void EmitCall(const ast::CallExpression* expr) {
            Vector<ir::Value*, 8> args;
            for (const ast::Expression* arg : expr->args) {
                ir::Value* v = Get(arg);
                if (!v) {
                    impl_->AddError(arg->source) << "failed to convert arguments";
                    return;
                }
                args.Push(v);
            }
            const auto* call = impl_->program_.Sem().Get<sem::Call>(expr);
            if (call == nullptr) {
                if (const auto* load = impl_->program_.Sem().Get<sem::Load>(expr)) {
                    call = load->Reference()->As<sem::Call>();
                }
            }
            if (call == nullptr) {
                impl_->AddError(expr->source)
                    << "failed to get semantic information for call " << expr->TypeInfo().name;
                return;
            }
            const core::type::Type* ty = impl_->CloneType(call->Target()->ReturnType());
            ir::Instruction* inst = nullptr;
            if (call->Target()->Is<sem::ValueConstructor>()) {
                inst = impl_->builder_.Construct(ty, std::move(args));
            } else if (call->Target()->Is<sem::ValueConversion>()) {
                inst = impl_->builder_.Convert(ty, args[0]);
            } else if (call->Target()->Is<sem::Function>()) {
                if (expr->target->identifier->Is<ast::TemplatedIdentifier>()) {
                    LUMO_UNIMPLEMENTED() << "missing templated ident support";
                }
                ir::Value* callee = impl_->scopes_.Get(expr->target->identifier->symbol);
                inst = impl_->builder_.Call(ty, callee ? callee->As<ir::Function>() : nullptr,
                                            std::move(args));
            } else {
                impl_->AddError(expr->source) << "unsupported call target";
                return;
            }
            impl_->Append(inst);
            Bind(expr, inst->Result());
        }
    };

    ir::Value* EmitValueExpression(const ast::Expression* expr) {
        Emitter emitter(this);
        ir::Value* v = emitter.Run(expr);
        if (v) {
            mod.SetSource(v, expr->source);
        }
        return v;
    }
};

}  // namespace

Result<core::ir::Module, std::string> ProgramToIR(const Program& program) {
    if (!program.IsValid()) {
        return program.Diagnostics().Str();
    }
    Impl impl(program);
    auto result = impl.Build();
    if (result == Success) {
        return std::move(result.Get());
    }
    diag::List list = result.Failure();
    diag::Diagnostic note;
    note.severity = diag::Severity::Note;
    note.message << "AST:\n" << Program::printer(program);
    list.Add(std::move(note));
    return list.Str();
}

}  // namespace lumo::wgsl::reader
