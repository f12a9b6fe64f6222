// Test-only builder of counted-loop shapes and their variations, for the loop analysis and the
// passes that consult it.
#ifndef SRC_LUMO_LANG_CORE_IR_ANALYSIS_LOOP_TEST_HELPER_H_
#define SRC_LUMO_LANG_CORE_IR_ANALYSIS_LOOP_TEST_HELPER_H_

#include <cstdint>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir::analysis {

/// The shape of one loop: `for (var i = start; <cmp>; <step>)` and its variations.
struct LoopShape {
    enum class Step : uint8_t { kAddOne, kOnePlus, kSubOne, kAddTwo, kOneMinus };
    enum class Bound : uint8_t { kConstant, kParam, kLetInBody, kLetOutside, kLoad };

    bool is_signed = false;
    /// The comparison: `i < bound` (or `i > bound`), with i on the right when swapped.
    BinaryOp cmp = BinaryOp::kLessThan;
    bool swapped = false;
    Bound bound = Bound::kParam;
    /// The constant bound, for Bound::kConstant.
    int64_t bound_value = 10;
    /// Exit in the true block (`if (cmp) { break; }`) instead of the false one (a for loop).
    bool exit_on_true = false;
    Step step = Step::kAddOne;
    /// A second store to the index in the body.
    bool second_store = false;
    /// An f32 variable declared before the index.
    bool float_var_first = false;
};

/// Builds loops of a LoopShape into a function "f" with an i32 parameter "n" and a u32
/// parameter "m".
class LoopBuilder {
  public:
    explicit LoopBuilder(IRTestHelper& h) : h_(h), b(h.b) {
        fn = b.Function("f", h.void_());
        n = b.FunctionParam("n", h.i32());
        m = b.FunctionParam("m", h.u32());
        fn->SetParams({n, m});
    }

    /// Appends a loop of @p shape at the builder's insertion point; @p body builds the rest of its
    /// body, given the index variable. @returns the loop; @p index receives the index variable.
    Loop* Build(
        const LoopShape& shape,
        Var** index = nullptr,
        const std::function<void(Var*)>& body = [](Var*) {}) {
        const core::type::Type* ty = shape.is_signed ? h_.i32() : h_.u32();
        auto num = [&](int64_t v) -> Value* {
            return shape.is_signed ? static_cast<Value*>(h_.I(static_cast<int32_t>(v)))
                                   : h_.U(static_cast<uint32_t>(v));
        };
        Loop* loop = b.Loop();
        Var* i = nullptr;
        Value* outside = nullptr;
        Var* mem = nullptr;
        if (shape.bound == LoopShape::Bound::kLetOutside) {
            Let* let = b.Let("outside", shape.is_signed ? static_cast<Value*>(n) : m);
            let->Remove();
            let->InsertBefore(loop);
            outside = let->Result();
        }
        b.Append(loop->Initializer(), [&] {
            if (shape.float_var_first) {
                b.Var("x", h_.fn_ptr(h_.f32()));
            }
            i = b.Var("i", h_.fn_ptr(ty));
            i->SetInitializer(num(0));
            if (shape.bound == LoopShape::Bound::kLoad) {
                mem = b.Var("mem", h_.fn_ptr(ty));
            }
            b.NextIteration(loop);
        });
        b.Append(loop->Body(), [&] {
            Value* bound = nullptr;
            switch (shape.bound) {
                case LoopShape::Bound::kConstant:
                    bound = num(shape.bound_value);
                    break;
                case LoopShape::Bound::kParam:
                    bound = shape.is_signed ? static_cast<Value*>(n) : m;
                    break;
                case LoopShape::Bound::kLetInBody:
                    bound = b.Let("inside", shape.is_signed ? static_cast<Value*>(n) : m)->Result();
                    break;
                case LoopShape::Bound::kLetOutside:
                    bound = outside;
                    break;
                case LoopShape::Bound::kLoad:
                    bound = b.Load(mem)->Result();
                    break;
            }
            Value* load = b.Load(i)->Result();
            auto* cond = shape.swapped ? b.Binary(shape.cmp, h_.bool_(), bound, load)
                                       : b.Binary(shape.cmp, h_.bool_(), load, bound);
            If* head = b.If(cond);
            b.Append(head->True(), [&] {
                if (shape.exit_on_true) {
                    b.ExitLoop(loop);
                } else {
                    b.ExitIf(head);
                }
            });
            b.Append(head->False(), [&] {
                if (shape.exit_on_true) {
                    b.ExitIf(head);
                } else {
                    b.ExitLoop(loop);
                }
            });
            if (shape.second_store) {
                b.Store(i, num(3));
            }
            body(i);
            b.Continue(loop);
        });
        b.Append(loop->Continuing(), [&] {
            Value* load = b.Load(i)->Result();
            Value* next = nullptr;
            switch (shape.step) {
                case LoopShape::Step::kAddOne:
                    next = b.Binary(BinaryOp::kAdd, ty, load, num(1))->Result();
                    break;
                case LoopShape::Step::kOnePlus:
                    next = b.Binary(BinaryOp::kAdd, ty, num(1), load)->Result();
                    break;
                case LoopShape::Step::kSubOne:
                    next = b.Binary(BinaryOp::kSubtract, ty, load, num(1))->Result();
                    break;
                case LoopShape::Step::kAddTwo:
                    next = b.Binary(BinaryOp::kAdd, ty, load, num(2))->Result();
                    break;
                case LoopShape::Step::kOneMinus:
                    next = b.Binary(BinaryOp::kSubtract, ty, num(1), load)->Result();
                    break;
            }
            b.Store(i, next);
            b.NextIteration(loop);
        });
        if (index != nullptr) {
            *index = i;
        }
        return loop;
    }

    Function* fn = nullptr;
    FunctionParam* n = nullptr;
    FunctionParam* m = nullptr;

  private:
    IRTestHelper& h_;
    Builder& b;
};

}  // namespace lumo::core::ir::analysis

#endif  // SRC_LUMO_LANG_CORE_IR_ANALYSIS_LOOP_TEST_HELPER_H_
