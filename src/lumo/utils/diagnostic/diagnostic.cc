// Diagnostics and their ordered list.
#include "lumo/utils/diagnostic/diagnostic.h"

#include <utility>

#include "lumo/utils/diagnostic/formatter.h"

namespace lumo::diag {

Diagnostic::Diagnostic() = default;
// Copies share owned_file through its shared_ptr, so the file source points into lives as long as
// the last of them.
Diagnostic::Diagnostic(const Diagnostic&) = default;
Diagnostic::Diagnostic(Diagnostic&&) = default;
Diagnostic::~Diagnostic() = default;
Diagnostic& Diagnostic::operator=(const Diagnostic&) = default;
Diagnostic& Diagnostic::operator=(Diagnostic&&) = default;

List::List() = default;
List::List(const List&) = default;
// Written out because a defaulted move would copy the integer, leaving an emptied list that still
// reports errors.
List::List(List&& other)
    : diagnostics_(std::move(other.diagnostics_)), error_count_(other.error_count_) {
    other.error_count_ = 0;
}
List::~List() = default;
List& List::operator=(const List&) = default;
List& List::operator=(List&& other) {
    // Without this test, moving a list into itself would reset its error count to 0.
    if (&other != this) {
        diagnostics_ = std::move(other.diagnostics_);
        error_count_ = other.error_count_;
        other.error_count_ = 0;
    }
    return *this;
}

// The count is taken here, so severity must be final before the call. The returned reference lasts
// until the next Add, which may move the elements to a larger array.
Diagnostic& List::Add(Diagnostic&& diagnostic) {
    // Relies on Error being the highest Severity value.
    if (diagnostic.severity >= Severity::Error) {
        error_count_++;
    }
    return diagnostics_.Push(std::move(diagnostic));
}

Diagnostic& List::Add(const Diagnostic& diagnostic) {
    return Add(Diagnostic(diagnostic));
}

void List::Add(const List& list) {
    for (const Diagnostic& d : list) {
        // Goes through Add so that errors are counted too.
        Add(d);
    }
}

Diagnostic& List::AddNew(Severity severity, const Source& source) {
    Diagnostic d;
    d.severity = severity;
    d.source = source;
    return Add(std::move(d));
}

Diagnostic& List::AddError(const Source& source) {
    return AddNew(Severity::Error, source);
}

Diagnostic& List::AddWarning(const Source& source) {
    return AddNew(Severity::Warning, source);
}

Diagnostic& List::AddNote(const Source& source) {
    return AddNew(Severity::Note, source);
}

void List::Clear() {
    diagnostics_.Clear();
    error_count_ = 0;
}

std::string List::Str() const {
    Formatter::Style style;
    style.print_file = true;
    style.print_severity = true;
    style.print_line = true;
    // Leaves the text without a trailing line end.
    style.print_newline_at_end = false;
    style.tab_width = 2;
    return Formatter(style).Format(*this).Plain();
}

}  // namespace lumo::diag
