// lumo::ast::transform::DirectVariableAccess: the analysis (access chains, call signatures and
// function variants, saved dynamic indices) and the rewriting done while the program is cloned.

#include "lumo/lang/wgsl/ast/transform/direct_variable_access.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/transform/hoist_to_decl_before.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"

// Rewrites functions that take pointers so that a call into storage, uniform or workgroup memory
// (or private and function memory, when switched on) passes a root and dynamic indices instead of
// the original pointer. An access chain is gathered per pointer or reference expression; functions
// are then analysed callers first, and the chains at a call form the signature that picks or
// creates a callee variant. Indices needed by a later statement are saved in a let. Analysis
// mostly registers hooks on the clone context; the functions and calls are built while cloning,
// when the hooks read the current variant from State::scope.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::DirectVariableAccess);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::DirectVariableAccess::Config);

namespace lumo::ast::transform {

DirectVariableAccess::Config::Config(const SpaceSwitches& s) : switches(s) {}
DirectVariableAccess::Config::~Config() = default;

namespace {

/// What an access chain starts from.
struct DvaChainRoot {
    /// The root variable's type; for a pointer parameter, its pointer type.
    const core::type::Type* type = nullptr;
    // In a signature for private or function memory this is the callee's parameter, not the
    // caller's variable, because AnalyseCall overwrites it.
    const sem::Variable* variable = nullptr;
    /// The variable's address space, or the pointer's for a pointer parameter.
    core::AddressSpace address_space = core::AddressSpace::kUndefined;
};

/// One step of a chain: a member access (a valid member name) or an indexing (no name; the chain
/// holds the index expression).
struct DvaChainStep {
    Symbol member;
    bool IsIndex() const { return !member.IsValid(); }
    bool operator==(const DvaChainStep& other) const { return member == other.member; }
};

/// A root and the steps applied to it. All indexings are equal; the address space takes no part.
struct DvaChainShape {
    DvaChainRoot root;
    std::vector<DvaChainStep> ops;

    // buf.arr[0] and buf.arr[i] have the same steps, arr then an indexing, so they share a
    // variant, while buf.arr[i].x needs another. The address space can be left out because it
    // follows from the root variable.
    bool operator==(const DvaChainShape& other) const {
        return root.type == other.root.type && root.variable == other.root.variable &&
               ops == other.ops;
    }
    uint32_t NumIndices() const {
        return static_cast<uint32_t>(std::count_if(
            ops.begin(), ops.end(), [](const DvaChainStep& s) { return s.IsIndex(); }));
    }
};

/// A shape with the index expression of each indexing step.
struct DvaAccessChain : DvaChainShape {
    // Kept in step order, one entry per indexing this chain adds itself. For a chain rooted at a
    // specialised parameter, the indices that came from the caller are not here; they are read
    // from the parameter's index array.
    std::vector<const sem::ValueExpression*> runtime_indices;
    /// Set when the chain is passed to a specialised pointer parameter.
    bool passed_to_call = false;
};

/// The shape a call passes for each specialised pointer parameter, ordered by parameter position
/// (so that two signatures with the same entries compare equal).
struct DvaParamShape {
    const sem::Parameter* param = nullptr;
    DvaChainShape shape;
    bool operator==(const DvaParamShape& other) const {
        return param == other.param && shape == other.shape;
    }
};
using DvaParamShapes = std::vector<DvaParamShape>;

// Accepts null shapes, which is the state outside function bodies. The result points into the
// vector and dangles once that vector is changed.
const DvaChainShape* FindParamShape(const DvaParamShapes* shapes, const sem::Variable* param) {
    if (shapes == nullptr) {
        return nullptr;
    }
    for (const DvaParamShape& entry : *shapes) {
        if (entry.param == param) {
            return &entry.shape;
        }
    }
    return nullptr;
}

/// The names that take the place of one pointer parameter; either may be invalid.
struct DvaPointerParamNames {
    Symbol ptr;
    Symbol indices;
};

struct DvaFunctionVariant {
    Symbol name;
    /// Each call (sem::Call) the variant makes -> the name of the callee variant it calls.
    ObjectSymbolMap calls;
    // Stays empty in the unspecialised variant, whose parameters keep their own names.
    std::unordered_map<const sem::Variable*, DvaPointerParamNames> pointer_param_names;
    int64_t order_index = 0;
};

struct DvaVariantEntry {
    DvaParamShapes signature;
    DvaFunctionVariant variant;
};

struct DvaFnInfo {
    // Held by pointer so that the reference VariantFor returns and the pointers from Ordered()
    // survive growth of the vector.
    std::vector<std::unique_ptr<DvaVariantEntry>> variants;
    /// Index expressions (sem::ValueExpression) saved in a `let` -> the let's name.
    ObjectSymbolMap saved_index_exprs;

    /// The variants by ascending order index (creation order, the unspecialised one first).
    std::vector<DvaVariantEntry*> Ordered() const {
        std::vector<DvaVariantEntry*> out;
        for (const auto& entry : variants) {
            out.push_back(entry.get());
        }
        // Needed because the unspecialised variant can be requested after specialised ones:
        // creation indices 2, 3, 0 are put in the order 0, 2, 3.
        std::stable_sort(out.begin(), out.end(), [](DvaVariantEntry* a, DvaVariantEntry* b) {
            return a->variant.order_index < b->variant.order_index;
        });
        return out;
    }
};

}  // namespace

struct DirectVariableAccess::State {
    State(const Program& program, const SpaceSwitches& s)
        : rewrite(program),
          src(program),
          b(rewrite.b),
          ctx(rewrite.ctx.ctx),
          switches(s),
          hoist(rewrite.ctx) {}

    // Must stay declared before b, ctx and hoist: members are initialised in declaration order,
    // and those three are bound to parts of this one.
    ProgramRewriteState rewrite;
    const Program& src;
    ProgramBuilder& b;
    ast::CloneContext& ctx;
    const SpaceSwitches switches;
    std::unordered_map<const sem::Function*, std::unique_ptr<DvaFnInfo>> fns;
    // A list searched with operator==, since shapes have no hash. Shapes without indexings are
    // stored too, with an invalid symbol.
    std::vector<std::pair<DvaChainShape, Symbol>> index_array_aliases;
    // Non-owning; the chains live in chain_storage. After gathering, the key is the outermost
    // expression of a chain, because TakeChain moves the entry outwards.
    std::unordered_map<const sem::ValueExpression*, DvaAccessChain*> chains_by_expr;
    // Chains are allocated singly so their addresses hold while more are added, and a chain
    // dropped from chains_by_expr still lives as long as the State.
    std::vector<std::unique_ptr<DvaAccessChain>> chain_storage;
    HoistToDeclBefore hoist;
    std::unordered_map<std::string, Symbol> param_names;

    /// What is being cloned: the function, its variant and the variant's signature; all null
    /// outside function bodies.
    struct CloneScope {
        DvaFnInfo* fn = nullptr;
        DvaFunctionVariant* variant = nullptr;
        const DvaParamShapes* signature = nullptr;
    } scope;

    // Creates the info on first request, which for a callee usually happens while a caller is
    // analysed, before its own turn. The reference stays valid as the map grows, which the clone
    // hooks rely on.
    DvaFnInfo& InfoFor(const sem::Function* fn) {
        auto& info = fns[fn];
        if (!info) {
            info = std::make_unique<DvaFnInfo>();
        }
        return *info;
    }

    const sem::ValueExpression* SemOf(const ast::Expression* expr) const {
        return src.Sem().Get<sem::ValueExpression>(expr);
    }

    DvaAccessChain* ChainOf(const sem::ValueExpression* expr) const {
        auto it = chains_by_expr.find(expr);
        return it == chains_by_expr.end() ? nullptr : it->second;
    }

    static bool IsPrivateOrFunction(core::AddressSpace space) {
        return space == core::AddressSpace::kPrivate || space == core::AddressSpace::kFunction;
    }

    /// Whether a pointer rooted in @p space is specialised under the switches.
    bool IsSpecialised(core::AddressSpace space) const {
        // There is no default label, so that a compiler can warn when an address space is added
        // and not sorted into one of these groups.
        switch (space) {
            case core::AddressSpace::kFunction:
                return switches.include_function;
            case core::AddressSpace::kPrivate:
                return switches.include_private;
            case core::AddressSpace::kStorage:
            case core::AddressSpace::kUniform:
            case core::AddressSpace::kWorkgroup:
                return true;
            case core::AddressSpace::kUndefined:
            case core::AddressSpace::kIn:
            case core::AddressSpace::kOut:
            case core::AddressSpace::kHandle:
            case core::AddressSpace::kPixelLocal:
            case core::AddressSpace::kPushConstant:
                return false;
        }
        return false;
    }

    // Gathering ---------------------------------------------------------------------------------

    DvaAccessChain* AddChain(const sem::ValueExpression* expr) {
        chain_storage.push_back(std::make_unique<DvaAccessChain>());
        DvaAccessChain* chain = chain_storage.back().get();
        chains_by_expr[expr] = chain;
        return chain;
    }

    void NewRootChain(const sem::ValueExpression* expr, const sem::Variable* v) {
        if (ChainOf(expr) != nullptr) {
            return;
        }
        DvaAccessChain* chain = AddChain(expr);
        chain->root.variable = v;
        chain->root.type = v->Type();
        chain->root.address_space = v->AddressSpace();
        // A pointer parameter is itself a plain value, so the space that matters is the one it
        // points into.
        if (auto* ptr = v->Type()->As<core::type::Pointer>()) {
            chain->root.address_space = ptr->AddressSpace();
        }
    }

    /// Moves the chain of @p from (if any) under @p to.
    DvaAccessChain* TakeChain(const ast::Expression* from, const sem::ValueExpression* to) {
        // Moving instead of copying leaves one entry per complete chain. For &buf.arr[i] the chain
        // starts at buf, moves to buf.arr, then to buf.arr[i] and ends at the address-of
        // expression with the steps arr and an indexing.
        auto it = chains_by_expr.find(SemOf(from));
        if (it == chains_by_expr.end()) {
            return nullptr;
        }
        DvaAccessChain* chain = it->second;
        chains_by_expr.erase(it);
        chains_by_expr[to] = chain;
        return chain;
    }

    void ExtendChain(const sem::ValueExpression* expr) {
        if (auto* user = expr->As<sem::VariableUser>()) {
            const sem::Variable* v = user->Variable();
            const ast::Variable* decl = v->Declaration();
            const bool is_pointer = v->Type()->Is<core::type::Pointer>();
            if (auto* var = lumo::As<ast::Var>(decl)) {
                (void)var;
                if (v->AddressSpace() != core::AddressSpace::kHandle) {
                    NewRootChain(expr, v);
                }
            } else if (lumo::Is<ast::Parameter>(decl)) {
                if (is_pointer) {
                    NewRootChain(expr, v);
                }
            } else if (auto* let = lumo::As<ast::Let>(decl)) {
                if (is_pointer) {
                    // A use of a pointer let gets its own copy of the initializer's chain, since
                    // two uses may be extended differently, as in (*p).x and (*p).y. The
                    // initializer's entry stays in place for further uses.
                    if (DvaAccessChain* init = ChainOf(SemOf(let->initializer))) {
                        *AddChain(expr) = *init;
                    }
                }
            }
            return;
        }
        if (expr->Is<sem::StructMemberAccess>()) {
            auto* decl = expr->Declaration()->As<ast::MemberAccessorExpression>();
            if (DvaAccessChain* chain = TakeChain(decl->object, expr)) {
                chain->ops.push_back(DvaChainStep{decl->member->symbol});
            }
            return;
        }
        if (expr->Is<sem::IndexAccessorExpression>()) {
            auto* decl = expr->Declaration()->As<ast::IndexAccessorExpression>();
            if (DvaAccessChain* chain = TakeChain(decl->object, expr)) {
                // The step records just that an indexing happened, and the expression goes to
                // runtime_indices. Both must be pushed together, because RewriteExpression takes
                // the next index for each unnamed step.
                chain->ops.push_back(DvaChainStep{Symbol()});
                chain->runtime_indices.push_back(SemOf(decl->index));
            }
            return;
        }
        // Taking an address or dereferencing does not change which memory is designated, so the
        // chain moves outwards without a new step.
        if (auto* unary = lumo::As<ast::UnaryOpExpression>(expr->Declaration())) {
            if (unary->op == core::UnaryOp::kAddressOf ||
                unary->op == core::UnaryOp::kIndirection) {
                TakeChain(unary->expr, expr);
            }
        }
    }

    // Function analysis -------------------------------------------------------------------------

    std::string ChainShapeName(const DvaChainShape& shape) const {
        // Storage reached as buf.arr[i] gives buf_arr_X. A private or function root gives F, as in
        // F_X for a[i], because variants there are shared between variables of the same type.
        std::string name = IsPrivateOrFunction(shape.root.address_space)
                               ? "F"
                               : shape.root.variable->Declaration()->name->symbol.Name();
        for (const DvaChainStep& op : shape.ops) {
            name += "_";
            name += op.IsIndex() ? std::string("X") : op.member.Name();
        }
        return name;
    }

    // Reuses one symbol per text. Calling New each time would number the later ones, although
    // parameters of different functions may share a name.
    Symbol ParamName(const std::string& text) {
        auto it = param_names.find(text);
        if (it != param_names.end()) {
            return it->second;
        }
        const Symbol name = b.Symbols().New(text);
        param_names.emplace(text, name);
        return name;
    }

    // Finds the variant with an equal signature or creates it, so two callers passing &buf[0] and
    // &buf[i] get the same function. A function f receiving &buf.arr[i] becomes f_buf_arr_X; an
    // empty signature keeps the original name.
    DvaFunctionVariant& VariantFor(const DvaParamShapes& signature,
                                   const sem::Function* fn,
                                   DvaFnInfo& info) {
        for (auto& entry : info.variants) {
            if (entry->signature == signature) {
                return entry->variant;
            }
        }
        auto entry = std::make_unique<DvaVariantEntry>();
        entry->signature = signature;
        DvaFunctionVariant& v = entry->variant;
        const Symbol fn_name = fn->Declaration()->name->symbol;
        if (signature.empty()) {
            v.name = ctx.CloneSymbol(fn_name);
            v.order_index = 0;
        } else {
            std::string text = fn_name.Name();
            for (const sem::Parameter* param : fn->Parameters()) {
                if (const DvaChainShape* shape = FindParamShape(&signature, param)) {
                    // Appended: g++ 12 at -O3 warns falsely (-Wstringop-overflow) inside "_" + a
                    // temporary.
                    text.append("_").append(ChainShapeName(*shape));
                }
            }
            v.name = b.Symbols().New(text);
            // Starts at 2, so that index 0 remains for the unspecialised variant even if that one
            // is created later.
            v.order_index = static_cast<int64_t>(info.variants.size()) + 2;
            for (const DvaParamShape& p : signature) {
                const uint32_t k = p.shape.NumIndices();
                const std::string param_name = p.param->Declaration()->name->symbol.Name();
                DvaPointerParamNames names;
                // Private and function memory needs a pointer to the root variable, plus an index
                // array when the shape has indexings. Other spaces name the module variable
                // directly, so they need the array alone, under the parameter's old name. With no
                // indexings both symbols stay invalid there and the parameter disappears.
                if (IsPrivateOrFunction(p.shape.root.address_space)) {
                    if (k > 0) {
                        names.ptr = ParamName(param_name + "_base");
                        names.indices = ParamName(param_name + "_indices");
                    } else {
                        names.ptr = ctx.CloneSymbol(p.param->Declaration()->name->symbol);
                    }
                } else if (k > 0) {
                    names.indices = ctx.CloneSymbol(p.param->Declaration()->name->symbol);
                }
                v.pointer_param_names[p.param] = names;
            }
        }
        info.variants.push_back(std::move(entry));
        return info.variants.back()->variant;
    }

    /// The shape @p chain designates inside a variant of @p signature: a chain rooted at a
    /// specialised parameter continues that parameter's shape.
    DvaChainShape FullShape(const DvaAccessChain& chain, const DvaParamShapes* signature) const {
        // If parameter p stands for buf.arr[X], the chain (*p).x in the body designates
        // buf.arr[X].x: the outer steps come first, then the local ones.
        DvaChainShape full;
        if (const DvaChainShape* outer = FindParamShape(signature, chain.root.variable)) {
            full = *outer;
            full.ops.insert(full.ops.end(), chain.ops.begin(), chain.ops.end());
        } else {
            full.root = chain.root;
            full.ops = chain.ops;
        }
        return full;
    }

    static const sem::Function* UserTargetWithPointers(const sem::Call* call) {
        auto* fn = call->Target()->As<sem::Function>();
        if (fn == nullptr) {
            return nullptr;
        }
        // Functions without pointer parameters are skipped. They have a single variant under their
        // old name, so calls to them need no rewriting.
        for (const sem::Parameter* param : fn->Parameters()) {
            if (param->Type()->Is<core::type::Pointer>()) {
                return fn;
            }
        }
        return nullptr;
    }

    void AnalyseCall(DvaFnInfo& caller, const sem::Call* call) {
        const sem::Function* target = UserTargetWithPointers(call);
        if (target == nullptr) {
            return;
        }
        auto* decl = call->Declaration()->As<ast::CallExpression>();
        bool specialised = false;
        // The same argument can mean different memory in each variant of the caller, so the
        // callee's signature is worked out once per variant. ProcessFunction has ensured that
        // there is at least one.
        for (DvaVariantEntry* entry : caller.Ordered()) {
            DvaParamShapes signature;
            for (size_t i = 0; i < decl->args.Length(); ++i) {
                const sem::Parameter* param = target->Parameters()[i];
                if (!param->Type()->Is<core::type::Pointer>()) {
                    continue;
                }
                DvaAccessChain* chain = ChainOf(SemOf(decl->args[i]));
                if (chain == nullptr) {
                    continue;
                }
                DvaChainShape full = FullShape(*chain, &entry->signature);
                if (!IsSpecialised(full.root.address_space)) {
                    continue;
                }
                // Keeps this chain through AnalyseAccessChainExpressions, which drops chains not
                // passed to a call and not rooted at a parameter.
                chain->passed_to_call = true;
                if (IsPrivateOrFunction(full.root.address_space)) {
                    // Every variable of the same type passed here leads to the same variant.
                    full.root.variable = param;
                }
                if (FindParamShape(&signature, param) == nullptr) {
                    signature.push_back(DvaParamShape{param, std::move(full)});
                }
            }
            std::sort(signature.begin(), signature.end(),
                      [](const DvaParamShape& a, const DvaParamShape& b) {
                          return a.param->Index() < b.param->Index();
                      });
            specialised |= !signature.empty();
            // Runs for an empty signature as well. That gives the callee its unspecialised
            // variant, so ProcessFunction finds a variant there and does not remove the function.
            const Symbol callee = VariantFor(signature, target, InfoFor(target)).name;
            entry->variant.calls.emplace(call, callee);
        }
        // One specialised variant of the caller is enough to register the hook. It then runs for
        // the caller's other variants too, which look up their own callee name.
        if (specialised) {
            ctx.Replace(decl, [this, call] { return RewriteCall(call); });
        }
    }

    void ProcessFunction(const sem::Function* fn, DvaFnInfo& info) {
        if (info.variants.empty()) {
            // Only the first pointer parameter decides: a function no caller asked for whose
            // first pointer reaches storage, uniform or workgroup memory cannot stay as written
            // for the writers that need this transform.
            for (const sem::Parameter* param : fn->Parameters()) {
                auto* ptr = param->Type()->As<core::type::Pointer>();
                if (ptr == nullptr) {
                    continue;
                }
                if (ptr->AddressSpace() == core::AddressSpace::kStorage ||
                    ptr->AddressSpace() == core::AddressSpace::kUniform ||
                    ptr->AddressSpace() == core::AddressSpace::kWorkgroup) {
                    // Returns before the calls in the body are looked at, so a removed function
                    // requests no variants of its callees.
                    ctx.Remove(src.AST().GlobalDeclarations(), fn->Declaration());
                    return;
                }
                break;
            }
            // Gives a function that no analysed call asked for the one variant it is built from;
            // TransformFunction produces nothing for an empty list.
            VariantFor(DvaParamShapes{}, fn, info);
        }
        for (const sem::Call* call : fn->DirectCalls()) {
            AnalyseCall(info, call);
        }
    }

    void MaybeHoistDynamicIndices(const DvaAccessChain& chain, const sem::Statement* usage) {
        for (const sem::ValueExpression* index : chain.runtime_indices) {
            // An index is saved when the chain is used in a later statement than the one that
            // evaluated it. In let p = &buf[i]; i = 5; f(p); the call must pass the old i.
            // Constants cannot change, and within one statement the expression can be cloned where
            // it stands.
            if (index == nullptr || index->ConstantValue() != nullptr || index->Stmt() == usage ||
                index->Stmt() == nullptr) {
                continue;
            }
            // A plain read of a let or parameter yields the same value later, so it can be
            // repeated without saving it.
            if (auto* user = lumo::As<sem::VariableUser>(index->StripMaterialize())) {
                const ast::Variable* decl = user->Variable()->Declaration();
                if (lumo::Is<ast::Let>(decl) || lumo::Is<ast::Parameter>(decl)) {
                    continue;
                }
            }
            DvaFnInfo& info = InfoFor(index->Stmt()->Function());
            // The same index expression is reached again through each further use of a pointer
            // let, as in f(p); g(p);, and must be evaluated into just one let.
            if (info.saved_index_exprs.count(index) != 0) {
                continue;
            }
            const Symbol name = b.Symbols().New("ptr_index_save");
            info.saved_index_exprs.emplace(index, name);
            // The let goes before the statement that held the index, where the value is still the
            // original one. Cloning untransformed keeps RewriteExpression from replacing the
            // initializer with the let's own name.
            hoist.InsertBefore(index->Stmt(), [this, name, index]() -> const ast::Statement* {
                return b.Decl(b.Let(name, ctx.CloneUntransformed(index->Declaration())));
            });
        }
    }

    // Must run after the calls have been analysed, since it reads passed_to_call. Keys are copied
    // first because the loop erases from the map.
    void AnalyseAccessChainExpressions() {
        std::vector<const sem::ValueExpression*> keys;
        for (const auto& [expr, chain] : chains_by_expr) {
            keys.push_back(expr);
        }
        // The map's order depends on pointer values. Sorting by node id makes the numbering of new
        // symbols and the inserted lets the same from run to run.
        std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) {
            return a->Declaration()->node_id.value < b->Declaration()->node_id.value;
        });
        for (const sem::ValueExpression* expr : keys) {
            DvaAccessChain* chain = chains_by_expr[expr];
            // Chains rooted at a parameter are kept even when no call receives them, because
            // RewriteExpression must expand them in specialised variants.
            if (chain->passed_to_call || chain->root.variable->Is<sem::Parameter>()) {
                MaybeHoistDynamicIndices(*chain, expr->Stmt());
            } else {
                chains_by_expr.erase(expr);
            }
        }
        ctx.ReplaceAll([this](const ast::Expression* expr) { return RewriteExpression(expr); });
    }

    // Rewriting ---------------------------------------------------------------------------------

    Symbol IndexArrayAlias(const DvaChainShape& shape) {
        // Differing shapes get separate aliases even with equal index counts. WGSL treats an alias
        // as the type it names, so values of array<u32, 2> match whichever alias built them.
        for (const auto& [known, name] : index_array_aliases) {
            if (known == shape) {
                return name;
            }
        }
        const uint32_t k = shape.NumIndices();
        Symbol name;
        // Without indexings no type is declared and the invalid symbol tells callers to leave the
        // array out. Two indexings, as in buf[i].arr[j], give an alias buf_X_arr_X of array<u32,
        // 2>.
        if (k > 0) {
            name = b.Symbols().New(ChainShapeName(shape));
            ast::Type array = b.types.ArrayType(b.source, b.types.TypeU32(), k);
            b.AST().AddTypeDecl(b.Create<ast::Alias>(b.source, b.Ident(name), array.expr));
        }
        index_array_aliases.emplace_back(shape, name);
        return name;
    }

    // A specialised parameter resolves to its new pointer name, which is dereferenced on request.
    // A module variable yields its plain name even with deref set, since it is no pointer.
    const ast::Expression* BuildRootExpr(const DvaChainRoot& root, bool deref) {
        if (scope.variant != nullptr) {
            auto it = scope.variant->pointer_param_names.find(root.variable);
            if (it != scope.variant->pointer_param_names.end() &&
                root.variable->Is<sem::Parameter>()) {
                const ast::Expression* e = b.Expr(it->second.ptr);
                return deref ? b.Unary(core::UnaryOp::kIndirection, e) : e;
            }
        }
        const ast::Expression* e =
            b.Expr(ctx.CloneSymbol(root.variable->Declaration()->name->symbol));
        if (deref && root.variable->Type()->Is<core::type::Pointer>()) {
            e = b.Unary(core::UnaryOp::kIndirection, e);
        }
        return e;
    }

    template <typename NEXT>
    const ast::Expression* BuildStepExpr(const ast::Expression* expr,
                                         const DvaChainStep& op,
                                         NEXT&& next_index) {
        // next_index is called for indexing steps alone; the callers advance their position inside
        // it, so calling it for a member would shift the later indices.
        if (op.IsIndex()) {
            return b.Create<ast::IndexAccessorExpression>(b.source, expr, next_index());
        }
        return b.MemberAccessor(expr, ctx.CloneSymbol(op.member).Name());
    }

    const ast::Expression* BuildRuntimeIndex(const sem::ValueExpression* index, bool cast_to_u32) {
        // A constant is written as an abstract integer literal, which fits both a u32 array
        // element and an ordinary index.
        if (const core::constant::Value* value = index->ConstantValue()) {
            return b.Expr(b.source, core::AInt(value->ValueAs<int64_t>()));
        }
        const ast::Expression* e = ctx.Clone(index->Declaration());
        // WGSL does not convert i32 to u32 implicitly, so an i32 index i must become u32(i) to be
        // an element of the index array. Abstract integers convert by themselves, and an ordinary
        // indexing accepts i32 as it is.
        if (cast_to_u32) {
            auto* stripped = lumo::As<sem::ValueExpression>(index->StripMaterialize());
            const core::type::Type* ty = (stripped ? stripped : index)->Type()->UnwrapRef();
            if (!ty->IsAnyOf<core::type::U32, core::type::AbstractInt>()) {
                e = b.Call("u32", Vector<const ast::Expression*, 1>{e});
            }
        }
        return e;
    }

    // Turns f(&buf.arr[i]), with i an i32, into f_buf_arr_X(buf_arr_X(u32(i))). For function
    // memory f(&a[i]) becomes f_F_X(&a, F_X(u32(i))).
    const ast::CallExpression* RewriteCall(const sem::Call* call) {
        auto* decl = call->Declaration()->As<ast::CallExpression>();
        if (scope.variant == nullptr) {
            // Cloning normally would run the hook registered for this call again.
            return ctx.CloneUntransformed(decl);
        }
        auto target_name = scope.variant->calls.find(call);
        if (target_name == scope.variant->calls.end()) {
            return ctx.CloneUntransformed(decl);
        }
        auto* target = call->Target()->As<sem::Function>();
        Vector<const ast::Expression*, 8> args;
        for (size_t i = 0; i < decl->args.Length(); ++i) {
            const sem::Parameter* param = target->Parameters()[i];
            const ast::Expression* arg = decl->args[i];
            auto* ptr = param->Type()->As<core::type::Pointer>();
            DvaAccessChain* chain = ptr ? ChainOf(SemOf(arg)) : nullptr;
            if (chain == nullptr) {
                args.Push(ctx.Clone(arg));
                continue;
            }
            const DvaChainShape full = FullShape(*chain, scope.signature);
            if (!IsSpecialised(full.root.address_space)) {
                args.Push(ctx.Clone(arg));
                continue;
            }
            // The root pointer is pushed before the index array, the order in which
            // TransformFunction declares the two parameters. Changing one side requires changing
            // the other.
            if (IsPrivateOrFunction(ptr->AddressSpace())) {
                const ast::Expression* root = BuildRootExpr(chain->root, false);
                // A parameter already holds a pointer and is forwarded as it is, while a variable
                // needs its address taken.
                if (!chain->root.variable->Is<sem::Parameter>()) {
                    root = b.AddressOf(root);
                }
                args.Push(root);
            }
            const Symbol alias = IndexArrayAlias(full);
            // An invalid alias means there are no indices, so a storage argument such as &buf.x
            // adds no argument at all and its parameter is gone from the callee too.
            if (alias.IsValid()) {
                Vector<const ast::Expression*, 8> indices;
                if (const DvaChainShape* outer =
                        FindParamShape(scope.signature, chain->root.variable)) {
                    const Symbol incoming =
                        scope.variant->pointer_param_names[chain->root.variable].indices;
                    // Indices received from the caller come first, matching the step order of
                    // FullShape. If p stands for buf[X] and the argument is &(*p)[j] with a u32 j,
                    // the array becomes buf_X_X(p[0u], j).
                    for (uint32_t k = 0; k < outer->NumIndices(); ++k) {
                        indices.Push(b.Create<ast::IndexAccessorExpression>(
                            b.source, b.Expr(incoming), b.Expr(core::u32(k))));
                    }
                }
                for (const sem::ValueExpression* index : chain->runtime_indices) {
                    indices.Push(BuildRuntimeIndex(index, /*cast_to_u32=*/true));
                }
                args.Push(b.Call(alias, std::move(indices)));
            }
        }
        return b.Call(target_name->second, std::move(args));
    }

    // Called for expressions during cloning; a null result leaves the expression to the normal
    // clone. Null is returned outside function bodies, for expressions without a chain and for
    // chains whose root is not a specialised parameter.
    const ast::Expression* RewriteExpression(const ast::Expression* expr) {
        if (scope.variant == nullptr) {
            return nullptr;
        }
        const sem::ValueExpression* value = SemOf(expr);
        if (value == nullptr) {
            return nullptr;
        }
        // Checked before the chains, so that the original statement and the later rewritten uses
        // both read the saved let.
        if (auto it = scope.fn->saved_index_exprs.find(value);
            it != scope.fn->saved_index_exprs.end()) {
            return b.Expr(it->second);
        }
        DvaAccessChain* chain = ChainOf(value);
        if (chain == nullptr) {
            return nullptr;
        }
        // Chains rooted at a module or function variable stay valid as written in the body; they
        // were kept for RewriteCall.
        const DvaChainShape* outer = FindParamShape(scope.signature, chain->root.variable);
        if (outer == nullptr || !chain->root.variable->Is<sem::Parameter>()) {
            return nullptr;
        }
        const ast::Expression* out = BuildRootExpr(outer->root, /*deref=*/true);
        const Symbol incoming = scope.variant->pointer_param_names[chain->root.variable].indices;
        // Replays the caller's steps, then the local ones. If p stands for buf.arr[X], the
        // expression (*p).x becomes buf.arr[p[0]].x, with k counting the elements of the array
        // parameter.
        int64_t k = 0;
        for (const DvaChainStep& op : outer->ops) {
            out = BuildStepExpr(out, op, [&] {
                return b.Create<ast::IndexAccessorExpression>(b.source, b.Expr(incoming),
                                                              b.Expr(b.source, core::AInt(k++)));
            });
        }
        size_t next = 0;
        for (const DvaChainStep& op : chain->ops) {
            out = BuildStepExpr(out, op, [&] {
                return BuildRuntimeIndex(chain->runtime_indices[next++], /*cast_to_u32=*/false);
            });
        }
        // The steps build a reference, so an expression whose type was a pointer, such as p in let
        // q = p;, needs its address taken again to keep that type.
        if (value->Type()->Is<core::type::Pointer>()) {
            out = b.AddressOf(out);
        }
        return out;
    }

    // Clones the body once per variant, with scope telling the hooks which one is being built. The
    // previous scope is put back afterwards.
    const ast::Function* TransformFunction(const sem::Function* fn, DvaFnInfo& info) {
        DvaFnInfo* saved_fn = scope.fn;
        scope.fn = &info;
        const ast::Function* built = nullptr;
        const ast::Function* decl = fn->Declaration();
        for (DvaVariantEntry* entry : info.Ordered()) {
            // All variants but the last are added to the module here; the last is returned and
            // takes the place of the original declaration.
            if (built != nullptr) {
                b.AST().AddFunction(built);
            }
            DvaFunctionVariant* saved_variant = scope.variant;
            const DvaParamShapes* saved_signature = scope.signature;
            scope.variant = &entry->variant;
            scope.signature = &entry->signature;
            Vector<const ast::Parameter*, 8> params;
            for (const sem::Parameter* param : fn->Parameters()) {
                const DvaChainShape* shape = FindParamShape(&entry->signature, param);
                if (shape == nullptr) {
                    params.Push(ctx.Clone(param->Declaration()->As<ast::Parameter>()));
                    continue;
                }
                const DvaPointerParamNames& names = entry->variant.pointer_param_names[param];
                // The pointer now refers to the whole root variable, not the element the original
                // parameter pointed at. For p : ptr<function, i32> given &a[i], the parameters
                // become p_base, a pointer to the array, and p_indices.
                if (names.ptr.IsValid()) {
                    ast::Type store =
                        CreateASTTypeFor(rewrite.ctx, shape->root.type->UnwrapPtrOrRef());
                    params.Push(b.Param(names.ptr, b.types.TemplatedTypeExpr(
                                                       "ptr", shape->root.address_space, store)));
                }
                if (names.indices.IsValid()) {
                    params.Push(b.Param(names.indices, b.types.NamedType(IndexArrayAlias(*shape))));
                }
            }
            built = b.Create<ast::Function>(decl->source, b.Ident(entry->variant.name),
                                            std::move(params), ctx.Clone(decl->return_type),
                                            ctx.Clone(decl->body), ctx.Clone(decl->attributes),
                                            ctx.Clone(decl->return_type_attributes));
            scope.variant = saved_variant;
            scope.signature = saved_signature;
        }
        scope.fn = saved_fn;
        return built;
    }

    static ast::Type CreateASTTypeFor(ProgramCloneContext& c, const core::type::Type* ty) {
        return Transform::CreateASTTypeFor(c, ty);
    }

    ApplyResult Run() {
        bool any_pointer_param = false;
        for (const ast::Function* fn : src.AST().Functions()) {
            for (const ast::Parameter* param : fn->params) {
                auto* sem_param = src.Sem().Get<sem::Parameter>(param);
                any_pointer_param |= sem_param && sem_param->Type()->Is<core::type::Pointer>();
            }
        }
        // This check ignores the switches, so a program whose pointer parameters all lie in
        // unspecialised spaces still gets cloned.
        if (!any_pointer_param) {
            return std::nullopt;
        }
        // Relies on operands and let initializers being visited before the expressions that use
        // them; TakeChain and the let case look up chains that must already exist.
        for (const ast::Node* node : src.ASTNodes().Objects()) {
            if (auto* value = src.Sem().Get<sem::ValueExpression>(node)) {
                ExtendChain(value);
            }
        }
        // Callers before callees: a function's variants are all known before it is analysed.
        const auto& decls = src.Sem().Module()->DependencyOrderedDeclarations();
        // The test comes before the decrement, so the unsigned index stops after element 0 and an
        // empty list is skipped.
        for (size_t i = decls.Length(); i-- > 0;) {
            auto* fn = src.Sem().Get<sem::Function>(decls[i]);
            if (fn == nullptr) {
                continue;
            }
            DvaFnInfo& info = InfoFor(fn);
            ProcessFunction(fn, info);
            // The hook runs inside CloneAndResolve, after all functions have been analysed, so it
            // sees the complete list of variants.
            ctx.Replace(fn->Declaration(),
                        [this, fn, &info] { return TransformFunction(fn, info); });
        }
        AnalyseAccessChainExpressions();
        scope = CloneScope{};
        return rewrite.CloneAndResolve();
    }
};

DirectVariableAccess::DirectVariableAccess() = default;
DirectVariableAccess::~DirectVariableAccess() = default;

// Without a Config in the inputs the default switches apply. The State, which the hooks capture,
// lives until Run has finished cloning.
ApplyResult DirectVariableAccess::Apply(const Program& src, const DataMap& inputs, DataMap&) const {
    SpaceSwitches switches;
    if (auto* config = inputs.Get<Config>()) {
        switches = config->switches;
    }
    State state(src, switches);
    return state.Run();
}

}  // namespace lumo::ast::transform
