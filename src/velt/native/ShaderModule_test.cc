// Shader modules through the C interface on the null backend: the cache and the content digest,
// descriptor checks, error modules and their compilation info with UTF-8 and UTF-16 positions,
// the compilation log and its limit, SPIR-V sources (read into modules that make pipelines, the
// reader's errors, float constants without a WGSL form, the option for derivatives), entry points
// and the compiled program's lifetime.
#include "velt/native/ShaderModule.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"
#include "lumo/lang/wgsl/extension.h"
#include "spirv-tools/libspirv.hpp"
#include "velt/foundation/Sha3.h"
#include "velt/native/CompilationMessages.h"
#include "velt/native/Device.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/LumoProgram.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/TextureTestHelpers.h"

namespace velt::native {
namespace {

// Makes shader modules as an application would and checks both what it is told and what the module
// keeps inside. CreateWGSL and CreateSPIRV build a descriptor and pass it to Create, which runs
// the device call inside an error scope through Catch, hands back the error and puts the handle in
// mModules for TearDown to release. A test that releases a handle itself must also take it out of
// that list. Later tests build SPIR-V words from GLSL or assembly, and the parameterised suites
// separate constants that make the module fail, constants that work, and values that fail only at
// pipeline creation.
constexpr char kTwoStages[] = R"(
@vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }
@fragment fn fs() {}
@compute @workgroup_size(1) fn cs1() {}
@compute @workgroup_size(1) fn cs2() {}
)";

// A warning (an unknown diagnostic rule) and nothing wrong otherwise.
std::string WarningShader(int index) {
    return "diagnostic(off, no_such_rule);\n@compute @workgroup_size(1) fn main" +
           std::to_string(index) + "() {}\n";
}

// Holds what one error scope reported. The defaults mean no error with an empty message.
struct Caught {
    WGPUErrorType type = WGPUErrorType_NoError;
    std::string message;
};

// Keeps its own copy of the text, because the string view handed to a logging callback is only
// lent for the duration of the call.
struct ShaderLogLine {
    WGPULoggingType type;
    std::string message;
};

// `calls` stays 0 when the callback has not run, which tells a missing answer apart from an answer
// without messages.
struct CompilationInfoRecord {
    int calls = 0;
    WGPUCompilationInfoRequestStatus status = {};
    // Each position is kept twice, counted in UTF-8 bytes and in UTF-16 units. The second set
    // means something only when hasUtf16 is true, that is, when the message came with the chained
    // structure.
    struct Message {
        std::string text;
        WGPUCompilationMessageType type;
        uint64_t lineNum, linePos, offset, length;
        bool hasUtf16 = false;
        uint64_t utf16LinePos = 0, utf16Offset = 0, utf16Length = 0;
    };
    std::vector<Message> messages;
};

// Owns the handles the tests create and the log lines they collect, and wraps the callback-based
// calls into functions that return plain values.
class ShaderModuleTest : public TextureTestBase {
  protected:
    void SetUp() override {
        TextureTestBase::SetUp();
        mDevice = MakeDevice();
        ASSERT_NE(mDevice, nullptr);
    }

    void TearDown() override {
        // The list can hold the same handle more than once, since equal sources give the same
        // module. Each creation took its own reference, so each entry is released once.
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        TextureTestBase::TearDown();
    }

    // The callback appends to mLog through its address. The vector is a fixture member, so that
    // address stays the same however much it grows and is still good for messages logged later in
    // the test. Two devices given to this function would share the one log.
    void CollectLogs(WGPUDevice device) {
        WGPULoggingCallbackInfo info = {};
        info.callback = [](WGPULoggingType type, WGPUStringView message, void* userdata1, void*) {
            static_cast<std::vector<ShaderLogLine>*>(userdata1)->push_back(
                {type, ToString(message)});
        };
        info.userdata1 = &mLog;
        Procs().deviceSetLoggingCallback(device, info);
    }

    // The compute pipeline of `module`'s "main" with `constants`, made inside a validation error
    // scope: what the scope caught and whether the pipeline is an error object (it is released).
    struct PipelineOutcome {
        Caught error;
        bool isError = false;
    };
    // The entry point is fixed to "main", so the module needs a compute entry point of that name.
    // The layout is left unset, which asks for one derived from the shader.
    static PipelineOutcome MakeComputePipeline(WGPUDevice device,
                                               WGPUShaderModule module,
                                               const std::vector<WGPUConstantEntry>& constants = {}) {
        WGPUComputePipelineDescriptor descriptor = {};
        descriptor.compute.module = module;
        descriptor.compute.entryPoint = {"main", WGPU_STRLEN};
        descriptor.compute.constantCount = constants.size();
        descriptor.compute.constants = constants.data();
        WGPUComputePipeline pipeline = nullptr;
        PipelineOutcome outcome;
        outcome.error = Catch(device, WGPUErrorFilter_Validation, [&] {
            pipeline = Procs().deviceCreateComputePipeline(device, &descriptor);
        });
        // A failed creation still gives an object, one marked as an error, so the pipeline can be
        // asked and released on both paths. The flag is read before the release because the handle
        // must not be used afterwards.
        outcome.isError = FromAPI(pipeline)->IsError();
        Procs().computePipelineRelease(pipeline);
        return outcome;
    }

    // Runs `call` inside an error scope of `filter`.
    template <typename Call>
    static Caught Catch(WGPUDevice device, WGPUErrorFilter filter, Call&& call) {
        // The scope is pushed, the call made and the scope popped, in this order, so that only
        // errors raised by `call` are seen. An error of a kind the filter does not cover passes
        // this scope by, and the result then says no error.
        Procs().devicePushErrorScope(device, filter);
        call();
        Caught caught;
        WGPUPopErrorScopeCallbackInfo info = {};
        // `caught` is a local variable whose address goes to the callback, so the callback has to
        // run before this function returns. The helper relies on the pop being answered at once,
        // within the call below.
        info.mode = WGPUCallbackMode_AllowSpontaneous;
        // The lambda captures nothing because the C interface takes a plain function pointer; the
        // target travels in userdata1.
        info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message,
                           void* userdata1, void*) {
            auto* out = static_cast<Caught*>(userdata1);
            out->type = type;
            out->message = ToString(message);
        };
        info.userdata1 = &caught;
        Procs().devicePopErrorScope(device, info);
        return caught;
    }

    // Creates a module from `descriptor` (kept until TearDown) and returns it with the
    // validation error (or, with `filter` Internal, the internal error) its creation raised.
    WGPUShaderModule Create(const WGPUShaderModuleDescriptor& descriptor,
                            Caught* error = nullptr,
                            WGPUDevice device = nullptr,
                            WGPUErrorFilter filter = WGPUErrorFilter_Validation) {
        device = device != nullptr ? device : mDevice;
        WGPUShaderModule module = nullptr;
        Caught caught = Catch(device, filter, [&] {
            module = Procs().deviceCreateShaderModule(device, &descriptor);
        });
        // Passing `error` means the caller checks the outcome itself, and the value is overwritten
        // even when nothing was raised. Without it the creation is expected to succeed, so an
        // error fails the test and its message is printed.
        if (error != nullptr) {
            *error = caught;
        } else {
            EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
        }
        // Holds for failed creations too: they return an error module and not null, and it is
        // released like any other.
        EXPECT_NE(module, nullptr);
        mModules.push_back(module);
        return module;
    }

    // A WGSL module; `options` is chained after the source when given.
    WGPUShaderModule CreateWGSL(const std::string& code,
                                Caught* error = nullptr,
                                WGPUChainedStruct* options = nullptr,
                                WGPUDevice device = nullptr,
                                WGPUErrorFilter filter = WGPUErrorFilter_Validation) {
        // The source structure, the chained options and the text live on the caller's or this
        // function's stack, so the pointers in the descriptor are good only until Create returns.
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.chain.next = options;
        source.code = {code.data(), code.size()};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        // Null data with the WGPU_STRLEN length means that no label was given, which messages
        // print as "(unlabeled)". Null with length 0 would be an empty string instead.
        descriptor.label = {nullptr, WGPU_STRLEN};
        return Create(descriptor, error, device, filter);
    }

    // A SPIR-V module; `options` is chained after the source when given.
    WGPUShaderModule CreateSPIRV(const std::vector<uint32_t>& words,
                                 Caught* error,
                                 WGPUChainedStruct* options = nullptr,
                                 WGPUDevice device = nullptr) {
        WGPUShaderSourceSPIRV source = {};
        source.chain.sType = WGPUSType_ShaderSourceSPIRV;
        source.chain.next = options;
        // The size is a count of 32-bit words, not of bytes. `error` has no default here, so a
        // caller that expects success passes nullptr explicitly and Create does the check.
        source.codeSize = static_cast<uint32_t>(words.size());
        source.code = words.data();
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        descriptor.label = {nullptr, WGPU_STRLEN};
        return Create(descriptor, error, device);
    }

    CompilationInfoRecord GetCompilationInfo(WGPUShaderModule module) {
        // The callback writes into this local record, so the answer must arrive before the
        // function returns it; the spontaneous mode below permits that. A test can look at `calls`
        // to confirm there was exactly one.
        CompilationInfoRecord record;
        WGPUCompilationInfoCallbackInfo info = {};
        info.mode = WGPUCallbackMode_AllowSpontaneous;
        info.callback = [](WGPUCompilationInfoRequestStatus status,
                           const WGPUCompilationInfo* compilationInfo, void* userdata1, void*) {
            auto* out = static_cast<CompilationInfoRecord*>(userdata1);
            ++out->calls;
            out->status = status;
            // The status is stored before this check, so an answer without an info object still
            // leaves its status in the record.
            if (compilationInfo == nullptr) {
                return;
            }
            for (size_t i = 0; i < compilationInfo->messageCount; ++i) {
                const WGPUCompilationMessage& m = compilationInfo->messages[i];
                CompilationInfoRecord::Message message{ToString(m.message), m.type,   m.lineNum,
                                                       m.linePos,           m.offset, m.length};
                // Only the first chained structure is looked at. The type tag has to be tested
                // before the cast, since it alone says what the pointer really points to.
                if (m.nextInChain != nullptr &&
                    m.nextInChain->sType == WGPUSType_VeltCompilationMessageUtf16) {
                    const auto* utf16 =
                        reinterpret_cast<const WGPUVeltCompilationMessageUtf16*>(m.nextInChain);
                    message.hasUtf16 = true;
                    message.utf16LinePos = utf16->linePos;
                    message.utf16Offset = utf16->offset;
                    message.utf16Length = utf16->length;
                }
                out->messages.push_back(message);
            }
        };
        info.userdata1 = &record;
        Procs().shaderModuleGetCompilationInfo(module, info);
        return record;
    }

    WGPUDevice mDevice = nullptr;
    std::vector<WGPUShaderModule> mModules;
    std::vector<ShaderLogLine> mLog;
};

// Both handles are the same pointer, yet each creation counts as a reference of its own. A single
// trailing space is enough to make another module: the source text is compared, not its meaning.
TEST_F(ShaderModuleTest, IdenticalSourceIsOneCachedModule) {
    WGPUShaderModule first = CreateWGSL(kTwoStages);
    WGPUShaderModule second = CreateWGSL(kTwoStages);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(FromAPI(first)->IsError());
    EXPECT_NE(CreateWGSL(std::string(kTwoStages) + " "), first);
}

// The flag has three states, absent, true and false, and each must give its own module for the
// same text. The fourth creation repeats the strict one and has to find it again.
TEST_F(ShaderModuleTest, CompilationOptionsFlagSeparatesModules) {
    WGPUDevice device =
        MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_ShaderModuleCompilationOptions});
    WGPUShaderModuleCompilationOptions strict = {};
    strict.chain.sType = WGPUSType_ShaderModuleCompilationOptions;
    strict.strictMath = 1;
    // Copying keeps the structure type that the chain needs, so the two option blocks differ in
    // strictMath alone.
    WGPUShaderModuleCompilationOptions relaxed = strict;
    relaxed.strictMath = 0;

    WGPUShaderModule none = CreateWGSL(kTwoStages, nullptr, nullptr, device);
    WGPUShaderModule strictModule = CreateWGSL(kTwoStages, nullptr, &strict.chain, device);
    WGPUShaderModule relaxedModule = CreateWGSL(kTwoStages, nullptr, &relaxed.chain, device);
    EXPECT_NE(none, strictModule);
    EXPECT_NE(none, relaxedModule);
    EXPECT_NE(strictModule, relaxedModule);
    EXPECT_EQ(CreateWGSL(kTwoStages, nullptr, &strict.chain, device), strictModule);
    EXPECT_EQ(FromAPI(none)->GetCompilationOptionsFlag(), std::nullopt);
    EXPECT_EQ(FromAPI(strictModule)->GetCompilationOptionsFlag(), std::optional<bool>(true));
    EXPECT_EQ(FromAPI(relaxedModule)->GetCompilationOptionsFlag(), std::optional<bool>(false));
}

// The fixture's device is made without the feature. strictMath is left at 0, so it is the presence
// of the structure that is refused, whatever its value.
TEST_F(ShaderModuleTest, CompilationOptionsNeedTheirFeature) {
    WGPUShaderModuleCompilationOptions options = {};
    options.chain.sType = WGPUSType_ShaderModuleCompilationOptions;
    Caught error;
    WGPUShaderModule module = CreateWGSL(kTwoStages, &error, &options.chain);
    EXPECT_TRUE(FromAPI(module)->IsError());
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    // rfind with start position 0 can match only at the very beginning, so comparing the result
    // with 0 is a starts-with test that does not search the rest. The message goes on with context
    // lines, which is why it is not compared whole.
    EXPECT_EQ(error.message.rfind("Shader module compilation options used without "
                                  "FeatureName::ShaderModuleCompilationOptions enabled.",
                                  0),
              0u)
        << error.message;
}

// The cache does not keep a module alive: when its last reference goes, its entry goes too. This
// source is used by no other creation in the test, so the release below is the last one.
TEST_F(ShaderModuleTest, ReleasedModuleLeavesTheCache) {
    const std::string code = WarningShader(7);
    WGPUShaderModule module = CreateWGSL(code);
    auto* cache =
        static_cast<ContentLessObjectCache<ShaderModuleBase>*>(FromAPI(module)->GetCache());
    ASSERT_NE(cache, nullptr);
    // The check is on the difference, because the device's cache may hold other modules as well.
    const size_t entries = cache->GetEntryCountForTesting();
    Procs().shaderModuleRelease(module);
    // Takes the handle out of the list, as TearDown would otherwise release it a second time.
    mModules.pop_back();
    EXPECT_EQ(cache->GetEntryCountForTesting(), entries - 1);
}

// Builds by hand the bytes the digest is taken over, so a change to the order or width of a field
// shows up here. Options are chained so that the flag is present and its two bytes read 1, 1.
TEST_F(ShaderModuleTest, ContentDigestIsSha3OverTheDescribedBytes) {
    WGPUDevice device =
        MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_ShaderModuleCompilationOptions});
    WGPUShaderModuleCompilationOptions strict = {};
    strict.chain.sType = WGPUSType_ShaderModuleCompilationOptions;
    strict.strictMath = 1;
    const std::string code = "@compute @workgroup_size(1) fn main() {}";
    const ShaderModuleBase* module = FromAPI(CreateWGSL(code, nullptr, &strict.chain, device));

    std::vector<uint8_t> bytes = {2, 0, 0, 0,               // source type WGSL
                                  1, 1,                     // a flag, set
                                  0, 0, 0, 0, 0, 0, 0, 0};  // no internal extensions
    const uint64_t size = code.size();
    // Appends the length as eight bytes, lowest first. The text has 40 characters, so the first
    // byte is 40 and the other seven are 0. With the 14 bytes before it and the text after it, the
    // hasher sees 62 bytes.
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
    bytes.insert(bytes.end(), code.begin(), code.end());
    Sha3Hasher hasher;
    hasher.Update(bytes.data(), bytes.size());
    const Sha3Hasher::Digest expected = hasher.Finalize();
    EXPECT_EQ(module->GetContentDigest(), expected);

    // The cache's hash folds the digest bytes.
    uint64_t hash = 0;
    // Each digest byte is first folded on its own by an exclusive-or and a multiplication, then
    // mixed into the running value together with shifted copies of it, so the order of the bytes
    // matters. The unsigned arithmetic wraps at 64 bits. Constants and shifts must stay equal to
    // those behind GetContentHash, or the final comparison fails.
    for (uint8_t byte : expected) {
        const uint64_t folded = (0xcbf29ce484222325ull ^ byte) * 0x100000001b3ull;
        hash ^= (hash << 6) + 0x9e3779b97f4a7c16ull + (hash >> 2) + folded;
    }
    EXPECT_EQ(module->GetContentHash(), hash);
}

TEST_F(ShaderModuleTest, DigestOfInternalExtensionsAndSpirvSourceBytes) {
    // The digest covers the internal extension bytes; the two modules differ only there.
    const char* code = "@compute @workgroup_size(1) fn main() {}";
    DeviceBase* device = FromAPI(mDevice);
    Ref<ShaderModuleBase> plain, internal;
    ASSERT_FALSE(utils::CreateShaderModule(device, code).IsError());
    ResultOrError<Ref<ShaderModuleBase>> a = utils::CreateShaderModule(device, code);
    ResultOrError<Ref<ShaderModuleBase>> b =
        utils::CreateShaderModule(device, code, {lumo::wgsl::Extension::kClipDistances});
    ASSERT_FALSE(a.IsError());
    ASSERT_FALSE(b.IsError());
    plain = a.AcquireSuccess();
    internal = b.AcquireSuccess();
    // The text is identical, so only the extension set can keep the cache from returning the same
    // module for both.
    EXPECT_NE(plain.Get(), internal.Get());

    // In order: four bytes for the source type, two zero bytes for an absent compilation flag,
    // eight bytes for the count of extensions, here 1, and one byte for the extension itself, 15
    // in all. An absent flag still takes up two bytes, so the fields after it do not move.
    std::vector<uint8_t> bytes = {
        2, 0, 0, 0, 0,
        0, 1, 0, 0, 0,
        0, 0, 0, 0, static_cast<uint8_t>(lumo::wgsl::Extension::kClipDistances)};
    const uint64_t size = std::strlen(code);
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
    bytes.insert(bytes.end(), code, code + size);
    Sha3Hasher hasher;
    hasher.Update(bytes.data(), bytes.size());
    EXPECT_EQ(internal->GetContentDigest(), hasher.Finalize());
}

// Covers the three ways a name can be given: explicitly, as an empty string, and not at all. Only
// the last asks for a default.
TEST_F(ShaderModuleTest, EntryPointsAndTheirDefaults) {
    const ShaderModuleBase* module = FromAPI(CreateWGSL(kTwoStages));
    EXPECT_EQ(module->GetEntryPointCount(SingleShaderStage::Vertex), 1u);
    EXPECT_EQ(module->GetEntryPointCount(SingleShaderStage::Fragment), 1u);
    EXPECT_EQ(module->GetEntryPointCount(SingleShaderStage::Compute), 2u);
    EXPECT_TRUE(module->HasEntryPoint("vs"));
    EXPECT_TRUE(module->HasEntryPoint("cs2"));
    EXPECT_FALSE(module->HasEntryPoint("main"));

    const ShaderModuleEntryPoint named =
        GetShaderModuleEntryPoint(module, SingleShaderStage::Vertex, {"vs", WGPU_STRLEN});
    EXPECT_FALSE(named.defaulted);
    EXPECT_EQ(named.name, "vs");
    // Null data with length 0 is an explicit empty name. It is passed on as it is and not replaced
    // by the stage's only entry point, unlike the WGPU_STRLEN form below.
    const ShaderModuleEntryPoint empty =
        GetShaderModuleEntryPoint(module, SingleShaderStage::Vertex, {nullptr, 0});
    EXPECT_FALSE(empty.defaulted);
    EXPECT_EQ(empty.name, "");
    const ShaderModuleEntryPoint defaulted =
        GetShaderModuleEntryPoint(module, SingleShaderStage::Fragment, {nullptr, WGPU_STRLEN});
    EXPECT_TRUE(defaulted.defaulted);
    EXPECT_EQ(defaulted.name, "fs");
    // Two compute entry points: still a defaulted name, one of the two.
    const ShaderModuleEntryPoint compute =
        GetShaderModuleEntryPoint(module, SingleShaderStage::Compute, {nullptr, WGPU_STRLEN});
    EXPECT_TRUE(compute.defaulted);
    // Which of the two is chosen is left open, so callers should not rely on declaration order.
    // That the choice was ambiguous can be learned from GetEntryPointCount.
    EXPECT_TRUE(compute.name == "cs1" || compute.name == "cs2") << compute.name;
}

// A module with no entry points is valid. The default name is then an empty string, so callers
// have to look at the count to know that there is none.
TEST_F(ShaderModuleTest, StageWithoutEntryPointHasNoDefault) {
    const ShaderModuleBase* module = FromAPI(CreateWGSL("fn helper() {}"));
    for (SingleShaderStage stage :
         {SingleShaderStage::Vertex, SingleShaderStage::Fragment, SingleShaderStage::Compute}) {
        EXPECT_EQ(module->GetEntryPointCount(stage), 0u);
        EXPECT_EQ(module->GetDefaultEntryPointName(stage), "");
    }
}

TEST_F(ShaderModuleTest, MissingEntryPointIsAnError) {
    const ShaderModuleBase* module = FromAPI(CreateWGSL(kTwoStages));
    ResultOrError<const EntryPointMetadata*> found = module->GetEntryPoint("fs");
    ASSERT_FALSE(found.IsError());
    EXPECT_EQ(found.AcquireSuccess()->stage, SingleShaderStage::Fragment);
    ResultOrError<const EntryPointMetadata*> missing = module->GetEntryPoint("nope");
    ASSERT_TRUE(missing.IsError());
    // The message names the module as well as the entry point, with "(unlabeled)" standing in
    // because CreateWGSL gives no label.
    EXPECT_EQ(missing.AcquireError()->GetMessage(),
              "Entry point \"nope\" doesn't exist in [ShaderModule (unlabeled)].");
}

// Tries both ways of missing the rule, first no source at all and then two sources in one chain.
// Both are refused with the same opening words.
TEST_F(ShaderModuleTest, ChainMustHoldExactlyOneSource) {
    WGPUShaderModuleDescriptor none = {};
    none.label = {nullptr, WGPU_STRLEN};
    Caught error;
    EXPECT_TRUE(FromAPI(Create(none, &error))->IsError());
    EXPECT_EQ(error.message.rfind(
                  "Expected chain root to match one of the following branch types with optional "
                  "extensions:\n",
                  0),
              0u)
        << error.message;
    EXPECT_NE(error.message.find("validating and unpacking [ShaderModuleDescriptor]"),
              std::string::npos)
        << error.message;

    // A single word is enough here. The expected message is about the chain, so the contents of
    // either source play no part.
    const uint32_t word = 0;
    WGPUShaderSourceSPIRV spirv = {};
    spirv.chain.sType = WGPUSType_ShaderSourceSPIRV;
    spirv.codeSize = 1;
    spirv.code = &word;
    WGPUShaderSourceWGSL wgsl = {};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    // Links the SPIR-V source behind the WGSL one. Each would be accepted by the chain check if it
    // stood alone.
    wgsl.chain.next = &spirv.chain;
    wgsl.code = {kTwoStages, WGPU_STRLEN};
    WGPUShaderModuleDescriptor both = none;
    both.nextInChain = &wgsl.chain;
    EXPECT_TRUE(FromAPI(Create(both, &error))->IsError());
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    EXPECT_EQ(error.message.rfind("Expected chain root", 0), 0u) << error.message;
}

// The whole message a program gets through the C interface: WGSL handed over as text has no file
// name, so the diagnostic starts with its line and column (no leading ":"), then the source line
// and the carets under the range, and the call's context line ends it.
TEST_F(ShaderModuleTest, InvalidWGSLMessageStartsWithTheLocation) {
    Caught error;
    // The statement begins after two spaces on the second line, which gives 2:3 with columns
    // counted from 1, and the six carets match the length of `return`.
    CreateWGSL("fn f() -> i32 {\n  return 1u;\n}\n", &error);
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    EXPECT_EQ(error.message,
              "Error while parsing WGSL: 2:3 error: return statement type must match its function "
              "return type, returned 'u32', expected 'i32'\n"
              "  return 1u;\n"
              "  ^^^^^^\n"
              "\n"
              "\n"
              " - While calling [Device].CreateShaderModule([ShaderModuleDescriptor]).\n");
}

TEST_F(ShaderModuleTest, InvalidWGSLGivesAnErrorModuleWithItsMessages) {
    // Line 1 holds U+00E9 (2 bytes, 1 UTF-16 unit); line 2 holds U+1F600 (4 bytes, 2 units)
    // before the error.
    const std::string code =
        "// caf\xC3\xA9\n"
        "/* \xF0\x9F\x98\x80 */ fn f() -> i32 { return 1u; }\n";
    Caught error;
    WGPUShaderModule module = CreateWGSL(code, &error);
    ASSERT_TRUE(FromAPI(module)->IsError());
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    EXPECT_EQ(error.message.rfind("Error while parsing WGSL: ", 0), 0u) << error.message;
    EXPECT_NE(error.message.find(" - While calling [Device].CreateShaderModule("
                                 "[ShaderModuleDescriptor])."),
              std::string::npos)
        << error.message;

    CompilationInfoRecord info = GetCompilationInfo(module);
    EXPECT_EQ(info.calls, 1);
    EXPECT_EQ(info.status, WGPUCompilationInfoRequestStatus_Success);
    ASSERT_FALSE(info.messages.empty());
    const CompilationInfoRecord::Message& m = info.messages[0];
    EXPECT_EQ(m.type, WGPUCompilationMessageType_Error);
    EXPECT_EQ(m.lineNum, 2u);
    ASSERT_TRUE(m.hasUtf16);
    // A fatal check, because substr throws when the offset lies beyond the end of the text.
    ASSERT_LE(m.offset + m.length, code.size());
    EXPECT_EQ(code.substr(m.offset, m.length), "return") << m.text;
    // U+00E9 counts one unit less on the earlier line, U+1F600 two units less on this one.
    EXPECT_EQ(m.utf16LinePos, m.linePos - 2);
    // Offsets run from the start of the text, so both lines count. The first line takes 9 bytes
    // and `return` follows 27 bytes into the second, at offset 36. U+00E9 saves one unit and
    // U+1F600 two, which gives 33. The column above counts from the line's own start and so loses
    // only the two.
    EXPECT_EQ(m.utf16Offset, m.offset - 3);
    EXPECT_EQ(m.utf16Length, m.length);
}

// The three bytes after the comment sign encode a surrogate, which is not legal UTF-8. They stand
// before the position of the type error, so working out its UTF-16 position has to read across
// them and fails. The error raised is an internal one, hence the filter passed here: a validation
// scope would not catch it.
TEST_F(ShaderModuleTest, IllegalCodePointBeforeADiagnosticIsAnInternalError) {
    const std::string code = "// \xED\xA0\x80\nfn f() -> i32 { return 1u; }\n";
    Caught error;
    WGPUShaderModule module = CreateWGSL(code, &error, nullptr, nullptr, WGPUErrorFilter_Internal);
    EXPECT_TRUE(FromAPI(module)->IsError());
    EXPECT_EQ(error.type, WGPUErrorType_Internal);
    EXPECT_EQ(error.message.rfind("The unicode string contains illegal unicode code point.", 0), 0u)
        << error.message;
}

TEST_F(ShaderModuleTest, SummaryOfErrorsAndWarnings) {
    // A warning from the directive, then the error that stops resolution. (The resolver stops at
    // its first error; lists with several errors are summed up in CompilationMessagesTest.)
    const std::string code =
        "diagnostic(off, no_such_rule);\n"
        "fn a() -> i32 { return 1u; }\n";
    Caught error;
    WGPUShaderModule module = CreateWGSL(code, &error);
    ASSERT_TRUE(FromAPI(module)->IsError());
    const OwnedCompilationMessages* messages = FromAPI(module)->GetCompilationMessages();
    // The formatted form is one string holding a summary line and then the messages, while the
    // compilation info read below gives the same two as separate entries.
    ASSERT_EQ(messages->GetFormattedLumoMessages().size(), 1u);
    // Column 17 is where the rule's name starts: `diagnostic(` takes 11 characters and `off, `
    // another 5. The location opens the line directly, as WGSL text has no file name.
    EXPECT_EQ(messages->GetFormattedLumoMessages()[0].rfind(
                  "1 error(s) and 1 warning(s) generated while compiling the shader:\n1:17 "
                  "warning: unrecognized diagnostic rule 'no_such_rule'\n",
                  0),
              0u)
        << messages->GetFormattedLumoMessages()[0];
    CompilationInfoRecord info = GetCompilationInfo(module);
    ASSERT_EQ(info.messages.size(), 2u);
    // The entries come in the order they were raised, the warning first, and not sorted by
    // severity.
    EXPECT_EQ(info.messages[0].type, WGPUCompilationMessageType_Warning);
    EXPECT_EQ(info.messages[1].type, WGPUCompilationMessageType_Error);
}

// Messages are kept for valid modules too. Create is called without an error argument, so this
// also checks that a warning raises no error.
TEST_F(ShaderModuleTest, CompilationInfoOfAValidModuleWithAWarning) {
    WGPUShaderModule module = CreateWGSL(WarningShader(1));
    CompilationInfoRecord info = GetCompilationInfo(module);
    EXPECT_EQ(info.status, WGPUCompilationInfoRequestStatus_Success);
    ASSERT_EQ(info.messages.size(), 1u);
    EXPECT_EQ(info.messages[0].type, WGPUCompilationMessageType_Warning);
    EXPECT_EQ(info.messages[0].lineNum, 1u);
    EXPECT_NE(info.messages[0].text.find("no_such_rule"), std::string::npos);
}

// Each of the 21 modules has a text of its own, so none comes from the cache. The 21 lines
// expected are 20 logs and one notice, which means that the last module with a warning logs
// nothing.
TEST_F(ShaderModuleTest, CompilationLogIsLoggedForTwentyModules) {
    CollectLogs(mDevice);
    for (int i = 0; i < 21; ++i) {
        CreateWGSL(WarningShader(i));
    }
    // Modules without warnings log nothing.
    CreateWGSL(kTwoStages);
    ASSERT_EQ(mLog.size(), 21u);
    for (const ShaderLogLine& line : mLog) {
        EXPECT_EQ(line.type, WGPULoggingType_Warning);
    }
    for (size_t i = 0; i < 19; ++i) {
        EXPECT_EQ(mLog[i].message.rfind(
                      "Compilation log for [ShaderModule (unlabeled)]:\n\n1 warning(s) generated "
                      "while compiling the shader:\n",
                      0),
                  0u)
            << mLog[i].message;
    }
    EXPECT_EQ(mLog[19].message,
              "Reached the WGSL compilation log warning limit. To see all the compilation logs, "
              "query them directly on the ShaderModule objects.");
    EXPECT_EQ(mLog[20].message.rfind("Compilation log for [ShaderModule (unlabeled)]:\n", 0), 0u)
        << mLog[20].message;
}

// The descriptor chains no source at all; the error reported is still the text handed in and not a
// complaint about the chain. The label appears in both the call's and the module's description.
TEST_F(ShaderModuleTest, CreateErrorShaderModuleReportsItsMessage) {
    WGPUShaderModuleDescriptor descriptor = {};
    descriptor.label = {"broken", WGPU_STRLEN};
    WGPUShaderModule module = nullptr;
    Caught error = Catch(mDevice, WGPUErrorFilter_Validation, [&] {
        module = Procs().deviceCreateErrorShaderModule(mDevice, &descriptor,
                                                       {"it went wrong", WGPU_STRLEN});
    });
    mModules.push_back(module);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FromAPI(module)->IsError());
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    EXPECT_EQ(error.message.rfind("Error in calling [Device].CreateShaderModule("
                                  "[ShaderModuleDescriptor \"broken\"]).\nCompilation log for "
                                  "[Invalid ShaderModule \"broken\"]:\n",
                                  0),
              0u)
        << error.message;
    CompilationInfoRecord info = GetCompilationInfo(module);
    ASSERT_EQ(info.messages.size(), 1u);
    EXPECT_EQ(info.messages[0].text, "it went wrong");
    EXPECT_EQ(info.messages[0].type, WGPUCompilationMessageType_Error);
    // The text belongs to no place in a source, so line and offset are 0. Real positions have line
    // numbers from 1.
    EXPECT_EQ(info.messages[0].lineNum, 0u);
    EXPECT_EQ(info.messages[0].utf16Offset, 0u);
}

TEST_F(ShaderModuleTest, DumpShadersLogsEachParse) {
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {}, {"dump_shaders"});
    CollectLogs(device);
    const std::string code = "@compute @workgroup_size(1) fn main() {}";
    WGPUShaderModule module = CreateWGSL(code, nullptr, nullptr, device);
    // A fatal check, because the next lines index the log. One creation means one parse and so one
    // line.
    ASSERT_EQ(mLog.size(), 1u);
    EXPECT_EQ(mLog[0].type, WGPULoggingType_Info);
    EXPECT_EQ(mLog[0].message, "// Dumped WGSL:\n" + code + "\n");

    // Held by a program use, the module survives the application's release without its
    // program; the next GetLumoProgram parses (and dumps) again.
    ShaderModuleBase* base = FromAPI(module);
    // Adds an internal reference, which keeps the object but does not count as one held by the
    // application. The release that follows is therefore the last application reference, and it
    // drops the program only.
    base->AddRef();
    Procs().shaderModuleRelease(module);
    mModules.pop_back();
    EXPECT_FALSE(base->HasLumoProgramForTesting());
    ResultOrError<Ref<LumoProgram>> program = base->GetLumoProgram();
    ASSERT_FALSE(program.IsError());
    EXPECT_TRUE(program.AcquireSuccess()->program.IsValid());
    // The second line shows that the program was parsed anew and not found somewhere.
    EXPECT_EQ(mLog.size(), 2u);
    // Balances the AddRef above. The handle has already left mModules, so nothing else would give
    // this reference back.
    base->Release();
}

// Separates the life of the module from that of its compiled program. `keep` holds the object
// throughout, so it can be inspected after the application has let go, but it does not hold the
// program.
TEST_F(ShaderModuleTest, ProgramLivesWhileInUse) {
    WGPUShaderModule module = CreateWGSL(kTwoStages);
    ShaderModuleBase* base = FromAPI(module);
    Ref<ShaderModuleBase> keep(base);
    {
        ShaderModuleBase::ScopedUseLumoProgram use = base->UseLumoProgram();
        Procs().shaderModuleRelease(module);
        mModules.pop_back();
        // The use counts as an application reference.
        EXPECT_TRUE(base->HasLumoProgramForTesting());
        // Moving hands the use over without dropping it. The block then ends with the moved-to
        // object giving it back once, and the program goes at that moment.
        ShaderModuleBase::ScopedUseLumoProgram moved = std::move(use);
        EXPECT_TRUE(base->HasLumoProgramForTesting());
    }
    EXPECT_FALSE(base->HasLumoProgramForTesting());

    // The module is still cached: an equal creation returns it, still without a program.
    WGPUShaderModule again = CreateWGSL(kTwoStages);
    // Pointer equality is meaningful because `keep` has held the object all the time, so its
    // address cannot have been given to a new module.
    EXPECT_EQ(again, module);
    EXPECT_FALSE(base->HasLumoProgramForTesting());
    ResultOrError<Ref<LumoProgram>> first = base->GetLumoProgram();
    ASSERT_FALSE(first.IsError());
    ResultOrError<Ref<LumoProgram>> second = base->GetLumoProgram();
    ASSERT_FALSE(second.IsError());
    // `first` still holds its reference while the second program is fetched, so the same object is
    // expected and not another parse.
    EXPECT_EQ(first.AcquireSuccess().Get(), second.AcquireSuccess().Get());
}

TEST_F(ShaderModuleTest, FailedReparseIsReturned) {
    // A module whose kept source no longer parses (made here without the creation path, which
    // would have refused it) hands the parse error to the caller instead of a null program.
    const char code[] = "fn broken(";
    // The text ends in the middle of a parameter list, so it cannot parse.
    WGPUShaderSourceWGSL source = {};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = {code, WGPU_STRLEN};
    WGPUShaderModuleDescriptor descriptor = {};
    descriptor.nextInChain = &source.chain;
    descriptor.label = {nullptr, WGPU_STRLEN};
    Ref<ShaderModuleBase> module =
        AcquireRef(new ShaderModuleBase(FromAPI(mDevice), Unpack(&descriptor), {}));
    // Succeeds although the source is broken, so this step does not parse the text. The failure
    // appears only when the program is asked for below.
    ASSERT_FALSE(module->InitializeBase(nullptr, nullptr).IsError());
    ResultOrError<Ref<LumoProgram>> program = module->GetLumoProgram();
    ASSERT_TRUE(program.IsError());
    std::unique_ptr<ErrorData> error = program.AcquireError();
    EXPECT_EQ(error->GetMessage().rfind("Error while parsing WGSL: ", 0), 0u)
        << error->GetMessage();
    // A failed parse must leave no half-made program behind that a later call could mistake for a
    // good one.
    EXPECT_FALSE(module->HasLumoProgramForTesting());
}

TEST_F(ShaderModuleTest, ErrorModuleHasNoProgram) {
    Caught error;
    WGPUShaderModule module = CreateWGSL("fn (", &error);
    ASSERT_TRUE(FromAPI(module)->IsError());
    // An error module answers with its own invalidity and not with the parse error, which was
    // already reported at creation.
    ResultOrError<Ref<LumoProgram>> program = FromAPI(module)->GetLumoProgram();
    ASSERT_TRUE(program.IsError());
    EXPECT_EQ(program.AcquireError()->GetMessage(),
              "[Invalid ShaderModule (unlabeled)] is invalid.");
}

// Uses the same text twice, once without and once with the extension allowed. The permission
// belongs to the module and not to the device, so the first attempt fails on the same device where
// the second succeeds.
TEST_F(ShaderModuleTest, InternalExtensionsAreAllowedForTheirModuleOnly) {
    const char* code = "enable quorvex_internal_input_attachments;\n";
    DeviceBase* device = FromAPI(mDevice);
    ResultOrError<Ref<ShaderModuleBase>> refused = utils::CreateShaderModule(device, code);
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(refused.AcquireError()->GetMessage().rfind("Error while parsing WGSL: ", 0), 0u);
    ResultOrError<Ref<ShaderModuleBase>> allowed = utils::CreateShaderModule(
        device, code, {lumo::wgsl::Extension::kQuorvexInternalInputAttachments});
    ASSERT_FALSE(allowed.IsError());
    Ref<ShaderModuleBase> module = allowed.AcquireSuccess();
    EXPECT_EQ(module->GetInternalExtensions().size(), 1u);
    // Re-parsing after a release keeps the internal extensions.
    module->IncrementExternalRefCount();
    module->AddRef();
    // Gives back the application reference that the two calls above set up. The external count
    // falls to zero and the program is dropped, while the local Ref keeps the object. The parse
    // that follows has only the module's own record of its extensions to go by and would fail
    // without it.
    module->APIRelease();
    EXPECT_FALSE(module->HasLumoProgramForTesting());
    EXPECT_FALSE(module->GetLumoProgram().IsError());
}

// The source is one word long and so not a usable module, but the message expected is that of the
// toggle: the refusal does not depend on what the words hold.
TEST_F(ShaderModuleTest, SpirvIsRefusedWhenDisallowed) {
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {}, {"disallow_spirv"});
    const uint32_t words[1] = {0x07230203};
    WGPUShaderSourceSPIRV source = {};
    source.chain.sType = WGPUSType_ShaderSourceSPIRV;
    source.codeSize = 1;
    source.code = words;
    WGPUShaderModuleDescriptor descriptor = {};
    descriptor.nextInChain = &source.chain;
    descriptor.label = {nullptr, WGPU_STRLEN};
    Caught error;
    Create(descriptor, &error, device);
    EXPECT_EQ(error.message.rfind("SPIR-V is disallowed.", 0), 0u) << error.message;
}

// Runs the same binary twice, unchanged and then with one word replaced, so the errors and log
// lines can come only from that change.
TEST_F(ShaderModuleTest, CorruptedSpirvFailsValidationAndLogsIt) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::vector<uint32_t> words;
    ASSERT_TRUE(tools.Assemble(R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main"
               OpExecutionMode %main LocalSize 1 1 1
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
       %main = OpFunction %void None %fn
      %entry = OpLabel
               OpReturn
               OpFunctionEnd
)",
                               &words));
    // Logging is collected from before the first creation, so the empty log checked below really
    // shows that a valid binary logs nothing.
    CollectLogs(mDevice);
    // A valid binary passes the validator silently and is read into a module.
    Caught error;
    WGPUShaderModule valid = CreateSPIRV(words, &error);
    EXPECT_FALSE(FromAPI(valid)->IsError());
    EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    EXPECT_EQ(FromAPI(valid)->GetDefaultEntryPointName(SingleShaderStage::Compute), "main");
    EXPECT_TRUE(mLog.empty());

    // The OpTypeVoid result id (the word after its opcode) replaced: nothing defines %void any
    // more.
    std::vector<uint32_t> corrupted = words;
    // Walks the instructions. SPIR-V starts with five header words, and the first word of each
    // instruction holds its length in words in the upper 16 bits and its opcode in the lower 16,
    // so adding the length leads to the next one.
    for (size_t i = 5; i < corrupted.size(); i += corrupted[i] >> 16) {
        if ((corrupted[i] & 0xFFFF) == 19) {  // OpTypeVoid
            // The function type and main still refer to the old ID, which now has no definition.
            corrupted[i + 1] = 0x3FFF;
            break;
        }
    }
    EXPECT_TRUE(FromAPI(CreateSPIRV(corrupted, &error))->IsError());
    EXPECT_EQ(error.message.rfind(
                  "Produced invalid SPIRV. Please file a bug at the Velt issue tracker.", 0),
              0u)
        << error.message;
    // The fatal size check protects the accesses to the first and last line. The validator's lines
    // come first as errors, and the closing line is of type info.
    ASSERT_GE(mLog.size(), 2u);
    EXPECT_EQ(mLog[0].type, WGPULoggingType_Error);
    EXPECT_EQ(mLog[0].message.rfind("SPIRV line ", 0), 0u) << mLog[0].message;
    EXPECT_EQ(mLog.back().type, WGPULoggingType_Info);
}

// The words glslangValidator makes of GLSL `source` for `stage`; a test failure when it fails.
std::vector<uint32_t> GlslToSpirv(const char* stage, const std::string& source) {
    // The check is not fatal, because the function returns a value. A caller then gets an empty
    // list, and its own checks on the module report the follow-up failure.
    std::string why;
    std::vector<uint32_t> words = lumo::spirv::reader::test::RunGlslang(stage, source, &why);
    EXPECT_FALSE(words.empty()) << why;
    return words;
}

// Takes real compiler output through the whole path: words to modules, modules to pipelines with
// derived layouts, and layouts to bind groups. The vertex shader uses group 0 and the fragment
// shader group 1, so the render pipeline's layout has to join what the two stages need.
TEST_F(ShaderModuleTest, SpirvFromGlslangMakesPipelinesWithDefaultLayouts) {
    WGPUShaderModule compute = CreateSPIRV(GlslToSpirv("comp", R"(#version 450
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 0) buffer Data { uint values[]; } data;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D img;
void main() {
  uint i = gl_GlobalInvocationID.x;
  data.values[i] += i;
  imageStore(img, ivec2(i, 0), vec4(1.0));
}
)"),
                                           nullptr);
    WGPUShaderModule vertex = CreateSPIRV(GlslToSpirv("vert", R"(#version 450
layout(set = 0, binding = 0) uniform Camera { mat4 view_proj; } camera;
layout(location = 0) in vec3 position;
layout(location = 0) out vec2 v_uv;
void main() {
  v_uv = position.xy;
  gl_Position = camera.view_proj * vec4(position, 1.0);
}
)"),
                                          nullptr);
    WGPUShaderModule fragment = CreateSPIRV(GlslToSpirv("frag", R"(#version 450
layout(set = 1, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 color;
void main() { color = texture(tex, v_uv); }
)"),
                                            nullptr);
    // The pipelines below would fail for a less obvious reason if a module were an error, so this
    // is checked first and stops the test.
    for (WGPUShaderModule module : {compute, vertex, fragment}) {
        ASSERT_FALSE(FromAPI(module)->IsError());
    }

    // No layout is set, here and in the render pipeline, so each is derived from what was
    // reflected out of its shaders.
    WGPUComputePipelineDescriptor computeDescriptor = {};
    computeDescriptor.compute.module = compute;
    computeDescriptor.compute.entryPoint = {"main", WGPU_STRLEN};
    WGPUComputePipeline computePipeline = nullptr;
    Caught computeError = Catch(mDevice, WGPUErrorFilter_Validation, [&] {
        computePipeline = Procs().deviceCreateComputePipeline(mDevice, &computeDescriptor);
    });
    EXPECT_EQ(computeError.type, WGPUErrorType_NoError) << computeError.message;
    ASSERT_NE(computePipeline, nullptr);
    Procs().computePipelineRelease(computePipeline);

    WGPUVertexAttribute attribute = {};
    attribute.format = WGPUVertexFormat_Float32x3;
    attribute.shaderLocation = 0;
    WGPUVertexBufferLayout buffer = {};
    buffer.stepMode = WGPUVertexStepMode_Vertex;
    // Three 32-bit floats make 12 bytes. The attribute's location 0 has to match the `position`
    // input of the vertex shader.
    buffer.arrayStride = 12;
    buffer.attributeCount = 1;
    buffer.attributes = &attribute;
    WGPUColorTargetState target = {};
    target.format = WGPUTextureFormat_RGBA8Unorm;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragmentState = {};
    fragmentState.module = fragment;
    fragmentState.entryPoint = {"main", WGPU_STRLEN};
    fragmentState.targetCount = 1;
    fragmentState.targets = &target;
    WGPURenderPipelineDescriptor renderDescriptor = {};
    renderDescriptor.vertex.module = vertex;
    renderDescriptor.vertex.entryPoint = {"main", WGPU_STRLEN};
    renderDescriptor.vertex.bufferCount = 1;
    renderDescriptor.vertex.buffers = &buffer;
    renderDescriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    renderDescriptor.multisample.count = 1;
    renderDescriptor.multisample.mask = 0xFFFFFFFF;
    renderDescriptor.fragment = &fragmentState;
    WGPURenderPipeline renderPipeline = nullptr;
    Caught renderError = Catch(mDevice, WGPUErrorFilter_Validation, [&] {
        renderPipeline = Procs().deviceCreateRenderPipeline(mDevice, &renderDescriptor);
    });
    EXPECT_EQ(renderError.type, WGPUErrorType_NoError) << renderError.message;
    ASSERT_NE(renderPipeline, nullptr);

    // The default layout holds what the reader reflected: the camera's uniform block in group 0,
    // and in group 1 the texture at its binding and the sampler split from it at the next one.
    WGPUBufferDescriptor bufferDescriptor = {};
    bufferDescriptor.usage = WGPUBufferUsage_Uniform;
    // A mat4 is 16 floats of 4 bytes, so 64 bytes is exactly what the camera block needs; a
    // smaller buffer would fail the bind group's check.
    bufferDescriptor.size = 64;
    WGPUBuffer uniforms = Procs().deviceCreateBuffer(mDevice, &bufferDescriptor);
    WGPUTextureDescriptor textureDescriptor = {};
    textureDescriptor.usage = WGPUTextureUsage_TextureBinding;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    textureDescriptor.size = {4, 4, 1};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &textureDescriptor);
    // A null descriptor asks for the default view of the whole texture, and the same holds for the
    // sampler below with its default settings.
    WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
    WGPUSampler sampler = Procs().deviceCreateSampler(mDevice, nullptr);
    WGPUBindGroupEntry cameraEntry = {};
    cameraEntry.binding = 0;
    cameraEntry.buffer = uniforms;
    cameraEntry.size = 64;
    // GLSL's single sampler2D at binding 0 has become two resources, so two entries are needed
    // where the GLSL source has one.
    WGPUBindGroupEntry textureEntries[2] = {};
    textureEntries[0].binding = 0;
    textureEntries[0].textureView = view;
    textureEntries[1].binding = 1;
    textureEntries[1].sampler = sampler;
    // The layouts are fetched from the pipeline and not built by hand: WebGPU ties a derived
    // layout to its pipeline, and an equal-looking one made separately would not do. Each call
    // gives a reference that the loop releases.
    WGPUBindGroupLayout layouts[2] = {Procs().renderPipelineGetBindGroupLayout(renderPipeline, 0),
                                      Procs().renderPipelineGetBindGroupLayout(renderPipeline, 1)};
    const std::pair<size_t, const WGPUBindGroupEntry*> groups[2] = {{1, &cameraEntry},
                                                                    {2, textureEntries}};
    // Creating a bind group checks binding numbers, kinds and sizes against the layout, so a clean
    // error scope here confirms what was reflected. The index in the failure text tells which
    // group was wrong.
    for (size_t i = 0; i < 2; ++i) {
        WGPUBindGroupDescriptor groupDescriptor = {};
        groupDescriptor.layout = layouts[i];
        groupDescriptor.entryCount = groups[i].first;
        groupDescriptor.entries = groups[i].second;
        WGPUBindGroup group = nullptr;
        Caught groupError = Catch(mDevice, WGPUErrorFilter_Validation, [&] {
            group = Procs().deviceCreateBindGroup(mDevice, &groupDescriptor);
        });
        EXPECT_EQ(groupError.type, WGPUErrorType_NoError) << i << ": " << groupError.message;
        Procs().bindGroupRelease(group);
        Procs().bindGroupLayoutRelease(layouts[i]);
    }
    Procs().samplerRelease(sampler);
    Procs().textureViewRelease(view);
    Procs().textureRelease(texture);
    Procs().bufferRelease(uniforms);
    Procs().renderPipelineRelease(renderPipeline);
}

// WGSL cannot ask for a level of detail: the reader's message becomes the module's one error.
TEST_F(ShaderModuleTest, UnreadableSpirvIsAnErrorModuleWithTheReadersMessage) {
    Caught error;
    WGPUShaderModule module = CreateSPIRV(GlslToSpirv("frag", R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() { color = vec4(textureQueryLod(tex, uv), 0.0, 1.0); }
)"),
                                          &error);
    EXPECT_TRUE(FromAPI(module)->IsError());
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    // The same text is looked for twice. The error message carries it behind the parsing prefix,
    // while the compilation info has to begin with it directly.
    const std::string reader = "WGSL does not support querying the level of detail of an image: ";
    EXPECT_EQ(error.message.rfind("Error while parsing SPIR-V: ", 0), 0u) << error.message;
    EXPECT_NE(error.message.find(reader), std::string::npos) << error.message;
    EXPECT_NE(error.message.find("OpImageQueryLod"), std::string::npos) << error.message;

    const CompilationInfoRecord info = GetCompilationInfo(module);
    // The reader stops with one message, so the list must hold exactly that one.
    ASSERT_EQ(info.messages.size(), 1u);
    EXPECT_EQ(info.messages[0].type, WGPUCompilationMessageType_Error);
    EXPECT_EQ(info.messages[0].text.rfind(reader, 0), 0u) << info.messages[0].text;
}

// A compute shader (valid for Vulkan 1.1) storing a float constant %50 to a storage buffer: an
// f32 one, an f16 one converted to f32, or an f32 specialization constant.
enum class FloatConstantKind { kF32, kF16, kF32Spec };

std::vector<uint32_t> FloatConstantModule(FloatConstantKind kind, uint32_t word) {
    // The 16-bit case needs an extra capability, a type of its own and a conversion before the
    // store, since the buffer's member is f32 in all three cases.
    const bool half = kind == FloatConstantKind::kF16;
    std::string text = std::string("OpCapability Shader\n") +
                       (half ? "OpCapability Float16\n" : "") +
                       R"(OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %Buf Block
OpMemberDecorate %Buf 0 Offset 0
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
)" + (kind == FloatConstantKind::kF32Spec ? "OpDecorate %50 SpecId 3\n" : "") +
                       R"(%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%Buf = OpTypeStruct %float
%ptr_buf = OpTypePointer StorageBuffer %Buf
%ptr_f = OpTypePointer StorageBuffer %float
%int = OpTypeInt 32 1
%int_0 = OpConstant %int 0
)";
    // The constant is written with the value 1 for now; the loop near the end puts in the real
    // bits. It is defined after the types, because SPIR-V wants an ID defined before it is used
    // here.
    switch (kind) {
        case FloatConstantKind::kF32:
            text += "%50 = OpConstant %float 1\n";
            break;
        case FloatConstantKind::kF16:
            text += "%half = OpTypeFloat 16\n%50 = OpConstant %half 1\n";
            break;
        case FloatConstantKind::kF32Spec:
            text += "%50 = OpSpecConstant %float 1\n";
            break;
    }
    text += R"(%buf = OpVariable %ptr_buf StorageBuffer
%main = OpFunction %void None %fn
%entry = OpLabel
%p = OpAccessChain %ptr_f %buf %int_0
)";
    // The access chain points to an f32, so a half value has to be widened first, while the other
    // two kinds are stored directly.
    text += half ? "%c = OpFConvert %float %50\nOpStore %p %c\n" : "OpStore %p %50\n";
    text += "OpReturn\nOpFunctionEnd\n";
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    // The consumer collects the tool's messages, so that a failed assembly or validation prints
    // its reasons with the check.
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                                 const char* message) { messages += std::string(message) + "\n"; });
    std::vector<uint32_t> words;
    // Without this option the assembler may renumber %50. The loop below searches for ID 50, and
    // the expected messages name it, so the number has to survive.
    EXPECT_TRUE(tools.Assemble(text, &words, SPV_TEXT_TO_BINARY_OPTION_PRESERVE_NUMERIC_IDS))
        << messages;
    // The constant's value word: OpConstant and OpSpecConstant hold type, id, value.
    for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16) {
        const uint32_t opcode = words[i] & 0xFFFFu;
        // 43 is OpConstant and 50 is OpSpecConstant. The test of the result ID is needed too,
        // because %int_0 is also an OpConstant and must keep its value. The two 50s are unrelated:
        // one is an opcode and the other the ID.
        if ((opcode == 43 || opcode == 50) && words[i + 2] == 50) {
            // Writing the word directly gives the exact bits, including NaN payloads and signs. A
            // 16-bit constant takes up a whole word as well, with its value in the lower half.
            words[i + 3] = word;
        }
    }
    // The patched module must still be valid SPIR-V, so that a later refusal comes from reading it
    // and not from the validator.
    EXPECT_TRUE(tools.Validate(words)) << messages;
    return words;
}

// `word` is the constant's bit pattern and `message` the reader's complete text, without prefix or
// context.
struct NonFiniteConstantCase {
    const char* name;
    FloatConstantKind kind;
    uint32_t word;
    const char* message;
};

// Joins the module helpers with a parameter, so the cases can use CreateSPIRV and
// MakeComputePipeline.
class ShaderModuleNonFiniteConstantTest
    : public ShaderModuleTest,
      public ::testing::WithParamInterface<NonFiniteConstantCase> {};

// The reader refuses the constant; the module is an error module whose one compilation message
// is the reader's, and the device goes on making modules and pipelines.
TEST_P(ShaderModuleNonFiniteConstantTest, IsAnErrorModuleWithTheReadersMessage) {
    const NonFiniteConstantCase& c = GetParam();
    // The device has 16-bit floats enabled, as a case of that kind would otherwise be refused for
    // the missing feature and not for its value.
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_ShaderF16});
    ASSERT_NE(device, nullptr);
    Caught error;
    WGPUShaderModule module =
        CreateSPIRV(FloatConstantModule(c.kind, c.word), &error, nullptr, device);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FromAPI(module)->IsError());
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    // The comparison covers the whole message, so a doubled "error: " or a second diagnostic would
    // fail it. The compilation info below holds the same text without the prefix.
    EXPECT_EQ(error.message, std::string("Error while parsing SPIR-V: error: ") + c.message +
                                 "\n\n - While calling [Device].CreateShaderModule("
                                 "[ShaderModuleDescriptor]).\n");
    const CompilationInfoRecord info = GetCompilationInfo(module);
    EXPECT_EQ(info.status, WGPUCompilationInfoRequestStatus_Success);
    ASSERT_EQ(info.messages.size(), 1u);
    EXPECT_EQ(info.messages[0].type, WGPUCompilationMessageType_Error);
    EXPECT_EQ(info.messages[0].text, c.message);

    // The same module with 1.0 is read and makes a pipeline.
    const uint32_t one = c.kind == FloatConstantKind::kF16 ? 0x3c00u : 0x3f800000u;
    // The word is 1.0 in the constant's own format: an exponent field equal to the bias and an
    // empty fraction, 15 << 10 = 0x3c00 for 16 bits and 127 << 23 = 0x3f800000 for 32. The module
    // differs from the refused one in this word alone, which shows that the value was the reason.
    WGPUShaderModule finite =
        CreateSPIRV(FloatConstantModule(c.kind, one), &error, nullptr, device);
    ASSERT_FALSE(FromAPI(finite)->IsError()) << error.message;
    const PipelineOutcome pipeline = MakeComputePipeline(device, finite);
    EXPECT_EQ(pipeline.error.type, WGPUErrorType_NoError) << pipeline.error.message;
    EXPECT_FALSE(pipeline.isError);
}

// An override's default is an override-expression: a NaN or an infinity there has no run-time
// form.
const NonFiniteConstantCase kNonFiniteConstantCases[] = {
    {"SpecConstantNan", FloatConstantKind::kF32Spec, 0x7fc00000u,
     "value cannot be represented as 'f32': nan (bits 0x7fc00000 of constant ID 50)"},
    {"SpecConstantInfinity", FloatConstantKind::kF32Spec, 0x7f800000u,
     "value cannot be represented as 'f32': inf (bits 0x7f800000 of constant ID 50)"},
};

INSTANTIATE_TEST_SUITE_P(,
                         ShaderModuleNonFiniteConstantTest,
                         ::testing::ValuesIn(kNonFiniteConstantCases),
                         [](const ::testing::TestParamInfo<NonFiniteConstantCase>& info) {
                             // The case's name becomes the last part of the test's name, so a
                             // failure can be traced to its row.
                             return std::string(info.param.name);
                         });

// Has no message field, unlike NonFiniteConstantCase, because these cases are expected to produce
// none.
struct RunTimeConstantCase {
    const char* name;
    FloatConstantKind kind;
    uint32_t word;
};

class ShaderModuleRunTimeConstantTest : public ShaderModuleTest,
                                        public ::testing::WithParamInterface<RunTimeConstantCase> {
};

// A NaN or infinite OpConstant is read at run time: the module is valid, without a message, and
// makes a pipeline.
TEST_P(ShaderModuleRunTimeConstantTest, ReadsIntoAModuleThatMakesAPipeline) {
    // Follows the refused cases step by step with the opposite outcome. The kind decides: the same
    // quiet NaN 0x7fc00000 is refused as the default of a specialization constant and accepted as
    // a plain one.
    const RunTimeConstantCase& c = GetParam();
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_ShaderF16});
    ASSERT_NE(device, nullptr);
    Caught error;
    WGPUShaderModule module =
        CreateSPIRV(FloatConstantModule(c.kind, c.word), &error, nullptr, device);
    ASSERT_NE(module, nullptr);
    ASSERT_FALSE(FromAPI(module)->IsError()) << error.message;
    EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    const CompilationInfoRecord info = GetCompilationInfo(module);
    EXPECT_EQ(info.status, WGPUCompilationInfoRequestStatus_Success);
    // Not even a warning is expected, so a message added for such constants would show up here.
    EXPECT_EQ(info.messages.size(), 0u);
    // Reading the module is only half of the check. Making a pipeline shows that what the reader
    // produced for the value also gets through the later steps.
    const PipelineOutcome pipeline = MakeComputePipeline(device, module);
    EXPECT_EQ(pipeline.error.type, WGPUErrorType_NoError) << pipeline.error.message;
    EXPECT_FALSE(pipeline.isError);
}

// In these formats an exponent of all ones means infinity when the fraction is 0 and NaN
// otherwise. For 32 bits 0x7f800000 is infinity, 0x7f800001 a signalling NaN and 0x7fc00000 a
// quiet one, whose top fraction bit is set; the highest bit is the sign. For 16 bits the same
// roles fall to 0x7c00, 0x7c01 and 0x7e00. The payload and sign cases check that no single NaN
// pattern gets special treatment.
const RunTimeConstantCase kRunTimeConstantCases[] = {
    {"QuietNan", FloatConstantKind::kF32, 0x7fc00000u},
    {"NegativeQuietNan", FloatConstantKind::kF32, 0xffc00000u},
    {"NanOfAllPayloadBits", FloatConstantKind::kF32, 0x7fffffffu},
    {"NegativeNanOfAllPayloadBits", FloatConstantKind::kF32, 0xffffffffu},
    {"SignallingNan", FloatConstantKind::kF32, 0x7f800001u},
    {"Infinity", FloatConstantKind::kF32, 0x7f800000u},
    {"NegativeInfinity", FloatConstantKind::kF32, 0xff800000u},
    {"HalfNan", FloatConstantKind::kF16, 0x7e00u},
    {"HalfSignallingNan", FloatConstantKind::kF16, 0x7c01u},
    {"HalfInfinity", FloatConstantKind::kF16, 0x7c00u},
    {"HalfNegativeInfinity", FloatConstantKind::kF16, 0xfc00u},
};

INSTANTIATE_TEST_SUITE_P(,
                         ShaderModuleRunTimeConstantTest,
                         ::testing::ValuesIn(kRunTimeConstantCases),
                         [](const ::testing::TestParamInfo<RunTimeConstantCase>& info) {
                             return std::string(info.param.name);
                         });

// A derivative in control flow that depends on an input: refused by WGSL's uniformity analysis
// unless the SPIR-V options allow it.
TEST_F(ShaderModuleTest, SpirvOptionsDecideDerivativesInNonUniformControlFlow) {
    // `v` differs between fragments, so neighbouring ones may take different branches, and dFdx
    // inside the branch is what the analysis objects to. The GLSL itself compiles without
    // complaint.
    const std::vector<uint32_t> words = GlslToSpirv("frag", R"(#version 450
layout(location = 0) in float v;
layout(location = 0) out vec4 color;
void main() {
  color = vec4(0.0);
  if (v > 0.5) { color.x = dFdx(v); }
}
)");
    Caught error;
    WGPUShaderModule plain = CreateSPIRV(words, &error);
    EXPECT_TRUE(FromAPI(plain)->IsError());
    EXPECT_EQ(error.message.rfind("Error while parsing SPIR-V: ", 0), 0u) << error.message;
    // The message names `dpdx`, the WGSL counterpart of dFdx: the objection is raised against the
    // WGSL form and not against the SPIR-V.
    EXPECT_NE(error.message.find("'dpdx' must only be called from uniform control flow"),
              std::string::npos)
        << error.message;

    WGPUVeltShaderModuleSPIRVOptionsDescriptor options = {};
    options.chain.sType = WGPUSType_VeltShaderModuleSPIRVOptionsDescriptor;
    // Chaining the structure with the option off must behave as if it were not there, so the
    // refusal is expected again. The same structure is then switched on and reused.
    options.allowNonUniformDerivatives = 0;
    EXPECT_TRUE(FromAPI(CreateSPIRV(words, &error, &options.chain))->IsError());
    options.allowNonUniformDerivatives = 1;
    WGPUShaderModule allowed = CreateSPIRV(words, &error, &options.chain);
    EXPECT_FALSE(FromAPI(allowed)->IsError());
    EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    EXPECT_EQ(FromAPI(allowed)->GetDefaultEntryPointName(SingleShaderStage::Fragment), "main");
}

// What Velt says of SPIR-V modules that cannot be made into a shader module or a pipeline, where
// a non-finite value is involved: each message names the real obstacle, reads "error: " once, and
// names any non-finite constant with its bits and ID.
struct NonFiniteRefusalCase {
    // The list of constants decides which path the test takes: an empty one means that creating
    // the module must fail, and any entry means that the module is valid and the pipeline must
    // fail.
    const char* name;
    /// The module's words.
    std::vector<uint32_t> (*words)();
    /// The pipeline constants; with none the module itself is refused.
    std::vector<std::pair<const char*, double>> constants;
    /// The reader's first message, or the pipeline's messages after "error: ".
    const char* message;
};

// The module of nan-bitcast-and-nonuniform-barrier (the reader's testdata): an OpBitcast of the
// u32 constant 0x7fc00000 to f32 and a workgroup barrier under non-uniform control flow.
std::vector<uint32_t> NanBitcastAndNonUniformBarrier() {
    // Without the variable there is no path to the file. The empty result makes the test fail at
    // its first check, whose text says whether the variable was set.
    const char* root = std::getenv("VELT_SOURCE_DIR");
    if (root == nullptr) {
        return {};
    }
    std::ifstream file(std::string(root) +
                           "/src/lumo/lang/spirv/reader/testdata/spirv-nonfinite/"
                           "nan-bitcast-and-nonuniform-barrier.spv",
                       std::ios::binary);
    // Reads the whole file as bytes; binary mode keeps line-end translation from changing them. A
    // file that cannot be opened gives no bytes and so, again, an empty list of words.
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // The division drops an incomplete last word. Copying with memcpy avoids reading the character
    // buffer through a pointer to another type, and it takes the words in the machine's own byte
    // order.
    std::vector<uint32_t> words(bytes.size() / sizeof(uint32_t));
    std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
    return words;
}

// A compute shader storing 1.0 / %50 to a buffer, %50 an f32 specialization constant (SpecId 3,
// default 1.0): the division is an override-expression.
std::vector<uint32_t> DivisionBySpecConstant() {
    // The expected note names the override x_50, so the ID 50 written in this text must still be
    // there after assembly. The default of 1.0 makes the module itself valid; only a value given
    // at pipeline creation can turn the division into an error.
    std::string why;
    std::vector<uint32_t> words = lumo::spirv::reader::test::AssembleValid(R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %Buf Block
OpMemberDecorate %Buf 0 Offset 0
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
OpDecorate %50 SpecId 3
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%Buf = OpTypeStruct %float
%ptr_buf = OpTypePointer StorageBuffer %Buf
%ptr_f = OpTypePointer StorageBuffer %float
%int = OpTypeInt 32 1
%int_0 = OpConstant %int 0
%one = OpConstant %float 1
%50 = OpSpecConstant %float 1
%buf = OpVariable %ptr_buf StorageBuffer
%main = OpFunction %void None %fn
%entry = OpLabel
%p = OpAccessChain %ptr_f %buf %int_0
%q = OpFDiv %float %one %50
OpStore %p %q
OpReturn
OpFunctionEnd
)",
                                                                           &why);
    // Reports why assembly or validation failed. The empty result then also stops the test that
    // asked for it.
    EXPECT_FALSE(words.empty()) << why;
    return words;
}

std::vector<uint32_t> NanSpecConstantDefault() {
    // Reuses the specialization constant with the quiet NaN of SpecConstantNan, this time on a
    // device made without 16-bit floats.
    return FloatConstantModule(FloatConstantKind::kF32Spec, 0x7fc00000u);
}

class ShaderModuleNonFiniteRefusalTest
    : public ShaderModuleTest,
      public ::testing::WithParamInterface<NonFiniteRefusalCase> {};

TEST_P(ShaderModuleNonFiniteRefusalTest, MessageNamesTheObstacleOnce) {
    const NonFiniteRefusalCase& c = GetParam();
    // The words are made here, through the function pointer, and not when the table is
    // initialised. The environment is thus read and failures are reported while a test is running.
    const std::vector<uint32_t> words = c.words();
    ASSERT_FALSE(words.empty()) << "the module's words (VELT_SOURCE_DIR set by ctest: "
                                << (std::getenv("VELT_SOURCE_DIR") != nullptr) << ")";
    Caught error;
    WGPUShaderModule module = CreateSPIRV(words, &error);
    // First path: the module itself is refused. The error is compared by its start only, as
    // further diagnostics and context may follow, and the first compilation message must be the
    // bare text.
    if (c.constants.empty()) {
        EXPECT_TRUE(FromAPI(module)->IsError());
        EXPECT_EQ(error.type, WGPUErrorType_Validation);
        const std::string start = std::string("Error while parsing SPIR-V: error: ") + c.message;
        EXPECT_EQ(error.message.rfind(start, 0), 0u) << error.message;
        // The prefix and the reader's text are joined from two places, so this guards against both
        // of them adding "error: ".
        EXPECT_EQ(error.message.find("error: error:"), std::string::npos) << error.message;
        const CompilationInfoRecord info = GetCompilationInfo(module);
        ASSERT_GE(info.messages.size(), 1u);
        EXPECT_EQ(info.messages[0].type, WGPUCompilationMessageType_Error);
        EXPECT_EQ(info.messages[0].text, c.message);
        return;
    }
    ASSERT_FALSE(FromAPI(module)->IsError()) << error.message;
    std::vector<WGPUConstantEntry> entries;
    for (const auto& [key, value] : c.constants) {
        WGPUConstantEntry entry = {};
        // The key points at the string in the case table, which outlives the call, so it needs no
        // copy.
        entry.key = {key, WGPU_STRLEN};
        entry.value = value;
        entries.push_back(entry);
    }
    // Second path: the module was accepted, and the constants make the pipeline fail. The value is
    // checked only now because it is not known any earlier.
    const PipelineOutcome pipeline = MakeComputePipeline(mDevice, module, entries);
    const Caught& pipelineError = pipeline.error;
    EXPECT_TRUE(pipeline.isError);
    EXPECT_EQ(pipelineError.type, WGPUErrorType_Validation);
    // The expected start runs on into the context line, which shows that nothing stands between
    // the diagnostic with its note and the pipeline's description.
    const std::string start = std::string("Pipeline override substitution (IR) failed:\nerror: ") +
                              c.message + "\n - While initializing [ComputePipeline (unlabeled)]";
    EXPECT_EQ(pipelineError.message.rfind(start, 0), 0u) << pipelineError.message;
    EXPECT_EQ(pipelineError.message.find("error: error:"), std::string::npos)
        << pipelineError.message;
}

// In the last row the key "3" is the SpecId in decimal, the same form in which overrides with an
// ID are keyed. The value 0.0 is a proper f32 on its own, and it is the quotient 1.0 / 0.0 that
// cannot be represented.
const NonFiniteRefusalCase kNonFiniteRefusalCases[] = {
    // The NaN translates (computed at run time); the barrier refuses the module.
    {"NanBitcastAndNonUniformBarrier",
     NanBitcastAndNonUniformBarrier,
     {},
     "'workgroupBarrier' must only be called from uniform control flow"},
    // WGSL refuses a non-finite override default: the reader names the constant.
    {"NanSpecConstantDefault",
     NanSpecConstantDefault,
     {},
     "value cannot be represented as 'f32': nan (bits 0x7fc00000 of constant ID 50)"},
    // The override-expression 1.0 / %50 with %50 = 0.0 is refused at pipeline creation, with
    // the override the reader made of %50, its id, the value and its bits.
    {"DivisionByAZeroSpecConstant",
     DivisionBySpecConstant,
     {{"3", 0.0}},
     "'1.0 / 0.0' cannot be represented as 'f32'\n"
     "note: override 'x_50' (id 3) has the pipeline's value 0 (bits 0x00000000)"},
};

INSTANTIATE_TEST_SUITE_P(,
                         ShaderModuleNonFiniteRefusalTest,
                         ::testing::ValuesIn(kNonFiniteRefusalCases),
                         [](const ::testing::TestParamInfo<NonFiniteRefusalCase>& info) {
                             // The three suites have empty prefixes and differ in their class, so
                             // case names need to be unique only within their own table.
                             return std::string(info.param.name);
                         });

// Compares two devices that differ in the toggle. On the first the stored module is null, so code
// that uses it has to expect that.
TEST_F(ShaderModuleTest, PlaceholderFragmentModuleFollowsItsToggle) {
    EXPECT_EQ(FromAPI(mDevice)->GetInternalPipelines()->placeholderFragmentShaderModule, nullptr);
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {},
                                   {"use_placeholder_fragment_in_vertex_only_pipeline"});
    // The module is already there right after the device is made, with no pipeline created in
    // between. The raw pointer does not own it; the device's store does.
    const ShaderModuleBase* placeholder =
        FromAPI(device)->GetInternalPipelines()->placeholderFragmentShaderModule.Get();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->GetWGSL(), kPlaceholderFragmentShaderSource);
    EXPECT_EQ(placeholder->GetDefaultEntryPointName(SingleShaderStage::Fragment), "fs_empty_main");
}

}  // namespace
}  // namespace velt::native
