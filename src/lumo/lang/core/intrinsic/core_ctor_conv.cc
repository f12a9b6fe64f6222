// Names of the core value constructors and conversions.
#include "lumo/lang/core/intrinsic/core_table.h"

namespace lumo::core::intrinsic {

// Turns a CtorConv value into its printed name through a switch whose cases return string
// literals, so the returned view stays valid for the whole run of the program. The switch has no
// default, which lets a compiler that checks enum switches point out an enumerator that is in the
// generated list but has no name here.
std::string_view ToString(CtorConv value) {
    switch (value) {
        case CtorConv::kI32:
            return "i32";
        case CtorConv::kU32:
            return "u32";
        case CtorConv::kF32:
            return "f32";
        case CtorConv::kF16:
            return "f16";
        case CtorConv::kBool:
            return "bool";
        case CtorConv::kVec2:
            return "vec2";
        case CtorConv::kVec3:
            return "vec3";
        case CtorConv::kVec4:
            return "vec4";
        case CtorConv::kMat2x2:
            return "mat2x2";
        case CtorConv::kMat2x3:
            return "mat2x3";
        case CtorConv::kMat2x4:
            return "mat2x4";
        case CtorConv::kMat3x2:
            return "mat3x2";
        case CtorConv::kMat3x3:
            return "mat3x3";
        case CtorConv::kMat3x4:
            return "mat3x4";
        case CtorConv::kMat4x2:
            return "mat4x2";
        case CtorConv::kMat4x3:
            return "mat4x3";
        case CtorConv::kMat4x4:
            return "mat4x4";
        case CtorConv::kSubgroupMatrixLeft:
            return "subgroup_matrix_left";
        case CtorConv::kSubgroupMatrixRight:
            return "subgroup_matrix_right";
        case CtorConv::kSubgroupMatrixResult:
            return "subgroup_matrix_result";
        case CtorConv::kNone:
            return "<none>";
    }
    // Reached by a value that names no enumerator, such as static_cast<CtorConv>(21), which an
    // enum with a fixed underlying type can hold.
    return "<unknown>";
}

}  // namespace lumo::core::intrinsic
