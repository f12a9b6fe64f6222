// The inspector's resource reflection: resource binding records, and the texture usage of an
// entry point (sampler and texture pairs, texture queries, depth-texture flags).

#include <unordered_map>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/parameter_usage.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/inspector/inspector.h"
#include "lumo/lang/wgsl/inspector/texture_metadata.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/unique_vector.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::inspector {
namespace {

using GlobalSet = UniqueVector<const sem::GlobalVariable*, 4>;

/// The record of a uniform or storage buffer.
ResourceBinding BufferBinding(const sem::GlobalVariable* buffer) {
    ResourceBinding binding;
    // A variable without a binding point falls back to a default-constructed one here, while
    // BindingPointOf below asserts in the same situation.
    const BindingPoint bp = buffer->BindingPointValue().value_or(BindingPoint{});
    binding.bind_group = bp.group;
    binding.binding = bp.binding;
    binding.variable_name = buffer->Declaration()->name->symbol.Name();

    // The type of a module-scope variable is a reference to what it stores. It has to be unwrapped
    // first, or both the size and the structure test below would look at the reference.
    const core::type::Type* type = buffer->Type()->UnwrapRef();
    binding.size = type->Size();
    binding.size_no_padding = binding.size;
    // The two sizes can differ only for a structure. One holding a single vec3<f32> has size 16
    // because of its alignment, but 12 without the trailing padding. Other types keep both sizes
    // equal.
    if (auto* str = type->As<core::type::Struct>()) {
        binding.size_no_padding = str->SizeNoPadding();
    }

    // Storage buffers split by access mode, and a uniform buffer has a single kind.
    // GetResourceBindings passes in variables of these two address spaces alone, which the
    // assertion in the last branch relies on.
    if (buffer->AddressSpace() == core::AddressSpace::kStorage) {
        if (buffer->Access() == core::Access::kReadWrite) {
            binding.resource_type = ResourceBinding::ResourceType::kStorageBuffer;
        } else {
            // With read_write handled above, read is the one access mode accepted here. Another
            // mode stops with an assertion rather than being reported as read-only.
            LUMO_ASSERT(buffer->Access() == core::Access::kRead);
            binding.resource_type = ResourceBinding::ResourceType::kReadOnlyStorageBuffer;
        }
    } else {
        LUMO_ASSERT(buffer->AddressSpace() == core::AddressSpace::kUniform);
        binding.resource_type = ResourceBinding::ResourceType::kUniformBuffer;
    }
    return binding;
}

/// The record of a sampler, texture, external texture or input attachment (or a binding array
/// of one of them).
ResourceBinding HandleBinding(const sem::GlobalVariable* handle) {
    using Type = ResourceBinding::ResourceType;

    ResourceBinding binding;
    const BindingPoint bp = handle->BindingPointValue().value_or(BindingPoint{});
    binding.bind_group = bp.group;
    binding.binding = bp.binding;
    binding.variable_name = handle->Declaration()->name->symbol.Name();

    // From here on `type` is what the record describes. It starts as the variable's own type and
    // is replaced by the element type for a binding array.
    const core::type::Type* type = handle->Type()->UnwrapRef();
    // A binding array yields one record for the whole array: the count goes into array_size and
    // the rest describes the element. For binding_array<texture_2d<f32>, 4> that is array_size 4
    // and a sampled 2d float texture. For other handles array_size stays unset.
    if (auto* array = type->As<core::type::BindingArray>()) {
        auto* count = array->Count()->As<core::type::ConstantArrayCount>();
        // The record needs a number, so the count must already be a constant; another kind of
        // count stops here.
        LUMO_ASSERT(count != nullptr);
        binding.array_size = count->value;
        type = array->ElemType();
    }

    // Each case fills just the fields that have a meaning for its kind, and the others keep the
    // defaults of ResourceBinding. A handle type that matches no case is an internal error, so a
    // new handle type needs a case here.
    Switch(
        type,
        [&](const core::type::Sampler* sampler) {
            binding.resource_type =
                sampler->IsComparison() ? Type::kComparisonSampler : Type::kSampler;
        },
        [&](const core::type::SampledTexture* tex) {
            binding.resource_type = Type::kSampledTexture;
            binding.dim = TextureDimensionOf(tex->Dim());
            binding.sampled_kind = SampledKindOf(tex->Type());
        },
        [&](const core::type::MultisampledTexture* tex) {
            binding.resource_type = Type::kMultisampledTexture;
            binding.dim = TextureDimensionOf(tex->Dim());
            binding.sampled_kind = SampledKindOf(tex->Type());
        },
        [&](const core::type::DepthTexture* tex) {
            // A depth texture type has no component type to ask for, so sampled_kind is left at
            // its default in both depth cases.
            binding.resource_type = Type::kDepthTexture;
            binding.dim = TextureDimensionOf(tex->Dim());
        },
        [&](const core::type::DepthMultisampledTexture* tex) {
            binding.resource_type = Type::kDepthMultisampledTexture;
            binding.dim = TextureDimensionOf(tex->Dim());
        },
        [&](const core::type::StorageTexture* tex) {
            // The access mode of a storage texture is part of its type, so it is read from the
            // texture type and not from the variable as for buffers.
            switch (tex->Access()) {
                case core::Access::kRead:
                    binding.resource_type = Type::kReadOnlyStorageTexture;
                    break;
                case core::Access::kReadWrite:
                    binding.resource_type = Type::kReadWriteStorageTexture;
                    break;
                case core::Access::kWrite:
                    binding.resource_type = Type::kWriteOnlyStorageTexture;
                    break;
                case core::Access::kUndefined:
                    LUMO_UNREACHABLE() << "unhandled storage texture access";
            }
            binding.dim = TextureDimensionOf(tex->Dim());
            // The kind follows the component type of the texel format: rgba8unorm gives float,
            // r32uint gives unsigned and r32sint gives signed.
            binding.sampled_kind = SampledKindOf(tex->Type());
            binding.image_format = TexelFormatOf(tex->TexelFormat());
        },
        [&](const core::type::ExternalTexture*) {
            binding.resource_type = Type::kExternalTexture;
            // The dimension is fixed, since the external texture type is not asked for one.
            binding.dim = ResourceBinding::TextureDimension::k2d;
        },
        [&](const core::type::InputAttachment* attachment) {
            binding.resource_type = Type::kInputAttachment;
            // The index is an attribute of the variable, not of its type, so it comes from
            // `handle`. It is 0 when the variable has none.
            binding.input_attachment_index = handle->InputAttachmentIndex().value_or(0);
            binding.sampled_kind = SampledKindOf(attachment->Type());
            binding.dim = TextureDimensionOf(attachment->Dim());
        },
        LUMO_ICE_ON_NO_MATCH);
    return binding;
}

/// The binding point of a resource variable; the validator requires one.
BindingPoint BindingPointOf(const sem::GlobalVariable* variable) {
    auto bp = variable->BindingPointValue();
    // Pairs and queries identify a resource by nothing but its binding point, so a made-up default
    // could be confused with a real resource. A missing one therefore stops here.
    LUMO_ASSERT(bp.has_value());
    return *bp;
}

/// Walks the functions of one entry point and fills its texture metadata.
class TextureUsage {
  public:
    // The reference is kept, not a copy, so `metadata` must outlive this object. Results
    // accumulate in it across the calls to Visit.
    explicit TextureUsage(EntryPointTextureMetadata& metadata) : metadata_(metadata) {}

    /// Records the handle arguments and texture builtin calls of @p func. Every caller of @p func
    /// within the entry point must have been visited before.
    void Visit(const sem::Function* func) {
        // Calls to user functions pass variables on to the callee's parameters, and calls to
        // builtins turn them into recorded uses. Other call targets are ignored.
        for (auto* call : func->DirectCalls()) {
            const sem::CallTarget* target = call->Target();
            if (auto* callee = target->As<sem::Function>()) {
                VisitUserCall(call, callee);
            } else if (auto* builtin = target->As<sem::BuiltinFn>()) {
                VisitBuiltinCall(call, builtin);
            }
        }
    }

  private:
    // Adds the variables behind each handle argument to the set of the matching parameter. If an
    // entry point calls sample(a) and forward(b), and forward(t) calls sample(t), then forward's t
    // becomes {b}, and visiting forward extends the t of sample from {a} to {a, b}.
    void VisitUserCall(const sem::Call* call, const sem::Function* callee) {
        const auto& args = call->Arguments();
        const auto& params = callee->Parameters();
        for (size_t i = 0; i < args.Length() && i < params.Length(); i++) {
            const sem::Parameter* param = params[i];
            // Only handles can end up as the texture or sampler of a builtin. Arguments such as
            // coordinates may have no root variable at all, so they must not reach Resolve.
            if (!param->Type()->UnwrapRef()->IsHandle()) {
                continue;
            }
            // The set is created on first use and extended by later calls, so it ends up as the
            // union over the visited call sites. Adding a variable twice has no effect.
            auto& set = parameter_usage_[param];
            for (auto* global : Resolve(args[i])) {
                set.Add(global);
            }
        }
    }

    void VisitBuiltinCall(const sem::Call* call, const sem::BuiltinFn* builtin) {
        const sem::CallTargetSignature& signature = builtin->Signature();
        const int32_t texture_index = signature.IndexOf(core::ParameterUsage::kTexture);
        // A negative index means the builtin has no texture parameter, so it contributes nothing.
        // inputAttachmentLoad is one such builtin.
        if (texture_index < 0) {
            return;
        }
        const auto& args = call->Arguments();
        const int32_t sampler_index = signature.IndexOf(core::ParameterUsage::kSampler);
        // The set stays empty for a builtin without a sampler parameter, and RecordBuiltinUse
        // takes an empty set to mean exactly that.
        GlobalSet samplers;
        if (sampler_index >= 0) {
            samplers = Resolve(args[static_cast<size_t>(sampler_index)]);
        }
        const sem::ValueExpression* texture_arg = args[static_cast<size_t>(texture_index)];
        GlobalSet textures = Resolve(texture_arg);
        // The type is taken from the argument and not from the variables found. For ts[2] the
        // variable is a binding array, whereas the argument has the element's texture type that
        // the checks need.
        RecordBuiltinUse(call, builtin, texture_arg->Type()->UnwrapRef(), textures, samplers);
    }

    /// The module-scope variables that a handle argument can name: the variable itself, or for a
    /// parameter of the calling function every variable its callers passed in.
    GlobalSet Resolve(const sem::ValueExpression* expr) {
        // Loads and materializations may wrap the expression in either order and more than once,
        // so they are peeled off until neither is left.
        while (true) {
            if (auto* load = expr->As<sem::Load>()) {
                expr = load->Reference();
            } else if (auto* materialize = expr->As<sem::Materialize>()) {
                expr = materialize->Expr();
            } else {
                break;
            }
        }
        // The index is dropped: an element of a binding array stands for the whole array, which
        // has a single binding point. Thus ts[1] and ts[2] both resolve to ts.
        if (auto* access = expr->As<sem::IndexAccessorExpression>()) {
            LUMO_ASSERT(access->Object()->Type()->UnwrapRef()->Is<core::type::BindingArray>());
            expr = access->Object();
        }
        GlobalSet result;
        Switch(
            expr->RootIdentifier(), [&](const sem::GlobalVariable* global) { result.Add(global); },
            [&](const sem::Parameter* param) {
                // A parameter nobody has recorded yet gives an empty set. For a texture that fails
                // the assertion in RecordBuiltinUse, but for a sampler it would pass as a call
                // without one. This is why callers have to be visited before their callees.
                auto it = parameter_usage_.find(param);
                if (it != parameter_usage_.end()) {
                    result = it->second;
                }
            },
            LUMO_ICE_ON_NO_MATCH);
        return result;
    }

    void RecordBuiltinUse(const sem::Call* call,
                          const sem::BuiltinFn* builtin,
                          const core::type::Type* texture_type,
                          const GlobalSet& textures,
                          const GlobalSet& samplers) {
        LUMO_ASSERT(!textures.IsEmpty());

        // Each sampler is combined with each texture, because the sets do not remember which call
        // site passed what. If a helper is called with (s0, a) and (s1, b), four pairs result,
        // including (s0, b) and (s1, a). Missing a real pair would be worse than listing an extra
        // one.
        for (auto* sampler : samplers) {
            for (auto* texture : textures) {
                metadata_.sampler_texture_pairs.Add(
                    SamplerTexturePair{BindingPointOf(sampler), BindingPointOf(texture)});
            }
        }

        const bool is_storage = texture_type->Is<core::type::StorageTexture>();
        const bool is_depth =
            texture_type->IsAnyOf<core::type::DepthTexture, core::type::DepthMultisampledTexture>();
        const bool is_multisampled =
            texture_type
                ->IsAnyOf<core::type::MultisampledTexture, core::type::DepthMultisampledTexture>();

        // Textures used without a sampler are kept apart, as the placeholder to pair them with is
        // known only to the caller of GetSamplerTextureUses. Storage textures are left out, so
        // they appear in no pair.
        if (samplers.IsEmpty() && !is_storage) {
            for (auto* texture : textures) {
                metadata_.textures_without_sampler.Add(BindingPointOf(texture));
            }
        }

        // The sets hold binding points without repeats, so a texture queried in several places is
        // reported once.
        auto add_all = [&](UniqueVector<BindingPoint, 4>& set) {
            for (auto* texture : textures) {
                set.Add(BindingPointOf(texture));
            }
        };
        // The pairs are already recorded at this point; the rest deals with queries and depth
        // flags. A builtin that is not a texture builtin adds neither.
        if (const std::optional<wgsl::TextureBuiltin> texture_builtin =
                wgsl::AsTexture(builtin->Fn())) {
            switch (*texture_builtin) {
                case wgsl::TextureBuiltin::kTextureDimensions:
                    // Only the form with a level needs the texture's level count (to clamp it).
                    if (call->Arguments().Length() > 1) {
                        // The texture itself counts as the first argument: textureDimensions(t)
                        // has one and records nothing, textureDimensions(t, 0) has two and is
                        // recorded.
                        add_all(metadata_.textures_queried_for_levels);
                    }
                    break;
                case wgsl::TextureBuiltin::kTextureNumLevels:
                    add_all(metadata_.textures_queried_for_levels);
                    break;
                case wgsl::TextureBuiltin::kTextureNumSamples:
                    add_all(metadata_.textures_queried_for_samples);
                    break;
                case wgsl::TextureBuiltin::kTextureLoad:
                    // This covers depth textures with and without multisampling. A multisampled
                    // depth texture therefore sets the flag but adds no level query below.
                    if (is_depth) {
                        metadata_.has_texture_load_with_depth_texture = true;
                    }
                    // A multisampled texture has one level; the others clamp their level.
                    if (!is_multisampled) {
                        // Storage textures are added as well, even though their textureLoad has no
                        // level argument.
                        add_all(metadata_.textures_queried_for_levels);
                    }
                    break;
                case wgsl::TextureBuiltin::kTextureGather:
                case wgsl::TextureBuiltin::kTextureSample:
                case wgsl::TextureBuiltin::kTextureSampleLevel:
                    // These builtins take a plain sampler, the comparing ones having names of
                    // their own, so a depth texture here means one used with a non-comparison
                    // sampler.
                    if (is_depth) {
                        metadata_.has_depth_texture_with_non_comparison_sampler = true;
                    }
                    break;
                // These need no query and no flag. They are spelled out instead of using a
                // default, so that the compiler can point out a new enumerator that is not
                // handled.
                case wgsl::TextureBuiltin::kTextureGatherCompare:
                case wgsl::TextureBuiltin::kTextureNumLayers:
                case wgsl::TextureBuiltin::kTextureSampleBias:
                case wgsl::TextureBuiltin::kTextureSampleCompare:
                case wgsl::TextureBuiltin::kTextureSampleCompareLevel:
                case wgsl::TextureBuiltin::kTextureSampleGrad:
                case wgsl::TextureBuiltin::kTextureSampleBaseClampToEdge:
                case wgsl::TextureBuiltin::kTextureStore:
                case wgsl::TextureBuiltin::kInputAttachmentLoad:
                    break;
            }
        }
    }

    // Owned by the inspector's cache, not by this object.
    EntryPointTextureMetadata& metadata_;
    /// For each handle parameter of a visited function's callees, the variables passed in.
    std::unordered_map<const sem::Parameter*, GlobalSet> parameter_usage_;
};

}  // namespace

std::vector<ResourceBinding> Inspector::GetResourceBindings(const std::string& entry_point) {
    auto* func = FindEntryPoint(entry_point);
    // An unknown entry point gives an empty list, the same result as an entry point without
    // resources.
    if (func == nullptr) {
        return {};
    }
    auto* sem = program_->Sem().Get<sem::Function>(func);
    LUMO_ASSERT(sem != nullptr);

    std::vector<ResourceBinding> result;
    // The references include those made by called functions, so a buffer used only in a helper is
    // listed too. The records keep the order of this list and are not sorted by kind or binding.
    for (auto* global : sem->TransitivelyReferencedGlobals()) {
        switch (global->AddressSpace()) {
            case core::AddressSpace::kUniform:
            case core::AddressSpace::kStorage:
                result.push_back(BufferBinding(global));
                break;
            case core::AddressSpace::kHandle:
                result.push_back(HandleBinding(global));
                break;
            // Variables in these address spaces are not bound resources and give no record.
            case core::AddressSpace::kUndefined:
            case core::AddressSpace::kIn:
            case core::AddressSpace::kOut:
            case core::AddressSpace::kFunction:
            case core::AddressSpace::kPixelLocal:
            case core::AddressSpace::kPrivate:
            case core::AddressSpace::kPushConstant:
            case core::AddressSpace::kWorkgroup:
                break;
        }
    }
    return result;
}

std::vector<SamplerTexturePair> Inspector::GetSamplerTextureUses(const std::string& entry_point,
                                                                 const BindingPoint& placeholder) {
    // This check has to come first: ComputeTextureMetadata adds a cache entry for whatever name it
    // gets and then asserts that the function exists.
    if (FindEntryPoint(entry_point) == nullptr) {
        return {};
    }
    const EntryPointTextureMetadata& metadata = ComputeTextureMetadata(entry_point);
    // Works on a copy, so the placeholder entries do not end up in the cache and later calls may
    // use another placeholder. Real pairs come first. A texture used both with and without a
    // sampler appears in both groups.
    std::vector<SamplerTexturePair> result(metadata.sampler_texture_pairs.begin(),
                                           metadata.sampler_texture_pairs.end());
    for (const BindingPoint& texture : metadata.textures_without_sampler) {
        result.push_back(SamplerTexturePair{placeholder, texture});
    }
    return result;
}

std::vector<TextureQuery> Inspector::GetTextureQueries(const std::string& entry_point) {
    if (FindEntryPoint(entry_point) == nullptr) {
        return {};
    }
    const EntryPointTextureMetadata& metadata = ComputeTextureMetadata(entry_point);
    // Level queries come before sample queries, each group in the order of its set.
    std::vector<TextureQuery> result;
    for (const BindingPoint& bp : metadata.textures_queried_for_levels) {
        result.push_back(
            TextureQuery{TextureQuery::TextureQueryType::kTextureNumLevels, bp.group, bp.binding});
    }
    for (const BindingPoint& bp : metadata.textures_queried_for_samples) {
        result.push_back(
            TextureQuery{TextureQuery::TextureQueryType::kTextureNumSamples, bp.group, bp.binding});
    }
    return result;
}

const EntryPointTextureMetadata& Inspector::ComputeTextureMetadata(const std::string& entry_point) {
    // The result is computed once per entry point and shared by the pair and query getters. For a
    // new name try_emplace inserts an empty pointer, which is filled right below.
    auto [it, inserted] = texture_metadata_.try_emplace(entry_point);
    if (!inserted) {
        return *it->second;
    }
    // The metadata lives in its own allocation, so the returned reference stays usable when
    // further entry points are added to the map.
    it->second = std::make_unique<EntryPointTextureMetadata>();
    EntryPointTextureMetadata& metadata = *it->second;

    const sem::Function* entry = nullptr;
    const Symbol symbol = program_->Symbols().Get(entry_point);
    for (auto* func : program_->AST().Functions()) {
        // The symbol is valid only if the program knows the name. The loop compares names and does
        // not check that the function is an entry point; the callers have done that through
        // FindEntryPoint.
        if (symbol.IsValid() && func->name->symbol == symbol) {
            entry = program_->Sem().Get<sem::Function>(func);
            break;
        }
    }
    LUMO_ASSERT(entry != nullptr);

    // The entry point and every function it calls, directly or not.
    Hashset<const sem::Function*, 8> functions;
    // Limits the walk to what this entry point reaches. Without it, the arguments passed by
    // functions of other entry points would flow into shared helpers and be reported here too.
    functions.Add(entry);
    for (auto* callee : entry->TransitivelyCalledFunctions()) {
        functions.Add(callee);
    }

    // The dependency order puts every callee before its callers, so walking it backwards visits
    // each caller before the functions it calls: the variables a handle parameter can name are
    // all known when its function is visited.
    TextureUsage usage(metadata);
    const auto& decls = program_->Sem().Module()->DependencyOrderedDeclarations();
    // The index is unsigned, so it is tested before it is decremented: with three declarations the
    // body sees 2, 1 and 0, and an empty list is skipped.
    for (size_t i = decls.Length(); i-- > 0;) {
        // The list also holds declarations that are not functions, for which this gives null.
        auto* func = program_->Sem().Get<sem::Function>(decls[i]);
        if (func != nullptr && functions.Contains(func)) {
            usage.Visit(func);
        }
    }
    return metadata;
}

}  // namespace lumo::inspector
