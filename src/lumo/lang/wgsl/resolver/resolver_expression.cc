// Expression resolution: the iterative driver over flattened expression trees, literals,
// identifiers, operators and calls.

#include <algorithm>
#include <string>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/bool_literal_expression.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/intrinsic/table.h"
#include "lumo/lang/wgsl/resolver/incomplete_type.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

using core::EvaluationStage;

// Later stages have higher values, so the maximum is the first stage at which both operands are
// available: a constant and a runtime operand give kRuntime.
EvaluationStage EarliestStage(EvaluationStage a, EvaluationStage b) {
    return std::max(a, b);
}

}  // namespace

// One walk lists the nodes of the tree, then a loop resolves them operands first and stores each
// result for its parent to fetch. A null result means that some node failed, in which case the
// nodes that come after it in that order are left unresolved.
const sem::Expression* Resolver::Expression(const ast::Expression* root) {
    Vector<const ast::Expression*, 64> sorted;
    bool failed = false;
    ast::TraverseExpressions<ast::TraverseOrder::kRightToLeft>(
        root, [&](const ast::Expression* expr, size_t depth) {
            if (depth > kMaxExpressionDepth) {
                AddError(expr->source) << "reached max expression depth of " << kMaxExpressionDepth;
                failed = true;
                return ast::TraverseAction::kStop;
            }
            if (!Mark(expr)) {
                failed = true;
                return ast::TraverseAction::kStop;
            }
            if (auto* binary = expr->As<ast::BinaryExpression>()) {
                if (binary->op == core::BinaryOp::kLogicalAnd ||
                    binary->op == core::BinaryOp::kLogicalOr) {
                    // Keyed by the left operand, so that once its value is known the loop below
                    // can find the operator and decide whether the right operand is needed.
                    logical_binary_lhs_to_parent_.Add(binary->lhs, binary);
                }
            }
            // For `a + b * c` the list becomes +, *, c, b, a. Read from the back it gives a, b, c,
            // *, +, so operands come before their operator.
            sorted.Push(expr);
            return ast::TraverseAction::kDescend;
        });
    if (failed) {
        return nullptr;
    }

    // The walk was right to left in pre-order, so the reverse is post-order, left to right.
    for (size_t i = sorted.Length(); i > 0; --i) {
        const ast::Expression* expr = sorted[i - 1];
        const sem::Expression* result = nullptr;
        // Every kind but an identifier resolves to a value; only an identifier's result (which
        // may name a type, a function or an enumerant) needs the class test for a value.
        const sem::ValueExpression* value = nullptr;
        // The kinds in about the order of their frequency. The literal kinds are tested by their
        // final classes: a test of their base class walks the class chain.
        if (auto* ident = expr->As<ast::IdentifierExpression>()) {
            result = Identifier(ident);
            if (result == nullptr) {
                return nullptr;
            }
            // Null here is not a failure: a type or function name has no value, and so skips the
            // stage check and the short-circuit step below.
            value = result->As<sem::ValueExpression>();
        } else {
            if (auto* binary = expr->As<ast::BinaryExpression>()) {
                value = Binary(binary);
            } else if (auto* member = expr->As<ast::MemberAccessorExpression>()) {
                value = MemberAccessor(member);
            } else if (auto* call = expr->As<ast::CallExpression>()) {
                value = Call(call);
            } else if (expr->IsAnyOf<ast::IntLiteralExpression, ast::FloatLiteralExpression,
                                     ast::BoolLiteralExpression>()) {
                value = Literal(static_cast<const ast::LiteralExpression*>(expr));
            } else if (auto* index = expr->As<ast::IndexAccessorExpression>()) {
                value = IndexAccessor(index);
            } else if (auto* unary = expr->As<ast::UnaryOpExpression>()) {
                value = Unary(unary);
            } else if (expr->Is<ast::PhonyExpression>()) {
                value = builder_.create<sem::ValueExpression>(
                    expr, types_.Get<core::type::Void>(), EvaluationStage::kRuntime,
                    current_statement_, /* constant */ nullptr, /* has_side_effects */ false);
            } else if (auto* literal = expr->As<ast::LiteralExpression>()) {
                value = Literal(literal);
            } else {
                LUMO_ICE() << "unhandled expression kind " << expr->TypeInfo().name;
            }
            if (value == nullptr) {
                return nullptr;
            }
            result = value;
        }
        // A null description means that no stage constraint is in force. Otherwise each value node
        // is checked as it is resolved, so a failure is reported for the innermost offending
        // operand before its parent is reached.
        if (value != nullptr && stage_constraint_.description != nullptr &&
            !CheckEvaluationStage(value)) {
            return nullptr;
        }
        // Stored before the next node is taken up, because Binary and Unary fetch their operands
        // by AST node.
        sem_info_.Add(expr, result);
        if (expr == root) {
            return result;
        }

        // Short circuit: a constant left operand that decides a logical operator leaves its
        // right operand unevaluated. Identifiers are not descended into, so template arguments
        // (array counts) inside the operand are still evaluated.
        if (value != nullptr && value->ConstantValue() != nullptr &&
            !logical_binary_lhs_to_parent_.IsEmpty()) {
            if (auto* parent = logical_binary_lhs_to_parent_.Get(expr)) {
                const bool lhs = value->ConstantValue()->ValueAs<bool>();
                const bool is_and = (*parent)->op == core::BinaryOp::kLogicalAnd;
                // With `false && x`, lhs is false and is_and is true; with `true || x`, lhs is
                // true and is_and is false. The two differ, so x is skipped. `true && x` gives
                // equal flags and x is evaluated. The left operand precedes the right one in the
                // loop, so the marks are set before the right operand is resolved.
                if (lhs != is_and) {
                    ast::TraverseExpressions((*parent)->rhs, [&](const ast::Expression* e) {
                        skip_const_eval_.Add(e);
                        return e->Is<ast::IdentifierExpression>() ? ast::TraverseAction::kSkip
                                                                  : ast::TraverseAction::kDescend;
                    });
                }
            }
        }
    }
    LUMO_ICE() << root->source << " Expression() did not find root node";
    return nullptr;
}

// Narrows Expression to values. A failed resolution passes its null on without a second message,
// while a name that resolved to something else, such as a type, gets an error here.
const sem::ValueExpression* Resolver::ValueExpression(const ast::Expression* expr) {
    auto* sem = Expression(expr);
    if (sem == nullptr) {
        return nullptr;
    }
    if (auto* value = sem->As<sem::ValueExpression>()) {
        return value;
    }
    sem_.ErrorExpectedValueExpr(sem);
    return nullptr;
}

bool Resolver::CheckEvaluationStage(const sem::ValueExpression* expr) {
    // Most values meet the constraint; the validator, whose message measures the description,
    // is called only for the others.
    const EvaluationStage stage = expr->Stage();
    // An operand cut off by a short circuit is not computed at all, so it meets any constraint.
    // With a limit of kConstant, a runtime value goes on to the validator.
    if (stage == EvaluationStage::kNotEvaluated || stage <= stage_constraint_.stage) {
        return true;
    }
    return validator_.CheckEvaluationStage(expr, stage_constraint_.stage,
                                           stage_constraint_.description);
}

// Turns the literal's value and suffix into a typed constant. A number without a suffix gets an
// abstract type, and its concrete type is settled later from its use: `1` is AbstractInt, `1i` is
// i32 and `1u` is u32.
const sem::ValueExpression* Resolver::Literal(const ast::LiteralExpression* literal) {
    auto& types = types_;
    auto& constants = builder_.Constants();
    const core::type::Type* ty = nullptr;
    const core::constant::Value* value = nullptr;
    if (auto* b = literal->As<ast::BoolLiteralExpression>()) {
        ty = types.Get<core::type::Bool>();
        value = constants.Get(b->value);
    } else if (auto* i = literal->As<ast::IntLiteralExpression>()) {
        switch (i->suffix) {
            case ast::IntLiteralExpression::Suffix::kNone:
                ty = types.Get<core::type::AbstractInt>();
                value = constants.Get(core::AInt(i->value));
                break;
            case ast::IntLiteralExpression::Suffix::kI:
                ty = types.Get<core::type::I32>();
                value = constants.Get(core::i32(static_cast<int32_t>(i->value)));
                break;
            case ast::IntLiteralExpression::Suffix::kU:
                ty = types.Get<core::type::U32>();
                value = constants.Get(core::u32(static_cast<uint32_t>(i->value)));
                break;
        }
        if (ty == nullptr) {
            LUMO_ICE() << "Unhandled integer literal suffix: " << static_cast<uint32_t>(i->suffix);
        }
    } else if (auto* f = literal->As<ast::FloatLiteralExpression>()) {
        switch (f->suffix) {
            case ast::FloatLiteralExpression::Suffix::kNone:
                ty = types.Get<core::type::AbstractFloat>();
                value = constants.Get(core::AFloat(f->value));
                break;
            case ast::FloatLiteralExpression::Suffix::kF:
                ty = types.Get<core::type::F32>();
                value = constants.Get(core::f32(static_cast<float>(f->value)));
                break;
            case ast::FloatLiteralExpression::Suffix::kH:
                // The `h` suffix names the f16 type, which WGSL allows if the f16 extension is
                // enabled; hence enable directives have to be resolved before the expressions that
                // depend on them.
                if (!enabled_extensions_.Contains(wgsl::Extension::kF16)) {
                    AddError(literal->source) << "f16"
                                              << " type used without "
                                              << "f16"
                                              << " extension enabled";
                    return nullptr;
                }
                ty = types.Get<core::type::F16>();
                value = constants.Get(core::f16(static_cast<float>(f->value)));
                break;
        }
        if (ty == nullptr) {
            LUMO_ICE() << "Unhandled float literal suffix: " << static_cast<uint32_t>(f->suffix);
        }
    }
    EvaluationStage stage = EvaluationStage::kConstant;
    // A skipped literal loses its value but keeps its type, since the operator above it still
    // needs operand types to choose an overload.
    if (NotEvaluated(literal)) {
        stage = EvaluationStage::kNotEvaluated;
        value = nullptr;
    }
    return builder_.create<sem::ValueExpression>(literal, ty, stage, current_statement_, value,
                                                 /* has_side_effects */ false);
}

// Returns true for a plain identifier. Otherwise it adds an error, using `kind` as the noun in the
// message, and a note at the declaration if the name is bound to one. A builtin name has no
// declaration node and gets no note.
bool Resolver::CheckNotTemplated(const char* kind, const ast::Identifier* ident) {
    auto* tmpl = ident->As<ast::TemplatedIdentifier>();
    if (tmpl == nullptr) {
        return true;
    }
    AddError(tmpl->source) << kind << " " << style::kCode << ident->symbol.NameView()
                           << lumo::style::kPlain << " does not take template arguments";
    if (auto* resolved = dependencies_.resolved_identifiers.Get(ident)) {
        if (auto* node = resolved->Node()) {
            sem_.NoteDeclarationSource(node);
        }
    }
    return false;
}

// Each name must already be bound in dependencies_, so this picks the semantic node by what the
// name is bound to: a declaration first, then the builtin kinds one by one, each accessor
// answering with an undefined or none value when the name is of another kind. Where the expression
// is used plays no part here; callers such as ValueExpression reject a kind they cannot take.
const sem::Expression* Resolver::Identifier(const ast::IdentifierExpression* expr) {
    const ast::Identifier* ident = expr->identifier;
    Mark(ident);
    const ResolvedIdentifier* resolved = dependencies_.resolved_identifiers.Get(ident);
    if (resolved == nullptr) {
        LUMO_ICE() << "identifier '" << ident->symbol.NameView() << "' was not resolved";
        return nullptr;
    }
    if (auto* node = resolved->Node()) {
        if (auto* decl = node->As<ast::TypeDecl>()) {
            // Declarations have to be resolved in dependency order: a type needs its entry in
            // type_decls_ before the first expression that names it.
            const core::type::Type* const* ty = type_decls_.Get(decl);
            if (ty == nullptr) {
                LUMO_ICE() << "type declaration '" << decl->name->symbol.NameView()
                           << "' used before it was resolved";
                return nullptr;
            }
            if (!CheckNotTemplated("type", ident)) {
                return nullptr;
            }
            // The overrides that size an array reach whoever collects global references.
            if (auto* arr = (*ty)->As<sem::Array>()) {
                for (auto* ovr : arr->TransitivelyReferencedOverrides()) {
                    NotifyGlobalReference(ovr);
                }
            }
            if (subgroup_matrix_types_.Contains(*ty)) {
                NoteSubgroupMatrixUse(expr->source);
            }
            return builder_.create<sem::TypeExpression>(expr, current_statement_, *ty);
        }
        const sem::Node* sem = sem_.Get(node);
        if (auto* var = sem->As<sem::Variable>()) {
            return VariableReference(expr, var);
        }
        if (auto* fn = sem->As<sem::Function>()) {
            if (!CheckNotTemplated("function", ident)) {
                return nullptr;
            }
            return builder_.create<sem::FunctionExpression>(expr, current_statement_, fn);
        }
        return nullptr;
    }
    // Builtin types and builtin functions get no CheckNotTemplated, because WGSL has templated
    // ones of both, such as `vec3<f32>` and `bitcast<u32>`.
    if (auto builtin_ty = resolved->BuiltinType(); builtin_ty != core::BuiltinType::kUndefined) {
        return BuiltinType(builtin_ty, expr);
    }
    if (auto fn = resolved->BuiltinFn(); fn != wgsl::BuiltinFn::kNone) {
        return builder_.create<sem::BuiltinEnumExpression<wgsl::BuiltinFn>>(expr,
                                                                            current_statement_, fn);
    }
    if (auto access = resolved->Access(); access != core::Access::kUndefined) {
        if (!CheckNotTemplated("access", ident)) {
            return nullptr;
        }
        return builder_.create<sem::BuiltinEnumExpression<core::Access>>(expr, current_statement_,
                                                                         access);
    }
    if (auto space = resolved->AddressSpace(); space != core::AddressSpace::kUndefined) {
        if (!CheckNotTemplated("address space", ident)) {
            return nullptr;
        }
        return builder_.create<sem::BuiltinEnumExpression<core::AddressSpace>>(
            expr, current_statement_, space);
    }
    if (auto format = resolved->TexelFormat(); format != core::TexelFormat::kUndefined) {
        if (!CheckNotTemplated("texel format", ident)) {
            return nullptr;
        }
        return builder_.create<sem::BuiltinEnumExpression<core::TexelFormat>>(
            expr, current_statement_, format);
    }
    // An unknown name gets a node and no error at this point, which keeps null for failures.
    if (resolved->Unresolved()) {
        return builder_.create<UnresolvedIdentifier>(expr, current_statement_);
    }
    LUMO_ICE() << "unhandled resolved identifier: " << resolved->String();
    return nullptr;
}

// Builds the node for a use of a variable, then runs the scope checks, and registers the use with
// the variable at the very end, so that a rejected reference is not counted as a user. The stage
// and constant value come from the variable, which lets a `const` declaration fold into the
// expressions that name it.
const sem::ValueExpression* Resolver::VariableReference(const ast::IdentifierExpression* expr,
                                                        const sem::Variable* variable) {
    const ast::Identifier* ident = expr->identifier;
    if (!CheckNotTemplated("variable", ident)) {
        return nullptr;
    }
    EvaluationStage stage = variable->Stage();
    const core::constant::Value* value = variable->ConstantValue();
    if (NotEvaluated(expr)) {
        stage = EvaluationStage::kNotEvaluated;
        value = nullptr;
    }
    auto* user =
        builder_.create<sem::VariableUser>(expr, stage, current_statement_, value, variable);

    // A continuing block may not use a declaration that a `continue` of its loop body skips.
    for (const sem::Statement* s = current_statement_; s != nullptr; s = s->Parent()) {
        auto* continuing = s->As<sem::LoopContinuingBlockStatement>();
        if (continuing == nullptr) {
            continue;
        }
        const sem::LoopBlockStatement* loop_block = nullptr;
        // The nearest enclosing loop body holds the declarations and the first `continue` to
        // compare. The outer walk then goes on outwards, so a use inside nested continuing blocks
        // is checked against each of their loops.
        for (const sem::Statement* p = continuing->Parent(); p != nullptr; p = p->Parent()) {
            if ((loop_block = p->As<sem::LoopBlockStatement>())) {
                break;
            }
        }
        if (loop_block == nullptr || loop_block->FirstContinue() == nullptr) {
            continue;
        }
        const auto decl = loop_block->Decls().Get(ident->symbol);
        // A body that declares a, continues, then declares b has one declaration at its first
        // continue. Counting from zero, a has order 0 and passes, while b has order 1 and 1 >= 1
        // fails. Comparing the variable as well as looking up the name keeps a different variable
        // of the same name from being mistaken for it.
        if (decl.variable == variable && decl.order >= loop_block->NumDeclsAtFirstContinue()) {
            const std::string name = ident->symbol.Name();
            AddError(loop_block->FirstContinue()->source)
                << "continue statement bypasses declaration of '" << name << "'";
            AddNote(variable->Declaration()->source) << "identifier '" << name << "' declared here";
            AddNote(expr->source) << "identifier '" << name
                                  << "' referenced in continuing block here";
            return nullptr;
        }
    }

    if (auto* global = variable->As<sem::GlobalVariable>()) {
        NotifyGlobalReference(global);
        if (subgroup_matrix_types_.Contains(global->Type()->UnwrapRef())) {
            NoteSubgroupMatrixUse(expr->source);
        }
        // With no current function the expression sits at module scope, where a `var` may not be
        // read. `const` and `override` declarations are not ast::Var and pass, and so does a
        // reference inside an internal attribute.
        if (current_function_ == nullptr && !in_internal_attribute_ &&
            variable->Declaration()->Is<ast::Var>()) {
            AddError(expr->source)
                << style::kKeyword << "var " << style::kVariable << ident->symbol.NameView()
                << lumo::style::kPlain << " cannot be referenced at module-scope";
            sem_.NoteDeclarationSource(variable->Declaration());
            return nullptr;
        }
    }
    // The variable arrives as const through the semantic lookup, yet its record of users has to
    // grow here.
    const_cast<sem::Variable*>(variable)->AddUser(user);
    return user;
}

// is_compound takes bit 0, the stage the bits from 1 and the operator the bits from 8. Operator
// value 3, stage value 2 and a set compound flag give 768 ^ 4 ^ 1 = 773. A hash collision costs
// time and not correctness, because operator== compares the fields in full.
size_t Resolver::BinaryOverloadKey::HashCode() const {
    // The small fields in one word: one value hashed instead of three.
    const uint32_t kind = (static_cast<uint32_t>(op) << 8) ^ (static_cast<uint32_t>(stage) << 1) ^
                          static_cast<uint32_t>(is_compound);
    return Hash(kind, lhs, rhs);
}

// Types are compared by address. Two objects for the same type would miss the cache and cause a
// second look-up, not a wrong overload.
bool Resolver::BinaryOverloadKey::operator==(const BinaryOverloadKey& other) const {
    return op == other.op && lhs == other.lhs && rhs == other.rhs && stage == other.stage &&
           is_compound == other.is_compound;
}

// Finds the overload for an operator and its operand types and remembers it, so that a repeated
// signature skips the intrinsic table. The key holds every argument of the table look-up except
// the context; an argument added to the look-up has to join the key too. The source is left out
// because it serves the error message alone.
const core::intrinsic::Overload* Resolver::BinaryOverload(const Source& source,
                                                          core::BinaryOp op,
                                                          const core::type::Type* lhs,
                                                          const core::type::Type* rhs,
                                                          EvaluationStage stage,
                                                          bool is_compound) {
    const BinaryOverloadKey key{op, lhs, rhs, stage, is_compound};
    // One hash serves the look-up and, for a new signature, the insertion.
    const lumo::HashCode hash = Hasher<BinaryOverloadKey>{}(key);
    if (auto* cached = binary_overloads_.FindHashed(key, hash)) {
        return &cached->value;
    }
    auto overload =
        core::intrinsic::LookupBinary(intrinsic_context_, op, lhs, rhs, stage, is_compound);
    // Failures are not cached, so each bad expression runs the look-up again and gets an error at
    // its own source.
    if (overload != Success) {
        AddError(source) << overload.Failure();
        return nullptr;
    }
    // Entries never move, so the cached overload is handed out rather than copied.
    auto* entry = binary_overloads_.Link(binary_overloads_.EditHashed(key, hash));
    entry->Construct(key, std::move(overload.Get()));
    return &entry->value;
}

// Loads both operands, picks an overload from their types, materializes operands where the
// overload asks for it, validates, then folds the result if both sides are constant. Validation
// comes after materialization so that it sees the operands in their final types.
const sem::ValueExpression* Resolver::Binary(const ast::BinaryExpression* expr) {
    const sem::ValueExpression* lhs = Load(sem_.GetVal(expr->lhs));
    const sem::ValueExpression* rhs = Load(sem_.GetVal(expr->rhs));
    if (lhs == nullptr || rhs == nullptr) {
        return nullptr;
    }
    // The stage is taken before materialization and goes into the cache key, so constant and
    // runtime uses of the same operand types have separate entries.
    EvaluationStage stage = EarliestStage(lhs->Stage(), rhs->Stage());
    auto overload = BinaryOverload(expr->source, expr->op, lhs->Type(), rhs->Type(), stage,
                                   /* is_compound */ false);
    if (!overload) {
        return nullptr;
    }
    // In `1 + x` with x an i32, the literal is still AbstractInt while the chosen overload's
    // parameter is i32, so the literal is materialized to i32. Materialize can fail for either
    // side, hence the second null test below.
    if (ShouldMaterializeArgument(overload->parameters[0].type)) {
        lhs = Materialize(lhs, overload->parameters[0].type);
    }
    if (ShouldMaterializeArgument(overload->parameters[1].type)) {
        rhs = Materialize(rhs, overload->parameters[1].type);
    }
    if (lhs == nullptr || rhs == nullptr) {
        return nullptr;
    }
    if (!validator_.CheckBinaryExpression(expr, expr->op, lhs, rhs)) {
        return nullptr;
    }

    const core::constant::Value* value = nullptr;
    if (stage == EvaluationStage::kConstant) {
        // An operator inside a skipped operand keeps its type and gets no value. If just its right
        // side was skipped, the left value is the result: false for `false && x`, true for `true
        // || x`, and no evaluation function is called.
        if (NotEvaluated(expr)) {
            stage = EvaluationStage::kNotEvaluated;
        } else if (NotEvaluated(expr->rhs) && (expr->op == core::BinaryOp::kLogicalAnd ||
                                               expr->op == core::BinaryOp::kLogicalOr)) {
            // The left operand decided the result; the right one was not evaluated.
            value = lhs->ConstantValue();
        } else if (overload->const_eval_fn == nullptr) {
            stage = EvaluationStage::kRuntime;
        } else {
            const core::constant::Value* l = lhs->ConstantValue();
            const core::constant::Value* r = rhs->ConstantValue();
            if (!ConvertValue(l, overload->parameters[0].type, expr->lhs->source) ||
                !ConvertValue(r, overload->parameters[1].type, expr->rhs->source)) {
                return nullptr;
            }
            Vector<const core::constant::Value*, 2> args{l, r};
            auto result =
                (const_eval_.*overload->const_eval_fn)(overload->return_type, args, expr->source);
            if (result != Success) {
                return nullptr;
            }
            value = result.Get();
        }
    }
    // Readers of a kConstant expression expect a value from ConstantValue, so a result without one
    // is moved to kNotEvaluated.
    if (stage == EvaluationStage::kConstant && value == nullptr) {
        stage = EvaluationStage::kNotEvaluated;
    }
    return builder_.create<sem::ValueExpression>(expr, overload->return_type, stage,
                                                 current_statement_, value,
                                                 lhs->HasSideEffects() || rhs->HasSideEffects());
}

// Address-of and indirection work on the memory view itself and return from inside the switch.
// Complement, negation and not need a value, so they leave the switch and share the load, overload
// and folding path below, which resembles Binary but does not use the overload cache.
const sem::ValueExpression* Resolver::Unary(const ast::UnaryOpExpression* expr) {
    const sem::ValueExpression* operand = sem_.GetVal(expr->expr);
    if (operand == nullptr) {
        return nullptr;
    }
    auto& types = types_;
    switch (expr->op) {
        case core::UnaryOp::kAddressOf: {
            auto* ref = operand->Type()->As<core::type::Reference>();
            if (ref == nullptr) {
                auto& err = AddError(expr->expr->source) << "cannot take the address of ";
                sem_.Describe(operand, err.message);
                return nullptr;
            }
            // WGSL has no pointers into the handle address space, where textures and samplers
            // live.
            if (ref->StoreType()->UnwrapRef()->IsHandle()) {
                auto& err = AddError(expr->expr->source) << "cannot take the address of ";
                sem_.Describe(operand, err.message);
                err << lumo::style::kPlain << " in handle address space";
                return nullptr;
            }
            // Covers both `&v.x` and `&v[0]`. The object's type is unwrapped first, so v may be a
            // reference to a vector or a pointer to one.
            if (auto* accessor = operand->As<sem::AccessorExpression>();
                accessor != nullptr &&
                accessor->Object()->Type()->UnwrapPtrOrRef()->Is<core::type::Vector>()) {
                AddError(expr->expr->source) << "cannot take the address of a vector component";
                return nullptr;
            }
            // The pointer keeps the reference's address space, store type and access mode, so
            // `*&x` gives back a reference of the same type as x. The root identifier is passed
            // along, so the pointer can still be traced to its variable.
            auto* ptr = types.ptr(ref->AddressSpace(), ref->StoreType(), ref->Access());
            auto* sem = builder_.create<sem::ValueExpression>(
                expr, ptr, EvaluationStage::kRuntime, current_statement_, nullptr,
                operand->HasSideEffects(), operand->RootIdentifier());
            sem->SetBehaviors(operand->Behaviors());
            return sem;
        }
        case core::UnaryOp::kIndirection: {
            auto* ptr = operand->Type()->As<core::type::Pointer>();
            if (ptr == nullptr) {
                AddError(expr->expr->source) << "cannot dereference expression of type "
                                             << style::kType << sem_.TypeNameOf(operand->Type());
                return nullptr;
            }
            // The result is a reference and is not loaded, so `*p` can stand on the left of an
            // assignment; a parent operator that needs the value loads it itself.
            auto* ref = types.ref(ptr->AddressSpace(), ptr->StoreType(), ptr->Access());
            return builder_.create<sem::ValueExpression>(
                expr, ref, operand->Stage(), current_statement_, nullptr, operand->HasSideEffects(),
                operand->RootIdentifier());
        }
        case core::UnaryOp::kComplement:
        case core::UnaryOp::kNegation:
        case core::UnaryOp::kNot:
            break;
    }
    operand = Load(operand);
    EvaluationStage stage = operand->Stage();
    auto overload =
        core::intrinsic::LookupUnary(intrinsic_context_, expr->op, operand->Type(), stage);
    if (overload != Success) {
        AddError(expr->source) << overload.Failure();
        return nullptr;
    }
    if (ShouldMaterializeArgument(overload->parameters[0].type)) {
        operand = Materialize(operand, overload->parameters[0].type);
        if (operand == nullptr) {
            return nullptr;
        }
    }
    const core::constant::Value* value = nullptr;
    if (stage == EvaluationStage::kConstant) {
        // Without an operand value there is nothing to fold, so the result is marked as not
        // evaluated instead of constant with a null value.
        if (NotEvaluated(expr) || operand->ConstantValue() == nullptr) {
            stage = EvaluationStage::kNotEvaluated;
        } else if (overload->const_eval_fn == nullptr) {
            stage = EvaluationStage::kRuntime;
        } else {
            Vector<const core::constant::Value*, 1> args{operand->ConstantValue()};
            auto result = (const_eval_.*overload->const_eval_fn)(overload->return_type, args,
                                                                 expr->expr->source);
            if (result != Success) {
                return nullptr;
            }
            value = result.Get();
        }
    }
    return builder_.create<sem::ValueExpression>(
        expr, overload->return_type, stage, current_statement_, value, operand->HasSideEffects());
}

}  // namespace lumo::resolver
