// A minimal node factory for the syntax-tree tests: one generation, dense node ids, a symbol
// table and the arena that owns the nodes.

#ifndef LUMO_LANG_WGSL_AST_TEST_HELPER_H_
#define LUMO_LANG_WGSL_AST_TEST_HELPER_H_

#include <cstdint>
#include <string_view>
#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/utils/memory/block_allocator.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::ast::test {

class TestBuilder {
  public:
    explicit TestBuilder(GenerationID id = GenerationID::New()) : id_(id), symbols_(id) {}

    GenerationID Id() const { return id_; }

    /// Creates a node with the next node id and an empty source.
    template <typename T, typename... ARGS>
    const T* Create(ARGS&&... args) {
        return allocator_.Create<T>(id_, NodeID{next_id_++}, Source{}, std::forward<ARGS>(args)...);
    }

    /// Creates a node whose constructor takes no source (the internal attributes).
    template <typename T, typename... ARGS>
    const T* CreateWithoutSource(ARGS&&... args) {
        return allocator_.Create<T>(id_, NodeID{next_id_++}, std::forward<ARGS>(args)...);
    }

    const Identifier* Ident(std::string_view name) {
        return Create<Identifier>(symbols_.Register(name));
    }
    const IdentifierExpression* Expr(std::string_view name) {
        return Create<IdentifierExpression>(Ident(name));
    }
    const BlockStatement* Block() {
        return Create<BlockStatement>(None<Statement>(), None<Attribute>());
    }

    Symbol Sym(std::string_view name) { return symbols_.Register(name); }

    /// An empty list argument.
    template <typename T>
    static VectorRef<const T*> None() {
        return VectorRef<const T*>{};
    }

  private:
    GenerationID id_;
    uint32_t next_id_ = 0;
    SymbolTable symbols_;
    BlockAllocator<Node> allocator_;
};

}  // namespace lumo::ast::test

#endif  // LUMO_LANG_WGSL_AST_TEST_HELPER_H_
