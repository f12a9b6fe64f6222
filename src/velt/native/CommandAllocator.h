// The recorded command stream: its writer (CommandAllocator) and reader
// (CommandIterator) over a list of blocks of bytes.
//
// A command is a u32 identifier at a 4-aligned position followed by its
// record at the record's alignment; a data block is the identifier
// kAdditionalData followed by its payload; kEndOfBlock ends each block.
// Records never straddle two blocks.
#ifndef VELT_NATIVE_COMMANDALLOCATOR_H_
#define VELT_NATIVE_COMMANDALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velt::native {

// Frees a block of the stream. A block of kMaxBlockSize bytes is kept for the
// next allocator of the same thread instead (CommandAllocator.cc).
struct CommandBlockDeleter {
    void operator()(uint8_t* block) const;

    uint64_t size = 0;
};
using CommandBlock = std::unique_ptr<uint8_t[], CommandBlockDeleter>;

// One block of the stream.
struct BlockDef {
    uint64_t size;
    CommandBlock block;
};
using CommandBlocks = std::vector<BlockDef>;

// Identifiers the stream uses besides the commands' own.
inline constexpr uint32_t kEndOfBlock = 0xFFFFFFFF;
inline constexpr uint32_t kAdditionalData = 0xFFFFFFFE;

// Room a block keeps besides a record: the identifier, the worst-case
// alignment padding and the closing kEndOfBlock.
inline constexpr uint64_t kWorstCaseAdditionalSize = 20;

// The first block is twice this size; blocks then double up to kMaxBlockSize.
inline constexpr uint64_t kDefaultBaseAllocationSize = 2048;
inline constexpr uint64_t kMaxBlockSize = 16384;

// Appends commands to the stream. Allocation never throws: an allocation that
// cannot be served (the size overflows, or the memory for a new block cannot
// be had) returns null, writes nothing the reader would see, and leaves the
// allocator usable; callers must check it and record an out-of-memory error.
class CommandAllocator {
  public:
    CommandAllocator();
    ~CommandAllocator();

    CommandAllocator(CommandAllocator&& other);
    CommandAllocator& operator=(CommandAllocator&& other);
    CommandAllocator(const CommandAllocator&) = delete;
    CommandAllocator& operator=(const CommandAllocator&) = delete;

    // Writes `commandId` and returns where a record of `size` bytes aligned
    // to `alignment` (1, 2, 4 or 8) goes, or null on failure.
    [[nodiscard]] uint8_t* Allocate(uint32_t commandId, size_t size, size_t alignment) {
        // Fast path: a bounds test, one store and two round-ups.
        uintptr_t remaining =
            reinterpret_cast<uintptr_t>(mEndPtr) - reinterpret_cast<uintptr_t>(mCurrentPtr);
        if (remaining >= kWorstCaseAdditionalSize && remaining - kWorstCaseAdditionalSize >= size)
            [[likely]] {
            return AllocateInCurrentBlock(commandId, size, alignment);
        }
        return AllocateInNewBlock(commandId, size, alignment);
    }

    // Allocates a record of type T for `commandId` and default-constructs it
    // there (null references, empty strings, the record's defaults).
    template <typename T, typename E>
    [[nodiscard]] T* Allocate(E commandId) {
        static_assert(sizeof(E) == sizeof(uint32_t));
        static_assert(alignof(T) <= 8);
        uint8_t* ptr = Allocate(static_cast<uint32_t>(commandId), sizeof(T), alignof(T));
        if (ptr == nullptr) {
            return nullptr;
        }
        return new (ptr) T;
    }

    // Allocates a data block of `count` elements of T after the last command.
    // The elements are left unconstructed: the caller writes them.
    template <typename T>
    [[nodiscard]] T* AllocateData(size_t count) {
        static_assert(alignof(T) <= 8);
        if (count > SIZE_MAX / sizeof(T)) {
            return nullptr;
        }
        return reinterpret_cast<T*>(Allocate(kAdditionalData, count * sizeof(T), alignof(T)));
    }

    // Stores a debug string as a data block: its characters and a closing
    // NUL. `length` is the string's length, or SIZE_MAX for a NUL-terminated
    // `data` (a null `data` then gives the empty string). Writes the length
    // without the NUL to `*lengthOut` and returns the copied characters,
    // which live as long as the blocks; null on failure (and then
    // `*lengthOut` is 0).
    [[nodiscard]] char* CopyString(const char* data, size_t length, uint32_t* lengthOut);
    [[nodiscard]] char* CopyString(std::string_view text, uint32_t* lengthOut) {
        return CopyString(text.data(), text.size(), lengthOut);
    }

    // Makes room for a record of `recordSize` bytes and the data block of
    // `dataSize` bytes that follows it, in the current block or in a new one,
    // so that the two allocations that follow cannot fail between them: a
    // record without its data block would send every reader of the stream
    // past its end. False, with nothing the reader would see written, when
    // the room cannot be had.
    [[nodiscard]] bool ReserveRecordAndData(size_t recordSize, size_t dataSize);

    // Nothing was allocated since construction or the last Reset.
    bool IsEmpty() const;

    // Frees every block and starts over.
    void Reset();

    // Closes the last block and hands all blocks over; the allocator must be
    // Reset before it is written again.
    CommandBlocks AcquireBlocks();

    size_t GetBlockCount() const { return mBlocks.size(); }

    // The size of the most recent block.
    uint64_t GetLastAllocationSizeForTesting() const { return mLastAllocationSize; }

  private:
    uint8_t* AllocateInCurrentBlock(uint32_t commandId, size_t size, size_t alignment) {
        *reinterpret_cast<uint32_t*>(mCurrentPtr) = commandId;
        uint8_t* record = AlignPtr(mCurrentPtr + sizeof(uint32_t), alignment);
        mCurrentPtr = AlignPtr(record + size, alignof(uint32_t));
        return record;
    }
    uint8_t* AllocateInNewBlock(uint32_t commandId, size_t size, size_t alignment);
    // Ends the current block and opens one with room for `size` bytes of
    // records; false when the block cannot be had.
    bool OpenBlock(uint64_t size);
    uint8_t* PlaceholderPtr() { return reinterpret_cast<uint8_t*>(&mPlaceholder); }
    const uint8_t* PlaceholderPtr() const {
        return reinterpret_cast<const uint8_t*>(&mPlaceholder);
    }
    void PointAtPlaceholder();

    static uint8_t* AlignPtr(uint8_t* ptr, size_t alignment) {
        uintptr_t value = reinterpret_cast<uintptr_t>(ptr);
        return reinterpret_cast<uint8_t*>((value + alignment - 1) & ~(uintptr_t{alignment} - 1));
    }

    CommandBlocks mBlocks;
    uint64_t mLastAllocationSize = kDefaultBaseAllocationSize;
    // The write position of an allocator without blocks: too small for any
    // command, so the first allocation opens a block.
    uint32_t mPlaceholder = 0;
    uint8_t* mCurrentPtr = nullptr;
    uint8_t* mEndPtr = nullptr;
};

// Walks a stream. A walk that reaches the end rewinds the iterator, so the
// same stream can be walked as often as needed. Destruction frees the blocks
// without reading them: the owner runs FreeCommands first.
class CommandIterator {
  public:
    CommandIterator();
    ~CommandIterator();

    CommandIterator(CommandIterator&& other);
    CommandIterator& operator=(CommandIterator&& other);
    CommandIterator(const CommandIterator&) = delete;
    CommandIterator& operator=(const CommandIterator&) = delete;

    // Takes the blocks of every allocator, in order, as one stream and
    // rewinds.
    void AcquireCommandBlocks(std::vector<CommandAllocator> allocators);

    // Reads the next identifier into `*commandId`; false (and a rewound
    // iterator) at the end of the stream.
    template <typename E>
    bool NextCommandId(E* commandId) {
        static_assert(sizeof(E) == sizeof(uint32_t));
        uint32_t id;
        bool hasId = NextId(&id);
        *commandId = static_cast<E>(id);
        return hasId;
    }

    // The record of the command whose identifier was just read.
    template <typename T>
    T* NextCommand() {
        return reinterpret_cast<T*>(NextCommandRaw(sizeof(T), alignof(T)));
    }

    // The payload of `count` elements of T that follows the last record.
    template <typename T>
    T* NextData(size_t count) {
        uint32_t id;
        [[maybe_unused]] bool hasId = NextId(&id);
        return reinterpret_cast<T*>(NextCommandRaw(sizeof(T) * count, alignof(T)));
    }

    // Back to the first command.
    void Reset();

    // Frees the blocks after the records' contents were released.
    void MakeEmptyAsDataWasDestroyed();

    bool IsEmpty() const { return mBlocks.empty(); }

  private:
    bool NextId(uint32_t* id) {
        uint8_t* idPtr = AlignPtr(mCurrentPtr, alignof(uint32_t));
        uint32_t value = *reinterpret_cast<uint32_t*>(idPtr);
        if (value != kEndOfBlock) [[likely]] {
            mCurrentPtr = idPtr + sizeof(uint32_t);
            *id = value;
            return true;
        }
        return NextCommandIdInNewBlock(id);
    }
    bool NextCommandIdInNewBlock(uint32_t* id);
    uint8_t* NextCommandRaw(size_t size, size_t alignment) {
        uint8_t* ptr = AlignPtr(mCurrentPtr, alignment);
        mCurrentPtr = ptr + size;
        return ptr;
    }
    uint8_t* SentinelPtr() { return reinterpret_cast<uint8_t*>(&mEndOfStream); }

    static uint8_t* AlignPtr(uint8_t* ptr, size_t alignment) {
        uintptr_t value = reinterpret_cast<uintptr_t>(ptr);
        return reinterpret_cast<uint8_t*>((value + alignment - 1) & ~(uintptr_t{alignment} - 1));
    }

    CommandBlocks mBlocks;
    uint8_t* mCurrentPtr = nullptr;
    size_t mCurrentBlock = 0;
    // Where an iterator without blocks reads: the end of the stream at once.
    uint32_t mEndOfStream = kEndOfBlock;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_COMMANDALLOCATOR_H_
