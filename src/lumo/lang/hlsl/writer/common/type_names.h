// The HLSL spellings both HLSL printers give to types and to interpolation: scalars, vectors,
// matrices, samplers and textures, and the interpolation modifiers of a shader input or output.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_COMMON_TYPE_NAMES_H_
#define SRC_LUMO_LANG_HLSL_WRITER_COMMON_TYPE_NAMES_H_

#include <string>

#include "lumo/lang/core/enums.h"

namespace lumo::core::type {
class Matrix;
class Sampler;
class Texture;
class Type;
class Vector;
}  // namespace lumo::core::type

namespace lumo::hlsl::writer {

/// @returns the HLSL name of the scalar or void type @p type ("bool", "float", "float16_t",
/// "int", "uint", "void"), or "" for any other type.
std::string ScalarTypeName(const core::type::Type* type);

/// @returns the HLSL name of @p vec: "float3" and the like for f32, i32, u32 and bool elements,
/// "vector<float16_t, 3>" for f16.
std::string VectorTypeName(const core::type::Vector* vec);

/// @returns the HLSL name of @p mat, columns first as WGSL names it: "float4x3",
/// "matrix<float16_t, 4, 3>" for f16.
std::string MatrixTypeName(const core::type::Matrix* mat);

/// @returns "SamplerState" or "SamplerComparisonState".
std::string SamplerTypeName(const core::type::Sampler* sampler);

/// @returns the HLSL object type of @p texture ("Texture2D<float4>", "RWTexture2DArray<uint4>",
/// "Texture2DMS<float4>"). An external texture or a texture without a dimension is an internal
/// error (external textures are split into planes before printing).
std::string TextureTypeName(const core::type::Texture* texture);

/// @returns the interpolation modifiers of @p type and @p sampling, each followed by a space
/// ("nointerpolation ", "noperspective centroid "), or "" when neither asks for one.
std::string InterpolationModifiers(core::InterpolationType type,
                                   core::InterpolationSampling sampling);

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_COMMON_TYPE_NAMES_H_
