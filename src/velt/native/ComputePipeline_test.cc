// Compute pipelines through the C interface on the null backend: the stage
// rules and their messages, override constants, the pipeline cache,
// getBindGroupLayout, the cache key, workgroup limits after override
// substitution and asynchronous creation.
#include "velt/native/ComputePipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/Device.h"
#include "velt/native/Instance.h"
#include "velt/native/LiveObjectList.h"
#include "velt/native/PipelineTestHelpers.h"
#include "velt/platform/Platform.h"

namespace velt::native {
namespace {

// Ends the expected messages of the two compatibility cases in WorkgroupLimitTest. It starts with
// a comma because it follows directly on the last limit value that the case spells out, as in
// "maxComputeWorkgroupSizeZ of 64, which can be...".
constexpr char kComputeHintTail[] =
    ", which can be specified in requiredLimits when calling requestDevice(). Limits differ by "
    "hardware, so always check the adapter limits prior to requesting a higher limit.";

// Four overrides that differ in how they are named and whether they may be left out: `numbered`
// goes by its id 5 and has no default, `unsigned` goes by its name and has no default, `half` and
// `flag` have defaults. main reads all four through phony assignments, so that they belong to the
// entry point; an override the entry point did not use would not be reported as uninitialized.
constexpr char kOverrides[] = R"(
@id(5) override numbered: f32;
override unsigned: u32;
override half: f32 = 1.0;
override flag: bool = false;
@compute @workgroup_size(1) fn main() {
    _ = numbered;
    _ = unsigned;
    _ = half;
    _ = flag;
}
)";

// One row of the stage tests: a module, the entry point and the constants given for its compute
// stage, and the outcome. The name becomes the test's suffix through the generator at the end of
// the instantiation, so it must be unique and a valid identifier.
struct StageCase {
    const char* name;
    const char* wgsl;
    // Null data with WGPU_STRLEN is the undefined view.
    const char* entryPoint;
    // WGPU_STRLEN means that the data ends at its terminator. With null data the length alone
    // decides the meaning: WGPU_STRLEN leaves the entry point to be defaulted, 0 gives an empty
    // name that is looked up and not found.
    size_t entryPointLength;
    // Override key and value, in the order they are given to the descriptor. The order matters to
    // the repetition case, which needs the same key twice; a map would lose that.
    std::vector<std::pair<const char*, double>> constants;
    // The error without context; empty when the creation succeeds.
    std::string error;
};

class ComputeStageTest : public PipelineTestBase,
                         public ::testing::WithParamInterface<StageCase> {};

// Creates one pipeline with a default layout and compares the error in two parts: the first line
// exactly, then the context that the stage validation adds below it. Keeping the parts apart lets
// the rows state just the rule's own message.
TEST_P(ComputeStageTest, Validates) {
    const StageCase& c = GetParam();
    WGPUShaderModule module = MakeModule(c.wgsl);
    // The descriptor is handed a pointer to this vector, so it has to stay alive and unchanged
    // until the creation below has returned.
    std::vector<WGPUConstantEntry> constants;
    for (const auto& [key, value] : c.constants) {
        constants.push_back(Constant(key, value));
    }
    WGPUComputePipelineDescriptor descriptor =
        ComputeDescriptor(module, {c.entryPoint, c.entryPointLength}, nullptr, &constants);
    CaughtError error;
    MakeComputePipeline(descriptor, &error);
    // A row without an error expects a clean creation and has no context to look for, so it leaves
    // here.
    if (c.error.empty()) {
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        return;
    }
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    // The context names the entry point as the application wrote it, not as it was resolved: a
    // defaulted one reads [undefined] without quotes, the null name of length 0 reads "" and a
    // missing one reads "nope". The string is built by length because the data need not be
    // terminated when a length is given; for null data with length 0 nothing is read.
    EXPECT_EQ(error.FirstLine(), c.error);
    // The stage's context names the module and the entry point as given.
    const std::string entryText =
        c.entryPoint == nullptr && c.entryPointLength == WGPU_STRLEN
            ? "[undefined]"
            : "\"" +
                  std::string(c.entryPoint, c.entryPointLength == WGPU_STRLEN
                                                ? std::strlen(c.entryPoint)
                                                : c.entryPointLength) +
                  "\"";
    EXPECT_NE(error.message.find("\n - While validating compute stage ([ShaderModule \"m\"], "
                                 "entryPoint: " +
                                 entryText + ")."),
              std::string::npos)
        << error.message;
}

// Two candidates for the same stage, so that a defaulted entry point is ambiguous.
const char kTwoCompute[] =
    "@compute @workgroup_size(1) fn a() {}\n@compute @workgroup_size(1) fn b() {}\n";
// One entry point for each of the three stages. Defaulting the compute stage must pick main
// although the module has three entry points, since just one of them is a compute one; naming fs
// instead gives the stage mismatch.
const char kOneEach[] =
    "@vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }\n"
    "@fragment fn fs() {}\n@compute @workgroup_size(1) fn main() {}\n";
// The message prints the bit pattern next to the value, and the expected text has the quiet,
// positive NaN 0x7ff8000000000000. A NaN with another sign or payload would not match it.
const double kNaNDouble = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    ,
    ComputeStageTest,
    ::testing::Values(
        StageCase{"NamedEntryPoint", kOneEach, "main", WGPU_STRLEN, {}, ""},
        StageCase{"DefaultedSingleEntryPoint", kOneEach, nullptr, WGPU_STRLEN, {}, ""},
        StageCase{"MissingEntryPoint",
                  kOneEach,
                  "nope",
                  WGPU_STRLEN,
                  {},
                  "Entry point \"nope\" doesn't exist in the shader module [ShaderModule \"m\"]."},
        // Null data with length 0 is a given, empty name.
        StageCase{"EmptyNameCountsAsGiven",
                  kOneEach,
                  nullptr,
                  0,
                  {},
                  "Entry point \"\" doesn't exist in the shader module [ShaderModule \"m\"]."},
        StageCase{"DefaultedAmongSeveral",
                  kTwoCompute,
                  nullptr,
                  WGPU_STRLEN,
                  {},
                  "The entry-point is defaulted but multiple entry points for stage (Compute) "
                  "exist in the shader module [ShaderModule \"m\"]."},
        StageCase{"DefaultedWithoutComputeStage",
                  "@fragment fn fs() {}\n",
                  nullptr,
                  WGPU_STRLEN,
                  {},
                  "Compatible entry point for stage (Compute) doesn't exist in the shader module "
                  "[ShaderModule \"m\"]."},
        StageCase{"WrongStage",
                  kOneEach,
                  "fs",
                  WGPU_STRLEN,
                  {},
                  "The stage (Fragment) of the entry point \"fs\" isn't the expected one "
                  "(Compute)."},
        StageCase{"AllConstantsGiven",
                  kOverrides,
                  "main",
                  WGPU_STRLEN,
                  {{"5", 1.0}, {"unsigned", 1.5}, {"half", 65504.0}, {"flag", 1e300}},
                  ""},
        // An override with an id is set by its number only.
        StageCase{"NumberedOverrideByName",
                  kOverrides,
                  "main",
                  WGPU_STRLEN,
                  {{"numbered", 1.0}},
                  "Pipeline overridable constant \"numbered\" not found in [ShaderModule \"m\"]."},
        StageCase{"NaNBeforeRange",
                  kOverrides,
                  "main",
                  WGPU_STRLEN,
                  {{"unsigned", kNaNDouble}},
                  "Pipeline overridable constant \"unsigned\" with value (nan, bits "
                  "0x7ff8000000000000) is not finite in [ShaderModule \"m\"]"},
        StageCase{"NegativeInfinityBeforeRange",
                  kOverrides,
                  "main",
                  WGPU_STRLEN,
                  {{"unsigned", -std::numeric_limits<double>::infinity()}},
                  "Pipeline overridable constant \"unsigned\" with value (-inf, bits "
                  "0xfff0000000000000) is not finite in [ShaderModule \"m\"]"},
        StageCase{"NegativeUnsigned",
                  kOverrides,
                  "main",
                  WGPU_STRLEN,
                  {{"unsigned", -1.0}},
                  "Pipeline overridable constant \"unsigned\" with value (-1.000000) is not "
                  "representable in type (u32)"},
        StageCase{"FloatOutOfRange",
                  kOverrides,
                  "main",
                  WGPU_STRLEN,
                  {{"5", 1e39}, {"unsigned", 0.0}},
                  "Pipeline overridable constant \"5\" with value "
                  "(999999999999999939709166371603178586112.000000) is not representable in type "
                  "(f32)"},
        // The range check comes before the repetition check.
        StageCase{"GivenTwice",
                  kOverrides,
                  "main",
                  WGPU_STRLEN,
                  {{"unsigned", 1.0}, {"5", 2.0}, {"unsigned", 3.0}},
                  "Pipeline overridable constants \"unsigned\" is set more than once"},
        StageCase{"BothUninitializedMissing",
                  kOverrides,
                  "main",
                  WGPU_STRLEN,
                  {{"half", 2.0}},
                  "There are uninitialized pipeline overridable constants, their "
                  "identifiers:[5, unsigned]"},
        StageCase{"OneUninitializedMissing",
                  kOverrides,
                  "main",
                  WGPU_STRLEN,
                  {{"unsigned", 2.0}},
                  "There are uninitialized pipeline overridable constants, their "
                  "identifiers:[5]"}),
    [](const auto& info) { return std::string(info.param.name); });

// One value for one override type, with the verdict of the range check. The type is WGSL text,
// used both to declare the override and to find the type in the message.
struct RangeCase {
    const char* type;
    double value;
    bool representable;
};

// Bounds are inclusive and no type asks for integral values.
class OverrideRangeTest : public PipelineTestBase, public ::testing::WithParamInterface<RangeCase> {
  protected:
    // The base fixture runs first and its device is then replaced by one with ShaderF16, because
    // the modules of this suite start with `enable f16;`, whatever type they test. A fatal failure
    // here keeps the test body from running, so the body may rely on the device.
    void SetUp() override {
        PipelineTestBase::SetUp();
        mDevice = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_ShaderF16});
        ASSERT_NE(mDevice, nullptr);
    }
};

TEST_P(OverrideRangeTest, Bounds) {
    const RangeCase& c = GetParam();
    // Builds a module with a single override of the tested type. It has no default, and main reads
    // it, so the constant given below is what decides between success and failure. For u32 the
    // declaration becomes `override o: u32;`.
    WGPUShaderModule module = MakeModule(std::string("enable f16;\noverride o: ") + c.type +
                                         ";\n@compute @workgroup_size(1) fn main() { _ = o; }\n");
    std::vector<WGPUConstantEntry> constants = {Constant("o", c.value)};
    CaughtError error;
    MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, nullptr, &constants),
                        &error);
    if (c.representable) {
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    } else {
        // Just the end of the message is compared, up to the type: the value printed before it
        // differs from row to row, and its decimal form is covered by the stage tests.
        EXPECT_NE(
            error.FirstLine().find("is not representable in type (" + std::string(c.type) + ")"),
            std::string::npos)
            << error.message;
    }
}

// The rows stand on both sides of the bounds: 4294967295 (2^32 - 1) passes for a u32 and
// 4294967296 fails; -2147483648 passes for an i32 and 2147483648 fails. 65504.5 fails for an f16
// although it would round to 65504, the largest f16, so the double is compared as given and not
// after conversion. The f32 value that passes is the largest finite f32 written as a double.
INSTANTIATE_TEST_SUITE_P(,
                         OverrideRangeTest,
                         ::testing::Values(RangeCase{"u32", 4294967295.0, true},
                                           RangeCase{"u32", 4294967296.0, false},
                                           RangeCase{"i32", -2147483648.0, true},
                                           RangeCase{"i32", 2147483648.0, false},
                                           RangeCase{"i32", 0.5, true},
                                           RangeCase{"f32", 3.4028234663852886e38, true},
                                           RangeCase{"f32", -3.5e38, false},
                                           RangeCase{"f16", -65504.0, true},
                                           RangeCase{"f16", 65504.5, false}));

class ComputePipelineTest : public PipelineTestBase {};

// Handles are compared, so equal handles mean one shared object. The fixture keeps the pipelines
// in mComputePipelines until the test is over, which means that an address cannot be reused by a
// later creation and make two different pipelines look equal.
TEST_F(ComputePipelineTest, EqualCreationsWithAnExplicitLayoutShareOnePipeline) {
    WGPUShaderModule module = MakeModule(kOverrides);
    // An empty layout is enough because kOverrides declares no bindings. It is made once and
    // passed to the three creations below, so that the constants are what differs between them.
    WGPUPipelineLayout layout = MakePipelineLayout({});
    std::vector<WGPUConstantEntry> constants = {Constant("5", 1.0), Constant("unsigned", 2.0),
                                                Constant("half", -0.0)};
    // The same constants in another order, and +0.0 for -0.0.
    std::vector<WGPUConstantEntry> reordered = {Constant("half", 0.0), Constant("unsigned", 2.0),
                                                Constant("5", 1.0)};
    WGPUComputePipeline first =
        MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, layout, &constants));
    WGPUComputePipeline second =
        MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, layout, &reordered));
    EXPECT_EQ(first, second);

    // Differs from the first set in the value of `unsigned` (3 for 2) and leaves `half` to its
    // default of 1.0 instead of 0.0.
    std::vector<WGPUConstantEntry> other = {Constant("5", 1.0), Constant("unsigned", 3.0)};
    WGPUComputePipeline third =
        MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, layout, &other));
    EXPECT_NE(first, third);

    // Default layouts are each pipeline's own, so such pipelines never match.
    WGPUComputePipeline implicitA =
        MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, nullptr, &constants));
    WGPUComputePipeline implicitB =
        MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, nullptr, &constants));
    EXPECT_NE(implicitA, implicitB);
}

// Three cases in turn: a group of an explicit layout comes back as the very object the application
// made, an index out of range reports an error yet returns a layout, and a group taken from a
// default layout is refused by the creation of a pipeline layout.
TEST_F(ComputePipelineTest, GetBindGroupLayout) {
    WGPUShaderModule module = MakeModule(R"(
@group(0) @binding(0) var<storage, read_write> data: array<u32>;
@compute @workgroup_size(1) fn main() { data[0] = 1u; }
)");
    // Has to agree with the shader's declaration (binding 0, read-write storage, visible to the
    // compute stage), or the pipeline would fail validation against its explicit layout.
    WGPUBindGroupLayout group0 =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_Storage, false, WGPUShaderStage_Compute)});
    WGPUPipelineLayout layout = MakePipelineLayout({group0});
    WGPUComputePipeline pipeline =
        MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, layout));

    // The getter returns a new reference even when it hands out an existing object, so the test
    // releases it; group0 keeps its own reference, which the fixture handles.
    WGPUBindGroupLayout fetched = Procs().computePipelineGetBindGroupLayout(pipeline, 0);
    EXPECT_EQ(fetched, group0);
    Procs().bindGroupLayoutRelease(fetched);

    // Index 4 fails whatever the limits; the caller still gets a layout.
    WGPUBindGroupLayout invalid = nullptr;
    // The error goes to the device and not to the return value, so the call runs inside CatchError
    // to collect it. The handle is carried out of the lambda by reference.
    CaughtError error = CatchError(
        mDevice, [&] { invalid = Procs().computePipelineGetBindGroupLayout(pipeline, 4); });
    ASSERT_NE(invalid, nullptr);
    // The index is compared with the number of groups: with a maximum of 4 the valid indices are 0
    // to 3, so 4 is the first one refused. The layout returned is an error object rather than
    // null.
    EXPECT_TRUE(FromAPI(invalid)->IsError());
    EXPECT_EQ(error.FirstLine(),
              "Bind group layout index (4) exceeds the maximum number of bind groups (4).");
    EXPECT_NE(
        error.message.find("Validating GetBindGroupLayout (4) on [ComputePipeline \"pipeline\"]"),
        std::string::npos)
        << error.message;
    // Error objects are reference counted like the others, so this handle is released as well.
    Procs().bindGroupLayoutRelease(invalid);

    // A default layout's groups cannot build an explicit pipeline layout.
    WGPUComputePipeline implicit =
        MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}));
    WGPUBindGroupLayout implicitGroup = Procs().computePipelineGetBindGroupLayout(implicit, 0);
    // Handed to the fixture for release. The layout must stay alive while the descriptor below
    // points at it.
    mLayouts.push_back(implicitGroup);
    WGPUPipelineLayoutDescriptor descriptor = {};
    // Null data with WGPU_STRLEN is the undefined label. Zero initialisation alone would give
    // length 0, which is a given, empty string.
    descriptor.label = {nullptr, WGPU_STRLEN};
    descriptor.bindGroupLayoutCount = 1;
    descriptor.bindGroupLayouts = &implicitGroup;
    WGPUPipelineLayout mixed = nullptr;
    // The creation fails and still returns a handle, an error layout, which is put with the others
    // to be released.
    error = CatchError(mDevice,
                       [&] { mixed = Procs().deviceCreatePipelineLayout(mDevice, &descriptor); });
    mPipelineLayouts.push_back(mixed);
    EXPECT_NE(error.FirstLine().find("was created as part of a pipeline's default layout"),
              std::string::npos)
        << error.message;
}

// A pipeline that failed validation is still an object the application can call and must release.
// It keeps its type and label for messages but has no layout and no stage, so code that reads
// these has to check IsError() first.
TEST_F(ComputePipelineTest, ErrorPipelinesFailGetBindGroupLayout) {
    WGPUShaderModule module = MakeModule(kOneEach);
    CaughtError error;
    WGPUComputePipeline pipeline =
        MakeComputePipeline(ComputeDescriptor(module, {"nope", WGPU_STRLEN}), &error);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(FromAPI(pipeline)->GetType(), ObjectType::ComputePipeline);
    EXPECT_TRUE(FromAPI(pipeline)->IsError());
    EXPECT_EQ(FromAPI(pipeline)->GetLayout(), nullptr);
    EXPECT_FALSE(FromAPI(pipeline)->HasStage(SingleShaderStage::Compute));
    WGPUBindGroupLayout layout = nullptr;
    error = CatchError(mDevice,
                       [&] { layout = Procs().computePipelineGetBindGroupLayout(pipeline, 0); });
    // The invalid pipeline is reported before the index is looked at: index 0 would be within
    // range, and the error names the pipeline with its label.
    EXPECT_EQ(error.FirstLine(), "[Invalid ComputePipeline \"pipeline\"] is invalid.");
    Procs().bindGroupLayoutRelease(layout);
}

// Shader modules are parsed and cached without the device lock while pipelines are made and cached
// under it: four threads creating both at once, half of them with sources the others use too (cache
// hits and inserts racing), the other half with their own. Meant for ThreadSanitizer
// (VELT_TSAN=1 scripts/test runs it); without it, it checks that every object comes out valid.
TEST_F(ComputePipelineTest, ConcurrentCreationOfModulesAndPipelines) {
    // Every thread runs 16 rounds, and the even and odd rounds differ in whether the source is
    // shared between the threads.
    constexpr int kThreads = 4;
    constexpr int kRounds = 16;
    WGPUPipelineLayout layout = MakePipelineLayout({});
    // The workers count invalid objects instead of using expectations, and the main thread checks
    // the sum after joining them.
    std::atomic<int> invalid{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Even rounds give 1 + i % 4, which is 1 or 3 on all threads, so the same sources
                // meet in the module cache. Odd rounds give 8 + t, so thread 0 uses 8 and thread 3
                // uses 11, and no other thread has that source. The sizes stay far below the
                // limits, so every creation is expected to succeed.
                const int size = (i % 2 == 0) ? 1 + i % 4 : 8 + t;
                const std::string wgsl =
                    "@compute @workgroup_size(" + std::to_string(size) + ") fn main() {}";
                // The chain points into this struct and the struct into `wgsl`; both are locals of
                // the round and outlive the creation call.
                WGPUShaderSourceWGSL source = {};
                source.chain.sType = WGPUSType_ShaderSourceWGSL;
                source.code = {wgsl.data(), wgsl.size()};
                WGPUShaderModuleDescriptor moduleDescriptor = {};
                moduleDescriptor.nextInChain = &source.chain;
                WGPUShaderModule module =
                    Procs().deviceCreateShaderModule(mDevice, &moduleDescriptor);
                WGPUComputePipelineDescriptor pipelineDescriptor = {};
                // Rounds 0, 3, 6 and so on take a default layout and bypass the pipeline cache;
                // the others use the shared layout and can find an equal pipeline there. The
                // period of 3 against the period of 2 above mixes both kinds of layout with both
                // kinds of source.
                pipelineDescriptor.layout = (i % 3 == 0) ? nullptr : layout;
                pipelineDescriptor.compute.module = module;
                pipelineDescriptor.compute.entryPoint = {"main", WGPU_STRLEN};
                WGPUComputePipeline pipeline =
                    Procs().deviceCreateComputePipeline(mDevice, &pipelineDescriptor);
                // Read before the releases below, after which the handles may no longer be used.
                if (FromAPI(module)->IsError() || FromAPI(pipeline)->IsError()) {
                    ++invalid;
                }
                Procs().computePipelineRelease(pipeline);
                Procs().shaderModuleRelease(module);
            }
        });
    }
    // The threads refer to the locals of this test by reference, so they have to be joined before
    // the count is read and before the function returns.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(invalid.load(), 0);
}

// One module lowered once for all its pipelines: each pipeline still sees only what its own entry
// point uses (the workgroup array sized by `n` counts for `stored` only), with its own constants,
// whichever pipeline lowered the module and whichever thread made it.
TEST_F(ComputePipelineTest, PipelinesOfOneModuleSeeOnlyTheirOwnEntryPoint) {
    // `w` matters to `sized` and `n` to `stored`, so each entry point can be broken by a constant
    // that the other one must ignore. The constants are given to both, which also shows that
    // setting an override the entry point does not use is accepted.
    WGPUShaderModule module = MakeModule(
        "override w: u32 = 1;\n"
        "override n: u32 = 4;\n"
        "var<workgroup> data: array<f32, n>;\n"
        "@compute @workgroup_size(w, 1, 1) fn sized() {}\n"
        "@compute @workgroup_size(1) fn stored() { data[0] = 1.0; }\n");
    constexpr int kThreads = 4;
    constexpr int kRounds = 8;
    std::atomic<int> invalid{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Alternates by thread and by round, so in each round two threads make `sized` and
                // two make `stored`. `sized` gets n = 100000, an array of 400000 bytes that would
                // exceed 16384 if it were counted; `stored` gets n from 1 to 8. `w` is 1 + t * 8 +
                // i, from 1 to 32, so no two creations have the same value and a constant leaking
                // between pipelines would have many chances to show.
                const bool sized = (t + i) % 2 == 0;
                // Sizes within the limits; `n` beyond the storage limit matters to `stored` only.
                std::vector<WGPUConstantEntry> constants = {
                    Constant("w", 1 + (t * kRounds + i) % 64),
                    Constant("n", sized ? 100000 : 1 + i)};
                WGPUComputePipelineDescriptor descriptor = ComputeDescriptor(
                    module, {sized ? "sized" : "stored", WGPU_STRLEN}, nullptr, &constants);
                // Called directly rather than through MakeComputePipeline, because that helper
                // records its pipelines in the fixture's vector, which the threads would then
                // change at the same time.
                WGPUComputePipeline pipeline =
                    Procs().deviceCreateComputePipeline(mDevice, &descriptor);
                if (FromAPI(pipeline)->IsError()) {
                    ++invalid;
                }
                Procs().computePipelineRelease(pipeline);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(invalid.load(), 0);

    // 4097 elements of 4 bytes are 16388 bytes, which is rounded up to 16400 and exceeds 16384.
    // The same module now fails for `stored`, so the successes above do not come from the check
    // being skipped.
    std::vector<WGPUConstantEntry> large = {Constant("n", 4097)};
    CaughtError error;
    MakeComputePipeline(ComputeDescriptor(module, {"stored", WGPU_STRLEN}, nullptr, &large),
                        &error);
    EXPECT_EQ(error.FirstLine(),
              "The total use of workgroup storage (16400 bytes) is larger than the maximum allowed "
              "(16384 bytes).");
    // Both constants are beyond the limits this time, but the entry point is `sized`, so the error
    // is about its size of 512 and the storage is not mentioned.
    std::vector<WGPUConstantEntry> wide = {Constant("w", 512), Constant("n", 4097)};
    MakeComputePipeline(ComputeDescriptor(module, {"sized", WGPU_STRLEN}, nullptr, &wide), &error);
    EXPECT_EQ(error.FirstLine(),
              "Entry-point uses workgroup_size(512, 1, 1) that exceeds the maximum allowed (256, "
              "256, 64).");
}

// Pins the bytes of the key, since a change of layout would make stored keys mean something else.
// On the null backend the key is complete after the type and the device key, which the exact size
// checks.
TEST_F(ComputePipelineTest, CacheKeyStartsWithTheTypeAndTheDeviceKey) {
    WGPUShaderModule module = MakeModule(kOneEach);
    WGPUComputePipeline pipeline = MakeComputePipeline(ComputeDescriptor(module));
    const CacheKey& key = FromAPI(pipeline)->GetCacheKey();
    const CacheKey& deviceKey = reinterpret_cast<DeviceBase*>(mDevice)->GetCacheKey();
    ASSERT_EQ(key.size(), 4 + deviceKey.size());
    // The type is written as a 32-bit number and ComputePipeline is 0, hence four zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(std::equal(deviceKey.begin(), deviceKey.end(), key.begin() + 4));
    // The device key starts with the 40-character build revision as a string.
    ASSERT_GE(deviceKey.size(), 48u);
    // The string's length comes first as a 64-bit little-endian number, 40 here, so its characters
    // take bytes 8 to 47 and at least 48 bytes are needed.
    EXPECT_EQ(std::vector<uint8_t>(deviceKey.begin(), deviceKey.begin() + 8),
              (std::vector<uint8_t>{40, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(deviceKey.begin() + 8, deviceKey.begin() + 48), kCacheKeyVersion);
}

// Looks at what the constructor stored rather than at errors: the entry point's resolved name, the
// constants that were given and the stage mask.
TEST_F(ComputePipelineTest, PipelineKeepsTheResolvedStage) {
    WGPUShaderModule module = MakeModule(kOverrides);
    std::vector<WGPUConstantEntry> constants = {Constant("unsigned", 7.0), Constant("5", 1.0),
                                                Constant("unsigned", 9.0)};
    // Repeated keys are refused by validation; without it the first value stays.
    WGPUDevice unchecked = MakeDevice(FeatureLevelKind::Core, {}, {"skip_validation"});
    // Made on the unchecked device, since a pipeline has to be created from a module of its own
    // device.
    WGPUShaderModule uncheckedModule = MakeModule(kOverrides, "m", unchecked);
    WGPUComputePipeline pipeline = MakeComputePipeline(
        ComputeDescriptor(uncheckedModule, {nullptr, WGPU_STRLEN}, nullptr, &constants), nullptr,
        unchecked);
    const ProgrammableStage& stage = FromAPI(pipeline)->GetStage(SingleShaderStage::Compute);
    // The descriptor left the entry point undefined, and the stage holds the name that was picked
    // from the module.
    EXPECT_EQ(stage.entryPoint, "main");
    EXPECT_EQ(stage.constants.at("unsigned"), 7.0);
    // Three entries with one repeated key leave `unsigned` and `5`. The overrides with defaults,
    // `half` and `flag`, are not added to the stage.
    EXPECT_EQ(stage.constants.size(), 2u);
    EXPECT_EQ(FromAPI(pipeline)->GetStageMask(), wgpu::ShaderStage::Compute);
    (void)module;
}

// What the asynchronous creation's callback received.
struct AsyncRecord {
    // Counts rather than flags, so that a callback that has not run yet (0) and one that ran twice
    // (2) both fail the tests.
    int calls = 0;
    WGPUCreatePipelineAsyncStatus status = {};
    WGPUComputePipeline pipeline = nullptr;
    // An owned copy, since the string view passed to a callback is valid just for the duration of
    // the call.
    std::string message;
};

// Adds one helper that starts an asynchronous creation and writes the outcome into a record, so
// that the tests choose how the event is completed: by processing events, by waiting on the future
// or by dropping it.
class ComputePipelineAsyncTest : public PipelineTestBase {
  protected:
    // `record` must outlive the callback, which may run well after this returns. By default the
    // callback waits for instanceProcessEvents; with WaitAnyOnly it runs when the future is waited
    // for or the event is cancelled.
    WGPUFuture CreateAsync(const WGPUComputePipelineDescriptor& descriptor,
                           AsyncRecord* record,
                           WGPUCallbackMode mode = WGPUCallbackMode_AllowProcessEvents) {
        WGPUCreateComputePipelineAsyncCallbackInfo info = {};
        info.mode = mode;
        // The C interface takes a plain function pointer, so the lambda captures nothing and
        // reaches the record and the fixture's list through the two userdata pointers.
        info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline,
                           WGPUStringView message, void* userdata1, void* userdata2) {
            auto* out = static_cast<AsyncRecord*>(userdata1);
            ++out->calls;
            out->status = status;
            out->pipeline = pipeline;
            out->message = ToString(message);
            // The callback receives a reference that the application owns, and the fixture
            // releases it with the other pipelines. Failed creations put a null handle here, so
            // code that walks the list has to accept null.
            static_cast<std::vector<WGPUComputePipeline>*>(userdata2)->push_back(pipeline);
        };
        info.userdata1 = record;
        info.userdata2 = &mComputePipelines;
        return Procs().deviceCreateComputePipelineAsync(mDevice, &descriptor, info);
    }
};

// The basic path: the callback must not run inside the creation call, and must run exactly once
// when the events are processed, with an empty message and an initialised pipeline that has its
// default layout.
TEST_F(ComputePipelineAsyncTest, DeliversThePipelineWhenEventsAreProcessed) {
    WGPUShaderModule module = MakeModule(kOneEach);
    AsyncRecord record;
    CreateAsync(ComputeDescriptor(module), &record);
    // The null backend initialises at once, but the callback waits for the
    // events to be processed.
    EXPECT_EQ(record.calls, 0);
    Procs().instanceProcessEvents(mInstance);
    ASSERT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, WGPUCreatePipelineAsyncStatus_Success);
    ASSERT_NE(record.pipeline, nullptr);
    EXPECT_EQ(record.message, "");
    EXPECT_FALSE(FromAPI(record.pipeline)->IsError());
    EXPECT_NE(FromAPI(record.pipeline)->GetLayout(), nullptr);
}

// The asynchronous path ends in the same cache as the synchronous one. The explicit layout is
// needed for this, as pipelines with default layouts do not match each other. The handles are
// equal, yet every creation gives its own reference, so the fixture releases the same pipeline
// several times.
TEST_F(ComputePipelineAsyncTest, AnEqualCachedPipelineIsReported) {
    WGPUShaderModule module = MakeModule(kOneEach);
    WGPUPipelineLayout layout = MakePipelineLayout({});
    WGPUComputePipelineDescriptor descriptor =
        ComputeDescriptor(module, {"main", WGPU_STRLEN}, layout);
    WGPUComputePipeline synchronous = MakeComputePipeline(descriptor);
    AsyncRecord record;
    WGPUFuture future = CreateAsync(descriptor, &record, WGPUCallbackMode_WaitAnyOnly);
    // Ready before the entry returned.
    WGPUFutureWaitInfo wait = {future, 0};
    // The timeout is 0, so the wait can succeed only if the event is already complete. It is also
    // what runs the callback in this mode.
    EXPECT_EQ(Procs().instanceWaitAny(mInstance, 1, &wait, 0), WGPUWaitStatus_Success);
    ASSERT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, WGPUCreatePipelineAsyncStatus_Success);
    EXPECT_EQ(record.pipeline, synchronous);

    // A second asynchronous creation finds the first one's result as well.
    AsyncRecord again;
    CreateAsync(descriptor, &again);
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(again.pipeline, synchronous);
}

// Two failures at different stages: the first is found when the descriptor is validated, the
// second when the backend initialises the pipeline. Both reach the callback with the status
// ValidationError, and the context in the message tells them apart.
TEST_F(ComputePipelineAsyncTest, ValidationAndInitializationErrors) {
    WGPUShaderModule module = MakeModule(kOneEach);
    AsyncRecord invalid;
    CreateAsync(ComputeDescriptor(module, {"nope", WGPU_STRLEN}), &invalid);
    Procs().instanceProcessEvents(mInstance);
    ASSERT_EQ(invalid.calls, 1);
    EXPECT_EQ(invalid.status, WGPUCreatePipelineAsyncStatus_ValidationError);
    EXPECT_EQ(invalid.pipeline, nullptr);
    // Cuts the message at its first line break. Should there be none, find gives npos and substr
    // keeps the whole message.
    EXPECT_EQ(invalid.message.substr(0, invalid.message.find('\n')),
              "Entry point \"nope\" doesn't exist in the shader module [ShaderModule \"m\"].");
    EXPECT_NE(invalid.message.find("validating compute stage"), std::string::npos)
        << invalid.message;

    // The backend's initialisation fails with the workgroup limit.
    WGPUShaderModule large = MakeModule("@compute @workgroup_size(512) fn main() {}\n");
    AsyncRecord failed;
    CreateAsync(ComputeDescriptor(large), &failed);
    Procs().instanceProcessEvents(mInstance);
    ASSERT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.status, WGPUCreatePipelineAsyncStatus_ValidationError);
    EXPECT_NE(failed.message.find("initializing [ComputePipeline \"pipeline\"]"), std::string::npos)
        << failed.message;
}

// Losing the device is not reported as a failure of the creation: the status is Success and the
// pipeline is an error object, not null. An application therefore cannot tell from the status
// alone that the pipeline is usable.
TEST_F(ComputePipelineAsyncTest, LostDeviceGivesAnErrorPipeline) {
    WGPUShaderModule module = MakeModule(kOneEach);
    // Destroys the device but keeps the handle, so mDevice can still be passed to the creation.
    // The module is made before that, while the device is alive.
    Procs().deviceDestroy(mDevice);
    AsyncRecord record;
    CreateAsync(ComputeDescriptor(module), &record);
    Procs().instanceProcessEvents(mInstance);
    ASSERT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, WGPUCreatePipelineAsyncStatus_Success);
    ASSERT_NE(record.pipeline, nullptr);
    EXPECT_TRUE(FromAPI(record.pipeline)->IsError());
}

// With WaitAnyOnly and no wait, the event stays pending although the null backend has finished.
// Dropping the events must still run the callback, once, so that the application can free its
// userdata; the pipeline is withheld and the status says why.
TEST_F(ComputePipelineAsyncTest, DroppedEventsAreCancelledOnce) {
    WGPUShaderModule module = MakeModule(kOneEach);
    AsyncRecord record;
    CreateAsync(ComputeDescriptor(module), &record, WGPUCallbackMode_WaitAnyOnly);
    reinterpret_cast<InstanceBase*>(mInstance)->GetEventManager()->ReleaseAllEvents();
    ASSERT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, WGPUCreatePipelineAsyncStatus_CallbackCancelled);
    EXPECT_EQ(record.pipeline, nullptr);
    EXPECT_EQ(record.message, "Instance dropped");
}

// A pipeline finished on a worker is cached while the device's teardown may
// be destroying it on another thread. When the teardown got to the pipeline
// first (its DestroyImpl found nothing to erase yet), the pipeline must not
// stay cached: it would be deleted with a cache entry pointing at it, which
// the end of the device's caches then writes through.
TEST_F(ComputePipelineAsyncTest, APipelineTheTeardownDestroyedFirstIsNotLeftCached) {
    // A default layout is used on purpose: such a pipeline is not put in the cache when it is
    // made, so the test can do the caching step itself after the destruction and get the order of
    // the race on a single thread.
    WGPUShaderModule module = MakeModule(kOneEach);
    WGPUComputePipeline pipeline = MakeComputePipeline(ComputeDescriptor(module));
    ComputePipelineBase* base = FromAPI(pipeline);
    ASSERT_EQ(base->GetCache(), nullptr) << "a default-layout pipeline is made uncached";
    DeviceBase* device = FromAPI(mDevice);
    // The teardown's step for compute pipelines, with the device still alive.
    device->GetLiveObjectList(ObjectType::ComputePipeline)->Destroy();
    EXPECT_FALSE(base->IsInLiveList());

    // Gives back the same pipeline, so the creation can still be completed with it, but without a
    // cache entry.
    Ref<ComputePipelineBase> cached = device->AddOrGetCachedComputePipelineIfAlive(base);
    EXPECT_EQ(cached.Get(), base);
    EXPECT_EQ(base->GetCache(), nullptr);
    // Drops the reference taken for this call, so that the release below gives up the last one and
    // the pipeline is really deleted before the device's caches end.
    cached = nullptr;
    // The pipeline goes first, then the device with its caches.
    Procs().computePipelineRelease(pipeline);
    // The handle was released by hand; leaving it in the list would make the fixture release it
    // again.
    mComputePipelines.clear();
    Procs().deviceDestroy(mDevice);
}

// Records the histograms of pipeline creation; its clock reads 0 (no time
// kept) or advances by a millisecond per reading.
class HistogramPlatform : public platform::Platform {
  public:
    // Chooses between the two behaviours of the clock below for the life of the platform.
    explicit HistogramPlatform(bool keepsTime) : mKeepsTime(keepsTime) {}

    // Steps before it returns, so a running clock reads 0.001 first and never 0, the value that
    // stands for no clock. Two readings in a row are a millisecond apart, which is 1000 in the
    // microseconds of the timing histogram.
    double CurrentTimeInSeconds() override { return mKeepsTime ? (mNow += 0.001) : 0.0; }
    // Only the pipelines' own histograms are kept.
    void RecordTimingHistogram(const char* name, int sample, int, int, int) override {
        // Other parts of the implementation report through the same platform, and their samples
        // would upset the exact counts that the test expects.
        if (std::string_view(name).starts_with("CreateComputePipeline")) {
            timings.push_back({name, sample});
        }
    }
    void RecordBooleanHistogram(const char* name, bool sample) override {
        if (std::string_view(name).starts_with("CreateComputePipeline")) {
            booleans.push_back({name, sample});
        }
    }

    // Name and sample in the order of recording. The name is copied into a string, so it does not
    // depend on how long the caller's pointer stays valid.
    std::vector<std::pair<std::string, int>> timings;
    std::vector<std::pair<std::string, bool>> booleans;

  private:
    bool mKeepsTime;
    double mNow = 0.0;
};

class PipelineHistogramTest : public PipelineTestBase,
                              public ::testing::WithParamInterface<bool> {};

// Needs an instance with its own platform, so it builds an instance, an adapter and a device next
// to the fixture's. The success histogram is expected with and without a clock, the timing one
// just with a clock.
TEST_P(PipelineHistogramTest, RecordsSuccessAlwaysAndTimeWithAClock) {
    const bool keepsTime = GetParam();
    // Declared before the instance that is given its address. The instance must be gone before
    // this local is, which is why the test releases its objects itself at the end.
    HistogramPlatform platform(keepsTime);
    WGPUVeltInstanceDescriptor velt = {};
    velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
    velt.platform = &platform;
    WGPUInstanceDescriptor instanceDescriptor = {};
    instanceDescriptor.nextInChain = &velt.chain;
    instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
    WGPUInstance instance = Procs().createInstance(&instanceDescriptor);
    ASSERT_NE(instance, nullptr);
    // RequestAdapter and RequestDevice work on the fixture's members, so the new objects are
    // swapped in for these calls. After this line mInstance is the new instance and `instance`
    // keeps the fixture's.
    std::swap(instance, mInstance);
    WGPUAdapter adapter = RequestAdapter(WGPUFeatureLevel_Core);
    std::swap(adapter, mAdapter);
    WGPUDevice device = RequestDevice(nullptr);
    // Swapped back before the device is checked, so the fixture has its own adapter and instance
    // again even if the assertion fails. From here on `adapter` and `instance` are the new ones,
    // which the test has to release.
    std::swap(adapter, mAdapter);
    std::swap(instance, mInstance);
    ASSERT_NE(device, nullptr);

    WGPUShaderModule module = MakeModule(kOneEach, "m", device);
    MakeComputePipeline(ComputeDescriptor(module), nullptr, device);
    ASSERT_EQ(platform.booleans.size(), 1u);
    EXPECT_EQ(platform.booleans[0],
              std::make_pair(std::string("CreateComputePipelineSuccess"), true));
    if (keepsTime) {
        ASSERT_EQ(platform.timings.size(), 1u);
        EXPECT_EQ(platform.timings[0].first, "CreateComputePipelineUS");
        // A lower bound, because further readings of the clock between start and end would each
        // add a millisecond to the time.
        EXPECT_GE(platform.timings[0].second, 1000);
    } else {
        EXPECT_TRUE(platform.timings.empty());
    }

    // By reference, so that the list itself is cleared to null and the fixture does not release
    // these pipelines again. Waiting for the fixture would be too late: it cleans up after this
    // body has ended and `platform` is gone.
    for (WGPUComputePipeline& pipeline : mComputePipelines) {
        Procs().computePipelineRelease(pipeline);
        pipeline = nullptr;
    }
    Procs().shaderModuleRelease(module);
    // The module is the last one in the list, being the only one this test made, so removing the
    // last entry leaves the fixture nothing to release twice.
    mModules.pop_back();
    // From the device up to the instance, after the pipelines and the module made from the device.
    Procs().deviceRelease(device);
    Procs().adapterRelease(adapter);
    Procs().instanceRelease(instance);
}

INSTANTIATE_TEST_SUITE_P(, PipelineHistogramTest, ::testing::Bool());

// One row of the workgroup tests: which device to use, the shader, the override values and the
// message expected. As in StageCase, the name becomes the test's suffix.
struct PipelineWorkgroupCase {
    const char* name;
    // Selects a device with the lower compatibility limits, 128 in x and y and 128 invocations, on
    // an adapter that allows 256. The gap between the two is what brings the hint into the
    // message.
    bool compatibilityDevice;
    const char* wgsl;
    std::vector<std::pair<const char*, double>> constants;
    // Empty when the pipeline is valid.
    std::string error;
};

// The null backend checks the size once the overrides are substituted, at
// initialisation; the hint names the adapter's limit when it allows more.
class WorkgroupLimitTest : public PipelineTestBase,
                           public ::testing::WithParamInterface<PipelineWorkgroupCase> {};

// Overrides are substituted when the pipeline is initialised, so the size errors are expected
// under the context "initializing", not under the one of the compute stage.
TEST_P(WorkgroupLimitTest, ChecksTheSubstitutedSize) {
    const PipelineWorkgroupCase& c = GetParam();
    // The module and the pipeline below are both made on this device; mixing it with the fixture's
    // would fail for another reason than the limits.
    WGPUDevice device =
        c.compatibilityDevice ? MakeDevice(FeatureLevelKind::Compatibility) : mDevice;
    ASSERT_NE(device, nullptr);
    WGPUShaderModule module = MakeModule(c.wgsl, "m", device);
    std::vector<WGPUConstantEntry> constants;
    for (const auto& [key, value] : c.constants) {
        constants.push_back(Constant(key, value));
    }
    CaughtError error;
    MakeComputePipeline(ComputeDescriptor(module, {"main", WGPU_STRLEN}, nullptr, &constants),
                        &error, device);
    if (c.error.empty()) {
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        return;
    }
    EXPECT_EQ(error.FirstLine(), c.error);
    EXPECT_NE(error.message.find(" - While initializing [ComputePipeline \"pipeline\"]"),
              std::string::npos)
        << error.message;
}

// `w` sets the size in x alone, with a valid default of 1, so a row changes one dimension and the
// message shows the others as 1.
const char kOverrideSized[] =
    "override w: u32 = 1;\n"
    "@compute @workgroup_size(w, 1, 1) fn main() {}\n";
// main has to use `data`: a workgroup variable that the entry point does not reach does not count
// towards its storage. Each element takes 4 bytes, so the default of 4 elements needs 16.
const char kOverrideStorage[] =
    "override n: u32 = 4;\n"
    "var<workgroup> data: array<f32, n>;\n"
    "@compute @workgroup_size(1) fn main() { data[0] = 1.0; }\n";

// The rows keep to one broken limit at a time. 16 x 16 x 8 is within the limits of each dimension,
// but its product of 2048 exceeds 256 invocations. 512 is beyond what the adapter allows too, so
// there is no hint; 200 lies between the device's 128 and the adapter's 256 and gets one, which
// lists all three dimensions although just x is too large. 16 x 16 x 1 makes 256 invocations,
// refused at 128 with a hint for that limit.
INSTANTIATE_TEST_SUITE_P(
    ,
    WorkgroupLimitTest,
    ::testing::Values(
        PipelineWorkgroupCase{"OverrideWithinLimits", false, kOverrideSized, {{"w", 64}}, ""},
        PipelineWorkgroupCase{"OverrideBeyondAdapter",
                              false,
                              kOverrideSized,
                              {{"w", 512}},
                              "Entry-point uses workgroup_size(512, 1, 1) that exceeds the maximum "
                              "allowed (256, 256, 64)."},
        PipelineWorkgroupCase{"OverrideZero",
                              false,
                              kOverrideSized,
                              {{"w", 0}},
                              "Entry-point uses workgroup_size(0, 1, 1) that are below the minimum "
                              "allowed (1, 1, 1)."},
        PipelineWorkgroupCase{
            "InvocationCount",
            false,
            "@compute @workgroup_size(16, 16, 8) fn main() {}\n",
            {},
            "The total number of workgroup invocations (2048) exceeds the maximum "
            "allowed (256)."},
        PipelineWorkgroupCase{"OverrideSizedStorage",
                              false,
                              kOverrideStorage,
                              // 16388 bytes, rounded up to a multiple of 16.
                              {{"n", 4097}},
                              "The total use of workgroup storage (16400 bytes) is larger than the "
                              "maximum allowed (16384 bytes)."},
        PipelineWorkgroupCase{
            "CompatibilityHint",
            true,
            kOverrideSized,
            {{"w", 200}},
            std::string("Entry-point uses workgroup_size(200, 1, 1) that exceeds the "
                        "maximum allowed (128, 128, 64). This adapter supports higher "
                        "maxComputeWorkgroupSizeX of 256, maxComputeWorkgroupSizeY of "
                        "256, and maxComputeWorkgroupSizeZ of 64") +
                kComputeHintTail},
        PipelineWorkgroupCase{
            "CompatibilityInvocationHint",
            true,
            "@compute @workgroup_size(16, 16, 1) fn main() {}\n",
            {},
            std::string("The total number of workgroup invocations (256) exceeds the "
                        "maximum allowed (128). This adapter supports a higher "
                        "maxComputeInvocationsPerWorkgroup of 256") +
                kComputeHintTail}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native
