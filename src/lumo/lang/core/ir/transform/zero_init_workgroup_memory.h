// core.ZeroInitWorkgroupMemory: compute entry points zero their workgroup variables first.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_ZERO_INIT_WORKGROUP_MEMORY_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_ZERO_INIT_WORKGROUP_MEMORY_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// WGSL gives every workgroup variable the zero value, which neither SPIR-V nor HLSL does for
/// workgroup memory. At the top of each compute entry point this inserts stores of zero into every
/// workgroup variable the entry point reaches (directly or through the functions it calls), spread
/// over the invocations by local_invocation_index, then one workgroupBarrier. Stores that cover
/// more elements than the workgroup has invocations become a loop striding by the workgroup size;
/// the others an `if` on the local index. Atomics are zeroed with atomicStore. An entry point
/// without a local_invocation_index parameter gets one ("lumo_local_index"). Other entry points,
/// and compute entry points that reach no workgroup variable, are left unchanged.
/// Overrides must have been substituted: a workgroup size or array count that is not constant is
/// an internal compiler error. @returns the validation failure, else success.
Result<SuccessType> ZeroInitWorkgroupMemory(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_ZERO_INIT_WORKGROUP_MEMORY_H_
