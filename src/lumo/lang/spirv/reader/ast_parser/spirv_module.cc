// Building the reader's SPIR-V module from words: parsing, sections, control flow, uses and
// decorations.

#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"

#include <algorithm>
#include <sstream>

namespace lumo::spirv::reader::ast_parser {
namespace {

struct SpirvModuleParseState {
    uint32_t id_bound = 0;
    std::vector<SpirvInstruction>* out;
    std::vector<uint32_t>* words;
    std::vector<SpirvOperand>* operands;
};

/// How many instructions @p words hold at most: the count their word counts walk through, or
/// fewer when a count is malformed (the parser then fails on it).
size_t CountInstructions(const std::vector<uint32_t>& words) {
    size_t count = 0;
    for (size_t i = 5; i < words.size(); ++count) {
        const uint32_t num_words = words[i] >> 16;
        if (num_words == 0) {
            break;
        }
        i += num_words;
    }
    return count;
}

}  // namespace

uint32_t SpirvInstruction::GetSingleWordInOperand(uint32_t i) const {
    if (i >= NumInOperands()) {
        return 0;
    }
    return words_[InOperand(i).offset];
}

std::string SpirvInstruction::GetInOperandString(uint32_t i) const {
    std::string text;
    if (i >= NumInOperands()) {
        return text;
    }
    const SpirvOperand& operand = InOperand(i);
    for (uint32_t w = 0; w < operand.num_words; ++w) {
        const uint32_t word = words_[operand.offset + w];
        for (uint32_t byte = 0; byte < 4; ++byte) {
            const char c = static_cast<char>((word >> (8 * byte)) & 0xFFu);
            if (c == 0) {
                return text;
            }
            text += c;
        }
    }
    return text;
}

bool SpirvInstruction::IsIdUse(spv_operand_type_t type) {
    switch (type) {
        case SPV_OPERAND_TYPE_ID:
        case SPV_OPERAND_TYPE_TYPE_ID:
        case SPV_OPERAND_TYPE_MEMORY_SEMANTICS_ID:
        case SPV_OPERAND_TYPE_SCOPE_ID:
        case SPV_OPERAND_TYPE_OPTIONAL_ID:
            return true;
        default:
            return false;
    }
}

SpirvModule::SpirvModule() = default;
SpirvModule::~SpirvModule() = default;

std::unique_ptr<SpirvModule> SpirvModule::Build(spv_target_env env,
                                                const std::vector<uint32_t>& words,
                                                std::string* error) {
    std::unique_ptr<SpirvModule> module(new SpirvModule());
    module->env_ = env;
    module->words_ = words;
    module->parsed_.reserve(CountInstructions(words));
    module->parsed_words_.reserve(words.size());
    module->parsed_operands_.reserve(words.size());

    spv_context context = spvContextCreate(env);
    SpirvModuleParseState state{0, &module->parsed_, &module->parsed_words_,
                                &module->parsed_operands_};
    auto on_header = [](void* user_data, spv_endianness_t, uint32_t, uint32_t, uint32_t,
                        uint32_t id_bound, uint32_t) -> spv_result_t {
        static_cast<SpirvModuleParseState*>(user_data)->id_bound = id_bound;
        return SPV_SUCCESS;
    };
    auto on_instruction = [](void* user_data,
                             const spv_parsed_instruction_t* parsed) -> spv_result_t {
        auto* parse_state = static_cast<SpirvModuleParseState*>(user_data);
        SpirvInstruction& inst = parse_state->out->emplace_back();
        inst.opcode_ = static_cast<spv::Op>(parsed->opcode);
        inst.type_id_ = parsed->type_id;
        inst.result_id_ = parsed->result_id;
        inst.index_ = static_cast<uint32_t>(parse_state->out->size() - 1);
        // The pointers are set once every instruction is parsed and the storage no longer moves.
        inst.num_words_ = parsed->num_words;
        parse_state->words->insert(parse_state->words->end(), parsed->words,
                                   parsed->words + parsed->num_words);
        inst.num_operands_ = parsed->num_operands;
        for (uint16_t i = 0; i < parsed->num_operands; ++i) {
            const spv_parsed_operand_t& operand = parsed->operands[i];
            parse_state->operands->push_back(
                SpirvOperand{operand.type, operand.offset, operand.num_words});
        }
        // The result type id and the result id lead the operand list when present.
        inst.first_in_operand_ =
            (parsed->type_id != 0 ? 1u : 0u) + (parsed->result_id != 0 ? 1u : 0u);
        return SPV_SUCCESS;
    };
    spv_diagnostic diagnostic = nullptr;
    const spv_result_t result = spvBinaryParse(context, &state, words.data(), words.size(),
                                               on_header, on_instruction, &diagnostic);
    if (result != SPV_SUCCESS) {
        if (error != nullptr) {
            *error = diagnostic != nullptr && diagnostic->error != nullptr
                         ? diagnostic->error
                         : "the SPIR-V binary could not be parsed";
        }
        spvDiagnosticDestroy(diagnostic);
        spvContextDestroy(context);
        return nullptr;
    }
    spvDiagnosticDestroy(diagnostic);
    spvContextDestroy(context);
    module->id_bound_ = state.id_bound;
    size_t word_offset = 0;
    size_t operand_offset = 0;
    module->all_.reserve(module->parsed_.size());
    for (SpirvInstruction& inst : module->parsed_) {
        inst.words_ = module->parsed_words_.data() + word_offset;
        inst.operands_ = module->parsed_operands_.data() + operand_offset;
        word_offset += inst.num_words_;
        operand_offset += inst.num_operands_;
        module->all_.push_back(&inst);
    }
    if (!module->Layout(error)) {
        return nullptr;
    }
    return module;
}

bool SpirvModule::Layout(std::string* error) {
    auto fail = [error](const SpirvInstruction& inst, const char* what) {
        if (error != nullptr) {
            std::ostringstream out;
            out << "instruction " << inst.index() << " (opcode "
                << static_cast<uint32_t>(inst.opcode()) << ") " << what;
            *error = out.str();
        }
        return false;
    };
    // Sizes the tables by instruction count, so that a wild id bound costs no memory.
    const size_t dense_limit = std::min<size_t>(id_bound_, 8 * all_.size() + 64);
    defs_.SetDenseLimit(dense_limit);
    use_counts_.SetDenseLimit(dense_limit);
    blocks_.SetDenseLimit(dense_limit);
    block_of_.assign(all_.size(), nullptr);
    SpirvFunction* function = nullptr;
    SpirvBlock* block = nullptr;
    for (const SpirvInstruction* inst : all_) {
        if (inst->result_id() != 0) {
            defs_[inst->result_id()] = inst;
        }
        for (const SpirvOperand& operand : inst->operands()) {
            if (SpirvInstruction::IsIdUse(operand.type)) {
                ++use_counts_[inst->words()[operand.offset]];
            }
        }
        const spv::Op op = inst->opcode();
        if (op == spv::Op::OpLine || op == spv::Op::OpNoLine) {
            continue;  // Kept only in the module order list.
        }
        if (function != nullptr) {
            switch (op) {
                case spv::Op::OpFunctionParameter:
                    if (block != nullptr) {
                        return fail(*inst, "is a parameter after the first block");
                    }
                    function->parameters.push_back(inst);
                    continue;
                case spv::Op::OpLabel: {
                    auto new_block = std::make_unique<SpirvBlock>();
                    new_block->label = inst;
                    block = new_block.get();
                    blocks_[inst->result_id()] = block;
                    block_of_[inst->index()] = block;
                    function->blocks.push_back(std::move(new_block));
                    continue;
                }
                case spv::Op::OpFunctionEnd:
                    function->end = inst;
                    function = nullptr;
                    block = nullptr;
                    continue;
                default:
                    break;
            }
            if (block == nullptr) {
                return fail(*inst, "is outside every block");
            }
            block->instructions.push_back(inst);
            block_of_[inst->index()] = block;
            switch (op) {
                case spv::Op::OpSelectionMerge:
                    block->merge_instruction = inst;
                    block->merge_block = inst->GetSingleWordInOperand(0);
                    break;
                case spv::Op::OpLoopMerge:
                    block->merge_instruction = inst;
                    block->merge_block = inst->GetSingleWordInOperand(0);
                    block->continue_target = inst->GetSingleWordInOperand(1);
                    break;
                case spv::Op::OpBranch:
                    block->successors.push_back(inst->GetSingleWordInOperand(0));
                    break;
                case spv::Op::OpBranchConditional:
                    block->successors.push_back(inst->GetSingleWordInOperand(1));
                    block->successors.push_back(inst->GetSingleWordInOperand(2));
                    break;
                case spv::Op::OpSwitch:
                    // Selector, default, then (literal, label) pairs.
                    block->successors.push_back(inst->GetSingleWordInOperand(1));
                    for (uint32_t i = 3; i < inst->NumInOperands(); i += 2) {
                        block->successors.push_back(inst->GetSingleWordInOperand(i));
                    }
                    break;
                default:
                    break;
            }
            continue;
        }
        switch (op) {
            case spv::Op::OpCapability:
                capabilities_.push_back(inst);
                break;
            case spv::Op::OpExtension:
                extensions_.push_back(inst);
                break;
            case spv::Op::OpExtInstImport:
                ext_inst_imports_.push_back(inst);
                break;
            case spv::Op::OpMemoryModel:
                memory_model_.push_back(inst);
                break;
            case spv::Op::OpEntryPoint:
                entry_points_.push_back(inst);
                break;
            case spv::Op::OpExecutionMode:
            case spv::Op::OpExecutionModeId:
                execution_modes_.push_back(inst);
                break;
            case spv::Op::OpString:
            case spv::Op::OpSourceExtension:
            case spv::Op::OpSource:
            case spv::Op::OpSourceContinued:
            case spv::Op::OpName:
            case spv::Op::OpMemberName:
            case spv::Op::OpModuleProcessed:
                debugs_.push_back(inst);
                break;
            case spv::Op::OpDecorate:
            case spv::Op::OpMemberDecorate:
            case spv::Op::OpDecorationGroup:
            case spv::Op::OpGroupDecorate:
            case spv::Op::OpGroupMemberDecorate:
            case spv::Op::OpDecorateId:
            case spv::Op::OpDecorateString:
            case spv::Op::OpMemberDecorateString:
                annotations_.push_back(inst);
                break;
            case spv::Op::OpFunction: {
                auto new_function = std::make_unique<SpirvFunction>();
                new_function->definition = inst;
                function = new_function.get();
                function_by_id_[inst->result_id()] = function;
                functions_.push_back(std::move(new_function));
                break;
            }
            case spv::Op::OpLabel:
            case spv::Op::OpFunctionParameter:
            case spv::Op::OpFunctionEnd:
                return fail(*inst, "is outside every function");
            default:
                types_values_.push_back(inst);
                break;
        }
    }
    if (function != nullptr) {
        return fail(*function->definition, "starts a function that has no OpFunctionEnd");
    }
    ExpandDecorations();
    return true;
}

void SpirvModule::ExpandDecorations() {
    for (const SpirvInstruction* inst : annotations_) {
        auto operand_words = [inst](uint32_t first_in_operand) {
            std::vector<uint32_t> words;
            if (first_in_operand < inst->NumInOperands()) {
                words.assign(inst->words().begin() + inst->InOperand(first_in_operand).offset,
                             inst->words().end());
            }
            return words;
        };
        switch (inst->opcode()) {
            case spv::Op::OpDecorate:
            case spv::Op::OpDecorateId:
            case spv::Op::OpDecorateString:
                decorations_[inst->GetSingleWordInOperand(0)].push_back(
                    SpirvDecoration{inst, SpirvDecoration::kNoMember,
                                    static_cast<spv::Decoration>(inst->GetSingleWordInOperand(1)),
                                    operand_words(2)});
                break;
            case spv::Op::OpMemberDecorate:
            case spv::Op::OpMemberDecorateString:
                decorations_[inst->GetSingleWordInOperand(0)].push_back(
                    SpirvDecoration{inst, inst->GetSingleWordInOperand(1),
                                    static_cast<spv::Decoration>(inst->GetSingleWordInOperand(2)),
                                    operand_words(3)});
                break;
            case spv::Op::OpGroupDecorate: {
                // A group's own decorations all precede its uses (SPIR-V 2.4, logical layout).
                const std::vector<SpirvDecoration> group =
                    decorations_[inst->GetSingleWordInOperand(0)];
                for (uint32_t i = 1; i < inst->NumInOperands(); ++i) {
                    auto& target = decorations_[inst->GetSingleWordInOperand(i)];
                    target.insert(target.end(), group.begin(), group.end());
                }
                break;
            }
            case spv::Op::OpGroupMemberDecorate: {
                const std::vector<SpirvDecoration> group =
                    decorations_[inst->GetSingleWordInOperand(0)];
                for (uint32_t i = 1; i + 1 < inst->NumInOperands(); i += 2) {
                    auto& target = decorations_[inst->GetSingleWordInOperand(i)];
                    for (SpirvDecoration decoration : group) {
                        decoration.member = inst->GetSingleWordInOperand(i + 1);
                        target.push_back(std::move(decoration));
                    }
                }
                break;
            }
            default:
                break;
        }
    }
}

const SpirvInstruction* SpirvModule::GetDef(uint32_t id) const {
    return defs_.Get(id);
}

uint32_t SpirvModule::NumUses(uint32_t id) const {
    return use_counts_.Get(id);
}

const SpirvBlock* SpirvModule::BlockOf(const SpirvInstruction* inst) const {
    // Instructions added after the build (index past all_) lie outside every block.
    const uint32_t index = inst->index();
    return index < block_of_.size() && all_[index] == inst ? block_of_[index] : nullptr;
}

const SpirvBlock* SpirvModule::GetBlock(uint32_t id) const {
    return blocks_.Get(id);
}

const SpirvFunction* SpirvModule::GetFunction(uint32_t id) const {
    auto it = function_by_id_.find(id);
    return it == function_by_id_.end() ? nullptr : it->second;
}

const SpirvInstruction* SpirvModule::GetConstant(uint32_t id) const {
    const SpirvInstruction* inst = GetDef(id);
    if (inst == nullptr) {
        return nullptr;
    }
    switch (inst->opcode()) {
        case spv::Op::OpConstantTrue:
        case spv::Op::OpConstantFalse:
        case spv::Op::OpConstant:
        case spv::Op::OpConstantComposite:
        case spv::Op::OpConstantNull:
        case spv::Op::OpSpecConstantTrue:
        case spv::Op::OpSpecConstantFalse:
        case spv::Op::OpSpecConstant:
        case spv::Op::OpSpecConstantComposite:
        case spv::Op::OpSpecConstantOp:
            return inst;
        default:
            return nullptr;
    }
}

std::optional<uint64_t> SpirvModule::GetScalarConstantBits(uint32_t id) const {
    const SpirvInstruction* inst = GetDef(id);
    if (inst == nullptr) {
        return std::nullopt;
    }
    switch (inst->opcode()) {
        case spv::Op::OpConstantTrue:
            return 1;
        case spv::Op::OpConstantFalse:
            return 0;
        case spv::Op::OpConstant: {
            if (inst->NumInOperands() == 0) {
                return std::nullopt;  // Only unvalidated words get here.
            }
            const SpirvOperand& value = inst->InOperand(0);
            uint64_t bits = inst->words()[value.offset];
            if (value.num_words > 1) {
                bits |= uint64_t{inst->words()[value.offset + 1u]} << 32;
            }
            return bits;
        }
        case spv::Op::OpConstantNull: {
            const SpirvInstruction* type = GetDef(inst->type_id());
            if (type != nullptr &&
                (type->opcode() == spv::Op::OpTypeInt || type->opcode() == spv::Op::OpTypeFloat ||
                 type->opcode() == spv::Op::OpTypeBool)) {
                return 0;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

uint32_t SpirvModule::FindOrAddPointerType(uint32_t pointee, spv::StorageClass storage_class) {
    const auto sc = static_cast<uint32_t>(storage_class);
    auto key = [](uint32_t storage, uint32_t type) { return uint64_t{storage} << 32 | type; };
    if (!pointer_types_made_) {
        pointer_types_made_ = true;
        for (const SpirvInstruction* inst : types_values_) {
            if (inst->opcode() == spv::Op::OpTypePointer) {
                // emplace keeps the first declaration of a pair.
                pointer_types_.emplace(
                    key(inst->GetSingleWordInOperand(0), inst->GetSingleWordInOperand(1)),
                    inst->result_id());
            }
        }
    }
    if (auto it = pointer_types_.find(key(sc, pointee)); it != pointer_types_.end()) {
        return it->second;
    }
    auto added = std::make_unique<AddedPointerType>(AddedPointerType{
        {},
        {(4u << 16) | static_cast<uint32_t>(spv::Op::OpTypePointer), id_bound_, sc, pointee},
        {SpirvOperand{SPV_OPERAND_TYPE_RESULT_ID, 1, 1},
         SpirvOperand{SPV_OPERAND_TYPE_STORAGE_CLASS, 2, 1},
         SpirvOperand{SPV_OPERAND_TYPE_ID, 3, 1}}});
    SpirvInstruction* inst = &added->inst;
    const uint32_t id = id_bound_++;
    inst->opcode_ = spv::Op::OpTypePointer;
    inst->result_id_ = id;
    inst->index_ = static_cast<uint32_t>(all_.size() + added_.size());
    inst->words_ = added->words;
    inst->num_words_ = 4;
    inst->operands_ = added->operands;
    inst->num_operands_ = 3;
    inst->first_in_operand_ = 1;
    // A type is declared after the types it names: place it right after the pointee.
    auto position = types_values_.end();
    if (const SpirvInstruction* def = GetDef(pointee)) {
        auto found = std::find(types_values_.begin(), types_values_.end(), def);
        if (found != types_values_.end()) {
            position = found + 1;
        }
    }
    types_values_.insert(position, inst);
    pointer_types_.emplace(key(sc, pointee), id);
    defs_[id] = inst;
    ++use_counts_[pointee];
    added_.push_back(std::move(added));
    return id;
}

std::vector<SpirvDecoration> SpirvModule::GetDecorations(uint32_t id) const {
    auto it = decorations_.find(id);
    return it == decorations_.end() ? std::vector<SpirvDecoration>{} : it->second;
}

std::string SpirvModule::Text(const SpirvInstruction* inst) const {
    if (!text_made_) {
        text_made_ = true;
        spv_context context = spvContextCreate(env_);
        spv_text text = nullptr;
        spv_diagnostic diagnostic = nullptr;
        // Without the friendly-names option ids print raw ("%5"), as `spirv-dis --raw-id`.
        if (spvBinaryToText(context, words_.data(), words_.size(),
                            SPV_BINARY_TO_TEXT_OPTION_NO_HEADER, &text,
                            &diagnostic) == SPV_SUCCESS) {
            std::string all(text->str, text->length);
            size_t start = 0;
            while (start < all.size()) {
                size_t end = all.find('\n', start);
                if (end == std::string::npos) {
                    end = all.size();
                }
                text_lines_.push_back(all.substr(start, end - start));
                start = end + 1;
            }
        }
        spvTextDestroy(text);
        spvDiagnosticDestroy(diagnostic);
        spvContextDestroy(context);
        if (text_lines_.size() != all_.size()) {
            text_lines_.clear();  // Not one line per instruction: use the fallback below.
        }
    }
    if (inst->index() < text_lines_.size()) {
        return text_lines_[inst->index()];
    }
    std::ostringstream out;
    out << "opcode " << static_cast<uint32_t>(inst->opcode());
    for (size_t i = 1; i < inst->words().size(); ++i) {
        out << " " << inst->words()[i];
    }
    return out.str();
}

}  // namespace lumo::spirv::reader::ast_parser
