// The Direct3D compilation request's key bytes against hand-built vectors,
// the compiled shader's blob form, and LoadCachedOrRun over a platform's
// blob cache.
#include "velt/native/d3d/D3DCompilationRequest.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/CacheRequest.h"
#include "velt/native/d3d/D3DShaderTestHelpers.h"

namespace velt::native::d3d {
namespace {

// Little-endian bytes written by hand, field by field.
class Bytes {
  public:
    // Every writer returns the object itself, so an expected key reads as one chain in field
    // order.
    Bytes& U8(uint8_t value) {
        mBytes.push_back(value);
        return *this;
    }
    Bytes& U16(uint16_t value) { return Le(value, 2); }
    Bytes& U32(uint32_t value) { return Le(value, 4); }
    Bytes& U64(uint64_t value) { return Le(value, 8); }
    Bytes& Raw(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        mBytes.insert(mBytes.end(), bytes, bytes + size);
        return *this;
    }
    // The length as eight bytes, then the characters without a NUL: "main" takes 12 bytes.
    Bytes& Str(std::string_view text) { return U64(text.size()).Raw(text.data(), text.size()); }
    Bytes& Zeros(size_t count) {
        mBytes.insert(mBytes.end(), count, 0);
        return *this;
    }
    const std::vector<uint8_t>& Get() const { return mBytes; }

  private:
    // Shifts out the lowest byte first: 0x6008 with a count of 4 gives 08 60 00 00. Doing this by
    // hand keeps the expected bytes independent of the stream code under test.
    Bytes& Le(uint64_t value, int count) {
        for (int i = 0; i < count; ++i) {
            mBytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    std::vector<uint8_t> mBytes;
};

// Copies the key into a plain vector so that it compares directly with Bytes::Get() and gtest can
// print a mismatch.
std::vector<uint8_t> KeyOf(const D3DCompilationRequest& request, const DeviceBase* device) {
    CacheKey key = request.CreateCacheKey(device);
    return std::vector<uint8_t>(key.begin(), key.end());
}

class D3DCompilationRequestTest : public D3DShaderTestBase {
  protected:
    DeviceBase* Device() { return FromAPI(mDevice); }

    // A request without a module whose every field has a value of its own.
    D3DCompilationRequest Filled() {
        D3DCompilationRequest request;
        // Bytes 1 to 64, each different, so a shifted or swapped byte of the digest would show.
        for (size_t i = 0; i < request.hlsl.shaderModuleContentHash.size(); ++i) {
            request.hlsl.shaderModuleContentHash[i] = static_cast<uint8_t>(i + 1);
        }
        request.hlsl.entryPointName = "main";
        request.hlsl.stage = SingleShaderStage::Fragment;
        request.hlsl.shaderModel = 51;
        request.hlsl.firstIndexUniformRegister = 3;
        request.hlsl.firstIndexUniformSpace = 5;
        // Given with the higher id first; the std::map holds 2 before 7, and the key must follow
        // that order.
        request.hlsl.overrideValues = {{7, 1.5}, {2, -2.0}};
        // Five different values, so two limits written in the wrong order would change the bytes.
        request.hlsl.limits = {1, 2, 3, 4, 5};
        request.hlsl.maxSubgroupSize = 64;
        // Its neighbours in the key, disableSymbolRenaming and generateFromIR, stay false, so the
        // three flags read 0, 1, 0 and a swap is visible.
        request.hlsl.dumpShaders = true;
        request.bytecode.d3dCompileFlags = 0x6008;
        request.bytecode.compilerKind = Compiler::DXC;
        // Major 1 in the upper half and minor 8 in the lower.
        request.bytecode.compilerVersion = (uint64_t{1} << 32) | 8;
        // The view points at a literal, which lives as long as the program, so it stays valid
        // after Filled returns. The FXC profile is left empty.
        request.bytecode.dxcProfile = u"ps_6_2";
        return request;
    }
};

// Every byte of a key: the device's key, the type name with its NUL, then
// each field little-endian without padding, the writer's options included.
TEST_F(D3DCompilationRequestTest, KeyBytesMatchAHandBuiltVector) {
    // Options not set below keep their defaults, so the vector also pins down what an untouched
    // option writes.
    D3DCompilationRequest request = Filled();
    lumo::hlsl::writer::Options& options = request.hlsl.writerOptions;
    options.disable_robustness = true;
    options.compiler = lumo::hlsl::writer::Compiler::kFXC;
    options.interstage_locations = 0x5;
    options.root_constant_binding_point = lumo::hlsl::writer::BindingPoint{5, 0};
    options.bindings.uniform[{1, 2}] = {3, 4};
    options.bindings.access_controls[{0, 1}] = lumo::core::Access::kReadWrite;
    options.bindings.ignored_by_robustness = {{9, 8}};
    options.pixel_local.attachments[2] = {6, lumo::hlsl::writer::PixelLocalFormat::kR32Float};
    options.pixel_local.group = 7;

    // Whatever the device's key holds, the expected bytes start with a copy of it, so the test
    // does not depend on the device's settings.
    const CacheKey& deviceKey = Device()->GetCacheKey();
    Bytes expected;
    expected.Raw(deviceKey.data(), deviceKey.size());
    // 22 takes in the literal's terminating NUL after its 21 characters.
    expected.Raw("D3DCompilationRequest", 22);
    expected.Raw(request.hlsl.shaderModuleContentHash.data(), 64);
    // The entry point with its length, the fragment stage as 1, then shader model 51.
    expected.Str("main").U32(1).U32(51);
    expected.U32(0).U32(0).U64(0).U64(0).U64(0);  // the reserved fields
    expected.U32(3).U32(5);
    // The writer's options, row by row.
    expected.Str("").U8(0).U8(1).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0);
    expected.U32(0).U32(0).U64(0);                // array lengths: binding point, empty table
    expected.U64(5);                              // interstage locations
    // The presence byte, then group 5 and binding 0.
    expected.U8(1).U32(5).U32(0);                 // root constants
    // One entry: the count, the key {1, 2}, then the value {3, 4}.
    expected.U64(1).U32(1).U32(2).U32(3).U32(4);  // uniform
    // Four empty maps still write a zero count each, 32 bytes in all.
    expected.U64(0).U64(0).U64(0).U64(0);         // storage ... sampler
    expected.U64(0);                              // external textures
    // The access mode is a single byte after the binding point; kReadWrite is 2.
    expected.U64(1).U32(0).U32(1).U8(2);          // access
    expected.U64(1).U32(9).U32(8);                // ignored by robustness
    // One attachment: member 2, index 6, and the format as one byte. The last number is the
    // pixel-local group, which is not part of the entry.
    expected.U64(1).U32(2).U32(6).U8(2).U32(7);   // pixel local
    // Overrides in ascending id order, whatever order they were added in.
    const double a = -2.0;
    const double b = 1.5;
    // The count, then each two-byte id with the raw bytes of its double. Raw copies them as the
    // host stores them, which matches the key on a little-endian machine.
    expected.U64(2).U16(2).Raw(&a, 8).U16(7).Raw(&b, 8);
    // The five workgroup limits are followed directly by the maximum subgroup size.
    expected.U32(1).U32(2).U32(3).U32(4).U32(5).U32(64);
    expected.U8(0).U8(1).U8(0);
    // The bytecode half starts here: no f16, the compile flags, DXC as 1, and the version with its
    // minor half first in memory.
    expected.U8(0).U32(0x6008).U32(1).U64((uint64_t{1} << 32) | 8);
    // Six is the number of UTF-16 units, not of bytes; the loop then writes two bytes for each.
    expected.U64(6);
    for (char16_t unit : std::u16string_view(u"ps_6_2")) {
        expected.U16(unit);
    }
    expected.Str("");
    EXPECT_EQ(KeyOf(request, Device()), expected.Get());
}

// Each option row and each bytecode field changes the key; what is not an
// input of the compile does not.
TEST_F(D3DCompilationRequestTest, EveryInputChangesTheKeyAndNothingElseDoes) {
    using Mutation = std::function<void(D3DCompilationRequest&)>;
    using lumo::hlsl::writer::BindingPoint;
    // Each mutation has to move its field away from what Filled gives it, or the key would rightly
    // stay the same. That is why DumpShaders sets false and CompilerKind sets FXC here. The name
    // is printed when a comparison fails.
    const std::vector<std::pair<const char*, Mutation>> changing = {
        {"EntryPointName", [](auto& r) { r.hlsl.writerOptions.entry_point_name = "x"; }},
        {"RenameSymbols", [](auto& r) { r.hlsl.writerOptions.strip_all_names = true; }},
        {"Robustness", [](auto& r) { r.hlsl.writerOptions.disable_robustness = true; }},
        {"WorkgroupInit", [](auto& r) { r.hlsl.writerOptions.disable_workgroup_init = true; }},
        {"Truncate", [](auto& r) { r.hlsl.writerOptions.truncate_interstage_variables = true; }},
        {"Reflect", [](auto& r) { r.hlsl.writerOptions.polyfill_reflect_vec2_f32 = true; }},
        {"Dot4x8", [](auto& r) { r.hlsl.writerOptions.polyfill_packed_4x8_dot_product = true; }},
        {"DivMod",
         [](auto& r) { r.hlsl.writerOptions.disable_polyfills_on_integer_div_and_mod = true; }},
        {"Pack4x8", [](auto& r) { r.hlsl.writerOptions.polyfill_pack_unpack_4x8 = true; }},
        {"TargetCompiler",
         [](auto& r) { r.hlsl.writerOptions.compiler = lumo::hlsl::writer::Compiler::kFXC; }},
        {"ArrayLengthBinding",
         [](auto& r) {
             // Binding 1, because {0, 0} is already the default and would leave the key unchanged.
             r.hlsl.writerOptions.array_length_from_uniform.ubo_binding = {0, 1};
         }},
        {"ArrayLengthIndex",
         [](auto& r) {
             // The entry is all zeros, yet the table's count goes from 0 to 1 and the entry's
             // bytes are added.
             r.hlsl.writerOptions.array_length_from_uniform.bindpoint_to_size_index[{0, 0}] = 0;
         }},
        {"Locations", [](auto& r) { r.hlsl.writerOptions.interstage_locations[31] = true; }},
        {"RootConstants",
         [](auto& r) {
             // Even {0, 0} must show: the presence byte turns from 0 to 1 and eight zero bytes
             // follow it.
             r.hlsl.writerOptions.root_constant_binding_point = BindingPoint{0, 0};
         }},
        {"Uniform",
         [](auto& r) {
             // Here and in the maps below, a zero entry is enough: the count becomes 1 and 16 zero
             // bytes are added.
             r.hlsl.writerOptions.bindings.uniform[{0, 0}] = {0, 0};
         }},
        {"Storage",
         [](auto& r) {
             r.hlsl.writerOptions.bindings.storage[{0, 0}] = {0, 0};
         }},
        {"Texture",
         [](auto& r) {
             r.hlsl.writerOptions.bindings.texture[{0, 0}] = {0, 0};
         }},
        {"StorageTexture",
         [](auto& r) {
             r.hlsl.writerOptions.bindings.storage_texture[{0, 0}] = {0, 0};
         }},
        {"Sampler",
         [](auto& r) {
             r.hlsl.writerOptions.bindings.sampler[{0, 0}] = {0, 0};
         }},
        {"External",
         [](auto& r) {
             // A default entry adds its key and three binding points, 32 bytes, besides the
             // changed count.
             r.hlsl.writerOptions.bindings.external_texture[{0, 0}] = {};
         }},
        {"Access",
         [](auto& r) {
             r.hlsl.writerOptions.bindings.access_controls[{0, 0}] = lumo::core::Access::kRead;
         }},
        {"Ignored",
         [](auto& r) {
             r.hlsl.writerOptions.bindings.ignored_by_robustness.push_back({0, 0});
         }},
        {"PixelLocal", [](auto& r) { r.hlsl.writerOptions.pixel_local.attachments[0] = {}; }},
        {"PixelLocalGroup", [](auto& r) { r.hlsl.writerOptions.pixel_local.group = 1; }},
        {"ShaderF16", [](auto& r) { r.bytecode.shaderF16Enabled = true; }},
        {"Flags", [](auto& r) { r.bytecode.d3dCompileFlags = 1; }},
        {"CompilerKind", [](auto& r) { r.bytecode.compilerKind = Compiler::FXC; }},
        {"CompilerVersion", [](auto& r) { r.bytecode.compilerVersion = 47; }},
        {"DxcProfile", [](auto& r) { r.bytecode.dxcProfile = u"ps_6_0"; }},
        {"FxcProfile", [](auto& r) { r.bytecode.fxcProfile = "ps_5_1"; }},
        {"DumpShaders", [](auto& r) { r.hlsl.dumpShaders = false; }},
        {"Limits", [](auto& r) { r.hlsl.limits.maxComputeWorkgroupStorageSize = 9; }},
    };
    // Serves as the reference for all the comparisons below, so Filled must give the same request
    // on every call.
    const std::vector<uint8_t> base = KeyOf(Filled(), Device());
    for (const auto& [name, mutate] : changing) {
        // A fresh request each time, so that one mutation cannot hide behind an earlier one.
        D3DCompilationRequest request = Filled();
        mutate(request);
        EXPECT_NE(KeyOf(request, Device()), base) << name;
    }

    // The adapter's limits, the handles and the platform stay out.
    D3DCompilationRequest request = Filled();
    request.hlsl.adapterWorkgroupLimits = {9, 9, 9, 9, 9};
    // A made-up address is enough, since CreateCacheKey never reads through `module`; it is
    // cleared again at the end of the test.
    request.hlsl.module = reinterpret_cast<ShaderModuleBase*>(0x1234);
    request.bytecode.d3dCompileFunction = TestFXCompiler().first;
    request.tracingPlatform = &mPlatform;
    EXPECT_EQ(KeyOf(request, Device()), base);
    request.hlsl.module = nullptr;
}

// Hash maps filled in two orders give one key.
TEST_F(D3DCompilationRequestTest, MapsAreWrittenSorted) {
    D3DCompilationRequest first = Filled();
    D3DCompilationRequest second = Filled();
    // Out of order on purpose, with several bindings in one group and several groups. Sorted, they
    // run {0, 0}, {0, 1}, {0, 3}, {0, 5}, {1, 0}, {1, 1}, {2, 2}, {3, 0}.
    const std::vector<lumo::hlsl::writer::BindingPoint> points = {{1, 0}, {0, 5}, {0, 1}, {2, 2},
                                                                  {1, 1}, {0, 3}, {3, 0}, {0, 0}};
    for (size_t i = 0; i < points.size(); ++i) {
        first.hlsl.writerOptions.bindings.texture[points[i]] = {0, uint32_t(i)};
        first.hlsl.writerOptions.bindings.access_controls[points[i]] = lumo::core::Access::kRead;
        first.hlsl.writerOptions.pixel_local.attachments[uint32_t(i * 3)] = {uint32_t(i)};
        // Ids 100 down to 93, added to the 2 and 7 that Filled already put in.
        first.hlsl.overrideValues[uint16_t(100 - i)] = double(i);
    }
    // Counts 7 down to 0. The test comes before the decrement, so the unsigned index never wraps
    // inside the body. Each key gets the same value as in the first loop; only the insertion order
    // differs.
    for (size_t j = points.size(); j-- > 0;) {
        second.hlsl.writerOptions.bindings.texture[points[j]] = {0, uint32_t(j)};
        second.hlsl.writerOptions.bindings.access_controls[points[j]] = lumo::core::Access::kRead;
        second.hlsl.writerOptions.pixel_local.attachments[uint32_t(j * 3)] = {uint32_t(j)};
        second.hlsl.overrideValues[uint16_t(100 - j)] = double(j);
    }
    EXPECT_EQ(KeyOf(first, Device()), KeyOf(second, Device()));
}

TEST(CompiledShaderBlobTest, RoundTripsAndRefusesTruncation) {
    CompiledShaderOutput output;
    output.bytecodeBlob = CreateBlob(std::vector<uint8_t>{1, 2, 3, 4, 5});
    output.hlslText = "text";
    // Only the second flag is set, so writing or reading the two in the wrong order would fail the
    // checks below.
    output.readsInstanceIndex = true;
    Blob blob = SerializeCompiledShaderToBlob(output);
    const std::vector<uint8_t> bytes(blob.Data(), blob.Data() + blob.Size());
    Bytes expected;
    // 8 + 5 + 8 + 4 + 1 + 1 = 27 bytes.
    expected.U64(5).U8(1).U8(2).U8(3).U8(4).U8(5).Str("text").U8(0).U8(1);
    EXPECT_EQ(bytes, expected.Get());

    // Reads from a blob made of the copied bytes, so nothing is shared with the one that was
    // serialised.
    ResultOrError<CompiledShaderOutput> read = DeserializeCompiledShader(CreateBlob(bytes));
    ASSERT_FALSE(read.IsError());
    CompiledShaderOutput back = read.AcquireSuccess();
    EXPECT_EQ(std::vector<uint8_t>(back.bytecodeBlob.Data(), back.bytecodeBlob.Data() + 5),
              (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(back.hlslText, "text");
    EXPECT_FALSE(back.readsVertexIndex);
    EXPECT_TRUE(back.readsInstanceIndex);

    // Every cut short of the last flag fails; a trailing byte is ignored.
    for (size_t size = 0; size < bytes.size(); ++size) {
        // Lengths 0 to 26 cut inside each size, inside the bytecode and the text, and before the
        // flags. At 26 the first flag is present and the second missing, which must fail too.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + size);
        ResultOrError<CompiledShaderOutput> result = DeserializeCompiledShader(CreateBlob(cut));
        ASSERT_TRUE(result.IsError()) << size;
        EXPECT_EQ(result.AcquireError()->GetMessage(), "Out of bounds.") << size;
    }
    std::vector<uint8_t> longer = bytes;
    // The 28th byte lies past the last flag, and the reader stops before it.
    longer.push_back(9);
    EXPECT_FALSE(DeserializeCompiledShader(CreateBlob(longer)).IsError());
}

TEST(ToLocationMaskTest, KeepsTheLowBits) {
    // Narrower than the 32-bit mask, so the loop ends at bit 29 and the top two bits of the mask
    // stay clear.
    std::bitset<30> locations;
    locations[0] = locations[17] = locations[29] = true;
    EXPECT_EQ(ToLocationMask(locations).to_ulong(), (1ul << 0) | (1ul << 17) | (1ul << 29));
}

// LoadCachedOrRun over the platform's blob cache with a stand-in compile.
class D3DLoadCachedOrRunTest : public D3DCompilationRequestTest {
  protected:
    // Hands the request to LoadCachedOrRun with the real decoder and a compile that only counts
    // its calls. The count is kept through a pointer, so it adds up over several runs and shows
    // whether a result came from the cache.
    ResultOrError<CachedResult<CompiledShaderOutput>> Run(D3DCompilationRequest request,
                                                          const std::string& prefix,
                                                          int* compiles) {
        // The request is moved in, so the compile step reads it from its own parameter and not
        // from a capture.
        return LoadCachedOrRun<CompiledShaderOutput>(
            Device(), std::move(request), DeserializeCompiledShader,
            [compiles](D3DCompilationRequest r) -> ResultOrError<CompiledShaderOutput> {
                ++*compiles;
                CompiledShaderOutput output;
                output.bytecodeBlob = CreateBlob(std::vector<uint8_t>{0xD, 0xB, 0xC});
                // Follows the rule for `hlslText`: there is text only when the request asks for a
                // dump.
                output.hlslText = r.hlsl.dumpShaders ? "hlsl" : "";
                output.readsVertexIndex = true;
                return output;
            },
            prefix);
    }

    // Runs and stores a miss as the shader modules do.
    void RunAndStore(D3DCompilationRequest request, const std::string& prefix, int* compiles) {
        auto result = Run(std::move(request), prefix, compiles);
        // ASSERT_ macros return from the function they stand in, which must therefore return void;
        // a failure here does not stop the calling test.
        ASSERT_FALSE(result.IsError());
        CachedResult<CompiledShaderOutput> cached = result.AcquireSuccess();
        // Run does not store what it compiled. The result carries the key for this purpose, and
        // without the Store a second run would miss again.
        if (!cached.fromCache) {
            Device()->GetBlobCache()->Store(cached.key,
                                            SerializeCompiledShaderToBlob(cached.value));
        }
    }
};

TEST_F(D3DLoadCachedOrRunTest, MissThenHit) {
    int compiles = 0;
    RunAndStore(Filled(), "D3D12.CompileShader", &compiles);
    // An equal request built anew: the hit rests on the key's bytes, not on the request object.
    auto hit = Run(Filled(), "D3D12.CompileShader", &compiles);
    ASSERT_FALSE(hit.IsError());
    CachedResult<CompiledShaderOutput> cached = hit.AcquireSuccess();
    EXPECT_TRUE(cached.fromCache);
    // Still 1 after two runs: the second never reached the compile step.
    EXPECT_EQ(compiles, 1);
    EXPECT_EQ(cached.value.bytecodeBlob.Size(), 3u);
    EXPECT_TRUE(cached.value.readsVertexIndex);
    // Each run records one name, the prefix followed by its outcome.
    EXPECT_EQ(mPlatform.histograms, (std::vector<std::string>{"D3D12.CompileShader.CacheMiss",
                                                              "D3D12.CompileShader.CacheHit"}));
}

TEST_F(D3DLoadCachedOrRunTest, TruncatedBlobIsLoggedAndRecompiled) {
    int compiles = 0;
    RunAndStore(Filled(), "D3D11.CompileShader", &compiles);
    // With a single entry, begin() below is sure to be the stored blob. It holds 8 + 3 + 8 + 4 + 2
    // = 25 bytes and keeps 11, so the bytecode still decodes and the read of the text's size is
    // the first to fail.
    ASSERT_EQ(mPlatform.blobs.size(), 1u);
    // Cut after the bytecode: the text and the flags are missing.
    mPlatform.blobs.begin()->second.resize(8 + 3);

    // The decode error goes to the process log at Error.
    testing::internal::CaptureStderr();
    // The key is unchanged, so the damaged blob is found; its decode error must lead to a new
    // compile and not to a failed result.
    auto again = Run(Filled(), "D3D11.CompileShader", &compiles);
    // Ends the capture, so it has to come after the run whose log it collects.
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged.starts_with("Error: Out of bounds.")) << logged;
    ASSERT_FALSE(again.IsError());
    EXPECT_FALSE(again.AcquireSuccess().fromCache);
    EXPECT_EQ(compiles, 2);
    // A blob that cannot be decoded counts as a miss, not as a hit.
    EXPECT_EQ(mPlatform.histograms, (std::vector<std::string>{"D3D11.CompileShader.CacheMiss",
                                                              "D3D11.CompileShader.CacheMiss"}));
}

TEST_F(D3DLoadCachedOrRunTest, EmptyPrefixRecordsNothing) {
    int compiles = 0;
    // Without a prefix the cache works as before, as the hit below shows; only the histograms are
    // left out.
    RunAndStore(Filled(), "", &compiles);
    auto hit = Run(Filled(), "", &compiles);
    ASSERT_FALSE(hit.IsError());
    EXPECT_TRUE(hit.AcquireSuccess().fromCache);
    EXPECT_TRUE(mPlatform.histograms.empty());
}

// The two requests differ only in dumpShaders: two entries, and only the
// dumped one keeps its text.
TEST_F(D3DLoadCachedOrRunTest, DumpShadersIsItsOwnEntry) {
    int compiles = 0;
    D3DCompilationRequest dumped = Filled();
    D3DCompilationRequest plain = Filled();
    // Filled turns the dump on, so this is the one byte in which the two keys differ.
    plain.hlsl.dumpShaders = false;
    RunAndStore(std::move(dumped), "D3D12.CompileShader", &compiles);
    RunAndStore(std::move(plain), "D3D12.CompileShader", &compiles);
    // Had the flag been left out of the key, the second run would have hit the first entry and
    // returned text that was not asked for.
    EXPECT_EQ(compiles, 2);
    ASSERT_EQ(mPlatform.blobs.size(), 2u);
    std::vector<std::string> texts;
    // The order of the entries depends on their key bytes, so the texts are collected and sorted
    // before they are compared; the empty one then comes first.
    for (const auto& [key, value] : mPlatform.blobs) {
        ResultOrError<CompiledShaderOutput> read = DeserializeCompiledShader(CreateBlob(value));
        ASSERT_FALSE(read.IsError());
        texts.push_back(read.AcquireSuccess().hlslText);
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"", "hlsl"}));
}

}  // namespace
}  // namespace velt::native::d3d
