// The reader's second pre-pass: each sampler that shares its (set, binding) with an image or a
// buffer (as the split of a combined image-sampler leaves it) takes the next free binding.

#include "lumo/lang/spirv/reader/ast_parser/resolve_binding_conflicts.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"

namespace lumo::spirv::reader::ast_parser {

// Moves samplers off the descriptor slots they share with other resources by patching the Binding
// literal in the SPIR-V words. A first walk over the variables collects those with both a set and
// a binding and records the highest binding per set. A second walk picks new numbers for the
// conflicting samplers, and a last one copies the instructions and overwrites one word in each
// chosen decoration. A failure gives empty words and a prefixed error.
PrePassResult ResolveBindingConflicts(std::vector<uint32_t> words) {
    // Only a sampler can move.
    if (!PrePassHasOpcode(words, static_cast<uint32_t>(spv::Op::OpTypeSampler))) {
        return {std::move(words), {}};
    }
    const std::string kPrefix = "resolve binding conflicts: ";
    std::string build_error;
    auto module = SpirvModule::Build(kReaderTargetEnv, words, &build_error);
    if (module == nullptr) {
        return {{}, kPrefix + build_error};
    }
    struct Resource {
        const SpirvInstruction* variable;
        uint32_t set;
        const SpirvDecoration* binding;
        bool is_sampler;
    };
    std::vector<std::vector<SpirvDecoration>> decorations;  // Keeps the records alive.
    // There is at most one entry per instruction walked, so the outer vector does not reallocate
    // while Resource::binding points into its elements.
    decorations.reserve(module->types_values().size());
    std::vector<Resource> resources;
    std::map<uint32_t, uint32_t> max_binding;  // Per set.
    for (const SpirvInstruction* inst : module->types_values()) {
        if (inst->opcode() != spv::Op::OpVariable) {
            continue;
        }
        decorations.push_back(module->GetDecorations(inst->result_id()));
        const SpirvDecoration* set = nullptr;
        const SpirvDecoration* binding = nullptr;
        for (const SpirvDecoration& decoration : decorations.back()) {
            // Member decorations do not describe the variable itself, and operands[0] is read
            // below.
            if (decoration.operands.empty() || decoration.member != SpirvDecoration::kNoMember) {
                continue;
            }
            if (decoration.decoration == spv::Decoration::DescriptorSet) {
                set = &decoration;
            } else if (decoration.decoration == spv::Decoration::Binding) {
                binding = &decoration;
            }
        }
        if (set == nullptr || binding == nullptr) {
            continue;
        }
        // Operand 0 of the pointer type is the storage class and operand 1 the pointee.
        const SpirvInstruction* type = module->GetDef(inst->type_id());
        const SpirvInstruction* pointee =
            type != nullptr ? module->GetDef(type->GetSingleWordInOperand(1)) : nullptr;
        // Arrays are peeled down to their element type, nested ones too, so an array of samplers
        // counts as a sampler.
        while (pointee != nullptr && (pointee->opcode() == spv::Op::OpTypeArray ||
                                      pointee->opcode() == spv::Op::OpTypeRuntimeArray)) {
            pointee = module->GetDef(pointee->GetSingleWordInOperand(0));
        }
        const bool is_sampler = pointee != nullptr && pointee->opcode() == spv::Op::OpTypeSampler;
        resources.push_back({inst, set->operands[0], binding, is_sampler});
        // A set seen for the first time starts at 0. Samplers count towards the maximum too, so a
        // new number cannot land on a binding already in use.
        uint32_t& max = max_binding[set->operands[0]];
        max = std::max(max, binding->operands[0]);
    }
    // Samplers that share their (set, binding) with an image or buffer move, in module order.
    std::unordered_map<const SpirvInstruction*, uint32_t> new_binding;  // Binding decoration.
    for (const Resource& sampler : resources) {
        if (!sampler.is_sampler) {
            continue;
        }
        // Compares the bindings as they were in the input; numbers handed out in earlier rounds
        // play no part.
        const bool conflicts =
            std::any_of(resources.begin(), resources.end(), [&](const Resource& other) {
                return !other.is_sampler && other.set == sampler.set &&
                       other.binding->operands[0] == sampler.binding->operands[0];
            });
        if (!conflicts) {
            continue;
        }
        // A binding set through a decoration group can apply to several variables, and patching it
        // would move them all, so the pass gives up with an error.
        if (sampler.binding->instruction->opcode() != spv::Op::OpDecorate ||
            sampler.binding->instruction->GetSingleWordInOperand(0) !=
                sampler.variable->result_id()) {
            return {{},
                    kPrefix + "the binding of a sampler comes from a decoration group: " +
                        module->Text(sampler.binding->instruction)};
        }
        // Raising the stored maximum keeps later samplers of the set apart: with a highest binding
        // of 5, two conflicting samplers get 6 and 7.
        new_binding[sampler.binding->instruction] = ++max_binding[sampler.set];
    }
    if (new_binding.empty()) {
        return {std::move(words), {}};
    }
    std::vector<uint32_t> body;
    for (const auto& owned : module->instructions()) {
        const std::span<const uint32_t> w = owned->words();
        const size_t start = body.size();
        body.insert(body.end(), w.begin(), w.end());
        // Looked up by instruction address, so only the very decoration chosen above is patched,
        // and the instruction lengths stay the same.
        if (auto it = new_binding.find(owned); it != new_binding.end()) {
            body[start + 3] = it->second;  // OpDecorate target Binding <value>.
        }
    }
    return {PrePassWords(words, module->id_bound(), body), {}};
}

}  // namespace lumo::spirv::reader::ast_parser
