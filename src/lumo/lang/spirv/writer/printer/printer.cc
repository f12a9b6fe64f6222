// lumo::spirv::writer::Print and the printer's module generation: ids and names, types,
// constants, module-scope variables and entry points.
#include "lumo/lang/spirv/writer/printer/printer.h"

#include <bit>
#include <string>
#include <utility>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/spirv/ir/literal_operand.h"
#include "lumo/lang/spirv/type/explicit_layout_array.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/lang/spirv/type/sampled_image.h"
#include "lumo/lang/spirv/writer/common/binary_writer.h"
#include "lumo/lang/spirv/writer/printer/printer_impl.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::spirv::writer {

namespace {

// SPV_KHR_cooperative_matrix is newer than the installed SPIR-V headers, so its numbers are
// written here, as the extension's specification gives them.
constexpr uint32_t kOpTypeCooperativeMatrixKHR = 4456;
constexpr uint32_t kCapabilityCooperativeMatrixKHR = 6022;

/// True for a structure or array that holds a subgroup matrix at any depth.
bool HoldsSubgroupMatrix(const core::type::Type* type) {
    if (auto* str = type->As<core::type::Struct>()) {
        for (const core::type::StructMember* member : str->Members()) {
            if (member->Type()->Is<core::type::SubgroupMatrix>() ||
                HoldsSubgroupMatrix(member->Type())) {
                return true;
            }
        }
        return false;
    }
    if (auto* arr = type->As<core::type::Array>()) {
        return arr->ElemType()->Is<core::type::SubgroupMatrix>() ||
               HoldsSubgroupMatrix(arr->ElemType());
    }
    return false;
}

// The ImageFormat of a texel format, and the capability the format needs (0 for none).
struct ImageFormatInfo {
    spv::ImageFormat format;
    spv::Capability capability;
    bool needs_capability;
};

ImageFormatInfo ImageFormatOf(core::TexelFormat format) {
    using F = spv::ImageFormat;
    constexpr auto kExtended = spv::Capability::StorageImageExtendedFormats;
    switch (format) {
        case core::TexelFormat::kUndefined:
            return {F::Unknown, {}, false};
        case core::TexelFormat::kBgra8Unorm:
            LUMO_ICE() << "bgra8unorm should have been polyfilled to rgba8unorm";
            break;
        case core::TexelFormat::kR32Float:
            return {F::R32f, {}, false};
        case core::TexelFormat::kR32Sint:
            return {F::R32i, {}, false};
        case core::TexelFormat::kR32Uint:
            return {F::R32ui, {}, false};
        case core::TexelFormat::kR8Unorm:
            return {F::R8, kExtended, true};
        case core::TexelFormat::kRg32Float:
            return {F::Rg32f, kExtended, true};
        case core::TexelFormat::kRg32Sint:
            return {F::Rg32i, kExtended, true};
        case core::TexelFormat::kRg32Uint:
            return {F::Rg32ui, kExtended, true};
        case core::TexelFormat::kRgba16Float:
            return {F::Rgba16f, {}, false};
        case core::TexelFormat::kRgba16Sint:
            return {F::Rgba16i, {}, false};
        case core::TexelFormat::kRgba16Uint:
            return {F::Rgba16ui, {}, false};
        case core::TexelFormat::kRgba32Float:
            return {F::Rgba32f, {}, false};
        case core::TexelFormat::kRgba32Sint:
            return {F::Rgba32i, {}, false};
        case core::TexelFormat::kRgba32Uint:
            return {F::Rgba32ui, {}, false};
        case core::TexelFormat::kRgba8Sint:
            return {F::Rgba8i, {}, false};
        case core::TexelFormat::kRgba8Snorm:
            return {F::Rgba8Snorm, {}, false};
        case core::TexelFormat::kRgba8Uint:
            return {F::Rgba8ui, {}, false};
        case core::TexelFormat::kRgba8Unorm:
            return {F::Rgba8, {}, false};
    }
    return {F::Unknown, {}, false};
}

// The BuiltIn of a builtin value on a variable of @p space, and the capability it needs.
struct BuiltinInfo {
    spv::BuiltIn builtin;
    spv::Capability capability;
    bool needs_capability;
};

BuiltinInfo BuiltinOf(core::BuiltinValue builtin, core::AddressSpace space) {
    using B = spv::BuiltIn;
    switch (builtin) {
        case core::BuiltinValue::kCullDistance:
            return {B::CullDistance, {}, false};
        case core::BuiltinValue::kPointSize:
            return {B::PointSize, {}, false};
        case core::BuiltinValue::kClipDistances:
            return {B::ClipDistance, spv::Capability::ClipDistance, true};
        case core::BuiltinValue::kFragDepth:
            return {B::FragDepth, {}, false};
        case core::BuiltinValue::kFrontFacing:
            return {B::FrontFacing, {}, false};
        case core::BuiltinValue::kGlobalInvocationId:
            return {B::GlobalInvocationId, {}, false};
        case core::BuiltinValue::kInstanceIndex:
            return {B::InstanceIndex, {}, false};
        case core::BuiltinValue::kLocalInvocationId:
            return {B::LocalInvocationId, {}, false};
        case core::BuiltinValue::kLocalInvocationIndex:
            return {B::LocalInvocationIndex, {}, false};
        case core::BuiltinValue::kNumWorkgroups:
            return {B::NumWorkgroups, {}, false};
        case core::BuiltinValue::kPosition:
            // A vertex shader writes Position; a fragment shader reads it as FragCoord.
            return {space == core::AddressSpace::kOut ? B::Position : B::FragCoord, {}, false};
        case core::BuiltinValue::kSampleIndex:
            return {B::SampleId, spv::Capability::SampleRateShading, true};
        case core::BuiltinValue::kSampleMask:
            return {B::SampleMask, {}, false};
        case core::BuiltinValue::kSubgroupInvocationId:
            return {B::SubgroupLocalInvocationId, spv::Capability::GroupNonUniform, true};
        case core::BuiltinValue::kSubgroupSize:
            return {B::SubgroupSize, spv::Capability::GroupNonUniform, true};
        case core::BuiltinValue::kVertexIndex:
            return {B::VertexIndex, {}, false};
        case core::BuiltinValue::kWorkgroupId:
            return {B::WorkgroupId, {}, false};
        case core::BuiltinValue::kUndefined:
            break;
    }
    // An undefined builtin has no BuiltIn; writing a made-up number would give an invalid module.
    LUMO_ICE() << "unhandled builtin value " << static_cast<uint32_t>(builtin);
    return {};
}

/// Frees the storage of @p container at once, which is left empty.
template <typename CONTAINER>
void FreeStorage(CONTAINER& container) {
    CONTAINER freed(std::move(container));
}

}  // namespace

lumo::HashCode FunctionTypeKey::HashCode() const {
    lumo::HashCode hash = Hash(return_type_id);
    for (uint32_t id : param_type_ids) {
        hash = HashCombine(hash, id);
    }
    return hash;
}

const core::type::Type* CanonicalType(const core::type::Type* type, core::type::Manager& types) {
    if (type == nullptr) {
        return nullptr;
    }
    if (auto* atomic = type->As<core::type::Atomic>()) {
        // SPIR-V has no atomic type: atomics operate on plain integers.
        return atomic->Type();
    }
    if (auto* sampler = type->As<core::type::Sampler>()) {
        // SPIR-V has one sampler type; comparison is a property of the sampling instruction.
        if (sampler->IsComparison()) {
            return types.Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
        }
        return type;
    }
    if (auto* image = type->As<type::Image>()) {
        // Vulkan ignores the Depth operand, and a storage image's access is given by the
        // NonReadable/NonWritable decorations of its variable, so neither splits the type.
        auto access = image->GetTexelFormat() != core::TexelFormat::kUndefined ? core::Access::kRead
                                                                               : image->GetAccess();
        return types.Get<type::Image>(
            image->GetSampledType(), image->GetDim(), type::Depth::kNotDepth, image->GetArrayed(),
            image->GetMultisampled(), image->GetSampled(), image->GetTexelFormat(), access);
    }
    if (auto* sampled = type->As<type::SampledImage>()) {
        auto* image = CanonicalType(sampled->GetImage(), types);
        if (image != sampled->GetImage()) {
            return types.Get<type::SampledImage>(image);
        }
        return type;
    }
    return type;
}

uint32_t StorageClassOf(core::AddressSpace space) {
    using S = spv::StorageClass;
    switch (space) {
        case core::AddressSpace::kIn:
            return Num(S::Input);
        case core::AddressSpace::kOut:
            return Num(S::Output);
        case core::AddressSpace::kFunction:
            return Num(S::Function);
        case core::AddressSpace::kHandle:
            return Num(S::UniformConstant);
        case core::AddressSpace::kPrivate:
            return Num(S::Private);
        case core::AddressSpace::kPushConstant:
            return Num(S::PushConstant);
        case core::AddressSpace::kStorage:
            return Num(S::StorageBuffer);
        case core::AddressSpace::kUniform:
            return Num(S::Uniform);
        case core::AddressSpace::kWorkgroup:
            return Num(S::Workgroup);
        case core::AddressSpace::kUndefined:
        case core::AddressSpace::kPixelLocal:
            break;
    }
    // No storage class exists for these; emitting a made-up one would give an invalid module.
    LUMO_ICE() << "unhandled address space " << ToString(space);
    return 0;
}

Result<Output> Print(core::ir::Module& module, const Options& options) {
    Printer printer(module, options);
    return printer.Code(/*release=*/false);
}

Result<Output> Print(core::ir::Module&& module, const Options& options) {
    Printer printer(module, options);
    return printer.Code(/*release=*/true);
}

Printer::Printer(core::ir::Module& module, const Options& options)
    : ir_module_(module),
      builder_(module),
      options_(options),
      zero_init_with_extension_(!options.disable_workgroup_init &&
                                options.use_zero_initialize_workgroup_memory_extension) {}

Printer::~Printer() = default;

Result<Output> Printer::Code(bool release) {
    auto result = Generate();
    if (release && result == Success &&
        ir_module_.NextInstructionId() >= kFreedModuleInstructions) {
        // The words are made: nothing below reads the IR (the names are copied into the debug
        // section). A large module's objects go before the output is allocated and filled.
        ir_module_ = core::ir::Module();
    }
    if (result != Success) {
        return result.Failure();
    }
    // The tables of ids have done their work: a large function's go before its words are
    // written. Assigning an empty container would keep the storage of some.
    FreeStorage(instruction_ids_);
    FreeStorage(control_labels_);
    value_ids_.Clear();
    block_label_ids_.Clear();
    merge_label_ids_.Clear();
    loop_header_label_ids_.Clear();
    BinaryWriter writer;
    // The output's one allocation, of its exact size (the header included).
    writer.Reserve(spirv_module_.TotalSize());
    writer.WriteHeader(spirv_module_.IdBound(), 1);
    writer.WriteModule(std::move(spirv_module_));
    output_.spirv = std::move(writer.Result());
    // Code() runs once: the output is handed over, not copied.
    return std::move(output_);
}

Result<SuccessType> Printer::Generate() {
    auto valid = core::ir::ValidateBeforePass(ir_module_, "spirv.Printer", {});
    if (valid != Success) {
        return valid.Failure();
    }
    instruction_ids_.resize(ir_module_.NextInstructionId());
    // Each function is filled in place: room for all, so that none moves as the next is added.
    spirv_module_.ReserveFunctions(ir_module_.functions.Length());
    // Every type a module prints is one of its type manager's: room for them all at once, rather
    // than a rehash of the map at each doubling as they are printed.
    type_ids_.Reserve(ir_module_.Types().TypeCount());

    spirv_module_.PushCapability(Num(spv::Capability::Shader));
    if (options_.use_vulkan_memory_model) {
        spirv_module_.PushExtension("SPV_KHR_vulkan_memory_model");
        spirv_module_.PushCapability(Num(spv::Capability::VulkanMemoryModel));
        spirv_module_.PushCapability(Num(spv::Capability::VulkanMemoryModelDeviceScope));
        spirv_module_.PushMemoryModel(
            Num(spv::Op::OpMemoryModel),
            {Num(spv::AddressingModel::Logical), Num(spv::MemoryModel::Vulkan)});
    } else {
        spirv_module_.PushMemoryModel(
            Num(spv::Op::OpMemoryModel),
            {Num(spv::AddressingModel::Logical), Num(spv::MemoryModel::GLSL450)});
    }

    for (core::ir::Instruction* inst : *ir_module_.root_block) {
        Switch(inst, [&](core::ir::Var* var) {
            auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
            if (ptr != nullptr && ptr->AddressSpace() == core::AddressSpace::kWorkgroup) {
                // Each variable rounded up to its alignment, then to 16 bytes, as Vulkan's
                // maxComputeSharedMemorySize accounting is conservative about packing.
                uint32_t size = ptr->StoreType()->Size();
                uint32_t align = ptr->StoreType()->Align();
                uint32_t rounded = (size + align - 1) - ((size + align - 1) % align);
                output_.workgroup_info.storage_size += (rounded + 15) & ~uint32_t{15};
            }
            EmitVar(var);
        });
    }

    for (core::ir::Function* func : ir_module_.functions) {
        auto result = EmitFunction(func);
        if (result != Success) {
            return result.Failure();
        }
    }
    return Success;
}

void Printer::EmitVar(core::ir::Var* var) {
    uint32_t id = ResultId(var);
    auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
    LUMO_ASSERT(ptr);
    if (ptr->AddressSpace() == core::AddressSpace::kPixelLocal ||
        ptr->AddressSpace() == core::AddressSpace::kUndefined) {
        LUMO_ICE() << "unimplemented variable address space " << ToString(ptr->AddressSpace());
    }
    uint32_t ty = TypeId(ptr);
    const core::type::Type* store_type = ptr->StoreType();
    bool in_function = current_function_ != nullptr;
    const uint32_t kOpVariable = Num(spv::Op::OpVariable);

    switch (ptr->AddressSpace()) {
        case core::AddressSpace::kIn:
        case core::AddressSpace::kOut: {
            LUMO_ASSERT(!in_function);
            if (store_type->DeepestElement()->Is<core::type::F16>()) {
                spirv_module_.PushCapability(Num(spv::Capability::StorageInputOutput16));
            }
            spirv_module_.PushType(kOpVariable, {ty, id, StorageClassOf(ptr->AddressSpace())});
            EmitIOAttributes(id, var->Attributes(), ptr->AddressSpace());
            break;
        }
        case core::AddressSpace::kFunction: {
            LUMO_ASSERT(in_function);
            current_function_->PushVar(
                OperandList::OfWords({ty, id, Num(spv::StorageClass::Function)}));
            // WGSL gives a function-scope variable its initial value each time its declaration
            // runs (a variable declared in a loop starts over in every iteration), so the value
            // is stored where the declaration is, never left to an OpVariable initializer.
            uint32_t init = var->Initializer() != nullptr ? ValueId(var->Initializer())
                                                          : NullConstantId(store_type);
            current_function_->Push(Num(spv::Op::OpStore), {id, init});
            break;
        }
        case core::AddressSpace::kHandle:
        case core::AddressSpace::kStorage:
        case core::AddressSpace::kUniform: {
            LUMO_ASSERT(!in_function);
            spirv_module_.PushType(kOpVariable, {ty, id, StorageClassOf(ptr->AddressSpace())});

            auto bp = var->BindingPoint();
            LUMO_ASSERT(bp.has_value());
            spirv_module_.PushAnnot(Num(spv::Op::OpDecorate),
                                    {id, Num(spv::Decoration::DescriptorSet), bp->group});
            spirv_module_.PushAnnot(Num(spv::Op::OpDecorate),
                                    {id, Num(spv::Decoration::Binding), bp->binding});

            auto* image = store_type->As<type::Image>();
            bool storage_image =
                image != nullptr && image->GetTexelFormat() != core::TexelFormat::kUndefined;
            core::Access access = storage_image ? image->GetAccess() : ptr->Access();
            if (storage_image || ptr->AddressSpace() != core::AddressSpace::kHandle) {
                if (access == core::Access::kRead) {
                    spirv_module_.PushAnnot(Num(spv::Op::OpDecorate),
                                            {id, Num(spv::Decoration::NonWritable)});
                } else if (access == core::Access::kWrite) {
                    spirv_module_.PushAnnot(Num(spv::Op::OpDecorate),
                                            {id, Num(spv::Decoration::NonReadable)});
                }
            }
            if (!options_.use_vulkan_memory_model && access == core::Access::kReadWrite) {
                spirv_module_.PushAnnot(Num(spv::Op::OpDecorate),
                                        {id, Num(spv::Decoration::Coherent)});
            }
            if (auto index = var->InputAttachmentIndex()) {
                LUMO_ASSERT(image != nullptr && image->GetDim() == type::Dim::kSubpassData);
                spirv_module_.PushAnnot(Num(spv::Op::OpDecorate),
                                        {id, Num(spv::Decoration::InputAttachmentIndex), *index});
            }
            break;
        }
        case core::AddressSpace::kPrivate: {
            LUMO_ASSERT(!in_function);
            uint32_t init;
            if (var->Initializer() != nullptr) {
                LUMO_ASSERT(var->Initializer()->Is<core::ir::Constant>());
                init = ValueId(var->Initializer());
            } else {
                init = NullConstantId(store_type);
            }
            spirv_module_.PushType(kOpVariable, {ty, id, Num(spv::StorageClass::Private), init});
            break;
        }
        case core::AddressSpace::kPushConstant:
            LUMO_ASSERT(!in_function);
            spirv_module_.PushType(kOpVariable, {ty, id, Num(spv::StorageClass::PushConstant)});
            break;
        case core::AddressSpace::kWorkgroup: {
            LUMO_ASSERT(!in_function);
            OperandList operands{ty, id, Num(spv::StorageClass::Workgroup)};
            if (zero_init_with_extension_) {
                operands.push_back(NullConstantId(store_type));
            }
            spirv_module_.PushType(kOpVariable, operands);
            break;
        }
        case core::AddressSpace::kPixelLocal:
        case core::AddressSpace::kUndefined:
            break;
    }

    EmitValueName(id, var->Result());
}

void Printer::EmitIOAttributes(uint32_t id,
                               const core::InterfaceAttributes& attrs,
                               core::AddressSpace space) {
    const uint32_t kOpDecorate = Num(spv::Op::OpDecorate);
    if (attrs.location) {
        spirv_module_.PushAnnot(kOpDecorate, {id, Num(spv::Decoration::Location), *attrs.location});
    }
    if (attrs.blend_src) {
        spirv_module_.PushAnnot(kOpDecorate, {id, Num(spv::Decoration::Index), *attrs.blend_src});
    }
    if (attrs.interpolation) {
        switch (attrs.interpolation->type) {
            case core::InterpolationType::kFlat:
                spirv_module_.PushAnnot(kOpDecorate, {id, Num(spv::Decoration::Flat)});
                break;
            case core::InterpolationType::kLinear:
                spirv_module_.PushAnnot(kOpDecorate, {id, Num(spv::Decoration::NoPerspective)});
                break;
            case core::InterpolationType::kPerspective:
            case core::InterpolationType::kUndefined:
                break;
        }
        switch (attrs.interpolation->sampling) {
            case core::InterpolationSampling::kCentroid:
                spirv_module_.PushAnnot(kOpDecorate, {id, Num(spv::Decoration::Centroid)});
                break;
            case core::InterpolationSampling::kSample:
                spirv_module_.PushCapability(Num(spv::Capability::SampleRateShading));
                spirv_module_.PushAnnot(kOpDecorate, {id, Num(spv::Decoration::Sample)});
                break;
            case core::InterpolationSampling::kCenter:
            case core::InterpolationSampling::kEither:
            case core::InterpolationSampling::kFirst:
            case core::InterpolationSampling::kUndefined:
                break;
        }
    }
    if (attrs.builtin) {
        BuiltinInfo info = BuiltinOf(*attrs.builtin, space);
        if (info.needs_capability) {
            spirv_module_.PushCapability(Num(info.capability));
        }
        spirv_module_.PushAnnot(kOpDecorate,
                                {id, Num(spv::Decoration::BuiltIn), Num(info.builtin)});
    }
    if (attrs.invariant) {
        spirv_module_.PushAnnot(kOpDecorate, {id, Num(spv::Decoration::Invariant)});
    }
}

void Printer::EmitEntryPoint(core::ir::Function* func, uint32_t id) {
    spv::ExecutionModel model = spv::ExecutionModel::Vertex;
    switch (func->Stage()) {
        case core::ir::Function::PipelineStage::kCompute: {
            auto const_wg_size = func->ConstantWorkgroupSize();
            LUMO_ASSERT(const_wg_size);
            output_.workgroup_info.x = (*const_wg_size)[0];
            output_.workgroup_info.y = (*const_wg_size)[1];
            output_.workgroup_info.z = (*const_wg_size)[2];
            spirv_module_.PushExecutionMode(
                Num(spv::Op::OpExecutionMode),
                {id, Num(spv::ExecutionMode::LocalSize), (*const_wg_size)[0], (*const_wg_size)[1],
                 (*const_wg_size)[2]});
            model = spv::ExecutionModel::GLCompute;
            break;
        }
        case core::ir::Function::PipelineStage::kFragment:
            spirv_module_.PushExecutionMode(Num(spv::Op::OpExecutionMode),
                                            {id, Num(spv::ExecutionMode::OriginUpperLeft)});
            model = spv::ExecutionModel::Fragment;
            break;
        case core::ir::Function::PipelineStage::kVertex:
            model = spv::ExecutionModel::Vertex;
            break;
        case core::ir::Function::PipelineStage::kUndefined:
            LUMO_ICE() << "undefined pipeline stage for entry point";
            break;
    }

    std::string name = options_.entry_point_name.empty() ? ir_module_.GetName(func).Name()
                                                         : options_.entry_point_name;
    LUMO_ASSERT(!name.empty());
    OperandList operands{Num(model), id, name};

    // Only the Input and Output variables that the entry function itself uses are listed; those
    // reached through its callees are not (the raise pipeline leaves none there).
    for (core::ir::Instruction* inst : *ir_module_.root_block) {
        auto* var = inst->As<core::ir::Var>();
        if (var == nullptr) {
            continue;
        }
        auto* ptr = var->Result()->Type()->As<core::type::Pointer>();
        if (ptr == nullptr || (ptr->AddressSpace() != core::AddressSpace::kIn &&
                               ptr->AddressSpace() != core::AddressSpace::kOut)) {
            continue;
        }
        bool used = false;
        for (const core::ir::Usage& use : var->Result()->Usages()) {
            core::ir::Block* block = use.instruction->Block();
            while (block != nullptr && block->Parent() != nullptr) {
                block = block->Parent()->Block();
            }
            if (block == func->Block()) {
                used = true;
                break;
            }
        }
        if (!used) {
            continue;
        }
        operands.push_back(ValueId(var->Result()));
        if (var->Attributes().builtin == core::BuiltinValue::kFragDepth) {
            spirv_module_.PushExecutionMode(Num(spv::Op::OpExecutionMode),
                                            {id, Num(spv::ExecutionMode::DepthReplacing)});
        }
    }
    spirv_module_.PushEntryPoint(Num(spv::Op::OpEntryPoint), operands);
}

// Ids and names.

uint32_t Printer::TypeIdMissed(const core::type::Type* type, size_t slot) {
    const uint32_t id = TypeIdUncached(type);
    // Set after the lookup: emitting a new type asks for the ids of its parts, which may take
    // the same slot.
    type_id_cache_.Set(type, slot, id);
    return id;
}

uint32_t Printer::TypeIdUncached(const core::type::Type* type) {
    // A type is found as it was asked for before it is canonicalised: nearly every lookup is of
    // a type seen before, and canonicalising an image type hashes it in the type manager.
    if (auto* id = type_ids_.Get(type)) {
        return *id;
    }
    const core::type::Type* canonical = CanonicalType(type, ir_module_.Types());
    if (canonical == type) {
        // Its own canonical form, which the lookup above did not find: a new type.
        const uint32_t id = spirv_module_.NextId();
        type_ids_.Add(type, id);
        EmitType(type, id);
        return id;
    }
    uint32_t id = 0;
    if (auto* found = type_ids_.Get(canonical)) {
        id = *found;
    } else {
        id = spirv_module_.NextId();
        type_ids_.Add(canonical, id);
        EmitType(canonical, id);
    }
    type_ids_.Add(type, id);
    return id;
}

uint32_t Printer::ValueIdUncommon(core::ir::Value* value) {
    if (value == nullptr) {
        return 0;
    }
    // Most values that miss ValueId()'s fast path are constant operands: known by the address of
    // their type record before the tests of the class chain below.
    if (&value->TypeInfo() == &TypeInfo::Of<core::ir::Constant>()) {
        return ConstantId(static_cast<core::ir::Constant*>(value));
    }
    if (&value->TypeInfo() == &TypeInfo::Of<core::ir::InstructionResult>()) {
        if (const core::ir::Instruction* inst =
                static_cast<core::ir::InstructionResult*>(value)->Instruction()) {
            if (InstructionIds* ids = IdsOf(inst); ids != nullptr) {
                // An open entry: the first result has no id anywhere, since AddValueId() binds
                // the first result in its instruction's entry whenever that entry is open. The
                // printer asks first for most results as it emits their instruction, when the
                // entry is still empty (known without a look at a record).
                if (ids->word != 0) {
                    if (const uint32_t id = EntryIdOf(*ids, inst, value)) {
                        return id;
                    }
                }
                if ((ids->word == 0 || EntryOpen(*ids)) && TakesEntry(*ids, inst, value)) {
                    const uint32_t id = spirv_module_.NextId();
                    BindEntry(*ids, id);
                    return id;
                }
            }
        }
    }
    if (auto* constant = value->As<core::ir::Constant>()) {
        return ConstantId(constant);
    }
    if (const uint32_t found = FindValueId(value)) {
        return found;
    }
    uint32_t id = spirv_module_.NextId();
    AddValueId(value, id);
    return id;
}

Printer::InstructionIds* Printer::IdsOf(const core::ir::Instruction* inst) {
    return inst->Id() < instruction_ids_.size() ? &instruction_ids_[inst->Id()] : nullptr;
}

bool Printer::TakesEntry(InstructionIds& ids,
                         const core::ir::Instruction* inst,
                         const core::ir::Value* value) {
    const auto results = inst->Results();
    if (results.Length() > 1) {
        ids.word |= kSeveralResults;
    }
    return results.Length() != 0 && results[0] == value;
}

void Printer::BindEntryInRecord(InstructionIds& ids, uint32_t id) {
    // An id too large for the entry goes to a record, as large as any instruction's (whatever
    // its labels turn out to be).
    RecordOf(ids, kMaxRecordWords)[kResultSlot] = id;
}

uint32_t* Printer::RecordOf(InstructionIds& ids, uint32_t words) {
    if ((ids.word & kInRecord) == 0) {
        // One more than the record's first word.
        const size_t start = control_labels_.size() + 1;
        // 2^30 words of records cannot be held.
        LUMO_ASSERT(start <= kEntryValue);
        // The labels are not made yet. Each size a resize of its own: one of a constant count
        // is a few stores, one of a variable count a call of memset.
        const size_t size = control_labels_.size();
        if (words == kMaxRecordWords) {
            control_labels_.resize(size + kMaxRecordWords);
        } else if (words == kIfRecordWords) {
            control_labels_.resize(size + kIfRecordWords);
        } else {
            control_labels_.resize(size + words);
        }
        // The result id the entry holds moves to the record.
        control_labels_[start - 1 + kResultSlot] = ids.word & kEntryValue;
        ids.word = (ids.word & kSeveralResults) | kInRecord | static_cast<uint32_t>(start);
    }
    return &control_labels_[(ids.word & kEntryValue) - 1];
}

uint32_t Printer::FindValueId(core::ir::Value* value) {
    if (auto* result = value->As<core::ir::InstructionResult>()) {
        if (const core::ir::Instruction* inst = result->Instruction()) {
            if (InstructionIds* ids = IdsOf(inst)) {
                if (const uint32_t id = EntryIdOf(*ids, inst, value)) {
                    return id;
                }
            }
        }
    }
    const uint32_t* id = value_ids_.Get(value);
    return id != nullptr ? *id : 0;
}

void Printer::AddValueId(core::ir::Value* value, uint32_t id) {
    // The printer never moves a result to another instruction, so the entry a result is first
    // bound in is where every later lookup finds it.
    if (auto* result = value->As<core::ir::InstructionResult>()) {
        if (const core::ir::Instruction* inst = result->Instruction()) {
            InstructionIds* ids = IdsOf(inst);
            if (ids != nullptr && EntryOpen(*ids) && TakesEntry(*ids, inst, value)) {
                BindEntry(*ids, id);
                return;
            }
        }
    }
    value_ids_.Add(value, id);
}

uint32_t Printer::ResultId(core::ir::Instruction* inst) {
    return ValueId(inst->Result());
}

void Printer::BindValue(core::ir::Value* value, uint32_t id) {
    if (FindValueId(value) == 0) {
        AddValueId(value, id);
    }
}

uint32_t Printer::UndefId(const core::type::Type* type) {
    if (auto* id = undef_ids_.Get(type)) {
        return *id;
    }
    uint32_t id = spirv_module_.NextId();
    undef_ids_.Add(type, id);
    spirv_module_.PushType(Num(spv::Op::OpUndef), {TypeId(type), id});
    return id;
}

uint32_t* Printer::ControlLabel(core::ir::ControlInstruction* ci, uint32_t slot) {
    InstructionIds* ids = IdsOf(ci);
    if (ids == nullptr) {
        return nullptr;
    }
    if ((ids->word & kInRecord) == 0) {
        // The labels the instruction has: a loop all, an if its merge and two blocks, any other
        // its merge.
        uint32_t words = 1 + kMergeLabel + 1;
        if (&ci->TypeInfo() == &TypeInfo::Of<core::ir::Loop>()) {
            words = kMaxRecordWords;
        } else if (ci->Is<core::ir::If>()) {
            words = kIfRecordWords;
        }
        LUMO_ASSERT(1 + slot < words);
        RecordOf(*ids, words);
    }
    uint32_t* label = &control_labels_[(ids->word & kEntryValue) - 1 + 1 + slot];
    if (*label == 0) {
        *label = spirv_module_.NextId();
    }
    return label;
}

uint32_t Printer::LabelId(core::ir::Block* block) {
    if (core::ir::ControlInstruction* parent = block->Parent()) {
        uint32_t slot = kControlLabelCount;
        if (auto* loop = parent->As<core::ir::Loop>()) {
            slot = block == loop->Initializer()  ? kFirstBlockLabel
                   : block == loop->Body()       ? kFirstBlockLabel + 1
                   : block == loop->Continuing() ? kLoopContinuingLabel
                                                 : kControlLabelCount;
        } else if (auto* i = parent->As<core::ir::If>()) {
            slot = block == i->True()    ? kFirstBlockLabel
                   : block == i->False() ? kFirstBlockLabel + 1
                                         : kControlLabelCount;
        }
        if (slot < kControlLabelCount) {
            if (uint32_t* label = ControlLabel(parent, slot)) {
                return *label;
            }
        }
    }
    return block_label_ids_.GetOrAdd(block, [&] { return spirv_module_.NextId(); });
}

uint32_t Printer::MergeLabelId(core::ir::ControlInstruction* ci) {
    if (uint32_t* label = ControlLabel(ci, kMergeLabel)) {
        return *label;
    }
    return merge_label_ids_.GetOrAdd(ci, [&] { return spirv_module_.NextId(); });
}

uint32_t Printer::LoopHeaderLabelId(core::ir::Loop* loop) {
    if (uint32_t* label = ControlLabel(loop, kLoopHeaderLabel)) {
        return *label;
    }
    return loop_header_label_ids_.GetOrAdd(loop, [&] { return spirv_module_.NextId(); });
}

uint32_t Printer::FunctionTypeId(const FunctionTypeKey& key) {
    if (auto* id = function_type_ids_.Get(key)) {
        return *id;
    }
    uint32_t id = spirv_module_.NextId();
    function_type_ids_.Add(key, id);
    OperandList operands{id, key.return_type_id};
    for (uint32_t param : key.param_type_ids) {
        operands.push_back(param);
    }
    spirv_module_.PushType(Num(spv::Op::OpTypeFunction), operands);
    return id;
}

uint32_t Printer::ExtImportId(std::string_view name) {
    if (auto* id = ext_import_ids_.Get(name)) {
        return *id;
    }
    uint32_t id = spirv_module_.NextId();
    ext_import_ids_.Add(name, id);
    spirv_module_.PushExtImport(Num(spv::Op::OpExtInstImport), {id, std::string(name)});
    return id;
}

void Printer::GlslExtInst(uint32_t& op, OperandList& operands, uint32_t number) {
    op = Num(spv::Op::OpExtInst);
    // Kept apart from the import map: every math builtin asks for it, and the map hashes the
    // import's name on each lookup.
    if (glsl_std_450_id_ == 0) {
        glsl_std_450_id_ = ExtImportId("GLSL.std.450");
    }
    operands.push_back(glsl_std_450_id_);
    operands.push_back(number);
}

void Printer::EmitName(uint32_t id, Symbol name) {
    if (name.IsValid() && !options_.omit_debug_names) {
        // The name's characters go straight from the symbol table into the section's words: a
        // std::string of them first cost a heap allocation for every name of 16 bytes or more.
        spirv_module_.PushDebug(Num(spv::Op::OpName), {id}, name.NameView());
    }
}

void Printer::EmitValueName(uint32_t id, core::ir::Value* value) {
    EmitName(id, ir_module_.GetName(value));
}

void Printer::EmitMemberName(uint32_t id, uint32_t member, Symbol name) {
    if (name.IsValid() && !options_.omit_debug_names) {
        spirv_module_.PushDebug(Num(spv::Op::OpMemberName), {id, member}, name.NameView());
    }
}

uint32_t Printer::BeginBlock(uint32_t label) {
    uint32_t index = current_function_->AddBlock(label);
    current_function_->SetCurrentBlock(index);
    current_function_->Push(Num(spv::Op::OpLabel), {label});
    return index;
}

// Types.

void Printer::EmitType(const core::type::Type* type, uint32_t id) {
    auto vector = [&](const core::type::Vector* vec) {
        spirv_module_.PushType(Num(spv::Op::OpTypeVector), {id, TypeId(vec->Type()), vec->Width()});
    };
    auto matrix = [&](const core::type::Matrix* mat) {
        spirv_module_.PushType(Num(spv::Op::OpTypeMatrix),
                               {id, TypeId(mat->ColumnType()), mat->Columns()});
    };
    auto pointer = [&](const core::type::Pointer* ptr) {
        spirv_module_.PushType(Num(spv::Op::OpTypePointer),
                               {id, StorageClassOf(ptr->AddressSpace()), TypeId(ptr->StoreType())});
    };
    // The commonest composite classes are told apart by the address of their type record, read
    // once: the Switch below tests its cases in turn, reading it again for each, and comes to a
    // pointer or a structure after nine of them. None of these classes derives from one the
    // Switch tests before it, so each goes where the Switch would send it.
    const TypeInfo* info = &type->TypeInfo();
    if (info == &TypeInfo::Of<core::type::Pointer>()) {
        pointer(static_cast<const core::type::Pointer*>(type));
        return;
    }
    if (info == &TypeInfo::Of<core::type::Vector>()) {
        vector(static_cast<const core::type::Vector*>(type));
        return;
    }
    if (info == &TypeInfo::Of<core::type::Struct>()) {
        EmitStructType(static_cast<const core::type::Struct*>(type), id);
        return;
    }
    if (info == &TypeInfo::Of<core::type::Matrix>()) {
        matrix(static_cast<const core::type::Matrix*>(type));
        return;
    }
    Switch(
        type,  //
        [&](const core::type::Void*) { spirv_module_.PushType(Num(spv::Op::OpTypeVoid), {id}); },
        [&](const core::type::Bool*) { spirv_module_.PushType(Num(spv::Op::OpTypeBool), {id}); },
        [&](const core::type::I32*) {
            spirv_module_.PushType(Num(spv::Op::OpTypeInt), {id, 32u, 1u});
        },
        [&](const core::type::U32*) {
            spirv_module_.PushType(Num(spv::Op::OpTypeInt), {id, 32u, 0u});
        },
        [&](const core::type::F32*) {
            spirv_module_.PushType(Num(spv::Op::OpTypeFloat), {id, 32u});
        },
        [&](const core::type::F16*) {
            spirv_module_.PushCapability(Num(spv::Capability::Float16));
            spirv_module_.PushCapability(Num(spv::Capability::UniformAndStorageBuffer16BitAccess));
            spirv_module_.PushCapability(Num(spv::Capability::StorageBuffer16BitAccess));
            spirv_module_.PushType(Num(spv::Op::OpTypeFloat), {id, 16u});
        },
        [&](const core::type::Vector* vec) { vector(vec); },
        [&](const core::type::Matrix* mat) { matrix(mat); },
        [&](const core::type::Array* arr) { EmitArrayType(arr, id); },
        [&](const core::type::Pointer* ptr) { pointer(ptr); },
        [&](const core::type::Struct* str) { EmitStructType(str, id); },
        [&](const core::type::Sampler*) {
            spirv_module_.PushType(Num(spv::Op::OpTypeSampler), {id});
        },
        [&](const type::SampledImage* sampled) {
            spirv_module_.PushType(Num(spv::Op::OpTypeSampledImage),
                                   {id, TypeId(sampled->GetImage())});
        },
        [&](const core::type::SubgroupMatrix* sm) { EmitSubgroupMatrixType(sm, id); },
        [&](const core::type::BindingArray* arr) {
            // A binding array is an array of descriptors of one binding (Vulkan: the binding's
            // descriptorCount); the resolver admits only constant counts.
            auto* count = arr->Count()->As<core::type::ConstantArrayCount>();
            LUMO_ASSERT(count != nullptr);
            spirv_module_.PushType(Num(spv::Op::OpTypeArray),
                                   {id, TypeId(arr->ElemType()), U32ConstantId(count->value)});
        },
        [&](const type::Image* image) { EmitImageType(image, id); });
}

void Printer::EmitArrayType(const core::type::Array* arr, uint32_t id) {
    uint32_t elem = TypeId(arr->ElemType());
    if (auto count = arr->ConstantCount()) {
        uint32_t length = U32ConstantId(*count);
        spirv_module_.PushType(Num(spv::Op::OpTypeArray), {id, elem, length});
    } else {
        LUMO_ASSERT(arr->Count()->Is<core::type::RuntimeArrayCount>());
        spirv_module_.PushType(Num(spv::Op::OpTypeRuntimeArray), {id, elem});
    }
    if (arr->Is<type::ExplicitLayoutArray>()) {
        spirv_module_.PushAnnot(Num(spv::Op::OpDecorate),
                                {id, Num(spv::Decoration::ArrayStride), arr->Stride()});
    }
}

void Printer::EmitStructType(const core::type::Struct* str, uint32_t id) {
    OperandList operands{id};
    bool explicit_layout = (str->StructFlags() & core::type::kExplicitLayout) != 0;
    for (const core::type::StructMember* member : str->Members()) {
        operands.push_back(TypeId(member->Type()));
        if (explicit_layout) {
            uint32_t index = member->Index();
            spirv_module_.PushAnnot(Num(spv::Op::OpMemberDecorate),
                                    {id, index, Num(spv::Decoration::Offset), member->Offset()});
            const core::type::Type* inner = member->Type();
            while (auto* arr = inner->As<core::type::Array>()) {
                inner = arr->ElemType();
            }
            if (auto* mat = inner->As<core::type::Matrix>()) {
                uint32_t scale = mat->Rows() == 2 ? 2 : 4;
                spirv_module_.PushAnnot(Num(spv::Op::OpMemberDecorate),
                                        {id, index, Num(spv::Decoration::ColMajor)});
                spirv_module_.PushAnnot(
                    Num(spv::Op::OpMemberDecorate),
                    {id, index, Num(spv::Decoration::MatrixStride), mat->Type()->Size() * scale});
            }
        }
        EmitMemberName(id, member->Index(), member->Name());
    }
    spirv_module_.PushType(Num(spv::Op::OpTypeStruct), operands);
    if ((str->StructFlags() & core::type::kBlock) != 0) {
        spirv_module_.PushAnnot(Num(spv::Op::OpDecorate), {id, Num(spv::Decoration::Block)});
    }
    EmitName(id, str->Name());
}

void Printer::EmitImageType(const type::Image* image, uint32_t id) {
    bool storage = image->GetSampled() == type::Sampled::kReadWriteOpCompatible;
    switch (image->GetDim()) {
        case type::Dim::kD1:
            spirv_module_.PushCapability(storage ? Num(spv::Capability::Image1D)
                                                 : Num(spv::Capability::Sampled1D));
            break;
        case type::Dim::kSubpassData:
            spirv_module_.PushCapability(Num(spv::Capability::InputAttachment));
            break;
        case type::Dim::kCube:
            if (image->GetArrayed() == type::Arrayed::kArrayed && !storage) {
                spirv_module_.PushCapability(Num(spv::Capability::SampledCubeArray));
            }
            break;
        case type::Dim::kD2:
        case type::Dim::kD3:
            break;
    }
    uint32_t sampled_type = TypeId(image->GetSampledType());
    ImageFormatInfo format = ImageFormatOf(image->GetTexelFormat());
    if (format.needs_capability) {
        spirv_module_.PushCapability(Num(format.capability));
    }
    spirv_module_.PushType(
        Num(spv::Op::OpTypeImage),
        {id, sampled_type, static_cast<uint32_t>(image->GetDim()),
         static_cast<uint32_t>(image->GetDepth()), static_cast<uint32_t>(image->GetArrayed()),
         static_cast<uint32_t>(image->GetMultisampled()),
         static_cast<uint32_t>(image->GetSampled()), Num(format.format)});
}

void Printer::EmitSubgroupMatrixType(const core::type::SubgroupMatrix* sm, uint32_t id) {
    // Cooperative matrices need the Vulkan memory model, which the device enables with them.
    LUMO_ASSERT(options_.use_vulkan_memory_model);
    uint32_t scope = U32ConstantId(Num(spv::Scope::Subgroup));
    uint32_t columns = U32ConstantId(sm->Columns());
    uint32_t rows = U32ConstantId(sm->Rows());
    // The Use operand of SPV_KHR_cooperative_matrix: MatrixAKHR 0, MatrixBKHR 1,
    // MatrixAccumulatorKHR 2.
    uint32_t use = 0;
    switch (sm->Kind()) {
        case core::SubgroupMatrixKind::kLeft:
            use = 0;
            break;
        case core::SubgroupMatrixKind::kRight:
            use = 1;
            break;
        case core::SubgroupMatrixKind::kResult:
            use = 2;
            break;
        case core::SubgroupMatrixKind::kUndefined:
            LUMO_UNREACHABLE();
            break;
    }
    spirv_module_.PushExtension("SPV_KHR_cooperative_matrix");
    spirv_module_.PushCapability(kCapabilityCooperativeMatrixKHR);
    uint32_t elem = TypeId(sm->Type());
    uint32_t use_id = U32ConstantId(use);
    // Rows before columns, as OpTypeCooperativeMatrixKHR orders them.
    spirv_module_.PushType(kOpTypeCooperativeMatrixKHR, {id, elem, scope, rows, columns, use_id});
}

// Constants.

uint32_t Printer::ConstantId(core::ir::Constant* constant) {
    if (&constant->TypeInfo() == &TypeInfo::Of<ir::LiteralOperand>()) {
        return static_cast<uint32_t>(constant->Value()->ValueAs<int64_t>());
    }
    uint32_t id = ConstantValueId(constant->Value());
    EmitValueName(id, constant);
    return id;
}

uint32_t Printer::ConstantValueIdMissed(const core::constant::Value* value, size_t slot) {
    const uint32_t id = ConstantValueIdUncached(value);
    // Set after the lookup: emitting a new composite asks for the ids of its elements, which may
    // take the same slot.
    constant_id_cache_.Set(value, slot, id);
    return id;
}

uint32_t Printer::ConstantValueIdUncached(const core::constant::Value* value) {
    if (auto* id = constant_ids_.Get(value)) {
        return *id;
    }
    if (!value->Type()->Is<core::type::Scalar>() && value->AllZero()) {
        uint32_t id = NullConstantId(value->Type());
        constant_ids_.Add(value, id);
        return id;
    }
    uint32_t id = spirv_module_.NextId();
    constant_ids_.Add(value, id);
    EmitConstant(value, id);
    return id;
}

uint32_t Printer::U32ConstantId(uint32_t value) {
    return ConstantValueId(ir_module_.constant_values.Get(core::u32(value)));
}

void Printer::EmitConstant(const core::constant::Value* value, uint32_t id) {
    const core::type::Type* type = value->Type();
    uint32_t ty = TypeId(type);
    auto composite = [&](size_t count) {
        OperandList operands{ty, id};
        for (size_t i = 0; i < count; i++) {
            operands.push_back(ConstantValueId(value->Index(i)));
        }
        spirv_module_.PushType(Num(spv::Op::OpConstantComposite), operands);
    };
    Switch(
        type,  //
        [&](const core::type::Bool*) {
            spirv_module_.PushType(value->ValueAs<bool>() ? Num(spv::Op::OpConstantTrue)
                                                          : Num(spv::Op::OpConstantFalse),
                                   {ty, id});
        },
        [&](const core::type::I32*) {
            spirv_module_.PushType(Num(spv::Op::OpConstant),
                                   {ty, id, static_cast<uint32_t>(value->ValueAs<int64_t>())});
        },
        [&](const core::type::U32*) {
            spirv_module_.PushType(Num(spv::Op::OpConstant),
                                   {ty, id, static_cast<uint32_t>(value->ValueAs<int64_t>())});
        },
        [&](const core::type::F32*) {
            spirv_module_.PushType(
                Num(spv::Op::OpConstant),
                {ty, id, std::bit_cast<uint32_t>(static_cast<float>(value->ValueAs<double>()))});
        },
        [&](const core::type::F16*) {
            // A 16-bit literal takes the low-order bits of its word; the high bits are zero.
            core::f16 half(static_cast<float>(value->ValueAs<double>()));
            spirv_module_.PushType(Num(spv::Op::OpConstant),
                                   {ty, id, static_cast<uint32_t>(half.BitsRepresentation())});
        },
        [&](const core::type::Vector* vec) { composite(vec->Width()); },
        [&](const core::type::Matrix* mat) { composite(mat->Columns()); },
        [&](const core::type::Array* arr) {
            auto count = arr->ConstantCount();
            LUMO_ASSERT(count);
            composite(*count);
        },
        [&](const core::type::Struct* str) { composite(str->Members().Length()); });
}

uint32_t Printer::NullConstantId(const core::type::Type* type) {
    if (auto* id = null_constant_ids_.Get(type)) {
        return *id;
    }
    uint32_t id = spirv_module_.NextId();
    null_constant_ids_.Add(type, id);
    EmitNullConstant(type, id);
    return id;
}

void Printer::EmitNullConstant(const core::type::Type* type, uint32_t id) {
    if (auto* sm = type->As<core::type::SubgroupMatrix>()) {
        // SPIR-V has no OpConstantNull of a cooperative matrix; a one-constituent composite
        // fills every element with it.
        auto* zero = builder_.Constant(ir_module_.constant_values.Zero(sm->Type()));
        uint32_t ty = TypeId(type);
        spirv_module_.PushType(Num(spv::Op::OpConstantComposite), {ty, id, ConstantId(zero)});
        return;
    }
    // Nor of a composite holding one, whose null value would hold a null cooperative matrix: such
    // a composite is made of the zero values of its members or elements.
    if (HoldsSubgroupMatrix(type)) {
        OperandList operands{TypeId(type), id};
        if (auto* str = type->As<core::type::Struct>()) {
            for (const core::type::StructMember* member : str->Members()) {
                operands.push_back(NullConstantId(member->Type()));
            }
        } else {
            auto* arr = type->As<core::type::Array>();
            LUMO_ASSERT(arr != nullptr && arr->ConstantCount().has_value());
            const uint32_t element = NullConstantId(arr->ElemType());
            operands.append(*arr->ConstantCount(), element);
        }
        spirv_module_.PushType(Num(spv::Op::OpConstantComposite), operands);
        return;
    }
    spirv_module_.PushType(Num(spv::Op::OpConstantNull), {TypeId(type), id});
}

}  // namespace lumo::spirv::writer
