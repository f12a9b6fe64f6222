// Tests of hlsl.PromoteInitializers: IR built, the pass run, the IR dump compared.
#include "lumo/lang/hlsl/writer/raise/promote_initializers.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/hlsl/writer/raise/raise_compile_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::Value;

// The helpers build types, constants and a function body in the test's module; Run then applies
// the pass and returns the dump.
class HlslPromoteInitializersTest : public core::ir::IRTest {
  protected:
    /// A structure @p name with members (name, type).
    const core::type::Struct* Struct(
        const char* name,
        std::initializer_list<std::pair<const char*, const core::type::Type*>> members) {
        // Members keep the order of the list, which is also the order of the values in a constant
        // of the structure.
        Vector<core::type::Manager::StructMemberDesc, 4> descs;
        for (auto& [n, type] : members) {
            descs.Push({mod.symbols.Register(n), type});
        }
        return Ty().Struct(mod.symbols.Register(name), descs, /*internal=*/false);
    }

    // The argument's C++ type picks the overload: C(1) is an i32 constant and C(2.0f) an f32 one.
    const core::constant::Value* C(int32_t v) { return mod.constant_values.Get(core::i32(v)); }
    const core::constant::Value* C(float v) { return mod.constant_values.Get(core::f32(v)); }
    // Takes constant values but returns an IR constant, so its result cannot be an element of
    // another composite. Tests with nested constants call the module's constant manager for the
    // inner ones.
    core::ir::Constant* Composite(const core::type::Type* type,
                                  std::initializer_list<const core::constant::Value*> els) {
        return b.Constant(
            mod.constant_values.Composite(type, Vector<const core::constant::Value*, 4>(els)));
    }

    /// A function "f" taking a parameter "x" of @p param_type, whose body @p body builds.
    core::ir::Function* Fn(const core::type::Type* param_type,
                           const std::function<void(Value*)>& body) {
        auto* fn = b.Function("f", void_());
        auto* x = b.FunctionParam("x", param_type);
        fn->SetParams({x});
        // The body comes first and the return is added after it, so the callback must not end the
        // block itself.
        b.Append(fn->Block(), [&] {
            body(x);
            b.Return(fn);
        });
        return fn;
    }

    // The dump is returned after the pass, so tests that expect no change take their own dump
    // beforehand.
    std::string Run() {
        EXPECT_EQ(PromoteInitializers(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }
};

// The value has three users: two in the function's block, which share a let, and one in the nested
// block, which gets its own.
TEST_F(HlslPromoteInitializersTest, OneLetPerValuePerBlockBeforeItsFirstUser) {
    auto* s = Struct("S", {{"a", i32()}, {"b", f32()}});
    Fn(i32(), [&](Value* x) {
        auto* value = b.Construct(s, x, F(1.0f));
        // A named value shows where the name ends up after the pass.
        mod.SetName(value->Result(), "v");
        b.Access(i32(), value, 0u);
        b.Access(f32(), value, 1u);
        auto* cond = b.If(true);
        b.Append(cond->True(), [&] {
            b.Access(i32(), value, 0u);
            b.ExitIf(cond);
        });
    });
    // The built instructions are #0 to #6, so the new lets are #7 and #8. The name v has moved to
    // #7, which leaves the construct as %0 and the nested let as %8.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%x:i32) -> void:
  #0 construct %x, 1.0f -> %0:S
  #7 let %0 -> %v:S
  #1 access %v, 0u -> %1:i32
  #2 access %v, 1u -> %2:f32
  #3 if true
    true:
      #8 let %0 -> %8:S
      #4 access %8, 0u -> %4:i32
      #5 exit_if
    false:
      <empty>
  #6 return @f
)");
    ExpectPrintedHlslCompiles(mod);
}

// Puts the exceptions in one function: a let's own operand, a let's result used by an access, and
// the initialiser of a function-scope variable.
TEST_F(HlslPromoteInitializersTest, LetsFunctionVarsAndLetResultsAreNotWrapped) {
    auto* s = Struct("S", {{"a", i32()}});
    Fn(i32(), [&](Value* x) {
        auto* value = b.Construct(s, x);
        auto* let = b.Let("l", value);
        b.Access(i32(), let, 0u);
        auto* var = b.Var("v", fn_ptr(s));
        // A structure constant that would be bound to a let and split if the variable stood at
        // module scope.
        var->SetInitializer(Composite(s, {C(3)}));
        // Vectors, matrices and scalars are never promoted.
        auto* vec = b.Construct(vec4f(), F(1.0f));
        b.Access(f32(), vec, 0u);
        auto* mat = b.Construct(Ty().mat(f32(), 2, 2),
                                b.Constant(mod.constant_values.Zero(Ty().vec2(f32()))),
                                b.Constant(mod.constant_values.Zero(Ty().vec2(f32()))));
        b.Access(Ty().vec2(f32()), mat, 0u);
    });
    // The ids run from #0 to #8 without a gap or an addition, so no let was made.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%x:i32) -> void:
  #0 construct %x -> %0:S
  #1 let %0 -> %l:S
  #2 access %l, 0u -> %2:i32
  #3 var S(3i) -> %v:ptr<function, S, read_write>
  #4 construct 1.0f -> %4:vec4<f32>
  #5 access %4, 0u -> %5:f32
  #6 construct vec2<f32>(0.0f, 0.0f), vec2<f32>(0.0f, 0.0f) -> %6:mat2x2<f32>
  #7 access %6, 0u -> %7:vec2<f32>
  #8 return @f
)");
}

// Both accesses read the same constant, so they share the let #3, placed before the first of them.
// The array stays whole inside the let.
TEST_F(HlslPromoteInitializersTest, ConstantOperandsOfFunctionInstructionsBecomeLets) {
    auto* arr = Ty().array(i32(), 2);
    Fn(u32(), [&](Value* i) {
        auto* c = Composite(arr, {C(1), C(2)});
        // Indexes with the parameter, so the index is not known at compile time; the access below
        // uses a constant index.
        b.Access(i32(), c, i);
        b.Access(i32(), c, 0u);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%x:u32) -> void:
  #3 let array<i32, 2>(1i, 2i) -> %3:array<i32, 2>
  #0 access %3, %x -> %0:i32
  #1 access %3, 0u -> %1:i32
  #2 return @f
)");
}

// Creation runs from the outside in, placement the other way. S gets let #1 and construct #2, then
// its member T gets let #3 and construct #4, and each new pair goes in front of the construct that
// uses it.
TEST_F(HlslPromoteInitializersTest, RootStructConstantIsSplitInnermostFirst) {
    auto* t = Struct("T", {{"x", f32()}, {"y", f32()}});
    auto* s = Struct("S", {{"a", i32()}, {"t", t}});
    auto* var = b.Var("g", ptr(core::AddressSpace::kPrivate, s));
    var->SetInitializer(b.Constant(mod.constant_values.Composite(
        s, Vector<const core::constant::Value*, 2>{
               C(1), mod.constant_values.Composite(
                         t, Vector<const core::constant::Value*, 2>{C(2.0f), C(3.0f)})})));
    mod.root_block->Append(var);
    EXPECT_EQ(Run(), R"(root:
  #4 construct 2.0f, 3.0f -> %4:T
  #3 let %4 -> %3:T
  #2 construct 1i, %3 -> %2:S
  #1 let %2 -> %1:S
  #0 var %1 -> %g:ptr<private, S, read_write>
)");
    ExpectPrintedHlslCompiles(mod);
}

// Fixes the order of creation, which the ids reveal.
TEST_F(HlslPromoteInitializersTest, NestedConstructsAreSplitFirstInFirstOut) {
    // S {t1: T1 {u: U}, t2: T2}: T1 and T2 are split before U, which T1 holds.
    auto* u = Struct("U", {{"z", i32()}});
    auto* t1 = Struct("T1", {{"u", u}});
    auto* t2 = Struct("T2", {{"w", i32()}});
    auto* s = Struct("S", {{"t1", t1}, {"t2", t2}});
    auto& cv = mod.constant_values;
    using Els = Vector<const core::constant::Value*, 2>;
    auto* value = cv.Composite(
        s, Els{cv.Composite(t1, Els{cv.Composite(u, Els{C(1)})}), cv.Composite(t2, Els{C(2)})});
    auto* g = b.Var("g", ptr(core::AddressSpace::kPrivate, s));
    g->SetInitializer(b.Constant(value));
    mod.root_block->Append(g);
    // Splitting S makes the pairs #3, #4 for T1 and #5, #6 for T2; U follows with #7 and #8 when
    // T1's construct leaves the queue. Going straight down into T1 would have given U the ids #5
    // and #6.
    EXPECT_EQ(Run(), R"(root:
  #8 construct 1i -> %8:U
  #7 let %8 -> %7:U
  #4 construct %7 -> %4:T1
  #3 let %4 -> %3:T1
  #6 construct 2i -> %6:T2
  #5 let %6 -> %5:T2
  #2 construct %3, %5 -> %2:S
  #1 let %2 -> %1:S
  #0 var %1 -> %g:ptr<private, S, read_write>
)");
    ExpectPrintedHlslCompiles(mod);
}

// Covers an array as the whole initialiser and an array as a member beside a structure that is
// split.
TEST_F(HlslPromoteInitializersTest, RootArraysAreLetButNeverSplit) {
    auto* arr = Ty().array(i32(), 2);
    auto* s = Struct("S", {{"arr", arr}, {"i", Struct("I", {{"z", i32()}})}});
    auto* a = b.Var("a", ptr(core::AddressSpace::kPrivate, arr));
    a->SetInitializer(Composite(arr, {C(4), C(5)}));
    mod.root_block->Append(a);
    auto* g = b.Var("g", ptr(core::AddressSpace::kPrivate, s));
    g->SetInitializer(b.Constant(mod.constant_values.Composite(
        s,
        Vector<const core::constant::Value*, 2>{
            mod.constant_values.Composite(arr, Vector<const core::constant::Value*, 2>{C(6), C(7)}),
            mod.constant_values.Composite(s->Members()[1]->Type(),
                                          Vector<const core::constant::Value*, 1>{C(8)})})));
    mod.root_block->Append(g);
    EXPECT_EQ(Run(), R"(root:
  #2 let array<i32, 2>(4i, 5i) -> %2:array<i32, 2>
  #0 var %2 -> %a:ptr<private, array<i32, 2>, read_write>
  #6 construct 8i -> %6:I
  #5 let %6 -> %5:I
  #4 construct array<i32, 2>(6i, 7i), %5 -> %4:S
  #3 let %4 -> %3:S
  #1 var %3 -> %g:ptr<private, S, read_write>
)");
    ExpectPrintedHlslCompiles(mod);
}

// A constant with equal elements can be held as a splat, which has one stored element and a count.
// The construct still needs an operand for each member, hence 9i twice.
TEST_F(HlslPromoteInitializersTest, SplatStructConstantRepeatsItsElement) {
    auto* s = Struct("S", {{"a", i32()}, {"b", i32()}});
    auto* g = b.Var("g", ptr(core::AddressSpace::kPrivate, s));
    g->SetInitializer(b.Constant(mod.constant_values.Splat(s, C(9))));
    mod.root_block->Append(g);
    EXPECT_EQ(Run(), R"(root:
  #2 construct 9i, 9i -> %2:S
  #1 let %2 -> %1:S
  #0 var %1 -> %g:ptr<private, S, read_write>
)");
    ExpectPrintedHlslCompiles(mod);
}

// The only operands are i32 values, so nothing qualifies for a let and even the ids must stay the
// same.
TEST_F(HlslPromoteInitializersTest, ModuleWithoutStructuresOrArraysIsUnchanged) {
    Fn(i32(), [&](Value* x) { b.Binary(core::BinaryOp::kAdd, i32(), x, I(1)); });
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
