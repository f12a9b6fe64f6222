// lumo::core::ir::FunctionParam: one parameter of a function.
#ifndef SRC_LUMO_LANG_CORE_IR_FUNCTION_PARAM_H_
#define SRC_LUMO_LANG_CORE_IR_FUNCTION_PARAM_H_

#include <optional>

#include "lumo/lang/core/interface_attributes.h"
#include "lumo/lang/core/ir/binding_point.h"
#include "lumo/lang/core/ir/value.h"

namespace lumo::core::ir {

/// A function parameter. It belongs to at most one function, which sets its function and index
/// when it attaches it (Function::SetParams, Function::AppendParam).
class FunctionParam : public Castable<FunctionParam, ir::Value> {
  public:
    explicit FunctionParam(const core::type::Type* type);
    ~FunctionParam() override;

    const core::type::Type* Type() const override { return type_; }
    /// @returns a new unattached parameter of the same type, binding point, attributes and name.
    FunctionParam* Clone(CloneContext& ctx) override;

    /// Replaces the type in place.
    void SetType(const core::type::Type* type) { type_ = type; }

    /// @returns the owning function, or null while unattached.
    ir::Function* Function() const { return function_; }
    /// @returns the position in the owning function's parameter list (0xFFFFFFFF unattached).
    uint32_t Index() const { return index_; }
    /// Set by the owning function.
    void SetFunction(ir::Function* function, uint32_t index) {
        function_ = function;
        index_ = index;
    }

    const std::optional<ir::BindingPoint>& BindingPoint() const { return binding_point_; }
    void SetBindingPoint(uint32_t group, uint32_t binding) {
        binding_point_ = ir::BindingPoint{group, binding};
    }

    const InterfaceAttributes& Attributes() const { return attributes_; }
    InterfaceAttributes& Attributes() { return attributes_; }
    void SetAttributes(const InterfaceAttributes& attributes) { attributes_ = attributes; }
    /// Sets the builtin attribute; the parameter must not have one yet
    /// ("LUMO_ASSERT(!attributes_.builtin.has_value())").
    void SetBuiltin(BuiltinValue builtin);

  private:
    ir::Function* function_ = nullptr;
    uint32_t index_ = 0xFFFFFFFFu;
    const core::type::Type* type_ = nullptr;
    std::optional<ir::BindingPoint> binding_point_;
    InterfaceAttributes attributes_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_FUNCTION_PARAM_H_
