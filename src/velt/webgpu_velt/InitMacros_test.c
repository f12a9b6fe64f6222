/* The initializer macros of the installed webgpu/webgpu.h, used as a program written for the
 * published header uses them. The same source is built as C99 and as C++; check_install.py links
 * it with a second file it writes from the installed header, InitEveryStructure, which initializes
 * and assigns every structure of the header from its macro (so that each macro compiles in both
 * languages with every warning an error).
 *  - First the values of a few macros are checked at run time.
 *  - Then, on each backend its arguments name ("null" without any), a texture, its views, a
 *    sampler, a bind group layout with one entry of each binding kind, a bind group, a pipeline
 *    layout, a render pipeline and a render pass are made from structures initialized by their
 *    macros with only the members WebGPU requires set, and the pass draws a triangle. No call may
 *    report an error, and on a backend that draws, the pixels read back must be the triangle's
 *    colour: wound clockwise, it is drawn only if the defaults leave culling off, and it replaces
 *    the clear colour only through the default write mask, sample mask and blend state.
 * Prints one line per failed check and, last, "N passed, N failed"; exits 0 when all pass. */
#include "UseFromC_test.h"

/* Written by check_install.py: returns the number of structures it initialized. */
size_t InitEveryStructure(void);

/* The macros' values that a program relies on, as the published header gives them. */
static void CheckValues(void) {
    const WGPULimits limits = WGPU_LIMITS_INIT;
    const uint32_t u32Limits[] = {
        limits.maxTextureDimension1D,
        limits.maxTextureDimension2D,
        limits.maxTextureDimension3D,
        limits.maxTextureArrayLayers,
        limits.maxBindGroups,
        limits.maxBindGroupsPlusVertexBuffers,
        limits.maxBindingsPerBindGroup,
        limits.maxDynamicUniformBuffersPerPipelineLayout,
        limits.maxDynamicStorageBuffersPerPipelineLayout,
        limits.maxSampledTexturesPerShaderStage,
        limits.maxSamplersPerShaderStage,
        limits.maxStorageBuffersPerShaderStage,
        limits.maxStorageTexturesPerShaderStage,
        limits.maxUniformBuffersPerShaderStage,
        limits.minUniformBufferOffsetAlignment,
        limits.minStorageBufferOffsetAlignment,
        limits.maxVertexBuffers,
        limits.maxVertexAttributes,
        limits.maxVertexBufferArrayStride,
        limits.maxInterStageShaderVariables,
        limits.maxColorAttachments,
        limits.maxColorAttachmentBytesPerSample,
        limits.maxComputeWorkgroupStorageSize,
        limits.maxComputeInvocationsPerWorkgroup,
        limits.maxComputeWorkgroupSizeX,
        limits.maxComputeWorkgroupSizeY,
        limits.maxComputeWorkgroupSizeZ,
        limits.maxComputeWorkgroupsPerDimension,
        /* Velt's own per-stage limits: undefined too, so that the published defaults hold. */
        limits.maxStorageBuffersInVertexStage,
        limits.maxStorageTexturesInVertexStage,
        limits.maxStorageBuffersInFragmentStage,
        limits.maxStorageTexturesInFragmentStage,
    };
    size_t index;
    int allUndefined = 1;
    for (index = 0; index < sizeof(u32Limits) / sizeof(u32Limits[0]); ++index) {
        if (u32Limits[index] != WGPU_LIMIT_U32_UNDEFINED) {
            printf("u32 limit %u is 0x%x\n", (unsigned)index, (unsigned)u32Limits[index]);
            allUndefined = 0;
        }
    }
    Check(allUndefined, "WGPU_LIMITS_INIT leaves every u32 limit WGPU_LIMIT_U32_UNDEFINED");
    Check(limits.nextInChain == NULL &&
              limits.maxUniformBufferBindingSize == WGPU_LIMIT_U64_UNDEFINED &&
              limits.maxStorageBufferBindingSize == WGPU_LIMIT_U64_UNDEFINED &&
              limits.maxBufferSize == WGPU_LIMIT_U64_UNDEFINED,
          "WGPU_LIMITS_INIT leaves every u64 limit WGPU_LIMIT_U64_UNDEFINED");

    {
        const WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
        Check(target.writeMask == WGPUColorWriteMask_All && target.blend == NULL &&
                  target.format == WGPUTextureFormat_Undefined,
              "WGPU_COLOR_TARGET_STATE_INIT writes every channel");
    }
    {
        const WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
        const WGPUBufferBindingLayout buffer = WGPU_BUFFER_BINDING_LAYOUT_INIT;
        Check(entry.buffer.type == WGPUBufferBindingType_BindingNotUsed &&
                  entry.sampler.type == WGPUSamplerBindingType_BindingNotUsed &&
                  entry.texture.sampleType == WGPUTextureSampleType_BindingNotUsed &&
                  entry.storageTexture.access == WGPUStorageTextureAccess_BindingNotUsed,
              "WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT uses none of its binding kinds");
        Check(buffer.type == WGPUBufferBindingType_Undefined,
              "WGPU_BUFFER_BINDING_LAYOUT_INIT leaves the type undefined (uniform)");
    }
    {
        const WGPUExtent3D extent = WGPU_EXTENT_3D_INIT;
        const WGPUSamplerDescriptor sampler = WGPU_SAMPLER_DESCRIPTOR_INIT;
        const WGPURenderPassDepthStencilAttachment depth =
            WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
        const WGPUMultisampleState multisample = WGPU_MULTISAMPLE_STATE_INIT;
        const WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        Check(extent.width == 0 && extent.height == 1 && extent.depthOrArrayLayers == 1,
              "WGPU_EXTENT_3D_INIT is 0x1x1");
        Check(sampler.lodMinClamp == 0.0f && sampler.lodMaxClamp == 32.0f &&
                  sampler.maxAnisotropy == 1 && sampler.addressModeU == WGPUAddressMode_Undefined,
              "WGPU_SAMPLER_DESCRIPTOR_INIT clamps the level of detail to [0, 32]");
        Check(depth.depthClearValue != depth.depthClearValue,
              "WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT leaves the depth clear value NaN");
        Check(multisample.count == 1 && multisample.mask == 0xFFFFFFFFu &&
                  multisample.alphaToCoverageEnabled == WGPU_FALSE,
              "WGPU_MULTISAMPLE_STATE_INIT is one sample, every bit of the mask");
        Check(layout.offset == 0 && layout.bytesPerRow == WGPU_COPY_STRIDE_UNDEFINED &&
                  layout.rowsPerImage == WGPU_COPY_STRIDE_UNDEFINED,
              "WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT leaves both strides undefined");
    }
    {
        const WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
        const WGPUVeltInstanceDescriptor velt = WGPU_VELT_INSTANCE_DESCRIPTOR_INIT;
        Check(wgsl.chain.next == NULL && wgsl.chain.sType == WGPUSType_ShaderSourceWGSL &&
                  wgsl.code.data == NULL && wgsl.code.length == WGPU_STRLEN,
              "WGPU_SHADER_SOURCE_WGSL_INIT names its sType");
        Check(velt.chain.sType == WGPUSType_VeltInstanceDescriptor,
              "Velt's own chained structures name their sType too");
    }
    {
        WGPURenderPipelineDescriptor descriptor;
        memset(&descriptor, 0xA5, sizeof(descriptor));
        /* Assigned, as a value. */
        descriptor.primitive = WGPU_PRIMITIVE_STATE_INIT;
        Check(descriptor.primitive.nextInChain == NULL &&
                  descriptor.primitive.topology == WGPUPrimitiveTopology_Undefined &&
                  descriptor.primitive.cullMode == WGPUCullMode_Undefined &&
                  descriptor.primitive.unclippedDepth == WGPU_FALSE,
              "WGPU_PRIMITIVE_STATE_INIT assigns the undefined primitive state");
    }
    Check(WGPU_TRUE == 1 && WGPU_FALSE == 0, "WGPU_TRUE is 1 and WGPU_FALSE 0");
    /* Passed as an argument: the null name names no entry. */
    Check(wgpuGetProcAddress(WGPU_STRING_VIEW_INIT) == NULL,
          "WGPU_STRING_VIEW_INIT is the null string");
    Check(InitEveryStructure() > 0, "every structure of the header has its macro");
}

/* A clockwise triangle over the whole target (y up), at depth 0.5, coloured by the uniform tint
 * times the sampled texel. The storage texture of the layout is not used. */
static const char kShader[] =
    "@group(0) @binding(0) var<uniform> tint : vec4f;\n"
    "@group(0) @binding(1) var linear : sampler;\n"
    "@group(0) @binding(2) var texel : texture_2d<f32>;\n"
    "\n"
    "@vertex fn vs(@builtin(vertex_index) index : u32) -> @builtin(position) vec4f {\n"
    "    var corners = array(vec2f(-1.0, -1.0), vec2f(-1.0, 3.0), vec2f(3.0, -1.0));\n"
    "    return vec4f(corners[index], 0.5, 1.0);\n"
    "}\n"
    "\n"
    "@fragment fn fs() -> @location(0) vec4f {\n"
    "    return tint * textureSampleLevel(texel, linear, vec2f(0.5), 0.0);\n"
    "}\n";

enum { kTargetSize = 4, kRowBytes = 256 };
static const float kTint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
/* kTint in RGBA8Unorm, each channel within 1 of it. */
static const unsigned char kExpected[4] = {64, 128, 191, 255};
static const unsigned char kWhite[4] = {255, 255, 255, 255};

static WGPUTexture MakeTexture(WGPUDevice device,
                               WGPUTextureUsage usage,
                               uint32_t size,
                               WGPUTextureFormat format) {
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.usage = usage;
    descriptor.size.width = size;
    descriptor.size.height = size;
    descriptor.format = format;
    return wgpuDeviceCreateTexture(device, &descriptor);
}

static WGPUTextureView MakeView(WGPUTexture texture) {
    const WGPUTextureViewDescriptor descriptor = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
    return wgpuTextureCreateView(texture, &descriptor);
}

static WGPUBuffer MakeBuffer(WGPUDevice device, WGPUBufferUsage usage, uint64_t size) {
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.usage = usage;
    descriptor.size = size;
    return wgpuDeviceCreateBuffer(device, &descriptor);
}

static WGPUBindGroupLayout MakeBindGroupLayout(WGPUDevice device) {
    WGPUBindGroupLayoutEntry entries[4];
    WGPUBindGroupLayoutDescriptor descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    uint32_t index;
    for (index = 0; index < 4; ++index) {
        entries[index] = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
        entries[index].binding = index;
        entries[index].visibility = WGPUShaderStage_Fragment;
    }
    /* A uniform buffer, a filtering sampler, a float 2D texture and a write-only 2D storage
     * texture, each by its undefined defaults. */
    entries[0].buffer = WGPU_BUFFER_BINDING_LAYOUT_INIT;
    entries[1].sampler = WGPU_SAMPLER_BINDING_LAYOUT_INIT;
    entries[2].texture = WGPU_TEXTURE_BINDING_LAYOUT_INIT;
    /* Compute-visible, so that a compatibility device (no storage textures in fragment shaders)
     * takes it too. */
    entries[3].visibility = WGPUShaderStage_Compute;
    entries[3].storageTexture = WGPU_STORAGE_TEXTURE_BINDING_LAYOUT_INIT;
    entries[3].storageTexture.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.entryCount = 4;
    descriptor.entries = entries;
    return wgpuDeviceCreateBindGroupLayout(device, &descriptor);
}

/* Draws the triangle into a kTargetSize x kTargetSize target, copies the target into a buffer and
 * checks its pixels where the backend draws them. */
static void DrawFromDefaults(WGPUInstance instance, WGPUDevice device, int drawsPixels) {
    WGPUQueue queue = wgpuDeviceGetQueue(device);
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    WGPUShaderModuleDescriptor moduleDescriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    WGPUShaderModule module;
    WGPUTexture target, depth, sampled, storage;
    WGPUTextureView targetView, depthView, sampledView, storageView;
    WGPUBuffer tint, readback;
    WGPUSampler sampler;
    WGPUSamplerDescriptor samplerDescriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
    WGPUBindGroupLayout bindGroupLayout;
    WGPUBindGroupEntry groupEntries[4];
    WGPUBindGroupDescriptor groupDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    WGPUBindGroup group;
    WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
    WGPUPipelineLayout pipelineLayout;
    WGPUBlendState blend = WGPU_BLEND_STATE_INIT;
    WGPUColorTargetState colorTarget = WGPU_COLOR_TARGET_STATE_INIT;
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    WGPUDepthStencilState depthStencil = WGPU_DEPTH_STENCIL_STATE_INIT;
    WGPURenderPipelineDescriptor pipelineDescriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    WGPURenderPipeline pipeline;
    WGPURenderPassColorAttachment colorAttachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    WGPURenderPassDepthStencilAttachment depthAttachment =
        WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    WGPURenderPassDescriptor passDescriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    WGPUCommandEncoderDescriptor encoderDescriptor = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    WGPUCommandBufferDescriptor commandsDescriptor = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    WGPUTexelCopyTextureInfo texelCopy = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    WGPUTexelCopyBufferLayout texelLayout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    WGPUExtent3D texelSize = WGPU_EXTENT_3D_INIT;
    WGPUTexelCopyTextureInfo targetCopy = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    WGPUTexelCopyBufferInfo readbackCopy = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    WGPUExtent3D targetSize = WGPU_EXTENT_3D_INIT;
    WGPUBufferMapCallbackInfo mapInfo = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    MapRequest mapping;
    WGPUCommandEncoder encoder;
    WGPURenderPassEncoder pass;
    WGPUCommandBuffer commands;
    uint32_t index;

    wgsl.code = TextView(kShader);
    moduleDescriptor.nextInChain = &wgsl.chain;
    module = wgpuDeviceCreateShaderModule(device, &moduleDescriptor);

    target = MakeTexture(device, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
                         kTargetSize, WGPUTextureFormat_RGBA8Unorm);
    depth = MakeTexture(device, WGPUTextureUsage_RenderAttachment, kTargetSize,
                        WGPUTextureFormat_Depth24Plus);
    sampled = MakeTexture(device, WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst, 1,
                          WGPUTextureFormat_RGBA8Unorm);
    storage = MakeTexture(device, WGPUTextureUsage_StorageBinding, 1, WGPUTextureFormat_RGBA8Unorm);
    targetView = MakeView(target);
    depthView = MakeView(depth);
    sampledView = MakeView(sampled);
    storageView = MakeView(storage);

    /* One texel: the copy's aspect, level, origin and strides are all defaults. */
    texelCopy.texture = sampled;
    texelSize.width = 1;
    wgpuQueueWriteTexture(queue, &texelCopy, kWhite, sizeof(kWhite), &texelLayout, &texelSize);

    tint = MakeBuffer(device, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, sizeof(kTint));
    wgpuQueueWriteBuffer(queue, tint, 0, kTint, sizeof(kTint));
    readback = MakeBuffer(device, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                          kRowBytes * kTargetSize);
    sampler = wgpuDeviceCreateSampler(device, &samplerDescriptor);

    bindGroupLayout = MakeBindGroupLayout(device);
    for (index = 0; index < 4; ++index) {
        groupEntries[index] = WGPU_BIND_GROUP_ENTRY_INIT;
        groupEntries[index].binding = index;
    }
    groupEntries[0].buffer = tint;
    groupEntries[1].sampler = sampler;
    groupEntries[2].textureView = sampledView;
    groupEntries[3].textureView = storageView;
    groupDescriptor.layout = bindGroupLayout;
    groupDescriptor.entryCount = 4;
    groupDescriptor.entries = groupEntries;
    group = wgpuDeviceCreateBindGroup(device, &groupDescriptor);

    pipelineLayoutDescriptor.bindGroupLayoutCount = 1;
    pipelineLayoutDescriptor.bindGroupLayouts = &bindGroupLayout;
    pipelineLayout = wgpuDeviceCreatePipelineLayout(device, &pipelineLayoutDescriptor);

    /* Both entry points by default: the module has one of each stage. */
    colorTarget.format = WGPUTextureFormat_RGBA8Unorm;
    colorTarget.blend = &blend;
    fragment.module = module;
    fragment.targetCount = 1;
    fragment.targets = &colorTarget;
    depthStencil.format = WGPUTextureFormat_Depth24Plus;
    depthStencil.depthWriteEnabled = WGPUOptionalBool_True;
    depthStencil.depthCompare = WGPUCompareFunction_Less;
    pipelineDescriptor.layout = pipelineLayout;
    pipelineDescriptor.vertex.module = module;
    pipelineDescriptor.depthStencil = &depthStencil;
    pipelineDescriptor.fragment = &fragment;
    pipeline = wgpuDeviceCreateRenderPipeline(device, &pipelineDescriptor);

    colorAttachment.view = targetView;
    colorAttachment.loadOp = WGPULoadOp_Clear;
    colorAttachment.storeOp = WGPUStoreOp_Store;
    /* Magenta, which neither a missed triangle nor a blend that keeps some of it gives. */
    colorAttachment.clearValue.r = 1.0;
    colorAttachment.clearValue.b = 1.0;
    colorAttachment.clearValue.a = 1.0;
    depthAttachment.view = depthView;
    depthAttachment.depthLoadOp = WGPULoadOp_Clear;
    depthAttachment.depthStoreOp = WGPUStoreOp_Store;
    depthAttachment.depthClearValue = 1.0f;
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &colorAttachment;
    passDescriptor.depthStencilAttachment = &depthAttachment;

    encoder = wgpuDeviceCreateCommandEncoder(device, &encoderDescriptor);
    pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDescriptor);
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, NULL);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass);
    targetCopy.texture = target;
    readbackCopy.buffer = readback;
    readbackCopy.layout.bytesPerRow = kRowBytes;
    targetSize.width = kTargetSize;
    targetSize.height = kTargetSize;
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &targetCopy, &readbackCopy, &targetSize);
    commands = wgpuCommandEncoderFinish(encoder, &commandsDescriptor);
    wgpuQueueSubmit(queue, 1, &commands);

    memset(&mapping, 0, sizeof(mapping));
    mapInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    mapInfo.callback = OnMapped;
    mapInfo.userdata1 = &mapping;
    Check(Await(instance, wgpuBufferMapAsync(readback, WGPUMapMode_Read, 0, kRowBytes * kTargetSize,
                                             mapInfo)) &&
              mapping.done && mapping.status == WGPUMapAsyncStatus_Success,
          "the target's copy maps for reading");
    if (drawsPixels && mapping.done && mapping.status == WGPUMapAsyncStatus_Success) {
        const unsigned char* bytes = (const unsigned char*)wgpuBufferGetConstMappedRange(
            readback, 0, kRowBytes * kTargetSize);
        int same = bytes != NULL;
        uint32_t x, y, channel;
        for (y = 0; same && y < kTargetSize; ++y) {
            for (x = 0; same && x < kTargetSize; ++x) {
                for (channel = 0; channel < 4; ++channel) {
                    int got = bytes[y * kRowBytes + x * 4 + channel];
                    int expected = kExpected[channel];
                    if (got < expected - 1 || got > expected + 1) {
                        printf("(%s) pixel (%u, %u) channel %u is %d, expected %d\n", gBackendName,
                               (unsigned)x, (unsigned)y, (unsigned)channel, got, expected);
                        same = 0;
                    }
                }
            }
        }
        Check(same, "every pixel of the target is the triangle's colour");
    }
    Check(module != NULL && pipeline != NULL && group != NULL && pass != NULL,
          "every object is made");

    wgpuCommandBufferRelease(commands);
    wgpuRenderPassEncoderRelease(pass);
    wgpuCommandEncoderRelease(encoder);
    wgpuRenderPipelineRelease(pipeline);
    wgpuPipelineLayoutRelease(pipelineLayout);
    wgpuBindGroupRelease(group);
    wgpuBindGroupLayoutRelease(bindGroupLayout);
    wgpuSamplerRelease(sampler);
    wgpuBufferRelease(readback);
    wgpuBufferRelease(tint);
    wgpuTextureViewRelease(storageView);
    wgpuTextureViewRelease(sampledView);
    wgpuTextureViewRelease(depthView);
    wgpuTextureViewRelease(targetView);
    wgpuTextureRelease(storage);
    wgpuTextureRelease(sampled);
    wgpuTextureRelease(depth);
    wgpuTextureRelease(target);
    wgpuShaderModuleRelease(module);
    wgpuQueueRelease(queue);
}

static void RunOnBackend(const Backend* backend) {
    WGPUInstanceDescriptor instanceDescriptor = WGPU_INSTANCE_DESCRIPTOR_INIT;
    WGPUVeltInstanceDescriptor veltDescriptor = WGPU_VELT_INSTANCE_DESCRIPTOR_INIT;
    WGPUInstance instance;
    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    WGPURequestAdapterCallbackInfo adapterInfo = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    AdapterRequest adapter;
    WGPULimits requiredLimits = WGPU_LIMITS_INIT;
    WGPUDeviceDescriptor deviceDescriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
    WGPURequestDeviceCallbackInfo deviceInfo = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    DeviceRequest device;
    int errorsBefore = gUncapturedErrors;

    /* On Vulkan the validation layers (where installed) check every call too; elsewhere the
     * macro's level, disabled, stays. */
    if (backend->type == WGPUBackendType_Vulkan) {
        veltDescriptor.validationLevel = 0;
    }
    instanceDescriptor.nextInChain = &veltDescriptor.chain;
    instanceDescriptor.capabilities.timedWaitAnyEnable = WGPU_TRUE;
    instance = wgpuCreateInstance(&instanceDescriptor);
    Check(instance != NULL, "wgpuCreateInstance returns an instance");
    if (instance == NULL) {
        return;
    }

    /* Direct3D 11 asks for the compatibility level; the others leave it undefined (core). */
    if (backend->featureLevel == WGPUFeatureLevel_Compatibility) {
        options.featureLevel = WGPUFeatureLevel_Compatibility;
    }
    options.backendType = backend->type;
    memset(&adapter, 0, sizeof(adapter));
    adapterInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    adapterInfo.callback = OnAdapter;
    adapterInfo.userdata1 = &adapter;
    Check(Await(instance, wgpuInstanceRequestAdapter(instance, &options, adapterInfo)) &&
              adapter.status == WGPURequestAdapterStatus_Success && adapter.adapter != NULL,
          "the backend gives an adapter");
    if (adapter.adapter == NULL) {
        wgpuInstanceRelease(instance);
        return;
    }

    /* Every limit undefined: the device gets the defaults. */
    deviceDescriptor.requiredLimits = &requiredLimits;
    deviceDescriptor.uncapturedErrorCallbackInfo.callback = CountUncapturedError;
    memset(&device, 0, sizeof(device));
    deviceInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    deviceInfo.callback = OnDevice;
    deviceInfo.userdata1 = &device;
    Check(
        Await(instance, wgpuAdapterRequestDevice(adapter.adapter, &deviceDescriptor, deviceInfo)) &&
            device.status == WGPURequestDeviceStatus_Success && device.device != NULL,
        "the adapter gives a device for the undefined limits of WGPU_LIMITS_INIT");
    if (device.device != NULL) {
        WGPULimits limits = WGPU_LIMITS_INIT;
        Check(wgpuDeviceGetLimits(device.device, &limits) == WGPUStatus_Success &&
                  limits.maxBindGroups >= 4 && limits.maxBindGroups != WGPU_LIMIT_U32_UNDEFINED &&
                  limits.maxStorageTexturesInFragmentStage != WGPU_LIMIT_U32_UNDEFINED,
              "the device has the default limits");
        /* The null backend draws no pixels. */
        DrawFromDefaults(instance, device.device, backend->type != WGPUBackendType_Null);
        wgpuDeviceRelease(device.device);
    }
    wgpuAdapterRelease(adapter.adapter);
    wgpuInstanceRelease(instance);
    Check(gUncapturedErrors == errorsBefore, "no call reports an error");
}

int main(int argc, char** argv) {
    int argument;
    /* Each line as it is printed, so that a run that ends early still shows what failed. */
    setvbuf(stdout, NULL, _IONBF, 0);
    gBackendName = "values";
    CheckValues();
    for (argument = 1; argument < argc || argument == 1; ++argument) {
        const Backend* backend = FindBackend(argument < argc ? argv[argument] : "null");
        if (backend == NULL) {
            printf("usage: %s [null|d3d11|d3d11-compatibility|d3d12|vulkan]...\n", argv[0]);
            return 2;
        }
        gBackendName = backend->name;
        RunOnBackend(backend);
    }
    printf("%d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 ? 0 : 1;
}
