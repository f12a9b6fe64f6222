// ZeroInitWorkgroupMemory checked on a real device: with the SPIR-V writer's own zeroing off, 64
// workgroups that read their workgroup variables before filling them with 0xDEADBEEF read only
// zeros after the transform. A control run without the transform must read stale values, else the
// device cannot show the fault and the test says so.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/vulkan_harness_environment_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/transform/zero_init_workgroup_memory.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::ast::transform {
namespace {

constexpr uint32_t kZeroInitWorkgroups = 64;
/// Words each workgroup writes: s, n, then the 32 elements of a.
constexpr uint32_t kZeroInitWordsPerGroup = 34;

/// Each workgroup records what its variables hold on entry, waits for every invocation, then
/// leaves 0xDEADBEEF in all of them for whichever workgroup next gets the same memory.
constexpr const char* kZeroInitConstantSize = R"(
var<workgroup> s : u32;
var<workgroup> n : atomic<u32>;
var<workgroup> a : array<array<u32, 4>, 8>;
@group(0) @binding(0) var<storage, read_write> seen : array<u32>;

@compute @workgroup_size(16)
fn main(@builtin(local_invocation_index) li : u32, @builtin(workgroup_id) wid : vec3<u32>) {
  let base = wid.x * 34u;
  if (li == 0u) {
    seen[base] = s;
    seen[base + 1u] = atomicLoad(&n);
  }
  for (var k = li; k < 32u; k += 16u) {
    seen[base + 2u + k] = a[k / 4u][k % 4u];
  }
  workgroupBarrier();
  if (li == 0u) {
    s = 0xDEADBEEFu;
    atomicStore(&n, 0xDEADBEEFu);
  }
  for (var k = li; k < 32u; k += 16u) {
    a[k / 4u][k % 4u] = 0xDEADBEEFu;
  }
}
)";

/// The same with an override dimension: 8 x o x 2 = 32 invocations, so the zeroing loops stride
/// by a computed count.
constexpr const char* kZeroInitOverrideSize = R"(
override o : i32 = 2;
var<workgroup> s : u32;
var<workgroup> n : atomic<u32>;
var<workgroup> a : array<array<u32, 4>, 8>;
@group(0) @binding(0) var<storage, read_write> seen : array<u32>;

@compute @workgroup_size(8, o, 2)
fn main(@builtin(local_invocation_index) li : u32, @builtin(workgroup_id) wid : vec3<u32>) {
  let base = wid.x * 34u;
  let count = 16u * u32(o);
  if (li == 0u) {
    seen[base] = s;
    seen[base + 1u] = atomicLoad(&n);
  }
  for (var k = li; k < 32u; k += count) {
    seen[base + 2u + k] = a[k / 4u][k % 4u];
  }
  workgroupBarrier();
  if (li == 0u) {
    s = 0xDEADBEEFu;
    atomicStore(&n, 0xDEADBEEFu);
  }
  for (var k = li; k < 32u; k += count) {
    a[k / 4u][k % 4u] = 0xDEADBEEFu;
  }
}
)";

class ZeroInitWorkgroupMemoryVulkanTest : public ::testing::TestWithParam<const char*> {
  protected:
    // The binary's one harness (creating a device with the validation layer is the slow part).
    static void SetUpTestSuite() {
        harness_ = spirv::writer::test::VulkanHarnessEnvironment::Get(&why_);
    }

    /// Dispatches 64 workgroups of @p program with the writer's workgroup zeroing off; the words
    /// the shader recorded, or a failure in @p failure.
    static std::vector<uint32_t> Dispatch(const Program& program, std::string* failure) {
        auto lowered = wgsl::reader::ProgramToLoweredIR(program);
        if (lowered != Success) {
            *failure = "lowering failed: " + lowered.Failure();
            return {};
        }
        core::ir::Module& ir = lowered.Get();
        if (auto substituted = core::ir::transform::SubstituteOverrides(ir, {});
            substituted != Success) {
            std::ostringstream reason;
            reason << substituted.Failure();
            *failure = "override substitution failed: " + reason.str();
            return {};
        }
        spirv::writer::Options options;
        options.disable_workgroup_init = true;
        auto generated = spirv::writer::Generate(ir, options);
        if (generated != Success) {
            std::ostringstream reason;
            reason << generated.Failure();
            *failure = "SPIR-V generation failed: " + reason.str();
            return {};
        }
        const std::string invalid = spirv::writer::test::Validate(generated->spirv);
        if (!invalid.empty()) {
            *failure = "spirv-val: " + invalid;
            return {};
        }
        spirv::writer::test::ComputeJob job;
        job.spirv = generated->spirv;
        job.entry_point = "main";
        job.groups = {kZeroInitWorkgroups, 1, 1};
        job.buffers = {
            std::vector<uint32_t>(kZeroInitWorkgroups * kZeroInitWordsPerGroup, 0x12345678u)};
        const std::string failed = harness_->Run(job);
        if (!failed.empty()) {
            *failure = "dispatch failed: " + failed;
            return {};
        }
        return std::move(job.buffers[0]);
    }

    static inline spirv::writer::test::VulkanComputeHarness* harness_ = nullptr;
    static inline std::string why_;
};

TEST_P(ZeroInitWorkgroupMemoryVulkanTest, EveryWorkgroupReadsZeros) {
    if (harness_ == nullptr) {
        GTEST_SKIP() << (why_.empty() ? "no Vulkan device" : why_);
    }
    test::ParsedProgram in = test::ParseAndResolve(GetParam());
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();

    Manager manager;
    manager.Add<ZeroInitWorkgroupMemory>();
    DataMap inputs;
    DataMap outputs;
    Program zeroed = manager.Run(in.program, inputs, outputs);
    ASSERT_TRUE(zeroed.IsValid()) << zeroed.Diagnostics().Str();
    ASSERT_EQ(test::CheckOutput(zeroed), "");

    std::string failure;
    const std::vector<uint32_t> after = Dispatch(zeroed, &failure);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(after, std::vector<uint32_t>(kZeroInitWorkgroups * kZeroInitWordsPerGroup, 0u));

    // The control: without the transform some workgroup must see what another left behind.
    const std::vector<uint32_t> control = Dispatch(in.program, &failure);
    ASSERT_EQ(failure, "");
    size_t stale = 0;
    for (uint32_t word : control) {
        stale += word != 0 ? 1 : 0;
    }
    if (stale == 0) {
        GTEST_SKIP() << "the device zeroes workgroup memory itself: it cannot show the fault";
    }
    std::printf("control run without the transform: %zu of %zu words stale\n", stale,
                control.size());
}

INSTANTIATE_TEST_SUITE_P(,
                         ZeroInitWorkgroupMemoryVulkanTest,
                         ::testing::Values(kZeroInitConstantSize, kZeroInitOverrideSize),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("ConstantSize")
                                                    : std::string("OverrideSize");
                         });

}  // namespace
}  // namespace lumo::ast::transform
