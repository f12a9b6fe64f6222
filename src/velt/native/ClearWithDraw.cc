// Clearing colour attachments by drawing at the start of a render pass.
#include "velt/native/ClearWithDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "absl/strings/str_format.h"
#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/HashUtils.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/RenderPassValidation.h"
#include "velt/native/RenderPassEncoder.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/StringViewUtils.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

// One triangle covering the whole render area.
constexpr char kClearWithDrawVertexWgsl[] = R"(
@vertex
fn main(@builtin(vertex_index) vertexIndex : u32) -> @builtin(position) vec4f {
    var pos = array<vec2f, 3>(
        vec2f(-1.0, -1.0),
        vec2f( 3.0, -1.0),
        vec2f(-1.0,  3.0));
    return vec4f(pos[vertexIndex], 0.0, 1.0);
}
)";

// Largest magnitude a 32-bit float holds exactly for every integer below it.
constexpr double kMaxExactFloatInteger = 16777216.0;

// Bytes of one cleared slot's value in the uniform buffer.
constexpr uint64_t kClearValueStride = 16;

// Narrower integer formats are left out because their values stay below 2^24, where a float is
// still exact.
bool IsBigIntegerFormat(wgpu::TextureFormat format) {
    // 32-bit integer components: a float clear value loses their low bits.
    constexpr wgpu::TextureFormat kBigIntegerFormats[] = {
        wgpu::TextureFormat::R32Uint,    wgpu::TextureFormat::R32Sint,
        wgpu::TextureFormat::RG32Uint,   wgpu::TextureFormat::RG32Sint,
        wgpu::TextureFormat::RGBA32Uint, wgpu::TextureFormat::RGBA32Sint,
    };
    return std::find(std::begin(kBigIntegerFormats), std::end(kBigIntegerFormats), format) !=
           std::end(kBigIntegerFormats);
}

// Names the WGSL component type for both the fragment output and the uniform member.
// ComputeClearValuesUniformData picks its byte encoding from the same baseType, so the two must
// change together or the shader would read the bits as the wrong type. The return after the switch
// serves a value outside the three enumerators.
const char* ClearComponentTypeName(const Format& format) {
    switch (format.GetAspectInfo(Aspect::Color).baseType) {
        case TextureComponentType::Sint:
            return "i32";
        case TextureComponentType::Uint:
            return "u32";
        case TextureComponentType::Float:
            return "f32";
    }
    return "f32";
}

// A double rounded to the nearest f32, with values past the largest float
// going to infinity as IEEE rounding does (a plain conversion of such a
// double is undefined in C++).
float ClearValueToFloat(double value) {
    // Halfway between the largest float and 2^128: from here on the value
    // rounds to infinity.
    constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;
    // Takes in an infinite input too. For example 3.5e38 lies above the limit and becomes
    // infinity.
    if (value >= kFloatOverflow) {
        return std::numeric_limits<float>::infinity();
    }
    if (value <= -kFloatOverflow) {
        return -std::numeric_limits<float>::infinity();
    }
    // Between the largest float and the halfway point the nearest float is still the largest one:
    // 3.4028235e38 is slightly above the maximum of about 3.40282347e38 and comes down to it.
    if (value > std::numeric_limits<float>::max()) {
        return std::numeric_limits<float>::max();
    }
    if (value < -std::numeric_limits<float>::max()) {
        return -std::numeric_limits<float>::max();
    }
    // The value is now within float range, so the conversion is defined. NaN fails each comparison
    // above and passes through here as NaN.
    return static_cast<float>(value);
}

// Truncation toward zero within [min, max]; NaN gives 0.
template <typename T>
T TruncateClamped(double value, double min, double max) {
    // Has to come first: clamping leaves NaN as it is, and converting NaN to an integer is
    // undefined.
    if (std::isnan(value)) {
        return 0;
    }
    // Clamping before the cast keeps the value within what T can hold, provided the caller's
    // bounds are themselves within T. For example -3.7 becomes -3.
    return static_cast<T>(std::trunc(std::clamp(value, min, max)));
}

}  // namespace

// Compares what shapes the pipeline. Clear values are absent from the key because they travel in a
// uniform buffer, so passes that differ just in colour share one pipeline. A field added to the
// key belongs both here and in the hash, or two different pipelines could be taken for one.
bool ClearWithDrawKey::operator==(const ClearWithDrawKey& other) const {
    return colorAttachmentCount == other.colorAttachmentCount &&
           colorFormats == other.colorFormats && colorsToClear == other.colorsToClear &&
           expandResolveMask == other.expandResolveMask &&
           resolveTargetsMask == other.resolveTargetsMask && sampleCount == other.sampleCount &&
           depthStencilFormat == other.depthStencilFormat &&
           hasPixelLocalStorage == other.hasPixelLocalStorage &&
           totalPixelLocalStorageSize == other.totalPixelLocalStorageSize &&
           storageAttachments == other.storageAttachments;
}

size_t ClearWithDrawKey::Hash::operator()(const ClearWithDrawKey& key) const {
    uint64_t seed = 0;
    HashCombine(&seed, key.colorAttachmentCount, key.colorFormats, key.colorsToClear.to_ulong(),
                key.expandResolveMask.to_ulong(), key.resolveTargetsMask.to_ulong(),
                key.sampleCount, key.depthStencilFormat, key.hasPixelLocalStorage,
                key.totalPixelLocalStorageSize);
    // The list has no fixed length, so its entries are folded in one by one. Equal keys hold them
    // in the same order and therefore hash alike.
    for (const StorageAttachment& attachment : key.storageAttachments) {
        HashCombine(&seed, attachment.offset, attachment.format);
    }
    return static_cast<size_t>(seed);
}

// The single decision on whether an attachment is cleared by a draw. The key computation asks it
// about the descriptor and GetColorAttachmentsClearedWithDraw about the recorded command, so a
// changed condition reaches both.
bool IsClearedWithDraw(const DeviceBase* device,
                       const TextureViewBase* view,
                       wgpu::LoadOp loadOp,
                       const Color& clearValue) {
    const bool clearWithDraw = device->IsToggleEnabled(Toggle::ClearColorWithDraw);
    const bool bigIntegers = device->IsToggleEnabled(Toggle::ApplyClearBigIntegerColorValueWithDraw);
    // The null check guards the format lookup below and lets callers pass empty attachment slots.
    if ((!clearWithDraw && !bigIntegers) || view == nullptr || loadOp != wgpu::LoadOp::Clear) {
        return false;
    }
    // With this toggle on, each attachment with a view and a clear load operation is drawn,
    // whatever its format or value. The rest of the function serves the narrower big-integer
    // toggle alone.
    if (clearWithDraw) {
        return true;
    }
    const Format& format = view->GetFormat();
    if (!IsBigIntegerFormat(format.format)) {
        return false;
    }
    const double components[4] = {clearValue.r, clearValue.g, clearValue.b, clearValue.a};
    const bool isSint = format.GetAspectInfo(Aspect::Color).baseType == TextureComponentType::Sint;
    // Components the format lacks are ignored: on R32Uint a huge green value does not cause a
    // draw.
    for (uint32_t i = 0; i < format.componentCount && i < 4; ++i) {
        // The comparison is strict because 16777216 itself is exact in a float. 16777217 is the
        // first integer that is not, and it leads to a draw. NaN compares false and does not.
        if (components[i] > kMaxExactFloatInteger) {
            return true;
        }
        // Tested for signed formats alone, so a negative value on an unsigned format does not by
        // itself cause a draw.
        if (isSint && components[i] < -kMaxExactFloatInteger) {
            return true;
        }
    }
    return false;
}

// Describes the pass to the pipeline cache and returns whether there is anything to draw. With
// both toggles off the key is left untouched. With nothing to clear it is partly filled, so
// callers must go by the return value and not by the key.
bool ComputeClearWithDrawKey(const DeviceBase* device,
                             const Unpacked<RenderPassDescriptor>& descriptor,
                             ClearWithDrawKey* key) {
    if (!device->IsToggleEnabled(Toggle::ClearColorWithDraw) &&
        !device->IsToggleEnabled(Toggle::ApplyClearBigIntegerColorValueWithDraw)) {
        return false;
    }
    *key = ClearWithDrawKey{};
    key->colorAttachmentCount = static_cast<uint8_t>(descriptor->colorAttachmentCount);
    // The second bound keeps the index within the fixed-size format array and masks.
    for (size_t i = 0; i < descriptor->colorAttachmentCount && i < kMaxColorAttachments; ++i) {
        const RenderPassColorAttachment& attachment = descriptor->colorAttachments[i];
        // A hole in the attachment list keeps the default format and clear mask bits, and still
        // counts in colorAttachmentCount.
        if (attachment.view == nullptr) {
            continue;
        }
        const TextureViewBase* view = FromAPI(attachment.view);
        key->colorFormats[i] = view->GetFormat().format;
        // Zero means not yet known, so the first attachment that has a view supplies the sample
        // count for the whole pass.
        if (key->sampleCount == 0) {
            key->sampleCount = view->GetTexture()->GetSampleCount();
        }
        if (IsClearedWithDraw(device, view, static_cast<wgpu::LoadOp>(attachment.loadOp),
                              attachment.clearValue)) {
            key->colorsToClear.set(i);
        }
        key->expandResolveMask.set(
            i, static_cast<wgpu::LoadOp>(attachment.loadOp) == wgpu::LoadOp::ExpandResolveTexture);
        key->resolveTargetsMask.set(i, attachment.resolveTarget != nullptr);
    }
    // Resolve targets matter to the pipeline just when the pass also expands one. Dropping them
    // otherwise lets passes share a pipeline: one that clears and resolves attachment 0 gets the
    // same key as one that clears it without resolving.
    if (key->expandResolveMask.none()) {
        key->resolveTargetsMask.reset();
    }
    // The depth-stencil attachment is not cleared by the draw, but a pipeline must name its format
    // to be usable in the pass.
    if (descriptor->depthStencilAttachment != nullptr &&
        descriptor->depthStencilAttachment->view != nullptr) {
        key->depthStencilFormat = FromAPI(descriptor->depthStencilAttachment->view)->GetFormat().format;
    }
    if (key->colorsToClear.none()) {
        return false;
    }
    // The shader must declare the same pixel-local layout as the pass, so the size and the storage
    // attachments become part of the key.
    if (const auto* pls = descriptor.Get<RenderPassPixelLocalStorage>()) {
        key->hasPixelLocalStorage = true;
        key->totalPixelLocalStorageSize = pls->totalPixelLocalStorageSize;
        for (size_t i = 0; i < pls->storageAttachmentCount; ++i) {
            const RenderPassStorageAttachment& attachment = pls->storageAttachments[i];
            key->storageAttachments.push_back(
                {attachment.offset, FromAPI(attachment.storage)->GetFormat().format});
        }
        // Gives one order to lists that mean the same: attachments at offsets 4 and 0 and the same
        // two at 0 and 4 lead to equal keys and one cached pipeline.
        std::sort(key->storageAttachments.begin(), key->storageAttachments.end(),
                  [](const ClearWithDrawKey::StorageAttachment& a,
                     const ClearWithDrawKey::StorageAttachment& b) { return a.offset < b.offset; });
    }
    return true;
}

// Packs the clear values without gaps for slots that are not cleared. With attachments 0 and 2
// set, the result is 32 bytes, with attachment 0 at byte 0 and attachment 2 at byte 16. That
// matches the ClearColors struct in the shader, whose vec4 members follow the same ascending
// order. The key must have been computed from this same descriptor, because views are read without
// a null check for each set bit.
std::vector<uint8_t> ComputeClearValuesUniformData(const RenderPassDescriptor* descriptor,
                                                   const ClearWithDrawKey& key) {
    std::vector<uint8_t> data(kClearValueStride * key.colorsToClear.count());
    size_t k = 0;
    for (size_t i = 0; i < kMaxColorAttachments; ++i) {
        if (!key.colorsToClear.test(i)) {
            continue;
        }
        const RenderPassColorAttachment& attachment = descriptor->colorAttachments[i];
        const Format& format = FromAPI(attachment.view)->GetFormat();
        // Brings the value into the format's own range first; the conversions below then turn
        // doubles into the 32-bit form the shader reads.
        const Color clamped = ClampClearColorValueToLegalRange(attachment.clearValue, format);
        const double components[4] = {clamped.r, clamped.g, clamped.b, clamped.a};
        uint8_t* slot = data.data() + kClearValueStride * k;
        // All four components are written even for formats with fewer, since the shader declares a
        // full vec4 for each slot.
        for (size_t c = 0; c < 4; ++c) {
            switch (format.GetAspectInfo(Aspect::Color).baseType) {
                case TextureComponentType::Sint: {
                    // Both 32-bit limits are exact as doubles, so a clamped value fits the cast.
                    const auto value = TruncateClamped<int32_t>(
                        components[c], std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max());
                    std::memcpy(slot + 4 * c, &value, 4);
                    break;
                }
                case TextureComponentType::Uint: {
                    // Through a 64-bit integer, then modulo 2^32.
                    const auto wide = TruncateClamped<int64_t>(components[c], -9.2e18, 9.2e18);
                    const auto value = static_cast<uint32_t>(static_cast<uint64_t>(wide));
                    std::memcpy(slot + 4 * c, &value, 4);
                    break;
                }
                case TextureComponentType::Float: {
                    const float value = ClearValueToFloat(components[c]);
                    std::memcpy(slot + 4 * c, &value, 4);
                    break;
                }
            }
        }
        // Counts cleared slots and not attachments, which is what keeps the data packed.
        ++k;
    }
    return data;
}

// The write is recorded on the encoder, so it must happen before the render pass opens: an encoder
// takes no commands of its own while a pass is being recorded. The key must have at least one slot
// to clear, or the buffer would have size zero.
ResultOrError<Ref<BufferBase>> CreateUniformBufferWithClearValues(
    CommandEncoder* encoder,
    const RenderPassDescriptor* descriptor,
    const ClearWithDrawKey& key) {
    const std::vector<uint8_t> data = ComputeClearValuesUniformData(descriptor, key);
    Ref<BufferBase> buffer;
    VELT_TRY_ASSIGN(buffer, encoder->GetDevice()->GetOrCreateTemporaryUniformBuffer(data.size()));
    buffer->SetLabel("Internal_UniformClearValues");
    // Recorded in the encoder's command order, ahead of the pass whose first draw reads the
    // buffer.
    encoder->APIWriteBuffer(buffer.Get(), 0, data.data(), data.size());
    return buffer;
}

// Builds WGSL with an optional pixel-local block, an output struct, a uniform struct and a main
// that copies one to the other. An unsigned attachment 2 yields "@location(2) output2 : vec4<u32>"
// and "color2 : vec4<u32>". The text depends on the key and on the device's format table, not on
// the clear values, which is what allows the pipeline to be cached.
std::string GenerateClearWithDrawFragmentShader(const DeviceBase* device,
                                                const ClearWithDrawKey& key) {
    std::string text;
    // Pixel-local storage is declared in slots of 4 bytes, so a size of 8 gives the members a0 and
    // a1.
    const uint64_t plsSlots = key.totalPixelLocalStorageSize / 4;
    // WGSL requires enable directives ahead of all declarations, so this block has to come first
    // in the text.
    if (key.hasPixelLocalStorage) {
        text += "\nenable quorvex_experimental_pixel_local;\n";
        text += "struct PLS {\n";
        for (uint64_t j = 0; j < plsSlots; ++j) {
            // Slots that no storage attachment covers are declared as u32 too, so that the struct
            // has a member for each 4 bytes.
            const char* type = "u32";
            for (const ClearWithDrawKey::StorageAttachment& attachment : key.storageAttachments) {
                if (attachment.offset != 4 * j) {
                    continue;
                }
                if (attachment.format == wgpu::TextureFormat::R32Float) {
                    type = "f32";
                } else if (attachment.format == wgpu::TextureFormat::R32Sint) {
                    type = "i32";
                }
            }
            text += absl::StrFormat("    a%u : %s,\n", j, type);
        }
        text += "}\n";
        text += "\nvar<pixel_local> pls : PLS;\n";
    }

    // Keeps the attachment index beside its type, in ascending order. The uniform struct takes its
    // member order from this list, which must match the packing in ComputeClearValuesUniformData.
    std::vector<std::pair<size_t, const char*>> slots;
    for (size_t i = 0; i < kMaxColorAttachments; ++i) {
        if (key.colorsToClear.test(i)) {
            slots.emplace_back(i, ClearComponentTypeName(device->LookUpFormat(key.colorFormats[i])));
        }
    }
    text += "struct OutputColor {\n";
    // Locations are attachment indices and not packed positions, so clearing attachments 0 and 2
    // writes to locations 0 and 2.
    for (const auto& [i, type] : slots) {
        text += absl::StrFormat("    @location(%u) output%u : vec4<%s>,\n", i, i, type);
    }
    text += "}\n";
    text += "struct ClearColors {\n";
    for (const auto& [i, type] : slots) {
        text += absl::StrFormat("    color%u : vec4<%s>,\n", i, type);
    }
    text += "}\n";
    text +=
        "\n@group(0) @binding(0) var<uniform> clearColors : ClearColors;\n\n@fragment\nfn main() "
        "-> OutputColor {\n    var outputColor : OutputColor;\n";
    for (const auto& [i, type] : slots) {
        text += absl::StrFormat("    outputColor.output%u = clearColors.color%u;\n", i, i);
    }
    // The phony assignment counts as a use of pls, which ties the variable to the entry point
    // without changing its contents. With no slots there is no a0 to read.
    if (plsSlots > 0) {
        text += "\n    _ = pls.a0;\n";
    }
    text += "\n    return outputColor;\n}";
    return text;
}

// The pointer is borrowed from the store; null means that no pipeline was built for this key yet.
RenderPipelineBase* FindClearWithDrawPipeline(const InternalPipelines* store,
                                              const ClearWithDrawKey& key) {
    auto it = store->clearWithDrawPipelines.find(key);
    return it == store->clearWithDrawPipelines.end() ? nullptr : it->second.Get();
}

ResultOrError<Ref<RenderPipelineBase>> GetOrCreateClearWithDrawPipeline(
    DeviceBase* device,
    const ClearWithDrawKey& key) {
    InternalPipelines* store = device->GetInternalPipelines();
    // The new Ref gives the caller a reference of its own beside the one in the store.
    if (RenderPipelineBase* cached = FindClearWithDrawPipeline(store, key)) {
        return Ref<RenderPipelineBase>(cached);
    }

    Ref<ShaderModuleBase> vertexModule;
    VELT_TRY_ASSIGN(vertexModule, utils::CreateShaderModule(device, kClearWithDrawVertexWgsl));
    const std::string fragmentSource = GenerateClearWithDrawFragmentShader(device, key);
    Ref<ShaderModuleBase> fragmentModule;
    VELT_TRY_ASSIGN(fragmentModule, utils::CreateShaderModule(device, fragmentSource.c_str()));

    // The descriptors below hold raw pointers into this array and the next, so both must live
    // until the pipeline has been created.
    std::array<ColorTargetState, kMaxColorAttachments> targets = {};
    // In a pass that expands resolve targets every pipeline declares which
    // attachments expand and resolve, or it cannot be set in the pass.
    std::array<ColorTargetStateExpandResolveTextureVelt, kMaxColorAttachments> expandMarkers = {};
    for (size_t i = 0; i < kMaxColorAttachments; ++i) {
        // Attachments that are not cleared are declared as well, because the pipeline's formats
        // must match those of the pass. An empty write mask leaves their contents alone.
        targets[i].format = static_cast<WGPUTextureFormat>(key.colorFormats[i]);
        targets[i].blend = nullptr;
        targets[i].writeMask =
            key.colorsToClear.test(i) ? WGPUColorWriteMask_All : WGPUColorWriteMask_None;
        // A bit set here means that the pass expands at least one resolve target, since the key
        // drops this mask otherwise. An attachment that resolves without expanding still gets a
        // marker, with enabled set to false.
        if (key.resolveTargetsMask.test(i)) {
            expandMarkers[i].chain.sType = WGPUSType_ColorTargetStateExpandResolveTextureVelt;
            expandMarkers[i].enabled = key.expandResolveMask.test(i);
            targets[i].nextInChain = &expandMarkers[i].chain;
        }
    }

    Ref<BindGroupLayoutBase> bindGroupLayout;
    // Matches the @group(0) @binding(0) uniform in the generated shader, which the fragment stage
    // alone reads.
    VELT_TRY_ASSIGN(bindGroupLayout,
                    utils::MakeBindGroupLayout(
                        device,
                        {utils::BufferLayoutEntry(0, wgpu::ShaderStage::Fragment,
                                                  wgpu::BufferBindingType::Uniform)},
                        /*allowInternalBinding=*/false));

    // Filled completely before its data pointer is taken below, since growing the vector could
    // move the entries.
    std::vector<PipelineLayoutStorageAttachment> storageAttachments;
    for (const ClearWithDrawKey::StorageAttachment& attachment : key.storageAttachments) {
        PipelineLayoutStorageAttachment entry = {};
        entry.offset = attachment.offset;
        entry.format = static_cast<WGPUTextureFormat>(attachment.format);
        storageAttachments.push_back(entry);
    }
    PipelineLayoutPixelLocalStorage pixelLocalStorage = {};
    pixelLocalStorage.chain.sType = WGPUSType_PipelineLayoutPixelLocalStorage;
    pixelLocalStorage.totalPixelLocalStorageSize = key.totalPixelLocalStorageSize;
    pixelLocalStorage.storageAttachmentCount = storageAttachments.size();
    pixelLocalStorage.storageAttachments = storageAttachments.data();

    WGPUBindGroupLayout layouts[1] = {ToAPI(bindGroupLayout.Get())};
    PipelineLayoutDescriptor layoutDescriptor = {};
    layoutDescriptor.label = kNullStringView;
    layoutDescriptor.bindGroupLayoutCount = 1;
    layoutDescriptor.bindGroupLayouts = layouts;
    layoutDescriptor.immediateDataRangeByteSize = 0;
    // The structure above is filled in either way but chained just for passes with pixel-local
    // storage. A size of zero with the flag set still chains it, which is why the key has the flag
    // beside the size.
    if (key.hasPixelLocalStorage) {
        layoutDescriptor.nextInChain = &pixelLocalStorage.chain;
    }
    Ref<PipelineLayoutBase> pipelineLayout;
    VELT_TRY_ASSIGN(pipelineLayout, device->CreatePipelineLayout(
                                        &layoutDescriptor, /*pipelineCompatibilityToken=*/0));

    // Built even when the format is undefined; whether the pipeline gets it is decided where
    // desc.depthStencil is set.
    const DepthStencilState depthStencil = utils::NoWriteDepthStencilState(
        static_cast<WGPUTextureFormat>(key.depthStencilFormat), WGPUCompareFunction_Undefined);

    FragmentState fragment = {};
    fragment.module = ToAPI(fragmentModule.Get());
    fragment.entryPoint = {"main", WGPU_STRLEN};
    // The count of the pass, holes included, so that the pipeline has the same number of targets
    // as the pass has attachments.
    fragment.targetCount = key.colorAttachmentCount;
    fragment.targets = targets.data();

    utils::HelperRenderPipelineDesc desc;
    desc.label = kNullStringView;
    desc.layout = pipelineLayout.Get();
    desc.vertexModule = vertexModule.Get();
    desc.vertexEntryPoint = {"main", WGPU_STRLEN};
    desc.fragment = &fragment;
    desc.depthStencil =
        key.depthStencilFormat != wgpu::TextureFormat::Undefined ? &depthStencil : nullptr;
    desc.sampleCount = key.sampleCount;

    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, utils::MakeHelperRenderPipeline(device, desc));
    // Stored after each fallible step has succeeded. A failure above returns early without an
    // entry, so the next call with this key starts over.
    store->clearWithDrawPipelines.emplace(key, pipeline);
    return pipeline;
}

// Applies the same test to the recorded command. An empty slot has a null view and gives no bit,
// so going through all slots is fine whatever the number of attachments.
ColorAttachmentMask GetColorAttachmentsClearedWithDraw(const DeviceBase* device,
                                                       const BeginRenderPassCmd* record) {
    ColorAttachmentMask mask;
    for (size_t i = 0; i < kMaxColorAttachments; ++i) {
        const RenderPassColorAttachmentInfo& info = record->colorAttachments[i];
        if (IsClearedWithDraw(device, info.view.Get(), info.loadOp, info.clearColor)) {
            mask.set(i);
        }
    }
    return mask;
}

ClearWithDrawHelper::ClearWithDrawHelper() = default;
ClearWithDrawHelper::~ClearWithDrawHelper() = default;

// Runs before the pass begins, because it records the uniform upload on the encoder. It leaves the
// key and buffer for Apply to use inside the pass; with nothing to clear it creates no buffer.
MaybeError ClearWithDrawHelper::Initialize(CommandEncoder* encoder,
                                           const Unpacked<RenderPassDescriptor>& descriptor) {
    mActive = ComputeClearWithDrawKey(encoder->GetDevice(), descriptor, &mKey);
    if (mActive) {
        VELT_TRY_ASSIGN(mUniformBuffer,
                        CreateUniformBufferWithClearValues(encoder, descriptor.GetRoot(), mKey));
    }
    return {};
}

// Has to run before any other draw of the pass, since the triangle paints over what is already in
// the cleared attachments. When Initialize found nothing to clear this returns without touching
// the pass.
MaybeError ClearWithDrawHelper::Apply(RenderPassEncoder* pass) {
    if (!mActive) {
        return {};
    }
    DeviceBase* device = pass->GetDevice();
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, GetOrCreateClearWithDrawPipeline(device, mKey));
    Ref<BindGroupLayoutBase> layout;
    // Taken from the pipeline and not rebuilt, so the bind group fits whether the pipeline is new
    // or came from the cache.
    VELT_TRY_ASSIGN(layout, pipeline->GetBindGroupLayout(0));
    Ref<BindGroupBase> bindGroup;
    VELT_TRY_ASSIGN(bindGroup,
                    utils::MakeBindGroup(device, layout, {{0, mUniformBuffer}},
                                         UsageValidationMode::Internal));
    pass->APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
    pass->APISetPipeline(pipeline.Get());
    // Three vertices without a vertex buffer: the shader picks the positions by index. The
    // triangle reaches (3, -1) and (-1, 3), so its long edge runs through (1, 1) and the whole
    // clip square is inside.
    pass->APIDraw(3, 1, 0, 0);
    // Drops the helper's pipeline and bind group from the pass state, so that later commands do
    // not start out with them set.
    pass->ResetStateAfterHelperDraws();
    return {};
}

}  // namespace velt::native
