// The reader's pre-passes: combined image-samplers split into images and samplers, and the new
// samplers moved off their images' bindings.

#include "lumo/lang/spirv/reader/ast_parser/split_combined_image_sampler.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

constexpr uint32_t kUniformConstant = static_cast<uint32_t>(spv::StorageClass::UniformConstant);

// Appends one instruction (opcode and operand words) to @p out.
void EmitInst(std::vector<uint32_t>& out, spv::Op op, const std::vector<uint32_t>& operands) {
    out.push_back((static_cast<uint32_t>(operands.size() + 1) << 16) | static_cast<uint32_t>(op));
    out.insert(out.end(), operands.begin(), operands.end());
}

// A pointer (variable or parameter) to a combined image-sampler, and its new sampler pointer.
struct SplitPointer {
    uint32_t sampler_id = 0;
    uint32_t sampled_image_type = 0;
};

// The two loads that replace a load of a combined image-sampler.
struct SplitLoad {
    uint32_t image_load = 0;
    uint32_t sampler_load = 0;
    uint32_t sampled_image_type = 0;
};

struct CombinedType {
    uint32_t image_type = 0;
    uint32_t image_ptr = 0;
};

}  // namespace

PrePassResult SplitCombinedImageSamplers(const std::vector<uint32_t>& words) {
    const std::string kPrefix = "split combined image-samplers: ";
    std::string build_error;
    auto module = SpirvModule::Build(kReaderTargetEnv, words, &build_error);
    if (module == nullptr) {
        return {{}, kPrefix + build_error};
    }
    auto type_of_def = [&](uint32_t id) -> const SpirvInstruction* { return module->GetDef(id); };

    // The UniformConstant pointer types of the module, by pointee.
    std::unordered_map<uint32_t, uint32_t> uc_pointer_to;
    uint32_t sampler_type = 0;
    for (const SpirvInstruction* inst : module->types_values()) {
        if (inst->opcode() == spv::Op::OpTypePointer &&
            inst->GetSingleWordInOperand(0) == kUniformConstant) {
            uc_pointer_to.emplace(inst->GetSingleWordInOperand(1), inst->result_id());
        } else if (inst->opcode() == spv::Op::OpTypeSampler && sampler_type == 0) {
            sampler_type = inst->result_id();
        }
    }
    // Pointers to combined image-samplers (or to arrays of them).
    std::unordered_map<uint32_t, CombinedType> combined_ptr_types;
    for (const SpirvInstruction* inst : module->types_values()) {
        if (inst->opcode() != spv::Op::OpTypePointer ||
            inst->GetSingleWordInOperand(0) != kUniformConstant) {
            continue;
        }
        const SpirvInstruction* pointee = type_of_def(inst->GetSingleWordInOperand(1));
        if (pointee == nullptr) {
            continue;
        }
        if (pointee->opcode() == spv::Op::OpTypeArray ||
            pointee->opcode() == spv::Op::OpTypeRuntimeArray) {
            const SpirvInstruction* element = type_of_def(pointee->GetSingleWordInOperand(0));
            if (element != nullptr && element->opcode() == spv::Op::OpTypeSampledImage) {
                return {{},
                        kPrefix + "arrays of combined image-samplers are not supported: " +
                            module->Text(inst)};
            }
        }
        if (pointee->opcode() == spv::Op::OpTypeSampledImage) {
            combined_ptr_types[inst->result_id()].image_type = pointee->GetSingleWordInOperand(0);
        }
    }
    if (combined_ptr_types.empty()) {
        return {words, {}};
    }

    uint32_t next_id = module->id_bound();
    // New type declarations, emitted right after a combined pointer type (module order), so a
    // new type always follows the types it names.
    std::vector<uint32_t> combined_in_order;
    for (const SpirvInstruction* inst : module->types_values()) {
        if (combined_ptr_types.count(inst->result_id()) != 0) {
            combined_in_order.push_back(inst->result_id());
        }
    }
    std::unordered_map<uint32_t, std::vector<uint32_t>> types_after;
    if (sampler_type == 0) {
        sampler_type = next_id++;
        EmitInst(types_after[combined_in_order.front()], spv::Op::OpTypeSampler, {sampler_type});
    }
    uint32_t sampler_ptr = 0;
    for (uint32_t ptr : combined_in_order) {
        CombinedType& combined = combined_ptr_types[ptr];
        auto& out = types_after[ptr];
        if (auto it = uc_pointer_to.find(combined.image_type); it != uc_pointer_to.end()) {
            combined.image_ptr = it->second;
        } else {
            combined.image_ptr = next_id++;
            uc_pointer_to[combined.image_type] = combined.image_ptr;
            EmitInst(out, spv::Op::OpTypePointer,
                     {combined.image_ptr, kUniformConstant, combined.image_type});
        }
        if (sampler_ptr == 0) {
            if (auto it = uc_pointer_to.find(sampler_type); it != uc_pointer_to.end()) {
                sampler_ptr = it->second;
            } else {
                sampler_ptr = next_id++;
                uc_pointer_to[sampler_type] = sampler_ptr;
                EmitInst(out, spv::Op::OpTypePointer,
                         {sampler_ptr, kUniformConstant, sampler_type});
            }
        }
    }

    // The pointers to split: variables and function parameters of a combined pointer type.
    std::unordered_map<uint32_t, SplitPointer> split_pointers;
    for (const SpirvInstruction* inst : module->types_values()) {
        if (inst->opcode() == spv::Op::OpVariable &&
            combined_ptr_types.count(inst->type_id()) != 0) {
            split_pointers[inst->result_id()] = {
                next_id++, type_of_def(inst->type_id())->GetSingleWordInOperand(1)};
        }
    }
    // Function types of functions that take a combined image-sampler, old id to new id.
    std::map<std::vector<uint32_t>, uint32_t> function_types;
    for (const SpirvInstruction* inst : module->types_values()) {
        if (inst->opcode() == spv::Op::OpTypeFunction) {
            std::vector<uint32_t> key(inst->words().begin() + 2, inst->words().end());
            function_types.emplace(key, inst->result_id());
        }
    }
    std::vector<uint32_t> new_function_types;
    std::unordered_map<uint32_t, uint32_t> function_type_of;  // OpFunction id -> new type
    for (const auto& function : module->functions()) {
        bool changed = false;
        std::vector<uint32_t> key{function->definition->type_id()};
        for (const SpirvInstruction* param : function->parameters) {
            const SpirvInstruction* type = type_of_def(param->type_id());
            if (type != nullptr && type->opcode() == spv::Op::OpTypeSampledImage) {
                return {{},
                        kPrefix +
                            "combined image-sampler parameters passed by value are not "
                            "supported: " +
                            module->Text(param)};
            }
            if (auto it = combined_ptr_types.find(param->type_id());
                it != combined_ptr_types.end()) {
                split_pointers[param->result_id()] = {next_id++, type->GetSingleWordInOperand(1)};
                key.push_back(it->second.image_ptr);
                key.push_back(sampler_ptr);
                changed = true;
            } else {
                key.push_back(param->type_id());
            }
        }
        if (!changed) {
            continue;
        }
        auto [it, added] = function_types.emplace(key, 0);
        if (added) {
            it->second = next_id++;
            std::vector<uint32_t> operands{it->second};
            operands.insert(operands.end(), key.begin(), key.end());
            EmitInst(new_function_types, spv::Op::OpTypeFunction, operands);
        }
        function_type_of[function->result_id()] = it->second;
    }

    // Loads of split pointers, and a check that nothing else uses them.
    std::unordered_map<uint32_t, SplitLoad> split_loads;
    for (const auto& owned : module->instructions()) {
        const SpirvInstruction* inst = owned.get();
        for (uint32_t i = 0; i < inst->NumInOperands(); ++i) {
            const SpirvOperand& operand = inst->InOperand(i);
            if (!SpirvInstruction::IsIdUse(operand.type)) {
                continue;
            }
            const uint32_t id = inst->words()[operand.offset];
            auto split = split_pointers.find(id);
            if (split == split_pointers.end()) {
                continue;
            }
            switch (inst->opcode()) {
                case spv::Op::OpLoad:
                    split_loads[inst->result_id()] = {next_id, next_id + 1,
                                                      split->second.sampled_image_type};
                    next_id += 2;
                    break;
                case spv::Op::OpFunctionCall:
                case spv::Op::OpName:
                case spv::Op::OpDecorate:
                case spv::Op::OpDecorateId:
                case spv::Op::OpDecorateString:
                case spv::Op::OpGroupDecorate:
                case spv::Op::OpEntryPoint:
                    break;
                default:
                    return {{},
                            kPrefix + "unsupported use of a combined image-sampler: " +
                                module->Text(inst)};
            }
        }
    }
    for (const auto& owned : module->instructions()) {
        const SpirvInstruction* inst = owned.get();
        if (inst->opcode() != spv::Op::OpPhi) {
            continue;
        }
        for (uint32_t i = 0; i < inst->NumInOperands(); ++i) {
            if (split_loads.count(inst->GetSingleWordInOperand(i)) != 0) {
                return {
                    {},
                    kPrefix + "a combined image-sampler reaches an OpPhi: " + module->Text(inst)};
            }
        }
    }

    auto image_type_of_sampled = [&](uint32_t sampled_image_type) {
        return type_of_def(sampled_image_type)->GetSingleWordInOperand(0);
    };
    std::vector<uint32_t> body;
    bool function_types_written = false;
    for (const auto& owned : module->instructions()) {
        const SpirvInstruction* inst = owned.get();
        const std::vector<uint32_t>& w = inst->words();
        switch (inst->opcode()) {
            case spv::Op::OpName:
            case spv::Op::OpDecorate:
            case spv::Op::OpDecorateId:
            case spv::Op::OpDecorateString: {
                const uint32_t target = inst->GetSingleWordInOperand(0);
                if (split_loads.count(target) != 0) {
                    continue;  // The load's id is gone.
                }
                body.insert(body.end(), w.begin(), w.end());
                auto split = split_pointers.find(target);
                if (split != split_pointers.end() && inst->opcode() != spv::Op::OpName) {
                    // The sampler shares every decoration (set, binding, ...) of the original.
                    const size_t start = body.size();
                    body.insert(body.end(), w.begin(), w.end());
                    body[start + 1] = split->second.sampler_id;
                }
                continue;
            }
            case spv::Op::OpGroupDecorate:
            case spv::Op::OpEntryPoint: {
                std::vector<uint32_t> out(w.begin(), w.end());
                const uint32_t first = inst->opcode() == spv::Op::OpGroupDecorate
                                           ? 1
                                           : 3;  // Execution model, function, name, interface.
                for (uint32_t i = first; i < inst->NumInOperands(); ++i) {
                    auto split = split_pointers.find(inst->GetSingleWordInOperand(i));
                    if (split != split_pointers.end()) {
                        out.push_back(split->second.sampler_id);
                    }
                }
                out[0] = (static_cast<uint32_t>(out.size()) << 16) | (w[0] & 0xFFFFu);
                body.insert(body.end(), out.begin(), out.end());
                continue;
            }
            case spv::Op::OpVariable:
            case spv::Op::OpFunctionParameter: {
                auto split = split_pointers.find(inst->result_id());
                if (split == split_pointers.end()) {
                    break;
                }
                std::vector<uint32_t> out(w.begin(), w.end());
                out[1] = combined_ptr_types[inst->type_id()].image_ptr;
                body.insert(body.end(), out.begin(), out.end());
                out[1] = sampler_ptr;
                out[2] = split->second.sampler_id;
                body.insert(body.end(), out.begin(), out.end());
                continue;
            }
            case spv::Op::OpFunction: {
                if (!function_types_written) {
                    function_types_written = true;
                    body.insert(body.end(), new_function_types.begin(), new_function_types.end());
                }
                auto it = function_type_of.find(inst->result_id());
                if (it == function_type_of.end()) {
                    break;
                }
                std::vector<uint32_t> out(w.begin(), w.end());
                out[4] = it->second;
                body.insert(body.end(), out.begin(), out.end());
                continue;
            }
            case spv::Op::OpLoad: {
                auto load = split_loads.find(inst->result_id());
                if (load == split_loads.end()) {
                    break;
                }
                const uint32_t pointer = inst->GetSingleWordInOperand(0);
                EmitInst(body, spv::Op::OpLoad,
                         {image_type_of_sampled(load->second.sampled_image_type),
                          load->second.image_load, pointer});
                EmitInst(
                    body, spv::Op::OpLoad,
                    {sampler_type, load->second.sampler_load, split_pointers[pointer].sampler_id});
                continue;
            }
            case spv::Op::OpFunctionCall: {
                std::vector<uint32_t> out(w.begin(), w.begin() + 4);  // Type, result, callee.
                for (uint32_t i = 1; i < inst->NumInOperands(); ++i) {
                    const uint32_t arg = inst->GetSingleWordInOperand(i);
                    out.push_back(arg);
                    if (auto split = split_pointers.find(arg); split != split_pointers.end()) {
                        out.push_back(split->second.sampler_id);
                    }
                }
                out[0] = (static_cast<uint32_t>(out.size()) << 16) | (w[0] & 0xFFFFu);
                // A split load passed on (by value) is rebuilt like any other use below.
                std::vector<uint32_t> before;
                for (size_t i = 4; i < out.size(); ++i) {
                    if (auto load = split_loads.find(out[i]); load != split_loads.end()) {
                        const uint32_t rebuilt = next_id++;
                        EmitInst(before, spv::Op::OpSampledImage,
                                 {load->second.sampled_image_type, rebuilt, load->second.image_load,
                                  load->second.sampler_load});
                        out[i] = rebuilt;
                    }
                }
                body.insert(body.end(), before.begin(), before.end());
                body.insert(body.end(), out.begin(), out.end());
                continue;
            }
            default:
                break;
        }
        // Any other use of a split load gets an OpSampledImage of its own right before it: Vulkan
        // wants each OpSampledImage in the block of its consumer.
        std::vector<uint32_t> out(w.begin(), w.end());
        std::unordered_map<uint32_t, uint32_t> rebuilt_ids;
        for (uint32_t i = 0; i < inst->NumInOperands(); ++i) {
            const SpirvOperand& operand = inst->InOperand(i);
            if (!SpirvInstruction::IsIdUse(operand.type)) {
                continue;
            }
            auto load = split_loads.find(w[operand.offset]);
            if (load == split_loads.end()) {
                continue;
            }
            auto [rebuilt, added] = rebuilt_ids.emplace(load->first, 0);
            if (added) {
                rebuilt->second = next_id++;
                EmitInst(body, spv::Op::OpSampledImage,
                         {load->second.sampled_image_type, rebuilt->second, load->second.image_load,
                          load->second.sampler_load});
            }
            out[operand.offset] = rebuilt->second;
        }
        body.insert(body.end(), out.begin(), out.end());
        if (auto extra = types_after.find(inst->result_id());
            extra != types_after.end() && inst->opcode() == spv::Op::OpTypePointer) {
            body.insert(body.end(), extra->second.begin(), extra->second.end());
        }
    }
    return {PrePassWords(words, next_id, body), {}};
}

}  // namespace lumo::spirv::reader::ast_parser
