// lumo::spirv::reader::DecomposeStridedMatrix.

#include "lumo/lang/spirv/reader/ast_lower/decompose_strided_matrix.h"

#include <cstdint>
#include <functional>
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
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/struct_member_offset_attribute.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

// Rewrites matrix members of uniform and storage structures whose column stride WGSL cannot
// express. Run scans the structures, gives such members the type of a strided array of column
// vectors, and records them in a map. It then retypes pointer parameters that receive their
// addresses and registers callbacks for the cloning pass. Column accesses index the array
// directly, while whole matrices go through generated conversion functions when loaded or stored.
// The map must be complete before parameters are retyped or anything is cloned, since both look
// members up in it. The stride ends up on array types, the form DecomposeStridedArray works on.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::DecomposeStridedMatrix);

namespace lumo::spirv::reader {

namespace {

/// A matrix type with the column stride one of its members is laid out with.
struct StridedMatrixKey {
    // Distance in bytes from the start of one column to the start of the next.
    uint32_t stride = 0;
    const core::type::Matrix* matrix = nullptr;

    // Matrix types are compared by address, so both keys must come from the same source program.
    bool operator==(const StridedMatrixKey& other) const {
        return stride == other.stride && matrix == other.matrix;
    }
};

struct StridedMatrixKeyHash {
    size_t operator()(const StridedMatrixKey& key) const {
        // Built from the same two fields that equality compares, so equal keys hash alike.
        return std::hash<const void*>()(key.matrix) * 31u + key.stride;
    }
};

using StridedMatrixFns = std::unordered_map<StridedMatrixKey, Symbol, StridedMatrixKeyHash>;

/// How a member is decomposed: its matrices' key, and for an array of matrices the array.
struct Decomposition {
    StridedMatrixKey key;
    // Null for a plain matrix member. Otherwise it is the member's own type, whose direct element
    // is the key's matrix.
    const core::type::Array* array = nullptr;
};

class DecomposeStridedMatrixState {
  public:
    explicit DecomposeStridedMatrixState(const Program& program) : state_(program) {}

    // Returns no program when no uniform or storage structure has a matrix stride, and a program
    // with an error diagnostic for nested arrays of matrices.
    ast::transform::ApplyResult Run() {
        bool has_work = false;
        const StructsByDeclaration structs = FindStructs(state_.src);
        for (const ast::Node* node : state_.src.ASTNodes().Objects()) {
            const auto* s = node->As<ast::Struct>();
            if (s == nullptr) {
                continue;
            }
            auto found = structs.find(s);
            const sem::Struct* str = found != structs.end() ? found->second : nullptr;
            // Only memory shared with the host needs the layout, so structures used in neither
            // address space are skipped and their members stay as they are.
            if (str == nullptr ||
                (!str->AddressSpaceUsage().Contains(core::AddressSpace::kUniform) &&
                 !str->AddressSpaceUsage().Contains(core::AddressSpace::kStorage))) {
                continue;
            }
            for (const core::type::StructMember* member : str->Members()) {
                const ast::StructMember* decl = member->As<sem::StructMember>()->Declaration();
                // Each pass of the loop below overwrites this with the result of the cast, so it
                // is null afterwards unless the loop stopped at a stride.
                const ast::StrideAttribute* stride = nullptr;
                for (const ast::Attribute* attr : decl->attributes) {
                    if ((stride = attr->As<ast::StrideAttribute>()) != nullptr) {
                        break;
                    }
                }
                if (stride == nullptr) {
                    continue;
                }
                const core::type::Type* ty = member->Type();
                // Takes off each array level: for array<array<mat2x2f, 3>, 2> this ends at
                // mat2x2f. Nesting is accepted here because a natural stride needs no new type.
                // Other strides are checked again below.
                while (const auto* arr = ty->As<core::type::Array>()) {
                    ty = arr->ElemType();
                }
                const auto* matrix = ty->As<core::type::Matrix>();
                LUMO_ASSERT(matrix);
                // Set before the stride is examined, since dropping the attributes of a natural
                // stride also changes the program.
                has_work = true;
                // WGSL places columns at multiples of the column vector's alignment: 8 for vec2f,
                // 16 for vec3f and vec4f. A mat2x2f with stride 8 thus keeps its type, and one
                // with stride 16 is decomposed.
                if (stride->stride == matrix->ColumnType()->Align()) {
                    const ast::DisableValidationAttribute* disable_validation = nullptr;
                    for (const ast::Attribute* attr : decl->attributes) {
                        if ((disable_validation = attr->As<ast::DisableValidationAttribute>())) {
                            break;
                        }
                    }
                    LUMO_ASSERT(disable_validation->validation ==
                                ast::DisabledValidation::kIgnoreStrideAttribute);
                    // Both attributes leave together: the second one only told validation to
                    // ignore the stride.
                    ctx().Remove(decl->attributes, stride);
                    ctx().Remove(decl->attributes, disable_validation);
                    continue;
                }
                const StridedMatrixKey key{stride->stride, matrix};
                const auto* arr = member->Type()->As<core::type::Array>();
                // One array level is supported. With a deeper one the array's element is itself an
                // array, not the matrix.
                if (arr != nullptr && !arr->ElemType()->Is<core::type::Matrix>()) {
                    b().Diagnostics().AddError(stride->source)
                        << "custom matrix strides not currently supported on nested arrays of "
                           "matrices";
                    // Ends the transform at the first such member. The builder, with its
                    // diagnostic, becomes the result.
                    return Program(std::move(b()));
                }
                // The new member keeps its name and takes only an offset attribute, so the stride
                // attribute is gone. Writing the offset out, for example 16 for a member at byte
                // 16, keeps it in place whatever the layout of its new type.
                const ast::StructMember* replacement = b().Member(
                    Source{}, b().Ident(ctx().CloneSymbol(decl->name->symbol)),
                    arr != nullptr ? MemberArrayType(key, arr) : ArrayType(key),
                    Vector<const ast::Attribute*, 1>{b().Create<ast::StructMemberOffsetAttribute>(
                        Source{}, b().Expr(Source{}, core::AInt(member->Offset())))});
                ctx().Replace(decl, replacement);
                // The key is the semantic member, which an access expression also leads to. That
                // is how the callbacks recognize the member later.
                decomposed_members_.emplace(member, Decomposition{key, arr});
            }
        }
        if (!has_work) {
            return std::nullopt;
        }
        RetypePointerParameters();
        // The callbacks registered from here on run during CloneAndResolve, after the map is
        // filled. Null leaves a node to the ordinary clone.
        ctx().ReplaceAll(
            [this](const ast::IndexAccessorExpression* expr) -> const ast::Expression* {
                // A column of a matrix element of a decomposed array: an element of the
                // element's strided array, no conversion.
                if (Element(expr->object) != nullptr) {
                    return b().Create<ast::IndexAccessorExpression>(
                        Source{}, ElementRef(expr->object->As<ast::IndexAccessorExpression>()),
                        ctx().Clone(expr->index));
                }
                // Here the index picks a whole matrix out of an array member. When it is loaded,
                // buf.ms[i] becomes arr_to_mat2x2_stride_32(buf.ms[i]). When it is used as a
                // reference, only the access is rebuilt.
                if (const Decomposition* element = Element(expr, /*through_load=*/true)) {
                    const ast::Expression* ref = ElementRef(expr);
                    if (!IsLoad(expr)) {
                        return ref;
                    }
                    return b().Call(ArrToMatFn(element->key),
                                    Vector<const ast::Expression*, 1>{ref});
                }
                // The member must be cloned untransformed below. Otherwise the member callback
                // would turn buf.m into a conversion call, whose value could be read but not
                // written through.
                const Decomposition* whole = Decomposed(expr->object);
                if (whole == nullptr || whole->array != nullptr) {
                    return nullptr;
                }
                // A column is an element of the strided array: no conversion.
                return b().Create<ast::IndexAccessorExpression>(
                    Source{}, ctx().CloneUntransformed(expr->object), ctx().Clone(expr->index));
            });
        // Stores of whole matrices or whole arrays of them: buf.m = v becomes buf.m =
        // mat2x2_stride_32_to_arr(v). The right side is cloned with the callbacks active, so a
        // decomposed member loaded there is first turned back into a matrix. A store to a single
        // column matches neither test, and the index callback rewrites its target.
        ctx().ReplaceAll([this](const ast::AssignmentStatement* assign) -> const ast::Statement* {
            if (const Decomposition* element = Element(assign->lhs)) {
                return b().Create<ast::AssignmentStatement>(
                    Source{}, ElementRef(assign->lhs->As<ast::IndexAccessorExpression>()),
                    b().Call(MatToArrFn(element->key),
                             Vector<const ast::Expression*, 1>{ctx().Clone(assign->rhs)}));
            }
            const Decomposition* whole = Decomposed(assign->lhs);
            if (whole == nullptr) {
                return nullptr;
            }
            // An array member needs the looping function, a single matrix the one that lists its
            // columns.
            const Symbol fn = whole->array != nullptr ? MatArrayToArrFn(*whole)
                                                      : MatToArrFn(whole->key);
            return b().Create<ast::AssignmentStatement>(
                Source{}, ctx().CloneUntransformed(assign->lhs),
                b().Call(fn, Vector<const ast::Expression*, 1>{ctx().Clone(assign->rhs)}));
        });
        // Handles members used as a whole. Uses that need the reference itself, such as a column
        // index, an assignment's target or an address-of, clone the member untransformed and so do
        // not reach this callback for it.
        ctx().ReplaceAll([this](
                             const ast::MemberAccessorExpression* expr) -> const ast::Expression* {
            const Decomposition* whole = Decomposed(expr, /*through_load=*/true);
            if (whole == nullptr) {
                return nullptr;
            }
            if (whole->array != nullptr) {
                // The whole array as a value; references to it keep their expression.
                if (!IsLoad(expr)) {
                    return nullptr;
                }
                return b().Call(ArrToMatArrayFn(*whole),
                                Vector<const ast::Expression*, 1>{ctx().CloneUntransformed(expr)});
            }
            // The load stays inside the call's argument: buf.m becomes
            // arr_to_mat2x2_stride_32(buf.m), where the inner buf.m now yields the strided array.
            const Symbol fn = ArrToMatFn(whole->key);
            return b().Call(fn, Vector<const ast::Expression*, 1>{ctx().CloneUntransformed(expr)});
        });
        ctx().ReplaceAll([this](const ast::UnaryOpExpression* expr) -> const ast::Expression* {
            if (expr->op != core::UnaryOp::kAddressOf) {
                return nullptr;
            }
            // The pointer keeps pointing at the member's memory (or the element's), now the
            // strided array.
            if (Element(expr->expr) != nullptr) {
                return b().AddressOf(ElementRef(expr->expr->As<ast::IndexAccessorExpression>()));
            }
            if (Decomposed(expr->expr) == nullptr) {
                return nullptr;
            }
            // A plain clone would put a conversion call under the address-of, and a call's value
            // has no address.
            return b().AddressOf(ctx().CloneUntransformed(expr->expr));
        });
        return state_.CloneAndResolve();
    }

  private:
    ast::CloneContext& ctx() { return state_.ctx.ctx; }
    ProgramBuilder& b() { return state_.b; }
    const sem::Info& sem() const { return state_.src.Sem(); }

    /// The semantic node of @p expr, the reference it loads when @p through_load.
    const sem::Node* SemOf(const ast::Expression* expr, bool through_load) const {
        // The semantic tree wraps a reference read as a value in a Load node. Without unwrapping
        // it, a loaded member would not look like a member access.
        const sem::Node* node = sem().Get(expr);
        if (through_load) {
            if (const auto* load = node != nullptr ? node->As<sem::Load>() : nullptr) {
                node = load->Reference();
            }
        }
        return node;
    }

    // Tells a use of the value, which needs a conversion, from a use of the reference, which does
    // not.
    bool IsLoad(const ast::Expression* expr) const {
        const sem::Node* node = sem().Get(expr);
        return node != nullptr && node->Is<sem::Load>();
    }

    /// The decomposition of the member @p expr accesses, or null.
    const Decomposition* Decomposed(const ast::Expression* expr, bool through_load = false) {
        const sem::Node* node = SemOf(expr, through_load);
        const auto* access = node != nullptr ? node->As<sem::StructMemberAccess>() : nullptr;
        if (access == nullptr) {
            return nullptr;
        }
        // The result points into the map. It stays valid because no member is added after the scan
        // in Run.
        auto it = decomposed_members_.find(access->Member());
        return it != decomposed_members_.end() ? &it->second : nullptr;
    }

    /// The decomposition of the array member whose matrix element @p expr indexes, or null.
    const Decomposition* Element(const ast::Expression* expr, bool through_load = false) {
        const sem::Node* node = SemOf(expr, through_load);
        const auto* index = node != nullptr ? node->As<sem::IndexAccessorExpression>() : nullptr;
        if (index == nullptr) {
            return nullptr;
        }
        // The indexed object is looked up without unwrapping a load, so only an index into the
        // member's memory matches, not one into a value already read.
        const Decomposition* whole = Decomposed(index->Object()->Declaration());
        // A plain matrix member gives null here: buf.m[1] is a column, while buf.ms[1] is a
        // matrix.
        return whole != nullptr && whole->array != nullptr ? whole : nullptr;
    }

    /// `member[index]` of the element access @p expr, the member left as it is: a reference to
    /// the element's strided array.
    const ast::Expression* ElementRef(const ast::IndexAccessorExpression* expr) {
        // The index is cloned with the callbacks active, since it may itself read a decomposed
        // member.
        return b().Create<ast::IndexAccessorExpression>(
            Source{}, ctx().CloneUntransformed(expr->object), ctx().Clone(expr->index));
    }

    /// A pointer to a decomposed member passed to a function (the row-major column helpers take
    /// one) points at the strided array now: the parameter's type follows.
    void RetypePointerParameters() {
        for (const ast::Node* node : state_.src.ASTNodes().Objects()) {
            // Null for nodes that are not calls, which filters the walk over the whole syntax
            // tree.
            const auto* call = sem().Get<sem::Call>(node);
            if (call == nullptr) {
                continue;
            }
            // Builtins and value constructors have other kinds of target and no declared
            // parameters to change.
            const auto* fn = call->Target()->As<sem::Function>();
            if (fn == nullptr) {
                continue;
            }
            const auto* call_decl = call->Declaration()->As<ast::CallExpression>();
            for (size_t i = 0; i < call_decl->args.Length(); ++i) {
                const auto* unary = call_decl->args[i]->As<ast::UnaryOpExpression>();
                if (unary == nullptr || unary->op != core::UnaryOp::kAddressOf) {
                    continue;
                }
                // A pointer to a matrix member, or to a matrix element of an array member.
                const Decomposition* whole = Decomposed(unary->expr);
                if (whole != nullptr && whole->array != nullptr) {
                    whole = nullptr;
                }
                const Decomposition* found = whole != nullptr ? whole : Element(unary->expr);
                // Arguments that do not point at decomposed memory keep their parameter's type.
                // The index check guards the access to the parameter list below.
                if (found == nullptr || i >= fn->Declaration()->params.Length()) {
                    continue;
                }
                const StridedMatrixKey* key = &found->key;
                const ast::Parameter* param = fn->Declaration()->params[i];
                // A function may be called from several places, but its parameter declaration is
                // replaced only once.
                if (!retyped_parameters_.insert(param).second) {
                    continue;
                }
                const auto* ptr =
                    sem().Get<sem::Variable>(param)->Type()->As<core::type::Pointer>();
                if (ptr == nullptr) {
                    continue;
                }
                const ast::Type array = ArrayType(*key);
                // WGSL allows an access mode in a pointer type only for the storage address space.
                // The result is, for example, ptr<uniform, A> or ptr<storage, A, read_write>,
                // where A is the strided array.
                const ast::Type type =
                    ptr->Access() == core::Access::kUndefined ||
                            ptr->AddressSpace() != core::AddressSpace::kStorage
                        ? b().types.TemplatedTypeExpr("ptr", ptr->AddressSpace(), array)
                        : b().types.TemplatedTypeExpr("ptr", ptr->AddressSpace(), array,
                                                      ptr->Access());
                // Only the type expression is replaced. The parameter keeps its name, and accesses
                // in the body are left as written.
                ctx().Replace(param->type, type.expr);
            }
        }
    }

    /// array<vecR<T>, Cu> with the key's stride.
    ast::Type ArrayType(const StridedMatrixKey& key) {
        const core::type::Type* el = key.matrix->Type();
        const char* el_name = nullptr;
        if (el->Is<core::type::F32>()) {
            el_name = "f32";
        } else if (el->Is<core::type::F16>()) {
            el_name = "f16";
        } else {
            // WGSL matrices hold only f32 or f16 in memory, so no other element type can get here.
            LUMO_UNREACHABLE();
        }
        const ast::Type column =
            b().types.VectorType(b().types.NamedType(el_name), key.matrix->Rows());
        Vector<const ast::Expression*, 2> args{
            column.expr, b().Expr(Source{}, core::u32(key.matrix->Columns()))};
        // The stride is attached to the type's identifier, where DecomposeStridedArray looks for
        // it.
        Vector<const ast::Attribute*, 1> attrs{
            b().Create<ast::StrideAttribute>(Source{}, key.stride)};
        return ast::Type{b().Expr(b().TemplatedIdent(Source{}, b().Sym("array"), args, attrs))};
    }

    /// The array member's new type: @p arr's count and stride, the key's strided array for each
    /// matrix.
    ast::Type MemberArrayType(const StridedMatrixKey& key, const core::type::Array* arr) {
        Vector<const ast::Expression*, 2> args{ArrayType(key).expr};
        // A runtime-sized array has no constant count and is written without one.
        if (auto count = arr->ConstantCount()) {
            args.Push(b().Expr(Source{}, core::u32(*count)));
        }
        // Two strides are in play. For array<mat2x2f, 3> with column stride 32 and array stride
        // 64, the inner array of two columns gets 32 and the outer array of three elements gets
        // 64.
        Vector<const ast::Attribute*, 1> attrs{
            b().Create<ast::StrideAttribute>(Source{}, arr->Stride())};
        return ast::Type{b().Expr(b().TemplatedIdent(Source{}, b().Sym("array"), args, attrs))};
    }

    /// A function converting a whole array member element by element with @p element_fn: from
    /// the member's new type to the logical array (@p to_matrices), or back.
    Symbol ArrayConversionFn(const Decomposition& d, bool to_matrices) {
        // Each direction has its own cache, so a member that is only read gets no function for
        // storing.
        auto& fns = to_matrices ? arr_to_mat_array_fns_ : mat_array_to_arr_fns_;
        if (auto it = fns.find(d.array); it != fns.end()) {
            return it->second;
        }
        const Symbol element_fn = to_matrices ? ArrToMatFn(d.key) : MatToArrFn(d.key);
        const auto count = d.array->ConstantCount();
        // A runtime-sized array can be neither loaded nor assigned as a whole in WGSL, so a
        // conversion always has a count.
        LUMO_ASSERT(count.has_value());
        const Symbol name = b().Symbols().New(to_matrices ? "arr_to_mat_array" : "mat_array_to_arr");
        const Symbol from = b().Symbols().Register("from");
        const Symbol result = b().Symbols().New("result");
        const Symbol i = b().Symbols().New("i");
        // These are lambdas because the types are needed in several places, and each use builds
        // its own type expression.
        auto logical = [&] { return ast::transform::Transform::CreateASTTypeFor(state_.ctx, d.array); };
        auto stored = [&] { return MemberArrayType(d.key, d.array); };
        // For three matrices this builds: for (var i = 0u; i < 3u; i++) { result[i] =
        // element_fn(from[i]); }. Only whole elements are copied, and element_fn deals with the
        // columns.
        const ast::Statement* loop = b().Create<ast::ForLoopStatement>(
            Source{}, b().Decl(b().Var(i, b().Expr(Source{}, core::u32(0)))),
            b().Create<ast::BinaryExpression>(Source{}, core::BinaryOp::kLessThan, b().Expr(i),
                                              b().Expr(Source{}, core::u32(*count))),
            b().Create<ast::IncrementDecrementStatement>(Source{}, b().Expr(i), /*inc=*/true),
            b().Block(Vector<const ast::Statement*, 1>{
                static_cast<const ast::Statement*>(b().Create<ast::AssignmentStatement>(
                    Source{},
                    b().Create<ast::IndexAccessorExpression>(Source{}, b().Expr(result),
                                                             b().Expr(i)),
                    b().Call(element_fn, Vector<const ast::Expression*, 1>{
                                             b().Create<ast::IndexAccessorExpression>(
                                                 Source{}, b().Expr(from), b().Expr(i))})))}),
            Vector<const ast::Attribute*, 1>{});
        Vector<const ast::Statement*, 3> body;
        // The result is a var because the loop fills it element by element through a runtime
        // index.
        body.Push(b().Decl(b().Var(result, to_matrices ? logical() : stored())));
        body.Push(loop);
        body.Push(b().Return(b().Expr(result)));
        // The parameter has the type converted from and the return value the type converted to, so
        // the two swap with the direction.
        b().Func(name,
                 Vector<const ast::Parameter*, 1>{
                     b().Param(from, to_matrices ? stored() : logical())},
                 to_matrices ? logical() : stored(), std::move(body));
        // Later loads or stores of the same array type reuse this function.
        fns.emplace(d.array, name);
        return name;
    }
    // Called for loads of a whole array member.
    Symbol ArrToMatArrayFn(const Decomposition& d) { return ArrayConversionFn(d, true); }
    // Called for assignments to a whole array member.
    Symbol MatArrayToArrFn(const Decomposition& d) { return ArrayConversionFn(d, false); }

    // Columns come first, as in WGSL type names: a mat4x3 with stride 32 gives "4x3_stride_32".
    std::string KeyText(const StridedMatrixKey& key) const {
        return std::to_string(key.matrix->Columns()) + "x" + std::to_string(key.matrix->Rows()) +
               "_stride_" + std::to_string(key.stride);
    }

    /// mat<C>x<R>_stride_<S>_to_arr(m) -> array of the columns m[0u] ... m[C-1].
    Symbol MatToArrFn(const StridedMatrixKey& key) {
        // The function is made at the first store that needs it and reused for each later one with
        // the same key.
        if (auto it = mat_to_arr_fns_.find(key); it != mat_to_arr_fns_.end()) {
            return it->second;
        }
        // A fresh symbol, so a user function that already has this name does not clash with it.
        const Symbol name = b().Symbols().New("mat" + KeyText(key) + "_to_arr");
        const Symbol m = b().Symbols().Register("m");
        Vector<const ast::Expression*, 4> columns;
        // Indexing a matrix gives a column, so m[0u] and m[1u] of a mat2x2f are the two elements
        // of the new array.
        for (uint32_t c = 0; c < key.matrix->Columns(); ++c) {
            columns.Push(b().Create<ast::IndexAccessorExpression>(
                Source{}, b().Expr(m), b().Expr(Source{}, core::u32(c))));
        }
        // The constructed type carries the stride, so it matches the member's new type in the
        // assignment that uses it.
        const ast::Expression* value = b().Call(ArrayType(key).expr, std::move(columns));
        b().Func(name,
                 Vector<const ast::Parameter*, 1>{b().Param(
                     m, ast::transform::Transform::CreateASTTypeFor(state_.ctx, key.matrix))},
                 ArrayType(key), Vector<const ast::Statement*, 1>{b().Return(value)});
        mat_to_arr_fns_.emplace(key, name);
        return name;
    }

    /// arr_to_mat<C>x<R>_stride_<S>(arr) -> matCxR(arr[0u], ..., arr[C-1]).
    Symbol ArrToMatFn(const StridedMatrixKey& key) {
        if (auto it = arr_to_mat_fns_.find(key); it != arr_to_mat_fns_.end()) {
            return it->second;
        }
        const Symbol name = b().Symbols().New("arr_to_mat" + KeyText(key));
        const Symbol arr = b().Symbols().Register("arr");
        Vector<const ast::Expression*, 4> columns;
        // Each array element is one column vector, and the matrix constructor takes them in the
        // same order.
        for (uint32_t c = 0; c < key.matrix->Columns(); ++c) {
            columns.Push(b().Create<ast::IndexAccessorExpression>(
                Source{}, b().Expr(arr), b().Expr(Source{}, core::u32(c))));
        }
        const ast::Expression* value =
            b().Call(ast::transform::Transform::CreateASTTypeFor(state_.ctx, key.matrix).expr,
                     std::move(columns));
        // The array is passed by value: the caller's argument loads the member, and the function
        // touches no buffer memory itself.
        b().Func(name, Vector<const ast::Parameter*, 1>{b().Param(arr, ArrayType(key))},
                 ast::transform::Transform::CreateASTTypeFor(state_.ctx, key.matrix),
                 Vector<const ast::Statement*, 1>{b().Return(value)});
        arr_to_mat_fns_.emplace(key, name);
        return name;
    }

    ast::transform::ProgramRewriteState state_;
    // Filled by the scan in Run and only read afterwards. Members with a natural stride are not in
    // it.
    std::unordered_map<const core::type::StructMember*, Decomposition> decomposed_members_;
    // This cache and the next are keyed by the source program's array type, one for loads and one
    // for stores.
    std::unordered_map<const core::type::Array*, Symbol> arr_to_mat_array_fns_;
    std::unordered_map<const core::type::Array*, Symbol> mat_array_to_arr_fns_;
    // Parameters that have been considered already, so that a second call of the same function
    // does not replace the type again.
    std::unordered_set<const ast::Parameter*> retyped_parameters_;
    // The stride is part of the key, so one matrix type laid out with strides 16 and 32 gets a
    // separate function for each.
    StridedMatrixFns mat_to_arr_fns_;
    StridedMatrixFns arr_to_mat_fns_;
};

}  // namespace

DecomposeStridedMatrix::DecomposeStridedMatrix() = default;
DecomposeStridedMatrix::~DecomposeStridedMatrix() = default;

ast::transform::ApplyResult DecomposeStridedMatrix::Apply(const Program& program,
                                                          const ast::transform::DataMap&,
                                                          ast::transform::DataMap&) const {
    // The state, with its caches of generated functions, lives for one program only.
    return DecomposeStridedMatrixState(program).Run();
}

}  // namespace lumo::spirv::reader
