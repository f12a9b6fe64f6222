/*
 * Tests the import and export of shared fences and the refusal of shared texture memory through
 * the C API. Chains are built in an ImportChainStorage, and the fixture runs each import inside a
 * validation error scope, returning the error type and a trimmed message. Returned objects are
 * kept in the fixture's vectors until TearDown, unless a test releases and pops one itself. A
 * table drives the error cases, while the other tests follow a real pipe descriptor through
 * duplication, export and closing. Features must be enabled on the device before an import that
 * should get past the feature check.
 */
#include "velt/native/vulkan/SharedFenceVk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Features.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {
namespace {

// The result of one import inside a validation error scope.
struct ImportOutcome {
    // Stays at NoError when the scope caught nothing, which is how a successful import is
    // recognised.
    WGPUErrorType type = WGPUErrorType_NoError;
    // The message without its context lines.
    std::string message;
};

// One of each chained structure an import may meet, linked on demand.
struct ImportChainStorage {
    // Link returns pointers into these members, so the storage must outlive the call that reads
    // the chain.
    WGPUSharedFenceVkSemaphoreOpaqueFDDescriptor opaqueFD = {};
    WGPUSharedFenceSyncFDDescriptor syncFD = {};
    WGPUSharedFenceVkSemaphoreBelkorHandleDescriptor belkor = {};
    WGPUSharedTextureMemoryDmaBufDescriptor dmaBuf = {};
    WGPUSharedTextureMemoryTarnelHardwareBufferDescriptor hardwareBuffer = {};
    WGPUSharedTextureMemoryOpaqueFDDescriptor memoryOpaqueFD = {};
    WGPUSharedTextureMemoryVkDedicatedAllocationDescriptor dedicated = {};

    // The chain of `sTypes`, in that order, each carrying `handle` where it
    // has one.
    WGPUChainedStruct* Link(const std::vector<WGPUSType>& sTypes, int handle) {
        WGPUChainedStruct* first = nullptr;
        // Points at the slot the next link goes into: first `first`, then the `next` field of the
        // latest link. For sync file then opaque descriptor, `first` becomes &syncFD.chain,
        // syncFD.chain.next becomes &opaqueFD.chain, and the last next stays null. An empty list
        // returns null. A type must not be listed twice, because its single member would then link
        // to itself.
        WGPUChainedStruct** next = &first;
        for (WGPUSType sType : sTypes) {
            WGPUChainedStruct* link = nullptr;
            switch (sType) {
                case WGPUSType_SharedFenceVkSemaphoreOpaqueFDDescriptor:
                    opaqueFD.handle = handle;
                    link = &opaqueFD.chain;
                    break;
                case WGPUSType_SharedFenceSyncFDDescriptor:
                    syncFD.handle = handle;
                    link = &syncFD.chain;
                    break;
                case WGPUSType_SharedFenceVkSemaphoreBelkorHandleDescriptor:
                    // This handle is unsigned, so the shared int parameter is converted; the cases
                    // pass 0, 1 and 5, which keep their value.
                    belkor.handle = static_cast<uint32_t>(handle);
                    link = &belkor.chain;
                    break;
                // Takes no value from `handle`: the rest of this structure stays zero, since the
                // import stops before reading it.
                case WGPUSType_SharedTextureMemoryDmaBufDescriptor:
                    link = &dmaBuf.chain;
                    break;
                case WGPUSType_SharedTextureMemoryTarnelHardwareBufferDescriptor:
                    link = &hardwareBuffer.chain;
                    break;
                case WGPUSType_SharedTextureMemoryOpaqueFDDescriptor:
                    memoryOpaqueFD.memoryFD = handle;
                    link = &memoryOpaqueFD.chain;
                    break;
                case WGPUSType_SharedTextureMemoryVkDedicatedAllocationDescriptor:
                    link = &dedicated.chain;
                    break;
                // A type without a member here fails the test, and the part of the chain built so
                // far is returned, still properly ended.
                default:
                    ADD_FAILURE() << "no storage for sType " << sType;
                    return first;
            }
            link->sType = sType;
            // Ends the chain at this link until another is appended, and clears a pointer left by
            // an earlier Link on the same storage.
            link->next = nullptr;
            *next = link;
            next = &link->next;
        }
        return first;
    }
};

// Gives the tests a device plus helpers that import and remember the result. It holds one
// reference for each entry in its vectors.
class VulkanSharedFenceTest : public VulkanDeviceTest {
  protected:
    void TearDown() override {
        // Failed imports store their result as well, so those are released here too. This has to
        // come before the base class's TearDown, because the releases still use its procs.
        for (WGPUSharedFence fence : mFences) {
            Procs().sharedFenceRelease(fence);
        }
        for (WGPUSharedTextureMemory memory : mMemories) {
            Procs().sharedTextureMemoryRelease(memory);
        }
        VulkanDeviceTest::TearDown();
    }

    // Enables features the lavapipe adapter does not offer.
    void Enable(const std::vector<Feature>& features) {
        for (Feature feature : features) {
            // Sets the feature on the device directly, since asking the adapter for it would be
            // refused. The import looks at it when called, so this must run first.
            VkDevice()->EnableFeatureForTesting(feature);
        }
    }

    // Runs `import` between pushing and popping a validation scope, so an error it raises lands in
    // the returned outcome instead of going to the device's uncaptured error handler.
    template <typename F>
    ImportOutcome InScope(F import) {
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        import();
        ImportOutcome outcome;
        WGPUPopErrorScopeCallbackInfo popInfo = {};
        // The callback may run during the pop itself or later while events are processed;
        // `outcome` is alive for both.
        popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
        // A lambda without captures converts to the C function pointer the API wants, so the
        // outcome has to travel through userdata1.
        popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView text,
                              void* userdata1, void*) {
            auto* out = static_cast<ImportOutcome*>(userdata1);
            out->type = type;
            if (text.data != nullptr) {
                // A length of WGPU_STRLEN marks null-terminated text; any other length is the
                // exact count and the text need not end in a zero.
                out->message.assign(text.data,
                                    text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
            }
        };
        popInfo.userdata1 = &outcome;
        Procs().devicePopErrorScope(mDevice, popInfo);
        // Gives a callback that has not run yet its chance, so the outcome is filled in before it
        // is read below.
        Procs().instanceProcessEvents(mInstance);
        // Up to the context and location lines.
        outcome.message = outcome.message.substr(
            0, std::min(outcome.message.find("\n - While"), outcome.message.find("\n    at ")));
        // When a marker is absent its search gives npos, the largest value, so min picks whichever
        // marker comes first. With neither present the whole message is kept.
        return outcome;
    }

    ImportOutcome ImportFence(WGPUChainedStruct* chain, const char* label = nullptr) {
        WGPUSharedFenceDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        if (label != nullptr) {
            // The label is given with its explicit length; without one the descriptor keeps its
            // zero-initialised label.
            descriptor.label = {label, strlen(label)};
        }
        // Capturing by reference is fine because InScope calls the lambda before it returns, while
        // `descriptor` still exists.
        return InScope(
            [&] { mFences.push_back(Procs().deviceImportSharedFence(mDevice, &descriptor)); });
    }

    ImportOutcome ImportMemory(WGPUChainedStruct* chain) {
        WGPUSharedTextureMemoryDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        return InScope([&] {
            mMemories.push_back(Procs().deviceImportSharedTextureMemory(mDevice, &descriptor));
        });
    }

    // A sync-file fence imported from `fd`, which must succeed; null else.
    SharedFence* ImportSyncFD(int fd) {
        Enable({Feature::SharedFenceSyncFD});
        ImportChainStorage storage;
        const ImportOutcome outcome =
            ImportFence(storage.Link({WGPUSType_SharedFenceSyncFDDescriptor}, fd));
        EXPECT_EQ(outcome.type, WGPUErrorType_NoError) << outcome.message;
        // EXPECT_EQ does not stop the function, so this check keeps a failed import's result from
        // being treated as a Vulkan fence.
        if (outcome.type != WGPUErrorType_NoError) {
            return nullptr;
        }
        // The pointer borrows the reference held in mFences; it must not be used after that
        // reference is released.
        return static_cast<SharedFence*>(FromAPI(mFences.back()));
    }

    // The newest import is at the back, which is where the tests look for the fence they have just
    // made.
    std::vector<WGPUSharedFence> mFences;
    std::vector<WGPUSharedTextureMemory> mMemories;
};

bool IsDescriptorOpen(int fd) {
    // F_GETFD changes nothing and fails for a number with no open file, so it can probe a
    // descriptor that may already be closed.
    return ::fcntl(fd, F_GETFD) != -1;
}

// Every check of the two imports, in the order they run, with its message.
struct ImportErrorCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    bool textureMemory;
    std::vector<WGPUSType> chain;
    // Passed to Link, so it matters only for the structures that carry a handle.
    int handle;
    std::vector<Feature> features;
    // The full message, or, when it starts with a parenthesis, only the list of found types that
    // follows the branch text.
    const char* message;
};

// The branches stand in the order of the template arguments in ImportSharedFenceImpl, so
// reordering those changes this text.
constexpr char kFenceBranches[] =
    "Expected chain root to match one of the following branch types with optional "
    "extensions:\n"
    "  - [ SType::SharedFenceVkSemaphoreBelkorHandleDescriptor ]\n"
    "  - [ SType::SharedFenceSyncFDDescriptor ]\n"
    "  - [ SType::SharedFenceVkSemaphoreOpaqueFDDescriptor ]\n"
    "Instead found: ";
// Follows the branch order in ImportSharedTextureMemoryImpl in the same way.
constexpr char kMemoryBranches[] =
    "Expected chain root to match one of the following branch types with optional "
    "extensions:\n"
    "  - [ SType::SharedTextureMemoryDmaBufDescriptor ]\n"
    "  - [ SType::SharedTextureMemoryTarnelHardwareBufferDescriptor ]\n"
    "  - [ SType::SharedTextureMemoryOpaqueFDDescriptor ]\n"
    "Instead found: ";

// Each case enables just enough to reach the check it is about. OpaqueFDNotEnabled turns on the
// sync-file feature to show that one kind does not unlock another, and MemoryWithExtraStructure
// enables its memory feature so that only the additional structure can be at fault. Where two
// types are found, the expected text names them in the reverse of their order in the chain.
const std::vector<ImportErrorCase>& ImportErrorCases() {
    static const std::vector<ImportErrorCase> cases = {
        {"TwoFenceBranches",
         false,
         {WGPUSType_SharedFenceSyncFDDescriptor,
          WGPUSType_SharedFenceVkSemaphoreOpaqueFDDescriptor},
         0,
         {Feature::SharedFenceSyncFD},
         "( SType::SharedFenceVkSemaphoreOpaqueFDDescriptor, SType::SharedFenceSyncFDDescriptor,  "
         ")"},
        {"NoFenceBranch", false, {}, 0, {}, "(  )"},
        {"SyncFDNotEnabled",
         false,
         {WGPUSType_SharedFenceSyncFDDescriptor},
         0,
         {},
         "FeatureName::SharedFenceSyncFD is not enabled."},
        {"OpaqueFDNotEnabled",
         false,
         {WGPUSType_SharedFenceVkSemaphoreOpaqueFDDescriptor},
         0,
         {Feature::SharedFenceSyncFD},
         "FeatureName::SharedFenceVkSemaphoreOpaqueFD is not enabled."},
        {"BelkorNotEnabled",
         false,
         {WGPUSType_SharedFenceVkSemaphoreBelkorHandleDescriptor},
         1,
         {},
         "FeatureName::SharedFenceVkSemaphoreBelkorHandle is not enabled."},
        {"NegativeSyncFD",
         false,
         {WGPUSType_SharedFenceSyncFDDescriptor},
         -1,
         {Feature::SharedFenceSyncFD},
         "File descriptor (-1) was invalid."},
        {"NegativeOpaqueFD",
         false,
         {WGPUSType_SharedFenceVkSemaphoreOpaqueFDDescriptor},
         -7,
         {Feature::SharedFenceVkSemaphoreOpaqueFD},
         "File descriptor (-7) was invalid."},
        // A descriptor number no file is open under: the application's
        // error, not a lost device.
        {"ClosedSyncFD",
         false,
         {WGPUSType_SharedFenceSyncFDDescriptor},
         1000000,
         {Feature::SharedFenceSyncFD},
         "File descriptor (1000000) was invalid."},
        {"ZeroBelkorHandle",
         false,
         {WGPUSType_SharedFenceVkSemaphoreBelkorHandleDescriptor},
         0,
         {Feature::SharedFenceVkSemaphoreBelkorHandle},
         "Belkor handle (0) was invalid."},
        {"BelkorHandleOnLinux",
         false,
         {WGPUSType_SharedFenceVkSemaphoreBelkorHandleDescriptor},
         5,
         {Feature::SharedFenceVkSemaphoreBelkorHandle},
         "Belkor handles cannot be imported on Linux."},
        {"MemoryWithExtraStructure",
         true,
         {WGPUSType_SharedTextureMemoryOpaqueFDDescriptor,
          WGPUSType_SharedTextureMemoryVkDedicatedAllocationDescriptor},
         3,
         {Feature::SharedTextureMemoryOpaqueFD},
         "( SType::SharedTextureMemoryVkDedicatedAllocationDescriptor, "
         "SType::SharedTextureMemoryOpaqueFDDescriptor,  )"},
        {"DmaBufNotEnabled",
         true,
         {WGPUSType_SharedTextureMemoryDmaBufDescriptor},
         0,
         {},
         "FeatureName::SharedTextureMemoryDmaBuf is not enabled."},
        {"HardwareBufferNotEnabled",
         true,
         {WGPUSType_SharedTextureMemoryTarnelHardwareBufferDescriptor},
         0,
         {},
         "FeatureName::SharedTextureMemoryTarnelHardwareBuffer is not enabled."},
        {"OpaqueFDMemoryNotEnabled",
         true,
         {WGPUSType_SharedTextureMemoryOpaqueFDDescriptor},
         0,
         {Feature::SharedTextureMemoryDmaBuf},
         "FeatureName::SharedTextureMemoryOpaqueFD is not enabled."},
        // An enabled kind still has nothing to import with: an error, never
        // a null object reported as success.
        {"DmaBufEnabled",
         true,
         {WGPUSType_SharedTextureMemoryDmaBufDescriptor},
         0,
         {Feature::SharedTextureMemoryDmaBuf},
         "Importing shared texture memory of this kind is not supported by the Vulkan backend."},
        {"OpaqueFDMemoryEnabled",
         true,
         {WGPUSType_SharedTextureMemoryOpaqueFDDescriptor},
         3,
         {Feature::SharedTextureMemoryOpaqueFD},
         "Importing shared texture memory of this kind is not supported by the Vulkan backend."},
    };
    return cases;
}

// Adds the table's case as a parameter to the fixture, so every case runs with a fresh fixture and
// its own set of enabled features.
class VulkanSharedImportErrorTest : public VulkanSharedFenceTest,
                                    public ::testing::WithParamInterface<ImportErrorCase> {};

TEST_P(VulkanSharedImportErrorTest, IsAValidationErrorWithItsMessage) {
    const ImportErrorCase& c = GetParam();
    Enable(c.features);
    ImportChainStorage storage;
    WGPUChainedStruct* chain = storage.Link(c.chain, c.handle);
    const ImportOutcome outcome = c.textureMemory ? ImportMemory(chain) : ImportFence(chain);
    EXPECT_EQ(outcome.type, WGPUErrorType_Validation);
    std::string expected = c.message;
    // NoFenceBranch, for example, stores only "(  )" and is compared with the whole branch list
    // followed by "(  )". The feature and handle messages start with other characters and are
    // compared as they are.
    if (expected.starts_with("(")) {
        expected = (c.textureMemory ? kMemoryBranches : kFenceBranches) + expected;
    }
    EXPECT_EQ(outcome.message, expected);
    // The device is still usable.
    EXPECT_EQ(VkDevice()->GetState(), DeviceBase::State::Alive);
}

INSTANTIATE_TEST_SUITE_P(Checks,
                         VulkanSharedImportErrorTest,
                         ::testing::ValuesIn(ImportErrorCases()),
                         [](const ::testing::TestParamInfo<ImportErrorCase>& info) {
                             // Names each test after its case instead of a bare index, so a
                             // failure shows which check broke.
                             return std::string(info.param.name);
                         });

// A null descriptor has no chain at all: the branch error, never a read
// through the null pointer.
TEST_F(VulkanSharedFenceTest, NullDescriptorsMatchNoBranch) {
    // With these features on, a disabled feature cannot be the reason either import is refused.
    Enable({Feature::SharedFenceSyncFD, Feature::SharedTextureMemoryDmaBuf});
    const ImportOutcome fence =
        InScope([&] { mFences.push_back(Procs().deviceImportSharedFence(mDevice, nullptr)); });
    EXPECT_EQ(fence.type, WGPUErrorType_Validation);
    EXPECT_EQ(fence.message, std::string(kFenceBranches) + "(  )");
    const ImportOutcome memory = InScope(
        [&] { mMemories.push_back(Procs().deviceImportSharedTextureMemory(mDevice, nullptr)); });
    EXPECT_EQ(memory.type, WGPUErrorType_Validation);
    EXPECT_EQ(memory.message, std::string(kMemoryBranches) + "(  )");
}

// The fence keeps a close-on-exec duplicate of the application's descriptor,
// which export hands back, and closes it when it goes.
TEST_F(VulkanSharedFenceTest, FenceOwnsADuplicateOfTheDescriptor) {
    int pipeFds[2];
    // A pipe end will do as the descriptor, because the import only checks that it is open and
    // duplicates it.
    ASSERT_EQ(::pipe(pipeFds), 0);
    SharedFence* fence = ImportSyncFD(pipeFds[0]);
    ASSERT_NE(fence, nullptr);
    ::close(pipeFds[0]);
    // Read after the original was closed, so what follows shows that the fence does not depend on
    // the application's descriptor.
    const int duplicate = fence->GetHandle().Get();
    // The original was still open when the duplicate was made, so the two cannot have the same
    // number.
    ASSERT_NE(duplicate, pipeFds[0]);
    ASSERT_TRUE(IsDescriptorOpen(duplicate));
    EXPECT_NE(::fcntl(duplicate, F_GETFD) & FD_CLOEXEC, 0);

    WGPUSharedFenceSyncFDExportInfo syncInfo = {};
    syncInfo.chain.sType = WGPUSType_SharedFenceSyncFDExportInfo;
    // Starts at a number that is never a valid descriptor, so the value found after the export
    // must have been written by it.
    syncInfo.handle = -1;
    WGPUSharedFenceExportInfo info = {};
    info.nextInChain = &syncInfo.chain;
    Procs().sharedFenceExportInfo(mFences.back(), &info);
    EXPECT_EQ(info.type, WGPUSharedFenceType_SyncFD);
    // The same number, not a second duplicate: the fence still owns it, which is why this test
    // never closes syncInfo.handle.
    ASSERT_EQ(syncInfo.handle, duplicate);
    // The exported descriptor reads what is written into the pipe.
    ASSERT_EQ(::write(pipeFds[1], "v", 1), 1);
    // Getting the byte back proves that the exported number refers to the pipe itself and is not
    // merely some open descriptor.
    char read = 0;
    EXPECT_EQ(::read(syncInfo.handle, &read, 1), 1);
    EXPECT_EQ(read, 'v');

    Procs().sharedFenceRelease(mFences.back());
    // Removed by hand, since TearDown would otherwise release the same reference a second time.
    mFences.pop_back();
    EXPECT_FALSE(IsDescriptorOpen(duplicate));
    ::close(pipeFds[1]);
}

// The device's destruction closes the descriptor of a fence the application
// still holds; the fence's last release later must not close it again (the
// number may belong to another file by then).
TEST_F(VulkanSharedFenceTest, DeviceDestructionClosesTheDescriptorOnce) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    SharedFence* fence = ImportSyncFD(pipeFds[0]);
    ASSERT_NE(fence, nullptr);
    // Saved now, because the fence's handle is empty once the device has been destroyed.
    const int duplicate = fence->GetHandle().Get();

    Procs().deviceDestroy(mDevice);
    EXPECT_FALSE(IsDescriptorOpen(duplicate));
    // Reading the fence here is valid because mFences still holds a reference; destruction emptied
    // the object but did not free it.
    EXPECT_FALSE(fence->GetHandle().IsValid());
    // Reuse the number for another open file.
    ASSERT_EQ(::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, duplicate), duplicate);
    // F_DUPFD_CLOEXEC picks the lowest free number at or above the one given, so getting exactly
    // `duplicate` shows it had been freed. It now names the pipe's write end, and a second close
    // by this release would make the check below fail.
    Procs().sharedFenceRelease(mFences.back());
    mFences.pop_back();
    EXPECT_TRUE(IsDescriptorOpen(duplicate));
    ::close(duplicate);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// Export of an opaque-descriptor fence, and an export-info chain of another
// fence type, which is refused without writing anything.
TEST_F(VulkanSharedFenceTest, ExportFillsOnlyTheInfoOfTheFenceType) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    Enable({Feature::SharedFenceVkSemaphoreOpaqueFD});
    ImportChainStorage storage;
    const ImportOutcome imported = ImportFence(
        storage.Link({WGPUSType_SharedFenceVkSemaphoreOpaqueFDDescriptor}, pipeFds[1]), "fence");
    ASSERT_EQ(imported.type, WGPUErrorType_NoError) << imported.message;
    // Taken from the fence itself, so the export can be compared with the descriptor the fence
    // really holds.
    const int duplicate = static_cast<SharedFence*>(FromAPI(mFences.back()))->GetHandle().Get();

    WGPUSharedFenceVkSemaphoreOpaqueFDExportInfo opaqueInfo = {};
    opaqueInfo.chain.sType = WGPUSType_SharedFenceVkSemaphoreOpaqueFDExportInfo;
    WGPUSharedFenceExportInfo info = {};
    info.nextInChain = &opaqueInfo.chain;
    Procs().sharedFenceExportInfo(mFences.back(), &info);
    EXPECT_EQ(info.type, WGPUSharedFenceType_VkSemaphoreOpaqueFD);
    EXPECT_EQ(opaqueInfo.handle, duplicate);

    // Without a chained export info only the type is written.
    WGPUSharedFenceExportInfo bare = {};
    // An empty chain is a subset of what is allowed, so this succeeds without a handle being
    // handed out.
    Procs().sharedFenceExportInfo(mFences.back(), &bare);
    EXPECT_EQ(bare.type, WGPUSharedFenceType_VkSemaphoreOpaqueFD);

    WGPUSharedFenceSyncFDExportInfo syncInfo = {};
    syncInfo.chain.sType = WGPUSType_SharedFenceSyncFDExportInfo;
    syncInfo.handle = -1;
    // Zero-initialised, so a type that is still 0 after the call shows that the refused export
    // wrote nothing.
    WGPUSharedFenceExportInfo wrong = {};
    wrong.nextInChain = &syncInfo.chain;
    // The export call returns no status, so the error scope is where its failure can be seen.
    const ImportOutcome exported =
        InScope([&] { Procs().sharedFenceExportInfo(mFences.back(), &wrong); });
    EXPECT_EQ(exported.type, WGPUErrorType_Validation);
    EXPECT_EQ(exported.message,
              "Expected extension set to be a subset of: [ "
              "SType::SharedFenceVkSemaphoreOpaqueFDExportInfo ]\n"
              "Instead found: ( SType::SharedFenceSyncFDExportInfo,  )");
    EXPECT_EQ(wrong.type, 0);
    EXPECT_EQ(syncInfo.handle, -1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// lavapipe has no external semaphore file descriptors and no shared texture
// memory import exists: the adapter offers none of the features, so a
// device cannot ask for them.
TEST_F(VulkanSharedFenceTest, AdapterOffersNoSharedFenceOrMemoryFeature) {
    // This test calls no Enable, so the device is seen with just the features it was created with.
    for (WGPUFeatureName feature :
         {WGPUFeatureName_SharedFenceVkSemaphoreOpaqueFD, WGPUFeatureName_SharedFenceSyncFD,
          WGPUFeatureName_SharedFenceVkSemaphoreBelkorHandle,
          WGPUFeatureName_SharedTextureMemoryDmaBuf, WGPUFeatureName_SharedTextureMemoryOpaqueFD,
          WGPUFeatureName_SharedTextureMemoryTarnelHardwareBuffer}) {
        // The feature is streamed into the message because the loop would otherwise not show which
        // one failed.
        EXPECT_FALSE(Procs().adapterHasFeature(mAdapter, feature)) << feature;
        EXPECT_FALSE(Procs().deviceHasFeature(mDevice, feature)) << feature;
    }
}

}  // namespace
}  // namespace velt::native::vulkan
