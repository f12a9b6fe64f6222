// Tests of spirv.ExpandImplicitSplats: module in, dump after the pass out.
#include "lumo/lang/spirv/writer/raise/expand_implicit_splats.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"

namespace lumo::spirv::writer::raise {
namespace {

using core::BinaryOp;
using core::ir::Function;
using core::ir::IRTest;
using core::ir::Value;

// Builds small functions, runs the pass on them and compares the textual dump with the expected
// one, or with the dump taken beforehand when nothing may change. The fixture creates the function
// and its parameters, and its run helper applies the pass, checks the uses and returns the dump. A
// separate parameterized fixture repeats one scenario for several operators. Instruction numbers
// in the dumps follow creation order, so an instruction added by the pass has a higher number than
// the ones around it.
class ExpandImplicitSplatsTest : public IRTest {
  protected:
    /// A function "f" with parameters of @p types whose body runs @p body with them and
    /// returns.
    void Fn(std::initializer_list<const core::type::Type*> types,
            const std::function<void(Vector<Value*, 4>)>& body) {
        Function* fn = b.Function("f", void_());
        Vector<Value*, 4> params;
        // Four names are available, so a test can pass at most four parameter types.
        const char* names[] = {"a", "b", "c", "d"};
        size_t i = 0;
        for (const auto* type : types) {
            auto* p = b.FunctionParam(names[i++], type);
            fn->AppendParam(p);
            params.Push(p);
        }
        b.Append(fn->Block(), [&] {
            body(params);
            b.Return(fn);
        });
    }

    std::string Run() {
        // A non-fatal expectation, so the dump is still returned and compared when the pass
        // reports a failure.
        EXPECT_EQ(ExpandImplicitSplats(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }

    const core::type::Type* f16() { return Ty().Get<core::type::F16>(); }
};

TEST_F(ExpandImplicitSplatsTest, ConstructFromOneScalarRepeatsIt) {
    // The construct is extended in place, which is why it keeps number #0 in the dump.
    Fn({f32()}, [&](auto p) { b.Let("v", b.Construct(Ty().vec3(f32()), p[0])); });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:f32) -> void:
  #0 construct %a, %a, %a -> %0:vec3<f32>
  #1 let %0 -> %v:vec3<f32>
  #2 return @f
)");
}

TEST_F(ExpandImplicitSplatsTest, ConstructsOfSeveralArgumentsOrOfAVectorStay) {
    auto* v2 = Ty().vec2(f32());
    Fn({v2, f32()}, [&](auto p) {
        // Each line misses the rewrite for its own reason: two arguments, one argument per
        // component already, a single argument that is a vector, and a matrix result.
        b.Construct(vec4f(), p[0], p[0]);
        b.Construct(vec4f(), p[1], p[1], p[1], p[1]);
        b.Construct(v2, p[0]);
        b.Construct(Ty().mat(f32(), 2, 2), p[0], p[0]);
    });
    // Comparing with the dump taken before the pass shows that no instruction was added, removed
    // or altered.
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

TEST_F(ExpandImplicitSplatsTest, FloatVectorTimesScalarBecomesVectorTimesScalar) {
    auto* v2 = Ty().vec2(f32());
    Fn({v2, f32()}, [&](auto p) {
        // The two multiplies differ only in operand order, yet both must come out as vector first,
        // scalar second.
        auto* m1 = b.Binary(BinaryOp::kMultiply, v2, p[0], p[1]);
        // Naming the first result checks that the name survives the replacement: the dump shows
        // %vs on the new call.
        mod.SetName(m1, "vs");
        auto* m2 = b.Binary(BinaryOp::kMultiply, v2, p[1], p[0]);
        b.Let("x", m1);
        b.Let("y", m2);
    });
    // The original five instructions were #0 to #4, so the replacement calls are #5 and #6, and
    // the lets read their results unchanged.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:vec2<f32>, %b:f32) -> void:
  #5 spirv.vector_times_scalar %a, %b -> %vs:vec2<f32>
  #6 spirv.vector_times_scalar %a, %b -> %6:vec2<f32>
  #2 let %vs -> %x:vec2<f32>
  #3 let %6 -> %y:vec2<f32>
  #4 return @f
)");
}

TEST_F(ExpandImplicitSplatsTest, F16VectorTimesScalarBecomesVectorTimesScalar) {
    auto* v3 = Ty().vec3(f16());
    Fn({v3, f16()}, [&](auto p) { b.Let("x", b.Binary(BinaryOp::kMultiply, v3, p[0], p[1])); });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:vec3<f16>, %b:f16) -> void:
  #3 spirv.vector_times_scalar %a, %b -> %3:vec3<f16>
  #1 let %3 -> %x:vec3<f16>
  #2 return @f
)");
}

TEST_F(ExpandImplicitSplatsTest, IntegerVectorTimesScalarSplatsTheScalar) {
    auto* v4 = Ty().vec4(i32());
    Fn({v4, i32()}, [&](auto p) { b.Let("x", b.Binary(BinaryOp::kMultiply, v4, p[0], p[1])); });
    // The multiply survives as #0 with only its scalar operand exchanged. The construct is created
    // last, as #3, but stands ahead of it.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:vec4<i32>, %b:i32) -> void:
  #3 construct %b, %b, %b, %b -> %3:vec4<i32>
  #0 binary[*] %a, %3 -> %0:vec4<i32>
  #1 let %0 -> %x:vec4<i32>
  #2 return @f
)");
}

// One operator to test: the suffix of the test's name, the operator itself, and its spelling in
// the dump.
struct OpCase {
    const char* name;
    BinaryOp op;
    const char* text;
};

class ExpandImplicitSplatsOpTest : public core::ir::IRTestWithParam<OpCase> {};

TEST_P(ExpandImplicitSplatsOpTest, VectorAndScalarGetTheScalarSplatted) {
    auto* v3 = Ty().vec3(f32());
    Function* fn = b.Function("f", void_());
    auto* v = b.FunctionParam("v", v3);
    auto* s = b.FunctionParam("s", f32());
    fn->SetParams({v, s});
    b.Append(fn->Block(), [&] {
        // The scalar is on the right first and on the left second. Each binary gets its own
        // construct, #3 and #4, and the splat must stay on the side where the scalar was.
        b.Binary(GetParam().op, v3, v, s);
        b.Binary(GetParam().op, v3, s, v);
        b.Return(fn);
    });
    ASSERT_EQ(ExpandImplicitSplats(mod), Success);
    core::ir::ExpectUsesExact(mod);
    std::string op = GetParam().text;
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%v:vec3<f32>, %s:f32) -> void:
  #3 construct %s, %s, %s -> %3:vec3<f32>
  #0 binary[)" + op + R"(] %v, %3 -> %0:vec3<f32>
  #4 construct %s, %s, %s -> %4:vec3<f32>
  #1 binary[)" + op + R"(] %4, %v -> %1:vec3<f32>
  #2 return @f
)");
}

INSTANTIATE_TEST_SUITE_P(Ops,
                         ExpandImplicitSplatsOpTest,
                         ::testing::ValuesIn(std::vector<OpCase>{
                             {"Add", BinaryOp::kAdd, "+"},
                             {"Subtract", BinaryOp::kSubtract, "-"},
                             {"Divide", BinaryOp::kDivide, "/"},
                             {"Modulo", BinaryOp::kModulo, "%"},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExpandImplicitSplatsTest, MixWithScalarFactorSplatsIt) {
    auto* v3 = Ty().vec3(f32());
    Fn({v3, v3, f32()}, [&](auto p) {
        // Only this first call changes. The second has a scalar result, and the third already has
        // a vector factor.
        b.Call(v3, core::BuiltinFn::kMix, p[0], p[1], p[2]);
        b.Call(f32(), core::BuiltinFn::kMix, p[2], p[2], p[2]);
        b.Call(v3, core::BuiltinFn::kMix, p[0], p[1], p[0]);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:vec3<f32>, %b:vec3<f32>, %c:f32) -> void:
  #4 construct %c, %c, %c -> %4:vec3<f32>
  #0 mix %a, %b, %4 -> %0:vec3<f32>
  #1 mix %c, %c, %c -> %1:f32
  #2 mix %a, %b, %a -> %2:vec3<f32>
  #3 return @f
)");
}

TEST_F(ExpandImplicitSplatsTest, MatrixTimesScalarAndVectorTimesVectorStay) {
    auto* m = Ty().mat(f32(), 2, 2);
    auto* v2 = Ty().vec2(f32());
    Fn({m, f32(), v2}, [&](auto p) {
        // Covers three ways out of the binary handler: a matrix result, a vector result without a
        // scalar operand, and a scalar result.
        b.Binary(BinaryOp::kMultiply, m, p[0], p[1]);
        b.Binary(BinaryOp::kMultiply, v2, p[2], p[2]);
        b.Binary(BinaryOp::kAdd, f32(), p[1], p[1]);
    });
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::spirv::writer::raise
