// Tests of the HLSL dialect's instructions: kind names, operand layouts, memory effects, flags,
// creation through the builder and cloning.
#include <string>

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/ir/ternary.h"

namespace lumo::hlsl::ir {
namespace {

using core::ir::Accesses;
using core::ir::Literally;

using HlslInstructionsTest = core::ir::IRTest;

// Free calls and the ternary carry the "hlsl." prefix, while a method call's kind name is the bare
// method name.
TEST_F(HlslInstructionsTest, KindNames) {
    EXPECT_EQ(b.Call<BuiltinCall>(u32(), BuiltinFn::kMul, U(1), U(2))->KindName(), "hlsl.mul");
    auto* object = b.FunctionParam("t", u32());
    EXPECT_EQ(
        b.MemberCall<MemberBuiltinCall>(u32(), BuiltinFn::kGetDimensions, object, U(0))->KindName(),
        "GetDimensions");
    // The ternary's operands are ordered false value, true value, condition, unlike the order of a
    // conditional expression in source text.
    Vector<core::ir::Value*, 3> args{F(0), F(1), b.Constant(true)};
    auto* ternary = mod.CreateInstruction<Ternary>(b.InstructionResult(f32()), args);
    EXPECT_EQ(ternary->KindName(), "hlsl.ternary");
}

// Transforms rewrite calls through their values' uses: replacing a value must land in the operand
// that holds it and leave the others, so a method's object, its arguments and the ternary's
// branches and condition each stay in their place.
TEST_F(HlslInstructionsTest, ReplacingAValueRewritesOnlyItsOperand) {
    // A call without arguments has to report an empty list.
    auto* none = b.Call<BuiltinCall>(u32(), BuiltinFn::kWaveGetLaneCount);
    EXPECT_TRUE(none->Args().IsEmpty());

    // The object is a plain u32 parameter. Creating the call does not check operand types against
    // the table, so these tests need no real buffer.
    auto* object = b.FunctionParam("buf", u32());
    auto* offset = b.FunctionParam("offset", u32());
    auto* load = b.MemberCall<MemberBuiltinCall>(u32(), BuiltinFn::kLoad, object, offset);
    auto* other_object = b.FunctionParam("other_buf", u32());
    // The object and the arguments are operands of one instruction but are read through separate
    // accessors. Args() leaves the object out, so its length is 1 here and index 0 is the offset.
    object->ReplaceAllUsesWith(other_object);
    EXPECT_EQ(load->Object(), other_object);
    ASSERT_EQ(load->Args().Length(), 1u);
    EXPECT_EQ(load->Args()[0], offset);
    // The use has moved to the new object; one left behind on the old value would make it look
    // alive.
    EXPECT_FALSE(object->IsUsed());
    auto* other_offset = b.FunctionParam("other_offset", u32());
    offset->ReplaceAllUsesWith(other_offset);
    EXPECT_EQ(load->Object(), other_object);
    EXPECT_EQ(load->Args()[0], other_offset);

    auto* f = b.FunctionParam("f", f32());
    auto* t = b.FunctionParam("t", f32());
    auto* cond = b.FunctionParam("c", bool_());
    Vector<core::ir::Value*, 3> args{f, t, cond};
    auto* ternary = mod.CreateInstruction<Ternary>(b.InstructionResult(f32()), args);
    auto* other_cond = b.FunctionParam("c2", bool_());
    // The condition is the last of the three operands, so a wrong operand index would show up as a
    // changed branch.
    cond->ReplaceAllUsesWith(other_cond);
    EXPECT_EQ(ternary->Condition(), other_cond);
    EXPECT_EQ(ternary->False(), f);
    EXPECT_EQ(ternary->True(), t);
    auto* other_t = b.FunctionParam("t2", f32());
    t->ReplaceAllUsesWith(other_t);
    EXPECT_EQ(ternary->True(), other_t);
    EXPECT_EQ(ternary->False(), f);
    // Replacing operands must not disturb the link from the result back to its instruction.
    EXPECT_EQ(ternary->Result()->Instruction(), ternary);
}

// Memory accesses and order sensitivity are separate answers, and neither can be derived from the
// other: GetDimensions has no accesses but is order sensitive, while the ternary reports a load
// and a store and is not.
TEST_F(HlslInstructionsTest, MemoryAccessesAndFlags) {
    auto* store = b.Call<BuiltinCall>(void_(), BuiltinFn::kTextureStore, U(1), U(2), U(3));
    EXPECT_EQ(store->MemoryAccesses(), Accesses(Accesses::kStore));
    EXPECT_TRUE(store->IsOrderSensitive());
    auto* object = b.FunctionParam("t", u32());
    auto* dims = b.MemberCall<MemberBuiltinCall>(void_(), BuiltinFn::kGetDimensions, object);
    EXPECT_TRUE(dims->MemoryAccesses().IsEmpty());
    EXPECT_TRUE(dims->IsOrderSensitive());
    // An interlocked operation reads the old value and writes the new one, so it reports both
    // accesses.
    auto* add = b.MemberCall<MemberBuiltinCall>(void_(), BuiltinFn::kInterlockedAdd, object);
    EXPECT_EQ(add->MemoryAccesses(), Accesses(Accesses::kLoad | Accesses::kStore));

    Vector<core::ir::Value*, 3> args{F(0), F(1), b.Constant(true)};
    auto* ternary = mod.CreateInstruction<Ternary>(b.InstructionResult(f32()), args);
    EXPECT_EQ(ternary->MemoryAccesses(), Accesses(Accesses::kLoad | Accesses::kStore));
    EXPECT_FALSE(ternary->IsOrderSensitive());
}

TEST_F(HlslInstructionsTest, NoneIsAnInternalError) {
    // EXPECT_DEATH runs the statement in a child process, so the failed assertion does not end the
    // test program. It expects a regular expression, in which the parentheses of the message would
    // be special, hence Literally.
    EXPECT_DEATH(b.Call<BuiltinCall>(f32(), BuiltinFn::kNone),
                 Literally("LUMO_ASSERT(func != BuiltinFn::kNone)"));
    // The method call class has to reject kNone as well, with the same message.
    auto* object = b.FunctionParam("t", u32());
    EXPECT_DEATH(b.MemberCall<MemberBuiltinCall>(f32(), BuiltinFn::kNone, object),
                 Literally("LUMO_ASSERT(func != BuiltinFn::kNone)"));
}

TEST_F(HlslInstructionsTest, BuiltinCallCloneClonesItsOperands) {
    auto* param = b.FunctionParam("p", f32());
    auto* call = b.Call<BuiltinCall>(f32(), BuiltinFn::kSign, param);
    // Set only so that the last check can show that the copy does not take over the template
    // parameters.
    call->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{i32()});

    core::ir::CloneContext ctx(mod);
    // Read before cloning, because the clone uses it up. That the copy gets exactly this id also
    // shows that cloning the result and the argument consumes no instruction id.
    uint32_t next_id = mod.NextInstructionId();
    auto* copy = call->Clone(ctx);
    EXPECT_NE(copy, call);
    EXPECT_EQ(copy->Id(), next_id);
    // The copy belongs to no block, so whoever clones a call has to insert it.
    EXPECT_EQ(copy->Block(), nullptr);
    EXPECT_EQ(copy->Func(), BuiltinFn::kSign);
    EXPECT_NE(copy->Result(), call->Result());
    EXPECT_EQ(copy->Result()->Type(), f32());
    // The parameter lies outside what was cloned before: the call clones it.
    ASSERT_EQ(copy->Args().Length(), 1u);
    EXPECT_NE(copy->Args()[0], param);
    EXPECT_TRUE(copy->Args()[0]->Is<core::ir::FunctionParam>());
    EXPECT_TRUE(copy->ExplicitTemplateParams().IsEmpty());
}

// The object needs cloning just as the arguments do; a copy that kept the old object would still
// refer to the source's buffer.
TEST_F(HlslInstructionsTest, MemberBuiltinCallCloneClonesObjectAndArguments) {
    auto* object = b.FunctionParam("buf", u32());
    auto* offset = b.FunctionParam("offset", u32());
    auto* call = b.MemberCall<MemberBuiltinCall>(u32(), BuiltinFn::kLoad2, object, offset);
    core::ir::CloneContext ctx(mod);
    auto* copy = call->Clone(ctx);
    EXPECT_EQ(copy->Func(), BuiltinFn::kLoad2);
    EXPECT_NE(copy->Object(), object);
    // The clone of the object is recorded in the context, so another instruction cloned with the
    // same context and using this buffer gets the same copy.
    EXPECT_EQ(copy->Object(), ctx.Remap<core::ir::Value>(object));
    EXPECT_NE(copy->Args()[0], offset);
    EXPECT_EQ(copy->Block(), nullptr);
}

// Unlike the builtin calls, the ternary looks its operands up in the context and keeps those
// without a mapping, so f and cond stay shared with the source instruction.
TEST_F(HlslInstructionsTest, TernaryCloneKeepsUnmappedOperands) {
    auto* f = b.FunctionParam("f", f32());
    auto* t = b.FunctionParam("t", f32());
    auto* cond = b.FunctionParam("c", bool_());
    Vector<core::ir::Value*, 3> args{f, t, cond};
    auto* ternary = mod.CreateInstruction<Ternary>(b.InstructionResult(f32()), args);

    core::ir::CloneContext ctx(mod);
    auto* mapped_t = b.FunctionParam("t2", f32());
    // The mapping has to be in place before Clone, which reads it. Only t is mapped, so only the
    // true value changes in the copy.
    ctx.Replace(t, mapped_t);
    auto* copy = ternary->Clone(ctx);
    EXPECT_NE(copy, ternary);
    EXPECT_NE(copy->Result(), ternary->Result());
    EXPECT_EQ(copy->False(), f);
    EXPECT_EQ(copy->True(), mapped_t);
    EXPECT_EQ(copy->Condition(), cond);
    EXPECT_EQ(copy->Block(), nullptr);
    EXPECT_EQ(copy->KindName(), "hlsl.ternary");
}

TEST_F(HlslInstructionsTest, CloneWithoutOneResultIsAnInternalError) {
    auto* call = b.Call<BuiltinCall>(f32(), BuiltinFn::kSign, F(1));
    // Removing the results breaks the rule that a builtin call has exactly one, which Clone
    // depends on when it copies the result.
    call->SetResults(Vector<core::ir::InstructionResult*, 1>{});
    core::ir::CloneContext ctx(mod);
    EXPECT_DEATH(call->Clone(ctx), Literally("LUMO_ASSERT(ResultCount() == 1u)"));
}

TEST_F(HlslInstructionsTest, TypeRecords) {
    // The casts must succeed for the base classes too, so code written for core calls also handles
    // the dialect's calls. The recorded name is the fully qualified one.
    auto* call = b.Call<BuiltinCall>(f32(), BuiltinFn::kSign, F(1));
    EXPECT_TRUE(call->Is<core::ir::BuiltinCall>());
    EXPECT_TRUE(call->Is<core::ir::Call>());
    EXPECT_STREQ(call->TypeInfo().name, "lumo::hlsl::ir::BuiltinCall");
    auto* object = b.FunctionParam("t", u32());
    auto* member = b.MemberCall<MemberBuiltinCall>(f32(), BuiltinFn::kSample, object);
    EXPECT_TRUE(member->Is<core::ir::MemberBuiltinCall>());
    EXPECT_STREQ(member->TypeInfo().name, "lumo::hlsl::ir::MemberBuiltinCall");
    Vector<core::ir::Value*, 3> args{F(0), F(1), b.Constant(true)};
    auto* ternary = mod.CreateInstruction<Ternary>(b.InstructionResult(f32()), args);
    // The ternary is no builtin call: code that selects instructions by that class passes it over
    // and has to handle it separately.
    EXPECT_FALSE(ternary->Is<core::ir::BuiltinCall>());
    EXPECT_STREQ(ternary->TypeInfo().name, "lumo::hlsl::ir::Ternary");
}

}  // namespace
}  // namespace lumo::hlsl::ir
