/* What the C programs of the install check share (UseFromC_test.c, InitMacros_test.c): their
 * count of checks, the callbacks of the adapter, device, error and mapping requests, the backends
 * a run may name and a bounded wait. Included once by each program; valid C99 and C++. */
#ifndef VELT_WEBGPU_VELT_USEFROMC_TEST_H_
#define VELT_WEBGPU_VELT_USEFROMC_TEST_H_

#include <webgpu/webgpu.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static int gPassed = 0;
static int gFailed = 0;
/* The backend the checks run on, named in their failure lines. */
static const char* gBackendName = "null";

static void Check(int condition, const char* what) {
    if (condition) {
        ++gPassed;
    } else {
        ++gFailed;
        printf("FAILED (%s): %s\n", gBackendName, what);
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

static WGPUStringView TextView(const char* text) {
    WGPUStringView view;
    view.data = text;
    view.length = WGPU_STRLEN;
    return view;
}

typedef struct AdapterRequest {
    int done;
    WGPURequestAdapterStatus status;
    WGPUAdapter adapter;
    char message[1024];
} AdapterRequest;

static void OnAdapter(WGPURequestAdapterStatus status,
                      WGPUAdapter adapter,
                      WGPUStringView message,
                      void* userdata1,
                      void* userdata2) {
    AdapterRequest* request = (AdapterRequest*)userdata1;
    (void)userdata2;
    request->status = status;
    request->adapter = adapter;
    CopyView(message, request->message, sizeof(request->message));
    request->done = 1;
}

typedef struct DeviceRequest {
    int done;
    WGPURequestDeviceStatus status;
    WGPUDevice device;
    char message[1024];
} DeviceRequest;

static void OnDevice(WGPURequestDeviceStatus status,
                     WGPUDevice device,
                     WGPUStringView message,
                     void* userdata1,
                     void* userdata2) {
    DeviceRequest* request = (DeviceRequest*)userdata1;
    (void)userdata2;
    request->status = status;
    request->device = device;
    CopyView(message, request->message, sizeof(request->message));
    request->done = 1;
}

static int gUncapturedErrors = 0;

static void CountUncapturedError(WGPUDevice const* device,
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
    printf("(%s) uncaptured error: %s\n", gBackendName, text);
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

/* The backends a run may name. Direct3D 11 gives a Core adapter on a runtime of feature level
 * 11.1 (DXVK's); a Compatibility request takes 11.0 too and brings compatibility mode's rules. */
typedef struct Backend {
    const char* name;
    WGPUBackendType type;
    WGPUFeatureLevel featureLevel;
} Backend;

static const Backend kBackends[] = {
    {"null", WGPUBackendType_Null, WGPUFeatureLevel_Core},
    {"d3d11", WGPUBackendType_D3D11, WGPUFeatureLevel_Core},
    {"d3d11-compatibility", WGPUBackendType_D3D11, WGPUFeatureLevel_Compatibility},
    {"d3d12", WGPUBackendType_D3D12, WGPUFeatureLevel_Core},
    {"vulkan", WGPUBackendType_Vulkan, WGPUFeatureLevel_Core},
};

/* The backend of that name, or NULL. */
static const Backend* FindBackend(const char* name) {
    size_t index;
    for (index = 0; index < sizeof(kBackends) / sizeof(kBackends[0]); ++index) {
        if (strcmp(name, kBackends[index].name) == 0) {
            return &kBackends[index];
        }
    }
    return NULL;
}

/* A bound on every wait: a minute, in nanoseconds. */
static const uint64_t kWaitTimeout = (uint64_t)60 * 1000 * 1000 * 1000;

/* Waits for `future`; returns whether it completed in time. */
static int Await(WGPUInstance instance, WGPUFuture future) {
    WGPUFutureWaitInfo info;
    info.future = future;
    info.completed = 0;
    return wgpuInstanceWaitAny(instance, 1, &info, kWaitTimeout) == WGPUWaitStatus_Success &&
           info.completed;
}

#endif /* VELT_WEBGPU_VELT_USEFROMC_TEST_H_ */
