// lumo::ast::transform::BindingPointHash: the hasher of the transforms' maps keyed by binding
// point.
#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_BINDING_POINT_HASH_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_BINDING_POINT_HASH_H_

#include <cstddef>
#include <cstdint>

#include "lumo/lang/wgsl/sem/binding_point.h"

namespace lumo::ast::transform {

/// Hashes a BindingPoint for std::unordered_map and std::unordered_set.
struct BindingPointHash {
    size_t operator()(const BindingPoint& bp) const {
        // Both halves in full: a group above 0xFFFF must not alias another point.
        return static_cast<size_t>((uint64_t{bp.group} << 32) | bp.binding);
    }
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_BINDING_POINT_HASH_H_
