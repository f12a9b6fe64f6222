// The HLSL dialect's intrinsic table as the builtin calls hand it out.
#include "lumo/lang/hlsl/ir/intrinsic_table.h"

#include "lumo/lang/hlsl/intrinsic/table.h"

namespace lumo::hlsl::ir {

const core::intrinsic::TableData& HlslIntrinsicTable() {
    return intrinsic::kTableData;
}

}  // namespace lumo::hlsl::ir
