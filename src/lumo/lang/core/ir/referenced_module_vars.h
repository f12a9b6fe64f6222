// lumo::core::ir::ReferencedModuleVars: which module-scope variables each function uses.
#ifndef SRC_LUMO_LANG_CORE_IR_REFERENCED_MODULE_VARS_H_
#define SRC_LUMO_LANG_CORE_IR_REFERENCED_MODULE_VARS_H_

#include <functional>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/unique_vector.h"

namespace lumo::core::ir {

/// Records, for the module-scope variables a filter accepts, the blocks that use them, and
/// answers which of them a function uses directly or through the functions it calls.
class ReferencedModuleVars {
  public:
    /// The ordered set of variables of one answer.
    using VarSet = UniqueVector<Var*, 16>;

    /// Walks the root block of @p ir in order and records, for each Var that @p filter accepts,
    /// every block in which its result is used.
    ReferencedModuleVars(Module& ir, const std::function<bool(const Var*)>& filter);
    ~ReferencedModuleVars();

    /// @returns the accepted variables used in @p func's body, its nested blocks and, through
    /// user calls, every function it calls, each once, in first-seen order: a block's own
    /// variables in declaration order, then those met while walking its instructions.
    const VarSet& TransitiveReferences(Function* func);

  private:
    Module& ir_;
    Hashmap<const Block*, VarSet, 32> block_to_direct_vars_;
    Hashmap<const Function*, VarSet, 8> transitive_references_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_REFERENCED_MODULE_VARS_H_
