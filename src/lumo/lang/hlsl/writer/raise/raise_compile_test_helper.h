// Test-only: prints a module that a raise pass has produced and compiles it with glslang's HLSL
// front end (or runs it on lavapipe), so a pass test also shows that the printed form of its
// output is accepted and computes what WGSL says.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_RAISE_COMPILE_TEST_HELPER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_RAISE_COMPILE_TEST_HELPER_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/dialect_calls_test_util.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/remove_terminator_args.h"
#include "lumo/lang/core/ir/transform/rename_conflicts.h"
#include "lumo/lang/core/ir/transform/value_to_let.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/hlsl/writer/printer/printer.h"
#include "lumo/lang/hlsl/writer/raise/decompose_storage_access.h"
#include "lumo/lang/hlsl/writer/raise/promote_initializers.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::hlsl::writer::raise {

/// Checks that every HLSL dialect call of @p mod fits the dialect's intrinsic table, runs the last
/// raise steps the printer relies on (core.RemoveTerminatorArgs, core.RenameConflicts,
/// core.ValueToLet, hlsl.PromoteInitializers) over @p mod, prints it and
/// compiles every entry point with glslang, validating the SPIR-V. A module without an entry point
/// first gets an empty compute entry point "main".
inline void ExpectPrintedHlslCompiles(core::ir::Module& mod) {
    bool has_entry_point = false;
    for (auto* fn : mod.functions) {
        has_entry_point = has_entry_point || fn->IsEntryPoint();
    }
    if (!has_entry_point) {
        core::ir::Builder b(mod);
        auto* main = b.Function("main", mod.Types().Get<core::type::Void>(),
                                core::ir::Function::PipelineStage::kCompute);
        main->SetWorkgroupSize(b.Constant(core::u32(1)), b.Constant(core::u32(1)),
                               b.Constant(core::u32(1)));
        b.Append(main->Block(), [&] { b.Return(main); });
    }
    // Every HLSL call a pass made fits an overload of the dialect's intrinsic table.
    for (const std::string& unfit : core::intrinsic::test::UnfitDialectCalls(mod)) {
        ADD_FAILURE() << unfit;
    }
    ASSERT_EQ(core::ir::transform::RemoveTerminatorArgs(mod), Success);
    ASSERT_EQ(core::ir::transform::RenameConflicts(mod), Success);
    core::ir::transform::ValueToLetConfig value_to_let;
    value_to_let.replace_pointer_lets = true;
    ASSERT_EQ(core::ir::transform::ValueToLet(mod, value_to_let), Success);
    ASSERT_EQ(PromoteInitializers(mod), Success);
    auto printed = writer::Print(mod, {});
    ASSERT_EQ(printed, Success);
    for (const auto& ep : printed->entry_points) {
        test::HlslStage stage = test::HlslStage::kCompute;
        switch (ep.stage) {
            case PipelineStage::kVertex:
                stage = test::HlslStage::kVertex;
                break;
            case PipelineStage::kFragment:
                stage = test::HlslStage::kFragment;
                break;
            case PipelineStage::kCompute:
                stage = test::HlslStage::kCompute;
                break;
        }
        auto compiled = test::CompileHlsl(printed->hlsl, stage, ep.name);
        EXPECT_EQ(compiled.error, "") << printed->hlsl;
    }
}

/// @returns @p wgsl lowered to IR, or nothing (with a failure recorded).
inline std::optional<core::ir::Module> LowerWgsl(const char* wgsl) {
    Source::File file("test.wgsl", wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    if (!program.IsValid()) {
        ADD_FAILURE() << "invalid WGSL:\n" << wgsl;
        return std::nullopt;
    }
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        ADD_FAILURE() << lowered.Failure();
        return std::nullopt;
    }
    return std::move(lowered.Get());
}

/// Replaces each bitcast of @p mod between 32-bit scalars or vectors by the HLSL asuint, asint
/// or asfloat call (what hlsl.BuiltinPolyfill does for them), so that buffer accesses print.
inline void BitcastsToHlslCalls(core::ir::Module& mod) {
    Vector<core::ir::Bitcast*, 8> bitcasts;
    for (core::ir::Instruction* inst : mod.Instructions()) {
        if (auto* bitcast = inst->As<core::ir::Bitcast>()) {
            bitcasts.Push(bitcast);
        }
    }
    core::ir::Builder b(mod);
    for (core::ir::Bitcast* bitcast : bitcasts) {
        const core::type::Type* el = bitcast->Result()->Type()->DeepestElement();
        BuiltinFn fn = el->Is<core::type::F32>()   ? BuiltinFn::kAsfloat
                       : el->Is<core::type::I32>() ? BuiltinFn::kAsint
                                                   : BuiltinFn::kAsuint;
        core::ir::Value* value = bitcast->Operands()[0];
        auto* call = b.Call<hlsl::ir::BuiltinCall>(bitcast->DetachResult(), fn, value);
        call->InsertBefore(bitcast);
        bitcast->Destroy();
    }
}

/// Decomposes the storage buffers of @p mod (a compute entry point "main" whose storage buffers
/// are bound at group 0, bindings 0, 1, ...), runs the last raise steps, prints it and runs it
/// once with @p buffers, which then hold what the shader left there.
/// @returns the failing step, or an empty string; sets @p skip_reason without a Vulkan device.
inline std::string RunPrintedCompute(core::ir::Module& mod,
                                     std::vector<std::vector<uint32_t>>& buffers,
                                     std::string* skip_reason) {
    if (DecomposeStorageAccess(mod) != Success) {
        return "hlsl.DecomposeStorageAccess failed";
    }
    BitcastsToHlslCalls(mod);
    if (core::ir::transform::RenameConflicts(mod) != Success ||
        core::ir::transform::ValueToLet(mod, {/*replace_pointer_lets=*/true}) != Success ||
        PromoteInitializers(mod) != Success) {
        return "a raise step failed";
    }
    auto printed = writer::Print(mod, {});
    if (printed != Success) {
        return "the printer failed";
    }
    test::HlslComputeJob job;
    job.hlsl = printed->hlsl;
    job.buffers = buffers;
    std::string error = test::RunHlslCompute(job, skip_reason);
    buffers = job.buffers;
    return error.empty() ? error : error + "\n" + printed->hlsl;
}

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_RAISE_COMPILE_TEST_HELPER_H_
