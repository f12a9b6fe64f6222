// core.PreparePushConstants: one block structure holds every push constant a shader reads.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_PREPARE_PUSH_CONSTANTS_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_PREPARE_PUSH_CONSTANTS_H_

#include <cstdint>
#include <map>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/result/result.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo::core::type {
class Type;
}

namespace lumo::core::ir::transform {

/// The push constants the backend adds to the user's.
struct PreparePushConstantsConfig {
    struct InternalConstant {
        Symbol name;
        const core::type::Type* type = nullptr;
    };

    /// By byte offset in the push-constant block, ascending.
    std::map<uint32_t, InternalConstant> internal_constants;

    /// Adds a constant at @p offset; an offset already present keeps its first entry.
    void AddInternalConstant(uint32_t offset, Symbol name, const core::type::Type* type) {
        internal_constants.emplace(offset, InternalConstant{name, type});
    }
};

/// Where the pass put the push constants. Valid as long as the module.
struct PushConstantLayout {
    /// The module-scope variable of the push-constant structure; null when there was nothing to
    /// do.
    Var* var = nullptr;
    /// Byte offset of each internal constant to its member index.
    Hashmap<uint32_t, uint32_t, 4> offset_to_index;

    /// @returns the member index of the internal constant at @p offset, which must have been
    /// added ("LUMO_ASSERT(itr)" otherwise).
    uint32_t IndexOf(uint32_t offset) const {
        auto* itr = offset_to_index.Get(offset);
        LUMO_ASSERT(itr);
        return *itr;
    }
};

/// With internal constants in @p config, gathers the module's push-constant variable (as member
/// "user_constant" at offset 0) and the internal constants (at their offsets, ascending) into
/// one block structure held by a new variable "lumo_push_constants" appended to the root block;
/// uses of the user's variable become accesses of member 0. An empty config changes nothing.
/// Two push-constant variables and an internal offset that overlaps the member before it are
/// internal compiler errors.
/// @returns the layout, or the validation hook's failure unchanged.
Result<PushConstantLayout> PreparePushConstants(Module& ir,
                                                const PreparePushConstantsConfig& config);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_PREPARE_PUSH_CONSTANTS_H_
