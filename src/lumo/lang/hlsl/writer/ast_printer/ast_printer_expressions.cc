// The HLSL printer's expressions: folded values, accessors, operators and the short-circuit
// lowering of && and ||.
#include <string>

#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::hlsl::writer {
namespace {

// The HLSL spelling of a binary operator that is printed as one.
const char* BinaryOpText(core::BinaryOp op) {
    // There is no default label, so a compiler that checks enum switches can point out an operator
    // added later without a spelling.
    switch (op) {
        case core::BinaryOp::kAnd:
            return "&";
        case core::BinaryOp::kOr:
            return "|";
        case core::BinaryOp::kXor:
            return "^";
        case core::BinaryOp::kEqual:
            return "==";
        case core::BinaryOp::kNotEqual:
            return "!=";
        case core::BinaryOp::kLessThan:
            return "<";
        case core::BinaryOp::kGreaterThan:
            return ">";
        case core::BinaryOp::kLessThanEqual:
            return "<=";
        case core::BinaryOp::kGreaterThanEqual:
            return ">=";
        case core::BinaryOp::kShiftLeft:
            return "<<";
        case core::BinaryOp::kShiftRight:
            return ">>";
        case core::BinaryOp::kAdd:
            return "+";
        case core::BinaryOp::kSubtract:
            return "-";
        case core::BinaryOp::kMultiply:
            return "*";
        case core::BinaryOp::kDivide:
            return "/";
        case core::BinaryOp::kModulo:
            return "%";
        // The logical operators have no text here because EmitBinary turns them into an if
        // statement and returns before it asks for a spelling. Getting here with one of them is an
        // internal error.
        case core::BinaryOp::kLogicalAnd:
        case core::BinaryOp::kLogicalOr:
            break;
    }
    LUMO_UNREACHABLE();
    return "";
}

}  // namespace

// Prints an expression into out, which belongs to a line the caller is still building. Some
// expressions also need statements of their own, and those go to the current buffer ahead of that
// line. Code that must keep such statements in a particular place, as EmitForLoop and EmitWhile
// do, redirects the current buffer during the call.
bool ASTPrinter::EmitExpression(StringStream& out, const ast::Expression* expr) {
    if (auto* sem = builder_.Sem().Get<sem::ValueExpression>(expr)) {
        // Anything with a known value is printed as that value, whatever its syntax, so the cases
        // below see only expressions that have to be computed at run time.
        if (auto* constant = sem->ConstantValue()) {
            bool is_variable_initializer = false;
            if (auto* stmt = sem->Stmt()) {
                if (auto* decl = As<ast::VariableDeclStatement>(stmt->Declaration())) {
                    // The test asks for the whole initializer, not merely something inside it. In
                    // a declaration initialized by a call, a structure constant passed as an
                    // argument is not the initializer itself and has to become a named global.
                    is_variable_initializer = decl->variable->initializer == expr;
                }
            }
            return EmitConstant(out, constant, is_variable_initializer);
        }
    }
    return Switch(
        expr,
        [&](const ast::IndexAccessorExpression* a) {
            if (!EmitExpression(out, a->object)) {
                return false;
            }
            out << "[";
            if (!EmitExpression(out, a->index)) {
                return false;
            }
            out << "]";
            return true;
        },
        [&](const ast::BinaryExpression* b) { return EmitBinary(out, b); },
        [&](const ast::CallExpression* c) { return EmitCall(out, c); },
        [&](const ast::IdentifierExpression* i) {
            out << i->identifier->symbol.Name();
            return true;
        },
        [&](const ast::LiteralExpression* l) { return EmitLiteral(out, l); },
        [&](const ast::MemberAccessorExpression* m) {
            if (!EmitExpression(out, m->object)) {
                return false;
            }
            out << ".";
            const sem::Node* sem = builder_.Sem().Get(m);
            // Reading a member through a reference wraps the access in a load node. The load is
            // peeled off so that the switch below sees the swizzle or structure access underneath.
            if (auto* load = As<sem::Load>(sem)) {
                sem = load->Reference();
            }
            return Switch(
                sem,
                [&](const sem::Swizzle*) {
                    // Swizzle letters are printed as they were written, whereas a structure member
                    // takes its name from the semantic member.
                    out << m->member->symbol.Name();
                    return true;
                },
                [&](const sem::StructMemberAccess* access) {
                    out << access->Member()->Name().Name();
                    return true;
                },
                LUMO_ICE_ON_NO_MATCH);
        },
        [&](const ast::UnaryOpExpression* u) {
            switch (u->op) {
                case core::UnaryOp::kAddressOf:
                case core::UnaryOp::kIndirection:
                    // Address-of and indirection leave no trace in the output: only the operand is
                    // printed, so &x and *p give x and p.
                    return EmitExpression(out, u->expr);
                case core::UnaryOp::kComplement:
                    out << "~";
                    break;
                case core::UnaryOp::kNegation:
                    out << "-";
                    break;
                case core::UnaryOp::kNot:
                    out << "!";
                    break;
            }
            // The parentheses keep stacked operators apart. A double negation of x prints as
            // -(-(x)); without them the two signs would merge into the decrement operator.
            out << "(";
            if (!EmitExpression(out, u->expr)) {
                return false;
            }
            out << ")";
            return true;
        },
        LUMO_ICE_ON_NO_MATCH);
}

// Prints a binary operation in one of three ways: the logical operators become a temporary and an
// if statement, products with a matrix operand (other than by a scalar) become mul(), and the rest
// are infix text in parentheses.
bool ASTPrinter::EmitBinary(StringStream& out, const ast::BinaryExpression* expr) {
    if (expr->op == core::BinaryOp::kLogicalAnd || expr->op == core::BinaryOp::kLogicalOr) {
        // HLSL evaluates both operands of && and ||; WGSL short-circuits, so the right operand
        // is evaluated under an if.
        std::string name = MakeUniqueName("lumo_tmp");
        {
            // For a && b this leaves bool lumo_tmp = a; then if (lumo_tmp) { lumo_tmp = b; } in
            // the current buffer, and out receives only (lumo_tmp). The inner block closes the
            // declaration line before the if line is started.
            auto pre = Line();
            pre << "bool " << name << " = ";
            if (!EmitExpression(pre.Stream(), expr->lhs)) {
                return false;
            }
            pre << ";";
        }
        if (expr->op == core::BinaryOp::kLogicalAnd) {
            Line() << "if (" << name << ") {";
        } else {
            // For || the right operand matters only when the left one is false, hence the negated
            // test.
            Line() << "if (!" << name << ") {";
        }
        {
            // The right operand is printed while the if body is open, so statements it needs, such
            // as the temporary of a nested &&, also land inside the body and run only when the
            // operand is required.
            ScopedIndent indent(this);
            auto pre = Line();
            pre << name << " = ";
            if (!EmitExpression(pre.Stream(), expr->rhs)) {
                return false;
            }
            pre << ";";
        }
        Line() << "}";
        out << "(" << name << ")";
        return true;
    }

    // Operands may be references to variables, so the reference is stripped before the type tests;
    // otherwise a matrix variable would not be recognized as a matrix.
    auto* lhs_type = builder_.TypeOf(expr->lhs)->UnwrapRef();
    auto* rhs_type = builder_.TypeOf(expr->rhs)->UnwrapRef();
    if (expr->op == core::BinaryOp::kMultiply) {
        bool lhs_vec = lhs_type->Is<core::type::Vector>();
        bool rhs_vec = rhs_type->Is<core::type::Vector>();
        bool lhs_mat = lhs_type->Is<core::type::Matrix>();
        bool rhs_mat = rhs_type->Is<core::type::Matrix>();
        // A scalar times a vector or matrix, and a vector times a vector, stay with the infix
        // operator, which works per component in HLSL. A WGSL product m * v is printed as mul(v,
        // m).
        if ((lhs_vec && rhs_mat) || (lhs_mat && rhs_vec) || (lhs_mat && rhs_mat)) {
            // HLSL's mul() takes its operands in the transposed order of WGSL's column-major
            // product.
            out << "mul(";
            if (!EmitExpression(out, expr->rhs)) {
                return false;
            }
            out << ", ";
            if (!EmitExpression(out, expr->lhs)) {
                return false;
            }
            out << ")";
            return true;
        }
    }
    // The result is always parenthesized, so operator precedence never has to be considered when
    // expressions are nested.
    out << "(";
    if (!EmitExpression(out, expr->lhs)) {
        return false;
    }
    out << " " << BinaryOpText(expr->op) << " ";
    if (!EmitExpression(out, expr->rhs)) {
        return false;
    }
    out << ")";
    return true;
}

// Builds a call that constructs a vector one component wider, with the scalar appended at the end.
// Nothing is printed: new syntax nodes are created and paired with semantic nodes, so the result
// can be handled like an expression that came from the source. Both inputs must already have
// semantic information.
const sem::Call* ASTPrinter::ExtendVectorExpression(const ast::Expression* vector,
                                                    const ast::Expression* scalar) {
    auto* vector_sem = builder_.Sem().Get<sem::ValueExpression>(vector);
    auto* scalar_sem = builder_.Sem().Get<sem::ValueExpression>(scalar);
    LUMO_ASSERT(vector_sem != nullptr && scalar_sem != nullptr);
    auto* vector_type = vector_sem->Type()->UnwrapRef();
    // The first argument may itself be a scalar, in which case two scalars are joined into a vec2.
    uint32_t width = 2;
    const core::type::Type* el = vector_type;
    if (auto* vec = vector_type->As<core::type::Vector>()) {
        width = vec->Width() + 1;
        el = vec->Type();
    }
    const char* el_name = Switch(
        el,  //
        [&](const core::type::I32*) { return "i32"; },
        [&](const core::type::U32*) { return "u32"; },
        [&](const core::type::F32*) { return "f32"; },
        [&](const core::type::Bool*) { return "bool"; },  //
        LUMO_ICE_ON_NO_MATCH);
    // A four-component input would need five components, which has no vector type, so it ends in
    // the internal error below.
    const char* vec_name = width == 2 ? "vec2" : width == 3 ? "vec3" : width == 4 ? "vec4" : "";
    if (*vec_name == 0) {
        LUMO_ICE() << "invalid vector width " << width;
    }
    auto* stmt = vector_sem->Stmt();
    auto* new_type = builder_.Types().vec(el, width);

    Vector<const sem::ValueExpression*, 4> args;
    auto* vector_call = builder_.Sem().Get<sem::Call>(vector);
    auto* vector_ctor = vector_call ? vector_call->Target()->As<sem::ValueConstructor>() : nullptr;
    // A constructor call without arguments supplies nothing that could be passed on, so its
    // components have to be spelled out. For an empty vec2 constructor the new width is 3 and the
    // loop adds two zeros.
    if (vector_ctor && vector_ctor->ReturnType()->Is<core::type::Vector>() &&
        vector_call->Arguments().IsEmpty()) {
        // A zero-valued vector: one zero literal of the element type per component.
        for (uint32_t i = 0; i + 1 < width; i++) {
            const ast::Expression* zero = Switch(
                el,  //
                [&](const core::type::I32*) -> const ast::Expression* {
                    return builder_.Expr(core::i32(0));
                },
                [&](const core::type::U32*) -> const ast::Expression* {
                    return builder_.Expr(core::u32(0));
                },
                [&](const core::type::F32*) -> const ast::Expression* {
                    return builder_.Expr(builder_.source, core::f32(0));
                },
                [&](const core::type::Bool*) -> const ast::Expression* {
                    return builder_.Expr(false);
                });
            auto* zero_sem = builder_.create<sem::ValueExpression>(
                zero, el, core::EvaluationStage::kRuntime, stmt, nullptr, false);
            // A syntax node made here has no semantic entry until one is added, and printing looks
            // up types and constant values through that table.
            builder_.Sem().Add(zero, zero_sem);
            args.Push(zero_sem);
        }
    } else if (vector_ctor && vector_ctor->ReturnType()->Is<core::type::Vector>() &&
               vector_call->Arguments().Length() + 1 == width) {
        // When the constructor has one argument per component, those arguments are reused
        // directly: extending vec2(x, y) by z gives vec3(x, y, z) and not a vector nested in a
        // vector.
        for (auto* arg : vector_call->Arguments()) {
            args.Push(arg);
        }
    } else {
        // All other inputs are passed whole. This includes a converting constructor such as
        // vec2<i32>(u), which has one argument for two components; taking out its argument would
        // lose the conversion.
        args.Push(vector_sem);
    }

    const sem::ValueExpression* last = scalar_sem;
    auto* scalar_type = scalar_sem->Type()->UnwrapRef();
    // A scalar of another type, such as a u32 array index added to f32 coordinates, is wrapped in
    // a conversion to the element type, so that all components of the new vector agree.
    if (scalar_type != el) {
        Vector<const ast::Expression*, 1> conv_args{scalar};
        auto* conv_expr = builder_.Call(builder_.Expr(el_name), std::move(conv_args));
        auto* param = builder_.create<sem::Parameter>(nullptr, 0u, scalar_type);
        auto* conv =
            builder_.create<sem::ValueConversion>(el, param, core::EvaluationStage::kRuntime);
        auto* conv_call = builder_.create<sem::Call>(
            conv_expr, conv, core::EvaluationStage::kRuntime,
            Vector<const sem::ValueExpression*, 1>{scalar_sem}, stmt, nullptr, false);
        builder_.Sem().Add(conv_expr, conv_call);
        last = conv_call;
    }
    args.Push(last);

    Vector<const ast::Expression*, 4> arg_exprs;
    Vector<sem::Parameter*, 4> params;
    // Syntax arguments and parameters are derived from the same list in the same order. This has
    // to happen before the list is moved into the semantic call further down.
    for (uint32_t i = 0; i < args.Length(); i++) {
        arg_exprs.Push(args[i]->Declaration());
        params.Push(builder_.create<sem::Parameter>(nullptr, i, args[i]->Type()->UnwrapRef()));
    }
    auto* target = builder_.types.TemplatedTypeExpr(vec_name, builder_.Expr(el_name)).expr;
    auto* ctor_expr = builder_.Call(target, std::move(arg_exprs));
    auto* ctor = builder_.create<sem::ValueConstructor>(new_type, std::move(params),
                                                        core::EvaluationStage::kRuntime);
    auto* call = builder_.create<sem::Call>(ctor_expr, ctor, core::EvaluationStage::kRuntime,
                                            std::move(args), stmt, nullptr, false);
    // Registering the call lets later semantic lookups on the new expression succeed, just as for
    // the zeros and the conversion above.
    builder_.Sem().Add(ctor_expr, call);
    return call;
}

}  // namespace lumo::hlsl::writer
