// FunctionEmitter: the dispatch of a block's instructions, the expression of an id at its use, and
// the combinatorial (pure) values with their operator and builtin tables.

#include <optional>
#include <string>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/function.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"

namespace lumo::spirv::reader::ast_parser {

namespace {

/// Sets a flag for the life of the scope, then gives it back its value.
class ScopedFlag {
  public:
    // The old value is read from the parameter before the body overwrites it, so guards on one
    // flag can nest and each puts back what it found.
    ScopedFlag(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    ~ScopedFlag() { flag_ = saved_; }
    // A copy would restore the flag a second time, at the end of some other scope, so copying is
    // ruled out.
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

  private:
    // Held by reference: the flag must outlive the guard. The restore runs on early returns as
    // well.
    bool& flag_;
    const bool saved_;
};

// Signed, unsigned and float opcodes share one entry because WGSL picks the arithmetic from the
// operand types. The entry is therefore right only once the operands carry the signedness the
// opcode implies, which the caller sees to before building the expression. An empty result means
// "no plain operator", not an error.
std::optional<core::BinaryOp> BinaryOpFor(spv::Op op) {
    switch (op) {
        case spv::Op::OpIAdd:
        case spv::Op::OpFAdd:
            return core::BinaryOp::kAdd;
        case spv::Op::OpISub:
        case spv::Op::OpFSub:
            return core::BinaryOp::kSubtract;
        case spv::Op::OpIMul:
        case spv::Op::OpFMul:
        case spv::Op::OpVectorTimesScalar:
        case spv::Op::OpMatrixTimesScalar:
        case spv::Op::OpVectorTimesMatrix:
        case spv::Op::OpMatrixTimesVector:
        case spv::Op::OpMatrixTimesMatrix:
            return core::BinaryOp::kMultiply;
        case spv::Op::OpUDiv:
        case spv::Op::OpSDiv:
        case spv::Op::OpFDiv:
            return core::BinaryOp::kDivide;
        // These remainders take the sign of the dividend, as WGSL's % does. OpSMod and OpFMod take
        // the sign of the divisor and must stay out of this table; they have expansions of their
        // own.
        case spv::Op::OpUMod:
        case spv::Op::OpSRem:
        case spv::Op::OpFRem:
            return core::BinaryOp::kModulo;
        case spv::Op::OpLogicalEqual:
        case spv::Op::OpIEqual:
        case spv::Op::OpFOrdEqual:
            return core::BinaryOp::kEqual;
        case spv::Op::OpLogicalNotEqual:
        case spv::Op::OpINotEqual:
        case spv::Op::OpFOrdNotEqual:
            return core::BinaryOp::kNotEqual;
        // SPIR-V's logical and/or evaluate both operands: the non-short-circuit operators.
        case spv::Op::OpLogicalAnd:
        case spv::Op::OpBitwiseAnd:
            return core::BinaryOp::kAnd;
        case spv::Op::OpLogicalOr:
        case spv::Op::OpBitwiseOr:
            return core::BinaryOp::kOr;
        case spv::Op::OpBitwiseXor:
            return core::BinaryOp::kXor;
        case spv::Op::OpUGreaterThan:
        case spv::Op::OpSGreaterThan:
        case spv::Op::OpFOrdGreaterThan:
            return core::BinaryOp::kGreaterThan;
        case spv::Op::OpUGreaterThanEqual:
        case spv::Op::OpSGreaterThanEqual:
        case spv::Op::OpFOrdGreaterThanEqual:
            return core::BinaryOp::kGreaterThanEqual;
        case spv::Op::OpULessThan:
        case spv::Op::OpSLessThan:
        case spv::Op::OpFOrdLessThan:
            return core::BinaryOp::kLessThan;
        case spv::Op::OpULessThanEqual:
        case spv::Op::OpSLessThanEqual:
        case spv::Op::OpFOrdLessThanEqual:
            return core::BinaryOp::kLessThanEqual;
        default:
            return std::nullopt;
    }
}

// The ordered comparison whose negation an unordered comparison is.
std::optional<core::BinaryOp> NegatedUnorderedOpFor(spv::Op op) {
    // An unordered comparison is true when an operand is NaN, while WGSL's orderings are false
    // then, so the opposite test is negated. For OpFUnordLessThan the entry is >=: with 1 and 2, 1
    // >= 2 is false and the negation true; with a NaN, >= is false and the negation is again true.
    // The caller must add the negation, since the entry alone gives the reverse answer.
    switch (op) {
        case spv::Op::OpFUnordEqual:
            return core::BinaryOp::kNotEqual;
        case spv::Op::OpFUnordNotEqual:
            return core::BinaryOp::kEqual;
        case spv::Op::OpFUnordLessThan:
            return core::BinaryOp::kGreaterThanEqual;
        case spv::Op::OpFUnordGreaterThan:
            return core::BinaryOp::kLessThanEqual;
        case spv::Op::OpFUnordLessThanEqual:
            return core::BinaryOp::kGreaterThan;
        case spv::Op::OpFUnordGreaterThanEqual:
            return core::BinaryOp::kLessThan;
        default:
            return std::nullopt;
    }
}

// WGSL separates ! for booleans from ~ for integers, just as OpLogicalNot and OpNot do, so the two
// must not be merged.
std::optional<core::UnaryOp> UnaryOpFor(spv::Op op) {
    switch (op) {
        case spv::Op::OpSNegate:
        case spv::Op::OpFNegate:
            return core::UnaryOp::kNegation;
        case spv::Op::OpLogicalNot:
            return core::UnaryOp::kNot;
        case spv::Op::OpNot:
            return core::UnaryOp::kComplement;
        default:
            return std::nullopt;
    }
}

// Kept apart from BuiltinForOpcode because these calls give a float matrix or a boolean, so their
// results need no signedness correction. Null means the opcode is not in the table.
const char* UnaryBuiltinFor(spv::Op op) {
    switch (op) {
        case spv::Op::OpTranspose:
            return "transpose";
        case spv::Op::OpAny:
            return "any";
        case spv::Op::OpAll:
            return "all";
        default:
            return nullptr;
    }
}

// TryCombinatorialValue takes a non-null answer as the sign that the opcode is a builtin call. The
// bit-field entries are needed for that test even though their translators write the builtin's
// name themselves; without them those opcodes would end up as unhandled.
const char* BuiltinForOpcode(spv::Op op) {
    switch (op) {
        case spv::Op::OpDot:
            return "dot";
        case spv::Op::OpBitFieldInsert:
            return "insertBits";
        // One WGSL name serves both: extractBits sign-extends for an i32 operand and zero-extends
        // for a u32 one, so the operand's type carries the difference.
        case spv::Op::OpBitFieldSExtract:
        case spv::Op::OpBitFieldUExtract:
            return "extractBits";
        case spv::Op::OpBitReverse:
            return "reverseBits";
        case spv::Op::OpBitCount:
            return "countOneBits";
        case spv::Op::OpDPdx:
            return "dpdx";
        case spv::Op::OpDPdy:
            return "dpdy";
        case spv::Op::OpFwidth:
            return "fwidth";
        case spv::Op::OpDPdxFine:
            return "dpdxFine";
        case spv::Op::OpDPdyFine:
            return "dpdyFine";
        case spv::Op::OpFwidthFine:
            return "fwidthFine";
        case spv::Op::OpDPdxCoarse:
            return "dpdxCoarse";
        case spv::Op::OpDPdyCoarse:
            return "dpdyCoarse";
        case spv::Op::OpFwidthCoarse:
            return "fwidthCoarse";
        default:
            return nullptr;
    }
}

bool IsAtomicOpcode(spv::Op op) {
    // The core atomics have consecutive opcode numbers from OpAtomicLoad to OpAtomicXor, which
    // allows a range test. The flag and float atomics are numbered elsewhere and are named one by
    // one.
    const auto value = static_cast<uint32_t>(op);
    return (value >= static_cast<uint32_t>(spv::Op::OpAtomicLoad) &&
            value <= static_cast<uint32_t>(spv::Op::OpAtomicXor)) ||
           op == spv::Op::OpAtomicFlagTestAndSet || op == spv::Op::OpAtomicFlagClear ||
           op == spv::Op::OpAtomicFMinEXT || op == spv::Op::OpAtomicFMaxEXT ||
           op == spv::Op::OpAtomicFAddEXT;
}

}  // namespace

// Looks at the SPIR-V type itself and not at a converted one, so it also answers for pointer types
// with no WGSL form. A type id without a definition gives false.
bool FunctionEmitter::IsPointerResult(const SpirvInstruction& inst) const {
    const SpirvInstruction* type = module_.GetDef(inst.type_id());
    return type != nullptr && type->opcode() == spv::Op::OpTypePointer;
}

// Offers the instruction first as a pure value, which is named, hoisted or deferred to its use,
// and falls back to the statement emitters when no value comes back. A false return follows a
// reported failure and should stop the caller.
bool FunctionEmitter::EmitInstruction(const SpirvInstruction& inst) {
    if (!CheckPerVertexResult(inst)) {
        return false;
    }
    // SPIR-V computes such an instruction at run time; written from the constants themselves it
    // becomes a WGSL const-expression, which shader creation refuses where its value has no WGSL
    // form (a NaN, an infinity, an integer division by zero, the inverse of a singular matrix).
    // The parser notes that there was one, and converts again with their operands in variables
    // when that happened: the first conversion looks only until it finds one.
    const bool in_variables = parser_.constant_operands() == ConstantOperandsKind::kInVariables;
    bool of_constants = false;
    // When the operands go in variables, the question is asked for each instruction, because the
    // answer decides below whether this one's constants are held.
    if (in_variables || !parser_.met_instruction_of_constants()) {
        of_constants = ComputesFromConstantsOnly(inst);
        if (of_constants) {
            parser_.NoteInstructionOfConstants();
        }
    }
    // Lives to the end of the method, so it covers the statement emitters further down, such as
    // the outer product, as well as the pure values. It must be set before the first operand is
    // fetched, since ExpressionForId reads the flag at that moment.
    const ScopedFlag hold(hold_constants_, of_constants && in_variables);
    // An instruction without a DefInfo, such as a store, which has no result, goes straight to the
    // statement dispatch.
    if (DefInfo* info = DefInfoFor(inst.result_id())) {
        TypedExpression value;
        if (info->skip_kind == SkipKind::kEmit) {
            value = TryCombinatorialValue(inst);
            // An empty value has two meanings: a failure, or an instruction that is not a pure
            // value. The parser's state tells them apart, and only the second may go on to the
            // dispatch.
            if (!parser_.success()) {
                return false;
            }
        }
        // Tested anew instead of in an else branch, so that a kind set during the translation
        // above counts too. Such a result gets no declaration; ExpressionForId answers its uses
        // from the DefInfo.
        if (info->skip_kind != SkipKind::kEmit) {
            return true;
        }
        if (value) {
            LUMO_ASSERT(info->local.has_value());
            // A pointer nothing uses (an access chain left over, say) names memory and computes
            // nothing: no declaration for it.
            if (info->local->use_count == 0 && !info->needs_hoisted_var &&
                !info->needs_named_let && IsPointerResult(inst)) {
                return true;
            }
            // A use count of 0 also lands here, so an unused value that is not a pointer is still
            // written out. With two or more uses a name keeps the expression from being repeated
            // at each of them.
            if (info->needs_hoisted_var || info->needs_named_let || info->local->use_count != 1) {
                return EmitLetOrHoistedWrite(inst, value);
            }
            // Exactly one use: the expression waits here until ExpressionForId takes it out and
            // places it inside its user. Nothing is written to the block now.
            deferred_values_.Emplace(inst.result_id(), value);
            return true;
        }
    }
    if (!parser_.success()) {
        return false;
    }
    const spv::Op op = inst.opcode();
    // Atomics are taken ahead of the switch, which has no cases for them and would report them as
    // unhandled.
    if (IsAtomicOpcode(op)) {
        return EmitAtomicInstruction(inst);
    }
    // The queries first: OpImageQueryLod also counts as a sampled-image opcode.
    if (IsImageQueryOpcode(op)) {
        return TranslateImageQuery(inst);
    }
    if (IsImageAccessOpcode(op)) {
        return TranslateImageAccess(inst);
    }
    // What arrives here produced no pure value: it writes memory, reads it at a fixed place, calls
    // a function, needs several statements or needs none.
    switch (op) {
        case spv::Op::OpNop:
        case spv::Op::OpPhi:
            // A phi is read through its hoisted variable.
            return true;
        case spv::Op::OpLoad:
            return EmitLoad(inst);
        case spv::Op::OpStore:
            return EmitStore(inst);
        case spv::Op::OpCopyMemory:
            return EmitCopyMemory(inst);
        case spv::Op::OpCopyObject:
            return EmitCopyObject(inst);
        // Although this yields an expression, it is not offered by TryCombinatorialValue, so it is
        // passed to EmitLetOrHoistedWrite whatever its use count and is not deferred into its use.
        case spv::Op::OpOuterProduct:
            return EmitLetOrHoistedWrite(inst, TranslateOuterProduct(inst));
        case spv::Op::OpVectorInsertDynamic:
            return TranslateVectorInsertDynamic(inst);
        case spv::Op::OpCompositeInsert:
            return TranslateCompositeInsert(inst);
        case spv::Op::OpFunctionCall:
            return EmitCall(inst);
        case spv::Op::OpControlBarrier:
            return EmitBarrier(inst);
        case spv::Op::OpExtInst:
            // The ignored ones gave an empty value without a failure in TryCombinatorialValue, so
            // they must be accepted here. Other extended instructions that get this far leave the
            // switch and are reported.
            if (parser_.IsIgnoredExtInst(inst)) {
                return true;
            }
            break;
        case spv::Op::OpIAddCarry:
        case spv::Op::OpISubBorrow:
        case spv::Op::OpUMulExtended:
        case spv::Op::OpSMulExtended:
            return fail_stream_.Fail()
                   << "extended arithmetic is not finalized for WGSL: " << module_.Text(&inst);
        default:
            break;
    }
    return fail_stream_.Fail() << "unhandled instruction with opcode " << static_cast<uint32_t>(op)
                               << ": " << module_.Text(&inst);
}

// Pointers to the point size and sample mask builtins are handled first, because ExpressionForId
// reports a use of them as an error. Other pointers go through ExpressionForId and become a plain
// read.
bool FunctionEmitter::EmitLoad(const SpirvInstruction& inst) {
    const uint32_t ptr_id = inst.GetSingleWordInOperand(0);
    if (const DefInfo* ptr_info = DefInfoFor(ptr_id)) {
        // No statement is written. The result is marked instead, and ExpressionForId spells the
        // constant wherever the result is used.
        if (ptr_info->skip_kind == SkipKind::kPointSizePointer) {
            // Point size is always 1.0 in WGSL.
            DefInfoFor(inst.result_id())->skip_kind = SkipKind::kPointSizeValue;
            return true;
        }
        if (ptr_info->skip_kind == SkipKind::kSampleMaskInPointer) {
            const Type* type = parser_.ConvertType(inst.type_id());
            // SPIR-V declares SampleMask as an array, so the result type is what separates a load
            // of one element from a load of the whole array. Only a single integer can be answered
            // from the one element read below.
            if (type == nullptr || !type->IsAnyOf<I32, U32>()) {
                return fail_stream_.Fail()
                       << "loading the whole SampleMask input array is not supported: "
                       << module_.Text(&inst);
            }
            // The access is built on the builtin variable itself and not on the loaded pointer,
            // which has no expression. Element 0 is the one that is read, whatever index led here.
            const ast::Expression* element = builder_.Create<ast::IndexAccessorExpression>(
                Source{}, builder_.Expr(parser_.SymbolOf(sample_mask_in_id_)),
                builder_.Expr(Source{}, core::i32(0)));
            return EmitLetOrHoistedWrite(inst, {type, element});
        }
    }
    TypedExpression value = ExpressionForId(ptr_id);
    if (!value) {
        return false;
    }
    // A pointer needs an explicit dereference to be read. A reference is read by merely being
    // named where a value is wanted, so its expression stays the same and only the recorded type
    // changes to the stored type.
    if (value.type->Is<Pointer>()) {
        value = Dereference(value);
    } else if (const auto* ref = value.type->As<Reference>()) {
        value.type = ref->store_type;
    } else {
        return fail_stream_.Fail() << "OpLoad expression is not a pointer or reference";
    }
    // Loads are never deferred: each reads memory at its own place in program order.
    return EmitLetOrHoistedWrite(inst, value);
}

// The special pointers are sorted out before the target is turned into an expression, since some
// of them have none. What remains becomes one assignment.
bool FunctionEmitter::EmitStore(const SpirvInstruction& inst) {
    const uint32_t ptr_id = inst.GetSingleWordInOperand(0);
    const uint32_t value_id = inst.GetSingleWordInOperand(1);
    const SpirvInstruction* ptr_def = module_.GetDef(ptr_id);
    // A pointer type id of 0 means no per-vertex pointer type is known. Testing it first keeps a
    // definition that itself has no type from matching by accident.
    if (ptr_def != nullptr && parser_.per_vertex().pointer_type_id != 0 &&
        ptr_def->type_id() == parser_.per_vertex().pointer_type_id) {
        return fail_stream_.Fail() << "storing to the whole per-vertex structure is not supported: "
                                   << module_.Text(&inst);
    }
    const DefInfo* ptr_info = DefInfoFor(ptr_id);
    // Has to come before the target is fetched, because ExpressionForId fails for this kind. The
    // helper receives the whole instruction, so the stored value is not fetched here either.
    if (ptr_info != nullptr && ptr_info->skip_kind == SkipKind::kPointSizePointer) {
        return StoreToPointSize(inst);
    }
    // Fetched once and shared by both assignments below: a deferred value leaves the table when it
    // is fetched, so a second call for the same id would not find it there.
    const TypedExpression rhs = ExpressionForId(value_id);
    if (!rhs) {
        return false;
    }
    if (ptr_info != nullptr && ptr_info->skip_kind == SkipKind::kSampleMaskOutPointer) {
        // ExpressionForId gives this kind the bare output variable with no index, so the access to
        // element 0 is built here.
        const ast::Expression* element = builder_.Create<ast::IndexAccessorExpression>(
            Source{}, builder_.Expr(parser_.SymbolOf(sample_mask_out_id_)),
            builder_.Expr(Source{}, core::i32(0)));
        AppendStatement(
            builder_.Create<ast::AssignmentStatement>(Source{}, element, rhs.expression));
        return true;
    }
    TypedExpression lhs = ExpressionForId(ptr_id);
    if (!lhs) {
        return false;
    }
    // The left side of a WGSL assignment must be a reference. A variable's name already is one; a
    // pointer value has to be dereferenced first.
    if (lhs.type->Is<Pointer>()) {
        lhs = Dereference(lhs);
        if (!lhs) {
            return false;
        }
    }
    AppendStatement(
        builder_.Create<ast::AssignmentStatement>(Source{}, lhs.expression, rhs.expression));
    return true;
}

// Copies with a single assignment between the two memory locations. The source may stay a
// reference, since the right side of an assignment is read implicitly.
bool FunctionEmitter::EmitCopyMemory(const SpirvInstruction& inst) {
    TypedExpression target = OperandExpression(inst, 0);
    TypedExpression source = OperandExpression(inst, 1);
    if (!target || !source) {
        return false;
    }
    if (target.type->Is<Pointer>()) {
        target = Dereference(target);
    }
    if (source.type->Is<Pointer>()) {
        source = Dereference(source);
    }
    // Dereferencing can come back empty as well, so both sides are checked again before their
    // expressions are used.
    if (!target || !source) {
        return false;
    }
    AppendStatement(
        builder_.Create<ast::AssignmentStatement>(Source{}, target.expression, source.expression));
    return true;
}

bool FunctionEmitter::EmitCopyObject(const SpirvInstruction& inst) {
    const uint32_t value_id = inst.GetSingleWordInOperand(0);
    // A value with no expression of its own cannot be bound to a name. The copy takes over the
    // handling of the original, and a copy of a copy works the same way as long as definitions are
    // emitted before their uses.
    if (const DefInfo* value_info = DefInfoFor(value_id);
        value_info != nullptr && value_info->skip_kind != SkipKind::kEmit) {
        DefInfo* result = DefInfoFor(inst.result_id());
        result->skip_kind = value_info->skip_kind;
        // Needed along with the kind: for a sunk pointer ExpressionForId returns this reference,
        // and without it the copy would resolve to nothing.
        result->sunk_reference = value_info->sunk_reference;
        return true;
    }
    // A WGSL let cannot hold a reference, as naming one would load the value behind it. For a
    // pointer result the address is therefore taken first.
    const TypedExpression value = TakeAddressIfPointerResult(ExpressionForId(value_id), &inst);
    if (!value) {
        return false;
    }
    return EmitLetOrHoistedWrite(inst, value);
}

bool FunctionEmitter::IsConstantValue(uint32_t id) const {
    if (module_.GetConstant(id) != nullptr) {
        return true;
    }
    // OpUndef counts as a constant because ExpressionForId writes it as a zero value, which WGSL
    // can evaluate at shader creation just like a literal.
    const SpirvInstruction* def = module_.GetDef(id);
    return def != nullptr && def->opcode() == spv::Op::OpUndef;
}

// True when there is at least one id operand and each of them is a constant. An OpIAdd of two
// constants qualifies; one constant plus a loaded value does not. An OpFunctionCall does not
// either, since the function it names is an id operand and not a constant.
bool FunctionEmitter::ComputesFromConstantsOnly(const SpirvInstruction& inst) const {
    if (inst.result_id() == 0 || inst.type_id() == 0) {
        return false;
    }
    bool any = false;
    for (uint32_t i = 0; i < inst.NumInOperands(); ++i) {
        const SpirvOperand& operand = inst.InOperand(i);
        // Literal operands, such as the indices of OpCompositeExtract, say nothing about where the
        // value comes from. Operand 0 of OpExtInst names the imported instruction set; counting it
        // would make each extended instruction look non-constant.
        if (!SpirvInstruction::IsIdUse(operand.type) ||
            (i == 0 && inst.opcode() == spv::Op::OpExtInst)) {
            continue;
        }
        if (!IsConstantValue(inst.words()[operand.offset])) {
            return false;
        }
        any = true;
    }
    // Without an id operand there is nothing to move into a variable, so an OpUndef or an
    // instruction of literals alone answers false.
    return any;
}

// Declares the variable in the block being filled, ahead of the statement that will use it,
// because operands are fetched before that statement is appended. Each call makes a new variable:
// an instruction that names the same constant twice gets two, under separate names.
TypedExpression FunctionEmitter::HoldInVariable(uint32_t id, TypedExpression value) {
    // A `var` rather than a `let`: the reader's lowering substitutes single-use lets into their
    // uses, which would make the expression a const-expression again.
    const std::string name = namer_.TakeDerivedName(namer_.GetName(id));
    const ast::Var* var = builder_.Create<ast::Var>(Source{}, builder_.Ident(Source{}, name),
                                                    nullptr, nullptr, nullptr, value.expression,
                                                    lumo::Vector<const ast::Attribute*, 0>{});
    // The declaration goes into the innermost open statement block, so there must be one.
    LUMO_ASSERT(!statements_stack_.empty());
    AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, var));
    return {value.type, builder_.Expr(name)};
}

// Turns an id into the expression that stands for it at a use. The order of the tests matters:
// special kinds, declared names, overrides, deferred values, constants, then the defining
// instruction. An empty result comes with a failure already reported. Fetching can change state,
// since it removes a deferred value and may append a variable, so callers should fetch an operand
// once for each use.
TypedExpression FunctionEmitter::ExpressionForId(uint32_t id) {
    if (!parser_.success()) {
        return {};
    }
    if (hold_constants_ && IsConstantValue(id)) {
        TypedExpression value;
        {
            // The flag is off during the inner call, which then takes the ordinary path to the
            // constant's expression. Left on, the call would repeat itself without end.
            const ScopedFlag written(hold_constants_, false);
            value = ExpressionForId(id);
        }
        return value ? HoldInVariable(id, value) : TypedExpression{};
    }
    if (const DefInfo* info = DefInfoFor(id)) {
        switch (info->skip_kind) {
            case SkipKind::kOpaqueHandle:
                fail_stream_.Fail()
                    << "internal error: unhandled use of opaque object with ID: " << id;
                return {};
            // The reference is written out again at each use in place of a named pointer.
            case SkipKind::kSinkPointer:
                return info->sunk_reference;
            case SkipKind::kPointSizePointer:
                fail_stream_.Fail()
                    << "unhandled use of a pointer to the PointSize builtin, with ID: " << id;
                return {};
            case SkipKind::kPointSizeValue:
                return {parser_.type_manager().F32(), builder_.Expr(Source{}, core::f32(1.0f))};
            case SkipKind::kSampleMaskInPointer:
                fail_stream_.Fail()
                    << "unhandled use of a pointer to the SampleMask builtin, with ID: " << id;
                return {};
            case SkipKind::kSampleMaskOutPointer:
                return {parser_.type_manager().U32(),
                        builder_.Expr(parser_.SymbolOf(sample_mask_out_id_))};
            case SkipKind::kEmit:
                break;
        }
    }
    // A value that already has a declaration is named. This comes before the look at its defining
    // instruction, so its expression is not built a second time.
    if (const Type* const* type = named_value_types_.Find(id)) {
        return {*type, builder_.Expr(parser_.SymbolOf(id))};
    }
    // An override is written by name, which keeps it adjustable at pipeline creation. The test
    // stands ahead of the one for constants, so an id that would pass both goes by its name.
    if (parser_.override_ids().count(id) != 0) {
        const SpirvInstruction* def = module_.GetDef(id);
        return {parser_.ConvertType(def->type_id()), builder_.Expr(parser_.SymbolOf(id))};
    }
    if (const TypedExpression* deferred = deferred_values_.Find(id)) {
        // Copied before the erase, because the pointer refers to the entry in the table. Removing
        // the entry holds the value to its one counted use: a further use finds nothing and
        // normally ends in the failure at the bottom instead of silently writing the expression
        // twice.
        const TypedExpression value = *deferred;
        deferred_values_.Erase(id);
        return value;
    }
    if (module_.GetConstant(id) != nullptr) {
        return parser_.MakeConstantExpression(id);
    }
    const SpirvInstruction* def = module_.GetDef(id);
    if (def == nullptr) {
        fail_stream_.Fail() << "ID " << id << " does not have a defining SPIR-V instruction";
        return {};
    }
    switch (def->opcode()) {
        // WGSL has no undefined values. SPIR-V allows any bits here, so zero is a valid choice.
        case spv::Op::OpUndef:
            return parser_.TypedZeroValueFor(parser_.ConvertType(def->type_id()));
        case spv::Op::OpVariable: {
            // The type is requested as a reference because a variable's name in WGSL denotes the
            // memory itself and not a pointer to it. EmitLoad and EmitStore rely on this to decide
            // whether a dereference is needed.
            const Type* type = parser_.ConvertType(def->type_id(), PtrAs::kRef);
            if (type != nullptr) {
                return {ApplyPointerInfo(type, id), builder_.Expr(parser_.SymbolOf(id))};
            }
            if (!parser_.success()) {
                return {};
            }
            // A variable whose pointer type has no WGSL form (the per-vertex block): reported
            // below rather than left as a silent empty value.
            break;
        }
        default:
            break;
    }
    if (const SpirvBlock* block = module_.BlockOf(def)) {
        // A zero of the right type keeps the using expression well typed. A block with no info at
        // all is not treated as unreachable and falls through to the failure.
        const BlockInfo* info = GetBlockInfo(block->id());
        if (info != nullptr && info->order_pos == BlockInfo::kInvalidPos) {
            // Defined where the structured order never goes: no use of it can execute.
            return parser_.TypedZeroValueFor(parser_.ConvertType(def->type_id()));
        }
    }
    fail_stream_.Fail() << "unhandled expression for ID " << id << "\n" << module_.Text(def);
    return {};
}

// The index leaves out the result type and result id. SPIR-V chooses signed or unsigned arithmetic
// by opcode and WGSL by operand type, so the operand passes through the signedness step before it
// is used. Operands that go straight to ExpressionForId miss that step.
TypedExpression FunctionEmitter::OperandExpression(const SpirvInstruction& inst, uint32_t index) {
    TypedExpression operand = ExpressionForId(inst.GetSingleWordInOperand(index));
    if (!operand) {
        return {};
    }
    return parser_.RectifyOperandSignedness(inst, operand);
}

// Builds the expression of an instruction that has no side effects, or returns empty. Empty
// without a failure tells EmitInstruction to try the statement emitters, so a real error in here
// must be reported before returning. Each path fetches an operand once per appearance in the
// instruction, which the table of deferred values depends on.
TypedExpression FunctionEmitter::TryCombinatorialValue(const SpirvInstruction& inst) {
    if (inst.result_id() == 0) {
        return {};
    }
    const spv::Op op = inst.opcode();
    const Type* type = nullptr;
    if (inst.type_id() != 0) {
        type = parser_.ConvertType(inst.type_id());
        // A missing type must become a failure, or the empty return would be read as "not a pure
        // value". A failure already reported by the conversion is not covered by a second message.
        if (type == nullptr) {
            if (parser_.success()) {
                fail_stream_.Fail() << "couldn't convert result type for: " << module_.Text(&inst);
            }
            return {};
        }
    }
    auto binary = [&](const TypedExpression& a, const TypedExpression& b, core::BinaryOp bop) {
        return builder_.Create<ast::BinaryExpression>(Source{}, bop, a.expression, b.expression);
    };

    if (op == spv::Op::OpSMod) {
        return TranslateSMod(inst, type);
    }
    if (auto bop = BinaryOpFor(op)) {
        // The first operand is needed before the second, because its type decides what the second
        // is matched to.
        const TypedExpression a = OperandExpression(inst, 0);
        if (!a) {
            return {};
        }
        // SPIR-V lets the two integers of an operation differ in signedness, while WGSL has no i32
        // + u32. The second operand is adjusted to the first, not the other way round.
        const TypedExpression b =
            parser_.MatchSecondOperandSignedness(inst, a.type, OperandExpression(inst, 1));
        if (!b) {
            return {};
        }
        // The operator yields the signedness of the first operand, which may not be that of the
        // instruction's result. With an i32 first operand and a u32 result, WGSL computes an i32
        // that still has to become a u32.
        return parser_.RectifyResultSignedness({type, binary(a, b, *bop)}, inst, a.type);
    }
    if (auto uop = UnaryOpFor(op)) {
        const TypedExpression a = OperandExpression(inst, 0);
        if (!a) {
            return {};
        }
        // WGSL's negation does not exist for u32, so the operand may have been made signed; the
        // result is then brought back to the type the instruction asks for.
        return parser_.RectifyResultSignedness(
            {type, builder_.Create<ast::UnaryOpExpression>(Source{}, *uop, a.expression)}, inst,
            a.type);
    }
    if (const char* name = UnaryBuiltinFor(op)) {
        const TypedExpression a = OperandExpression(inst, 0);
        if (!a) {
            return {};
        }
        return {type, builder_.Call(Source{}, builder_.Expr(name), a.expression)};
    }
    if (op == spv::Op::OpIsNan || op == spv::Op::OpIsInf) {
        return TranslateFloatClassTest(inst, type);
    }
    if (const char* name = BuiltinForOpcode(op)) {
        // These leave the general path because WGSL wants the offset and count as u32, while
        // SPIR-V accepts either signedness.
        if (op == spv::Op::OpBitFieldSExtract || op == spv::Op::OpBitFieldUExtract) {
            return TranslateExtractBits(inst);
        }
        if (op == spv::Op::OpBitFieldInsert) {
            return TranslateInsertBits(inst);
        }
        return TranslateBuiltinCall(inst, name);
    }
    switch (op) {
        case spv::Op::OpFMod:
            return TranslateFMod(inst);
        case spv::Op::OpAccessChain:
        case spv::Op::OpInBoundsAccessChain:
            return TranslateAccessChain(inst);
        case spv::Op::OpBitcast: {
            const TypedExpression a = OperandExpression(inst, 0);
            if (!a) {
                return {};
            }
            return {type, parser_.Bitcast(type, a.expression)};
        }
        case spv::Op::OpShiftLeftLogical:
        case spv::Op::OpShiftRightLogical:
        case spv::Op::OpShiftRightArithmetic: {
            TypedExpression a = OperandExpression(inst, 0);
            // WGSL takes the shift amount as u32 only.
            const TypedExpression b = parser_.AsUnsignedValue(OperandExpression(inst, 1));
            if (!a || !b) {
                return {};
            }
            core::BinaryOp bop = core::BinaryOp::kShiftLeft;
            // WGSL has one >> and lets the type of the left operand choose the fill: zeros for
            // u32, the sign bit for i32. Shifting 0x80000000 right by 4 gives 0x08000000 as u32
            // and 0xF8000000 as i32. A left shift moves the same bits for both types, so its
            // operand is left alone.
            if (op == spv::Op::OpShiftRightLogical) {
                a = parser_.AsUnsignedValue(a);
                bop = core::BinaryOp::kShiftRight;
            } else if (op == spv::Op::OpShiftRightArithmetic) {
                a = parser_.AsSignedValue(a);
                bop = core::BinaryOp::kShiftRight;
            }
            // The shifted operand may have been retyped above, so the result is corrected from its
            // present type and not from the original one.
            return parser_.RectifyResultSignedness({type, binary(a, b, bop)}, inst, a.type);
        }
        default:
            break;
    }
    if (auto negated = NegatedUnorderedOpFor(op)) {
        const TypedExpression a = OperandExpression(inst, 0);
        const TypedExpression b = OperandExpression(inst, 1);
        if (!a || !b) {
            return {};
        }
        // The negation applies to each component, so the same form serves scalar and vector
        // comparisons.
        return {type, builder_.Create<ast::UnaryOpExpression>(Source{}, core::UnaryOp::kNot,
                                                              binary(a, b, *negated))};
    }
    switch (op) {
        case spv::Op::OpExtInst:
            // Empty without a failure: EmitInstruction sees the instruction again in its switch
            // and skips it there.
            if (parser_.IsIgnoredExtInst(inst)) {
                return {};
            }
            if (parser_.IsGlslExtInst(inst)) {
                return TranslateGlslInstruction(inst);
            }
            fail_stream_.Fail() << "unhandled extended instruction import with ID "
                                << inst.GetSingleWordInOperand(0);
            return {};
        case spv::Op::OpCompositeConstruct: {
            lumo::Vector<const ast::Expression*, 4> args;
            bool all_same = true;
            const uint32_t first_id = inst.NumInOperands() > 0 ? inst.GetSingleWordInOperand(0) : 0;
            for (uint32_t i = 0; i < inst.NumInOperands(); ++i) {
                const TypedExpression arg = OperandExpression(inst, i);
                if (!arg) {
                    return {};
                }
                all_same = all_same && inst.GetSingleWordInOperand(i) == first_id;
                args.Push(arg.expression);
            }
            if (type->Is<Vector>() && all_same && !args.IsEmpty()) {
                // A splat.
                args.Resize(1);
            }
            return {type, builder_.Call(Source{}, type->Build(builder_).expr, std::move(args))};
        }
        case spv::Op::OpCompositeExtract:
            return TranslateCompositeExtract(inst);
        case spv::Op::OpVectorShuffle:
            return TranslateVectorShuffle(inst);
        case spv::Op::OpVectorExtractDynamic: {
            const TypedExpression vec = OperandExpression(inst, 0);
            const TypedExpression index = OperandExpression(inst, 1);
            if (!vec || !index) {
                return {};
            }
            // A WGSL index may be i32 or u32, so no conversion to u32 is made as it is for a shift
            // amount.
            return {type, builder_.Create<ast::IndexAccessorExpression>(Source{}, vec.expression,
                                                                        index.expression)};
        }
        case spv::Op::OpConvertFToU:
        case spv::Op::OpConvertFToS:
        case spv::Op::OpConvertSToF:
        case spv::Op::OpConvertUToF:
        case spv::Op::OpFConvert:
            return TranslateConversion(inst);
        case spv::Op::OpUndef:
            return parser_.TypedZeroValueFor(type);
        case spv::Op::OpSelect:
            return TranslateSelect(inst);
        case spv::Op::OpArrayLength:
            return TranslateArrayLength(inst);
        // Not an error: EmitInstruction goes on to the statement emitters, and reports the opcode
        // itself if none of them takes it.
        default:
            return {};
    }
}

// Passes the operands on in SPIR-V order, so it suits only builtins whose parameters come in that
// same order.
TypedExpression FunctionEmitter::TranslateBuiltinCall(const SpirvInstruction& inst,
                                                      const char* name) {
    lumo::Vector<const ast::Expression*, 4> args;
    const Type* first_type = nullptr;
    for (uint32_t i = 0; i < inst.NumInOperands(); ++i) {
        const TypedExpression arg = OperandExpression(inst, i);
        // Kept for the signedness of the result. WGSL's countOneBits, for one, returns the type of
        // its operand, so an OpBitCount of an i32 with a u32 result still needs converting.
        if (i == 0) {
            first_type = arg.type;
        }
        args.Push(arg.expression);
    }
    // The loop does not test each operand, so a failed one may have left an empty expression in
    // the list. The list must not be used before this check.
    if (!parser_.success()) {
        return {};
    }
    const Type* type = parser_.ConvertType(inst.type_id());
    if (type == nullptr) {
        fail_stream_.Fail() << "internal error: no mapped type result of call: "
                            << module_.Text(&inst);
        return {};
    }
    return parser_.RectifyResultSignedness(
        {type, builder_.Call(Source{}, builder_.Expr(name), std::move(args))}, inst, first_type);
}

TypedExpression FunctionEmitter::AsU32Expression(TypedExpression value) {
    // An empty value passes through unchanged, so callers can wrap a fetch directly and test the
    // outcome once.
    if (!value || value.type->Is<U32>()) {
        return value;
    }
    return {parser_.type_manager().U32(),
            builder_.Call(Source{}, builder_.Expr("u32"), value.expression)};
}

// The type of the first operand decides how the field is widened. Taking 4 bits at offset 4 from
// 0xF0 finds 1111, which is 15 for a u32 and -1 for an i32. The result is then corrected from that
// operand's type to the instruction's own.
TypedExpression FunctionEmitter::TranslateExtractBits(const SpirvInstruction& inst) {
    const TypedExpression e = OperandExpression(inst, 0);
    const TypedExpression offset = AsU32Expression(OperandExpression(inst, 1));
    const TypedExpression count = AsU32Expression(OperandExpression(inst, 2));
    if (!e || !offset || !count) {
        return {};
    }
    const Type* type = parser_.ConvertType(inst.type_id());
    if (type == nullptr) {
        fail_stream_.Fail() << "internal error: no mapped type result of call: "
                            << module_.Text(&inst);
        return {};
    }
    lumo::Vector<const ast::Expression*, 3> args{e.expression, offset.expression, count.expression};
    return parser_.RectifyResultSignedness(
        {type, builder_.Call(Source{}, builder_.Expr("extractBits"), std::move(args))}, inst,
        e.type);
}

// SPIR-V and WGSL list the operands in the same order: base, new bits, offset, count. Inserting
// 0x5 at offset 4 with count 4 into 0xFF gives 0x5F; the bits outside the field come from the
// base.
TypedExpression FunctionEmitter::TranslateInsertBits(const SpirvInstruction& inst) {
    const TypedExpression e = OperandExpression(inst, 0);
    const TypedExpression newbits = OperandExpression(inst, 1);
    const TypedExpression offset = AsU32Expression(OperandExpression(inst, 2));
    const TypedExpression count = AsU32Expression(OperandExpression(inst, 3));
    if (!e || !newbits || !offset || !count) {
        return {};
    }
    const Type* type = parser_.ConvertType(inst.type_id());
    if (type == nullptr) {
        fail_stream_.Fail() << "internal error: no mapped type result of call: "
                            << module_.Text(&inst);
        return {};
    }
    lumo::Vector<const ast::Expression*, 4> args{e.expression, newbits.expression,
                                                 offset.expression, count.expression};
    return parser_.RectifyResultSignedness(
        {type, builder_.Call(Source{}, builder_.Expr("insertBits"), std::move(args))}, inst,
        e.type);
}

// With x = -1 and y = 3 the quotient is about -0.33, its floor -1 and the product -3, so the
// result is 2, where % would give -1. Both operands appear twice in the expression, so whatever
// they spell is written out twice.
TypedExpression FunctionEmitter::TranslateFMod(const SpirvInstruction& inst) {
    const TypedExpression x = OperandExpression(inst, 0);
    const TypedExpression y = OperandExpression(inst, 1);
    if (!x || !y) {
        return {};
    }
    // x - y * floor(x / y): SPIR-V's FMod takes the sign of y.
    const ast::Expression* quotient = builder_.Create<ast::BinaryExpression>(
        Source{}, core::BinaryOp::kDivide, x.expression, y.expression);
    const ast::Expression* floor = builder_.Call(Source{}, builder_.Expr("floor"), quotient);
    const ast::Expression* product = builder_.Create<ast::BinaryExpression>(
        Source{}, core::BinaryOp::kMultiply, y.expression, floor);
    return {x.type, builder_.Create<ast::BinaryExpression>(Source{}, core::BinaryOp::kSubtract,
                                                           x.expression, product)};
}

TypedExpression FunctionEmitter::TranslateSMod(const SpirvInstruction& inst,
                                               const Type* result_type) {
    // SPIR-V's SMod takes the sign of the divisor, WGSL's % that of the dividend: with r = a % b,
    // the result is r + b where r is non-zero and its sign differs from b's.
    const TypedExpression a = OperandExpression(inst, 0);
    if (!a) {
        return {};
    }
    const TypedExpression b =
        parser_.MatchSecondOperandSignedness(inst, a.type, OperandExpression(inst, 1));
    if (!b) {
        return {};
    }
    auto binary = [this](core::BinaryOp op, const ast::Expression* l, const ast::Expression* r) {
        return builder_.Create<ast::BinaryExpression>(Source{}, op, l, r);
    };
    // An operand may be typed as a reference; the zero and the final correction need the value
    // type behind it.
    const Type* operand_type = Type::UnwrapRef(a.type);
    const ast::Expression* r = binary(core::BinaryOp::kModulo, a.expression, b.expression);
    // Built in the operand's type, so a vector is compared with a vector: WGSL has no comparison
    // between a vector and a scalar.
    const ast::Expression* zero = parser_.ZeroValueFor(operand_type);
    // Keeps exact multiples at zero. For 6 and -3, r is 0 and not negative while b is, so the sign
    // test alone would add b and give -3.
    const ast::Expression* r_nonzero = binary(core::BinaryOp::kNotEqual, r, zero);
    const ast::Expression* signs_differ =
        binary(core::BinaryOp::kNotEqual, binary(core::BinaryOp::kLessThan, r, zero),
               binary(core::BinaryOp::kLessThan, b.expression, zero));
    // The & form works per component on boolean vectors, which && does not accept.
    const ast::Expression* condition = binary(core::BinaryOp::kAnd, r_nonzero, signs_differ);
    // WGSL's select takes the false value first, so r comes before r + b. For -7 and 3, r is -1,
    // the signs differ and the result is 2; for 7 and 3, r is 1 and is kept.
    lumo::Vector<const ast::Expression*, 3> args{r, binary(core::BinaryOp::kAdd, r, b.expression),
                                                 condition};
    const TypedExpression result{operand_type,
                                 builder_.Call(Source{}, builder_.Expr("select"), std::move(args))};
    return parser_.RectifyResultSignedness({result_type, result.expression}, inst, operand_type);
}

// Builds one comparison on the bits with the sign masked off. The mask and the limit depend on the
// float width, the operator on whether NaN or infinity is asked for.
TypedExpression FunctionEmitter::TranslateFloatClassTest(const SpirvInstruction& inst,
                                                         const Type* result_type) {
    // WGSL has no isNan or isInf: test the bits. With the sign cleared, an infinity is exactly
    // the all-ones exponent with a zero mantissa, and a NaN is anything above it.
    const TypedExpression x = OperandExpression(inst, 0);
    if (!x) {
        return {};
    }
    const Type* type = Type::UnwrapRef(x.type);
    const auto* vec = type->As<Vector>();
    const Type* element = vec != nullptr ? vec->element : type;
    const bool is_nan = inst.opcode() == spv::Op::OpIsNan;
    TypeManager& types = parser_.type_manager();
    auto compare = [&](const ast::Expression* abs_bits, uint32_t exponent,
                       const Type* u32_type) -> const ast::Expression* {
        // For a vector the limit is spread over all components, because WGSL compares vectors only
        // with vectors of the same width.
        const ast::Expression* limit = builder_.Expr(Source{}, core::u32(exponent));
        if (u32_type->Is<Vector>()) {
            limit = builder_.Call(Source{}, u32_type->Build(builder_).expr, limit);
        }
        return builder_.Create<ast::BinaryExpression>(
            Source{}, is_nan ? core::BinaryOp::kGreaterThan : core::BinaryOp::kEqual, abs_bits,
            limit);
    };
    // Clears the sign bit, so both infinities pass the same equality test: negative infinity as
    // f32 is 0xff800000 and becomes 0x7f800000. The mask is spread over a vector for the same
    // reason as the limit.
    auto masked = [&](const ast::Expression* bits, uint32_t mask, const Type* u32_type) {
        const ast::Expression* m = builder_.Expr(Source{}, core::u32(mask));
        if (u32_type->Is<Vector>()) {
            m = builder_.Call(Source{}, u32_type->Build(builder_).expr, m);
        }
        return builder_.Create<ast::BinaryExpression>(Source{}, core::BinaryOp::kAnd, bits, m);
    };
    if (element->Is<F32>()) {
        // The bits keep the operand's width, so a vector operand gives one boolean per component,
        // which matches the instruction's result type.
        const Type* u32_type = vec != nullptr
                                   ? static_cast<const Type*>(types.Vector(types.U32(), vec->width))
                                   : types.U32();
        const ast::Expression* bits = parser_.Bitcast(u32_type, x.expression);
        return {result_type, compare(masked(bits, 0x7fffffffu, u32_type), 0x7f800000u, u32_type)};
    }
    if (element->Is<F16>()) {
        // An f16 is bitcast in pairs: both halves of vec2<f16>(c, c) hold c.
        auto test_component = [&](const ast::Expression* c) {
            lumo::Vector<const ast::Expression*, 2> pair{c, c};
            const ast::Expression* two = builder_.Call(
                Source{}, types.Vector(types.F16(), 2)->Build(builder_).expr, std::move(pair));
            // Masking the u32 with 0x7fff keeps the lower half without its sign and drops the
            // duplicate above it. Negative infinity is 0xfc00, the pair 0xfc00fc00, and the masked
            // value 0x7c00, equal to the limit.
            const ast::Expression* bits = parser_.Bitcast(types.U32(), two);
            return compare(masked(bits, 0x7fffu, types.U32()), 0x7c00u, types.U32());
        };
        if (vec == nullptr) {
            return {result_type, test_component(x.expression)};
        }
        // The pairing trick handles one f16 at a time, so a vector is taken apart by swizzle, each
        // component is tested, and the booleans are put together again in the result type.
        lumo::Vector<const ast::Expression*, 4> components;
        for (uint32_t i = 0; i < vec->width; ++i) {
            components.Push(
                test_component(builder_.MemberAccessor(Source{}, x.expression, SwizzleMember(i))));
        }
        return {result_type,
                builder_.Call(Source{}, result_type->Build(builder_).expr, std::move(components))};
    }
    // Other element types have no layout known here and are reported, since an empty value alone
    // would not count as an error.
    fail_stream_.Fail() << "operand of " << (is_nan ? "OpIsNan" : "OpIsInf")
                        << " must be a floating point scalar or vector: " << module_.Text(&inst);
    return {};
}

TypedExpression FunctionEmitter::TranslateSelect(const SpirvInstruction& inst) {
    const TypedExpression condition = OperandExpression(inst, 0);
    const TypedExpression true_value = OperandExpression(inst, 1);
    const TypedExpression false_value = OperandExpression(inst, 2);
    if (!condition || !true_value || !false_value) {
        return {};
    }
    const Type* type = Type::UnwrapRef(true_value.type);
    if (type->Is<Vector>() || Type::IsScalar(type)) {
        // The order is turned round: SPIR-V gives condition, true value, false value, while WGSL's
        // select expects false value, true value, condition.
        lumo::Vector<const ast::Expression*, 3> args{false_value.expression, true_value.expression,
                                                     condition.expression};
        return {type, builder_.Call(Source{}, builder_.Expr("select"), std::move(args))};
    }
    // WGSL's select takes scalars and vectors only. For other types the empty value sends the
    // instruction back to EmitInstruction, which has no case for it and reports it as unhandled.
    return {};
}

}  // namespace lumo::spirv::reader::ast_parser
