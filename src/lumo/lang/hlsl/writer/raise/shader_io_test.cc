// Tests of hlsl.ShaderIO: entry points built with the builder, the pass run, the IR dump and the
// made structures compared; the fragment example is also printed and compiled with glslang.
#include "lumo/lang/hlsl/writer/raise/shader_io.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/hlsl/writer/raise/raise_compile_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::BuiltinValue;
using core::InterfaceAttributes;
using Stage = core::ir::Function::PipelineStage;

// Leaving out the second argument keeps blend_src empty, so Members prints no @blend_src part.
// Loc(0, 0) sets it to zero, which is a value of its own and does get printed.
InterfaceAttributes Loc(uint32_t location, std::optional<uint32_t> blend_src = {}) {
    InterfaceAttributes a;
    a.location = location;
    a.blend_src = blend_src;
    return a;
}

InterfaceAttributes Builtin(BuiltinValue builtin) {
    InterfaceAttributes a;
    a.builtin = builtin;
    return a;
}

/// "name: type" and the IO attributes of each member, one line each.
std::string Members(const core::type::Type* type) {
    // A type that is no structure comes back as a text naming it, so a comparison fails with a
    // readable message instead of following a null pointer.
    auto* str = type->As<core::type::Struct>();
    if (str == nullptr) {
        return "not a structure: " + type->FriendlyName();
    }
    std::string out = str->Name().Name() + "\n";
    for (auto* m : str->Members()) {
        out += "  " + m->Name().Name() + ": " + m->Type()->FriendlyName();
        // The attributes are optionals tested one by one, so a member can print several of them,
        // as in "@location(0) @blend_src(1)". Their order in the text is fixed here and says
        // nothing about the order of the members, which is that of the structure.
        const auto& a = m->Attributes();
        if (a.color) {
            out += " @color(" + std::to_string(*a.color) + ")";
        }
        if (a.location) {
            out += " @location(" + std::to_string(*a.location) + ")";
        }
        if (a.blend_src) {
            out += " @blend_src(" + std::to_string(*a.blend_src) + ")";
        }
        if (a.builtin) {
            out += " @builtin(" + std::string(core::ToString(*a.builtin)) + ")";
        }
        // The last number is the byte offset, printed for each member after a bare @. It shows the
        // padding too: a u32 at @0 followed by a vec3<u32> gives @16 for the second.
        out += " @" + std::to_string(m->Offset()) + "\n";
    }
    return out;
}

// Fixture for the tests that compare whole IR dumps. A test sets the fields of config it needs,
// builds a function with Entry or by hand, then calls Run once or runs the pass directly. The
// builder, the module and the type helpers come from the base class.
class HlslShaderIOTest : public core::ir::IRTest {
  protected:
    ShaderIOConfig config;

    /// An entry point @p name of @p stage with one parameter per (name, type, attributes),
    /// whose body returns @p ret_value (made by the callback) or nothing.
    core::ir::Function* Entry(
        const char* name,
        Stage stage,
        std::vector<std::tuple<const char*, const core::type::Type*, InterfaceAttributes>> params,
        const core::type::Type* ret = nullptr,
        InterfaceAttributes ret_attrs = {},
        std::function<core::ir::Value*(VectorRef<core::ir::FunctionParam*>)> body = {}) {
        // A null return type stands for void here and again below, where it selects the return
        // without a value.
        auto* fn = b.Function(name, ret ? ret : void_(), stage);
        if (stage == Stage::kCompute) {
            fn->SetWorkgroupSize(U(1), U(1), U(1));
        }
        Vector<core::ir::FunctionParam*, 4> ps;
        for (auto& [pname, type, attrs] : params) {
            auto* p = b.FunctionParam(pname, type);
            p->SetAttributes(attrs);
            ps.Push(p);
        }
        fn->SetParams(ps);
        fn->SetReturnAttributes(ret_attrs);
        b.Append(fn->Block(), [&] {
            // The callback runs inside Append, so the instructions it builds land in the
            // function's block ahead of the return. It receives the parameters in the order they
            // were given, so ps[0] is the first tuple.
            core::ir::Value* v = body ? body(fn->Params()) : nullptr;
            if (ret) {
                // Without a callback, or when it yields null, the function returns the zero value
                // of its type. That is where constants such as vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f)
                // in the expected dumps come from.
                b.Return(fn, v ? v : b.Zero(ret));
            } else {
                b.Return(fn);
            }
        });
        return fn;
    }

    /// A structure @p name of (name, type, attributes) members.
    const core::type::Struct* IOStruct(
        const char* name,
        std::vector<std::tuple<const char*, const core::type::Type*, InterfaceAttributes>>
            members) {
        Vector<core::type::Manager::StructMemberDesc, 4> descs;
        for (auto& [mname, type, attrs] : members) {
            descs.Push({mod.symbols.Register(mname), type, attrs});
        }
        // The name is registered as it stands, and the pass later puts it in front of the members
        // it flattens: member pos of VOut becomes VOut_pos.
        return Ty().Struct(mod.symbols.Register(name), descs, /*internal=*/false);
    }

    // Runs the pass with the current config, checks the use lists of the rewritten module, and
    // only then dumps it. The checks are EXPECT and not ASSERT because a function that returns a
    // value cannot use the fatal form, so a failed pass is reported and the dump is still
    // compared.
    std::string Run() {
        EXPECT_EQ(ShaderIO(mod, config), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }

    /// @returns the function named @p name.
    core::ir::Function* Fn(const char* name) {
        // Searching after the pass finds the new entry point under the original name, because the
        // function that was built is then called by that name with _inner added. A name that is
        // not there adds a test failure and gives null, which the caller has to check before use.
        for (auto* fn : mod.functions) {
            if (mod.GetName(fn).Name() == name) {
                return fn;
            }
        }
        ADD_FAILURE() << "no function " << name;
        return nullptr;
    }
};

// The parameters are p, c but the structure is sorted to c, p, so p is read with index 1 and c
// with index 0, while the call keeps the original argument order. The position also has its fourth
// component inverted on the way: a w of 4.0 in the input reaches fs_inner as 0.25, with x, y and z
// unchanged.
TEST_F(HlslShaderIOTest, FragmentExampleBecomesInputsOutputsAndInner) {
    Entry("fs", Stage::kFragment,
          {{"p", vec4f(), Builtin(BuiltinValue::kPosition)}, {"c", vec4f(), Loc(0)}}, vec4f(),
          Loc(0), [&](VectorRef<core::ir::FunctionParam*> ps) {
              return b.Binary(core::BinaryOp::kAdd, vec4f(), ps[0], ps[1])->Result();
          });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @fs_inner(%p:vec4<f32>, %c:vec4<f32>) -> vec4<f32>:
  #0 binary[+] %p, %c -> %0:vec4<f32>
  #1 return @fs_inner, %0
function @fs(%inputs:fs_inputs) -> fs_outputs [fragment]:
  #2 access %inputs, 1u -> %2:vec4<f32>
  #3 access %2, 3u -> %3:f32
  #4 binary[/] 1.0f, %3 -> %4:f32
  #5 swizzle[0, 1, 2] %2 -> %5:vec3<f32>
  #6 construct %5, %4 -> %6:vec4<f32>
  #7 access %inputs, 0u -> %7:vec4<f32>
  #8 call @fs_inner, %6, %7 -> %8:vec4<f32>
  #9 construct %8 -> %9:fs_outputs
  #10 return @fs, %9
)");
    auto* fs = Fn("fs");
    ASSERT_NE(fs, nullptr);
    // This is asserted because the next lines index the first parameter.
    ASSERT_EQ(fs->Params().Length(), 1u);
    EXPECT_EQ(mod.GetName(fs->Params()[0]).Name(), "inputs");
    EXPECT_EQ(Members(fs->Params()[0]->Type()), R"(fs_inputs
  c: vec4<f32> @location(0) @0
  p: vec4<f32> @builtin(position) @16
)");
    // A return value that is not a structure has no member name to take over, so its single output
    // member gets a made-up symbol name.
    EXPECT_EQ(Members(fs->ReturnType()), R"(fs_outputs
  lumo_symbol: vec4<f32> @location(0) @0
)");

    // This comes last, after the comparisons of the IR and the structures, and hands the rewritten
    // module on to be printed and compiled.
    ExpectPrintedHlslCompiles(mod);
}

// One row gives inputs or outputs in the order they are declared and the structure text expected
// after sorting. The rows are built before a test has a module, hence the type pointers that may
// be null.
struct MemberOrderCase {
    const char* name;
    Stage stage;
    /// The inputs (or, when `outputs`, the output structure's members) in gathering order.
    std::vector<std::tuple<const char*, const core::type::Type*, InterfaceAttributes>> io;
    bool outputs;
    const char* expected;
};

class HlslShaderIOMemberOrderTest : public core::ir::IRTestWithParam<MemberOrderCase> {};

// Builds one entry point from the row, either with a parameter per item or returning one structure
// with a member per item, and compares the structure the pass makes of them. The input side checks
// the sorting of separate parameters, the output side that of flattened members, whose names gain
// the Out_ prefix.
TEST_P(HlslShaderIOMemberOrderTest, StableSortByColorLocationBlendSrcBuiltin) {
    const auto& c = GetParam();
    ShaderIOConfig config;
    std::vector<std::tuple<const char*, const core::type::Type*, InterfaceAttributes>> io;
    for (auto& [n, type, attrs] : c.io) {
        // The case tables cannot reach the module's types: a null type stands for f32.
        io.push_back({n, type ? type : f32(), attrs});
    }
    // The function starts out void for both kinds of row. For an output row the return type is
    // replaced before the body is built, so that the returned zero value and the signature agree.
    auto* fn = b.Function("ep", void_(), c.stage);
    if (c.stage == Stage::kCompute) {
        fn->SetWorkgroupSize(U(1), U(1), U(1));
    }
    if (c.outputs) {
        Vector<core::type::Manager::StructMemberDesc, 4> descs;
        for (auto& [n, type, attrs] : io) {
            descs.Push({mod.symbols.Register(n), type, attrs});
        }
        auto* str = Ty().Struct(mod.symbols.Register("Out"), descs, /*internal=*/false);
        fn->SetReturnType(str);
        b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(str)); });
    } else {
        Vector<core::ir::FunctionParam*, 4> ps;
        for (auto& [n, type, attrs] : io) {
            auto* p = b.FunctionParam(n, type);
            p->SetAttributes(attrs);
            ps.Push(p);
        }
        fn->SetParams(ps);
        b.Append(fn->Block(), [&] { b.Return(fn); });
    }
    ASSERT_EQ(ShaderIO(mod, config), Success);
    core::ir::ExpectUsesExact(mod);
    // The pass leaves the new entry point last in the module, after the inner function it calls,
    // so Back() is the rewritten function and not the one built above.
    core::ir::Function* ep = mod.functions.Back();
    // An entry point left without parameters yields void here, which Members turns into a text
    // that differs from the expected one, instead of an index into an empty list.
    const core::type::Type* str =
        c.outputs ? ep->ReturnType() : (ep->Params().IsEmpty() ? void_() : ep->Params()[0]->Type());
    EXPECT_EQ(Members(str), c.expected);
}

InterfaceAttributes Color(uint32_t color) {
    InterfaceAttributes a;
    a.color = color;
    return a;
}

// Colors come first, then locations, then builtins, each group in rising order; equal locations
// are settled by blend_src. In the first row l1, pos, l0, ff becomes l0, l1, pos, ff: the two
// locations are swapped and moved ahead, and position precedes front_facing. With f32 members the
// offsets step by 4, so a wrong order shows in the names while the offsets stay 0, 4, 8, 12.
const MemberOrderCase kMemberOrderCases[] = {
    {"LocationsThenBuiltins",
     Stage::kFragment,
     {{"l1", nullptr, Loc(1)},
      {"pos", nullptr, Builtin(BuiltinValue::kPosition)},
      {"l0", nullptr, Loc(0)},
      {"ff", nullptr, Builtin(BuiltinValue::kFrontFacing)}},
     false,
     R"(ep_inputs
  l0: f32 @location(0) @0
  l1: f32 @location(1) @4
  pos: f32 @builtin(position) @8
  ff: f32 @builtin(front_facing) @12
)"},
    {"BlendSrcOrdersEqualLocations",
     Stage::kFragment,
     {{"b1", nullptr, Loc(0, 1)}, {"b0", nullptr, Loc(0, 0)}},
     true,
     R"(ep_outputs
  Out_b0: f32 @location(0) @blend_src(0) @0
  Out_b1: f32 @location(0) @blend_src(1) @4
)"},
    {"ColorBeforeLocation",
     Stage::kFragment,
     {{"l0", nullptr, Loc(0)}, {"c1", nullptr, Color(1)}, {"c0", nullptr, Color(0)}},
     false,
     R"(ep_inputs
  c0: f32 @color(0) @0
  c1: f32 @color(1) @4
  l0: f32 @location(0) @8
)"},
    {"BuiltinOrder",
     Stage::kFragment,
     {{"mask", nullptr, Builtin(BuiltinValue::kSampleMask)},
      {"index", nullptr, Builtin(BuiltinValue::kSampleIndex)},
      {"ff", nullptr, Builtin(BuiltinValue::kFrontFacing)},
      {"pos", nullptr, Builtin(BuiltinValue::kPosition)}},
     false,
     R"(ep_inputs
  pos: f32 @builtin(position) @0
  ff: f32 @builtin(front_facing) @4
  index: f32 @builtin(sample_index) @8
  mask: f32 @builtin(sample_mask) @12
)"},
    {"FragmentOutputs",
     Stage::kFragment,
     {{"mask", nullptr, Builtin(BuiltinValue::kSampleMask)},
      {"depth", nullptr, Builtin(BuiltinValue::kFragDepth)},
      {"color", nullptr, Loc(0)}},
     true,
     R"(ep_outputs
  Out_color: f32 @location(0) @0
  Out_depth: f32 @builtin(frag_depth) @4
  Out_mask: f32 @builtin(sample_mask) @8
)"},
    {"ComputeBuiltins",
     Stage::kCompute,
     {{"wg", nullptr, Builtin(BuiltinValue::kWorkgroupId)},
      {"gid", nullptr, Builtin(BuiltinValue::kGlobalInvocationId)},
      {"lidx", nullptr, Builtin(BuiltinValue::kLocalInvocationIndex)},
      {"lid", nullptr, Builtin(BuiltinValue::kLocalInvocationId)}},
     false,
     R"(ep_inputs
  lid: f32 @builtin(local_invocation_id) @0
  lidx: f32 @builtin(local_invocation_index) @4
  gid: f32 @builtin(global_invocation_id) @8
  wg: f32 @builtin(workgroup_id) @12
)"},
};

// The row's name becomes the suffix of the test name, so it has to be unique in the table and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases,
                         HlslShaderIOMemberOrderTest,
                         ::testing::ValuesIn(kMemberOrderCases),
                         [](const auto& info) { return info.param.name; });

// With nothing to gather, the pass makes no wrapper: the dump has no cs_inner, and cs keeps its
// stage and workgroup size.
TEST_F(HlslShaderIOTest, NoInputsOrOutputsKeepsTheEntryPoint) {
    Entry("cs", Stage::kCompute, {});
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @cs() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #0 return @cs
)");
}

// Both values come from calls in the wrapper, so no input structure is made and cs takes no
// parameter. The inner function still has its two parameters, which shows that a wrapper is needed
// even when the structure would be empty.
TEST_F(HlslShaderIOTest, SubgroupBuiltinsAreWaveCallsAndNoParameter) {
    Entry("cs", Stage::kCompute,
          {{"id", u32(), Builtin(BuiltinValue::kSubgroupInvocationId)},
           {"size", u32(), Builtin(BuiltinValue::kSubgroupSize)}});
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @cs_inner(%id:u32, %size:u32) -> void:
  #0 return @cs_inner
function @cs() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #1 hlsl.WaveGetLaneIndex -> %1:u32
  #2 hlsl.WaveGetLaneCount -> %2:u32
  #3 call @cs_inner, %1, %2 -> %3:void
  #4 return @cs
)");
    ExpectPrintedHlslCompiles(mod);
}

// A row pairs the groups already in use, and optionally a configured binding point, with the place
// where the uniform for the workgroup counts must end up.
struct NumWorkgroupsCase {
    const char* name;
    std::optional<core::ir::BindingPoint> configured;
    std::vector<uint32_t> bound_groups;
    core::ir::BindingPoint expected;
};

class HlslShaderIONumWorkgroupsTest : public core::ir::IRTestWithParam<NumWorkgroupsCase> {};

// A configured point wins as it is, even with other groups bound: {5, 6} stays {5, 6}. Otherwise
// the uniform gets binding 0 in the group after the largest one in use, so groups 0 and 2 give {3,
// 0}; the free group 1 is not taken. With nothing bound the result is {0, 0}.
TEST_P(HlslShaderIONumWorkgroupsTest, BindingIsConfiguredOrPastTheLargestGroup) {
    const auto& c = GetParam();
    for (uint32_t group : c.bound_groups) {
        auto* var = b.Var("t" + std::to_string(group),
                          Ty().ptr(core::AddressSpace::kUniform, u32(), core::Access::kRead));
        // The bindings in use are all numbered 7, yet the expected binding is 0 when none is
        // configured: the group alone moves on, and its bindings start afresh.
        var->SetBindingPoint(group, 7);
        // The variables must be in the root block before the pass runs, since that is where the
        // module's bindings are declared.
        mod.root_block->Append(var);
    }
    auto* fn = b.Function("cs", void_(), Stage::kCompute);
    fn->SetWorkgroupSize(U(1), U(1), U(1));
    auto* n = b.FunctionParam("n", Ty().vec3(u32()));
    n->SetAttributes(Builtin(BuiltinValue::kNumWorkgroups));
    fn->SetParams({n});
    b.Append(fn->Block(), [&] { b.Return(fn); });
    ShaderIOConfig config;
    config.num_workgroups_binding_point = c.configured;
    ASSERT_EQ(ShaderIO(mod, config), Success);
    // The root block can also hold the t variables made above, so the uniform is looked up by its
    // name and not by its position.
    core::ir::Var* num_workgroups = nullptr;
    for (auto* inst : *mod.root_block) {
        if (mod.GetName(inst->Result()).Name() == "lumo_num_workgroups") {
            num_workgroups = inst->As<core::ir::Var>();
        }
    }
    // Both assertions guard the dereferences that follow: the variable has to exist and has to
    // carry a binding point.
    ASSERT_NE(num_workgroups, nullptr);
    ASSERT_TRUE(num_workgroups->BindingPoint());
    EXPECT_EQ(num_workgroups->BindingPoint()->group, c.expected.group);
    EXPECT_EQ(num_workgroups->BindingPoint()->binding, c.expected.binding);
    // The only input is not a member: the new entry point takes no parameter.
    EXPECT_TRUE(mod.functions.Back()->Params().IsEmpty());
}

const NumWorkgroupsCase kNumWorkgroupsCases[] = {
    {"Configured", core::ir::BindingPoint{5, 6}, {0, 2}, {5, 6}},
    {"GroupsZeroAndTwo", std::nullopt, {0, 2}, {3, 0}},
    {"NothingBound", std::nullopt, {}, {0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Cases,
                         HlslShaderIONumWorkgroupsTest,
                         ::testing::ValuesIn(kNumWorkgroupsCases),
                         [](const auto& info) { return info.param.name; });

// The count is loaded from the uniform and therefore takes no place in cs_inputs. That shifts the
// indices: lid is the second parameter but member 0 of the structure, and the call still passes
// the two values in their original order.
TEST_F(HlslShaderIOTest, NumWorkgroupsIsLoadedFromTheUniform) {
    Entry("cs", Stage::kCompute,
          {{"n", Ty().vec3(u32()), Builtin(BuiltinValue::kNumWorkgroups)},
           {"lid", u32(), Builtin(BuiltinValue::kLocalInvocationIndex)}});
    EXPECT_EQ(Run(), R"(root:
  #1 var[@binding(0, 0)] null -> %lumo_num_workgroups:ptr<uniform, vec3<u32>, read>
function @cs_inner(%n:vec3<u32>, %lid:u32) -> void:
  #0 return @cs_inner
function @cs(%inputs:cs_inputs) -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #2 load %lumo_num_workgroups -> %2:vec3<u32>
  #3 access %inputs, 0u -> %3:u32
  #4 call @cs_inner, %2, %3 -> %4:void
  #5 return @cs
)");
    // The input structure of a compute entry point is used as a compute input only.
    auto* inputs = mod.functions.Back()->Params()[0]->Type()->As<core::type::Struct>();
    // The stage uses are read through this pointer, so a parameter of another type has to stop the
    // test here.
    ASSERT_NE(inputs, nullptr);
    // A count of one together with the Contains check below rules out any further use recorded
    // beside the compute input.
    EXPECT_EQ(inputs->PipelineStageUses().Count(), 1u);
    EXPECT_TRUE(
        inputs->PipelineStageUses().Contains(core::type::PipelineStageUsage::kComputeInput));
    ExpectPrintedHlslCompiles(mod);
}

// Setting the binding point switches the offsets on. Each index is read from the inputs and the
// matching uniform member is added before the call: an input of 2 with a stored vertex_index of 10
// arrives in vs_inner as 12. The body returns zero and ignores its parameters, so the additions
// belong to the wrapper alone.
TEST_F(HlslShaderIOTest, FirstIndexOffsetsAreAddedToVertexAndInstanceIndex) {
    config.first_index_offset_binding_point = core::ir::BindingPoint{0, 9};
    Entry("vs", Stage::kVertex,
          {{"vi", u32(), Builtin(BuiltinValue::kVertexIndex)},
           {"ii", u32(), Builtin(BuiltinValue::kInstanceIndex)}},
          vec4f(), Builtin(BuiltinValue::kPosition));
    EXPECT_EQ(Run(), R"(root:
  #1 var[@binding(0, 9)] null -> %lumo_first_index_offset:ptr<uniform, lumo_first_index_offset_struct, read>
function @vs_inner(%vi:u32, %ii:u32) -> vec4<f32>:
  #0 return @vs_inner, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f)
function @vs(%inputs:vs_inputs) -> vs_outputs [vertex]:
  #2 access %inputs, 0u -> %2:u32
  #3 access %lumo_first_index_offset, 0u -> %3:ptr<uniform, u32, read>
  #4 load %3 -> %4:u32
  #5 binary[+] %2, %4 -> %5:u32
  #6 access %inputs, 1u -> %6:u32
  #7 access %lumo_first_index_offset, 1u -> %7:ptr<uniform, u32, read>
  #8 load %7 -> %8:u32
  #9 binary[+] %6, %8 -> %9:u32
  #10 call @vs_inner, %5, %9 -> %10:vec4<f32>
  #11 construct %10 -> %11:vs_outputs
  #12 return @vs, %11
)");
    // Nothing else was declared at module scope, so the front of the root block is the offset
    // uniform. Its result is a pointer, which has to be unwrapped before the structure can be
    // listed.
    auto* var = mod.root_block->Front()->As<core::ir::Var>();
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(Members(var->Result()->Type()->UnwrapPtr()), R"(lumo_first_index_offset_struct
  vertex_index: u32 @0
  instance_index: u32 @4
)");
}

// Two different indices meet here. The instance index is the sole input, so it is member 0 of
// vs_inputs, but its offset is read from member 1 of the uniform. The uniform's layout stays the
// same whichever indices the shader uses, so whoever fills it needs no knowledge of the shader.
TEST_F(HlslShaderIOTest, InstanceIndexAloneStillDeclaresBothOffsets) {
    config.first_index_offset_binding_point = core::ir::BindingPoint{1, 2};
    Entry("vs", Stage::kVertex, {{"ii", u32(), Builtin(BuiltinValue::kInstanceIndex)}}, vec4f(),
          Builtin(BuiltinValue::kPosition));
    EXPECT_EQ(Run(), R"(root:
  #1 var[@binding(1, 2)] null -> %lumo_first_index_offset:ptr<uniform, lumo_first_index_offset_struct, read>
function @vs_inner(%ii:u32) -> vec4<f32>:
  #0 return @vs_inner, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f)
function @vs(%inputs:vs_inputs) -> vs_outputs [vertex]:
  #2 access %inputs, 0u -> %2:u32
  #3 access %lumo_first_index_offset, 1u -> %3:ptr<uniform, u32, read>
  #4 load %3 -> %4:u32
  #5 binary[+] %2, %4 -> %5:u32
  #6 call @vs_inner, %5 -> %6:vec4<f32>
  #7 construct %6 -> %7:vs_outputs
  #8 return @vs, %7
)");
    ExpectPrintedHlslCompiles(mod);
}

// Without a binding point no uniform appears in the root block, and the index goes from the
// structure to the call with nothing added.
TEST_F(HlslShaderIOTest, WithoutTheOptionIndicesArePlainMembers) {
    Entry("vs", Stage::kVertex, {{"vi", u32(), Builtin(BuiltinValue::kVertexIndex)}}, vec4f(),
          Builtin(BuiltinValue::kPosition));
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @vs_inner(%vi:u32) -> vec4<f32>:
  #0 return @vs_inner, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f)
function @vs(%inputs:vs_inputs) -> vs_outputs [vertex]:
  #1 access %inputs, 0u -> %1:u32
  #2 call @vs_inner, %1 -> %2:vec4<f32>
  #3 construct %2 -> %3:vs_outputs
  #4 return @vs, %3
)");
}

// The parameter pairs the number of clip distances with the expected output structure. This class
// does not derive from the fixture above, so the test builds its structure and runs the pass
// itself.
class HlslShaderIOClipDistancesTest
    : public core::ir::IRTestWithParam<std::pair<uint32_t, const char*>> {};

// The array is cut into groups of four floats, and a rest of one becomes a plain f32. Five
// distances give clip0 as vec4<f32> at offset 16 and clip1 as f32 at 32; eight fill two vectors.
// The parts share the builtin attribute and differ by the digit added to the name.
TEST_P(HlslShaderIOClipDistancesTest, ArrayBecomesOneOrTwoVectors) {
    auto [count, expected] = GetParam();
    auto* out =
        Ty().Struct(mod.symbols.Register("VOut"),
                    Vector<core::type::Manager::StructMemberDesc, 2>{
                        {mod.symbols.Register("pos"), vec4f(), Builtin(BuiltinValue::kPosition)},
                        {mod.symbols.Register("clip"), Ty().array(f32(), count),
                         Builtin(BuiltinValue::kClipDistances)}},
                    /*internal=*/false);
    auto* fn = b.Function("vs", out, Stage::kVertex);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    ASSERT_EQ(ShaderIO(mod, ShaderIOConfig{}), Success);
    core::ir::ExpectUsesExact(mod);
    EXPECT_EQ(Members(mod.functions.Back()->ReturnType()), expected);
}

INSTANTIATE_TEST_SUITE_P(Counts,
                         HlslShaderIOClipDistancesTest,
                         ::testing::Values(std::make_pair(1u, R"(vs_outputs
  VOut_pos: vec4<f32> @builtin(position) @0
  VOut_clip0: f32 @builtin(clip_distances) @16
)"),
                                           std::make_pair(4u, R"(vs_outputs
  VOut_pos: vec4<f32> @builtin(position) @0
  VOut_clip0: vec4<f32> @builtin(clip_distances) @16
)"),
                                           std::make_pair(5u, R"(vs_outputs
  VOut_pos: vec4<f32> @builtin(position) @0
  VOut_clip0: vec4<f32> @builtin(clip_distances) @16
  VOut_clip1: f32 @builtin(clip_distances) @32
)"),
                                           std::make_pair(8u, R"(vs_outputs
  VOut_pos: vec4<f32> @builtin(position) @0
  VOut_clip0: vec4<f32> @builtin(clip_distances) @16
  VOut_clip1: vec4<f32> @builtin(clip_distances) @32
)")),
                         [](const auto& info) { return "N" + std::to_string(info.param.first); });

// Follows the values behind the layouts above for five distances. The array is taken from the
// inner result once, elements 0 to 3 are gathered into a vector, and element 4 is passed on alone,
// so the structure is constructed from three values: position, vector, scalar.
TEST_F(HlslShaderIOTest, ClipDistancesAreRepackedElementByElement) {
    auto* out =
        IOStruct("VOut", {{"pos", vec4f(), Builtin(BuiltinValue::kPosition)},
                          {"clip", Ty().array(f32(), 5), Builtin(BuiltinValue::kClipDistances)}});
    auto* fn = b.Function("vs", out, Stage::kVertex);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @vs_inner() -> VOut:
  #0 return @vs_inner, VOut(vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), array<f32, 5>(0.0f, 0.0f, 0.0f, 0.0f, 0.0f))
function @vs() -> vs_outputs [vertex]:
  #1 call @vs_inner -> %1:VOut
  #2 access %1, 0u -> %2:vec4<f32>
  #3 access %1, 1u -> %3:array<f32, 5>
  #4 access %3, 0u -> %4:f32
  #5 access %3, 1u -> %5:f32
  #6 access %3, 2u -> %6:f32
  #7 access %3, 3u -> %7:f32
  #8 construct %4, %5, %6, %7 -> %8:vec4<f32>
  #9 access %3, 4u -> %9:f32
  #10 construct %2, %8, %9 -> %10:vs_outputs
  #11 return @vs, %10
)");
    ExpectPrintedHlslCompiles(mod);
}

// With location 1 alone in the set, a and c disappear from the output while b stays; pos has no
// location and is kept. All four members are still read from the inner result, and the reads of a
// and c simply go unused. The construct takes %4 before %3 because b sorts ahead of the builtin.
TEST_F(HlslShaderIOTest, TruncationDropsUnlistedLocationsAndKeepsBuiltins) {
    config.truncate_interstage_variables = true;
    // The set holds the locations to keep, not those to drop, and a location that is not set
    // counts as unlisted.
    config.interstage_locations.set(1);
    auto* out = IOStruct("VOut", {{"a", vec4f(), Loc(0)},
                                  {"pos", vec4f(), Builtin(BuiltinValue::kPosition)},
                                  {"b", vec4f(), Loc(1)},
                                  {"c", vec4f(), Loc(2)}});
    auto* fn = b.Function("vs", out, Stage::kVertex);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @vs_inner() -> VOut:
  #0 return @vs_inner, VOut(vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f))
function @vs() -> vs_outputs [vertex]:
  #1 call @vs_inner -> %1:VOut
  #2 access %1, 0u -> %2:vec4<f32>
  #3 access %1, 1u -> %3:vec4<f32>
  #4 access %1, 2u -> %4:vec4<f32>
  #5 access %1, 3u -> %5:vec4<f32>
  #6 construct %4, %3 -> %6:vs_outputs
  #7 return @vs, %6
)");
    ExpectPrintedHlslCompiles(mod);
}

// No bit is set, so locations 0 and 3 are both dropped and no member is left. The wrapper then
// returns void instead of an empty structure, but the call must remain, since the inner function
// may do more than compute its outputs.
TEST_F(HlslShaderIOTest, TruncatingEveryOutputReturnsNothingButStillCallsTheInner) {
    config.truncate_interstage_variables = true;
    auto* out = IOStruct("VOut", {{"a", vec4f(), Loc(0)}, {"b", vec4f(), Loc(3)}});
    auto* fn = b.Function("vs", out, Stage::kVertex);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @vs_inner() -> VOut:
  #0 return @vs_inner, VOut(vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f))
function @vs() -> void [vertex]:
  #1 call @vs_inner -> %1:VOut
  #2 access %1, 0u -> %2:vec4<f32>
  #3 access %1, 1u -> %3:vec4<f32>
  #4 return @vs
)");
    ExpectPrintedHlslCompiles(mod);
}

TEST_F(HlslShaderIOTest, TruncationKeepsLocationsPastTheBitSet) {
    // Locations 30 and above have no bit: they stay rather than test a bit out of range.
    config.truncate_interstage_variables = true;
    // The two members fall on either side of the limit: near has a bit, which is not set, and is
    // dropped, while far at 31 has none and is kept.
    auto* out = IOStruct("FOut", {{"far", vec4f(), Loc(31)}, {"near", vec4f(), Loc(0)}});
    auto* fn = b.Function("fs", out, Stage::kFragment);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    ASSERT_EQ(ShaderIO(mod, config), Success);
    EXPECT_EQ(Members(mod.functions.Back()->ReturnType()), R"(fs_outputs
  FOut_far: vec4<f32> @location(31) @0
)");
}

// The added member sorts behind location 0 and lands at offset 16, so the index of c stays 0. The
// wrapper never reads it, and fs_inner keeps its single parameter, so the call is the same as it
// would be without the option.
TEST_F(HlslShaderIOTest, AddedPositionInputIsAMemberButNoArgument) {
    config.add_input_position = true;
    Entry("fs", Stage::kFragment, {{"c", vec4f(), Loc(0)}});
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @fs_inner(%c:vec4<f32>) -> void:
  #0 return @fs_inner
function @fs(%inputs:fs_inputs) -> void [fragment]:
  #1 access %inputs, 0u -> %1:vec4<f32>
  #2 call @fs_inner, %1 -> %2:void
  #3 return @fs
)");
    ExpectPrintedHlslCompiles(mod);
    EXPECT_EQ(Members(mod.functions.Back()->Params()[0]->Type()), R"(fs_inputs
  c: vec4<f32> @location(0) @0
  pos: vec4<f32> @builtin(position) @16
)");
}

// The same option is set for a compute stage, and the structure holds nothing but the declared
// input.
TEST_F(HlslShaderIOTest, OnlyFragmentEntryPointsGetTheAddedPosition) {
    config.add_input_position = true;
    Entry("cs", Stage::kCompute, {{"lid", u32(), Builtin(BuiltinValue::kLocalInvocationIndex)}});
    ASSERT_EQ(ShaderIO(mod, config), Success);
    EXPECT_EQ(Members(mod.functions.Back()->Params()[0]->Type()), R"(cs_inputs
  lid: u32 @builtin(local_invocation_index) @0
)");
}

// The existing input is called p and not pos, so it is the builtin attribute that tells the pass a
// position is already there.
TEST_F(HlslShaderIOTest, ExistingPositionInputGetsNoSecondOne) {
    config.add_input_position = true;
    Entry("fs", Stage::kFragment, {{"p", vec4f(), Builtin(BuiltinValue::kPosition)}});
    ASSERT_EQ(ShaderIO(mod, config), Success);
    EXPECT_EQ(Members(mod.functions.Back()->Params()[0]->Type()), R"(fs_inputs
  p: vec4<f32> @builtin(position) @0
)");
}

// Registering the two names beforehand makes them taken, although no structure uses them. The pass
// has to accept the names the symbol table gives it, here with _1 added, while the parameter's
// name is not affected.
TEST_F(HlslShaderIOTest, TakenStructureNamesGetFreshOnesAndTheParameterStaysInputs) {
    mod.symbols.Register("fs_inputs");
    mod.symbols.Register("fs_outputs");
    Entry("fs", Stage::kFragment, {{"c", vec4f(), Loc(0)}}, vec4f(), Loc(0));
    ASSERT_EQ(ShaderIO(mod, config), Success);
    auto* ep = mod.functions.Back();
    EXPECT_EQ(mod.GetName(ep->Params()[0]).Name(), "inputs");
    EXPECT_EQ(ep->Params()[0]->Type()->As<core::type::Struct>()->Name().Name(), "fs_inputs_1");
    EXPECT_EQ(ep->ReturnType()->As<core::type::Struct>()->Name().Name(), "fs_outputs_1");
}

/// WGSL entry points lowered to IR, rewritten and printed: the structures must be HLSL that a
/// real front end takes, with the members in the order the comparator gives.
struct WgslCase {
    const char* name;
    const char* wgsl;
    const char* entry_point;
    test::HlslStage stage;
    /// The structures of the new entry point: its parameter's, then its return type's.
    const char* expected;
};

// The module comes from lowering the row's WGSL text, so this fixture needs neither the builder
// nor the module of the IR test base.
class HlslShaderIOWgslTest : public ::testing::TestWithParam<WgslCase> {};

TEST_P(HlslShaderIOWgslTest, LoweredEntryPointBecomesStructuresThatCompile) {
    const auto& c = GetParam();
    // The result owns the module that mod refers to below, so it has to live until the end of the
    // test.
    auto lowered = LowerWgsl(c.wgsl);
    ASSERT_TRUE(lowered);
    core::ir::Module& mod = *lowered;
    ShaderIOConfig config;
    // This is set for each row, but it matters only to the one with a vertex stage. There the
    // offsets are added to values in the wrapper, so vs_inputs still lists both indices as
    // ordinary members.
    config.first_index_offset_binding_point = core::ir::BindingPoint{3, 4};
    ASSERT_EQ(ShaderIO(mod, config), Success);
    core::ir::ExpectUsesExact(mod);
    core::ir::Function* ep = mod.functions.Back();
    std::string structures;
    // Either half may be missing: the compute row returns nothing and yields its input structure
    // alone. The texts are joined with inputs first, which is the order the rows are written in.
    if (!ep->Params().IsEmpty()) {
        structures += Members(ep->Params()[0]->Type());
    }
    if (ep->ReturnType()->Is<core::type::Struct>()) {
        structures += Members(ep->ReturnType());
    }
    EXPECT_EQ(structures, c.expected);
    ExpectPrintedHlslCompiles(mod);
}

// The second row splits six clip distances into a vec4<f32> and a vec2<f32>, and puts the u32 at
// location 0 ahead of the position, which then starts at 16. In the third row n is missing from
// cs_inputs because it comes from a uniform, and g starts at 16 because a vec3<u32> is aligned to
// 16 bytes.
const WgslCase kWgslCases[] = {
    {"FragmentInputsSorted", R"(
struct In {
  @location(1) b : vec4f,
  @builtin(position) p : vec4f,
  @location(0) a : vec4f,
  @builtin(front_facing) ff : bool,
}
@fragment fn fs(i : In) -> @location(0) vec4f {
  var r = i.a;
  if (i.ff) {
    r = i.b;
  }
  return r * i.p.w;
}
)",
     "fs", test::HlslStage::kFragment, R"(fs_inputs
  In_a: vec4<f32> @location(0) @0
  In_b: vec4<f32> @location(1) @16
  In_p: vec4<f32> @builtin(position) @32
  In_ff: bool @builtin(front_facing) @48
fs_outputs
  lumo_symbol: vec4<f32> @location(0) @0
)"},
    {"VertexIndicesAndClipDistances", R"(
enable clip_distances;
struct Out {
  @builtin(position) pos : vec4f,
  @builtin(clip_distances) clip : array<f32, 6>,
  @location(0) @interpolate(flat) id : u32,
}
@vertex fn vs(@builtin(vertex_index) vi : u32, @builtin(instance_index) ii : u32) -> Out {
  var o : Out;
  o.pos = vec4f(f32(vi), f32(ii), 0.0, 1.0);
  o.clip[5] = 1.0;
  o.id = vi + ii;
  return o;
}
)",
     "vs", test::HlslStage::kVertex, R"(vs_inputs
  vi: u32 @builtin(vertex_index) @0
  ii: u32 @builtin(instance_index) @4
vs_outputs
  Out_id: u32 @location(0) @0
  Out_pos: vec4<f32> @builtin(position) @16
  Out_clip0: vec4<f32> @builtin(clip_distances) @32
  Out_clip1: vec2<f32> @builtin(clip_distances) @48
)"},
    {"ComputeBuiltins", R"(
var<workgroup> w : array<u32, 4>;
@compute @workgroup_size(4)
fn cs(@builtin(num_workgroups) n : vec3u, @builtin(local_invocation_index) i : u32,
      @builtin(global_invocation_id) g : vec3u) {
  w[i] = n.x + g.y;
}
)",
     "cs", test::HlslStage::kCompute, R"(cs_inputs
  i: u32 @builtin(local_invocation_index) @0
  g: vec3<u32> @builtin(global_invocation_id) @16
)"},
};

INSTANTIATE_TEST_SUITE_P(Cases,
                         HlslShaderIOWgslTest,
                         ::testing::ValuesIn(kWgslCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumo::hlsl::writer::raise
