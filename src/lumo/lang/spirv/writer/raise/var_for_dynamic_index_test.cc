// Tests of spirv.VarForDynamicIndex: module in, dump after the pass out.
#include "lumo/lang/spirv/writer/raise/var_for_dynamic_index.h"

#include <string>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::spirv::writer::raise {
namespace {

using core::ir::Function;
using core::ir::Value;

// Checks the pass by comparing the printed module after it with an expected dump, or with the dump
// taken before it when nothing should change. Fn() wraps a test's instructions in a function with
// unnamed-by-purpose parameters, and Run() then applies the pass to the fixture's module and
// prints it. Because the dump shows numbers, placement and sharing, it also fixes where each copy
// goes and how many are made.
class VarForDynamicIndexTest : public core::ir::IRTest {
  protected:
    /// A function "f" with parameters of @p types (named a, b, c, i) that runs @p body.
    void Fn(std::initializer_list<const core::type::Type*> types,
            const std::function<void(Vector<Value*, 4>)>& body) {
        Function* fn = b.Function("f", void_());
        Vector<Value*, 4> params;
        // Names go by position and not by use, so an index passed second prints as %b. The array
        // allows for at most four parameter types.
        const char* names[] = {"a", "b", "c", "i"};
        size_t n = 0;
        for (const auto* type : types) {
            auto* p = b.FunctionParam(names[n++], type);
            fn->AppendParam(p);
            params.Push(p);
        }
        b.Append(fn->Block(), [&] {
            body(params);
            // Appended after the body, so the callbacks must not end the block themselves.
            b.Return(fn);
        });
    }

    std::string Run() {
        EXPECT_EQ(VarForDynamicIndex(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }

    const core::type::Type* arr4() { return Ty().array(vec4f(), 4); }
};

TEST_F(VarForDynamicIndexTest, PointerAccessesAndVectorIndexingStay) {
    Fn({fn_ptr(arr4()), vec4f(), arr4(), i32()}, [&](auto p) {
        // Three accesses that must survive: one through a pointer, one into a vector value, and
        // one whose dynamic index reaches a vector after a constant index into the array.
        b.Access(fn_ptr(vec4f()), p[0], p[3]);
        b.Access(f32(), p[1], p[3]);
        b.Access(f32(), p[2], 1u, p[3]);
    });
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

TEST_F(VarForDynamicIndexTest, DynamicIndexOfAParameterCopiesItAtTheStartOfTheBody) {
    Fn({arr4(), i32()}, [&](auto p) {
        b.Let("x", b.Access(vec4f(), p[0], p[1]));
        // Has a constant index only, so it must keep reading %a directly even though a variable
        // with the same contents now exists.
        b.Let("y", b.Access(vec4f(), p[0], 2u));
    });
    // New instructions get numbers after the original ones, so #5 stands first in the body. The
    // let of x now uses %7, the result that the load took over from the old access.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:array<vec4<f32>, 4>, %b:i32) -> void:
  #5 var %a -> %5:ptr<function, array<vec4<f32>, 4>, read_write>
  #6 access %5, %b -> %6:ptr<function, vec4<f32>, read_write>
  #7 load %6 -> %7:vec4<f32>
  #1 let %7 -> %x:vec4<f32>
  #2 access %a, 2u -> %2:vec4<f32>
  #3 let %2 -> %y:vec4<f32>
  #4 return @f
)");
}

TEST_F(VarForDynamicIndexTest, MatrixIndexedTwiceLoadsAVectorElement) {
    auto* m = Ty().mat(f32(), 3, 3);
    Fn({i32(), i32()}, [&](auto p) {
        // The matrix is an instruction result here, not a parameter, so the copy is expected right
        // after #0 instead of at the start of the body.
        auto* mat = b.Construct(m);
        b.Let("col", b.Access(Ty().vec3(f32()), mat, p[0]));
        // The first index picks a column through the variable, and the second falls on that vec3
        // and becomes the operand of load_vector_element.
        b.Let("el", b.Access(f32(), mat, p[0], p[1]));
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:i32, %b:i32) -> void:
  #0 construct -> %0:mat3x3<f32>
  #6 var %0 -> %6:ptr<function, mat3x3<f32>, read_write>
  #7 access %6, %a -> %7:ptr<function, vec3<f32>, read_write>
  #8 load %7 -> %8:vec3<f32>
  #2 let %8 -> %col:vec3<f32>
  #9 access %6, %a -> %9:ptr<function, vec3<f32>, read_write>
  #10 load_vector_element %9, %b -> %10:f32
  #4 let %10 -> %el:f32
  #5 return @f
)");
}

TEST_F(VarForDynamicIndexTest, ConstantPrefixIsSharedPerPrefix) {
    Vector<core::type::Manager::StructMemberDesc, 2> members;
    members.Push({mod.symbols.New("x"), arr4()});
    members.Push({mod.symbols.New("y"), arr4()});
    auto* s = Ty().Struct(mod.symbols.New("S"), members, /*internal=*/false);
    Fn({s, i32()}, [&](auto p) {
        // The first two accesses have the same prefix 0u and must share one extraction and one
        // variable. The third uses prefix 1u and needs its own pair; it also ends in a constant
        // vector index.
        b.Access(vec4f(), p[0], 0u, p[1]);
        b.Access(vec4f(), p[0], 0u, p[1]);
        b.Access(f32(), p[0], 1u, p[1], 2u);
    });
    // The pair for prefix 1u (#10, #11) is printed above the one for 0u (#4, #5), since each pair
    // is put at the start of the body when it is created.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:S, %b:i32) -> void:
  #10 access %a, 1u -> %10:array<vec4<f32>, 4>
  #11 var %10 -> %11:ptr<function, array<vec4<f32>, 4>, read_write>
  #4 access %a, 0u -> %4:array<vec4<f32>, 4>
  #5 var %4 -> %5:ptr<function, array<vec4<f32>, 4>, read_write>
  #6 access %5, %b -> %6:ptr<function, vec4<f32>, read_write>
  #7 load %6 -> %7:vec4<f32>
  #8 access %5, %b -> %8:ptr<function, vec4<f32>, read_write>
  #9 load %8 -> %9:vec4<f32>
  #12 access %11, %b -> %12:ptr<function, vec4<f32>, read_write>
  #13 load_vector_element %12, 2u -> %13:f32
  #3 return @f
)");
}

TEST_F(VarForDynamicIndexTest, ConstantSourceBecomesPrivateModuleVariable) {
    auto* inner = Ty().array(i32(), 2);
    auto* outer = Ty().array(inner, 2);
    auto& cm = mod.constant_values;
    auto* row0 = cm.Composite(
        inner, Vector<const core::constant::Value*, 2>{cm.Get(core::i32(1)), cm.Get(core::i32(2))});
    auto* row1 = cm.Composite(
        inner, Vector<const core::constant::Value*, 2>{cm.Get(core::i32(3)), cm.Get(core::i32(4))});
    auto* value =
        b.Constant(cm.Composite(outer, Vector<const core::constant::Value*, 2>{row0, row1}));
    Fn({i32()}, [&](auto p) {
        // Indexes the whole constant at run time, so all of it goes into one private variable.
        b.Let("x", b.Access(inner, value, p[0]));
        // The constant index 1u is resolved in the pass itself, giving row1 with the values 3 and
        // 4. No access on the constant is left, and that row gets a second private variable.
        b.Let("y", b.Access(i32(), value, 1u, p[0]));
    });
    EXPECT_EQ(Run(), R"(root:
  #5 var array<array<i32, 2>, 2>(array<i32, 2>(1i, 2i), array<i32, 2>(3i, 4i)) -> %5:ptr<private, array<array<i32, 2>, 2>, read_write>
  #8 var array<i32, 2>(3i, 4i) -> %8:ptr<private, array<i32, 2>, read_write>
function @f(%a:i32) -> void:
  #6 access %5, %a -> %6:ptr<private, array<i32, 2>, read_write>
  #7 load %6 -> %7:array<i32, 2>
  #1 let %7 -> %x:array<i32, 2>
  #9 access %8, %a -> %9:ptr<private, i32, read_write>
  #10 load %9 -> %10:i32
  #3 let %10 -> %y:i32
  #4 return @f
)");
}

using VarForDynamicIndexDeathTest = VarForDynamicIndexTest;

TEST_F(VarForDynamicIndexDeathTest, ModuleScopeSourceIsAnInternalError) {
    core::ir::Let* let = nullptr;
    // The let stands in the root block, so a function can use it, but no function-space copy can
    // be placed after it.
    b.Append(mod.root_block, [&] { let = b.Let("g", b.Construct(arr4())); });
    Fn({i32()}, [&](auto p) { b.Access(vec4f(), let, p[0]); });
    // The pattern is the text of the asserted condition in InsertAfterDefinition(), with its
    // parentheses escaped for the regular expression. Rewording that condition means changing this
    // string too.
    EXPECT_DEATH((void)VarForDynamicIndex(mod), "decl->Block\\(\\) != ir.root_block");
}

}  // namespace
}  // namespace lumo::spirv::writer::raise
