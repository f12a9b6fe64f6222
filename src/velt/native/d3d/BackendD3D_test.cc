// Tests of DXGI discovery under Wine, where the one adapter is the one
// Wine's DXGI builds on its Vulkan driver, and of the adapter description on
// an adapter whose queries fail. The adapter's name and vendor are whatever
// DXGI reports for it.
#include "velt/native/d3d/BackendD3D.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "gtest/gtest.h"
#include "velt/native/HashUtils.h"
#include "velt/native/d3d/testing/DxgiAdapterFacts.h"

namespace velt::native::d3d {
namespace {

// Checks discovery against a real DXGI factory, and the failure paths against a fake adapter and a
// function table that was not loaded. The fixture loads the platform functions and creates one
// factory, from which its tests enumerate adapters, describe them and look them up by LUID. The
// remaining tests need no factory: they cover the LUID hash and map key, the description left by
// failing queries, and the error of a failed factory creation. Backend itself is not constructed
// here; the free functions and key types it builds on are tested directly.
class BackendD3DTest : public testing::Test {
  protected:
    // The assertions are fatal, and GoogleTest skips the test body after a fatal failure in SetUp,
    // so the tests can use mFactory without checking it.
    void SetUp() override {
        MaybeError loaded = mFunctions.LoadFunctions();
        ASSERT_TRUE(loaded.IsSuccess()) << loaded.AcquireError()->GetMessage();
        ResultOrError<ComPtr<IDXGIFactory4>> factory =
            CreateFactory(mFunctions, /*enableBackendValidation=*/false);
        ASSERT_TRUE(factory.IsSuccess()) << factory.AcquireError()->GetMessage();
        mFactory = factory.AcquireSuccess();
    }

    // Declared before mFactory, so that on destruction the factory is released while the functions
    // it was created through still exist.
    PlatformFunctions mFunctions;
    ComPtr<IDXGIFactory4> mFactory;
};

TEST_F(BackendD3DTest, OneAdapterDescribedAsDxgiReportsIt) {
    std::vector<ComPtr<IDXGIAdapter1>> adapters =
        EnumerateAdapters(mFactory.Get(), DXGI_GPU_PREFERENCE_UNSPECIFIED);
    // Fatal because the rest of the test indexes element 0.
    ASSERT_EQ(adapters.size(), 1u);

    const DxgiAdapterFacts facts = ReadDxgiAdapterFacts(adapters[0].Get());
    DXGIAdapterDescription description =
        DescribeAdapter(adapters[0].Get(), wgpu::BackendType::D3D12);
    ExpectDxgiName(description.name, facts);
    EXPECT_EQ(description.vendorId, facts.vendorId);
    EXPECT_EQ(description.deviceId, facts.deviceId);
    // DXGI's software flag makes a CPU adapter; without it the description
    // cannot tell integrated from discrete and says discrete.
    EXPECT_EQ(description.adapterType,
              facts.software ? wgpu::AdapterType::CPU : wgpu::AdapterType::DiscreteGPU);
    // Asked again, and through a second factory, the same adapter.
    const DXGIAdapterDescription again =
        DescribeAdapter(adapters[0].Get(), wgpu::BackendType::D3D12);
    EXPECT_EQ(again.name, description.name);
    EXPECT_EQ(again.vendorId, description.vendorId);
    ResultOrError<ComPtr<IDXGIFactory4>> second =
        CreateFactory(mFunctions, /*enableBackendValidation=*/false);
    ASSERT_TRUE(second.IsSuccess());
    // The second factory is a temporary that is released at the end of this statement. The
    // adapters remain usable because the vector holds references of its own.
    std::vector<ComPtr<IDXGIAdapter1>> secondAdapters =
        EnumerateAdapters(second.AcquireSuccess().Get(), DXGI_GPU_PREFERENCE_UNSPECIFIED);
    ASSERT_EQ(secondAdapters.size(), 1u);
    const DXGIAdapterDescription other =
        DescribeAdapter(secondAdapters[0].Get(), wgpu::BackendType::D3D12);
    EXPECT_EQ(other.name, description.name);
    EXPECT_EQ(other.vendorId, description.vendorId);
    // Four parts also prove that the version query succeeded, since a failed one leaves the
    // version with none. Without this the two text comparisons below could not be met.
    ASSERT_EQ(description.driverVersion.size(), 4u);
    EXPECT_EQ(description.driverDescription,
              "D3D12 driver version " + description.driverVersion.ToString());
    // The backend type changes only the prefix of the text; the version comes from the same query.
    EXPECT_EQ(DescribeAdapter(adapters[0].Get(), wgpu::BackendType::D3D11).driverDescription,
              "D3D11 driver version " + description.driverVersion.ToString());
}

TEST_F(BackendD3DTest, PowerPreferencesGiveTheSameAdapters) {
    // Sets of LUID halves compare which adapters were found and ignore their order, because a
    // preference may reorder the list but must not add or drop an adapter.
    std::set<std::pair<DWORD, LONG>> previous;
    for (wgpu::PowerPreference preference :
         {wgpu::PowerPreference::Undefined, wgpu::PowerPreference::LowPower,
          wgpu::PowerPreference::HighPerformance}) {
        std::set<std::pair<DWORD, LONG>> luids;
        for (const ComPtr<IDXGIAdapter1>& adapter :
             EnumerateAdapters(mFactory.Get(), ToDXGIGpuPreference(preference))) {
            ResultOrError<LUID> luid = GetAdapterLUID(adapter.Get());
            ASSERT_TRUE(luid.IsSuccess());
            const LUID value = luid.AcquireSuccess();
            luids.insert({value.LowPart, value.HighPart});
        }
        EXPECT_FALSE(luids.empty());
        // The first pass has nothing to compare with. The check above that the set is not empty
        // keeps this skip from hiding a preference that yields no adapters.
        if (!previous.empty()) {
            EXPECT_EQ(luids, previous);
        }
        previous = luids;
    }
    EXPECT_EQ(ToDXGIGpuPreference(wgpu::PowerPreference::Undefined),
              DXGI_GPU_PREFERENCE_UNSPECIFIED);
    EXPECT_EQ(ToDXGIGpuPreference(wgpu::PowerPreference::LowPower),
              DXGI_GPU_PREFERENCE_MINIMUM_POWER);
    EXPECT_EQ(ToDXGIGpuPreference(wgpu::PowerPreference::HighPerformance),
              DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE);
}

TEST_F(BackendD3DTest, AdapterByLUID) {
    std::vector<ComPtr<IDXGIAdapter1>> adapters =
        EnumerateAdapters(mFactory.Get(), DXGI_GPU_PREFERENCE_UNSPECIFIED);
    ASSERT_FALSE(adapters.empty());
    ResultOrError<LUID> luid = GetAdapterLUID(adapters[0].Get());
    ASSERT_TRUE(luid.IsSuccess());
    const LUID own = luid.AcquireSuccess();

    ResultOrError<ComPtr<IDXGIAdapter1>> found = AdapterForLUID(mFactory.Get(), own);
    ASSERT_TRUE(found.IsSuccess());
    ResultOrError<LUID> foundLuid = GetAdapterLUID(found.AcquireSuccess().Get());
    ASSERT_TRUE(foundLuid.IsSuccess());
    EXPECT_TRUE(LUIDEqual()(foundLuid.AcquireSuccess(), own));

    LUID unknown = own;
    // XOR with a nonzero mask always changes LowPart, so the result differs from the adapter's own
    // LUID whatever that is.
    unknown.LowPart ^= 0x5A5A;
    ResultOrError<ComPtr<IDXGIAdapter1>> missing = AdapterForLUID(mFactory.Get(), unknown);
    ASSERT_TRUE(missing.IsError());
    std::unique_ptr<ErrorData> error = missing.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    // rfind with position 0 matches only at the start, so this is a prefix test. The result code
    // after it is left open.
    EXPECT_EQ(error->GetMessage().rfind("EnumAdapterByLuid failed with ", 0), 0u)
        << error->GetMessage();
}

// The two keys hold the same numbers in opposite halves, so a hash that ignored the order of the
// halves would fail the first expectation.
TEST(LUIDKeyTest, HashMixesLowThenHighAndMapKeepsBothHalves) {
    const LUID a = {1, 2};
    const LUID swapped = {2, 1};
    EXPECT_NE(LUIDHash()(a), LUIDHash()(swapped));
    // Repeats the mixing by hand from the same seed of 0, which fixes the order as low part first.
    uint64_t seed = 0;
    HashCombine(&seed, uint32_t{1});
    HashCombine(&seed, uint32_t{2});
    EXPECT_EQ(LUIDHash()(a), static_cast<size_t>(seed));

    absl::flat_hash_map<LUID, int, LUIDHash, LUIDEqual> map;
    map[a] = 1;
    map[swapped] = 2;
    // Shares LowPart 1 with `a` and differs only in a negative HighPart, so the count of 3 shows
    // that the high half takes part in equality.
    map[LUID{1, -1}] = 3;
    EXPECT_EQ(map.size(), 3u);
    // The inner parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(map[(LUID{1, 2})], 1);
    EXPECT_EQ(map[(LUID{1, -1})], 3);
}

// An adapter whose GetDesc1 and CheckInterfaceSupport fail after scribbling
// over their out parameters.
class FailingAdapter : public IDXGIAdapter1 {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count is constant because the object lives on the test's stack and must not be deleted
    // by a Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void**) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IDXGIOutput**) override {
        return DXGI_ERROR_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override {
        // The fill makes the fields visibly wrong, so code that read them despite the failure
        // would show 0xCDCDCDCD where a default is expected.
        std::memset(desc, 0xCD, sizeof(*desc));
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, LARGE_INTEGER* version) override {
        version->QuadPart = 0x0001000200030004;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
        std::memset(desc, 0xCD, sizeof(*desc));
        return E_FAIL;
    }
};

TEST(DescribeAdapterTest, FailedQueriesLeaveTheDescriptionUnset) {
    FailingAdapter adapter;
    DXGIAdapterDescription description = DescribeAdapter(&adapter, wgpu::BackendType::D3D12);
    // 0xFFFFFFFF is the member default of DXGIAdapterDescription, so these values show that
    // nothing was copied from the scribbled structure.
    EXPECT_EQ(description.vendorId, 0xFFFFFFFFu);
    EXPECT_EQ(description.deviceId, 0xFFFFFFFFu);
    EXPECT_EQ(description.name, "");
    EXPECT_EQ(description.adapterType, wgpu::AdapterType::Unknown);
    EXPECT_EQ(description.driverVersion.size(), 0u);
    EXPECT_EQ(description.driverDescription, "");

    // Unlike DescribeAdapter, this helper reports the failure. GetDesc returns E_INVALIDARG, not
    // the E_FAIL of the other two queries, so the message below can be traced to this call.
    ResultOrError<LUID> luid = GetAdapterLUID(&adapter);
    ASSERT_TRUE(luid.IsError());
    EXPECT_EQ(luid.AcquireError()->GetMessage(),
              "IDXGIAdapter::GetDesc failed with E_INVALIDARG (0x80070057)");
}

TEST(CreateFactoryTest, FailureIsNamedWithoutTheResult) {
    // LoadFunctions is deliberately not called on this object, so creating a factory through it
    // has to fail.
    PlatformFunctions unloaded;
    ResultOrError<ComPtr<IDXGIFactory4>> factory =
        CreateFactory(unloaded, /*enableBackendValidation=*/false);
    ASSERT_TRUE(factory.IsError());
    std::unique_ptr<ErrorData> error = factory.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    // The comparison is exact, so a result code appended to the text, as the LUID lookup does,
    // would break it.
    EXPECT_EQ(error->GetMessage(), "Failed to create a DXGI factory");
}

}  // namespace
}  // namespace velt::native::d3d
