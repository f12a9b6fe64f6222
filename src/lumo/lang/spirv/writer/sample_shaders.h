// Core IR modules of typical shaders, made with the IR builder, for the writer's tests and its
// benchmark: each one the kind of module the WGSL lowering hands the writer (one entry point,
// overrides substituted).
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_SAMPLE_SHADERS_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_SAMPLE_SHADERS_H_

#include <span>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/spirv/writer/common/options.h"

namespace lumo::spirv::writer::samples {

/// One sample shader.
struct SampleShader {
    /// Alphanumeric, for test names.
    const char* name;
    /// Builds the shader into an empty module.
    void (*build)(core::ir::Module& module);
    /// Adds the binding-table entries the shader needs to @p options (null when it needs none).
    void (*add_bindings)(Options& options);
};

/// @returns every sample shader: compute shaders with storage buffers, workgroup memory, loops,
/// integer division, matrices in uniform buffers and a bgra8unorm storage texture; a vertex
/// shader with dynamic indexing of a value array; fragment shaders with discard, depth output,
/// f16 inputs, texture sampling and an external texture.
std::span<const SampleShader> SampleShaders();

}  // namespace lumo::spirv::writer::samples

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_SAMPLE_SHADERS_H_
