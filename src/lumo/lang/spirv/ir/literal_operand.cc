// lumo::spirv::ir::LiteralOperand: a constant that SPIR-V takes as a literal number, not an id.
#include "lumo/lang/spirv/ir/literal_operand.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::ir::LiteralOperand);

namespace lumo::spirv::ir {

LiteralOperand::LiteralOperand(const core::constant::Value* value) : Base(value) {}

LiteralOperand::~LiteralOperand() = default;

LiteralOperand* LiteralOperand::Clone(core::ir::CloneContext&) {
    return this;
}

}  // namespace lumo::spirv::ir
