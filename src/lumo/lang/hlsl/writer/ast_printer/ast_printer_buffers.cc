// The HLSL printer's storage and uniform buffer access: calls of DecomposeMemoryAccess's load and
// store functions printed as ByteAddressBuffer methods and as reads of a cbuffer's uint4 rows.
#include <string>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer {
namespace {

using BufferDataType = DecomposeMemoryAccess::IntrinsicDataType;

// The f16 vector types of DXC's templated Load and Store; each ends with a space so that the
// closing ">" never forms ">>".
const char* Float16Type(BufferDataType type) {
    // A null result is how callers tell a 32-bit type from an f16 one. There is no default label,
    // so a compiler that checks enum switches can report an enumerator added later.
    switch (type) {
        case BufferDataType::kF16:
            return "float16_t";
        case BufferDataType::kVec2F16:
            return "vector<float16_t, 2> ";
        case BufferDataType::kVec3F16:
            return "vector<float16_t, 3> ";
        case BufferDataType::kVec4F16:
            return "vector<float16_t, 4> ";
        case BufferDataType::kU32:
        case BufferDataType::kF32:
        case BufferDataType::kI32:
        case BufferDataType::kVec2U32:
        case BufferDataType::kVec2F32:
        case BufferDataType::kVec2I32:
        case BufferDataType::kVec3U32:
        case BufferDataType::kVec3F32:
        case BufferDataType::kVec3I32:
        case BufferDataType::kVec4U32:
        case BufferDataType::kVec4F32:
        case BufferDataType::kVec4I32:
            return nullptr;
    }
    return nullptr;
}

// For a 32-bit data type: the component count (1 to 4) and the reinterpretation of loaded words
// ("" for u32, "asfloat", "asint").
bool Word32Form(BufferDataType type, uint32_t& width, const char*& cast) {
    // Relies on the enumerators being numbered in fours per width, in the order u32, f32, i32,
    // f16. Value 6 gives 6 % 4 = 2, so asint, and 6 / 4 + 1 = 2 components. Reordering the enum
    // would silently change the printed casts and widths.
    const uint32_t value = static_cast<uint32_t>(type);
    if (value > static_cast<uint32_t>(BufferDataType::kVec4F16)) {
        return false;
    }
    switch (value % 4) {
        case 0:
            cast = "";
            break;
        case 1:
            cast = "asfloat";
            break;
        case 2:
            cast = "asint";
            break;
        default:
            // Remainder 3 is the f16 slot of each group, which has no 32-bit form. Neither output
            // is written in that case.
            return false;
    }
    width = value / 4 + 1;
    return true;
}

}  // namespace

// Turns the call of a load or store function into a method call on the buffer itself, such as
// asfloat(buffer.Load3(16u)). The first argument is the byte offset and, for a store, the second
// is the value. Nothing is emitted ahead of the expression by this function itself.
bool ASTPrinter::EmitStorageBufferAccess(StringStream& out,
                                         const ast::CallExpression* expr,
                                         const DecomposeMemoryAccess::Intrinsic* intrinsic) {
    using Op = DecomposeMemoryAccess::IntrinsicOp;
    const std::string buffer = intrinsic->GetBuffer()->identifier->symbol.Name();
    const ast::Expression* offset = expr->args[0];
    const char* f16 = Float16Type(intrinsic->data_type);
    uint32_t width = 0;
    const char* cast = nullptr;
    // Past this check exactly one form holds: either f16 names the template type, or cast and
    // width are set. For an f16 type the call is skipped and cast stays null, so the f16 branches
    // below must come before any read of cast[0].
    if (f16 == nullptr && !Word32Form(intrinsic->data_type, width, cast)) {
        LUMO_UNREACHABLE() << "unsupported DecomposeMemoryAccess::Intrinsic::DataType: "
                           << static_cast<uint32_t>(intrinsic->data_type);
        return false;
    }
    switch (intrinsic->operation) {
        case Op::kLoad: {
            if (f16 != nullptr) {
                out << buffer << ".Load<" << f16 << ">(";
                if (!EmitExpression(out, offset)) {
                    return false;
                }
                out << ")";
                return true;
            }
            // The untyped Load methods return uint, so u32 data needs no wrapper and the closing
            // parenthesis below depends on the same flag.
            const bool casts = cast[0] != '\0';
            if (casts) {
                out << cast << "(";
            }
            out << buffer << ".Load";
            // The one-word methods carry no digit: Load and Store, then Load2 to Load4 and Store2
            // to Store4.
            if (width > 1) {
                out << width;
            }
            out << "(";
            if (!EmitExpression(out, offset)) {
                return false;
            }
            out << ")";
            if (casts) {
                out << ")";
            }
            return true;
        }
        case Op::kStore: {
            const ast::Expression* value = expr->args[1];
            // The templated Store takes the value in its own type, so there is no asuint here as
            // there is for words.
            if (f16 != nullptr) {
                out << buffer << ".Store<" << f16 << ">(";
                if (!EmitExpression(out, offset)) {
                    return false;
                }
                out << ", ";
                if (!EmitExpression(out, value)) {
                    return false;
                }
                out << ")";
                return true;
            }
            out << buffer << ".Store";
            if (width > 1) {
                out << width;
            }
            out << "(";
            if (!EmitExpression(out, offset)) {
                return false;
            }
            // The words are stored as they are, so every value is reinterpreted as unsigned.
            out << ", asuint(";
            if (!EmitTextureOrBufferArgument(out, value)) {
                return false;
            }
            out << "))";
            return true;
        }
        // Atomics have no text in this function. They leave the switch and reach the internal
        // error below, as does a value outside the enum.
        case Op::kAtomicLoad:
        case Op::kAtomicStore:
        case Op::kAtomicAdd:
        case Op::kAtomicSub:
        case Op::kAtomicMax:
        case Op::kAtomicMin:
        case Op::kAtomicAnd:
        case Op::kAtomicOr:
        case Op::kAtomicXor:
        case Op::kAtomicExchange:
        case Op::kAtomicCompareExchangeWeak:
            break;
    }
    LUMO_UNREACHABLE() << "unsupported DecomposeMemoryAccess::Intrinsic::Op: "
                       << static_cast<uint32_t>(intrinsic->operation);
    return false;
}

// Prints a load from a cbuffer seen as an array of uint4 rows. The expression goes to out, while
// helper constants and temporaries go out through Line() as statements ahead of the one being
// assembled. A constant offset yields direct subscripts, a dynamic one refers to the constants
// emitted first.
bool ASTPrinter::EmitUniformBufferAccess(StringStream& out,
                                         const ast::CallExpression* expr,
                                         const DecomposeMemoryAccess::Intrinsic* intrinsic) {
    using Op = DecomposeMemoryAccess::IntrinsicOp;
    const std::string buffer = intrinsic->GetBuffer()->identifier->symbol.Name();
    const ast::Expression* offset = expr->args[0];
    // Only a single f16 can start in the middle of a word. WGSL aligns vec2<f16> to 4 bytes and
    // the wider f16 vectors to 8, so for those a word offset loses nothing.
    const bool is_f16 = intrinsic->data_type == BufferDataType::kF16;

    // A constant offset K selects word S = K / 4: row S / 4, component S % 4. A dynamic one is
    // computed once into constants.
    auto* offset_sem = builder_.Sem().Get<sem::ValueExpression>(offset);
    const core::constant::Value* constant =
        offset_sem != nullptr ? offset_sem->ConstantValue() : nullptr;
    uint32_t byte_offset = 0;
    uint32_t word = 0;
    std::string scalar_offset;
    std::string scalar_offset_bytes;
    std::string scalar_offset_index;
    if (constant != nullptr) {
        LUMO_ASSERT(constant->Type()->Is<core::type::U32>());
        byte_offset = constant->ValueAs<uint32_t>();
        // Byte offset 20 gives word 5, which is row 1, component 1, printed as [1].y. The division
        // drops the half-word part, so byte_offset is kept for the f16 case.
        word = byte_offset / 4;
    } else if (is_f16) {
        // Dividing by 4 would lose which half of the word is meant, so the byte offset gets a
        // constant of its own beside the word index.
        scalar_offset_bytes = MakeUniqueName("scalar_offset_bytes");
        scalar_offset_index = MakeUniqueName("scalar_offset_index");
        {
            // The line is finished when pre goes out of scope. Without the block, the index line
            // below would land before the constant it reads.
            auto pre = Line();
            pre << "const uint " << scalar_offset_bytes << " = (";
            if (!EmitExpression(pre.Stream(), offset)) {
                return false;
            }
            pre << ");";
        }
        Line() << "const uint " << scalar_offset_index << " = " << scalar_offset_bytes << " / 4;";
    } else {
        // Holds words, not bytes, which is why the readers below divide by 4 again for the row and
        // take % 4 for the component.
        scalar_offset = MakeUniqueName("scalar_offset");
        auto pre = Line();
        pre << "const uint " << scalar_offset << " = (";
        if (!EmitExpression(pre.Stream(), offset)) {
            return false;
        }
        pre << ") / 4;";
    }

    // Uniform buffers are read-only in WGSL, so a load is the one operation with a meaning here.
    if (intrinsic->operation != Op::kLoad) {
        LUMO_UNREACHABLE() << "unsupported DecomposeMemoryAccess::Intrinsic::Op: "
                           << static_cast<uint32_t>(intrinsic->operation);
        return false;
    }

    static const char kXyzw[] = "xyzw";
    // One 32-bit word.
    auto w32 = [&](StringStream& s) {
        if (constant != nullptr) {
            s << buffer << "[" << word / 4 << "]." << kXyzw[word % 4];
        } else {
            // A swizzle letter cannot be chosen at run time, so the component is subscripted too.
            // Word 6 reads row 1, component 2.
            s << buffer << "[" << scalar_offset << " / 4][" << scalar_offset << " % 4]";
        }
    };
    // Two words, 8-byte aligned.
    auto w64 = [&](StringStream& s) {
        if (constant != nullptr) {
            // Being 8-byte aligned, a pair starts at word 0 or 2 of its row and never spans two
            // rows. Byte 8 is word 2 and prints [0].zw, byte 16 is word 4 and prints [1].xy.
            s << buffer << "[" << word / 4 << "]" << ((word & 2) ? ".zw" : ".xy");
        } else {
            // The row is read once into a temporary, because the conditional that picks the half
            // names it twice. Its line is emitted at once, ahead of the text still being gathered
            // in s.
            std::string row = MakeUniqueName("ubo_load");
            Line() << "uint4 " << row << " = " << buffer << "[" << scalar_offset << " / 4];";
            s << "((" << scalar_offset << " & 2) ? " << row << ".zw : " << row << ".xy)";
        }
    };
    // A whole row.
    auto w128 = [&](StringStream& s) {
        if (constant != nullptr) {
            // Three- and four-component 32-bit vectors are 16-byte aligned, so they start at a
            // row's first component and the word's remainder can be ignored.
            s << buffer << "[" << word / 4 << "]";
        } else {
            s << buffer << "[" << scalar_offset << " / 4]";
        }
    };
    auto cast_of = [&](uint32_t type_index) -> const char* {
        // Uses the same numbering in fours as Word32Form. The f16 remainder, 3, would fall to the
        // default, but only the 32-bit cases call this.
        switch (type_index % 4) {
            case 1:
                return "asfloat";
            case 2:
                return "asint";
            default:
                return "";
        }
    };

    const uint32_t type_index = static_cast<uint32_t>(intrinsic->data_type);
    switch (intrinsic->data_type) {
        case BufferDataType::kU32:
        case BufferDataType::kF32:
        case BufferDataType::kI32:
        case BufferDataType::kVec2U32:
        case BufferDataType::kVec2F32:
        case BufferDataType::kVec2I32:
        case BufferDataType::kVec3U32:
        case BufferDataType::kVec3F32:
        case BufferDataType::kVec3I32:
        case BufferDataType::kVec4U32:
        case BufferDataType::kVec4F32:
        case BufferDataType::kVec4I32: {
            const char* cast = cast_of(type_index);
            const bool casts = cast[0] != '\0';
            if (casts) {
                out << cast << "(";
            }
            switch (type_index / 4 + 1) {
                case 1:
                    w32(out);
                    break;
                case 2:
                    w64(out);
                    break;
                case 3:
                    // The fourth word of the row may belong to the next member, as with an f32
                    // placed right after a vec3<f32>, so it is cut off.
                    w128(out);
                    out << ".xyz";
                    break;
                default:
                    w128(out);
                    break;
            }
            if (casts) {
                out << ")";
            }
            return true;
        }
        case BufferDataType::kF16: {
            // Opens four parentheses. Each variant below closes the inner two around the shift and
            // mask, and the shared ending closes the two conversions.
            out << "float16_t(f16tof32(((";
            if (constant != nullptr) {
                w32(out);
                // A 2-byte aligned offset leaves a remainder of 0 or 2. Byte 6 is word 1 with
                // remainder 2, so the value is the upper half of [0].y.
                out << ((byte_offset % 4 == 0) ? ") & 0xFFFF)" : " >> 16) & 0xFFFF)");
            } else {
                // Written out here instead of through w32, since scalar_offset is left empty for
                // this type. The shift amount is decided at run time from the byte offset.
                out << buffer << "[" << scalar_offset_index << " / 4][" << scalar_offset_index
                    << " % 4] >> (" << scalar_offset_bytes << " % 4 == 0 ? 0 : 16)) & 0xFFFF)";
            }
            out << "))";
            return true;
        }
        case BufferDataType::kVec2F16: {
            // Both halves come from the same word, so it is held in a temporary and read from the
            // buffer once. The upper half needs no mask because shifting a uint right fills with
            // zeros.
            std::string u = MakeUniqueName("ubo_load");
            {
                auto pre = Line();
                pre << "uint " << u << " = ";
                w32(pre.Stream());
                pre << ";";
            }
            out << "vector<float16_t, 2>(float16_t(f16tof32(" << u
                << " & 0xFFFF)), float16_t(f16tof32(" << u << " >> 16)))";
            return true;
        }
        case BufferDataType::kVec3F16: {
            // The names first: a dynamic row temporary made while the first line is assembled
            // takes the next name, and its line lands first.
            std::string u = MakeUniqueName("ubo_load");
            // Derived from the name actually given to u, so the parts stay recognisable when
            // several loads share a scope.
            std::string xz = MakeUniqueName(u + "_xz");
            std::string y = MakeUniqueName(u + "_y");
            {
                auto pre = Line();
                pre << "uint2 " << u << " = ";
                w64(pre.Stream());
                pre << ";";
            }
            // The mask applies to both words and picks the lower halves, which are elements 0 and
            // 2. Words 0x40003C00 and 0x00004200 give xz = (1.0, 3.0).
            Line() << "vector<float16_t, 2> " << xz << " = vector<float16_t, 2>(f16tof32(" << u
                   << " & 0xFFFF));";
            // Element 1 is the upper half of the first word, 2.0 in that example. The upper half
            // of the second word lies beyond the vector and is left unread.
            Line() << "float16_t " << y << " = f16tof32(" << u << "[0] >> 16);";
            out << "vector<float16_t, 3>(" << xz << "[0], " << y << ", " << xz << "[1])";
            return true;
        }
        case BufferDataType::kVec4F16: {
            std::string u = MakeUniqueName("ubo_load");
            std::string xz = MakeUniqueName(u + "_xz");
            std::string yw = MakeUniqueName(u + "_yw");
            {
                // Finished before the two lines below are emitted, as both of them read the
                // temporary it declares.
                auto pre = Line();
                pre << "uint2 " << u << " = ";
                w64(pre.Stream());
                pre << ";";
            }
            Line() << "vector<float16_t, 2> " << xz << " = vector<float16_t, 2>(f16tof32(" << u
                   << " & 0xFFFF));";
            // The shift yields the upper halves of both words, elements 1 and 3. The result then
            // interleaves the two pairs: xz[0], yw[0], xz[1], yw[1].
            Line() << "vector<float16_t, 2> " << yw << " = vector<float16_t, 2>(f16tof32(" << u
                   << " >> 16));";
            out << "vector<float16_t, 4>(" << xz << "[0], " << yw << "[0], " << xz << "[1], "
                << yw << "[1])";
            return true;
        }
    }
    // Reached only by a value that matches no case label, since each case above returns.
    LUMO_UNREACHABLE() << "unsupported DecomposeMemoryAccess::Intrinsic::DataType: " << type_index;
    return false;
}

}  // namespace lumo::hlsl::writer
