// Abstract base of every statement

#include "lumo/lang/wgsl/ast/statement.h"

#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"

// Gives the statement classes their common base code, chiefly the choice of a readable name from
// the node's dynamic type.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Statement);

namespace lumo::ast {

Statement::~Statement() = default;

// Tests the concrete types one after another and returns the first match. It isn't virtual, so a
// new statement class gets a name of its own only through a further test here. The results are
// string literals, which the caller must not free.
const char* Statement::Name() const {
    if (Is<AssignmentStatement>()) {
        return "assignment statement";
    }
    if (Is<BlockStatement>()) {
        return "block statement";
    }
    if (Is<BreakStatement>()) {
        return "break statement";
    }
    // Named after what the user wrote, a call such as f(), and not after the node class.
    if (Is<CallStatement>()) {
        return "function call";
    }
    if (Is<ContinueStatement>()) {
        return "continue statement";
    }
    if (Is<DiscardStatement>()) {
        return "discard statement";
    }
    if (Is<IfStatement>()) {
        return "if statement";
    }
    if (Is<LoopStatement>()) {
        return "loop statement";
    }
    if (Is<SwitchStatement>()) {
        return "switch statement";
    }
    if (Is<CaseStatement>()) {
        return "case statement";
    }
    if (Is<ReturnStatement>()) {
        return "return statement";
    }
    if (Is<VariableDeclStatement>()) {
        return "variable declaration";
    }
    // Kinds without a test above end here, for example while loops and compound assignments.
    return "statement";
}

}  // namespace lumo::ast
