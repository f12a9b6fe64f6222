// The entry-point record, the workgroup-size constant and the WGSL identifier test of the SPIR-V
// reader.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_ENTRY_POINT_INFO_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_ENTRY_POINT_INFO_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumo/lang/wgsl/ast/pipeline_stage.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::spirv::reader::ast_parser {

/// A compute workgroup size; all zero when none is known.
struct WorkgroupDims {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
};

/// One OpEntryPoint as WGSL will show it: a wrapper function `name` with the stage, calling the
/// inner function `inner_name` that holds the SPIR-V function's body.
struct EntryPointInfo {
    std::string name;
    ast::PipelineStage stage = ast::PipelineStage::kNone;
    /// True for the first record of its function: emitting it also emits the inner function.
    bool emits_inner = false;
    /// Never empty, never equal to `name`.
    std::string inner_name;
    /// Interface variables of storage class Input, ascending, without duplicates.
    lumo::Vector<uint32_t, 8> inputs;
    /// Interface variables of storage class Output, ascending, without duplicates.
    lumo::Vector<uint32_t, 8> outputs;
    WorkgroupDims workgroup_size;
};

/// The constant decorated BuiltIn WorkgroupSize, with the values of its three components (for a
/// specialization constant, its default).
struct WorkgroupSizeBuiltin {
    /// 0 when the module has none.
    uint32_t constant_id = 0;
    uint32_t type_id = 0;
    uint32_t component_type_id = 0;
    std::array<uint32_t, 3> component_ids = {0, 0, 0};
    std::array<uint32_t, 3> component_values = {0, 0, 0};
};

/// The WGSL identifier rule (WGSL 15.5) without the reserved words: not empty, not "_", no "__"
/// prefix, '_' or XID_Start first, XID_Continue after; malformed UTF-8 is never an identifier.
bool IsWgslIdentifier(std::string_view text);

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_ENTRY_POINT_INFO_H_
