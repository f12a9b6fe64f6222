// Usage rules: creation usages, the single-writer rule of a synchronization
// scope with its message, the usage printers and the default copy layout.
#include "velt/native/CommandValidation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_format.h"
#include "velt/native/Adapter.h"
#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupTestHelpers.h"
#include "velt/native/BindGroupValidation.h"
#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/PassResourceUsageTracker.h"
#include "velt/native/QuerySet.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {
namespace {

// The error's message, or "" on success.
std::string CommandMessageOf(MaybeError result) {
    // Success maps to an empty string, so a test can compare the result with "" to say that a
    // check passed. AcquireError is reached only when there is an error to take.
    if (!result.IsError()) {
        return {};
    }
    return result.AcquireError()->GetMessage();
}

// Both scope tests put the object's name and the printed usages in front of this tail, so they
// compare the conflict message in full.
constexpr char kConflictTail[] =
    " includes writable usage and another usage in the same synchronization scope.";

// One scope on a single buffer. The usages are recorded in list order, but the printed order does
// not follow it: StorageAndUniform records Storage first and expects Uniform first.
struct BufferScopeCase {
    // Becomes the suffix of the test's name, so googletest needs it to be unique in the table and
    // made of letters, digits and underscores.
    const char* name;
    std::vector<wgpu::BufferUsage> usages;
    // Empty when the scope is valid.
    std::string printedUsage;
};

// Uniform and Indirect belong to kReadOnlyBufferUsages and Storage does not, so pairing Storage
// with either of them breaks the rule.
const wgpu::BufferUsage kUniformUsage = wgpu::BufferUsage::Uniform;
const wgpu::BufferUsage kStorageUsage = wgpu::BufferUsage::Storage;
const wgpu::BufferUsage kIndirect = wgpu::BufferUsage::Indirect;

// StorageTwice passes because the same bit merged twice is still a single usage.
// StorageAndInternalStorage has two different bits outside the read-only set, so it fails, and the
// internal bit, which has no printed name, appears as hex.
const std::vector<BufferScopeCase> kBufferScopeCases = {
    {"IndexAndVertex", {wgpu::BufferUsage::Index, wgpu::BufferUsage::Vertex}, ""},
    {"StorageAlone", {kStorageUsage}, ""},
    {"StorageTwice", {kStorageUsage, kStorageUsage}, ""},
    {"StorageAndUniform", {kStorageUsage, kUniformUsage}, "Uniform|Storage(read-write)"},
    {"StorageAndIndirect", {kStorageUsage, kIndirect}, "Indirect|Storage(read-write)"},
    {"ReadOnlyStorageAndIndirect", {kReadOnlyStorageBufferUsage, kIndirect}, ""},
    {"BackendIndirectAndIndirect", {kBackendIndirectBufferUsage, kIndirect}, ""},
    {"StorageAndInternalStorage",
     {kStorageUsage, kInternalStorageBufferUsage},
     "Storage(read-write)|BufferUsage::0x80000000"},
};

// The TEST_F cases further down use this fixture too. They carry no parameter, so GetParam may be
// called only from the TEST_P body.
class BufferScopeTest : public BindGroupTestBase,
                        public ::testing::WithParamInterface<BufferScopeCase> {};

TEST_P(BufferScopeTest, SingleWriterRule) {
    // The buffer lacks Index, Vertex and Indirect although some cases record them. The scope check
    // looks only at the recorded usages; the creation usage is the concern of ValidateCanUseAs.
    WGPUBuffer buffer = MakeBuffer(256, WGPUBufferUsage_Uniform | WGPUBufferUsage_Storage);
    SyncScopeUsageTracker tracker;
    for (wgpu::BufferUsage usage : GetParam().usages) {
        // The stage has no influence on the verdict, so one fixed stage serves each case.
        tracker.BufferUsedAs(FromAPI(buffer), usage, wgpu::ShaderStage::Compute);
    }
    // The usages are taken out of the tracker only after the last one is recorded, since the rule
    // judges their union and not the single calls.
    std::string message =
        CommandMessageOf(ValidateSyncScopeResourceUsage(tracker.AcquireSyncScopeUsage()));
    // An empty printedUsage marks a valid scope; it does not stand for a conflict that prints an
    // empty list.
    if (GetParam().printedUsage.empty()) {
        EXPECT_EQ(message, "");
    } else {
        EXPECT_EQ(message,
                  "[Buffer (unlabeled)] usage (" + GetParam().printedUsage + ")" + kConflictTail);
    }
}

// With an empty instantiation name the tests are called, for example,
// BufferScopeTest.SingleWriterRule/StorageAlone.
INSTANTIATE_TEST_SUITE_P(,
                         BufferScopeTest,
                         ::testing::ValuesIn(kBufferScopeCases),
                         [](const ::testing::TestParamInfo<BufferScopeCase>& info) {
                             return std::string(info.param.name);
                         });

// Usages recorded on two mip levels of one texture within the same scope. An empty list leaves
// that level untouched.
struct TextureScopeCase {
    const char* name;
    // Usages of the depth aspect (or colour) of level 0 and of level 1.
    std::vector<wgpu::TextureUsage> level0;
    std::vector<wgpu::TextureUsage> level1;
    // The merged usage of the first level in conflict, or empty when both levels are valid.
    std::string printedUsage;
};

// An attachment usage writes and a sampled one only reads, so the two conflict on one subresource
// but not on two different ones.
const wgpu::TextureUsage kAttachment = wgpu::TextureUsage::RenderAttachment;
const wgpu::TextureUsage kSampled = wgpu::TextureUsage::TextureBinding;

// ResolveLoad passes although it has two bits outside the read-only set, because exactly that pair
// is exempt; adding kSampled to it ends the exemption. The resolve load bit has no printed name,
// hence the 0x2000000 at the end of that case's list.
const std::vector<TextureScopeCase> kTextureScopeCases = {
    {"AttachmentAndSampled", {kAttachment, kSampled}, {}, "TextureBinding|RenderAttachment"},
    {"ReadOnlyAttachmentAndSampled", {kReadOnlyRenderAttachmentUsage, kSampled}, {}, ""},
    {"DifferentLevels", {kAttachment}, {kSampled}, ""},
    {"ResolveLoad", {kAttachment, kResolveAttachmentLoadUsage}, {}, ""},
    {"ResolveLoadAndSampled",
     {kAttachment, kResolveAttachmentLoadUsage, kSampled},
     {},
     "TextureBinding|RenderAttachment|TextureUsage::0x2000000"},
    {"WriteOnlyStorageTwice",
     {kWriteOnlyStorageTextureUsage, kWriteOnlyStorageTextureUsage},
     {},
     ""},
    {"WriteOnlyAndReadOnlyStorage",
     {kWriteOnlyStorageTextureUsage, kReadOnlyStorageTextureUsage},
     {},
     "Storage(write-only)|Storage(read-only)"},
    {"SecondLevelConflicts",
     {kSampled},
     {kAttachment, kSampled},
     "TextureBinding|RenderAttachment"},
};

class TextureScopeTest : public BindGroupTestBase,
                         public ::testing::WithParamInterface<TextureScopeCase> {};

// DifferentLevels would fail if the usages were merged over the whole texture, but each level has
// just one. In SecondLevelConflicts level 0 is only sampled and passes, so the error must come
// from level 1.
TEST_P(TextureScopeTest, EachSubresourceIsJudgedByItself) {
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    // Level 1 has to exist for the second list to be recorded on it.
    descriptor.mipLevelCount = 2;
    // A labelled texture is named by its label alone in messages, while an unlabelled one is
    // printed with its size and format.
    descriptor.label = {"t", WGPU_STRLEN};
    TextureBase* texture = FromAPI(CreateTexture(mDevice, descriptor));
    SyncScopeUsageTracker tracker;
    for (uint32_t level = 0; level < 2; ++level) {
        for (wgpu::TextureUsage usage : level == 0 ? GetParam().level0 : GetParam().level1) {
            // Covers one subresource: the colour aspect of array layer 0 at this mip level.
            tracker.TextureRangeUsedAs(
                texture, SubresourceRange::MakeSingle(Aspect::Color, 0, level), usage);
        }
    }
    std::string message =
        CommandMessageOf(ValidateSyncScopeResourceUsage(tracker.AcquireSyncScopeUsage()));
    if (GetParam().printedUsage.empty()) {
        EXPECT_EQ(message, "");
    } else {
        EXPECT_EQ(message,
                  "[Texture \"t\"] usage (" + GetParam().printedUsage + ")" + kConflictTail);
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         TextureScopeTest,
                         ::testing::ValuesIn(kTextureScopeCases),
                         [](const ::testing::TestParamInfo<TextureScopeCase>& info) {
                             return std::string(info.param.name);
                         });

// A depth attachment sampled in the same pass through a bind group: allowed
// when the depth aspect is attached read-only.
TEST_F(BufferScopeTest, ReadOnlyDepthAttachmentMaySampleThroughABindGroup) {
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    descriptor.format = WGPUTextureFormat_Depth32Float;
    // The texture needs both usages, since it is bound for sampling and also stands in as the
    // depth attachment.
    descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
    WGPUTextureView view = MakeView(descriptor);
    WGPUBindGroupLayout layout = MakeLayout({TextureEntry(0, WGPUTextureSampleType_Depth)});
    WGPUBindGroup group = MakeBindGroup(layout, {ViewBinding(0, view)});
    // The attachment usage must be recorded on the same texture object that the bind group's view
    // refers to, or the two usages would never meet.
    TextureBase* texture = FromAPI(view)->GetTexture();

    // Only the attachment usage changes between the rounds. Read-only attachment plus sampling is
    // a pure read and passes; a writable attachment plus sampling conflicts.
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly);
        // A new tracker for each round keeps the usages of the first round out of the second.
        SyncScopeUsageTracker tracker;
        tracker.TextureRangeUsedAs(texture, SubresourceRange::MakeFull(Aspect::Depth, 1, 1),
                                   readOnly ? kReadOnlyRenderAttachmentUsage : kAttachment);
        // This call is what adds TextureBinding: the test itself records no sampled usage.
        tracker.AddBindGroup(FromAPI(group));
        std::string message =
            CommandMessageOf(ValidateSyncScopeResourceUsage(tracker.AcquireSyncScopeUsage()));
        if (readOnly) {
            EXPECT_EQ(message, "");
        } else {
            // Looks for a fragment only, so the check does not depend on how the texture is named
            // in the message.
            EXPECT_NE(message.find("(TextureBinding|RenderAttachment) includes writable usage"),
                      std::string::npos)
                << message;
        }
    }
}

// Both resources are in conflict and the texture is recorded first. An error about the buffer
// therefore shows the order of checking, not the order of recording.
TEST_F(BufferScopeTest, BuffersAreCheckedBeforeTextures) {
    WGPUBuffer buffer = MakeBuffer(256, WGPUBufferUsage_Uniform | WGPUBufferUsage_Storage);
    TextureBase* texture = FromAPI(CreateTexture(mDevice, ValidDescriptor()));
    SyncScopeUsageTracker tracker;
    // One call may carry several usage bits, so a single recording is enough to create a conflict.
    tracker.TextureRangeUsedAs(texture, SubresourceRange::MakeFull(Aspect::Color, 1, 1),
                               kAttachment | kSampled);
    tracker.BufferUsedAs(FromAPI(buffer), kStorageUsage | kUniformUsage);
    std::string message =
        CommandMessageOf(ValidateSyncScopeResourceUsage(tracker.AcquireSyncScopeUsage()));
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(message.rfind("[Buffer", 0), 0u) << message;
}

// These messages print usages with their enum name, as in BufferUsage::Uniform, whereas the scope
// conflict message prints the bare names.
TEST_F(BufferScopeTest, CreationUsageChecks) {
    WGPUBuffer buffer = MakeBuffer(256, WGPUBufferUsage_Uniform);
    EXPECT_EQ(CommandMessageOf(ValidateCanUseAs(FromAPI(buffer), wgpu::BufferUsage::Uniform)), "");
    EXPECT_EQ(CommandMessageOf(ValidateCanUseAs(FromAPI(buffer), wgpu::BufferUsage::CopySrc)),
              "[Buffer (unlabeled)] usage (BufferUsage::Uniform) doesn't include "
              "BufferUsage::CopySrc.");
    // The internal usage of this buffer is the same Uniform it was created with, so the two forms
    // differ only in the words "internal usage".
    EXPECT_EQ(
        CommandMessageOf(ValidateCanUseAsInternal(FromAPI(buffer), wgpu::BufferUsage::Vertex)),
        "[Buffer (unlabeled)] internal usage (BufferUsage::Uniform) doesn't include "
        "BufferUsage::Vertex.");
}

// A texture given TextureBinding only internally passes the internal check
// and fails the default one; a view follows its texture.
TEST_F(BufferScopeTest, InternalTextureUsageCountsOnlyInInternalMode) {
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_VeltInternalUsages});
    WGPUVeltTextureInternalUsageDescriptor internal = {};
    // The sType is how a chained struct is recognised when it is reached through nextInChain.
    internal.chain.sType = WGPUSType_VeltTextureInternalUsageDescriptor;
    internal.internalUsage = WGPUTextureUsage_TextureBinding;
    WGPUTextureDescriptor descriptor = ValidDescriptor();
    // TextureBinding is left out of the public usage, so it can come only from the chained
    // descriptor.
    descriptor.usage = WGPUTextureUsage_CopySrc;
    descriptor.nextInChain = &internal.chain;
    CaughtError error;
    WGPUTexture created = CreateTexture(device, descriptor, &error);
    // Stops the test here on failure, because the lines below use the texture.
    ASSERT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    TextureBase* texture = FromAPI(created);

    EXPECT_EQ(CommandMessageOf(ValidateCanUseAs(texture, kSampled, UsageValidationMode::Internal)),
              "");
    EXPECT_EQ(CommandMessageOf(ValidateCanUseAs(texture, kSampled, UsageValidationMode::Default)),
              "[Texture (unlabeled 16x16 px, TextureFormat::RGBA8Unorm)] usage "
              "(TextureUsage::CopySrc) doesn't include TextureUsage::TextureBinding.");
    // The internal usage is the union of both sets: CopySrc from the descriptor and TextureBinding
    // from the chain.
    EXPECT_EQ(
        CommandMessageOf(ValidateCanUseAs(texture, kAttachment, UsageValidationMode::Internal)),
        "[Texture (unlabeled 16x16 px, TextureFormat::RGBA8Unorm)] internal usage "
        "(TextureUsage::(CopySrc|TextureBinding)) doesn't include "
        "TextureUsage::RenderAttachment.");

    // A null descriptor asks for the default view of the texture, with no usage of its own.
    WGPUTextureView view = Procs().textureCreateView(created, nullptr);
    EXPECT_EQ(
        CommandMessageOf(ValidateCanUseAs(FromAPI(view), kSampled, UsageValidationMode::Internal)),
        "");
    // Only the failure matters here; the text of a view's message is not pinned down.
    EXPECT_NE(
        CommandMessageOf(ValidateCanUseAs(FromAPI(view), kSampled, UsageValidationMode::Default)),
        "");
    // The view was created directly through the proc table, so the test drops the reference
    // itself.
    Procs().textureViewRelease(view);
}

TEST(UsageToStringTest, NamesInTableOrderThenTheRestInHex) {
    // QueryResolve has no printed name, so the hex form stands alone, without a leading separator.
    EXPECT_EQ(BufferUsageToString(wgpu::BufferUsage::QueryResolve), "BufferUsage::0x200");
    EXPECT_EQ(BufferUsageToString(wgpu::BufferUsage::None), "");
    // The order is that of the name table and not of the bit values: Indirect (0x100) is printed
    // before Uniform (0x40).
    EXPECT_EQ(
        BufferUsageToString(kUniformUsage | kStorageUsage | kIndirect | wgpu::BufferUsage::Index),
        "Index|Indirect|Uniform|Storage(read-write)");
    // CopySrc is the lowest bit but has no name in the texture table, so it comes after the named
    // usage, as hex.
    EXPECT_EQ(TextureUsageToString(kReadOnlyRenderAttachmentUsage | wgpu::TextureUsage::CopySrc),
              "RenderAttachment(read-only)|TextureUsage::0x1");
    EXPECT_EQ(TextureUsageToString(wgpu::TextureUsage::None), "");
}

TEST(DefaultTexelCopyLayoutTest, FillsOnlyUndefinedStrides) {
    // WGPU_COPY_STRIDE_UNDEFINED marks a stride as not given. Zero-initialised strides would count
    // as given and stay as they are.
    TexelCopyBufferLayout layout = {};
    layout.bytesPerRow = WGPU_COPY_STRIDE_UNDEFINED;
    layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
    // 5 blocks of 4 bytes: 20 bytes, aligned to 256.
    ApplyDefaultTexelCopyBufferLayout(&layout, {4, 1, 1}, {5, 3, 1});
    EXPECT_EQ(layout.bytesPerRow, 256u);
    EXPECT_EQ(layout.rowsPerImage, 3u);

    // 8 texels high in 4x4 blocks: 2 rows of blocks; a given stride stays.
    layout.bytesPerRow = 512;
    // The previous call stored 3 here, so the field has to be marked undefined again to be filled
    // a second time.
    layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
    ApplyDefaultTexelCopyBufferLayout(&layout, {16, 4, 4}, {8, 8, 1});
    EXPECT_EQ(layout.bytesPerRow, 512u);
    EXPECT_EQ(layout.rowsPerImage, 2u);

    // A row longer than 32 bits can express saturates instead of wrapping.
    layout.bytesPerRow = WGPU_COPY_STRIDE_UNDEFINED;
    // 0x20000000 blocks of 16 bytes make 0x200000000 bytes, which cut to 32 bits would be 0.
    ApplyDefaultTexelCopyBufferLayout(&layout, {16, 1, 1}, {0x20000000, 1, 1});
    // The largest multiple of 256 that fits in 32 bits. It also stays distinct from the undefined
    // marker, 0xFFFFFFFF.
    EXPECT_EQ(layout.bytesPerRow, 0xFFFFFF00u);
}

}  // namespace
}  // namespace velt::native

namespace velt::native {
namespace {

// Keeps the query sets a test creates until TearDown, so tests can pass plain pointers around.
class PassRulesTest : public TextureTestBase {
  protected:
    void TearDown() override {
        for (WGPUQuerySet querySet : mQuerySets) {
            Procs().querySetRelease(querySet);
        }
        // The override replaces the base version, so the base cleanup runs only because it is
        // called here, after the query sets are released.
        TextureTestBase::TearDown();
    }

    // Returns a borrowed pointer. The reference stays in mQuerySets, so the pointer must not be
    // released by the caller or used after TearDown.
    QuerySetBase* MakeQuerySet(WGPUDevice device, WGPUQueryType type, uint32_t count) {
        WGPUQuerySetDescriptor descriptor = {};
        descriptor.type = type;
        descriptor.count = count;
        WGPUQuerySet querySet = nullptr;
        CaughtError error = CatchError(
            device, [&] { querySet = Procs().deviceCreateQuerySet(device, &descriptor); });
        // An ASSERT macro cannot be used here because it returns without a value, so a failure is
        // recorded and the function goes on.
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        mQuerySets.push_back(querySet);
        return FromAPI(querySet);
    }

    std::vector<WGPUQuerySet> mQuerySets;
};

TEST_F(PassRulesTest, PassTimestampWrites) {
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_TimestampQuery});
    ASSERT_NE(device, nullptr);
    QuerySetBase* one = MakeQuerySet(device, WGPUQueryType_Timestamp, 1);
    QuerySetBase* two = MakeQuerySet(device, WGPUQueryType_Timestamp, 2);
    QuerySetBase* occlusion = MakeQuerySet(device, WGPUQueryType_Occlusion, 2);
    // Builds a fresh descriptor for each call and returns the resulting message, so the calls do
    // not influence each other.
    auto check = [&](QuerySetBase* querySet, uint32_t beginning, uint32_t end) {
        PassTimestampWrites writes = {};
        writes.querySet = reinterpret_cast<WGPUQuerySet>(querySet);
        writes.beginningOfPassWriteIndex = beginning;
        writes.endOfPassWriteIndex = end;
        return CommandMessageOf(ValidatePassTimestampWrites(FromAPI(device), &writes));
    };
    // An index with this value means that no timestamp is written at that point of the pass.
    constexpr uint32_t kNone = WGPU_QUERY_SET_INDEX_UNDEFINED;
    // One index is enough, whether it is the beginning or the end.
    EXPECT_EQ(check(one, kNone, 0), "");
    EXPECT_EQ(check(two, 1, kNone), "");
    EXPECT_EQ(check(one, kNone, kNone),
              "Both beginningOfPassWriteIndex and endOfPassWriteIndex are undefined.");
    // Both indices are in range for two queries, so only their being equal is wrong.
    EXPECT_EQ(check(two, 0, 0),
              "beginningOfPassWriteIndex (0) is equal to endOfPassWriteIndex (0).");
    // The range checks come before the equality check.
    EXPECT_EQ(check(one, 1, 1),
              "beginningOfPassWriteIndex (1) exceeds the number of queries (1) in [QuerySet "
              "(unlabeled)].");
    // Valid indices run from 0 to count - 1. Here 0 is fine and 1 is not, so the message is about
    // the end index.
    EXPECT_EQ(check(one, 0, 1),
              "endOfPassWriteIndex (1) exceeds the number of queries (1) in [QuerySet "
              "(unlabeled)].");
    // Both indices are in range and distinct, which leaves the set's type as the only mistake.
    EXPECT_EQ(check(occlusion, 0, 1),
              "The type of [QuerySet (unlabeled)] is not QueryType::Timestamp.");

    // Without the feature the query set is not even looked at.
    WGPUDevice plain = MakeDevice();
    PassTimestampWrites writes = {};
    // This set belongs to the other device, so looking at it first would give a different error.
    // The feature message shows that the feature is checked earlier.
    writes.querySet = reinterpret_cast<WGPUQuerySet>(one);
    writes.endOfPassWriteIndex = 0;
    EXPECT_EQ(CommandMessageOf(ValidatePassTimestampWrites(FromAPI(plain), &writes)),
              "Timestamp queries used without the timestamp-query feature enabled.");
}

// Passing a set from another device together with a missing feature shows which of the two is
// reported.
TEST_F(PassRulesTest, TimestampQueryChecksTheSetBeforeTheFeature) {
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_TimestampQuery});
    WGPUDevice other = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_TimestampQuery});
    QuerySetBase* timestamps = MakeQuerySet(device, WGPUQueryType_Timestamp, 2);
    QuerySetBase* foreign = MakeQuerySet(other, WGPUQueryType_Timestamp, 2);
    // The devices above are created without asking for this feature.
    const Feature insidePasses = Feature::QuorvexExperimentalTimestampQueryInsidePasses;

    EXPECT_EQ(CommandMessageOf(
                  ValidateTimestampQuery(FromAPI(device), timestamps, 1, Feature::TimestampQuery)),
              "");
    // The index equals the count, the first value out of range.
    EXPECT_EQ(CommandMessageOf(
                  ValidateTimestampQuery(FromAPI(device), timestamps, 2, Feature::TimestampQuery)),
              "Query index (2) exceeds the number of queries (2) in [QuerySet (unlabeled)].");
    EXPECT_EQ(
        CommandMessageOf(ValidateTimestampQuery(FromAPI(device), timestamps, 0, insidePasses)),
        "Timestamp queries used without the "
        "FeatureName::QuorvexExperimentalTimestampQueryInsidePasses feature enabled.");
    // Two things are wrong at once, the foreign set and the missing feature, and the set is the
    // one reported.
    std::string foreignMessage =
        CommandMessageOf(ValidateTimestampQuery(FromAPI(device), foreign, 0, insidePasses));
    EXPECT_NE(foreignMessage.find("cannot be used with"), std::string::npos) << foreignMessage;
}

TEST_F(PassRulesTest, PixelLocalStorageLayout) {
    WGPUDevice device =
        MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_PixelLocalStorageCoherent});
    if (device == nullptr) {
        GTEST_SKIP() << "the null adapter offers no pixel local storage";
    }
    // A texel of this format takes 4 bytes, exactly one slot.
    const wgpu::TextureFormat r32 = wgpu::TextureFormat::R32Uint;
    struct Case {
        uint64_t total;
        std::vector<StorageAttachmentPlacement> attachments;
        std::string message;
    };
    // In the first case the footprint [8, 12) just fits in 12. Offset 16 is not larger than the
    // maximum, so it gets as far as the footprint check, while offset 20 is stopped before it. An
    // empty declaration of size 0 is valid.
    const std::vector<Case> cases = {
        {12, {{8, r32}}, ""},
        {0, {}, ""},
        {16, {{4, r32}, {4, r32}}, "storageAttachments[1] and storageAttachment[0] conflict."},
        {16,
         {{16, r32}},
         "storageAttachments[0]'s footprint [16, 20) does not fit in the total size (16)."},
        {20, {}, "totalPixelLocalStorageSize (20) is larger than maxPixelLocalStorageSize (16)."},
        {6, {}, "totalPixelLocalStorageSize (6) is not a multiple of 4."},
        {16, {{2, r32}}, "storageAttachments[0].offset (2) is not a multiple of 4."},
        {16,
         {{20, r32}},
         "storageAttachments[0].offset (20) is larger than maxPixelLocalStorageSize (16)."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandMessageOf(ValidatePLSInfo(FromAPI(device), c.total, c.attachments)),
                  c.message);
    }
    // Size 0 without attachments is valid in itself, as the table shows, so the missing feature is
    // the only cause of the error.
    EXPECT_EQ(CommandMessageOf(ValidatePLSInfo(FromAPI(MakeDevice()), 0, {})),
              "Pixel Local Storage feature used without either of the pixel-local-storage-coherent "
              "or pixel-local-storage-non-coherent features enabled.");
}

TEST_F(PassRulesTest, ColorAttachmentBytesPerSample) {
    DeviceBase* device = FromAPI(MakeDevice());
    auto format = [&](wgpu::TextureFormat value) {
        // The expectation guards AcquireSuccess, which needs a successful result.
        ResultOrError<const Format*> result = device->GetInternalFormat(value);
        EXPECT_TRUE(result.IsSuccess());
        return result.AcquireSuccess();
    };
    const Format* rgba8 = format(wgpu::TextureFormat::RGBA8Unorm);
    const Format* rgba32 = format(wgpu::TextureFormat::RGBA32Float);
    const uint32_t limit = device->GetLimits().standard.maxColorAttachmentBytesPerSample;

    // Costs and alignments as the format table gives them.
    uint32_t total = rgba8->renderTargetPixelByteCost;
    // Rounds the running total up to the next format's component alignment before adding its cost:
    // a total of 6 with alignment 4 gives (6 + 3) / 4 * 4 = 8. The first format starts at 0 and
    // needs no rounding.
    total = (total + rgba32->renderTargetComponentAlignment - 1) /
                rgba32->renderTargetComponentAlignment * rgba32->renderTargetComponentAlignment +
            rgba32->renderTargetPixelByteCost;
    // Makes sure the two formats really fit, so that a changed limit or format cost fails here and
    // not in the check below.
    ASSERT_LE(total, limit);
    EXPECT_EQ(CommandMessageOf(ValidateColorAttachmentBytesPerSample(device, {rgba8, rgba32})), "");

    std::vector<const Format*> many(8, rgba32);
    // A plain product is right only while the cost is a multiple of the component alignment, so
    // that no padding falls between the attachments.
    const uint32_t manyTotal = 8 * rgba32->renderTargetPixelByteCost;
    ASSERT_GT(manyTotal, limit);
    // The hint depends on the adapter's limit, which may be higher than the limit the device was
    // created with.
    const uint32_t adapterLimit =
        device->GetAdapter()->GetLimits().standard.maxColorAttachmentBytesPerSample;
    // Each format in the list is followed by a space, the last one included, hence the trailing
    // space before the closing bracket.
    std::string expected = absl::StrFormat(
        "Total color attachment bytes per sample (%u) exceeds maximum (%u) with formats ([ %s]).",
        manyTotal, limit,
        "TextureFormat::RGBA32Float TextureFormat::RGBA32Float TextureFormat::RGBA32Float "
        "TextureFormat::RGBA32Float TextureFormat::RGBA32Float TextureFormat::RGBA32Float "
        "TextureFormat::RGBA32Float TextureFormat::RGBA32Float ");
    // Depending on the adapter the hint is a sentence or empty, so it is computed and not written
    // out.
    expected += HigherLimitHint("maxColorAttachmentBytesPerSample", manyTotal, adapterLimit);
    EXPECT_EQ(CommandMessageOf(ValidateColorAttachmentBytesPerSample(device, many)), expected);

    // 9000 is above what the adapter offers, so asking for a higher limit would not help and there
    // is no hint.
    EXPECT_EQ(HigherLimitHint("maxTextureDimension2D", 9000, 8192), "");
    // The hint begins with a space because it is appended directly to the end of another message.
    EXPECT_EQ(HigherLimitHint("maxTextureDimension2D", 8192, 16384),
              " This adapter supports a higher maxTextureDimension2D of 16384, which can be "
              "specified in requiredLimits when calling requestDevice(). Limits differ by "
              "hardware, so always check the adapter limits prior to requesting a higher limit.");
}

TEST(FinitenessTest, ColorsAndFloats) {
    // Negative zero and a denormal such as 1e-310 are finite and must pass.
    EXPECT_EQ(CommandMessageOf(ValidateColor("clearValue", {-0.0, 1e-310, 0.0, 1.0})), "");
    // Only alpha is infinite, which shows that the last channel is checked as well.
    EXPECT_EQ(CommandMessageOf(ValidateColor("color", {0.0, 0.0, 0.0, INFINITY})),
              "Color color ([Color r:0.000000, g:0.000000, b:0.000000, a:inf]) contains a NaN or "
              "Inf.");
    EXPECT_EQ(CommandMessageOf(ValidateFloat("minDepth", 0.5f)), "");
    EXPECT_EQ(CommandMessageOf(ValidateFloat("maxDepth", NAN)), "maxDepth (nan) is Nan or Inf.");
}

}  // namespace
}  // namespace velt::native
