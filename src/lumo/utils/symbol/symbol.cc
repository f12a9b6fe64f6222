// Symbol comparison, guarded against mixing programs.
#include "lumo/utils/symbol/symbol.h"

namespace lumo {

// Compares symbols by id alone after checking generations, since each table counts from 1 and ids
// repeat across tables.
bool Symbol::operator==(const Symbol& other) const {
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(generation_id_, other.generation_id_);
    return value_ == other.value_;
}

bool Symbol::operator<(const Symbol& other) const {
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(generation_id_, other.generation_id_);
    // Id order is not alphabetical; the invalid symbol, 0xffffffff, sorts last.
    return value_ < other.value_;
}

}  // namespace lumo
