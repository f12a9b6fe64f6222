// Render pipelines: the flat state built from a validated descriptor, the
// content hash and equality of the render-pipeline cache, and the error
// pipeline.
#include "velt/native/RenderPipeline.h"

#include <algorithm>
#include <mutex>

#include "velt/native/AsyncPipelineCaching.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/CreatePipelineAsyncEvent.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/HashUtils.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/RenderPipelineAsyncTraits.h"
#include "velt/native/RenderPipelineValidation.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/Toggles.h"

namespace velt::native {

namespace {

// Turns a render pipeline descriptor into state the pipeline owns, with unset members replaced by
// defaults, and creates pipelines from it for the synchronous and asynchronous entry points.
// Creation validates, adds a default layout if none is given, and has the backend construct the
// object; the constructor copies the state and hashes it last. The cache is then searched with
// that hash and the equality functor, so a hit avoids initialisation. On a miss the synchronous
// path initialises the pipeline and, if its layout was explicit, inserts it, while the
// asynchronous path hands it to an event. Hash and equality must be changed together whenever
// state is added.
StencilFaceState DefaultedFace(StencilFaceState face) {
    if (face.compare == WGPUCompareFunction_Undefined) {
        face.compare = WGPUCompareFunction_Always;
    }
    for (WGPUStencilOperation* op : {&face.failOp, &face.depthFailOp, &face.passOp}) {
        if (*op == WGPUStencilOperation_Undefined) {
            *op = WGPUStencilOperation_Keep;
        }
    }
    return face;
}

// Each member is defaulted on its own. With all three unset the result is source * 1 + destination
// * 0, so the source replaces the destination. Storing the defaults also makes a descriptor that
// spells them out equal to one that leaves them unset.
BlendComponent DefaultedComponent(BlendComponent component) {
    if (component.operation == WGPUBlendOperation_Undefined) {
        component.operation = WGPUBlendOperation_Add;
    }
    if (component.srcFactor == WGPUBlendFactor_Undefined) {
        component.srcFactor = WGPUBlendFactor_One;
    }
    if (component.dstFactor == WGPUBlendFactor_Undefined) {
        component.dstFactor = WGPUBlendFactor_Zero;
    }
    return component;
}

// Expects a face that went through DefaultedFace: an Undefined operation differs from Keep and
// would count as a write.
bool FaceWrites(const StencilFaceState& face) {
    return face.failOp != WGPUStencilOperation_Keep ||
           face.depthFailOp != WGPUStencilOperation_Keep ||
           face.passOp != WGPUStencilOperation_Keep;
}

// Such a face passes each fragment and changes no stencil value, so testing with it has no effect.
bool FaceIsNoOp(const StencilFaceState& face) {
    return face.compare == WGPUCompareFunction_Always && !FaceWrites(face);
}

// Compares the members HashFace mixes in. A member hashed but not compared here could give equal
// faces different hashes, and the cache would miss.
bool FacesEqual(const StencilFaceState& a, const StencilFaceState& b) {
    return a.compare == b.compare && a.failOp == b.failOp && a.depthFailOp == b.depthFailOp &&
           a.passOp == b.passOp;
}

bool ComponentsEqual(const BlendComponent& a, const BlendComponent& b) {
    return a.operation == b.operation && a.srcFactor == b.srcFactor && a.dstFactor == b.dstFactor;
}

// Covers the same three members as ComponentsEqual; keep the two in step.
void HashComponent(uint64_t* hash, const BlendComponent& component) {
    HashCombine(hash, component.operation, component.srcFactor, component.dstFactor);
}

void HashFace(uint64_t* hash, const StencilFaceState& face) {
    HashCombine(hash, face.compare, face.failOp, face.depthFailOp, face.passOp);
}

// The defaults of every member, which error pipelines keep.
ColorTargetState DefaultTarget() {
    ColorTargetState target = {};
    target.format = WGPUTextureFormat_Undefined;
    // A null blend means blending is off for the target, which is not the same as a blend state
    // holding the default factors.
    target.blend = nullptr;
    target.writeMask = WGPUColorWriteMask_All;
    return target;
}

BlendState DefaultBlend() {
    BlendState blend = {};
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
    blend.alpha = blend.color;
    return blend;
}

PrimitiveState DefaultPrimitive() {
    PrimitiveState primitive = {};
    primitive.topology = WGPUPrimitiveTopology_TriangleList;
    primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
    primitive.frontFace = WGPUFrontFace_CCW;
    primitive.cullMode = WGPUCullMode_None;
    return primitive;
}

DepthStencilState DefaultDepthStencil() {
    DepthStencilState state = {};
    state.format = WGPUTextureFormat_Undefined;
    // Both stay Undefined here. The constructor settles the compare function once it knows whether
    // there is a depth-stencil attachment and whether its format has depth.
    state.depthWriteEnabled = WGPUOptionalBool_Undefined;
    state.depthCompare = WGPUCompareFunction_Undefined;
    const StencilFaceState face = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                                   WGPUStencilOperation_Keep, WGPUStencilOperation_Keep};
    state.stencilFront = face;
    state.stencilBack = face;
    state.stencilReadMask = 0xFFFFFFFF;
    state.stencilWriteMask = 0xFFFFFFFF;
    return state;
}

MultisampleState DefaultMultisample() {
    MultisampleState multisample = {};
    multisample.count = 1;
    multisample.mask = 0xFFFFFFFF;
    return multisample;
}

// The pipeline handed out when creation fails. The error constructor of the base does not track
// the object, so this one does.
class ErrorRenderPipeline final : public RenderPipelineBase {
  public:
    ErrorRenderPipeline(DeviceBase* device, StringView label)
        : RenderPipelineBase(device, kError, label) {
        TrackInDevice();
    }

  private:
    // Error pipelines are never initialised.
    MaybeError InitializeImpl() override {
        return VELT_INTERNAL_ERROR("An error render pipeline was initialised.");
    }
};

}  // namespace

// Formats other than Uint16, Undefined included, count as 4 bytes, so callers must pass a real
// index format where the size matters.
uint32_t IndexFormatSize(wgpu::IndexFormat format) {
    return format == wgpu::IndexFormat::Uint16 ? 2 : 4;
}

// Lists the vertex stage first, then the fragment stage if there is one. Both the constructor and
// the creation of a default layout call this, so the layout is derived from the same stages the
// pipeline runs, placeholder included.
std::vector<StageAndDescriptor> RenderPipelineBase::GetRenderStagesAndSetPlaceholderShader(
    DeviceBase* device,
    const RenderPipelineDescriptor* descriptor) {
    std::vector<StageAndDescriptor> stages;
    stages.emplace_back(SingleShaderStage::Vertex, FromAPI(descriptor->vertex.module),
                        descriptor->vertex.entryPoint, descriptor->vertex.constantCount,
                        descriptor->vertex.constants);
    if (const FragmentState* fragment = descriptor->fragment) {
        stages.emplace_back(SingleShaderStage::Fragment, FromAPI(fragment->module),
                            fragment->entryPoint, fragment->constantCount, fragment->constants);
    } else if (device->IsToggleEnabled(Toggle::UsePlaceholderFragmentInVertexOnlyPipeline)) {
        // Some devices get a fragment stage even for a vertex-only descriptor. The module is read
        // from the internal store, not made here, and the stage has no constants.
        stages.emplace_back(SingleShaderStage::Fragment,
                            device->GetInternalPipelines()->placeholderFragmentShaderModule.Get(),
                            StringView{"fs_empty_main", WGPU_STRLEN}, 0, nullptr);
    }
    return stages;
}

// Copies the descriptor into members, so that nothing kept points at the caller's memory. The
// descriptor's layout must be set by now, since the attachment state is looked up with it.
RenderPipelineBase::RenderPipelineBase(DeviceBase* device,
                                       const Unpacked<RenderPipelineDescriptor>& descriptor)
    : PipelineBase(device,
                   FromAPI(descriptor->layout),
                   descriptor->label,
                   GetRenderStagesAndSetPlaceholderShader(device, descriptor.GetRoot())) {
    // Defaults go in first, so slots the descriptor leaves out have defined values when the
    // getters read them.
    mTargets.fill(DefaultTarget());
    mTargetBlends.fill(DefaultBlend());
    mPrimitive = DefaultPrimitive();
    mDepthStencil = DefaultDepthStencil();
    mMultisample = DefaultMultisample();

    // Fetched from the device rather than built here, so pipelines with the same attachments share
    // one object; EqualityFunc relies on that and compares the pointers.
    mAttachmentState = device->GetOrCreateAttachmentState(descriptor, GetLayout());

    // With validation switched off nothing bounds the slots and locations:
    // those beyond the internal caps are left out rather than written past
    // the records.
    mVertexBufferCount = static_cast<uint32_t>(descriptor->vertex.bufferCount);
    // The stored count is the descriptor's own number; the cap applies to the loop alone.
    const uint32_t slotCount = std::min<uint32_t>(mVertexBufferCount, kMaxVertexBufferSlots);
    for (uint32_t slot = 0; slot < slotCount; ++slot) {
        const VertexBufferLayout& buffer = descriptor->vertex.buffers[slot];
        auto stepMode = static_cast<wgpu::VertexStepMode>(buffer.stepMode);
        // An undefined step mode without attributes marks a hole in the slot list. Its bit stays
        // clear, so hashing and comparison pass over it. With attributes, the same undefined mode
        // means Vertex.
        if (stepMode == wgpu::VertexStepMode::Undefined && buffer.attributeCount == 0) {
            continue;
        }
        if (stepMode == wgpu::VertexStepMode::Undefined) {
            stepMode = wgpu::VertexStepMode::Vertex;
        }
        mVertexBuffersUsed.set(slot);
        VertexBufferInfo& info = mVertexBufferInfos[slot];
        info.arrayStride = buffer.arrayStride;
        info.stepMode = stepMode;
        info.usedBytesInStride = 0;
        info.lastStride = 0;
        if (stepMode == wgpu::VertexStepMode::Instance) {
            mVertexBuffersUsedAsInstanceBuffer.set(slot);
        } else {
            mVertexBuffersUsedAsVertexBuffer.set(slot);
        }
        // Finds how far into an element the attributes reach. A 12-byte attribute at offset 0 and
        // an 8-byte one at offset 12 give max(12, 20) = 20 in both usedBytesInStride and
        // lastStride, whatever their order.
        for (size_t i = 0; i < buffer.attributeCount; ++i) {
            const VertexAttribute& attribute = buffer.attributes[i];
            if (attribute.shaderLocation >= kMaxVertexAttributeLocations) {
                continue;
            }
            const uint32_t location = attribute.shaderLocation;
            const auto format = static_cast<wgpu::VertexFormat>(attribute.format);
            // If two attributes named one location, the later record would replace the earlier,
            // though both would count towards the sizes below.
            mAttributeLocationsUsed.set(location);
            mAttributeInfos[location] = {format, attribute.offset, static_cast<uint8_t>(location),
                                         static_cast<uint8_t>(slot)};
            const uint32_t size = GetVertexFormatInfo(format).byteSize;
            // Validation keeps offset + size within 2048, so the 16-bit sum
            // cannot wrap for a validated descriptor.
            info.usedBytesInStride =
                std::max<uint16_t>(info.usedBytesInStride,
                                   static_cast<uint16_t>(static_cast<uint16_t>(attribute.offset) +
                                                         static_cast<uint16_t>(size)));
            // The same end position as above, kept in 64 bits, so it is not narrowed to 16 bits.
            info.lastStride = std::max<uint64_t>(info.lastStride, attribute.offset + size);
        }
    }

    mPrimitive = descriptor->primitive;
    // The chain belongs to the caller and need not outlive the call, so the copy must not keep the
    // pointer. The other copied structs are treated the same way.
    mPrimitive.nextInChain = nullptr;
    if (mPrimitive.topology == WGPUPrimitiveTopology_Undefined) {
        mPrimitive.topology = WGPUPrimitiveTopology_TriangleList;
    }
    if (mPrimitive.frontFace == WGPUFrontFace_Undefined) {
        mPrimitive.frontFace = WGPUFrontFace_CCW;
    }
    if (mPrimitive.cullMode == WGPUCullMode_Undefined) {
        mPrimitive.cullMode = WGPUCullMode_None;
    }
    // GetSampleCount reads the attachment state, not this copy; the mask and alpha-to-coverage are
    // what the hash and equality take from here.
    mMultisample = descriptor->multisample;
    mMultisample.nextInChain = nullptr;

    if (mAttachmentState->HasDepthStencilAttachment()) {
        // Relies on the attachment state reporting a depth-stencil attachment only when the
        // descriptor has a depthStencil to dereference.
        mDepthStencil = *descriptor->depthStencil;
        mDepthStencil.nextInChain = nullptr;
        mDepthStencil.stencilFront = DefaultedFace(mDepthStencil.stencilFront);
        mDepthStencil.stencilBack = DefaultedFace(mDepthStencil.stencilBack);
        // With validation switched off the format may name nothing: it then
        // counts as a format without depth.
        bool hasDepth = false;
        ResultOrError<const Format*> format =
            device->GetInternalFormat(static_cast<wgpu::TextureFormat>(mDepthStencil.format));
        if (format.IsError()) {
            // A constructor cannot return the error, so it is taken out and dropped, and hasDepth
            // stays false.
            [[maybe_unused]] auto ignored = format.AcquireError();
        } else {
            hasDepth = format.AcquireSuccess()->HasDepth();
        }
        // The depth members mean nothing without a depth aspect. Fixed values replace whatever was
        // given, so stencil-only pipelines that differ just there hash and compare as equal.
        if (!hasDepth) {
            mDepthStencil.depthWriteEnabled = WGPUOptionalBool_False;
            mDepthStencil.depthCompare = WGPUCompareFunction_Always;
        } else if (mDepthStencil.depthCompare == WGPUCompareFunction_Undefined &&
                   mDepthStencil.depthWriteEnabled != WGPUOptionalBool_True &&
                   mDepthStencil.stencilFront.depthFailOp == WGPUStencilOperation_Keep &&
                   mDepthStencil.stencilBack.depthFailOp == WGPUStencilOperation_Keep) {
            // With no depth write and Keep for depth failure on both faces, an unset compare
            // function can be stored as Always, the test that lets each fragment through. In other
            // cases an Undefined value is left as it was.
            mDepthStencil.depthCompare = WGPUCompareFunction_Always;
        }
        // An Undefined depthWriteEnabled counts as not writing.
        mWritesDepth = mDepthStencil.depthWriteEnabled == WGPUOptionalBool_True;
        // A face counts if it is not culled and has an operation other than Keep. With back faces
        // culled and operations set on the back face alone, the result is false. The faces must
        // already be defaulted, or unset operations would look like writes.
        mWritesStencil =
            mDepthStencil.stencilWriteMask != 0 &&
            ((mPrimitive.cullMode != WGPUCullMode_Front &&
              FaceWrites(mDepthStencil.stencilFront)) ||
             (mPrimitive.cullMode != WGPUCullMode_Back && FaceWrites(mDepthStencil.stencilBack)));
    } else {
        // The other depth-stencil members keep their defaults, so StencilTestEnabled and
        // IsDepthBiasEnabled return false.
        mDepthStencil.depthCompare = WGPUCompareFunction_Always;
    }

    // Walks the slots with an attachment, so holes keep the default target. A set bit implies that
    // the descriptor has a fragment state, which is dereferenced without a check.
    for (uint32_t slot : IterateBitSet(mAttachmentState->GetColorAttachmentsMask())) {
        const ColorTargetState& target = descriptor->fragment->targets[slot];
        mTargets[slot] = target;
        mTargets[slot].nextInChain = nullptr;
        // The copied target still holds the caller's blend pointer; it is redirected to this
        // object's own defaulted copy. The pointer therefore leads into the pipeline itself, and
        // copying the member arrays elsewhere would leave it pointing at the old object.
        if (target.blend != nullptr) {
            mTargetBlends[slot].color = DefaultedComponent(target.blend->color);
            mTargetBlends[slot].alpha = DefaultedComponent(target.blend->alpha);
            mTargets[slot].blend = &mTargetBlends[slot];
        }
    }

    // A placeholder fragment stage is a stage too, so its metadata is read in the same way.
    if (HasStage(SingleShaderStage::Fragment)) {
        mUsesFragDepth = GetStage(SingleShaderStage::Fragment).metadata->usesFragDepth;
    }

    // Must follow the assignments above, because the hash reads the defaulted members and is what
    // the cache lookup uses.
    SetContentHash(ComputeContentHash());
    TrackInDevice();
    CacheKey* key = GetMutableCacheKey();
    // The type tag is written ahead of the device's key, so a render pipeline's key starts
    // differently from that of an object with another tag.
    key->WriteU32(static_cast<uint32_t>(CacheKeyType::RenderPipeline));
    stream::StreamIn(key, device->GetCacheKey());
}

// Leaves every state member at its default and sets no attachment state. The getters that go
// through mAttachmentState must therefore not be called on an error pipeline.
RenderPipelineBase::RenderPipelineBase(DeviceBase* device, ErrorTag tag, StringView label)
    : PipelineBase(device, tag, label) {
    mTargets.fill(DefaultTarget());
    mTargetBlends.fill(DefaultBlend());
    mPrimitive = DefaultPrimitive();
    mDepthStencil = DefaultDepthStencil();
    mMultisample = DefaultMultisample();
}

RenderPipelineBase::~RenderPipelineBase() = default;

Ref<RenderPipelineBase> RenderPipelineBase::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef<RenderPipelineBase>(new ErrorRenderPipeline(device, label));
}

ObjectType RenderPipelineBase::GetType() const {
    return ObjectType::RenderPipeline;
}

// Erasing comes before the attachment state is dropped, since the cache's equality functor reads
// that state. A pipeline that has no cache skips the erase.
void RenderPipelineBase::DestroyImpl() {
    if (ContentLessObjectCache<RenderPipelineBase>* cache = GetCache()) {
        cache->Erase(this);
    }
    mAttachmentState = nullptr;
}

// This and the next two getters dereference the attachment state, so they need a valid pipeline
// that has not been destroyed.
ColorAttachmentMask RenderPipelineBase::GetColorAttachmentsMask() const {
    return mAttachmentState->GetColorAttachmentsMask();
}
uint32_t RenderPipelineBase::GetSampleCount() const {
    return mAttachmentState->GetSampleCount();
}
bool RenderPipelineBase::HasDepthStencilAttachment() const {
    return mAttachmentState->HasDepthStencilAttachment();
}
// The slot is not range-checked. A slot without an attachment gives Undefined, the format of the
// default target.
wgpu::TextureFormat RenderPipelineBase::GetColorAttachmentFormat(uint32_t slot) const {
    return static_cast<wgpu::TextureFormat>(mTargets[slot].format);
}
const ColorTargetState* RenderPipelineBase::GetColorTargetState(uint32_t slot) const {
    return &mTargets[slot];
}
// The record means something only for a location set in GetAttributeLocationsUsed; the index
// itself is not checked.
const VertexAttributeInfo& RenderPipelineBase::GetAttribute(uint32_t location) const {
    return mAttributeInfos[location];
}
const VertexAttributeLocationMask& RenderPipelineBase::GetAttributeLocationsUsed() const {
    return mAttributeLocationsUsed;
}
const VertexBufferInfo& RenderPipelineBase::GetVertexBuffer(uint32_t slot) const {
    return mVertexBufferInfos[slot];
}
// The constructor puts each used slot in either this mask or the instance mask, so the two never
// overlap and together make up the used slots.
const VertexBufferMask& RenderPipelineBase::GetVertexBuffersUsedAsVertexBuffer() const {
    return mVertexBuffersUsedAsVertexBuffer;
}
const VertexBufferMask& RenderPipelineBase::GetVertexBuffersUsedAsInstanceBuffer() const {
    return mVertexBuffersUsedAsInstanceBuffer;
}
wgpu::PrimitiveTopology RenderPipelineBase::GetPrimitiveTopology() const {
    return static_cast<wgpu::PrimitiveTopology>(mPrimitive.topology);
}
wgpu::IndexFormat RenderPipelineBase::GetStripIndexFormat() const {
    return static_cast<wgpu::IndexFormat>(mPrimitive.stripIndexFormat);
}
wgpu::FrontFace RenderPipelineBase::GetFrontFace() const {
    return static_cast<wgpu::FrontFace>(mPrimitive.frontFace);
}
wgpu::CullMode RenderPipelineBase::GetCullMode() const {
    return static_cast<wgpu::CullMode>(mPrimitive.cullMode);
}
wgpu::TextureFormat RenderPipelineBase::GetDepthStencilFormat() const {
    return static_cast<wgpu::TextureFormat>(mDepthStencil.format);
}
// The clamp alone does not enable the bias, as it only limits one: constant 0 and slope 0 with a
// clamp of 4 give false.
bool RenderPipelineBase::IsDepthBiasEnabled() const {
    return mDepthStencil.depthBias != 0 || mDepthStencil.depthBiasSlopeScale != 0.0f;
}
// Looks at both faces whatever the cull mode, so operations on a culled face still turn the test
// on.
bool RenderPipelineBase::StencilTestEnabled() const {
    return !FaceIsNoOp(mDepthStencil.stencilFront) || !FaceIsNoOp(mDepthStencil.stencilBack);
}

// Mixes in nothing that EqualityFunc ignores, because equal pipelines must have equal hashes.
// Target formats and the sample count are not added separately; they are left to the attachment
// state.
uint64_t RenderPipelineBase::ComputeContentHash() const {
    uint64_t hash = 0;
    HashCombine(&hash, PipelineBase::ComputeContentHash(), mAttachmentState->GetContentHash());
    for (uint32_t slot : IterateBitSet(mAttachmentState->GetColorAttachmentsMask())) {
        const ColorTargetState& target = mTargets[slot];
        HashCombine(&hash, static_cast<uint64_t>(target.writeMask));
        // Blending being off adds nothing to the hash. A collision that results is harmless, since
        // EqualityFunc compares the null pointers.
        if (target.blend != nullptr) {
            HashComponent(&hash, target.blend->color);
            HashComponent(&hash, target.blend->alpha);
        }
    }
    if (mAttachmentState->HasDepthStencilAttachment()) {
        const DepthStencilState& ds = mDepthStencil;
        HashCombine(&hash, ds.depthWriteEnabled, ds.depthCompare, ds.stencilReadMask,
                    ds.stencilWriteMask);
        HashFace(&hash, ds.stencilFront);
        HashFace(&hash, ds.stencilBack);
        HashCombine(&hash, ds.depthBias);
        HashCombineFloat(&hash, ds.depthBiasSlopeScale);
        HashCombineFloat(&hash, ds.depthBiasClamp);
    }
    // The mask goes in ahead of the records, so the hash also depends on which locations are used.
    HashCombine(&hash, static_cast<uint32_t>(mAttributeLocationsUsed.to_ulong()));
    for (uint32_t location : IterateBitSet(mAttributeLocationsUsed)) {
        const VertexAttributeInfo& info = mAttributeInfos[location];
        HashCombine(&hash, info.shaderLocation, info.vertexBufferSlot, info.offset, info.format);
    }
    HashCombine(&hash, static_cast<uint32_t>(mVertexBuffersUsed.to_ulong()));
    for (uint32_t slot : IterateBitSet(mVertexBuffersUsed)) {
        // The byte sizes stay out: they are derived from the attributes, which are already mixed
        // in.
        HashCombine(&hash, mVertexBufferInfos[slot].arrayStride, mVertexBufferInfos[slot].stepMode);
    }
    // A WGPUBool is an integer, so any non-zero value is reduced to true here, as in the
    // comparison below.
    HashCombine(&hash, mPrimitive.topology, mPrimitive.stripIndexFormat, mPrimitive.frontFace,
                mPrimitive.cullMode, mPrimitive.unclippedDepth != 0);
    HashCombine(&hash, mMultisample.mask, mMultisample.alphaToCoverageEnabled != 0);
    return hash;
}

bool RenderPipelineBase::EqualityFunc::operator()(const RenderPipelineBase* a,
                                                  const RenderPipelineBase* b) const {
    // Attachment states are compared by address. Past this point both pipelines share one state,
    // so a single mask serves for the two.
    if (!PipelineBase::ContentEquals(a, b) ||
        a->mAttachmentState.Get() != b->mAttachmentState.Get()) {
        return false;
    }
    const AttachmentState* state = a->mAttachmentState.Get();
    for (uint32_t slot : IterateBitSet(state->GetColorAttachmentsMask())) {
        const ColorTargetState& ta = a->mTargets[slot];
        const ColorTargetState& tb = b->mTargets[slot];
        // Settles first whether one blend is null and the other not, so the next test may
        // dereference both after checking one.
        if (ta.writeMask != tb.writeMask || (ta.blend == nullptr) != (tb.blend == nullptr)) {
            return false;
        }
        if (ta.blend != nullptr && (!ComponentsEqual(ta.blend->color, tb.blend->color) ||
                                    !ComponentsEqual(ta.blend->alpha, tb.blend->alpha))) {
            return false;
        }
    }
    // Without the attachment these members are not compared, just as they are not hashed.
    if (state->HasDepthStencilAttachment()) {
        const DepthStencilState& da = a->mDepthStencil;
        const DepthStencilState& db = b->mDepthStencil;
        if (da.depthWriteEnabled != db.depthWriteEnabled || da.depthCompare != db.depthCompare ||
            da.depthBias != db.depthBias || da.depthBiasSlopeScale != db.depthBiasSlopeScale ||
            da.depthBiasClamp != db.depthBiasClamp ||
            !FacesEqual(da.stencilFront, db.stencilFront) ||
            !FacesEqual(da.stencilBack, db.stencilBack) ||
            da.stencilReadMask != db.stencilReadMask ||
            da.stencilWriteMask != db.stencilWriteMask) {
            return false;
        }
    }
    // The masks must match before the loop, which walks the locations of a alone and would miss
    // extra ones in b.
    if (a->mAttributeLocationsUsed != b->mAttributeLocationsUsed) {
        return false;
    }
    for (uint32_t location : IterateBitSet(a->mAttributeLocationsUsed)) {
        const VertexAttributeInfo& ia = a->mAttributeInfos[location];
        const VertexAttributeInfo& ib = b->mAttributeInfos[location];
        if (ia.shaderLocation != ib.shaderLocation || ia.vertexBufferSlot != ib.vertexBufferSlot ||
            ia.offset != ib.offset || ia.format != ib.format) {
            return false;
        }
    }
    if (a->mVertexBuffersUsed != b->mVertexBuffersUsed) {
        return false;
    }
    // Compares stride and step mode alone; the sizes follow from the attributes found equal above.
    for (uint32_t slot : IterateBitSet(a->mVertexBuffersUsed)) {
        if (a->mVertexBufferInfos[slot].arrayStride != b->mVertexBufferInfos[slot].arrayStride ||
            a->mVertexBufferInfos[slot].stepMode != b->mVertexBufferInfos[slot].stepMode) {
            return false;
        }
    }
    const PrimitiveState& pa = a->mPrimitive;
    const PrimitiveState& pb = b->mPrimitive;
    return pa.topology == pb.topology && pa.stripIndexFormat == pb.stripIndexFormat &&
           pa.frontFace == pb.frontFace && pa.cullMode == pb.cullMode &&
           (pa.unclippedDepth != 0) == (pb.unclippedDepth != 0) &&
           a->mMultisample.mask == b->mMultisample.mask &&
           (a->mMultisample.alphaToCoverageEnabled != 0) ==
               (b->mMultisample.alphaToCoverageEnabled != 0);
}

// Produces a constructed pipeline that still has to be initialised. allowInternalBinding matters
// only when the layout is derived, as it is passed on to nothing else.
ResultOrError<Ref<RenderPipelineBase>> DeviceBase::CreateUninitializedRenderPipeline(
    const RenderPipelineDescriptor* descriptor,
    bool allowInternalBinding) {
    VELT_TRY(ValidateIsAlive());
    if (IsValidationEnabled()) {
        VELT_TRY(ValidateRenderPipelineDescriptor(this, descriptor));
    }
    // A shallow copy, since the caller's descriptor is const and may need a layout filled in. It
    // holds the layout as a raw pointer, so the local Ref has to live until the implementation has
    // returned.
    RenderPipelineDescriptor withLayout = *descriptor;
    Ref<PipelineLayoutBase> layout;
    if (descriptor->layout == nullptr) {
        VELT_TRY_ASSIGN(
            layout,
            PipelineLayoutBase::CreateDefault(
                this, RenderPipelineBase::GetRenderStagesAndSetPlaceholderShader(this, descriptor),
                allowInternalBinding));
        withLayout.layout = ToAPI(layout.Get());
    }
    return CreateUninitializedRenderPipelineImpl(Unpack(&withLayout));
}

// Pipelines with a derived layout bypass the cache on this path, both for the lookup and for the
// insertion.
ResultOrError<Ref<RenderPipelineBase>> DeviceBase::CreateRenderPipeline(
    const RenderPipelineDescriptor* descriptor,
    bool allowInternalBinding) {
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, CreateUninitializedRenderPipeline(descriptor, allowInternalBinding));
    const bool explicitLayout = descriptor->layout != nullptr;
    if (explicitLayout) {
        // The new object serves as the search key. On a hit it is dropped before any
        // initialisation, and the cached one is returned.
        if (Ref<RenderPipelineBase> cached = GetRenderPipelineCache()->Find(pipeline.Get())) {
            return cached;
        }
    }
    MaybeError initialized;
    InitializePipelineAndRecord(pipeline.Get(), pipeline->HoldStagePrograms(),
                                PipelineAsyncTraits<RenderPipelineBase>::kTimeHistogram,
                                PipelineAsyncTraits<RenderPipelineBase>::kSuccessHistogram,
                                &initialized);
    // A failure returns here, before the insertion, so a pipeline that failed to initialise never
    // enters the cache from this path.
    VELT_TRY(std::move(initialized));
    if (explicitLayout) {
        return AddOrGetCachedRenderPipeline(std::move(pipeline));
    }
    return pipeline;
}

// Returns the pipeline the cache holds, which may be an equal one inserted earlier; callers must
// go on with the result, not with what they passed in.
Ref<RenderPipelineBase> DeviceBase::AddOrGetCachedRenderPipeline(Ref<RenderPipelineBase> pipeline) {
    return GetRenderPipelineCache()->Insert(pipeline.Get()).first;
}

Ref<RenderPipelineBase> DeviceBase::AddOrGetCachedRenderPipelineIfAlive(
    Ref<RenderPipelineBase> pipeline) {
    // The device lock is taken before the caches' mutex. Code that needs both must keep this order
    // or risk a deadlock.
    DeviceLockGuard lock = GetScopedLock();
    Ref<RenderPipelineBase> cached;
    {
        std::lock_guard<std::mutex> caches(mCachesLifetimeMutex);
        // Tested under the mutex, so the caches cannot go away between the check and the insertion
        // by code that holds it. When they are gone, the pipeline is returned uncached and remains
        // usable by the caller.
        if (IsNotAlive() || mCaches == nullptr) {
            return pipeline;
        }
        cached = CacheUnlessDestroyed(GetRenderPipelineCache(), pipeline.Get());
    }
    // `pipeline` goes after the guard: when an equal pipeline was cached
    // before, its destruction erases nothing but takes the cache's mutex.
    return cached;
}

// Where no backend implementation replaces this one, creation fails with an internal error, which
// both creation paths pass on.
ResultOrError<Ref<RenderPipelineBase>> DeviceBase::CreateUninitializedRenderPipelineImpl(
    const Unpacked<RenderPipelineDescriptor>& descriptor) {
    return VELT_INTERNAL_ERROR("Render pipelines are not implemented on this backend yet.");
}

void DeviceBase::InitializeRenderPipelineAsyncImpl(
    Ref<CreatePipelineAsyncEvent<RenderPipelineBase>> event) {
    // Runs before the function returns, so with this version the asynchronous entry point gives
    // back its future only after this call has finished.
    event->InitializeSync();
}

RenderPipelineBase* DeviceBase::APICreateRenderPipeline(
    const RenderPipelineDescriptor* descriptor) {
    // Validation, construction and initialisation all run under the device
    // lock, as for compute pipelines.
    DeviceLockGuard lock = GetScopedLock();
    // The first lambda makes the pipeline, the second an error pipeline that keeps the label.
    // HeldByEntry says that the lock is the one taken above.
    return CreateForApi<RenderPipelineBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::Internal,
        "calling %s.CreateRenderPipeline(%s).", descriptor,
        [&] { return CreateRenderPipeline(descriptor); },
        [&] { return RenderPipelineBase::MakeError(this, descriptor->label); });
}

// Each outcome, a lost device, a failed creation, a cache hit or a new pipeline, becomes a tracked
// event, so the caller gets a future in every case and failures travel with the event.
WGPUFuture DeviceBase::APICreateRenderPipelineAsync(
    const RenderPipelineDescriptor* descriptor,
    const WGPUCreateRenderPipelineAsyncCallbackInfo& callbackInfo) {
    using Event = CreatePipelineAsyncEvent<RenderPipelineBase>;
    EventManager* events = GetInstance()->GetEventManager();
    // Checked ahead of creation, so a lost device is reported as such and no pipeline is built.
    if (IsNotAlive()) {
        auto event = AcquireRef(new Event(this, callbackInfo, VELT_DEVICE_LOST_ERROR("Device lost"),
                                          descriptor->label));
        return WGPUFuture{events->TrackEvent(std::move(event))};
    }
    ResultOrError<Ref<RenderPipelineBase>> created = CreateUninitializedRenderPipeline(descriptor);
    if (created.IsError()) {
        auto event =
            AcquireRef(new Event(this, callbackInfo, created.AcquireError(), descriptor->label));
        return WGPUFuture{events->TrackEvent(std::move(event))};
    }
    Ref<RenderPipelineBase> pipeline = created.AcquireSuccess();
    // A cached pipeline is already initialised, so its event needs no further work, and the newly
    // built one is dropped.
    if (Ref<RenderPipelineBase> cached = GetRenderPipelineCache()->Find(pipeline.Get())) {
        auto event = AcquireRef(new Event(callbackInfo, std::move(cached)));
        return WGPUFuture{events->TrackEvent(std::move(event))};
    }
    Ref<Event> event =
        AcquireRef(new Event(callbackInfo, std::move(pipeline), SystemEvent::Make()));
    // The event is tracked before initialisation starts, so that work completing at once finds it
    // registered. The id is saved first because the event is then moved away.
    const FutureID id = events->TrackEvent(Ref<Event>(event));
    InitializeRenderPipelineAsyncImpl(std::move(event));
    return WGPUFuture{id};
}

// For a null handle the result is a default-constructed guard, since there is no device to reach
// through it.
DeviceLockGuard LockRenderPipelineDeviceForEntry(WGPURenderPipeline pipeline) {
    return pipeline != nullptr ? FromAPI(pipeline)->GetDevice()->GetScopedLock()
                               : DeviceLockGuard();
}

}  // namespace velt::native
