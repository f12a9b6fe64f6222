// The Direct3D 12 backend connection.
#include "velt/native/d3d12/BackendD3D12.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "velt/native/Error.h"
#include "velt/native/Instance.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/D3D12Connect.h"
#include "velt/native/d3d12/PhysicalDeviceD3D12.h"

namespace velt::native::d3d12 {

namespace {

// Brings up the D3D12 connection and settles during initialization whether DXC can be used.
// Connect makes a Backend, whose Initialize hands the platform functions to the shared d3d base,
// sets mDxcStatus, and then turns on the debug layer and the startup capture. mDxcStatus holds
// either a pair of versions, meaning DXC is usable, or a text; the status queries read nothing
// else. The DXC objects are created on demand under mDxcMutex, and the version check already makes
// the validator and the compiler.
constexpr uint32_t kValidationLevelFull = 0;
// Also stands in for the level when there is no instance. A level that is neither constant, such
// as 1, gives the debug layer without GPU-based validation.
constexpr uint32_t kValidationLevelDisabled = 2;

// The graphics-analysis interface of DXGI's debug interfaces (PIX capture);
// no mingw-w64 header declares it.
// {9F251514-9D4D-4902-9D60-18988AB7D4B5}
constexpr IID kIIDDXGraphicsAnalysis = {0x9f251514,
                                        0x9d4d,
                                        0x4902,
                                        {0x9d, 0x60, 0x18, 0x98, 0x8a, 0xb7, 0xd4, 0xb5}};
// Calls go through the COM vtable, so the two methods must keep this order directly after
// IUnknown's three.
struct IDXGraphicsAnalysis : public IUnknown {
    virtual void STDMETHODCALLTYPE BeginCapture() = 0;
    virtual void STDMETHODCALLTYPE EndCapture() = 0;
};

// Creates `clsid`'s object into `object` unless it exists.
template <typename T>
MaybeError CreateDxcObjectOnce(const PlatformFunctions& functions,
                               REFCLSID clsid,
                               REFIID iid,
                               ComPtr<T>& object,
                               const char* context) {
    // The null test and the store below are not atomic, so callers hold mDxcMutex. A failed
    // creation that leaves the pointer null is tried again on the next call.
    if (object != nullptr) {
        return {};
    }
    if (functions.DxcCreateInstance == nullptr) {
        return VELT_INTERNAL_ERROR("%s: DXC is not loaded.", context);
    }
    return d3d::CheckHRESULTImpl(
        functions.DxcCreateInstance(clsid, iid,
                                    reinterpret_cast<void**>(object.ReleaseAndGetAddressOf())),
        context);
}

// IDxcVersionInfo of `object`, as major << 32 | minor.
ResultOrError<uint64_t> QueryDXCVersion(IUnknown* object, const char* queryContext) {
    ComPtr<IDxcVersionInfo> versionInfo;
    VELT_TRY(d3d::CheckHRESULTImpl(
        object->QueryInterface(kIIDDxcVersionInfo,
                               reinterpret_cast<void**>(versionInfo.GetAddressOf())),
        queryContext));
    UINT32 major = 0;
    UINT32 minor = 0;
    VELT_TRY(d3d::CheckHRESULTImpl(versionInfo->GetVersion(&major, &minor),
                                   "IDxcVersionInfo::GetVersion"));
    // Version 1.6 packs to 0x0000000100000006, so the major number decides first and the minor
    // only breaks ties.
    return MakeDXCVersion(major, minor);
}

}  // namespace

std::string DXCVersionTooLowText(const DxcVersionInfo& version) {
    // Both libraries must reach the minimum: compiler 1.7 with validator 1.4 still gives the text,
    // which then names both versions.
    const uint64_t required = MakeDXCVersion(1, 6);
    if (version.dxcCompilerVersion >= required && version.dxcValidatorVersion >= required) {
        return "";
    }
    // The shift brings out the major number and the cast to 32 bits keeps the minor. The
    // validator's pair is passed first because the text starts with dxil.dll.
    return absl::StrFormat(
        "DXC version too low: dxil.dll required version 1.6, actual version %u.%u, "
        "dxcompiler.dll required version 1.6, actual version %u.%u",
        uint32_t(version.dxcValidatorVersion >> 32), uint32_t(version.dxcValidatorVersion),
        uint32_t(version.dxcCompilerVersion >> 32), uint32_t(version.dxcCompilerVersion));
}

// A failed Initialize is reported to the instance and the half-built backend is destroyed on
// return, so the caller gets either an initialized backend or null.
std::unique_ptr<BackendConnection> Connect(InstanceBase* instance) {
    auto backend = std::make_unique<Backend>(instance);
    if (instance->ReportIfError(backend->Initialize())) {
        return nullptr;
    }
    return backend;
}

Backend::Backend(InstanceBase* instance) : d3d::Backend(instance, wgpu::BackendType::D3D12) {}

// The DXC objects go before the base releases the factory and unloads the
// libraries they live in.
Backend::~Backend() {
    mDxcValidator.Reset();
    mDxcCompiler.Reset();
    mDxcLibrary.Reset();
}

// The downcast holds because Initialize accepts only this namespace's PlatformFunctions and passes
// exactly that object to the base.
PlatformFunctions* Backend::GetFunctions() const {
    return static_cast<PlatformFunctions*>(GetPlatformFunctions());
}

MaybeError Backend::Initialize() {
    auto functions = std::make_unique<PlatformFunctions>();
    VELT_TRY(functions->LoadFunctions());
    return Initialize(std::move(functions));
}

MaybeError Backend::Initialize(std::unique_ptr<PlatformFunctions> functions) {
    // Has to come first: the functions are moved into the base here, and GetFunctions below reads
    // them back from it.
    VELT_TRY(d3d::Backend::Initialize(std::move(functions)));

    if (!GetFunctions()->HasDXC()) {
        mDxcStatus = std::string("DXC binary is not available");
    } else {
        DetectDXCVersion();
        // A failed detection has already stored its message, so get_if gives null and that message
        // stays. Detected versions such as 1.5 are replaced by the text, which makes IsDXCUsable
        // false.
        if (const auto* version = std::get_if<DxcVersionInfo>(&mDxcStatus)) {
            std::string tooLow = DXCVersionTooLowText(*version);
            if (!tooLow.empty()) {
                // `version` points into mDxcStatus, and this assignment destroys what it points
                // to. The text is therefore built beforehand, and `version` must not be read
                // afterwards.
                mDxcStatus = std::move(tooLow);
            }
        }
    }

    // Enabling the debug layer once a D3D12 device exists makes the runtime remove that device, so
    // this belongs to initialization.
    EnableDebugLayer();
    BeginCaptureAtStartup();
    return {};
}

void Backend::EnableDebugLayer() {
    InstanceBase* instance = GetInstance();
    const uint32_t level =
        instance != nullptr ? instance->GetBackendValidationLevel() : kValidationLevelDisabled;
    if (level == kValidationLevelDisabled || GetFunctions()->D3D12GetDebugInterface == nullptr) {
        return;
    }
    // Without the SDK layers (and under runtimes that have none) the call
    // fails; the backend then runs without them.
    ComPtr<ID3D12Debug3> debug;
    if (FAILED(GetFunctions()->D3D12GetDebugInterface(__uuidof(ID3D12Debug3), &debug))) {
        return;
    }
    debug->EnableDebugLayer();
    if (level == kValidationLevelFull) {
        debug->SetEnableGPUBasedValidation(TRUE);
    }
}

void Backend::BeginCaptureAtStartup() {
    InstanceBase* instance = GetInstance();
    if (instance == nullptr || !instance->CaptureAtStartup() ||
        GetFunctions()->DXGIGetDebugInterface1 == nullptr) {
        return;
    }
    ComPtr<IDXGraphicsAnalysis> analysis;
    // DXGI gives out this interface only while a capture tool is attached; otherwise the call
    // fails and startup goes on without a capture.
    if (SUCCEEDED(GetFunctions()->DXGIGetDebugInterface1(
            0, kIIDDXGraphicsAnalysis, reinterpret_cast<void**>(analysis.GetAddressOf())))) {
        analysis->BeginCapture();
    }
}

void Backend::DetectDXCVersion() {
    ResultOrError<DxcVersionInfo> version = GetDXCVersion();
    if (version.IsError()) {
        // The same text goes to the log and into the status, so GetDXCStatusText later repeats
        // what was logged. Nothing is returned, which keeps a DXC failure from failing Initialize.
        std::string message = version.AcquireError()->FormatFullMessage();
        if (GetInstance() != nullptr) {
            GetInstance()->EmitLog(wgpu::LoggingType::Error, message);
        }
        mDxcStatus = std::move(message);
        return;
    }
    mDxcStatus = version.AcquireSuccess();
}

ResultOrError<DxcVersionInfo> Backend::GetDXCVersion() {
    // Both objects must exist before the queries below dereference them. The first step that fails
    // ends the detection with its own error.
    VELT_TRY(GetOrCreateDxcValidator());
    VELT_TRY(GetOrCreateDxcCompiler());
    DxcVersionInfo version;
    VELT_TRY_ASSIGN(version.dxcCompilerVersion,
                    QueryDXCVersion(mDxcCompiler.Get(),
                                    "D3D12 QueryInterface IDxcCompiler3 to IDxcVersionInfo"));
    VELT_TRY_ASSIGN(version.dxcValidatorVersion,
                    QueryDXCVersion(mDxcValidator.Get(),
                                    "D3D12 QueryInterface IDxcValidator to IDxcVersionInfo"));
    return version;
}

MaybeError Backend::GetOrCreateDxcCompiler() {
    std::lock_guard<std::mutex> lock(mDxcMutex);
    // The lock spans both the null test and the creation, so two threads arriving together still
    // make one compiler.
    return CreateDxcObjectOnce(*GetFunctions(), kCLSIDDxcCompiler, kIIDDxcCompiler3, mDxcCompiler,
                               "DXC create compiler");
}

MaybeError Backend::GetOrCreateDxcLibrary() {
    std::lock_guard<std::mutex> lock(mDxcMutex);
    return CreateDxcObjectOnce(*GetFunctions(), kCLSIDDxcLibrary, kIIDDxcLibrary, mDxcLibrary,
                               "DXC create library");
}

MaybeError Backend::GetOrCreateDxcValidator() {
    std::lock_guard<std::mutex> lock(mDxcMutex);
    return CreateDxcObjectOnce(*GetFunctions(), kCLSIDDxcValidator, kIIDDxcValidator, mDxcValidator,
                               "DXC create validator");
}

ComPtr<IDxcCompiler3> Backend::GetDxcCompiler() {
    std::lock_guard<std::mutex> lock(mDxcMutex);
    // The copy holds its own reference and is null until a creation has succeeded. Callers must
    // drop it before the backend goes, since the base then unloads the library behind it.
    return mDxcCompiler;
}

ComPtr<IDxcLibrary> Backend::GetDxcLibrary() {
    std::lock_guard<std::mutex> lock(mDxcMutex);
    return mDxcLibrary;
}

bool Backend::IsDXCUsable() const {
    // False before Initialize too, because the status starts as an empty string.
    return std::holds_alternative<DxcVersionInfo>(mDxcStatus);
}

DxcVersionInfo Backend::GetDxcVersion() const {
    // With a text in the status, std::get throws std::bad_variant_access, hence the precondition.
    return std::get<DxcVersionInfo>(mDxcStatus);
}

bool Backend::DXCVersionReaches(uint32_t compilerMajor,
                                uint32_t compilerMinor,
                                uint32_t validatorMajor,
                                uint32_t validatorMinor) const {
    // Null while the status is a text, so even a request for 0.0 is then refused.
    const auto* version = std::get_if<DxcVersionInfo>(&mDxcStatus);
    return version != nullptr &&
           version->dxcCompilerVersion >= MakeDXCVersion(compilerMajor, compilerMinor) &&
           version->dxcValidatorVersion >= MakeDXCVersion(validatorMajor, validatorMinor);
}

std::string Backend::GetDXCStatusText() const {
    const auto* text = std::get_if<std::string>(&mDxcStatus);
    // An empty result also occurs before Initialize, so IsDXCUsable is the test for usability, not
    // this text.
    return text != nullptr ? *text : std::string();
}

ResultOrError<Ref<PhysicalDeviceBase>> Backend::CreatePhysicalDeviceForAdapter(
    ComPtr<IDXGIAdapter> adapter) {
    ComPtr<IDXGIAdapter3> adapter3;
    // The physical device needs IDXGIAdapter3, which came with DXGI 1.4; an adapter without it
    // ends here with an error.
    VELT_TRY(d3d::CheckHRESULTImpl(adapter.As(&adapter3), "DXGIAdapter retrieval"));
    // AcquireRef takes over the reference that `new` starts with, so an early return from the
    // failed Initialize below frees the device.
    Ref<PhysicalDevice> physicalDevice = AcquireRef(new PhysicalDevice(this, std::move(adapter3)));
    VELT_TRY(physicalDevice->Initialize());
    return Ref<PhysicalDeviceBase>(std::move(physicalDevice));
}

}  // namespace velt::native::d3d12
