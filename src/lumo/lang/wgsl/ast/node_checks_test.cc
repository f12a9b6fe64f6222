// The constructor checks of every syntax-tree node: the internal-compiler-error text, the file
// that raises it, and which check fires first when several would.

#include <functional>

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/diagnostic_control.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/test_helper.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"

namespace lumo::ast {
namespace {

using test::TestBuilder;
// Feeds node constructors, and a few module methods, bad input and expects each attempt to kill
// the process with a given internal compiler error. Cases() holds the table; the parameterized
// test at the end runs one death test per row. It makes two fresh builders, hands them to the
// row's callable, and matches the death output against the source file, any line number and the
// escaped message. Since file and message both count, a row with several faults also fixes which
// check fires first.
template <typename T>
VectorRef<const T*> NoNodes() {
    return TestBuilder::None<T>();
}

struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table, non-empty and
    // made of ASCII letters, digits and underscores, as googletest demands of parameter names.
    const char* name;
    /// The source file (without extension) whose check fails.
    const char* file;
    /// The whole message.
    std::string message;
    /// Builds the bad node; `b` is the builder of the node, `other` one of another generation.
    std::function<void(TestBuilder& b, TestBuilder& other)> build;
};

// googletest picks this overload up when it prints a parameter; without it a failure would show
// the struct as raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

// Puts a backslash before each regex metacharacter so that a message matches literally:
// `LUMO_ASSERT(arg)` becomes `LUMO_ASSERT\(arg\)`. Unescaped, the parentheses would form a group
// and the pattern would look for `LUMO_ASSERTarg`.
std::string EscapeRegex(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The last two characters of the literal are one backslash, which thus gets escaped too.
        // Keep `<` and `>` out of the set: glibc reads `\<` and `\>` as word boundaries, and
        // messages such as `Is<Parameter>` would stop matching.
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// Generation checks read "..._IF_VALID(child, generation_id)" or the strict form.
std::string IfValid(const std::string& child) {
    // The expected text quotes the macro call, so `child` has to be spelled as in the checked
    // constructor, for example `idx` for an index and `return_ty` for a return type.
    return "LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(" + child + ", generation_id)";
}

// Makes a valid selector, so that a list can start with a good element and fail on a later one.
const CaseSelector* Selector(TestBuilder& b) {
    return b.Create<CaseSelector>(b.Expr("one"));
}

// The table is built on the first call and deliberately not deleted, so no destructor runs for it
// at exit. To aim at one check, a row must satisfy the checks that run before it: good children
// come from `b`, foreign ones from `other`. A null node reaches a generation check as the invalid
// id 0, which is why ColorNullExpression expects the strict generation text and not a null
// assertion.
const std::vector<Case>& Cases() {
    static const std::vector<Case>* cases = new std::vector<Case>{
        // Identifiers and expressions.
        {"IdentifierInvalidSymbol", "identifier", "LUMO_ASSERT(symbol.IsValid())",
         [](TestBuilder& b, TestBuilder&) { b.Create<Identifier>(Symbol{}); }},
        {"IdentifierForeignSymbol", "identifier",
         "LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(symbol, generation_id)",
         [](TestBuilder& b, TestBuilder& other) { b.Create<Identifier>(other.Sym("x")); }},
        {"TemplatedIdentifierNoArguments", "templated_identifier", "LUMO_ASSERT(!arguments.IsEmpty())",
         [](TestBuilder& b, TestBuilder&) {
             // The symbol is valid and belongs to `b`, so the symbol checks pass and the empty
             // argument list is the fault.
             b.Create<TemplatedIdentifier>(b.Sym("vec3"), NoNodes<Expression>(), NoNodes<Attribute>());
         }},
        {"TemplatedIdentifierInvalidArgument", "templated_identifier",
         "LUMO_ASSERT_GENERATION_IDS_EQUAL(arg, generation_id)",
         [](TestBuilder& b, TestBuilder&) {
             // A builder with the invalid generation 0 makes a child that is neither null nor from
             // another real generation. This separates the strict macro, which rejects id 0, from
             // the `_IF_VALID` form.
             TestBuilder invalid{GenerationID{}};
             b.Create<TemplatedIdentifier>(b.Sym("vec3"),
                                           Vector<const Expression*, 1>{invalid.Expr("f32")},
                                           NoNodes<Attribute>());
         }},
        {"TemplatedIdentifierForeignAttribute", "templated_identifier", IfValid("attr"),
         [](TestBuilder& b, TestBuilder& other) {
             // The one good argument is needed, since an empty list would fail first; that leaves
             // the foreign attribute as the fault.
             b.Create<TemplatedIdentifier>(b.Sym("vec3"), Vector<const Expression*, 1>{b.Expr("f32")},
                                           Vector<const Attribute*, 1>{other.Create<InvariantAttribute>()});
         }},
        {"IdentifierExpressionNull", "identifier_expression", "LUMO_ASSERT(identifier != nullptr)",
         [](TestBuilder& b, TestBuilder&) { b.Create<IdentifierExpression>(nullptr); }},
        {"IdentifierExpressionInvalidIdentifier", "identifier_expression",
         "LUMO_ASSERT_GENERATION_IDS_EQUAL(identifier, generation_id)",
         [](TestBuilder& b, TestBuilder&) {
             // The identifier is non-null, so the null assertion of the previous row passes and
             // the strict generation check is reached with id 0.
             TestBuilder invalid{GenerationID{}};
             b.Create<IdentifierExpression>(invalid.Ident("x"));
         }},
        {"CallNullTarget", "call_expression", "LUMO_ASSERT(target)",
         [](TestBuilder& b, TestBuilder&) {
             // Target and argument are both null, yet the message must name the target: it has to
             // be checked before the arguments.
             b.Create<CallExpression>(nullptr, Vector<const Expression*, 1>{nullptr});
         }},
        {"CallNullArgument", "call_expression", "LUMO_ASSERT(arg)",
         [](TestBuilder& b, TestBuilder&) {
             // The null comes second, after a good argument, so a check that looked just at the
             // first element would miss it.
             b.Create<CallExpression>(b.Expr("f"), Vector<const Expression*, 2>{b.Expr("a"), nullptr});
         }},
        {"CallForeignArgument", "call_expression", IfValid("arg"),
         [](TestBuilder& b, TestBuilder& other) {
             b.Create<CallExpression>(b.Expr("f"), Vector<const Expression*, 1>{other.Expr("a")});
         }},
        {"IndexAccessorNullObjectFirst", "accessor_expression", "LUMO_ASSERT(object)",
         [](TestBuilder& b, TestBuilder&) { b.Create<IndexAccessorExpression>(nullptr, nullptr); }},
        {"IndexAccessorNullIndex", "index_accessor_expression", "LUMO_ASSERT(idx)",
         [](TestBuilder& b, TestBuilder&) { b.Create<IndexAccessorExpression>(b.Expr("a"), nullptr); }},
        {"IndexAccessorForeignIndex", "index_accessor_expression", IfValid("idx"),
         [](TestBuilder& b, TestBuilder& other) {
             // The object is good, so the object check in accessor_expression passes and the
             // report comes from index_accessor_expression, which checks the index.
             b.Create<IndexAccessorExpression>(b.Expr("a"), other.Expr("i"));
         }},
        {"MemberAccessorNullMember", "member_accessor_expression", "LUMO_ASSERT(member)",
         [](TestBuilder& b, TestBuilder&) { b.Create<MemberAccessorExpression>(b.Expr("a"), nullptr); }},
        {"MemberAccessorTemplatedMember", "member_accessor_expression",
         "LUMO_ASSERT(!member->Is<TemplatedIdentifier>())",
         [](TestBuilder& b, TestBuilder&) {
             // The identifier is valid in itself: it carries one argument because a templated
             // identifier without arguments would already die in its own constructor, with another
             // file and message.
             auto* member = b.Create<TemplatedIdentifier>(
                 b.Sym("x"), Vector<const Expression*, 1>{b.Expr("i32")}, NoNodes<Attribute>());
             b.Create<MemberAccessorExpression>(b.Expr("a"), member);
         }},
        {"BinaryNullLhsFirst", "binary_expression", "LUMO_ASSERT(lhs)",
         [](TestBuilder& b, TestBuilder&) {
             // Both operands are null; swapping the two checks in the constructor would report
             // `rhs` and fail this row.
             b.Create<BinaryExpression>(core::BinaryOp::kAdd, nullptr, nullptr);
         }},
        {"BinaryForeignRhs", "binary_expression", IfValid("rhs"),
         [](TestBuilder& b, TestBuilder& other) {
             b.Create<BinaryExpression>(core::BinaryOp::kAdd, b.Expr("a"), other.Expr("b"));
         }},
        {"UnaryNull", "unary_op_expression", "LUMO_ASSERT(expr)",
         [](TestBuilder& b, TestBuilder&) { b.Create<UnaryOpExpression>(core::UnaryOp::kNot, nullptr); }},

        // Statements.
        {"AssignmentNullRhs", "assignment_statement", "LUMO_ASSERT(rhs)",
         [](TestBuilder& b, TestBuilder&) { b.Create<AssignmentStatement>(b.Expr("a"), nullptr); }},
        {"CompoundAssignmentForeignLhs", "compound_assignment_statement", IfValid("lhs"),
         [](TestBuilder& b, TestBuilder& other) {
             // The right operand and the operator are valid, so the foreign left operand is the
             // single fault.
             b.Create<CompoundAssignmentStatement>(other.Expr("a"), b.Expr("b"), core::BinaryOp::kAdd);
         }},
        {"IncrementForeignLhs", "increment_decrement_statement", IfValid("lhs"),
         [](TestBuilder& b, TestBuilder& other) {
             b.Create<IncrementDecrementStatement>(other.Expr("a"), true);
         }},
        {"BlockNullStatement", "block_statement", "LUMO_ASSERT(stmt)",
         [](TestBuilder& b, TestBuilder&) {
             // The null sits in the statement list while the attribute list is empty; the next row
             // does the reverse, so each list's check is exercised alone.
             b.Create<BlockStatement>(Vector<const Statement*, 1>{nullptr}, NoNodes<Attribute>());
         }},
        {"BlockNullAttribute", "block_statement", "LUMO_ASSERT(attr)",
         [](TestBuilder& b, TestBuilder&) {
             // `LUMO_ASSERT(attr)` is also the text expected from if, switch, struct and struct
             // member; the file part of the pattern is what ties this row to block_statement.
             b.Create<BlockStatement>(NoNodes<Statement>(), Vector<const Attribute*, 1>{nullptr});
         }},
        {"BreakIfNull", "break_if_statement", "LUMO_ASSERT(condition)",
         [](TestBuilder& b, TestBuilder&) { b.Create<BreakIfStatement>(nullptr); }},
        {"CallStatementNull", "call_statement", "LUMO_ASSERT(expr)",
         [](TestBuilder& b, TestBuilder&) { b.Create<CallStatement>(nullptr); }},
        {"IfNullBody", "if_statement", "LUMO_ASSERT(body)",
         [](TestBuilder& b, TestBuilder&) {
             // The condition is valid and the else branch is null, which is allowed, so the body
             // is what gets reported.
             b.Create<IfStatement>(b.Expr("c"), nullptr, nullptr, NoNodes<Attribute>());
         }},
        {"IfElseReturn", "if_statement",
         "LUMO_ASSERT((else_statement->IsAnyOf<IfStatement, BlockStatement>()))",
         [](TestBuilder& b, TestBuilder&) {
             // The else branch is a node of `b`, so its generation is right and its class is
             // wrong. The message has doubled parentheses because the template list contains a
             // comma, which would otherwise split the macro's argument.
             b.Create<IfStatement>(b.Expr("c"), b.Block(), b.Create<ReturnStatement>(), NoNodes<Attribute>());
         }},
        {"IfForeignElseBeforeClass", "if_statement", IfValid("else_statement"),
         [](TestBuilder& b, TestBuilder& other) {
             // This else branch is wrong twice, in generation and in class. Expecting the
             // generation text fixes the order: generation first, class second.
             b.Create<IfStatement>(b.Expr("c"), b.Block(), other.Create<ReturnStatement>(),
                                   NoNodes<Attribute>());
         }},
        {"IfNullAttribute", "if_statement", "LUMO_ASSERT(attr)",
         [](TestBuilder& b, TestBuilder&) {
             // A null else branch must get through here, or the row would not reach the null
             // attribute.
             b.Create<IfStatement>(b.Expr("c"), b.Block(), nullptr, Vector<const Attribute*, 1>{nullptr});
         }},
        {"LoopForeignContinuing", "loop_statement", IfValid("continuing"),
         [](TestBuilder& b, TestBuilder& other) {
             // The body belongs to `b`, so its checks pass before the foreign continuing block is
             // found.
             b.Create<LoopStatement>(b.Block(), other.Block(), NoNodes<Attribute>());
         }},
        {"ForWithoutBody", "for_loop_statement", "LUMO_ASSERT(body)",
         [](TestBuilder& b, TestBuilder&) {
             // The first three operands are null as well, but WGSL lets a `for` header omit each
             // of its parts; the missing body is the fault.
             b.Create<ForLoopStatement>(nullptr, nullptr, nullptr, nullptr, NoNodes<Attribute>());
         }},
        {"ForForeignCondition", "for_loop_statement", IfValid("condition"),
         [](TestBuilder& b, TestBuilder& other) {
             // The nulls on either side of the condition are legal omissions, so the foreign
             // condition is what fails.
             b.Create<ForLoopStatement>(nullptr, other.Expr("c"), nullptr, b.Block(), NoNodes<Attribute>());
         }},
        {"WhileNullCondition", "while_statement", "LUMO_ASSERT(cond)",
         [](TestBuilder& b, TestBuilder&) {
             // Condition and body are both null, and the condition has to be reported first. The
             // text says `cond`, unlike the `condition` of break-if and `for`.
             b.Create<WhileStatement>(nullptr, nullptr, NoNodes<Attribute>());
         }},
        {"SwitchNullClause", "switch_statement", "LUMO_ASSERT(stmt)",
         [](TestBuilder& b, TestBuilder&) {
             // The expected text, `LUMO_ASSERT(stmt)`, equals that of a null statement in a block;
             // the two rows differ in the file they expect.
             b.Create<SwitchStatement>(b.Expr("c"), Vector<const CaseStatement*, 1>{nullptr},
                                       NoNodes<Attribute>(), NoNodes<Attribute>());
         }},
        {"SwitchNullBodyAttribute", "switch_statement", "LUMO_ASSERT(attr)",
         [](TestBuilder& b, TestBuilder&) {
             // The null is in the second attribute list, the one for the body. Both lists could
             // yield the same `attr` text, so the argument's position alone decides which one is
             // tested. The empty clause list has to be accepted on the way.
             b.Create<SwitchStatement>(b.Expr("c"), NoNodes<CaseStatement>(), NoNodes<Attribute>(),
                                       Vector<const Attribute*, 1>{nullptr});
         }},
        {"CaseNullBodyBeforeEmptySelectors", "case_statement", "LUMO_ASSERT(body)",
         [](TestBuilder& b, TestBuilder&) { b.Create<CaseStatement>(NoNodes<CaseSelector>(), nullptr); }},
        {"CaseEmptySelectors", "case_statement", "LUMO_ASSERT(!selectors.IsEmpty())",
         [](TestBuilder& b, TestBuilder&) { b.Create<CaseStatement>(NoNodes<CaseSelector>(), b.Block()); }},
        {"CaseNullSelector", "case_statement", "LUMO_ASSERT(selector)",
         [](TestBuilder& b, TestBuilder&) {
             // Selector(b) makes the list non-empty and its first element good, so the row gets
             // past the empty-list assertion and needs the check to reach the second element.
             b.Create<CaseStatement>(Vector<const CaseSelector*, 2>{Selector(b), nullptr}, b.Block());
         }},
        {"ReturnForeignValue", "return_statement", IfValid("value"),
         [](TestBuilder& b, TestBuilder& other) { b.Create<ReturnStatement>(other.Expr("v")); }},
        {"VariableDeclNull", "variable_decl_statement", "LUMO_ASSERT(variable)",
         [](TestBuilder& b, TestBuilder&) { b.Create<VariableDeclStatement>(nullptr); }},

        // Declarations.
        {"FunctionNullName", "function", "LUMO_ASSERT(name)",
         [](TestBuilder& b, TestBuilder&) {
             // The null return type is legal, as in the other function rows that pass one, so it
             // does not compete with the null name.
             b.Create<Function>(nullptr, NoNodes<Parameter>(), nullptr, b.Block(), NoNodes<Attribute>(),
                                NoNodes<Attribute>());
         }},
        {"FunctionTemplatedName", "function", "LUMO_ASSERT(!name->Is<TemplatedIdentifier>())",
         [](TestBuilder& b, TestBuilder&) {
             // Same generation and valid argument, so the name passes its null and generation
             // checks and fails for its class.
             auto* name = b.Create<TemplatedIdentifier>(
                 b.Sym("f"), Vector<const Expression*, 1>{b.Expr("i32")}, NoNodes<Attribute>());
             b.Create<Function>(name, NoNodes<Parameter>(), nullptr, b.Block(), NoNodes<Attribute>(),
                                NoNodes<Attribute>());
         }},
        {"FunctionForeignReturnType", "function", IfValid("return_ty"),
         [](TestBuilder& b, TestBuilder& other) {
             b.Create<Function>(b.Ident("f"), NoNodes<Parameter>(), other.Expr("i32"), b.Block(),
                                NoNodes<Attribute>(), NoNodes<Attribute>());
         }},
        {"FunctionNullParameter", "function", "LUMO_ASSERT(lumo::Is<Parameter>(param))",
         [](TestBuilder& b, TestBuilder&) {
             // One class test covers null as well: `Is<Parameter>` is false for a null pointer, so
             // the expected text is not a plain `LUMO_ASSERT(param)`.
             b.Create<Function>(b.Ident("f"), Vector<const Parameter*, 1>{nullptr}, nullptr, b.Block(),
                                NoNodes<Attribute>(), NoNodes<Attribute>());
         }},
        {"FunctionForeignReturnTypeAttribute", "function", IfValid("attr"),
         [](TestBuilder& b, TestBuilder& other) {
             // The foreign attribute is in the last list, which belongs to the return type. The
             // return type itself is null, and the constructor must not object to that combination
             // before it checks the attribute.
             b.Create<Function>(b.Ident("f"), NoNodes<Parameter>(), nullptr, b.Block(), NoNodes<Attribute>(),
                                Vector<const Attribute*, 1>{other.Create<InvariantAttribute>()});
         }},
        {"VarTemplatedName", "variable", "LUMO_ASSERT(!name->Is<TemplatedIdentifier>())",
         [](TestBuilder& b, TestBuilder&) {
             // The expected file is `variable`, not `var`: the name is checked in the base
             // constructor, through which overrides and parameters pass too.
             auto* name = b.Create<TemplatedIdentifier>(
                 b.Sym("v"), Vector<const Expression*, 1>{b.Expr("i32")}, NoNodes<Attribute>());
             b.Create<Var>(name, nullptr, nullptr, nullptr, nullptr, NoNodes<Attribute>());
         }},
        {"VarForeignInitializer", "variable", IfValid("initializer"),
         [](TestBuilder& b, TestBuilder& other) {
             // The three nulls before the initializer are optional parts of a `var` and have to
             // pass.
             b.Create<Var>(b.Ident("v"), nullptr, nullptr, nullptr, other.Expr("x"), NoNodes<Attribute>());
         }},
        {"LetWithoutInitializer", "let", "LUMO_ASSERT(init != nullptr)",
         [](TestBuilder& b, TestBuilder&) {
             // This check belongs to `let` and not to the shared `variable`, whose constructor has
             // to accept a null initializer: Parameter hands it one each time.
             b.Create<Let>(b.Ident("l"), nullptr, nullptr, NoNodes<Attribute>());
         }},
        {"ConstWithoutInitializer", "const", "LUMO_ASSERT(init != nullptr)",
         [](TestBuilder& b, TestBuilder&) {
             // As with `let`, the null gets through the base constructor and is reported from the
             // class's own file.
             b.Create<Const>(b.Ident("c"), nullptr, nullptr, NoNodes<Attribute>());
         }},
        {"StructNullName", "type_decl", "LUMO_ASSERT(name)",
         [](TestBuilder& b, TestBuilder&) {
             // Expected from `type_decl`, not `struct`: moving the name check into the struct's
             // own file would break this row even with the same text.
             b.Create<Struct>(nullptr, NoNodes<StructMember>(), NoNodes<Attribute>());
         }},
        {"StructNullMember", "struct", "LUMO_ASSERT(mem)",
         [](TestBuilder& b, TestBuilder&) {
             b.Create<Struct>(b.Ident("S"), Vector<const StructMember*, 1>{nullptr}, NoNodes<Attribute>());
         }},
        {"StructNullAttribute", "struct", "LUMO_ASSERT(attr)",
         [](TestBuilder& b, TestBuilder&) {
             // The empty member list has to get past the constructor, so the null attribute is
             // what fails.
             b.Create<Struct>(b.Ident("S"), NoNodes<StructMember>(), Vector<const Attribute*, 1>{nullptr});
         }},
        {"AliasNullType", "alias", "LUMO_ASSERT(type)",
         [](TestBuilder& b, TestBuilder&) { b.Create<Alias>(b.Ident("A"), nullptr); }},
        {"StructMemberNullType", "struct_member", "LUMO_ASSERT(type)",
         [](TestBuilder& b, TestBuilder&) {
             b.Create<StructMember>(b.Ident("m"), nullptr, NoNodes<Attribute>());
         }},
        {"StructMemberNullAttribute", "struct_member", "LUMO_ASSERT(attr)",
         [](TestBuilder& b, TestBuilder&) {
             // Name and type are valid here, unlike in the row above, so the type assertion passes
             // and the attribute is reached.
             b.Create<StructMember>(b.Ident("m"), b.Expr("i32"), Vector<const Attribute*, 1>{nullptr});
         }},
        {"ConstAssertNull", "const_assert", "LUMO_ASSERT(cond)",
         [](TestBuilder& b, TestBuilder&) { b.Create<ConstAssert>(nullptr); }},

        // Attributes and directives.
        {"ColorNullExpression", "color_attribute", "LUMO_ASSERT_GENERATION_IDS_EQUAL(exp, generation_id)",
         [](TestBuilder& b, TestBuilder&) { b.Create<ColorAttribute>(nullptr); }},
        {"ColorForeignExpression", "color_attribute",
         "LUMO_ASSERT_GENERATION_IDS_EQUAL(exp, generation_id)",
         [](TestBuilder& b, TestBuilder& other) { b.Create<ColorAttribute>(other.Expr("c")); }},
        {"DiagnosticControlNullRule", "diagnostic_control", "LUMO_ASSERT(rule != nullptr)",
         [](TestBuilder&, TestBuilder&) {
             // A DiagnosticControl is built directly, without Create, so there is no generation or
             // node id and neither builder is needed.
             DiagnosticControl control(wgsl::DiagnosticSeverity::kOff, nullptr);
         }},
        {"DiagnosticRuleNameNull", "diagnostic_rule_name", "LUMO_ASSERT(name != nullptr)",
         [](TestBuilder& b, TestBuilder&) { b.Create<DiagnosticRuleName>(b.Ident("cat"), nullptr); }},
        {"DiagnosticRuleNameTemplatedCategory", "diagnostic_rule_name",
         "LUMO_ASSERT(!category->Is<TemplatedIdentifier>())",
         [](TestBuilder& b, TestBuilder&) {
             // The rule name passed below is valid, so the category's class is the single fault.
             auto* category = b.Create<TemplatedIdentifier>(
                 b.Sym("c"), Vector<const Expression*, 1>{b.Expr("i32")}, NoNodes<Attribute>());
             b.Create<DiagnosticRuleName>(category, b.Ident("rule"));
         }},

        // The module.
        {"ModuleNullFunction", "module", "LUMO_ASSERT(func)",
         [](TestBuilder& b, TestBuilder&) { const_cast<Module*>(b.Create<Module>())->AddFunction(nullptr); }},
        {"ModuleForeignVariable", "module", "LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(var, generation_id)",
         [](TestBuilder& b, TestBuilder& other) {
             // The variable's name comes from `other` too; a name from `b` would trip the
             // variable's own generation check before the module saw it.
             auto* var = other.Create<Var>(other.Ident("v"), nullptr, nullptr, nullptr, nullptr,
                                           NoNodes<Attribute>());
             // Create returns a pointer to const, whereas adding a declaration changes the module,
             // hence the cast.
             const_cast<Module*>(b.Create<Module>())->AddGlobalVariable(var);
         }},
        {"ModuleDeclarationOfNoKind", "module", "Switch() matched no cases. Type: lumo::ast::Identifier",
         [](TestBuilder& b, TestBuilder&) {
             // An identifier is a Node, so the list accepts it, and it is non-null and of the
             // right generation. It therefore gets as far as the switch over declaration kinds,
             // where no case takes it. The message holds the class's qualified name, so renaming
             // that class changes the expected text.
             b.Create<Module>(Vector<const Node*, 1>{b.Ident("x")});
         }},
    };
    return *cases;
}

// googletest runs suites whose names end in `DeathTest` before the others, which lowers the risk
// of forking while other threads run; keep the suffix.
class NodeChecksDeathTest : public testing::TestWithParam<Case> {};

TEST_P(NodeChecksDeathTest, FailsWithMessage) {
    const Case& c = GetParam();
    // The leading `ast/` matters: without it, a pattern for `accessor_expression.cc` would also
    // match inside `index_accessor_expression.cc`. The line number is left open so that edits to
    // the checked files don't break rows. Nothing anchors the end, so text may follow the message.
    std::string pattern = "ast/" + std::string(c.file) +
                          "\\.cc:[0-9]+ internal compiler error: " + EscapeRegex(c.message);
    // The block runs in a child process, so its death leaves the test running; the assertion fails
    // if the block finishes or if the output doesn't match. Rows with foreign nodes rely on two
    // default-made builders having different generations.
    EXPECT_DEATH(
        {
            TestBuilder b;
            TestBuilder other;
            c.build(b, other);
        },
        pattern);
}

// The empty prefix drops the leading name part, and the lambda replaces the numeric index, giving
// names such as `NodeChecksDeathTest.FailsWithMessage/CallNullTarget`.
INSTANTIATE_TEST_SUITE_P(,
                         NodeChecksDeathTest,
                         testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace lumo::ast
