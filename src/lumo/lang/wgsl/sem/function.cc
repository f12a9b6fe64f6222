// lumo::sem::Function.

#include "lumo/lang/wgsl/sem/function.h"

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/must_use_attribute.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/variable.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Function);

namespace lumo::sem {

namespace {

// The states of a function's transitively called set, in the order they are taken.
constexpr uint32_t kNotComputed = 0;
// One thread works the set out; nobody waits for it.
constexpr uint32_t kComputing = 1;
// One thread works the set out; another waits for it to wake it.
constexpr uint32_t kComputingWaited = 2;
constexpr uint32_t kComputed = 3;

bool HasMustUse(const ast::Function* declaration) {
    return declaration != nullptr &&
           ast::GetAttribute<ast::MustUseAttribute>(declaration->attributes) != nullptr;
}
}  // namespace

Function::Function(const ast::Function* declaration)
    : Base(core::EvaluationStage::kRuntime, HasMustUse(declaration)), declaration_(declaration) {}

Function::~Function() = default;

void Function::AddDirectlyReferencedGlobal(const GlobalVariable* global) {
    directly_referenced_globals_.Add(global);
}

void Function::AddTransitivelyReferencedGlobal(const GlobalVariable* global) {
    if (transitively_referenced_globals_.Add(global)) {
        for (auto* ref : global->TransitivelyReferencedOverrides()) {
            AddTransitivelyReferencedGlobal(ref);
        }
    }
}

const CompactUniqueVector<const Function*>& Function::TransitivelyCalledFunctions() const {
    // Once worked out, the set is only read: an acquire load that sees kComputed sees it whole.
    uint32_t state = transitively_called_state_.load(std::memory_order_acquire);
    if (state == kComputed) {
        return transitively_called_functions_;
    }
    if (state == kNotComputed && transitively_called_state_.compare_exchange_strong(
                                     state, kComputing, std::memory_order_acquire)) {
        ComputeTransitivelyCalledFunctions();
        // Only a thread that found the set being worked out and said it waits is woken: the
        // common case, one thread asking, makes no system call.
        if (transitively_called_state_.exchange(kComputed, std::memory_order_acq_rel) ==
            kComputingWaited) {
            transitively_called_state_.notify_all();
        }
        return transitively_called_functions_;
    }
    // Another thread works the set out: say that we wait, then wait until it is done.
    while (state != kComputed) {
        if (state == kComputing && !transitively_called_state_.compare_exchange_weak(
                                       state, kComputingWaited, std::memory_order_acquire)) {
            continue;
        }
        transitively_called_state_.wait(kComputingWaited, std::memory_order_acquire);
        state = transitively_called_state_.load(std::memory_order_acquire);
    }
    return transitively_called_functions_;
}

void Function::ComputeTransitivelyCalledFunctions() const {
    // An explicit stack: a call chain may be thousands of functions deep.
    struct Frame {
        const Function* function;
        size_t next_call;
    };
    Vector<Frame, 16> stack;
    stack.Push(Frame{this, 0});
    while (!stack.IsEmpty()) {
        Frame& top = stack.Back();
        const auto& calls = top.function->DirectCalls();
        if (top.next_call == calls.Length()) {
            stack.Pop();
            continue;
        }
        const Function* callee = calls[top.next_call++]->Target()->As<Function>();
        // Met before: so was everything it reaches.
        if (callee != nullptr && callee != this && transitively_called_functions_.Add(callee)) {
            stack.Push(Frame{callee, 0});
        }
    }
}

void Function::AddDirectlyCalledBuiltin(const BuiltinFn* builtin) {
    directly_called_builtins_.Add(builtin);
}

void Function::AddAncestorEntryPoint(const Function* entry_point) {
    ancestor_entry_points_.Push(entry_point);
}

bool Function::HasAncestorEntryPoint(Symbol symbol) const {
    for (auto* entry_point : ancestor_entry_points_) {
        if (entry_point->Declaration()->name->symbol == symbol) {
            return true;
        }
    }
    return false;
}

void Function::SetDiagnosticSeverity(wgsl::DiagnosticRule rule, wgsl::DiagnosticSeverity severity) {
    if (!diagnostic_severities_) {
        diagnostic_severities_ = std::make_unique<wgsl::DiagnosticRuleSeverities>();
    }
    diagnostic_severities_->Add(rule, severity);
}

}  // namespace lumo::sem
