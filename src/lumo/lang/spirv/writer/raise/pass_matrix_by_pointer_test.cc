// Tests of spirv.PassMatrixByPointer: module in, dump after the pass out.
#include "lumo/lang/spirv/writer/raise/pass_matrix_by_pointer.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::spirv::writer::raise {
namespace {

using core::ir::Function;

// Runs PassMatrixByPointer on a callee and, where calls matter, a caller, and compares the dump of
// the whole module. Tests build the callee first, because the caller's calls refer to it, and Run
// then rewrites both in place. New loads and variables carry numbers above those of the
// instructions the test built.
class PassMatrixByPointerTest : public core::ir::IRTest {
  protected:
    std::string Run() {
        EXPECT_EQ(PassMatrixByPointer(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }

    const core::type::Type* mat4() { return Ty().mat(f32(), 4, 4); }

    /// A structure "S" with one member @p member of @p type.
    const core::type::Struct* OneMemberStruct(const char* member, const core::type::Type* type) {
        // The structure is always named "S", which is how it shows up in the expected dumps.
        Vector<core::type::Manager::StructMemberDesc, 1> members;
        members.Push({mod.symbols.New(member), type});
        return Ty().Struct(mod.symbols.New("S"), members, /*internal=*/false);
    }
};

// The same value is passed in two calls, and each gets a variable of its own (#8 and #9) directly
// before it. In the callee the first access now reads the loaded value %7 and not the parameter.
TEST_F(PassMatrixByPointerTest, MatrixParameterBecomesPointer) {
    Function* fn = b.Function("g", f32());
    auto* m = b.FunctionParam("m", mat4());
    fn->SetParams({m});
    b.Append(fn->Block(), [&] {
        auto* col = b.Access(vec4f(), m, 1u);
        b.Return(fn, b.Access(f32(), col, 2u));
    });
    Function* caller = b.Function("main", void_());
    b.Append(caller->Block(), [&] {
        auto* mat = b.Construct(mat4());
        b.Call(f32(), fn, mat);
        b.Call(f32(), fn, mat);
        b.Return(caller);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @g(%param0:ptr<function, mat4x4<f32>, read_write>) -> f32:
  #7 load %param0 -> %7:mat4x4<f32>
  #0 access %7, 1u -> %0:vec4<f32>
  #1 access %0, 2u -> %1:f32
  #2 return @g, %1
function @main() -> void:
  #3 construct -> %3:mat4x4<f32>
  #8 var %3 -> %8:ptr<function, mat4x4<f32>, read_write>
  #4 call @g, %8 -> %4:f32
  #9 var %3 -> %9:ptr<function, mat4x4<f32>, read_write>
  #5 call @g, %9 -> %5:f32
  #6 return @main
)");
}

// The i32 stays first and unchanged while the array and the structure around a matrix become
// pointers in positions 1 and 2. Load #9 stands above #7 because each load is put at the very
// start of the body, so the later parameter's comes out on top.
TEST_F(PassMatrixByPointerTest, OnlyMatrixParametersChangeAndKeepTheirPositions) {
    auto* s = OneMemberStruct("m", mat4());
    // Puts the matrix two levels deep, in a structure inside an array, so the search has to go
    // through both.
    auto* arr = Ty().array(s, 2);
    Function* fn = b.Function("g", void_());
    auto* a = b.FunctionParam("a", i32());
    auto* p = b.FunctionParam("p", arr);
    auto* c = b.FunctionParam("c", s);
    fn->SetParams({a, p, c});
    b.Append(fn->Block(), [&] {
        b.Let("x", p);
        b.Let("y", c);
        b.Return(fn);
    });
    Function* caller = b.Function("main", void_());
    b.Append(caller->Block(), [&] {
        auto* arr_value = b.Construct(arr);
        auto* s_value = b.Construct(s);
        b.Call(void_(), fn, I(1), arr_value, s_value);
        b.Return(caller);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @g(%a:i32, %param1:ptr<function, array<S, 2>, read_write>, %param2:ptr<function, S, read_write>) -> void:
  #9 load %param2 -> %9:S
  #7 load %param1 -> %7:array<S, 2>
  #0 let %7 -> %x:array<S, 2>
  #1 let %9 -> %y:S
  #2 return @g
function @main() -> void:
  #3 construct -> %3:array<S, 2>
  #4 construct -> %4:S
  #8 var %3 -> %8:ptr<function, array<S, 2>, read_write>
  #10 var %4 -> %10:ptr<function, S, read_write>
  #5 call @g, 1i, %8, %10 -> %5:void
  #6 return @main
)");
}

// A structure of vectors holds no matrix, and a pointer to a matrix is already a pointer, so the
// module text must not change.
TEST_F(PassMatrixByPointerTest, ParametersWithoutMatricesAndPointersStay) {
    auto* s = OneMemberStruct("v", vec4f());
    Function* fn = b.Function("g", void_());
    auto* a = b.FunctionParam("a", s);
    auto* p = b.FunctionParam("p", fn_ptr(mat4()));
    fn->SetParams({a, p});
    b.Append(fn->Block(), [&] { b.Return(fn); });
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::spirv::writer::raise
