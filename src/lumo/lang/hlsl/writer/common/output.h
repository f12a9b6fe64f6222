// lumo::hlsl::writer::Output: the HLSL text and the facts about it that the Direct3D backends
// need (entry points, workgroup size and storage, use of the vertex and instance index).
#ifndef SRC_LUMO_LANG_HLSL_WRITER_COMMON_OUTPUT_H_
#define SRC_LUMO_LANG_HLSL_WRITER_COMMON_OUTPUT_H_

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace lumo::hlsl::writer {

/// The pipeline stage of an entry point as the output lists it.
enum class PipelineStage : uint8_t {
    kVertex = 0,
    kFragment = 1,
    kCompute = 2,
};

/// What the writer produces. A default Output is all empty and zero.
struct Output {
    /// One entry point of the text.
    struct EntryPoint {
        std::string name;
        PipelineStage stage = PipelineStage::kVertex;
    };

    /// The workgroup facts of a compute entry point; all zero for other stages.
    struct WorkgroupInfo {
        uint32_t x = 0;
        uint32_t y = 0;
        uint32_t z = 0;
        /// Bytes taken by the module-scope workgroup variables.
        uint64_t storage_size = 0;
    };

    /// The HLSL text.
    std::string hlsl;
    /// The entry points, in the order the text defines them.
    std::vector<EntryPoint> entry_points;
    /// The indices into the array-length uniform that the text reads (the AST road only).
    std::unordered_set<uint32_t> used_array_length_from_uniform_indices;
    WorkgroupInfo workgroup_info;
    /// An entry-point input is the vertex index.
    bool uses_vertex_index = false;
    /// An entry-point input is the instance index.
    bool uses_instance_index = false;
};

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_COMMON_OUTPUT_H_
