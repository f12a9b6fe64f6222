// The inspector's entry-point reflection (stage, workgroup, memory sizes, stage variables, builtin
// uses) and its override records.

#include "lumo/lang/wgsl/inspector/inspector.h"

#include <utility>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"
#include "lumo/lang/wgsl/inspector/storage_size.h"
#include "lumo/lang/wgsl/inspector/texture_metadata.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/unique_vector.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::inspector {
namespace {

using AttributeList = VectorRef<const ast::Attribute*>;

/// The component and composition of a stage variable of numeric scalar or vector type.
std::pair<ComponentType, CompositionType> CompositionTypeOf(const core::type::Type* type) {
    // The component switch below handles f32, f16, i32 and u32 only, so a type such as bool must
    // be stopped here.
    LUMO_ASSERT(type->IsNumericScalarOrVector());

    ComponentType component = Switch(
        type->DeepestElement(),  //
        [&](const core::type::F32*) { return ComponentType::kF32; },
        [&](const core::type::F16*) { return ComponentType::kF16; },
        [&](const core::type::I32*) { return ComponentType::kI32; },
        [&](const core::type::U32*) { return ComponentType::kU32; },  //
        LUMO_ICE_ON_NO_MATCH);

    // A type that is not a vector stays scalar. For example, vec3<f32> has the deepest element f32
    // and width 3, which gives {kF32, kVec3}, while a plain u32 gives {kU32, kScalar}.
    CompositionType composition = CompositionType::kScalar;
    if (auto* vec = type->As<core::type::Vector>()) {
        switch (vec->Width()) {
            case 2:
                composition = CompositionType::kVec2;
                break;
            case 3:
                composition = CompositionType::kVec3;
                break;
            case 4:
                composition = CompositionType::kVec4;
                break;
            default:
                LUMO_UNREACHABLE() << "unhandled composition type";
        }
    }
    return {component, composition};
}

/// The reported interpolation of a stage variable. Without `@interpolate` a variable is
/// perspective-center, whatever its type: the validator already requires flat interpolation on
/// integer user-defined vertex outputs and fragment inputs.
std::pair<InterpolationType, InterpolationSampling> InterpolationOf(AttributeList attributes) {
    const ast::InterpolateAttribute* interpolate = nullptr;
    for (auto* attr : attributes) {
        // The attribute class is final: As<> matches the exact class only.
        if (auto* interp = As<ast::InterpolateAttribute>(attr)) {
            interpolate = interp;
            break;
        }
    }
    if (interpolate == nullptr) {
        return {InterpolationType::kPerspective, InterpolationSampling::kCenter};
    }

    InterpolationType type = InterpolationType::kUnknown;
    // The values are translated case by case and not cast, because the numbers of the reported
    // enum are fixed by the interface and need not follow those of the core enum. An undefined
    // type stays kUnknown.
    switch (interpolate->type) {
        case core::InterpolationType::kFlat:
            type = InterpolationType::kFlat;
            break;
        case core::InterpolationType::kLinear:
            type = InterpolationType::kLinear;
            break;
        case core::InterpolationType::kPerspective:
            type = InterpolationType::kPerspective;
            break;
        case core::InterpolationType::kUndefined:
            break;
    }

    // An omitted sampling is "first" for flat interpolation and "center" for the others.
    core::InterpolationSampling sampling = interpolate->sampling;
    if (sampling == core::InterpolationSampling::kUndefined) {
        sampling = interpolate->type == core::InterpolationType::kFlat
                       ? core::InterpolationSampling::kFirst
                       : core::InterpolationSampling::kCenter;
    }
    // With the default filled in, `@interpolate(flat)` is reported as {kFlat, kFirst} and
    // `@interpolate(linear)` as {kLinear, kCenter}. An explicit sampling passes through, so
    // `@interpolate(linear, centroid)` gives {kLinear, kCentroid}.
    InterpolationSampling reported = InterpolationSampling::kUnknown;
    switch (sampling) {
        case core::InterpolationSampling::kCenter:
            reported = InterpolationSampling::kCenter;
            break;
        case core::InterpolationSampling::kCentroid:
            reported = InterpolationSampling::kCentroid;
            break;
        case core::InterpolationSampling::kSample:
            reported = InterpolationSampling::kSample;
            break;
        case core::InterpolationSampling::kFirst:
            reported = InterpolationSampling::kFirst;
            break;
        case core::InterpolationSampling::kEither:
            reported = InterpolationSampling::kEither;
            break;
        // Not reached, since an undefined sampling was replaced above; the case keeps the switch
        // complete.
        case core::InterpolationSampling::kUndefined:
            break;
    }
    return {type, reported};
}

/// True when @p type with @p attributes carries `@builtin(builtin)`; for a structure, when one of
/// its members does (at any depth), the outer attributes not being looked at.
bool ContainsBuiltin(core::BuiltinValue builtin,
                     const core::type::Type* type,
                     AttributeList attributes) {
    // The structure test comes first, so each level of nesting hands the decision down to its
    // members, each judged by its own attributes. A structure without a match ends here with
    // false.
    if (auto* str = type->UnwrapRef()->As<sem::Struct>()) {
        for (auto* member : str->Members()) {
            auto* sem_member = member->As<sem::StructMember>();
            // Attributes are read from the member's declaration, which only a sem::StructMember
            // provides; other members are passed over.
            if (sem_member != nullptr &&
                ContainsBuiltin(builtin, member->Type(), sem_member->Declaration()->attributes)) {
                return true;
            }
        }
        return false;
    }
    for (auto* attr : attributes) {
        if (auto* attr_builtin = As<ast::BuiltinAttribute>(attr)) {
            // The first builtin attribute settles the answer, even when it names a different
            // builtin; attributes after it are not read.
            return attr_builtin->builtin == builtin;
        }
    }
    return false;
}

/// The interface attributes that a stage variable takes from its declaration.
struct InterfaceValues {
    // An empty field means that the declaration does not have that attribute. Structure members
    // can fill all three fields, while a parameter passes no blend_src and a return value passes
    // only its location.
    std::optional<uint32_t> location;
    std::optional<uint32_t> color;
    std::optional<uint32_t> blend_src;
};

/// Appends the user-defined stage variables of one parameter, return value or member to
/// @p variables: nothing for a builtin, one variable per member (recursively) for a structure,
/// else one variable.
void AddEntryPointInOutVariables(const std::string& name,
                                 const std::string& variable_name,
                                 const core::type::Type* type,
                                 AttributeList attributes,
                                 const InterfaceValues& values,
                                 std::vector<StageVariable>& variables) {
    // Builtins are not user-defined variables; BuildEntryPoint reports the ones it tracks through
    // separate fields. Because this check runs again for each member, a structure that mixes
    // builtins and user-defined members loses only the builtins.
    for (auto* attr : attributes) {
        if (attr != nullptr && attr->Is<ast::BuiltinAttribute>()) {
            return;
        }
    }

    if (auto* str = type->UnwrapRef()->As<sem::Struct>()) {
        for (auto* member : str->Members()) {
            auto* sem_member = member->As<sem::StructMember>();
            LUMO_ASSERT(sem_member != nullptr);
            const std::string member_name = member->Name().Name();
            const core::InterfaceAttributes& member_attrs = member->Attributes();
            // Recursion keeps member order and extends the path: parameter `input` with a
            // structure member `b` that holds `c` gives the name "input.b.c" and the variable name
            // "c". Each member brings its own attributes and values, so nothing is inherited from
            // the enclosing declaration.
            AddEntryPointInOutVariables(
                name + "." + member_name, member_name, member->Type(),
                sem_member->Declaration()->attributes,
                InterfaceValues{member_attrs.location, member_attrs.color, member_attrs.blend_src},
                variables);
        }
        return;
    }

    StageVariable var;
    var.name = name;
    var.variable_name = variable_name;
    var.location = values.location;
    var.color = values.color;
    var.blend_src = values.blend_src;
    // CompositionTypeOf asserts a numeric scalar or vector, so a reference has to be unwrapped
    // before the call.
    std::tie(var.component_type, var.composition_type) = CompositionTypeOf(type->UnwrapRef());
    std::tie(var.interpolation_type, var.interpolation_sampling) = InterpolationOf(attributes);
    variables.push_back(std::move(var));
}

/// The member types of the first pixel-local variable that @p func references.
std::vector<PixelLocalMemberType> ComputePixelLocalMemberTypes(const sem::Function* func) {
    // Stays empty when the function and its callees reference no pixel-local variable.
    std::vector<PixelLocalMemberType> members;
    for (auto* global : func->TransitivelyReferencedGlobals()) {
        if (global->AddressSpace() != core::AddressSpace::kPixelLocal) {
            continue;
        }
        auto* str = global->Type()->UnwrapRef()->As<core::type::Struct>();
        // The members are what gets reported, so a pixel-local variable must have a structure
        // type.
        LUMO_ASSERT(str != nullptr);
        for (auto* member : str->Members()) {
            // A member type other than these three is an internal error, so kUnknown is never put
            // in the list. The order follows the structure's members.
            members.push_back(Switch(
                member->Type(),  //
                [&](const core::type::F32*) { return PixelLocalMemberType::kF32; },
                [&](const core::type::U32*) { return PixelLocalMemberType::kU32; },
                [&](const core::type::I32*) { return PixelLocalMemberType::kI32; },  //
                LUMO_ICE_ON_NO_MATCH));
        }
        // One variable supplies the whole list; going on would append the members of a second one
        // to it.
        break;
    }
    return members;
}

/// True when @p func itself uses a subgroup matrix type.
bool UsesSubgroupMatrix(const sem::Function* func) {
    // Covers this function's own use only, so BuildEntryPoint repeats the query for each function
    // called.
    return func->DirectlyUsedSubgroupMatrix() != nullptr;
}

}  // namespace

Inspector::Inspector(const Program& program) : program_(&program) {}

// Defaulted here, where texture_metadata.h is included, because the cache holds unique_ptrs to
// EntryPointTextureMetadata. The header only forward-declares that type, and deleting through a
// unique_ptr needs the complete type.
Inspector::~Inspector() = default;

// Turns the name into a symbol and compares symbols while walking the functions. An invalid symbol
// skips the walk and ends in the same "not found" error as a name that belongs to something other
// than a function.
const ast::Function* Inspector::FindEntryPoint(const std::string& name) {
    const ast::Function* func = nullptr;
    const Symbol symbol = program_->Symbols().Get(name);
    if (symbol.IsValid()) {
        for (auto* f : program_->AST().Functions()) {
            if (f->name->symbol == symbol) {
                func = f;
                break;
            }
        }
    }
    if (func == nullptr) {
        // The source is empty because the name comes from the caller and has no position in the
        // shader.
        diagnostics_.AddError(Source{}) << name << " was not found!";
        return nullptr;
    }
    if (!func->IsEntryPoint()) {
        diagnostics_.AddError(Source{}) << name << " is not an entry point!";
        return nullptr;
    }
    return func;
}

// Tests IsEntryPoint() before building, since BuildEntryPoint asserts it. A module without entry
// points gives an empty list, not an error.
std::vector<EntryPoint> Inspector::GetEntryPoints() {
    std::vector<EntryPoint> result;
    for (auto* func : program_->AST().Functions()) {
        if (func->IsEntryPoint()) {
            result.push_back(BuildEntryPoint(func));
        }
    }
    return result;
}

EntryPoint Inspector::GetEntryPoint(const std::string& entry_point) {
    auto* func = FindEntryPoint(entry_point);
    if (func == nullptr) {
        // This record has an empty name and the default stage kVertex, so it must not be read as a
        // vertex entry point. FindEntryPoint has already recorded the error that HasError()
        // reports.
        return EntryPoint{};
    }
    return BuildEntryPoint(func);
}

// Fills the record in two parts. The stage switch handles what belongs to one stage: pixel-local
// members for fragment; workgroup memory, workgroup size and subgroup matrix use for compute. The
// steps after it run for all stages and cover push constants, inputs, outputs, overrides and
// texture flags. Fields that no step sets keep their defaults.
EntryPoint Inspector::BuildEntryPoint(const ast::Function* func) {
    LUMO_ASSERT(func != nullptr);
    LUMO_ASSERT(func->IsEntryPoint());
    auto* sem = program_->Sem().Get<sem::Function>(func);
    LUMO_ASSERT(sem != nullptr);

    EntryPoint entry_point;
    entry_point.name = func->name->symbol.Name();

    switch (func->PipelineStage()) {
        case ast::PipelineStage::kVertex:
            entry_point.stage = PipelineStage::kVertex;
            break;
        case ast::PipelineStage::kFragment:
            entry_point.stage = PipelineStage::kFragment;
            // Left empty for the other stages, as only this case asks for it.
            entry_point.pixel_local_members = ComputePixelLocalMemberTypes(sem);
            break;
        case ast::PipelineStage::kCompute: {
            entry_point.stage = PipelineStage::kCompute;

            // Each variable is rounded up to 16 bytes on its own, as the backends lay them out.
            StorageSize workgroup_storage;
            for (auto* global : sem->TransitivelyReferencedGlobals()) {
                if (global->AddressSpace() == core::AddressSpace::kWorkgroup) {
                    const core::type::Type* type = global->Type()->UnwrapRef();
                    // The inner rounding pads the size to the type's own alignment, the outer one
                    // to 16. An array<u32, 5> has size 20 and alignment 4, so it stays 20 and then
                    // counts as 32. Two separate u32 variables count 16 each, 32 together,
                    // although they hold only 8 bytes.
                    workgroup_storage.Add(RoundUp(16, RoundUp(type->Align(), type->Size())));
                }
            }
            entry_point.workgroup_storage_size = workgroup_storage.Saturated();

            const auto& size = sem->WorkgroupSize();
            // The size is reported whole or not at all. With `@workgroup_size(8, n)` and an
            // override `n`, the second dimension has no value, so the 8 is not reported either.
            if (size[0].has_value() && size[1].has_value() && size[2].has_value()) {
                entry_point.workgroup_size = WorkgroupSize{*size[0], *size[1], *size[2]};
            }

            entry_point.uses_subgroup_matrix = UsesSubgroupMatrix(sem);
            // The entry point itself was tested first. The |= keeps a match from being cleared by
            // a later callee that uses no subgroup matrix.
            for (auto* callee : sem->TransitivelyCalledFunctions()) {
                entry_point.uses_subgroup_matrix |= UsesSubgroupMatrix(callee);
            }
            break;
        }
        // An entry point has a stage, and IsEntryPoint() was asserted above, so this case marks an
        // internal error.
        case ast::PipelineStage::kNone:
            LUMO_UNREACHABLE() << "invalid pipeline stage for entry point '" << entry_point.name
                               << "'";
    }

    // Sizes are summed as they are, without the rounding used for workgroup memory: a vec3<f32>
    // adds 12 here, not 16.
    StorageSize push_constants;
    for (auto* global : sem->TransitivelyReferencedGlobals()) {
        if (global->AddressSpace() == core::AddressSpace::kPushConstant) {
            push_constants.Add(global->Type()->UnwrapRef()->Size());
        }
    }
    entry_point.push_constant_size = push_constants.Saturated();

    for (auto* param : sem->Parameters()) {
        const std::string param_name = param->Declaration()->name->symbol.Name();
        const AttributeList attributes = param->Declaration()->attributes;
        // Parameters carry no `@blend_src`, so the third value is empty. The parameter name serves
        // both as the start of the dotted path and as the variable name.
        AddEntryPointInOutVariables(param_name, param_name, param->Type(), attributes,
                                    InterfaceValues{param->Location(), param->Color(), {}},
                                    entry_point.input_variables);

        auto uses = [&](core::BuiltinValue builtin) {
            return ContainsBuiltin(builtin, param->Type(), attributes);
        };
        // Each flag is or-ed over all parameters, because the builtin may sit on any one of them.
        // A plain assignment would let a later parameter without it reset the flag.
        entry_point.front_facing_used |= uses(core::BuiltinValue::kFrontFacing);
        entry_point.sample_index_used |= uses(core::BuiltinValue::kSampleIndex);
        entry_point.input_sample_mask_used |= uses(core::BuiltinValue::kSampleMask);
        entry_point.num_workgroups_used |= uses(core::BuiltinValue::kNumWorkgroups);
        entry_point.vertex_index_used |= uses(core::BuiltinValue::kVertexIndex);
        entry_point.instance_index_used |= uses(core::BuiltinValue::kInstanceIndex);
    }

    const core::type::Type* return_type = sem->ReturnType();
    // A function that returns nothing has no outputs, so the output list, flags and clip distance
    // size keep their defaults.
    if (!return_type->Is<core::type::Void>()) {
        const AttributeList attributes = func->return_type_attributes;
        // A return value has no declared name, hence the empty variable name. Members of a
        // returned structure do have one: `color` is reported as "<retval>.color" with the
        // variable name "color".
        AddEntryPointInOutVariables("<retval>", "", return_type, attributes,
                                    InterfaceValues{sem->ReturnLocation(), {}, {}},
                                    entry_point.output_variables);
        entry_point.output_sample_mask_used =
            ContainsBuiltin(core::BuiltinValue::kSampleMask, return_type, attributes);
        entry_point.frag_depth_used =
            ContainsBuiltin(core::BuiltinValue::kFragDepth, return_type, attributes);

        // The flags above need only a yes or no, but the clip distance count comes from the array
        // type, so the member itself has to be found.
        if (auto* str = return_type->UnwrapRef()->As<sem::Struct>()) {
            for (auto* member : str->Members()) {
                auto* sem_member = member->As<sem::StructMember>();
                LUMO_ASSERT(sem_member != nullptr);
                if (!ContainsBuiltin(core::BuiltinValue::kClipDistances, member->Type(),
                                     sem_member->Declaration()->attributes)) {
                    continue;
                }
                auto* array = member->Type()->As<core::type::Array>();
                if (array == nullptr) {
                    LUMO_ICE() << "clip_distances is not an array";
                }
                // A member of type array<f32, 4> reports 4. An array whose count is not a constant
                // leaves the size empty.
                if (auto* count = array->Count()->As<core::type::ConstantArrayCount>()) {
                    entry_point.clip_distances_size = count->value;
                }
                break;
            }
        }
    }

    // UniqueVector drops repeats and keeps the order of first insertion, so an override gets one
    // record. Having an id is what marks a global as an override here.
    UniqueVector<const sem::GlobalVariable*, 8> overrides;
    for (auto* global : sem->TransitivelyReferencedGlobals()) {
        if (global->Id().has_value()) {
            overrides.Add(global);
        }
    }
    for (auto* global : overrides) {
        // Dereferencing the id is valid because only globals that have one were added.
        entry_point.overrides.push_back(MakeOverride(global, *global->Id()));
    }

    // The lookup goes by name, so entry_point.name must be set before this point; as it was taken
    // from func, the entry point exists. The metadata stays in the inspector's cache and only its
    // two flags are copied.
    const EntryPointTextureMetadata& metadata = ComputeTextureMetadata(entry_point.name);
    entry_point.has_texture_load_with_depth_texture = metadata.has_texture_load_with_depth_texture;
    entry_point.has_depth_texture_with_non_comparison_sampler =
        metadata.has_depth_texture_with_non_comparison_sampler;

    return entry_point;
}

// The caller passes the id because it has already checked that there is one; this method does not
// read it from the variable again.
Override Inspector::MakeOverride(const sem::GlobalVariable* variable, OverrideId id) const {
    const ast::Variable* decl = variable->Declaration();

    Override result;
    result.name = decl->name->symbol.Name();
    result.id = id;

    const core::type::Type* type = variable->Type();
    // The branches below tell apart bool, float, signed and unsigned scalars; anything else ends
    // in the unreachable branch.
    LUMO_ASSERT(type->Is<core::type::Scalar>());
    if (type->Is<core::type::Bool>()) {
        result.type = Override::Type::kBool;
    } else if (type->IsFloatScalar()) {
        // Floats split on f16 alone, so any other float scalar is reported as 32-bit.
        result.type =
            type->Is<core::type::F16>() ? Override::Type::kFloat16 : Override::Type::kFloat32;
    } else if (type->IsSignedIntegerScalar()) {
        result.type = Override::Type::kInt32;
    } else if (type->IsUnsignedIntegerScalar()) {
        result.type = Override::Type::kUint32;
    } else {
        LUMO_UNREACHABLE();
    }

    // Records only whether the declaration has a default, not its value. An override without one
    // must be given a value when the pipeline is created.
    result.is_initialized = decl->initializer != nullptr;
    // The presence of an id cannot show whether the shader chose it, since overrides without `@id`
    // get one too. Only the attribute in the source tells the two apart.
    for (auto* attr : decl->attributes) {
        if (attr != nullptr && attr->Is<ast::IdAttribute>()) {
            result.is_id_specified = true;
            break;
        }
    }
    return result;
}

std::vector<Override> Inspector::GetOverrides() {
    std::vector<Override> result;
    for (auto* decl : program_->AST().GlobalVariables()) {
        auto* global = program_->Sem().Get<sem::GlobalVariable>(decl);
        // GlobalVariables() also yields module variables that are not overrides, so the
        // declaration's class is tested too.
        if (global == nullptr || !decl->Is<ast::Override>()) {
            continue;
        }
        // The resolver gives every override an id.
        auto id = global->Id();
        LUMO_ASSERT(id.has_value());
        result.push_back(MakeOverride(global, *id));
    }
    return result;
}

std::map<std::string, OverrideId> Inspector::GetNamedOverrideIds() {
    std::map<std::string, OverrideId> result;
    for (auto* decl : program_->AST().GlobalVariables()) {
        auto* global = program_->Sem().Get<sem::GlobalVariable>(decl);
        if (global == nullptr) {
            continue;
        }
        // Selects by id, as BuildEntryPoint does, and not by declaration class as in
        // GetOverrides().
        if (auto id = global->Id()) {
            // Module-scope names are unique in WGSL, so no entry replaces another. The map sorts
            // by name, so declaration order is lost; GetOverrides() keeps it.
            result[decl->name->symbol.Name()] = *id;
        }
    }
    return result;
}

}  // namespace lumo::inspector
