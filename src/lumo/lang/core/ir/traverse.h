// lumo::core::ir::Traverse: the depth-first walk over a block and every block nested in it.
#ifndef SRC_LUMO_LANG_CORE_IR_TRAVERSE_H_
#define SRC_LUMO_LANG_CORE_IR_TRAVERSE_H_

#include <type_traits>

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::ir {

namespace detail {
/// The instruction class a Traverse callback takes.
template <typename F>
struct TraverseParam : TraverseParam<decltype(&F::operator())> {};
template <typename R, typename C, typename P>
struct TraverseParam<R (C::*)(P) const> {
    using type = std::remove_cv_t<std::remove_pointer_t<P>>;
};
template <typename R, typename C, typename P>
struct TraverseParam<R (C::*)(P)> {
    using type = std::remove_cv_t<std::remove_pointer_t<P>>;
};
}  // namespace detail

/// Calls @p callback for every instruction of @p block and of its nested blocks in program order:
/// a control instruction before its blocks, each block wholly before the next, and the
/// instructions after the control instruction last. The callback's parameter type selects the
/// instructions it sees (an `ir::Load*` callback sees only loads). The successor of an
/// instruction is read after the callback returns, so the callback may insert after it.
template <typename CALLBACK>
void Traverse(ir::Block* block, CALLBACK&& callback) {
    using Param = typename detail::TraverseParam<std::decay_t<CALLBACK>>::type;
    if (block == nullptr || block->IsEmpty()) {
        return;
    }
    Vector<Instruction*, 8> stack;
    stack.Push(block->Front());
    while (!stack.IsEmpty()) {
        for (Instruction* inst = stack.Pop(); inst != nullptr;) {
            // The class's record, read once (through the virtual table) for both tests.
            const lumo::TypeInfo& record = inst->TypeInfo();
            if constexpr (std::is_base_of_v<Param, Instruction>) {
                callback(inst);
            } else if (record.Is<Param>()) {
                callback(static_cast<Param*>(inst));
            }
            if (record.Is<ControlInstruction>()) {
                auto* ctrl = static_cast<ControlInstruction*>(inst);
                if (Instruction* next = inst->next()) {
                    stack.Push(next);
                }
                Vector<Instruction*, 8> firsts;
                ctrl->VisitBlocks([&](ir::Block* nested) {
                    if (!nested->IsEmpty()) {
                        firsts.Push(nested->Front());
                    }
                });
                for (auto it = firsts.rbegin(); it != firsts.rend(); ++it) {
                    stack.Push(*it);
                }
                break;
            }
            inst = inst->next();
        }
    }
}

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_TRAVERSE_H_
