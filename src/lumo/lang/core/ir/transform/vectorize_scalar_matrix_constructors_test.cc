// Tests of core.VectorizeScalarMatrixConstructors: module in, dump after the pass out.
#include "lumo/lang/core/ir/transform/vectorize_scalar_matrix_constructors.h"

#include <string>

#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"

namespace lumo::core::ir::transform {
namespace {

// Builds small modules, runs the matrix rewrite on them and checks what is left in the blocks.
// Tests on this fixture compare a full text dump, which pins instruction order and numbering. The
// parameterized shape test instead holds on to the parameters, the matrix result and its let from
// before the pass and compares pointers afterwards, which a dump cannot express. The remaining
// cases cover constructions that must not change, rewriting across several functions, and an
// operand count too small for the matrix.
class VectorizeScalarMatrixConstructorsTest : public IRTest {
  protected:
    /// A fragment entry point taking @p count f32 parameters p0, p1, ...
    Function* MainWithScalars(uint32_t count, Vector<FunctionParam*, 16>& params) {
        Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
        for (uint32_t i = 0; i < count; i++) {
            params.Push(b.FunctionParam("p" + std::to_string(i), f32()));
        }
        fn->SetParams(params);
        return fn;
    }

    std::string Run() {
        // A non-fatal check is needed here: the fatal ASSERT forms return without a value, so they
        // do not compile in a function returning a string.
        EXPECT_EQ(VectorizeScalarMatrixConstructors(mod), Success);
        ExpectUsesExact(mod);
        return Str();
    }
};

// The dump names an unnamed result after the instruction that owns it, so the let reads the
// matrix under the new construction's number: the value itself is the old one (see the shape
// table below).
TEST_F(VectorizeScalarMatrixConstructorsTest, Mat2x3FromSixScalarsBuildsColumnsFirst) {
    Vector<FunctionParam*, 16> p;
    Function* fn = MainWithScalars(6, p);
    const auto* mat = Ty().mat(f32(), 2, 3);
    b.Append(fn->Block(), [&] {
        auto* m = b.Construct(mat, p[0], p[1], p[2], p[3], p[4], p[5]);
        b.Let("m", m);
        b.Return(fn);
    });
    // The original construction, let and return took ids 0 to 2, so the pass's new instructions
    // start at #3. Id 0 is missing from the dump because the replaced construction was destroyed.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @main(%p0:f32, %p1:f32, %p2:f32, %p3:f32, %p4:f32, %p5:f32) -> void [fragment]:
  #3 construct %p0, %p1, %p2 -> %3:vec3<f32>
  #4 construct %p3, %p4, %p5 -> %4:vec3<f32>
  #5 construct %3, %4 -> %5:mat2x3<f32>
  #1 let %5 -> %m:mat2x3<f32>
  #2 return @main
)");
}

/// One matrix shape: the construction from its scalars must give one column per column, each
/// taking the next `rows` operands in order.
struct Shape {
    // Columns come first, as in the type name: Shape{2, 3} is mat2x3, two columns of three
    // elements, built from six scalars.
    uint32_t columns;
    uint32_t rows;
};

// PrintToStringParamName uses this output as the test name suffix, for example "mat2x3". It must
// therefore stay unique per shape and contain only letters, digits and underscores.
std::ostream& operator<<(std::ostream& out, const Shape& s) {
    return out << "mat" << s.columns << "x" << s.rows;
}

class VectorizeScalarMatrixShapesTest : public IRTestWithParam<Shape> {};

TEST_P(VectorizeScalarMatrixShapesTest, ColumnsTakeOperandsInColumnMajorOrder) {
    const Shape shape = GetParam();
    Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
    Vector<FunctionParam*, 16> params;
    for (uint32_t i = 0; i < shape.columns * shape.rows; i++) {
        params.Push(b.FunctionParam(f32()));
    }
    fn->SetParams(params);
    const auto* mat = Ty().mat(f32(), shape.columns, shape.rows);
    Vector<Value*, 16> scalars;
    for (FunctionParam* p : params) {
        scalars.Push(p);
    }
    // Recorded before the pass so that the checks below can tell the same result object from an
    // equal-looking new one.
    InstructionResult* result = nullptr;
    Let* user = nullptr;
    b.Append(fn->Block(), [&] {
        result = b.Construct(mat, scalars)->Result();
        user = b.Let("m", result);
        b.Return(fn);
    });

    ASSERT_EQ(VectorizeScalarMatrixConstructors(mod), Success);
    ExpectUsesExact(mod);

    // columns, then the matrix, then the let and the return.
    Vector<Instruction*, 8> body;
    for (Instruction* inst = fn->Block()->Front(); inst != nullptr; inst = inst->next()) {
        body.Push(inst);
    }
    // The three extra instructions are the matrix construction, the let and the return, so mat4x2
    // gives 4 + 3 = 7. A leftover original construction would make it one more. The check is fatal
    // because the indexing below relies on this length.
    ASSERT_EQ(body.Length(), shape.columns + 3u);
    for (uint32_t c = 0; c < shape.columns; c++) {
        auto* column = body[c]->As<Construct>();
        ASSERT_NE(column, nullptr) << "instruction " << c;
        EXPECT_EQ(column->Result()->Type(), mat->ColumnType());
        ASSERT_EQ(column->Operands().Length(), shape.rows);
        for (uint32_t r = 0; r < shape.rows; r++) {
            // With three rows, column 1 starts at parameter 1 * 3 + 0 = 3, so mat2x3 takes
            // parameters 0 to 2 and then 3 to 5.
            EXPECT_EQ(column->Operands()[r], params[c * shape.rows + r]) << "column " << c;
        }
    }
    auto* matrix = body[shape.columns]->As<Construct>();
    ASSERT_NE(matrix, nullptr);
    // The pass detaches the result from the old construction and hands it to the new one, so the
    // pointer must be identical and not merely of the same type.
    EXPECT_EQ(matrix->Result(), result);
    ASSERT_EQ(matrix->Operands().Length(), shape.columns);
    for (uint32_t c = 0; c < shape.columns; c++) {
        EXPECT_EQ(matrix->Operands()[c], body[c]->Result());
    }
    EXPECT_EQ(body[shape.columns + 1], user);
    // Because the result object moved, the let's operand needed no rewriting.
    EXPECT_EQ(user->Operands()[0], result);
}

// Covers each combination of 2 to 4 columns with 2 to 4 rows; the non-square ones would expose a
// swap of the two counts.
INSTANTIATE_TEST_SUITE_P(AllShapes,
                         VectorizeScalarMatrixShapesTest,
                         testing::Values(Shape{2, 2},
                                         Shape{2, 3},
                                         Shape{2, 4},
                                         Shape{3, 2},
                                         Shape{3, 3},
                                         Shape{3, 4},
                                         Shape{4, 2},
                                         Shape{4, 3},
                                         Shape{4, 4}),
                         testing::PrintToStringParamName());

// Each construction fails the candidate filter: the first operand is a vector for "a" and a matrix
// for "b" and "c", while "d" has no operands, which the pass must check before looking at the
// first one.
TEST_F(VectorizeScalarMatrixConstructorsTest, ColumnsCopiesConversionsAndZeroValuesAreUnchanged) {
    Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
    auto* c0 = b.FunctionParam("c0", Ty().vec2(f32()));
    auto* c1 = b.FunctionParam("c1", Ty().vec2(f32()));
    auto* h = b.FunctionParam("h", Ty().mat(Ty().Get<core::type::F16>(), 2, 2));
    fn->SetParams({c0, c1, h});
    const auto* mat = Ty().mat(f32(), 2, 2);
    b.Append(fn->Block(), [&] {
        auto* from_columns = b.Construct(mat, c0, c1);
        b.Let("a", from_columns);
        b.Let("b", b.Construct(mat, from_columns));
        b.Let("c", b.Construct(mat, h));
        b.Let("d", b.Construct(mat));
        b.Return(fn);
    });
    // The dump includes instruction ids, so even replacing a construction with an equivalent one
    // would show as a difference.
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

TEST_F(VectorizeScalarMatrixConstructorsTest, EveryConstructionInEveryFunctionIsRewritten) {
    Function* helper = b.Function("helper", Ty().mat(f32(), 2, 2));
    auto* x = b.FunctionParam("x", f32());
    helper->SetParams({x});
    b.Append(helper->Block(), [&] {
        auto* inner = b.Construct(Ty().mat(f32(), 2, 2), x, F(1), F(2), x);
        b.Return(helper, inner);
    });
    Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
    b.Append(fn->Block(), [&] {
        // This call also yields a matrix and takes a scalar first, but it is not a construction,
        // so it stays as #2.
        auto* m = b.Call(Ty().mat(f32(), 2, 2), helper, F(3));
        b.Let("n", b.Construct(Ty().mat(f32(), 2, 2), F(0), F(1), F(2), F(3)));
        b.Let("m", m);
        b.Return(fn);
    });
    // Ids 7 to 9 belong to the helper's rewrite and 10 to 12 to main's, because the candidates of
    // the whole module are gathered first and then replaced in order.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @helper(%x:f32) -> mat2x2<f32>:
  #7 construct %x, 1.0f -> %7:vec2<f32>
  #8 construct 2.0f, %x -> %8:vec2<f32>
  #9 construct %7, %8 -> %9:mat2x2<f32>
  #1 return @helper, %9
function @main() -> void [fragment]:
  #2 call @helper, 3.0f -> %2:mat2x2<f32>
  #10 construct 0.0f, 1.0f -> %10:vec2<f32>
  #11 construct 2.0f, 3.0f -> %11:vec2<f32>
  #12 construct %10, %11 -> %12:mat2x2<f32>
  #4 let %12 -> %n:mat2x2<f32>
  #5 let %2 -> %m:mat2x2<f32>
  #6 return @main
)");
}

TEST_F(VectorizeScalarMatrixConstructorsTest, TooFewScalarsIsAnInternalError) {
    Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
    b.Append(fn->Block(), [&] {
        // Three scalars for a 2x2 matrix: column 0 takes operands 0 and 1, column 1 takes operand
        // 2 and then asks for index 1 * 2 + 1 = 3, past the length of 3. That access triggers the
        // expected assertion.
        b.Let("m", b.Construct(Ty().mat(f32(), 2, 2), F(0), F(1), F(2)));
        b.Return(fn);
    });
    EXPECT_DEATH((void)VectorizeScalarMatrixConstructors(mod),
                 Literally("LUMO_ASSERT(i < Length())"));
}

}  // namespace
}  // namespace lumo::core::ir::transform
