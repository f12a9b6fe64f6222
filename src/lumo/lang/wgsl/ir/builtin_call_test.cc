// Tests of the WGSL builtin-call instruction.
#include "lumo/lang/wgsl/ir/builtin_call.h"

#include "lumo/lang/core/intrinsic/core_table.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/wgsl/intrinsic/table.h"

namespace lumo::wgsl::ir {
namespace {

using core::ir::IRTest;
using core::ir::Literally;

using WgslBuiltinCallTest = IRTest;

// Builds WGSL builtin calls with the IR test helper's builder `b` and checks how they differ from
// core calls of the same function. One test covers what a call reports about itself, one covers
// what its clone shares with the source call, and one covers the ban on kNone. The calls are only
// built and inspected, never lowered or validated.
TEST_F(WgslBuiltinCallTest, KindTableAndAccesses) {
    auto* call = b.Call<BuiltinCall>(vec4f(), BuiltinFn::kTextureSample, F(1));
    EXPECT_EQ(call->KindName(), "wgsl.textureSample");
    // The core call to the same function has no prefix, so "wgsl." alone tells the two apart in a
    // dump.
    EXPECT_EQ(b.Call(vec4f(), core::BuiltinFn::kTextureSample)->KindName(), "textureSample");
    EXPECT_EQ(&call->IntrinsicTable(), &wgsl::intrinsic::kData);
    EXPECT_NE(&call->IntrinsicTable(), &core::intrinsic::dialect::kData);
    EXPECT_EQ(call->BuiltinFunction(), static_cast<uint32_t>(BuiltinFn::kTextureSample));
    EXPECT_EQ(call->MemoryAccesses().Bits(),
              core::ir::Accesses(core::ir::Accesses::kLoad | core::ir::Accesses::kStore).Bits());
    EXPECT_TRUE(call->IsOrderSensitive());
    EXPECT_EQ(core::ir::Dump(mod, call), "#0 wgsl.textureSample 1.0f -> %0:vec4<f32>\n");
}

TEST_F(WgslBuiltinCallTest, CloneClonesItsArguments) {
    // The let stays outside the clone, so its result and the constant F(2) exercise two different
    // kinds of argument.
    auto* arg = b.Let("arg", F(1));
    auto* call = b.Call<BuiltinCall>(f32(), BuiltinFn::kAbs, arg, F(2));
    call->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{f32()});
    core::ir::CloneContext ctx(mod);
    auto* copy = call->Clone(ctx)->As<BuiltinCall>();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Func(), BuiltinFn::kAbs);
    // An argument defined outside the cloned region is cloned, not shared: a fresh detached result.
    auto* cloned_arg = copy->Args()[0]->As<core::ir::InstructionResult>();
    ASSERT_NE(cloned_arg, nullptr);
    EXPECT_NE(cloned_arg, arg->Result());
    EXPECT_EQ(cloned_arg->Instruction(), nullptr);
    // This compares pointers: it holds only if the clone keeps the very constant that F(2) yields
    // here.
    EXPECT_EQ(copy->Args()[1], F(2));
    // Template parameters are set after construction, so cloning the constructor's arguments alone
    // would lose them.
    EXPECT_EQ(copy->ExplicitTemplateParams().Length(), 1u);
}

TEST_F(WgslBuiltinCallTest, NoneIsAnInternalError) {
    EXPECT_DEATH(b.Call<BuiltinCall>(f32(), BuiltinFn::kNone),
                 Literally("LUMO_ASSERT(fn != BuiltinFn::kNone)"));
}

}  // namespace
}  // namespace lumo::wgsl::ir
