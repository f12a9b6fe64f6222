// The Direct3D 12 platform libraries under Wine: the Windows SDK folder
// search over given folder names, what loads from Wine's system32, and where
// DXC may come from.
#include "velt/native/d3d12/PlatformFunctionsD3D12.h"

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/foundation/SystemUtils.h"

namespace velt::native::d3d12 {
namespace {

struct SDKPathCase {
    const char* name;
    std::vector<std::string> folders;
    std::string expected;
};

constexpr char kSDK22621[] = "C:\\Program Files (x86)\\Windows Kits\\10\\bin\\10.0.22621.0\\x64\\";
constexpr char kSDK19041[] = "C:\\Program Files (x86)\\Windows Kits\\10\\bin\\10.0.19041.0\\x64\\";

class WindowsSDKBinPathTest : public testing::TestWithParam<SDKPathCase> {};

TEST_P(WindowsSDKBinPathTest, NewestFullBuildFolder) {
    EXPECT_EQ(PickWindowsSDKBinPath(GetParam().folders), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ,
    WindowsSDKBinPathTest,
    testing::ValuesIn(std::vector<SDKPathCase>{
        {"NewestWins", {"10.0.19041.0", "10.0.22621.0"}, kSDK22621},
        {"OrderDoesNotMatter", {"10.0.22621.0", "10.0.19041.0"}, kSDK22621},
        {"TooShortSkipped", {"10.0.x", "10.0.19041.0"}, kSDK19041},
        {"NotEndingInZeroSkipped", {"10.0.22621.1", "10.0.19041.0"}, kSDK19041},
        {"OnlySkippedOnes", {"10.0.x", "10.0.22621.1", "arm64", "x64"}, ""},
        {"OtherMajorSkipped", {"11.0.30000.0"}, ""},
        {"BuildZeroIsNone", {"10.0.0.0"}, ""},
        {"NoFolders", {}, ""},
    }),
    [](const testing::TestParamInfo<SDKPathCase>& info) { return info.param.name; });

// Wine has d3d12 (vkd3d) and d3d11 with D3D11On12CreateDevice, but neither
// DXC nor the PIX runtime.
TEST(PlatformFunctionsD3D12Test, LoadsWineRuntime) {
    PlatformFunctions functions;
    ASSERT_FALSE(functions.LoadFunctions("").IsError());
    EXPECT_NE(functions.D3D12CreateDevice, nullptr);
    EXPECT_NE(functions.D3D12GetDebugInterface, nullptr);
    EXPECT_NE(functions.D3D12SerializeVersionedRootSignature, nullptr);
    EXPECT_NE(functions.D3D12CreateVersionedRootSignatureDeserializer, nullptr);
    EXPECT_NE(functions.D3D11On12CreateDevice, nullptr);
    EXPECT_NE(functions.CreateDXGIFactory2, nullptr);
    EXPECT_FALSE(functions.HasDXC());
    EXPECT_EQ(functions.DxcCreateInstance, nullptr);
    EXPECT_FALSE(functions.HasPixEventFunctions());
    EXPECT_EQ(functions.PIXBeginEventOnCommandList, nullptr);
}

// A folder of its own holding the fake DXC as dxil.dll and dxcompiler.dll.
class DXCFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        OptionalString executableDir = GetExecutableDirectory();
        ASSERT_TRUE(executableDir.isPresent);
        const std::filesystem::path fake =
            std::filesystem::path(executableDir.value) / "velt_fake_dxc.dll";
        ASSERT_TRUE(std::filesystem::exists(fake)) << fake;
        mFolder = std::filesystem::temp_directory_path() /
                  ("velt-dxc-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(mFolder);
        for (const char* name : {"dxil.dll", "dxcompiler.dll"}) {
            std::filesystem::copy_file(fake, mFolder / name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        char previous[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, previous);
        mPreviousDirectory = previous;
    }
    void TearDown() override {
        SetCurrentDirectoryA(mPreviousDirectory.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    std::string FolderWithSeparator() const { return mFolder.string() + "\\"; }

    std::filesystem::path mFolder;
    std::string mPreviousDirectory;
};

// The SDK folder is searched by full path.
TEST_F(DXCFolderTest, SDKFolderGivesDXC) {
    PlatformFunctions functions;
    ASSERT_FALSE(functions.LoadFunctions(FolderWithSeparator()).IsError());
    EXPECT_TRUE(functions.HasDXC());
    EXPECT_NE(functions.DxcCreateInstance, nullptr);
}

// A dxil.dll and dxcompiler.dll in the current directory are never loaded:
// they could be planted there.
TEST_F(DXCFolderTest, CurrentDirectoryIsNotSearched) {
    ASSERT_TRUE(SetCurrentDirectoryA(mFolder.string().c_str()));
    PlatformFunctions functions;
    ASSERT_FALSE(functions.LoadFunctions("").IsError());
    EXPECT_FALSE(functions.HasDXC());
    EXPECT_EQ(functions.DxcCreateInstance, nullptr);
}

}  // namespace
}  // namespace velt::native::d3d12
