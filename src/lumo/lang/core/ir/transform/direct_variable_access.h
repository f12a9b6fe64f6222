// core.DirectVariableAccess: replaces pointer (and optionally handle) parameters of functions by
// direct accesses to the memory they point into, forking one variant per argument shape.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_DIRECT_VARIABLE_ACCESS_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_DIRECT_VARIABLE_ACCESS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Which parameters the pass removes besides pointers into storage, uniform and workgroup
/// memory, which it always removes.
struct DirectVariableAccessOptions {
    /// Pointers into the private address space.
    bool private_pointers = false;
    /// Pointers into the function address space.
    bool function_pointers = false;
    /// Parameters of handle type (textures and samplers); each argument must be a load of a
    /// module-scope variable.
    bool handle_parameters = false;
};

/// Replaces every function of @p ir that has such a parameter by variants, one per distinct
/// shape of the arguments its calls pass (the root variable, or the pointer type of a
/// function-local root, and the structure members and dynamic indices of the access chain; index
/// values do not count). A variant reads a module-scope root directly, takes a function-local
/// root as a parameter "<name>_root", and takes the chain's dynamic indices (converted to u32) as
/// one array<u32, N> parameter "<name>_indices". Calls are redirected to their variant; variants
/// keep the name of their function and take its place in the function list, in creation order;
/// forked functions that no call reaches are removed.
/// @returns success; the pass has no failure of its own.
Result<SuccessType> DirectVariableAccess(Module& ir, const DirectVariableAccessOptions& options);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_DIRECT_VARIABLE_ACCESS_H_
