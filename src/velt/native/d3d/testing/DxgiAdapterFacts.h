// What DXGI itself reports of an adapter, read straight from
// IDXGIAdapter1::GetDesc1 for tests to derive their expectations from: the
// name, vendor and flags of whatever adapter the runtime offers (under Wine
// the one its Direct3D DLLs build on the Vulkan driver in use), never a name
// a particular runtime happened to print.
#ifndef VELT_NATIVE_D3D_TESTING_DXGIADAPTERFACTS_H_
#define VELT_NATIVE_D3D_TESTING_DXGIADAPTERFACTS_H_

#include <dxgi1_4.h>

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace velt::native::d3d {

struct DxgiAdapterFacts {
    bool read = false;
    // The description as UTF-8 when it is plain ASCII (every adapter name
    // seen so far), else empty with `ascii` false.
    std::string name;
    bool ascii = true;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    bool software = false;
};

inline DxgiAdapterFacts ReadDxgiAdapterFacts(IDXGIAdapter1* adapter) {
    DxgiAdapterFacts facts;
    DXGI_ADAPTER_DESC1 desc = {};
    if (adapter == nullptr || FAILED(adapter->GetDesc1(&desc))) {
        return facts;
    }
    facts.read = true;
    for (const WCHAR* c = desc.Description; *c != 0; ++c) {
        if (*c >= 0x80) {
            facts.ascii = false;
            facts.name.clear();
            break;
        }
        facts.name.push_back(static_cast<char>(*c));
    }
    facts.vendorId = desc.VendorId;
    facts.deviceId = desc.DeviceId;
    facts.software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
    return facts;
}

// `name` is the adapter's name as DXGI reports it: not empty, and the same
// text when the description is ASCII.
inline void ExpectDxgiName(const std::string& name, const DxgiAdapterFacts& facts) {
    ASSERT_TRUE(facts.read) << "IDXGIAdapter1::GetDesc1 failed";
    EXPECT_FALSE(name.empty());
    if (facts.ascii) {
        EXPECT_FALSE(facts.name.empty());
        EXPECT_EQ(name, facts.name);
    }
}

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_TESTING_DXGIADAPTERFACTS_H_
