/*
 * Checks how a shader module turns one WGSL entry point and a pipeline layout into SPIR-V and a
 * Vulkan module, and how the results are cached. The fixture makes modules, layouts and stages; a
 * test then builds a compilation request to inspect its options and key bytes, or compiles and has
 * a validator judge the words. Other tests count what the module's cache keeps after repeated,
 * failed or concurrent compilations, and follow serialized words through an in-memory blob cache.
 * The fixture owns the handles, so a test that releases them early must also clear its lists.
 */
#include "velt/native/vulkan/ShaderModuleVk.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "spirv-tools/libspirv.hpp"
#include "velt/native/Adapter.h"
#include "velt/native/LumoProgram.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/Pipeline.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/testing/GpuCaseRunner.h"
#include "velt/native/vulkan/DescriptorTestHelpersVk.h"
#include "velt/platform/Platform.h"

namespace velt::native::vulkan {
namespace {

// The sample's triangle.
constexpr char kSampleWgsl[] = R"(
    @vertex fn vs(@builtin(vertex_index) VertexIndex : u32) -> @builtin(position) vec4f {
        var pos = array(vec2f(0.0, 0.5), vec2f(-0.5, -0.5), vec2f(0.5, -0.5));
        return vec4f(pos[VertexIndex], 0, 1);
    }
    @fragment fn fs() -> @location(0) vec4f {
        return vec4f(1, 0, 0, 1);
    }
)";

// The buffer sits at binding 5 on purpose: alone in a layout it gets binding index 0, so a test
// can tell the WGSL number from the number written into the SPIR-V.
constexpr char kOverrideWgsl[] = R"(
    override c : f32 = 1.0;
    @group(0) @binding(5) var<storage, read_write> result : array<f32>;
    @compute @workgroup_size(1) fn main() { result[0] = c; }
)";

// Every kind of binding a layout can give: buffers of the three kinds, a
// sampler and a texture, a storage texture, an external texture, and a
// texture sampled with a static sampler.
constexpr char kEveryBindingWgsl[] = R"(
    @group(0) @binding(0) var<uniform> u : vec4f;
    @group(0) @binding(1) var<storage, read> ro : array<vec4f>;
    @group(0) @binding(2) var<storage, read_write> rw : array<vec4f>;
    @group(0) @binding(3) var s : sampler;
    @group(0) @binding(4) var t : texture_2d<f32>;
    @group(1) @binding(0) var st : texture_storage_2d<rgba8unorm, write>;
    @group(1) @binding(3) var ext : texture_external;
    @group(2) @binding(0) var ss : sampler;
    @group(2) @binding(1) var paired : texture_2d<f32>;
    @fragment fn fs(@builtin(position) p : vec4f) -> @location(0) vec4f {
        let uv = p.xy / 4.0;
        var c = u + ro[0] + textureSample(t, s, uv) + textureSampleBaseClampToEdge(ext, s, uv);
        c += textureSample(paired, ss, uv);
        rw[0] = c;
        textureStore(st, vec2u(0), c);
        return c;
    }
)";

// The bytes of `words`.
std::vector<uint8_t> Bytes(const std::vector<uint32_t>& words) {
    // Four bytes per word, copied in the host's byte order, which is also how the words lie in
    // memory when a module is compiled.
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}
// Appends the raw object bytes. The other helpers build on it, so the expected keys hold integers
// in the host's byte order, without padding between them.
void Append(std::vector<uint8_t>* bytes, const void* data, size_t size) {
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
}
void AppendU32(std::vector<uint8_t>* bytes, uint32_t value) {
    Append(bytes, &value, 4);
}
void AppendU64(std::vector<uint8_t>* bytes, uint64_t value) {
    Append(bytes, &value, 8);
}
// A string is written as a 64-bit length and then its characters, with no terminator: "vs" takes 8
// + 2 = 10 bytes.
void AppendString(std::vector<uint8_t>* bytes, std::string_view text) {
    AppendU64(bytes, text.size());
    Append(bytes, text.data(), text.size());
}

// The Binding decoration values of a SPIR-V module, in order.
std::vector<uint32_t> BindingDecorations(const uint32_t* words, size_t count) {
    // These two numbers come from the SPIR-V specification: the opcode of OpDecorate and the
    // decoration named Binding.
    constexpr uint32_t kOpDecorate = 71;
    constexpr uint32_t kDecorationBinding = 33;
    std::vector<uint32_t> bindings;
    // A SPIR-V module starts with a five-word header, so the first instruction is at word 5. The
    // step is made at the end of the body, by the length of the instruction just read.
    for (size_t i = 5; i < count;) {
        const uint32_t length = words[i] >> 16;
        // A length of zero would leave i where it is and loop for ever, so the walk stops there
        // and returns what it has found so far.
        if (length == 0) {
            break;
        }
        // The low half of an instruction's first word is its opcode. A Binding decoration takes
        // four words: that first word, the decorated id, the decoration and its value, hence the
        // read at i + 3.
        if ((words[i] & 0xFFFF) == kOpDecorate && length == 4 &&
            words[i + 2] == kDecorationBinding) {
            bindings.push_back(words[i + 3]);
        }
        i += length;
    }
    return bindings;
}

// The SPIR-V validator's verdict on `words` for Vulkan 1.1 (SPIRV-Tools'
// library, which the build links in every build, the Windows one included):
// empty when valid, else its messages.
std::string ValidateSpirv(const uint32_t* words, size_t count) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    // The validator reports through this callback while Validate runs. The lambda holds messages
    // by reference, which works because both live until the function returns.
    tools.SetMessageConsumer([&messages](spv_message_level_t, const char*,
                                         const spv_position_t& position, const char* message) {
        messages += "word " + std::to_string(position.index) + ": " + message + "\n";
    });
    if (tools.Validate(words, count)) {
        return "";
    }
    // An empty result means valid to the callers, so a refusal that came without a message still
    // has to return some text.
    return messages.empty() ? std::string("invalid, without a message") : messages;
}

// The validator the tests below judge modules with refuses what is not a
// module: a header with nothing after it (no memory model, no entry point).
TEST(VulkanShaderModuleValidatorTest, RefusesAHeaderAlone) {
    // The five header words in order: magic number, version (1.3 here), generator, id bound and
    // the reserved schema word.
    const uint32_t header[] = {0x07230203, 0x00010300, 0, 1, 0};
    EXPECT_NE(ValidateSpirv(header, 5), "");
}

// The common fixture for compiling shaders. It adds shader modules and pipeline layouts to what
// the base fixture makes, and owns each handle its Make methods return. Tests get a
// ProgrammableStage from Stage, then pass it either to Request, which stops before any module is
// made, or to Compile, which goes through the shader module's cache and validates the words.
class VulkanShaderModuleTest : public VulkanDescriptorTest {
  protected:
    // Releases this fixture's handles before the base class takes down its own state. Whatever is
    // still in the two lists is released once here, so a handle that a test released itself must
    // already be gone from them.
    void TearDown() override {
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        VulkanDescriptorTest::TearDown();
    }

    // Makes a module on the given device, or on the fixture's own when device is null. The fixture
    // keeps the reference, so callers must not release the handle unless they also take it out of
    // mModules.
    WGPUShaderModule MakeModule(const char* wgsl, WGPUDevice device = nullptr) {
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        // WGPU_STRLEN tells the API to find the length from the terminating null, so wgsl has to
        // be a C string.
        source.code = {wgsl, WGPU_STRLEN};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        WGPUShaderModule module =
            Procs().deviceCreateShaderModule(device != nullptr ? device : mDevice, &descriptor);
        mModules.push_back(module);
        return module;
    }
    // The unchecked cast relies on the handle coming from a device of the Vulkan backend, as those
    // made by this fixture do.
    static ShaderModule* VkModule(WGPUShaderModule module) {
        return static_cast<ShaderModule*>(FromAPI(module));
    }

    // Makes a layout from the groups in order, the position in the vector being the WGSL group
    // number. An empty vector gives a layout without groups, for shaders without bindings.
    // Ownership works as in MakeModule.
    WGPUPipelineLayout MakePipelineLayout(const std::vector<WGPUBindGroupLayout>& groups,
                                          WGPUDevice device = nullptr) {
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        WGPUPipelineLayout layout =
            Procs().deviceCreatePipelineLayout(device != nullptr ? device : mDevice, &descriptor);
        mPipelineLayouts.push_back(layout);
        return layout;
    }

    // Builds the stage description a pipeline would hand to the compiler. The metadata comes from
    // the module's own reflection, so the entry point must exist; if it doesn't, the test is
    // marked failed and metadata stays null.
    static ProgrammableStage Stage(WGPUShaderModule module,
                                   const char* entryPoint,
                                   std::map<std::string, double> constants = {}) {
        ProgrammableStage stage;
        stage.module = FromAPI(module);
        stage.entryPoint = entryPoint;
        ResultOrError<const EntryPointMetadata*> metadata = stage.module->GetEntryPoint(entryPoint);
        EXPECT_FALSE(metadata.IsError());
        stage.metadata = metadata.IsError() ? nullptr : metadata.AcquireSuccess();
        stage.constants = std::move(constants);
        return stage;
    }

    // A stage that must compile.
    ShaderStageModule Compile(SingleShaderStage stage,
                              const ProgrammableStage& programmable,
                              WGPUPipelineLayout layout,
                              bool emitPointSize = false,
                              uint32_t immediateSlotMask = 0) {
        // Goes through GetHandleAndSpirv, so an equal earlier use of the same module is served
        // from its cache. A failure is recorded on the test and an empty result returned, so the
        // caller keeps running.
        ResultOrError<ShaderStageModule> result =
            static_cast<ShaderModule*>(programmable.module.Get())
                ->GetHandleAndSpirv(stage, programmable, FromAPI(layout), emitPointSize,
                                    immediateSlotMask);
        if (result.IsError()) {
            ADD_FAILURE() << result.AcquireError()->FormatFullMessage();
            return {};
        }
        ShaderStageModule module = result.AcquireSuccess();
        // These checks run for cached results too, so each test that compiles through here also
        // proves that its words are valid SPIR-V.
        EXPECT_NE(module.module, VK_NULL_HANDLE);
        EXPECT_EQ(ValidateSpirv(module.spirv, module.wordCount), "");
        return module;
    }

    // Builds the request that a compilation would start from, without making a Vulkan module or
    // touching the module's cache. This lets a test look at writer options and key bytes directly.
    // Point size is off in every request made here; only the immediate mask and the device vary.
    SpirvCompilationRequest Request(SingleShaderStage stage,
                                    const ProgrammableStage& programmable,
                                    WGPUPipelineLayout layout,
                                    uint32_t immediateSlotMask = 0,
                                    Device* device = nullptr) {
        ResultOrError<SpirvCompilationRequest> request = BuildSpirvCompilationRequest(
            device != nullptr ? device : VkDevice(), stage, programmable, FromAPI(layout),
            /*emitPointSize=*/false, immediateSlotMask);
        EXPECT_FALSE(request.IsError());
        return request.IsError() ? SpirvCompilationRequest{} : request.AcquireSuccess();
    }

    // The key after the device's part, which it must start with.
    std::vector<uint8_t> KeyTail(const SpirvCompilationRequest& request, Device* device = nullptr) {
        // The device must be the one the request was built for, as its own key forms the prefix.
        // Cutting that prefix off makes the tails of two devices comparable byte by byte, which
        // the toggle tests rely on.
        device = device != nullptr ? device : VkDevice();
        const CacheKey key = request.CreateCacheKey(device);
        const CacheKey& deviceKey = device->GetCacheKey();
        EXPECT_GE(key.size(), deviceKey.size());
        EXPECT_TRUE(std::equal(deviceKey.begin(), deviceKey.end(), key.begin()));
        return std::vector<uint8_t>(key.begin() + deviceKey.size(), key.end());
    }

    // The handles still to be released in TearDown. A test that drops them earlier clears both
    // lists, or they would be released twice.
    std::vector<WGPUShaderModule> mModules;
    std::vector<WGPUPipelineLayout> mPipelineLayouts;
};

// The whole key of an entry point without bindings, by hand.
TEST_F(VulkanShaderModuleTest, RequestKeyWithoutBindings) {
    // Writes out the key's layout field by field, in order. Any field added, removed or moved in
    // the request's key breaks this test, and the offsets in the tests below then need the same
    // change.
    WGPUShaderModule module = MakeModule(kSampleWgsl);
    WGPUPipelineLayout layout = MakePipelineLayout({});
    SpirvCompilationRequest request =
        Request(SingleShaderStage::Vertex, Stage(module, "vs"), layout);

    std::vector<uint8_t> expected;
    // The name has 23 characters and its terminating null is part of the key, which makes 24
    // bytes.
    Append(&expected, "SpirvCompilationRequest", 24);
    AppendU32(&expected, 0);
    // The source enters the key as a 64-byte digest of the module's content, not as text.
    const Sha3Hasher::Digest& hash = FromAPI(module)->GetContentDigest();
    Append(&expected, hash.data(), hash.size());
    // The number of override values, zero here. With overrides, the id and value pairs would
    // follow this count.
    AppendU64(&expected, 0);
    const CombinedLimits& limits = VkDevice()->GetLimits();
    // Five limits of four bytes each, 20 bytes in all. They belong in the key because they come
    // from the device and bear on whether and how a compute stage compiles.
    for (uint32_t limit :
         {limits.standard.maxComputeWorkgroupSizeX, limits.standard.maxComputeWorkgroupSizeY,
          limits.standard.maxComputeWorkgroupSizeZ,
          limits.standard.maxComputeInvocationsPerWorkgroup,
          limits.standard.maxComputeWorkgroupStorageSize}) {
        AppendU32(&expected, limit);
    }
    AppendU32(&expected, VkDevice()->GetPhysicalDevice()->GetSubgroupMaxSize());
    AppendString(&expected, "vs");
    expected.push_back(0);
    // The name the entry point gets in the SPIR-V, 16 characters after its 64-bit length. It is
    // stored besides the WGSL name "vs" written above.
    AppendString(&expected, "velt_entry_point");
    // Seven empty maps and the empty set of paired textures.
    for (int i = 0; i < 8; ++i) {
        AppendU64(&expected, 0);
    }
    // Fourteen switches of one byte each. Their order here is what switchIndex in SwitchCase
    // counts, so 0 is omit_debug_names and 13 is use_vulkan_memory_model.
    const lumo::spirv::writer::Options& o = request.writerOptions;
    for (bool value :
         {o.omit_debug_names, o.disable_robustness, o.disable_image_robustness,
          o.disable_runtime_sized_array_index_clamping, o.disable_workgroup_init,
          o.use_demote_to_helper_invocation_extension,
          o.use_zero_initialize_workgroup_memory_extension, o.use_storage_input_output_16,
          o.emit_vertex_point_size, o.pass_matrix_by_pointer, o.polyfill_packed_4x8_dot_product,
          o.polyfill_pack_unpack_4x8_norm, o.disable_polyfills_on_integer_div_and_mod,
          o.use_vulkan_memory_model}) {
        expected.push_back(value ? 1 : 0);
    }
    // The last byte says whether depth-range offsets follow. Zero means none, so the key ends
    // here.
    expected.push_back(0);
    EXPECT_EQ(KeyTail(request), expected);
    // Debug names are left out unless symbol renaming is off.
    EXPECT_TRUE(o.omit_debug_names);
    // This switch is off for a plain module, and no toggle case below turns it on.
    EXPECT_FALSE(o.pass_matrix_by_pointer);
}

// Override values in ascending id with their exact bits; an external
// texture as its WGSL point, then params, plane0 and plane1.
TEST_F(VulkanShaderModuleTest, RequestKeyOverridesAndExternalTextures) {
    // The request is filled in by hand, with no shader behind it, so the key shows just these
    // values. The ids are given as 7 and then 2, which makes the ascending order in the key a
    // result of the serialization rather than of the input.
    SpirvCompilationRequest request;
    request.entryPointName = "e";
    request.writerOptions.entry_point_name = kVulkanEntryPointName;
    request.overrideValues = {{7, -0.0}, {2, 1.5}};
    lumo::spirv::writer::ExternalTextureBinding external;
    // The three SPIR-V points of one external texture, with different binding numbers so that a
    // swapped pair would show up in the bytes. Plane 0 has the same numbers as the WGSL point used
    // as the map's key.
    external.metadata = {0, 6};
    external.plane0 = {0, 3};
    external.plane1 = {0, 5};
    request.writerOptions.bindings.external_texture[{0, 3}] = external;
    const std::vector<uint8_t> tail = KeyTail(request);

    // Skips the 24 bytes of the name, the 4-byte value after it and the 64-byte digest, so it
    // lands on the count of overrides at byte 92.
    size_t offset = 24 + 4 + 64;
    std::vector<uint8_t> overrides;
    AppendU64(&overrides, 2);
    for (auto [id, value] : {std::pair<uint16_t, double>{2, 1.5}, {7, -0.0}}) {
        Append(&overrides, &id, 2);
        // Compared as bits because -0.0 == 0.0 holds for doubles; a key that lost the sign would
        // go unnoticed in a comparison by value.
        const uint64_t bits = std::bit_cast<uint64_t>(value);
        AppendU64(&overrides, bits);
    }
    ASSERT_GE(tail.size(), offset + overrides.size());
    EXPECT_EQ(std::vector<uint8_t>(tail.begin() + offset, tail.begin() + offset + overrides.size()),
              overrides);
    // Steps over the 28 override bytes, five limits (20), the subgroup size (4), the name "e" (8 +
    // 1), one byte, the 16-character SPIR-V name (8 + 16) and five empty maps of 8 bytes each.
    // That gives 92 + 28 + 20 + 4 + 9 + 1 + 24 + 40 = 218, where the external textures begin.
    offset += overrides.size() + 20 + 4 + (8 + 1) + 1 + (8 + 16) + 5 * 8;

    std::vector<uint8_t> externalBytes;
    AppendU64(&externalBytes, 1);
    // Four group and binding pairs: the WGSL point {0, 3}, the metadata {0, 6}, plane 0 {0, 3} and
    // plane 1 {0, 5}. With the count in front, the map takes 8 + 32 = 40 bytes.
    for (uint32_t word : {0u, 3u, 0u, 6u, 0u, 3u, 0u, 5u}) {
        AppendU32(&externalBytes, word);
    }
    ASSERT_GE(tail.size(), offset + externalBytes.size());
    EXPECT_EQ(
        std::vector<uint8_t>(tail.begin() + offset, tail.begin() + offset + externalBytes.size()),
        externalBytes);
}

// The depth-range words follow the application's immediate words.
TEST_F(VulkanShaderModuleTest, DepthRangeOffsetsFollowTheImmediateWords) {
    WGPUShaderModule module = MakeModule(kSampleWgsl);
    WGPUPipelineLayout layout = MakePipelineLayout({});
    ProgrammableStage stage = Stage(module, "fs");

    // The low three bits stand for three application words and bits 16 and 17 for the two
    // depth-range words. Three words of 4 bytes end at byte 12, so min is at 12 and max at 16.
    SpirvCompilationRequest clamped =
        Request(SingleShaderStage::Fragment, stage, layout, 0b111 | (0b11 << 16));
    ASSERT_TRUE(clamped.writerOptions.depth_range_offsets.has_value());
    EXPECT_EQ(clamped.writerOptions.depth_range_offsets->min, 12u);
    EXPECT_EQ(clamped.writerOptions.depth_range_offsets->max, 16u);
    std::vector<uint8_t> tail = KeyTail(clamped);
    std::vector<uint8_t> expectedEnd = {1};
    AppendU32(&expectedEnd, 12);
    AppendU32(&expectedEnd, 16);
    ASSERT_GE(tail.size(), 9u);
    // Nine bytes: the byte that says the offsets are present, then min and max as 32-bit values.
    // They are the last thing in the key.
    EXPECT_EQ(std::vector<uint8_t>(tail.end() - 9, tail.end()), expectedEnd);

    SpirvCompilationRequest unclamped = Request(SingleShaderStage::Fragment, stage, layout, 0b111);
    EXPECT_FALSE(unclamped.writerOptions.depth_range_offsets.has_value());
    // Without the two high bits the same stage has no offsets, and its key ends in the single zero
    // byte.
    EXPECT_EQ(KeyTail(unclamped).back(), 0);
}

// Each switch follows its toggle, and changes exactly its own key byte.
struct SwitchCase {
    const char* name;
    const char* toggle;
    // The position among the fourteen switch bytes, in the order in which
    // RequestKeyWithoutBindings lists them.
    size_t switchIndex;
};

// Runs once for each toggle. It keeps the helpers of the module fixture but works on two devices
// of its own.
class VulkanShaderSwitchTest : public VulkanShaderModuleTest,
                               public ::testing::WithParamInterface<SwitchCase> {};

// Compares the key tails of two devices that differ in one toggle, the rest of the request being
// the same. A single differing byte shows both that the toggle reaches the writer options and that
// the option is part of the key.
TEST_P(VulkanShaderSwitchTest, ToggleChangesItsSwitchByte) {
    const SwitchCase& c = GetParam();
    std::string message;
    // One device has the toggle forced on and the other has it forced off, so the result doesn't
    // depend on the toggle's default.
    WGPUDevice on = CreateDevice({c.toggle}, {}, &message);
    ASSERT_NE(on, nullptr) << message;
    WGPUDevice off = CreateDevice({}, {c.toggle}, &message);
    ASSERT_NE(off, nullptr) << message;
    std::vector<uint8_t> tails[2];
    int i = 0;
    for (WGPUDevice device : {on, off}) {
        WGPUShaderModule module = MakeModule(kSampleWgsl, device);
        WGPUPipelineLayout layout = MakePipelineLayout({}, device);
        auto* vkDevice = static_cast<Device*>(FromAPI(device));
        // Both the request and the prefix cut off by KeyTail have to use this loop's device; with
        // the fixture's default device the two tails would not show the toggle.
        tails[i++] = KeyTail(
            Request(SingleShaderStage::Vertex, Stage(module, "vs"), layout, 0, vkDevice), vkDevice);
    }
    // The modules and layouts were made on the two local devices, so they are released before
    // those devices are. Clearing the lists keeps TearDown from releasing them again.
    for (WGPUShaderModule module : mModules) {
        Procs().shaderModuleRelease(module);
    }
    mModules.clear();
    for (WGPUPipelineLayout layout : mPipelineLayouts) {
        Procs().pipelineLayoutRelease(layout);
    }
    mPipelineLayouts.clear();
    Procs().deviceRelease(on);
    Procs().deviceRelease(off);

    // The loop below indexes both tails by the same position, which has a meaning only if they are
    // equally long.
    ASSERT_EQ(tails[0].size(), tails[1].size());
    std::vector<size_t> differing;
    for (size_t b = 0; b < tails[0].size(); ++b) {
        if (tails[0][b] != tails[1][b]) {
            differing.push_back(b);
        }
    }
    // Some toggles are forced either way by what the driver offers.
    if (differing.empty()) {
        GTEST_SKIP() << c.toggle << " cannot be switched on this driver";
    }
    // The switches sit before the depth-range byte at the end.
    const size_t switchOffset = tails[0].size() - 1 - 14 + c.switchIndex;
    EXPECT_EQ(differing, std::vector<size_t>{switchOffset});
}

// Indexes 8 and 9 are left out: emit_vertex_point_size follows an argument of the compilation, and
// pass_matrix_by_pointer has no toggle in this list. Some toggles turn their switch off, as
// disable_symbol_renaming does with omit_debug_names; the test accepts either direction because it
// looks only at which byte differs.
INSTANTIATE_TEST_SUITE_P(
    Switches,
    VulkanShaderSwitchTest,
    ::testing::Values(SwitchCase{"SymbolRenaming", "disable_symbol_renaming", 0},
                      SwitchCase{"Robustness", "disable_robustness", 1},
                      SwitchCase{"ImageRobustness", "vulkan_use_image_robust_access_2", 2},
                      SwitchCase{"ArrayClamping", "vulkan_use_buffer_robust_access_2", 3},
                      SwitchCase{"WorkgroupInit", "disable_workgroup_init", 4},
                      SwitchCase{"Demote", "vulkan_use_demote_to_helper_invocation_extension", 5},
                      SwitchCase{"ZeroInit",
                                 "use_vulkan_zero_initialize_workgroup_memory_extension", 6},
                      SwitchCase{"InputOutput16", "vulkan_use_storage_input_output_16", 7},
                      SwitchCase{"Dot4x8", "polyfill_packed_4x8_dot_product", 10},
                      SwitchCase{"PackUnpack", "polyfill_pack_unpack_4x8_norm", 11},
                      SwitchCase{"DivMod", "disable_polyfills_on_integer_div_and_mod", 12},
                      SwitchCase{"MemoryModel", "use_vulkan_memory_model", 13}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// Compiles three different uses of one shader module and then repeats the first. Stage, entry
// point and point-size flag each have to keep uses apart in the cache.
TEST_F(VulkanShaderModuleTest, SampleStagesCompile) {
    WGPUShaderModule module = MakeModule(kSampleWgsl);
    WGPUPipelineLayout layout = MakePipelineLayout({});
    ShaderStageModule vertex = Compile(SingleShaderStage::Vertex, Stage(module, "vs"), layout);
    ShaderStageModule points =
        Compile(SingleShaderStage::Vertex, Stage(module, "vs"), layout, /*emitPointSize=*/true);
    ShaderStageModule fragment = Compile(SingleShaderStage::Fragment, Stage(module, "fs"), layout);
    // The two vertex uses differ in nothing but emitPointSize, so equal handles here would mean
    // that the flag is missing from the cache lookup.
    EXPECT_NE(vertex.module, points.module);
    EXPECT_NE(vertex.module, fragment.module);
    EXPECT_FALSE(fragment.hasInputAttachment);
    // The same use again is the cached module.
    EXPECT_EQ(Compile(SingleShaderStage::Vertex, Stage(module, "vs"), layout).module,
              vertex.module);
    // Four compilations were asked for, but the repeated vertex stage added no entry: vertex,
    // vertex with point size, and fragment make three.
    EXPECT_EQ(VkModule(module)->GetCachedModuleCountForTesting(), 3u);
}

// A fixture whose device supports static samplers. The settings are made in the constructor
// because GoogleTest runs it before SetUp, so they are in place when the base fixture sets itself
// up.
class VulkanEveryBindingTest : public VulkanShaderModuleTest {
  protected:
    VulkanEveryBindingTest() {
        mAllowUnsafeApis = true;
        mRequiredFeatures = {WGPUFeatureName_StaticSamplers};
    }
};

// Builds layouts that match the shader's three groups, checks where the request sends each WGSL
// binding, and then compiles the stage so that the validator sees the result.
TEST_F(VulkanEveryBindingTest, EveryBindingKindCompilesAndValidates) {
    constexpr WGPUShaderStage kFs = WGPUShaderStage_Fragment;
    WGPUBindGroupLayoutEntry samplerEntry = {};
    samplerEntry.binding = 3;
    samplerEntry.visibility = kFs;
    samplerEntry.sampler.type = WGPUSamplerBindingType_Filtering;
    // Group 0 holds the plain bindings 0 to 4: uniform, read-only storage and storage buffers, the
    // sampler and the texture.
    WGPUBindGroupLayout group0 = MakeLayout(
        {BufferEntry(0, WGPUBufferBindingType_Uniform, kFs),
         BufferEntry(1, WGPUBufferBindingType_ReadOnlyStorage, kFs),
         BufferEntry(2, WGPUBufferBindingType_Storage, kFs), samplerEntry, TextureEntry(4, kFs)});

    WGPUBindGroupLayoutEntry storageEntry = {};
    storageEntry.binding = 0;
    storageEntry.visibility = kFs;
    storageEntry.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
    storageEntry.storageTexture.format = WGPUTextureFormat_RGBA8Unorm;
    storageEntry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    // An external texture has no member of its own in the entry; it is declared through a chained
    // struct, which must stay alive until MakeLayout has read it.
    WGPUExternalTextureBindingLayout externalLayout = {};
    externalLayout.chain.sType = WGPUSType_ExternalTextureBindingLayout;
    WGPUBindGroupLayoutEntry externalEntry = {};
    externalEntry.binding = 3;
    externalEntry.visibility = kFs;
    externalEntry.nextInChain = &externalLayout.chain;
    WGPUBindGroupLayout group1 = MakeLayout({storageEntry, externalEntry});

    WGPUStaticSamplerBindingLayout staticSampler = {};
    staticSampler.chain.sType = WGPUSType_StaticSamplerBindingLayout;
    staticSampler.sampler = MakeSampler();
    // Ties the static sampler at binding 0 to the texture at binding 1 of the same group. The
    // checks on group 2 below depend on this pairing.
    staticSampler.sampledTextureBinding = 1;
    WGPUBindGroupLayoutEntry staticEntry = {};
    staticEntry.binding = 0;
    staticEntry.visibility = kFs;
    staticEntry.nextInChain = &staticSampler.chain;
    WGPUBindGroupLayout group2 = MakeLayout({staticEntry, TextureEntry(1, kFs)});

    WGPUShaderModule module = MakeModule(kEveryBindingWgsl);
    WGPUPipelineLayout layout = MakePipelineLayout({group0, group1, group2});
    ProgrammableStage stage = Stage(module, "fs");

    SpirvCompilationRequest request = Request(SingleShaderStage::Fragment, stage, layout);
    const lumo::spirv::writer::Bindings& bindings = request.writerOptions.bindings;
    BindGroupLayout* paired = VkLayout(group2);
    // Asserted before the lookup, as at() would throw on a missing key and end the test without a
    // useful message.
    ASSERT_EQ(bindings.texture.count({2, 1}), 1u);
    // The texture at WGSL binding 1 is sent to the index of binding 0, the static sampler's: the
    // pair shares one SPIR-V binding, and the set shared_spirv_bindings has to name it.
    EXPECT_EQ(bindings.texture.at({2, 1}).binding, paired->GetBindingIndex(0));
    EXPECT_EQ(request.writerOptions.shared_spirv_bindings.size(), 1u);
    EXPECT_EQ(request.writerOptions.shared_spirv_bindings.count({2, 1}), 1u);
    // A texture that isn't paired with a static sampler keeps its own index.
    EXPECT_EQ(bindings.texture.at({0, 4}).binding, VkLayout(group0)->GetBindingIndex(4));
    // The two are the read-only and the read-write buffer of group 0. The storage texture of group
    // 1 doesn't count here.
    EXPECT_EQ(bindings.storage.size(), 2u);
    EXPECT_EQ(bindings.uniform.size(), 1u);
    ASSERT_EQ(bindings.external_texture.count({1, 3}), 1u);
    // In the layout the external texture at binding 3 is expanded into several bindings with
    // numbers of their own. The map gives those numbers, and GetBindingIndex turns each into the
    // index that the shader must use.
    const auto& expansion = VkLayout(group1)->GetExternalTextureBindingExpansionMap().at(3);
    EXPECT_EQ(bindings.external_texture.at({1, 3}).metadata.binding,
              VkLayout(group1)->GetBindingIndex(expansion.params));
    EXPECT_EQ(bindings.external_texture.at({1, 3}).plane1.binding,
              VkLayout(group1)->GetBindingIndex(expansion.plane1));

    ShaderStageModule compiled = Compile(SingleShaderStage::Fragment, stage, layout);
    ASSERT_NE(compiled.spirv, nullptr);
}

// Four NaNs and the two infinities, as GLSL's uintBitsToFloat gives them.
constexpr uint32_t kNanAndInfinityBits[] = {0x7fc00000u, 0xffc00000u, 0x7fffffffu,
                                            0xffffffffu, 0x7f800000u, 0xff800000u};

// A SPIR-V compute shader storing the bitcast to f32 of each u32 constant of `bits` into element
// i of a storage buffer's array.
std::string BitcastsToFloatSpirv(const std::vector<uint32_t>& bits) {
    // The part that doesn't depend on the constants: types, decorations and the layout of the
    // buffer. The stride of 4 packs the floats tightly, so element i is at byte 4 * i, and a
    // workgroup of one invocation writes each element once.
    std::string text = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %arr ArrayStride 4
OpDecorate %Buf Block
OpMemberDecorate %Buf 0 Offset 0
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%int_0 = OpConstant %int 0
)";
    // The array is sized to the constants, so the number of elements has to be known before the
    // array type is written.
    text += "%count = OpConstant %uint " + std::to_string(bits.size()) + "\n";
    text += R"(%arr = OpTypeArray %float %count
%Buf = OpTypeStruct %arr
%ptr_buf = OpTypePointer StorageBuffer %Buf
%ptr_f = OpTypePointer StorageBuffer %float
%buf = OpVariable %ptr_buf StorageBuffer
)";
    // SPIR-V wants constants declared before the first function, hence a loop of its own ahead of
    // the one that writes the stores. The number in each name keeps the ids apart: for the first
    // NaN, 0x7fc00000, it gives %index0 = 0 and %bits0 = 2143289344.
    for (size_t i = 0; i < bits.size(); ++i) {
        const std::string n = std::to_string(i);
        text += "%index" + n + " = OpConstant %int " + n + "\n%bits" + n + " = OpConstant %uint " +
                std::to_string(bits[i]) + "\n";
    }
    text += "%main = OpFunction %void None %fn\n%entry = OpLabel\n";
    // Three instructions for each constant: the bitcast, the pointer to element i of the buffer's
    // array, and the store. The bitcast's operand is a constant, which is the case the test is
    // about.
    for (size_t i = 0; i < bits.size(); ++i) {
        const std::string n = std::to_string(i);
        text += "%value" + n + " = OpBitcast %float %bits" + n + "\n%ptr" + n +
                " = OpAccessChain %ptr_f %buf %int_0 %index" + n + "\nOpStore %ptr" + n +
                " %value" + n + "\n";
    }
    return text + "OpReturn\nOpFunctionEnd\n";
}

// WGSL refuses the bitcasts as const-expressions: the reader computes them at run time instead,
// and each store keeps the bits of its constant.
TEST_F(VulkanShaderModuleTest, SpirvBitcastsOfConstantsToNansKeepTheirBits) {
    const std::vector<uint32_t> bits(std::begin(kNanAndInfinityBits),
                                     std::end(kNanAndInfinityBits));
    // The text is assembled and validated first, so a later failure comes from reading or running
    // the module and not from malformed input.
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::vector<uint32_t> words;
    ASSERT_TRUE(tools.Assemble(BitcastsToFloatSpirv(bits), &words));
    ASSERT_EQ(ValidateSpirv(words.data(), words.size()), "");
    gpu_cases::GpuCaseRunner runner(mInstance, mDevice);
    // The buffer starts as zeroes and none of the six constants is zero, so a store that didn't
    // happen can't pass for a right one. Six values of 4 bytes ask for 24 bytes.
    const std::vector<uint8_t> bytes =
        runner.DispatchOnceOverZeroes(runner.SpirvModule(words), bits.size() * 4);
    EXPECT_EQ(runner.Finish(), std::vector<std::string>{});
    std::vector<uint32_t> stored(bits.size());
    // Asserted before the copy, since memcpy takes its length from bytes and would write past
    // stored if more came back.
    ASSERT_EQ(bytes.size(), stored.size() * 4);
    std::memcpy(stored.data(), bytes.data(), bytes.size());
    // Compared as integers: a NaN is unequal even to itself as a float, and two NaNs with
    // different bits have to be told apart.
    EXPECT_EQ(stored, bits);
}

// The two zeroes have different bits, and the serialized key keeps them, yet the module's own
// cache takes them as the same override value. The module compiled first serves both.
TEST_F(VulkanShaderModuleTest, NegativeAndPositiveZeroShareAModule) {
    WGPUShaderModule module = MakeModule(kOverrideWgsl);
    WGPUBindGroupLayout group =
        MakeLayout({BufferEntry(5, WGPUBufferBindingType_Storage, WGPUShaderStage_Compute)});
    WGPUPipelineLayout layout = MakePipelineLayout({group});
    ShaderStageModule negative =
        Compile(SingleShaderStage::Compute, Stage(module, "main", {{"c", -0.0}}), layout);
    ShaderStageModule positive =
        Compile(SingleShaderStage::Compute, Stage(module, "main", {{"c", 0.0}}), layout);
    ShaderStageModule two =
        Compile(SingleShaderStage::Compute, Stage(module, "main", {{"c", 2.0}}), layout);
    EXPECT_EQ(negative.module, positive.module);
    // A different value still gets its own module, so the constant isn't simply left out of the
    // lookup. The count of two stands for the zeroes together and 2.0.
    EXPECT_NE(two.module, positive.module);
    EXPECT_EQ(VkModule(module)->GetCachedModuleCountForTesting(), 2u);
}

// A module compiled for a layout that the application then dropped keeps
// that layout: a new layout, even at the same address, gets its own
// bindings.
TEST_F(VulkanShaderModuleTest, NewLayoutNeverGetsADroppedLayoutsModule) {
    // Compiles one stage for two layouts that give binding 5 different indexes, dropping the first
    // before the second is made. That gives the allocator a chance to reuse the address.
    WGPUShaderModule module = MakeModule(kOverrideWgsl);
    ProgrammableStage stage = Stage(module, "main");
    WGPUBindGroupLayout firstGroup =
        MakeLayout({BufferEntry(5, WGPUBufferBindingType_Storage, WGPUShaderStage_Compute)});
    WGPUPipelineLayout first = MakePipelineLayout({firstGroup});
    ShaderStageModule firstModule = Compile(SingleShaderStage::Compute, stage, first);
    // Binding 5 is the only one in the group, so it gets index 0, and 0 is what the SPIR-V must
    // carry.
    EXPECT_EQ(BindingDecorations(firstModule.spirv, firstModule.wordCount),
              std::vector<uint32_t>{0});
    // Gives up the test's references to the first layout and its group, then clears the lists so
    // that the teardown doesn't release the same handles again.
    Procs().pipelineLayoutRelease(first);
    Procs().bindGroupLayoutRelease(firstGroup);
    mPipelineLayouts.clear();
    mLayouts.clear();

    WGPUBindGroupLayout secondGroup =
        MakeLayout({BufferEntry(5, WGPUBufferBindingType_Storage, WGPUShaderStage_Compute),
                    BufferEntry(1, WGPUBufferBindingType_Storage, WGPUShaderStage_Compute)});
    const BindingIndex index = VkLayout(secondGroup)->GetBindingIndex(5);
    // The test proves something only if the second layout moves binding 5 away from index 0;
    // otherwise the old module's decoration would look right by chance.
    ASSERT_NE(index, 0u);
    WGPUPipelineLayout second = MakePipelineLayout({secondGroup});
    ShaderStageModule secondModule = Compile(SingleShaderStage::Compute, stage, second);
    // The first module is still held by the shader module's cache, so the handles can be compared.
    // Equal handles would mean that a lookup by address had matched the dropped layout.
    EXPECT_NE(secondModule.module, firstModule.module);
    EXPECT_EQ(BindingDecorations(secondModule.spirv, secondModule.wordCount),
              std::vector<uint32_t>{index});
}

// Compilation failures are validation errors with the step's message, and
// nothing is kept: the same request fails the same way again.
struct CompileFailureCase {
    const char* name;
    const char* wgsl;
    // Override values by name, handed to Stage. An empty map leaves the overrides to their
    // defaults, if they have any.
    std::map<std::string, double> constants;
    // Only the start is compared, because the rest can depend on the device's limits or on wording
    // from the shader compiler.
    const char* messageStart;
};

// Runs once for each WGSL source that passes module creation and reflection but can't be compiled
// to SPIR-V with the given constants.
class VulkanShaderCompileFailureTest : public VulkanShaderModuleTest,
                                       public ::testing::WithParamInterface<CompileFailureCase> {};

TEST_P(VulkanShaderCompileFailureTest, FailsWithTheStepsMessage) {
    const CompileFailureCase& c = GetParam();
    WGPUShaderModule module = MakeModule(c.wgsl);
    WGPUPipelineLayout layout = MakePipelineLayout({});
    ProgrammableStage stage = Stage(module, "main", c.constants);
    // The second attempt shows that a failure isn't remembered as a success: it must go through
    // the same steps and give the same kind of error. GetHandleAndSpirv is called directly, as
    // Compile would record the expected error as a test failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ResultOrError<ShaderStageModule> result = VkModule(module)->GetHandleAndSpirv(
            SingleShaderStage::Compute, stage, FromAPI(layout), false, 0);
        ASSERT_TRUE(result.IsError());
        std::unique_ptr<ErrorData> error = result.AcquireError();
        EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
        EXPECT_TRUE(error->GetMessage().starts_with(c.messageStart)) << error->GetMessage();
    }
    EXPECT_EQ(VkModule(module)->GetCachedModuleCountForTesting(), 0u);
}

// The first case has an override with neither a default nor a constant, so substitution has
// nothing to put in. In the second the default of 1 would be accepted, but the constant makes the
// workgroup 100000 wide, and the check on the final size refuses it.
INSTANTIATE_TEST_SUITE_P(
    Failures,
    VulkanShaderCompileFailureTest,
    ::testing::Values(CompileFailureCase{"OverrideWithoutValue",
                                         "override c : u32;\n"
                                         "@compute @workgroup_size(1) fn main() { _ = c; }",
                                         {},
                                         "Pipeline override substitution (IR) failed:\n"},
                      CompileFailureCase{
                          "WorkgroupAboveTheLimit",
                          "override size : u32 = 1;\n"
                          "@compute @workgroup_size(size) fn main() {}",
                          {{"size", 100000.0}},
                          "Entry-point uses workgroup_size(100000, 1, 1) that exceeds the maximum "
                          "allowed ("}),
    [](const ::testing::TestParamInfo<CompileFailureCase>& info) {
        return std::string(info.param.name);
    });

// Two threads compiling the same stage at once end with one module: the
// second one made is destroyed at once.
TEST_F(VulkanShaderModuleTest, ConcurrentCompilationsKeepOneModule) {
    // Both threads get the same stage and layout, so whichever order they finish in, the cache has
    // to end with a single entry.
    WGPUShaderModule module = MakeModule(kSampleWgsl);
    WGPUPipelineLayout layout = MakePipelineLayout({});
    ProgrammableStage stage = Stage(module, "fs");
    ShaderStageModule results[2];
    std::vector<std::thread> threads;
    for (ShaderStageModule& result : results) {
        // The reference names an element of results, which outlives the joined threads, and each
        // thread writes its own element, so no lock is needed. A failed compilation leaves its
        // element as it was, for the checks after the join to find.
        threads.emplace_back([&] {
            ResultOrError<ShaderStageModule> compiled = VkModule(module)->GetHandleAndSpirv(
                SingleShaderStage::Fragment, stage, FromAPI(layout), false, 0);
            if (!compiled.IsError()) {
                result = compiled.AcquireSuccess();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Checking one handle for null is enough, because the next line demands that the other equals
    // it.
    ASSERT_NE(results[0].module, VK_NULL_HANDLE);
    EXPECT_EQ(results[0].module, results[1].module);
    // Equal pointers, not just equal words: both callers were given the storage of the one kept
    // entry.
    EXPECT_EQ(results[0].spirv, results[1].spirv);
    EXPECT_EQ(VkModule(module)->GetCachedModuleCountForTesting(), 1u);
}

// Four compute entry points of one module, each reaching its own helper and declarations (an
// override, a workgroup array) besides the shared storage buffer.
constexpr char kFourEntryPointsWgsl[] = R"(
    override scale : f32 = 2.0;
    @group(0) @binding(0) var<storage, read_write> data : array<f32>;
    var<workgroup> tile : array<f32, 64>;
    var<private> counter : u32;
    fn twice(x : f32) -> f32 { return x * scale; }
    fn bump() -> u32 { counter += 1u; return counter; }
    @compute @workgroup_size(8) fn a(@builtin(local_invocation_index) i : u32) {
        tile[i] = twice(data[i]);
        workgroupBarrier();
        data[i] = tile[63u - i];
    }
    @compute @workgroup_size(4, 2) fn b() { data[bump()] = 1.0; }
    @compute @workgroup_size(1) fn c() { data[0] = twice(data[1]) + f32(bump()); }
    @compute @workgroup_size(2) fn d() { data[3] = 4.0; }
)";

// The same four entry points all reaching one larger helper: they share most of the program, and
// it is still lowered once for all of them.
constexpr char kFourEntryPointsSharingAHelperWgsl[] = R"(
    override scale : f32 = 2.0;
    @group(0) @binding(0) var<storage, read_write> data : array<f32>;
    fn common_value(i : u32) -> f32 {
        var v = data[i] * scale;
        for (var k = 0u; k < 8u; k++) {
            v = v * 0.5 + data[k];
            if (v > 100.0) { v -= 100.0; } else { v += f32(k); }
        }
        switch (i % 3u) {
            case 0u: { v += 1.0; }
            case 1u: { v *= 2.0; }
            default: { v = -v; }
        }
        var m = mat2x2f(v, 1.0, 2.0, v);
        for (var k = 0u; k < 4u; k++) {
            m = m * mat2x2f(0.5, data[k], data[k + 1u], 0.25);
            v += determinant(m) + dot(m[0], m[1]);
        }
        return v;
    }
    @compute @workgroup_size(8) fn a(@builtin(local_invocation_index) i : u32) {
        data[i] = common_value(i);
    }
    @compute @workgroup_size(4, 2) fn b() { data[1] = common_value(1u); }
    @compute @workgroup_size(1) fn c() { data[0] = common_value(2u) + 1.0; }
    @compute @workgroup_size(2) fn d() { data[3] = common_value(3u) * 4.0; }
)";

// The words the stage's request gives when the program is lowered again for it alone, as every
// pipeline did before the module kept one lowering for all of them.
std::vector<uint32_t> WordsOfAFreshLowering(const SpirvCompilationRequest& request) {
    // Starts from the parsed program again and repeats the compilation by hand: lower, cut down to
    // the entry point, substitute the overrides, write. Names, values and options come from the
    // request, so a difference from the real path can only come from how the lowering is made or
    // shared.
    Ref<LumoProgram> program = request.module->GetLumoProgram().AcquireSuccess();
    auto lowered = lumo::wgsl::reader::ProgramToLoweredIR(program->program);
    if (lowered != lumo::Success) {
        ADD_FAILURE() << lowered.Failure();
        return {};
    }
    lumo::core::ir::transform::SubstituteOverridesConfig config;
    // The request's values are keyed by override id, which is also how the transform wants them.
    config.map.insert(request.overrideValues.begin(), request.overrideValues.end());
    // The cut comes before the substitution, and the || stops at the first step that fails. Both
    // change the lowered module in place, which is why each call needs a fresh one.
    if (lumo::core::ir::transform::SingleEntryPoint(lowered.Get(), request.entryPointName) !=
            lumo::Success ||
        lumo::core::ir::transform::SubstituteOverrides(lowered.Get(), config) != lumo::Success) {
        ADD_FAILURE() << "the fresh lowering of " << request.entryPointName << " does not cut";
        return {};
    }
    // Uses the request's own writer options, bindings and entry point name included, as otherwise
    // the words couldn't be equal.
    auto generated = lumo::spirv::writer::Generate(lowered.Get(), request.writerOptions);
    if (generated != lumo::Success) {
        ADD_FAILURE() << generated.Failure();
        return {};
    }
    return generated->spirv;
}

// The module's pipelines share one lowering of its program, made by whichever compiles first,
// whether its entry points share little of it or most; on four threads at once: each stage's
// words are those of a lowering of its own, and so are a later stage's with other override values
// (a new request, not a cache hit).
class VulkanShaderModuleLoweringTest : public VulkanShaderModuleTest,
                                       public ::testing::WithParamInterface<bool> {};

// With the prefix left empty, the test names start with the class name. The parameter chooses the
// shader: true for entry points with little in common, false for those sharing one large helper.
INSTANTIATE_TEST_SUITE_P(,
                         VulkanShaderModuleLoweringTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "EntryPointsOfTheirOwn"
                                               : "EntryPointsSharingAHelper";
                         });

TEST_P(VulkanShaderModuleLoweringTest, PipelinesOfOneModuleWriteWhatALoweringOfTheirOwnWrites) {
    // The expected words are made first, on one thread, each from a lowering of its own. Then the
    // four stages are compiled at once and compared with them.
    WGPUShaderModule module =
        MakeModule(GetParam() ? kFourEntryPointsWgsl : kFourEntryPointsSharingAHelperWgsl);
    {
        // Four entry points: one lowering, copied for each.
        Ref<LumoProgram> program = FromAPI(module)->GetLumoProgram().AcquireSuccess();
        // Guards the premise: if the reader judged one shared lowering not worth it for this
        // program, the comparison below would not exercise the sharing.
        ASSERT_TRUE(lumo::wgsl::reader::LoweringOnceIsCheaper(program->program));
    }
    WGPUPipelineLayout layout = MakePipelineLayout({});
    const char* const entryPoints[] = {"a", "b", "c", "d"};
    std::vector<ProgrammableStage> stages;
    std::vector<std::vector<uint32_t>> expected;
    for (const char* name : entryPoints) {
        stages.push_back(Stage(module, name));
        expected.push_back(
            WordsOfAFreshLowering(Request(SingleShaderStage::Compute, stages.back(), layout)));
        ASSERT_FALSE(expected.back().empty());
    }
    // Sized before the threads start, so that each one can fill its own element without a lock and
    // without the vector moving.
    std::vector<std::vector<uint32_t>> written(stages.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < stages.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs; the rest is held by reference and outlives the join.
        threads.emplace_back([&, i] {
            ResultOrError<ShaderStageModule> compiled = VkModule(module)->GetHandleAndSpirv(
                SingleShaderStage::Compute, stages[i], FromAPI(layout), false, 0);
            if (!compiled.IsError()) {
                ShaderStageModule result = compiled.AcquireSuccess();
                // The words are copied out for the comparison. After a failed compilation the
                // element stays empty, and it can't match the expected words, which were asserted
                // to be non-empty.
                written[i].assign(result.spirv, result.spirv + result.wordCount);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(written[i], expected[i]) << entryPoints[i];
        EXPECT_EQ(ValidateSpirv(written[i].data(), written[i].size()), "") << entryPoints[i];
    }
    // The entry points' modules differ: each holds its own entry point only.
    EXPECT_NE(written[0], written[1]);

    // Entry point c reaches the override scale in both shaders, so a value of 3.0 instead of the
    // default 2.0 makes a new request. It has to find the shared lowering unharmed by the four
    // cuts made before.
    ProgrammableStage scaled = Stage(module, "c", {{"scale", 3.0}});
    ShaderStageModule again = Compile(SingleShaderStage::Compute, scaled, layout);
    EXPECT_EQ(std::vector<uint32_t>(again.spirv, again.spirv + again.wordCount),
              WordsOfAFreshLowering(Request(SingleShaderStage::Compute, scaled, layout)));
    // Four entry points with the default and c once more with the new value make five. The
    // requests built for the expected words add nothing.
    EXPECT_EQ(VkModule(module)->GetCachedModuleCountForTesting(), 5u);
}

struct DecodeCase {
    const char* name;
    std::vector<uint8_t> blob;
    bool decodes;
    // The number of words expected back. It is read only when the blob decodes, so failing cases
    // leave it at zero.
    size_t wordCount;
};

// Builds a blob whose stored count and actual number of words are chosen separately, so that they
// can disagree. Each word is the start value plus its index, which lets the test notice words that
// are missing or out of order.
std::vector<uint8_t> CountedWords(uint64_t count, size_t wordsPresent) {
    std::vector<uint8_t> bytes;
    AppendU64(&bytes, count);
    for (size_t i = 0; i < wordsPresent; ++i) {
        AppendU32(&bytes, 0x07230203 + i);
    }
    return bytes;
}

class SpirvBlobDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// A stored count never reserves more than the blob holds.
TEST_P(SpirvBlobDecodeTest, DecodesOnlyWhatTheBlobHolds) {
    const DecodeCase& c = GetParam();
    ResultOrError<SpirvCompilationResult> result = DecodeSpirvCompilationResult(CreateBlob(c.blob));
    // Asserted, because a result that isn't what the case expects can't be unwrapped by the code
    // below.
    ASSERT_EQ(!result.IsError(), c.decodes);
    if (c.decodes) {
        const SpirvCompilationResult decoded = result.AcquireSuccess();
        ASSERT_EQ(decoded.spirv.size(), c.wordCount);
        for (size_t i = 0; i < c.wordCount; ++i) {
            EXPECT_EQ(decoded.spirv[i], 0x07230203 + i);
        }
    }
}

// A blob is a 64-bit count and then the words, so Exact is 8 + 12 = 20 bytes and ShortCount ends
// inside the count. BeyondMaxSize fits 64 bits when multiplied by 4, giving 0xFFFFFFFFFFFFFFFC,
// but adding the 8 bytes of the count wraps it to 4. With AllOnes the multiplication itself wraps.
// A plain size comparison could be fooled by either.
INSTANTIATE_TEST_SUITE_P(
    Blobs,
    SpirvBlobDecodeTest,
    ::testing::Values(DecodeCase{"Exact", CountedWords(3, 3), true, 3},
                      DecodeCase{"TrailingBytesIgnored", CountedWords(2, 3), true, 2},
                      DecodeCase{"Empty", CountedWords(0, 0), true, 0},
                      DecodeCase{"ShortCount", {1, 0, 0, 0}, false, 0},
                      DecodeCase{"Truncated", CountedWords(4, 3), false, 0},
                      DecodeCase{"HugeCount", CountedWords(uint64_t{1} << 40, 1), false, 0},
                      DecodeCase{"BeyondMaxSize", CountedWords(0x3FFFFFFFFFFFFFFF, 1), false, 0},
                      DecodeCase{"AllOnes", CountedWords(~uint64_t{0}, 0), false, 0}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(SpirvBlobTest, SerializedResultDecodesBack) {
    SpirvCompilationResult result{{0x07230203, 1, 2, 3}};
    Blob blob = SerializeSpirvCompilationResult(result);
    // Eight bytes of count and four words of four bytes. The next check reads the count's lowest
    // byte, which comes first on a little-endian host.
    ASSERT_EQ(blob.Size(), 8u + 16u);
    EXPECT_EQ(blob.Data()[0], 4u);
    ResultOrError<SpirvCompilationResult> decoded = DecodeSpirvCompilationResult(std::move(blob));
    ASSERT_FALSE(decoded.IsError());
    EXPECT_EQ(decoded.AcquireSuccess().spirv, result.spirv);
}

// A platform with a clock, a blob cache in memory and a record of the
// compilation histograms.
class BlobCachePlatform : public platform::Platform, public platform::CachingInterface {
  public:
    // Each call moves the clock on by a millisecond, so times grow without depending on the real
    // clock.
    double CurrentTimeInSeconds() override { return mNow += 0.001; }
    void RecordTimingHistogram(const char* name, int, int, int, int) override {
        // Keeps only the shader compilation names, in the order reported. A hit and a miss have
        // different names, so the list tells how each compilation was served.
        if (std::string_view(name).starts_with("Vulkan.CompileShaderToSPIRV")) {
            std::lock_guard<std::mutex> lock(mMutex);
            histograms.push_back(name);
        }
    }
    platform::CachingInterface* GetBlobCacheHooks() override { return this; }
    // Returns the stored size, or zero when the key is unknown. A caller can therefore ask for the
    // size with a null value and call again with a buffer; a buffer that is too small is left
    // untouched and the needed size returned.
    size_t LoadData(const void* key, size_t keySize, void* value, size_t valueSize) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // The key is binary and may contain zero bytes, so the string is built from pointer and
        // length.
        auto it = blobs.find(std::string(static_cast<const char*>(key), keySize));
        if (it == blobs.end()) {
            return 0;
        }
        if (value != nullptr && valueSize >= it->second.size()) {
            std::memcpy(value, it->second.data(), it->second.size());
        }
        return it->second.size();
    }
    // Storing under a known key replaces the old bytes, which lets a recompiled result take the
    // place of a damaged one.
    void StoreData(const void* key, size_t keySize, const void* value, size_t valueSize) override {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto* bytes = static_cast<const uint8_t*>(value);
        blobs[std::string(static_cast<const char*>(key), keySize)].assign(bytes, bytes + valueSize);
    }

    // Guards the two containers inside the methods above. The tests read and change them directly,
    // between compilations.
    std::mutex mMutex;
    std::vector<std::string> histograms;
    std::map<std::string, std::vector<uint8_t>> blobs;

  private:
    double mNow = 1.0;
};

// Gives the device a platform whose blob cache the test can look into and damage. The recorded
// histograms then show whether a compilation used the cache.
class VulkanShaderBlobCacheTest : public VulkanShaderModuleTest {
  protected:
    // Set in the constructor so that the platform is known before the base fixture's SetUp runs.
    VulkanShaderBlobCacheTest() { mPlatform = &mBlobPlatform; }

    // Compiles the sample's fragment stage on `device` with a new module.
    ResultOrError<ShaderStageModule> CompileOn(WGPUDevice device) {
        // A new module has an empty cache of its own, so the request has to go on to the
        // platform's blob cache. Module and layout stay in the fixture's lists, which keeps the
        // returned words usable until ReleaseModules.
        WGPUShaderModule module = MakeModule(kSampleWgsl, device);
        WGPUPipelineLayout layout = MakePipelineLayout({}, device);
        ProgrammableStage stage = Stage(module, "fs");
        return VkModule(module)->GetHandleAndSpirv(SingleShaderStage::Fragment, stage,
                                                   FromAPI(layout), false, 0);
    }
    // Drops the modules and layouts made so far and clears the lists. It is needed before
    // releasing a second device, and lets the teardown run afterwards as usual.
    void ReleaseModules() {
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        mPipelineLayouts.clear();
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        mModules.clear();
    }

    BlobCachePlatform mBlobPlatform;
};

TEST_F(VulkanShaderBlobCacheTest, SecondDeviceHitsTheBlobCache) {
    ASSERT_FALSE(CompileOn(mDevice).IsError());
    // One compilation stores one blob, so the tests can take the first element of the map as the
    // entry for this shader.
    ASSERT_EQ(mBlobPlatform.blobs.size(), 1u);
    std::string message;
    // The device is made with no toggles changed. For a hit its key has to equal the first
    // device's, as the device's key is part of the request's.
    WGPUDevice second = CreateDevice({}, {}, &message);
    ASSERT_NE(second, nullptr) << message;
    ResultOrError<ShaderStageModule> cached = CompileOn(second);
    ASSERT_FALSE(cached.IsError());
    const ShaderStageModule module = cached.AcquireSuccess();
    EXPECT_EQ(ValidateSpirv(module.spirv, module.wordCount), "");
    // The order matters: the first device had to compile and store, the second loaded the result.
    EXPECT_EQ(mBlobPlatform.histograms,
              (std::vector<std::string>{"Vulkan.CompileShaderToSPIRV.CacheMiss",
                                        "Vulkan.CompileShaderToSPIRV.CacheHit"}));
    // The second device's module and layout have to go before the device itself, which TearDown
    // would be too late for.
    ReleaseModules();
    Procs().deviceRelease(second);
}

// A truncated blob is recompiled and stored again whole.
TEST_F(VulkanShaderBlobCacheTest, TruncatedBlobIsRecompiled) {
    ASSERT_FALSE(CompileOn(mDevice).IsError());
    ReleaseModules();
    ASSERT_EQ(mBlobPlatform.blobs.size(), 1u);
    std::vector<uint8_t>& blob = mBlobPlatform.blobs.begin()->second;
    // A copy, taken before the shortening, because blob refers to the cache's own entry and
    // changes with it.
    const std::vector<uint8_t> whole = blob;
    // The stored count is left as it was while about half the bytes are gone, so the blob no
    // longer holds what it promises and decoding refuses it.
    blob.resize(whole.size() / 2);

    ASSERT_FALSE(CompileOn(mDevice).IsError());
    // The damaged blob counts as a miss, not as a hit or an error.
    EXPECT_EQ(mBlobPlatform.histograms,
              (std::vector<std::string>{"Vulkan.CompileShaderToSPIRV.CacheMiss",
                                        "Vulkan.CompileShaderToSPIRV.CacheMiss"}));
    // The key is unchanged, so the new result lands in the same entry. Equality with the first
    // blob also shows that compiling the same request again gives the same words.
    EXPECT_EQ(mBlobPlatform.blobs.begin()->second, whole);
}

// Cached words are validated like fresh ones: invalid SPIR-V is an error,
// and nothing is kept.
TEST_F(VulkanShaderBlobCacheTest, InvalidCachedSpirvIsAnError) {
    ASSERT_FALSE(CompileOn(mDevice).IsError());
    ReleaseModules();
    std::vector<uint8_t>& blob = mBlobPlatform.blobs.begin()->second;
    // The first two words are the 64-bit count, 5, with its low half first; then comes a bare
    // SPIR-V header. The blob decodes without trouble, so it is the validation of the words that
    // has to refuse it.
    blob = Bytes({5, 0, 0x07230203, 0x00010000, 0, 1, 0});

    ResultOrError<ShaderStageModule> result = CompileOn(mDevice);
    ASSERT_TRUE(result.IsError());
    // CompileOn adds its module to the list even when compiling fails, so the last element is the
    // one that just refused the cached words.
    EXPECT_EQ(VkModule(mModules.back())->GetCachedModuleCountForTesting(), 0u);
}

}  // namespace
}  // namespace velt::native::vulkan
