// The keyed mutex of imported textures: what AcquireSync's results become,
// the key and time-out it is called with, and its hand-over to the device
// when the last reference goes.
#include "velt/native/d3d/KeyedMutex.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d/D3DTestHelpers.h"
#include "velt/native/d3d/testing/FakeKeyedMutex.h"

namespace velt::native::d3d {
namespace {

struct AcquireCase {
    const char* name;
    HRESULT result;
    InternalErrorType expectedType;
    const char* expectedMessage;
};

const AcquireCase kAcquireCases[] = {
    {"Acquired", S_OK, InternalErrorType::None, ""},
    // The other user holds the mutex: a success code that is still a
    // failure to get it.
    {"TimedOut", static_cast<HRESULT>(WAIT_TIMEOUT), InternalErrorType::Internal,
     "Failed to acquire keyed mutex for external image with WAIT_TIMEOUT (0x00000102)"},
    {"Abandoned", static_cast<HRESULT>(WAIT_ABANDONED), InternalErrorType::Internal,
     "Failed to acquire keyed mutex for external image with WAIT_ABAONDONED (0x00000080)"},
    {"DeviceRemoved", DXGI_ERROR_DEVICE_REMOVED, InternalErrorType::DeviceLost,
     "Failed to acquire keyed mutex for external image with DXGI_ERROR_DEVICE_REMOVED "
     "(0x887A0005)"},
    {"InvalidCall", DXGI_ERROR_INVALID_CALL, InternalErrorType::Internal,
     "Failed to acquire keyed mutex for external image with DXGI_ERROR_INVALID_CALL "
     "(0x887A0001)"},
};

class KeyedMutexTest : public TestDeviceFixture, public testing::WithParamInterface<AcquireCase> {};

TEST_P(KeyedMutexTest, AcquireSyncResult) {
    SetUpDevice();
    ASSERT_NE(mDevice, nullptr);
    const AcquireCase& c = GetParam();
    FakeKeyedMutex fake(c.result);
    {
        Ref<KeyedMutex> keyedMutex = AcquireRef(new KeyedMutex(GetDevice(), &fake));
        MaybeError acquired = keyedMutex->AcquireKeyedMutex();
        if (c.expectedType == InternalErrorType::None) {
            EXPECT_FALSE(acquired.IsError());
        } else {
            ASSERT_TRUE(acquired.IsError());
            std::unique_ptr<ErrorData> error = acquired.AcquireError();
            EXPECT_EQ(error->GetMessage(), c.expectedMessage);
            EXPECT_EQ(error->GetType(), c.expectedType);
        }
        // Key 0, and no time-out: the other user releases it when done.
        ASSERT_EQ(fake.acquires.size(), 1u);
        EXPECT_EQ(fake.acquires[0].key, 0u);
        EXPECT_EQ(fake.acquires[0].milliseconds, INFINITE);
        keyedMutex->ReleaseKeyedMutex();
        EXPECT_EQ(fake.releasedKeys, std::vector<UINT64>{0});
    }
    // The last reference hands the mutex to the device, which keeps it.
    ASSERT_EQ(GetDevice()->retiredKeyedMutexes.size(), 1u);
    EXPECT_EQ(GetDevice()->retiredKeyedMutexes[0].Get(), &fake);
    GetDevice()->retiredKeyedMutexes.clear();
    EXPECT_EQ(fake.GetCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(,
                         KeyedMutexTest,
                         testing::ValuesIn(kAcquireCases),
                         [](const testing::TestParamInfo<AcquireCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velt::native::d3d
