/* A C99 program that uses Velt the way an application does: compiled against the installed
 * webgpu/webgpu.h and linked with the installed webgpu_velt library only. On the null backend it
 * gets an adapter, a device and its queue, writes a buffer through the queue, maps it for reading
 * and compares the bytes, captures a validation error in an error scope and releases everything.
 * Prints one line per failed check and, last, "N passed, N failed"; exits 0 when all pass. */
#include <webgpu/webgpu.h>

#include <stdio.h>
#include <string.h>

static int gPassed = 0;
static int gFailed = 0;

static void Check(int condition, const char* what) {
    if (condition) {
        ++gPassed;
    } else {
        ++gFailed;
        printf("FAILED: %s\n", what);
    }
}

/* Copies a string view into `out` (truncating), so messages compare with strcmp. */
static void CopyView(WGPUStringView view, char* out, size_t size) {
    size_t length = 0;
    if (view.data != NULL) {
        length = view.length == WGPU_STRLEN ? strlen(view.data) : view.length;
    }
    if (length > size - 1) {
        length = size - 1;
    }
    if (length > 0) {
        memcpy(out, view.data, length);
    }
    out[length] = '\0';
}

static WGPUStringView View(const char* text) {
    WGPUStringView view;
    view.data = text;
    view.length = WGPU_STRLEN;
    return view;
}

/* Calls wgpuInstanceProcessEvents until *done is set, at most a bounded number of times. */
static void ProcessUntil(WGPUInstance instance, const int* done) {
    int round;
    for (round = 0; round < 1000 && !*done; ++round) {
        wgpuInstanceProcessEvents(instance);
    }
}

typedef struct AdapterRequest {
    int done;
    WGPURequestAdapterStatus status;
    WGPUAdapter adapter;
} AdapterRequest;

static void OnAdapter(WGPURequestAdapterStatus status,
                      WGPUAdapter adapter,
                      WGPUStringView message,
                      void* userdata1,
                      void* userdata2) {
    AdapterRequest* request = (AdapterRequest*)userdata1;
    (void)message;
    (void)userdata2;
    request->status = status;
    request->adapter = adapter;
    request->done = 1;
}

typedef struct DeviceRequest {
    int done;
    WGPURequestDeviceStatus status;
    WGPUDevice device;
} DeviceRequest;

static void OnDevice(WGPURequestDeviceStatus status,
                     WGPUDevice device,
                     WGPUStringView message,
                     void* userdata1,
                     void* userdata2) {
    DeviceRequest* request = (DeviceRequest*)userdata1;
    (void)message;
    (void)userdata2;
    request->status = status;
    request->device = device;
    request->done = 1;
}

static int gUncapturedErrors = 0;

static void OnUncapturedError(WGPUDevice const* device,
                              WGPUErrorType type,
                              WGPUStringView message,
                              void* userdata1,
                              void* userdata2) {
    char text[1024];
    (void)device;
    (void)type;
    (void)userdata1;
    (void)userdata2;
    CopyView(message, text, sizeof(text));
    printf("uncaptured error: %s\n", text);
    ++gUncapturedErrors;
}

typedef struct MapRequest {
    int done;
    WGPUMapAsyncStatus status;
} MapRequest;

static void OnMapped(WGPUMapAsyncStatus status,
                     WGPUStringView message,
                     void* userdata1,
                     void* userdata2) {
    MapRequest* request = (MapRequest*)userdata1;
    (void)message;
    (void)userdata2;
    request->status = status;
    request->done = 1;
}

typedef struct PoppedScope {
    int done;
    WGPUPopErrorScopeStatus status;
    WGPUErrorType type;
    char message[1024];
} PoppedScope;

static void OnPopped(WGPUPopErrorScopeStatus status,
                     WGPUErrorType type,
                     WGPUStringView message,
                     void* userdata1,
                     void* userdata2) {
    PoppedScope* scope = (PoppedScope*)userdata1;
    (void)userdata2;
    scope->status = status;
    scope->type = type;
    CopyView(message, scope->message, sizeof(scope->message));
    scope->done = 1;
}

static const char kInvalidUsageMessage[] =
    "Buffer usages (BufferUsage::(MapRead|Uniform)) is invalid. If a buffer usage contains "
    "BufferUsage::MapRead the only other allowed usage is BufferUsage::CopyDst.\n"
    " - While calling [Device \"device\"].CreateBuffer([BufferDescriptor \"invalid\"]).\n";

static void UseBuffer(WGPUInstance instance, WGPUDevice device, WGPUQueue queue) {
    static const unsigned char kBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    WGPUBufferDescriptor descriptor;
    WGPUBufferMapCallbackInfo mapInfo;
    MapRequest map;
    WGPUBuffer buffer;
    const void* mapped;

    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.label = View("readback");
    descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    descriptor.size = sizeof(kBytes);
    buffer = wgpuDeviceCreateBuffer(device, &descriptor);
    Check(buffer != NULL, "wgpuDeviceCreateBuffer returns a buffer");
    if (buffer == NULL) {
        return;
    }
    Check(wgpuBufferGetSize(buffer) == sizeof(kBytes), "the buffer has the size asked for");
    wgpuQueueWriteBuffer(queue, buffer, 0, kBytes, sizeof(kBytes));

    memset(&map, 0, sizeof(map));
    memset(&mapInfo, 0, sizeof(mapInfo));
    mapInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    mapInfo.callback = OnMapped;
    mapInfo.userdata1 = &map;
    wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, sizeof(kBytes), mapInfo);
    ProcessUntil(instance, &map.done);
    Check(map.done && map.status == WGPUMapAsyncStatus_Success, "the buffer maps for reading");
    if (map.done && map.status == WGPUMapAsyncStatus_Success) {
        mapped = wgpuBufferGetConstMappedRange(buffer, 0, sizeof(kBytes));
        Check(mapped != NULL, "wgpuBufferGetConstMappedRange gives the mapped bytes");
        Check(mapped != NULL && memcmp(mapped, kBytes, sizeof(kBytes)) == 0,
              "the mapped bytes are those written with wgpuQueueWriteBuffer");
        wgpuBufferUnmap(buffer);
    }
    wgpuBufferRelease(buffer);
}

static void CaptureValidationError(WGPUInstance instance, WGPUDevice device) {
    WGPUBufferDescriptor descriptor;
    WGPUPopErrorScopeCallbackInfo popInfo;
    PoppedScope scope;
    WGPUBuffer buffer;

    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.label = View("invalid");
    descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_Uniform;
    descriptor.size = 16;
    buffer = wgpuDeviceCreateBuffer(device, &descriptor);
    Check(buffer != NULL, "an invalid buffer descriptor still gives a buffer object");

    memset(&scope, 0, sizeof(scope));
    memset(&popInfo, 0, sizeof(popInfo));
    popInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    popInfo.callback = OnPopped;
    popInfo.userdata1 = &scope;
    wgpuDevicePopErrorScope(device, popInfo);
    ProcessUntil(instance, &scope.done);
    Check(scope.done && scope.status == WGPUPopErrorScopeStatus_Success, "the error scope pops");
    Check(scope.type == WGPUErrorType_Validation, "the scope captured a validation error");
    Check(strcmp(scope.message, kInvalidUsageMessage) == 0, "the captured message is exact");
    if (strcmp(scope.message, kInvalidUsageMessage) != 0) {
        printf("captured: \"%s\"\n", scope.message);
    }
    if (buffer != NULL) {
        wgpuBufferRelease(buffer);
    }
}

int main(void) {
    WGPUInstance instance;
    WGPURequestAdapterOptions options;
    WGPURequestAdapterCallbackInfo adapterInfo;
    AdapterRequest adapter;
    WGPUDeviceDescriptor deviceDescriptor;
    WGPURequestDeviceCallbackInfo deviceInfo;
    DeviceRequest device;
    WGPUQueue queue;

    instance = wgpuCreateInstance(NULL);
    Check(instance != NULL, "wgpuCreateInstance returns an instance");
    if (instance == NULL) {
        printf("%d passed, %d failed\n", gPassed, gFailed);
        return 1;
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

    memset(&device, 0, sizeof(device));
    if (adapter.adapter != NULL) {
        memset(&deviceDescriptor, 0, sizeof(deviceDescriptor));
        deviceDescriptor.label = View("device");
        deviceDescriptor.uncapturedErrorCallbackInfo.callback = OnUncapturedError;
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
    wgpuInstanceProcessEvents(instance);
    wgpuInstanceRelease(instance);

    Check(gUncapturedErrors == 0, "no error went uncaptured");
    printf("%d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 ? 0 : 1;
}
