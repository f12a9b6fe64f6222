// FunctionEmitter: the atomic instructions, each as the call of a body-less stub function that
// the Atomics lowering later turns into the WGSL builtin, once it knows all memory atomics touch.

#include <string>
#include <utility>

#include "lumo/lang/spirv/reader/ast_lower/atomics.h"
#include "lumo/lang/spirv/reader/ast_parser/function.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/parameter.h"

namespace lumo::spirv::reader::ast_parser {

// Turns one atomic instruction into a builtin choice and an argument list in WGSL order, then
// hands both to EmitAtomicStubCall(), which checks the arguments, declares the stub and emits its
// call. The operand helpers report trouble by returning an empty expression. Nothing here tests
// for that, because EmitAtomicStubCall() rejects empty arguments in one place. Opcodes without a
// translation fail the parse before any stub is made.
bool FunctionEmitter::EmitAtomicInstruction(const SpirvInstruction& inst) {
    // In-operands: 0 Pointer, 1 Scope, 2 Semantics, then the value operands (compare-exchange:
    // 3 Unequal semantics, 4 Value, 5 Comparator). Scope and semantics have no WGSL form.
    auto pointer = [&]() -> TypedExpression {
        // An empty result is returned as it is, so the null test below must come before the type
        // is read.
        TypedExpression ptr = OperandExpression(inst, 0);
        // The stub takes the memory as a reference, so that the lowering can take its address.
        if (ptr && ptr.type->Is<Pointer>()) {
            ptr = Dereference(ptr);
        }
        return ptr;
    };
    auto operand = [&](uint32_t index) { return OperandExpression(inst, index); };
    // The literal 1 for increment and decrement, which carry no value operand in SPIR-V. It takes
    // the instruction's result type, giving an i32 or a u32 literal so that both stub arguments
    // agree. Any other result type yields an empty expression, which later fails as operand 1.
    auto one = [&]() -> TypedExpression {
        const Type* type = inst.type_id() != 0 ? parser_.ConvertType(inst.type_id()) : nullptr;
        if (type != nullptr && type->Is<I32>()) {
            return {type, builder_.Expr(Source{}, core::i32(1))};
        }
        if (type != nullptr && type->Is<U32>()) {
            return {type, builder_.Expr(Source{}, core::u32(1))};
        }
        return {};
    };
    using Fn = wgsl::BuiltinFn;
    switch (inst.opcode()) {
        case spv::Op::OpAtomicLoad: {
            TypedExpression ptr = pointer();
            return EmitAtomicStubCall(inst, Fn::kAtomicLoad, {ptr});
        }
        case spv::Op::OpAtomicStore:
        case spv::Op::OpAtomicExchange:
        case spv::Op::OpAtomicIAdd:
        case spv::Op::OpAtomicISub:
        case spv::Op::OpAtomicSMin:
        case spv::Op::OpAtomicUMin:
        case spv::Op::OpAtomicSMax:
        case spv::Op::OpAtomicUMax:
        case spv::Op::OpAtomicAnd:
        case spv::Op::OpAtomicOr:
        case spv::Op::OpAtomicXor: {
            Fn fn = Fn::kNone;
            switch (inst.opcode()) {
                case spv::Op::OpAtomicStore:
                    fn = Fn::kAtomicStore;
                    break;
                case spv::Op::OpAtomicExchange:
                    fn = Fn::kAtomicExchange;
                    break;
                case spv::Op::OpAtomicIAdd:
                    fn = Fn::kAtomicAdd;
                    break;
                case spv::Op::OpAtomicISub:
                    fn = Fn::kAtomicSub;
                    break;
                // Signed and unsigned forms share one builtin, since WGSL selects the comparison
                // from the operand type. The signedness therefore has to survive in the type of
                // the value expression.
                case spv::Op::OpAtomicSMin:
                case spv::Op::OpAtomicUMin:
                    fn = Fn::kAtomicMin;
                    break;
                case spv::Op::OpAtomicSMax:
                case spv::Op::OpAtomicUMax:
                    fn = Fn::kAtomicMax;
                    break;
                case spv::Op::OpAtomicAnd:
                    fn = Fn::kAtomicAnd;
                    break;
                case spv::Op::OpAtomicOr:
                    fn = Fn::kAtomicOr;
                    break;
                // Only OpAtomicXor gets here, because the outer case labels admit no other opcode.
                // An opcode added to the outer list needs its own case here too, or it would
                // silently become an xor.
                default:
                    fn = Fn::kAtomicXor;
                    break;
            }
            TypedExpression ptr = pointer();
            // In-operand 3 follows pointer, scope and semantics, so an OpAtomicIAdd becomes the
            // argument list {in-operand 0, in-operand 3}.
            TypedExpression value = operand(3);
            return EmitAtomicStubCall(inst, fn, {ptr, value});
        }
        case spv::Op::OpAtomicCompareExchange:
        case spv::Op::OpAtomicCompareExchangeWeak: {
            // WGSL takes the comparator before the value; SPIR-V stores the value first.
            TypedExpression ptr = pointer();
            TypedExpression comparator = operand(5);
            TypedExpression value = operand(4);
            return EmitAtomicStubCall(inst, Fn::kAtomicCompareExchangeWeak,
                                      {ptr, comparator, value});
        }
        case spv::Op::OpAtomicIIncrement: {
            TypedExpression ptr = pointer();
            return EmitAtomicStubCall(inst, Fn::kAtomicAdd, {ptr, one()});
        }
        case spv::Op::OpAtomicIDecrement: {
            TypedExpression ptr = pointer();
            return EmitAtomicStubCall(inst, Fn::kAtomicSub, {ptr, one()});
        }
        case spv::Op::OpAtomicFlagTestAndSet:
        case spv::Op::OpAtomicFlagClear:
        case spv::Op::OpAtomicFMinEXT:
        case spv::Op::OpAtomicFMaxEXT:
        case spv::Op::OpAtomicFAddEXT:
            return fail_stream_.Fail() << "unsupported atomic op: " << module_.Text(&inst);
        default:
            break;
    }
    return fail_stream_.Fail() << "unhandled atomic op: " << module_.Text(&inst);
}

// Declares a new stub for each instruction, typed from the arguments and the SPIR-V result type,
// and emits one call to it. Argument order is parameter order, so callers must pass the arguments
// as the builtin expects them.
bool FunctionEmitter::EmitAtomicStubCall(const SpirvInstruction& inst,
                                         wgsl::BuiltinFn builtin,
                                         const std::vector<TypedExpression>& args) {
    lumo::Vector<const ast::Parameter*, 4> params;
    lumo::Vector<const ast::Expression*, 4> exprs;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i]) {
            // An earlier failure already has its message, so no second one is added.
            if (!parser_.success()) {
                return false;
            }
            // An operand the expression maker gave nothing for, or an increment of a result type
            // other than a 32-bit integer: no stub parameter can be typed.
            return fail_stream_.Fail() << "atomic instruction operand " << i
                                       << " has no WGSL value: " << module_.Text(&inst);
        }
        // Appended: g++ 12 at -O3 warns falsely (-Wstringop-overflow) inside "p" + a temporary.
        const Symbol name = builder_.Symbols().Register(std::string("p").append(std::to_string(i)));
        // The parameter type comes from the translated expression, so the declaration and the call
        // below match. Names restart at p0 for each stub, which is fine because parameters are
        // scoped to their function.
        params.Push(builder_.Param(Source{}, builder_.Ident(name), args[i].type->Build(builder_)));
        exprs.Push(args[i].expression);
    }
    const Type* result_type = inst.type_id() != 0 ? parser_.ConvertType(inst.type_id()) : nullptr;
    // Separates a failed type conversion from an instruction without a result, such as
    // OpAtomicStore. Without this test a failed conversion would be emitted as a plain call
    // statement and its result id would have no definition.
    if (inst.type_id() != 0 && result_type == nullptr) {
        return false;
    }
    lumo::Vector<const ast::Attribute*, 2> attrs;
    // The attribute records which builtin the stub stands for; the stub's name is only a readable
    // label.
    attrs.Push(builder_.Create<Atomics::Stub>(builtin));
    attrs.Push(builder_.DisableValidation(ast::DisabledValidation::kFunctionHasNoBody));
    // Stubs live at module scope and two instructions may use the same builtin, so each needs a
    // fresh name.
    const Symbol name = builder_.Symbols().New(std::string("stub_") + wgsl::BuiltinFnName(builtin));
    const ast::Function* stub =
        builder_.Func(Source{}, builder_.Ident(name), std::move(params),
                      result_type != nullptr ? result_type->Build(builder_) : ast::Type{}, nullptr,
                      std::move(attrs), lumo::Vector<const ast::Attribute*, 1>{});
    builder_.AST().AddFunction(stub);

    const ast::CallExpression* call = builder_.Call(builder_.Expr(name), std::move(exprs));
    if (result_type != nullptr) {
        const TypedExpression value{result_type, call};
        // A result that lives in a hoisted variable is assigned there. Declaring a `let` as well
        // would emit the call twice and so perform the atomic operation twice.
        if (AssignToHoistedVar(inst, value)) {
            return true;
        }
        // The call is bound to a name at this point rather than repeated at its uses, since it has
        // a side effect and must run once, in its place among the other memory accesses.
        return EmitLetDefinition(inst, value);
    }
    AppendStatement(builder_.CallStmt(call));
    return true;
}

}  // namespace lumo::spirv::reader::ast_parser
