// Tests of hlsl.ShaderIO: entry points built with the builder, the pass run, the IR dump and the
// made structures compared; the fragment example is also printed and compiled with glslang.
#include "lumo/lang/hlsl/writer/raise/shader_io.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/hlsl/writer/printer/printer.h"
#include "lumo/lang/hlsl/writer/raise/promote_initializers.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::BuiltinValue;
using core::InterfaceAttributes;
using Stage = core::ir::Function::PipelineStage;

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
    auto* str = type->As<core::type::Struct>();
    if (str == nullptr) {
        return "not a structure: " + type->FriendlyName();
    }
    std::string out = str->Name().Name() + "\n";
    for (auto* m : str->Members()) {
        out += "  " + m->Name().Name() + ": " + m->Type()->FriendlyName();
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
        out += " @" + std::to_string(m->Offset()) + "\n";
    }
    return out;
}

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
            core::ir::Value* v = body ? body(fn->Params()) : nullptr;
            if (ret) {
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
        return Ty().Struct(mod.symbols.Register(name), descs, /*internal=*/false);
    }

    std::string Run() {
        EXPECT_EQ(ShaderIO(mod, config), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }

    /// @returns the function named @p name.
    core::ir::Function* Fn(const char* name) {
        for (auto* fn : mod.functions) {
            if (mod.GetName(fn).Name() == name) {
                return fn;
            }
        }
        ADD_FAILURE() << "no function " << name;
        return nullptr;
    }
};

TEST_F(HlslShaderIOTest, FragmentExampleBecomesInputsOutputsAndInner) {
    Entry("fs", Stage::kFragment,
          {{"p", vec4f(), Builtin(BuiltinValue::kPosition)}, {"c", vec4f(), Loc(0)}}, vec4f(),
          Loc(0), [&](VectorRef<core::ir::FunctionParam*> ps) {
              return b.Binary(core::BinaryOp::kAdd, vec4f(), ps[0], ps[1])->Result();
          });
    EXPECT_EQ(Run(), R"()");
    auto* fs = Fn("fs");
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(fs->Params().Length(), 1u);
    EXPECT_EQ(mod.GetName(fs->Params()[0]).Name(), "inputs");
    EXPECT_EQ(Members(fs->Params()[0]->Type()), R"()");
    EXPECT_EQ(Members(fs->ReturnType()), R"()");

    // The printed module, its output structure bound to a let as the last raise pass does, is
    // HLSL that a real front end takes.
    ASSERT_EQ(PromoteInitializers(mod), Success);
    auto printed = writer::Print(mod, {});
    ASSERT_EQ(printed, Success);
    auto compiled = test::CompileHlsl(printed->hlsl, test::HlslStage::kFragment, "fs");
    EXPECT_EQ(compiled.error, "") << printed->hlsl;
}

struct MemberOrderCase {
    const char* name;
    Stage stage;
    /// The inputs (or, when `outputs`, the output structure's members) in gathering order.
    std::vector<std::tuple<const char*, const core::type::Type*, InterfaceAttributes>> io;
    bool outputs;
    const char* expected;
};

class HlslShaderIOMemberOrderTest
    : public core::ir::IRTestWithParam<MemberOrderCase> {};

TEST_P(HlslShaderIOMemberOrderTest, StableSortByColorLocationBlendSrcBuiltin) {
    const auto& c = GetParam();
    ShaderIOConfig config;
    std::vector<std::tuple<const char*, const core::type::Type*, InterfaceAttributes>> io;
    for (auto& [n, type, attrs] : c.io) {
        // The case tables cannot reach the module's types: a null type stands for f32.
        io.push_back({n, type ? type : f32(), attrs});
    }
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
    core::ir::Function* ep = mod.functions.Back();
    const core::type::Type* str =
        c.outputs ? ep->ReturnType() : (ep->Params().IsEmpty() ? void_() : ep->Params()[0]->Type());
    EXPECT_EQ(Members(str), c.expected);
}

InterfaceAttributes Color(uint32_t color) {
    InterfaceAttributes a;
    a.color = color;
    return a;
}

const MemberOrderCase kMemberOrderCases[] = {
    {"LocationsThenBuiltins",
     Stage::kFragment,
     {{"l1", nullptr, Loc(1)},
      {"pos", nullptr, Builtin(BuiltinValue::kPosition)},
      {"l0", nullptr, Loc(0)},
      {"ff", nullptr, Builtin(BuiltinValue::kFrontFacing)}},
     false,
     ""},
    {"BlendSrcOrdersEqualLocations",
     Stage::kFragment,
     {{"b1", nullptr, Loc(0, 1)}, {"b0", nullptr, Loc(0, 0)}},
     true,
     ""},
    {"ColorBeforeLocation",
     Stage::kFragment,
     {{"l0", nullptr, Loc(0)}, {"c1", nullptr, Color(1)}, {"c0", nullptr, Color(0)}},
     false,
     ""},
    {"BuiltinOrder",
     Stage::kFragment,
     {{"mask", nullptr, Builtin(BuiltinValue::kSampleMask)},
      {"index", nullptr, Builtin(BuiltinValue::kSampleIndex)},
      {"ff", nullptr, Builtin(BuiltinValue::kFrontFacing)},
      {"pos", nullptr, Builtin(BuiltinValue::kPosition)}},
     false,
     ""},
    {"ComputeBuiltins",
     Stage::kCompute,
     {{"wg", nullptr, Builtin(BuiltinValue::kWorkgroupId)},
      {"gid", nullptr, Builtin(BuiltinValue::kGlobalInvocationId)},
      {"lidx", nullptr, Builtin(BuiltinValue::kLocalInvocationIndex)},
      {"lid", nullptr, Builtin(BuiltinValue::kLocalInvocationId)}},
     false,
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases,
                         HlslShaderIOMemberOrderTest,
                         ::testing::ValuesIn(kMemberOrderCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(HlslShaderIOTest, NoInputsOrOutputsKeepsTheEntryPoint) {
    Entry("cs", Stage::kCompute, {});
    EXPECT_EQ(Run(), R"()");
}

TEST_F(HlslShaderIOTest, SubgroupBuiltinsAreWaveCallsAndNoParameter) {
    Entry("cs", Stage::kCompute,
          {{"id", u32(), Builtin(BuiltinValue::kSubgroupInvocationId)},
           {"size", u32(), Builtin(BuiltinValue::kSubgroupSize)}});
    EXPECT_EQ(Run(), R"()");
}

struct NumWorkgroupsCase {
    const char* name;
    std::optional<core::ir::BindingPoint> configured;
    std::vector<uint32_t> bound_groups;
    core::ir::BindingPoint expected;
};

class HlslShaderIONumWorkgroupsTest : public core::ir::IRTestWithParam<NumWorkgroupsCase> {};

TEST_P(HlslShaderIONumWorkgroupsTest, BindingIsConfiguredOrPastTheLargestGroup) {
    const auto& c = GetParam();
    for (uint32_t group : c.bound_groups) {
        auto* var = b.Var("t" + std::to_string(group),
                          Ty().ptr(core::AddressSpace::kUniform, u32(), core::Access::kRead));
        var->SetBindingPoint(group, 7);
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
    core::ir::Var* num_workgroups = nullptr;
    for (auto* inst : *mod.root_block) {
        if (mod.GetName(inst->Result()).Name() == "lumo_num_workgroups") {
            num_workgroups = inst->As<core::ir::Var>();
        }
    }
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

TEST_F(HlslShaderIOTest, NumWorkgroupsIsLoadedFromTheUniform) {
    Entry("cs", Stage::kCompute,
          {{"n", Ty().vec3(u32()), Builtin(BuiltinValue::kNumWorkgroups)},
           {"lid", u32(), Builtin(BuiltinValue::kLocalInvocationIndex)}});
    EXPECT_EQ(Run(), R"()");
}

TEST_F(HlslShaderIOTest, FirstIndexOffsetsAreAddedToVertexAndInstanceIndex) {
    config.first_index_offset_binding_point = core::ir::BindingPoint{0, 9};
    Entry("vs", Stage::kVertex,
          {{"vi", u32(), Builtin(BuiltinValue::kVertexIndex)},
           {"ii", u32(), Builtin(BuiltinValue::kInstanceIndex)}},
          vec4f(), Builtin(BuiltinValue::kPosition));
    EXPECT_EQ(Run(), R"()");
    auto* var = mod.root_block->Front()->As<core::ir::Var>();
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(Members(var->Result()->Type()->UnwrapPtr()), R"()");
}

TEST_F(HlslShaderIOTest, InstanceIndexAloneStillDeclaresBothOffsets) {
    config.first_index_offset_binding_point = core::ir::BindingPoint{1, 2};
    Entry("vs", Stage::kVertex, {{"ii", u32(), Builtin(BuiltinValue::kInstanceIndex)}},
          vec4f(), Builtin(BuiltinValue::kPosition));
    EXPECT_EQ(Run(), R"()");
}

TEST_F(HlslShaderIOTest, WithoutTheOptionIndicesArePlainMembers) {
    Entry("vs", Stage::kVertex, {{"vi", u32(), Builtin(BuiltinValue::kVertexIndex)}}, vec4f(),
          Builtin(BuiltinValue::kPosition));
    EXPECT_EQ(Run(), R"()");
}

class HlslShaderIOClipDistancesTest
    : public core::ir::IRTestWithParam<std::pair<uint32_t, const char*>> {};

TEST_P(HlslShaderIOClipDistancesTest, ArrayBecomesOneOrTwoVectors) {
    auto [count, expected] = GetParam();
    auto* out = Ty().Struct(
        mod.symbols.Register("VOut"),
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
                         ::testing::Values(std::make_pair(1u, ""),
                                           std::make_pair(4u, ""),
                                           std::make_pair(5u, ""),
                                           std::make_pair(8u, "")),
                         [](const auto& info) { return "N" + std::to_string(info.param.first); });

TEST_F(HlslShaderIOTest, ClipDistancesAreRepackedElementByElement) {
    auto* out = IOStruct("VOut", {{"pos", vec4f(), Builtin(BuiltinValue::kPosition)},
                                  {"clip", Ty().array(f32(), 5),
                                   Builtin(BuiltinValue::kClipDistances)}});
    auto* fn = b.Function("vs", out, Stage::kVertex);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    EXPECT_EQ(Run(), R"()");
}

TEST_F(HlslShaderIOTest, TruncationDropsUnlistedLocationsAndKeepsBuiltins) {
    config.truncate_interstage_variables = true;
    config.interstage_locations.set(1);
    auto* out = IOStruct("VOut", {{"a", vec4f(), Loc(0)},
                                  {"pos", vec4f(), Builtin(BuiltinValue::kPosition)},
                                  {"b", vec4f(), Loc(1)},
                                  {"c", vec4f(), Loc(2)}});
    auto* fn = b.Function("vs", out, Stage::kVertex);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    EXPECT_EQ(Run(), R"()");
}

TEST_F(HlslShaderIOTest, TruncatingEveryOutputReturnsNothingButStillCallsTheInner) {
    config.truncate_interstage_variables = true;
    auto* out = IOStruct("VOut", {{"a", vec4f(), Loc(0)}, {"b", vec4f(), Loc(3)}});
    auto* fn = b.Function("vs", out, Stage::kVertex);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    EXPECT_EQ(Run(), R"()");
}

TEST_F(HlslShaderIOTest, TruncationKeepsLocationsPastTheBitSet) {
    // Locations 30 and above have no bit: they stay rather than test a bit out of range.
    config.truncate_interstage_variables = true;
    auto* out = IOStruct("FOut", {{"far", vec4f(), Loc(31)}, {"near", vec4f(), Loc(0)}});
    auto* fn = b.Function("fs", out, Stage::kFragment);
    b.Append(fn->Block(), [&] { b.Return(fn, b.Zero(out)); });
    ASSERT_EQ(ShaderIO(mod, config), Success);
    EXPECT_EQ(Members(mod.functions.Back()->ReturnType()), R"()");
}

TEST_F(HlslShaderIOTest, AddedPositionInputIsAMemberButNoArgument) {
    config.add_input_position = true;
    Entry("fs", Stage::kFragment, {{"c", vec4f(), Loc(0)}});
    EXPECT_EQ(Run(), R"()");
    EXPECT_EQ(Members(mod.functions.Back()->Params()[0]->Type()), R"()");
}

TEST_F(HlslShaderIOTest, ExistingPositionInputGetsNoSecondOne) {
    config.add_input_position = true;
    Entry("fs", Stage::kFragment, {{"p", vec4f(), Builtin(BuiltinValue::kPosition)}});
    ASSERT_EQ(ShaderIO(mod, config), Success);
    EXPECT_EQ(Members(mod.functions.Back()->Params()[0]->Type()), R"()");
}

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

}  // namespace
}  // namespace lumo::hlsl::writer::raise
