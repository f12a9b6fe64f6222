// Tests of the limits: defaults against the WebGPU specification, the
// validation of required limits with its messages and order, reification,
// normalization, caps and the unpacking of required limits.
#include "velt/native/Limits.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "velt/native/FeaturesSet.h"
#include "velt/native/Formatter.h"
#include "velt/native/stream/Sink.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

using wgpu::FeatureLevel;

// The WebGPU specification's supported-limits table, extracted from its
// source: name, type width, class, default, compatibility-mode default.
struct ReferenceLimit {
    const char* name;
    // Compared with the descriptor's byteSize times 8, so 32 stands for a 4-byte limit and 64 for
    // an 8-byte one.
    uint32_t bits;
    // Tells which direction is more capable: a larger value for Maximum, a smaller one for
    // Alignment.
    LimitClass limitClass;
    uint64_t coreDefault;
    uint64_t compatibilityDefault;
};
// Rows are looked up by name, so their order is free, but their number is not: of the 36 rows one
// has no descriptor, which gives the 35 matches expected at the end of MatchTheSpecification.
// Adding or removing a row means changing that count too.
const ReferenceLimit kReferenceLimits[] = {
    {"maxTextureDimension1D", 32, LimitClass::Maximum, 8192u, 4096u},
    {"maxTextureDimension2D", 32, LimitClass::Maximum, 8192u, 4096u},
    {"maxTextureDimension3D", 32, LimitClass::Maximum, 2048u, 2048u},
    {"maxTextureArrayLayers", 32, LimitClass::Maximum, 256u, 256u},
    {"maxBindGroups", 32, LimitClass::Maximum, 4u, 4u},
    {"maxBindGroupsPlusVertexBuffers", 32, LimitClass::Maximum, 24u, 24u},
    {"maxImmediateSize", 32, LimitClass::Maximum, 64u, 64u},
    {"maxBindingsPerBindGroup", 32, LimitClass::Maximum, 1000u, 1000u},
    {"maxDynamicUniformBuffersPerPipelineLayout", 32, LimitClass::Maximum, 8u, 8u},
    {"maxDynamicStorageBuffersPerPipelineLayout", 32, LimitClass::Maximum, 4u, 4u},
    {"maxSampledTexturesPerShaderStage", 32, LimitClass::Maximum, 16u, 16u},
    {"maxSamplersPerShaderStage", 32, LimitClass::Maximum, 16u, 16u},
    {"maxStorageBuffersPerShaderStage", 32, LimitClass::Maximum, 8u, 8u},
    {"maxStorageBuffersInVertexStage", 32, LimitClass::Maximum, 8u, 0u},
    {"maxStorageBuffersInFragmentStage", 32, LimitClass::Maximum, 8u, 4u},
    {"maxStorageTexturesPerShaderStage", 32, LimitClass::Maximum, 4u, 4u},
    {"maxStorageTexturesInVertexStage", 32, LimitClass::Maximum, 4u, 0u},
    {"maxStorageTexturesInFragmentStage", 32, LimitClass::Maximum, 4u, 4u},
    {"maxUniformBuffersPerShaderStage", 32, LimitClass::Maximum, 12u, 12u},
    {"maxUniformBufferBindingSize", 64, LimitClass::Maximum, 65536u, 16384u},
    {"maxStorageBufferBindingSize", 64, LimitClass::Maximum, 134217728u, 134217728u},
    {"minUniformBufferOffsetAlignment", 32, LimitClass::Alignment, 256u, 256u},
    {"minStorageBufferOffsetAlignment", 32, LimitClass::Alignment, 256u, 256u},
    {"maxVertexBuffers", 32, LimitClass::Maximum, 8u, 8u},
    {"maxBufferSize", 64, LimitClass::Maximum, 268435456u, 268435456u},
    {"maxVertexAttributes", 32, LimitClass::Maximum, 16u, 16u},
    {"maxVertexBufferArrayStride", 32, LimitClass::Maximum, 2048u, 2048u},
    {"maxInterStageShaderVariables", 32, LimitClass::Maximum, 16u, 15u},
    {"maxColorAttachments", 32, LimitClass::Maximum, 8u, 4u},
    {"maxColorAttachmentBytesPerSample", 32, LimitClass::Maximum, 32u, 32u},
    {"maxComputeWorkgroupStorageSize", 32, LimitClass::Maximum, 16384u, 16384u},
    {"maxComputeInvocationsPerWorkgroup", 32, LimitClass::Maximum, 256u, 128u},
    {"maxComputeWorkgroupSizeX", 32, LimitClass::Maximum, 256u, 128u},
    {"maxComputeWorkgroupSizeY", 32, LimitClass::Maximum, 256u, 128u},
    {"maxComputeWorkgroupSizeZ", 32, LimitClass::Maximum, 64u, 64u},
    {"maxComputeWorkgroupsPerDimension", 32, LimitClass::Maximum, 65535u, 65535u},
};

// Where Velt deliberately differs from the WebGPU specification's table.
struct KnownDifference {
    const char* name;
    // Replaces only the compatibility default of the reference row; the Core default of a limit
    // listed here must still equal the table's.
    uint64_t compatibilityDefault;
};
// Compatibility devices keep 3D textures at 1024.
const KnownDifference kKnownDifferences[] = {{"maxTextureDimension3D", 1024}};
// The WebGPU specification's immediate-data limit is carried by Velt's own
// extension record (maxImmediateDataRangeByteSize) instead.
const char* const kNotCarried[] = {"maxImmediateSize"};

// Goes from the reference table to the descriptors, then checks each limit twice: as stated by its
// descriptor, and as FillDefaultLimits writes it into a record.
TEST(LimitDefaultsTest, MatchTheSpecification) {
    uint32_t matched = 0;
    for (const ReferenceLimit& ref : kReferenceLimits) {
        SCOPED_TRACE(ref.name);
        const LimitDescriptor* limit = FindLimitDescriptor(ref.name);
        if (limit == nullptr) {
            // A row without a descriptor must be the one name in kNotCarried, so a carried limit
            // whose descriptor is missing or misspelled fails here. Only the first entry is
            // compared; a second one would need this check extended.
            EXPECT_STREQ(ref.name, kNotCarried[0]);
            continue;
        }
        ++matched;
        // Byte size against bit width: 4 * 8 = 32 and 8 * 8 = 64.
        EXPECT_EQ(limit->byteSize * 8u, ref.bits);
        EXPECT_EQ(limit->limitClass, ref.limitClass);
        EXPECT_EQ(limit->coreDefault, ref.coreDefault);
        // Starts from the reference value and is replaced only for a listed difference:
        // maxTextureDimension3D goes from 2048 to 1024, every other row keeps its own value.
        uint64_t compatibility = ref.compatibilityDefault;
        for (const KnownDifference& d : kKnownDifferences) {
            // The std::string makes this compare characters; comparing the two const char pointers
            // would compare addresses.
            if (std::string(d.name) == ref.name) {
                compatibility = d.compatibilityDefault;
            }
        }
        EXPECT_EQ(limit->compatibilityDefault, compatibility);

        // The filled records hold the same values.
        CombinedLimits core;
        FillDefaultLimits(&core, FeatureLevel::Core);
        CombinedLimits compat;
        FillDefaultLimits(&compat, FeatureLevel::Compatibility);
        EXPECT_EQ(GetLimitValue(core, *limit), ref.coreDefault);
        // Compared with the adjusted value, not with ref.compatibilityDefault, because the filled
        // record carries Velt's differences as well.
        EXPECT_EQ(GetLimitValue(compat, *limit), compatibility);
    }
    // Every standard limit of the record is in the WebGPU specification.
    EXPECT_EQ(matched, 35u);
}

TEST(LimitDefaultsTest, FillKeepsTheRowAlignmentRecord) {
    CombinedLimits limits;
    // Set before the fill, to a value other than undefined, so that both overwriting and resetting
    // the record would show.
    limits.texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment = 4;
    FillDefaultLimits(&limits, static_cast<FeatureLevel>(0));  // any other level is Core
    EXPECT_EQ(limits.texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment, 4u);
    // The immediate-data record is filled along with the standard limits, although it is an
    // extension record like the row-alignment one.
    EXPECT_EQ(limits.experimentalImmediateDataLimits.maxImmediateDataRangeByteSize, 16u);
    EXPECT_EQ(limits.standard.maxTextureDimension2D, 8192u);
}

// Supplies fully defined standard limits and an immediate-data range of 16. The row-alignment
// limit stays as the constructor left it, so tests that need it set it themselves.
CombinedLimits CoreDefaults() {
    CombinedLimits limits;
    FillDefaultLimits(&limits, FeatureLevel::Core);
    return limits;
}

// A required record with every limit undefined but one.
struct ValidationCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // A plain function pointer, which lambdas convert to only while they capture nothing. It
    // receives a record in which every limit is still undefined.
    void (*setRequired)(CombinedLimits*);
    // Empty when validation passes.
    std::string message;
    // The single context line expected on the error; not looked at when message is empty.
    std::string context;
};

class ValidateLimitsTest : public ::testing::TestWithParam<ValidationCase> {};

// Each case defines one or two limits in an otherwise undefined record and checks it against the
// same supported limits, so the outcome depends on those limits alone.
TEST_P(ValidateLimitsTest, ReportsTheFirstFailure) {
    const ValidationCase& c = GetParam();
    CombinedLimits supported = CoreDefaults();
    // Raised past 32 bits so that narrowing would change a result: 4294967297 cut to 32 bits is 1,
    // which would no longer look greater than the supported value.
    supported.standard.maxBufferSize = uint64_t{1} << 32;
    supported.standard.maxStorageBufferBindingSize = uint64_t{1} << 32;
    CombinedLimits required;
    c.setRequired(&required);
    MaybeError result = ValidateLimits(supported, required);
    if (c.message.empty()) {
        EXPECT_FALSE(result.IsError());
        return;
    }
    // An assertion that ends the test, because AcquireError below needs a result that holds an
    // error.
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    EXPECT_EQ(error->GetMessage(), c.message);
    // Comparing the whole vector also fails if further context lines are added, not only if the
    // expected one is missing.
    EXPECT_EQ(error->GetContexts(), std::vector<std::string>{c.context});
}

// The expected texts follow from CoreDefaults and the two raised sizes. Cases sit on both sides of
// a boundary: 4 bind groups pass and 5 fail against 4. Alignments run the other way: against 256,
// 512 passes and 128 fails, while 384 is high enough but no power of two.
const std::vector<ValidationCase> kValidationCases = {
    {"AllUndefined", [](CombinedLimits*) {}, "", ""},
    {"MaxBindGroupsTooHigh", [](CombinedLimits* l) { l->standard.maxBindGroups = 5; },
     "Required limit (5) is greater than the supported limit (4).", "validating maxBindGroups"},
    {"MaxBindGroupsEqual", [](CombinedLimits* l) { l->standard.maxBindGroups = 4; }, "", ""},
    {"AlignmentBelowSupported",
     [](CombinedLimits* l) { l->standard.minUniformBufferOffsetAlignment = 128; },
     "Required limit (128) is lower than the supported limit (256).",
     "validating minUniformBufferOffsetAlignment"},
    {"AlignmentNotPowerOfTwo",
     [](CombinedLimits* l) { l->standard.minStorageBufferOffsetAlignment = 384; },
     "Required limit (384) is not a power of two.", "validating minStorageBufferOffsetAlignment"},
    {"AlignmentLargerPowerOfTwo",
     [](CombinedLimits* l) { l->standard.minUniformBufferOffsetAlignment = 512; }, "", ""},
    // The lower-than check comes before the power-of-two check.
    {"AlignmentBelowAndNotPowerOfTwo",
     [](CombinedLimits* l) { l->standard.minUniformBufferOffsetAlignment = 100; },
     "Required limit (100) is lower than the supported limit (256).",
     "validating minUniformBufferOffsetAlignment"},
    // The 64-bit limits compare and print all 64 bits.
    {"MaxBufferSize64Bit",
     [](CombinedLimits* l) { l->standard.maxBufferSize = (uint64_t{1} << 32) + 1; },
     "Required limit (4294967297) is greater than the supported limit (4294967296).",
     "validating maxBufferSize"},
    {"MaxBufferSizeFitsIn64Bit",
     [](CombinedLimits* l) { l->standard.maxBufferSize = uint64_t{1} << 32; }, "", ""},
    {"StorageBindingSize64Bit",
     [](CombinedLimits* l) { l->standard.maxStorageBufferBindingSize = uint64_t{1} << 33; },
     "Required limit (8589934592) is greater than the supported limit (4294967296).",
     "validating maxStorageBufferBindingSize"},
    {"UniformBindingSize64Bit",
     [](CombinedLimits* l) {
         // The low 32 bits are exactly the supported 65536, so a comparison that dropped the upper
         // half would accept this value.
         l->standard.maxUniformBufferBindingSize = (uint64_t{1} << 32) + 65536;
     },
     "Required limit (4295032832) is greater than the supported limit (65536).",
     "validating maxUniformBufferBindingSize"},
    // Two failures: the one checked first is reported.
    {"OrderComputeBeforeBindGroups",
     [](CombinedLimits* l) {
         // Both values are too high (5 against 4, 32768 against 16384). The bind group limit is
         // assigned first, yet the compute limit is reported, since the order of checking decides
         // and not the order of assignment.
         l->standard.maxBindGroups = 5;
         l->standard.maxComputeWorkgroupStorageSize = 32768;
     },
     "Required limit (32768) is greater than the supported limit (16384).",
     "validating maxComputeWorkgroupStorageSize"},
    {"OrderFragmentBeforeVertex",
     [](CombinedLimits* l) {
         // Both limits get the same value against the same supported 4, so the message would be
         // identical for either one and only the context line tells which was checked first.
         l->standard.maxStorageTexturesInVertexStage = 9;
         l->standard.maxStorageTexturesInFragmentStage = 9;
     },
     "Required limit (9) is greater than the supported limit (4).",
     "validating maxStorageTexturesInFragmentStage"},
    {"ImmediateDataChecked",
     [](CombinedLimits* l) {
         // One above the 16 that CoreDefaults supplies, which shows that validation reaches past
         // the standard limits into the extension record.
         l->experimentalImmediateDataLimits.maxImmediateDataRangeByteSize = 17;
     },
     "Required limit (17) is greater than the supported limit (16).",
     "validating maxImmediateDataRangeByteSize"},
};

// With the empty prefix, tests are called ValidateLimitsTest.ReportsTheFirstFailure/ followed by
// the case name.
INSTANTIATE_TEST_SUITE_P(,
                         ValidateLimitsTest,
                         ::testing::ValuesIn(kValidationCases),
                         [](const ::testing::TestParamInfo<ValidationCase>& info) {
                             return std::string(info.param.name);
                         });

// Runs for both levels, because each has its own defaults to fall back on.
TEST(ReifyLimitsTest, UndefinedReifiesToTheDefaults) {
    for (FeatureLevel level : {FeatureLevel::Core, FeatureLevel::Compatibility}) {
        CombinedLimits expected;
        FillDefaultLimits(&expected, level);
        const CombinedLimits reified = ReifyDefaultLimits(CombinedLimits(), level);
        // The descriptor is fetched anew on each pass, and the null returned past the end stops
        // the loop, so no count is repeated here.
        for (uint32_t i = 0; const LimitDescriptor* limit = GetLimitDescriptor(i); ++i) {
            EXPECT_EQ(GetLimitValue(reified, *limit), GetLimitValue(expected, *limit))
                << limit->name;
        }
        // Stays undefined because reification has no default for this record; all bits set is the
        // undefined value.
        EXPECT_EQ(reified.texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment,
                  0xFFFFFFFFu);
        EXPECT_EQ(reified.standard.nextInChain, nullptr);
        // The type tags must survive reification, since they are what identifies each record when
        // it is part of a chain.
        EXPECT_EQ(reified.experimentalImmediateDataLimits.chain.sType,
                  WGPUSType_VeltExperimentalImmediateDataLimits);
        EXPECT_EQ(reified.texelCopyBufferRowAlignmentLimits.chain.sType,
                  WGPUSType_VeltTexelCopyBufferRowAlignmentLimits);
    }
}

// Pairs a value less capable than the default with a more capable one, for both classes of limit.
// Less capable values are replaced by the default, more capable ones are kept.
TEST(ReifyLimitsTest, NeverBelowTheDefault) {
    CombinedLimits required;
    required.standard.maxTextureDimension2D = 1024;
    required.standard.maxTextureDimension1D = 16384;
    // For alignments smaller is more capable: 64 beats the default 256 and is kept, while 512 on
    // the next line is weaker and falls back to 256.
    required.standard.minStorageBufferOffsetAlignment = 64;
    required.standard.minUniformBufferOffsetAlignment = 512;
    // Above the default of 2^28 and too large for 32 bits, so it must be both compared and copied
    // at full width.
    required.standard.maxBufferSize = uint64_t{1} << 40;
    required.experimentalImmediateDataLimits.maxImmediateDataRangeByteSize = 8;
    const CombinedLimits reified = ReifyDefaultLimits(required, FeatureLevel::Core);
    EXPECT_EQ(reified.standard.maxTextureDimension2D, 8192u);
    EXPECT_EQ(reified.standard.maxTextureDimension1D, 16384u);
    EXPECT_EQ(reified.standard.minStorageBufferOffsetAlignment, 64u);
    EXPECT_EQ(reified.standard.minUniformBufferOffsetAlignment, 256u);
    EXPECT_EQ(reified.standard.maxBufferSize, uint64_t{1} << 40);
    EXPECT_EQ(reified.experimentalImmediateDataLimits.maxImmediateDataRangeByteSize, 16u);

    // The same required 1024 now rises to 4096 instead of 8192, as the default comes from the
    // level passed in.
    const CombinedLimits compat = ReifyDefaultLimits(required, FeatureLevel::Compatibility);
    EXPECT_EQ(compat.standard.maxTextureDimension2D, 4096u);
}

TEST(NormalizeLimitsTest, CoreStageLimitsFollowThePerStageLimits) {
    CombinedLimits limits = CoreDefaults();
    // The buffer limits become max(8, 8, 12) = 12, which is then written back to both stages. For
    // the textures, max(4, 2, 4) = 4 lifts the vertex stage from 2 to 4.
    limits.standard.maxStorageBuffersInFragmentStage = 12;
    limits.standard.maxStorageBuffersPerShaderStage = 8;
    limits.standard.maxStorageTexturesInVertexStage = 2;
    NormalizeLimits(&limits, FeatureLevel::Core);
    EXPECT_EQ(limits.standard.maxStorageBuffersPerShaderStage, 12u);
    EXPECT_EQ(limits.standard.maxStorageBuffersInFragmentStage, 12u);
    EXPECT_EQ(limits.standard.maxStorageBuffersInVertexStage, 12u);
    EXPECT_EQ(limits.standard.maxStorageTexturesPerShaderStage, 4u);
    EXPECT_EQ(limits.standard.maxStorageTexturesInVertexStage, 4u);

    // In compatibility mode only the first step applies: max(8, 0, 12) = 12 raises the per-stage
    // limit, and the vertex stage keeps its 0 because nothing is written back.
    CombinedLimits compat;
    FillDefaultLimits(&compat, FeatureLevel::Compatibility);
    compat.standard.maxStorageBuffersInFragmentStage = 12;
    NormalizeLimits(&compat, FeatureLevel::Compatibility);
    EXPECT_EQ(compat.standard.maxStorageBuffersPerShaderStage, 12u);
    EXPECT_EQ(compat.standard.maxStorageBuffersInVertexStage, 0u);
    EXPECT_EQ(compat.standard.maxStorageBuffersInFragmentStage, 12u);
}

TEST(ClampLimitsTest, CapsAndBindingSizes) {
    CombinedLimits limits = CoreDefaults();
    // These four lie above Velt's caps and come down to them: 32 to 30, 16 to 8, 1000 to 10 and 64
    // to 8.
    limits.standard.maxVertexAttributes = 32;
    limits.standard.maxColorAttachments = 16;
    limits.standard.maxStorageBuffersPerShaderStage = 1000;
    limits.standard.maxStorageTexturesInFragmentStage = 64;
    // The buffer size bounds the binding sizes, since a binding cannot be larger than its buffer:
    // storage drops from 4096 to 1024, while uniform at 512 is already below and stays.
    limits.standard.maxBufferSize = 1024;
    limits.standard.maxStorageBufferBindingSize = 4096;
    limits.standard.maxUniformBufferBindingSize = 512;
    // Twice the Core default and yet unchanged afterwards: this limit is passed through at 16384.
    limits.standard.maxTextureDimension2D = 16384;
    // Comes out as 64 although 4 goes in, so unlike the limits above it is not the smaller of the
    // reported value and a cap.
    limits.experimentalImmediateDataLimits.maxImmediateDataRangeByteSize = 4;
    ClampLimitsToInternalMaximums(&limits);
    EXPECT_EQ(limits.standard.maxVertexAttributes, 30u);
    EXPECT_EQ(limits.standard.maxColorAttachments, 8u);
    EXPECT_EQ(limits.standard.maxStorageBuffersPerShaderStage, 10u);
    EXPECT_EQ(limits.standard.maxStorageTexturesInFragmentStage, 8u);
    EXPECT_EQ(limits.standard.maxStorageBufferBindingSize, 1024u);
    EXPECT_EQ(limits.standard.maxUniformBufferBindingSize, 512u);
    EXPECT_EQ(limits.standard.maxTextureDimension2D, 16384u);
    EXPECT_EQ(limits.experimentalImmediateDataLimits.maxImmediateDataRangeByteSize, 64u);
}

// Required limits as an application passes them, with extension records.
struct RequiredLimits {
    RequiredLimits() {
        CombinedLimits undefined;
        // Copying an undefined record gives every limit a definite value, as the C structure sets
        // none by itself. Only maxBindGroups is then defined, as a mark that the block was copied.
        limits = undefined.standard;
        limits.maxBindGroups = 3;
        // Prepared but not linked: a record takes part only after it is passed to Chain.
        immediate.chain = {nullptr, WGPUSType_VeltExperimentalImmediateDataLimits};
        immediate.maxImmediateDataRangeByteSize = 32;
        rowAlignment.chain = {nullptr, WGPUSType_VeltTexelCopyBufferRowAlignmentLimits};
        rowAlignment.minTexelCopyBufferRowAlignment = 4;
    }
    // Links the given structures in order after the root.
    void Chain(std::vector<WGPUChainedStruct*> chain) {
        // The root and the records point into this same object once linked, so a copy of a linked
        // RequiredLimits would still refer to the original's records.
        limits.nextInChain = chain.empty() ? nullptr : chain[0];
        for (size_t i = 0; i < chain.size(); ++i) {
            // Every link is rewritten, including the last one to null, so the same structures can
            // be chained again in another combination without leftovers from an earlier call.
            chain[i]->next = i + 1 < chain.size() ? chain[i + 1] : nullptr;
        }
    }
    WGPULimits limits;
    WGPUVeltExperimentalImmediateDataLimits immediate;
    // Left unset by the constructor; a test must assign it before linking it.
    WGPUVeltExperimentalImmediateDataLimits immediate2;
    WGPUVeltTexelCopyBufferRowAlignmentLimits rowAlignment;
};

// Turns a result into text, with an empty string for success, so both outcomes can be checked in
// one comparison. Context lines are not part of it. It takes the result by value because reading
// the error consumes it.
std::string ErrorMessage(MaybeError result) {
    if (!result.IsError()) {
        return "";
    }
    return result.AcquireError()->GetMessage();
}

TEST(UnpackLimitsTest, ImmediateDataNeedsItsFeature) {
    RequiredLimits in;
    in.Chain({&in.immediate.chain});
    CombinedLimits out;
    EXPECT_EQ(ErrorMessage(ValidateAndUnpackLimitsIn(&in.limits, FeaturesSet(), &out)),
              "ImmediateData is not supported without QuorvexExperimentalImmediateData "
              "supported.");

    // The same input passes once the feature is enabled, so the missing feature was the only
    // reason for the failure above.
    FeaturesSet features;
    features.EnableFeature(wgpu::FeatureName::QuorvexExperimentalImmediateData);
    EXPECT_EQ(ErrorMessage(ValidateAndUnpackLimitsIn(&in.limits, features, &out)), "");
    EXPECT_EQ(out.standard.maxBindGroups, 3u);
    // The input's root points at the chained record, and the kept copy must not: the application's
    // structures may be gone by the time the copy is used.
    EXPECT_EQ(out.standard.nextInChain, nullptr);
    EXPECT_EQ(out.experimentalImmediateDataLimits.maxImmediateDataRangeByteSize, 32u);
    EXPECT_EQ(out.experimentalImmediateDataLimits.chain.next, nullptr);
}

TEST(UnpackLimitsTest, ChainErrors) {
    RequiredLimits in;
    // A valid structure type that has no place on a limits chain.
    WGPUChainedStruct unknown = {nullptr, WGPUSType_ShaderSourceWGSL};
    // Carries a second type value inside, and the error is expected to name that inner 0x1234
    // rather than the structure's own type.
    WGPUVeltInjectedInvalidSType injected = {{nullptr, WGPUSType_VeltInjectedInvalidSType},
                                             static_cast<WGPUSType>(0x1234)};
    // Gives the second record the proper type tag; its link is set later by Chain.
    in.immediate2 = in.immediate;
    CombinedLimits out;
    FeaturesSet features;
    // Enabled so that the immediate-data records are allowed, leaving the chain's structure as the
    // only cause of the errors below.
    features.EnableFeature(wgpu::FeatureName::QuorvexExperimentalImmediateData);

    in.Chain({&in.immediate.chain, &in.immediate2.chain});
    EXPECT_EQ(ErrorMessage(ValidateAndUnpackLimitsIn(&in.limits, features, &out)),
              "Duplicate chained struct of type SType::VeltExperimentalImmediateDataLimits found "
              "on Limits chain.");
    // The first offending structure is the one reported.
    in.Chain({&unknown, &in.immediate.chain, &in.immediate2.chain});
    // This chain also holds a duplicate, but the unknown structure comes before it.
    EXPECT_EQ(ErrorMessage(ValidateAndUnpackLimitsIn(&in.limits, features, &out)),
              "Unexpected chained struct of type SType::ShaderSourceWGSL found on Limits chain.");
    in.Chain({&injected.chain});
    EXPECT_EQ(ErrorMessage(ValidateAndUnpackLimitsIn(&in.limits, features, &out)),
              absl::StrFormat("Unexpected chained struct of type %s found on Limits chain.",
                              static_cast<wgpu::SType>(0x1234)));
}

TEST(UnpackLimitsTest, RowAlignmentIsIgnoredWithAWarning) {
    RequiredLimits in;
    in.Chain({&in.rowAlignment.chain});
    CombinedLimits out;
    ::testing::internal::CaptureStderr();
    // No feature is enabled, so the record is accepted without one. Only this call runs while
    // stderr is captured.
    EXPECT_EQ(ErrorMessage(ValidateAndUnpackLimitsIn(&in.limits, FeaturesSet(), &out)), "");
    // The whole captured text is compared, including the newline, so a second warning would fail
    // too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: VeltTexelCopyBufferRowAlignmentLimits is not supported in required "
              "limits\n");
    // The 4 in the chained record must not reach the output.
    EXPECT_EQ(out.texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment, 0xFFFFFFFFu);
}

TEST(UnpackLimitsTest, UnpackCopiesWithoutValidating) {
    RequiredLimits in;
    WGPUChainedStruct unknown = {nullptr, WGPUSType_ShaderSourceWGSL};
    // The unknown structure comes first, so the immediate-data record is found only if the walk
    // continues past it.
    in.Chain({&unknown, &in.immediate.chain});
    CombinedLimits out;
    UnpackLimitsIn(&in.limits, &out);
    EXPECT_EQ(out.standard.maxBindGroups, 3u);
    EXPECT_EQ(out.standard.nextInChain, nullptr);
    EXPECT_EQ(out.experimentalImmediateDataLimits.maxImmediateDataRangeByteSize, 32u);
    EXPECT_EQ(out.experimentalImmediateDataLimits.chain.next, nullptr);
}

// A feature that brings a limit may only be offered with that limit set.
struct FeatureLimitCase {
    const char* name;
    Feature feature;
    // Written into the limits for every case, whichever feature is offered; kUndefinedLimit leaves
    // the limit undefined.
    uint32_t immediateDataRange;
    uint32_t rowAlignment;
    // Empty for success.
    std::string message;
};

class FeatureLimitsTest : public ::testing::TestWithParam<FeatureLimitCase> {};

TEST_P(FeatureLimitsTest, OfferedFeaturesDefineTheirLimits) {
    const FeatureLimitCase& c = GetParam();
    FeaturesSet features;
    // Always offered next to the tested feature. It brings no limit, so the check must look beyond
    // it to find the one that does.
    features.Enable(Feature::ShaderF16);
    features.Enable(c.feature);
    CombinedLimits limits = CoreDefaults();
    limits.experimentalImmediateDataLimits.maxImmediateDataRangeByteSize = c.immediateDataRange;
    limits.texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment = c.rowAlignment;
    MaybeError result = ValidateLimitsOfFeatures(features, limits);
    if (c.message.empty()) {
        EXPECT_FALSE(result.IsError());
        return;
    }
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    // Internal and not Validation: an adapter offering a feature without its limit is no mistake
    // of the application.
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage(), c.message);
}

// All 32 bits set, which the row-alignment message prints as 4294967295.
constexpr uint32_t kUndefinedLimit = WGPU_LIMIT_U32_UNDEFINED;

// Row alignments of 1 and 256 are the two ends of the accepted range. 0, 12 and 512 fail the
// power-of-two or the upper bound test, and an undefined alignment gets the same message because
// 4294967295 is no power of two either. ImmediateDataUndefined sets the other record to 4, which
// does not make up for the missing limit.
INSTANTIATE_TEST_SUITE_P(
    ,
    FeatureLimitsTest,
    ::testing::ValuesIn(std::vector<FeatureLimitCase>{
        // Limits of features that are not offered may stay undefined.
        {"OtherFeature", Feature::ShaderF16, kUndefinedLimit, kUndefinedLimit, ""},
        {"ImmediateDataSet", Feature::QuorvexExperimentalImmediateData, 64, kUndefinedLimit, ""},
        {"ImmediateDataUndefined", Feature::QuorvexExperimentalImmediateData, kUndefinedLimit, 4,
         "FeatureName::QuorvexExperimentalImmediateData is supported but "
         "maxImmediateDataRangeByteSize is undefined."},
        {"RowAlignmentOne", Feature::VeltTexelCopyBufferRowAlignment, 64, 1, ""},
        {"RowAlignment256", Feature::VeltTexelCopyBufferRowAlignment, 64, 256, ""},
        {"RowAlignmentUndefined", Feature::VeltTexelCopyBufferRowAlignment, 64, kUndefinedLimit,
         "FeatureName::VeltTexelCopyBufferRowAlignment is supported but "
         "minTexelCopyBufferRowAlignment (4294967295) is not a power of two of at most 256."},
        {"RowAlignmentZero", Feature::VeltTexelCopyBufferRowAlignment, 64, 0,
         "FeatureName::VeltTexelCopyBufferRowAlignment is supported but "
         "minTexelCopyBufferRowAlignment (0) is not a power of two of at most 256."},
        {"RowAlignmentNotPowerOfTwo", Feature::VeltTexelCopyBufferRowAlignment, 64, 12,
         "FeatureName::VeltTexelCopyBufferRowAlignment is supported but "
         "minTexelCopyBufferRowAlignment (12) is not a power of two of at most 256."},
        {"RowAlignmentAbove256", Feature::VeltTexelCopyBufferRowAlignment, 64, 512,
         "FeatureName::VeltTexelCopyBufferRowAlignment is supported but "
         "minTexelCopyBufferRowAlignment (512) is not a power of two of at most 256."},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkgroupLimitsTest, FromLimitsAndStreamIn) {
    CombinedLimits limits = CoreDefaults();
    // Four different bytes make the byte order visible: little-endian output ends in 4, 3, 2, 1.
    limits.standard.maxComputeWorkgroupStorageSize = 0x01020304;
    const WorkgroupLimits workgroup = WorkgroupLimits::FromLimits(limits);
    EXPECT_EQ(workgroup.maxComputeWorkgroupSizeX, 256u);
    EXPECT_EQ(workgroup.maxComputeWorkgroupSizeZ, 64u);
    EXPECT_EQ(workgroup.maxComputeInvocationsPerWorkgroup, 256u);
    stream::ByteVectorSink sink;
    StreamIn(&sink, workgroup);
    // Five words of four bytes: X and Y as 256 (0, 1, 0, 0), Z as 64, invocations as 256, then the
    // storage size. These bytes enter compilation cache keys, so a change of order or width
    // changes the keys.
    const std::vector<uint8_t> expected = {0, 1, 0, 0, 0, 1, 0, 0, 64, 0,
                                           0, 0, 0, 1, 0, 0, 4, 3, 2,  1};
    EXPECT_EQ(std::vector<uint8_t>(sink.begin(), sink.end()), expected);
}

}  // namespace
}  // namespace velt::native
