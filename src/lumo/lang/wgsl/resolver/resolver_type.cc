// Type resolution: type expressions, the builtin type names with their template arguments, and
// alias and structure declarations.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/builtin_structs.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/resolver/incomplete_type.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

// Turns WGSL type expressions into core types. A builtin type name goes through a small cache to
// one large resolver, which reads the template arguments, builds the type and has the validator
// check it; alias and structure declarations are entered in type_decls_ with their type. Template
// arguments are read from the semantic nodes already recorded for them, so they must have been
// resolved before the name they belong to. A null result means that no type could be made, and
// callers pass it up. Type() is the entry for a type written as an expression, and also notes the
// overrides that size an array.
const core::type::Type* Resolver::Type(const ast::Expression* expr) {
    // Overrides met while the type resolves size an array: the array records them.
    Vector<const sem::GlobalVariable*, 4> referenced_overrides;
    // Sees the globals referenced while Expression() below runs; for `array<i32, N>` with an
    // override `N` it keeps N. Other globals, such as a `const` used as a count, are ignored,
    // since their values are already fixed.
    global_reference_observers_.Push([&](const sem::GlobalVariable* global) {
        if (global->Declaration()->Is<ast::Override>()) {
            referenced_overrides.Push(global);
        }
    });
    const sem::Expression* sem = Expression(expr);
    // Has to come before any return: the observer holds a reference to a local of this call and
    // must not outlive it.
    global_reference_observers_.Pop();
    auto* ty = sem_.AsTypeExpression(sem);
    if (ty == nullptr) {
        return nullptr;
    }
    // Overrides are recorded when the resolved type is itself an array; for other types the list
    // is dropped.
    if (auto* arr = ty->Type()->As<sem::Array>()) {
        for (auto* ovr : referenced_overrides) {
            const_cast<sem::Array*>(arr)->AddTransitivelyReferencedOverride(ovr);
        }
    }
    return ty->Type();
}

// Asks for an exact count, so too many arguments fail like too few. A name without a template list
// counts as 0 arguments. A check for 1 on `vec2<i32, i32>` finds 2 and reports that vec2 "requires
// 1 template arguments".
bool Resolver::CheckTemplateArgCount(const ast::Identifier* ident, size_t count) {
    auto* tmpl = ident->As<ast::TemplatedIdentifier>();
    const size_t n = tmpl ? tmpl->arguments.Length() : 0;
    if (n == count) {
        return true;
    }
    AddError(ident->source) << style::kCode << ident->symbol.NameView() << lumo::style::kPlain
                            << " requires " << count << " template arguments";
    return false;
}

// Needs a templated identifier with more than @p i arguments and checks neither; callers establish
// both through CheckTemplateArgCount, ExpectTemplatedIdentifier or, for pointers, a count of their
// own. Null comes back when the argument gives no type expression.
const core::type::Type* Resolver::TemplateType(const ast::Identifier* ident, size_t i) {
    auto* tmpl = ident->As<ast::TemplatedIdentifier>();
    auto* ty = sem_.AsTypeExpression(sem_.Get<sem::Expression>(tmpl->arguments[i]));
    return ty ? ty->Type() : nullptr;
}

namespace {

/// What resolving a builtin type name needs before its template arguments.
struct BuiltinTypeNameTraits {
    /// The name as one that may be written without its template arguments, if it may.
    std::optional<InferableBuiltinType> inferable;
    /// The dimension of a texture type name (k2d for any other name).
    core::type::TextureDimension texture_dimension;
};

// Maps a builtin name to its two traits. The families that can be written bare, as in `vec3(1, 2,
// 3)`, have an inferable value; the others have none. A k2d next to a non-texture name is a filler
// that callers must not rely on.
BuiltinTypeNameTraits TraitsOf(core::BuiltinType ty) {
    using B = core::BuiltinType;
    using D = core::type::TextureDimension;
    // Lists the enumerators with no default label, so a compiler that warns about unhandled
    // enumerators points here when a builtin type is added.
    switch (ty) {
        case B::kArray:
            return {InferableBuiltinType::kArray, D::k2d};
        case B::kVec2:
            return {InferableBuiltinType::kVec2, D::k2d};
        case B::kVec3:
            return {InferableBuiltinType::kVec3, D::k2d};
        case B::kVec4:
            return {InferableBuiltinType::kVec4, D::k2d};
        case B::kMat2x2:
            return {InferableBuiltinType::kMat2x2, D::k2d};
        case B::kMat2x3:
            return {InferableBuiltinType::kMat2x3, D::k2d};
        case B::kMat2x4:
            return {InferableBuiltinType::kMat2x4, D::k2d};
        case B::kMat3x2:
            return {InferableBuiltinType::kMat3x2, D::k2d};
        case B::kMat3x3:
            return {InferableBuiltinType::kMat3x3, D::k2d};
        case B::kMat3x4:
            return {InferableBuiltinType::kMat3x4, D::k2d};
        case B::kMat4x2:
            return {InferableBuiltinType::kMat4x2, D::k2d};
        case B::kMat4x3:
            return {InferableBuiltinType::kMat4x3, D::k2d};
        case B::kMat4x4:
            return {InferableBuiltinType::kMat4x4, D::k2d};
        // Sampled, depth and storage textures of one shape share a group, because the dimension is
        // the same whatever the texture holds.
        case B::kTexture1d:
        case B::kTextureStorage1d:
            return {std::nullopt, D::k1d};
        case B::kTexture2dArray:
        case B::kTextureDepth2dArray:
        case B::kTextureStorage2dArray:
            return {std::nullopt, D::k2dArray};
        case B::kTexture3d:
        case B::kTextureStorage3d:
            return {std::nullopt, D::k3d};
        case B::kTextureCube:
        case B::kTextureDepthCube:
            return {std::nullopt, D::kCube};
        case B::kTextureCubeArray:
        case B::kTextureDepthCubeArray:
            return {std::nullopt, D::kCubeArray};
        // Complete names, and the 2d textures.
        case B::kUndefined:
        case B::kAtomicCompareExchangeResultI32:
        case B::kAtomicCompareExchangeResultU32:
        case B::kFrexpResultAbstract:
        case B::kFrexpResultF16:
        case B::kFrexpResultF32:
        case B::kFrexpResultVec2Abstract:
        case B::kFrexpResultVec2F16:
        case B::kFrexpResultVec2F32:
        case B::kFrexpResultVec3Abstract:
        case B::kFrexpResultVec3F16:
        case B::kFrexpResultVec3F32:
        case B::kFrexpResultVec4Abstract:
        case B::kFrexpResultVec4F16:
        case B::kFrexpResultVec4F32:
        case B::kModfResultAbstract:
        case B::kModfResultF16:
        case B::kModfResultF32:
        case B::kModfResultVec2Abstract:
        case B::kModfResultVec2F16:
        case B::kModfResultVec2F32:
        case B::kModfResultVec3Abstract:
        case B::kModfResultVec3F16:
        case B::kModfResultVec3F32:
        case B::kModfResultVec4Abstract:
        case B::kModfResultVec4F16:
        case B::kModfResultVec4F32:
        case B::kAtomic:
        case B::kBindingArray:
        case B::kBool:
        case B::kF16:
        case B::kF32:
        case B::kI32:
        case B::kInputAttachment:
        case B::kMat2x2f:
        case B::kMat2x2h:
        case B::kMat2x3f:
        case B::kMat2x3h:
        case B::kMat2x4f:
        case B::kMat2x4h:
        case B::kMat3x2f:
        case B::kMat3x2h:
        case B::kMat3x3f:
        case B::kMat3x3h:
        case B::kMat3x4f:
        case B::kMat3x4h:
        case B::kMat4x2f:
        case B::kMat4x2h:
        case B::kMat4x3f:
        case B::kMat4x3h:
        case B::kMat4x4f:
        case B::kMat4x4h:
        case B::kPtr:
        case B::kSampler:
        case B::kSamplerComparison:
        case B::kSubgroupMatrixLeft:
        case B::kSubgroupMatrixResult:
        case B::kSubgroupMatrixRight:
        case B::kTexture2d:
        case B::kTextureDepth2d:
        case B::kTextureDepthMultisampled2d:
        case B::kTextureExternal:
        case B::kTextureMultisampled2d:
        case B::kTextureStorage2d:
        case B::kU32:
        case B::kVec2f:
        case B::kVec2h:
        case B::kVec2i:
        case B::kVec2u:
        case B::kVec3f:
        case B::kVec3h:
        case B::kVec3i:
        case B::kVec3u:
        case B::kVec4f:
        case B::kVec4h:
        case B::kVec4i:
        case B::kVec4u:
            return {std::nullopt, D::k2d};
    }
    return {std::nullopt, D::k2d};
}

/// The dimension of a texture type name.
core::type::TextureDimension TextureDimensionOf(core::BuiltinType ty) {
    return TraitsOf(ty).texture_dimension;
}

}  // namespace

// Remembers the type of each plain builtin name, so `i32` or `vec3f` goes through the long
// resolution once. Names with template arguments bypass the cache, since `vec3<f32>` and
// `vec3<i32>` share one enumerator but not one type.
const sem::TypeExpression* Resolver::BuiltinType(core::BuiltinType builtin,
                                                 const ast::IdentifierExpression* expr) {
    // The enumerator's number is the slot in plain_builtin_types_; a number past the end of it
    // takes the uncached way instead of reading outside.
    const size_t index = static_cast<size_t>(builtin);
    if (expr->identifier->Is<ast::TemplatedIdentifier>() || index >= plain_builtin_types_.size()) {
        return BuiltinTypeUncached(builtin, expr);
    }
    // The type is shared, but each use gets a sem::TypeExpression of its own, tied to its AST
    // expression and the current statement.
    if (const core::type::Type* ty = plain_builtin_types_[index]) {
        return builder_.create<sem::TypeExpression>(expr, current_statement_, ty);
    }
    const sem::TypeExpression* resolved = BuiltinTypeUncached(builtin, expr);
    // Failures are not stored, so a second `f16` without its extension is checked again rather
    // than being taken as resolved.
    if (resolved != nullptr) {
        plain_builtin_types_[index] = resolved->Type();
    }
    return resolved;
}

// Resolves in three steps whose order matters: a bare name that can be inferred becomes an
// IncompleteType, the vector and matrix names are taken apart by their spelling, and the rest go
// through the switch. Where template arguments are expected, the list is checked before an
// argument is read, and the validator has to accept the element or the finished type before a type
// is returned. A null at one stage ends the resolution.
const sem::TypeExpression* Resolver::BuiltinTypeUncached(core::BuiltinType builtin,
                                                         const ast::IdentifierExpression* expr) {
    const ast::Identifier* ident = expr->identifier;
    auto& types = types_;
    auto* tmpl = ident->As<ast::TemplatedIdentifier>();
    const std::string_view name = ident->symbol.NameView();

    // Passes a null type on as null, so the helpers below and the functions for arrays and result
    // structures can be called right inside it.
    auto make = [&](const core::type::Type* ty) -> const sem::TypeExpression* {
        if (ty == nullptr) {
            return nullptr;
        }
        return builder_.create<sem::TypeExpression>(expr, current_statement_, ty);
    };
    // Refuses a template list on a name that is complete as it stands, such as `i32<f32>`, and
    // returns null even though the type itself is known.
    auto not_templated = [&](const core::type::Type* ty) -> const sem::TypeExpression* {
        if (!CheckNotTemplated("type", ident)) {
            return nullptr;
        }
        return make(ty);
    };
    // Null when the module lacks the f16 extension; the `h` names and plain `f16` share this
    // check.
    auto f16 = [&]() -> const core::type::Type* {
        if (!validator_.CheckF16Extension(ident->source)) {
            return nullptr;
        }
        return types.Get<core::type::F16>();
    };
    // A null element means that the argument gave no type, and is passed up without running the
    // check on it.
    auto vector_of = [&](const core::type::Type* el, uint32_t n) -> const core::type::Type* {
        if (el == nullptr || !validator_.CheckVector(el, ident->source)) {
            return nullptr;
        }
        return types.vec(el, n);
    };
    // @p c counts the columns and @p r the rows. The columns of a matrix are vectors of the same
    // element type, so the element has to pass both checks.
    auto matrix_of = [&](const core::type::Type* el, uint32_t c,
                         uint32_t r) -> const core::type::Type* {
        if (el == nullptr || !validator_.CheckMatrix(el, ident->source) ||
            !validator_.CheckVector(el, ident->source)) {
            return nullptr;
        }
        return types.mat(el, c, r);
    };

    // Covers `vec3(1, 2, 3)` and `array(1, 2)`, where the missing arguments follow from the
    // constructor's operands; the IncompleteType carries the name's identity until then. Names
    // returned here do not reach the branches below, so those meet the short spellings `vecN` and
    // `matCxR` with a template list in place.
    if (tmpl == nullptr) {
        if (std::optional<InferableBuiltinType> inferable = TraitsOf(builtin).inferable) {
            return make(types.Get<IncompleteType>(builtin, *inferable));
        }
    }

    // The vector and matrix families, by name: vecN[fhiu] and matCxR[fh].
    if (name.size() >= 4 && name.substr(0, 3) == "vec" && name[3] >= '2' && name[3] <= '4') {
        // The digit's character code less that of '0': `vec3f` has '3' at index 3, giving 3.
        const uint32_t n = static_cast<uint32_t>(name[3] - '0');
        if (name.size() == 4) {
            return CheckTemplateArgCount(ident, 1) ? make(vector_of(TemplateType(ident, 0), n))
                                                   : nullptr;
        }
        // A longer name has its element type in the fifth letter: `vec4u` is a vector of four u32.
        switch (name[4]) {
            case 'f':
                return not_templated(types.vec(types.Get<core::type::F32>(), n));
            case 'i':
                return not_templated(types.vec(types.Get<core::type::I32>(), n));
            case 'u':
                return not_templated(types.vec(types.Get<core::type::U32>(), n));
            case 'h': {
                auto* h = f16();
                return h ? not_templated(types.vec(h, n)) : nullptr;
            }
            default:
                break;
        }
    }
    if (name.size() >= 6 && name.substr(0, 3) == "mat" && name[4] == 'x') {
        // `mat2x3f` has '2' at index 3 and '3' at index 5: two columns of three rows each.
        const uint32_t c = static_cast<uint32_t>(name[3] - '0');
        const uint32_t r = static_cast<uint32_t>(name[5] - '0');
        if (name.size() == 6) {
            return CheckTemplateArgCount(ident, 1) ? make(matrix_of(TemplateType(ident, 0), c, r))
                                                   : nullptr;
        }
        if (name[6] == 'f') {
            return not_templated(types.mat(types.Get<core::type::F32>(), c, r));
        }
        // After 'f' the one suffix left among the matrix names is 'h', so no further test is made.
        auto* h = f16();
        return h ? not_templated(types.mat(h, c, r)) : nullptr;
    }

    switch (builtin) {
        case core::BuiltinType::kBool:
            return not_templated(types.Get<core::type::Bool>());
        case core::BuiltinType::kI32:
            return not_templated(types.Get<core::type::I32>());
        case core::BuiltinType::kU32:
            return not_templated(types.Get<core::type::U32>());
        case core::BuiltinType::kF32:
            return not_templated(types.Get<core::type::F32>());
        case core::BuiltinType::kF16: {
            auto* h = f16();
            return h ? not_templated(h) : nullptr;
        }
        // Array() takes the whole identifier, because the element count is an optional second
        // argument and needs handling of its own.
        case core::BuiltinType::kArray:
            return make(Array(ident));
        case core::BuiltinType::kAtomic: {
            if (ExpectTemplatedIdentifier(ident, 1) == nullptr) {
                return nullptr;
            }
            auto* el = TemplateType(ident, 0);
            if (el == nullptr) {
                return nullptr;
            }
            auto* atomic = types.atomic(el);
            if (!validator_.CheckAtomic(tmpl, atomic)) {
                return nullptr;
            }
            return make(atomic);
        }
        // Takes `ptr<space, store>` or `ptr<space, store, access>`. The variable number of
        // arguments is why the count is checked by hand here and not through
        // ExpectTemplatedIdentifier, which wants an exact one.
        case core::BuiltinType::kPtr: {
            const size_t n = tmpl ? tmpl->arguments.Length() : 0;
            if (tmpl == nullptr) {
                // The range keeps the identifier's file, so the message can quote the source.
                AddError(Source(Source::Range(ident->source.range.end), ident->source.file))
                    << "expected " << style::kCode << "<" << lumo::style::kPlain << " for "
                    << style::kCode << name;
                return nullptr;
            }
            if (n < 2) {
                AddError(ident->source) << style::kCode << name << lumo::style::kPlain
                                        << " requires at least 2 template arguments";
                return nullptr;
            }
            if (n > 3) {
                AddError(ident->source) << style::kCode << name << lumo::style::kPlain
                                        << " requires at most 3 template arguments";
                return nullptr;
            }
            // The first argument is an enumerant and not a type, so it is read with AsAddressSpace
            // rather than TemplateType.
            auto* space = sem_.AsAddressSpace(sem_.Get<sem::Expression>(tmpl->arguments[0]));
            if (space == nullptr) {
                return nullptr;
            }
            auto* store = TemplateType(ident, 1);
            if (store == nullptr) {
                return nullptr;
            }
            core::Access access = core::Access::kUndefined;
            if (n == 3) {
                auto* a = sem_.AsAccess(sem_.Get<sem::Expression>(tmpl->arguments[2]));
                if (a == nullptr) {
                    return nullptr;
                }
                access = a->Value();
            } else {
                // Without a third argument the address space decides: `ptr<storage, i32>` gets
                // read, `ptr<function, i32>` gets read_write. The address spaces are listed one by
                // one, with no default label, so that a compiler warning can show a new one that
                // has no access here.
                switch (space->Value()) {
                    case core::AddressSpace::kHandle:
                    case core::AddressSpace::kPushConstant:
                    case core::AddressSpace::kStorage:
                    case core::AddressSpace::kUniform:
                        access = core::Access::kRead;
                        break;
                    case core::AddressSpace::kUndefined:
                    case core::AddressSpace::kIn:
                    case core::AddressSpace::kOut:
                    case core::AddressSpace::kFunction:
                    case core::AddressSpace::kPixelLocal:
                    case core::AddressSpace::kPrivate:
                    case core::AddressSpace::kWorkgroup:
                        access = core::Access::kReadWrite;
                        break;
                }
            }
            auto* ptr = types.ptr(space->Value(), store, access);
            if (!validator_.CheckPointer(tmpl, ptr)) {
                return nullptr;
            }
            // The store type is checked against the address space at the position of the second
            // argument; the note then names the whole pointer type, which that position alone does
            // not show.
            if (!ApplyAddressSpaceUsage(space->Value(), store, tmpl->arguments[1]->source)) {
                AddNote(ident->source)
                    << "while instantiating " << style::kType << ptr->FriendlyName();
                return nullptr;
            }
            return make(ptr);
        }
        case core::BuiltinType::kSampler:
            return not_templated(types.Get<core::type::Sampler>(core::type::SamplerKind::kSampler));
        case core::BuiltinType::kSamplerComparison:
            return not_templated(
                types.Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler));
        // These take the sampled type as their single argument, as in `texture_2d<f32>`; the shape
        // comes from the name.
        case core::BuiltinType::kTexture1d:
        case core::BuiltinType::kTexture2d:
        case core::BuiltinType::kTexture2dArray:
        case core::BuiltinType::kTexture3d:
        case core::BuiltinType::kTextureCube:
        case core::BuiltinType::kTextureCubeArray:
        case core::BuiltinType::kTextureMultisampled2d: {
            if (ExpectTemplatedIdentifier(ident, 1) == nullptr) {
                return nullptr;
            }
            auto* sampled = TemplateType(ident, 0);
            if (sampled == nullptr) {
                return nullptr;
            }
            if (builtin == core::BuiltinType::kTextureMultisampled2d) {
                auto* ms = types.multisampled_texture(core::type::TextureDimension::k2d, sampled);
                return validator_.CheckMultisampledTexture(ms, tmpl->arguments[0]->source)
                           ? make(ms)
                           : nullptr;
            }
            auto* texture = types.sampled_texture(TextureDimensionOf(builtin), sampled);
            return validator_.CheckSampledTexture(texture, tmpl->arguments[0]->source)
                       ? make(texture)
                       : nullptr;
        }
        case core::BuiltinType::kTextureDepth2d:
        case core::BuiltinType::kTextureDepth2dArray:
        case core::BuiltinType::kTextureDepthCube:
        case core::BuiltinType::kTextureDepthCubeArray:
            // Depth textures have no sampled type to name, so a template list is refused and the
            // dimension is all that is needed.
            return not_templated(types.depth_texture(TextureDimensionOf(builtin)));
        case core::BuiltinType::kTextureDepthMultisampled2d:
            return not_templated(
                types.depth_multisampled_texture(core::type::TextureDimension::k2d));
        case core::BuiltinType::kTextureExternal:
            return not_templated(types.Get<core::type::ExternalTexture>());
        case core::BuiltinType::kTextureStorage1d:
        case core::BuiltinType::kTextureStorage2d:
        case core::BuiltinType::kTextureStorage2dArray:
        case core::BuiltinType::kTextureStorage3d: {
            if (ExpectTemplatedIdentifier(ident, 2) == nullptr) {
                return nullptr;
            }
            // Texel format first, then access, as in `texture_storage_2d<rgba8unorm, write>`. Both
            // are enumerants, so TemplateType would not do.
            auto* format = sem_.AsTexelFormat(sem_.Get<sem::Expression>(tmpl->arguments[0]));
            if (format == nullptr) {
                return nullptr;
            }
            auto* access = sem_.AsAccess(sem_.Get<sem::Expression>(tmpl->arguments[1]));
            if (access == nullptr) {
                return nullptr;
            }
            auto* texture = types.storage_texture(TextureDimensionOf(builtin), format->Value(),
                                                  access->Value());
            return validator_.CheckStorageTexture(texture, ident->source) ? make(texture) : nullptr;
        }
        case core::BuiltinType::kBindingArray:
            return make(BindingArrayType(ident));
        case core::BuiltinType::kInputAttachment:
            return make(InputAttachmentType(ident));
        case core::BuiltinType::kSubgroupMatrixLeft:
            return make(SubgroupMatrixType(ident, core::SubgroupMatrixKind::kLeft));
        case core::BuiltinType::kSubgroupMatrixResult:
            return make(SubgroupMatrixType(ident, core::SubgroupMatrixKind::kResult));
        case core::BuiltinType::kSubgroupMatrixRight:
            return make(SubgroupMatrixType(ident, core::SubgroupMatrixKind::kRight));
        case core::BuiltinType::kAtomicCompareExchangeResultI32:
        case core::BuiltinType::kAtomicCompareExchangeResultU32:
        case core::BuiltinType::kFrexpResultAbstract:
        case core::BuiltinType::kFrexpResultF16:
        case core::BuiltinType::kFrexpResultF32:
        case core::BuiltinType::kFrexpResultVec2Abstract:
        case core::BuiltinType::kFrexpResultVec2F16:
        case core::BuiltinType::kFrexpResultVec2F32:
        case core::BuiltinType::kFrexpResultVec3Abstract:
        case core::BuiltinType::kFrexpResultVec3F16:
        case core::BuiltinType::kFrexpResultVec3F32:
        case core::BuiltinType::kFrexpResultVec4Abstract:
        case core::BuiltinType::kFrexpResultVec4F16:
        case core::BuiltinType::kFrexpResultVec4F32:
        case core::BuiltinType::kModfResultAbstract:
        case core::BuiltinType::kModfResultF16:
        case core::BuiltinType::kModfResultF32:
        case core::BuiltinType::kModfResultVec2Abstract:
        case core::BuiltinType::kModfResultVec2F16:
        case core::BuiltinType::kModfResultVec2F32:
        case core::BuiltinType::kModfResultVec3Abstract:
        case core::BuiltinType::kModfResultVec3F16:
        case core::BuiltinType::kModfResultVec3F32:
        case core::BuiltinType::kModfResultVec4Abstract:
        case core::BuiltinType::kModfResultVec4F16:
        case core::BuiltinType::kModfResultVec4F32: {
            // AsBuiltinStructure gives a result that is dereferenced unchecked, so a name may
            // stand in this group just when it has a matching BuiltinStructure.
            auto* str = BuiltinResultStructure(*core::AsBuiltinStructure(builtin), ident);
            return str != nullptr ? make(str) : nullptr;
        }
        // The vector and matrix names are resolved above.
        case core::BuiltinType::kUndefined:
        // These labels keep the switch complete. Reaching one means that the spelling tests did
        // not accept the name, which ends in the internal error below.
        case core::BuiltinType::kMat2x2:
        case core::BuiltinType::kMat2x2f:
        case core::BuiltinType::kMat2x2h:
        case core::BuiltinType::kMat2x3:
        case core::BuiltinType::kMat2x3f:
        case core::BuiltinType::kMat2x3h:
        case core::BuiltinType::kMat2x4:
        case core::BuiltinType::kMat2x4f:
        case core::BuiltinType::kMat2x4h:
        case core::BuiltinType::kMat3x2:
        case core::BuiltinType::kMat3x2f:
        case core::BuiltinType::kMat3x2h:
        case core::BuiltinType::kMat3x3:
        case core::BuiltinType::kMat3x3f:
        case core::BuiltinType::kMat3x3h:
        case core::BuiltinType::kMat3x4:
        case core::BuiltinType::kMat3x4f:
        case core::BuiltinType::kMat3x4h:
        case core::BuiltinType::kMat4x2:
        case core::BuiltinType::kMat4x2f:
        case core::BuiltinType::kMat4x2h:
        case core::BuiltinType::kMat4x3:
        case core::BuiltinType::kMat4x3f:
        case core::BuiltinType::kMat4x3h:
        case core::BuiltinType::kMat4x4:
        case core::BuiltinType::kMat4x4f:
        case core::BuiltinType::kMat4x4h:
        case core::BuiltinType::kVec2:
        case core::BuiltinType::kVec2f:
        case core::BuiltinType::kVec2h:
        case core::BuiltinType::kVec2i:
        case core::BuiltinType::kVec2u:
        case core::BuiltinType::kVec3:
        case core::BuiltinType::kVec3f:
        case core::BuiltinType::kVec3h:
        case core::BuiltinType::kVec3i:
        case core::BuiltinType::kVec3u:
        case core::BuiltinType::kVec4:
        case core::BuiltinType::kVec4f:
        case core::BuiltinType::kVec4h:
        case core::BuiltinType::kVec4i:
        case core::BuiltinType::kVec4u:
            break;
    }
    LUMO_ICE() << ident->source << " unhandled builtin type '" << ident->symbol.NameView() << "'";
    return nullptr;
}

// Tells a missing list from a wrong one: a bare `atomic` gives "expected '<' for 'atomic'" just
// after the name, and `atomic<i32, i32>` gives the count error at the name. The identifier comes
// back already cast, so callers can read its arguments directly.
const ast::TemplatedIdentifier* Resolver::ExpectTemplatedIdentifier(const ast::Identifier* ident,
                                                                    size_t count) {
    auto* tmpl = ident->As<ast::TemplatedIdentifier>();
    if (tmpl == nullptr) {
        // The range keeps the identifier's file, so the message can quote the source.
        AddError(Source(Source::Range(ident->source.range.end), ident->source.file))
            << "expected " << style::kCode << "<" << lumo::style::kPlain << " for " << style::kCode
            << ident->symbol.NameView();
        return nullptr;
    }
    return CheckTemplateArgCount(ident, count) ? tmpl : nullptr;
}

// Resolves `binding_array<texture_2d<f32>, 2>` and the like: element type first, then the count.
// An element that gives no type ends it before the count is looked at.
const core::type::Type* Resolver::BindingArrayType(const ast::Identifier* ident) {
    auto* tmpl = ExpectTemplatedIdentifier(ident, 2);
    if (tmpl == nullptr) {
        return nullptr;
    }
    auto* element = TemplateType(ident, 0);
    if (element == nullptr) {
        return nullptr;
    }
    const core::type::ArrayCount* count = ArrayCount(tmpl->arguments[1]);
    if (count == nullptr) {
        return nullptr;
    }
    auto* array = types_.Get<core::type::BindingArray>(element, count);
    // The check needs the finished type; a refused one is not returned, so the expression that
    // named it gets no type.
    return validator_.CheckBindingArray(array, ident->source) ? array : nullptr;
}

const core::type::Type* Resolver::InputAttachmentType(const ast::Identifier* ident) {
    if (ExpectTemplatedIdentifier(ident, 1) == nullptr) {
        return nullptr;
    }
    auto* element = TemplateType(ident, 0);
    if (element == nullptr) {
        return nullptr;
    }
    auto* attachment = types_.Get<core::type::InputAttachment>(element);
    return validator_.CheckInputAttachment(attachment, ident->source) ? attachment : nullptr;
}

// Resolves the three subgroup matrix names, which differ in @p kind alone. The arguments are the
// element type, the columns and the rows, read in that order, and the first that fails ends the
// resolution.
const core::type::Type* Resolver::SubgroupMatrixType(const ast::Identifier* ident,
                                                     core::SubgroupMatrixKind kind) {
    auto* tmpl = ExpectTemplatedIdentifier(ident, 3);
    if (tmpl == nullptr) {
        return nullptr;
    }
    auto* element = TemplateType(ident, 0);
    if (element == nullptr) {
        return nullptr;
    }
    // A dimension is a positive constant; a float constant counts by its truncation toward zero,
    // so 8.5 is 8 and 0.5 is refused.
    auto dimension = [&](const ast::Expression* arg, const char* which) -> std::optional<uint32_t> {
        auto* value = sem_.GetVal(arg);
        if (value == nullptr) {
            return std::nullopt;
        }
        // An abstract constant gets its concrete type first, so a literal 8 is read on as an i32.
        value = Materialize(value);
        if (value == nullptr) {
            return std::nullopt;
        }
        int64_t n = 0;
        if (auto* constant = value->ConstantValue()) {
            // The float branch is separate because a float constant is truncated and range-limited
            // by hand, while an integer is read straight as int64_t.
            if (constant->Type()->IsFloatScalar()) {
                // Clamped before the conversion: a float beyond the range of int64 has no
                // defined conversion.
                const double d = std::trunc(constant->ValueAs<double>());
                // The bounds lie just inside the int64 range, which ends near 9.22e18, so the cast
                // is left with values it can hold; -1e19 becomes the smallest int64 and is then
                // refused as below 1.
                n = d >= 9.2e18    ? std::numeric_limits<int64_t>::max()
                    : d <= -9.2e18 ? std::numeric_limits<int64_t>::min()
                                   : static_cast<int64_t>(d);
            } else {
                n = constant->ValueAs<int64_t>();
            }
        }
        // An override or a run-time value has no constant and fails here with the same message as
        // 0 or -3.
        if (value->ConstantValue() == nullptr || n < 1) {
            AddError(arg->source) << "subgroup matrix " << which
                                  << " count must be a constant positive integer";
            return std::nullopt;
        }
        return static_cast<uint32_t>(n);
    };
    auto columns = dimension(tmpl->arguments[1], "column");
    if (!columns) {
        return nullptr;
    }
    auto rows = dimension(tmpl->arguments[2], "row");
    if (!rows) {
        return nullptr;
    }
    auto* matrix = types_.subgroup_matrix(kind, element, *columns, *rows);
    // The type is recorded, and its use noted on the function, before the validator sees it, so
    // both records also cover a type that is refused on the last line.
    subgroup_matrix_types_.Add(matrix);
    NoteSubgroupMatrixUse(ident->source);
    return validator_.CheckSubgroupMatrix(matrix, ident->source) ? matrix : nullptr;
}

// Keeps the first use in a function: later ones find the field set and leave it. At module scope
// there is no current function and nothing is noted. The address is stored, so @p source has to
// outlive the semantic function's use of it; SubgroupMatrixType passes the one held by the AST
// identifier.
void Resolver::NoteSubgroupMatrixUse(const Source& source) {
    if (current_function_ != nullptr &&
        current_function_->DirectlyUsedSubgroupMatrix() == nullptr) {
        current_function_->SetDirectlyUsedSubgroupMatrix(&source);
    }
}

// Splits the enumerator into a family, an element type and a width and builds the matching
// structure: kFrexpResultVec3F16 calls result() with kFrexp, f16 and 3, which makes vec3<f16> and
// hands that to CreateFrexpResult. The two atomic results have no family or width and are made
// directly.
const core::type::Type* Resolver::BuiltinResultStructure(core::BuiltinStructure builtin,
                                                         const ast::Identifier* ident) {
    auto& types = types_;
    enum class Family { kFrexp, kModf };
    // The element of a frexp or modf result: abstract-float, f16 or f32, as a scalar or as a
    // vector of `width` elements.
    auto result = [&](Family family, const core::type::Type* el,
                      uint32_t width) -> const core::type::Type* {
        if (el == nullptr) {
            return nullptr;
        }
        if (width > 1) {
            if (!validator_.CheckVector(el, ident->source)) {
                return nullptr;
            }
            // The same variable now holds the vector, so the call below does not have to tell
            // scalars and vectors apart.
            el = types.vec(el, width);
        }
        auto& symbols = builder_.Symbols();
        return family == Family::kFrexp ? core::type::CreateFrexpResult(types, symbols, el)
                                        : core::type::CreateModfResult(types, symbols, el);
    };
    auto af = [&]() -> const core::type::Type* { return types.Get<core::type::AbstractFloat>(); };
    auto f32 = [&]() -> const core::type::Type* { return types.Get<core::type::F32>(); };
    // Runs the extension check when called, so just the F16 cases need the extension.
    auto f16 = [&]() -> const core::type::Type* {
        return validator_.CheckF16Extension(ident->source) ? types.Get<core::type::F16>() : nullptr;
    };
    using B = core::BuiltinStructure;
    // Each label returns, so the internal error after the switch is met by a value outside the
    // enumerators listed.
    switch (builtin) {
        case B::kAtomicCompareExchangeResultI32:
            return core::type::CreateAtomicCompareExchangeResult(types, builder_.Symbols(),
                                                                 types.Get<core::type::I32>());
        case B::kAtomicCompareExchangeResultU32:
            return core::type::CreateAtomicCompareExchangeResult(types, builder_.Symbols(),
                                                                 types.Get<core::type::U32>());
        case B::kFrexpResultAbstract:
            return result(Family::kFrexp, af(), 1);
        case B::kFrexpResultF16:
            return result(Family::kFrexp, f16(), 1);
        case B::kFrexpResultF32:
            return result(Family::kFrexp, f32(), 1);
        case B::kFrexpResultVec2Abstract:
            return result(Family::kFrexp, af(), 2);
        case B::kFrexpResultVec2F16:
            return result(Family::kFrexp, f16(), 2);
        case B::kFrexpResultVec2F32:
            return result(Family::kFrexp, f32(), 2);
        case B::kFrexpResultVec3Abstract:
            return result(Family::kFrexp, af(), 3);
        case B::kFrexpResultVec3F16:
            return result(Family::kFrexp, f16(), 3);
        case B::kFrexpResultVec3F32:
            return result(Family::kFrexp, f32(), 3);
        case B::kFrexpResultVec4Abstract:
            return result(Family::kFrexp, af(), 4);
        case B::kFrexpResultVec4F16:
            return result(Family::kFrexp, f16(), 4);
        case B::kFrexpResultVec4F32:
            return result(Family::kFrexp, f32(), 4);
        case B::kModfResultAbstract:
            return result(Family::kModf, af(), 1);
        case B::kModfResultF16:
            return result(Family::kModf, f16(), 1);
        case B::kModfResultF32:
            return result(Family::kModf, f32(), 1);
        case B::kModfResultVec2Abstract:
            return result(Family::kModf, af(), 2);
        case B::kModfResultVec2F16:
            return result(Family::kModf, f16(), 2);
        case B::kModfResultVec2F32:
            return result(Family::kModf, f32(), 2);
        case B::kModfResultVec3Abstract:
            return result(Family::kModf, af(), 3);
        case B::kModfResultVec3F16:
            return result(Family::kModf, f16(), 3);
        case B::kModfResultVec3F32:
            return result(Family::kModf, f32(), 3);
        case B::kModfResultVec4Abstract:
            return result(Family::kModf, af(), 4);
        case B::kModfResultVec4F16:
            return result(Family::kModf, f16(), 4);
        case B::kModfResultVec4F32:
            return result(Family::kModf, f32(), 4);
    }
    LUMO_ICE() << ident->source << " unhandled builtin type '" << ident->symbol.NameView() << "'";
    return nullptr;
}

// Gives true when the declaration got a type. type_decls_ gains an entry just on success, so a
// failed declaration adds no type to be looked up.
bool Resolver::TypeDecl(const ast::TypeDecl* decl) {
    // The name is an AST node of its own that resolving the declared type does not visit, so it is
    // marked by hand; an unmarked node would count as never reached.
    Mark(decl->name);
    if (auto* alias = decl->As<ast::Alias>()) {
        // An alias is entered with the very type it names, so `alias A = i32` makes no new type
        // and `A` is i32 from then on.
        auto* ty = Type(alias->type);
        if (ty == nullptr) {
            return false;
        }
        type_decls_.Add(decl, ty);
        return true;
    }
    if (auto* str = decl->As<ast::Struct>()) {
        auto* ty = Structure(str);
        if (ty == nullptr) {
            return false;
        }
        type_decls_.Add(decl, ty);
        return true;
    }
    // Aliases and structures are the two kinds of declaration handled; another kind is an internal
    // error, not one of the shader's.
    LUMO_UNREACHABLE() << "Unhandled TypeDecl";
    return false;
}

}  // namespace lumo::resolver
