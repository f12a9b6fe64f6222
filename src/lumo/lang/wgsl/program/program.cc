// lumo::Program.

#include "lumo/lang/wgsl/program/program.h"

#include <utility>

#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/utils/ice/ice.h"

namespace lumo {

// Turns a builder into a Program that owns the builder's storage, and passes that storage on when
// the program is moved. Construction moves the arenas and tables, takes the module's address,
// copies the diagnostics and then marks the builder as moved. Both move operations mark their
// source through moved_, and the accessors assert that flag before returning anything. The module
// is held by a raw pointer, so it has to travel together with the node storage.
Program::Printer Program::printer = Program::DefaultPrinter;

std::string Program::DefaultPrinter(const Program&) {
    return "<no program printer assigned>";
}

Program::Program() = default;

Program::Program(ProgramBuilder&& builder) {
    generation_id_ = builder.ID();
    highest_node_id_ = builder.LastAllocatedNodeID();
    is_valid_ = builder.IsValid();

    // The type manager is a member of the constant manager, so this moves the types as well.
    constants_ = std::move(builder.Constants());
    ast_nodes_ = std::move(builder.ASTNodes());
    ast_lists_ = std::move(builder.ASTLists());
    sem_nodes_ = std::move(builder.SemNodes());
    // Only the address is taken. It stays good because moving the arena above leaves the nodes
    // where they are.
    ast_ = &builder.AST();
    sem_ = std::move(builder.Sem());
    symbols_ = std::move(builder.Symbols());

    // Copied one by one so that the error count reflects the severities actually present.
    for (const diag::Diagnostic& diagnostic : builder.Diagnostics()) {
        diagnostics_.Add(diagnostic);
    }
    // This has to follow the last read, because the builder's accessors refuse to work once it is
    // marked.
    builder.MarkAsMoved();

    // Validity comes from the builder and the errors from the copied list, so the two can
    // disagree. The added error ensures that an invalid program made here can say so.
    if (!is_valid_ && !diagnostics_.ContainsErrors()) {
        diagnostics_.AddError(Source{}) << "invalid program generated";
    }
}

Program::Program(Program&& other)
    : generation_id_(other.generation_id_),
      highest_node_id_(other.highest_node_id_),
      constants_(std::move(other.constants_)),
      ast_nodes_(std::move(other.ast_nodes_)),
      ast_lists_(std::move(other.ast_lists_)),
      sem_nodes_(std::move(other.sem_nodes_)),
      ast_(other.ast_),
      sem_(std::move(other.sem_)),
      symbols_(std::move(other.symbols_)),
      diagnostics_(std::move(other.diagnostics_)),
      is_valid_(other.is_valid_) {
    // The initializers above have already run, but they leave other.moved_ alone, so a second move
    // is still caught here.
    other.AssertNotMoved();
    other.moved_ = true;
}

Program& Program::operator=(Program&& other) {
    // Checked before anything is overwritten, so a moved-from source never replaces this program's
    // contents.
    other.AssertNotMoved();
    other.moved_ = true;
    // A target that was itself moved from becomes usable again.
    moved_ = false;
    generation_id_ = other.generation_id_;
    highest_node_id_ = other.highest_node_id_;
    constants_ = std::move(other.constants_);
    ast_nodes_ = std::move(other.ast_nodes_);
    ast_lists_ = std::move(other.ast_lists_);
    sem_nodes_ = std::move(other.sem_nodes_);
    ast_ = other.ast_;
    sem_ = std::move(other.sem_);
    symbols_ = std::move(other.symbols_);
    diagnostics_ = std::move(other.diagnostics_);
    is_valid_ = other.is_valid_;
    return *this;
}

Program::~Program() = default;

void Program::AssertNotMoved() const {
    LUMO_ASSERT(!moved_);
}

GenerationID Program::ID() const {
    AssertNotMoved();
    return generation_id_;
}
uint32_t Program::HighestASTNodeID() const {
    AssertNotMoved();
    return highest_node_id_;
}
const ast::Module& Program::AST() const {
    AssertNotMoved();
    // Needs a program made from a builder: in a default-constructed one ast_ is null.
    return *ast_;
}
const sem::Info& Program::Sem() const {
    AssertNotMoved();
    return sem_;
}
const SymbolTable& Program::Symbols() const {
    AssertNotMoved();
    return symbols_;
}
const diag::List& Program::Diagnostics() const {
    AssertNotMoved();
    return diagnostics_;
}
const core::type::Manager& Program::Types() const {
    AssertNotMoved();
    return constants_.types;
}
const core::constant::Manager& Program::Constants() const {
    AssertNotMoved();
    return constants_;
}
const CastableArena<ast::Node>& Program::ASTNodes() const {
    AssertNotMoved();
    return ast_nodes_;
}
const CastableArena<sem::Node>& Program::SemNodes() const {
    AssertNotMoved();
    return sem_nodes_;
}
bool Program::IsValid() const {
    AssertNotMoved();
    return is_valid_;
}

const core::type::Type* Program::TypeOf(const ast::Expression* expr) const {
    AssertNotMoved();
    return TypeOfExpression(sem_, expr);
}

}  // namespace lumo
