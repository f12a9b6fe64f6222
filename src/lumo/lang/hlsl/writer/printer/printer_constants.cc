// The HLSL printer's constants: literals and constructor expressions. Signed integers are wrapped
// in int(), half values in float16_t(), and infinities and NaNs (which HLSL literals cannot
// spell) are written as zero with a comment.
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
#include "lumo/lang/hlsl/writer/printer/printer_impl.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"
#include "lumo/utils/text/string_stream.h"

namespace lumo::hlsl::writer {
namespace {

// A float literal with @p suffix ("f" or "h").
std::string FloatLiteral(float value, const char* suffix) {
    if (std::isinf(value)) {
        return std::string("0.0") + suffix + (value >= 0 ? " /* inf */" : " /* -inf */");
    }
    if (std::isnan(value)) {
        return std::string("0.0") + suffix + " /* nan */";
    }
    return FloatToString(value) + suffix;
}

}  // namespace

// Shared by EmitConstant for f32 scalars, including those reached as vector or matrix elements.
// 1.5 becomes 1.5f.
std::string F32Literal(float value) {
    return FloatLiteral(value, "f");
}

std::string F16Literal(float value) {
    // Values beyond the half range round to infinity here.
    return "float16_t(" + FloatLiteral(core::f16::Quantize(value), "h") + ")";
}

// Works by recursion: a composite writes its own brackets and calls back here for its elements, so
// nesting needs no extra state. Text is appended to out in place.
void Printer::EmitConstant(StringStream& out, const core::constant::Value* c) {
    // Writes the first count elements, comma separated, with no brackets of its own. The caller
    // supplies the brackets and a count that fits the type.
    auto emit_elements = [&](size_t count) {
        for (size_t i = 0; i < count; i++) {
            if (i > 0) {
                out << ", ";
            }
            EmitConstant(out, c->Index(i));
        }
    };
    Switch(
        c->Type(),  //
        [&](const core::type::Bool*) { out << (c->ValueAs<bool>() ? "true" : "false"); },
        [&](const core::type::I32*) { out << "int(" << c->ValueAs<int32_t>() << ")"; },
        [&](const core::type::U32*) { out << c->ValueAs<uint32_t>() << "u"; },
        [&](const core::type::F32*) { out << F32Literal(c->ValueAs<float>()); },
        [&](const core::type::F16*) { out << F16Literal(c->ValueAs<float>()); },
        [&](const core::type::Vector* vec) {
            // A vector with one repeated value is written as a swizzled scalar, one x per
            // component: four zeros give (0.0f).xxxx. The early return keeps the constructor form
            // below for the other vectors.
            if (auto* splat = c->As<core::constant::Splat>()) {
                out << "(";
                EmitConstant(out, splat->el);
                out << ").";
                for (uint32_t i = 0; i < vec->Width(); i++) {
                    out << "x";
                }
                return;
            }
            EmitType(out, vec);
            out << "(";
            emit_elements(vec->Width());
            out << ")";
        },
        [&](const core::type::Matrix* mat) {
            // The arguments are the columns, and each column is a vector constant that goes back
            // through the vector case. A zero 2x2 matrix becomes float2x2((0.0f).xx, (0.0f).xx).
            EmitType(out, mat);
            out << "(";
            emit_elements(mat->Columns());
            out << ")";
        },
        [&](const core::type::Array* array) {
            auto count = array->ConstantCount();
            // The element list needs a known, non-zero length, so an array without a constant
            // count stops the printer here.
            LUMO_ASSERT(count.has_value() && count.value() > 0);
            // Casting 0 to the array type zeroes every element, so a zero array of 4 ints is
            // (int[4])0 however long it is.
            if (c->AllZero()) {
                out << "(";
                EmitType(out, array);
                out << ")0";
                return;
            }
            out << "{";
            emit_elements(count.value());
            out << "}";
        },
        [&](const core::type::Struct* str) {
            // Comes before either form is written, because both rely on the structure being
            // declared: the cast names it, and the braced list initialises a variable of that
            // type.
            EmitStructType(str);
            if (c->AllZero()) {
                out << "(" << StructName(str) << ")0";
                return;
            }
            // Members follow in declaration order, which is how HLSL matches a braced list to the
            // fields: {1.5f, 2u} sets a, then b.
            out << "{";
            emit_elements(str->Members().Length());
            out << "}";
        },
        LUMO_ICE_ON_NO_MATCH);
}

}  // namespace lumo::hlsl::writer
