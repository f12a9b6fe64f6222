// The printer's value instructions: accesses, operators, conversions, constructs, swizzles, lets,
// loads, stores and user calls.
#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/access.h"
#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/core/ir/load.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/store.h"
#include "lumo/lang/core/ir/swizzle.h"
#include "lumo/lang/core/ir/unary.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/spirv/ir/loop_guard_check.h"
#include "lumo/lang/spirv/ir/loop_guard_decrement.h"
#include "lumo/lang/spirv/writer/printer/printer_impl.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::writer {

// Gives the scalar kind of a scalar, or of a vector's component type, so f32 and vec3 of f32 both
// give kFloat. One level is unwrapped and no more: a matrix, an array or a pointer keeps its own
// type record, matches none of the scalars and ends as kOther. BinaryOpcode rests its choice of
// opcode on this answer.
ScalarKind KindOf(const core::type::Type* type) {
    if (auto* vec = type->As<core::type::Vector>()) {
        type = vec->Type();
    }
    // Every scalar class is final: a scalar is told by the address of its type record, read once,
    // rather than by the Is...Scalar() predicates, each a call that tests its classes in turn.
    const TypeInfo* info = &type->TypeInfo();
    // The match is on the exact class and no base class is considered. A scalar class that is in
    // none of these groups comes out as kOther, so a new scalar type has to be added to the group
    // it belongs to.
    if (info == &TypeInfo::Of<core::type::F32>() || info == &TypeInfo::Of<core::type::F16>() ||
        info == &TypeInfo::Of<core::type::AbstractFloat>()) {
        return ScalarKind::kFloat;
    }
    if (info == &TypeInfo::Of<core::type::I32>() || info == &TypeInfo::Of<core::type::I8>() ||
        info == &TypeInfo::Of<core::type::AbstractInt>()) {
        return ScalarKind::kSignedInt;
    }
    if (info == &TypeInfo::Of<core::type::U32>() || info == &TypeInfo::Of<core::type::U64>() ||
        info == &TypeInfo::Of<core::type::U8>()) {
        return ScalarKind::kUnsignedInt;
    }
    if (info == &TypeInfo::Of<core::type::Bool>()) {
        return ScalarKind::kBool;
    }
    return ScalarKind::kOther;
}

namespace {

// The opcode of a binary operator by the result type @p res and the left operand's type @p lhs;
// spv::Op::Max when the operand types are not ones the operator takes.
spv::Op BinaryOpcode(core::BinaryOp op, const core::type::Type* res, const core::type::Type* lhs) {
    using O = spv::Op;
    // The first condition that holds decides. The third pair defaults to false and O::Max so that
    // two-way operators can leave it out, and when no condition holds the answer is O::Max, which
    // EmitBinary tests for.
    auto pick = [](bool c1, O o1, bool c2, O o2, bool c3 = false, O o3 = O::Max) {
        return c1 ? o1 : c2 ? o2 : c3 ? o3 : O::Max;
    };
    const ScalarKind res_kind = KindOf(res);
    // Equal type pointers mean equal kinds, which saves the second lookup for arithmetic. A
    // comparison takes the other path: comparing two vec2 of i32 gives a vec2 of bool, so res_kind
    // is kBool while lhs_kind is kSignedInt.
    const ScalarKind lhs_kind = res == lhs ? res_kind : KindOf(lhs);
    bool res_signed = res_kind == ScalarKind::kSignedInt;
    bool res_unsigned = res_kind == ScalarKind::kUnsignedInt;
    bool res_int = res_signed || res_unsigned;
    bool res_float = res_kind == ScalarKind::kFloat;
    bool res_bool = res_kind == ScalarKind::kBool;
    bool lhs_signed = lhs_kind == ScalarKind::kSignedInt;
    bool lhs_unsigned = lhs_kind == ScalarKind::kUnsignedInt;
    bool lhs_int = lhs_signed || lhs_unsigned;
    bool lhs_float = lhs_kind == ScalarKind::kFloat;
    bool lhs_bool = lhs_kind == ScalarKind::kBool;
    // Comparisons are picked by the left operand, because their result is bool whatever was
    // compared. The rest that need a choice are picked by the result type. For u32 < u32 it is
    // lhs_unsigned that leads to OpULessThan; the result type would say no more than kBool.
    switch (op) {
        case core::BinaryOp::kAnd:
            return pick(res_int, O::OpBitwiseAnd, res_bool, O::OpLogicalAnd);
        case core::BinaryOp::kOr:
            return pick(res_int, O::OpBitwiseOr, res_bool, O::OpLogicalOr);
        case core::BinaryOp::kXor:
            return O::OpBitwiseXor;
        case core::BinaryOp::kEqual:
            // OpIEqual does not take bools, so they need the logical opcode. Equality compares
            // bits, so signed and unsigned integers share one opcode here, unlike the ordering
            // comparisons below.
            return pick(lhs_bool, O::OpLogicalEqual, lhs_float, O::OpFOrdEqual, lhs_int,
                        O::OpIEqual);
        case core::BinaryOp::kNotEqual:
            return pick(lhs_bool, O::OpLogicalNotEqual, lhs_float, O::OpFOrdNotEqual, lhs_int,
                        O::OpINotEqual);
        case core::BinaryOp::kLessThan:
            return pick(lhs_float, O::OpFOrdLessThan, lhs_signed, O::OpSLessThan, lhs_unsigned,
                        O::OpULessThan);
        case core::BinaryOp::kGreaterThan:
            return pick(lhs_float, O::OpFOrdGreaterThan, lhs_signed, O::OpSGreaterThan,
                        lhs_unsigned, O::OpUGreaterThan);
        case core::BinaryOp::kLessThanEqual:
            return pick(lhs_float, O::OpFOrdLessThanEqual, lhs_signed, O::OpSLessThanEqual,
                        lhs_unsigned, O::OpULessThanEqual);
        case core::BinaryOp::kGreaterThanEqual:
            return pick(lhs_float, O::OpFOrdGreaterThanEqual, lhs_signed, O::OpSGreaterThanEqual,
                        lhs_unsigned, O::OpUGreaterThanEqual);
        case core::BinaryOp::kShiftLeft:
            return O::OpShiftLeftLogical;
        // The shifted value's signedness decides what fills the top bits. As i32, -8 >> 1 copies
        // the sign bit and gives -4; as u32 the same bits get a zero at the top and give
        // 0x7ffffffc.
        case core::BinaryOp::kShiftRight:
            return pick(res_signed, O::OpShiftRightArithmetic, res_unsigned,
                        O::OpShiftRightLogical);
        // Addition, subtraction and multiplication give the same low bits for signed and unsigned
        // integers, so res_int is enough for these three.
        case core::BinaryOp::kAdd:
            return pick(res_int, O::OpIAdd, res_float, O::OpFAdd);
        case core::BinaryOp::kSubtract:
            return pick(res_int, O::OpISub, res_float, O::OpFSub);
        case core::BinaryOp::kMultiply:
            return pick(res_int, O::OpIMul, res_float, O::OpFMul);
        // Division has to tell the signs apart: the bits 0xfffffffe divided by 2 are -1 as i32 and
        // 0x7fffffff as u32.
        case core::BinaryOp::kDivide:
            return pick(res_signed, O::OpSDiv, res_unsigned, O::OpUDiv, res_float, O::OpFDiv);
        case core::BinaryOp::kModulo:
            // OpSRem: the sign of the result follows the dividend, as WGSL's % does.
            return pick(res_signed, O::OpSRem, res_unsigned, O::OpUMod, res_float, O::OpFRem);
        case core::BinaryOp::kLogicalAnd:
        case core::BinaryOp::kLogicalOr:
            // Short-circuiting operators are lowered to control flow before printing.
            LUMO_UNIMPLEMENTED() << ToString(op);
            break;
    }
    return O::Max;
}

}  // namespace

// Pushes no instruction. The result is bound to the id of the value it names, so later uses of the
// let print that id directly. EmitBitcast and EmitConstruct use the same binding when they have
// nothing to compute.
void Printer::EmitLet(core::ir::Let* let) {
    BindValue(let->Result(), ValueId(let->Value()));
}

// The result type selects the form. A pointer result becomes one OpAccessChain, with every index
// passed as an id. Any other result is read out of a value: constant indices are gathered as
// literals for one OpCompositeExtract, and a dynamic index ends the path with
// OpVectorExtractDynamic.
void Printer::EmitAccess(core::ir::Access* access) {
    // The result is asked for once: each ask is a virtual call.
    core::ir::InstructionResult* result = access->Result();
    auto* result_ty = result->Type();
    // Both forms start with these three words: result type, result id, object. Indices therefore
    // begin at word 3, which the size test and the rewriting of words 0 and 1 further down depend
    // on.
    OperandList operands =
        OperandList::OfWords({TypeId(result_ty), ValueId(result), ValueId(access->Object())});

    // An access chain takes ids for constant and dynamic indices alike, so no index needs
    // inspecting here. An index of 2 followed by a parameter prints as %uint_2 %p0.
    if (&result_ty->TypeInfo() == &TypeInfo::Of<core::type::Pointer>()) {
        for (core::ir::Value* index : access->Indices()) {
            operands.push_back(ValueId(index));
        }
        current_function_->Push(Num(spv::Op::OpAccessChain), operands);
        return;
    }

    // A value access: constant indices become literals of OpCompositeExtract; a dynamic index can
    // only select a vector component, through OpVectorExtractDynamic.
    const core::type::Type* source_ty = access->Object()->Type();
    // source_ty follows the path. It starts as the object's type and steps to the element each
    // literal selects, so at a dynamic index it is the type of the part reached so far. For a
    // matrix indexed by 1 and then by i, it is the column vector when i is met.
    for (core::ir::Value* index : access->Indices()) {
        auto* constant = index->As<core::ir::Constant>();
        // A dynamic index ends the walk, since it yields a single vector component and nothing can
        // be indexed below that.
        if (constant == nullptr) {
            LUMO_ASSERT(source_ty->Is<core::type::Vector>());
            uint32_t vec = ValueId(access->Object());
            // More than three words means that at least one literal was gathered before this
            // index. With none, the object is itself the vector and is used as it stands.
            if (operands.size() > 3) {
                // Extract the vector first, into an id of its own.
                uint32_t extracted = spirv_module_.NextId();
                // The gathered list is reused for the intermediate extract: the type and result
                // words are redirected to the vector, while the object and the literals stay. For
                // a matrix m read as m[1][i], this extracts column 1 under the new id, and the
                // next instruction picks component i from it.
                operands[0] = TypeId(source_ty);
                operands[1] = extracted;
                current_function_->Push(Num(spv::Op::OpCompositeExtract), operands);
                vec = extracted;
            }
            current_function_->Push(Num(spv::Op::OpVectorExtractDynamic),
                                    {TypeId(result_ty), ValueId(result), vec, ValueId(index)});
            return;
        }
        // OpCompositeExtract carries its indices as 32-bit literal words in the instruction and
        // not as ids, so the constant's value is read and narrowed here.
        auto literal = static_cast<uint32_t>(constant->Value()->ValueAs<int64_t>());
        operands.push_back(literal);
        source_ty = source_ty->Element(literal);
    }
    // Reached when every index was constant, so the whole path fits in one instruction: indices 1
    // and 3 into a matrix give the literals 1 3.
    current_function_->Push(Num(spv::Op::OpCompositeExtract), operands);
}

// Chooses the opcode from the result and left operand types, then pushes result type, result id
// and both operands. The right operand's type plays no part: an i32 shifted by a u32 amount is
// picked by the i32.
void Printer::EmitBinary(core::ir::CoreBinary* binary) {
    // Each operand is read once: a read picks the operand list's inline or heap storage.
    core::ir::InstructionResult* result = binary->Result();
    core::ir::Value* lhs = binary->LHS();
    auto* res = result->Type();
    spv::Op op = BinaryOpcode(binary->Op(), res, lhs->Type());
    if (op == spv::Op::Max) {
        // The raise pipeline leaves no such operand types; a made-up opcode would be invalid.
        LUMO_ICE() << "unhandled binary instruction " << ToString(binary->Op()) << " with result "
                   << res->FriendlyName();
    }
    current_function_->Push(
        Num(op), {TypeId(res), ValueId(result), ValueId(lhs), ValueId(binary->RHS())});
}

// The opcode starts as spv::Op::Max, meaning none chosen, and the check after the switch reports
// it if no case replaced it.
void Printer::EmitUnary(core::ir::CoreUnary* unary) {
    auto* res = unary->Result()->Type();
    spv::Op op = spv::Op::Max;
    switch (unary->Op()) {
        case core::UnaryOp::kComplement:
            op = spv::Op::OpNot;
            break;
        // Floats and signed integers have separate negation opcodes. Any other type leaves op at
        // Max and is caught below.
        case core::UnaryOp::kNegation:
            if (res->IsFloatScalarOrVector()) {
                op = spv::Op::OpFNegate;
            } else if (res->IsSignedIntegerScalarOrVector()) {
                op = spv::Op::OpSNegate;
            }
            break;
        case core::UnaryOp::kNot:
            op = spv::Op::OpLogicalNot;
            break;
        case core::UnaryOp::kAddressOf:
        case core::UnaryOp::kIndirection:
            LUMO_UNIMPLEMENTED() << ToString(unary->Op());
            break;
    }
    if (op == spv::Op::Max) {
        LUMO_ICE() << "unhandled unary instruction " << ToString(unary->Op()) << " with result "
                   << res->FriendlyName();
    }
    current_function_->Push(Num(op), {TypeId(res), ResultId(unary), ValueId(unary->Val())});
}

// A cast to the value's own type changes nothing, so the result is bound to the operand's id and
// no instruction is pushed. Any other cast becomes one OpBitcast.
void Printer::EmitBitcast(core::ir::Bitcast* bitcast) {
    core::ir::Value* value = bitcast->Args()[0];
    if (bitcast->Result()->Type() == value->Type()) {
        BindValue(bitcast->Result(), ValueId(value));
        return;
    }
    current_function_->Push(Num(spv::Op::OpBitcast),
                            {TypeId(bitcast->Result()->Type()), ResultId(bitcast), ValueId(value)});
}

void Printer::EmitConstruct(core::ir::Construct* construct) {
    auto* res = construct->Result()->Type();
    auto args = construct->Args();
    // Constructing a type from one value of that same type is a copy, so the id is shared. A
    // single argument of a different type still goes on to OpCompositeConstruct.
    if (args.Length() == 1 && args[0]->Type() == res) {
        BindValue(construct->Result(), ValueId(args[0]));
        return;
    }
    // An empty subgroup matrix construct is bound to the type's null constant, so nothing is
    // pushed into the function body for it.
    if (args.IsEmpty() && res->Is<core::type::SubgroupMatrix>()) {
        BindValue(construct->Result(), NullConstantId(res));
        return;
    }
    OperandList operands = OperandList::OfWords({TypeId(res), ResultId(construct)});
    for (core::ir::Value* arg : args) {
        operands.push_back(ValueId(arg));
    }
    current_function_->Push(Num(spv::Op::OpCompositeConstruct), operands);
}

// Picks the opcode from the pair of result and argument types in a chain where the first match
// wins, then pushes once at the end. Conversions to or from bool have no opcode of their own, so
// they are written as a comparison with zero or as a select.
void Printer::EmitConvert(core::ir::Convert* convert) {
    auto* res = convert->Result()->Type();
    core::ir::Value* value = convert->Args()[0];
    auto* arg = value->Type();
    // These words begin every conversion. The two bool branches append their extra operands to
    // them, so the order of appending there is the order in the instruction.
    OperandList operands = OperandList::OfWords({TypeId(res), ResultId(convert), ValueId(value)});

    spv::Op op = spv::Op::Max;
    if (res->IsSignedIntegerScalarOrVector() && arg->IsFloatScalarOrVector()) {
        op = spv::Op::OpConvertFToS;
    } else if (res->IsUnsignedIntegerScalarOrVector() && arg->IsFloatScalarOrVector()) {
        op = spv::Op::OpConvertFToU;
    } else if (res->IsFloatScalarOrVector() && arg->IsSignedIntegerScalarOrVector()) {
        op = spv::Op::OpConvertSToF;
    } else if (res->IsFloatScalarOrVector() && arg->IsUnsignedIntegerScalarOrVector()) {
        op = spv::Op::OpConvertUToF;
    } else if (res->IsFloatScalarOrVector() && arg->IsFloatScalarOrVector() &&
               res->Size() != arg->Size()) {
        // Size() is asked of the whole type. Both sides have the same number of components, so the
        // sizes differ when the component widths do, as from f32 to f16.
        op = spv::Op::OpFConvert;
    } else if (res->IsIntegerScalarOrVector() && arg->IsIntegerScalarOrVector() &&
               res->Size() == arg->Size()) {
        // Integers of equal size differ in signedness alone, so the bits are kept: the u32
        // 0xffffffff becomes the i32 -1.
        op = spv::Op::OpBitcast;
    } else if (res->IsBoolScalarOrVector()) {
        // A number converts to true when it is not zero (a NaN included, hence unordered).
        op = arg->IsIntegerScalarOrVector() ? spv::Op::OpINotEqual : spv::Op::OpFUnordNotEqual;
        // The zero has the argument's type and not the result's, since both sides of a comparison
        // must match. A vec2 of i32 is compared with a null vec2 of i32 and gives a vec2 of bool.
        operands.push_back(NullConstantId(arg));
    } else if (arg->IsBoolScalarOrVector()) {
        // OpSelect reads the condition, which is already in the list, then the value for true and
        // then the value for false. One therefore has to be appended before zero.
        op = spv::Op::OpSelect;
        const core::type::Type* elem = res->DeepestElement();
        core::ir::Constant* one = nullptr;
        core::ir::Constant* zero = nullptr;
        if (elem->Is<core::type::F32>()) {
            one = builder_.Constant(core::f32(1.0f));
            zero = builder_.Constant(core::f32(0.0f));
        } else if (elem->Is<core::type::F16>()) {
            one = builder_.Constant(core::f16(1.0f));
            zero = builder_.Constant(core::f16(0.0f));
        } else if (elem->Is<core::type::I32>()) {
            one = builder_.Constant(core::i32(1));
            zero = builder_.Constant(core::i32(0));
        } else if (elem->Is<core::type::U32>()) {
            one = builder_.Constant(core::u32(1));
            zero = builder_.Constant(core::u32(0));
        }
        // An element type other than the four above leaves both pointers null and fails here.
        // Supporting another one means adding its pair of constants to the chain.
        LUMO_ASSERT(one && zero);
        const core::constant::Value* one_value = one->Value();
        const core::constant::Value* zero_value = zero->Value();
        // Both choices must have the result's type, so for a vector the scalars are spread over
        // all components. A vec3 of u32 selects between (1, 1, 1) and (0, 0, 0).
        if (res->Is<core::type::Vector>()) {
            one_value = ir_module_.constant_values.Splat(res, one_value);
            zero_value = ir_module_.constant_values.Splat(res, zero_value);
        }
        operands.push_back(ConstantValueId(one_value));
        operands.push_back(ConstantValueId(zero_value));
    } else {
        LUMO_ICE() << "unhandled convert instruction";
    }
    current_function_->Push(Num(op), operands);
}

// OpVectorShuffle picks from two vectors laid end to end, so the object is passed twice. The
// swizzle's indices address the first copy and go in as literals: components 2 and 0 of %p0 print
// as %p0 %p0 2 0.
void Printer::EmitSwizzle(core::ir::Swizzle* swizzle) {
    uint32_t object = ValueId(swizzle->Object());
    OperandList operands = OperandList::OfWords(
        {TypeId(swizzle->Result()->Type()), ResultId(swizzle), object, object});
    for (uint32_t index : swizzle->Indices()) {
        operands.push_back(index);
    }
    current_function_->Push(Num(spv::Op::OpVectorShuffle), operands);
}

// Gives the memory access word that the load and store emitters append. The argument has to be the
// type of the pointer, not of the value it points to.
uint32_t Printer::MemoryAccessOperand(const core::type::Type* type) {
    auto* ptr = type->As<core::type::Pointer>();
    LUMO_ASSERT(ptr);
    // Under the Vulkan memory model, memory other invocations may write is only coherent through
    // NonPrivatePointer accesses (the GLSL450 model's Coherent decoration does not apply).
    if (options_.use_vulkan_memory_model && ptr->Access() == core::Access::kReadWrite &&
        (ptr->AddressSpace() == core::AddressSpace::kStorage ||
         ptr->AddressSpace() == core::AddressSpace::kWorkgroup)) {
        return Num(spv::MemoryAccessMask::NonPrivatePointer);
    }
    // MaskNone is still written out as an operand, so loads and stores have the same word count
    // under either memory model.
    return Num(spv::MemoryAccessMask::MaskNone);
}

void Printer::EmitLoad(core::ir::Load* load) {
    core::ir::InstructionResult* result = load->Result();
    core::ir::Value* from = load->From();
    current_function_->Push(Num(spv::Op::OpLoad),
                            {TypeId(result->Type()), ValueId(result), ValueId(from),
                             MemoryAccessOperand(from->Type())});
}

// A store has no result, so its words begin with the pointer, followed by the value and the access
// word.
void Printer::EmitStore(core::ir::Store* store) {
    core::ir::Value* to = store->To();
    current_function_->Push(Num(spv::Op::OpStore),
                            {ValueId(to), ValueId(store->From()), MemoryAccessOperand(to->Type())});
}

// A load reads the whole object its pointer names. To read one component, an access chain first
// makes a pointer to that component, and the load goes through it.
void Printer::EmitLoadVectorElement(core::ir::LoadVectorElement* load) {
    auto* ptr = load->From()->Type()->As<core::type::Pointer>();
    LUMO_ASSERT(ptr);
    // The component pointer keeps the vector pointer's address space and access mode. That is why
    // MemoryAccessOperand can be given ptr below and still answer correctly for the component.
    auto* elem_ptr =
        ir_module_.Types().ptr(ptr->AddressSpace(), load->Result()->Type(), ptr->Access());
    // The component pointer has no result of its own in the IR, so it gets a fresh id.
    uint32_t elem = spirv_module_.NextId();
    current_function_->Push(
        Num(spv::Op::OpAccessChain),
        {TypeId(elem_ptr), elem, ValueId(load->From()), ValueId(load->Index())});
    current_function_->Push(Num(spv::Op::OpLoad), {TypeId(load->Result()->Type()), ResultId(load),
                                                   elem, MemoryAccessOperand(ptr)});
}

// The store form of EmitLoadVectorElement: the same chain to one component, whose type is taken
// from the value being stored. The other components are left untouched, with no load of the
// vector.
void Printer::EmitStoreVectorElement(core::ir::StoreVectorElement* store) {
    auto* ptr = store->To()->Type()->As<core::type::Pointer>();
    LUMO_ASSERT(ptr);
    auto* elem_ptr =
        ir_module_.Types().ptr(ptr->AddressSpace(), store->Value()->Type(), ptr->Access());
    uint32_t elem = spirv_module_.NextId();
    current_function_->Push(
        Num(spv::Op::OpAccessChain),
        {TypeId(elem_ptr), elem, ValueId(store->To()), ValueId(store->Index())});
    current_function_->Push(Num(spv::Op::OpStore),
                            {elem, ValueId(store->Value()), MemoryAccessOperand(ptr)});
}

// Loads the counter, compares it with End component by component and folds the answers with OpAll.
// The result is true when both halves match: a counter of (0, 5) against an end of (0, 0) compares
// as (true, false) and gives false.
void Printer::EmitLoopGuardCheck(spirv::ir::LoopGuardCheck* check) {
    core::ir::Value* counter = check->Counter();
    auto* ptr = counter->Type()->As<core::type::Pointer>();
    LUMO_ASSERT(ptr);
    const core::type::Type* counter_type = ptr->StoreType();
    const core::type::Type* boolean = check->Result()->Type();
    // OpIEqual on two-component operands yields one bool for each component, hence the vec2 of the
    // check's own bool type.
    auto* halves_equal = ir_module_.Types().vec2(boolean);
    // The ids in the order EmitLoad, EmitBinary and EmitCoreBuiltinCall take them: a load's and a
    // comparison's type before their result, all()'s result before its type.
    const uint32_t load_type = TypeId(counter_type);
    const uint32_t value = spirv_module_.NextId();
    const uint32_t from = ValueId(counter);
    current_function_->Push(Num(spv::Op::OpLoad),
                            {load_type, value, from, MemoryAccessOperand(ptr)});
    const uint32_t equal_type = TypeId(halves_equal);
    const uint32_t equal = spirv_module_.NextId();
    const uint32_t end = ValueId(check->End());
    current_function_->Push(Num(spv::Op::OpIEqual), {equal_type, equal, value, end});
    const uint32_t done = ResultId(check);
    const uint32_t done_type = TypeId(boolean);
    current_function_->Push(Num(spv::Op::OpAll), {done_type, done, equal});
}

// Takes one from a 64-bit count held as a vec2 of u32, with the low half in component 0 and the
// high half in component 1. From (5, 3) it goes to (4, 3). From (0, 3) the low half wraps to
// 0xffffffff, the carry is 1, and the count becomes (0xffffffff, 2).
void Printer::EmitLoopGuardDecrement(spirv::ir::LoopGuardDecrement* decrement) {
    core::ir::Value* counter = decrement->Counter();
    auto* ptr = counter->Type()->As<core::type::Pointer>();
    LUMO_ASSERT(ptr);
    auto* halves = ptr->StoreType()->As<core::type::Vector>();
    LUMO_ASSERT(halves && halves->Width() == 2 && halves->Type()->Is<core::type::U32>());
    const core::type::Type* u32 = halves->Type();
    const core::type::Type* boolean = ir_module_.Types().Get<core::type::Bool>();
    auto* half_ptr = ir_module_.Types().ptr(ptr->AddressSpace(), u32, ptr->Access());
    // Looks a u32 constant up at the moment it is called, so where a call stands decides when a
    // new constant takes its id.
    auto constant = [&](uint32_t value) {
        return ConstantValueId(ir_module_.constant_values.Get(core::u32(value)));
    };
    // Each id is taken where the core instruction's emitter takes it: an operand list's words
    // are read from left to right, and a new type or constant takes the next id when it is first
    // asked for. A load or store of one half is EmitLoadVectorElement's or
    // EmitStoreVectorElement's access chain and access; a result's name follows its instruction.
    auto half_chain = [&](uint32_t half) {
        const uint32_t chain = spirv_module_.NextId();
        const uint32_t type = TypeId(half_ptr);
        const uint32_t base = ValueId(counter);
        const uint32_t index = constant(half);
        current_function_->Push(Num(spv::Op::OpAccessChain), {type, chain, base, index});
        return chain;
    };
    auto load_half = [&](uint32_t half) {
        const uint32_t chain = half_chain(half);
        const uint32_t type = TypeId(u32);
        const uint32_t id = spirv_module_.NextId();
        current_function_->Push(Num(spv::Op::OpLoad), {type, id, chain, MemoryAccessOperand(ptr)});
        return id;
    };
    // The value's id has to exist already, because the chain and the store are pushed right here.
    auto store_half = [&](uint32_t half, uint32_t value) {
        const uint32_t chain = half_chain(half);
        current_function_->Push(Num(spv::Op::OpStore), {chain, value, MemoryAccessOperand(ptr)});
    };
    // The right operand comes as a callable so that its id is asked for after the type's and the
    // result's. Passing constant(1) as a plain argument would let a new constant take an id ahead
    // of the instruction that uses it.
    auto result = [&](spv::Op op, const core::type::Type* type, uint32_t lhs, auto&& rhs) {
        const uint32_t type_id = TypeId(type);
        const uint32_t id = spirv_module_.NextId();
        const uint32_t rhs_id = rhs();
        current_function_->Push(Num(op), {type_id, id, lhs, rhs_id});
        return id;
    };

    // low_inc = low - 1, stored back.
    const uint32_t low = load_half(0);
    const uint32_t low_inc = result(spv::Op::OpISub, u32, low, [&] { return constant(1); });
    EmitName(low_inc, decrement->LowIncName());
    store_half(0, low_inc);
    // carry = select(low_inc == 0xffffffff, 1, 0), as EmitConvert writes a bool to u32.
    const uint32_t wrapped =
        result(spv::Op::OpIEqual, boolean, low_inc, [&] { return constant(0xffffffff); });
    const uint32_t carry_type = TypeId(u32);
    const uint32_t carry = spirv_module_.NextId();
    const uint32_t one = constant(1);
    const uint32_t zero = constant(0);
    current_function_->Push(Num(spv::Op::OpSelect), {carry_type, carry, wrapped, one, zero});
    EmitName(carry, decrement->CarryName());
    // high = high - carry, stored back.
    const uint32_t high = load_half(1);
    // The carry already has its id, so this callable just hands it back. Subtracting a carry of 0
    // leaves the high half as it was, which avoids a branch.
    const uint32_t high_inc = result(spv::Op::OpISub, u32, high, [&] { return carry; });
    store_half(1, high_inc);
}

void Printer::EmitUserCall(core::ir::UserCall* call) {
    core::ir::Value* callee = call->Operands()[0];
    OperandList operands = OperandList::OfWords(
        {TypeId(call->Result()->Type()), ResultId(call),
         callee != nullptr && callee->Is<core::ir::Function>() ? ValueId(callee) : 0u});
    // Arguments follow the function's id in call order, one id for each.
    for (core::ir::Value* arg : call->Args()) {
        operands.push_back(ValueId(arg));
    }
    current_function_->Push(Num(spv::Op::OpFunctionCall), operands);
}

}  // namespace lumo::spirv::writer
