// The matrix type matCxR<T>.
#ifndef SRC_LUMO_LANG_CORE_TYPE_MATRIX_H_
#define SRC_LUMO_LANG_CORE_TYPE_MATRIX_H_

#include <string>

#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

class Vector;

/// A matrix of 2 to 4 column vectors, each of 2 to 4 rows.
class Matrix final : public Castable<Matrix, Type> {
  public:
    /// @param column_type the column vector; gives the element type and the row count
    /// @param columns the number of columns, 2 to 4
    Matrix(const Vector* column_type, uint32_t columns);
    ~Matrix() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    uint32_t Size() const override;
    uint32_t Align() const override;
    const Matrix* Clone(CloneContext& ctx) const override;
    ElementsResult Elements(const type::Type* type_if_invalid = nullptr,
                            uint32_t count_if_invalid = 0) const override;
    const type::Type* Element(uint32_t index) const override;

    /// The scalar element type.
    const type::Type* Type() const { return subtype_; }
    /// The column vector type.
    const Vector* ColumnType() const { return column_type_; }
    uint32_t Rows() const { return rows_; }
    uint32_t Columns() const { return columns_; }

  private:
    const type::Type* const subtype_;
    const Vector* const column_type_;
    const uint32_t rows_;
    const uint32_t columns_;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_MATRIX_H_
