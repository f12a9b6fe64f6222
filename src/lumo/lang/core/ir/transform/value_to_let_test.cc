// Tests of core.ValueToLet: module in, dump out.
#include "lumo/lang/core/ir/transform/value_to_let.h"

#include <functional>
#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {
namespace {

class ValueToLetTest : public IRTest {
  protected:
    /// Two private i32 variables x and y.
    void SetUp() override {
        b.Append(mod.root_block, [&] {
            x = b.Var("x", ptr(AddressSpace::kPrivate, i32()));
            y = b.Var("y", ptr(AddressSpace::kPrivate, i32()));
        });
    }

    /// A function "f" returning i32 whose body @p body builds (the return included).
    void Build(const std::function<void(Function*)>& body) {
        Function* fn = b.Function("f", i32());
        b.Append(fn->Block(), [&] { body(fn); });
    }

    std::string Run(bool replace_pointer_lets = false) {
        ValueToLetConfig config;
        config.replace_pointer_lets = replace_pointer_lets;
        EXPECT_EQ(ValueToLet(mod, config), Success);
        ExpectUsesExact(mod);
        return Str();
    }

    /// f: an element of a private array "arr" indexed by a load of x is stored through and
    /// loaded; a let "q" of x is loaded too.
    void BuildIndexedStore() {
        Var* arr = nullptr;
        b.Append(mod.root_block,
                 [&] { arr = b.Var("arr", ptr(AddressSpace::kPrivate, Ty().array(i32(), 4))); });
        Build([&](Function* fn) {
            auto* q = b.Let("q", x);
            auto* element = b.Access(ptr(AddressSpace::kPrivate, i32()), arr, b.Load(x));
            b.Store(element, I(1));
            auto* loaded = b.Load(element);
            b.Return(fn, b.Binary(BinaryOp::kAdd, i32(), loaded, b.Load(q)));
        });
    }

    Var* x = nullptr;
    Var* y = nullptr;
};

constexpr const char* kRoot = R"(root:
  #0 var null -> %x:ptr<private, i32, read_write>
  #1 var null -> %y:ptr<private, i32, read_write>
)";

TEST_F(ValueToLetTest, LoadUsedOnceAfterArithmeticStaysAValue) {
    Build([&](Function* fn) {
        auto* l = b.Load(x);
        auto* sum = b.Binary(BinaryOp::kAdd, i32(), I(1), I(2));
        b.Return(fn, b.Binary(BinaryOp::kMultiply, i32(), l, sum));
    });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

TEST_F(ValueToLetTest, StoreBetweenLoadAndUsePutsTheLoadInALet) {
    Build([&](Function* fn) {
        auto* l = b.Load(x);
        b.Store(x, I(5));
        b.Return(fn, l);
    });
    EXPECT_EQ(Run(), std::string(kRoot) + R"(function @f() -> i32:
  #2 load %x -> %2:i32
  #5 let %2 -> %5:i32
  #3 store %x, 5i
  #4 return @f, %5
)");
}

TEST_F(ValueToLetTest, LoadsDoNotConflictWithLoads) {
    Build([&](Function* fn) {
        auto* lx = b.Load(x);
        auto* ly = b.Load(y);
        b.Return(fn, b.Binary(BinaryOp::kAdd, i32(), lx, ly));
    });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

TEST_F(ValueToLetTest, UseInANestedBlockPutsTheValueInALet) {
    Build([&](Function* fn) {
        auto* l = b.Load(x);
        If* i = b.If(true);
        b.Append(i->True(), [&] { b.Return(fn, l); });
        b.Append(i->False(), [&] { b.ExitIf(i); });
        b.Return(fn, I(0));
    });
    EXPECT_EQ(Run(), std::string(kRoot) + R"(function @f() -> i32:
  #2 load %x -> %2:i32
  #7 let %2 -> %7:i32
  #3 if true
    true:
      #4 return @f, %7
    false:
      #5 exit_if
  #6 return @f, 0i
)");
}

TEST_F(ValueToLetTest, TwoUsesPutTheValueInALetThatTakesItsName) {
    Build([&](Function* fn) {
        auto* l = b.Load(x);
        mod.SetName(l, "v");
        b.Return(fn, b.Binary(BinaryOp::kAdd, i32(), l, l));
    });
    EXPECT_EQ(Run(), std::string(kRoot) + R"(function @f() -> i32:
  #2 load %x -> %2:i32
  #5 let %2 -> %v:i32
  #3 binary[+] %v, %v -> %3:i32
  #4 return @f, %3
)");
}

// A call statement stays as it is; a construction without use that consumed a pending call
// result (so it is ordered like the call's stores) is bound.
TEST_F(ValueToLetTest, UnusedResultsOfMemoryWritingInstructions) {
    Function* g = b.Function("g", i32());
    b.Append(g->Block(), [&] {
        b.Store(x, I(1));
        b.Return(g, I(1));
    });
    Build([&](Function* fn) {
        b.Call(i32(), g);
        auto* c = b.Call(i32(), g);
        b.Construct(Ty().vec2(i32()), c, I(2));
        b.Return(fn, I(0));
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %x:ptr<private, i32, read_write>
  #1 var null -> %y:ptr<private, i32, read_write>
function @g() -> i32:
  #2 store %x, 1i
  #3 return @g, 1i
function @f() -> i32:
  #4 call @g -> %4:i32
  #5 call @g -> %5:i32
  #6 construct %5, 2i -> %6:vec2<i32>
  #8 let %6 -> %8:vec2<i32>
  #7 return @f, 0i
)");
}

// The addition consumes the pending load and stands in for it: the store flushes the addition,
// not the load it already consumed.
TEST_F(ValueToLetTest, ArithmeticOverAPendingLoadIsFlushedLikeALoad) {
    Build([&](Function* fn) {
        auto* l = b.Load(x);
        auto* sum = b.Binary(BinaryOp::kAdd, i32(), l, I(1));
        b.Store(x, I(5));
        b.Return(fn, sum);
    });
    EXPECT_EQ(Run(), std::string(kRoot) + R"(function @f() -> i32:
  #2 load %x -> %2:i32
  #3 binary[+] %2, 1i -> %3:i32
  #6 let %3 -> %6:i32
  #4 store %x, 5i
  #5 return @f, %6
)");
}

// A pending call result performs stores: a later load must not be read before it.
TEST_F(ValueToLetTest, LoadAfterAPendingCallFlushesTheCall) {
    Function* g = b.Function("g", i32());
    b.Append(g->Block(), [&] {
        b.Store(x, I(1));
        b.Return(g, I(1));
    });
    Build([&](Function* fn) {
        auto* c = b.Call(i32(), g);
        auto* l = b.Load(x);
        b.Return(fn, b.Binary(BinaryOp::kAdd, i32(), c, l));
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %x:ptr<private, i32, read_write>
  #1 var null -> %y:ptr<private, i32, read_write>
function @g() -> i32:
  #2 store %x, 1i
  #3 return @g, 1i
function @f() -> i32:
  #4 call @g -> %4:i32
  #8 let %4 -> %8:i32
  #5 load %x -> %5:i32
  #6 binary[+] %8, %5 -> %6:i32
  #7 return @f, %6
)");
}

// A store inside an if (here in an if nested in it) between a load and its use in the if's own
// block must not let the load be read after the if.
TEST_F(ValueToLetTest, StoreInsideAControlInstructionFlushesPendingValues) {
    Build([&](Function* fn) {
        auto* l = b.Load(x);
        If* i = b.If(true);
        b.Append(i->True(), [&] {
            If* inner = b.If(false);
            b.Append(inner->True(), [&] {
                b.Store(x, I(5));
                b.ExitIf(inner);
            });
            b.Append(inner->False(), [&] { b.ExitIf(inner); });
            b.ExitIf(i);
        });
        b.Append(i->False(), [&] { b.ExitIf(i); });
        b.Return(fn, l);
    });
    EXPECT_EQ(Run(), std::string(kRoot) + R"(function @f() -> i32:
  #2 load %x -> %2:i32
  #11 let %2 -> %11:i32
  #3 if true
    true:
      #4 if false
        true:
          #5 store %x, 5i
          #6 exit_if
        false:
          #7 exit_if
      #8 exit_if
    false:
      #9 exit_if
  #10 return @f, %11
)");
}

TEST_F(ValueToLetTest, ControlInstructionWithoutMemoryAccessKeepsPendingValues) {
    Build([&](Function* fn) {
        auto* l = b.Load(x);
        If* i = b.If(true);
        b.Append(i->True(), [&] {
            b.Binary(BinaryOp::kAdd, i32(), I(1), I(2));
            b.ExitIf(i);
        });
        b.Append(i->False(), [&] { b.ExitIf(i); });
        b.Return(fn, l);
    });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// With replace_pointer_lets a let of a pointer disappears and its uses take the pointer; an
// access yielding a pointer is never bound, even with two uses.
TEST_F(ValueToLetTest, PointerLetsVanishAndPointerAccessesAreNotBound) {
    Vector<core::type::Manager::StructMemberDesc, 2> members{{mod.symbols.Register("a"), i32()},
                                                             {mod.symbols.Register("b"), i32()}};
    const core::type::Struct* s = Ty().Struct(mod.symbols.Register("S"), members, false);
    Var* v = nullptr;
    b.Append(mod.root_block, [&] { v = b.Var("v", ptr(AddressSpace::kPrivate, s)); });
    Function* fn = b.Function("f", i32());
    b.Append(fn->Block(), [&] {
        auto* member = b.Access(ptr(AddressSpace::kPrivate, i32()), v, U(1));
        auto* p = b.Let("p", member);
        b.Store(p, I(3));
        auto* other = b.Access(ptr(AddressSpace::kPrivate, i32()), v, U(0));
        b.Store(other, b.Load(other));
        b.Return(fn, b.Load(p));
    });
    EXPECT_EQ(Run(/*replace_pointer_lets=*/true),
              std::string(kRoot) + R"(  #2 var null -> %v:ptr<private, S, read_write>
function @f() -> i32:
  #3 access %v, 1u -> %3:ptr<private, i32, read_write>
  #5 store %3, 3i
  #6 access %v, 0u -> %6:ptr<private, i32, read_write>
  #7 load %6 -> %7:i32
  #8 store %6, %7
  #9 load %3 -> %9:i32
  #10 return @f, %9
)");
}

// An access yielding a pointer is evaluated again at each use: with replace_pointer_lets a pending
// index it takes is bound first and the access is left as it is.
TEST_F(ValueToLetTest, PendingIndexOfAPointerAccessIsBoundWithTheOption) {
    BuildIndexedStore();
    EXPECT_EQ(Run(/*replace_pointer_lets=*/true),
              std::string(kRoot) + R"(  #2 var null -> %arr:ptr<private, array<i32, 4>, read_write>
function @f() -> i32:
  #4 load %x -> %4:i32
  #11 let %4 -> %11:i32
  #5 access %arr, %11 -> %5:ptr<private, i32, read_write>
  #6 store %5, 1i
  #7 load %5 -> %7:i32
  #8 load %x -> %8:i32
  #9 binary[+] %7, %8 -> %9:i32
  #10 return @f, %9
)");
}

// Without the option the access consumes the pending load and, used twice, is bound like any
// value; a let of a pointer stays.
TEST_F(ValueToLetTest, PointerAccessIsBoundWithoutTheOption) {
    BuildIndexedStore();
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %x:ptr<private, i32, read_write>
  #1 var null -> %y:ptr<private, i32, read_write>
  #2 var null -> %arr:ptr<private, array<i32, 4>, read_write>
function @f() -> i32:
  #3 let %x -> %q:ptr<private, i32, read_write>
  #4 load %x -> %4:i32
  #5 access %arr, %4 -> %5:ptr<private, i32, read_write>
  #11 let %5 -> %11:ptr<private, i32, read_write>
  #6 store %11, 1i
  #7 load %11 -> %7:i32
  #8 load %q -> %8:i32
  #9 binary[+] %7, %8 -> %9:i32
  #10 return @f, %9
)");
}

}  // namespace
}  // namespace lumo::core::ir::transform
