// The matrix type.
#include "lumo/lang/core/type/matrix.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"

// Matrices are interned nodes identified by their column vector type and column count. The scalar
// type and row count are read from the column vector once, at construction, and size, alignment
// and element lookup derive from that vector too. Cloning works from the inside out: column vector
// first, then the matrix.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Matrix);

namespace lumo::core::type {

// The initializers read through column_type before the assertions run, so it must not be null.
// Rows stay out of the hash because the column type already fixes them.
Matrix::Matrix(const Vector* column_type, uint32_t columns)
    : Base(Hash(TypeInfo::HashCodeOf<Matrix>(), columns, column_type),
           kConstructible | kCreationFixedFootprint | kFixedFootprint | kHostShareable),
      subtype_(column_type->Type()),
      column_type_(column_type),
      rows_(column_type->Width()),
      columns_(columns) {
    LUMO_ASSERT(rows_ > 1);
    LUMO_ASSERT(rows_ < 5);
    LUMO_ASSERT(columns_ > 1);
    LUMO_ASSERT(columns_ < 5);
}

Matrix::~Matrix() = default;

bool Matrix::Equals(const UniqueNode& other) const {
    // Column types compare by address, which relies on vectors being interned.
    if (auto* m = other.As<Matrix>()) {
        return m->rows_ == rows_ && m->columns_ == columns_ && m->column_type_ == column_type_;
    }
    return false;
}

std::string Matrix::FriendlyName() const {
    return "mat" + std::to_string(columns_) + "x" + std::to_string(rows_) + "<" +
           subtype_->FriendlyName() + ">";
}

// For mat3x3<f32> the column alignment is 16, giving 16 * 3 = 48 bytes.
uint32_t Matrix::Size() const {
    // Each column starts at a multiple of the column alignment, padding vec3 columns to vec4.
    return column_type_->Align() * columns_;
}

uint32_t Matrix::Align() const {
    return column_type_->Align();
}

const Matrix* Matrix::Clone(CloneContext& ctx) const {
    const Vector* column_type = column_type_->Clone(ctx);
    return ctx.dst.ty->Get<Matrix>(column_type, columns_);
}

ElementsResult Matrix::Elements(const type::Type*, uint32_t) const {
    return {column_type_, columns_};
}

// An index at or past the column count yields null.
const type::Type* Matrix::Element(uint32_t index) const {
    return index < columns_ ? column_type_ : nullptr;
}

}  // namespace lumo::core::type
