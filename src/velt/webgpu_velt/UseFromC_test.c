/* A C99 program that uses Velt the way an application does: compiled against the installed
 * webgpu/webgpu.h and linked with the installed webgpu_velt library only. Its arguments name the
 * backends to run on, "null" without any; each must give an adapter, or the run fails.
 *  - null: gets an adapter, a device and its queue, writes a buffer through the queue, maps it for
 *    reading and compares the bytes, captures a validation error in an error scope and releases
 *    everything.
 *  - d3d11, d3d12, vulkan: runs a compute shader whose outputs are computed from its inputs, and
 *    copies a region of a texture into a buffer with rows padded past their bytes; every byte read
 *    back (the padding's too, which the copy must leave alone) is checked against what the inputs
 *    give.
 * Prints one line per failed check and, last, "N passed, N failed"; exits 0 when all pass. */
#include "UseFromC_test.h"

/* Calls wgpuInstanceProcessEvents until *done is set, at most a bounded number of times. */
static void ProcessUntil(WGPUInstance instance, const int* done) {
    int round;
    /* The flag is tested before each pass, so a callback that has already run costs no further
       pass. After 1000 passes the loop gives up without reporting it, which is why the callers
       test `done` again in their checks. */
    for (round = 0; round < 1000 && !*done; ++round) {
        wgpuInstanceProcessEvents(instance);
    }
}

/* What OnPopped hands back to CaptureValidationError through userdata1. The caller zeroes it
   first, so `done` stays 0 until the callback has run. */
typedef struct PoppedScope {
    int done;
    WGPUPopErrorScopeStatus status;
    WGPUErrorType type;
    char message[1024];
} PoppedScope;

/* Runs from inside wgpuInstanceProcessEvents, because the pop is requested with
   AllowProcessEvents. The PoppedScope behind userdata1 belongs to the caller and has to outlive
   the request. */
static void OnPopped(WGPUPopErrorScopeStatus status,
                     WGPUErrorType type,
                     WGPUStringView message,
                     void* userdata1,
                     void* userdata2) {
    PoppedScope* scope = (PoppedScope*)userdata1;
    (void)userdata2;
    scope->status = status;
    scope->type = type;
    /* The view's characters are only valid during the callback, so they are copied into the
       caller's struct rather than kept as a pointer. */
    CopyView(message, scope->message, sizeof(scope->message));
    /* Set last: it is the flag ProcessUntil polls, and it stands for all the other fields being
       filled in. */
    scope->done = 1;
}

/* Compared whole with strcmp, so it depends on text set elsewhere: "device" is the label given in
   RunOnNullBackend, and "invalid" is the label and MapRead|Uniform the usage given in
   CaptureValidationError. Changing any of them, or using a library that words the error
   differently, fails the check. */
static const char kInvalidUsageMessage[] =
    "Buffer usages (BufferUsage::(MapRead|Uniform)) is invalid. If a buffer usage contains "
    "BufferUsage::MapRead the only other allowed usage is BufferUsage::CopyDst.\n"
    " - While calling [Device \"device\"].CreateBuffer([BufferDescriptor \"invalid\"]).\n";

/* Round trip through the queue: the bytes go in with wgpuQueueWriteBuffer and come back through a
   read mapping. The buffer is created and released here, while the instance, device and queue stay
   the caller's. */
static void UseBuffer(WGPUInstance instance, WGPUDevice device, WGPUQueue queue) {
    static const unsigned char kBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    WGPUBufferDescriptor descriptor;
    WGPUBufferMapCallbackInfo mapInfo;
    MapRequest map;
    WGPUBuffer buffer;
    const void* mapped;

    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.label = TextView("readback");
    /* CopyDst is what wgpuQueueWriteBuffer needs on its target, and it is the one usage that may
       be combined with MapRead. */
    descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    descriptor.size = sizeof(kBytes);
    buffer = wgpuDeviceCreateBuffer(device, &descriptor);
    Check(buffer != NULL, "wgpuDeviceCreateBuffer returns a buffer");
    if (buffer == NULL) {
        return;
    }
    Check(wgpuBufferGetSize(buffer) == sizeof(kBytes), "the buffer has the size asked for");
    /* Issued before the map request, which completes only after the queue work that precedes it,
       so the mapping shows these bytes without an explicit submit. The size, 16, meets the rule
       that queue writes and mappings cover a multiple of 4 bytes. */
    wgpuQueueWriteBuffer(queue, buffer, 0, kBytes, sizeof(kBytes));

    memset(&map, 0, sizeof(map));
    memset(&mapInfo, 0, sizeof(mapInfo));
    mapInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    mapInfo.callback = OnMapped;
    mapInfo.userdata1 = &map;
    wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, sizeof(kBytes), mapInfo);
    ProcessUntil(instance, &map.done);
    Check(map.done && map.status == WGPUMapAsyncStatus_Success, "the buffer maps for reading");
    /* The mapped range may be asked for only while the buffer is mapped, so a failed or unfinished
       map skips both the comparison and the unmap. The buffer is released either way. */
    if (map.done && map.status == WGPUMapAsyncStatus_Success) {
        mapped = wgpuBufferGetConstMappedRange(buffer, 0, sizeof(kBytes));
        Check(mapped != NULL, "wgpuBufferGetConstMappedRange gives the mapped bytes");
        /* The NULL test is repeated so that memcmp is not reached with a null pointer; a missing
           range then counts as two failed checks. */
        Check(mapped != NULL && memcmp(mapped, kBytes, sizeof(kBytes)) == 0,
              "the mapped bytes are those written with wgpuQueueWriteBuffer");
        wgpuBufferUnmap(buffer);
    }
    wgpuBufferRelease(buffer);
}

/* Provokes one validation error on purpose and expects it in the scope. The push has to come
   before the faulty call: an error raised with no matching scope open would go to the device's
   uncaptured error callback, and main requires that none did. */
static void CaptureValidationError(WGPUInstance instance, WGPUDevice device) {
    WGPUBufferDescriptor descriptor;
    WGPUPopErrorScopeCallbackInfo popInfo;
    PoppedScope scope;
    WGPUBuffer buffer;

    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.label = TextView("invalid");
    /* MapRead together with Uniform is the fault under test; the size of 16 is valid, so the usage
       is what the error reports. */
    descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_Uniform;
    descriptor.size = 16;
    buffer = wgpuDeviceCreateBuffer(device, &descriptor);
    /* Creation errors are reported through the scope and not through the return value, so the
       handle is expected to be non-null. It still has to be released like a valid one. */
    Check(buffer != NULL, "an invalid buffer descriptor still gives a buffer object");

    memset(&scope, 0, sizeof(scope));
    memset(&popInfo, 0, sizeof(popInfo));
    popInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    popInfo.callback = OnPopped;
    popInfo.userdata1 = &scope;
    /* Closes the scope pushed above; the result arrives in OnPopped, not as a return value. Push
       and pop have to stay paired, or later errors would land in the wrong scope. */
    wgpuDevicePopErrorScope(device, popInfo);
    ProcessUntil(instance, &scope.done);
    Check(scope.done && scope.status == WGPUPopErrorScopeStatus_Success, "the error scope pops");
    Check(scope.type == WGPUErrorType_Validation, "the scope captured a validation error");
    Check(strcmp(scope.message, kInvalidUsageMessage) == 0, "the captured message is exact");
    /* The library's wording is printed on a mismatch, so that the expected text can be compared
       with it. */
    if (strcmp(scope.message, kInvalidUsageMessage) != 0) {
        printf("captured: \"%s\"\n", scope.message);
    }
    if (buffer != NULL) {
        wgpuBufferRelease(buffer);
    }
}

/* The null backend's run: a device, a buffer written and read back, a captured validation error. */
static void RunOnNullBackend(void) {
    WGPUInstance instance;
    WGPURequestAdapterOptions options;
    WGPURequestAdapterCallbackInfo adapterInfo;
    AdapterRequest adapter;
    WGPUDeviceDescriptor deviceDescriptor;
    WGPURequestDeviceCallbackInfo deviceInfo;
    DeviceRequest device;
    WGPUQueue queue;

    /* A NULL descriptor gives an instance with default capabilities. This run therefore polls with
       ProcessUntil, whereas RunOnGpuBackend asks for timed waits. */
    instance = wgpuCreateInstance(NULL);
    Check(instance != NULL, "wgpuCreateInstance returns an instance");
    if (instance == NULL) {
        return;
    }

    memset(&options, 0, sizeof(options));
    options.backendType = WGPUBackendType_Null;
    memset(&adapter, 0, sizeof(adapter));
    memset(&adapterInfo, 0, sizeof(adapterInfo));
    adapterInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    adapterInfo.callback = OnAdapter;
    adapterInfo.userdata1 = &adapter;
    wgpuInstanceRequestAdapter(instance, &options, adapterInfo);
    ProcessUntil(instance, &adapter.done);
    Check(adapter.done && adapter.status == WGPURequestAdapterStatus_Success &&
              adapter.adapter != NULL,
          "the null backend gives an adapter");

    /* Zeroed outside the adapter branch because device.device is read below even when there is no
       adapter; it is then NULL and the whole device part is skipped. */
    memset(&device, 0, sizeof(device));
    if (adapter.adapter != NULL) {
        memset(&deviceDescriptor, 0, sizeof(deviceDescriptor));
        /* This label appears in kInvalidUsageMessage, so the two have to change together. */
        deviceDescriptor.label = TextView("device");
        deviceDescriptor.uncapturedErrorCallbackInfo.callback = CountUncapturedError;
        memset(&deviceInfo, 0, sizeof(deviceInfo));
        deviceInfo.mode = WGPUCallbackMode_AllowProcessEvents;
        deviceInfo.callback = OnDevice;
        deviceInfo.userdata1 = &device;
        wgpuAdapterRequestDevice(adapter.adapter, &deviceDescriptor, deviceInfo);
        ProcessUntil(instance, &device.done);
        Check(device.done && device.status == WGPURequestDeviceStatus_Success &&
                  device.device != NULL,
              "the adapter gives a device");
    }

    if (device.device != NULL) {
        queue = wgpuDeviceGetQueue(device.device);
        Check(queue != NULL, "the device has a queue");
        if (queue != NULL) {
            UseBuffer(instance, device.device, queue);
            wgpuQueueRelease(queue);
        }
        CaptureValidationError(instance, device.device);
        wgpuDeviceRelease(device.device);
    }
    if (adapter.adapter != NULL) {
        wgpuAdapterRelease(adapter.adapter);
    }
    /* One more pass gives callbacks made ready by the releases above a chance to run while the
       instance still exists. */
    wgpuInstanceProcessEvents(instance);
    wgpuInstanceRelease(instance);
}

/* The inputs: a linear congruential sequence, so that each value differs from its neighbours. */
static uint32_t NextInput(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    /* The new state is also the value returned, so the sequence depends only on the starting
       state. The arithmetic is modulo 2^32 through uint32_t's wrapping. */
    return *state;
}

/* The compute shader: each invocation reads one input and writes one output computed from it and
 * from its index, with u32 arithmetic (which wraps, as C's uint32_t does). */
enum { kValueCount = 256, kWorkgroupSize = 64 };
/* The text repeats numbers held in C: both array lengths have to equal kValueCount, the workgroup
   size has to equal kWorkgroupSize, and the formula has to match ExpectedOutput. The compiler
   checks none of this. */
static const char kComputeWgsl[] =
    "@group(0) @binding(0) var<storage, read> inputs : array<u32, 256>;\n"
    "@group(0) @binding(1) var<storage, read_write> outputs : array<u32, 256>;\n"
    "\n"
    "@compute @workgroup_size(64)\n"
    "fn main(@builtin(global_invocation_id) id : vec3<u32>) {\n"
    "    let x = inputs[id.x];\n"
    "    outputs[id.x] = x * 2654435761u + (x >> 13u) + id.x;\n"
    "}\n";

/* The C twin of the shader's formula. For input 8192 and index 3 the product wraps to 0xEF362000,
   the shift gives 1 and the index adds 3, so the result is 0xEF362004. */
static uint32_t ExpectedOutput(uint32_t input, uint32_t index) {
    return input * 2654435761u + (input >> 13) + index;
}

/* The texture (RGBA8Unorm, 13x7 texels) and the region copied out of it: 11x5 texels from (2, 1),
 * into rows of 256 bytes of which the copy writes the first 44. */
enum {
    kTextureWidth = 13,
    kTextureHeight = 7,
    kRegionX = 2,
    kRegionY = 1,
    /* The region touches the texture's right edge, since 2 + 11 = 13, but leaves out its first and
       last rows, since it covers rows 1 to 5 of 0 to 6. It has to stay inside the texture for the
       copy to be valid. */
    kRegionWidth = 11,
    kRegionHeight = 5,
    /* A copy between a texture and a buffer needs a row pitch that is a multiple of 256, so the 44
       bytes of texels in a row are followed by 212 bytes of padding. */
    kPaddedRowBytes = 256,
    kTexelBytes = 4
};
/* What the copy must leave in the padding: the buffer holds it from its creation. */
static const unsigned char kPaddingByte = 0xA5;

/* Maps `buffer` for reading and returns its bytes, or NULL (a failed check) if it does not map. */
static const unsigned char* MapForReading(WGPUInstance instance,
                                          WGPUBuffer buffer,
                                          size_t size,
                                          const char* what) {
    WGPUBufferMapCallbackInfo info;
    MapRequest mapping;
    int mapped;
    memset(&mapping, 0, sizeof(mapping));
    memset(&info, 0, sizeof(info));
    /* With WaitAnyOnly the callback runs only from a wait on the returned future, so the future
       goes to Await; processing events would not complete it. */
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = OnMapped;
    info.userdata1 = &mapping;
    /* The operands are ordered: `mapping` is looked at only once the wait has succeeded, since
       before that the callback may not have filled it in. */
    mapped = Await(instance, wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, info)) &&
             mapping.done && mapping.status == WGPUMapAsyncStatus_Success;
    Check(mapped, what);
    if (!mapped) {
        return NULL;
    }
    /* The pointer is valid until the buffer is unmapped. The caller compares the bytes first and
       then calls wgpuBufferUnmap. */
    return (const unsigned char*)wgpuBufferGetConstMappedRange(buffer, 0, size);
}

/* Nonzero `mapped` creates the buffer already mapped, so the CPU can fill it without a map request
   or the CopyDst path; the caller then has to unmap it before the GPU may use it. The returned
   reference is the caller's to release. */
static WGPUBuffer MakeBuffer(WGPUDevice device, WGPUBufferUsage usage, uint64_t size, int mapped) {
    WGPUBufferDescriptor descriptor;
    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.label = TextView("buffer");
    descriptor.usage = usage;
    descriptor.size = size;
    descriptor.mappedAtCreation = mapped ? 1 : 0;
    return wgpuDeviceCreateBuffer(device, &descriptor);
}

/* Records the dispatch into `encoder`: `inputs` to `outputs`. Returns whether the pipeline was
 * made. */
static int RecordDispatch(WGPUDevice device,
                          WGPUCommandEncoder encoder,
                          WGPUBuffer inputs,
                          WGPUBuffer outputs) {
    WGPUShaderSourceWGSL source;
    WGPUShaderModuleDescriptor moduleDescriptor;
    WGPUComputePipelineDescriptor pipelineDescriptor;
    WGPUBindGroupEntry entries[2];
    WGPUBindGroupDescriptor groupDescriptor;
    WGPUShaderModule module;
    WGPUComputePipeline pipeline;
    WGPUBindGroupLayout layout;
    WGPUBindGroup group;
    WGPUComputePassEncoder pass;

    memset(&source, 0, sizeof(source));
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = TextView(kComputeWgsl);
    memset(&moduleDescriptor, 0, sizeof(moduleDescriptor));
    /* The WGSL text is passed by chaining: the module descriptor has no code field, and sType
       tells the library which struct it finds in the chain. `source` has to be alive during the
       create call. */
    moduleDescriptor.nextInChain = &source.chain;
    moduleDescriptor.label = TextView("compute");
    module = wgpuDeviceCreateShaderModule(device, &moduleDescriptor);

    memset(&pipelineDescriptor, 0, sizeof(pipelineDescriptor));
    pipelineDescriptor.label = TextView("compute");
    pipelineDescriptor.compute.module = module;
    pipelineDescriptor.compute.entryPoint = TextView("main");
    pipeline = wgpuDeviceCreateComputePipeline(device, &pipelineDescriptor);
    /* The pipeline keeps what it needs of the module, so this function's own reference can go at
       once, before the early return below. */
    wgpuShaderModuleRelease(module);
    Check(pipeline != NULL, "the compute pipeline is made");
    if (pipeline == NULL) {
        return 0;
    }

    /* No layout was set in the pipeline descriptor, so it is derived from the shader. The bind
       group has to be built from this very layout, with bindings 0 and 1 as the shader declares
       them. */
    layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
    memset(entries, 0, sizeof(entries));
    entries[0].binding = 0;
    entries[0].buffer = inputs;
    /* The offset is left at 0, so the whole size means the entire buffer: 1024 bytes, exactly the
       256 u32 values the shader declares. */
    entries[0].size = WGPU_WHOLE_SIZE;
    entries[1].binding = 1;
    entries[1].buffer = outputs;
    entries[1].size = WGPU_WHOLE_SIZE;
    memset(&groupDescriptor, 0, sizeof(groupDescriptor));
    groupDescriptor.label = TextView("compute");
    groupDescriptor.layout = layout;
    groupDescriptor.entryCount = 2;
    groupDescriptor.entries = entries;
    group = wgpuDeviceCreateBindGroup(device, &groupDescriptor);
    wgpuBindGroupLayoutRelease(layout);

    pass = wgpuCommandEncoderBeginComputePass(encoder, NULL);
    wgpuComputePassEncoderSetPipeline(pass, pipeline);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, NULL);
    /* 256 / 64 gives 4 workgroups, whose global ids run from 0 to 255, one for each array element.
       kValueCount has to remain a multiple of kWorkgroupSize, or the division would drop the last
       elements. */
    wgpuComputePassEncoderDispatchWorkgroups(pass, kValueCount / kWorkgroupSize, 1, 1);
    /* The encoder takes no other commands while a pass is open, so the pass has to end before the
       caller records its copies. */
    wgpuComputePassEncoderEnd(pass);
    wgpuComputePassEncoderRelease(pass);
    wgpuBindGroupRelease(group);
    wgpuComputePipelineRelease(pipeline);
    return 1;
}

/* Checks `count` bytes against `expected`, printing the first few that differ. */
static void CheckBytes(const unsigned char* got,
                       const unsigned char* expected,
                       size_t count,
                       const char* what) {
    size_t index;
    int shown = 0;
    int same = 1;
    for (index = 0; index < count; ++index) {
        if (got[index] != expected[index]) {
            same = 0;
            /* Only the first 8 differences are printed, but the loop runs on to the end. The whole
               array counts as a single check, however many bytes differ. */
            if (shown < 8) {
                printf("(%s) %s: byte %u is 0x%02x, expected 0x%02x\n", gBackendName, what,
                       (unsigned)index, got[index], expected[index]);
                ++shown;
            }
        }
    }
    Check(same, what);
}

/* Builds the expected bytes on the CPU first, then records the dispatch and both copies into one
   command buffer, submits it and compares the two readback buffers. It needs an instance with
   timed waits enabled, because the maps go through Await. */
static void RunComputeAndCopy(WGPUInstance instance, WGPUDevice device) {
    static uint32_t inputValues[kValueCount];
    static unsigned char outputBytes[kValueCount * 4];
    static unsigned char texels[kTextureWidth * kTextureHeight * kTexelBytes];
    static unsigned char copyBytes[kPaddedRowBytes * kRegionHeight];
    /* A fixed seed gives the same inputs and texels on each backend and in each run, so a failure
       can be repeated. */
    uint32_t state = 0x5eed1234u;
    uint32_t index;
    unsigned y;
    WGPUQueue queue = wgpuDeviceGetQueue(device);
    WGPUBuffer inputs;
    WGPUBuffer outputs;
    WGPUBuffer outputReadback;
    WGPUBuffer copyReadback;
    WGPUTexture texture;
    WGPUTextureDescriptor textureDescriptor;
    WGPUTexelCopyTextureInfo textureCopy;
    WGPUTexelCopyBufferInfo bufferCopy;
    WGPUTexelCopyBufferLayout dataLayout;
    WGPUExtent3D extent;
    WGPUCommandEncoder encoder;
    WGPUCommandBuffer commands;
    const unsigned char* mapped;
    int dispatched;

    for (index = 0; index < kValueCount; ++index) {
        inputValues[index] = NextInput(&state);
        /* Little-endian, as WebGPU's buffers are on every backend. */
        uint32_t value = ExpectedOutput(inputValues[index], index);
        outputBytes[index * 4 + 0] = (unsigned char)(value & 0xff);
        outputBytes[index * 4 + 1] = (unsigned char)((value >> 8) & 0xff);
        outputBytes[index * 4 + 2] = (unsigned char)((value >> 16) & 0xff);
        outputBytes[index * 4 + 3] = (unsigned char)((value >> 24) & 0xff);
    }
    for (index = 0; index < sizeof(texels); ++index) {
        /* The top byte is taken because the low bits of such a sequence repeat quickly: the lowest
           byte alone would cycle every 256 values. */
        texels[index] = (unsigned char)(NextInput(&state) >> 24);
    }
    memset(copyBytes, kPaddingByte, sizeof(copyBytes));
    for (y = 0; y < kRegionHeight; ++y) {
        /* Offsets count texels row by row in the source and 256-byte rows in the target. For y = 0
           the source starts at (1 * 13 + 2) * 4 = 60; for y = 4 it starts at 268 and the target at
           1024. Bytes 44 to 255 of each row keep the padding value set above. */
        memcpy(copyBytes + y * kPaddedRowBytes,
               texels + ((kRegionY + y) * kTextureWidth + kRegionX) * kTexelBytes,
               kRegionWidth * kTexelBytes);
    }

    inputs = MakeBuffer(device, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst,
                        sizeof(inputValues), 0);
    /* A buffer with MapRead cannot also be Storage, so the shader writes here and the result is
       copied to `outputReadback` for mapping. */
    outputs = MakeBuffer(device, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc,
                         sizeof(outputBytes), 0);
    outputReadback = MakeBuffer(device, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                                sizeof(outputBytes), 0);
    copyReadback =
        MakeBuffer(device, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, sizeof(copyBytes), 1);
    /* The padding's bytes, written before the copy. */
    {
        void* initial = wgpuBufferGetMappedRange(copyReadback, 0, sizeof(copyBytes));
        Check(initial != NULL, "a buffer mapped at creation gives its bytes");
        if (initial != NULL) {
            memset(initial, kPaddingByte, sizeof(copyBytes));
        }
        /* A buffer that is still mapped may not be used in a submit, so the unmap has to come
           before wgpuQueueSubmit. It also makes the padding bytes visible to the GPU. */
        wgpuBufferUnmap(copyReadback);
    }
    wgpuQueueWriteBuffer(queue, inputs, 0, inputValues, sizeof(inputValues));

    memset(&textureDescriptor, 0, sizeof(textureDescriptor));
    textureDescriptor.label = TextView("texture");
    textureDescriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    textureDescriptor.size.width = kTextureWidth;
    textureDescriptor.size.height = kTextureHeight;
    textureDescriptor.size.depthOrArrayLayers = 1;
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    texture = wgpuDeviceCreateTexture(device, &textureDescriptor);

    memset(&textureCopy, 0, sizeof(textureCopy));
    textureCopy.texture = texture;
    textureCopy.aspect = WGPUTextureAspect_All;
    memset(&dataLayout, 0, sizeof(dataLayout));
    /* Rows are packed here, 13 * 4 = 52 bytes each. The 256-byte pitch rule applies to copies
       recorded in an encoder, not to wgpuQueueWriteTexture. */
    dataLayout.bytesPerRow = kTextureWidth * kTexelBytes;
    dataLayout.rowsPerImage = kTextureHeight;
    extent.width = kTextureWidth;
    extent.height = kTextureHeight;
    extent.depthOrArrayLayers = 1;
    wgpuQueueWriteTexture(queue, &textureCopy, texels, sizeof(texels), &dataLayout, &extent);

    encoder = wgpuDeviceCreateCommandEncoder(device, NULL);
    dispatched = RecordDispatch(device, encoder, inputs, outputs);
    /* Recorded after the dispatch in the same encoder, so it copies what the shader wrote. */
    wgpuCommandEncoderCopyBufferToBuffer(encoder, outputs, 0, outputReadback, 0,
                                         sizeof(outputBytes));
    /* `textureCopy` is reused from the upload, where its zeroed origin meant the whole texture
       from (0, 0). `extent` is shrunk below in the same way, so both may change only after the
       upload call. */
    textureCopy.origin.x = kRegionX;
    textureCopy.origin.y = kRegionY;
    memset(&bufferCopy, 0, sizeof(bufferCopy));
    bufferCopy.buffer = copyReadback;
    bufferCopy.layout.bytesPerRow = kPaddedRowBytes;
    bufferCopy.layout.rowsPerImage = kRegionHeight;
    extent.width = kRegionWidth;
    extent.height = kRegionHeight;
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &textureCopy, &bufferCopy, &extent);
    commands = wgpuCommandEncoderFinish(encoder, NULL);
    /* The queue writes made earlier take effect before this submit, so the shader reads the
       uploaded inputs and the copy reads the uploaded texels. */
    wgpuQueueSubmit(queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);

    /* Without a pipeline nothing was dispatched and RecordDispatch has already counted the
       failure, so the outputs are not compared. The texture copy does not depend on the shader and
       is checked regardless. */
    if (dispatched) {
        mapped = MapForReading(instance, outputReadback, sizeof(outputBytes),
                               "the dispatch's outputs map for reading");
        if (mapped != NULL) {
            CheckBytes(mapped, outputBytes, sizeof(outputBytes),
                       "every output is computed from its input and index");
            wgpuBufferUnmap(outputReadback);
        }
    }
    mapped = MapForReading(instance, copyReadback, sizeof(copyBytes),
                           "the texture copy's buffer maps for reading");
    if (mapped != NULL) {
        /* All 1280 bytes are compared, including the 212 bytes of padding after the last row. */
        CheckBytes(mapped, copyBytes, sizeof(copyBytes),
                   "the copied rows hold the region's texels and the padding is untouched");
        wgpuBufferUnmap(copyReadback);
    }

    wgpuTextureRelease(texture);
    wgpuBufferRelease(copyReadback);
    wgpuBufferRelease(outputReadback);
    wgpuBufferRelease(outputs);
    wgpuBufferRelease(inputs);
    wgpuQueueRelease(queue);
}

/* A run on a backend that executes shaders: its adapter (which must be of that backend), a device
 * and the dispatch and copy. */
static void RunOnGpuBackend(const Backend* backend) {
    WGPUInstanceDescriptor instanceDescriptor;
    WGPUInstance instance;
    WGPURequestAdapterOptions options;
    WGPURequestAdapterCallbackInfo adapterInfo;
    AdapterRequest adapter;
    WGPUAdapterInfo info;
    WGPUDeviceDescriptor deviceDescriptor;
    WGPURequestDeviceCallbackInfo deviceInfo;
    DeviceRequest device;
    /* The counter is shared by all runs. Comparing it with its value at the start keeps an error
       on one backend from failing this check for the next. */
    int errorsBefore = gUncapturedErrors;
    char text[512];

    memset(&instanceDescriptor, 0, sizeof(instanceDescriptor));
    /* Waiting on a future with a timeout needs this capability, and the requests below use
       WaitAnyOnly. */
    instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
    instance = wgpuCreateInstance(&instanceDescriptor);
    Check(instance != NULL, "wgpuCreateInstance returns an instance");
    if (instance == NULL) {
        return;
    }

    memset(&options, 0, sizeof(options));
    options.featureLevel = backend->featureLevel;
    options.backendType = backend->type;
    memset(&adapter, 0, sizeof(adapter));
    memset(&adapterInfo, 0, sizeof(adapterInfo));
    adapterInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    adapterInfo.callback = OnAdapter;
    adapterInfo.userdata1 = &adapter;
    Check(Await(instance, wgpuInstanceRequestAdapter(instance, &options, adapterInfo)) &&
              adapter.status == WGPURequestAdapterStatus_Success && adapter.adapter != NULL,
          "the backend gives an adapter");
    if (adapter.adapter == NULL) {
        printf("(%s) no adapter: %s\n", gBackendName, adapter.message);
        wgpuInstanceRelease(instance);
        return;
    }
    memset(&info, 0, sizeof(info));
    Check(wgpuAdapterGetInfo(adapter.adapter, &info) == WGPUStatus_Success &&
              info.backendType == backend->type,
          "the adapter is of the backend asked for");
    /* The view carries a length, while printf's %s needs a terminated string. The copy also has to
       be made before wgpuAdapterInfoFreeMembers frees the text. */
    CopyView(info.device, text, sizeof(text));
    printf("(%s) adapter \"%s\"\n", gBackendName, text);
    wgpuAdapterInfoFreeMembers(info);

    memset(&device, 0, sizeof(device));
    memset(&deviceDescriptor, 0, sizeof(deviceDescriptor));
    deviceDescriptor.label = TextView("device");
    deviceDescriptor.uncapturedErrorCallbackInfo.callback = CountUncapturedError;
    memset(&deviceInfo, 0, sizeof(deviceInfo));
    deviceInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    deviceInfo.callback = OnDevice;
    deviceInfo.userdata1 = &device;
    Check(
        Await(instance, wgpuAdapterRequestDevice(adapter.adapter, &deviceDescriptor, deviceInfo)) &&
            device.status == WGPURequestDeviceStatus_Success && device.device != NULL,
        "the adapter gives a device");
    if (device.device != NULL) {
        RunComputeAndCopy(instance, device.device);
        wgpuDeviceRelease(device.device);
    } else {
        printf("(%s) no device: %s\n", gBackendName, device.message);
    }
    wgpuAdapterRelease(adapter.adapter);
    wgpuInstanceRelease(instance);
    Check(gUncapturedErrors == errorsBefore, "no error on the backend");
}

/* Each argument is run in order, and a repeated name runs again. The exit code is 0 when no check
   failed, 1 when some did and 2 for an unknown backend name. */
int main(int argc, char** argv) {
    int argument;
    if (argc < 2) {
        RunOnNullBackend();
    }
    for (argument = 1; argument < argc; ++argument) {
        const Backend* backend = FindBackend(argv[argument]);
        /* Names are looked up one at a time, so backends before an unknown name have already run;
           the program then stops without printing the totals. */
        if (backend == NULL) {
            printf("usage: %s [null|d3d11|d3d11-compatibility|d3d12|vulkan]...\n", argv[0]);
            return 2;
        }
        gBackendName = backend->name;
        if (backend->type == WGPUBackendType_Null) {
            RunOnNullBackend();
        } else {
            RunOnGpuBackend(backend);
        }
    }
    /* The final check belongs to no single backend, so the name of the last one run is replaced
       first. */
    gBackendName = "all";
    /* Covers the null run as well, which does not compare the counter itself. An uncaptured error
       in a GPU run that reached its end therefore fails two checks, one there and one here. */
    Check(gUncapturedErrors == 0, "no error went uncaptured");
    printf("%d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 ? 0 : 1;
}
