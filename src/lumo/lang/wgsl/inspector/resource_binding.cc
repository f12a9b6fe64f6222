// Conversions from core types and enums to the values that resource binding records report.

#include "lumo/lang/wgsl/inspector/resource_binding.h"

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::inspector {

// Translates core enums and channel types into the inspector's own reported enums. The three
// functions are independent, hold no state and signal no error: input without a counterpart comes
// back as the result enum's kNone or kUnknown. The two enum conversions name every case instead of
// casting, so they stay right even where the two sides number their values differently.
ResourceBinding::TextureDimension TextureDimensionOf(core::type::TextureDimension dim) {
    using Dim = ResourceBinding::TextureDimension;
    switch (dim) {
        case core::type::TextureDimension::k1d:
            return Dim::k1d;
        case core::type::TextureDimension::k2d:
            return Dim::k2d;
        case core::type::TextureDimension::k2dArray:
            return Dim::k2dArray;
        case core::type::TextureDimension::k3d:
            return Dim::k3d;
        case core::type::TextureDimension::kCube:
            return Dim::kCube;
        case core::type::TextureDimension::kCubeArray:
            return Dim::kCubeArray;
        case core::type::TextureDimension::kNone:
            return Dim::kNone;
    }
    // Reached only by a value that is none of the enumerators. With no default label above,
    // compilers that check switches over enums can point out a newly added dimension.
    return Dim::kNone;
}

ResourceBinding::SampledKind SampledKindOf(const core::type::Type* type) {
    using Kind = ResourceBinding::SampledKind;
    // Must come before the casts below, which are called through this pointer.
    if (type == nullptr) {
        return Kind::kUnknown;
    }
    // Exactly one level is peeled off, since the branches exclude each other. A vec4<f32> becomes
    // f32 and reports kFloat, but an array of vec4<f32> becomes vec4<f32>, which matches no scalar
    // test below and reports kUnknown.
    if (auto* arr = type->As<core::type::Array>()) {
        type = arr->ElemType();
    } else if (auto* mat = type->As<core::type::Matrix>()) {
        type = mat->Type();
    } else if (auto* vec = type->As<core::type::Vector>()) {
        type = vec->Type();
    }
    if (type->Is<core::type::F32>()) {
        return Kind::kFloat;
    }
    if (type->Is<core::type::U32>()) {
        return Kind::kUInt;
    }
    if (type->Is<core::type::I32>()) {
        return Kind::kSInt;
    }
    // Other scalars such as f16 and bool end here, as do types nested more than one level deep.
    return Kind::kUnknown;
}

// A cast would give wrong formats, because the two enums are ordered differently. A new format
// needs an enumerator in the header as well as a case here.
ResourceBinding::TexelFormat TexelFormatOf(core::TexelFormat format) {
    using Format = ResourceBinding::TexelFormat;
    switch (format) {
        case core::TexelFormat::kBgra8Unorm:
            return Format::kBgra8Unorm;
        case core::TexelFormat::kRgba8Unorm:
            return Format::kRgba8Unorm;
        case core::TexelFormat::kRgba8Snorm:
            return Format::kRgba8Snorm;
        case core::TexelFormat::kRgba8Uint:
            return Format::kRgba8Uint;
        case core::TexelFormat::kRgba8Sint:
            return Format::kRgba8Sint;
        case core::TexelFormat::kRgba16Uint:
            return Format::kRgba16Uint;
        case core::TexelFormat::kRgba16Sint:
            return Format::kRgba16Sint;
        case core::TexelFormat::kRgba16Float:
            return Format::kRgba16Float;
        case core::TexelFormat::kR32Uint:
            return Format::kR32Uint;
        case core::TexelFormat::kR32Sint:
            return Format::kR32Sint;
        case core::TexelFormat::kR32Float:
            return Format::kR32Float;
        case core::TexelFormat::kRg32Uint:
            return Format::kRg32Uint;
        case core::TexelFormat::kRg32Sint:
            return Format::kRg32Sint;
        case core::TexelFormat::kRg32Float:
            return Format::kRg32Float;
        case core::TexelFormat::kRgba32Uint:
            return Format::kRgba32Uint;
        case core::TexelFormat::kRgba32Sint:
            return Format::kRgba32Sint;
        case core::TexelFormat::kRgba32Float:
            return Format::kRgba32Float;
        case core::TexelFormat::kR8Unorm:
            return Format::kR8Unorm;
        // The result is 18, not 0: zero is already kBgra8Unorm in the reported enum.
        case core::TexelFormat::kUndefined:
            return Format::kNone;
    }
    return Format::kNone;
}

}  // namespace lumo::inspector
