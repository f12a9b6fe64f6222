// The HLSL printer's texture builtins: sampling, gathering, loads and stores as methods of the
// texture object, with array layers and mip levels carried as extra coordinate components, and
// the size and count queries through GetDimensions and a temporary vector.
#include <string>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer {

namespace {

// The GetDimensions outputs a query needs and the swizzle that selects its result.
struct QueryShape {
    // Number of uint outputs GetDimensions writes, from 1 to 4 in the table below, before any
    // level count that the caller adds for a query with an explicit level.
    uint32_t count;
    // Empty when the whole temporary is the answer, otherwise a selection with its leading dot,
    // such as ".xy".
    const char* swizzle;
};

// Maps a query to one overload of GetDimensions. HLSL returns size, layers, levels and samples
// together, so the outputs that come before the wanted one, or that the overload forces on the
// caller, still need room in the temporary. A layer count on a plain 2D array, for instance, asks
// for width, height and layers (3 outputs) and keeps ".z".
QueryShape QueryShapeOf(wgsl::BuiltinFn fn, core::type::TextureDimension dim, bool ms) {
    using Dim = core::type::TextureDimension;
    if (const std::optional<wgsl::TextureBuiltin> texture_builtin = wgsl::AsTexture(fn)) {
        switch (*texture_builtin) {
            case wgsl::TextureBuiltin::kTextureDimensions:
                switch (dim) {
                    case Dim::kNone:
                        LUMO_ICE() << "texture dimension is kNone";
                        return {};
                    case Dim::k1d:
                        return {1, ""};
                    case Dim::k2d:
                        // The multisampled overload also reports the sample count, so a third
                        // output has to be declared and then dropped by ".xy".
                        return ms ? QueryShape{3, ".xy"} : QueryShape{2, ""};
                    case Dim::k2dArray:
                        // Layers follow width and height, and a multisampled array adds samples
                        // after them. WGSL reports the size without the layers, hence ".xy" in
                        // both cases.
                        return {ms ? 4u : 3u, ".xy"};
                    case Dim::k3d:
                        return {3, ""};
                    case Dim::kCube:
                        // A cube reports the width and height of a face, which is already the
                        // two-component result WGSL expects.
                        return {2, ""};
                    case Dim::kCubeArray:
                        return {3, ".xy"};
                }
                break;
            case wgsl::TextureBuiltin::kTextureNumLayers:
                switch (dim) {
                    case Dim::k2dArray:
                        // The layer count is the third output with or without multisampling; the
                        // extra sample count lands in w and is ignored.
                        return {ms ? 4u : 3u, ".z"};
                    case Dim::kCubeArray:
                        return {3, ".z"};
                    case Dim::k1d:
                    case Dim::k2d:
                    case Dim::k3d:
                    case Dim::kCube:
                    case Dim::kNone:
                        LUMO_ICE() << "texture dimension is not arrayed";
                        return {};
                }
                break;
            case wgsl::TextureBuiltin::kTextureNumLevels:
                switch (dim) {
                    case Dim::k1d:
                        // The level count comes after all the size outputs, so its position moves
                        // with the dimension: y after a lone width, z after width and height, w
                        // after three size or layer outputs.
                        return {2, ".y"};
                    case Dim::k2d:
                    case Dim::kCube:
                        return {3, ".z"};
                    case Dim::k2dArray:
                    case Dim::k3d:
                    case Dim::kCubeArray:
                        return {4, ".w"};
                    case Dim::kNone:
                        LUMO_ICE() << "texture dimension does not support mips";
                        return {};
                }
                break;
            case wgsl::TextureBuiltin::kTextureNumSamples:
                switch (dim) {
                    case Dim::k2d:
                        // The sample count is the last output: third after width and height,
                        // fourth once a layer count sits in between.
                        return {3, ".z"};
                    case Dim::k2dArray:
                        return {4, ".w"};
                    case Dim::k1d:
                    case Dim::k3d:
                    case Dim::kCube:
                    case Dim::kCubeArray:
                    case Dim::kNone:
                        LUMO_ICE() << "texture dimension does not support multisampling";
                        return {};
                }
                break;
            // None of these is a size or count query, so they leave the switch and reach the
            // internal error at the end.
            case wgsl::TextureBuiltin::kTextureGather:
            case wgsl::TextureBuiltin::kTextureGatherCompare:
            case wgsl::TextureBuiltin::kTextureSample:
            case wgsl::TextureBuiltin::kTextureSampleBias:
            case wgsl::TextureBuiltin::kTextureSampleCompare:
            case wgsl::TextureBuiltin::kTextureSampleCompareLevel:
            case wgsl::TextureBuiltin::kTextureSampleGrad:
            case wgsl::TextureBuiltin::kTextureSampleLevel:
            case wgsl::TextureBuiltin::kTextureSampleBaseClampToEdge:
            case wgsl::TextureBuiltin::kTextureStore:
            case wgsl::TextureBuiltin::kTextureLoad:
            case wgsl::TextureBuiltin::kInputAttachmentLoad:
                break;
        }
    }
    LUMO_ICE() << "unexpected texture query builtin";
    return {};
}

}  // namespace

// Writes one texture builtin call to out and returns false on failure, in which case out may
// already hold part of the text. Size and count queries first place statements on their own lines
// through Line() and leave just a reference to the temporary in out. The other builtins are
// written in place, in this order: texture, method name, sampler, packed coordinates, remaining
// arguments, closing text.
bool ASTPrinter::EmitTextureCall(StringStream& out,
                                 const sem::Call* call,
                                 const sem::BuiltinFn* builtin) {
    auto& signature = builtin->Signature();
    auto* expr = call->Declaration()->As<ast::CallExpression>();
    LUMO_ASSERT(expr != nullptr);
    // Finds an argument by its role instead of its position, since positions differ between
    // overloads. Null means the chosen overload has no such parameter, and the code below relies
    // on that to detect optional arguments.
    auto arg = [&](core::ParameterUsage usage) -> const ast::Expression* {
        int32_t idx = signature.IndexOf(usage);
        return idx >= 0 ? expr->args[static_cast<size_t>(idx)] : nullptr;
    };

    auto* texture = arg(core::ParameterUsage::kTexture);
    if (texture == nullptr) {
        LUMO_ICE() << "missing texture argument";
        return false;
    }
    auto* texture_type = builder_.Sem()
                             .Get<sem::ValueExpression>(texture)
                             ->Type()
                             ->UnwrapRef()
                             ->As<core::type::Texture>();
    LUMO_ASSERT(texture_type != nullptr);
    bool is_ms =
        texture_type
            ->IsAnyOf<core::type::MultisampledTexture, core::type::DepthMultisampledTexture>();
    auto fn = builtin->Fn();

    if (const std::optional<wgsl::TextureBuiltin> texture_builtin = wgsl::AsTexture(fn)) {
        switch (*texture_builtin) {
            case wgsl::TextureBuiltin::kTextureDimensions:
            case wgsl::TextureBuiltin::kTextureNumLayers:
            case wgsl::TextureBuiltin::kTextureNumLevels:
            case wgsl::TextureBuiltin::kTextureNumSamples: {
                // HLSL answers these only through GetDimensions' output arguments.
                QueryShape shape = QueryShapeOf(fn, texture_type->Dim(), is_ms);
                uint32_t count = shape.count;
                std::string swizzle = shape.swizzle;
                // Only a call that names a mip level has this argument; it selects the
                // GetDimensions overload that takes a level as input and returns the level count
                // as an additional output.
                auto* level = arg(core::ParameterUsage::kLevel);
                if (level != nullptr) {
                    // The number of levels comes last, after the size of the level asked for.
                    if (swizzle.empty()) {
                        // An empty swizzle stood for the whole temporary, which is about to grow
                        // by one, so the original components must now be named. For the dimensions
                        // of a 2D texture at a level, count 2 gives ".xy", count becomes 3, and
                        // the level count in z stays out of the result.
                        swizzle = std::string(".") + std::string("xyz").substr(0, count);
                    }
                    count++;
                }
                // HLSL vectors stop at four components. The largest case with a level, a 3D
                // texture or an array, goes from 3 to 4 and just fits.
                if (count > 4) {
                    LUMO_ICE() << "Texture query builtin temporary vector has " << count
                               << " dimensions";
                    return false;
                }
                // GetDimensions returns void, so its results need a variable declared ahead of the
                // expression being built. The unique name keeps several queries from colliding.
                std::string tmp = MakeUniqueName("lumo_tmp");
                if (count == 1) {
                    Line() << "uint " << tmp << ";";
                } else {
                    Line() << "uint" << count << " " << tmp << ";";
                }
                {
                    auto pre = Line();
                    if (!EmitExpression(pre.Stream(), texture)) {
                        return false;
                    }
                    pre << ".GetDimensions(";
                    if (level != nullptr) {
                        if (!EmitExpression(pre.Stream(), level)) {
                            return false;
                        }
                        pre << ", ";
                    } else if (fn == wgsl::BuiltinFn::kTextureNumLevels) {
                        // The overload that reports the level count requires a mip level as input,
                        // and the WGSL builtin has none to pass. Level 0 exists in every texture,
                        // and the count does not depend on the level chosen.
                        pre << "0, ";
                    }
                    if (count == 1) {
                        // A count of 1 was declared as a plain uint, so it is passed whole; larger
                        // temporaries are passed component by component, as each output is a
                        // separate scalar argument.
                        pre << tmp;
                    } else {
                        static constexpr char kComponents[] = "xyzw";
                        for (uint32_t i = 0; i < count; i++) {
                            pre << (i ? ", " : "") << tmp << "." << kComponents[i];
                        }
                    }
                    pre << ");";
                }
                // The caller's expression gets only this reference, for example the temporary
                // followed by ".xy".
                out << tmp << swizzle;
                return true;
            }
            case wgsl::TextureBuiltin::kTextureGather:
            case wgsl::TextureBuiltin::kTextureGatherCompare:
            case wgsl::TextureBuiltin::kTextureSample:
            case wgsl::TextureBuiltin::kTextureSampleBias:
            case wgsl::TextureBuiltin::kTextureSampleCompare:
            case wgsl::TextureBuiltin::kTextureSampleCompareLevel:
            case wgsl::TextureBuiltin::kTextureSampleGrad:
            case wgsl::TextureBuiltin::kTextureSampleLevel:
            case wgsl::TextureBuiltin::kTextureSampleBaseClampToEdge:
            case wgsl::TextureBuiltin::kTextureStore:
            case wgsl::TextureBuiltin::kTextureLoad:
            case wgsl::TextureBuiltin::kInputAttachmentLoad:
                break;
        }
    }

    if (!EmitExpression(out, texture)) {
        return false;
    }
    // Number of components the HLSL method yields, compared at the end with the width of the WGSL
    // result. Four holds unless a case below lowers it.
    uint32_t hlsl_width = 4;
    // Set when the mip level must travel as the last coordinate component instead of as a separate
    // argument.
    bool pack_level = false;
    const std::optional<wgsl::TextureBuiltin> texture_builtin = wgsl::AsTexture(fn);
    if (!texture_builtin) {
        LUMO_ICE() << "Unhandled texture builtin '" << builtin->Name() << "'";
        return false;
    }
    switch (*texture_builtin) {
        case wgsl::TextureBuiltin::kTextureGather: {
            out << ".Gather";
            // The component, when the overload has one, is the first parameter, ahead of the
            // texture. It must be a constant because HLSL puts the channel in the method name:
            // component 2 becomes ".GatherBlue(". Overloads without it, those for depth textures,
            // keep plain ".Gather(".
            if (builtin->Parameters()[0]->Usage() == core::ParameterUsage::kComponent) {
                auto* component = call->Arguments()[0]->ConstantValue();
                LUMO_ASSERT(component != nullptr);
                switch (component->ValueAs<int64_t>()) {
                    case 0:
                        out << "Red";
                        break;
                    case 1:
                        out << "Green";
                        break;
                    case 2:
                        out << "Blue";
                        break;
                    case 3:
                        out << "Alpha";
                        break;
                    default:
                        break;
                }
            }
            out << "(";
            break;
        }
        case wgsl::TextureBuiltin::kTextureGatherCompare:
            out << ".GatherCmp(";
            break;
        case wgsl::TextureBuiltin::kTextureSample:
            out << ".Sample(";
            break;
        case wgsl::TextureBuiltin::kTextureSampleBias:
            out << ".SampleBias(";
            break;
        case wgsl::TextureBuiltin::kTextureSampleCompare:
            out << ".SampleCmp(";
            // Comparison sampling returns a single float, so no swizzle is needed for the scalar
            // WGSL result.
            hlsl_width = 1;
            break;
        case wgsl::TextureBuiltin::kTextureSampleCompareLevel:
            out << ".SampleCmpLevelZero(";
            hlsl_width = 1;
            break;
        case wgsl::TextureBuiltin::kTextureSampleGrad:
            out << ".SampleGrad(";
            break;
        case wgsl::TextureBuiltin::kTextureSampleLevel:
            out << ".SampleLevel(";
            break;
        case wgsl::TextureBuiltin::kTextureStore:
            // A store becomes an indexed assignment, not a method call; the bracket is closed near
            // the end, where the value is written.
            out << "[";
            break;
        case wgsl::TextureBuiltin::kTextureLoad: {
            out << ".Load(";
            // Texture2DMS takes the sample index instead of a level, and RWTexture's Load
            // takes the coordinates alone; every other Load wants the level as the last
            // coordinate.
            auto* storage = texture_type->As<core::type::StorageTexture>();
            pack_level = !texture_type->Is<core::type::MultisampledTexture>() &&
                         !(storage && storage->Access() == core::Access::kReadWrite);
            break;
        }
        case wgsl::TextureBuiltin::kTextureDimensions:
        case wgsl::TextureBuiltin::kTextureNumLayers:
        case wgsl::TextureBuiltin::kTextureNumLevels:
        case wgsl::TextureBuiltin::kTextureNumSamples:
        case wgsl::TextureBuiltin::kTextureSampleBaseClampToEdge:
        case wgsl::TextureBuiltin::kInputAttachmentLoad:
            LUMO_ICE() << "Unhandled texture builtin '" << builtin->Name() << "'";
            return false;
    }

    // HLSL sampling and gathering methods take the sampler before the coordinates. Loads and
    // stores have no sampler and start directly with the coordinates.
    if (auto* sampler = arg(core::ParameterUsage::kSampler)) {
        if (!EmitExpression(out, sampler)) {
            return false;
        }
        out << ", ";
    }

    auto* coords = arg(core::ParameterUsage::kCoords);
    if (coords == nullptr) {
        LUMO_ICE() << "missing coords argument";
        return false;
    }
    auto* level = arg(core::ParameterUsage::kLevel);
    // The level to append when the call has none: an i32 zero with its own semantic node.
    auto level_or_zero = [&]() -> const ast::Expression* {
        // A load from a read-only storage texture has no level in WGSL, yet its HLSL Load still
        // expects one, so such a call falls through to the zero.
        if (level != nullptr) {
            return level;
        }
        auto* zero = builder_.Expr(core::i32(0));
        auto* zero_sem = builder_.create<sem::ValueExpression>(
            zero, builder_.Types().Get<core::type::I32>(), core::EvaluationStage::kRuntime,
            call->Stmt(), nullptr, false);
        builder_.Sem().Add(zero, zero_sem);
        return zero;
    };
    // The layer must be appended before the level, because HLSL reads the components in that
    // order. Loading texel (5, 6) of layer 2 at level 1 produces the components 5, 6, 2, 1.
    if (auto* array_index = arg(core::ParameterUsage::kArrayIndex)) {
        const ast::Expression* packed = ExtendVectorExpression(coords, array_index)->Declaration();
        if (pack_level) {
            packed = ExtendVectorExpression(packed, level_or_zero())->Declaration();
        }
        if (!EmitExpression(out, packed)) {
            return false;
        }
    } else if (pack_level) {
        if (!EmitExpression(out, ExtendVectorExpression(coords, level_or_zero())->Declaration())) {
            return false;
        }
    } else if (fn == wgsl::BuiltinFn::kTextureStore) {
        if (!EmitExpression(out, coords)) {
            return false;
        }
    } else if (!EmitTextureOrBufferArgument(out, coords)) {
        return false;
    }

    // The list order is the HLSL argument order, with the offset last; arguments the overload
    // lacks are skipped, so one loop serves all the methods.
    for (auto usage :
         {core::ParameterUsage::kDepthRef, core::ParameterUsage::kBias,
          core::ParameterUsage::kLevel, core::ParameterUsage::kDdx, core::ParameterUsage::kDdy,
          core::ParameterUsage::kSampleIndex, core::ParameterUsage::kOffset}) {
        auto* e = arg(usage);
        // A level already packed into the coordinates must not be written a second time.
        if (e == nullptr || (usage == core::ParameterUsage::kLevel && pack_level)) {
            continue;
        }
        out << ", ";
        if (usage == core::ParameterUsage::kBias) {
            // WGSL clamps the bias to [-16.0, 15.99]; HLSL leaves it to the hardware.
            out << "clamp(";
            if (!EmitTextureOrBufferArgument(out, e)) {
                return false;
            }
            out << ", -16.0f, 15.99f)";
        } else if (!EmitTextureOrBufferArgument(out, e)) {
            return false;
        }
    }

    // The stored value is absent from the loop above because it belongs to the right of the
    // assignment. A store yields no value, so it returns before the width check.
    if (fn == wgsl::BuiltinFn::kTextureStore) {
        out << "] = ";
        return EmitExpression(out, arg(core::ParameterUsage::kValue));
    }
    out << ")";

    // A result that is not a vector counts as one component.
    uint32_t wgsl_width = 1;
    if (auto* vec = call->Type()->As<core::type::Vector>()) {
        wgsl_width = vec->Width();
    }
    // Trims surplus components. Sampling a depth texture gives a scalar in WGSL but four
    // components here, so width 1 against 4 appends ".x"; a comparison sample, 1 against 1, gets
    // nothing.
    if (wgsl_width < hlsl_width) {
        LUMO_ASSERT(wgsl_width < 3);
        out << "." << std::string("xyzw").substr(0, wgsl_width);
    } else if (wgsl_width > hlsl_width) {
        LUMO_ICE() << "WGSL return width (" << wgsl_width << ") is wider than HLSL return width ("
                   << hlsl_width << ") for " << builtin->Name();
        return false;
    }
    return true;
}

}  // namespace lumo::hlsl::writer
