// lumo::spirv::reader::ast_parser::ASTParser: the state of one SPIR-V module parse and its driver.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_AST_PARSER_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_AST_PARSER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/enum_mapper.h"
#include "lumo/lang/spirv/reader/ast_parser/fail_stream.h"
#include "lumo/lang/spirv/reader/ast_parser/namer.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/text/string_stream.h"
#include "spirv-tools/libspirv.hpp"

namespace lumo::spirv::reader::ast_parser {

/// Whether ParseModule() runs the SPIRV-Tools validator first. Only tests skip it, to reach the
/// reader's own messages for input the validator would reject.
enum class ValidationKind : uint8_t {
    kValidate,
    kSkipValidationForTesting,
};

/// One parse of one SPIR-V module into a WGSL syntax tree. Every step reports failures through
/// one failure stream; after the first failure every later step answers false at once, so the
/// first message starts the error text.
class ASTParser {
  public:
    explicit ASTParser(const std::vector<uint32_t>& words,
                       ValidationKind validation = ValidationKind::kValidate);
    ~ASTParser();
    ASTParser(const ASTParser&) = delete;
    ASTParser& operator=(const ASTParser&) = delete;

    /// Validates, runs the pre-passes, builds the module and converts it, in a fixed order. True
    /// means the builder holds the complete syntax tree. Run once.
    bool ParseModule();

    ProgramBuilder& builder() { return builder_; }
    Namer& namer() { return namer_; }
    EnumMapper& enum_mapper() { return enum_mapper_; }
    FailStream& fail_stream() { return fail_stream_; }
    bool success() const { return success_flag_; }
    std::string error() const { return error_text_.str(); }
    /// Turns SPIRV-Tools messages into failures ("line:" + index + ": " + text); warnings and
    /// infos are dropped.
    const spvtools::MessageConsumer& tools_consumer() const { return tools_consumer_; }
    /// The words the module was built from: the input after the pre-passes.
    const std::vector<uint32_t>& words() const { return words_; }
    /// Null until the module is built.
    SpirvModule* module() { return module_.get(); }

    /// Every function, each after all the functions it calls; otherwise in module order.
    const std::vector<const SpirvFunction*>& callee_first_functions() const {
        return callee_first_functions_;
    }
    /// The source of @p inst: its OpLine position, or its 1-based position in the module (OpLine
    /// and OpNoLine counted) with column 0; empty for an instruction without an entry.
    Source GetSourceForInst(const SpirvInstruction* inst) const;
    /// True for an OpExtInst of the imported "GLSL.std.450" set.
    bool IsGlslExtInst(const SpirvInstruction& inst) const;
    /// True for an OpExtInst of an imported "NonSemantic." set; such instructions are skipped.
    bool IsIgnoredExtInst(const SpirvInstruction& inst) const;

    /// Adds an enable directive for @p extension the first time it is asked for; the conversion
    /// steps ask for "f16", "clip_distances" and "dual_source_blending".
    void Enable(wgsl::Extension extension);

    // The steps of ParseModule(), public for their tests.
    bool BuildInternalRepresentation();
    bool RegisterLineNumbers();
    bool RegisterExtInstImports();
    bool RegisterNames();
    bool EmitAllFunctions();

  private:
    bool RunPrePasses();

    std::vector<uint32_t> words_;
    ProgramBuilder builder_;
    bool success_flag_ = true;
    StringStream error_text_;
    FailStream fail_stream_;
    spvtools::MessageConsumer tools_consumer_;
    Namer namer_;
    EnumMapper enum_mapper_;
    ValidationKind validation_;
    std::unique_ptr<SpirvModule> module_;

    std::vector<const SpirvFunction*> callee_first_functions_;
    std::unordered_map<const SpirvInstruction*, Source::Location> instruction_sources_;
    std::unordered_set<uint32_t> glsl_import_ids_;
    std::unordered_set<uint32_t> ignored_import_ids_;
    Hashset<wgsl::Extension, 4> enabled_extensions_;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_AST_PARSER_H_
