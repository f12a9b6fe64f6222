// The IR evaluator: folds override-dependent expressions through the constant evaluator, and
// the check of operations whose operands became constants.
#include "lumo/lang/core/ir/evaluator.h"

#include <cstdint>
#include <string>
#include <utility>

#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/intrinsic/core_table.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/ir/access.h"
#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/core_builtin_call.h"
#include "lumo/lang/core/ir/exits.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/override.h"
#include "lumo/lang/core/ir/swizzle.h"
#include "lumo/lang/core/ir/unary.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir {

namespace {

using ConstResult = core::constant::Eval::Result;
using ConstArgs = Vector<const core::constant::Value*, 4>;
using ArgTypes = Vector<const core::type::Type*, 4>;

/// The state of one evaluation: its own diagnostics and a strict constant evaluator that
/// reports into them.
class Evaluator {
  public:
    // The rules become the lenient flag of the constant evaluator: kRuntime turns it on, and
    // kConstant, the default, leaves it off. New constants are made in the constant manager of the
    // builder's own module.
    explicit Evaluator(Builder& b, EvaluationRules rules = EvaluationRules::kConstant)
        : b_(b),
          const_eval_(b.ir.constant_values,
                      diagnostics_,
                      /*lenient=*/rules == EvaluationRules::kRuntime) {}

    // Has three outcomes: a failure that carries the collected diagnostics, success with a null
    // pointer when the value does not fold, and success with a Constant. Callers have to test the
    // pointer as well as the result.
    Result<Constant*> Evaluate(Value* value) {
        ConstResult res = EvalValue(value);
        if (res != Success) {
            return Failure(diagnostics_);
        }
        if (res.Get() == nullptr) {
            // The cast gives the null the type Constant*, so that it becomes the value of a
            // successful result.
            return static_cast<Constant*>(nullptr);
        }
        return b_.Constant(res.Get());
    }

  private:
    // Works backwards from a value to its inputs: a constant yields its own value, and an
    // instruction result goes through EvalInst, which calls back here for operands. With x a
    // function parameter, (x + 1) * 2 ends as null: the addition returns the null of x, and the
    // multiplication passes it on.
    ConstResult EvalValue(Value* value) {
        if (value == nullptr) {
            LUMO_ICE() << "Switch() passed nullptr";
        }
        if (auto* c = value->As<Constant>()) {
            return c->Value();
        }
        // Parameters are runtime values: anything that uses one is not foldable.
        if (value->Is<FunctionParam>() || value->Is<BlockParam>()) {
            return nullptr;
        }
        if (auto* result = value->As<InstructionResult>()) {
            // A result that no instruction produces has nothing to fold from; it counts as not
            // foldable, not as an error.
            if (result->Instruction() == nullptr) {
                return nullptr;
            }
            return EvalInst(result->Instruction());
        }
        LUMO_ICE() << "Switch() matched no cases. Type: " << value->TypeInfo().name;
        return nullptr;
    }

    // Dispatches on the kind of instruction. A kind without a branch here, such as a load or a
    // user call, reaches the final null and so makes the expressions built on it unfoldable,
    // without a diagnostic.
    ConstResult EvalInst(Instruction* inst) {
        if (inst == nullptr) {
            return nullptr;
        }
        if (auto* a = inst->As<Access>()) {
            return EvalAccess(a);
        }
        if (auto* bc = inst->As<Bitcast>()) {
            return EvalUnaryCall(bc, &core::constant::Eval::bitcast);
        }
        if (auto* cei = inst->As<ConstExprIf>()) {
            return EvalConstExprIf(cei);
        }
        if (auto* c = inst->As<Construct>()) {
            return EvalConstruct(c);
        }
        if (auto* conv = inst->As<Convert>()) {
            return EvalConvert(conv);
        }
        if (auto* cb = inst->As<CoreBinary>()) {
            return EvalBinary(cb);
        }
        if (auto* call = inst->As<CoreBuiltinCall>()) {
            return EvalBuiltinCall(call);
        }
        if (auto* cu = inst->As<CoreUnary>()) {
            return EvalUnary(cu);
        }
        // An override folds to whatever its initializer folds to, so a value chosen for it has to
        // be set as the initializer before evaluation starts.
        if (auto* o = inst->As<Override>()) {
            return EvalValue(o->Initializer());
        }
        if (auto* s = inst->As<Swizzle>()) {
            return EvalSwizzle(s);
        }
        return nullptr;
    }

    Source SourceOf(const Instruction* inst) const { return b_.ir.SourceOf(inst); }

    // Shares the module's types and symbols with the overload lookup, so that matching works on
    // the same type objects the operands carry.
    core::intrinsic::Context ContextFor(const core::intrinsic::TableData& table) {
        return core::intrinsic::Context{table, b_.ir.Types(), b_.ir.symbols};
    }

    // Walks the indices with two cursors that have to move together: the constant reached so far
    // and its type. The type is tracked separately because the constant may be null while the
    // indices still need checking. For m[1][2] on a mat3x4, the type goes from the matrix to a
    // four-component column and then to its scalar.
    ConstResult EvalAccess(Access* a) {
        ConstResult obj = EvalValue(a->Object());
        // Stops on a failure alone; an object that merely does not fold goes on to the index
        // checks below.
        if (obj != Success) {
            return obj;
        }
        const core::constant::Value* current = obj.Get();
        // The object may be a pointer or a reference, while the indices apply to the type it
        // refers to.
        const core::type::Type* access_obj_type = a->Object()->Type()->UnwrapPtrOrRef();
        const Source source = SourceOf(a);
        for (Value* index : a->Indices()) {
            ConstResult idx = EvalValue(index);
            // An index that does not fold ends the walk, so the indices after it are not checked
            // either.
            if (idx != Success || idx.Get() == nullptr) {
                return idx;
            }
            // Checks the index against the element count even when the object is not constant.
            ConstResult element = const_eval_.Index(current, access_obj_type, idx.Get(), source);
            if (element != Success) {
                return element;
            }
            current = element.Get();
            // Has to follow the Index call, which judges the index first. The index is needed to
            // find the next type because the members of a struct can differ in type.
            access_obj_type = access_obj_type->Element(idx.Get()->ValueAs<uint32_t>());
            LUMO_ASSERT(access_obj_type);
        }
        return current;
    }

    /// Folds the one argument of @p call and passes it to @p fn.
    template <typename FN>
    ConstResult EvalUnaryCall(Call* call, FN fn) {
        auto args = call->Args();
        LUMO_ASSERT(0 < args.Length());
        ConstResult arg = EvalValue(args[0]);
        if (arg != Success || arg.Get() == nullptr) {
            return arg;
        }
        // The target type comes from the call's result, since the argument alone cannot tell it:
        // the same 32 bits may be wanted as i32, u32 or f32.
        return (const_eval_.*fn)(call->Result()->Type(), ConstArgs{arg.Get()}, SourceOf(call));
    }

    // Kept apart from EvalUnaryCall because Eval::Convert takes the value itself, where the
    // functions passed to that helper take a list of arguments.
    ConstResult EvalConvert(Convert* conv) {
        auto args = conv->Args();
        LUMO_ASSERT(0 < args.Length());
        ConstResult arg = EvalValue(args[0]);
        if (arg != Success || arg.Get() == nullptr) {
            return arg;
        }
        return const_eval_.Convert(conv->Result()->Type(), arg.Get(), SourceOf(conv));
    }

    // The component indices are stored in the instruction and are not operands, unlike those of an
    // access, so the object is all that has to fold.
    ConstResult EvalSwizzle(Swizzle* s) {
        ConstResult obj = EvalValue(s->Object());
        if (obj != Success || obj.Get() == nullptr) {
            return obj;
        }
        return const_eval_.Swizzle(s->Result()->Type(), obj.Get(), s->Indices());
    }

    // The chosen block is not run from top to bottom. Evaluation starts at the first argument of
    // its closing exit and pulls in just the instructions that argument depends on. The other
    // branch is not visited, so an error in it goes unreported.
    ConstResult EvalConstExprIf(ConstExprIf* cei) {
        ConstResult cond = EvalValue(cei->Condition());
        if (cond != Success) {
            return cond;
        }
        // A condition that does not fold leaves the branch undecided, so the value is not
        // foldable; taking either branch would fold a value the program may never compute.
        if (cond.Get() == nullptr) {
            return nullptr;
        }
        // A condition that is all zero is false and selects the False block; anything else selects
        // True.
        Block* taken = cond.Get()->AllZero() ? cei->False() : cei->True();
        // Back() is null for an empty block. The assertion rejects that case together with a block
        // that ends in something other than an ExitIf.
        auto* exit = taken->Back() != nullptr ? taken->Back()->As<ExitIf>() : nullptr;
        LUMO_ASSERT(exit);
        auto args = exit->Args();
        LUMO_ASSERT(0 < args.Length());
        return EvalValue(args[0]);
    }

    /// Folds every argument of @p call in order into @p values, recording their types.
    /// @returns false with @p stop set to the first failure or not-foldable (null) result.
    bool FoldArgs(Call* call, ConstArgs& values, ArgTypes& types, ConstResult& stop) {
        for (Value* arg : call->Args()) {
            ConstResult r = EvalValue(arg);
            if (r != Success || r.Get() == nullptr) {
                stop = r;
                return false;
            }
            // Both lists grow together, so entry i of each describes argument i. Overload lookup
            // reads the types and the folding function reads the values. After an early stop the
            // lists are incomplete, and callers return without using them.
            values.Push(r.Get());
            types.Push(arg->Type());
        }
        return true;
    }

    // Splits by the kind of the result type. Arrays and structs are assembled directly from their
    // members, and a scalar is accepted from its own type alone. Vectors and matrices need an
    // overload lookup because they can be built from differently shaped arguments: a vec4 from
    // four scalars or from two vec2, for example.
    ConstResult EvalConstruct(Construct* c) {
        ConstArgs values;
        ArgTypes types;
        ConstResult stop;
        if (!FoldArgs(c, values, types, stop)) {
            return stop;
        }
        const core::type::Type* ty = c->Result()->Type();
        const Source source = SourceOf(c);
        if (ty->Is<core::type::Array>() || ty->Is<core::type::Struct>()) {
            return const_eval_.ArrayOrStructCtor(ty, values);
        }
        std::string name;
        size_t ctor = 0;
        const core::type::Type* element = nullptr;
        if (auto* vec = ty->As<core::type::Vector>()) {
            name = "vec" + std::to_string(vec->Width());
            // Relies on the vector entries of CtorConv following each other by width: a width of 4
            // gives kVec2 + 2.
            ctor = static_cast<size_t>(core::intrinsic::CtorConv::kVec2) + (vec->Width() - 2);
            element = vec->Type();
        } else if (auto* mat = ty->As<core::type::Matrix>()) {
            name = "mat" + std::to_string(mat->Columns()) + "x" + std::to_string(mat->Rows());
            // Relies on the matrix entries being ordered by columns and then by rows, with three
            // row counts for each column count. A mat3x4 gives 3 * (3 - 2) + (4 - 2) = 5, the
            // fifth entry after kMat2x2. Reordering the enumeration would select another
            // constructor.
            ctor = static_cast<size_t>(core::intrinsic::CtorConv::kMat2x2) +
                   3 * (mat->Columns() - 2) + (mat->Rows() - 2);
            element = mat->Type();
        } else if (ty->Is<core::type::Scalar>()) {
            LUMO_ASSERT(0 < values.Length());
            // Types are compared by address. A change of scalar type is the work of EvalConvert,
            // so a different type here is an error.
            if (types[0] == ty) {
                return const_eval_.Identity(ty, values, source);
            }
            diagnostics_.AddError(source) << "invalid type constructor";
            return core::constant::Eval::Error{};
        } else {
            diagnostics_.AddError(source) << "unhandled type constructor";
            return core::constant::Eval::Error{};
        }
        core::intrinsic::Context context = ContextFor(core::intrinsic::dialect::kData);
        // The element type goes in as the explicit template argument, so a vec3 of f32 is looked
        // up as such and its element type is not left to be inferred from the arguments.
        auto overload = core::intrinsic::LookupCtorConv(context, name, ctor,
                                                        Vector<const core::type::Type*, 1>{element},
                                                        types, core::EvaluationStage::kOverride);
        if (overload != Success) {
            diagnostics_.AddError(source)
                << "unable to find intrinsic for construct: " << overload.Failure();
            return core::constant::Eval::Error{};
        }
        // A matching overload still needs a folding function. For a constructor the lack of one is
        // an error, whereas EvalBuiltinCall treats it as not foldable.
        if (overload->const_eval_fn == nullptr) {
            diagnostics_.AddError(source) << "unhandled type constructor";
            return core::constant::Eval::Error{};
        }
        return (const_eval_.*overload->const_eval_fn)(ty, values, source);
    }

    /// @returns the folding function of the operator overload @p overload, or null after
    /// reporting the lookup's failure or, when it has none, @p no_fn_message.
    core::intrinsic::ConstEvalFn OperatorFn(
        const Result<core::intrinsic::Overload, StyledText>& overload,
        const Source& source,
        const char* no_fn_message) {
        // Both paths to a null result leave a diagnostic behind, which is why EvalBinary and
        // EvalUnary can return a bare error without adding a message.
        if (overload != Success) {
            diagnostics_.AddError(source) << overload.Failure();
            return nullptr;
        }
        if (overload->const_eval_fn == nullptr) {
            diagnostics_.AddError(source) << no_fn_message;
        }
        return overload->const_eval_fn;
    }

    ConstResult EvalBinary(CoreBinary* cb) {
        const Source source = SourceOf(cb);
        // The overload is found before any operand is folded, so an operator without a
        // constant form fails even when its operands would not fold.
        core::intrinsic::Context context = ContextFor(cb->IntrinsicTable());
        core::intrinsic::ConstEvalFn fn = OperatorFn(
            core::intrinsic::LookupBinary(context, cb->Op(), cb->LHS()->Type(), cb->RHS()->Type(),
                                          core::EvaluationStage::kOverride,
                                          /*is_compound=*/false),
            source, "invalid binary expression");
        // The bare error only marks the failure on its way up; Evaluate attaches the diagnostics
        // that explain it.
        if (fn == nullptr) {
            return core::constant::Eval::Error{};
        }
        ConstResult lhs = EvalValue(cb->LHS());
        // The right side is not visited when the left side fails or does not fold, so its errors
        // go unreported in that case.
        if (lhs != Success || lhs.Get() == nullptr) {
            return lhs;
        }
        // Short-circuit operators are lowered to ifs: folding both sides here would evaluate
        // a side the program skips.
        LUMO_ASSERT(cb->Op() != lumo::core::BinaryOp::kLogicalAnd &&
                    cb->Op() != lumo::core::BinaryOp::kLogicalOr);
        ConstResult rhs = EvalValue(cb->RHS());
        if (rhs != Success || rhs.Get() == nullptr) {
            return rhs;
        }
        // The operands keep their order, which matters for operators such as subtraction: 7 - 2 is
        // passed as 7, then 2.
        return (const_eval_.*fn)(cb->Result()->Type(), ConstArgs{lhs.Get(), rhs.Get()}, source);
    }

    // Looks up the operator before folding the operand, as EvalBinary does, so an operator without
    // a folding function is reported even when the operand would not fold.
    ConstResult EvalUnary(CoreUnary* cu) {
        const Source source = SourceOf(cu);
        core::intrinsic::Context context = ContextFor(cu->IntrinsicTable());
        core::intrinsic::ConstEvalFn fn =
            OperatorFn(core::intrinsic::LookupUnary(context, cu->Op(), cu->Val()->Type(),
                                                    core::EvaluationStage::kOverride),
                       source, "invalid unary expression");
        if (fn == nullptr) {
            return core::constant::Eval::Error{};
        }
        ConstResult val = EvalValue(cu->Val());
        if (val != Success || val.Get() == nullptr) {
            return val;
        }
        return (const_eval_.*fn)(cu->Result()->Type(), ConstArgs{val.Get()}, source);
    }

    // Folds the arguments before it looks for an overload, the reverse of the operators. A call
    // with an argument that does not fold therefore ends as null without its overload being
    // examined.
    ConstResult EvalBuiltinCall(CoreBuiltinCall* call) {
        ConstArgs values;
        ArgTypes types;
        ConstResult stop;
        if (!FoldArgs(call, values, types, stop)) {
            return stop;
        }
        const Source source = SourceOf(call);
        core::intrinsic::Context context = ContextFor(call->IntrinsicTable());
        auto overload = core::intrinsic::LookupFn(
            context, core::ToString(call->Func()), static_cast<size_t>(call->Func()),
            Vector<const core::type::Type*, 1>{}, types, core::EvaluationStage::kOverride);
        if (overload != Success) {
            diagnostics_.AddError(source) << overload.Failure();
            return core::constant::Eval::Error{};
        }
        // Builtins without a constant form (derivatives, textures, ...) simply do not fold.
        if (overload->const_eval_fn == nullptr) {
            return nullptr;
        }
        return (const_eval_.*overload->const_eval_fn)(call->Result()->Type(), values, source);
    }

    Builder& b_;
    // Has to stay declared before const_eval_, which is constructed with it: members are
    // initialized in declaration order, whatever the order of the initializer list.
    diag::List diagnostics_;
    core::constant::Eval const_eval_;
};

/// The pipeline-creation checks of one module.
class ConstantOperandChecker {
  public:
    // Judges operations in which perhaps just some operands are constant. For builtins, the
    // constant operands go to the constant evaluator with neutral values in the other places, and
    // the errors it reports are kept. Shifts, integer divisions and lane arguments are tested
    // directly. The evaluator is strict here, with no choice of rules.
    explicit ConstantOperandChecker(Module& ir)
        : ir_(ir), const_eval_(ir.constant_values, diagnostics_, /*lenient=*/false) {}

    // Goes on after an error, so one run gathers the errors of all the instructions it visits. A
    // failure moves the diagnostics out, so a checker serves for a single run.
    Result<SuccessType> Run() {
        for (Instruction* inst : ir_.Instructions()) {
            if (auto* call = inst->As<CoreBuiltinCall>()) {
                CheckBuiltinCall(call);
            } else if (auto* binary = inst->As<CoreBinary>()) {
                CheckBinary(binary);
            }
        }
        // Diagnostics below the level of an error do not fail the check and are dropped with the
        // checker.
        if (diagnostics_.ContainsErrors()) {
            // The diagnostics as they are: rendered into the message of a new error, each would
            // read "error: error: ..." once its caller renders the failure.
            return Failure(std::move(diagnostics_));
        }
        return Success;
    }

  private:
    /// @returns the constant value of argument @p i of @p call, or null when it is no constant.
    static const core::constant::Value* ConstArg(CoreBuiltinCall* call, size_t i) {
        auto args = call->Args();
        // A position past the last argument gives the same null as a runtime operand, so callers
        // need a single test.
        if (i >= args.Length()) {
            return nullptr;
        }
        auto* c = args[i] != nullptr ? args[i]->As<Constant>() : nullptr;
        return c != nullptr ? c->Value() : nullptr;
    }

    // Supplies a neutral value of the right type for an operand that may be unknown. Argument i
    // has to exist; the callers ask for argument 0 after finding constants at later positions.
    const core::constant::Value* ZeroOfArg(CoreBuiltinCall* call, size_t i) {
        return ir_.constant_values.Zero(call->Args()[i]->Type());
    }

    // Finds the family first and then the builtin within it. The As call of a family is
    // dereferenced without a test because FamilyOf has just named that family. The switches have
    // no default, so a compiler that warns about unhandled enumerators points out a new builtin,
    // for which someone then has to decide whether it needs a check.
    void CheckBuiltinCall(CoreBuiltinCall* call) {
        const Source source = ir_.SourceOf(call);
        const core::type::Type* result_ty = call->Result()->Type();
        // The folded values are discarded: only the diagnostics of the calls count.
        switch (core::FamilyOf(call->Func())) {
            case core::BuiltinFamily::kNumeric:
                switch (*core::AsNumeric(call->Func())) {
                    // The low bound also serves as the value to clamp. With bounds 2 and 5 the
                    // call becomes clamp(2, 2, 5), which leaves the relation between the bounds as
                    // the thing to judge.
                    case core::NumericBuiltin::kClamp: {
                        auto* low = ConstArg(call, 1);
                        auto* high = ConstArg(call, 2);
                        if (low && high) {
                            (void)const_eval_.clamp(result_ty, ConstArgs{low, low, high}, source);
                        }
                        break;
                    }
                    // Zero scaled by a power of two stays zero, so the unknown first argument adds
                    // no overflow of its own and the exponent alone is judged.
                    case core::NumericBuiltin::kLdexp: {
                        if (auto* exponent = ConstArg(call, 1)) {
                            (void)const_eval_.ldexp(call->Args()[0]->Type(),
                                                    ConstArgs{ZeroOfArg(call, 0), exponent},
                                                    source);
                        }
                        break;
                    }
                    // The sole argument decides everything here, so the call is evaluated with its
                    // real input.
                    case core::NumericBuiltin::kQuantizeToF16: {
                        if (auto* arg = ConstArg(call, 0)) {
                            (void)const_eval_.quantizeToF16(result_ty, ConstArgs{arg}, source);
                        }
                        break;
                    }
                    // The high edge also serves as the position between the edges. With edges 2
                    // and 6 the interpolation factor is (6 - 2) / (6 - 2) = 1; equal edges would
                    // make the divisor zero.
                    case core::NumericBuiltin::kSmoothstep: {
                        auto* low = ConstArg(call, 0);
                        auto* high = ConstArg(call, 1);
                        if (low && high) {
                            (void)const_eval_.smoothstep(result_ty, ConstArgs{low, high, high},
                                                         source);
                        }
                        break;
                    }
                    // These get no check of partly constant operands. They are listed by name to
                    // keep the switch complete.
                    case core::NumericBuiltin::kAbs:
                    case core::NumericBuiltin::kCeil:
                    case core::NumericBuiltin::kFloor:
                    case core::NumericBuiltin::kFma:
                    case core::NumericBuiltin::kFract:
                    case core::NumericBuiltin::kFrexp:
                    case core::NumericBuiltin::kMax:
                    case core::NumericBuiltin::kMin:
                    case core::NumericBuiltin::kMix:
                    case core::NumericBuiltin::kModf:
                    case core::NumericBuiltin::kRound:
                    case core::NumericBuiltin::kSaturate:
                    case core::NumericBuiltin::kSign:
                    case core::NumericBuiltin::kStep:
                    case core::NumericBuiltin::kTrunc:
                        break;
                }
                break;
            case core::BuiltinFamily::kBits:
                switch (*core::AsBits(call->Func())) {
                    // A zero of the first argument's type supplies the bit width, and offset and
                    // count are judged against it. On a 32-bit type, offset 30 with count 4 would
                    // reach bit 34. Both have to be constant, since their sum matters.
                    case core::BitsBuiltin::kExtractBits: {
                        auto* offset = ConstArg(call, 1);
                        auto* count = ConstArg(call, 2);
                        if (offset && count) {
                            (void)const_eval_.extractBits(
                                call->Args()[0]->Type(),
                                ConstArgs{ZeroOfArg(call, 0), offset, count}, source);
                        }
                        break;
                    }
                    // Offset and count sit one position later than in extractBits because argument
                    // 1 holds the bits to insert. One zero serves for both unknown values.
                    case core::BitsBuiltin::kInsertBits: {
                        auto* offset = ConstArg(call, 2);
                        auto* count = ConstArg(call, 3);
                        if (offset && count) {
                            auto* zero = ZeroOfArg(call, 0);
                            (void)const_eval_.insertBits(call->Args()[0]->Type(),
                                                         ConstArgs{zero, zero, offset, count},
                                                         source);
                        }
                        break;
                    }
                    case core::BitsBuiltin::kCountLeadingZeros:
                    case core::BitsBuiltin::kCountOneBits:
                    case core::BitsBuiltin::kCountTrailingZeros:
                    case core::BitsBuiltin::kFirstLeadingBit:
                    case core::BitsBuiltin::kFirstTrailingBit:
                    case core::BitsBuiltin::kReverseBits:
                        break;
                }
                break;
            case core::BuiltinFamily::kPack:
                switch (*core::AsPack(call->Func())) {
                    // Packing to half floats can meet a component that is out of range, such as
                    // 70000 where the largest finite f16 is 65504.
                    case core::PackBuiltin::kPack2x16float: {
                        if (auto* arg = ConstArg(call, 0)) {
                            (void)const_eval_.pack2x16float(result_ty, ConstArgs{arg}, source);
                        }
                        break;
                    }
                    // These clamp or truncate their components to the packed width, so a large
                    // input is no range error.
                    case core::PackBuiltin::kPack2x16snorm:
                    case core::PackBuiltin::kPack2x16unorm:
                    case core::PackBuiltin::kPack4x8snorm:
                    case core::PackBuiltin::kPack4x8unorm:
                    case core::PackBuiltin::kPack4xI8:
                    case core::PackBuiltin::kPack4xU8:
                    case core::PackBuiltin::kPack4xI8Clamp:
                    case core::PackBuiltin::kPack4xU8Clamp:
                        break;
                }
                break;
            case core::BuiltinFamily::kSubgroup:
                switch (*core::AsSubgroup(call->Func())) {
                    // The three groups share one range test and differ in the parameter name that
                    // appears in the message.
                    case core::SubgroupBuiltin::kSubgroupShuffle:
                        CheckLane(call, "sourceLaneIndex", source);
                        break;
                    case core::SubgroupBuiltin::kSubgroupShuffleXor:
                        CheckLane(call, "mask", source);
                        break;
                    case core::SubgroupBuiltin::kSubgroupShuffleUp:
                    case core::SubgroupBuiltin::kSubgroupShuffleDown:
                        CheckLane(call, "delta", source);
                        break;
                    case core::SubgroupBuiltin::kSubgroupBallot:
                    case core::SubgroupBuiltin::kSubgroupElect:
                    case core::SubgroupBuiltin::kSubgroupBroadcast:
                    case core::SubgroupBuiltin::kSubgroupBroadcastFirst:
                    case core::SubgroupBuiltin::kSubgroupAdd:
                    case core::SubgroupBuiltin::kSubgroupInclusiveAdd:
                    case core::SubgroupBuiltin::kSubgroupExclusiveAdd:
                    case core::SubgroupBuiltin::kSubgroupMul:
                    case core::SubgroupBuiltin::kSubgroupInclusiveMul:
                    case core::SubgroupBuiltin::kSubgroupExclusiveMul:
                    case core::SubgroupBuiltin::kSubgroupAnd:
                    case core::SubgroupBuiltin::kSubgroupOr:
                    case core::SubgroupBuiltin::kSubgroupXor:
                    case core::SubgroupBuiltin::kSubgroupMin:
                    case core::SubgroupBuiltin::kSubgroupMax:
                    case core::SubgroupBuiltin::kSubgroupAll:
                    case core::SubgroupBuiltin::kSubgroupAny:
                    case core::SubgroupBuiltin::kQuadBroadcast:
                    case core::SubgroupBuiltin::kQuadSwapX:
                    case core::SubgroupBuiltin::kQuadSwapY:
                    case core::SubgroupBuiltin::kQuadSwapDiagonal:
                        break;
                }
                break;
            case core::BuiltinFamily::kLogical:
            case core::BuiltinFamily::kArray:
            case core::BuiltinFamily::kTranscendental:
            case core::BuiltinFamily::kGeometric:
            case core::BuiltinFamily::kPackedDot:
            case core::BuiltinFamily::kUnpack:
            case core::BuiltinFamily::kDerivative:
            case core::BuiltinFamily::kSynchronization:
            case core::BuiltinFamily::kTexture:
            case core::BuiltinFamily::kAtomic:
            case core::BuiltinFamily::kSubgroupMatrix:
            case core::BuiltinFamily::kNone:
                break;
        }
    }

    // Accepts 0 to 127: 128 gets the first message and -1 the second. An argument that is not
    // constant passes without a diagnostic, as its value is unknown here.
    void CheckLane(CoreBuiltinCall* call, const char* param_name, const Source& source) {
        auto* lane = ConstArg(call, 1);
        if (lane == nullptr) {
            return;
        }
        // A subgroup holds at most 128 invocations.
        constexpr int64_t kMaxSubgroupSize = 128;
        // Read as 64 bits so that both signed and unsigned arguments keep their value: a u32 of
        // 4294967295 stays large and does not turn into -1.
        const int64_t value = lane->ValueAs<int64_t>();
        if (value >= kMaxSubgroupSize) {
            diagnostics_.AddError(source)
                << "The " << param_name << " argument of " << core::ToString(call->Func())
                << " must be less than " << kMaxSubgroupSize;
        } else if (value < 0) {
            diagnostics_.AddError(source)
                << "The " << param_name << " argument of " << core::ToString(call->Func())
                << " must be greater than or equal to zero";
        }
    }

    // Needs just the right operand to be constant, because the rules below depend on its value
    // and, for shifts, on the type of the left operand. The left value itself is not read.
    void CheckBinary(CoreBinary* binary) {
        auto* rhs = binary->RHS() != nullptr ? binary->RHS()->As<Constant>() : nullptr;
        if (rhs == nullptr || binary->LHS() == nullptr) {
            return;
        }
        const Source source = ir_.SourceOf(binary);
        switch (binary->Op()) {
            case core::BinaryOp::kShiftLeft:
            case core::BinaryOp::kShiftRight: {
                // Size() is in bytes, and the deepest element is used so that a vector counts by
                // its component: a vec4 of i32 gives 8 * 4 = 32, not 128.
                const uint32_t bit_width = 8 * binary->LHS()->Type()->DeepestElement()->Size();
                const core::constant::Value* amounts = rhs->Value();
                const bool is_vector = amounts->Type()->Is<core::type::Vector>();
                // A scalar amount is treated as a list of one, so the same loop covers both forms.
                const size_t count = is_vector ? amounts->NumElements() : 1;
                for (size_t i = 0; i < count; i++) {
                    const core::constant::Value* amount = is_vector ? amounts->Index(i) : amounts;
                    // For a 32-bit left operand, 31 is accepted and 32 is reported.
                    if (amount->ValueAs<uint32_t>() >= bit_width) {
                        diagnostics_.AddError(source)
                            << "shift "
                            << (binary->Op() == core::BinaryOp::kShiftLeft ? "left" : "right")
                            << " value must be less than the bit width of the lhs, which is "
                            << bit_width;
                        // Leaves the loop after the first bad component, so a vector such as (1,
                        // 40, 50) gives one error for the instruction, not two.
                        break;
                    }
                }
                break;
            }
            case core::BinaryOp::kDivide:
            case core::BinaryOp::kModulo:
                // Restricted to integers, so a floating-point divisor of zero is not reported
                // here. One zero component is enough: dividing by (4, 0, 2) is an error.
                if (rhs->Type()->IsIntegerScalarOrVector() && rhs->Value()->AnyZero()) {
                    diagnostics_.AddError(source) << "integer division by zero is invalid";
                }
                break;
            case core::BinaryOp::kAnd:
            case core::BinaryOp::kOr:
            case core::BinaryOp::kXor:
            case core::BinaryOp::kLogicalAnd:
            case core::BinaryOp::kLogicalOr:
            case core::BinaryOp::kEqual:
            case core::BinaryOp::kNotEqual:
            case core::BinaryOp::kLessThan:
            case core::BinaryOp::kGreaterThan:
            case core::BinaryOp::kLessThanEqual:
            case core::BinaryOp::kGreaterThanEqual:
            case core::BinaryOp::kAdd:
            case core::BinaryOp::kSubtract:
            case core::BinaryOp::kMultiply:
                break;
        }
    }

    Module& ir_;
    diag::List diagnostics_;
    core::constant::Eval const_eval_;
};

}  // namespace

// Uses the strict default rules. The evaluator lives for this call alone, so diagnostics from one
// evaluation do not leak into the next.
Result<Constant*> Evaluate(Builder& b, Value* value) {
    return Evaluator(b).Evaluate(value);
}

Result<Constant*> Evaluate(Builder& b, Value* value, EvaluationRules rules) {
    return Evaluator(b, rules).Evaluate(value);
}

// The instruction has to have exactly one result, as evaluation starts from a value. The rules are
// the strict default.
Result<Constant*> Evaluate(Builder& b, Instruction* inst) {
    auto res = inst->Results();
    LUMO_ASSERT(res.Length() == 1u);
    return Evaluator(b).Evaluate(res[0]);
}

// Changes no instruction: it reports errors and leaves replacing foldable values to callers of
// Evaluate.
Result<SuccessType> CheckConstantOperands(Module& ir) {
    return ConstantOperandChecker(ir).Run();
}

}  // namespace lumo::core::ir
