// Tests of hlsl.BuiltinPolyfill's frexp and modf, inverse hyperbolic functions and subgroup
// scans and shuffles: module in, dump after the pass out.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill.h"

#include <string>
#include <utility>
#include <vector>

#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/core/type/builtin_structs.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::FunctionParam;

// HLSL's modf returns the fraction and writes the whole part to an out parameter, which the IR
// passes as load #4. Load #6 has to follow the call, since only then does the variable hold the
// whole part; the construct then joins fraction and whole part in that order. Instruction numbers
// follow creation: the original call was 0, the let 1 and the return 2, so the new instructions
// start at 3 and the missing 0 is the replaced call.
TEST_F(BuiltinPolyfillTest, ModfWritesTheWholePartThroughAnUninitialisedTemporary) {
    const core::type::Type* v3 = vec(f32(), 3);
    Fn({{"x", v3}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("m", b.Call(core::type::CreateModfResult(Ty(), mod.symbols, v3),
                          core::BuiltinFn::kModf, p[0]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:vec3<f32>) -> void:
  #3 var null -> %3:ptr<function, vec3<f32>, read_write>
  #4 load %3 -> %4:vec3<f32>
  #5 hlsl.modf %x, %4 -> %5:vec3<f32>
  #6 load %3 -> %6:vec3<f32>
  #7 construct %5, %6 -> %7:__modf_result_vec3_f32
  #1 let %7 -> %m:__modf_result_vec3_f32
  #2 return @f
)");
}

// The product relies on hlsl.frexp returning a magnitude: for x = -6.0 it yields 0.75 with
// exponent 3, sign gives -1, and the mantissa becomes -0.75. The exponent is loaded only after the
// frexp call has written it.
TEST_F(BuiltinPolyfillTest, FrexpSignsTheMantissaAndConvertsTheExponent) {
    // The exponent comes back as a float and is converted to i32 of the argument's width; sign
    // is an int in HLSL and is converted back before the product (f32 and vec2<f16>).
    const core::type::Type* h2 = vec(f16(), 2);
    Fn({{"x", f32()}, {"h", h2}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(core::type::CreateFrexpResult(Ty(), mod.symbols, f32()),
                          core::BuiltinFn::kFrexp, p[0]));
        // A second call in the same function shows that each rewrite makes its own variable (#5
        // and #14) of its own argument's type.
        b.Let("c", b.Call(core::type::CreateFrexpResult(Ty(), mod.symbols, h2),
                          core::BuiltinFn::kFrexp, p[1]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:f32, %h:vec2<f16>) -> void:
  #5 var null -> %5:ptr<function, f32, read_write>
  #6 load %5 -> %6:f32
  #7 hlsl.frexp %x, %6 -> %7:f32
  #8 hlsl.sign %x -> %8:i32
  #9 convert %8 -> %9:f32
  #10 binary[*] %9, %7 -> %10:f32
  #11 load %5 -> %11:f32
  #12 convert %11 -> %12:i32
  #13 construct %10, %12 -> %13:__frexp_result_f32
  #1 let %13 -> %a:__frexp_result_f32
  #14 var null -> %14:ptr<function, vec2<f16>, read_write>
  #15 load %14 -> %15:vec2<f16>
  #16 hlsl.frexp %h, %15 -> %16:vec2<f16>
  #17 hlsl.sign %h -> %17:vec2<i32>
  #18 convert %17 -> %18:vec2<f16>
  #19 binary[*] %18, %16 -> %19:vec2<f16>
  #20 load %14 -> %20:vec2<f16>
  #21 convert %20 -> %21:vec2<i32>
  #22 construct %19, %21 -> %22:__frexp_result_vec2_f16
  #3 let %22 -> %c:__frexp_result_vec2_f16
  #4 return @f
)");
}

// Expected forms are acosh(x) = log(x + sqrt(x * x - 1)) and asinh(x) = log(x + sqrt(x * x + 1));
// acosh(1) and asinh(0) both end in log(1) = 0. The two differ only in the sign before the 1, so
// one vector and one scalar argument cover both shapes of the constant.
TEST_F(BuiltinPolyfillTest, AcoshAndAsinhKeepTheirResultInTheLog) {
    // vec3<f16> takes the f16 splat of 1; the log call takes over the result.
    Fn({{"h", vec(f16(), 3)}, {"x", f32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(vec(f16(), 3), core::BuiltinFn::kAcosh, p[0]));
        b.Let("s", b.Call(f32(), core::BuiltinFn::kAsinh, p[1]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%h:vec3<f16>, %x:f32) -> void:
  #5 binary[*] %h, %h -> %5:vec3<f16>
  #6 binary[-] %5, vec3<f16>(1.0h, 1.0h, 1.0h) -> %6:vec3<f16>
  #7 sqrt %6 -> %7:vec3<f16>
  #8 binary[+] %h, %7 -> %8:vec3<f16>
  #9 log %8 -> %9:vec3<f16>
  #1 let %9 -> %a:vec3<f16>
  #10 binary[*] %x, %x -> %10:f32
  #11 binary[+] %10, 1.0f -> %11:f32
  #12 sqrt %11 -> %12:f32
  #13 binary[+] %x, %12 -> %13:f32
  #14 log %13 -> %14:f32
  #3 let %14 -> %s:f32
  #4 return @f
)");
}

// The expected form is log((1 + x) / (1 - x)) * 0.5: x = 0.5 gives 1.5 / 0.5 = 3, then log(3) *
// 0.5, about 0.549. The multiplication comes after the log, so uses left on the log's value would
// read twice the right result.
TEST_F(BuiltinPolyfillTest, AtanhMovesEveryUseToTheFinalProduct) {
    Fn({{"v", vec(f32(), 2)}, {"h", f16()}}, [&](VectorRef<FunctionParam*> p) {
        auto* t = b.Call(vec(f32(), 2), core::BuiltinFn::kAtanh, p[0]);
        b.Let("a", t);
        // Using t as both operands, besides the let above, checks that every use moves, including
        // two within one instruction: #2 must read %11 twice.
        b.Let("c", b.Binary(core::BinaryOp::kAdd, vec(f32(), 2), t, t));
        b.Let("e", b.Call(f16(), core::BuiltinFn::kAtanh, p[1]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%v:vec2<f32>, %h:f16) -> void:
  #7 binary[+] vec2<f32>(1.0f, 1.0f), %v -> %7:vec2<f32>
  #8 binary[-] vec2<f32>(1.0f, 1.0f), %v -> %8:vec2<f32>
  #9 binary[/] %7, %8 -> %9:vec2<f32>
  #10 log %9 -> %10:vec2<f32>
  #11 binary[*] %10, vec2<f32>(0.5f, 0.5f) -> %11:vec2<f32>
  #1 let %11 -> %a:vec2<f32>
  #2 binary[+] %11, %11 -> %2:vec2<f32>
  #3 let %2 -> %c:vec2<f32>
  #12 binary[+] 1.0h, %h -> %12:f16
  #13 binary[-] 1.0h, %h -> %13:f16
  #14 binary[/] %12, %13 -> %14:f16
  #15 log %14 -> %15:f16
  #16 binary[*] %15, 0.5h -> %16:f16
  #5 let %16 -> %e:f16
  #6 return @f
)");
}

// An exclusive scan leaves out the invocation's own value, so the rewrite applies the operator
// once more. With values 3, 4, 5 in lane order, the third lane gets 7 from the exclusive add and 7
// + 5 = 12 in the end. The first lane gets the identity, 0 for add and 1 for multiply, and so ends
// with its own value.
TEST_F(BuiltinPolyfillTest, InclusiveScansCombineTheExclusiveScanWithTheOwnValue) {
    Fn({{"x", f32()}, {"v", Ty().vec4(i32())}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(f32(), core::BuiltinFn::kSubgroupInclusiveAdd, p[0]));
        b.Let("m", b.Call(Ty().vec4(i32()), core::BuiltinFn::kSubgroupInclusiveMul, p[1]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:f32, %v:vec4<i32>) -> void:
  #5 subgroupExclusiveAdd %x -> %5:f32
  #6 binary[+] %5, %x -> %6:f32
  #1 let %6 -> %a:f32
  #7 subgroupExclusiveMul %v -> %7:vec4<i32>
  #8 binary[*] %7, %v -> %8:vec4<i32>
  #3 let %8 -> %m:vec4<i32>
  #4 return @f
)");
}

// On lane 5, xor with 1 reads lane 4; with a delta of 2, up reads lane 3 and down reads lane 7.
// Each rewrite asks for the lane index anew (#9, #12, #15) instead of sharing one value.
TEST_F(BuiltinPolyfillTest, RelativeShufflesReadAtAComputedLane) {
    // u32 lane arithmetic with no clamping; subgroupShuffle itself is left to the printer.
    Fn({{"x", f32()}, {"v", vec(u32(), 2)}, {"d", u32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(f32(), core::BuiltinFn::kSubgroupShuffleXor, p[0], U(1)));
        b.Let("c", b.Call(vec(u32(), 2), core::BuiltinFn::kSubgroupShuffleUp, p[1], p[2]));
        b.Let("e", b.Call(f32(), core::BuiltinFn::kSubgroupShuffleDown, p[0], p[2]));
        // This call keeps its original number 6 in the dump, which shows the pass did not rebuild
        // it.
        b.Let("g", b.Call(f32(), core::BuiltinFn::kSubgroupShuffle, p[0], p[2]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:f32, %v:vec2<u32>, %d:u32) -> void:
  #9 hlsl.WaveGetLaneIndex -> %9:u32
  #10 binary[^] %9, 1u -> %10:u32
  #11 hlsl.WaveReadLaneAt %x, %10 -> %11:f32
  #1 let %11 -> %a:f32
  #12 hlsl.WaveGetLaneIndex -> %12:u32
  #13 binary[-] %12, %d -> %13:u32
  #14 hlsl.WaveReadLaneAt %v, %13 -> %14:vec2<u32>
  #3 let %14 -> %c:vec2<u32>
  #15 hlsl.WaveGetLaneIndex -> %15:u32
  #16 binary[+] %15, %d -> %16:u32
  #17 hlsl.WaveReadLaneAt %x, %16 -> %17:f32
  #5 let %17 -> %e:f32
  #6 subgroupShuffle %x, %d -> %6:f32
  #7 let %6 -> %g:f32
  #8 return @f
)");
}

/// A call and how its rewrite hands the result over: take-over keeps the result value object
/// (the new last instruction adopts it), replace-uses moves the uses to a new value.
struct HandOverCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the list and hold
    // only characters googletest accepts there.
    const char* name;
    core::BuiltinFn fn;
    /// The result type and the argument types, by a short code: "u", "i", "f", "v2f", "v4f",
    /// "v4i", "v4u".
    const char* result;
    // Each code also serves as the parameter's name, so {"u", "u"} makes two parameters called
    // "u"; the test compares pointers and does not depend on names.
    std::vector<const char*> args;
    // True when the let must still hold the very value object the call produced, false when it
    // must hold another one.
    bool take_over;
};

// The cases are built before a fixture exists, while the types come from the fixture, so the cases
// carry codes that are turned into types only inside the running test.
class BuiltinPolyfillHandOverTest : public BuiltinPolyfillTestWithParam<HandOverCase> {
  protected:
    const core::type::Type* TypeOf(const std::string& code) {
        if (code == "u") {
            return u32();
        } else if (code == "i") {
            return i32();
        } else if (code == "f") {
            return f32();
        } else if (code == "v2f") {
            return vec(f32(), 2);
        } else if (code == "v4f") {
            return Ty().vec4(f32());
        } else if (code == "v4i") {
            return Ty().vec4(i32());
        }
        // "v4u" has no branch of its own and lands here, as would an unknown code; a new code
        // needs its branch above this line.
        return Ty().vec4(u32());
    }
};

// The dumps cannot tell the two ways apart, because a result prints under the number of the
// instruction that now owns it. This test therefore compares value pointers from before and after
// the pass.
TEST_P(BuiltinPolyfillHandOverTest, ResultIsTakenOverOrItsUsesReplaced) {
    const HandOverCase& c = GetParam();
    core::ir::Value* result = nullptr;
    core::ir::Let* let = nullptr;
    std::vector<std::pair<const char*, const core::type::Type*>> params;
    for (const char* arg : c.args) {
        params.emplace_back(arg, TypeOf(arg));
    }
    Fn(params, [&](VectorRef<FunctionParam*> p) {
        Vector<core::ir::Value*, 2> args;
        for (auto* param : p) {
            args.Push(param);
        }
        auto* call = b.Call(TypeOf(c.result), c.fn, args);
        // Taken before the pass runs, as the call may lose its result there. Afterwards the
        // pointer is only compared, not dereferenced.
        result = call->Result();
        // The let outlives the rewrite and is the one use through which the outcome is seen.
        let = b.Let("r", call);
    });
    RunPass();
    // Pack2x16Snorm gives the detached result to its final asuint, so the pointers match;
    // Pack2x16Float calls ReplaceAllUsesWith, so they differ.
    EXPECT_EQ(let->Value() == result, c.take_over);
    // Equality alone would also hold for a result that was detached and never adopted; the value
    // must have a producing instruction.
    EXPECT_NE(let->Value()->As<core::ir::InstructionResult>()->Instruction(), nullptr);
}

// The flag follows from how each handler ends: true if its last instruction is built on the
// detached result, false if that instruction makes its own result and the uses are moved to it.
// Changing a handler's ending means changing its flag here.
INSTANTIATE_TEST_SUITE_P(
    ,
    BuiltinPolyfillHandOverTest,
    testing::ValuesIn(std::vector<HandOverCase>{
        {"Pack2x16float", core::BuiltinFn::kPack2x16float, "u", {"v2f"}, false},
        {"Pack2x16snorm", core::BuiltinFn::kPack2x16snorm, "u", {"v2f"}, true},
        {"Pack2x16unorm", core::BuiltinFn::kPack2x16unorm, "u", {"v2f"}, false},
        {"Pack4x8snorm", core::BuiltinFn::kPack4x8snorm, "u", {"v4f"}, true},
        {"Pack4x8unorm", core::BuiltinFn::kPack4x8unorm, "u", {"v4f"}, false},
        {"Unpack2x16float", core::BuiltinFn::kUnpack2x16float, "v2f", {"u"}, true},
        {"Unpack2x16snorm", core::BuiltinFn::kUnpack2x16snorm, "v2f", {"u"}, true},
        {"Unpack2x16unorm", core::BuiltinFn::kUnpack2x16unorm, "v2f", {"u"}, false},
        {"Unpack4x8snorm", core::BuiltinFn::kUnpack4x8snorm, "v4f", {"u"}, true},
        {"Unpack4x8unorm", core::BuiltinFn::kUnpack4x8unorm, "v4f", {"u"}, false},
        {"Dot4I8Packed", core::BuiltinFn::kDot4I8Packed, "i", {"u", "u"}, true},
        {"Dot4U8Packed", core::BuiltinFn::kDot4U8Packed, "u", {"u", "u"}, true},
        {"Pack4xI8", core::BuiltinFn::kPack4xI8, "u", {"v4i"}, false},
        {"Pack4xU8", core::BuiltinFn::kPack4xU8, "u", {"v4u"}, false},
        {"Pack4xI8Clamp", core::BuiltinFn::kPack4xI8Clamp, "u", {"v4i"}, false},
        {"Unpack4xI8", core::BuiltinFn::kUnpack4xI8, "v4i", {"u"}, true},
        {"Unpack4xU8", core::BuiltinFn::kUnpack4xU8, "v4u", {"u"}, true},
        {"Acosh", core::BuiltinFn::kAcosh, "f", {"f"}, true},
        {"Asinh", core::BuiltinFn::kAsinh, "f", {"f"}, true},
        {"Atanh", core::BuiltinFn::kAtanh, "f", {"f"}, false},
        {"SubgroupInclusiveAdd", core::BuiltinFn::kSubgroupInclusiveAdd, "f", {"f"}, false},
        {"SubgroupInclusiveMul", core::BuiltinFn::kSubgroupInclusiveMul, "i", {"i"}, false},
        {"SubgroupShuffleXor", core::BuiltinFn::kSubgroupShuffleXor, "f", {"f", "u"}, true},
        {"SubgroupShuffleUp", core::BuiltinFn::kSubgroupShuffleUp, "f", {"f", "u"}, true},
        {"SubgroupShuffleDown", core::BuiltinFn::kSubgroupShuffleDown, "f", {"f", "u"}, true},
    }),
    [](const testing::TestParamInfo<HandOverCase>& info) { return info.param.name; });

using BuiltinPolyfillSubgroupDeathTest = BuiltinPolyfillTest;

// The module is malformed on purpose: a relative shuffle needs a value and a delta, and only the
// value is passed.
TEST_F(BuiltinPolyfillSubgroupDeathTest, DispatchAssertsTheArgumentCounts) {
    // The dispatch checks before the handler reads an argument.
    Fn({{"x", f32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(f32(), core::BuiltinFn::kSubgroupShuffleUp, p[0]));
    });
    // EXPECT_DEATH matches a regular expression and the assert's text is full of parentheses,
    // hence Literally. The statement runs in a child process, so the abort does not end the test
    // program.
    EXPECT_DEATH((void)BuiltinPolyfill(mod),
                 core::ir::Literally("LUMO_ASSERT(call->Args().Length() == 2)"));
}

// The opposite mistake, one argument too many. The expected count in the message, 1 here and 2 for
// the shuffles, shows which check fired.
TEST_F(BuiltinPolyfillSubgroupDeathTest, DispatchAssertsOneArgumentForTheScans) {
    Fn({{"x", f32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(f32(), core::BuiltinFn::kSubgroupInclusiveAdd, p[0], p[0]));
    });
    EXPECT_DEATH((void)BuiltinPolyfill(mod),
                 core::ir::Literally("LUMO_ASSERT(call->Args().Length() == 1)"));
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
