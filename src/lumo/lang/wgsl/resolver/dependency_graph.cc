// The dependency analysis: gathers the module-scope declarations, binds identifiers through a
// scope stack, and sorts the declarations by an iterative depth-first walk.

#include "lumo/lang/wgsl/resolver/dependency_graph.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/input_attachment_index_attribute.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/must_use_attribute.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/row_major_attribute.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/struct_member_align_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_offset_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_size_attribute.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/unique_vector.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/memory/block_allocator.h"

namespace lumo::resolver {

const ast::Node* ResolvedIdentifier::Node() const {
    auto* n = std::get_if<const ast::Node*>(&value_);
    return n ? *n : nullptr;
}

wgsl::BuiltinFn ResolvedIdentifier::BuiltinFn() const {
    auto* v = std::get_if<wgsl::BuiltinFn>(&value_);
    return v ? *v : wgsl::BuiltinFn::kNone;
}

core::Access ResolvedIdentifier::Access() const {
    auto* v = std::get_if<core::Access>(&value_);
    return v ? *v : core::Access::kUndefined;
}

core::AddressSpace ResolvedIdentifier::AddressSpace() const {
    auto* v = std::get_if<core::AddressSpace>(&value_);
    return v ? *v : core::AddressSpace::kUndefined;
}

core::BuiltinType ResolvedIdentifier::BuiltinType() const {
    auto* v = std::get_if<core::BuiltinType>(&value_);
    return v ? *v : core::BuiltinType::kUndefined;
}

core::TexelFormat ResolvedIdentifier::TexelFormat() const {
    auto* v = std::get_if<core::TexelFormat>(&value_);
    return v ? *v : core::TexelFormat::kUndefined;
}

std::string ResolvedIdentifier::String() const {
    if (auto* node = Node()) {
        // Appended: g++ 12 at -O3 warns falsely (-Wstringop-overflow) inside "'" + a temporary.
        auto quoted = [](const ast::Identifier* name) {
            return std::string("'").append(name->symbol.Name()).append("'");
        };
        if (auto* decl = node->As<ast::TypeDecl>()) {
            return "type " + quoted(decl->name);
        }
        if (auto* var = node->As<ast::Variable>()) {
            if (var->Is<ast::Parameter>()) {
                return "parameter " + quoted(var->name);
            }
            return std::string(var->Kind()) + " " + quoted(var->name);
        }
        if (auto* fn = node->As<ast::Function>()) {
            return "function " + quoted(fn->name);
        }
        LUMO_ICE() << "Switch() matched no cases. Type: " << node->TypeInfo().name;
    }
    if (auto fn = BuiltinFn(); fn != wgsl::BuiltinFn::kNone) {
        return std::string("builtin function '") + wgsl::BuiltinFnName(fn) + "'";
    }
    if (auto ty = BuiltinType(); ty != core::BuiltinType::kUndefined) {
        return "builtin type '" + std::string(core::ToString(ty)) + "'";
    }
    if (auto access = Access(); access != core::Access::kUndefined) {
        return "access '" + std::string(core::ToString(access)) + "'";
    }
    if (auto space = AddressSpace(); space != core::AddressSpace::kUndefined) {
        return "address space '" + std::string(core::ToString(space)) + "'";
    }
    if (auto format = TexelFormat(); format != core::TexelFormat::kUndefined) {
        return "texel format '" + std::string(core::ToString(format)) + "'";
    }
    if (auto* unresolved = Unresolved()) {
        return "unresolved identifier '" + std::string(unresolved->name) + "'";
    }
    LUMO_UNREACHABLE() << "unhandled ResolvedIdentifier";
    return "<unknown>";
}

// Recorded for every identifier of a module: kept to plain bytes, copied without a constructor.
static_assert(std::is_trivially_copyable_v<ResolvedIdentifier>);

ResolvedIdentifiers::ResolvedIdentifiers() = default;
ResolvedIdentifiers::ResolvedIdentifiers(ResolvedIdentifiers&&) = default;
ResolvedIdentifiers::~ResolvedIdentifiers() = default;

void ResolvedIdentifiers::GrowTo(uint32_t id) {
    // Ids are dense, so the table grows about as the walk meets them; doubling keeps the growth's
    // copies linear in the module's size. A typical shader has a few thousand nodes and a few
    // hundred identifiers: the first sizes cover it in one step.
    if (entries_.IsEmpty()) {
        entries_.Reserve(256);
    }
    size_t length = entry_by_node_id_.Length() < 1024 ? 1024 : entry_by_node_id_.Length() * 2;
    while (length <= id) {
        length *= 2;
    }
    entry_by_node_id_.Resize(length);
}

void ResolvedIdentifiers::ReserveNodeIds(uint32_t node_count) {
    if (entries_.IsEmpty()) {
        entries_.Reserve(256);
    }
    if (node_count > entry_by_node_id_.Length()) {
        entry_by_node_id_.Resize(node_count);
    }
}

DependencyGraph::DependencyGraph() = default;
DependencyGraph::DependencyGraph(DependencyGraph&&) = default;
DependencyGraph::~DependencyGraph() = default;

namespace {

/// One module-scope declaration and the declarations it references, in order of first reference.
struct Global {
    explicit Global(const ast::Node* n) : node(n) {}
    const ast::Node* node;
    Vector<Global*, 8> deps;
};

/// A dependency edge between two globals.
struct DependencyEdge {
    const Global* from;
    const Global* to;
    bool operator==(const DependencyEdge& other) const {
        return from == other.from && to == other.to;
    }
    uint64_t HashCode() const { return Hash(from, to); }
};

/// The source of the identifier that first created an edge.
struct DependencyInfo {
    Source source;
};

/// How a name that no declaration binds was classified against the builtin tables.
struct BuiltinInfo {
    enum class Kind : uint32_t {
        kNone,
        kFunction,
        kType,
        kAddressSpace,
        kTexelFormat,
        kAccess,
    };
    Kind kind = Kind::kNone;
    uint8_t value = 0;
};

using GlobalMap = Hashmap<Symbol, Global*, 16>;
using EdgeMap = Hashmap<DependencyEdge, DependencyInfo, 64>;

/// @returns the name a module-scope declaration introduces, or an invalid symbol for a directive
/// and a const_assert.
Symbol SymbolOf(const ast::Node* node) {
    if (auto* decl = node->As<ast::TypeDecl>()) {
        return decl->name->symbol;
    }
    if (auto* fn = node->As<ast::Function>()) {
        return fn->name->symbol;
    }
    if (auto* var = node->As<ast::Variable>()) {
        return var->name->symbol;
    }
    if (node->IsAnyOf<ast::DiagnosticDirective, ast::Enable, ast::Requires, ast::ConstAssert>()) {
        return Symbol{};
    }
    LUMO_ICE() << "Switch() matched no cases. Type: " << node->TypeInfo().name;
    return Symbol{};
}

/// The word that names a global's kind in the cycle notes.
std::string KindOf(const ast::Node* node) {
    if (node->Is<ast::Struct>()) {
        return "struct";
    }
    if (node->Is<ast::Alias>()) {
        return "alias";
    }
    if (node->Is<ast::Function>()) {
        return "function";
    }
    if (auto* var = node->As<ast::Variable>()) {
        return var->Kind();
    }
    if (node->Is<ast::ConstAssert>()) {
        return "const_assert";
    }
    LUMO_ICE() << "Switch() matched no cases. Type: " << node->TypeInfo().name;
    return "";
}

/// The source at which a declaration is reported.
const Source& DeclSource(const ast::Node* node) {
    return node->source;
}

/// What the walk knows of one name. The names are kept in a table indexed by the symbol's number:
/// a symbol table numbers its names densely from 0, so the table is as long as the names used, and
/// a look-up is an index rather than a hash-map probe (most identifiers are looked up twice or
/// three times: scope, module scope, builtins).
struct NameInfo {
    /// The innermost visible declaration of the name, or null.
    const ast::Node* node = nullptr;
    /// The module-scope declaration of the name, or null.
    Global* global = nullptr;
    /// The scope depth of `node`: 0 for module scope.
    uint32_t depth = 0;
    /// True once `builtin` holds the name's classification against the builtin tables.
    bool classified = false;
    BuiltinInfo builtin;
};

/// The declarations visible at each point of the walk: for each name its innermost declaration
/// (in the name's NameInfo), and a log of what each scope's declarations hid, replayed backwards
/// when the scope ends. A lookup is one index whatever the nesting.
class DeclarationScopes {
  public:
    /// @returns what is known of @p symbol; the table grows to take it.
    NameInfo& Info(Symbol symbol) {
        const uint32_t id = symbol.Value();
        if (id >= names_.Length()) [[unlikely]] {
            Grow(id);
        }
        return names_[id];
    }

    /// Opens a scope nested in the current one.
    void Push() {
        scope_starts_.Push(static_cast<uint32_t>(hidden_.Length()));
        depth_++;
    }

    /// Ends the current scope: its declarations go and what they hid is visible again. The
    /// outermost scope is never ended.
    void Pop() {
        if (depth_ == 0) {
            return;
        }
        const uint32_t start = scope_starts_.Pop();
        while (hidden_.Length() > start) {
            const Hidden hidden = hidden_.Pop();
            NameInfo& info = names_[hidden.symbol.Value()];
            info.node = hidden.node;
            info.depth = hidden.depth;
        }
        depth_--;
    }

    /// Declares @p symbol as @p node in the current scope. @returns the node it replaces when the
    /// current scope already declared @p symbol, else null.
    const ast::Node* Set(Symbol symbol, const ast::Node* node) {
        NameInfo& info = Info(symbol);
        if (info.node != nullptr && info.depth == depth_) {
            const ast::Node* previous = info.node;
            info.node = node;
            return previous;
        }
        // What the declaration hides (nothing, when the name is unbound) comes back at the
        // scope's end.
        hidden_.Push(Hidden{symbol, info.node, info.depth});
        info.node = node;
        info.depth = depth_;
        return nullptr;
    }

    /// @returns the innermost declaration of @p symbol, or null.
    const ast::Node* Get(Symbol symbol) { return Info(symbol).node; }

  private:
    struct Hidden {
        Symbol symbol;
        const ast::Node* node;
        uint32_t depth;
    };

    /// Makes the table long enough for symbol number @p id, at least doubling it.
    [[gnu::noinline]] void Grow(uint32_t id) {
        names_.Resize(std::max<size_t>(size_t{id} + 1, names_.Length() * 2), NameInfo{});
    }

    Vector<NameInfo, 64> names_;
    Vector<Hidden, 32> hidden_;
    Vector<uint32_t, 16> scope_starts_;
    uint32_t depth_ = 0;
};

/// Walks the declarations, binding each identifier to what it names and recording the edges
/// between module-scope declarations.
class DependencyScanner {
  public:
    DependencyScanner(const GlobalMap& globals,
                      diag::List& diagnostics,
                      DependencyGraph& graph,
                      EdgeMap& edges)
        : diagnostics_(diagnostics), graph_(graph), edges_(edges) {
        // Every module-scope name is visible from the start, whatever its position.
        for (auto& it : globals) {
            scopes_.Set(it.key, it.value->node);
            scopes_.Info(it.key).global = it.value;
        }
    }

    void Scan(Global* global) {
        current_ = global;
        const ast::Node* node = global->node;
        if (auto* str = node->As<ast::Struct>()) {
            Declare(str->name->symbol, str);
            for (auto* member : str->members) {
                Attributes(member->attributes);
                Expr(member->type);
            }
        } else if (auto* alias = node->As<ast::Alias>()) {
            Declare(alias->name->symbol, alias);
            Expr(alias->type);
        } else if (auto* fn = node->As<ast::Function>()) {
            Declare(fn->name->symbol, fn);
            FunctionWalk(fn);
        } else if (auto* var = node->As<ast::Variable>()) {
            Declare(var->name->symbol, var);
            VariableWalk(var);
        } else if (auto* assertion = node->As<ast::ConstAssert>()) {
            Expr(assertion->condition);
        } else if (!node->IsAnyOf<ast::DiagnosticDirective, ast::Enable, ast::Requires>()) {
            LUMO_ICE() << "Switch() matched no cases. Type: " << node->TypeInfo().name;
        }
    }

  private:
    void Declare(Symbol symbol, const ast::Node* node) {
        const ast::Node* old = scopes_.Set(symbol, node);
        if (old != nullptr && old != node) {
            diagnostics_.AddError(DeclSource(node))
                << "redeclaration of '" << symbol.NameView() << "'";
            diagnostics_.AddNote(DeclSource(old))
                << "'" << symbol.NameView() << "' previously declared here";
        }
    }

    void RecordShadow(const ast::Node* decl, Symbol symbol) {
        if (const ast::Node* hidden = scopes_.Get(symbol)) {
            graph_.shadows.Add(decl, hidden);
        }
    }

    void VariableWalk(const ast::Variable* var) {
        if (auto* v = var->As<ast::Var>()) {
            Expr(v->declared_address_space);
            Expr(v->declared_access);
        }
        Expr(var->type);
        Attributes(var->attributes);
        Expr(var->initializer);
    }

    void FunctionWalk(const ast::Function* fn) {
        Attributes(fn->attributes);
        Attributes(fn->return_type_attributes);
        // Parameter types are resolved before any parameter is declared, so a parameter may
        // carry the name of its own type.
        for (auto* param : fn->params) {
            Attributes(param->attributes);
            Expr(param->type);
        }
        Expr(fn->return_type);
        scopes_.Push();
        for (auto* param : fn->params) {
            RecordShadow(param, param->name->symbol);
            Declare(param->name->symbol, param);
        }
        // The body shares the parameters' scope: a body-level redeclaration is an error.
        if (fn->body) {
            Statements(fn->body->statements);
        }
        scopes_.Pop();
    }

    void Statements(VectorRef<const ast::Statement*> stmts) {
        for (auto* s : stmts) {
            Statement(s);
        }
    }

    void Statement(const ast::Statement* stmt) {
        if (stmt == nullptr) {
            return;
        }
        if (auto* assign = stmt->As<ast::AssignmentStatement>()) {
            Expr(assign->lhs);
            Expr(assign->rhs);
        } else if (auto* compound = stmt->As<ast::CompoundAssignmentStatement>()) {
            Expr(compound->lhs);
            Expr(compound->rhs);
        } else if (auto* block = stmt->As<ast::BlockStatement>()) {
            scopes_.Push();
            Statements(block->statements);
            scopes_.Pop();
        } else if (auto* break_if = stmt->As<ast::BreakIfStatement>()) {
            Expr(break_if->condition);
        } else if (auto* call = stmt->As<ast::CallStatement>()) {
            Expr(call->expr);
        } else if (auto* for_loop = stmt->As<ast::ForLoopStatement>()) {
            scopes_.Push();
            Statement(for_loop->initializer);
            Expr(for_loop->condition);
            Statement(for_loop->continuing);
            Statement(for_loop->body);
            scopes_.Pop();
        } else if (auto* inc = stmt->As<ast::IncrementDecrementStatement>()) {
            Expr(inc->lhs);
        } else if (auto* loop = stmt->As<ast::LoopStatement>()) {
            // The body's statements share the loop's scope, so the continuing block sees them.
            scopes_.Push();
            Statements(loop->body->statements);
            Statement(loop->continuing);
            scopes_.Pop();
        } else if (auto* if_stmt = stmt->As<ast::IfStatement>()) {
            Expr(if_stmt->condition);
            Statement(if_stmt->body);
            Statement(if_stmt->else_statement);
        } else if (auto* ret = stmt->As<ast::ReturnStatement>()) {
            Expr(ret->value);
        } else if (auto* sw = stmt->As<ast::SwitchStatement>()) {
            Expr(sw->condition);
            for (auto* c : sw->body) {
                for (auto* sel : c->selectors) {
                    Expr(sel->expr);
                }
                Statement(c->body);
            }
        } else if (auto* decl = stmt->As<ast::VariableDeclStatement>()) {
            RecordShadow(decl->variable, decl->variable->name->symbol);
            VariableWalk(decl->variable);
            Declare(decl->variable->name->symbol, decl->variable);
        } else if (auto* while_stmt = stmt->As<ast::WhileStatement>()) {
            scopes_.Push();
            Expr(while_stmt->condition);
            Statement(while_stmt->body);
            scopes_.Pop();
        } else if (auto* assertion = stmt->As<ast::ConstAssert>()) {
            Expr(assertion->condition);
        } else if (!stmt->IsAnyOf<ast::BreakStatement, ast::ContinueStatement,
                                  ast::DiscardStatement>()) {
            LUMO_ICE() << "Switch() matched no cases. Type: " << stmt->TypeInfo().name;
        }
    }

    void Attributes(VectorRef<const ast::Attribute*> attrs) {
        for (auto* attr : attrs) {
            if (auto* a = attr->As<ast::BindingAttribute>()) {
                Expr(a->expression);
            } else if (auto* g = attr->As<ast::GroupAttribute>()) {
                Expr(g->expression);
            } else if (auto* id = attr->As<ast::IdAttribute>()) {
                Expr(id->expression);
            } else if (auto* iai = attr->As<ast::InputAttachmentIndexAttribute>()) {
                Expr(iai->expression);
            } else if (auto* bs = attr->As<ast::BlendSrcAttribute>()) {
                Expr(bs->expression);
            } else if (auto* align = attr->As<ast::StructMemberAlignAttribute>()) {
                Expr(align->expression);
            } else if (auto* color = attr->As<ast::ColorAttribute>()) {
                Expr(color->expression);
            } else if (auto* loc = attr->As<ast::LocationAttribute>()) {
                Expr(loc->expression);
            } else if (auto* size = attr->As<ast::StructMemberSizeAttribute>()) {
                Expr(size->expression);
            } else if (auto* wg = attr->As<ast::WorkgroupAttribute>()) {
                Expr(wg->x);
                Expr(wg->y);
                Expr(wg->z);
            } else if (auto* internal = attr->As<ast::InternalAttribute>()) {
                for (auto* dep : internal->dependencies) {
                    Expr(dep);
                }
            } else if (!attr->IsAnyOf<ast::BuiltinAttribute, ast::DiagnosticAttribute,
                                      ast::InterpolateAttribute, ast::InvariantAttribute,
                                      ast::MustUseAttribute, ast::RowMajorAttribute,
                                      ast::StageAttribute, ast::StrideAttribute,
                                      ast::StructMemberOffsetAttribute>()) {
                LUMO_ICE() << "unhandled attribute type: " << attr->TypeInfo().name;
            }
        }
    }

    void Expr(const ast::Expression* root) {
        if (root == nullptr) {
            return;
        }
        const bool ok = ast::TraverseExpressions(root, [&](const ast::Expression* expr) {
            if (auto* ident = expr->As<ast::IdentifierExpression>()) {
                AddDependency(ident->identifier, ident->identifier->symbol);
            }
            return ast::TraverseAction::kDescend;
        });
        if (!ok) {
            diagnostics_.AddError(root->source) << "TraverseExpressions failed";
        }
    }

    void AddDependency(const ast::Identifier* ident, Symbol symbol) {
        NameInfo& name = scopes_.Info(symbol);
        if (const ast::Node* node = name.node) {
            // An edge only when the name is not hidden by a local declaration.
            if (Global* global = name.global; global != nullptr && global->node == node) {
                if (edges_.Add(DependencyEdge{current_, global}, DependencyInfo{ident->source})) {
                    current_->deps.Push(global);
                }
            }
            graph_.resolved_identifiers.Add(ident, ResolvedIdentifier(node));
            return;
        }
        const BuiltinInfo info = Classify(symbol, name);
        switch (info.kind) {
            case BuiltinInfo::Kind::kFunction:
                graph_.resolved_identifiers.Add(
                    ident, ResolvedIdentifier(static_cast<wgsl::BuiltinFn>(info.value)));
                return;
            case BuiltinInfo::Kind::kType:
                graph_.resolved_identifiers.Add(
                    ident, ResolvedIdentifier(static_cast<core::BuiltinType>(info.value)));
                return;
            case BuiltinInfo::Kind::kAddressSpace:
                graph_.resolved_identifiers.Add(
                    ident, ResolvedIdentifier(static_cast<core::AddressSpace>(info.value)));
                return;
            case BuiltinInfo::Kind::kTexelFormat:
                graph_.resolved_identifiers.Add(
                    ident, ResolvedIdentifier(static_cast<core::TexelFormat>(info.value)));
                return;
            case BuiltinInfo::Kind::kAccess:
                graph_.resolved_identifiers.Add(
                    ident, ResolvedIdentifier(static_cast<core::Access>(info.value)));
                return;
            case BuiltinInfo::Kind::kNone:
                graph_.resolved_identifiers.Add(
                    ident, ResolvedIdentifier(
                               ResolvedIdentifier::UnresolvedIdentifier{symbol.NameView()}));
                return;
        }
    }

    /// Classifies a name against the builtin tables, once per symbol (kept in @p name, the
    /// symbol's NameInfo).
    BuiltinInfo Classify(Symbol symbol, NameInfo& name) {
        if (!name.classified) {
            name.builtin = ClassifyName(symbol.NameView());
            name.classified = true;
        }
        return name.builtin;
    }

    /// @returns what @p name is among the builtins: a function beats a type, which beats an
    /// address space, a texel format and an access mode.
    static BuiltinInfo ClassifyName(std::string_view name) {
        using Kind = BuiltinInfo::Kind;
        if (auto fn = wgsl::ParseBuiltinFn(name); fn != wgsl::BuiltinFn::kNone) {
            return BuiltinInfo{Kind::kFunction, static_cast<uint8_t>(fn)};
        }
        if (auto ty = core::ParseBuiltinType(name); ty != core::BuiltinType::kUndefined) {
            return BuiltinInfo{Kind::kType, static_cast<uint8_t>(ty)};
        }
        if (auto space = core::ParseAddressSpace(name); space != core::AddressSpace::kUndefined) {
            return BuiltinInfo{Kind::kAddressSpace, static_cast<uint8_t>(space)};
        }
        if (auto format = core::ParseTexelFormat(name); format != core::TexelFormat::kUndefined) {
            return BuiltinInfo{Kind::kTexelFormat, static_cast<uint8_t>(format)};
        }
        if (auto access = core::ParseAccess(name); access != core::Access::kUndefined) {
            return BuiltinInfo{Kind::kAccess, static_cast<uint8_t>(access)};
        }
        return BuiltinInfo{};
    }

    diag::List& diagnostics_;
    DependencyGraph& graph_;
    EdgeMap& edges_;
    DeclarationScopes scopes_;
    Global* current_ = nullptr;
};

/// One run of the analysis over a module.
class DependencyAnalysis {
  public:
    DependencyAnalysis(diag::List& diagnostics, DependencyGraph& graph)
        : diagnostics_(diagnostics), graph_(graph) {}

    bool Run(const ast::Module& module) {
        GatherGlobals(module);
        DetermineDependencies();
        SortGlobals();
        graph_.ordered_globals.Clear();
        for (auto* node : sorted_) {
            graph_.ordered_globals.Push(node);
        }
        return !diagnostics_.ContainsErrors();
    }

  private:
    void GatherGlobals(const ast::Module& module) {
        for (auto* node : module.GlobalDeclarations()) {
            Global* global = allocator_.Create(node);
            if (Symbol symbol = SymbolOf(node); symbol.IsValid()) {
                globals_.Add(symbol, global);
            }
            declaration_order_.Push(global);
        }
    }

    void DetermineDependencies() {
        DependencyScanner scanner(globals_, diagnostics_, graph_, edges_);
        for (Global* global : declaration_order_) {
            scanner.Scan(global);
        }
    }

    void SortGlobals() {
        if (diagnostics_.ContainsErrors()) {
            return;
        }
        // The directives come first, in declaration order.
        for (Global* global : declaration_order_) {
            if (global->node->IsAnyOf<ast::Enable, ast::Requires, ast::DiagnosticDirective>()) {
                AddSorted(global->node);
            }
        }
        for (Global* global : declaration_order_) {
            if (global->node->IsAnyOf<ast::Enable, ast::Requires, ast::DiagnosticDirective>()) {
                continue;
            }
            UniqueVector<Global*, 8> stack;
            TraverseDependencies(
                global,
                [&](Global* g) {
                    if (!stack.Add(g)) {
                        CyclicDependencyFound(g, stack);
                        return false;
                    }
                    if (sorted_set_.Contains(g->node)) {
                        stack.Pop();
                        return false;
                    }
                    return true;
                },
                [&](Global* g) {
                    AddSorted(g->node);
                    stack.Pop();
                });
            AddSorted(global->node);
            if (!stack.IsEmpty()) {
                LUMO_ICE() << "stack not empty after returning from TraverseDependencies()";
            }
        }
    }

    /// An iterative depth-first walk from @p root: @p enter decides whether a global is walked,
    /// @p exit runs after all its dependencies.
    template <typename ENTER, typename EXIT>
    void TraverseDependencies(Global* root, ENTER&& enter, EXIT&& exit) {
        if (!enter(root)) {
            return;
        }
        struct Entry {
            Global* global;
            size_t dep_idx;
        };
        Vector<Entry, 16> stack{Entry{root, 0}};
        while (true) {
            Entry& e = stack.Back();
            if (e.dep_idx < e.global->deps.Length()) {
                Global* dep = e.global->deps[e.dep_idx];
                if (enter(dep)) {
                    stack.Push(Entry{dep, 0});
                } else {
                    e.dep_idx++;
                }
            } else {
                exit(e.global);
                stack.Pop();
                if (stack.IsEmpty()) {
                    return;
                }
                stack.Back().dep_idx++;
            }
        }
    }

    void AddSorted(const ast::Node* node) {
        if (sorted_set_.Add(node)) {
            sorted_.Push(node);
        }
    }

    std::string NameOf(const Global* global) {
        Symbol symbol = SymbolOf(global->node);
        return symbol.IsValid() ? symbol.Name() : "";
    }

    void CyclicDependencyFound(const Global* root, VectorRef<Global*> path) {
        size_t start = 0;
        while (start < path.Length() && path[start] != root) {
            start++;
        }
        auto& err = diagnostics_.AddError(DeclSource(root->node));
        err << "cyclic dependency found: ";
        for (size_t i = start; i < path.Length(); ++i) {
            err << "'" << NameOf(path[i]) << "' -> ";
        }
        err << "'" << NameOf(root) << "'";
        for (size_t i = start; i < path.Length(); ++i) {
            const Global* from = path[i];
            const Global* to = (i + 1 < path.Length()) ? path[i + 1] : root;
            const DependencyInfo* info = edges_.Get(DependencyEdge{from, to});
            if (info == nullptr) {
                LUMO_ICE() << "failed to find dependency info for edge: '" << NameOf(from)
                           << "' -> '" << NameOf(to) << "'";
                return;
            }
            diagnostics_.AddNote(info->source)
                << KindOf(from->node) << " '" << NameOf(from) << "' references " << KindOf(to->node)
                << " '" << NameOf(to) << "' here";
        }
    }

    diag::List& diagnostics_;
    DependencyGraph& graph_;
    BlockAllocator<Global> allocator_;
    GlobalMap globals_;
    EdgeMap edges_;
    Vector<Global*, 64> declaration_order_;
    Vector<const ast::Node*, 64> sorted_;
    Hashset<const ast::Node*, 64> sorted_set_;
};

}  // namespace

bool DependencyGraph::Build(const ast::Module& module,
                            diag::List& diagnostics,
                            DependencyGraph& output) {
    DependencyAnalysis analysis(diagnostics, output);
    return analysis.Run(module);
}

}  // namespace lumo::resolver
