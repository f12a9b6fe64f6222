// The root of a WGSL syntax tree: every module-scope declaration, in order and by kind.

#ifndef LUMO_LANG_WGSL_AST_MODULE_H_
#define LUMO_LANG_WGSL_AST_MODULE_H_

#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo::ast {

class ConstAssert;
class DiagnosticDirective;
class Enable;
class Requires;
class TypeDecl;
class Variable;

/// The functions of a module, searchable by name.
class FunctionList : public Vector<const Function*, 8> {
  public:
    /// @returns the first function named @p symbol (compared by symbol equality, so the symbol
    /// must belong to the same program), or null.
    const Function* Find(Symbol symbol) const;
};

/// The ordered list of every module-scope declaration, with one list per kind so that each kind
/// can be walked without class tests. Each non-null declaration is held once by the list of its
/// kind, in the relative order of `GlobalDeclarations()`. The module owns no declaration.
class Module final : public Castable<Module, Node> {
  public:
    /// An empty module.
    Module(GenerationID pid, NodeID nid, const Source& src);
    /// A module of @p global_decls (kept unchanged, null entries included); every non-null
    /// declaration also goes to the list of its kind.
    Module(GenerationID pid, NodeID nid, const Source& src, VectorRef<const Node*> global_decls);
    ~Module() override;

    /// An empty module made at the destination's current source, then filled by Copy(). Unlike
    /// other nodes the module takes its node id before its declarations are cloned.
    const Module* Clone(CloneContext& ctx) const override;

    /// Clones @p src's declarations after those already in this module (with the edits registered
    /// for @p src's declaration list), then rebuilds the lists of kinds from the final order.
    void Copy(CloneContext& ctx, const Module* src);

    /// Adds a function. Internal compiler error for a null or foreign one.
    void AddFunction(const Function* func);
    /// Adds a module-scope `var`, `const` or `override`.
    void AddGlobalVariable(const Variable* var);
    /// Adds a structure or alias.
    void AddTypeDecl(const TypeDecl* type);
    /// Adds an `enable` directive.
    void AddEnable(const Enable* enable);
    /// Adds a `requires` directive.
    void AddRequires(const ast::Requires* req);
    /// Adds a `diagnostic` directive.
    void AddDiagnosticDirective(const DiagnosticDirective* directive);
    /// Adds a module-scope `const_assert`.
    void AddConstAssert(const ConstAssert* assertion);

    const Vector<const Node*, 64>& GlobalDeclarations() const { return global_declarations_; }
    const Vector<const TypeDecl*, 16>& TypeDecls() const { return type_decls_; }
    const FunctionList& Functions() const { return functions_; }
    const Vector<const Variable*, 32>& GlobalVariables() const { return global_variables_; }
    const Vector<const DiagnosticDirective*, 8>& DiagnosticDirectives() const {
        return diagnostic_directives_;
    }
    const Vector<const Enable*, 8>& Enables() const { return enables_; }
    const Vector<const ast::Requires*, 8>& Requires() const { return requires_; }
    const Vector<const ConstAssert*, 8>& ConstAsserts() const { return const_asserts_; }

  private:
    /// Appends @p decl to the list of its kind only. A class that no list takes, or a null
    /// declaration, is an internal compiler error.
    void AppendToKindList(const Node* decl);

    Vector<const Node*, 64> global_declarations_;
    Vector<const TypeDecl*, 16> type_decls_;
    FunctionList functions_;
    Vector<const Variable*, 32> global_variables_;
    Vector<const DiagnosticDirective*, 8> diagnostic_directives_;
    Vector<const Enable*, 8> enables_;
    Vector<const ast::Requires*, 8> requires_;
    Vector<const ConstAssert*, 8> const_asserts_;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_MODULE_H_
