// Read back: the writer's SPIR-V of each entry point of every conformance case expected to
// compile is read again; the program must be valid and the writer's SPIR-V of it must pass
// spirv-val, and each of its resources must keep its group, binding and kind (a buffer's or a
// storage texture's access included). The modules the reader refuses are listed in
// read_back_refusals.h, each under the reason WGSL or the reader's design gives, which the
// reader's message must name.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/spirv/reader/read_back_refusals.h"
#include "lumo/lang/spirv/reader/reader.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/inspector/inspector.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::reader {
namespace {

// Entry points that must read back to valid programs.
constexpr size_t kReadBackFloor = 1766;

// The outcome of one entry point of one case.
struct Outcome {
    /// The case's id, "|" and the entry point's name.
    std::string key;
    /// False when the writer gave no valid SPIR-V to read (not counted).
    bool written = false;
    /// "" when the reader made a valid program, else its first message.
    std::string message;
    /// The full diagnostics of a refusal.
    std::string diagnostics;
    /// For a valid program: spirv-val's messages on the writer's SPIR-V of it.
    std::string rewritten;
    /// The module declares a subgroup (GroupNonUniform*) capability.
    bool subgroups = false;
    /// For a valid program: how its buffers and storage textures differ from the original's.
    std::string resources;
    /// How Read()'s program differs from the one the first resolve and the whole lowering chain
    /// give (Read() resolves once where it can): its validity, its text or its diagnostics.
    std::string chain_difference;
    /// How the reader's own walk of the words differs from SPIRV-Tools' parser on them.
    std::string walk_difference;
};

using ResourceType = inspector::ResourceBinding::ResourceType;

// The kind a resource of kind @p type must read back as. The access of a buffer or a storage
// texture goes through SPIR-V's NonWritable and NonReadable decorations and must come back; a
// read-only storage texture reads back as a sampled texture (it is only read by loads); samplers
// and the other textures may come back as their comparison or depth forms, which the reader infers
// from their uses.
ResourceType ExpectedReadBack(ResourceType type) {
    switch (type) {
        case ResourceType::kReadOnlyStorageTexture:
            return ResourceType::kSampledTexture;
        case ResourceType::kComparisonSampler:
            return ResourceType::kSampler;
        case ResourceType::kDepthTexture:
            return ResourceType::kSampledTexture;
        case ResourceType::kDepthMultisampledTexture:
            return ResourceType::kMultisampledTexture;
        default:
            return type;
    }
}

// "" when every resource of @p read's entry point @p name was one of @p original's, with the same
// group, binding and kind (up to ExpectedReadBack), else the differences.
std::string CompareResources(const Program& original, const Program& read, const std::string& name) {
    auto bindings = [&](const Program& program) {
        std::map<std::pair<uint32_t, uint32_t>, ResourceType> out;
        inspector::Inspector inspector(program);
        for (const auto& binding : inspector.GetResourceBindings(name)) {
            out[{binding.bind_group, binding.binding}] = ExpectedReadBack(binding.resource_type);
        }
        return out;
    };
    const auto before = bindings(original);
    const auto after = bindings(read);
    std::string differences;
    // A resource the writer left out of the SPIR-V (unused once optimized) is not compared.
    for (const auto& [point, type] : after) {
        auto it = before.find(point);
        if (it == before.end()) {
            differences += "binding (" + std::to_string(point.first) + ", " +
                           std::to_string(point.second) + ") is new; ";
        } else if (it->second != type) {
            differences += "binding (" + std::to_string(point.first) + ", " +
                           std::to_string(point.second) + ") was kind " +
                           std::to_string(static_cast<uint32_t>(it->second)) +
                           ", reads back as " + std::to_string(static_cast<uint32_t>(type)) +
                           "; ";
        }
    }
    return differences;
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    // "error: " and a source position say nothing about the kind of failure.
    if (line.rfind("error: ", 0) == 0) {
        line = line.substr(7);
    }
    // The instruction text after the message differs in every module: one line per kind.
    const size_t at = line.find(": %");
    if (at != std::string::npos) {
        line = line.substr(0, at);
    }
    const size_t op = line.find(": Op");
    if (op != std::string::npos) {
        line = line.substr(0, op);
    }
    return line.size() > 120 ? line.substr(0, 120) : line;
}

// The SPIR-V of entry point @p name of @p program as the Vulkan backend's road writes it; empty
// when the writer does not take it.
std::vector<uint32_t> WriteEntryPoint(const Program& program, const std::string& name) {
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        return {};
    }
    core::ir::Module& mod = lowered.Get();
    if (core::ir::transform::SingleEntryPoint(mod, name) != Success ||
        core::ir::transform::SubstituteOverrides(mod, {}) != Success) {
        return {};
    }
    auto generated = writer::Generate(mod, writer::Options{});
    if (generated != Success) {
        return {};
    }
    return generated->spirv;
}

bool DeclaresSubgroups(const std::vector<uint32_t>& words) {
    for (size_t i = 5; i < words.size() && words[i] != 0;) {
        const uint32_t count = words[i] >> 16;
        const auto op = static_cast<spv::Op>(words[i] & 0xFFFFu);
        if (op == spv::Op::OpCapability && i + 1 < words.size()) {
            const auto capability = static_cast<spv::Capability>(words[i + 1]);
            if (capability >= spv::Capability::GroupNonUniform &&
                capability <= spv::Capability::GroupNonUniformQuad) {
                return true;
            }
        }
        if (op == spv::Op::OpFunction) {
            break;
        }
        i += count;
    }
    return false;
}

std::vector<Outcome> ReadBack(const wgsl::reader::test::ConformanceCase& c) {
    std::vector<Outcome> outcomes;
    Source::File file("case.wgsl", c.wgsl);
    wgsl::reader::Options parse_options;
    parse_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, parse_options);
    if (!program.IsValid()) {
        return outcomes;
    }
    auto names = wgsl::reader::ProgramToLoweredIR(program);
    if (names != Success) {
        return outcomes;
    }
    std::vector<std::string> entry_points;
    for (core::ir::Function* fn : names.Get().functions) {
        if (fn->IsEntryPoint()) {
            entry_points.push_back(names.Get().GetName(fn).Name());
        }
    }
    // SPIR-V has no uniformity rules for derivatives: an application that hands in SPIR-V made
    // from WGSL that turns the derivative_uniformity diagnostic off sets the reader's option.
    const bool derivatives_anywhere = c.wgsl.find("off, derivative_uniformity") != std::string::npos ||
                                      c.wgsl.find("off,derivative_uniformity") != std::string::npos;
    for (const std::string& name : entry_points) {
        Outcome outcome;
        outcome.key = c.id + "|" + name;
        const std::vector<uint32_t> spirv = WriteEntryPoint(program, name);
        if (spirv.empty() || !test::Validate(spirv).empty()) {
            outcomes.push_back(outcome);
            continue;
        }
        outcome.written = true;
        outcome.subgroups = DeclaresSubgroups(spirv);
        outcome.walk_difference = test::WalkDifference(spirv);
        Options options;
        options.wgsl_features = wgsl::AllowedFeatures::AllowAll();
        options.suppress_derivative_uniformity = derivatives_anywhere;
        Program read = Read(spirv, options);
        const Program chain = ast_parser::Lower(ast_parser::ParseAndResolve(spirv, options));
        if (read.IsValid() != chain.IsValid()) {
            outcome.chain_difference = "validity";
        } else if (read.IsValid() ? wgsl::reader::test::PrintModule(read.AST()) !=
                                        wgsl::reader::test::PrintModule(chain.AST())
                                  : read.Diagnostics().Str() != chain.Diagnostics().Str()) {
            outcome.chain_difference = read.IsValid() ? "text" : "diagnostics";
        }
        if (!read.IsValid()) {
            outcome.diagnostics = read.Diagnostics().Str();
            if (std::getenv("VELT_READ_BACK_PRINT") != nullptr) {
                outcome.diagnostics += "\n" + wgsl::reader::test::PrintModule(read.AST());
            }
            outcome.message = FirstLine(outcome.diagnostics);
        } else {
            outcome.resources = CompareResources(program, read, name);
            const std::vector<uint32_t> again = WriteEntryPoint(read, name);
            outcome.rewritten = again.empty() ? "the writer refused the program read back"
                                              : test::Validate(again);
        }
        outcomes.push_back(outcome);
    }
    return outcomes;
}

TEST(ReadBackTest, ConformanceCasesExpectedToCompile) {
    std::vector<wgsl::reader::test::ConformanceCase> programs;
    for (auto& c : wgsl::reader::test::ConformanceCases()) {
        if (c.expect == "pass") {
            programs.push_back(std::move(c));
        }
    }
    if (programs.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    std::vector<std::vector<Outcome>> results(programs.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < programs.size(); i = next++) {
            results[i] = ReadBack(programs[i]);
        }
    };
    // Two threads: the tests share the machine with other builds.
    std::vector<std::thread> pool;
    for (int t = 0; t < 2; ++t) {
        pool.emplace_back(work);
    }
    for (std::thread& t : pool) {
        t.join();
    }

    // Each refused module, with the reason it is listed under.
    std::map<std::string, const ReadBackRefusal*> listed;
    for (const ReadBackRefusal& refusal : kReadBackRefusals) {
        for (const char* key : refusal.modules) {
            EXPECT_TRUE(listed.emplace(key, &refusal).second) << "listed twice: " << key;
        }
    }
    const bool print_list = std::getenv("VELT_READ_BACK_PRINT") != nullptr;
    size_t entry_points = 0;
    size_t valid = 0;
    std::set<std::string> seen;
    for (const auto& outcomes : results) {
        for (const Outcome& outcome : outcomes) {
            if (!outcome.written) {
                continue;
            }
            ++entry_points;
            seen.insert(outcome.key);
            EXPECT_EQ(outcome.chain_difference, "") << outcome.key;
            EXPECT_EQ(outcome.walk_difference, "") << outcome.key;
            auto it = listed.find(outcome.key);
            if (outcome.message.empty()) {
                ++valid;
                EXPECT_EQ(outcome.rewritten, "") << outcome.key;
                const bool kind_change_listed =
                    std::any_of(std::begin(kReadBackKindChanges), std::end(kReadBackKindChanges),
                                [&](const ReadBackKindChange& change) {
                                    return outcome.key == change.module;
                                });
                EXPECT_EQ(outcome.resources.empty(), !kind_change_listed)
                    << outcome.key << ": " << outcome.resources;
                EXPECT_EQ(it, listed.end()) << "reads now; take it off the list: " << outcome.key;
                continue;
            }
            if (print_list) {
                std::printf("REFUSED %s\n        \"%s\",\n", outcome.message.c_str(),
                            outcome.key.c_str());
            }
            if (it == listed.end()) {
                ADD_FAILURE() << "refused and not listed: " << outcome.key << "\n"
                              << outcome.diagnostics;
                continue;
            }
            const ReadBackRefusal& refusal = *it->second;
            EXPECT_NE(outcome.diagnostics.find(refusal.message), std::string::npos)
                << outcome.key << " is listed as \"" << refusal.reason << "\" but says:\n"
                << outcome.diagnostics;
            if (refusal.subgroups) {
                EXPECT_TRUE(outcome.subgroups)
                    << outcome.key << " is listed under subgroups but declares none";
            }
        }
    }
    for (const auto& [key, refusal] : listed) {
        EXPECT_EQ(seen.count(key), 1u) << "listed but not among the modules: " << key;
    }
    std::printf("read back: %zu entry points of %zu programs, %zu read valid\n", entry_points,
                programs.size(), valid);
    EXPECT_GE(valid, kReadBackFloor);
}

}  // namespace
}  // namespace lumo::spirv::reader
