// Marks which '<' and '>' tokens of a WGSL token list delimit template lists.

#ifndef LUMO_LANG_WGSL_READER_PARSER_CLASSIFY_TEMPLATE_ARGS_H_
#define LUMO_LANG_WGSL_READER_PARSER_CLASSIFY_TEMPLATE_ARGS_H_

#include <vector>

#include "lumo/lang/wgsl/reader/parser/token.h"

namespace lumo::wgsl::reader {

/// Follows WGSL's template-list discovery over the lexed tokens: a '<' directly after an identifier
/// or `var` opens a candidate list, which the first '>' at the same nesting depth closes. The
/// delimiters become kTemplateArgsLeft and kTemplateArgsRight; a closing ">=", ">>" or ">>=" is
/// split by re-kinding the placeholder behind it. Sources are never changed. `tokens` must end
/// with a kEndOfFile or kError token, as the lexer's output does.
void ClassifyTemplateArguments(TokenList& tokens);

}  // namespace lumo::wgsl::reader

#endif  // LUMO_LANG_WGSL_READER_PARSER_CLASSIFY_TEMPLATE_ARGS_H_
