// hlsl.ShaderIO.
#include "lumo/lang/hlsl/writer/raise/shader_io.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/shader_io.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace {

using core::BuiltinValue;
using core::ir::Builder;
using core::ir::Value;
using core::ir::transform::ShaderIOBackendState;
using Stage = core::ir::Function::PipelineStage;

// Marks, in input_indices, an input that has no member in the input structure. LoadInput handles
// such inputs before it would use the entry as a member index.
constexpr uint32_t kNotAMember = 0xFFFFFFFFu;

/// The place of a builtin among the builtin members of an HLSL IO structure.
uint32_t BuiltinOrder(BuiltinValue builtin) {
    switch (builtin) {
        case BuiltinValue::kPosition:
            return 1;
        case BuiltinValue::kVertexIndex:
            return 2;
        case BuiltinValue::kInstanceIndex:
            return 3;
        case BuiltinValue::kFrontFacing:
            return 4;
        case BuiltinValue::kFragDepth:
            return 5;
        case BuiltinValue::kLocalInvocationId:
            return 6;
        case BuiltinValue::kLocalInvocationIndex:
            return 7;
        case BuiltinValue::kGlobalInvocationId:
            return 8;
        case BuiltinValue::kWorkgroupId:
            return 9;
        case BuiltinValue::kNumWorkgroups:
            return 10;
        case BuiltinValue::kSampleIndex:
            return 11;
        case BuiltinValue::kSampleMask:
            return 12;
        case BuiltinValue::kPointSize:
            return 13;
        case BuiltinValue::kClipDistances:
            return 14;
        case BuiltinValue::kSubgroupInvocationId:
        case BuiltinValue::kSubgroupSize:
            // The two subgroup builtins share the last rank. DeclareInputs leaves them out of the
            // structure, so their order has no effect on the members.
            return 0xFFFFFFFFu;
        case BuiltinValue::kUndefined:
        case BuiltinValue::kCullDistance:
            break;
    }
    // Reaching this point is an internal error; the return below only gives the function a value
    // on every path.
    LUMO_UNREACHABLE() << "Unhandled builtin value: " << core::ToString(builtin);
    return 0;
}

/// The member order of HLSL IO structures: color, location, blend_src, then builtin order. Each
/// rule puts a record that has the attribute before one that has not.
bool MemberLess(const core::InterfaceAttributes& a, const core::InterfaceAttributes& b) {
    // Returns true when this attribute decides the order and puts the answer in `less`; false
    // means a tie, and the next attribute is tried. Two outputs at location 0 with blend_src 0 and
    // 1 tie on color and location and are ordered by blend_src.
    auto by = [](const std::optional<uint32_t>& x, const std::optional<uint32_t>& y, bool& less) {
        if (x.has_value() != y.has_value()) {
            less = x.has_value();
            return true;
        }
        if (x && *x != *y) {
            less = *x < *y;
            return true;
        }
        return false;
    };
    bool less = false;
    if (by(a.color, b.color, less) || by(a.location, b.location, less) ||
        by(a.blend_src, b.blend_src, less)) {
        return less;
    }
    // Without a builtin, `a` can't come first: `b` either has one and precedes it, or the two are
    // equal. Returning false for equal records is what std::stable_sort requires of its
    // comparison.
    if (!a.builtin) {
        return false;
    }
    if (!b.builtin) {
        return true;
    }
    return BuiltinOrder(*a.builtin) < BuiltinOrder(*b.builtin);
}

// The state for one entry point. The Declare methods fix the structures and the index maps, so
// they must run before the methods that use them: LoadInput after DeclareInputs, StoreOutput and
// then MakeReturnValue after DeclareOutputs. An `index` argument is a position in `inputs` or
// `outputs`, not in the sorted structure; input_indices and output_indices translate between the
// two.
class StateImpl : public ShaderIOBackendState {
  public:
    StateImpl(core::ir::Module& mod, core::ir::Function* ep, const ShaderIOConfig& cfg)
        : ShaderIOBackendState(mod, ep), config(cfg) {}
    ~StateImpl() override;

    Vector<core::ir::FunctionParam*, 4> DeclareInputs() override {
        // Only a fragment entry point reads the added position (for pixel-local storage); in a
        // compute shader SV_Position is no input at all.
        if (config.add_input_position && entry_point->Stage() == Stage::kFragment) {
            // This comes before the list is read, so that the added input gets an index and is
            // sorted like the others.
            AddPositionInput();
        }
        // Each input is paired with its original position, because sorting loses it. With
        // vertex_index as input 0 and a location as input 1, the location sorts first and
        // input_indices becomes {1, 0}.
        Vector<std::pair<MemberDescription, uint32_t>, 8> pairs;
        bool has_vertex_or_instance_index = false;
        for (uint32_t i = 0; i < inputs.Length(); i++) {
            pairs.Push({inputs[i], i});
            const auto& builtin = inputs[i].attributes.builtin;
            if (builtin == BuiltinValue::kSubgroupInvocationId) {
                subgroup_invocation_id_index = i;
            } else if (builtin == BuiltinValue::kSubgroupSize) {
                subgroup_size_index = i;
            } else if (builtin == BuiltinValue::kNumWorkgroups) {
                num_workgroups_index = i;
            } else if (builtin == BuiltinValue::kVertexIndex ||
                       builtin == BuiltinValue::kInstanceIndex) {
                has_vertex_or_instance_index = true;
            }
        }
        input_indices.Resize(inputs.Length(), 0u);
        // The uniform is declared only when a binding is configured and the entry point reads one
        // of the two indices; otherwise the module gets no extra variable.
        if (config.first_index_offset_binding_point && has_vertex_or_instance_index) {
            DeclareFirstIndexOffset();
        }
        SortPairs(pairs);

        Vector<MemberDescription, 8> members;
        for (auto& [input, index] : pairs) {
            // An empty optional is unequal to every index, so a builtin the entry point does not
            // use excludes nothing.
            if (index == subgroup_invocation_id_index || index == subgroup_size_index ||
                index == num_workgroups_index) {
                input_indices[index] = kNotAMember;
                continue;
            }
            input_indices[index] = static_cast<uint32_t>(members.Length());
            members.Push(input);
        }
        // With no members there is no parameter, and input_param stays null. That holds up because
        // the inputs left, if any, are the ones LoadInput reads without it.
        if (members.IsEmpty()) {
            return {};
        }
        auto* str = MakeStruct("_inputs", members, core::type::PipelineStageUsage::kVertexInput,
                               core::type::PipelineStageUsage::kFragmentInput,
                               core::type::PipelineStageUsage::kComputeInput);
        input_param = builder.FunctionParam("inputs", str);
        return {input_param};
    }

    const core::type::Type* DeclareOutputs() override {
        if (outputs.IsEmpty()) {
            return types.Get<core::type::Void>();
        }
        // Must run before the pairs are built: it changes the type and name of the clip distances
        // output and may append a second one.
        SplitClipDistances();
        Vector<std::pair<MemberDescription, uint32_t>, 8> pairs;
        for (uint32_t i = 0; i < outputs.Length(); i++) {
            pairs.Push({outputs[i], i});
        }
        SortPairs(pairs);
        output_indices.Resize(outputs.Length(), 0u);
        output_values.Resize(outputs.Length(), nullptr);

        Vector<MemberDescription, 8> members;
        for (uint32_t j = 0; j < pairs.Length(); j++) {
            auto& [output, index] = pairs[j];
            // The slot is the sorted position with truncated outputs still counted, so it can
            // differ from the member index. With locations 0, 1 and 2 and location 1 dropped, the
            // slots are 0, 1 and 2 but there are only two members; MakeReturnValue closes the gap.
            output_indices[index] = j;
            const auto& location = output.attributes.location;
            // The location set covers locations 0 to 29; a higher location (which WebGPU's
            // limits never reach) is kept rather than tested against a bit that is not there.
            if (config.truncate_interstage_variables && location && *location < 30 &&
                !config.interstage_locations.test(*location)) {
                truncated_indices.Add(index);
                continue;
            }
            members.Push(output);
        }
        // When truncation drops every output the function returns void. output_struct stays null,
        // which tells MakeReturnValue that there is nothing to build.
        if (members.IsEmpty()) {
            return types.Get<core::type::Void>();
        }
        output_struct =
            MakeStruct("_outputs", members, core::type::PipelineStageUsage::kVertexOutput,
                       core::type::PipelineStageUsage::kFragmentOutput,
                       core::type::PipelineStageUsage::kComputeOutput);
        return output_struct;
    }

    // Inputs that are not structure members are answered first, since their entry in input_indices
    // is no valid member index and input_param may be null.
    Value* LoadInput(Builder& b, uint32_t index) override {
        if (index == subgroup_invocation_id_index) {
            return b
                .Call<hlsl::ir::BuiltinCall>(types.Get<core::type::U32>(),
                                             hlsl::BuiltinFn::kWaveGetLaneIndex)
                ->Result();
        }
        if (index == subgroup_size_index) {
            return b
                .Call<hlsl::ir::BuiltinCall>(types.Get<core::type::U32>(),
                                             hlsl::BuiltinFn::kWaveGetLaneCount)
                ->Result();
        }
        if (index == num_workgroups_index) {
            // The uniform variable is created here, when the input is loaded, and not in
            // DeclareInputs.
            return b.Load(NumWorkgroupsVar())->Result();
        }
        const auto& input = inputs[index];
        Value* value = b.Access(input.type, input_param, core::u32(input_indices[index]))->Result();
        const auto& builtin = input.attributes.builtin;
        if (builtin == BuiltinValue::kPosition) {
            return ReciprocalW(b, value);
        }
        if (builtin == BuiltinValue::kVertexIndex) {
            // The last argument is the member of the offset structure: 0 for the vertex index, 1
            // for the instance index, in the order DeclareFirstIndexOffset lists them.
            return AddFirstIndexOffset(b, value, 0);
        }
        if (builtin == BuiltinValue::kInstanceIndex) {
            return AddFirstIndexOffset(b, value, 1);
        }
        return value;
    }

    // Only records the value in its sorted slot; the structure is built later by MakeReturnValue.
    // The exception is clip distances, whose array is taken apart here.
    void StoreOutput(Builder& b, uint32_t index, Value* value) override {
        if (truncated_indices.Contains(index)) {
            // The slot of a dropped output must stay null, because null is how MakeReturnValue
            // recognises the slots to remove.
            LUMO_ASSERT(!output_values[output_indices[index]]);
            return;
        }
        if (index == first_clip_distances_index) {
            output_values[output_indices[index]] = RepackClipDistances(b, value, index, 0);
            // One stored array feeds both outputs. For six distances the first takes elements 0 to
            // 3 and the second, starting at offset 4, takes elements 4 and 5.
            if (second_clip_distances_index) {
                uint32_t second = *second_clip_distances_index;
                output_values[output_indices[second]] = RepackClipDistances(b, value, second, 4);
            }
            return;
        }
        output_values[output_indices[index]] = value;
    }

    Value* MakeReturnValue(Builder& b) override {
        if (output_struct == nullptr) {
            return nullptr;
        }
        // Removes the empty slots of truncated outputs. The remaining values keep their sorted
        // order, which is also the member order, so value k belongs to member k.
        if (!truncated_indices.IsEmpty()) {
            Vector<Value*, 4> kept;
            for (Value* v : output_values) {
                if (v != nullptr) {
                    kept.Push(v);
                }
            }
            output_values = std::move(kept);
        }
        // Catches an output that was declared but never stored when some outputs were truncated:
        // its null slot was removed above, which leaves fewer values than members.
        LUMO_ASSERT(output_values.Length() == output_struct->Members().Length());
        return b.Construct(output_struct, output_values)->Result();
    }

  private:
    void SortPairs(Vector<std::pair<MemberDescription, uint32_t>, 8>& pairs) {
        // The sort has to be stable: the two halves of the clip distances have the same
        // attributes, and only their original order keeps the first half ahead of the second.
        // Other records that tie also stay in declaration order.
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) {
            return MemberLess(x.first.attributes, y.first.attributes);
        });
    }

    /// @returns a structure of @p members named from the entry point's name and @p suffix,
    /// recording the usage of the entry point's stage among @p vertex, @p fragment, @p compute.
    const core::type::Struct* MakeStruct(const char* suffix,
                                         VectorRef<MemberDescription> members,
                                         core::type::PipelineStageUsage vertex,
                                         core::type::PipelineStageUsage fragment,
                                         core::type::PipelineStageUsage compute) {
        std::string name = module.GetName(entry_point).Name() + suffix;
        auto* str = types.Struct(module.symbols.New(name), members, /*internal=*/false);
        switch (entry_point->Stage()) {
            case Stage::kVertex:
                str->AddUsage(vertex);
                break;
            case Stage::kFragment:
                str->AddUsage(fragment);
                break;
            case Stage::kCompute:
                str->AddUsage(compute);
                break;
            case Stage::kUndefined:
                LUMO_UNREACHABLE();
        }
        return str;
    }

    void AddPositionInput() {
        for (const auto& input : inputs) {
            // An entry point that already has a position input keeps it, so the structure never
            // gets a second one from here.
            if (input.attributes.builtin == BuiltinValue::kPosition) {
                return;
            }
        }
        core::InterfaceAttributes attrs;
        attrs.builtin = BuiltinValue::kPosition;
        PushInput(module.symbols.New("pos"), types.vec4(types.Get<core::type::F32>()), attrs);
    }

    /// (p.x, p.y, p.z, 1.0 / p.w): SV_Position's w is the reciprocal of WGSL's.
    Value* ReciprocalW(Builder& b, Value* p) {
        const core::type::Type* f32 = types.Get<core::type::F32>();
        // Only w changes: (10, 20, 0.5, 4) becomes (10, 20, 0.5, 0.25).
        auto* w = b.Access(f32, p, core::u32(3));
        auto* inverse = b.Binary(core::BinaryOp::kDivide, f32, core::f32(1.0f), w);
        auto* xyz = b.Swizzle(types.vec3(f32), p, {0u, 1u, 2u});
        return b.Construct(types.vec4(f32), xyz, inverse)->Result();
    }

    void DeclareFirstIndexOffset() {
        LUMO_ASSERT(entry_point->Stage() == Stage::kVertex);
        const core::type::Type* u32 = types.Get<core::type::U32>();
        // The member order is fixed by the callers of AddFirstIndexOffset, which pass 0 and 1. The
        // members carry no IO attributes because this is a uniform and not a stage input.
        Vector<MemberDescription, 2> members{
            {module.symbols.New("vertex_index"), u32, {}},
            {module.symbols.New("instance_index"), u32, {}},
        };
        auto* str = types.Struct(module.symbols.New("lumo_first_index_offset_struct"), members,
                                 /*internal=*/false);
        auto* var = builder.Var("lumo_first_index_offset",
                                types.ptr(core::AddressSpace::kUniform, str, core::Access::kRead));
        // The optional may be read without a test here, as DeclareInputs calls this method only
        // when the binding is configured.
        const auto& bp = *config.first_index_offset_binding_point;
        var->SetBindingPoint(bp.group, bp.binding);
        module.root_block->Append(var);
        lumo_first_index_offset = var;
    }

    Value* AddFirstIndexOffset(Builder& b, Value* index, uint32_t member) {
        // Without a configured binding the index passes through unchanged. With one, DeclareInputs
        // has already declared the uniform for any entry point that has such an input, so the
        // assertion below holds.
        if (!config.first_index_offset_binding_point) {
            return index;
        }
        LUMO_ASSERT(lumo_first_index_offset);
        const core::type::Type* u32 = types.Get<core::type::U32>();
        auto* ptr = types.ptr(core::AddressSpace::kUniform, u32, core::Access::kRead);
        auto* offset = b.Load(b.Access(ptr, lumo_first_index_offset, core::u32(member)));
        // For a raw index of 2 and an offset of 100 the shader sees 102.
        return b.Binary(core::BinaryOp::kAdd, u32, index, offset)->Result();
    }

    core::ir::Var* NumWorkgroupsVar() {
        core::ir::Var* var = nullptr;
        builder.Append(module.root_block, [&] {
            var = builder.Var(
                "lumo_num_workgroups",
                types.ptr(core::AddressSpace::kUniform, types.vec3(types.Get<core::type::U32>()),
                          core::Access::kRead));
        });
        if (config.num_workgroups_binding_point) {
            var->SetBindingPoint(config.num_workgroups_binding_point->group,
                                 config.num_workgroups_binding_point->binding);
            return var;
        }
        // Without a configured binding, the first group past every bound one is free.
        std::optional<uint32_t> largest;
        // The new variable is already in the root block but has no binding point yet, so it does
        // not count itself.
        for (auto* inst : *module.root_block) {
            if (auto* other = inst->As<core::ir::Var>()) {
                if (other->BindingPoint()) {
                    largest = std::max(largest.value_or(0), other->BindingPoint()->group);
                }
            }
        }
        // The optional tells "nothing bound" from "group 0 bound": the first gives group 0, the
        // second group 1. With groups 0 and 2 in use the uniform goes to group 3, even though
        // group 1 is free.
        var->SetBindingPoint(largest ? *largest + 1 : 0, 0);
        return var;
    }

    /// Replaces the clip_distances output (an array of 1 to 8 f32) by one f32 or vector of up to
    /// four, and a second one for the elements from 4 on: SV_ClipDistance takes at most four
    /// components per semantic.
    void SplitClipDistances() {
        for (uint32_t i = 0; i < outputs.Length(); i++) {
            if (outputs[i].attributes.builtin != BuiltinValue::kClipDistances) {
                continue;
            }
            auto* arr = outputs[i].type->As<core::type::Array>();
            LUMO_ASSERT(arr);
            auto count = arr->ConstantCount();
            LUMO_ASSERT(count);
            uint32_t arr_count = *count;
            // Eight is the limit because two vectors of four components are all that the split
            // provides for.
            LUMO_ASSERT(arr_count >= 1 && arr_count <= 8);
            const core::type::Type* f32 = types.Get<core::type::F32>();
            auto part = [&](uint32_t n) -> const core::type::Type* {
                // A vector has at least two components, so a part of one element is a plain f32.
                // Five distances give a vec4 and an f32.
                return n == 1 ? f32 : types.vec(f32, n);
            };
            std::string old_name = outputs[i].name.Name();
            // The name and attributes are copied before PushOutput, which adds to `outputs` and
            // may move its elements. Both parts carry the same clip distances attribute.
            core::InterfaceAttributes attrs = outputs[i].attributes;
            outputs[i].name = module.symbols.New(old_name + "0");
            outputs[i].type = part(std::min(arr_count, 4u));
            first_clip_distances_index = i;
            if (arr_count > 4) {
                second_clip_distances_index =
                    PushOutput(module.symbols.New(old_name + "1"), part(arr_count - 4), attrs);
            }
            // Stops at the first match, so the output appended above, which has the same builtin,
            // is not split again.
            return;
        }
    }

    // The number of elements to copy comes from the type SplitClipDistances gave the output, and
    // `offset` is where they start in the array. A vec2 with offset 4 reads elements 4 and 5.
    Value* RepackClipDistances(Builder& b, Value* array, uint32_t output_index, uint32_t offset) {
        LUMO_ASSERT(array->Type()->As<core::type::Array>());
        const core::type::Type* f32 = types.Get<core::type::F32>();
        const core::type::Type* target = outputs[output_index].type;
        if (auto* vec = target->As<core::type::Vector>()) {
            Vector<Value*, 4> elements;
            for (uint32_t k = 0; k < vec->Width(); k++) {
                elements.Push(b.Access(f32, array, core::u32(offset + k))->Result());
            }
            return b.Construct(vec, elements)->Result();
        }
        // A part of one element was declared as a scalar, so it is read directly and not wrapped
        // in a vector.
        LUMO_ASSERT(outputs[output_index].type->As<core::type::Scalar>());
        return b.Access(f32, array, core::u32(offset))->Result();
    }

    // Held by reference, so the configuration must outlive the state.
    const ShaderIOConfig& config;
    core::ir::FunctionParam* input_param = nullptr;
    // Maps a position in `inputs` to a member of the input structure, or to kNotAMember.
    Vector<uint32_t, 4> input_indices;
    // Maps a position in `outputs` to a slot of output_values.
    Vector<uint32_t, 4> output_indices;
    const core::type::Struct* output_struct = nullptr;
    // One slot per output, null until StoreOutput fills it.
    Vector<Value*, 4> output_values;
    std::optional<uint32_t> subgroup_invocation_id_index;
    std::optional<uint32_t> subgroup_size_index;
    std::optional<uint32_t> num_workgroups_index;
    std::optional<uint32_t> first_clip_distances_index;
    // Set only when there are more than four clip distances.
    std::optional<uint32_t> second_clip_distances_index;
    // Holds positions in `outputs`, not locations.
    Hashset<uint32_t, 8> truncated_indices;
    core::ir::Var* lumo_first_index_offset = nullptr;
};

StateImpl::~StateImpl() = default;

}  // namespace

Result<SuccessType> ShaderIO(core::ir::Module& ir, const ShaderIOConfig& config) {
    auto valid = core::ir::ValidateBeforePass(ir, "hlsl.ShaderIO", {});
    // A module that fails validation is returned from here before the driver has changed anything.
    if (valid != Success) {
        return valid;
    }
    core::ir::transform::ShaderIOStateDriver(
        ir, [&](core::ir::Module& mod, core::ir::Function* ep) {
            // Every entry point gets a state of its own, so index maps and recorded values don't
            // carry over from one to the next.
            return std::make_unique<StateImpl>(mod, ep, config);
        });
    return Success;
}

}  // namespace lumo::hlsl::writer::raise
