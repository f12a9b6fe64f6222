// Validator checks of attributes: the shader-interface attributes, @input_attachment_index and
// duplicate attributes in one list.

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/input_attachment_index_attribute.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/resolver/validator.h"

namespace lumo::resolver {

namespace {

/// The largest number of clip distances.
constexpr uint32_t kMaxClipDistances = 8;

// Matches the exact type: vec3<u32> passes, while vec3<i32>, vec2<u32> and a plain u32 do not.
// As() gives null for a type that is no vector, so the null test must stay ahead of the two calls
// on vec.
bool IsVec3U32(const core::type::Type* type) {
    auto* vec = type->As<core::type::Vector>();
    return vec != nullptr && vec->Width() == 3 && vec->Type()->Is<core::type::U32>();
}

// Works as IsVec3U32() does, with another width and element: vec4<f32> passes, vec3<f32> and
// vec4<u32> do not.
bool IsVec4F32(const core::type::Type* type) {
    auto* vec = type->As<core::type::Vector>();
    return vec != nullptr && vec->Width() == 4 && vec->Type()->Is<core::type::F32>();
}

/// Where a builtin value may appear: a stage with a direction.
enum class Use : uint8_t {
    kVertexInput,
    kVertexOutput,
    kFragmentInput,
    kFragmentOutput,
    // Allows() looks at the stage alone for this value, since a sample mask can be both read and
    // written by a fragment shader.
    kFragmentInputOrOutput,
    kComputeInput,
    // The value is handed from one stage to the next, so the direction depends on the stage: out
    // of the vertex shader or into the fragment shader. A vertex input and a fragment output are
    // both refused.
    kVertexOutputOrFragmentInput,
};

// Compares the stage with a concrete one in each case, so PipelineStage::kNone gives false for
// every Use. A caller that has no stage yet must skip this call, as CheckBuiltinAttribute() does.
// For example, kFragmentOutput with kFragment and is_input true gives false.
bool Allows(Use use, ast::PipelineStage stage, bool is_input) {
    switch (use) {
        case Use::kVertexInput:
            return stage == ast::PipelineStage::kVertex && is_input;
        case Use::kVertexOutput:
            return stage == ast::PipelineStage::kVertex && !is_input;
        case Use::kFragmentInput:
            return stage == ast::PipelineStage::kFragment && is_input;
        case Use::kFragmentOutput:
            return stage == ast::PipelineStage::kFragment && !is_input;
        case Use::kFragmentInputOrOutput:
            return stage == ast::PipelineStage::kFragment;
        case Use::kComputeInput:
            return stage == ast::PipelineStage::kCompute && is_input;
        case Use::kVertexOutputOrFragmentInput:
            return (stage == ast::PipelineStage::kVertex && !is_input) ||
                   (stage == ast::PipelineStage::kFragment && is_input);
    }
    // The switch returns for each named Use, so only a value outside the enum gets here, and it is
    // refused.
    return false;
}

}  // namespace

// Most cases of the switch only fill in type_ok, type_text and use, and the shared code after it
// reports a wrong type first and a wrong stage second. Cases with rules of their own return early.
// For example, position on a vec4<f32> fragment output has the right type, but Allows() refuses
// the pairing, so the stage error is added. Each false result follows an added error.
bool Validator::CheckBuiltinAttribute(const ast::BuiltinAttribute* attr,
                                      const core::type::Type* store_type,
                                      ast::PipelineStage stage,
                                      bool is_input,
                                      bool ignore_clip_distances_type) const {
    // The type may come in as a reference. The Is() and As() tests below look at the type itself,
    // so a reference to u32 would not count as u32 without this step.
    const core::type::Type* type = store_type->UnwrapRef();
    // Appends the styled attribute text to a diagnostic that has already been started and returns
    // that same diagnostic, so a caller can put words before and after it. It ends in plain style
    // to keep the words that follow from being styled as code.
    auto b = [&](diag::Diagnostic& d) -> diag::Diagnostic& {
        return d << style::kAttribute << "@builtin" << style::kCode << "(" << style::kEnum
                 << core::ToString(attr->builtin) << style::kCode << ")" << lumo::style::kPlain;
    };
    // Returns false in every case, so that a caller can report the error and leave in one return
    // statement.
    auto type_error = [&](const char* expected) {
        b(AddError(attr->source) << "store type of ") << " must be " << style::kType << expected;
        return false;
    };

    // type_text may stay null only while type_ok stays true, because the code after the switch
    // streams the text when the type is wrong. A new case that can set type_ok to false must set
    // the text too.
    bool type_ok = true;
    const char* type_text = nullptr;
    Use use = Use::kVertexInput;
    switch (attr->builtin) {
        // These values are accepted here whatever their type, stage or direction.
        case core::BuiltinValue::kUndefined:
        case core::BuiltinValue::kCullDistance:
        case core::BuiltinValue::kPointSize:
            return true;
        case core::BuiltinValue::kClipDistances: {
            // Tested ahead of the type, so a program that lacks the extension is told about that
            // and not about its array.
            if (!Enabled(wgsl::Extension::kClipDistances)) {
                b(AddError(attr->source) << "use of ")
                    << " requires enabling extension " << style::kCode << "clip_distances";
                return false;
            }
            // The flag switches off the array rule alone. The extension above and the vertex
            // output rule below still hold.
            if (!ignore_clip_distances_type) {
                auto* arr = type->As<core::type::Array>();
                auto count = arr ? arr->ConstantCount() : std::nullopt;
                // The order of the tests matters: a null arr ends the condition before ElemType()
                // is called, and an empty count ends it before *count is read. A count that is not
                // a known constant is refused. The limit is inclusive, so array<f32, 8> passes and
                // array<f32, 9> fails.
                if (arr == nullptr || !arr->ElemType()->Is<core::type::F32>() || !count ||
                    *count > kMaxClipDistances) {
                    b(AddError(attr->source) << "store type of ")
                        << " must be " << style::kType << "array<f32, N>" << lumo::style::kPlain
                        << " (N <= " << kMaxClipDistances << ")";
                    return false;
                }
            }
            // The type has been judged by now, so type_ok keeps its initial true and only the
            // stage is left for the code after the switch.
            use = Use::kVertexOutput;
            break;
        }
        case core::BuiltinValue::kFragDepth:
            // The comma operator makes this one statement that sets both the result and the type
            // name to show if the result is false. The cases below use the same form.
            type_ok = type->Is<core::type::F32>(), type_text = "f32";
            use = Use::kFragmentOutput;
            break;
        case core::BuiltinValue::kFrontFacing:
            type_ok = type->Is<core::type::Bool>(), type_text = "bool";
            use = Use::kFragmentInput;
            break;
        case core::BuiltinValue::kGlobalInvocationId:
        case core::BuiltinValue::kLocalInvocationId:
        case core::BuiltinValue::kNumWorkgroups:
        case core::BuiltinValue::kWorkgroupId:
            // The four compute builtins share one exact type, so vec3<i32> is refused for each of
            // them.
            type_ok = IsVec3U32(type), type_text = "vec3<u32>";
            use = Use::kComputeInput;
            break;
        case core::BuiltinValue::kInstanceIndex:
        case core::BuiltinValue::kVertexIndex:
            type_ok = type->Is<core::type::U32>(), type_text = "u32";
            use = Use::kVertexInput;
            break;
        case core::BuiltinValue::kLocalInvocationIndex:
            type_ok = type->Is<core::type::U32>(), type_text = "u32";
            use = Use::kComputeInput;
            break;
        case core::BuiltinValue::kPosition:
            type_ok = IsVec4F32(type), type_text = "vec4<f32>";
            use = Use::kVertexOutputOrFragmentInput;
            break;
        case core::BuiltinValue::kSampleIndex:
            type_ok = type->Is<core::type::U32>(), type_text = "u32";
            use = Use::kFragmentInput;
            break;
        case core::BuiltinValue::kSampleMask:
            type_ok = type->Is<core::type::U32>(), type_text = "u32";
            use = Use::kFragmentInputOrOutput;
            break;
        case core::BuiltinValue::kSubgroupInvocationId:
        case core::BuiltinValue::kSubgroupSize: {
            // The subgroup builtins are settled entirely inside this case. They are allowed in two
            // stages as inputs, a pairing that no Use value stands for.
            if (!Enabled(wgsl::Extension::kSubgroups)) {
                b(AddError(attr->source) << "use of ")
                    << " attribute requires enabling extension " << style::kCode << "subgroups";
                return false;
            }
            if (!type->Is<core::type::U32>()) {
                return type_error("u32");
            }
            // Reads as: with a known stage, it must be compute or fragment, and the direction must
            // be input. A compute input passes, while a compute output and a vertex input both
            // make the inner condition false and are refused. kNone skips the rule.
            if (stage != ast::PipelineStage::kNone && !((stage == ast::PipelineStage::kCompute ||
                                                         stage == ast::PipelineStage::kFragment) &&
                                                        is_input)) {
                b(AddError(attr->source)) << " is only valid as a compute or fragment shader input";
                return false;
            }
            // Must return and not break: use still holds its initial kVertexInput here, so the
            // shared stage test would refuse the very compute and fragment inputs just accepted.
            return true;
        }
    }
    // A declaration with both a wrong type and a wrong stage gets the type error alone, as this
    // returns first.
    if (!type_ok) {
        return type_error(type_text);
    }
    // kNone means there is no stage to judge by, so only the type rule applies then. Without this
    // guard Allows() would refuse every such use.
    if (stage != ast::PipelineStage::kNone && !Allows(use, stage, is_input)) {
        b(AddError(attr->source)) << " cannot be used for " << ast::PipelineStageName(stage)
                                  << " shader " << (is_input ? "input" : "output");
        return false;
    }
    return true;
}

// Refuses the compute stage first, at the attribute, and then judges the type, at the declaration.
// Other stages, kNone included, go straight to the type test.
bool Validator::CheckLocationAttribute(const ast::LocationAttribute* attr,
                                       const core::type::Type* type,
                                       ast::PipelineStage stage,
                                       const Source& decl_source) const {
    if (stage == ast::PipelineStage::kCompute) {
        AddError(attr->source) << style::kAttribute << "@location" << lumo::style::kPlain
                               << " cannot be used by compute shaders";
        return false;
    }
    // The reference is stripped for the test only. The message below names the type as it was
    // passed in.
    if (type->UnwrapRef()->IsNumericScalarOrVector()) {
        return true;
    }
    // The type belongs to the declaration, so the error points there, and the note leads back to
    // the attribute that makes the type a problem.
    AddError(decl_source) << "cannot apply " << style::kAttribute << "@location"
                          << lumo::style::kPlain << " to declaration of type " << style::kType
                          << sem_.TypeNameOf(type);
    AddNote(attr->source) << style::kAttribute << "@location" << lumo::style::kPlain
                          << " must only be applied to declarations of numeric scalar or numeric "
                             "vector type";
    return false;
}

// Applies its rules in a fixed order and stops at the first that fails: stage, missing type,
// integer types, then the pairing of type and sampling. Each later rule may rely on the earlier
// ones, such as the type being defined.
bool Validator::CheckInterpolateAttribute(const ast::InterpolateAttribute* attr,
                                          const core::type::Type* store_type,
                                          ast::PipelineStage stage) const {
    if (stage == ast::PipelineStage::kCompute) {
        AddError(attr->source) << style::kAttribute << "@interpolate" << lumo::style::kPlain
                               << " cannot be used by compute shaders";
        return false;
    }
    // Has to come before the rules below, which only ask whether the type is kFlat and would treat
    // an undefined type like linear or perspective.
    if (attr->type == core::InterpolationType::kUndefined) {
        // Only a program built by hand can get here (the parser refuses a missing type), but a
        // failure must say why.
        AddError(attr->source) << style::kAttribute << "@interpolate" << lumo::style::kPlain
                               << " needs an interpolation type: " << style::kEnum << "flat"
                               << lumo::style::kPlain << ", " << style::kEnum << "linear"
                               << lumo::style::kPlain << " or " << style::kEnum << "perspective";
        return false;
    }
    const core::type::Type* type = store_type->UnwrapRef();
    // Integers cannot be blended between vertices, so a u32 or vec2<i32> with linear is refused.
    // The rule does not work the other way round: an f32 may be flat.
    if (type->IsIntegerScalarOrVector() && attr->type != core::InterpolationType::kFlat) {
        AddError(attr->source) << "interpolation type must be " << style::kEnum << "flat"
                               << lumo::style::kPlain << " for integral user-defined IO types";
        return false;
    }
    // Sampling is optional. Without it there is nothing to pair with the type, so flat, linear and
    // perspective all pass.
    if (attr->sampling == core::InterpolationSampling::kUndefined) {
        return true;
    }
    // Splits the samplings into two groups. The two tests below accept a pair only if being flat
    // and being in this group are both true or both false: flat with first passes, flat with
    // another sampling fails the first test, and linear with either fails the second.
    const bool first_or_either = attr->sampling == core::InterpolationSampling::kFirst ||
                                 attr->sampling == core::InterpolationSampling::kEither;
    if (attr->type == core::InterpolationType::kFlat && !first_or_either) {
        AddError(attr->source)
            << "flat interpolation can only use 'first' and 'either' sampling parameters";
        return false;
    }
    if (attr->type != core::InterpolationType::kFlat && first_or_either) {
        AddError(attr->source)
            << "'first' and 'either' sampling parameters can only be used with flat interpolation";
        return false;
    }
    return true;
}

// Judges the stage alone and takes no type: compute is refused, and each other value, kNone
// included, passes.
bool Validator::CheckInvariantAttribute(const ast::InvariantAttribute* attr,
                                        ast::PipelineStage stage) const {
    if (stage == ast::PipelineStage::kCompute) {
        AddError(attr->source) << style::kAttribute << "@invariant" << lumo::style::kPlain
                               << " cannot be used by compute shaders";
        return false;
    }
    return true;
}

// Checks the extension, then the stage and direction, then the type, and reports only the first
// failure. is_input has three states: an empty optional means that the direction is not known,
// which is no reason to refuse.
bool Validator::CheckColorAttribute(const ast::ColorAttribute* attr,
                                    const core::type::Type* type,
                                    ast::PipelineStage stage,
                                    const Source& decl_source,
                                    std::optional<bool> is_input) const {
    if (!Enabled(wgsl::Extension::kQuorvexExperimentalFramebufferFetch)) {
        AddError(attr->source) << "use of " << style::kAttribute << "@color" << lumo::style::kPlain
                               << " requires enabling extension " << style::kCode
                               << "quorvex_experimental_framebuffer_fetch";
        return false;
    }
    // Fragment with is_input true passes, and so does kNone with an empty is_input. Fragment with
    // is_input false fails through the second half, and vertex fails through the first whatever
    // the direction. has_value() must come before the dereference.
    if ((stage != ast::PipelineStage::kFragment && stage != ast::PipelineStage::kNone) ||
        (is_input.has_value() && !*is_input)) {
        AddError(attr->source) << style::kAttribute << "@color" << lumo::style::kPlain
                               << " can only be used for fragment shader input";
        return false;
    }
    // The type rule is the same as for @location, so a change to what counts as numeric affects
    // both.
    if (type->UnwrapRef()->IsNumericScalarOrVector()) {
        return true;
    }
    AddError(decl_source) << "cannot apply " << style::kAttribute << "@color" << lumo::style::kPlain
                          << " to declaration of type " << style::kType << sem_.TypeNameOf(type);
    AddNote(attr->source) << style::kAttribute << "@color" << lumo::style::kPlain
                          << " must only be applied to declarations of numeric scalar or numeric "
                             "vector type";
    return false;
}

// Follows CheckColorAttribute() with the direction turned round, and takes no type, so the type of
// the declaration is not judged here.
bool Validator::CheckBlendSrcAttribute(const ast::BlendSrcAttribute* attr,
                                       ast::PipelineStage stage,
                                       std::optional<bool> is_input) const {
    if (!Enabled(wgsl::Extension::kDualSourceBlending)) {
        AddError(attr->source) << "use of " << style::kAttribute << "@blend_src"
                               << lumo::style::kPlain << " requires enabling extension "
                               << style::kCode << "dual_source_blending";
        return false;
    }
    // Here a known input is what fails: fragment with is_input true is refused, while false or an
    // empty optional passes. A stage of kNone passes the first half but is still refused when the
    // direction is known to be input.
    if ((stage != ast::PipelineStage::kFragment && stage != ast::PipelineStage::kNone) ||
        (is_input.has_value() && *is_input)) {
        AddError(attr->source) << style::kAttribute << "@blend_src" << lumo::style::kPlain
                               << " can only be used for fragment shader output";
        return false;
    }
    return true;
}

// Takes no stage, since the attribute belongs to a module-scope variable and not to shader input
// or output. CheckGlobalVariable() calls it when the attribute is present. The extension error
// points at the declaration, unlike the other extension errors here, which point at the attribute.
bool Validator::CheckInputAttachmentIndexAttribute(const ast::InputAttachmentIndexAttribute* attr,
                                                   const core::type::Type* store_type,
                                                   const Source& decl_source) const {
    if (!Enabled(wgsl::Extension::kQuorvexInternalInputAttachments)) {
        AddError(decl_source) << "use of " << style::kAttribute << "@input_attachment_index"
                              << lumo::style::kPlain << " requires enabling extension "
                              << style::kCode << "quorvex_internal_input_attachments";
        return false;
    }
    // Covers one half of the rule: the attribute needs this type. The other half, that a variable
    // of this type needs the attribute, is in CheckGlobalVariable().
    if (store_type->UnwrapRef()->Is<core::type::InputAttachment>()) {
        return true;
    }
    AddError(decl_source) << "cannot apply " << style::kAttribute << "@input_attachment_index"
                          << lumo::style::kPlain << " to declaration of type " << style::kType
                          << sem_.TypeNameOf(store_type);
    AddNote(attr->source) << style::kAttribute << "@input_attachment_index" << lumo::style::kPlain
                          << " must only be applied to declarations of " << style::kType
                          << "input_attachment" << lumo::style::kPlain << " type";
    return false;
}

// Makes one pass and stops at the first duplicate. Diagnostic attributes are only gathered on the
// way and are compared after the pass, so a duplicate of another kind is reported ahead of a clash
// between them.
bool Validator::CheckNoDuplicateAttributes(VectorRef<const ast::Attribute*> attributes) const {
    // The first attribute of each kind met so far. A list holds a few attributes of a few kinds
    // (there are only a few dozen kinds): a scan of these beats building a hash map per list.
    Vector<const ast::Attribute*, 8> first_of_kind;
    Vector<const ast::DiagnosticControl*, 4> controls;
    for (auto* attr : attributes) {
        // A list may hold several @diagnostic attributes as long as their controls do not clash.
        // They must skip the scan by kind, which would take the second one for a duplicate.
        if (auto* diagnostic = attr->As<ast::DiagnosticAttribute>()) {
            controls.Push(&diagnostic->control);
            continue;
        }
        const lumo::TypeInfo& kind = attr->TypeInfo();
        const ast::Attribute* first = nullptr;
        for (auto* seen : first_of_kind) {
            // Compares addresses, not contents, so the scan relies on each attribute class having
            // a single TypeInfo object. Two attributes are of one kind only if their classes are
            // exactly the same.
            if (&seen->TypeInfo() == &kind) {
                first = seen;
                break;
            }
        }
        if (first == nullptr) {
            // Only the first attribute of a kind is stored. That keeps the list free of repeats
            // and lets the note below point at the earliest one.
            first_of_kind.Push(attr);
            continue;
        }
        // Internal attributes may be repeated, even with the same class. The repeat is passed over
        // without being stored, and the loop goes on.
        if (!attr->Is<ast::InternalAttribute>()) {
            AddError(attr->source) << "duplicate " << attr->Name() << " attribute";
            AddNote(first->source) << "first attribute declared here";
            return false;
        }
    }
    // With no controls gathered, the list is accepted without the call. Otherwise the result of
    // the whole check is that of the comparison, in which equal controls count as errors too.
    return controls.IsEmpty() ||
           CheckDiagnosticControls(controls, "attribute", /*duplicates_are_errors=*/true);
}

}  // namespace lumo::resolver
