// FunctionEmitter: access chains, array lengths, composite extraction and insertion, vector
// shuffles, numeric conversions, outer products, and the pointer and swizzle operations the
// emitter shares.

#include <string>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/function.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"

namespace lumo::spirv::reader::ast_parser {

namespace {

// The largest vector the swizzles handle.
constexpr uint32_t kMaxVectorLen = 4;

// The bits of an integer constant, sign-extended from its width, when @p id names one.
std::optional<int64_t> SignedConstantValue(const SpirvModule& module, uint32_t id) {
    // Callers use the empty result to tell a dynamic index from a constant one, so an id that
    // names no constant is no failure here.
    const SpirvInstruction* constant = module.GetConstant(id);
    if (constant == nullptr) {
        return std::nullopt;
    }
    const SpirvInstruction* type = module.GetDef(constant->type_id());
    // A constant of another type, such as a float, has bits too, but they are no index.
    if (type == nullptr || type->opcode() != spv::Op::OpTypeInt) {
        return std::nullopt;
    }
    const auto bits = module.GetScalarConstantBits(id);
    if (!bits.has_value()) {
        return std::nullopt;
    }
    const uint32_t width = type->GetSingleWordInOperand(0);
    const bool is_signed = type->GetSingleWordInOperand(1) != 0;
    // Unsigned values need no sign extension. A 64-bit value already fills the result, and the
    // shift by width below would be undefined for it.
    if (width >= 64 || !is_signed) {
        return static_cast<int64_t>(*bits);
    }
    // Flipping the sign bit and then subtracting it spreads the sign upwards. For 32 bits,
    // 0xFFFFFFFF becomes 0x7FFFFFFF, and taking away 0x80000000 wraps around to -1. The value 5
    // becomes 0x80000005 and then 5 again.
    const uint64_t sign = uint64_t{1} << (width - 1);
    const uint64_t value = *bits & ((uint64_t{1} << width) - 1);
    return static_cast<int64_t>((value ^ sign) - sign);
}

}  // namespace

// Walks the indices from the base, growing the WGSL expression and following the pointee type in
// step. An empty result has two meanings: either a failure was reported, or the chain needs no
// expression, because its DefInfo was given a skip kind or because it names the whole per-vertex
// block. Callers must look at the parser's status to tell these apart.
TypedExpression FunctionEmitter::TranslateAccessChain(const SpirvInstruction& inst) {
    if (inst.NumInOperands() < 1) {
        fail_stream_.Fail() << "invalid access chain: has no input operands";
        return {};
    }
    const uint32_t base_id = inst.GetSingleWordInOperand(0);
    const uint32_t result_id = inst.result_id();
    // A base that is not emitted has no WGSL value to index. The result inherits its skip kind and
    // its saved reference, so uses of the new pointer are treated like uses of the old one.
    if (const DefInfo* base_info = DefInfoFor(base_id);
        base_info != nullptr && base_info->skip_kind != SkipKind::kEmit) {
        DefInfo* result = DefInfoFor(result_id);
        result->skip_kind = base_info->skip_kind;
        result->sunk_reference = base_info->sunk_reference;
        return {};
    }
    const SpirvInstruction* base_def = module_.GetDef(base_id);
    // Zero stands for a base without a definition, and the pointer type check further down rejects
    // it.
    uint32_t ptr_type_id = base_def != nullptr ? base_def->type_id() : 0;
    // Operand 0 is the base, so the indices start at 1. The Position case below uses up the first
    // index and moves this to 2.
    uint32_t first_index = 1;
    TypedExpression current;

    const PerVertexPositionInfo& per_vertex = parser_.per_vertex();
    // The members of the per-vertex block are not reached through a structure in WGSL. The first
    // index therefore picks a case here and is not turned into a member access.
    if (per_vertex.per_vertex_var_id != 0 && base_id == per_vertex.per_vertex_var_id) {
        if (inst.NumInOperands() < 2) {
            // The whole block: handled as a result of the per-vertex pointer type.
            return {};
        }
        const uint32_t index_id = inst.GetSingleWordInOperand(1);
        const SpirvInstruction* index_def = module_.GetDef(index_id);
        if (index_def == nullptr) {
            fail_stream_.Fail() << "first index of access chain does not reference an "
                                   "instruction: "
                                << module_.Text(&inst);
            return {};
        }
        // A dynamic index is told apart from a constant of the wrong type, so each gets its own
        // message.
        if (module_.GetConstant(index_id) == nullptr) {
            fail_stream_.Fail()
                << "first index of access chain into per-vertex structure is not a constant: "
                << module_.Text(&inst);
            return {};
        }
        const std::optional<int64_t> index = SignedConstantValue(module_, index_id);
        if (!index.has_value()) {
            fail_stream_.Fail() << "first index of access chain into per-vertex structure is not "
                                   "a constant integer: "
                                << module_.Text(&inst);
            return {};
        }
        // The base's symbol stands for Position itself, so no member access is written for this
        // index. With Position as member 0, the indices 0 and 1 give the variable followed by
        // ".y": the first is used up here and the second is handled by the loop.
        if (*index == per_vertex.position_member_index) {
            const Type* ref =
                parser_.ConvertType(per_vertex.position_member_pointer_type_id, PtrAs::kRef);
            current = {ref, builder_.Expr(parser_.SymbolOf(base_id))};
            first_index = 2;
            ptr_type_id = per_vertex.position_member_pointer_type_id;
        } else if (*index == per_vertex.pointsize_member_index) {
            // Nothing is emitted for a pointer to PointSize. The mark on the result is what
            // identifies it afterwards.
            DefInfoFor(result_id)->skip_kind = SkipKind::kPointSizePointer;
            return {};
        } else {
            fail_stream_.Fail() << "accessing per-vertex member " << *index
                                << " is not supported. Only Position is supported, and PointSize "
                                   "is ignored";
            return {};
        }
    }
    // Only the Position case has filled in the expression by now. Everything else starts from the
    // base operand.
    if (!current) {
        current = OperandExpression(inst, 0);
        if (!current) {
            return {};
        }
        // WGSL accessors are applied to a reference here, so a base held as a pointer, such as a
        // function parameter, is dereferenced before the first index.
        if (current.type->Is<Pointer>()) {
            current = Dereference(current);
            if (!current) {
                return {};
            }
        }
    }
    const SpirvInstruction* ptr_type = module_.GetDef(ptr_type_id);
    if (ptr_type == nullptr || ptr_type->opcode() != spv::Op::OpTypePointer) {
        fail_stream_.Fail() << "Access chain %" << result_id
                            << " base pointer is not of pointer type";
        return {};
    }
    const auto storage_class = static_cast<spv::StorageClass>(ptr_type->GetSingleWordInOperand(0));
    uint32_t pointee_id = ptr_type->GetSingleWordInOperand(1);
    // Set once a step selects a vector component. WGSL cannot take the address of a component, so
    // such a chain cannot be kept as a pointer value.
    bool sink = false;
    const uint32_t num_in = inst.NumInOperands();
    for (uint32_t k = first_index; k < num_in; ++k) {
        const uint32_t index_id = inst.GetSingleWordInOperand(k);
        const std::optional<int64_t> constant = SignedConstantValue(module_, index_id);
        // The zero for a dynamic index is a filler. The cases below read this value only after
        // they have checked that the constant exists.
        const int64_t value = constant.value_or(0);
        const SpirvInstruction* pointee = module_.GetDef(pointee_id);
        if (pointee == nullptr) {
            fail_stream_.Fail() << "pointee type %" << pointee_id << " is invalid after following "
                                << (k - first_index) << " indices: " << module_.Text(&inst);
            return {};
        }
        const ast::Expression* next = nullptr;
        switch (pointee->opcode()) {
            case spv::Op::OpTypeVector: {
                const uint32_t count = pointee->GetSingleWordInOperand(1);
                // A constant index becomes a letter, so 2 gives ".z". A dynamic one keeps the
                // index form, because a swizzle cannot be chosen at run time.
                if (constant.has_value()) {
                    // The value is signed, so a negative constant is caught here and does not turn
                    // into a large index.
                    if (value < 0 || value >= count) {
                        fail_stream_.Fail()
                            << "Access chain %" << result_id << " index %" << index_id << " value "
                            << value << " is out of bounds for vector of " << count << " elements";
                        return {};
                    }
                    if (value >= kMaxVectorLen) {
                        fail_stream_.Fail()
                            << "internal error: swizzle index " << value
                            << " is too big. Max handled index is " << kMaxVectorLen - 1;
                    }
                    const ast::Identifier* member = SwizzleMember(static_cast<uint32_t>(value));
                    if (member == nullptr) {
                        return {};
                    }
                    next = builder_.MemberAccessor(Source{}, current.expression, member);
                } else {
                    const TypedExpression index = OperandExpression(inst, k);
                    if (!index) {
                        return {};
                    }
                    next = builder_.Create<ast::IndexAccessorExpression>(
                        Source{}, current.expression, index.expression);
                }
                pointee_id = pointee->GetSingleWordInOperand(0);
                sink = true;
                break;
            }
            // All three types hold their column or element type in operand 0, so one path serves
            // them, for constant and dynamic indices alike.
            case spv::Op::OpTypeMatrix:
            case spv::Op::OpTypeArray:
            case spv::Op::OpTypeRuntimeArray: {
                const TypedExpression index = OperandExpression(inst, k);
                if (!index) {
                    return {};
                }
                next = builder_.Create<ast::IndexAccessorExpression>(Source{}, current.expression,
                                                                     index.expression);
                pointee_id = pointee->GetSingleWordInOperand(0);
                break;
            }
            case spv::Op::OpTypeStruct: {
                // Members can differ in type, so without a constant there would be no telling
                // which type the next index applies to.
                if (!constant.has_value()) {
                    fail_stream_.Fail()
                        << "Access chain %" << result_id << " index %" << index_id
                        << " is a non-constant index into a structure %" << pointee_id;
                    return {};
                }
                // OpTypeStruct lists one operand for each member, so the operand count is the
                // member count, and operand n is the type of member n.
                const uint32_t count = pointee->NumInOperands();
                if (value < 0 || value >= count) {
                    fail_stream_.Fail() << "Access chain %" << result_id << " index value " << value
                                        << " is out of bounds for structure %" << pointee_id
                                        << " having " << count << " members";
                    return {};
                }
                const std::string member =
                    namer_.NameOfMember(pointee_id, static_cast<uint32_t>(value));
                next = builder_.MemberAccessor(Source{}, current.expression,
                                               builder_.Ident(Source{}, member));
                pointee_id = pointee->GetSingleWordInOperand(static_cast<uint32_t>(value));
                break;
            }
            default:
                fail_stream_.Fail() << "Access chain with unknown or invalid pointee type %"
                                    << pointee_id << ": " << module_.Text(pointee);
                return {};
        }
        // Each step gets a pointer type of its own, in the storage class of the base, since the
        // module may not declare one for a partial chain. Converting it as kRef gives the
        // expression a reference type that the next accessor can build on.
        const uint32_t step_ptr = module_.FindOrAddPointerType(pointee_id, storage_class);
        const Type* step_type = parser_.ConvertType(step_ptr, PtrAs::kRef);
        LUMO_ASSERT(step_type != nullptr && step_type->Is<Reference>());
        current = {step_type, next};
    }
    // The finished reference is saved with the result, so that a use of this pointer can write out
    // the component access in place. Such a chain needs no pointer variable.
    if (sink) {
        DefInfo* result = DefInfoFor(result_id);
        result->skip_kind = SkipKind::kSinkPointer;
        result->sunk_reference = current;
    }
    // The types made in the loop know only the storage class. The address space and access mode
    // recorded for this result replace them at the end.
    current.type = ApplyPointerInfo(current.type, result_id);
    return current;
}

// Builds arrayLength(&s.member) from a pointer to the structure and a literal member number. The
// second operand is the number itself and not the id of a constant.
TypedExpression FunctionEmitter::TranslateArrayLength(const SpirvInstruction& inst) {
    if (inst.NumInOperands() != 2) {
        fail_stream_.Fail() << "invalid array length: requires 2 operands: " << module_.Text(&inst);
        return {};
    }
    const uint32_t struct_ptr_id = inst.GetSingleWordInOperand(0);
    const uint32_t member_index = inst.GetSingleWordInOperand(1);
    const SpirvInstruction* struct_ptr = module_.GetDef(struct_ptr_id);
    const SpirvInstruction* ptr_type =
        struct_ptr != nullptr ? module_.GetDef(struct_ptr->type_id()) : nullptr;
    // A missing definition leaves the type id at zero.
    const uint32_t struct_type_id = ptr_type != nullptr ? ptr_type->GetSingleWordInOperand(1) : 0;
    const std::string member = namer_.NameOfMember(struct_type_id, member_index);
    // An empty name is how the namer answers for a member that does not exist, so this one test
    // covers an index past the last member.
    if (member.empty()) {
        fail_stream_.Fail() << "struct index out of bounds for array length: "
                            << module_.Text(&inst);
        return {};
    }
    TypedExpression base = ExpressionForId(struct_ptr_id);
    if (!base) {
        return {};
    }
    // The member access needs the structure itself, so a base held as a pointer is dereferenced
    // first.
    if (base.type->Is<Pointer>()) {
        base = Dereference(base);
        if (!base) {
            return {};
        }
    }
    const ast::Expression* member_access =
        builder_.MemberAccessor(Source{}, base.expression, builder_.Ident(Source{}, member));
    // WGSL's arrayLength takes a pointer to the runtime array, not the array.
    const ast::Expression* address =
        builder_.Create<ast::UnaryOpExpression>(Source{}, core::UnaryOp::kAddressOf, member_access);
    return {parser_.ConvertType(inst.type_id()),
            builder_.Call(Source{}, builder_.Expr("arrayLength"), address)};
}

// Operand 0 is the composite, and the literal indices follow from position 1. The type id is
// passed along because the walk follows SPIR-V types. If there is none, the zero makes the walk
// report an invalid composite type.
TypedExpression FunctionEmitter::TranslateCompositeExtract(const SpirvInstruction& inst) {
    const TypedExpression composite = OperandExpression(inst, 0);
    if (!composite) {
        return {};
    }
    const SpirvInstruction* def = module_.GetDef(inst.GetSingleWordInOperand(0));
    return DecomposeCompositeValue(inst, composite, def != nullptr ? def->type_id() : 0, 1);
}

// Follows literal indices into a value, one accessor for each. OpCompositeExtract reads through
// the result, while OpCompositeInsert passes its own variable and assigns to the result. For an
// array of vec3, the indices 2 and 1 give value[2u].y. With no indices left, the value comes back
// unchanged.
TypedExpression FunctionEmitter::DecomposeCompositeValue(const SpirvInstruction& inst,
                                                         TypedExpression value,
                                                         uint32_t type_id,
                                                         uint32_t first_index_pos) {
    // The name is used in messages only. Any other opcode is refused here, before the operands are
    // read as indices.
    const char* op_name = nullptr;
    switch (inst.opcode()) {
        case spv::Op::OpCompositeExtract:
            op_name = "OpCompositeExtract";
            break;
        case spv::Op::OpCompositeInsert:
            op_name = "OpCompositeInsert";
            break;
        default:
            fail_stream_.Fail() << "internal error: unhandled " << module_.Text(&inst);
            return {};
    }
    TypedExpression current = value;
    uint32_t current_type_id = type_id;
    for (uint32_t p = first_index_pos; p < inst.NumInOperands(); ++p) {
        // In these instructions an index is a literal stored in the operand, so it is used
        // directly and not looked up as a constant.
        const uint32_t n = inst.GetSingleWordInOperand(p);
        const SpirvInstruction* type = module_.GetDef(current_type_id);
        if (type == nullptr) {
            fail_stream_.Fail() << "composite type %" << current_type_id
                                << " is invalid after following " << (p - first_index_pos)
                                << " indices: " << module_.Text(&inst);
            return {};
        }
        const ast::Expression* next = nullptr;
        switch (type->opcode()) {
            case spv::Op::OpTypeVector: {
                const uint32_t count = type->GetSingleWordInOperand(1);
                if (n >= count) {
                    fail_stream_.Fail()
                        << op_name << " %" << inst.result_id() << " index value " << n
                        << " is out of bounds for vector of " << count << " elements";
                    return {};
                }
                if (n >= kMaxVectorLen) {
                    fail_stream_.Fail()
                        << "internal error: swizzle index " << n
                        << " is too big. Max handled index is " << kMaxVectorLen - 1;
                    return {};
                }
                next = builder_.MemberAccessor(Source{}, current.expression, SwizzleMember(n));
                current_type_id = type->GetSingleWordInOperand(0);
                break;
            }
            case spv::Op::OpTypeMatrix: {
                const uint32_t count = type->GetSingleWordInOperand(1);
                // For a matrix this counts columns, and the type that follows is the column
                // vector, so a second index picks a row within it.
                if (n >= count) {
                    fail_stream_.Fail()
                        << op_name << " %" << inst.result_id() << " index value " << n
                        << " is out of bounds for matrix of " << count << " elements";
                    return {};
                }
                if (n >= kMaxVectorLen) {
                    fail_stream_.Fail()
                        << "internal error: swizzle index " << n
                        << " is too big. Max handled index is " << kMaxVectorLen - 1;
                }
                next = builder_.Create<ast::IndexAccessorExpression>(
                    Source{}, current.expression, builder_.Expr(Source{}, core::u32(n)));
                current_type_id = type->GetSingleWordInOperand(0);
                break;
            }
            case spv::Op::OpTypeArray:
                // No bounds check: the length may be a specialization constant.
                next = builder_.Create<ast::IndexAccessorExpression>(
                    Source{}, current.expression, builder_.Expr(Source{}, core::u32(n)));
                current_type_id = type->GetSingleWordInOperand(0);
                break;
            // A runtime array exists only in memory, so it cannot be part of a value that is taken
            // apart.
            case spv::Op::OpTypeRuntimeArray:
                fail_stream_.Fail()
                    << "can't do " << op_name << " on a runtime array: " << module_.Text(&inst);
                return {};
            case spv::Op::OpTypeStruct: {
                const uint32_t count = type->NumInOperands();
                if (n >= count) {
                    fail_stream_.Fail() << op_name << " %" << inst.result_id() << " index value "
                                        << n << " is out of bounds for structure %"
                                        << current_type_id << " having " << count << " members";
                    return {};
                }
                next = builder_.MemberAccessor(
                    Source{}, current.expression,
                    builder_.Ident(Source{}, namer_.NameOfMember(current_type_id, n)));
                // Operand n of the structure type is the type of member n, which the next index
                // applies to. The name above was looked up with the old type id, so this
                // assignment has to come after it.
                current_type_id = type->GetSingleWordInOperand(n);
                break;
            }
            default:
                fail_stream_.Fail() << op_name << " with bad type %" << current_type_id << ": "
                                    << module_.Text(type);
                return {};
        }
        current = {parser_.ConvertType(current_type_id), next};
    }
    return current;
}

// The indices count through both vectors laid end to end. Neighbouring components from the same
// vector are gathered into one swizzle. With a as vec2 and b as vec3, the indices 1, 0, 2, 4 give
// "yx" from a and "xz" from b, so the result is vec4(a.yx, b.xz).
TypedExpression FunctionEmitter::TranslateVectorShuffle(const SpirvInstruction& inst) {
    const Source source = parser_.SourceFor(&inst);
    const uint32_t a_id = inst.GetSingleWordInOperand(0);
    const uint32_t b_id = inst.GetSingleWordInOperand(1);
    auto component_count = [this](uint32_t id) -> uint32_t {
        const SpirvInstruction* def = module_.GetDef(id);
        const SpirvInstruction* type = def != nullptr ? module_.GetDef(def->type_id()) : nullptr;
        return type != nullptr && type->opcode() == spv::Op::OpTypeVector
                   ? type->GetSingleWordInOperand(1)
                   : 0;
    };
    // An operand that is no vector counts as zero components, so no index can select from it.
    const uint32_t num_a = component_count(a_id);
    const uint32_t num_b = component_count(b_id);
    const Type* result_type = parser_.ConvertType(inst.type_id());
    static constexpr char kLetters[] = "xyzw";

    lumo::Vector<const ast::Expression*, 4> runs;
    uint32_t run_source = 0;
    std::string run_text;
    // Turns the letters gathered so far into one accessor on run_source. An empty run is no
    // failure, which covers the first component, when no source has been chosen yet.
    auto close_run = [&]() -> bool {
        if (run_text.empty()) {
            return true;
        }
        const TypedExpression vec = ExpressionForId(run_source);
        if (!vec) {
            return false;
        }
        runs.Push(
            builder_.MemberAccessor(source, vec.expression, builder_.Ident(source, run_text)));
        run_text.clear();
        return true;
    };
    for (uint32_t i = 2; i < inst.NumInOperands(); ++i) {
        const uint32_t index = inst.GetSingleWordInOperand(i);
        uint32_t from = 0;
        uint32_t component = 0;
        if (index < num_a) {
            from = a_id;
            component = index;
        } else if (index < num_a + num_b) {
            from = b_id;
            component = index - num_a;
        } else if (index == 0xFFFFFFFFu) {
            // An undefined component: any value will do.
            from = a_id;
            component = 0;
        } else {
            fail_stream_.Fail() << "invalid vectorshuffle ID %" << inst.result_id()
                                << ": index too large: " << index;
            return {};
        }
        // Guards the table of four letters.
        LUMO_ASSERT(component < kMaxVectorLen);
        // The old run has to be closed before run_source changes, since close_run reads that id.
        // When both operands are the same vector, the ids are equal and all the letters stay in
        // one run.
        if (from != run_source && !close_run()) {
            return {};
        }
        run_source = from;
        run_text += kLetters[component];
    }
    // The loop closes a run only when the source changes, so the last one is still open here.
    if (!close_run()) {
        return {};
    }
    // A single run has as many letters as the result has components, so the swizzle is the whole
    // result and needs no constructor around it.
    if (runs.Length() == 1) {
        return {result_type, runs[0]};
    }
    return {result_type, builder_.Call(source, result_type->Build(builder_).expr, std::move(runs))};
}

// Writes a conversion as a call of the target type. For a float to integer conversion, the opcode
// chooses the signedness and a bitcast then reaches the declared type. OpConvertFToS of -1.5 to
// u32 must give the bits of -1, so it becomes a bitcast of i32(x); u32(x) would clamp to 0.
TypedExpression FunctionEmitter::TranslateConversion(const SpirvInstruction& inst) {
    const Source source = parser_.SourceFor(&inst);
    const Type* result_type = parser_.ConvertType(inst.type_id());
    TypedExpression x = OperandExpression(inst, 0);
    if (!x || result_type == nullptr) {
        return {};
    }
    // The operand may be a reference to a variable. The checks and the shape lookups below need
    // the type stored in it.
    x.type = Type::UnwrapRef(x.type);
    const Type* conversion_type = nullptr;
    switch (inst.opcode()) {
        case spv::Op::OpConvertSToF:
        case spv::Op::OpConvertUToF:
            if (!Type::IsIntegerScalarOrVector(x.type)) {
                fail_stream_.Fail() << "operand for conversion to floating point must be integral "
                                       "scalar or vector: "
                                    << module_.Text(&inst);
                return {};
            }
            conversion_type = result_type;
            break;
        case spv::Op::OpConvertFToU:
            if (!Type::IsFloatScalarOrVector(x.type)) {
                fail_stream_.Fail() << "operand for conversion to unsigned integer must be "
                                       "floating point scalar or vector: "
                                    << module_.Text(&inst);
                return {};
            }
            // The target is derived from the operand, so a vector operand gives an integer vector
            // of the same width.
            conversion_type = parser_.IntegerTypeMatchingShape(x.type);
            break;
        case spv::Op::OpConvertFToS:
            if (!Type::IsFloatScalarOrVector(x.type)) {
                fail_stream_.Fail() << "operand for conversion to signed integer must be floating "
                                       "point scalar or vector: "
                                    << module_.Text(&inst);
                return {};
            }
            conversion_type = parser_.SignedIntegerTypeMatchingShape(x.type);
            break;
        case spv::Op::OpFConvert:
            if (!Type::IsFloatScalarOrVector(x.type)) {
                fail_stream_.Fail() << "operand for conversion to float 16 must be floating point "
                                       "scalar or vector: "
                                    << module_.Text(&inst);
                return {};
            }
            conversion_type = result_type;
            break;
        default:
            // Other opcodes give an empty result and report no failure, so the caller has to deal
            // with that itself.
            return {};
    }
    if (conversion_type == nullptr) {
        return {};
    }
    const ast::Expression* value =
        builder_.Call(source, conversion_type->Build(builder_).expr, x.expression);
    // Types are compared by address, which relies on one object standing for each distinct type.
    if (conversion_type == result_type) {
        return {result_type, value};
    }
    return {result_type, parser_.Bitcast(result_type, value)};
}

// The product is spelled out: column c of the result is the column vector times component c of the
// row vector. A vec2 column and a vec3 row give a mat3x2, three columns of two products each, and
// the first is vec2(row.x * column.x, row.x * column.y).
TypedExpression FunctionEmitter::TranslateOuterProduct(const SpirvInstruction& inst) {
    const TypedExpression column = OperandExpression(inst, 0);
    const TypedExpression row = OperandExpression(inst, 1);
    const Type* result_type = parser_.ConvertType(inst.type_id());
    if (!column || !row || result_type == nullptr) {
        return {};
    }
    const auto* col_vec = column.type->As<Vector>();
    const auto* row_vec = row.type->As<Vector>();
    const auto* mat = result_type->As<Matrix>();
    // The row vector sets the number of columns and the column vector the number of rows. Swapped
    // widths would otherwise yield a matrix of the wrong shape. The element types must match too.
    if (col_vec == nullptr || row_vec == nullptr || mat == nullptr ||
        col_vec->element != mat->element || row_vec->element != mat->element ||
        row_vec->width != mat->columns || col_vec->width != mat->rows) {
        fail_stream_.Fail() << "invalid outer product instruction: bad types "
                            << module_.Text(&inst);
        return {};
    }
    lumo::Vector<const ast::Expression*, 4> columns;
    for (uint32_t c = 0; c < mat->columns; ++c) {
        lumo::Vector<const ast::Expression*, 4> products;
        for (uint32_t r = 0; r < mat->rows; ++r) {
            products.Push(builder_.Create<ast::BinaryExpression>(
                Source{}, core::BinaryOp::kMultiply,
                builder_.MemberAccessor(Source{}, row.expression, SwizzleMember(c)),
                builder_.MemberAccessor(Source{}, column.expression, SwizzleMember(r))));
        }
        columns.Push(builder_.Call(Source{}, col_vec->Build(builder_).expr, std::move(products)));
    }
    return {result_type,
            builder_.Call(Source{}, result_type->Build(builder_).expr, std::move(columns))};
}

// WGSL values cannot be changed in part, so the composite is copied into a variable and one part
// of that is assigned. Operand 0 is the new part, operand 1 the composite, and the literal indices
// start at 2.
bool FunctionEmitter::TranslateCompositeInsert(const SpirvInstruction& inst) {
    const TypedExpression object = OperandExpression(inst, 0);
    const TypedExpression composite = OperandExpression(inst, 1);
    const Type* type = parser_.ConvertType(inst.type_id());
    if (!object || !composite || type == nullptr) {
        return false;
    }
    // True means that the result already has a variable declared further out, and the composite
    // has now been written to it. The part can then be assigned right there, with no second copy.
    const bool hoisted = AssignToHoistedVar(inst, composite);
    std::string target_name = namer_.GetName(inst.result_id());
    if (!hoisted) {
        // A copy to assign into; the result names it afterwards.
        target_name = namer_.TakeDerivedName(target_name);
        // The variable is given no type, so its initializer, the whole composite, decides it.
        const auto* var = builder_.Create<ast::Var>(Source{}, builder_.Ident(Source{}, target_name),
                                                    nullptr, nullptr, nullptr, composite.expression,
                                                    lumo::Vector<const ast::Attribute*, 1>{});
        AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, var));
    }
    // Here the walk starts at the variable and not at the operand, so the expression it returns
    // can stand on the left of an assignment.
    const TypedExpression target =
        DecomposeCompositeValue(inst, {type, builder_.Expr(target_name)}, inst.type_id(), 2);
    if (!target) {
        return false;
    }
    AppendStatement(
        builder_.Create<ast::AssignmentStatement>(Source{}, target.expression, object.expression));
    // The outer variable already carries the result's name, so a let would declare that name
    // twice.
    if (hoisted) {
        return parser_.success();
    }
    // Later uses refer to the result id's name. The let is defined after the assignment, so it
    // captures the changed value.
    return EmitLetDefinition(inst, {type, builder_.Expr(target_name)});
}

// Works like TranslateCompositeInsert, but the position is known only at run time, so the
// component is assigned through an index on the variable and not through a swizzle. The operands
// are the vector, the component and the index.
bool FunctionEmitter::TranslateVectorInsertDynamic(const SpirvInstruction& inst) {
    const TypedExpression source_vec = OperandExpression(inst, 0);
    const TypedExpression component = OperandExpression(inst, 1);
    const TypedExpression index = OperandExpression(inst, 2);
    const Type* type = parser_.ConvertType(inst.type_id());
    if (!source_vec || !component || !index || type == nullptr) {
        return false;
    }
    // The untouched vector is stored first, so the components that the index does not select keep
    // their values.
    const bool hoisted = AssignToHoistedVar(inst, source_vec);
    std::string target_name = namer_.GetName(inst.result_id());
    if (!hoisted) {
        target_name = namer_.TakeDerivedName(target_name);
        const auto* var = builder_.Create<ast::Var>(
            Source{}, builder_.Ident(Source{}, target_name), nullptr, nullptr, nullptr,
            source_vec.expression, lumo::Vector<const ast::Attribute*, 1>{});
        AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, var));
    }
    AppendStatement(builder_.Create<ast::AssignmentStatement>(
        Source{},
        builder_.Create<ast::IndexAccessorExpression>(Source{}, builder_.Expr(target_name),
                                                      index.expression),
        component.expression));
    // As with a composite insert, a hoisted result is complete once its variable has been
    // assigned. Only the other path still needs a let under the result's name.
    if (hoisted) {
        return parser_.success();
    }
    return EmitLetDefinition(inst, {type, builder_.Expr(target_name)});
}

// Turns a reference into a pointer to the same store type in the same address space. A value that
// is no reference has no address, so it is reported as a failure.
TypedExpression FunctionEmitter::AddressOf(TypedExpression value) {
    const auto* ref = value.type != nullptr ? value.type->As<Reference>() : nullptr;
    if (ref == nullptr) {
        fail_stream_.Fail() << "AddressOf() called on non-reference type";
        return {};
    }
    return {parser_.type_manager().Pointer(ref->address_space, ref->store_type),
            builder_.Create<ast::UnaryOpExpression>(Source{}, core::UnaryOp::kAddressOf,
                                                    value.expression)};
}

// Takes the address only when the WGSL expression is a reference and the SPIR-V result is a
// pointer. A reference alone is not enough: a plain value kept in a variable is also a reference,
// and there the content is meant and not the address.
TypedExpression FunctionEmitter::TakeAddressIfPointerResult(TypedExpression value,
                                                            const SpirvInstruction* inst) {
    if (inst == nullptr || !value || !value.type->Is<Reference>()) {
        return value;
    }
    const SpirvInstruction* type = module_.GetDef(inst->type_id());
    if (type == nullptr || type->opcode() != spv::Op::OpTypePointer) {
        return value;
    }
    return AddressOf(value);
}

// Gives the expression the pointer's store type, not a reference type. TranslateAccessChain sets a
// reference type again with each index it follows.
TypedExpression FunctionEmitter::Dereference(TypedExpression value) {
    const auto* ptr = value.type != nullptr ? value.type->As<Pointer>() : nullptr;
    if (ptr == nullptr) {
        fail_stream_.Fail() << "Dereference() called on non-pointer type";
        return {};
    }
    return {ptr->store_type, builder_.Create<ast::UnaryOpExpression>(
                                 Source{}, core::UnaryOp::kIndirection, value.expression)};
}

// Keeps the store type but takes the address space and access mode from what is recorded for @p
// id, since those can differ from the SPIR-V storage class. Pointers stay pointers, references
// stay references, and anything else, null included, comes back unchanged.
const Type* FunctionEmitter::ApplyPointerInfo(const Type* type, uint32_t id) {
    if (type == nullptr) {
        return type;
    }
    if (const auto* ptr = type->As<Pointer>()) {
        const PointerInfo info = PointerInfoForId(id);
        return parser_.type_manager().Pointer(info.address_space, ptr->store_type, info.access);
    }
    if (const auto* ref = type->As<Reference>()) {
        const PointerInfo info = PointerInfoForId(id);
        return parser_.type_manager().Reference(info.address_space, ref->store_type, info.access);
    }
    return type;
}

const ast::Identifier* FunctionEmitter::SwizzleMember(uint32_t index) {
    static constexpr const char* kNames[] = {"x", "y", "z", "w"};
    // An index above 3 is reported and gives null, so callers either check the index beforehand or
    // test the result.
    if (index >= kMaxVectorLen) {
        fail_stream_.Fail() << "vector component index is larger than " << kMaxVectorLen - 1 << ": "
                            << index;
        return nullptr;
    }
    return builder_.Ident(Source{}, kNames[index]);
}

// Names the first @p count components, so 2 gives "xy". The empty entry at 0 lets the count index
// the table directly and is never returned. A count of 4 is refused, since the whole of the
// largest vector needs no swizzle.
const ast::Identifier* FunctionEmitter::PrefixSwizzleMember(uint32_t count) {
    static constexpr const char* kNames[] = {"", "x", "xy", "xyz"};
    if (count == 0 || count > 3) {
        fail_stream_.Fail() << "invalid swizzle prefix count: " << count;
        return nullptr;
    }
    return builder_.Ident(Source{}, kNames[count]);
}

}  // namespace lumo::spirv::reader::ast_parser
