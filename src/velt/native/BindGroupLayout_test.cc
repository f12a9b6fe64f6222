// Bind group layouts through the C interface on the null backend: binding
// order, counts, external-texture expansion, the shared internal layouts
// and the validation messages.
#include "velt/native/BindGroupLayout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BindGroupTestHelpers.h"
#include "velt/native/Device.h"

namespace velt::native {
namespace {

// Layouts are built from plain entry structs through MakeLayout, and Internal then steps from the
// API object to the internal layout, where the tests read binding indices, counts and byte sizes.
// Failing descriptors take the same route with a CaughtError, whose text is compared with the
// expected message. A table drives the validation suite, one descriptor per case. Each layout
// stays in the fixture's list until TearDown, so internal pointers can be compared within a test;
// a test that releases a layout early must also take it off that list.
class BindGroupLayoutTest : public BindGroupTestBase {
  protected:
    // Gives back a plain pointer without a reference for the caller, so it must be read while the
    // API layout is still held.
    static BindGroupLayoutInternalBase* Internal(WGPUBindGroupLayout layout) {
        return FromAPI(layout)->GetInternalBindGroupLayout();
    }
};

// The sort goes by class first and by binding number within a class. Dynamic buffers 5 and 1
// become indices 0 and 1 in the order 1, 5; plain buffer 3 follows at index 2, and texture 0 comes
// last at index 3 although its number is the lowest.
TEST_F(BindGroupLayoutTest, DynamicBuffersFirstThenOtherBuffersThenTextures) {
    WGPUBindGroupLayout layout = MakeLayout({
        BufferEntry(5, WGPUBufferBindingType_Uniform, /*dynamic=*/true),
        BufferEntry(1, WGPUBufferBindingType_Storage, /*dynamic=*/true),
        TextureEntry(0),
        BufferEntry(3, WGPUBufferBindingType_Uniform),
    });
    const BindGroupLayoutInternalBase* internal = Internal(layout);
    EXPECT_EQ(internal->GetBindingIndex(1), 0u);
    EXPECT_EQ(internal->GetBindingIndex(5), 1u);
    EXPECT_EQ(internal->GetBindingIndex(3), 2u);
    EXPECT_EQ(internal->GetBindingIndex(0), 3u);
    EXPECT_EQ(internal->GetDynamicBufferCount(), 2u);
    EXPECT_EQ(internal->GetBufferCount(), 3u);
    // The argument is a sorted index, not a binding number: index 0 is binding 1, the storage
    // buffer, and index 1 is binding 5, the uniform one.
    EXPECT_TRUE(internal->IsStorageBufferBinding(0));
    EXPECT_FALSE(internal->IsStorageBufferBinding(1));
}

// Each binding number is chosen to disagree with the expected place: sampler 9 goes first and
// storage texture 1 last. A sort by number alone would give 0, 1, 7, 9 and fail.
TEST_F(BindGroupLayoutTest, KindOrderAndMultisampledAfterSingleSampled) {
    WGPUBindGroupLayout layout = MakeLayout({
        TextureEntry(0, WGPUTextureSampleType_UnfilterableFloat, WGPUTextureViewDimension_2D,
                     /*multisampled=*/true),
        StorageTextureEntry(1, WGPUStorageTextureAccess_WriteOnly, WGPUTextureFormat_RGBA8Unorm,
                            WGPUTextureViewDimension_2D, WGPUShaderStage_Compute),
        TextureEntry(7),
        [] {
            // Built inline because the fixture has no sampler helper; setting the sampler type is
            // what makes this a sampler entry.
            WGPUBindGroupLayoutEntry sampler = Entry(9, WGPUShaderStage_Fragment);
            sampler.sampler.type = WGPUSamplerBindingType_Filtering;
            return sampler;
        }(),
    });
    const BindGroupLayoutInternalBase* internal = Internal(layout);
    EXPECT_EQ(internal->GetBindingIndex(9), 0u);  // sampler
    EXPECT_EQ(internal->GetBindingIndex(7), 1u);  // single-sampled texture
    EXPECT_EQ(internal->GetBindingIndex(0), 2u);  // multisampled texture
    EXPECT_EQ(internal->GetBindingIndex(1), 3u);  // storage texture
}

// Entry order must affect neither the cached internal layout nor a freshly computed hash. If it
// did, equal layouts would miss each other in the cache and groups made for one would not match
// the other.
TEST_F(BindGroupLayoutTest, DescriptorOrderDoesNotChangeTheLayout) {
    std::vector<WGPUBindGroupLayoutEntry> entries = {
        BufferEntry(2, WGPUBufferBindingType_Uniform),
        TextureEntry(4),
        BufferEntry(0, WGPUBufferBindingType_ReadOnlyStorage, /*dynamic=*/true),
        StorageTextureEntry(6, WGPUStorageTextureAccess_ReadOnly, WGPUTextureFormat_R32Float,
                            WGPUTextureViewDimension_2D, WGPUShaderStage_Vertex),
    };
    WGPUBindGroupLayout forward = MakeLayout(entries, nullptr, "forward");
    std::vector<WGPUBindGroupLayoutEntry> reversed(entries.rbegin(), entries.rend());
    WGPUBindGroupLayout backward = MakeLayout(reversed, nullptr, "backward");

    // Two API objects with their own labels share one internal layout.
    EXPECT_NE(forward, backward);
    EXPECT_EQ(FromAPI(forward)->GetLabel(), "forward");
    EXPECT_EQ(FromAPI(backward)->GetLabel(), "backward");
    // Pointer equality shows that the second creation found the first internal layout. Labels
    // therefore have to live on the API object, since the internal one is shared by both.
    EXPECT_EQ(Internal(forward), Internal(backward));
    EXPECT_TRUE(FromAPI(forward)->IsLayoutEqual(FromAPI(backward)));

    // Built independently (no cache), the two orders still agree.
    WGPUBindGroupLayoutDescriptor a = {};
    a.entryCount = entries.size();
    a.entries = entries.data();
    // The copy keeps the entry count and the empty chain, so the order of the entries is the only
    // difference between the two descriptors.
    WGPUBindGroupLayoutDescriptor b = a;
    b.entries = reversed.data();
    DeviceBase* device = FromAPI(mDevice);
    // Constructing the object directly goes around the device's lookup, so equal content gives two
    // separate objects and IsLayoutEqual has to compare their content.
    Ref<BindGroupLayoutInternalBase> first = AcquireRef(
        new BindGroupLayoutInternalBase(device, &a, BindGroupLayoutInternalBase::kUntracked));
    Ref<BindGroupLayoutInternalBase> second = AcquireRef(
        new BindGroupLayoutInternalBase(device, &b, BindGroupLayoutInternalBase::kUntracked));
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_TRUE(first->IsLayoutEqual(second.Get()));
    EXPECT_EQ(first->ComputeContentHash(), second->ComputeContentHash());
    // Ties the hash computed on demand to the one stored in the cached layout. Lookup relies on
    // both giving the same value for the same content.
    EXPECT_EQ(first->ComputeContentHash(), Internal(forward)->GetContentHash());
}

// Buffer type and minimum size are both part of a layout's identity. All three layouts are still
// held when compared, so differing pointers mean separate cache entries and not an address that
// was reused.
TEST_F(BindGroupLayoutTest, DifferentLayoutsGetDifferentInternalLayouts) {
    WGPUBindGroupLayout uniform = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform)});
    WGPUBindGroupLayout storage = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Storage)});
    WGPUBindGroupLayout minSize = MakeLayout({[] {
        WGPUBindGroupLayoutEntry entry = BufferEntry(0, WGPUBufferBindingType_Uniform);
        entry.buffer.minBindingSize = 16;
        return entry;
    }()});
    EXPECT_NE(Internal(uniform), Internal(storage));
    EXPECT_NE(Internal(uniform), Internal(minSize));
    EXPECT_FALSE(FromAPI(uniform)->IsLayoutEqual(FromAPI(storage)));
}

TEST_F(BindGroupLayoutTest, ReleasedInternalLayoutLeavesTheCache) {
    WGPUBindGroupLayout first = MakeLayout({TextureEntry(0)});
    // Read before the release, because the internal layout may be destroyed along with its last
    // API object.
    const uint64_t hash = Internal(first)->GetContentHash();
    Procs().bindGroupLayoutRelease(first);
    // Drops the handle just released so that TearDown does not release it a second time. Clearing
    // the whole list is fine here because it holds only this one layout.
    mLayouts.clear();
    // The weak entry is gone: a new equal layout is built again, and equal.
    WGPUBindGroupLayout second = MakeLayout({TextureEntry(0)});
    EXPECT_EQ(Internal(second)->GetContentHash(), hash);
    EXPECT_EQ(Internal(second)->GetBindingCount(), 1u);
}

// Each external texture becomes three bindings, so two entries give 2 unexpanded and 6 expanded.
// Plane 0 keeps the entry's own number, while plane 1 and the parameters take new ones from 1000
// up, in descriptor order: entry 4 gets 1000 and 1001, then entry 2 gets 1002 and 1003. Caller
// numbers stop at 999, so the two ranges cannot meet.
TEST_F(BindGroupLayoutTest, ExternalTextureExpandsToTwoTexturesAndAUniformBuffer) {
    WGPUBindGroupLayout layout = MakeLayout({ExternalEntry(4), ExternalEntry(2)});
    const BindGroupLayoutInternalBase* internal = Internal(layout);
    EXPECT_EQ(internal->GetUnexpandedBindingCount(), 2u);
    EXPECT_EQ(internal->GetBindingCount(), 6u);

    const auto& expansions = internal->GetExternalTextureBindingExpansionMap();
    // A fatal check, since at() below would throw if an expansion were absent.
    ASSERT_EQ(expansions.size(), 2u);
    EXPECT_EQ(expansions.at(4).plane0, 4u);
    EXPECT_EQ(expansions.at(4).plane1, 1000u);
    EXPECT_EQ(expansions.at(4).params, 1001u);
    EXPECT_EQ(expansions.at(2).plane1, 1002u);
    EXPECT_EQ(expansions.at(2).params, 1003u);

    // Binding info is looked up by sorted index, so the number 1001 has to go through
    // GetBindingIndex first.
    const BindingInfo& params = internal->GetBindingInfo(internal->GetBindingIndex(1001));
    ASSERT_TRUE(std::holds_alternative<BufferBindingInfo>(params.bindingLayout));
    EXPECT_EQ(std::get<BufferBindingInfo>(params.bindingLayout).type,
              wgpu::BufferBindingType::Uniform);
    EXPECT_EQ(std::get<BufferBindingInfo>(params.bindingLayout).minBindingSize, 0u);
    const BindingInfo& plane1 = internal->GetBindingInfo(internal->GetBindingIndex(1000));
    ASSERT_TRUE(std::holds_alternative<TextureBindingInfo>(plane1.bindingLayout));
    EXPECT_EQ(std::get<TextureBindingInfo>(plane1.bindingLayout).sampleType,
              wgpu::TextureSampleType::Float);

    const PerStageBindingCounts& fragment =
        internal->GetBindingCounts().perStage[static_cast<uint32_t>(SingleShaderStage::Fragment)];
    // Counts follow the weight of an external texture, not the bindings it expands to: each one
    // costs 4 sampled textures, 1 sampler and 1 uniform buffer. Two give 8, 2 and 2, though only
    // four texture bindings exist.
    EXPECT_EQ(fragment.sampledTextureCount, 8u);
    EXPECT_EQ(fragment.samplerCount, 2u);
    EXPECT_EQ(fragment.uniformBufferCount, 2u);
    EXPECT_EQ(fragment.externalTextureCount, 0u);
    // Two 16-byte buffer ranges, six references, two unverified sizes.
    EXPECT_EQ(internal->GetBindingDataSize(), 2u * 16 + 6u * 8 + 2u * 8);
}

TEST_F(BindGroupLayoutTest, EmptyLayoutAndBindingDataPointers) {
    // With no entries, each of the three regions of binding data has zero length.
    WGPUBindGroupLayout empty = MakeLayout({});
    EXPECT_TRUE(FromAPI(empty)->IsEmpty());
    EXPECT_EQ(Internal(empty)->GetBindingDataSize(), 0u);
    EXPECT_EQ(Internal(empty)->EntriesToString(), "[]");

    WGPUBindGroupLayoutEntry sized = BufferEntry(1, WGPUBufferBindingType_Storage);
    sized.buffer.minBindingSize = 16;
    WGPUBindGroupLayout layout =
        MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform), sized, TextureEntry(2)});
    const BindGroupLayoutInternalBase* internal = Internal(layout);
    // Only binding 0 counts: its minimum size is 0, while binding 1 declares 16 and so needs no
    // size slot.
    EXPECT_EQ(internal->GetUnverifiedBufferCount(), 1u);
    // Only addresses inside the block are compared, so it is left unfilled. The alignment suits
    // the 8-byte values the regions are laid out for.
    alignas(8) char block[64];
    BindingDataPointers pointers = internal->ComputeBindingDataPointers(block);
    EXPECT_EQ(reinterpret_cast<char*>(pointers.bufferData), block);
    // Two buffers at 16 bytes put the references at offset 32. Three references at 8 bytes put the
    // sizes at 32 + 24 = 56, and one 8-byte size ends the block at 64.
    EXPECT_EQ(reinterpret_cast<char*>(pointers.bindings), block + 32);
    EXPECT_EQ(reinterpret_cast<char*>(pointers.unverifiedBufferSizes), block + 56);
    EXPECT_EQ(internal->GetBindingDataSize(), 64u);
}

// A failed creation still returns an object, which keeps its label and holds no bindings. It goes
// into the fixture's list and is released like a valid layout.
TEST_F(BindGroupLayoutTest, ErrorLayoutIsEmptyAndInvalid) {
    CaughtError error;
    WGPUBindGroupLayout layout = MakeLayout({Entry(0, WGPUShaderStage_Fragment)}, &error, "bad");
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    EXPECT_TRUE(FromAPI(layout)->IsError());
    EXPECT_TRUE(FromAPI(layout)->IsEmpty());
    EXPECT_EQ(FromAPI(layout)->GetLabel(), "bad");
}

// One mutation of a valid descriptor and the error's first line.
struct LayoutCase {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    std::vector<WGPUBindGroupLayoutEntry> entries;
    const char* message;  // null: valid
};

class BindGroupLayoutValidationTest : public BindGroupLayoutTest,
                                      public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BindGroupLayoutValidationTest, ReportsTheRuleThatFails) {
    const LayoutCase& c = GetParam();
    CaughtError error;
    // Passing the error out stops MakeLayout from expecting success itself, so the verdict rests
    // with the checks below.
    MakeLayout(c.entries, &error);
    if (c.message == nullptr) {
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    } else {
        EXPECT_EQ(error.type, WGPUErrorType_Validation);
        EXPECT_EQ(error.FirstLine(), c.message) << error.message;
    }
}

// Numbers run from 0 to count - 1 and each texture is visible to Fragment only, so the whole count
// falls on one stage's limit.
std::vector<WGPUBindGroupLayoutEntry> ManySampledTextures(uint32_t count) {
    std::vector<WGPUBindGroupLayoutEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        entries.push_back(BindGroupTestBase::TextureEntry(i));
    }
    return entries;
}

std::vector<WGPUBindGroupLayoutEntry> ManyDynamicUniforms(uint32_t count) {
    std::vector<WGPUBindGroupLayoutEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        entries.push_back(
            BindGroupTestBase::BufferEntry(i, WGPUBufferBindingType_Uniform, /*dynamic=*/true));
    }
    return entries;
}

// Works on its own copy of the entry. The plain function pointer accepts only lambdas without
// captures.
WGPUBindGroupLayoutEntry With(WGPUBindGroupLayoutEntry entry,
                              void (*mutate)(WGPUBindGroupLayoutEntry*)) {
    mutate(&entry);
    return entry;
}

// Some cases also pin the order of the rules. DuplicateBinding's last entry has no kind set, yet
// the repeated number is reported, so numbers are checked first. MultisampledArray also has the
// Float type that fails in MultisampledFloat, yet its dimension is reported, so that comes before
// the sample type. Limits are tested on both sides where a pair exists: binding 999 passes and
// 1000 fails, 16 textures pass and 17 fail.
const LayoutCase kLayoutCases[] = {
    {"Binding999", {BindGroupTestBase::TextureEntry(999)}, nullptr},
    {"Binding1000",
     {BindGroupTestBase::TextureEntry(1000)},
     "Binding number (1000) exceeds the maxBindingsPerBindGroup limit (1000)."},
    {"DuplicateBinding",
     {BindGroupTestBase::TextureEntry(3), BindGroupTestBase::TextureEntry(1),
      BindGroupTestBase::Entry(3, WGPUShaderStage_Fragment)},
     "On entries[2]: binding index (3) was specified by a previous entry."},
    {"StorageBufferVisibleToVertex",
     {BindGroupTestBase::BufferEntry(0,
                                     WGPUBufferBindingType_Storage,
                                     false,
                                     WGPUShaderStage_Vertex)},
     "Read-write storage buffer binding is used with a visibility (ShaderStage::Vertex) that "
     "contains ShaderStage::Vertex (note that read-only storage buffer bindings are allowed)."},
    {"ReadOnlyStorageBufferVisibleToVertex",
     {BindGroupTestBase::BufferEntry(0,
                                     WGPUBufferBindingType_ReadOnlyStorage,
                                     false,
                                     WGPUShaderStage_Vertex)},
     nullptr},
    {"InternalBufferType",
     {With(BindGroupTestBase::BufferEntry(0, WGPUBufferBindingType_Uniform),
           [](WGPUBindGroupLayoutEntry* e) { WriteEnumBits(&e->buffer.type, 0xFFFFFFFFu); })},
     "Internal binding types are disallowed"},
    {"MultisampledFloat",
     {BindGroupTestBase::TextureEntry(0,
                                      WGPUTextureSampleType_Float,
                                      WGPUTextureViewDimension_Undefined,
                                      true)},
     "Sample type for multisampled texture binding was TextureSampleType::Float."},
    {"MultisampledUnfilterable",
     {BindGroupTestBase::TextureEntry(0,
                                      WGPUTextureSampleType_UnfilterableFloat,
                                      WGPUTextureViewDimension_Undefined,
                                      true)},
     nullptr},
    {"MultisampledArray",
     {BindGroupTestBase::TextureEntry(0,
                                      WGPUTextureSampleType_Float,
                                      WGPUTextureViewDimension_2DArray,
                                      true)},
     "View dimension (TextureViewDimension::e2DArray) for a multisampled texture bindings was "
     "not TextureViewDimension::e2D."},
    {"CubeStorageTexture",
     {BindGroupTestBase::StorageTextureEntry(0,
                                             WGPUStorageTextureAccess_WriteOnly,
                                             WGPUTextureFormat_RGBA8Unorm,
                                             WGPUTextureViewDimension_Cube,
                                             WGPUShaderStage_Compute)},
     "TextureViewDimension::Cube texture views cannot be used as storage textures."},
    {"WriteOnlyStorageTextureInVertex",
     {BindGroupTestBase::StorageTextureEntry(0,
                                             WGPUStorageTextureAccess_WriteOnly,
                                             WGPUTextureFormat_RGBA8Unorm,
                                             WGPUTextureViewDimension_2D,
                                             WGPUShaderStage_Vertex | WGPUShaderStage_Fragment)},
     "Storage texture binding with StorageTextureAccess::WriteOnly is used with a visibility "
     "(ShaderStage::(Vertex|Fragment)) that contains ShaderStage::Vertex."},
    {"ReadOnlyStorageTextureInVertex",
     {BindGroupTestBase::StorageTextureEntry(0,
                                             WGPUStorageTextureAccess_ReadOnly,
                                             WGPUTextureFormat_RGBA8Unorm,
                                             WGPUTextureViewDimension_2D,
                                             WGPUShaderStage_Vertex | WGPUShaderStage_Fragment)},
     nullptr},
    {"StorageFormatWithoutStorage",
     {BindGroupTestBase::StorageTextureEntry(0,
                                             WGPUStorageTextureAccess_WriteOnly,
                                             WGPUTextureFormat_RGBA8UnormSrgb,
                                             WGPUTextureViewDimension_2D,
                                             WGPUShaderStage_Compute)},
     "Texture format (TextureFormat::RGBA8UnormSrgb) does not support storage textures."},
    {"NothingSet",
     {BindGroupTestBase::Entry(0, WGPUShaderStage_Fragment)},
     "BindGroupLayoutEntry had none of buffer, sampler, texture, storageTexture, or "
     "externalTexture set"},
    {"BufferAndSampler",
     {With(
         BindGroupTestBase::BufferEntry(0, WGPUBufferBindingType_Uniform),
         [](WGPUBindGroupLayoutEntry* e) { e->sampler.type = WGPUSamplerBindingType_Filtering; })},
     "BindGroupLayoutEntry had more than one of buffer, sampler, texture, storageTexture, or "
     "externalTexture set"},
    {"StaticSamplerWithoutFeature",
     {With(BindGroupTestBase::Entry(0, WGPUShaderStage_Fragment),
           [](WGPUBindGroupLayoutEntry* e) {
               // Static because the entry stores only a pointer to it, and the table is read long
               // after this lambda has returned.
               static WGPUStaticSamplerBindingLayout staticSampler = {
                   {nullptr, WGPUSType_StaticSamplerBindingLayout}, nullptr, 0xFFFFFFFF};
               e->nextInChain = &staticSampler.chain;
           })},
     "Static samplers used without the FeatureName::StaticSamplers feature enabled."},
    {"SixteenSampledTextures", ManySampledTextures(16), nullptr},
    {"TooManySampledTextures", ManySampledTextures(17),
     "The number of sampled textures (17) in the Fragment stage exceeds the maximum per-stage "
     "limit (16)."},
    {"TooManyDynamicUniformBuffers", ManyDynamicUniforms(9),
     "The number of dynamic uniform buffers (9) exceeds the maximum per-pipeline-layout limit "
     "(8)."},
};

INSTANTIATE_TEST_SUITE_P(,
                         BindGroupLayoutValidationTest,
                         ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             // Names each test after its case instead of its position, so adding a
                             // row does not rename the others.
                             return std::string(info.param.name);
                         });

TEST_F(BindGroupLayoutTest, ExternalTextureWeighsFourSampledTextures) {
    // 13 textures and one external texture weigh 17 sampled textures. The
    // hint is judged on the 13 plain textures alone, which the adapter
    // allows.
    std::vector<WGPUBindGroupLayoutEntry> entries = ManySampledTextures(13);
    // Number 20 is clear of the 0 to 12 used above; a repeat would trip the duplicate rule before
    // any limit was counted.
    entries.push_back(ExternalEntry(20));
    CaughtError error;
    MakeLayout(entries, &error);
    EXPECT_EQ(error.FirstLine(),
              "The combination of sampled textures (13) and external textures (1 × 4) in the "
              "Fragment stage exceeds the maximum per-stage limit (16). This adapter supports a "
              "higher maxSampledTexturesPerShaderStage of 16, which can be specified in "
              "requiredLimits when calling requestDevice(). Limits differ by hardware, so always "
              "check the adapter limits prior to requesting a higher limit.");
}

TEST_F(BindGroupLayoutTest, ErrorCarriesEntryAndCallContext) {
    CaughtError error;
    MakeLayout({TextureEntry(0), Entry(1, WGPUShaderStage_Fragment)}, &error, "scene");
    // Compares the full text to fix the order of the context lines, from the failing entry
    // outwards to the API call. Entry 0 is valid, so the index 1 must come from the failing
    // entry's position.
    EXPECT_EQ(error.message,
              "BindGroupLayoutEntry had none of buffer, sampler, texture, storageTexture, or "
              "externalTexture set\n"
              " - While validating entries[1]\n"
              " - While validating [BindGroupLayoutDescriptor \"scene\"]\n"
              " - While calling [Device].CreateBindGroupLayout([BindGroupLayoutDescriptor "
              "\"scene\"]).\n");
}

}  // namespace
}  // namespace velt::native
