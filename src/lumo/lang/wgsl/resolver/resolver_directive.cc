// Directives and diagnostic controls: enable and requires against the allowed features, the
// diagnostic-filter stack and the severities it hands to semantic nodes.

#include <string>

#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/utils/text/suggest_alternatives.h"

namespace lumo::resolver {

// Each extension goes into enabled_extensions_ before its allow check, and checks such as the one
// for `h` literals in Literal read that set. The first extension that is not allowed ends the loop
// with an error, so those listed after it are neither marked nor added.
bool Resolver::Enable(const ast::Enable* enable) {
    for (auto* ext : enable->extensions) {
        Mark(ext);
        enabled_extensions_.Add(ext->name);
        if (!allowed_features_.extensions.Contains(ext->name)) {
            AddError(ext->source) << "extension " << style::kCode << wgsl::ExtensionName(ext->name)
                                  << lumo::style::kPlain
                                  << " is not allowed in the current environment";
            return false;
        }
    }
    return true;
}

// Checks the features but stores nothing. A feature is a bare enum value with no source of its
// own, so the error points at the whole directive, and the loop stops at the first one refused.
bool Resolver::Requires(const ast::Requires* req) {
    for (auto feature : req->features) {
        if (!allowed_features_.features.Contains(feature)) {
            AddError(req->source) << "language feature " << style::kCode
                                  << wgsl::LanguageFeatureName(feature) << lumo::style::kPlain
                                  << " is not allowed in the current environment";
            return false;
        }
    }
    return true;
}

namespace {

/// Writes the "unrecognized diagnostic rule" warning's suggestions for @p name among @p rules.
template <size_t N>
void SuggestRules(std::string_view name,
                  const std::string_view (&rules)[N],
                  std::string_view prefix,
                  StyledText& out) {
    Vector<std::string_view, 4> names;
    for (auto rule : rules) {
        names.Push(rule);
    }
    SuggestAlternativeOptions options;
    // Both `name` and the spellings are bare, without a category; the prefix travels separately
    // for the printed suggestion.
    options.prefix = prefix;
    options.alternatives_style = style::kCode;
    SuggestAlternatives(name, names, out, options);
}

}  // namespace

// A name with no category is looked up among the core rules, one in the `quorvex` category among
// that category's own rules, and a match sets the severity in diagnostic_filters_. An unrecognized
// rule gets a warning and leaves the filters unchanged. Every path returns true, so a misspelt
// rule does not stop resolution.
bool Resolver::DiagnosticControl(const ast::DiagnosticControl& control) {
    const ast::DiagnosticRuleName* rule_name = control.rule_name;
    Mark(rule_name);
    Mark(rule_name->name);
    const std::string_view name = rule_name->name->symbol.NameView();
    if (rule_name->category != nullptr) {
        Mark(rule_name->category);
        // Rules of other tools' categories are not ours to judge.
        if (rule_name->category->symbol.NameView() != "quorvex") {
            return true;
        }
        auto rule = wgsl::ParseQuorvexDiagnosticRule(name);
        if (rule == wgsl::QuorvexDiagnosticRule::kUndefined) {
            auto& warning = AddWarning(rule_name->source);
            warning << "unrecognized diagnostic rule " << style::kCode << "quorvex." << name
                    << lumo::style::kPlain << "\n";
            SuggestRules(name, wgsl::kQuorvexDiagnosticRuleSpellings, "quorvex.", warning.message);
            return true;
        }
        diagnostic_filters_.Set(wgsl::DiagnosticRule{rule}, control.severity);
        return true;
    }
    auto rule = wgsl::ParseCoreDiagnosticRule(name);
    if (rule == wgsl::CoreDiagnosticRule::kUndefined) {
        auto& warning = AddWarning(rule_name->source);
        warning << "unrecognized diagnostic rule " << style::kCode << name << lumo::style::kPlain
                << "\n";
        SuggestRules(name, wgsl::kCoreDiagnosticRuleSpellings, "", warning.message);
        return true;
    }
    diagnostic_filters_.Set(wgsl::DiagnosticRule{rule}, control.severity);
    return true;
}

// Copies the entries of the top filter scope onto the node, so it has to run while the scope that
// applies to the node is still on top.
template <typename NODE>
void Resolver::ApplyDiagnosticSeverities(NODE* node) {
    for (auto& it : diagnostic_filters_.Top()) {
        node->SetDiagnosticSeverity(it.key, it.value);
    }
}

// The template's body is in this source file, so callers elsewhere link against these explicit
// instantiations. Another node type needs its own line here.
template void Resolver::ApplyDiagnosticSeverities(sem::Module*);
template void Resolver::ApplyDiagnosticSeverities(sem::Function*);
template void Resolver::ApplyDiagnosticSeverities(sem::Statement*);

// Fails on duplicate attributes before a filter is touched. Attributes of other kinds are skipped,
// and the severities land in whichever filter scope is current at the call.
bool Resolver::DiagnosticAttributes(VectorRef<const ast::Attribute*> attrs) {
    if (!validator_.CheckNoDuplicateAttributes(attrs)) {
        return false;
    }
    for (auto* attr : attrs) {
        if (auto* diagnostic = attr->As<ast::DiagnosticAttribute>()) {
            DiagnosticControl(diagnostic->control);
        }
    }
    return true;
}

}  // namespace lumo::resolver
