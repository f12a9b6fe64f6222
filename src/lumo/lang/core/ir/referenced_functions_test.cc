// Tests of the function-reachability analysis: what a function reaches through user calls.
#include "lumo/lang/core/ir/referenced_functions.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir {
namespace {

class ReferencedFunctionsTest : public IRTest {
  protected:
    /// A function `name` whose body calls @p callees in order, the first inside an if.
    Function* Caller(const char* name, std::vector<Function*> callees) {
        Function* fn = b.Function(name, void_());
        b.Append(fn->Block(), [&] {
            for (size_t i = 0; i < callees.size(); ++i) {
                if (i == 0) {
                    ir::If* branch = b.If(true);
                    b.Append(branch->True(), [&] {
                        b.Call(void_(), callees[i]);
                        b.ExitIf(branch);
                    });
                } else {
                    b.Call(void_(), callees[i]);
                }
            }
            b.Return(fn);
        });
        return fn;
    }
};

// A diamond: d is reached through both a and b and counted once; nested blocks are searched;
// functions that nothing on the path calls stay out.
TEST_F(ReferencedFunctionsTest, DiamondReachesEveryCalleeOnce) {
    Function* d = Caller("d", {});
    Function* c = Caller("c", {d});
    Function* a = Caller("a", {c});
    Function* bb = Caller("b", {d});
    Function* main = Caller("main", {a, bb});
    Caller("unrelated", {d});

    ReferencedFunctions refs(mod);
    const auto& reached = refs.TransitiveReferences(main);
    EXPECT_EQ(reached.Count(), 4u);
    for (Function* fn : {a, bb, c, d}) {
        EXPECT_TRUE(reached.Contains(fn)) << mod.GetName(fn).Name();
    }
    EXPECT_EQ(refs.TransitiveReferences(c).Count(), 1u);
    EXPECT_TRUE(refs.TransitiveReferences(d).IsEmpty());
    EXPECT_TRUE(refs.TransitiveReferences(nullptr).IsEmpty());
}

// A chain far longer than one stack frame per call would allow on a small thread stack; the
// answer holds every function of it.
TEST_F(ReferencedFunctionsTest, LongChainIsAnswered) {
    Function* callee = Caller("f0", {});
    for (int i = 1; i < 20000; ++i) {
        callee = Caller("f", {callee});
    }
    ReferencedFunctions refs(mod);
    EXPECT_EQ(refs.TransitiveReferences(callee).Count(), 19999u);
}

}  // namespace
}  // namespace lumo::core::ir
