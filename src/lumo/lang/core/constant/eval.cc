// The evaluator's frame: construction, scalar creation and how failures are reported.
#include "lumo/lang/core/constant/eval.h"

#include <cmath>

#include "lumo/lang/core/constant/eval_internal.h"
#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/type/scalar.h"

namespace lumo::core::constant {

// Sets up the evaluator, reports its failures and turns computed numbers into interned constants.
// The lenient flag decides both the severity of a problem and whether evaluation carries on with a
// zero or returns an error. The manager and the diagnostic list are held by reference, so they
// must outlive the evaluator.
Eval::Eval(Manager& manager, diag::List& diagnostics, bool lenient)
    : manager_(manager), diagnostics_(diagnostics), lenient_(lenient) {}

diag::Diagnostic& Eval::AddProblem(const Source& source) {
    diag::Diagnostic& problem =
        lenient_ ? diagnostics_.AddWarning(source) : diagnostics_.AddError(source);
    // The origin is the same for errors and warnings; callers stream the message into the returned
    // diagnostic.
    problem.origin = diag::OriginKind::kConstantEvaluation;
    return problem;
}

diag::Diagnostic& Eval::AddNote(const Source& source) {
    return diagnostics_.AddNote(source);
}

template <typename N>
Eval::Result Eval::MakeScalar(const Source& source, const core::type::Type* t, N value) {
    LUMO_ASSERT(t->Is<core::type::Scalar>());
    // Decided at compile time, so integers and bool skip the check and have no need of a value
    // member.
    if constexpr (IsFloatingPoint<N>) {
        // Integer results need no check: the kernels only produce values of their type.
        if (!std::isfinite(value.value)) {
            AddProblem(source) << "value " << value.value << " cannot be represented as '"
                               << t->FriendlyName() << "'";
            // An infinity or NaN is reported in both modes, but only strict mode fails the
            // expression.
            if (!lenient_) {
                return Error{};
            }
            return manager_.Zero(t);
        }
    }
    return manager_.Get<Scalar<N>>(t, value);
}

// The template body is visible only here, so a number type used from another source file needs its
// instantiation in this list to link.
template Eval::Result Eval::MakeScalar<AInt>(const Source&, const core::type::Type*, AInt);
template Eval::Result Eval::MakeScalar<AFloat>(const Source&, const core::type::Type*, AFloat);
template Eval::Result Eval::MakeScalar<f32>(const Source&, const core::type::Type*, f32);
template Eval::Result Eval::MakeScalar<f16>(const Source&, const core::type::Type*, f16);
template Eval::Result Eval::MakeScalar<i32>(const Source&, const core::type::Type*, i32);
template Eval::Result Eval::MakeScalar<u32>(const Source&, const core::type::Type*, u32);
template Eval::Result Eval::MakeScalar<bool>(const Source&, const core::type::Type*, bool);

}  // namespace lumo::core::constant
