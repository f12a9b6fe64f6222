// lumo::BlockAllocator: the arena that owns syntax-tree nodes, semantic nodes, types, constants and
// IR objects, and destroys them all at once.
#ifndef LUMO_UTILS_MEMORY_BLOCK_ALLOCATOR_H_
#define LUMO_UTILS_MEMORY_BLOCK_ALLOCATOR_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "lumo/utils/ice/assert.h"
#include "lumo/utils/memory/huge_page_pieces.h"
#include "lumo/utils/memory/huge_pages.h"
#include "lumo/utils/memory/retained_memory.h"

namespace lumo {

/// Places objects derived from T in blocks by bumping an offset (ALIGN-aligned), records each
/// object in chunks of 32 pointers carved from the same blocks, and destroys them in creation order
/// on Reset() or destruction. Objects are never freed one by one.
/// The first block takes BLOCK_SIZE bytes (its header included) and each later one twice the one
/// before, up to 2 MiB, so a small program's arena stays one small block while a large one's takes
/// a few dozen allocations instead of thousands. Past 1 MiB the blocks are huge-page memory where
/// the platform has it: a large program's arena is most of the memory it first touches. There,
/// they are pieces of huge pages the arenas share (TakeHugePagePiece) rather than whole huge
/// pages, which the first touch makes resident as a whole: the arena's last block would keep most
/// of one resident unused, in each arena alive. An object that does not fit in the next block
/// gets a block of its own.
///
/// With SIZES, a class of two static functions, `void Record(T* object, size_t bytes)` and
/// `size_t Of(const T* object)` (which answers what Record was given: the object's size rounded up
/// to ALIGN), that keep each object's size in the object itself, the arena records no pointers: a
/// walk steps from each object to the next by its size, and a block's header says where its
/// objects end. That saves the 8.75 bytes of bookkeeping per object, a tenth
/// of a small object's memory. Every object of such an arena must start at the address of its T
/// (single inheritance), and the arena gives no raw memory (Allocate), which a walk could not tell
/// from an object. SIZES may also have `static bool NeedsDestruction(const T* object)`: Reset()
/// skips the destructor of an object it answers false for.
template <typename T, size_t BLOCK_SIZE = 64 * 1024, size_t ALIGN = 8, typename SIZES = void>
class BlockAllocator {
    static constexpr size_t kPointersPerChunk = 32;
    /// True when objects are walked by their sizes rather than recorded in chunks.
    static constexpr bool kWalked = !std::is_void_v<SIZES>;

    enum class BlockKind : uint8_t {
        /// Heap memory, or a block kept for reuse (RetainedMemory).
        kHeap,
        /// A huge-page mapping of its own (MapHugePages).
        kMapping,
        /// A piece of a huge page shared with other arenas (TakeHugePagePiece).
        kPiece,
    };

    struct Chunk {
        T* ptrs[kPointersPerChunk];
        Chunk* next;
        Chunk* prev;
        uint64_t count;
    };

    /// A block: the link to the next block and how it was obtained, then its data. The header is
    /// ALIGN-rounded so the data keeps the arena's alignment.
    struct Block {
        Block* next;
        /// Bytes of the block, header included.
        size_t bytes;
        /// Bytes of data the objects of a walked arena take: its walk ends there. Kept up to date
        /// with every creation, so a walk meets the objects created while it runs. (It shares a
        /// word with `kind`: the header stays three words.)
        uint32_t used;
        /// Where the block's memory comes from, and goes back to.
        BlockKind kind;
    };
    static constexpr size_t kBlockHeader = (sizeof(Block) + ALIGN - 1) / ALIGN * ALIGN;
    static constexpr size_t kMaxBlockBytes = std::max<size_t>(BLOCK_SIZE, kHugePageBytes);
    static_assert(BLOCK_SIZE > kBlockHeader, "a block must have room for data");

  public:
    BlockAllocator() = default;
    ~BlockAllocator() { Reset(); }

    BlockAllocator(const BlockAllocator&) = delete;
    BlockAllocator& operator=(const BlockAllocator&) = delete;

    /// Takes every block and object of @p other, which is left empty and reusable.
    BlockAllocator(BlockAllocator&& other) { TakeFrom(other); }
    BlockAllocator& operator=(BlockAllocator&& other) {
        if (&other != this) {
            Reset();
            TakeFrom(other);
        }
        return *this;
    }

    /// Constructs a U (T or a class derived from T) in the arena and records it.
    template <typename U = T, typename... ARGS>
    U* Create(ARGS&&... args) {
        static_assert(std::is_same_v<U, T> || std::is_base_of_v<T, U>, "U must derive from T");
        static_assert(std::is_same_v<U, T> || std::has_virtual_destructor_v<T>,
                      "T needs a virtual destructor to destroy a derived U");
        static_assert(alignof(U) <= ALIGN, "the arena cannot align this type");
        static_assert(!kWalked || sizeof(U) < (uint64_t{1} << 31), "too large for a walked block");
        void* memory = AllocateBytes(sizeof(U));
        U* object = new (memory) U(std::forward<ARGS>(args)...);
        if constexpr (kWalked) {
            // The walk reads a T where each object begins. Known at compile time for a base at a
            // fixed offset, so the check costs nothing where it holds.
            LUMO_ASSERT(static_cast<void*>(static_cast<T*>(object)) == memory);
            SIZES::Record(object, RoundUp(sizeof(U)));
            block_.current->used = static_cast<uint32_t>(offset_);
        } else {
            TrackObject(object);
        }
        count_++;
        return object;
    }

    /// @returns @p size bytes of raw arena memory, ALIGN-aligned, alive until Reset().
    void* Allocate(size_t size) requires(!kWalked) { return AllocateBytes(size); }

    /// Number of objects created since the last Reset().
    size_t Count() const { return static_cast<size_t>(count_); }

    /// Destroys every object in creation order (without freeing it), then frees every block; the
    /// next block is again one of BLOCK_SIZE bytes.
    void Reset() {
        if constexpr (kWalked) {
            for (Block* block = block_.first; block != nullptr; block = block->next) {
                for (size_t offset = 0; offset < block->used;) {
                    T* object = reinterpret_cast<T*>(DataOf(block) + offset);
                    // Read before the destructor ends the object.
                    const size_t bytes = SIZES::Of(object);
                    if (NeedsDestruction(object)) {
                        object->~T();
                    }
                    offset += bytes;
                }
            }
        } else {
            for (Chunk* chunk = pointers_.first; chunk != nullptr; chunk = chunk->next) {
                for (uint64_t i = 0; i < chunk->count; i++) {
                    chunk->ptrs[i]->~T();
                }
            }
        }
        for (Block* block = block_.first; block != nullptr;) {
            Block* next = block->next;
            FreeBlock(block);
            block = next;
        }
        block_ = {};
        pointers_ = {};
        count_ = 0;
        offset_ = 0;
        capacity_ = 0;
        next_block_bytes_ = BLOCK_SIZE;
    }

    /// Iteration over the created objects in creation order: through the chunks of recorded
    /// pointers, or (walked arenas) from object to object through the blocks.

    template <bool CONST>
    class IteratorT {
      public:
        using Ptr = std::conditional_t<CONST, const T*, T*>;
        Ptr operator*() const {
            if constexpr (kWalked) {
                return reinterpret_cast<Ptr>(DataOf(at_) + index_);
            } else {
                return at_->ptrs[index_];
            }
        }
        IteratorT& operator++() {
            if constexpr (kWalked) {
                const size_t next = index_ + SIZES::Of(**this);
                if (next < at_->used) {
                    index_ = next;
                } else {
                    at_ = FirstNonEmptyBlock(at_->next);
                    index_ = 0;
                }
            } else if (++index_ >= at_->count) {
                at_ = at_->next;
                index_ = 0;
            }
            return *this;
        }
        bool operator==(const IteratorT& other) const {
            return at_ == other.at_ && index_ == other.index_;
        }
        bool operator!=(const IteratorT& other) const { return !(*this == other); }
        /// True for the end of the objects (cheaper than a comparison with end()).
        bool AtEnd() const { return at_ == nullptr; }

      private:
        friend class BlockAllocator;
        /// A walked arena's block and the offset of the object in its data; else a chunk and the
        /// place of the object's pointer in it.
        using At = std::conditional_t<kWalked, Block, Chunk>;
        IteratorT(At* at, uint64_t index) : at_(at), index_(index) {}
        At* at_;
        uint64_t index_;
    };

    template <bool CONST>
    struct View {
        IteratorT<CONST> begin() const { return IteratorT<CONST>(first, 0); }
        IteratorT<CONST> end() const { return IteratorT<CONST>(nullptr, 0); }
        typename IteratorT<CONST>::At* first;
    };

    /// @returns the created objects, in creation order.
    View<false> Objects() { return View<false>{First()}; }
    View<true> Objects() const { return View<true>{First()}; }

  private:
    static constexpr size_t RoundUp(size_t offset) { return (offset + ALIGN - 1) / ALIGN * ALIGN; }

    /// False for an object of a walked arena whose SIZES say its destructor does nothing
    /// (`static bool NeedsDestruction(const T*)`, optional): Reset() then skips the call.
    static bool NeedsDestruction(const T* object) {
        if constexpr (requires { SIZES::NeedsDestruction(object); }) {
            return SIZES::NeedsDestruction(object);
        } else {
            return true;
        }
    }

    /// @returns @p block or the first block after it that holds an object, or null.
    static Block* FirstNonEmptyBlock(Block* block) {
        while (block != nullptr && block->used == 0) {
            block = block->next;
        }
        return block;
    }

    /// @returns where a walk of the objects starts.
    auto* First() const {
        if constexpr (kWalked) {
            return FirstNonEmptyBlock(block_.first);
        } else {
            return FirstNonEmptyChunk();
        }
    }

    /// @returns @p size bytes of the arena, ALIGN-aligned. Every object is made here: the bump
    /// within the current block stays inline, and the rare step to a new block is a call.
    [[gnu::always_inline]] void* AllocateBytes(size_t size) {
        const size_t offset = RoundUp(offset_);
        // Without a current block the capacity is 0, so this also asks whether there is one.
        if (offset + size <= capacity_) [[likely]] {
            offset_ = offset + size;
            return DataOf(block_.current) + offset;
        }
        return AllocateInNextBlock(size);
    }

    /// AllocateBytes() for @p size bytes that do not fit in the current block (or when there is
    /// none): the next block of the chain, or a block of the object's own.
    [[gnu::noinline]] void* AllocateInNextBlock(size_t size) {
        Block* block = nullptr;
        if (next_block_bytes_ == kHugePageBytes && size <= kHugePagePieceBytes - kBlockHeader) {
            block = TakePiece();
        }
        if (block == nullptr) {
            if (size > next_block_bytes_ - kBlockHeader) {
                return AllocateOwnBlock(size);
            }
            block = NewBlock(next_block_bytes_);
        }
        if (block_.current != nullptr) {
            block_.current->next = block;
        } else {
            block_.first = block;
        }
        block_.current = block;
        capacity_ = block->bytes - kBlockHeader;
        next_block_bytes_ = std::min(next_block_bytes_ * 2, kMaxBlockBytes);
        offset_ = size;
        return DataOf(block);
    }

    static unsigned char* DataOf(Block* block) {
        return reinterpret_cast<unsigned char*>(block) + kBlockHeader;
    }

    /// A block of @p bytes, header included: a huge-page mapping when @p bytes is a whole number
    /// of huge pages and the platform gives one, else heap memory, a block an earlier arena freed
    /// when one of that size is kept (see RetainedMemory).
    static Block* NewBlock(size_t bytes) {
        void* memory = nullptr;
        bool mapped = false;
        if (bytes % kHugePageBytes == 0) {
            memory = MapHugePages(bytes);
            mapped = memory != nullptr;
        }
        if (memory == nullptr) {
            memory = detail::TakeRetainedBlock(bytes);
        }
        if (memory == nullptr) {
            memory = ::operator new(bytes);
        }
        return InitBlock(memory, bytes, mapped ? BlockKind::kMapping : BlockKind::kHeap);
    }

    /// A block of a huge-page piece, or null where there is none.
    static Block* TakePiece() {
        void* memory = TakeHugePagePiece();
        return memory != nullptr ? InitBlock(memory, kHugePagePieceBytes, BlockKind::kPiece)
                                 : nullptr;
    }

    static Block* InitBlock(void* memory, size_t bytes, BlockKind kind) {
        Block* block = static_cast<Block*>(memory);
        block->next = nullptr;
        block->bytes = bytes;
        block->kind = kind;
        block->used = 0;
        return block;
    }

    /// True for the sizes the chain grows by (BLOCK_SIZE times a power of two), which later arenas
    /// ask for again; a block of an object's own size seldom fits another.
    static bool IsGrowthSize(size_t bytes) {
        const size_t ratio = bytes / BLOCK_SIZE;
        return bytes % BLOCK_SIZE == 0 && ratio != 0 && (ratio & (ratio - 1)) == 0;
    }

    /// Frees @p block, or keeps it for the next arena (within the bound on kept memory): the
    /// next compilation then neither asks the system for it nor faults its pages in again.
    static void FreeBlock(Block* block) {
        if (block->kind == BlockKind::kPiece) {
            ReleaseHugePagePiece(block);
        } else if (block->kind == BlockKind::kMapping) {
            UnmapHugePages(block, block->bytes);
        } else if (!IsGrowthSize(block->bytes) || !detail::RetainBlock(block, block->bytes)) {
            ::operator delete(static_cast<void*>(block));
        }
    }

    /// An object too large for the next block gets a block of exactly its size. The block goes in
    /// front of the chain so the current block and its offset stay usable; in a walked arena, whose
    /// chain is the creation order, it ends the chain full, and the next object starts a block.
    void* AllocateOwnBlock(size_t size) {
        Block* block = NewBlock(kBlockHeader + size);
        if constexpr (kWalked) {
            if (block_.current != nullptr) {
                block_.current->next = block;
            } else {
                block_.first = block;
            }
            block_.current = block;
            offset_ = capacity_ = size;
        } else if (block_.first == nullptr) {
            // No current block to keep: this one is the chain, and it is full.
            block_.first = block_.current = block;
            offset_ = capacity_ = size;
        } else {
            block->next = block_.first;
            block_.first = block;
        }
        return DataOf(block);
    }

    /// Records @p object in the current chunk; a full chunk (or none) is a call away.
    [[gnu::always_inline]] void TrackObject(T* object) {
        Chunk* chunk = pointers_.current;
        if (chunk != nullptr && chunk->count < kPointersPerChunk) [[likely]] {
            chunk->ptrs[chunk->count++] = object;
            return;
        }
        TrackInNewChunk(object);
    }

    [[gnu::noinline]] void TrackInNewChunk(T* object) {
        Chunk* chunk = pointers_.current;
        auto* fresh = static_cast<Chunk*>(AllocateBytes(sizeof(Chunk)));
        fresh->next = nullptr;
        fresh->prev = chunk;
        fresh->count = 0;
        if (chunk != nullptr) {
            chunk->next = fresh;
        } else {
            pointers_.first = fresh;
        }
        pointers_.current = fresh;
        fresh->ptrs[fresh->count++] = object;
    }

    Chunk* FirstNonEmptyChunk() const {
        return pointers_.first != nullptr && pointers_.first->count > 0 ? pointers_.first : nullptr;
    }

    void TakeFrom(BlockAllocator& other) {
        block_ = other.block_;
        offset_ = other.offset_;
        capacity_ = other.capacity_;
        next_block_bytes_ = other.next_block_bytes_;
        pointers_ = other.pointers_;
        count_ = other.count_;
        other.block_ = {};
        other.pointers_ = {};
        other.count_ = 0;
        other.offset_ = 0;
        other.capacity_ = 0;
        other.next_block_bytes_ = BLOCK_SIZE;
    }

    struct {
        Block* first = nullptr;
        Block* current = nullptr;
    } block_;
    /// The end of the used part of the current block's data, and the size of that data.
    size_t offset_ = 0;
    size_t capacity_ = 0;
    /// The size, header included, of the next block the chain grows by.
    size_t next_block_bytes_ = BLOCK_SIZE;
    struct {
        Chunk* first = nullptr;
        Chunk* current = nullptr;
    } pointers_;
    uint64_t count_ = 0;
};

}  // namespace lumo

#endif  // LUMO_UTILS_MEMORY_BLOCK_ALLOCATOR_H_
