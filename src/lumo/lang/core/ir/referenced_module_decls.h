// lumo::core::ir::ReferencedModuleDecls: which module-scope declarations each function needs.
#ifndef SRC_LUMO_LANG_CORE_IR_REFERENCED_MODULE_DECLS_H_
#define SRC_LUMO_LANG_CORE_IR_REFERENCED_MODULE_DECLS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/unique_vector.h"

namespace lumo::core::ir {

/// The analysis of the root-block instructions (variables, overrides and the expressions that
/// compute their initializers) that functions reach, as the module was when it was built. Each
/// declaration comes with the declarations it depends on.
class ReferencedModuleDecls {
  public:
    using DeclList = UniqueVector<Instruction*, 16>;

    /// Records, for each root-block instruction with a result, the blocks outside the root block
    /// that use it. A workgroup array sized by an override expression also makes every block
    /// that uses the array (the root block included) need the expression.
    explicit ReferencedModuleDecls(Module& ir);
    ~ReferencedModuleDecls();

    /// @returns the declarations @p fn needs: those used in its body, its nested blocks and the
    /// functions it calls, and, for a compute entry point, those that compute its workgroup size.
    const DeclList& TransitiveReferences(Function* fn);

  private:
    /// Adds to @p result what @p block and the blocks and callees it reaches need.
    void GetTransitiveReferences(Block* block, DeclList& result);

    Hashmap<const Block*, DeclList, 32> block_decls_;
    Hashmap<const Function*, DeclList, 8> transitive_decls_;
};

/// Adds @p decl and, transitively, the producers of its operands to @p decls; a constant-
/// expression if also brings the instructions of both its blocks. SET is
/// ReferencedModuleDecls::DeclList or Hashset<const Instruction*, 32> (the two made in the .cc).
template <typename SET>
void AddDeclWithDependencies(Instruction* decl, SET& decls);

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_REFERENCED_MODULE_DECLS_H_
