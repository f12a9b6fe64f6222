// Tests of the check that the writers' tests run over raised modules: it looks every dialect call
// up in its table and lists those that fit nothing or carry another result type.
#include "lumo/lang/core/intrinsic/dialect_calls_test_util.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/spirv/ir/builtin_call.h"
#include "lumo/lang/spirv/ir/literal_operand.h"

namespace lumo::spirv::intrinsic {
namespace {

using core::intrinsic::test::UnfitDialectCalls;
using testing::ElementsAre;
using testing::HasSubstr;

using SpirvDialectCallsTest = core::ir::IRTest;

TEST_F(SpirvDialectCallsTest, ListsCallsThatFitNothingOrCarryAnotherResult) {
    core::ir::Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        auto* literal = mod.CreateValue<ir::LiteralOperand>(mod.constant_values.Get(core::u32(0)));
        // Fits, with the result it carries; a core call is not looked at.
        b.Call<ir::BuiltinCall>(i32(), BuiltinFn::kSDot, U(1), U(2), literal);
        b.Call(u32(), core::BuiltinFn::kMax, U(1), U(2));
        // An explicit result type that the call carries.
        auto* add = b.Call<ir::BuiltinCall>(u32(), BuiltinFn::kAdd, I(1), U(2));
        add->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{u32()});
        // Fits, but the overload gives i32.
        b.Call<ir::BuiltinCall>(f32(), BuiltinFn::kSDot, U(1), U(2), literal);
        // Fits nothing: one argument short.
        b.Call<ir::BuiltinCall>(u32(), BuiltinFn::kUDot, U(1), U(2));
        b.Return(fn);
    });
    size_t checked = 0;
    auto unfit = UnfitDialectCalls(mod, &checked);
    EXPECT_EQ(checked, 4u);
    EXPECT_THAT(unfit, ElementsAre(HasSubstr("spirv.s_dot(u32, u32, u32): its overload gives "
                                             "i32, the call carries f32"),
                                   HasSubstr("spirv.u_dot(u32, u32): fits no overload: no "
                                             "matching call to")));
}

}  // namespace
}  // namespace lumo::spirv::intrinsic
