// lumo::spirv::reader::TransposeRowMajor.

#include "lumo/lang/spirv/reader/ast_lower/transpose_row_major.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/spirv/reader/ast_lower/struct_lookup.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/row_major_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/utils/ice/ice.h"

// Stores row-major matrix members transposed while the rest of the shader keeps working with the
// logical matrices. FindRowMajorMembers first changes the member declarations and records the
// members; WalkAccesses then follows references into them and hands each finished access to
// RewriteLoad or RewriteStore, and structure constructors to RewriteConstructor. Whole matrices go
// through transpose, while columns and arrays go through helper functions generated on first need
// and cached by type. The member set must be complete before the walk, because every access is
// tested against it.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::TransposeRowMajor);

namespace lumo::spirv::reader {

namespace {

// kLoad converts from the stored form to the logical one, kStore from the logical form to the
// stored one.
enum class TransposeDirection { kLoad, kStore };

class TransposeRowMajorState {
  public:
    explicit TransposeRowMajorState(const Program& program) : state_(program) {}

    // The order is fixed: the walk recognizes accesses by the members collected first. With none
    // collected, no program is returned and the walk is skipped.
    ast::transform::ApplyResult Run() {
        FindRowMajorMembers();
        if (row_major_members_.empty()) {
            return std::nullopt;
        }
        WalkAccesses();
        return state_.CloneAndResolve();
    }

  private:
    ast::CloneContext& ctx() { return state_.ctx.ctx; }
    ProgramBuilder& b() { return state_.b; }
    // This is the source program's information, so types seen during the walk stay logical even
    // after a member's declaration has been replaced in the output.
    const sem::Info& sem() const { return state_.src.Sem(); }

    ast::Type AstType(const core::type::Type* ty) {
        return ast::transform::Transform::CreateASTTypeFor(state_.ctx, ty);
    }
    const ast::Expression* Index(const ast::Expression* object, const ast::Expression* index) {
        return b().Create<ast::IndexAccessorExpression>(Source{}, object, index);
    }
    // Transposing is its own inverse, so this one call serves loads and stores alike: a mat2x3
    // becomes a mat3x2 and the other way round. Only the array helpers need a direction.
    const ast::Expression* Transpose(const ast::Expression* value) {
        return b().Call("transpose", Vector<const ast::Expression*, 1>{value});
    }
    /// `(*p)`: the helpers index the matrix through an explicit dereference, so that the later
    /// transforms, which see no pointers once SimplifyPointers ran, meet references only.
    const ast::Expression* Deref(Symbol p) {
        return b().Unary(core::UnaryOp::kIndirection, b().Expr(p));
    }
    // The column helpers take a u32 index, while the shader may index with an i32; the explicit
    // conversion accepts both.
    const ast::Expression* U32(const ast::Expression* value) {
        return b().Call("u32", Vector<const ast::Expression*, 1>{value});
    }

    // Gives each row-major member of a structure used in uniform or storage memory its transposed
    // type, and records the member for the walk. A structure used only in other address spaces
    // keeps its declaration, and accesses to it are left alone.
    void FindRowMajorMembers() {
        const StructsByDeclaration structs = FindStructs(state_.src);
        for (const ast::TypeDecl* decl : state_.src.AST().TypeDecls()) {
            const auto* s = decl->As<ast::Struct>();
            if (s == nullptr) {
                continue;
            }
            // The lookup can fail, because FindStructs lists only structures that a type
            // expression names; the null pointer then takes the skip below.
            auto found = structs.find(s);
            const sem::Struct* str = found != structs.end() ? found->second : nullptr;
            // Only host-shareable memory has a layout to honour.
            if (str == nullptr ||
                (!str->AddressSpaceUsage().Contains(core::AddressSpace::kUniform) &&
                 !str->AddressSpaceUsage().Contains(core::AddressSpace::kStorage))) {
                continue;
            }
            for (const core::type::StructMember* member : str->Members()) {
                const auto* member_decl = member->As<sem::StructMember>()->Declaration();
                const ast::Attribute* row_major = nullptr;
                for (const ast::Attribute* attr : member_decl->attributes) {
                    if (attr->Is<ast::RowMajorAttribute>()) {
                        row_major = attr;
                        break;
                    }
                }
                if (row_major == nullptr) {
                    continue;
                }
                const ast::Type stored = TransposedType(member->Type());
                // The attribute is removed before the list is cloned so that the new member does
                // not carry it again. The member's other attributes are kept.
                ctx().Remove(member_decl->attributes, row_major);
                auto attrs = ctx().Clone(member_decl->attributes);
                // Keeping the name lets the existing member accesses resolve against the replaced
                // declaration.
                const Symbol name = ctx().CloneSymbol(member_decl->name->symbol);
                ctx().Replace(member_decl,
                              b().Member(Source{}, b().Ident(name), stored, std::move(attrs)));
                // The key is the semantic member, the same object that member accesses and the
                // structure's member list refer to, so both can be tested against this set.
                row_major_members_.insert(member);
            }
        }
    }

    /// Visits the nodes in creation order, which meets each access chain from the inside out and
    /// each assignment after both its sides: `pending_` holds the outermost reference into a
    /// row-major member that nothing has consumed yet.
    void WalkAccesses() {
        for (const ast::Node* node : state_.src.ASTNodes().Objects()) {
            if (const auto* assign = node->As<ast::AssignmentStatement>()) {
                const auto* lhs = sem().Get<sem::ValueExpression>(assign->lhs);
                // The erase both tests and consumes: it succeeds only if the left side ends a
                // chain into a row-major member. The null check covers a left side with no value,
                // as in a phony assignment.
                if (lhs != nullptr && pending_.erase(lhs) != 0) {
                    RewriteStore(assign, lhs);
                }
            }
            const auto* expr = sem().Get<sem::ValueExpression>(node);
            if (expr == nullptr) {
                continue;
            }
            const sem::ValueExpression* found = expr;
            // A load shares its AST node with the reference it reads, and the table returns the
            // load. Unwrapping it exposes the access, which has to enter pending_ before the load
            // check further down can consume it.
            if (const auto* load = expr->As<sem::Load>()) {
                found = load->Reference();
            }
            if (const auto* access = found->As<sem::AccessorExpression>()) {
                const auto* member_access = access->As<sem::StructMemberAccess>();
                if (member_access != nullptr &&
                    row_major_members_.count(member_access->Member()) != 0) {
                    // A reference waits in pending_, since an index or swizzle may follow and only
                    // the last access tells how much is read or written. For s.a[1][2].y the
                    // pending entry moves from s.a to s.a[1], then s.a[1][2], then the whole
                    // expression.
                    if (member_access->Type()->Is<core::type::MemoryView>()) {
                        pending_.insert(member_access);
                    } else {
                        // A member of a structure value: the value holds the stored form.
                        const ast::Expression* decl = member_access->Declaration();
                        // The clone is taken before the replacement is registered, so that the new
                        // call wraps the original access and not itself. Later indexing of the
                        // result needs no change, because the replacement already yields the
                        // logical value.
                        const ast::Expression* value = ctx().Clone(decl);
                        if (const auto* arr = member_access->Type()->As<core::type::Array>()) {
                            ctx().Replace(decl,
                                          b().Call(TransposeArrayFn(arr, TransposeDirection::kLoad),
                                                   Vector<const ast::Expression*, 1>{value}));
                        } else {
                            ctx().Replace(decl, Transpose(value));
                        }
                    }
                } else if (pending_.erase(access->Object()) != 0) {
                    pending_.insert(access);
                }
            }
            if (const auto* load = expr->As<sem::Load>()) {
                if (pending_.erase(load->Reference()) != 0) {
                    RewriteLoad(load);
                }
            }
            // Arguments are created before their call, so their own loads have been rewritten by
            // the time the constructor converts them.
            if (const auto* call = expr->As<sem::Call>()) {
                RewriteConstructor(call);
            }
        }
    }

    /// A structure value constructor with one argument per member takes logical values: the
    /// arguments of row-major members are converted to the stored form. Other calls returning
    /// such a structure (user functions) already return it stored.
    void RewriteConstructor(const sem::Call* call) {
        if (!call->Target()->Is<sem::ValueConstructor>()) {
            return;
        }
        const auto* str = call->Type()->As<core::type::Struct>();
        // A constructor without arguments also leaves here: its members are all zero, and a zero
        // matrix is the same in both forms.
        if (str == nullptr || call->Arguments().Length() != str->Members().Length()) {
            return;
        }
        for (const core::type::StructMember* member : str->Members()) {
            if (row_major_members_.count(member) == 0) {
                continue;
            }
            // Constructor arguments are positional, so the member's index selects the argument
            // that fills it.
            const ast::Expression* arg = call->Arguments()[member->Index()]->Declaration();
            const ast::Expression* value = ctx().Clone(arg);
            if (const auto* arr = member->Type()->As<core::type::Array>()) {
                ctx().Replace(arg, b().Call(TransposeArrayFn(arr, TransposeDirection::kStore),
                                            Vector<const ast::Expression*, 1>{value}));
            } else {
                ctx().Replace(arg, Transpose(value));
            }
        }
    }

    // Picks the rewrite by the type of the value written, which shows how deep the access goes: an
    // array or matrix is converted as a whole, a column is spread over several stored columns, and
    // a scalar only needs its two indices exchanged.
    void RewriteStore(const ast::AssignmentStatement* assign, const sem::ValueExpression* lhs) {
        const core::type::Type* rhs_type = sem().Get<sem::ValueExpression>(assign->rhs)->Type();
        rhs_type = rhs_type->UnwrapRef();
        if (const auto* arr = rhs_type->As<core::type::Array>()) {
            ctx().Replace(assign->rhs,
                          b().Call(TransposeArrayFn(arr, TransposeDirection::kStore),
                                   Vector<const ast::Expression*, 1>{ctx().Clone(assign->rhs)}));
        } else if (rhs_type->Is<core::type::Matrix>()) {
            // The walk reaches an assignment after both sides, so cloning the right side also
            // picks up rewrites of loads inside it.
            ctx().Replace(assign->rhs, Transpose(ctx().Clone(assign->rhs)));
        } else if (rhs_type->Is<core::type::Vector>()) {
            const auto* col_access = lhs->As<sem::IndexAccessorExpression>();
            LUMO_ASSERT(col_access);
            const auto* col = col_access;
            const auto* col_decl = col->Declaration()->As<ast::IndexAccessorExpression>();
            // A logical column is not contiguous in the stored matrix, so no single assignment can
            // write it. The whole statement becomes a call taking a pointer to the matrix, the
            // column index and the new column.
            const Symbol fn = StoreColumnFn(col->Object()->Type());
            ctx().Replace(
                assign, b().CallStmt(b().Call(
                            fn, Vector<const ast::Expression*, 3>{
                                    b().AddressOf(ctx().Clone(col_decl->object)),
                                    U32(ctx().Clone(col_decl->index)), ctx().Clone(assign->rhs)})));
        } else if (rhs_type->Is<core::type::Scalar>()) {
            // A scalar is the same in both forms, so the right side stays and only the place
            // written changes.
            ctx().Replace(assign->lhs, TransposedElementAccess(lhs));
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << rhs_type->TypeInfo().name;
        }
    }

    // Mirrors RewriteStore for reads, choosing by the loaded type. Arrays and matrices are loaded
    // in stored form and then converted, while a column or scalar is fetched directly, without
    // loading the whole matrix.
    void RewriteLoad(const sem::Load* load) {
        const ast::Expression* decl = load->Declaration();
        const sem::ValueExpression* ref = load->Reference();
        const core::type::Type* type = load->Type();
        if (const auto* arr = type->As<core::type::Array>()) {
            ctx().Replace(decl, b().Call(TransposeArrayFn(arr, TransposeDirection::kLoad),
                                         Vector<const ast::Expression*, 1>{ctx().Clone(decl)}));
        } else if (type->Is<core::type::Matrix>()) {
            ctx().Replace(decl, Transpose(ctx().Clone(decl)));
        } else if (type->Is<core::type::Vector>()) {
            const auto* col_access = ref->As<sem::IndexAccessorExpression>();
            LUMO_ASSERT(col_access);
            const auto* col = col_access;
            const auto* col_decl = col->Declaration()->As<ast::IndexAccessorExpression>();
            // The helper is chosen by the type of the matrix reference, the object being indexed,
            // and not by the column's own type: its pointer parameter depends on the address space
            // and access mode.
            const Symbol fn = LoadColumnFn(col->Object()->Type());
            ctx().Replace(decl, b().Call(fn, Vector<const ast::Expression*, 2>{
                                                 b().AddressOf(ctx().Clone(col_decl->object)),
                                                 U32(ctx().Clone(col_decl->index))}));
        } else if (type->Is<core::type::Scalar>()) {
            ctx().Replace(decl, TransposedElementAccess(ref));
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << type->TypeInfo().name;
        }
    }

    /// m[c][r] (or m[c].y) of the logical matrix: m[r][c] of the stored one.
    const ast::Expression* TransposedElementAccess(const sem::ValueExpression* row) {
        const auto* row_access = row->As<sem::AccessorExpression>();
        LUMO_ASSERT(row_access);
        const auto* col_access = row_access->Object()->As<sem::IndexAccessorExpression>();
        LUMO_ASSERT(col_access);
        const auto* col = col_access;
        const ast::Expression* row_index = nullptr;
        if (const auto* index = row_access->As<sem::IndexAccessorExpression>()) {
            row_index =
                ctx().Clone(index->Declaration()->As<ast::IndexAccessorExpression>()->index);
        } else if (const auto* swizzle = row_access->As<sem::Swizzle>()) {
            // The row now selects a stored column, which WGSL can only do by index, so the
            // component letter is turned into its number. The access yields a scalar, so the first
            // swizzle index is the only one.
            row_index = b().Expr(Source{}, core::u32(swizzle->Indices()[0]));
        } else {
            LUMO_UNREACHABLE();
        }
        const auto* col_decl = col->Declaration()->As<ast::IndexAccessorExpression>();
        return Index(Index(ctx().Clone(col_decl->object), row_index), ctx().Clone(col_decl->index));
    }

    /// The stored form of a row-major member's type: matRxC for matCxR, element by element for
    /// arrays, which keep the logical array's stride.
    ast::Type TransposedType(const core::type::Type* ty) {
        if (const auto* mat = ty->As<core::type::Matrix>()) {
            // The matrix type takes columns before rows, so passing rows first performs the swap:
            // mat2x3 has 2 columns and 3 rows and becomes mat3x2.
            return b().types.MatrixType(Source{}, AstType(mat->Type()), mat->Rows(),
                                        mat->Columns());
        }
        if (const auto* arr = ty->As<core::type::Array>()) {
            const ast::Type el = TransposedType(arr->ElemType());
            Vector<const ast::Expression*, 2> args{el.expr};
            // A runtime-sized array has no count and is written without one, so it stays
            // runtime-sized in the stored form.
            if (auto count = arr->ConstantCount()) {
                args.Push(b().Expr(Source{}, core::u32(*count)));
            }
            // Without the attribute the stride would follow the transposed element. An array of
            // mat2x3<f32> normally has a stride of 32 bytes, but mat3x2<f32> takes only 24, so
            // later elements would be read from the wrong offsets.
            Vector<const ast::Attribute*, 1> attrs{
                b().Create<ast::StrideAttribute>(Source{}, arr->Stride())};
            return ast::Type{b().Expr(b().TemplatedIdent(Source{}, b().Sym("array"), args, attrs))};
        }
        LUMO_UNREACHABLE();
        return {};
    }

    /// ptr<A, matRxC<T>[, M]> to the stored matrix behind a reference to matCxR<T>.
    ast::Type StoredMatrixPointer(const core::type::Reference* ref) {
        const ast::Type stored = TransposedType(ref->StoreType());
        // WGSL allows an access mode in a pointer type only for storage, so it is left out for the
        // other address spaces.
        if (ref->AddressSpace() == core::AddressSpace::kStorage &&
            ref->Access() != core::Access::kUndefined) {
            return b().types.TemplatedTypeExpr("ptr", ref->AddressSpace(), stored, ref->Access());
        }
        return b().types.TemplatedTypeExpr("ptr", ref->AddressSpace(), stored);
    }

    // Returns the logical matrix type behind a reference, and insists that the type is a reference
    // to a matrix. Both column helpers size their bodies from it.
    const core::type::Matrix* ColumnHelperMatrix(const core::type::Type* ty) {
        const auto* ref_type = ty->As<core::type::Reference>();
        LUMO_ASSERT(ref_type);
        const auto* matrix_type = ref_type->StoreType()->As<core::type::Matrix>();
        LUMO_ASSERT(matrix_type);
        return matrix_type;
    }

    // Returns the helper that gathers one logical column, generating it on first use. For a mat2x3
    // stored as mat3x2 it returns the vec3 of (*from)[0][idx], (*from)[1][idx] and
    // (*from)[2][idx]. Passing the index as a parameter means the caller's expression is evaluated
    // once, although the body uses it for every row.
    Symbol LoadColumnFn(const core::type::Type* ty) {
        const core::type::Matrix* mat = ColumnHelperMatrix(ty);
        const auto* ref = ty->As<core::type::Reference>();
        if (auto it = load_column_fns_.find(ref); it != load_column_fns_.end()) {
            return it->second;
        }
        const Symbol name = b().Symbols().New("lumo_load_row_major_column");
        // Register may return the same symbol for each helper, which works because a parameter is
        // visible only in its own function. The function name needs New, since it shares the
        // module scope with the shader's names.
        const Symbol from = b().Symbols().Register("lumo_from");
        const Symbol idx = b().Symbols().Register("lumo_idx");
        Vector<const ast::Expression*, 4> columns;
        // The logical row count equals the number of stored columns, so k runs over the stored
        // columns while idx stays fixed.
        for (uint32_t k = 0; k < mat->Rows(); ++k) {
            columns.Push(
                Index(Index(Deref(from), b().Expr(Source{}, core::AInt(k))), b().Expr(idx)));
        }
        const ast::Type col_type = AstType(mat->ColumnType());
        Vector<const ast::Statement*, 1> body;
        body.Push(b().Return(b().Call(AstType(mat->ColumnType()).expr, std::move(columns))));
        b().Func(name,
                 Vector<const ast::Parameter*, 2>{b().Param(from, StoredMatrixPointer(ref)),
                                                  b().Param(idx, b().types.TypeU32())},
                 col_type, std::move(body));
        load_column_fns_.emplace(ref, name);
        return name;
    }

    // The counterpart of LoadColumnFn: it scatters a logical column over the stored matrix. For a
    // mat2x3 the body is three assignments, with (*to)[k][idx] receiving col[k] for k from 0 to 2;
    // the other logical column is not touched.
    Symbol StoreColumnFn(const core::type::Type* ty) {
        const core::type::Matrix* mat = ColumnHelperMatrix(ty);
        const auto* ref = ty->As<core::type::Reference>();
        // The caches are keyed by reference type, so the same matrix type in uniform and in
        // storage memory gets separate helpers with matching pointer parameters.
        if (auto it = store_column_fns_.find(ref); it != store_column_fns_.end()) {
            return it->second;
        }
        const Symbol name = b().Symbols().New("lumo_store_row_major_column");
        const Symbol to = b().Symbols().Register("lumo_to");
        const Symbol idx = b().Symbols().Register("lumo_idx");
        const Symbol col = b().Symbols().Register("lumo_col");
        Vector<const ast::Statement*, 4> body;
        for (uint32_t k = 0; k < mat->Rows(); ++k) {
            body.Push(b().Create<ast::AssignmentStatement>(
                Source{}, Index(Index(Deref(to), b().Expr(Source{}, core::AInt(k))), b().Expr(idx)),
                Index(b().Expr(col), b().Expr(Source{}, core::AInt(k)))));
        }
        b().Func(name,
                 Vector<const ast::Parameter*, 3>{b().Param(to, StoredMatrixPointer(ref)),
                                                  b().Param(idx, b().types.TypeU32()),
                                                  b().Param(col, AstType(mat->ColumnType()))},
                 ast::Type{}, std::move(body));
        store_column_fns_.emplace(ref, name);
        return name;
    }

    // Returns a function that converts a whole array element by element. For nested arrays it
    // recurses, so array<array<mat2x3, 2>, 4> yields a helper for the inner array and an outer one
    // calling it four times, and the transposing itself happens at the innermost level.
    Symbol TransposeArrayFn(const core::type::Array* arr, TransposeDirection direction) {
        auto& fns = direction == TransposeDirection::kLoad ? load_array_fns_ : store_array_fns_;
        if (auto it = fns.find(arr); it != fns.end()) {
            return it->second;
        }
        // The inner helper comes first in the module.
        Symbol inner;
        if (const auto* inner_arr = arr->ElemType()->As<core::type::Array>()) {
            inner = TransposeArrayFn(inner_arr, direction);
        } else {
            LUMO_ASSERT(arr->ElemType()->Is<core::type::Matrix>());
        }
        // Whole values of runtime-sized arrays cannot be loaded or stored.
        const auto count = arr->ConstantCount();
        LUMO_ASSERT(count.has_value());

        const Symbol name = b().Symbols().New("lumo_transpose_array");
        const Symbol from = b().Symbols().Register("lumo_from");
        const Symbol result = b().Symbols().New("lumo_result");
        const Symbol i = b().Symbols().New("i");
        // The two type lambdas swap roles with the direction. Each call builds new type nodes,
        // which matters for the return type: it is used for the result variable and again in the
        // function's signature.
        auto param_type = [&] {
            return direction == TransposeDirection::kLoad ? TransposedType(arr) : AstType(arr);
        };
        auto return_type = [&] {
            return direction == TransposeDirection::kLoad ? AstType(arr) : TransposedType(arr);
        };
        const ast::Expression* element = Index(b().Expr(from), b().Expr(i));
        const ast::Expression* converted =
            inner.IsValid() ? b().Call(inner, Vector<const ast::Expression*, 1>{element})
                            : Transpose(element);
        // For four matrices the generated loop runs i from 0u while i is below 4u and assigns
        // result[i] the converted from[i].
        const ast::Statement* loop = b().Create<ast::ForLoopStatement>(
            Source{}, b().Decl(b().Var(i, b().Expr(Source{}, core::u32(0)))),
            b().Create<ast::BinaryExpression>(Source{}, core::BinaryOp::kLessThan, b().Expr(i),
                                              b().Expr(Source{}, core::u32(*count))),
            b().Create<ast::IncrementDecrementStatement>(Source{}, b().Expr(i),
                                                         /*inc=*/true),
            b().Block(Vector<const ast::Statement*, 1>{
                static_cast<const ast::Statement*>(b().Create<ast::AssignmentStatement>(
                    Source{}, Index(b().Expr(result), b().Expr(i)), converted))}),
            Vector<const ast::Attribute*, 1>{});
        Vector<const ast::Statement*, 3> body;
        body.Push(b().Decl(b().Var(result, return_type())));
        body.Push(loop);
        body.Push(b().Return(b().Expr(result)));
        b().Func(name, Vector<const ast::Parameter*, 1>{b().Param(from, param_type())},
                 return_type(), std::move(body));
        fns.emplace(arr, name);
        return name;
    }

    ast::transform::ProgramRewriteState state_;
    std::unordered_map<const core::type::Reference*, Symbol> load_column_fns_;
    std::unordered_map<const core::type::Reference*, Symbol> store_column_fns_;
    // Two maps are needed because the logical array type is the key in both directions, while the
    // generated functions have opposite parameter and return types.
    std::unordered_map<const core::type::Array*, Symbol> load_array_fns_;
    std::unordered_map<const core::type::Array*, Symbol> store_array_fns_;
    // Filled by FindRowMajorMembers and only read afterwards.
    std::unordered_set<const core::type::StructMember*> row_major_members_;
    std::unordered_set<const sem::ValueExpression*> pending_;
};

}  // namespace

TransposeRowMajor::TransposeRowMajor() = default;
TransposeRowMajor::~TransposeRowMajor() = default;

ast::transform::ApplyResult TransposeRowMajor::Apply(const Program& program,
                                                     const ast::transform::DataMap&,
                                                     ast::transform::DataMap&) const {
    // Each call works on its own state object, so the caches and pending accesses of one program
    // do not reach the next.
    return TransposeRowMajorState(program).Run();
}

}  // namespace lumo::spirv::reader
