// Test-only: the SPIR-V writer's sweep over the conformance cases, run once per slice and process
// for every test of the slice that reads it (the sweep's own and the digest test's).
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_CONFORMANCE_SWEEP_TEST_HELPER_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_CONFORMANCE_SWEEP_TEST_HELPER_H_

#include <cstddef>
#include <vector>

#include "lumo/lang/wgsl/reader/writer_sweep.h"

namespace lumo::spirv::writer::test {

/// The SPIR-V writer under every option row (its words must pass spirv-val); the first row, the
/// default options, keeps each entry point's words where the program lowered again gave the same.
const wgsl::reader::test::WriterSweep& SpirvSweep();

/// SpirvSweep()'s results over @p cases, conformance slice @p slice, swept the first time a test
/// asks for them.
const std::vector<wgsl::reader::test::SweepResult>& ConformanceSliceResults(
    size_t slice,
    const wgsl::reader::test::SweepPrograms& cases);

}  // namespace lumo::spirv::writer::test

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_CONFORMANCE_SWEEP_TEST_HELPER_H_
