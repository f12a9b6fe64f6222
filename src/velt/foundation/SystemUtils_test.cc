/*
 * Checks reading and scoped setting of environment variables, and the lookup of the executable's
 * and module's directories. The environment belongs to the whole process, so the variable tests
 * share one name and remove it at their start and end, which keeps them independent of each
 * other's order.
 */
#include "velt/foundation/SystemUtils.h"

#include <unistd.h>

#include <cerrno>

#include "gtest/gtest.h"

namespace velt {
namespace {

constexpr char kVar[] = "VELT_SYSTEM_UTILS_TEST_VAR";

TEST(EnvironmentVarTest, EmptyButDefinedIsPresent) {
    unsetenv(kVar);
    OptionalString absent = GetEnvironmentVar(kVar);
    EXPECT_FALSE(absent.isPresent);
    EXPECT_EQ(absent.value, "");

    setenv(kVar, "", 1);
    OptionalString empty = GetEnvironmentVar(kVar);
    EXPECT_TRUE(empty.isPresent);
    EXPECT_EQ(empty.value, "");

    setenv(kVar, "on", 1);
    EXPECT_EQ(GetEnvironmentVar(kVar).value, "on");
    unsetenv(kVar);
}

TEST(EnvironmentVarTest, ScopedVarRestoresPreviousState) {
    unsetenv(kVar);
    { ScopedEnvironmentVar nothing; }
    EXPECT_FALSE(GetEnvironmentVar(kVar).isPresent);
    {
        ScopedEnvironmentVar scoped(kVar, "1");
        EXPECT_EQ(GetEnvironmentVar(kVar).value, "1");
        // The object can remember one earlier state only. Had this call succeeded, the "undefined"
        // state recorded first would be lost.
        EXPECT_FALSE(scoped.Set(kVar, "2")) << "one variable per object";
    }
    EXPECT_FALSE(GetEnvironmentVar(kVar).isPresent) << "was undefined before";

    setenv(kVar, "", 1);
    {
        ScopedEnvironmentVar scoped;
        EXPECT_TRUE(scoped.Set(kVar, "x"));
    }
    OptionalString restored = GetEnvironmentVar(kVar);
    // The value is "" for an absent variable too, so only isPresent tells restoring from removing.
    EXPECT_TRUE(restored.isPresent) << "was defined and empty before";
    EXPECT_EQ(restored.value, "");
    unsetenv(kVar);

    ScopedEnvironmentVar refused;
    EXPECT_FALSE(refused.Set("A=B", "1"));
}

TEST(DirectoryTest, ExecutableAndModuleDirectories) {
    OptionalString executable = GetExecutableDirectory();
    ASSERT_TRUE(executable.isPresent);
    // Stops here on an empty string, because front() and back() on one are undefined.
    ASSERT_FALSE(executable.value.empty());
    EXPECT_EQ(executable.value.front(), '/');
    EXPECT_EQ(executable.value.back(), '/');
    // This test binary lives in that directory.
    std::string self = executable.value + program_invocation_short_name;
    // The name comes from argv[0], so this expects the test to be started under its file name.
    EXPECT_EQ(access(self.c_str(), X_OK), 0) << self;

    // The library is linked statically, so its module is the executable.
    OptionalString module = GetModuleDirectory();
    ASSERT_TRUE(module.isPresent);
    EXPECT_EQ(module.value, executable.value);
}

}  // namespace
}  // namespace velt
