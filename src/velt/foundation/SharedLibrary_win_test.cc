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
