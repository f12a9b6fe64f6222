// The HLSL printer's builtin helper functions: WGSL builtins that HLSL lacks or defines otherwise
// (degrees, radians, trunc, frexp, modf, the data packing and unpacking builtins and the packed
// dot products) are printed as calls of small functions that the printer writes once per
// builtin overload into the helper buffer, ahead of everything else.
#include <string>
#include <vector>

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer {

// Prints a WGSL builtin as a call of a generated HLSL function, writing that function the first
// time its overload is met. BuiltinHelperBody picks a closure that writes the statements for a
// builtin, and EmitBuiltinHelperCall runs the writer it is given only while builtin_helpers_ has
// no entry, adding the signature and braces around it. Those lines gather in a local buffer that
// is appended to helpers_ afterwards, whereas frexp and modf write their result structure into
// helpers_ directly, so the structure is declared before the function that returns it. The cached
// name serves later calls, and an empty one records a failed attempt.
bool ASTPrinter::EmitBuiltinHelperCall(StringStream& out,
                                       const ast::CallExpression* expr,
                                       const sem::BuiltinFn* builtin,
                                       const HelperBodyWriter& body) {
    // The key is the resolved overload, not the builtin's name, so frexp on f32 and frexp on
    // vec2<f32> get separate entries and separate HLSL functions.
    auto found = builtin_helpers_.find(builtin);
    if (found == builtin_helpers_.end()) {
        std::string name;
        // The helper's own lines join the helper buffer only when complete, after whatever the
        // body writer put there first (the result structure of frexp and modf).
        TextBuffer own;
        // Running the steps in a lambda lets each failure leave with a plain return. The name is
        // then still empty, and the code after the lambda records that outcome like any other.
        [&] {
            // The prefix alone does not rule out a clash: if the program already has a function
            // lumo_trunc, the helper becomes lumo_trunc_1. The same applies to a second overload
            // of one builtin.
            std::string fresh = MakeUniqueName(std::string("lumo_") + builtin->Name());
            std::vector<std::string> params;
            {
                // The enclosing braces end this line writer before the body starts, which keeps
                // the signature a line of its own ahead of the statements.
                auto decl = Line(&own);
                if (!EmitTypeAndName(decl.Stream(), builtin->ReturnType(),
                                     core::AddressSpace::kUndefined, core::Access::kUndefined,
                                     fresh)) {
                    return;
                }
                decl << "(";
                for (auto* param : builtin->Parameters()) {
                    if (!params.empty()) {
                        decl << ", ";
                    }
                    // The number of names collected so far doubles as the index, giving param_0,
                    // param_1 and so on. The body writers refer to parameters through this same
                    // list, so its order must stay that of the builtin's parameters.
                    std::string param_name = "param_" + std::to_string(params.size());
                    const core::type::Type* ty = param->Type();
                    // HLSL has no pointer parameters. A pointer is declared as an inout parameter
                    // of the type it points to, which copies the value in and writes it back on
                    // return.
                    if (auto* ptr = ty->As<core::type::Pointer>()) {
                        decl << "inout ";
                        ty = ptr->StoreType();
                    }
                    if (!EmitTypeAndName(decl.Stream(), ty, core::AddressSpace::kUndefined,
                                         core::Access::kUndefined, param_name)) {
                        return;
                    }
                    params.push_back(param_name);
                }
                decl << ") {";
            }
            {
                ScopedIndent indent(&own);
                // The body writer adds only the statements between the braces. It may also write
                // declarations to helpers_ itself, and these come first because the local buffer
                // has not been appended yet.
                if (!body(&own, params)) {
                    return;
                }
            }
            Line(&own) << "}";
            // An empty line separates this helper from whatever follows it in the output.
            Line(&own);
            // This assignment comes last, so a name that is not empty means that the signature and
            // the body were both written in full.
            name = fresh;
        }();
        helpers_.Append(own);
        // The lookup above gave the end iterator, so it is replaced by the one for the new entry
        // before the name is read below.
        found = builtin_helpers_.emplace(builtin, name).first;
    }
    // This covers a failure just now as well as one remembered from an earlier call. The body
    // writer is not run again for an overload that failed.
    if (found->second.empty()) {
        return false;
    }
    out << found->second << "(";
    bool first = true;
    for (auto* arg : expr->args) {
        if (!first) {
            out << ", ";
        }
        first = false;
        // Arguments are printed at each call site in source order, so only the declaration is
        // shared. If one fails, the stream already holds the start of the call, and the caller has
        // to act on the false result.
        if (!EmitExpression(out, arg)) {
            return false;
        }
    }
    out << ")";
    return true;
}

namespace {

// The component count, scale and signedness of a norm packing builtin.
struct NormPacking {
    uint32_t width;
    // The largest integer that a lane stores for 1.0. Signed lanes give up one bit to the sign, so
    // 8 bits hold 127 signed and 255 unsigned.
    uint32_t scale;
    bool is_signed;
};

// Looks up the lane layout for both directions, so that packing and unpacking of one format share
// the same scale. A width of 0 means that the builtin is not a normalized format, and callers must
// test for it before they divide by the width or print it.
NormPacking NormPackingOf(wgsl::BuiltinFn fn) {
    switch (wgsl::FamilyOf(fn)) {
        case wgsl::BuiltinFamily::kPack:
            // The dereference relies on the family just matched. The cases are spelled out without
            // a default, which lets a compiler that checks enum switches point out an enumerator
            // that is added later.
            switch (*wgsl::AsPack(fn)) {
                case wgsl::PackBuiltin::kPack2X16Snorm:
                    return {2, 32767, true};
                case wgsl::PackBuiltin::kPack2X16Unorm:
                    return {2, 65535, false};
                case wgsl::PackBuiltin::kPack4X8Snorm:
                    return {4, 127, true};
                case wgsl::PackBuiltin::kPack4X8Unorm:
                    return {4, 255, false};
                case wgsl::PackBuiltin::kPack2X16Float:
                case wgsl::PackBuiltin::kPack4XI8:
                case wgsl::PackBuiltin::kPack4XU8:
                case wgsl::PackBuiltin::kPack4XI8Clamp:
                case wgsl::PackBuiltin::kPack4XU8Clamp:
                    return {0, 0, false};
            }
            break;
        case wgsl::BuiltinFamily::kUnpack:
            switch (*wgsl::AsUnpack(fn)) {
                case wgsl::UnpackBuiltin::kUnpack2X16Snorm:
                    return {2, 32767, true};
                case wgsl::UnpackBuiltin::kUnpack2X16Unorm:
                    return {2, 65535, false};
                case wgsl::UnpackBuiltin::kUnpack4X8Snorm:
                    return {4, 127, true};
                case wgsl::UnpackBuiltin::kUnpack4X8Unorm:
                    return {4, 255, false};
                case wgsl::UnpackBuiltin::kUnpack2X16Float:
                case wgsl::UnpackBuiltin::kUnpack4XI8:
                case wgsl::UnpackBuiltin::kUnpack4XU8:
                    return {0, 0, false};
            }
            break;
        case wgsl::BuiltinFamily::kLogical:
        case wgsl::BuiltinFamily::kArray:
        case wgsl::BuiltinFamily::kBitcast:
        case wgsl::BuiltinFamily::kNumeric:
        case wgsl::BuiltinFamily::kTranscendental:
        case wgsl::BuiltinFamily::kBits:
        case wgsl::BuiltinFamily::kGeometric:
        case wgsl::BuiltinFamily::kPackedDot:
        case wgsl::BuiltinFamily::kDerivative:
        case wgsl::BuiltinFamily::kSynchronization:
        case wgsl::BuiltinFamily::kTexture:
        case wgsl::BuiltinFamily::kAtomic:
        case wgsl::BuiltinFamily::kSubgroup:
        case wgsl::BuiltinFamily::kSubgroupMatrix:
        case wgsl::BuiltinFamily::kInternal:
        case wgsl::BuiltinFamily::kNone:
            break;
    }
    return {0, 0, false};
}

// Writes statements that turn a float vector into one uint with the first component in the lowest
// bits. The half float format is handled first because f32tof16 does its conversion; the
// normalized formats share one template driven by NormPackingOf. Expects at least one parameter
// name.
bool WritePackingBody(TextGenerator::TextBuffer* b,
                      wgsl::BuiltinFn fn,
                      const std::vector<std::string>& params) {
    const std::string& p0 = params[0];
    if (fn == wgsl::BuiltinFn::kPack2X16Float) {
        TextGenerator::LineWriter(b) << "uint2 i = f32tof16(" << p0 << ");";
        // f32tof16 leaves each half in the low 16 bits of its component, so the second one only
        // has to be shifted up.
        TextGenerator::LineWriter(b) << "return i.x | (i.y << 16);";
        return true;
    }
    NormPacking n = NormPackingOf(fn);
    if (n.width == 0) {
        LUMO_ICE() << " unhandled data packing builtin";
        return false;
    }
    // This prefix turns int into uint in the printed type names, so one template yields int4 for a
    // signed format and uint4 for an unsigned one.
    const char* u = n.is_signed ? "" : "u";
    {
        TextGenerator::LineWriter line(b);
        // Clamping comes before scaling, so that out-of-range input cannot exceed its lane. For
        // pack4x8snorm, 2.0 is clamped to 1.0 and stored as 127, while -1.0 becomes -127.
        line << u << "int" << n.width << " i = " << u << "int" << n.width << "(round(clamp(" << p0
             << ", " << (n.is_signed ? "-1.0" : "0.0") << ", 1.0) * " << n.scale << ".0))";
        // Negative lanes must not spill their sign bits into the lanes above them.
        if (n.is_signed) {
            // As a 32-bit integer, -127 has its upper 24 bits set; the mask leaves 0x81. The
            // vector (1, 0, -1, 0) thus packs to 0x0081007f.
            line << " & " << (n.width == 4 ? "0xff" : "0xffff");
        }
        line << ";";
    }
    {
        TextGenerator::LineWriter line(b);
        // The lane distance is 32 / width: 16 bits for two lanes and 8 for four. HLSL's shifts
        // bind tighter than the bitwise or, so the printed terms need no parentheses of their own.
        // Signed lanes are ints, hence asuint for the uint result.
        line << "return " << (n.is_signed ? "asuint" : "") << "(i.x | i.y << " << (32 / n.width);
        if (n.width == 4) {
            line << " | i.z << 16 | i.w << 24";
        }
        line << ");";
    }
    return true;
}

// Writes the reverse of WritePackingBody: it splits one uint into lanes, lowest bits first, and
// divides by the same scale. Signed lanes need their sign restored and a clamp, which the unsigned
// ones do without.
bool WriteUnpackingBody(TextGenerator::TextBuffer* b,
                        wgsl::BuiltinFn fn,
                        const std::vector<std::string>& params) {
    const std::string& p0 = params[0];
    if (fn == wgsl::BuiltinFn::kUnpack2X16Float) {
        TextGenerator::LineWriter(b) << "uint i = " << p0 << ";";
        TextGenerator::LineWriter(b) << "return f16tof32(uint2(i & 0xffff, i >> 16));";
        return true;
    }
    NormPacking n = NormPackingOf(fn);
    if (n.width == 0) {
        LUMO_ICE() << "unhandled data packing builtin";
        return false;
    }
    if (n.is_signed) {
        // Shifting each lane to the top and back down arithmetically extends its sign.
        TextGenerator::LineWriter(b) << "int j = int(" << p0 << ");";
        // The printed right shift applies to the whole vector. For a low byte of 0x81, j << 24 is
        // 0x81000000, a negative int, and shifting it back by 24 gives -127. The last component is
        // j itself because its lane is already at the top.
        TextGenerator::LineWriter(b)
            << "int" << n.width << " i = int" << n.width << "("
            << (n.width == 2 ? "j << 16, j) >> 16" : "j << 24, j << 16, j << 8, j) >> 24") << ";";
        // The clamp matters for the one signed value below the negated scale: a byte of 0x80 is
        // -128, and -128 / 127 is about -1.008, which has to come out as -1.0.
        TextGenerator::LineWriter(b)
            << "return clamp(float" << n.width << "(i) / " << n.scale << ".0, -1.0, 1.0);";
        return true;
    }
    TextGenerator::LineWriter(b) << "uint j = " << p0 << ";";
    // Shifting a uint right fills with zeros, so the top lane needs no mask. The lowest lane needs
    // only the mask, and lanes in between need both.
    TextGenerator::LineWriter(b) << "uint" << n.width << " i = uint" << n.width << "(j & "
                                 << (n.width == 2 ? "0xffff" : "0xff") << ", "
                                 << (n.width == 2 ? "j >> 16"
                                                  : "(j >> 8) & 0xff, (j >> 16) & 0xff, j >> 24")
                                 << ");";
    TextGenerator::LineWriter(b) << "return float" << n.width << "(i) / " << n.scale << ".0;";
    return true;
}

}  // namespace

// Chooses the statements for a builtin but writes nothing yet; that happens when
// EmitBuiltinHelperCall invokes the returned closure. The frexp and modf closures capture the
// printer and the builtin by pointer, so both must still exist at that time. Packing and unpacking
// are settled before the family switch, and a builtin without a helper raises an ICE and yields a
// null writer.
ASTPrinter::HelperBodyWriter ASTPrinter::BuiltinHelperBody(const sem::BuiltinFn* builtin) {
    wgsl::BuiltinFn fn = builtin->Fn();
    if (builtin->IsDataPacking()) {
        return [fn](TextBuffer* b, const std::vector<std::string>& params) {
            return WritePackingBody(b, fn, params);
        };
    }
    if (builtin->IsDataUnpacking()) {
        return [fn](TextBuffer* b, const std::vector<std::string>& params) {
            return WriteUnpackingBody(b, fn, params);
        };
    }
    switch (wgsl::FamilyOf(fn)) {
        case wgsl::BuiltinFamily::kNumeric:
            switch (*wgsl::AsNumeric(fn)) {
                case wgsl::NumericBuiltin::kFrexp:
                    return [this, builtin](TextBuffer* b, const std::vector<std::string>& params) {
                        auto* ret = builtin->ReturnType()->As<core::type::Struct>();
                        LUMO_ASSERT(ret != nullptr);
                        // The structure goes straight into the helper buffer, so it precedes the
                        // helper.
                        if (!EmitStructType(&helpers_, ret, {})) {
                            return false;
                        }
                        auto* ty = builtin->Parameters()[0]->Type();
                        // Left empty for a scalar, so that appending it to a type name works in
                        // both cases: int for a scalar and int2 for a two-component vector.
                        std::string width;
                        if (auto* vec = ty->As<core::type::Vector>()) {
                            width = std::to_string(vec->Width());
                        }
                        std::string member;
                        // Half precision needs its own spelling: a scalar is float16_t, and a
                        // three-component vector is vector<float16_t, 3>. Other element types
                        // print as float plus the width.
                        if (ty->DeepestElement()->Is<core::type::F16>()) {
                            member =
                                width.empty() ? "float16_t" : "vector<float16_t, " + width + ">";
                        } else {
                            member = "float" + width;
                        }
                        const std::string& p0 = params[0];
                        // HLSL's frexp returns the exponent through a floating-point output
                        // argument, so a variable of the parameter's shape is declared first. It
                        // is converted to an integer only when the result is built.
                        Line(b) << member << " exp;";
                        // HLSL's frexp returns the mantissa's magnitude; WGSL's keeps the sign.
                        Line(b) << member << " fract = sign(" << p0 << ") * frexp(" << p0
                                << ", exp);";
                        {
                            auto line = Line(b);
                            if (!EmitType(line.Stream(), ret, core::AddressSpace::kUndefined,
                                          core::Access::kUndefined, "")) {
                                return false;
                            }
                            // The initializer goes by position, so it must keep the structure's
                            // member order, fract and then exp. For an input of 8 the result is
                            // {0.5, 4}, as 0.5 * 2^4 is 8.
                            line << " result = {fract, int" << width << "(exp)};";
                        }
                        Line(b) << "return result;";
                        return true;
                    };
                case wgsl::NumericBuiltin::kModf:
                    return [this, builtin](TextBuffer* b, const std::vector<std::string>& params) {
                        auto* ret = builtin->ReturnType()->As<core::type::Struct>();
                        LUMO_ASSERT(ret != nullptr);
                        // As with frexp, the structure has to go to helpers_ rather than to the
                        // helper's own buffer, because the function's return type must be declared
                        // before its signature.
                        if (!EmitStructType(&helpers_, ret, {})) {
                            return false;
                        }
                        {
                            auto line = Line(b);
                            if (!EmitType(line.Stream(), ret, core::AddressSpace::kUndefined,
                                          core::Access::kUndefined, "")) {
                                return false;
                            }
                            line << " result;";
                        }
                        // Both parts have the parameter's type, so modf can store the whole part
                        // straight into the result without a temporary or a conversion. For 1.25
                        // it gives fract 0.25 and whole 1.
                        Line(b) << "result.fract = modf(" << params[0] << ", result.whole);";
                        Line(b) << "return result;";
                        return true;
                    };
                case wgsl::NumericBuiltin::kTrunc:
                    // Rounds toward zero without HLSL's own trunc.
                    return [](TextBuffer* b, const std::vector<std::string>& params) {
                        const std::string& p0 = params[0];
                        // Negative values go up and the others go down: -1.5 becomes -1 through
                        // ceil, and 1.5 becomes 1 through floor.
                        TextGenerator::LineWriter(b) << "return " << p0 << " < 0 ? ceil(" << p0
                                                     << ") : floor(" << p0 << ");";
                        return true;
                    };
                case wgsl::NumericBuiltin::kAbs:
                case wgsl::NumericBuiltin::kCeil:
                case wgsl::NumericBuiltin::kClamp:
                case wgsl::NumericBuiltin::kFloor:
                case wgsl::NumericBuiltin::kFma:
                case wgsl::NumericBuiltin::kFract:
                case wgsl::NumericBuiltin::kLdexp:
                case wgsl::NumericBuiltin::kMax:
                case wgsl::NumericBuiltin::kMin:
                case wgsl::NumericBuiltin::kMix:
                case wgsl::NumericBuiltin::kQuantizeToF16:
                case wgsl::NumericBuiltin::kRound:
                case wgsl::NumericBuiltin::kSaturate:
                case wgsl::NumericBuiltin::kSign:
                case wgsl::NumericBuiltin::kSmoothstep:
                case wgsl::NumericBuiltin::kStep:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kTranscendental:
            switch (*wgsl::AsTranscendental(fn)) {
                case wgsl::TranscendentalBuiltin::kDegrees:
                case wgsl::TranscendentalBuiltin::kRadians: {
                    // Both builtins are one multiplication, by 180/pi for degrees and by pi/180
                    // for radians. The closure copies the factor, since this local is gone by the
                    // time the closure runs.
                    double factor = fn == wgsl::BuiltinFn::kDegrees ? 57.295779513082322865
                                                                    : 0.017453292519943295769;
                    return [factor](TextBuffer* b, const std::vector<std::string>& params) {
                        TextGenerator::LineWriter(b)
                            << "return " << params[0] << " * " << factor << ";";
                        return true;
                    };
                }
                case wgsl::TranscendentalBuiltin::kAcos:
                case wgsl::TranscendentalBuiltin::kAcosh:
                case wgsl::TranscendentalBuiltin::kAsin:
                case wgsl::TranscendentalBuiltin::kAsinh:
                case wgsl::TranscendentalBuiltin::kAtan:
                case wgsl::TranscendentalBuiltin::kAtan2:
                case wgsl::TranscendentalBuiltin::kAtanh:
                case wgsl::TranscendentalBuiltin::kCos:
                case wgsl::TranscendentalBuiltin::kCosh:
                case wgsl::TranscendentalBuiltin::kExp:
                case wgsl::TranscendentalBuiltin::kExp2:
                case wgsl::TranscendentalBuiltin::kInverseSqrt:
                case wgsl::TranscendentalBuiltin::kLog:
                case wgsl::TranscendentalBuiltin::kLog2:
                case wgsl::TranscendentalBuiltin::kPow:
                case wgsl::TranscendentalBuiltin::kSin:
                case wgsl::TranscendentalBuiltin::kSinh:
                case wgsl::TranscendentalBuiltin::kSqrt:
                case wgsl::TranscendentalBuiltin::kTan:
                case wgsl::TranscendentalBuiltin::kTanh:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kPackedDot: {
            bool is_signed = fn == wgsl::BuiltinFn::kDot4I8Packed;
            return [is_signed](TextBuffer* b, const std::vector<std::string>& params) {
                // The HLSL intrinsics add the dot product to their third argument, so starting
                // from zero leaves the product alone. For 0x01020304 and 0x01010101 that is 4 + 3
                // + 2 + 1 = 10.
                TextGenerator::LineWriter(b)
                    << (is_signed ? "int accumulator = 0;" : "uint accumulator = 0u;");
                TextGenerator::LineWriter(b)
                    << "return " << (is_signed ? "dot4add_i8packed" : "dot4add_u8packed") << "("
                    << params[0] << ", " << params[1] << ", accumulator);";
                return true;
            };
        }
        case wgsl::BuiltinFamily::kLogical:
        case wgsl::BuiltinFamily::kArray:
        case wgsl::BuiltinFamily::kBitcast:
        case wgsl::BuiltinFamily::kBits:
        case wgsl::BuiltinFamily::kGeometric:
        case wgsl::BuiltinFamily::kPack:
        case wgsl::BuiltinFamily::kUnpack:
        case wgsl::BuiltinFamily::kDerivative:
        case wgsl::BuiltinFamily::kSynchronization:
        case wgsl::BuiltinFamily::kTexture:
        case wgsl::BuiltinFamily::kAtomic:
        case wgsl::BuiltinFamily::kSubgroup:
        case wgsl::BuiltinFamily::kSubgroupMatrix:
        case wgsl::BuiltinFamily::kInternal:
        case wgsl::BuiltinFamily::kNone:
            break;
    }
    LUMO_ICE() << "Internal error: unhandled DP4a builtin";
    return nullptr;
}

}  // namespace lumo::hlsl::writer
