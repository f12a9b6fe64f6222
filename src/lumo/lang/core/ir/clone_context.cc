// The clone context.
#include "lumo/lang/core/ir/clone_context.h"

namespace lumo::core::ir {

CloneContext::CloneContext(Module& module) : ir(module) {}

CloneContext::~CloneContext() = default;

}  // namespace lumo::core::ir
