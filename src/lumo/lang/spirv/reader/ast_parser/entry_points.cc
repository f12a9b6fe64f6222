// The WorkgroupSize builtin constant and the entry-point records: wrapper and inner names, stage,
// interface variables and workgroup size. Also the WGSL identifier test.

#include <algorithm>
#include <unordered_map>

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/unicode/unicode.h"

namespace lumo::spirv::reader::ast_parser {

// Turns the module's OpEntryPoint instructions into records kept per function id, and reads the
// constant that may set the workgroup size. FindWorkgroupSizeBuiltin has to run before
// CollectEntryPoints, which takes a zero constant_id in wgsize_builtin_ to mean that no such
// constant exists. Both return false at once when success_flag_ is already false, and both report
// problems through fail_stream_. IsWgslIdentifier needs no parser state; CollectEntryPoints uses
// it to refuse a name before any record is built from it.
bool IsWgslIdentifier(std::string_view text) {
    if (text.empty() || text == "_" || text.rfind("__", 0) == 0) {
        return false;
    }
    bool first = true;
    while (!text.empty()) {
        auto [code_point, length] = utf8::Decode(text);
        if (length == 0) {
            // A malformed sequence decodes as code point 0, which no identifier holds.
            return false;
        }
        // '_' is not XID_Start, so the first position tests for it separately; XID_Continue
        // already contains it. Digits are XID_Continue but not XID_Start: "x1" passes, while "1x"
        // fails on its first code point.
        const bool ok = first
                            ? (static_cast<uint32_t>(code_point) == '_' || code_point.IsXIDStart())
                            : code_point.IsXIDContinue();
        if (!ok) {
            return false;
        }
        first = false;
        // The step is in bytes, not characters: "\xC3\xA9" is consumed as one code point of length
        // 2. The zero-length case has returned above, so the loop always advances.
        text.remove_prefix(length);
    }
    return true;
}

bool ASTParser::FindWorkgroupSizeBuiltin() {
    if (!success_flag_) {
        return false;
    }
    // The operand tests run in order, so the third operand is read only once the decoration is
    // known to be BuiltIn; other decorations may have no operand there. The loop does not stop at
    // a match, so the last matching decoration sets the id.
    for (const SpirvInstruction* inst : module_->annotations()) {
        if (inst->opcode() == spv::Op::OpDecorate &&
            inst->GetSingleWordInOperand(1) == static_cast<uint32_t>(spv::Decoration::BuiltIn) &&
            inst->GetSingleWordInOperand(2) == static_cast<uint32_t>(spv::BuiltIn::WorkgroupSize)) {
            wgsize_builtin_.constant_id = inst->GetSingleWordInOperand(0);
        }
    }
    // A module without the decoration is no failure; constant_id stays 0 and LocalSize decides the
    // size later.
    if (wgsize_builtin_.constant_id == 0) {
        return true;
    }
    const SpirvInstruction* composite = module_->GetDef(wgsize_builtin_.constant_id);
    if (composite == nullptr) {
        return fail_stream_.Fail() << "Invalid WorkgroupSize builtin value";
    }
    if (composite->opcode() != spv::Op::OpSpecConstantComposite &&
        composite->opcode() != spv::Op::OpConstantComposite) {
        return fail_stream_.Fail() << "Invalid WorkgroupSize builtin.  Expected 3-element "
                                      "OpSpecConstantComposite or OpConstantComposite:  "
                                   << module_->Text(composite);
    }
    wgsize_builtin_.type_id = composite->type_id();
    const SpirvInstruction* type = module_->GetDef(wgsize_builtin_.type_id);
    // For a vector type the first operand is the component type's id. An undefined type leaves 0
    // here instead of failing.
    wgsize_builtin_.component_type_id = type != nullptr ? type->GetSingleWordInOperand(0) : 0;
    // Components may share an id: a composite of %51 %52 %52, with %51 = 16 and %52 = 1, records
    // ids 51, 52, 52 and values 16, 1, 1.
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t component_id = composite->GetSingleWordInOperand(i);
        const SpirvInstruction* component = module_->GetDef(component_id);
        // The value is read straight from the instruction's literal, so a component must be a
        // plain scalar constant. An OpSpecConstantOp is refused because its operands are an
        // operation and ids, not a value.
        if (component == nullptr ||
            (component->opcode() != spv::Op::OpSpecConstant &&
             component->opcode() != spv::Op::OpConstant) ||
            component->NumInOperands() != 1) {
            fail_stream_.Fail() << "invalid component " << i << " of workgroupsize ";
            if (component == nullptr) {
                // Continues the message begun above, so the component index and the reason form
                // one text.
                return fail_stream_ << "no definition";
            }
            return fail_stream_ << module_->Text(component);
        }
        wgsize_builtin_.component_ids[i] = component_id;
        wgsize_builtin_.component_values[i] = component->GetSingleWordInOperand(0);
    }
    return true;
}

bool ASTParser::CollectEntryPoints() {
    if (!success_flag_) {
        return false;
    }
    // Collected first and keyed by function id, so that each entry point below can look up its
    // function's size. A repeated LocalSize for one function overwrites the earlier one.
    std::unordered_map<uint32_t, WorkgroupDims> local_sizes;
    for (const SpirvInstruction* mode : module_->execution_modes()) {
        if (mode->opcode() != spv::Op::OpExecutionMode ||
            mode->GetSingleWordInOperand(1) !=
                static_cast<uint32_t>(spv::ExecutionMode::LocalSize)) {
            continue;
        }
        // The five operands are the function id, the mode and the three sizes; the count is
        // checked before operands 2 to 4 are read.
        if (mode->NumInOperands() != 5) {
            return fail_stream_.Fail()
                   << "invalid LocalSize execution mode: " << module_->Text(mode);
        }
        local_sizes[mode->GetSingleWordInOperand(0)] =
            WorkgroupDims{mode->GetSingleWordInOperand(2), mode->GetSingleWordInOperand(3),
                          mode->GetSingleWordInOperand(4)};
    }

    for (const SpirvInstruction* entry_point : module_->entry_points()) {
        const uint32_t model = entry_point->GetSingleWordInOperand(0);
        const uint32_t function_id = entry_point->GetSingleWordInOperand(1);
        EntryPointInfo info;
        info.name = entry_point->GetInOperandString(2);
        if (!IsWgslIdentifier(info.name)) {
            fail_stream_.Fail() << "entry point name is not a valid WGSL identifier: " << info.name;
            // Leaves the loop rather than the method; the failure just recorded makes the final
            // return false. Records of earlier entry points stay in the map.
            break;
        }
        // Indexing creates an empty list for a function seen for the first time, and that
        // emptiness marks the record that emits the inner function.
        auto& records = entry_points_by_function_[function_id];
        if (records.empty()) {
            info.emits_inner = true;
            info.inner_name = namer_.TakeDerivedName(info.name);
        } else {
            // Entry points "a" and "b" on one function both call "a_1", so the body is emitted
            // once.
            info.inner_name = records.front().inner_name;
        }
        LUMO_ASSERT(!info.inner_name.empty());
        LUMO_ASSERT(info.name != info.inner_name);

        // Operands 0 to 2 are the execution model, the function and the name; interface ids start
        // at 3.
        for (uint32_t i = 3; i < entry_point->NumInOperands(); ++i) {
            const uint32_t var_id = entry_point->GetSingleWordInOperand(i);
            const SpirvInstruction* var = module_->GetDef(var_id);
            if (var == nullptr) {
                continue;
            }
            auto add_once = [var_id](lumo::Vector<uint32_t, 8>& list) {
                for (uint32_t existing : list) {
                    if (existing == var_id) {
                        return;
                    }
                }
                list.Push(var_id);
            };
            switch (static_cast<spv::StorageClass>(var->GetSingleWordInOperand(0))) {
                case spv::StorageClass::Input:
                    add_once(info.inputs);
                    break;
                case spv::StorageClass::Output:
                    add_once(info.outputs);
                    break;
                default:
                    break;
            }
        }
        // Makes the order independent of how the module lists its interface: %22 %21 becomes 21,
        // 22.
        std::sort(info.inputs.begin(), info.inputs.end());
        std::sort(info.outputs.begin(), info.outputs.end());

        // An unsupported model records a failure and yields kNone, but the loop goes on, so later
        // entry points are still examined and reported.
        info.stage = enum_mapper_.MapExecutionModel(model);
        if (info.stage == ast::PipelineStage::kCompute) {
            if (wgsize_builtin_.constant_id != 0) {
                // The WorkgroupSize builtin wins over LocalSize.
                info.workgroup_size = WorkgroupDims{wgsize_builtin_.component_values[0],
                                                    wgsize_builtin_.component_values[1],
                                                    wgsize_builtin_.component_values[2]};
            } else if (auto it = local_sizes.find(function_id); it != local_sizes.end()) {
                // A compute entry point with neither source of a size keeps 0, 0, 0.
                info.workgroup_size = it->second;
            }
        }
        records.push_back(std::move(info));
    }
    return success_flag_;
}

}  // namespace lumo::spirv::reader::ast_parser
