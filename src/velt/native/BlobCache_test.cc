// The device's blob cache on the null backend: the cache descriptor's load
// and store functions, the platform's caching interface as the default, and
// the toggle that switches caching off.
#include "velt/native/BlobCache.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/CacheKey.h"
#include "velt/native/CachedBlob.h"
#include "velt/native/Device.h"
#include "velt/native/TextureTestHelpers.h"
#include "velt/platform/Platform.h"

namespace velt::native {
namespace {

using Store = std::map<std::vector<uint8_t>, std::vector<uint8_t>>;

// A store that also counts the load calls.
struct Recorder {
    Store entries;
    int loads = 0;
};

// Answers with the entry's full size whether or not it copies, so a call with a null `value` is a
// pure size query. An unknown key gives 0, which BlobCache::Load takes as a miss.
size_t Load(const void* key, size_t keySize, void* value, size_t valueSize, void* userdata) {
    auto* recorder = static_cast<Recorder*>(userdata);
    // Counted before the lookup, so a miss counts as well.
    ++recorder->loads;
    const auto* bytes = static_cast<const uint8_t*>(key);
    auto found = recorder->entries.find(std::vector<uint8_t>(bytes, bytes + keySize));
    if (found == recorder->entries.end()) {
        return 0;
    }
    // Copies only when the whole entry fits. A smaller buffer stays untouched, and the returned
    // size tells the caller how much is needed.
    if (value != nullptr && valueSize >= found->second.size()) {
        std::copy(found->second.begin(), found->second.end(), static_cast<uint8_t*>(value));
    }
    return found->second.size();
}

void Save(const void* key, size_t keySize, const void* value, size_t valueSize, void* userdata) {
    const auto* keyBytes = static_cast<const uint8_t*>(key);
    const auto* valueBytes = static_cast<const uint8_t*>(value);
    // Key and value are copied into vectors, so the entry does not depend on the caller's buffers
    // after the call. Saving under a known key replaces its value.
    static_cast<Recorder*>(userdata)->entries[std::vector<uint8_t>(keyBytes, keyBytes + keySize)] =
        std::vector<uint8_t>(valueBytes, valueBytes + valueSize);
}

// Plays both roles, platform and caching interface, by returning itself as the hooks. Loads and
// stores go through the same Load and Save as the descriptor tests, but on the recorder inside
// this object.
class PlatformWithCache : public platform::Platform, public platform::CachingInterface {
  public:
    platform::CachingInterface* GetBlobCacheHooks() override { return this; }
    size_t LoadData(const void* key, size_t keySize, void* value, size_t valueSize) override {
        return Load(key, keySize, value, valueSize, &recorder);
    }
    void StoreData(const void* key, size_t keySize, const void* value, size_t valueSize) override {
        Save(key, keySize, value, valueSize, &recorder);
    }

    Recorder recorder;
};

class BlobCacheTest : public TextureTestBase {
  protected:
    // The recorder's address becomes the callbacks' user data, so the recorder must outlive the
    // device's last cache call.
    WGPUDevice MakeCachingDevice(Recorder* recorder, std::vector<const char*> toggles = {}) {
        WGPUVeltCacheDeviceDescriptor cache = {};
        cache.chain.sType = WGPUSType_VeltCacheDeviceDescriptor;
        cache.isolationKey = {"isolated", WGPU_STRLEN};
        cache.loadDataFunction = Load;
        cache.storeDataFunction = Save;
        cache.functionUserdata = recorder;
        WGPUDeviceDescriptor descriptor = {};
        // The cache descriptor travels on the extension chain of the device descriptor and is
        // recognised there by its sType.
        descriptor.nextInChain = &cache.chain;
        WGPUDevice device = RequestToggledDevice(descriptor, toggles);
        mDevices.push_back(device);
        return device;
    }

    static DeviceBase* Native(WGPUDevice device) { return reinterpret_cast<DeviceBase*>(device); }

    static CacheKey Key(const char* text) {
        CacheKey key;
        key.WriteString(text);
        return key;
    }
};

TEST_F(BlobCacheTest, StoresAndLoadsThroughTheDescriptorsFunctions) {
    Recorder recorder;
    WGPUDevice device = MakeCachingDevice(&recorder);
    ASSERT_NE(device, nullptr);
    const CacheKey key = Key("pipeline");

    // Nothing is stored yet, so the size query answers 0 and Load stops there, after a single
    // call.
    EXPECT_TRUE(Native(device)->LoadCachedBlob(key).Empty());
    EXPECT_EQ(recorder.loads, 1);

    Native(device)->StoreCachedBlob(key, CreateBlob(std::vector<uint8_t>{1, 2, 3}));
    // An empty blob is not stored.
    Native(device)->StoreCachedBlob(Key("empty"), Blob());
    ASSERT_EQ(recorder.entries.size(), 1u);
    // The stored key is expected to be the CacheKey's bytes alone, without the isolation key from
    // the descriptor.
    EXPECT_EQ(recorder.entries.begin()->first, std::vector<uint8_t>(key.begin(), key.end()));

    // The miss above already used one call, so the count starts again.
    recorder.loads = 0;
    Blob loaded = Native(device)->LoadCachedBlob(key);
    // Once for the size, once for the bytes.
    EXPECT_EQ(recorder.loads, 2);
    ASSERT_EQ(loaded.Size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(loaded.Data(), loaded.Data() + 3),
              (std::vector<uint8_t>{1, 2, 3}));
}

// A store that changes between the size query and the copy hands out no
// half-filled blob.
TEST_F(BlobCacheTest, ASizeThatChangesBetweenTheTwoLoadsFindsNothing) {
    struct Shrinking {
        int calls = 0;
    } state;
    WGPUVeltCacheDeviceDescriptor descriptor = {};
    descriptor.loadDataFunction = [](const void*, size_t, void*, size_t, void* userdata) -> size_t {
        // The first call reports 8 bytes and the second 4, so Load sees 4 != 8 and drops the blob
        // it created.
        return ++static_cast<Shrinking*>(userdata)->calls == 1 ? 8 : 4;
    };
    descriptor.functionUserdata = &state;
    // Built without a device. The store function stays null, since only Load is exercised.
    BlobCache cache(descriptor);
    EXPECT_TRUE(cache.Load(Key("k")).Empty());
    EXPECT_EQ(state.calls, 2);
}

TEST_F(BlobCacheTest, TheToggleSwitchesCachingOff) {
    Recorder recorder;
    WGPUDevice device = MakeCachingDevice(&recorder, {"disable_blob_cache"});
    ASSERT_NE(device, nullptr);
    Native(device)->StoreCachedBlob(Key("k"), CreateBlob(std::vector<uint8_t>{1}));
    EXPECT_TRUE(Native(device)->LoadCachedBlob(Key("k")).Empty());
    EXPECT_TRUE(recorder.entries.empty());
    // An ordinary miss would still count one size query; 0 shows that the load function was not
    // reached at all.
    EXPECT_EQ(recorder.loads, 0);
}

TEST_F(BlobCacheTest, ThePlatformsCachingInterfaceIsTheDefault) {
    // Declared first so that it outlives the instance and device that use it.
    PlatformWithCache platform;
    WGPUVeltInstanceDescriptor velt = {};
    velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
    velt.platform = &platform;
    WGPUInstanceDescriptor instanceDescriptor = {};
    instanceDescriptor.nextInChain = &velt.chain;
    instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
    WGPUInstance instance = Procs().createInstance(&instanceDescriptor);
    ASSERT_NE(instance, nullptr);
    // The request helpers take no instance or adapter argument and work on the fixture's members,
    // so this test's handles are swapped in for the requests and swapped back afterwards. The
    // locals then hold the test's own handles again for the releases at the end.
    std::swap(instance, mInstance);
    WGPUAdapter adapter = RequestAdapter(WGPUFeatureLevel_Core);
    std::swap(adapter, mAdapter);
    // No cache descriptor is given, so the recorder can only be reached through the platform's
    // hooks.
    WGPUDevice device = RequestDevice(nullptr);
    std::swap(adapter, mAdapter);
    std::swap(instance, mInstance);
    // Checked after the swaps back, because a failing ASSERT leaves the test at once and would
    // otherwise leave the fixture with the wrong handles.
    ASSERT_NE(device, nullptr);

    Native(device)->StoreCachedBlob(Key("k"), CreateBlob(std::vector<uint8_t>{7}));
    EXPECT_EQ(platform.recorder.entries.size(), 1u);
    EXPECT_EQ(Native(device)->LoadCachedBlob(Key("k")).Size(), 1u);

    // Released by hand from device to instance, while `platform` is still in scope.
    Procs().deviceRelease(device);
    Procs().adapterRelease(adapter);
    Procs().instanceRelease(instance);
}

}  // namespace
}  // namespace velt::native
