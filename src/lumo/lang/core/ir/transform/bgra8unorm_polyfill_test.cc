// Tests of core.Bgra8UnormPolyfill: module in, dump out.
#include "lumo/lang/core/ir/transform/bgra8unorm_polyfill.h"

#include <functional>
#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/texture.h"

namespace lumo::core::ir::transform {
namespace {

using Dim = core::type::TextureDimension;

// Builds modules that use storage textures, runs the pass and compares the whole dump. Texture,
// Main, Coord2 and Texel make the common parts, and Run applies the pass, calls ExpectUsesExact
// and returns the dump. The cases are stores with and without an array index, a size query, a
// load, a texture passed to a function, and a format that must stay as it is. Instruction numbers
// in the dumps follow the order in which a test creates things.
class Bgra8UnormPolyfillTest : public IRTest {
  protected:
    // The defaults describe a write-only bgra8unorm texture, so a test spells out just what
    // differs from that.
    const core::type::Type* Storage(Dim dim,
                                    core::Access access = core::Access::kWrite,
                                    core::TexelFormat format = core::TexelFormat::kBgra8Unorm) {
        return Ty().storage_texture(dim, format, access);
    }
    const core::type::Type* vec2i() { return Ty().vec2(i32()); }
    const core::type::Type* vec3i() { return Ty().vec3(i32()); }

    /// A module-scope texture variable @p name (unnamed when null) of @p type at (1, @p binding).
    Var* Texture(const char* name, const core::type::Type* type, uint32_t binding) {
        // The callback sets v while Append runs, so the new variable can be returned afterwards.
        Var* v = nullptr;
        b.Append(mod.root_block, [&] {
            v = name != nullptr ? b.Var(name, ptr(AddressSpace::kHandle, type))
                                : b.Var(ptr(AddressSpace::kHandle, type));
            v->SetBindingPoint(1, binding);
        });
        return v;
    }

    /// A fragment entry point "main" whose body runs @p body and returns.
    void Main(const std::function<void()>& body) {
        Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
        b.Append(fn->Block(), [&] {
            // The body runs first and the return is added after it, so that the block ends in its
            // terminator.
            body();
            b.Return(fn);
        });
    }

    ir::Value* Coord2() { return b.Construct(vec2i(), I(1), I(2))->Result(); }
    ir::Value* Texel() {
        return b.Construct(vec4f(), F(0.25f), F(0.5f), F(0.75f), F(1.0f))->Result();
    }

    std::string Run() {
        // EXPECT_EQ is used because ASSERT_EQ returns without a value and so does not compile in a
        // function that returns a string.
        EXPECT_EQ(Bgra8UnormPolyfill(mod), Success);
        ExpectUsesExact(mod);
        return Str();
    }
};

TEST_F(Bgra8UnormPolyfillTest, StoreTo2dSwizzlesTheValueAndTheVarKeepsItsPlace) {
    // Variables on both sides of the texture make its position visible: a replacement put at the
    // end of the root block would change the dump.
    b.Append(mod.root_block, [&] { b.Var("before", ptr(AddressSpace::kPrivate, f32())); });
    Var* t = Texture("t", Storage(Dim::k2d), 3);
    b.Append(mod.root_block, [&] { b.Var("after", ptr(AddressSpace::kPrivate, f32())); });
    Main([&] {
        auto* tex = b.Load(t);
        // Coordinates and texel are made in separate statements, since C++ does not fix the order
        // in which call arguments are evaluated and the numbers in the dump depend on it.
        ir::Value* coord = Coord2();
        ir::Value* texel = Texel();
        b.Call(void_(), BuiltinFn::kTextureStore, tex, coord, texel);
    });
    // The old variable, number 1, and the old load, number 3, are gone, and 8 and 9 stand in their
    // places. The swizzle, number 10, comes right before the store, whose last argument now reads
    // it.
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %before:ptr<private, f32, read_write>
  #8 var[@binding(1, 3)] null -> %t:ptr<handle, texture_storage_2d<rgba8unorm, write>, read>
  #2 var null -> %after:ptr<private, f32, read_write>
function @main() -> void [fragment]:
  #9 load %t -> %9:texture_storage_2d<rgba8unorm, write>
  #4 construct 1i, 2i -> %4:vec2<i32>
  #5 construct 0.25f, 0.5f, 0.75f, 1.0f -> %5:vec4<f32>
  #10 swizzle[2, 1, 0, 3] %5 -> %10:vec4<f32>
  #6 textureStore %9, %4, %10 -> %6:void
  #7 return @main
)");
}

TEST_F(Bgra8UnormPolyfillTest, StoreTo2dArraySwizzlesArgumentThree) {
    Var* t = Texture("t", Storage(Dim::k2dArray), 0);
    Main([&] {
        auto* tex = b.Load(t);
        ir::Value* coord = Coord2();
        ir::Value* texel = Texel();
        // The array index 4 sits between the coordinates and the texel and moves the texel to
        // argument 3. A swizzle of argument 2 would take the index instead.
        b.Call(void_(), BuiltinFn::kTextureStore, tex, coord, I(4), texel);
    });
    EXPECT_EQ(Run(), R"(root:
  #6 var[@binding(1, 0)] null -> %t:ptr<handle, texture_storage_2d_array<rgba8unorm, write>, read>
function @main() -> void [fragment]:
  #7 load %t -> %7:texture_storage_2d_array<rgba8unorm, write>
  #2 construct 1i, 2i -> %2:vec2<i32>
  #3 construct 0.25f, 0.5f, 0.75f, 1.0f -> %3:vec4<f32>
  #8 swizzle[2, 1, 0, 3] %3 -> %8:vec4<f32>
  #4 textureStore %7, %2, 4i, %8 -> %4:void
  #5 return @main
)");
}

TEST_F(Bgra8UnormPolyfillTest, QueriedTextureIsRetypedWithoutASwizzle) {
    // With a null name the variable is unnamed, so there is no name to copy and the dump shows the
    // number of the new variable, %4.
    Var* t = Texture(nullptr, Storage(Dim::k3d, core::Access::kRead), 0);
    // A size query passes no texel, so the call takes the new texture and its result is left
    // alone.
    Main([&] { b.Call(Ty().vec3(u32()), BuiltinFn::kTextureDimensions, b.Load(t)); });
    EXPECT_EQ(Run(), R"(root:
  #4 var[@binding(1, 0)] null -> %4:ptr<handle, texture_storage_3d<rgba8unorm, read>, read>
function @main() -> void [fragment]:
  #5 load %4 -> %5:texture_storage_3d<rgba8unorm, read>
  #2 textureDimensions %5 -> %2:vec3<u32>
  #3 return @main
)");
}

TEST_F(Bgra8UnormPolyfillTest, LoadResultIsSwizzledForEveryUse) {
    Var* t = Texture("t", Storage(Dim::k2d, core::Access::kReadWrite), 0);
    Main([&] {
        auto* tex = b.Load(t);
        ir::Value* coord = Coord2();
        auto* texel = b.Call(vec4f(), BuiltinFn::kTextureLoad, tex, coord);
        // The let and both sides of the addition make three uses of the loaded texel.
        b.Let("a", texel);
        b.Binary(BinaryOp::kAdd, vec4f(), texel, texel);
    });
    // One swizzle, number 9, serves all three uses, while its own operand is still %3, the result
    // of the load. Had it been redirected with the others, it would read itself.
    EXPECT_EQ(Run(), R"(root:
  #7 var[@binding(1, 0)] null -> %t:ptr<handle, texture_storage_2d<rgba8unorm, read_write>, read>
function @main() -> void [fragment]:
  #8 load %t -> %8:texture_storage_2d<rgba8unorm, read_write>
  #2 construct 1i, 2i -> %2:vec2<i32>
  #3 textureLoad %8, %2 -> %3:vec4<f32>
  #9 swizzle[2, 1, 0, 3] %3 -> %9:vec4<f32>
  #4 let %9 -> %a:vec4<f32>
  #5 binary[+] %9, %9 -> %5:vec4<f32>
  #6 return @main
)");
}

TEST_F(Bgra8UnormPolyfillTest, TexturePassedToAFunctionRetypesTheParameter) {
    Var* t = Texture("t", Storage(Dim::k1d), 0);
    Function* helper = b.Function("helper", void_());
    auto* param = b.FunctionParam("tex", Storage(Dim::k1d));
    // The texture is the second parameter, so the test also shows that n before it keeps its type
    // and place.
    helper->SetParams({b.FunctionParam("n", i32()), param});
    b.Append(helper->Block(), [&] {
        ir::Value* texel = Texel();
        b.Call(void_(), BuiltinFn::kTextureStore, param, I(0), texel);
        b.Return(helper);
    });
    Main([&] { b.Call(void_(), helper, I(1), b.Load(t)); });
    // The load in main is number 8 and the swizzle in the helper is 9, because variables are
    // handled before parameters. The call keeps its number 5 and passes the new load to the
    // retyped parameter.
    EXPECT_EQ(Run(), R"(root:
  #7 var[@binding(1, 0)] null -> %t:ptr<handle, texture_storage_1d<rgba8unorm, write>, read>
function @helper(%n:i32, %tex:texture_storage_1d<rgba8unorm, write>) -> void:
  #1 construct 0.25f, 0.5f, 0.75f, 1.0f -> %1:vec4<f32>
  #9 swizzle[2, 1, 0, 3] %1 -> %9:vec4<f32>
  #2 textureStore %tex, 0i, %9 -> %2:void
  #3 return @helper
function @main() -> void [fragment]:
  #8 load %t -> %8:texture_storage_1d<rgba8unorm, write>
  #5 call @helper, 1i, %8 -> %5:void
  #6 return @main
)");
}

TEST_F(Bgra8UnormPolyfillTest, OtherFormatsAreUnchanged) {
    // An rgba8unorm texture is already in the target format, so a swizzle here would wrongly
    // exchange its channels.
    Var* t =
        Texture("t", Storage(Dim::k2d, core::Access::kWrite, core::TexelFormat::kRgba8Unorm), 0);
    Main([&] {
        auto* tex = b.Load(t);
        ir::Value* coord = Coord2();
        ir::Value* texel = Texel();
        b.Call(void_(), BuiltinFn::kTextureStore, tex, coord, texel);
    });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::core::ir::transform
