// Name interning, fresh-name generation and the name arena of SymbolTable.
#include "lumo/utils/symbol/symbol_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "lumo/utils/ice/ice.h"

namespace lumo {
namespace {

/// The name storage of a table starts with a block of kFirstBlockSize bytes and doubles each next
/// one up to kMaxBlockSize (a longer name gets a block of its own size): a small module's table
/// keeps its few names in 4 KiB, and freeing it does not make the heap merge its free lists, as
/// the release of a block of 64 KiB or more does.
constexpr uint64_t kFirstBlockSize = 4096 - sizeof(void*);
constexpr uint64_t kMaxBlockSize = 65536;
constexpr std::string_view kDefaultPrefix = "lumo_symbol";
/// The stored length in front of each name (see Store).
constexpr uint64_t kNameLengthBytes = sizeof(uint32_t);

// The string hash is 64-bit FNV-1a truncated to 32 bits. The low half of a product depends only on
// the low halves of its factors, and the xor touches only the low byte, so the truncated hash is
// FNV-1a over 32 bits with the low halves of the offset basis and the prime.
constexpr uint32_t kFnvOffsetBasisLow = 0x84222325u;
constexpr uint32_t kFnvPrimeLow = 0x1b3u;

inline uint32_t FnvStep(uint32_t hash, unsigned char byte) {
    return (hash ^ byte) * kFnvPrimeLow;
}

// Loads sizeof(T) bytes at @p p as one unsigned integer.
template <typename T>
inline T Load(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Stores sizeof(T) bytes of @p value at @p p.
template <typename T>
inline void StoreBytes(char* p, T value) {
    std::memcpy(p, &value, sizeof(T));
}

// Copies @p n bytes. Up to 16 bytes (almost every name) take two loads and two stores that may
// overlap, never reading or writing outside the @p n bytes.
[[gnu::always_inline]] inline void CopyBytes(char* dst, const char* src, size_t n) {
    if (n >= 8 && n <= 16) {
        const auto head = Load<uint64_t>(src);
        const auto tail = Load<uint64_t>(src + n - 8);
        StoreBytes(dst, head);
        StoreBytes(dst + n - 8, tail);
    } else if (n >= 4 && n < 8) {
        const auto head = Load<uint32_t>(src);
        const auto tail = Load<uint32_t>(src + n - 4);
        StoreBytes(dst, head);
        StoreBytes(dst + n - 4, tail);
    } else if (n > 0 && n < 4) {
        // 1 to 3 bytes: the first, the middle and the last cover them all.
        const char first = src[0];
        const char middle = src[n / 2];
        const char last = src[n - 1];
        dst[0] = first;
        dst[n / 2] = middle;
        dst[n - 1] = last;
    } else if (n > 16) {
        std::memcpy(dst, src, n);
    }
}

// Compares @p n bytes as CopyBytes() copies them.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8 && n <= 16) {
        return ((Load<uint64_t>(a) ^ Load<uint64_t>(b)) |
                (Load<uint64_t>(a + n - 8) ^ Load<uint64_t>(b + n - 8))) == 0;
    }
    if (n >= 4 && n < 8) {
        return ((Load<uint32_t>(a) ^ Load<uint32_t>(b)) |
                (Load<uint32_t>(a + n - 4) ^ Load<uint32_t>(b + n - 4))) == 0;
    }
    if (n > 0 && n < 4) {
        return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
    }
    return n == 0 || std::memcmp(a, b, n) == 0;
}

}  // namespace

HashCode SymbolTable::NameHasher::operator()(std::string_view name) const {
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    size_t n = name.size();
    uint32_t hash = kFnvOffsetBasisLow;
    // Four bytes a step, then the remaining zero to three.
    for (; n >= 4; n -= 4, p += 4) {
        hash = FnvStep(hash, p[0]);
        hash = FnvStep(hash, p[1]);
        hash = FnvStep(hash, p[2]);
        hash = FnvStep(hash, p[3]);
    }
    switch (n) {
        case 3:
            hash = FnvStep(hash, *p++);
            [[fallthrough]];
        case 2:
            hash = FnvStep(hash, *p++);
            [[fallthrough]];
        case 1:
            hash = FnvStep(hash, *p);
            break;
        default:
            break;
    }
    return hash;
}

bool SymbolTable::NameEqual::operator()(std::string_view stored, std::string_view name) const {
    return stored.size() == name.size() && SameBytes(stored.data(), name.data(), name.size());
}

[[gnu::always_inline]] inline std::string_view SymbolTable::Store(std::string_view name) {
    if (name.size() > std::numeric_limits<uint32_t>::max()) [[unlikely]] {
        LUMO_ICE() << "a symbol's name is longer than 4 GiB";
    }
    // Each name is stored after its length (what a Symbol reads its size from: it keeps only a
    // pointer to the name) and before a NUL. No block yet leaves no room (its size and use are 0).
    const uint64_t n = kNameLengthBytes + static_cast<uint64_t>(name.size()) + 1;
    if (n > name_storage_.current_size - name_storage_.used) [[unlikely]] {
        NewStorageBlock(n);
    }
    char* dst = reinterpret_cast<char*>(name_storage_.current + 1) + name_storage_.used;
    StoreBytes(dst, static_cast<uint32_t>(name.size()));
    dst += kNameLengthBytes;
    CopyBytes(dst, name.data(), name.size());
    dst[name.size()] = '\0';
    name_storage_.used += n;
    name_storage_.count++;
    return std::string_view(dst, name.size());
}

void SymbolTable::NewStorageBlock(uint64_t bytes) {
    if (bytes == 0 || bytes > std::numeric_limits<uint64_t>::max() - sizeof(StorageBlock)) {
        LUMO_ICE() << "failed to allocate memory for symbol's string";
    }
    const uint64_t next_size =
        name_storage_.current == nullptr
            ? kFirstBlockSize
            : std::min(kMaxBlockSize, (name_storage_.current_size + sizeof(StorageBlock)) * 2 -
                                          sizeof(StorageBlock));
    uint64_t size = bytes > next_size ? bytes : next_size;
    void* memory = ::operator new(sizeof(StorageBlock) + size, std::nothrow);
    if (memory == nullptr) {
        LUMO_ICE() << "failed to allocate memory for symbol's string";
    }
    auto* block = static_cast<StorageBlock*>(memory);
    block->next = nullptr;
    if (name_storage_.current != nullptr) {
        name_storage_.current->next = block;
    } else {
        name_storage_.first = block;
    }
    name_storage_.current = block;
    name_storage_.current_size = size;
    name_storage_.used = 0;
}

inline Symbol SymbolTable::InternAbsent(std::string_view name, HashCode hash) {
    // Found nowhere, so the probe below (which may first grow the map, as any insertion does)
    // finds no entry either: the name goes into the slot it gives.
    const auto index = name_to_symbol_.EditHashed(name, hash);
    std::string_view stored = Store(name);
    uint32_t id = next_symbol_id_++;
    name_to_symbol_.Link(index)->Construct(stored, id);
    return Symbol(id, generation_id_, stored.data());
}

[[gnu::always_inline]] inline Symbol SymbolTable::Intern(std::string_view name, HashCode hash) {
    if (name_to_symbol_.Count() < name_to_symbol_.Capacity()) {
        // A free entry is left (names are never removed), so the probe cannot grow the map: one
        // probe finds the name or gives the slot for it.
        const auto index = name_to_symbol_.EditHashed(name, hash);
        if (index.entry != nullptr) {
            return Symbol(index.entry->value, generation_id_, index.entry->key.data());
        }
        std::string_view stored = Store(name);
        uint32_t id = next_symbol_id_++;
        name_to_symbol_.Link(index)->Construct(stored, id);
        return Symbol(id, generation_id_, stored.data());
    }
    // A full map grows only when the name is new, as the insertion that needs the room would.
    if (const auto* entry = name_to_symbol_.FindHashed(name, hash)) {
        return Symbol(entry->value, generation_id_, entry->key.data());
    }
    return InternAbsent(name, hash);
}

SymbolTable::SymbolTable(GenerationID generation_id) : generation_id_(generation_id) {}

SymbolTable::SymbolTable(SymbolTable&& other)
    : next_symbol_id_(other.next_symbol_id_),
      name_to_symbol_(std::move(other.name_to_symbol_)),
      prefix_counters_(std::move(other.prefix_counters_)),
      generation_id_(other.generation_id_) {
    TakeStorage(other);
}

SymbolTable& SymbolTable::operator=(SymbolTable&& other) {
    if (&other != this) {
        next_symbol_id_ = other.next_symbol_id_;
        name_to_symbol_ = std::move(other.name_to_symbol_);
        prefix_counters_ = std::move(other.prefix_counters_);
        generation_id_ = other.generation_id_;
        FreeStorage();
        TakeStorage(other);
    }
    return *this;
}

SymbolTable::~SymbolTable() {
    FreeStorage();
}

SymbolTable SymbolTable::Copy(const SymbolTable& other) {
    SymbolTable out(other.generation_id_);
    for (const auto& entry : other.name_to_symbol_) {
        out.name_to_symbol_.Add(out.Store(entry.key), entry.value);
    }
    out.prefix_counters_ = other.prefix_counters_;
    out.next_symbol_id_ = other.next_symbol_id_;
    return out;
}

[[gnu::flatten]] Symbol SymbolTable::Register(std::string_view name) {
    LUMO_ASSERT(!name.empty());
    return Intern(name, NameHasher{}(name));
}

void SymbolTable::RegisterNamesOf(const SymbolTable& other) {
    (void)MapNamesOf(other);
}

std::vector<Symbol> SymbolTable::MapNamesOf(const SymbolTable& other) {
    if (name_to_symbol_.IsEmpty() && next_symbol_id_ == 1) {
        // Into an empty table the other's map is copied whole: its slots, its chains in their
        // order and its capacity (so the copy grows where the other would), each name stored
        // anew under its id, its hash kept; no name is looked up.
        // The names of a table with one storage block (most tables) are copied with that block,
        // each found in the copy at its offset in the other's block.
        const char* other_base = nullptr;
        const char* base = nullptr;
        if (other.name_storage_.first != nullptr &&
            other.name_storage_.first == other.name_storage_.current) {
            other_base = reinterpret_cast<const char*>(other.name_storage_.first + 1);
            base = CopyStorageBlock(other);
        }
        std::vector<Symbol> symbols(other.next_symbol_id_);
        name_to_symbol_.CopyInOrder(
            other.name_to_symbol_, [&](NameMap::Entry& entry, const NameMap::Entry& from) {
                const std::string_view stored =
                    base != nullptr
                        ? std::string_view(base + (from.key.data() - other_base), from.key.size())
                        : Store(from.key);
                entry.Construct(stored, from.value);
                symbols[from.value] = Symbol(from.value, generation_id_, stored.data());
            });
        next_symbol_id_ = other.next_symbol_id_;
        return symbols;
    }
    // The other table's entries by id; its ids are 1 up to its next id, each given once.
    std::vector<const NameMap::Entry*> by_id(other.next_symbol_id_, nullptr);
    for (const auto& entry : other.name_to_symbol_) {
        by_id[entry.value] = &entry;
    }
    // Into an empty table every name is new (the other table holds each once), so each goes
    // straight into its slot. The map grows as it would for Register() called with each name:
    // a map reserved at once chains its entries in another order.
    const bool empty = name_to_symbol_.IsEmpty();
    std::vector<Symbol> symbols(by_id.size());
    for (size_t id = 0; id < by_id.size(); id++) {
        if (const NameMap::Entry* entry = by_id[id]) {
            symbols[id] =
                empty ? InternAbsent(entry->key, entry->hash) : Intern(entry->key, entry->hash);
        }
    }
    return symbols;
}

Symbol SymbolTable::Get(std::string_view name) const {
    if (const auto* entry = name_to_symbol_.Find(name)) {
        return Symbol(entry->value, generation_id_, entry->key.data());
    }
    return Symbol();
}

Symbol SymbolTable::New(std::string_view prefix) {
    std::string_view base = prefix.empty() ? kDefaultPrefix : prefix;
    if (HashCode hash = NameHasher{}(base); name_to_symbol_.FindHashed(base, hash) == nullptr) {
        return InternAbsent(base, hash);
    }
    // The counter survives between calls so repeated requests keep counting up. A transform that
    // names a value in each of thousands of loops asks for one prefix again and again: the
    // counter is found by the prefix itself, and each candidate is written over the last one's
    // digits, on the stack for a prefix of a typical length, without a string made for each step.
    uint64_t* counter = prefix_counters_.Get(base);
    if (counter == nullptr) {
        counter = &prefix_counters_.GetOrAddZero(std::string(base));
    }
    constexpr size_t kMaxDigits = std::numeric_limits<uint64_t>::digits10 + 1;
    const size_t room = base.size() + 1 + kMaxDigits;
    char on_stack[128];
    std::string on_heap;
    char* candidate = on_stack;
    if (room > sizeof(on_stack)) {
        on_heap.resize(room);
        candidate = on_heap.data();
    }
    std::memcpy(candidate, base.data(), base.size());
    candidate[base.size()] = '_';
    char* digits = candidate + base.size() + 1;
    while (true) {
        ++*counter;
        const char* end = std::to_chars(digits, digits + kMaxDigits, *counter).ptr;
        const std::string_view name(candidate, static_cast<size_t>(end - candidate));
        if (HashCode hash = NameHasher{}(name); name_to_symbol_.FindHashed(name, hash) == nullptr) {
            return InternAbsent(name, hash);
        }
    }
}

const char* SymbolTable::CopyStorageBlock(const SymbolTable& other) {
    LUMO_ASSERT(name_storage_.first == nullptr);
    const uint64_t size = other.name_storage_.current_size;
    void* memory = ::operator new(sizeof(StorageBlock) + size, std::nothrow);
    if (memory == nullptr) {
        LUMO_ICE() << "failed to allocate memory for symbol's string";
    }
    auto* block = static_cast<StorageBlock*>(memory);
    block->next = nullptr;
    std::memcpy(block + 1, other.name_storage_.current + 1, other.name_storage_.used);
    name_storage_.first = block;
    name_storage_.current = block;
    name_storage_.current_size = size;
    name_storage_.used = other.name_storage_.used;
    name_storage_.count = other.name_storage_.count;
    return reinterpret_cast<const char*>(block + 1);
}

void SymbolTable::FreeStorage() {
    for (StorageBlock* block = name_storage_.first; block != nullptr;) {
        StorageBlock* next = block->next;
        ::operator delete(static_cast<void*>(block));
        block = next;
    }
    name_storage_ = {};
}

void SymbolTable::TakeStorage(SymbolTable& other) {
    name_storage_.first = other.name_storage_.first;
    name_storage_.current = other.name_storage_.current;
    name_storage_.used = other.name_storage_.used;
    name_storage_.current_size = other.name_storage_.current_size;
    name_storage_.count = other.name_storage_.count;
    other.name_storage_ = {};
}

}  // namespace lumo
