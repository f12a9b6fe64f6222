// The Direct3D shared texture memory's access checks on a test memory of the
// test device: the begin-access chain and fence rules, and the fence an end
// of access hands back with and without the shared-fence feature.
#include "velt/native/d3d/SharedTextureMemoryD3D.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/Texture.h"
#include "velt/native/d3d/D3DTestHelpers.h"
#include "velt/native/d3d/SharedFenceD3D.h"

namespace velt::native::d3d {
namespace {

// A texture of the shared memory with nothing of a backend's own.
class StmTestTexture final : public TextureBase {
  public:
    StmTestTexture(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor)
        : TextureBase(device, descriptor) {
        TrackInDevice();
    }

  private:
    // Private, so tests cannot delete the texture directly; it goes away when its last Ref does.
    ~StmTestTexture() override = default;
};

// What the backends' memories add (a native resource) left out.
class StmTestMemory final : public SharedTextureMemory {
  public:
    // Usage, size and format are the same as in the fixture's mTextureDescriptor, so a texture
    // made from that descriptor fits the memory. Change the two together.
    static Ref<StmTestMemory> Create(DeviceBase* device) {
        SharedTextureMemoryProperties properties = {};
        properties.usage =
            WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
        properties.size = {4, 4, 1};
        properties.format = WGPUTextureFormat_RGBA8Unorm;
        Ref<StmTestMemory> memory =
            AcquireRef(new StmTestMemory(device, kNullStringView, properties));
        // Second construction step, run once a Ref owns the object and before any texture is made
        // from it.
        memory->Initialize();
        return memory;
    }

  private:
    using SharedTextureMemory::SharedTextureMemory;
    ~StmTestMemory() override = default;

    ResultOrError<Ref<TextureBase>> CreateTextureImpl(
        const Unpacked<TextureDescriptor>& descriptor) override {
        Ref<TextureBase> texture = AcquireRef(new StmTestTexture(GetDevice(), descriptor));
        // Ties the texture to the contents object whose access state and pending fences the tests
        // read.
        texture->SetSharedResourceMemoryContents(GetContents());
        return texture;
    }
};

// A DXGI fence around an event handle it owns.
class StmDxgiFence final : public SharedFence {
  public:
    // The event is manual-reset (TRUE) and starts unsignalled (FALSE). A plain event is enough
    // because the tests look at the fence's type and identity and do not wait on it.
    explicit StmDxgiFence(DeviceBase* device)
        : SharedFence(device,
                      kNullStringView,
                      SystemHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
        TrackInDevice();
    }

  private:
    ~StmDxgiFence() override = default;
};

// A fence of another kind, as another backend would export it.
class StmSyncFDFence final : public SharedFenceBase {
  public:
    explicit StmSyncFDFence(DeviceBase* device) : SharedFenceBase(device, kNullStringView) {
        TrackInDevice();
    }

  private:
    ~StmSyncFDFence() override = default;
    // Fills in the type alone, which is the field ValidateBeginAccessFences decides on.
    MaybeError ExportInfoImpl(const Unpacked<SharedFenceExportInfo>& info) const override {
        info->type = WGPUSharedFenceType_SyncFD;
        return {};
    }
};

class D3DSharedTextureMemoryTest : public TestDeviceFixture {
  protected:
    // A failed ASSERT returns from this helper only, not from the test that called it. That is why
    // the tests check mTexture for null right after the call.
    void MakeMemoryAndTexture(std::vector<WGPUFeatureName> features) {
        SetUpDevice(std::move(features));
        ASSERT_NE(mDevice, nullptr);
        mMemory = StmTestMemory::Create(GetDevice());
        ResultOrError<Ref<TextureBase>> texture = mMemory->CreateTexture(&mTextureDescriptor);
        ASSERT_FALSE(texture.IsError());
        mTexture = texture.AcquireSuccess();
    }

    // The message of `result`'s error, or "" on success.
    static std::string MessageOf(MaybeError result) {
        return result.IsError() ? result.AcquireError()->GetMessage() : std::string();
    }

    // Returns the error message, or an empty string when the access began. The fence and value
    // arrays are locals, so the descriptor's pointers hold only for the duration of the
    // BeginAccess call.
    std::string BeginAccess(std::vector<SharedFenceBase*> fences,
                            WGPUChainedStruct* chain = nullptr) {
        std::vector<WGPUSharedFence> apiFences;
        std::vector<uint64_t> values;
        for (SharedFenceBase* fence : fences) {
            apiFences.push_back(ToAPI(fence));
            // Every fence gets the same value, 1; the arrays must stay equally long because
            // fenceCount covers both.
            values.push_back(1);
        }
        SharedTextureMemoryBeginAccessDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        descriptor.initialized = 1;
        descriptor.fenceCount = apiFences.size();
        descriptor.fences = apiFences.data();
        descriptor.signaledValues = values.data();
        return MessageOf(mMemory->BeginAccess(mTexture.Get(), &descriptor));
    }

    // Drops the texture and the memory before the base class tears down the device they were made
    // on. EndAccessFence also calls this by hand after each round, so it has to cope with
    // references that are already null.
    void TearDown() override {
        mTexture = nullptr;
        mMemory = nullptr;
        TestDeviceFixture::TearDown();
    }

    // Initialized by position, so the values must follow the struct's member order. The tail means
    // one mip level, one sample and no extra view formats.
    TextureDescriptor mTextureDescriptor = {
        nullptr,
        kNullStringView,
        WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding,
        WGPUTextureDimension_2D,
        {4, 4, 1},
        WGPUTextureFormat_RGBA8Unorm,
        1,
        1,
        0,
        nullptr};
    Ref<StmTestMemory> mMemory;
    Ref<TextureBase> mTexture;
};

TEST_F(D3DSharedTextureMemoryTest, BeginAccessWithoutFencesNeedsNoFeature) {
    MakeMemoryAndTexture({});
    ASSERT_NE(mTexture, nullptr);
    // With an empty list the validation loop has no iterations, so the missing feature is not
    // noticed.
    EXPECT_EQ(BeginAccess({}), "");
}

// The fence's kind is checked before the feature: a fence no Direct3D
// backend could wait on is refused as such even where the feature is
// missing.
TEST_F(D3DSharedTextureMemoryTest, BeginAccessFenceChecks) {
    MakeMemoryAndTexture({});
    ASSERT_NE(mTexture, nullptr);
    Ref<SharedFenceBase> syncFD = AcquireRef(new StmSyncFDFence(GetDevice()));
    Ref<SharedFenceBase> dxgi = AcquireRef(new StmDxgiFence(GetDevice()));
    // Both rules are broken here, the type and the feature; the message shows that the type is
    // tested first.
    EXPECT_EQ(BeginAccess({syncFD.Get()}), "Unsupported fence type SharedFenceType::SyncFD.");
    // The first fence has the right type and fails on the feature, so the loop returns before it
    // looks at the SyncFD fence. The error therefore names the feature and not the type.
    EXPECT_EQ(BeginAccess({dxgi.Get(), syncFD.Get()}),
              "Required feature (FeatureName::SharedFenceDXGISharedHandle) for "
              "SharedFenceType::DXGISharedHandle is missing.");
    // A failed begin leaves the memory free.
    EXPECT_EQ(mMemory->GetContents()->GetAccessState(), SharedAccessState::None);
    // After two refused begins, one without fences still goes through.
    EXPECT_EQ(BeginAccess({}), "");
}

TEST_F(D3DSharedTextureMemoryTest, BeginAccessWithDXGIFenceAndFeature) {
    MakeMemoryAndTexture({WGPUFeatureName_SharedFenceDXGISharedHandle});
    ASSERT_NE(mTexture, nullptr);
    Ref<SharedFenceBase> dxgi = AcquireRef(new StmDxgiFence(GetDevice()));
    EXPECT_EQ(BeginAccess({dxgi.Get()}), "");
    // The accepted fence is now recorded in the memory's contents as pending.
    EXPECT_EQ(mMemory->GetContents()->GetPendingFences().size(), 1u);
}

TEST_F(D3DSharedTextureMemoryTest, BeginAccessChainTakesOnlyTheSwapchainState) {
    MakeMemoryAndTexture({});
    ASSERT_NE(mTexture, nullptr);
    SharedTextureMemoryD3DSwapchainBeginState swapchain = {};
    // The chain is told apart by sType, so it must be set even though the rest of the struct stays
    // zero.
    swapchain.chain.sType = WGPUSType_SharedTextureMemoryD3DSwapchainBeginState;
    EXPECT_EQ(BeginAccess({}, &swapchain.chain), "");
    SharedTextureMemoryEndAccessState state = {};
    // Ends the first access so that the next begin can only be refused for its chain, not because
    // an access is still open.
    EXPECT_EQ(MessageOf(mMemory->EndAccess(mTexture.Get(), &state)), "");
    FreeEndAccessStateMembers(state);

    SharedTextureMemoryVkImageLayoutBeginState vulkan = {};
    vulkan.chain.sType = WGPUSType_SharedTextureMemoryVkImageLayoutBeginState;
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // message begins with this text. The list of accepted structs after it is not pinned.
    EXPECT_EQ(BeginAccess({}, &vulkan.chain).rfind("Expected extension set to be a subset of: ", 0),
              0u);
}

// Ending an access the device used: without the feature no fence goes back;
// with it the queue's shared fence at the last use's serial, or the queue's
// failure to make one.
TEST_F(D3DSharedTextureMemoryTest, EndAccessFence) {
    // Four cases: without the feature both rounds return no fence, whatever the queue holds; with
    // it, the round without a queue fence fails and the round with one returns that fence.
    for (bool feature : {false, true}) {
        SCOPED_TRACE(feature);
        std::vector<WGPUFeatureName> features;
        if (feature) {
            features.push_back(WGPUFeatureName_SharedFenceDXGISharedHandle);
        }
        MakeMemoryAndTexture(features);
        ASSERT_NE(mTexture, nullptr);
        // Made anew for each device, since a fence belongs to the device it was created on.
        Ref<SharedFenceBase> queueFence = AcquireRef(new StmDxgiFence(GetDevice()));
        for (bool queueHasFence : {false, true}) {
            // Sets what the test queue's GetOrCreateSharedFence can hand out in this round.
            GetQueue()->sharedFence = queueHasFence ? queueFence : nullptr;
            // With the feature on, the second round begins after an end that returned an error, so
            // this also shows that a failed end still closes the access.
            ASSERT_EQ(BeginAccess({}), "");
            // Stands for a use by the device; the same 1 is expected back below as the fence's
            // signaled value.
            mTexture->SetLastUsageSerial(ExecutionSerial(1));
            SharedTextureMemoryEndAccessState state = {};
            const std::string message = MessageOf(mMemory->EndAccess(mTexture.Get(), &state));
            if (!feature) {
                EXPECT_EQ(message, "");
                EXPECT_EQ(state.fenceCount, 0u);
            } else if (!queueHasFence) {
                EXPECT_EQ(message, "No shared fences in tests.");
                EXPECT_EQ(state.fenceCount, 0u);
            } else {
                EXPECT_EQ(message, "");
                ASSERT_EQ(state.fenceCount, 1u);
                // Compares pointers: the queue's own fence is returned, not a new one around the
                // same handle.
                EXPECT_EQ(FromAPI(state.fences[0]), queueFence.Get());
                EXPECT_EQ(state.signaledValues[0], 1u);
            }
            FreeEndAccessStateMembers(state);
        }
        // The queue's reference and the local one are both dropped before the device goes away.
        GetQueue()->sharedFence = nullptr;
        queueFence = nullptr;
        // The test framework tears down once per test, but this loop sets up a device per round.
        // Clearing the device, adapter and instance lets the next SetUpDevice start from nothing.
        TearDown();
        mDevice = nullptr;
        mAdapter = nullptr;
        mInstance = nullptr;
    }
}

// An otherwise valid end of access fails just because a struct is chained to the state, whatever
// its type.
TEST_F(D3DSharedTextureMemoryTest, EndAccessRefusesExtensions) {
    MakeMemoryAndTexture({});
    ASSERT_NE(mTexture, nullptr);
    ASSERT_EQ(BeginAccess({}), "");
    mTexture->SetLastUsageSerial(ExecutionSerial(1));
    SharedTextureMemoryVkImageLayoutEndState vulkan = {};
    vulkan.chain.sType = WGPUSType_SharedTextureMemoryVkImageLayoutEndState;
    SharedTextureMemoryEndAccessState state = {};
    state.nextInChain = &vulkan.chain;
    EXPECT_EQ(MessageOf(mMemory->EndAccess(mTexture.Get(), &state))
                  .rfind("Expected there to be no extensions. Instead found: ", 0),
              0u);
    FreeEndAccessStateMembers(state);
}

}  // namespace
}  // namespace velt::native::d3d
