// Tests of hlsl.BuiltinPolyfill's texture rewrites: sampling and gather become texture methods,
// queries GetDimensions into a variable, loads Load and stores the dialect's textureStore.
#include <functional>
#include <string>
#include <vector>

#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_test_helper.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::BuiltinFn;
using core::ir::FunctionParam;
using core::type::TextureDimension;

// Fixture for comparing the pass's whole output as text. A test declares its textures and samplers
// with Handle, builds one function whose lets name each call's result, then matches RunPass's dump
// of the module. The order of Handle calls, loads and builtin calls decides the ids in that dump,
// so moving a line in a test body also changes its expected text.
class BuiltinPolyfillTextureTest : public BuiltinPolyfillTest {
  protected:
    /// A handle variable @p name of @p type at group 0, the next free binding.
    core::ir::Var* Handle(const char* name, const core::type::Type* type) {
        // The variable holds a pointer in the handle address space, so a test has to load it
        // before a builtin can take the texture or sampler itself.
        auto* var = b.Var(name, Ty().ptr(core::AddressSpace::kHandle, type));
        // The post-increment gives the first handle binding 0, the second binding 1 and so on,
        // which keeps the binding points of one module distinct without each test choosing them.
        var->SetBindingPoint(0, next_binding_++);
        // Appending to the root block puts the variable at module scope, ahead of the function, so
        // the handles take ids #0, #1, ... in the order they are declared.
        mod.root_block->Append(var);
        return var;
    }

    /// Loads of @p texture and then @p sampler, for a call's arguments: as two arguments of one
    /// call the loads would be made in the order the compiler evaluates arguments in, which C++
    /// leaves open, and the expected instruction order would depend on the compiler.
    Vector<core::ir::Value*, 4> LoadPair(core::ir::Var* texture, core::ir::Var* sampler) {
        // The call builder takes this vector as one argument and spreads it into the call's
        // argument list, so the values after it become arguments 2, 3 and so on, the positions
        // SamplingArgs reads.
        Vector<core::ir::Value*, 4> loads;
        // The texture goes first because the rewrites read it from argument 0 and the sampler from
        // argument 1; it also gets the lower id of the two loads.
        loads.Push(b.Load(texture)->Result());
        loads.Push(b.Load(sampler)->Result());
        return loads;
    }

    const core::type::Type* vec2f() { return vec(f32(), 2); }
    const core::type::Type* vec2i() { return vec(i32(), 2); }
    const core::type::Type* vec2u() { return vec(u32(), 2); }

    // GoogleTest makes a new fixture object for each test, so the count starts again at 0 and
    // every expected dump begins with binding (0, 0).
    uint32_t next_binding_ = 0;
};

// Covers both exits of State::TextureSample. Each call has three arguments, so SamplingArgs
// returns the sampler and the coordinates, and no offset follows because next is 3 and the
// argument count is 3 as well.
TEST_F(BuiltinPolyfillTextureTest, SampleOfADepthTextureIsSwizzledToItsFirstComponent) {
    // Sample returns four components whatever the texture; a depth texture's f32 result is the
    // swizzle's, a colour texture's the method call's own.
    auto* depth = Handle("d", Ty().depth_texture(TextureDimension::k2d));
    auto* colour = Handle("c", Ty().sampled_texture(TextureDimension::k2d, f32()));
    auto* smp = Handle("s", Sampler());
    Fn({{"uv", vec2f()}}, [&](VectorRef<FunctionParam*> p) {
        // The f32 result type is required here: for a depth texture the rewrite asserts it before
        // it makes the vec4<f32> sample and moves this result onto the swizzle.
        b.Let("a", b.Call(f32(), BuiltinFn::kTextureSample, LoadPair(depth, smp), p[0]));
        b.Let("c", b.Call(vec4f(), BuiltinFn::kTextureSample, LoadPair(colour, smp), p[0]));
    });
    // Ids are given in creation order. The test builds #0 to #11; the two sample calls were #5 and
    // #9, which are gone, and the pass's instructions start at #12. The lets keep #6 and #10
    // because only the producer of their operand changed. One more instruction made by the pass
    // would shift the ids after it.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var[@binding(0, 0)] null -> %d:ptr<handle, texture_depth_2d, read>
  #1 var[@binding(0, 1)] null -> %c:ptr<handle, texture_2d<f32>, read>
  #2 var[@binding(0, 2)] null -> %s:ptr<handle, sampler, read>
function @f(%uv:vec2<f32>) -> void:
  #3 load %d -> %3:texture_depth_2d
  #4 load %s -> %4:sampler
  #12 Sample %3, %4, %uv -> %12:vec4<f32>
  #13 swizzle[0] %12 -> %13:f32
  #6 let %13 -> %a:f32
  #7 load %c -> %7:texture_2d<f32>
  #8 load %s -> %8:sampler
  #14 Sample %7, %8, %uv -> %14:vec4<f32>
  #10 let %14 -> %c:vec4<f32>
  #11 return @f
)");
}

// Covers the level_to_f32 path of SamplingArgs, which converts just the last fixed argument. For
// the 2d array that is argument 4, after the layer; for the 3d texture, which has no layer, it is
// argument 3.
TEST_F(BuiltinPolyfillTextureTest, SampleLevelTakesAFloatLevel) {
    // A depth texture's i32 level is converted (and its result swizzled); an f32 level is kept.
    auto* depth = Handle("d", Ty().depth_texture(TextureDimension::k2dArray));
    // A 3d texture passes here because SampleLevel uses SampleDims::kNo1d; under kNo1dOr3d, which
    // the comparison builtins use, the same dimension is unreachable.
    auto* colour = Handle("c", Ty().sampled_texture(TextureDimension::k3d, f32()));
    auto* smp = Handle("s", Sampler());
    Fn({{"uv", vec2f()}, {"l", i32()}, {"uvw", vec(f32(), 3)}}, [&](VectorRef<FunctionParam*> p) {
        // The layer is the constant 1u and the level the i32 parameter, so the two conversions can
        // be told apart in the output: one feeds the coordinates, the other is an argument of its
        // own.
        b.Let("a", b.Call(f32(), BuiltinFn::kTextureSampleLevel, LoadPair(depth, smp), p[0], U(1),
                          p[1]));
        // The level is already an f32, so ConvertIfNeeded hands it back and 2.5f shows up directly
        // as the operand of SampleLevel.
        b.Let("c", b.Call(vec4f(), BuiltinFn::kTextureSampleLevel, LoadPair(colour, smp), p[2],
                          F(2.5f)));
    });
    // The layer is converted (#12) and packed (#13) before the level is converted (#14), since
    // SamplingArgs deals with the coordinates before its loop over the fixed arguments. The
    // constant layer 1u still gets a convert instruction: PackArrayCoords calls the builder's
    // Convert whatever the index is, and the result is not folded.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var[@binding(0, 0)] null -> %d:ptr<handle, texture_depth_2d_array, read>
  #1 var[@binding(0, 1)] null -> %c:ptr<handle, texture_3d<f32>, read>
  #2 var[@binding(0, 2)] null -> %s:ptr<handle, sampler, read>
function @f(%uv:vec2<f32>, %l:i32, %uvw:vec3<f32>) -> void:
  #3 load %d -> %3:texture_depth_2d_array
  #4 load %s -> %4:sampler
  #12 convert 1u -> %12:f32
  #13 construct %uv, %12 -> %13:vec3<f32>
  #14 convert %l -> %14:f32
  #15 SampleLevel %3, %4, %13, %14 -> %15:vec4<f32>
  #16 swizzle[0] %15 -> %16:f32
  #6 let %16 -> %a:f32
  #7 load %c -> %7:texture_3d<f32>
  #8 load %s -> %8:sampler
  #17 SampleLevel %7, %8, %uvw, 2.5f -> %17:vec4<f32>
  #10 let %17 -> %c:vec4<f32>
  #11 return @f
)");
}

// Follows PackArrayCoords for both widths and for a signed and an unsigned layer. The two calls
// also show how SamplingArgs finds an offset: after the layer next is 4, so the five-argument call
// has one at argument 4 and the four-argument call has none.
TEST_F(BuiltinPolyfillTextureTest, ArrayIndexJoinsTheCoordinatesAsAFloat) {
    // 2d arrays take vec3<f32>(coords, f32(index)) and keep the offset after it; cube arrays
    // take vec4<f32>(coords, f32(index)).
    auto* arr = Handle("a", Ty().sampled_texture(TextureDimension::k2dArray, f32()));
    auto* cube = Handle("c", Ty().sampled_texture(TextureDimension::kCubeArray, f32()));
    auto* smp = Handle("s", Sampler());
    Fn({{"uv", vec2f()}, {"i", i32()}, {"dir", vec(f32(), 3)}, {"u", u32()}},
       [&](VectorRef<FunctionParam*> p) {
           // The offset has a negative component and stays a vec2<i32>; it is pushed as it is and
           // takes no part in the float conversion of the layer.
           b.Let("x", b.Call(vec4f(), BuiltinFn::kTextureSample, LoadPair(arr, smp), p[0], p[1],
                             Composite(vec2i(), core::i32(1), core::i32(-1))));
           // A cube direction already has three components, so the layer makes the coordinates a
           // vec4<f32>. With width 3, as for a 2d array, the construct would not have room for it.
           b.Let("y", b.Call(vec4f(), BuiltinFn::kTextureSample, LoadPair(cube, smp), p[2], p[3]));
       });
    // Each layer becomes a convert followed by a construct, placed after the loads and before the
    // Sample that uses them. The pass inserts at the call it replaces, so the operands are defined
    // before their use.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var[@binding(0, 0)] null -> %a:ptr<handle, texture_2d_array<f32>, read>
  #1 var[@binding(0, 1)] null -> %c:ptr<handle, texture_cube_array<f32>, read>
  #2 var[@binding(0, 2)] null -> %s:ptr<handle, sampler, read>
function @f(%uv:vec2<f32>, %i:i32, %dir:vec3<f32>, %u:u32) -> void:
  #3 load %a -> %3:texture_2d_array<f32>
  #4 load %s -> %4:sampler
  #12 convert %i -> %12:f32
  #13 construct %uv, %12 -> %13:vec3<f32>
  #14 Sample %3, %4, %13, vec2<i32>(1i, -1i) -> %14:vec4<f32>
  #6 let %14 -> %x:vec4<f32>
  #7 load %c -> %7:texture_cube_array<f32>
  #8 load %s -> %8:sampler
  #15 convert %u -> %15:f32
  #16 construct %dir, %15 -> %16:vec4<f32>
  #17 Sample %7, %8, %16 -> %17:vec4<f32>
  #10 let %17 -> %y:vec4<f32>
  #11 return @f
)");
}

// Covers the builtins with fixed arguments that need no conversion: one for bias and for the
// comparisons' reference value, two for the gradients. No swizzle is expected for the depth
// textures here, because TextureSampleCompare and TextureGatherCompare hand the call's result
// straight to the method.
TEST_F(BuiltinPolyfillTextureTest, BiasGradAndComparisonsPassTheirArgumentsOn) {
    // Bias and gradients are passed unchanged; textureSampleCompareLevel becomes
    // SampleCmpLevelZero, which has no level; the comparisons' f32 results are the calls' own.
    auto* colour = Handle("c", Ty().sampled_texture(TextureDimension::k2d, f32()));
    auto* depth = Handle("d", Ty().depth_texture(TextureDimension::k2d));
    // The cube array is used for the gather comparison, where the layer sits between the
    // coordinates and the reference value and so moves the reference to argument 4.
    auto* cube = Handle("e", Ty().depth_texture(TextureDimension::kCubeArray));
    auto* smp = Handle("s", Sampler());
    // A comparison sampler has its own type, apart from the plain sampler above, and each call
    // loads the kind its builtin takes.
    auto* cmp = Handle("k", ComparisonSampler());
    Fn({{"uv", vec2f()}, {"dir", vec(f32(), 3)}, {"i", u32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("bias",
              b.Call(vec4f(), BuiltinFn::kTextureSampleBias, LoadPair(colour, smp), p[0], F(0.5f)));
        // With two fixed arguments the gradients are arguments 3 and 4, which leaves next at 5.
        // The call has six arguments, so the last one is taken as the offset. A wrong count of
        // fixed arguments would drop the offset or push it in a gradient's place.
        b.Let("grad", b.Call(vec4f(), BuiltinFn::kTextureSampleGrad, LoadPair(colour, smp), p[0],
                             b.Zero(vec2f()), b.Zero(vec2f()),
                             Composite(vec2i(), core::i32(2), core::i32(3))));
        // The two comparison calls take the same arguments and go through the same method,
        // State::TextureSampleCompare, which gets the HLSL function as a parameter; only the
        // method name differs in the output.
        b.Let("cmp", b.Call(f32(), BuiltinFn::kTextureSampleCompare, LoadPair(depth, cmp), p[0],
                            F(0.25f)));
        b.Let("lvl", b.Call(f32(), BuiltinFn::kTextureSampleCompareLevel, LoadPair(depth, cmp),
                            p[0], F(0.25f)));
        // Arguments are texture, sampler, direction, layer, reference. The layer is packed into a
        // vec4<f32> and the reference follows it, while the result stays a four-component vector
        // as a gather returns one value per texel.
        b.Let("gcmp", b.Call(vec4f(), BuiltinFn::kTextureGatherCompare, LoadPair(cube, cmp), p[1],
                             p[2], F(0.75f)));
    });
    // The test's own instructions end at #25, so the rewrites start at #26. Just the cube array
    // call adds helper instructions (#30 and #31); the other four calls are replaced one for one.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var[@binding(0, 0)] null -> %c:ptr<handle, texture_2d<f32>, read>
  #1 var[@binding(0, 1)] null -> %d:ptr<handle, texture_depth_2d, read>
  #2 var[@binding(0, 2)] null -> %e:ptr<handle, texture_depth_cube_array, read>
  #3 var[@binding(0, 3)] null -> %s:ptr<handle, sampler, read>
  #4 var[@binding(0, 4)] null -> %k:ptr<handle, sampler_comparison, read>
function @f(%uv:vec2<f32>, %dir:vec3<f32>, %i:u32) -> void:
  #5 load %c -> %5:texture_2d<f32>
  #6 load %s -> %6:sampler
  #26 SampleBias %5, %6, %uv, 0.5f -> %26:vec4<f32>
  #8 let %26 -> %bias:vec4<f32>
  #9 load %c -> %9:texture_2d<f32>
  #10 load %s -> %10:sampler
  #27 SampleGrad %9, %10, %uv, vec2<f32>(0.0f, 0.0f), vec2<f32>(0.0f, 0.0f), vec2<i32>(2i, 3i) -> %27:vec4<f32>
  #12 let %27 -> %grad:vec4<f32>
  #13 load %d -> %13:texture_depth_2d
  #14 load %k -> %14:sampler_comparison
  #28 SampleCmp %13, %14, %uv, 0.25f -> %28:f32
  #16 let %28 -> %cmp:f32
  #17 load %d -> %17:texture_depth_2d
  #18 load %k -> %18:sampler_comparison
  #29 SampleCmpLevelZero %17, %18, %uv, 0.25f -> %29:f32
  #20 let %29 -> %lvl:f32
  #21 load %e -> %21:texture_depth_cube_array
  #22 load %k -> %22:sampler_comparison
  #30 convert %i -> %30:f32
  #31 construct %dir, %30 -> %31:vec4<f32>
  #32 GatherCmp %21, %22, %31, 0.75f -> %32:vec4<f32>
  #24 let %32 -> %gcmp:vec4<f32>
  #25 return @f
)");
}

// TextureGather does not use SamplingArgs, so its argument positions are checked here on their
// own. A component in front moves the texture from argument 0 to 1 and everything after it by one,
// which is why each offset index is one higher for a colour texture than for a depth texture.
TEST_F(BuiltinPolyfillTextureTest, GatherComponentPicksTheMethod) {
    // Component 2 gives GatherBlue and is not passed on; a depth texture has no component and
    // uses Gather. The offset is argument 4 of a 2d colour gather, 3 of a 2d depth gather, 5 of
    // a 2d-array colour gather and 4 of a 2d-array depth gather.
    auto* colour = Handle("c", Ty().sampled_texture(TextureDimension::k2d, u32()));
    // A cube gather leaves offset_index at 0, which the rewrite reads as having no offset,
    // whatever the argument count.
    auto* cube = Handle("e", Ty().depth_texture(TextureDimension::kCube));
    auto* depth = Handle("d", Ty().depth_texture(TextureDimension::k2d));
    auto* arr = Handle("a", Ty().sampled_texture(TextureDimension::k2dArray, f32()));
    auto* darr = Handle("b", Ty().depth_texture(TextureDimension::k2dArray));
    auto* smp = Handle("s", Sampler());
    Fn({{"uv", vec2f()}, {"dir", vec(f32(), 3)}, {"i", i32()}}, [&](VectorRef<FunctionParam*> p) {
        // One constant is shared by the four offset calls. Its components differ, so swapped
        // components would show up in the expected text.
        auto* off = Composite(vec2i(), core::i32(1), core::i32(2));
        // This call has four arguments and the offset of a 2d colour gather would be argument 4.
        // The bound check against the argument count fails, so no offset is pushed.
        b.Let("blue", b.Call(Ty().vec4(u32()), BuiltinFn::kTextureGather, U(2),
                             LoadPair(colour, smp), p[0]));
        b.Let("cube", b.Call(vec4f(), BuiltinFn::kTextureGather, LoadPair(cube, smp), p[1]));
        b.Let("depth_off",
              b.Call(vec4f(), BuiltinFn::kTextureGather, LoadPair(depth, smp), p[0], off));
        // The component is an i32 here and a u32 in the first call. The rewrite reads it as an
        // int64_t, so both constant types select a method: 2u gives GatherBlue and 3i gives
        // GatherAlpha.
        b.Let("alpha_off", b.Call(Ty().vec4(u32()), BuiltinFn::kTextureGather, I(3),
                                  LoadPair(colour, smp), p[0], off));
        // Arguments are component, texture, sampler, coordinates, layer, offset. With the texture
        // at 1 the layer is read from tex_index + 3 = 4, and the offset from 5, which is below the
        // count of 6.
        b.Let("arr_off", b.Call(vec4f(), BuiltinFn::kTextureGather, U(0), LoadPair(arr, smp), p[0],
                                p[2], off));
        // The same shape without a component: the texture is argument 0, the layer 3 and the
        // offset 4 of five arguments. Using the colour index 5 here would lose the offset without
        // an error.
        b.Let("darr_off",
              b.Call(vec4f(), BuiltinFn::kTextureGather, LoadPair(darr, smp), p[0], p[2], off));
    });
    // A u32 texture gathers a vec4<u32>, because the method call takes over the original call's
    // result and its type. None of the output lines carries the component number as an operand; it
    // is visible only in the method's name.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var[@binding(0, 0)] null -> %c:ptr<handle, texture_2d<u32>, read>
  #1 var[@binding(0, 1)] null -> %e:ptr<handle, texture_depth_cube, read>
  #2 var[@binding(0, 2)] null -> %d:ptr<handle, texture_depth_2d, read>
  #3 var[@binding(0, 3)] null -> %a:ptr<handle, texture_2d_array<f32>, read>
  #4 var[@binding(0, 4)] null -> %b:ptr<handle, texture_depth_2d_array, read>
  #5 var[@binding(0, 5)] null -> %s:ptr<handle, sampler, read>
function @f(%uv:vec2<f32>, %dir:vec3<f32>, %i:i32) -> void:
  #6 load %c -> %6:texture_2d<u32>
  #7 load %s -> %7:sampler
  #31 GatherBlue %6, %7, %uv -> %31:vec4<u32>
  #9 let %31 -> %blue:vec4<u32>
  #10 load %e -> %10:texture_depth_cube
  #11 load %s -> %11:sampler
  #32 Gather %10, %11, %dir -> %32:vec4<f32>
  #13 let %32 -> %cube:vec4<f32>
  #14 load %d -> %14:texture_depth_2d
  #15 load %s -> %15:sampler
  #33 Gather %14, %15, %uv, vec2<i32>(1i, 2i) -> %33:vec4<f32>
  #17 let %33 -> %depth_off:vec4<f32>
  #18 load %c -> %18:texture_2d<u32>
  #19 load %s -> %19:sampler
  #34 GatherAlpha %18, %19, %uv, vec2<i32>(1i, 2i) -> %34:vec4<u32>
  #21 let %34 -> %alpha_off:vec4<u32>
  #22 load %a -> %22:texture_2d_array<f32>
  #23 load %s -> %23:sampler
  #35 convert %i -> %35:f32
  #36 construct %uv, %35 -> %36:vec3<f32>
  #37 GatherRed %22, %23, %36, vec2<i32>(1i, 2i) -> %37:vec4<f32>
  #25 let %37 -> %arr_off:vec4<f32>
  #26 load %b -> %26:texture_depth_2d_array
  #27 load %s -> %27:sampler
  #38 convert %i -> %38:f32
  #39 construct %uv, %38 -> %39:vec3<f32>
  #40 Gather %26, %27, %39, vec2<i32>(1i, 2i) -> %40:vec4<f32>
  #29 let %40 -> %darr_off:vec4<f32>
  #30 return @f
)");
}

// GetDimensions returns nothing and writes through output parameters, so each query is expected to
// make a function variable, pass pointers to its components, load it and keep the components asked
// for. The cases differ in the number of outputs and in whether a level comes first.
TEST_F(BuiltinPolyfillTextureTest, DimensionsReadsEverySizeIntoAVariable) {
    // 2d: vec2<u32> read unchanged; with a level three outputs (the level count last) and
    // components 0, 1; 1d: a u32, with a level component 0 of vec2<u32>; cube array: components
    // 0, 1 of three; multisampled 2d: components 0, 1 of three. An i32 level is converted.
    auto* t2d = Handle("t2d", Ty().sampled_texture(TextureDimension::k2d, f32()));
    auto* t1d = Handle("t1d", Ty().sampled_texture(TextureDimension::k1d, f32()));
    auto* cube = Handle("cube", Ty().depth_texture(TextureDimension::kCubeArray));
    // GetDimensions on a multisampled texture also yields the sample count, so three outputs are
    // needed even though the query wants two; the third is read and then left out by the swizzle.
    auto* ms = Handle("ms", Ty().depth_multisampled_texture(TextureDimension::k2d));
    Fn({{"l", i32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(vec2u(), BuiltinFn::kTextureDimensions, b.Load(t2d)));
        // Passing a level selects the form of GetDimensions that also returns the level count, so
        // the variable grows from vec2<u32> to vec3<u32> and a swizzle is needed to get back to
        // the two sizes.
        b.Let("c", b.Call(vec2u(), BuiltinFn::kTextureDimensions, b.Load(t2d), p[0]));
        b.Let("d", b.Call(u32(), BuiltinFn::kTextureDimensions, b.Load(t1d)));
        // The level is already a u32 and is passed directly, while the i32 level of the 2d query
        // above goes through a convert first.
        b.Let("e", b.Call(u32(), BuiltinFn::kTextureDimensions, b.Load(t1d), U(1)));
        b.Let("g", b.Call(vec2u(), BuiltinFn::kTextureDimensions, b.Load(cube)));
        b.Let("h", b.Call(vec2u(), BuiltinFn::kTextureDimensions, b.Load(ms)));
    });
    // The plain 1d query has a single output, so its variable is a u32 that is passed itself, with
    // no access instruction (#36 and #37). When the variable's type equals the result type, as for
    // %a and %d, the load is the result and no swizzle follows.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var[@binding(0, 0)] null -> %t2d:ptr<handle, texture_2d<f32>, read>
  #1 var[@binding(0, 1)] null -> %t1d:ptr<handle, texture_1d<f32>, read>
  #2 var[@binding(0, 2)] null -> %cube:ptr<handle, texture_depth_cube_array, read>
  #3 var[@binding(0, 3)] null -> %ms:ptr<handle, texture_depth_multisampled_2d, read>
function @f(%l:i32) -> void:
  #4 load %t2d -> %4:texture_2d<f32>
  #23 var null -> %23:ptr<function, vec2<u32>, read_write>
  #24 access %23, 0u -> %24:ptr<function, u32, read_write>
  #25 access %23, 1u -> %25:ptr<function, u32, read_write>
  #26 GetDimensions %4, %24, %25 -> %26:void
  #27 load %23 -> %27:vec2<u32>
  #6 let %27 -> %a:vec2<u32>
  #7 load %t2d -> %7:texture_2d<f32>
  #28 convert %l -> %28:u32
  #29 var null -> %29:ptr<function, vec3<u32>, read_write>
  #30 access %29, 0u -> %30:ptr<function, u32, read_write>
  #31 access %29, 1u -> %31:ptr<function, u32, read_write>
  #32 access %29, 2u -> %32:ptr<function, u32, read_write>
  #33 GetDimensions %7, %28, %30, %31, %32 -> %33:void
  #34 load %29 -> %34:vec3<u32>
  #35 swizzle[0, 1] %34 -> %35:vec2<u32>
  #9 let %35 -> %c:vec2<u32>
  #10 load %t1d -> %10:texture_1d<f32>
  #36 var null -> %36:ptr<function, u32, read_write>
  #37 GetDimensions %10, %36 -> %37:void
  #38 load %36 -> %38:u32
  #12 let %38 -> %d:u32
  #13 load %t1d -> %13:texture_1d<f32>
  #39 var null -> %39:ptr<function, vec2<u32>, read_write>
  #40 access %39, 0u -> %40:ptr<function, u32, read_write>
  #41 access %39, 1u -> %41:ptr<function, u32, read_write>
  #42 GetDimensions %13, 1u, %40, %41 -> %42:void
  #43 load %39 -> %43:vec2<u32>
  #44 swizzle[0] %43 -> %44:u32
  #15 let %44 -> %e:u32
  #16 load %cube -> %16:texture_depth_cube_array
  #45 var null -> %45:ptr<function, vec3<u32>, read_write>
  #46 access %45, 0u -> %46:ptr<function, u32, read_write>
  #47 access %45, 1u -> %47:ptr<function, u32, read_write>
  #48 access %45, 2u -> %48:ptr<function, u32, read_write>
  #49 GetDimensions %16, %46, %47, %48 -> %49:void
  #50 load %45 -> %50:vec3<u32>
  #51 swizzle[0, 1] %50 -> %51:vec2<u32>
  #18 let %51 -> %g:vec2<u32>
  #19 load %ms -> %19:texture_depth_multisampled_2d
  #52 var null -> %52:ptr<function, vec3<u32>, read_write>
  #53 access %52, 0u -> %53:ptr<function, u32, read_write>
  #54 access %52, 1u -> %54:ptr<function, u32, read_write>
  #55 access %52, 2u -> %55:ptr<function, u32, read_write>
  #56 GetDimensions %19, %53, %54, %55 -> %56:void
  #57 load %52 -> %57:vec3<u32>
  #58 swizzle[0, 1] %57 -> %58:vec2<u32>
  #21 let %58 -> %h:vec2<u32>
  #22 return @f
)");
}

// These queries use the same variable, GetDimensions and load sequence as the size queries, but
// keep one component, so the component index is what each case pins down.
TEST_F(BuiltinPolyfillTextureTest, CountQueriesReturnOneOutput) {
    // textureNumLevels asks level 0u and returns the last output; textureNumLayers and
    // textureNumSamples return component 2 of three.
    auto* t3d = Handle("t3d", Ty().sampled_texture(TextureDimension::k3d, i32()));
    auto* cube = Handle("cube", Ty().depth_texture(TextureDimension::kCube));
    // A read-only storage texture takes the form of GetDimensions without a level, so its three
    // outputs are width, height and layer count.
    auto* arr =
        Handle("arr", Ty().storage_texture(TextureDimension::k2dArray, core::TexelFormat::kR32Float,
                                           core::Access::kRead));
    auto* ms = Handle("ms", Ty().multisampled_texture(TextureDimension::k2d, f32()));
    Fn({}, [&](VectorRef<FunctionParam*>) {
        // The level count comes after the sizes, so its index depends on the dimension: a 3d
        // texture has three sizes and the count is component 3, while the cube in the next call
        // has two and the count is component 2.
        b.Let("a", b.Call(u32(), BuiltinFn::kTextureNumLevels, b.Load(t3d)));
        b.Let("c", b.Call(u32(), BuiltinFn::kTextureNumLevels, b.Load(cube)));
        b.Let("d", b.Call(u32(), BuiltinFn::kTextureNumLayers, b.Load(arr)));
        b.Let("e", b.Call(u32(), BuiltinFn::kTextureNumSamples, b.Load(ms)));
    });
    // Only the two level queries have 0u in front of the outputs. Without a level argument
    // GetDimensions would pick the form that gives no level count, so the pass has to supply one
    // although the WGSL call has none.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var[@binding(0, 0)] null -> %t3d:ptr<handle, texture_3d<i32>, read>
  #1 var[@binding(0, 1)] null -> %cube:ptr<handle, texture_depth_cube, read>
  #2 var[@binding(0, 2)] null -> %arr:ptr<handle, texture_storage_2d_array<r32float, read>, read>
  #3 var[@binding(0, 3)] null -> %ms:ptr<handle, texture_multisampled_2d<f32>, read>
function @f() -> void:
  #4 load %t3d -> %4:texture_3d<i32>
  #17 var null -> %17:ptr<function, vec4<u32>, read_write>
  #18 access %17, 0u -> %18:ptr<function, u32, read_write>
  #19 access %17, 1u -> %19:ptr<function, u32, read_write>
  #20 access %17, 2u -> %20:ptr<function, u32, read_write>
  #21 access %17, 3u -> %21:ptr<function, u32, read_write>
  #22 GetDimensions %4, 0u, %18, %19, %20, %21 -> %22:void
  #23 load %17 -> %23:vec4<u32>
  #24 swizzle[3] %23 -> %24:u32
  #6 let %24 -> %a:u32
  #7 load %cube -> %7:texture_depth_cube
  #25 var null -> %25:ptr<function, vec3<u32>, read_write>
  #26 access %25, 0u -> %26:ptr<function, u32, read_write>
  #27 access %25, 1u -> %27:ptr<function, u32, read_write>
  #28 access %25, 2u -> %28:ptr<function, u32, read_write>
  #29 GetDimensions %7, 0u, %26, %27, %28 -> %29:void
  #30 load %25 -> %30:vec3<u32>
  #31 swizzle[2] %30 -> %31:u32
  #9 let %31 -> %c:u32
  #10 load %arr -> %10:texture_storage_2d_array<r32float, read>
  #32 var null -> %32:ptr<function, vec3<u32>, read_write>
  #33 access %32, 0u -> %33:ptr<function, u32, read_write>
  #34 access %32, 1u -> %34:ptr<function, u32, read_write>
  #35 access %32, 2u -> %35:ptr<function, u32, read_write>
  #36 GetDimensions %10, %33, %34, %35 -> %36:void
  #37 load %32 -> %37:vec3<u32>
  #38 swizzle[2] %37 -> %38:u32
  #12 let %38 -> %d:u32
  #13 load %ms -> %13:texture_multisampled_2d<f32>
  #39 var null -> %39:ptr<function, vec3<u32>, read_write>
  #40 access %39, 0u -> %40:ptr<function, u32, read_write>
  #41 access %39, 1u -> %41:ptr<function, u32, read_write>
  #42 access %39, 2u -> %42:ptr<function, u32, read_write>
  #43 GetDimensions %13, %40, %41, %42 -> %43:void
  #44 load %39 -> %44:vec3<u32>
  #45 swizzle[2] %44 -> %45:u32
  #15 let %45 -> %e:u32
  #16 return @f
)");
}

// HLSL's Load on a non-multisampled Texture takes the mip level as the last integer coordinate, so
// the coordinate vector gets one component wider. The six loads cover the cases that change this:
// storage access, arrays, multisampling and depth.
TEST_F(BuiltinPolyfillTextureTest, LoadFoldsTheLevelIntoTheCoordinates) {
    // A read-only storage texture (a Texture*) gets an i32 level 0, a read_write one (an
    // RWTexture*, whose Load takes the coordinates alone) none; a multisampled texture (colour or
    // depth) passes the sample index apart; a depth texture returns component 0; i32 coordinates and levels are used as they
    // are, u32 ones converted.
    auto* s1d =
        Handle("s1d", Ty().storage_texture(TextureDimension::k1d, core::TexelFormat::kRgba8Unorm,
                                           core::Access::kRead));
    // The pointer to this handle still prints as read in the dump; read_write belongs to the
    // texture type, and that is what decides whether a level is added.
    auto* s2da =
        Handle("s2da", Ty().storage_texture(TextureDimension::k2dArray, core::TexelFormat::kR32Uint,
                                            core::Access::kReadWrite));
    auto* ms = Handle("ms", Ty().multisampled_texture(TextureDimension::k2d, i32()));
    auto* depth = Handle("d", Ty().depth_texture(TextureDimension::k2d));
    auto* t3d = Handle("t3d", Ty().sampled_texture(TextureDimension::k3d, f32()));
    auto* dms = Handle("dms", Ty().depth_multisampled_texture(TextureDimension::k2d));
    Fn({{"x", i32()}, {"uv", vec2u()}, {"ij", vec2i()}, {"l", u32()}},
       [&](VectorRef<FunctionParam*> p) {
           // A 1d coordinate is a scalar, so adding level 0 makes it a vec2<i32>. The call itself
           // has no level, as WGSL storage textures have none.
           b.Let("a", b.Call(vec4f(), BuiltinFn::kTextureLoad, b.Load(s1d), p[0]));
           // The last argument is the array layer and not a level. It is joined to the coordinates
           // as an i32, unlike in the sampling methods, where the layer becomes an f32.
           b.Let("c", b.Call(Ty().vec4(u32()), BuiltinFn::kTextureLoad, b.Load(s2da), p[2], p[3]));
           // Both arguments are unsigned, so both are converted, the coordinates before the sample
           // index. The index is not packed: Load on a multisampled texture takes it as a separate
           // parameter.
           b.Let("m", b.Call(Ty().vec4(i32()), BuiltinFn::kTextureLoad, b.Load(ms), p[1], p[3]));
           b.Let("e", b.Call(f32(), BuiltinFn::kTextureLoad, b.Load(depth), p[2], p[0]));
           // Three coordinates and the level give a vec4<i32>. The u32 level is converted while
           // the constant zero vector, already i32, goes straight into the construct.
           b.Let("g", b.Call(vec4f(), BuiltinFn::kTextureLoad, b.Load(t3d), b.Zero(vec(i32(), 3)),
                             p[3]));
           // A multisampled depth texture: the sample index apart, component 0.
           b.Let("h", b.Call(f32(), BuiltinFn::kTextureLoad, b.Load(dms), p[2], p[0]));
       });
    // The depth loads follow the pattern of the depth samples: a vec4<f32> Load, then a swizzle to
    // the f32 that WGSL returns. The last load needs no construct and no convert, since its
    // coordinates and sample index are i32 and stay separate.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var[@binding(0, 0)] null -> %s1d:ptr<handle, texture_storage_1d<rgba8unorm, read>, read>
  #1 var[@binding(0, 1)] null -> %s2da:ptr<handle, texture_storage_2d_array<r32uint, read_write>, read>
  #2 var[@binding(0, 2)] null -> %ms:ptr<handle, texture_multisampled_2d<i32>, read>
  #3 var[@binding(0, 3)] null -> %d:ptr<handle, texture_depth_2d, read>
  #4 var[@binding(0, 4)] null -> %t3d:ptr<handle, texture_3d<f32>, read>
  #5 var[@binding(0, 5)] null -> %dms:ptr<handle, texture_depth_multisampled_2d, read>
function @f(%x:i32, %uv:vec2<u32>, %ij:vec2<i32>, %l:u32) -> void:
  #6 load %s1d -> %6:texture_storage_1d<rgba8unorm, read>
  #25 construct %x, 0i -> %25:vec2<i32>
  #26 Load %6, %25 -> %26:vec4<f32>
  #8 let %26 -> %a:vec4<f32>
  #9 load %s2da -> %9:texture_storage_2d_array<r32uint, read_write>
  #27 convert %l -> %27:i32
  #28 construct %ij, %27 -> %28:vec3<i32>
  #29 Load %9, %28 -> %29:vec4<u32>
  #11 let %29 -> %c:vec4<u32>
  #12 load %ms -> %12:texture_multisampled_2d<i32>
  #30 convert %uv -> %30:vec2<i32>
  #31 convert %l -> %31:i32
  #32 Load %12, %30, %31 -> %32:vec4<i32>
  #14 let %32 -> %m:vec4<i32>
  #15 load %d -> %15:texture_depth_2d
  #33 construct %ij, %x -> %33:vec3<i32>
  #34 Load %15, %33 -> %34:vec4<f32>
  #35 swizzle[0] %34 -> %35:f32
  #17 let %35 -> %e:f32
  #18 load %t3d -> %18:texture_3d<f32>
  #36 convert %l -> %36:i32
  #37 construct vec3<i32>(0i, 0i, 0i), %36 -> %37:vec4<i32>
  #38 Load %18, %37 -> %38:vec4<f32>
  #20 let %38 -> %g:vec4<f32>
  #21 load %dms -> %21:texture_depth_multisampled_2d
  #39 Load %21, %ij, %x -> %39:vec4<f32>
  #40 swizzle[0] %39 -> %40:f32
  #23 let %40 -> %h:f32
  #24 return @f
)");
}

// A store writes through hlsl.textureStore and not a method of the texture, so the sampling rules
// do not apply: the layer stays an integer. The calls return nothing, hence no lets, and the order
// of the stores alone ties the input to the output.
TEST_F(BuiltinPolyfillTextureTest, StoreJoinsTheLayerOfA2dArray) {
    // The layer takes the coordinates' element type; other dimensions keep the call's own
    // arguments.
    auto* arr =
        Handle("arr", Ty().storage_texture(TextureDimension::k2dArray,
                                           core::TexelFormat::kRgba8Unorm, core::Access::kWrite));
    auto* t2d =
        Handle("t2d", Ty().storage_texture(TextureDimension::k2d, core::TexelFormat::kR32Sint,
                                           core::Access::kWrite));
    Fn({{"uv", vec2u()}, {"i", i32()}, {"ij", vec2i()}}, [&](VectorRef<FunctionParam*> p) {
        // Unsigned coordinates with a signed layer: the layer is converted to u32 so that the
        // construct gets one element type and gives a vec3<u32>.
        b.Call(void_(), BuiltinFn::kTextureStore, b.Load(arr), p[0], p[1], b.Zero(vec4f()));
        // The same texture with signed coordinates. The i32 layer already matches, so the
        // construct follows without a convert.
        b.Call(void_(), BuiltinFn::kTextureStore, b.Load(arr), p[2], p[1], b.Zero(vec4f()));
        b.Call(void_(), BuiltinFn::kTextureStore, b.Load(t2d), p[2], b.Zero(Ty().vec4(i32())));
    });
    // The 2d store is also replaced by the dialect's call (#14 in place of #7), with its operands
    // unchanged. The stored value is passed on as it is in all three cases.
    EXPECT_EQ(RunPass(), R"(root:
  #0 var[@binding(0, 0)] null -> %arr:ptr<handle, texture_storage_2d_array<rgba8unorm, write>, read>
  #1 var[@binding(0, 1)] null -> %t2d:ptr<handle, texture_storage_2d<r32sint, write>, read>
function @f(%uv:vec2<u32>, %i:i32, %ij:vec2<i32>) -> void:
  #2 load %arr -> %2:texture_storage_2d_array<rgba8unorm, write>
  #9 convert %i -> %9:u32
  #10 construct %uv, %9 -> %10:vec3<u32>
  #11 hlsl.textureStore %2, %10, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f) -> %11:void
  #4 load %arr -> %4:texture_storage_2d_array<rgba8unorm, write>
  #12 construct %ij, %i -> %12:vec3<i32>
  #13 hlsl.textureStore %4, %12, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f) -> %13:void
  #6 load %t2d -> %6:texture_storage_2d<r32sint, write>
  #14 hlsl.textureStore %6, %ij, vec4<i32>(0i, 0i, 0i, 0i) -> %14:void
  #8 return @f
)");
}

// Broken IR (which the resolver and the earlier passes rule out) is an internal compiler error.
struct TexturePolyfillDeathCase {
    // Becomes the last part of the test's name through the generator at the end of the suite, so
    // it must be unique among the cases and hold only characters GoogleTest accepts in a name.
    const char* name;
    // Text expected in the death output. It quotes the failing assertion's condition or the
    // unreachable message, so rewording that condition in the pass means changing it here too.
    const char* message;
    /// Builds the call from the loaded texture and sampler.
    std::function<void(BuiltinPolyfillHelper& h, core::ir::Value* t, core::ir::Value* s)> call;
    /// The texture's type.
    std::function<const core::type::Type*(BuiltinPolyfillHelper& h)> texture;
};

using BuiltinPolyfillTextureDeathTest = BuiltinPolyfillTestWithParam<TexturePolyfillDeathCase>;

// Builds a small module from the case's two callbacks and expects the pass to stop on it. Each
// case breaks one rule and keeps the rest of the call plausible, so that the named check is the
// one reached.
TEST_P(BuiltinPolyfillTextureDeathTest, IsAnInternalCompilerError) {
    const TexturePolyfillDeathCase& c = GetParam();
    // The fixture passes itself as the helper, because the texture type has to come from the type
    // manager of the module under test.
    auto* t = b.Var("t", Ty().ptr(core::AddressSpace::kHandle, c.texture(*this)));
    t->SetBindingPoint(0, 0);
    mod.root_block->Append(t);
    // The sampler is made for every case, including those whose callback ignores it, so all
    // callbacks can share one signature.
    auto* s = b.Var("s", Ty().ptr(core::AddressSpace::kHandle, Sampler()));
    s->SetBindingPoint(0, 1);
    mod.root_block->Append(s);
    Fn({{"c", u32()}}, [&](VectorRef<FunctionParam*>) {
        // The texture is loaded in a statement of its own, before the sampler, so the order of the
        // two loads is fixed here too.
        core::ir::Value* texture = b.Load(t)->Result();
        c.call(*this, texture, b.Load(s)->Result());
    });
    // Only the pass runs inside EXPECT_DEATH, so a failure while the module is being built is not
    // taken for the expected one. The message goes through Literally because a plain string would
    // be read as a regular expression, in which the parentheses of LUMO_ASSERT(comp) would be a
    // group.
    EXPECT_DEATH((void)BuiltinPolyfill(mod), core::ir::Literally(c.message));
}

using H = BuiltinPolyfillHelper;
using core::ir::Value;

// With an empty prefix the tests are named after the suite alone, such as
// BuiltinPolyfillTextureDeathTest.IsAnInternalCompilerError/DimensionsOfNone.
INSTANTIATE_TEST_SUITE_P(
    ,
    BuiltinPolyfillTextureDeathTest,
    testing::ValuesIn(std::vector<TexturePolyfillDeathCase>{
        {"GatherComponentOutOfRange", "LUMO_UNREACHABLE",
         [](H& h, Value* t, Value* s) {
             // Components 0 to 3 each have a method, so 4 is the first value to reach the default
             // branch of the switch.
             h.b.Call(h.vec4f(), BuiltinFn::kTextureGather, h.U(4), t, s,
                      h.b.Zero(h.vec(h.f32(), 2)));
         },
         [](H& h) { return h.Ty().sampled_texture(TextureDimension::k2d, h.f32()); }},
        {"GatherComponentNotConstant", "LUMO_ASSERT(comp)",
         [](H& h, Value* t, Value* s) {
             // The value 1 would be a valid component. What fails is its form: the let's result is
             // not an ir::Constant, so the cast gives null and the assertion fires before any
             // value is read.
             Value* comp = h.b.Let("comp", h.U(1))->Result();
             h.b.Call(h.vec4f(), BuiltinFn::kTextureGather, comp, t, s,
                      h.b.Zero(h.vec(h.f32(), 2)));
         },
         [](H& h) { return h.Ty().sampled_texture(TextureDimension::k2d, h.f32()); }},
        {"DimensionsOfNone", "texture dimension is kNone",
         [](H& h, Value* t, Value*) { h.b.Call(h.u32(), BuiltinFn::kTextureDimensions, t); },
         [](H& h) { return h.Ty().sampled_texture(TextureDimension::kNone, h.f32()); }},
        {"DepthSampleNotF32", "LUMO_ASSERT(call->Result()->Type()->Is<core::type::F32>())",
         [](H& h, Value* t, Value* s) {
             // The vec4<f32> result would be right for a colour texture, but a depth sample must
             // be an f32 to take over the one-component swizzle. The assertion stops the pass
             // before the Sample is built.
             h.b.Call(h.vec4f(), BuiltinFn::kTextureSample, t, s, h.b.Zero(h.vec(h.f32(), 2)));
         },
         [](H& h) { return h.Ty().depth_texture(TextureDimension::k2d); }},
        {"StoreToASampledTexture", "LUMO_ASSERT(tex_type)",
         [](H& h, Value* t, Value*) {
             // The coordinates and the value have the shapes of a valid 2d store, so the texture's
             // type is the only thing wrong with the call.
             h.b.Call(h.void_(), BuiltinFn::kTextureStore, t, h.b.Zero(h.vec(h.i32(), 2)),
                      h.b.Zero(h.vec4f()));
         },
         [](H& h) { return h.Ty().sampled_texture(TextureDimension::k2d, h.f32()); }},
        {"NumSamplesOfASingleSampledTexture",
         "LUMO_ASSERT((tex_type->IsAnyOf<core::type::DepthMultisampledTexture, "
         "core::type::MultisampledTexture>()))",
         [](H& h, Value* t, Value*) { h.b.Call(h.u32(), BuiltinFn::kTextureNumSamples, t); },
         [](H& h) { return h.Ty().depth_texture(TextureDimension::k2d); }},
    }),
    [](const testing::TestParamInfo<TexturePolyfillDeathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumo::hlsl::writer::raise
