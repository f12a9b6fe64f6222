// The HLSL printer's constant values, literals and zero values.
#include <cmath>
#include <string>

#include "lumo/lang/core/constant/splat.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/wgsl/ast/bool_literal_expression.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::hlsl::writer {

void ASTPrinter::PrintFloat32(StringStream& out, float value) {
    if (std::isinf(value)) {
        // The sign test is enough at this point because NaN, which compares false with everything,
        // never enters the infinity branch.
        out << "0.0f " << (value >= 0 ? "/* inf */" : "/* -inf */");
    } else if (std::isnan(value)) {
        out << "0.0f /* nan */";
    } else {
        out << FloatToString(value) << "f";
    }
}

// Follows the same scheme as PrintFloat32 but with the h suffix. It prints only the bare number;
// both callers wrap the result in float16_t( ), so a new caller has to add that wrapper itself.
void ASTPrinter::PrintFloat16(StringStream& out, float value) {
    if (std::isinf(value)) {
        out << "0.0h " << (value >= 0 ? "/* inf */" : "/* -inf */");
    } else if (std::isnan(value)) {
        out << "0.0h /* nan */";
    } else {
        out << FloatToString(value) << "h";
    }
}

// Prints an already evaluated value by switching on its type and recursing into composites. The
// flag is_variable_initializer matters only to structures, yet it is handed down through vectors,
// matrices and arrays so that a structure nested at any depth gets the right form. A false result
// means that out may hold a partial expression, so callers must give up rather than go on
// printing.
bool ASTPrinter::EmitConstant(StringStream& out,
                              const core::constant::Value* constant,
                              bool is_variable_initializer) {
    return Switch(
        constant->Type(),
        [&](const core::type::Bool*) {
            // A boolean constant is read as an integer, and any nonzero value prints as true.
            out << (constant->ValueAs<int64_t>() != 0 ? "true" : "false");
            return true;
        },
        [&](const core::type::F32*) {
            PrintFloat32(out, constant->ValueAs<float>());
            return true;
        },
        [&](const core::type::F16*) {
            out << "float16_t(";
            PrintFloat16(out, core::f16(constant->ValueAs<float>()).value);
            out << ")";
            return true;
        },
        [&](const core::type::I32*) {
            out << constant->ValueAs<int64_t>();
            return true;
        },
        [&](const core::type::U32*) {
            out << constant->ValueAs<uint64_t>() << "u";
            return true;
        },
        [&](const core::type::Vector* vec) {
            // A splat stores a single element for all components, so it is printed once and spread
            // by a swizzle. A three-component splat of the i32 value 7 becomes (7).xxx. The
            // parentheses keep the dot from being read as part of the number.
            if (auto* splat = constant->As<core::constant::Splat>()) {
                out << "(";
                if (!EmitConstant(out, splat->el, is_variable_initializer)) {
                    return false;
                }
                out << ").";
                for (uint32_t i = 0; i < vec->Width(); i++) {
                    out << "x";
                }
                return true;
            }
            if (!EmitType(out, vec, core::AddressSpace::kUndefined, core::Access::kUndefined, "")) {
                return false;
            }
            out << "(";
            for (uint32_t i = 0; i < vec->Width(); i++) {
                if (i > 0) {
                    out << ", ";
                }
                if (!EmitConstant(out, constant->Index(i), is_variable_initializer)) {
                    return false;
                }
            }
            out << ")";
            return true;
        },
        [&](const core::type::Matrix* mat) {
            // Indexing a matrix constant yields its columns, so the constructor receives one
            // vector per column and not a flat list of scalars, unlike the form EmitZeroValue
            // prints.
            if (!EmitType(out, mat, core::AddressSpace::kUndefined, core::Access::kUndefined, "")) {
                return false;
            }
            out << "(";
            for (uint32_t i = 0; i < mat->Columns(); i++) {
                if (i > 0) {
                    out << ", ";
                }
                if (!EmitConstant(out, constant->Index(i), is_variable_initializer)) {
                    return false;
                }
            }
            out << ")";
            return true;
        },
        [&](const core::type::Array* arr) {
            // An all-zero array is written as a cast of 0 to the array type. This shortcut comes
            // before the element count is looked at, so a large zero array costs one short
            // expression instead of a long brace list.
            if (constant->AllZero()) {
                out << "(";
                if (!EmitType(out, arr, core::AddressSpace::kUndefined, core::Access::kUndefined,
                              "")) {
                    return false;
                }
                out << ")0";
                return true;
            }
            out << "{";
            auto count = arr->ConstantCount();
            // The brace list needs a fixed number of elements. A count that still depends on an
            // override has no value here, so an error is recorded and printing stops.
            if (!count.has_value()) {
                diagnostics_.AddError(Source{})
                    << "array size is an override-expression, when expected a "
                       "constant-expression.\nWas the SubstituteOverride transform run?";
                out << "}";
                return false;
            }
            for (uint32_t i = 0; i < *count; i++) {
                if (i > 0) {
                    out << ", ";
                }
                if (!EmitConstant(out, constant->Index(i), is_variable_initializer)) {
                    return false;
                }
            }
            out << "}";
            return true;
        },
        [&](const core::type::Struct* str) {
            // The structure's declaration goes to the helpers buffer first, because both forms
            // below, the cast and the named constant, refer to the structure by name.
            if (!EmitStructType(&helpers_, str, {})) {
                return false;
            }
            if (constant->AllZero()) {
                // The zero form is a plain expression, valid in an initializer and elsewhere
                // alike, so no name is taken and no global is added for it.
                out << "(" << StructureName(str) << ")0";
                return true;
            }
            // The fresh name is taken before any nested structure constant's, so an outer
            // constant is "c" and one inside it c_1, declared before it.
            std::string name = is_variable_initializer ? "" : MakeUniqueName("c");
            // The members are gathered in their own stream because printing them can itself insert
            // global declarations for nested structures. Only when that is finished is this
            // constant's own text placed.
            StringStream members;
            members << "{";
            for (size_t i = 0; i < str->Members().Length(); i++) {
                if (i > 0) {
                    members << ", ";
                }
                if (!EmitConstant(members, constant->Index(i), is_variable_initializer)) {
                    return false;
                }
            }
            members << "}";
            // HLSL accepts a brace list for a structure where a variable is being initialized, but
            // not as an operand or argument. Outside an initializer the list is therefore moved to
            // a static const global and only the name of that global is printed.
            if (is_variable_initializer) {
                out << members.str();
                return true;
            }
            StringStream decl;
            decl << "static const " << StructureName(str) << " " << name << " = " << members.str()
                 << ";";
            main_buffer_.Insert(decl.str(), global_insert_line_, 0);
            global_insert_line_++;
            out << name;
            return true;
        },
        LUMO_ICE_ON_NO_MATCH);
}

// Prints a literal straight from the syntax tree. EmitExpression prefers a folded constant when
// there is one, so from there only literals without a constant value arrive here.
bool ASTPrinter::EmitLiteral(StringStream& out, const ast::LiteralExpression* lit) {
    return Switch(
        lit,
        [&](const ast::BoolLiteralExpression* l) {
            out << (l->value ? "true" : "false");
            return true;
        },
        [&](const ast::FloatLiteralExpression* l) {
            // Only the h suffix selects the 16-bit form. A literal with any other suffix, or none,
            // is printed as f32.
            if (l->suffix == ast::FloatLiteralExpression::Suffix::kH) {
                out << "float16_t(";
                PrintFloat16(out, static_cast<float>(l->value));
                out << ")";
            } else {
                PrintFloat32(out, static_cast<float>(l->value));
            }
            return true;
        },
        [&](const ast::IntLiteralExpression* l) {
            switch (l->suffix) {
                case ast::IntLiteralExpression::Suffix::kNone:
                case ast::IntLiteralExpression::Suffix::kI:
                    // An integer without a suffix is printed just like an i32, so 7 and 7i both
                    // give 7, while 7u keeps its suffix.
                    out << l->value;
                    return true;
                case ast::IntLiteralExpression::Suffix::kU:
                    out << l->value << "u";
                    return true;
            }
            // Reached only when the suffix is none of the three enumerators above, since each of
            // those cases returns.
            diagnostics_.AddError(Source{}) << "unknown integer literal suffix type";
            return false;
        },
        LUMO_ICE_ON_NO_MATCH);
}

// Prints the zero of a type without needing a constant value. EmitVar uses it for variables
// declared without an initializer. Scalars have fixed spellings, vectors and matrices recurse into
// their element type, and structures and arrays are cast from 0.
bool ASTPrinter::EmitZeroValue(StringStream& out, const core::type::Type* type) {
    return Switch(
        type,
        [&](const core::type::Bool*) {
            out << "false";
            return true;
        },
        [&](const core::type::F16*) {
            out << "float16_t(0.0h)";
            return true;
        },
        [&](const core::type::F32*) {
            out << "0.0f";
            return true;
        },
        [&](const core::type::I32*) {
            out << "0";
            return true;
        },
        [&](const core::type::U32*) {
            out << "0u";
            return true;
        },
        [&](const core::type::Vector* vec) {
            if (!EmitType(out, type, core::AddressSpace::kUndefined, core::Access::kReadWrite,
                          "")) {
                return false;
            }
            out << "(";
            for (uint32_t i = 0; i < vec->Width(); i++) {
                if (i > 0) {
                    out << ", ";
                }
                if (!EmitZeroValue(out, vec->Type())) {
                    return false;
                }
            }
            out << ")";
            return true;
        },
        [&](const core::type::Matrix* mat) {
            if (!EmitType(out, type, core::AddressSpace::kUndefined, core::Access::kReadWrite,
                          "")) {
                return false;
            }
            out << "(";
            // The matrix constructor gets one scalar per cell, so 2 columns of 3 rows give 6
            // zeros.
            for (uint32_t i = 0; i < mat->Rows() * mat->Columns(); i++) {
                if (i > 0) {
                    out << ", ";
                }
                if (!EmitZeroValue(out, mat->Type())) {
                    return false;
                }
            }
            out << ")";
            return true;
        },
        [&](const core::type::Struct*) {
            out << "(";
            bool ok =
                EmitType(out, type, core::AddressSpace::kUndefined, core::Access::kReadWrite, "");
            // The cast is closed even if the type could not be printed; the saved result still
            // tells the caller that the text is unusable.
            out << ")0";
            return ok;
        },
        [&](const core::type::Array*) {
            out << "(";
            bool ok =
                EmitType(out, type, core::AddressSpace::kUndefined, core::Access::kReadWrite, "");
            out << ")0";
            return ok;
        },
        LUMO_ICE_ON_NO_MATCH);
}

}  // namespace lumo::hlsl::writer
