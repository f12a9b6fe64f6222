// lumo::spirv::reader::ast_parser::Parse: SPIR-V words to a resolved, lowered WGSL program.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_PARSE_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_PARSE_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/spirv/reader/options.h"
#include "lumo/lang/wgsl/program/program.h"

namespace lumo::spirv::reader::ast_parser {

/// Parses @p words and lowers the result: what ParseAndResolve(), then Lower() give, with one
/// resolve where it can (ResolveAndLowerParsed()). The program is valid, or carries at least one
/// error diagnostic. When that program failed to evaluate a const-expression (an error of
/// diag::OriginKind::kConstantEvaluation) and the module has instructions computing from
/// constants alone, the words are converted again with ConstantOperandsKind::kInVariables, and
/// that program is the result, valid or with the messages of what still refuses the module. A
/// module refused for any other reason is converted once. @p validation skips the SPIRV-Tools
/// validator for words that passed it already. @p converted_again, when given, says whether the
/// second conversion ran.
Program Parse(const std::vector<uint32_t>& words,
              const Options& options,
              ValidationKind validation = ValidationKind::kValidate,
              bool* converted_again = nullptr);

/// The first half of Parse(): the module parse, the reader's directives, and the first resolve
/// with ReaderAllowedFeatures(). A parse failure gives an unresolved, invalid program whose last
/// diagnostic is one error with an empty source holding the parser's whole error text.
/// @p validation skips the SPIRV-Tools validator for tests only.
Program ParseAndResolve(const std::vector<uint32_t>& words,
                        const Options& options,
                        ValidationKind validation = ValidationKind::kValidate);

/// ParseAndResolve() after the module parse: @p parser has run ParseModule(); its result (a
/// failure, or the syntax tree) becomes the program. Takes the parser's builder.
Program ResolveParsed(ASTParser& parser, bool parsed, const Options& options);

/// The result of ParseModule() (@p parsed) as a program: the syntax tree with the reader's
/// directives, not resolved; or the parse failure as ParseAndResolve() gives it. Takes the
/// parser's builder: nothing of the parser is needed afterwards, so it can be destroyed before
/// the resolve.
Program TakeParsed(ASTParser& parser, bool parsed, const Options& options);

/// Parse() after TakeParsed(): @p unresolved is its program for the parse result @p parsed, which
/// comes back as it is for a failed parse. With @p take_again, which must give the same program
/// as TakeParsed() did (a conversion of the same words), @p unresolved is released before the
/// single resolve, and made again by it only when that resolve cannot stand for the chain.
/// @p resolved_once, when given, says whether the single resolve did.
Program ResolveAndLowerTaken(Program unresolved,
                             bool parsed,
                             const Options& options,
                             const std::function<Program()>& take_again = {},
                             bool* resolved_once = nullptr);

/// Parse() after the module parse: @p parser has run ParseModule() with the result @p parsed.
/// When the chain would only fold lets, the folds are decided from the syntax and made while the
/// program is cloned for its one resolve, which is then the final one; otherwise
/// Lower(ResolveParsed()). Either way the program is the one Lower(ResolveParsed()) gives. Takes
/// the parser's builder. @p resolved_once, when given, says whether the single resolve did.
Program ResolveAndLowerParsed(ASTParser& parser,
                              bool parsed,
                              const Options& options,
                              bool* resolved_once = nullptr);

/// The second half of Parse(): the reader's chain of lowering transforms over a resolved
/// program. An invalid @p program comes back as it is.
Program Lower(Program program);

/// The features of the first resolve: @p features plus "quorvex_disable_uniformity_analysis",
/// "dual_source_blending" and "clip_distances" (the reader enables them for its own needs);
/// never "f16", which only the caller can allow.
wgsl::AllowedFeatures ReaderAllowedFeatures(const wgsl::AllowedFeatures& features);

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_PARSE_H_
