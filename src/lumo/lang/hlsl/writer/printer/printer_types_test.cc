// Tests of the HLSL printer's types, resource declarations and structure declarations with their
// semantics and interpolation modifiers.
#include <functional>
#include <string>

#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"
#include "lumo/lang/hlsl/type/rasterizer_ordered_texture_2d.h"
#include "lumo/lang/hlsl/writer/printer/printer_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

using H = HlslPrinterTestHelper;
using core::AddressSpace;
using core::type::TextureDimension;

// Builds small IR modules through the shared helper, prints them and compares the whole HLSL text,
// so blank lines, indentation and declaration order count as much as the spelling of a type. Two
// table-driven suites wrap one variable per row in a fixed, empty compute entry point and splice
// the row's expected line into it. The tests after them build structures by hand, mark them with a
// stage usage where they are shader inputs or outputs, and check the printed semantics. Print()
// has to succeed before text or output is read; output holds the entry points and the index flags
// found while printing.
struct TypeCase {
    const char* name;
    // A callable instead of a type pointer, because the table is built during static
    // initialisation, before any fixture exists. The type is made from the fixture of the running
    // test.
    std::function<const core::type::Type*(H&)> make;
    /// The function-scope variable's line.
    const char* line;
    /// glslang's HLSL front end rejects the text (see the glslang helper's exception table).
    bool glslang_rejects = false;
};

// The fixture is also the helper, which is what lets a test body pass *this to the row's make
// function as an H&.
class HlslPrinterTypeTest : public testing::TestWithParam<TypeCase>,
                            public HlslPrinterTestHelper {};

// A function variable of the type, zero-initialised as the printer does for function variables.
TEST_P(HlslPrinterTypeTest, FunctionVar) {
    const TypeCase& c = GetParam();
    // Copied from the row before Print() is called, so the helper already knows by then that a
    // rejection is expected.
    expect_excuse = c.glslang_rejects;
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        // No initializer is given here, so the "= ..." part of the expected lines comes from the
        // printer alone.
        b.Var("v", ptr(AddressSpace::kFunction, c.make(*this)));
        b.Return(fn);
    });
    // ASSERT rather than EXPECT: after a failed print the comparison below would only add noise.
    // The streamed text shows how far the printer got.
    ASSERT_TRUE(Print()) << text;
    // The row's line brings its own two-space indentation, and the closing return of a void
    // function leaves no text. The Bool row thus gives a body of just "  bool v = false;".
    EXPECT_EQ(text, std::string("\n[numthreads(1, 1, 1)]\nvoid main() {\n") + c.line + "\n}\n\n");
}

// The zero value is spelled by kind: a literal for a scalar, a swizzled scalar for a vector, one
// swizzled scalar per column for a matrix and a cast of 0 for an array. Half-precision vectors and
// matrices use the template spelling, such as vector<float16_t, 3>, where other element types use
// the short one, such as uint3. For an array the outer count comes first: four arrays of two
// floats print as v[4][2].
const TypeCase kTypeCases[] = {
    {"Bool", [](H& h) { return h.bool_(); }, "  bool v = false;"},
    {"I32", [](H& h) { return h.i32(); }, "  int v = int(0);"},
    {"U32", [](H& h) { return h.u32(); }, "  uint v = 0u;"},
    {"F16", [](H& h) { return h.f16(); }, "  float16_t v = float16_t(0.0h);", true},
    {"Vec2Bool", [](H& h) { return h.vec(h.bool_(), 2); }, "  bool2 v = (false).xx;"},
    {"Vec3U32", [](H& h) { return h.vec(h.u32(), 3); }, "  uint3 v = (0u).xxx;"},
    {"Vec3F16", [](H& h) { return h.vec(h.f16(), 3); },
     "  vector<float16_t, 3> v = (float16_t(0.0h)).xxx;", true},
    // 4 columns of 3 rows: HLSL names the column count first for WGSL's column vectors.
    {"Mat4x3F32", [](H& h) { return h.Ty().mat(h.f32(), 4, 3); },
     "  float4x3 v = float4x3((0.0f).xxx, (0.0f).xxx, (0.0f).xxx, (0.0f).xxx);"},
    {"Mat2x3F16", [](H& h) { return h.Ty().mat(h.f16(), 2, 3); },
     "  matrix<float16_t, 2, 3> v = matrix<float16_t, 2, 3>((float16_t(0.0h)).xxx, "
     "(float16_t(0.0h)).xxx);",
     true},
    {"ArrayOfArrays", [](H& h) { return h.Ty().array(h.Ty().array(h.f32(), 2), 4); },
     "  float v[4][2] = (float[4][2])0;", true},
};

// The empty first argument leaves the suite without a prefix. The row's name becomes the test's
// suffix, so names must be unique within the table and hold only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(,
                         HlslPrinterTypeTest,
                         testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return info.param.name; });

// A row of the resource table: the type to declare, where it is bound and the declaration expected
// at module scope.
struct ResourceCase {
    const char* name;
    std::function<const core::type::Type*(H&)> make;
    // The binding becomes the register number and the group becomes the space, which is left out
    // for group 0: {0, 3} on a sampled texture gives register(t3), {2, 0} on a writable one gives
    // register(u0, space2).
    BindingPoint bp;
    // Without indentation, unlike the lines of the type table, because the variable stands at
    // module scope.
    const char* line;
    /// glslang's HLSL front end rejects the text (see the glslang helper's exception table).
    bool glslang_rejects = false;
};

class HlslPrinterResourceTest : public testing::TestWithParam<ResourceCase>,
                                public HlslPrinterTestHelper {};

// A module-scope resource variable named "v" (a storage buffer is the byte-address buffer itself,
// other resources live in the handle address space).
TEST_P(HlslPrinterResourceTest, Declaration) {
    const ResourceCase& c = GetParam();
    expect_excuse = c.glslang_rejects;
    const core::type::Type* type = c.make(*this);
    const core::type::Type* var_type = type;
    // Both byte-address rows, read and read-write, skip the pointer wrapping; the access is
    // already part of that buffer type.
    if (!type->Is<hlsl::type::ByteAddressBuffer>()) {
        var_type = ptr(AddressSpace::kHandle, type);
    }
    // Made outside an Append callback, so nothing places the variable in a block; it is appended
    // to the root block by hand below.
    auto* var = b.Var("v", var_type);
    // The expected register and space come from this binding point, so it has to be set before
    // printing.
    var->SetBindingPoint(c.bp.group, c.bp.binding);
    mod.root_block->Append(var);
    auto* fn = ComputeEntry();
    // The entry point never uses v. The declaration is expected all the same, which keeps the
    // row's line the only part of the text that varies.
    b.Append(fn->Block(), [&] { b.Return(fn); });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, std::string("\n") + c.line + "\n[numthreads(1, 1, 1)]\nvoid main() {\n}\n\n");
}

// The register letter follows kind and access: s for samplers, t for anything only read, u for
// anything writable. Texture elements are printed with four components whatever the format holds,
// so f32 becomes float4. Depth textures print without an element type, except the multisampled
// one, which is written as Texture2DMS<float4>.
const ResourceCase kResourceCases[] = {
    {"Sampler",
     [](H& h) { return h.Ty().Get<core::type::Sampler>(core::type::SamplerKind::kSampler); },
     {0, 1},
     "SamplerState v : register(s1);"},
    {"ComparisonSampler",
     [](H& h) {
         // A separate HLSL type from the plain sampler, though both share the s registers.
         return h.Ty().Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler);
     },
     {0, 0},
     "SamplerComparisonState v : register(s0);"},
    {"Texture2DF32",
     [](H& h) { return h.Ty().sampled_texture(TextureDimension::k2d, h.f32()); },
     {0, 3},
     "Texture2D<float4> v : register(t3);"},
    {"Texture1D",
     [](H& h) { return h.Ty().sampled_texture(TextureDimension::k1d, h.f32()); },
     {0, 0},
     "Texture1D<float4> v : register(t0);"},
    {"Texture3DU32",
     [](H& h) { return h.Ty().sampled_texture(TextureDimension::k3d, h.u32()); },
     {0, 0},
     "Texture3D<uint4> v : register(t0);"},
    {"TextureCubeArrayI32",
     [](H& h) { return h.Ty().sampled_texture(TextureDimension::kCubeArray, h.i32()); },
     {0, 0},
     "TextureCubeArray<int4> v : register(t0);"},
    {"Multisampled",
     [](H& h) { return h.Ty().multisampled_texture(TextureDimension::k2d, h.i32()); },
     {0, 0},
     "Texture2DMS<int4> v : register(t0);"},
    {"DepthCube",
     [](H& h) { return h.Ty().depth_texture(TextureDimension::kCube); },
     {0, 0},
     "TextureCube v : register(t0);"},
    {"Depth2DArray",
     [](H& h) { return h.Ty().depth_texture(TextureDimension::k2dArray); },
     {0, 0},
     "Texture2DArray v : register(t0);"},
    {"DepthMultisampled",
     [](H& h) { return h.Ty().depth_multisampled_texture(TextureDimension::k2d); },
     {0, 0},
     "Texture2DMS<float4> v : register(t0);"},
    {"StorageWriteInSpace2",
     [](H& h) {
         // Write access selects the RW type and a u register, and the normalised format is seen by
         // the shader as float4. This is also a row with a group other than 0.
         return h.Ty().storage_texture(TextureDimension::k2d, core::TexelFormat::kRgba8Unorm,
                                       core::Access::kWrite);
     },
     {2, 0},
     "RWTexture2D<float4> v : register(u0, space2);"},
    {"StorageRead",
     [](H& h) {
         // Read-only storage prints like a sampled texture: no RW prefix and a t register. The
         // single-channel format still gives float4.
         return h.Ty().storage_texture(TextureDimension::k2d, core::TexelFormat::kR32Float,
                                       core::Access::kRead);
     },
     {0, 0},
     "Texture2D<float4> v : register(t0);"},
    {"StorageReadWriteArrayUint",
     [](H& h) {
         // Read-write access prints the same RW type and u register as write-only access, and the
         // unsigned format gives uint4.
         return h.Ty().storage_texture(TextureDimension::k2dArray, core::TexelFormat::kRgba32Uint,
                                       core::Access::kReadWrite);
     },
     {0, 4},
     "RWTexture2DArray<uint4> v : register(u4);"},
    {"StorageSint",
     [](H& h) {
         // The signed format gives int4 even though it has two channels.
         return h.Ty().storage_texture(TextureDimension::k3d, core::TexelFormat::kRg32Sint,
                                       core::Access::kWrite);
     },
     {0, 0},
     "RWTexture3D<int4> v : register(u0);"},
    {"RasterizerOrdered",
     [](H& h) {
         // Built from a format and a matching u32 element type. It takes a u register like other
         // writable textures, and the trailing true marks the text as one that glslang turns down.
         return h.Ty().Get<hlsl::type::RasterizerOrderedTexture2D>(core::TexelFormat::kR32Uint,
                                                                   h.u32());
     },
     {1, 2},
     "RasterizerOrderedTexture2D<uint4> v : register(u2, space1);",
     true},
    {"ByteAddressBufferRead",
     [](H& h) { return h.Ty().Get<hlsl::type::ByteAddressBuffer>(core::Access::kRead); },
     {0, 1},
     "ByteAddressBuffer v : register(t1);"},
    {"ByteAddressBufferReadWrite",
     [](H& h) { return h.Ty().Get<hlsl::type::ByteAddressBuffer>(core::Access::kReadWrite); },
     {3, 1},
     "RWByteAddressBuffer v : register(u1, space3);"},
};

// Names such as "Sampler" follow the test name directly, as in the type suite above.
INSTANTIATE_TEST_SUITE_P(,
                         HlslPrinterResourceTest,
                         testing::ValuesIn(kResourceCases),
                         [](const auto& info) { return info.param.name; });

using HlslPrinterStructTest = HlslPrinterTest;

// Sets the location and leaves the other attributes unset; callers add a blend source or an
// interpolation to the returned copy.
core::InterfaceAttributes Location(uint32_t location) {
    core::InterfaceAttributes attributes;
    attributes.location = location;
    return attributes;
}

// The counterpart for members that carry a builtin value instead of a location.
core::InterfaceAttributes Builtin(core::BuiltinValue builtin) {
    core::InterfaceAttributes attributes;
    attributes.builtin = builtin;
    return attributes;
}

// Both colours sit at location 0 and differ only in their blend source, which then supplies the
// target number: source 0 prints as SV_Target0 and source 1 as SV_Target1. The depth member has no
// location and prints as SV_Depth.
TEST_F(HlslPrinterStructTest, FragmentOutputWithBlendSrc) {
    core::InterfaceAttributes second = Location(0);
    second.blend_src = 1;
    core::InterfaceAttributes first = Location(0);
    first.blend_src = 0;
    auto* out = Struct("Out", {{"color", vec4f()}, {"blend", vec4f()}, {"depth", f32()}},
                       {first, second, Builtin(core::BuiltinValue::kFragDepth)});
    // The usage records the structure's role in the pipeline. A location prints as SV_Target on
    // this fragment output but as TEXCOORD on the input structures of later tests.
    out->AddUsage(core::type::PipelineStageUsage::kFragmentOutput);
    auto* fn = b.Function("main", out, core::ir::Function::PipelineStage::kFragment);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct Out {
  float4 color : SV_Target0;
  float4 blend : SV_Target1;
  float depth : SV_Depth;
};


Out main() {
  return (Out)0;
}

)");
    // The size is asserted first because the next lines index the list.
    ASSERT_EQ(output.entry_points.size(), 1u);
    EXPECT_EQ(output.entry_points[0].name, "main");
    EXPECT_EQ(output.entry_points[0].stage, PipelineStage::kFragment);
}

// The clip distance members carry the same builtin with no index of their own, so the printer has
// to number them. A gets 0 and 1, and B starts again at 0; one running count for the module would
// give B's member 2.
TEST_F(HlslPrinterStructTest, ClipDistancesAreCountedPerStructure) {
    auto* a =
        Struct("A", {{"pos", vec4f()}, {"c0", f32()}, {"c1", f32()}},
               {Builtin(core::BuiltinValue::kPosition), Builtin(core::BuiltinValue::kClipDistances),
                Builtin(core::BuiltinValue::kClipDistances)});
    a->AddUsage(core::type::PipelineStageUsage::kVertexOutput);
    // Called bs because b is the fixture's builder, which is still needed below.
    auto* bs = Struct(
        "B", {{"pos", vec4f()}, {"c", f32()}},
        {Builtin(core::BuiltinValue::kPosition), Builtin(core::BuiltinValue::kClipDistances)});
    bs->AddUsage(core::type::PipelineStageUsage::kVertexOutput);
    auto* va = b.Function("va", a, core::ir::Function::PipelineStage::kVertex);
    b.Append(va->Block(), [&] { b.Return(va, b.Zero(a)); });
    auto* vb = b.Function("vb", bs, core::ir::Function::PipelineStage::kVertex);
    b.Append(vb->Block(), [&] { b.Return(vb, b.Zero(bs)); });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct A {
  float4 pos : SV_Position;
  float c0 : SV_ClipDistance0;
  float c1 : SV_ClipDistance1;
};

struct B {
  float4 pos : SV_Position;
  float c : SV_ClipDistance0;
};


A va() {
  return (A)0;
}

B vb() {
  return (B)0;
}

)");
    ASSERT_EQ(output.entry_points.size(), 2u);
    EXPECT_EQ(output.entry_points[0].name, "va");
    EXPECT_EQ(output.entry_points[1].name, "vb");
    EXPECT_EQ(output.entry_points[1].stage, PipelineStage::kVertex);
    // Neither vertex shader takes the vertex index as an input, so the flag has to stay false.
    EXPECT_FALSE(output.uses_vertex_index);
}

// Flat becomes nointerpolation, perspective becomes linear, and WGSL's linear becomes
// noperspective, so the word "linear" means different things on the two sides. Centroid and sample
// add a keyword, while center adds none. An invariant position is printed as precise.
TEST_F(HlslPrinterStructTest, InterpolationAndInvariance) {
    auto interpolate = [](uint32_t location, core::InterpolationType type,
                          core::InterpolationSampling sampling) {
        core::InterfaceAttributes attributes = Location(location);
        attributes.interpolation = core::Interpolation{type, sampling};
        return attributes;
    };
    core::InterfaceAttributes position = Builtin(core::BuiltinValue::kPosition);
    position.invariant = true;
    auto* in = Struct(
        "In", {{"pos", vec4f()}, {"a", u32()}, {"b", f32()}, {"c", f32()}, {"d", f32()}},
        {position,
         interpolate(0, core::InterpolationType::kFlat, core::InterpolationSampling::kUndefined),
         interpolate(1, core::InterpolationType::kPerspective,
                     core::InterpolationSampling::kCentroid),
         interpolate(2, core::InterpolationType::kLinear, core::InterpolationSampling::kSample),
         interpolate(3, core::InterpolationType::kPerspective,
                     core::InterpolationSampling::kCenter)});
    in->AddUsage(core::type::PipelineStageUsage::kFragmentInput);
    auto* fn = b.Function("main", void_(), core::ir::Function::PipelineStage::kFragment);
    // The parameter's name is carried through to the printed signature.
    fn->SetParams({b.FunctionParam("inputs", in)});
    b.Append(fn->Block(), [&] { b.Return(fn); });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct In {
  precise float4 pos : SV_Position;
  nointerpolation uint a : TEXCOORD0;
  linear centroid float b : TEXCOORD1;
  noperspective sample float c : TEXCOORD2;
  linear float d : TEXCOORD3;
};


void main(In inputs) {
}

)");
}

// The location number is kept as given: loc is the third member but prints as TEXCOORD5, not
// TEXCOORD2.
TEST_F(HlslPrinterStructTest, VertexAndInstanceIndexAreReported) {
    auto* in = Struct("In", {{"vi", u32()}, {"ii", u32()}, {"loc", vec4f()}},
                      {Builtin(core::BuiltinValue::kVertexIndex),
                       Builtin(core::BuiltinValue::kInstanceIndex), Location(5)});
    in->AddUsage(core::type::PipelineStageUsage::kVertexInput);
    auto* out = Struct("Out", {{"pos", vec4f()}}, {Builtin(core::BuiltinValue::kPosition)});
    out->AddUsage(core::type::PipelineStageUsage::kVertexOutput);
    auto* fn = b.Function("main", out, core::ir::Function::PipelineStage::kVertex);
    fn->SetParams({b.FunctionParam("inputs", in)});
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    ASSERT_TRUE(Print()) << text;
    // The return type is written first, so Out is declared before In.
    EXPECT_EQ(text, R"(struct Out {
  float4 pos : SV_Position;
};

struct In {
  uint vi : SV_VertexID;
  uint ii : SV_InstanceID;
  float4 loc : TEXCOORD5;
};


Out main(In inputs) {
  return (Out)0;
}

)");
    // These flags tell the caller that the shader reads the indices. They are set here because the
    // input structure has members with those builtins.
    EXPECT_TRUE(output.uses_vertex_index);
    EXPECT_TRUE(output.uses_instance_index);
    ASSERT_EQ(output.entry_points.size(), 1u);
    EXPECT_EQ(output.entry_points[0].stage, PipelineStage::kVertex);
}

// The names do not line up word for word: the global id is SV_DispatchThreadID, the local id
// SV_GroupThreadID, and the workgroup id SV_GroupID. The last two are easy to swap, and both are
// uint3, so only the text comparison would show it.
TEST_F(HlslPrinterStructTest, ComputeBuiltins) {
    auto* in = Struct(
        "In",
        {{"gid", vec(u32(), 3)}, {"lid", vec(u32(), 3)}, {"idx", u32()}, {"wid", vec(u32(), 3)}},
        {Builtin(core::BuiltinValue::kGlobalInvocationId),
         Builtin(core::BuiltinValue::kLocalInvocationId),
         Builtin(core::BuiltinValue::kLocalInvocationIndex),
         Builtin(core::BuiltinValue::kWorkgroupId)});
    in->AddUsage(core::type::PipelineStageUsage::kComputeInput);
    auto* fn = ComputeEntry();
    fn->SetParams({b.FunctionParam("inputs", in)});
    b.Append(fn->Block(), [&] { b.Return(fn); });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct In {
  uint3 gid : SV_DispatchThreadID;
  uint3 lid : SV_GroupThreadID;
  uint idx : SV_GroupIndex;
  uint3 wid : SV_GroupID;
};


[numthreads(1, 1, 1)]
void main(In inputs) {
}

)");
    // Compute builtins must not raise the instance flag.
    EXPECT_FALSE(output.uses_instance_index);
}

// Inner is reached three ways: as a member, as an array element and as a variable's own type. It
// must still be declared once, and ahead of Outer, because HLSL needs a structure's definition
// before it is used as a member.
TEST_F(HlslPrinterStructTest, NestedStructuresAreDeclaredFirstAndOnce) {
    auto* inner = Struct("Inner", {{"x", f32()}});
    auto* outer = Struct("Outer", {{"a", inner}, {"b", Ty().array(inner, 2)}});
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        // Outer comes first on purpose for the check: Inner is then met through Outer's members
        // before its own variable is printed.
        b.Var("o", ptr(AddressSpace::kFunction, outer));
        b.Var("i", ptr(AddressSpace::kFunction, inner));
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct Inner {
  float x;
};

struct Outer {
  Inner a;
  Inner b[2];
};


[numthreads(1, 1, 1)]
void main() {
  Outer o = (Outer)0;
  Inner i = (Inner)0;
}

)");
}

// S appears neither as a value nor as a variable, so the printer has to look through the pointer
// to find it. The function-space pointer itself becomes an inout parameter of type S.
TEST_F(HlslPrinterStructTest, StructureUsedOnlyThroughAPointerParameter) {
    auto* s = Struct("S", {{"x", i32()}});
    auto* f = Func("f", void_(), {ptr(AddressSpace::kFunction, s)});
    b.Append(f->Block(), [&] { b.Return(f); });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct S {
  int x;
};


void f(inout S p0) {
}

)");
}

// Identifiers that start with two underscores are dropped to plain names. The second structure
// shows the clash case: modf_result_f32 is already registered, so the stripped name gets a suffix
// and prints as modf_result_f32_1, both in the declaration and at its use.
TEST_F(HlslPrinterStructTest, BuiltinResultStructureLosesItsUnderscores) {
    auto* s = Struct("__frexp_result_f32", {{"fract", f32()}, {"exp", i32()}});
    auto* taken = Struct("__modf_result_f32", {{"fract", f32()}, {"whole", f32()}});
    // Must come before Print(), since the name has to be taken by the time the printer picks one.
    mod.symbols.Register("modf_result_f32");
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        b.Var("a", ptr(AddressSpace::kFunction, s));
        b.Var("b", ptr(AddressSpace::kFunction, taken));
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct frexp_result_f32 {
  float fract;
  int exp;
};

struct modf_result_f32_1 {
  float fract;
  float whole;
};


[numthreads(1, 1, 1)]
void main() {
  frexp_result_f32 a = (frexp_result_f32)0;
  modf_result_f32_1 b = (modf_result_f32_1)0;
}

)");
}

}  // namespace
}  // namespace lumo::hlsl::writer
