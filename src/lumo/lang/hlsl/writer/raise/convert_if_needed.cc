// ConvertIfNeeded.
#include "lumo/lang/hlsl/writer/raise/convert_if_needed.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/type/type.h"

namespace lumo::hlsl::writer::raise {

// Tests pointer identity first, which is cheap, and falls back on Equals for type objects that are
// distinct but equal, so a convert is built just for a real mismatch.
core::ir::Value* ConvertIfNeeded(core::ir::Builder& b,
                                 const core::type::Type* type,
                                 core::ir::Value* value) {
    const core::type::Type* from = value->Type();
    if (from == type || from->Equals(*type)) {
        return value;
    }
    return b.Convert(type, value)->Result();
}

}  // namespace lumo::hlsl::writer::raise
