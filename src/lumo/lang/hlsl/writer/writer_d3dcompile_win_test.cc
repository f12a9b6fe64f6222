// The HLSL both of Lumo's roads write, compiled by the Direct3D compiler the Windows stage gives
// the backends (d3dcompiler_47.dll beside the binary: Wine's D3DCompile, vkd3d-shader) under the
// options of each Direct3D backend: Direct3D 12's (shader model 5.1, each bind group a register
// space) and Direct3D 11's (shader model 5.0, every binding in space 0). The conformance cases
// expected to compile (a fixed sample of them, or every one with VELT_D3D_SWEEP=full) are cut to
// each of their entry points (a program without one is written whole) and written on the IR road
// (lowered, SingleEntryPoint, SubstituteOverrides, Generate) and on the AST road (the backends'
// SingleEntryPoint, Renamer, FirstIndexOffset and SubstituteOverride transforms, Generate); both
// roads give an override without an initializer the value 1. Each text is compiled exactly as
// written; a compiled blob then makes a pipeline: a Direct3D 12 root signature covering the
// shader's registers and a compute or graphics pipeline state (a vertex stage alone, or a fragment
// stage after a vertex stage written for its inputs), and a Direct3D 11 shader object. A
// rejection must be one of the compiler's listed limits, known by its error message; a crash of
// the compiler is recorded with its program. For each entry point the two roads' verdicts must
// agree or differ in a listed way.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/clone_module.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/hlsl/writer/d3d_compiler_limits.h"
#include "lumo/lang/hlsl/writer/d3d_sweep_worker_win.h"
#include "lumo/lang/hlsl/writer/writer.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/transform/first_index_offset.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/renamer.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/substitute_override.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::hlsl::writer {
namespace {

using test::D3DJob;
using test::D3DJobResult;
using test::D3DRegister;
using test::D3DTarget;

/// The entry point name the Direct3D backends give every entry point.
constexpr char kEntryPointName[] = "velt_entry_point";

/// Every run sweeps a sample of the conformance cases expected to compile, in their order
/// (ConformanceCases(), the failing ones left out): every kSampleStride-th case from the first,
/// and the listed ones below. VELT_D3D_SWEEP=full sweeps every case.
constexpr size_t kSampleStride = 4;

/// Cases every sample sweeps: for each listed compiler limit and each listed difference of the
/// roads, the programs that show it.
const char* const kAlwaysSwept[] = {
    // Limits.
    R"(webgpu:shader,validation,parse,increment_decrement:parse:test="storage_rw";direction="up")",
    R"(webgpu:shader,validation,parse,semicolon:after_call:)",
    R"(webgpu:shader,validation,expression,access,array:result_type:type="i32";elements=0)",
    R"(webgpu:shader,validation,expression,call,builtin,textureSampleGrad:)"
    R"(return_type:returnType="vec4<f32>";textureType="texture_2d_array<f32>";offset=true)",
    R"(webgpu:shader,validation,parse,shadow_builtins:)"
    R"(shadow_hides_builtin_atomic:inject="none";builtin="atomicLoad")",
    R"(webgpu:shader,validation,expression,call,builtin,textureGatherCompare:)"
    R"(return_type:returnType="vec4<f32>";textureType="texture_depth_2d";offset=true)",
    R"(webgpu:shader,validation,decl,context_dependent_resolution:)"
    R"(interpolation_sampling_names:case="sample";decl="override")",
    R"(webgpu:shader,validation,decl,context_dependent_resolution:)"
    R"(builtin_value_names:case="sample_mask_input";decl="override")",
    R"(webgpu:shader,validation,expression,call,builtin,textureStore:)"
    R"(coords_argument:textureType="texture_storage_1d";coordType="abstract-int";value=-1)",
    R"(webgpu:shader,validation,uniformity,uniformity:)"
    R"(pointers:case="contents_lhs_ref_pointer_deref4")",
    // Differences of the roads (with the limits no Load on RWByteAddressBuffer, no countbits,
    // no GatherCmp and no GetDimensions on byte-address buffers).
    R"(webgpu:shader,validation,decl,var:shader_stage:stage="compute";kind="storage_rw")",
    R"(webgpu:shader,validation,expression,call,builtin,countOneBits:arguments:test="ptr_deref")",
    R"(webgpu:shader,validation,parse,shadow_builtins:)"
    R"(shadow_hides_builtin_texture:inject="none";builtin="textureGatherCompare")",
    R"(webgpu:shader,validation,statement,phony:rhs_with_decl:test="indexed")",
    R"(webgpu:shader,validation,uniformity,uniformity:)"
    R"(function_variables:case="unreachable_nonuniform";init="no_init")",
    R"(webgpu:shader,validation,statement,phony:rhs_with_decl:test="storage")",
    R"(webgpu:shader,validation,types,array:valid:case="override_zero")",
    // A fragment shader with more render targets than Direct3D's eight (no pipeline, counted
    // apart).
    R"(webgpu:shader,validation,shader_io,locations:out_of_order:case="gap_return")",
};

/// The beginnings of the ids of the cases the sample leaves to the full sweep: vertex and
/// fragment shaders with a loop that never ends (a `continue` or a loop in a continuing block),
/// whose IR-road texts take the compiler 3-20 s each (past a job's 30 s on a loaded machine);
/// the rest of a sample takes it a few seconds in all.
const char* const kLeftToFullSweep[] = {
    "webgpu:shader,validation,statement,continuing:placement:",
    "webgpu:shader,validation,parse,continue:placement:",
};

/// Entry points whose text compiles, per road and target, in the sample (as measured: it takes
/// no text the compiler is slow on) and in the full sweep (as measured, less the road's texts
/// that took the compiler over a second on either target, 29 on the IR road and 2 on the AST
/// road, which a loaded machine can take past 30 s); raise them as the writers improve.
constexpr size_t kCompiledFloor[2][2][2] = {
    // The sample: IR road (Direct3D 12, Direct3D 11), AST road.
    {{997, 999}, {1005, 1007}},
    // The full sweep.
    {{3941 - 29, 3948 - 29}, {3968 - 2, 3975 - 2}},
};

const char* kRoadNames[2] = {"IR road", "AST road"};
const char* kTargetNames[2] = {"Direct3D 12, SM 5.1", "Direct3D 11, SM 5.0"};

/// @returns what a generation failure needs that only a pipeline's values or bindings can give
/// (or that HLSL cannot express at all), or nothing for any other failure.
const char* NeedsPipelineInput(const std::string& failure) {
    if (failure.find("Initializer not provided for override") != std::string::npos) {
        return "override values";
    }
    if (failure.find("ExternalTextureOptions missing binding entry") != std::string::npos ||
        failure.find("missing new binding points for texture_external") != std::string::npos) {
        return "external-texture planes";
    }
    if (failure.rfind("override substitution: ", 0) == 0) {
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

/// Why @p program is left out, or null to sweep it: an extension the HLSL writer does not take,
/// or one the Direct3D backends offer only with DXC (16-bit floats need shader model 6.2, the
/// subgroup operations shader model 6.0), which this compiler is not.
const char* LeftOut(const Program& program) {
    for (wgsl::Extension ext : program.Sem().Module()->Extensions()) {
        switch (ext) {
            case wgsl::Extension::kQuorvexExperimentalFramebufferFetch:
            case wgsl::Extension::kQuorvexExperimentalSubgroupMatrix:
            case wgsl::Extension::kQuorvexInternalInputAttachments:
                return "an extension the HLSL writer does not take";
            case wgsl::Extension::kF16:
            case wgsl::Extension::kSubgroups:
            case wgsl::Extension::kSubgroupsF16:
                return "f16 or subgroups, which the Direct3D backends offer only with DXC";
            default:
                break;
        }
    }
    return nullptr;
}

/// The writer options and the root signature's registers of one target, from the program's
/// resource bindings as the backends' pipeline layouts place them: Direct3D 12 keeps each group
/// a register space and each binding its number; Direct3D 11 numbers each register kind's
/// bindings from 0 in space 0.
struct TargetBindings {
    Bindings bindings;
    std::vector<D3DRegister> registers;
};

TargetBindings BindingsFor(const Program& program, D3DTarget target) {
    TargetBindings out;
    std::map<std::pair<uint32_t, uint32_t>, std::pair<BindingMap*, D3DRegister::Kind>> found;
    for (const ast::Variable* v : program.AST().GlobalVariables()) {
        auto* var = program.Sem().Get<sem::GlobalVariable>(v);
        if (var == nullptr || !var->BindingPointValue()) {
            continue;
        }
        const BindingPoint point{var->BindingPointValue()->group,
                                 var->BindingPointValue()->binding};
        const core::type::Type* type = var->Type()->UnwrapRef();
        BindingMap* map = nullptr;
        D3DRegister::Kind kind = D3DRegister::kSrv;
        if (var->AddressSpace() == core::AddressSpace::kUniform) {
            map = &out.bindings.uniform;
            kind = D3DRegister::kCbv;
        } else if (var->AddressSpace() == core::AddressSpace::kStorage) {
            map = &out.bindings.storage;
            kind = var->Access() == core::Access::kRead ? D3DRegister::kSrv : D3DRegister::kUav;
        } else if (type->Is<core::type::Sampler>()) {
            map = &out.bindings.sampler;
            kind = D3DRegister::kSampler;
        } else if (auto* storage = type->As<core::type::StorageTexture>()) {
            map = &out.bindings.storage_texture;
            kind = storage->Access() == core::Access::kRead ? D3DRegister::kSrv
                                                             : D3DRegister::kUav;
        } else if (type->Is<core::type::ExternalTexture>() ||
                   type->Is<core::type::InputAttachment>()) {
            continue;
        } else if (type->Is<core::type::Texture>()) {
            map = &out.bindings.texture;
        } else {
            continue;
        }
        found[{point.group, point.binding}] = {map, kind};
    }
    // Direct3D 11's backend gives UAVs the highest slots first (a fragment stage's render targets
    // take the lowest), eight where the device has no more.
    uint32_t next[4] = {0, 7, 0, 0};
    for (const auto& [point, entry] : found) {
        const auto [map, kind] = entry;
        const BindingPoint source{point.first, point.second};
        if (target == D3DTarget::kD3D12) {
            (*map)[source] = source;
            out.registers.push_back(D3DRegister{kind, point.second, point.first});
        } else {
            (*map)[source] = BindingPoint{0, kind == D3DRegister::kUav ? next[kind]-- : next[kind]++};
        }
    }
    // The backends' constants: Direct3D 12's root constants and first-index uniform in register
    // b0 of space 5.
    if (target == D3DTarget::kD3D12) {
        out.registers.push_back(D3DRegister{D3DRegister::kCbv, 0, 5});
    }
    return out;
}

/// The register Direct3D 11's backend gives its built-in constants (the workgroup counts, the
/// first vertex and instance), and the group of the AST road's first-index uniform there.
constexpr uint32_t kD3D11BuiltinRegister = 13;
constexpr uint32_t kD3D11FirstIndexGroup = 4;

/// The writer options a backend uses for an entry point of @p stage.
Options OptionsFor(D3DTarget target, PipelineStage stage, bool ir_road, const Bindings& bindings) {
    Options options;
    options.compiler = Compiler::kFXC;
    options.bindings = bindings;
    if (ir_road) {
        options.strip_all_names = true;
        options.entry_point_name = kEntryPointName;
    }
    const BindingPoint constants = target == D3DTarget::kD3D12
                                       ? BindingPoint{5, 0}
                                       : BindingPoint{0, kD3D11BuiltinRegister};
    if (stage == PipelineStage::kCompute || (stage == PipelineStage::kVertex && ir_road)) {
        options.root_constant_binding_point = constants;
    }
    if (stage == PipelineStage::kVertex) {
        // As after a fragment stage reading every location.
        options.truncate_interstage_variables = true;
        options.interstage_locations.set();
        if (!ir_road && target == D3DTarget::kD3D11) {
            options.bindings.uniform[BindingPoint{kD3D11FirstIndexGroup, 0}] = constants;
        }
    }
    if (target == D3DTarget::kD3D11) {
        options.polyfill_packed_4x8_dot_product = true;
        options.polyfill_pack_unpack_4x8 = true;
    }
    return options;
}

/// The value each override without an initializer gets on both roads.
std::unordered_map<uint16_t, double> OverrideValues(const Program& program) {
    std::unordered_map<uint16_t, double> values;
    for (const ast::Variable* v : program.AST().GlobalVariables()) {
        if (v->Is<ast::Override>() && v->initializer == nullptr) {
            auto id = program.Sem().Get<sem::GlobalVariable>(v)->Id();
            values[id ? id->value : 0] = 1.0;
        }
    }
    return values;
}

/// One text for one entry point of one program on one road for one target, or why there is
/// none.
struct Generated {
    size_t program = 0;
    /// The entry point's name in the program ("" for a module without one).
    std::string entry_point;
    int road = 0;
    D3DTarget target = D3DTarget::kD3D12;
    std::string failure;
    D3DJob job;
};

char StageLetter(PipelineStage stage) {
    return stage == PipelineStage::kVertex ? 'v' : stage == PipelineStage::kFragment ? 'f' : 'c';
}

/// Adds the job (or the failure) of @p generated to @p out.
void AddOutput(Result<Output>& generated,
               Generated g,
               const std::vector<D3DRegister>& registers,
               std::vector<Generated>& out) {
    if (generated != Success) {
        g.failure = generated.Failure().diagnostics.Str();
        out.push_back(std::move(g));
        return;
    }
    for (const Output::EntryPoint& ep : generated->entry_points) {
        Generated one = g;
        one.job.hlsl = generated->hlsl;
        one.job.entry_point = ep.name;
        one.job.stage = StageLetter(ep.stage);
        one.job.target = g.target;
        one.job.registers = registers;
        out.push_back(std::move(one));
    }
}

/// The IR road's texts of every entry point of @p program.
void GenerateIrRoad(const Program& program, size_t index, std::vector<Generated>& out) {
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        Generated g;
        g.program = index;
        g.failure = "lower: " + lowered.Failure();
        for (D3DTarget target : {D3DTarget::kD3D12, D3DTarget::kD3D11}) {
            g.target = target;
            out.push_back(g);
        }
        return;
    }
    std::vector<std::pair<std::string, PipelineStage>> entry_points;
    for (core::ir::Function* fn : lowered.Get().functions) {
        if (fn->IsEntryPoint()) {
            const auto stage = fn->Stage();
            entry_points.push_back(
                {lowered.Get().GetName(fn).Name(),
                 stage == core::ir::Function::PipelineStage::kVertex     ? PipelineStage::kVertex
                 : stage == core::ir::Function::PipelineStage::kFragment ? PipelineStage::kFragment
                                                                         : PipelineStage::kCompute});
        }
    }
    const bool whole = entry_points.empty();
    if (whole) {
        entry_points.push_back({"", PipelineStage::kCompute});
    }
    core::ir::transform::SubstituteOverridesConfig config;
    config.map = OverrideValues(program);
    for (const auto& [name, stage] : entry_points) {
        for (D3DTarget target : {D3DTarget::kD3D12, D3DTarget::kD3D11}) {
            Generated g;
            g.program = index;
            g.entry_point = name;
            g.road = 0;
            g.target = target;
            auto copied = whole ? core::ir::CloneModule(lowered.Get())
                                : core::ir::CloneModuleForEntryPoint(lowered.Get(), name);
            if (copied != Success) {
                g.failure = "copy: " + copied.Failure().diagnostics.Str();
                out.push_back(g);
                continue;
            }
            core::ir::Module& mod = copied.Get();
            if (!whole) {
                if (auto s = core::ir::transform::SingleEntryPoint(mod, name); s != Success) {
                    g.failure = "single entry point: " + s.Failure().diagnostics.Str();
                    out.push_back(g);
                    continue;
                }
            }
            if (auto s = core::ir::transform::SubstituteOverrides(mod, config); s != Success) {
                g.failure = "override substitution: " + s.Failure().diagnostics.Str();
                out.push_back(g);
                continue;
            }
            TargetBindings b = BindingsFor(program, target);
            auto generated = Generate(mod, OptionsFor(target, stage, true, b.bindings));
            AddOutput(generated, g, b.registers, out);
        }
    }
}

/// @p program as the Direct3D backends prepare it for the AST road.
Program PreparedForAstRoad(const Program& program,
                           const std::string& entry_point,
                           PipelineStage stage,
                           D3DTarget target) {
    ast::transform::Manager manager;
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    if (!entry_point.empty()) {
        manager.Add<ast::transform::SingleEntryPoint>();
        inputs.Add<ast::transform::SingleEntryPoint::Config>(entry_point);
    }
    manager.Add<ast::transform::Renamer>();
    inputs.Add<ast::transform::Renamer::Config>(
        ast::transform::Renamer::Target::kAll,
        std::unordered_map<std::string, std::string>{{entry_point, kEntryPointName}});
    if (stage == PipelineStage::kVertex) {
        manager.Add<ast::transform::FirstIndexOffset>();
        if (target == D3DTarget::kD3D12) {
            inputs.Add<ast::transform::FirstIndexOffset::BindingPoint>(0u, 5u);
        } else {
            inputs.Add<ast::transform::FirstIndexOffset::BindingPoint>(0u, kD3D11FirstIndexGroup);
        }
    }
    manager.Add<ast::transform::SubstituteOverride>();
    auto values = std::make_unique<ast::transform::SubstituteOverride::Config>();
    for (const auto& [id, value] : OverrideValues(program)) {
        values->values[id] = value;
    }
    inputs.Put(std::move(values));
    return manager.Run(program, inputs, outputs);
}

/// The AST road's texts of every entry point of @p program.
void GenerateAstRoad(const Program& program, size_t index, std::vector<Generated>& out) {
    std::vector<std::pair<std::string, PipelineStage>> entry_points;
    for (const ast::Function* fn : program.AST().Functions()) {
        if (fn->IsEntryPoint()) {
            const ast::PipelineStage stage = fn->PipelineStage();
            entry_points.push_back({fn->name->symbol.Name(),
                                    stage == ast::PipelineStage::kVertex     ? PipelineStage::kVertex
                                    : stage == ast::PipelineStage::kFragment ? PipelineStage::kFragment
                                                                             : PipelineStage::kCompute});
        }
    }
    if (entry_points.empty()) {
        entry_points.push_back({"", PipelineStage::kCompute});
    }
    for (const auto& [name, stage] : entry_points) {
        // The targets' transforms differ for a vertex stage only (the first-index uniform's
        // binding): other stages take one prepared program for both.
        std::optional<Program> shared;
        for (D3DTarget target : {D3DTarget::kD3D12, D3DTarget::kD3D11}) {
            Generated g;
            g.program = index;
            g.entry_point = name;
            g.road = 1;
            g.target = target;
            std::optional<Program> own;
            std::optional<Program>& slot = stage == PipelineStage::kVertex ? own : shared;
            if (!slot) {
                slot.emplace(PreparedForAstRoad(program, name, stage, target));
            }
            const Program& prepared = *slot;
            if (!prepared.IsValid()) {
                g.failure = "override substitution: " + prepared.Diagnostics().Str();
                out.push_back(g);
                continue;
            }
            TargetBindings b = BindingsFor(program, target);
            auto generated = Generate(prepared, OptionsFor(target, stage, false, b.bindings));
            AddOutput(generated, g, b.registers, out);
        }
    }
}

/// The programs of one sweep and their texts on both roads for both targets.
struct Sweep {
    std::vector<std::string> what;
    size_t unresolved = 0;
    std::map<std::string, size_t> left_out;
    std::vector<Generated> generated;
    /// The threads' time parsing and resolving, and writing each road's texts.
    double parse_seconds = 0;
    double ir_road_seconds = 0;
    double ast_road_seconds = 0;
};

Sweep GenerateAll(const std::vector<std::string>& wgsl,
                  const std::vector<std::string>& what,
                  size_t threads) {
    Sweep sweep;
    sweep.what = what;
    std::vector<std::vector<Generated>> per_program(wgsl.size());
    std::vector<int> state(wgsl.size(), 0);  // 0 ran, 1 unresolved, 2 left out
    std::vector<const char*> why_left_out(wgsl.size(), nullptr);
    std::atomic<size_t> next{0};
    using Clock = std::chrono::steady_clock;
    std::atomic<int64_t> parse_us{0}, ir_us{0}, ast_us{0};
    auto since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
    };
    auto work = [&] {
        for (size_t i = next++; i < wgsl.size(); i = next++) {
            auto t = Clock::now();
            Source::File file("case.wgsl", wgsl[i]);
            wgsl::reader::Options parse_options;
            parse_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
            Program program = wgsl::reader::Parse(&file, parse_options);
            parse_us += since(t);
            if (!program.IsValid()) {
                state[i] = 1;
                continue;
            }
            if (const char* why = LeftOut(program)) {
                state[i] = 2;
                why_left_out[i] = why;
                continue;
            }
            t = Clock::now();
            GenerateIrRoad(program, i, per_program[i]);
            ir_us += since(t);
            t = Clock::now();
            GenerateAstRoad(program, i, per_program[i]);
            ast_us += since(t);
        }
    };
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; t++) {
        workers.emplace_back(work);
    }
    for (std::thread& t : workers) {
        t.join();
    }
    sweep.parse_seconds = static_cast<double>(parse_us) / 1e6;
    sweep.ir_road_seconds = static_cast<double>(ir_us) / 1e6;
    sweep.ast_road_seconds = static_cast<double>(ast_us) / 1e6;
    for (size_t i = 0; i < wgsl.size(); i++) {
        sweep.unresolved += state[i] == 1;
        if (state[i] == 2) {
            sweep.left_out[why_left_out[i]]++;
        }
        for (Generated& g : per_program[i]) {
            sweep.generated.push_back(std::move(g));
        }
    }
    return sweep;
}

/// The compiler's verdict on one entry point: "compiles", "rejected (<limits>)", "crashed",
/// "not generated (needs <what>)", or "fails: <why>".
std::string Verdict(const Generated& g, const D3DJobResult* r, std::set<std::string>* met) {
    const bool d3d12 = g.target == D3DTarget::kD3D12;
    if (!g.failure.empty()) {
        const char* needs = NeedsPipelineInput(g.failure);
        return needs ? std::string("not generated (needs ") + needs + ")"
                     : "fails: generate: " + g.failure.substr(0, g.failure.find('\n'));
    }
    if (!r->crashed.empty()) {
        return "crashed";
    }
    if (r->compiled) {
        return "compiles";
    }
    std::set<std::string> limits;
    for (const std::string& line : test::D3DCompilerErrorLines(r->messages)) {
        const test::D3DCompilerLimit* known = test::FindD3DCompilerLimit(line, d3d12);
        if (known == nullptr) {
            return "fails: " + line;
        }
        limits.insert(known->name);
    }
    met->insert(limits.begin(), limits.end());
    std::string names;
    for (const std::string& name : limits) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return "rejected (" + names + ")";
}

/// A known difference between the compiler's verdicts on the two roads' texts for one entry
/// point and target.
struct RoadDifference {
    const char* ir_road;
    const char* ast_road;
    const char* why;
};

/// Every difference the sweep meets; any other fails it. Two rejections agree whatever limits
/// they meet.
const RoadDifference kRoadDifferences[] = {
    // The AST road leaves out a phony assignment's load or call and an unused pointer's index;
    // the IR road evaluates them (a read-write storage buffer's Load, countbits).
    {"rejected (no Load, GetDimensions or Interlocked* on RWByteAddressBuffer)", "compiles",
     "the IR road loads what the AST road leaves out (a phony assignment, an unused pointer's "
     "index)"},
    {"rejected (no countbits)", "compiles",
     "the IR road evaluates a phony assignment's call, the AST road leaves it out"},
    {"rejected (no GatherCmp)", "compiles",
     "the IR road evaluates a phony assignment's call, the AST road leaves it out"},
    {"rejected (no GetDimensions on byte-address buffers or read-write textures)", "compiles",
     "the IR road evaluates a phony assignment's arrayLength, the AST road leaves it out"},
    // The AST road writes code the IR road drops as unreachable (after a loop left only by
    // return; here a read-write storage buffer's Load).
    {"compiles", "rejected (no Load, GetDimensions or Interlocked* on RWByteAddressBuffer)",
     "the AST road writes unreachable code the IR road drops"},
    // The compiler dies or hangs on the IR road's text and compiles the AST road's: `_ = x` of a
    // whole read-only storage array, which the IR road loads and the AST road leaves out
    // (phony:rhs_with_decl:test="storage"), and, on a loaded machine, vertex and fragment shaders
    // with a loop or a continue inside a continuing block, which take it past the 30 s a job may
    // take (continuing:placement, continue:placement).
    {"crashed", "compiles",
     "the compiler crashes or hangs on the IR road's text (a whole storage array loaded for a "
     "phony assignment, a loop in a continuing block), not on the AST road's"},
    // An unused alias of an array sized by an override of -1: the AST road's substituted program
    // keeps it and is invalid, the IR road has no such type.
    {"compiles", "not generated (needs override values other than the sweep's)",
     "the AST road's substituted program keeps an unused override-sized array type"},
};

/// What one run of the compiler over a sweep's texts gave.
struct SweepCounts {
    /// Entry points that compiled, per road and target.
    size_t compiled[2][2] = {};
    /// The names of the listed limits the compiler's rejections met.
    std::set<std::string> limits_met;
    /// The rows of kRoadDifferences the run met.
    std::set<size_t> differences_met;
};

/// Compiles every text of @p sweep in @p children child processes at once; prints the counts of
/// each road and target, every failure and crash, the roads' differences and where the time went.
SweepCounts CompileAll(const char* name, const Sweep& sweep, size_t children) {
    SweepCounts counts;
    std::vector<D3DJob> jobs;
    std::vector<size_t> job_of(sweep.generated.size(), SIZE_MAX);
    for (size_t i = 0; i < sweep.generated.size(); i++) {
        if (sweep.generated[i].failure.empty()) {
            job_of[i] = jobs.size();
            jobs.push_back(sweep.generated[i].job);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    test::D3DRunStats stats;
    std::vector<D3DJobResult> results = test::RunD3DJobs(jobs, children, &stats, &error);
    EXPECT_EQ(error, "");
    if (!error.empty()) {
        return counts;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    struct Tally {
        size_t entry_points = 0;
        std::map<char, size_t> compiled;  // by stage
        std::map<char, size_t> pipelines;
        std::map<std::string, std::vector<std::string>> rejected;  // why -> programs
        std::map<std::string, size_t> not_generated;
        std::vector<std::string> crashed;
        std::vector<std::string> pipeline_failures;
        std::vector<std::string> no_pipeline;  // pipelines WebGPU would refuse too
        std::map<std::string, std::vector<std::string>> failures;  // why -> programs
        std::map<std::string, std::string> failure_text;           // why -> first text
    };
    Tally tallies[2][2];
    // (program, entry point, target) -> verdict per road.
    std::map<std::tuple<size_t, std::string, int>, std::string> verdicts[2];
    // Where the children's time went: per target, compiling and making pipelines.
    double compile_ms[2] = {}, pipeline_ms[2] = {};
    std::vector<std::pair<double, std::string>> slowest;
    for (size_t i = 0; i < sweep.generated.size(); i++) {
        const Generated& g = sweep.generated[i];
        const D3DJobResult* r = job_of[i] == SIZE_MAX ? nullptr : &results[job_of[i]];
        const std::string verdict = Verdict(g, r, &counts.limits_met);
        const std::string what =
            sweep.what[g.program] + (g.entry_point.empty() ? "" : " (" + g.entry_point + ")");
        const int target = static_cast<int>(g.target);
        Tally& t = tallies[g.road][target];
        t.entry_points++;
        if (r != nullptr) {
            compile_ms[target] += r->compile_ms;
            pipeline_ms[target] += r->pipeline_ms;
            slowest.push_back({r->compile_ms + r->pipeline_ms,
                               what + " [" + kRoadNames[g.road] + ", " + kTargetNames[target] +
                                   "]: compile " + std::to_string(std::lround(r->compile_ms)) +
                                   " ms, pipeline " +
                                   std::to_string(std::lround(r->pipeline_ms)) + " ms"});
        }
        auto& seen = verdicts[g.road][{g.program, g.entry_point, target}];
        // A program without an entry point may give several: the worst verdict stands.
        if (seen.empty() || seen == "compiles") {
            seen = verdict;
        }
        if (verdict == "compiles") {
            t.compiled[g.job.stage]++;
            if (r->pipeline_made) {
                t.pipelines[g.job.stage]++;
            } else if (r->pipeline_error.rfind("out of reach: ", 0) == 0) {
                t.no_pipeline.push_back(what + ": " + r->pipeline_error.substr(14));
            } else {
                t.pipeline_failures.push_back(what + ": " + r->pipeline_error);
            }
        } else if (verdict == "crashed") {
            t.crashed.push_back(what + ": the compiler process died " + r->crashed);
        } else if (verdict.rfind("rejected", 0) == 0) {
            t.rejected[verdict].push_back(what);
        } else if (verdict.rfind("not generated", 0) == 0) {
            t.not_generated[verdict]++;
        } else {
            t.failures[verdict].push_back(what);
            t.failure_text.try_emplace(verdict, g.job.hlsl);
        }
    }
    std::printf(
        "%s: %zu texts compiled in %.1f s by %zu child processes at once (%zu started); the "
        "children spent %.1f s in D3DCompile (Direct3D 12 %.1f s, Direct3D 11 %.1f s) and %.1f s "
        "making pipelines (Direct3D 12 %.1f s, Direct3D 11 %.1f s)\n",
        name, jobs.size(), seconds, children, stats.children_started,
        (compile_ms[0] + compile_ms[1]) / 1000, compile_ms[0] / 1000, compile_ms[1] / 1000,
        (pipeline_ms[0] + pipeline_ms[1]) / 1000, pipeline_ms[0] / 1000, pipeline_ms[1] / 1000);
    std::sort(slowest.begin(), slowest.end(), std::greater<>());
    size_t over_a_second = 0;
    double their_seconds = 0;
    for (const auto& [ms, what] : slowest) {
        if (ms > 1000) {
            over_a_second++;
            their_seconds += ms / 1000;
        }
    }
    std::printf("    %zu texts took over a second each, %.1f s in all; the slowest:\n",
                over_a_second, their_seconds);
    for (size_t i = 0; i < slowest.size() && i < std::max<size_t>(5, over_a_second); i++) {
        std::printf("    slow: %s\n", slowest[i].second.c_str());
    }
    for (int road = 0; road < 2; road++) {
        for (int target = 0; target < 2; target++) {
            const Tally& t = tallies[road][target];
            size_t c = 0, p = 0, rejected = 0, not_generated = 0, failed = 0;
            for (const auto& [stage, n] : t.compiled) c += n;
            for (const auto& [stage, n] : t.pipelines) p += n;
            for (const auto& [why, where] : t.rejected) rejected += where.size();
            for (const auto& [why, n] : t.not_generated) not_generated += n;
            for (const auto& [why, where] : t.failures) failed += where.size();
            counts.compiled[road][target] = c;
            auto count = [](const std::map<char, size_t>& m, char s) {
                auto it = m.find(s);
                return it == m.end() ? size_t{0} : it->second;
            };
            std::printf(
                "%s [%s, %s]: %zu entry points, %zu compile (compute %zu, vertex %zu, fragment "
                "%zu), %zu pipelines made (compute %zu, vertex %zu, fragment %zu), %zu rejected by "
                "listed limits, %zu crashed the compiler, %zu not generated, %zu fail\n",
                name, kRoadNames[road], kTargetNames[target], t.entry_points, c,
                count(t.compiled, 'c'), count(t.compiled, 'v'), count(t.compiled, 'f'), p,
                count(t.pipelines, 'c'), count(t.pipelines, 'v'), count(t.pipelines, 'f'),
                rejected, t.crashed.size(), not_generated, failed);
            for (const auto& [why, where] : t.rejected) {
                std::printf("    %zu x %s, e.g. %s\n", where.size(), why.c_str(), where[0].c_str());
            }
            for (const auto& [why, n] : t.not_generated) {
                std::printf("    %zu x %s\n", n, why.c_str());
            }
            for (const std::string& crash : t.crashed) {
                std::printf("    crashed: %s\n", crash.c_str());
            }
            for (const std::string& why : t.no_pipeline) {
                std::printf("    no pipeline (WebGPU refuses it too): %s\n", why.c_str());
            }
            for (const std::string& failure : t.pipeline_failures) {
                std::printf("    no pipeline: %s\n", failure.c_str());
                ADD_FAILURE() << kRoadNames[road] << ", " << kTargetNames[target]
                              << ": no pipeline of a compiled blob: " << failure;
            }
            for (const auto& [why, where] : t.failures) {
                std::printf("    %zu x %s, e.g. %s; its text:\n%s\n", where.size(), why.c_str(),
                            where[0].c_str(), t.failure_text.at(why).c_str());
                ADD_FAILURE() << kRoadNames[road] << ", " << kTargetNames[target] << ": " << why
                              << " (" << where.size() << " entry points, first " << where[0]
                              << ")";
            }
        }
    }
    // The two roads side by side.
    for (int target = 0; target < 2; target++) {
        std::map<std::pair<std::string, std::string>, std::vector<std::string>> differences;
        size_t same = 0;
        for (const auto& [key, ir_verdict] : verdicts[0]) {
            if (std::get<2>(key) != target) {
                continue;
            }
            auto ast = verdicts[1].find(key);
            if (ast == verdicts[1].end()) {
                continue;
            }
            if (ast->second == ir_verdict ||
                (ast->second.rfind("rejected", 0) == 0 && ir_verdict.rfind("rejected", 0) == 0)) {
                same++;
                continue;
            }
            differences[{ir_verdict, ast->second}].push_back(sweep.what[std::get<0>(key)]);
        }
        std::printf("%s [%s]: the roads' verdicts agree on %zu entry points\n", name,
                    kTargetNames[target], same);
        for (const auto& [pair, where] : differences) {
            const RoadDifference* known = nullptr;
            for (size_t d = 0; d < std::size(kRoadDifferences); d++) {
                if (pair.first == kRoadDifferences[d].ir_road &&
                    pair.second == kRoadDifferences[d].ast_road) {
                    known = &kRoadDifferences[d];
                    counts.differences_met.insert(d);
                }
            }
            std::printf("    verdicts differ %zu x: IR road %s, AST road %s: %s, e.g. %s\n",
                        where.size(), pair.first.c_str(), pair.second.c_str(),
                        known ? known->why : "NOT EXPLAINED", where[0].c_str());
            if (known == nullptr) {
                ADD_FAILURE() << kTargetNames[target] << ": IR road " << pair.first
                              << ", AST road " << pair.second << " (" << where.size()
                              << " entry points, first " << where[0] << ")";
            }
        }
    }
    std::fflush(stdout);
    return counts;
}

// A small program whose every entry point must compile and make a pipeline on both roads for
// both targets: resources of every register kind, vertex attributes, interstage values and
// render targets of each component type.
TEST(HlslD3DCompileTest, PipelinesOfEveryStage) {
    const std::string wgsl = R"(
struct Params { scale: vec4f, count: u32 }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> input: array<vec4f, 64>;
@group(1) @binding(0) var<storage, read_write> output: array<vec4f, 64>;
@group(1) @binding(1) var colour: texture_2d<f32>;
@group(1) @binding(2) var linear: sampler;

@compute @workgroup_size(8) fn cs(@builtin(global_invocation_id) id: vec3u) {
  if (id.x < params.count) {
    output[id.x] = input[id.x] * params.scale;
  }
}

struct Varyings {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
  @location(1) @interpolate(flat) layer: u32,
}

@vertex fn vs(@location(0) position: vec3f, @location(1) uv: vec2f,
              @builtin(instance_index) instance: u32) -> Varyings {
  return Varyings(vec4f(position, 1.0) * params.scale, uv, instance);
}

struct Targets {
  @location(0) colour: vec4f,
  @location(1) layer: vec4u,
}

@fragment fn fs(v: Varyings) -> Targets {
  return Targets(textureSample(colour, linear, v.uv), vec4u(v.layer));
}
)";
    Sweep sweep = GenerateAll({wgsl}, {"pipeline fixture"}, 2);
    ASSERT_EQ(sweep.generated.size(), 12u);
    for (const Generated& g : sweep.generated) {
        EXPECT_EQ(g.failure, "") << kRoadNames[g.road] << " " << g.entry_point;
    }
    const SweepCounts counts = CompileAll("pipeline fixture", sweep, 2);
    for (int road = 0; road < 2; road++) {
        for (int target = 0; target < 2; target++) {
            EXPECT_EQ(counts.compiled[road][target], 3u)
                << kRoadNames[road] << ", " << kTargetNames[target];
        }
    }
}

/// The full sweep, or the sample every run takes.
bool FullSweep() {
    const char* sweep = std::getenv("VELT_D3D_SWEEP");
    return sweep != nullptr && std::string(sweep) == "full";
}

TEST(HlslD3DCompileConformanceTest, CasesExpectedToCompile) {
    // The Windows stage runs the binary without the test runner's environment: the checkout is
    // the one it was built from.
    if (wgsl::reader::test::SourceDir().empty()) {
        _putenv_s("VELT_SOURCE_DIR", VELT_CHECKOUT_DIR);
    }
    const bool full = FullSweep();
    const std::set<std::string> always(std::begin(kAlwaysSwept), std::end(kAlwaysSwept));
    auto slow = [](const std::string& id) -> const char* {
        for (const char* prefix : kLeftToFullSweep) {
            if (id.rfind(prefix, 0) == 0) {
                return prefix;
            }
        }
        return nullptr;
    };
    std::vector<std::string> wgsl;
    std::vector<std::string> what;
    std::set<std::string> found;
    size_t n = 0;
    for (const wgsl::reader::test::ConformanceCase& c : wgsl::reader::test::ConformanceCases()) {
        if (c.expect == "fail") {
            continue;
        }
        const size_t index = n++;
        const bool listed = always.count(c.id) != 0;
        const char* left = slow(c.id);
        if (listed || left != nullptr) {
            found.insert(listed ? c.id : left);
        }
        if (full || listed || (index % kSampleStride == 0 && left == nullptr)) {
            wgsl.push_back(c.wgsl);
            what.push_back(c.id);
        }
    }
    if (wgsl.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    // A listed program that is no longer among the cases leaves its row or limit unswept.
    for (const std::string& id : always) {
        EXPECT_TRUE(found.count(id) != 0) << "no conformance case expected to compile is " << id;
    }
    for (const char* prefix : kLeftToFullSweep) {
        EXPECT_TRUE(found.count(prefix) != 0)
            << "no conformance case expected to compile begins with " << prefix;
    }
    // The full sweep takes half the cores it is given; the sample two (the machine is shared).
    const size_t threads =
        full ? std::max<size_t>(2, std::thread::hardware_concurrency() / 2) : size_t{2};
    const std::string name = full ? std::string("D3DCompile sweep, every conformance case")
                                  : "D3DCompile sweep, sample of the conformance cases (every " +
                                        std::to_string(kSampleStride) + "th and " +
                                        std::to_string(always.size()) + " listed)";
    const auto start = std::chrono::steady_clock::now();
    Sweep sweep = GenerateAll(wgsl, what, threads);
    std::printf(
        "%s: %zu of %zu programs (%zu do not resolve), written in %.1f s on %zu threads (their "
        "time: parsing and resolving %.1f s, the IR road %.1f s, the AST road %.1f s)\n",
        name.c_str(), wgsl.size(), n, sweep.unresolved,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), threads,
        sweep.parse_seconds, sweep.ir_road_seconds, sweep.ast_road_seconds);
    for (const auto& [why, count] : sweep.left_out) {
        std::printf("    left out %zu x: %s\n", count, why.c_str());
    }
    const SweepCounts counts = CompileAll(name.c_str(), sweep, threads);
    for (int road = 0; road < 2; road++) {
        for (int target = 0; target < 2; target++) {
            EXPECT_GE(counts.compiled[road][target], kCompiledFloor[full][road][target])
                << kRoadNames[road] << ", " << kTargetNames[target];
        }
    }
    // Every listed limit and every listed difference is met: a row nothing meets any more is
    // stale (or, in the sample, has lost the program that shows it).
    for (const test::D3DCompilerLimit& limit : test::kD3DCompilerLimits) {
        if (!limit.met_by_sweep) {
            continue;
        }
        EXPECT_TRUE(counts.limits_met.count(limit.name) != 0)
            << "no text met the listed limit \"" << limit.name << "\"";
    }
    for (size_t d = 0; d < std::size(kRoadDifferences); d++) {
        EXPECT_TRUE(counts.differences_met.count(d) != 0)
            << "no entry point showed the listed difference: IR road "
            << kRoadDifferences[d].ir_road << ", AST road " << kRoadDifferences[d].ast_road;
    }
}

}  // namespace
}  // namespace lumo::hlsl::writer
