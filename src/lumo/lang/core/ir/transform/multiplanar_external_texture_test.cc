// Tests of core.MultiplanarExternalTexture: module in, dump out.
#include "lumo/lang/core/ir/transform/multiplanar_external_texture.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"

namespace lumo::core::ir::transform {
namespace {

// Builds small IR modules, runs the pass over them and compares the whole dump, selected
// structures or the failure text with what is expected. A test declares its textures with
// Texture(), writes functions with the builder and hands Run() the Options() for the same binding
// points. The dumps are compared literally, and their numbers follow the order in which
// instructions are created, so they pin the order in which the pass works as well as its result.
// FindStruct() covers types, which the dump does not declare.
class MultiplanarExternalTextureTest : public IRTest {
  protected:
    const core::type::Type* ext() { return Ty().Get<core::type::ExternalTexture>(); }
    const core::type::Type* vec2u() { return Ty().vec2(u32()); }
    const core::type::Type* vec2i() { return Ty().vec2(i32()); }
    const core::type::Type* vec2f() { return Ty().vec2(f32()); }
    const core::type::Type* sampler() {
        return Ty().Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
    }

    /// A module-scope texture_external @p name at (@p group, @p binding).
    Var* Texture(const char* name, uint32_t group, uint32_t binding) {
        Var* v = nullptr;
        b.Append(mod.root_block, [&] {
            // A null name gives an unnamed variable, which dumps as a bare number such as %8; this
            // is how a test can check that the replacements stay unnamed too.
            v = name != nullptr ? b.Var(name, ptr(AddressSpace::kHandle, ext()))
                                : b.Var(ptr(AddressSpace::kHandle, ext()));
            // The pass looks up its options by this binding point, so a test has to pass the same
            // two numbers to Options() unless it wants the missing-entry failure.
            v->SetBindingPoint(group, binding);
        });
        return v;
    }

    /// Options binding (g, b)'s plane 1 at (g, b + 1) and its parameters at (g, b + 2).
    static ExternalTextureOptions Options(std::initializer_list<BindingPoint> textures) {
        ExternalTextureOptions options;
        for (const BindingPoint& bp : textures) {
            // For (1, 2) this gives plane 1 at (1, 3) and the parameters at (1, 4). One texture
            // therefore takes three consecutive bindings, and a second one in the same group must
            // start at least three further on.
            options.bindings[bp] = {{bp.group, bp.binding + 1}, {bp.group, bp.binding + 2}};
        }
        return options;
    }

    Result<SuccessType> Run(const ExternalTextureOptions& options) {
        auto result = MultiplanarExternalTexture(mod, options);
        // Runs before the result is handed back and also after a failed pass, so a test that goes
        // through Run() has its use lists checked on both paths.
        ExpectUsesExact(mod);
        return result;
    }

    const core::type::Struct* FindStruct(std::string_view name) {
        // Searches the types held by the type manager, not those the module's instructions
        // mention, so a structure that was created and then left unused is still found.
        for (const core::type::Type* t : Ty().Types()) {
            auto* s = t->As<core::type::Struct>();
            // As() yields null for a type that is not a structure, so the null test has to come
            // before the name is read.
            if (s != nullptr && s->Name().Name() == name) {
                return s;
            }
        }
        return nullptr;
    }
};

// One variable used by all three builtins: the variable becomes three, dimensions become
// arithmetic, load and sample become helper calls (signed coordinates converted), and the helpers
// and their structures are generated once, in the order of first need.
TEST_F(MultiplanarExternalTextureTest, VariableAndBuiltinsAreRewritten) {
    Var* t = Texture("t", 1, 2);
    Function* fn = b.Function("f", vec4f());
    auto* s = b.FunctionParam("s", sampler());
    // The load helper takes vec2<u32> coordinates, so this signed parameter is what brings the
    // convert (#16) into the expected dump.
    auto* ic = b.FunctionParam("ic", vec2i());
    fn->SetParams({s, ic});
    b.Append(fn->Block(), [&] {
        // One load feeds all three builtins, so the dump has a single group of replacement loads
        // (#11 to #13) whose results are shared by the arithmetic and both helper calls.
        auto* tex = b.Load(t);
        // Becomes member 12 (apparentSize) plus one, so the block holds the size less one: (639,
        // 479) stands for a 640 by 480 texture. The load helper uses the same member unchanged as
        // the largest valid coordinate, where min turns (700, 10) into (639, 10).
        b.Let("d", b.Call(vec2u(), core::BuiltinFn::kTextureDimensions, tex));
        // In the helper the clamped coordinate goes through loadTransform, is rounded and
        // addresses plane 0. For plane 1 the rounded value is first multiplied by
        // plane1CoordFactor and then truncated by the conversion to u32: with a factor of (0.5,
        // 0.5), texel (5, 3) becomes (2.5, 1.5) and then (2, 1). Plane 1 is read only when
        // numPlanes is not 1.
        b.Let("l", b.Call(vec4f(), core::BuiltinFn::kTextureLoad, tex, ic));
        // In the helper both planes are sampled at level 0 with one transformed coordinate,
        // clamped separately to the rectangle of the plane being read. With one plane, colour and
        // alpha come straight from the sample; otherwise the first channel of plane 0 and two
        // channels of plane 1 go through the YUV matrix and alpha is 1. The gamma and gamut steps
        // follow only when doYuvToRgbConversionOnly is 0.
        auto* c = b.Call(vec4f(), core::BuiltinFn::kTextureSampleBaseClampToEdge, tex, s,
                         b.Splat(vec2f(), core::f32(0.5f)));
        b.Return(fn, c);
    });
    ASSERT_EQ(Run(Options({{1, 2}})), Success);
    // Numbers count from 0 in order of creation. The input took #0 to #7, so the lets and the
    // return keep #3, #5 and #7 while new instructions start at #8. The load helper's body (#17 to
    // #77) is complete before its call #78 is made, and the gamma helper (#49 to #70) is built in
    // the middle of it, at the first call that needs it. The sample helper (#79 to #115) calls
    // that same gamma function again instead of making another.
    EXPECT_EQ(Str(), R"(root:
  #8 var[@binding(1, 2)] null -> %t_plane0:ptr<handle, texture_2d<f32>, read>
  #9 var[@binding(1, 3)] null -> %t_plane1:ptr<handle, texture_2d<f32>, read>
  #10 var[@binding(1, 4)] null -> %t_params:ptr<uniform, lumo_ExternalTextureParams, read>
function @f(%s:sampler, %ic:vec2<i32>) -> vec4<f32>:
  #11 load %t_plane0 -> %11:texture_2d<f32>
  #12 load %t_plane1 -> %12:texture_2d<f32>
  #13 load %t_params -> %13:lumo_ExternalTextureParams
  #14 access %13, 12u -> %14:vec2<u32>
  #15 binary[+] %14, vec2<u32>(1u, 1u) -> %15:vec2<u32>
  #3 let %15 -> %d:vec2<u32>
  #16 convert %ic -> %16:vec2<u32>
  #78 call @lumo_TextureLoadExternal, %11, %12, %13, %16 -> %78:vec4<f32>
  #5 let %78 -> %l:vec4<f32>
  #116 call @lumo_TextureSampleExternal, %11, %12, %13, %s, vec2<f32>(0.5f, 0.5f) -> %116:vec4<f32>
  #7 return @f, %116
function @lumo_TextureLoadExternal(%plane_0:texture_2d<f32>, %plane_1:texture_2d<f32>, %params:lumo_ExternalTextureParams, %coords:vec2<u32>) -> vec4<f32>:
  #17 access %params, 1u -> %17:u32
  #18 access %params, 2u -> %18:mat3x4<f32>
  #19 access %params, 7u -> %19:mat3x2<f32>
  #20 access %params, 12u -> %20:vec2<u32>
  #21 access %params, 13u -> %21:vec2<f32>
  #22 min %coords, %20 -> %22:vec2<u32>
  #23 convert %22 -> %23:vec2<f32>
  #24 construct %23, 1.0f -> %24:vec3<f32>
  #25 binary[*] %19, %24 -> %25:vec2<f32>
  #26 round %25 -> %26:vec2<f32>
  #27 convert %26 -> %27:vec2<u32>
  #28 access %params, 0u -> %28:u32
  #29 binary[==] %28, 1u -> %29:bool
  #30 if %29 -> %30.0:vec3<f32>, %30.1:f32
    true:
      #31 textureLoad %plane_0, %27, 0u -> %31:vec4<f32>
      #32 swizzle[0, 1, 2] %31 -> %32:vec3<f32>
      #33 access %31, 3u -> %33:f32
      #34 exit_if %32, %33
    false:
      #35 textureLoad %plane_0, %27, 0u -> %35:vec4<f32>
      #36 access %35, 0u -> %36:f32
      #37 binary[*] %26, %21 -> %37:vec2<f32>
      #38 convert %37 -> %38:vec2<u32>
      #39 textureLoad %plane_1, %38, 0u -> %39:vec4<f32>
      #40 swizzle[0, 1] %39 -> %40:vec2<f32>
      #41 construct %36, %40, 1.0f -> %41:vec4<f32>
      #42 binary[*] %41, %18 -> %42:vec3<f32>
      #43 exit_if %42, 1.0f
  #44 binary[==] %17, 0u -> %44:bool
  #45 if %44 -> %45:vec3<f32>
    true:
      #46 access %params, 3u -> %46:lumo_GammaTransferParams
      #47 access %params, 4u -> %47:lumo_GammaTransferParams
      #48 access %params, 5u -> %48:mat3x3<f32>
      #71 call @lumo_GammaCorrection, %30.0, %46 -> %71:vec3<f32>
      #72 binary[*] %48, %71 -> %72:vec3<f32>
      #73 call @lumo_GammaCorrection, %72, %47 -> %73:vec3<f32>
      #74 exit_if %73
    false:
      #75 exit_if %30.0
  #76 construct %45, %30.1 -> %76:vec4<f32>
  #77 return @lumo_TextureLoadExternal, %76
function @lumo_GammaCorrection(%v:vec3<f32>, %params:lumo_GammaTransferParams) -> vec3<f32>:
  #49 access %params, 0u -> %49:f32
  #50 access %params, 1u -> %50:f32
  #51 access %params, 2u -> %51:f32
  #52 access %params, 3u -> %52:f32
  #53 access %params, 4u -> %53:f32
  #54 access %params, 5u -> %54:f32
  #55 access %params, 6u -> %55:f32
  #56 construct %49 -> %56:vec3<f32>
  #57 construct %53 -> %57:vec3<f32>
  #58 abs %v -> %58:vec3<f32>
  #59 sign %v -> %59:vec3<f32>
  #60 binary[<] %58, %57 -> %60:vec3<bool>
  #61 binary[*] %52, %58 -> %61:vec3<f32>
  #62 binary[+] %61, %55 -> %62:vec3<f32>
  #63 binary[*] %59, %62 -> %63:vec3<f32>
  #64 binary[*] %50, %58 -> %64:vec3<f32>
  #65 binary[+] %64, %51 -> %65:vec3<f32>
  #66 pow %65, %56 -> %66:vec3<f32>
  #67 binary[+] %66, %54 -> %67:vec3<f32>
  #68 binary[*] %59, %67 -> %68:vec3<f32>
  #69 select %68, %63, %60 -> %69:vec3<f32>
  #70 return @lumo_GammaCorrection, %69
function @lumo_TextureSampleExternal(%plane_0:texture_2d<f32>, %plane_1:texture_2d<f32>, %params:lumo_ExternalTextureParams, %lumo_sampler:sampler, %coords:vec2<f32>) -> vec4<f32>:
  #79 access %params, 1u -> %79:u32
  #80 access %params, 2u -> %80:mat3x4<f32>
  #81 access %params, 6u -> %81:mat3x2<f32>
  #82 access %params, 8u -> %82:vec2<f32>
  #83 access %params, 9u -> %83:vec2<f32>
  #84 access %params, 10u -> %84:vec2<f32>
  #85 access %params, 11u -> %85:vec2<f32>
  #86 construct %coords, 1.0f -> %86:vec3<f32>
  #87 binary[*] %81, %86 -> %87:vec2<f32>
  #88 clamp %87, %82, %83 -> %88:vec2<f32>
  #89 access %params, 0u -> %89:u32
  #90 binary[==] %89, 1u -> %90:bool
  #91 if %90 -> %91.0:vec3<f32>, %91.1:f32
    true:
      #92 textureSampleLevel %plane_0, %lumo_sampler, %88, 0.0f -> %92:vec4<f32>
      #93 swizzle[0, 1, 2] %92 -> %93:vec3<f32>
      #94 access %92, 3u -> %94:f32
      #95 exit_if %93, %94
    false:
      #96 textureSampleLevel %plane_0, %lumo_sampler, %88, 0.0f -> %96:vec4<f32>
      #97 access %96, 0u -> %97:f32
      #98 clamp %87, %84, %85 -> %98:vec2<f32>
      #99 textureSampleLevel %plane_1, %lumo_sampler, %98, 0.0f -> %99:vec4<f32>
      #100 swizzle[0, 1] %99 -> %100:vec2<f32>
      #101 construct %97, %100, 1.0f -> %101:vec4<f32>
      #102 binary[*] %101, %80 -> %102:vec3<f32>
      #103 exit_if %102, 1.0f
  #104 binary[==] %79, 0u -> %104:bool
  #105 if %104 -> %105:vec3<f32>
    true:
      #106 access %params, 3u -> %106:lumo_GammaTransferParams
      #107 access %params, 4u -> %107:lumo_GammaTransferParams
      #108 access %params, 5u -> %108:mat3x3<f32>
      #109 call @lumo_GammaCorrection, %91.0, %106 -> %109:vec3<f32>
      #110 binary[*] %108, %109 -> %110:vec3<f32>
      #111 call @lumo_GammaCorrection, %110, %107 -> %111:vec3<f32>
      #112 exit_if %111
    false:
      #113 exit_if %91.0
  #114 construct %105, %91.1 -> %114:vec4<f32>
  #115 return @lumo_TextureSampleExternal, %114
)");
}

// The parameter block is the 272-byte layout that the host writes for an external texture.
TEST_F(MultiplanarExternalTextureTest, ParameterStructuresHaveTheHostLayout) {
    Var* t = Texture("t", 0, 0);
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        // A dimensions query is enough to bring in the parameter block, because replacing the
        // variable needs it, while the query itself turns into plain arithmetic.
        b.Let("d", b.Call(vec2u(), core::BuiltinFn::kTextureDimensions, b.Load(t)));
        b.Return(fn);
    });
    ASSERT_EQ(Run(Options({{0, 0}})), Success);
    const core::type::Struct* params = FindStruct("lumo_ExternalTextureParams");
    ASSERT_NE(params, nullptr);
    // The gaps come from alignment. The two u32 members end at 8, and the first matrix has 16-byte
    // columns, so it starts at 16 and ends at 16 + 3 * 16 = 64. Two 32-byte gamma blocks reach
    // 128, and the mat3x3, its columns padded to 16 bytes, reaches 176. The two mat3x2 take 24
    // bytes each, up to 224, and six 8-byte vectors fill the rest up to 272.
    const std::pair<const char*, uint32_t> expected[] = {
        {"numPlanes", 0},
        {"doYuvToRgbConversionOnly", 4},
        {"yuvToRgbConversionMatrix", 16},
        {"gammaDecodeParams", 64},
        {"gammaEncodeParams", 96},
        {"gamutConversionMatrix", 128},
        {"sampleTransform", 176},
        {"loadTransform", 200},
        {"samplePlane0RectMin", 224},
        {"samplePlane0RectMax", 232},
        {"samplePlane1RectMin", 240},
        {"samplePlane1RectMax", 248},
        {"apparentSize", 256},
        {"plane1CoordFactor", 264},
    };
    // Has to stop the test on a mismatch, because the loop below indexes the members by the length
    // of the expected table.
    ASSERT_EQ(params->Members().Length(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(params->Members()[i]->Name().Name(), expected[i].first);
        EXPECT_EQ(params->Members()[i]->Offset(), expected[i].second) << expected[i].first;
    }
    // The last member ends at 264 + 8 = 272, which is already 17 * 16, so the 16-byte alignment
    // adds no tail padding.
    EXPECT_EQ(params->Size(), 272u);
    EXPECT_EQ(params->Align(), 16u);
    const core::type::Struct* gamma = FindStruct("lumo_GammaTransferParams");
    ASSERT_NE(gamma, nullptr);
    // The gamma helper reads members 0 to 6, seven f32 values that end at byte 28. The eighth
    // fills the structure up to 32 bytes, a multiple of 16, so that two of them can follow each
    // other in the uniform block at 64 and 96.
    ASSERT_EQ(gamma->Members().Length(), 8u);
    EXPECT_EQ(gamma->Members()[7]->Name().Name(), "padding");
    EXPECT_EQ(gamma->Members()[7]->Offset(), 28u);
    EXPECT_EQ(gamma->Size(), 32u);
    // Only dimensions were queried: no helper function.
    EXPECT_EQ(mod.functions.Length(), 1u);
}

TEST_F(MultiplanarExternalTextureTest, ModuleWithoutExternalTexturesIsUnchanged) {
    b.Append(mod.root_block, [&] {
        // This is the very type that the planes of an external texture receive, also in the handle
        // address space, so the test shows that the pass picks variables by texture_external
        // alone.
        auto* v = b.Var("tex", ptr(AddressSpace::kHandle,
                                   Ty().sampled_texture(core::type::TextureDimension::k2d, f32())));
        v->SetBindingPoint(0, 0);
    });
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] { b.Return(fn); });
    const std::string before = Str();
    // Empty options are accepted here, since an entry is demanded only for a texture_external
    // variable.
    ASSERT_EQ(Run(ExternalTextureOptions{}), Success);
    EXPECT_EQ(Str(), before);
    // The dump lists no structure declarations, so equal dumps alone would not reveal structures
    // that were created and never used.
    EXPECT_EQ(FindStruct("lumo_ExternalTextureParams"), nullptr);
    EXPECT_EQ(FindStruct("lumo_GammaTransferParams"), nullptr);
}

// Loads only: the load helper and then the gamma helper, made once for two textures and three
// loads; unsigned coordinates are passed as they are.
TEST_F(MultiplanarExternalTextureTest, HelpersAreMadeOnceInOrderOfNeed) {
    Var* t = Texture("t", 0, 0);
    // Texture t occupies bindings 0 to 2 and u occupies 5 to 7, so their derived bindings do not
    // overlap.
    Var* u = Texture("u", 0, 5);
    Function* fn = b.Function("f", void_());
    auto* uc = b.FunctionParam("uc", vec2u());
    fn->SetParams({uc});
    b.Append(fn->Block(), [&] {
        // Every builtin in this test has a load of its own. The pass replaces each load
        // separately, so the two loads of t give two groups of three (#15 to #17 and #80 to #82)
        // and are not merged.
        b.Let("a", b.Call(vec4f(), core::BuiltinFn::kTextureLoad, b.Load(t), uc));
        b.Let("b", b.Call(vec4f(), core::BuiltinFn::kTextureLoad, b.Load(t), uc));
        b.Let("c", b.Call(vec4f(), core::BuiltinFn::kTextureLoad, b.Load(u), uc));
        b.Return(fn);
    });
    ASSERT_EQ(Run(Options({{0, 0}, {0, 5}})), Success);
    ASSERT_EQ(mod.functions.Length(), 3u);
    // The load helper comes first although it calls the other one: it is already in the function
    // list when building its body asks for the gamma helper.
    EXPECT_EQ(mod.GetName(mod.functions[1]).Name(), "lumo_TextureLoadExternal");
    // This helper works on abs(v) and multiplies the sign back in, so -0.25 maps to the negative
    // of the result for 0.25. It chooses between a linear and a power curve per component, by
    // comparing the magnitude with member 4.
    EXPECT_EQ(mod.GetName(mod.functions[2]).Name(), "lumo_GammaCorrection");
    const std::string dump = Str();
    // Cuts the dump off before the helper bodies. The numbers show that t is finished, with both
    // of its loads, before the variables of u (#84 to #86) are made. The 61 helper instructions
    // fill the gap from #18 to #78 once; the later calls #83 and #90 directly follow their loads.
    EXPECT_EQ(dump.substr(0, dump.find("function @lumo_TextureLoadExternal")), R"(root:
  #12 var[@binding(0, 0)] null -> %t_plane0:ptr<handle, texture_2d<f32>, read>
  #13 var[@binding(0, 1)] null -> %t_plane1:ptr<handle, texture_2d<f32>, read>
  #14 var[@binding(0, 2)] null -> %t_params:ptr<uniform, lumo_ExternalTextureParams, read>
  #84 var[@binding(0, 5)] null -> %u_plane0:ptr<handle, texture_2d<f32>, read>
  #85 var[@binding(0, 6)] null -> %u_plane1:ptr<handle, texture_2d<f32>, read>
  #86 var[@binding(0, 7)] null -> %u_params:ptr<uniform, lumo_ExternalTextureParams, read>
function @f(%uc:vec2<u32>) -> void:
  #15 load %t_plane0 -> %15:texture_2d<f32>
  #16 load %t_plane1 -> %16:texture_2d<f32>
  #17 load %t_params -> %17:lumo_ExternalTextureParams
  #79 call @lumo_TextureLoadExternal, %15, %16, %17, %uc -> %79:vec4<f32>
  #4 let %79 -> %a:vec4<f32>
  #80 load %t_plane0 -> %80:texture_2d<f32>
  #81 load %t_plane1 -> %81:texture_2d<f32>
  #82 load %t_params -> %82:lumo_ExternalTextureParams
  #83 call @lumo_TextureLoadExternal, %80, %81, %82, %uc -> %83:vec4<f32>
  #7 let %83 -> %b:vec4<f32>
  #87 load %u_plane0 -> %87:texture_2d<f32>
  #88 load %u_plane1 -> %88:texture_2d<f32>
  #89 load %u_params -> %89:lumo_ExternalTextureParams
  #90 call @lumo_TextureLoadExternal, %87, %88, %89, %uc -> %90:vec4<f32>
  #10 let %90 -> %c:vec4<f32>
  #11 return @f
)");
}

// A texture_external parameter becomes three parameters in its place; every call passes the three
// values in the same place (twice when the texture is passed twice), and a function nobody calls
// is rewritten too. Unnamed values give unnamed replacements.
TEST_F(MultiplanarExternalTextureTest, ParametersAreExpandedInPlace) {
    Var* t = Texture(nullptr, 0, 0);
    Function* g = b.Function("g", vec2u());
    // An ordinary parameter in front shows that positions are kept: x stays at index 0, a becomes
    // indices 1 to 3 and c becomes 4 to 6.
    auto* x = b.FunctionParam("x", i32());
    auto* a = b.FunctionParam("a", ext());
    // Without a name, the replacements dump by their index in the new list, as %param4 to %param6.
    auto* c = b.FunctionParam(ext());
    g->SetParams({x, a, c});
    b.Append(g->Block(),
             [&] { b.Return(g, b.Call(vec2u(), core::BuiltinFn::kTextureDimensions, c)); });
    Function* h = b.Function("h", void_());
    auto* y = b.FunctionParam("y", ext());
    h->SetParams({y});
    b.Append(h->Block(), [&] { b.Return(h); });
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        auto* tex = b.Load(t);
        // The argument list grows from three to seven in step with the parameters of g, and the
        // call keeps its number #5 because it is changed in place. The loads that replace tex are
        // #11 to #13 and the arithmetic in g starts at #14, so variables are rewritten before
        // parameters.
        b.Let("r", b.Call(vec2u(), g, I(1), tex, tex));
        b.Return(fn);
    });
    ASSERT_EQ(Run(Options({{0, 0}})), Success);
    EXPECT_EQ(Str(), R"(root:
  #8 var[@binding(0, 0)] null -> %8:ptr<handle, texture_2d<f32>, read>
  #9 var[@binding(0, 1)] null -> %9:ptr<handle, texture_2d<f32>, read>
  #10 var[@binding(0, 2)] null -> %10:ptr<uniform, lumo_ExternalTextureParams, read>
function @g(%x:i32, %a_plane0:texture_2d<f32>, %a_plane1:texture_2d<f32>, %a_params:lumo_ExternalTextureParams, %param4:texture_2d<f32>, %param5:texture_2d<f32>, %param6:lumo_ExternalTextureParams) -> vec2<u32>:
  #14 access %param6, 12u -> %14:vec2<u32>
  #15 binary[+] %14, vec2<u32>(1u, 1u) -> %15:vec2<u32>
  #2 return @g, %15
function @h(%y_plane0:texture_2d<f32>, %y_plane1:texture_2d<f32>, %y_params:lumo_ExternalTextureParams) -> void:
  #3 return @h
function @f() -> void:
  #11 load %8 -> %11:texture_2d<f32>
  #12 load %9 -> %12:texture_2d<f32>
  #13 load %10 -> %13:lumo_ExternalTextureParams
  #5 call @g, 1i, %11, %12, %13, %11, %12, %13 -> %5:vec2<u32>
  #6 let %5 -> %r:vec2<u32>
  #7 return @f
)");
}

// A missing binding entry fails before anything is rewritten, even when an earlier texture has
// its entry, so the module is never left half rewritten.
TEST_F(MultiplanarExternalTextureTest, MissingBindingFailsWithModuleUnchanged) {
    // The texture that does have an entry is declared first, so a pass that checked each variable
    // only on reaching it would already have rewritten t when it failed on u.
    Var* t = Texture("t", 0, 0);
    Var* u = Texture("u", 3, 7);
    Function* fn = b.Function("f", void_());
    auto* uc = b.FunctionParam("uc", vec2u());
    fn->SetParams({uc});
    b.Append(fn->Block(), [&] {
        b.Let("a", b.Call(vec4f(), core::BuiltinFn::kTextureLoad, b.Load(t), uc));
        b.Let("c", b.Call(vec2u(), core::BuiltinFn::kTextureDimensions, b.Load(u)));
        b.Return(fn);
    });
    const std::string before = Str();
    auto result = Run(Options({{0, 0}}));
    ASSERT_FALSE(result == Success);
    // Stops the test unless there is exactly one diagnostic, which also makes it valid to
    // dereference begin() below.
    ASSERT_EQ(result.Failure().diagnostics.Count(), 1u);
    EXPECT_EQ(result.Failure().diagnostics.begin()->message.Plain(),
              "ExternalTextureOptions missing binding entry for [group: 3, binding: 7]");
    EXPECT_EQ(Str(), before);
    // The failure has to come before the parameter structure is created, since the type manager
    // would keep it even with the module's instructions untouched.
    EXPECT_EQ(FindStruct("lumo_ExternalTextureParams"), nullptr);
}

// Only the three builtins WGSL allows on texture_external can be rewritten; anything else is a
// broken precondition of the pass.
TEST_F(MultiplanarExternalTextureTest, UnhandledBuiltinIsAnInternalError) {
    Var* t = Texture("t", 0, 0);
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        // Neither a dimensions query nor a load nor a clamped sample, so there is no rewrite for
        // this call.
        b.Let("n", b.Call(u32(), core::BuiltinFn::kTextureNumLevels, b.Load(t)));
        b.Return(fn);
    });
    // The binding entry is present, so the missing-entry failure cannot come first. The death test
    // runs the pass in a child process, where the abort ends only that process, and it calls the
    // pass directly because no result ever comes back to check.
    EXPECT_DEATH((void)MultiplanarExternalTexture(mod, Options({{0, 0}})),
                 Literally("unhandled texture_external builtin call: textureNumLevels"));
}

}  // namespace
}  // namespace lumo::core::ir::transform
