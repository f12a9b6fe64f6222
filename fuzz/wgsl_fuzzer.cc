// Fuzz target: bytes in as WGSL text, through the reader with every extension and language
// feature allowed, then, for a valid program, through the whole SPIR-V road of each entry point:
// lowering to core IR once, a copy of the lowered module limited to what each entry point
// reaches, SingleEntryPoint, SubstituteOverrides with a value for every override, the writer's
// Generate, and spirv-val on the words. Any internal compiler error (it aborts), sanitizer
// report, timeout or out-of-memory is a finding, and so are an invalid program without a
// diagnostic, words spirv-val refuses, a lowered module that cannot be copied, and a first entry
// point whose words from the copy differ from those of the lowered module itself; a diagnostic or
// a back end's refusal is an ordinary outcome.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumo/lang/core/ir/clone_module.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/override.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/utils/diagnostic/source.h"
#include "spirv-tools/libspirv.hpp"

namespace {

/// The names of the entry points of @p mod, in order.
std::vector<std::string> EntryPointNames(const lumo::core::ir::Module& mod) {
    std::vector<std::string> names;
    for (lumo::core::ir::Function* fn : mod.functions) {
        if (fn->IsEntryPoint()) {
            names.push_back(mod.GetName(fn).Name());
        }
    }
    return names;
}

/// Cuts @p mod to @p name, gives every override a value and writes it as SPIR-V; traps on
/// words that spirv-val refuses. @returns the words, or nothing when a step refused the module.
std::vector<uint32_t> WriteEntryPoint(lumo::core::ir::Module& mod, const std::string& name) {
    if (lumo::core::ir::transform::SingleEntryPoint(mod, name) != lumo::Success) {
        return {};
    }
    // Every override gets a value (1 converts to every scalar type), so that overrides without a
    // default do not stop the road here.
    lumo::core::ir::transform::SubstituteOverridesConfig overrides;
    for (auto* inst : *mod.root_block) {
        if (auto* override = inst->As<lumo::core::ir::Override>()) {
            if (override->OverrideId().has_value()) {
                overrides.map[*override->OverrideId()] = 1.0;
            }
        }
    }
    if (lumo::core::ir::transform::SubstituteOverrides(mod, overrides) != lumo::Success) {
        return {};
    }
    auto generated = lumo::spirv::writer::Generate(mod, lumo::spirv::writer::Options{});
    if (generated != lumo::Success) {
        return {};
    }
    // One validator for the whole run: its context (the grammar tables) is made once.
    static const spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    if (!tools.Validate(generated->spirv)) {
        __builtin_trap();
    }
    return std::move(generated->spirv);
}

/// Lowers @p program once and writes each entry point from a copy of the lowered module limited
/// to what it reaches; the first entry point also from the lowered module itself (cut by
/// SingleEntryPoint), which must give the same words.
void GenerateEachEntryPoint(const lumo::Program& program) {
    auto lowered = lumo::wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != lumo::Success) {
        return;
    }
    const std::vector<std::string> names = EntryPointNames(lowered.Get());
    std::vector<uint32_t> first_words;
    for (size_t i = 0; i < names.size(); i++) {
        auto copy = lumo::core::ir::CloneModuleForEntryPoint(lowered.Get(), names[i]);
        if (copy != lumo::Success) {
            __builtin_trap();
        }
        std::vector<uint32_t> words = WriteEntryPoint(copy.Get(), names[i]);
        if (i == 0) {
            first_words = std::move(words);
        }
    }
    if (!names.empty() && WriteEntryPoint(lowered.Get(), names[0]) != first_words) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const lumo::Source::File file("fuzz.wgsl", text);
    lumo::wgsl::reader::Options options;
    options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
    const lumo::Program program = lumo::wgsl::reader::Parse(&file, options);
    // Formatting the diagnostics walks every source range they hold.
    const std::string diagnostics = program.Diagnostics().Str();
    if (!program.IsValid()) {
        if (diagnostics.empty()) {
            // An invalid program without a word of why is a fault of its own.
            __builtin_trap();
        }
        return 0;
    }
    GenerateEachEntryPoint(program);
    return 0;
}
