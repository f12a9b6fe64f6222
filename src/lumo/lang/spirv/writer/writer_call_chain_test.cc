// Long call chains through the whole WGSL-to-SPIR-V path (resolve, lowering, SingleEntryPoint,
// the raise passes, Generate) on a thread with a small stack: every walk over the call graph
// keeps its own stack, so the depth of a chain costs no thread stack.

#include <pthread.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::spirv::writer {
namespace {

/// A compute entry point that calls f<length-1>, which calls f<length-2>, down to f0, which
/// reads a workgroup variable (so ZeroInitWorkgroupMemory follows the whole chain to it) and a
/// storage buffer. A second entry point is removed by SingleEntryPoint.
std::string CallChain(int length) {
    std::string wgsl =
        "var<workgroup> shared_values : array<u32, 4>;\n"
        "@group(0) @binding(0) var<storage, read_write> result : u32;\n"
        "fn f0(x : u32) -> u32 { return x + shared_values[x % 4u] + result; }\n";
    for (int i = 1; i < length; ++i) {
        wgsl += "fn f" + std::to_string(i) + "(x : u32) -> u32 { return f" + std::to_string(i - 1) +
                "(x + 1u); }\n";
    }
    wgsl += "@compute @workgroup_size(1) fn main() { result = f" + std::to_string(length - 1) +
            "(0u); }\n";
    wgsl += "@compute @workgroup_size(1) fn other() { result = 1u; }\n";
    return wgsl;
}

/// What the path produced: a failure at the first stage that failed, else the spirv-val verdict.
struct ChainOutcome {
    std::string wgsl;
    std::string failure;
    bool generated = false;
};

void* CompileChain(void* arg) {
    auto* outcome = static_cast<ChainOutcome*>(arg);
    Source::File file("chain.wgsl", outcome->wgsl);
    Program program = wgsl::reader::Parse(&file, {});
    if (!program.IsValid()) {
        outcome->failure = "resolve: " + program.Diagnostics().Str().substr(0, 300);
        return nullptr;
    }
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        outcome->failure = "lower: " + lowered.Failure().substr(0, 300);
        return nullptr;
    }
    core::ir::Module& mod = lowered.Get();
    if (auto s = core::ir::transform::SingleEntryPoint(mod, "main"); s != Success) {
        outcome->failure = "single entry point: " + s.Failure().diagnostics.Str();
        return nullptr;
    }
    auto generated = Generate(mod, Options{});
    if (generated != Success) {
        outcome->failure = "generate: " + generated.Failure().diagnostics.Str().substr(0, 300);
        return nullptr;
    }
    outcome->generated = true;
    outcome->failure = test::Validate(generated->spirv);
    return nullptr;
}

// The old recursive walks took over a kilobyte of stack per call level and overflowed a 1 MiB
// stack at a few hundred levels. The chain is held at 2,000 functions while the transitive call
// sets stay quadratic in the chain's length (each function holds all of its indirect callees).
TEST(SpirvWriterCallChainTest, LongChainGeneratesValidSpirvOnSmallStack) {
    ChainOutcome outcome;
    outcome.wgsl = CallChain(2000);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{1} << 20), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, CompileChain, &outcome), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(outcome.generated) << outcome.failure;
    EXPECT_EQ(outcome.failure, "");
}

}  // namespace
}  // namespace lumo::spirv::writer
