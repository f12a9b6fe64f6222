// Exporting a Direct3D shared fence: the type, the fence's own handle on
// every export, and the chain it accepts.
#include "velt/native/d3d/SharedFenceD3D.h"

#include <string>

#include "gtest/gtest.h"
#include "velt/native/d3d/D3DTestHelpers.h"

namespace velt::native::d3d {
namespace {

// Opens up the base's protected constructor, so exporting can be tested with no native fence
// behind it.
class ExportTestFence final : public SharedFence {
  public:
    ExportTestFence(DeviceBase* device, HANDLE handle)
        : SharedFence(device, kNullStringView, SystemHandle(handle)) {
        // The base leaves tracking to the derived class, once the object is complete.
        TrackInDevice();
    }

  private:
    ~ExportTestFence() override = default;
};

class D3DSharedFenceExportTest : public TestDeviceFixture {
  protected:
    void SetUp() override {
        SetUpDevice();
        ASSERT_NE(mDevice, nullptr);
        // An event is enough here: export only passes the handle's value on and makes no fence
        // call with it.
        mHandle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(mHandle, nullptr);
        // The fence now owns the handle; mHandle stays as a plain value to compare with and must
        // not be closed here.
        mFence = AcquireRef(new ExportTestFence(GetDevice(), mHandle));
    }
    void TearDown() override {
        // Drops the fence's reference before the base fixture tears down the device it is tracked
        // in.
        mFence = nullptr;
        TestDeviceFixture::TearDown();
    }

    HANDLE mHandle = nullptr;
    Ref<SharedFenceBase> mFence;
};

TEST_F(D3DSharedFenceExportTest, TypeWithoutChain) {
    SharedFenceExportInfo info = {};
    EXPECT_FALSE(mFence->ExportInfo(&info).IsError());
    EXPECT_EQ(info.type, WGPUSharedFenceType_DXGISharedHandle);
}

// The handle stays the fence's: each export gives the same one.
TEST_F(D3DSharedFenceExportTest, HandleIsTheFencesOwn) {
    // The second pass shows that the first export did not give the handle away.
    for (int i = 0; i < 2; ++i) {
        SharedFenceDXGISharedHandleExportInfo handleInfo = {};
        handleInfo.chain.sType = WGPUSType_SharedFenceDXGISharedHandleExportInfo;
        SharedFenceExportInfo info = {};
        info.nextInChain = &handleInfo.chain;
        Procs().sharedFenceExportInfo(ToAPI(mFence.Get()), &info);
        EXPECT_EQ(info.type, WGPUSharedFenceType_DXGISharedHandle);
        EXPECT_EQ(handleInfo.handle, mHandle);
    }
}

// Another kind's export info is refused, the type already written.
TEST_F(D3DSharedFenceExportTest, OtherExportInfoIsRefused) {
    SharedFenceSyncFDExportInfo syncInfo = {};
    syncInfo.chain.sType = WGPUSType_SharedFenceSyncFDExportInfo;
    // A marker value: finding it unchanged at the end shows that the refused export wrote no
    // handle.
    syncInfo.handle = -1;
    SharedFenceExportInfo info = {};
    info.nextInChain = &syncInfo.chain;
    MaybeError exported = mFence->ExportInfo(&info);
    ASSERT_TRUE(exported.IsError());
    // Searching back from position 0 can only match at the start, so a result of 0 means the
    // message has this prefix.
    EXPECT_EQ(exported.AcquireError()->GetMessage().rfind(
                  "Expected extension set to be a subset of: ", 0),
              0u);
    EXPECT_EQ(info.type, WGPUSharedFenceType_DXGISharedHandle);
    EXPECT_EQ(syncInfo.handle, -1);
}

}  // namespace
}  // namespace velt::native::d3d
