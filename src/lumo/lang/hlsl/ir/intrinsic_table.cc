// The HLSL dialect's intrinsic table as the builtin calls hand it out.
#include "lumo/lang/hlsl/ir/intrinsic_table.h"

#include "lumo/lang/core/intrinsic/table_data.h"

namespace lumo::hlsl::ir {
namespace {

constexpr core::intrinsic::IntrinsicEntry kHlslNoOverloads{0, 0};
const core::intrinsic::TableData kHlslEmptyTable{
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
    kHlslNoOverloads,
};

}  // namespace

const core::intrinsic::TableData& HlslIntrinsicTable() {
    return kHlslEmptyTable;
}

}  // namespace lumo::hlsl::ir
