// Value checks of generated SPIR-V on a real Vulkan device (lavapipe): IR made with the builder or
// lowered from WGSL text, Generate, spirv-val, then a dispatch through the compute harness with
// the validation layer on.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/vulkan_harness_environment_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"

// The validation layer leaks command-buffer state of its own when a command pool is destroyed.
// Default visibility: g++'s sanitizer runtime is a shared library, which finds it only
// among the program's exports.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libVkLayer_khronos_validation.so\n";
}

namespace lumo::spirv::writer {
namespace {

using core::AddressSpace;
using core::BinaryOp;
using core::BuiltinValue;
using core::ir::Function;
using core::ir::FunctionParam;
using core::ir::Value;
using core::ir::Var;
using test::ComputeJob;
using test::VulkanComputeHarness;
using test::VulkanHarnessEnvironment;

[[maybe_unused]] ::testing::Environment* const kHarnessEnvironment =
    ::testing::AddGlobalTestEnvironment(new VulkanHarnessEnvironment);

class GenerateOnVulkanTest : public core::ir::IRTest {
  protected:
    void SetUp() override {
        std::string why;
        harness_ = VulkanHarnessEnvironment::Get(&why);
        if (harness_ == nullptr) {
            GTEST_SKIP() << why;
        }
    }

    /// A storage buffer @p name of @p type at group 0, @p binding (the harness binds buffer i
    /// at binding i).
    Var* Buffer(const char* name, const core::type::Type* type, uint32_t binding) {
        Var* v = nullptr;
        b.Append(mod.root_block, [&] {
            v = b.Var(name, ptr(AddressSpace::kStorage, type));
            v->SetBindingPoint(0, binding);
        });
        return v;
    }

    /// The SPIR-V of WGSL text @p wgsl (every extension and language feature allowed),
    /// generated with the default options and accepted by spirv-val; empty, after a test
    /// failure, when a step fails.
    std::vector<uint32_t> SpirvOfWgsl(const char* wgsl) {
        Source::File file("shader.wgsl", wgsl);
        wgsl::reader::Options options;
        options.allowed_features = wgsl::AllowedFeatures::AllowAll();
        Program program = wgsl::reader::Parse(&file, options);
        if (!program.IsValid()) {
            ADD_FAILURE() << program.Diagnostics().Str();
            return {};
        }
        auto lowered = wgsl::reader::ProgramToLoweredIR(program);
        if (lowered != Success) {
            ADD_FAILURE() << lowered.Failure();
            return {};
        }
        auto generated = Generate(lowered.Get(), Options{});
        if (generated != Success) {
            ADD_FAILURE() << generated.Failure();
            return {};
        }
        const std::string invalid = test::Validate(generated->spirv);
        if (!invalid.empty()) {
            ADD_FAILURE() << invalid << test::Disassemble(generated->spirv);
            return {};
        }
        return generated->spirv;
    }

    /// A compute entry point "main" of workgroup size (@p x, 1, 1).
    Function* Compute(uint32_t x) {
        Function* fn = b.Function("main", void_(), Function::PipelineStage::kCompute);
        fn->SetWorkgroupSize(U(x), U(1), U(1));
        return fn;
    }
    FunctionParam* Builtin(Function* fn,
                           const char* name,
                           const core::type::Type* type,
                           BuiltinValue builtin) {
        FunctionParam* p = b.FunctionParam(name, type);
        p->SetBuiltin(builtin);
        fn->AppendParam(p);
        return p;
    }

    /// A pointer to element @p index of the runtime- or fixed-sized array in @p buffer.
    Value* Element(Var* buffer, Value* index) {
        const core::type::Type* el =
            buffer->Result()->Type()->UnwrapPtr()->As<core::type::Array>()->ElemType();
        return b.Access(ptr(AddressSpace::kStorage, el), buffer, index)->Result();
    }
    Value* Element(Var* buffer, uint32_t index) { return Element(buffer, U(index)); }

    /// Generates the module with the default options, validates it and runs it over @p buffers
    /// with @p groups workgroups. @returns false (with a test failure) when any step fails.
    bool Dispatch(std::vector<std::vector<uint32_t>>& buffers, uint32_t groups = 1) {
        auto result = Generate(mod, Options{});
        if (result != Success) {
            ADD_FAILURE() << result.Failure();
            return false;
        }
        const std::string invalid = test::Validate(result->spirv);
        if (!invalid.empty()) {
            ADD_FAILURE() << invalid << test::Disassemble(result->spirv);
            return false;
        }
        ComputeJob job;
        job.spirv = result->spirv;
        job.groups = {groups, 1, 1};
        job.buffers = buffers;
        const std::string failed = harness_->Run(job);
        if (!failed.empty()) {
            ADD_FAILURE() << failed << test::Disassemble(result->spirv);
            return false;
        }
        buffers = job.buffers;
        return true;
    }

    static std::vector<uint32_t> IntWords(const std::vector<int32_t>& values) {
        return std::vector<uint32_t>(values.begin(), values.end());
    }
    static std::vector<int32_t> WordInts(const std::vector<uint32_t>& words) {
        return std::vector<int32_t>(words.begin(), words.end());
    }

    VulkanComputeHarness* harness_ = nullptr;
};

// Each workgroup reads the whole workgroup array before anything else, then fills it with
// non-zero values, so a later workgroup that reused the memory unzeroed would read them.
class WorkgroupZeroTest : public GenerateOnVulkanTest,
                          public ::testing::WithParamInterface<uint32_t> {};

TEST_P(WorkgroupZeroTest, WorkgroupArrayReadsZeroAtTheStart) {
    const uint32_t group_size = GetParam();
    constexpr uint32_t kGroups = 8;
    Var* out = Buffer("out", Ty().runtime_array(f32()), 0);
    Var* w = nullptr;
    b.Append(mod.root_block,
             [&] { w = b.Var("w", ptr(AddressSpace::kWorkgroup, Ty().array(f32(), 256))); });
    Function* fn = Compute(group_size);
    FunctionParam* li = Builtin(fn, "li", u32(), BuiltinValue::kLocalInvocationIndex);
    FunctionParam* wid = Builtin(fn, "wid", Ty().vec3(u32()), BuiltinValue::kWorkgroupId);
    b.Append(fn->Block(), [&] {
        auto* base = b.Binary(BinaryOp::kMultiply, u32(), b.Access(u32(), wid, 0u), 256u);
        b.LoopRange(li, 256u, group_size, [&](Value* i) {
            auto* element = b.Access(ptr(AddressSpace::kWorkgroup, f32()), w, i);
            auto* slot = b.Binary(BinaryOp::kAdd, u32(), base, i);
            b.Store(Element(out, slot->Result()), b.Load(element));
        });
        b.Call(void_(), core::BuiltinFn::kWorkgroupBarrier);
        b.LoopRange(li, 256u, group_size, [&](Value* i) {
            auto* element = b.Access(ptr(AddressSpace::kWorkgroup, f32()), w, i);
            auto* value = b.Binary(BinaryOp::kAdd, f32(), b.Convert(f32(), i), F(1234.0f));
            b.Store(element, value);
        });
        b.Return(fn);
    });

    std::vector<std::vector<uint32_t>> buffers = {
        test::FloatWords(std::vector<float>(256 * kGroups, -1.0f))};
    ASSERT_TRUE(Dispatch(buffers, kGroups));
    std::vector<float> values = test::WordFloats(buffers[0]);
    for (size_t i = 0; i < values.size(); i++) {
        ASSERT_EQ(values[i], 0.0f) << "element " << i % 256 << " of workgroup " << i / 256;
    }
}

// 64 invocations zero the 256 elements in a loop; 256 invocations one element each in an `if`.
INSTANTIATE_TEST_SUITE_P(, WorkgroupZeroTest, ::testing::Values(64u, 256u), [](const auto& info) {
    return (info.param < 256 ? "Loop" : "If") + std::to_string(info.param);
});

TEST_F(GenerateOnVulkanTest, IntegerDivisionAndModuloAreDefinedForEveryOperand) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const std::vector<int32_t> operands = {7, 0, -7, 0, kMin, -1, 7, 2, -7, 2, kMin, 1};
    const uint32_t n = static_cast<uint32_t>(operands.size() / 2);
    Var* in = Buffer("in", Ty().runtime_array(i32()), 0);
    Var* out = Buffer("out", Ty().runtime_array(i32()), 1);
    Function* fn = Compute(n);
    FunctionParam* li = Builtin(fn, "li", u32(), BuiltinValue::kLocalInvocationIndex);
    b.Append(fn->Block(), [&] {
        Value* first = b.Binary(BinaryOp::kMultiply, u32(), li, 2u)->Result();
        Value* second = b.Binary(BinaryOp::kAdd, u32(), first, 1u)->Result();
        auto* x = b.Load(Element(in, first));
        auto* y = b.Load(Element(in, second));
        b.Store(Element(out, first), b.Binary(BinaryOp::kDivide, i32(), x, y));
        b.Store(Element(out, second), b.Binary(BinaryOp::kModulo, i32(), x, y));
        b.Return(fn);
    });

    std::vector<std::vector<uint32_t>> buffers = {IntWords(operands),
                                                  std::vector<uint32_t>(operands.size(), 99)};
    ASSERT_TRUE(Dispatch(buffers));
    // x / 0 = x and x % 0 = 0; INT_MIN / -1 = INT_MIN and INT_MIN % -1 = 0; the rest truncate.
    EXPECT_EQ(WordInts(buffers[1]),
              (std::vector<int32_t>{7, 0, -7, 0, kMin, 0, 3, 1, -3, -1, kMin, 0}));
}

TEST_F(GenerateOnVulkanTest, FloatToIntegerConversionsClampToTheTargetRange) {
    const std::vector<float> inputs = {3e9f, -3e9f, 1.5f, -1.5f, 5e9f};
    const uint32_t n = static_cast<uint32_t>(inputs.size());
    Var* in = Buffer("in", Ty().runtime_array(f32()), 0);
    Var* signed_out = Buffer("signed_out", Ty().runtime_array(i32()), 1);
    Var* unsigned_out = Buffer("unsigned_out", Ty().runtime_array(u32()), 2);
    Function* fn = Compute(n);
    FunctionParam* li = Builtin(fn, "li", u32(), BuiltinValue::kLocalInvocationIndex);
    b.Append(fn->Block(), [&] {
        auto* x = b.Load(Element(in, li));
        b.Store(Element(signed_out, li), b.Convert(i32(), x));
        b.Store(Element(unsigned_out, li), b.Convert(u32(), x));
        b.Return(fn);
    });

    std::vector<std::vector<uint32_t>> buffers = {
        test::FloatWords(inputs), std::vector<uint32_t>(n, 99), std::vector<uint32_t>(n, 99)};
    ASSERT_TRUE(Dispatch(buffers));
    // 2147483520 and 4294967040 are the largest f32 values below 2^31 and 2^32.
    EXPECT_EQ(
        WordInts(buffers[1]),
        (std::vector<int32_t>{2147483520, std::numeric_limits<int32_t>::min(), 1, -1, 2147483520}));
    EXPECT_EQ(buffers[2], (std::vector<uint32_t>{3000000000u, 0, 1, 0, 4294967040u}));
}

TEST_F(GenerateOnVulkanTest, OutOfBoundsIndexReadsTheLastElement) {
    Var* fixed = Buffer("fixed", Ty().array(f32(), 8), 0);
    Var* runtime = Buffer("runtime", Ty().runtime_array(f32()), 1);
    Var* out = Buffer("out", Ty().runtime_array(f32()), 2);
    Function* fn = Compute(4);
    FunctionParam* li = Builtin(fn, "li", u32(), BuiltinValue::kLocalInvocationIndex);
    b.Append(fn->Block(), [&] {
        // Indices 0, 5, 10, 15 into arrays of 8 elements (and a value array of 4).
        Value* index = b.Binary(BinaryOp::kMultiply, u32(), li, 5u)->Result();
        Value* slot = b.Binary(BinaryOp::kMultiply, u32(), li, 3u)->Result();
        b.Store(Element(out, slot), b.Load(Element(fixed, index)));
        Value* slot1 = b.Binary(BinaryOp::kAdd, u32(), slot, 1u)->Result();
        b.Store(Element(out, slot1), b.Load(Element(runtime, index)));
        auto* values = b.Construct(Ty().array(f32(), 4), F(10.0f), F(20.0f), F(30.0f), F(40.0f));
        Value* slot2 = b.Binary(BinaryOp::kAdd, u32(), slot, 2u)->Result();
        b.Store(Element(out, slot2), b.Access(f32(), values, index));
        b.Return(fn);
    });

    std::vector<float> data = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::vector<uint32_t>> buffers = {test::FloatWords(data), test::FloatWords(data),
                                                  test::FloatWords(std::vector<float>(12, -1.0f))};
    ASSERT_TRUE(Dispatch(buffers));
    EXPECT_EQ(test::WordFloats(buffers[2]),
              (std::vector<float>{1, 1, 10, 6, 6, 40, 8, 8, 40, 8, 8, 40}));
}

TEST_F(GenerateOnVulkanTest, VarDeclaredInALoopIsZeroOnEachIteration) {
    Var* out = Buffer("out", Ty().runtime_array(i32()), 0);
    Function* fn = Compute(1);
    b.Append(fn->Block(), [&] {
        b.LoopRange(0u, 4u, 1u, [&](Value* i) {
            Var* v = b.Var("v", ptr(AddressSpace::kFunction, i32()));
            b.Store(Element(out, i), b.Load(v));
            b.Store(v, b.Binary(BinaryOp::kAdd, i32(), b.Convert(i32(), i), 100));
        });
        b.Return(fn);
    });

    std::vector<std::vector<uint32_t>> buffers = {std::vector<uint32_t>(4, 99)};
    ASSERT_TRUE(Dispatch(buffers));
    EXPECT_EQ(WordInts(buffers[0]), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST_F(GenerateOnVulkanTest, DataDependentLoopEnds) {
    // x = 0; count = 0; loop { if (x >= limit) { break; } count++; continuing { x += step; } }
    Var* in = Buffer("in", Ty().runtime_array(u32()), 0);
    Var* out = Buffer("out", Ty().runtime_array(u32()), 1);
    Function* fn = Compute(1);
    b.Append(fn->Block(), [&] {
        Var* x = b.Var("x", ptr(AddressSpace::kFunction, u32()));
        Var* count = b.Var("count", ptr(AddressSpace::kFunction, u32()));
        auto* loop = b.Loop();
        b.Append(loop->Body(), [&] {
            auto* xv = b.Load(x);
            auto* done =
                b.If(b.Binary(BinaryOp::kGreaterThanEqual, bool_(), xv, b.Load(Element(in, 0u))));
            b.Append(done->True(), [&] { b.ExitLoop(loop); });
            b.Store(count, b.Binary(BinaryOp::kAdd, u32(), b.Load(count), 1u));
            b.Continue(loop);
        });
        b.Append(loop->Continuing(), [&] {
            auto* xv = b.Load(x);
            b.Store(x, b.Binary(BinaryOp::kAdd, u32(), xv, b.Load(Element(in, 1u))));
            b.NextIteration(loop);
        });
        b.Store(Element(out, 0u), b.Load(count));
        b.Store(Element(out, 1u), b.Load(x));
        b.Return(fn);
    });

    std::vector<std::vector<uint32_t>> buffers = {{1000, 3}, {0, 0}};
    ASSERT_TRUE(Dispatch(buffers));
    EXPECT_EQ(buffers[1], (std::vector<uint32_t>{334, 1002}));
}

/// One WGSL compute shader "main" run from its text: the buffers it starts with and what they
/// hold afterwards (every buffer compared).
struct WgslRun {
    const char* name;
    const char* wgsl;
    uint32_t groups;
    std::vector<std::vector<uint32_t>> buffers;
    std::vector<std::vector<uint32_t>> expected;
};

std::ostream& operator<<(std::ostream& out, const WgslRun& run) {
    return out << run.name;
}

constexpr uint32_t kIntMin = 0x80000000u;

/// @returns the bits of @p v.
uint32_t Bits(float v) {
    return test::FloatWords({v})[0];
}

const std::vector<WgslRun> kWgslRuns = {
    {"IntegerDivisionAndModulo",
     R"(@group(0) @binding(0) var<storage, read> src : array<i32>;
@group(0) @binding(1) var<storage, read_write> dst : array<i32>;
@compute @workgroup_size(6) fn main(@builtin(local_invocation_index) i : u32) {
  let x = src[2u * i];
  let y = src[2u * i + 1u];
  dst[2u * i] = x / y;
  dst[2u * i + 1u] = x % y;
})",
     1,
     {{7, 0, static_cast<uint32_t>(-7), 0, kIntMin, static_cast<uint32_t>(-1), 7, 2,
       static_cast<uint32_t>(-7), 2, kIntMin, 1},
      std::vector<uint32_t>(12, 99)},
     // x / 0 = x, x % 0 = 0, INT_MIN / -1 = INT_MIN, INT_MIN % -1 = 0; the rest truncate.
     {{7, 0, static_cast<uint32_t>(-7), 0, kIntMin, static_cast<uint32_t>(-1), 7, 2,
       static_cast<uint32_t>(-7), 2, kIntMin, 1},
      {7, 0, static_cast<uint32_t>(-7), 0, kIntMin, 0, 3, 1, static_cast<uint32_t>(-3),
       static_cast<uint32_t>(-1), kIntMin, 0}}},
    // The folded conversions and the ones made at run time agree: 2147483520 and 4294967040 are
    // the largest f32 values below 2^31 and 2^32; an abstract float keeps its 64-bit precision.
    {"FloatToIntegerFoldedAndAtRunTime",
     R"(@group(0) @binding(0) var<storage, read> src : array<f32>;
@group(0) @binding(1) var<storage, read_write> dst : array<u32>;
@compute @workgroup_size(1) fn main() {
  dst[0] = bitcast<u32>(i32(3e9f));
  dst[1] = bitcast<u32>(i32(src[0]));
  dst[2] = u32(5e9f);
  dst[3] = u32(src[1]);
  dst[4] = bitcast<u32>(i32(-3e9f));
  dst[5] = bitcast<u32>(i32(src[2]));
  dst[6] = bitcast<u32>(i32(3e9));
})",
     1,
     {{Bits(3e9f), Bits(5e9f), Bits(-3e9f)}, std::vector<uint32_t>(7, 99)},
     {{Bits(3e9f), Bits(5e9f), Bits(-3e9f)},
      {2147483520u, 2147483520u, 4294967040u, 4294967040u, kIntMin, kIntMin, 2147483647u}}},
    // Indices 0, 5, 10 and 15 into arrays of 8 (storage, fixed and runtime-sized) and of 4 (a
    // value array indexed at run time).
    {"OutOfBoundsIndexReadsTheLastElement",
     R"(@group(0) @binding(0) var<storage, read> fixed : array<u32, 8>;
@group(0) @binding(1) var<storage, read> runtime : array<u32>;
@group(0) @binding(2) var<storage, read_write> dst : array<u32>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i : u32) {
  let index = i * 5u;
  let values = array(10u, 20u, 30u, 40u);
  dst[3u * i] = fixed[index];
  dst[3u * i + 1u] = runtime[index];
  dst[3u * i + 2u] = values[index];
})",
     1,
     {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, std::vector<uint32_t>(12, 99)},
     {{1, 2, 3, 4, 5, 6, 7, 8},
      {1, 2, 3, 4, 5, 6, 7, 8},
      {1, 1, 10, 6, 6, 40, 8, 8, 40, 8, 8, 40}}},
    {"VarDeclaredInALoopIsZeroOnEachIteration",
     R"(@group(0) @binding(0) var<storage, read_write> dst : array<i32>;
@compute @workgroup_size(1) fn main() {
  for (var i = 0; i < 4; i++) {
    var v : i32;
    dst[i] = v;
    v = i + 100;
  }
})",
     1,
     {std::vector<uint32_t>(4, 99)},
     {{0, 0, 0, 0}}},
    {"DataDependentLoopEnds",
     R"(@group(0) @binding(0) var<storage, read> limits : array<u32, 2>;
@group(0) @binding(1) var<storage, read_write> dst : array<u32, 2>;
@compute @workgroup_size(1) fn main() {
  var x = 0u;
  var count = 0u;
  while (x < limits[0]) {
    count++;
    x += limits[1];
  }
  dst[0] = count;
  dst[1] = x;
})",
     1,
     {{1000, 3}, {0, 0}},
     {{1000, 3}, {334, 1002}}},
    // Each workgroup reads the whole array first, then fills it, so a later workgroup that got the
    // memory back unzeroed would read the fill.
    {"WorkgroupArrayReadsZeroAtTheStart",
     R"(var<workgroup> w : array<u32, 256>;
@group(0) @binding(0) var<storage, read_write> dst : array<u32>;
@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) li : u32,
                                     @builtin(workgroup_id) wid : vec3<u32>) {
  for (var i = li; i < 256u; i += 64u) {
    dst[wid.x * 256u + i] = w[i];
  }
  workgroupBarrier();
  for (var i = li; i < 256u; i += 64u) {
    w[i] = i + 1234u;
  }
})",
     8,
     {std::vector<uint32_t>(256 * 8, 99)},
     {std::vector<uint32_t>(256 * 8, 0)}},
    // Matrices built from scalars (constant and run-time) read back column by column.
    {"MatrixFromScalars",
     R"(@group(0) @binding(0) var<storage, read> src : array<f32, 4>;
@group(0) @binding(1) var<storage, read_write> dst : array<f32, 12>;
@compute @workgroup_size(1) fn main() {
  let m = mat2x2<f32>(src[0], src[1], src[2], src[3]);
  let n = mat2x3(src[3], 5.0, 6.0, src[0], 7.0, 8.0);
  dst[0] = m[0][0];
  dst[1] = m[0][1];
  dst[2] = m[1][0];
  dst[3] = m[1][1];
  dst[4] = n[0][0];
  dst[5] = n[0][1];
  dst[6] = n[0][2];
  dst[7] = n[1][0];
  dst[8] = n[1][1];
  dst[9] = n[1][2];
  let t = m * vec2(1.0, 10.0);
  dst[10] = t.x;
  dst[11] = t.y;
})",
     1,
     {test::FloatWords({1, 2, 3, 4}), std::vector<uint32_t>(12, 99)},
     {test::FloatWords({1, 2, 3, 4}), test::FloatWords({1, 2, 3, 4, 4, 5, 6, 1, 7, 8, 31, 42})}},
    // The members of the frexp and modf result structures, for scalars and vectors computed at
    // run time and for a folded call: 12 = 0.75 * 2^4, 0.5 = 0.5 * 2^0, -3 = -0.75 * 2^2.
    {"FrexpAndModfResultMembers",
     R"(@group(0) @binding(0) var<storage, read> src : array<f32, 3>;
@group(0) @binding(1) var<storage, read_write> dst : array<f32, 10>;
@compute @workgroup_size(1) fn main() {
  let f = frexp(src[0]);
  let v = frexp(vec2(src[1], src[2]));
  let m = modf(src[0] + 0.25);
  let w = modf(vec2(src[2], -2.5));
  dst[0] = f.fract;
  dst[1] = f32(f.exp);
  dst[2] = v.fract.x;
  dst[3] = f32(v.exp.x);
  dst[4] = v.fract.y;
  dst[5] = f32(v.exp.y);
  dst[6] = m.fract;
  dst[7] = m.whole;
  dst[8] = w.fract.y + w.whole.x;
  dst[9] = f32(frexp(1.5).exp) + modf(2.75).fract;
})",
     1,
     {test::FloatWords({12, 0.5, -3}), std::vector<uint32_t>(10, 99)},
     {test::FloatWords({12, 0.5, -3}),
      test::FloatWords({0.75f, 4, 0.5f, 0, -0.75f, 2, 0.25f, 12, -3.5f, 1.75f})}},
    // Integer builtins at the edges WGSL defines and SPIR-V leaves undefined or answers otherwise,
    // all on values read at run time: clamp is min(max(e, low), high) even when low > high;
    // extractBits and insertBits take o = min(offset, 32) and c = min(count, 32 - o); the bit
    // counts and searches of 0 (and of -1, for the signed leading bit) give 32 and -1.
    // src: e = 5, low = 10, high = 0, bits = 0xF0F0F0F0, offset = 28, count = 8.
    {"IntegerBuiltinEdges",
     R"(@group(0) @binding(0) var<storage, read> src : array<u32, 6>;
@group(0) @binding(1) var<storage, read_write> dst : array<u32, 12>;
@compute @workgroup_size(1) fn main() {
  let e = src[0];
  let low = src[1];
  let high = src[2];
  let bits = src[3];
  let offset = src[4];
  let count = src[5];
  dst[0] = bitcast<u32>(clamp(i32(e), i32(low), i32(high)));
  dst[1] = clamp(e, low, high);
  dst[2] = bitcast<u32>(clamp(vec2(i32(e), -i32(e)), vec2(i32(high)), vec2(i32(low))).y);
  dst[3] = extractBits(bits, offset, count);
  dst[4] = bitcast<u32>(extractBits(bitcast<i32>(bits), offset, count));
  dst[5] = insertBits(high, ~high, offset, count);
  dst[6] = extractBits(bits, offset + count, count);
  dst[7] = countLeadingZeros(high);
  dst[8] = countTrailingZeros(high);
  dst[9] = firstLeadingBit(high);
  dst[10] = bitcast<u32>(firstLeadingBit(bitcast<i32>(~high)));
  dst[11] = firstTrailingBit(high);
})",
     1,
     {{5, 10, 0, 0xF0F0F0F0u, 28, 8}, std::vector<uint32_t>(12, 99)},
     {{5, 10, 0, 0xF0F0F0F0u, 28, 8},
      {0, 0, 0, 0xFu, 0xFFFFFFFFu, 0xF0000000u, 0, 32, 32, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}}},
    // saturate(e) is clamp(e, 0.0, 1.0), on values read at run time.
    {"Saturate",
     R"(@group(0) @binding(0) var<storage, read> src : array<f32, 4>;
@group(0) @binding(1) var<storage, read_write> dst : array<f32, 6>;
@compute @workgroup_size(1) fn main() {
  dst[0] = saturate(src[0]);
  dst[1] = saturate(src[1]);
  dst[2] = saturate(src[2]);
  dst[3] = saturate(src[3]);
  let v = saturate(vec2(src[0], src[1]));
  dst[4] = v.x;
  dst[5] = v.y;
})",
     1,
     {test::FloatWords({-0.5f, 2.0f, 0.25f, 1.0f}), std::vector<uint32_t>(6, 99)},
     {test::FloatWords({-0.5f, 2.0f, 0.25f, 1.0f}),
      test::FloatWords({0.0f, 1.0f, 0.25f, 1.0f, 0.0f, 1.0f})}},
};

class GenerateWgslOnVulkanTest : public GenerateOnVulkanTest,
                                 public ::testing::WithParamInterface<WgslRun> {};

TEST_P(GenerateWgslOnVulkanTest, BuffersHoldTheExpectedValues) {
    const WgslRun& run = GetParam();
    const std::vector<uint32_t> spirv = SpirvOfWgsl(run.wgsl);
    ASSERT_FALSE(spirv.empty());

    ComputeJob job;
    job.spirv = spirv;
    job.groups = {run.groups, 1, 1};
    job.buffers = run.buffers;
    const std::string failed = harness_->Run(job);
    ASSERT_EQ(failed, "") << test::Disassemble(spirv);
    ASSERT_EQ(job.buffers.size(), run.expected.size());
    for (size_t i = 0; i < run.expected.size(); i++) {
        EXPECT_EQ(job.buffers[i], run.expected[i]) << "buffer " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         GenerateWgslOnVulkanTest,
                         ::testing::ValuesIn(kWgslRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// The writer declares a bgra8unorm storage texture as rgba8unorm (the view a device offers storage
// for) and exchanges red and blue on every store, so the texel's bytes land in B, G, R, A order:
// what a bgra8unorm texture holds.
TEST_F(GenerateOnVulkanTest, Bgra8StorageWriteReadsBackAsBgra) {
    const std::vector<uint32_t> spirv = SpirvOfWgsl(R"(
@group(0) @binding(0) var t : texture_storage_2d<bgra8unorm, write>;
@compute @workgroup_size(1) fn main() {
  textureStore(t, vec2(0, 0), vec4(1.0, 0.2, 0.0, 0.6));
  textureStore(t, vec2u(1, 0), vec4(0.2, 0.6, 1.0, 0.0));
})");
    ASSERT_FALSE(spirv.empty());

    ComputeJob job;
    job.spirv = spirv;
    job.images = {test::StorageImage{3, 1, {}}};
    const std::string failed = harness_->Run(job);
    ASSERT_EQ(failed, "") << test::Disassemble(spirv);
    // Bytes from the lowest: B, G, R, A (0x33 = 0.2, 0x99 = 0.6); the third texel is untouched.
    EXPECT_EQ(job.images[0].texels, (std::vector<uint32_t>{0x99ff3300u, 0x003399ffu, 0u}));
}

// A compute shader reads a binding array of sampled textures with constant indices: each element
// is its own image of a descriptor array bound at one binding.
TEST_F(GenerateOnVulkanTest, BindingArrayOfSampledTexturesWithConstantIndices) {
    const std::vector<uint32_t> spirv = SpirvOfWgsl(R"(
@group(0) @binding(0) var<storage, read_write> dst : array<vec4f, 3>;
@group(0) @binding(1) var ts : binding_array<texture_2d<f32>, 4>;
@compute @workgroup_size(1) fn main() {
  dst[0] = textureLoad(ts[2], vec2i(1, 0), 0);
  dst[1] = textureLoad(ts[0], vec2u(0, 1), 0);
  dst[2] = vec4f(vec2f(textureDimensions(ts[3])), vec2f(textureDimensions(ts[1], 0)));
})");
    ASSERT_FALSE(spirv.empty());

    // Image k's texel (x, y) holds (k, x, y, 10 k + 2 y + x); image k is 2 + k texels wide and
    // 2 high.
    std::vector<test::SampledImage> array;
    for (uint32_t k = 0; k < 4; ++k) {
        test::SampledImage image{2 + k, 2, {}};
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                const float values[] = {float(k), float(x), float(y), float(10 * k + 2 * y + x)};
                image.texels.insert(image.texels.end(), std::begin(values), std::end(values));
            }
        }
        array.push_back(image);
    }
    ComputeJob job;
    job.spirv = spirv;
    job.buffers = {std::vector<uint32_t>(12, 99)};
    job.sampled_images = {array};
    const std::string failed = harness_->Run(job);
    ASSERT_EQ(failed, "") << test::Disassemble(spirv);
    EXPECT_EQ(test::WordFloats(job.buffers[0]),
              (std::vector<float>{2, 1, 0, 21, 0, 0, 1, 2, 5, 2, 3, 2}));
}

}  // namespace
}  // namespace lumo::spirv::writer
