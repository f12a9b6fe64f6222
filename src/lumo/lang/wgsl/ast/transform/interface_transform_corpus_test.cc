// Whole programs through the interface transforms, as the Direct3D shader path and the HLSL
// writer's sanitizer chain them: the sample's shader, every WGSL specification example and every
// conformance case expected to compile. Per entry point: SingleEntryPoint, Renamer (kHlsl and
// kAll, the entry point requested as "velt_entry_point"), FirstIndexOffset and SubstituteOverride
// (1 for overrides without initializer), with uniformity analysis on. Then, after
// DisableUniformityAnalysis, BindingRemapper (every point moved to group + 1, collisions
// permitted) and ArrayLengthFromUniform (an index per storage binding). Generated uniform buffers
// go to a group the program does not use. Every output must be valid.

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/transform/array_length_from_uniform.h"
#include "lumo/lang/wgsl/ast/transform/binding_remapper.h"
#include "lumo/lang/wgsl/ast/transform/conformance_slices.h"
#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/transform/first_index_offset.h"
#include "lumo/lang/wgsl/ast/transform/renamer.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/substitute_override.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::ast::transform {
namespace {

/// How the programs of one corpus fared.
struct InterfaceSweepCounts {
    size_t programs = 0;
    size_t rejected = 0;
    /// Programs left out of ArrayLengthFromUniform: they hold pointer-typed `let`s, which
    /// SimplifyPointers must remove first.
    size_t pointer_lets = 0;
    /// Rewritten and unchanged runs per transform.
    std::map<std::string, std::pair<size_t, size_t>> per_transform;
    size_t failures = 0;
    /// SubstituteOverride outputs that constant evaluation rejects for the value 1 the sweep gives
    /// (as pipeline creation would with that value): atanh(1), smoothstep(1, 1, x), ...
    std::vector<std::string> rejected_values;
};

/// True when @p problem is an invalid output whose every diagnostic points at a source line
/// naming one of @p valued, the overrides the sweep gave a value.
bool RejectedForValues(const std::string& problem, const std::vector<std::string>& valued) {
    if (problem.rfind("invalid output:", 0) != 0 || valued.empty()) {
        return false;
    }
    size_t errors = 0;
    size_t explained = 0;
    size_t at = 0;
    while ((at = problem.find(" error: ", at)) != std::string::npos) {
        ++errors;
        // The quoted source line follows the message.
        const size_t line_start = problem.find('\n', at);
        const size_t line_end = line_start == std::string::npos
                                    ? std::string::npos
                                    : problem.find('\n', line_start + 1);
        const std::string line = line_start == std::string::npos
                                     ? std::string()
                                     : problem.substr(line_start + 1, line_end - line_start - 1);
        for (const std::string& name : valued) {
            if (std::regex_search(line, std::regex("\\b" + name + "\\b"))) {
                ++explained;
                break;
            }
        }
        at += 8;
    }
    return errors > 0 && errors == explained;
}

/// The program a chain of transforms has reached: the source until a transform rewrites it.
struct SweepChain {
    explicit SweepChain(const Program& src) : current(&src) {}
    const Program* current;
    std::optional<Program> latest;
};

/// Counts @p result, a transform's output over the chain's program; on a rewrite the output is
/// checked and goes on. @returns false when the output is invalid (the chain stops).
bool SweepResult(test::SharedApply result,
                 const char* name,
                 SweepChain& chain,
                 const std::string& what,
                 InterfaceSweepCounts& counts,
                 const std::vector<std::string>& valued = {}) {
    const Program* output = result.Output();
    auto& [rewritten, unchanged] = counts.per_transform[name];
    if (output == nullptr) {
        ++unchanged;
        return true;
    }
    ++rewritten;
    const std::string problem = test::CheckOutput(*output);
    if (!problem.empty() && RejectedForValues(problem, valued)) {
        counts.rejected_values.push_back(what);
        return false;
    }
    if (!problem.empty()) {
        ++counts.failures;
        ADD_FAILURE() << what << " (" << name << ")\n" << problem;
        return false;
    }
    if (result.Shared()) {
        chain.current = output;
    } else {
        chain.latest = result.TakeOwn();
        chain.current = &*chain.latest;
    }
    return true;
}

/// Runs @p transform over the chain's program; on a rewrite the output is checked and goes on.
/// @returns false when the output is invalid (the chain stops).
bool SweepStep(const Transform& transform,
               const char* name,
               const DataMap& inputs,
               SweepChain& chain,
               const std::string& what,
               InterfaceSweepCounts& counts,
               const std::vector<std::string>& valued = {}) {
    DataMap outputs;
    return SweepResult(test::SharedApply(transform.Apply(*chain.current, inputs, outputs)), name,
                       chain, what, counts, valued);
}

/// The largest group any resource variable of @p program uses, or 0.
uint32_t LargestGroup(const Program& program) {
    uint32_t group = 0;
    for (const ast::Variable* v : program.AST().GlobalVariables()) {
        auto* sem_var = program.Sem().Get<sem::GlobalVariable>(v);
        if (sem_var && sem_var->BindingPointValue()) {
            group = std::max(group, sem_var->BindingPointValue()->group);
        }
    }
    return group;
}

bool HoldsPointerLets(const Program& program) {
    for (const ast::Node* node : program.ASTNodes().Objects()) {
        auto* var = node->As<ast::Variable>();
        if (var == nullptr || var->Is<ast::Parameter>()) {
            continue;
        }
        auto* sem_var = program.Sem().Get<sem::Variable>(var);
        if (sem_var && sem_var->Type() && sem_var->Type()->Is<core::type::Pointer>()) {
            return true;
        }
    }
    return false;
}

/// The Direct3D road for one entry point, with one Renamer target.
void DirectRoad(const Program& src,
                const std::string& entry_point,
                Renamer::Target target,
                const std::string& what,
                InterfaceSweepCounts& counts) {
    SweepChain current(src);
    DataMap inputs;
    inputs.Add<SingleEntryPoint::Config>(entry_point);
    inputs.Add<Renamer::Config>(
        target, std::unordered_map<std::string, std::string>{{entry_point, "velt_entry_point"}});
    inputs.Add<FirstIndexOffset::BindingPoint>(0u, LargestGroup(src) + 2);
    auto values = std::make_unique<SubstituteOverride::Config>();
    std::vector<std::string> valued;
    for (const ast::Variable* v : src.AST().GlobalVariables()) {
        if (v->Is<ast::Override>() && v->initializer == nullptr) {
            valued.push_back(v->name->symbol.Name());
            auto id = src.Sem().Get<sem::GlobalVariable>(v)->Id();
            values->values[id ? id->value : 0] = 1.0;
        }
    }
    const test::DirectRoadKeys keys(entry_point, LargestGroup(src) + 2, values->values);
    inputs.Put(std::move(values));
    const char* renamer = target == Renamer::Target::kHlsl ? "Renamer kHlsl" : "Renamer kAll";
    // The road's outputs are made once per program (SharedApply): SingleEntryPoint's is the one
    // the other sweeps of the slice check, and with Renamer kHlsl the road is the sequence
    // sweep's.
    auto step = [&](const Transform& t, const char* name, const std::string& key,
                    const std::vector<std::string>& values_given) {
        return SweepResult(test::SharedApply(*current.current, key, t, inputs), name, current, what,
                           counts, values_given);
    };
    SweepResult(test::SingleEntryPointOf(src, entry_point), "SingleEntryPoint", current, what,
                counts) &&
        step(Renamer(), renamer, std::string(renamer) + " " + keys.renamer, {}) &&
        step(FirstIndexOffset(), "FirstIndexOffset", keys.first_index_offset, {}) &&
        step(SubstituteOverride(), "SubstituteOverride", keys.substitute_override, valued);
}

/// The sanitizer's part: DisableUniformityAnalysis, BindingRemapper, ArrayLengthFromUniform.
void SanitizerRoad(const Program& src, const std::string& what, InterfaceSweepCounts& counts) {
    SweepChain current(src);
    DataMap inputs;
    BindingRemapper::BindingPoints points;
    for (const ast::Variable* v : src.AST().GlobalVariables()) {
        auto* sem_var = src.Sem().Get<sem::GlobalVariable>(v);
        if (sem_var && sem_var->BindingPointValue()) {
            BindingPoint from = *sem_var->BindingPointValue();
            points[from] = BindingPoint{from.group + 1, from.binding};
        }
    }
    inputs.Add<BindingRemapper::Remappings>(std::move(points), BindingRemapper::AccessModes{},
                                            /*permit_collisions=*/true);
    if (!SweepResult(test::UniformityDisabled(src), "DisableUniformityAnalysis", current, what,
                     counts) ||
        !SweepStep(BindingRemapper(), "BindingRemapper", inputs, current, what, counts)) {
        return;
    }
    const Program& remapped = *current.current;
    if (HoldsPointerLets(remapped)) {
        ++counts.pointer_lets;
        return;
    }
    ArrayLengthFromUniform::Config cfg(BindingPoint{LargestGroup(remapped) + 1, 0});
    uint32_t index = 0;
    for (const ast::Variable* v : remapped.AST().GlobalVariables()) {
        auto* sem_var = remapped.Sem().Get<sem::GlobalVariable>(v);
        if (sem_var && sem_var->BindingPointValue() &&
            sem_var->AddressSpace() == core::AddressSpace::kStorage) {
            cfg.size_index_of.emplace(*sem_var->BindingPointValue(), index++);
        }
    }
    inputs.Add<ArrayLengthFromUniform::Config>(cfg);
    SweepStep(ArrayLengthFromUniform(), "ArrayLengthFromUniform", inputs, current, what, counts);
}

void InterfaceSweep(const Program& input, const std::string& what, InterfaceSweepCounts& counts) {
    ++counts.programs;
    if (!input.IsValid()) {
        ++counts.rejected;
        return;
    }
    for (const ast::Function* f : input.AST().Functions()) {
        if (!f->IsEntryPoint()) {
            continue;
        }
        const std::string name = f->name->symbol.Name();
        DirectRoad(input, name, Renamer::Target::kHlsl, what + ", entry point " + name, counts);
        DirectRoad(input, name, Renamer::Target::kAll, what + ", entry point " + name, counts);
    }
    SanitizerRoad(input, what, counts);
}

/// Runs the sweep over @p wgsl, parsed and resolved.
void InterfaceSweep(const std::string& wgsl,
                    const std::string& what,
                    InterfaceSweepCounts& counts) {
    test::ParsedProgram in = test::ParseAndResolve(wgsl);
    InterfaceSweep(in.program, what, counts);
}

void PrintInterfaceCounts(const char* corpus, const InterfaceSweepCounts& counts) {
    std::printf(
        "%s: %zu programs, %zu rejected by Lumo, %zu with pointer lets left out of "
        "ArrayLengthFromUniform, %zu invalid outputs\n",
        corpus, counts.programs, counts.rejected, counts.pointer_lets, counts.failures);
    std::printf("  %zu SubstituteOverride outputs rejected for the value 1:\n",
                counts.rejected_values.size());
    for (const std::string& what : counts.rejected_values) {
        std::printf("    %s\n", what.c_str());
    }
    for (const auto& [transform, runs] : counts.per_transform) {
        std::printf("  %-28s %6zu rewritten, %6zu nothing to do\n", transform.c_str(), runs.first,
                    runs.second);
    }
}

TEST(InterfaceTransformCorpusTest, SampleShader) {
    InterfaceSweepCounts counts;
    InterfaceSweep(wgsl::reader::test::kSampleShaderWgsl, "the sample's shader", counts);
    EXPECT_EQ(counts.rejected, 0u);
    PrintInterfaceCounts("sample shader", counts);
}

TEST(InterfaceTransformCorpusTest, SpecificationExamples) {
    auto examples = wgsl::reader::test::SpecExamples();
    if (examples.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    InterfaceSweepCounts counts;
    for (const auto& e : examples) {
        InterfaceSweep(e.wgsl, "example at wgsl-spec.bs line " + std::to_string(e.line), counts);
    }
    PrintInterfaceCounts("WGSL specification examples", counts);
}

/// The conformance cases expected to compile, a slice per test.
class InterfaceTransformConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(InterfaceTransformConformanceTest, CasesExpectedToCompile) {
    const auto& cases = test::ResolvedConformanceSlice(GetParam());
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    InterfaceSweepCounts counts;
    for (const auto& c : cases) {
        InterfaceSweep(c.in.program, c.c->id, counts);
    }
    // More than 1000 renamed over the whole suite: more than a slice's share in each slice.
    EXPECT_TRUE(test::AboveSliceShare(counts.per_transform["Renamer kAll"].first, 1000))
        << counts.per_transform["Renamer kAll"].first;
    PrintInterfaceCounts(test::SliceHeading(GetParam()).c_str(), counts);
}

INSTANTIATE_TEST_SUITE_P(Slices,
                         InterfaceTransformConformanceTest,
                         testing::Range<size_t>(0, test::kConformanceSlices));

}  // namespace
}  // namespace lumo::ast::transform
