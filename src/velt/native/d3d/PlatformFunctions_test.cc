// Tests of the run-time loading of the Direct3D platform libraries and of the
// Windows build number, on the stage's Windows 10 prefix.
#include "velt/native/d3d/PlatformFunctions.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace velt::native::d3d {
namespace {

// Whether this process runs with d3dcompiler_47.dll disabled (the test
// binary's extra run, WINEDLLOVERRIDES "d3dcompiler_47=d").
bool FXCompilerDisabled() {
    // GetEnvironmentVariableA returns 0 for a variable that is unset, and the size it would need
    // when the buffer is too small. Both count as "not disabled", so the text is searched only
    // when it fits whole in the 1024 bytes.
    char overrides[1024] = {};
    const DWORD length = GetEnvironmentVariableA("WINEDLLOVERRIDES", overrides, sizeof(overrides));
    return length > 0 && length < sizeof(overrides) &&
           std::string(overrides).find("d3dcompiler_47=d") != std::string::npos;
}

// Checks the state before and after a full load. The null and zero checks up front make the later
// ones meaningful: whatever is set afterwards was set by LoadFunctions.
TEST(PlatformFunctionsTest, LoadsEveryEntryPointAndTheBuildNumber) {
    if (FXCompilerDisabled()) {
        GTEST_SKIP() << "d3dcompiler_47.dll is disabled in this run";
    }
    PlatformFunctions functions;
    EXPECT_EQ(functions.BuildNumber(), 0u);
    EXPECT_EQ(functions.CreateDXGIFactory2, nullptr);

    MaybeError result = functions.LoadFunctions();
    // The message after << is evaluated only when the assertion fails, so AcquireError is not
    // called on a success.
    ASSERT_TRUE(result.IsSuccess()) << result.AcquireError()->GetMessage();
    EXPECT_NE(functions.DXGIGetDebugInterface1, nullptr);
    EXPECT_NE(functions.CreateDXGIFactory2, nullptr);
    EXPECT_NE(functions.D3DCompile, nullptr);
    EXPECT_NE(functions.D3DDisassemble, nullptr);
    EXPECT_NE(functions.CompareObjectHandles, nullptr);
    EXPECT_EQ(functions.BuildNumber(), 18362u) << "the stage's Windows 10 prefix";

    // The pointers are the real entry points.
    HANDLE process = GetCurrentProcess();
    EXPECT_TRUE(functions.CompareObjectHandles(process, process));
    IUnknown* factory = nullptr;
    EXPECT_EQ(
        functions.CreateDXGIFactory2(0, __uuidof(IUnknown), reinterpret_cast<void**>(&factory)),
        S_OK);
    ASSERT_NE(factory, nullptr);
    factory->Release();

    // dxgi.dll came from system32.
    HMODULE dxgi = GetModuleHandleA("dxgi.dll");
    // GetModuleHandleA finds a module that is already loaded and takes no reference, so
    // `functions` must still be alive here.
    ASSERT_NE(dxgi, nullptr);
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(dxgi, path, MAX_PATH), 0u);
    char system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    // Windows paths ignore case, hence _stricmp.
    EXPECT_EQ(_stricmp(path, (std::string(system) + "\\dxgi.dll").c_str()), 0) << path;
}

// The counterpart of the skips in the other tests: it needs the run in which the second load step
// fails.
TEST(PlatformFunctionsTest, MissingFXCompilerFailsAfterDXGI) {
    if (!FXCompilerDisabled()) {
        GTEST_SKIP() << "runs with WINEDLLOVERRIDES d3dcompiler_47=d only";
    }
    PlatformFunctions functions;
    MaybeError result = functions.LoadFunctions();
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    // rfind with position 0 can match at the start alone, so this is a "starts with" check.
    EXPECT_EQ(error->GetMessage().rfind("Windows Error: ", 0), 0u) << error->GetMessage();
    EXPECT_STREQ(error->GetBacktrace()[0].function, "LoadFXCompiler");
    // What was found before the failure stays; nothing after it was looked up.
    EXPECT_NE(functions.DXGIGetDebugInterface1, nullptr);
    EXPECT_NE(functions.CreateDXGIFactory2, nullptr);
    EXPECT_EQ(functions.D3DCompile, nullptr);
    EXPECT_EQ(functions.CompareObjectHandles, nullptr);
    EXPECT_EQ(functions.BuildNumber(), 0u);
}

// Replaces HKLM's CurrentBuildNumber for one test and puts the original back.
class BuildNumberValue {
  public:
    // Reads the value in two calls: the first yields its size, the second its bytes. Without a
    // value mHadValue stays false and the destructor deletes instead of restoring.
    BuildNumberValue() {
        EXPECT_EQ(
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, &mKey),
            ERROR_SUCCESS);
        DWORD size = 0;
        if (RegQueryValueExA(mKey, "CurrentBuildNumber", nullptr, &mType, nullptr, &size) ==
            ERROR_SUCCESS) {
            mSaved.resize(size);
            mHadValue = RegQueryValueExA(mKey, "CurrentBuildNumber", nullptr, &mType, mSaved.data(),
                                         &size) == ERROR_SUCCESS;
        }
    }
    // Runs also when an assertion ends the test early, so the registry value does not leak into
    // later tests.
    ~BuildNumberValue() {
        if (mHadValue) {
            RegSetValueExA(mKey, "CurrentBuildNumber", 0, mType, mSaved.data(),
                           static_cast<DWORD>(mSaved.size()));
        } else {
            RegDeleteValueA(mKey, "CurrentBuildNumber");
        }
        RegCloseKey(mKey);
    }

    void Set(DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExA(mKey, "CurrentBuildNumber", 0, type,
                                 static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }

  private:
    HKEY mKey = nullptr;
    DWORD mType = 0;
    bool mHadValue = false;
    std::vector<BYTE> mSaved;
};

// Uses a fresh PlatformFunctions for each reading, because the build number is read during
// LoadFunctions and a changed registry value shows only after a new load.
uint64_t LoadedBuildNumber() {
    PlatformFunctions functions;
    MaybeError result = functions.LoadFunctions();
    EXPECT_TRUE(result.IsSuccess());
    if (result.IsError()) {
        result.AcquireError();
    }
    return functions.BuildNumber();
}

TEST(PlatformFunctionsTest, BuildNumberOnlyFromDecimalText) {
    if (FXCompilerDisabled()) {
        GTEST_SKIP() << "d3dcompiler_47.dll is disabled in this run";
    }
    BuildNumberValue value;
    // A plausible build number in the wrong registry type: the 0 expected below comes from the
    // type, not from the value.
    const DWORD number = 19045;
    value.Set(REG_DWORD, &number, sizeof(number));
    EXPECT_EQ(LoadedBuildNumber(), 0u) << "a REG_DWORD is not read as a number";

    // Conversion stops at the first non-digit.
    value.Set(REG_SZ, "22631.2861", sizeof("22631.2861"));
    EXPECT_EQ(LoadedBuildNumber(), 22631u);

    // A REG_SZ stored without its terminator is read within bounds.
    value.Set(REG_SZ, "19041", 5);
    EXPECT_EQ(LoadedBuildNumber(), 19041u);

    // Zero bytes of data give no digit to convert, which must yield 0 like a missing number.
    value.Set(REG_SZ, "", 0);
    EXPECT_EQ(LoadedBuildNumber(), 0u);
}

}  // namespace
}  // namespace velt::native::d3d
