// The validator's state, its reporting and the predicates its checks share; the diagnostic-filter
// stack.

#include "lumo/lang/wgsl/resolver/validator.h"

#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/sem/array.h"

namespace lumo::resolver {

// Starts with one scope at depth 0, so Top() is valid and defaults can be set before the first
// Push(). The stack keeps depth_ below scopes_.Length() from here on.
DiagnosticFilterStack::DiagnosticFilterStack() {
    scopes_.Resize(1);
}

DiagnosticFilterStack::~DiagnosticFilterStack() = default;

void DiagnosticFilterStack::Push() {
    depth_++;
    // Grows only when nesting passes the deepest level reached so far. Push, Pop, Push leaves two
    // maps, and the second Push reuses scopes_[1]. Growing may relocate the maps, so a reference
    // from Top() must not be held across this call.
    if (depth_ >= scopes_.Length()) {
        scopes_.Resize(depth_ + 1);
    }
    // Pop() left the scope empty.
}

void DiagnosticFilterStack::Pop() {
    // depth_ is unsigned and would wrap below zero. A surplus Pop() therefore does nothing, and
    // the outermost scope keeps its rules.
    if (depth_ > 0) {
        // A scope is pushed and popped around every statement and almost never holds a rule:
        // clearing an empty map would still walk all its slots.
        if (!scopes_[depth_].IsEmpty()) {
            // Must come before the decrement: afterwards the index would name the enclosing scope,
            // and the next Push() to this level would find stale rules.
            scopes_[depth_].Clear();
        }
        depth_--;
    }
}

wgsl::DiagnosticSeverity DiagnosticFilterStack::Set(wgsl::DiagnosticRule rule,
                                                    wgsl::DiagnosticSeverity severity) {
    // Add() leaves an existing entry untouched and hands it back, so the old severity can be read
    // before it is replaced. Setting a rule to kError and then to kOff in one scope returns kError
    // the second time and leaves kOff. Enclosing scopes are not consulted.
    auto result = Top().Add(rule, severity);
    if (result.added) {
        return wgsl::DiagnosticSeverity::kUndefined;
    }
    auto previous = result.entry->value;
    result.entry->value = severity;
    return previous;
}

wgsl::DiagnosticSeverity DiagnosticFilterStack::Get(wgsl::DiagnosticRule rule) const {
    // Counts one above the index, because an unsigned counter could not end the loop by going
    // below zero. With depth_ 2 it visits scopes 2, 1 and 0, so an inner setting hides an outer
    // one.
    for (size_t i = depth_ + 1; i > 0; --i) {
        if (auto* severity = scopes_[i - 1].Get(rule)) {
            return *severity;
        }
    }
    return wgsl::DiagnosticSeverity::kUndefined;
}

// The comma expression checks that the builder has not been moved from before its diagnostics are
// bound. The sets and maps are held by reference, so checks see what is added to them after
// construction. The body runs before any Push(), which puts the defaults in the outermost scope.
Validator::Validator(ProgramBuilder* builder,
                     SemHelper& sem,
                     const EnabledExtensions& enabled_extensions,
                     const wgsl::AllowedFeatures& allowed_features,
                     const AtomicCompositeInfo& atomic_composite_info,
                     ValidTypeStorageLayouts& valid_type_storage_layouts)
    : diagnostics_((builder->AssertNotMoved(), builder->Diagnostics())),
      sem_(sem),
      enabled_extensions_(enabled_extensions),
      allowed_features_(allowed_features),
      atomic_composite_info_(atomic_composite_info),
      valid_type_storage_layouts_(valid_type_storage_layouts) {
    // The default severities of the four rules, below every directive and attribute.
    diagnostic_filters_.Set(wgsl::DiagnosticRule{wgsl::CoreDiagnosticRule::kDerivativeUniformity},
                            wgsl::DiagnosticSeverity::kError);
    diagnostic_filters_.Set(wgsl::DiagnosticRule{wgsl::CoreDiagnosticRule::kSubgroupUniformity},
                            wgsl::DiagnosticSeverity::kError);
    diagnostic_filters_.Set(
        wgsl::DiagnosticRule{wgsl::QuorvexDiagnosticRule::kSubgroupMatrixUniformity},
        wgsl::DiagnosticSeverity::kError);
    diagnostic_filters_.Set(wgsl::DiagnosticRule{wgsl::QuorvexDiagnosticRule::kUnreachableCode},
                            wgsl::DiagnosticSeverity::kWarning);
}

Validator::~Validator() = default;

// Const checks can still report, since diagnostics_ is a reference to a list held elsewhere. The
// message is streamed into the returned diagnostic.
diag::Diagnostic& Validator::AddError(const Source& source) const {
    return diagnostics_.AddError(source);
}

diag::Diagnostic& Validator::AddNote(const Source& source) const {
    return diagnostics_.AddNote(source);
}

bool Validator::AddDiagnostic(wgsl::DiagnosticRule rule,
                              const Source& source,
                              std::string_view message) {
    switch (diagnostic_filters_.Get(rule)) {
        case wgsl::DiagnosticSeverity::kOff:
            return true;
        case wgsl::DiagnosticSeverity::kInfo:
            diagnostics_.AddNote(source) << message;
            return true;
        case wgsl::DiagnosticSeverity::kWarning:
            diagnostics_.AddWarning(source) << message;
            return true;
        // A rule without a severity in any scope counts as an error, so a missing default cannot
        // silence it. The rules set in the constructor always find at least their default:
        // unreachable code warns and returns true unless a scope raises it to an error.
        case wgsl::DiagnosticSeverity::kError:
        case wgsl::DiagnosticSeverity::kUndefined:
            break;
    }
    diagnostics_.AddError(source) << message;
    return false;
}

bool Validator::Enabled(wgsl::Extension extension) const {
    return enabled_extensions_.Contains(extension);
}

bool Validator::Allowed(wgsl::LanguageFeature feature) const {
    return allowed_features_.features.Contains(feature);
}

// References are not unwrapped here, unlike in HasOverrideCount(), so a reference to a plain type
// yields false.
bool Validator::IsPlain(const core::type::Type* type) const {
    return type != nullptr && type->IsAnyOf<core::type::Scalar, core::type::Atomic,
                                            core::type::Vector, core::type::Matrix, sem::Array,
                                            core::type::Struct, core::type::SubgroupMatrix>();
}

bool Validator::IsStorable(const core::type::Type* type) const {
    return type != nullptr &&
           (IsPlain(type) ||
            type->IsAnyOf<core::type::Texture, core::type::Sampler, core::type::BindingArray>());
}

bool Validator::HasOverrideCount(const core::type::Type* type) const {
    if (type == nullptr) {
        return false;
    }
    // Looks only at the outermost array: an override count on a nested element type or a structure
    // member is not detected. Any type other than an array makes the cast null and the result
    // false.
    auto* arr = type->UnwrapRef()->As<sem::Array>();
    return arr != nullptr &&
           arr->Count()->IsAnyOf<sem::NamedOverrideArrayCount, sem::UnnamedOverrideArrayCount>();
}

bool Validator::IsCheckDisabled(VectorRef<const ast::Attribute*> attributes,
                                ast::DisabledValidation kind) {
    for (auto* attr : attributes) {
        // A disabling attribute of another kind does not end the search, as one list may hold
        // several.
        if (auto* dv = attr->As<ast::DisableValidationAttribute>(); dv && dv->validation == kind) {
            return true;
        }
    }
    return false;
}

// Only adds the error, so the calling check has to return false itself.
void Validator::ReportOverrideCountArray(const Source& source) const {
    AddError(source) << style::kType << "array" << lumo::style::kPlain << " with an "
                     << style::kKeyword << "override" << lumo::style::kPlain
                     << " element count can only be used as the store type of a " << style::kKeyword
                     << "var" << style::kCode << "<" << style::kEnum << "workgroup" << style::kCode
                     << ">";
}

}  // namespace lumo::resolver
