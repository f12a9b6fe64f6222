// Tests of the owning Win32 handle wrapper.
// <winuser.h> maps GetMessage to GetMessageA: read first, as the Windows build's precompiled header
// reads it, it renames ErrorData::GetMessage and its calls alike.
#include <windows.h>

#include "velt/native/SystemHandle.h"

#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace velt::native {
namespace {

bool IsOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

// A new unsignalled manual-reset event, owned by the wrapper.
SystemHandle MakeEvent() {
    HANDLE event = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
    EXPECT_NE(event, nullptr);
    return SystemHandle(event);
}

TEST(SystemHandleWindowsTest, DestructionAndCloseReleaseTheHandle) {
    HANDLE raw = nullptr;
    {
        SystemHandle handle = MakeEvent();
        raw = handle.Get();
        ASSERT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));

    SystemHandle handle = MakeEvent();
    raw = handle.Get();
    handle.Close();
    EXPECT_FALSE(handle.IsValid());
    EXPECT_FALSE(IsOpen(raw));
    handle.Close();  // Closing an empty wrapper does nothing.
}

TEST(SystemHandleWindowsTest, MovingTransfersOwnership) {
    SystemHandle original = MakeEvent();
    HANDLE raw = original.Get();
    SystemHandle moved(std::move(original));
    EXPECT_FALSE(original.IsValid());
    EXPECT_EQ(moved.Get(), raw);

    // Assigning over a held handle closes it.
    SystemHandle other = MakeEvent();
    HANDLE otherRaw = other.Get();
    other = std::move(moved);
    EXPECT_FALSE(IsOpen(otherRaw));
    EXPECT_EQ(other.Get(), raw);
    EXPECT_TRUE(IsOpen(raw));

    // Self-assignment through a reference the compiler cannot see through.
    SystemHandle& alias = other;
    other = std::move(alias);
    EXPECT_EQ(other.Get(), raw);
    EXPECT_TRUE(IsOpen(raw));
}

TEST(SystemHandleWindowsTest, TakeHandleLeavesTheHandleOpen) {
    SystemHandle handle = MakeEvent();
    HANDLE raw = handle.TakeHandle();
    EXPECT_FALSE(handle.IsValid());
    EXPECT_TRUE(IsOpen(raw));
    ASSERT_TRUE(CloseHandle(raw).IsSuccess());
    EXPECT_FALSE(IsOpen(raw));
}

TEST(SystemHandleWindowsTest, DuplicateOutlivesTheOriginal) {
    SystemHandle original = MakeEvent();
    ResultOrError<SystemHandle> duplicate = original.Duplicate();
    ASSERT_TRUE(duplicate.IsSuccess());
    SystemHandle copy = duplicate.AcquireSuccess();
    EXPECT_NE(copy.Get(), original.Get());
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(copy.Get(), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "not inherited by child processes";

    // Both name one event: setting it through the original is seen through the copy, which
    // keeps the event alive after the original is closed.
    ASSERT_TRUE(SetEvent(original.Get()));
    original.Close();
    EXPECT_EQ(WaitForSingleObject(copy.Get(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(copy.Get()));
    EXPECT_EQ(WaitForSingleObject(copy.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(SystemHandleWindowsTest, FailuresAreInternalErrors) {
    SystemHandle empty;
    ResultOrError<SystemHandle> duplicate = empty.Duplicate();
    ASSERT_TRUE(duplicate.IsError());
    std::unique_ptr<ErrorData> error = duplicate.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage(), "DuplicateHandle failed");

    MaybeError closed = CloseHandle(SystemHandle::kInvalidHandle);
    ASSERT_TRUE(closed.IsError());
    error = closed.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage(), "CloseHandle failed");
}

TEST(SystemHandleWindowsTest, FailedCloseIsLoggedAndForgotten) {
    SystemHandle handle = MakeEvent();
    // Capturing opens a file of its own, so it starts first: the handle closed next must not
    // be handed out again before the wrapper's close.
    ::testing::internal::CaptureStderr();
    // Closed behind the wrapper's back, so its own close fails.
    ASSERT_TRUE(::CloseHandle(handle.Get()));
    handle.Close();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(handle.IsValid());
    EXPECT_EQ(log.rfind("Error: CloseHandle failed", 0), 0u) << log;
}

}  // namespace
}  // namespace velt::native
