// Call targets and their signatures.

#include "lumo/lang/wgsl/sem/call_target.h"

#include <utility>

#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

// Holds the signature shared by whatever a call can reach and ties parameters to their owner.
// Constructors and conversions pass a complete signature to the base constructor, which adds the
// parameters one by one through AddParameter. A target made without a signature has a null return
// type and no parameters until the derived class sets them, which has to happen before a Call is
// built on it, since Call copies the return type.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::CallTarget);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::ValueConstructor);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::ValueConversion);

namespace lumo::sem {

CallTargetSignature::CallTargetSignature() = default;
CallTargetSignature::CallTargetSignature(const core::type::Type* ret,
                                         VectorRef<const Parameter*> params)
    : return_type(ret), parameters(std::move(params)) {}
CallTargetSignature::CallTargetSignature(const CallTargetSignature&) = default;
CallTargetSignature& CallTargetSignature::operator=(const CallTargetSignature&) = default;
CallTargetSignature::~CallTargetSignature() = default;

// Scans in declaration order, so the first of several matches wins. With usages texture, sampler,
// coords, asking for coords gives 2; an empty list gives -1, so test the result before indexing
// with it.
int32_t CallTargetSignature::IndexOf(core::ParameterUsage usage) const {
    for (size_t i = 0; i < parameters.Length(); i++) {
        if (parameters[i]->Usage() == usage) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

CallTarget::CallTarget(const core::type::Type* return_type,
                       VectorRef<Parameter*> parameters,
                       core::EvaluationStage stage,
                       bool must_use)
    : stage_(stage), must_use_(must_use) {
    LUMO_ASSERT(return_type);
    signature_.return_type = return_type;
    for (Parameter* parameter : parameters) {
        AddParameter(parameter);
    }
}

CallTarget::CallTarget(core::EvaluationStage stage, bool must_use)
    : stage_(stage), must_use_(must_use) {}

CallTarget::~CallTarget() = default;

// Dereferences the parameter, so null is not accepted. When reached from the constructor, the
// owner passed on is still under construction as a plain CallTarget.
void CallTarget::AddParameter(Parameter* parameter) {
    parameter->SetOwner(this);
    signature_.parameters.Push(parameter);
}

ValueConstructor::ValueConstructor(const core::type::Type* type,
                                   VectorRef<Parameter*> parameters,
                                   core::EvaluationStage stage)
    : Base(type, std::move(parameters), stage, /* must_use */ true) {}

ValueConstructor::~ValueConstructor() = default;

namespace {
// The temporary vector lives until the base constructor returns, by which time the pointer has
// been pushed into the signature.
Vector<Parameter*, 1> OneParameter(Parameter* p) {
    return Vector<Parameter*, 1>{p};
}
}  // namespace

ValueConversion::ValueConversion(const core::type::Type* type,
                                 Parameter* source,
                                 core::EvaluationStage stage)
    : Base(type, OneParameter(source), stage, /* must_use */ true) {}

ValueConversion::~ValueConversion() = default;

const core::type::Type* ValueConversion::Source() const {
    // Index 0 exists because the constructor passes exactly one parameter.
    return Parameters()[0]->Type();
}

}  // namespace lumo::sem
