// Tests of SharedLibrary on Windows: the two search orders and the error texts.
#include <windows.h>

#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "velt/foundation/SharedLibrary.h"

namespace velt {
namespace {

// Built beside the test executable, and found nowhere else.
constexpr char kBesideModule[] = "velt_test_module.dll";
constexpr wchar_t kBesideModuleWide[] = L"velt_test_module.dll";

TEST(SharedLibraryWindowsTest, MissingModuleIsError126) {
    SharedLibrary library;
    std::string error;
    EXPECT_FALSE(library.Open("velt_no_such_module.dll", &error));
    EXPECT_EQ(error, "Windows Error: 126");  // ERROR_MOD_NOT_FOUND
    EXPECT_FALSE(library.Valid());

    error.clear();
    EXPECT_FALSE(library.OpenSystem(L"velt_no_such_module.dll", &error));
    EXPECT_EQ(error, "Windows Error: 126");

    // Without an error text the failure is still reported.
    EXPECT_FALSE(library.Open("velt_no_such_module.dll"));
}

TEST(SharedLibraryWindowsTest, MissingExportIsError127) {
    SharedLibrary library;
    std::string error;
    ASSERT_TRUE(library.OpenSystem(L"kernel32.dll", &error)) << error;
    EXPECT_EQ(library.GetProc("VeltNoSuchFunction", &error), nullptr);
    EXPECT_EQ(error, "Windows Error: 127");  // ERROR_PROC_NOT_FOUND

    using GetCurrentProcessIdFn = DWORD WINAPI();
    GetCurrentProcessIdFn* getProcessId = nullptr;
    ASSERT_TRUE(library.GetProc(&getProcessId, "GetCurrentProcessId", &error)) << error;
    EXPECT_EQ(getProcessId(), GetCurrentProcessId());
}

TEST(SharedLibraryWindowsTest, ModuleBesideTheExecutableIsFoundByOpenOnly) {
    // The system directory holds no such DLL, and OpenSystem looks nowhere else. (First: once a
    // module of that name is loaded, the loader hands it out whatever the search order.)
    SharedLibrary system;
    std::string error;
    EXPECT_FALSE(system.OpenSystem(kBesideModuleWide, &error));
    EXPECT_EQ(error, "Windows Error: 126");

    SharedLibrary beside;
    ASSERT_TRUE(beside.Open(kBesideModule, &error)) << error;
    int (*answer)() = nullptr;
    ASSERT_TRUE(beside.GetProc(&answer, "VeltTestModuleAnswer", &error)) << error;
    EXPECT_EQ(answer(), 42);
}

// The executable's directory and system32 are searched; the current directory
// is not, though LoadLibraryA's normal order would find a module there.
TEST(SharedLibraryWindowsTest, ApplicationOrSystemSkipsTheCurrentDirectory) {
    std::string error;
    SharedLibrary system;
    ASSERT_TRUE(system.OpenApplicationOrSystem(L"kernel32.dll", &error)) << error;
    {
        SharedLibrary beside;
        ASSERT_TRUE(beside.OpenApplicationOrSystem(kBesideModuleWide, &error)) << error;
        EXPECT_NE(beside.GetProc("VeltTestModuleAnswer"), nullptr);
    }

    // A copy of the module under another name in a folder of its own, made
    // the current directory.
    wchar_t exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    std::wstring folder(exe);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    const std::wstring plantedFolder = folder + L"velt_planted_dir";
    CreateDirectoryW(plantedFolder.c_str(), nullptr);
    const std::wstring planted = plantedFolder + L"\\velt_planted_module.dll";
    ASSERT_TRUE(CopyFileW((folder + kBesideModuleWide).c_str(), planted.c_str(), FALSE));
    wchar_t previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(plantedFolder.c_str()));

    SharedLibrary safe;
    EXPECT_FALSE(safe.OpenApplicationOrSystem(L"velt_planted_module.dll", &error));
    EXPECT_EQ(error, "Windows Error: 126");
    {
        SharedLibrary normal;
        EXPECT_TRUE(normal.Open("velt_planted_module.dll", &error)) << "the normal order finds it";
    }

    SetCurrentDirectoryW(previous);
    DeleteFileW(planted.c_str());
    RemoveDirectoryW(plantedFolder.c_str());
}

TEST(SharedLibraryWindowsTest, CloseAndMoveHandOverTheModule) {
    SharedLibrary library;
    std::string error;
    EXPECT_EQ(library.GetProc("VeltTestModuleAnswer", &error), nullptr) << "nothing loaded";
    EXPECT_EQ(error.rfind("Windows Error: ", 0), 0u) << error;

    ASSERT_TRUE(library.Open(kBesideModule));
    SharedLibrary moved(std::move(library));
    EXPECT_FALSE(library.Valid());
    EXPECT_TRUE(moved.Valid());
    EXPECT_NE(moved.GetProc("VeltTestModuleAnswer"), nullptr);

    moved.Close();
    EXPECT_FALSE(moved.Valid());
    // Closed for good: the module was loaded once, by this object alone.
    EXPECT_EQ(GetModuleHandleA(kBesideModule), nullptr);
}

}  // namespace
}  // namespace velt
