// Tests of core.Std140: module in, dump and structure layouts after the pass out.
#include "lumo/lang/core/ir/transform/std140.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/struct_dump_test_util.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {
namespace {

using AS = core::AddressSpace;
using MemberDesc = core::type::Manager::StructMemberDesc;

// Runs the pass on small modules and compares the printed module, the layout of the uniform's
// structure, or both with expected text. A test makes its types, adds the variable with Uniform,
// may add a function body with Fn, and then calls Run, which transforms the shared module in
// place. UniformStoreType shows the rewritten type only after Run. Structure and member names live
// in the module's symbol table, so a name registered earlier can change the names that the pass
// creates.
class Std140Test : public IRTest {
  protected:
    // The structure name is made with New and is therefore fresh, while the tests pass member
    // names through Sym, which registers them as spelled.
    const core::type::Struct* MakeStruct(const char* name, VectorRef<MemberDesc> members) {
        return Ty().Struct(mod.symbols.New(name), members, /*internal=*/false);
    }
    Symbol Sym(const char* name) { return mod.symbols.Register(name); }
    const core::type::Matrix* mat2x2f() { return Ty().mat(f32(), 2, 2); }
    const core::type::Type* uptr(const core::type::Type* t) { return ptr(AS::kUniform, t); }

    /// S { v: vec4<f32> @0, m: mat2x2<f32> @16, f: f32 @32 }.
    const core::type::Struct* S() {
        return MakeStruct("S", Vector<MemberDesc, 4>{MemberDesc{Sym("v"), vec4f()},
                                                     MemberDesc{Sym("m"), mat2x2f()},
                                                     MemberDesc{Sym("f"), f32()}});
    }

    Var* Uniform(const core::type::Type* store) {
        Var* u = nullptr;
        // Process looks for variables only in the root block, so the variable has to be appended
        // there.
        b.Append(mod.root_block, [&] {
            u = b.Var("u", uptr(store));
            u->SetBindingPoint(0, 0);
        });
        return u;
    }

    /// A function "f" with a u32 parameter "i" whose body runs @p body and returns.
    void Fn(const std::function<void(Value* i)>& body) {
        // The parameter is a run-time value, so indexing a split matrix with it forces the pass to
        // rebuild the whole matrix.
        auto* i = b.FunctionParam("i", u32());
        Function* fn = b.Function("f", void_());
        fn->SetParams({i});
        b.Append(fn->Block(), [&] {
            body(i);
            b.Return(fn);
        });
    }

    std::string Run() {
        // Checked here so that each test calling Run also requires the pass to succeed.
        EXPECT_EQ(Std140(mod), Success);
        ExpectUsesExact(mod);
        return Str();
    }

    const core::type::Type* UniformStoreType() {
        // Looks at the first root instruction only, so the uniform has to be appended before other
        // variables. The pass puts the new variable in the old one's place, which keeps this valid
        // after Run.
        return mod.root_block->Front()->Result()->Type()->UnwrapPtr();
    }
};

// Loading the whole structure goes through a conversion function. Inside it, f has declared index
// 2 but is read at 3u, because the columns of m occupy 1 and 2.
TEST_F(Std140Test, Mat2x2MemberSplitsIntoColumnsAndWholeLoadConverts) {
    Var* u = Uniform(S());
    Fn([&](Value*) { b.Let("x", b.Load(u)); });
    EXPECT_EQ(Run(), R"(root:
  #4 var[@binding(0, 0)] null -> %u:ptr<uniform, S_std140, read>
function @f(%i:u32) -> void:
  #5 load %u -> %5:S_std140
  #13 call @lumo_convert_S, %5 -> %13:S
  #2 let %13 -> %x:S
  #3 return @f
function @lumo_convert_S(%lumo_input:S_std140) -> S:
  #6 access %lumo_input, 0u -> %6:vec4<f32>
  #7 access %lumo_input, 1u -> %7:vec2<f32>
  #8 access %lumo_input, 2u -> %8:vec2<f32>
  #9 construct %7, %8 -> %9:mat2x2<f32>
  #10 access %lumo_input, 3u -> %10:f32
  #11 construct %6, %9, %10 -> %11:S
  #12 return @lumo_convert_S, %11
)");
    // The two columns fill the 16 bytes m had, at 16 and 24, so f stays at 32. Its data ends at
    // 36, and alignment 16 rounds the size up to 48.
    EXPECT_EQ(StructText(UniformStoreType()), R"(S_std140 align=16 size=48 no_padding=36
  v: vec4<f32> @0 align=16 size=16
  m_col0: vec2<f32> @16 align=8 size=8
  m_col1: vec2<f32> @24 align=8 size=8
  f: f32 @32 align=4 size=4
)");
}

// Covers the whole matrix, a constant column, a dynamic column, a component of a dynamic column,
// and a component read by a vector element load.
TEST_F(Std140Test, MatrixAccessesReadColumns) {
    Var* u = Uniform(S());
    Fn([&](Value* i) {
        // Both columns are loaded where the access stood, and the load of m is then replaced by
        // the constructed matrix.
        auto* m = b.Access(uptr(mat2x2f()), u, 1u);
        b.Let("whole", b.Load(m));
        // Chains as core.CombineAccessInstructions leaves them.
        b.Let("col1", b.Load(b.Access(uptr(Ty().vec2(f32())), u, 1u, 1u)));
        // A dynamic column needs both columns loaded and a matrix built to index, whereas the
        // constant column above reads just member 1 + 1 = 2.
        b.Let("col_i", b.Load(b.Access(uptr(Ty().vec2(f32())), u, 1u, i)));
        // The component index stays in the same chain as the column index, so a single access with
        // %i, 0u is made on the rebuilt matrix.
        b.Let("elem_i", b.Load(b.Access(uptr(f32()), u, 1u, i, 0u)));
        // With a constant column the result is still a pointer, so the vector element load
        // survives and only its source changes, to member 1 + 0 = 1.
        b.Let("elem", b.LoadVectorElement(b.Access(uptr(Ty().vec2(f32())), u, 1u, 0u), 1u));
    });
    EXPECT_EQ(Run(), R"(root:
  #17 var[@binding(0, 0)] null -> %u:ptr<uniform, S_std140, read>
function @f(%i:u32) -> void:
  #18 access %u, 1u -> %18:ptr<uniform, vec2<f32>, read>
  #19 load %18 -> %19:vec2<f32>
  #20 access %u, 2u -> %20:ptr<uniform, vec2<f32>, read>
  #21 load %20 -> %21:vec2<f32>
  #22 construct %19, %21 -> %22:mat2x2<f32>
  #3 let %22 -> %whole:mat2x2<f32>
  #23 access %u, 2u -> %23:ptr<uniform, vec2<f32>, read>
  #24 load %23 -> %24:vec2<f32>
  #6 let %24 -> %col1:vec2<f32>
  #25 access %u, 1u -> %25:ptr<uniform, vec2<f32>, read>
  #26 load %25 -> %26:vec2<f32>
  #27 access %u, 2u -> %27:ptr<uniform, vec2<f32>, read>
  #28 load %27 -> %28:vec2<f32>
  #29 construct %26, %28 -> %29:mat2x2<f32>
  #30 access %29, %i -> %30:vec2<f32>
  #9 let %30 -> %col_i:vec2<f32>
  #31 access %u, 1u -> %31:ptr<uniform, vec2<f32>, read>
  #32 load %31 -> %32:vec2<f32>
  #33 access %u, 2u -> %33:ptr<uniform, vec2<f32>, read>
  #34 load %33 -> %34:vec2<f32>
  #35 construct %32, %34 -> %35:mat2x2<f32>
  #36 access %35, %i, 0u -> %36:f32
  #12 let %36 -> %elem_i:f32
  #37 access %u, 1u -> %37:ptr<uniform, vec2<f32>, read>
  #14 load_vector_element %37, 1u -> %14:f32
  #15 let %14 -> %elem:f32
  #16 return @f
)");
}

// Without a structure around it the matrix becomes a structure of its own, and column c is simply
// member c.
TEST_F(Std140Test, BareMatrixBufferBecomesAColumnStructure) {
    Var* u = Uniform(mat2x2f());
    Fn([&](Value* i) {
        // This load fetches the new structure once and takes the columns from that value. A matrix
        // member, by contrast, is read through one pointer and one load per column.
        b.Let("whole", b.Load(u));
        b.Let("second", b.Load(b.Access(uptr(Ty().vec2(f32())), u, 1u)));
        b.Let("dynamic", b.Load(b.Access(uptr(Ty().vec2(f32())), u, i)));
    });
    EXPECT_EQ(Run(), R"(root:
  #10 var[@binding(0, 0)] null -> %u:ptr<uniform, mat2x2_f32_std140, read>
function @f(%i:u32) -> void:
  #11 load %u -> %11:mat2x2_f32_std140
  #12 access %11, 0u -> %12:vec2<f32>
  #13 access %11, 1u -> %13:vec2<f32>
  #14 construct %12, %13 -> %14:mat2x2<f32>
  #2 let %14 -> %whole:mat2x2<f32>
  #15 access %u, 1u -> %15:ptr<uniform, vec2<f32>, read>
  #16 load %15 -> %16:vec2<f32>
  #5 let %16 -> %second:vec2<f32>
  #17 access %u, 0u -> %17:ptr<uniform, vec2<f32>, read>
  #18 load %17 -> %18:vec2<f32>
  #19 access %u, 1u -> %19:ptr<uniform, vec2<f32>, read>
  #20 load %19 -> %20:vec2<f32>
  #21 construct %18, %20 -> %21:mat2x2<f32>
  #22 access %21, %i -> %22:vec2<f32>
  #8 let %22 -> %dynamic:vec2<f32>
  #9 return @f
)");
    // Two vec2<f32> columns of 8 bytes with alignment 8 leave no gaps, so both sizes are 16.
    EXPECT_EQ(StructText(UniformStoreType()), R"(mat2x2_f32_std140 align=8 size=16 no_padding=16
  col0: vec2<f32> @0 align=8 size=8
  col1: vec2<f32> @8 align=8 size=8
)");
}

// The let would hold a pointer to a matrix that is now two members. The load through it becomes
// the rebuilt matrix, and no %p remains in the dump.
TEST_F(Std140Test, LetOfPointerDisappears) {
    Var* u = Uniform(S());
    Fn([&](Value*) {
        auto* p = b.Let("p", b.Access(uptr(mat2x2f()), u, 1u));
        b.Let("x", b.Load(p));
        // Checks on an access chain, rather than in a conversion function, that declared index 2
        // moves to 3 behind the split matrix.
        b.Let("f", b.Load(b.Access(uptr(f32()), u, 2u)));
    });
    EXPECT_EQ(Run(), R"(root:
  #9 var[@binding(0, 0)] null -> %u:ptr<uniform, S_std140, read>
function @f(%i:u32) -> void:
  #10 access %u, 1u -> %10:ptr<uniform, vec2<f32>, read>
  #11 load %10 -> %11:vec2<f32>
  #12 access %u, 2u -> %12:ptr<uniform, vec2<f32>, read>
  #13 load %12 -> %13:vec2<f32>
  #14 construct %11, %13 -> %14:mat2x2<f32>
  #4 let %14 -> %x:mat2x2<f32>
  #15 access %u, 3u -> %15:ptr<uniform, f32, read>
  #16 load %15 -> %16:f32
  #7 let %16 -> %f:f32
  #8 return @f
)");
}

// Columns of a are 12 bytes and those of h are 8, so both split; columns of b are 16 bytes, so it
// stays a matrix. Only the layout is compared, so no function is needed.
TEST_F(Std140Test, Mat3x3AndF16MatricesAreDecomposedMat4x4IsNot) {
    const core::type::Type* f16 = Ty().Get<core::type::F16>();
    auto* s = MakeStruct("T", Vector<MemberDesc, 4>{MemberDesc{Sym("a"), Ty().mat(f32(), 3, 3)},
                                                    MemberDesc{Sym("b"), Ty().mat(f32(), 4, 4)},
                                                    MemberDesc{Sym("h"), Ty().mat(f16, 2, 4)}});
    Uniform(s);
    Run();
    // a spans 3 * 16 = 48 bytes, which puts b at 48. b adds 64, so h starts at 112 with its
    // columns 8 bytes apart.
    EXPECT_EQ(StructText(UniformStoreType()), R"(T_std140 align=16 size=128 no_padding=128
  a_col0: vec3<f32> @0 align=16 size=12
  a_col1: vec3<f32> @16 align=16 size=12
  a_col2: vec3<f32> @32 align=16 size=12
  b: mat4x4<f32> @48 align=16 size=64
  h_col0: vec4<f16> @112 align=8 size=8
  h_col1: vec4<f16> @120 align=8 size=8
)");
}

// Reading the whole array converts every element in a loop, while reading one element at a
// constant index goes straight to its columns.
TEST_F(Std140Test, ArrayOfMatricesConvertsThroughCopyLoop) {
    auto* s =
        MakeStruct("A", Vector<MemberDesc, 4>{MemberDesc{Sym("arr"), Ty().array(mat2x2f(), 2)}});
    Var* u = Uniform(s);
    Fn([&](Value*) {
        b.Let("arr", b.Load(b.Access(uptr(Ty().array(mat2x2f(), 2)), u, 0u)));
        // The declared path 0, 1 gains a column index at its end, giving 0, 1, 0 and 0, 1, 1.
        b.Let("m1", b.Load(b.Access(uptr(mat2x2f()), u, 0u, 1u)));
    });
    // The loop takes its elements from %10, loaded once before it, and stores them in the function
    // variable %11. Loading %11 after the loop gives the array in its declared type.
    EXPECT_EQ(Run(), R"(root:
  #8 var[@binding(0, 0)] null -> %u:ptr<uniform, A_std140, read>
function @f(%i:u32) -> void:
  #9 access %u, 0u -> %9:ptr<uniform, array<mat2x2_f32_std140, 2>, read>
  #10 load %9 -> %10:array<mat2x2_f32_std140, 2>
  #11 var null -> %11:ptr<function, array<mat2x2<f32>, 2>, read_write>
  #12 loop
    initializer:
      #13 next_iteration 0u
    body (%idx:u32):
      #14 binary[>=] %idx, 2u -> %14:bool
      #15 if %14
        true:
          #16 exit_loop
        false:
          <empty>
      #17 access %10, %idx -> %17:mat2x2_f32_std140
      #18 access %17, 0u -> %18:vec2<f32>
      #19 access %17, 1u -> %19:vec2<f32>
      #20 construct %18, %19 -> %20:mat2x2<f32>
      #21 access %11, %idx -> %21:ptr<function, mat2x2<f32>, read_write>
      #22 store %21, %20
      #23 continue
    continuing:
      #24 binary[+] %idx, 1u -> %24:u32
      #25 next_iteration %24
  #26 load %11 -> %26:array<mat2x2<f32>, 2>
  #3 let %26 -> %arr:array<mat2x2<f32>, 2>
  #27 access %u, 0u, 1u, 0u -> %27:ptr<uniform, vec2<f32>, read>
  #28 load %27 -> %28:vec2<f32>
  #29 access %u, 0u, 1u, 1u -> %29:ptr<uniform, vec2<f32>, read>
  #30 load %29 -> %30:vec2<f32>
  #31 construct %28, %30 -> %31:mat2x2<f32>
  #6 let %31 -> %m1:mat2x2<f32>
  #7 return @f
)");
    // The split happens inside the element type, so arr remains one member, and two elements of 16
    // bytes still make 32.
    EXPECT_EQ(StructText(UniformStoreType()), R"(A_std140 align=8 size=32 no_padding=32
  arr: array<mat2x2_f32_std140, 2> @0 align=8 size=32
)");
}

// Two loads of Outer must share one conversion function, and the nested Inner gets its own, called
// from the one for Outer.
TEST_F(Std140Test, NestedStructuresGetOneConversionFunctionEach) {
    auto* inner = MakeStruct("Inner", Vector<MemberDesc, 4>{MemberDesc{Sym("m"), mat2x2f()}});
    auto* outer = MakeStruct("Outer", Vector<MemberDesc, 4>{MemberDesc{Sym("i"), inner},
                                                            MemberDesc{Sym("n"), mat2x2f()}});
    Var* u = Uniform(outer);
    Fn([&](Value*) {
        b.Let("a", b.Load(u));
        b.Let("b", b.Load(u));
    });
    // The function for Outer is printed first because it is created before its body asks for the
    // one for Inner. Inner takes a single member at 0, so the columns of n follow at 1 and 2.
    EXPECT_EQ(Run(), R"(root:
  #6 var[@binding(0, 0)] null -> %u:ptr<uniform, Outer_std140, read>
function @f(%i:u32) -> void:
  #7 load %u -> %7:Outer_std140
  #20 call @lumo_convert_Outer, %7 -> %20:Outer
  #2 let %20 -> %a:Outer
  #21 load %u -> %21:Outer_std140
  #22 call @lumo_convert_Outer, %21 -> %22:Outer
  #4 let %22 -> %b:Outer
  #5 return @f
function @lumo_convert_Outer(%lumo_input:Outer_std140) -> Outer:
  #8 access %lumo_input, 0u -> %8:Inner_std140
  #14 call @lumo_convert_Inner, %8 -> %14:Inner
  #15 access %lumo_input, 1u -> %15:vec2<f32>
  #16 access %lumo_input, 2u -> %16:vec2<f32>
  #17 construct %15, %16 -> %17:mat2x2<f32>
  #18 construct %14, %17 -> %18:Outer
  #19 return @lumo_convert_Outer, %18
function @lumo_convert_Inner(%lumo_input:Inner_std140) -> Inner:
  #9 access %lumo_input, 0u -> %9:vec2<f32>
  #10 access %lumo_input, 1u -> %10:vec2<f32>
  #11 construct %9, %10 -> %11:mat2x2<f32>
  #12 construct %11 -> %12:Inner
  #13 return @lumo_convert_Inner, %12
)");
}

// The std140 element of an array keeps the declared element's size and alignment, so the declared
// stride stays: an explicit stride is neither dropped nor mistaken for a change.
TEST_F(Std140Test, ArrayStridesAreKept) {
    // Both element types are 16 bytes, so a stride of 32 differs from the implicit one. plain has
    // nothing to split and tests the unchanged path, while mats tests the array that is built
    // anew.
    auto* s = MakeStruct(
        "W", Vector<MemberDesc, 4>{MemberDesc{Sym("plain"), Ty().array(vec4f(), 2, 32)},
                                   MemberDesc{Sym("mats"), Ty().array(mat2x2f(), 2, 32)}});
    Uniform(s);
    Run();
    // Each array takes 2 * 32 = 64 bytes, so mats starts at 64 and the structure ends at 128.
    EXPECT_EQ(StructText(UniformStoreType()), R"(W_std140 align=16 size=128 no_padding=128
  plain: @stride(32) array<vec4<f32>, 2> @0 align=16 size=64
  mats: @stride(32) array<mat2x2_f32_std140, 2> @64 align=8 size=64
)");
    // Also read the stride from the type itself, so the check does not rest on the printed form
    // alone.
    auto* mats = UniformStoreType()->As<core::type::Struct>()->Members()[1]->Type();
    EXPECT_EQ(mats->As<core::type::Array>()->Stride(), 32u);
}

TEST_F(Std140Test, TakenNamesAreNumberedAndFlagsAndBindingCarryOver) {
    // Takes the name that the pass would give column 0, so that column becomes m_col0_1. m_col1 is
    // still free and gets no number.
    Sym("m_col0");
    auto* s = S();
    // The flag is set on the declared structure before the pass, so [block] in the text below
    // shows that it was copied to the new one.
    s->SetStructFlag(core::type::StructFlag::kBlock);
    Uniform(s);
    Run();
    EXPECT_EQ(StructText(UniformStoreType()), R"(S_std140[block] align=16 size=48 no_padding=36
  v: vec4<f32> @0 align=16 size=16
  m_col0_1: vec2<f32> @16 align=8 size=8
  m_col1: vec2<f32> @24 align=8 size=8
  f: f32 @32 align=4 size=4
)");
}

// Two reasons to leave a variable alone: the columns of a mat2x4<f32> are 16 bytes and need no
// split, and a mat2x2<f32> in a storage buffer is outside the address space the pass looks at.
TEST_F(Std140Test, UniformsWithoutSmallMatricesAndStorageBuffersAreUnchanged) {
    auto* s = MakeStruct("S", Vector<MemberDesc, 4>{MemberDesc{Sym("m"), Ty().mat(f32(), 2, 4)},
                                                    MemberDesc{Sym("f"), f32()}});
    Var* u = Uniform(s);
    Var* st = nullptr;
    b.Append(mod.root_block, [&] {
        st = b.Var("st", ptr(AS::kStorage, mat2x2f()));
        st->SetBindingPoint(0, 1);
    });
    Fn([&](Value*) {
        b.Load(u);
        b.Load(st);
    });
    // Taken before Run because the pass edits the module in place. Comparing the full dumps would
    // also reveal an added instruction or function.
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::core::ir::transform
