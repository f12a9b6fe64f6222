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

bool ASTPrinter::EmitBuiltinHelperCall(StringStream& out,
                                       const ast::CallExpression* expr,
                                       const sem::BuiltinFn* builtin,
                                       const HelperBodyWriter& body) {
    auto found = builtin_helpers_.find(builtin);
    if (found == builtin_helpers_.end()) {
        std::string name;
        // The helper's own lines join the helper buffer only when complete, after whatever the
        // body writer put there first (the result structure of frexp and modf).
        TextBuffer own;
        [&] {
            std::string fresh = MakeUniqueName(std::string("lumo_") + builtin->Name());
            std::vector<std::string> params;
            {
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
                    std::string param_name = "param_" + std::to_string(params.size());
                    const core::type::Type* ty = param->Type();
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
                if (!body(&own, params)) {
                    return;
                }
            }
            Line(&own) << "}";
            Line(&own);
            name = fresh;
        }();
        helpers_.Append(own);
        found = builtin_helpers_.emplace(builtin, name).first;
    }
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
    uint32_t scale;
    bool is_signed;
};

NormPacking NormPackingOf(wgsl::BuiltinFn fn) {
    switch (fn) {
        case wgsl::BuiltinFn::kPack2X16Snorm:
        case wgsl::BuiltinFn::kUnpack2X16Snorm:
            return {2, 32767, true};
        case wgsl::BuiltinFn::kPack2X16Unorm:
        case wgsl::BuiltinFn::kUnpack2X16Unorm:
            return {2, 65535, false};
        case wgsl::BuiltinFn::kPack4X8Snorm:
        case wgsl::BuiltinFn::kUnpack4X8Snorm:
            return {4, 127, true};
        case wgsl::BuiltinFn::kPack4X8Unorm:
        case wgsl::BuiltinFn::kUnpack4X8Unorm:
            return {4, 255, false};
        case wgsl::BuiltinFn::kAbs:
        case wgsl::BuiltinFn::kAcos:
        case wgsl::BuiltinFn::kAcosh:
        case wgsl::BuiltinFn::kAll:
        case wgsl::BuiltinFn::kAny:
        case wgsl::BuiltinFn::kArrayLength:
        case wgsl::BuiltinFn::kAsin:
        case wgsl::BuiltinFn::kAsinh:
        case wgsl::BuiltinFn::kAtan:
        case wgsl::BuiltinFn::kAtan2:
        case wgsl::BuiltinFn::kAtanh:
        case wgsl::BuiltinFn::kBitcast:
        case wgsl::BuiltinFn::kCeil:
        case wgsl::BuiltinFn::kClamp:
        case wgsl::BuiltinFn::kCos:
        case wgsl::BuiltinFn::kCosh:
        case wgsl::BuiltinFn::kCountLeadingZeros:
        case wgsl::BuiltinFn::kCountOneBits:
        case wgsl::BuiltinFn::kCountTrailingZeros:
        case wgsl::BuiltinFn::kCross:
        case wgsl::BuiltinFn::kDegrees:
        case wgsl::BuiltinFn::kDeterminant:
        case wgsl::BuiltinFn::kDistance:
        case wgsl::BuiltinFn::kDot:
        case wgsl::BuiltinFn::kDot4I8Packed:
        case wgsl::BuiltinFn::kDot4U8Packed:
        case wgsl::BuiltinFn::kDpdx:
        case wgsl::BuiltinFn::kDpdxCoarse:
        case wgsl::BuiltinFn::kDpdxFine:
        case wgsl::BuiltinFn::kDpdy:
        case wgsl::BuiltinFn::kDpdyCoarse:
        case wgsl::BuiltinFn::kDpdyFine:
        case wgsl::BuiltinFn::kExp:
        case wgsl::BuiltinFn::kExp2:
        case wgsl::BuiltinFn::kExtractBits:
        case wgsl::BuiltinFn::kFaceForward:
        case wgsl::BuiltinFn::kFirstLeadingBit:
        case wgsl::BuiltinFn::kFirstTrailingBit:
        case wgsl::BuiltinFn::kFloor:
        case wgsl::BuiltinFn::kFma:
        case wgsl::BuiltinFn::kFract:
        case wgsl::BuiltinFn::kFrexp:
        case wgsl::BuiltinFn::kFwidth:
        case wgsl::BuiltinFn::kFwidthCoarse:
        case wgsl::BuiltinFn::kFwidthFine:
        case wgsl::BuiltinFn::kInsertBits:
        case wgsl::BuiltinFn::kInverseSqrt:
        case wgsl::BuiltinFn::kLdexp:
        case wgsl::BuiltinFn::kLength:
        case wgsl::BuiltinFn::kLog:
        case wgsl::BuiltinFn::kLog2:
        case wgsl::BuiltinFn::kMax:
        case wgsl::BuiltinFn::kMin:
        case wgsl::BuiltinFn::kMix:
        case wgsl::BuiltinFn::kModf:
        case wgsl::BuiltinFn::kNormalize:
        case wgsl::BuiltinFn::kPack2X16Float:
        case wgsl::BuiltinFn::kPack4XI8:
        case wgsl::BuiltinFn::kPack4XU8:
        case wgsl::BuiltinFn::kPack4XI8Clamp:
        case wgsl::BuiltinFn::kPack4XU8Clamp:
        case wgsl::BuiltinFn::kPow:
        case wgsl::BuiltinFn::kQuantizeToF16:
        case wgsl::BuiltinFn::kRadians:
        case wgsl::BuiltinFn::kReflect:
        case wgsl::BuiltinFn::kRefract:
        case wgsl::BuiltinFn::kReverseBits:
        case wgsl::BuiltinFn::kRound:
        case wgsl::BuiltinFn::kSaturate:
        case wgsl::BuiltinFn::kSelect:
        case wgsl::BuiltinFn::kSign:
        case wgsl::BuiltinFn::kSin:
        case wgsl::BuiltinFn::kSinh:
        case wgsl::BuiltinFn::kSmoothstep:
        case wgsl::BuiltinFn::kSqrt:
        case wgsl::BuiltinFn::kStep:
        case wgsl::BuiltinFn::kStorageBarrier:
        case wgsl::BuiltinFn::kTan:
        case wgsl::BuiltinFn::kTanh:
        case wgsl::BuiltinFn::kTranspose:
        case wgsl::BuiltinFn::kTrunc:
        case wgsl::BuiltinFn::kUnpack2X16Float:
        case wgsl::BuiltinFn::kUnpack4XI8:
        case wgsl::BuiltinFn::kUnpack4XU8:
        case wgsl::BuiltinFn::kWorkgroupBarrier:
        case wgsl::BuiltinFn::kWorkgroupUniformLoad:
        case wgsl::BuiltinFn::kTextureBarrier:
        case wgsl::BuiltinFn::kTextureDimensions:
        case wgsl::BuiltinFn::kTextureGather:
        case wgsl::BuiltinFn::kTextureGatherCompare:
        case wgsl::BuiltinFn::kTextureNumLayers:
        case wgsl::BuiltinFn::kTextureNumLevels:
        case wgsl::BuiltinFn::kTextureNumSamples:
        case wgsl::BuiltinFn::kTextureSample:
        case wgsl::BuiltinFn::kTextureSampleBias:
        case wgsl::BuiltinFn::kTextureSampleCompare:
        case wgsl::BuiltinFn::kTextureSampleCompareLevel:
        case wgsl::BuiltinFn::kTextureSampleGrad:
        case wgsl::BuiltinFn::kTextureSampleLevel:
        case wgsl::BuiltinFn::kTextureSampleBaseClampToEdge:
        case wgsl::BuiltinFn::kTextureStore:
        case wgsl::BuiltinFn::kTextureLoad:
        case wgsl::BuiltinFn::kInputAttachmentLoad:
        case wgsl::BuiltinFn::kAtomicLoad:
        case wgsl::BuiltinFn::kAtomicStore:
        case wgsl::BuiltinFn::kAtomicAdd:
        case wgsl::BuiltinFn::kAtomicSub:
        case wgsl::BuiltinFn::kAtomicMax:
        case wgsl::BuiltinFn::kAtomicMin:
        case wgsl::BuiltinFn::kAtomicAnd:
        case wgsl::BuiltinFn::kAtomicOr:
        case wgsl::BuiltinFn::kAtomicXor:
        case wgsl::BuiltinFn::kAtomicExchange:
        case wgsl::BuiltinFn::kAtomicCompareExchangeWeak:
        case wgsl::BuiltinFn::kSubgroupBallot:
        case wgsl::BuiltinFn::kSubgroupElect:
        case wgsl::BuiltinFn::kSubgroupBroadcast:
        case wgsl::BuiltinFn::kSubgroupBroadcastFirst:
        case wgsl::BuiltinFn::kSubgroupShuffle:
        case wgsl::BuiltinFn::kSubgroupShuffleXor:
        case wgsl::BuiltinFn::kSubgroupShuffleUp:
        case wgsl::BuiltinFn::kSubgroupShuffleDown:
        case wgsl::BuiltinFn::kSubgroupAdd:
        case wgsl::BuiltinFn::kSubgroupInclusiveAdd:
        case wgsl::BuiltinFn::kSubgroupExclusiveAdd:
        case wgsl::BuiltinFn::kSubgroupMul:
        case wgsl::BuiltinFn::kSubgroupInclusiveMul:
        case wgsl::BuiltinFn::kSubgroupExclusiveMul:
        case wgsl::BuiltinFn::kSubgroupAnd:
        case wgsl::BuiltinFn::kSubgroupOr:
        case wgsl::BuiltinFn::kSubgroupXor:
        case wgsl::BuiltinFn::kSubgroupMin:
        case wgsl::BuiltinFn::kSubgroupMax:
        case wgsl::BuiltinFn::kSubgroupAll:
        case wgsl::BuiltinFn::kSubgroupAny:
        case wgsl::BuiltinFn::kQuadBroadcast:
        case wgsl::BuiltinFn::kQuadSwapX:
        case wgsl::BuiltinFn::kQuadSwapY:
        case wgsl::BuiltinFn::kQuadSwapDiagonal:
        case wgsl::BuiltinFn::kSubgroupMatrixLoad:
        case wgsl::BuiltinFn::kSubgroupMatrixStore:
        case wgsl::BuiltinFn::kSubgroupMatrixMultiply:
        case wgsl::BuiltinFn::kSubgroupMatrixMultiplyAccumulate:
        case wgsl::BuiltinFn::kLumoMaterialize:
        case wgsl::BuiltinFn::kNone:
            return {0, 0, false};
    }
    return {0, 0, false};
}

bool WritePackingBody(TextGenerator::TextBuffer* b,
                      wgsl::BuiltinFn fn,
                      const std::vector<std::string>& params) {
    const std::string& p0 = params[0];
    if (fn == wgsl::BuiltinFn::kPack2X16Float) {
        TextGenerator::LineWriter(b) << "uint2 i = f32tof16(" << p0 << ");";
        TextGenerator::LineWriter(b) << "return i.x | (i.y << 16);";
        return true;
    }
    NormPacking n = NormPackingOf(fn);
    if (n.width == 0) {
        LUMO_ICE() << " unhandled data packing builtin";
        return false;
    }
    const char* u = n.is_signed ? "" : "u";
    {
        TextGenerator::LineWriter line(b);
        line << u << "int" << n.width << " i = " << u << "int" << n.width << "(round(clamp(" << p0
             << ", " << (n.is_signed ? "-1.0" : "0.0") << ", 1.0) * " << n.scale << ".0))";
        // Negative lanes must not spill their sign bits into the lanes above them.
        if (n.is_signed) {
            line << " & " << (n.width == 4 ? "0xff" : "0xffff");
        }
        line << ";";
    }
    {
        TextGenerator::LineWriter line(b);
        line << "return " << (n.is_signed ? "asuint" : "") << "(i.x | i.y << " << (32 / n.width);
        if (n.width == 4) {
            line << " | i.z << 16 | i.w << 24";
        }
        line << ");";
    }
    return true;
}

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
        TextGenerator::LineWriter(b)
            << "int" << n.width << " i = int" << n.width << "("
            << (n.width == 2 ? "j << 16, j) >> 16" : "j << 24, j << 16, j << 8, j) >> 24") << ";";
        TextGenerator::LineWriter(b)
            << "return clamp(float" << n.width << "(i) / " << n.scale << ".0, -1.0, 1.0);";
        return true;
    }
    TextGenerator::LineWriter(b) << "uint j = " << p0 << ";";
    TextGenerator::LineWriter(b) << "uint" << n.width << " i = uint" << n.width << "(j & "
                                 << (n.width == 2 ? "0xffff" : "0xff") << ", "
                                 << (n.width == 2 ? "j >> 16"
                                                  : "(j >> 8) & 0xff, (j >> 16) & 0xff, j >> 24")
                                 << ");";
    TextGenerator::LineWriter(b) << "return float" << n.width << "(i) / " << n.scale << ".0;";
    return true;
}

}  // namespace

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
    switch (fn) {
        case wgsl::BuiltinFn::kFrexp:
            return [this, builtin](TextBuffer* b, const std::vector<std::string>& params) {
                auto* ret = builtin->ReturnType()->As<core::type::Struct>();
                LUMO_ASSERT(ret != nullptr);
                // The structure goes straight into the helper buffer, so it precedes the helper.
                if (!EmitStructType(&helpers_, ret, {})) {
                    return false;
                }
                auto* ty = builtin->Parameters()[0]->Type();
                std::string width;
                if (auto* vec = ty->As<core::type::Vector>()) {
                    width = std::to_string(vec->Width());
                }
                std::string member;
                if (ty->DeepestElement()->Is<core::type::F16>()) {
                    member = width.empty() ? "float16_t" : "vector<float16_t, " + width + ">";
                } else {
                    member = "float" + width;
                }
                const std::string& p0 = params[0];
                Line(b) << member << " exp;";
                // HLSL's frexp returns the mantissa's magnitude; WGSL's keeps the sign.
                Line(b) << member << " fract = sign(" << p0 << ") * frexp(" << p0 << ", exp);";
                {
                    auto line = Line(b);
                    if (!EmitType(line.Stream(), ret, core::AddressSpace::kUndefined,
                                  core::Access::kUndefined, "")) {
                        return false;
                    }
                    line << " result = {fract, int" << width << "(exp)};";
                }
                Line(b) << "return result;";
                return true;
            };
        case wgsl::BuiltinFn::kModf:
            return [this, builtin](TextBuffer* b, const std::vector<std::string>& params) {
                auto* ret = builtin->ReturnType()->As<core::type::Struct>();
                LUMO_ASSERT(ret != nullptr);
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
                Line(b) << "result.fract = modf(" << params[0] << ", result.whole);";
                Line(b) << "return result;";
                return true;
            };
        case wgsl::BuiltinFn::kDegrees:
        case wgsl::BuiltinFn::kRadians: {
            double factor =
                fn == wgsl::BuiltinFn::kDegrees ? 57.295779513082322865 : 0.017453292519943295769;
            return [factor](TextBuffer* b, const std::vector<std::string>& params) {
                TextGenerator::LineWriter(b) << "return " << params[0] << " * " << factor << ";";
                return true;
            };
        }
        case wgsl::BuiltinFn::kTrunc:
            // Rounds toward zero without HLSL's own trunc.
            return [](TextBuffer* b, const std::vector<std::string>& params) {
                const std::string& p0 = params[0];
                TextGenerator::LineWriter(b)
                    << "return " << p0 << " < 0 ? ceil(" << p0 << ") : floor(" << p0 << ");";
                return true;
            };
        case wgsl::BuiltinFn::kDot4I8Packed:
        case wgsl::BuiltinFn::kDot4U8Packed: {
            bool is_signed = fn == wgsl::BuiltinFn::kDot4I8Packed;
            return [is_signed](TextBuffer* b, const std::vector<std::string>& params) {
                TextGenerator::LineWriter(b)
                    << (is_signed ? "int accumulator = 0;" : "uint accumulator = 0u;");
                TextGenerator::LineWriter(b)
                    << "return " << (is_signed ? "dot4add_i8packed" : "dot4add_u8packed") << "("
                    << params[0] << ", " << params[1] << ", accumulator);";
                return true;
            };
        }
        case wgsl::BuiltinFn::kAbs:
        case wgsl::BuiltinFn::kAcos:
        case wgsl::BuiltinFn::kAcosh:
        case wgsl::BuiltinFn::kAll:
        case wgsl::BuiltinFn::kAny:
        case wgsl::BuiltinFn::kArrayLength:
        case wgsl::BuiltinFn::kAsin:
        case wgsl::BuiltinFn::kAsinh:
        case wgsl::BuiltinFn::kAtan:
        case wgsl::BuiltinFn::kAtan2:
        case wgsl::BuiltinFn::kAtanh:
        case wgsl::BuiltinFn::kBitcast:
        case wgsl::BuiltinFn::kCeil:
        case wgsl::BuiltinFn::kClamp:
        case wgsl::BuiltinFn::kCos:
        case wgsl::BuiltinFn::kCosh:
        case wgsl::BuiltinFn::kCountLeadingZeros:
        case wgsl::BuiltinFn::kCountOneBits:
        case wgsl::BuiltinFn::kCountTrailingZeros:
        case wgsl::BuiltinFn::kCross:
        case wgsl::BuiltinFn::kDeterminant:
        case wgsl::BuiltinFn::kDistance:
        case wgsl::BuiltinFn::kDot:
        case wgsl::BuiltinFn::kDpdx:
        case wgsl::BuiltinFn::kDpdxCoarse:
        case wgsl::BuiltinFn::kDpdxFine:
        case wgsl::BuiltinFn::kDpdy:
        case wgsl::BuiltinFn::kDpdyCoarse:
        case wgsl::BuiltinFn::kDpdyFine:
        case wgsl::BuiltinFn::kExp:
        case wgsl::BuiltinFn::kExp2:
        case wgsl::BuiltinFn::kExtractBits:
        case wgsl::BuiltinFn::kFaceForward:
        case wgsl::BuiltinFn::kFirstLeadingBit:
        case wgsl::BuiltinFn::kFirstTrailingBit:
        case wgsl::BuiltinFn::kFloor:
        case wgsl::BuiltinFn::kFma:
        case wgsl::BuiltinFn::kFract:
        case wgsl::BuiltinFn::kFwidth:
        case wgsl::BuiltinFn::kFwidthCoarse:
        case wgsl::BuiltinFn::kFwidthFine:
        case wgsl::BuiltinFn::kInsertBits:
        case wgsl::BuiltinFn::kInverseSqrt:
        case wgsl::BuiltinFn::kLdexp:
        case wgsl::BuiltinFn::kLength:
        case wgsl::BuiltinFn::kLog:
        case wgsl::BuiltinFn::kLog2:
        case wgsl::BuiltinFn::kMax:
        case wgsl::BuiltinFn::kMin:
        case wgsl::BuiltinFn::kMix:
        case wgsl::BuiltinFn::kNormalize:
        case wgsl::BuiltinFn::kPack2X16Float:
        case wgsl::BuiltinFn::kPack2X16Snorm:
        case wgsl::BuiltinFn::kPack2X16Unorm:
        case wgsl::BuiltinFn::kPack4X8Snorm:
        case wgsl::BuiltinFn::kPack4X8Unorm:
        case wgsl::BuiltinFn::kPack4XI8:
        case wgsl::BuiltinFn::kPack4XU8:
        case wgsl::BuiltinFn::kPack4XI8Clamp:
        case wgsl::BuiltinFn::kPack4XU8Clamp:
        case wgsl::BuiltinFn::kPow:
        case wgsl::BuiltinFn::kQuantizeToF16:
        case wgsl::BuiltinFn::kReflect:
        case wgsl::BuiltinFn::kRefract:
        case wgsl::BuiltinFn::kReverseBits:
        case wgsl::BuiltinFn::kRound:
        case wgsl::BuiltinFn::kSaturate:
        case wgsl::BuiltinFn::kSelect:
        case wgsl::BuiltinFn::kSign:
        case wgsl::BuiltinFn::kSin:
        case wgsl::BuiltinFn::kSinh:
        case wgsl::BuiltinFn::kSmoothstep:
        case wgsl::BuiltinFn::kSqrt:
        case wgsl::BuiltinFn::kStep:
        case wgsl::BuiltinFn::kStorageBarrier:
        case wgsl::BuiltinFn::kTan:
        case wgsl::BuiltinFn::kTanh:
        case wgsl::BuiltinFn::kTranspose:
        case wgsl::BuiltinFn::kUnpack2X16Float:
        case wgsl::BuiltinFn::kUnpack2X16Snorm:
        case wgsl::BuiltinFn::kUnpack2X16Unorm:
        case wgsl::BuiltinFn::kUnpack4X8Snorm:
        case wgsl::BuiltinFn::kUnpack4X8Unorm:
        case wgsl::BuiltinFn::kUnpack4XI8:
        case wgsl::BuiltinFn::kUnpack4XU8:
        case wgsl::BuiltinFn::kWorkgroupBarrier:
        case wgsl::BuiltinFn::kWorkgroupUniformLoad:
        case wgsl::BuiltinFn::kTextureBarrier:
        case wgsl::BuiltinFn::kTextureDimensions:
        case wgsl::BuiltinFn::kTextureGather:
        case wgsl::BuiltinFn::kTextureGatherCompare:
        case wgsl::BuiltinFn::kTextureNumLayers:
        case wgsl::BuiltinFn::kTextureNumLevels:
        case wgsl::BuiltinFn::kTextureNumSamples:
        case wgsl::BuiltinFn::kTextureSample:
        case wgsl::BuiltinFn::kTextureSampleBias:
        case wgsl::BuiltinFn::kTextureSampleCompare:
        case wgsl::BuiltinFn::kTextureSampleCompareLevel:
        case wgsl::BuiltinFn::kTextureSampleGrad:
        case wgsl::BuiltinFn::kTextureSampleLevel:
        case wgsl::BuiltinFn::kTextureSampleBaseClampToEdge:
        case wgsl::BuiltinFn::kTextureStore:
        case wgsl::BuiltinFn::kTextureLoad:
        case wgsl::BuiltinFn::kInputAttachmentLoad:
        case wgsl::BuiltinFn::kAtomicLoad:
        case wgsl::BuiltinFn::kAtomicStore:
        case wgsl::BuiltinFn::kAtomicAdd:
        case wgsl::BuiltinFn::kAtomicSub:
        case wgsl::BuiltinFn::kAtomicMax:
        case wgsl::BuiltinFn::kAtomicMin:
        case wgsl::BuiltinFn::kAtomicAnd:
        case wgsl::BuiltinFn::kAtomicOr:
        case wgsl::BuiltinFn::kAtomicXor:
        case wgsl::BuiltinFn::kAtomicExchange:
        case wgsl::BuiltinFn::kAtomicCompareExchangeWeak:
        case wgsl::BuiltinFn::kSubgroupBallot:
        case wgsl::BuiltinFn::kSubgroupElect:
        case wgsl::BuiltinFn::kSubgroupBroadcast:
        case wgsl::BuiltinFn::kSubgroupBroadcastFirst:
        case wgsl::BuiltinFn::kSubgroupShuffle:
        case wgsl::BuiltinFn::kSubgroupShuffleXor:
        case wgsl::BuiltinFn::kSubgroupShuffleUp:
        case wgsl::BuiltinFn::kSubgroupShuffleDown:
        case wgsl::BuiltinFn::kSubgroupAdd:
        case wgsl::BuiltinFn::kSubgroupInclusiveAdd:
        case wgsl::BuiltinFn::kSubgroupExclusiveAdd:
        case wgsl::BuiltinFn::kSubgroupMul:
        case wgsl::BuiltinFn::kSubgroupInclusiveMul:
        case wgsl::BuiltinFn::kSubgroupExclusiveMul:
        case wgsl::BuiltinFn::kSubgroupAnd:
        case wgsl::BuiltinFn::kSubgroupOr:
        case wgsl::BuiltinFn::kSubgroupXor:
        case wgsl::BuiltinFn::kSubgroupMin:
        case wgsl::BuiltinFn::kSubgroupMax:
        case wgsl::BuiltinFn::kSubgroupAll:
        case wgsl::BuiltinFn::kSubgroupAny:
        case wgsl::BuiltinFn::kQuadBroadcast:
        case wgsl::BuiltinFn::kQuadSwapX:
        case wgsl::BuiltinFn::kQuadSwapY:
        case wgsl::BuiltinFn::kQuadSwapDiagonal:
        case wgsl::BuiltinFn::kSubgroupMatrixLoad:
        case wgsl::BuiltinFn::kSubgroupMatrixStore:
        case wgsl::BuiltinFn::kSubgroupMatrixMultiply:
        case wgsl::BuiltinFn::kSubgroupMatrixMultiplyAccumulate:
        case wgsl::BuiltinFn::kLumoMaterialize:
        case wgsl::BuiltinFn::kNone:
            break;
    }
    LUMO_ICE() << "Internal error: unhandled DP4a builtin";
    return nullptr;
}

}  // namespace lumo::hlsl::writer
