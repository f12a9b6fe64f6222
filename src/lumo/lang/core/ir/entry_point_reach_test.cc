// Tests of EntryPointReach: the functions and declarations each entry point reaches.
#include "lumo/lang/core/ir/entry_point_reach.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/ir/var.h"

namespace lumo::core::ir {
namespace {

using Stage = Function::PipelineStage;

class EntryPointReachTest : public IRTest {
  protected:
    /// A function @p name of @p stage whose body runs @p body and returns.
    Function* Fn(const char* name, Stage stage, const std::function<void()>& body) {
        Function* fn = b.Function(name, void_(), stage);
        if (stage == Stage::kCompute) {
            fn->SetWorkgroupSize(U(1), U(1), U(1));
        }
        b.Append(fn->Block(), [&] {
            body();
            b.Return(fn);
        });
        return fn;
    }

    /// Places @p body in a switch case, in an if, in a loop's body.
    void Nested(const std::function<void()>& body) {
        Loop* loop = b.Loop();
        b.Append(loop->Body(), [&] {
            ir::If* i = b.If(true);
            b.Append(i->True(), [&] {
                Switch* s = b.Switch(I(1));
                b.Append(b.Case(s, Vector<Constant*, 1>{I(1)}), [&] {
                    body();
                    b.ExitSwitch(s);
                });
                b.Append(b.DefaultCase(s), [&] { b.ExitSwitch(s); });
                b.ExitIf(i);
            });
            b.Append(i->False(), [&] { b.ExitIf(i); });
            b.ExitLoop(loop);
        });
    }

    Override* Ovr(const char* name, Value* init) {
        Override* o = nullptr;
        b.Append(mod.root_block, [&] {
            o = b.Override(name, i32());
            o->SetInitializer(init);
        });
        return o;
    }

    /// The sorted names of what @p fn reaches: functions, then declarations.
    std::pair<std::string, std::string> Reach(Function* fn) {
        EntryPointReach::FunctionSet functions;
        EntryPointReach::DeclSet decls;
        EntryPointReach(mod).Find(fn, functions, decls);
        std::vector<std::string> fn_names;
        for (const auto& entry : functions) {
            fn_names.push_back(mod.GetName(entry.key).Name());
        }
        std::vector<std::string> decl_names;
        for (const auto& entry : decls) {
            decl_names.push_back(mod.GetName(entry.key->Result()).Name());
        }
        auto join = [](std::vector<std::string> names) {
            std::sort(names.begin(), names.end());
            std::string out;
            for (const std::string& name : names) {
                out += name + " ";
            }
            return out;
        };
        return {join(fn_names), join(decl_names)};
    }
};

// Each entry point reaches its callees and what they use, at any depth of control flow, with
// the declarations those are computed from; nothing through another entry point's functions.
TEST_F(EntryPointReachTest, FunctionsAndDeclarationsOfEachEntryPoint) {
    Override* w = Ovr("w", I(8));
    Override* n = Ovr("n", I(64));
    Override* k = Ovr("k", I(3));
    Var* arr = nullptr;
    Var* x = nullptr;
    Var* y = nullptr;
    Var* z = nullptr;
    Var* shared = nullptr;
    b.Append(mod.root_block, [&] {
        auto* count = Ty().Get<type::ValueArrayCount>(n->Result());
        auto* arr_ty = Ty().Get<core::type::Array>(f32(), count, 4u, 0u, 4u, 4u);
        arr = b.Var("arr", ptr(AddressSpace::kWorkgroup, arr_ty));
        x = b.Var("x", ptr(AddressSpace::kPrivate, i32()));
        y = b.Var("y", ptr(AddressSpace::kPrivate, i32()));
        auto* k2 = b.Binary(BinaryOp::kMultiply, i32(), k, I(2));
        mod.SetName(k2->Result(), "k2");
        z = b.Var("z", ptr(AddressSpace::kPrivate, i32()));
        z->SetInitializer(k2->Result());
        shared = b.Var("shared", ptr(AddressSpace::kPrivate, i32()));
    });
    Function* g = Fn("g", Stage::kUndefined, [&] { Nested([&] { b.Load(x); }); });
    Function* h = Fn("h", Stage::kUndefined, [&] {
        b.Load(y);
        Nested([&] { b.Access(ptr(AddressSpace::kWorkgroup, f32()), arr, U(0)); });
    });
    Function* f = Fn("f", Stage::kUndefined, [&] { Nested([&] { b.Call(void_(), g); }); });
    Function* a = Fn("a", Stage::kFragment, [&] {
        Nested([&] { b.Call(void_(), f); });
        b.Load(z);
        b.Load(shared);
    });
    Function* c = Fn("c", Stage::kCompute, [&] {
        b.Call(void_(), h);
        b.Load(shared);
    });
    c->SetWorkgroupSize(w->Result(), U(1), U(1));
    Function* e = Fn("e", Stage::kFragment, [] {});

    struct Case {
        Function* entry_point;
        const char* functions;
        const char* decls;
    };
    const Case cases[] = {
        {a, "a f g ", "k k2 shared x z "},
        {c, "c h ", "arr n shared w y "},
        {e, "e ", ""},
        {f, "f g ", "x "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(mod.GetName(test.entry_point).Name());
        auto [functions, decls] = Reach(test.entry_point);
        EXPECT_EQ(functions, test.functions);
        EXPECT_EQ(decls, test.decls);
    }
}

// A use in a block that no listed function holds (the root block's own nested blocks, an
// instruction in no block) reaches nothing.
TEST_F(EntryPointReachTest, UsesOutsideFunctionsCountForNone) {
    Var* v = nullptr;
    b.Append(mod.root_block, [&] { v = b.Var("v", ptr(AddressSpace::kPrivate, i32())); });
    b.Load(v);
    Function* main = Fn("main", Stage::kFragment, [] {});
    EXPECT_EQ(Reach(main), std::make_pair(std::string("main "), std::string()));
}

}  // namespace
}  // namespace lumo::core::ir
