// lumo::spirv::writer::Output: the SPIR-V words and the workgroup facts of a compute entry point.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_OUTPUT_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_OUTPUT_H_

#include <cstdint>
#include <vector>

namespace lumo::spirv::writer {

/// What the writer produces. A default Output has no words and a zeroed workgroup_info.
struct Output {
    /// The workgroup facts of a compute entry point; all zero for other stages.
    struct WorkgroupInfo {
        uint32_t x = 0;
        uint32_t y = 0;
        uint32_t z = 0;
        /// Bytes taken by the module-scope workgroup variables.
        uint64_t storage_size = 0;
    };

    /// The finished SPIR-V binary.
    std::vector<uint32_t> spirv;
    WorkgroupInfo workgroup_info;
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_OUTPUT_H_
