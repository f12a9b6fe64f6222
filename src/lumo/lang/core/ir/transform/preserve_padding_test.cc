// Tests of core.PreservePadding: module in, dump after the pass out.
#include "lumo/lang/core/ir/transform/preserve_padding.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {
namespace {

using AS = core::AddressSpace;
using MemberDesc = core::type::Manager::StructMemberDesc;

// Builds a module with stores, runs PreservePadding and compares the whole dump, so the order and
// ids of instructions count as well as their effect. StoreZero sets up the tests that need a
// single buffer; the test with several variables builds them itself. The types have to be made
// through the fixture's own module, because the pass and the dump work on that module.
class PreservePaddingTest : public IRTest {
  protected:
    // The members carry no offsets: the type manager lays them out by size and alignment, and that
    // layout is what creates or avoids the padding under test.
    const core::type::Struct* MakeStruct(const char* name, VectorRef<MemberDesc> members) {
        return Ty().Struct(mod.symbols.New(name), members, /*internal=*/false);
    }
    Symbol Sym(const char* name) { return mod.symbols.Register(name); }
    const core::type::Type* vec3f() { return Ty().vec3(f32()); }

    /// A variable "buf" of @p type in @p space and an entry point that stores its parameter-free
    /// zero value of @p type into it @p stores times.
    void StoreZero(AS space, const core::type::Type* type, int stores = 1) {
        Var* buf = nullptr;
        b.Append(mod.root_block, [&] {
            buf = b.Var("buf", ptr(space, type));
            // A binding point belongs to resources such as storage buffers; a workgroup variable
            // has none.
            if (space == AS::kStorage) {
                buf->SetBindingPoint(0, 0);
            }
        });
        // Made before the pass runs, so it comes first in the dump and the helpers follow it.
        Function* fn = b.Function("main", void_(), Function::PipelineStage::kCompute);
        fn->SetWorkgroupSize(U(1), U(1), U(1));
        b.Append(fn->Block(), [&] {
            for (int i = 0; i < stores; i++) {
                // The zero is a constant, so it appears inline as an operand and takes no
                // instruction id. A count of 2 stores the same type twice, which shows whether the
                // helper is reused.
                b.Store(buf, b.Zero(type));
            }
            b.Return(fn);
        });
    }

    std::string Run() {
        EXPECT_EQ(PreservePadding(mod), Success);
        ExpectUsesExact(mod);
        return Str();
    }
};

TEST_F(PreservePaddingTest, StructWithGapStoresMembersSeparately) {
    // The f32 takes bytes 0 to 3 and the vec4 is aligned to 16, so HasPadding compares offset 16
    // with a running sum of 4 and finds a gap of 12 bytes.
    auto* s = MakeStruct(
        "S", Vector<MemberDesc, 4>{MemberDesc{Sym("a"), f32()}, MemberDesc{Sym("b"), vec4f()}});
    StoreZero(AS::kStorage, s);
    // Call #10 takes the place of store #1; its id is the last because the helper's body, #3 to
    // #9, is built before the call. Both members end in plain stores, as neither f32 nor vec4 has
    // padding of its own.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, S, read_write>
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #10 call @lumo_store_and_preserve_padding, %buf, S(0.0f, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f)) -> %10:void
  #2 return @main
function @lumo_store_and_preserve_padding(%target:ptr<storage, S, read_write>, %value_param:S) -> void:
  #3 access %target, 0u -> %3:ptr<storage, f32, read_write>
  #4 access %value_param, 0u -> %4:f32
  #5 store %3, %4
  #6 access %target, 1u -> %6:ptr<storage, vec4<f32>, read_write>
  #7 access %value_param, 1u -> %7:vec4<f32>
  #8 store %6, %7
  #9 return @lumo_store_and_preserve_padding
)");
}

TEST_F(PreservePaddingTest, UnpaddedTypesAndOtherAddressSpacesStayPlain) {
    auto* s = MakeStruct(
        "S", Vector<MemberDesc, 4>{MemberDesc{Sym("a"), f32()}, MemberDesc{Sym("b"), vec4f()}});
    // Four f32 at 0, 4, 8 and 12 match the running sum at each step, and the size of 16 equals the
    // final sum.
    auto* dense = MakeStruct(
        "D", Vector<MemberDesc, 4>{MemberDesc{Sym("a"), f32()}, MemberDesc{Sym("b"), f32()},
                                   MemberDesc{Sym("c"), f32()}, MemberDesc{Sym("d"), f32()}});
    Var* wg = nullptr;
    Var* st = nullptr;
    Var* m2 = nullptr;
    Var* m4 = nullptr;
    b.Append(mod.root_block, [&] {
        // This structure does have the 12-byte gap, but the pass looks only at storage pointers,
        // so its store is not collected.
        wg = b.Var("wg", ptr(AS::kWorkgroup, s));
        st = b.Var("st", ptr(AS::kStorage, dense));
        st->SetBindingPoint(0, 0);
        // Three vec2 columns, each with size 8 and alignment 8, leave no gap between columns.
        m2 = b.Var("m2", ptr(AS::kStorage, Ty().mat(f32(), 3, 2)));
        m2->SetBindingPoint(0, 1);
        // A vec4 column has size 16 and alignment 16. Only a three-row column, 12 bytes aligned to
        // 16, would count as padded.
        m4 = b.Var("m4", ptr(AS::kStorage, Ty().mat(f32(), 2, 4)));
        m4->SetBindingPoint(0, 2);
    });
    Function* fn = b.Function("main", void_(), Function::PipelineStage::kCompute);
    fn->SetWorkgroupSize(U(1), U(1), U(1));
    b.Append(fn->Block(), [&] {
        b.Store(wg, b.Zero(s));
        b.Store(st, b.Zero(dense));
        b.Store(m2, b.Zero(Ty().mat(f32(), 3, 2)));
        b.Store(m4, b.Zero(Ty().mat(f32(), 2, 4)));
        b.Return(fn);
    });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
    // A helper would raise the count to 2, even if nothing called it.
    EXPECT_EQ(mod.functions.Length(), 1u);
}

TEST_F(PreservePaddingTest, TrailingPaddingCounts) {
    // The vec3 takes 12 bytes, but its alignment rounds the structure up to 16. The member loop
    // finds no gap, so it is the last comparison in HasPadding, 16 > 12, that detects the padding.
    auto* s = MakeStruct("S", Vector<MemberDesc, 4>{MemberDesc{Sym("v"), vec3f()}});
    StoreZero(AS::kStorage, s);
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, S, read_write>
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #7 call @lumo_store_and_preserve_padding, %buf, S(vec3<f32>(0.0f, 0.0f, 0.0f)) -> %7:void
  #2 return @main
function @lumo_store_and_preserve_padding(%target:ptr<storage, S, read_write>, %value_param:S) -> void:
  #3 access %target, 0u -> %3:ptr<storage, vec3<f32>, read_write>
  #4 access %value_param, 0u -> %4:vec3<f32>
  #5 store %3, %4
  #6 return @lumo_store_and_preserve_padding
)");
}

TEST_F(PreservePaddingTest, ArrayOfVec3LoopsOverElements) {
    // Elements of 12 bytes sit at a stride of 16, so the array is padded although vec3 itself is
    // not.
    StoreZero(AS::kStorage, Ty().array(vec3f(), 4));
    // The helper loops instead of unrolling: idx starts at 0 and the loop exits once idx >= 4, so
    // elements 0 to 3 are written and the 4 bytes after each are skipped. The bound is the array's
    // constant count.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, array<vec3<f32>, 4>, read_write>
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #15 call @lumo_store_and_preserve_padding, %buf, array<vec3<f32>, 4>(vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f)) -> %15:void
  #2 return @main
function @lumo_store_and_preserve_padding(%target:ptr<storage, array<vec3<f32>, 4>, read_write>, %value_param:array<vec3<f32>, 4>) -> void:
  #3 loop
    initializer:
      #4 next_iteration 0u
    body (%idx:u32):
      #5 binary[>=] %idx, 4u -> %5:bool
      #6 if %5
        true:
          #7 exit_loop
        false:
          <empty>
      #8 access %target, %idx -> %8:ptr<storage, vec3<f32>, read_write>
      #9 access %value_param, %idx -> %9:vec3<f32>
      #10 store %8, %9
      #11 continue
    continuing:
      #12 binary[+] %idx, 1u -> %12:u32
      #13 next_iteration %12
  #14 return @lumo_store_and_preserve_padding
)");
}

TEST_F(PreservePaddingTest, NestedPaddedTypesShareHelpersWithOneName) {
    auto* m3 = Ty().mat(f32(), 3, 3);
    // S spans 64 bytes: the matrix fills 0 to 47, the f32 follows at 48, and 12 bytes trail. The
    // array's stride equals that size, so the array counts as padded only through its element
    // type.
    auto* s = MakeStruct(
        "S", Vector<MemberDesc, 4>{MemberDesc{Sym("m"), m3}, MemberDesc{Sym("f"), f32()}});
    StoreZero(AS::kStorage, Ty().array(s, 2), /*stores=*/2);
    // Both stores in main call one array helper, since helpers are kept by type. The three helpers
    // share a name and differ in their parameter types. They are listed outermost first because
    // each function is created before its body, while the ids nest: the matrix helper (#13 to #22)
    // is finished before S's helper calls it at #23, and S's before the array's calls it at #28.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, array<S, 2>, read_write>
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #33 call @lumo_store_and_preserve_padding, %buf, array<S, 2>(S(mat3x3<f32>(vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f)), 0.0f), S(mat3x3<f32>(vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f)), 0.0f)) -> %33:void
  #34 call @lumo_store_and_preserve_padding, %buf, array<S, 2>(S(mat3x3<f32>(vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f)), 0.0f), S(mat3x3<f32>(vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f), vec3<f32>(0.0f, 0.0f, 0.0f)), 0.0f)) -> %34:void
  #3 return @main
function @lumo_store_and_preserve_padding(%target:ptr<storage, array<S, 2>, read_write>, %value_param:array<S, 2>) -> void:
  #4 loop
    initializer:
      #5 next_iteration 0u
    body (%idx:u32):
      #6 binary[>=] %idx, 2u -> %6:bool
      #7 if %6
        true:
          #8 exit_loop
        false:
          <empty>
      #9 access %target, %idx -> %9:ptr<storage, S, read_write>
      #10 access %value_param, %idx -> %10:S
      #28 call @lumo_store_and_preserve_padding, %9, %10 -> %28:void
      #29 continue
    continuing:
      #30 binary[+] %idx, 1u -> %30:u32
      #31 next_iteration %30
  #32 return @lumo_store_and_preserve_padding
function @lumo_store_and_preserve_padding(%target:ptr<storage, S, read_write>, %value_param:S) -> void:
  #11 access %target, 0u -> %11:ptr<storage, mat3x3<f32>, read_write>
  #12 access %value_param, 0u -> %12:mat3x3<f32>
  #23 call @lumo_store_and_preserve_padding, %11, %12 -> %23:void
  #24 access %target, 1u -> %24:ptr<storage, f32, read_write>
  #25 access %value_param, 1u -> %25:f32
  #26 store %24, %25
  #27 return @lumo_store_and_preserve_padding
function @lumo_store_and_preserve_padding(%target:ptr<storage, mat3x3<f32>, read_write>, %value_param:mat3x3<f32>) -> void:
  #13 access %target, 0u -> %13:ptr<storage, vec3<f32>, read_write>
  #14 access %value_param, 0u -> %14:vec3<f32>
  #15 store %13, %14
  #16 access %target, 1u -> %16:ptr<storage, vec3<f32>, read_write>
  #17 access %value_param, 1u -> %17:vec3<f32>
  #18 store %16, %17
  #19 access %target, 2u -> %19:ptr<storage, vec3<f32>, read_write>
  #20 access %value_param, 2u -> %20:vec3<f32>
  #21 store %19, %20
  #22 return @lumo_store_and_preserve_padding
)");
}

}  // namespace
}  // namespace lumo::core::ir::transform
