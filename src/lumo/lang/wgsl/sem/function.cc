// lumo::sem::Function.

#include "lumo/lang/wgsl/sem/function.h"

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/must_use_attribute.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/variable.h"

// Records what is learned about a user function and derives its transitive callees from its direct
// calls. The resolver fills the sets and lists through the Add methods; the callee set is worked
// out once, on first request, and direct calls added later do not reach it. Severities are stored
// in a table that exists only after the first entry.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Function);

namespace lumo::sem {

namespace {
bool HasMustUse(const ast::Function* declaration) {
    return declaration != nullptr &&
           ast::GetAttribute<ast::MustUseAttribute>(declaration->attributes) != nullptr;
}
}  // namespace

// The base is initialised before declaration_, so the must-use test reads the parameter. A null
// declaration counts as not must-use.
Function::Function(const ast::Function* declaration)
    : Base(core::EvaluationStage::kRuntime, HasMustUse(declaration)), declaration_(declaration) {}

Function::~Function() = default;

void Function::AddDirectlyReferencedGlobal(const GlobalVariable* global) {
    directly_referenced_globals_.Add(global);
}

void Function::AddTransitivelyReferencedGlobal(const GlobalVariable* global) {
    // The test also ends the recursion when overrides are shared. A global's own overrides must be
    // complete beforehand, because adding it again does not revisit them.
    if (transitively_referenced_globals_.Add(global)) {
        for (auto* ref : global->TransitivelyReferencedOverrides()) {
            AddTransitivelyReferencedGlobal(ref);
        }
    }
}

// Example: if A calls B then C, and B calls C, asking A gives B, C; the second meeting with C is
// dropped by Add. A recursive function does not list itself.
const CompactUniqueVector<const Function*>& Function::TransitivelyCalledFunctions() const {
    std::call_once(transitively_called_once_, [this] {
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
            // The position advances before the push below, which may move the stack's storage and
            // leave top dangling. Builtins, constructors and conversions give a null callee and
            // are skipped.
            const Function* callee = calls[top.next_call++]->Target()->As<Function>();
            // Met before: so was everything it reaches.
            if (callee != nullptr && callee != this && transitively_called_functions_.Add(callee)) {
                stack.Push(Frame{callee, 0});
            }
        }
    });
    return transitively_called_functions_;
}

void Function::AddDirectlyCalledBuiltin(const BuiltinFn* builtin) {
    directly_called_builtins_.Add(builtin);
}

void Function::AddAncestorEntryPoint(const Function* entry_point) {
    ancestor_entry_points_.Push(entry_point);
}

bool Function::HasAncestorEntryPoint(Symbol symbol) const {
    for (auto* entry_point : ancestor_entry_points_) {
        // Reads the entry point's declaration, so functions added as ancestors need a non-null
        // one.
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
