// lumo::SymbolTable: interns the names of one program and makes fresh ones.
#ifndef LUMO_UTILS_SYMBOL_SYMBOL_TABLE_H_
#define LUMO_UTILS_SYMBOL_SYMBOL_TABLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo {

/// Interns names for one generation. Ids start at 1 and only grow; stored names never move, so the
/// views held by symbols stay valid for the table's lifetime.
class SymbolTable {
  public:
    explicit SymbolTable(GenerationID generation_id);
    SymbolTable(SymbolTable&& other);
    SymbolTable& operator=(SymbolTable&& other);
    ~SymbolTable();

    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    /// @returns a table with the same generation id, names, symbols and next id as @p other, for a
    /// builder that continues a program. Names are stored anew; symbols of @p other stay equal to
    /// the copy's.
    static SymbolTable Copy(const SymbolTable& other);

    /// @returns the symbol of a non-empty @p name, interning it with the next id the first time.
    /// An empty name is an internal compiler error.
    Symbol Register(std::string_view name);

    /// Registers every name of @p other in the order of its ids, as Register() called with each
    /// would, hashing none of them again (the hashes @p other keeps are reused). Names already
    /// registered here keep their symbols. Into an empty table this gives each name the id it
    /// has in @p other.
    void RegisterNamesOf(const SymbolTable& other);

    /// RegisterNamesOf(@p other), which @returns the symbol each name of @p other has here, at
    /// the index of the name's id in @p other (the other indices, 0 among them, hold invalid
    /// symbols): a copy of a module maps its symbols by id rather than hash each name again.
    std::vector<Symbol> MapNamesOf(const SymbolTable& other);

    /// @returns the symbol registered for @p name, or an invalid symbol. Never inserts.
    Symbol Get(std::string_view name) const;

    /// @returns a symbol whose name was not registered: @p prefix itself when free, else the
    /// prefix,
    /// "_" and a per-prefix counter (1, 2, ...) skipping taken names. An empty prefix means
    /// "lumo_symbol".
    Symbol New(std::string_view prefix = "");

    GenerationID GenerationId() const { return generation_id_; }

    /// Calls @p callback with every registered symbol, in the table's hash order.
    template <typename F>
    void Foreach(F&& callback) const {
        for (const auto& entry : name_to_symbol_) {
            callback(Symbol(entry.value, generation_id_, entry.key.data()));
        }
    }

  private:
    struct StorageBlock {
        StorageBlock* next;
    };

    /// Copies @p name (plus a NUL) into the name storage; @returns the view of the copy.
    std::string_view Store(std::string_view name);
    /// Starts a block of the name storage with room for at least @p bytes.
    void NewStorageBlock(uint64_t bytes);

  public:
    /// The hash of a name: the value Hasher<std::string_view> gives (so the map's slots, and with
    /// them the iteration order, are those of that hash), computed in fewer instructions.
    struct NameHasher {
        HashCode operator()(std::string_view name) const;
    };
    /// Name equality, without a library call for the short names programs use.
    struct NameEqual {
        bool operator()(std::string_view stored, std::string_view name) const;
    };

  private:
    /// The names and their ids; a copy made in one go keeps the other map's slots and chains.
    class NameMap : public Hashmap<std::string_view, uint32_t, 8, NameHasher, NameEqual> {
      public:
        template <typename MAKE>
        void CopyInOrder(const NameMap& other, MAKE&& make) {
            Hashmap::CopyInOrder(other, std::forward<MAKE>(make));
        }
    };

    /// @returns the symbol of @p name, whose hash is @p hash, storing it under the next id when it
    /// is not registered. The name is hashed once, here or by the caller.
    Symbol Intern(std::string_view name, HashCode hash);
    /// Intern() of a name known to be absent: one probe instead of two.
    Symbol InternAbsent(std::string_view name, HashCode hash);
    /// Makes this table's storage, which must be empty, a copy of the one block of @p other's;
    /// @returns where its names start.
    const char* CopyStorageBlock(const SymbolTable& other);
    void FreeStorage();
    void TakeStorage(SymbolTable& other);

    uint32_t next_symbol_id_ = 1;
    NameMap name_to_symbol_;
    Hashmap<std::string, uint64_t, 8> prefix_counters_;
    GenerationID generation_id_;
    struct {
        StorageBlock* first = nullptr;
        StorageBlock* current = nullptr;
        uint64_t used = 0;
        uint64_t current_size = 0;
        uint64_t count = 0;
    } name_storage_;
};

inline GenerationID GenerationIDOf(const SymbolTable& table) {
    return table.GenerationId();
}

}  // namespace lumo

#endif  // LUMO_UTILS_SYMBOL_SYMBOL_TABLE_H_
