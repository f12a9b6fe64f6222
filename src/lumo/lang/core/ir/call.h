// lumo::core::ir::Call and the plain call classes: Construct, Convert, Bitcast and Discard.
#ifndef SRC_LUMO_LANG_CORE_IR_CALL_H_
#define SRC_LUMO_LANG_CORE_IR_CALL_H_

#include <cstddef>
#include <string>

#include "lumo/lang/core/ir/operand_instruction.h"
#include "lumo/utils/containers/slice.h"

namespace lumo::core::type {
class Type;
}

namespace lumo::core::ir {

/// The base of the call family: its arguments are the operands from FirstArgumentIndex() on, and
/// it carries the explicit template parameter types of a builtin call.
class Call : public Castable<Call, OperandInstruction<4, 1>> {
  public:
    ~Call() override;

    /// Calls may read and write memory: {load, store}.
    Accesses MemoryAccesses() const override;
    /// @returns the number of leading operands that are not arguments.
    virtual size_t FirstArgumentIndex() const;

    /// @returns the arguments.
    Slice<ir::Value*> Args() const { return OperandSlice().Offset(FirstArgumentIndex()); }
    /// Appends @p arg as the last operand.
    void AppendArg(ir::Value* arg) { AddOperand(OperandCount(), arg); }

    VectorRef<const core::type::Type*> ExplicitTemplateParams() const {
        return explicit_template_params_;
    }
    void SetExplicitTemplateParams(VectorRef<const core::type::Type*> params) {
        explicit_template_params_ = params;
    }

  protected:
    explicit Call(ir::Id id);

    /// Gives @p copy this call's explicit template parameters.
    void CopyTemplateParamsTo(Call* copy) const {
        copy->explicit_template_params_ = explicit_template_params_;
    }

  private:
    Vector<const core::type::Type*, 1> explicit_template_params_;
};

/// Builds a value of the result type from the arguments (none: the zero value).
class Construct final : public Castable<Construct, Call> {
  public:
    Construct(ir::Id id, InstructionResult* result, VectorRef<ir::Value*> args);
    ~Construct() override;
    std::string KindName() const override;
    Construct* Clone(CloneContext& ctx) override;
};

/// Converts operand 0 to the result type.
class Convert final : public Castable<Convert, Call> {
  public:
    static constexpr size_t kValueOperandOffset = 0;
    Convert(ir::Id id, InstructionResult* result, ir::Value* value);
    ~Convert() override;
    std::string KindName() const override;
    Convert* Clone(CloneContext& ctx) override;
};

/// Reinterprets the bits of operand 0 as the result type; touches no memory.
class Bitcast final : public Castable<Bitcast, Call> {
  public:
    static constexpr size_t kValueOperandOffset = 0;
    Bitcast(ir::Id id, InstructionResult* result, ir::Value* value);
    ~Bitcast() override;
    std::string KindName() const override;
    Bitcast* Clone(CloneContext& ctx) override;
    Accesses MemoryAccesses() const override;
};

/// Discards the fragment. No operands, no result.
class Discard final : public Castable<Discard, Call> {
  public:
    explicit Discard(ir::Id id);
    ~Discard() override;
    std::string KindName() const override;
    Discard* Clone(CloneContext& ctx) override;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_CALL_H_
