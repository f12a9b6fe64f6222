// lumo::ast::transform::Data and DataMap: the configuration and result records that AST transforms
// read and write, one record per record class.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_DATA_MAP_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_DATA_MAP_H_

#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "lumo/utils/rtti/castable.h"

namespace lumo::ast::transform {

/// Base of every configuration and result record of a transform. Copying a record copies only
/// its class record; derived records copy their own members.
class Data : public Castable<Data> {
  public:
    Data();
    Data(const Data&);
    Data& operator=(const Data&);
    ~Data() override;
};

/// Owns at most one record per record class. A record is found by its exact class only: a record
/// stored as a derived class is not found through its base.
class DataMap {
  public:
    DataMap();
    DataMap(DataMap&&);
    /// Destroys the records held, then takes over @p other's (leaving it empty).
    DataMap& operator=(DataMap&&);
    ~DataMap();

    DataMap(const DataMap&) = delete;
    DataMap& operator=(const DataMap&) = delete;

    /// Constructs a T from @p args and stores it, replacing (and destroying) any T held.
    template <typename T, typename... ARGS>
    void Add(ARGS&&... args) {
        Put(std::make_unique<T>(std::forward<ARGS>(args)...));
    }

    /// Stores @p data under T's class, replacing (and destroying) any T held.
    template <typename T>
    void Put(std::unique_ptr<T> data) {
        static_assert(std::is_base_of_v<Data, T>, "records derive from Data");
        map_[&TypeInfo::Of<T>()] = std::move(data);
    }

    /// @returns the record stored under exactly T's class, or null.
    template <typename T>
    const T* Get() const {
        auto it = map_.find(&TypeInfo::Of<T>());
        return it == map_.end() ? nullptr : static_cast<const T*>(it->second.get());
    }

    /// The number of records held.
    size_t Count() const { return map_.size(); }

  private:
    std::unordered_map<const TypeInfo*, std::unique_ptr<Data>> map_;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_DATA_MAP_H_
