// Tests of hlsl.LocalizeStructArrayAssignment: IR built, the pass run, the IR dump compared.
#include "lumo/lang/hlsl/writer/raise/localize_struct_array_assignment.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/hlsl/writer/raise/raise_compile_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::AddressSpace;
using core::ir::Value;

// Checks the pass in two ways: by comparing IR dumps of small hand-built functions, and by running
// a compute shader whose output shows where the stores landed. The fixture tests share the module
// and builder of the base class; a test declares its types, writes stores inside Fn and then calls
// Run, which changes the module in place. Added instructions are numbered after those already
// there, so a dump shows which are new and, by its gaps, which were removed.
class HlslLocalizeStructArrayAssignmentTest : public core::ir::IRTest {
  protected:
    const core::type::Type* P(const core::type::Type* t,
                              AddressSpace space = AddressSpace::kFunction) {
        return Ty().ptr(space, t, core::Access::kReadWrite);
    }

    /// A structure @p name with members (name, type).
    const core::type::Struct* Struct(
        const char* name,
        std::initializer_list<std::pair<const char*, const core::type::Type*>> members) {
        Vector<core::type::Manager::StructMemberDesc, 4> descs;
        for (auto& [n, type] : members) {
            descs.Push({mod.symbols.Register(n), type});
        }
        return Ty().Struct(mod.symbols.Register(name), descs, /*internal=*/false);
    }

    /// A function "f" with i32 parameters "i" and "j" and an i32 parameter "v".
    void Fn(const std::function<void(Value* i, Value* j, Value* v)>& body) {
        // The pass can't know the values of i and j, so they serve as run-time indices; v is the
        // value to store.
        auto* fn = b.Function("f", void_());
        auto* i = b.FunctionParam("i", i32());
        auto* j = b.FunctionParam("j", i32());
        auto* v = b.FunctionParam("v", i32());
        fn->SetParams({i, j, v});
        b.Append(fn->Block(), [&] {
            body(i, j, v);
            b.Return(fn);
        });
    }

    // Module checks made after this call, such as ExpectPrintedHlslCompiles, see the rewritten
    // form.
    std::string Run() {
        EXPECT_EQ(LocalizeStructArrayAssignment(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }
};

TEST_F(HlslLocalizeStructArrayAssignmentTest, DynamicIndexStoreGoesThroughACopy) {
    auto* s = Struct("S", {{"arr", Ty().array(i32(), 4)}});
    Fn([&](Value*, Value* j, Value* v) {
        auto* var = b.Var("s", P(s));
        b.Store(b.Access(P(i32()), var, 0u, j), v);
    });
    // Store #2 is gone and #4 to #10 take its place. Access #1 stays, though the new stores do not
    // go through it. Pointer %4 is used twice, to read the array and to write the copy back.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:i32, %j:i32, %v:i32) -> void:
  #0 var null -> %s:ptr<function, S, read_write>
  #1 access %s, 0u, %j -> %1:ptr<function, i32, read_write>
  #4 access %s, 0u -> %4:ptr<function, array<i32, 4>, read_write>
  #5 load %4 -> %5:array<i32, 4>
  #6 var %5 -> %lumo_array_copy:ptr<function, array<i32, 4>, read_write>
  #7 access %lumo_array_copy, %j -> %7:ptr<function, i32, read_write>
  #8 store %7, %v
  #9 load %lumo_array_copy -> %9:array<i32, 4>
  #10 store %4, %9
  #3 return @f
)");
    ExpectPrintedHlslCompiles(mod);
}

TEST_F(HlslLocalizeStructArrayAssignmentTest, NestedStructAndMemberOfElement) {
    auto* inner = Struct("Inner", {{"arr", Ty().array(i32(), 4)}});
    auto* e = Struct("E", {{"x", i32()}, {"y", i32()}});
    auto* s = Struct("S", {{"inner", inner}, {"arr", Ty().array(e, 4)}});
    Fn([&](Value*, Value* j, Value* v) {
        auto* var = b.Var("s", P(s, AddressSpace::kPrivate));
        // Two constant members lead to the array, so it is reached with 0u, 0u and only j is left
        // for the copy.
        b.Store(b.Access(P(i32(), AddressSpace::kPrivate), var, 0u, 0u, j), v);
        // Here one member leads to the array, and the copy is indexed with j and then 0u, the
        // member x.
        b.Store(b.Access(P(i32(), AddressSpace::kPrivate), var, 1u, j, 0u), v);
    });
    // Loads and write-backs use private memory while the copies are function variables, one for
    // each store.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:i32, %j:i32, %v:i32) -> void:
  #0 var null -> %s:ptr<private, S, read_write>
  #1 access %s, 0u, 0u, %j -> %1:ptr<private, i32, read_write>
  #6 access %s, 0u, 0u -> %6:ptr<private, array<i32, 4>, read_write>
  #7 load %6 -> %7:array<i32, 4>
  #8 var %7 -> %lumo_array_copy:ptr<function, array<i32, 4>, read_write>
  #9 access %lumo_array_copy, %j -> %9:ptr<function, i32, read_write>
  #10 store %9, %v
  #11 load %lumo_array_copy -> %11:array<i32, 4>
  #12 store %6, %11
  #3 access %s, 1u, %j, 0u -> %3:ptr<private, i32, read_write>
  #13 access %s, 1u -> %13:ptr<private, array<E, 4>, read_write>
  #14 load %13 -> %14:array<E, 4>
  #15 var %14 -> %lumo_array_copy:ptr<function, array<E, 4>, read_write>
  #16 access %lumo_array_copy, %j, 0u -> %16:ptr<function, i32, read_write>
  #17 store %16, %v
  #18 load %lumo_array_copy -> %18:array<E, 4>
  #19 store %13, %18
  #5 return @f
)");
    ExpectPrintedHlslCompiles(mod);
}

// The search stops at the outer array, so j needs no copy of its own: it is applied inside the
// copy of the whole array a.
TEST_F(HlslLocalizeStructArrayAssignmentTest, TwoDynamicIndicesCopyTheFirstArray) {
    // s.a[i].b[j] = v through two accesses: the chain is joined.
    auto* t = Struct("T", {{"b", Ty().array(i32(), 4)}});
    auto* s = Struct("S", {{"a", Ty().array(t, 4)}});
    Fn([&](Value* i, Value* j, Value* v) {
        auto* var = b.Var("s", P(s));
        auto* ai = b.Access(P(t), var, 0u, i);
        b.Store(b.Access(P(i32()), ai, 0u, j), v);
    });
    // The index lists 0u, i and 0u, j join to four; the first 0u leads to the array and i, 0u, j
    // go into the copy.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:i32, %j:i32, %v:i32) -> void:
  #0 var null -> %s:ptr<function, S, read_write>
  #1 access %s, 0u, %i -> %1:ptr<function, T, read_write>
  #2 access %1, 0u, %j -> %2:ptr<function, i32, read_write>
  #5 access %s, 0u -> %5:ptr<function, array<T, 4>, read_write>
  #6 load %5 -> %6:array<T, 4>
  #7 var %6 -> %lumo_array_copy:ptr<function, array<T, 4>, read_write>
  #8 access %lumo_array_copy, %i, 0u, %j -> %8:ptr<function, i32, read_write>
  #9 store %8, %v
  #10 load %lumo_array_copy -> %10:array<T, 4>
  #11 store %5, %10
  #4 return @f
)");
    ExpectPrintedHlslCompiles(mod);
}

// If p stayed, the chain would end at the let, whose type is a pointer to an array, and the root
// would not be a structure.
TEST_F(HlslLocalizeStructArrayAssignmentTest, PointerLetIsRemovedAndNonPointerLetsStay) {
    auto* s = Struct("S", {{"arr", Ty().array(i32(), 4)}});
    Fn([&](Value*, Value* j, Value* v) {
        auto* var = b.Var("s", P(s));
        auto* p = b.Let("p", b.Access(P(Ty().array(i32(), 4)), var, 0u));
        // k holds an integer, so it stays, and as it is not a constant it still counts as a
        // run-time index.
        auto* k = b.Let("k", j);
        b.Store(b.Access(P(i32()), p, k), v);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:i32, %j:i32, %v:i32) -> void:
  #0 var null -> %s:ptr<function, S, read_write>
  #1 access %s, 0u -> %1:ptr<function, array<i32, 4>, read_write>
  #3 let %j -> %k:i32
  #4 access %1, %k -> %4:ptr<function, i32, read_write>
  #7 access %s, 0u -> %7:ptr<function, array<i32, 4>, read_write>
  #8 load %7 -> %8:array<i32, 4>
  #9 var %8 -> %lumo_array_copy:ptr<function, array<i32, 4>, read_write>
  #10 access %lumo_array_copy, %k -> %10:ptr<function, i32, read_write>
  #11 store %10, %v
  #12 load %lumo_array_copy -> %12:array<i32, 4>
  #13 store %7, %12
  #6 return @f
)");
}

TEST_F(HlslLocalizeStructArrayAssignmentTest, OtherStoresAreUnchanged) {
    auto* s = Struct("S", {{"arr", Ty().array(i32(), 4)}});
    auto* wg = b.Var("wg", P(s, AddressSpace::kWorkgroup));
    mod.root_block->Append(wg);
    Fn([&](Value*, Value* j, Value* v) {
        auto* var = b.Var("s", P(s));
        // With constant indices throughout, no array is indexed at run time.
        b.Store(b.Access(P(i32()), var, 0u, 2u), v);
        // The chain has the right shape, but it lies in workgroup memory.
        b.Store(b.Access(P(i32(), AddressSpace::kWorkgroup), wg, 0u, j), v);
        auto* a = b.Var("a", P(Ty().array(i32(), 4)));
        // The root is an array, not a structure, and there is just one index.
        b.Store(b.Access(P(i32()), a, j), v);
    });
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// A copy not written back would lose the stored elements, and one not filled from the array first
// would lose those of earlier iterations.
TEST(HlslLocalizeStructArrayAssignmentRunTest, StoresThroughTheCopyReachTheStructure) {
    auto mod = LowerWgsl(R"(
struct S {
  a : u32,
  arr : array<u32, 4>,
}
@group(0) @binding(0) var<storage, read_write> out : array<u32, 5>;
@compute @workgroup_size(1) fn main() {
  var s : S;
  for (var j = 0u; j < 4u; j++) {
    s.arr[j] = j * 10u + 1u;
  }
  s.a = 7u;
  out[0] = s.a;
  for (var j = 0u; j < 4u; j++) {
    out[j + 1u] = s.arr[j];
  }
}
)");
    ASSERT_TRUE(mod);
    ASSERT_EQ(LocalizeStructArrayAssignment(*mod), Success);
    std::vector<std::vector<uint32_t>> buffers = {std::vector<uint32_t>(5, 0)};
    std::string skip;
    std::string error = RunPrintedCompute(*mod, buffers, &skip);
    // The skip reason is looked at before the error, so a run that reports one is skipped rather
    // than failed.
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_EQ(error, "");
    // s.a gives 7, and j * 10 + 1 gives 1, 11, 21 and 31 for j from 0 to 3.
    EXPECT_EQ(buffers[0], (std::vector<uint32_t>{7, 1, 11, 21, 31}));
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
