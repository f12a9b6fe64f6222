// The constant evaluator's value constructors, element access and swizzles. None computes on
// numbers; a null argument or element means "not a constant" and gives a null result, not an error.
#include "lumo/lang/core/constant/eval.h"

#include <cstdint>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::core::constant {

// Builds constants out of other constants: the constructors arrange their arguments and hand them
// to the manager's Zero, Splat or Composite. Nothing is converted here, so arguments must already
// have the element types that the result type asks for. Index is the one function that reports a
// problem, as an error or, in lenient mode, a warning with a zero value.
Eval::Result Eval::Zero(const core::type::Type* ty, Args, const Source&) {
    return manager_.Zero(ty);
}

Eval::Result Eval::Identity(const core::type::Type*, Args args, const Source&) {
    return args[0];
}

Eval::Result Eval::VectorSplat(const core::type::Type* ty, Args args, const Source&) {
    if (const constant::Value* element = args[0]) {
        return manager_.Splat(ty, element);
    }
    return nullptr;
}

// A null argument needs no check here, because Composite answers it with null.
Eval::Result Eval::CompositeFromElements(const core::type::Type* ty, Args args, const Source&) {
    return manager_.Composite(ty, args);
}

Eval::Result Eval::VectorFromMixed(const core::type::Type* ty, Args args, const Source&) {
    Vector<const constant::Value*, 4> elements;
    for (const constant::Value* arg : args) {
        if (arg == nullptr) {
            return nullptr;
        }
        // Vectors are flattened in argument order, so (vec2(1, 2), 3, 4) gives the elements 1, 2,
        // 3, 4.
        if (const auto* vec = arg->Type()->As<core::type::Vector>()) {
            for (uint32_t i = 0; i < vec->Width(); i++) {
                const constant::Value* element = arg->Index(i);
                if (element == nullptr) {
                    return nullptr;
                }
                elements.Push(element);
            }
        } else {
            elements.Push(arg);
        }
    }
    return manager_.Composite(ty, elements);
}

Eval::Result Eval::MatrixFromScalars(const core::type::Type* ty, Args args, const Source&) {
    const auto* mat = ty->As<core::type::Matrix>();
    const uint32_t rows = mat->Rows();
    Vector<const constant::Value*, 4> columns;
    for (uint32_t c = 0; c < mat->Columns(); c++) {
        Vector<const constant::Value*, 4> column;
        for (uint32_t r = 0; r < rows; r++) {
            // Arguments are column by column: with 2 columns of 3 rows, c = 1 and r = 2 reads
            // args[5]. The caller must pass columns times rows arguments.
            column.Push(args[c * rows + r]);
        }
        // A null scalar makes its column null, and the null column in turn makes the matrix null.
        columns.Push(manager_.Composite(mat->ColumnType(), column));
    }
    return manager_.Composite(ty, columns);
}

Eval::Result Eval::ArrayOrStructCtor(const core::type::Type* ty,
                                     VectorRef<const constant::Value*> args) {
    if (args.IsEmpty()) {
        return manager_.Zero(ty);
    }
    // The null test must come before Type() is read. The sole element of a one-element array has a
    // different type from the array, so it goes on to Composite.
    if (args.Length() == 1 && args[0] != nullptr && args[0]->Type() == ty) {
        return args[0];
    }
    return manager_.Composite(ty, args);
}

Eval::Result Eval::Index(const constant::Value* obj,
                         const core::type::Type* obj_ty,
                         const constant::Value* idx,
                         const Source& idx_source) {
    // An object that is not constant still has its bounds checked, through its static type; obj_ty
    // is not read when obj is given.
    const core::type::Type* ty = obj != nullptr ? obj->Type() : obj_ty->UnwrapPtrOrRef();
    const core::type::ElementsResult elements = ty->Elements();
    // Widening to 64 bits keeps an i32 index of -1 negative instead of wrapping to a large
    // unsigned number.
    const int64_t index = idx->ValueAs<AInt>().value;
    const uint32_t count = elements.count;
    // A count of 0 stands for an unknown length, as with a runtime-sized array, where only a
    // negative index is known to be wrong.
    if (index >= 0 && (count == 0 || index < static_cast<int64_t>(count))) {
        if (obj == nullptr) {
            return nullptr;
        }
        return obj->Index(static_cast<size_t>(index));
    }
    auto& diagnostic = AddProblem(idx_source) << "index " << index << " out of bounds";
    if (count != 0) {
        diagnostic << " [0.." << (count - 1) << "]";
    }
    if (!lenient_) {
        return Error{};
    }
    return manager_.Zero(elements.type);
}

// The caller must pass a non-null vector and indices within its width. One index gives the element
// itself, not a vector.
Eval::Result Eval::Swizzle(const core::type::Type* ty,
                           const constant::Value* vector,
                           VectorRef<uint32_t> indices) {
    if (indices.Length() == 1) {
        return vector->Index(indices[0]);
    }
    Vector<const constant::Value*, 4> elements;
    for (uint32_t index : indices) {
        elements.Push(vector->Index(index));
    }
    return manager_.Composite(ty, elements);
}

}  // namespace lumo::core::constant
