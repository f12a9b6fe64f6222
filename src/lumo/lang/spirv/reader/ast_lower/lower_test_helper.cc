// Test-only: WGSL text through one of the reader's lowering transforms.

#include "lumo/lang/spirv/reader/ast_lower/lower_test_helper.h"

#include "lumo/lang/wgsl/ast/transform/data_map.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::spirv::reader::test {

LowerOutcome RunTransform(const ast::transform::Transform& transform, const std::string& wgsl) {
    Source::File file("in.wgsl", wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    if (!program.IsValid()) {
        return {"", "input: " + program.Diagnostics().Str()};
    }
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    auto result = transform.Apply(program, inputs, outputs);
    if (!result.has_value()) {
        return {"<unchanged>", ""};
    }
    LowerOutcome outcome{wgsl::reader::test::PrintModule(result->AST()), ""};
    if (!result->IsValid()) {
        outcome.error = "output: " + result->Diagnostics().Str();
    }
    return outcome;
}

std::string Normalize(const std::string& wgsl) {
    Source::File file("expected.wgsl", wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    if (!program.IsValid()) {
        return program.Diagnostics().Str();
    }
    return wgsl::reader::test::PrintModule(program.AST());
}

}  // namespace lumo::spirv::reader::test
