// The Direct3D 12 backend connection: its platform libraries, the debug
// layer, the DXC compiler's objects and version, and the physical device of
// each DXGI adapter.
#ifndef VELT_NATIVE_D3D12_BACKENDD3D12_H_
#define VELT_NATIVE_D3D12_BACKENDD3D12_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <variant>

#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d12/DxcInterfaces.h"
#include "velt/native/d3d12/PlatformFunctionsD3D12.h"

namespace velt::native::d3d12 {

using d3d::ComPtr;

// The DXC compiler's and validator's versions, each major << 32 | minor, so
// that versions compare as integers.
struct DxcVersionInfo {
    uint64_t dxcCompilerVersion = 0;
    uint64_t dxcValidatorVersion = 0;
};

// major << 32 | minor.
constexpr uint64_t MakeDXCVersion(uint32_t major, uint32_t minor) {
    return (uint64_t(major) << 32) | minor;
}

// The status text of a DXC below 1.6: "DXC version too low: dxil.dll required
// version 1.6, actual version <validator>, dxcompiler.dll required version
// 1.6, actual version <compiler>"; empty when both reach 1.6.
std::string DXCVersionTooLowText(const DxcVersionInfo& version);

class Backend final : public d3d::Backend {
  public:
    explicit Backend(InstanceBase* instance);
    ~Backend() override;

    // Loads the platform functions, creates the factory, sets the DXC
    // status, turns on the debug layer by the instance's validation level
    // and starts a graphics-analysis capture when asked. A DXC problem only
    // leaves DXC unusable; a missing required library fails.
    MaybeError Initialize();
    // As Initialize, with functions already made (tests inject their own).
    MaybeError Initialize(std::unique_ptr<PlatformFunctions> functions);

    PlatformFunctions* GetFunctions() const;

    // Create the DXC object on first use ("DXC create compiler", "DXC create
    // library", "DXC create validator"). They take the backend's DXC lock:
    // two devices may require DXC at once.
    MaybeError GetOrCreateDxcCompiler();
    MaybeError GetOrCreateDxcLibrary();
    MaybeError GetOrCreateDxcValidator();
    ComPtr<IDxcCompiler3> GetDxcCompiler();
    ComPtr<IDxcLibrary> GetDxcLibrary();

    // Whether the status holds usable versions.
    bool IsDXCUsable() const;
    // Only while IsDXCUsable.
    DxcVersionInfo GetDxcVersion() const;
    // Usable, and the compiler and validator reach the given versions.
    bool DXCVersionReaches(uint32_t compilerMajor,
                           uint32_t compilerMinor,
                           uint32_t validatorMajor,
                           uint32_t validatorMinor) const;
    // Why DXC is unusable; empty while it is usable.
    std::string GetDXCStatusText() const;

    void SetDXCStatusForTesting(std::variant<DxcVersionInfo, std::string> status) {
        mDxcStatus = std::move(status);
    }

  protected:
    ResultOrError<Ref<PhysicalDeviceBase>> CreatePhysicalDeviceForAdapter(
        ComPtr<IDXGIAdapter> adapter) override;

  private:
    void DetectDXCVersion();
    ResultOrError<DxcVersionInfo> GetDXCVersion();
    void EnableDebugLayer();
    void BeginCaptureAtStartup();

    std::mutex mDxcMutex;
    ComPtr<IDxcLibrary> mDxcLibrary;
    ComPtr<IDxcCompiler3> mDxcCompiler;
    ComPtr<IDxcValidator> mDxcValidator;
    std::variant<DxcVersionInfo, std::string> mDxcStatus = std::string();
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_BACKENDD3D12_H_
