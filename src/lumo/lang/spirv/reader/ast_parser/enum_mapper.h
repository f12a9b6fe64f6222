// lumo::spirv::reader::ast_parser::EnumMapper: SPIR-V enumerants to the compiler's enumerations.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_ENUM_MAPPER_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_ENUM_MAPPER_H_

#include <cstdint>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/spirv/reader/ast_parser/fail_stream.h"
#include "lumo/lang/wgsl/ast/pipeline_stage.h"

namespace lumo::spirv::reader::ast_parser {

/// Maps the SPIR-V storage classes, builtins, image dimensions, execution models and image formats
/// that WGSL can express. Any other value fails through the failure stream (the message ends with
/// the value in decimal) and yields the operation's fallback; callers learn of the failure only
/// through the parser's success flag.
class EnumMapper {
  public:
    explicit EnumMapper(const FailStream& fail_stream);
    ~EnumMapper();

    /// UniformConstant (textures, samplers) is kUndefined without failure; fallback kUndefined.
    core::AddressSpace MapStorageClass(uint32_t storage_class);
    /// Position and FragCoord both give kPosition; fallback kUndefined.
    core::BuiltinValue MapBuiltin(uint32_t builtin);
    /// Fallback kNone; the value is printed signed.
    core::type::TextureDimension MapDim(uint32_t dim, bool arrayed);
    /// Vertex, Fragment and GLCompute; fallback kNone.
    ast::PipelineStage MapExecutionModel(uint32_t model);
    /// Unknown is kUndefined without failure; fallback kUndefined; the value is printed signed.
    core::TexelFormat MapImageFormat(uint32_t format);

  private:
    FailStream fail_stream_;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_ENUM_MAPPER_H_
