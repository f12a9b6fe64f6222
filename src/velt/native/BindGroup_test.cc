// Bind groups through the C interface on the null backend: the validation
// messages against each binding kind, and what the binding-data block holds
// afterwards, external textures included.
#include "velt/native/BindGroup.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupTestHelpers.h"
#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/ExternalTexture.h"
#include "velt/native/Sampler.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {
namespace {

// Creates bind groups through the C API and checks both outcomes: the validation message when a
// descriptor is refused, and the data the group holds when it is accepted. A test builds a layout,
// then the resources, then calls MakeBindGroup, with a CaughtError where it wants to see the
// error. Group and Internal turn the returned handles into native objects, so that stored bindings
// can be read back by BindingIndex. Buffer rules run as a table of cases through one parameterized
// test, and external textures have their own fixture that can make them. Messages are compared
// word for word, so rewording one or reordering two checks fails here.
class BindGroupTest : public BindGroupTestBase {
  protected:
    static BindGroupBase* Group(WGPUBindGroup group) { return FromAPI(group); }
    // GetBindingIndex is asked of the internal layout, so tests come through here to turn a
    // binding number into the index that the group's getters take.
    static const BindGroupLayoutInternalBase* Internal(WGPUBindGroupLayout layout) {
        return FromAPI(layout)->GetInternalBindGroupLayout();
    }
};

// A buffer binding against a one-entry layout, and the error's first line.
struct BufferCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    WGPUBufferBindingType type;
    // Zero sets no minimum, and then the size is not checked against the layout when the group is
    // made.
    uint64_t minBindingSize;
    uint64_t bufferSize;
    WGPUBufferUsage usage;
    uint64_t offset;
    // WGPU_WHOLE_SIZE stands for everything from the offset to the end of the buffer.
    uint64_t size;
    const char* message;  // null: valid
};

class BufferBindingTest : public BindGroupTest, public ::testing::WithParamInterface<BufferCase> {};

// Validation stops at the first failure, so a case that breaks two rules shows which one is
// checked first. The case with offset 4 and size 6 breaks both the multiple-of-4 rule and the 256
// alignment, and must report the size.
TEST_P(BufferBindingTest, ChecksRangeAlignmentUsageAndLimitsInOrder) {
    const BufferCase& c = GetParam();
    WGPUBindGroupLayoutEntry entry = BufferEntry(0, c.type);
    entry.buffer.minBindingSize = c.minBindingSize;
    WGPUBindGroupLayout layout = MakeLayout({entry});
    WGPUBuffer buffer = MakeBuffer(c.bufferSize, c.usage);
    CaughtError error;
    MakeBindGroup(layout, {BufferBinding(0, buffer, c.offset, c.size)}, &error);
    // The CaughtError is passed for valid cases too, so an unexpected error shows up as a mismatch
    // with its full text printed.
    if (c.message == nullptr) {
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    } else {
        // Only the first line is compared, because the lines after it repeat the entry and layout
        // context, which has a test of its own.
        EXPECT_EQ(error.FirstLine(), c.message) << error.message;
    }
}

constexpr WGPUBufferUsage kUniform = WGPUBufferUsage_Uniform;
constexpr WGPUBufferUsage kStorage = WGPUBufferUsage_Storage;

// The numbers sit close to each rule's edge. Offset 256 of 1024 leaves 768 bytes and passes, while
// offset 256 of 256 leaves zero bytes and fails. Offset 257 of 256 has to be refused before a
// remaining size is computed, since 256 - 257 would wrap in uint64_t. Offset 512 and size 768 each
// fit in 1024 alone, but end at 1280. The last case is 65536 + 4 bytes, one 4-byte step over the
// uniform limit.
const BufferCase kBufferCases[] = {
    {"WholeRange", WGPUBufferBindingType_Uniform, 0, 1024, kUniform, 256, WGPU_WHOLE_SIZE, nullptr},
    {"WholeSizeFromTheEnd", WGPUBufferBindingType_Uniform, 0, 256, kUniform, 256, WGPU_WHOLE_SIZE,
     "Binding size for [Buffer (unlabeled)] is zero."},
    {"OffsetPastTheEnd", WGPUBufferBindingType_Uniform, 0, 256, kUniform, 257, WGPU_WHOLE_SIZE,
     "Binding offset (257) is larger than the size (256) of [Buffer (unlabeled)]."},
    {"SizeLargerThanBuffer", WGPUBufferBindingType_Uniform, 0, 1024, kUniform, 0, 2048,
     "Binding size (2048) is larger than the size (1024) of [Buffer (unlabeled)]."},
    {"RangePastTheEnd", WGPUBufferBindingType_Uniform, 0, 1024, kUniform, 512, 768,
     "Binding range (offset: 512, size: 768) doesn't fit in the size (1024) of [Buffer "
     "(unlabeled)]."},
    {"StorageSizeNotMultipleOf4BeforeAlignment", WGPUBufferBindingType_Storage, 0, 1024, kStorage,
     4, 6,
     "Binding size (6) of [Buffer (unlabeled)] isn't a multiple of 4 when binding type is "
     "(BufferBindingType::Storage)."},
    {"StorageOffsetUnaligned", WGPUBufferBindingType_Storage, 0, 1024, kStorage, 4, 64,
     "Offset (4) of [Buffer (unlabeled)] does not satisfy the minimum BufferBindingType::Storage "
     "alignment (256)."},
    {"UsageMismatch", WGPUBufferBindingType_Uniform, 0, 1024, kStorage, 0, WGPU_WHOLE_SIZE,
     "Binding usage (BufferUsage::Storage) of [Buffer (unlabeled)] doesn't match expected usage "
     "(BufferUsage::Uniform)."},
    {"BelowMinimumSize", WGPUBufferBindingType_ReadOnlyStorage, 64, 1024, kStorage, 0, 32,
     "Binding size (32) of [Buffer (unlabeled)] is smaller than the minimum binding size (64)."},
    {"UniformAboveLimit", WGPUBufferBindingType_Uniform, 0, 65540, kUniform, 0, WGPU_WHOLE_SIZE,
     "Binding size (65540) of [Buffer (unlabeled)] is larger than the maximum uniform buffer "
     "binding size (65536)."},
};

// The empty prefix leaves test names that begin with BufferBindingTest, and the generator below
// ends them with the case name in place of a number.
INSTANTIATE_TEST_SUITE_P(,
                         BufferBindingTest,
                         ::testing::ValuesIn(kBufferCases),
                         [](const ::testing::TestParamInfo<BufferCase>& info) {
                             return std::string(info.param.name);
                         });

// Pins the whole message, context lines included. They run from the innermost step, the entry, out
// to the CreateBindGroup call. The binding gives no size, so it takes the rest of the buffer: 256
// - 256 = 0 bytes.
TEST_F(BindGroupTest, BufferErrorNamesTheEntryAndItsLayout) {
    WGPUBindGroupLayout layout = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform)});
    WGPUBuffer buffer = MakeBuffer(256, kUniform);
    CaughtError error;
    MakeBindGroup(layout, {BufferBinding(0, buffer, 256)}, &error);
    EXPECT_EQ(error.message,
              "Binding size for [Buffer (unlabeled)] is zero.\n"
              " - While validating entries[0] as a Buffer.\n"
              "Expected entry layout: {type: BufferBindingType::Uniform, minBindingSize: 0, "
              "hasDynamicOffset: 0}\n"
              " - While validating [BindGroupDescriptor] against [BindGroupLayout (unlabeled)]\n"
              " - While calling [Device].CreateBindGroup([BindGroupDescriptor]).\n");
}

// Numbers 0 and 3 leave a gap, so a binding number can't be mistaken for a position in the entry
// list. The three failing calls get past one check after another: first a wrong count, then the
// right count with an unknown number, then known numbers with one used twice.
TEST_F(BindGroupTest, EntriesMatchTheLayoutByBindingNumber) {
    WGPUBindGroupLayout layout = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform),
                                             BufferEntry(3, WGPUBufferBindingType_Uniform)});
    WGPUBuffer buffer = MakeBuffer(256, kUniform);
    const std::string expected =
        "[{ binding: 0, visibility: ShaderStage::Fragment, buffer: {type: "
        "BufferBindingType::Uniform, minBindingSize: 0, hasDynamicOffset: 0} }, { binding: 3, "
        "visibility: ShaderStage::Fragment, buffer: {type: BufferBindingType::Uniform, "
        "minBindingSize: 0, hasDynamicOffset: 0} }]";

    CaughtError error;
    MakeBindGroup(layout, {BufferBinding(0, buffer)}, &error);
    // This error has a second line with the expected layout, so FirstLine would drop part of it.
    // Cutting at the first context line, which starts with " - ", keeps both.
    EXPECT_EQ(error.message.substr(0, error.message.find("\n - ")),
              "Number of entries (1) did not match the expected number of entries (2) for "
              "[BindGroupLayoutInternal (unlabeled)].\nExpected layout: " +
                  expected);
    MakeBindGroup(layout, {BufferBinding(0, buffer), BufferBinding(2, buffer)}, &error);
    EXPECT_EQ(error.message.substr(0, error.message.find("\n - ")),
              "In entries[1], binding index 2 not present in the bind group layout.\nExpected "
              "layout: " +
                  expected);
    // Two entries for a two-entry layout pass the count check, so the repeat itself has to be
    // caught. Without that, binding 0 would go unfilled.
    MakeBindGroup(layout, {BufferBinding(3, buffer), BufferBinding(3, buffer)}, &error);
    EXPECT_EQ(error.FirstLine(), "In entries[1], binding index 3 already used by a previous entry");
    // Reverse order is as good as forward order.
    MakeBindGroup(layout, {BufferBinding(3, buffer), BufferBinding(0, buffer)});
}

TEST_F(BindGroupTest, LayoutsBeyond186BindingsTrackEveryUsedIndex) {
    // Bindings visible to no stage escape the per-stage limits, so a layout
    // may hold more of them than the per-stage caps add up to.
    std::vector<WGPUBindGroupLayoutEntry> layoutEntries;
    std::vector<WGPUBindGroupEntry> entries;
    WGPUBuffer buffer = MakeBuffer(256, kUniform);
    // All 200 entries share one buffer, as a buffer may be bound more than once in a group; only
    // binding numbers must differ.
    for (uint32_t i = 0; i < 200; ++i) {
        layoutEntries.push_back(
            BufferEntry(i, WGPUBufferBindingType_Uniform, false, WGPUShaderStage_None));
        entries.push_back(BufferBinding(i, buffer));
    }
    WGPUBindGroupLayout layout = MakeLayout(layoutEntries);
    MakeBindGroup(layout, entries);
    // Entry 190 already uses binding 190, and the count stays at 200, so only the duplicate check
    // can refuse this list. Both the number and the entry lie beyond 186, where the used-index
    // tracking must still work.
    entries[199] = BufferBinding(190, buffer);
    CaughtError error;
    MakeBindGroup(layout, entries, &error);
    EXPECT_EQ(error.FirstLine(),
              "In entries[199], binding index 190 already used by a previous entry");
}

// One single-sampled 2D RGBA8Unorm view is set against layouts that each disagree with it in one
// respect: sample type, dimension, then sample count. The matching layout at the end accepts the
// same view, which shows that the view itself was not at fault.
TEST_F(BindGroupTest, SampledTextureRules) {
    WGPUBindGroupLayout uintLayout = MakeLayout({TextureEntry(0, WGPUTextureSampleType_Uint)});
    WGPUTextureView view = MakeView2D(16, 16);
    CaughtError error;
    MakeBindGroup(uintLayout, {ViewBinding(0, view)}, &error);
    // The search text ends in "[" so that it skips the "While validating entries[0]" line, which
    // belongs to the expected text, and stops at the line naming the descriptor.
    EXPECT_EQ(error.message.substr(0, error.message.find("\n - While validating [")),
              "None of the supported sample types (Float|UnfilterableFloat) of [Texture "
              "(unlabeled 16x16 px, TextureFormat::RGBA8Unorm)] match the expected sample types "
              "(Uint).\n"
              " - While validating entries[0] as a Sampled Texture.\n"
              "Expected entry layout: {sampleType: TextureSampleType::Uint, viewDimension: 2, "
              "multisampled: 0}");

    WGPUBindGroupLayout arrayLayout = MakeLayout(
        {TextureEntry(0, WGPUTextureSampleType_Float, WGPUTextureViewDimension_2DArray)});
    MakeBindGroup(arrayLayout, {ViewBinding(0, view)}, &error);
    EXPECT_EQ(error.FirstLine(),
              "Dimension (TextureViewDimension::e2D) of [TextureView of Texture (unlabeled 16x16 "
              "px, TextureFormat::RGBA8Unorm)] doesn't match the expected dimension "
              "(TextureViewDimension::e2DArray).");

    // UnfilterableFloat is used because WebGPU does not allow a multisampled binding with the
    // filterable Float type. RGBA8Unorm supports it and the dimension matches too, which leaves
    // the sample count as the only mismatch.
    WGPUBindGroupLayout multisampledLayout = MakeLayout({TextureEntry(
        0, WGPUTextureSampleType_UnfilterableFloat, WGPUTextureViewDimension_2D, true)});
    MakeBindGroup(multisampledLayout, {ViewBinding(0, view)}, &error);
    EXPECT_EQ(error.FirstLine(),
              "Sample count (1) of [Texture (unlabeled 16x16 px, TextureFormat::RGBA8Unorm)] "
              "doesn't match expectation (multisampled: 1).");

    WGPUBindGroupLayout floatLayout = MakeLayout({TextureEntry(0)});
    MakeBindGroup(floatLayout, {ViewBinding(0, view)});
    // A valid view plus a buffer: an entry must carry exactly the one resource its layout kind
    // calls for, even if the right one is among those set.
    WGPUBindGroupEntry both = ViewBinding(0, view);
    both.buffer = MakeBuffer(16, kUniform);
    MakeBindGroup(floatLayout, {both}, &error);
    EXPECT_EQ(error.FirstLine(), "Expected only textureView to be set for binding entry.");
}

// The first sampler both filters linearly and compares, so it breaks two rules of a non-filtering
// binding. The filtering message must win, which fixes the order of the two checks.
TEST_F(BindGroupTest, SamplerFilteringIsCheckedBeforeComparison) {
    WGPUBindGroupLayoutEntry entry = Entry(0, WGPUShaderStage_Fragment);
    entry.sampler.type = WGPUSamplerBindingType_NonFiltering;
    WGPUBindGroupLayout nonFiltering = MakeLayout({entry});
    // The same entry struct is changed and used again, after the non-filtering layout has been
    // created from it.
    entry.sampler.type = WGPUSamplerBindingType_Comparison;
    WGPUBindGroupLayout comparison = MakeLayout({entry});

    WGPUSamplerDescriptor linearCompare = {};
    linearCompare.magFilter = WGPUFilterMode_Linear;
    linearCompare.compare = WGPUCompareFunction_Less;
    // The samplers are built directly as native objects, not through the device. The Ref takes
    // over the initial reference, so it has to outlive the raw handles put into the binding below.
    Ref<SamplerBase> sampler = AcquireRef(new SamplerBase(FromAPI(mDevice), &linearCompare));
    WGPUSamplerDescriptor plain = {};
    Ref<SamplerBase> plainSampler = AcquireRef(new SamplerBase(FromAPI(mDevice), &plain));

    WGPUBindGroupEntry binding = {};
    binding.binding = 0;
    // The struct starts zeroed, which would mean a size of 0 and not the API's default of the
    // whole size.
    binding.size = WGPU_WHOLE_SIZE;
    binding.sampler = ToAPI(sampler.Get());
    CaughtError error;
    MakeBindGroup(nonFiltering, {binding}, &error);
    EXPECT_EQ(error.FirstLine(),
              "Filtering sampler [Sampler (unlabeled)] is incompatible with non-filtering sampler "
              "binding.");
    binding.sampler = ToAPI(plainSampler.Get());
    MakeBindGroup(comparison, {binding}, &error);
    EXPECT_EQ(error.FirstLine(),
              "Non-comparison sampler [Sampler (unlabeled)] is incompatible with comparison "
              "sampler binding.");
    WGPUBindGroup group = MakeBindGroup(nonFiltering, {binding});
    // The layout has one binding, so its BindingIndex can only be 0 and needs no lookup.
    EXPECT_EQ(Group(group)->GetBindingAsSampler(0), plainSampler.Get());
}

// The entries are listed in reverse to show that data is stored by layout binding, not by list
// position. Binding 1 asks for at least 16 bytes and gets 32, so its size is settled at creation.
// Binding 0 sets no minimum, so its 1024 - 256 = 768 bytes are kept as an unverified size.
TEST_F(BindGroupTest, BufferDataAndUnverifiedSizes) {
    WGPUBindGroupLayoutEntry sized = BufferEntry(1, WGPUBufferBindingType_Storage);
    sized.buffer.minBindingSize = 16;
    WGPUBindGroupLayout layout = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform), sized});
    WGPUBuffer uniform = MakeBuffer(1024, kUniform);
    WGPUBuffer storage = MakeBuffer(64, kStorage);
    WGPUBindGroup group =
        MakeBindGroup(layout, {BufferBinding(1, storage, 0, 32), BufferBinding(0, uniform, 256)});
    const BindGroupBase* bindGroup = Group(group);
    const BindGroupLayoutInternalBase* internal = Internal(layout);

    // The qualified name means the native struct; plain BufferBinding in these tests is the helper
    // that builds an entry.
    native::BufferBinding bound =
        bindGroup->GetBindingAsBufferBinding(internal->GetBindingIndex(0));
    EXPECT_EQ(bound.buffer, FromAPI(uniform));
    EXPECT_EQ(bound.offset, 256u);
    EXPECT_EQ(bound.size, 768u);
    // An ASSERT, since the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ(bindGroup->GetUnverifiedBufferSizeCount(), 1u);
    EXPECT_EQ(bindGroup->GetUnverifiedBufferSizes()[0], 768u);
    // The callback gets two numbers: the binding's index in the layout and its packed position
    // among the unverified sizes. With one such buffer the packed position is 0, matching element
    // 0 of GetUnverifiedBufferSizes.
    std::vector<std::pair<BindingIndex, uint32_t>> calls;
    bindGroup->ForEachUnverifiedBufferBindingIndex(
        [&](BindingIndex index, uint32_t packed) { calls.emplace_back(index, packed); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, internal->GetBindingIndex(0));
    EXPECT_EQ(calls[0].second, 0u);
}

class ExternalBindingTest : public BindGroupTest {
  protected:
    // Makes a single-plane external texture of 16x16 from the given view. One array of zeros
    // serves all three parameter pointers, as no test reads these values back. The handle is also
    // kept in mExternalTextures, and the tests do not release it themselves.
    WGPUExternalTexture MakeExternalTexture(WGPUTextureView plane0) {
        static constexpr float kZeros[12] = {};
        WGPUExternalTextureDescriptor descriptor = {};
        descriptor.plane0 = plane0;
        descriptor.cropSize = {16, 16};
        descriptor.apparentSize = {16, 16};
        descriptor.srcTransferFunctionParameters = kZeros;
        descriptor.dstTransferFunctionParameters = kZeros;
        descriptor.gamutConversionMatrix = kZeros;
        descriptor.rotation = WGPUExternalTextureRotation_Rotate0Degrees;
        WGPUExternalTexture texture = Procs().deviceCreateExternalTexture(mDevice, &descriptor);
        mExternalTextures.push_back(texture);
        return texture;
    }
};

// One external entry in the layout becomes three bindings: number 2 keeps plane 0, while plane 1
// and the parameter buffer are found under 1000 and 1001. The group must fill all three from the
// external texture and also hold the texture itself in its list of bound external textures.
TEST_F(ExternalBindingTest, ExternalTextureFillsItsThreeBindings) {
    WGPUBindGroupLayout layout = MakeLayout({ExternalEntry(2)});
    WGPUExternalTexture external = MakeExternalTexture(MakeView2D(16, 16));
    WGPUExternalTextureBindingEntry chained = {};
    chained.chain.sType = WGPUSType_ExternalTextureBindingEntry;
    chained.externalTexture = external;
    WGPUBindGroupEntry entry = {};
    // An external texture has no member of its own in the entry; it travels in a chained struct,
    // recognized by its sType. The chained struct must live until the call returns.
    entry.nextInChain = &chained.chain;
    entry.binding = 2;
    entry.size = WGPU_WHOLE_SIZE;
    WGPUBindGroup group = MakeBindGroup(layout, {entry});

    const BindGroupBase* bindGroup = Group(group);
    const BindGroupLayoutInternalBase* internal = Internal(layout);
    const ExternalTextureBase* texture = FromAPI(external);
    ASSERT_EQ(bindGroup->GetBoundExternalTextures().size(), 1u);
    EXPECT_EQ(bindGroup->GetBoundExternalTextures()[0].Get(), texture);
    EXPECT_EQ(bindGroup->GetBindingAsTextureView(internal->GetBindingIndex(2)),
              texture->GetTextureViews()[0].Get());
    // The texture was made with plane 0 only, yet its second view is still what fills the plane 1
    // binding.
    EXPECT_EQ(bindGroup->GetBindingAsTextureView(internal->GetBindingIndex(1000)),
              texture->GetTextureViews()[1].Get());
    native::BufferBinding params =
        bindGroup->GetBindingAsBufferBinding(internal->GetBindingIndex(1001));
    EXPECT_EQ(params.buffer, texture->GetParamsBuffer());
    EXPECT_EQ(params.offset, 0u);
    EXPECT_EQ(params.size, 272u);

    // A view beside the external texture is one member too many.
    WGPUBindGroupEntry both = entry;
    both.textureView = MakeView2D(16, 16);
    CaughtError error;
    MakeBindGroup(layout, {both}, &error);
    EXPECT_EQ(error.FirstLine(), "Expected only external texture to be set for binding entry.");
}

// A plain view supplies only plane 0 of an external binding. The plane 1 slot gets a placeholder
// view, the same one for both groups here, and the parameters come from a buffer made for simple
// views and not from an external texture.
TEST_F(ExternalBindingTest, PlainViewGetsPlaceholderAndItsOwnParameters) {
    WGPUBindGroupLayout layout = MakeLayout({ExternalEntry(0)});
    WGPUTextureView view = MakeView2D(8, 4);
    WGPUBindGroup first = MakeBindGroup(layout, {ViewBinding(0, view)});
    WGPUBindGroup second = MakeBindGroup(layout, {ViewBinding(0, view)});
    const BindGroupLayoutInternalBase* internal = Internal(layout);
    const BindingIndex plane1 = internal->GetBindingIndex(1000);
    const BindingIndex paramsIndex = internal->GetBindingIndex(1001);

    TextureViewBase* placeholder = Group(first)->GetBindingAsTextureView(plane1);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder, Group(second)->GetBindingAsTextureView(plane1));
    EXPECT_EQ(placeholder->GetLabel(), "Velt_External_Texture_Placeholder_Texture_View");
    EXPECT_EQ(placeholder->GetTexture()->GetLabel(), "Velt_External_Texture_Placeholder_Texture");
    EXPECT_EQ(Group(first)->GetBindingAsTextureView(internal->GetBindingIndex(0)), FromAPI(view));

    native::BufferBinding params = Group(first)->GetBindingAsBufferBinding(paramsIndex);
    EXPECT_EQ(params.buffer->GetLabel(), "Velt_Simple_Texture_View_Params_Buffer");
    EXPECT_EQ(params.offset, 0u);
    EXPECT_EQ(params.size, 272u);
    // Must come before the mapped bytes are read, as the parameter data may still be waiting in
    // pending copies.
    FlushPendingCopies();
    const auto* bytes = static_cast<const uint8_t*>(params.buffer->GetMappedPointer());
    uint32_t numPlanes = 0;
    uint32_t conversionOnly = 0;
    // memcpy reads the fields from raw bytes without alignment or aliasing trouble. The plane
    // count lies at byte 0, the conversion flag at byte 4 and the sample transform at byte 176, so
    // a change in the parameter struct's layout has to be matched here.
    std::memcpy(&numPlanes, bytes, 4);
    std::memcpy(&conversionOnly, bytes + 4, 4);
    EXPECT_EQ(numPlanes, 1u);
    EXPECT_EQ(conversionOnly, 1u);
    // The whole 8x4 view is the crop: the sample transform is the identity.
    float sample[6];
    std::memcpy(sample, bytes + 176, sizeof(sample));
    // The six floats are a 2D transform stored as three columns of two: elements 0 and 3 are the
    // scale, 4 and 5 the translation.
    EXPECT_EQ(sample[0], 1.0f);
    EXPECT_EQ(sample[3], 1.0f);
    EXPECT_EQ(sample[4], 0.0f);
    EXPECT_EQ(sample[5], 0.0f);
}

// An sRGB view differs from an accepted one only in its format, so it reaches the format check and
// fails there. The context calls the entry a TextureView and prints the internal layout, unlike
// the other kinds, which print the entry's own fields.
TEST_F(ExternalBindingTest, PlainViewMustLookLikeAnExternalTexture) {
    WGPUBindGroupLayout layout = MakeLayout({ExternalEntry(0)});
    CaughtError error;
    MakeBindGroup(layout, {ViewBinding(0, MakeView2D(16, 16, WGPUTextureFormat_RGBA8UnormSrgb))},
                  &error);
    EXPECT_EQ(error.message.substr(0, error.message.find("\n - While validating [")),
              "[TextureView of Texture (unlabeled 16x16 px, TextureFormat::RGBA8UnormSrgb)] format "
              "(TextureFormat::RGBA8UnormSrgb) is not TextureFormat::RGBA8Unorm, "
              "TextureFormat::BGRA8Unorm, or TextureFormat::RGBA16Float.\n"
              " - While validating entries[0] as a TextureView.\n"
              "Expected entry layout: [BindGroupLayoutInternal (unlabeled)]");
}

}  // namespace
}  // namespace velt::native
