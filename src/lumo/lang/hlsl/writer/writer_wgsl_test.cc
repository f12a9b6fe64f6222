// WGSL text to HLSL that glslang compiles: the sample's shader, every specification example and
// every conformance case expected to compile are parsed, lowered, cut to each entry point in
// turn, given their override defaults and generated under the default options and with each
// option switch flipped (FXC among them). No step may end the process; each text must compile
// with glslang's HLSL front end and pass spirv-val, unless glslang's own limits (the exception
// table of the glslang helper) excuse it. The only entry points allowed to fail to generate are
// those that need what a pipeline supplies (override values, external-texture planes,
// pixel-local attachments) or push constants, which HLSL lacks. Programs that enable an
// extension the HLSL writer does not take are counted apart.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/dialect_calls_test_util.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/hlsl/writer/writer.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/sem/module.h"

namespace lumo::hlsl::writer {
namespace {

// Entry points that must generate HLSL glslang accepts (or excuses) under every option row;
// raise them as the writer improves.
constexpr size_t kHlslSpecExampleFloor = 68;
constexpr size_t kHlslConformanceFloor = 4360;

/// The conformance cases run as this many tests, so that ctest's shards share them out.
constexpr size_t kConformanceParts = 4;

/// One writer option flipped from its default ("Default" flips nothing).
struct HlslOptionCase {
    const char* name;
    void (*set)(Options&);
};

const std::vector<HlslOptionCase>& HlslOptionCases() {
    static const std::vector<HlslOptionCase> cases = {
        {"Default", [](Options&) {}},
        {"FXC", [](Options& o) { o.compiler = Compiler::kFXC; }},
        {"EntryPointName", [](Options& o) { o.entry_point_name = "velt_entry_point"; }},
        {"StripAllNames", [](Options& o) { o.strip_all_names = true; }},
        {"DisableRobustness", [](Options& o) { o.disable_robustness = true; }},
        {"DisableWorkgroupInit", [](Options& o) { o.disable_workgroup_init = true; }},
        {"TruncateInterstageVariables",
         [](Options& o) {
             o.truncate_interstage_variables = true;
             o.interstage_locations.set(0).set(1);
         }},
        {"PolyfillReflectVec2F32", [](Options& o) { o.polyfill_reflect_vec2_f32 = true; }},
        {"PolyfillPacked4x8DotProduct",
         [](Options& o) { o.polyfill_packed_4x8_dot_product = true; }},
        {"DisablePolyfillsOnIntegerDivAndMod",
         [](Options& o) { o.disable_polyfills_on_integer_div_and_mod = true; }},
        {"PolyfillPackUnpack4x8", [](Options& o) { o.polyfill_pack_unpack_4x8 = true; }},
        {"RootConstantBindingPoint",
         [](Options& o) {
             o.root_constant_binding_point = BindingPoint{0, 30};
         }},
    };
    return cases;
}

/// @returns what a generation failure needs that only a pipeline's values or bindings can give
/// (or that HLSL cannot express at all), or nothing for any other failure.
const char* HlslNeedsPipelineInput(const std::string& failure) {
    if (failure.find("Initializer not provided for override") != std::string::npos) {
        return "override values";
    }
    if (failure.find("ExternalTextureOptions missing binding entry") != std::string::npos) {
        return "external-texture planes";
    }
    if (failure.find("needs pixel-local attachments") != std::string::npos) {
        return "pixel-local attachments";
    }
    if (failure.find("cannot write the push_constant variable") != std::string::npos) {
        return "push constants, which HLSL lacks";
    }
    return nullptr;
}

/// True when every extension @p program enables is one the HLSL writer takes.
bool HlslTakesExtensions(const Program& program) {
    for (wgsl::Extension ext : program.Sem().Module()->Extensions()) {
        switch (ext) {
            case wgsl::Extension::kQuorvexExperimentalFramebufferFetch:
            case wgsl::Extension::kQuorvexExperimentalSubgroupMatrix:
            case wgsl::Extension::kQuorvexInternalInputAttachments:
                return false;
            default:
                break;
        }
    }
    return true;
}

/// The first line of @p text, at most 160 characters.
std::string HlslFirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.size() > 160 ? line.substr(0, 160) : line;
}

test::HlslStage StageOf(PipelineStage stage) {
    switch (stage) {
        case PipelineStage::kVertex:
            return test::HlslStage::kVertex;
        case PipelineStage::kFragment:
            return test::HlslStage::kFragment;
        case PipelineStage::kCompute:
            break;
    }
    return test::HlslStage::kCompute;
}

/// The outcome of one program. Per option row, one line per entry point: "ok", "excused: " and
/// the exception-table entries, or the entry point's name, the step that failed and why.
struct HlslProgramResult {
    bool resolved = false;
    /// It enables an extension the HLSL writer does not take.
    bool other_extension = false;
    std::vector<std::vector<std::string>> rows;
    /// The HLSL dialect calls left after raising that fit no overload of the dialect's table.
    std::set<std::string> unfit_calls;
    size_t dialect_calls = 0;
};

/// @returns the verdict on @p output: "ok", "excused: ..." or "glslang: ...".
std::string Judge(const Output& output) {
    for (const Output::EntryPoint& ep : output.entry_points) {
        auto compiled = test::CompileHlsl(output.hlsl, StageOf(ep.stage), ep.name);
        if (compiled.error.empty()) {
            continue;
        }
        if (!compiled.excused.empty()) {
            return "excused: " + compiled.excused;
        }
        // The text follows on the next lines, for the test's failure message.
        return HlslFirstLine(compiled.error) + "\n" + output.hlsl;
    }
    return "ok";
}

/// Lowers @p wgsl for every entry point under every option row, generates and compiles.
/// Generated texts already judged for an earlier row of the same entry point are not compiled
/// again.
HlslProgramResult GenerateAllHlsl(const std::string& wgsl) {
    const auto& rows = HlslOptionCases();
    HlslProgramResult result;
    Source::File file("case.wgsl", wgsl);
    wgsl::reader::Options parse_options;
    parse_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, parse_options);
    if (!program.IsValid()) {
        return result;
    }
    result.resolved = true;
    if (!HlslTakesExtensions(program)) {
        result.other_extension = true;
        return result;
    }
    result.rows.resize(rows.size());
    auto names = wgsl::reader::ProgramToLoweredIR(program);
    if (names != Success) {
        for (auto& row : result.rows) {
            row.push_back("lower: " + HlslFirstLine(names.Failure()));
        }
        return result;
    }
    std::vector<std::string> entry_points;
    for (core::ir::Function* fn : names.Get().functions) {
        if (fn->IsEntryPoint()) {
            entry_points.push_back(names.Get().GetName(fn).Name());
        }
    }
    // A module without an entry point is generated whole (it gets an empty one).
    const bool whole = entry_points.empty();
    if (whole) {
        entry_points.push_back("");
    }
    for (const std::string& name : entry_points) {
        const std::string what = whole ? std::string("(whole module)") : name;
        std::map<std::string, std::string> verdicts;  // text -> verdict
        for (size_t r = 0; r < rows.size(); r++) {
            auto lowered = wgsl::reader::ProgramToLoweredIR(program);
            if (lowered != Success) {
                result.rows[r].push_back(what + ": lower: " + HlslFirstLine(lowered.Failure()));
                continue;
            }
            core::ir::Module& mod = lowered.Get();
            std::string failed;
            // A module without an entry point is not cut, but its overrides are substituted too.
            if (!whole) {
                if (auto s = core::ir::transform::SingleEntryPoint(mod, name); s != Success) {
                    failed = "single entry point: " + HlslFirstLine(s.Failure().diagnostics.Str());
                }
            }
            if (failed.empty()) {
                if (auto o = core::ir::transform::SubstituteOverrides(mod, {}); o != Success) {
                    failed = "overrides: " + HlslFirstLine(o.Failure().diagnostics.Str());
                }
            }
            if (!failed.empty()) {
                for (auto& row : result.rows) {
                    row.push_back(what + ": " + failed);
                }
                break;
            }
            Options options;
            rows[r].set(options);
            auto generated = Generate(mod, options);
            if (generated != Success) {
                result.rows[r].push_back(
                    what + ": generate: " + HlslFirstLine(generated.Failure().diagnostics.Str()));
                continue;
            }
            // Generate raised the module in place.
            for (const std::string& unfit :
                 core::intrinsic::test::UnfitDialectCalls(mod, &result.dialect_calls)) {
                result.unfit_calls.insert(what + ": " + unfit);
            }
            auto [it, added] = verdicts.try_emplace(generated->hlsl);
            if (added) {
                it->second = Judge(generated.Get());
            }
            const std::string& verdict = it->second;
            result.rows[r].push_back(verdict == "ok" || verdict.rfind("excused: ", 0) == 0
                                         ? verdict
                                         : what + ": " + verdict);
        }
    }
    return result;
}

/// Runs GenerateAllHlsl over every program of @p programs on two threads (the machine is shared).
std::vector<HlslProgramResult> RunAllHlsl(const std::vector<std::string>& programs) {
    std::vector<HlslProgramResult> results(programs.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < programs.size(); i = next++) {
            results[i] = GenerateAllHlsl(programs[i]);
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < 2; t++) {
        pool.emplace_back(work);
    }
    for (std::thread& t : pool) {
        t.join();
    }
    return results;
}

struct HlslTally {
    size_t programs = 0;
    size_t other_extension = 0;
    size_t entry_points = 0;
    size_t compiled = 0;
    /// What a pipeline must supply -> entry points that need it.
    std::map<std::string, size_t> need_input;
    /// Exception-table entry -> entry points it excused.
    std::map<std::string, size_t> excused;
    std::vector<std::string> failures;  // "what: reason"
};

HlslTally CountRow(const std::vector<std::string>& what,
                   const std::vector<HlslProgramResult>& results,
                   size_t row) {
    HlslTally tally;
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i].resolved) {
            continue;
        }
        ++tally.programs;
        if (results[i].other_extension) {
            ++tally.other_extension;
            continue;
        }
        for (const std::string& line : results[i].rows[row]) {
            ++tally.entry_points;
            if (line == "ok") {
                ++tally.compiled;
            } else if (line.rfind("excused: ", 0) == 0) {
                // One exception-table entry per line.
                std::string whys = line.substr(9);
                for (size_t start = 0; start <= whys.size();) {
                    size_t end = whys.find('\n', start);
                    ++tally.excused[whys.substr(start, end - start)];
                    if (end == std::string::npos) {
                        break;
                    }
                    start = end + 1;
                }
            } else if (const char* need = HlslNeedsPipelineInput(line)) {
                ++tally.need_input[need];
            } else {
                tally.failures.push_back(what[i] + ": " + line);
            }
        }
    }
    return tally;
}

/// Prints the counts of every option row and every failure once with the rows it happens under;
/// fails the test for each failure. @returns the tallies, one per row.
std::vector<HlslTally> PrintTallies(const char* name,
                                    const std::vector<std::string>& what,
                                    const std::vector<HlslProgramResult>& results) {
    const auto& rows = HlslOptionCases();
    std::vector<HlslTally> tallies;
    std::map<std::string, std::vector<const char*>> failure_rows;
    std::vector<std::string> failure_order;
    for (size_t r = 0; r < rows.size(); r++) {
        tallies.push_back(CountRow(what, results, r));
        const HlslTally& tally = tallies.back();
        size_t excused = 0;
        for (const auto& [why, count] : tally.excused) {
            excused += count;
        }
        size_t need_input = 0;
        for (const auto& [what_is_needed, count] : tally.need_input) {
            need_input += count;
        }
        std::printf(
            "%s [%s]: %zu programs (%zu with an extension the HLSL writer does not take), %zu "
            "entry points, %zu compiled, %zu excused by glslang's limits, %zu need pipeline "
            "input\n",
            name, rows[r].name, tally.programs, tally.other_extension, tally.entry_points,
            tally.compiled, excused, need_input);
        for (const auto& [why, count] : tally.excused) {
            std::printf("    excused %zu x: %s\n", count, why.c_str());
        }
        for (const auto& [what_is_needed, count] : tally.need_input) {
            std::printf("    need %zu x: %s\n", count, what_is_needed.c_str());
        }
        for (const std::string& failure : tally.failures) {
            // Each failure's text is shown once, under the first row it happens in.
            auto& under = failure_rows[HlslFirstLine(failure)];
            ADD_FAILURE() << rows[r].name << ": "
                          << (under.empty() ? failure : HlslFirstLine(failure));
            if (under.empty()) {
                failure_order.push_back(HlslFirstLine(failure));
            }
            under.push_back(rows[r].name);
        }
    }
    if (!failure_order.empty()) {
        std::printf("%s: entry points that fail:\n", name);
    }
    for (const std::string& failure : failure_order) {
        const auto& under = failure_rows[failure];
        std::string which = "every row";
        if (under.size() != rows.size()) {
            which.clear();
            for (const char* row : under) {
                which += (which.empty() ? "" : " ") + std::string(row);
            }
        }
        std::printf("  %s (%s)\n", failure.c_str(), which.c_str());
    }
    std::fflush(stdout);
    return tallies;
}

/// Fails for every HLSL dialect call that fits no overload of the HLSL intrinsic table (or
/// gives another result type), and returns how many calls were looked up.
size_t ExpectHlslDialectCallsFit(const std::vector<std::string>& what,
                                 const std::vector<HlslProgramResult>& results) {
    size_t calls = 0;
    for (size_t i = 0; i < results.size(); i++) {
        calls += results[i].dialect_calls;
        for (const std::string& unfit : results[i].unfit_calls) {
            ADD_FAILURE() << what[i] << ": " << unfit;
        }
    }
    std::printf("%zu HLSL dialect calls looked up in the intrinsic table\n", calls);
    return calls;
}

TEST(HlslWriterWgslTest, SampleShader) {
    auto results = RunAllHlsl({wgsl::reader::test::kSampleShaderWgsl});
    for (const HlslTally& tally : PrintTallies("sample shader", {"the sample's shader"}, results)) {
        EXPECT_EQ(tally.entry_points, 2u);
        EXPECT_EQ(tally.compiled, 2u);
    }
    ExpectHlslDialectCallsFit({"the sample's shader"}, results);
}

TEST(HlslWriterWgslTest, SpecificationExamples) {
    auto examples = wgsl::reader::test::SpecExamples();
    if (examples.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    std::vector<std::string> programs;
    std::vector<std::string> what;
    for (const auto& e : examples) {
        programs.push_back(e.wgsl);
        what.push_back("wgsl-spec.bs line " + std::to_string(e.line));
    }
    auto results = RunAllHlsl(programs);
    auto tallies = PrintTallies("specification examples", what, results);
    EXPECT_GT(ExpectHlslDialectCallsFit(what, results), 0u);
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].compiled, kHlslSpecExampleFloor) << HlslOptionCases()[r].name;
    }
}

class HlslWriterConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(HlslWriterConformanceTest, CasesExpectedToCompile) {
    auto cases = wgsl::reader::test::ConformanceCases();
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    std::vector<std::string> programs;
    std::vector<std::string> what;
    size_t n = 0;
    for (const auto& c : cases) {
        if (c.expect != "fail" && n++ % kConformanceParts == GetParam()) {
            programs.push_back(c.wgsl);
            what.push_back(c.id);
        }
    }
    const std::string name = "conformance part " + std::to_string(GetParam());
    auto results = RunAllHlsl(programs);
    auto tallies = PrintTallies(name.c_str(), what, results);
    EXPECT_GT(ExpectHlslDialectCallsFit(what, results), 0u);
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].compiled, kHlslConformanceFloor / kConformanceParts)
            << HlslOptionCases()[r].name;
    }
}

INSTANTIATE_TEST_SUITE_P(, HlslWriterConformanceTest, testing::Range<size_t>(0, kConformanceParts));

}  // namespace
}  // namespace lumo::hlsl::writer
