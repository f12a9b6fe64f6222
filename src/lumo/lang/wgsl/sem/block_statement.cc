// Semantic block statements.

#include "lumo/lang/wgsl/sem/block_statement.h"

#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/utils/ice/ice.h"

// Implements the semantic nodes for braced blocks, with special forms for function bodies and loop
// bodies. A loop body also records its first `continue`, in storage allocated only when one is
// reported.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::BlockStatement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::FunctionBlockStatement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::LoopBlockStatement);

namespace lumo::sem {

BlockStatement::BlockStatement(const ast::Statement* declaration,
                               const CompoundStatement* parent,
                               const sem::Function* function)
    : Base(declaration, parent, function) {}

BlockStatement::~BlockStatement() = default;

const ast::BlockStatement* BlockStatement::Declaration() const {
    const ast::Statement* decl = Statement::Declaration();
    // Compares the exact type, so a class derived from ast::BlockStatement also gives null. The
    // match is what makes the static_cast valid.
    return decl != nullptr && &decl->TypeInfo() == &TypeInfo::Of<ast::BlockStatement>()
               ? static_cast<const ast::BlockStatement*>(decl)
               : nullptr;
}

// Reads the body through `function` while initializing the base, so `function` and its declaration
// must not be null.
FunctionBlockStatement::FunctionBlockStatement(const sem::Function* function)
    : Base(function->Declaration()->body, /* parent */ nullptr, function) {}

FunctionBlockStatement::~FunctionBlockStatement() = default;

LoopBlockStatement::LoopBlockStatement(const ast::Statement* declaration,
                                       const CompoundStatement* parent,
                                       const sem::Function* function)
    : Base(declaration, parent, function) {
    // The base accepts a null parent, as function bodies pass one, so loop bodies check for
    // themselves.
    LUMO_ASSERT(parent);
    LUMO_ASSERT(function);
}

LoopBlockStatement::~LoopBlockStatement() = default;

void LoopBlockStatement::SetFirstContinue(const ast::ContinueStatement* first_continue,
                                          uint64_t num_decls) {
    if (!first_continue_) {
        first_continue_ = std::make_unique<FirstContinueInfo>();
    }
    // Overwrites any earlier record: calls with 2 and then 5 declarations leave 5. Callers must
    // report only the first `continue`.
    first_continue_->statement = first_continue;
    first_continue_->num_decls = num_decls;
}

}  // namespace lumo::sem
