// The IR builder: placement, values, constants and the creators that need no template.
#include "lumo/lang/core/ir/builder.h"

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::core::ir {

// Creates the objects of one module and links new instructions where the insertion point says. An
// instruction creator has the module make the instruction and hands it to Append, which ends in
// AppendInstruction. Values and blocks are returned unlinked, except that a function also joins
// the module's function list. The callback forms change the insertion point for the length of one
// call and then restore it, so they can be nested, which is how the counted loop fills its blocks.
Builder::Builder(Module& module) : ir(module) {}

Builder::Builder(Module& module, ir::Block* block) : ir(module) {
    insertion_point.kind = InsertionPoint::Kind::kAppendToBlock;
    insertion_point.block = block;
}

void Builder::AppendInstruction(Instruction* inst) {
    switch (insertion_point.kind) {
        case InsertionPoint::Kind::kNone:
            break;
        case InsertionPoint::Kind::kAppendToBlock:
            insertion_point.block->Append(inst);
            break;
        case InsertionPoint::Kind::kInsertAfter:
            inst->InsertAfter(insertion_point.instruction);
            // Later instructions go after this one, so that they stay in creation order.
            insertion_point.instruction = inst;
            break;
        case InsertionPoint::Kind::kInsertBefore:
            // The anchor stays where it is: inserting x and then y before a gives x, y, a, which
            // is already creation order.
            inst->InsertBefore(insertion_point.instruction);
            break;
    }
}

// Serves callers that already hold a std::function; a lambda goes to the template of the same
// name. Both run through RunAt.
void Builder::Append(ir::Block* block, const std::function<void()>& callback) {
    RunAt(InsertionPoint{InsertionPoint::Kind::kAppendToBlock, block, nullptr}, callback);
}

void Builder::InsertBefore(Instruction* inst, const std::function<void()>& callback) {
    RunAt(InsertionPoint{InsertionPoint::Kind::kInsertBefore, nullptr, inst}, callback);
}

void Builder::InsertAfter(Instruction* inst, const std::function<void()>& callback) {
    RunAt(InsertionPoint{InsertionPoint::Kind::kInsertAfter, nullptr, inst}, callback);
}

ir::Value* Builder::ResultOf(Instruction* inst) {
    // Null stays null, so that an absent operand can be passed on as such.
    if (inst == nullptr) {
        return nullptr;
    }
    auto results = inst->Results();
    // An instruction stands for its value only when it has exactly one result; a store, with none,
    // cannot be used as an operand.
    LUMO_ASSERT(results.Length() == 1);
    return results[0];
}

ir::InstructionResult* Builder::InstructionResult(const core::type::Type* type) {
    return ir.CreateValue<ir::InstructionResult>(type);
}

ir::Block* Builder::Block() {
    return ir.CreateBlock<ir::Block>();
}

ir::MultiInBlock* Builder::MultiInBlock() {
    return ir.CreateBlock<ir::MultiInBlock>();
}

ir::Function* Builder::Function(const core::type::Type* return_type,
                                ir::Function::PipelineStage stage) {
    auto* fn =
        ir.CreateValue<ir::Function>(ir.Types().Get<core::type::Function>(), return_type, stage);
    // The body is set before the function enters the module's list, so that whatever is listed
    // there has a block. The list keeps creation order.
    fn->SetBlock(Block());
    ir.functions.Push(fn);
    return fn;
}

ir::Function* Builder::Function(std::string_view name,
                                const core::type::Type* return_type,
                                ir::Function::PipelineStage stage) {
    ir::Function* fn = Function(return_type, stage);
    ir.SetName(fn, name);
    return fn;
}

ir::FunctionParam* Builder::FunctionParam(const core::type::Type* type) {
    return ir.CreateValue<ir::FunctionParam>(type);
}

ir::FunctionParam* Builder::FunctionParam(std::string_view name, const core::type::Type* type) {
    ir::FunctionParam* param = FunctionParam(type);
    ir.SetName(param, name);
    return param;
}

ir::BlockParam* Builder::BlockParam(const core::type::Type* type) {
    return ir.CreateValue<ir::BlockParam>(type);
}

ir::BlockParam* Builder::BlockParam(std::string_view name, const core::type::Type* type) {
    ir::BlockParam* param = BlockParam(type);
    ir.SetName(param, name);
    return param;
}

// The other constant creators end here. One interned value maps to one ir::Constant, so asking
// twice for the same number gives the same object, shared by all its users.
ir::Constant* Builder::Constant(const core::constant::Value* value) {
    return ir.GetOrAddConstant(value);
}

ir::Constant* Builder::Constant(core::i32 v) {
    return Constant(ir.constant_values.Get(v));
}

ir::Constant* Builder::Constant(core::u32 v) {
    return Constant(ir.constant_values.Get(v));
}

ir::Constant* Builder::Constant(core::f32 v) {
    return Constant(ir.constant_values.Get(v));
}

ir::Constant* Builder::Constant(core::f16 v) {
    return Constant(ir.constant_values.Get(v));
}

ir::Constant* Builder::Constant(bool v) {
    return Constant(ir.constant_values.Get(v));
}

ir::Constant* Builder::Splat(const core::type::Type* type, core::u32 v) {
    // The scalar is interned first, then the splat built from it, and only the splat becomes an
    // ir::Constant here.
    return Constant(ir.constant_values.Splat(type, ir.constant_values.Get(v)));
}

ir::Constant* Builder::Splat(const core::type::Type* type, core::f32 v) {
    return Constant(ir.constant_values.Splat(type, ir.constant_values.Get(v)));
}

ir::Constant* Builder::Zero(const core::type::Type* type) {
    return Constant(ir.constant_values.Zero(type));
}

ir::Var* Builder::Var(ResultOrType type) {
    return Append(ir.CreateInstruction<ir::Var>(MakeResult(type)));
}

ir::Var* Builder::Var(std::string_view name, ResultOrType type) {
    ir::Var* var = Var(type);
    // The name goes to the result, the value that other instructions take as their operand.
    ir.SetName(var->Result(), name);
    return var;
}

ir::Let* Builder::Let(ResultOrType type) {
    return Append(ir.CreateInstruction<ir::Let>(MakeResult(type), nullptr));
}

ir::Override* Builder::Override(ResultOrType type) {
    return Append(ir.CreateInstruction<ir::Override>(MakeResult(type)));
}

ir::Override* Builder::Override(std::string_view name, ResultOrType type) {
    ir::Override* o = Override(type);
    ir.SetName(o->Result(), name);
    return o;
}

ir::Discard* Builder::Discard() {
    return Append(ir.CreateInstruction<ir::Discard>());
}

ir::Loop* Builder::Loop() {
    // The initializer is a plain block, while the body and the continuing block can be entered
    // from several places and need parameters and a list of inbound branches.
    return Append(ir.CreateInstruction<ir::Loop>(Block(), MultiInBlock(), MultiInBlock()));
}

ir::Block* Builder::Case(ir::Switch* s, VectorRef<ir::Switch::CaseSelector> selectors) {
    ir::Block* block = Block();
    ir::Switch::Case c;
    for (const ir::Switch::CaseSelector& selector : selectors) {
        c.selectors.Push(selector);
    }
    c.block = block;
    s->Cases().Push(std::move(c));
    // Block() returns a block without a parent, so the link from the case back to its switch has
    // to be made here.
    block->SetParent(s);
    return block;
}

ir::Block* Builder::Case(ir::Switch* s, VectorRef<ir::Constant*> values) {
    Vector<ir::Switch::CaseSelector, 4> selectors;
    for (ir::Constant* value : values) {
        selectors.Push(ir::Switch::CaseSelector{value});
    }
    return Case(s, selectors);
}

ir::Block* Builder::DefaultCase(ir::Switch* s) {
    Vector<ir::Switch::CaseSelector, 4> selectors;
    // A selector with a null constant marks the default case.
    selectors.Push(ir::Switch::CaseSelector{nullptr});
    return Case(s, selectors);
}

ir::Return* Builder::Return(ir::Function* func) {
    return Append(ir.CreateInstruction<ir::Return>(func));
}

ir::TerminateInvocation* Builder::TerminateInvocation() {
    return Append(ir.CreateInstruction<ir::TerminateInvocation>());
}

ir::Unreachable* Builder::Unreachable() {
    return Append(ir.CreateInstruction<ir::Unreachable>());
}

// Unwraps two layers, so a pointer to a vector of f32 gives f32. A type that is not a pointer, or
// a pointer to something other than a vector, fails an assertion.
const core::type::Type* Builder::VectorPointerElementType(const core::type::Type* type) {
    auto* vec_ptr_ty = type->As<core::type::Pointer>();
    LUMO_ASSERT(vec_ptr_ty);
    auto* vec_ty = vec_ptr_ty->StoreType()->As<core::type::Vector>();
    LUMO_ASSERT(vec_ty);
    return vec_ty->Type();
}

// The test comes before the caller's code: start 0, end 10 and step 4 run it for 0, 4 and 8, and
// 12 leaves the loop. If start is not below end, it does not run at all.
ir::Loop* Builder::LoopRangeImpl(ir::Value* start,
                                 ir::Value* end,
                                 ir::Value* step,
                                 const std::function<void(ir::Value*)>& body) {
    // Placed at the caller's insertion point; the Append calls below then fill the blocks and
    // return to that point.
    ir::Loop* loop = Loop();
    ir::BlockParam* idx = BlockParam("idx", start->Type());
    loop->Body()->SetParams({idx});
    Append(loop->Initializer(), [&] { NextIteration(loop, start); });
    Append(loop->Body(), [&] {
        auto* done =
            Binary(BinaryOp::kGreaterThanEqual, ir.Types().Get<core::type::Bool>(), idx, end);
        ir::If* exit = If(done);
        // The exit names the loop and not the if around it, so it leaves both.
        Append(exit->True(), [&] { ExitLoop(loop); });
        // The callback is called once, while the IR is built, and adds its instructions behind the
        // exit test. It must not end the body itself, as the continue is appended after it.
        body(idx);
        Continue(loop);
    });
    Append(loop->Continuing(), [&] {
        auto* next = Binary(BinaryOp::kAdd, idx->Type(), idx, step);
        NextIteration(loop, next);
    });
    return loop;
}

}  // namespace lumo::core::ir
