// Private pieces shared by the uniform and storage decomposition passes.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_ACCESS_COMMON_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_ACCESS_COMMON_H_

#include <cstdint>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/utils/containers/hashmap.h"

namespace lumo::hlsl::writer::raise::detail {

/// The key of a helper function: helpers read or write one variable's buffer, so the same type
/// in two variables gets two helpers.
struct VarTypeKey {
    const core::ir::Var* var = nullptr;
    const core::type::Type* type = nullptr;

    bool operator==(const VarTypeKey& other) const {
        return var == other.var && type == other.type;
    }
    lumo::HashCode HashCode() const { return Hash(var, type); }
};

/// The value of an integer (or floating, truncated toward zero) constant index as u32; integers
/// keep their low 32 bits.
inline uint32_t ConstantAsU32(const core::ir::Constant* c) {
    return static_cast<uint32_t>(c->Value()->ValueAs<int64_t>());
}

}  // namespace lumo::hlsl::writer::raise::detail

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_ACCESS_COMMON_H_
