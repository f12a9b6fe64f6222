// The core passes that prepare IR for writers printing expressions where they are used, run over
// every conformance case expected to compile: each entry point is lowered, cut out, given its
// override defaults and workgroup zeroing, then generated as it is and after core.
// RemoveContinueInSwitch, core.RemoveTerminatorArgs, core.RenameConflicts and core.ValueToLet.
// An entry point whose SPIR-V passes spirv-val without the passes must pass it with them too, and
// the passes must leave no value passed through control flow.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/control_instruction.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/multi_in_block.h"
#include "lumo/lang/core/ir/return.h"
#include "lumo/lang/core/ir/terminator.h"
#include "lumo/lang/core/ir/transform/remove_continue_in_switch.h"
#include "lumo/lang/core/ir/transform/remove_terminator_args.h"
#include "lumo/lang/core/ir/transform/rename_conflicts.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/core/ir/transform/value_to_let.h"
#include "lumo/lang/core/ir/transform/zero_init_workgroup_memory.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/reader/writer_sweep.h"

namespace lumo::spirv::writer {
namespace {

using wgsl::reader::test::kConformanceSlices;

/// @returns true when nothing in @p ir passes values through control flow.
bool PassesNoValuesThroughControlFlow(core::ir::Module& ir) {
    for (core::ir::Instruction* inst : ir.Instructions()) {
        if (auto* ctrl = inst->As<core::ir::ControlInstruction>()) {
            if (!ctrl->Results().IsEmpty()) {
                return false;
            }
            bool params = false;
            ctrl->VisitBlocks([&](core::ir::Block* block) {
                if (auto* multi = block->As<core::ir::MultiInBlock>()) {
                    params = params || !multi->Params().IsEmpty();
                }
            });
            if (params) {
                return false;
            }
        } else if (auto* t = inst->As<core::ir::Terminator>()) {
            if (!t->Is<core::ir::Return>() && !t->Args().IsEmpty()) {
                return false;
            }
        }
    }
    return true;
}

/// Lowers @p program, keeps the entry point @p name and generates it, after the passes when
/// @p with_passes. @returns "ok", or the failing step and its first message line.
std::string GenerateEntryPoint(const Program& program, const std::string& name, bool with_passes) {
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        return "lower";
    }
    core::ir::Module& ir = lowered.Get();
    if (core::ir::transform::SingleEntryPoint(ir, name) != Success ||
        core::ir::transform::SubstituteOverrides(ir, {}) != Success ||
        core::ir::transform::ZeroInitWorkgroupMemory(ir) != Success) {
        return "prepare";
    }
    if (with_passes) {
        core::ir::transform::ValueToLetConfig lets;
        lets.replace_pointer_lets = true;
        if (core::ir::transform::RemoveContinueInSwitch(ir) != Success ||
            core::ir::transform::RemoveTerminatorArgs(ir) != Success) {
            return "passes";
        }
        if (!PassesNoValuesThroughControlFlow(ir)) {
            return "values still pass through control flow";
        }
        if (core::ir::transform::RenameConflicts(ir) != Success ||
            core::ir::transform::ValueToLet(ir, lets) != Success) {
            return "passes";
        }
    }
    Options options;
    options.disable_workgroup_init = true;
    auto generated = Generate(ir, options);
    if (generated != Success) {
        return "generate: " + generated.Failure().diagnostics.Str();
    }
    const std::string invalid = test::Validate(generated->spirv);
    return invalid.empty() ? "ok" : "spirv-val: " + invalid.substr(0, invalid.find('\n'));
}

class CorePassesWgslTest : public testing::TestWithParam<size_t> {};

TEST_P(CorePassesWgslTest, ConformanceCasesStayValidAfterThePasses) {
    const auto cases = wgsl::reader::test::ConformancePrograms(GetParam(), kConformanceSlices);
    if (cases.wgsl.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    size_t entry_points = 0;
    size_t valid = 0;
    for (size_t i = 0; i < cases.wgsl.size(); i++) {
        Source::File file("case.wgsl", cases.wgsl[i]);
        wgsl::reader::Options parse_options;
        parse_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
        Program program = wgsl::reader::Parse(&file, parse_options);
        if (!program.IsValid()) {
            continue;
        }
        auto names = wgsl::reader::ProgramToLoweredIR(program);
        if (names != Success) {
            continue;
        }
        for (core::ir::Function* fn : names.Get().functions) {
            if (!fn->IsEntryPoint()) {
                continue;
            }
            const std::string name = names.Get().GetName(fn).Name();
            if (GenerateEntryPoint(program, name, /*with_passes=*/false) != "ok") {
                continue;
            }
            entry_points++;
            const std::string with = GenerateEntryPoint(program, name, /*with_passes=*/true);
            if (with == "ok") {
                valid++;
            } else {
                ADD_FAILURE() << cases.what[i] << ": " << name << ": " << with;
            }
        }
    }
    std::printf("  slice %zu: %zu of %zu entry points valid after the passes\n", GetParam(), valid,
                entry_points);
    // More than 1000 in the whole suite: more than its share of them in every slice.
    EXPECT_GT(entry_points * kConformanceSlices, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Slices, CorePassesWgslTest, testing::Range<size_t>(0, kConformanceSlices));

}  // namespace
}  // namespace lumo::spirv::writer
