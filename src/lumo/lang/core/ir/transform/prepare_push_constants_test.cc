// Tests of core.PreparePushConstants: module in, dump and layout after the pass out.
#include "lumo/lang/core/ir/transform/prepare_push_constants.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {
namespace {

// Builds small modules, runs PreparePushConstants over them and compares the outcome as text. A
// test fills config, adds a user variable if it needs one, then calls Run and checks the layout it
// returns. The config has to be complete before Run, because the pass reads it there. Members and
// Str show the same result from two sides: the structure's members with their offsets, and the
// instructions left in the module.
class PreparePushConstantsTest : public IRTest {
  protected:
    /// A user push-constant variable "pc" of type i32, loaded in two functions.
    Var* UserVariable() {
        Var* var = nullptr;
        b.Append(mod.root_block,
                 [&] { var = b.Var("pc", ptr(AddressSpace::kPushConstant, i32())); });
        // Two functions, so that the dump shows the accesses being made in each body that uses the
        // variable.
        for (const char* name : {"f", "g"}) {
            Function* fn = b.Function(name, void_());
            b.Append(fn->Block(), [&] {
                b.Let("x", b.Load(var));
                b.Return(fn);
            });
        }
        return var;
    }

    PushConstantLayout Run() {
        auto result = PreparePushConstants(mod, config);
        EXPECT_EQ(result, Success);
        ExpectUsesExact(mod);
        return result.Move();
    }

    /// The members of the push-constant structure as "name@offset:type" lines.
    std::string Members(const PushConstantLayout& layout) {
        // The layout must come from a run with internal constants, since var is null after an
        // empty config.
        auto* str = layout.var->Result()->Type()->UnwrapPtr()->As<core::type::Struct>();
        std::string out = str->Name().Name() + ":";
        for (auto* m : str->Members()) {
            out += " " + m->Name().Name() + "@" + std::to_string(m->Offset()) + ":" +
                   m->Type()->FriendlyName();
        }
        EXPECT_TRUE(str->StructFlags() & core::type::kBlock);
        return out;
    }

    PreparePushConstantsConfig config;
};

TEST_F(PreparePushConstantsTest, EmptyConfigLeavesTheModuleAlone) {
    UserVariable();
    // Taken after the user variable exists, so the comparison covers a module that has a push
    // constant but nothing to add to it.
    std::string before = Str();
    PushConstantLayout layout = Run();
    EXPECT_EQ(Str(), before);
    EXPECT_EQ(layout.var, nullptr);
    EXPECT_EQ(layout.offset_to_index.Count(), 0u);
}

TEST_F(PreparePushConstantsTest, InternalConstantsOnly) {
    config.AddInternalConstant(16, mod.symbols.New("b"), f32());
    // The map's emplace drops a second entry at 16, so the f32 "b" stays and "ignored" does not
    // reach the structure.
    config.AddInternalConstant(16, mod.symbols.New("ignored"), i32());
    config.AddInternalConstant(8, mod.symbols.New("a"), u32());
    PushConstantLayout layout = Run();
    // Without a user variable there is no member at offset 0. The map yields 8 before 16, so "a"
    // gets index 0 and "b" index 1, whatever the order of the calls.
    EXPECT_EQ(Members(layout), "lumo_push_constant_struct: a@8:u32 b@16:f32");
    EXPECT_EQ(layout.IndexOf(8), 0u);
    EXPECT_EQ(layout.IndexOf(16), 1u);
    EXPECT_EQ(Str(), R"(root:
  #0 var null -> %lumo_push_constants:ptr<push_constant, lumo_push_constant_struct, read>
)");
}

TEST_F(PreparePushConstantsTest, UserConstantIsMemberZeroAndItsUsesAccessIt) {
    UserVariable();
    // Names already taken get the numbered forms.
    mod.symbols.Register("user_constant");
    mod.symbols.Register("lumo_push_constant_struct");
    // The maximum's offset is the smaller one, so it comes first.
    config.AddInternalConstant(8, mod.symbols.New("lumo_frag_depth_max"), f32());
    // Added last but placed first: the i32 ends at byte 4, so this becomes member 1 and the
    // constant at 8 becomes member 2.
    config.AddInternalConstant(4, mod.symbols.New("lumo_frag_depth_min"), f32());
    PushConstantLayout layout = Run();
    EXPECT_EQ(Members(layout),
              "lumo_push_constant_struct_1: user_constant_1@0:i32 lumo_frag_depth_min@4:f32 "
              "lumo_frag_depth_max@8:f32");
    EXPECT_EQ(layout.IndexOf(4), 1u);
    EXPECT_EQ(layout.IndexOf(8), 2u);
    // Variable #0 is gone while the loads keep their ids; only their operands change, to one new
    // access for each use, #8 and #9.
    EXPECT_EQ(Str(), R"(root:
  #7 var null -> %lumo_push_constants:ptr<push_constant, lumo_push_constant_struct_1, read>
function @f() -> void:
  #8 access %lumo_push_constants, 0u -> %8:ptr<push_constant, i32, read>
  #1 load %8 -> %1:i32
  #2 let %1 -> %x:i32
  #3 return @f
function @g() -> void:
  #9 access %lumo_push_constants, 0u -> %9:ptr<push_constant, i32, read>
  #4 load %9 -> %4:i32
  #5 let %4 -> %x:i32
  #6 return @g
)");
}

using PreparePushConstantsDeathTest = PreparePushConstantsTest;

TEST_F(PreparePushConstantsDeathTest, OverlapIsAnInternalError) {
    UserVariable();
    // The i32 covers bytes 0 to 3, so offset 3 falls inside it and 3 >= 0 + 4 fails.
    config.AddInternalConstant(3, mod.symbols.New("x"), f32());
    // EXPECT_DEATH matches a regular expression, in which the parentheses and plus sign of this
    // condition would be operators.
    EXPECT_DEATH((void)PreparePushConstants(mod, config),
                 Literally("internal.first >= members.Back()->Offset() + members.Back()->Size()"));
}

TEST_F(PreparePushConstantsTest, OffsetAtTheEndOfThePreviousMemberIsAccepted) {
    UserVariable();
    // Equality passes the overlap check: 4 >= 0 + 4 here, then 8 >= 4 + 4 for the next constant.
    config.AddInternalConstant(4, mod.symbols.New("lo"), f32());
    config.AddInternalConstant(8, mod.symbols.New("hi"), Ty().vec2(f32()));
    PushConstantLayout layout = Run();
    EXPECT_EQ(Members(layout),
              "lumo_push_constant_struct: user_constant@0:i32 lo@4:f32 hi@8:vec2<f32>");
}

TEST_F(PreparePushConstantsDeathTest, TwoUserVariablesAreAnInternalError) {
    UserVariable();
    b.Append(mod.root_block, [&] { b.Var("pc2", ptr(AddressSpace::kPushConstant, i32())); });
    // Offset 4 is free after one i32, so an overlap cannot be what stops the pass.
    config.AddInternalConstant(4, mod.symbols.New("x"), f32());
    EXPECT_DEATH((void)PreparePushConstants(mod, config),
                 "multiple user-defined push constant variables");
}

TEST_F(PreparePushConstantsDeathTest, UnknownOffsetIsAnInternalError) {
    // The layout maps just offset 4, to index 0, so looking up 8 finds no entry.
    config.AddInternalConstant(4, mod.symbols.New("x"), f32());
    PushConstantLayout layout = Run();
    EXPECT_DEATH((void)layout.IndexOf(8), Literally("LUMO_ASSERT(itr)"));
}

}  // namespace
}  // namespace lumo::core::ir::transform
