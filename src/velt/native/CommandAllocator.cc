// The recorded command stream's writer and reader.
#include "velt/native/CommandAllocator.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace velt::native {

namespace {

// Full-size blocks kept on this thread for its next allocations. Recording a
// frame of many commands takes hundreds of blocks, and freeing its command
// buffer frees them all at once: handed back to the system, their pages would
// be faulted in again by the next frame.
constexpr size_t kKeptBlockLimit = 256;  // 4 MiB per thread

struct KeptBlocks {
    KeptBlocks() { blocks.reserve(kKeptBlockLimit); }
    ~KeptBlocks();
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
};

// Set once this thread's kept blocks are destroyed: blocks that other
// thread-local objects free later are freed at once.
constinit thread_local bool tKeptBlocksGone = false;
thread_local KeptBlocks tKeptBlocks;

KeptBlocks::~KeptBlocks() {
    tKeptBlocksGone = true;
}

CommandBlock NewCommandBlock(uint64_t size) {
    if (size == kMaxBlockSize && !tKeptBlocksGone && !tKeptBlocks.blocks.empty()) {
        uint8_t* block = tKeptBlocks.blocks.back().release();
        tKeptBlocks.blocks.pop_back();
        return CommandBlock(block, CommandBlockDeleter{size});
    }
    return CommandBlock(new (std::nothrow) uint8_t[static_cast<size_t>(size)],
                        CommandBlockDeleter{size});
}

}  // namespace

void CommandBlockDeleter::operator()(uint8_t* block) const {
    if (size == kMaxBlockSize && !tKeptBlocksGone && tKeptBlocks.blocks.size() < kKeptBlockLimit) {
        // Within the reserved capacity: this cannot allocate.
        tKeptBlocks.blocks.emplace_back(block);
        return;
    }
    delete[] block;
}

// CommandAllocator.

CommandAllocator::CommandAllocator() {
    PointAtPlaceholder();
}

CommandAllocator::~CommandAllocator() = default;

CommandAllocator::CommandAllocator(CommandAllocator&& other)
    : mBlocks(std::move(other.mBlocks)), mLastAllocationSize(other.mLastAllocationSize) {
    if (other.IsEmpty()) {
        PointAtPlaceholder();
    } else {
        mCurrentPtr = other.mCurrentPtr;
        mEndPtr = other.mEndPtr;
    }
    other.mBlocks.clear();
    other.Reset();
}

CommandAllocator& CommandAllocator::operator=(CommandAllocator&& other) {
    if (this == &other) {
        return *this;
    }
    Reset();
    if (!other.IsEmpty()) {
        std::swap(mBlocks, other.mBlocks);
        mLastAllocationSize = other.mLastAllocationSize;
        mCurrentPtr = other.mCurrentPtr;
        mEndPtr = other.mEndPtr;
    }
    other.Reset();
    return *this;
}

void CommandAllocator::PointAtPlaceholder() {
    mPlaceholder = 0;
    mCurrentPtr = PlaceholderPtr();
    mEndPtr = PlaceholderPtr() + sizeof(mPlaceholder);
}

bool CommandAllocator::IsEmpty() const {
    return mCurrentPtr == PlaceholderPtr();
}

void CommandAllocator::Reset() {
    mBlocks.clear();
    mLastAllocationSize = kDefaultBaseAllocationSize;
    PointAtPlaceholder();
}

CommandBlocks CommandAllocator::AcquireBlocks() {
    if (mCurrentPtr != nullptr) {
        *reinterpret_cast<uint32_t*>(mCurrentPtr) = kEndOfBlock;
    }
    mCurrentPtr = nullptr;
    mEndPtr = nullptr;
    return std::move(mBlocks);
}

uint8_t* CommandAllocator::AllocateInNewBlock(uint32_t commandId, size_t size, size_t alignment) {
    if (!OpenBlock(size)) {
        return nullptr;
    }
    return AllocateInCurrentBlock(commandId, size, alignment);
}

bool CommandAllocator::OpenBlock(uint64_t size) {
    // The current block ends here, whatever happens next; a failure below
    // leaves the allocator where it was, so the marker is simply overwritten
    // by the next command that fits.
    *reinterpret_cast<uint32_t*>(mCurrentPtr) = kEndOfBlock;

    if (size > UINT64_MAX - kWorstCaseAdditionalSize) {
        return false;
    }
    uint64_t blockSize =
        std::max(size + kWorstCaseAdditionalSize, std::min(2 * mLastAllocationSize, kMaxBlockSize));
    if (blockSize > SIZE_MAX) {
        return false;
    }
    CommandBlock block = NewCommandBlock(blockSize);
    if (block == nullptr) {
        return false;
    }
    mLastAllocationSize = blockSize;
    uint8_t* start = block.get();
    mBlocks.push_back({blockSize, std::move(block)});
    mCurrentPtr = AlignPtr(start, alignof(uint32_t));
    mEndPtr = start + blockSize;
    return true;
}

bool CommandAllocator::ReserveRecordAndData(size_t recordSize, size_t dataSize) {
    // Each allocation's fast path needs its size plus kWorstCaseAdditionalSize
    // (identifier, padding, closing marker); the record takes at most its
    // size plus 14 of that, so room for both sums leaves the data its own.
    constexpr uint64_t kTwoAllocations = 2 * kWorstCaseAdditionalSize;
    if (uint64_t{recordSize} > UINT64_MAX - kTwoAllocations ||
        uint64_t{dataSize} > UINT64_MAX - kTwoAllocations - recordSize) {
        return false;
    }
    const uint64_t needed = uint64_t{recordSize} + dataSize + kTwoAllocations;
    const uintptr_t remaining =
        reinterpret_cast<uintptr_t>(mEndPtr) - reinterpret_cast<uintptr_t>(mCurrentPtr);
    if (remaining >= needed) {
        return true;
    }
    return OpenBlock(needed - kWorstCaseAdditionalSize);
}

char* CommandAllocator::CopyString(const char* data, size_t length, uint32_t* lengthOut) {
    *lengthOut = 0;
    if (length == SIZE_MAX) {
        length = data != nullptr ? std::strlen(data) : 0;
    }
    // The record's length field is a u32 and the NUL needs one more byte.
    if (length >= UINT32_MAX) {
        return nullptr;
    }
    char* out = AllocateData<char>(length + 1);
    if (out == nullptr) {
        return nullptr;
    }
    if (length != 0) {
        std::memcpy(out, data, length);
    }
    out[length] = '\0';
    *lengthOut = static_cast<uint32_t>(length);
    return out;
}

// CommandIterator.

CommandIterator::CommandIterator() : mCurrentPtr(SentinelPtr()) {}

CommandIterator::~CommandIterator() = default;

CommandIterator::CommandIterator(CommandIterator&& other) : mCurrentPtr(SentinelPtr()) {
    *this = std::move(other);
}

CommandIterator& CommandIterator::operator=(CommandIterator&& other) {
    if (this == &other) {
        return *this;
    }
    mBlocks = std::move(other.mBlocks);
    other.mBlocks.clear();
    other.Reset();
    Reset();
    return *this;
}

void CommandIterator::AcquireCommandBlocks(std::vector<CommandAllocator> allocators) {
    mBlocks.clear();
    size_t blockCount = 0;
    for (const CommandAllocator& allocator : allocators) {
        blockCount += allocator.GetBlockCount();
    }
    mBlocks.reserve(blockCount);
    for (CommandAllocator& allocator : allocators) {
        CommandBlocks blocks = allocator.AcquireBlocks();
        for (BlockDef& block : blocks) {
            mBlocks.push_back(std::move(block));
        }
    }
    Reset();
}

void CommandIterator::Reset() {
    mCurrentBlock = 0;
    if (mBlocks.empty()) {
        mCurrentPtr = SentinelPtr();
    } else {
        mCurrentPtr = AlignPtr(mBlocks[0].block.get(), alignof(uint32_t));
    }
}

void CommandIterator::MakeEmptyAsDataWasDestroyed() {
    if (mBlocks.empty()) {
        return;
    }
    mBlocks.clear();
    Reset();
}

bool CommandIterator::NextCommandIdInNewBlock(uint32_t* id) {
    while (true) {
        ++mCurrentBlock;
        if (mCurrentBlock >= mBlocks.size()) {
            Reset();
            *id = kEndOfBlock;
            return false;
        }
        uint8_t* idPtr = AlignPtr(mBlocks[mCurrentBlock].block.get(), alignof(uint32_t));
        uint32_t value = *reinterpret_cast<uint32_t*>(idPtr);
        if (value != kEndOfBlock) {
            mCurrentPtr = idPtr + sizeof(uint32_t);
            *id = value;
            return true;
        }
    }
}

}  // namespace velt::native
