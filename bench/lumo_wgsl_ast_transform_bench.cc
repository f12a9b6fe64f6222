// Benchmark of Lumo's WGSL syntax-tree transforms as the Direct3D shader path chains them: per
// entry point of every valid corpus program, SingleEntryPoint, Renamer (kHlsl), FirstIndexOffset
// and SubstituteOverride, then the HLSL writer's sanitizer list without the writer's own steps
// (and without the fifth transform set, not in the tree yet). Reports microseconds per shader
// (entry point) and the share of that time spent resolving: each step resolves its output, and
// the resolve of every output is timed again on its own, outside the measured chain.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
#include "lumo/lang/wgsl/ast/transform/demote_to_helper.h"
#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/transform/first_index_offset.h"
#include "lumo/lang/wgsl/ast/transform/fold_constants.h"
#include "lumo/lang/wgsl/ast/transform/multiplanar_external_texture.h"
#include "lumo/lang/wgsl/ast/transform/promote_initializers_to_let.h"
#include "lumo/lang/wgsl/ast/transform/remove_continue_in_switch.h"
#include "lumo/lang/wgsl/ast/transform/remove_phonies.h"
#include "lumo/lang/wgsl/ast/transform/renamer.h"
#include "lumo/lang/wgsl/ast/transform/robustness.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/substitute_override.h"
#include "lumo/lang/wgsl/ast/transform/vectorize_scalar_matrix_initializers.h"
#include "lumo/lang/wgsl/ast/transform/zero_init_workgroup_memory.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace {

namespace tr = lumo::ast::transform;
using Clock = std::chrono::steady_clock;

// One entry point of one corpus program, parsed on its own. The file is declared before the
// program, so destruction, which runs in reverse order, drops the program before the source text
// it was parsed from.
struct BenchShader {
    std::unique_ptr<lumo::Source::File> file;
    lumo::Program program;
    std::string entry_point;
};

// Builds the list once, on the first call, and keeps it behind a static pointer that is never
// freed. Later calls return the same vector, so parsing stays out of the measured chain as long as
// the caller asks for the list before starting its clock.
const std::vector<std::unique_ptr<BenchShader>>& Shaders() {
    static const auto* shaders = [] {
        // Runs before the corpus functions are called. With overwrite at 0, a value already in the
        // environment wins over the compiled-in one.
        setenv("VELT_SOURCE_DIR", VELT_SOURCE_DIR, /*overwrite=*/0);
        std::vector<std::string> candidates;
        for (auto& c : lumo::wgsl::reader::test::ConformanceCases()) {
            // Cases marked as expected failures are left out here. The rest are still parsed
            // below, and those that turn out invalid are dropped there.
            if (c.expect != "fail") {
                candidates.push_back(std::move(c.wgsl));
            }
        }
        for (auto& e : lumo::wgsl::reader::test::SpecExamples()) {
            candidates.push_back(std::move(e.wgsl));
        }
        candidates.push_back(lumo::wgsl::reader::test::kSampleShaderWgsl);
        auto* out = new std::vector<std::unique_ptr<BenchShader>>();
        lumo::wgsl::reader::Options options;
        options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
        // The variable only has to exist; its value is not read. With it set, every 50th candidate
        // is used: 120 candidates leave indices 0, 50 and 100.
        const size_t step = std::getenv("VELT_BENCH_SMOKE") != nullptr ? 50 : 1;
        for (size_t i = 0; i < candidates.size(); i += step) {
            auto file = std::make_unique<lumo::Source::File>("bench.wgsl", candidates[i]);
            // The probe only finds the entry points. It lives for one turn of the outer loop, so
            // nothing in the returned list may point into it.
            lumo::Program probe = lumo::wgsl::reader::Parse(file.get(), options);
            if (!probe.IsValid()) {
                continue;
            }
            for (const lumo::ast::Function* f : probe.AST().Functions()) {
                if (!f->IsEntryPoint()) {
                    continue;
                }
                auto shader = std::make_unique<BenchShader>();
                // A program with three entry points yields three BenchShaders, each with its own
                // file and its own parse of the same text. The file is made first because Parse
                // takes a pointer to it.
                shader->file = std::make_unique<lumo::Source::File>("bench.wgsl", candidates[i]);
                shader->program = lumo::wgsl::reader::Parse(shader->file.get(), options);
                // The name is stored as a std::string, so it outlives the probe program that f
                // belongs to.
                shader->entry_point = f->name->symbol.Name();
                out->push_back(std::move(shader));
            }
        }
        return out;
    }();
    return *shaders;
}

// Returns the highest bind group that a module-scope variable uses, or 0 when none has a binding
// point. RunChain adds to the result to get a group above those in use, so a program without
// bindings gives the same result as one that binds only group 0.
uint32_t BenchLargestGroup(const lumo::Program& program) {
    uint32_t group = 0;
    for (const lumo::ast::Variable* v : program.AST().GlobalVariables()) {
        auto* sem_var = program.Sem().Get<lumo::sem::GlobalVariable>(v);
        if (sem_var && sem_var->BindingPointValue()) {
            group = std::max(group, sem_var->BindingPointValue()->group);
        }
    }
    return group;
}

// The fixed set of polyfills that RunChain asks of BuiltinPolyfill. Changing a flag changes how
// much code that step generates, and with it the size of the programs that the later steps have to
// resolve.
tr::BuiltinPolyfill::Builtins BenchPolyfills() {
    using Level = tr::BuiltinPolyfill::Level;
    tr::BuiltinPolyfill::Builtins b;
    b.acosh = Level::kFull;
    b.asinh = true;
    b.atanh = Level::kFull;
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
    b.sample_clamp_to_edge = true;
    b.workgroup_uniform_load = true;
    b.pack_4xu8_clamp = true;
    return b;
}

/// The chain for one shader; every output is kept in @p outputs for the resolve timing.
void RunChain(const BenchShader& shader, std::vector<lumo::Program>& outputs) {
    // Points at the latest program in the chain: first the parsed shader, then the last element of
    // outputs. The shader itself is not modified, so it can be run again.
    const lumo::Program* current = &shader.program;
    tr::DataMap inputs;
    // SingleEntryPoint looks the function up by its source name, so it has to run before Renamer,
    // whose map turns that name into velt_entry_point.
    inputs.Add<tr::SingleEntryPoint::Config>(shader.entry_point);
    inputs.Add<tr::Renamer::Config>(tr::Renamer::Target::kHlsl,
                                    std::unordered_map<std::string, std::string>{
                                        {shader.entry_point, "velt_entry_point"}});
    // The group is two above the largest one the source program binds: with groups 0 and 1 in use
    // it is 3.
    inputs.Add<tr::FirstIndexOffset::BindingPoint>(0u, BenchLargestGroup(*current) + 2);
    auto values = std::make_unique<tr::SubstituteOverride::Config>();
    for (const lumo::ast::Variable* v : current->AST().GlobalVariables()) {
        // Overrides without an initializer have no default value, so each gets 1.0 here, keyed by
        // its id. Overrides with an initializer get no entry.
        if (v->Is<lumo::ast::Override>() && v->initializer == nullptr) {
            auto id = current->Sem().Get<lumo::sem::GlobalVariable>(v)->Id();
            values->values[id ? id->value : 0] = 1.0;
        }
    }
    inputs.Put(std::move(values));
    inputs.Add<tr::BuiltinPolyfill::Config>(BenchPolyfills());
    // Runs one transform on the current program. An empty result means that the transform had
    // nothing to change: the current program stays, no output is added and the chain goes on. An
    // invalid output is still stored, but the false returned for it makes RunChain stop.
    auto step = [&](const tr::Transform& t) {
        tr::DataMap out;
        tr::ApplyResult result = t.Apply(*current, inputs, out);
        if (!result) {
            return true;
        }
        outputs.push_back(std::move(*result));
        current = &outputs.back();
        return current->IsValid();
    };
    // Current points into this vector, so it must not reallocate while a step reads its input. The
    // chain has 19 steps and each adds at most one output, so 32 places are enough. Raise the
    // number if the chain grows past it.
    outputs.reserve(32);
    if (!step(tr::SingleEntryPoint()) || !step(tr::Renamer()) || !step(tr::FirstIndexOffset()) ||
        !step(tr::SubstituteOverride()) || !step(tr::FoldConstants()) ||
        !step(tr::DisableUniformityAnalysis())) {
        return;
    }
    tr::Robustness::Config robust;
    robust.texture_action = tr::Robustness::Action::kIgnore;
    inputs.Add<tr::Robustness::Config>(robust);
    tr::BindingRemapper::BindingPoints points;
    tr::MultiplanarExternalTexture::BindingsMap map;
    uint32_t next = 0;
    // The binding maps are built here, from the program that the first six steps left, and not
    // from the source: those steps can remove or add module-scope variables.
    for (const lumo::ast::Variable* v : current->AST().GlobalVariables()) {
        auto* sem_var = current->Sem().Get<lumo::sem::GlobalVariable>(v);
        if (sem_var && sem_var->BindingPointValue()) {
            const lumo::BindingPoint from = *sem_var->BindingPointValue();
            // Each binding moves up by one group and keeps its number: group 0, binding 3 becomes
            // group 1, binding 3.
            points[from] = lumo::BindingPoint{from.group + 1, from.binding};
            if (sem_var->Type()->UnwrapRef()->Is<lumo::core::type::ExternalTexture>()) {
                // The key is the moved binding point because BindingRemapper runs before
                // MultiplanarExternalTexture. Each external texture takes two new bindings in
                // group 1000: the first gets 0 and 1, the second 2 and 3.
                map[lumo::BindingPoint{from.group + 1, from.binding}] = {
                    lumo::BindingPoint{1000, next}, lumo::BindingPoint{1000, next + 1}};
                next += 2;
            }
        }
    }
    inputs.Add<tr::BindingRemapper::Remappings>(std::move(points),
                                                tr::BindingRemapper::AccessModes{}, true);
    inputs.Add<tr::MultiplanarExternalTexture::NewBindingPoints>(std::move(map), false);
    if (!step(tr::Robustness()) || !step(tr::BindingRemapper()) ||
        !step(tr::MultiplanarExternalTexture()) || !step(tr::BuiltinPolyfill()) ||
        !step(tr::ZeroInitWorkgroupMemory()) ||
        !step(tr::CanonicalizeEntryPointIO()) ||
        !step(tr::VectorizeScalarMatrixInitializers()) || !step(tr::RemovePhonies()) ||
        !step(tr::DemoteToHelper())) {
        return;
    }
    // The group is computed again from the current program, since BindingRemapper has moved the
    // bindings by now. The result is one above the largest group in use at this point.
    tr::ArrayLengthFromUniform::Config lengths(
        lumo::BindingPoint{BenchLargestGroup(*current) + 1, 0});
    uint32_t index = 0;
    for (const lumo::ast::Variable* v : current->AST().GlobalVariables()) {
        auto* sem_var = current->Sem().Get<lumo::sem::GlobalVariable>(v);
        if (sem_var && sem_var->BindingPointValue() &&
            sem_var->AddressSpace() == lumo::core::AddressSpace::kStorage) {
            // Storage buffers are numbered from 0 in declaration order; uniform buffers, textures
            // and samplers do not use up an index.
            lengths.size_index_of.emplace(*sem_var->BindingPointValue(), index++);
        }
    }
    inputs.Add<tr::ArrayLengthFromUniform::Config>(lengths);
    if (!step(tr::ArrayLengthFromUniform()) || !step(tr::PromoteInitializersToLet()) ||
        !step(tr::RemoveContinueInSwitch())) {
        return;
    }
    // The result is ignored because no step follows; an invalid output is skipped by the resolve
    // timing.
    step(tr::AddEmptyEntryPoint());
}

void BM_AstSanitizerChain(benchmark::State& state) {
    const auto& shaders = Shaders();
    if (shaders.empty()) {
        state.SkipWithError("no programs: ../shared is not next to the checkout");
        return;
    }
    double chain_seconds = 0;
    double resolve_seconds = 0;
    for (auto _ : state) {
        for (const auto& shader : shaders) {
            // Fresh for each shader, and destroyed only after t1 is taken, so freeing the programs
            // does not count in chain_seconds.
            std::vector<lumo::Program> outputs;
            const auto t0 = Clock::now();
            RunChain(*shader, outputs);
            const auto t1 = Clock::now();
            chain_seconds += std::chrono::duration<double>(t1 - t0).count();
            // This pauses the library's own timer. The counters rest on the Clock readings
            // instead, which leave out the second resolve in any case.
            state.PauseTiming();
            // The resolve each step did for its output, timed on its own.
            for (const lumo::Program& out : outputs) {
                if (!out.IsValid()) {
                    continue;
                }
                // Resolving needs an unresolved tree, so the output is cloned into a new builder
                // first. The clock starts after the clone, which leaves only Resolve in the
                // measured span.
                tr::ProgramRewriteState rw(out);
                rw.ctx.Clone();
                const auto r0 = Clock::now();
                lumo::Program again = rw.Resolve();
                resolve_seconds += std::chrono::duration<double>(Clock::now() - r0).count();
                // Uses the result so that the optimizer cannot drop the resolve being timed.
                benchmark::DoNotOptimize(again.IsValid());
            }
            state.ResumeTiming();
        }
    }
    const double count = static_cast<double>(shaders.size());
    state.counters["shaders"] = count;
    // The mean over entry points, not source programs: 0.5 s for 200 shaders in one iteration
    // gives 2500.
    state.counters["us_per_shader"] =
        chain_seconds * 1e6 / (count * static_cast<double>(state.iterations()));
    // The two sums come from separate runs of the resolver, so the share is an estimate: 1.2 s of
    // resolving against a 2 s chain gives 0.6.
    state.counters["resolve_share"] = chain_seconds > 0 ? resolve_seconds / chain_seconds : 0;
}
// One iteration already covers the whole shader list, so the count is fixed at 1 instead of being
// chosen by the library.
BENCHMARK(BM_AstSanitizerChain)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
