// Test-only: prints a module that a raise pass has produced and compiles it with glslang's HLSL
// front end, so a pass test also shows that the printed form of its output is accepted.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_RAISE_COMPILE_TEST_HELPER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_RAISE_COMPILE_TEST_HELPER_H_

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/rename_conflicts.h"
#include "lumo/lang/core/ir/transform/value_to_let.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/hlsl/writer/printer/printer.h"
#include "lumo/lang/hlsl/writer/raise/promote_initializers.h"

namespace lumo::hlsl::writer::raise {

/// Runs the last raise steps the printer relies on (core.RenameConflicts, core.ValueToLet,
/// hlsl.PromoteInitializers)
/// over @p mod, prints it and compiles every entry point with glslang, validating the SPIR-V. A
/// module without an entry point first gets an empty compute entry point "main".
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

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_RAISE_COMPILE_TEST_HELPER_H_
