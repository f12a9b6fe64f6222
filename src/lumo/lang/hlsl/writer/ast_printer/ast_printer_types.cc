// The HLSL printer's types and structures: type spellings by address space, structure
// declarations with entry-point semantics and interpolation modifiers.
#include <string>
#include <unordered_set>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/common/semantics.h"
#include "lumo/lang/hlsl/writer/common/type_names.h"
#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::hlsl::writer {
namespace {

// The HLSL semantic of @p builtin, or "" for the builtins HLSL has none for.
std::string BuiltinSemanticName(core::BuiltinValue builtin) {
    // Decided before the shared lookup. The index 0 pairs with SV_ClipDistance1, which
    // EmitStructType adds to members that carry the HLSLClipDistance1 attribute.
    if (builtin == core::BuiltinValue::kClipDistances) {
        return "SV_ClipDistance0";
    }
    // An empty result is passed on as it is; EmitStructType turns it into an "unsupported builtin"
    // error.
    return SystemValueSemantic(builtin);
}

}  // namespace

// Prints a declaration without its semicolon. HLSL puts array sizes after the name, so EmitType
// receives the name too and reports through name_printed whether it has already placed it. An f32
// called x gives "float x" with the name added here, while array<f32, 4> gives "float x[4]" with
// the name written inside EmitType.
bool ASTPrinter::EmitTypeAndName(StringStream& out,
                                 const core::type::Type* type,
                                 core::AddressSpace address_space,
                                 core::Access access,
                                 const std::string& name) {
    bool name_printed = false;
    if (!EmitType(out, type, address_space, access, name, &name_printed)) {
        return false;
    }
    // Without the name_printed test an array would come out as "float x[4] x". An empty name adds
    // nothing, not even the space.
    if (!name.empty() && !name_printed) {
        out << " " << name;
    }
    return true;
}

// Prints a type, and the name as well where the syntax wraps around it. The address space is
// examined before the type: storage and uniform variables become raw buffers whatever they hold.
// On false, part of the text may already be in out. name_printed may be null.
bool ASTPrinter::EmitType(StringStream& out,
                          const core::type::Type* type,
                          core::AddressSpace address_space,
                          core::Access access,
                          const std::string& name,
                          bool* name_printed) {
    // Cleared up front, so branches that leave the name to the caller need not touch it.
    if (name_printed) {
        *name_printed = false;
    }
    // A storage buffer shows neither its element type nor its name here; the caller appends the
    // name. Any access other than read needs the RW form, so write-only buffers get it as well.
    if (address_space == core::AddressSpace::kStorage) {
        if (access != core::Access::kRead) {
            out << "RW";
        }
        out << "ByteAddressBuffer";
        return true;
    }
    if (address_space == core::AddressSpace::kUniform) {
        // Rounds the byte size up to whole 16-byte rows: 16 bytes give 1 row, and 20 bytes give
        // (20 + 15) / 16 = 2. Plain division would drop the last partial row.
        uint32_t rows = (type->Size() + 15) / 16;
        out << "uint4 " << name << "[" << rows << "]";
        if (name_printed) {
            *name_printed = true;
        }
        return true;
    }
    return Switch(
        type,
        [&](const core::type::Array* arr) {
            // Filled from the outermost array inwards. For array<array<i32, 2>, 3> it becomes {3,
            // 2} and prints "int x[3][2]", so indexing in HLSL keeps the order of WGSL.
            Vector<uint32_t, 4> sizes;
            const core::type::Type* base = arr;
            while (auto* a = base->As<core::type::Array>()) {
                // A runtime-sized array has no number to put between the brackets, so it must not
                // get this far.
                if (a->Count()->Is<core::type::RuntimeArrayCount>()) {
                    LUMO_ICE() << "runtime arrays may only exist in storage buffers, which "
                                  "should have been transformed into a ByteAddressBuffer";
                }
                auto count = a->ConstantCount();
                if (!count.has_value()) {
                    diagnostics_.AddError(Source{})
                        << "array size is an override-expression, when expected a "
                           "constant-expression.\nWas the SubstituteOverride transform run?";
                    return false;
                }
                sizes.Push(*count);
                base = a->ElemType();
            }
            // The innermost element type is printed with an empty name, because the name belongs
            // between that type and the sizes.
            if (!EmitType(out, base, address_space, access, "")) {
                return false;
            }
            if (!name.empty()) {
                out << " " << name;
                if (name_printed) {
                    *name_printed = true;
                }
            }
            for (uint32_t size : sizes) {
                out << "[" << size << "]";
            }
            return true;
        },
        [&](const core::type::Bool* t) {
            out << ScalarTypeName(t);
            return true;
        },
        [&](const core::type::F32* t) {
            out << ScalarTypeName(t);
            return true;
        },
        [&](const core::type::F16* t) {
            out << ScalarTypeName(t);
            return true;
        },
        [&](const core::type::I32* t) {
            out << ScalarTypeName(t);
            return true;
        },
        [&](const core::type::Matrix* mat) {
            out << MatrixTypeName(mat);
            return true;
        },
        [&](const core::type::Pointer*) {
            // HLSL has no pointer type to print, so pointers must be gone before the printer runs.
            LUMO_ICE() << "Attempting to emit pointer type. These should have been removed "
                          "with the SimplifyPointers transform";
            return false;
        },
        [&](const core::type::Sampler* sampler) {
            out << SamplerTypeName(sampler);
            return true;
        },
        [&](const core::type::Struct* str) {
            out << StructureName(str);
            return true;
        },
        [&](const core::type::Texture* tex) {
            out << TextureTypeName(tex);
            return true;
        },
        [&](const core::type::U32* t) {
            out << ScalarTypeName(t);
            return true;
        },
        [&](const core::type::Vector* vec) {
            out << VectorTypeName(vec);
            return true;
        },
        [&](const core::type::Atomic* atomic) {
            // The atomic wrapper has no HLSL spelling, so only the inner i32 or u32 is printed. A
            // scalar does not place the name, so name_printed can stay false for the caller.
            return EmitType(out, atomic->Type(), address_space, access, name);
        },
        [&](const core::type::Void* t) {
            out << ScalarTypeName(t);
            return true;
        },
        LUMO_ICE_ON_NO_MATCH);
}

// Returns the name used for both the declaration and every mention of a structure. Names that
// begin with two underscores, which WGSL users cannot declare, lose them and are made unique:
// "__foo" asks MakeUniqueName for "foo". Other names are returned unchanged.
std::string ASTPrinter::StructureName(const core::type::Struct* str) {
    std::string name = str->Name().Name();
    if (name.size() > 1 && name[0] == '_' && name[1] == '_') {
        // Looks up the earlier choice first. A second call to MakeUniqueName would yield a
        // different name, and uses would no longer match the declaration.
        auto it = builtin_result_struct_names_.find(str);
        if (it != builtin_result_struct_names_.end()) {
            return it->second;
        }
        std::string fresh = MakeUniqueName(name.substr(2));
        builtin_result_struct_names_.emplace(str, fresh);
        return fresh;
    }
    return name;
}

// Declares a structure once per printer, however often it is requested. ast_members may be empty;
// otherwise it must list the same members in the same order, since it is read by the same index.
bool ASTPrinter::EmitStructType(TextBuffer* buffer,
                                const core::type::Struct* str,
                                VectorRef<const ast::StructMember*> ast_members) {
    if (!printed_structures_.insert(str).second) {
        return true;
    }
    size_t struct_type_member_length = str->Members().Length();
    LUMO_ASSERT(ast_members.IsEmpty() || (struct_type_member_length == ast_members.Length()));

    Line(buffer) << "struct " << StructureName(str) << " {";
    {
        ScopedIndent indent(buffer);
        for (size_t i = 0; i < struct_type_member_length; i++) {
            auto* member = str->Members()[i];
            auto& attrs = member->Attributes();
            // pre goes before the type and post after the name and any array sizes, as in "precise
            // float4 pos : SV_Position;".
            std::string pre;
            std::string post;
            if (attrs.location.has_value()) {
                // The resolver may leave the structure's stage uses unrecorded; the entry
                // points' parameters and return types then tell them.
                std::unordered_set<core::type::PipelineStageUsage> uses;
                for (auto& entry : str->PipelineStageUses()) {
                    uses.insert(entry.key);
                }
                if (uses.empty()) {
                    auto found = entry_point_uses_.find(str);
                    if (found != entry_point_uses_.end()) {
                        uses = found->second;
                    }
                }
                // The semantic depends on the stage, so a structure with a location must have
                // exactly one use. Location 1 would be TEXCOORD1 as a vertex output but SV_Target1
                // as a fragment output.
                if (uses.size() != 1) {
                    LUMO_ICE() << "invalid entry point IO struct uses";
                }
                auto use = *uses.begin();
                switch (use) {
                    case core::type::PipelineStageUsage::kVertexInput:
                    case core::type::PipelineStageUsage::kVertexOutput:
                    case core::type::PipelineStageUsage::kFragmentInput:
                        // Vertex outputs and fragment inputs share this spelling, so location 3 is
                        // TEXCOORD3 on both sides and the stages link up.
                        post += " : TEXCOORD" + std::to_string(*attrs.location);
                        break;
                    case core::type::PipelineStageUsage::kFragmentOutput:
                        // With dual-source blending both outputs have location 0, so the blend
                        // source tells them apart: blend_src 1 gives SV_Target1.
                        post += " : SV_Target" + std::to_string(attrs.blend_src.has_value()
                                                                    ? *attrs.blend_src
                                                                    : *attrs.location);
                        break;
                    case core::type::PipelineStageUsage::kComputeInput:
                    case core::type::PipelineStageUsage::kComputeOutput:
                        LUMO_ICE() << "invalid use of location attribute";
                }
            }
            if (attrs.builtin.has_value()) {
                std::string semantic = BuiltinSemanticName(*attrs.builtin);
                if (semantic.empty()) {
                    diagnostics_.AddError(Source{}) << "unsupported builtin";
                    return false;
                }
                post += " : " + semantic;
            }
            if (attrs.interpolation.has_value()) {
                std::string mod = InterpolationModifiers(attrs.interpolation->type,
                                                         attrs.interpolation->sampling);
                if (mod.empty()) {
                    diagnostics_.AddError(Source{}) << "unsupported interpolation";
                    return false;
                }
                pre += mod;
            }
            if (attrs.invariant) {
                // pre is written directly against the type, so the modifier brings its own
                // trailing space.
                pre += "precise ";
            }
            // This marker exists only as a syntax-tree attribute, not among the type's member
            // attributes, which is why the syntax-tree members are passed in at all.
            if (!ast_members.IsEmpty() &&
                ast::GetAttribute<ast::transform::CanonicalizeEntryPointIO::HLSLClipDistance1>(
                    ast_members[i]->attributes) != nullptr) {
                post += " : SV_ClipDistance1";
            }
            auto out = Line(buffer);
            out << pre;
            // The undefined address space makes members print as their plain types instead of as a
            // byte-address buffer or rows of uint4.
            if (!EmitTypeAndName(out.Stream(), member->Type(), core::AddressSpace::kUndefined,
                                 core::Access::kReadWrite, member->Name().Name())) {
                return false;
            }
            out << post << ";";
        }
    }
    Line(buffer) << "};";
    return true;
}

}  // namespace lumo::hlsl::writer
