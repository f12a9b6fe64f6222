// The WGSL validation cases of the conformance suite, read at test time from the shared folder
// next to the checkout: each module is parsed and resolved with every extension and language
// feature allowed, and its verdict (valid, invalid, valid with a warning) is compared with the
// case's. Agreement per file may only rise: it is held against a floor table below.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/language_feature.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::wgsl::reader {
namespace {

using test::SourceDir;

// The lowest number of cases of each file whose verdict Lumo matches. Raise a floor when a change
// makes more cases agree; a file below its floor fails the test.
struct Floor {
    const char* file;
    size_t passed;
};
constexpr Floor kFloors[] = {
    {"const_assert", 34}, {"decl", 778},      {"expression", 1061}, {"expression_builtin", 2223},
    {"extension", 161},   {"functions", 644}, {"parse", 1915},      {"parse_warnings", 13},
    {"shader_io", 843},   {"statement", 408}, {"types", 814},       {"uniformity", 655},
};

// Cases whose verdict differs from the rules this compiler follows, matched by a part of their id;
// they are skipped and counted as stale. (Cases that need a feature this compiler lacks say so in
// their needs and are skipped as unsupported.)
struct StaleCase {
    const char* id_part;
    const char* reason;
};
constexpr StaleCase kStaleCases[] = {
    // Storage texel formats of a later format tier, outside this compiler's enumeration: the
    // suite expects them with readonly_and_readwrite_storage_textures.
    {"format=\"r8snorm\"", "texel format of a later tier"},
    {"format=\"r8uint\"", "texel format of a later tier"},
    {"format=\"r8sint\"", "texel format of a later tier"},
    {"format=\"rg8unorm\"", "texel format of a later tier"},
    {"format=\"rg8snorm\"", "texel format of a later tier"},
    {"format=\"rg8uint\"", "texel format of a later tier"},
    {"format=\"rg8sint\"", "texel format of a later tier"},
    {"format=\"r16uint\"", "texel format of a later tier"},
    {"format=\"r16sint\"", "texel format of a later tier"},
    {"format=\"r16float\"", "texel format of a later tier"},
    {"format=\"rg16uint\"", "texel format of a later tier"},
    {"format=\"rg16sint\"", "texel format of a later tier"},
    {"format=\"rg16float\"", "texel format of a later tier"},
    {"format=\"rgb10a2uint\"", "texel format of a later tier"},
    {"format=\"rgb10a2unorm\"", "texel format of a later tier"},
    {"format=\"rg11b10ufloat\"", "texel format of a later tier"},
    {"format=\"r8unorm\"", "r8unorm storage textures need the internal varnix extension here"},
    // Verdicts that disagree with the rules this compiler follows.
    {"align_parsing:align=\"@align(1)\"",
     "@align(1) on an i32 member of a uniform structure; the suite's own "
     "align_required_alignment cases expect it to fail, as it does here"},
    {"align_parsing:align=\"@align(i_val + 4 - 6)\"",
     "@align(2) on an i32 member of a uniform structure, as above"},
    {"address_space=\"storage\";align=\"alignment\";type={\"name\":\"array<vec4<i32>, 2>\"",
     "the case takes array<vec4<i32>, 2> to align to 8 in storage; it aligns to 16, so "
     "@align(8) is refused"},
    {"div_rem:scalar_vector_out_of_range:op=\"div\";lhs=\"f32\";rhs=\"f32\";swap=false;"
     "nonOneIndex=0;leftValue=42;rightValue=0;error=true;leftRuntime=true;stage=\"constant\"",
     "a float division by a constant zero is valid: only integer division by a constant zero is "
     "an error (WGSL, division)"},
    {"workgroupUniformLoad:no_atomics:type=\"atomic<i32>\";call=\"workgroupUniformLoad(&wgvar)\"",
     "workgroupUniformLoad has an overload for a pointer to a workgroup atomic (WGSL, "
     "workgroupUniformLoad)"},
    {"entry_point:missing_entry_point:stage=\"\"",
     "a module without entry points is valid; only creating a pipeline from it fails"},
};

const StaleCase* FindStale(std::string_view id) {
    for (const StaleCase& stale : kStaleCases) {
        if (id.find(stale.id_part) != std::string_view::npos) {
            return &stale;
        }
    }
    return nullptr;
}

// True when this compiler has every feature @p needs names: device features by their WebGPU
// name, language features by their WGSL name after a "lang:" or "language_feature:" prefix.
bool Supports(const nlohmann::json& needs) {
    for (const auto& need : needs) {
        const std::string name = need.get<std::string>();
        for (std::string_view prefix : {"lang:", "language_feature:"}) {
            if (name.rfind(prefix, 0) == 0) {
                if (wgsl::ParseLanguageFeature(name.substr(prefix.size())) ==
                    wgsl::LanguageFeature::kUndefined) {
                    return false;
                }
                goto next;
            }
        }
        if (name != "shader-f16" && name != "subgroups" && name != "subgroups-f16" &&
            name != "dual-source-blending") {
            return false;
        }
    next:;
    }
    return true;
}

// Lumo's first diagnostic, on one line.
std::string FirstDiagnostic(const Program& program) {
    if (program.Diagnostics().IsEmpty()) {
        return "(no diagnostic)";
    }
    const auto& d = *program.Diagnostics().begin();
    std::string message = d.message.Plain();
    message = message.substr(0, message.find('\n'));
    return std::to_string(d.source.range.begin.line) + ":" +
           std::to_string(d.source.range.begin.column) + " " + message;
}

// One case to run, read from a file.
struct ParserConformanceCase {
    size_t file;  // index into kFloors
    std::string id;
    std::string wgsl;
    std::string expect;
};

// What Lumo made of one case.
struct Outcome {
    bool agrees = false;
    // For a valid module that Lumo refuses: all of Lumo's diagnostics.
    std::string unexpected_errors;
    std::string first_diagnostic;
};

Outcome Run(const ParserConformanceCase& c) {
    Source::File file("case.wgsl", c.wgsl);
    Options options;
    options.allowed_features = AllowedFeatures::AllowAll();
    Program program = Parse(&file, options);
    bool warned = false;
    for (auto& d : program.Diagnostics()) {
        warned = warned || d.severity == diag::Severity::Warning;
    }
    Outcome out;
    if (c.expect == "pass") {
        out.agrees = program.IsValid();
    } else if (c.expect == "warn") {
        out.agrees = program.IsValid() && warned;
    } else {
        out.agrees = !program.IsValid();
    }
    if (!out.agrees) {
        out.first_diagnostic = FirstDiagnostic(program);
        if (c.expect != "fail") {
            out.unexpected_errors = program.Diagnostics().Str();
        }
    }
    return out;
}

struct FileResult {
    size_t passed = 0;
    size_t failed = 0;
    size_t unsupported = 0;
    size_t pipeline = 0;
    size_t stale = 0;
    std::vector<std::string> mismatches;
};

// Reads the cases of file @p index from @p text into @p cases, counting the skipped ones.
void ReadCases(size_t index,
               const std::string& text,
               FileResult& result,
               std::vector<ParserConformanceCase>& cases) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        const nlohmann::json c = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (c.is_discarded() || !c.is_object()) {
            ADD_FAILURE() << "not a JSON object: " << line.substr(0, 80);
            continue;
        }
        std::string id = c.value("id", "");
        std::string expect = c.value("expect", "");
        if (!Supports(c.value("needs", nlohmann::json::array()))) {
            ++result.unsupported;
            continue;
        }
        // A pipeline case's verdict comes from creating a compute pipeline, which needs the
        // override and workgroup checks of pipeline creation.
        if (c.value("kind", "compile") == "pipeline") {
            ++result.pipeline;
            continue;
        }
        if (FindStale(id) != nullptr) {
            ++result.stale;
            continue;
        }
        if (expect != "pass" && expect != "warn" && expect != "fail") {
            ADD_FAILURE() << id << ": unknown verdict \"" << expect << "\"";
            continue;
        }
        cases.push_back(
            ParserConformanceCase{index, std::move(id), c.value("wgsl", ""), std::move(expect)});
    }
}

// Runs @p cases on a few threads; each program is independent of the others.
std::vector<Outcome> RunAll(const std::vector<ParserConformanceCase>& cases) {
    std::vector<Outcome> outcomes(cases.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < cases.size(); i = next++) {
            outcomes[i] = Run(cases[i]);
        }
    };
    const size_t threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) {
        pool.emplace_back(worker);
    }
    worker();
    for (auto& t : pool) {
        t.join();
    }
    return outcomes;
}

// Every case of every file, against the floors; prints one line per file with the first
// mismatches of each, then the total.
TEST(ConformanceTest, CasesAgreeWithTheSuite) {
    constexpr size_t kMismatchesShown = 5;
    const std::string dir = SourceDir() + "/../shared/conformance/wgsl/";
    constexpr size_t kFiles = sizeof(kFloors) / sizeof(kFloors[0]);
    std::vector<FileResult> results(kFiles);
    std::vector<bool> present(kFiles, false);
    std::vector<ParserConformanceCase> cases;
    for (size_t f = 0; f < kFiles; ++f) {
        std::ifstream in(dir + kFloors[f].file + ".jsonl", std::ios::binary);
        if (SourceDir().empty() || !in) {
            continue;
        }
        present[f] = true;
        std::ostringstream text;
        text << in.rdbuf();
        ReadCases(f, text.str(), results[f], cases);
    }
    if (std::find(present.begin(), present.end(), true) == present.end()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }

    const std::vector<Outcome> outcomes = RunAll(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        const ParserConformanceCase& c = cases[i];
        const Outcome& o = outcomes[i];
        FileResult& r = results[c.file];
        if (o.agrees) {
            ++r.passed;
            continue;
        }
        ++r.failed;
        if (r.mismatches.size() < kMismatchesShown) {
            r.mismatches.push_back("expected " + c.expect + ": " + c.id + "\n        " +
                                   o.first_diagnostic);
        }
        // A valid module may not be refused.
        EXPECT_EQ(o.unexpected_errors, "") << c.id << "\n" << c.wgsl;
    }

    FileResult total;
    for (size_t f = 0; f < kFiles; ++f) {
        if (!present[f]) {
            continue;
        }
        const FileResult& r = results[f];
        std::printf(
            "conformance %-18s %5zu passed, %4zu failed, %4zu skipped (%zu unsupported needs, %zu "
            "pipeline, %zu stale); floor %zu\n",
            kFloors[f].file, r.passed, r.failed, r.unsupported + r.pipeline + r.stale,
            r.unsupported, r.pipeline, r.stale, kFloors[f].passed);
        for (const std::string& m : r.mismatches) {
            std::printf("    %s\n", m.c_str());
        }
        EXPECT_GE(r.passed, kFloors[f].passed) << kFloors[f].file << " fell below its floor";
        total.passed += r.passed;
        total.failed += r.failed;
        total.unsupported += r.unsupported;
        total.pipeline += r.pipeline;
        total.stale += r.stale;
    }
    std::printf(
        "conformance total %5zu passed, %4zu failed, %4zu skipped (%zu unsupported needs, %zu "
        "pipeline, %zu stale)\n",
        total.passed, total.failed, total.unsupported + total.pipeline + total.stale,
        total.unsupported, total.pipeline, total.stale);
    std::fflush(stdout);
}

}  // namespace
}  // namespace lumo::wgsl::reader
