// Tests of spirv.ForkExplicitLayoutTypes: module in, dump and structure layouts after the pass out.
#include "lumo/lang/spirv/writer/raise/fork_explicit_layout_types.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/struct_dump_test_util.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/spirv/ir/builtin_call.h"
#include "lumo/lang/spirv/type/explicit_layout_array.h"

namespace lumo::spirv::writer::raise {
namespace {

using AS = core::AddressSpace;
using MemberDesc = core::type::Manager::StructMemberDesc;
using core::ir::Value;
using core::ir::Var;

// Builds small modules, runs the pass on them and compares the dump with the expected text.
// Variables go into the root block first, then an entry point that uses them, and Run applies the
// pass in place. The dump shows type names but no layout flags, offsets or strides, so tests that
// depend on those also inspect the type itself. The death test calls the pass directly, without
// Run.
class ForkExplicitLayoutTypesTest : public core::ir::IRTest {
  protected:
    const core::type::Struct* MakeStruct(const char* name, VectorRef<MemberDesc> members) {
        return Ty().Struct(mod.symbols.New(name), members, /*internal=*/false);
    }
    Symbol Sym(const char* name) { return mod.symbols.Register(name); }

    /// S { a: f32, v: vec4<f32> }.
    const core::type::Struct* S() {
        // The vector is aligned to 16 bytes, so a fills bytes 0 to 3, v starts at 16 and the
        // structure is 32 bytes long.
        return MakeStruct(
            "S", Vector<MemberDesc, 4>{MemberDesc{Sym("a"), f32()}, MemberDesc{Sym("v"), vec4f()}});
    }

    // Sets a binding point, in group 0, just for storage and uniform variables; for other address
    // spaces the binding argument is ignored.
    Var* ModuleVar(const char* name, AS space, const core::type::Type* store, uint32_t binding) {
        Var* v = nullptr;
        b.Append(mod.root_block, [&] {
            v = b.Var(name, ptr(space, store));
            if (space == AS::kStorage || space == AS::kUniform) {
                v->SetBindingPoint(0, binding);
            }
        });
        return v;
    }

    void Main(const std::function<void()>& body) {
        core::ir::Function* fn =
            b.Function("main", void_(), core::ir::Function::PipelineStage::kCompute);
        fn->SetWorkgroupSize(U(1), U(1), U(1));
        b.Append(fn->Block(), [&] {
            body();
            b.Return(fn);
        });
    }

    std::string Run() {
        EXPECT_EQ(ForkExplicitLayoutTypes(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }
};

TEST_F(ForkExplicitLayoutTypesTest, StructOnlyInStorageIsFlaggedInPlace) {
    // Storage is the one address space that uses S, and neither member changes type, so no copy
    // and no conversion calls are needed.
    auto* s = S();
    Var* buf = ModuleVar("buf", AS::kStorage, s, 0);
    Main([&] {
        auto* l = b.Load(buf);
        b.Store(buf, l);
        b.Load(b.Access(ptr(AS::kStorage, f32()), buf, 0u));
    });
    const std::string before = Str();
    // Flagging in place keeps the type's name, so the text is the same before and after; the flag
    // shows up in the StructText check below.
    EXPECT_EQ(Run(), before);
    EXPECT_EQ(core::ir::StructText(s), R"(S[explicit_layout] align=16 size=32 no_padding=32
  a: f32 @0 align=4 size=4
  v: vec4<f32> @16 align=16 size=16
)");
}

TEST_F(ForkExplicitLayoutTypesTest, StructSharedWithPrivateIsForkedAndConvertedBothWays) {
    // Both variables share S. Flagging it in place would also give the private variable the
    // explicit layout, so storage gets a copy and p keeps S.
    auto* s = S();
    Var* buf = ModuleVar("buf", AS::kStorage, s, 0);
    Var* p = ModuleVar("p", AS::kPrivate, s, 0);
    Main([&] {
        auto* l = b.Load(buf);
        b.Store(p, l);
        // A second load in the same direction must reuse the first conversion function, so %16 and
        // %17 call the same one.
        auto* l2 = b.Load(buf);
        b.Store(buf, b.Load(p));
        b.Let("x", l2);
        b.Let("a", b.Load(b.Access(ptr(AS::kStorage, f32()), buf, 0u)));
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, S_lumo_explicit_layout, read_write>
  #1 var null -> %p:ptr<private, S, read_write>
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #2 load %buf -> %2:S_lumo_explicit_layout
  #16 call @lumo_convert_explicit_layout, %2 -> %16:S
  #3 store %p, %16
  #4 load %buf -> %4:S_lumo_explicit_layout
  #17 call @lumo_convert_explicit_layout, %4 -> %17:S
  #5 load %p -> %5:S
  #22 call @lumo_convert_explicit_layout, %5 -> %22:S_lumo_explicit_layout
  #6 store %buf, %22
  #7 let %17 -> %x:S
  #8 access %buf, 0u -> %8:ptr<storage, f32, read_write>
  #9 load %8 -> %9:f32
  #10 let %9 -> %a:f32
  #11 return @main
function @lumo_convert_explicit_layout(%lumo_source:S_lumo_explicit_layout) -> S:
  #12 access %lumo_source, 0u -> %12:f32
  #13 access %lumo_source, 1u -> %13:vec4<f32>
  #14 construct %12, %13 -> %14:S
  #15 return @lumo_convert_explicit_layout, %14
function @lumo_convert_explicit_layout(%lumo_source:S) -> S_lumo_explicit_layout:
  #18 access %lumo_source, 0u -> %18:f32
  #19 access %lumo_source, 1u -> %19:vec4<f32>
  #20 construct %18, %19 -> %20:S_lumo_explicit_layout
  #21 return @lumo_convert_explicit_layout, %20
)");
    EXPECT_EQ(core::ir::StructText(buf->Result()->Type()->UnwrapPtr()),
              R"(S_lumo_explicit_layout[explicit_layout] align=16 size=32 no_padding=32
  a: f32 @0 align=4 size=4
  v: vec4<f32> @16 align=16 size=16
)");
    EXPECT_EQ(s->StructFlags(), 0u);
}

TEST_F(ForkExplicitLayoutTypesTest, ArrayMembersAlwaysFork) {
    // No other address space uses U, yet it is copied: its array member becomes an explicit-layout
    // array, and a changed member type rules out flagging in place.
    auto* s =
        MakeStruct("U", Vector<MemberDesc, 4>{MemberDesc{Sym("arr"), Ty().array(vec4f(), 4)}});
    Var* u = ModuleVar("u", AS::kUniform, s, 0);
    // Index 0 picks arr and index 1 its second element. The access ends at a vec4<f32>, which has
    // no forked form, so no conversion is generated.
    Main([&] { b.Let("x", b.Load(b.Access(ptr(AS::kUniform, vec4f()), u, 0u, 1u))); });
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %u:ptr<uniform, U_lumo_explicit_layout, read>
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #1 access %u, 0u, 1u -> %1:ptr<uniform, vec4<f32>, read>
  #2 load %1 -> %2:vec4<f32>
  #3 let %2 -> %x:vec4<f32>
  #4 return @main
)");
    EXPECT_EQ(core::ir::StructText(u->Result()->Type()->UnwrapPtr()),
              R"(U_lumo_explicit_layout[explicit_layout] align=16 size=64 no_padding=64
  arr: spirv.explicit_layout_array<vec4<f32>, 4> @0 align=16 size=64
)");
}

TEST_F(ForkExplicitLayoutTypesTest, ArrayStoreConvertsThroughACopyLoop) {
    auto* arr = Ty().array(u32(), 4);
    Var* buf = ModuleVar("buf", AS::kStorage, arr, 0);
    // The stored value is a constant of the plain array type. The conversion function fills a
    // local variable of the new type element by element: idx runs from 0 to 3, and at 4 the test
    // idx >= 4 leaves the loop before another access.
    Main([&] { b.Store(buf, b.Zero(arr)); });
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, spirv.explicit_layout_array<u32, 4>, read_write>
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #17 call @lumo_convert_explicit_layout, array<u32, 4>(0u, 0u, 0u, 0u) -> %17:spirv.explicit_layout_array<u32, 4>
  #1 store %buf, %17
  #2 return @main
function @lumo_convert_explicit_layout(%lumo_source:array<u32, 4>) -> spirv.explicit_layout_array<u32, 4>:
  #3 var null -> %3:ptr<function, spirv.explicit_layout_array<u32, 4>, read_write>
  #4 loop
    initializer:
      #5 next_iteration 0u
    body (%idx:u32):
      #6 binary[>=] %idx, 4u -> %6:bool
      #7 if %6
        true:
          #8 exit_loop
        false:
          <empty>
      #9 access %lumo_source, %idx -> %9:u32
      #10 access %3, %idx -> %10:ptr<function, u32, read_write>
      #11 store %10, %9
      #12 continue
    continuing:
      #13 binary[+] %idx, 1u -> %13:u32
      #14 next_iteration %13
  #15 load %3 -> %15:spirv.explicit_layout_array<u32, 4>
  #16 return @lumo_convert_explicit_layout, %15
)");
    // The dump omits the stride, so it is read from the type: 4 bytes per u32, and 4 elements give
    // the size of 16.
    auto* ela = buf->Result()->Type()->UnwrapPtr()->As<spirv::type::ExplicitLayoutArray>();
    ASSERT_NE(ela, nullptr);
    EXPECT_EQ(ela->Stride(), 4u);
    EXPECT_EQ(ela->Size(), 16u);
}

TEST_F(ForkExplicitLayoutTypesTest, ArrayLengthOfARetypedPointerIsAccepted) {
    auto* s =
        MakeStruct("RT", Vector<MemberDesc, 4>{MemberDesc{Sym("n"), u32()},
                                               MemberDesc{Sym("data"), Ty().runtime_array(f32())}});
    Var* buf = ModuleVar("buf", AS::kStorage, s, 0);
    Main([&] {
        // The call takes the structure pointer and member index 1, which is data. Its u32 result
        // is unaffected by the fork, so no conversion follows.
        auto* call = b.Call<spirv::ir::BuiltinCall>(u32(), spirv::BuiltinFn::kArrayLength, buf, 1u);
        b.Let("n", call);
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, RT_lumo_explicit_layout, read_write>
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #1 spirv.array_length %buf, 1u -> %1:u32
  #2 let %1 -> %n:u32
  #3 return @main
)");
}

TEST_F(ForkExplicitLayoutTypesTest, ModuleWithoutHostShareableVariablesIsUnchanged) {
    // In storage or uniform memory the array member would force a copy. The pass does not start
    // from workgroup variables, so A stays even unflagged.
    auto* s = MakeStruct("A", Vector<MemberDesc, 4>{MemberDesc{Sym("arr"), Ty().array(f32(), 4)}});
    Var* w = ModuleVar("w", AS::kWorkgroup, s, 0);
    Main([&] { b.Store(w, b.Load(w)); });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
    EXPECT_EQ(s->StructFlags(), 0u);
}

TEST_F(ForkExplicitLayoutTypesTest, PointerPassedToAFunctionIsAnInternalError) {
    auto* arr = Ty().array(u32(), 4);
    Var* buf = ModuleVar("buf", AS::kStorage, arr, 0);
    auto* param = b.FunctionParam("p", ptr(AS::kStorage, arr));
    core::ir::Function* g = b.Function("g", void_());
    g->SetParams({param});
    b.Append(g->Block(), [&] { b.Return(g); });
    // A call to a user function is not a use that the pass can retype, so following the uses of
    // buf ends in the internal error.
    Main([&] { b.Call(void_(), g, buf); });
    EXPECT_DEATH((void)ForkExplicitLayoutTypes(mod), "Switch\\(\\) matched no cases");
}

}  // namespace
}  // namespace lumo::spirv::writer::raise
