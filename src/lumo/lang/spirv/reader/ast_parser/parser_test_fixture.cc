// Test-only module parses of SPIR-V assembly.

#include "lumo/lang/spirv/reader/ast_parser/parser_test_fixture.h"

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_offset_attribute.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"

namespace lumo::spirv::reader::test {

// Turns SPIR-V assembly text into parsers and into printed WGSL that tests can compare.
// MakeShaderParser puts together a full module text and hands it to MakeParser, which assembles
// it; EmitModule goes through both, then parses, prints and resolves. Text that does not assemble
// records a test failure and gives a null parser, so callers have to check for null before they
// parse. The Printed overloads cover module declarations, attribute lists and single expressions,
// and FunctionText cuts one function's line out of a printed module.
std::unique_ptr<ast_parser::ASTParser> MakeParser(const std::string& text,
                                                  ast_parser::ValidationKind validation) {
    std::string why;
    std::vector<uint32_t> words = Assemble(text, &why);
    if (words.empty()) {
        ADD_FAILURE() << "assembly failed: " << why << "\n" << text;
        return nullptr;
    }
    if (validation == ast_parser::ValidationKind::kValidate) {
        const std::string messages = Validate(words);
        // ASSERT_EQ cannot be used in a function that returns a value, so words that spirv-val
        // rejects are recorded as a failure and a parser is still built from them.
        EXPECT_EQ(messages, "") << text;
    }
    return std::make_unique<ast_parser::ASTParser>(words, validation);
}

// Moves the body's leading OpCapability lines to just after the first line of kPreamble and
// appends what is left of the body behind the whole preamble.
std::unique_ptr<ast_parser::ASTParser> MakeShaderParser(const std::string& body,
                                                        ast_parser::ValidationKind validation) {
    // Capabilities in front of the body belong before the preamble's import.
    std::string capabilities;
    std::string rest = body;
    while (true) {
        // Only newlines are skipped, which lets a raw string start with a line break. An indented
        // OpCapability or a comment line ends the loop and stays in the body.
        const size_t start = rest.find_first_not_of('\n');
        if (start == std::string::npos || rest.compare(start, 12, "OpCapability") != 0) {
            break;
        }
        const size_t end = rest.find('\n', start);
        // Without a final newline `end` is npos; substr then clamps the count to the rest of the
        // string, and the added "\n" still closes the line.
        capabilities += rest.substr(start, end - start) + "\n";
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
    const std::string preamble = kPreamble;
    const size_t first_line = preamble.find('\n') + 1;
    return MakeParser(
        preamble.substr(0, first_line) + capabilities + preamble.substr(first_line) + rest,
        validation);
}

// A failed assembly or parse gives empty text, while a failed resolve keeps the printed text
// beside the error, so a test can see what was rejected.
EmittedModule EmitModule(const std::string& body, ast_parser::ValidationKind validation) {
    auto parser = MakeShaderParser(body, validation);
    if (parser == nullptr) {
        return {"", "does not assemble"};
    }
    const bool parsed = parser->ParseModule();
    if (!parsed) {
        return {"", parser->error()};
    }
    // Printed before ResolveParsed is given the parser, so the text shows the declarations as the
    // parse left them.
    EmittedModule result{Printed(*parser), ""};
    Options options;
    options.wgsl_features = wgsl::AllowedFeatures::AllowAll();
    Program program = ast_parser::ResolveParsed(*parser, parsed, options);
    if (!program.IsValid()) {
        result.error = "does not resolve: " + program.Diagnostics().Str();
    }
    return result;
}

// The "(" in the search text keeps "main" from matching "fn main_1(". Taking a whole line works
// because the printer puts each declaration on one line.
std::string FunctionText(const std::string& module, const std::string& name) {
    // The line holding the declaration: "fn name(" at its start or after the attributes.
    const std::string decl = "fn " + name + "(";
    for (size_t pos = module.find(decl); pos != std::string::npos;
         pos = module.find(decl, pos + 1)) {
        // Passes over a hit where "fn" is only the tail of a longer word.
        if (pos != 0 && module[pos - 1] != ' ' && module[pos - 1] != '\n') {
            continue;
        }
        const size_t start = module.rfind('\n', pos);
        // In "a\n@vertex fn main() {}" the hit is at 10 and the newline before it at 1, so the
        // line begins at 2 and keeps its attribute. On the first line there is no newline before
        // the hit, and the line begins at 0.
        const size_t begin = start == std::string::npos ? 0 : start + 1;
        const size_t end = module.find('\n', pos);
        return module.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    return "<no " + name + ">\n" + module;
}

std::string Printed(ast_parser::ASTParser& parser) {
    return wgsl::reader::test::PrintModule(parser.builder().AST());
}

// Picks the form by the attribute's dynamic class. Classes that hold plain values are written out
// one by one, and those that hold a single expression share the last branch. An empty list gives
// an empty string.
std::string Printed(const ast_parser::PipelineAttributes& attributes) {
    std::string out;
    for (const ast::Attribute* a : attributes.list) {
        out += "@";
        if (auto* builtin = a->As<ast::BuiltinAttribute>()) {
            out += "builtin(" + std::string(core::ToString(builtin->builtin)) + ")";
        } else if (auto* in = a->As<ast::InterpolateAttribute>()) {
            // Both tables are indexed by the enum's numeric value, so their entries have to follow
            // the order of the enumerators, and a new enumerator needs an entry here or the read
            // goes past the end.
            constexpr std::string_view kTypes[] = {"", "flat", "linear", "perspective"};
            constexpr std::string_view kSampling[] = {"",       "center", "centroid",
                                                      "either", "first",  "sample"};
            out += "interpolate(" + std::string(kTypes[static_cast<int>(in->type)]);
            // An undefined sampling is left out with its comma, giving "interpolate(flat)" as
            // against "interpolate(linear, center)".
            if (in->sampling != core::InterpolationSampling::kUndefined) {
                out += ", " + std::string(kSampling[static_cast<int>(in->sampling)]);
            }
            out += ")";
        } else if (auto* internal = a->As<ast::InternalAttribute>()) {
            out += "internal(" + internal->InternalName() + ")";
        } else if (auto* stride = a->As<ast::StrideAttribute>()) {
            out += "stride(" + std::to_string(stride->stride) + ")";
        } else {
            // Stays null for a class that the chain below does not list; such an attribute prints
            // as its bare name, without parentheses.
            const ast::Expression* e = nullptr;
            if (auto* x = a->As<ast::LocationAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::BindingAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::GroupAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::IdAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::BlendSrcAttribute>()) {
                e = x->expression;
            } else if (auto* x = a->As<ast::StructMemberOffsetAttribute>()) {
                e = x->expression;
            }
            out += a->Name();
            if (e != nullptr) {
                out += "(" + wgsl::reader::test::PrintExpression(e) + ")";
            }
        }
        out += " ";
    }
    return out;
}

// A null expression gets a visible marker, so a comparison fails with readable text instead of a
// crash in the printer.
std::string Printed(const ast::Expression* expression) {
    return expression ? wgsl::reader::test::PrintExpression(expression) : "<null>";
}

}  // namespace lumo::spirv::reader::test
