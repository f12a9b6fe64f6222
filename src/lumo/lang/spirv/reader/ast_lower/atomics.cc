// lumo::spirv::reader::Atomics.

#include "lumo/lang/spirv/reader/ast_lower/atomics.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/spirv/reader/ast_lower/struct_lookup.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/unique_vector.h"

// Turns calls of stub functions that stand for SPIR-V atomics into WGSL atomic builtins, and
// retypes the memory those calls reach. Run first swaps the calls and queues their memory
// operands, then follows the queued expressions back to their variables, noting which variables to
// retype and which structures need an atomic copy. Plain loads and stores of the same memory are
// rewritten last, since that step relies on the finished notes. The edits are registered on one
// clone context, and the new program comes from cloning and resolving at the end.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::Atomics);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::Atomics::Stub);

namespace lumo::spirv::reader {

namespace {

/// A structure type that holds memory an atomic reaches: the copy with atomic members.
struct AtomicStructFork {
    // Invalid until ForkFor names the fork, which is how a new map entry is recognized.
    Symbol name;
    // Positions of the members to retype; the others are cloned with their plain types.
    std::unordered_set<uint32_t> atomic_member_indices;
};

// Compares the type info itself, so a class derived from T does not match, as it would with Is or
// As. Null gives false.
template <typename T>
bool IsExactly(const core::type::Type* ty) {
    return ty != nullptr && &ty->TypeInfo() == &TypeInfo::Of<T>();
}

// Holds the working state of one run over one program; the maps below describe the source program,
// not the clone.
class AtomicsState {
  public:
    explicit AtomicsState(const Program& program) : state_(program) {}

    ast::transform::ApplyResult Run() {
        bool made_change = false;
        for (const ast::Function* fn : state_.src.AST().Functions()) {
            const Atomics::Stub* stub = nullptr;
            for (const ast::Attribute* attr : fn->attributes) {
                if ((stub = attr->As<Atomics::Stub>()) != nullptr) {
                    break;
                }
            }
            if (stub == nullptr) {
                continue;
            }
            // The calls are replaced before the stub is removed, so the clone keeps no call to a
            // function that is gone.
            ReplaceStubCalls(fn, stub->builtin);
            ctx().Remove(state_.src.AST().GlobalDeclarations(), fn);
            made_change = true;
        }
        if (!made_change) {
            // Without a stub there is no atomic to place, and the empty result reports that
            // nothing changed.
            return std::nullopt;
        }
        // The list grows while it is walked: each step adds the objects and initializers it
        // reaches.
        for (size_t i = 0; i < pending_.Length(); ++i) {
            // An operand may be wrapped in a load; the trace needs the expression beneath it,
            // which names the memory.
            TraceToRoot(pending_[i]->StripLoad());
        }
        // The trace must be finished here: AddFork reads the member indices, and an index recorded
        // later would leave that member plain.
        if (!struct_forks_.empty()) {
            structs_ = FindStructs(state_.src);
            ctx().ReplaceAll(
                [this](const ast::Struct* s) -> const ast::Struct* { return AddFork(s); });
        }
        ReplaceLoadsAndStores();
        return state_.CloneAndResolve();
    }

  private:
    ast::CloneContext& ctx() { return state_.ctx.ctx; }
    ProgramBuilder& b() { return state_.b; }

    // Rewrites the calls of one stub. With a stub for an atomic add, for instance, a call f(x, 1)
    // becomes atomicAdd(&x, 1).
    void ReplaceStubCalls(const ast::Function* fn, wgsl::BuiltinFn builtin) {
        const auto* sem_fn = state_.src.Sem().Get<sem::Function>(fn);
        for (const sem::Call* call : sem_fn->CallSites()) {
            const auto* call_expr = call->Declaration()->As<ast::CallExpression>();
            // Cloned now: the builtin call takes the argument values as they are, the memory
            // operand becomes its address.
            Vector<const ast::Expression*, 8> args = ctx().Clone(call_expr->args);
            args[0] = b().AddressOf(args[0]);
            const ast::CallExpression* replacement = b().Call(b().Expr(builtin), args);
            // The call moves into a let ahead of its statement, and the original call expression
            // becomes a use of that let: r = f(x, a, c) turns into let old_value =
            // atomicCompareExchangeWeak(&x, a, c).old_value; r = old_value. The symbol is made
            // anew for each call, so several in one block do not clash.
            if (builtin == wgsl::BuiltinFn::kAtomicCompareExchangeWeak) {
                // SPIR-V's compare-exchange gives the old value; WGSL's a structure holding it.
                const Symbol old_value = b().Symbols().New("old_value");
                const ast::Statement* decl =
                    b().Decl(b().Let(old_value, b().MemberAccessor(replacement, "old_value")));
                const sem::Statement* stmt = call->Stmt();
                const auto* block =
                    stmt->NearestBlockStatement()->Declaration()->As<ast::BlockStatement>();
                ctx().InsertBefore(block->statements, stmt->Declaration(), decl);
                ctx().Replace(call_expr, b().Expr(old_value));
            } else {
                ctx().Replace(call_expr, replacement);
            }
            // The source expression is queued, not its clone, because the trace reads the semantic
            // info of the source program.
            pending_.Add(call->Arguments()[0]);
        }
    }

    // Takes one step from an expression towards the variable that holds its memory and queues what
    // comes next. For s.a[i] the index queues s.a, the member access records a in the fork of s's
    // structure and queues s, and the variable s then has its declared type replaced.
    void TraceToRoot(const sem::Expression* e) {
        if (e == nullptr) {
            return;
        }
        const sem::Info& sem = state_.src.Sem();
        if (const auto* user = e->As<sem::VariableUser>()) {
            const sem::Variable* v = user->Variable();
            const ast::Variable* d = v->Declaration();
            // The insert keeps a variable reached by several atomics from being retyped twice. One
            // without a declared type is not recorded: its type follows from its initializer,
            // which is queued below.
            if (d->type != nullptr && retyped_variables_.insert(v).second) {
                ctx().Replace(d->type, AtomicTypeOf(v->Type()).expr);
            }
            if (v->Initializer() != nullptr) {
                pending_.Add(v->Initializer());
            }
        } else if (const auto* access = e->As<sem::StructMemberAccess>()) {
            const auto* str = access->Object()->Type()->UnwrapRef()->As<core::type::Struct>();
            ForkFor(str).atomic_member_indices.insert(access->Member()->Index());
            pending_.Add(access->Object());
        } else if (const auto* index = e->As<sem::IndexAccessorExpression>()) {
            pending_.Add(index->Object());
        } else if (const auto* value = e->As<sem::ValueExpression>()) {
            // Address-of and indirection lead on to their operand, so both *p and &x are followed.
            if (const auto* unary = value->Declaration()->As<ast::UnaryOpExpression>()) {
                if (const auto* operand = sem.Get<sem::ValueExpression>(unary->expr)) {
                    pending_.Add(operand);
                }
            }
        }
    }

    // Builds the atomic form of a source type by recursion, keeping arrays and pointers around it:
    // array<S, 4> becomes array<S_atomic, 4u>, and ptr<storage, u32> becomes ptr<storage,
    // atomic<u32>>. A structure is only named here; AddFork declares it.
    ast::Type AtomicTypeOf(const core::type::Type* ty) {
        namespace ct = core::type;
        if (IsExactly<ct::I32>(ty) || IsExactly<ct::U32>(ty)) {
            return b().types.TemplatedTypeExpr(
                "atomic", ast::transform::Transform::CreateASTTypeFor(state_.ctx, ty));
        }
        if (const auto* str = ty->As<ct::Struct>()) {
            return ast::Type{b().Expr(ForkFor(str).name)};
        }
        if (const auto* arr = ty->As<ct::Array>()) {
            const ast::Type el = AtomicTypeOf(arr->ElemType());
            if (arr->Count()->Is<ct::RuntimeArrayCount>()) {
                return b().types.TemplatedTypeExpr("array", el);
            }
            // For a count that is no constant the error below is recorded, and 1 stands in so that
            // a type can still be returned.
            uint32_t count = 1;
            if (const auto* constant = arr->Count()->As<ct::ConstantArrayCount>()) {
                count = constant->value;
            } else {
                b().Diagnostics().AddError(Source{})
                    << "the Atomics transform does not currently support array counts that use "
                       "override values";
            }
            return b().types.TemplatedTypeExpr("array", el, b().Expr(Source{}, core::u32(count)));
        }
        if (const auto* ptr = ty->As<ct::Pointer>()) {
            const ast::Type store = AtomicTypeOf(ptr->StoreType());
            // An undefined access mode has no spelling in WGSL, so the argument is left out.
            if (ptr->Access() == core::Access::kUndefined) {
                return b().types.TemplatedTypeExpr("ptr", ptr->AddressSpace(), store);
            }
            return b().types.TemplatedTypeExpr("ptr", ptr->AddressSpace(), store, ptr->Access());
        }
        if (const auto* ref = ty->As<ct::Reference>()) {
            // A var has a reference type in the semantic info, but its declaration spells the
            // store type alone.
            return AtomicTypeOf(ref->StoreType());
        }
        // WGSL has atomics of i32 and u32 only: an atomic on a vector or matrix component, or on
        // a float, has no WGSL form.
        b().Diagnostics().AddError(Source{})
            << "the Atomics transform cannot make an atomic type of " << ty->FriendlyName();
        // The plain type gives callers something to build with after the error.
        return ast::transform::Transform::CreateASTTypeFor(state_.ctx, ty);
    }

    // Finds or creates the fork, so a mere lookup with it would add a structure; IsAtomicMemory
    // uses find instead. For S the name asked for is S_atomic, and the symbol table may alter it
    // to keep it unique.
    AtomicStructFork& ForkFor(const core::type::Struct* str) {
        AtomicStructFork& fork = struct_forks_[str];
        if (!fork.name.IsValid()) {
            fork.name = b().Symbols().New(std::string(str->Name().Name()) + "_atomic");
        }
        return fork;
    }

    /// Declares the fork of @p s, if it has one, before the clone of @p s; null, so that @p s is
    /// cloned as well (variables that no atomic reaches keep using it).
    const ast::Struct* AddFork(const ast::Struct* s) {
        const sem::Struct* str = StructOf(s);
        auto it = struct_forks_.find(str);
        if (it == struct_forks_.end()) {
            return nullptr;
        }
        // This reference outlives the AtomicTypeOf calls below, which may add forks: inserting
        // into an unordered_map does not move its elements.
        const AtomicStructFork& fork = it->second;
        Vector<const ast::StructMember*, 8> members;
        for (size_t i = 0; i < s->members.Length(); ++i) {
            const ast::StructMember* member = s->members[i];
            // The indices recorded by the trace are matched with positions in the declaration, so
            // both must count members in declaration order.
            if (fork.atomic_member_indices.count(static_cast<uint32_t>(i)) == 0) {
                members.Push(ctx().Clone(member));
                continue;
            }
            const core::type::Type* member_type = str->Members()[i]->Type();
            // The member keeps its name and attributes, so accessors written against the plain
            // structure still fit the fork.
            members.Push(b().Member(Source{}, b().Ident(member->name->symbol.Name()),
                                    AtomicTypeOf(member_type), ctx().Clone(member->attributes)));
        }
        b().AST().AddTypeDecl(b().Create<ast::Struct>(Source{}, b().Ident(fork.name),
                                                      std::move(members),
                                                      Vector<const ast::Attribute*, 1>{}));
        return nullptr;
    }

    /// True when @p r names memory whose retyped store type is atomic: a 32-bit integer under a
    /// retyped variable reached only through atomic members of forks and elements of arrays. A
    /// plain member of a forked structure, a vector component or a whole structure or array keeps
    /// its plain load or store.
    bool IsAtomicMemory(const sem::ValueExpression* r) const {
        // A class derived from Reference is refused as well, not only a value that is no
        // reference.
        const auto* ref = r->Type()->As<core::type::Reference>();
        if (ref == nullptr || !IsExactly<core::type::Reference>(ref)) {
            return false;
        }
        if (!IsExactly<core::type::I32>(ref->StoreType()) &&
            !IsExactly<core::type::U32>(ref->StoreType())) {
            return false;
        }
        const sem::Info& sem = state_.src.Sem();
        const sem::ValueExpression* e = r;
        // Walks from the expression to its variable and stops at the first plain step. With let p
        // = &s.a, the expression *p leads to p, to its initializer &s.a, to s.a and, if a is
        // recorded in the fork, to s, which must be retyped.
        while (e != nullptr) {
            if (const auto* user = e->As<sem::VariableUser>()) {
                const sem::Variable* v = user->Variable();
                if (retyped_variables_.count(v) != 0) {
                    return true;
                }
                // A pointer without a declared type points where its initializer does.
                if (v->Declaration()->type != nullptr || v->Initializer() == nullptr ||
                    !v->Type()->Is<core::type::Pointer>()) {
                    return false;
                }
                // Continuing through the initializer is what lets an access through an untyped
                // pointer be recognized.
                e = v->Initializer()->StripLoad()->As<sem::ValueExpression>();
                continue;
            }
            if (const auto* access = e->As<sem::StructMemberAccess>()) {
                const auto* str = access->Object()->Type()->UnwrapRef()->As<core::type::Struct>();
                auto it = struct_forks_.find(str);
                if (it == struct_forks_.end() ||
                    it->second.atomic_member_indices.count(access->Member()->Index()) == 0) {
                    return false;
                }
                e = access->Object();
            } else if (const auto* index = e->As<sem::IndexAccessorExpression>()) {
                // Indexing a vector or matrix selects a component, which cannot be atomic.
                if (!index->Object()->Type()->UnwrapRef()->Is<core::type::Array>()) {
                    return false;
                }
                e = index->Object();
            } else if (const auto* unary = e->Declaration()->As<ast::UnaryOpExpression>()) {
                e = sem.Get<sem::ValueExpression>(unary->expr);
                if (e != nullptr) {
                    e = e->StripLoad()->As<sem::ValueExpression>();
                }
            } else {
                return false;
            }
        }
        return false;
    }

    // Makes ordinary accesses fit the retyped memory, since WGSL does not allow a plain load or
    // store of an atomic. It visits the source nodes, so the builtin calls made earlier are not
    // among them.
    void ReplaceLoadsAndStores() {
        const sem::Info& sem = state_.src.Sem();
        for (const ast::Node* node : state_.src.ASTNodes().Objects()) {
            if (const auto* load = sem.Get<sem::Load>(node)) {
                const sem::ValueExpression* r = load->Reference();
                if (!IsAtomicMemory(r)) {
                    continue;
                }
                const ast::Expression* expr = r->Declaration();
                // The own clone of the reference: its replacement is this very call.
                ctx().Replace(expr, [this, expr] {
                    return b().Call("atomicLoad", Vector<const ast::Expression*, 1>{b().AddressOf(
                                                      ctx().CloneUntransformed(expr))});
                });
            } else if (const auto* assign = node->As<ast::AssignmentStatement>()) {
                // The target of an assignment is a reference that is not loaded, so the load case
                // above does not cover it. Given an atomic x, x = 5 becomes atomicStore(&x, 5).
                const auto* lhs = sem.Get<sem::ValueExpression>(assign->lhs);
                if (lhs == nullptr || !IsAtomicMemory(lhs)) {
                    continue;
                }
                // The right side is cloned with its own rewrites: a value read from atomic
                // memory is an atomicLoad too.
                ctx().Replace(assign, [this, assign] {
                    return b().CallStmt(b().Call(
                        "atomicStore", Vector<const ast::Expression*, 2>{
                                           b().AddressOf(ctx().CloneUntransformed(assign->lhs)),
                                           ctx().Clone(assign->rhs)}));
                });
            }
        }
    }

    // Gives null for a structure not in the map, which stays empty until Run has found a fork.
    const sem::Struct* StructOf(const ast::Struct* s) const {
        auto it = structs_.find(s);
        return it != structs_.end() ? it->second : nullptr;
    }

    ast::transform::ProgramRewriteState state_;
    StructsByDeclaration structs_;
    std::unordered_map<const core::type::Struct*, AtomicStructFork> struct_forks_;
    // Variables whose declared type was replaced; reaching one is what makes IsAtomicMemory answer
    // true.
    std::unordered_set<const sem::Variable*> retyped_variables_;
    // Work list of the trace. An expression enters it once, so the loop in Run ends even when
    // several atomics share a path.
    UniqueVector<const sem::ValueExpression*, 8> pending_;
};

}  // namespace

// A stub carries no identifiers, only the builtin that is to replace the calls of the function it
// marks.
Atomics::Stub::Stub(GenerationID pid, ast::NodeID nid, wgsl::BuiltinFn b)
    : Base(pid, nid, VectorRef<const ast::IdentifierExpression*>{}), builtin(b) {}
Atomics::Stub::~Stub() = default;

const Atomics::Stub* Atomics::Stub::Clone(ast::CloneContext& ctx) const {
    // The builtin must be passed on, or a program cloned before this transform would lose which
    // atomic the stub means.
    return ctx.dst->Create<Stub>(builtin);
}

std::string Atomics::Stub::InternalName() const {
    return std::string("@internal(spirv-atomic ") + wgsl::BuiltinFnName(builtin) + ")";
}

Atomics::Atomics() = default;
Atomics::~Atomics() = default;

// The state is made anew for each call, so nothing carries over between programs; neither data map
// is used.
ast::transform::ApplyResult Atomics::Apply(const Program& program,
                                           const ast::transform::DataMap&,
                                           ast::transform::DataMap&) const {
    return AtomicsState(program).Run();
}

}  // namespace lumo::spirv::reader
