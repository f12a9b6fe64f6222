// The buffer-to-texture blit: its WGSL, its pipelines, and the passes it
// records.
#include "velt/native/BlitBufferToTexture.h"

#include <utility>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyBlits.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/Limits.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/RenderPassEncoder.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

using wgpu::TextureFormat;

// Everything after the format's unpackData and kPixelSize.
constexpr char kB2TFixedPart[] = R"(
@vertex
fn vert_fullscreen_quad(@builtin(vertex_index) vertex_index : u32) -> @builtin(position) vec4f {
    // One triangle covering the whole viewport.
    const pos = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(pos[vertex_index], 0.0, 1.0);
}

struct Params {
    srcOffset : u32,
    bytesPerRow : u32,
    dstOrigin : vec2u,
}

@group(0) @binding(0) var<storage, read> src_buf : array<u32>;
@group(0) @binding(1) var<uniform> params : Params;

fn loadU8AsU32(byteOffset : u32) -> u32 {
    return (src_buf[byteOffset >> 2] >> ((byteOffset & 3) * 8)) & 0xff;
}

fn loadU16AsU32(byteOffset : u32) -> u32 {
    return loadU8AsU32(byteOffset) | (loadU8AsU32(byteOffset + 1) << 8);
}

// byteOffset is a multiple of 4.
fn loadU32(byteOffset : u32) -> u32 {
    return src_buf[byteOffset >> 2];
}

fn loadTwoU32s(byteOffset : u32) -> vec2u {
    return vec2u(loadU32(byteOffset), loadU32(byteOffset + 4));
}

@fragment
fn blit_buffer_to_texture(@builtin(position) screen_position : vec4f) -> @location(0) vec4f {
    let iposition = vec2u(screen_position.xy) - params.dstOrigin;
    let srcOffset = params.srcOffset + iposition.x * kPixelSize + iposition.y * params.bytesPerRow;
    return unpackData(srcOffset);
}
)";

// How one format's texel is decoded in the shader. A null `body` marks a format the blit has no
// decoder for.
struct B2TUnpack {
    // Bytes per texel, emitted as the shader's kPixelSize. It has to equal the format's block byte
    // size: the range check and the bound size in BlitBufferToTexture use the block size, while
    // the shader steps through the buffer by this value.
    uint32_t pixelSize;
    // The body of unpackData(byteOffset : u32) -> vec4f.
    const char* body;
};

// The formats IsFormatSupportedByBufferToTextureBlit accepts, each with the
// size of its texel and the body of unpackData.
struct B2TUnpackRow {
    TextureFormat format;
    B2TUnpack unpack;
};
// Each body gets a byte offset and returns the color in RGBA order, whatever the byte order in
// memory. BGRA8Unorm therefore swizzles after unpacking, and RGB10A2Unorm divides its 10-bit
// fields by 1023 and its 2-bit alpha by 3. Texels of 1 or 2 bytes go through loadU8AsU32 or
// loadU16AsU32, because they can start in the middle of a word; the wider ones use loadU32, which
// drops the low two bits of the offset.
constexpr B2TUnpackRow kB2TUnpackRows[] = {
    {TextureFormat::R8Unorm, {1, "return unpack4x8unorm(loadU8AsU32(byteOffset));"}},
    {TextureFormat::R16Float,
     {2, "return vec4f(unpack2x16float(loadU16AsU32(byteOffset)), 0.0, 1.0);"}},
    {TextureFormat::RG8Unorm, {2, "return unpack4x8unorm(loadU16AsU32(byteOffset));"}},
    {TextureFormat::R32Float,
     {4, "return vec4f(bitcast<f32>(loadU32(byteOffset)), 0.0, 0.0, 1.0);"}},
    {TextureFormat::RG16Float,
     {4, "return vec4f(unpack2x16float(loadU32(byteOffset)), 0.0, 1.0);"}},
    {TextureFormat::RGBA8Unorm, {4, "return unpack4x8unorm(loadU32(byteOffset));"}},
    {TextureFormat::BGRA8Unorm, {4, "return unpack4x8unorm(loadU32(byteOffset)).bgra;"}},
    {TextureFormat::RGB10A2Unorm,
     {4,
      "let data = loadU32(byteOffset);\n"
      "    return vec4f(f32(data & 0x3ff) / 1023.0,\n"
      "                 f32((data >> 10) & 0x3ff) / 1023.0,\n"
      "                 f32((data >> 20) & 0x3ff) / 1023.0,\n"
      "                 f32((data >> 30) & 0x3) / 3.0);"}},
    {TextureFormat::RG32Float,
     {8, "return vec4f(bitcast<vec2f>(loadTwoU32s(byteOffset)), 0.0, 1.0);"}},
    {TextureFormat::RGBA16Float,
     {8,
      "let data = loadTwoU32s(byteOffset);\n"
      "    return vec4f(unpack2x16float(data.x), unpack2x16float(data.y));"}},
    {TextureFormat::RGBA32Float,
     {16,
      "return vec4f(bitcast<vec2f>(loadTwoU32s(byteOffset)),\n"
      "                 bitcast<vec2f>(loadTwoU32s(byteOffset + 8)));"}},
    {TextureFormat::R16Unorm,
     {2, "return vec4f(f32(loadU16AsU32(byteOffset)) / f32(0xffff), 0.0, 0.0, 1.0);"}},
    {TextureFormat::RG16Unorm,
     {4,
      "let word = loadU32(byteOffset);\n"
      "    return vec4f(f32(word & 0xffff) / 65535.0, f32(word >> 16) / 65535.0, "
      "0.0, 1.0);"}},
    {TextureFormat::RGBA16Unorm,
     {8,
      "let words = loadTwoU32s(byteOffset);\n"
      "    return vec4f(f32(words[0] & 0xffff), f32(words[0] >> 16),\n"
      "                 f32(words[1] & 0xffff), f32(words[1] >> 16)) / 65535.0;"}},
};

// Scans the table linearly. The result is a copy, but its `body` points at a string literal and so
// stays valid after the return.
B2TUnpack UnpackOf(TextureFormat format) {
    for (const B2TUnpackRow& row : kB2TUnpackRows) {
        if (row.format == format) {
            return row.unpack;
        }
    }
    // No row matched; GenerateBlitBufferToTextureShader tests for this null body.
    return {0, nullptr};
}

}  // namespace

// Builds the WGSL from the two parts that vary by format, followed by the fixed part that uses
// them. The bodies call load functions that are declared further down, which WGSL allows at module
// scope. An unsupported format gives an empty string, not an error.
std::string GenerateBlitBufferToTextureShader(TextureFormat format) {
    const B2TUnpack unpack = UnpackOf(format);
    if (unpack.body == nullptr) {
        return {};
    }
    std::string text = "fn unpackData(byteOffset : u32) -> vec4f {\n    ";
    text += unpack.body;
    text += "\n}\n";
    text += "const kPixelSize = " + std::to_string(unpack.pixelSize) + ";\n";
    text += kB2TFixedPart;
    return text;
}

// Keeps one pipeline per destination format in the device's internal store. The pipeline is stored
// only after every creation step has succeeded, so a failed attempt leaves no entry and the next
// call starts again.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateBlitBufferToTexturePipeline(
    DeviceBase* device,
    TextureFormat format) {
    // A destroyed device has no store left.
    VELT_TRY(device->ValidateIsAlive());
    InternalPipelines* store = device->GetInternalPipelines();
    auto found = store->blitBufferToTexturePipelines.find(format);
    if (found != store->blitBufferToTexturePipelines.end()) {
        return found->second;
    }

    const std::string wgsl = GenerateBlitBufferToTextureShader(format);
    // The generator reports an unsupported format only by empty text, so it is turned into a
    // validation error here, before a shader module is made from it.
    VELT_INVALID_IF(wgsl.empty(), "The buffer-to-texture blit cannot draw into %s.", format);
    Ref<ShaderModuleBase> module;
    VELT_TRY_ASSIGN(module, utils::CreateShaderModule(device, wgsl.c_str()));

    // The binding numbers and types must match src_buf and params in the WGSL. Only the fragment
    // stage reads them. The storage type lies outside the API's enum values, which is why internal
    // bindings have to be allowed for this layout.
    Ref<BindGroupLayoutBase> layout0;
    VELT_TRY_ASSIGN(layout0, utils::MakeBindGroupLayout(
                                 device,
                                 {utils::BufferLayoutEntry(0, wgpu::ShaderStage::Fragment,
                                                           kInternalReadOnlyStorageBufferType),
                                  utils::BufferLayoutEntry(1, wgpu::ShaderStage::Fragment,
                                                           wgpu::BufferBindingType::Uniform)},
                                 /*allowInternalBinding=*/true));
    Ref<PipelineLayoutBase> pipelineLayout;
    VELT_TRY_ASSIGN(pipelineLayout, utils::MakePipelineLayout(device, {layout0}));

    // Blending is off and all channels are written, so the unpacked texel replaces the old one.
    // `target` and `fragment` are passed on by address and must outlive the
    // MakeHelperRenderPipeline call below.
    WGPUColorTargetState target = {};
    target.format = static_cast<WGPUTextureFormat>(format);
    target.blend = nullptr;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment = {};
    fragment.module = ToAPI(module.Get());
    fragment.entryPoint = {"blit_buffer_to_texture", WGPU_STRLEN};
    fragment.targetCount = 1;
    fragment.targets = &target;

    utils::HelperRenderPipelineDesc desc;
    desc.label = {"blit_buffer_to_texture", WGPU_STRLEN};
    desc.layout = pipelineLayout.Get();
    desc.vertexModule = module.Get();
    desc.vertexEntryPoint = {"vert_fullscreen_quad", WGPU_STRLEN};
    desc.fragment = &fragment;
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, utils::MakeHelperRenderPipeline(device, desc));
    store->blitBufferToTexturePipelines.emplace(format, pipeline);
    return pipeline;
}

// Records one render pass per array layer or depth slice, each drawing the copied rectangle with a
// fragment shader that fetches its texel from the buffer. The extents must not be zero, since the
// arithmetic subtracts 1 from the unsigned height and layer count.
MaybeError BlitBufferToTexture(DeviceBase* device,
                               CommandEncoder* encoder,
                               BufferBase* source,
                               const TexelCopyBufferLayout& layout,
                               const TextureCopy& destination,
                               const Extent3D& copySize) {
    TextureBase* texture = destination.texture.Get();
    const uint32_t texelSize = texture->GetFormat().GetAspectInfo(Aspect::Color).block.byteSize;
    // With validation off the copy arrives unchecked: a range past the
    // source would bind and copy memory that is not the buffer's. Refused
    // before anything is recorded.
    {
        // `end` becomes the offset just past the last texel; the last row counts only its texels,
        // not the full stride. With offset 256, bytesPerRow 256, rowsPerImage 4, 4-byte texels and
        // a 3x2x2 copy, `image` is 1024, `layers` is 1024, and `end` is 256 + 1024 + 256 + 12 =
        // 1548.
        uint64_t image = 0;
        uint64_t layers = 0;
        uint64_t end = 0;
        bool overflow = __builtin_mul_overflow(uint64_t{layout.rowsPerImage},
                                               uint64_t{layout.bytesPerRow}, &image);
        // The overflow flags accumulate because a wrapped product or sum could come out small and
        // pass the size comparison.
        overflow |=
            __builtin_mul_overflow(image, uint64_t{copySize.depthOrArrayLayers - 1}, &layers);
        overflow |= __builtin_add_overflow(layout.offset, layers, &end);
        overflow |= __builtin_add_overflow(end,
                                           uint64_t{copySize.height - 1} * layout.bytesPerRow +
                                               uint64_t{copySize.width} * texelSize,
                                           &end);
        VELT_INVALID_IF(overflow || end > source->GetSize(), "The copy's range does not fit in %s.",
                        AsObject(source));
    }
    // The scope closes on every path out, the error paths among them.
    CommandEncoder::InternalUsageScope scope = encoder->MakeInternalUsageScope();
    Ref<RenderPipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline,
                    GetOrCreateBlitBufferToTexturePipeline(device, texture->GetFormat().format));
    // Taken from the pipeline, so it is at hand even when the pipeline came from the store and no
    // layout was created in this call.
    Ref<BindGroupLayoutBase> layout0;
    VELT_TRY_ASSIGN(layout0, pipeline->GetBindGroupLayout(0));

    const uint64_t alignment = device->GetLimits().standard.minStorageBufferOffsetAlignment;
    const bool is3D = texture->GetDimension() == wgpu::TextureDimension::e3D;
    for (uint32_t i = 0; i < copySize.depthOrArrayLayers; ++i) {
        TextureViewDescriptor viewDescriptor = {};
        viewDescriptor.label = kNullStringView;
        viewDescriptor.format = WGPUTextureFormat_Undefined;
        viewDescriptor.dimension = is3D ? WGPUTextureViewDimension_3D : WGPUTextureViewDimension_2D;
        viewDescriptor.baseMipLevel = destination.mipLevel;
        viewDescriptor.mipLevelCount = 1;
        // A 3D texture has a single array layer, so its slice is picked by the attachment's
        // depthSlice instead. With origin.z 2 and i 1, an array texture is viewed at layer 3, and
        // a 3D texture is drawn at slice 3.
        viewDescriptor.baseArrayLayer = is3D ? 0 : destination.origin.z + i;
        viewDescriptor.arrayLayerCount = 1;
        viewDescriptor.aspect = WGPUTextureAspect_All;
        Ref<TextureViewBase> view;
        VELT_TRY_ASSIGN(view, device->CreateTextureView(texture, &viewDescriptor));

        Ref<BufferBase> uniform;
        VELT_TRY_ASSIGN(
            uniform, device->GetOrCreateTemporaryUniformBuffer(sizeof(BufferToTextureBlitParams)));
        const uint64_t layerOffset =
            layout.offset + uint64_t{i} * layout.rowsPerImage * layout.bytesPerRow;
        // A storage binding must start at a multiple of the device's alignment, so the start is
        // rounded down and the shader adds the remainder. With alignment 256 and layerOffset 300,
        // the binding starts at 256 and srcOffset is 44.
        const uint64_t alignedOffset = layerOffset / alignment * alignment;
        // The field order must match Params in the WGSL. The shader subtracts dstOrigin because
        // fragment positions count from the attachment's corner, not from the copied rectangle.
        const BufferToTextureBlitParams params = {
            static_cast<uint32_t>(layerOffset - alignedOffset),
            layout.bytesPerRow,
            {destination.origin.x, destination.origin.y}};
        // Written through the encoder, so the write takes its place in the recorded commands ahead
        // of this layer's pass.
        encoder->APIWriteBuffer(uniform.Get(), 0, reinterpret_cast<const uint8_t*>(&params),
                                sizeof(params));

        // The bound range holds the words of the layer's texels and no more,
        // which keeps it within maxStorageBufferBindingSize whatever the
        // buffer's size. A binding cannot reach past the buffer's size, so
        // when the last texel's word does (a size that is not whole words),
        // the words go through a temporary buffer instead: bound up to the
        // size, the shader's reads of the last word would be out of bounds.
        const uint64_t layerEnd = layerOffset + uint64_t{copySize.height - 1} * layout.bytesPerRow +
                                  uint64_t{copySize.width} * texelSize;
        // Rounds the end up to a whole word, as the shader reads src_buf in u32 units. With
        // layerEnd 559 and alignedOffset 256, the end becomes 560 and the size 304; a 559-byte
        // source then takes the temporary buffer below.
        const uint64_t boundSize = (layerEnd + 3) / 4 * 4 - alignedOffset;
        Ref<BufferBase> bound = source;
        uint64_t boundOffset = alignedOffset;
        if (alignedOffset + boundSize > source->GetSize()) {
            BufferDescriptor descriptor = {};
            descriptor.label = kNullStringView;
            descriptor.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_Storage;
            descriptor.size = boundSize;
            VELT_TRY_ASSIGN(bound, device->CreateBuffer(&descriptor));
            bound->SetInitialized(true);
            // The copy starts at alignedOffset, so the texels keep their distance from the start
            // of the binding and the srcOffset already written stays right.
            boundOffset = 0;
            // Has to be recorded before the pass begins, since buffer copies are not allowed
            // inside a render pass.
            encoder->InternalCopyBufferToBuffer(source, alignedOffset, bound.Get(), 0, boundSize);
        }
        Ref<BindGroupBase> bindGroup;
        VELT_TRY_ASSIGN(bindGroup, utils::MakeBindGroup(device, layout0,
                                                        {{0, bound, boundOffset, boundSize},
                                                         {1, uniform, 0, WGPU_WHOLE_SIZE}},
                                                        UsageValidationMode::Internal));

        RenderPassColorAttachment attachment = {};
        attachment.view = ToAPI(view.Get());
        // Views of 3D textures need a slice to render to; for other views it must stay undefined.
        attachment.depthSlice = is3D ? destination.origin.z + i : WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.resolveTarget = nullptr;
        // Loading keeps the texels outside the copied rectangle, which the draw does not touch.
        attachment.loadOp = WGPULoadOp_Load;
        attachment.storeOp = WGPUStoreOp_Store;
        RenderPassDescriptor passDescriptor = {};
        passDescriptor.label = kNullStringView;
        passDescriptor.colorAttachmentCount = 1;
        passDescriptor.colorAttachments = &attachment;
        Ref<RenderPassEncoder> pass = encoder->BeginRenderPass(&passDescriptor);
        pass->APISetBindGroup(0, bindGroup.Get(), 0, nullptr);
        // Limits the oversized triangle to the copied rectangle. With origin (8, 4) and size 16x2,
        // fragments cover x 8 to 23 and y 4 to 5, and the shader maps the first one to texel (0,
        // 0).
        pass->APISetViewport(
            static_cast<float>(destination.origin.x), static_cast<float>(destination.origin.y),
            static_cast<float>(copySize.width), static_cast<float>(copySize.height), 0.0f, 1.0f);
        pass->APISetPipeline(pipeline.Get());
        // The three vertices come from the shader's constant array, so no vertex buffer is bound.
        pass->APIDraw(3, 1, 0, 0);
        // The pass must end here so that the next layer's uniform write and possible copy can be
        // recorded on the encoder.
        pass->End();
    }
    return {};
}

}  // namespace velt::native
