// The HLSL printer's atomics: workgroup atomics as inline interlocked calls with a result
// temporary, and the bodies of the storage-buffer atomic functions of DecomposeMemoryAccess.
#include <string>

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer {

// Splits a workgroup atomic in two: statement lines that go through Line() ahead of the statement
// being printed, and the expression text that goes to the given stream. The lines declare a result
// temporary and run the interlocked call, and the expression is then just the temporary's name.
// For atomicAdd(x, 2) on an i32 that gives a declaration of atomic_result, the line
// InterlockedAdd(x, 2, atomic_result); and the expression atomic_result. Storage buffers don't
// take this route: their atomics become whole functions in EmitStorageAtomicIntrinsic.
bool ASTPrinter::EmitWorkgroupAtomicCall(StringStream& out,
                                         const ast::CallExpression* expr,
                                         const sem::BuiltinFn* builtin) {
    // Each call gets its own name, so several atomics in one function or even one expression don't
    // share a temporary.
    std::string result = MakeUniqueName("atomic_result");
    auto* return_type = builtin->ReturnType();
    // atomicStore has no return value and so no type to declare here; its case below declares the
    // temporary from the type of the stored value instead.
    if (!return_type->Is<core::type::Void>()) {
        auto pre = Line();
        if (!EmitTypeAndName(pre.Stream(), return_type, core::AddressSpace::kUndefined,
                             core::Access::kUndefined, result)) {
            return false;
        }
        pre << " = ";
        if (!EmitZeroValue(pre.Stream(), return_type)) {
            return false;
        }
        pre << ";";
    }

    // HLSL's interlocked functions hand the previous value back through their last argument.
    auto call = [&](const char* name) {
        // The arguments are printed in their WGSL order, destination first, and the temporary is
        // added last. This fits the builtins whose HLSL function takes the same operands; load,
        // store, sub and compare-exchange need a different shape and have their own cases.
        auto pre = Line();
        pre << name << "(";
        for (size_t i = 0; i < expr->args.Length(); i++) {
            if (i > 0) {
                pre << ", ";
            }
            if (!EmitExpression(pre.Stream(), expr->args[i])) {
                return false;
            }
        }
        pre << ", " << result << ");";
        // Only the name reaches the expression, because the interlocked functions return void and
        // can't stand inside a larger expression.
        out << result;
        return true;
    };

    if (const std::optional<wgsl::AtomicBuiltin> atomic_builtin = wgsl::AsAtomic(builtin->Fn())) {
        switch (*atomic_builtin) {
            case wgsl::AtomicBuiltin::kAtomicLoad: {
                auto pre = Line();
                // HLSL has no interlocked read, so the load is an OR with 0: x | 0 equals x, which
                // leaves the memory unchanged while the temporary receives its value. The extra 0
                // operand is why the shared lambda doesn't fit.
                pre << "InterlockedOr(";
                if (!EmitExpression(pre.Stream(), expr->args[0])) {
                    return false;
                }
                pre << ", 0, " << result << ");";
                out << result;
                return true;
            }
            case wgsl::AtomicBuiltin::kAtomicStore: {
                // The store stands as a call statement: the interlocked call is the expression.
                auto* value_type =
                    builder_.Sem().Get<sem::ValueExpression>(expr->args[1])->Type()->UnwrapRef();
                {
                    // The exchange needs a variable for the previous value even though a store has
                    // no use for it. The type comes from the stored argument, with any reference
                    // removed so that a plain value is declared.
                    auto pre = Line();
                    if (!EmitTypeAndName(pre.Stream(), value_type, core::AddressSpace::kUndefined,
                                         core::Access::kUndefined, result)) {
                        return false;
                    }
                    pre << " = ";
                    if (!EmitZeroValue(pre.Stream(), value_type)) {
                        return false;
                    }
                    pre << ";";
                }
                // Unlike the other cases, the call goes to the expression stream and has no
                // semicolon, as the enclosing call statement supplies the rest of the line.
                out << "InterlockedExchange(";
                if (!EmitExpression(out, expr->args[0])) {
                    return false;
                }
                out << ", ";
                if (!EmitExpression(out, expr->args[1])) {
                    return false;
                }
                out << ", " << result << ")";
                return true;
            }
            case wgsl::AtomicBuiltin::kAtomicAdd:
                return call("InterlockedAdd");
            case wgsl::AtomicBuiltin::kAtomicSub: {
                LUMO_ASSERT(expr->args.Length() == 2);
                auto pre = Line();
                // HLSL has no interlocked subtraction, so the negated operand is added. For u32
                // this works by wrapping: 10 - 3 becomes 10 + 4294967293, which is 7 modulo 2^32.
                pre << "InterlockedAdd(";
                if (!EmitExpression(pre.Stream(), expr->args[0])) {
                    return false;
                }
                // The parentheses make the minus apply to the whole operand: for 2 + 3 the text is
                // -(2 + 3), or -5, where -2 + 3 would be 1.
                pre << ", -(";
                if (!EmitExpression(pre.Stream(), expr->args[1])) {
                    return false;
                }
                pre << "), " << result << ");";
                out << result;
                return true;
            }
            case wgsl::AtomicBuiltin::kAtomicMax:
                return call("InterlockedMax");
            case wgsl::AtomicBuiltin::kAtomicMin:
                return call("InterlockedMin");
            case wgsl::AtomicBuiltin::kAtomicAnd:
                return call("InterlockedAnd");
            case wgsl::AtomicBuiltin::kAtomicOr:
                return call("InterlockedOr");
            case wgsl::AtomicBuiltin::kAtomicXor:
                return call("InterlockedXor");
            case wgsl::AtomicBuiltin::kAtomicExchange:
                return call("InterlockedExchange");
            case wgsl::AtomicBuiltin::kAtomicCompareExchangeWeak: {
                auto* str = return_type->As<core::type::Struct>();
                LUMO_ASSERT(str != nullptr);
                // The temporary declared above has this structure type, so its definition goes to
                // the helper buffer, which is put in front of everything else.
                if (!EmitStructType(&helpers_, str, {})) {
                    return false;
                }
                // The compare operand is needed twice, in the interlocked call and in the equality
                // test after it. Storing it in a temporary evaluates it once, so side effects
                // aren't repeated and both uses see the same value.
                std::string compare = MakeUniqueName("atomic_compare_value");
                auto* compare_type =
                    builder_.Sem().Get<sem::ValueExpression>(expr->args[1])->Type()->UnwrapRef();
                {
                    auto pre = Line();
                    if (!EmitTypeAndName(pre.Stream(), compare_type, core::AddressSpace::kUndefined,
                                         core::Access::kUndefined, compare)) {
                        return false;
                    }
                    pre << " = ";
                    if (!EmitExpression(pre.Stream(), expr->args[1])) {
                        return false;
                    }
                    pre << ";";
                }
                {
                    auto pre = Line();
                    pre << "InterlockedCompareExchange(";
                    if (!EmitExpression(pre.Stream(), expr->args[0])) {
                        return false;
                    }
                    pre << ", " << compare << ", ";
                    if (!EmitExpression(pre.Stream(), expr->args[2])) {
                        return false;
                    }
                    // Only the old_value member is filled by HLSL; the exchanged member has to be
                    // worked out on the next line.
                    pre << ", " << result << ".old_value);";
                }
                // The swap took place exactly when the previous value equals the compare value.
                // With compare 5 and new value 9, memory holding 5 gives old_value 5, exchanged
                // true and memory 9; memory holding 4 gives old_value 4, exchanged false and stays
                // 4.
                Line() << result << ".exchanged = " << result << ".old_value == " << compare << ";";
                out << result;
                return true;
            }
        }
    }
    // Reached when the builtin isn't an atomic one or no case above returned.
    LUMO_UNREACHABLE() << "unsupported atomic builtin: " << builtin->Name();
    return false;
}

// Load, store and compare-exchange have signatures or bodies of their own and are written
// completely inside the switch. The remaining operations only choose a method name and whether to
// negate, then share EmitStorageAtomicReadModifyWrite. The function's WGSL body isn't used; the
// text comes from the intrinsic's operation and the semantic types.
bool ASTPrinter::EmitStorageAtomicIntrinsic(const ast::Function* func,
                                            const DecomposeMemoryAccess::Intrinsic* intrinsic) {
    using Op = DecomposeMemoryAccess::IntrinsicOp;
    auto* sem = builder_.Sem().Get<sem::Function>(func);
    LUMO_ASSERT(sem != nullptr);
    // The buffer's name is written straight into the body, so the printed function serves that one
    // buffer and its callers pass only a byte offset.
    const std::string buffer = intrinsic->GetBuffer()->identifier->symbol.Name();
    const std::string name = func->name->symbol.Name();
    auto* result_type = sem->ReturnType();
    // The value type: the second parameter's, when there is one.
    const core::type::Type* value_type = nullptr;
    // A load takes just the offset, which leaves the value type null; only the store and
    // compare-exchange cases read it.
    if (sem->Parameters().Length() > 1) {
        value_type = sem->Parameters()[1]->Type()->UnwrapRef();
    }
    auto type_and_name = [&](StringStream& s, const core::type::Type* ty, const std::string& n) {
        return EmitTypeAndName(s, ty, core::AddressSpace::kUndefined, core::Access::kUndefined, n);
    };
    // Must run after the body's ScopedIndent has ended, so that the brace lines up with the
    // signature. The second call adds an empty line after the function.
    auto close = [&] {
        Line() << "}";
        Line();
    };

    const char* method = nullptr;
    bool negate = false;
    switch (intrinsic->operation) {
        case Op::kAtomicLoad: {
            {
                auto out = Line();
                if (!type_and_name(out.Stream(), result_type, name)) {
                    return false;
                }
                out << "(uint offset) {";
            }
            // Once the opening brace is printed, a failure is kept in this flag instead of
            // returning at once, so the closing brace is still written before false is returned.
            bool ok = true;
            {
                ScopedIndent indent(this);
                auto decl = Line();
                ok = type_and_name(decl.Stream(), result_type, "value");
                decl << " = 0;";
            }
            if (ok) {
                ScopedIndent indent(this);
                // As with workgroup loads, OR with 0 reads the value without changing it.
                Line() << buffer << ".InterlockedOr(offset, 0, value);";
                Line() << "return value;";
            }
            close();
            return ok;
        }
        case Op::kAtomicStore: {
            {
                auto out = Line();
                out << "void " << name << "(uint offset, ";
                if (!type_and_name(out.Stream(), value_type, "value")) {
                    return false;
                }
                out << ") {";
            }
            bool ok = true;
            {
                ScopedIndent indent(this);
                {
                    auto decl = Line();
                    // Receives the previous value that the exchange must deliver. It needs no
                    // initial value, since it is only written and never read.
                    ok = type_and_name(decl.Stream(), value_type, "ignored");
                    decl << ";";
                }
                Line() << buffer << ".InterlockedExchange(offset, value, ignored);";
            }
            close();
            return ok;
        }
        case Op::kAtomicAdd:
            method = "InterlockedAdd";
            break;
        case Op::kAtomicSub:
            // There is no subtracting method, so the value is negated and added, as for workgroup
            // memory.
            method = "InterlockedAdd";
            negate = true;
            break;
        case Op::kAtomicMax:
            method = "InterlockedMax";
            break;
        case Op::kAtomicMin:
            method = "InterlockedMin";
            break;
        case Op::kAtomicAnd:
            method = "InterlockedAnd";
            break;
        case Op::kAtomicOr:
            method = "InterlockedOr";
            break;
        case Op::kAtomicXor:
            method = "InterlockedXor";
            break;
        case Op::kAtomicExchange:
            method = "InterlockedExchange";
            break;
        case Op::kAtomicCompareExchangeWeak: {
            auto* str = result_type->As<core::type::Struct>();
            LUMO_ASSERT(str != nullptr);
            if (!EmitStructType(&helpers_, str, {})) {
                return false;
            }
            {
                auto out = Line();
                if (!type_and_name(out.Stream(), result_type, name)) {
                    return false;
                }
                out << "(uint offset, ";
                // Both operands use the type of the function's second parameter, since WGSL gives
                // the compare value and the new value the same type.
                if (!type_and_name(out.Stream(), value_type, "compare")) {
                    return false;
                }
                out << ", ";
                if (!type_and_name(out.Stream(), value_type, "value")) {
                    return false;
                }
                out << ") {";
            }
            bool ok = true;
            {
                ScopedIndent indent(this);
                {
                    auto decl = Line();
                    ok = type_and_name(decl.Stream(), result_type, "result");
                    decl << "=";
                    // The result is a structure here, so its initial value comes from
                    // EmitZeroValue and not from the plain 0 that the scalar cases print. It is
                    // skipped if the declaration already failed.
                    ok = ok && EmitZeroValue(decl.Stream(), result_type);
                    decl << ";";
                }
                if (ok) {
                    Line() << buffer
                           << ".InterlockedCompareExchange(offset, compare, value, "
                              "result.old_value);";
                    Line() << "result.exchanged = result.old_value == compare;";
                    Line() << "return result;";
                }
            }
            close();
            return ok;
        }
        // Plain loads and stores aren't atomics: the method stays null and the check below reports
        // them.
        case Op::kLoad:
        case Op::kStore:
            break;
    }
    if (method == nullptr) {
        LUMO_UNREACHABLE() << "unsupported atomic DecomposeMemoryAccess::Intrinsic::Op: "
                           << static_cast<uint32_t>(intrinsic->operation);
        return false;
    }
    return EmitStorageAtomicReadModifyWrite(name, result_type, buffer, method, negate);
}

// The result type also serves as the type of the value parameter, because these atomics return the
// previous value of the same type as their operand. For u32 atomicAdd the body declares
// original_value as 0, calls InterlockedAdd(offset, value, original_value) on the buffer and
// returns original_value.
bool ASTPrinter::EmitStorageAtomicReadModifyWrite(const std::string& name,
                                                  const core::type::Type* result_type,
                                                  const std::string& buffer,
                                                  const char* method,
                                                  bool negate) {
    {
        auto out = Line();
        if (!EmitTypeAndName(out.Stream(), result_type, core::AddressSpace::kUndefined,
                             core::Access::kUndefined, name)) {
            return false;
        }
        out << "(uint offset, ";
        if (!EmitTypeAndName(out.Stream(), result_type, core::AddressSpace::kUndefined,
                             core::Access::kUndefined, "value")) {
            return false;
        }
        out << ") {";
    }
    bool ok = true;
    {
        ScopedIndent indent(this);
        {
            auto decl = Line();
            ok = EmitTypeAndName(decl.Stream(), result_type, core::AddressSpace::kUndefined,
                                 core::Access::kUndefined, "original_value");
            decl << " = 0;";
        }
        if (ok) {
            // The minus needs no parentheses here, as the operand is a single parameter name. With
            // memory at 10 and value 3, a subtraction adds -3, leaves 7 in the buffer and returns
            // 10.
            Line() << buffer << "." << method << "(offset, " << (negate ? "-" : "")
                   << "value, original_value);";
            Line() << "return original_value;";
        }
    }
    Line() << "}";
    Line();
    return ok;
}

}  // namespace lumo::hlsl::writer
