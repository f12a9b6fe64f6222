// The matrix type of the subgroup-matrix extension.
#ifndef SRC_LUMO_LANG_CORE_TYPE_SUBGROUP_MATRIX_H_
#define SRC_LUMO_LANG_CORE_TYPE_SUBGROUP_MATRIX_H_

#include <string>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

/// subgroup_matrix_{left,result,right}<T, columns, rows>. Accepts any values.
class SubgroupMatrix final : public Castable<SubgroupMatrix, Type> {
  public:
    // Nothing is checked here, but the element must not be null: naming, alignment and cloning all
    // go through it. Mind the order of columns before rows, as both are plain integers.
    SubgroupMatrix(SubgroupMatrixKind kind,
                   const type::Type* element,
                   uint32_t columns,
                   uint32_t rows);
    ~SubgroupMatrix() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    // Taken from the element type, whatever the dimensions are.
    uint32_t Align() const override;
    const SubgroupMatrix* Clone(CloneContext& ctx) const override;

    SubgroupMatrixKind Kind() const { return kind_; }
    // The element type, not the matrix type itself.
    const type::Type* Type() const { return element_; }
    uint32_t Columns() const { return columns_; }
    uint32_t Rows() const { return rows_; }

  private:
    const SubgroupMatrixKind kind_;
    // Not owned; it has to outlive the matrix.
    const type::Type* const element_;
    const uint32_t columns_;
    const uint32_t rows_;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_SUBGROUP_MATRIX_H_
