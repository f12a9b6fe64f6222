// lumo::inspector::Override: a pipeline-overridable constant as the inspector reports it.

#ifndef LUMO_LANG_WGSL_INSPECTOR_OVERRIDE_H_
#define LUMO_LANG_WGSL_INSPECTOR_OVERRIDE_H_

#include <cstdint>
#include <string>

#include "lumo/lang/wgsl/sem/binding_point.h"

namespace lumo::inspector {

/// One `override` declaration. Velt keys an override by its decimal id when `is_id_specified`
/// holds and by its name otherwise, and keeps overrides with and without a default value apart by
/// `is_initialized`.
struct Override {
    /// The scalar type; the values are part of the interface.
    enum class Type : uint32_t {
        kBool = 0,
        kFloat32 = 1,
        kUint32 = 2,
        kInt32 = 3,
        kFloat16 = 4,
    };

    /// The declared name.
    std::string name;
    /// The id the resolver gave the override: the one written with `@id`, or one it allocated.
    OverrideId id;
    Type type = Type::kBool;
    /// The declaration has an initializer (a default value).
    bool is_initialized = false;
    /// The declaration carries an `@id` attribute.
    bool is_id_specified = false;
};

}  // namespace lumo::inspector

#endif  // LUMO_LANG_WGSL_INSPECTOR_OVERRIDE_H_
