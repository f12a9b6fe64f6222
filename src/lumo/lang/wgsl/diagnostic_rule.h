// The diagnostic rules whose severity a WGSL program can change, and the per-scope map of the
// severity in effect for each.

#ifndef LUMO_LANG_WGSL_DIAGNOSTIC_RULE_H_
#define LUMO_LANG_WGSL_DIAGNOSTIC_RULE_H_

#include <cstdint>
#include <string_view>
#include <variant>

#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/utils/containers/hashmap.h"

namespace lumo::wgsl {

/// A rule written without a namespace.
enum class CoreDiagnosticRule : uint8_t {
    kUndefined,
    kDerivativeUniformity,
    kSubgroupUniformity,
};

/// A rule written in the "quorvex" namespace ("quorvex.unreachable_code").
enum class QuorvexDiagnosticRule : uint8_t {
    kUndefined,
    kSubgroupMatrixUniformity,
    kUnreachableCode,
};

/// The core rule spellings in value order (kUndefined left out).
inline constexpr std::string_view kCoreDiagnosticRuleSpellings[] = {
    "derivative_uniformity",
    "subgroup_uniformity",
};

/// The quorvex rule spellings in value order, without the namespace.
inline constexpr std::string_view kQuorvexDiagnosticRuleSpellings[] = {
    "subgroup_matrix_uniformity",
    "unreachable_code",
};

/// A rule of either namespace. Equal when both the alternative and the value are equal.
using DiagnosticRule = std::variant<CoreDiagnosticRule, QuorvexDiagnosticRule>;

/// Returns the core rule spelled exactly `name`; kUndefined otherwise.
CoreDiagnosticRule ParseCoreDiagnosticRule(std::string_view name);

/// Returns the quorvex rule spelled exactly `name`, which is the text after "quorvex." (with the
/// namespace in front nothing matches); kUndefined otherwise.
QuorvexDiagnosticRule ParseQuorvexDiagnosticRule(std::string_view name);

/// The hash of a rule: the value of the held alternative alone, so a core and a quorvex rule of the
/// same value share a bucket and are told apart by equality.
struct DiagnosticRuleHash {
    size_t operator()(const DiagnosticRule& rule) const {
        return std::visit([](auto value) { return static_cast<size_t>(value); }, rule);
    }
};

/// The severity in effect for each rule of one scope (module, function or statement). Scopes add
/// with Add(), which never replaces: the first severity recorded for a rule in a scope stays.
using DiagnosticRuleSeverities = Hashmap<DiagnosticRule, DiagnosticSeverity, 8, DiagnosticRuleHash>;

}  // namespace lumo::wgsl

#endif  // LUMO_LANG_WGSL_DIAGNOSTIC_RULE_H_
