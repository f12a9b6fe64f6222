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
#include "lumo/lang/hlsl/writer/common/type_names.h"
#include "lumo/lang/hlsl/writer/printer/printer_impl.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::hlsl::writer {
namespace {

// The system-value semantic of @p builtin. Clip distances are numbered by the caller; the
// builtins hlsl.ShaderIO replaces have none.
std::string BuiltinSemantic(core::BuiltinValue builtin) {
    // An empty string means that the builtin has no system-value semantic. That is treated as an
    // internal error, because the member would otherwise be declared without one.
    std::string name = SystemValueSemantic(builtin);
    if (name.empty()) {
        LUMO_ICE() << "Unhandled BuiltinValue: " << core::ToString(builtin);
    }
    return name;
}

}  // namespace

// Writes a declaration. Most types go before the name, but array dimensions go after it, so the
// name is handed to EmitType, which reports through name_printed whether it has already written
// it.
void Printer::EmitTypeAndName(StringStream& out,
                              const core::type::Type* type,
                              const std::string& name) {
    bool name_printed = false;
    EmitType(out, type, name, &name_printed);
    // With an empty name just the type is written, with no trailing space.
    if (!name.empty() && !name_printed) {
        out << " " << name;
    }
}

// Writes the type, and for a named array the name as well. Callers that want the bare type leave
// out the last two arguments, so name_printed may be null and is tested before each write.
void Printer::EmitType(StringStream& out,
                       const core::type::Type* type,
                       const std::string& name,
                       bool* name_printed) {
    // Cleared first because most cases below never touch it; the caller then adds the name itself.
    if (name_printed) {
        *name_printed = false;
    }
    Switch(
        type,
        [&](const hlsl::type::ByteAddressBuffer* buffer) {
            // Write-only access also takes the RW form, since the test is for anything other than
            // read.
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
        [&](const core::type::Bool* t) { out << ScalarTypeName(t); },
        [&](const core::type::F16* t) { out << ScalarTypeName(t); },
        [&](const core::type::F32* t) { out << ScalarTypeName(t); },
        [&](const core::type::I32* t) { out << ScalarTypeName(t); },
        [&](const core::type::U32* t) { out << ScalarTypeName(t); },
        [&](const core::type::Void* t) { out << ScalarTypeName(t); },
        [&](const core::type::Atomic* atomic) {
            // The wrapper has no HLSL spelling here, so the inner type is written in its place.
            // Name and flag are passed on, so that an inner case that places the name itself still
            // can.
            EmitType(out, atomic->Type(), name, name_printed);
        },
        [&](const core::type::Array* array) {
            // HLSL writes the dimensions after the name, outermost first.
            Vector<uint32_t, 4> sizes;
            const core::type::Type* base = array;
            // Walks from the outermost array inwards. For an array of 2 arrays of 3 f32, sizes
            // becomes 2, 3 and base ends as f32, which prints as float a[2][3] for the name a.
            while (auto* arr = base->As<core::type::Array>()) {
                if (arr->Count()->Is<core::type::RuntimeArrayCount>()) {
                    LUMO_ICE() << "runtime arrays may only exist in storage buffers, which "
                                  "should have been transformed into a ByteAddressBuffer";
                }
                auto count = arr->ConstantCount();
                // The size must be a known constant above zero, as it is written out as a literal.
                LUMO_ASSERT(count.has_value() && count.value() > 0);
                sizes.Push(count.value());
                base = arr->ElemType();
            }
            // Called without the name, because the name belongs between the element type and the
            // dimensions and is written just below.
            EmitType(out, base);
            if (!name.empty()) {
                out << " " << name;
                if (name_printed) {
                    *name_printed = true;
                }
            }
            // Written even when there is no name, which gives a bare type such as float[2][3].
            for (uint32_t size : sizes) {
                out << "[" << size << "]";
            }
        },
        [&](const core::type::Vector* vec) { out << VectorTypeName(vec); },
        [&](const core::type::Matrix* mat) { out << MatrixTypeName(mat); },
        [&](const core::type::Struct* str) {
            // Naming a structure also declares it. Its declaration goes to the preamble, not to
            // out, so this is fine in the middle of a line.
            EmitStructType(str);
            out << StructName(str);
        },
        [&](const core::type::Pointer* ptr) {
            // Pointers are written as the type they point to. The name must be passed on, or a
            // pointer to an array would put its dimensions in front of the name.
            EmitType(out, ptr->StoreType(), name, name_printed);
        },
        [&](const core::type::Sampler* sampler) { out << SamplerTypeName(sampler); },
        [&](const core::type::Texture* texture) { EmitTextureType(out, texture); },
        LUMO_ICE_ON_NO_MATCH);
}

void Printer::EmitTextureType(StringStream& out, const core::type::Type* type) {
    out << TextureTypeName(type->As<core::type::Texture>());
}

// Adds the declaration of a structure to the preamble once, with the semantics of its entry-point
// members.
void Printer::EmitStructType(const core::type::Struct* str) {
    // Add returns false for a structure already in the set, so later uses of the type write its
    // name alone.
    if (!emitted_structs_.Add(str)) {
        return;
    }

    // Written to a buffer of its own and added to the preamble at the end, so that structures
    // met while writing the members are declared first.
    TextBuffer buffer;
    Line(&buffer) << "struct " << StructName(str) << " {";
    buffer.IncrementIndent();
    // Counts across the members of this one structure: two clip distance members get
    // SV_ClipDistance0 and SV_ClipDistance1, and the next structure starts at 0 again.
    uint32_t clip_distance_index = 0;
    for (auto* member : str->Members()) {
        auto out = Line(&buffer);
        const core::InterfaceAttributes& attributes = member->Attributes();
        if (attributes.interpolation.has_value()) {
            std::string modifiers = InterpolationModifiers(attributes.interpolation->type,
                                                           attributes.interpolation->sampling);
            // Nothing is put between the modifiers and what follows, so the string has to bring
            // its own trailing space.
            LUMO_ASSERT(!modifiers.empty());
            out << modifiers;
        }
        if (attributes.invariant) {
            // HLSL's precise restricts optimizations that could change how the value is computed.
            // It has to stand before the type.
            out << "precise ";
        }
        if (attributes.color.has_value()) {
            LUMO_ICE() << "HLSL does not support @color attribute";
        }
        // Writes the whole declarator, array dimensions included, so the semantic added below
        // comes after them. For a structure member this may add another declaration to the
        // preamble first.
        EmitTypeAndName(out.Stream(), member->Type(), MemberName(member));

        // A location takes precedence: the builtin is looked at only when there is none.
        if (attributes.location.has_value()) {
            const auto& uses = str->PipelineStageUses();
            // The semantic depends on the stage and direction, so the structure must have exactly
            // one use. With two, the first key taken below would be an arbitrary choice.
            if (uses.Count() != 1) {
                LUMO_ICE() << "invalid entry point IO struct uses";
            }
            uint32_t location = *attributes.location;
            switch (uses.Keys()[0]) {
                // Vertex outputs and fragment inputs share one semantic name, so equal locations
                // match up between the two stages.
                case core::type::PipelineStageUsage::kVertexInput:
                case core::type::PipelineStageUsage::kVertexOutput:
                case core::type::PipelineStageUsage::kFragmentInput:
                    out << " : TEXCOORD" << location;
                    break;
                // Location 0 with blend_src 1 gives SV_Target1; a missing blend_src counts as 0.
                case core::type::PipelineStageUsage::kFragmentOutput:
                    // Dual-source blending writes the second colour as the next render target.
                    out << " : SV_Target" << location + attributes.blend_src.value_or(0);
                    break;
                case core::type::PipelineStageUsage::kComputeInput:
                // Compute stages have no user-defined inputs or outputs, so a location here means
                // the module is malformed.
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
                    // Set when a structure with this member is declared, whether or not the shader
                    // goes on to read it. The vertex index flag below works the same way.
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

    // If a structure Outer has a member of type Inner, Inner was appended during the loop above,
    // so it already stands ahead of Outer. Appending any earlier would break that order, and HLSL
    // needs a type declared before its use.
    preamble_buffer_.Append(buffer);
}

}  // namespace lumo::hlsl::writer
