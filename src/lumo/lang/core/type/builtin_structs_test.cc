/*
 * Checks the structures made for modf, frexp and atomicCompareExchangeWeak by comparing them with
 * text written out by hand. The fixture holds one symbol table and one type manager, and the three
 * creation functions put their results in that manager, so within a test a later call can find
 * what an earlier one made. Layout checks turn a structure into a string of names, types, offsets,
 * size and alignment, while the other tests compare pointers, conversion ranks and the text of
 * internal compiler errors.
 */
#include "lumo/lang/core/type/builtin_structs.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::core::type {
namespace {

class BuiltinStructsTest : public testing::Test {
  protected:
    // "name { member: type @ offset, ... } size/align".
    static std::string Describe(const Struct* s) {
        // The last member also ends in a comma, so expected strings must read ", }" before the
        // size and alignment.
        std::string out = s->FriendlyName() + " {";
        for (auto* m : s->Members()) {
            out += " " + m->Name().Name() + ": " + m->Type()->FriendlyName() + " @ " +
                   std::to_string(m->Offset()) + ",";
        }
        return out + " } " + std::to_string(s->Size()) + "/" + std::to_string(s->Align());
    }

    SymbolTable symbols{GenerationID::New()};
    Manager ty;
    // The initialisers run in declaration order, so the manager must be declared above the types
    // taken from it.
    const Type* f32 = ty.Get<F32>();
    const Type* f16 = ty.Get<F16>();
    const Type* af = ty.Get<AbstractFloat>();
};

TEST_F(BuiltinStructsTest, NamesMembersAndLayouts) {
    struct Row {
        const Struct* s;
        const char* expected;
    };
    // The whole table is built in one manager before any check runs. The abstract modf row
    // therefore meets the f32 structure of the first row and must reuse it, since making a second
    // structure of that name is an internal compiler error.
    const Row rows[] = {
        {CreateModfResult(ty, symbols, f32),
         "__modf_result_f32 { fract: f32 @ 0, whole: f32 @ 4, } 8/4"},
        {CreateModfResult(ty, symbols, ty.vec3(f16)),
         "__modf_result_vec3_f16 { fract: vec3<f16> @ 0, whole: vec3<f16> @ 8, } 16/8"},
        {CreateFrexpResult(ty, symbols, f32),
         "__frexp_result_f32 { fract: f32 @ 0, exp: i32 @ 4, } 8/4"},
        {CreateFrexpResult(ty, symbols, f16),
         "__frexp_result_f16 { fract: f16 @ 0, exp: i32 @ 4, } 8/4"},
        {CreateFrexpResult(ty, symbols, ty.vec3(f32)),
         "__frexp_result_vec3_f32 { fract: vec3<f32> @ 0, exp: vec3<i32> @ 16, } 32/16"},
        {CreateFrexpResult(ty, symbols, ty.vec3(f16)),
         "__frexp_result_vec3_f16 { fract: vec3<f16> @ 0, exp: vec3<i32> @ 16, } 32/16"},
        {CreateAtomicCompareExchangeResult(ty, symbols, ty.Get<U32>()),
         "__atomic_compare_exchange_result_u32 { old_value: u32 @ 0, exchanged: bool @ 4, } 8/4"},
        {CreateAtomicCompareExchangeResult(ty, symbols, ty.Get<I32>()),
         "__atomic_compare_exchange_result_i32 { old_value: i32 @ 0, exchanged: bool @ 4, } 8/4"},
        // Abstract members have no size: both sit at offset 0, alignment counts as 1.
        {CreateModfResult(ty, symbols, af),
         "__modf_result_abstract { fract: abstract-float @ 0, whole: abstract-float @ 0, } 0/1"},
        {CreateFrexpResult(ty, symbols, ty.vec4(af)),
         "__frexp_result_vec4_abstract { fract: vec4<abstract-float> @ 0, "
         "exp: vec4<abstract-int> @ 0, } 0/1"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Describe(row.s), row.expected);
        EXPECT_TRUE(row.s->IsInternal());
    }
}

TEST_F(BuiltinStructsTest, MadeOncePerManager) {
    auto* first = CreateModfResult(ty, symbols, f32);
    EXPECT_EQ(CreateModfResult(ty, symbols, f32), first);
    EXPECT_EQ(ty.Find<Struct>(symbols.Get("__modf_result_f32"), true), first);
}

TEST_F(BuiltinStructsTest, AbstractResultsListConcreteVariants) {
    auto* modf = CreateModfResult(ty, symbols, af);
    // An assertion that ends the test here keeps the indexing below from reading past a shorter
    // list.
    ASSERT_EQ(modf->ConcreteTypes().Length(), 2u);
    EXPECT_EQ(modf->ConcreteTypes()[0]->FriendlyName(), "__modf_result_f32");
    EXPECT_EQ(modf->ConcreteTypes()[1]->FriendlyName(), "__modf_result_f16");
    // The lower rank is the preferred conversion, so f32 wins over f16 when both would fit.
    EXPECT_EQ(Type::ConversionRank(modf, modf->ConcreteTypes()[0]), 1u);
    EXPECT_EQ(Type::ConversionRank(modf, modf->ConcreteTypes()[1]), 2u);
    EXPECT_EQ(Type::ConversionRank(modf->ConcreteTypes()[0], modf), Type::kNoConversion);

    auto* frexp = CreateFrexpResult(ty, symbols, ty.vec4(af));
    ASSERT_EQ(frexp->ConcreteTypes().Length(), 2u);
    // Both variants place "exp" at 16: vec4<f16> ends at 8, but vec4<i32> needs an alignment of
    // 16.
    EXPECT_EQ(Describe(frexp->ConcreteTypes()[0]),
              "__frexp_result_vec4_f32 { fract: vec4<f32> @ 0, exp: vec4<i32> @ 16, } 32/16");
    EXPECT_EQ(Describe(frexp->ConcreteTypes()[1]),
              "__frexp_result_vec4_f16 { fract: vec4<f16> @ 0, exp: vec4<i32> @ 16, } 32/16");

    // Asking again re-sets the same list rather than appending to it.
    EXPECT_EQ(CreateModfResult(ty, symbols, af), modf);
    EXPECT_EQ(modf->ConcreteTypes().Length(), 2u);
}

TEST_F(BuiltinStructsTest, OtherArgumentTypesAreInternalErrors) {
    // The message names I32 and not the vector, so the element type is what gets matched. The
    // parentheses are escaped because the expected text is a regular expression.
    EXPECT_DEATH(CreateModfResult(ty, symbols, ty.vec2(ty.Get<I32>())),
                 "Switch\\(\\) matched no cases. Type: lumo::core::type::I32");
    EXPECT_DEATH(CreateAtomicCompareExchangeResult(ty, symbols, f32),
                 "Switch\\(\\) matched no cases. Type: lumo::core::type::F32");
    EXPECT_DEATH(CreateFrexpResult(ty, symbols, nullptr), "Switch\\(\\) passed nullptr");
}

}  // namespace
}  // namespace lumo::core::type
