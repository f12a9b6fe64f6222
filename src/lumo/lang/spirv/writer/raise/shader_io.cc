// spirv.ShaderIO.
#include "lumo/lang/spirv/writer/raise/shader_io.h"

#include <memory>
#include <string>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/shader_io.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"

namespace lumo::spirv::writer::raise {

namespace {

using core::ir::Builder;
using core::ir::Value;
using core::ir::transform::ShaderIOBackendState;

// Looks through composite types to the innermost element, so a vector of f16 is treated like a
// plain f16.
bool IsF16Based(const core::type::Type* type) {
    return type->DeepestElement()->Is<core::type::F16>();
}

// Backend that turns an entry point's inputs and outputs into module-scope variables. Variable i
// belongs to entry i of the inputs or outputs, so the matching Declare method must have run before
// LoadInput or StoreOutput is given an index.
class StateImpl : public ShaderIOBackendState {
  public:
    StateImpl(core::ir::Module& mod, core::ir::Function* ep, const ShaderIOConfig& cfg)
        : ShaderIOBackendState(mod, ep), config(cfg) {}
    ~StateImpl() override;

    // The empty list means the entry point gets no parameters: all its inputs are read from
    // variables.
    Vector<core::ir::FunctionParam*, 4> DeclareInputs() override {
        CreateIoVariables(inputs, input_variables, core::AddressSpace::kIn, core::Access::kRead,
                          "_Input");
        return {};
    }

    // The entry point returns void, because its results leave through stores to the output
    // variables.
    const core::type::Type* DeclareOutputs() override {
        CreateIoVariables(outputs, output_variables, core::AddressSpace::kOut, core::Access::kWrite,
                          "_Output");
        return types.Get<core::type::Void>();
    }

    Value* LoadInput(Builder& b, uint32_t index) override {
        const auto& input = inputs[index];
        Value* from = input_variables[index]->Result();
        // The sample mask variable is a one-element array, whereas the shader works with the plain
        // value, so the load goes through a pointer to element 0.
        if (input.attributes.builtin == core::BuiltinValue::kSampleMask) {
            auto* ptr = types.ptr(core::AddressSpace::kIn, input.type, core::Access::kRead);
            from = b.Access(ptr, from, core::u32(0))->Result();
        }
        Value* value = b.Load(from)->Result();
        // With this switch the variable holds f32, so the loaded value is converted back to the
        // type the shader expects. The test looks at the declared type because the loaded value is
        // no longer f16.
        if (config.f16_io_as_f32 && IsF16Based(input.type)) {
            value = b.Convert(input.type, value)->Result();
        }
        return value;
    }

    // The order matters: the destination pointer is settled first, since the width conversion
    // takes its target type from it, and the store comes last with the clamped or converted value.
    void StoreOutput(Builder& b, uint32_t index, Value* value) override {
        const auto& output = outputs[index];
        Value* to = output_variables[index]->Result();
        if (output.attributes.builtin == core::BuiltinValue::kSampleMask) {
            auto* ptr = types.ptr(core::AddressSpace::kOut, output.type, core::Access::kWrite);
            to = b.Access(ptr, to, core::u32(0))->Result();
        }
        if (output.attributes.builtin == core::BuiltinValue::kFragDepth) {
            value = ClampDepthToRange(b, value);
        }
        // The target type is read from the variable, so the vector width follows along: a
        // two-component f16 vector becomes a two-component f32 vector.
        if (config.f16_io_as_f32 && IsF16Based(value->Type())) {
            value = b.Convert(to->Type()->UnwrapPtr(), value)->Result();
        }
        b.Store(to, value);
    }

    bool EmitsVertexPointSize() const override { return config.point_size_output; }

  private:
    // Makes one variable per entry, in entry order, and names it from the entry point, builtin,
    // location and blend source. An output of "main" at location 0 with blend source 1 becomes
    // "main_loc0_idx1_Output". A blend source is looked at only when there is a location.
    void CreateIoVariables(VectorRef<MemberDescription> entries,
                           Vector<core::ir::Var*, 4>& variables,
                           core::AddressSpace space,
                           core::Access access,
                           const char* suffix) {
        std::string ep_name = module.GetName(entry_point).Name();
        // One buffer for every name: past the short-string size each name built afresh cost an
        // allocation per piece appended, and clearing keeps the capacity.
        std::string name;
        name.reserve(ep_name.size() + 32);
        for (const MemberDescription& entry : entries) {
            name.assign(ep_name);
            const core::InterfaceAttributes& attrs = entry.attributes;
            if (attrs.builtin) {
                name += '_';
                name += core::ToString(*attrs.builtin);
            }
            if (attrs.location) {
                name += "_loc";
                name += std::to_string(*attrs.location);
                if (attrs.blend_src) {
                    name += "_idx";
                    name += std::to_string(*attrs.blend_src);
                }
            }
            name += suffix;

            const core::type::Type* store = entry.type;
            // SPIR-V declares the SampleMask builtin as an array of integers, so a scalar cannot
            // be used here. LoadInput and StoreOutput make up for it by accessing element 0.
            if (attrs.builtin == core::BuiltinValue::kSampleMask) {
                store = types.array(types.Get<core::type::U32>(), 1);
            }
            // Widens the element type to f32 and keeps the vector width, which LoadInput and
            // StoreOutput undo or apply at each access.
            if (config.f16_io_as_f32 && IsF16Based(store)) {
                store = types.MatchWidth(types.Get<core::type::F32>(), store);
            }

            core::InterfaceAttributes var_attrs = attrs;
            // Vulkan requires integer inputs of a fragment shader to be flat, since they cannot be
            // interpolated. The change is made on a copy, so the entry keeps its own attributes.
            // Inputs without a builtin keep the interpolation they came with.
            if (space == core::AddressSpace::kIn &&
                entry_point->Stage() == core::ir::Function::PipelineStage::kFragment &&
                attrs.builtin && store->IsIntegerScalarOrVector()) {
                var_attrs.interpolation = core::Interpolation{
                    core::InterpolationType::kFlat, core::InterpolationSampling::kUndefined};
            }

            auto* var = builder.Var(name, types.ptr(space, store, access));
            var->SetAttributes(var_attrs);
            module.root_block->Append(var);
            // Pushed exactly once per entry, with no entry skipped; this keeps the variable
            // indices equal to the entry indices.
            variables.Push(var);
        }
    }

    // Returns the value unchanged when no offsets are configured. Otherwise it loads both bounds
    // from the push constant variable and clamps the depth between them at run time.
    Value* ClampDepthToRange(Builder& b, Value* value) {
        if (!config.frag_depth_clamp_offsets) {
            return value;
        }
        const auto& layout = config.push_constant_layout;
        // An access takes a member index, not an offset, so the layout translates. The layout must
        // therefore already contain members at both offsets, which means the push constants are
        // prepared before this pass.
        uint32_t min_index = layout.IndexOf(config.frag_depth_clamp_offsets->min);
        uint32_t max_index = layout.IndexOf(config.frag_depth_clamp_offsets->max);
        const core::type::Type* f32 = types.Get<core::type::F32>();
        auto* ptr = types.ptr(core::AddressSpace::kPushConstant, f32, core::Access::kRead);
        auto* min = b.Load(b.Access(ptr, layout.var, core::u32(min_index)));
        auto* max = b.Load(b.Access(ptr, layout.var, core::u32(max_index)));
        return b.Call(f32, core::BuiltinFn::kClamp, value, min, max)->Result();
    }

    // Held by reference, so the configuration must outlive this object. ShaderIO passes on its own
    // parameter, which stays valid during the call.
    const ShaderIOConfig& config;
    Vector<core::ir::Var*, 4> input_variables;
    Vector<core::ir::Var*, 4> output_variables;
};

StateImpl::~StateImpl() = default;

}  // namespace

Result<SuccessType> ShaderIO(core::ir::Module& ir, const ShaderIOConfig& config) {
    auto valid = core::ir::ValidateBeforePass(ir, "spirv.ShaderIO", {});
    if (valid != Success) {
        return valid;
    }
    // The factory makes a new state for each entry point it is called with, so the variable lists
    // of different entry points do not mix.
    core::ir::transform::ShaderIOStateDriver(
        ir, [&](core::ir::Module& mod, core::ir::Function* ep) {
            return std::make_unique<StateImpl>(mod, ep, config);
        });
    return Success;
}

}  // namespace lumo::spirv::writer::raise
