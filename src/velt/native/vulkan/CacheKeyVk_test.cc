/*
 * Checks, byte for byte, what the StreamIn writers append to a cache key for descriptor set
 * layouts, shader stages, pipelines and render pass keys. A test fills a structure, passes it
 * through KeyBytesOf, which writes it into a fresh key, and compares the result with a sequence
 * spelled out by ExpectedKeyBytes. Builder functions supply the usual starting structures, and the
 * tests vary them or hang further states on them. The create infos hold plain pointers into the
 * test's local variables, so those must outlive the KeyBytesOf call, and changing one changes the
 * next key. No Vulkan device is involved; handles are invented numbers.
 */
#include "velt/native/vulkan/CacheKeyVk.h"

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/CacheKey.h"
#include "velt/native/vulkan/RenderPassStoreVk.h"

namespace velt::native::vulkan {
namespace {

// The bytes a key should hold, built by hand value by value.
class ExpectedKeyBytes {
  public:
    // Returns the builder itself, so that a key reads as one chain. This also works on a
    // temporary, as in ExpectedKeyBytes().U32(0).Get(), whose reference is valid until the end of
    // the full expression.
    ExpectedKeyBytes& U8(uint8_t value) {
        mBytes.push_back(value);
        return *this;
    }
    // Shifting takes the lowest byte first whatever the byte order of the host: 0x1234 becomes 34
    // 12 00 00.
    ExpectedKeyBytes& U32(uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            mBytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    // For counts and sizes, which take 8 bytes in the key even where the Vulkan field is 32 bits
    // wide: a bindingCount of 2 becomes 02 and seven zero bytes.
    ExpectedKeyBytes& U64(uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            mBytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    // Writes the bit pattern and not a converted number: 1.0f is 0x3F800000 and so gives 00 00 80
    // 3F.
    ExpectedKeyBytes& F32(float value) { return U32(std::bit_cast<uint32_t>(value)); }
    // The length goes first and no terminating zero is written: "fs" gives 02, seven zero bytes,
    // then 66 73.
    ExpectedKeyBytes& Str(std::string_view text) {
        U64(text.size());
        mBytes.insert(mBytes.end(), text.begin(), text.end());
        return *this;
    }
    // Appends the bytes without a count in front, unlike Str. This lets a test join two separately
    // built halves of a key; a caller that needs a length writes it first with U64.
    ExpectedKeyBytes& Raw(const std::vector<uint8_t>& bytes) {
        mBytes.insert(mBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& Get() const { return mBytes; }

  private:
    std::vector<uint8_t> mBytes;
};

// Unqualified, as the backend's objects call the writers: the key's type
// finds them.
template <typename T>
std::vector<uint8_t> KeyBytesOf(const T& value) {
    CacheKey key;
    StreamIn(&key, value);
    return std::vector<uint8_t>(key.begin(), key.end());
}

// Handles that must not reach the key: any non-null value will do.
template <typename Handle>
Handle FakeVkHandle(uint64_t value) {
    // A non-dispatchable Vulkan handle is a pointer type or a 64-bit integer depending on the
    // platform, and reinterpret_cast compiles for both. The result names no object, so it must not
    // be passed to a Vulkan function.
    return reinterpret_cast<Handle>(value);
}

// A stage with the least content: the empty initializer leaves pNext, flags and
// pSpecializationInfo at null or zero. The name is a string literal, so pName stays valid in the
// returned copy. ExpectVertexStage spells out the same values and has to change together with this
// function.
VkPipelineShaderStageCreateInfo VertexStage() {
    VkPipelineShaderStageCreateInfo stage = {};
    stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stage.stage = VK_SHADER_STAGE_VERTEX_BIT;
    stage.module = FakeVkHandle<VkShaderModule>(0x1234);
    stage.pName = "velt_entry_point";
    return stage;
}

// flags, stage and name of VertexStage(), then no specialization info.
ExpectedKeyBytes& ExpectVertexStage(ExpectedKeyBytes& bytes) {
    // Appends to the caller's builder and returns that same object, so the caller may go on
    // chaining or use its own variable afterwards. The stage adds 4 + 4 + (8 + 16) + 1 = 33 bytes.
    return bytes.U32(0).U32(VK_SHADER_STAGE_VERTEX_BIT).Str("velt_entry_point").U8(0);
}

TEST(VulkanCacheKeyTest, DescriptorSetLayoutWritesBindingsWithoutSamplers) {
    const VkSampler sampler = FakeVkHandle<VkSampler>(0x99);
    // The numbers run 3, then 0, so the expected bytes also show that bindings are keyed in array
    // order and not sorted. The second binding carries an immutable sampler, for which no bytes
    // are expected.
    VkDescriptorSetLayoutBinding bindings[2] = {
        {3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
         VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, &sampler},
    };
    VkDescriptorSetLayoutCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    createInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    createInfo.bindingCount = 2;
    createInfo.pBindings = bindings;
    ExpectedKeyBytes expected;
    // 4 bytes of flags, 8 of count and 4 × 4 per binding: 44 bytes in all. A sampler handle or a
    // marker for one would make the key longer.
    expected.U32(VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR)
        .U64(2)
        .U32(3)
        .U32(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC)
        .U32(1)
        .U32(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT)
        .U32(0)
        .U32(VK_DESCRIPTOR_TYPE_SAMPLER)
        .U32(1)
        .U32(VK_SHADER_STAGE_COMPUTE_BIT);
    EXPECT_EQ(KeyBytesOf(createInfo), expected.Get());

    // With no bindings the count is still written, which leaves 12 bytes: the flags and a 64-bit
    // zero. The array pointer is null here, so it must not be read.
    createInfo.bindingCount = 0;
    createInfo.pBindings = nullptr;
    EXPECT_EQ(KeyBytesOf(createInfo), ExpectedKeyBytes().U32(createInfo.flags).U64(0).Get());
}

TEST(VulkanCacheKeyTest, StageWithoutSpecializationOrSubgroupSizeEndsWithOneZeroByte) {
    ExpectedKeyBytes expected;
    // ExpectVertexStage fills expected in place, so the second comparison below can use it again.
    EXPECT_EQ(KeyBytesOf(VertexStage()), ExpectVertexStage(expected).Get());

    // Other structures in the chain, and the module, leave no trace.
    VkPipelineShaderStageModuleIdentifierCreateInfoEXT unrelated = {};
    // A pNext chain is told apart by sType alone, so a chained structure has to set it even when
    // the writer is meant to pass over it.
    unrelated.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_MODULE_IDENTIFIER_CREATE_INFO_EXT;
    VkPipelineShaderStageCreateInfo chained = VertexStage();
    chained.pNext = &unrelated;
    chained.module = FakeVkHandle<VkShaderModule>(0x5678);
    EXPECT_EQ(KeyBytesOf(chained), expected.Get());
}

TEST(VulkanCacheKeyTest, StageWritesSpecializationAndTheLastRequiredSubgroupSize) {
    // Each entry is constant id, offset and size: constant 7 takes data bytes 0 to 3 and constant
    // 2 takes bytes 4 and 5, which together cover the 6 bytes of data.
    const VkSpecializationMapEntry entries[2] = {{7, 0, 4}, {2, 4, 2}};
    const uint8_t data[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1};
    VkSpecializationInfo specialization = {2, entries, sizeof(data), data};

    VkPipelineShaderStageRequiredSubgroupSizeCreateInfo last = {};
    last.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO;
    last.requiredSubgroupSize = 32;
    VkPipelineShaderStageModuleIdentifierCreateInfoEXT unrelated = {};
    unrelated.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_MODULE_IDENTIFIER_CREATE_INFO_EXT;
    unrelated.pNext = &last;
    // The copy takes over the sType of last; the size and pNext are then replaced. The chain runs
    // first (16), unrelated, last (32), so a writer that stopped at the first match, or at a
    // structure it does not know, would not reach 32.
    VkPipelineShaderStageRequiredSubgroupSizeCreateInfo first = last;
    first.requiredSubgroupSize = 16;
    first.pNext = &unrelated;

    VkPipelineShaderStageCreateInfo stage = {};
    stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stage.pNext = &first;
    stage.flags = VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT;
    stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    stage.pName = "main";
    stage.pSpecializationInfo = &specialization;

    ExpectedKeyBytes expected;
    // The entry's offset is a 32-bit field and its size a size_t, hence U32 followed by U64. The 1
    // before the entry count marks the specialization info as present; the one after the data
    // belongs to the subgroup size, of which a single value is expected, 32.
    expected.U32(VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT)
        .U32(VK_SHADER_STAGE_COMPUTE_BIT)
        .Str("main")
        .U8(1)
        .U64(2)
        .U32(7)
        .U32(0)
        .U64(4)
        .U32(2)
        .U32(4)
        .U64(2)
        .U64(6)
        .Raw({0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1})
        .U8(1)
        .U32(32);
    EXPECT_EQ(KeyBytesOf(stage), expected.Get());
}

TEST(VulkanCacheKeyTest, ComputePipelineWritesFlagsAndStageOnly) {
    VkComputePipelineCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    createInfo.flags = VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT;
    createInfo.stage = VertexStage();
    // The layout, the base pipeline and also the base index, which is a plain number and not a
    // handle, are set to non-zero values, so that any of them reaching the key would make the
    // comparison fail.
    createInfo.layout = FakeVkHandle<VkPipelineLayout>(0x10);
    createInfo.basePipelineHandle = FakeVkHandle<VkPipeline>(0x20);
    createInfo.basePipelineIndex = 3;
    ExpectedKeyBytes expected;
    expected.U32(VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT);
    EXPECT_EQ(KeyBytesOf(createInfo), ExpectVertexStage(expected).Get());
}

// Keeps the stages pointer without copying the array, so the array must live as long as the
// returned create info is used. The nine state pointers stay null until a test sets them. Callers
// that test a single state pass nullptr and 0 to keep the stages out of the expected bytes.
VkGraphicsPipelineCreateInfo GraphicsWithStages(const VkPipelineShaderStageCreateInfo* stages,
                                                uint32_t count) {
    VkGraphicsPipelineCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    createInfo.flags = VK_PIPELINE_CREATE_ALLOW_DERIVATIVES_BIT;
    createInfo.stageCount = count;
    createInfo.pStages = stages;
    createInfo.layout = FakeVkHandle<VkPipelineLayout>(0x30);
    createInfo.renderPass = FakeVkHandle<VkRenderPass>(0x40);
    // Not zero, so that the subpass at the end of the key can be told from the zero bytes of
    // absent states before it.
    createInfo.subpass = 1;
    return createInfo;
}

TEST(VulkanCacheKeyTest, GraphicsPipelineWithoutStatesWritesNineZeroBytes) {
    const VkPipelineShaderStageCreateInfo stages[1] = {VertexStage()};
    const VkGraphicsPipelineCreateInfo createInfo = GraphicsWithStages(stages, 1);
    ExpectedKeyBytes expected;
    expected.U32(VK_PIPELINE_CREATE_ALLOW_DERIVATIVES_BIT).U64(1);
    ExpectVertexStage(expected);
    // One absent byte for each optional state. An absent state must leave this mark: without it,
    // two pipelines with different states missing could produce the same bytes.
    for (int i = 0; i < 9; ++i) {
        expected.U8(0);
    }
    // The subpass follows the states, as a 32-bit value.
    expected.U32(1);
    EXPECT_EQ(KeyBytesOf(createInfo), expected.Get());
}

// Every state present, each field with a value of its own, so that a
// field written out of order or left out shows.
TEST(VulkanCacheKeyTest, GraphicsPipelineWritesEveryStateInOrder) {
    VkPipelineShaderStageCreateInfo stages[2] = {VertexStage(), VertexStage()};
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].pName = "fs";
    VkGraphicsPipelineCreateInfo createInfo = GraphicsWithStages(stages, 2);

    const VkVertexInputBindingDescription vertexBinding = {1, 12, VK_VERTEX_INPUT_RATE_INSTANCE};
    const VkVertexInputAttributeDescription attributes[2] = {{4, 1, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                                             {5, 1, VK_FORMAT_R8G8B8A8_UNORM, 8}};
    // The state structures below keep a zero sType: they are reached through typed pointers, and
    // the type is not part of the key. The depth-clip state is the exception, since it has to be
    // found in a chain.
    VkPipelineVertexInputStateCreateInfo vertexInput = {};
    vertexInput.vertexBindingDescriptionCount = 1;
    vertexInput.pVertexBindingDescriptions = &vertexBinding;
    vertexInput.vertexAttributeDescriptionCount = 2;
    vertexInput.pVertexAttributeDescriptions = attributes;
    createInfo.pVertexInputState = &vertexInput;

    VkPipelineInputAssemblyStateCreateInfo inputAssembly = {};
    inputAssembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    inputAssembly.primitiveRestartEnable = VK_TRUE;
    createInfo.pInputAssemblyState = &inputAssembly;

    VkPipelineTessellationStateCreateInfo tessellation = {};
    tessellation.patchControlPoints = 3;
    createInfo.pTessellationState = &tessellation;

    const VkViewport viewport = {0.5f, 1.5f, 2.5f, 3.5f, 0.25f, 0.75f};
    // The x offset is negative to cover the signed field: -1 is expected as its two's complement,
    // FF FF FF FF.
    const VkRect2D scissor = {{-1, 2}, {30, 40}};
    VkPipelineViewportStateCreateInfo viewportState = {};
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    createInfo.pViewportState = &viewportState;

    VkPipelineRasterizationDepthClipStateCreateInfoEXT depthClip = {};
    depthClip.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_DEPTH_CLIP_STATE_CREATE_INFO_EXT;
    depthClip.flags = 0;
    depthClip.depthClipEnable = VK_TRUE;
    VkPipelineRasterizationStateCreateInfo rasterization = {};
    // The depth-clip state hangs on the rasterization state's chain, not on that of the pipeline
    // create info, which is not read. The test later cuts it off here to obtain the second key.
    rasterization.pNext = &depthClip;
    rasterization.depthClampEnable = VK_TRUE;
    rasterization.polygonMode = VK_POLYGON_MODE_LINE;
    rasterization.cullMode = VK_CULL_MODE_BACK_BIT;
    rasterization.frontFace = VK_FRONT_FACE_CLOCKWISE;
    rasterization.depthBiasEnable = VK_TRUE;
    rasterization.depthBiasConstantFactor = 2.0f;
    rasterization.depthBiasClamp = -0.5f;
    rasterization.depthBiasSlopeFactor = 4.0f;
    rasterization.lineWidth = 1.0f;
    createInfo.pRasterizationState = &rasterization;

    // pSampleMask has no count of its own. Vulkan derives the length from the sample count, one
    // word per 32 samples, so 4 samples need one word.
    const VkSampleMask sampleMask = 0xF0F0F0F0u;
    VkPipelineMultisampleStateCreateInfo multisample = {};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    multisample.minSampleShading = 0.125f;
    multisample.pSampleMask = &sampleMask;
    multisample.alphaToCoverageEnable = VK_TRUE;
    createInfo.pMultisampleState = &multisample;

    VkPipelineDepthStencilStateCreateInfo depthStencil = {};
    depthStencil.depthTestEnable = VK_TRUE;
    depthStencil.depthWriteEnable = VK_TRUE;
    depthStencil.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
    depthStencil.stencilTestEnable = VK_TRUE;
    // Order of the fields: fail, pass and depth-fail operation, compare operation, compare mask,
    // write mask, reference. Front and back differ in all seven, so exchanging the two faces would
    // show.
    depthStencil.front = {VK_STENCIL_OP_KEEP,
                          VK_STENCIL_OP_REPLACE,
                          VK_STENCIL_OP_INVERT,
                          VK_COMPARE_OP_EQUAL,
                          0xFF,
                          0x0F,
                          0};
    depthStencil.back = {VK_STENCIL_OP_ZERO,
                         VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                         VK_STENCIL_OP_DECREMENT_AND_WRAP,
                         VK_COMPARE_OP_GREATER,
                         0x3,
                         0x4,
                         5};
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    createInfo.pDepthStencilState = &depthStencil;

    VkPipelineColorBlendAttachmentState blend = {};
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    blend.alphaBlendOp = VK_BLEND_OP_MAX;
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo colorBlend = {};
    // logicOpEnable stays false, yet the operation is expected in the key. The depth bounds above
    // are likewise keyed with their test disabled: a switched-off feature does not drop its
    // values.
    colorBlend.logicOp = VK_LOGIC_OP_COPY;
    colorBlend.attachmentCount = 1;
    colorBlend.pAttachments = &blend;
    colorBlend.blendConstants[0] = 0.1f;
    colorBlend.blendConstants[1] = 0.2f;
    colorBlend.blendConstants[2] = 0.3f;
    colorBlend.blendConstants[3] = 0.4f;
    createInfo.pColorBlendState = &colorBlend;

    // The viewport is dynamic here, but its array is given, and the expected bytes contain its
    // values. What leaves elements out is a null array, not the list of dynamic states.
    const VkDynamicState dynamicStates[2] = {VK_DYNAMIC_STATE_VIEWPORT,
                                             VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dynamic = {};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;
    createInfo.pDynamicState = &dynamic;

    // Everything up to the rasterization state's line width, then what
    // follows its depth-clip state.
    ExpectedKeyBytes before;
    // The expected key is built in two halves that meet where the depth-clip bytes go, so that
    // both variants below share them.
    before.U32(VK_PIPELINE_CREATE_ALLOW_DERIVATIVES_BIT).U64(2);
    ExpectVertexStage(before);
    before.U32(0).U32(VK_SHADER_STAGE_FRAGMENT_BIT).Str("fs").U8(0);
    // Vertex input.
    before.U8(1).U32(0).U64(1).U32(1).U32(12).U32(VK_VERTEX_INPUT_RATE_INSTANCE);
    before.U64(2).U32(4).U32(1).U32(VK_FORMAT_R32G32B32_SFLOAT).U32(0);
    before.U32(5).U32(1).U32(VK_FORMAT_R8G8B8A8_UNORM).U32(8);
    // Input assembly, tessellation.
    before.U8(1).U32(0).U32(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP).U32(VK_TRUE);
    before.U8(1).U32(0).U32(3);
    // Viewport.
    before.U8(1).U32(0).U64(1).F32(0.5f).F32(1.5f).F32(2.5f).F32(3.5f).F32(0.25f).F32(0.75f);
    // The scissor count is followed by offset x, offset y, width and height, after the six floats
    // of the viewport.
    before.U64(1).U32(static_cast<uint32_t>(-1)).U32(2).U32(30).U32(40);
    // Rasterization.
    before.U8(1).U32(0).U32(VK_TRUE).U32(VK_FALSE).U32(VK_POLYGON_MODE_LINE);
    before.U32(VK_CULL_MODE_BACK_BIT).U32(VK_FRONT_FACE_CLOCKWISE).U32(VK_TRUE);
    before.F32(2.0f).F32(-0.5f).F32(4.0f).F32(1.0f);

    ExpectedKeyBytes after;
    // Multisample.
    after.U8(1).U32(0).U32(VK_SAMPLE_COUNT_4_BIT).U32(VK_FALSE).F32(0.125f);
    // A present byte and one word stand for the sample mask, with no word count;
    // alphaToCoverageEnable and alphaToOneEnable follow.
    after.U8(1).U32(0xF0F0F0F0u).U32(VK_TRUE).U32(VK_FALSE);
    // Depth-stencil.
    after.U8(1).U32(0).U32(VK_TRUE).U32(VK_TRUE).U32(VK_COMPARE_OP_LESS_OR_EQUAL);
    // The depth bounds test is off and the stencil test on. The bounds themselves come after both
    // stencil faces.
    after.U32(VK_FALSE).U32(VK_TRUE);
    after.U32(VK_STENCIL_OP_KEEP).U32(VK_STENCIL_OP_REPLACE).U32(VK_STENCIL_OP_INVERT);
    after.U32(VK_COMPARE_OP_EQUAL).U32(0xFF).U32(0x0F).U32(0);
    after.U32(VK_STENCIL_OP_ZERO).U32(VK_STENCIL_OP_INCREMENT_AND_CLAMP);
    after.U32(VK_STENCIL_OP_DECREMENT_AND_WRAP).U32(VK_COMPARE_OP_GREATER);
    after.U32(0x3).U32(0x4).U32(5).F32(0.0f).F32(1.0f);
    // Colour blend.
    after.U8(1).U32(0).U32(VK_FALSE).U32(VK_LOGIC_OP_COPY).U64(1);
    after.U32(VK_TRUE).U32(VK_BLEND_FACTOR_SRC_ALPHA).U32(VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    after.U32(VK_BLEND_OP_ADD).U32(VK_BLEND_FACTOR_ONE).U32(VK_BLEND_FACTOR_ZERO);
    after.U32(VK_BLEND_OP_MAX).U32(VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_A_BIT);
    after.F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f);
    // Dynamic states, subpass.
    after.U8(1).U32(0).U64(2).U32(VK_DYNAMIC_STATE_VIEWPORT);
    after.U32(VK_DYNAMIC_STATE_STENCIL_REFERENCE).U32(1);

    ExpectedKeyBytes withDepthClip = before;
    // The depth-clip state adds 1 + 4 + 4 = 9 bytes, with depthClipEnable before the flags, the
    // reverse of the structure's own order. Its true and zero values make an exchange visible.
    withDepthClip.U8(1).U32(VK_TRUE).U32(0).Raw(after.Get());
    EXPECT_EQ(KeyBytesOf(createInfo), withDepthClip.Get());

    // Without the depth-clip state nothing follows the line width.
    rasterization.pNext = nullptr;
    ExpectedKeyBytes withoutDepthClip = before;
    // No absent byte is expected here, unlike for the other optional structures: the multisample
    // state's present byte comes right after the line width.
    withoutDepthClip.Raw(after.Get());
    EXPECT_EQ(KeyBytesOf(createInfo), withoutDepthClip.Get());
}

// The sample mask of a multisample state is keyed by its first word only:
// WebGPU masks are one word.
TEST(VulkanCacheKeyTest, MultisampleStateWritesTheFirstSampleMaskWordOnly) {
    const VkSampleMask oneWord[1] = {0x0000000Fu};
    // Both masks share the first word, and the second word differs from it, so reading on past the
    // first would change the bytes.
    const VkSampleMask twoWords[2] = {0x0000000Fu, 0xDEADBEEFu};
    VkPipelineMultisampleStateCreateInfo multisample = {};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    VkGraphicsPipelineCreateInfo createInfo = GraphicsWithStages(nullptr, 0);
    createInfo.pMultisampleState = &multisample;

    multisample.pSampleMask = twoWords;
    // The bytes are copied out of the key, so the create info can be altered for the next
    // comparison.
    const std::vector<uint8_t> withTwoWords = KeyBytesOf(createInfo);
    multisample.pSampleMask = oneWord;
    EXPECT_EQ(KeyBytesOf(createInfo), withTwoWords);

    // The create info up to the sample mask, and from alphaToCoverageEnable on.
    ExpectedKeyBytes before;
    // No stages, then absent bytes for the five states ahead of multisample: vertex input, input
    // assembly, tessellation, viewport and rasterization.
    before.U32(VK_PIPELINE_CREATE_ALLOW_DERIVATIVES_BIT).U64(0).U8(0).U8(0).U8(0).U8(0).U8(0);
    before.U8(1).U32(0).U32(VK_SAMPLE_COUNT_4_BIT).U32(VK_FALSE).F32(0.0f);
    ExpectedKeyBytes after;
    // Two false flags close the multisample state; then come three absent states (depth-stencil,
    // colour blend, dynamic) and subpass 1.
    after.U32(VK_FALSE).U32(VK_FALSE).U8(0).U8(0).U8(0).U32(1);

    ExpectedKeyBytes expected = before;
    expected.U8(1).U32(0x0000000Fu).Raw(after.Get());
    EXPECT_EQ(withTwoWords, expected.Get());

    // Without a mask: the absent byte and nothing in place of the word.
    multisample.pSampleMask = nullptr;
    ExpectedKeyBytes withoutMask = before;
    // Four bytes shorter than with a mask. The absent byte keeps a missing mask apart from a given
    // mask of any value.
    withoutMask.U8(0).Raw(after.Get());
    EXPECT_EQ(KeyBytesOf(createInfo), withoutMask.Get());
}

// Vulkan ignores pViewports and pScissors when viewports and scissors are
// dynamic, so they may be null with a count: the counts are keyed, nothing
// is read through the null arrays.
TEST(VulkanCacheKeyTest, DynamicViewportsWithoutArraysWriteTheirCounts) {
    VkPipelineViewportStateCreateInfo viewportState = {};
    // The empty initializer leaves both arrays null. pDynamicState is not set either, so the null
    // arrays alone decide that no elements are written.
    viewportState.viewportCount = 1;
    viewportState.scissorCount = 1;
    VkGraphicsPipelineCreateInfo createInfo = GraphicsWithStages(nullptr, 0);
    createInfo.pViewportState = &viewportState;
    ExpectedKeyBytes expected;
    expected.U32(VK_PIPELINE_CREATE_ALLOW_DERIVATIVES_BIT).U64(0).U8(0).U8(0).U8(0);
    // Present byte, flags and the two counts: 21 bytes, with no floats or rectangles between the
    // counts.
    expected.U8(1).U32(0).U64(1).U64(1);
    expected.U8(0).U8(0).U8(0).U8(0).U8(0).U32(1);
    EXPECT_EQ(KeyBytesOf(createInfo), expected.Get());
}

// Uses slots 0 and 2 and leaves slot 1 as a gap, with a resolve target on slot 0 alone. Depth and
// stencil get different operations and read-only values, so that mixing them up would change the
// key.
RenderPassKey TwoColorsAndDepthStencil() {
    RenderPassKey key;
    key.SetColor(0, wgpu::TextureFormat::RGBA8Unorm, wgpu::LoadOp::Clear, wgpu::StoreOp::Store,
                 /*hasResolveTarget=*/true);
    key.SetColor(2, wgpu::TextureFormat::R16Float, wgpu::LoadOp::Load, wgpu::StoreOp::Discard,
                 /*hasResolveTarget=*/false);
    key.SetDepthStencil(wgpu::TextureFormat::Depth24PlusStencil8, wgpu::LoadOp::Clear,
                        wgpu::StoreOp::Discard, /*depthReadOnlyValue=*/false, wgpu::LoadOp::Load,
                        wgpu::StoreOp::Store, /*stencilReadOnlyValue=*/true);
    key.SetSampleCount(4);
    return key;
}

TEST(VulkanCacheKeyTest, RenderPassKeyWritesUsedAttachmentsInIndexOrder) {
    ExpectedKeyBytes expected;
    // Slots 0 and 2 give colour mask 0b101, and the resolve target on slot 0 gives 0b001. Two
    // colour entries of 12 bytes follow, none for slot 1, then the depth-stencil part: 12 + 24 + 1
    // + 22 = 59 bytes.
    expected.U32(0b101).U32(0b001).U32(4);
    expected.U32(static_cast<uint32_t>(wgpu::TextureFormat::RGBA8Unorm));
    expected.U32(static_cast<uint32_t>(wgpu::LoadOp::Clear));
    expected.U32(static_cast<uint32_t>(wgpu::StoreOp::Store));
    expected.U32(static_cast<uint32_t>(wgpu::TextureFormat::R16Float));
    expected.U32(static_cast<uint32_t>(wgpu::LoadOp::Load));
    expected.U32(static_cast<uint32_t>(wgpu::StoreOp::Discard));
    expected.U8(1).U32(static_cast<uint32_t>(wgpu::TextureFormat::Depth24PlusStencil8));
    expected.U32(static_cast<uint32_t>(wgpu::LoadOp::Clear));
    expected.U32(static_cast<uint32_t>(wgpu::StoreOp::Discard)).U8(0);
    expected.U32(static_cast<uint32_t>(wgpu::LoadOp::Load));
    expected.U32(static_cast<uint32_t>(wgpu::StoreOp::Store)).U8(1);
    EXPECT_EQ(KeyBytesOf(TwoColorsAndDepthStencil()), expected.Get());

    RenderPassKey empty;
    // A default key has no attachments but a sample count of 1, not 0. It gives 13 bytes, the last
    // one saying that there is no depth-stencil attachment.
    EXPECT_EQ(KeyBytesOf(empty), ExpectedKeyBytes().U32(0).U32(0).U32(1).U8(0).Get());
}

// Keys that differ only in what the writer leaves out write equal bytes;
// a difference in a used value shows.
TEST(VulkanCacheKeyTest, RenderPassKeyLeavesOutExpandResolveAndUnusedValues) {
    const std::vector<uint8_t> reference = KeyBytesOf(TwoColorsAndDepthStencil());

    RenderPassKey expandResolve = TwoColorsAndDepthStencil();
    // The bit belongs to slot 0, which is in use, so the bytes stay equal because the mask is left
    // out and not because its slot is unused.
    expandResolve.expandResolveMask = 0b001;
    EXPECT_EQ(KeyBytesOf(expandResolve), reference);

    RenderPassKey unusedColor = TwoColorsAndDepthStencil();
    // Slots 1, 3 and 7 are outside the mask 0b101. The arrays are written directly because
    // SetColor would also mark the slot as used.
    unusedColor.colorFormats[1] = wgpu::TextureFormat::BGRA8Unorm;
    unusedColor.colorLoadOps[7] = wgpu::LoadOp::Clear;
    unusedColor.colorStoreOps[3] = wgpu::StoreOp::Store;
    EXPECT_EQ(KeyBytesOf(unusedColor), reference);

    RenderPassKey withoutDepthStencil;
    RenderPassKey otherUnusedDepthStencil;
    // Set field by field, without SetDepthStencil, so the key still counts as having no
    // depth-stencil attachment and these values must not show.
    otherUnusedDepthStencil.depthStencilFormat = wgpu::TextureFormat::Depth32Float;
    otherUnusedDepthStencil.depthLoadOp = wgpu::LoadOp::Clear;
    otherUnusedDepthStencil.stencilReadOnly = true;
    EXPECT_EQ(KeyBytesOf(otherUnusedDepthStencil), KeyBytesOf(withoutDepthStencil));

    RenderPassKey usedColor = TwoColorsAndDepthStencil();
    // The counterpart to the equalities above: slot 2 is in use and was Discard, so this change
    // has to reach the key. The same holds for depthReadOnly below, which was false.
    usedColor.colorStoreOps[2] = wgpu::StoreOp::Store;
    EXPECT_NE(KeyBytesOf(usedColor), reference);
    RenderPassKey readOnly = TwoColorsAndDepthStencil();
    readOnly.depthReadOnly = true;
    EXPECT_NE(KeyBytesOf(readOnly), reference);
}

}  // namespace
}  // namespace velt::native::vulkan
