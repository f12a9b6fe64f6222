// lumo::Failure: the diagnostics of a failed operation.
#include "lumo/utils/result/result.h"

#include <ostream>

namespace lumo {

Failure::Failure() = default;

Failure::Failure(std::string_view error) {
    diagnostics.AddError(Source{}) << error;
}

Failure::Failure(diag::Diagnostic diagnostic) {
    // Add() counts the diagnostic by its severity.
    diagnostics.Add(std::move(diagnostic));
}

Failure::Failure(diag::List list) : diagnostics(std::move(list)) {}

std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << failure.diagnostics.Str();
}

}  // namespace lumo
