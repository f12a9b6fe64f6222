// Tests of core.ArrayLengthFromUniform: module in, dump out.
#include "lumo/lang/core/ir/transform/array_length_from_uniform.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {
namespace {

// Builds small modules with storage buffers, runs the pass with a chosen map of size indices, and
// compares the whole dump. Buffer and SB make the inputs, and Run places the uniform at (1, 2) and
// calls ExpectUsesExact on the changed module before it returns the result. The cases are mapped
// buffers, an unmapped one, and pointers that pass through a parameter.
class ArrayLengthFromUniformTest : public IRTest {
  protected:
    /// A storage buffer @p name of @p store at (0, @p binding).
    Var* Buffer(const char* name, const core::type::Type* store, uint32_t binding) {
        Var* v = nullptr;
        b.Append(mod.root_block, [&] {
            v = b.Var(name, ptr(AddressSpace::kStorage, store));
            v->SetBindingPoint(0, binding);
        });
        return v;
    }

    /// struct SB { a: u32, b: array<f32> }
    const core::type::Type* SB() {
        Vector<core::type::Manager::StructMemberDesc, 2> members;
        // This u32 takes bytes 0 to 3 and so puts the array at offset 4, the amount subtracted in
        // the expected dump.
        members.Push({mod.symbols.Register("a"), u32()});
        members.Push({mod.symbols.Register("b"), Ty().runtime_array(f32())});
        return Ty().Struct(mod.symbols.Register("SB"), members, /*internal=*/false);
    }

    Result<ArrayLengthFromUniformResult> Run(
        const std::unordered_map<BindingPoint, uint32_t>& map) {
        auto result = ArrayLengthFromUniform(mod, BindingPoint{1, 2}, map);
        ExpectUsesExact(mod);
        return result;
    }
};

TEST_F(ArrayLengthFromUniformTest, SizeIsReadFromTheUniformCreatedOnce) {
    Var* sb = Buffer("sb", SB(), 1);
    Var* arr = Buffer("arr", Ty().runtime_array(vec4f()), 2);
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        auto* member = b.Access(ptr(AddressSpace::kStorage, Ty().runtime_array(f32())), sb, U(1));
        b.Let("n", b.Call(u32(), core::BuiltinFn::kArrayLength, member));
        // The let "l" adds a step between the call and the access, which the walk has to see
        // through. It stays in the dump after the call that used it is gone.
        b.Let("m", b.Call(u32(), core::BuiltinFn::kArrayLength, b.Let("l", member)));
        b.Let("k", b.Call(u32(), core::BuiltinFn::kArrayLength, arr));
        b.Return(fn);
    });
    // Index 5 puts the size of sb in element 1, component 1, and index 2 puts that of arr in
    // element 0, component 2. The largest index, 5, makes the uniform two elements long.
    auto result = Run({{{0, 1}, 5}, {{0, 2}, 2}});
    ASSERT_EQ(result, Success);
    EXPECT_TRUE(result->needs_storage_buffer_sizes);
    // Numbers follow creation order: the input holds 0 to 10, and the uniform is 11. The gaps at
    // 3, 6 and 8 are the replaced arrayLength calls. Both lengths of sb subtract 4 and divide by
    // the f32 stride of 4, each with its own load from the uniform. The bare array arr has no
    // subtraction and divides by the vec4 stride of 16.
    EXPECT_EQ(Str(), R"(root:
  #0 var[@binding(0, 1)] null -> %sb:ptr<storage, SB, read_write>
  #1 var[@binding(0, 2)] null -> %arr:ptr<storage, array<vec4<f32>>, read_write>
  #11 var[@binding(1, 2)] null -> %lumo_storage_buffer_sizes:ptr<uniform, array<vec4<u32>, 2>, read>
function @f() -> void:
  #2 access %sb, 1u -> %2:ptr<storage, array<f32>, read_write>
  #12 access %lumo_storage_buffer_sizes, 1u -> %12:ptr<uniform, vec4<u32>, read>
  #13 load_vector_element %12, 1u -> %13:u32
  #14 binary[-] %13, 4u -> %14:u32
  #15 binary[/] %14, 4u -> %15:u32
  #4 let %15 -> %n:u32
  #5 let %2 -> %l:ptr<storage, array<f32>, read_write>
  #16 access %lumo_storage_buffer_sizes, 1u -> %16:ptr<uniform, vec4<u32>, read>
  #17 load_vector_element %16, 1u -> %17:u32
  #18 binary[-] %17, 4u -> %18:u32
  #19 binary[/] %18, 4u -> %19:u32
  #7 let %19 -> %m:u32
  #20 access %lumo_storage_buffer_sizes, 0u -> %20:ptr<uniform, vec4<u32>, read>
  #21 load_vector_element %20, 2u -> %21:u32
  #22 binary[/] %21, 16u -> %22:u32
  #9 let %22 -> %k:u32
  #10 return @f
)");
}

TEST_F(ArrayLengthFromUniformTest, UnmappedBuffersKeepTheirCalls) {
    Var* arr = Buffer("arr", Ty().runtime_array(f32()), 7);
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        b.Let("k", b.Call(u32(), core::BuiltinFn::kArrayLength, arr));
        b.Return(fn);
    });
    const std::string before = Str();
    // The map names (0, 1) but the buffer sits at (0, 7), so the lookup fails before the uniform
    // or any arithmetic is created.
    auto result = Run({{{0, 1}, 0}});
    ASSERT_EQ(result, Success);
    EXPECT_FALSE(result->needs_storage_buffer_sizes);
    EXPECT_EQ(Str(), before);
}

TEST_F(ArrayLengthFromUniformTest, PointerParametersGainALengthParameter) {
    auto* rta = Ty().runtime_array(f32());
    Var* mapped = Buffer("mapped", rta, 0);
    Var* unmapped = Buffer("unmapped", rta, 3);
    Function* len = b.Function("len", u32());
    FunctionParam* p = b.FunctionParam("p", ptr(AddressSpace::kStorage, rta));
    len->SetParams({p});
    // The function sees just the pointer p, so the length has to come from its two call sites, one
    // with a mapped buffer and one without.
    b.Append(len->Block(), [&] { b.Return(len, b.Call(u32(), core::BuiltinFn::kArrayLength, p)); });
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        b.Let("a", b.Call(u32(), len, mapped));
        b.Let("c", b.Call(u32(), len, unmapped));
        b.Return(fn);
    });
    // With 0 as the largest index, 0 / 4 + 1 gives a uniform of one element.
    auto result = Run({{{0, 0}, 0}});
    ASSERT_EQ(result, Success);
    // The arrayLength call in the function, number 2, gives way to the new parameter. The first
    // caller passes the loaded size divided by 4. The second gets a fresh arrayLength, number 13,
    // right before its call. Numbers 10 to 13 follow the order of the two calls.
    EXPECT_EQ(Str(), R"(root:
  #0 var[@binding(0, 0)] null -> %mapped:ptr<storage, array<f32>, read_write>
  #1 var[@binding(0, 3)] null -> %unmapped:ptr<storage, array<f32>, read_write>
  #9 var[@binding(1, 2)] null -> %lumo_storage_buffer_sizes:ptr<uniform, array<vec4<u32>, 1>, read>
function @len(%p:ptr<storage, array<f32>, read_write>, %lumo_array_length:u32) -> u32:
  #3 return @len, %lumo_array_length
function @f() -> void:
  #10 access %lumo_storage_buffer_sizes, 0u -> %10:ptr<uniform, vec4<u32>, read>
  #11 load_vector_element %10, 0u -> %11:u32
  #12 binary[/] %11, 4u -> %12:u32
  #4 call @len, %mapped, %12 -> %4:u32
  #5 let %4 -> %a:u32
  #13 arrayLength %unmapped -> %13:u32
  #6 call @len, %unmapped, %13 -> %6:u32
  #7 let %6 -> %c:u32
  #8 return @f
)");
}

}  // namespace
}  // namespace lumo::core::ir::transform
