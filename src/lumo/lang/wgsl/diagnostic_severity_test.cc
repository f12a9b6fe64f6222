// Tests of the WGSL diagnostic severities and rule spellings.

#include "lumo/lang/wgsl/diagnostic_severity.h"

#include <gtest/gtest.h>

#include "lumo/lang/wgsl/diagnostic_rule.h"

namespace lumo::wgsl {
namespace {

// Pins the behavior of the severity and rule spellings and of the container that holds one
// severity per rule. The first test takes each severity to its name and its reported severity, and
// real spellings back again. The others parse rule names in two namespaces, compare and hash rules
// from both, and fill one DiagnosticRuleSeverities scope. Some checks use raw enum numbers, so
// reordering the enumerators or their spelling tables makes them fail.
TEST(DiagnosticSeverityTest, ParseNameAndMapping) {
    struct Case {
        const char* name;
        DiagnosticSeverity severity;
        diag::Severity reported;
    };
    const Case kCases[] = {
        {"undefined", DiagnosticSeverity::kUndefined, diag::Severity::Error},
        {"error", DiagnosticSeverity::kError, diag::Severity::Error},
        {"info", DiagnosticSeverity::kInfo, diag::Severity::Note},
        {"off", DiagnosticSeverity::kOff, diag::Severity::Error},
        {"warning", DiagnosticSeverity::kWarning, diag::Severity::Warning},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(DiagnosticSeverityName(c.severity), c.name);
        EXPECT_EQ(ToDiagnosticSeverity(c.severity), c.reported) << c.name;
        // "undefined" is a display name and not a spelling. It is left out of the round trip and
        // listed with the rejected names below, where it gives kUndefined because nothing matches.
        if (c.severity != DiagnosticSeverity::kUndefined) {
            EXPECT_EQ(ParseDiagnosticSeverity(c.name), c.severity);
        }
    }
    // kUndefined takes 0, so a spelling's value is its table index plus one: "off" is at index 2
    // and must parse to 3.
    EXPECT_EQ(static_cast<int>(ParseDiagnosticSeverity("off")), 3);
    for (const char* bad : {"undefined", "Error", "warn", "", "info "}) {
        EXPECT_EQ(ParseDiagnosticSeverity(bad), DiagnosticSeverity::kUndefined) << bad;
    }
    // kWarning is 4, the last enumerator, so 5 is the first value out of range.
    EXPECT_EQ(DiagnosticSeverityName(static_cast<DiagnosticSeverity>(5)), "<unknown>");
}

TEST(DiagnosticRuleTest, EachRuleBelongsToOneNamespace) {
    EXPECT_EQ(ParseCoreDiagnosticRule("derivative_uniformity"),
              CoreDiagnosticRule::kDerivativeUniformity);
    EXPECT_EQ(ParseCoreDiagnosticRule("subgroup_uniformity"),
              CoreDiagnosticRule::kSubgroupUniformity);
    EXPECT_EQ(ParseCoreDiagnosticRule("unreachable_code"), CoreDiagnosticRule::kUndefined);
    EXPECT_EQ(ParseCoreDiagnosticRule("undefined"), CoreDiagnosticRule::kUndefined);
    EXPECT_EQ(ParseQuorvexDiagnosticRule("subgroup_matrix_uniformity"),
              QuorvexDiagnosticRule::kSubgroupMatrixUniformity);
    EXPECT_EQ(static_cast<int>(ParseQuorvexDiagnosticRule("unreachable_code")), 2);
    // The parser takes the bare rule name, so a caller must split off the "quorvex." prefix first.
    EXPECT_EQ(ParseQuorvexDiagnosticRule("quorvex.unreachable_code"),
              QuorvexDiagnosticRule::kUndefined);
    EXPECT_EQ(ParseQuorvexDiagnosticRule("derivative_uniformity"),
              QuorvexDiagnosticRule::kUndefined);
}

TEST(DiagnosticRuleTest, EqualityNeedsAlternativeAndValue) {
    DiagnosticRule core1 = CoreDiagnosticRule::kDerivativeUniformity;
    DiagnosticRule quorvex1 = QuorvexDiagnosticRule::kSubgroupMatrixUniformity;
    EXPECT_NE(core1, quorvex1);
    EXPECT_EQ(core1, DiagnosticRule{CoreDiagnosticRule::kDerivativeUniformity});
    // Same value in both namespaces: one hash, told apart by equality.
    EXPECT_EQ(DiagnosticRuleHash{}(core1), DiagnosticRuleHash{}(quorvex1));
}

TEST(DiagnosticRuleTest, FirstSeverityOfAScopeStays) {
    DiagnosticRuleSeverities severities;
    DiagnosticRule derivative = CoreDiagnosticRule::kDerivativeUniformity;
    DiagnosticRule matrix = QuorvexDiagnosticRule::kSubgroupMatrixUniformity;
    EXPECT_TRUE(severities.Add(derivative, DiagnosticSeverity::kOff).added);
    EXPECT_FALSE(severities.Add(derivative, DiagnosticSeverity::kError).added);
    // Same value in the other namespace is another rule.
    EXPECT_TRUE(severities.Add(matrix, DiagnosticSeverity::kWarning).added);
    // ASSERT ends the test on null, where EXPECT would go on to dereference it.
    ASSERT_NE(severities.Get(derivative), nullptr);
    EXPECT_EQ(*severities.Get(derivative), DiagnosticSeverity::kOff);
    EXPECT_EQ(*severities.Get(matrix), DiagnosticSeverity::kWarning);
    // Null means that no severity was set in this scope, which differs from a rule set to kOff.
    EXPECT_EQ(severities.Get(DiagnosticRule{CoreDiagnosticRule::kSubgroupUniformity}), nullptr);
}

}  // namespace
}  // namespace lumo::wgsl
