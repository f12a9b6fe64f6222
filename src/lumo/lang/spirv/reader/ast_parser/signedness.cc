// Operand and result signedness: SPIR-V decides by opcode, WGSL by operand type; bitcasts bridge
// the two. Also the integer types of another type's shape.

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/wgsl/ast/expression.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// GLSL.std.450 instruction numbers.
enum class SignednessGlslOp : uint32_t {
    // The values have to equal the extended set's own numbers, because an instruction's literal
    // word is cast straight to this enum. A number with no enumerator here is still a valid value
    // of the enum and falls to the `default` cases below.
    kSAbs = 5,
    kSSign = 7,
    kUMin = 38,
    kSMin = 39,
    kUMax = 41,
    kSMax = 42,
    kUClamp = 44,
    kSClamp = 45,
    kFindILsb = 73,
    kFindSMsb = 74,
    kFindUMsb = 75,
};

// kNone covers float and boolean opcodes as well as integer ones that work on either signedness,
// such as OpIAdd. Operands of those are not cast for the opcode's sake.
enum class OperandSignedness : uint8_t { kNone, kSigned, kUnsigned };

// The operand signedness @p inst requires.
OperandSignedness RequiredSignedness(const ASTParser& parser, const SpirvInstruction& inst) {
    // All extended instructions share one opcode, so they are told apart by in-operand 1, the
    // instruction number; in-operand 0 is the id of the imported set. Each case returns, so a GLSL
    // instruction never reaches the opcode switch.
    if (parser.IsGlslExtInst(inst)) {
        switch (static_cast<SignednessGlslOp>(inst.GetSingleWordInOperand(1))) {
            case SignednessGlslOp::kSAbs:
            case SignednessGlslOp::kSSign:
            case SignednessGlslOp::kSMin:
            case SignednessGlslOp::kSMax:
            case SignednessGlslOp::kSClamp:
            case SignednessGlslOp::kFindSMsb:
                return OperandSignedness::kSigned;
            case SignednessGlslOp::kUMin:
            case SignednessGlslOp::kUMax:
            case SignednessGlslOp::kUClamp:
            case SignednessGlslOp::kFindUMsb:
                return OperandSignedness::kUnsigned;
            // FindILsb ends here: the lowest set bit is the same whichever way the operand is
            // read. Its result may still need a cast, so ResultTypeIsFirstOperandType lists it.
            default:
                return OperandSignedness::kNone;
        }
    }
    switch (inst.opcode()) {
        // WGSL picks the conversion by the operand's type, so the cast decides the value: the bits
        // 0xffffffff give -1.0 when read as i32, but about 4294967296.0 when read as u32.
        case spv::Op::OpConvertSToF:
        case spv::Op::OpSNegate:
        case spv::Op::OpSDiv:
        case spv::Op::OpSRem:
        case spv::Op::OpSMod:
        case spv::Op::OpSGreaterThan:
        case spv::Op::OpSGreaterThanEqual:
        case spv::Op::OpSLessThan:
        case spv::Op::OpSLessThanEqual:
            return OperandSignedness::kSigned;
        // The same bits divide differently here: 0xfffffffe / 2 is 2147483647 for u32 and -1 for
        // i32.
        case spv::Op::OpConvertUToF:
        case spv::Op::OpUDiv:
        case spv::Op::OpUMod:
        case spv::Op::OpUGreaterThan:
        case spv::Op::OpUGreaterThanEqual:
        case spv::Op::OpULessThan:
        case spv::Op::OpULessThanEqual:
            return OperandSignedness::kUnsigned;
        default:
            return OperandSignedness::kNone;
    }
}

// Opcodes whose second operand must have the first operand's type.
bool SecondOperandMatchesFirst(spv::Op op) {
    // Signed and unsigned division and comparisons are absent because RequiredSignedness already
    // brings both their operands to one signedness. Shifts are absent because WGSL wants an
    // unsigned shift amount whatever the type of the shifted value.
    switch (op) {
        case spv::Op::OpIAdd:
        case spv::Op::OpISub:
        case spv::Op::OpIMul:
        case spv::Op::OpIEqual:
        case spv::Op::OpINotEqual:
        case spv::Op::OpBitwiseOr:
        case spv::Op::OpBitwiseXor:
        case spv::Op::OpBitwiseAnd:
            return true;
        default:
            return false;
    }
}

// Instructions whose WGSL result has the first operand's type. OpUDiv and OpUMod are not among
// them: their SPIR-V result is always unsigned.
bool ResultTypeIsFirstOperandType(const ASTParser& parser, const SpirvInstruction& inst) {
    // Both signed and unsigned forms are listed. SAbs of a u32 operand, for example, is computed
    // on i32 after the operand's cast, so an unsigned SPIR-V result type needs a cast back.
    if (parser.IsGlslExtInst(inst)) {
        switch (static_cast<SignednessGlslOp>(inst.GetSingleWordInOperand(1))) {
            case SignednessGlslOp::kSAbs:
            case SignednessGlslOp::kSSign:
            case SignednessGlslOp::kUMin:
            case SignednessGlslOp::kSMin:
            case SignednessGlslOp::kUMax:
            case SignednessGlslOp::kSMax:
            case SignednessGlslOp::kUClamp:
            case SignednessGlslOp::kSClamp:
            case SignednessGlslOp::kFindILsb:
            case SignednessGlslOp::kFindSMsb:
            case SignednessGlslOp::kFindUMsb:
                return true;
            default:
                return false;
        }
    }
    // Comparisons and conversions to float must stay out of this list: their result type differs
    // from the operand type by design, and a bitcast would be wrong there.
    switch (inst.opcode()) {
        case spv::Op::OpSNegate:
        case spv::Op::OpIAdd:
        case spv::Op::OpISub:
        case spv::Op::OpIMul:
        case spv::Op::OpSDiv:
        case spv::Op::OpSRem:
        case spv::Op::OpSMod:
        case spv::Op::OpShiftRightLogical:
        case spv::Op::OpShiftRightArithmetic:
        case spv::Op::OpShiftLeftLogical:
        case spv::Op::OpBitwiseOr:
        case spv::Op::OpBitwiseXor:
        case spv::Op::OpBitwiseAnd:
        case spv::Op::OpNot:
        case spv::Op::OpBitReverse:
        case spv::Op::OpBitCount:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Builds the call `bitcast<T>(expr)`, which keeps the bits and changes only how they are read: u32
// 4294967295 becomes i32 -1. It does not test whether a cast is needed, which is up to the
// callers, and @p type must not be null.
const ast::Expression* ASTParser::Bitcast(const Type* type, const ast::Expression* expr) {
    lumo::Vector<const ast::Expression*, 1> args{type->Build(builder_).expr};
    auto* target = builder_.Expr(
        Source{}, builder_.TemplatedIdent(Source{}, builder_.Sym("bitcast"), std::move(args)));
    return builder_.Call(Source{}, target, expr);
}

// Gives the operand the signedness the opcode implies. For OpSDiv, a u32 `a` comes back as
// `bitcast<i32>(a)` with type i32, so the WGSL quotient is i32 too; RectifyResultSignedness can
// then turn it back to the SPIR-V result type.
TypedExpression ASTParser::RectifyOperandSignedness(const SpirvInstruction& inst,
                                                    TypedExpression operand) {
    const OperandSignedness required = RequiredSignedness(*this, inst);
    // This comes before the null check, so a null operand of an instruction without a requirement
    // is handed back with no failure recorded.
    if (required == OperandSignedness::kNone) {
        return operand;
    }
    if (!operand) {
        fail_stream_.Fail() << "internal error: RectifyOperandSignedness given a null expr\n";
        return {};
    }
    // The choice is made on the value type, since a reference is neither U32 nor an integer vector
    // itself. A cast therefore returns a value type, while an operand that needs no cast keeps its
    // reference type.
    const Type* type = Type::UnwrapRef(operand.type);
    if (type == nullptr) {
        fail_stream_.Fail() << "internal error: unmapped type for: "
                            << operand.expression->TypeInfo().name << "\n";
        return {};
    }
    const Type* target = nullptr;
    if (required == OperandSignedness::kUnsigned) {
        // Null from here means that no cast is needed, the same meaning `target` has when neither
        // signed branch below matches.
        target = UnsignedCounterpartOf(type);
    } else if (type->Is<ast_parser::U32>()) {
        target = type_manager_.I32();
    } else if (Type::IsUnsignedIntegerVector(type)) {
        target = type_manager_.Vector(type_manager_.I32(), type->As<ast_parser::Vector>()->width);
    }
    if (target == nullptr) {
        // Already of the required signedness, or no integer at all.
        return operand;
    }
    return {target, Bitcast(target, operand.expression)};
}

// Handles opcodes that take either signedness but, in WGSL, need both operands alike. With an i32
// first operand, the u32 `b` of an OpIAdd becomes `bitcast<i32>(b)`; the first operand is never
// changed.
TypedExpression ASTParser::MatchSecondOperandSignedness(const SpirvInstruction& inst,
                                                        const Type* first_type,
                                                        TypedExpression second) {
    const Type* first = first_type != nullptr ? Type::UnwrapRef(first_type) : nullptr;
    const Type* other = second.type != nullptr ? Type::UnwrapRef(second.type) : nullptr;
    // Types are compared by pointer, which relies on the type manager returning the same object
    // for the same type. References are unwrapped first so that a reference to i32 and a plain i32
    // count as equal.
    if (first != nullptr && first != other && SecondOperandMatchesFirst(inst.opcode())) {
        return {first, Bitcast(first, second.expression)};
    }
    return second;
}

// On entry result.type is the type SPIR-V declares, while the WGSL expression really has the type
// of the first operand. When the two differ, the expression is cast to the declared type: an i32
// sum declared as u32 becomes `bitcast<u32>(sum)`.
TypedExpression ASTParser::RectifyResultSignedness(TypedExpression result,
                                                   const SpirvInstruction& inst,
                                                   const Type* first_type) {
    const Type* first = first_type != nullptr ? Type::UnwrapRef(first_type) : nullptr;
    // A null @p first_type counts as a difference, so a listed instruction then gets the cast.
    if (ResultTypeIsFirstOperandType(*this, inst) && first != result.type &&
        result.type != nullptr) {
        return {result.type, Bitcast(result.type, result.expression)};
    }
    return result;
}

// Maps by shape alone: f32, i32 and u32 all give u32, and a vector gives a u32 vector of the same
// width. Other types record a failure and return null, so a caller has to check before using the
// result.
const Type* ASTParser::IntegerTypeMatchingShape(const Type* type) {
    if (type == nullptr) {
        fail_stream_.Fail() << "no type provided";
        return nullptr;
    }
    if (type->IsAnyOf<ast_parser::F32, ast_parser::U32, ast_parser::I32>()) {
        return type_manager_.U32();
    }
    // The element type is not looked at, so a vec3 of bool gives vec3<u32>, although a lone bool
    // fails.
    if (auto* v = type->As<ast_parser::Vector>()) {
        return type_manager_.Vector(type_manager_.U32(), v->width);
    }
    fail_stream_.Fail() << "required numeric scalar or vector, but got " << type->TypeInfo().name;
    return nullptr;
}

// The signed twin of IntegerTypeMatchingShape, with the same accepted types and failure messages;
// a change to one normally belongs in both.
const Type* ASTParser::SignedIntegerTypeMatchingShape(const Type* type) {
    if (type == nullptr) {
        fail_stream_.Fail() << "no type provided";
        return nullptr;
    }
    if (type->IsAnyOf<ast_parser::F32, ast_parser::U32, ast_parser::I32>()) {
        return type_manager_.I32();
    }
    if (auto* v = type->As<ast_parser::Vector>()) {
        return type_manager_.Vector(type_manager_.I32(), v->width);
    }
    fail_stream_.Fail() << "required numeric scalar or vector, but got " << type->TypeInfo().name;
    return nullptr;
}

// Looks only at the value's type, not at an instruction. Values that are signed already, are not
// integers or have no type come back unchanged.
TypedExpression ASTParser::AsSignedValue(TypedExpression value) {
    if (value.type != nullptr && Type::IsUnsignedScalarOrVector(value.type)) {
        const Type* target = SignedIntegerTypeMatchingShape(value.type);
        return {target, Bitcast(target, value.expression)};
    }
    return value;
}

// The type is not unwrapped, unlike in RectifyOperandSignedness, so a reference to i32 passes
// through uncast.
TypedExpression ASTParser::AsUnsignedValue(TypedExpression value) {
    if (value.type != nullptr && Type::IsSignedScalarOrVector(value.type)) {
        const Type* target = IntegerTypeMatchingShape(value.type);
        return {target, Bitcast(target, value.expression)};
    }
    return value;
}

// Null is an ordinary answer here, not a failure: unsigned, float and null types all give it and
// nothing goes to fail_stream_. RectifyOperandSignedness depends on that to leave such operands
// alone.
const Type* ASTParser::UnsignedCounterpartOf(const Type* type) {
    if (type == nullptr) {
        return nullptr;
    }
    if (type->Is<ast_parser::I32>()) {
        return type_manager_.U32();
    }
    if (Type::IsSignedIntegerVector(type)) {
        return type_manager_.Vector(type_manager_.U32(), type->As<ast_parser::Vector>()->width);
    }
    return nullptr;
}

}  // namespace lumo::spirv::reader::ast_parser
