// Test-only: the SPIR-V writer's output for entry point "main" of a program the reader made, as
// the round-trip tests write it back.

#ifndef LUMO_LANG_SPIRV_READER_WRITE_MAIN_TEST_HELPER_H_
#define LUMO_LANG_SPIRV_READER_WRITE_MAIN_TEST_HELPER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::spirv::reader::test {

/// The writer's SPIR-V of entry point "main" of @p program; empty with @p why set on failure.
inline std::vector<uint32_t> WriteMainEntryPoint(const Program& program, std::string* why) {
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        *why = "lower: " + lowered.Failure();
        return {};
    }
    core::ir::Module& mod = lowered.Get();
    if (auto s = core::ir::transform::SingleEntryPoint(mod, "main"); s != Success) {
        *why = "single entry point: " + s.Failure().diagnostics.Str();
        return {};
    }
    if (auto o = core::ir::transform::SubstituteOverrides(mod, {}); o != Success) {
        *why = "overrides: " + o.Failure().diagnostics.Str();
        return {};
    }
    auto generated = writer::Generate(mod, writer::Options{});
    if (generated != Success) {
        *why = "generate: " + generated.Failure().diagnostics.Str();
        return {};
    }
    return generated->spirv;
}

}  // namespace lumo::spirv::reader::test

#endif  // LUMO_LANG_SPIRV_READER_WRITE_MAIN_TEST_HELPER_H_
