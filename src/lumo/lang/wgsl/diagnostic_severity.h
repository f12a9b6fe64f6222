// The severities a WGSL `diagnostic` directive or attribute can name, and how each maps onto the
// severity of a reported diagnostic.

#ifndef LUMO_LANG_WGSL_DIAGNOSTIC_SEVERITY_H_
#define LUMO_LANG_WGSL_DIAGNOSTIC_SEVERITY_H_

#include <cstdint>
#include <string_view>

#include "lumo/utils/diagnostic/diagnostic.h"

namespace lumo::wgsl {

/// A WGSL diagnostic severity. kUndefined is what an unknown spelling parses to.
enum class DiagnosticSeverity : uint8_t {
    kUndefined,
    kError,
    kInfo,
    kOff,
    kWarning,
};

/// The severity spellings in value order (kUndefined left out).
inline constexpr std::string_view kDiagnosticSeveritySpellings[] = {
    "error",
    "info",
    "off",
    "warning",
};

/// Returns the severity spelled exactly `name`; kUndefined otherwise ("Error" and "warn"
/// included).
DiagnosticSeverity ParseDiagnosticSeverity(std::string_view name);

/// Returns the spelling of `severity`: "undefined" for kUndefined, "<unknown>" for an out-of-range
/// value.
std::string_view DiagnosticSeverityName(DiagnosticSeverity severity);

/// Maps a WGSL severity onto a diagnostic's: info is a note, warning a warning, anything else an
/// error. Callers test for kOff first, since an "off" rule reports nothing.
diag::Severity ToDiagnosticSeverity(DiagnosticSeverity severity);

}  // namespace lumo::wgsl

#endif  // LUMO_LANG_WGSL_DIAGNOSTIC_SEVERITY_H_
