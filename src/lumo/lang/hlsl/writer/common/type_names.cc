// The HLSL spellings of types and interpolation shared by both HLSL printers.
#include "lumo/lang/hlsl/writer/common/type_names.h"

#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/common/semantics.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer {

// Builds HLSL type names and interpolation modifiers as plain strings, by testing the type or enum
// it is given; nothing is kept between calls. ScalarTypeName is the base: the vector and matrix
// names take their element's spelling from it and add the size, either as a suffix or as template
// arguments. Texture names are put together from left to right out of an access prefix, a
// dimension and a texel type. Types with no HLSL spelling give an empty string in the scalar case
// and an internal error in the texture case.
std::string ScalarTypeName(const core::type::Type* type) {
    if (type->Is<core::type::Bool>()) {
        return "bool";
    }
    if (type->Is<core::type::F16>()) {
        return "float16_t";
    }
    if (type->Is<core::type::F32>()) {
        return "float";
    }
    if (type->Is<core::type::I32>()) {
        return "int";
    }
    if (type->Is<core::type::U32>()) {
        return "uint";
    }
    if (type->Is<core::type::Void>()) {
        return "void";
    }
    // A vector or other composite type ends here without a diagnostic, so the caller has to check
    // for the empty string.
    return "";
}

std::string VectorTypeName(const core::type::Vector* vec) {
    const core::type::Type* el = vec->Type();
    const uint32_t width = vec->Width();
    // HLSL's short names (float3, int2, ...) exist for 32-bit and boolean elements only.
    if (el->IsAnyOf<core::type::F32, core::type::I32, core::type::U32, core::type::Bool>() &&
        width >= 1 && width <= 4) {
        return ScalarTypeName(el) + std::to_string(width);
    }
    // Taken for f16 elements, and also for a width outside 1 to 4, which the short names cannot
    // spell.
    return "vector<" + ScalarTypeName(el) + ", " + std::to_string(width) + ">";
}

std::string MatrixTypeName(const core::type::Matrix* mat) {
    const std::string columns = std::to_string(mat->Columns());
    const std::string rows = std::to_string(mat->Rows());
    if (mat->Type()->Is<core::type::F16>()) {
        return "matrix<" + ScalarTypeName(mat->Type()) + ", " + columns + ", " + rows + ">";
    }
    // HLSL names matrices columns first, as WGSL does: mat4x3 is float4x3.
    return ScalarTypeName(mat->Type()) + columns + "x" + rows;
}

std::string SamplerTypeName(const core::type::Sampler* sampler) {
    return sampler->IsComparison() ? "SamplerComparisonState" : "SamplerState";
}

std::string TextureTypeName(const core::type::Texture* texture) {
    if (texture->Is<core::type::ExternalTexture>()) {
        LUMO_ICE() << "Multiplanar external texture transform was not run.";
    }
    // Null for a texture that is not a storage texture; the prefix here and the template argument
    // below both depend on it.
    auto* storage = texture->As<core::type::StorageTexture>();
    const bool ms =
        texture->IsAnyOf<core::type::MultisampledTexture, core::type::DepthMultisampledTexture>();
    std::string out;
    // A storage texture that is only read keeps the plain name: a 3D one with read access is
    // Texture3D, with write or read-write access RWTexture3D.
    if (storage && storage->Access() != core::Access::kRead) {
        out += "RW";
    }
    out += "Texture";
    switch (texture->Dim()) {
        case core::type::TextureDimension::k1d:
            out += "1D";
            break;
        case core::type::TextureDimension::k2d:
            // Multisampling changes the name of the 2D and 2D array dimensions alone; the other
            // cases do not look at ms.
            out += ms ? "2DMS" : "2D";
            break;
        case core::type::TextureDimension::k2dArray:
            out += ms ? "2DMSArray" : "2DArray";
            break;
        case core::type::TextureDimension::k3d:
            out += "3D";
            break;
        case core::type::TextureDimension::kCube:
            out += "Cube";
            break;
        case core::type::TextureDimension::kCubeArray:
            out += "CubeArray";
            break;
        case core::type::TextureDimension::kNone:
            LUMO_UNREACHABLE() << "unexpected TextureDimension "
                               << core::type::ToString(texture->Dim());
    }

    // The texel type comes from the storage format, the sampled element type or, for multisampled
    // depth, a fixed float4. A single-sampled depth texture matches none of these branches and
    // keeps the bare name.
    if (storage) {
        out += std::string("<") + StorageTexelType(storage->TexelFormat()) + ">";
    } else if (texture->Is<core::type::DepthMultisampledTexture>()) {
        out += "<float4>";
    } else if (texture->IsAnyOf<core::type::SampledTexture, core::type::MultisampledTexture>()) {
        const core::type::Type* subtype =
            texture->Is<core::type::SampledTexture>()
                ? texture->As<core::type::SampledTexture>()->Type()
                : texture->As<core::type::MultisampledTexture>()->Type();
        if (subtype->Is<core::type::F32>()) {
            out += "<float4>";
        } else if (subtype->Is<core::type::I32>()) {
            out += "<int4>";
        } else if (subtype->Is<core::type::U32>()) {
            out += "<uint4>";
        } else {
            LUMO_ICE() << "Unsupported multisampled texture type";
        }
    }
    return out;
}

std::string InterpolationModifiers(core::InterpolationType type,
                                   core::InterpolationSampling sampling) {
    std::string mod;
    switch (type) {
        case core::InterpolationType::kFlat:
            mod += "nointerpolation ";
            break;
        case core::InterpolationType::kLinear:
            // The two names cross over: HLSL's linear is perspective-correct, so WGSL's linear has
            // to become noperspective and its perspective becomes linear.
            mod += "noperspective ";
            break;
        case core::InterpolationType::kPerspective:
            mod += "linear ";
            break;
        case core::InterpolationType::kUndefined:
            break;
    }
    switch (sampling) {
        case core::InterpolationSampling::kCentroid:
            mod += "centroid ";
            break;
        case core::InterpolationSampling::kSample:
            mod += "sample ";
            break;
        case core::InterpolationSampling::kUndefined:
        case core::InterpolationSampling::kCenter:
        case core::InterpolationSampling::kEither:
        case core::InterpolationSampling::kFirst:
            // Centre sampling is HLSL's default, and first and either add nothing to the
            // nointerpolation that flat already wrote.
            break;
    }
    return mod;
}

}  // namespace lumo::hlsl::writer
