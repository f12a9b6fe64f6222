// Execution checks of the core passes that prepare IR for writers printing expressions where they
// are used (core.RemoveContinueInSwitch, core.RemoveTerminatorArgs, core.RenameConflicts,
// core.ValueToLet with replace_pointer_lets): WGSL compute shaders lowered to IR, run on a real
// Vulkan device (lavapipe) once as they are and once after the passes; both runs must leave the
// expected buffers.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/multi_in_block.h"
#include "lumo/lang/core/ir/return.h"
#include "lumo/lang/core/ir/terminator.h"
#include "lumo/lang/core/ir/transform/remove_continue_in_switch.h"
#include "lumo/lang/core/ir/transform/remove_terminator_args.h"
#include "lumo/lang/core/ir/transform/rename_conflicts.h"
#include "lumo/lang/core/ir/transform/value_to_let.h"
#include "lumo/lang/core/ir/transform/zero_init_workgroup_memory.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/vulkan_harness_environment_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::spirv::writer {
namespace {

/// One WGSL compute shader "main" (one workgroup): the buffers it starts with and what every
/// buffer holds afterwards.
struct PassRun {
    const char* name;
    /// True when the lowered shader passes values through control flow (results of ifs, loop
    /// block parameters), so that core.RemoveTerminatorArgs has work to do.
    bool carries_values;
    const char* wgsl;
    std::vector<std::vector<uint32_t>> buffers;
    std::vector<std::vector<uint32_t>> expected;
};

std::ostream& operator<<(std::ostream& out, const PassRun& run) {
    return out << run.name;
}

const std::vector<PassRun> kPassRuns = {
    // Values of && and || arrive as If results; `calls` counts the right operands evaluated, and
    // the last line reads `p` before a call in the right operand of || changes it.
    {"ShortCircuitValues",
     true,
     R"(@group(0) @binding(0) var<storage, read_write> buf : array<i32, 8>;
var<private> calls : i32;
var<private> p : i32;
fn bump(v : bool) -> bool {
  calls += 1;
  return v;
}
fn setp(v : i32) -> bool {
  p = v;
  return true;
}
@compute @workgroup_size(1) fn main() {
  let a = buf[0] > 0;
  let b = buf[1] > 0;
  buf[2] = select(0, 1, a && bump(b));
  buf[3] = select(0, 1, a || bump(b));
  buf[4] = select(0, 1, (b && bump(a)) || bump(true));
  buf[5] = calls;
  p = 40;
  buf[6] = p + select(0, 1, b || setp(7));
  buf[7] = p;
})",
     {{1, 0, 9, 9, 9, 9, 9, 9}},
     {{1, 0, 0, 1, 1, 2, 41, 7}}},
    // A loop whose body switches, with a continue inside the switch, and a continuing block that
    // ends in `break if`.
    {"LoopWithSwitchAndContinue",
     false,
     R"(@group(0) @binding(0) var<storage, read_write> buf : array<i32, 4>;
@compute @workgroup_size(1) fn main() {
  var i = 0;
  var sum = 0;
  loop {
    if (i >= buf[0]) {
      break;
    }
    switch (i % 3) {
      case 0: {
        sum += i;
      }
      case 1: {
        if (i > 4) {
          continue;
        }
        sum += 100;
      }
      default: {
        sum -= 1;
      }
    }
    continuing {
      i++;
      break if i > 20;
    }
  }
  buf[1] = sum;
  buf[2] = i;
  var count = 0;
  for (var j = 0; j < 10; j += 1) {
    if (j == 7) {
      break;
    }
    count += j;
  }
  buf[3] = count;
})",
     {{12, 9, 9, 9}},
     // i = 0..11: 0 + 3 + 6 + 9 = 18, 100 + 100 (i = 1, 4), -4 (i = 2, 5, 8, 11).
     {{12, 214, 12, 21}}},
    // Loads before and after stores to the same variables, and calls that store between them.
    {"LoadsAroundStores",
     false,
     R"(@group(0) @binding(0) var<storage, read_write> buf : array<i32, 8>;
var<private> p : i32;
fn swap(v : i32) -> i32 {
  let old = p;
  p = v;
  return old;
}
@compute @workgroup_size(1) fn main() {
  p = buf[0];
  let a = p;
  p = a + 1;
  buf[1] = p * 10 + a;
  buf[2] = p + swap(7) + p;
  buf[3] = swap(buf[1]) + p;
  var v = buf[0];
  let before = v;
  v = v * 2;
  buf[4] = before + v;
  buf[5] = p;
  buf[6] = buf[6] + buf[6];
  buf[0] = buf[0] + 1;
  buf[7] = buf[0];
})",
     {{3, 0, 0, 0, 0, 0, 5, 0}},
     // p = 3, a = 3, p = 4; 43; 4 + 4 + 7 = 15 (swap returns 4, then p = 7); swap(43) = 7,
     // then p = 43: 50; v: 3 + 6 = 9.
     {{4, 43, 15, 50, 9, 43, 10, 4}}},
    // Declarations named like predeclared types, access modes, address spaces and builtins.
    {"NamesOfPredeclaredThings",
     false,
     R"(@group(0) @binding(0) var<storage, read_write> buf : array<i32, 6>;
fn helper(storage : i32, array : i32) -> i32 {
  var function = storage * array;
  return function + max(storage, array);
}
@compute @workgroup_size(1) fn main() {
  let vec3 = buf[0];
  var read_write = vec3 + 1;
  let f32 = i32(vec3f(1.0, 2.0, 3.0).y);
  {
    let min = read_write * 2;
    buf[1] = vec3 + read_write + f32 + min;
  }
  var later = helper(vec3, read_write);
  buf[2] = later;
  {
    let u32 = 5;
    buf[3] = u32 + i32(max(2u, 3u));
  }
  buf[4] = i32(vec3u(1u, 2u, u32(read_write)).z);
  buf[5] = min(vec3, 1);
})",
     {{4, 0, 0, 0, 0, 0}},
     // vec3 = 4, read_write = 5, f32 = 2, min = 10: 21; 20 + 5 = 25; 8; 5; 1.
     {{4, 21, 25, 8, 5, 1}}},
    // Workgroup zeroing makes loops whose body takes a parameter; the array is read before
    // anything else writes it.
    {"WorkgroupZeroingLoops",
     true,
     R"(var<workgroup> w : array<i32, 100>;
var<workgroup> m : mat2x2<f32>;
@group(0) @binding(0) var<storage, read_write> buf : array<i32, 3>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) li : u32) {
  var total = 0;
  for (var i = 0u; i < 100u; i++) {
    total += w[i];
  }
  workgroupBarrier();
  w[li] = 5;
  workgroupBarrier();
  if (li == 0u) {
    buf[0] = total;
    buf[1] = w[0] + w[3] + w[4];
    buf[2] = i32(m[1][1]);
  }
})",
     {{9, 9, 9}},
     {{0, 10, 0}}},
};

/// @returns what in @p ir still passes values through control flow, or "" when nothing does.
std::string LeftTerminatorArgs(core::ir::Module& ir) {
    std::string out;
    for (core::ir::Instruction* inst : ir.Instructions()) {
        const std::string where = "#" + std::to_string(inst->Id()) + " " + inst->KindName();
        if (auto* ctrl = inst->As<core::ir::ControlInstruction>()) {
            if (!ctrl->Results().IsEmpty()) {
                out += where + " has results\n";
            }
            ctrl->VisitBlocks([&](core::ir::Block* block) {
                if (auto* multi = block->As<core::ir::MultiInBlock>();
                    multi != nullptr && !multi->Params().IsEmpty()) {
                    out += where + " has a block with parameters\n";
                }
            });
        } else if (auto* t = inst->As<core::ir::Terminator>()) {
            if (!t->Is<core::ir::Return>() && !t->Args().IsEmpty()) {
                out += where + " has arguments\n";
            }
        }
    }
    return out;
}

class CorePassesOnVulkanTest : public ::testing::TestWithParam<PassRun> {
  protected:
    void SetUp() override {
        std::string why;
        harness_ = test::VulkanHarnessEnvironment::Get(&why);
        if (harness_ == nullptr) {
            GTEST_SKIP() << why;
        }
    }

    /// Lowers the case's shader, zeroes its workgroup memory (as the writers' own pipelines do
    /// first) and, when @p with_passes, runs the passes under test. Then generates, validates and
    /// runs it. @returns the buffers afterwards, or nothing with a test failure.
    std::vector<std::vector<uint32_t>> RunCase(bool with_passes) {
        const PassRun& run = GetParam();
        Source::File file("run.wgsl", run.wgsl);
        Program program = wgsl::reader::Parse(&file);
        EXPECT_TRUE(program.IsValid()) << program.Diagnostics().Str();
        if (!program.IsValid()) {
            return {};
        }
        auto lowered = wgsl::reader::ProgramToLoweredIR(program);
        EXPECT_EQ(lowered, Success) << lowered.Failure();
        if (lowered != Success) {
            return {};
        }
        core::ir::Module& ir = lowered.Get();
        EXPECT_EQ(core::ir::transform::ZeroInitWorkgroupMemory(ir), Success);
        if (with_passes) {
            core::ir::transform::ValueToLetConfig lets;
            lets.replace_pointer_lets = true;
            EXPECT_EQ(core::ir::transform::RemoveContinueInSwitch(ir), Success);
            EXPECT_EQ(LeftTerminatorArgs(ir).empty(), !run.carries_values);
            EXPECT_EQ(core::ir::transform::RemoveTerminatorArgs(ir), Success);
            EXPECT_EQ(LeftTerminatorArgs(ir), "");
            EXPECT_EQ(core::ir::transform::RenameConflicts(ir), Success);
            EXPECT_EQ(core::ir::transform::ValueToLet(ir, lets), Success);
        }
        Options options;
        options.disable_workgroup_init = true;
        auto generated = Generate(ir, options);
        EXPECT_EQ(generated, Success) << generated.Failure();
        if (generated != Success) {
            return {};
        }
        const std::string invalid = test::Validate(generated->spirv);
        EXPECT_EQ(invalid, "") << test::Disassemble(generated->spirv);
        if (!invalid.empty()) {
            return {};
        }
        test::ComputeJob job;
        job.spirv = generated->spirv;
        job.buffers = run.buffers;
        const std::string failed = harness_->Run(job);
        EXPECT_EQ(failed, "") << test::Disassemble(generated->spirv);
        if (!failed.empty()) {
            return {};
        }
        return job.buffers;
    }

    test::VulkanComputeHarness* harness_ = nullptr;
};

TEST_P(CorePassesOnVulkanTest, BuffersAreTheSameWithAndWithoutThePasses) {
    const PassRun& run = GetParam();
    const std::vector<std::vector<uint32_t>> without = RunCase(/*with_passes=*/false);
    const std::vector<std::vector<uint32_t>> with = RunCase(/*with_passes=*/true);
    EXPECT_EQ(without, run.expected) << "without the passes";
    EXPECT_EQ(with, run.expected) << "after the passes";
}

INSTANTIATE_TEST_SUITE_P(,
                         CorePassesOnVulkanTest,
                         ::testing::ValuesIn(kPassRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumo::spirv::writer
