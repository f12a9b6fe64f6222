// Tests of CanonicalizeEntryPointIO: the wrapper and inner function, the member order of the new
// structures, interpolation rules, the clip-distance split, the wave-intrinsic helpers, and fresh
// names.

#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/resolver/resolver.h"

namespace lumo::ast::transform {
namespace {

// Runs the transform on small programs and checks the printed result. Where the expected module
// can be written as WGSL, the whole normalised text is compared, which also fixes the declaration
// order and the generated names. The tests with internal attributes or a builtin that WGSL cannot
// spell call Apply directly and search the text for fragments. Generated names are numbered in the
// order in which the transform asks for them, so moving such a request changes the expected texts
// even if the result means the same.
test::RunOutcome RunCanonicalize(const char* wgsl) {
    return test::Run<CanonicalizeEntryPointIO>(wgsl);
}

TEST(CanonicalizeEntryPointIOTest, FragmentPositionAndLocation) {
    // The position is declared before the location, so the new structure shows the sorted order
    // while the inner call still passes `p` before `c`.
    auto out = RunCanonicalize(R"(
@fragment fn main(@builtin(position) p : vec4<f32>, @location(0) c : vec4<f32>) -> @location(0) vec4<f32> {
  return p + c;
}
)");
    // Stops here if the output is not valid and shows its text, as a comparison would add nothing.
    ASSERT_TRUE(out.valid) << out.text;
    // The parameter is named when the first input is recorded, so it takes the first generated
    // name, `lumo_symbol`. The input structure then gets `lumo_symbol_1` and the output structure
    // `lumo_symbol_2`.
    EXPECT_EQ(out.text, test::Normalize(R"(
struct lumo_symbol_1 {
  @location(0) c : vec4<f32>,
  @builtin(position) p : vec4<f32>,
}
struct lumo_symbol_2 {
  @location(0) value : vec4<f32>,
}
fn main_inner(p : vec4<f32>, c : vec4<f32>) -> vec4<f32> {
  return p + c;
}
@fragment fn main(lumo_symbol : lumo_symbol_1) -> lumo_symbol_2 {
  let inner_result = main_inner(vec4<f32>(lumo_symbol.p.xyz, 1 / lumo_symbol.p.w), lumo_symbol.c);
  var wrapper_result : lumo_symbol_2;
  wrapper_result.value = inner_result;
  return wrapper_result;
}
)"));
}

TEST(CanonicalizeEntryPointIOTest, EntryPointWithoutParametersOrResultIsLeftAlone) {
    // The private variable gives the body something to do without adding pipeline IO, so Process
    // takes its early return.
    const char* wgsl = R"(
var<private> p : u32;
@compute @workgroup_size(1) fn main() { p = 1u; }
)";
    auto out = RunCanonicalize(wgsl);
    ASSERT_TRUE(out.valid) << out.text;
    // The input doubles as the expectation: no inner function, no wrapper and no structure may
    // appear.
    EXPECT_EQ(out.text, test::Normalize(wgsl));
}

// Members sort by location, then by builtin rank; a vertex position output is not inverted (1/w
// is for inputs only); interpolate is kept on vertex outputs and fragment inputs, dropped on
// vertex inputs; invariant travels with its value. Every structure loses its IO attributes.
TEST(CanonicalizeEntryPointIOTest, MemberOrderAndInterpolation) {
    // The lists are declared out of their sorted order: VOut starts with the position, vs has
    // instance_index before vertex_index, and fs has sample_mask before sample_index. `Unused`
    // serves no entry point and yet has to lose its location.
    auto out = RunCanonicalize(R"(
struct VOut {
  @builtin(position) @invariant pos : vec4<f32>,
  @location(1) @interpolate(flat) b : u32,
  @location(0) @interpolate(linear) a : f32,
}
struct Unused { @location(3) x : f32, }
@vertex fn vs(@builtin(instance_index) ii : u32, @location(2) @interpolate(flat) k : u32, @builtin(vertex_index) vi : u32) -> VOut {
  return VOut(vec4<f32>(f32(vi + ii + k)), 1u, 2.0);
}
@fragment fn fs(@builtin(sample_mask) sm : u32, @location(0) @interpolate(linear) a : f32, @builtin(front_facing) ff : bool, @builtin(sample_index) si : u32) -> @builtin(frag_depth) f32 {
  return a + f32(sm + si) + select(0.0, 1.0, ff);
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    // The assignments keep VOut's order pos, b, a, although the new structure is sorted a, b, pos.
    // Numbering runs on through the module, so fs gets `lumo_symbol_3` as its parameter and
    // `inner_result_1` for its result.
    EXPECT_EQ(out.text, test::Normalize(R"(
struct VOut {
  pos : vec4<f32>,
  b : u32,
  a : f32,
}
struct Unused { x : f32, }
struct lumo_symbol_1 {
  @location(2) k : u32,
  @builtin(vertex_index) vi : u32,
  @builtin(instance_index) ii : u32,
}
struct lumo_symbol_2 {
  @location(0) @interpolate(linear) a : f32,
  @location(1) @interpolate(flat) b : u32,
  @builtin(position) @invariant pos : vec4<f32>,
}
fn vs_inner(ii : u32, k : u32, vi : u32) -> VOut {
  return VOut(vec4<f32>(f32(vi + ii + k)), 1u, 2.0);
}
@vertex fn vs(lumo_symbol : lumo_symbol_1) -> lumo_symbol_2 {
  let inner_result = vs_inner(lumo_symbol.ii, lumo_symbol.k, lumo_symbol.vi);
  var wrapper_result : lumo_symbol_2;
  wrapper_result.pos = inner_result.pos;
  wrapper_result.b = inner_result.b;
  wrapper_result.a = inner_result.a;
  return wrapper_result;
}
struct lumo_symbol_4 {
  @location(0) @interpolate(linear) a : f32,
  @builtin(front_facing) ff : bool,
  @builtin(sample_index) si : u32,
  @builtin(sample_mask) sm : u32,
}
struct lumo_symbol_5 {
  @builtin(frag_depth) value : f32,
}
fn fs_inner(sm : u32, a : f32, ff : bool, si : u32) -> f32 {
  return a + f32(sm + si) + select(0.0, 1.0, ff);
}
@fragment fn fs(lumo_symbol_3 : lumo_symbol_4) -> lumo_symbol_5 {
  let inner_result_1 = fs_inner(lumo_symbol_3.sm, lumo_symbol_3.a, lumo_symbol_3.ff, lumo_symbol_3.si);
  var wrapper_result_1 : lumo_symbol_5;
  wrapper_result_1.value = inner_result_1;
  return wrapper_result_1;
}
)"));
}

// Color inputs come before located ones, which come before builtins.
TEST(CanonicalizeEntryPointIOTest, ColorInputsComeFirst) {
    // The `enable` line has to stay ahead of the new structures, so this input also covers the
    // cloning of leading directives.
    auto out = RunCanonicalize(R"(
enable quorvex_experimental_framebuffer_fetch;
@fragment fn main(@builtin(front_facing) ff : bool, @location(0) l : vec4<f32>, @color(1) c1 : vec4<f32>, @color(0) c0 : vec4<f32>) -> @location(0) vec4<f32> {
  return select(l, c0 + c1, ff);
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    // `c1` has color 1 and `l` has location 0, yet `c1` goes first, because having a color decides
    // before locations are compared. `ff` is declared first and ends up last.
    EXPECT_EQ(out.text, test::Normalize(R"(
enable quorvex_experimental_framebuffer_fetch;
struct lumo_symbol_1 {
  @color(0) c0 : vec4<f32>,
  @color(1) c1 : vec4<f32>,
  @location(0) l : vec4<f32>,
  @builtin(front_facing) ff : bool,
}
struct lumo_symbol_2 {
  @location(0) value : vec4<f32>,
}
fn main_inner(ff : bool, l : vec4<f32>, c1 : vec4<f32>, c0 : vec4<f32>) -> vec4<f32> {
  return select(l, c0 + c1, ff);
}
@fragment fn main(lumo_symbol : lumo_symbol_1) -> lumo_symbol_2 {
  let inner_result = main_inner(lumo_symbol.ff, lumo_symbol.l, lumo_symbol.c1, lumo_symbol.c0);
  var wrapper_result : lumo_symbol_2;
  wrapper_result.value = inner_result;
  return wrapper_result;
}
)"));
}

// Outputs sort by location, then blend_src, then builtin; interpolate is dropped on fragment
// outputs (HLSL has no interpolation on render targets).
TEST(CanonicalizeEntryPointIOTest, FragmentOutputsByBlendSrcWithoutInterpolation) {
    // `b` and `a` share location 0, so blend_src decides between them and puts `a` with 0 before
    // `b` with 1. The builtins follow by rank, frag_depth with 5 before sample_mask with 12.
    auto out = RunCanonicalize(R"(
enable dual_source_blending;
struct FOut {
  @builtin(sample_mask) m : u32,
  @location(0) @blend_src(1) b : vec4<f32>,
  @builtin(frag_depth) d : f32,
  @location(0) @blend_src(0) @interpolate(flat) a : vec4<f32>,
}
@fragment fn main() -> FOut { return FOut(1u, vec4<f32>(1.0), 0.5, vec4<f32>(0.0)); }
)");
    ASSERT_TRUE(out.valid) << out.text;
    // Without inputs the wrapper has no parameter, so the first generated name goes to the output
    // structure.
    EXPECT_EQ(out.text, test::Normalize(R"(
enable dual_source_blending;
struct FOut {
  m : u32,
  b : vec4<f32>,
  d : f32,
  a : vec4<f32>,
}
struct lumo_symbol {
  @location(0) @blend_src(0) a : vec4<f32>,
  @location(0) @blend_src(1) b : vec4<f32>,
  @builtin(frag_depth) d : f32,
  @builtin(sample_mask) m : u32,
}
fn main_inner() -> FOut { return FOut(1u, vec4<f32>(1.0), 0.5, vec4<f32>(0.0)); }
@fragment fn main() -> lumo_symbol {
  let inner_result = main_inner();
  var wrapper_result : lumo_symbol;
  wrapper_result.m = inner_result.m;
  wrapper_result.b = inner_result.b;
  wrapper_result.d = inner_result.d;
  wrapper_result.a = inner_result.a;
  return wrapper_result;
}
)"));
}

// Compute builtins rank 6 to 10; a structure parameter is rebuilt by its constructor; a second
// "uv" member gets a fresh name; a taken `main_inner` gets a suffix.
TEST(CanonicalizeEntryPointIOTest, ComputeRanksStructParametersAndFreshNames) {
    // The body of `main` calls the module's own `main_inner`. That call has to keep its target,
    // although the transform would like the same name for the inner function it makes.
    auto out = RunCanonicalize(R"(
struct A { @location(0) uv : vec2<f32>, }
struct B { @location(1) uv : vec2<f32>, }
fn main_inner() {}
@fragment fn main(a : A, b : B) -> @location(0) vec4<f32> {
  main_inner();
  return vec4<f32>(a.uv, b.uv);
}
@compute @workgroup_size(1) fn cs(@builtin(num_workgroups) nw : vec3<u32>, @builtin(workgroup_id) wid : vec3<u32>, @builtin(global_invocation_id) gid : vec3<u32>, @builtin(local_invocation_index) li : u32, @builtin(local_invocation_id) lid : vec3<u32>) {
  _ = nw + wid + gid + lid + vec3<u32>(li);
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    // The `uv` of A is added first and keeps its name, that of B becomes `uv_1`, and the two
    // constructor calls read the matching members. `cs` returns nothing, so its wrapper is a bare
    // call without a result variable or an output structure.
    EXPECT_EQ(out.text, test::Normalize(R"(
struct A { uv : vec2<f32>, }
struct B { uv : vec2<f32>, }
fn main_inner() {}
struct lumo_symbol_1 {
  @location(0) uv : vec2<f32>,
  @location(1) uv_1 : vec2<f32>,
}
struct lumo_symbol_2 {
  @location(0) value : vec4<f32>,
}
fn main_inner_1(a : A, b : B) -> vec4<f32> {
  main_inner();
  return vec4<f32>(a.uv, b.uv);
}
@fragment fn main(lumo_symbol : lumo_symbol_1) -> lumo_symbol_2 {
  let inner_result = main_inner_1(A(lumo_symbol.uv), B(lumo_symbol.uv_1));
  var wrapper_result : lumo_symbol_2;
  wrapper_result.value = inner_result;
  return wrapper_result;
}
struct lumo_symbol_4 {
  @builtin(local_invocation_id) lid : vec3<u32>,
  @builtin(local_invocation_index) li : u32,
  @builtin(global_invocation_id) gid : vec3<u32>,
  @builtin(workgroup_id) wid : vec3<u32>,
  @builtin(num_workgroups) nw : vec3<u32>,
}
fn cs_inner(nw : vec3<u32>, wid : vec3<u32>, gid : vec3<u32>, li : u32, lid : vec3<u32>) {
  _ = nw + wid + gid + lid + vec3<u32>(li);
}
@compute @workgroup_size(1) fn cs(lumo_symbol_3 : lumo_symbol_4) {
  cs_inner(lumo_symbol_3.nw, lumo_symbol_3.wid, lumo_symbol_3.gid, lumo_symbol_3.li, lumo_symbol_3.lid);
}
)"));
}

/// The output of a vertex shader writing @p n clip distances (declared before the position and a
/// location, so the member order shows their ranks), printed; the output must resolve.
std::string ClipDistancesOutput(uint32_t n) {
    // The count is spliced into the source, so one function serves all rows of the test below. `o`
    // is returned without being assigned, which WGSL defines as zero values; the checks look at
    // the shape of the output and not at its values.
    const std::string wgsl =
        "enable clip_distances;\n"
        "struct VOut { @builtin(clip_distances) cd : array<f32, " +
        std::to_string(n) +
        ">, @builtin(position) pos : vec4<f32>, @location(0) x : f32, }\n"
        "@vertex fn main() -> VOut { var o : VOut; return o; }\n";
    test::ParsedProgram in = test::ParseAndResolve(wgsl);
    // EXPECT is used because googletest's ASSERT macros return without a value, which does not
    // compile in a function that returns a string.
    EXPECT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    // Apply does not read either data map, so empty ones will do.
    auto result = CanonicalizeEntryPointIO{}.Apply(in.program, inputs, outputs);
    if (!result.has_value()) {
        ADD_FAILURE() << "no program";
        // Has to leave here, because the lines below dereference the result.
        return "";
    }
    EXPECT_TRUE(result->IsValid()) << result->Diagnostics().Str();
    return test::Print(*result);
}

TEST(CanonicalizeEntryPointIOTest, ClipDistancesSplitIntoAtMostTwoVectors) {
    // What the printed output has to contain for `n` clip distances. A null `member1` means that
    // there must be no second member, and `last_assignment` is the copy of the highest element, n
    // - 1.
    struct Row {
        uint32_t n;
        const char* member0;
        const char* member1;
        const char* last_assignment;
    };
    // The counts lie at the edges of the split: 1 gives a lone f32, 4 fills the first vector, 5
    // leaves one element over as an f32, and 8 fills both vectors. In the last row element 7 lands
    // in component 7 - 4 = 3 of the second vector.
    const Row rows[] = {
        {1, "clip_distance_0 : f32", nullptr,
         "wrapper_result.clip_distance_0 = tmp_inner_clip_distances[0u];"},
        {4, "clip_distance_0 : vec4<f32>", nullptr,
         "wrapper_result.clip_distance_0[3u] = tmp_inner_clip_distances[3u];"},
        {5, "clip_distance_0 : vec4<f32>", "clip_distance_1 : f32",
         "wrapper_result.clip_distance_1 = tmp_inner_clip_distances[4u];"},
        {8, "clip_distance_0 : vec4<f32>", "clip_distance_1 : vec4<f32>",
         "wrapper_result.clip_distance_1[3u] = tmp_inner_clip_distances[7u];"},
    };
    for (const Row& row : rows) {
        // The rows share their checks, so the trace adds the count to a failure message.
        SCOPED_TRACE(row.n);
        const std::string text = ClipDistancesOutput(row.n);
        // Location first, then position (rank 1), then the clip distances (rank 14).
        const size_t x = text.find(
            "@location(0) x : f32, @builtin(position) pos : vec4<f32>, @builtin(clip_distances) ");
        EXPECT_NE(x, std::string::npos) << text;
        // The attribute that turns off the type check follows the builtin directly, because the
        // transform appends it to the copied list.
        EXPECT_NE(text.find("@builtin(clip_distances) "
                            "@internal(disable_validation__ignore_clip_distances_type) " +
                            std::string(row.member0)),
                  std::string::npos)
            << text;
        if (row.member1 != nullptr) {
            // The second member is recognised by its marker, which stands right before the name.
            EXPECT_NE(text.find("@internal(SV_ClipDistance1) " + std::string(row.member1)),
                      std::string::npos)
                << text;
        } else {
            // Searches the whole text, so a leftover assignment to a second member would fail the
            // check as well as the member itself.
            EXPECT_EQ(text.find("clip_distance_1"), std::string::npos) << text;
        }
        EXPECT_NE(text.find(row.last_assignment), std::string::npos) << text;
        // The count prints with a `u` suffix because the type is rebuilt from the semantic type
        // and not cloned from the source, where it is a plain literal.
        EXPECT_NE(text.find("let tmp_inner_clip_distances : array<f32, " + std::to_string(row.n) +
                            "u> = inner_result.cd;"),
                  std::string::npos)
            << text;
    }
}

// `point_size` (rank 13) cannot be written in WGSL; a built program places it after a location
// and the position (rank 1).
TEST(CanonicalizeEntryPointIOTest, PointSizeOutputRanksAfterPosition) {
    // The members are declared in the reverse of the expected order: point size, then position,
    // then the located `x`.
    ProgramBuilder b;
    b.Structure("VOut",
                Vector<const ast::StructMember*, 3>{
                    b.Member(b.source, b.Ident("ps"), b.types.TypeF32(),
                             Vector<const ast::Attribute*, 1>{b.Create<ast::BuiltinAttribute>(
                                 b.source, core::BuiltinValue::kPointSize)}),
                    b.Member(b.source, b.Ident("pos"), b.types.VectorType(b.types.TypeF32(), 4),
                             Vector<const ast::Attribute*, 1>{b.Create<ast::BuiltinAttribute>(
                                 b.source, core::BuiltinValue::kPosition)}),
                    b.Member(b.source, b.Ident("x"), b.types.TypeF32(),
                             Vector<const ast::Attribute*, 1>{b.Create<ast::LocationAttribute>(
                                 b.source, b.Expr(b.source, core::u32(0)))}),
                });
    const ast::Var* o = b.Var("o", b.types.NamedType("VOut"));
    b.Func("main", {}, b.types.NamedType("VOut"),
           Vector<const ast::Statement*, 2>{b.Decl(o), b.Return(b.Expr("o"))},
           Vector<const ast::Attribute*, 1>{
               b.Create<ast::StageAttribute>(b.source, ast::PipelineStage::kVertex)});
    // A program built by hand has to be resolved first, since the transform takes types, locations
    // and the return type from the semantic information.
    Program in = resolver::Resolve(b, wgsl::AllowedFeatures::AllowAll());
    ASSERT_TRUE(in.IsValid()) << in.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    auto result = CanonicalizeEntryPointIO{}.Apply(in, inputs, outputs);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->IsValid()) << result->Diagnostics().Str();
    const std::string text = test::Print(*result);
    // The location prints as `0u` because it was built from a u32 value, and the builtin appears
    // under its internal spelling `__point_size`.
    EXPECT_NE(text.find("{ @location(0u) x : f32, @builtin(position) pos : vec4<f32>, "
                        "@builtin(__point_size) ps : f32, }"),
              std::string::npos)
        << text;
}

// Each entry point that reads subgroup_invocation_id gets its own body-less helper, declared
// first; an entry point whose only input it is takes no parameter.
TEST(CanonicalizeEntryPointIOTest, SubgroupInvocationIdBecomesAWaveHelperCall) {
    // Two entry points read the same builtin, which shows that a helper is shared within one entry
    // point but not across the module.
    test::ParsedProgram in = test::ParseAndResolve(R"(
enable subgroups;
@group(0) @binding(0) var<storage, read_write> buf : array<u32, 4>;
@compute @workgroup_size(4) fn a(@builtin(subgroup_invocation_id) id : u32) { buf[id] = id; }
@compute @workgroup_size(4) fn b(@builtin(subgroup_invocation_id) id : u32) { buf[id] = 0u; }
)");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    auto result = CanonicalizeEntryPointIO{}.Apply(in.program, inputs, outputs);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->IsValid()) << result->Diagnostics().Str();
    const auto& fns = result->AST().Functions();
    // Guards the indexing below; the functions cloned from the source follow after these two.
    ASSERT_GE(fns.Length(), 2u);
    // The helpers are added to the output module directly and so come first. The second one asks
    // for a name that is already taken and gets the suffix `_1`.
    EXPECT_EQ(fns[0]->name->symbol.Name(), "__WaveGetLaneIndex");
    EXPECT_EQ(fns[1]->name->symbol.Name(), "__WaveGetLaneIndex_1");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(fns[i]->body, nullptr);
        // One attribute is the wave marker, expected in front; the other allows the function to
        // have no body.
        ASSERT_EQ(fns[i]->attributes.Length(), 2u);
        auto* wave = fns[i]->attributes[0]->As<CanonicalizeEntryPointIO::HLSLWaveIntrinsic>();
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(wave->InternalName(), "intrinsic_wave_get_lane_index");
    }
    const std::string text = test::Print(*result);
    // The empty parameter lists show that no input structure was made: the helper call itself is
    // the argument of the inner function.
    EXPECT_NE(text.find("fn a() { a_inner(__WaveGetLaneIndex()); }"), std::string::npos) << text;
    EXPECT_NE(text.find("fn b() { b_inner(__WaveGetLaneIndex_1()); }"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumo::ast::transform
