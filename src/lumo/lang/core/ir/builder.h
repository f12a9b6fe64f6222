// lumo::core::ir::Builder: the one factory of IR values, blocks, functions and instructions.
#ifndef SRC_LUMO_LANG_CORE_IR_BUILDER_H_
#define SRC_LUMO_LANG_CORE_IR_BUILDER_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/ir/access.h"
#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/break_if.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/continue.h"
#include "lumo/lang/core/ir/core_builtin_call.h"
#include "lumo/lang/core/ir/exits.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/core/ir/load.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/multi_in_block.h"
#include "lumo/lang/core/ir/next_iteration.h"
#include "lumo/lang/core/ir/override.h"
#include "lumo/lang/core/ir/return.h"
#include "lumo/lang/core/ir/store.h"
#include "lumo/lang/core/ir/switch.h"
#include "lumo/lang/core/ir/swizzle.h"
#include "lumo/lang/core/ir/unary.h"
#include "lumo/lang/core/ir/unreachable.h"
#include "lumo/lang/core/ir/user_call.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/number.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir {

namespace detail {

/// True for the number types the builder turns into constants.
template <typename T>
inline constexpr bool kIsNumber = std::is_same_v<T, core::i32> || std::is_same_v<T, core::u32> ||
                                  std::is_same_v<T, core::f32> || std::is_same_v<T, core::f16>;

/// What a creator accepts as one operand: a value, an instruction with one result, null, a core
/// number or a plain number (an unsigned 32-bit constant; bool gives a bool constant).
template <typename T>
concept Operand = std::is_pointer_v<std::decay_t<T>> || std::is_null_pointer_v<std::decay_t<T>> ||
    std::is_arithmetic_v<std::decay_t<T>> || kIsNumber<std::decay_t<T>>;

/// A callback that Builder calls in place rather than through a std::function.
template <typename F>
concept InPlaceCallback = !std::is_same_v<std::decay_t<F>, std::function<void()>>;

}  // namespace detail

/// Creates values, blocks, functions, constants and instructions in a module and links each new
/// instruction by its insertion point. It owns nothing; copy it freely.
class Builder {
  public:
    /// Where a newly created instruction goes.
    struct InsertionPoint {
        enum class Kind : uint8_t {
            /// Linked nowhere; the caller links it.
            kNone = 0,
            /// At the end of `block`.
            kAppendToBlock = 1,
            /// Right after `instruction`, which then becomes the new instruction.
            kInsertAfter = 2,
            /// Right before `instruction`.
            kInsertBefore = 3,
        };
        Kind kind = Kind::kNone;
        ir::Block* block = nullptr;
        Instruction* instruction = nullptr;
    };

    /// The result of a creator: a new result of `type`, or the existing detached `result`, which
    /// the new instruction adopts with all its uses.
    struct ResultOrType {
        ResultOrType(const core::type::Type* t) : type(t) {}   // NOLINT(runtime/explicit)
        ResultOrType(ir::InstructionResult* r) : result(r) {}  // NOLINT(runtime/explicit)
        const core::type::Type* type = nullptr;
        ir::InstructionResult* result = nullptr;
    };

    /// A builder whose instructions are linked nowhere.
    explicit Builder(Module& module);
    /// A builder that appends to @p block.
    Builder(Module& module, ir::Block* block);

    InsertionPoint insertion_point;
    Module& ir;

    /// Links @p inst by the insertion point. @returns @p inst.
    template <typename T>
    T* Append(T* inst) {
        AppendInstruction(inst);
        return inst;
    }
    /// Runs @p callback appending to @p block, then restores the insertion point.
    void Append(ir::Block* block, const std::function<void()>& callback);
    /// Runs @p callback inserting before @p inst, then restores the insertion point.
    void InsertBefore(Instruction* inst, const std::function<void()>& callback);
    /// Runs @p callback inserting after @p inst, then restores the insertion point.
    void InsertAfter(Instruction* inst, const std::function<void()>& callback);

    // The same for a lambda, called in place: passes call these once per rewrite, and wrapping
    // the lambda in a std::function took a heap block per call once it held more than two
    // references.

    /// Runs @p callback inserting at @p point, then restores the insertion point.
    template <typename F>
    void RunAt(InsertionPoint point, F&& callback) {
        InsertionPoint saved = insertion_point;
        insertion_point = point;
        callback();
        insertion_point = saved;
    }
    template <detail::InPlaceCallback F>
    void Append(ir::Block* block, F&& callback) {
        RunAt(InsertionPoint{InsertionPoint::Kind::kAppendToBlock, block, nullptr}, callback);
    }
    template <detail::InPlaceCallback F>
    void InsertBefore(Instruction* inst, F&& callback) {
        RunAt(InsertionPoint{InsertionPoint::Kind::kInsertBefore, nullptr, inst}, callback);
    }
    template <detail::InPlaceCallback F>
    void InsertAfter(Instruction* inst, F&& callback) {
        RunAt(InsertionPoint{InsertionPoint::Kind::kInsertAfter, nullptr, inst}, callback);
    }

    // Values and blocks; none is linked anywhere.

    ir::InstructionResult* InstructionResult(const core::type::Type* type);
    ir::Block* Block();
    ir::MultiInBlock* MultiInBlock();
    /// A function with an empty body, appended to the module's function list.
    ir::Function* Function(
        const core::type::Type* return_type,
        ir::Function::PipelineStage stage = ir::Function::PipelineStage::kUndefined);
    ir::Function* Function(
        std::string_view name,
        const core::type::Type* return_type,
        ir::Function::PipelineStage stage = ir::Function::PipelineStage::kUndefined);
    ir::FunctionParam* FunctionParam(const core::type::Type* type);
    ir::FunctionParam* FunctionParam(std::string_view name, const core::type::Type* type);
    ir::BlockParam* BlockParam(const core::type::Type* type);
    ir::BlockParam* BlockParam(std::string_view name, const core::type::Type* type);

    // Constants: the module's one ir::Constant per interned constant value.

    ir::Constant* Constant(const core::constant::Value* value);
    ir::Constant* Constant(core::i32 v);
    ir::Constant* Constant(core::u32 v);
    ir::Constant* Constant(core::f32 v);
    ir::Constant* Constant(core::f16 v);
    ir::Constant* Constant(bool v);
    /// The splat of @p v over the vector or matrix @p type.
    ir::Constant* Splat(const core::type::Type* type, core::u32 v);
    ir::Constant* Splat(const core::type::Type* type, core::f32 v);
    /// The zero value of @p type.
    ir::Constant* Zero(const core::type::Type* type);

    /// @returns @p v as an operand value (see detail::Operand).
    template <typename T>
    ir::Value* Value(T&& v) {
        using D = std::decay_t<T>;
        if constexpr (std::is_null_pointer_v<D>) {
            return nullptr;
        } else if constexpr (std::is_pointer_v<D> &&
                             std::is_base_of_v<ir::Value, std::remove_pointer_t<D>>) {
            return v;
        } else if constexpr (std::is_pointer_v<D> &&
                             std::is_base_of_v<Instruction, std::remove_pointer_t<D>>) {
            return ResultOf(v);
        } else if constexpr (std::is_same_v<D, bool>) {
            return Constant(v);
        } else if constexpr (detail::kIsNumber<D>) {
            return Constant(v);
        } else {
            static_assert(std::is_integral_v<D>, "not an operand");
            return Constant(core::u32(v));
        }
    }

    /// @returns the operands @p args, with lists (anything convertible to a VectorRef of
    /// values) spliced in.
    template <typename... ARGS>
    Vector<ir::Value*, 4> Values(ARGS&&... args) {
        Vector<ir::Value*, 4> out;
        (AddValues(out, std::forward<ARGS>(args)), ...);
        return out;
    }

    // Memory and value instructions.

    /// A variable of the memory-view type @p type, without an initializer.
    ir::Var* Var(ResultOrType type);
    ir::Var* Var(std::string_view name, ResultOrType type);
    /// A let of @p value ("LUMO_ASSERT(val)" when null), named @p name.
    template <typename V>
    ir::Let* Let(std::string_view name, V&& value) {
        ir::Value* val = Value(std::forward<V>(value));
        LUMO_ASSERT(val);
        auto* let = Append(ir.CreateInstruction<ir::Let>(InstructionResult(val->Type()), val));
        ir.SetName(let->Result(), name);
        return let;
    }
    /// A let of type @p type whose value the caller sets.
    ir::Let* Let(ResultOrType type);

    /// Loads the value behind @p from; the result type is the store type.
    template <typename F>
    ir::Load* Load(F&& from) {
        ir::Value* ptr = Value(std::forward<F>(from));
        return Append(
            ir.CreateInstruction<ir::Load>(InstructionResult(ptr->Type()->UnwrapPtrOrRef()), ptr));
    }
    template <typename T, typename F>
    ir::Store* Store(T&& to, F&& from) {
        ir::Value* to_val = Value(std::forward<T>(to));
        ir::Value* from_val = Value(std::forward<F>(from));
        return Append(ir.CreateInstruction<ir::Store>(to_val, from_val));
    }
    template <typename F, typename I>
    ir::LoadVectorElement* LoadVectorElement(ResultOrType type, F&& from, I&& index) {
        ir::Value* from_val = Value(std::forward<F>(from));
        ir::Value* index_val = Value(std::forward<I>(index));
        return Append(
            ir.CreateInstruction<ir::LoadVectorElement>(MakeResult(type), from_val, index_val));
    }
    /// Loads element @p index of the vector behind @p from; the result type is its element type.
    template <typename F, typename I>
    ir::LoadVectorElement* LoadVectorElement(F&& from, I&& index) {
        ir::Value* from_val = Value(std::forward<F>(from));
        return LoadVectorElement(VectorPointerElementType(from_val->Type()), from_val,
                                 std::forward<I>(index));
    }
    template <typename T, typename I, typename V>
    ir::StoreVectorElement* StoreVectorElement(T&& to, I&& index, V&& value) {
        ir::Value* to_val = Value(std::forward<T>(to));
        ir::Value* index_val = Value(std::forward<I>(index));
        ir::Value* value_val = Value(std::forward<V>(value));
        return Append(ir.CreateInstruction<ir::StoreVectorElement>(to_val, index_val, value_val));
    }
    /// An access of @p object by the indices @p indices (operands or lists of values).
    template <typename O, typename... ARGS>
    ir::Access* Access(ResultOrType type, O&& object, ARGS&&... indices) {
        ir::Value* object_val = Value(std::forward<O>(object));
        return Append(ir.CreateInstruction<ir::Access>(MakeResult(type), object_val,
                                                       Values(std::forward<ARGS>(indices)...)));
    }
    template <typename O>
    ir::Swizzle* Swizzle(ResultOrType type, O&& object, VectorRef<uint32_t> indices) {
        ir::Value* object_val = Value(std::forward<O>(object));
        return Append(ir.CreateInstruction<ir::Swizzle>(MakeResult(type), object_val, indices));
    }
    template <typename O>
    ir::Swizzle* Swizzle(ResultOrType type, O&& object, std::initializer_list<uint32_t> indices) {
        return Swizzle(type, std::forward<O>(object), Vector<uint32_t, 4>(indices));
    }
    template <typename... ARGS>
    ir::Construct* Construct(ResultOrType type, ARGS&&... args) {
        return Append(ir.CreateInstruction<ir::Construct>(MakeResult(type),
                                                          Values(std::forward<ARGS>(args)...)));
    }
    template <typename V>
    ir::Convert* Convert(ResultOrType type, V&& value) {
        ir::Value* val = Value(std::forward<V>(value));
        return Append(ir.CreateInstruction<ir::Convert>(MakeResult(type), val));
    }
    template <typename V>
    ir::Bitcast* Bitcast(ResultOrType type, V&& value) {
        ir::Value* val = Value(std::forward<V>(value));
        return Append(ir.CreateInstruction<ir::Bitcast>(MakeResult(type), val));
    }
    /// An override of type @p type, without an initializer.
    ir::Override* Override(ResultOrType type);
    ir::Override* Override(std::string_view name, ResultOrType type);

    // Operators and calls.

    template <typename L, typename R>
    ir::CoreBinary* Binary(BinaryOp op, ResultOrType type, L&& lhs, R&& rhs) {
        ir::Value* lhs_val = Value(std::forward<L>(lhs));
        ir::Value* rhs_val = Value(std::forward<R>(rhs));
        return Append(ir.CreateInstruction<ir::CoreBinary>(MakeResult(type), op, lhs_val, rhs_val));
    }
    template <typename V>
    ir::CoreUnary* Unary(UnaryOp op, ResultOrType type, V&& value) {
        ir::Value* val = Value(std::forward<V>(value));
        return Append(ir.CreateInstruction<ir::CoreUnary>(MakeResult(type), op, val));
    }
    /// A call of class KLASS (a builtin call of some dialect, constructed from a result, the
    /// function and the arguments).
    template <typename KLASS, typename FN, typename... ARGS>
    requires std::is_base_of_v<ir::Call, KLASS> KLASS* Call(ResultOrType type,
                                                            FN func,
                                                            ARGS&&... args) {
        return Append(ir.CreateInstruction<KLASS>(MakeResult(type), func,
                                                  Values(std::forward<ARGS>(args)...)));
    }
    /// A call of the core builtin @p func.
    template <typename... ARGS>
    ir::CoreBuiltinCall* Call(ResultOrType type, core::BuiltinFn func, ARGS&&... args) {
        return Call<ir::CoreBuiltinCall>(type, func, std::forward<ARGS>(args)...);
    }
    /// A call of the function @p func.
    template <typename... ARGS>
    ir::UserCall* Call(ResultOrType type, ir::Function* func, ARGS&&... args) {
        return Call<ir::UserCall>(type, func, std::forward<ARGS>(args)...);
    }
    /// A member builtin call of class KLASS on @p object.
    template <typename KLASS, typename FN, typename O, typename... ARGS>
    KLASS* MemberCall(ResultOrType type, FN func, O&& object, ARGS&&... args) {
        ir::Value* object_val = Value(std::forward<O>(object));
        return Append(ir.CreateInstruction<KLASS>(MakeResult(type), func, object_val,
                                                  Values(std::forward<ARGS>(args)...)));
    }
    ir::Discard* Discard();

    // Control flow.

    /// An If on @p condition with two new empty blocks and no results.
    template <typename C>
    ir::If* If(C&& condition) {
        ir::Value* cond = Value(std::forward<C>(condition));
        return Append(ir.CreateInstruction<ir::If>(cond, Block(), Block()));
    }
    /// A Loop with a new initializer block and new body and continuing blocks.
    ir::Loop* Loop();
    template <typename C>
    ir::Switch* Switch(C&& condition) {
        ir::Value* cond = Value(std::forward<C>(condition));
        return Append(ir.CreateInstruction<ir::Switch>(cond));
    }
    /// Appends a case with @p selectors to @p s. @returns its new block (linked nowhere).
    ir::Block* Case(ir::Switch* s, VectorRef<ir::Switch::CaseSelector> selectors);
    /// Appends a case with one selector per constant.
    ir::Block* Case(ir::Switch* s, VectorRef<ir::Constant*> values);
    /// Appends the default case.
    ir::Block* DefaultCase(ir::Switch* s);

    template <typename... ARGS>
    ir::ExitIf* ExitIf(ir::If* i, ARGS&&... args) {
        return Append(ir.CreateInstruction<ir::ExitIf>(i, Values(std::forward<ARGS>(args)...)));
    }
    template <typename... ARGS>
    ir::ExitLoop* ExitLoop(ir::Loop* l, ARGS&&... args) {
        return Append(ir.CreateInstruction<ir::ExitLoop>(l, Values(std::forward<ARGS>(args)...)));
    }
    template <typename... ARGS>
    ir::ExitSwitch* ExitSwitch(ir::Switch* s, ARGS&&... args) {
        return Append(ir.CreateInstruction<ir::ExitSwitch>(s, Values(std::forward<ARGS>(args)...)));
    }
    template <typename... ARGS>
    ir::Continue* Continue(ir::Loop* l, ARGS&&... args) {
        return Append(ir.CreateInstruction<ir::Continue>(l, Values(std::forward<ARGS>(args)...)));
    }
    template <typename... ARGS>
    ir::NextIteration* NextIteration(ir::Loop* l, ARGS&&... args) {
        return Append(
            ir.CreateInstruction<ir::NextIteration>(l, Values(std::forward<ARGS>(args)...)));
    }
    template <typename C>
    ir::BreakIf* BreakIf(ir::Loop* l,
                         C&& condition,
                         VectorRef<ir::Value*> next_iter_values = {},
                         VectorRef<ir::Value*> exit_values = {}) {
        ir::Value* cond = Value(std::forward<C>(condition));
        return Append(ir.CreateInstruction<ir::BreakIf>(cond, l, next_iter_values, exit_values));
    }
    ir::Return* Return(ir::Function* func);
    /// A return of @p value; a null value gives a return without one.
    template <typename V>
    ir::Return* Return(ir::Function* func, V&& value) {
        ir::Value* val = Value(std::forward<V>(value));
        if (val == nullptr) {
            return Return(func);
        }
        return Append(ir.CreateInstruction<ir::Return>(func, val));
    }
    ir::TerminateInvocation* TerminateInvocation();
    ir::Unreachable* Unreachable();

    /// A counted loop over a u32 body parameter named "idx": the initializer passes @p start
    /// into the body; the body exits the loop when idx >= @p end, else runs @p body with idx and
    /// continues; the continuing block passes idx + @p step to the next iteration. @p start,
    /// @p end and @p step are u32 values or numbers.
    template <typename S, typename E, typename T>
    ir::Loop* LoopRange(S&& start, E&& end, T&& step, const std::function<void(ir::Value*)>& body) {
        ir::Value* start_val = Value(std::forward<S>(start));
        ir::Value* end_val = Value(std::forward<E>(end));
        ir::Value* step_val = Value(std::forward<T>(step));
        return LoopRangeImpl(start_val, end_val, step_val, body);
    }

    /// @returns the element type of the vector behind the pointer type @p type.
    const core::type::Type* VectorPointerElementType(const core::type::Type* type);

  private:
    void AppendInstruction(Instruction* inst);
    ir::Value* ResultOf(Instruction* inst);
    ir::InstructionResult* MakeResult(const ResultOrType& type) {
        return type.result != nullptr ? type.result : InstructionResult(type.type);
    }
    template <typename T>
    void AddValues(Vector<ir::Value*, 4>& out, T&& arg) {
        using D = std::decay_t<T>;
        if constexpr (detail::Operand<D>) {
            out.Push(Value(std::forward<T>(arg)));
        } else {
            for (ir::Value* v : VectorRef<ir::Value*>(arg)) {
                out.Push(v);
            }
        }
    }
    ir::Loop* LoopRangeImpl(ir::Value* start,
                            ir::Value* end,
                            ir::Value* step,
                            const std::function<void(ir::Value*)>& body);
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_BUILDER_H_
