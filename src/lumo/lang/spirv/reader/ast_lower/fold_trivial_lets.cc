// lumo::spirv::reader::FoldTrivialLets, and the same substitutions decided from the syntax of a
// program not resolved yet.

#include "lumo/lang/spirv/reader/ast_lower/fold_trivial_lets.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashmap.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::FoldTrivialLets);

namespace lumo::spirv::reader {

namespace {

struct PendingLet {
    const ast::VariableDeclStatement* decl = nullptr;
    uint64_t remaining_uses = 0;
};

/// The lets waiting for their uses within one block, by declaration. Its entries live in pools
/// the map keeps when cleared, so that a window allocates only when it outgrows every earlier one.
using PendingLets = lumo::Hashmap<const ast::Variable*, PendingLet, 16>;

/// The window of FoldTrivialLets over one block, registering its edits on a clone context. What
/// it needs to know of the program comes from FACTS:
///   bool HasSideEffects(const ast::Expression*) const;
///   uint64_t Uses(const ast::Let*) const;        // the expressions naming the let
///   const ast::Variable* Referent(const ast::IdentifierExpression*) const;  // or null
template <typename FACTS>
class BlockFolder {
  public:
    BlockFolder(const FACTS& facts,
                ast::CloneContext& ctx,
                std::vector<const ast::Expression*>* copies)
        : facts_(facts), ctx_(ctx), copies_(copies) {}

    void FoldBlock(const ast::BlockStatement* block) {
        PendingLets& pending = pending_;
        ClearPending();
        for (const ast::Statement* stmt : block->statements) {
            const auto* decl = stmt->As<ast::VariableDeclStatement>();
            const auto* let = decl != nullptr ? decl->variable->As<ast::Let>() : nullptr;
            if (let != nullptr && !facts_.HasSideEffects(let->initializer)) {
                const uint64_t uses = facts_.Uses(let);
                if (let->initializer->Is<ast::IdentifierExpression>()) {
                    if (uses == 1) {
                        FoldInto(block, let->initializer, pending);
                    }
                    pending.Add(static_cast<const ast::Variable*>(let), PendingLet{decl, uses});
                } else {
                    FoldInto(block, let->initializer, pending);
                    if (uses == 1) {
                        pending.Add(static_cast<const ast::Variable*>(let), PendingLet{decl, 1});
                    }
                }
                continue;
            }
            if (const auto* assign = stmt->As<ast::AssignmentStatement>()) {
                if (!facts_.HasSideEffects(assign->lhs) && !facts_.HasSideEffects(assign->rhs)) {
                    FoldInto(block, assign->rhs, pending);
                }
            } else if (const auto* if_stmt = stmt->As<ast::IfStatement>()) {
                if (!facts_.HasSideEffects(if_stmt->condition)) {
                    FoldInto(block, if_stmt->condition, pending);
                }
            }
            ClearPending();
        }
    }

  private:
    void ClearPending() {
        if (!pending_.IsEmpty()) {
            pending_.Clear();
        }
    }

    void FoldInto(const ast::BlockStatement* block,
                  const ast::Expression* expr,
                  PendingLets& pending) {
        if (pending.IsEmpty()) {
            return;
        }
        ast::TraverseExpressions(expr, [&](const ast::Expression* e) {
            const auto* ident = e->As<ast::IdentifierExpression>();
            if (ident == nullptr) {
                return ast::TraverseAction::kDescend;
            }
            const ast::Variable* variable = facts_.Referent(ident);
            if (variable == nullptr) {
                return ast::TraverseAction::kDescend;
            }
            PendingLet* found = pending.Get(variable);
            if (found == nullptr) {
                return ast::TraverseAction::kDescend;
            }
            PendingLet& entry = *found;
            LUMO_ASSERT(entry.remaining_uses > 0);
            // Cloned now, so that substitutions already registered inside the initializer are
            // part of the copy.
            const ast::Expression* copy = ctx_.Clone(entry.decl->variable->initializer);
            ctx_.Replace(e, copy);
            if (copies_ != nullptr) {
                copies_->push_back(copy);
            }
            if (--entry.remaining_uses == 0) {
                ctx_.Remove(block->statements, entry.decl);
            }
            return ast::TraverseAction::kDescend;
        });
    }

    const FACTS& facts_;
    ast::CloneContext& ctx_;
    std::vector<const ast::Expression*>* copies_;
    /// The window's lets, kept between blocks so that its table is made once.
    PendingLets pending_;
};

/// The facts of a resolved program, from its semantic information.
class SemanticFacts {
  public:
    explicit SemanticFacts(const Program& program) : program_(program) {}

    bool HasSideEffects(const ast::Expression* expr) const {
        const auto* sem_expr = program_.Sem().Get<sem::ValueExpression>(expr);
        return sem_expr == nullptr || sem_expr->HasSideEffects();
    }

    uint64_t Uses(const ast::Let* let) const {
        const auto* variable = program_.Sem().Get<sem::Variable>(let);
        return variable != nullptr ? variable->UserCount() : 0;
    }

    const ast::Variable* Referent(const ast::IdentifierExpression* ident) const {
        const auto* user = program_.Sem().Get<sem::VariableUser>(ident);
        return user != nullptr ? user->Variable()->Declaration() : nullptr;
    }

  private:
    const Program& program_;
};

class FoldTrivialLetsState {
  public:
    explicit FoldTrivialLetsState(const Program& program) : state_(program) {}

    Program Run(bool drop_uniformity_opt_out) {
        const SemanticFacts facts(state_.src);
        BlockFolder<SemanticFacts> folder(facts, state_.ctx.ctx, nullptr);
        for (const ast::Node* node : state_.src.ASTNodes().Objects()) {
            if (const auto* block = node->As<ast::BlockStatement>()) {
                folder.FoldBlock(block);
            }
        }
        if (drop_uniformity_opt_out) {
            for (const ast::Enable* enable : state_.src.AST().Enables()) {
                if (IsLoneUniformityOptOut(enable)) {
                    state_.ctx.ctx.Remove(state_.src.AST().GlobalDeclarations(), enable);
                }
            }
        }
        return state_.CloneAndResolve();
    }

  private:
    ast::transform::ProgramRewriteState state_;
};

/// The facts of a program not resolved yet, read from its syntax. They are the resolver's when
/// every `let` is the only declaration of its name in the module and its name is never a call
/// target or inside a template argument: then an identifier expression of that name is a use of
/// the let (or, out of its scope, an error of the resolver's), and an expression has side
/// effects when it calls a function of the module or a builtin function that has.
class SyntacticFacts {
  public:
    explicit SyntacticFacts(const Program& program) : program_(program) {}

    /// Reads the module. False when it is outside the shape the facts hold for: a `let` name
    /// declared twice or used other than as a value, a node of a function body met twice (a
    /// shared node, which edits by node cannot tell apart), or a statement kind not known here.
    /// The module's names are declared before the bodies are read, so that whether a call has
    /// side effects is known when the call is met: each statement's expressions are read once.
    bool Read() {
        // A mark for every node id at once, rather than a table grown by doubling as it is met.
        nodes_.assign(size_t{program_.HighestASTNodeID()} + 1, 0);
        for (const ast::Node* decl : program_.AST().GlobalDeclarations()) {
            if (const auto* fn = decl->As<ast::Function>()) {
                Declare(fn->name->symbol).is_function = true;
            } else if (const auto* variable = decl->As<ast::Variable>()) {
                Declare(variable->name->symbol);
            } else if (const auto* type = decl->As<ast::TypeDecl>()) {
                Declare(type->name->symbol).is_type = true;
            }
        }
        for (const ast::Node* decl : program_.AST().GlobalDeclarations()) {
            if (const auto* fn = decl->As<ast::Function>()) {
                for (const ast::Parameter* param : fn->params) {
                    Declare(param->name->symbol);
                }
                if (fn->body != nullptr && !Statement(fn->body)) {
                    return false;
                }
            }
        }
        for (const ast::Let* let : lets_) {
            const Name& name = names_[let->name->symbol.Value()];
            if (name.declarations != 1 || name.other_than_value) {
                return false;
            }
        }
        return true;
    }

    /// Every block of the function bodies, inner blocks before the blocks holding them.
    const std::vector<const ast::BlockStatement*>& Blocks() const { return blocks_; }

    bool HasSideEffects(const ast::Expression* expr) const {
        // What Read() found for the expressions of the statements; the walk below for others.
        const uint32_t id = expr->node_id.value;
        if (id < nodes_.size() && (nodes_[id] & kRootRead) != 0) {
            return (nodes_[id] & kRootHasSideEffects) != 0;
        }
        bool found = false;
        ast::TraverseExpressions(expr, [&](const ast::Expression* e) {
            const auto* call = e->As<ast::CallExpression>();
            if (call != nullptr && CallHasSideEffects(call->target->identifier->symbol)) {
                found = true;
                return ast::TraverseAction::kStop;
            }
            return ast::TraverseAction::kDescend;
        });
        return found;
    }

    uint64_t Uses(const ast::Let* let) const { return names_[let->name->symbol.Value()].uses; }

    /// The uses of all the lets: as many substitutions as the folding can make at most.
    uint64_t LetUses() const {
        uint64_t uses = 0;
        for (const ast::Let* let : lets_) {
            uses += Uses(let);
        }
        return uses;
    }

    const ast::Variable* Referent(const ast::IdentifierExpression* ident) const {
        if (ident->identifier->Is<ast::TemplatedIdentifier>()) {
            return nullptr;
        }
        const uint32_t value = ident->identifier->symbol.Value();
        return value < names_.size() ? names_[value].let : nullptr;
    }

  private:
    /// What the module does with one name.
    struct Name {
        uint32_t declarations = 0;
        uint64_t uses = 0;
        const ast::Let* let = nullptr;
        bool is_function = false;
        bool is_type = false;
        /// Named as a call target or inside a template argument.
        bool other_than_value = false;
        /// For call targets: 0 not known yet, 1 without side effects, 2 with.
        mutable uint8_t call_side_effects = 0;
    };

    Name& NameOf(Symbol symbol) {
        const uint32_t value = symbol.Value();
        if (value >= names_.size()) {
            names_.resize(size_t{value} + 1);
        }
        return names_[value];
    }

    Name& Declare(Symbol symbol) {
        Name& name = NameOf(symbol);
        ++name.declarations;
        return name;
    }

    bool CallHasSideEffects(Symbol symbol) const {
        const Name& name = names_[symbol.Value()];
        if (name.call_side_effects == 0) {
            bool effects = false;
            if (name.is_function) {
                effects = true;
            } else if (!name.is_type) {
                const wgsl::BuiltinFn fn = wgsl::ParseBuiltinFn(symbol.NameView());
                effects = fn != wgsl::BuiltinFn::kNone && wgsl::HasSideEffects(fn);
            }
            name.call_side_effects = effects ? 2 : 1;
        }
        return name.call_side_effects == 2;
    }

    /// The marks of `nodes_`, by node id.
    static constexpr uint8_t kMet = 1;
    /// The node is the expression of a statement (StatementExpression()), read in full...
    static constexpr uint8_t kRootRead = 2;
    /// ... and calls a function with side effects.
    static constexpr uint8_t kRootHasSideEffects = 4;

    /// Records @p node as met; false when it was met before.
    bool Meet(const ast::Node* node) {
        const uint32_t id = node->node_id.value;
        if (id >= nodes_.size()) {
            nodes_.resize(std::max<size_t>(size_t{id} + 1, nodes_.size() * 2));
        }
        if ((nodes_[id] & kMet) != 0) {
            return false;
        }
        nodes_[id] |= kMet;
        return true;
    }

    /// Notes in `side_effects_` a call of a function with side effects.
    void MeetCall(const ast::CallExpression* call) {
        const Symbol symbol = call->target->identifier->symbol;
        NameOf(symbol);
        if (CallHasSideEffects(symbol)) {
            side_effects_ = true;
        }
    }

    /// Marks every name under @p expr as used other than as a value.
    bool NotValues(const ast::Expression* expr) {
        bool unshared = true;
        ast::TraverseExpressions(expr, [&](const ast::Expression* e) {
            if (!Meet(e)) {
                unshared = false;
                return ast::TraverseAction::kStop;
            }
            if (const auto* ident = e->As<ast::IdentifierExpression>()) {
                NameOf(ident->identifier->symbol).other_than_value = true;
            } else if (const auto* call = e->As<ast::CallExpression>()) {
                MeetCall(call);
            }
            return ast::TraverseAction::kDescend;
        });
        return unshared;
    }

    /// Expression() of an expression of a statement, noting whether it has side effects: what
    /// HasSideEffects() answers for it.
    bool StatementExpression(const ast::Expression* expr) {
        if (expr == nullptr) {
            return true;
        }
        side_effects_ = false;
        if (!Expression(expr)) {
            return false;
        }
        nodes_[expr->node_id.value] |= side_effects_ ? kRootRead | kRootHasSideEffects : kRootRead;
        return true;
    }

    bool Expression(const ast::Expression* expr) {
        if (expr == nullptr) {
            return true;
        }
        bool unshared = true;
        ast::TraverseExpressions(expr, [&](const ast::Expression* e) {
            if (!Meet(e)) {
                unshared = false;
                return ast::TraverseAction::kStop;
            }
            if (const auto* call = e->As<ast::CallExpression>()) {
                MeetCall(call);
                // The target and its template arguments name no value; the arguments follow.
                if (!NotValues(call->target)) {
                    unshared = false;
                    return ast::TraverseAction::kStop;
                }
                for (const ast::Expression* arg : call->args) {
                    if (!Expression(arg)) {
                        unshared = false;
                        return ast::TraverseAction::kStop;
                    }
                }
                return ast::TraverseAction::kSkip;
            }
            if (const auto* ident = e->As<ast::IdentifierExpression>()) {
                if (ident->identifier->Is<ast::TemplatedIdentifier>()) {
                    NameOf(ident->identifier->symbol).other_than_value = true;
                    for (const ast::Expression* arg :
                         ident->identifier->As<ast::TemplatedIdentifier>()->arguments) {
                        if (!NotValues(arg)) {
                            unshared = false;
                            return ast::TraverseAction::kStop;
                        }
                    }
                    return ast::TraverseAction::kSkip;
                }
                ++NameOf(ident->identifier->symbol).uses;
            }
            return ast::TraverseAction::kDescend;
        });
        return unshared;
    }

    bool Statement(const ast::Statement* stmt) {
        if (stmt == nullptr) {
            return true;
        }
        if (!Meet(stmt)) {
            return false;
        }
        if (const auto* block = stmt->As<ast::BlockStatement>()) {
            for (const ast::Statement* s : block->statements) {
                if (!Statement(s)) {
                    return false;
                }
            }
            blocks_.push_back(block);
            return true;
        }
        if (const auto* decl = stmt->As<ast::VariableDeclStatement>()) {
            const ast::Variable* variable = decl->variable;
            if (!Meet(variable)) {
                return false;
            }
            Name& name = Declare(variable->name->symbol);
            if (const auto* let = variable->As<ast::Let>()) {
                name.let = let;
                lets_.push_back(let);
            }
            return StatementExpression(variable->initializer);
        }
        if (const auto* assign = stmt->As<ast::AssignmentStatement>()) {
            return StatementExpression(assign->lhs) && StatementExpression(assign->rhs);
        }
        if (const auto* compound = stmt->As<ast::CompoundAssignmentStatement>()) {
            return StatementExpression(compound->lhs) && StatementExpression(compound->rhs);
        }
        if (const auto* step = stmt->As<ast::IncrementDecrementStatement>()) {
            return StatementExpression(step->lhs);
        }
        if (const auto* call = stmt->As<ast::CallStatement>()) {
            return StatementExpression(call->expr);
        }
        if (const auto* ret = stmt->As<ast::ReturnStatement>()) {
            return StatementExpression(ret->value);
        }
        if (const auto* if_stmt = stmt->As<ast::IfStatement>()) {
            return StatementExpression(if_stmt->condition) && Statement(if_stmt->body) &&
                   Statement(if_stmt->else_statement);
        }
        if (const auto* loop = stmt->As<ast::LoopStatement>()) {
            return Statement(loop->body) && Statement(loop->continuing);
        }
        if (const auto* for_loop = stmt->As<ast::ForLoopStatement>()) {
            return Statement(for_loop->initializer) && StatementExpression(for_loop->condition) &&
                   Statement(for_loop->continuing) && Statement(for_loop->body);
        }
        if (const auto* while_stmt = stmt->As<ast::WhileStatement>()) {
            return StatementExpression(while_stmt->condition) && Statement(while_stmt->body);
        }
        if (const auto* switch_stmt = stmt->As<ast::SwitchStatement>()) {
            if (!StatementExpression(switch_stmt->condition)) {
                return false;
            }
            for (const ast::CaseStatement* c : switch_stmt->body) {
                if (!Meet(c)) {
                    return false;
                }
                for (const ast::CaseSelector* selector : c->selectors) {
                    if (!StatementExpression(selector->expr)) {
                        return false;
                    }
                }
                if (!Statement(c->body)) {
                    return false;
                }
            }
            return true;
        }
        if (const auto* break_if = stmt->As<ast::BreakIfStatement>()) {
            return StatementExpression(break_if->condition);
        }
        if (const auto* assertion = stmt->As<ast::ConstAssert>()) {
            return StatementExpression(assertion->condition);
        }
        return stmt->IsAnyOf<ast::BreakStatement, ast::ContinueStatement, ast::DiscardStatement>();
    }

    const Program& program_;
    std::vector<Name> names_;
    /// kMet, kRootRead and kRootHasSideEffects by node id.
    std::vector<uint8_t> nodes_;
    /// Whether the statement expression being read calls a function with side effects.
    bool side_effects_ = false;
    std::vector<const ast::Let*> lets_;
    std::vector<const ast::BlockStatement*> blocks_;
};

}  // namespace

bool IsLoneUniformityOptOut(const ast::Enable* enable) {
    return enable->extensions.Length() == 1 &&
           enable->HasExtension(wgsl::Extension::kQuorvexDisableUniformityAnalysis);
}

FoldTrivialLets::FoldTrivialLets(bool drop_uniformity_opt_out)
    : drop_uniformity_opt_out_(drop_uniformity_opt_out) {}
FoldTrivialLets::~FoldTrivialLets() = default;

ast::transform::ApplyResult FoldTrivialLets::Apply(const Program& program,
                                                   const ast::transform::DataMap&,
                                                   ast::transform::DataMap&) const {
    return FoldTrivialLetsState(program).Run(drop_uniformity_opt_out_);
}

bool FoldTrivialLetsBySyntax(const Program& program,
                             ast::CloneContext& ctx,
                             std::vector<const ast::Expression*>* copies) {
    SyntacticFacts facts(program);
    if (!facts.Read()) {
        return false;
    }
    ctx.ReserveReplacements(static_cast<size_t>(facts.LetUses()));
    BlockFolder<SyntacticFacts> folder(facts, ctx, copies);
    for (const ast::BlockStatement* block : facts.Blocks()) {
        folder.FoldBlock(block);
    }
    return true;
}

}  // namespace lumo::spirv::reader
