// Tests of the operating-system services on Windows.
#include "velt/foundation/SystemUtils.h"

#include <windows.h>
#include <versionhelpers.h>

#include <string>

#include "gtest/gtest.h"
#include "velt/foundation/WindowsUtils.h"

namespace velt {
namespace {

constexpr char kVar[] = "VELT_SYSTEM_UTILS_TEST_VAR";
// Must spell the same name as kVar: the tests prepare the variable directly through the Windows
// API with this one and read it back through the narrow one.
constexpr wchar_t kVarWide[] = L"VELT_SYSTEM_UTILS_TEST_VAR";

TEST(WindowsEnvironmentVarTest, AbsentEmptyAndSet) {
    SetEnvironmentVariableW(kVarWide, nullptr);
    OptionalString absent = GetEnvironmentVar(kVar);
    EXPECT_FALSE(absent.isPresent);
    EXPECT_EQ(absent.value, "");

    // An empty string defines the variable with no text, whereas a null pointer removes it.
    SetEnvironmentVariableW(kVarWide, L"");
    OptionalString empty = GetEnvironmentVar(kVar);
    EXPECT_TRUE(empty.isPresent);
    EXPECT_EQ(empty.value, "");

    // Longer than the first buffer, and not ASCII.
    const std::string longValue = std::string(200, 'x') + "\xc3\xa9";
    // The last two UTF-8 bytes become one UTF-16 unit, so the value has 201 units. The first read,
    // with 64, is told that 202 are needed with the NUL; the second fits and returns 201.
    SetEnvironmentVariableW(kVarWide, UTF8ToWide(longValue.c_str()).c_str());
    EXPECT_EQ(GetEnvironmentVar(kVar).value, longValue);
    SetEnvironmentVariableW(kVarWide, nullptr);
}

TEST(WindowsEnvironmentVarTest, ScopedVarRestoresPreviousState) {
    SetEnvironmentVariableW(kVarWide, nullptr);
    {
        ScopedEnvironmentVar scoped(kVar, "caf\xc3\xa9");
        EXPECT_EQ(GetEnvironmentVar(kVar).value, "caf\xc3\xa9");
        EXPECT_FALSE(scoped.Set(kVar, "2")) << "one variable per object";
    }
    EXPECT_FALSE(GetEnvironmentVar(kVar).isPresent) << "was undefined before";

    SetEnvironmentVariableW(kVarWide, L"");
    {
        ScopedEnvironmentVar scoped;
        EXPECT_TRUE(scoped.Set(kVar, "x"));
        EXPECT_EQ(GetEnvironmentVar(kVar).value, "x");
    }
    // Both the absent and the empty state give the value "", so isPresent is what shows that the
    // variable was put back rather than removed.
    OptionalString restored = GetEnvironmentVar(kVar);
    EXPECT_TRUE(restored.isPresent) << "was defined and empty before";
    EXPECT_EQ(restored.value, "");
    SetEnvironmentVariableW(kVarWide, nullptr);

    ScopedEnvironmentVar refused;
    EXPECT_FALSE(refused.Set("A=B", "1"));
    // A leading "=" marks the hidden per-drive current directories, which must not be changed
    // through this class.
    EXPECT_FALSE(refused.Set("=C:", "1"));
    EXPECT_FALSE(refused.Set("", "1"));
    // A refused call leaves the object unused, so it can still take a variable. Its destructor
    // then removes kVar, which was undefined at this point.
    EXPECT_TRUE(refused.Set(kVar, "1")) << "nothing was set by the refused calls";
}

TEST(WindowsDirectoryTest, ExecutableAndModuleDirectories) {
    OptionalString executable = GetExecutableDirectory();
    ASSERT_TRUE(executable.isPresent);
    // The shortest result is a drive root such as "C:\", three characters. Asserting this first
    // keeps the index 1 below in range.
    ASSERT_GE(executable.value.size(), 3u);
    EXPECT_EQ(executable.value.back(), '\\');
    EXPECT_EQ(executable.value[1], ':') << executable.value;
    // The build puts the test DLL beside this executable.
    const std::wstring besideDll = UTF8ToWide((executable.value + "velt_test_module.dll").c_str());
    EXPECT_NE(GetFileAttributesW(besideDll.c_str()), INVALID_FILE_ATTRIBUTES) << executable.value;

    // The library is linked statically, so its module is the executable.
    OptionalString module = GetModuleDirectory();
    ASSERT_TRUE(module.isPresent);
    EXPECT_EQ(module.value, executable.value);
}

// The executable's manifest names Windows 10 as supported; without it the
// system answers version checks as Windows 8.
TEST(WindowsVersionTest, ManifestMakesTheSystemReportWindows10) {
    // This needs Windows 10 or later to run on, as well as the manifest.
    EXPECT_TRUE(IsWindows10OrGreater());
}

}  // namespace
}  // namespace velt
