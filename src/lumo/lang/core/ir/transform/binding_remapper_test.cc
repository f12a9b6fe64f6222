// Tests of core.BindingRemapper: module in, binding points out.
#include "lumo/lang/core/ir/transform/binding_remapper.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir::transform {
namespace {

// Declares variables in the root block, runs the pass and reads their binding points back directly
// from the same Var objects, which the pass updates in place.
class BindingRemapperTest : public IRTest {
  protected:
    Var* Bound(const char* name, uint32_t group, uint32_t binding) {
        Var* v = nullptr;
        b.Append(mod.root_block, [&] {
            v = b.Var(name, ptr(AddressSpace::kUniform, vec4f()));
            v->SetBindingPoint(group, binding);
        });
        return v;
    }
    // Dereferences the optional, so it is for bound variables; the private one below is tested
    // with has_value() instead.
    static BindingPoint At(const Var* v) { return *v->BindingPoint(); }
};

TEST_F(BindingRemapperTest, MappedVariablesMoveOthersStay) {
    Var* a = Bound("a", 0, 0);
    Var* c = Bound("c", 0, 1);
    Var* priv = nullptr;
    b.Append(mod.root_block, [&] { priv = b.Var("p", ptr(AddressSpace::kPrivate, f32())); });
    // The map names {0,0} alone, so "c" at {0,1} has no entry to match, and "p" has no binding
    // point to look up.
    ASSERT_EQ(BindingRemapper(mod, {{{0, 0}, {3, 5}}}), Success);
    EXPECT_EQ(At(a), (BindingPoint{3, 5}));
    EXPECT_EQ(At(c), (BindingPoint{0, 1}));
    EXPECT_FALSE(priv->BindingPoint().has_value());
}

TEST_F(BindingRemapperTest, EmptyMapChangesNothing) {
    Bound("a", 0, 0);
    const std::string before = Str();
    ASSERT_EQ(BindingRemapper(mod, {}), Success);
    EXPECT_EQ(Str(), before);
}

TEST_F(BindingRemapperTest, EntriesDoNotChainAndSwapsExchange) {
    Var* a = Bound("a", 0, 0);
    Var* c = Bound("c", 0, 1);
    Var* d = Bound("d", 1, 0);
    // Chaining would send "a" from {0,0} to {0,1} and back again; one lookup each leaves the two
    // exchanged.
    ASSERT_EQ(BindingRemapper(mod, {{{0, 0}, {0, 1}}, {{0, 1}, {0, 0}}, {{1, 0}, {0, 0}}}),
              Success);
    EXPECT_EQ(At(a), (BindingPoint{0, 1}));
    EXPECT_EQ(At(c), (BindingPoint{0, 0}));
    // No collision check: d now shares c's binding point.
    EXPECT_EQ(At(d), (BindingPoint{0, 0}));
}

}  // namespace
}  // namespace lumo::core::ir::transform
