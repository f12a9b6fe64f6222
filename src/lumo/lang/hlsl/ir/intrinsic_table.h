// The HLSL dialect's intrinsic table as the builtin calls hand it out.
#ifndef SRC_LUMO_LANG_HLSL_IR_INTRINSIC_TABLE_H_
#define SRC_LUMO_LANG_HLSL_IR_INTRINSIC_TABLE_H_

namespace lumo::core::intrinsic {
struct TableData;
}

namespace lumo::hlsl::ir {

/// @returns the dialect's table (lumo::hlsl::intrinsic::kTableData): the overloads of every HLSL
/// builtin, free functions and methods alike.
const core::intrinsic::TableData& HlslIntrinsicTable();

}  // namespace lumo::hlsl::ir

#endif  // SRC_LUMO_LANG_HLSL_IR_INTRINSIC_TABLE_H_
