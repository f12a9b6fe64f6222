// lumo::ast::transform::Transform: the rewriting state, the type-expression builder and statement
// removal.

#include "lumo/lang/wgsl/ast/transform/transform.h"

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
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

// Gives the syntax-tree transforms their common machinery for rewriting a program into a fresh
// builder. A run constructs a ProgramRewriteState, registers replacements and removals on its
// clone context, then calls CloneAndResolve, which applies them while copying the source and
// resolves the copy. The registrations must come first, because the copying is what consults them.
// The static helpers work on that same context: CreateASTTypeFor turns a resolved source type back
// into syntax in the destination, recursing through element and store types, and RemoveStatement
// registers a statement to be left out.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::Transform);

namespace lumo::ast::transform {
namespace {

/// True when @p ty is exactly of class T (not of a subclass).
template <typename T>
bool IsExactly(const core::type::Type* ty) {
    // Compares the identity of the class records, so a derived class does not match here even
    // where As would accept it.
    return &ty->TypeInfo() == &TypeInfo::Of<T>();
}

/// The array type expression of @p arr: see CreateASTTypeFor.
ast::Type CreateArrayType(ProgramCloneContext& ctx, const core::type::Array* arr) {
    ProgramBuilder& b = *ctx.dst;
    ast::Type el = Transform::CreateASTTypeFor(ctx, arr->ElemType());
    Vector<const Attribute*, 1> attrs;
    // Only a stride that differs from the implicit one needs spelling out; without the attribute
    // the rebuilt type would resolve to the implicit stride and a different layout.
    if (!arr->IsStrideImplicit()) {
        attrs.Push(b.Create<StrideAttribute>(b.source, arr->Stride()));
    }
    auto array_of = [&](VectorRef<const Expression*> args) {
        return ast::Type{b.Expr(b.TemplatedIdent(b.source, b.Sym("array"), args, attrs))};
    };
    const core::type::ArrayCount* count = arr->Count();
    if (count != nullptr && &count->TypeInfo() == &TypeInfo::Of<core::type::RuntimeArrayCount>()) {
        return array_of(Vector<const Expression*, 1>{el.expr});
    }
    if (auto* named = As<sem::NamedOverrideArrayCount>(count)) {
        // The symbol is taken from the cloned declaration, since a symbol of the source program
        // must not be used directly in the destination.
        auto* var = ctx.ctx.Clone(named->Variable()->Declaration());
        return array_of(Vector<const Expression*, 2>{el.expr, b.Expr(var->name->symbol)});
    }
    if (auto* unnamed = As<sem::UnnamedOverrideArrayCount>(count)) {
        // The count expression may refer to names the clone does not declare at this place; an
        // alias of the very same type names it without repeating the expression.
        for (const TypeDecl* decl : ctx.src->AST().TypeDecls()) {
            if (auto* alias = decl->As<ast::Alias>()) {
                if (ctx.src->TypeOf(alias->type) == arr) {
                    // The alias stands for the whole array type, so the element type and any
                    // stride attribute are not written again.
                    return ast::Type{b.Expr(ctx.ctx.CloneSymbol(alias->name->symbol))};
                }
            }
        }
        // With no alias for this exact type, the count expression itself is cloned into the
        // template arguments.
        auto* expr = ctx.ctx.Clone(unnamed->Expression()->Declaration());
        return array_of(Vector<const Expression*, 2>{el.expr, expr});
    }
    if (auto* constant = As<core::type::ConstantArrayCount>(count)) {
        return array_of(
            Vector<const Expression*, 2>{el.expr, b.Expr(b.source, core::u32(constant->value))});
    }
    // Reached when the count is of none of the kinds handled above.
    LUMO_ICE() << "array size is an override-expression, when expected a constant-expression.\n"
                  "Was the SubstituteOverride transform run?";
    return {};
}

/// The storage texture type name for @p dim: texture_storage_1d, _2d, _2d_array or _3d.
ast::Type CreateStorageTextureType(ProgramBuilder& b, const core::type::StorageTexture* st) {
    const char* name = nullptr;
    switch (st->Dim()) {
        case core::type::TextureDimension::k1d:
            name = "texture_storage_1d";
            break;
        case core::type::TextureDimension::k2d:
            name = "texture_storage_2d";
            break;
        case core::type::TextureDimension::k2dArray:
            name = "texture_storage_2d_array";
            break;
        case core::type::TextureDimension::k3d:
            name = "texture_storage_3d";
            break;
        // These dimensions have no storage texture type in WGSL, so the name stays null and the
        // check below reports them.
        case core::type::TextureDimension::kCube:
        case core::type::TextureDimension::kCubeArray:
        case core::type::TextureDimension::kNone:
            break;
    }
    if (name == nullptr) {
        LUMO_ICE() << "invalid storage_texture  dimensions: " << core::type::ToString(st->Dim());
    }
    return b.types.TemplatedTypeExpr(name, st->TexelFormat(), st->Access());
}

}  // namespace

Transform::Transform() = default;
Transform::~Transform() = default;

// Tests one type class after another and recurses into the contained type. A reference to an array
// of four atomic u32 passes through Reference, Array, Atomic and U32, and comes out as
// array<atomic<u32>, 4u>.
ast::Type Transform::CreateASTTypeFor(ProgramCloneContext& ctx, const core::type::Type* ty) {
    namespace ct = core::type;
    ProgramBuilder& b = *ctx.dst;
    if (IsExactly<ct::Void>(ty)) {
        return {};
    }
    if (IsExactly<ct::I32>(ty)) {
        return b.types.NamedType("i32");
    }
    if (IsExactly<ct::U32>(ty)) {
        return b.types.NamedType("u32");
    }
    if (IsExactly<ct::F16>(ty)) {
        return b.types.NamedType("f16");
    }
    if (IsExactly<ct::F32>(ty)) {
        return b.types.NamedType("f32");
    }
    if (IsExactly<ct::Bool>(ty)) {
        return b.types.NamedType("bool");
    }
    if (auto* m = ty->As<ct::Matrix>(); m != nullptr && IsExactly<ct::Matrix>(ty)) {
        ast::Type el = CreateASTTypeFor(ctx, m->Type());
        // Columns go before rows, as in WGSL names: mat2x3 has 2 columns and 3 rows.
        return b.types.MatrixType(b.source, el, m->Columns(), m->Rows());
    }
    if (auto* v = ty->As<ct::Vector>()) {
        ast::Type el = CreateASTTypeFor(ctx, v->Type());
        return b.types.VectorType(el, v->Width());
    }
    // As accepts subclasses too, unlike the exact tests around it, so a class derived from Array
    // is also spelled by CreateArrayType.
    if (auto* arr = ty->As<ct::Array>()) {
        return CreateArrayType(ctx, arr);
    }
    if (auto* str = ty->As<ct::Struct>()) {
        // A struct is referred to by name and its members are not expanded, so the destination
        // must declare a struct under the cloned symbol.
        return b.types.NamedType(ctx.ctx.CloneSymbol(str->Name()));
    }
    if (IsExactly<ct::Reference>(ty)) {
        // The reference's address space and access mode are dropped here, whereas the pointer case
        // below writes the address space.
        return CreateASTTypeFor(ctx, ty->As<ct::Reference>()->StoreType());
    }
    if (IsExactly<ct::Atomic>(ty)) {
        ast::Type el = CreateASTTypeFor(ctx, ty->As<ct::Atomic>()->Type());
        return b.types.TemplatedTypeExpr("atomic", el);
    }
    if (IsExactly<ct::DepthTexture>(ty)) {
        return b.types.DepthTextureType(b.source, ty->As<ct::DepthTexture>()->Dim());
    }
    if (IsExactly<ct::DepthMultisampledTexture>(ty)) {
        const auto dim = ty->As<ct::DepthMultisampledTexture>()->Dim();
        if (dim != ct::TextureDimension::k2d) {
            LUMO_ICE() << "invalid depth_multisampled_texture dimensions: " << ct::ToString(dim);
        }
        return b.types.NamedType("texture_depth_multisampled_2d");
    }
    if (IsExactly<ct::ExternalTexture>(ty)) {
        return b.types.NamedType("texture_external");
    }
    if (IsExactly<ct::MultisampledTexture>(ty)) {
        auto* t = ty->As<ct::MultisampledTexture>();
        ast::Type el = CreateASTTypeFor(ctx, t->Type());
        return b.types.MultisampledTextureType(b.source, t->Dim(), el);
    }
    if (IsExactly<ct::SampledTexture>(ty)) {
        auto* t = ty->As<ct::SampledTexture>();
        ast::Type el = CreateASTTypeFor(ctx, t->Type());
        return b.types.SampledTextureType(b.source, t->Dim(), el);
    }
    if (IsExactly<ct::StorageTexture>(ty)) {
        return CreateStorageTextureType(b, ty->As<ct::StorageTexture>());
    }
    if (IsExactly<ct::Sampler>(ty)) {
        return b.types.SamplerType(b.source, ty->As<ct::Sampler>()->Kind());
    }
    if (IsExactly<ct::Pointer>(ty)) {
        auto* p = ty->As<ct::Pointer>();
        ast::Type store = CreateASTTypeFor(ctx, p->StoreType());
        // WGSL lets the access mode be written only for the storage address space.
        if (p->AddressSpace() == core::AddressSpace::kStorage) {
            return b.types.TemplatedTypeExpr("ptr", p->AddressSpace(), store, p->Access());
        }
        // For the other address spaces the access mode is left to the default that WGSL defines
        // for each.
        return b.types.TemplatedTypeExpr("ptr", p->AddressSpace(), store);
    }
    if (IsExactly<ct::InputAttachment>(ty)) {
        ast::Type el = CreateASTTypeFor(ctx, ty->As<ct::InputAttachment>()->Type());
        return b.types.TemplatedTypeExpr("input_attachment", el);
    }
    // A type class missing from the chain ends here, including a subclass of one that is matched
    // exactly, so a new type needs its own case above.
    LUMO_UNREACHABLE() << "Unhandled type: " << ty->TypeInfo().name;
    return {};
}

// The semantic tree supplies the parent, and its kind decides how the removal is registered.
// Nothing changes until the context clones the program, so call this before CloneAndResolve.
void Transform::RemoveStatement(ProgramCloneContext& ctx, const ast::Statement* stmt) {
    auto* sem_stmt = ctx.src->Sem().Get<sem::Statement>(stmt);
    // A statement without a semantic node gets a null parent, which matches neither case below and
    // ends in the internal error.
    const sem::CompoundStatement* parent = sem_stmt ? sem_stmt->Parent() : nullptr;
    if (auto* block = lumo::As<sem::BlockStatement>(parent)) {
        // A block holds its statements in a list, so the entry is dropped from the cloned list.
        ctx.ctx.Remove(block->Declaration()->statements, stmt);
        return;
    }
    if (parent != nullptr && &parent->TypeInfo() == &TypeInfo::Of<sem::ForLoopStatement>()) {
        // A for-loop header holds single statements and not a list, so there is no entry to drop;
        // the statement is replaced by null, which leaves that part of the header empty.
        ctx.ctx.Replace(stmt, []() -> const ast::Statement* { return nullptr; });
        return;
    }
    LUMO_ICE() << "unable to remove statement from parent of type "
               << (sem_stmt ? sem_stmt->TypeInfo().name : stmt->TypeInfo().name);
}

// The context keeps the address of b, which works because b is declared before ctx and is
// therefore constructed first. The source is held by reference and must outlive this state.
ProgramRewriteState::ProgramRewriteState(const Program& program)
    : src(program), ctx(&b, &program, /*auto_clone_symbols=*/true) {}

ProgramRewriteState::~ProgramRewriteState() = default;

Program ProgramRewriteState::CloneAndResolve() {
    // Replacement callbacks run during this call, so error diagnostics they add to the builder are
    // already there when Resolve runs.
    ctx.Clone();
    return Resolve();
}

// Also serves a transform that fails before cloning: SubstituteOverride adds its error for a
// missing Config and returns this result, which then carries that diagnostic.
Program ProgramRewriteState::Resolve() {
    return ResolveTransformed(b);
}

Program ResolveTransformed(ProgramBuilder& b) {
    return resolver::Resolve(b, wgsl::AllowedFeatures::AllowAll());
}

}  // namespace lumo::ast::transform
