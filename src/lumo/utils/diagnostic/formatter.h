// lumo::diag::Formatter: renders diagnostics with locations, severities and caret lines.
#ifndef LUMO_UTILS_DIAGNOSTIC_FORMATTER_H_
#define LUMO_UTILS_DIAGNOSTIC_FORMATTER_H_

#include <cstdint>

#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/text/styled_text.h"

namespace lumo::diag {

/// Renders diagnostics to styled text.
class Formatter {
  public:
    struct Style {
        bool print_file = true;
        bool print_severity = true;
        /// Print the covered source lines with caret lines beneath them.
        bool print_line = true;
        bool print_newline_at_end = true;
        /// Columns a tab takes.
        uint32_t tab_width = 2;
    };

    explicit Formatter(const Style& style);
    ~Formatter();

    /// @returns every diagnostic of @p list, separated by "\n".
    StyledText Format(const List& list) const;

    /// Appends @p diagnostic to @p out.
    void Format(const Diagnostic& diagnostic, StyledText& out) const;

  private:
    const Style style_;
};

}  // namespace lumo::diag

#endif  // LUMO_UTILS_DIAGNOSTIC_FORMATTER_H_
