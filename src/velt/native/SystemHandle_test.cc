// Tests of the owning file-descriptor wrapper.
#include "velt/native/SystemHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace velt::native {
namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A pipe whose read end the test owns through a SystemHandle and whose
// write end it keeps raw.
struct Pipe {
    Pipe() {
        std::array<int, 2> fds;
        EXPECT_EQ(::pipe(fds.data()), 0);
        readEnd = SystemHandle(fds[0]);
        writeEnd = fds[1];
    }
    ~Pipe() { ::close(writeEnd); }

    SystemHandle readEnd;
    int writeEnd = -1;
};

TEST(SystemHandleTest, DestructionAndCloseReleaseTheDescriptor) {
    int fd = -1;
    {
        Pipe pipe;
        fd = pipe.readEnd.Get();
        ASSERT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));

    Pipe pipe;
    fd = pipe.readEnd.Get();
    pipe.readEnd.Close();
    EXPECT_FALSE(pipe.readEnd.IsValid());
    EXPECT_FALSE(IsOpen(fd));
}

TEST(SystemHandleTest, MovingTransfersOwnership) {
    Pipe pipe;
    const int fd = pipe.readEnd.Get();

    SystemHandle moved(std::move(pipe.readEnd));
    EXPECT_FALSE(pipe.readEnd.IsValid());
    EXPECT_EQ(moved.Get(), fd);

    // Assigning over a held descriptor closes it.
    Pipe other;
    const int otherFd = other.readEnd.Get();
    other.readEnd = std::move(moved);
    EXPECT_FALSE(IsOpen(otherFd));
    EXPECT_EQ(other.readEnd.Get(), fd);
    EXPECT_TRUE(IsOpen(fd));

    // Self-assignment through a reference the compiler cannot see through.
    SystemHandle& alias = other.readEnd;
    other.readEnd = std::move(alias);
    EXPECT_EQ(other.readEnd.Get(), fd);
    EXPECT_TRUE(IsOpen(fd));
}

TEST(SystemHandleTest, TakeHandleLeavesTheDescriptorOpen) {
    Pipe pipe;
    const int fd = pipe.readEnd.TakeHandle();
    EXPECT_FALSE(pipe.readEnd.IsValid());
    EXPECT_TRUE(IsOpen(fd));
    ASSERT_TRUE(CloseHandle(fd).IsSuccess());
    EXPECT_FALSE(IsOpen(fd));
}

TEST(SystemHandleTest, DuplicateNamesTheSameFile) {
    Pipe pipe;
    ResultOrError<SystemHandle> duplicate = pipe.readEnd.Duplicate();
    ASSERT_TRUE(duplicate.IsSuccess());
    SystemHandle copy = duplicate.AcquireSuccess();
    EXPECT_NE(copy.Get(), pipe.readEnd.Get());
    // Not inherited by child processes, like the handle it copies.
    EXPECT_NE(::fcntl(copy.Get(), F_GETFD) & FD_CLOEXEC, 0);

    // Closing the original keeps the file open through the copy.
    pipe.readEnd.Close();
    const char byte = 'x';
    ASSERT_EQ(::write(pipe.writeEnd, &byte, 1), 1);
    char received = 0;
    EXPECT_EQ(::read(copy.Get(), &received, 1), 1);
    EXPECT_EQ(received, 'x');
}

TEST(SystemHandleTest, FailuresAreInternalErrors) {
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

TEST(SystemHandleTest, FailedCloseIsLoggedAndForgotten) {
    Pipe pipe;
    // Capturing opens descriptors of its own, so it starts first: the one
    // closed next must not be handed out again before the wrapper's close.
    ::testing::internal::CaptureStderr();
    // Closed behind the wrapper's back, so its own close fails.
    ASSERT_EQ(::close(pipe.readEnd.Get()), 0);
    pipe.readEnd.Close();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pipe.readEnd.IsValid());
    EXPECT_EQ(log.rfind("Error: CloseHandle failed", 0), 0u) << log;
}

}  // namespace
}  // namespace velt::native
