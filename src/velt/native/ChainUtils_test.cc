// Tests of chained-structure unpacking and the chain shape checks.
#include "velt/native/ChainUtils.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace velt::native {
namespace {

// Builds a chain of structures from sTypes. Every link has room for the injected-sType payload;
// the walks read only the header of the others.
class ChainBuilder {
  public:
    // One link of the chain to build. Braces with a single number, such as {kHostMapped}, leave
    // injected at 0; a second number fills it, as in {kInjected, 0x12345}.
    struct Link {
        uint32_t sType;
        // Only for VeltInjectedInvalidSType: the sType it stands for.
        uint32_t injected = 0;
    };

    // Lets a test write its links inline in braces; the table-driven cases hand over a stored
    // vector and use the constructor below directly.
    ChainBuilder(std::initializer_list<Link> links) : ChainBuilder(std::vector<Link>(links)) {}
    // Links are hooked on in list order, so the index given to At() is also the position in the
    // chain. An empty list leaves mFirst null, which is how an empty chain reaches a descriptor.
    explicit ChainBuilder(const std::vector<Link>& links) {
        WGPUChainedStruct* previous = nullptr;
        for (const Link& link : links) {
            WGPUVeltInjectedInvalidSType& storage = mStorage.emplace_back();
            storage.chain.next = nullptr;
            storage.chain.sType = static_cast<WGPUSType>(link.sType);
            storage.invalidSType = static_cast<WGPUSType>(link.injected);
            if (previous == nullptr) {
                mFirst = &storage.chain;
            } else {
                previous->next = &storage.chain;
            }
            previous = &storage.chain;
        }
    }

    WGPUChainedStruct* First() { return mFirst; }
    // Untyped, so that it compares with a pointer to whichever structure type an unpack returns.
    // This relies on the chain header sitting at the very start of the storage, so that the
    // address of the link and the address of its header are the same.
    const void* At(size_t i) const { return &mStorage[i]; }

  private:
    // A deque keeps its elements in place when more are appended at the end. A vector could move
    // them while growing, and the next pointers and mFirst would then dangle. The builder has to
    // outlive each use of the chain it hands out.
    std::deque<WGPUVeltInjectedInvalidSType> mStorage;
    WGPUChainedStruct* mFirst = nullptr;
};

// Held as plain integers so that they fit Link::sType next to raw numbers such as 0x7777, which
// have no enumerator.
constexpr uint32_t kSPIRV = WGPUSType_ShaderSourceSPIRV;
constexpr uint32_t kWGSL = WGPUSType_ShaderSourceWGSL;
constexpr uint32_t kHostMapped = WGPUSType_BufferHostMappedPointer;
constexpr uint32_t kFakeOOM = WGPUSType_VeltFakeBufferOOMForTesting;
constexpr uint32_t kWireErrorInfo = WGPUSType_VeltBufferDescriptorErrorInfoFromWireClient;
constexpr uint32_t kInjected = WGPUSType_VeltInjectedInvalidSType;
constexpr uint32_t kSPIRVOptions = WGPUSType_VeltShaderModuleSPIRVOptionsDescriptor;
constexpr uint32_t kCompilationOptions = WGPUSType_ShaderModuleCompilationOptions;

// A null error gives an empty string, so comparing it with an expected message fails the test
// instead of crashing it.
std::string MessageOf(const ErrorData* error) {
    return error != nullptr ? error->GetMessage() : "";
}

// ValidateAndUnpack on a buffer descriptor.

struct BufferChainCase {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<ChainBuilder::Link> links;
    // Empty on success.
    std::string expectedMessage;
    // On success: the presence bits and, per accepted type, which link it points at (-1 none).
    uint64_t expectedPresence = 0;
    // The default lets refused cases leave this out. The three positions follow the order of the
    // actual array in the test body, not the order of the chain.
    std::vector<int> expectedLinks = {-1, -1, -1};
};

class BufferValidateAndUnpackTest : public ::testing::TestWithParam<BufferChainCase> {};

// One body serves both outcomes: a non-empty expectedMessage selects the refusal checks and
// returns early, an empty one selects the checks on the unpacked pointers.
TEST_P(BufferValidateAndUnpackTest, UnpacksOrRefuses) {
    const BufferChainCase& c = GetParam();
    ChainBuilder chain(c.links);
    BufferDescriptor descriptor = {};
    descriptor.nextInChain = chain.First();

    ResultOrError<Unpacked<BufferDescriptor>> result = ValidateAndUnpack(&descriptor);
    if (!c.expectedMessage.empty()) {
        // ASSERT leaves the test body on failure, so the error pointer is not dereferenced below
        // when there is no error.
        ASSERT_TRUE(result.IsError());
        EXPECT_EQ(MessageOf(result.GetErrorPointer()), c.expectedMessage);
        EXPECT_EQ(result.GetErrorPointer()->GetType(), InternalErrorType::Validation);
        // The first backtrace record carries the name of the function that raised the error, so
        // this pins where the refusal comes from as well as its text.
        EXPECT_STREQ(result.GetErrorPointer()->GetBacktrace()[0].function, "ValidateAndUnpack");
        return;
    }
    ASSERT_TRUE(result.IsSuccess()) << MessageOf(result.GetErrorPointer());
    Unpacked<BufferDescriptor> unpacked = result.AcquireSuccess();
    EXPECT_EQ(unpacked.GetRoot(), &descriptor);
    // One bit per accepted type, whatever the chain order. The OneAccepted case shows that the
    // host-mapped pointer owns bit 0.
    EXPECT_EQ(unpacked.GetPresenceSet().to_ullong(), c.expectedPresence);
    EXPECT_EQ(unpacked.Empty(), c.expectedPresence == 0);
    // The order here gives expectedLinks its meaning. In AllAcceptedAnyOrder, {1, 2, 0} says the
    // host-mapped pointer is link 1, the fake OOM structure link 2 and the wire error info link 0.
    const void* actual[] = {unpacked.Get<BufferHostMappedPointer>(),
                            unpacked.Get<VeltFakeBufferOOMForTesting>(),
                            unpacked.Get<VeltBufferDescriptorErrorInfoFromWireClient>()};
    for (size_t i = 0; i < 3; ++i) {
        // A negative index stands for an absent type, whose pointer must be null. Otherwise the
        // pointer must be the very link in the chain, not a copy of it.
        const void* expected = c.expectedLinks[i] < 0 ? nullptr : chain.At(c.expectedLinks[i]);
        EXPECT_EQ(actual[i], expected) << "accepted type " << i;
    }
}

// Unknown sTypes are printed in decimal: 0x7777 is 30583 and 0x12345 is 74565. For an injected
// structure the message shows the sType it carries, not its own. The last two cases fix the order
// of the checks: the walk reports the first bad link it meets, whether that is a duplicate or an
// unaccepted type.
const std::vector<BufferChainCase> kBufferChainCases = {
    {"EmptyChain", {}, "", 0, {-1, -1, -1}},
    {"OneAccepted", {{kHostMapped}}, "", 0b001, {0, -1, -1}},
    {"AllAcceptedAnyOrder", {{kWireErrorInfo}, {kHostMapped}, {kFakeOOM}}, "", 0b111, {1, 2, 0}},
    {"Duplicate",
     {{kHostMapped}, {kHostMapped}},
     "Duplicate chained struct of type SType::BufferHostMappedPointer found on BufferDescriptor "
     "chain."},
    {"UnexpectedShaderSource",
     {{kWGSL}},
     "Unexpected chained struct of type SType::ShaderSourceWGSL found on BufferDescriptor "
     "chain."},
    {"UnknownSTypePrintsNumber",
     {{kHostMapped}, {0x7777}},
     "Unexpected chained struct of type SType::30583 found on BufferDescriptor chain."},
    {"InjectedUnnamedSType",
     {{kInjected, 0x12345}},
     "Unexpected chained struct of type SType::74565 found on BufferDescriptor chain."},
    {"InjectedNamedSType",
     {{kInjected, kWGSL}},
     "Unexpected chained struct of type SType::ShaderSourceWGSL found on BufferDescriptor "
     "chain."},
    {"FirstOffenderEndsTheWalk",
     {{kWGSL}, {kHostMapped}, {kHostMapped}},
     "Unexpected chained struct of type SType::ShaderSourceWGSL found on BufferDescriptor "
     "chain."},
    {"DuplicateBeforeUnexpected",
     {{kFakeOOM}, {kFakeOOM}, {kWGSL}},
     "Duplicate chained struct of type SType::VeltFakeBufferOOMForTesting found on "
     "BufferDescriptor chain."},
};
// The last argument replaces the numeric suffix with the case name, giving for instance
// Chains/BufferValidateAndUnpackTest.UnpacksOrRefuses/Duplicate.
INSTANTIATE_TEST_SUITE_P(Chains,
                         BufferValidateAndUnpackTest,
                         ::testing::ValuesIn(kBufferChainCases),
                         [](const ::testing::TestParamInfo<BufferChainCase>& info) {
                             return std::string(info.param.name);
                         });

// A chain that loops back on itself ends in a duplicate instead of walking forever.
TEST(ValidateAndUnpackTest, LoopingChainIsADuplicate) {
    // Both types are accepted on a buffer descriptor, so the walk cannot stop at an unexpected
    // type before it comes round again.
    ChainBuilder chain({{kHostMapped}, {kFakeOOM}});
    // The second link now leads back to the first. The walk sees the host-mapped pointer, the fake
    // OOM structure, then the host-mapped pointer again, and that third step is refused as a
    // duplicate.
    chain.First()->next->next = chain.First();
    BufferDescriptor descriptor = {};
    descriptor.nextInChain = chain.First();
    auto result = ValidateAndUnpack(&descriptor);
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(MessageOf(result.GetErrorPointer()),
              "Duplicate chained struct of type SType::BufferHostMappedPointer found on "
              "BufferDescriptor chain.");
}

// Roots that accept nothing refuse any structure and accept an empty chain.
TEST(ValidateAndUnpackTest, RootsWithoutExtensions) {
    // A buffer descriptor accepts this type, so the refusals below come from the root it hangs on.
    ChainBuilder chain({{kHostMapped}});
    PrimitiveState primitive = {};
    RenderPipelineDescriptor pipeline = {};
    SurfaceConfiguration configuration = {};
    EXPECT_TRUE(ValidateAndUnpack(&primitive).IsSuccess());
    EXPECT_TRUE(ValidateAndUnpack(&pipeline).IsSuccess());
    EXPECT_TRUE(ValidateAndUnpack(&configuration).IsSuccess());

    primitive.nextInChain = chain.First();
    pipeline.nextInChain = chain.First();
    configuration.nextInChain = chain.First();
    // The temporary result lives until the end of the whole expression, so the error is still
    // there while its message is copied out.
    EXPECT_EQ(MessageOf(ValidateAndUnpack(&primitive).GetErrorPointer()),
              "Unexpected chained struct of type SType::BufferHostMappedPointer found on "
              "PrimitiveState chain.");
    EXPECT_EQ(MessageOf(ValidateAndUnpack(&pipeline).GetErrorPointer()),
              "Unexpected chained struct of type SType::BufferHostMappedPointer found on "
              "RenderPipelineDescriptor chain.");
    EXPECT_EQ(MessageOf(ValidateAndUnpack(&configuration).GetErrorPointer()),
              "Unexpected chained struct of type SType::BufferHostMappedPointer found on "
              "SurfaceConfiguration chain.");
}

// Output roots hand out writable structures in their own bit order.
TEST(ValidateAndUnpackTest, OutputRootGivesWritablePointers) {
    // Real objects of the output types are linked by hand, with vk first and subgroups behind it.
    // The pointers that come back must be these very objects.
    AdapterPropertiesSubgroups subgroups = {};
    subgroups.chain.sType = WGPUSType_AdapterPropertiesSubgroups;
    AdapterPropertiesVk vk = {};
    vk.chain.sType = WGPUSType_AdapterPropertiesVk;
    vk.chain.next = &subgroups.chain;
    AdapterInfo info = {};
    info.nextInChain = &vk.chain;

    auto result = ValidateAndUnpack(&info);
    ASSERT_TRUE(result.IsSuccess());
    Unpacked<AdapterInfo> unpacked = result.AcquireSuccess();
    // The declared type is part of the test: this would not compile if Get returned a pointer to
    // const for an output root.
    AdapterPropertiesSubgroups* gotSubgroups = unpacked.Get<AdapterPropertiesSubgroups>();
    EXPECT_EQ(gotSubgroups, &subgroups);
    EXPECT_EQ(unpacked.Get<AdapterPropertiesVk>(), &vk);
    EXPECT_EQ(unpacked.Get<AdapterPropertiesD3D>(), nullptr);
    // Bits 0 and 4 are set, one for each of the two chained structures. The absent D3D structure
    // adds none.
    EXPECT_EQ(unpacked.GetPresenceSet().to_ullong(), 0b10001u);
}

// Unpack collects without failing.

TEST(UnpackTest, KeepsTheLastDuplicateAndSkipsTheUnaccepted) {
    // The same type stands at links 0 and 3, with an unaccepted and an unknown type between them.
    // ValidateAndUnpack would refuse this chain at link 1, whereas Unpack walks on to the end.
    ChainBuilder chain({{kHostMapped}, {kWGSL}, {0x7777}, {kHostMapped}});
    BufferDescriptor descriptor = {};
    descriptor.nextInChain = chain.First();
    Unpacked<BufferDescriptor> unpacked = Unpack(&descriptor);
    // A later link overwrites the pointer stored by an earlier one of its type, so link 3 wins
    // over link 0.
    EXPECT_EQ(unpacked.Get<BufferHostMappedPointer>(), chain.At(3));
    EXPECT_EQ(unpacked.Get<VeltFakeBufferOOMForTesting>(), nullptr);
    // The duplicate sets the same bit a second time, and the two skipped links leave no trace in
    // the set.
    EXPECT_EQ(unpacked.GetPresenceSet().to_ullong(), 0b001u);
}

TEST(UnpackTest, UnpackOnlyRoots) {
    // The links carry a request-adapter and a toggles sType. They occupy bits 0 and 3 of this
    // root's set, hence 0b1001 below.
    ChainBuilder adapterChain(
        {{WGPUSType_RequestAdapterOptionsGetGLProc}, {WGPUSType_VeltTogglesDescriptor}});
    RequestAdapterOptions options = {};
    options.nextInChain = adapterChain.First();
    Unpacked<RequestAdapterOptions> unpackedOptions = Unpack(&options);
    EXPECT_EQ(unpackedOptions.Get<VeltTogglesDescriptor>(), adapterChain.At(1));
    EXPECT_EQ(unpackedOptions.Get<RequestAdapterOptionsGetGLProc>(), adapterChain.At(0));
    EXPECT_EQ(unpackedOptions.GetPresenceSet().to_ullong(), 0b1001u);

    ChainBuilder samplerChain({{WGPUSType_YCbCrVkDescriptor}});
    SamplerDescriptor sampler = {};
    sampler.nextInChain = samplerChain.First();
    // The unpacked temporary is gone after this statement, but the pointer taken from it refers to
    // the chain, not to the temporary.
    EXPECT_EQ(Unpack(&sampler).Get<YCbCrVkDescriptor>(), samplerChain.At(0));
}

// The shape checks, on a shader-module descriptor.

struct ShapeCase {
    const char* name;
    std::vector<ChainBuilder::Link> links;
    // Just the part after "Instead found: ", since the test puts kBranchesHeader in front. Empty
    // means the chain must match a branch.
    std::string expectedMessage;
    // Compared when a match is expected; refused cases leave it at zero.
    wgpu::SType expectedRoot = wgpu::SType{};
};

class ShaderModuleBranchesTest : public ::testing::TestWithParam<ShapeCase> {};

// Fixes the branch list for the table. In each Branch the first type is the required root and the
// others are optional extensions, so compilation options may go with either source while the
// SPIR-V options need a SPIR-V source.
ResultOrError<wgpu::SType> ValidateShaderSourceBranches(const Unpacked<ShaderModuleDescriptor>& u) {
    return ValidateBranches<Branch<ShaderSourceWGSL, ShaderModuleCompilationOptions>,
                            Branch<ShaderSourceSPIRV, VeltShaderModuleSPIRVOptionsDescriptor,
                                   ShaderModuleCompilationOptions>>(u);
}

// Spells out the branches of ValidateShaderSourceBranches in their declared order. A change to
// that list has to be repeated here.
constexpr char kBranchesHeader[] =
    "Expected chain root to match one of the following branch types with optional "
    "extensions:\n"
    "  - [ SType::ShaderSourceWGSL -> (SType::ShaderModuleCompilationOptions) ]\n"
    "  - [ SType::ShaderSourceSPIRV -> (SType::VeltShaderModuleSPIRVOptionsDescriptor, "
    "SType::ShaderModuleCompilationOptions) ]\n"
    "Instead found: ";

TEST_P(ShaderModuleBranchesTest, MatchesABranchOrListsThem) {
    const ShapeCase& c = GetParam();
    ChainBuilder chain(c.links);
    ShaderModuleDescriptor descriptor = {};
    descriptor.nextInChain = chain.First();
    // The chains in the table hold accepted types without duplicates, so this step must succeed
    // and a refusal can come from the branch check alone.
    auto unpacked = ValidateAndUnpack(&descriptor);
    ASSERT_TRUE(unpacked.IsSuccess());
    ResultOrError<wgpu::SType> result = ValidateShaderSourceBranches(unpacked.AcquireSuccess());
    if (c.expectedMessage.empty()) {
        ASSERT_TRUE(result.IsSuccess()) << MessageOf(result.GetErrorPointer());
        // On a match the check returns the root of the branch, which tells the caller which shader
        // source to read.
        EXPECT_EQ(result.AcquireSuccess(), c.expectedRoot);
        return;
    }
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(MessageOf(result.GetErrorPointer()), kBranchesHeader + c.expectedMessage);
    EXPECT_STREQ(result.GetErrorPointer()->GetBacktrace()[0].function, "ValidateBranches");
}

// Chain order does not matter: WGSLWithOptions puts the extension before the root and still
// matches. Nor does the found list follow it, as BothSources links WGSL first but prints SPIR-V
// first. Each printed name brings its own ", " and the closing " )" follows, so one name ends in
// ",  )" and an empty set prints as "(  )".
const std::vector<ShapeCase> kBranchCases = {
    {"WGSLAlone", {{kWGSL}}, "", wgpu::SType::ShaderSourceWGSL},
    {"WGSLWithOptions", {{kCompilationOptions}, {kWGSL}}, "", wgpu::SType::ShaderSourceWGSL},
    {"SPIRVWithBothExtensions",
     {{kSPIRVOptions}, {kSPIRV}, {kCompilationOptions}},
     "",
     wgpu::SType::ShaderSourceSPIRV},
    {"BothSources", {{kWGSL}, {kSPIRV}}, "( SType::ShaderSourceSPIRV, SType::ShaderSourceWGSL,  )"},
    {"NoSource", {}, "(  )"},
    {"OptionsWithoutSource",
     {{kCompilationOptions}},
     "( SType::ShaderModuleCompilationOptions,  )"},
    {"SPIRVOptionsOnWGSL",
     {{kWGSL}, {kSPIRVOptions}},
     "( SType::ShaderSourceWGSL, SType::VeltShaderModuleSPIRVOptionsDescriptor,  )"},
};
INSTANTIATE_TEST_SUITE_P(Branches,
                         ShaderModuleBranchesTest,
                         ::testing::ValuesIn(kBranchCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ChainShapeTest, BranchWithoutExtensionsPrintsRootAlone) {
    ChainBuilder chain({{kCompilationOptions}});
    ShaderModuleDescriptor descriptor = {};
    descriptor.nextInChain = chain.First();
    Unpacked<ShaderModuleDescriptor> unpacked = Unpack(&descriptor);
    // A single branch with no extensions is printed without the arrow and the parenthesised list.
    // The lone compilation options do not match it because the root is missing.
    auto result = ValidateBranches<Branch<ShaderSourceWGSL>>(unpacked);
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(MessageOf(result.GetErrorPointer()),
              "Expected chain root to match one of the following branch types with optional "
              "extensions:\n  - [ SType::ShaderSourceWGSL ]\nInstead found: ( "
              "SType::ShaderModuleCompilationOptions,  )");
}

TEST(ChainShapeTest, ExtensionSubset) {
    ChainBuilder chain({{kWGSL}, {kCompilationOptions}});
    ShaderModuleDescriptor descriptor = {};
    descriptor.nextInChain = chain.First();
    Unpacked<ShaderModuleDescriptor> unpacked = Unpack(&descriptor);

    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    EXPECT_TRUE(
        (ValidateExtensionSubset<ShaderSourceWGSL, ShaderModuleCompilationOptions>(unpacked))
            .IsSuccess());
    // WGSL is in the allowed list but the compilation options are not, and one type outside the
    // list is enough to refuse. The message prints all that was found, the allowed type included.
    MaybeError refused = ValidateExtensionSubset<ShaderSourceWGSL, ShaderSourceSPIRV>(unpacked);
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(MessageOf(refused.GetErrorPointer()),
              "Expected extension set to be a subset of: [ SType::ShaderSourceWGSL, "
              "SType::ShaderSourceSPIRV ]\nInstead found: ( SType::ShaderSourceWGSL, "
              "SType::ShaderModuleCompilationOptions,  )");
    // The record says "Validate" rather than the name of the function called here, because the
    // error is raised one level further in.
    EXPECT_STREQ(refused.GetErrorPointer()->GetBacktrace()[0].function, "Validate");
}

TEST(ChainShapeTest, NoExtensions) {
    ShaderModuleDescriptor descriptor = {};
    // A null chain gives an empty presence set, which is the one state this check accepts.
    EXPECT_TRUE(ValidateNoExtensions(Unpack(&descriptor)).IsSuccess());

    // A shader-module descriptor does accept this type, so the refusal comes from the
    // no-extensions check rather than from unpacking.
    ChainBuilder chain({{kSPIRV}});
    descriptor.nextInChain = chain.First();
    MaybeError refused = ValidateNoExtensions(Unpack(&descriptor));
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(MessageOf(refused.GetErrorPointer()),
              "Expected there to be no extensions. Instead found: ( SType::ShaderSourceSPIRV,  )");
    EXPECT_STREQ(refused.GetErrorPointer()->GetBacktrace()[0].function, "Validate");
}

}  // namespace
}  // namespace velt::native
