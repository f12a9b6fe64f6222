// The syntax-tree tests' builder: the real lumo::ast::Builder with short forms that place every
// node at an empty source, and an optional generation id of the test's choice (the invalid id
// included) for the generation-check tests.

#ifndef LUMO_LANG_WGSL_AST_TEST_HELPER_H_
#define LUMO_LANG_WGSL_AST_TEST_HELPER_H_

#include <optional>
#include <string_view>
#include <utility>

#include "lumo/lang/wgsl/ast/builder.h"

namespace lumo::ast::test {

class TestBuilder : public Builder {
  public:
    TestBuilder() = default;
    /// A builder whose nodes carry @p id; its symbols are bound to @p id as well.
    explicit TestBuilder(GenerationID id) {
        generation_id = id;
        symbols = SymbolTable(id);
    }

    GenerationID Id() const { return generation_id; }

    /// Creates a node at an empty source.
    template <typename T, typename... ARGS>
    const T* Create(ARGS&&... args) {
        return Builder::Create<T>(Source{}, std::forward<ARGS>(args)...);
    }

    /// Creates a node whose constructor takes no source (the internal attributes).
    template <typename T, typename... ARGS>
    const T* CreateWithoutSource(ARGS&&... args) {
        return Builder::Create<T>(std::forward<ARGS>(args)...);
    }

    const IdentifierExpression* Expr(std::string_view name) { return Builder::Expr(name); }
    const BlockStatement* Block() {
        return Builder::Block(VectorRef<const Statement*>{}, VectorRef<const Attribute*>{});
    }

    /// An empty list argument.
    template <typename T>
    static VectorRef<const T*> None() {
        return VectorRef<const T*>{};
    }
};

}  // namespace lumo::ast::test

#endif  // LUMO_LANG_WGSL_AST_TEST_HELPER_H_
