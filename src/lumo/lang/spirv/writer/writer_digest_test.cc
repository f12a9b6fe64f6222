// The SPIR-V words of every entry point the whole road writes (parse and resolve, lower, cut to the
// entry point, substitute override defaults, Generate under the default options) stay the same:
// each entry point's words are compared with a digest stored in testdata/spirv_digests.txt. The
// programs are the sample's shader, the benchmarks' corpus of typical shaders (bench/corpus) and
// the programs the benchmarks make, the WGSL specification's examples and the conformance cases
// expected to compile. Each entry point goes both roads the backends take, the program lowered
// again for it and a copy of the module lowered once limited to what it reaches, and the two must
// give the same words; the corpus's words must also pass spirv-val. A conformance case's words are
// those the SPIR-V writer sweep of the same slice made under its first row, the default options,
// where it made them for every entry point by both roads alike (the sweep runs once per slice and
// process); the others are generated here.
//
// A change meant to alter the output writes the file anew: run the test with
// LUMO_WRITE_SPIRV_DIGESTS set to the file's path, and review the difference.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "larger_wgsl_program.h"
#include "lumo/lang/core/ir/clone_module.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/conformance_sweep_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/reader/writer_sweep.h"

namespace lumo::spirv::writer {
namespace {

using wgsl::reader::test::kConformanceSlices;

/// One program of the digest corpus.
struct DigestProgram {
    /// Names the program in the digest file's keys.
    std::string key;
    std::string wgsl;
    /// Its words must pass spirv-val (the conformance sweep validates the others).
    bool validate = false;
};

/// 64-bit FNV-1a over the words' bytes.
uint64_t DigestOf(const std::vector<uint32_t>& words) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (word >> shift) & 0xffu;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

/// "<word count> <digest in hex>" of @p words.
std::string Line(const std::vector<uint32_t>& words) {
    std::ostringstream out;
    out << words.size() << " " << std::hex << DigestOf(words);
    return out.str();
}

/// Cuts @p mod to @p entry_point, substitutes the override defaults and generates it: the words,
/// or the failure's first line prefixed "error: ".
Result<std::vector<uint32_t>, std::string> Generated(core::ir::Module& mod,
                                                     const std::string& entry_point) {
    if (auto r = core::ir::transform::SingleEntryPoint(mod, entry_point); r != Success) {
        return std::string("SingleEntryPoint: ") + r.Failure().diagnostics.Str();
    }
    if (auto r = core::ir::transform::SubstituteOverrides(mod, {}); r != Success) {
        return std::string("SubstituteOverrides: ") + r.Failure().diagnostics.Str();
    }
    auto generated = Generate(mod, Options{});
    if (generated != Success) {
        return "Generate: " + generated.Failure().diagnostics.Str();
    }
    return std::move(generated->spirv);
}

/// The digest lines of every entry point of @p program ("<key>:<entry point>" -> "<word count>
/// <digest>", or "error" for an entry point that does not generate), checking that both roads
/// give the same words. Programs that do not resolve or lower give no lines.
void Digest(const DigestProgram& program, std::map<std::string, std::string>& out) {
    Source::File file("digest.wgsl", program.wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program resolved = wgsl::reader::Parse(&file, options);
    if (!resolved.IsValid()) {
        return;
    }
    auto once = wgsl::reader::ProgramToLoweredIR(resolved);
    if (once != Success) {
        return;
    }
    std::vector<std::string> entry_points;
    for (core::ir::Function* fn : once->functions) {
        if (fn->IsEntryPoint()) {
            entry_points.push_back(once->GetName(fn).Name());
        }
    }
    for (const std::string& entry_point : entry_points) {
        const std::string key = program.key + ":" + entry_point;
        auto lowered = wgsl::reader::ProgramToLoweredIR(resolved);
        ASSERT_EQ(lowered, Success) << key;
        auto again = Generated(lowered.Get(), entry_point);
        auto copy = core::ir::CloneModuleForEntryPoint(once.Get(), entry_point);
        ASSERT_EQ(copy, Success) << key;
        auto copied = Generated(copy.Get(), entry_point);
        ASSERT_EQ(again == Success, copied == Success) << key;
        if (again != Success) {
            EXPECT_EQ(again.Failure(), copied.Failure()) << key;
            out[key] = "error";
            continue;
        }
        EXPECT_EQ(again.Get(), copied.Get()) << key << ": the copy's words differ";
        if (program.validate) {
            EXPECT_EQ(test::Validate(again.Get()), "") << key;
        }
        out[key] = Line(again.Get());
    }
}

/// The stored digests: "<key>\t<word count> <digest>" or "<key>\terror" a line (keys hold
/// spaces).
std::map<std::string, std::string> StoredDigests(const std::string& path) {
    std::map<std::string, std::string> stored;
    std::string text;
    if (!wgsl::reader::test::ReadFile(path, text)) {
        return stored;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t tab = line.find('\t');
        stored[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    return stored;
}

/// The file the digests are stored in.
std::string DigestsPath() {
    return wgsl::reader::test::SourceDir() +
           "/src/lumo/lang/spirv/writer/testdata/spirv_digests.txt";
}

/// Writes @p digests to the file at @p path.
void WriteDigests(const char* path, const std::map<std::string, std::string>& digests) {
    std::ofstream file(path);
    file << "# SPIR-V words of each entry point: <program>:<entry point>\t<words> <FNV-1a 64>\n";
    for (const auto& [key, line] : digests) {
        file << key << "\t" << line << "\n";
    }
    ASSERT_TRUE(file.good()) << path;
}

/// The digest lines of @p program from @p swept, the SPIR-V writer sweep's result over the same
/// program, when the sweep kept the words of every entry point under the default options (each
/// made from a copy of the module lowered once and equal to the program lowered again's, as
/// Digest() checks). @returns false when it did not: Digest() must make them.
bool DigestFromSweep(const DigestProgram& program,
                     const wgsl::reader::test::SweepResult& swept,
                     std::map<std::string, std::string>& out) {
    if (!swept.resolved) {
        return true;  // Digest() gives no lines either
    }
    if (swept.rows.empty() || swept.first_row.size() != swept.rows[0].size()) {
        return false;
    }
    for (const auto& [entry_point, bytes] : swept.first_row) {
        std::vector<uint32_t> words(bytes.size() / sizeof(uint32_t));
        std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
        out[program.key + ":" + entry_point] = Line(words);
    }
    return true;
}

/// Compares the digests of @p programs with the stored ones whose keys @p in_scope takes (or
/// writes them, see the file's comment). @p swept, when given, holds the SPIR-V writer sweep's
/// results over the same programs, whose kept words stand in for generating them again.
void CheckDigests(const std::vector<DigestProgram>& programs,
                  const std::function<bool(const std::string& key)>& in_scope,
                  const std::vector<wgsl::reader::test::SweepResult>* swept = nullptr) {
    const std::string path = DigestsPath();
    std::map<std::string, std::string> actual;
    for (size_t i = 0; i < programs.size(); i++) {
        if (swept == nullptr || !DigestFromSweep(programs[i], (*swept)[i], actual)) {
            Digest(programs[i], actual);
        }
    }
    ASSERT_FALSE(actual.empty());
    // Writing keeps the other tests' lines of the file written to.
    const char* write = std::getenv("LUMO_WRITE_SPIRV_DIGESTS");
    auto stored = StoredDigests(write != nullptr ? write : path);
    if (write != nullptr) {
        for (auto it = stored.begin(); it != stored.end();) {
            it = in_scope(it->first) ? stored.erase(it) : std::next(it);
        }
        stored.insert(actual.begin(), actual.end());
        WriteDigests(write, stored);
        return;
    }
    size_t compared = 0;
    for (const auto& [key, line] : actual) {
        auto it = stored.find(key);
        if (it == stored.end()) {
            ADD_FAILURE() << key << ": no stored digest (a new entry point: write the file anew)";
            continue;
        }
        EXPECT_EQ(line, it->second) << key << ": the output changed";
        compared++;
    }
    for (const auto& [key, line] : stored) {
        if (in_scope(key) && actual.count(key) == 0) {
            ADD_FAILURE() << key << ": stored, but the entry point is gone";
        }
    }
    EXPECT_EQ(compared, actual.size());
}

/// Takes the keys that start with one of @p prefixes.
std::function<bool(const std::string&)> StartingWith(std::vector<std::string> prefixes) {
    return [prefixes = std::move(prefixes)](const std::string& key) {
        for (const std::string& prefix : prefixes) {
            if (key.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    };
}

TEST(WriterDigestTest, SampleCorpusAndMadePrograms) {
    std::vector<DigestProgram> programs;
    programs.push_back({"sample", wgsl::reader::test::kSampleShaderWgsl, true});
    auto corpus = wgsl::reader::test::BenchCorpus();
    ASSERT_FALSE(corpus.empty()) << "no bench/corpus in the checkout";
    for (auto& shader : corpus) {
        programs.push_back({"corpus/" + shader.name, std::move(shader.wgsl), true});
    }
    programs.push_back({"made/larger48", LargerWgslBenchProgram(48), true});
    programs.push_back({"made/many_entry_points16", ManyEntryPointsWgslBenchProgram(16), true});
    programs.push_back({"made/many_loops100", ManyLoopsWgslBenchProgram(100), true});
    // Loops bounded by a storage variable: each gets a loop guard.
    programs.push_back({"made/many_storage_bounded_loops100",
                        ManyLoopsWgslBenchProgram(100, LoopBoundKind::kStorage), true});
    CheckDigests(programs, StartingWith({"sample:", "corpus/", "made/"}));
}

TEST(WriterDigestTest, SpecificationExamples) {
    std::vector<DigestProgram> programs;
    for (auto& example : wgsl::reader::test::SpecExamples()) {
        programs.push_back({"spec/" + std::to_string(example.line), std::move(example.wgsl)});
    }
    if (programs.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    CheckDigests(programs, StartingWith({"spec/"}));
}

class WriterDigestConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(WriterDigestConformanceTest, CasesExpectedToCompile) {
    auto cases = wgsl::reader::test::ConformancePrograms(GetParam(), kConformanceSlices);
    if (cases.wgsl.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    // The sweep's first row is the default options, under which the digests are taken.
    ASSERT_EQ(std::string(test::SpirvSweep().rows[0]), "Default");
    const auto& swept = test::ConformanceSliceResults(GetParam(), cases);
    ASSERT_EQ(swept.size(), cases.wgsl.size());
    std::vector<DigestProgram> programs;
    std::set<std::string> keys;
    for (size_t i = 0; i < cases.wgsl.size(); i++) {
        programs.push_back({"cts/" + cases.what[i], std::move(cases.wgsl[i])});
        keys.insert(programs.back().key);
    }
    // A stored key is "<program>:<entry point>"; an entry point's name holds no ':'.
    CheckDigests(
        programs,
        [&keys](const std::string& key) {
            const size_t colon = key.rfind(':');
            return colon != std::string::npos && keys.count(key.substr(0, colon)) != 0;
        },
        &swept);
}

// A slice looks only at the stored keys of its own cases: every stored conformance key must name
// a case of the suite expected to compile (writing the file anew drops those that do not).
TEST(WriterDigestTest, StoredConformanceKeysNameCases) {
    const auto cases = wgsl::reader::test::ConformancePrograms();
    if (cases.what.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    std::set<std::string> programs;
    for (const std::string& id : cases.what) {
        programs.insert("cts/" + id);
    }
    auto names_no_case = [&programs](const std::string& key) {
        const size_t colon = key.rfind(':');
        return key.rfind("cts/", 0) == 0 &&
               (colon == std::string::npos || programs.count(key.substr(0, colon)) == 0);
    };
    const char* write = std::getenv("LUMO_WRITE_SPIRV_DIGESTS");
    auto stored = StoredDigests(write != nullptr ? write : DigestsPath());
    if (write != nullptr) {
        std::erase_if(stored, [&](const auto& digest) { return names_no_case(digest.first); });
        WriteDigests(write, stored);
        return;
    }
    size_t conformance_keys = 0;
    for (const auto& [key, line] : stored) {
        conformance_keys += key.rfind("cts/", 0) == 0;
        if (names_no_case(key)) {
            ADD_FAILURE() << key << ": stored, but the entry point is gone";
        }
    }
    EXPECT_GT(conformance_keys, 0u);
}

INSTANTIATE_TEST_SUITE_P(Slices,
                         WriterDigestConformanceTest,
                         testing::Range<size_t>(0, kConformanceSlices));

}  // namespace
}  // namespace lumo::spirv::writer
