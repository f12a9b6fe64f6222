// The HLSL printer's statements and control flow: loops with their continuing code, switches,
// assignments (through the dynamic-index setters where HLSL needs them) and declarations.
#include <string>
#include <utility>

#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/sem/switch_statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::hlsl::writer {
namespace {

// Installs a continuing printer for its lifetime and restores the previous one on every path.
class ScopedContinuing {
  public:
    // The previous printer is moved into the guard, not discarded, which is what lets loops nest:
    // an inner loop's guard gives the outer loop its printer back. The slot is held by reference
    // and must outlive the guard.
    ScopedContinuing(std::function<bool()>& slot, std::function<bool()> printer)
        : slot_(slot), saved_(std::move(slot)) {
        slot_ = std::move(printer);
    }
    ~ScopedContinuing() { slot_ = std::move(saved_); }

    // A copy would restore the slot a second time, possibly after another loop has installed its
    // own printer.
    ScopedContinuing(const ScopedContinuing&) = delete;
    ScopedContinuing& operator=(const ScopedContinuing&) = delete;

  private:
    std::function<bool()>& slot_;
    std::function<bool()> saved_;
};

// Makes @p buffer the printer's current buffer for its lifetime.
class ScopedBuffer {
  public:
    // Only the pointer is switched, so the target buffer stays with the caller and must live
    // longer than the guard.
    ScopedBuffer(TextGenerator::TextBuffer*& current, TextGenerator::TextBuffer* buffer)
        : current_(current), saved_(current) {
        current_ = buffer;
    }
    ~ScopedBuffer() { current_ = saved_; }

    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;

  private:
    // A reference to the printer's own pointer, so that assigning through it changes where later
    // lines go.
    TextGenerator::TextBuffer*& current_;
    TextGenerator::TextBuffer* saved_;
};

// The row-select text of a component-wise store into a vector of @p width.
const char* WidthSelect(uint32_t width) {
    switch (width) {
        case 2:
            // The comparison yields one boolean per component, and the conditional operator picks
            // per component. With idx 1 the mask is (false, true), so a vec holding (a, b) becomes
            // (a, val). An index outside the width matches nothing and leaves the vector
            // unchanged.
            return "(idx.xx == int2(0, 1)) ? val.xx : vec;";
        case 3:
            return "(idx.xxx == int3(0, 1, 2)) ? val.xxx : vec;";
        case 4:
            return "(idx.xxxx == int4(0, 1, 2, 3)) ? val.xxxx : vec;";
        default:
            break;
    }
    LUMO_UNREACHABLE() << "invalid vector size " << width;
    return "";
}

// Gives the middle part of a store into one matrix column. The text starts at the equals sign and
// stops after the colon, because MatrixScalarSetter puts the column's name on both sides of it.
const char* RowSelect(uint32_t rows) {
    switch (rows) {
        case 2:
            return " = (row.xx == int2(0, 1)) ? val.xx : ";
        case 3:
            return " = (row.xxx == int3(0, 1, 2)) ? val.xxx : ";
        case 4:
            return " = (row.xxxx == int4(0, 1, 2, 3)) ? val.xxxx : ";
        default:
            break;
    }
    LUMO_UNREACHABLE() << "invalid vector size " << rows;
    return "";
}

}  // namespace

// Stops at the first statement that fails, leaving the earlier ones in the buffer.
bool ASTPrinter::EmitStatements(VectorRef<const ast::Statement*> stmts) {
    for (auto* stmt : stmts) {
        if (!EmitStatement(stmt)) {
            return false;
        }
    }
    return true;
}

bool ASTPrinter::EmitStatementsWithIndent(VectorRef<const ast::Statement*> stmts) {
    ScopedIndent indent(this);
    return EmitStatements(stmts);
}

// The braces give the statements a scope of their own. EmitLoop relies on this when it prints the
// same continuing block at several places.
bool ASTPrinter::EmitBlock(const ast::BlockStatement* stmt) {
    Line() << "{";
    if (!EmitStatementsWithIndent(stmt->statements)) {
        return false;
    }
    Line() << "}";
    return true;
}

// Dispatches on the kind of statement. A false result travels up through the enclosing statements
// without cleaning up the text printed so far, so output after a failure is incomplete.
bool ASTPrinter::EmitStatement(const ast::Statement* stmt) {
    return Switch(
        stmt, [&](const ast::AssignmentStatement* a) { return EmitAssign(a); },
        [&](const ast::BlockStatement* b) { return EmitBlock(b); },
        [&](const ast::BreakStatement*) {
            Line() << "break;";
            return true;
        },
        [&](const ast::BreakIfStatement* b) {
            // The line is held open while its condition is printed, and any helper statements the
            // condition needs are lines of their own in the current buffer.
            auto out = Line();
            out << "if (";
            if (!EmitExpression(out.Stream(), b->condition)) {
                return false;
            }
            out << ") { break; }";
            return true;
        },
        [&](const ast::CallStatement* c) {
            auto out = Line();
            if (!EmitCall(out.Stream(), c->expr)) {
                return false;
            }
            out << ";";
            return true;
        },
        [&](const ast::ContinueStatement*) {
            // The code a loop runs between iterations has to be printed before the jump, since a
            // plain while loop in HLSL has no place for it. An empty printer means no loop is
            // open, and that counts as a failure.
            if (!continuing_printer_ || !continuing_printer_()) {
                return false;
            }
            Line() << "continue;";
            return true;
        },
        [&](const ast::DiscardStatement*) {
            Line() << "discard;";
            return true;
        },
        [&](const ast::IfStatement* i) { return EmitIf(i); },
        [&](const ast::LoopStatement* l) { return EmitLoop(l); },
        [&](const ast::ForLoopStatement* f) { return EmitForLoop(f); },
        [&](const ast::WhileStatement* w) { return EmitWhile(w); },
        [&](const ast::ReturnStatement* r) {
            if (r->value == nullptr) {
                Line() << "return;";
                return true;
            }
            auto out = Line();
            out << "return ";
            if (!EmitExpression(out.Stream(), r->value)) {
                return false;
            }
            out << ";";
            return true;
        },
        [&](const ast::SwitchStatement* s) { return EmitSwitch(s); },
        [&](const ast::VariableDeclStatement* v) {
            // Constants and compile-time assertions produce no output: uses of a constant are
            // printed as its value by EmitExpression.
            return Switch(
                v->variable,  //
                [&](const ast::Var* var) { return EmitVar(var); },
                [&](const ast::Let* let) { return EmitLet(let); },
                [&](const ast::Const*) { return true; },  //
                LUMO_ICE_ON_NO_MATCH);
        },
        [&](const ast::ConstAssert*) { return true; },  //
        LUMO_ICE_ON_NO_MATCH);
}

// An else-if chain is printed as nested if statements inside else blocks, not as else if.
bool ASTPrinter::EmitIf(const ast::IfStatement* stmt) {
    {
        // The block ends the header line before the body is printed.
        auto out = Line();
        out << "if (";
        if (!EmitExpression(out.Stream(), stmt->condition)) {
            return false;
        }
        out << ") {";
    }
    if (!EmitStatementsWithIndent(stmt->body->statements)) {
        return false;
    }
    if (stmt->else_statement != nullptr) {
        Line() << "} else {";
        if (auto* block = stmt->else_statement->As<ast::BlockStatement>()) {
            if (!EmitStatementsWithIndent(block->statements)) {
                return false;
            }
        } else {
            // The statement here is a further if. Placing it inside the else braces means that
            // helper statements for its condition, such as the temporary of an &&, run only when
            // the first condition was false.
            ScopedIndent indent(this);
            if (!EmitStatement(stmt->else_statement)) {
                return false;
            }
        }
    }
    Line() << "}";
    return true;
}

// Prints a normal switch, except when the default is the only selector of the only clause. A
// single clause such as case 1, default has two selectors and still takes the normal path.
bool ASTPrinter::EmitSwitch(const ast::SwitchStatement* stmt) {
    if (stmt->body.Length() == 1 && stmt->body[0]->selectors.Length() == 1 &&
        stmt->body[0]->ContainsDefault()) {
        return EmitDefaultOnlySwitch(stmt);
    }
    {
        auto out = Line();
        out << "switch(";
        if (!EmitExpression(out.Stream(), stmt->condition)) {
            return false;
        }
        out << ") {";
    }
    {
        ScopedIndent indent(this);
        for (size_t i = 0; i < stmt->body.Length(); i++) {
            if (!EmitCase(stmt, i)) {
                return false;
            }
        }
    }
    Line() << "}";
    return true;
}

// Prints one clause. Several selectors become stacked labels that share a body, so case 1, 2 gives
// case 1: and then case 2: { on the next line.
bool ASTPrinter::EmitCase(const ast::SwitchStatement* stmt, size_t case_idx) {
    auto* clause = stmt->body[case_idx];
    auto* sem = builder_.Sem().Get<sem::CaseStatement>(clause);
    LUMO_ASSERT(sem != nullptr);
    auto& selectors = sem->Selectors();
    for (size_t i = 0; i < selectors.size(); i++) {
        auto out = Line();
        if (selectors[i]->IsDefault()) {
            out << "default";
        } else {
            out << "case ";
            // Selectors are constants, so the evaluated value is printed and not the source
            // expression.
            if (!EmitConstant(out.Stream(), selectors[i]->Value(), false)) {
                return false;
            }
        }
        out << ":";
        // Only the last label opens the brace; the ones before it fall through to it.
        if (i + 1 == selectors.size()) {
            out << " {";
        }
    }
    {
        ScopedIndent indent(this);
        if (!EmitStatements(clause->body->statements)) {
            return false;
        }
        auto& stmts = clause->body->statements;
        // WGSL clauses do not fall through, while HLSL needs an explicit end. A break is therefore
        // added unless the clause already ends with one. An empty clause gets one as well, and the
        // emptiness test has to come first because Back() needs an element.
        if (stmts.IsEmpty() || !stmts.Back()->Is<ast::BreakStatement>()) {
            Line() << "break;";
        }
    }
    Line() << "}";
    return true;
}

// A switch with only a default always runs that body, so no switch is printed. The body goes into
// a loop that runs once, which gives a break inside it something to leave.
bool ASTPrinter::EmitDefaultOnlySwitch(const ast::SwitchStatement* stmt) {
    LUMO_ASSERT(stmt->body.Length() == 1 && stmt->body[0]->ContainsDefault());
    auto* cond = builder_.Sem().Get<sem::ValueExpression>(stmt->condition);
    // The condition's value does not matter, but its effects do: a call with side effects is kept
    // as a statement, and anything else is dropped.
    if (cond && cond->HasSideEffects()) {
        auto out = Line();
        if (!EmitExpression(out.Stream(), stmt->condition)) {
            return false;
        }
        out << ";";
    }
    Line() << "do {";
    if (!EmitStatementsWithIndent(stmt->body[0]->body->statements)) {
        return false;
    }
    Line() << "} while (false);";
    return true;
}

// Chooses between a plain assignment and the generated setter functions. Setters are used for a
// vector or matrix component whose index is not known when the shader is printed; with constant
// indices the ordinary form is kept.
bool ASTPrinter::EmitAssign(const ast::AssignmentStatement* stmt) {
    // Accessors are expected to work on references or values by now, since earlier transforms
    // remove pointers. A pointer here means that one of them did not run.
    auto object_type = [&](const ast::Expression* object) {
        auto* type = builder_.TypeOf(object);
        if (type->Is<core::type::Pointer>()) {
            LUMO_ICE() << "lhs of index accessor should not be a pointer. These should have been "
                          "removed by transforms such as SimplifyPointers, "
                          "DecomposeMemoryAccess, and DirectVariableAccess";
        }
        return type->UnwrapRef();
    };
    auto is_constant = [&](const ast::Expression* expr) {
        auto* sem = builder_.Sem().Get<sem::ValueExpression>(expr);
        return sem && sem->ConstantValue() != nullptr;
    };
    if (auto* outer = stmt->lhs->As<ast::IndexAccessorExpression>()) {
        if (auto* inner = outer->object->As<ast::IndexAccessorExpression>()) {
            auto* type = object_type(inner->object);
            // One unknown index is enough: m[i][0], m[0][i] and m[i][j] all use the scalar setter.
            // This test has to come before the ones below, which see only the outer access and
            // would take m[i][j] for a store into a plain vector.
            if (type->Is<core::type::Matrix>() &&
                (!is_constant(outer->index) || !is_constant(inner->index))) {
                return EmitMatrixScalarAssign(stmt);
            }
        }
        auto* type = object_type(outer->object);
        // For an array of matrices a[i][c], the object of the outer access is a matrix, so it is
        // the index c that decides. An unknown i alone leaves the assignment in its plain form.
        if (!is_constant(outer->index)) {
            if (type->Is<core::type::Matrix>()) {
                return EmitMatrixColumnAssign(stmt);
            }
            if (type->Is<core::type::Vector>()) {
                return EmitVectorElementAssign(stmt);
            }
        }
    }
    // Reached for whole variables, members, array elements and accesses with constant indices.
    auto out = Line();
    if (!EmitExpression(out.Stream(), stmt->lhs)) {
        return false;
    }
    out << " = ";
    if (!EmitExpression(out.Stream(), stmt->rhs)) {
        return false;
    }
    out << ";";
    return true;
}

// Replaces v[i] = x by a call that passes the vector, the index and the new value. The setter is
// generated on first use and shared by later stores into the same vector type.
bool ASTPrinter::EmitVectorElementAssign(const ast::AssignmentStatement* stmt) {
    auto* lhs = stmt->lhs->As<ast::IndexAccessorExpression>();
    auto* vec = builder_.TypeOf(lhs->object)->UnwrapRef()->As<core::type::Vector>();
    auto it = vector_element_setters_.find(vec);
    if (it == vector_element_setters_.end()) {
        // A failed generation is stored too, as an empty name, so later stores into that type fail
        // at the check below and do not print another incomplete helper.
        it = vector_element_setters_.emplace(vec, VectorElementSetter(vec)).first;
    }
    if (it->second.empty()) {
        return false;
    }
    auto out = Line();
    out << it->second << "(";
    if (!EmitExpression(out.Stream(), lhs->object)) {
        return false;
    }
    out << ", ";
    if (!EmitExpression(out.Stream(), lhs->index)) {
        return false;
    }
    out << ", ";
    if (!EmitExpression(out.Stream(), stmt->rhs)) {
        return false;
    }
    out << ");";
    return true;
}

// Works like EmitVectorElementAssign, for m[i] = v where a whole column is replaced. Its setters
// are kept in a separate map because the same matrix type may also need a scalar setter with
// different parameters.
bool ASTPrinter::EmitMatrixColumnAssign(const ast::AssignmentStatement* stmt) {
    auto* lhs = stmt->lhs->As<ast::IndexAccessorExpression>();
    auto* mat = builder_.TypeOf(lhs->object)->UnwrapRef()->As<core::type::Matrix>();
    auto it = matrix_column_setters_.find(mat);
    if (it == matrix_column_setters_.end()) {
        it = matrix_column_setters_.emplace(mat, MatrixColumnSetter(mat)).first;
    }
    if (it->second.empty()) {
        return false;
    }
    auto out = Line();
    out << it->second << "(";
    if (!EmitExpression(out.Stream(), lhs->object)) {
        return false;
    }
    out << ", ";
    if (!EmitExpression(out.Stream(), lhs->index)) {
        return false;
    }
    out << ", ";
    if (!EmitExpression(out.Stream(), stmt->rhs)) {
        return false;
    }
    out << ");";
    return true;
}

// In m[c][r] the inner access picks the column and the outer one the row. The call therefore takes
// its column from the inner index and its row from the outer, matching the parameter order that
// MatrixScalarSetter declares.
bool ASTPrinter::EmitMatrixScalarAssign(const ast::AssignmentStatement* stmt) {
    auto* outer = stmt->lhs->As<ast::IndexAccessorExpression>();
    auto* inner = outer->object->As<ast::IndexAccessorExpression>();
    auto* mat = builder_.TypeOf(inner->object)->UnwrapRef()->As<core::type::Matrix>();
    auto it = matrix_scalar_setters_.find(mat);
    if (it == matrix_scalar_setters_.end()) {
        it = matrix_scalar_setters_.emplace(mat, MatrixScalarSetter(mat)).first;
    }
    if (it->second.empty()) {
        return false;
    }
    auto out = Line();
    out << it->second << "(";
    if (!EmitExpression(out.Stream(), inner->object)) {
        return false;
    }
    out << ", ";
    if (!EmitExpression(out.Stream(), inner->index)) {
        return false;
    }
    out << ", ";
    if (!EmitExpression(out.Stream(), outer->index)) {
        return false;
    }
    out << ", ";
    if (!EmitExpression(out.Stream(), stmt->rhs)) {
        return false;
    }
    out << ");";
    return true;
}

// Writes a setter function into the helpers buffer, apart from the statement being printed, and
// returns its name. An empty name reports failure.
std::string ASTPrinter::VectorElementSetter(const core::type::Vector* vec) {
    std::string name = MakeUniqueName("set_vector_element");
    {
        auto out = Line(&helpers_);
        // The inout qualifier copies the changed vector back to the caller's variable; without it
        // the store would be lost when the function returns.
        out << "void " << name << "(inout ";
        if (!EmitTypeAndName(out.Stream(), vec, core::AddressSpace::kUndefined,
                             core::Access::kUndefined, "vec")) {
            return "";
        }
        out << ", int idx, ";
        if (!EmitTypeAndName(out.Stream(), vec->Type(), core::AddressSpace::kUndefined,
                             core::Access::kUndefined, "val")) {
            return "";
        }
        out << ") {";
    }
    {
        ScopedIndent indent(&helpers_);
        // All components are rewritten through a mask, which avoids a dynamic index on the left
        // side of the assignment.
        Line(&helpers_) << "vec = " << WidthSelect(vec->Width());
    }
    Line(&helpers_) << "}";
    Line(&helpers_);
    return name;
}

// Generates a function that turns an unknown column index into a choice between constant ones. The
// return value and failure rule are those of VectorElementSetter.
std::string ASTPrinter::MatrixColumnSetter(const core::type::Matrix* mat) {
    std::string name = MakeUniqueName("set_matrix_column");
    {
        auto out = Line(&helpers_);
        out << "void " << name << "(inout ";
        if (!EmitTypeAndName(out.Stream(), mat, core::AddressSpace::kUndefined,
                             core::Access::kUndefined, "mat")) {
            return "";
        }
        out << ", int col, ";
        if (!EmitTypeAndName(out.Stream(), mat->ColumnType(), core::AddressSpace::kUndefined,
                             core::Access::kUndefined, "val")) {
            return "";
        }
        out << ") {";
    }
    {
        ScopedIndent indent(&helpers_);
        Line(&helpers_) << "switch (col) {";
        {
            ScopedIndent indent2(&helpers_);
            for (uint32_t k = 0; k < mat->Columns(); k++) {
                // For a matrix of 3 columns this prints cases 0, 1 and 2. There is no default, so
                // an index beyond the last column changes nothing.
                Line(&helpers_) << "case " << k << ": mat[" << k << "] = val; break;";
            }
        }
        Line(&helpers_) << "}";
    }
    Line(&helpers_) << "}";
    Line(&helpers_);
    return name;
}

// Combines the two other setters: a switch selects the column by a constant index, and a mask
// selects the row inside it.
std::string ASTPrinter::MatrixScalarSetter(const core::type::Matrix* mat) {
    std::string name = MakeUniqueName("set_matrix_scalar");
    {
        auto out = Line(&helpers_);
        out << "void " << name << "(inout ";
        if (!EmitTypeAndName(out.Stream(), mat, core::AddressSpace::kUndefined,
                             core::Access::kUndefined, "mat")) {
            return "";
        }
        out << ", int col, int row, ";
        if (!EmitTypeAndName(out.Stream(), mat->Type(), core::AddressSpace::kUndefined,
                             core::Access::kUndefined, "val")) {
            return "";
        }
        out << ") {";
    }
    {
        ScopedIndent indent(&helpers_);
        Line(&helpers_) << "switch (col) {";
        for (uint32_t k = 0; k < mat->Columns(); k++) {
            std::string column = "mat[" + std::to_string(k) + "]";
            ScopedIndent indent2(&helpers_);
            Line(&helpers_) << "case " << k << ":";
            ScopedIndent indent3(&helpers_);
            // For column 1 of a two-row matrix the line reads mat[1] = (row.xx == int2(0, 1)) ?
            // val.xx : mat[1]; so only the chosen row is replaced and the other keeps its value.
            Line(&helpers_) << column << RowSelect(mat->Rows()) << column << ";";
            Line(&helpers_) << "break;";
        }
        Line(&helpers_) << "}";
    }
    Line(&helpers_) << "}";
    Line(&helpers_);
    return name;
}

// The declaration always carries an initializer. WGSL defines a variable without one as zero,
// while HLSL would leave a local undefined, so the zero value is written out.
bool ASTPrinter::EmitVar(const ast::Var* var) {
    auto* sem = builder_.Sem().Get<sem::Variable>(var);
    auto* type = sem->Type()->UnwrapRef();
    auto out = Line();
    if (!EmitTypeAndName(out.Stream(), type, sem->AddressSpace(), sem->Access(),
                         var->name->symbol.Name())) {
        return false;
    }
    out << " = ";
    if (var->initializer != nullptr) {
        if (!EmitExpression(out.Stream(), var->initializer)) {
            return false;
        }
    } else if (!EmitZeroValue(out.Stream(), type)) {
        return false;
    }
    out << ";";
    return true;
}

// A let always has an initializer, so no zero value is needed. It is printed as an ordinary
// variable, without a const qualifier.
bool ASTPrinter::EmitLet(const ast::Let* let) {
    auto* sem = builder_.Sem().Get<sem::Variable>(let);
    auto out = Line();
    if (!EmitTypeAndName(out.Stream(), sem->Type()->UnwrapRef(), core::AddressSpace::kUndefined,
                         core::Access::kUndefined, let->name->symbol.Name())) {
        return false;
    }
    out << " = ";
    if (!EmitExpression(out.Stream(), let->initializer)) {
        return false;
    }
    out << ";";
    return true;
}

// Prints an endless while loop. The continuing block is not printed in one fixed place but through
// the installed printer: once before each continue that belongs to this loop and once after the
// body.
bool ASTPrinter::EmitLoop(const ast::LoopStatement* stmt) {
    ScopedContinuing continuing(continuing_printer_, [this, stmt] {
        // A missing or empty continuing block prints nothing and still reports success, because
        // false would make the enclosing continue fail.
        if (stmt->continuing != nullptr && !stmt->continuing->statements.IsEmpty()) {
            return EmitBlock(stmt->continuing);
        }
        return true;
    });
    Line() << "while (true) {";
    {
        ScopedIndent indent(this);
        if (!EmitStatements(stmt->body->statements)) {
            return false;
        }
        // This copy serves iterations that reach the end of the body. It has to stay inside the
        // loop's scope, since the continuing code may use variables declared in the body.
        if (!continuing_printer_()) {
            return false;
        }
    }
    Line() << "}";
    return true;
}

// The three header parts are first printed into buffers of their own, because their shape decides
// the loop's form. If they fit into an HLSL for header, one is printed; otherwise the loop becomes
// while (true) with the condition tested at the top and the continuing code copied to where it is
// needed.
bool ASTPrinter::EmitForLoop(const ast::ForLoopStatement* stmt) {
    // The extra block limits the scope of the initializer's variable. When the initializer is
    // moved in front of the loop, the name would otherwise be visible to the code that follows and
    // could clash there.
    Line() << "{";
    IncrementIndent();
    bool ok = [&] {
        TextBuffer init_buf;
        if (stmt->initializer != nullptr) {
            ScopedBuffer redirect(current_buffer_, &init_buf);
            if (!EmitStatement(stmt->initializer)) {
                return false;
            }
        }
        // The condition yields two results: its expression text in cond_out, and in cond_pre
        // whatever statements have to run before that text can be evaluated.
        TextBuffer cond_pre;
        StringStream cond_out;
        if (stmt->condition != nullptr) {
            ScopedBuffer redirect(current_buffer_, &cond_pre);
            if (!EmitExpression(cond_out, stmt->condition)) {
                return false;
            }
        }
        TextBuffer cont_buf;
        if (stmt->continuing != nullptr) {
            ScopedBuffer redirect(current_buffer_, &cont_buf);
            if (!EmitStatement(stmt->continuing)) {
                return false;
            }
        }
        // A header cannot hold statements that support the condition, nor continuing code of more
        // than one line. For example, a condition i < n && ok leaves four lines in cond_pre and so
        // forces the while form.
        bool emit_as_loop = !cond_pre.lines.empty() || cont_buf.lines.size() > 1;
        // The initializer moves in front of the loop if it takes several lines or if there will be
        // no for header to hold it. Clearing the buffer keeps it from being printed a second time
        // in the header.
        if (init_buf.lines.size() > 1 || (stmt->initializer != nullptr && emit_as_loop)) {
            current_buffer_->Append(init_buf);
            init_buf.lines.clear();
        }
        if (emit_as_loop) {
            // The continuing code was already printed once, so the printer only appends the saved
            // lines. It refers to cont_buf, which outlives this guard.
            ScopedContinuing continuing(continuing_printer_, [this, &cont_buf] {
                current_buffer_->Append(cont_buf);
                return true;
            });
            Line() << "while (true) {";
            {
                ScopedIndent indent(this);
                if (stmt->condition != nullptr) {
                    // The supporting statements go inside the loop so that the condition is
                    // computed afresh in each iteration, before the test that may leave the loop.
                    current_buffer_->Append(cond_pre);
                    Line() << "if (!(" << cond_out.str() << ")) { break; }";
                }
                if (!EmitStatements(stmt->body->statements)) {
                    return false;
                }
                if (!continuing_printer_()) {
                    return false;
                }
            }
            Line() << "}";
            return true;
        }
        {
            auto out = Line();
            out << "for(";
            if (!init_buf.lines.empty()) {
                // The saved line already ends with its semicolon, so only a space is added.
                // Without an initializer the semicolon has to be supplied, as the other branch
                // does.
                out << init_buf.lines[0].content << " ";
            } else {
                out << "; ";
            }
            out << cond_out.str() << "; ";
            if (!cont_buf.lines.empty()) {
                std::string cont = cont_buf.lines[0].content;
                // The continuing part was printed as a statement, but a header takes an expression
                // there. The line i = (i + 1); loses its semicolon and becomes i = (i + 1).
                if (!cont.empty() && cont.back() == ';') {
                    cont.pop_back();
                }
                out << cont;
            }
            out << ") {";
        }
        {
            ScopedContinuing continuing(continuing_printer_, [] { return true; });
            if (!EmitStatementsWithIndent(stmt->body->statements)) {
                return false;
            }
        }
        Line() << "}";
        return true;
    }();
    // The work above sits in a lambda so that its early returns still come through here, and the
    // indentation and the outer brace are closed on failure too.
    DecrementIndent();
    Line() << "}";
    return ok;
}

// Prints a plain while if the condition is a single expression, and otherwise an endless loop that
// computes the condition and tests it at the top of the body.
bool ASTPrinter::EmitWhile(const ast::WhileStatement* stmt) {
    TextBuffer cond_pre;
    StringStream cond_out;
    {
        // Redirected so that the condition's supporting statements can be examined first. Printed
        // directly, they would run once in front of the loop and the condition would never be
        // updated.
        ScopedBuffer redirect(current_buffer_, &cond_pre);
        if (!EmitExpression(cond_out, stmt->condition)) {
            return false;
        }
    }
    // A while loop has no continuing code, but the slot must not keep its old content: inside
    // another loop, continue would print that loop's code, and outside of one the empty slot would
    // make it fail.
    ScopedContinuing continuing(continuing_printer_, [] { return true; });
    if (!cond_pre.lines.empty()) {
        Line() << "while (true) {";
        {
            ScopedIndent indent(this);
            // A continue jumps back to the top of the loop, so these lines and the test run again
            // after it as well.
            current_buffer_->Append(cond_pre);
            Line() << "if (!(" << cond_out.str() << ")) { break; }";
            if (!EmitStatements(stmt->body->statements)) {
                return false;
            }
        }
        Line() << "}";
        return true;
    }
    Line() << "while(" << cond_out.str() << ") {";
    if (!EmitStatementsWithIndent(stmt->body->statements)) {
        return false;
    }
    Line() << "}";
    return true;
}

}  // namespace lumo::hlsl::writer
