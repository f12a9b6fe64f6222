// Tests of the SPIR-V dialect's builtin functions, builtin calls and literal operands.
#include "lumo/lang/spirv/ir/builtin_call.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/spirv/ir/literal_operand.h"

namespace lumo::spirv::ir {
namespace {

using core::ir::Accesses;
using core::ir::IRTest;
using core::ir::Literally;

TEST(SpirvBuiltinFnTest, NamesInValueOrder) {
    // Every value with its name, in order: a shifted or missing enumerator changes the text.
    std::string all;
    // Runs two past the last builtin, 92: value 93 is kNone and 94 is no enumerator at all, which
    // covers both fallback names. A new builtin moves this bound, the expected text and the access
    // string below.
    for (uint32_t i = 0; i < 95; i++) {
        all += std::to_string(i) + "=" + ToString(static_cast<BuiltinFn>(i)) + " ";
    }
    EXPECT_EQ(all,
              "0=array_length 1=atomic_load 2=atomic_store 3=atomic_exchange "
              "4=atomic_compare_exchange 5=atomic_i_add 6=atomic_i_sub 7=atomic_s_max "
              "8=atomic_s_min 9=atomic_u_max 10=atomic_u_min 11=atomic_and 12=atomic_or "
              "13=atomic_xor 14=atomic_i_increment 15=atomic_i_decrement 16=dot "
              "17=image_dref_gather 18=image_fetch 19=image_gather 20=image_query_size "
              "21=image_query_size_lod 22=image_query_levels 23=image_query_samples "
              "24=image_read 25=image_sample_implicit_lod 26=image_sample_explicit_lod "
              "27=image_sample_dref_implicit_lod 28=image_sample_dref_explicit_lod "
              "29=image_write 30=matrix_times_matrix 31=matrix_times_scalar "
              "32=matrix_times_vector 33=sampled_image 34=select 35=vector_times_matrix "
              "36=vector_times_scalar 37=normalize 38=inverse 39=sign 40=abs 41=s_max 42=s_min "
              "43=s_clamp 44=u_max 45=u_min 46=u_clamp 47=find_i_lsb 48=find_s_msb "
              "49=find_u_msb 50=refract 51=reflect 52=face_forward 53=ldexp 54=modf 55=frexp "
              "56=bit_count 57=bit_field_insert 58=bit_field_s_extract 59=bit_field_u_extract "
              "60=add 61=sub 62=mul 63=s_div 64=s_mod 65=s_greater_than "
              "66=s_greater_than_equal 67=s_less_than 68=s_less_than_equal 69=u_greater_than "
              "70=u_greater_than_equal 71=u_less_than 72=u_less_than_equal 73=convert_f_to_s "
              "74=convert_s_to_f 75=convert_u_to_f 76=bitwise_and 77=bitwise_or 78=bitwise_xor "
              "79=equal 80=not_equal 81=shift_left_logical 82=shift_right_logical "
              "83=shift_right_arithmetic 84=not 85=s_negate 86=f_mod 87=outer_product 88=s_dot "
              "89=u_dot 90=cooperative_matrix_load 91=cooperative_matrix_store "
              "92=cooperative_matrix_mul_add 93=<none> 94=<unknown> ");
    // The text above is made from numbers only. These two checks tie enumerators to their numbers,
    // one in the image group and one in the conversions.
    EXPECT_EQ(static_cast<uint32_t>(BuiltinFn::kImageSampleDrefImplicitLod), 27u);
    EXPECT_EQ(static_cast<uint32_t>(BuiltinFn::kConvertFToS), 73u);
}

// Encodes the effects of all values as one string, so a change to any builtin shows up as a single
// differing letter at that builtin's index.
TEST(SpirvBuiltinFnTest, MemoryAccesses) {
    // One letter per value: n none, l load, s store, b both.
    std::string kinds;
    for (uint32_t i = 0; i < 95; i++) {
        Accesses a = MemoryAccessesOf(static_cast<BuiltinFn>(i));
        bool load = a.Contains(Accesses::kLoad);
        bool store = a.Contains(Accesses::kStore);
        kinds += load ? (store ? 'b' : 'l') : (store ? 's' : 'n');
    }
    // The position in the string is the enum value. Index 1, atomic_load, is l; 2 to 15, the other
    // atomics including atomic_store, are b; 29, image_write, is s. Less obvious are 33,
    // sampled_image, which counts as a load, and 54 and 55, modf and frexp, which count as stores.
    // kNone and the value above it have no effects.
    EXPECT_EQ(kinds,
              "nlbbbbbbbbbbbbbbnlllnnnnlllllsnnnlnnnnnnnnnnnnnnnn"  // 0-49
              "nnnnssnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnlsnnn");     // 50-94
}

using SpirvBuiltinCallTest = IRTest;

// Building a call does not resolve an overload, so the arguments here need not fit the builtin:
// image_write gets two plain u32 values.
TEST_F(SpirvBuiltinCallTest, KindAccessesAndFunction) {
    auto* call = b.Call<BuiltinCall>(u32(), BuiltinFn::kImageWrite, U(1), U(2));
    EXPECT_EQ(call->KindName(), "spirv.image_write");
    EXPECT_EQ(call->Func(), BuiltinFn::kImageWrite);
    EXPECT_EQ(call->BuiltinFunction(), 29u);
    // Every operand of this call is an argument, so the arguments start at operand 0.
    EXPECT_EQ(call->FirstArgumentIndex(), 0u);
    EXPECT_EQ(call->Args().Length(), 2u);
    EXPECT_EQ(call->MemoryAccesses(), Accesses(Accesses::kStore));
    EXPECT_TRUE(call->Is<core::ir::BuiltinCall>());

    // An atomic store reports a load as well, so a pass that asks only about loads still sees it
    // as touching memory.
    auto* atomic = b.Call<BuiltinCall>(u32(), BuiltinFn::kAtomicStore, U(1));
    EXPECT_EQ(atomic->MemoryAccesses(), Accesses(Accesses::kLoad | Accesses::kStore));
    auto* query = b.Call<BuiltinCall>(u32(), BuiltinFn::kArrayLength, U(1));
    EXPECT_TRUE(query->MemoryAccesses().IsEmpty());
    // Of the three cooperative matrix builtins only the load and the store touch memory; the
    // multiplication works on values and must stay free of accesses.
    auto* mul_add = b.Call<BuiltinCall>(u32(), BuiltinFn::kCooperativeMatrixMulAdd, U(1));
    EXPECT_TRUE(mul_add->MemoryAccesses().IsEmpty());
    EXPECT_EQ(core::ir::Dump(mod, call), "#0 spirv.image_write 1u, 2u -> %0:u32\n");
}

// Uses one argument of each kind that remapping treats differently: a value left uncloned, a value
// cloned beforehand, and a literal operand.
TEST_F(SpirvBuiltinCallTest, CloneRemapsArgumentsAndKeepsTemplateParams) {
    auto* outside = b.Let("outside", F(1));
    auto* cloned_before = b.Let("cloned_before", F(2));
    auto* literal = mod.CreateValue<LiteralOperand>(mod.constant_values.Get(core::u32(4)));
    auto* call = b.Call<BuiltinCall>(f32(), BuiltinFn::kAbs, outside, cloned_before, literal);
    // The parameter is i32 while the result is f32, so a copy that took its template parameter
    // from the result type would be caught.
    call->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{i32()});

    core::ir::CloneContext ctx(mod);
    // Must run before the call is cloned. Remapping only looks up clones the context already
    // knows, so in the other order this argument would keep pointing at the original let.
    auto* cloned_let = ctx.Clone(cloned_before);
    auto* copy = call->Clone(ctx)->As<BuiltinCall>();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, call);
    // Ids grow as instructions are created, so a larger id shows the copy was given a fresh one
    // and did not inherit the original's.
    EXPECT_GT(copy->Id(), call->Id());
    // Cloning does not insert: placing the copy in a block is up to the caller.
    EXPECT_EQ(copy->Block(), nullptr);
    EXPECT_EQ(copy->Func(), BuiltinFn::kAbs);
    EXPECT_NE(copy->Result(), call->Result());
    EXPECT_EQ(copy->Result()->Type(), f32());
    // An argument not cloned before stays itself; one cloned before maps to its clone; a literal
    // operand is shared.
    EXPECT_EQ(copy->Args()[0], outside->Result());
    EXPECT_EQ(copy->Args()[1], cloned_let->Result());
    EXPECT_EQ(copy->Args()[2], literal);
    ASSERT_EQ(copy->ExplicitTemplateParams().Length(), 1u);
    EXPECT_EQ(copy->ExplicitTemplateParams()[0], i32());
}

// Being a Constant lets a literal operand go wherever a constant is accepted, and cloning to
// itself means a cloned call shares it with the original instead of gaining a second operand.
TEST_F(SpirvBuiltinCallTest, LiteralOperandIsAConstantThatClonesToItself) {
    auto* literal = mod.CreateValue<LiteralOperand>(mod.constant_values.Get(core::u32(2)));
    EXPECT_TRUE(literal->Is<core::ir::Constant>());
    EXPECT_EQ(literal->Type(), u32());
    core::ir::CloneContext ctx(mod);
    EXPECT_EQ(literal->Clone(ctx), literal);
}

TEST_F(SpirvBuiltinCallTest, NoneIsAnInternalError) {
    // The expected text of a death test is a regular expression, in which the parentheses of the
    // message would form a group. Literally is applied so that the assertion text is matched as
    // written.
    EXPECT_DEATH(b.Call<BuiltinCall>(f32(), BuiltinFn::kNone),
                 Literally("LUMO_ASSERT(func != BuiltinFn::kNone)"));
}

}  // namespace
}  // namespace lumo::spirv::ir
