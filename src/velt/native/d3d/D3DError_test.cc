// Tests of the HRESULT names and checks: the message form, the error types
// and the out-of-memory check.
#include "velt/native/d3d/D3DError.h"

#include <dxgi1_6.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace velt::native::d3d {
namespace {

// Feeds chosen HRESULT values to the name lookup and the two checks, and compares names, error
// types, messages and backtraces with literal expectations. ErrorOf takes over the returned
// MaybeError and moves the error out of it. For a success it records a test failure and returns
// null, so callers assert a non-null pointer before they read the error. The tests share no state
// and can run in any order.
std::unique_ptr<ErrorData> ErrorOf(MaybeError result) {
    EXPECT_TRUE(result.IsError());
    return result.IsError() ? result.AcquireError() : nullptr;
}

TEST(D3DErrorTest, NamesEveryListedResult) {
    struct Case {
        // Unsigned, because a value such as 0x80004001 does not fit a signed HRESULT without a
        // narrowing conversion, which braces reject.
        uint32_t value;
        const char* name;
    };
    // Written out separately from the table under test, so a changed name or value there fails
    // here.
    const Case cases[] = {
        {0x00000000, "S_OK"},
        {0x00000001, "S_FALSE"},
        {0x00000080, "WAIT_ABAONDONED"},
        {0x00000102, "WAIT_TIMEOUT"},
        {0x80004001, "E_NOTIMPL"},
        {0x80004005, "E_FAIL"},
        {0x800400FE, "E_FAKE_OUTOFMEMORY_ERROR_FOR_TESTING"},
        {0x800400FF, "E_FAKE_ERROR_FOR_TESTING"},
        {0x8007000E, "E_OUTOFMEMORY"},
        {0x80070057, "E_INVALIDARG"},
        {0x887A0001, "DXGI_ERROR_INVALID_CALL"},
        {0x887A0004, "DXGI_ERROR_UNSUPPORTED"},
        {0x887A0005, "DXGI_ERROR_DEVICE_REMOVED"},
        {0x887A0006, "DXGI_ERROR_DEVICE_HUNG"},
        {0x887A0007, "DXGI_ERROR_DEVICE_RESET"},
        {0x887A000A, "DXGI_ERROR_WAS_STILL_DRAWING"},
        {0x887A0020, "DXGI_ERROR_DRIVER_INTERNAL_ERROR"},
        {0x887C0001, "D3D11_ERROR_TOO_MANY_UNIQUE_STATE_OBJECTS"},
        {0x887C0002, "D3D11_ERROR_FILE_NOT_FOUND"},
        {0x887C0003, "D3D11_ERROR_TOO_MANY_UNIQUE_VIEW_OBJECTS"},
        {0x887C0004, "D3D11_ERROR_DEFERRED_CONTEXT_MAP_WITHOUT_INITIAL_DISCARD"},
        {0x887E0001, "D3D12_ERROR_ADAPTER_NOT_FOUND"},
        {0x887E0002, "D3D12_ERROR_DRIVER_VERSION_MISMATCH"},
    };
    for (const Case& c : cases) {
        // Compares the characters, not the pointers. The hex value tells which row failed.
        EXPECT_STREQ(HRESULTToString(static_cast<HRESULT>(c.value)), c.name) << std::hex << c.value;
    }
    // Falls in the gap between the listed 0x887A0001 and 0x887A0004, so a near value must not
    // match.
    EXPECT_STREQ(HRESULTToString(static_cast<HRESULT>(0x887A0002)), "<Unknown HRESULT>");
    EXPECT_STREQ(HRESULTToString(DXGI_STATUS_OCCLUDED), "<Unknown HRESULT>");
}

TEST(D3DErrorTest, SuccessCodesPassBothChecks) {
    // 0x7FFFFFFF is the largest non-negative result; one more, 0x80000000, would be a failure.
    for (HRESULT result : {S_OK, S_FALSE, DXGI_STATUS_OCCLUDED, static_cast<HRESULT>(0x7FFFFFFF)}) {
        EXPECT_TRUE(CheckHRESULTImpl(result, "Call").IsSuccess()) << std::hex << result;
        EXPECT_TRUE(CheckOutOfMemoryHRESULTImpl(result, "Call").IsSuccess()) << std::hex << result;
    }
}

TEST(D3DErrorTest, FailuresNameTheCallTheResultAndItsValue) {
    struct Case {
        HRESULT result;
        InternalErrorType type;
        const char* message;
    };
    // E_OUTOFMEMORY is Internal here because the plain check has no memory case. The two unlisted
    // values show that a failure without a name still reports its number.
    const Case cases[] = {
        {E_INVALIDARG, InternalErrorType::Internal,
         "IDXGIAdapter::GetDesc failed with E_INVALIDARG (0x80070057)"},
        {DXGI_ERROR_DEVICE_REMOVED, InternalErrorType::DeviceLost,
         "IDXGIAdapter::GetDesc failed with DXGI_ERROR_DEVICE_REMOVED (0x887A0005)"},
        {DXGI_ERROR_DEVICE_HUNG, InternalErrorType::Internal,
         "IDXGIAdapter::GetDesc failed with DXGI_ERROR_DEVICE_HUNG (0x887A0006)"},
        {DXGI_ERROR_DEVICE_RESET, InternalErrorType::Internal,
         "IDXGIAdapter::GetDesc failed with DXGI_ERROR_DEVICE_RESET (0x887A0007)"},
        {E_OUTOFMEMORY, InternalErrorType::Internal,
         "IDXGIAdapter::GetDesc failed with E_OUTOFMEMORY (0x8007000E)"},
        {static_cast<HRESULT>(0x80000001), InternalErrorType::Internal,
         "IDXGIAdapter::GetDesc failed with <Unknown HRESULT> (0x80000001)"},
        {static_cast<HRESULT>(0x887A0002), InternalErrorType::Internal,
         "IDXGIAdapter::GetDesc failed with <Unknown HRESULT> (0x887A0002)"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ErrorData> error =
            ErrorOf(CheckHRESULTImpl(c.result, "IDXGIAdapter::GetDesc"));
        // ASSERT leaves the test at once, so a null error is not dereferenced below.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->GetType(), c.type) << c.message;
        EXPECT_EQ(error->GetMessage(), c.message);
        // Guards the index 0 reads that follow.
        ASSERT_FALSE(error->GetBacktrace().empty());
        // The first backtrace entry is the function that created the error.
        EXPECT_STREQ(error->GetBacktrace()[0].function, "CheckHRESULTImpl");
        EXPECT_NE(std::string(error->GetBacktrace()[0].file).find("d3d/D3DError"),
                  std::string::npos);
    }
}

// The text a user sees names the file relative to the source tree, not the folder the library
// was built in.
TEST(D3DErrorTest, FullMessageNamesTheFileRelativeToTheSourceTree) {
    std::unique_ptr<ErrorData> error = ErrorOf(CheckHRESULTImpl(E_FAIL, "ID3D12Device::Create"));
    ASSERT_NE(error, nullptr);
    // The error comes straight from the check with no caller adding an entry, so the full message
    // has a single "at" line.
    ASSERT_EQ(error->GetBacktrace().size(), 1u);
    EXPECT_STREQ(error->GetBacktrace()[0].file, "src/velt/native/d3d/D3DError.cc");
    // The line number is read from the error itself, so edits that move code in D3DError.cc do not
    // break this expectation.
    EXPECT_EQ(error->FormatFullMessage(),
              "ID3D12Device::Create failed with E_FAIL (0x80004005)\n    at CheckHRESULTImpl "
              "(src/velt/native/d3d/D3DError.cc:" +
                  std::to_string(error->GetBacktrace()[0].line) + ")\n");
}

TEST(D3DErrorTest, OutOfMemoryCheckKeepsTheContextAlone) {
    // The real and the injected code must be indistinguishable in type and message.
    for (HRESULT result : {E_OUTOFMEMORY, E_FAKE_OUTOFMEMORY_ERROR_FOR_TESTING}) {
        std::unique_ptr<ErrorData> error =
            ErrorOf(CheckOutOfMemoryHRESULTImpl(result, "ID3D12Device::CreateCommittedResource"));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->GetType(), InternalErrorType::OutOfMemory);
        EXPECT_EQ(error->GetMessage(), "ID3D12Device::CreateCommittedResource");
        // Shows that the error is made before any hand-over; a delegated one would name
        // CheckHRESULTImpl.
        EXPECT_STREQ(error->GetBacktrace()[0].function, "CheckOutOfMemoryHRESULTImpl");
    }
    // Other failures are checked as by CheckHRESULTImpl.
    std::unique_ptr<ErrorData> lost =
        ErrorOf(CheckOutOfMemoryHRESULTImpl(DXGI_ERROR_DEVICE_REMOVED, "Heap"));
    // Device loss keeps its own type through the memory check, and the message regains the name
    // and value.
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->GetType(), InternalErrorType::DeviceLost);
    EXPECT_EQ(lost->GetMessage(), "Heap failed with DXGI_ERROR_DEVICE_REMOVED (0x887A0005)");
    std::unique_ptr<ErrorData> fake =
        ErrorOf(CheckOutOfMemoryHRESULTImpl(E_FAKE_ERROR_FOR_TESTING, "Heap"));
    // 0x800400FF differs from the injected memory failure 0x800400FE only in its last bit, yet
    // must stay Internal.
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(fake->GetMessage(), "Heap failed with E_FAKE_ERROR_FOR_TESTING (0x800400FF)");
}

}  // namespace
}  // namespace velt::native::d3d
