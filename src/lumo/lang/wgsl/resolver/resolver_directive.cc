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

DiagnosticFilterStack::DiagnosticFilterStack() {
    scopes_.Resize(1);
    auto& defaults = scopes_[0];
    defaults.Add(wgsl::DiagnosticRule{wgsl::CoreDiagnosticRule::kDerivativeUniformity},
                 wgsl::DiagnosticSeverity::kError);
    defaults.Add(wgsl::DiagnosticRule{wgsl::CoreDiagnosticRule::kSubgroupUniformity},
                 wgsl::DiagnosticSeverity::kError);
    defaults.Add(wgsl::DiagnosticRule{wgsl::QuorvexDiagnosticRule::kSubgroupMatrixUniformity},
                 wgsl::DiagnosticSeverity::kError);
    defaults.Add(wgsl::DiagnosticRule{wgsl::QuorvexDiagnosticRule::kUnreachableCode},
                 wgsl::DiagnosticSeverity::kWarning);
}

DiagnosticFilterStack::~DiagnosticFilterStack() = default;

void DiagnosticFilterStack::Push() {
    depth_++;
    if (depth_ < scopes_.Length()) {
        scopes_[depth_].Clear();
    } else {
        scopes_.Resize(depth_ + 1);
    }
}

void DiagnosticFilterStack::Pop() {
    if (depth_ > 0) {
        scopes_[depth_].Clear();
        depth_--;
    }
}

wgsl::DiagnosticSeverity DiagnosticFilterStack::Set(wgsl::DiagnosticRule rule,
                                                    wgsl::DiagnosticSeverity severity) {
    auto result = Top().Add(rule, severity);
    if (result.added) {
        return wgsl::DiagnosticSeverity::kUndefined;
    }
    auto previous = result.entry->value;
    result.entry->value = severity;
    return previous;
}

wgsl::DiagnosticSeverity DiagnosticFilterStack::Get(wgsl::DiagnosticRule rule) const {
    for (size_t i = depth_ + 1; i > 0; --i) {
        if (auto* severity = scopes_[i - 1].Get(rule)) {
            return *severity;
        }
    }
    return wgsl::DiagnosticSeverity::kUndefined;
}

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
    options.prefix = prefix;
    options.alternatives_style = style::kCode;
    SuggestAlternatives(name, names, out, options);
}

}  // namespace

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

bool Resolver::CheckDiagnosticControls(VectorRef<const ast::DiagnosticControl*> controls,
                                       const char* use,
                                       bool duplicates_are_errors) {
    // TODO(32): this check moves into the validator.
    struct Key {
        std::string category;
        std::string name;
        bool operator==(const Key& other) const {
            return category == other.category && name == other.name;
        }
        uint64_t HashCode() const { return Hash(category, name); }
    };
    Hashmap<Key, const ast::DiagnosticControl*, 8> seen;
    for (auto* control : controls) {
        const ast::DiagnosticRuleName* rule = control->rule_name;
        Key key{rule->category ? rule->category->symbol.Name() : "", rule->name->symbol.Name()};
        auto added = seen.Add(key, control);
        if (added.added) {
            continue;
        }
        const ast::DiagnosticControl* first = added.entry->value;
        if (first->severity != control->severity) {
            AddError(rule->source) << "conflicting diagnostic " << use;
            AddNote(first->rule_name->source)
                << "severity of " << style::kCode << first->rule_name->String()
                << lumo::style::kPlain << " set to " << style::kCode
                << wgsl::DiagnosticSeverityName(first->severity) << lumo::style::kPlain << " here";
            return false;
        }
        if (duplicates_are_errors) {
            AddError(rule->source) << "duplicate diagnostic " << use;
            AddNote(first->rule_name->source) << "first " << use << " declared here";
            return false;
        }
    }
    return true;
}

bool Resolver::CheckEnables() {
    // TODO(32): this check moves into the validator.
    auto source_of = [&](wgsl::Extension ext) {
        for (auto* enable : builder_.AST().Enables()) {
            for (auto* e : enable->extensions) {
                if (e->name == ext) {
                    return e->source;
                }
            }
        }
        return Source{};
    };
    auto enabled = [&](wgsl::Extension ext) { return enabled_extensions_.Contains(ext); };
    if (enabled(wgsl::Extension::kQuorvexExperimentalPixelLocal) &&
        enabled(wgsl::Extension::kQuorvexExperimentalFramebufferFetch)) {
        const auto a = wgsl::Extension::kQuorvexExperimentalPixelLocal;
        const auto b = wgsl::Extension::kQuorvexExperimentalFramebufferFetch;
        AddError(source_of(a)) << "extension " << style::kCode << wgsl::ExtensionName(a)
                               << lumo::style::kPlain << " cannot be used with extension "
                               << style::kCode << wgsl::ExtensionName(b);
        AddNote(source_of(b)) << style::kCode << wgsl::ExtensionName(b) << lumo::style::kPlain
                              << " enabled here";
        return false;
    }
    if (enabled(wgsl::Extension::kSubgroupsF16)) {
        for (auto needed : {wgsl::Extension::kSubgroups, wgsl::Extension::kF16}) {
            if (!enabled(needed)) {
                AddError(source_of(wgsl::Extension::kSubgroupsF16))
                    << "extension " << style::kCode << "subgroups_f16" << lumo::style::kPlain
                    << " cannot be used without extension " << style::kCode
                    << wgsl::ExtensionName(needed);
                return false;
            }
        }
    }
    return true;
}

template <typename NODE>
void Resolver::ApplyDiagnosticSeverities(NODE* node) {
    for (auto& it : diagnostic_filters_.Top()) {
        node->SetDiagnosticSeverity(it.key, it.value);
    }
}

template void Resolver::ApplyDiagnosticSeverities(sem::Module*);
template void Resolver::ApplyDiagnosticSeverities(sem::Function*);
template void Resolver::ApplyDiagnosticSeverities(sem::Statement*);

bool Resolver::DiagnosticAttributes(VectorRef<const ast::Attribute*> attrs) {
    Vector<const ast::DiagnosticControl*, 4> controls;
    for (auto* attr : attrs) {
        if (auto* diagnostic = attr->As<ast::DiagnosticAttribute>()) {
            controls.Push(&diagnostic->control);
        }
    }
    if (!CheckDiagnosticControls(controls, "attribute", /* duplicates_are_errors */ true)) {
        return false;
    }
    for (auto* control : controls) {
        DiagnosticControl(*control);
    }
    return true;
}

}  // namespace lumo::resolver
