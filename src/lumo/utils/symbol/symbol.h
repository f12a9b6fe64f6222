// lumo::Symbol: an interned identifier of one program.
#ifndef LUMO_UTILS_SYMBOL_SYMBOL_H_
#define LUMO_UTILS_SYMBOL_SYMBOL_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lumo/utils/symbol/generation_id.h"

namespace lumo {

/// A name interned in a SymbolTable: an id unique within the table, the table's generation id,
/// and a pointer to the stored name (16 bytes: a syntax tree holds one in every identifier).
/// Symbols of one generation compare by id; comparing symbols of two different valid generations
/// is an internal compiler error.
class Symbol {
  public:
    static constexpr uint32_t kInvalidValue = 0xffffffff;

    /// The invalid symbol.
    Symbol() = default;

    // Inline: every probe of a map keyed by symbols compares them.
    bool operator==(const Symbol& other) const {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(generation_id_, other.generation_id_);
        return value_ == other.value_;
    }
    bool operator!=(const Symbol& other) const { return !(*this == other); }
    /// Orders by id (within one generation).
    bool operator<(const Symbol& other) const {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(generation_id_, other.generation_id_);
        return value_ < other.value_;
    }

    bool IsValid() const { return value_ != kInvalidValue; }
    explicit operator bool() const { return IsValid(); }

    uint32_t Value() const { return value_; }
    GenerationID GenerationId() const { return generation_id_; }

    /// @returns the name as a new string.
    std::string Name() const { return std::string(NameView()); }
    /// @returns the stored name (empty for the invalid symbol).
    std::string_view NameView() const {
        if (name_ == nullptr) {
            return {};
        }
        uint32_t length;
        std::memcpy(&length, name_ - sizeof(length), sizeof(length));
        return std::string_view(name_, length);
    }

    uint32_t HashCode() const { return value_; }

  private:
    friend class SymbolTable;

    /// @p name is a name in a SymbolTable's storage, whose length the table keeps in the
    /// (unaligned) uint32_t just before it.
    Symbol(uint32_t value, GenerationID generation_id, const char* name)
        : value_(value), generation_id_(generation_id), name_(name) {}

    uint32_t value_ = kInvalidValue;
    GenerationID generation_id_;
    /// The stored name's first byte, or null. A pointer where a view would do: the length stays
    /// with the name in the table, so a symbol is 16 bytes rather than 24.
    const char* name_ = nullptr;
};

inline GenerationID GenerationIDOf(const Symbol& symbol) {
    return symbol.GenerationId();
}

}  // namespace lumo

#endif  // LUMO_UTILS_SYMBOL_SYMBOL_H_
