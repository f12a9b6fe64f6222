// ASTParser::RegisterNames: entry-point names, debug names and struct member names go to the
// namer before anything else asks it for a name.

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"

namespace lumo::spirv::reader::ast_parser {

bool ASTParser::RegisterNames() {
    if (!success_flag_) {
        return false;
    }
    // Entry points first, so they get the plainest forms. Their names stay taken even when the
    // function's name differs (sanitized, or a second entry point on the same function).
    for (const SpirvInstruction* entry_point : module_->entry_points()) {
        const uint32_t function_id = entry_point->GetSingleWordInOperand(1);
        const std::string name = entry_point->GetInOperandString(2);
        if (!IsWgslIdentifier(name)) {
            return fail_stream_.Fail()
                   << "entry point name is not a valid WGSL identifier: " << name;
        }
        namer_.SuggestName(function_id, name);
        if (!namer_.IsNameTaken(name) && !namer_.ReserveName(name)) {
            return false;
        }
    }
    for (const SpirvInstruction* debug : module_->debugs()) {
        if (debug->opcode() == spv::Op::OpName) {
            const std::string name = debug->GetInOperandString(1);
            if (!name.empty()) {
                namer_.SuggestName(debug->GetSingleWordInOperand(0), name);
            }
        } else if (debug->opcode() == spv::Op::OpMemberName) {
            const std::string name = debug->GetInOperandString(2);
            if (!name.empty()) {
                namer_.SuggestMemberName(debug->GetSingleWordInOperand(0),
                                         debug->GetSingleWordInOperand(1), name);
            }
        }
    }
    for (const SpirvInstruction* type : module_->types_values()) {
        if (type->opcode() == spv::Op::OpTypeStruct) {
            namer_.CompleteMemberNames(type->result_id(), type->NumInOperands());
        }
    }
    return true;
}

}  // namespace lumo::spirv::reader::ast_parser
