// lumo::core::ir::ReferencedFunctions: which functions each function reaches through user calls.
#ifndef SRC_LUMO_LANG_CORE_IR_REFERENCED_FUNCTIONS_H_
#define SRC_LUMO_LANG_CORE_IR_REFERENCED_FUNCTIONS_H_

#include <functional>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"

namespace lumo::core::ir {

/// The function-reachability analysis of one module, as it was when the analysis was built.
/// Each answer is found by one walk over the reachable functions and cached for the function
/// asked about only, so memory stays linear in the calls of the program.
class ReferencedFunctions {
  public:
    using FunctionSet = Hashset<Function*, 16>;

    /// Records, for every function of @p ir, the blocks that hold user calls of it. A use of a
    /// function by anything but a user call or a return is an internal compiler error.
    explicit ReferencedFunctions(Module& ir);
    ~ReferencedFunctions();

    /// @returns the functions that @p fn calls directly or indirectly, from its body and every
    /// block nested in it; an empty set for a null @p fn. The walk keeps its own stack, so a
    /// chain of calls of any length is answered.
    const FunctionSet& TransitiveReferences(Function* fn);

  private:
    /// Calls @p callback with each function that a user call in @p fn's body or its nested
    /// blocks names (a function called from two blocks is named twice).
    void ForEachDirectCallee(Function* fn, const std::function<void(Function*)>& callback);

    /// The functions called by user calls placed directly in each block.
    Hashmap<const Block*, FunctionSet, 32> block_calls_;
    Hashmap<const Function*, FunctionSet, 8> transitive_references_;
    const FunctionSet empty_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_REFERENCED_FUNCTIONS_H_
