// FunctionEmitter: the GLSL.std.450 extended instructions, as WGSL builtin calls or, where WGSL
// has no builtin for the operand shape, spelled out (scalar faceForward, reflect and refract,
// ldexp with an unsigned exponent, the matrix inverse).

#include <string>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/function.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"

namespace lumo::spirv::reader::ast_parser {

namespace {

// GLSL.std.450 instruction numbers with a translation of their own.
enum class GlslSpecialOp : uint32_t {
    // These values are compared with, and cast from, the raw instruction number, so they must stay
    // equal to the GLSL.std.450 numbering.
    kDeterminant = 33,
    // 34 has no entry in GlslBuiltinName, so an inverse that missed InvertMatrix would end in the
    // "unhandled" failure.
    kMatrixInverse = 34,
    kLdexp = 53,
    kNormalize = 69,
    kFaceForward = 70,
    kReflect = 71,
    kRefract = 72,
};

}  // namespace

// Maps an instruction number to the WGSL builtin that does the same work. The float, unsigned and
// signed forms of an operation share one name, since WGSL picks the overload from the operand
// types: 37, 38 and 39 all give "min". The result is never null; an unknown number gives an empty
// string, which the caller detects by its first character.
const char* GlslBuiltinName(uint32_t number) {
    switch (number) {
        case 1:  // Round
        case 2:  // RoundEven: WGSL's round rounds halves to even.
            return "round";
        case 3:
            return "trunc";
        case 4:  // FAbs
        case 5:  // SAbs
            return "abs";
        case 6:  // FSign
        case 7:  // SSign
            return "sign";
        case 8:
            return "floor";
        case 9:
            return "ceil";
        case 10:
            return "fract";
        case 11:
            return "radians";
        case 12:
            return "degrees";
        case 13:
            return "sin";
        case 14:
            return "cos";
        case 15:
            return "tan";
        case 16:
            return "asin";
        case 17:
            return "acos";
        case 18:
            return "atan";
        case 19:
            return "sinh";
        case 20:
            return "cosh";
        case 21:
            return "tanh";
        case 25:
            return "atan2";
        case 26:
            return "pow";
        case 27:
            return "exp";
        case 28:
            return "log";
        case 29:
            return "exp2";
        case 30:
            return "log2";
        case 31:
            return "sqrt";
        case 32:
            return "inverseSqrt";
        case 33:
            return "determinant";
        case 37:  // FMin
        case 38:  // UMin
        case 39:  // SMin
        case 79:  // NMin
            return "min";
        case 40:  // FMax
        case 41:  // UMax
        case 42:  // SMax
        case 80:  // NMax
            return "max";
        case 43:  // FClamp
        case 44:  // UClamp
        case 45:  // SClamp
        case 81:  // NClamp
            return "clamp";
        case 46:
            return "mix";
        case 48:
            return "step";
        case 49:
            return "smoothstep";
        case 50:
            return "fma";
        case 53:
            return "ldexp";
        case 54:
            return "pack4x8snorm";
        case 55:
            return "pack4x8unorm";
        case 56:
            return "pack2x16snorm";
        case 57:
            return "pack2x16unorm";
        case 58:
            return "pack2x16float";
        case 60:
            return "unpack2x16snorm";
        case 61:
            return "unpack2x16unorm";
        case 62:
            return "unpack2x16float";
        case 63:
            return "unpack4x8snorm";
        case 64:
            return "unpack4x8unorm";
        case 66:
            return "length";
        case 67:
            return "distance";
        case 68:
            return "cross";
        case 69:
            return "normalize";
        case 70:
            return "faceForward";
        case 71:
            return "reflect";
        case 72:
            return "refract";
        case 73:
            return "firstTrailingBit";
        // WGSL's firstLeadingBit chooses the signed or unsigned search from its operand type, so
        // the operand's signedness carries the difference between these two: all bits set gives -1
        // as i32 but 31 as u32.
        case 74:  // FindSMsb
        case 75:  // FindUMsb
            return "firstLeadingBit";
        // Reached by numbers with no direct builtin, such as 34, 35 or 51.
        default:
            return "";
    }
}

// Builds a literal whose suffix matches a scalar type: h for F16, f for everything else. WGSL does
// not mix f16 and f32 in arithmetic, so a literal placed beside an operand has to carry that
// operand's type.
const ast::Expression* FunctionEmitter::FloatLiteralOf(const Type* type, double value) {
    const auto suffix = type->Is<F16>() ? ast::FloatLiteralExpression::Suffix::kH
                                        : ast::FloatLiteralExpression::Suffix::kF;
    return builder_.Create<ast::FloatLiteralExpression>(Source{}, value, suffix);
}

// Turns one extended instruction into a typed WGSL expression. Operand 1 holds the instruction
// number and the arguments start at operand 2. Ldexp is tried first, then the cases that depend on
// a scalar result, then the matrix inverse; whatever remains becomes a plain call under the name
// from GlslBuiltinName. An empty TypedExpression tells the caller that translation failed.
TypedExpression FunctionEmitter::TranslateGlslInstruction(const SpirvInstruction& inst) {
    const uint32_t number = inst.GetSingleWordInOperand(1);
    auto binary = [&](core::BinaryOp op, const ast::Expression* a, const ast::Expression* b) {
        return builder_.Create<ast::BinaryExpression>(Source{}, op, a, b);
    };
    auto negate = [&](const ast::Expression* a) {
        return builder_.Create<ast::UnaryOpExpression>(Source{}, core::UnaryOp::kNegation, a);
    };
    auto call = [&](const ast::IdentifierExpression* target,
                    lumo::Vector<const ast::Expression*, 4> args) {
        return builder_.Call(Source{}, target, std::move(args));
    };
    TypeManager& types = parser_.type_manager();

    // Handled before the result type is converted, because the returned expression takes its type
    // from x.
    if (number == static_cast<uint32_t>(GlslSpecialOp::kLdexp)) {
        const TypedExpression x = OperandExpression(inst, 2);
        TypedExpression e = OperandExpression(inst, 3);
        if (!x || !e) {
            return {};
        }
        // WGSL's ldexp wants a signed exponent: an unsigned one is converted by value.
        const Type* e_type = Type::UnwrapRef(e.type);
        // Stays null when the exponent is neither U32 nor an unsigned vector, and the exponent is
        // then passed on unchanged.
        const Type* signed_type = nullptr;
        if (e_type->Is<U32>()) {
            signed_type = types.I32();
        } else if (Type::IsUnsignedIntegerVector(e_type)) {
            // The width is kept, so a three-component unsigned exponent becomes a three-component
            // signed one and still matches x.
            signed_type = types.Vector(types.I32(), e_type->As<Vector>()->width);
        }
        if (signed_type != nullptr) {
            // Both halves of e are replaced together, so that its type keeps describing its
            // expression. The conversion is written as a constructor call on the signed type.
            e = {signed_type,
                 builder_.Call(Source{}, signed_type->Build(builder_).expr, e.expression)};
        }
        return {x.type, call(builder_.Expr("ldexp"), {x.expression, e.expression})};
    }

    const Type* result_type = parser_.ConvertType(inst.type_id());
    if (result_type == nullptr) {
        return {};
    }
    // The result type tells the scalar forms from the vector ones: a one-component normalize,
    // faceForward, reflect or refract yields a scalar, while the vector forms skip this block and
    // reach the builtin by name.
    if (result_type->IsAnyOf<F32, F16, U32, I32, Bool>()) {
        // WGSL's normalize, faceForward, reflect and refract take vectors only.
        switch (static_cast<GlslSpecialOp>(number)) {
            // A determinant is a scalar whatever the matrix size, so it is dealt with here rather
            // than in the by-name path, which has no check that the operand is a matrix.
            case GlslSpecialOp::kDeterminant: {
                const TypedExpression m = OperandExpression(inst, 2);
                if (!m) {
                    return {};
                }
                if (!Type::UnwrapRef(m.type)->Is<Matrix>()) {
                    return NotAMatrix(inst);
                }
                return {result_type,
                        builder_.Call(Source{}, builder_.Expr("determinant"), m.expression)};
            }
            // For a single component, x / |x| is just the sign of x: -4 gives -4 / 4 = -1.
            case GlslSpecialOp::kNormalize: {
                const TypedExpression x = OperandExpression(inst, 2);
                if (!x) {
                    return {};
                }
                return {result_type, builder_.Call(Source{}, builder_.Expr("sign"), x.expression)};
            }
            // With one component, dot(Nref, I) is a plain product.
            case GlslSpecialOp::kFaceForward: {
                const TypedExpression normal = OperandExpression(inst, 2);
                const TypedExpression incident = OperandExpression(inst, 3);
                const TypedExpression nref = OperandExpression(inst, 4);
                if (!normal || !incident || !nref) {
                    return {};
                }
                // N where dot(Nref, I) < 0, else -N.
                const ast::Expression* facing =
                    binary(core::BinaryOp::kLessThan,
                           binary(core::BinaryOp::kMultiply, incident.expression, nref.expression),
                           FloatLiteralOf(result_type, 0.0));
                // WGSL's select takes the value for false first, so the negated normal leads. With
                // N = 2, I = 3 and Nref = -1 the product is -3, the condition holds and the result
                // is 2; with Nref = 1 it is -2.
                return {result_type, call(builder_.Expr("select"),
                                          {negate(normal.expression), normal.expression, facing})};
            }
            // As in faceForward, the dot product becomes a multiplication. For I = 3 and N = 1 the
            // dot is 3, the scaled part 2 * (1 * 3) = 6, and the result 3 - 6 = -3.
            case GlslSpecialOp::kReflect: {
                const TypedExpression incident = OperandExpression(inst, 2);
                const TypedExpression normal = OperandExpression(inst, 3);
                if (!incident || !normal) {
                    return {};
                }
                // I - 2 * dot(N, I) * N.
                const ast::Expression* dot =
                    binary(core::BinaryOp::kMultiply, normal.expression, incident.expression);
                const ast::Expression* scaled =
                    binary(core::BinaryOp::kMultiply, FloatLiteralOf(result_type, 2.0),
                           binary(core::BinaryOp::kMultiply, normal.expression, dot));
                return {result_type,
                        binary(core::BinaryOp::kSubtract, incident.expression, scaled)};
            }
            case GlslSpecialOp::kRefract: {
                const TypedExpression incident = OperandExpression(inst, 2);
                const TypedExpression normal = OperandExpression(inst, 3);
                const TypedExpression eta = OperandExpression(inst, 4);
                // Besides a missing operand, a failure already recorded in the parser stops the
                // work here, before any type or call is built.
                if (!incident || !normal || !eta || !parser_.success()) {
                    return {};
                }
                // The refraction of a one-component vector, as the first of two components
                // whose second is zero.
                const Type* vec2 = types.Vector(result_type, 2);
                // A zero second component adds nothing to the dot products inside refract, so the
                // x component of the result equals the one-component answer. For I = -1, N = 1 and
                // eta = 1 the call gets (-1, 0) and (1, 0) and returns (-1, 0), hence -1.
                auto widen = [&](const ast::Expression* value) {
                    return call(vec2->Build(builder_).expr,
                                {value, FloatLiteralOf(result_type, 0.0)});
                };
                const ast::Expression* refracted =
                    call(builder_.Expr("refract"),
                         {widen(incident.expression), widen(normal.expression), eta.expression});
                return {eta.type, builder_.MemberAccessor(Source{}, refracted,
                                                          builder_.Ident(Source{}, "x"))};
            }
            // Other scalar results, such as length, distance or the sine of a scalar, leave the
            // switch and use the by-name call below.
            default:
                break;
        }
    } else if (number == static_cast<uint32_t>(GlslSpecialOp::kMatrixInverse)) {
        return InvertMatrix(inst);
    }

    const char* name = GlslBuiltinName(number);
    // Tested before any operand is built, so an unknown instruction reports only its number.
    if (name[0] == '\0') {
        fail_stream_.Fail() << "unhandled GLSL.std.450 instruction " << number;
        return {};
    }
    lumo::Vector<const ast::Expression*, 4> args;
    const Type* first_type = nullptr;
    for (uint32_t i = 2; i < inst.NumInOperands(); ++i) {
        // The state before the operand is kept so that the generic message is added only when
        // nothing has been reported before or during its construction. A more specific failure is
        // left to stand alone.
        const bool had_failed = !parser_.success();
        const TypedExpression arg = OperandExpression(inst, i);
        if (!arg) {
            if (!had_failed && parser_.success()) {
                fail_stream_.Fail() << "unexpected failure to make an operand";
            }
            return {};
        }
        // The first argument's type is remembered for the signedness step at the end.
        if (i == 2) {
            first_type = arg.type;
        }
        args.Push(arg.expression);
    }
    // WGSL's integer builtins return the type of their operands, while SPIR-V lets the result type
    // differ in signedness: max of two i32 values is i32 even where the instruction declares u32.
    // The call is therefore handed over with both the declared result type and the first operand's
    // type.
    return parser_.RectifyResultSignedness(
        {result_type, builder_.Call(Source{}, builder_.Expr(name), std::move(args))}, inst,
        first_type);
}

// Records the failure and returns an empty expression, so that the determinant and inverse paths
// can return this call directly.
TypedExpression FunctionEmitter::NotAMatrix(const SpirvInstruction& inst) {
    // The validator requires a (square) matrix here, but a pointer defined in a loop and loaded
    // after it is read through the variable it is hoisted into: the loaded value is then that
    // variable's pointer, which no WGSL matrix builtin takes.
    fail_stream_.Fail() << "invalid matrix operand for " << module_.Text(&inst);
    return {};
}

// Builds the inverse as the matrix of cofactors, transposed, times the reciprocal of the
// determinant. It has a side effect: a let for the reciprocal is appended to the current
// statements, and the returned expression refers to it by name.
TypedExpression FunctionEmitter::InvertMatrix(const SpirvInstruction& inst) {
    const TypedExpression m = OperandExpression(inst, 2);
    if (!m) {
        return {};
    }
    const auto* mat_type = Type::UnwrapRef(m.type)->As<Matrix>();
    // The null test comes first because the size comparison reads through the pointer.
    if (mat_type == nullptr || mat_type->columns != mat_type->rows) {
        return NotAMatrix(inst);
    }
    const uint32_t size = mat_type->columns;
    // WGSL matrices have two to four columns. The last branch further down also relies on this
    // check, as it takes any size other than 2 or 3 to be 4.
    if (size < 2 || size > 4) {
        fail_stream_.Fail() << "invalid matrix size for " << module_.Text(&inst);
        return {};
    }
    // The constructors and literals follow the matrix's element type, so that an f16 matrix
    // gets an f16 inverse.
    const Type* element = mat_type->element;
    TypeManager& types = parser_.type_manager();

    auto binary = [&](core::BinaryOp op, const ast::Expression* a, const ast::Expression* b) {
        return builder_.Create<ast::BinaryExpression>(Source{}, op, a, b);
    };
    auto mul = [&](const ast::Expression* a, const ast::Expression* b) {
        return binary(core::BinaryOp::kMultiply, a, b);
    };
    auto sub = [&](const ast::Expression* a, const ast::Expression* b) {
        return binary(core::BinaryOp::kSubtract, a, b);
    };
    auto add = [&](const ast::Expression* a, const ast::Expression* b) {
        return binary(core::BinaryOp::kAdd, a, b);
    };
    auto neg = [&](const ast::Expression* a) {
        return builder_.Create<ast::UnaryOpExpression>(Source{}, core::UnaryOp::kNegation, a);
    };
    // Column i, row j.
    auto at = [&](uint32_t i, uint32_t j) -> const ast::Expression* {
        auto index = [&](uint32_t v) {
            return builder_.Create<ast::IntLiteralExpression>(
                Source{}, int64_t{v}, ast::IntLiteralExpression::Suffix::kU);
        };
        // WGSL indexes a matrix by column first, so at(2, 1) becomes m[2u][1u]. The operand's
        // expression is repeated at each access.
        const ast::Expression* column =
            builder_.Create<ast::IndexAccessorExpression>(Source{}, m.expression, index(i));
        return builder_.Create<ast::IndexAccessorExpression>(Source{}, column, index(j));
    };
    // Takes the values of one result column from row 0 down; the number passed must equal size.
    auto column = [&](lumo::Vector<const ast::Expression*, 4> values) {
        return builder_.Call(Source{}, types.Vector(element, size)->Build(builder_).expr,
                             std::move(values));
    };
    // Takes whole columns from left to right, as WGSL's matrix constructor does.
    auto matrix = [&](lumo::Vector<const ast::Expression*, 4> columns) {
        return builder_.Call(Source{}, types.Matrix(element, size, size)->Build(builder_).expr,
                             std::move(columns));
    };

    // let s = 1 / determinant(m);
    const std::string s_name = namer_.TakeDerivedName("s");
    // The reciprocal is held in a let because the 2x2 form uses it four times, which would
    // otherwise repeat the determinant call.
    const auto* s_let = builder_.Create<ast::Let>(
        Source{}, builder_.Ident(Source{}, s_name), nullptr,
        binary(core::BinaryOp::kDivide, FloatLiteralOf(element, 1.0),
               builder_.Call(Source{}, builder_.Expr("determinant"), m.expression)),
        lumo::Vector<const ast::Attribute*, 1>{});
    // Appending needs an open statement block to receive the let.
    LUMO_ASSERT(!statements_stack_.empty());
    // This has to precede any statement holding the returned expression, since WGSL requires a let
    // to be declared before its use.
    AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, s_let));
    // Makes a new identifier expression for each use, spelled with the name the namer returned.
    auto s = [&] { return builder_.Expr(s_name); };

    const ast::Expression* result = nullptr;
    if (size == 2) {
        // Swaps the diagonal and negates the other two elements. For columns (4, 2) and (7, 6) the
        // determinant is 24 - 14 = 10, s is 0.1, and the result has columns (0.6, -0.2) and (-0.7,
        // 0.4).
        result = matrix({column({mul(s(), at(1, 1)), mul(neg(s()), at(0, 1))}),
                         column({mul(neg(s()), at(1, 0)), mul(s(), at(0, 0))})});
    } else if (size == 3) {
        // The arguments are four column and row pairs: at(a, b) * at(c, e) - at(f, g) * at(h, k).
        auto d = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t e, uint32_t f, uint32_t g,
                     uint32_t h,
                     uint32_t k) { return sub(mul(at(a, b), at(c, e)), mul(at(f, g), at(h, k))); };
        // The entry at column c, row r is the cofactor of the element at column r, row c. Negative
        // cofactors have their two products swapped instead of a minus sign: the second entry,
        // at(0, 2) * at(2, 1) - at(0, 1) * at(2, 2), is the negated minor of at(1, 0). For a
        // diagonal of 2, 4, 5, s is 1/40 and the first entry is 4 * 5 = 20, giving 0.5.
        result = mul(s(), matrix({column({d(1, 1, 2, 2, 1, 2, 2, 1), d(0, 2, 2, 1, 0, 1, 2, 2),
                                          d(0, 1, 1, 2, 0, 2, 1, 1)}),
                                  column({d(1, 2, 2, 0, 1, 0, 2, 2), d(0, 0, 2, 2, 0, 2, 2, 0),
                                          d(0, 2, 1, 0, 0, 0, 1, 2)}),
                                  column({d(1, 0, 2, 1, 1, 1, 2, 0), d(0, 1, 2, 0, 0, 0, 2, 1),
                                          d(0, 0, 1, 1, 0, 1, 1, 0)})}));
    } else {
        // The two-by-two minors of the lower rows, Sk = M[a][b]*M[c][d] - M[e][f]*M[g][h].
        static constexpr uint32_t kMinors[18][8] = {
            {2, 2, 3, 3, 2, 3, 3, 2}, {2, 1, 3, 3, 2, 3, 3, 1}, {2, 1, 3, 2, 2, 2, 3, 1},
            {1, 2, 3, 3, 1, 3, 3, 2}, {1, 1, 3, 3, 1, 3, 3, 1}, {1, 1, 3, 2, 1, 2, 3, 1},
            {1, 2, 2, 3, 1, 3, 2, 2}, {1, 1, 2, 3, 1, 3, 2, 1}, {1, 1, 2, 2, 1, 2, 2, 1},
            {2, 0, 3, 3, 2, 3, 3, 0}, {2, 0, 3, 2, 2, 2, 3, 0}, {1, 0, 3, 3, 1, 3, 3, 0},
            {1, 0, 3, 2, 1, 2, 3, 0}, {1, 0, 2, 3, 1, 3, 2, 0}, {1, 0, 2, 2, 1, 2, 2, 0},
            {2, 0, 3, 1, 2, 1, 3, 0}, {1, 0, 3, 1, 1, 1, 3, 0}, {1, 0, 2, 1, 1, 1, 2, 0},
        };
        // Expands one table row, read as four column and row pairs. minor(0) is at(2, 2) * at(3,
        // 3) - at(2, 3) * at(3, 2). The expression is built anew for each use, so shared minors
        // are repeated in the output.
        auto minor = [&](uint32_t k) {
            const uint32_t* t = kMinors[k];
            return sub(mul(at(t[0], t[1]), at(t[2], t[3])), mul(at(t[4], t[5]), at(t[6], t[7])));
        };
        struct Term {
            // Selects between the two sign patterns as a whole: it negates the first factor and
            // also decides which operators join the three products.
            bool negate_first;
            uint32_t a_col, a_row;
            // An index into kMinors, as are s_cd and s_ef. The rows of kTerms fill these fields by
            // position, so reordering the fields would change the formulas.
            uint32_t s_ab;
            uint32_t c_col, c_row;
            uint32_t s_cd;
            uint32_t e_col, e_row;
            uint32_t s_ef;
        };
        // P: ((a*b) - (c*d)) + (e*f); Q: ((a*b) + (c*d)) - (e*f). Q always negates its first
        // element.
        auto term = [&](const Term& t) {
            const ast::Expression* a = at(t.a_col, t.a_row);
            if (t.negate_first) {
                a = neg(a);
            }
            const ast::Expression* ab = mul(a, minor(t.s_ab));
            const ast::Expression* cd = mul(at(t.c_col, t.c_row), minor(t.s_cd));
            const ast::Expression* ef = mul(at(t.e_col, t.e_row), minor(t.s_ef));
            // Each term is a three-by-three cofactor expanded along one row. kTerms[0][0] gives
            // (at(1, 1) * S0 - at(1, 2) * S1) + at(1, 3) * S2, the cofactor of at(0, 0);
            // kTerms[0][1] gives (-at(0, 1) * S0 + at(0, 2) * S1) - at(0, 3) * S2, that of at(1,
            // 0).
            return t.negate_first ? sub(add(ab, cd), ef) : add(sub(ab, cd), ef);
        };
        // Indexed by result column, then row. The entry [c][r] draws only on source columns other
        // than r and source rows other than c, and its flag is true exactly when c + r is odd, the
        // checkerboard of cofactor signs. An edit to one entry can be checked against both rules.
        static constexpr Term kTerms[4][4] = {
            {{false, 1, 1, 0, 1, 2, 1, 1, 3, 2},
             {true, 0, 1, 0, 0, 2, 1, 0, 3, 2},
             {false, 0, 1, 3, 0, 2, 4, 0, 3, 5},
             {true, 0, 1, 6, 0, 2, 7, 0, 3, 8}},
            {{true, 1, 0, 0, 1, 2, 9, 1, 3, 10},
             {false, 0, 0, 0, 0, 2, 9, 0, 3, 10},
             {true, 0, 0, 3, 0, 2, 11, 0, 3, 12},
             {false, 0, 0, 6, 0, 2, 13, 0, 3, 14}},
            {{false, 1, 0, 1, 1, 1, 9, 1, 3, 15},
             {true, 0, 0, 1, 0, 1, 9, 0, 3, 15},
             {false, 0, 0, 4, 0, 1, 11, 0, 3, 16},
             {true, 0, 0, 7, 0, 1, 13, 0, 3, 17}},
            {{true, 1, 0, 2, 1, 1, 10, 1, 2, 15},
             {false, 0, 0, 2, 0, 1, 10, 0, 2, 15},
             {true, 0, 0, 5, 0, 1, 12, 0, 2, 16},
             {false, 0, 0, 8, 0, 1, 14, 0, 2, 17}},
        };
        lumo::Vector<const ast::Expression*, 4> columns;
        for (const auto& col : kTerms) {
            columns.Push(column({term(col[0]), term(col[1]), term(col[2]), term(col[3])}));
        }
        // Here, as for size 3, the reciprocal scales the finished matrix once, not each component.
        result = mul(s(), matrix(std::move(columns)));
    }
    // The reference is stripped from the type because the result is a computed value, even if the
    // operand was a reference.
    return {Type::UnwrapRef(m.type), result};
}

}  // namespace lumo::spirv::reader::ast_parser
