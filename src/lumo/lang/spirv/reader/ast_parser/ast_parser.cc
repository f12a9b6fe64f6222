// The SPIR-V module parser: validation, pre-passes, the in-memory module, and the fixed order of
// the conversion steps.

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/function.h"
#include "lumo/lang/spirv/reader/ast_parser/resolve_binding_conflicts.h"
#include "lumo/lang/spirv/reader/ast_parser/split_combined_image_sampler.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/module.h"

namespace lumo::spirv::reader::ast_parser {

bool ValidateWords(const std::vector<uint32_t>& words, const spvtools::MessageConsumer& consumer) {
    spvtools::SpirvTools tools(kReaderTargetEnv);
    spvtools::ValidatorOptions quick;
    quick.SetFriendlyNames(false);
    if (tools.Validate(words.data(), words.size(), quick)) {
        return true;
    }
    tools.SetMessageConsumer(consumer);
    return tools.Validate(words);
}

ASTParser::ASTParser(const std::vector<uint32_t>& words, ValidationKind validation)
    : words_(words),
      fail_stream_(&success_flag_, &error_text_),
      namer_(fail_stream_),
      enum_mapper_(fail_stream_),
      validation_(validation) {
    tools_consumer_ = [this](spv_message_level_t level, const char*, const spv_position_t& position,
                             const char* message) {
        switch (level) {
            case SPV_MSG_WARNING:
            case SPV_MSG_INFO:
                return;
            case SPV_MSG_FATAL:
            case SPV_MSG_INTERNAL_ERROR:
            case SPV_MSG_ERROR:
            case SPV_MSG_DEBUG:
                break;
        }
        fail_stream_.Fail() << "line:" << position.index << ": " << message;
    };
}

ASTParser::~ASTParser() = default;

bool ASTParser::ParseModule() {
    return ParseDeclarations() && EmitAllFunctions();
}

bool ASTParser::ParseDeclarations() {
    if (!success_flag_) {
        return false;
    }
    if (validation_ == ValidationKind::kValidate) {
        if (!ValidateWords(words_, tools_consumer_)) {
            // The validator's messages reached the error text through the consumer.
            success_flag_ = false;
            return false;
        }
    }
    if (!RunPrePasses() || !BuildInternalRepresentation() || !RegisterLineNumbers() ||
        !RegisterExtInstImports() || !RegisterNames()) {
        return false;
    }
    if (!FindWorkgroupSizeBuiltin() || !CollectEntryPoints()) {
        return false;
    }
    if (!RegisterHandleUsage() || !ConvertModuleTypes() || !CheckModulePointers()) {
        return false;
    }
    if (!EmitOverrides() || !DeclareModuleVariables()) {
        return false;
    }
    return success_flag_;
}

bool ASTParser::RunPrePasses() {
    // Both passes write new words; the module, its positions and its texts are those of the
    // final words. A module they cannot handle fails with a message of their own. The words go
    // through each pass and come back, rewritten or as they were: a module a pass leaves alone
    // is not copied.
    for (auto pass : {SplitCombinedImageSamplers, ResolveBindingConflicts}) {
        PrePassResult result = pass(std::move(words_));
        if (!result.error.empty()) {
            return fail_stream_.Fail() << result.error;
        }
        words_ = std::move(result.words);
    }
    return true;
}

bool ASTParser::BuildInternalRepresentation() {
    if (!success_flag_) {
        return false;
    }
    // The module keeps the words (words() reads them there from now on).
    module_ = SpirvModule::Build(kReaderTargetEnv, std::move(words_), nullptr);
    if (module_ == nullptr) {
        return fail_stream_.Fail()
               << "internal error: couldn't build the internal representation of the module";
    }
    // Sized once for every id of the module (SymbolOf() grows it for ids added later).
    id_symbols_.resize(module_->id_bound());
    // The namer's table is bounded by the module's size, as the module's own tables are.
    namer_.ReserveIds(static_cast<uint32_t>(std::min<size_t>(
        module_->id_bound(), 8 * module_->instructions().size() + 64)));
    // Callees first: a depth-first walk over the calls, in module order.
    std::unordered_map<const SpirvFunction*, bool> visited;
    std::function<void(const SpirvFunction*)> visit = [&](const SpirvFunction* function) {
        if (visited[function]) {
            return;
        }
        visited[function] = true;
        for (const auto& block : function->blocks) {
            for (const SpirvInstruction* inst : block->instructions) {
                if (inst->opcode() == spv::Op::OpFunctionCall) {
                    if (const SpirvFunction* callee =
                            module_->GetFunction(inst->GetSingleWordInOperand(0))) {
                        visit(callee);
                    }
                }
            }
        }
        callee_first_functions_.push_back(function);
    };
    for (const auto& function : module_->functions()) {
        visit(function.get());
    }
    return success_flag_;
}

bool ASTParser::RegisterLineNumbers() {
    if (!success_flag_) {
        return false;
    }
    uint32_t count = 0;
    bool in_line = false;
    Source::Location line_location;
    instruction_sources_.clear();
    instruction_sources_.reserve(module_->instructions().size());
    for (const auto& inst : module_->instructions()) {
        ++count;
        if (inst->opcode() == spv::Op::OpLine) {
            in_line = true;
            line_location.line = inst->GetSingleWordInOperand(1);
            line_location.column = inst->GetSingleWordInOperand(2);
        } else if (inst->opcode() == spv::Op::OpNoLine) {
            in_line = false;
        }
        instruction_sources_.push_back(in_line ? line_location : Source::Location{count, 0});
    }
    return true;
}

bool ASTParser::RegisterExtInstImports() {
    if (!success_flag_) {
        return false;
    }
    for (const SpirvInstruction* import : module_->ext_inst_imports()) {
        const std::string name = import->GetInOperandString(0);
        if (name == "GLSL.std.450") {
            glsl_import_ids_.insert(import->result_id());
        } else if (name.rfind("NonSemantic.", 0) == 0) {
            ignored_import_ids_.insert(import->result_id());
        } else {
            return fail_stream_.Fail() << "Unrecognized extended instruction set: " << name;
        }
    }
    return true;
}

bool ASTParser::EmitAllFunctions() {
    if (!success_flag_) {
        return false;
    }
    for (const SpirvFunction* function : callee_first_functions_) {
        if (!success_flag_) {
            return false;
        }
        // One emitter per entry point of an entry-point function: the first emits the inner
        // function (and, later, each its wrapper).
        auto it = entry_points_by_function_.find(function->result_id());
        if (it == entry_points_by_function_.end()) {
            FunctionEmitter emitter(*this, *function);
            if (!emitter.EmitFunction()) {
                return false;
            }
            continue;
        }
        for (const EntryPointInfo& ep : it->second) {
            FunctionEmitter emitter(*this, *function, &ep);
            if (!emitter.EmitFunction()) {
                return false;
            }
        }
    }
    return success_flag_;
}

void ASTParser::Enable(wgsl::Extension extension) {
    if (enabled_extensions_.Add(extension)) {
        auto* node = builder_.Create<ast::Extension>(Source{}, extension);
        builder_.AST().AddEnable(
            builder_.Create<ast::Enable>(Source{}, lumo::Vector<const ast::Extension*, 1>{node}));
    }
}

Source ASTParser::GetSourceForInst(const SpirvInstruction* inst) const {
    // Instructions added after the build lie past the module's list and have no place in it.
    const uint32_t index = inst->index();
    if (index >= instruction_sources_.size() || module_->instructions()[index] != inst) {
        return Source{};
    }
    const Source::Location& at = instruction_sources_[index];
    return Source{Source::Range{at, at}};
}

bool ASTParser::IsGlslExtInst(const SpirvInstruction& inst) const {
    return inst.opcode() == spv::Op::OpExtInst &&
           glsl_import_ids_.count(inst.GetSingleWordInOperand(0)) != 0;
}

bool ASTParser::IsIgnoredExtInst(const SpirvInstruction& inst) const {
    return inst.opcode() == spv::Op::OpExtInst &&
           ignored_import_ids_.count(inst.GetSingleWordInOperand(0)) != 0;
}

}  // namespace lumo::spirv::reader::ast_parser
