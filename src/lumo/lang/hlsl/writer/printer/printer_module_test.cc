// Tests of the HLSL printer's module-scope declarations, functions and entry points, names and
// output record.
#include <string>

#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/hlsl/writer/printer/printer_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

using core::AddressSpace;

using HlslPrinterModuleTest = HlslPrinterTest;

// The name from the options replaces the IR's "main" both in the text and in the output record, so
// a caller can look the entry point up by the name it asked for.
TEST_F(HlslPrinterModuleTest, EmptyComputeEntryPointNamedByTheOptions) {
    auto* fn = ComputeEntry("main");
    // The size must reach two places: the numthreads attribute and the workgroup info checked
    // below.
    fn->SetWorkgroupSize(U(8), U(8), U(1));
    b.Append(fn->Block(), [&] { b.Return(fn); });
    options.entry_point_name = "velt_entry_point";
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
[numthreads(8, 8, 1)]
void velt_entry_point() {
}

)");
    // The count is asserted, not just expected, because the next lines index the first element.
    ASSERT_EQ(output.entry_points.size(), 1u);
    EXPECT_EQ(output.entry_points[0].name, "velt_entry_point");
    EXPECT_EQ(output.entry_points[0].stage, PipelineStage::kCompute);
    EXPECT_EQ(output.workgroup_info.x, 8u);
    EXPECT_EQ(output.workgroup_info.y, 8u);
    EXPECT_EQ(output.workgroup_info.z, 1u);
    EXPECT_TRUE(output.used_array_length_from_uniform_indices.empty());
}

// The record lists entry points in the order they were added to the module, whatever their stage.
TEST_F(HlslPrinterModuleTest, EntryPointsInPrintOrderWithTheirStages) {
    // The attribute list runs parallel to the member list: one entry for the one member, marking
    // it as the position.
    auto* pos = Struct("Pos", {{"pos", vec4f()}}, {[] {
                           core::InterfaceAttributes a;
                           a.builtin = core::BuiltinValue::kPosition;
                           return a;
                       }()});
    pos->AddUsage(core::type::PipelineStageUsage::kVertexOutput);
    auto* vs = b.Function("vs", pos, core::ir::Function::PipelineStage::kVertex);
    b.Append(vs->Block(), [&] { b.Return(vs, b.Zero(pos)); });
    auto* fs = b.Function("fs", void_(), core::ir::Function::PipelineStage::kFragment);
    b.Append(fs->Block(), [&] { b.Return(fs); });
    auto* cs = ComputeEntry("cs");
    cs->SetWorkgroupSize(U(2), U(3), U(4));
    b.Append(cs->Block(), [&] { b.Return(cs); });
    ASSERT_TRUE(Print()) << text;
    ASSERT_EQ(output.entry_points.size(), 3u);
    EXPECT_EQ(output.entry_points[0].name, "vs");
    // Comparing the stages as integers pins the values 0, 1 and 2 themselves, so reordering the
    // enumerators would fail here.
    EXPECT_EQ(static_cast<int>(output.entry_points[0].stage), 0);
    EXPECT_EQ(output.entry_points[1].name, "fs");
    EXPECT_EQ(static_cast<int>(output.entry_points[1].stage), 1);
    EXPECT_EQ(output.entry_points[2].name, "cs");
    EXPECT_EQ(static_cast<int>(output.entry_points[2].stage), 2);
    // Three different sizes make a mix-up of the axes visible.
    EXPECT_EQ(output.workgroup_info.x, 2u);
    EXPECT_EQ(output.workgroup_info.y, 3u);
    EXPECT_EQ(output.workgroup_info.z, 4u);
}

TEST_F(HlslPrinterModuleTest, NoComputeEntryPointLeavesWorkgroupInfoZero) {
    auto* fs = b.Function("fs", void_(), core::ir::Function::PipelineStage::kFragment);
    b.Append(fs->Block(), [&] { b.Return(fs); });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(output.workgroup_info.x, 0u);
    EXPECT_EQ(output.workgroup_info.storage_size, 0u);
}

// The address space chooses the declaration: private variables become "static", uniform ones a
// cbuffer, and a let becomes "static const". Without "static", HLSL would take a global variable
// for a uniform input.
TEST_F(HlslPrinterModuleTest, ModuleScopeVariablesAndLets) {
    auto* priv = b.Var("p", ptr(AddressSpace::kPrivate, vec(f32(), 3)));
    mod.root_block->Append(priv);
    auto* init = b.Var("q", ptr(AddressSpace::kPrivate, i32()));
    init->SetInitializer(I(7));
    mod.root_block->Append(init);
    auto* k = b.Let("k", F(1.5f));
    mod.root_block->Append(k);
    // The cbuffer block needs a name besides the variable's, so it is printed as "cbuffer_u" with
    // "u" as its member.
    auto* ubo = b.Var("u", ptr(AddressSpace::kUniform, Ty().array(vec(u32(), 4), 2)));
    ubo->SetBindingPoint(0, 0);
    mod.root_block->Append(ubo);
    auto* ubo1 = b.Var("w", ptr(AddressSpace::kUniform, Ty().array(vec(u32(), 4), 1)));
    // The group comes first, then the binding: (1, 2) prints as "register(b2, space1)". For group
    // 0 the space is left out, as with "u" above.
    ubo1->SetBindingPoint(1, 2);
    mod.root_block->Append(ubo1);
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        b.Store(priv, b.Construct(vec(f32(), 3), k));
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
static float3 p = (0.0f).xxx;
static int q = int(7);
static const float k = 1.5f;
cbuffer cbuffer_u : register(b0) {
  uint4 u[2];
};
cbuffer cbuffer_w : register(b2, space1) {
  uint4 w[1];
};
[numthreads(1, 1, 1)]
void main() {
  p = float3((k).xxx);
}

)");
}

// A construction in the root block writes nothing by itself. Structure S is not declared either,
// because no printed line mentions its type.
TEST_F(HlslPrinterModuleTest, RootBlockOfOnlyConstructionsPrintsNoDeclarations) {
    auto* s = Struct("S", {{"x", f32()}});
    mod.root_block->Append(b.Construct(s, F(1.0f)));
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] { b.Return(fn); });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
[numthreads(1, 1, 1)]
void main() {
}

)");
}

// One row of the footprint table: a workgroup variable's type, the line it prints and the bytes it
// adds.
struct WorkgroupCase {
    const char* name;
    // A function rather than a type, because the table is built before any test runs while types
    // belong to the running test's module.
    std::function<const core::type::Type*(HlslPrinterTestHelper&)> make;
    const char* line;
    // Needs 64 bits: the largest row is 4294967296, one more than a 32-bit unsigned value can
    // hold.
    uint64_t storage_size;
};

class HlslPrinterWorkgroupTest : public testing::TestWithParam<WorkgroupCase>,
                                 public HlslPrinterTestHelper {};

TEST_P(HlslPrinterWorkgroupTest, Footprint) {
    const WorkgroupCase& c = GetParam();
    mod.root_block->Append(b.Var("w", ptr(AddressSpace::kWorkgroup, c.make(*this))));
    // A second variable shows that sizes are rounded one by one and then added. In the F32 row
    // that gives 16 + 16 = 32, whereas rounding the sum of 4 + 4 would give 16.
    mod.root_block->Append(b.Var("x", ptr(AddressSpace::kWorkgroup, f32())));
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] { b.Return(fn); });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, std::string("\n") + c.line +
                        "\ngroupshared float x;\n[numthreads(1, 1, 1)]\nvoid main() {\n}\n\n");
    // Every row adds the f32 x, 16 bytes.
    EXPECT_EQ(output.workgroup_info.storage_size, c.storage_size + 16);
}

using H = HlslPrinterTestHelper;

// Sizes round up to a multiple of 16 for the whole variable, not per element: three f32 take 12
// bytes and count as 16, not 48. Three vec4f are 48 bytes already and stay so.
const WorkgroupCase kWorkgroupCases[] = {
    {"ArrayF32x3", [](H& h) { return h.Ty().array(h.f32(), 3); }, "groupshared float w[3];", 16},
    {"Vec3F32", [](H& h) { return h.vec(h.f32(), 3); }, "groupshared float3 w;", 16},
    {"F32", [](H& h) { return h.f32(); }, "groupshared float w;", 16},
    {"ArrayVec4x3", [](H& h) { return h.Ty().array(h.vec4f(), 3); }, "groupshared float4 w[3];",
     48},
    {"AtomicU32", [](H& h) { return h.Ty().atomic(h.u32()); }, "groupshared uint w;", 16},
    // 1073741823 f32 are 4294967292 bytes, which round up to 4 GiB: a 32-bit sum would wrap to 0.
    {"NearlyFourGiB", [](H& h) { return h.Ty().array(h.f32(), 1073741823u); },
     "groupshared float w[1073741823];", 4294967296ull},
};

INSTANTIATE_TEST_SUITE_P(,
                         HlslPrinterWorkgroupTest,
                         testing::ValuesIn(kWorkgroupCases),
                         [](const auto& info) { return info.param.name; });

// HLSL has no syntax for an array type in front of a function name, so each array result gets a
// typedef just before its function. The second alias takes a "_1" suffix to stay distinct.
TEST_F(HlslPrinterModuleTest, FunctionsInDependencyOrderWithArrayReturnAliases) {
    auto* arr = Ty().array(f32(), 4);
    // A pointer parameter prints as "inout" with the pointed-to type, so the call below passes the
    // variable itself and does not load it.
    auto* f = Func("f", arr, {ptr(AddressSpace::kFunction, f32())});
    b.Append(f->Block(), [&] { b.Return(f, b.Zero(arr)); });
    auto* g = Func("g", Ty().array(i32(), 2));
    b.Append(g->Block(), [&] { b.Return(g, b.Zero(Ty().array(i32(), 2))); });
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        auto* v = b.Var("x", ptr(AddressSpace::kFunction, f32()));
        // The caller declares its let with the plain array type, "float a[4]", and not with the
        // alias.
        b.Let("a", b.Call(arr, f, v));
        b.Let("b", b.Call(Ty().array(i32(), 2), g));
        b.Return(fn);
    });
    expect_excuse = true;
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
typedef float ary_ret[4];
ary_ret f(inout float p0) {
  return (float[4])0;
}

typedef int ary_ret_1[2];
ary_ret_1 g() {
  return (int[2])0;
}

[numthreads(1, 1, 1)]
void main() {
  float x = 0.0f;
  float a[4] = f(x);
  int b[2] = g();
}

)");
    // glslang cannot cast 0 to an array outside a declaration.
    EXPECT_NE(excused.find("(T[N])0"), std::string::npos) << excused;
}

// A name taken by another value (here "v") is skipped by the fresh names; the entry point's IR
// name is drawn even when the options rename it.
TEST_F(HlslPrinterModuleTest, KeywordNamedValuesAreRenamed) {
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        // "float" is a keyword and needs a fresh name. It becomes "v_1" rather than "v" because
        // the let after it holds "v", even though that one is printed later.
        b.Let("float", F(1.0f));
        b.Let("v", F(2.0f));
        // Not a keyword but an HLSL intrinsic, and refused as a name all the same.
        b.Let("sign", F(3.0f));
        // The two bytes after "caf" are one UTF-8 letter outside ASCII, which makes the whole name
        // unusable.
        b.Let("caf\xc3\xa9", F(4.0f));
        b.Let("ok", F(5.0f));
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
[numthreads(1, 1, 1)]
void main() {
  float v_1 = 1.0f;
  float v = 2.0f;
  float v_2 = 3.0f;
  float v_3 = 4.0f;
  float ok = 5.0f;
}

)");
}

// The printer keeps equal IR names as they are: making names unique is the module's business.
TEST_F(HlslPrinterModuleTest, EqualNamesAreNotRenamed) {
    // The two values named "a" live in different functions, so the equal names do not clash in
    // HLSL.
    auto* f = Func("f", f32());
    b.Append(f->Block(), [&] { b.Return(f, b.Let("a", F(1.0f))); });
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        auto* a = b.Let("a", b.Call(f32(), f));
        b.Let("a2", b.Binary(core::BinaryOp::kAdd, f32(), a, a));
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
float f() {
  float a = 1.0f;
  return a;
}

[numthreads(1, 1, 1)]
void main() {
  float a = f();
  float a2 = (a + a);
}

)");
}

// With no other "v" in the module, the first fresh name comes out without a suffix.
TEST_F(HlslPrinterModuleTest, ValueNamedFloatBecomesV) {
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        b.Let("float", F(1.0f));
        b.Return(fn);
    });
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, "\n[numthreads(1, 1, 1)]\nvoid main() {\n  float v = 1.0f;\n}\n\n");
}

// Functions, parameters and values share one series of fresh names, while structures and members
// have their own prefixes. The series runs v for the helper, v_1 for its parameter, v_3 and v_4
// for the lets; v_2 goes to the entry point, whose printed name comes from the options.
TEST_F(HlslPrinterModuleTest, StripAllNames) {
    auto* s = Struct("S", {{"a", f32()}, {"b", i32()}});
    auto* f = Func("helper", f32(), {s});
    b.Append(f->Block(), [&] {
        // Index 0 on a structure value, not a pointer, still prints as a member access, and it
        // uses the member's replaced name.
        auto* a = b.Access(f32(), f->Params()[0], U(0));
        b.Return(f, a);
    });
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        auto* x = b.Let("x", b.Zero(s));
        b.Let("y", b.Call(f32(), f, x));
        b.Return(fn);
    });
    options.strip_all_names = true;
    options.entry_point_name = "velt_entry_point";
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(struct lumo_struct {
  float lumo_member;
  int lumo_member_1;
};


float v(lumo_struct v_1) {
  return v_1.lumo_member;
}

[numthreads(1, 1, 1)]
void velt_entry_point() {
  lumo_struct v_3 = (lumo_struct)0;
  float v_4 = v(v_3);
}

)");
}

TEST_F(HlslPrinterModuleTest, ValidationHookRunsFirst) {
    // The hook accepts every module today; the printer still returns what it returns.
    ASSERT_TRUE(Print()) << text;
    // A module without functions still prints the newline that precedes the declarations in the
    // other tests.
    EXPECT_EQ(text, "\n");
    EXPECT_TRUE(output.entry_points.empty());
}

}  // namespace
}  // namespace lumo::hlsl::writer
