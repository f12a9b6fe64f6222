// lumo::resolver::DependencyGraph: binds every identifier of a module to what it names and orders
// the module-scope declarations so that each follows everything it references.

#ifndef LUMO_LANG_WGSL_RESOLVER_DEPENDENCY_GRAPH_H_
#define LUMO_LANG_WGSL_RESOLVER_DEPENDENCY_GRAPH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "lumo/lang/core/builtin_type.h"
#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/diagnostic.h"

namespace lumo::ast {
class Identifier;
class Module;
class Node;
}  // namespace lumo::ast

namespace lumo::resolver {

/// What one identifier names. The alternative's index is part of the contract: 0 unresolved, 1 a
/// declaration, 2 a builtin function, 3 an access mode, 4 an address space, 5 a builtin type, 6 a
/// texel format.
class ResolvedIdentifier {
  public:
    /// A name that nothing declares and no builtin table knows. The name is the symbol table's
    /// copy, which lives as long as the program: every alternative is then a plain value, and so
    /// is a ResolvedIdentifier, which the analysis records for every identifier.
    struct UnresolvedIdentifier {
        std::string_view name;
    };

    ResolvedIdentifier() = default;
    template <typename T>
    explicit ResolvedIdentifier(T value) : value_(value) {}

    /// The index of the alternative held.
    size_t Index() const { return value_.index(); }

    /// @returns the unresolved record, or null.
    const UnresolvedIdentifier* Unresolved() const {
        return std::get_if<UnresolvedIdentifier>(&value_);
    }
    /// @returns the declaration, or null.
    const ast::Node* Node() const;
    /// @returns the builtin function, or BuiltinFn::kNone.
    wgsl::BuiltinFn BuiltinFn() const;
    /// @returns the access mode, or Access::kUndefined.
    core::Access Access() const;
    /// @returns the address space, or AddressSpace::kUndefined.
    core::AddressSpace AddressSpace() const;
    /// @returns the builtin type, or BuiltinType::kUndefined.
    core::BuiltinType BuiltinType() const;
    /// @returns the texel format, or TexelFormat::kUndefined.
    core::TexelFormat TexelFormat() const;

    /// A description for messages: "var 'x'", "builtin type 'vec4f'", "unresolved identifier
    /// 'foo'"...
    std::string String() const;

  private:
    std::variant<UnresolvedIdentifier,
                 const ast::Node*,
                 wgsl::BuiltinFn,
                 core::Access,
                 core::AddressSpace,
                 core::BuiltinType,
                 core::TexelFormat>
        value_;
};

/// What each identifier of a module names, kept in the order the identifiers were added. Looked
/// up by the identifier's node id in a table as long as the module's ids (which its builder hands
/// out densely from 0) rather than hashed: the resolver asks once for every identifier expression.
class ResolvedIdentifiers {
  public:
    struct Entry {
        const ast::Identifier* key;
        ResolvedIdentifier value;
    };

    ResolvedIdentifiers();
    ResolvedIdentifiers(ResolvedIdentifiers&&);
    ~ResolvedIdentifiers();

    /// Records that @p ident names @p resolved, unless @p ident already names something (the
    /// first resolution wins). @returns true when added. Inline, as Get(): the analysis adds
    /// every identifier expression and the resolver looks each one up.
    bool Add(const ast::Identifier* ident, const ResolvedIdentifier& resolved) {
        const uint32_t id = ident->node_id.value;
        if (id >= entry_by_node_id_.Length()) [[unlikely]] {
            GrowTo(id);
        }
        uint32_t& slot = entry_by_node_id_[id];
        if (slot != 0) {
            return false;
        }
        entries_.Push(Entry{ident, resolved});
        slot = static_cast<uint32_t>(entries_.Length());
        return true;
    }

    /// Sizes the table for a module whose node ids are all below @p node_count, so that Add()
    /// makes it neither grow nor copy: one zeroed table of the module's size instead of the
    /// doubling steps that would reach it.
    void ReserveNodeIds(uint32_t node_count);

    /// @returns what @p ident names, or null when it was never added.
    const ResolvedIdentifier* Get(const ast::Identifier* ident) const {
        const uint32_t id = ident->node_id.value;
        if (id >= entry_by_node_id_.Length()) {
            return nullptr;
        }
        const uint32_t slot = entry_by_node_id_[id];
        return slot == 0 ? nullptr : &entries_[slot - 1].value;
    }

    size_t Count() const { return entries_.Length(); }

    /// Iteration over the entries in the order they were added.
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

  private:
    /// Makes the table long enough for node id @p id.
    [[gnu::noinline]] void GrowTo(uint32_t id);

    Vector<Entry, 0> entries_;
    /// Node id -> 1 + the index of its entry; 0 for none.
    Vector<uint32_t, 0> entry_by_node_id_;
};

/// The result of the dependency analysis of one module.
struct DependencyGraph {
    DependencyGraph();
    DependencyGraph(DependencyGraph&&);
    ~DependencyGraph();

    /// Fills @p output from @p module: reports redeclarations and cyclic dependencies into
    /// @p diagnostics. @returns true when @p diagnostics holds no error afterwards. When the scan
    /// found errors the declarations are not sorted and `ordered_globals` stays empty.
    static bool Build(const ast::Module& module, diag::List& diagnostics, DependencyGraph& output);

    /// The module-scope declarations: the directives first, then every declaration after all it
    /// references.
    Vector<const ast::Node*, 32> ordered_globals;
    /// What each identifier of an identifier expression names (first resolution wins).
    ResolvedIdentifiers resolved_identifiers;
    /// A parameter or function-scope variable declaration -> the declaration it hides.
    Hashmap<const ast::Node*, const ast::Node*, 16> shadows;
};

}  // namespace lumo::resolver

#endif  // LUMO_LANG_WGSL_RESOLVER_DEPENDENCY_GRAPH_H_
