// The instance: the root object of the API. It owns the backend connections,
// the event manager behind every future, the instance toggles, the logging
// callback and the WGSL language features it allows.
#ifndef VELT_NATIVE_INSTANCE_H_
#define VELT_NATIVE_INSTANCE_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ErrorSink.h"
#include "velt/native/EventManager.h"
#include "velt/native/Toggles.h"
#include "webgpu/webgpu.h"

namespace wgpu {
enum class BackendType : uint32_t;
enum class WGSLLanguageFeatureName : uint32_t;
}  // namespace wgpu

namespace lumo::wgsl {
enum class LanguageFeature : uint8_t;
}  // namespace lumo::wgsl

namespace velt::platform {
class Platform;
}  // namespace velt::platform

namespace velt::native {

class AdapterBase;
class BackendConnection;
class CallbackTaskManager;
class DeviceBase;
class PhysicalDeviceBase;
class Surface;

// Number of wgpu::BackendType values, Undefined (0) to OpenGLES (8).
inline constexpr uint32_t kBackendTypeCount = 9;

class InstanceBase final : public ErrorSink,
                           public RefCountedWithExternalCount<RefCounted>,
                           public EventManagerOwner {
  public:
    // Connects one backend for `instance`: the connection, or null when the
    // backend is not available (its start-up errors go to the instance's
    // ConsumeError first).
    using BackendConnector = std::unique_ptr<BackendConnection> (*)(InstanceBase* instance,
                                                                    wgpu::BackendType type);

    // A new instance with one (internal) reference, or the error of its
    // descriptor or of its event manager set-up. A null descriptor counts as
    // a zero-filled one.
    static ResultOrError<Ref<InstanceBase>> Create(const WGPUInstanceDescriptor* descriptor);

    // wgpuInstanceGetWGSLLanguageFeatures: a new array (freed by the
    // free-members entry point) of the allowed features; always Success.
    WGPUStatus APIGetWGSLLanguageFeatures(WGPUSupportedWGSLLanguageFeatures* features) const;
    bool APIHasWGSLLanguageFeature(wgpu::WGSLLanguageFeatureName feature) const;
    // wgpuInstanceCreateSurface (Surface.cc): the new surface, or an error surface after reporting
    // why the descriptor is refused.
    Surface* APICreateSurface(const WGPUSurfaceDescriptor* descriptor);
    void APIProcessEvents();
    // Lists the adapters for `options` and completes a future with the first
    // of them; with none the callback gets Unavailable and
    // "No supported adapters". A null callback is not called.
    WGPUFuture APIRequestAdapter(const WGPURequestAdapterOptions* options,
                                 const WGPURequestAdapterCallbackInfo& callbackInfo);
    WGPUWaitStatus APIWaitAny(size_t count, WGPUFutureWaitInfo* futures, uint64_t timeoutNS);

    // The work of wgpuInstanceProcessEvents; true when more events may still
    // complete.
    bool ProcessEvents();

    // The adapters of every physical device that the asked-for backends
    // discover for `options` (null: Core feature level, all else zero),
    // sorted unless Direct3D 11 or 12 was asked for by name.
    std::vector<Ref<AdapterBase>> ListAdapters(const WGPURequestAdapterOptions* options);
    // The physical devices of the backends `options.backendType` names
    // (Undefined: every backend, in ascending type order). An out-of-range
    // type yields none and one warning per instance.
    std::vector<Ref<PhysicalDeviceBase>> ListPhysicalDevices(
        const WGPURequestAdapterOptions& options);
    // The connection of `type`, connecting it on the first call; null when it
    // did not connect. Each type is attempted at most once per instance.
    BackendConnection* ConnectBackendOnce(wgpu::BackendType type);

    // Writes the error's full message to the logging callback at Error
    // severity; the allowed types are not consulted.
    void ConsumeError(std::unique_ptr<ErrorData> error,
                      InternalErrorType additionalAllowedErrors) override;
    // False when `result` holds no error; otherwise the message goes to the
    // logging callback at Warning severity, once per distinct text for the
    // life of the instance, and the result is true.
    bool WarnOnceIfError(MaybeError result);
    // Calls the logging callback, when one is set.
    void EmitLog(wgpu::LoggingType type, std::string_view message) override;

    EventManager* GetEventManager() { return &mEventManager; }
    platform::Platform* GetPlatform() const { return mPlatform; }
    const std::vector<std::string>& GetLibrarySearchPaths() const { return mLibrarySearchPaths; }
    bool HasBackendValidation() const;
    // 0 full, 1 partial, 2 disabled (the default).
    uint32_t GetBackendValidationLevel() const { return mValidationLevel; }
    bool CaptureAtStartup() const { return mCaptureAtStartup; }
    const ToggleStates& GetTogglesState() const { return mToggleStates; }
    const absl::flat_hash_set<lumo::wgsl::LanguageFeature>& GetCompilerWGSLFeatures() const {
        return mCompilerWGSLFeatures;
    }
    CallbackTaskManager* GetCallbackTaskManager() const { return mCallbackTasks.Get(); }

    // The devices made under this instance, from the end of their set-up
    // until the application drops its last reference; not counted.
    void RegisterDevice(DeviceBase* device);
    void UnregisterDevice(DeviceBase* device);
    bool IsDeviceRegisteredForTesting(DeviceBase* device);

    // Replaces how backends connect, so that tests can stand in for a
    // backend; call before the first adapter request.
    void SetBackendConnectorForTesting(BackendConnector connector);

    // Adds the application's reference (wgpuCreateInstance) and counts the
    // instance among those the application holds: when it releases the last
    // of them, the release returns only once the worker threads have ended.
    void HandToApplication();

  private:
    struct UnpackedDescriptor;

    explicit InstanceBase(const ToggleStates& toggles);
    ~InstanceBase() override;

    MaybeError Initialize(const UnpackedDescriptor& unpacked);
    // ConnectBackendOnce with mConnectionsMutex already held.
    BackendConnection* ConnectBackendOnceLocked(wgpu::BackendType type);
    void BuildWGSLFeatureSets(const WGPUVeltWGSLBlocklist* blocklist);

    void DestroySelf() override;
    void WillDropLastExternalRef() override;

    absl::flat_hash_set<std::string> mEmittedWarnings;
    std::vector<std::string> mLibrarySearchPaths;
    bool mCaptureAtStartup = false;
    // Set by HandToApplication.
    bool mHeldByApplication = false;
    uint32_t mValidationLevel = 2;
    WGPULoggingCallbackInfo mLogCallback = {};
    std::unique_ptr<platform::Platform> mOwnedPlatform;
    platform::Platform* mPlatform = nullptr;
    std::array<std::unique_ptr<BackendConnection>, kBackendTypeCount> mConnections;
    std::bitset<kBackendTypeCount> mConnectionTried;
    BackendConnector mBackendConnector;
    ToggleStates mToggleStates;
    absl::flat_hash_set<WGPUWGSLLanguageFeatureName> mApiWGSLFeatures;
    absl::flat_hash_set<lumo::wgsl::LanguageFeature> mCompilerWGSLFeatures;
    Ref<CallbackTaskManager> mCallbackTasks;
    EventManager mEventManager;

    // Adapter requests may come from several threads at once: one lock
    // serialises connecting and discovering (so each backend connects once
    // and a backend's discovery state needs no lock of its own), another
    // guards the set of warnings already emitted. Neither is held while the
    // logging callback runs for a warning.
    std::mutex mConnectionsMutex;
    std::mutex mWarningsMutex;
    std::mutex mDeviceSetMutex;
    absl::flat_hash_set<DeviceBase*> mDeviceSet;
};

// wgpuCreateInstance: the new instance with one external reference, or null
// after one Error log line holding the error's full message.
WGPUInstance APICreateInstance(const WGPUInstanceDescriptor* descriptor);
// wgpuGetInstanceCapabilities: Error for a chained structure, else timed
// waits supported with at most 64 futures.
WGPUStatus APIGetInstanceCapabilities(WGPUInstanceCapabilities* capabilities);

// The handle of an instance and back.
inline WGPUInstance ToAPI(InstanceBase* instance) {
    return reinterpret_cast<WGPUInstance>(instance);
}
inline InstanceBase* FromAPI(WGPUInstance instance) {
    return reinterpret_cast<InstanceBase*>(instance);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_INSTANCE_H_
