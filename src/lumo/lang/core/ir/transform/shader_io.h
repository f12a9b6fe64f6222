// The shader-IO driver: the backend-independent half of turning entry-point parameters and
// return values into a backend's shader inputs and outputs.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_SHADER_IO_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_SHADER_IO_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "lumo/lang/core/interface_attributes.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::ir::transform {

/// The backend's half of the shader-IO rewrite of one entry point. The driver fills `inputs` and
/// `outputs` (structures flattened to one entry per member), then calls DeclareInputs and
/// DeclareOutputs once; when the entry point has any input or output it then calls LoadInput for
/// every input in order, StoreOutput for every output of the inner function's result (and for
/// the point size last), and MakeReturnValue, each with a builder appending to the new entry
/// point's body.
class ShaderIOBackendState {
  public:
    using MemberDescription = core::type::Manager::StructMemberDesc;

    ShaderIOBackendState(Module& mod, Function* entry_point);
    virtual ~ShaderIOBackendState();

    /// Appends an input.
    void PushInput(Symbol name, const core::type::Type* type, const InterfaceAttributes& attrs);
    /// Appends an output. @returns its index.
    uint32_t PushOutput(Symbol name,
                        const core::type::Type* type,
                        const InterfaceAttributes& attrs);

    /// Declares what the inputs need. @returns the parameters of the new entry point.
    virtual Vector<FunctionParam*, 4> DeclareInputs() = 0;
    /// Declares what the outputs need. @returns the return type of the new entry point.
    virtual const core::type::Type* DeclareOutputs() = 0;
    /// Emits with @p builder the read of input @p index. @returns its value.
    virtual Value* LoadInput(Builder& builder, uint32_t index) = 0;
    /// Emits with @p builder the write of @p value to output @p index.
    virtual void StoreOutput(Builder& builder, uint32_t index, Value* value) = 0;
    /// @returns the value the new entry point returns, or null for none (the default).
    virtual Value* MakeReturnValue(Builder& builder);
    /// @returns whether a vertex entry point gets a point-size output (false by default).
    virtual bool EmitsVertexPointSize() const;

    Module& module;
    Builder builder;
    core::type::Manager& types;
    Function* entry_point;
    Vector<MemberDescription, 4> inputs;
    Vector<MemberDescription, 4> outputs;
};

/// Makes the state of an entry point; the driver owns what it returns.
using ShaderIOBackendStateFactory =
    std::function<std::unique_ptr<ShaderIOBackendState>(Module&, Function*)>;

/// For each entry point of @p ir (in function-list order) with a state from @p factory: gathers
/// its inputs and outputs, renames it to its name followed by "_inner" as an ordinary function,
/// and appends a new entry point of the old name, stage and workgroup size that reads the inputs,
/// calls it and writes the outputs through the state. An entry point without inputs and outputs
/// stays as it is. Interpolation is kept only on fragment inputs and vertex outputs. Finally the
/// members of every structure that existed before lose their interface attributes. Callers run
/// the validation hook under their own pass name first; the driver never fails.
void ShaderIOStateDriver(Module& ir, ShaderIOBackendStateFactory factory);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_SHADER_IO_H_
