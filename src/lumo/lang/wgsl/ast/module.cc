// The root of a WGSL syntax tree.

#include "lumo/lang/wgsl/ast/module.h"

#include <utility>

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

// Keeps module-scope declarations in one ordered list and mirrors them into a list per kind. The
// Add methods push to both lists directly, while the constructor and Copy() fill the ordered list
// first and derive the others through AppendToKindList(). Code that changes one side must change
// the other, or walks by kind and walks in order will disagree.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Module);

namespace lumo::ast {

// Linear scan in declaration order, so with duplicate names the earliest function wins. Entries
// are dereferenced without a null check, which relies on AddFunction() and AppendToKindList()
// taking only non-null functions.
const Function* FunctionList::Find(Symbol symbol) const {
    for (auto* func : *this) {
        if (func->name->symbol == symbol) {
            return func;
        }
    }
    return nullptr;
}

Module::Module(GenerationID pid, NodeID nid, const Source& src) : Base(pid, nid, src) {}

Module::Module(GenerationID pid, NodeID nid, const Source& src, VectorRef<const Node*> global_decls)
    : Base(pid, nid, src), global_declarations_(std::move(global_decls)) {
    for (auto* decl : global_declarations_) {
        // Nulls stay in the ordered list but must not reach AppendToKindList(), where a null is an
        // internal compiler error.
        if (decl == nullptr) {
            continue;
        }
        AppendToKindList(decl);
    }
}

Module::~Module() = default;

void Module::AddFunction(const Function* func) {
    LUMO_ASSERT(func);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(func, generation_id);
    // The two pushes belong together and keep both lists in the same relative order. Nothing looks
    // for an earlier entry, so adding the same node twice would list it twice.
    global_declarations_.Push(func);
    functions_.Push(func);
}

void Module::AddGlobalVariable(const Variable* var) {
    LUMO_ASSERT(var);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(var, generation_id);
    global_declarations_.Push(var);
    global_variables_.Push(var);
}

void Module::AddTypeDecl(const TypeDecl* type) {
    LUMO_ASSERT(type);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(type, generation_id);
    global_declarations_.Push(type);
    type_decls_.Push(type);
}

void Module::AddEnable(const Enable* enable) {
    LUMO_ASSERT(enable);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(enable, generation_id);
    global_declarations_.Push(enable);
    enables_.Push(enable);
}

void Module::AddRequires(const ast::Requires* req) {
    LUMO_ASSERT(req);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(req, generation_id);
    global_declarations_.Push(req);
    requires_.Push(req);
}

void Module::AddDiagnosticDirective(const DiagnosticDirective* directive) {
    LUMO_ASSERT(directive);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(directive, generation_id);
    global_declarations_.Push(directive);
    diagnostic_directives_.Push(directive);
}

void Module::AddConstAssert(const ConstAssert* assertion) {
    LUMO_ASSERT(assertion);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(assertion, generation_id);
    global_declarations_.Push(assertion);
    const_asserts_.Push(assertion);
}

void Module::AppendToKindList(const Node* decl) {
    // The cases name base classes, so a Struct and an Alias both land in the list of type
    // declarations. A new kind of declaration needs its own list, a case here, an Add method and a
    // Clear() in Copy().
    Switch(
        decl,
        [&](const TypeDecl* type) {
            LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(type, generation_id);
            type_decls_.Push(type);
        },
        [&](const Function* func) {
            LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(func, generation_id);
            functions_.Push(func);
        },
        [&](const Variable* var) {
            LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(var, generation_id);
            global_variables_.Push(var);
        },
        [&](const DiagnosticDirective* diagnostic) {
            LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(diagnostic, generation_id);
            diagnostic_directives_.Push(diagnostic);
        },
        [&](const Enable* enable) {
            LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(enable, generation_id);
            enables_.Push(enable);
        },
        [&](const ast::Requires* req) {
            LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(req, generation_id);
            requires_.Push(req);
        },
        [&](const ConstAssert* assertion) {
            LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(assertion, generation_id);
            const_asserts_.Push(assertion);
        },  //
        LUMO_ICE_ON_NO_MATCH);
}

const Module* Module::Clone(CloneContext& ctx) const {
    // The module is the one node filled after creation: Copy() adds the cloned declarations.
    auto* out = const_cast<Module*>(ctx.dst->Create<Module>(ctx.dst->source));
    // Copy() works on the module already created, so the same path also serves a destination that
    // has declarations of its own.
    out->Copy(ctx, this);
    return out;
}

void Module::Copy(CloneContext& ctx, const Module* src) {
    // Only the ordered list is cloned. The lists of kinds hold the same pointers, so they are
    // derived from the result and not cloned themselves.
    ctx.Clone(global_declarations_, src->global_declarations_);

    // Declarations that transforms added to this module while the clone ran may already be in the
    // lists of kinds; rebuilding from the final order lists each one once, in that order.
    type_decls_.Clear();
    functions_.Clear();
    global_variables_.Clear();
    diagnostic_directives_.Clear();
    enables_.Clear();
    requires_.Clear();
    const_asserts_.Clear();
    // If A was already here and B and C were cloned in, the ordered list is A, B, C. Without the
    // clearing above, this pass would list A a second time under its kind.
    for (auto* decl : global_declarations_) {
        // Stricter than the constructor, which passes over null entries.
        if (decl == nullptr) {
            LUMO_ICE() << "src global declaration was nullptr";
        }
        AppendToKindList(decl);
    }
}

}  // namespace lumo::ast
