// Tests of ArrayLengthFromUniform: the length arithmetic for both buffer forms, lengths threaded
// through pointer parameters, buffers without index, the result record, the error, and on
// lavapipe the rewritten length against the native arrayLength.

#include "lumo/lang/wgsl/ast/transform/array_length_from_uniform.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

struct LengthRun {
    test::RunOutcome out;
    const ArrayLengthFromUniform::Result* result = nullptr;
    DataMap outputs;
};

/// Runs the transform over @p wgsl with the uniform buffer at (@p group, @p binding).
void RunLengths(const char* wgsl,
                std::unordered_map<BindingPoint, uint32_t, BindingPointHash> indices,
                LengthRun& run,
                uint32_t group = 0,
                uint32_t binding = 30) {
    ArrayLengthFromUniform::Config cfg(BindingPoint{group, binding});
    cfg.size_index_of = std::move(indices);
    DataMap inputs;
    inputs.Add<ArrayLengthFromUniform::Config>(cfg);
    Manager manager;
    manager.Add<ArrayLengthFromUniform>();
    run.out = test::RunManager(manager, wgsl, inputs, run.outputs);
    run.result = run.outputs.Get<ArrayLengthFromUniform::Result>();
}

TEST(ArrayLengthFromUniformTest, StructureEndingInArray) {
    LengthRun run;
    RunLengths(R"(
struct SB { x : u32, data : array<vec4f>, }
@group(0) @binding(2) var<storage, read> buf : SB;
@compute @workgroup_size(1) fn main() { _ = arrayLength(&buf.data); }
)",
               {{{0, 2}, 5}}, run, 1, 7);
    ASSERT_TRUE(run.out.valid) << run.out.text;
    EXPECT_EQ(run.out.text, test::Normalize(R"(
struct LumoArrayLengths { array_lengths : array<vec4<u32>, 2u>, }
@group(1) @binding(7) var<uniform> lumo_array_lengths : LumoArrayLengths;
struct SB { x : u32, data : array<vec4f>, }
@group(0) @binding(2) var<storage, read> buf : SB;
@compute @workgroup_size(1) fn main() { _ = ((lumo_array_lengths.array_lengths[1u][1u] - 16u) / 16u); }
)"));
    ASSERT_NE(run.result, nullptr);
    EXPECT_EQ(run.result->used_indices, (std::unordered_set<uint32_t>{5}));
}

// The length reaches a pointer parameter through a new `_length` parameter; a caller whose
// buffer has no index passes the builtin's own length.
TEST(ArrayLengthFromUniformTest, ThreadsLengthsThroughParameters) {
    LengthRun run;
    RunLengths(R"(
@group(0) @binding(0) var<storage, read> a : array<f32>;
@group(0) @binding(1) var<storage, read> c : array<f32>;
fn f(p : ptr<storage, array<f32>, read>) -> u32 { return arrayLength(p); }
fn g(q : ptr<storage, array<f32>, read>) -> u32 { return f(q); }
@compute @workgroup_size(1) fn main() { _ = f(&a) + g(&a) + f(&c); }
)",
               {{{0, 0}, 0}}, run);
    ASSERT_TRUE(run.out.valid) << run.out.text;
    EXPECT_EQ(run.out.text, test::Normalize(R"(
struct LumoArrayLengths { array_lengths : array<vec4<u32>, 1u>, }
@group(0) @binding(30) var<uniform> lumo_array_lengths : LumoArrayLengths;
@group(0) @binding(0) var<storage, read> a : array<f32>;
@group(0) @binding(1) var<storage, read> c : array<f32>;
fn f(p : ptr<storage, array<f32>, read>, p_length : u32) -> u32 { return p_length; }
fn g(q : ptr<storage, array<f32>, read>, q_length : u32) -> u32 { return f(q, q_length); }
@compute @workgroup_size(1) fn main() { _ = ((f(&a, (lumo_array_lengths.array_lengths[0u][0u] / 4u)) + g(&a, (lumo_array_lengths.array_lengths[0u][0u] / 4u))) + f(&c, arrayLength(&c))); }
)"));
    ASSERT_NE(run.result, nullptr);
    EXPECT_EQ(run.result->used_indices, (std::unordered_set<uint32_t>{0}));
}

// Calls on buffers without an index stay, but the buffer (N = 1) and an empty record are added.
TEST(ArrayLengthFromUniformTest, OnlyBuffersWithoutIndex) {
    LengthRun run;
    RunLengths(R"(
@group(0) @binding(1) var<storage, read> c : array<f32>;
@compute @workgroup_size(1) fn main() { _ = arrayLength(&c); }
)",
               {{{0, 0}, 3}}, run);
    ASSERT_TRUE(run.out.valid) << run.out.text;
    EXPECT_EQ(run.out.text, test::Normalize(R"(
struct LumoArrayLengths { array_lengths : array<vec4<u32>, 1u>, }
@group(0) @binding(30) var<uniform> lumo_array_lengths : LumoArrayLengths;
@group(0) @binding(1) var<storage, read> c : array<f32>;
@compute @workgroup_size(1) fn main() { _ = arrayLength(&c); }
)"));
    ASSERT_NE(run.result, nullptr);
    EXPECT_TRUE(run.result->used_indices.empty());
}

TEST(ArrayLengthFromUniformTest, NothingToDo) {
    test::ParsedProgram with_call = test::ParseAndResolve(R"(
@group(0) @binding(1) var<storage, read> c : array<f32>;
@compute @workgroup_size(1) fn main() { _ = arrayLength(&c); }
)");
    test::ParsedProgram without_call = test::ParseAndResolve(R"(
@group(0) @binding(1) var<storage, read> c : array<f32>;
@compute @workgroup_size(1) fn main() { _ = c[0]; }
)");
    DataMap empty_indices;
    empty_indices.Add<ArrayLengthFromUniform::Config>(BindingPoint{0, 30});
    ArrayLengthFromUniform::Config cfg(BindingPoint{0, 30});
    cfg.size_index_of = {{{0, 1}, 0}};
    DataMap with_index;
    with_index.Add<ArrayLengthFromUniform::Config>(cfg);
    DataMap outputs;
    EXPECT_FALSE(ArrayLengthFromUniform().Apply(with_call.program, empty_indices, outputs));
    EXPECT_FALSE(ArrayLengthFromUniform().Apply(without_call.program, with_index, outputs));
    EXPECT_EQ(outputs.Get<ArrayLengthFromUniform::Result>(), nullptr);
}

TEST(ArrayLengthFromUniformTest, MissingConfig) {
    // Reported before the should-run test: the program has no arrayLength call.
    auto out = test::Run<ArrayLengthFromUniform>("fn f() {}\n");
    EXPECT_FALSE(out.valid);
    EXPECT_EQ(out.text,
              "error: missing transform data for lumo::ast::transform::ArrayLengthFromUniform");
}

// On lavapipe the rewritten length, computed from the sizes in the uniform buffer, equals the
// native arrayLength of the untransformed shader, for both buffer forms and several sizes.
constexpr const char* kLengthsProgram = R"(
struct SB { x : u32, data : array<vec4f>, }
@group(0) @binding(0) var<storage, read_write> out : array<u32, 2>;
@group(0) @binding(1) var<storage, read_write> s : SB;
@group(0) @binding(2) var<storage, read_write> f : array<f32>;
fn len(p : ptr<storage, array<f32>, read_write>) -> u32 { return arrayLength(p); }
@compute @workgroup_size(1) fn main() {
  out[0] = arrayLength(&s.data);
  out[1] = len(&f);
}
)";

TEST(ArrayLengthFromUniformVulkanTest, LengthEqualsNativeArrayLength) {
    test::ParsedProgram in = test::ParseAndResolve(kLengthsProgram);
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    ArrayLengthFromUniform::Config cfg(BindingPoint{0, 3});
    cfg.size_index_of = {{{0, 1}, 0}, {{0, 2}, 5}};
    DataMap inputs;
    inputs.Add<ArrayLengthFromUniform::Config>(cfg);
    DataMap outputs;
    Manager manager;
    manager.Add<ArrayLengthFromUniform>();
    Program transformed = manager.Run(in.program, inputs, outputs);
    ASSERT_TRUE(transformed.IsValid()) << transformed.Diagnostics().Str();
    ASSERT_EQ(test::CheckOutput(transformed), "");
    // The compute harness binds storage buffers only; the sizes are read the same through a
    // read-only storage buffer, whose layout of array<vec4<u32>, N> is the uniform one.
    std::string text = test::Print(transformed);
    const std::string kUniform = "var<uniform> lumo_array_lengths";
    const size_t at = text.find(kUniform);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, kUniform.size(), "var<storage, read> lumo_array_lengths");
    test::ParsedProgram lowered = test::ParseAndResolve(text);
    ASSERT_TRUE(lowered.program.IsValid()) << lowered.program.Diagnostics().Str();

    // Words of s: 4 for x and its padding, then 4 per element; words of f: one per element.
    for (uint32_t elements : {1u, 3u, 7u}) {
        const uint32_t s_words = 4 + 4 * elements;
        const uint32_t f_words = 2 * elements + 1;
        std::vector<std::vector<uint32_t>> buffers = {
            {0, 0}, std::vector<uint32_t>(s_words, 0), std::vector<uint32_t>(f_words, 0)};
        test::VulkanOutcome native = test::RunOnVulkan(in.program, "main", buffers);
        if (!native.skipped.empty()) {
            GTEST_SKIP() << native.skipped;
        }
        ASSERT_EQ(native.failure, "");
        EXPECT_EQ(native.buffers[0], (std::vector<uint32_t>{elements, f_words}));

        // The uniform buffer, at binding 3, holds size 0 in lane 0 of element 0 and size 5 in
        // lane 1 of element 1.
        std::vector<uint32_t> sizes(8, 0);
        sizes[0] = s_words * 4;
        sizes[5] = f_words * 4;
        buffers.push_back(sizes);
        test::VulkanOutcome rewritten = test::RunOnVulkan(lowered.program, "main", buffers);
        ASSERT_EQ(rewritten.failure, "");
        EXPECT_EQ(rewritten.buffers[0], native.buffers[0]) << "elements " << elements;
    }
}

}  // namespace
}  // namespace lumo::ast::transform
