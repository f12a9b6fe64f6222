// Buffer mapping through the C interface on the null backend: MapAsync and
// its statuses, mapped ranges, Unmap, and mapping at creation.
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/BufferTestFixture.h"
#include "velt/native/Error.h"
#include "velt/native/null/BufferNull.h"
#include "velt/native/null/DeviceNull.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What a callback reported. The count lets a test tell a missing callback from a repeated one, and
// the flag tells a null message from an empty one, which the copied string cannot show.
struct MapRecord {
    int calls = 0;
    WGPUMapAsyncStatus status = {};
    std::string message;
    bool messageWasNull = false;
};

// The record travels as userdata1, so it has to stay alive until the callback has run. The lambda
// captures nothing, which is what lets it convert to a C function pointer.
WGPUBufferMapCallbackInfo Recording(MapRecord* record,
                                    WGPUCallbackMode mode = WGPUCallbackMode_AllowProcessEvents) {
    WGPUBufferMapCallbackInfo info = {};
    info.mode = mode;
    info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
        auto* record = static_cast<MapRecord*>(userdata1);
        ++record->calls;
        record->status = status;
        // Copied into a string because the view is not guaranteed to stay valid after the callback
        // returns.
        record->message = ToString(message);
        record->messageWasNull = message.data == nullptr;
    };
    info.userdata1 = record;
    return info;
}

class BufferMappingTest : public BufferTest {
  public:
    // Public because the lambdas in kStatusCases call it from outside the class.
    void DestroyDevice() { Procs().deviceDestroy(mDevice); }

  protected:
    WGPUFuture Map(WGPUBuffer buffer,
                   WGPUMapMode mode,
                   size_t offset,
                   size_t size,
                   MapRecord* record,
                   WGPUCallbackMode callbackMode = WGPUCallbackMode_AllowProcessEvents) {
        return Procs().bufferMapAsync(buffer, mode, offset, size, Recording(record, callbackMode));
    }
    void ProcessEvents() { Procs().instanceProcessEvents(mInstance); }
};

// The map is requested after the write, and its event waits for the buffer's last use, so the
// bytes read back have to be the written ones.
TEST_F(BufferMappingTest, QueueWriteThenMapForReading) {
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, 16);
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Procs().queueWriteBuffer(mQueue, buffer, 0, data.data(), data.size());

    MapRecord record;
    WGPUFuture future = Map(buffer, WGPUMapMode_Read, 0, WGPU_WHOLE_MAP_SIZE, &record);
    // The backend has already accepted the map, but the state changes to Mapped when the event
    // completes, which Wait brings about.
    EXPECT_EQ(Procs().bufferGetMapState(buffer), WGPUBufferMapState_Pending);
    Wait(future);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, WGPUMapAsyncStatus_Success);
    EXPECT_TRUE(record.messageWasNull);
    EXPECT_EQ(Procs().bufferGetMapState(buffer), WGPUBufferMapState_Mapped);

    const auto* mapped =
        static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, 16));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(mapped, mapped + 16), data);
    // A read mapping gives no writable range.
    EXPECT_EQ(Procs().bufferGetMappedRange(buffer, 0, 16), nullptr);

    Procs().bufferUnmap(buffer);
    EXPECT_EQ(Procs().bufferGetMapState(buffer), WGPUBufferMapState_Unmapped);
    // The stored map offset and size still fit this range after the unmap; it is the state that
    // makes the call return null.
    EXPECT_EQ(Procs().bufferGetConstMappedRange(buffer, 0, 16), nullptr);
    EXPECT_THAT(TakeErrors(), IsEmpty());
    Procs().bufferRelease(buffer);
}

// Four writes give three errors, in call order: a misaligned offset, a range ending at 20 in a
// 16-byte buffer, and a missing CopyDst usage.
TEST_F(BufferMappingTest, QueueWriteRules) {
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, 16);
    WGPUBuffer noCopyDst = CreateBuffer(WGPUBufferUsage_Uniform, 16);
    const uint8_t data[16] = {};
    Procs().queueWriteBuffer(mQueue, buffer, 2, data, 4);
    Procs().queueWriteBuffer(mQueue, buffer, 8, data, 12);
    Procs().queueWriteBuffer(mQueue, noCopyDst, 0, data, 4);
    // An empty write at the very end of the buffer is accepted and adds no error.
    Procs().queueWriteBuffer(mQueue, buffer, 16, data, 0);
    std::vector<std::string> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_THAT(errors[0], HasSubstr("BufferOffset (2) is not a multiple of 4."));
    EXPECT_THAT(errors[1], HasSubstr("Write range (bufferOffset: 8, size: 12) does not fit in "
                                     "[Buffer \"b\"] size (16)."));
    EXPECT_THAT(errors[2], HasSubstr("[Buffer \"b\"] usage (BufferUsage::Uniform) doesn't include "
                                     "BufferUsage::CopyDst."));
    EXPECT_THAT(errors[2], HasSubstr("calling [Queue].WriteBuffer([Buffer \"b\"], (0 bytes), "
                                     "data, (4 bytes))"));
    Procs().bufferRelease(noCopyDst);
    Procs().bufferRelease(buffer);
}

TEST_F(BufferMappingTest, MappedAtCreationDataReachesTheBuffer) {
    const std::vector<uint8_t> data = {9, 8, 7, 6, 5, 4, 3, 2};

    // Host-mappable: written in place, then read back through a map.
    WGPUBuffer readable =
        CreateBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, data.size(), true);
    // The C interface reports mapping at creation as plain Mapped.
    EXPECT_EQ(Procs().bufferGetMapState(readable), WGPUBufferMapState_Mapped);
    EXPECT_EQ(Procs().bufferWriteMappedRange(readable, 0, data.data(), data.size()),
              WGPUStatus_Success);
    Procs().bufferUnmap(readable);
    MapRecord record;
    Wait(Map(readable, WGPUMapMode_Read, 0, data.size(), &record));
    ASSERT_EQ(record.status, WGPUMapAsyncStatus_Success);
    std::vector<uint8_t> readBack(data.size());
    EXPECT_EQ(Procs().bufferReadMappedRange(readable, 0, readBack.data(), readBack.size()),
              WGPUStatus_Success);
    EXPECT_EQ(readBack, data);
    Procs().bufferRelease(readable);

    // Not host-mappable: written into a staging buffer whose copy lands
    // when the device runs its pending operations.
    WGPUBuffer uniform =
        CreateBuffer(WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, data.size(), true);
    EXPECT_EQ(Procs().bufferWriteMappedRange(uniform, 0, data.data(), data.size()),
              WGPUStatus_Success);
    Procs().bufferUnmap(uniform);
    {
        // The null device is driven directly here and not through the C interface, so the test
        // takes the device lock itself.
        DeviceLockGuard lock = Device()->GetScopedLock();
        ASSERT_FALSE(static_cast<null::Device*>(Device())->RunPendingOperations().IsError());
    }
    const uint8_t* backing = static_cast<null::Buffer*>(FromAPI(uniform))->GetBackingData();
    EXPECT_EQ(std::vector<uint8_t>(backing, backing + data.size()), data);
    Procs().bufferRelease(uniform);
    EXPECT_THAT(TakeErrors(), IsEmpty());
}

// Destroying a buffer that is still mapped at creation must not carry its staged bytes over,
// unlike an unmap, which copies them.
TEST_F(BufferMappingTest, DestroyDropsStagedContents) {
    WGPUBuffer uniform = CreateBuffer(WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, 8, true);
    auto* mapped = static_cast<uint8_t*>(Procs().bufferGetMappedRange(uniform, 0, 8));
    ASSERT_NE(mapped, nullptr);
    std::memset(mapped, 0xAB, 8);
    uint8_t* backing = static_cast<null::Buffer*>(FromAPI(uniform))->GetBackingData();
    // Zeroed by hand so that the final comparison does not depend on what creation left there: a
    // stray copy would show up as 0xAB.
    std::memset(backing, 0, 8);
    Procs().bufferDestroy(uniform);
    {
        DeviceLockGuard lock = Device()->GetScopedLock();
        // Runs whatever is queued, so that a copy recorded by mistake would have landed before the
        // check.
        ASSERT_FALSE(static_cast<null::Device*>(Device())->RunPendingOperations().IsError());
    }
    EXPECT_EQ(std::vector<uint8_t>(backing, backing + 8), std::vector<uint8_t>(8, 0));
    Procs().bufferRelease(uniform);
}

// What happens to a map that another call overtakes.
struct StatusCase {
    // Becomes part of the test's name, so it has to consist of characters GoogleTest accepts
    // there.
    const char* name;
    // Takes a pointer to the handle so that a case which releases the buffer can also clear the
    // test's copy.
    void (*overtake)(BufferMappingTest* test, WGPUBuffer* buffer);
    WGPUMapAsyncStatus status;
    const char* message;
};

// Four ways to overtake a pending map. They all end in Aborted; an explicit unmap has its own
// message, while the other three report the buffer as destroyed.
const StatusCase kStatusCases[] = {
    {"Unmap", [](BufferMappingTest*, WGPUBuffer* buffer) { Procs().bufferUnmap(*buffer); },
     WGPUMapAsyncStatus_Aborted, "Buffer was unmapped before mapping was resolved."},
    {"Destroy", [](BufferMappingTest*, WGPUBuffer* buffer) { Procs().bufferDestroy(*buffer); },
     WGPUMapAsyncStatus_Aborted, "Buffer was destroyed before mapping was resolved."},
    {"ReleaseLastReference",
     [](BufferMappingTest*, WGPUBuffer* buffer) {
         // Clearing the handle afterwards tells the test body to skip its state check and its own
         // release.
         Procs().bufferRelease(*buffer);
         *buffer = nullptr;
     },
     WGPUMapAsyncStatus_Aborted, "Buffer was destroyed before mapping was resolved."},
    {"DeviceDestroyed", [](BufferMappingTest* test, WGPUBuffer*) { test->DestroyDevice(); },
     WGPUMapAsyncStatus_Aborted, "Buffer was destroyed before mapping was resolved."},
};

class BufferMapStatusTest : public BufferMappingTest,
                            public ::testing::WithParamInterface<StatusCase> {};

// Runs each case under two callback modes: one where the callback waits for events to be
// processed, and one where it may run inside the call that overtakes the map.
TEST_P(BufferMapStatusTest, Overtaken) {
    for (WGPUCallbackMode mode :
         {WGPUCallbackMode_AllowProcessEvents, WGPUCallbackMode_AllowSpontaneous}) {
        SCOPED_TRACE(mode);
        // The DeviceDestroyed case leaves no live device after its first round, so it stops here
        // instead of trying the second mode.
        if (mDevice == nullptr || FromAPI(mDevice)->GetState() != DeviceBase::State::Alive) {
            break;
        }
        WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapRead, 16);
        // Leave the map pending: an event for a used buffer waits for its
        // serial, and a spontaneous one would otherwise be delivered at once.
        FromAPI(buffer)->TrackUsage();
        MapRecord record;
        WGPUFuture future = Map(buffer, WGPUMapMode_Read, 0, 16, &record, mode);
        EXPECT_EQ(record.calls, 0);
        GetParam().overtake(this, &buffer);
        if (mode == WGPUCallbackMode_AllowSpontaneous) {
            // Delivered inside the overtaking call.
            EXPECT_EQ(record.calls, 1);
        }
        // In the spontaneous mode the callback has already run; waiting again must not deliver it
        // a second time, as the count below confirms.
        Wait(future);
        EXPECT_EQ(record.calls, 1);
        EXPECT_EQ(record.status, GetParam().status);
        EXPECT_EQ(record.message, GetParam().message);
        if (buffer != nullptr) {
            EXPECT_EQ(Procs().bufferGetMapState(buffer), WGPUBufferMapState_Unmapped);
            Procs().bufferRelease(buffer);
        }
        // Overtaking a map is not a validation error: the callback hears of it and the device does
        // not.
        EXPECT_THAT(TakeErrors(), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         BufferMapStatusTest,
                         ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The refusal must not disturb the first request, whose range, mode and event the buffer still
// holds.
TEST_F(BufferMappingTest, SecondMapWhilePendingFails) {
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapRead, 16);
    MapRecord first;
    MapRecord second;
    WGPUFuture firstFuture = Map(buffer, WGPUMapMode_Read, 0, 16, &first);
    WGPUFuture secondFuture = Map(buffer, WGPUMapMode_Read, 0, 16, &second);
    Wait(secondFuture);
    EXPECT_EQ(second.status, WGPUMapAsyncStatus_Error);
    // The callback gets the bare message; the "calling ..." context checked below appears in the
    // device error alone.
    EXPECT_EQ(second.message, "[Buffer \"b\"] already has an outstanding map pending.");
    std::vector<std::string> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0],
                HasSubstr("calling [Buffer \"b\"].MapAsync(MapMode::Read, 0, 16, ...)."));
    // The first map is unaffected.
    Wait(firstFuture);
    EXPECT_EQ(first.status, WGPUMapAsyncStatus_Success);
    Procs().bufferRelease(buffer);
}

// Shows that the callback still runs once when the instance is gone, from the destructor of the
// event and not through the event manager.
TEST_F(BufferMappingTest, InstanceGoneCancels) {
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapRead, 16);
    // Gives the event a serial to wait for, so the map is still pending when the instance goes
    // away.
    FromAPI(buffer)->TrackUsage();
    MapRecord record;
    Map(buffer, WGPUMapMode_Read, 0, 16, &record);
    // The application's last instance reference goes; the event manager
    // drops its events and the buffer's reference is the last one.
    Procs().instanceRelease(mInstance);
    WGPUInstanceDescriptor descriptor = {};
    mInstance = Procs().createInstance(&descriptor);
    // The buffer's own reference still keeps the event alive, so nothing has been reported yet.
    EXPECT_EQ(record.calls, 0);
    // Dropping the buffer drops that last reference, and the event's destructor completes it as
    // cancelled. Even if the buffer recorded an Aborted outcome on the way, a cancelled completion
    // reports the instance message instead.
    Procs().bufferRelease(buffer);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, WGPUMapAsyncStatus_CallbackCancelled);
    EXPECT_EQ(record.message, "A valid external Instance reference no longer exists.");
}

TEST_F(BufferMappingTest, RefusedRequests) {
    struct Case {
        const char* name;
        uint64_t usage;
        WGPUMapMode mode;
        size_t offset;
        size_t size;
        const char* message;  // empty: accepted
    };
    // Each refused case breaks one rule for a 16-byte buffer. The whole-map size at offset 8
    // resolves to 8 and is accepted; at offset 24 it stays unresolved and the offset check refuses
    // it. RangeOutside would end at 20. ExtraModeBit passes because the check looks at the read
    // and write bits alone.
    const Case cases[] = {
        {"WholeSizeFromOffset", WGPUBufferUsage_MapRead, WGPUMapMode_Read, 8, WGPU_WHOLE_MAP_SIZE,
         ""},
        {"OffsetBeyondSize", WGPUBufferUsage_MapRead, WGPUMapMode_Read, 24, WGPU_WHOLE_MAP_SIZE,
         "Mapping offset (24) is larger than the size (16) of [Buffer \"b\"]."},
        {"OffsetAlignment", WGPUBufferUsage_MapRead, WGPUMapMode_Read, 4, 4,
         "Offset (4) must be a multiple of 8."},
        {"SizeAlignment", WGPUBufferUsage_MapRead, WGPUMapMode_Read, 0, 6,
         "Size (6) must be a multiple of 4."},
        {"RangeOutside", WGPUBufferUsage_MapRead, WGPUMapMode_Read, 8, 12,
         "Mapping range (offset:8, size: 12) doesn't fit in the size (16) of [Buffer \"b\"]."},
        {"ReadAndWrite", WGPUBufferUsage_MapRead, WGPUMapMode_Read | WGPUMapMode_Write, 0, 16,
         "Map mode (MapMode::(Read|Write)) is not one of MapMode::Write or MapMode::Read."},
        {"NoMode", WGPUBufferUsage_MapRead, WGPUMapMode_None, 0, 16,
         "Map mode (MapMode::None) is not one of MapMode::Write or MapMode::Read."},
        {"ExtraModeBit", WGPUBufferUsage_MapRead, WGPUMapMode_Read | 0x4, 0, 16, ""},
        {"MissingUsage", WGPUBufferUsage_MapRead, WGPUMapMode_Write, 0, 16,
         "The buffer usages (BufferUsage::MapRead) do not contain BufferUsage::MapWrite."},
        {"ErrorBuffer", 0, WGPUMapMode_Read, 0, 16, "[Invalid Buffer \"b\"] is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WGPUBuffer buffer = CreateBuffer(c.usage, 16);
        // Discards errors raised by the creation itself, such as that of the buffer without
        // usages, so that the count below covers the map request alone.
        TakeErrors();
        MapRecord record;
        Wait(Map(buffer, c.mode, c.offset, c.size, &record));
        EXPECT_EQ(record.calls, 1);
        if (std::string(c.message).empty()) {
            EXPECT_EQ(record.status, WGPUMapAsyncStatus_Success);
            EXPECT_THAT(TakeErrors(), IsEmpty());
        } else {
            EXPECT_EQ(record.status, WGPUMapAsyncStatus_Error);
            EXPECT_EQ(record.message, c.message);
            std::vector<std::string> errors = TakeErrors();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_THAT(errors[0], HasSubstr(c.message));
            EXPECT_THAT(errors[0], HasSubstr(".MapAsync("));
            // A refused request leaves the buffer free to be mapped again, neither pending nor
            // mapped.
            EXPECT_EQ(Procs().bufferGetMapState(buffer), WGPUBufferMapState_Unmapped);
        }
        Procs().bufferRelease(buffer);
    }

    // Once the device is lost a request is aborted.
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapRead, 16);
    // The request below is otherwise valid, so the lost device is what fails it. That check runs
    // before the others and is the one that yields Aborted instead of Error.
    Procs().deviceDestroy(mDevice);
    MapRecord record;
    Wait(Map(buffer, WGPUMapMode_Read, 0, 16, &record));
    EXPECT_EQ(record.status, WGPUMapAsyncStatus_Aborted);
    EXPECT_EQ(record.message, "[Device] is lost.");
    Procs().bufferRelease(buffer);
}

// WebGPU's unmap() has no live-device condition: after a loss the mapping
// still ends, and its ranges are gone.
TEST_F(BufferMappingTest, UnmapAfterLossUnmaps) {
    // Mapped at creation through a staging buffer (not host-mappable), and
    // mapped by MapAsync.
    WGPUBuffer buffers[2] = {
        CreateBuffer(WGPUBufferUsage_CopyDst, 16, /*mappedAtCreation=*/true),
        CreateBuffer(WGPUBufferUsage_MapWrite, 16),
    };
    MapRecord record;
    Wait(Map(buffers[1], WGPUMapMode_Write, 0, 16, &record));
    ASSERT_EQ(record.status, WGPUMapAsyncStatus_Success);
    for (WGPUBuffer buffer : buffers) {
        // Both buffers give a writable range. The first has no map usage at all, which mapping at
        // creation does not require.
        ASSERT_NE(Procs().bufferGetMappedRange(buffer, 0, 16), nullptr);
    }
    // From here on the staged contents of the first buffer can no longer be copied; its unmap
    // drops them and still ends the mapping.
    Procs().deviceForceLoss(mDevice, WGPUDeviceLostReason_Unknown, {"gone", WGPU_STRLEN});
    for (WGPUBuffer buffer : buffers) {
        Procs().bufferUnmap(buffer);
        EXPECT_EQ(Procs().bufferGetMapState(buffer), WGPUBufferMapState_Unmapped);
        EXPECT_EQ(Procs().bufferGetMappedRange(buffer, 0, 16), nullptr);
        Procs().bufferRelease(buffer);
    }
    // Neither the loss nor the unmaps after it may surface as an error on the device.
    EXPECT_THAT(TakeErrors(), IsEmpty());
}

// A request with an invalid callback mode is refused before the buffer
// changes: no future, the buffer stays unmapped, and the callback runs once,
// cancelled, with the reason.
TEST_F(BufferMappingTest, InvalidCallbackModeLeavesTheBufferUnmapped) {
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapRead, 16);
    MapRecord record;
    WGPUFuture future =
        Map(buffer, WGPUMapMode_Read, 0, 16, &record, static_cast<WGPUCallbackMode>(0));
    // The event manager tracked nothing, so there is no future to wait on and the id is 0.
    EXPECT_EQ(future.id, 0u);
    // Already delivered when the map call returns: the untracked event is dropped, and its
    // destructor completes it as cancelled with the recorded reason.
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, WGPUMapAsyncStatus_CallbackCancelled);
    EXPECT_EQ(record.message, "Invalid callback mode: 0");
    EXPECT_EQ(Procs().bufferGetMapState(buffer), WGPUBufferMapState_Unmapped);
    // The buffer maps as if nothing happened.
    MapRecord second;
    Wait(Map(buffer, WGPUMapMode_Read, 0, 16, &second));
    EXPECT_EQ(second.status, WGPUMapAsyncStatus_Success);
    Procs().bufferUnmap(buffer);
    Procs().bufferRelease(buffer);
    // The later map and unmap must not reach the first request's callback again.
    EXPECT_EQ(record.calls, 1);
    EXPECT_THAT(TakeErrors(), IsEmpty());
}

TEST_F(BufferMappingTest, MappedRanges) {
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapWrite, 32);
    MapRecord record;
    // Maps bytes 8 to 23 of 32, leaving unmapped bytes on both sides for the cases below to probe.
    Wait(Map(buffer, WGPUMapMode_Write, 8, 16, &record));
    ASSERT_EQ(record.status, WGPUMapAsyncStatus_Success);

    struct Case {
        size_t offset;
        size_t size;
        bool valid;
    };
    // The size-0 case at offset 24 sits exactly at the end of the mapping and is still valid. The
    // whole-map size at offset 16 resolves to 16 bytes, of which the mapping holds just the first
    // 8, so it gives null.
    const Case cases[] = {
        {8, 16, true},
        {8, 4, true},
        {16, 8, true},
        {24, 0, true},
        {4, 4, false},                     // offset not a multiple of 8
        {0, 8, false},                     // below the mapped offset
        {8, 20, false},                    // beyond the mapping
        {8, 6, false},                     // size not a multiple of 4
        {16, WGPU_WHOLE_MAP_SIZE, false},  // the rest of the buffer is not mapped
        {40, 0, false},                    // beyond the buffer
    };
    // The address of buffer offset 8, where the mapping starts; the valid cases are measured from
    // it.
    auto* base = static_cast<uint8_t*>(Procs().bufferGetMappedRange(buffer, 8, 16));
    ASSERT_NE(base, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << ", " << c.size);
        void* writable = Procs().bufferGetMappedRange(buffer, c.offset, c.size);
        const void* readable = Procs().bufferGetConstMappedRange(buffer, c.offset, c.size);
        if (c.valid) {
            EXPECT_EQ(writable, base + (c.offset - 8));
            EXPECT_EQ(readable, writable);
        } else {
            EXPECT_EQ(writable, nullptr);
            EXPECT_EQ(readable, nullptr);
        }
    }
    Procs().bufferUnmap(buffer);
    uint8_t bytes[4];
    // The range check fails before anything is copied, so the uninitialised bytes are neither
    // filled nor read.
    EXPECT_EQ(Procs().bufferReadMappedRange(buffer, 8, bytes, 4), WGPUStatus_Error);
    EXPECT_EQ(Procs().bufferWriteMappedRange(buffer, 8, bytes, 4), WGPUStatus_Error);
    Procs().bufferRelease(buffer);

    // A zero-sized mapping still gives an address.
    WGPUBuffer empty = CreateBuffer(WGPUBufferUsage_CopySrc, 0, true);
    EXPECT_NE(Procs().bufferGetMappedRange(empty, 0, 0), nullptr);
    // For an empty buffer the whole-map size resolves to 0, so this asks for the same range as the
    // line above.
    EXPECT_NE(Procs().bufferGetMappedRange(empty, 0, WGPU_WHOLE_MAP_SIZE), nullptr);
    Procs().bufferUnmap(empty);
    Procs().bufferRelease(empty);
    EXPECT_THAT(TakeErrors(), IsEmpty());
}

TEST_F(BufferMappingTest, WholeSizeCopiesOnlyTheRestOfTheBuffer) {
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapWrite, 16, true);
    const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // With the whole-map size the copy covers bytes 8 to 15 and reads no
    // further than `source`.
    EXPECT_EQ(Procs().bufferWriteMappedRange(buffer, 8, source, WGPU_WHOLE_MAP_SIZE),
              WGPUStatus_Success);
    // Four bytes longer than the 8 that remain after offset 8. The trailing 0xEE bytes reveal a
    // copy that runs too far.
    std::vector<uint8_t> destination(12, 0xEE);
    EXPECT_EQ(Procs().bufferReadMappedRange(buffer, 8, destination.data(), WGPU_WHOLE_MAP_SIZE),
              WGPUStatus_Success);
    EXPECT_THAT(destination, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE));
    Procs().bufferUnmap(buffer);
    Procs().bufferRelease(buffer);
}

TEST_F(BufferMappingTest, NullCallbackIsSkipped) {
    WGPUBuffer buffer = CreateBuffer(WGPUBufferUsage_MapRead, 16);
    WGPUBufferMapCallbackInfo info = {};
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    // Accepted, refused, and cancelled requests all complete without a
    // callback to call.
    Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, 16, info);
    // Refused whether the first map is still pending or has completed at once, so exactly one
    // error is expected in either case.
    Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, 16, info);
    EXPECT_EQ(TakeErrors().size(), 1u);
    Procs().bufferUnmap(buffer);
    // Keeps the next map pending, so that releasing the buffer is what overtakes it.
    FromAPI(buffer)->TrackUsage();
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, 16, info);
    Procs().bufferRelease(buffer);
    // Completes the event after the buffer's handle has been released. This works because the
    // release replaced the event's buffer pointer with an outcome.
    ProcessEvents();
}

// A buffer whose backend refuses every map, to see what the callback gets.
class FailingMapBuffer final : public BufferBase {
  public:
    FailingMapBuffer(DeviceBase* device, const Unpacked<BufferDescriptor>& descriptor)
        : BufferBase(device, descriptor) {
        SetAllocatedSize(GetSize());
        TrackInDevice();
    }

    void* GetMappedPointer() override { return nullptr; }

  private:
    ~FailingMapBuffer() override = default;
    MaybeError MapAtCreationImpl() override { return {}; }
    // Fails after validation has passed, which the requests in RefusedRequests do not reach.
    MaybeError MapAsyncImpl(wgpu::MapMode, size_t, size_t) override {
        return VELT_VALIDATION_ERROR("The backend could not map.");
    }
    void UnmapImpl() override {}
    bool IsHostMappableAtCreation() const override { return false; }
};

TEST_F(BufferMappingTest, BackendMapFailureReachesTheCallbackAsAnError) {
    WGPUBufferDescriptor descriptor = {};
    descriptor.usage = WGPUBufferUsage_MapRead;
    descriptor.size = 16;
    // Constructed directly instead of through the device, which would create the null backend's
    // own kind of buffer.
    Ref<BufferBase> buffer =
        AcquireRef<BufferBase>(new FailingMapBuffer(Device(), Unpack(&descriptor)));
    MapRecord record;
    Wait(buffer->APIMapAsync(wgpu::MapMode::Read, 0, 16, Recording(&record)));
    // Validation had set the status to Success before the backend failed. This checks that
    // APIMapAsync put it back to Error.
    EXPECT_EQ(record.status, WGPUMapAsyncStatus_Error);
    EXPECT_EQ(record.message, "The backend could not map.");
    // The state moves to PendingMap after the backend accepts, so the failure leaves the buffer
    // unmapped with nothing to undo.
    EXPECT_EQ(buffer->GetState(), BufferState::Unmapped);
    std::vector<std::string> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("The backend could not map."));
}

}  // namespace
}  // namespace velt::native
