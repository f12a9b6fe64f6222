// Tests of the instruction classes as the builder creates them: kinds, operands, results,
// memory accesses and clones.
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "lumo/lang/core/intrinsic/core_table.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/texture.h"

namespace lumo::core::ir {
namespace {

/// A dialect's member builtin call, as the writers derive them.
class TestMemberCall final : public Castable<TestMemberCall, MemberBuiltinCall> {
  public:
    // The base gets the object and the arguments separately and stores them as operands; the
    // function is kept here because KindName and BuiltinFunction both read it.
    TestMemberCall(ir::Id id,
                   InstructionResult* result,
                   core::BuiltinFn fn,
                   ir::Value* object,
                   VectorRef<ir::Value*> args)
        : Base(id, result, object, args), fn_(fn) {}
    // The dump prints this text as the mnemonic, so kArrayLength shows up as "test.arrayLength" in
    // the MemberCall row.
    std::string KindName() const override { return std::string("test.") + core::ToString(fn_); }
    // The class is built by one creator row and is not cloned in these tests. CloneTableTest
    // dereferences the copy at once, so a clone row could not use this class as it stands.
    TestMemberCall* Clone(CloneContext&) override { return nullptr; }
    uint32_t BuiltinFunction() const override { return static_cast<uint32_t>(fn_); }
    const core::intrinsic::TableData& IntrinsicTable() const override {
        return core::intrinsic::dialect::kData;
    }

  private:
    core::BuiltinFn fn_;
};

}  // namespace
}  // namespace lumo::core::ir

// The macro is used at global scope, so both namespaces are closed above it and reopened below.
// The qualified name still finds the class, because members of an unnamed namespace are visible in
// the namespace around it.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::TestMemberCall);

namespace lumo::core::ir {
namespace {

using core::AddressSpace;
using core::BuiltinFn;

/// A row: instructions built into the body of a function "f" (with an i32 parameter %p and a
/// function-space variable %v of vec4<f32>), and the expected dump of that body.
struct CreatorCase {
    // Becomes the last part of the gtest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Runs with the insertion point at the end of f's body, so what it builds through the builder
    // lands after %v and is numbered from #1.
    std::function<void(IRTestHelper& t, ir::Function* f)> build;
    // Leaves out the line for %v, which the test puts in front of this text for every row.
    const char* expected;
};

class CreatorTest : public IRTestWithParam<CreatorCase> {};

// Builds the common start of the body, lets the row add its instructions, then compares the text
// of the whole block. Id #0 goes to %v, which is why the expected text of a row begins at #1.
TEST_P(CreatorTest, Dump) {
    ir::Function* f = b.Function("f", void_());
    f->SetParams({b.FunctionParam("p", i32())});
    b.insertion_point = {Builder::InsertionPoint::Kind::kAppendToBlock, f->Block(), nullptr};
    b.Var("v", fn_ptr(vec4f()));
    GetParam().build(*this, f);
    EXPECT_EQ(Dump(mod, f->Block()),
              std::string("#0 var null -> %v:ptr<function, vec4<f32>, read_write>\n") +
                  GetParam().expected);
    ExpectUsesExact(mod);
}

// Both parameterized fixtures give f a single parameter before they call a row's build, so index 0
// is there for the creator rows and the clone rows alike.
Value* P(ir::Function* f) {
    return f->Params()[0];
}
// Relies on CreatorTest appending %v before it calls build. CloneTableTest adds no such variable,
// so in a clone row the front would be whatever the row itself built first.
Instruction* V(ir::Function* f) {
    return f->Block()->Front();
}

// An unnamed result prints as % and the id of its instruction, and instructions without a result
// use up ids too. In the Loop row the comparison #3 gives %3 and the addition #8 gives %8, with
// nothing numbered in between. Inserting an instruction into a row therefore shifts every later
// number in its text.
const std::vector<CreatorCase> kCreatorCases = {
    {"VarWithInitializerAndBinding",
     [](IRTestHelper& t, ir::Function* f) {
         ir::Var* var = t.b.Var("w", t.ptr(AddressSpace::kPrivate, t.i32()));
         // The initializer is given after creation and prints in the place where a variable
         // without one shows null. The binding point goes into the brackets after the mnemonic.
         var->SetInitializer(P(f));
         var->SetBindingPoint(1, 2);
     },
     "#1 var[@binding(1, 2)] %p -> %w:ptr<private, i32, read_write>\n"},
    {"Let", [](IRTestHelper& t, ir::Function* f) { t.b.Let("l", P(f)); }, "#1 let %p -> %l:i32\n"},
    {"LoadAndStore", [](IRTestHelper& t, ir::Function* f) { t.b.Store(V(f), t.b.Load(V(f))); },
     "#1 load %v -> %1:vec4<f32>\n#2 store %v, %1\n"},
    {"StoreOfABool",
     [](IRTestHelper& t, ir::Function*) {
         // A bare C++ bool has to turn into a bool constant. The dump ends in "true" with no
         // suffix, which an integer constant such as 1u would not give.
         ir::Var* flag = t.b.Var("flag", t.fn_ptr(t.bool_()));
         t.b.Store(flag, true);
     },
     "#1 var null -> %flag:ptr<function, bool, read_write>\n#2 store %flag, true\n"},
    {"VectorElements",
     [](IRTestHelper& t, ir::Function* f) {
         // The first overload works out the result type itself, f32 from a pointer to vec4<f32>,
         // while the second is told it. The plain 2u becomes a constant of the same kind as the
         // one t.U makes.
         t.b.LoadVectorElement(V(f), 2u);
         t.b.LoadVectorElement(t.f32(), V(f), t.U(3));
         t.b.StoreVectorElement(V(f), 1u, t.F(0.5f));
     },
     "#1 load_vector_element %v, 2u -> %1:f32\n"
     "#2 load_vector_element %v, 3u -> %2:f32\n"
     "#3 store_vector_element %v, 1u, 0.5f\n"},
    {"Access",
     [](IRTestHelper& t, ir::Function* f) {
         // Covers an access through a pointer, which gives a pointer, one into a loaded value,
         // which gives a value, and one with no index. The load is an argument of the second
         // access, so it is created first and takes #2, leaving #3 to the access.
         t.b.Access(t.fn_ptr(t.f32()), V(f), 1u);
         t.b.Access(t.f32(), t.b.Load(V(f)), t.U(0));
         t.b.Access(t.fn_ptr(t.vec4f()), V(f));
     },
     "#1 access %v, 1u -> %1:ptr<function, f32, read_write>\n"
     "#2 load %v -> %2:vec4<f32>\n"
     "#3 access %2, 0u -> %3:f32\n"
     "#4 access %v -> %4:ptr<function, vec4<f32>, read_write>\n"},
    {"Swizzle",
     [](IRTestHelper& t, ir::Function* f) {
         // The indices repeat and run backwards to show that they are kept as given. Three of them
         // go with the vec3 result.
         t.b.Swizzle(t.Ty().vec3(t.f32()), t.b.Load(V(f)), {2, 2, 0});
     },
     "#1 load %v -> %1:vec4<f32>\n#2 swizzle[2, 2, 0] %1 -> %2:vec3<f32>\n"},
    {"ValueCalls",
     [](IRTestHelper& t, ir::Function* f) {
         // The bare int 3 prints as 3u: plain integers become u32 constants here even though the
         // result is vec2<i32>. Use t.I where an i32 constant is wanted.
         t.b.Construct(t.Ty().vec2(t.i32()), P(f), 3);
         t.b.Construct(t.i32());
         t.b.Convert(t.u32(), P(f));
         t.b.Bitcast(t.f32(), P(f));
         t.b.Discard();
     },
     "#1 construct %p, 3u -> %1:vec2<i32>\n"
     "#2 construct -> %2:i32\n"
     "#3 convert %p -> %3:u32\n"
     "#4 bitcast %p -> %4:f32\n"
     "#5 discard\n"},
    {"Calls",
     [](IRTestHelper& t, ir::Function* f) {
         // Creating a function uses no instruction id, so the call to it is still #1. The target
         // prints as @g, ahead of the arguments.
         ir::Function* g = t.b.Function("g", t.i32());
         t.b.Call(t.i32(), g, P(f), t.I(1));
         t.b.Call(t.i32(), BuiltinFn::kAbs, P(f));
         // A builtin that returns nothing still has a result, of type void, so the dump shows
         // %3:void and the next call is numbered %4.
         t.b.Call(t.void_(), BuiltinFn::kWorkgroupBarrier);
         // Names the call class explicitly instead of leaving the choice to the overload; the dump
         // has the same form as for abs above.
         t.b.Call<CoreBuiltinCall>(t.i32(), BuiltinFn::kMax, P(f), t.I(0));
     },
     "#1 call @g, %p, 1i -> %1:i32\n"
     "#2 abs %p -> %2:i32\n"
     "#3 workgroupBarrier -> %3:void\n"
     "#4 max %p, 0i -> %4:i32\n"},
    {"MemberCall",
     [](IRTestHelper& t, ir::Function* f) {
         // The object is operand 0 and the arguments start at operand 1. With %p and 2u passed,
         // Args() has length 2 and leaves the object out, although the dump lists all three in a
         // row.
         auto* call =
             t.b.MemberCall<TestMemberCall>(t.u32(), BuiltinFn::kArrayLength, V(f), P(f), 2u);
         EXPECT_EQ(call->Object(), V(f)->Result());
         EXPECT_EQ(call->Args().Length(), 2u);
         EXPECT_EQ(call->FirstArgumentIndex(), 1u);
         // The test class sets no such flag itself, so the answer comes from its base.
         EXPECT_TRUE(call->IsOrderSensitive());
     },
     "#1 test.arrayLength %v, %p, 2u -> %1:u32\n"},
    {"Operators",
     [](IRTestHelper& t, ir::Function* f) {
         // The sum is used by two later operators, which both print it as %1. The shift amount is
         // a u32 constant although the shifted value is i32.
         auto* sum = t.b.Binary(BinaryOp::kAdd, t.i32(), P(f), t.I(2));
         t.b.Binary(BinaryOp::kShiftLeft, t.i32(), sum, 1u);
         t.b.Unary(UnaryOp::kNegation, t.i32(), sum);
         t.b.Unary(UnaryOp::kComplement, t.i32(), P(f));
     },
     "#1 binary[+] %p, 2i -> %1:i32\n"
     "#2 binary[<<] %1, 1u -> %2:i32\n"
     "#3 unary[-] %1 -> %3:i32\n"
     "#4 unary[~] %p -> %4:i32\n"},
    {"IfWithResults",
     [](IRTestHelper& t, ir::Function* f) {
         ir::If* i = t.b.If(t.b.Binary(BinaryOp::kEqual, t.bool_(), P(f), t.I(0)));
         // The if is created without results and gets its one here. Each exit_if then passes one
         // value for it: 1i from the true block, %p from the false block.
         i->SetResults(Vector<InstructionResult*, 1>{t.b.InstructionResult(t.i32())});
         // Append with a lambda moves the insertion point into the given block only while the
         // lambda runs. That is why the return built afterwards lands in the body of f again and
         // prints unindented as #5.
         t.b.Append(i->True(), [&] { t.b.ExitIf(i, t.I(1)); });
         t.b.Append(i->False(), [&] { t.b.ExitIf(i, P(f)); });
         t.b.Return(f);
     },
     "#1 binary[==] %p, 0i -> %1:bool\n"
     "#2 if %1 -> %2:i32\n"
     "  true:\n"
     "    #3 exit_if 1i\n"
     "  false:\n"
     "    #4 exit_if %p\n"
     "#5 return @f\n"},
    {"ConstExprIf",
     [](IRTestHelper& t, ir::Function*) {
         // CreateInstruction makes the instruction without placing it, so Append has to put it
         // into the body. Both blocks stay empty and print as <empty>.
         t.b.Append(
             t.mod.CreateInstruction<ConstExprIf>(t.b.Constant(true), t.b.Block(), t.b.Block()));
     },
     "#1 constexpr_if true\n"
     "  true:\n"
     "    <empty>\n"
     "  false:\n"
     "    <empty>\n"},
    {"Loop",
     [](IRTestHelper& t, ir::Function* f) {
         // The loop is created before its contents, and the blocks are filled in the order in
         // which the dump prints them, so the ids run upwards through the text.
         ir::Loop* loop = t.b.Loop();
         ir::BlockParam* i = t.b.BlockParam("i", t.i32());
         // %i gets its values from the branches into the body: %p from the next_iteration of the
         // initializer, then %i + 1 from the break_if of the continuing block. The exit_loop is
         // taken once %i is above 9.
         loop->Body()->SetParams({i});
         t.b.Append(loop->Initializer(), [&] { t.b.NextIteration(loop, P(f)); });
         t.b.Append(loop->Body(), [&] {
             // The comparison is an argument of the if and so is created first, as #3, before the
             // if itself as #4. Both arms must end in an exit; the false one only leaves the if,
             // so that control reaches the continue.
             ir::If* done = t.b.If(t.b.Binary(BinaryOp::kGreaterThan, t.bool_(), i, t.I(9)));
             t.b.Append(done->True(), [&] { t.b.ExitLoop(loop); });
             t.b.Append(done->False(), [&] { t.b.ExitIf(done); });
             t.b.Continue(loop);
         });
         t.b.Append(loop->Continuing(), [&] {
             // The count in break_if[next_iter: 1] marks where the operands split: after the
             // condition false, one value goes to the next iteration and none to the loop's exit.
             t.b.BreakIf(loop, false, t.b.Values(t.b.Binary(BinaryOp::kAdd, t.i32(), i, t.I(1))));
         });
         t.b.Unreachable();
     },
     "#1 loop\n"
     "  initializer:\n"
     "    #2 next_iteration %p\n"
     "  body (%i:i32):\n"
     "    #3 binary[>] %i, 9i -> %3:bool\n"
     "    #4 if %3\n"
     "      true:\n"
     "        #5 exit_loop\n"
     "      false:\n"
     "        #6 exit_if\n"
     "    #7 continue\n"
     "  continuing:\n"
     "    #8 binary[+] %i, 1i -> %8:i32\n"
     "    #9 break_if[next_iter: 1] false, %8\n"
     "#10 unreachable\n"},
    {"Switch",
     [](IRTestHelper& t, ir::Function* f) {
         ir::Switch* s = t.b.Switch(P(f));
         // One case may have several selectors, which share a block and print on one line as "case
         // 1i, 2i".
         t.b.Append(t.b.Case(s, Vector<ir::Constant*, 2>{t.I(1), t.I(2)}),
                    [&] { t.b.ExitSwitch(s); });
         t.b.Append(t.b.DefaultCase(s), [&] { t.b.TerminateInvocation(); });
         // An empty selector list is not the default case: it prints as a bare "case:", while
         // DefaultCase prints "case default:".
         t.b.Case(s, VectorRef<ir::Constant*>{});
         t.b.Return(f);
     },
     "#1 switch %p\n"
     "  case 1i, 2i:\n"
     "    #2 exit_switch\n"
     "  case default:\n"
     "    #3 terminate_invocation\n"
     "  case:\n"
     "    <empty>\n"
     "#4 return @f\n"},
};

// The prefix is empty, so the tests are named after the suite and the row alone, for example
// CreatorTest.Dump/Let.
INSTANTIATE_TEST_SUITE_P(, CreatorTest, ::testing::ValuesIn(kCreatorCases), [](const auto& info) {
    return info.param.name;
});

class InstructionTest : public IRTest {};

// Checks what each class reports about the memory it may touch. An answer of both does not prove a
// real access: convert and construct give it here although they only work on values, while bitcast
// gives none.
TEST_F(InstructionTest, MemoryAccesses) {
    auto* var = b.Var(fn_ptr(vec4f()));
    // A variable in the handle address space. Loading from it reports no access, unlike the load
    // of the function-space vector in the row before it.
    auto* tex = b.Var(ptr(AddressSpace::kHandle,
                          Ty().Get<core::type::Sampler>(core::type::SamplerKind::kSampler)));
    // The operand of the two atomic calls below. atomicLoad reports a load only, but atomicStore
    // reports both a load and a store.
    auto* atomic = b.Var(ptr(AddressSpace::kWorkgroup, Ty().atomic(u32())));
    struct Row {
        // Streamed into the failure message, since one loop checks all the rows and the line
        // number alone would not tell which row differs.
        const char* name;
        Instruction* inst;
        Accesses expected;
    };
    const Accesses kNone{};
    const Accesses kLoad = Accesses::kLoad;
    const Accesses kStore = Accesses::kStore;
    const Accesses kBoth = Accesses(Accesses::kLoad | Accesses::kStore);
    // The instructions are created inside the initializer, in row order. Builtin calls answer by
    // function and not by class: abs and textureDimensions give none, textureStore a store, and
    // workgroupBarrier and dpdx both. The if and the loop have empty blocks here and give none.
    const Row rows[] = {
        {"var", var, kNone},
        {"load", b.Load(var), kLoad},
        {"load of a handle", b.Load(tex), kNone},
        {"store", b.Store(var, b.Zero(vec4f())), kStore},
        {"load_vector_element", b.LoadVectorElement(var, 0u), kLoad},
        {"store_vector_element", b.StoreVectorElement(var, 0u, F(1)), kStore},
        {"access", b.Access(fn_ptr(f32()), var, 0u), kNone},
        {"let", b.Let("l", F(1)), kNone},
        {"bitcast", b.Bitcast(u32(), F(1)), kNone},
        {"convert", b.Convert(u32(), F(1)), kBoth},
        {"construct", b.Construct(f32()), kBoth},
        {"discard", b.Discard(), kBoth},
        {"abs", b.Call(f32(), BuiltinFn::kAbs, F(1)), kNone},
        {"atomicLoad", b.Call(u32(), BuiltinFn::kAtomicLoad, atomic), kLoad},
        {"atomicStore", b.Call(void_(), BuiltinFn::kAtomicStore, atomic, U(1)), kBoth},
        {"textureStore", b.Call(void_(), BuiltinFn::kTextureStore), kStore},
        {"textureDimensions", b.Call(u32(), BuiltinFn::kTextureDimensions), kNone},
        {"workgroupBarrier", b.Call(void_(), BuiltinFn::kWorkgroupBarrier), kBoth},
        {"dpdx", b.Call(f32(), BuiltinFn::kDpdx, F(1)), kBoth},
        {"binary", b.Binary(BinaryOp::kAdd, f32(), F(1), F(2)), kNone},
        {"if", b.If(true), kNone},
        {"loop", b.Loop(), kNone},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.inst->MemoryAccesses().Bits(), row.expected.Bits()) << row.name;
    }
}

// The slot exists from creation on and holds null while there is no initializer. Code that walks
// operands must therefore expect a null one, and cannot take a length of 1 to mean that an
// initializer is set.
TEST_F(InstructionTest, VarAndOverrideAlwaysHaveOneInitializerSlot) {
    ir::Var* var = b.Var(fn_ptr(i32()));
    ASSERT_EQ(var->Operands().Length(), 1u);
    EXPECT_EQ(var->Initializer(), nullptr);
    Value* init = b.FunctionParam(i32());
    var->SetInitializer(init);
    // The initializer is operand 0, and setting it must record the matching use on the value.
    EXPECT_TRUE(init->Usages().Contains(Usage{var, 0}));
    // Clearing removes the use from the old value but keeps the slot, so the length checked below
    // stays 1.
    var->SetInitializer(nullptr);
    EXPECT_FALSE(init->IsUsed());
    EXPECT_EQ(var->Operands().Length(), 1u);

    ir::Override* o = b.Override("o", i32());
    ASSERT_EQ(o->Operands().Length(), 1u);
    EXPECT_EQ(o->Initializer(), nullptr);
    // The override is #1 because only the var came before it; the function parameter is a value
    // and takes no instruction id.
    EXPECT_EQ(Dump(mod, o), "#1 override null -> %o:i32\n");
}

// Checks where Return and BreakIf divide their operand lists. Return keeps its function as operand
// 0 and its value after it; BreakIf keeps its condition first, then the values for the next
// iteration, then those for the exit.
TEST_F(InstructionTest, ReturnArgsAndBreakIfSplit) {
    ir::Function* f = b.Function("f", i32());
    ir::Return* plain = b.Return(f);
    // The one operand is the function, so Args() is empty and Value() answers null instead of
    // reading past the end.
    EXPECT_EQ(plain->Operands().Length(), 1u);
    EXPECT_EQ(plain->Args().Length(), 0u);
    EXPECT_EQ(plain->Value(), nullptr);
    ir::Return* with_value = b.Return(f, I(3));
    ASSERT_EQ(with_value->Args().Length(), 1u);
    // Compares pointers: asking for I(3) again must give the very same constant object. The checks
    // on the BreakIf values below depend on this as well.
    EXPECT_EQ(with_value->Args()[0], I(3));
    EXPECT_EQ(with_value->Func(), f);

    ir::Loop* loop = b.Loop();
    // The operands are true, 1i, 2i and 3i, four in all. Args() is the three after the condition,
    // of which the first two are for the next iteration and the last one for the exit.
    ir::BreakIf* bi = b.BreakIf(loop, true, b.Values(I(1), I(2)), b.Values(I(3)));
    EXPECT_EQ(bi->Operands().Length(), 4u);
    ASSERT_EQ(bi->NextIterValues().Length(), 2u);
    EXPECT_EQ(bi->NextIterValues()[1], I(2));
    ASSERT_EQ(bi->ExitValues().Length(), 1u);
    EXPECT_EQ(bi->ExitValues()[0], I(3));
    EXPECT_EQ(bi->Args().Length(), 3u);
    EXPECT_EQ(bi->Condition(), b.Constant(true));

    ir::BreakIf* bare = b.BreakIf(loop, false);
    EXPECT_EQ(bare->Operands().Length(), 1u);
    // A break_if can go either way, so it is recorded twice: among the exits of the loop and among
    // the branches into its body.
    EXPECT_TRUE(loop->Exits().Contains(bare));
    EXPECT_EQ(loop->Body()->InboundBranches().Back(), bare);

    // Destroyed branches stay recorded; readers skip them by Alive().
    bare->Destroy();
    // The two records behave differently. The exits drop the destroyed branch, but the inbound
    // list still counts both bi and bare, so its length is not the number of live branches.
    EXPECT_FALSE(loop->Exits().Contains(bare));
    EXPECT_EQ(loop->Body()->InboundBranches().Length(), 2u);
    EXPECT_FALSE(loop->Body()->InboundBranches().Back()->Alive());

    // The initializer block exists from the start and can be appended to, but that is not enough.
    // Empty, or holding only a let, it does not count; it counts once a next_iteration ends it.
    EXPECT_FALSE(loop->HasInitializer());
    b.Append(loop->Initializer(), [&] { b.Let("x", I(1)); });
    EXPECT_FALSE(loop->HasInitializer());
    b.Append(loop->Initializer(), [&] { b.NextIteration(loop); });
    EXPECT_TRUE(loop->HasInitializer());
}

// Operators are kept in the top byte of the word of an instruction's flags and arena size: every
// operator reads back as given, on an instruction the arena still walks by its true size, alive
// or dead; and an order-sensitive instruction's flag is kept beside it.
TEST_F(InstructionTest, OperatorsShareTheFlagsWordWithoutDisturbingIt) {
    // The order of this table and the next one matters: the instructions go into one list in this
    // order, and the later checks find each operator again by its index.
    const BinaryOp binary_ops[] = {
        BinaryOp::kAnd,           BinaryOp::kOr,          BinaryOp::kXor,
        BinaryOp::kLogicalAnd,    BinaryOp::kLogicalOr,   BinaryOp::kEqual,
        BinaryOp::kNotEqual,      BinaryOp::kLessThan,    BinaryOp::kGreaterThan,
        BinaryOp::kLessThanEqual, BinaryOp::kGreaterThanEqual, BinaryOp::kShiftLeft,
        BinaryOp::kShiftRight,    BinaryOp::kAdd,         BinaryOp::kSubtract,
        BinaryOp::kMultiply,      BinaryOp::kDivide,      BinaryOp::kModulo,
    };
    const UnaryOp unary_ops[] = {UnaryOp::kAddressOf, UnaryOp::kComplement,
                                 UnaryOp::kIndirection, UnaryOp::kNegation, UnaryOp::kNot};
    std::vector<Instruction*> made;
    for (BinaryOp op : binary_ops) {
        ir::CoreBinary* inst = b.Binary(op, u32(), U(1), U(2));
        EXPECT_EQ(inst->Op(), op);
        // Read right after the operator is stored. If the operator spilled into the size, a walk
        // over the arena would step to the wrong address from this instruction on.
        EXPECT_EQ(ArenaObjectBytes::Of(inst), sizeof(ir::CoreBinary));
        made.push_back(inst);
    }
    for (UnaryOp op : unary_ops) {
        ir::CoreUnary* inst = b.Unary(op, u32(), U(1));
        EXPECT_EQ(inst->Op(), op);
        EXPECT_EQ(ArenaObjectBytes::Of(inst), sizeof(ir::CoreUnary));
        made.push_back(inst);
    }
    // Kills the even indices. Of the 23 instructions made, 18 binary and 5 unary, 12 die and 11
    // stay alive, with dead and live ones alternating in the arena.
    for (size_t i = 0; i < made.size(); i += 2) {
        made[i]->Destroy();
    }
    for (size_t i = 0; i < made.size(); i++) {
        EXPECT_EQ(made[i]->Alive(), i % 2 == 1) << i;
        EXPECT_FALSE(made[i]->IsOrderSensitive()) << i;
    }
    // Reads the dead instructions too: after Destroy, the class and the operator must still be
    // there.
    for (size_t i = 0; i < std::size(binary_ops); i++) {
        EXPECT_EQ(made[i]->As<ir::CoreBinary>()->Op(), binary_ops[i]) << i;
    }
    for (size_t i = 0; i < std::size(unary_ops); i++) {
        // The unary instructions follow the 18 binary ones, so made[18] has to read back as
        // kAddressOf.
        EXPECT_EQ(made[std::size(binary_ops) + i]->As<ir::CoreUnary>()->Op(), unary_ops[i]) << i;
    }
    // The arena's walk steps over them all: every live one is met, once, in order.
    std::vector<Instruction*> alive;
    // Starts at 1 because the loop above destroyed every even index.
    for (size_t i = 1; i < made.size(); i += 2) {
        alive.push_back(made[i]);
    }
    std::vector<Instruction*> met;
    // Compares equal only as long as this test creates no other instruction in the module; the
    // constants passed as operands are not instructions.
    for (Instruction* inst : mod.Instructions()) {
        met.push_back(inst);
    }
    EXPECT_EQ(met, alive);
}

// The states of an instruction's operand and result lists are fields of its flags word too: the
// lists grow onto the heap and shrink back to empty while the operator, the order-sensitive flag
// and the arena size beside them read back unchanged, and each list keeps its own elements.
TEST_F(InstructionTest, ListsShareTheFlagsWordWithoutDisturbingIt) {
    // Copies the view into a vector so that it can be compared with an expected list and printed
    // when they differ.
    auto values_of = [](Slice<Value*> list) { return std::vector<Value*>(list.begin(), list.end()); };
    auto results_of = [](const Instruction* inst) {
        auto list = inst->Results();
        return std::vector<InstructionResult*>(list.begin(), list.end());
    };
    // Run after each change to a list, this reads back everything else that shares the word. The
    // trace names the step, as all failures would otherwise point at the same lines. It fits only
    // an instruction made with kShiftRight.
    auto check_flags = [&](Instruction* inst, const char* after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(inst->As<ir::CoreBinary>()->Op(), BinaryOp::kShiftRight);
        EXPECT_EQ(ArenaObjectBytes::Of(inst), sizeof(ir::CoreBinary));
        EXPECT_FALSE(inst->IsOrderSensitive());
        EXPECT_TRUE(inst->Alive());
    };

    ir::CoreBinary* inst = b.Binary(BinaryOp::kShiftRight, u32(), U(1), U(2));
    InstructionResult* first = inst->Result();
    Value* v[5] = {U(3), U(4), U(5), U(6), U(7)};
    check_flags(inst, "made");
    // The instruction was made with two operands; five make the list outgrow its own room. The
    // result list must still hold just the first result.
    inst->SetOperands(Vector<Value*, 5>{v[0], v[1], v[2], v[3], v[4]});
    EXPECT_EQ(values_of(inst->Operands()), (std::vector<Value*>{v[0], v[1], v[2], v[3], v[4]}));
    EXPECT_EQ(results_of(inst), (std::vector<InstructionResult*>{first}));
    check_flags(inst, "the operands on the heap");
    InstructionResult* second = b.InstructionResult(u32());
    // Now the result list grows as well, while the operands are already on the heap, so the states
    // of both lists have to hold side by side.
    inst->AddResult(second);
    EXPECT_EQ(results_of(inst), (std::vector<InstructionResult*>{first, second}));
    EXPECT_EQ(values_of(inst->Operands()), (std::vector<Value*>{v[0], v[1], v[2], v[3], v[4]}));
    check_flags(inst, "the results on the heap");
    // Replaces U(7) by U(3), which is then used at index 0 and at index 4. Index 4 was the only
    // use of U(7), so that constant must now read as unused.
    inst->SetOperand(4, v[0]);
    EXPECT_EQ(inst->Operands()[4], v[0]);
    EXPECT_EQ(v[4]->IsUsed(), false);
    inst->SetOperands(Vector<Value*, 1>{v[1]});
    // Leaves out the first result, so Result() must now answer with the second.
    inst->SetResults(Vector<InstructionResult*, 1>{second});
    EXPECT_EQ(values_of(inst->Operands()), (std::vector<Value*>{v[1]}));
    EXPECT_EQ(inst->Result(), second);
    check_flags(inst, "both shrunk to one");
    // Empties both lists by different routes: the operands through an empty list, the last result
    // by detaching it, which hands it back to the caller.
    inst->SetOperands(VectorRef<Value*>{});
    EXPECT_EQ(inst->DetachResult(), second);
    EXPECT_TRUE(inst->Operands().IsEmpty());
    EXPECT_TRUE(inst->Results().IsEmpty());
    check_flags(inst, "both emptied");

    // A control instruction's flags word also holds its order-sensitive flag and the state of
    // its exit list: three lists in one word, each growing past its room while the others hold.
    ir::If* if_ = b.If(true);
    // Sorts by address because the order in which the exits are listed is not part of what is
    // tested; the expected list is sorted the same way.
    auto exits_of = [](const ir::If* i) {
        std::vector<Exit*> out(i->Exits().begin(), i->Exits().end());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Creating an exit_if registers it with its if, so the exit list reaches three without a call
    // to add them.
    ir::ExitIf* e[3] = {b.ExitIf(if_), b.ExitIf(if_), b.ExitIf(if_)};
    std::vector<Exit*> all_exits = {e[0], e[1], e[2]};
    std::sort(all_exits.begin(), all_exits.end());
    EXPECT_EQ(exits_of(if_), all_exits);
    InstructionResult* r[3] = {b.InstructionResult(i32()), b.InstructionResult(u32()),
                               b.InstructionResult(f32())};
    if_->SetResults(Vector<InstructionResult*, 3>{r[0], r[1], r[2]});
    // The same value stands at index 0 and index 2, so the list has to keep duplicates and their
    // positions.
    if_->SetOperands(Vector<Value*, 3>{v[2], v[3], v[2]});
    EXPECT_EQ(exits_of(if_), all_exits);
    EXPECT_EQ(results_of(if_), (std::vector<InstructionResult*>{r[0], r[1], r[2]}));
    EXPECT_EQ(values_of(if_->Operands()), (std::vector<Value*>{v[2], v[3], v[2]}));
    // Empties the exit list while the other two stay grown; neither of them may lose or move an
    // element.
    for (ir::ExitIf* exit : e) {
        if_->RemoveExit(exit);
    }
    EXPECT_TRUE(if_->Exits().IsEmpty());
    EXPECT_EQ(results_of(if_), (std::vector<InstructionResult*>{r[0], r[1], r[2]}));
    EXPECT_EQ(values_of(if_->Operands()), (std::vector<Value*>{v[2], v[3], v[2]}));
    // An if carries this flag, unlike the binary above, so here the set state of the bit is
    // checked against the changing lists.
    EXPECT_TRUE(if_->IsOrderSensitive());
    EXPECT_EQ(ArenaObjectBytes::Of(if_), sizeof(ir::If));
}

// A result list grows past its inline room (one result, or none for a control instruction),
// takes a view of its own results and shrinks; each result's instruction is this one exactly while
// it is in the list.
TEST_F(InstructionTest, ResultListsGrowAndShrinkKeepingTheirOwners) {
    // Gives the owner of each result in argument order, with null for one that is detached.
    auto owners = [](std::initializer_list<InstructionResult*> results) {
        std::vector<const Instruction*> out;
        for (InstructionResult* result : results) {
            out.push_back(result->Instruction());
        }
        return out;
    };
    auto results_of = [](const Instruction* inst) {
        auto list = inst->Results();
        return std::vector<InstructionResult*>(list.begin(), list.end());
    };

    ir::Let* let = b.Let("l", I(1));
    InstructionResult* first = let->Result();
    InstructionResult* second = b.InstructionResult(i32());
    let->AddResult(second);
    EXPECT_EQ(results_of(let), (std::vector<InstructionResult*>{first, second}));
    // The argument is a view into the list being replaced, so SetResults must not lose the
    // elements by overwriting them first. From {first, second} it leaves {second}, and first must
    // end up without an owner.
    let->SetResults(let->Results().Offset(1));
    EXPECT_EQ(results_of(let), (std::vector<InstructionResult*>{second}));
    EXPECT_EQ(owners({first, second}), (std::vector<const Instruction*>{nullptr, let}));
    EXPECT_EQ(let->DetachResult(), second);
    EXPECT_TRUE(let->Results().IsEmpty());
    EXPECT_EQ(second->Instruction(), nullptr);

    ir::Loop* loop = b.Loop();
    EXPECT_TRUE(loop->Results().IsEmpty());
    InstructionResult* r[4] = {b.InstructionResult(i32()), b.InstructionResult(u32()),
                               b.InstructionResult(f32()), b.InstructionResult(i32())};
    for (size_t i = 0; i < 3; i++) {
        loop->AddResult(r[i]);
    }
    // Sets the list to itself. Each result is both an old and a new one, so releasing the old ones
    // must not leave any of them without its owner.
    loop->SetResults(loop->Results());
    EXPECT_EQ(results_of(loop), (std::vector<InstructionResult*>{r[0], r[1], r[2]}));
    EXPECT_EQ(owners({r[0], r[1], r[2]}), (std::vector<const Instruction*>{loop, loop, loop}));
    // Replaces the whole list, not just its first element: three results go in, r[3] alone
    // remains, and the other three lose their owner.
    loop->SetResult(r[3]);
    EXPECT_EQ(results_of(loop), (std::vector<InstructionResult*>{r[3]}));
    EXPECT_EQ(owners({r[0], r[1], r[2], r[3]}),
              (std::vector<const Instruction*>{nullptr, nullptr, nullptr, loop}));
}

// A variable goes if its uses are all whole stores or if it has none; any other use keeps it. The
// four variables cover two stores, a store with a load, a store to one element, and no use.
TEST_F(InstructionTest, DestroyIfOnlyStoredTo) {
    ir::Block* blk = b.Block();
    b.insertion_point = {Builder::InsertionPoint::Kind::kAppendToBlock, blk, nullptr};
    ir::Var* stored = b.Var("stored", fn_ptr(vec4f()));
    b.Store(stored, b.Zero(vec4f()));
    b.Store(stored, b.Zero(vec4f()));
    ir::Var* loaded = b.Var("loaded", fn_ptr(vec4f()));
    b.Store(loaded, b.Zero(vec4f()));
    b.Load(loaded);
    // A store to a single element does not count as a plain store here, so this variable stays
    // although nothing reads it.
    ir::Var* element = b.Var("element", fn_ptr(vec4f()));
    b.StoreVectorElement(element, 0u, F(1));
    ir::Var* unused = b.Var("unused", fn_ptr(vec4f()));

    stored->DestroyIfOnlyStoredTo();
    loaded->DestroyIfOnlyStoredTo();
    element->DestroyIfOnlyStoredTo();
    unused->DestroyIfOnlyStoredTo();
    EXPECT_FALSE(stored->Alive());
    EXPECT_FALSE(unused->Alive());
    // The text starts at #3, so the two stores to %stored, #1 and #2, are gone along with the
    // variable #0. The ids of those that remain do not move up.
    EXPECT_EQ(Dump(mod, blk), R"(#3 var null -> %loaded:ptr<function, vec4<f32>, read_write>
#4 store %loaded, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f)
#5 load %loaded -> %5:vec4<f32>
#6 var null -> %element:ptr<function, vec4<f32>, read_write>
#7 store_vector_element %element, 0u, 1.0f
)");
    ExpectUsesExact(mod);
}

/// A row of the clone table: an instruction to clone (built in a block of a function "f" with
/// parameter %p), the expected dump of its clone made with a fresh context, and an extra check.
struct CloneCase {
    const char* name;
    // Returns the instruction to clone. It may build others first as operands, and each of them
    // pushes the id of the clone up by one.
    std::function<Instruction*(IRTestHelper& t, ir::Function* f)> build;
    // The text of the clone alone, numbered with the first id free after build. With a let as #0
    // and a var as #1, the clone of the var is #2.
    const char* expected;
    // Null in the rows that need no more than the dump; the test then skips the call.
    std::function<void(IRTestHelper& t, Instruction* original, Instruction* copy)> check;
};

class CloneTableTest : public IRTestWithParam<CloneCase> {};

// Clones the instruction that the row returns and compares the copy with it and with the expected
// text. The row's own check runs last, for what the dump cannot show.
TEST_P(CloneTableTest, Clone) {
    ir::Function* f = b.Function("f", void_());
    f->SetParams({b.FunctionParam("p", i32())});
    b.insertion_point = {Builder::InsertionPoint::Kind::kAppendToBlock, f->Block(), nullptr};
    Instruction* original = GetParam().build(*this, f);
    // Must be read before cloning. The copy has to take this id itself, ahead of any instruction
    // inside its blocks, as in the switch row where the copy is #3 and its exits are #4 and #5.
    uint32_t first_id = mod.NextInstructionId();
    CloneContext ctx(mod);
    Instruction* copy = original->Clone(ctx);
    EXPECT_EQ(copy->Id(), first_id);
    // A clone is placed in no block; whoever asks for it has to insert it.
    EXPECT_EQ(copy->Block(), nullptr);
    EXPECT_EQ(copy->KindName(), original->KindName());
    // The kind name is only text, so the class is compared too: a clone must not come back as a
    // base class of the original.
    EXPECT_EQ(copy->TypeInfo().name, original->TypeInfo().name);
    EXPECT_EQ(Dump(mod, copy), GetParam().expected);
    if (GetParam().check) {
        GetParam().check(*this, original, copy);
    }
    ExpectUsesExact(mod);
}

const std::vector<CloneCase> kCloneCases = {
    {"VarClonesItsInitializer",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* {
         // The initializer is the result of another instruction. Cloning the var clones that
         // result but not the let, so the copy holds a new result with no instruction, printed as
         // %detached.
         ir::Let* init = t.b.Let("init", P(f));
         ir::Var* var = t.b.Var("v", t.fn_ptr(t.i32()));
         var->SetInitializer(init->Result());
         var->SetBindingPoint(0, 3);
         var->SetInputAttachmentIndex(2);
         InterfaceAttributes attrs;
         attrs.builtin = core::BuiltinValue::kPosition;
         var->SetAttributes(attrs);
         return var;
     },
     "#2 var[@binding(0, 3), @input_attachment_index(2), @builtin(position)] %detached -> "
     "%v:ptr<function, i32, read_write>\n",
     [](IRTestHelper&, Instruction* original, Instruction* copy) {
         // Confirms what %detached stands for: the value is still an InstructionResult, but a
         // different object from the original's.
         auto* init = copy->As<ir::Var>()->Initializer()->As<InstructionResult>();
         ASSERT_NE(init, nullptr);
         EXPECT_NE(init, original->As<ir::Var>()->Initializer());
         EXPECT_EQ(init->Instruction(), nullptr);
     }},
    {"OverrideClonesItsInitializer",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* {
         ir::Override* o = t.b.Override("o", t.i32());
         o->SetOverrideId(7);
         // Treated like the initializer of a var: the result is cloned without its let. The
         // override id is copied along.
         o->SetInitializer(t.b.Let("init", P(f))->Result());
         return o;
     },
     "#2 override[@id(7)] %detached -> %o:i32\n", nullptr},
    {"OverrideWithoutInitializer",
     [](IRTestHelper& t, ir::Function*) -> Instruction* {
         // With the initializer slot at null there is no value to clone, and the copy must keep
         // the null slot.
         ir::Override* o = t.b.Override("o", t.i32());
         o->SetOverrideId(7);
         return o;
     },
     "#1 override[@id(7)] null -> %o:i32\n", nullptr},
    {"UnnamedLetStaysUnnamed",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* {
         // Goes past the builder's Let, which takes a name. The copy prints its result as %1, by
         // its own id, where a copied name would show as in the next row.
         return t.b.Append(t.mod.CreateInstruction<ir::Let>(t.b.InstructionResult(t.i32()), P(f)));
     },
     "#1 let %p -> %1:i32\n", nullptr},
    {"NamedLetKeepsItsName",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* { return t.b.Let("l", P(f)); },
     "#1 let %p -> %l:i32\n", nullptr},
    {"LoadOfARootVarKeepsTheVar",
     [](IRTestHelper& t, ir::Function*) -> Instruction* {
         ir::Var* g = nullptr;
         // Puts the variable into the module's root block; afterwards the insertion point is back
         // in f, where the load goes. The copied load still names %g, because the context has no
         // replacement for it.
         t.b.Append(t.mod.root_block,
                    [&] { g = t.b.Var("g", t.ptr(AddressSpace::kPrivate, t.i32())); });
         return t.b.Load(g);
     },
     "#2 load %g -> %2:i32\n", nullptr},
    {"AccessWithoutIndices",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* { return t.b.Access(t.i32(), P(f)); },
     "#1 access %p -> %1:i32\n", nullptr},
    {"AccessAndSwizzle",
     [](IRTestHelper& t, ir::Function*) -> Instruction* {
         // Three instructions are built but only the outermost, the swizzle, is returned and
         // cloned. Its operand remains the result of the original access, %1.
         auto* vec = t.b.Construct(t.vec4f());
         return t.b.Swizzle(t.Ty().vec2(t.f32()), t.b.Access(t.vec4f(), vec), {3, 1});
     },
     "#3 swizzle[3, 1] %1 -> %3:vec2<f32>\n", nullptr},
    {"StoreVectorElement",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* {
         ir::Var* v = t.b.Var(t.fn_ptr(t.vec4f()));
         return t.b.StoreVectorElement(v, P(f), t.F(2));
     },
     "#2 store_vector_element %0, %p, 2.0f\n", nullptr},
    {"CallsKeepTemplateParams",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* {
         auto* call = t.b.Call(t.i32(), BuiltinFn::kMin, P(f), t.I(4));
         // The dump does not print template parameters, so a clone that lost them would pass the
         // text comparison; the check below looks at them directly.
         call->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{t.u32()});
         return call;
     },
     "#1 min %p, 4i -> %1:i32\n",
     [](IRTestHelper& t, Instruction*, Instruction* copy) {
         auto params = copy->As<Call>()->ExplicitTemplateParams();
         ASSERT_EQ(params.Length(), 1u);
         EXPECT_EQ(params[0], t.u32());
     }},
    {"Discard", [](IRTestHelper& t, ir::Function*) -> Instruction* { return t.b.Discard(); },
     "#1 discard\n",
     [](IRTestHelper&, Instruction*, Instruction* copy) {
         EXPECT_TRUE(copy->IsOrderSensitive());
         EXPECT_TRUE(copy->Results().IsEmpty());
     }},
    {"ConstructWithoutArguments",
     [](IRTestHelper& t, ir::Function*) -> Instruction* { return t.b.Construct(t.i32()); },
     "#1 construct -> %1:i32\n", nullptr},
    {"ConvertBitcastUnary",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* {
         // Built from the inside out: bitcast #0, convert #1, unary #2. The clone is #3 and still
         // takes %1, the original convert, as its operand.
         return t.b.Unary(UnaryOp::kNot, t.bool_(),
                          t.b.Convert(t.bool_(), t.b.Bitcast(t.u32(), P(f))));
     },
     "#3 unary[!] %1 -> %3:bool\n", nullptr},
    {"UserCallKeepsAnUnclonedTarget",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* {
         // The context knows no replacement for g, so the copy calls the original function.
         ir::Function* g = t.b.Function("g", t.i32());
         return t.b.Call(t.i32(), g, P(f));
     },
     "#1 call @g, %p -> %1:i32\n", nullptr},
    {"ReturnBuiltWithANullValue",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* {
         auto* ret = t.b.Append(t.mod.CreateInstruction<ir::Return>(f, nullptr));
         // An explicit null value still takes an operand slot: the function and the null make two.
         // The clone drops the empty slot and has one operand, which the check below confirms.
         EXPECT_EQ(ret->Operands().Length(), 2u);
         return ret;
     },
     "#1 return @f\n",
     [](IRTestHelper&, Instruction*, Instruction* copy) {
         EXPECT_EQ(copy->Operands().Length(), 1u);
     }},
    {"SwitchKeepsSelectors",
     [](IRTestHelper& t, ir::Function* f) -> Instruction* {
         // The clone takes its blocks and their contents along, so the dump shows both cases with
         // new exits.
         ir::Switch* s = t.b.Switch(P(f));
         t.b.Append(t.b.Case(s, Vector<ir::Constant*, 1>{t.I(4)}), [&] { t.b.ExitSwitch(s); });
         t.b.Append(t.b.DefaultCase(s), [&] { t.b.ExitSwitch(s); });
         return s;
     },
     "#3 switch %p\n"
     "  case 4i:\n"
     "    #4 exit_switch\n"
     "  case default:\n"
     "    #5 exit_switch\n",
     [](IRTestHelper& t, Instruction* original, Instruction* copy) {
         auto* s = copy->As<ir::Switch>();
         // Selector constants are shared, not copied, while each case block is new and must name
         // the copy as its parent.
         EXPECT_EQ(s->Cases()[0].selectors[0].selector_value, t.I(4));
         EXPECT_EQ(s->Cases()[1].block->Parent(), s);
         // The cloned exits must be recorded on the copy and not on the original; a mix-up would
         // show as a count other than two on either side.
         EXPECT_EQ(s->Exits().Count(), 2u);
         EXPECT_EQ(original->As<ir::Switch>()->Exits().Count(), 2u);
     }},
    {"ConstExprIfExitsTargetTheCopy",
     [](IRTestHelper& t, ir::Function*) -> Instruction* {
         auto* i = t.b.Append(
             t.mod.CreateInstruction<ConstExprIf>(t.b.Constant(true), t.b.Block(), t.b.Block()));
         t.b.Append(i->True(), [&] { t.b.ExitIf(i); });
         t.b.Append(i->False(), [&] { t.b.ExitIf(i); });
         return i;
     },
     "#3 constexpr_if true\n"
     "  true:\n"
     "    #4 exit_if\n"
     "  false:\n"
     "    #5 exit_if\n",
     [](IRTestHelper&, Instruction*, Instruction* copy) {
         // Asks for the derived class, since a clone that came back as a plain If would lose the
         // constexpr kind.
         auto* i = copy->As<ConstExprIf>();
         ASSERT_NE(i, nullptr);
         // The exit inside the copied block has to leave the copy. Left pointing at the original,
         // it would branch out of a construct that does not contain it.
         EXPECT_EQ(i->True()->Front()->As<ExitIf>()->If(), i);
         EXPECT_EQ(i->Exits().Count(), 2u);
     }},
};

INSTANTIATE_TEST_SUITE_P(, CloneTableTest, ::testing::ValuesIn(kCloneCases), [](const auto& info) {
    return info.param.name;
});

TEST_F(InstructionTest, UserCallTargetBecomesNullWhenRemappedToANonFunction) {
    ir::Function* g = b.Function("g", i32());
    ir::UserCall* call = b.Call(i32(), g);
    CloneContext ctx(mod);
    // Maps the function to a value that is not a function. The clone finds this replacement,
    // cannot use it as a target and ends up with null, so readers of Target() must be ready for
    // that.
    ctx.Replace(g, b.FunctionParam(i32()));
    auto* copy = call->Clone(ctx)->As<ir::UserCall>();
    EXPECT_EQ(copy->Target(), nullptr);
    EXPECT_TRUE(copy->Args().IsEmpty());
}

using InstructionDeathTest = InstructionTest;

// The expected messages are the source text of the assertions, so renaming a variable in one of
// those conditions breaks a check here. Each death statement runs in a child process, so nothing
// it creates appears in this test's module. gtest runs suites whose names end in DeathTest ahead
// of the others.
TEST_F(InstructionDeathTest, ConstructorChecks) {
    EXPECT_DEATH(b.Var(i32()),
                 Literally("LUMO_ASSERT(result->Type()->Is<core::type::MemoryView>())"));
    auto* vec = b.Construct(vec4f());
    EXPECT_DEATH(b.Swizzle(f32(), vec, Vector<uint32_t, 4>{}),
                 Literally("LUMO_ASSERT(!indices.IsEmpty())"));
    // All five index values are within range, so only the check on their number can fire.
    EXPECT_DEATH(b.Swizzle(vec4f(), vec, {0, 1, 2, 3, 0}),
                 Literally("LUMO_ASSERT(indices.Length() <= Swizzle::kMaxNumIndices)"));
    // One index past the last element of a vec4; the clone table uses 3, which is accepted.
    EXPECT_DEATH(b.Swizzle(f32(), vec, {4}),
                 Literally("LUMO_ASSERT(idx <= Swizzle::kMaxIndexValue)"));
    EXPECT_DEATH(b.Call(f32(), BuiltinFn::kNone),
                 Literally("LUMO_ASSERT(func != core::BuiltinFn::kNone)"));
    // The condition is null as well, yet the failure expected is that of the missing true block.
    // The cases after this one leave out one block at a time in the same way.
    EXPECT_DEATH(mod.CreateInstruction<ir::If>(nullptr, nullptr, b.Block()),
                 Literally("LUMO_ASSERT(true_)"));
    EXPECT_DEATH(mod.CreateInstruction<ir::If>(nullptr, b.Block(), nullptr),
                 Literally("LUMO_ASSERT(false_)"));
    EXPECT_DEATH(mod.CreateInstruction<ir::Loop>(nullptr, b.MultiInBlock(), b.MultiInBlock()),
                 Literally("LUMO_ASSERT(initializer_)"));
    EXPECT_DEATH(mod.CreateInstruction<ir::Loop>(b.Block(), nullptr, b.MultiInBlock()),
                 Literally("LUMO_ASSERT(body_)"));
    EXPECT_DEATH(mod.CreateInstruction<ir::Loop>(b.Block(), b.MultiInBlock(), nullptr),
                 Literally("LUMO_ASSERT(continuing_)"));
    EXPECT_DEATH(b.Switch(nullptr), Literally("LUMO_ASSERT(cond)"));
    EXPECT_DEATH(b.Continue(nullptr), Literally("LUMO_ASSERT(loop_)"));
    EXPECT_DEATH(b.NextIteration(nullptr), Literally("LUMO_ASSERT(loop_)"));
    EXPECT_DEATH(b.BreakIf(nullptr, true), Literally("LUMO_ASSERT(loop_)"));
    EXPECT_DEATH(b.Let("l", nullptr), Literally("LUMO_ASSERT(val)"));
    // An instruction passed as an operand stands for its single result. A store has none, so
    // turning it into a value must fail.
    EXPECT_DEATH(b.Load(b.Store(b.Var(fn_ptr(i32())), I(1))),
                 Literally("LUMO_ASSERT(results.Length() == 1)"));
    // Two separate checks: i32 is no pointer at all, while a pointer to i32 passes the first check
    // and fails the second, as it does not point to a vector.
    EXPECT_DEATH(b.VectorPointerElementType(i32()), Literally("LUMO_ASSERT(vec_ptr_ty)"));
    EXPECT_DEATH(b.VectorPointerElementType(fn_ptr(i32())), Literally("LUMO_ASSERT(vec_ty)"));
}

// Stores and terminators keep no result list: a result handed to one is an internal error, never
// dropped or kept where nothing looks for it; an empty list is accepted.
TEST_F(InstructionDeathTest, InstructionsWithoutResultsRejectOne) {
    ir::Function* f = b.Function("f", void_());
    ir::Loop* loop = b.Loop();
    ir::Instruction* store = b.Store(b.Var(fn_ptr(i32())), I(1));
    ir::Instruction* ret = b.Return(f);
    ir::Continue* cont = nullptr;
    b.Append(loop->Body(), [&] { cont = b.Continue(loop); });
    // The list needs one common element type, hence the cast of the continue; the other two are
    // already declared as Instruction pointers.
    for (ir::Instruction* inst : {store, ret, static_cast<ir::Instruction*>(cont)}) {
        SCOPED_TRACE(inst->KindName());
        EXPECT_TRUE(inst->Results().IsEmpty());
        inst->SetResults(Vector<InstructionResult*, 1>{});
        EXPECT_TRUE(inst->Results().IsEmpty());
        // The message starts with the kind name, so it also shows which instruction rejected the
        // result.
        const std::string message = inst->KindName() + " has no results";
        EXPECT_DEATH(inst->SetResult(b.InstructionResult(i32())), Literally(message));
        EXPECT_DEATH(inst->SetResults(Vector<InstructionResult*, 1>{b.InstructionResult(i32())}),
                     Literally(message));
    }
    EXPECT_DEATH(cont->AddResult(b.InstructionResult(i32())), Literally("continue has no results"));
}

TEST_F(InstructionDeathTest, CloneChecks) {
    CloneContext ctx(mod);
    ir::Let* let = b.Let("l", I(1));
    // The copy needs a clone of the original's result, so an instruction whose result was taken
    // away cannot be cloned.
    let->DetachResult();
    EXPECT_DEATH(let->Clone(ctx), Literally("LUMO_ASSERT(ResultCount() == 1u)"));
    ir::Var* var = b.Var(fn_ptr(i32()));
    var->DetachResult();
    // The uses that decide whether a variable may go hang on its result, so this method needs the
    // result as well.
    EXPECT_DEATH(var->DestroyIfOnlyStoredTo(), Literally("LUMO_ASSERT(ResultCount() == 1u)"));
    auto* convert = b.Convert(i32(), F(1));
    // Leaves the convert without operands, so reading the value to convert runs past the end of
    // the list and is caught there.
    convert->ClearOperandUsages();
    EXPECT_DEATH(convert->Clone(ctx), Literally("LUMO_ASSERT(i < Length())"));

    ir::Loop* loop = b.Loop();
    ir::NextIteration* next = nullptr;
    b.Append(loop->Continuing(), [&] { next = b.NextIteration(loop); });
    // Maps the loop to a discard. Unlike a user call, whose target turns null in that situation, a
    // next_iteration must find a loop, so cloning it stops.
    ctx.Replace(loop, b.Discard());
    EXPECT_DEATH(next->Clone(ctx), Literally("LUMO_ASSERT(with)"));
}

}  // namespace
}  // namespace lumo::core::ir
