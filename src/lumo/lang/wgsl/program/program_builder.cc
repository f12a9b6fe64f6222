// lumo::ProgramBuilder.

#include "lumo/lang/wgsl/program/program_builder.h"

#include <utility>

#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/sem/expression.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/ice/ice.h"

namespace lumo {

// Implements the mutable form of a program: the syntax builder it derives from, plus types,
// constants and semantic nodes. A builder starts empty, takes over another by move, or continues a
// finished program through Wrap(). The accessors and TypeOf() first assert that the builder has
// not been moved. The type lookup itself is a free function over the semantic table, so Program
// gives the same answers.
ProgramBuilder::ProgramBuilder() = default;

// The base constructor takes only the ast::Builder part of `other`, so the members of this class
// can still be moved from it afterwards.
ProgramBuilder::ProgramBuilder(ProgramBuilder&& other)
    : ast::Builder(std::move(other)),
      constants(std::move(other.constants)),
      sem_nodes(std::move(other.sem_nodes)),
      sem(std::move(other.sem)),
      wrapped_(other.wrapped_) {}

// New nodes are numbered after the program's: with a highest id of 7, the module created below
// gets 8 and the next node 9. The symbol table is a copy, so new names do not reach the program.
ProgramBuilder::ProgramBuilder(WrapTag, const Program& program)
    : ast::Builder(ContinueTag{},
                   program.ID(),
                   program.HighestASTNodeID(),
                   SymbolTable::Copy(program.Symbols())),
      sem(sem::Info::Wrap(program.Sem())),
      wrapped_(true) {
    // The program's types stay owned by the program; lookups find them through the wrapper.
    constants.types = core::type::Manager::Wrap(program.Types());
    // A fresh module lets declarations be added without changing the program's own. The
    // declarations it starts with are the program's nodes, not clones.
    module = const_cast<ast::Module*>(
        Create<ast::Module>(program.AST().source, program.AST().GlobalDeclarations()));
    diagnostics = program.Diagnostics();
}

ProgramBuilder::~ProgramBuilder() = default;

ProgramBuilder ProgramBuilder::Wrap(const Program& program) {
    return ProgramBuilder(WrapTag{}, program);
}

void ProgramBuilder::ReportMoved() const {
    LUMO_ICE() << "Attempting to use ProgramBuilder after it has been moved";
}

sem::Info& ProgramBuilder::Sem() {
    AssertNotMoved();
    return sem;
}
const sem::Info& ProgramBuilder::Sem() const {
    AssertNotMoved();
    return sem;
}
CastableArena<sem::Node>& ProgramBuilder::SemNodes() {
    AssertNotMoved();
    return sem_nodes;
}
const CastableArena<sem::Node>& ProgramBuilder::SemNodes() const {
    AssertNotMoved();
    return sem_nodes;
}
core::constant::Manager& ProgramBuilder::Constants() {
    AssertNotMoved();
    return constants;
}
const core::constant::Manager& ProgramBuilder::Constants() const {
    AssertNotMoved();
    return constants;
}
core::type::Manager& ProgramBuilder::Types() {
    AssertNotMoved();
    return constants.types;
}
const core::type::Manager& ProgramBuilder::Types() const {
    AssertNotMoved();
    return constants.types;
}

const core::type::Type* ProgramBuilder::TypeOf(const ast::Expression* expr) const {
    AssertNotMoved();
    return TypeOfExpression(sem, expr);
}

const core::type::Type* TypeOfExpression(const sem::Info& sem, const ast::Expression* expr) {
    // An expression that is null or has no entry passes both casts and ends at the null return.
    const sem::Node* node = sem.Get(expr);
    if (auto* value = As<sem::ValueExpression>(node)) {
        return value->Type();
    }
    if (auto* type = As<sem::TypeExpression>(node)) {
        return type->Type();
    }
    return nullptr;
}

}  // namespace lumo
