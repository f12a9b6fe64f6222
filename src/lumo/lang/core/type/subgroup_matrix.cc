// The subgroup matrix type.
#include "lumo/lang/core/type/subgroup_matrix.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::SubgroupMatrix);

namespace lumo::core::type {

// The hash covers the same four values that Equals compares, so equal matrices hash alike. The
// flags leave out host-shareable.
SubgroupMatrix::SubgroupMatrix(SubgroupMatrixKind kind,
                               const type::Type* element,
                               uint32_t columns,
                               uint32_t rows)
    : Base(Hash(TypeInfo::HashCodeOf<SubgroupMatrix>(), kind, columns, rows, element),
           kConstructible | kCreationFixedFootprint | kFixedFootprint),
      kind_(kind),
      element_(element),
      columns_(columns),
      rows_(rows) {}

SubgroupMatrix::~SubgroupMatrix() = default;

bool SubgroupMatrix::Equals(const UniqueNode& other) const {
    if (auto* m = other.As<SubgroupMatrix>()) {
        // Elements are compared by address, which relies on both matrices taking interned types
        // from the same manager.
        return m->kind_ == kind_ && m->rows_ == rows_ && m->columns_ == columns_ &&
               m->element_ == element_;
    }
    return false;
}

std::string SubgroupMatrix::FriendlyName() const {
    std::string out = "subgroup_matrix_";
    switch (kind_) {
        case SubgroupMatrixKind::kLeft:
            out += "left";
            break;
        case SubgroupMatrixKind::kResult:
            out += "result";
            break;
        case SubgroupMatrixKind::kRight:
            out += "right";
            break;
        case SubgroupMatrixKind::kUndefined:
            // An undefined kind has no spelling, so such a matrix must not be asked for its name.
            LUMO_UNREACHABLE();
    }
    // Columns come before rows: a left matrix of f32 with 8 columns and 4 rows reads
    // "subgroup_matrix_left<f32, 8, 4>".
    return out + "<" + element_->FriendlyName() + ", " + std::to_string(columns_) + ", " +
           std::to_string(rows_) + ">";
}

uint32_t SubgroupMatrix::Align() const {
    return element_->Align();
}

const SubgroupMatrix* SubgroupMatrix::Clone(CloneContext& ctx) const {
    // The element is cloned first, because the new matrix must point to a type of the destination
    // manager.
    const type::Type* element = element_->Clone(ctx);
    return ctx.dst.ty->Get<SubgroupMatrix>(kind_, element, columns_, rows_);
}

}  // namespace lumo::core::type
