// Spellings of the WGSL diagnostic rules.

#include "lumo/lang/wgsl/diagnostic_rule.h"

#include <cstddef>
#include <iterator>

namespace lumo::wgsl {
namespace {

// Turns rule names into enumerators: both public parsers pass their own spelling table to one
// exact, linear search.
template <typename Enum, size_t N>
Enum ParseSpelling(const std::string_view (&spellings)[N], std::string_view name) {
    for (size_t i = 0; i < N; ++i) {
        if (spellings[i] == name) {
            // The tables leave out kUndefined, which is 0, so "unreachable_code" at index 1
            // becomes value 2, kUnreachableCode.
            return static_cast<Enum>(i + 1);
        }
    }
    return Enum::kUndefined;
}

}  // namespace

CoreDiagnosticRule ParseCoreDiagnosticRule(std::string_view name) {
    return ParseSpelling<CoreDiagnosticRule>(kCoreDiagnosticRuleSpellings, name);
}

QuorvexDiagnosticRule ParseQuorvexDiagnosticRule(std::string_view name) {
    return ParseSpelling<QuorvexDiagnosticRule>(kQuorvexDiagnosticRuleSpellings, name);
}

}  // namespace lumo::wgsl
