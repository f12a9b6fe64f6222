// hlsl.BuiltinPolyfill: texture queries become one GetDimensions call writing into a
// function-scope variable, loads a Load with the level, layer or sample folded into the
// coordinates, and stores the dialect's textureStore.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/writer/raise/convert_if_needed.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

namespace {

using core::type::TextureDimension;

/// True for the multisampled kinds, colour or depth.
bool IsMultisampled(const core::type::Texture* tex_type) {
    return tex_type
        ->IsAnyOf<core::type::MultisampledTexture, core::type::DepthMultisampledTexture>();
}

}  // namespace

// The query runs in a fixed order: declare the variable, let GetDimensions write through pointers
// into it, load it, then pick components. For textureNumLayers, count 3 and selection {2} give a
// vec3<u32> variable, three component pointers, one load, and a swizzle of the third component to
// a plain u32.
core::ir::Value* State::QueryDimensions(core::ir::Value* texture,
                                        core::ir::Value* level,
                                        uint32_t count,
                                        VectorRef<uint32_t> selection) {
    const core::type::Type* out_type = ty.MatchWidth(U32(), count);
    // No initialiser is needed, since the call below receives a pointer to each component and
    // writes them before the load.
    auto* out = b.Var(ty.ptr(core::AddressSpace::kFunction, out_type, core::Access::kReadWrite));
    Vector<core::ir::Value*, 4> args;
    // The level is an input and has to precede the outputs in the argument list. It is not counted
    // in count, which covers outputs only.
    if (level != nullptr) {
        args.Push(level);
    }
    // With one output the variable is a scalar u32, which has no components to access, so its own
    // pointer is the out argument.
    if (count == 1) {
        args.Push(out->Result());
    } else {
        // GetDimensions writes each size to its own out parameter.
        const core::type::Type* component_ptr =
            ty.ptr(core::AddressSpace::kFunction, U32(), core::Access::kReadWrite);
        for (uint32_t i = 0; i < count; i++) {
            args.Push(b.Access(component_ptr, out, b.Constant(core::u32(i)))->Result());
        }
    }
    b.MemberCall<hlsl::ir::MemberBuiltinCall>(Void(), hlsl::BuiltinFn::kGetDimensions, texture,
                                              std::move(args));
    // GetDimensions returns nothing and delivers its sizes through memory alone, so this load has
    // to stay after the call.
    core::ir::Value* loaded = b.Load(out)->Result();
    // Without a selection the whole variable is the result, so the caller must pass a count equal
    // to the width of the type it replaces.
    if (selection.IsEmpty()) {
        return loaded;
    }
    const core::type::Type* selected_type = ty.MatchWidth(U32(), uint32_t(selection.Length()));
    return b.Swizzle(selected_type, loaded, selection)->Result();
}

// Chooses how many outputs the GetDimensions overload has and which of them are the size. An empty
// selection means every output belongs to the result. A 2d array queried with a level starts at
// count 3 and selection {0, 1}, then count becomes 4: a vec4<u32> is loaded and its first two
// components are returned.
void State::TextureDimensions(core::ir::CoreBuiltinCall* call) {
    auto args = call->Args();
    core::ir::Value* tex = args[0];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    core::ir::Value* level = nullptr;
    if (args.Length() >= 2) {
        // WGSL accepts a signed or unsigned level, while the query is built with u32 throughout.
        level = ConvertIfNeeded(b, U32(), args[1]);
    }
    uint32_t count = 0;
    Vector<uint32_t, 4> selection;
    switch (tex_type->Dim()) {
        case TextureDimension::k1d:
            count = 1;
            break;
        case TextureDimension::k2d:
            if (IsMultisampled(tex_type)) {
                // Width, height and the sample count.
                count = 3;
                selection = {0u, 1u};
            } else {
                count = 2;
            }
            break;
        case TextureDimension::k2dArray:
            // Width, height, layer count (and the sample count).
            count = IsMultisampled(tex_type) ? 4 : 3;
            selection = {0u, 1u};
            break;
        case TextureDimension::k3d:
            count = 3;
            break;
        // The faces of a cube are square 2d images, so its size is a width and a height, as for a
        // 2d texture.
        case TextureDimension::kCube:
            count = 2;
            break;
        case TextureDimension::kCubeArray:
            count = 3;
            // The third output is the array size, which TextureNumLayers reads; here it is
            // dropped.
            selection = {0u, 1u};
            break;
        case TextureDimension::kNone:
            LUMO_ICE() << "texture dimension is kNone";
    }
    if (level != nullptr) {
        // The level count comes last, after every size.
        if (selection.IsEmpty() && count >= 1) {
            // The selection must be filled before count grows, or the level count would end up in
            // the result. For a plain 2d texture, count 2 yields selection {0, 1}, then count 3:
            // vec3<u32> is loaded and cut back to vec2<u32>.
            for (uint32_t i = 0; i < count; i++) {
                selection.Push(i);
            }
        }
        count++;
    }
    call->Result()->ReplaceAllUsesWith(QueryDimensions(tex, level, count, selection));
}

// Both permitted dimensions report width, height and then the array size, so one count and one
// index serve them.
void State::TextureNumLayers(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* tex = call->Args()[0];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    LUMO_ASSERT(tex_type->Dim() == core::type::TextureDimension::k2dArray ||
                tex_type->Dim() == core::type::TextureDimension::kCubeArray);
    call->Result()->ReplaceAllUsesWith(QueryDimensions(tex, nullptr, 3, Vector<uint32_t, 1>{2u}));
}

// A multisampled 2d texture reports width, height and then the sample count, hence index 2 of
// three outputs.
void State::TextureNumSamples(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* tex = call->Args()[0];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    LUMO_ASSERT(tex_type->Dim() == core::type::TextureDimension::k2d);
    // Broken after the comma only: the message quotes the condition token by token.
    // clang-format off
    LUMO_ASSERT((tex_type->IsAnyOf<core::type::DepthMultisampledTexture,
                                   core::type::MultisampledTexture>()));
    // clang-format on
    call->Result()->ReplaceAllUsesWith(QueryDimensions(tex, nullptr, 3, Vector<uint32_t, 1>{2u}));
}

// The count is the number of sizes plus one for the level count. A 2d texture has two sizes, so
// count is 3 and component 2 is selected.
void State::TextureNumLevels(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* tex = call->Args()[0];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    uint32_t count = 0;
    switch (tex_type->Dim()) {
        case TextureDimension::k1d:
            count = 2;
            break;
        case TextureDimension::k2d:
        case TextureDimension::kCube:
            count = 3;
            break;
        case TextureDimension::k2dArray:
        case TextureDimension::k3d:
        case TextureDimension::kCubeArray:
            count = 4;
            break;
        case TextureDimension::kNone:
            LUMO_ICE() << "texture dimension is kNone";
    }
    // The sizes of level 0 are read too; the level count is the last output.
    call->Result()->ReplaceAllUsesWith(
        QueryDimensions(tex, b.Constant(core::u32(0)), count, Vector<uint32_t, 1>{count - 1}));
}

// Works in three steps: find the element type, fold the coordinates into what Load expects, then
// adapt the four-component result to the type of the original call.
void State::TextureLoad(core::ir::CoreBuiltinCall* call) {
    auto args = call->Args();
    core::ir::Value* tex = args[0];
    const core::type::Type* tex_type = tex->Type();
    const core::type::Type* element = nullptr;
    bool is_depth = false;
    if (auto* sampled = tex_type->As<core::type::SampledTexture>()) {
        element = sampled->Type();
    } else if (auto* ms = tex_type->As<core::type::MultisampledTexture>()) {
        element = ms->Type();
    } else if (auto* storage = tex_type->As<core::type::StorageTexture>()) {
        element = storage->Type();
    } else if (tex_type
                   ->IsAnyOf<core::type::DepthTexture, core::type::DepthMultisampledTexture>()) {
        element = F32();
        is_depth = true;
    } else {
        LUMO_ICE() << "Switch() matched no cases. Type: " << tex_type->TypeInfo().name;
    }
    auto* texture = tex_type->As<core::type::Texture>();
    // Texture*.Load takes the mip level as the last coordinate (a read-only storage texture, a
    // Texture* too, has level 0 only); RWTexture*.Load takes the coordinates alone (1D: int, 2D:
    // int2, 2D array and 3D: int3).
    auto* storage = texture->As<core::type::StorageTexture>();
    const bool is_rw = storage != nullptr && storage->Access() != core::Access::kRead;
    // Joins coordinates, optional layer and level, in that order, into one vector of the given
    // type. The level_index is the position of the level in the original arguments, which shifts
    // by one when a layer is present.
    auto with_level = [&](const core::type::Type* type, core::ir::Value* coords,
                          core::ir::Value* layer, size_t level_index) -> core::ir::Value* {
        Vector<core::ir::Value*, 3> parts{coords};
        if (layer != nullptr) {
            parts.Push(layer);
        }
        if (is_rw) {
            // Nothing is joined here, so the type argument is ignored: a 1d read-write load passes
            // vec2 as type yet gets its scalar coordinate back.
            if (layer == nullptr) {
                return coords;
            }
            return b.Construct(type, std::move(parts))->Result();
        }
        // A storage texture load has no level argument, so args[level_index] must not be read for
        // it; the conditional evaluates only the branch it takes.
        parts.Push(storage != nullptr ? b.Constant(core::i32(0))
                                      : ConvertIfNeeded(b, I32(), args[level_index]));
        return b.Construct(type, std::move(parts))->Result();
    };

    Vector<core::ir::Value*, 4> load_args;
    switch (texture->Dim()) {
        case TextureDimension::k1d:
            // Coordinate 5 at level 0 becomes vec2<i32>(5, 0).
            load_args.Push(
                with_level(ty.vec2(I32()), ConvertIfNeeded(b, I32(), args[1]), nullptr, 2));
            break;
        case TextureDimension::k2d:
            if (IsMultisampled(texture)) {
                // Texture2DMS.Load(coords, sample_index).
                load_args.Push(ConvertIfNeeded(b, ty.vec2(I32()), args[1]));
                load_args.Push(ConvertIfNeeded(b, I32(), args[2]));
            } else {
                load_args.Push(with_level(ty.vec3(I32()),
                                          ConvertIfNeeded(b, ty.vec2(I32()), args[1]), nullptr, 2));
            }
            break;
        case TextureDimension::k2dArray:
            // The type depends on is_rw because the read-write form joins only coordinates and
            // layer, three components, while the other form adds the level as a fourth.
            load_args.Push(with_level(is_rw ? ty.vec3(I32()) : ty.vec4(I32()),
                                      ConvertIfNeeded(b, ty.vec2(I32()), args[1]),
                                      ConvertIfNeeded(b, I32(), args[2]), 3));
            break;
        case TextureDimension::k3d:
            load_args.Push(with_level(ty.vec4(I32()), ConvertIfNeeded(b, ty.vec3(I32()), args[1]),
                                      nullptr, 2));
            break;
        // WGSL has no textureLoad for cube textures, so these cases are not expected.
        case TextureDimension::kCube:
        case TextureDimension::kCubeArray:
        case TextureDimension::kNone:
            LUMO_UNREACHABLE();
    }
    const core::type::Type* load_type = ty.vec4(element);
    core::ir::Value* loaded = b.MemberCall<hlsl::ir::MemberBuiltinCall>(
                                   load_type, hlsl::BuiltinFn::kLoad, tex, std::move(load_args))
                                  ->Result();
    core::ir::Value* result = loaded;
    if (is_depth) {
        // The WGSL depth load yields a single f32, so only the first component is kept.
        result = b.Swizzle(F32(), loaded, {0u})->Result();
    } else if (call->Result()->Type() != load_type) {
        result = b.Convert(call->Result()->Type(), loaded)->Result();
    }
    call->Result()->ReplaceAllUsesWith(result);
}

// The texture is passed as the first argument of a dialect call, not as the object of a member
// call. An array store arrives as texture, coordinates, layer, value; the others have no layer, so
// the value sits one place earlier.
void State::TextureStore(core::ir::CoreBuiltinCall* call) {
    auto args = call->Args();
    core::ir::Value* tex = args[0];
    auto* tex_type = tex->Type()->As<core::type::StorageTexture>();
    LUMO_ASSERT(tex_type);
    Vector<core::ir::Value*, 4> store_args;
    store_args.Push(tex);
    if (tex_type->Dim() == TextureDimension::k2dArray) {
        // RWTexture2DArray is indexed by one vector: the coordinates and the layer.
        auto* coords_ty = args[1]->Type()->As<core::type::Vector>();
        LUMO_ASSERT(coords_ty);
        // A vector has one component type, so the layer follows the coordinates: vec2<u32>
        // coordinates with an i32 layer give a vec3<u32>.
        core::ir::Value* layer = ConvertIfNeeded(b, coords_ty->Type(), args[2]);
        store_args.Push(b.Construct(ty.vec3(coords_ty->Type()), args[1], layer)->Result());
        store_args.Push(args[3]);
    } else {
        store_args.Push(args[1]);
        store_args.Push(args[2]);
    }
    b.Call<hlsl::ir::BuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kTextureStore,
                                  std::move(store_args));
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
