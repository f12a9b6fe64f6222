// The HLSL printer's types and structure declarations, with the entry-point semantics and
// interpolation modifiers of structure members.
#include <string>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"
#include "lumo/lang/hlsl/type/packed_4x8.h"
#include "lumo/lang/hlsl/type/rasterizer_ordered_texture_2d.h"
#include "lumo/lang/hlsl/writer/common/semantics.h"
#include "lumo/lang/hlsl/writer/printer/printer_impl.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::hlsl::writer {
namespace {

// The system-value semantic of @p builtin. Clip distances are numbered by the caller; the
// builtins hlsl.ShaderIO replaces have none.
std::string BuiltinSemantic(core::BuiltinValue builtin) {
    std::string name = SystemValueSemantic(builtin);
    if (name.empty()) {
        LUMO_ICE() << "Unhandled BuiltinValue: " << core::ToString(builtin);
    }
    return name;
}

// The interpolation modifiers of a member, each followed by a space.
std::string InterpolationModifiers(const core::Interpolation& interpolation) {
    std::string mod;
    switch (interpolation.type) {
        case core::InterpolationType::kFlat:
            mod += "nointerpolation ";
            break;
        case core::InterpolationType::kLinear:
            mod += "noperspective ";
            break;
        case core::InterpolationType::kPerspective:
            mod += "linear ";
            break;
        case core::InterpolationType::kUndefined:
            break;
    }
    switch (interpolation.sampling) {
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
            break;
    }
    LUMO_ASSERT(!mod.empty());
    return mod;
}

}  // namespace

void Printer::EmitTypeAndName(StringStream& out,
                              const core::type::Type* type,
                              const std::string& name) {
    bool name_printed = false;
    EmitType(out, type, name, &name_printed);
    if (!name.empty() && !name_printed) {
        out << " " << name;
    }
}

void Printer::EmitType(StringStream& out,
                       const core::type::Type* type,
                       const std::string& name,
                       bool* name_printed) {
    if (name_printed) {
        *name_printed = false;
    }
    Switch(
        type,
        [&](const hlsl::type::ByteAddressBuffer* buffer) {
            if (buffer->Access() != core::Access::kRead) {
                out << "RW";
            }
            out << "ByteAddressBuffer";
        },
        [&](const hlsl::type::RasterizerOrderedTexture2D* rov) {
            out << "RasterizerOrderedTexture2D<" << StorageTexelType(rov->TexelFormat()) << ">";
        },
        [&](const hlsl::type::Int8T4Packed*) { out << "int8_t4_packed"; },
        [&](const hlsl::type::Uint8T4Packed*) { out << "uint8_t4_packed"; },
        [&](const core::type::Bool*) { out << "bool"; },
        [&](const core::type::F16*) { out << "float16_t"; },
        [&](const core::type::F32*) { out << "float"; },
        [&](const core::type::I32*) { out << "int"; },
        [&](const core::type::U32*) { out << "uint"; },
        [&](const core::type::Void*) { out << "void"; },
        [&](const core::type::Atomic* atomic) {
            EmitType(out, atomic->Type(), name, name_printed);
        },
        [&](const core::type::Array* array) {
            // HLSL writes the dimensions after the name, outermost first.
            Vector<uint32_t, 4> sizes;
            const core::type::Type* base = array;
            while (auto* arr = base->As<core::type::Array>()) {
                if (arr->Count()->Is<core::type::RuntimeArrayCount>()) {
                    LUMO_ICE() << "runtime arrays may only exist in storage buffers, which "
                                  "should have been transformed into a ByteAddressBuffer";
                }
                auto count = arr->ConstantCount();
                LUMO_ASSERT(count.has_value() && count.value() > 0);
                sizes.Push(count.value());
                base = arr->ElemType();
            }
            EmitType(out, base);
            if (!name.empty()) {
                out << " " << name;
                if (name_printed) {
                    *name_printed = true;
                }
            }
            for (uint32_t size : sizes) {
                out << "[" << size << "]";
            }
        },
        [&](const core::type::Vector* vec) {
            const core::type::Type* el = vec->Type();
            if (el->IsAnyOf<core::type::F32, core::type::I32, core::type::U32,
                            core::type::Bool>()) {
                EmitType(out, el);
                out << vec->Width();
            } else {
                out << "vector<";
                EmitType(out, el);
                out << ", " << vec->Width() << ">";
            }
        },
        [&](const core::type::Matrix* mat) {
            if (mat->Type()->Is<core::type::F16>()) {
                out << "matrix<float16_t, " << mat->Columns() << ", " << mat->Rows() << ">";
                return;
            }
            EmitType(out, mat->Type());
            out << mat->Columns() << "x" << mat->Rows();
        },
        [&](const core::type::Struct* str) {
            EmitStructType(str);
            out << StructName(str);
        },
        [&](const core::type::Pointer* ptr) {
            EmitType(out, ptr->StoreType(), name, name_printed);
        },
        [&](const core::type::Sampler* sampler) {
            out << "Sampler";
            if (sampler->IsComparison()) {
                out << "Comparison";
            }
            out << "State";
        },
        [&](const core::type::Texture* texture) { EmitTextureType(out, texture); },
        LUMO_ICE_ON_NO_MATCH);
}

void Printer::EmitTextureType(StringStream& out, const core::type::Type* type) {
    auto* texture = type->As<core::type::Texture>();
    if (texture->Is<core::type::ExternalTexture>()) {
        LUMO_ICE() << "Multiplanar external texture transform was not run.";
    }
    auto* storage = texture->As<core::type::StorageTexture>();
    if (storage && storage->Access() != core::Access::kRead) {
        out << "RW";
    }
    out << "Texture";
    bool ms =
        texture->IsAnyOf<core::type::MultisampledTexture, core::type::DepthMultisampledTexture>();
    switch (texture->Dim()) {
        case core::type::TextureDimension::k1d:
            out << "1D";
            break;
        case core::type::TextureDimension::k2d:
            out << (ms ? "2DMS" : "2D");
            break;
        case core::type::TextureDimension::k2dArray:
            out << (ms ? "2DMSArray" : "2DArray");
            break;
        case core::type::TextureDimension::k3d:
            out << "3D";
            break;
        case core::type::TextureDimension::kCube:
            out << "Cube";
            break;
        case core::type::TextureDimension::kCubeArray:
            out << "CubeArray";
            break;
        case core::type::TextureDimension::kNone:
            LUMO_UNREACHABLE() << "unexpected TextureDimension "
                               << core::type::ToString(texture->Dim());
    }

    if (storage) {
        out << "<" << StorageTexelType(storage->TexelFormat()) << ">";
    } else if (texture->Is<core::type::DepthMultisampledTexture>()) {
        out << "<float4>";
    } else if (texture->IsAnyOf<core::type::SampledTexture, core::type::MultisampledTexture>()) {
        const core::type::Type* subtype =
            texture->Is<core::type::SampledTexture>()
                ? texture->As<core::type::SampledTexture>()->Type()
                : texture->As<core::type::MultisampledTexture>()->Type();
        if (subtype->Is<core::type::F32>()) {
            out << "<float4>";
        } else if (subtype->Is<core::type::I32>()) {
            out << "<int4>";
        } else if (subtype->Is<core::type::U32>()) {
            out << "<uint4>";
        } else {
            LUMO_ICE() << "Unsupported multisampled texture type";
        }
    }
}

void Printer::EmitStructType(const core::type::Struct* str) {
    if (!emitted_structs_.Add(str)) {
        return;
    }

    // Written to a buffer of its own and added to the preamble at the end, so that structures
    // met while writing the members are declared first.
    TextBuffer buffer;
    Line(&buffer) << "struct " << StructName(str) << " {";
    buffer.IncrementIndent();
    uint32_t clip_distance_index = 0;
    for (auto* member : str->Members()) {
        auto out = Line(&buffer);
        const core::InterfaceAttributes& attributes = member->Attributes();
        if (attributes.interpolation.has_value()) {
            out << InterpolationModifiers(*attributes.interpolation);
        }
        if (attributes.invariant) {
            out << "precise ";
        }
        if (attributes.color.has_value()) {
            LUMO_ICE() << "HLSL does not support @color attribute";
        }
        EmitTypeAndName(out.Stream(), member->Type(), MemberName(member));

        if (attributes.location.has_value()) {
            const auto& uses = str->PipelineStageUses();
            if (uses.Count() != 1) {
                LUMO_ICE() << "invalid entry point IO struct uses";
            }
            uint32_t location = *attributes.location;
            switch (uses.Keys()[0]) {
                case core::type::PipelineStageUsage::kVertexInput:
                case core::type::PipelineStageUsage::kVertexOutput:
                case core::type::PipelineStageUsage::kFragmentInput:
                    out << " : TEXCOORD" << location;
                    break;
                case core::type::PipelineStageUsage::kFragmentOutput:
                    // Dual-source blending writes the second colour as the next render target.
                    out << " : SV_Target" << location + attributes.blend_src.value_or(0);
                    break;
                case core::type::PipelineStageUsage::kComputeInput:
                case core::type::PipelineStageUsage::kComputeOutput:
                    LUMO_ICE() << "invalid use of location attribute";
            }
        } else if (attributes.builtin.has_value()) {
            if (*attributes.builtin == core::BuiltinValue::kClipDistances) {
                out << " : SV_ClipDistance" << clip_distance_index++;
            } else {
                std::string name = BuiltinSemantic(*attributes.builtin);
                LUMO_ASSERT(!name.empty());
                out << " : " << name;
                if (*attributes.builtin == core::BuiltinValue::kInstanceIndex) {
                    result_.uses_instance_index = true;
                } else if (*attributes.builtin == core::BuiltinValue::kVertexIndex) {
                    result_.uses_vertex_index = true;
                }
            }
        }
        out << ";";
    }
    buffer.DecrementIndent();
    Line(&buffer) << "};";
    Line(&buffer);

    preamble_buffer_.Append(buffer);
}

}  // namespace lumo::hlsl::writer
