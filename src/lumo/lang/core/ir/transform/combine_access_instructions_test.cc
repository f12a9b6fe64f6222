// Tests of core.CombineAccessInstructions: module in, dump after the pass out.
#include "lumo/lang/core/ir/transform/combine_access_instructions.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/var.h"

namespace lumo::core::ir::transform {
namespace {

using AS = core::AddressSpace;

// Each test builds a fragment function over a variable, calls Run() and compares the whole dump.
// Instruction numbers in the dumps have gaps where the pass destroyed an access, and a folded
// child keeps its own number because it is rewritten in place.
class CombineAccessInstructionsTest : public IRTest {
  protected:
    /// arr3: array<array<vec4<f32>, 4>, 4> in function memory.
    const core::type::Type* Inner() { return Ty().array(vec4f(), 4); }
    const core::type::Type* Outer() { return Ty().array(Inner(), 4); }

    Function* Main() { return b.Function("main", void_(), Function::PipelineStage::kFragment); }

    // Changes the fixture's module in place, so a second call in the same test runs the pass on
    // its own output.
    std::string Run() {
        EXPECT_EQ(CombineAccessInstructions(mod), Success);
        ExpectUsesExact(mod);
        return Str();
    }
};

// Folding a1 turns a2 into (v, 1, 2); folding a2 then turns a3 into (v, 1, 2, 3). Each parent
// loses its last use on the way and is destroyed, so #1 and #2 are missing from the dump.
TEST_F(CombineAccessInstructionsTest, ChainOfThreeBecomesOneAccess) {
    Function* fn = Main();
    b.Append(fn->Block(), [&] {
        Var* v = b.Var("v", fn_ptr(Outer()));
        auto* a1 = b.Access(fn_ptr(Inner()), v, 1u);
        auto* a2 = b.Access(fn_ptr(vec4f()), a1, 2u);
        auto* a3 = b.Access(fn_ptr(f32()), a2, 3u);
        b.Load(a3);
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @main() -> void [fragment]:
  #0 var null -> %v:ptr<function, array<array<vec4<f32>, 4>, 4>, read_write>
  #3 access %v, 1u, 2u, 3u -> %3:ptr<function, f32, read_write>
  #4 load %3 -> %4:f32
  #5 return @main
)");
}

TEST_F(CombineAccessInstructionsTest, ParentWithOtherUsesSurvivesAndChildrenStillFold) {
    Function* fn = Main();
    b.Append(fn->Block(), [&] {
        Var* v = b.Var("v", fn_ptr(Outer()));
        auto* a1 = b.Access(fn_ptr(Inner()), v, 1u);
        // This load uses a1's result without being an access, so a1 must stay after a2 has been
        // redirected to v.
        b.Load(a1);
        auto* a2 = b.Access(fn_ptr(vec4f()), a1, 2u);
        b.Store(a2, b.Splat(vec4f(), core::f32(1)));
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @main() -> void [fragment]:
  #0 var null -> %v:ptr<function, array<array<vec4<f32>, 4>, 4>, read_write>
  #1 access %v, 1u -> %1:ptr<function, array<vec4<f32>, 4>, read_write>
  #2 load %1 -> %2:array<vec4<f32>, 4>
  #3 access %v, 1u, 2u -> %3:ptr<function, vec4<f32>, read_write>
  #4 store %3, vec4<f32>(1.0f, 1.0f, 1.0f, 1.0f)
  #5 return @main
)");
}

TEST_F(CombineAccessInstructionsTest, AccessUsedAsAnIndexIsNotFolded) {
    Function* fn = Main();
    b.Append(fn->Block(), [&] {
        Var* idx = b.Var("idx", fn_ptr(Ty().array(u32(), 4)));
        Var* v = b.Var("v", fn_ptr(Ty().array(f32(), 4)));
        auto* i = b.Access(fn_ptr(u32()), idx, 0u);
        auto* li = b.Load(i);
        // The index is the loaded value, and the object is the variable v, so neither access has
        // another access as its object. Both results are also loaded, so nothing is destroyed and
        // the dump must not change.
        auto* vi = b.Access(fn_ptr(f32()), v, li);
        b.Load(vi);
        b.Return(fn);
    });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// Here the chain's parent a1 is created last. If a2 is visited first, a3 becomes (a1, 2, 3) and a2
// goes; visiting a1 then gives a3 the operands (v, 1, 2, 3).
TEST_F(CombineAccessInstructionsTest, InnerAccessCreatedAfterOuterCollapsesToo) {
    Function* fn = Main();
    b.Append(fn->Block(), [&] {
        Var* v = b.Var("v", fn_ptr(Outer()));
        // The outer access first reads v directly; an earlier pass then puts an access in
        // front of it, as the block-struct and push-constant passes do.
        auto* a2 = b.Access(fn_ptr(vec4f()), v, 2u);
        auto* a3 = b.Access(fn_ptr(f32()), a2, 3u);
        b.Load(a3);
        Access* a1 = nullptr;
        b.InsertBefore(a2, [&] { a1 = b.Access(fn_ptr(Inner()), v, 1u); });
        // Only with this operand do the types fit: indexing v once gives an array, while a2 is
        // declared as a pointer to vec4. It has to be in place before Run() validates the module.
        a2->SetOperand(Access::kObjectOperandOffset, a1->Result());
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @main() -> void [fragment]:
  #0 var null -> %v:ptr<function, array<array<vec4<f32>, 4>, 4>, read_write>
  #2 access %v, 1u, 2u, 3u -> %2:ptr<function, f32, read_write>
  #3 load %2 -> %3:f32
  #5 return @main
)");
}

TEST_F(CombineAccessInstructionsTest, UnusedAccessesAreDestroyedAndModulesWithoutAccessUnchanged) {
    Function* fn = Main();
    b.Append(fn->Block(), [&] {
        Var* v = b.Var("v", fn_ptr(Outer()));
        // The outer access has no use, so after taking over the inner one's index it is destroyed
        // too. The load of v stays, although its result is unused.
        b.Access(fn_ptr(vec4f()), b.Access(fn_ptr(Inner()), v, 1u), 2u);
        b.Load(v);
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @main() -> void [fragment]:
  #0 var null -> %v:ptr<function, array<array<vec4<f32>, 4>, 4>, read_write>
  #3 load %v -> %3:array<array<vec4<f32>, 4>, 4>
  #4 return @main
)");
    // The module now holds no access at all, so another run must leave the dump as it is.
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::core::ir::transform
