// HRESULT names and the two HRESULT checks.
#include "velt/native/d3d/D3DError.h"

#include <d3d11.h>
#include <d3d12.h>
#include <dxgi1_6.h>

#include <cstdint>

#include "velt/native/Error.h"

namespace velt::native::d3d {

namespace {

// Turns HRESULT values into readable names and failing results into errors. Lookup and message
// both work on the result's unsigned 32-bit pattern, compared with a constant table.
// CheckOutOfMemoryHRESULTImpl picks out the memory failures and hands everything else to
// CheckHRESULTImpl, which asks HRESULTToString for a name only once a result has failed. No state
// is kept between calls.
struct HRESULTName {
    uint32_t value;
    const char* name;
};

// "WAIT_ABAONDONED" keeps the spelling of the established error texts.
constexpr HRESULTName kHRESULTNames[] = {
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

// The table's values are those of the Windows headers.
constexpr uint32_t AsBits(HRESULT result) {
    // HRESULT is signed, so failures are negative: E_FAIL is -2147467259, and the cast gives
    // 0x80004005, the form the table uses.
    return static_cast<uint32_t>(result);
}
static_assert(AsBits(S_OK) == 0x00000000);
static_assert(AsBits(S_FALSE) == 0x00000001);
// The two WAIT_ values are wait results rather than HRESULTs, so they are compared without AsBits.
static_assert(WAIT_ABANDONED == 0x00000080);
static_assert(WAIT_TIMEOUT == 0x00000102);
static_assert(AsBits(E_NOTIMPL) == 0x80004001);
static_assert(AsBits(E_FAIL) == 0x80004005);
static_assert(AsBits(E_FAKE_OUTOFMEMORY_ERROR_FOR_TESTING) == 0x800400FE);
static_assert(AsBits(E_FAKE_ERROR_FOR_TESTING) == 0x800400FF);
static_assert(AsBits(E_OUTOFMEMORY) == 0x8007000E);
static_assert(AsBits(E_INVALIDARG) == 0x80070057);
static_assert(AsBits(DXGI_ERROR_INVALID_CALL) == 0x887A0001);
static_assert(AsBits(DXGI_ERROR_UNSUPPORTED) == 0x887A0004);
static_assert(AsBits(DXGI_ERROR_DEVICE_REMOVED) == 0x887A0005);
static_assert(AsBits(DXGI_ERROR_DEVICE_HUNG) == 0x887A0006);
static_assert(AsBits(DXGI_ERROR_DEVICE_RESET) == 0x887A0007);
static_assert(AsBits(DXGI_ERROR_WAS_STILL_DRAWING) == 0x887A000A);
static_assert(AsBits(DXGI_ERROR_DRIVER_INTERNAL_ERROR) == 0x887A0020);
static_assert(AsBits(D3D11_ERROR_TOO_MANY_UNIQUE_STATE_OBJECTS) == 0x887C0001);
static_assert(AsBits(D3D11_ERROR_FILE_NOT_FOUND) == 0x887C0002);
static_assert(AsBits(D3D11_ERROR_TOO_MANY_UNIQUE_VIEW_OBJECTS) == 0x887C0003);
static_assert(AsBits(D3D11_ERROR_DEFERRED_CONTEXT_MAP_WITHOUT_INITIAL_DISCARD) == 0x887C0004);
static_assert(AsBits(D3D12_ERROR_ADAPTER_NOT_FOUND) == 0x887E0001);
static_assert(AsBits(D3D12_ERROR_DRIVER_VERSION_MISMATCH) == 0x887E0002);
// Not in the table: this success code has its top bit clear and gets the unknown name.
static_assert(AsBits(DXGI_STATUS_OCCLUDED) == 0x087A0001);
// Adding or removing a row stops the build here until the count is changed too.
static_assert(sizeof(kHRESULTNames) / sizeof(kHRESULTNames[0]) == 23);

}  // namespace

const char* HRESULTToString(HRESULT result) {
    // A linear search suffices for 23 rows. The names are string literals, so the returned pointer
    // stays valid and is not freed.
    for (const HRESULTName& entry : kHRESULTNames) {
        if (entry.value == AsBits(result)) {
            return entry.name;
        }
    }
    return "<Unknown HRESULT>";
}

MaybeError CheckHRESULTImpl(HRESULT result, const char* context) {
    // Only the sign counts, so even WAIT_TIMEOUT (0x00000102), though named in the table, passes
    // as success.
    if (SUCCEEDED(result)) {
        return {};
    }
    const InternalErrorType type = result == DXGI_ERROR_DEVICE_REMOVED
                                       ? InternalErrorType::DeviceLost
                                       : InternalErrorType::Internal;
    // `context` is an argument, not the format, so a percent sign in it is printed unchanged.
    return VELT_MAKE_ERROR(type, "%s failed with %s (0x%08X)", context, HRESULTToString(result),
                           AsBits(result));
}

MaybeError CheckOutOfMemoryHRESULTImpl(HRESULT result, const char* context) {
    // This has to come before the general check, which would report E_OUTOFMEMORY as Internal.
    if (result == E_OUTOFMEMORY || result == E_FAKE_OUTOFMEMORY_ERROR_FOR_TESTING) {
        return VELT_OUT_OF_MEMORY_ERROR("%s", context);
    }
    return CheckHRESULTImpl(result, context);
}

}  // namespace velt::native::d3d
