/*
 * Turns a description of attachments into a Vulkan render pass and remembers the result. The key's
 * setters keep bit masks over the colour slots in step with the slot values, and the hash and
 * equality functors use the colour mask to decide which slots count. GetRenderPass looks a key up
 * under the mutex and on a miss calls CreateRenderPass, which numbers the attachments as colours,
 * then depth-stencil, then resolve targets, and builds one or two subpasses over them. The cache
 * owns the handles until the destructor destroys them, so callers only borrow what they receive.
 */
#include "velt/native/vulkan/RenderPassStoreVk.h"

#include <cstring>
#include <utility>

#include "velt/native/Device.h"
#include "velt/native/HashUtils.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "velt/native/vulkan/VulkanError.h"

namespace velt::native::vulkan {

namespace {

// The index must stay below 32, the width of the mask; colour indices stay below
// kMaxColorAttachments, which is 8.
uint32_t Bit(uint32_t index) {
    return 1u << index;
}

// Load and Clear map directly; every other value, Undefined included, falls through to DONT_CARE,
// which leaves the initial contents undefined.
VkAttachmentLoadOp ToVkLoadOp(wgpu::LoadOp op) {
    if (op == wgpu::LoadOp::Load) {
        return VK_ATTACHMENT_LOAD_OP_LOAD;
    }
    if (op == wgpu::LoadOp::Clear) {
        return VK_ATTACHMENT_LOAD_OP_CLEAR;
    }
    // ExpandResolveTexture fills the attachment in the first subpass.
    return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
}

// Anything but Store, so Discard as well as Undefined, lets the driver drop the contents.
VkAttachmentStoreOp ToVkStoreOp(wgpu::StoreOp op) {
    return op == wgpu::StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE
                                      : VK_ATTACHMENT_STORE_OP_DONT_CARE;
}

// The highest set bit plus 1; 0 for an empty mask.
uint32_t CountUpToHighestBit(uint32_t mask) {
    uint32_t count = 0;
    // For mask 0b101 the shifts give 5, 2, 1 and then 0, so the loop stops at 3. The shift count
    // must stay below 32, which holds because colour masks use only the low 8 bits.
    while (mask >> count != 0) {
        ++count;
    }
    return count;
}

}  // namespace

// Calling this again for the same index replaces the slot completely: the resolve and expand bits
// are cleared as well as set, so no bit of an earlier call survives. The colour bit itself is only
// ever set.
void RenderPassKey::SetColor(uint32_t index,
                             wgpu::TextureFormat format,
                             wgpu::LoadOp loadOp,
                             wgpu::StoreOp storeOp,
                             bool hasResolveTarget) {
    colorMask |= Bit(index);
    colorFormats[index] = format;
    colorLoadOps[index] = loadOp;
    colorStoreOps[index] = storeOp;
    resolveTargetMask =
        hasResolveTarget ? resolveTargetMask | Bit(index) : resolveTargetMask & ~Bit(index);
    // Derived from the load op, so that creation can test one mask to learn whether an extra
    // subpass is needed.
    expandResolveMask = loadOp == wgpu::LoadOp::ExpandResolveTexture
                            ? expandResolveMask | Bit(index)
                            : expandResolveMask & ~Bit(index);
}

// Marks the attachment as present, which makes the seven values below count in hashing and
// comparison.
void RenderPassKey::SetDepthStencil(wgpu::TextureFormat format,
                                    wgpu::LoadOp depthLoad,
                                    wgpu::StoreOp depthStore,
                                    bool depthReadOnlyValue,
                                    wgpu::LoadOp stencilLoad,
                                    wgpu::StoreOp stencilStore,
                                    bool stencilReadOnlyValue) {
    hasDepthStencil = true;
    depthStencilFormat = format;
    depthLoadOp = depthLoad;
    depthStoreOp = depthStore;
    depthReadOnly = depthReadOnlyValue;
    stencilLoadOp = stencilLoad;
    stencilStoreOp = stencilStore;
    stencilReadOnly = stencilReadOnlyValue;
}

void RenderPassKey::SetSampleCount(uint32_t count) {
    sampleCount = count;
}

// Must skip exactly what EqualityFunc skips, or equal keys could land in different places and be
// created twice. A new field of the key has to be added to both functors.
size_t RenderPassKey::HashFunc::operator()(const RenderPassKey& key) const {
    unsigned char maskBytes[sizeof(key.colorMask)];
    std::memcpy(maskBytes, &key.colorMask, sizeof(maskBytes));
    uint64_t hash = velt::detail::Fnv1a64(maskBytes, sizeof(maskBytes));
    unsigned char resolveBytes[sizeof(key.resolveTargetMask)];
    std::memcpy(resolveBytes, &key.resolveTargetMask, sizeof(resolveBytes));
    HashCombine(&hash, velt::detail::Fnv1a64(resolveBytes, sizeof(resolveBytes)));
    // The slot number is not hashed here; the colour mask hashed above already tells which slots
    // the values belong to.
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if ((key.colorMask & Bit(i)) != 0) {
            HashCombine(&hash, key.colorFormats[i], key.colorLoadOps[i], key.colorStoreOps[i]);
        }
    }
    HashCombine(&hash, key.expandResolveMask, key.hasDepthStencil);
    if (key.hasDepthStencil) {
        HashCombine(&hash, key.depthStencilFormat, key.depthLoadOp, key.depthStoreOp,
                    key.depthReadOnly, key.stencilLoadOp, key.stencilStoreOp, key.stencilReadOnly);
    }
    HashCombine(&hash, key.sampleCount);
    return static_cast<size_t>(hash);
}

bool RenderPassKey::EqualityFunc::operator()(const RenderPassKey& a, const RenderPassKey& b) const {
    if (a.colorMask != b.colorMask || a.resolveTargetMask != b.resolveTargetMask ||
        a.sampleCount != b.sampleCount) {
        return false;
    }
    // Testing the mask of a is enough, because the masks were found equal above.
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if ((a.colorMask & Bit(i)) != 0 &&
            (a.colorFormats[i] != b.colorFormats[i] || a.colorLoadOps[i] != b.colorLoadOps[i] ||
             a.colorStoreOps[i] != b.colorStoreOps[i])) {
            return false;
        }
    }
    if (a.expandResolveMask != b.expandResolveMask || a.hasDepthStencil != b.hasDepthStencil) {
        return false;
    }
    // Without the attachment the remaining depth-stencil values are leftovers and must not tell
    // two keys apart.
    if (!a.hasDepthStencil) {
        return true;
    }
    return a.depthStencilFormat == b.depthStencilFormat && a.depthLoadOp == b.depthLoadOp &&
           a.depthStoreOp == b.depthStoreOp && a.depthReadOnly == b.depthReadOnly &&
           a.stencilLoadOp == b.stencilLoadOp && a.stencilStoreOp == b.stencilStoreOp &&
           a.stencilReadOnly == b.stencilReadOnly;
}

RenderPassStore::RenderPassStore(Device* device) : mDevice(device) {}

// Each handle sits in the cache exactly once, so walking the map destroys each one once. Handles
// given out by GetRenderPass are invalid from here on.
RenderPassStore::~RenderPassStore() {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& [key, cached] : mCache) {
        mDevice->GetFunctions().DestroyRenderPass(mDevice->GetVkDevice(), cached.renderPass,
                                                  nullptr);
    }
    mCache.clear();
}

MaybeError RenderPassStore::GetRenderPass(const RenderPassKey& key, CachedRenderPass* renderPass) {
    // Held across creation: two threads asking for one new key create one
    // render pass.
    std::lock_guard<std::mutex> lock(mMutex);
    // A hit copies the small value out, so the caller holds no reference into the map, whose
    // entries can move when it grows.
    if (auto it = mCache.find(key); it != mCache.end()) {
        *renderPass = it->second;
        return {};
    }
    CachedRenderPass created;
    // An error leaves here before the insertion, so the next request for the key tries again, and
    // the caller's out-parameter stays untouched.
    VELT_TRY(CreateRenderPass(key, &created));
    mCache.emplace(key, created);
    *renderPass = created;
    return {};
}

size_t RenderPassStore::GetCachedCountForTesting() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCache.size();
}

// Called with the mutex held, and only for a key that the cache lacks. The local arrays are
// referred to by pointer from the create info, so they must outlive the CreateRenderPass call at
// the end.
MaybeError RenderPassStore::CreateRenderPass(const RenderPassKey& key,
                                             CachedRenderPass* renderPass) {
    std::array<VkAttachmentReference, kMaxColorAttachments> colorReferences;
    std::array<VkAttachmentReference, kMaxColorAttachments> resolveReferences;
    std::array<VkAttachmentReference, kMaxColorAttachments> inputReferences;
    // Slots start as unused, so a gap in the colour mask needs no further handling: Vulkan ignores
    // the layout of an unused reference.
    colorReferences.fill({VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    resolveReferences.fill({VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    inputReferences.fill({VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
    // Room for the largest case: 8 colours, 8 resolve targets and one depth-stencil attachment, 17
    // in all.
    std::array<VkAttachmentDescription, 2 * kMaxColorAttachments + 1> attachments = {};
    uint32_t attachmentCount = 0;
    const VkSampleCountFlagBits samples = ToVkSampleCount(key.sampleCount);

    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if ((key.colorMask & Bit(i)) == 0) {
            continue;
        }
        // The reference keeps the slot number while the description is packed. With colours 0 and
        // 2, slot 2 refers to attachment 1.
        colorReferences[i].attachment = attachmentCount;
        VkAttachmentDescription& attachment = attachments[attachmentCount++];
        attachment.format = ToVkFormat(mDevice, key.colorFormats[i]);
        attachment.samples = samples;
        attachment.loadOp = ToVkLoadOp(key.colorLoadOps[i]);
        attachment.storeOp = ToVkStoreOp(key.colorStoreOps[i]);
        // Equal initial and final layouts mean the image must already be in this layout when the
        // pass begins, and is still in it afterwards.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
    // Counts slots, not used colours: slots 0 and 2 give 3, with the unused slot 1 between them,
    // so that fragment output locations keep their numbers.
    const uint32_t colorCount = CountUpToHighestBit(key.colorMask);

    VkAttachmentReference depthStencilReference = {};
    if (key.hasDepthStencil) {
        const Format& format = mDevice->LookUpFormat(key.depthStencilFormat);
        // One layout covers both aspects, so it depends on both read-only flags; the subpass
        // reference and the description share it, which avoids a transition.
        const VkImageLayout layout =
            DepthStencilAttachmentLayout(format, key.depthReadOnly, key.stencilReadOnly);
        depthStencilReference = {attachmentCount, layout};
        VkAttachmentDescription& attachment = attachments[attachmentCount++];
        attachment.format = ToVkFormat(mDevice, key.depthStencilFormat);
        attachment.samples = samples;
        attachment.loadOp = ToVkLoadOp(key.depthLoadOp);
        attachment.storeOp = ToVkStoreOp(key.depthStoreOp);
        attachment.stencilLoadOp = ToVkLoadOp(key.stencilLoadOp);
        attachment.stencilStoreOp = ToVkStoreOp(key.stencilStoreOp);
        attachment.initialLayout = layout;
        attachment.finalLayout = layout;
    }

    uint32_t resolveCount = 0;
    uint32_t inputCount = 0;
    for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
        if ((key.resolveTargetMask & Bit(i)) == 0) {
            continue;
        }
        // Stored under the colour's own index, because Vulkan pairs resolve reference i with
        // colour reference i. The counter moves on only at the end of the loop, as the input
        // reference may need the same number.
        resolveReferences[i].attachment = attachmentCount;
        VkAttachmentDescription& attachment = attachments[attachmentCount];
        attachment.format = ToVkFormat(mDevice, key.colorFormats[i]);
        // A resolve target is single-sampled whatever the key's sample count is.
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // An expanded target is read before it is overwritten, so its contents are loaded and it
        // begins in a layout that shaders can read. Otherwise the resolve replaces the contents
        // and nothing needs loading.
        if ((key.expandResolveMask & Bit(i)) != 0) {
            attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            attachment.initialLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            inputReferences[i].attachment = attachmentCount;
            // Highest expanded slot plus 1. If only colour 2 expands, the count is 3 and inputs 0
            // and 1 stay unused, so the input index matches the colour index.
            inputCount = i + 1;
        } else {
            attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
            attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        }
        ++attachmentCount;
        ++resolveCount;
    }

    std::array<VkSubpassDescription, 2> subpasses = {};
    std::array<VkSubpassDependency, 2> dependencies = {};
    uint32_t subpassCount = 0;
    uint32_t dependencyCount = 0;
    const VkAttachmentReference* depthStencil =
        key.hasDepthStencil ? &depthStencilReference : nullptr;
    // The expanding subpass must be added first: the dependencies name it as 0 and the main
    // subpass as 1. It has no resolve attachments, since it only fills the multisampled colours.
    if (key.expandResolveMask != 0) {
        VkSubpassDescription& expand = subpasses[subpassCount++];
        expand.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        expand.inputAttachmentCount = inputCount;
        expand.pInputAttachments = inputReferences.data();
        expand.colorAttachmentCount = colorCount;
        expand.pColorAttachments = colorReferences.data();
        expand.pDepthStencilAttachment = depthStencil;

        // The main subpass resolves into the texture that the expanding one reads, so those reads
        // must finish before the writes start.
        dependencies[0] = {0,
                           1,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_ACCESS_INPUT_ATTACHMENT_READ_BIT,
                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_DEPENDENCY_BY_REGION_BIT};
        // Makes the colours written by the expansion visible to the main subpass, which may blend
        // with them or write over them.
        dependencies[1] = {
            0,
            1,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_DEPENDENCY_BY_REGION_BIT};
        dependencyCount = 2;
    }
    VkSubpassDescription& main = subpasses[subpassCount++];
    main.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    main.colorAttachmentCount = colorCount;
    main.pColorAttachments = colorReferences.data();
    // When present, Vulkan reads colorAttachmentCount entries here. The array is filled with
    // unused references, so colours without a resolve target are covered.
    main.pResolveAttachments = resolveCount > 0 ? resolveReferences.data() : nullptr;
    main.pDepthStencilAttachment = depthStencil;

    VkRenderPassCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    createInfo.attachmentCount = attachmentCount;
    createInfo.pAttachments = attachments.data();
    createInfo.subpassCount = subpassCount;
    createInfo.pSubpasses = subpasses.data();
    createInfo.dependencyCount = dependencyCount;
    createInfo.pDependencies = dependencyCount > 0 ? dependencies.data() : nullptr;

    VkRenderPass handle = VK_NULL_HANDLE;
    VELT_TRY(CheckVkSuccessImpl(mDevice->GetFunctions().CreateRenderPass(
                                    mDevice->GetVkDevice(), &createInfo, nullptr, &handle),
                                "CreateRenderPass"));
    renderPass->renderPass = handle;
    // The main subpass is the last one added: 2 - 1 = 1 after an expansion, 1 - 1 = 0 without one.
    renderPass->mainSubpass = subpassCount - 1;
    return {};
}

}  // namespace velt::native::vulkan
