// Tests of hlsl.ReplaceNonIndexableMatVecStores: IR built, the pass run, the IR dump compared.
#include "lumo/lang/hlsl/writer/raise/replace_non_indexable_mat_vec_stores.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/hlsl/writer/raise/raise_compile_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::AddressSpace;
using core::ir::Value;

// The helpers build a module around one function, run the pass on it in place and return the
// printed IR. In the expected dumps an instruction keeps the number it got when it was built. A
// gap therefore marks an instruction that was removed, and numbers above that of the return belong
// to instructions the pass added. In the first test the missing #3 is the original store and #5 is
// the switch that took its place.
class HlslReplaceNonIndexableMatVecStoresTest : public core::ir::IRTest {
  protected:
    const core::type::Type* mat4() { return Ty().mat(f32(), 4, 4); }
    const core::type::Type* vec3f() { return Ty().vec3(f32()); }
    const core::type::Type* fptr(const core::type::Type* t) {
        return Ty().ptr(AddressSpace::kFunction, t, core::Access::kReadWrite);
    }

    /// A function "f" with a u32 parameter "i", an i32 parameter "j" and an f32 parameter "v",
    /// whose body @p body builds.
    void Fn(const std::function<void(Value* i, Value* j, Value* v)>& body) {
        // The three parameters are declared for every test, used or not, so the signature line is
        // the same in all the dumps.
        auto* fn = b.Function("f", void_());
        auto* i = b.FunctionParam("i", u32());
        auto* j = b.FunctionParam("j", i32());
        auto* v = b.FunctionParam("v", f32());
        fn->SetParams({i, j, v});
        b.Append(fn->Block(), [&] {
            body(i, j, v);
            // The return is appended after the body, so the bodies passed in must not end the
            // block themselves.
            b.Return(fn);
        });
    }

    std::string Run() {
        // EXPECT is used because the ASSERT macros of GoogleTest return without a value and do not
        // compile in a function that returns a string.
        EXPECT_EQ(ReplaceNonIndexableMatVecStores(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }
};

// A mat4x4 has four columns, so the switch gets cases 0u to 3u, each storing through an access
// with a constant index. The default case is empty, so an index of 4 or more writes nothing. The
// stored value %2 is built once, before the switch, and shared by the cases. The old access #1
// stays in the block although nothing uses it any more.
TEST_F(HlslReplaceNonIndexableMatVecStoresTest, DynamicColumnStoreBecomesSwitchOverColumns) {
    Fn([&](Value* i, Value*, Value* v) {
        auto* m = b.Var("m", fptr(mat4()));
        auto* column = b.Access(fptr(vec4f()), m, i);
        b.Store(column, b.Construct(vec4f(), v));
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #0 var null -> %m:ptr<function, mat4x4<f32>, read_write>
  #1 access %m, %i -> %1:ptr<function, vec4<f32>, read_write>
  #2 construct %v -> %2:vec4<f32>
  #5 switch %i
    case 0u:
      #6 access %m, 0u -> %6:ptr<function, vec4<f32>, read_write>
      #7 store %6, %2
      #8 exit_switch
    case 1u:
      #9 access %m, 1u -> %9:ptr<function, vec4<f32>, read_write>
      #10 store %9, %2
      #11 exit_switch
    case 2u:
      #12 access %m, 2u -> %12:ptr<function, vec4<f32>, read_write>
      #13 store %12, %2
      #14 exit_switch
    case 3u:
      #15 access %m, 3u -> %15:ptr<function, vec4<f32>, read_write>
      #16 store %15, %2
      #17 exit_switch
    case default:
      #18 exit_switch
  #4 return @f
)");
    ExpectPrintedHlslCompiles(mod);
}

// A case selector must have the type of the switch condition, so an i32 index needs 0i and 1i. The
// accesses inside the cases still use u32 constants. A negative index matches no selector and ends
// in the empty default case.
TEST_F(HlslReplaceNonIndexableMatVecStoresTest, I32ColumnIndexGetsI32Selectors) {
    Fn([&](Value*, Value* j, Value* v) {
        auto* m = b.Var("m", fptr(Ty().mat(f32(), 2, 2)));
        auto* column = b.Access(fptr(Ty().vec2(f32())), m, j);
        b.Store(column, b.Construct(Ty().vec2(f32()), v));
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #0 var null -> %m:ptr<function, mat2x2<f32>, read_write>
  #1 access %m, %j -> %1:ptr<function, vec2<f32>, read_write>
  #2 construct %v -> %2:vec2<f32>
  #5 switch %j
    case 0i:
      #6 access %m, 0u -> %6:ptr<function, vec2<f32>, read_write>
      #7 store %6, %2
      #8 exit_switch
    case 1i:
      #9 access %m, 1u -> %9:ptr<function, vec2<f32>, read_write>
      #10 store %9, %2
      #11 exit_switch
    case default:
      #12 exit_switch
  #4 return @f
)");
    ExpectPrintedHlslCompiles(mod);
}

// Both steps are dynamic here, and the gaps show that two rewrites follow each other. The switch
// over columns first puts an element store into each case (#6 and #9), then each of these becomes
// a load, select and store (#12 to #18 and #19 to #25). The later instructions must land before
// the exit_switch of their case, which ends the block.
TEST_F(HlslReplaceNonIndexableMatVecStoresTest, DynamicElementOfDynamicColumnSelectsInEachCase) {
    Fn([&](Value* i, Value* j, Value* v) {
        // The column count comes before the row count: this is a mat2x3, with two columns of type
        // vec3. The switch therefore has two cases while the select works on three lanes.
        auto* m = b.Var("m", fptr(Ty().mat(f32(), 2, 3)));
        b.StoreVectorElement(b.Access(fptr(vec3f()), m, i), j, v);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #0 var null -> %m:ptr<function, mat2x3<f32>, read_write>
  #1 access %m, %i -> %1:ptr<function, vec3<f32>, read_write>
  #4 switch %i
    case 0u:
      #5 access %m, 0u -> %5:ptr<function, vec3<f32>, read_write>
      #12 load %5 -> %12:vec3<f32>
      #13 construct %v -> %13:vec3<f32>
      #14 construct %j -> %14:vec3<i32>
      #15 construct 0i, 1i, 2i -> %15:vec3<i32>
      #16 binary[==] %14, %15 -> %16:vec3<bool>
      #17 select %12, %13, %16 -> %17:vec3<f32>
      #18 store %5, %17
      #7 exit_switch
    case 1u:
      #8 access %m, 1u -> %8:ptr<function, vec3<f32>, read_write>
      #19 load %8 -> %19:vec3<f32>
      #20 construct %v -> %20:vec3<f32>
      #21 construct %j -> %21:vec3<i32>
      #22 construct 0i, 1i, 2i -> %22:vec3<i32>
      #23 binary[==] %21, %22 -> %23:vec3<bool>
      #24 select %19, %20, %23 -> %24:vec3<f32>
      #25 store %8, %24
      #10 exit_switch
    case default:
      #11 exit_switch
  #3 return @f
)");
}

// Only the column is dynamic. Once a case has fixed it, the constant element 1u can be stored
// directly, so no load or select is needed and the other lane is not rewritten.
TEST_F(HlslReplaceNonIndexableMatVecStoresTest, ConstantElementOfDynamicColumnStaysAnElementStore) {
    Fn([&](Value* i, Value*, Value* v) {
        auto* m = b.Var("m", fptr(Ty().mat(f32(), 2, 2)));
        b.StoreVectorElement(b.Access(fptr(Ty().vec2(f32())), m, i), 1u, v);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #0 var null -> %m:ptr<function, mat2x2<f32>, read_write>
  #1 access %m, %i -> %1:ptr<function, vec2<f32>, read_write>
  #4 switch %i
    case 0u:
      #5 access %m, 0u -> %5:ptr<function, vec2<f32>, read_write>
      #6 store_vector_element %5, 1u, %v
      #7 exit_switch
    case 1u:
      #8 access %m, 1u -> %8:ptr<function, vec2<f32>, read_write>
      #9 store_vector_element %8, 1u, %v
      #10 exit_switch
    case default:
      #11 exit_switch
  #3 return @f
)");
}

// The access chain reaches the column through a struct member. The part before the column index is
// split off as #5, a pointer to the matrix, and is placed once ahead of the switch so that both
// cases start from it. The private address space is covered here as well as the function one.
TEST_F(HlslReplaceNonIndexableMatVecStoresTest, MatrixInAStructGetsAMatrixPointerFirst) {
    // The scalar "a" puts the matrix at member 1, so the constant 1u in the chain can't be
    // mistaken for a default index of zero.
    Vector<core::type::Manager::StructMemberDesc, 2> members{
        {mod.symbols.Register("a"), f32()}, {mod.symbols.Register("m"), Ty().mat(f32(), 2, 2)}};
    auto* s = Ty().Struct(mod.symbols.Register("S"), members, /*internal=*/false);
    Fn([&](Value* i, Value*, Value* v) {
        auto* var = b.Var("s", Ty().ptr(AddressSpace::kPrivate, s, core::Access::kReadWrite));
        auto* column =
            b.Access(Ty().ptr(AddressSpace::kPrivate, Ty().vec2(f32()), core::Access::kReadWrite),
                     var, 1u, i);
        b.Store(column, b.Construct(Ty().vec2(f32()), v));
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #0 var null -> %s:ptr<private, S, read_write>
  #1 access %s, 1u, %i -> %1:ptr<private, vec2<f32>, read_write>
  #2 construct %v -> %2:vec2<f32>
  #5 access %s, 1u -> %5:ptr<private, mat2x2<f32>, read_write>
  #6 switch %i
    case 0u:
      #7 access %5, 0u -> %7:ptr<private, vec2<f32>, read_write>
      #8 store %7, %2
      #9 exit_switch
    case 1u:
      #10 access %5, 1u -> %10:ptr<private, vec2<f32>, read_write>
      #11 store %10, %2
      #12 exit_switch
    case default:
      #13 exit_switch
  #4 return @f
)");
    ExpectPrintedHlslCompiles(mod);
}

// The index is spread over a vector and compared with the lane numbers. For j = 1 the comparison
// gives (false, true, false), so the select takes %v in lane 1 and the loaded values in lanes 0
// and 2. An index outside 0 to 2 matches no lane, and the store writes back what was loaded. No
// switch is needed because the variable is a plain vector.
TEST_F(HlslReplaceNonIndexableMatVecStoresTest, DynamicElementStoreBecomesLoadSelectStore) {
    Fn([&](Value*, Value* j, Value* v) {
        auto* var = b.Var("x", fptr(vec3f()));
        b.StoreVectorElement(var, j, v);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #0 var null -> %x:ptr<function, vec3<f32>, read_write>
  #3 load %x -> %3:vec3<f32>
  #4 construct %v -> %4:vec3<f32>
  #5 construct %j -> %5:vec3<i32>
  #6 construct 0i, 1i, 2i -> %6:vec3<i32>
  #7 binary[==] %5, %6 -> %7:vec3<bool>
  #8 select %3, %4, %7 -> %8:vec3<f32>
  #9 store %x, %8
  #2 return @f
)");
}

TEST_F(HlslReplaceNonIndexableMatVecStoresTest, BoolVectorLanesAreComparedAsIntegers) {
    // Lanes compared as bool would all be true from lane 1 on; the index's type keeps them apart.
    Fn([&](Value* i, Value*, Value*) {
        auto* var = b.Var("x", fptr(Ty().vec3(bool_())));
        b.StoreVectorElement(var, i, true);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #0 var null -> %x:ptr<function, vec3<bool>, read_write>
  #3 load %x -> %3:vec3<bool>
  #4 construct true -> %4:vec3<bool>
  #5 construct %i -> %5:vec3<u32>
  #6 construct 0u, 1u, 2u -> %6:vec3<u32>
  #7 binary[==] %5, %6 -> %7:vec3<bool>
  #8 select %3, %4, %7 -> %8:vec3<bool>
  #9 store %x, %8
  #2 return @f
)");
}

// The store's target is a let, not the access itself, so the pass has to look through the let to
// find the matrix and its index. The let (#2) is gone from the result, and the cases access %m
// directly.
TEST_F(HlslReplaceNonIndexableMatVecStoresTest, StoreThroughAPointerLetIsFound) {
    Fn([&](Value* i, Value*, Value* v) {
        auto* m = b.Var("m", fptr(Ty().mat(f32(), 2, 2)));
        auto* p = b.Let("p", b.Access(fptr(Ty().vec2(f32())), m, i));
        b.Store(p, b.Construct(Ty().vec2(f32()), v));
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%i:u32, %j:i32, %v:f32) -> void:
  #0 var null -> %m:ptr<function, mat2x2<f32>, read_write>
  #1 access %m, %i -> %1:ptr<function, vec2<f32>, read_write>
  #3 construct %v -> %3:vec2<f32>
  #6 switch %i
    case 0u:
      #7 access %m, 0u -> %7:ptr<function, vec2<f32>, read_write>
      #8 store %7, %3
      #9 exit_switch
    case 1u:
      #10 access %m, 1u -> %10:ptr<function, vec2<f32>, read_write>
      #11 store %10, %3
      #12 exit_switch
    case default:
      #13 exit_switch
  #5 return @f
)");
}

// Each store here lacks one of the conditions for a rewrite: the address space is workgroup or
// storage, the dynamic index selects an array element, or the column or element index is constant.
TEST_F(HlslReplaceNonIndexableMatVecStoresTest, OtherStoresAreUnchanged) {
    auto* wg = b.Var("wg", Ty().ptr(AddressSpace::kWorkgroup, vec3f(), core::Access::kReadWrite));
    // Module-scope variables are appended to the root block by hand, since they are built outside
    // the function body.
    mod.root_block->Append(wg);
    auto* sb = b.Var(
        "sb", Ty().ptr(AddressSpace::kStorage, Ty().mat(f32(), 2, 2), core::Access::kReadWrite));
    sb->SetBindingPoint(0, 0);
    mod.root_block->Append(sb);
    Fn([&](Value* i, Value* j, Value* v) {
        // The same dynamic element store on a function variable is rewritten; the workgroup
        // address space is what keeps this one.
        b.StoreVectorElement(wg, j, v);
        auto* element = b.Access(
            Ty().ptr(AddressSpace::kStorage, Ty().vec2(f32()), core::Access::kReadWrite), sb, i);
        b.Store(element, b.Construct(Ty().vec2(f32()), v));
        auto* arr = b.Var("arr", fptr(Ty().array(vec3f(), 4)));
        // The dynamic index picks an array element, not a matrix column, and the element within
        // the vector is constant.
        b.StoreVectorElement(b.Access(fptr(vec3f()), arr, i), 2u, v);
        auto* m = b.Var("m", fptr(Ty().mat(f32(), 2, 2)));
        auto* column = b.Access(fptr(Ty().vec2(f32())), m, 1u);
        b.Store(column, b.Construct(Ty().vec2(f32()), v));
        auto* x = b.Var("x", fptr(vec3f()));
        b.StoreVectorElement(x, 1u, v);
    });
    // The dump must be taken before Run, which changes the module in place.
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// This test runs the printed shader instead of comparing IR. Column c is filled with c + 1 through
// a dynamic index, then the matrix is copied out in column order: out[6] reads m[1][2] and must be
// 2.0.
TEST(HlslReplaceNonIndexableMatVecStoresRunTest, DynamicColumnStoresReachTheirColumns) {
    auto mod = LowerWgsl(R"(
@group(0) @binding(0) var<storage, read_write> out : array<f32, 16>;
@compute @workgroup_size(1) fn main() {
  var m : mat4x4f;
  for (var c = 0u; c < 4u; c++) {
    m[c] = vec4f(f32(c) + 1.0);
  }
  for (var i = 0u; i < 16u; i++) {
    out[i] = m[i / 4u][i % 4u];
  }
}
)");
    ASSERT_TRUE(mod);
    ASSERT_EQ(ReplaceNonIndexableMatVecStores(*mod), Success);
    // The buffer starts at zero, which no expected element equals, so a store that is lost shows
    // up as a difference.
    std::vector<std::vector<uint32_t>> buffers = {std::vector<uint32_t>(16, 0)};
    std::string skip;
    std::string error = RunPrintedCompute(*mod, buffers, &skip);
    // The skip reason is looked at before the error, so a run that could not take place is
    // reported as skipped and not as failed.
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_EQ(error, "");
    std::vector<uint32_t> expected;
    // These are the bit patterns of 1.0, 2.0, 3.0 and 4.0 as f32. Each is repeated four times,
    // once per row of its column.
    for (uint32_t bits : {0x3f800000u, 0x40000000u, 0x40400000u, 0x40800000u}) {
        expected.insert(expected.end(), 4, bits);
    }
    EXPECT_EQ(buffers[0], expected);
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
