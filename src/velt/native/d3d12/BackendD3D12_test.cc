// The Direct3D 12 connection under Wine: what it finds of DXC, the debug
// layer it asks for by validation level, DXC versions, and a system without
// d3d12.dll.
#include "velt/native/d3d12/BackendD3D12.h"

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/foundation/SystemUtils.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"

namespace velt::native::d3d12 {
namespace {

// Collects the instance's log lines.
struct LogRecord {
    std::vector<std::string> lines;
};

// The instance keeps only a raw pointer to the record, so the record must outlive it. The lambda
// captures nothing, as it has to convert to a plain C function pointer; the record travels through
// userdata1 instead.
WGPULoggingCallbackInfo RecordLogs(LogRecord* record) {
    WGPULoggingCallbackInfo info = {};
    info.callback = [](WGPULoggingType, WGPUStringView message, void* userdata1, void*) {
        static_cast<LogRecord*>(userdata1)->lines.push_back(ToString(message));
    };
    info.userdata1 = record;
    return info;
}

class BackendD3D12Test : public D3D12Fixture {};

// Wine has no DXC: FXC only, and the adapter still comes.
TEST_F(BackendD3D12Test, ConnectsWithoutDXC) {
    CreateInstance();
    RequestAdapter();
    ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
    Backend* backend = GetBackend();
    ASSERT_NE(backend, nullptr);
    EXPECT_FALSE(backend->IsDXCUsable());
    EXPECT_EQ(backend->GetDXCStatusText(), "DXC binary is not available");
    // Even version 0.0 is not reached, because the status holds a text and no versions to compare.
    EXPECT_FALSE(backend->DXCVersionReaches(0, 0, 0, 0));
}

// vkd3d has no debug layer (D3D12GetDebugInterface gives 0x887A002D): every
// validation level connects all the same, the device has no info queue and
// its ticks find no messages.
TEST_F(BackendD3D12Test, MissingDebugLayerIsIgnoredAtEveryLevel) {
    // Level 0 asks for the debug layer with GPU-based validation, 1 for the layer alone, and 2
    // returns before D3D12GetDebugInterface is called.
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        velt.validationLevel = level;
        CreateInstance(&velt.chain);
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        RequestDevice();
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
        ComPtr<ID3D12InfoQueue> infoQueue;
        EXPECT_TRUE(FAILED(
            GetDevice()->GetD3D12Device()->QueryInterface(__uuidof(ID3D12InfoQueue), &infoQueue)));
        Procs().queueSubmit(Procs().deviceGetQueue(mDevice), 0, nullptr);
        Procs().queueRelease(Procs().deviceGetQueue(mDevice));
        Procs().deviceTick(mDevice);
        // Each round needs a fresh instance, so the fixture is torn down by hand. gtest calls
        // TearDown once more after the body, and the handles are cleared so that it does not meet
        // those of the last round.
        TearDown();
        mDevice = nullptr;
        mAdapter = nullptr;
        mInstance = nullptr;
    }
}

// The initializers give the compiler version first and the validator second, while the text names
// dxil.dll, the validator, first. The mixed case below would catch a swap that equal versions
// hide.
TEST(DXCVersionTextTest, TooLowNamesDxilFirst) {
    EXPECT_EQ(DXCVersionTooLowText({MakeDXCVersion(1, 5), MakeDXCVersion(1, 5)}),
              "DXC version too low: dxil.dll required version 1.6, actual version 1.5, "
              "dxcompiler.dll required version 1.6, actual version 1.5");
    // Validator 1.4 and compiler 1.7: each number goes to its library.
    EXPECT_EQ(DXCVersionTooLowText({MakeDXCVersion(1, 7), MakeDXCVersion(1, 4)}),
              "DXC version too low: dxil.dll required version 1.6, actual version 1.4, "
              "dxcompiler.dll required version 1.6, actual version 1.7");
    // The minimum itself is enough, and an empty string means no complaint.
    EXPECT_EQ(DXCVersionTooLowText({MakeDXCVersion(1, 6), MakeDXCVersion(1, 6)}), "");
    // Minor numbers compare as numbers: 1.10 is newer than 1.6.
    EXPECT_EQ(DXCVersionTooLowText({MakeDXCVersion(1, 10), MakeDXCVersion(2, 0)}), "");
}

// The version pair lists the compiler before the validator, and the four minimums follow the
// argument order of DXCVersionReaches.
struct VersionReachCase {
    const char* name;
    DxcVersionInfo version;
    uint32_t compilerMajor, compilerMinor, validatorMajor, validatorMinor;
    bool expected;
};

class DXCVersionReachesTest : public testing::TestWithParam<VersionReachCase> {};

TEST_P(DXCVersionReachesTest, ComparesBothVersions) {
    const VersionReachCase& c = GetParam();
    // Without an instance and without Initialize no library is loaded; the comparison needs
    // nothing but the status set on the next line.
    Backend backend(nullptr);
    backend.SetDXCStatusForTesting(c.version);
    // Holds for the 1.5 cases too: the 1.6 minimum is applied in Initialize, while IsDXCUsable
    // only asks whether versions are stored.
    EXPECT_TRUE(backend.IsDXCUsable());
    EXPECT_EQ(backend.DXCVersionReaches(c.compilerMajor, c.compilerMinor, c.validatorMajor,
                                        c.validatorMinor),
              c.expected);
}

// In MajorBeatsMinor, 2.0 packs to 0x200000000 and so exceeds 1.9 at 0x100000009, although its
// minor number is smaller. The two Low cases each lower one side, which shows that both sides are
// checked. Case names become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    ,
    DXCVersionReachesTest,
    testing::ValuesIn(std::vector<VersionReachCase>{
        {"Equal", {MakeDXCVersion(1, 6), MakeDXCVersion(1, 6)}, 1, 6, 1, 6, true},
        {"CompilerLow", {MakeDXCVersion(1, 5), MakeDXCVersion(1, 6)}, 1, 6, 1, 6, false},
        {"ValidatorLow", {MakeDXCVersion(1, 6), MakeDXCVersion(1, 5)}, 1, 6, 1, 6, false},
        {"MajorBeatsMinor", {MakeDXCVersion(2, 0), MakeDXCVersion(2, 0)}, 1, 9, 1, 9, true},
        {"MinorTen", {MakeDXCVersion(1, 10), MakeDXCVersion(1, 10)}, 1, 6, 1, 6, true},
    }),
    [](const testing::TestParamInfo<VersionReachCase>& info) { return info.param.name; });

// The fake DXC (copied as dxil.dll and dxcompiler.dll into a folder given as
// the SDK folder) reports the version VELT_FAKE_DXC_VERSION names.
class BackendD3D12DXCTest : public testing::Test {
  protected:
    void SetUp() override {
        OptionalString executableDir = GetExecutableDirectory();
        ASSERT_TRUE(executableDir.isPresent);
        // The process id keeps test processes that run at the same time out of each other's
        // folder. A folder left behind under a reused id is handled by overwrite_existing below.
        mFolder = std::filesystem::temp_directory_path() /
                  ("velt-backend-dxc-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(mFolder);
        // One binary serves under both names, so the compiler and the validator report the same
        // version in these tests.
        for (const char* name : {"dxil.dll", "dxcompiler.dll"}) {
            std::filesystem::copy_file(
                std::filesystem::path(executableDir.value) / "velt_fake_dxc.dll", mFolder / name,
                std::filesystem::copy_options::overwrite_existing);
        }
    }
    void TearDown() override {
        // A null value deletes the variable, so it does not carry over into later tests of this
        // process.
        SetEnvironmentVariableA("VELT_FAKE_DXC_VERSION", nullptr);
        // With an error_code, remove_all does not throw when a file cannot be deleted, for example
        // a DLL that is still loaded.
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    // Sets the version before the libraries are loaded and before Initialize asks for it. The
    // backend gets no instance, so there is no log, debug layer or capture, and DXC detection is
    // what remains to test.
    std::unique_ptr<Backend> Connect(const char* version) {
        SetEnvironmentVariableA("VELT_FAKE_DXC_VERSION", version);
        auto functions = std::make_unique<PlatformFunctions>();
        EXPECT_FALSE(functions->LoadFunctions(mFolder.string() + "\\").IsError());
        EXPECT_TRUE(functions->HasDXC());
        auto backend = std::make_unique<Backend>(nullptr);
        // Expected to succeed for 1.5 as well, since a DXC that is too old changes only the
        // status.
        EXPECT_FALSE(backend->Initialize(std::move(functions)).IsError());
        return backend;
    }

    std::filesystem::path mFolder;
};

TEST_F(BackendD3D12DXCTest, VersionBelowOneSixIsUnusable) {
    std::unique_ptr<Backend> backend = Connect("1.5");
    EXPECT_FALSE(backend->IsDXCUsable());
    EXPECT_EQ(backend->GetDXCStatusText(),
              "DXC version too low: dxil.dll required version 1.6, actual version 1.5, "
              "dxcompiler.dll required version 1.6, actual version 1.5");
}

TEST_F(BackendD3D12DXCTest, VersionOneSixIsUsable) {
    std::unique_ptr<Backend> backend = Connect("1.6");
    // Has to be an ASSERT: GetDxcVersion below may be called only while versions are stored.
    ASSERT_TRUE(backend->IsDXCUsable()) << backend->GetDXCStatusText();
    EXPECT_EQ(backend->GetDxcVersion().dxcCompilerVersion, MakeDXCVersion(1, 6));
    EXPECT_EQ(backend->GetDxcVersion().dxcValidatorVersion, MakeDXCVersion(1, 6));
    EXPECT_TRUE(backend->DXCVersionReaches(1, 6, 1, 6));
    // The validator is new enough here, but the compiler at 1.6 misses 1.7, and one shortfall is
    // enough.
    EXPECT_FALSE(backend->DXCVersionReaches(1, 7, 1, 6));
    // The version query made the compiler and validator; the library comes
    // on request, once.
    EXPECT_NE(backend->GetDxcCompiler(), nullptr);
    EXPECT_EQ(backend->GetDxcLibrary(), nullptr);
    ASSERT_FALSE(backend->GetOrCreateDxcLibrary().IsError());
    ComPtr<IDxcLibrary> library = backend->GetDxcLibrary();
    ASSERT_NE(library, nullptr);
    // The second call must succeed without creating anything. `library` keeps the first object
    // alive, so a newly made one could not have the same address and the comparison below would
    // notice it.
    ASSERT_FALSE(backend->GetOrCreateDxcLibrary().IsError());
    EXPECT_EQ(backend->GetDxcLibrary().Get(), library.Get());
}

// Runs in processes of their own with d3d12.dll or d3d11.dll disabled
// (WINEDLLOVERRIDES "d3d12=", "d3d11="): either is required, d3d11 for
// D3D11On12CreateDevice. Skipped where both load.
TEST(BackendD3D12MissingRuntimeTest, NoRequiredLibraryNoBackend) {
    // Probes the system directory only, so a copy beside the test program does not count.
    HMODULE d3d12 = LoadLibraryExW(L"d3d12.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE d3d11 = LoadLibraryExW(L"d3d11.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const bool both = d3d12 != nullptr && d3d11 != nullptr;
    // The probe's references are given back so that it does not itself keep either library loaded
    // during the connection attempt.
    for (HMODULE module : {d3d12, d3d11}) {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    if (both) {
        GTEST_SKIP() << "d3d12.dll and d3d11.dll load here; the runs with WINEDLLOVERRIDES "
                        "d3d12= and d3d11= check this.";
    }
    // Declared before the instance and still alive at its release, as the callback writes into it.
    LogRecord logs;
    WGPUVeltInstanceDescriptor velt = {};
    velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
    velt.logCallback = RecordLogs(&logs);
    WGPUInstanceDescriptor descriptor = {};
    descriptor.nextInChain = &velt.chain;
    WGPUInstance instance = Procs().createInstance(&descriptor);
    ASSERT_NE(instance, nullptr);
    // Initialize fails when a required library is missing, and Connect turns that into a null
    // backend after reporting the error to the instance.
    EXPECT_EQ(FromAPI(instance)->ConnectBackendOnce(wgpu::BackendType::D3D12), nullptr);
    // The failure must be logged exactly once. As an ASSERT it also guards the access to the first
    // line below.
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_NE(logs.lines[0].find("Windows Error: "), std::string::npos) << logs.lines[0];
    Procs().instanceRelease(instance);
}

}  // namespace
}  // namespace velt::native::d3d12
