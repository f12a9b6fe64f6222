// lumo::ast::transform::Data and DataMap.

#include "lumo/lang/wgsl/ast/transform/data_map.h"

// Defines the special members of Data and DataMap, defaulted except for the map's move assignment.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::Data);

namespace lumo::ast::transform {

Data::Data() = default;
Data::Data(const Data&) = default;
Data& Data::operator=(const Data&) = default;
Data::~Data() = default;

DataMap::DataMap() = default;
DataMap::DataMap(DataMap&&) = default;
DataMap::~DataMap() = default;

DataMap& DataMap::operator=(DataMap&& other) {
    if (this != &other) {
        map_.clear();
        map_ = std::move(other.map_);
        // The standard leaves a moved-from map valid but unspecified, so emptying it here keeps
        // the header's promise.
        other.map_.clear();
    }
    return *this;
}

}  // namespace lumo::ast::transform
