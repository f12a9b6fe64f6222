// lumo::Program: a finished, immutable WGSL program (syntax tree, semantic model, types,
// constants, symbols and diagnostics).

#ifndef LUMO_LANG_WGSL_PROGRAM_PROGRAM_H_
#define LUMO_LANG_WGSL_PROGRAM_PROGRAM_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/wgsl/ast/attribute_list.h"
#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/lang/wgsl/sem/info.h"
#include "lumo/lang/wgsl/sem/node.h"
#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/memory/castable_arena.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::ast {
class Expression;
class Module;
}  // namespace lumo::ast

namespace lumo {

class ProgramBuilder;

/// A program made once from a builder and never changed. It is moved, never copied; every use of
/// a moved-from program is an internal compiler error.
class Program {
  public:
    /// Prints a program as source text.
    using Printer = std::string (*)(const Program&);
    /// The process-wide printer; nothing in this system replaces DefaultPrinter.
    static Printer printer;
    /// @returns "<no program printer assigned>".
    static std::string DefaultPrinter(const Program&);

    /// An empty, invalid program of generation 0.
    Program();
    /// Takes the contents of @p builder, which is marked moved. A builder that is invalid without
    /// an error diagnostic gives a program with the error "invalid program generated".
    explicit Program(ProgramBuilder&& builder);
    Program(Program&& other);
    Program& operator=(Program&& other);
    ~Program();

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// Internal compiler error "LUMO_ASSERT(!moved_)" once moved.
    void AssertNotMoved() const;

    GenerationID ID() const;
    /// The highest syntax node id in use.
    uint32_t HighestASTNodeID() const;
    const ast::Module& AST() const;
    const sem::Info& Sem() const;
    const SymbolTable& Symbols() const;
    const diag::List& Diagnostics() const;
    const core::type::Manager& Types() const;
    const core::constant::Manager& Constants() const;
    const CastableArena<ast::Node>& ASTNodes() const;
    const CastableArena<sem::Node>& SemNodes() const;
    /// True when the program was made from a builder without errors.
    bool IsValid() const;

    /// @returns the type of @p expr (a value's type, or the type a type expression names), or
    /// null when the expression is null or has no such semantic node.
    const core::type::Type* TypeOf(const ast::Expression* expr) const;

  private:
    GenerationID generation_id_;
    uint32_t highest_node_id_ = 0;
    core::constant::Manager constants_;
    CastableArena<ast::Node> ast_nodes_;
    ast::AttributeArena ast_lists_;
    CastableArena<sem::Node> sem_nodes_;
    const ast::Module* ast_ = nullptr;
    sem::Info sem_;
    SymbolTable symbols_{GenerationID{}};
    diag::List diagnostics_;
    bool is_valid_ = false;
    bool moved_ = false;
};

}  // namespace lumo

#endif  // LUMO_LANG_WGSL_PROGRAM_PROGRAM_H_
