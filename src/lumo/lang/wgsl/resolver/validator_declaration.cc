// Validator checks of declarations: module-scope and function-scope variables, overrides,
// parameters, initializers, and a store type in an address space with an access mode.

#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/input_attachment_index_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/resolver/validator.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

/// The source of @p decl's type, or of its initializer when it has no type.
const Source& TypeOrInitializerSource(const ast::Variable* decl) {
    // Needs a declaration with a type or an initializer, as the initializer is read without a null
    // test. For `let a = b;` there is no written type, so the position is that of b.
    return decl->type ? decl->type->source : decl->initializer->source;
}

// Returns the first attribute of the class, or null if the list has none. The callers use null to
// mean that the attribute was not written. The pointer refers to the node in the list and is not a
// copy.
template <typename ATTR>
const ATTR* FindAttribute(VectorRef<const ast::Attribute*> attributes) {
    for (auto* attr : attributes) {
        if (auto* a = attr->As<ATTR>()) {
            return a;
        }
    }
    return nullptr;
}

}  // namespace

// Runs the rules common to all module-scope declarations around those of the declaration's own
// kind: override-sized arrays first, then the kind, then the address space and the resource
// attributes. It stops at the first failure, so later steps can count on the earlier ones having
// passed.
bool Validator::CheckGlobalVariable(const sem::GlobalVariable* global,
                                    const OverrideIdMap& override_ids) {
    const ast::Variable* decl = global->Declaration();
    const core::type::Type* store = global->Type()->UnwrapRef();
    const core::AddressSpace space = global->AddressSpace();

    // Workgroup memory is the one place where an array may take its element count from an
    // override, so the same array in private is refused here.
    if (space != core::AddressSpace::kWorkgroup && HasOverrideCount(global->Type())) {
        ReportOverrideCountArray(TypeOrInitializerSource(decl));
        return false;
    }

    // The three kinds accepted at module scope are var, override and const. A const needs no
    // further check of its own in this chain.
    if (auto* var = decl->As<ast::Var>()) {
        // The initializer is null when none is written, which passes. Constants and
        // override-expressions are both evaluated before the shader runs, so only the runtime
        // stage is refused.
        if (auto* init = global->Initializer();
            init && init->Stage() == core::EvaluationStage::kRuntime) {
            AddError(var->initializer->source)
                << "module-scope " << style::kKeyword << "var" << lumo::style::kPlain
                << " initializer must be a constant or override-expression";
            return false;
        }
        // Looks at what was written, not at the resolved space, so it can tell an omitted address
        // space from a default one. `var t : texture_2d<f32>;` passes and `var x : i32;` is
        // refused. CheckVar() holds the reverse rule, that a handle type must not name a space.
        if (var->declared_address_space == nullptr && !store->IsHandle()) {
            AddError(decl->source)
                << "module-scope " << style::kKeyword << "var" << lumo::style::kPlain
                << " declarations that are not of texture or sampler types "
                   "must provide an address space";
            return false;
        }
        if (!CheckVar(global)) {
            return false;
        }
    } else if (decl->Is<ast::Override>()) {
        if (!CheckOverride(global, override_ids)) {
            return false;
        }
    } else if (!decl->Is<ast::Const>()) {
        // Any other kind at module scope means an earlier stage built a wrong tree, so this is an
        // internal error and not a message about the user's program.
        LUMO_ICE() << "Switch() matched no cases. Type: " << decl->TypeInfo().name;
        return false;
    }

    // CheckVar() cannot make this test, because it also serves local variables, for which the
    // function address space is the right one.
    if (space == core::AddressSpace::kFunction) {
        AddError(decl->source) << "module-scope " << style::kKeyword << "var" << lumo::style::kPlain
                               << " must not use address space " << style::kEnum << "function";
        return false;
    }

    // Checks the attribute wherever it is written, whatever the address space. Whether it had to
    // be written is decided in the switch below.
    if (auto* index = FindAttribute<ast::InputAttachmentIndexAttribute>(decl->attributes)) {
        if (!CheckInputAttachmentIndexAttribute(index, store, decl->source)) {
            return false;
        }
    }

    // The switch uses these two flags in opposite ways: a resource needs both attributes, any
    // other variable must have neither. With @group alone, a uniform variable and a private one
    // are therefore both refused.
    const bool has_group = FindAttribute<ast::GroupAttribute>(decl->attributes) != nullptr;
    const bool has_binding = FindAttribute<ast::BindingAttribute>(decl->attributes) != nullptr;
    switch (space) {
        case core::AddressSpace::kHandle:
        case core::AddressSpace::kStorage:
        case core::AddressSpace::kUniform:
            if (!has_group || !has_binding) {
                AddError(decl->source)
                    << "resource variables require " << style::kAttribute << "@group"
                    << lumo::style::kPlain << " and " << style::kAttribute << "@binding"
                    << lumo::style::kPlain << " attributes";
                return false;
            }
            // Complements CheckInputAttachmentIndexAttribute(), which has already made sure that
            // an attribute that is present sits on the right type. Here the type is right and the
            // attribute may be absent.
            if (store->Is<core::type::InputAttachment>() &&
                FindAttribute<ast::InputAttachmentIndexAttribute>(decl->attributes) == nullptr) {
                AddError(decl->source)
                    << style::kType << "input_attachment" << lumo::style::kPlain
                    << " variables require " << style::kAttribute << "@input_attachment_index"
                    << lumo::style::kPlain << " attribute";
                return false;
            }
            break;
        // The remaining spaces are listed by name and there is no default label. A new address
        // space has to be put into one of the two groups, or it would leave the switch with
        // neither rule applied.
        case core::AddressSpace::kUndefined:
        case core::AddressSpace::kIn:
        case core::AddressSpace::kOut:
        case core::AddressSpace::kFunction:
        case core::AddressSpace::kPixelLocal:
        case core::AddressSpace::kPrivate:
        case core::AddressSpace::kPushConstant:
        case core::AddressSpace::kWorkgroup:
            if (has_group || has_binding) {
                AddError(decl->source)
                    << "non-resource variables must not have " << style::kAttribute << "@group"
                    << lumo::style::kPlain << " or " << style::kAttribute << "@binding"
                    << lumo::style::kPlain << " attributes";
                return false;
            }
            break;
    }
    return true;
}

// Rules out override-sized arrays for every local declaration, with no exception like the one for
// workgroup at module scope, and then goes by kind. Only a var goes on to CheckVar().
bool Validator::CheckLocalVariable(const sem::LocalVariable* local) {
    const ast::Variable* decl = local->Declaration();
    if (HasOverrideCount(local->Type())) {
        ReportOverrideCountArray(TypeOrInitializerSource(decl));
        return false;
    }
    if (decl->Is<ast::Var>()) {
        // Stricter than the storable test in CheckVar(), and made before it: an atomic or a
        // runtime-sized array can be stored in some address spaces but cannot be constructed, so
        // neither can be a local var.
        if (!local->Type()->UnwrapRef()->IsConstructible()) {
            // Points at the written type if there is one, and at the whole declaration if the type
            // was inferred.
            AddError(decl->type ? decl->type->source : decl->source)
                << "function-scope " << style::kKeyword << "var" << lumo::style::kPlain
                << " must have a constructible type";
            return false;
        }
        return CheckVar(local);
    }
    if (decl->Is<ast::Let>()) {
        const core::type::Type* type = local->Type()->UnwrapRef();
        // Pointers are not constructible but are still allowed, since a let may name one, as in
        // `let p = &x;`. Both tests are needed, or such a let would be refused.
        if (!type->IsConstructible() && !type->Is<core::type::Pointer>()) {
            AddError(decl->source) << sem_.TypeNameOf(type) << " cannot be used as the type of a "
                                   << style::kKeyword << "let";
            return false;
        }
        return true;
    }
    if (decl->Is<ast::Const>()) {
        return true;
    }
    LUMO_ICE() << "Switch() matched no cases. Type: " << decl->TypeInfo().name;
    return false;
}

// Holds the rules shared by module-scope and function-scope variables. The declaration must be an
// ast::Var, as decl is used without a null test. Both callers make sure of that before they call.
bool Validator::CheckVar(const sem::Variable* var) {
    auto* decl = var->Declaration()->As<ast::Var>();
    const core::type::Type* store = var->Type()->UnwrapRef();
    const core::AddressSpace space = var->AddressSpace();

    if (!IsStorable(store)) {
        AddError(decl->source) << sem_.TypeNameOf(store) << " cannot be used as the type of a var";
        return false;
    }
    // A texture or sampler type already implies its address space, so writing one is an error even
    // if it would be the right one.
    if (store->IsHandle() && decl->declared_address_space != nullptr) {
        AddError(decl->source) << "variables of type " << style::kType << sem_.TypeNameOf(store)
                               << lumo::style::kPlain << " must not specify an address space";
        return false;
    }
    // Only an access mode that was written counts here. The mode in effect, from var->Access(), is
    // judged further down by CheckAddressSpaceAccess().
    if (decl->declared_access != nullptr && space != core::AddressSpace::kStorage) {
        AddError(decl->source)
            << "only variables in <storage> address space may specify an access mode";
        return false;
    }
    // Only function and private variables can start with a value. `var<private> x = 1;` passes,
    // while the same initializer in workgroup, storage or uniform is refused.
    if (decl->initializer != nullptr && space != core::AddressSpace::kFunction &&
        space != core::AddressSpace::kPrivate) {
        AddError(decl->source) << "var of address space " << style::kEnum << core::ToString(space)
                               << lumo::style::kPlain
                               << " cannot have an initializer. var initializers are only "
                                  "supported for the address spaces "
                               << style::kEnum << "private" << lumo::style::kPlain << " and "
                               << style::kEnum << "function";
        return false;
    }
    // Runs ahead of the test for the input and output spaces, so a variable in one of those that
    // also breaks a layout or atomic rule gets that error instead.
    if (!CheckAddressSpaceAccess(store, var->Access(), space, decl->source)) {
        return false;
    }
    if (space == core::AddressSpace::kIn || space == core::AddressSpace::kOut) {
        AddError(decl->source) << "invalid use of input/output address space";
        return false;
    }
    return true;
}

// Checks the initializer stage, then the uniqueness of the ID, then the type, and reports only the
// first failure. override_ids must already be filled in, as an ID that is not in it raises no
// error.
bool Validator::CheckOverride(const sem::GlobalVariable* global,
                              const OverrideIdMap& override_ids) const {
    const ast::Variable* decl = global->Declaration();
    if (auto* init = global->Initializer();
        init && init->Stage() == core::EvaluationStage::kRuntime) {
        AddError(decl->initializer->source) << style::kKeyword << "override" << lumo::style::kPlain
                                            << " initializer must be an override-expression";
        return false;
    }
    if (auto id = global->Id()) {
        auto* other = override_ids.Get(id->value);
        // The map holds one variable for each ID, so a variable normally finds itself, which is no
        // clash. If a and b both have @id(1) and the map holds a, then a passes and b is reported,
        // with a note that leads to a.
        if (other != nullptr && *other != global) {
            AddError(FindAttribute<ast::IdAttribute>(decl->attributes)->source)
                << style::kAttribute << "@id" << lumo::style::kPlain << " values must be unique";
            const ast::Variable* other_decl = (*other)->Declaration();
            auto* other_id = FindAttribute<ast::IdAttribute>(other_decl->attributes);
            // The other variable need not have an @id attribute in its source, in which case the
            // note falls back to its declaration.
            AddNote(other_id ? other_id->source : other_decl->source)
                << "a override with an ID of " << static_cast<uint32_t>(id->value)
                << " was previously declared here";
            return false;
        }
    }
    const core::type::Type* store = global->Type()->UnwrapRef();
    // Only scalars can be overridden, so a bool or an f32 passes and a vec2<f32> is refused.
    if (!store->Is<core::type::Scalar>()) {
        AddError(decl->source) << sem_.TypeNameOf(store) << " cannot be used as the type of a "
                               << style::kKeyword << "override";
        return false;
    }
    return true;
}

// Looks at the address space of a pointer first, then sorts the type into plain types, which must
// be constructible, pointers and handles, which pass, and the rest, which are refused.
bool Validator::CheckParameter(const sem::Parameter* param) const {
    const ast::Variable* decl = param->Declaration();
    // An attribute on the parameter can switch this validation off. It then skips every rule
    // below, the pointer rule included.
    if (IsCheckDisabled(decl->attributes, ast::DisabledValidation::kFunctionParameter)) {
        return true;
    }
    const core::type::Type* type = param->Type();
    if (auto* ptr = type->As<core::type::Pointer>()) {
        // Starts as refused, so the group of spaces at the end of the switch only has to break. A
        // space added without thought stays refused as well.
        bool allowed = false;
        switch (ptr->AddressSpace()) {
            case core::AddressSpace::kFunction:
            case core::AddressSpace::kPrivate:
                allowed = true;
                break;
            case core::AddressSpace::kStorage:
            case core::AddressSpace::kUniform:
            case core::AddressSpace::kWorkgroup:
                // Pointers into these three spaces depend on a language feature, so the same
                // parameter can be valid under one set of allowed features and an error under
                // another.
                allowed = Allowed(wgsl::LanguageFeature::kUnrestrictedPointerParameters);
                break;
            case core::AddressSpace::kUndefined:
            case core::AddressSpace::kIn:
            case core::AddressSpace::kOut:
            case core::AddressSpace::kHandle:
            case core::AddressSpace::kPixelLocal:
            case core::AddressSpace::kPushConstant:
                break;
        }
        if (!allowed) {
            AddError(decl->source)
                << "function parameter of pointer type cannot be in " << style::kEnum
                << core::ToString(ptr->AddressSpace()) << lumo::style::kPlain << " address space";
            return false;
        }
    }
    if (IsPlain(type)) {
        // In WGSL, atomics and runtime-sized arrays are plain but not constructible, and cannot be
        // passed by value. Without this test they would be accepted along with the other plain
        // types.
        if (!type->IsConstructible()) {
            AddError(decl->type->source) << "type of function parameter must be constructible";
            return false;
        }
        return true;
    }
    // A pointer that gets here has already passed the address space test above, so its type needs
    // no further look.
    if (type->Is<core::type::Pointer>() || type->IsHandle()) {
        return true;
    }
    AddError(decl->source) << "type of function parameter cannot be " << sem_.TypeNameOf(type);
    return false;
}

// Makes no conversion, so any implicit one must have been applied to the initializer before the
// call. The reference is stripped from the value only: storage_type has to be the store type
// itself, or a matching initializer would be refused.
bool Validator::CheckVariableInitializer(const ast::Variable* decl,
                                         const core::type::Type* storage_type,
                                         const sem::ValueExpression* initializer) const {
    // Types are interned: the same type is the same object.
    const core::type::Type* value_type = initializer->Type()->UnwrapRef();
    if (storage_type == value_type) {
        return true;
    }
    AddError(decl->source) << "cannot initialize " << style::kKeyword << decl->Kind()
                           << lumo::style::kPlain << " of type " << style::kType
                           << sem_.TypeNameOf(storage_type) << lumo::style::kPlain
                           << " with value of type " << style::kType << sem_.TypeNameOf(value_type);
    return false;
}

// Applies layout first, then the rules of single address spaces, then those for atomics. The
// source is where the variable is declared or the type is used, and most errors point there. The
// first failure ends the check.
bool Validator::CheckAddressSpaceAccess(const core::type::Type* store_type,
                                        core::Access access,
                                        core::AddressSpace space,
                                        const Source& source) {
    if (!CheckAddressSpaceLayout(store_type, space, source)) {
        return false;
    }

    if (space == core::AddressSpace::kPixelLocal) {
        // The pixel_local rules go through members, so anything other than a struct is refused
        // before Members() is called.
        auto* str = store_type->As<sem::Struct>();
        if (str == nullptr) {
            AddError(source) << style::kEnum << "pixel_local" << lumo::style::kPlain
                             << " variable only support struct storage types";
            return false;
        }
        for (auto* member : str->Members()) {
            // Only these three scalar types pass, with no look inside a composite: a vec2<f32> or
            // a nested struct is refused even if it is made up of f32 alone.
            if (!member->Type()->IsAnyOf<core::type::I32, core::type::U32, core::type::F32>()) {
                // The fault lies in the member, so the error points there. The note adds the place
                // that puts the struct into this space, as the struct may be declared far from it.
                AddError(member->As<sem::StructMember>()->Declaration()->source)
                    << style::kKeyword << "struct" << lumo::style::kPlain << " members used in the "
                    << style::kEnum << "pixel_local" << lumo::style::kPlain
                    << " address space can only be of the type " << style::kType << "i32"
                    << lumo::style::kPlain << ", " << style::kType << "u32" << lumo::style::kPlain
                    << " or " << style::kType << "f32";
                AddNote(source) << style::kKeyword << "struct " << style::kType
                                << str->Name().NameView() << lumo::style::kPlain << " used in the "
                                << style::kEnum << "pixel_local" << lumo::style::kPlain
                                << " address space here";
                return false;
            }
        }
    }

    if (space == core::AddressSpace::kPushConstant &&
        !Enabled(wgsl::Extension::kQuorvexExperimentalPushConstant)) {
        AddError(source) << "use of variable address space " << style::kEnum << "push_constant"
                         << lumo::style::kPlain << " requires enabling extension " << style::kCode
                         << "quorvex_experimental_push_constant";
        return false;
    }

    // Only write on its own is refused. read and read_write go on to the atomic rule, which
    // narrows them further.
    if (space == core::AddressSpace::kStorage && access == core::Access::kWrite) {
        AddError(source) << "access mode " << style::kEnum << "write" << lumo::style::kPlain
                         << " is not valid for the " << style::kEnum << "storage"
                         << lumo::style::kPlain << " address space";
        return false;
    }

    // Shared by a bare atomic and a composite that contains one. Storage needs read_write,
    // workgroup passes with any access mode, and every other space is refused: storage with read
    // gets the first error, private the second.
    auto atomic_rule = [&]() {
        if (space == core::AddressSpace::kStorage) {
            if (access != core::Access::kReadWrite) {
                AddError(source) << "atomic variables in " << style::kEnum << "storage"
                                 << lumo::style::kPlain << " address space must have "
                                 << style::kEnum << "read_write" << lumo::style::kPlain
                                 << " access mode";
                return false;
            }
        } else if (space != core::AddressSpace::kWorkgroup) {
            AddError(source) << style::kType << "atomic" << lumo::style::kPlain
                             << " variables must have " << style::kEnum << "storage"
                             << lumo::style::kPlain << " or " << style::kEnum << "workgroup"
                             << lumo::style::kPlain << " address space";
            return false;
        }
        return true;
    };
    if (store_type->Is<core::type::Atomic>()) {
        return atomic_rule();
    }
    if (store_type->IsAnyOf<core::type::Struct, sem::Array>()) {
        // Looks up where an atomic sits inside the struct or array, and null means that none is
        // recorded. The map must be filled in for a type before this check runs, or an atomic
        // nested in it would go unnoticed.
        if (auto* atomic_source = atomic_composite_info_.Get(store_type)) {
            if (!atomic_rule()) {
                // atomic_rule() has put its error on the variable, where no atomic may be visible.
                // The note shows the nested declaration that causes it.
                AddNote(**atomic_source)
                    << "atomic sub-type of " << style::kType << sem_.TypeNameOf(store_type)
                    << lumo::style::kPlain << " is declared here";
                return false;
            }
        }
    }
    return true;
}

// Adds notes only, so the error about the assignment itself has to come from the caller. The kind
// of declaration decides the wording, and a second note then leads to the declaration.
void Validator::ReportImmutable(const ast::Variable* decl,
                                const ast::IdentifierExpression* ident) const {
    if (decl->Is<ast::Let>()) {
        AddNote(ident->source) << style::kVariable << "let" << lumo::style::kPlain
                               << " variables are immutable";
    } else if (decl->Is<ast::Const>()) {
        AddNote(ident->source) << style::kVariable << "const" << lumo::style::kPlain
                               << " variables are immutable";
    } else if (decl->Is<ast::Override>()) {
        AddNote(ident->source) << style::kVariable << "override" << lumo::style::kPlain
                               << " variables are immutable";
    } else if (decl->Is<ast::Parameter>()) {
        AddNote(ident->source) << "parameters are immutable";
    } else {
        // A var or any other kind is not covered by these notes. Returning here also skips the
        // note about the declaration, so nothing at all is added.
        return;
    }
    sem_.NoteDeclarationSource(decl);
}

}  // namespace lumo::resolver
