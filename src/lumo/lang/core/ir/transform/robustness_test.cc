// Tests of core.Robustness: module in, dump out.
#include "lumo/lang/core/ir/transform/robustness.h"

#include <functional>
#include <string>

#include "lumo/lang/core/ir/evaluator.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"

namespace lumo::core::ir::transform {
namespace {

using Params = Vector<FunctionParam*, 4>;

// Builds small modules, runs the pass on them and compares the printed result with the expected
// text. Fn makes the function under test and Global its module-scope variables, which have to
// exist before the body that refers to them is built. Run then applies the pass, and Str gives the
// dump. Tests of a switched-off clamp take a dump beforehand and require the same text afterwards.
// In the expected dumps, instructions added by the pass carry higher numbers than those the test
// built, so a number out of sequence marks an insertion.
class RobustnessTest : public IRTest {
  protected:
    /// A function "f" with one parameter per type of @p params.
    Function* Fn(std::initializer_list<const core::type::Type*> params,
                 const std::function<void(Params&)>& body) {
        Function* fn = b.Function("f", void_());
        Params ps;
        // One name per parameter, so a test can pass at most five types; a sixth would read past
        // the end of this array.
        const char* names[] = {"a", "b", "c", "d", "e"};
        size_t i = 0;
        for (const core::type::Type* t : params) {
            ps.Push(b.FunctionParam(names[i++], t));
        }
        fn->SetParams(ps);
        // The body emits into the function's block and the return is appended after it, so a test
        // body must not end the block itself.
        b.Append(fn->Block(), [&] {
            body(ps);
            b.Return(fn);
        });
        return fn;
    }

    /// A module-scope variable @p name of @p type at (@p group, @p binding).
    Var* Global(const char* name, const core::type::Type* type, int group = -1, int binding = 0) {
        Var* v = nullptr;
        b.Append(mod.root_block, [&] {
            v = b.Var(name, type);
            // The default group of -1 means no binding point, as the private and workgroup
            // variables in these tests need.
            if (group >= 0) {
                v->SetBindingPoint(static_cast<uint32_t>(group), static_cast<uint32_t>(binding));
            }
        });
        return v;
    }

    // Tests go through here instead of calling Robustness directly, so that the uses in the module
    // are checked after the pass as well as the printed text.
    Result<SuccessType> Run(const RobustnessConfig& config = {}) {
        auto result = Robustness(mod, config);
        ExpectUsesExact(mod);
        return result;
    }

    const core::type::Type* arr4f() { return Ty().array(f32(), 4); }
};

// The signed index needs two new instructions, #4 to convert it and #5 to cap it at 3u, the last
// of 4 elements. Both stand before access #1, which now takes %5 in place of %a.
TEST_F(RobustnessTest, DynamicI32IndexIsConvertedAndClamped) {
    Fn({i32()}, [&](Params& p) {
        Var* arr = b.Var("arr", fn_ptr(arr4f()));
        b.Load(b.Access(fn_ptr(f32()), arr, p[0]));
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:i32) -> void:
  #0 var null -> %arr:ptr<function, array<f32, 4>, read_write>
  #4 convert %a -> %4:u32
  #5 min %4, 3u -> %5:u32
  #1 access %arr, %5 -> %1:ptr<function, f32, read_write>
  #2 load %1 -> %2:f32
  #3 return @f
)");
}

// Index 7 into 4 elements becomes 3u, and the signed 2, though in range, becomes 2u. The numbers
// run from #0 to #8 without a gap or a jump, which shows that nothing was inserted. The last
// access works on a constructed value, not a pointer, and so covers clamp_value.
TEST_F(RobustnessTest, ConstantIndicesAreFoldedWithoutNewInstructions) {
    Access* value_access = nullptr;
    Fn({}, [&](Params&) {
        Var* arr = b.Var("arr", fn_ptr(arr4f()));
        b.Load(b.Access(fn_ptr(f32()), arr, U(7)));
        b.Load(b.Access(fn_ptr(f32()), arr, I(2)));
        auto* values = b.Construct(arr4f(), F(1), F(2), F(3), F(4));
        value_access = b.Access(f32(), values, U(7));
        b.Let("x", value_access);
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f() -> void:
  #0 var null -> %arr:ptr<function, array<f32, 4>, read_write>
  #1 access %arr, 3u -> %1:ptr<function, f32, read_write>
  #2 load %1 -> %2:f32
  #3 access %arr, 2u -> %3:ptr<function, f32, read_write>
  #4 load %3 -> %4:f32
  #5 construct 1.0f, 2.0f, 3.0f, 4.0f -> %5:array<f32, 4>
  #6 access %5, 3u -> %6:f32
  #7 let %6 -> %x:f32
  #8 return @f
)");
    // The clamped value access folds to the last element.
    auto folded = Evaluate(b, value_access);
    ASSERT_EQ(folded, Success);
    EXPECT_EQ(NameOf(mod, folded.Get()), "4.0f");
}

// A mat3x4 has 3 columns of 4 rows, so the limit is 2u; a 3u here would mean that rows had been
// counted. The index is already u32 and gets no convert.
TEST_F(RobustnessTest, MatrixIndexIsLimitedByItsColumns) {
    Fn({u32(), Ty().mat(f32(), 3, 4)},
       [&](Params& p) { b.Let("c", b.Access(Ty().vec4(f32()), p[1], p[0])); });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:u32, %b:mat3x4<f32>) -> void:
  #3 min %a, 2u -> %3:u32
  #0 access %b, %3 -> %0:vec4<f32>
  #1 let %0 -> %c:vec4<f32>
  #2 return @f
)");
}

// Shares one module between the tests of runtime-sized arrays. The array is the second member of
// its structure, so the access has a constant member index before the dynamic one and the pass
// must first form a pointer to the array.
class RobustnessRuntimeArrayTest : public RobustnessTest {
  protected:
    /// A storage structure {len: u32, data: array<f32>} at (0, 0), read at data[i].
    void Build() {
        auto* rta = Ty().runtime_array(f32());
        Vector<core::type::Manager::StructMemberDesc, 2> members;
        members.Push({mod.symbols.Register("len"), u32()});
        members.Push({mod.symbols.Register("data"), rta});
        auto* str = Ty().Struct(mod.symbols.Register("SB"), members, /*internal=*/false);
        Var* sb = Global("sb", ptr(AddressSpace::kStorage, str), 0, 0);
        Fn({u32()}, [&](Params& p) {
            b.Load(b.Access(ptr(AddressSpace::kStorage, f32()), sb, U(1), p[0]));
        });
    }
};

// Access #4 is the added pointer to the data member, needed because arrayLength takes the array
// and not the structure. The member index 1u stays as it is, and only the index into the array is
// capped, by the length minus 1.
TEST_F(RobustnessRuntimeArrayTest, IndexIsClampedToArrayLengthMinusOne) {
    Build();
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  #0 var[@binding(0, 0)] null -> %sb:ptr<storage, SB, read_write>
function @f(%a:u32) -> void:
  #4 access %sb, 1u -> %4:ptr<storage, array<f32>, read_write>
  #5 arrayLength %4 -> %5:u32
  #6 binary[-] %5, 1u -> %6:u32
  #7 min %a, %6 -> %7:u32
  #1 access %sb, 1u, %7 -> %1:ptr<storage, f32, read_write>
  #2 load %1 -> %2:f32
  #3 return @f
)");
}

TEST_F(RobustnessRuntimeArrayTest, DisabledClampingLeavesTheIndex) {
    Build();
    const std::string before = Str();
    RobustnessConfig config;
    config.disable_runtime_array_clamping = true;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), before);
}

// All three arrays have 4 elements and the same index, so only the binding decides. The variable s
// is listed and is reached through a let, which the search has to see through. The variable u has
// a binding that is not listed, and w has none, so both get a min with 3u.
TEST_F(RobustnessTest, IgnoredBindingsExemptOnlyStorageAndUniform) {
    Var* s = Global("s", ptr(AddressSpace::kStorage, arr4f()), 0, 1);
    Var* u = Global("u", ptr(AddressSpace::kUniform, Ty().array(Ty().vec4(f32()), 4)), 0, 2);
    Var* w = Global("w", ptr(AddressSpace::kWorkgroup, arr4f()));
    Fn({u32()}, [&](Params& p) {
        b.Load(b.Access(ptr(AddressSpace::kStorage, f32()), b.Let("l", s), p[0]));
        b.Load(b.Access(ptr(AddressSpace::kUniform, Ty().vec4(f32())), u, p[0]));
        b.Load(b.Access(ptr(AddressSpace::kWorkgroup, f32()), w, p[0]));
    });
    RobustnessConfig config;
    config.ignored_bindings.insert(BindingPoint{0, 1});
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), R"(root:
  #0 var[@binding(0, 1)] null -> %s:ptr<storage, array<f32, 4>, read_write>
  #1 var[@binding(0, 2)] null -> %u:ptr<uniform, array<vec4<f32>, 4>, read>
  #2 var null -> %w:ptr<workgroup, array<f32, 4>, read_write>
function @f(%a:u32) -> void:
  #3 let %s -> %l:ptr<storage, array<f32, 4>, read_write>
  #4 access %l, %a -> %4:ptr<storage, f32, read_write>
  #5 load %4 -> %5:f32
  #11 min %a, 3u -> %11:u32
  #6 access %u, %11 -> %6:ptr<uniform, vec4<f32>, read>
  #7 load %6 -> %7:vec4<f32>
  #12 min %a, 3u -> %12:u32
  #8 access %w, %12 -> %8:ptr<workgroup, f32, read_write>
  #9 load %8 -> %9:f32
  #10 return @f
)");
}

// The pass does not look for the variable behind a pointer parameter, so a list of ignored
// bindings cannot exempt it and the min is still added.
TEST_F(RobustnessTest, PointerParameterIsClampedWhateverTheBindings) {
    Fn({u32(), ptr(AddressSpace::kStorage, arr4f())},
       [&](Params& p) { b.Load(b.Access(ptr(AddressSpace::kStorage, f32()), p[1], p[0])); });
    RobustnessConfig config;
    config.ignored_bindings.insert(BindingPoint{0, 0});
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:u32, %b:ptr<storage, array<f32, 4>, read_write>) -> void:
  #3 min %a, 3u -> %3:u32
  #0 access %b, %3 -> %0:ptr<storage, f32, read_write>
  #1 load %0 -> %1:f32
  #2 return @f
)");
}

// One unclamped use for each switch turned off: an access through a function pointer, an access
// into a vector value, and an element load from a private vector. The index is dynamic, so a clamp
// on one of them would show up as a new min.
TEST_F(RobustnessTest, SwitchedOffSpacesAndValuesAreLeftAlone) {
    Var* pv = Global("pv", ptr(AddressSpace::kPrivate, Ty().vec4(f32())));
    Fn({u32(), Ty().vec4(f32())}, [&](Params& p) {
        Var* arr = b.Var("arr", fn_ptr(arr4f()));
        b.Load(b.Access(fn_ptr(f32()), arr, p[0]));
        b.Let("v", b.Access(f32(), p[1], p[0]));
        b.LoadVectorElement(pv, p[0]);
    });
    const std::string before = Str();
    RobustnessConfig config;
    config.clamp_function = false;
    config.clamp_value = false;
    config.clamp_private = false;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), before);
}

// The last element of a vec3 is 2. The load and the first store use the same signed index, yet
// each gets its own convert and min in front of it. The constant 5 folds to 2u in place, and the
// stored values are untouched.
TEST_F(RobustnessTest, VectorElementLoadsAndStoresAreClamped) {
    Var* pv = Global("pv", ptr(AddressSpace::kPrivate, Ty().vec3(f32())));
    Fn({i32()}, [&](Params& p) {
        b.LoadVectorElement(pv, p[0]);
        b.StoreVectorElement(pv, p[0], F(1.0f));
        b.StoreVectorElement(pv, U(5), F(2.0f));
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  #0 var null -> %pv:ptr<private, vec3<f32>, read_write>
function @f(%a:i32) -> void:
  #5 convert %a -> %5:u32
  #6 min %5, 2u -> %6:u32
  #1 load_vector_element %pv, %6 -> %1:f32
  #7 convert %a -> %7:u32
  #8 min %7, 2u -> %8:u32
  #2 store_vector_element %pv, %8, 1.0f
  #3 store_vector_element %pv, 2u, 2.0f
  #4 return @f
)");
}

class RobustnessTextureTest : public RobustnessTest {};

// The call lists coordinates, layer and level, but the order of the work differs: layer in #3 to
// #6, level in #7 to #9, coordinates last. The size query #10 takes the capped level %9, so it
// could not come any earlier.
TEST_F(RobustnessTextureTest, SampledArrayLoadClampsLayerThenLevelThenCoordinates) {
    auto* tex = Ty().sampled_texture(core::type::TextureDimension::k2dArray, f32());
    Fn({tex, Ty().vec2(i32()), i32(), u32()}, [&](Params& p) {
        b.Let("t", b.Call(Ty().vec4(f32()), core::BuiltinFn::kTextureLoad, p[0], p[1], p[2], p[3]));
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:texture_2d_array<f32>, %b:vec2<i32>, %c:i32, %d:u32) -> void:
  #3 textureNumLayers %a -> %3:u32
  #4 binary[-] %3, 1u -> %4:u32
  #5 convert %c -> %5:u32
  #6 min %5, %4 -> %6:u32
  #7 textureNumLevels %a -> %7:u32
  #8 binary[-] %7, 1u -> %8:u32
  #9 min %d, %8 -> %9:u32
  #10 textureDimensions %a, %9 -> %10:vec2<u32>
  #11 binary[-] %10, vec2<u32>(1u, 1u) -> %11:vec2<u32>
  #12 convert %b -> %12:vec2<u32>
  #13 min %12, %11 -> %13:vec2<u32>
  #0 textureLoad %a, %13, %6, %9 -> %0:vec4<f32>
  #1 let %0 -> %t:vec4<f32>
  #2 return @f
)");
}

// With no mip levels there is no textureNumLevels query, and the size is asked for without a
// level. The third argument, %c, is the sample index and reaches the load unconverted.
TEST_F(RobustnessTextureTest, MultisampledLoadClampsOnlyItsCoordinates) {
    auto* tex = Ty().multisampled_texture(core::type::TextureDimension::k2d, f32());
    Fn({tex, Ty().vec2(u32()), i32()}, [&](Params& p) {
        b.Let("t", b.Call(Ty().vec4(f32()), core::BuiltinFn::kTextureLoad, p[0], p[1], p[2]));
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:texture_multisampled_2d<f32>, %b:vec2<u32>, %c:i32) -> void:
  #3 textureDimensions %a -> %3:vec2<u32>
  #4 binary[-] %3, vec2<u32>(1u, 1u) -> %4:vec2<u32>
  #5 min %b, %4 -> %5:vec2<u32>
  #0 textureLoad %a, %5, %c -> %0:vec4<f32>
  #1 let %0 -> %t:vec4<f32>
  #2 return @f
)");
}

// The first call names no level and stays as it was. The second has its signed level converted and
// capped at the level count minus 1.
TEST_F(RobustnessTextureTest, DimensionsClampOnlyAGivenLevel) {
    auto* tex = Ty().sampled_texture(core::type::TextureDimension::k2d, f32());
    Fn({tex, i32()}, [&](Params& p) {
        b.Let("d0", b.Call(Ty().vec2(u32()), core::BuiltinFn::kTextureDimensions, p[0]));
        b.Let("d1", b.Call(Ty().vec2(u32()), core::BuiltinFn::kTextureDimensions, p[0], p[1]));
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:texture_2d<f32>, %b:i32) -> void:
  #0 textureDimensions %a -> %0:vec2<u32>
  #1 let %0 -> %d0:vec2<u32>
  #5 textureNumLevels %a -> %5:u32
  #6 binary[-] %5, 1u -> %6:u32
  #7 convert %b -> %7:u32
  #8 min %7, %6 -> %8:u32
  #2 textureDimensions %a, %8 -> %2:vec2<u32>
  #3 let %2 -> %d1:vec2<u32>
  #4 return @f
)");
}

// A storage texture has no level, so the size is queried without one. The u32 layer skips the
// convert that the signed coordinates need, and the stored value %d is passed on as it is.
TEST_F(RobustnessTextureTest, StorageArrayStoreClampsLayerAndCoordinates) {
    auto* tex = Ty().storage_texture(core::type::TextureDimension::k2dArray,
                                     core::TexelFormat::kR32Float, core::Access::kWrite);
    Fn({tex, Ty().vec2(i32()), u32(), Ty().vec4(f32())},
       [&](Params& p) { b.Call(void_(), core::BuiltinFn::kTextureStore, p[0], p[1], p[2], p[3]); });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:texture_storage_2d_array<r32float, write>, %b:vec2<i32>, %c:u32, %d:vec4<f32>) -> void:
  #2 textureNumLayers %a -> %2:u32
  #3 binary[-] %2, 1u -> %3:u32
  #4 min %c, %3 -> %4:u32
  #5 textureDimensions %a -> %5:vec2<u32>
  #6 binary[-] %5, vec2<u32>(1u, 1u) -> %6:vec2<u32>
  #7 convert %b -> %7:vec2<u32>
  #8 min %7, %6 -> %8:vec2<u32>
  #0 textureStore %a, %8, %4, %d -> %0:void
  #1 return @f
)");
}

// Covers a load with a level and a store with a scalar 1D coordinate, both with signed arguments
// that would otherwise gain converts and mins.
TEST_F(RobustnessTextureTest, TextureClampingOffLeavesEveryCall) {
    auto* tex = Ty().sampled_texture(core::type::TextureDimension::k2d, f32());
    auto* stex = Ty().storage_texture(core::type::TextureDimension::k1d,
                                      core::TexelFormat::kR32Float, core::Access::kWrite);
    Fn({tex, Ty().vec2(i32()), i32(), stex}, [&](Params& p) {
        b.Let("t", b.Call(Ty().vec4(f32()), core::BuiltinFn::kTextureLoad, p[0], p[1], p[2]));
        b.Call(void_(), core::BuiltinFn::kTextureStore, p[3], p[2],
               b.Splat(Ty().vec4(f32()), core::f32(0.0f)));
    });
    const std::string before = Str();
    RobustnessConfig config;
    config.clamp_texture = false;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), before);
}

}  // namespace
}  // namespace lumo::core::ir::transform
