// Tests of spirv.ShaderIO: module in, dump after the pass out.
#include "lumo/lang/spirv/writer/raise/shader_io.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::spirv::writer::raise {
namespace {

using core::BuiltinValue;
using core::InterfaceAttributes;
using core::ir::Function;
using core::ir::FunctionParam;
using core::ir::Var;
using core::ir::transform::PushConstantLayout;
using Stage = core::ir::Function::PipelineStage;

// Builds a small module with the IR builder, runs the pass over it and compares the whole printed
// result, so instruction numbers and order are part of what is checked. A test first sets the
// fixture's option fields and adds its functions, then calls Run(), which packs the fields into a
// config and returns the dump. Attributes that the dump does not print, such as interpolation and
// blend_src, are read afterwards from the variables that VarNamed() finds in the root block.
class SpirvShaderIOTest : public core::ir::IRTest {
  protected:
    std::string Run() {
        // Aggregate initialization follows the field order of ShaderIOConfig. The two bools sit
        // next to each other, so swapping them would still compile. The config keeps a reference
        // to layout, which works because the fixture outlives the call.
        ShaderIOConfig config{layout, point_size, f16_io_as_f32, depth_offsets};
        // A failed expectation does not stop the test, so the dump is still returned and the
        // caller's comparison shows the state of the module.
        EXPECT_EQ(ShaderIO(mod, config), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }

    // Parameters are appended in call order, and that order decides the order of the input
    // variables, of the loads and of the arguments passed to the inner function.
    FunctionParam* Param(Function* fn,
                         const char* name,
                         const core::type::Type* type,
                         InterfaceAttributes attrs) {
        auto* p = b.FunctionParam(name, type);
        p->SetAttributes(attrs);
        fn->AppendParam(p);
        return p;
    }

    static InterfaceAttributes Builtin(BuiltinValue value) {
        InterfaceAttributes attrs;
        attrs.builtin = value;
        return attrs;
    }
    static InterfaceAttributes Location(uint32_t n) {
        InterfaceAttributes attrs;
        attrs.location = n;
        return attrs;
    }

    /// The root-block variable named @p name, or null (a test failure) when there is none.
    Var* VarNamed(const char* name) {
        // Scans the module-scope instructions in order and stops at the first one whose name
        // matches. Names are those the pass gives, such as main_loc1_Input, so this finds nothing
        // useful before Run().
        for (auto* inst : *mod.root_block) {
            if (mod.GetName(inst).NameView() == name) {
                return inst->As<Var>();
            }
        }
        // ADD_FAILURE marks the test as failed but lets it run on, which is why a null still has
        // to be returned here.
        ADD_FAILURE() << "no variable " << name;
        return nullptr;
    }

    const core::type::Type* f16() { return Ty().Get<core::type::F16>(); }

    // Stays default-constructed unless a test runs PreparePushConstants and moves its result in.
    // That has to happen before Run().
    PushConstantLayout layout;
    bool point_size = false;
    bool f16_io_as_f32 = false;
    // Left empty, this makes the pass store frag_depth without a clamp.
    std::optional<DepthRangeOffsets> depth_offsets;
};

TEST_F(SpirvShaderIOTest, FragmentInputsAndOutputs) {
    // Two outputs share location 0 and differ just in blend_src. Without the _idx0 and _idx1 parts
    // their variables would both be called main_loc0_Output.
    Vector<core::type::Manager::StructMemberDesc, 4> members;
    members.Push({mod.symbols.New("a"), vec4f(), Location(0)});
    members.Back().attributes.blend_src = 0;
    members.Push({mod.symbols.New("b"), vec4f(), Location(0)});
    members.Back().attributes.blend_src = 1;
    // The shader sees the mask as a plain u32 while the variable is an array of one u32, so
    // reading and writing it each take an extra access with index 0 in the expected dump.
    members.Push({mod.symbols.New("mask"), u32(), Builtin(BuiltinValue::kSampleMask)});
    auto* out = Ty().Struct(mod.symbols.New("Out"), members, /*internal=*/false);

    Function* fn = b.Function("main", out, Stage::kFragment);
    Param(fn, "index", u32(), Builtin(BuiltinValue::kSampleIndex));
    Param(fn, "mask_in", u32(), Builtin(BuiltinValue::kSampleMask));
    Param(fn, "facing", bool_(), Builtin(BuiltinValue::kFrontFacing));
    auto loc = Location(1);
    // Explicit interpolation on a located input, to be found unchanged on the variable after the
    // pass.
    loc.interpolation = core::Interpolation{core::InterpolationType::kLinear,
                                            core::InterpolationSampling::kCentroid};
    Param(fn, "color", vec4f(), loc);
    // A located integer input. It contrasts with sample_index, an integer builtin: the pass adds
    // flat to the builtin and leaves this one alone.
    Param(fn, "id", i32(), Location(2));
    // The returned struct needs no particular contents, since the test looks at how the pass takes
    // it apart: one access per member, followed by a store to that member's variable.
    b.Append(fn->Block(), [&] { b.Return(fn, b.Construct(out)); });

    // The old body becomes main_inner and keeps its numbers #0 and #1. The pass then creates the
    // inputs in parameter order (#2 to #6), the outputs in member order (#7 to #9) and finally the
    // body of the new main from #10 on.
    EXPECT_EQ(Run(), R"(root:
  #2 var[@builtin(sample_index)] null -> %main_sample_index_Input:ptr<__in, u32, read>
  #3 var[@builtin(sample_mask)] null -> %main_sample_mask_Input:ptr<__in, array<u32, 1>, read>
  #4 var[@builtin(front_facing)] null -> %main_front_facing_Input:ptr<__in, bool, read>
  #5 var[@location(1)] null -> %main_loc1_Input:ptr<__in, vec4<f32>, read>
  #6 var[@location(2)] null -> %main_loc2_Input:ptr<__in, i32, read>
  #7 var[@location(0)] null -> %main_loc0_idx0_Output:ptr<__out, vec4<f32>, write>
  #8 var[@location(0)] null -> %main_loc0_idx1_Output:ptr<__out, vec4<f32>, write>
  #9 var[@builtin(sample_mask)] null -> %main_sample_mask_Output:ptr<__out, array<u32, 1>, write>
function @main_inner(%index:u32, %mask_in:u32, %facing:bool, %color:vec4<f32>, %id:i32) -> Out:
  #0 construct -> %0:Out
  #1 return @main_inner, %0
function @main() -> void [fragment]:
  #10 load %main_sample_index_Input -> %10:u32
  #11 access %main_sample_mask_Input, 0u -> %11:ptr<__in, u32, read>
  #12 load %11 -> %12:u32
  #13 load %main_front_facing_Input -> %13:bool
  #14 load %main_loc1_Input -> %14:vec4<f32>
  #15 load %main_loc2_Input -> %15:i32
  #16 call @main_inner, %10, %12, %13, %14, %15 -> %16:Out
  #17 access %16, 0u -> %17:vec4<f32>
  #18 store %main_loc0_idx0_Output, %17
  #19 access %16, 1u -> %19:vec4<f32>
  #20 store %main_loc0_idx1_Output, %19
  #21 access %16, 2u -> %21:u32
  #22 access %main_sample_mask_Output, 0u -> %22:ptr<__out, u32, write>
  #23 store %22, %21
  #24 return @main
)");
    // Integer builtin inputs of a fragment shader are flat; the array sample mask, other
    // builtins and located inputs keep their interpolation.
    Var* sample_index = VarNamed("main_sample_index_Input");
    Var* sample_mask = VarNamed("main_sample_mask_Input");
    Var* front_facing = VarNamed("main_front_facing_Input");
    Var* loc1 = VarNamed("main_loc1_Input");
    Var* loc2 = VarNamed("main_loc2_Input");
    Var* loc0_idx1 = VarNamed("main_loc0_idx1_Output");
    // Stops the test before a missing variable is dereferenced below.
    ASSERT_TRUE(sample_index && sample_mask && front_facing && loc1 && loc2 && loc0_idx1);
    // The optional must be known to hold a value before the next line reads through it, hence
    // ASSERT and not EXPECT.
    ASSERT_TRUE(sample_index->Attributes().interpolation);
    EXPECT_EQ(sample_index->Attributes().interpolation->type, core::InterpolationType::kFlat);
    EXPECT_FALSE(sample_mask->Attributes().interpolation);
    EXPECT_FALSE(front_facing->Attributes().interpolation);
    EXPECT_FALSE(loc2->Attributes().interpolation);
    ASSERT_TRUE(loc1->Attributes().interpolation);
    EXPECT_EQ(loc1->Attributes().interpolation->type, core::InterpolationType::kLinear);
    // The dump prints both outputs as @location(0), so the blend source has to be checked on the
    // attribute itself.
    EXPECT_EQ(loc0_idx1->Attributes().blend_src, 1u);
}

TEST_F(SpirvShaderIOTest, FragDepthIsClampedToThePushConstantRange) {
    // The range constants must exist in the module before the pass under test runs, because the
    // clamp reads them from the push constant variable that PreparePushConstants creates.
    core::ir::transform::PreparePushConstantsConfig pc;
    pc.AddInternalConstant(4, mod.symbols.New("lumo_frag_depth_min"), f32());
    pc.AddInternalConstant(8, mod.symbols.New("lumo_frag_depth_max"), f32());
    Function* fn = b.Function("main", f32(), Stage::kFragment);
    fn->SetReturnAttributes(Builtin(BuiltinValue::kFragDepth));
    b.Append(fn->Block(), [&] { b.Return(fn, F(0.5f)); });
    auto result = core::ir::transform::PreparePushConstants(mod, pc);
    // The result is moved from on the next line, so a failure has to end the test here.
    ASSERT_EQ(result, Success);
    layout = result.Move();
    // These are the byte offsets registered above. The pass turns them into member indices: offset
    // 4 is member 0, the lower bound, and offset 8 is member 1, the upper bound.
    depth_offsets = DepthRangeOffsets{4, 8};
    // Both bounds are loaded after the inner call and passed to clamp in the order value, low,
    // high. What reaches the output is the clamp result %8, not the returned %3.
    EXPECT_EQ(Run(), R"(root:
  #1 var null -> %lumo_push_constants:ptr<push_constant, lumo_push_constant_struct, read>
  #2 var[@builtin(frag_depth)] null -> %main_frag_depth_Output:ptr<__out, f32, write>
function @main_inner() -> f32:
  #0 return @main_inner, 0.5f
function @main() -> void [fragment]:
  #3 call @main_inner -> %3:f32
  #4 access %lumo_push_constants, 0u -> %4:ptr<push_constant, f32, read>
  #5 load %4 -> %5:f32
  #6 access %lumo_push_constants, 1u -> %6:ptr<push_constant, f32, read>
  #7 load %6 -> %7:f32
  #8 clamp %3, %5, %7 -> %8:f32
  #9 store %main_frag_depth_Output, %8
  #10 return @main
)");
}

TEST_F(SpirvShaderIOTest, FragDepthIsStoredUnchangedWithoutOffsets) {
    Function* fn = b.Function("main", f32(), Stage::kFragment);
    fn->SetReturnAttributes(Builtin(BuiltinValue::kFragDepth));
    b.Append(fn->Block(), [&] { b.Return(fn, F(0.5f)); });
    // With neither a layout nor offsets set, the returned %2 goes straight into the output
    // variable, and no push constant variable appears in the root block.
    EXPECT_EQ(Run(), R"(root:
  #1 var[@builtin(frag_depth)] null -> %main_frag_depth_Output:ptr<__out, f32, write>
function @main_inner() -> f32:
  #0 return @main_inner, 0.5f
function @main() -> void [fragment]:
  #2 call @main_inner -> %2:f32
  #3 store %main_frag_depth_Output, %2
  #4 return @main
)");
}

TEST_F(SpirvShaderIOTest, VertexGetsThePointSizeLast) {
    // The flag holds for the whole module, so the fragment entry point below is also processed
    // with it on and must still get no point size.
    point_size = true;
    Function* vs = b.Function("main", vec4f(), Stage::kVertex);
    vs->SetReturnAttributes(Builtin(BuiltinValue::kPosition));
    Param(vs, "vi", u32(), Builtin(BuiltinValue::kVertexIndex));
    b.Append(vs->Block(), [&] { b.Return(vs, b.Construct(vec4f())); });
    // A second entry point shows that the names carry the function's name: both functions use the
    // position builtin, giving main_position_Output and frag_position_Input. It also returns void,
    // so it is wrapped for its input alone.
    Function* fs = b.Function("frag", void_(), Stage::kFragment);
    Param(fs, "pos", vec4f(), Builtin(BuiltinValue::kPosition));
    b.Append(fs->Block(), [&] { b.Return(fs); });
    // The point size is stored after the returned position, as the constant 1.0. Numbers show that
    // main is finished (#3 to #10) before the variable of frag is created (#11), although the root
    // block lists the variables together.
    EXPECT_EQ(Run(), R"(root:
  #3 var[@builtin(vertex_index)] null -> %main_vertex_index_Input:ptr<__in, u32, read>
  #4 var[@builtin(position)] null -> %main_position_Output:ptr<__out, vec4<f32>, write>
  #5 var[@builtin(__point_size)] null -> %main___point_size_Output:ptr<__out, f32, write>
  #11 var[@builtin(position)] null -> %frag_position_Input:ptr<__in, vec4<f32>, read>
function @main_inner(%vi:u32) -> vec4<f32>:
  #0 construct -> %0:vec4<f32>
  #1 return @main_inner, %0
function @frag_inner(%pos:vec4<f32>) -> void:
  #2 return @frag_inner
function @main() -> void [vertex]:
  #6 load %main_vertex_index_Input -> %6:u32
  #7 call @main_inner, %6 -> %7:vec4<f32>
  #8 store %main_position_Output, %7
  #9 store %main___point_size_Output, 1.0f
  #10 return @main
function @frag() -> void [fragment]:
  #12 load %frag_position_Input -> %12:vec4<f32>
  #13 call @frag_inner, %12 -> %13:void
  #14 return @frag
)");
    // An integer builtin input of a vertex shader is not made flat.
    EXPECT_FALSE(VarNamed("main_vertex_index_Input")->Attributes().interpolation);
}

TEST_F(SpirvShaderIOTest, EntryPointWithoutIOIsNotWrapped) {
    // Switched on to show that a compute entry point gets no point-size output and so still counts
    // as having no inputs or outputs.
    point_size = true;
    Function* fn = b.Function("main", void_(), Stage::kCompute);
    fn->SetWorkgroupSize(U(1), U(1), U(1));
    b.Append(fn->Block(), [&] { b.Return(fn); });
    // Taken before Run(), which changes the module in place. Equal text afterwards means that no
    // inner function was split off and nothing was renumbered.
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// The bool parameter becomes f16_io_as_f32, so one test body covers both settings.
class SpirvShaderIOF16Test : public SpirvShaderIOTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(SpirvShaderIOF16Test, F16IO) {
    f16_io_as_f32 = GetParam();
    Function* fn = b.Function("main", f16(), Stage::kFragment);
    fn->SetReturnAttributes(Location(0));
    // The input is a vector and the output a scalar, so the conversion is exercised for both
    // shapes.
    auto* in = Param(fn, "in", Ty().vec3(f16()), Location(1));
    b.Append(fn->Block(), [&] { b.Return(fn, b.Access(f16(), in, 0u)); });
    // With the option on, the variables are f32, the input is converted to f16 after its load and
    // the result back to f32 before its store. The inner function keeps its f16 signature either
    // way. The two converts are the whole difference in length: the return is #9 here and #7 in
    // the other dump.
    std::string expected = GetParam() ? R"(root:
  #2 var[@location(1)] null -> %main_loc1_Input:ptr<__in, vec3<f32>, read>
  #3 var[@location(0)] null -> %main_loc0_Output:ptr<__out, f32, write>
function @main_inner(%in:vec3<f16>) -> f16:
  #0 access %in, 0u -> %0:f16
  #1 return @main_inner, %0
function @main() -> void [fragment]:
  #4 load %main_loc1_Input -> %4:vec3<f32>
  #5 convert %4 -> %5:vec3<f16>
  #6 call @main_inner, %5 -> %6:f16
  #7 convert %6 -> %7:f32
  #8 store %main_loc0_Output, %7
  #9 return @main
)"
                                      : R"(root:
  #2 var[@location(1)] null -> %main_loc1_Input:ptr<__in, vec3<f16>, read>
  #3 var[@location(0)] null -> %main_loc0_Output:ptr<__out, f16, write>
function @main_inner(%in:vec3<f16>) -> f16:
  #0 access %in, 0u -> %0:f16
  #1 return @main_inner, %0
function @main() -> void [fragment]:
  #4 load %main_loc1_Input -> %4:vec3<f16>
  #5 call @main_inner, %4 -> %5:f16
  #6 store %main_loc0_Output, %5
  #7 return @main
)";
    EXPECT_EQ(Run(), expected);
}

// Bool() supplies false and true, and the lambda turns them into readable test name suffixes.
INSTANTIATE_TEST_SUITE_P(Options, SpirvShaderIOF16Test, ::testing::Bool(), [](const auto& info) {
    return info.param ? "AsF32" : "AsF16";
});

}  // namespace
}  // namespace lumo::spirv::writer::raise
