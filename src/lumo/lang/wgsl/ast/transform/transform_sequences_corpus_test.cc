// The transform sequences end to end over the sample's shader, every WGSL specification example
// and every conformance case expected to compile. Per entry point: the Direct3D road
// (SingleEntryPoint, Renamer kHlsl with the entry point requested as "velt_entry_point",
// FirstIndexOffset, SubstituteOverride with 1 for overrides without initializer), then the HLSL
// writer's sanitizer list in its order (the writer's own steps left out), with its
// configurations: BuiltinPolyfill as the sanitizer sets it, Robustness with texture_action kIgnore,
// BindingRemapper with collisions permitted, external textures expanded, a length index for every
// storage binding. Per program: the SPIR-V reader's steps, and each transform of the sixth set
// alone (Robustness all-clamp and all-predicate). Every intermediate program must be valid and
// print as text that parses, resolves and prints the same; the counts per step are printed and
// every failure is listed with its step and first diagnostic.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/transform/add_empty_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/array_length_from_uniform.h"
#include "lumo/lang/wgsl/ast/transform/binding_remapper.h"
#include "lumo/lang/wgsl/ast/transform/builtin_polyfill.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/conformance_slices.h"
#include "lumo/lang/wgsl/ast/transform/demote_to_helper.h"
#include "lumo/lang/wgsl/ast/transform/direct_variable_access.h"
#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/transform/expand_compound_assignment.h"
#include "lumo/lang/wgsl/ast/transform/first_index_offset.h"
#include "lumo/lang/wgsl/ast/transform/fold_constants.h"
#include "lumo/lang/wgsl/ast/transform/multiplanar_external_texture.h"
#include "lumo/lang/wgsl/ast/transform/promote_initializers_to_let.h"
#include "lumo/lang/wgsl/ast/transform/promote_side_effects_to_decl.h"
#include "lumo/lang/wgsl/ast/transform/remove_continue_in_switch.h"
#include "lumo/lang/wgsl/ast/transform/remove_phonies.h"
#include "lumo/lang/wgsl/ast/transform/remove_unreachable_statements.h"
#include "lumo/lang/wgsl/ast/transform/renamer.h"
#include "lumo/lang/wgsl/ast/transform/robustness.h"
#include "lumo/lang/wgsl/ast/transform/simplify_pointers.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/substitute_override.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/transform/unshadow.h"
#include "lumo/lang/wgsl/ast/transform/vectorize_scalar_matrix_initializers.h"
#include "lumo/lang/wgsl/ast/transform/zero_init_workgroup_memory.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::ast::transform {
namespace {

struct SequenceCounts {
    size_t programs = 0;
    size_t rejected = 0;
    size_t entry_points = 0;
    struct Step {
        size_t rewritten = 0;
        size_t unchanged = 0;
        size_t failed = 0;
        size_t left_out = 0;
    };
    /// By "road NN transform", so that the steps print in their order.
    std::map<std::string, Step> steps;
    /// "what [step] first diagnostic" of every invalid intermediate program.
    std::vector<std::string> failures;
    /// SubstituteOverride outputs that constant evaluation rejects for the value 1.
    size_t rejected_override_values = 0;
};

struct SequenceChain {
    explicit SequenceChain(const Program& src) : current(&src) {}
    const Program* current;
    std::optional<Program> latest;
};

std::string FirstLineOf(const std::string& text) {
    const size_t at = text.find('\n');
    return at == std::string::npos ? text : text.substr(0, at);
}

/// The first diagnostic of an invalid output, else the first line of what CheckOutput() found.
std::string FirstDiagnostic(const Program& program, const std::string& problem) {
    if (!program.IsValid()) {
        for (const auto& d : program.Diagnostics()) {
            if (d.severity >= diag::Severity::Error) {
                return d.message.Plain();
            }
        }
    }
    return FirstLineOf(problem);
}

void TraceStep(const std::string& what, const std::string& step) {
    if (std::getenv("VELT_SEQUENCE_TRACE") != nullptr) {
        std::fprintf(stderr, "%s [%s]\n", what.c_str(), step.c_str());
    }
}

/// Counts @p result, a step's output over the chain's program; a rewritten output is checked and
/// goes on. @returns false when the output is invalid (the chain stops).
bool SequenceResult(test::SharedApply result,
                    const std::string& step,
                    SequenceChain& chain,
                    const std::string& what,
                    SequenceCounts& counts) {
    SequenceCounts::Step& s = counts.steps[step];
    const Program* output = result.Output();
    if (output == nullptr) {
        ++s.unchanged;
        return true;
    }
    const std::string problem = test::CheckOutput(*output);
    if (!problem.empty()) {
        const std::string first = FirstDiagnostic(*output, problem);
        if (step.find("SubstituteOverride") != std::string::npos) {
            ++counts.rejected_override_values;
            ++s.left_out;
        } else {
            ++s.failed;
            counts.failures.push_back(what + " [" + step + "] " + first);
        }
        return false;
    }
    ++s.rewritten;
    if (result.Shared()) {
        chain.current = output;
    } else {
        chain.latest = result.TakeOwn();
        chain.current = &*chain.latest;
    }
    return true;
}

/// Runs @p transform over the chain's program; a rewritten output is checked and goes on.
/// @returns false when the output is invalid (the chain stops).
bool SequenceStep(const Transform& transform,
                  const std::string& step,
                  const DataMap& inputs,
                  SequenceChain& chain,
                  const std::string& what,
                  SequenceCounts& counts) {
    TraceStep(what, step);
    DataMap outputs;
    return SequenceResult(test::SharedApply(transform.Apply(*chain.current, inputs, outputs)), step,
                          chain, what, counts);
}

uint32_t SequenceLargestGroup(const Program& program) {
    uint32_t group = 0;
    for (const ast::Variable* v : program.AST().GlobalVariables()) {
        auto* sem_var = program.Sem().Get<sem::GlobalVariable>(v);
        if (sem_var && sem_var->BindingPointValue()) {
            group = std::max(group, sem_var->BindingPointValue()->group);
        }
    }
    return group;
}

/// BuiltinPolyfill as the HLSL writer's sanitizer configures it, every toggle off.
BuiltinPolyfill::Builtins SanitizerPolyfills() {
    using Level = BuiltinPolyfill::Level;
    BuiltinPolyfill::Builtins b;
    b.acosh = Level::kFull;
    b.asinh = true;
    b.atanh = Level::kFull;
    b.bgra8unorm = false;
    b.shift_amount_mask = true;
    b.integer_clamp = true;
    b.count_leading_zeros = true;
    b.count_trailing_zeros = true;
    b.float_to_int_conversion = true;
    b.extract_bits = Level::kFull;
    b.first_leading_bit = true;
    b.first_trailing_bit = true;
    b.fwidth_fine = true;
    b.insert_bits = Level::kFull;
    b.integer_div_mod = true;
    b.float_modulo = true;
    b.reflect_vec2_f32 = false;
    b.saturate = false;
    b.integer_sign = false;
    b.sample_clamp_to_edge = true;
    b.workgroup_uniform_load = true;
    b.packed_dot4 = false;
    b.pack_unpack_4x8 = false;
    b.pack_4xu8_clamp = true;
    return b;
}

/// The sanitizer's list over the Direct3D road's output.
void SanitizerList(const Program& src, const std::string& what, SequenceCounts& counts) {
    SequenceChain chain(src);
    DataMap none;
    auto step = [&](const Transform& t, const char* name, const DataMap& inputs) {
        return SequenceStep(t, std::string("sanitizer ") + name, inputs, chain, what, counts);
    };
    if (!step(FoldConstants(), "01 FoldConstants", none) ||
        !step(DisableUniformityAnalysis(), "02 DisableUniformityAnalysis", none)) {
        return;
    }
    // The writer's struct-array-assignment localisation runs between SimplifyPointers and
    // PromoteSideEffectsToDecl.
    if (!step(ExpandCompoundAssignment(), "03 ExpandCompoundAssignment", none) ||
        !step(Unshadow(), "04 Unshadow", none) ||
        !step(SimplifyPointers(), "05 SimplifyPointers", none) ||
        !step(PromoteSideEffectsToDecl(), "06 PromoteSideEffectsToDecl", none)) {
        return;
    }
    DataMap robustness;
    Robustness::Config robust;
    robust.texture_action = Robustness::Action::kIgnore;
    robustness.Add<Robustness::Config>(robust);
    if (!step(Robustness(), "07 Robustness", robustness)) {
        return;
    }
    DataMap remap;
    BindingRemapper::BindingPoints points;
    for (const ast::Variable* v : chain.current->AST().GlobalVariables()) {
        auto* sem_var = chain.current->Sem().Get<sem::GlobalVariable>(v);
        if (sem_var && sem_var->BindingPointValue()) {
            const BindingPoint from = *sem_var->BindingPointValue();
            points[from] = BindingPoint{from.group + 1, from.binding};
        }
    }
    remap.Add<BindingRemapper::Remappings>(std::move(points), BindingRemapper::AccessModes{},
                                           /*permit_collisions=*/true);
    if (!step(BindingRemapper(), "08 BindingRemapper", remap)) {
        return;
    }
    MultiplanarExternalTexture::BindingsMap map;
    uint32_t next = 0;
    for (const ast::Variable* var : chain.current->AST().GlobalVariables()) {
        auto* sem_var = chain.current->Sem().Get<sem::GlobalVariable>(var);
        if (sem_var && sem_var->Type()->UnwrapRef()->Is<core::type::ExternalTexture>() &&
            sem_var->BindingPointValue()) {
            map[*sem_var->BindingPointValue()] = {BindingPoint{1000, next},
                                                  BindingPoint{1000, next + 1}};
            next += 2;
        }
    }
    DataMap external;
    external.Add<MultiplanarExternalTexture::NewBindingPoints>(std::move(map), false);
    DataMap polyfills;
    polyfills.Add<BuiltinPolyfill::Config>(SanitizerPolyfills());
    if (!step(MultiplanarExternalTexture(), "09 MultiplanarExternalTexture", external) ||
        !step(BuiltinPolyfill(), "10 BuiltinPolyfill", polyfills)) {
        return;
    }
    // No DirectVariableAccess::Config: only pointers into storage, uniform and workgroup go.
    if (!step(DirectVariableAccess(), "11 DirectVariableAccess", none) ||
        !step(ZeroInitWorkgroupMemory(), "12 ZeroInitWorkgroupMemory", none)) {
        return;
    }
    if (!step(CanonicalizeEntryPointIO(), "13 CanonicalizeEntryPointIO", none)) {
        return;
    }
    if (!step(VectorizeScalarMatrixInitializers(), "14 VectorizeScalarMatrixInitializers", none)) {
        return;
    }
    if (!step(SimplifyPointers(), "15 SimplifyPointers again", none) ||
        !step(RemovePhonies(), "16 RemovePhonies", none) ||
        !step(DemoteToHelper(), "17 DemoteToHelper", none)) {
        return;
    }
    ArrayLengthFromUniform::Config lengths(
        BindingPoint{SequenceLargestGroup(*chain.current) + 1, 0});
    uint32_t index = 0;
    for (const ast::Variable* v : chain.current->AST().GlobalVariables()) {
        auto* sem_var = chain.current->Sem().Get<sem::GlobalVariable>(v);
        if (sem_var && sem_var->BindingPointValue() &&
            sem_var->AddressSpace() == core::AddressSpace::kStorage) {
            lengths.size_index_of.emplace(*sem_var->BindingPointValue(), index++);
        }
    }
    DataMap length_inputs;
    length_inputs.Add<ArrayLengthFromUniform::Config>(lengths);
    if (!step(ArrayLengthFromUniform(), "18 ArrayLengthFromUniform", length_inputs)) {
        return;
    }
    if (!step(PromoteInitializersToLet(), "19 PromoteInitializersToLet", none) ||
        !step(RemoveContinueInSwitch(), "20 RemoveContinueInSwitch", none)) {
        return;
    }
    step(AddEmptyEntryPoint(), "21 AddEmptyEntryPoint", none);
}

/// The Direct3D road for one entry point, then the sanitizer's list over its output.
void DirectRoadAndSanitizer(const Program& src,
                            const std::string& entry_point,
                            const std::string& what,
                            SequenceCounts& counts) {
    SequenceChain chain(src);
    DataMap inputs;
    inputs.Add<SingleEntryPoint::Config>(entry_point);
    inputs.Add<Renamer::Config>(
        Renamer::Target::kHlsl,
        std::unordered_map<std::string, std::string>{{entry_point, "velt_entry_point"}});
    inputs.Add<FirstIndexOffset::BindingPoint>(0u, SequenceLargestGroup(src) + 2);
    auto values = std::make_unique<SubstituteOverride::Config>();
    for (const ast::Variable* v : src.AST().GlobalVariables()) {
        if (v->Is<ast::Override>() && v->initializer == nullptr) {
            auto id = src.Sem().Get<sem::GlobalVariable>(v)->Id();
            values->values[id ? id->value : 0] = 1.0;
        }
    }
    const test::DirectRoadKeys keys(entry_point, SequenceLargestGroup(src) + 2, values->values);
    inputs.Put(std::move(values));
    // The road's outputs are made once per program (SharedApply): SingleEntryPoint's is the one
    // the other sweeps of the slice check, and the road is the interface sweep's with Renamer
    // kHlsl.
    auto step = [&](const Transform& t, const char* name, const std::string& key) {
        const std::string full = std::string("direct ") + name;
        TraceStep(what, full);
        return SequenceResult(test::SharedApply(*chain.current, key, t, inputs), full, chain, what,
                              counts);
    };
    const std::string single = "direct 1 SingleEntryPoint";
    TraceStep(what, single);
    if (SequenceResult(test::SingleEntryPointOf(src, entry_point), single, chain, what, counts) &&
        step(Renamer(), "2 Renamer kHlsl", "Renamer kHlsl " + keys.renamer) &&
        step(FirstIndexOffset(), "3 FirstIndexOffset", keys.first_index_offset) &&
        step(SubstituteOverride(), "4 SubstituteOverride", keys.substitute_override)) {
        SanitizerList(*chain.current, what, counts);
    }
}

void SequenceSweep(const Program& input, const std::string& what, SequenceCounts& counts) {
    ++counts.programs;
    if (!input.IsValid()) {
        ++counts.rejected;
        return;
    }
    for (const ast::Function* f : input.AST().Functions()) {
        if (!f->IsEntryPoint()) {
            continue;
        }
        ++counts.entry_points;
        const std::string name = f->name->symbol.Name();
        DirectRoadAndSanitizer(input, name, what + ", entry point " + name, counts);
    }

    DataMap none;
    {
        // The SPIR-V reader's steps, in its order; their outputs are the ones the rewrite sweep's
        // run in that order checks, made once per program (SharedApply).
        SequenceChain chain(input);
        auto step = [&](const Transform& t, const char* name, const char* key) {
            TraceStep(what, name);
            return SequenceResult(test::SharedApply(*chain.current, key, t, none), name, chain,
                                  what, counts);
        };
        if (step(Unshadow(), "reader 1 Unshadow", "Unshadow") &&
            step(SimplifyPointers(), "reader 2 SimplifyPointers", "SimplifyPointers")) {
            step(RemoveUnreachableStatements(), "reader 3 RemoveUnreachableStatements",
                 "RemoveUnreachableStatements");
        }
    }

    // Each transform of the sixth set alone, on the program with uniformity analysis off (the
    // sanitizer runs them there; masking and predication make control flow non-uniform).
    SequenceChain base(input);
    const std::string disable = "alone 0 DisableUniformityAnalysis";
    TraceStep(what, disable);
    if (!SequenceResult(test::UniformityDisabled(input), disable, base, what, counts)) {
        return;
    }
    auto alone = [&](const Transform& t, const char* name, const DataMap& inputs) {
        SequenceChain chain(*base.current);
        SequenceStep(t, std::string("alone ") + name, inputs, chain, what, counts);
    };
    Robustness::Config all_clamp;
    Robustness::Config all_predicate;
    for (Robustness::Config* cfg : {&all_clamp, &all_predicate}) {
        const Robustness::Action a =
            cfg == &all_clamp ? Robustness::Action::kClamp : Robustness::Action::kPredicate;
        cfg->value_action = a;
        cfg->texture_action = a;
        cfg->function_action = a;
        cfg->private_action = a;
        cfg->push_constant_action = a;
        cfg->storage_action = a;
        cfg->uniform_action = a;
        cfg->workgroup_action = a;
    }
    DataMap clamp_inputs;
    clamp_inputs.Add<Robustness::Config>(all_clamp);
    DataMap predicate_inputs;
    predicate_inputs.Add<Robustness::Config>(all_predicate);
    alone(Robustness(), "1 Robustness all-clamp", clamp_inputs);
    alone(Robustness(), "2 Robustness all-predicate", predicate_inputs);
    alone(DemoteToHelper(), "3 DemoteToHelper", none);
    alone(FoldConstants(), "4 FoldConstants", none);
    alone(VectorizeScalarMatrixInitializers(), "5 VectorizeScalarMatrixInitializers", none);
    alone(PromoteInitializersToLet(), "6 PromoteInitializersToLet", none);
    alone(RemoveContinueInSwitch(), "7 RemoveContinueInSwitch", none);
    alone(RemovePhonies(), "8 RemovePhonies", none);
}

/// Runs the sweep over @p wgsl, parsed and resolved.
void SequenceSweep(const std::string& wgsl, const std::string& what, SequenceCounts& counts) {
    test::ParsedProgram in = test::ParseAndResolve(wgsl);
    SequenceSweep(in.program, what, counts);
}

void PrintSequenceCounts(const char* corpus, const SequenceCounts& counts) {
    std::printf(
        "%s: %zu programs, %zu rejected by Lumo, %zu entry points; %zu override values rejected, "
        "%zu failures\n",
        corpus, counts.programs, counts.rejected, counts.entry_points,
        counts.rejected_override_values, counts.failures.size());
    for (const auto& [step, s] : counts.steps) {
        std::printf("  %-48s %6zu rewritten, %6zu nothing to do, %4zu left out, %4zu failed\n",
                    step.c_str(), s.rewritten, s.unchanged, s.left_out, s.failed);
    }
    for (const std::string& f : counts.failures) {
        std::printf("  FAILED %s\n", f.c_str());
    }
}

TEST(TransformSequencesCorpusTest, SampleShader) {
    SequenceCounts counts;
    SequenceSweep(wgsl::reader::test::kSampleShaderWgsl, "the sample's shader", counts);
    PrintSequenceCounts("sample shader", counts);
    EXPECT_EQ(counts.rejected, 0u);
    EXPECT_TRUE(counts.failures.empty());
}

TEST(TransformSequencesCorpusTest, SpecificationExamples) {
    auto examples = wgsl::reader::test::SpecExamples();
    if (examples.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    SequenceCounts counts;
    for (const auto& e : examples) {
        SequenceSweep(e.wgsl, "example at wgsl-spec.bs line " + std::to_string(e.line), counts);
    }
    PrintSequenceCounts("WGSL specification examples", counts);
    EXPECT_TRUE(counts.failures.empty());
}

/// The conformance cases expected to compile, a slice per test.
class TransformSequencesConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(TransformSequencesConformanceTest, CasesExpectedToCompile) {
    const auto& cases = test::ResolvedConformanceSlice(GetParam());
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    SequenceCounts counts;
    for (const auto& c : cases) {
        SequenceSweep(c.in.program, c.c->id, counts);
    }
    PrintSequenceCounts(test::SliceHeading(GetParam()).c_str(), counts);
    EXPECT_TRUE(counts.failures.empty());
}

INSTANTIATE_TEST_SUITE_P(Slices,
                         TransformSequencesConformanceTest,
                         testing::Range<size_t>(0, test::kConformanceSlices));

}  // namespace
}  // namespace lumo::ast::transform
