// Render pass descriptors through the C interface on the null backend: each
// rule's message, the measured render area and sample count, and the
// context lines of a failing BeginRenderPass.
#include "velt/native/RenderPassValidation.h"

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/RenderPassTestHelpers.h"

namespace velt::native {
namespace {

// The pieces of one descriptor; the chained structures live here so that
// the descriptor can point at them.
struct PassParts {
    // Build() hands out data() of this vector, so a push_back after Build() can leave the built
    // descriptor pointing at freed storage. An element may have a null view: that is an unused
    // slot which still counts in colorAttachmentCount.
    std::vector<WGPURenderPassColorAttachment> colors;
    // Left unset, it becomes a null depthStencilAttachment, which is a pass without depth and
    // stencil.
    std::optional<WGPURenderPassDepthStencilAttachment> depth;
    WGPUQuerySet occlusionQuerySet = nullptr;
    std::optional<WGPUPassTimestampWrites> timestampWrites;
    std::optional<WGPURenderPassDescriptorExpandResolveRect> expandResolveRect;
    // A deque, because emplace_back leaves the addresses of its earlier elements as they are. The
    // colour attachments keep raw pointers to these structures, and a growing vector would move
    // the structures away from under them.
    std::deque<WGPUVeltRenderPassColorAttachmentRenderToSingleSampled> singleSampled;

    // Chains an implicit sample count to colour attachment `index`.
    void RenderToSingleSampled(size_t index, uint32_t count) {
        // The colour attachment must have been pushed already, since `index` is not checked. More
        // colours may be added afterwards: when `colors` reallocates, the chain pointer is copied
        // along with its element and still leads into the deque.
        WGPUVeltRenderPassColorAttachmentRenderToSingleSampled& chained =
            singleSampled.emplace_back();
        chained = {};
        // The reader of a chain knows a structure by its sType, so it has to be set after the
        // reset above, which would wipe it.
        chained.chain.sType = WGPUSType_VeltRenderPassColorAttachmentRenderToSingleSampled;
        chained.implicitSampleCount = count;
        // Replaces the attachment's chain instead of appending to it; a second call for the same
        // index would drop the first count.
        colors[index].nextInChain = &chained.chain;
    }

    // The result borrows from this object: its colour array, depth attachment, timestamp writes
    // and chained rect are pointers into the members. The PassParts must outlive the descriptor,
    // and Build() has to be called again once an optional is filled or a colour is added.
    WGPURenderPassDescriptor Build() {
        WGPURenderPassDescriptor descriptor = {};
        descriptor.label = {"pass", WGPU_STRLEN};
        descriptor.colorAttachmentCount = colors.size();
        descriptor.colorAttachments = colors.data();
        descriptor.depthStencilAttachment = depth.has_value() ? &*depth : nullptr;
        descriptor.occlusionQuerySet = occlusionQuerySet;
        descriptor.timestampWrites = timestampWrites.has_value() ? &*timestampWrites : nullptr;
        if (expandResolveRect.has_value()) {
            // The sType is filled in here so that a case can assign a plain zeroed rect and still
            // get a well-formed chain.
            expandResolveRect->chain.sType = WGPUSType_RenderPassDescriptorExpandResolveRect;
            descriptor.nextInChain = &expandResolveRect->chain;
        }
        return descriptor;
    }
};

// Adds the query sets and special targets that the descriptor rows need. They are public because
// the rows are lambdas outside the class and reach them through a fixture pointer.
class RenderPassDescriptorTest : public RenderPassTest {
  public:
    // The handle goes into the fixture's mQuerySets as well as to the caller, and the rows do not
    // release it. The label "qs" is part of an expected message below.
    WGPUQuerySet MakeTypedQuerySet(WGPUQueryType type, uint32_t count = 4) {
        WGPUQuerySetDescriptor descriptor = {};
        descriptor.label = {"qs", WGPU_STRLEN};
        descriptor.type = type;
        descriptor.count = count;
        WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &descriptor);
        mQuerySets.push_back(querySet);
        return querySet;
    }

    // Four samples at the default size of TargetSpec, so that it agrees with a plain Target() in
    // everything but the sample count. A resolve case can then pair the two and vary one property.
    WGPUTextureView Multisampled(WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
        TargetSpec spec;
        spec.format = format;
        spec.sampleCount = 4;
        spec.usage = WGPUTextureUsage_RenderAttachment;
        return Target(spec);
    }

    // A square target: `size` is both width and height. The default of 16 matches the 16 by 16
    // colour targets, so a case that combines them fails on size just when it passes another
    // value.
    WGPUTextureView DepthTarget(WGPUTextureFormat format,
                                uint32_t size = 16,
                                uint32_t sampleCount = 1) {
        TargetSpec spec;
        spec.format = format;
        spec.width = size;
        spec.height = size;
        spec.sampleCount = sampleCount;
        spec.usage = WGPUTextureUsage_RenderAttachment;
        return Target(spec);
    }
};

// One row of the table. It holds a function instead of a finished descriptor because the textures
// and query sets need the device of a running fixture, while the rows are created when the tests
// are registered.
struct RenderPassDescriptorCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Receives an empty PassParts and fills it with objects made by the fixture it is given.
    std::function<void(RenderPassDescriptorTest*, PassParts*)> build;
    // The error's first line; empty when the pass is valid.
    std::string message;
};

// The rejected rows keep the rest of the pass in order, so that the expected message comes from
// the rule under test and not from one checked earlier. Views share the label "view", so a message
// tells two attachments apart by their numbers, not their names.
std::vector<RenderPassDescriptorCase> DescriptorCases() {
    using T = RenderPassDescriptorTest;
    auto color = [](T* t, PassParts* parts) {
        parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
    };
    return {
        {"OneColorTarget", color, ""},
        {"OnlyNullColorSlots",
         [](T*, PassParts* parts) {
             // The slots count as colour attachments but record nothing, so the pass fails for
             // having no attachment although colorAttachmentCount is 2.
             parts->colors.push_back(RenderPassTest::ColorAttachment(nullptr));
             parts->colors.push_back(RenderPassTest::ColorAttachment(nullptr));
         },
         "Render pass has no attachments."},
        {"NullSlotBeforeAColorTarget",
         [](T* t, PassParts* parts) {
             // The first slot has no size or sample count to offer, so the measured values have to
             // come from the second one.
             parts->colors.push_back(RenderPassTest::ColorAttachment(nullptr));
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
         },
         ""},
        {"TooManyColorAttachments",
         [](T* t, PassParts* parts) {
             // Nine is the first count above the limit of eight. Each slot gets its own Target()
             // call, which keeps the conflict rule out of the case.
             for (int i = 0; i < 9; ++i) {
                 parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             }
         },
         "Color attachment count (9) exceeds the maximum number of color attachments (8)."},
        {"SameSubresourceTwice",
         [](T* t, PassParts* parts) {
             // Both slots yield the same texture, mip level and layer, which makes two equal
             // RecordedAttachment entries.
             WGPUTextureView view = t->Target();
             parts->colors.push_back(RenderPassTest::ColorAttachment(view));
             parts->colors.push_back(RenderPassTest::ColorAttachment(view));
         },
         "The color attachment [TextureView \"view\"] has read-write or write-write conflict "
         "with another attachment."},
        {"TwoLayersOfOneTexture",
         [](T* t, PassParts* parts) {
             TargetSpec spec;
             spec.depthOrArrayLayers = 2;
             TextureBase* texture = t->MakeTarget(spec);
             // The views share texture and mip level but start at layers 0 and 1. That difference
             // in depthOrArrayLayer is enough to keep the entries apart.
             parts->colors.push_back(
                 RenderPassTest::ColorAttachment(t->ViewOf(texture, 0, 0, 1, 1)));
             parts->colors.push_back(
                 RenderPassTest::ColorAttachment(t->ViewOf(texture, 0, 1, 1, 1)));
         },
         ""},
        {"TwoSlicesOf3DTexture",
         [](T* t, PassParts* parts) {
             TargetSpec spec;
             spec.dimension = WGPUTextureDimension_3D;
             spec.depthOrArrayLayers = 4;
             spec.usage = WGPUTextureUsage_RenderAttachment;
             WGPUTextureView view = t->Target(spec);
             parts->colors.push_back(RenderPassTest::ColorAttachment(view));
             parts->colors.push_back(RenderPassTest::ColorAttachment(view));
             // One view covers the whole depth, so the slice is what separates the attachments.
             // Slices 1 and 3 both lie below the depth of 4 and differ, hence no conflict.
             parts->colors[0].depthSlice = 1;
             parts->colors[1].depthSlice = 3;
         },
         ""},
        {"SameSliceOf3DTextureTwice",
         [](T* t, PassParts* parts) {
             TargetSpec spec;
             spec.dimension = WGPUTextureDimension_3D;
             spec.depthOrArrayLayers = 4;
             spec.usage = WGPUTextureUsage_RenderAttachment;
             WGPUTextureView view = t->Target(spec);
             parts->colors.push_back(RenderPassTest::ColorAttachment(view));
             parts->colors.push_back(RenderPassTest::ColorAttachment(view));
             // The slices are valid by themselves; the second attachment fails because slice 2 of
             // this texture and level is already recorded.
             parts->colors[0].depthSlice = 2;
             parts->colors[1].depthSlice = 2;
         },
         "The color attachment [TextureView \"view\"] has read-write or write-write conflict "
         "with another attachment."},
        {"UndefinedSliceOf3DTexture",
         [](T* t, PassParts* parts) {
             TargetSpec spec;
             spec.dimension = WGPUTextureDimension_3D;
             spec.depthOrArrayLayers = 4;
             spec.usage = WGPUTextureUsage_RenderAttachment;
             // The depthSlice is left as the helper sets it. The message prints it as 4294967295,
             // which is kDepthSliceUndefined.
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target(spec)));
         },
         "depthSlice (4294967295) for a 3D attachment ([TextureView \"view\"]) is undefined."},
        {"SliceBeyondTheDepth",
         [](T* t, PassParts* parts) {
             TargetSpec spec;
             spec.dimension = WGPUTextureDimension_3D;
             spec.depthOrArrayLayers = 4;
             spec.usage = WGPUTextureUsage_RenderAttachment;
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target(spec)));
             // A depth of 4 has slices 0 to 3, so 4 is the first one out of range.
             parts->colors[0].depthSlice = 4;
         },
         "depthSlice (4) of the attachment ([TextureView \"view\"]) is >= the depthOrArrayLayers "
         "(4) of the attachment's subresource at mip level (0)."},
        {"SliceOf2DTexture",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             // Zero counts as a given slice. A 2D attachment has to keep kDepthSliceUndefined, so
             // clearing the field to 0 is an error and not a harmless default.
             parts->colors[0].depthSlice = 0;
         },
         "depthSlice (0) is defined for a non-3D attachment ([TextureView \"view\"])."},
        {"ViewOfTwoLayers",
         [](T* t, PassParts* parts) {
             TargetSpec spec;
             spec.depthOrArrayLayers = 2;
             // This view spans both layers of the texture, unlike the one-layer views in
             // TwoLayersOfOneTexture, and an attachment may cover just one.
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target(spec)));
         },
         "The layer count (2) of [TextureView \"view\"] used as attachment is greater than 1."},
        {"ColorSizesDiffer",
         [](T* t, PassParts* parts) {
             TargetSpec small;
             // Just the width differs, which shows that one unequal dimension is enough: 8 by 16
             // against 16 by 16.
             small.width = 8;
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target(small)));
         },
         "The color attachment [TextureView \"view\"] size (width: 8, height: 16) does not match "
         "the size of the other attachments (width: 16, height: 16)."},
        {"ColorSampleCountsDiffer",
         [](T* t, PassParts* parts) {
             // The order decides the message. The attachment added first sets the expected count
             // of 4, and the later one with 1 sample is reported.
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Multisampled()));
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
         },
         "The color attachment [TextureView \"view\"] sample count (1) does not match the sample "
         "count of the other attachments (4)."},
        {"LoadOpNotSet",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             parts->colors[0].loadOp = WGPULoadOp_Undefined;
         },
         "loadOp must be set."},
        {"ClearValueNaN",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             // A single NaN component is enough to reject the colour; the message still prints all
             // four.
             parts->colors[0].clearValue.g = std::numeric_limits<double>::quiet_NaN();
         },
         "Color clearValue ([Color r:0.000000, g:nan, b:0.000000, a:1.000000]) contains a NaN or "
         "Inf."},
        {"ResolveTargetOfAnotherSize",
         [](T* t, PassParts* parts) {
             TargetSpec small;
             small.width = 8;
             small.height = 8;
             // The colour has to be multisampled here, or the pass would break the rule against
             // resolving a single-sampled attachment as well.
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Multisampled()));
             parts->colors[0].resolveTarget = t->Target(small);
         },
         "The resolve target [TextureView \"view\"] size (width: 8, height: 8) does not match the "
         "size of the other attachments (width: 16, height: 16)."},
        {"ResolveTargetOfASingleSampledColor",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             // Size and format agree with the colour attachment, which leaves its sample count of
             // 1 as the reason for the error.
             parts->colors[0].resolveTarget = t->Target();
         },
         "Cannot set [TextureView \"view\"] as a resolve target when the color attachment "
         "[TextureView \"view\"] has a sample count of 1."},
        {"MultisampledResolveTarget",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Multisampled()));
             // Resolving goes from many samples to one, so a target with 4 samples is refused even
             // though its count equals that of the colour attachment.
             parts->colors[0].resolveTarget = t->Multisampled();
         },
         "Cannot use [TextureView \"view\"] as resolve target. Sample count (4) is greater than "
         "1."},
        {"ResolveTargetOfAnotherFormat",
         [](T* t, PassParts* parts) {
             TargetSpec bgra;
             bgra.format = WGPUTextureFormat_BGRA8Unorm;
             // Multisampled() defaults to RGBA8Unorm. The two formats differ just in channel
             // order, and that already counts as a mismatch.
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Multisampled()));
             parts->colors[0].resolveTarget = t->Target(bgra);
         },
         "The resolve target [TextureView \"view\"] format (TextureFormat::BGRA8Unorm) does not "
         "match the color attachment [TextureView \"view\"] format (TextureFormat::RGBA8Unorm)."},
        {"ResolvedPass",
         [](T* t, PassParts* parts) {
             // The valid counterpart of the resolve errors above: 4 samples into 1, with equal
             // size and format.
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Multisampled()));
             parts->colors[0].resolveTarget = t->Target();
         },
         ""},
        {"ImplicitSampleCount",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             // The texture itself has one sample; the chained structure makes the pass run with 4.
             parts->RenderToSingleSampled(0, 4);
         },
         ""},
        {"ImplicitSampleCountOfTwo",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             // Two differs from the accepted count in the row above by nothing but its value, so
             // the error concerns the count and not the use of the chain.
             parts->RenderToSingleSampled(0, 2);
         },
         "The color attachment [TextureView \"view\"]'s implicit sample count (2) is not "
         "supported."},
        {"ImplicitSampleCountWithSingleSampledDepth",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             // From here on the pass counts as having 4 samples. The depth attachment is compared
             // with that number and not with the single sample of the colour texture, so its own
             // count of 1 does not match.
             parts->RenderToSingleSampled(0, 4);
             parts->depth =
                 RenderPassTest::DepthAttachment(t->DepthTarget(WGPUTextureFormat_Depth32Float));
         },
         "The depth stencil attachment [TextureView \"view\"] sample count (1) does not match the "
         "sample count of the other attachments (4)."},
        {"ImplicitSampleCountWithMultisampledDepth",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             parts->RenderToSingleSampled(0, 4);
             // The depth texture really has 4 samples while the colour texture has 1; they agree
             // through the implicit count.
             parts->depth = RenderPassTest::DepthAttachment(
                 t->DepthTarget(WGPUTextureFormat_Depth32Float, 16, 4));
         },
         ""},
        {"ImplicitSampleCountWithASecondColor",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             parts->RenderToSingleSampled(0, 4);
             // The second attachment has no chained count and is treated as 1, which disagrees
             // with the 4 taken from the first.
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
         },
         "The color attachment [TextureView \"view\"] implicit sample count (1) does not match "
         "the sample count of the other attachments (4)."},
        {"ImplicitSampleCountWithANullSecondSlot",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             parts->RenderToSingleSampled(0, 4);
             // A null view has no sample count to compare, so this case gets past the mismatch of
             // the previous row and reaches the rule on colorAttachmentCount. That rule counts
             // slots, used or not.
             parts->colors.push_back(RenderPassTest::ColorAttachment(nullptr));
         },
         "colorAttachmentCount (2) is not supported when the render pass has implicit sample "
         "count (4). (Currently) colorAttachmentCount = 1 is supported."},
        {"ImplicitSampleCountWithAResolveTarget",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             parts->RenderToSingleSampled(0, 4);
             // The target would be refused for a single-sampled colour too, but the implicit count
             // selects a message of its own.
             parts->colors[0].resolveTarget = t->Target();
         },
         "Cannot set [TextureView \"view\"] as a resolve target. No resolve target should be "
         "specified for the color attachment [TextureView \"view\"] with implicit sample count "
         "(4)."},
        {"DepthClearValueOne",
         [](T* t, PassParts* parts) {
             parts->depth =
                 RenderPassTest::DepthAttachment(t->DepthTarget(WGPUTextureFormat_Depth32Float));
         },
         ""},
        {"DepthClearValueAboveOne",
         [](T* t, PassParts* parts) {
             parts->depth =
                 RenderPassTest::DepthAttachment(t->DepthTarget(WGPUTextureFormat_Depth32Float));
             // The nearest float above 1, about 1.00000012. It tests the exact upper bound, and
             // the message still shows 1.000000 because it prints six decimals.
             parts->depth->depthClearValue = std::nextafter(1.0f, 2.0f);
         },
         "depthClearValue (1.000000) must be between 0.0 and 1.0 if the attachment "
         "([TextureView \"view\"]) has a depth aspect and depthLoadOp is clear."},
        {"DepthClearValueNaN",
         [](T* t, PassParts* parts) {
             parts->depth =
                 RenderPassTest::DepthAttachment(t->DepthTarget(WGPUTextureFormat_Depth32Float));
             // NaN has its own message, separate from the one for values outside 0 to 1.
             parts->depth->depthClearValue = std::numeric_limits<float>::quiet_NaN();
         },
         "depthClearValue (nan) must be set and must not be a NaN value if the attachment "
         "([TextureView \"view\"]) has a depth aspect and depthLoadOp is clear."},
        {"DepthClearValueNaNWithLoad",
         [](T* t, PassParts* parts) {
             parts->depth =
                 RenderPassTest::DepthAttachment(t->DepthTarget(WGPUTextureFormat_Depth32Float));
             // The clear value matters just for a clearing load, so with Load even NaN is
             // accepted.
             parts->depth->depthLoadOp = WGPULoadOp_Load;
             parts->depth->depthClearValue = std::numeric_limits<float>::quiet_NaN();
         },
         ""},
        {"ReadOnlyDepthWithoutOps",
         [](T* t, PassParts* parts) {
             parts->depth =
                 RenderPassTest::DepthAttachment(t->DepthTarget(WGPUTextureFormat_Depth32Float));
             // A read-only depth aspect is neither loaded by an operation nor stored, so leaving
             // both operations undefined is the valid form here.
             parts->depth->depthReadOnly = 1;
             parts->depth->depthLoadOp = WGPULoadOp_Undefined;
             parts->depth->depthStoreOp = WGPUStoreOp_Undefined;
         },
         ""},
        {"StencilOpsOnADepthOnlyFormat",
         [](T* t, PassParts* parts) {
             parts->depth =
                 RenderPassTest::DepthAttachment(t->DepthTarget(WGPUTextureFormat_Depth32Float));
             // The depth side is made valid as read-only first, so the error can come from the
             // stencil side alone. Depth32Float has no stencil aspect, and one stencil operation
             // that is set is enough to fail although the other is undefined.
             parts->depth->depthReadOnly = 1;
             parts->depth->depthLoadOp = WGPULoadOp_Undefined;
             parts->depth->depthStoreOp = WGPUStoreOp_Undefined;
             parts->depth->stencilLoadOp = WGPULoadOp_Load;
         },
         "Both stencilLoadOp (LoadOp::Load) and stencilStoreOp (StoreOp::Undefined) must not be "
         "set if the attachment ([TextureView \"view\"]) has no stencil aspect or "
         "stencilReadOnly (0) is true."},
        {"DepthOpsMissing",
         [](T* t, PassParts* parts) {
             // A format with both aspects, given complete stencil operations, so that the depth
             // pair is the incomplete one. Its load operation stays at Clear; the absent store
             // operation alone causes the error.
             parts->depth = RenderPassTest::DepthAttachment(
                 t->DepthTarget(WGPUTextureFormat_Depth24PlusStencil8));
             parts->depth->stencilLoadOp = WGPULoadOp_Clear;
             parts->depth->stencilStoreOp = WGPUStoreOp_Store;
             parts->depth->depthStoreOp = WGPUStoreOp_Undefined;
         },
         "Both depthLoadOp (LoadOp::Clear) and depthStoreOp (StoreOp::Undefined) must be set if "
         "the attachment ([TextureView \"view\"]) has a depth aspect or depthReadOnly (0) is "
         "false."},
        {"DepthOfAnotherSize",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             // The colour attachment has already fixed the size at 16 by 16 when the depth
             // attachment is checked, so the depth attachment is the one reported.
             parts->depth =
                 RenderPassTest::DepthAttachment(t->DepthTarget(WGPUTextureFormat_Depth32Float, 8));
         },
         "The depth stencil attachment [TextureView \"view\"] size (width: 8, height: 8) does not "
         "match the size of the other attachments' base plane (width: 16, height: 16)."},
        {"OcclusionQuerySetOfTimestamps",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             parts->occlusionQuerySet = t->MakeTypedQuerySet(WGPUQueryType_Timestamp);
         },
         "The occlusionQuerySet [QuerySet \"qs\"] type (QueryType::Timestamp) is not "
         "QueryType::Occlusion."},
        {"TimestampWritesWithoutIndices",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             WGPUPassTimestampWrites writes = {};
             writes.querySet = t->MakeTypedQuerySet(WGPUQueryType_Timestamp);
             // Both indices must be set explicitly. The zeroed structure would hold index 0 twice,
             // which is a given index and not an undefined one.
             writes.beginningOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
             writes.endOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
             parts->timestampWrites = writes;
         },
         "Both beginningOfPassWriteIndex and endOfPassWriteIndex are undefined."},
        {"ExpandResolveRectWithoutExpandResolve",
         [](T* t, PassParts* parts) {
             parts->colors.push_back(RenderPassTest::ColorAttachment(t->Target()));
             // The rect is all zeros, but its values do not matter: it is refused because no
             // attachment has the load operation it belongs to.
             parts->expandResolveRect = WGPURenderPassDescriptorExpandResolveRect{};
         },
         "ExpandResolveRect is invalid to use without wgpu::LoadOp::ExpandResolveTexture."},
    };
}

// Joins the fixture with GoogleTest's parameter interface; TEST_P needs both, and the row is read
// through GetParam().
class RenderPassDescriptorCaseTest
    : public RenderPassDescriptorTest,
      public ::testing::WithParamInterface<RenderPassDescriptorCase> {};

// `parts` stays in scope until the pass is encoded because the descriptor points into it. A valid
// row expects an empty string, so an unexpected error fails it as surely as a wrong message. The
// context lines after the first are left to FailedBeginNamesTheAttachmentAndTheCall.
TEST_P(RenderPassDescriptorCaseTest, FirstErrorOfTheDescriptor) {
    PassParts parts;
    GetParam().build(this, &parts);
    const WGPURenderPassDescriptor descriptor = parts.Build();
    EXPECT_EQ(FirstLine(EncodePass(&descriptor)), GetParam().message);
}

// The empty first argument leaves out the instantiation prefix, and the last one names each test
// after its row instead of its index.
INSTANTIATE_TEST_SUITE_P(,
                         RenderPassDescriptorCaseTest,
                         ::testing::ValuesIn(DescriptorCases()),
                         [](const ::testing::TestParamInfo<RenderPassDescriptorCase>& info) {
                             return std::string(info.param.name);
                         });

// The expand-resolve load op on a 100-wide pass, with the rect of
// `width` columns from x 10.
TEST_F(RenderPassDescriptorTest, ExpandResolveRectStaysInTheRenderArea) {
    // The two widths sit on either side of the limit: 10 + 90 = 100 ends exactly at the edge and
    // is valid, while 10 + 91 = 101 is one column too far.
    for (uint32_t width : {90u, 91u}) {
        TargetSpec msaa;
        msaa.width = 100;
        msaa.sampleCount = 4;
        msaa.usage = WGPUTextureUsage_RenderAttachment;
        TargetSpec resolve;
        resolve.width = 100;
        PassParts parts;
        parts.colors.push_back(RenderPassTest::ColorAttachment(Target(msaa)));
        // The load operation below fills the multisampled attachment from its resolve target, so
        // the pass needs one of the same width.
        parts.colors[0].resolveTarget = Target(resolve);
        parts.colors[0].loadOp = static_cast<WGPULoadOp>(WGPULoadOp_ExpandResolveTexture);
        WGPURenderPassDescriptorExpandResolveRect rect = {};
        rect.x = 10;
        rect.width = width;
        // Equal to the height of the render area, with y left at 0, so the width is the one value
        // that can fail.
        rect.height = 16;
        parts.expandResolveRect = rect;
        const WGPURenderPassDescriptor descriptor = parts.Build();
        EXPECT_EQ(FirstLine(EncodePass(&descriptor)),
                  width == 90 ? ""
                              : "The x (10) and width (91) of ExpandResolveRect is out of the "
                                "render area width(100).")
            << width;
    }
}

// The context lines of a descriptor error: the descriptor prints "[null]"
// because its checks did not finish.
TEST_F(RenderPassDescriptorTest, FailedBeginNamesTheAttachmentAndTheCall) {
    PassParts parts;
    parts.colors.push_back(RenderPassTest::ColorAttachment(Target()));
    parts.colors[0].loadOp = WGPULoadOp_Undefined;
    const WGPURenderPassDescriptor descriptor = parts.Build();
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = Begin(encoder, &descriptor);
    // Begin returns an encoder even for a refused descriptor. The check is an ASSERT because the
    // next line uses the pointer.
    ASSERT_NE(pass, nullptr);
    EXPECT_TRUE(FromAPI(pass)->IsError());
    // The error pass refuses its calls; the first error is kept.
    Procs().renderPassEncoderEnd(pass);
    // The failed begin is reported when the encoder is finished, which is why the text expected
    // below ends with a line about finishing.
    Finish(encoder);
    // The text runs from the inside out: the rule, then the attachment's index, then the call,
    // then the finish. Each enclosing step adds its line below the earlier ones.
    EXPECT_EQ(TakeError(),
              "loadOp must be set.\n"
              " - While validating colorAttachments[0].\n"
              " - While encoding [CommandEncoder \"enc\"].BeginRenderPass([null]).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
}

// The features the descriptor's extensions need, on a device without them.
class RenderPassWithoutFeaturesTest : public RenderPassDescriptorTest {
  protected:
    // Replaces the whole feature list. It is done in the constructor because GoogleTest calls
    // SetUp() after it, so the list is in place by then.
    RenderPassWithoutFeaturesTest() { mFeatures = {WGPUFeatureName_ImplicitDeviceSynchronization}; }
};

TEST_F(RenderPassWithoutFeaturesTest, ExtensionsNeedTheirFeatures) {
    PassParts implicit;
    implicit.colors.push_back(RenderPassTest::ColorAttachment(Target()));
    // The same pass as the valid row ImplicitSampleCount, so the feature is the sole difference.
    implicit.RenderToSingleSampled(0, 4);
    WGPURenderPassDescriptor descriptor = implicit.Build();
    EXPECT_EQ(FirstLine(EncodePass(&descriptor)),
              "The color attachment [TextureView \"view\"] has implicit sample count while the "
              "FeatureName::MSAARenderToSingleSampled feature is not enabled.");

    PassParts rect;
    rect.colors.push_back(RenderPassTest::ColorAttachment(Target()));
    // With the feature on, this pass fails for not using the expand-resolve load operation, as in
    // the table above. Here the feature message comes first, so that check precedes the one on the
    // load operation.
    rect.expandResolveRect = WGPURenderPassDescriptorExpandResolveRect{};
    descriptor = rect.Build();
    EXPECT_EQ(FirstLine(EncodePass(&descriptor)),
              "RenderPassDescriptorExpandResolveRect can't be used without "
              "FeatureName::VeltPartialLoadResolveTexture.");
}

// Clear values are clamped to the integer range of the format's average
// component width; float formats keep them, and NaN stays NaN.
TEST_F(RenderPassDescriptorTest, ClearColorsClampToTheFormat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One component for each situation: 300 is above the 8-bit ranges, -5 is below the unsigned
    // ones, 0.5 is in range but not whole, and alpha is NaN.
    const Color clear = {300.0, -5.0, 0.5, nan};
    // Holds the expected red, green and blue. Alpha has no column because NaN does not compare
    // equal to itself and needs its own check.
    struct Row {
        wgpu::TextureFormat format;
        double r, g, b;
    };
    // The width is the block's bits over the components: 32 / 4 = 8 for RGBA8, giving 0 to 255
    // unsigned and -128 to 127 signed, so 300 becomes 255 or 127 and -5 survives in the signed
    // format. R16Uint has 16 / 1 = 16 bits, so 300 fits and -5 becomes 0. The 0.5 stays in each
    // row: clamping does not round.
    const std::vector<Row> rows = {
        {wgpu::TextureFormat::RGBA8Uint, 255.0, 0.0, 0.5},
        {wgpu::TextureFormat::RGBA8Sint, 127.0, -5.0, 0.5},
        {wgpu::TextureFormat::RGBA8Unorm, 300.0, -5.0, 0.5},
        {wgpu::TextureFormat::R16Uint, 300.0, 0.0, 0.5},
        // 32 bits over four components: the average width, 8 bits, though
        // red has 10.
        {wgpu::TextureFormat::RGB10A2Uint, 255.0, 0.0, 0.5},
    };
    for (const Row& row : rows) {
        const Color clamped =
            ClampClearColorValueToLegalRange(clear, Device()->LookUpFormat(row.format));
        // The format's number is added to a failure because the rows share one loop and would
        // otherwise look alike.
        EXPECT_EQ(clamped.r, row.r) << static_cast<uint32_t>(row.format);
        EXPECT_EQ(clamped.g, row.g) << static_cast<uint32_t>(row.format);
        EXPECT_EQ(clamped.b, row.b) << static_cast<uint32_t>(row.format);
        EXPECT_TRUE(std::isnan(clamped.a));
    }
}

}  // namespace
}  // namespace velt::native
