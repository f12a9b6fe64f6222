// lumo::hlsl::writer::TruncateInterstageVariables.
#include "lumo/lang/hlsl/writer/ast_raise/truncate_interstage_variables.h"

#include <utility>

#include "lumo/lang/hlsl/writer/ast_raise/missing_transform_data.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/ice/ice.h"

// Rewrites vertex entry points so that their output structure carries only the locations the
// configuration marks as kept. A pass over the functions finds the members to drop, builds one
// smaller structure and one conversion function per output structure, and records which functions
// need the conversion. The return statements of those functions are then wrapped in it, and the
// former structures lose their interface attributes. These edits are registered on a clone context
// and end up in the result of the final clone, so the source program itself is not modified.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::TruncateInterstageVariables);
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::TruncateInterstageVariables::Config);

namespace lumo::hlsl::writer {
namespace {

// The largest interstage location Direct3D offers (32 registers, two taken by the system).
constexpr uint32_t kMaxInterstageLocation = 29;

// The names a truncated output structure was given.
struct TruncatedNames {
    // Return type of the rewritten entry points and of the conversion function.
    Symbol structure;
    Symbol conversion;
};

}  // namespace

TruncateInterstageVariables::Config::Config() = default;
TruncateInterstageVariables::Config::Config(const Config&) = default;
TruncateInterstageVariables::Config& TruncateInterstageVariables::Config::operator=(const Config&) =
    default;
TruncateInterstageVariables::Config::~Config() = default;

TruncateInterstageVariables::TruncateInterstageVariables() = default;
TruncateInterstageVariables::~TruncateInterstageVariables() = default;

ast::transform::ApplyResult TruncateInterstageVariables::Apply(
    const Program& src,
    const ast::transform::DataMap& inputs,
    ast::transform::DataMap&) const {
    // Checked before the functions are looked at, so a missing record is an error even for a
    // program without vertex entry points.
    const Config* cfg = inputs.Get<Config>();
    if (cfg == nullptr) {
        return MissingTransformData(TypeInfo::Of<TruncateInterstageVariables>());
    }

    ast::transform::ProgramRewriteState rewrite(src);
    ProgramBuilder& b = rewrite.b;
    ast::CloneContext& ctx = rewrite.ctx.ctx;

    // Keyed by the output structure, so entry points that return the same one share a single
    // truncated structure and conversion. Sharing is sound because the kept set is the same for
    // the whole run.
    Hashmap<const sem::Struct*, TruncatedNames, 4> truncated;
    // Keyed by function rather than by return type: an ordinary function that returns the same
    // structure must go on returning it in full.
    Hashmap<const sem::Function*, Symbol, 4> conversion_of;

    for (const ast::Function* func : src.AST().Functions()) {
        if (func->PipelineStage() != ast::PipelineStage::kVertex) {
            continue;
        }
        auto* sem_func = src.Sem().Get<sem::Function>(func);
        auto* str = sem_func->ReturnType()->As<sem::Struct>();
        if (str == nullptr) {
            LUMO_ICE() << "Entrypoint function return type is non-struct.\n"
                          "TruncateInterstageVariables transform needs to run after "
                          "CanonicalizeEntryPointIO transform.";
        }

        Hashset<const core::type::StructMember*, 8> dropped;
        for (const core::type::StructMember* member : str->Members()) {
            std::optional<uint32_t> location = member->Attributes().location;
            // Builtins such as the position have no location and so are never dropped.
            if (!location.has_value()) {
                continue;
            }
            // Must come before the bitset lookup below, since std::bitset::test throws for a
            // position of 30 or more.
            if (*location > kMaxInterstageLocation) {
                b.Diagnostics().AddError(Source{})
                    << "The location (" << *location << ") of " << member->Name().Name() << " in "
                    << str->Name().Name() << " exceeds the maximum value ("
                    << kMaxInterstageLocation << ").";
                // Resolves without cloning, so the result holds the diagnostic and none of the
                // source, even if an earlier entry point was already handled.
                return rewrite.Resolve();
            }
            if (!cfg->kept_locations.test(*location)) {
                dropped.Add(member);
            }
        }
        if (dropped.IsEmpty()) {
            continue;
        }

        const TruncatedNames* names = truncated.Get(str);
        if (names == nullptr) {
            // Built now, before the output structure's attributes are removed below, so that the
            // kept members' clones carry theirs.
            const Symbol struct_name = b.Symbols().New();
            // Filled in step with args, because the structure constructor matches arguments to
            // members by position. With locations 0 and 5 kept, members pos, a (location 0) and b
            // (location 3) give a structure of pos and a, built from io.pos and io.a.
            Vector<const ast::StructMember*, 8> members;
            Vector<const ast::Expression*, 8> args;
            for (const core::type::StructMember* member : str->Members()) {
                if (dropped.Contains(member)) {
                    continue;
                }
                const ast::StructMember* decl = member->As<sem::StructMember>()->Declaration();
                members.Push(ctx.Clone(decl));
                args.Push(b.MemberAccessor(b.source, b.Expr("io"),
                                           b.Ident(ctx.CloneSymbol(decl->name->symbol))));
            }
            auto* str_decl =
                b.Create<ast::Struct>(b.source, b.Ident(struct_name), std::move(members),
                                      VectorRef<const ast::Attribute*>{});
            const Symbol fn_name = b.Symbols().New("truncate_shader_output");
            // The parameter takes the entry point's return type, cloned here before it is replaced
            // below, so it still names the full structure.
            auto* fn_decl =
                b.Func(b.source, b.Ident(fn_name),
                       Vector<const ast::Parameter*, 1>{
                           b.Param("io", ast::Type{ctx.Clone(func->return_type)})},
                       b.types.NamedType(struct_name),
                       b.Block(Vector<const ast::Statement*, 1>{
                           b.Return(b.Call(struct_name, std::move(args)))}),
                       VectorRef<const ast::Attribute*>{}, VectorRef<const ast::Attribute*>{});
            // Right before the entry point: HLSL needs a type declared before its use, and the
            // function names the output structure, which the entry point already follows.
            ctx.InsertBefore(src.AST().GlobalDeclarations(), func, str_decl);
            ctx.InsertBefore(src.AST().GlobalDeclarations(), func, fn_decl);
            names = &truncated.Add(str, TruncatedNames{struct_name, fn_name}).entry->value;
        }
        // Done for each truncating entry point, including one that reuses names made for an
        // earlier one.
        ctx.Replace(func->return_type, b.Expr(names->structure));
        conversion_of.Add(sem_func, names->conversion);
    }

    // No entry point drops anything, so no new program is produced.
    if (conversion_of.IsEmpty()) {
        return std::nullopt;
    }

    ctx.ReplaceAll([&](const ast::ReturnStatement* ret) -> const ast::ReturnStatement* {
        auto* stmt = src.Sem().Get<sem::Statement>(ret);
        // Looks up the function that contains the statement; null here leaves the return as it is,
        // as in a helper function.
        const Symbol* conversion = stmt != nullptr ? conversion_of.Get(stmt->Function()) : nullptr;
        if (conversion == nullptr) {
            return nullptr;
        }
        // Passing the value as an argument evaluates it once, however many members are read from
        // it: "return make(0.5)" becomes "return truncate_shader_output(make(0.5))".
        return b.Create<ast::ReturnStatement>(
            ret->source,
            b.Call(*conversion, Vector<const ast::Expression*, 1>{ctx.Clone(ret->value)}));
    });

    // The former output structure becomes a plain structure.
    for (const auto& entry : truncated) {
        for (const ast::StructMember* member : entry.key->Declaration()->members) {
            for (const ast::Attribute* attr : member->attributes) {
                // Only interface attributes go; any other attribute stays, as do all members and
                // their order, so existing constructor calls and member accesses still fit.
                if (attr->IsAnyOf<ast::BuiltinAttribute, ast::LocationAttribute,
                                  ast::InterpolateAttribute, ast::InvariantAttribute>()) {
                    ctx.Remove(member->attributes, attr);
                }
            }
        }
    }

    // The replacement callback reads conversion_of by reference, so the clone has to happen while
    // that map is alive.
    return rewrite.CloneAndResolve();
}

}  // namespace lumo::hlsl::writer
