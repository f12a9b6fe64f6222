// lumo::core::ir::Function: an IR function, itself a value (the target of user calls).
#ifndef SRC_LUMO_LANG_CORE_IR_FUNCTION_H_
#define SRC_LUMO_LANG_CORE_IR_FUNCTION_H_

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "lumo/lang/core/interface_attributes.h"
#include "lumo/lang/core/ir/value.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::ir {

/// A function: a pipeline stage, an optional workgroup size, a return type with interface
/// attributes, parameters and a body. Its name lives in the module's name map.
class Function : public Castable<Function, ir::Value> {
  public:
    /// The pipeline stage of an entry point; kUndefined for other functions.
    enum class PipelineStage : uint32_t {
        kUndefined,
        kCompute,
        kFragment,
        kVertex,
    };

    /// The return type and the interface attributes of the returned value.
    struct ReturnInfo {
        const core::type::Type* type = nullptr;
        InterfaceAttributes attributes;
    };

    /// @param type the module's function type
    /// @param rt the return type; must not be null ("LUMO_ASSERT(rt != nullptr)")
    /// @param stage the pipeline stage
    Function(const core::type::Type* type, const core::type::Type* rt, PipelineStage stage);
    ~Function() override;

    const core::type::Type* Type() const override { return type_; }
    /// Marks the function dead and destroys its body's instructions. It stays in the module's
    /// function list until the caller removes it.
    void Destroy() override;
    /// @returns a copy with cloned parameters and body; not added to the function list.
    Function* Clone(CloneContext& ctx) override;

    PipelineStage Stage() const { return pipeline_stage_; }
    void SetStage(PipelineStage stage) { pipeline_stage_ = stage; }
    bool IsEntryPoint() const { return pipeline_stage_ != PipelineStage::kUndefined; }

    const std::optional<std::array<ir::Value*, 3>>& WorkgroupSize() const {
        return workgroup_size_;
    }
    void SetWorkgroupSize(ir::Value* x, ir::Value* y, ir::Value* z) {
        workgroup_size_ = std::array<ir::Value*, 3>{x, y, z};
    }
    void ClearWorkgroupSize() { workgroup_size_.reset(); }
    /// @returns the workgroup size as u32 numbers; empty without a workgroup size. Every size
    /// must be a Constant ("LUMO_ASSERT(x && y && z)").
    std::optional<std::array<uint32_t, 3>> ConstantWorkgroupSize() const;

    const core::type::Type* ReturnType() const { return return_.type; }
    void SetReturnType(const core::type::Type* type) { return_.type = type; }
    const InterfaceAttributes& ReturnAttributes() const { return return_.attributes; }
    InterfaceAttributes& ReturnAttributes() { return return_.attributes; }
    void SetReturnAttributes(const InterfaceAttributes& attributes) {
        return_.attributes = attributes;
    }
    /// Sets the return builtin; it must not be set yet.
    void SetReturnBuiltin(BuiltinValue builtin);

    VectorRef<FunctionParam*> Params() const { return params_; }
    /// Replaces the parameters; the old ones lose their function, the new ones are attached with
    /// their positions. None may be null.
    void SetParams(VectorRef<FunctionParam*> params);
    void SetParams(std::initializer_list<FunctionParam*> params);
    /// Appends @p param and attaches it.
    void AppendParam(FunctionParam* param);

    ir::Block* Block() const { return block_; }
    /// Sets the body ("LUMO_ASSERT(target != nullptr)").
    void SetBlock(ir::Block* target);

  private:
    PipelineStage pipeline_stage_ = PipelineStage::kUndefined;
    std::optional<std::array<ir::Value*, 3>> workgroup_size_;
    const core::type::Type* type_ = nullptr;
    ReturnInfo return_;
    Vector<FunctionParam*, 1> params_;
    ir::Block* block_ = nullptr;
};

/// @returns the stage as "undefined", "compute", "fragment" or "vertex".
const char* ToString(Function::PipelineStage stage);

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_FUNCTION_H_
