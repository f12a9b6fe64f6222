// Shared texture and buffer memory on the null backend through test memories
// whose backend hooks make null textures and buffers: the access state
// machine, pending-fence merging, end-access after a backend failure, usage
// trimming, and the null backend's refusal to import.
#include "velt/native/SharedResourceMemory.h"

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/ProcTable.h"
#include "velt/native/SharedBufferMemory.h"
#include "velt/native/SharedTextureMemory.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureTestHelpers.h"
#include "velt/native/null/BufferNull.h"
#include "velt/native/null/DeviceNull.h"
#include "velt/native/null/TextureNull.h"

namespace velt::native {
namespace {

using ::testing::HasSubstr;

// What the test backend hooks do, set per memory.
struct BackendScript {
    // The hooks read these flags on every call rather than at construction, so a test can make one
    // access fail and let the next one on the same memory succeed.
    bool failBegin = false;
    bool failEnd = false;
    // Null by default, and the end hook hands it on as it is, so a memory whose script is
    // untouched adds no fence of its own to the end-access state.
    Ref<SharedFenceBase> endFence;
    uint64_t endValue = 0;
};

// A fence with no system handle behind it. The tests use it for its identity and its reference
// count; nothing ever signals or waits on it.
class TestFence final : public SharedFenceBase {
  public:
    explicit TestFence(DeviceBase* device) : SharedFenceBase(device, kNullStringView) {
        TrackInDevice();
    }

  private:
    ~TestFence() override = default;
    MaybeError ExportInfoImpl(const Unpacked<SharedFenceExportInfo>& info) const override {
        // Writes the type alone, which is enough for an export to look like that of a sync-fd
        // fence. No handle is filled in, so a test must not read one.
        info->type = WGPUSharedFenceType_SyncFD;
        return {};
    }
};

// Texture memory with no real allocation behind it. Creation makes an ordinary null texture and
// ties it to the contents, while the begin and end hooks do no more than follow the script, so the
// results the tests see come from the shared base-class code.
class TestTextureMemory final : public SharedTextureMemoryBase {
  public:
    TestTextureMemory(DeviceBase* device, const SharedTextureMemoryProperties& properties)
        : SharedTextureMemoryBase(device, kNullStringView, properties) {}

    // Public so that tests can change it between two accesses of the same memory.
    BackendScript script;

  private:
    ~TestTextureMemory() override = default;

    ResultOrError<Ref<TextureBase>> CreateTextureImpl(
        const Unpacked<TextureDescriptor>& descriptor) override {
        Ref<null::Texture> texture;
        VELT_TRY_ASSIGN(texture, null::Texture::Create(GetDevice(), descriptor));
        // An ordinary null texture knows nothing of the memory. Handing it the contents is what
        // links the two: without this step the texture would look like one made directly on the
        // device, which begin-access rejects with "was not created from".
        texture->SetSharedResourceMemoryContents(GetContents());
        return Ref<TextureBase>(std::move(texture));
    }
    MaybeError BeginAccessImpl(TextureBase*,
                               const Unpacked<SharedTextureMemoryBeginAccessDescriptor>&) override {
        // Returns from the hook with a validation error whose first line is exactly this text,
        // which the tests compare in full.
        VELT_INVALID_IF(script.failBegin, "backend begin failed");
        return {};
    }
    ResultOrError<PendingFence> EndAccessImpl(
        TextureBase*,
        ExecutionSerial,
        const Unpacked<SharedTextureMemoryEndAccessState>&) override {
        VELT_INVALID_IF(script.failEnd, "backend end failed");
        // Copies the script's reference instead of moving it out, so the same end fence serves
        // later accesses and a test can still compare the returned handle with it.
        return PendingFence{script.endFence, script.endValue};
    }
};

// The buffer counterpart of the texture test memory, with the same script and the same division of
// work between hooks and base class.
class TestBufferMemory final : public SharedBufferMemoryBase {
  public:
    TestBufferMemory(DeviceBase* device, const SharedBufferMemoryProperties& properties)
        : SharedBufferMemoryBase(device, kNullStringView, properties) {}

    BackendScript script;

  private:
    ~TestBufferMemory() override = default;

    ResultOrError<Ref<BufferBase>> CreateBufferImpl(
        const Unpacked<BufferDescriptor>& descriptor) override {
        Ref<null::Buffer> buffer;
        VELT_TRY_ASSIGN(buffer,
                        null::Buffer::Create(static_cast<null::Device*>(GetDevice()), descriptor));
        buffer->SetSharedResourceMemoryContents(GetContents());
        // Building the new reference from the raw pointer adds a count, and the local one drops
        // its own on return, so the caller ends up holding the single reference.
        return Ref<BufferBase>(buffer.Get());
    }
    MaybeError BeginAccessImpl(BufferBase*,
                               const Unpacked<SharedBufferMemoryBeginAccessDescriptor>&) override {
        VELT_INVALID_IF(script.failBegin, "backend begin failed");
        return {};
    }
    ResultOrError<PendingFence> EndAccessImpl(
        BufferBase*,
        ExecutionSerial,
        const Unpacked<SharedBufferMemoryEndAccessState>&) override {
        VELT_INVALID_IF(script.failEnd, "backend end failed");
        return PendingFence{script.endFence, script.endValue};
    }
};

// Owns the device and the objects of a test, and wraps begin and end so that a test sees each
// result as the first line of the error, with an empty string for success. Helpers return raw
// pointers that stay valid until TearDown, because mRefs holds a reference to what they made.
class SharedMemoryTest : public TextureTestBase {
  protected:
    void SetUp() override {
        TextureTestBase::SetUp();
        // The multi-planar feature is enabled for the whole fixture because one of its tests makes
        // a memory of a biplanar format.
        mApiDevice = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_VeltMultiPlanarFormats});
        mDevice = FromAPI(mApiDevice);
    }
    void TearDown() override {
        // The vector is a member and would otherwise live until the fixture's destructor, which
        // runs after TearDown. Clearing it first releases the kept objects before the base class
        // tears down.
        mRefs.clear();
        TextureTestBase::TearDown();
    }

    // Takes the reference by value and leaves one reference in mRefs. When the caller gives its
    // reference away, as the fence and memory helpers in effect do, that is the sole one left, and
    // the exact reference counts checked in AccessThroughTheTable rest on it.
    template <typename T>
    T* Keep(Ref<T> object) {
        T* raw = object.Get();
        // Adds a reference of its own instead of adopting one; the parameter's reference goes away
        // when the function returns.
        mRefs.push_back(Ref<ApiObjectBase>(raw));
        return raw;
    }

    // The default usage includes CopyDst, so that both read-only and writable textures can be made
    // on one memory by asking for part of its usages.
    TestTextureMemory* MakeTextureMemory(WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm,
                                         WGPUTextureUsage usage = WGPUTextureUsage_CopySrc |
                                                                  WGPUTextureUsage_CopyDst |
                                                                  WGPUTextureUsage_TextureBinding) {
        SharedTextureMemoryProperties properties = {};
        properties.usage = usage;
        properties.size = {16, 16, 1};
        properties.format = format;
        Ref<TestTextureMemory> memory = AcquireRef(new TestTextureMemory(mDevice, properties));
        // Must come before a texture is made: Initialize creates the contents, and
        // CreateTextureImpl passes them to the new texture.
        memory->Initialize();
        return Keep(memory);
    }

    // Takes size and format from the memory, so that usage is the one thing a test varies.
    // Creation is expected to succeed; tests of refused creation call the API themselves.
    TextureBase* MakeTexture(SharedTextureMemoryBase* memory, WGPUTextureUsage usage) {
        TextureDescriptor descriptor = {};
        descriptor.label = kNullStringView;
        descriptor.usage = usage;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = memory->GetProperties().size;
        descriptor.format = memory->GetProperties().format;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        CaughtError error;
        TextureBase* texture = nullptr;
        error = CatchError(mApiDevice, [&] { texture = memory->APICreateTexture(&descriptor); });
        // A non-fatal check, since the fatal ASSERT macros of GoogleTest cannot be used in a
        // function that returns a value.
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        // The API call returns a raw pointer that already carries a reference, so it is adopted
        // here rather than counted again.
        return Keep(AcquireRef(texture));
    }

    SharedFenceBase* MakeFence() {
        return Keep(AcquireRef<SharedFenceBase>(new TestFence(mDevice)));
    }

    // Begin access and return the first line of the error, empty on success.
    std::string Begin(SharedResourceMemory* memory,
                      TextureBase* texture,
                      bool concurrentRead,
                      bool initialized,
                      std::vector<WGPUSharedFence> fences = {},
                      std::vector<uint64_t> values = {}) {
        SharedTextureMemoryBeginAccessDescriptor descriptor = {};
        descriptor.concurrentRead = concurrentRead;
        descriptor.initialized = initialized;
        // The count comes from `fences` alone, so `values` must have at least as many entries. The
        // descriptor points into the two by-value parameters, which outlive the call below.
        descriptor.fenceCount = fences.size();
        descriptor.fences = fences.data();
        descriptor.signaledValues = values.data();
        WGPUStatus status = WGPUStatus_Success;
        CaughtError error =
            CatchError(mApiDevice, [&] { status = memory->APIBeginAccess(texture, &descriptor); });
        // Ties the two ways of reporting together on each begin made through this helper: the
        // status is an error exactly when the device received one.
        EXPECT_EQ(status == WGPUStatus_Success, error.type == WGPUErrorType_NoError);
        return error.FirstLine();
    }

    // End access; the state's members are freed after `check` has read them.
    template <typename Check>
    std::string End(SharedResourceMemory* memory, TextureBase* texture, Check&& check) {
        // Zeroed because a rejected end may leave it unfilled, and both `check` and the freeing
        // below run whatever the outcome.
        SharedTextureMemoryEndAccessState state = {};
        // The status is dropped on purpose, as the text of the caught error tells more.
        // AccessThroughTheTable checks the status of a failed end.
        CaughtError error =
            CatchError(mApiDevice, [&] { (void)memory->APIEndAccess(texture, &state); });
        check(state);
        FreeEndAccessStateMembers(state);
        return error.FirstLine();
    }
    // For ends whose returned fences do not matter to the test; the state's members are still
    // freed.
    std::string End(SharedResourceMemory* memory, TextureBase* texture) {
        return End(memory, texture, [](const SharedTextureMemoryEndAccessState&) {});
    }

    WGPUDevice mApiDevice = nullptr;
    DeviceBase* mDevice = nullptr;
    std::vector<Ref<ApiObjectBase>> mRefs;
};

// CopyDst is what separates the two: a texture that has it can be written by the device. With the
// concurrent flag off, kReadOnly leads to ExclusiveRead and kReadWrite to Write.
constexpr WGPUTextureUsage kReadOnly = WGPUTextureUsage_TextureBinding;
constexpr WGPUTextureUsage kReadWrite = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;

// A first access that succeeds, then a second access on another texture of
// the same memory.
struct AccessCase {
    // Becomes the suffix of the generated test's name, so it has to be unique in the table and
    // made of characters GoogleTest accepts there.
    const char* name;
    WGPUTextureUsage firstUsage;
    bool firstConcurrent;
    SharedAccessState stateAfterFirst;
    WGPUTextureUsage secondUsage;
    bool secondConcurrent;
    bool secondInitialized;
    // Also decides which branch the test takes: empty means the second access must be granted,
    // otherwise it must be refused with a message containing this text.
    const char* secondError;  // substring; empty = success
};

// The first access is always of initialised contents. After a concurrent read, another concurrent
// read joins it, while an exclusive read or a write is refused because of the readers. Two rows
// are refused for what they ask: concurrent reading of a writable texture, and concurrent reading
// of uninitialised contents. After an exclusive read or a write even a plain concurrent read is
// refused, with a message that tells which of the two holds the memory.
const std::vector<AccessCase> kAccessCases = {
    {"ConcurrentThenConcurrent", kReadOnly, true, SharedAccessState::ConcurrentRead, kReadOnly,
     true, true, ""},
    {"ConcurrentThenExclusive", kReadOnly, true, SharedAccessState::ConcurrentRead, kReadOnly,
     false, true, "Exclusive read access used while"},
    {"ConcurrentThenWrite", kReadOnly, true, SharedAccessState::ConcurrentRead, kReadWrite, false,
     true, "Read-Write access used while"},
    {"ConcurrentThenConcurrentReadWrite", kReadOnly, true, SharedAccessState::ConcurrentRead,
     kReadWrite, true, true, "Concurrent reading read-write"},
    {"ConcurrentThenUninitialized", kReadOnly, true, SharedAccessState::ConcurrentRead, kReadOnly,
     true, false, "Concurrent reading an uninitialized"},
    {"ExclusiveThenAnything", kReadOnly, false, SharedAccessState::ExclusiveRead, kReadOnly, true,
     true, "is currently accessed for exclusive reading."},
    {"WriteThenAnything", kReadWrite, false, SharedAccessState::Write, kReadOnly, true, true,
     "is currently accessed for writing."},
};

class SharedTextureAccessTest : public SharedMemoryTest,
                                public ::testing::WithParamInterface<AccessCase> {};

// Runs one row: grant the first access, try the second, then end what was granted and show that
// the memory is back in its initial state. The final write access would be refused if a reader or
// a state had been left behind by either path.
TEST_P(SharedTextureAccessTest, SecondAccess) {
    const AccessCase& c = GetParam();
    TestTextureMemory* memory = MakeTextureMemory();
    TextureBase* first = MakeTexture(memory, c.firstUsage);
    TextureBase* second = MakeTexture(memory, c.secondUsage);
    EXPECT_FALSE(first->HasAccess());
    // Fatal, because without the first access the second one would not be tested against anything.
    ASSERT_EQ(Begin(memory, first, c.firstConcurrent, true), "");
    EXPECT_EQ(memory->GetContents()->GetAccessState(), c.stateAfterFirst);
    EXPECT_TRUE(first->HasAccess());

    const std::string error = Begin(memory, second, c.secondConcurrent, c.secondInitialized);
    // Two concurrent readers are open here, so the count is 2. Ending the second brings it to 1
    // and ending the first, below, to 0, which is when the state returns to None.
    if (c.secondError[0] == '\0') {
        EXPECT_EQ(error, "");
        EXPECT_EQ(memory->GetContents()->GetReadAccessCount(), 2);
        EXPECT_EQ(End(memory, second), "");
    } else {
        EXPECT_THAT(error, HasSubstr(c.secondError));
        // The refused begin must not have marked the texture, and the first access must be
        // unaffected, which its successful end below confirms.
        EXPECT_FALSE(second->HasAccess());
    }
    EXPECT_EQ(End(memory, first), "");
    EXPECT_EQ(memory->GetContents()->GetAccessState(), SharedAccessState::None);
    EXPECT_EQ(memory->GetContents()->GetReadAccessCount(), 0);
    // The memory is free again for a writer.
    EXPECT_EQ(Begin(memory, second, false, true), "");
    EXPECT_EQ(End(memory, second), "");
}

INSTANTIATE_TEST_SUITE_P(,
                         SharedTextureAccessTest,
                         ::testing::ValuesIn(kAccessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Goes through the reasons for which a resource is turned away, each with its own message: wrong
// memory, no memory, no access to end, access already open, and destroyed.
TEST_F(SharedMemoryTest, ResourceChecks) {
    TestTextureMemory* memory = MakeTextureMemory();
    TestTextureMemory* other = MakeTextureMemory();
    TextureBase* texture = MakeTexture(memory, kReadOnly);
    // The texture has contents, but those of another memory, which is told apart from the texture
    // below that has none at all.
    EXPECT_THAT(Begin(other, texture, false, true), HasSubstr("cannot be used with"));
    Ref<TextureBase> plain;
    {
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        // Made by the device directly, so no memory contents are ever attached to it. The local
        // reference releases it at the end of the test.
        plain = AcquireRef(mDevice->APICreateTexture(&descriptor));
    }
    EXPECT_THAT(Begin(memory, plain.Get(), false, true), HasSubstr("was not created from"));
    EXPECT_THAT(End(memory, texture), HasSubstr("is not currently being accessed."));
    ASSERT_EQ(Begin(memory, texture, false, true), "");
    // The message is about the texture being in use already, not about the state of the memory,
    // although the memory is also held for an exclusive read.
    EXPECT_THAT(Begin(memory, texture, false, true), HasSubstr("is already used to access"));
    // One end is enough, since the refused second begin did not open another access.
    EXPECT_EQ(End(memory, texture), "");
    // Destroyed after the access has ended, so that the next begin fails for the destruction and
    // not for an access still open.
    texture->Destroy();
    EXPECT_THAT(Begin(memory, texture, false, true), HasSubstr("has been destroyed."));
}

// The memory is held by a local reference and not by Keep, because the test has to free it while
// the texture lives on.
TEST_F(SharedMemoryTest, SubmitCheckNamesTheMemoryWhileItLives) {
    SharedTextureMemoryProperties properties = {};
    properties.usage = WGPUTextureUsage_TextureBinding;
    properties.size = {16, 16, 1};
    properties.format = WGPUTextureFormat_RGBA8Unorm;
    Ref<TestTextureMemory> memory = AcquireRef(new TestTextureMemory(mDevice, properties));
    memory->Initialize();
    TextureBase* texture = MakeTexture(memory.Get(), kReadOnly);
    // Gives the full message of the submit check, or an empty string when the texture may be used.
    // The error is moved out of the result, so it counts as handled.
    auto submitError = [&]() -> std::string {
        MaybeError result = texture->ValidateCanUseInSubmitNow();
        return result.IsError() ? result.AcquireError()->GetMessage() : "";
    };
    const std::string textureText = "[Texture (unlabeled 16x16 px, TextureFormat::RGBA8Unorm)]";
    EXPECT_EQ(submitError(), textureText +
                                 " used in a submit without current access to "
                                 "[SharedTextureMemory (unlabeled)]");
    ASSERT_EQ(Begin(memory.Get(), texture, false, true), "");
    EXPECT_EQ(submitError(), "");
    // After this end the texture is once more without access, just as at the start, so the two
    // messages differ solely in whether the memory can still be named.
    EXPECT_EQ(End(memory.Get(), texture), "");
    // The texture keeps the memory's contents, not the memory.
    memory = nullptr;
    // The contents refer to the memory weakly. With its last reference gone the handle reads as
    // null, so the message cannot give the memory's label and says that it was destroyed.
    EXPECT_EQ(submitError(), textureText +
                                 " used in a submit without current access. It's "
                                 "SharedTextureMemory was already destroyed.");
}

TEST_F(SharedMemoryTest, MultiPlanarMustBeInitialized) {
    TestTextureMemory* memory =
        MakeTextureMemory(WGPUTextureFormat_R8BG8Biplanar420Unorm, WGPUTextureUsage_TextureBinding);
    // Asks for TextureBinding alone; a biplanar format does not keep CopyDst on a device without
    // the extended-usages feature, as the trim cases below show.
    TextureBase* texture = MakeTexture(memory, WGPUTextureUsage_TextureBinding);
    EXPECT_THAT(Begin(memory, texture, false, false),
                HasSubstr("with multiplanar format (TextureFormat::R8BG8Biplanar420Unorm) must be "
                          "initialized."));
    // The access is deliberately left open: the test ends with TearDown releasing the texture and
    // the memory in that state.
    EXPECT_EQ(Begin(memory, texture, false, true), "");
}

// Two concurrent readers hand over overlapping fences. The list goes from empty to f1 at 5,
// because the 3 given with it is lower; the second begin leaves f1 at 5 rather than 4 and appends
// f2 at 7. Keeping the largest value is enough, since a wait for 5 also covers 3 and 4.
TEST_F(SharedMemoryTest, PendingFencesMergeKeepingTheLargestValue) {
    TestTextureMemory* memory = MakeTextureMemory();
    TextureBase* a = MakeTexture(memory, kReadOnly);
    TextureBase* b = MakeTexture(memory, kReadOnly);
    WGPUSharedFence f1 = ToAPI(MakeFence());
    WGPUSharedFence f2 = ToAPI(MakeFence());
    // The same fence twice in one access, then again with a lower value.
    ASSERT_EQ(Begin(memory, a, true, true, {f1, f1}, {5, 3}), "");
    ASSERT_EQ(Begin(memory, b, true, true, {f1, f2}, {4, 7}), "");
    // A reference to the live list, not a copy, so it must be read before the last reader ends and
    // empties the list.
    const PendingFenceList& pending = memory->GetContents()->GetPendingFences();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].signaledValue, 5u);
    EXPECT_EQ(pending[1].signaledValue, 7u);

    // Only the reader that frees the memory gets the pending fences back.
    EXPECT_EQ(End(memory, a,
                  [](const SharedTextureMemoryEndAccessState& state) {
                      // Reader b is still active, so the fences stay with the memory and this
                      // state gets neither a count nor an array.
                      EXPECT_EQ(state.fenceCount, 0u);
                      EXPECT_EQ(state.fences, nullptr);
                      EXPECT_EQ(state.initialized, 1u);
                  }),
              "");
    EXPECT_EQ(End(memory, b,
                  [&](const SharedTextureMemoryEndAccessState& state) {
                      // The fatal check returns from the lambda alone, so the End helper still
                      // frees the members. It also keeps the indexing below from running past a
                      // shorter array.
                      ASSERT_EQ(state.fenceCount, 2u);
                      EXPECT_EQ(state.fences[0], f1);
                      EXPECT_EQ(state.signaledValues[0], 5u);
                      EXPECT_EQ(state.fences[1], f2);
                      EXPECT_EQ(state.signaledValues[1], 7u);
                  }),
              "");
    // The fences moved to the application with the last end; had they stayed, a later access would
    // wait for them and hand them out again.
    EXPECT_TRUE(memory->GetContents()->GetPendingFences().empty());
}

// The end is made twice on one texture, first with a failing backend and then with a working one,
// to show that a failure loses the backend's fence but neither the pending fences nor the ability
// to begin again.
TEST_F(SharedMemoryTest, EndAccessFillsStateAfterBackendFailure) {
    TestTextureMemory* memory = MakeTextureMemory();
    TextureBase* texture = MakeTexture(memory, kReadWrite);
    WGPUSharedFence pending = ToAPI(MakeFence());
    memory->script.failEnd = true;
    // Set although the hook is going to fail, so that a count of 1 below shows the fence was
    // really left out and not merely absent from the script.
    memory->script.endFence = MakeFence();
    ASSERT_EQ(Begin(memory, texture, false, true, {pending}, {9}), "");
    // Gives the texture a last use by the device without a real submit, as the end hook is passed
    // the serial of that use.
    texture->SetLastUsageSerial(ExecutionSerial(1));
    EXPECT_EQ(End(memory, texture,
                  [&](const SharedTextureMemoryEndAccessState& state) {
                      ASSERT_EQ(state.fenceCount, 1u);
                      EXPECT_EQ(state.fences[0], pending);
                      EXPECT_EQ(state.signaledValues[0], 9u);
                      EXPECT_EQ(state.initialized, 1u);
                  }),
              "backend end failed");
    // The error was reported and yet the access is over. A caller must not answer such a failure
    // by ending again: there would be nothing to end.
    EXPECT_FALSE(texture->HasAccess());
    EXPECT_EQ(memory->GetContents()->GetAccessState(), SharedAccessState::None);

    // With a working backend its fence follows the pending ones.
    memory->script.failEnd = false;
    memory->script.endValue = 11;
    // Starts from uninitialised contents, and nothing in the test writes to the texture, so the
    // end state has to report 0 where the first access reported 1.
    ASSERT_EQ(Begin(memory, texture, false, false, {pending}, {2}), "");
    texture->SetLastUsageSerial(ExecutionSerial(1));
    EXPECT_EQ(End(memory, texture,
                  [&](const SharedTextureMemoryEndAccessState& state) {
                      // The pending fence with its value of 2 comes first, then the backend's with
                      // 11; the order is part of what is checked.
                      ASSERT_EQ(state.fenceCount, 2u);
                      EXPECT_EQ(state.fences[0], pending);
                      EXPECT_EQ(state.fences[1], ToAPI(memory->script.endFence.Get()));
                      EXPECT_EQ(state.signaledValues[1], 11u);
                      EXPECT_EQ(state.initialized, 0u);
                  }),
              "");
}

// Fails one write and one concurrent read, because the two leave different traces: the write could
// leave a state behind and the read a reader count. The fence passed with the write must not stay
// pending either.
TEST_F(SharedMemoryTest, FailedBackendBeginLeavesTheMemoryUsable) {
    TestTextureMemory* memory = MakeTextureMemory();
    TextureBase* writer = MakeTexture(memory, kReadWrite);
    TextureBase* reader = MakeTexture(memory, kReadOnly);
    WGPUSharedFence fence = ToAPI(MakeFence());
    memory->script.failBegin = true;
    EXPECT_EQ(Begin(memory, writer, false, true, {fence}, {1}), "backend begin failed");
    EXPECT_EQ(Begin(memory, reader, true, true), "backend begin failed");
    EXPECT_EQ(memory->GetContents()->GetAccessState(), SharedAccessState::None);
    EXPECT_EQ(memory->GetContents()->GetReadAccessCount(), 0);
    EXPECT_TRUE(memory->GetContents()->GetPendingFences().empty());
    EXPECT_FALSE(writer->HasAccess());
    memory->script.failBegin = false;
    // A writer needs the memory entirely free, so this is the strictest proof that the failed
    // begins were undone.
    EXPECT_EQ(Begin(memory, writer, false, true), "");
    EXPECT_EQ(End(memory, writer), "");
}

// A buffer whose map is pending (or done) cannot end its access.
TEST_F(SharedMemoryTest, EndAccessWithAPendingMapFails) {
    SharedBufferMemoryProperties properties = {};
    // The buffer made from a null descriptor takes its usage and size from here, so MapRead must
    // be present for the map below to be accepted.
    properties.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    properties.size = 64;
    Ref<TestBufferMemory> memoryRef = AcquireRef(new TestBufferMemory(mDevice, properties));
    memoryRef->Initialize();
    // Keep copies the reference, so both memoryRef and the fixture hold the memory; the raw
    // pointer gives access to the test type's members.
    TestBufferMemory* memory = Keep(memoryRef);
    BufferBase* buffer = Keep(AcquireRef(memory->APICreateBuffer(nullptr)));
    ASSERT_FALSE(buffer->IsError());
    SharedBufferMemoryBeginAccessDescriptor begin = {};
    begin.initialized = 1;
    ASSERT_EQ(
        CatchError(mApiDevice, [&] { (void)memory->APIBeginAccess(buffer, &begin); }).FirstLine(),
        "");
    // Ends the access and frees the state whether or not the end succeeded, which works since the
    // state starts zeroed.
    auto end = [&] {
        SharedBufferMemoryEndAccessState state = {};
        std::string error =
            CatchError(mApiDevice, [&] { (void)memory->APIEndAccess(buffer, &state); }).FirstLine();
        FreeEndAccessStateMembers(state);
        return error;
    };
    // Pending until its serial completes.
    buffer->TrackUsage();
    WGPUBufferMapCallbackInfo info = {};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    // Does nothing: the test follows the map through the buffer's map state and not through the
    // callback's result.
    info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void*, void*) {};
    Procs().bufferMapAsync(ToAPI(buffer), WGPUMapMode_Read, 0, 64, info);
    // Fatal, because if the map were not pending the next check would be testing something else.
    ASSERT_EQ(buffer->APIGetMapState(), wgpu::BufferMapState::Pending);
    EXPECT_THAT(end(), HasSubstr("is currently mapped or pending map."));
    // The refused end leaves the access open, so the application can unmap and end again, as the
    // next lines do.
    EXPECT_TRUE(buffer->HasAccess());
    // Unmapping cancels the pending map, which removes the one obstacle to ending the access.
    Procs().bufferUnmap(ToAPI(buffer));
    EXPECT_EQ(end(), "");
    EXPECT_FALSE(buffer->HasAccess());
}

// Two buffers compete for one memory, after which the rules for creating a buffer are checked on
// the same memory.
TEST_F(SharedMemoryTest, BufferAccessIsExclusive) {
    SharedBufferMemoryProperties properties = {};
    properties.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    properties.size = 64;
    Ref<TestBufferMemory> memoryRef = AcquireRef(new TestBufferMemory(mDevice, properties));
    memoryRef->Initialize();
    TestBufferMemory* memory = Keep(memoryRef);
    BufferBase* first = Keep(AcquireRef(memory->APICreateBuffer(nullptr)));
    BufferBase* second = Keep(AcquireRef(memory->APICreateBuffer(nullptr)));
    ASSERT_FALSE(first->IsError());
    EXPECT_FALSE(first->HasAccess());

    // Sets the script's flag on every call, so a requested failure lasts for that one begin and
    // does not leak into the next.
    auto begin = [&](BufferBase* buffer, bool fail = false) {
        memory->script.failBegin = fail;
        SharedBufferMemoryBeginAccessDescriptor descriptor = {};
        descriptor.initialized = 1;
        return CatchError(mApiDevice, [&] { (void)memory->APIBeginAccess(buffer, &descriptor); })
            .FirstLine();
    };
    auto end = [&](BufferBase* buffer) {
        SharedBufferMemoryEndAccessState state = {};
        std::string error =
            CatchError(mApiDevice, [&] { (void)memory->APIEndAccess(buffer, &state); }).FirstLine();
        FreeEndAccessStateMembers(state);
        return error;
    };
    // The failed begin must leave nothing behind, or the next begin of the same buffer would be
    // refused.
    EXPECT_EQ(begin(first, /*fail=*/true), "backend begin failed");
    EXPECT_EQ(begin(first), "");
    // A buffer access is recorded as a write whatever the buffer's usages, which is why a second
    // buffer cannot join it.
    EXPECT_EQ(memory->GetContents()->GetAccessState(), SharedAccessState::Write);
    EXPECT_THAT(begin(second), HasSubstr("which is currently accessed by"));
    // Ending a buffer that never got access fails and leaves the holder alone, so the first
    // buffer's own end still succeeds.
    EXPECT_THAT(end(second), HasSubstr("is not currently being accessed."));
    EXPECT_EQ(end(first), "");
    EXPECT_EQ(memory->GetContents()->GetAccessState(), SharedAccessState::None);
    EXPECT_EQ(begin(second), "");
    EXPECT_EQ(end(second), "");

    // Creation rules.
    BufferDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    // Uniform is not among the memory's usages. The size matches, so the usage alone can be the
    // cause of the refusal.
    descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_Uniform;
    descriptor.size = 64;
    // What creation returns is kept even when it fails, so that its reference is released in
    // TearDown.
    CaughtError error =
        CatchError(mApiDevice, [&] { Keep(AcquireRef(memory->APICreateBuffer(&descriptor))); });
    EXPECT_THAT(error.FirstLine(), HasSubstr("which is not allowed on buffers created"));
    // Back to a usage the memory has, so the error now comes from the size: 32 against the
    // memory's 64. A smaller buffer is refused too, not just a larger one.
    descriptor.usage = WGPUBufferUsage_CopySrc;
    descriptor.size = 32;
    error = CatchError(mApiDevice, [&] { Keep(AcquireRef(memory->APICreateBuffer(&descriptor))); });
    EXPECT_EQ(error.FirstLine(),
              "SharedBufferMemory size (64) doesn't match descriptor size (32).");
}

struct TrimCase {
    const char* name;
    WGPUTextureFormat format;
    // Enabled on the device made for this case, because what a format allows depends on them: the
    // same biplanar format appears twice with different results.
    std::vector<WGPUFeatureName> features;
    WGPUTextureUsage expected;
};

// Builds on the plain base fixture because each case needs a device with its own set of features.
class SharedTextureUsageTrimTest : public TextureTestBase,
                                   public ::testing::WithParamInterface<TrimCase> {};

// Offered for every format in the table; `expected` is then whatever part of these five the memory
// keeps.
constexpr WGPUTextureUsage kAllUsages =
    WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding |
    WGPUTextureUsage_StorageBinding | WGPUTextureUsage_RenderAttachment;

// No error is expected when the memory is offered usages its format cannot have: they are silently
// dropped, and the properties read back show what is left.
TEST_P(SharedTextureUsageTrimTest, Trims) {
    const TrimCase& c = GetParam();
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, c.features);
    SharedTextureMemoryProperties properties = {};
    properties.usage = kAllUsages;
    properties.size = {4, 4, 1};
    properties.format = c.format;
    Ref<TestTextureMemory> memory = AcquireRef(new TestTextureMemory(FromAPI(device), properties));
    memory->Initialize();
    SharedTextureMemoryProperties out = {};
    EXPECT_EQ(memory->APIGetProperties(&out), WGPUStatus_Success);
    EXPECT_EQ(out.usage, c.expected);
}

// The sRGB format loses just StorageBinding. The biplanar format keeps CopySrc and TextureBinding,
// and gains CopyDst with the extended-usages feature, but storage and render attachment stay out
// in both cases. The external format is not trimmed at all.
INSTANTIATE_TEST_SUITE_P(
    ,
    SharedTextureUsageTrimTest,
    ::testing::ValuesIn(std::vector<TrimCase>{
        {"Rgba8KeepsAll", WGPUTextureFormat_RGBA8Unorm, {}, kAllUsages},
        {"Bgra8Srgb",
         WGPUTextureFormat_BGRA8UnormSrgb,
         {},
         kAllUsages & ~WGPUTextureUsage_StorageBinding},
        {"MultiPlanar",
         WGPUTextureFormat_R8BG8Biplanar420Unorm,
         {WGPUFeatureName_VeltMultiPlanarFormats},
         WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding},
        {"MultiPlanarExtended",
         WGPUTextureFormat_R8BG8Biplanar420Unorm,
         {WGPUFeatureName_VeltMultiPlanarFormats, WGPUFeatureName_MultiPlanarFormatExtendedUsages},
         WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding},
        {"External", WGPUTextureFormat_External, {}, kAllUsages},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The null backend imports nothing: every import loses the device.
class NullImportTest : public TextureTestBase, public ::testing::WithParamInterface<int> {};

// Each parameter imports a different kind of object. The import does not return null on failure
// but an error object that has the right type and keeps the label it was given.
TEST_P(NullImportTest, LosesTheDevice) {
    WGPUDevice apiDevice = MakeDevice();
    DeviceBase* device = FromAPI(apiDevice);
    // The common base type lets one variable hold any of the three kinds, so the checks after the
    // switch are shared; the branches cast back where they need a method of the kind.
    Ref<ApiObjectBase> object;
    switch (GetParam()) {
        case 0: {
            SharedTextureMemoryDescriptor descriptor = {};
            descriptor.label = {"imported", WGPU_STRLEN};
            object = AcquireRef<ApiObjectBase>(device->APIImportSharedTextureMemory(&descriptor));
            EXPECT_EQ(object->GetType(), ObjectType::SharedTextureMemory);
            EXPECT_TRUE(static_cast<SharedResourceMemory*>(object.Get())->APIIsDeviceLost());
            break;
        }
        case 1: {
            SharedBufferMemoryDescriptor descriptor = {};
            descriptor.label = {"imported", WGPU_STRLEN};
            object = AcquireRef<ApiObjectBase>(device->APIImportSharedBufferMemory(&descriptor));
            EXPECT_EQ(object->GetType(), ObjectType::SharedBufferMemory);
            break;
        }
        default: {
            SharedFenceDescriptor descriptor = {};
            descriptor.label = {"imported", WGPU_STRLEN};
            object = AcquireRef<ApiObjectBase>(device->APIImportSharedFence(&descriptor));
            EXPECT_EQ(object->GetType(), ObjectType::SharedFence);
            SharedFenceExportInfo info = {};
            // Set beforehand to a valid type, so that the 0 read afterwards shows that exporting
            // an error fence overwrote it.
            info.type = WGPUSharedFenceType_SyncFD;
            static_cast<SharedFenceBase*>(object.Get())->APIExportInfo(&info);
            EXPECT_EQ(info.type, 0u);
            break;
        }
    }
    EXPECT_TRUE(object->IsError());
    EXPECT_EQ(object->GetLabel(), "imported");
    EXPECT_TRUE(device->IsNotAlive());
    object = nullptr;
}

// Both tests of the fixture switch on these: 0 is texture memory, 1 is buffer memory, and 2 falls
// to the default branch, the fence.
INSTANTIATE_TEST_SUITE_P(, NullImportTest, ::testing::Values(0, 1, 2));

// What the application sees of a failed import: the lost callback's reason
// and message, whose first line is the backend's Internal error.
TEST_P(NullImportTest, LostCallbackSaysUnimplemented) {
    // Its address is given to the device as userdata, so it must outlive the device, which is
    // released at the end of the test.
    LostRecord record;
    WGPUDeviceDescriptor descriptor = {};
    // Lets the callback run from inside the import call, so the count can be checked right after
    // it without processing events.
    descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    descriptor.deviceLostCallbackInfo.callback = RecordLoss;
    descriptor.deviceLostCallbackInfo.userdata1 = &record;
    WGPUDevice device = RequestDevice(&descriptor);
    ASSERT_NE(device, nullptr);
    switch (GetParam()) {
        case 0: {
            WGPUSharedTextureMemoryDescriptor memory = {};
            // The returned error object still carries a reference that the application owns, so it
            // is released like a successful import.
            Procs().sharedTextureMemoryRelease(
                Procs().deviceImportSharedTextureMemory(device, &memory));
            break;
        }
        case 1: {
            WGPUSharedBufferMemoryDescriptor memory = {};
            Procs().sharedBufferMemoryRelease(
                Procs().deviceImportSharedBufferMemory(device, &memory));
            break;
        }
        default: {
            WGPUSharedFenceDescriptor fence = {};
            Procs().sharedFenceRelease(Procs().deviceImportSharedFence(device, &fence));
            break;
        }
    }
    EXPECT_EQ(record.calls, 1);
    // A failed import counts as an unexpected loss, as opposed to one the application caused by
    // destroying the device.
    EXPECT_EQ(record.reason, WGPUDeviceLostReason_Unknown);
    // Cuts the message at its first line break; if there were none, the whole message would be
    // compared.
    EXPECT_EQ(record.message.substr(0, record.message.find('\n')),
              "Unimplemented: Not implemented");
    // Later text of the same message tells why a mere error took the device down: an Internal
    // error is not one that can be reported to the application.
    EXPECT_THAT(record.message, HasSubstr("handling unexpected error type Internal"));
    Procs().deviceRelease(device);
    // The callback fires once per device: releasing one that is already lost must not report it
    // again.
    EXPECT_EQ(record.calls, 1);
}

// The same imports through the C table: the entries reach the device, and the error objects they
// return count references like any other object.
TEST_F(TextureTestBase, NullImportsThroughTheTable) {
    WGPUDevice apiDevice = MakeDevice();
    const VeltProcTable& procs = NativeProcTable;

    WGPUSharedFenceDescriptor fenceDescriptor = {};
    fenceDescriptor.label = {"fence", WGPU_STRLEN};
    WGPUSharedFence fence = procs.deviceImportSharedFence(apiDevice, &fenceDescriptor);
    ASSERT_NE(fence, nullptr);
    EXPECT_TRUE(FromAPI(fence)->IsError());
    // The device is lost from here on. The two memory imports below therefore run on a lost
    // device, and must still return error objects and not null.
    EXPECT_TRUE(FromAPI(apiDevice)->IsNotAlive());
    WGPUSharedFenceExportInfo info = {};
    info.type = WGPUSharedFenceType_SyncFD;
    procs.sharedFenceExportInfo(fence, &info);
    EXPECT_EQ(info.type, 0u);
    procs.sharedFenceAddRef(fence);
    // One reference from the import and one added here. Two releases follow, the second of which
    // gives up the last reference.
    EXPECT_EQ(FromAPI(fence)->GetRefCountForTesting(), 2u);
    procs.sharedFenceRelease(fence);
    EXPECT_EQ(FromAPI(fence)->GetRefCountForTesting(), 1u);
    procs.sharedFenceRelease(fence);

    WGPUSharedTextureMemoryDescriptor textureDescriptor = {};
    WGPUSharedTextureMemory textureMemory =
        procs.deviceImportSharedTextureMemory(apiDevice, &textureDescriptor);
    ASSERT_NE(textureMemory, nullptr);
    EXPECT_TRUE(FromAPI(textureMemory)->IsError());
    EXPECT_EQ(procs.sharedTextureMemoryIsDeviceLost(textureMemory), 1u);
    // A label can be set on an error object too, and on a lost device.
    procs.sharedTextureMemorySetLabel(textureMemory, {"renamed", WGPU_STRLEN});
    EXPECT_EQ(FromAPI(textureMemory)->GetLabel(), "renamed");
    procs.sharedTextureMemoryAddRef(textureMemory);
    EXPECT_EQ(FromAPI(textureMemory)->GetRefCountForTesting(), 2u);
    procs.sharedTextureMemoryRelease(textureMemory);
    procs.sharedTextureMemoryRelease(textureMemory);

    WGPUSharedBufferMemoryDescriptor bufferDescriptor = {};
    WGPUSharedBufferMemory bufferMemory =
        procs.deviceImportSharedBufferMemory(apiDevice, &bufferDescriptor);
    ASSERT_NE(bufferMemory, nullptr);
    EXPECT_TRUE(FromAPI(bufferMemory)->IsError());
    EXPECT_EQ(procs.sharedBufferMemoryIsDeviceLost(bufferMemory), 1u);
    procs.sharedBufferMemoryAddRef(bufferMemory);
    EXPECT_EQ(FromAPI(bufferMemory)->GetRefCountForTesting(), 2u);
    procs.sharedBufferMemoryRelease(bufferMemory);
    procs.sharedBufferMemoryRelease(bufferMemory);
}

// A whole access through the table; the end-access state's FreeMembers entry drops the
// references the state handed out.
TEST_F(SharedMemoryTest, AccessThroughTheTable) {
    const VeltProcTable& procs = NativeProcTable;
    // This handle and the fence below are borrowed from the fixture, which holds their reference,
    // so the test does not release them.
    WGPUSharedTextureMemory memory = ToAPI(MakeTextureMemory());
    WGPUSharedFence fence = ToAPI(MakeFence());
    EXPECT_EQ(procs.sharedTextureMemoryIsDeviceLost(memory), 0u);

    WGPUSharedTextureMemoryProperties properties = {};
    EXPECT_EQ(procs.sharedTextureMemoryGetProperties(memory, &properties), WGPUStatus_Success);
    EXPECT_EQ(properties.format, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(properties.size.width, 16u);

    // A null descriptor asks for a texture matching the properties.
    WGPUTexture texture = procs.sharedTextureMemoryCreateTexture(memory, nullptr);
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(FromAPI(texture)->IsError());

    WGPUSharedTextureMemoryBeginAccessDescriptor begin = {};
    begin.initialized = 1;
    begin.fenceCount = 1;
    // Uses the address of the single handle as an array of one, which is why fenceCount is 1;
    // `value` is used the same way.
    begin.fences = &fence;
    const uint64_t value = 9;
    begin.signaledValues = &value;
    EXPECT_EQ(procs.sharedTextureMemoryBeginAccess(memory, texture, &begin), WGPUStatus_Success);
    // One reference belongs to the fixture and one to the pending list, which took its own at
    // begin-access.
    EXPECT_EQ(FromAPI(fence)->GetRefCountForTesting(), 2u);

    WGPUSharedTextureMemoryEndAccessState state = {};
    EXPECT_EQ(procs.sharedTextureMemoryEndAccess(memory, texture, &state), WGPUStatus_Success);
    ASSERT_EQ(state.fenceCount, 1u);
    EXPECT_EQ(state.fences[0], fence);
    EXPECT_EQ(state.signaledValues[0], 9u);
    // Still 2, since the pending list's reference has been replaced by the one the end state holds
    // for the application. Freeing the members drops that one and leaves the fixture's.
    EXPECT_EQ(FromAPI(fence)->GetRefCountForTesting(), 2u);
    procs.sharedTextureMemoryEndAccessStateFreeMembers(state);
    EXPECT_EQ(FromAPI(fence)->GetRefCountForTesting(), 1u);

    // A second end without a begin fails and reports it.
    WGPUSharedTextureMemoryEndAccessState second = {};
    // Starts as success so that the error read below can only have come from the call.
    WGPUStatus status = WGPUStatus_Success;
    CaughtError error = CatchError(
        mApiDevice, [&] { status = procs.sharedTextureMemoryEndAccess(memory, texture, &second); });
    EXPECT_EQ(status, WGPUStatus_Error);
    EXPECT_NE(error.type, WGPUErrorType_NoError);
    // The refused end filled in nothing, and freeing a zeroed state has to be accepted, so an
    // application can free without looking at the status.
    procs.sharedTextureMemoryEndAccessStateFreeMembers(second);
    // The texture was created through the table and not kept by the fixture, so its reference is
    // the test's to release.
    procs.textureRelease(texture);
}

}  // namespace
}  // namespace velt::native
