// Validator checks of entry points: their input and output interface, the pipeline stage of what
// they reach, resource bindings, and the call chains that explain where a use comes from.

#include <optional>
#include <utility>

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/resolver/validator.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

/// The interface of one entry point as its values are checked.
class EntryPointInterface {
  public:
    // Holds references and pointers only, so the validator and the function must outlive it. One
    // instance serves one entry point, because the sets below collect what its parameters and then
    // its return value have used so far.
    EntryPointInterface(const Validator& v, const sem::Function* fn, ast::PipelineStage stage)
        : v_(v), fn_(fn), stage_(stage) {}

    /// One value (a parameter, the return value or a member of their structure).
    struct Value {
        // These are the attributes as written on the declaration. The evaluated numbers travel
        // separately in the optionals below, since the checks need the value and not only the
        // attribute node.
        VectorRef<const ast::Attribute*> attributes;
        const core::type::Type* type;
        // A reference, not a copy: it must name a source that outlives the check, such as that of
        // a declaration node.
        const Source& source;
        // Tells inputs from outputs. Members take it over from the value whose structure holds
        // them, so a member of a parameter structure is still checked as an input.
        bool is_parameter;
        bool is_member;
        // Has to be set whenever the matching attribute is present. CheckValue raises an internal
        // error if it finds the attribute without its number.
        std::optional<uint32_t> location;
        std::optional<uint32_t> blend_src;
        std::optional<uint32_t> color;
    };

    /// The value and, for a structure, each of its members.
    bool CheckType(const Value& value) {
        // The value itself comes first, so an attribute error on the parameter or return type is
        // reported before any error of a member.
        if (!CheckValue(value)) {
            return false;
        }
        auto* str = value.type->As<sem::Struct>();
        if (str == nullptr) {
            return true;
        }
        // One level is enough. A member that is itself a structure is refused by CheckValue, so no
        // deeper nesting can get through.
        for (auto* m : str->Members()) {
            auto* member = m->As<sem::StructMember>();
            const auto& attrs = member->Attributes();
            // The attribute list comes from the syntax tree, while the type and the numbers come
            // from the resolved member. The sets are shared with the other values, so a location
            // used by one parameter also clashes with a member of another parameter's structure.
            const Value member_value{member->Declaration()->attributes,
                                     member->Type(),
                                     member->Declaration()->source,
                                     value.is_parameter,
                                     /*is_member=*/true,
                                     attrs.location,
                                     attrs.blend_src,
                                     attrs.color};
            if (!CheckValue(member_value)) {
                // The error points at the member, which may be declared far away and used by
                // several entry points. The note says which of them was being checked.
                v_.AddNote(fn_->Declaration()->source)
                    << "while analyzing entry point " << style::kFunction
                    << fn_->Declaration()->name->symbol.NameView();
                return false;
            }
        }
        return true;
    }

    /// Inputs and outputs may each hold a builtin or a location once.
    void StartOutputs() {
        // Called between the parameters and the return value. Without the reset, an entry point
        // that takes @location(0) and also returns @location(0) would be reported as using it
        // twice.
        builtins_.Clear();
        locations_.Clear();
    }

    // Answers only for values checked since the last StartOutputs(). Asked after the return value,
    // it therefore tells whether the outputs hold the builtin; a matching input does not count.
    bool HasBuiltin(core::BuiltinValue builtin) const { return builtins_.Contains(builtin); }

  private:
    // Works in two passes. The loop validates each attribute by itself and remembers which kinds
    // it met; the checks after it judge combinations. They have to wait for the end of the loop
    // because attributes may be written in any order. The first failure adds an error and ends the
    // check.
    bool CheckValue(const Value& value) {
        // Read before the loop because the disabling attribute may stand after the @builtin it
        // affects in the list.
        const bool ignore_clip_distances_type = Validator::IsCheckDisabled(
            value.attributes, ast::DisabledValidation::kIgnoreClipDistancesType);
        const ast::Attribute* io = nullptr;
        const ast::LocationAttribute* location = nullptr;
        const ast::ColorAttribute* color = nullptr;
        const ast::BlendSrcAttribute* blend_src = nullptr;
        const ast::InterpolateAttribute* interpolate = nullptr;
        const ast::InvariantAttribute* invariant = nullptr;

        for (auto* attr : value.attributes) {
            if (attr == nullptr) {
                continue;
            }
            if (attr->IsAnyOf<ast::BuiltinAttribute, ast::LocationAttribute,
                              ast::ColorAttribute>()) {
                // Builtin, location and color exclude each other. With @location(0)
                // @builtin(position), the second one is the error and the note points at the
                // first.
                if (io != nullptr) {
                    v_.AddError(attr->source) << "multiple entry point IO attributes";
                    v_.AddNote(io->source)
                        << "previously consumed " << style::kAttribute << "@" << io->Name();
                    return false;
                }
                io = attr;
                if (auto* b = attr->As<ast::BuiltinAttribute>()) {
                    // Looked up before the builtin's own check, so a repeated builtin is reported
                    // as a repetition. The set spans values, so the earlier use may be in another
                    // parameter or structure member.
                    if (builtins_.Contains(b->builtin)) {
                        v_.AddError(fn_->Declaration()->source)
                            << style::kAttribute << "@builtin" << style::kCode << "("
                            << style::kEnum << core::ToString(b->builtin) << style::kCode << ")"
                            << lumo::style::kPlain << " appears multiple times as pipeline "
                            << (value.is_parameter ? "input" : "output");
                        return false;
                    }
                    if (!v_.CheckBuiltinAttribute(b, value.type, stage_, value.is_parameter,
                                                  ignore_clip_distances_type)) {
                        return false;
                    }
                    // Recorded only once the builtin has passed its own check. HasBuiltin() relies
                    // on this entry.
                    builtins_.Add(b->builtin);
                } else if (auto* l = attr->As<ast::LocationAttribute>()) {
                    // The number is needed further down, where *value.location is read without
                    // another test. A location attribute without a resolved number is a mistake of
                    // the resolver, not of the shader, hence the internal error.
                    if (!value.location.has_value()) {
                        LUMO_ICE() << "@location has no value";
                        return false;
                    }
                    location = l;
                    if (!v_.CheckLocationAttribute(l, value.type, stage_, value.source)) {
                        return false;
                    }
                } else if (auto* c = attr->As<ast::ColorAttribute>()) {
                    if (!value.color.has_value()) {
                        LUMO_ICE() << "@color has no value";
                        return false;
                    }
                    color = c;
                    if (!v_.CheckColorAttribute(c, value.type, stage_, value.source,
                                                value.is_parameter)) {
                        return false;
                    }
                }
            } else if (auto* bs = attr->As<ast::BlendSrcAttribute>()) {
                // @blend_src is not stored in io, so it can stand beside @location on the same
                // value. Its number becomes part of the location key below.
                if (!value.blend_src.has_value()) {
                    LUMO_ICE() << "@blend_src has no value";
                    return false;
                }
                blend_src = bs;
                if (!v_.CheckBlendSrcAttribute(bs, stage_, value.is_parameter)) {
                    return false;
                }
            } else if (auto* interp = attr->As<ast::InterpolateAttribute>()) {
                interpolate = interp;
                if (!v_.CheckInterpolateAttribute(interp, value.type, stage_)) {
                    return false;
                }
            } else if (auto* inv = attr->As<ast::InvariantAttribute>()) {
                invariant = inv;
                if (!v_.CheckInvariantAttribute(inv, stage_)) {
                    return false;
                }
            } else if (attr->Is<ast::InternalAttribute>()) {
                // Counts as the IO attribute, so a value that carries only an internal attribute
                // does not fail the missing attribute check below.
                io = attr;
            }
        }

        const bool is_struct = value.type->Is<core::type::Struct>();
        // A structure is allowed only as the parameter or return value itself. CheckType relies on
        // this refusal to stop after one level of members.
        if (value.is_member && is_struct) {
            v_.AddError(value.source) << "nested structures cannot be used for entry point IO";
            return false;
        }
        // A structure needs no IO attribute of its own because its members carry them. Everything
        // else has to have one.
        if (!is_struct && io == nullptr) {
            auto& err = v_.AddError(value.source) << "missing entry point IO attribute";
            // Only parameters and return types get a suffix. For a member the message stays
            // general, and CheckType adds the note naming the entry point.
            if (!value.is_member) {
                err << (value.is_parameter ? " on parameter" : " on return type");
            }
            return false;
        }

        // Integers cannot be interpolated, so the attribute must be written out where a value
        // passes between the vertex and fragment stages. Only the presence of @interpolate matters
        // here; which kind it holds is left to CheckInterpolateAttribute.
        if (io != nullptr && io->Is<ast::LocationAttribute>() &&
            value.type->UnwrapRef()->IsIntegerScalarOrVector() && interpolate == nullptr) {
            // Stays null for the other directions. A vertex input or a fragment output of integer
            // type therefore passes without @interpolate.
            const char* text = nullptr;
            if (stage_ == ast::PipelineStage::kVertex && !value.is_parameter) {
                text = "integral user-defined vertex outputs must have a ";
            } else if (stage_ == ast::PipelineStage::kFragment && value.is_parameter) {
                text = "integral user-defined fragment inputs must have a ";
            }
            if (text != nullptr) {
                v_.AddError(value.source)
                    << text << style::kAttribute << "@interpolate" << style::kCode << "("
                    << style::kEnum << "flat" << style::kCode << ")" << lumo::style::kPlain
                    << " attribute";
                return false;
            }
        }

        if (location != nullptr) {
            const uint32_t loc = *value.location;
            // A missing @blend_src counts as 0. Thus @location(0) @blend_src(0) and @location(0)
            // @blend_src(1) give the keys (0, 0) and (0, 1) and may stand together, while a plain
            // @location(0) beside the first of them is a duplicate.
            const uint32_t bs = value.blend_src.value_or(0);
            if (!locations_.Add(std::make_pair(loc, bs))) {
                auto& err = v_.AddError(location->source);
                err << style::kAttribute << "@location" << style::kCode << "(" << style::kLiteral
                    << loc << style::kCode << ")";
                // The source index is printed only if it was written, so the message does not show
                // a @blend_src(0) that came from the default.
                if (blend_src != nullptr) {
                    err << style::kAttribute << " @blend_src" << style::kCode << "("
                        << style::kLiteral << bs << style::kCode << ")";
                }
                err << lumo::style::kPlain << " appears multiple times";
                return false;
            }
        }

        // Add() does both the test and the recording: it yields false if the number is already in
        // the set. The dereference is covered by the has_value() test in the loop.
        if (color != nullptr && !colors_.Add(*value.color)) {
            v_.AddError(color->source) << style::kAttribute << "@color" << style::kCode << "("
                                       << style::kLiteral << *value.color << style::kCode << ")"
                                       << lumo::style::kPlain << " appears multiple times";
            return false;
        }

        // A value with no IO attribute reaches this point only if it is a structure, so
        // @interpolate on a whole structure is refused here too.
        if (interpolate != nullptr && (io == nullptr || !io->Is<ast::LocationAttribute>())) {
            v_.AddError(interpolate->source)
                << style::kAttribute << "@interpolate" << lumo::style::kPlain
                << " can only be used with " << style::kAttribute << "@location";
            return false;
        }

        if (invariant != nullptr) {
            // io may be null here, again for a structure, so the cast is guarded. Any builtin
            // other than position is refused as well.
            auto* b = io ? io->As<ast::BuiltinAttribute>() : nullptr;
            if (b == nullptr || b->builtin != core::BuiltinValue::kPosition) {
                v_.AddError(invariant->source)
                    << style::kAttribute << "@invariant" << lumo::style::kPlain
                    << " must be applied to a " << style::kAttribute << "@builtin" << style::kCode
                    << "(" << style::kEnum << "position" << style::kCode << ")";
                return false;
            }
        }
        return true;
    }

    const Validator& v_;
    const sem::Function* fn_;
    const ast::PipelineStage stage_;
    // Builtins of the side being checked, inputs or outputs, emptied by StartOutputs().
    Hashset<core::BuiltinValue, 8> builtins_;
    // Pairs of location and blend source index of the side being checked, emptied by
    // StartOutputs().
    Hashset<std::pair<uint32_t, uint32_t>, 8> locations_;
    Hashset<uint32_t, 4> colors_;
};

std::string_view NameOf(const sem::Function* fn) {
    return fn->Declaration()->name->symbol.NameView();
}

}  // namespace

// Runs from the interface to the stage requirements and then to the resource bindings, and stops
// at the first failure. The order matters for the vertex check, which reads the builtins that the
// return value left in the interface object.
bool Validator::CheckEntryPoint(const sem::Function* fn, ast::PipelineStage stage) const {
    const ast::Function* decl = fn->Declaration();
    EntryPointInterface interface(*this, fn, stage);

    for (auto* param : fn->Parameters()) {
        const ast::Variable* param_decl = param->Declaration();
        if (!interface.CheckType({param_decl->attributes, param->Type(), param_decl->source,
                                  /*is_parameter=*/true, /*is_member=*/false, param->Location(),
                                  std::nullopt, param->Color()})) {
            return false;
        }
    }

    // Has to come after the last parameter and before the return value, also when there is no
    // return value: otherwise a position input could satisfy the vertex check below.
    interface.StartOutputs();
    const core::type::Type* ret = fn->ReturnType();
    // Without a return value there is nothing to check, and the set of output builtins stays
    // empty. A vertex entry point that returns nothing therefore fails the next check.
    if (ret != nullptr && !ret->Is<core::type::Void>()) {
        if (!interface.CheckType({decl->return_type_attributes, ret, decl->source,
                                  /*is_parameter=*/false, /*is_member=*/false, fn->ReturnLocation(),
                                  fn->ReturnBlendSrc(), std::nullopt})) {
            return false;
        }
    }

    if (stage == ast::PipelineStage::kVertex &&
        !interface.HasBuiltin(core::BuiltinValue::kPosition)) {
        AddError(decl->source) << "a vertex shader must include the " << style::kEnum << "position"
                               << lumo::style::kPlain << " builtin in its return type";
        return false;
    }
    if (stage == ast::PipelineStage::kCompute) {
        bool has_workgroup_size = false;
        for (auto* attr : decl->attributes) {
            has_workgroup_size |= attr->Is<ast::WorkgroupAttribute>();
        }
        if (!has_workgroup_size) {
            AddError(decl->source)
                << "a compute shader must include " << style::kAttribute << "@workgroup_size"
                << lumo::style::kPlain << " in its attributes";
            return false;
        }
    }

    // Maps (group, binding) to the first variable found there. The loop relies on each global
    // being listed once, since a variable listed twice would clash with itself.
    Hashmap<std::pair<uint32_t, uint32_t>, const ast::Variable*, 8> binding_points;
    for (auto* global : fn->TransitivelyReferencedGlobals()) {
        auto* var = global->Declaration()->As<ast::Var>();
        auto bp = global->BindingPointValue();
        // Constants, overrides and variables without a binding, such as private ones, occupy no
        // binding point.
        if (var == nullptr || !bp.has_value()) {
            continue;
        }
        // Variables clash only if the same entry point reaches both. Two variables at group 0,
        // binding 1 are accepted when each is used by a different entry point.
        auto added = binding_points.Add(std::make_pair(bp->group, bp->binding), var);
        if (added.added) {
            continue;
        }
        const ast::Variable* earlier = added.entry->value;
        // The check can be switched off on the entry point or on the variable that came first. The
        // map then keeps that first variable, so later ones are still compared with it.
        if (IsCheckDisabled(decl->attributes, ast::DisabledValidation::kBindingPointCollision) ||
            IsCheckDisabled(earlier->attributes, ast::DisabledValidation::kBindingPointCollision)) {
            continue;
        }
        AddError(var->source) << "entry point " << style::kFunction << NameOf(fn)
                              << lumo::style::kPlain
                              << " references multiple variables that use the same resource "
                                 "binding "
                              << style::kAttribute << "@group" << style::kCode << "("
                              << style::kLiteral << bp->group << style::kCode << ")"
                              << lumo::style::kPlain << ", " << style::kAttribute << "@binding"
                              << style::kCode << "(" << style::kLiteral << bp->binding
                              << style::kCode << ")";
        AddNote(earlier->source) << "first resource binding usage declared here";
        return false;
    }
    return true;
}

// Reports one chain, from the inside out, and leaves out `from`. If main calls a and a calls b, a
// walk from main to b calls back with b and then a. If both ends are the same function, there is
// no callback.
void Validator::TraverseCallChain(const sem::Function* from,
                                  const sem::Function* to,
                                  const std::function<void(const sem::Function*)>& callback) const {
    // Everything that reaches `to`, found backwards through the call sites: one walk over the
    // callers, where asking each callee for its transitive calls would cost the square of a long
    // chain.
    Hashset<const sem::Function*, 16> reaching;
    // Seeding the set with the target itself lets the walk down recognise a direct call to it.
    reaching.Add(to);
    Vector<const sem::Function*, 16> pending{to};
    while (!pending.IsEmpty()) {
        const sem::Function* callee = pending.Pop();
        for (auto* call : callee->CallSites()) {
            // A call site without a statement lies outside any function body and leads to no
            // caller.
            const sem::Function* caller =
                call->Stmt() != nullptr ? call->Stmt()->Function() : nullptr;
            // Add() yields true only for a function not seen before, so each caller is queued once
            // even if it contains many calls or is reached by several routes.
            if (caller != nullptr && reaching.Add(caller)) {
                pending.Push(caller);
            }
        }
    }
    // Down from `from`, each step the first call (in call order) whose target leads to `to`.
    Vector<const sem::Function*, 16> path;
    // Ends because WGSL forbids recursion: each step goes one call deeper in a graph without
    // cycles. Choosing only callees in `reaching` means the walk never has to back out of a dead
    // end.
    for (const sem::Function* at = from; at != to;) {
        const sem::Function* next = nullptr;
        for (auto* call : at->DirectCalls()) {
            // Calls to builtins and value constructors have other targets, so the cast gives null
            // and they are passed over.
            auto* callee = call->Target()->As<sem::Function>();
            if (callee != nullptr && reaching.Contains(callee)) {
                next = callee;
                break;
            }
        }
        if (next == nullptr) {
            // A wrong pair of arguments is a mistake of the caller. The callback has not run yet
            // at this point, so no partial chain is reported.
            LUMO_ICE() << "TraverseCallChain() 'from' does not transitively call 'to'";
            return;
        }
        path.Push(next);
        at = next;
    }
    // The path was collected from the outside in and is replayed backwards. Counting from Length()
    // down to 1 and using i - 1 keeps the unsigned index from wrapping below zero.
    for (size_t i = path.Length(); i > 0; --i) {
        callback(path[i - 1]);
    }
}

// Must follow the AddError() it explains. With main calling a and a calling b, a failure in b
// yields notes for function b, function a and then entry point main.
void Validator::NoteCallChain(const sem::Function* fn, const sem::Function* entry_point) const {
    // An error in the entry point's own body needs no chain.
    if (fn == entry_point) {
        return;
    }
    TraverseCallChain(entry_point, fn, [&](const sem::Function* f) {
        AddNote(f->Declaration()->source) << "called by function " << style::kFunction << NameOf(f);
    });
    AddNote(entry_point->Declaration()->source)
        << "called by entry point " << style::kFunction << NameOf(entry_point);
}

// A function may be valid for one stage and not for another, so the functions are checked anew for
// each entry point that reaches them. Only what a function uses directly is looked at, which ties
// a failure to one function and lets NoteCallChain explain how it is reached.
bool Validator::CheckPipelineStages(VectorRef<sem::Function*> entry_points) const {
    for (const sem::Function* entry : entry_points) {
        const ast::PipelineStage stage = entry->Declaration()->PipelineStage();
        const std::string_view stage_name = ast::PipelineStageName(stage);

        auto check = [&](const sem::Function* fn) {
            for (auto* global : fn->DirectlyReferencedGlobals()) {
                // The first use in `fn`, for a message: a scan of every user of the global in
                // the program, so made only when the check fails.
                auto source_of_use = [&] {
                    // Uses outside a function body have no statement and are skipped. The function
                    // is compared too, because the same global may be used from many functions.
                    for (auto* user : global->Users()) {
                        if (user->Stmt() != nullptr && user->Stmt()->Function() == fn) {
                            return user->Declaration()->source;
                        }
                    }
                    return Source{};
                };
                const core::AddressSpace space = global->AddressSpace();
                // Null for globals of other types, and the storage texture test below depends on
                // that.
                auto* storage_texture =
                    global->Type()->UnwrapRef()->As<core::type::StorageTexture>();
                // Assumed true, and cleared only in the final else. A new rule added as another
                // branch is thus counted as a failure without further code.
                bool failed = true;
                // Workgroup variables are for compute shaders only, and pixel local ones for
                // fragment shaders only. The remaining branches restrict just the vertex stage,
                // which may read storage but not write it.
                if ((stage != ast::PipelineStage::kCompute &&
                     space == core::AddressSpace::kWorkgroup) ||
                    (stage != ast::PipelineStage::kFragment &&
                     space == core::AddressSpace::kPixelLocal)) {
                    AddError(source_of_use())
                        << "var with " << style::kEnum << core::ToString(space)
                        << lumo::style::kPlain << " address space cannot be used by " << stage_name
                        << " pipeline stage";
                } else if (stage == ast::PipelineStage::kVertex &&
                           space == core::AddressSpace::kStorage &&
                           global->Access() != core::Access::kRead) {
                    AddError(source_of_use())
                        << "var with " << style::kEnum << core::ToString(space)
                        << lumo::style::kPlain << " address space and " << style::kEnum
                        << core::ToString(global->Access()) << lumo::style::kPlain
                        << " access mode cannot be used by " << stage_name << " pipeline stage";
                } else if (stage == ast::PipelineStage::kVertex && storage_texture != nullptr &&
                           storage_texture->Access() != core::Access::kRead) {
                    AddError(source_of_use())
                        << "storage texture with " << style::kEnum
                        << core::ToString(storage_texture->Access()) << lumo::style::kPlain
                        << " access mode cannot be used by " << stage_name << " pipeline stage";
                } else {
                    failed = false;
                }
                if (failed) {
                    AddNote(global->Declaration()->source) << "variable is declared here";
                    NoteCallChain(fn, entry);
                    return false;
                }
            }

            for (auto* builtin : fn->DirectlyCalledBuiltins()) {
                // SupportedStages() is a bit set indexed by the stage's enumerator. A stage with
                // the value 1, for instance, is tested with the mask 1 << 1 = 2.
                if ((builtin->SupportedStages() & (uint64_t{1} << static_cast<uint32_t>(stage))) !=
                    0) {
                    continue;
                }
                // Starts at the function's own source as a fallback and moves to the first direct
                // call of the builtin, if one is found.
                const Source* source = &fn->Declaration()->source;
                for (auto* call : fn->DirectCalls()) {
                    if (call->Target() == builtin) {
                        source = &call->Declaration()->source;
                        break;
                    }
                }
                AddError(*source) << "built-in cannot be used by " << stage_name
                                  << " pipeline stage";
                NoteCallChain(fn, entry);
                return false;
            }

            if (stage != ast::PipelineStage::kFragment && fn->DiscardStatement() != nullptr) {
                AddError(fn->DiscardStatement()->Declaration()->source)
                    << "discard statement cannot be used in " << stage_name << " pipeline stage";
                NoteCallChain(fn, entry);
                return false;
            }

            if (stage != ast::PipelineStage::kCompute &&
                fn->DirectlyUsedSubgroupMatrix() != nullptr) {
                // The function hands out a pointer to the source of the use, or null if it names
                // no such type itself, so it is dereferenced only after the test.
                AddError(*fn->DirectlyUsedSubgroupMatrix())
                    << "subgroup matrix type cannot be used in " << stage_name << " pipeline stage";
                NoteCallChain(fn, entry);
                return false;
            }
            return true;
        };

        // The entry point is checked apart from the functions it calls, and first, so an error in
        // its own body takes precedence over one in a callee.
        if (!check(entry)) {
            return false;
        }
        for (auto* fn : entry->TransitivelyCalledFunctions()) {
            if (!check(fn)) {
                return false;
            }
        }
    }
    return true;
}

// Allows an entry point at most one push constant variable and one pixel local variable, counted
// over everything it calls. Different entry points may use different ones.
bool Validator::CheckUniqueAddressSpaceVariables(VectorRef<sem::Function*> entry_points) const {
    for (const sem::Function* entry : entry_points) {
        for (auto space : {core::AddressSpace::kPushConstant, core::AddressSpace::kPixelLocal}) {
            // Declared inside both loops, so the search starts afresh for each pair of entry point
            // and address space.
            const sem::GlobalVariable* first = nullptr;
            const sem::Function* first_fn = nullptr;
            auto visit = [&](const sem::Function* fn) {
                for (auto* var : fn->DirectlyReferencedGlobals()) {
                    // The same variable used again, in this function or another, is no conflict.
                    // Only a second, different variable is.
                    if (var->AddressSpace() != space || var == first) {
                        continue;
                    }
                    if (first == nullptr) {
                        first = var;
                        // Kept so that a later conflict can also show the call chain that leads to
                        // this use.
                        first_fn = fn;
                        continue;
                    }
                    AddError(entry->Declaration()->source)
                        << "entry point " << style::kFunction << NameOf(entry)
                        << lumo::style::kPlain << " uses two different " << style::kEnum
                        << core::ToString(space) << lumo::style::kPlain << " variables.";
                    AddNote(var->Declaration()->source)
                        << "first " << style::kEnum << core::ToString(space) << lumo::style::kPlain
                        << " variable declaration is here";
                    NoteCallChain(fn, entry);
                    AddNote(first->Declaration()->source)
                        << "second " << style::kEnum << core::ToString(space) << lumo::style::kPlain
                        << " variable declaration is here";
                    NoteCallChain(first_fn, entry);
                    return false;
                }
                return true;
            };
            // `visit` carries its finding across calls through the captured `first`, so a variable
            // used in the entry point conflicts with another one used only in a callee.
            if (!visit(entry)) {
                return false;
            }
            for (auto* fn : entry->TransitivelyCalledFunctions()) {
                if (!visit(fn)) {
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace lumo::resolver
