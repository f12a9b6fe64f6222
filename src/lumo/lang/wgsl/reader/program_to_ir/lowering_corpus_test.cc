// Whole programs through ProgramToLoweredIR: the sample's shader, every WGSL specification example
// that resolves and every conformance case expected to compile lower without an internal compiler
// error, leave no WGSL builtin call behind, pass the IR validation hook, and give the module
// (instruction ids included) that the pass over the whole module gives after ProgramToIR.

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/ir_dump_test_util.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/wgsl/ir/builtin_call.h"
#include "lumo/lang/wgsl/reader/lower/lower.h"
#include "lumo/lang/wgsl/reader/program_to_ir/program_to_ir.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::wgsl::reader {
namespace {

enum class Outcome { kInvalidProgram, kLowered, kFailed };

// Parses @p wgsl with every feature allowed and, when the program is valid, lowers it, checking
// the lowered module. Failures are reported with @p what.
Outcome ParseAndLower(const std::string& wgsl, const std::string& what) {
    Source::File file("case.wgsl", wgsl);
    Options options;
    options.allowed_features = AllowedFeatures::AllowAll();
    Program program = Parse(&file, options);
    if (!program.IsValid()) {
        return Outcome::kInvalidProgram;
    }
    auto result = ProgramToLoweredIR(program);
    if (result != Success) {
        ADD_FAILURE() << what << "\n" << result.Failure() << "\n" << wgsl;
        return Outcome::kFailed;
    }
    core::ir::Module& mod = result.Get();
    for (core::ir::Instruction* inst : mod.Instructions()) {
        if (inst->Is<ir::BuiltinCall>()) {
            ADD_FAILURE() << what << ": " << inst->KindName() << " was not lowered\n" << wgsl;
            return Outcome::kFailed;
        }
    }
    auto valid = core::ir::ValidateBeforePass(
        mod, "test", core::ir::Capabilities{core::ir::Capability::kAllowOverrides});
    if (valid != Success) {
        ADD_FAILURE() << what << "\n" << valid.Failure() << "\n" << wgsl;
        return Outcome::kFailed;
    }
    // ProgramToLoweredIR lowers only the calls the lowering listed; the pass that looks at every
    // instruction for them is the reference.
    auto walked = ProgramToIR(program);
    if (walked != Success || Lower(walked.Get()) != Success) {
        ADD_FAILURE() << what << ": ProgramToIR and Lower failed\n" << wgsl;
        return Outcome::kFailed;
    }
    const std::string expected = core::ir::Dump(walked.Get());
    if (core::ir::Dump(mod) != expected) {
        EXPECT_EQ(core::ir::Dump(mod), expected) << what << "\n" << wgsl;
        return Outcome::kFailed;
    }
    return Outcome::kLowered;
}

TEST(LoweringCorpusTest, SampleShader) {
    EXPECT_EQ(ParseAndLower(test::kSampleShaderWgsl, "the sample's shader"), Outcome::kLowered);
}

TEST(LoweringCorpusTest, SpecificationExamples) {
    auto examples = test::SpecExamples();
    if (examples.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    size_t lowered = 0;
    for (const test::SpecExample& e : examples) {
        const std::string what = "example at wgsl-spec.bs line " + std::to_string(e.line);
        lowered += ParseAndLower(e.wgsl, what) == Outcome::kLowered ? 1 : 0;
    }
    // The examples that do not resolve on their own are counted by the parser's tests.
    EXPECT_GT(lowered, 66u);
    std::printf("WGSL specification examples: %zu of %zu lowered\n", lowered, examples.size());
}

TEST(LoweringCorpusTest, ConformanceCasesExpectedToCompile) {
    auto cases = test::ConformanceCases();
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    size_t expected = 0;
    size_t lowered = 0;
    for (const test::ConformanceCase& c : cases) {
        if (c.expect == "fail") {
            continue;
        }
        ++expected;
        lowered += ParseAndLower(c.wgsl, c.id) == Outcome::kLowered ? 1 : 0;
    }
    // The cases the resolver refuses are listed by the parser's tests.
    EXPECT_GT(lowered, 1000u);
    std::printf("conformance: %zu of %zu cases expected to compile lowered\n", lowered, expected);
}

}  // namespace
}  // namespace lumo::wgsl::reader
