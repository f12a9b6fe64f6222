// "Did you mean" suggestions and the edit distance behind them.
#ifndef LUMO_UTILS_TEXT_SUGGEST_ALTERNATIVES_H_
#define LUMO_UTILS_TEXT_SUGGEST_ALTERNATIVES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "lumo/utils/containers/vector.h"
#include "lumo/utils/text/styled_text.h"
#include "lumo/utils/text/text_style.h"

namespace lumo {

struct SuggestAlternativeOptions {
    /// Written before every name.
    std::string_view prefix;
    /// Whether to list every valid name after the suggestion.
    bool list_possible_values = true;
    /// The style of the names.
    TextStyle alternatives_style = style::kCode;
};

/// @returns the Levenshtein distance of @p a and @p b (insertion, deletion, substitution cost 1).
size_t EditDistance(std::string_view a, std::string_view b);

/// Appends to @p out a suggestion for @p received among @p names: "Did you mean <name>?" for the
/// first closest name at a distance below 5 (only for names of 1 to 63 characters), then, when
/// asked, "Possible values: " and every name, joined by ", ".
void SuggestAlternatives(std::string_view received,
                         VectorRef<std::string_view> names,
                         StyledText& out,
                         const SuggestAlternativeOptions& options = {});

}  // namespace lumo

#endif  // LUMO_UTILS_TEXT_SUGGEST_ALTERNATIVES_H_
