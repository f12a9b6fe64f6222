// Call targets: what a call can reach (user functions, builtins, value constructors and
// conversions) and their signatures.

#ifndef LUMO_LANG_WGSL_SEM_CALL_TARGET_H_
#define LUMO_LANG_WGSL_SEM_CALL_TARGET_H_

#include <cstdint>

#include "lumo/lang/core/intrinsic/evaluation_stage.h"
#include "lumo/lang/core/parameter_usage.h"
#include "lumo/lang/wgsl/sem/node.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::type {
class Type;
}  // namespace lumo::core::type

namespace lumo::sem {

class Parameter;

/// The return type and parameters of a call target.
struct CallTargetSignature {
    CallTargetSignature();
    CallTargetSignature(const core::type::Type* ret, VectorRef<const Parameter*> params);
    CallTargetSignature(const CallTargetSignature&);
    CallTargetSignature& operator=(const CallTargetSignature&);
    ~CallTargetSignature();

    /// @returns the index of the first parameter of @p usage, or -1.
    int32_t IndexOf(core::ParameterUsage usage) const;

    /// The void type for a function without return type.
    const core::type::Type* return_type = nullptr;
    /// In declaration order.
    Vector<const Parameter*, 8> parameters;
};

/// Base of everything a call can reach.
class CallTarget : public Castable<CallTarget, Node> {
  public:
    /// A target with a signature; it becomes the owner of every parameter. A null return type is
    /// an internal compiler error.
    CallTarget(const core::type::Type* return_type,
               VectorRef<Parameter*> parameters,
               core::EvaluationStage stage,
               bool must_use);
    /// A target whose signature is filled later (functions).
    CallTarget(core::EvaluationStage stage, bool must_use);
    ~CallTarget() override;

    const core::type::Type* ReturnType() const { return signature_.return_type; }
    const Vector<const Parameter*, 8>& Parameters() const { return signature_.parameters; }
    const CallTargetSignature& Signature() const { return signature_; }
    core::EvaluationStage Stage() const { return stage_; }
    /// True when a call's result may not be discarded.
    bool MustUse() const { return must_use_; }

  protected:
    void SetReturnType(const core::type::Type* ty) { signature_.return_type = ty; }
    void AddParameter(Parameter* parameter);

  private:
    CallTargetSignature signature_;
    core::EvaluationStage stage_;
    const bool must_use_;
};

/// A value constructor such as `vec3<f32>(...)`: one parameter per argument; always must-use.
class ValueConstructor final : public Castable<ValueConstructor, CallTarget> {
  public:
    ValueConstructor(const core::type::Type* type,
                     VectorRef<Parameter*> parameters,
                     core::EvaluationStage stage);
    ~ValueConstructor() override;
};

/// A value conversion such as `f32(i)`: one parameter, the source value; always must-use.
class ValueConversion final : public Castable<ValueConversion, CallTarget> {
  public:
    ValueConversion(const core::type::Type* type, Parameter* source, core::EvaluationStage stage);
    ~ValueConversion() override;

    const core::type::Type* Source() const;
    const core::type::Type* Target() const { return ReturnType(); }
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_CALL_TARGET_H_
