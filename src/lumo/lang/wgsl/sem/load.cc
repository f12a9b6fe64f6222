// lumo::sem::Load.

#include "lumo/lang/wgsl/sem/load.h"

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/utils/ice/ice.h"

// Builds the semantic node for a load, checking its operand on the way to the base class.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Load);

namespace lumo::sem {

namespace {
// Hands its argument back so that the check fits in the initializer list, before the base
// constructor runs; src must not be null.
const ValueExpression* CheckReference(const ValueExpression* src) {
    LUMO_ASSERT(src->Type()->Is<core::type::MemoryView>());
    return src;
}
}  // namespace

Load::Load(const ValueExpression* reference,
           const Statement* statement,
           core::EvaluationStage stage)
    : Base(CheckReference(reference),
           reference->Type()->UnwrapPtrOrRef(),
           stage,
           statement,
           /* constant */ nullptr,
           reference->HasSideEffects()) {}

Load::~Load() = default;

}  // namespace lumo::sem
