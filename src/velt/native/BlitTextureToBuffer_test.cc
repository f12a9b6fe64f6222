// The texture-to-buffer blit on the null backend: its WGSL for every key
// through Lumo and spirv-val, its pipeline cache, the uniform block and
// dispatch it computes, and the commands it records around its pass.
#include "velt/native/BlitTextureToBuffer.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/override.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BlitTestHelpers.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/CopyBlits.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/Texture.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

using wgpu::TextureFormat;
using wgpu::TextureViewDimension;

// Every key the blit can be asked for: the colour formats in each view
// dimension a colour texture can be bound with, and the depth and stencil
// aspects in the 2D ones (depth-stencil textures are never 1D or 3D).
std::vector<TextureToBufferBlitKey> AllBlitKeys() {
    const TextureFormat colour[] = {
        TextureFormat::R8Unorm,    TextureFormat::R8Snorm,       TextureFormat::R16Float,
        TextureFormat::RG8Unorm,   TextureFormat::RG8Snorm,      TextureFormat::R32Float,
        TextureFormat::RG16Float,  TextureFormat::RGBA8Unorm,    TextureFormat::RGBA8Snorm,
        TextureFormat::BGRA8Unorm, TextureFormat::RG11B10Ufloat, TextureFormat::RGB9E5Ufloat,
        TextureFormat::RG32Float,  TextureFormat::RGBA16Float,   TextureFormat::RGBA32Float,
    };
    const struct {
        TextureFormat format;
        Aspect aspect;
    } depthStencil[] = {
        {TextureFormat::Stencil8, Aspect::Stencil},
        {TextureFormat::Depth16Unorm, Aspect::Depth},
        {TextureFormat::Depth24PlusStencil8, Aspect::Stencil},
        {TextureFormat::Depth32Float, Aspect::Depth},
        {TextureFormat::Depth32FloatStencil8, Aspect::Depth},
        {TextureFormat::Depth32FloatStencil8, Aspect::Stencil},
    };
    std::vector<TextureToBufferBlitKey> keys;
    for (TextureFormat format : colour) {
        for (TextureViewDimension dimension :
             {TextureViewDimension::e1D, TextureViewDimension::e2D, TextureViewDimension::e2DArray,
              TextureViewDimension::e3D, TextureViewDimension::Cube}) {
            keys.push_back({format, Aspect::Color, dimension});
        }
    }
    for (const auto& entry : depthStencil) {
        for (TextureViewDimension dimension :
             {TextureViewDimension::e2D, TextureViewDimension::e2DArray,
              TextureViewDimension::Cube}) {
            keys.push_back({entry.format, entry.aspect, dimension});
        }
    }
    return keys;
}

std::string KeyName(const TextureToBufferBlitKey& key) {
    return std::to_string(static_cast<uint32_t>(key.format)) + "/" +
           std::to_string(static_cast<uint32_t>(key.aspect)) + "/" +
           std::to_string(static_cast<uint32_t>(key.viewDimension));
}

// The blit's SPIR-V as the Vulkan backend makes it (lowering, the three
// overrides by name, the writer), or nothing with `why` set; also the
// workgroup size the writer reports.
std::vector<uint32_t> BlitSpirv(const TextureToBufferBlitKey& key,
                                uint32_t workgroupY,
                                uint32_t outputUnit,
                                std::string* why,
                                uint32_t* workgroup) {
    const std::string wgsl = GenerateTextureToBufferBlitWgsl(key);
    lumo::Source::File file("blit.wgsl", wgsl);
    lumo::Program program = lumo::wgsl::reader::Parse(&file);
    if (!program.IsValid()) {
        *why = program.Diagnostics().Str() + "\n" + wgsl;
        return {};
    }
    auto lowered = lumo::wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != lumo::Success) {
        *why = lowered.Failure();
        return {};
    }
    lumo::core::ir::Module ir = lowered.Move();
    lumo::core::ir::transform::SubstituteOverridesConfig config;
    for (lumo::core::ir::Instruction* inst : *ir.root_block) {
        auto* o = inst->As<lumo::core::ir::Override>();
        if (o == nullptr || !o->OverrideId()) {
            continue;
        }
        const std::string name = ir.GetName(o).Name();
        config.map[*o->OverrideId()] = name == "workgroupSizeX"   ? 8.0
                                       : name == "workgroupSizeY" ? double(workgroupY)
                                                                  : double(outputUnit);
    }
    if (config.map.size() != 3) {
        *why = "expected three overrides";
        return {};
    }
    auto substituted = lumo::core::ir::transform::SubstituteOverrides(ir, config);
    if (substituted != lumo::Success) {
        *why = substituted.Failure().diagnostics.Str();
        return {};
    }
    auto generated = lumo::spirv::writer::Generate(ir, {});
    if (generated != lumo::Success) {
        *why = generated.Failure().diagnostics.Str();
        return {};
    }
    workgroup[0] = generated->workgroup_info.x;
    workgroup[1] = generated->workgroup_info.y;
    workgroup[2] = generated->workgroup_info.z;
    return generated->spirv;
}

TEST(TextureToBufferBlitWgslTest, EveryKeyResolvesAndWritesValidSpirv) {
    namespace spirv_test = lumo::spirv::writer::test;
    for (const TextureToBufferBlitKey& key : AllBlitKeys()) {
        SCOPED_TRACE(KeyName(key));
        const uint32_t y = key.viewDimension == TextureViewDimension::e1D ? 1 : 8;
        std::string why;
        uint32_t workgroup[3] = {};
        const std::vector<uint32_t> spirv = BlitSpirv(key, y, 4, &why, workgroup);
        ASSERT_FALSE(spirv.empty()) << why;
        EXPECT_EQ(spirv_test::Validate(spirv), "") << spirv_test::Disassemble(spirv);
        EXPECT_EQ(workgroup[0], 8u);
        EXPECT_EQ(workgroup[1], y);
        EXPECT_EQ(workgroup[2], 1u);
    }
}

// The pieces that tell the keys apart land in the text: the texel type of
// the view, the element type of the buffer, the sampler of cube views.
TEST(TextureToBufferBlitWgslTest, PiecesFollowTheKey) {
    const struct {
        TextureToBufferBlitKey key;
        std::vector<const char*> contains;
        std::vector<const char*> lacks;
    } cases[] = {
        {{TextureFormat::R8Snorm, Aspect::Color, TextureViewDimension::e2DArray},
         {"texture_2d_array<f32>", "array<u32>", "pack4x8snorm(v)", "params.readPreviousRow == 1u",
          "@group(0) @binding(3) var<storage, read> dst_words : array<u32>;"},
         {"default_sampler"}},
        {{TextureFormat::BGRA8Unorm, Aspect::Color, TextureViewDimension::e1D},
         {"texture_1d<f32>", "pack4x8unorm(v.bgra)", "coords.x, level"},
         {"params.readPreviousRow == 1u", "dst_words"}},
        {{TextureFormat::Depth32FloatStencil8, Aspect::Depth, TextureViewDimension::e2D},
         {"texture_2d<f32>", "array<f32>"},
         {"encodeVectorInU32General"}},
        {{TextureFormat::Depth32FloatStencil8, Aspect::Stencil, TextureViewDimension::Cube},
         {"texture_cube<u32>", "textureGather(0, tex, default_sampler", ").w)",
          "@group(1) @binding(0) var default_sampler: sampler;"},
         {"textureSampleLevel"}},
        {{TextureFormat::RGBA32Float, Aspect::Color, TextureViewDimension::Cube},
         {"texture_cube<f32>",
          "textureSampleLevel(tex, default_sampler, sample_coords, f32(level))", "dstOffset * 4u"},
         {"textureGather"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KeyName(c.key));
        const std::string wgsl = GenerateTextureToBufferBlitWgsl(c.key);
        for (const char* piece : c.contains) {
            EXPECT_NE(wgsl.find(piece), std::string::npos) << piece << "\n" << wgsl;
        }
        for (const char* piece : c.lacks) {
            EXPECT_EQ(wgsl.find(piece), std::string::npos) << piece << "\n" << wgsl;
        }
    }
}

// The shader never loads from the buffer it stores to (some Direct3D
// compilers have no load on a raw read-write buffer): every `dst_buf`
// element is only assigned, and the bodies that keep destination bytes read
// them from `dst_words`.
TEST(TextureToBufferBlitWgslTest, NoKeyReadsTheBufferItWrites) {
    const std::regex element(R"(dst_buf\[[^\]]*\]\s*(==?)?)");
    for (const TextureToBufferBlitKey& key : AllBlitKeys()) {
        SCOPED_TRACE(KeyName(key));
        const std::string wgsl = GenerateTextureToBufferBlitWgsl(key);
        size_t stores = 0;
        for (auto it = std::sregex_iterator(wgsl.begin(), wgsl.end(), element);
             it != std::sregex_iterator(); ++it) {
            EXPECT_EQ((*it)[1].str(), "=") << it->str() << "\n" << wgsl;
            ++stores;
        }
        EXPECT_GT(stores, 0u) << wgsl;
        const bool narrow =
            key.format == TextureFormat::R8Unorm || key.format == TextureFormat::R8Snorm ||
            key.format == TextureFormat::R16Float || key.format == TextureFormat::RG8Unorm ||
            key.format == TextureFormat::RG8Snorm || key.format == TextureFormat::Depth16Unorm ||
            key.aspect == Aspect::Stencil;
        EXPECT_EQ(wgsl.find("dst_words[dstOffset]") != std::string::npos, narrow) << wgsl;
    }
}

// A null device with the blit toggle on, and helpers over the C interface.
class TextureToBufferBlitNullTest : public BlitNullDeviceTest {
  protected:
    TextureToBufferBlitNullTest() {
        mToggles = {"use_blit_for_t2b"};
        mFeatures = {WGPUFeatureName_Depth32FloatStencil8};
    }

    // A texture that binds with `key`'s view dimension on a core device.
    WGPUTexture TextureFor(const TextureToBufferBlitKey& key) {
        const auto format = static_cast<WGPUTextureFormat>(key.format);
        switch (key.viewDimension) {
            case TextureViewDimension::e1D:
                return Texture(format, {16, 1, 1}, WGPUTextureDimension_1D);
            case TextureViewDimension::e3D:
                return Texture(format, {4, 4, 4}, WGPUTextureDimension_3D);
            case TextureViewDimension::e2DArray:
                return Texture(format, {4, 4, 3});
            default:
                return Texture(format, {4, 4, 1});
        }
    }

    static TextureCopy Source(WGPUTexture texture,
                              Aspect aspect = Aspect::Color,
                              uint32_t mipLevel = 0,
                              Origin3D origin = {0, 0, 0}) {
        TextureCopy copy;
        copy.texture = FromAPI(texture);
        copy.aspect = aspect;
        copy.mipLevel = mipLevel;
        copy.origin = origin;
        return copy;
    }
};

class TextureToBufferBlitPipelineTest : public TextureToBufferBlitNullTest {};

// Made on first use, then the same object for the same key; each key its
// own entry, and keys whose shaders differ (the two aspects of one combined
// format among them) their own pipelines. Keys of the same text and layout
// (the stencil of each stencil format) may share the device's cached object.
TEST_F(TextureToBufferBlitPipelineTest, OnePipelinePerKeyMadeOnce) {
    DeviceLockGuard lock = Device()->GetScopedLock();
    std::vector<std::pair<std::string, const ComputePipelineBase*>> made;
    size_t count = 0;
    for (const TextureToBufferBlitKey& key : AllBlitKeys()) {
        if (key.viewDimension == TextureViewDimension::Cube) {
            continue;
        }
        SCOPED_TRACE(KeyName(key));
        WGPUTexture texture = TextureFor(key);
        ASSERT_EQ(TextureToBufferBlitViewDimension(Device(), FromAPI(texture)), key.viewDimension);
        const TextureCopy source = Source(texture, key.aspect);
        auto first = GetOrCreateTextureToBufferBlitPipeline(Device(), source, key.viewDimension);
        ASSERT_TRUE(first.IsSuccess()) << first.AcquireError()->FormatFullMessage();
        Ref<ComputePipelineBase> pipeline = first.AcquireSuccess();
        auto again = GetOrCreateTextureToBufferBlitPipeline(Device(), source, key.viewDimension);
        ASSERT_TRUE(again.IsSuccess());
        EXPECT_EQ(again.AcquireSuccess().Get(), pipeline.Get());
        const std::string wgsl = GenerateTextureToBufferBlitWgsl(key);
        for (const auto& [otherWgsl, other] : made) {
            if (otherWgsl != wgsl) {
                EXPECT_NE(other, pipeline.Get());
            }
        }
        made.emplace_back(wgsl, pipeline.Get());
        ++count;
        EXPECT_EQ(Device()->GetInternalPipelines()->textureToBufferBlitPipelines.size(), count);
    }
}

// The uniform block, bound range and dispatch of one copy.
struct PlanCase {
    const char* name;
    WGPUTextureFormat format;
    WGPUExtent3D textureSize;
    WGPUTextureDimension dimension;
    uint32_t levels;
    Aspect aspect;
    uint32_t mipLevel;
    Origin3D origin;
    Extent3D copySize;
    uint64_t offset;
    uint32_t bytesPerRow;
    uint32_t rowsPerImage;
    // The 20 words of Params.
    std::vector<uint32_t> params;
    uint64_t alignedOffset;
    uint64_t boundSize;
    uint32_t workgroups[3];
};

TEST_F(TextureToBufferBlitPipelineTest, PlansParamsBoundRangeAndDispatch) {
    constexpr uint32_t kUndefined = WGPU_COPY_STRIDE_UNDEFINED;
    const PlanCase cases[] = {
        // 259 = 256 + 3: the rows start 3 bytes into a word, and each row's
        // 258 bytes reach into the next row's first word.
        {"ShiftedPackedRows",
         WGPUTextureFormat_R8Unorm,
         {260, 8, 2},
         WGPUTextureDimension_2D,
         1,
         Aspect::Color,
         0,
         {1, 2, 0},
         {255, 4, 2},
         259,
         256,
         4,
         {1, 2, 0, 4, 255, 4, 2, 0, 256, 4, 3, 3, 0, 0, 0, 0, 1, 65, 1, 1},
         256,
         2052,
         {9, 1, 2}},
        // Undefined strides: the tight row, one image; never a shared word.
        {"UndefinedStridesMidWord",
         WGPUTextureFormat_RG8Snorm,
         {8, 8, 1},
         WGPUTextureDimension_2D,
         1,
         Aspect::Color,
         0,
         {1, 3, 0},
         {7, 1, 1},
         2,
         kUndefined,
         kUndefined,
         {1, 3, 0, 2, 7, 1, 1, 0, 14, 1, 2, 1, 0, 0, 0, 0, 2, 4, 0, 1},
         0,
         16,
         {1, 1, 1}},
        // A packed layout without a shift: the end words only.
        {"PackedHalfMipLevel",
         WGPUTextureFormat_R16Float,
         {64, 64, 1},
         WGPUTextureDimension_2D,
         2,
         Aspect::Color,
         1,
         {0, 0, 0},
         {5, 3, 1},
         512,
         256,
         8,
         {0, 0, 0, 2, 5, 3, 1, 1, 256, 8, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0},
         512,
         524,
         {1, 1, 1}},
        // Wide texels: one element per invocation, the 3D slice as z.
        {"SimpleWideTexels3D",
         WGPUTextureFormat_RGBA32Float,
         {4, 4, 4},
         WGPUTextureDimension_3D,
         1,
         Aspect::Color,
         0,
         {1, 1, 1},
         {3, 2, 2},
         512,
         256,
         3,
         {1, 1, 1, 1, 3, 2, 2, 0, 256, 3, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0},
         512,
         1072,
         {1, 1, 2}},
        // Four stencil texels per word; 1D keeps one workgroup row.
        {"StencilFourPerWord",
         WGPUTextureFormat_Stencil8,
         {33, 3, 1},
         WGPUTextureDimension_2D,
         1,
         Aspect::Stencil,
         0,
         {0, 0, 0},
         {33, 3, 1},
         1024,
         256,
         kUndefined,
         {0, 0, 0, 4, 33, 3, 1, 0, 256, 3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1},
         1024,
         548,
         {2, 1, 1}},
        {"OneDimensional",
         WGPUTextureFormat_RGBA8Unorm,
         {64, 1, 1},
         WGPUTextureDimension_1D,
         1,
         Aspect::Color,
         0,
         {3, 0, 0},
         {40, 1, 1},
         4,
         kUndefined,
         kUndefined,
         {3, 0, 0, 1, 40, 1, 1, 0, 160, 1, 4, 0, 0, 0, 0, 0, 4, 0, 0, 1},
         0,
         164,
         {5, 1, 1}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        WGPUTexture texture = Texture(c.format, c.textureSize, c.dimension, c.levels);
        BufferCopy destination;
        destination.buffer = FromAPI(Buffer(4096, WGPUBufferUsage_CopyDst));
        destination.offset = c.offset;
        destination.bytesPerRow = c.bytesPerRow;
        destination.rowsPerImage = c.rowsPerImage;
        const TextureViewDimension dimension =
            TextureToBufferBlitViewDimension(Device(), FromAPI(texture));
        auto planned =
            PlanTextureToBufferBlit(Device(), Source(texture, c.aspect, c.mipLevel, c.origin),
                                    destination, c.copySize, dimension);
        ASSERT_TRUE(planned.IsSuccess()) << planned.AcquireError()->FormatFullMessage();
        const TextureToBufferBlitPlan plan = planned.AcquireSuccess();
        std::vector<uint32_t> words(20);
        std::memcpy(words.data(), &plan.params, sizeof(plan.params));
        EXPECT_EQ(words, c.params);
        EXPECT_EQ(plan.alignedOffset, c.alignedOffset);
        EXPECT_EQ(plan.boundSize, c.boundSize);
        EXPECT_EQ(plan.workgroupsX, c.workgroups[0]);
        EXPECT_EQ(plan.workgroupsY, c.workgroups[1]);
        EXPECT_EQ(plan.workgroupsZ, c.workgroups[2]);
    }
}

// The commands of one recorded blit, each as a short line naming the
// destination "dst", the read-only copy of its words "words" (the one
// buffer with storage usage) and any other buffer "tmp".
std::vector<std::string> DescribeT2BCommands(WGPUCommandBuffer commandBuffer,
                                             const BufferBase* dst) {
    auto name = [dst](const BufferBase* buffer) {
        return buffer == dst ? "dst"
               : (buffer->GetUsage() & wgpu::BufferUsage::Storage) != wgpu::BufferUsage::None
                   ? "words"
                   : "tmp";
    };
    auto describe = [&name](const BufferBinding& binding) {
        return std::string(name(binding.buffer)) + "@" + std::to_string(binding.offset) + " " +
               std::to_string(binding.size);
    };
    return DescribeBlitCommands(commandBuffer, [&name, &describe](CommandIterator* commands,
                                                                  Command id,
                                                                  std::vector<std::string>* lines) {
        switch (id) {
            case Command::CopyBufferToBuffer: {
                auto* cmd = commands->NextCommand<CopyBufferToBufferCmd>();
                lines->push_back(
                    "copy " + std::string(name(cmd->source.Get())) + "@" +
                    std::to_string(cmd->sourceOffset) + " " + name(cmd->destination.Get()) + "@" +
                    std::to_string(cmd->destinationOffset) + " " + std::to_string(cmd->size));
                break;
            }
            case Command::WriteBuffer: {
                auto* cmd = commands->NextCommand<WriteBufferCmd>();
                const uint8_t* data = commands->NextData<uint8_t>(cmd->size);
                std::string bytes;
                for (uint64_t i = 0; i < cmd->size; ++i) {
                    bytes += std::to_string(data[i]);
                }
                lines->push_back("write " + std::string(name(cmd->buffer.Get())) + "@" +
                                 std::to_string(cmd->offset) + " " + bytes);
                break;
            }
            case Command::SetBindGroup: {
                auto* cmd = commands->NextCommand<SetBindGroupCmd>();
                if (cmd->dynamicOffsetCount > 0) {
                    commands->NextData<uint32_t>(cmd->dynamicOffsetCount);
                }
                std::string line = "bind " + std::to_string(cmd->index);
                if (cmd->index == 0) {
                    const BindGroupBase* group = cmd->group.Get();
                    const BindGroupLayoutInternalBase* layout = group->GetLayout();
                    line += " " + describe(group->GetBindingAsBufferBinding(
                                      layout->GetBindingIndex(BindingNumber(1))));
                    if (layout->GetBindingMap().count(BindingNumber(3)) != 0) {
                        line += " read " + describe(group->GetBindingAsBufferBinding(
                                               layout->GetBindingIndex(BindingNumber(3))));
                    }
                }
                lines->push_back(line);
                break;
            }
            case Command::Dispatch: {
                auto* cmd = commands->NextCommand<DispatchCmd>();
                lines->push_back("dispatch " + std::to_string(cmd->x) + " " +
                                 std::to_string(cmd->y) + " " + std::to_string(cmd->z));
                break;
            }
            case Command::BeginComputePass:
                lines->push_back("begin");
                SkipCommand(commands, id);
                break;
            default:
                return false;
        }
        return true;
    });
}

struct RecordingCase {
    const char* name;
    WGPUTextureFormat format;
    WGPUTextureAspect aspect;
    WGPUExtent3D copySize;
    uint64_t bufferSize;
    uint64_t bufferUsage;
    WGPUTexelCopyBufferLayout layout;
    std::vector<std::string> commands;
    bool initializedAfter;
};

class TextureToBufferBlitRecordingTest : public TextureToBufferBlitNullTest {};

TEST_F(TextureToBufferBlitRecordingTest, RecordsPrefillPassAndCopyBack) {
    constexpr uint64_t kCopyDst = WGPUBufferUsage_CopyDst;
    constexpr uint32_t kUndefined = WGPU_COPY_STRIDE_UNDEFINED;
    const RecordingCase cases[] = {
        // Room and storage usage: the shader writes the destination itself.
        {"DirectWrite",
         WGPUTextureFormat_RGBA8Unorm,
         WGPUTextureAspect_All,
         {5, 2, 1},
         4096,
         kCopyDst,
         {260, 256, 2},
         {"begin", "pipeline", "bind 0 dst@256 280", "dispatch 1 1 1", "end"},
         false},
        // Two-byte texels from byte 4 with room and storage usage: the
        // shader writes the destination itself, and reads the bytes it
        // keeps of the partly filled words (the first one up to byte 4, the
        // last one from byte 10) from a copy of them.
        {"DirectWriteReadsACopyOfThePartialWords",
         WGPUTextureFormat_Depth16Unorm,
         WGPUTextureAspect_DepthOnly,
         {3, 1, 1},
         4096,
         kCopyDst,
         {4, kUndefined, kUndefined},
         {"copy dst@0 words@0 4", "copy dst@8 words@8 4", "begin", "pipeline",
          "bind 0 dst@0 12 read words@0 12", "dispatch 1 1 1", "end"},
         false},
        // 1 + 5 bytes rounded to 8 do not fit 7: a temporary buffer written
        // back whole, so the words it does not fill hold the destination's
        // bytes, and the copy of the two partial end words the shader reads.
        {"TightLayoutCopiesTheEndWords",
         WGPUTextureFormat_R8Unorm,
         WGPUTextureAspect_All,
         {5, 1, 1},
         7,
         kCopyDst,
         {1, kUndefined, kUndefined},
         {"copy dst@0 tmp@0 4", "copy dst@4 tmp@4 4", "copy dst@0 words@0 4",
          "copy dst@4 words@4 4", "begin", "pipeline", "bind 0 tmp@0 8 read words@0 8",
          "dispatch 1 1 1", "end", "copy tmp@0 dst@0 8"},
         false},
        // Rows with a gap between them: the whole range is read back.
        {"PaddedLayoutCopiesTheWholeRange",
         WGPUTextureFormat_R8Unorm,
         WGPUTextureAspect_All,
         {5, 2, 1},
         261,
         kCopyDst,
         {0, 256, 2},
         {"copy dst@0 tmp@0 264", "copy dst@0 words@0 264", "begin", "pipeline",
          "bind 0 tmp@0 264 read words@0 264", "dispatch 1 1 1", "end", "copy tmp@0 dst@0 264"},
         false},
        // Every byte of the destination is copied: the temporary buffer is
        // not filled first, only the last word's padding is read, and the
        // destination counts as initialized.
        {"FullOverwriteSkipsThePrefill",
         WGPUTextureFormat_Stencil8,
         WGPUTextureAspect_StencilOnly,
         {6, 1, 1},
         6,
         kCopyDst,
         {0, kUndefined, kUndefined},
         {"copy dst@4 words@4 4", "begin", "pipeline", "bind 0 tmp@0 8 read words@0 8",
          "dispatch 1 1 1", "end", "copy tmp@0 dst@0 8"},
         true},
    };
    for (const RecordingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Depth and stencil copies take whole subresources.
        WGPUTexture texture = Texture(c.format, {c.copySize.width, c.copySize.height, 1});
        WGPUBuffer buffer = Buffer(c.bufferSize, c.bufferUsage);
        WGPUTexelCopyTextureInfo source = {texture, 0, {0, 0, 0}, c.aspect};
        WGPUTexelCopyBufferInfo destination = {c.layout, buffer};
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &c.copySize);
        EXPECT_EQ(FromAPI(encoder)->GetUsageValidationMode(), UsageValidationMode::Default);
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        ASSERT_TRUE(mErrors.empty()) << mErrors[0];
        EXPECT_EQ(DescribeT2BCommands(commandBuffer, FromAPI(buffer)), c.commands);
        EXPECT_EQ(FromAPI(buffer)->IsInitialized(), c.initializedAfter);
        Procs().commandBufferRelease(commandBuffer);
        Procs().commandEncoderRelease(encoder);
    }
}

class TextureToBufferBlitUnvalidatedTest : public TextureToBufferBlitNullTest {
  protected:
    void SetUp() override {
        mToggles = {"use_blit_for_t2b", "skip_validation"};
        TextureToBufferBlitNullTest::SetUp();
    }
};

// With validation off, copies that validation would refuse reach the blit:
// strides whose image size overflows 64 bits, a range past the buffer's
// end. It records nothing, reports the copy, and leaves the encoder's usage
// checks as they were.
TEST_F(TextureToBufferBlitUnvalidatedTest, RefusedCopiesRecordNothing) {
    const struct {
        const char* name;
        WGPUTexelCopyBufferLayout layout;
        WGPUExtent3D size;
        const char* message;
    } cases[] = {
        {"ImageSizeOverflows", {0, 0xFFFFFF00, 0xFFFFFF00}, {4, 4, 2}, "exceeds the maximum"},
        {"RangePastTheEnd", {60, 256, 1}, {16, 1, 1}, "does not fit [Buffer \"b\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mErrors.clear();
        WGPUTexture texture = Texture(WGPUTextureFormat_R8Unorm, {16, 8, 1});
        WGPUBuffer buffer = Buffer(64, WGPUBufferUsage_CopyDst);
        WGPUTexelCopyTextureInfo source = {texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
        WGPUTexelCopyBufferInfo destination = {c.layout, buffer};
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &c.size);
        EXPECT_EQ(FromAPI(encoder)->GetUsageValidationMode(), UsageValidationMode::Default);
        EXPECT_TRUE(Device()->GetInternalPipelines()->textureToBufferBlitPipelines.empty());
        WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
        ASSERT_EQ(mErrors.size(), 1u);
        EXPECT_NE(mErrors[0].find(c.message), std::string::npos) << mErrors[0];
        EXPECT_NE(mErrors[0].find(" - While copying texture [Texture \"t\"] to [Buffer \"b\"] "
                                  "using blit workaround.\n"),
                  std::string::npos)
            << mErrors[0];
        Procs().commandBufferRelease(commandBuffer);
        Procs().commandEncoderRelease(encoder);
    }
}

// A failure after the internal-usage scope opened and the pipeline was made:
// a destination just under the 256 MiB buffer limit leaves no room in the
// null device's 512 MiB for a temporary buffer of its whole range beside it
// and a 1 KiB texture. The out-of-memory error carries the blit's context
// line, and the scope is closed.
TEST_F(TextureToBufferBlitRecordingTest, FailedTemporaryBufferClosesTheScope) {
    constexpr uint32_t kBytesPerRow = (256u << 20) - 256;
    WGPUTexture texture = Texture(WGPUTextureFormat_R8Unorm, {64, 16, 1});
    // Not a multiple of 4: the rounded range has no room.
    WGPUBuffer buffer = Buffer(uint64_t{kBytesPerRow} + 5, WGPUBufferUsage_CopyDst);
    WGPUTexelCopyTextureInfo source = {texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyBufferInfo destination = {{0, kBytesPerRow, 2}, buffer};
    WGPUExtent3D size = {5, 2, 1};
    WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
    Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
    EXPECT_EQ(FromAPI(encoder)->GetUsageValidationMode(), UsageValidationMode::Default);
    EXPECT_EQ(Device()->GetInternalPipelines()->textureToBufferBlitPipelines.size(), 1u);
    WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
    ASSERT_EQ(mErrors.size(), 1u);
    EXPECT_NE(mErrors[0].find(" - While copying texture [Texture \"t\"] to [Buffer \"b\"] using "
                              "blit workaround.\n"),
              std::string::npos)
        << mErrors[0];
    Procs().commandBufferRelease(commandBuffer);
    Procs().commandEncoderRelease(encoder);
}

// A compatibility-mode null device: textures bind with their one view
// dimension, cube among them.
class TextureToBufferBlitCompatTest : public TextureToBufferBlitNullTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        Procs().adapterRelease(mAdapter);
        mAdapter = nullptr;
        WGPURequestAdapterOptions options = {};
        options.featureLevel = WGPUFeatureLevel_Compatibility;
        options.backendType = WGPUBackendType_Null;
        WGPURequestAdapterCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                                   void* userdata1,
                                   void*) { *static_cast<WGPUAdapter*>(userdata1) = adapter; };
        callbackInfo.userdata1 = &mAdapter;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, callbackInfo));
        ASSERT_NE(mAdapter, nullptr);
        WGPUDeviceDescriptor descriptor = {};
        mDevice =
            RequestToggledDevice(descriptor, mToggles, {WGPUFeatureName_Depth32FloatStencil8});
        ASSERT_NE(mDevice, nullptr);
        ASSERT_FALSE(Device()->AllowsFlexibleTextureViews());
    }

    WGPUTexture CubeTexture(WGPUTextureFormat format) {
        WGPUTextureBindingViewDimensionDescriptor cube = {};
        cube.chain.sType = WGPUSType_TextureBindingViewDimensionDescriptor;
        cube.textureBindingViewDimension = WGPUTextureViewDimension_Cube;
        WGPUTextureDescriptor descriptor = {};
        descriptor.nextInChain = &cube.chain;
        descriptor.label = {"t", WGPU_STRLEN};
        descriptor.usage = WGPUTextureUsage_CopySrc;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {8, 8, 6};
        descriptor.format = format;
        descriptor.mipLevelCount = 2;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        return texture;
    }
};

// The cube keys: made once each, and the uniform block of a cube copy holds
// the copied level's size and the layer count.
TEST_F(TextureToBufferBlitCompatTest, CubeKeysAndParams) {
    DeviceLockGuard lock = Device()->GetScopedLock();
    size_t count = 0;
    for (const TextureToBufferBlitKey& key : AllBlitKeys()) {
        if (key.viewDimension != TextureViewDimension::Cube) {
            continue;
        }
        SCOPED_TRACE(KeyName(key));
        WGPUTexture texture = CubeTexture(static_cast<WGPUTextureFormat>(key.format));
        ASSERT_EQ(TextureToBufferBlitViewDimension(Device(), FromAPI(texture)),
                  TextureViewDimension::Cube);
        const TextureCopy source = Source(texture, key.aspect);
        auto first = GetOrCreateTextureToBufferBlitPipeline(Device(), source, key.viewDimension);
        ASSERT_TRUE(first.IsSuccess()) << first.AcquireError()->FormatFullMessage();
        Ref<ComputePipelineBase> pipeline = first.AcquireSuccess();
        auto again = GetOrCreateTextureToBufferBlitPipeline(Device(), source, key.viewDimension);
        ASSERT_TRUE(again.IsSuccess());
        EXPECT_EQ(again.AcquireSuccess().Get(), pipeline.Get());
        EXPECT_EQ(Device()->GetInternalPipelines()->textureToBufferBlitPipelines.size(), ++count);
    }

    WGPUTexture texture = CubeTexture(WGPUTextureFormat_Stencil8);
    BufferCopy destination;
    destination.buffer = FromAPI(Buffer(4096, WGPUBufferUsage_CopyDst));
    destination.offset = 256;
    destination.bytesPerRow = 256;
    destination.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
    auto planned = PlanTextureToBufferBlit(Device(), Source(texture, Aspect::Stencil, 1, {0, 0, 2}),
                                           destination, {4, 4, 3}, TextureViewDimension::Cube);
    ASSERT_TRUE(planned.IsSuccess());
    const TextureToBufferBlitPlan plan = planned.AcquireSuccess();
    std::vector<uint32_t> words(20);
    std::memcpy(words.data(), &plan.params, sizeof(plan.params));
    EXPECT_EQ(words, (std::vector<uint32_t>{0, 0, 2, 4, 4, 4, 3, 1, 256, 4,
                                            0, 0, 4, 4, 6, 0, 1, 0, 0,   1}));
    EXPECT_EQ(plan.boundSize, 256u * 4 * 2 + 256 * 3 + 4);
    EXPECT_EQ(plan.workgroupsX, 1u);
    EXPECT_EQ(plan.workgroupsY, 1u);
    EXPECT_EQ(plan.workgroupsZ, 3u);
}

}  // namespace
}  // namespace velt::native
