// Tests of ZeroInitWorkgroupMemory: the zeroing function (if blocks and strided loops, shared
// index lets), the local index it is called with, atomics, override workgroup sizes, and the
// override-sized array error.

#include "lumo/lang/wgsl/ast/transform/zero_init_workgroup_memory.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

test::RunOutcome RunZeroInit(const char* wgsl) {
    return test::Run<ZeroInitWorkgroupMemory>(wgsl);
}

TEST(ZeroInitWorkgroupMemoryTest, NothingToDoWithoutWorkgroupVariables) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
var<private> p : u32;
@compute @workgroup_size(1) fn main() { p = 1u; }
)");
    ASSERT_TRUE(in.program.IsValid());
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(ZeroInitWorkgroupMemory{}.Apply(in.program, inputs, outputs).has_value());
}

TEST(ZeroInitWorkgroupMemoryTest, ScalarByIfAndNestedArrayByStridedLoop) {
    auto out = RunZeroInit(R"(
var<workgroup> s : u32;
var<workgroup> a : array<array<u32, 4>, 8>;
@compute @workgroup_size(16) fn main() {
  s = 1u;
  a[1][2] = s;
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
var<workgroup> s : u32;
var<workgroup> a : array<array<u32, 4>, 8>;
fn lumo_zero_workgroup_memory(local_idx : u32) {
  if (local_idx < 1u) {
    s = u32();
  }
  for (var idx : u32 = local_idx; idx < 32u; idx = idx + 16u) {
    let i : u32 = idx / 4u;
    let i_1 : u32 = idx % 4u;
    a[i][i_1] = u32();
  }
  workgroupBarrier();
}
@compute @workgroup_size(16) fn main(@builtin(local_invocation_index) local_invocation_index : u32) {
  lumo_zero_workgroup_memory(local_invocation_index);
  s = 1u;
  a[1][2] = s;
}
)"));
}

// Groups go by ascending iteration count; a count equal to the workgroup size still takes an if;
// two arrays of equal levels share one group and one set of index lets; a structure holding an
// array or an atomic is zeroed member by member, an atomic with atomicStore.
TEST(ZeroInitWorkgroupMemoryTest, GroupsSharedLetsStructuresAndAtomics) {
    auto out = RunZeroInit(R"(
struct S { x : f32, n : atomic<u32>, v : array<vec2<f32>, 3>, }
var<workgroup> big : array<i32, 8>;
var<workgroup> st : S;
var<workgroup> other : array<u32, 8>;
var<workgroup> m : mat2x2<f32>;
@compute @workgroup_size(4, 2) fn main() {
  big[0] = 1;
  other[0] = 2u;
  atomicStore(&st.n, 3u);
  m[0][0] = st.x;
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
struct S { x : f32, n : atomic<u32>, v : array<vec2<f32>, 3>, }
var<workgroup> big : array<i32, 8>;
var<workgroup> st : S;
var<workgroup> other : array<u32, 8>;
var<workgroup> m : mat2x2<f32>;
fn lumo_zero_workgroup_memory(local_idx : u32) {
  if (local_idx < 1u) {
    st.x = f32();
    atomicStore(&(st.n), u32());
    m = mat2x2<f32>();
  }
  if (local_idx < 3u) {
    let i_1 : u32 = local_idx;
    st.v[i_1] = vec2<f32>();
  }
  if (local_idx < 8u) {
    let i : u32 = local_idx;
    big[i] = i32();
    other[i] = u32();
  }
  workgroupBarrier();
}
@compute @workgroup_size(4, 2) fn main(@builtin(local_invocation_index) local_invocation_index : u32) {
  lumo_zero_workgroup_memory(local_invocation_index);
  big[0] = 1;
  other[0] = 2u;
  atomicStore(&st.n, 3u);
  m[0][0] = st.x;
}
)"));
}

TEST(ZeroInitWorkgroupMemoryTest, OverrideDimensionGivesLoopsWithAComputedStride) {
    auto out = RunZeroInit(R"(
override o : i32 = 2;
var<workgroup> s : u32;
var<workgroup> a : array<u32, 4>;
@compute @workgroup_size(8, o, 2) fn main() {
  a[0] = s;
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
override o : i32 = 2;
var<workgroup> s : u32;
var<workgroup> a : array<u32, 4>;
fn lumo_zero_workgroup_memory(local_idx : u32) {
  for (var idx : u32 = local_idx; idx < 1u; idx = idx + (u32(o) * 16u)) {
    s = u32();
  }
  for (var idx_1 : u32 = local_idx; idx_1 < 4u; idx_1 = idx_1 + (u32(o) * 16u)) {
    let i : u32 = idx_1;
    a[i] = u32();
  }
  workgroupBarrier();
}
@compute @workgroup_size(8, o, 2) fn main(@builtin(local_invocation_index) local_invocation_index : u32) {
  lumo_zero_workgroup_memory(local_invocation_index);
  a[0] = s;
}
)"));
}

// The constant product of the dimensions is taken modulo 2^32; a product that wraps to 0 would
// leave a loop without a stride, so the transform zeroes every group with an if then (the
// workgroup has more invocations than any u32 count). The resolver refuses such sizes ("total
// workgroup grid size cannot exceed 0xffffffff"), so the largest product a valid program can
// reach is 0xffffffff, which takes the if form for every group.
TEST(ZeroInitWorkgroupMemoryTest, LargestConstantSizeUsesIfBlocksAndWrappingSizeIsRejected) {
    test::ParsedProgram wrapping = test::ParseAndResolve(R"(
var<workgroup> a : array<u32, 100>;
@compute @workgroup_size(65536, 65536) fn main() { a[0] = 1u; }
)");
    EXPECT_FALSE(wrapping.program.IsValid());

    auto out = RunZeroInit(R"(
var<workgroup> a : array<u32, 100>;
@compute @workgroup_size(65535, 65537) fn main() {
  a[0] = 1u;
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
var<workgroup> a : array<u32, 100>;
fn lumo_zero_workgroup_memory(local_idx : u32) {
  if (local_idx < 100u) {
    let i : u32 = local_idx;
    a[i] = u32();
  }
  workgroupBarrier();
}
@compute @workgroup_size(65535, 65537) fn main(@builtin(local_invocation_index) local_invocation_index : u32) {
  lumo_zero_workgroup_memory(local_invocation_index);
  a[0] = 1u;
}
)"));
}

// The entry point's own local_invocation_index (a parameter or a structure member) is passed; the
// variables a helper uses are zeroed; names continue across entry points; an entry point that
// reaches no workgroup variable and a non-compute stage are left alone.
TEST(ZeroInitWorkgroupMemoryTest, ReusesLocalIndexAndNumbersNamesAcrossEntryPoints) {
    auto out = RunZeroInit(R"(
struct In { @builtin(workgroup_id) wid : vec3<u32>, @builtin(local_invocation_index) li : u32, }
var<workgroup> w : array<f32, 64>;
var<workgroup> v : i32;
fn helper() { v = 1; }
@compute @workgroup_size(8) fn a(@builtin(local_invocation_index) mine : u32) {
  w[mine] = 1.0;
}
@compute @workgroup_size(8) fn b(in : In) {
  helper();
}
@compute @workgroup_size(8) fn c() {}
@fragment fn f() {}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
struct In { @builtin(workgroup_id) wid : vec3<u32>, @builtin(local_invocation_index) li : u32, }
var<workgroup> w : array<f32, 64>;
var<workgroup> v : i32;
fn helper() { v = 1; }
fn lumo_zero_workgroup_memory(local_idx : u32) {
  for (var idx : u32 = local_idx; idx < 64u; idx = idx + 8u) {
    let i : u32 = idx;
    w[i] = f32();
  }
  workgroupBarrier();
}
@compute @workgroup_size(8) fn a(@builtin(local_invocation_index) mine : u32) {
  lumo_zero_workgroup_memory(mine);
  w[mine] = 1.0;
}
fn lumo_zero_workgroup_memory_1(local_idx_1 : u32) {
  if (local_idx_1 < 1u) {
    v = i32();
  }
  workgroupBarrier();
}
@compute @workgroup_size(8) fn b(in : In) {
  lumo_zero_workgroup_memory_1(in.li);
  helper();
}
@compute @workgroup_size(8) fn c() {}
@fragment fn f() {}
)"));
}

TEST(ZeroInitWorkgroupMemoryTest, UnreachedWorkgroupVariableLeavesTheProgramAsItWas) {
    const char* wgsl = R"(
var<workgroup> w : u32;
@compute @workgroup_size(1) fn main() {}
)";
    auto out = RunZeroInit(wgsl);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(wgsl));
}

TEST(ZeroInitWorkgroupMemoryTest, OverrideSizedArrayIsAnError) {
    auto out = RunZeroInit(R"(
override n : u32 = 4;
var<workgroup> w : array<u32, n>;
@compute @workgroup_size(1) fn main() { w[0] = 1u; }
)");
    EXPECT_FALSE(out.valid);
    EXPECT_EQ(out.text,
              "error: array size is an override-expression, when expected a "
              "constant-expression.\nWas the SubstituteOverride transform run?");
}

// The zeroing function is the first declaration, but WGSL wants directives before every
// declaration: they stay in front.
TEST(ZeroInitWorkgroupMemoryTest, DirectivesStayFirst) {
    auto out = RunZeroInit(R"(
enable f16;
diagnostic(off, derivative_uniformity);
var<workgroup> h : f16;
@compute @workgroup_size(1) fn main() { h = 1.0h; }
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
enable f16;
diagnostic(off, derivative_uniformity);
var<workgroup> h : f16;
fn lumo_zero_workgroup_memory(local_idx : u32) {
  if (local_idx < 1u) {
    h = f16();
  }
  workgroupBarrier();
}
@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) local_invocation_index : u32) {
  lumo_zero_workgroup_memory(local_invocation_index);
  h = 1.0h;
}
)"));
}

}  // namespace
}  // namespace lumo::ast::transform
