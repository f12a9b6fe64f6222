// Tests of core.DemoteToHelper: module in, dump out.
#include "lumo/lang/core/ir/transform/demote_to_helper.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/texture.h"

namespace lumo::core::ir::transform {
namespace {

using Stage = Function::PipelineStage;

// Tests build functions around three shared variables, run the pass and compare the whole dump.
// Instruction numbers in the dump follow creation order, so numbers above those of the input mark
// what the pass added and show the order in which it worked.
class DemoteToHelperTest : public IRTest {
  protected:
    // Must be called before a test uses the variables. Two of them are in storage, one plain and
    // one atomic, and the workgroup one serves as the counterexample whose stores stay unguarded.
    void Globals() {
        b.Append(mod.root_block, [&] {
            buf = b.Var("buf", ptr(AddressSpace::kStorage, vec4f()));
            buf->SetBindingPoint(0, 0);
            counter = b.Var("counter", ptr(AddressSpace::kStorage, Ty().atomic(i32())));
            counter->SetBindingPoint(0, 1);
            wg = b.Var("wg", ptr(AddressSpace::kWorkgroup, vec4f()));
        });
    }

    // Also checks the recorded uses, since moving instructions into an if and redirecting their
    // results is where these could go stale.
    Result<SuccessType> Run() {
        auto result = DemoteToHelper(mod);
        ExpectUsesExact(mod);
        return result;
    }

    // Null until Globals() has run.
    Var* buf = nullptr;
    Var* counter = nullptr;
    Var* wg = nullptr;
};

// The fragment entry point writes to storage, which would be guarded if a discard existed. The
// equal dumps show that neither the flag nor a check at the return is added.
TEST_F(DemoteToHelperTest, ModuleWithoutDiscardIsUnchanged) {
    Globals();
    Function* main = b.Function("main", void_(), Stage::kFragment);
    b.Append(main->Block(), [&] {
        b.Store(buf, b.Splat(vec4f(), core::f32(1.0f)));
        b.Return(main);
    });
    const std::string before = Str();
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), before);
}

// The entry point has no discard of its own and is rewritten because its callee discards. Every
// kind of write then appears once, mixed with a workgroup store, a workgroup element store and an
// atomicLoad that must stay where they are.
TEST_F(DemoteToHelperTest, SideEffectsAreGuardedAndEntryPointReturnsTerminate) {
    Globals();
    auto* tex = Ty().storage_texture(core::type::TextureDimension::k2d,
                                     core::TexelFormat::kR32Float, core::Access::kWrite);
    // A callee that discards and returns normally: its return is not guarded.
    Function* helper = b.Function("helper", void_());
    b.Append(helper->Block(), [&] {
        b.Discard();
        b.Return(helper);
    });
    Function* main = b.Function("main", void_(), Stage::kFragment);
    FunctionParam* t = b.FunctionParam("t", tex);
    FunctionParam* i = b.FunctionParam("i", u32());
    main->SetParams({t, i});
    b.Append(main->Block(), [&] {
        b.Call(void_(), helper);
        b.Store(wg, b.Splat(vec4f(), core::f32(1.0f)));
        b.Store(buf, b.Splat(vec4f(), core::f32(2.0f)));
        b.StoreVectorElement(buf, i, F(3.0f));
        b.StoreVectorElement(wg, i, F(4.0f));
        // The result is used by the let below. In the dump the if itself yields %25, exit_if
        // passes %10 out of the true block, and the let reads %25.
        auto* old = b.Call(i32(), core::BuiltinFn::kAtomicAdd, counter, I(1));
        b.Let("old", old);
        // Reads the counter without changing it, so it is expected outside any guard.
        b.Call(i32(), core::BuiltinFn::kAtomicLoad, counter);
        // Its result type is void, so the guarding if must have no result, in contrast to the
        // atomicAdd above.
        b.Call(void_(), core::BuiltinFn::kAtomicStore, counter, I(5));
        b.Call(void_(), core::BuiltinFn::kTextureStore, t, b.Splat(Ty().vec2(u32()), core::u32(0)),
               b.Splat(vec4f(), core::f32(0.0f)));
        b.Return(main);
    });
    ASSERT_EQ(Run(), Success);
    // The return of @helper keeps its place with nothing before it but the store of false. In
    // @main the flag is loaded again ahead of each guarded write, five times, and a sixth time
    // before the return, where the negated value decides whether the invocation ends.
    EXPECT_EQ(Str(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, vec4<f32>, read_write>
  #1 var[@binding(0, 1)] null -> %counter:ptr<storage, atomic<i32>, read_write>
  #2 var null -> %wg:ptr<workgroup, vec4<f32>, read_write>
  #16 var true -> %continue_execution:ptr<private, bool, read_write>
function @helper() -> void:
  #17 store %continue_execution, false
  #4 return @helper
function @main(%t:texture_storage_2d<r32float, write>, %i:u32) -> void [fragment]:
  #5 call @helper -> %5:void
  #6 store %wg, vec4<f32>(1.0f, 1.0f, 1.0f, 1.0f)
  #18 load %continue_execution -> %18:bool
  #19 if %18
    true:
      #7 store %buf, vec4<f32>(2.0f, 2.0f, 2.0f, 2.0f)
      #20 exit_if
    false:
      <empty>
  #21 load %continue_execution -> %21:bool
  #22 if %21
    true:
      #8 store_vector_element %buf, %i, 3.0f
      #23 exit_if
    false:
      <empty>
  #9 store_vector_element %wg, %i, 4.0f
  #24 load %continue_execution -> %24:bool
  #25 if %24 -> %25:i32
    true:
      #10 atomicAdd %counter, 1i -> %10:i32
      #26 exit_if %10
    false:
      <empty>
  #11 let %25 -> %old:i32
  #12 atomicLoad %counter -> %12:i32
  #27 load %continue_execution -> %27:bool
  #28 if %27
    true:
      #13 atomicStore %counter, 5i -> %13:void
      #29 exit_if
    false:
      <empty>
  #30 load %continue_execution -> %30:bool
  #31 if %30
    true:
      #14 textureStore %t, vec2<u32>(0u, 0u), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f) -> %14:void
      #32 exit_if
    false:
      <empty>
  #33 load %continue_execution -> %33:bool
  #34 unary[!] %33 -> %34:bool
  #35 if %34
    true:
      #36 terminate_invocation
    false:
      <empty>
  #15 return @main
)");
}

// The writer is reached twice, from a and from main, and must come out with a single guard around
// its store. It does not discard itself, so it is rewritten purely as a callee.
TEST_F(DemoteToHelperTest, EveryCalleeOfAProcessedFunctionIsProcessedOnce) {
    Globals();
    // writer() stores to storage but does not discard; both callers discard.
    Function* writer = b.Function("writer", void_());
    b.Append(writer->Block(), [&] {
        b.Store(buf, b.Splat(vec4f(), core::f32(1.0f)));
        b.Return(writer);
    });
    Function* a = b.Function("a", void_());
    b.Append(a->Block(), [&] {
        // The writer is called ahead of the discard and is guarded all the same: its one body also
        // serves the call in main, which runs after a has cleared the flag.
        b.Call(void_(), writer);
        b.Discard();
        b.Return(a);
    });
    Function* main = b.Function("main", void_(), Stage::kFragment);
    b.Append(main->Block(), [&] {
        b.Call(void_(), a);
        b.Call(void_(), writer);
        // A discard nested in a control instruction must be found and replaced too, while the
        // exits of both blocks stay as they are.
        If* cond = b.If(true);
        b.Append(cond->True(), [&] {
            b.Discard();
            b.ExitIf(cond);
        });
        b.Append(cond->False(), [&] { b.ExitIf(cond); });
        b.Return(main);
    });
    ASSERT_EQ(Run(), Success);
    // The numbers show the order of work. Processing starts with a, whose first call leads into
    // writer (#16 to #18) before the discard of a becomes #19. In main both calls are then
    // skipped, the nested discard becomes #20, and the check before the return takes #21 to #24.
    EXPECT_EQ(Str(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, vec4<f32>, read_write>
  #1 var[@binding(0, 1)] null -> %counter:ptr<storage, atomic<i32>, read_write>
  #2 var null -> %wg:ptr<workgroup, vec4<f32>, read_write>
  #15 var true -> %continue_execution:ptr<private, bool, read_write>
function @writer() -> void:
  #16 load %continue_execution -> %16:bool
  #17 if %16
    true:
      #3 store %buf, vec4<f32>(1.0f, 1.0f, 1.0f, 1.0f)
      #18 exit_if
    false:
      <empty>
  #4 return @writer
function @a() -> void:
  #5 call @writer -> %5:void
  #19 store %continue_execution, false
  #7 return @a
function @main() -> void [fragment]:
  #8 call @a -> %8:void
  #9 call @writer -> %9:void
  #10 if true
    true:
      #20 store %continue_execution, false
      #12 exit_if
    false:
      #13 exit_if
  #21 load %continue_execution -> %21:bool
  #22 unary[!] %21 -> %22:bool
  #23 if %22
    true:
      #24 terminate_invocation
    false:
      <empty>
  #14 return @main
)");
}

}  // namespace
}  // namespace lumo::core::ir::transform
