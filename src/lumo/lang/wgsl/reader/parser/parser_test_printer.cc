// Test-only printer of a parsed syntax tree back to WGSL.

#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/bool_literal_expression.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/input_attachment_index_attribute.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/must_use_attribute.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/phony_expression.h"
#include "lumo/lang/wgsl/ast/pipeline_stage.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/struct_member_align_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_size_attribute.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"
#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/language_feature.h"

namespace lumo::wgsl::reader::test {
namespace {

// Turns a syntax tree into compact WGSL text by recursive descent, with each call returning a
// fresh string and no state shared between calls. PrintModule walks the global declarations and
// hands their parts to the helpers, which call back into PrintExpression and PrintStatement for
// nested nodes. Node kinds are found by trying casts in turn, and a declaration, statement or
// expression that matches none prints as an "<unknown ...>" placeholder. Optional children are
// tested for null before they are printed, because the Print functions dereference their argument
// at once.
std::string Ident(const ast::Identifier* ident) {
    std::string out = ident->symbol.Name();
    if (auto* t = ident->As<ast::TemplatedIdentifier>()) {
        out += "<";
        for (size_t i = 0; i < t->arguments.Length(); ++i) {
            // The separator goes before each argument but the first, so no comma trails. Arguments
            // are expressions and may be templated themselves, so array<vec3<f32>, 4> comes out
            // through recursion.
            out += (i ? ", " : "") + PrintExpression(t->arguments[i]);
        }
        out += ">";
    }
    return out;
}

// Prints the shortest digits that read back as the same double, whatever suffix the caller adds
// afterwards. The sign is the caller's business too: the literal branch passes the negated value
// and writes the minus itself.
std::string Float(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    // to_chars writes no terminating zero, so the string is built from the range up to res.ptr.
    std::string s(buf, res.ptr);
    // A whole number such as 2 comes out as "2", which without a suffix would read as an integer
    // literal, so it becomes "2.0". Text like "0.5" or "1e+30" already shows that it is a float
    // and stays as it is.
    if (s.find_first_of(".e") == std::string::npos) {
        s += ".0";
    }
    return s;
}

// Each attribute is written with a trailing space, so callers can put the result straight in front
// of what it decorates: two attributes before a variable give "@group(0) @binding(1) var". An
// empty list gives an empty string and leaves no stray space. The parameter is auto so that
// differing list types can be passed.
std::string Attributes(const auto& attrs) {
    std::string out;
    for (const ast::Attribute* a : attrs) {
        out += "@";
        if (auto* d = a->As<ast::DiagnosticAttribute>()) {
            const ast::DiagnosticRuleName* r = d->control.rule_name;
            out += "diagnostic(";
            out += DiagnosticSeverityName(d->control.severity);
            out += ", ";
            // The category is optional: a rule prints as "name" alone or as "category.name".
            if (r->category) {
                out += r->category->symbol.Name() + ".";
            }
            out += r->name->symbol.Name() + ")";
        } else if (auto* b = a->As<ast::BuiltinAttribute>()) {
            out += "builtin(" + std::string(core::ToString(b->builtin)) + ")";
        } else if (auto* in = a->As<ast::InterpolateAttribute>()) {
            // Both tables are indexed by the enum's numeric value, so their entries must follow
            // the order of the enumerators. A new enumerator needs an entry here, or the lookup
            // goes past the end.
            constexpr std::string_view kTypes[] = {"", "flat", "linear", "perspective"};
            constexpr std::string_view kSampling[] = {"",       "center", "centroid",
                                                      "either", "first",  "sample"};
            out += "interpolate(" + std::string(kTypes[static_cast<int>(in->type)]);
            // Sampling is left out together with its comma when undefined, giving
            // "interpolate(flat)" rather than "interpolate(flat, )".
            if (in->sampling != core::InterpolationSampling::kUndefined) {
                out += ", " + std::string(kSampling[static_cast<int>(in->sampling)]);
            }
            out += ")";
        } else if (auto* internal = a->As<ast::InternalAttribute>()) {
            // Only transforms make these; the text does not parse back.
            out += "internal(" + internal->InternalName() + ")";
        } else if (auto* st = a->As<ast::StrideAttribute>()) {
            out += "stride(" + std::to_string(st->stride) + ")";
        } else if (auto* s = a->As<ast::StageAttribute>()) {
            // The stage name is itself the attribute, so nothing but the name follows the "@".
            out += ast::PipelineStageName(s->stage);
        } else if (auto* w = a->As<ast::WorkgroupAttribute>()) {
            out += "workgroup_size(" + PrintExpression(w->x);
            // Only the first dimension is required; the other two are null when the source leaves
            // them out, so workgroup_size(8) prints with a single argument.
            if (w->y) {
                out += ", " + PrintExpression(w->y);
            }
            if (w->z) {
                out += ", " + PrintExpression(w->z);
            }
            out += ")";
        } else {
            // The remaining attributes take one expression or none, so they share one way of
            // printing: the name, then the argument if e was set. An attribute kind missing from
            // this chain still prints, but as a bare name without its argument, so a new kind that
            // carries an expression needs a branch here.
            const ast::Expression* e = nullptr;
            if (auto* x = a->As<ast::LocationAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::BindingAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::GroupAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::IdAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::StructMemberAlignAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::StructMemberSizeAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::BlendSrcAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::ColorAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::InputAttachmentIndexAttribute>()) {
                e = x->expression;
            }
            out += a->Name();
            if (e) {
                out += "(" + PrintExpression(e) + ")";
            }
        }
        out += " ";
    }
    return out;
}

// A null type means that none was written and gives an empty string, so callers can append the
// result without a test of their own. Variables, struct members and parameters share it.
std::string Type(const ast::IdentifierExpression* type) {
    return type ? " : " + PrintExpression(type) : "";
}

// Leaves off the closing ';' because the same text also serves in a for-loop header; PrintModule
// and PrintStatement add it. A full result looks like "@group(0) @binding(1) var<storage, read> v
// : S".
std::string Variable(const ast::Variable* v) {
    std::string out = Attributes(v->attributes);
    out += v->Kind();
    if (auto* var = v->As<ast::Var>()) {
        if (var->declared_address_space) {
            out += "<" + PrintExpression(var->declared_address_space);
            // The access mode is the second template argument and is printed only inside the
            // address space test, since it can't stand alone.
            if (var->declared_access) {
                out += ", " + PrintExpression(var->declared_access);
            }
            out += ">";
        }
    }
    out += " " + v->name->symbol.Name() + Type(v->type);
    if (v->initializer) {
        out += " = " + PrintExpression(v->initializer);
    }
    return out;
}

// Each statement brings its own leading space and the closing brace has one too, so an empty block
// prints as "{ }" and a block with one return as "{ return; }".
std::string Block(const ast::BlockStatement* block) {
    std::string out = Attributes(block->attributes) + "{";
    for (const ast::Statement* s : block->statements) {
        out += " " + PrintStatement(s);
    }
    return out + " }";
}

// A statement without its ';', as it stands in a for-loop header.
std::string Simple(const ast::Statement* stmt) {
    if (auto* s = stmt->As<ast::AssignmentStatement>()) {
        return PrintExpression(s->lhs) + " = " + PrintExpression(s->rhs);
    }
    if (auto* s = stmt->As<ast::CompoundAssignmentStatement>()) {
        // The node holds the plain binary operator, so the "=" is added here: an addition prints
        // as "a += b".
        return PrintExpression(s->lhs) + " " + std::string(core::ToString(s->op)) + "= " +
               PrintExpression(s->rhs);
    }
    if (auto* s = stmt->As<ast::IncrementDecrementStatement>()) {
        return PrintExpression(s->lhs) + (s->increment ? "++" : "--");
    }
    if (auto* s = stmt->As<ast::CallStatement>()) {
        return PrintExpression(s->expr);
    }
    if (auto* s = stmt->As<ast::VariableDeclStatement>()) {
        return Variable(s->variable);
    }
    // PrintStatement falls back on this function for kinds it does not handle, so an unhandled
    // statement shows up there as this placeholder followed by ';'.
    return "<unknown statement>";
}

}  // namespace

std::string PrintExpression(const ast::Expression* expr) {
    if (auto* e = expr->As<ast::BinaryExpression>()) {
        // Parentheses go around each binary expression whatever its precedence, so the text shows
        // the shape of the tree: a + b * c prints as "(a + (b * c))". Tests can thus tell how the
        // parser grouped the operands.
        return "(" + PrintExpression(e->lhs) + " " + std::string(core::ToString(e->op)) + " " +
               PrintExpression(e->rhs) + ")";
    }
    if (auto* e = expr->As<ast::UnaryOpExpression>()) {
        // The parentheses keep nested operators apart, as in "(-(-a))", where the two signs would
        // otherwise join into "--". They also tell "(*p).x" from "(*p.x)".
        return "(" + std::string(core::ToString(e->op)) + PrintExpression(e->expr) + ")";
    }
    if (auto* e = expr->As<ast::IdentifierExpression>()) {
        return Ident(e->identifier);
    }
    if (auto* e = expr->As<ast::CallExpression>()) {
        // The target is an expression like any other, so template arguments on it are kept, as in
        // "vec2<f32>(x, y)".
        std::string out = PrintExpression(e->target) + "(";
        for (size_t i = 0; i < e->args.Length(); ++i) {
            out += (i ? ", " : "") + PrintExpression(e->args[i]);
        }
        return out + ")";
    }
    if (auto* e = expr->As<ast::MemberAccessorExpression>()) {
        return PrintExpression(e->object) + "." + e->member->symbol.Name();
    }
    if (auto* e = expr->As<ast::IndexAccessorExpression>()) {
        return PrintExpression(e->object) + "[" + PrintExpression(e->index) + "]";
    }
    if (auto* e = expr->As<ast::IntLiteralExpression>()) {
        // WGSL has no negative literals: a negative value prints as the negation the parser reads
        // back, and the most negative value, whose magnitude has no literal of its type, as the
        // subtraction that gives it.
        constexpr std::string_view kSuffix[] = {"", "i", "u"};
        const std::string suffix(kSuffix[static_cast<int>(e->suffix)]);
        // The lowest value depends on the suffix: with "i" the literal is 32 bits wide, otherwise
        // the limit of the 64-bit field applies.
        const int64_t lowest = e->suffix == ast::IntLiteralExpression::Suffix::kI
                                   ? int64_t{std::numeric_limits<int32_t>::min()}
                                   : std::numeric_limits<int64_t>::min();
        if (e->value == lowest) {
            // For the lowest i32, -2147483648, this gives "((-2147483647i) - 1i)". Adding 1 before
            // negating keeps the arithmetic in range, since the lowest int64_t has no positive
            // counterpart. For the same reason this test must come before the general negative
            // case, which negates the value directly.
            return "((-" + std::to_string(-(e->value + 1)) + suffix + ") - 1" + suffix + ")";
        }
        if (e->value < 0) {
            // The form matches what the unary branch prints, so -5 with suffix "i" gives "(-5i)"
            // both as a negative literal and as the negation of a literal.
            return "(-" + std::to_string(-e->value) + suffix + ")";
        }
        return std::to_string(e->value) + suffix;
    }
    if (auto* e = expr->As<ast::FloatLiteralExpression>()) {
        constexpr std::string_view kSuffix[] = {"", "f", "h"};
        const std::string suffix(kSuffix[static_cast<int>(e->suffix)]);
        // signbit also catches negative zero, which a comparison with 0 would miss, so it prints
        // as "(-0.0)" and not as "0.0".
        if (std::signbit(e->value)) {
            return "(-" + Float(-e->value) + suffix + ")";
        }
        return Float(e->value) + suffix;
    }
    if (auto* e = expr->As<ast::BoolLiteralExpression>()) {
        return e->value ? "true" : "false";
    }
    if (expr->Is<ast::PhonyExpression>()) {
        return "_";
    }
    return "<unknown expression>";
}

// The result includes the statement's own ending: forms that end in a block close with a brace,
// the others with ';'. Callers therefore add only the spaces between statements.
std::string PrintStatement(const ast::Statement* stmt) {
    if (auto* s = stmt->As<ast::BlockStatement>()) {
        return Block(s);
    }
    if (auto* s = stmt->As<ast::IfStatement>()) {
        std::string out = Attributes(s->attributes) + "if " + PrintExpression(s->condition) + " " +
                          Block(s->body);
        if (s->else_statement) {
            // The else part is printed as a statement, so a chained if recurses and gives "if a {
            // } else if b { } else { }" without a special case.
            out += " else " + PrintStatement(s->else_statement);
        }
        return out;
    }
    if (auto* s = stmt->As<ast::SwitchStatement>()) {
        // A switch has two attribute lists, one in front of the keyword and one in front of the
        // body's brace, and both are kept in their places.
        std::string out = Attributes(s->attributes) + "switch " + PrintExpression(s->condition) +
                          " " + Attributes(s->body_attributes) + "{";
        for (const ast::CaseStatement* c : s->body) {
            out += " case ";
            for (size_t i = 0; i < c->selectors.Length(); ++i) {
                const ast::CaseSelector* sel = c->selectors[i];
                // A default selector has to be tested first, because it prints as a word and not
                // through its expression. Each clause starts with "case", so one holding just the
                // default prints as "case default { }".
                out += (i ? ", " : "") +
                       (sel->IsDefault() ? std::string("default") : PrintExpression(sel->expr));
            }
            out += " " + Block(c->body);
        }
        return out + " }";
    }
    if (auto* s = stmt->As<ast::LoopStatement>()) {
        std::string out =
            Attributes(s->attributes) + "loop " + Attributes(s->body->attributes) + "{";
        // The body is written out here and not through Block(), because the continuing block
        // belongs inside the loop's braces, after the last body statement: "loop { a(); continuing
        // { b(); } }".
        for (const ast::Statement* b : s->body->statements) {
            out += " " + PrintStatement(b);
        }
        // A continuing block with neither statements nor attributes is dropped, so it prints the
        // same as a null one. Attributes alone are enough to keep it.
        if (s->continuing != nullptr &&
            (!s->continuing->statements.IsEmpty() || !s->continuing->attributes.IsEmpty())) {
            out += " continuing " + Block(s->continuing);
        }
        return out + " }";
    }
    if (auto* s = stmt->As<ast::ForLoopStatement>()) {
        // The header parts go through Simple() since PrintStatement would add a second ';'. Each
        // part may be null while both separators stay, so a loop with none of them prints as "for
        // (; ; ) { }" and a full one as "for (var i = 0; (i < 4); i++) { }".
        return Attributes(s->attributes) + "for (" +
               (s->initializer ? Simple(s->initializer) : "") + "; " +
               (s->condition ? PrintExpression(s->condition) : "") + "; " +
               (s->continuing ? Simple(s->continuing) : "") + ") " + Block(s->body);
    }
    if (auto* s = stmt->As<ast::WhileStatement>()) {
        return Attributes(s->attributes) + "while " + PrintExpression(s->condition) + " " +
               Block(s->body);
    }
    if (auto* s = stmt->As<ast::ReturnStatement>()) {
        return s->value ? "return " + PrintExpression(s->value) + ";" : "return;";
    }
    if (stmt->Is<ast::BreakStatement>()) {
        return "break;";
    }
    if (stmt->Is<ast::ContinueStatement>()) {
        return "continue;";
    }
    if (stmt->Is<ast::DiscardStatement>()) {
        return "discard;";
    }
    if (auto* s = stmt->As<ast::BreakIfStatement>()) {
        return "break if " + PrintExpression(s->condition) + ";";
    }
    if (auto* s = stmt->As<ast::ConstAssert>()) {
        return "const_assert " + PrintExpression(s->condition) + ";";
    }
    // What is left are the statements that may also stand in a for-loop header, so they share that
    // printer and gain their ';' here.
    return Simple(stmt) + ";";
}

// Declarations keep the order of GlobalDeclarations(), and each ends with a newline, the last one
// included. An empty module gives an empty string.
std::string PrintModule(const ast::Module& module) {
    std::string out;
    for (const ast::Node* decl : module.GlobalDeclarations()) {
        if (auto* d = decl->As<ast::Enable>()) {
            out += "enable ";
            for (size_t i = 0; i < d->extensions.Length(); ++i) {
                // The name is wrapped in a std::string because a C string and a string view can't
                // be joined with "+".
                out += (i ? ", " : "") + std::string(ExtensionName(d->extensions[i]->name));
            }
            out += ";";
        } else if (auto* d = decl->As<ast::Requires>()) {
            out += "requires ";
            // This loop has no index to test, so a flag marks the first feature and keeps the
            // comma off it.
            bool first = true;
            for (LanguageFeature f : d->features) {
                out += (first ? "" : ", ") + std::string(LanguageFeatureName(f));
                first = false;
            }
            out += ";";
        } else if (auto* d = decl->As<ast::DiagnosticDirective>()) {
            const ast::DiagnosticRuleName* r = d->control.rule_name;
            // Same control as in the diagnostic attribute, but as a directive it has no "@" and
            // ends with ';'.
            out += "diagnostic(" + std::string(DiagnosticSeverityName(d->control.severity)) + ", ";
            if (r->category) {
                out += r->category->symbol.Name() + ".";
            }
            out += r->name->symbol.Name() + ");";
        } else if (auto* d = decl->As<ast::Variable>()) {
            // The cast is to the base class, so one branch serves the different kinds of
            // module-scope variable, with Variable() taking the keyword from the node.
            out += Variable(d) + ";";
        } else if (auto* d = decl->As<ast::Alias>()) {
            out += "alias " + d->name->symbol.Name() + " = " + PrintExpression(d->type) + ";";
        } else if (auto* d = decl->As<ast::Struct>()) {
            out += "struct " + d->name->symbol.Name() + " {";
            for (const ast::StructMember* m : d->members) {
                // The comma follows each member, the last one too, so no separator logic is
                // needed: "struct S { a : i32, b : f32, }".
                out +=
                    " " + Attributes(m->attributes) + m->name->symbol.Name() + Type(m->type) + ",";
            }
            out += " }";
        } else if (auto* d = decl->As<ast::ConstAssert>()) {
            out += "const_assert " + PrintExpression(d->condition) + ";";
        } else if (auto* d = decl->As<ast::Function>()) {
            out += Attributes(d->attributes) + "fn " + d->name->symbol.Name() + "(";
            for (size_t i = 0; i < d->params.Length(); ++i) {
                const ast::Parameter* p = d->params[i];
                // Parameters are written here and not through Variable(), which would put a
                // keyword in front of the name.
                out += (i ? ", " : "") + Attributes(p->attributes) + p->name->symbol.Name() +
                       Type(p->type);
            }
            out += ")";
            if (d->return_type) {
                // Attributes of the return type go after the arrow, apart from those of the
                // function: "fn f() -> @location(0) vec4<f32>".
                out += " -> " + Attributes(d->return_type_attributes) +
                       PrintExpression(d->return_type);
            }
            // A function without a body ends in ';' instead of a block.
            out += d->body ? " " + Block(d->body) : ";";
        } else {
            out += "<unknown declaration>";
        }
        out += "\n";
    }
    return out;
}

}  // namespace lumo::wgsl::reader::test
