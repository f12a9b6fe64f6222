// lumo::spirv::reader::ast_parser::LocalIdMap: a map keyed by SPIR-V id, a table for the ids of one
// function and a hash map for the others.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_LOCAL_ID_MAP_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_LOCAL_ID_MAP_H_

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumo::spirv::reader::ast_parser {

/// The range of ids a function defines (its parameters, labels and results), for LocalIdMap: a
/// module numbers a function's ids close together, so a table over the range replaces hashing.
/// An empty range (count 0) when the ids are too spread out for a table to pay.
struct LocalIdRange {
    uint32_t first = 0;
    uint32_t count = 0;
};

/// A map from ids to T. The ids of its range are slots of a table, any other id goes to a hash
/// map; which one holds an id is invisible to the caller. Has no iteration: callers that walk
/// the entries keep their own order.
template <typename T>
class LocalIdMap {
  public:
    explicit LocalIdMap(LocalIdRange range) : first_(range.first), table_(range.count) {}

    /// The value of @p id, or null.
    T* Find(uint32_t id) {
        if (std::optional<T>* slot = Slot(id)) {
            return slot->has_value() ? &**slot : nullptr;
        }
        auto it = others_.find(id);
        return it == others_.end() ? nullptr : &it->second;
    }
    const T* Find(uint32_t id) const { return const_cast<LocalIdMap*>(this)->Find(id); }

    /// Adds @p value for @p id unless the id has one; true when it was added.
    bool Emplace(uint32_t id, T value) {
        if (std::optional<T>* slot = Slot(id)) {
            if (slot->has_value()) {
                return false;
            }
            slot->emplace(std::move(value));
            return true;
        }
        return others_.emplace(id, std::move(value)).second;
    }

    /// Sets the value of @p id, replacing any.
    void Set(uint32_t id, T value) {
        if (std::optional<T>* slot = Slot(id)) {
            *slot = std::move(value);
            return;
        }
        others_.insert_or_assign(id, std::move(value));
    }

    /// Removes the value of @p id, if any.
    void Erase(uint32_t id) {
        if (std::optional<T>* slot = Slot(id)) {
            slot->reset();
            return;
        }
        others_.erase(id);
    }

  private:
    std::optional<T>* Slot(uint32_t id) {
        const uint32_t index = id - first_;
        return id >= first_ && index < table_.size() ? &table_[index] : nullptr;
    }

    uint32_t first_;
    std::vector<std::optional<T>> table_;
    std::unordered_map<uint32_t, T> others_;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_LOCAL_ID_MAP_H_
