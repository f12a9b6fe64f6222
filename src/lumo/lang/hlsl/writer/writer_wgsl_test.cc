// WGSL text to HLSL that glslang compiles: the sample's shader, every WGSL specification example
// and every conformance case expected to compile are parsed, lowered, cut to each entry point in
// turn, given their override defaults and generated under the default options and with each
// option switch flipped (FXC among them). No step may end the process; each text, exactly as
// written, must compile with glslang's HLSL front end and pass spirv-val, unless glslang's own
// limits excuse it (every error glslang gives is its message for a construct it lacks). The only
// entry points allowed to fail to generate are those that need what a pipeline supplies
// (override values, external-texture planes, pixel-local attachments) or push constants, which
// HLSL lacks. Programs that enable an extension the HLSL writer does not take are counted apart.
// The AST road (Generate from the program, after the Direct3D backends' own transforms per entry
// point) is swept over the same programs under the defaults, every polyfill switch and FXC,
// judged the same way, and its outcome per entry point is set beside the IR road's under the
// same options: where glslang's verdicts on the two texts differ, the difference must be a listed
// one.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/ast_printer/sanitizer.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/hlsl/writer/writer.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/transform/builtin_polyfill.h"
#include "lumo/lang/wgsl/ast/transform/first_index_offset.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/renamer.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/substitute_override.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/reader/writer_sweep.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::hlsl::writer {
namespace {

using wgsl::reader::test::SweepOutput;
using wgsl::reader::test::SweepPrograms;
using wgsl::reader::test::SweepResult;
using wgsl::reader::test::SweepTally;
using wgsl::reader::test::WriterSweep;

// Entry points that must generate HLSL glslang compiles as it is, unexcused, under every option
// row (measured: 64 WGSL specification examples, at least 1051 conformance cases per part); raise
// them as the writer improves.
constexpr size_t kHlslSpecExampleFloor = 64;
constexpr size_t kHlslConformanceFloor = 4204;
// The same on the AST road under its own rows (measured: 65, at least 1083 per part).
constexpr size_t kHlslAstSpecExampleFloor = 65;
constexpr size_t kHlslAstConformanceFloor = 4332;

/// The conformance cases run as this many tests, a slice each; the test main runs slice k of both
/// roads in the same shard, where the AST road's comparison reads the IR road's results.
constexpr size_t kSlices = wgsl::reader::test::kConformanceSlices;

/// The floors of each slice, on the IR road and on the AST road (measured: the slice's count under
/// its least row). Slices k and k + 4 together hold the cases of a quarter of the suite (those
/// whose index leaves k modulo 4), which must reach a quarter of the whole floor.
constexpr size_t kHlslConformanceSliceFloors[kSlices] = {545, 535, 533, 523, 526, 531, 524, 528};
constexpr size_t kHlslAstConformanceSliceFloors[kSlices] = {558, 553, 551, 538, 545, 545, 548, 545};
constexpr bool QuartersReach(const size_t (&floors)[kSlices], size_t whole) {
    static_assert(kSlices == 8);
    for (size_t k = 0; k < 4; k++) {
        if ((floors[k] + floors[k + 4]) * 4 < whole) {
            return false;
        }
    }
    return true;
}
static_assert(QuartersReach(kHlslConformanceSliceFloors, kHlslConformanceFloor));
static_assert(QuartersReach(kHlslAstConformanceSliceFloors, kHlslAstConformanceFloor));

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
    // The IR road's message, then the AST road's.
    if (failure.find("ExternalTextureOptions missing binding entry") != std::string::npos ||
        failure.find("missing new binding points for texture_external") != std::string::npos) {
        return "external-texture planes";
    }
    if (failure.rfind("override substitution: ", 0) == 0 ||
        failure.find(": override substitution: ") != std::string::npos) {
        return "override values other than the sweep's";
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
        return wgsl::reader::test::FirstLine(compiled.error) + "\n" + output.hlsl;
    }
    return "ok";
}

/// The IR road of the HLSL writer under the option rows @p cases, on two threads (the machine is
/// shared); its text must compile with glslang or be excused by glslang's limits. A module
/// without an entry point is generated whole (it gets an empty one).
WriterSweep IrRoadSweep(const std::vector<HlslOptionCase>& cases) {
    WriterSweep s;
    s.language = "HLSL";
    for (const HlslOptionCase& row : cases) {
        s.rows.push_back(row.name);
    }
    s.threads = 2;
    s.generate_whole_module = true;
    s.leaves_out = [](const Program& program) -> const char* {
        return HlslTakesExtensions(program) ? nullptr
                                            : "an extension the HLSL writer does not take";
    };
    s.needs_pipeline_input = HlslNeedsPipelineInput;
    s.generate = [&cases](core::ir::Module& mod, size_t row) {
        Options options;
        cases[row].set(options);
        SweepOutput out;
        auto generated = Generate(mod, options);
        if (generated != Success) {
            out.failure = generated.Failure().diagnostics.Str();
            return out;
        }
        out.bytes = generated->hlsl;
        out.judge = [output = generated.Get()] { return Judge(output); };
        return out;
    };
    return s;
}

/// The IR road under every option row.
const WriterSweep& HlslSweep() {
    static const WriterSweep sweep = IrRoadSweep(HlslOptionCases());
    return sweep;
}

/// Sweeps @p programs; @returns the tallies, one per option row, after checking the dialect
/// calls (at least one when @p expect_calls). @p swept, when given, holds the sweep's results over
/// @p programs already.
std::vector<SweepTally> SweepHlsl(const char* name,
                                  const SweepPrograms& programs,
                                  bool expect_calls,
                                  const std::vector<SweepResult>* swept = nullptr) {
    const std::vector<SweepResult> results =
        swept != nullptr ? *swept
                         : wgsl::reader::test::RunSweep(HlslSweep(), programs.wgsl, &programs.what);
    auto tallies = wgsl::reader::test::PrintTallies(HlslSweep(), name, programs.what, results);
    // Conformance cases whose every entry point must compile unexcused under every row.
    static const char* const kMustCompile[] = {
        // textureLoad of a read_write storage texture: RWTexture2D.Load(int2), no level
        // appended (which glslang calls ambiguous).
        "webgpu:shader,validation,uniformity,uniformity:basics:"
        "statement=\"loop-cond-break-end-op\";cond=\"storage_texture_rw\";expectation=false;"
        "op=\"fwidth\";stage=\"fragment\"",
    };
    for (size_t i = 0; i < programs.what.size(); i++) {
        for (const char* must : kMustCompile) {
            if (programs.what[i] != must) {
                continue;
            }
            std::printf("%s: must compile unexcused under every row\n", must);
            for (size_t r = 0; r < results[i].rows.size(); r++) {
                for (const std::string& line : results[i].rows[r]) {
                    EXPECT_EQ(line, "ok") << HlslOptionCases()[r].name << ": " << must;
                }
            }
        }
    }
    size_t calls = wgsl::reader::test::ExpectDialectCallsFit(HlslSweep(), programs.what, results);
    if (expect_calls) {
        EXPECT_GT(calls, 0u);
    }
    return tallies;
}

TEST(HlslWriterWgslTest, SampleShader) {
    SweepPrograms sample{{wgsl::reader::test::kSampleShaderWgsl}, {"the sample's shader"}};
    for (const SweepTally& tally : SweepHlsl("sample shader", sample, /*expect_calls=*/false)) {
        EXPECT_EQ(tally.entry_points, 2u);
        EXPECT_EQ(tally.passed, 2u);
    }
}

TEST(HlslWriterWgslTest, SpecificationExamples) {
    SweepPrograms examples = wgsl::reader::test::SpecExamplePrograms();
    if (examples.wgsl.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    auto tallies = SweepHlsl("WGSL specification examples", examples, /*expect_calls=*/true);
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].passed, kHlslSpecExampleFloor) << HlslOptionCases()[r].name;
    }
}

/// The sweeps of one conformance slice, made together (each program parsed once for all three,
/// and lowered once for both IR road sweeps) and once per process: the IR road under its rows, the
/// AST road under its rows, and the IR road under those AST road rows the IR road's own lacks.
struct SliceSweeps {
    std::vector<SweepResult> ir_road;
    std::vector<SweepResult> ast_road;
    std::vector<SweepResult> ir_road_beside_ast;
};

const WriterSweep& AstRoadSweep(bool against_generate);
const WriterSweep& IrRoadRowsTheIrRoadLacksSweep();

/// The sweeps of conformance slice @p slice, whose programs are @p cases.
const SliceSweeps& SliceResults(size_t slice, const SweepPrograms& cases) {
    static std::map<size_t, SliceSweeps> kept;
    auto it = kept.find(slice);
    if (it == kept.end()) {
        auto swept =
            wgsl::reader::test::RunSweeps({&HlslSweep(), &AstRoadSweep(/*against_generate=*/false),
                                           &IrRoadRowsTheIrRoadLacksSweep()},
                                          cases.wgsl, &cases.what);
        it = kept.emplace(slice, SliceSweeps{std::move(swept[0]), std::move(swept[1]),
                                             std::move(swept[2])})
                 .first;
    }
    return it->second;
}

class HlslWriterConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(HlslWriterConformanceTest, CasesExpectedToCompile) {
    SweepPrograms cases = wgsl::reader::test::ConformancePrograms(GetParam(), kSlices);
    if (cases.wgsl.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    const std::string name = "conformance slice " + std::to_string(GetParam());
    auto tallies = SweepHlsl(name.c_str(), cases, /*expect_calls=*/true,
                             &SliceResults(GetParam(), cases).ir_road);
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].passed, kHlslConformanceSliceFloors[GetParam()])
            << HlslOptionCases()[r].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, HlslWriterConformanceTest, testing::Range<size_t>(0, kSlices));

/// The row of HlslOptionCases() named @p name.
const HlslOptionCase& IrRoadRow(const char* name) {
    for (const HlslOptionCase& row : HlslOptionCases()) {
        if (std::string(row.name) == name) {
            return row;
        }
    }
    // Only names of the table are asked for.
    return HlslOptionCases().front();
}

/// The AST road's option rows: the defaults, every polyfill switch on, and FXC (whose text the
/// sanitizer's DemoteToHelper changes). The defaults and FXC are the IR road's own rows.
const std::vector<HlslOptionCase>& AstRoadOptionCases() {
    static const std::vector<HlslOptionCase> cases = {
        IrRoadRow("Default"),
        {"EveryPolyfill",
         [](Options& o) {
             o.polyfill_reflect_vec2_f32 = true;
             o.polyfill_packed_4x8_dot_product = true;
             o.polyfill_pack_unpack_4x8 = true;
         }},
        IrRoadRow("FXC"),
    };
    return cases;
}

/// The largest group of @p program's resource bindings (0 without any).
uint32_t LargestBindingGroup(const Program& program) {
    uint32_t group = 0;
    for (const ast::Variable* v : program.AST().GlobalVariables()) {
        auto* sem_var = program.Sem().Get<sem::GlobalVariable>(v);
        if (sem_var && sem_var->BindingPointValue()) {
            group = std::max(group, sem_var->BindingPointValue()->group);
        }
    }
    return group;
}

/// @p program as the Direct3D backends prepare it for the AST road: cut to @p entry_point (kept
/// whole when empty) and renamed to "velt_entry_point" with HLSL's keywords avoided, the vertex
/// and instance indices offset from a uniform in a group of their own, and, with
/// @p substitute_overrides, every override replaced by its value (1 for those without an
/// initializer).
Program DirectRoadPrefix(const Program& program,
                         const std::string& entry_point,
                         bool substitute_overrides) {
    ast::transform::Manager manager;
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    if (!entry_point.empty()) {
        manager.Add<ast::transform::SingleEntryPoint>();
        inputs.Add<ast::transform::SingleEntryPoint::Config>(entry_point);
    }
    manager.Add<ast::transform::Renamer>();
    manager.Add<ast::transform::FirstIndexOffset>();
    if (substitute_overrides) {
        manager.Add<ast::transform::SubstituteOverride>();
    }
    inputs.Add<ast::transform::Renamer::Config>(
        ast::transform::Renamer::Target::kHlsl,
        std::unordered_map<std::string, std::string>{{entry_point, "velt_entry_point"}});
    inputs.Add<ast::transform::FirstIndexOffset::BindingPoint>(0u,
                                                               LargestBindingGroup(program) + 2);
    auto values = std::make_unique<ast::transform::SubstituteOverride::Config>();
    for (const ast::Variable* v : program.AST().GlobalVariables()) {
        if (v->Is<ast::Override>() && v->initializer == nullptr) {
            auto id = program.Sem().Get<sem::GlobalVariable>(v)->Id();
            values->values[id ? id->value : 0] = 1.0;
        }
    }
    inputs.Put(std::move(values));
    return manager.Run(program, inputs, outputs);
}

/// The program the AST road generates from: DirectRoadPrefix(@p program, @p entry_point) with
/// the overrides substituted. The prefix does not depend on the option row, and the sweep runs
/// the rows of one entry point one after another on one thread: the last one made on the thread
/// is kept for the next row (the program's generation id tells programs apart).
const Program& PreparedForAstRoad(const Program& program, const std::string& entry_point) {
    struct Prepared {
        GenerationID source;
        std::string entry_point;
        std::optional<Program> program;
    };
    thread_local Prepared last;
    if (!last.program || last.source != program.ID() || last.entry_point != entry_point) {
        last.program.reset();
        last.program.emplace(DirectRoadPrefix(program, entry_point, /*substitute_overrides=*/true));
        last.source = program.ID();
        last.entry_point = entry_point;
    }
    return *last.program;
}

/// The sanitizer's transforms and their configuration for one option row.
struct SanitizerPipeline {
    ast::transform::Manager manager;
    ast::transform::DataMap inputs;
};

/// The sanitizer as Generate builds it for @p options.
std::unique_ptr<SanitizerPipeline> BuildSanitizer(const Options& options) {
    auto pipeline = std::make_unique<SanitizerPipeline>();
    BuildHlslSanitizer(options, pipeline->manager, pipeline->inputs);
    return pipeline;
}

/// The options of the AST road's row @p row.
Options AstRoadOptions(size_t row) {
    Options options;
    AstRoadOptionCases()[row].set(options);
    return options;
}

/// The transform of the sanitizer whose configuration the AST road's row @p row changes from the
/// first row's (the defaults), where the row changes a configuration rather than the list.
const TypeInfo* TransformTheRowConfigures(size_t row) {
    return std::string(AstRoadOptionCases()[row].name) == "EveryPolyfill"
               ? &TypeInfo::Of<ast::transform::BuiltinPolyfill>()
               : nullptr;
}

/// How many of the sanitizer's leading transforms the AST road's row @p row runs as the first
/// row (the defaults) does: those before the first of another kind or the one the row
/// configures. The first row's is its whole list.
size_t SharedSanitizerPrefix(size_t row) {
    static const std::vector<size_t> shared = [] {
        const auto first = BuildSanitizer(AstRoadOptions(0));
        const auto& defaults = first->manager.Transforms();
        std::vector<size_t> counts;
        for (size_t r = 0; r < AstRoadOptionCases().size(); r++) {
            const auto own = BuildSanitizer(AstRoadOptions(r));
            const auto& list = own->manager.Transforms();
            size_t n = 0;
            while (n < defaults.size() && n < list.size() &&
                   &defaults[n]->TypeInfo() == &list[n]->TypeInfo() &&
                   &list[n]->TypeInfo() != TransformTheRowConfigures(r)) {
                n++;
            }
            counts.push_back(n);
        }
        return counts;
    }();
    return shared[row];
}

/// Runs the transforms [@p first, @p last) of @p pipeline from @p start as Manager::Run steps
/// through its list, keeping each program a transform makes in @p made. @returns the program that
/// stands after them (@p start when none made one); stops at the first invalid one.
const Program* RunSanitizerSteps(const SanitizerPipeline& pipeline,
                                 ast::transform::DataMap& outputs,
                                 const Program* start,
                                 size_t first,
                                 size_t last,
                                 std::list<Program>& made) {
    const Program* current = start;
    const auto& transforms = pipeline.manager.Transforms();
    for (size_t i = first; i < last && i < transforms.size() && current->IsValid(); i++) {
        ast::transform::ApplyResult result =
            transforms[i]->Apply(*current, pipeline.inputs, outputs);
        if (result) {
            made.push_back(std::move(*result));
            current = &made.back();
        }
    }
    return current;
}

/// What Generate gives for the sanitized program @p sanitized.
SweepOutput PrintSanitized(const Program& sanitized) {
    SweepOutput out;
    if (!sanitized.IsValid()) {
        out.failure = sanitized.Diagnostics().Str();
        return out;
    }
    ASTPrinter printer(sanitized);
    if (!printer.Generate()) {
        out.failure = printer.Diagnostics().Str();
        return out;
    }
    Output output;
    output.hlsl = printer.Result();
    for (const ast::Function* func : sanitized.AST().Functions()) {
        switch (func->PipelineStage()) {
            case ast::PipelineStage::kVertex:
                output.entry_points.push_back({func->name->symbol.Name(), PipelineStage::kVertex});
                break;
            case ast::PipelineStage::kFragment:
                output.entry_points.push_back(
                    {func->name->symbol.Name(), PipelineStage::kFragment});
                break;
            case ast::PipelineStage::kCompute:
                output.entry_points.push_back({func->name->symbol.Name(), PipelineStage::kCompute});
                break;
            case ast::PipelineStage::kNone:
                break;
        }
    }
    out.bytes = output.hlsl;
    out.judge = [output = std::move(output)] { return Judge(output); };
    return out;
}

/// What Generate(@p prepared, the options of row @p row) gives, with the sanitizer's leading
/// transforms that the rows share run once per program: the first row (the defaults) keeps the
/// program standing after each row's shared prefix, and a later row of the same program goes on
/// from there with its own transforms. The sweep runs the rows of one entry point one after
/// another on one thread; a row that finds nothing kept generates the whole way.
SweepOutput GenerateSharingSanitizerPrefix(const Program& prepared, size_t row) {
    struct Kept {
        GenerationID program;
        std::list<Program> made;
        // The program standing after the first N transforms of the first row's sanitizer.
        std::map<size_t, const Program*> after;
    };
    thread_local Kept kept;
    const Options options = AstRoadOptions(row);
    if (row == 0) {
        kept.after.clear();
        kept.made.clear();
        kept.program = prepared.ID();
        const auto pipeline = BuildSanitizer(options);
        const size_t count = pipeline->manager.Transforms().size();
        std::vector<size_t> stops;
        for (size_t r = 1; r < AstRoadOptionCases().size(); r++) {
            stops.push_back(SharedSanitizerPrefix(r));
        }
        stops.push_back(count);
        std::sort(stops.begin(), stops.end());
        ast::transform::DataMap outputs;
        const Program* current = &prepared;
        size_t done = 0;
        for (size_t stop : stops) {
            current = RunSanitizerSteps(*pipeline, outputs, current, done, stop, kept.made);
            done = stop;
            if (!current->IsValid()) {
                break;
            }
            kept.after[stop] = current;
        }
        if (current == &prepared) {
            // No transform made a program: Generate prints the copy Manager::Run makes.
            kept.after.clear();
            kept.made.clear();
            return PrintSanitized(pipeline->manager.Run(prepared, pipeline->inputs, outputs));
        }
        return PrintSanitized(*current);
    }
    const size_t shared = SharedSanitizerPrefix(row);
    auto it = kept.after.find(shared);
    if (kept.program != prepared.ID() || it == kept.after.end()) {
        auto generated = Generate(prepared, options);
        if (generated != Success) {
            SweepOutput out;
            out.failure = generated.Failure().diagnostics.Str();
            return out;
        }
        SweepOutput out;
        out.bytes = generated->hlsl;
        out.judge = [output = generated.Get()] { return Judge(output); };
        return out;
    }
    const auto pipeline = BuildSanitizer(options);
    ast::transform::DataMap outputs;
    std::list<Program> made;
    const Program* sanitized = RunSanitizerSteps(*pipeline, outputs, it->second, shared,
                                                 pipeline->manager.Transforms().size(), made);
    return PrintSanitized(*sanitized);
}

/// The AST road (Generate from the program after the Direct3D prefix) under its option rows,
/// judged like the IR road. The rows share the sanitizer's leading transforms
/// (GenerateSharingSanitizerPrefix); with @p against_generate every output is also made by
/// Generate itself, and the two must be the same.
const WriterSweep& AstRoadSweep(bool against_generate) {
    static const auto make = [](bool checked) {
        WriterSweep s = IrRoadSweep(AstRoadOptionCases());
        s.language = "HLSL (AST road)";
        s.generate = nullptr;
        s.generate_from_program = [checked](const Program& program, const std::string& entry_point,
                                            size_t row) {
            Options options;
            AstRoadOptionCases()[row].set(options);
            SweepOutput out;
            const Program& prepared = PreparedForAstRoad(program, entry_point);
            if (!prepared.IsValid()) {
                // The values the sweep gives overrides may make a program invalid that a
                // pipeline's values would not (an override initialised by another, a constant
                // the case gives): such a failure needs a pipeline's input.
                const bool values_at_fault =
                    DirectRoadPrefix(program, entry_point, /*substitute_overrides=*/false)
                        .IsValid();
                out.failure =
                    std::string(values_at_fault ? "override substitution: " : "Direct3D prefix: ") +
                    prepared.Diagnostics().Str();
                return out;
            }
            out = GenerateSharingSanitizerPrefix(prepared, row);
            if (checked) {
                auto generated = Generate(prepared, options);
                const std::string failure =
                    generated == Success ? "" : generated.Failure().diagnostics.Str();
                const std::string bytes = generated == Success ? generated->hlsl : "";
                if (failure != out.failure || bytes != out.bytes) {
                    ADD_FAILURE() << AstRoadOptionCases()[row].name << ", entry point '"
                                  << entry_point << "': the rows sharing the sanitizer's "
                                  << "leading transforms give other output than Generate:\n"
                                  << out.failure << out.bytes << "\nGenerate:\n"
                                  << failure << bytes;
                }
            }
            return out;
        };
        return s;
    };
    static const WriterSweep checked = make(true);
    static const WriterSweep shared = make(false);
    return against_generate ? checked : shared;
}

/// The IR road under the AST road's option rows, to compare the two.
const WriterSweep& IrRoadBesideAstSweep() {
    static const WriterSweep sweep = IrRoadSweep(AstRoadOptionCases());
    return sweep;
}

/// The row of the IR road's own sweep (HlslOptionCases()) that is the AST road's row @p row (sets
/// the options with the same function), or nothing.
std::optional<size_t> SameIrRoadRow(size_t row) {
    for (size_t r = 0; r < HlslOptionCases().size(); r++) {
        if (HlslOptionCases()[r].set == AstRoadOptionCases()[row].set) {
            return r;
        }
    }
    return std::nullopt;
}

/// The AST road's rows that the IR road's own sweep lacks.
const std::vector<HlslOptionCase>& AstRoadRowsTheIrRoadLacks() {
    static const std::vector<HlslOptionCase> rows = [] {
        std::vector<HlslOptionCase> lacking;
        for (size_t r = 0; r < AstRoadOptionCases().size(); r++) {
            if (!SameIrRoadRow(r)) {
                lacking.push_back(AstRoadOptionCases()[r]);
            }
        }
        return lacking;
    }();
    return rows;
}

/// The IR road under the AST road's rows that its own sweep lacks, to be set beside the IR road's
/// own sweep over the same programs (which compares the copied module with the program lowered
/// again already).
const WriterSweep& IrRoadRowsTheIrRoadLacksSweep() {
    static const WriterSweep others = [] {
        WriterSweep s = IrRoadSweep(AstRoadRowsTheIrRoadLacks());
        s.compare_with_fresh_lowering = false;
        return s;
    }();
    return others;
}

/// The IR road's results under the AST road's rows: the rows the IR road's own sweep has are
/// taken from @p ir_results (its results), the others from @p others (those of
/// IrRoadRowsTheIrRoadLacksSweep() over the same programs).
std::vector<SweepResult> IrRoadBesideAst(const std::vector<SweepResult>& ir_results,
                                         const std::vector<SweepResult>& others) {
    std::vector<SweepResult> results(ir_results.size());
    for (size_t i = 0; i < results.size(); i++) {
        results[i].resolved = ir_results[i].resolved;
        results[i].left_out = ir_results[i].left_out;
        if (!results[i].resolved || results[i].left_out) {
            continue;
        }
        size_t other = 0;
        for (size_t r = 0; r < AstRoadOptionCases().size(); r++) {
            const auto same = SameIrRoadRow(r);
            results[i].rows.push_back(same ? ir_results[i].rows[*same] : others[i].rows[other++]);
        }
    }
    return results;
}

bool Passed(const std::string& line) {
    return line == "ok" || line.rfind("excused: ", 0) == 0;
}

/// glslang's verdict on one entry point's text: "compiles", "excused (<limits>)" with the names
/// of the limits of glslang that excuse it, "not generated (needs <what>)" when the text needs
/// what a pipeline supplies, or "fails" (a generation failure or a rejection).
std::string GlslangVerdict(const std::string& line) {
    if (line == "ok") {
        return "compiles";
    }
    static const std::string kExcused = "excused: ";
    if (line.rfind(kExcused, 0) != 0) {
        const char* needs = HlslNeedsPipelineInput(line);
        return needs ? std::string("not generated (needs ") + needs + ")" : "fails";
    }
    // One "<limit>: <why>" a line.
    std::string limits;
    size_t start = kExcused.size();
    while (start < line.size()) {
        size_t end = line.find('\n', start);
        end = end == std::string::npos ? line.size() : end;
        const std::string why = line.substr(start, end - start);
        limits += (limits.empty() ? "" : ", ") + why.substr(0, why.find(": "));
        start = end + 1;
    }
    return "excused (" + limits + ")";
}

/// A known difference between glslang's verdicts on the two roads' texts for one entry point.
struct RoadDifference {
    const char* ir_road;
    const char* ast_road;
    const char* why;
};

/// Every difference the sweeps meet; any other fails the sweep.
const RoadDifference kRoadDifferences[] = {
    // The AST road's prefix gives every override a value (1 where it has no initializer), as the
    // Direct3D backends do from the pipeline's constants; the IR road's sweep gives none.
    {"not generated (needs override values)", "compiles",
     "the AST road's prefix gives overrides values, the IR road's sweep none"},
    {"not generated (needs override values)", "excused (16-bit float types)",
     "the AST road's prefix gives overrides values, the IR road's sweep none"},
    {"not generated (needs override values)", "excused (zero cast to an array type)",
     "the AST road's prefix gives overrides values, the IR road's sweep none"},
    // ... and the value it gives may make the program invalid (an array count of -1), where the
    // IR road's sweep generates the whole module without one.
    {"compiles", "not generated (needs override values other than the sweep's)",
     "the value the AST road's prefix gives an override makes the program invalid"},
    // Neither road writes text without what a pipeline supplies; each names the first need it
    // meets, and the values the AST road's prefix gives overrides may make the program invalid.
    {"not generated (needs override values)", "not generated (needs external-texture planes)",
     "neither road writes text without the pipeline's input; each names the first need"},
    {"not generated (needs override values)",
     "not generated (needs override values other than the sweep's)",
     "neither road writes text without override values (the AST road's make it invalid)"},
    // An i32 storage atomic: the AST road hands its int operands to the byte-address buffer's
    // Interlocked method (FXC and DXC convert them), the IR road converts them to uint itself.
    {"compiles", "excused (Interlocked* of a byte-address buffer with int operands)",
     "the AST road passes an i32 storage atomic's int operands to Interlocked*, the IR road "
     "uints"},
    // Code after a loop left only by return is unreachable: the IR road drops it, the AST road
    // writes it (here a subgroupShuffleUp, which reads WaveGetLaneIndex, in a fragment shader).
    {"compiles", "excused (wave builtins in a fragment shader)",
     "the AST road writes unreachable code after a loop left only by return, the IR road not"},
    // The AST road prints every structure of the program, also one the entry point does not use;
    // the IR road those it uses. An unused structure with f16 members makes glslang stop.
    {"compiles", "excused (16-bit float types)",
     "the AST road prints structures the entry point does not use (here with f16 members)"},
    // A phony assignment of a call without side effects: the AST road leaves the call out, the
    // IR road evaluates it (here a GatherCmp without an offset, or any() of a scalar).
    {"excused (GatherCmp without an offset)", "compiles",
     "the AST road leaves out a phony assignment's call, the IR road evaluates it"},
    {"excused (any() or all() of a scalar)", "compiles",
     "the AST road leaves out a phony assignment's call, the IR road evaluates it"},
};

/// Sweeps @p programs on the AST road and on the IR road under the same rows; prints the AST
/// road's counts and failures, and per row how many entry points pass on both roads, on one
/// only or on neither, with the entry points only the IR road passes. Where glslang's verdicts
/// on the two texts differ, the difference must be one of kRoadDifferences: each is printed with
/// its count, and any other fails the test. With @p against_generate each AST road output is
/// checked against Generate's (AstRoadSweep). @p swept, when given, holds the sweeps over
/// @p programs already (made without the check against Generate). @returns the AST road's
/// tallies.
std::vector<SweepTally> SweepAstBesideIr(const char* name,
                                         const SweepPrograms& programs,
                                         bool against_generate,
                                         const SliceSweeps* swept = nullptr) {
    const WriterSweep& ast_road = AstRoadSweep(against_generate);
    const std::vector<SweepResult> ast_results =
        swept != nullptr ? swept->ast_road
                         : wgsl::reader::test::RunSweep(ast_road, programs.wgsl, &programs.what);
    auto tallies = wgsl::reader::test::PrintTallies(ast_road, name, programs.what, ast_results);
    auto ir_results = swept != nullptr ? IrRoadBesideAst(swept->ir_road, swept->ir_road_beside_ast)
                                       : wgsl::reader::test::RunSweep(
                                             IrRoadBesideAstSweep(), programs.wgsl, &programs.what);
    const auto& rows = AstRoadOptionCases();
    for (size_t r = 0; r < rows.size(); r++) {
        size_t both = 0, ast_only = 0, ir_only = 0, neither = 0, unmatched = 0;
        std::vector<std::string> ir_only_lines;
        // "IR road: <verdict>; AST road: <verdict>" -> the programs where it happens.
        std::map<std::pair<std::string, std::string>, std::vector<std::string>> differences;
        for (size_t i = 0; i < programs.wgsl.size(); i++) {
            const auto& a = ast_results[i];
            const auto& b = ir_results[i];
            if (!a.resolved || a.left_out || b.left_out) {
                continue;
            }
            if (a.rows[r].size() != b.rows[r].size()) {
                unmatched += a.rows[r].size();
                continue;
            }
            for (size_t e = 0; e < a.rows[r].size(); e++) {
                const bool ast_ok = Passed(a.rows[r][e]);
                const bool ir_ok = Passed(b.rows[r][e]);
                both += ast_ok && ir_ok;
                ast_only += ast_ok && !ir_ok;
                ir_only += !ast_ok && ir_ok;
                neither += !ast_ok && !ir_ok;
                if (!ast_ok && ir_ok) {
                    ir_only_lines.push_back(programs.what[i] + ": " + a.rows[r][e]);
                }
                const std::string ir_verdict = GlslangVerdict(b.rows[r][e]);
                const std::string ast_verdict = GlslangVerdict(a.rows[r][e]);
                if (ir_verdict != ast_verdict) {
                    differences[{ir_verdict, ast_verdict}].push_back(programs.what[i]);
                }
            }
        }
        std::printf(
            "%s [%s] AST road beside IR road: %zu pass on both, %zu on the AST road only, %zu on "
            "the IR road only, %zu on neither, %zu not matched one to one\n",
            name, rows[r].name, both, ast_only, ir_only, neither, unmatched);
        for (const std::string& line : ir_only_lines) {
            std::printf("    IR road only: %s\n", wgsl::reader::test::FirstLine(line).c_str());
        }
        for (const auto& [verdicts, where] : differences) {
            const RoadDifference* known = nullptr;
            for (const RoadDifference& d : kRoadDifferences) {
                if (verdicts.first == d.ir_road && verdicts.second == d.ast_road) {
                    known = &d;
                }
            }
            std::printf("    glslang's verdicts differ %zu x: IR road %s, AST road %s: %s\n",
                        where.size(), verdicts.first.c_str(), verdicts.second.c_str(),
                        known ? known->why : "NOT EXPLAINED");
            for (size_t k = 0; k < where.size() && k < 3; k++) {
                std::printf("      e.g. %s\n", where[k].c_str());
            }
            if (known == nullptr) {
                ADD_FAILURE() << rows[r].name << ": glslang's verdict on the IR road's text is "
                              << verdicts.first << ", on the AST road's " << verdicts.second << " ("
                              << where.size() << " entry points, first " << where[0]
                              << "); explain the difference in kRoadDifferences or mend it";
            }
        }
    }
    std::fflush(stdout);
    return tallies;
}

/// A program whose AST road text under one row differs from the defaults' row.
struct RowDifferenceCase {
    const char* name;
    const char* row;
    const char* wgsl;
};

const RowDifferenceCase kRowDifferenceCases[] = {
    {"ReflectVec2F32", "EveryPolyfill", R"(
@group(0) @binding(0) var<storage, read_write> v : vec2<f32>;
@compute @workgroup_size(1) fn main() { v = reflect(v, vec2<f32>(0.0, 1.0)); }
)"},
    {"Dot4U8Packed", "EveryPolyfill", R"(
@group(0) @binding(0) var<storage, read_write> v : u32;
@compute @workgroup_size(1) fn main() { v = dot4U8Packed(v, 0x01020304u); }
)"},
    {"PackUnpack4x8", "EveryPolyfill", R"(
@group(0) @binding(0) var<storage, read_write> v : u32;
@compute @workgroup_size(1) fn main() { v = pack4xU8(unpack4xU8(v)) + pack4xI8(unpack4xI8(v)); }
)"},
    {"DiscardBeforeAStore", "FXC", R"(
@group(0) @binding(0) var<storage, read_write> v : u32;
@fragment fn main(@builtin(position) p : vec4<f32>) -> @location(0) vec4<f32> {
  if (p.x < 1.0) { discard; }
  v = 1u;
  return vec4<f32>(1.0);
}
)"},
};

class HlslAstRoadRowSharingTest : public testing::TestWithParam<RowDifferenceCase> {};

// The rows of the AST road's sweeps share the sanitizer's leading transforms: every row's output,
// one after another as the sweep makes them, must be Generate's, and the row the case is about
// must write other text than the defaults (else the case shows nothing).
TEST_P(HlslAstRoadRowSharingTest, RowsGiveWhatGenerateGives) {
    Source::File file("case.wgsl", GetParam().wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
    const Program& prepared = PreparedForAstRoad(program, "main");
    ASSERT_TRUE(prepared.IsValid()) << prepared.Diagnostics().Str();
    std::string defaults_text;
    bool row_found = false;
    for (size_t r = 0; r < AstRoadOptionCases().size(); r++) {
        SweepOutput shared = GenerateSharingSanitizerPrefix(prepared, r);
        auto generated = Generate(prepared, AstRoadOptions(r));
        ASSERT_TRUE(generated == Success) << generated.Failure().diagnostics.Str();
        EXPECT_EQ(shared.failure, "") << AstRoadOptionCases()[r].name;
        EXPECT_EQ(shared.bytes, generated->hlsl) << AstRoadOptionCases()[r].name;
        if (r == 0) {
            defaults_text = generated->hlsl;
        } else if (std::string(AstRoadOptionCases()[r].name) == GetParam().row) {
            row_found = true;
            EXPECT_NE(generated->hlsl, defaults_text) << GetParam().row;
        }
    }
    EXPECT_TRUE(row_found) << GetParam().row;
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HlslAstRoadRowSharingTest,
                         testing::ValuesIn(kRowDifferenceCases),
                         [](const testing::TestParamInfo<RowDifferenceCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HlslWriterAstRoadWgslTest, SampleShader) {
    SweepPrograms sample{{wgsl::reader::test::kSampleShaderWgsl}, {"the sample's shader"}};
    for (const SweepTally& tally :
         SweepAstBesideIr("sample shader (AST road)", sample, /*against_generate=*/true)) {
        EXPECT_EQ(tally.entry_points, 2u);
        EXPECT_EQ(tally.passed, 2u);
    }
}

TEST(HlslWriterAstRoadWgslTest, SpecificationExamples) {
    SweepPrograms examples = wgsl::reader::test::SpecExamplePrograms();
    if (examples.wgsl.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    auto tallies = SweepAstBesideIr("WGSL specification examples (AST road)", examples,
                                    /*against_generate=*/true);
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].passed, kHlslAstSpecExampleFloor) << AstRoadOptionCases()[r].name;
    }
}

class HlslWriterAstRoadConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(HlslWriterAstRoadConformanceTest, CasesExpectedToCompile) {
    SweepPrograms cases = wgsl::reader::test::ConformancePrograms(GetParam(), kSlices);
    if (cases.wgsl.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    const std::string name = "conformance slice " + std::to_string(GetParam()) + " (AST road)";
    auto tallies = SweepAstBesideIr(name.c_str(), cases, /*against_generate=*/false,
                                    &SliceResults(GetParam(), cases));
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].passed, kHlslAstConformanceSliceFloors[GetParam()])
            << AstRoadOptionCases()[r].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Slices,
                         HlslWriterAstRoadConformanceTest,
                         testing::Range<size_t>(0, kSlices));

}  // namespace
}  // namespace lumo::hlsl::writer
