// Validator checks of types: element types, textures, pointers, structures and the memory layout
// of a type in an address space.

#include <optional>
#include <utility>

#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/row_major_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/struct_member_align_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_size_attribute.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/resolver/validator.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

// Tests resolved WGSL types against the language rules and turns each broken rule into a
// diagnostic at a source position. The element, texture, pointer and matrix checks look at one
// type and its arguments, and return false at the first rule that fails. The structure check walks
// the members once and gathers locations, colors and blend sources across them, since those rules
// span several members. The layout check recurses through members and array elements for one
// address space, and records visited pairs of type and space in valid_type_storage_layouts_, the
// state that outlives a call. The small predicate here serves the sampled, multisampled and input
// attachment checks, and answers false for a null type.
bool IsF32I32OrU32(const core::type::Type* type) {
    return type != nullptr &&
           type->UnwrapRef()->IsAnyOf<core::type::F32, core::type::I32, core::type::U32>();
}

}  // namespace

bool Validator::CheckVector(const core::type::Type* element, const Source& source) const {
    if (element->Is<core::type::Scalar>()) {
        return true;
    }
    AddError(source) << "vector element type must be " << style::kType << "bool"
                     << lumo::style::kPlain << ", " << style::kType << "f32" << lumo::style::kPlain
                     << ", " << style::kType << "f16" << lumo::style::kPlain << ", " << style::kType
                     << "i32" << lumo::style::kPlain << " or " << style::kType << "u32";
    return false;
}

bool Validator::CheckMatrix(const core::type::Type* element, const Source& source) const {
    if (element->IsAnyOf<core::type::F32, core::type::F16>()) {
        return true;
    }
    AddError(source) << "matrix element type must be " << style::kType << "f32"
                     << lumo::style::kPlain << " or " << style::kType << "f16";
    return false;
}

// The tests run from broad to narrow, so an element that breaks several rules gets one error,
// placed on the element type and not on the whole array. The override test looks at the element,
// not at the array passed in: an outer array may have an override count, while an array nested in
// it may not.
bool Validator::CheckArray(const sem::Array* array, const Source& element_source) const {
    const core::type::Type* element = array->ElemType();
    if (!IsPlain(element)) {
        AddError(element_source) << sem_.TypeNameOf(element)
                                 << " cannot be used as an element type of an array";
        return false;
    }
    // Together with the last-member rule in CheckStructure, this keeps a runtime-sized array out
    // of positions where data would have to follow it: an array of such elements would have no
    // fixed distance between them.
    if (!element->HasFixedFootprint()) {
        AddError(element_source) << "an array element type cannot contain a runtime-sized array";
        return false;
    }
    if (HasOverrideCount(element)) {
        ReportOverrideCountArray(element_source);
        return false;
    }
    return true;
}

// With size 12 and alignment 16, a stride of 12 fails because it is below the alignment, 24 fails
// because 24 % 16 is 8, and 16 or 32 pass.
bool Validator::CheckArrayStride(const ast::StrideAttribute* attr,
                                 uint32_t element_size,
                                 uint32_t element_align) const {
    const uint32_t stride = attr->stride;
    // The zero test must stay in front of the modulo, since it stops a division by zero; an
    // alignment of 0 ends in the error instead. Comparing the stride with the alignment also
    // rejects a stride of 0, which the modulo alone would let through for an element of size 0.
    if (stride >= element_size && stride >= element_align && element_align != 0 &&
        stride % element_align == 0) {
        return true;
    }
    AddError(attr->source) << "arrays decorated with the stride attribute must have a stride that "
                              "is at least the size of the element type, and be a multiple of the "
                              "element type's alignment value";
    return false;
}

// The error points at the first template argument, so the identifier must have at least one by the
// time this runs.
bool Validator::CheckAtomic(const ast::TemplatedIdentifier* ident,
                            const core::type::Atomic* atomic) const {
    if (atomic->Type()->IsAnyOf<core::type::I32, core::type::U32>()) {
        return true;
    }
    AddError(ident->arguments[0]->source)
        << style::kType << "atomic" << lumo::style::kPlain << " only supports " << style::kType
        << "i32" << lumo::style::kPlain << " or " << style::kType << "u32" << lumo::style::kPlain
        << " types";
    return false;
}

// The order of the tests decides which error a pointer with several problems gets: address space
// first, then handle types, access mode, override counts and finally storability. Errors about the
// store type point at the second template argument, so the identifier must carry at least two
// arguments when those tests are reached.
bool Validator::CheckPointer(const ast::TemplatedIdentifier* ident,
                             const core::type::Pointer* pointer) {
    const core::AddressSpace space = pointer->AddressSpace();
    const core::type::Type* store = pointer->StoreType();
    if (space == core::AddressSpace::kUndefined) {
        AddError(ident->source) << "ptr missing address space";
        return false;
    }
    // Handle types are accepted only when the pointer is itself in the handle space, so a function
    // or private pointer to a texture or sampler stops here and never reaches the storability
    // test.
    if (space != core::AddressSpace::kHandle && store->IsHandle()) {
        AddError(ident->source) << "pointer can not be formed to handle type "
                                << sem_.TypeNameOf(store);
        return false;
    }
    // The argument count shows whether an access mode was written: address space and store type
    // make two, and a third is the access. Counting the arguments, not reading pointer->Access(),
    // rejects a written mode outside storage even when it equals the default of that space.
    if (ident->arguments.Length() > 2 && space != core::AddressSpace::kStorage) {
        AddError(ident->source)
            << "only pointers in <storage> address space may specify an access mode";
        return false;
    }
    // An override-sized array lives only in workgroup memory, so only a workgroup pointer can
    // reach one.
    if (space != core::AddressSpace::kWorkgroup && HasOverrideCount(store)) {
        ReportOverrideCountArray(ident->arguments[1]->source);
        return false;
    }
    // A storable type is not yet accepted: the combination of type, access and space still has to
    // pass CheckAddressSpaceAccess, whose result becomes the result of the pointer check.
    if (IsStorable(store)) {
        return CheckAddressSpaceAccess(store, pointer->Access(), space, ident->source);
    }
    AddError(ident->arguments[1]->source)
        << sem_.TypeNameOf(store) << " cannot be used as the store type of a pointer";
    return false;
}

bool Validator::CheckSampledTexture(const core::type::SampledTexture* texture,
                                    const Source& source) const {
    if (IsF32I32OrU32(texture->Type())) {
        return true;
    }
    AddError(source) << "texture_2d<type>: type must be f32, i32 or u32";
    return false;
}

// The dimension is tested before the sampled type, so a texture that is wrong in both ways is
// reported for its dimension alone.
bool Validator::CheckMultisampledTexture(const core::type::MultisampledTexture* texture,
                                         const Source& source) const {
    if (texture->Dim() != core::type::TextureDimension::k2d) {
        AddError(source) << "only 2d multisampled textures are supported";
        return false;
    }
    if (IsF32I32OrU32(texture->Type())) {
        return true;
    }
    AddError(source) << "texture_multisampled_2d<type>: type must be f32, i32 or u32";
    return false;
}

// Four independent rules are applied in turn: access mode, the extension behind r8unorm,
// dimension, and texel format. Passing one says nothing about the next, so the successful switch
// cases use break and not return true.
bool Validator::CheckStorageTexture(const core::type::StorageTexture* texture,
                                    const Source& source) const {
    const bool rw_allowed = Allowed(wgsl::LanguageFeature::kReadonlyAndReadwriteStorageTextures);
    switch (texture->Access()) {
        case core::Access::kUndefined:
            AddError(source) << "storage texture missing access control";
            return false;
        case core::Access::kRead:
            if (!rw_allowed) {
                AddError(source) << "read-only storage textures require the "
                                    "readonly_and_readwrite_storage_textures language feature, "
                                    "which is not allowed in the current environment";
                return false;
            }
            break;
        case core::Access::kReadWrite:
            if (!rw_allowed) {
                AddError(source) << "read-write storage textures require the "
                                    "readonly_and_readwrite_storage_textures language feature, "
                                    "which is not allowed in the current environment";
                return false;
            }
            break;
        // Write access needs no language feature, unlike the two modes above, which both depend on
        // the same one.
        case core::Access::kWrite:
            break;
    }
    // This format is gated separately because the range test at the end cannot tell one format
    // inside the range from another. Enabling the extension only lifts this gate; the dimension
    // and range tests still apply.
    if (texture->TexelFormat() == core::TexelFormat::kR8Unorm &&
        !Enabled(wgsl::Extension::kQuorvexInternalVarnix)) {
        AddError(source) << style::kEnum << "r8unorm" << lumo::style::kPlain << " requires the "
                         << style::kCode << "quorvex_internal_varnix" << lumo::style::kPlain
                         << " extension";
        return false;
    }
    switch (texture->Dim()) {
        case core::type::TextureDimension::k1d:
        case core::type::TextureDimension::k2d:
        case core::type::TextureDimension::k2dArray:
        case core::type::TextureDimension::k3d:
            break;
        case core::type::TextureDimension::kCube:
        case core::type::TextureDimension::kCubeArray:
        case core::type::TextureDimension::kNone:
            AddError(source) << "cube dimensions for storage textures are not supported";
            return false;
    }
    // The formats are compared by their numeric position in the enumeration, so this test depends
    // on the order of the enumerators: whatever lies from kBgra8Unorm to kRgba8Unorm is accepted.
    // Reordering the enumeration, or adding a format inside or outside these bounds, changes what
    // is allowed here without any edit to this function.
    const auto format = static_cast<uint32_t>(texture->TexelFormat());
    if (format < static_cast<uint32_t>(core::TexelFormat::kBgra8Unorm) ||
        format > static_cast<uint32_t>(core::TexelFormat::kRgba8Unorm)) {
        AddError(source) << "image format must be one of the texel formats specified for storage "
                            "textures in https://gpuweb.github.io/gpuweb/wgsl/#texel-formats";
        return false;
    }
    return true;
}

// The extension is tested before the component type, so a shader that has not enabled it is told
// about the extension even if the type argument is wrong too.
bool Validator::CheckInputAttachment(const core::type::InputAttachment* attachment,
                                     const Source& source) const {
    if (!Enabled(wgsl::Extension::kQuorvexInternalInputAttachments)) {
        AddError(source) << "use of " << style::kType << "input_attachment" << lumo::style::kPlain
                         << " requires enabling extension " << style::kCode
                         << "quorvex_internal_input_attachments";
        return false;
    }
    if (IsF32I32OrU32(attachment->Type())) {
        return true;
    }
    AddError(source) << "input_attachment<type>: type must be f32, i32 or u32";
    return false;
}

bool Validator::CheckBindingArray(const core::type::BindingArray* array,
                                  const Source& source) const {
    if (!Allowed(wgsl::LanguageFeature::kSizedBindingArray)) {
        // The missing blank before "language" is the message as it stands.
        AddError(source) << "use of " << style::kType << "binding_array" << lumo::style::kPlain
                         << " requires the " << style::kCode << "sized_binding_array"
                         << lumo::style::kPlain
                         << "language feature, which is not allowed in the current environment";
        return false;
    }
    // A count that depends on an override, or a runtime-sized one, is not a ConstantArrayCount and
    // is refused, so later code can rely on a number known at shader creation.
    if (!array->Count()->Is<core::type::ConstantArrayCount>()) {
        AddError(source) << "binding_array count must be a constant expression";
        return false;
    }
    if (!array->ElemType()->Is<core::type::SampledTexture>()) {
        AddError(source) << "binding_array element type must be a sampled texture type";
        return false;
    }
    return true;
}

// The accepted component types are wider than those of CheckMatrix, which takes floating-point
// elements only: here i32 and u32 pass as well.
bool Validator::CheckSubgroupMatrix(const core::type::SubgroupMatrix* matrix,
                                    const Source& source) const {
    if (!Enabled(wgsl::Extension::kQuorvexExperimentalSubgroupMatrix)) {
        AddError(source) << "use of " << style::kType << "subgroup_matrix_*" << lumo::style::kPlain
                         << " requires enabling extension " << style::kCode
                         << "quorvex_experimental_subgroup_matrix";
        return false;
    }
    if (matrix->Type()
            ->IsAnyOf<core::type::F32, core::type::F16, core::type::I32, core::type::U32>()) {
        return true;
    }
    AddError(source) << "subgroup_matrix element type must be f32, f16, i32, or u32";
    return false;
}

// No type is passed in, so the test does not find out whether f16 is used; call it at the point
// where an f16 type has been met, with the source of that use.
bool Validator::CheckF16Extension(const Source& source) const {
    if (Enabled(wgsl::Extension::kF16)) {
        return true;
    }
    AddError(source) << style::kType << "f16" << lumo::style::kPlain << " type used without "
                     << style::kCode << "f16" << lumo::style::kPlain << " extension enabled";
    return false;
}

// Works in one pass over the members, and each member goes through the same steps: its type, its
// attributes one by one, then the rules between attributes and between members. The pass stops at
// the first member that fails. The rule that blend sources come in pairs has to wait until the
// loop is over, because the partner may be on any later member.
bool Validator::CheckStructure(const sem::Struct* str, ast::PipelineStage stage) const {
    const auto& members = str->Members();
    if (members.IsEmpty()) {
        AddError(str->Declaration()->name->source) << "structures must have at least one member";
        return false;
    }

    // (location, blend_src + 1 or 0 for none): a missing blend_src and blend_src 0 differ.
    Hashset<std::pair<uint32_t, uint32_t>, 8> locations;
    Hashset<uint32_t, 4> colors;
    Hashset<uint32_t, 2> blend_srcs;
    // The first blend_src member sets the type that later ones must match, and its attribute is
    // kept as the position for the error about a missing partner after the loop.
    const core::type::Type* first_blend_src_type = nullptr;
    const ast::BlendSrcAttribute* first_blend_src = nullptr;
    bool has_plain_location = false;

    for (size_t i = 0; i < members.Length(); ++i) {
        auto* member = members[i]->As<sem::StructMember>();
        const ast::StructMember* decl = member->Declaration();
        const core::type::Type* type = member->Type();

        // The comparison i + 1 != Length() lets a runtime array through at the last index only. In
        // a struct of three members it is accepted at index 2 and refused at 0 or 1.
        if (auto* arr = type->As<sem::Array>();
            arr && arr->Count()->Is<core::type::RuntimeArrayCount>() && i + 1 != members.Length()) {
            AddError(decl->source)
                << "runtime arrays may only appear as the last member of a struct";
            return false;
        }
        // Arrays take their own branch because a trailing runtime array, just accepted above, has
        // no fixed footprint and would be refused by the else branch. What remains there is a type
        // such as a struct that ends in a runtime array, which may not be nested even as the last
        // member.
        if (type->Is<core::type::Array>()) {
            if (HasOverrideCount(type)) {
                ReportOverrideCountArray(decl->type->source);
                return false;
            }
        } else if (!type->HasFixedFootprint()) {
            AddError(decl->source)
                << "a struct that contains a runtime array cannot be nested inside another struct";
            return false;
        }

        // Attributes may be written in any order, so the loop only checks each one alone and
        // remembers it. Rules that relate two attributes are applied after the loop; testing them
        // inside would refuse @invariant written ahead of @builtin(position).
        const ast::InvariantAttribute* invariant = nullptr;
        const ast::LocationAttribute* location = nullptr;
        const ast::BlendSrcAttribute* blend_src = nullptr;
        const ast::ColorAttribute* color = nullptr;
        const ast::InterpolateAttribute* interpolate = nullptr;
        bool is_position = false;
        for (auto* attr : decl->attributes) {
            if (auto* a = attr->As<ast::InvariantAttribute>()) {
                if (!CheckInvariantAttribute(a, stage)) {
                    return false;
                }
                invariant = a;
            } else if (auto* l = attr->As<ast::LocationAttribute>()) {
                // The evaluated location is read from the semantic member further down without
                // another test, so its presence is asserted here, where the attribute is found.
                LUMO_ASSERT(member->Attributes().location.has_value());
                if (!CheckLocationAttribute(l, type, stage, decl->source)) {
                    return false;
                }
                location = l;
            } else if (auto* b = attr->As<ast::BlendSrcAttribute>()) {
                if (!CheckBlendSrcAttribute(b, stage, std::nullopt)) {
                    return false;
                }
                blend_src = b;
            } else if (auto* c = attr->As<ast::ColorAttribute>()) {
                if (!CheckColorAttribute(c, type, stage, decl->source, std::nullopt)) {
                    return false;
                }
                color = c;
            } else if (auto* builtin = attr->As<ast::BuiltinAttribute>()) {
                const bool ignore = IsCheckDisabled(
                    decl->attributes, ast::DisabledValidation::kIgnoreClipDistancesType);
                if (!CheckBuiltinAttribute(builtin, type, stage, /*is_input=*/false, ignore)) {
                    return false;
                }
                // Accumulating with |= keeps the flag set once a position builtin has been seen,
                // whatever attributes follow it.
                is_position |= builtin->builtin == core::BuiltinValue::kPosition;
            } else if (auto* interp = attr->As<ast::InterpolateAttribute>()) {
                if (!CheckInterpolateAttribute(interp, type, stage)) {
                    return false;
                }
                interpolate = interp;
            } else if (attr->Is<ast::StructMemberSizeAttribute>()) {
                // A creation-fixed footprint is stricter than a fixed one: a size that depends on
                // an override value is not known at shader creation, so the @size value could not
                // be compared with it.
                if (!type->HasCreationFixedFootprint()) {
                    AddError(attr->source)
                        << style::kAttribute << "@size" << lumo::style::kPlain
                        << " can only be applied to members where the member's type size can be "
                           "fully determined at shader creation time";
                    return false;
                }
            }
        }

        if (invariant != nullptr && !is_position) {
            AddError(invariant->source) << style::kAttribute << "@invariant" << lumo::style::kPlain
                                        << " must be applied to a position builtin";
            return false;
        }

        const auto& attrs = member->Attributes();
        if (blend_src != nullptr) {
            // The evaluated location decides, not the attribute's expression, so any constant
            // expression that gives 0 is accepted. has_value() comes first because a member with
            // @blend_src but no @location has nothing to dereference.
            if (!attrs.location.has_value() || *attrs.location != 0) {
                AddError(blend_src->source)
                    << style::kAttribute << "@blend_src" << lumo::style::kPlain
                    << " can only be used with " << style::kAttribute << "@location" << style::kCode
                    << "(" << style::kLiteral << "0" << style::kCode << ")";
                return false;
            }
            if (first_blend_src_type == nullptr) {
                first_blend_src_type = type;
                // Types are compared by pointer, so two members match only when they refer to the
                // same type object.
                first_blend_src = blend_src;
            } else if (first_blend_src_type != type) {
                AddError(blend_src->source)
                    << "All the outputs with " << style::kAttribute << "@blend_src"
                    << lumo::style::kPlain << " must have same type";
                return false;
            }
            // With the value known to be 0 or 1, the set can hold at most two entries, and the
            // count test after the loop can take a count of 2 to mean that both are present.
            LUMO_ASSERT(member->Attributes().blend_src.has_value() &&
                        *member->Attributes().blend_src <= 1u);
            blend_srcs.Add(*attrs.blend_src);
        } else if (location != nullptr) {
            has_plain_location = true;
        }

        // Runs for each member after both flags are updated, so the order of the two kinds does
        // not matter. With @location(0) @blend_src(0) followed by a plain @location(1), or the
        // reverse, the error lands on whichever member comes second.
        if (first_blend_src != nullptr && has_plain_location) {
            AddError(decl->source)
                << style::kAttribute << "@blend_src" << lumo::style::kPlain << " and "
                << style::kAttribute << "@location" << lumo::style::kPlain
                << " are used on one member while another member with " << style::kAttribute
                << "@location" << lumo::style::kPlain << " doesn't use " << style::kAttribute
                << "@blend_src";
            return false;
        }

        if (interpolate != nullptr && location == nullptr) {
            AddError(interpolate->source)
                << style::kAttribute << "@interpolate" << lumo::style::kPlain
                << " can only be used with " << style::kAttribute << "@location";
            return false;
        }

        if (location != nullptr) {
            const uint32_t loc = *attrs.location;
            // Adding 1 leaves 0 free for "no blend_src". At location 0, a plain member gives (0,
            // 0), blend_src 0 gives (0, 1) and blend_src 1 gives (0, 2), so the two blend outputs
            // can share a location. A second member with blend_src 1 gives (0, 2) again, Add
            // returns false and the duplicate is reported.
            const uint32_t bs = attrs.blend_src ? *attrs.blend_src + 1 : 0;
            if (!locations.Add(std::make_pair(loc, bs))) {
                auto& err = AddError(location->source);
                err << style::kAttribute << "@location" << style::kCode << "(" << style::kLiteral
                    << loc << style::kCode << ")";
                if (attrs.blend_src) {
                    err << style::kAttribute << " @blend_src" << style::kCode << "("
                        << style::kLiteral << *attrs.blend_src << style::kCode << ")";
                }
                err << lumo::style::kPlain << " appears multiple times";
                return false;
            }
        }

        if (color != nullptr && attrs.color.has_value() && !colors.Add(*attrs.color)) {
            AddError(color->source) << style::kAttribute << "@color" << style::kCode << "("
                                    << style::kLiteral << *attrs.color << style::kCode << ")"
                                    << lumo::style::kPlain << " appears multiple times";
            return false;
        }
    }

    // At least one value is in the set when first_blend_src is set, so a count other than 2 means
    // that exactly one is absent. With only blend_src 0 present, the loop passes over i = 0 and
    // reports i = 1.
    if (first_blend_src != nullptr && blend_srcs.Count() != 2) {
        for (uint32_t i = 0; i < 2; ++i) {
            if (!blend_srcs.Contains(i)) {
                AddError(first_blend_src->source)
                    << style::kAttribute << "@blend_src" << style::kCode << "(" << style::kLiteral
                    << i << style::kCode << ")" << lumo::style::kPlain << " is missing when "
                    << style::kAttribute << "@blend_src" << lumo::style::kPlain << " is used";
            }
        }
        return false;
    }
    return true;
}

// Walks a type depth first and checks offsets, alignments and strides as the given space requires.
// The source is where the type is used: it moves to the member's type on the way into a struct and
// stays unchanged on the way into an array element.
bool Validator::CheckAddressSpaceLayout(const core::type::Type* store_type,
                                        core::AddressSpace space,
                                        const Source& source) {
    // Recorded before the check: a pair is reported once, and a recursion through the same pair
    // ends here.
    if (!valid_type_storage_layouts_.Add(std::make_pair(store_type, space))) {
        return true;
    }

    // Notes belong to an error, so this is called after AddError. When a nested type fails, each
    // enclosing struct adds its own notes while the recursion unwinds, which gives the reader the
    // path from the faulty member out to the variable.
    auto usage_note = [&] {
        AddNote(source) << style::kType << sem_.RawTypeNameOf(store_type) << lumo::style::kPlain
                        << " used in address space " << style::kEnum << core::ToString(space)
                        << lumo::style::kPlain << " here";
    };
    const bool is_uniform = space == core::AddressSpace::kUniform;

    // DeepestElement looks through wrappers such as vectors and arrays, so an array of f16 vectors
    // is caught as well as a bare f16. Struct members arrive here through the recursion with their
    // own type and source.
    if (space == core::AddressSpace::kPushConstant &&
        store_type->DeepestElement()->Is<core::type::F16>()) {
        AddError(source) << "using " << style::kType << "f16" << lumo::style::kPlain << " in "
                         << style::kEnum << "push_constant" << lumo::style::kPlain
                         << " address space is not implemented yet";
        return false;
    }

    if (auto* str = store_type->As<sem::Struct>()) {
        const Source& struct_name = str->Declaration()->name->source;
        auto layout_note = [&] {
            AddNote(struct_name) << "see layout of struct:\n" << str->Layout();
        };
        const auto& members = str->Members();
        for (size_t i = 0; i < members.Length(); ++i) {
            auto* member = members[i]->As<sem::StructMember>();
            const ast::StructMember* decl = member->Declaration();
            const core::type::Type* member_type = member->Type();

            // Starts from the natural alignment of the type and is then adjusted in two steps:
            // replaced for specially laid out matrices, and rounded up for uniform aggregates. The
            // offset test, the @align test and their messages all use the final value.
            uint32_t required_align = member_type->Align();
            // A matrix (or array of matrices) the SPIR-V reader laid out as SPIR-V does
            // (row-major, or with a matrix stride) is aligned as its stored vectors are: the
            // member's own alignment.
            const core::type::Type* deepest = member_type;
            // Strips every array level, so an array of arrays of matrices is recognised as matrix
            // data just as a single matrix is.
            while (auto* arr = deepest->As<core::type::Array>()) {
                deepest = arr->ElemType();
            }
            for (auto* attr : decl->attributes) {
                if (attr->IsAnyOf<ast::RowMajorAttribute, ast::StrideAttribute>() &&
                    deepest->Is<core::type::Matrix>()) {
                    required_align = member->Align();
                }
            }
            // Rounds up to the next multiple of 16 with integer division: 4 gives 19 / 16 = 1 and
            // so 16, 16 stays 16, and 32 gives 47 / 16 = 2 and so 32. It must follow the matrix
            // adjustment, or an array of matrices would lose the rounding.
            if (is_uniform && member_type->IsAnyOf<core::type::Array, core::type::Struct>()) {
                required_align = (required_align + 15u) / 16u * 16u;
            }

            // The member's own type is checked before its offset, so a fault deep inside is
            // reported ahead of one in the enclosing struct.
            if (!CheckAddressSpaceLayout(member_type, space, decl->type->source)) {
                layout_note();
                usage_note();
                return false;
            }

            // A nested struct of alignment 4 at offset 4 shows the effect of the space: in storage
            // the requirement is 4 and it passes, in uniform it is 16 and 4 % 16 leaves 4, which
            // is an error. The test for 0 guards the modulo.
            if (required_align != 0 && member->Offset() % required_align != 0) {
                AddError(decl->source)
                    << "the offset of a struct member of type " << style::kType
                    << sem_.TypeNameOf(member_type) << lumo::style::kPlain << " in address space "
                    << style::kEnum << core::ToString(space) << lumo::style::kPlain
                    << " must be a multiple of " << required_align << " bytes, but "
                    << style::kVariable << member->Name().NameView() << lumo::style::kPlain
                    << " is currently at offset " << member->Offset() << ". Consider setting "
                    << style::kAttribute << "@align" << style::kCode << "(" << required_align << ")"
                    << lumo::style::kPlain << " on this member";
                layout_note();
                // When the misplaced member is itself a struct, its layout is shown too, since its
                // alignment comes from its own members.
                if (auto* member_str = member_type->As<sem::Struct>()) {
                    AddNote(member_str->Declaration()->name->source)
                        << "and layout of struct member:\n"
                        << member_str->Layout();
                }
                usage_note();
                return false;
            }

            // Catches what the offset test cannot: after a struct of one f32 at offset 0, an f32
            // at offset 4 meets its own alignment of 4, yet the distance is 4 and not a multiple
            // of 16. At offset 16 it passes. The first member has no predecessor, hence i > 0.
            if (is_uniform && i > 0) {
                auto* previous = members[i - 1]->As<sem::StructMember>();
                if (auto* previous_str = previous->Type()->As<sem::Struct>()) {
                    // Measured from start to start, so it includes the previous struct's size and
                    // any padding. Offsets grow with member order, which keeps this unsigned
                    // subtraction from wrapping.
                    const uint32_t distance = member->Offset() - previous->Offset();
                    if (distance % 16 != 0) {
                        AddError(decl->source)
                            << style::kEnum << "uniform" << lumo::style::kPlain
                            << " storage requires that the number of bytes between the start of "
                               "the previous member of type struct and the current member be a "
                               "multiple of 16 bytes, but there are currently "
                            << distance << " bytes between " << style::kVariable
                            << previous->Name().NameView() << lumo::style::kPlain << " and "
                            << style::kVariable << member->Name().NameView() << lumo::style::kPlain
                            << ". Consider setting " << style::kAttribute << "@align"
                            << style::kCode << "(16)" << lumo::style::kPlain << " on this member";
                        layout_note();
                        AddNote(previous_str->Declaration()->name->source)
                            << "and layout of previous member struct:\n"
                            << previous_str->Layout();
                        usage_note();
                        return false;
                    }
                }
            }

            // An offset can be right by chance while the requested alignment is too small. In
            // uniform space, a struct member with @align(4) at offset 0 passes the offset test but
            // fails here, as 4 % 16 is not 0. The error points at the attribute's expression, the
            // value to be changed.
            for (auto* attr : decl->attributes) {
                if (!attr->Is<ast::StructMemberAlignAttribute>()) {
                    continue;
                }
                // The member's alignment is the attribute's value.
                if (required_align != 0 && member->Align() % required_align != 0) {
                    AddError(attr->As<ast::StructMemberAlignAttribute>()->expression->source)
                        << "alignment must be a multiple of " << style::kLiteral << required_align
                        << lumo::style::kPlain << " bytes for the " << style::kEnum
                        << core::ToString(space) << lumo::style::kPlain << " address space";
                    usage_note();
                    return false;
                }
                break;
            }
        }
        return true;
    }

    if (auto* arr = store_type->As<sem::Array>()) {
        const core::type::Type* element = arr->ElemType();
        // The element is checked first, so a fault inside it is reported instead of the array's
        // stride. No usage note is added at this level; the enclosing struct, if there is one,
        // adds its own.
        if (!CheckAddressSpaceLayout(element, space, source)) {
            return false;
        }
        // An array of f32 has a stride of 4 and one of vec2 of f32 a stride of 8, so both are
        // refused in uniform space, while vec3 of f32 is padded to 16 and passes. Other address
        // spaces have no such rule here.
        if (is_uniform && arr->Stride() % 16 != 0) {
            auto& err = AddError(source);
            err << style::kEnum << "uniform" << lumo::style::kPlain
                << " storage requires that array elements are aligned to 16 bytes, but array "
                   "element of type "
                << style::kType << sem_.RawTypeNameOf(element) << lumo::style::kPlain
                << " has a stride of " << arr->Stride() << " bytes. ";
            // The advice depends on the element, because each kind reaches a stride of 16 in a
            // different way. The component size of 4 matters for vectors: a vec4 of 4-byte
            // components fills 16 bytes, whereas one of f16 fills only 8, so those vectors get the
            // wrapping advice in the last branch.
            if (element->Is<core::type::Scalar>()) {
                err << "Consider using a vector or struct as the element type instead.";
            } else if (auto* vec = element->As<core::type::Vector>();
                       vec && vec->Type()->Size() == 4) {
                err << "Consider using a vec4 instead.";
            } else if (element->Is<sem::Struct>()) {
                err << "Consider using the " << style::kAttribute << "@size" << lumo::style::kPlain
                    << " attribute on the last struct member.";
            } else {
                err << "Consider wrapping the element type in a struct and using the "
                    << style::kAttribute << "@size" << lumo::style::kPlain << " attribute.";
            }
            return false;
        }
    }
    // Reached by arrays that passed and by types that are neither struct nor array, such as
    // scalars, vectors and matrices; their placement is checked by the struct or array that holds
    // them.
    return true;
}

}  // namespace lumo::resolver
