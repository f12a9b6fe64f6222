// lumo::diag::Diagnostic and lumo::diag::List: what the compiler reports about a shader.
#ifndef LUMO_UTILS_DIAGNOSTIC_DIAGNOSTIC_H_
#define LUMO_UTILS_DIAGNOSTIC_DIAGNOSTIC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/text/styled_text.h"

namespace lumo::diag {

enum class Severity : uint8_t {
    Note = 0,
    Warning = 1,
    Error = 2,
};

/// Where a diagnostic's rule lies, for callers that act on that rather than on its text.
enum class OriginKind : uint8_t {
    kOther = 0,
    /// The evaluation of a const-expression or override-expression: a value it computes cannot
    /// be represented in its type (a NaN, an infinity, an overflow) or has none (an integer
    /// division by zero); also an operation refused for the value of its constant operand (an
    /// integer division by a constant zero, a shift by a constant as wide as its operand). The
    /// same operations computed at run time are not refused.
    kConstantEvaluation = 1,
};

/// One message about the shader: a severity, a source range and a styled message.
class Diagnostic {
  public:
    Diagnostic();
    Diagnostic(const Diagnostic&);
    Diagnostic(Diagnostic&&);
    ~Diagnostic();
    Diagnostic& operator=(const Diagnostic&);
    Diagnostic& operator=(Diagnostic&&);

    /// Appends @p value to the message; @returns this diagnostic so that calls chain.
    template <typename T>
    Diagnostic& operator<<(const T& value) {
        message << value;
        return *this;
    }

    Severity severity = Severity::Error;
    OriginKind origin = OriginKind::kOther;
    Source source;
    StyledText message;
    /// Keeps a file alive that `source` points into (null unless set).
    std::shared_ptr<Source::File> owned_file;
};

/// The ordered diagnostics of one operation, with the number of errors among them.
class List {
  public:
    List();
    List(const List&);
    List(List&&);
    ~List();
    List& operator=(const List&);
    List& operator=(List&&);

    /// Appends @p diagnostic (counted when it is an error); @returns the stored copy.
    Diagnostic& Add(Diagnostic&& diagnostic);
    Diagnostic& Add(const Diagnostic& diagnostic);
    /// Appends every diagnostic of @p list.
    void Add(const List& list);

    /// Appends an error at @p source with an empty message; stream the message into the result.
    Diagnostic& AddError(const Source& source);
    /// Appends a warning at @p source with an empty message.
    Diagnostic& AddWarning(const Source& source);
    /// Appends a note at @p source with an empty message.
    Diagnostic& AddNote(const Source& source);

    /// True when the list holds an error.
    bool ContainsErrors() const { return error_count_ > 0; }
    size_t NumErrors() const { return static_cast<size_t>(error_count_); }
    size_t Count() const { return diagnostics_.Length(); }
    bool IsEmpty() const { return diagnostics_.IsEmpty(); }

    void Clear();

    /// @returns the whole list rendered as plain text: "<file>:<line>:<col> <severity>: <message>"
    /// with the source lines and carets, diagnostics separated by line ends.
    std::string Str() const;

    const Diagnostic* begin() const { return diagnostics_.begin(); }
    const Diagnostic* end() const { return diagnostics_.end(); }

  private:
    Diagnostic& AddNew(Severity severity, const Source& source);

    Vector<Diagnostic, 0> diagnostics_;
    uint64_t error_count_ = 0;
};

}  // namespace lumo::diag

#endif  // LUMO_UTILS_DIAGNOSTIC_DIAGNOSTIC_H_
