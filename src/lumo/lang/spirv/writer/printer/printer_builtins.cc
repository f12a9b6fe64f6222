// The printer's builtin calls: core builtins that map onto one GLSL.std.450 or core SPIR-V
// instruction, the SPIR-V dialect's builtins, and discard.
#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/core_builtin_call.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/spirv/ir/builtin_call.h"
#include "lumo/lang/spirv/writer/printer/printer_impl.h"
#include "lumo/utils/ice/ice.h"
#include "spirv/unified1/GLSL.std.450.h"

namespace lumo::spirv::writer {
namespace {

// SPV_KHR_cooperative_matrix is newer than the installed SPIR-V headers, so its opcodes are
// written here, as the extension's specification gives them.
constexpr uint32_t kOpCooperativeMatrixLoadKHR = 4457;
constexpr uint32_t kOpCooperativeMatrixStoreKHR = 4458;
constexpr uint32_t kOpCooperativeMatrixMulAddKHR = 4459;

// A value no opcode can take: spv::Op::Max is 0x7fffffff, while an instruction's first word has 16
// bits for its opcode. Both emitters start op from it, and EmitCoreBuiltinCall uses it after its
// switch to find a call that no case handled.
constexpr uint32_t kUnset = Num(spv::Op::Max);

}  // namespace

// Prints one core builtin call into current_function_. The operand list starts as result type and
// result id, the switch picks the opcode and lets the helper lambdas add the operands that SPIR-V
// wants ahead of the values, and the call's arguments are appended last. A case therefore has to
// choose between integer, signed and float opcodes itself, since a core builtin covers several
// element types; dialect calls, which name their opcode outright, go through EmitSpirvBuiltinCall.
void Printer::EmitCoreBuiltinCall(core::ir::CoreBuiltinCall* call) {
    const core::type::Type* result_ty = call->Result()->Type();
    auto args = call->Args();
    core::BuiltinFn func = call->Func();

    // Identities: abs of an unsigned value, and all or any of a scalar bool.
    if ((func == core::BuiltinFn::kAbs && result_ty->IsUnsignedIntegerScalarOrVector()) ||
        ((func == core::BuiltinFn::kAll || func == core::BuiltinFn::kAny) &&
         args[0]->Type()->Is<core::type::Bool>())) {
        // No instruction is made: the result is bound to the argument's own id, so later uses of
        // abs(x) for an unsigned x refer to x itself. GLSL.std.450 has no unsigned abs, and OpAll
        // and OpAny accept vectors but not a scalar bool, so these calls cannot go on to the
        // switch.
        BindValue(call->Result(), ValueId(args[0]));
        return;
    }

    // The result id is requested before its type, so both exist even where the list is cleared.
    uint32_t id = ResultId(call);
    // SPIR-V puts the result type before the result id, and whatever is pushed later lands behind
    // both. The helpers below depend on this starting state.
    OperandList operands = OperandList::OfWords({TypeId(result_ty), id});
    uint32_t op = kUnset;
    // Cleared by a case that has pushed the call's arguments itself, because some operand must
    // follow them.
    bool append_args = true;

    // The extended instruction's number goes through GlslExtInst, which is handed op and the
    // operand list; the arguments appended after the switch then follow, as OpExtInst has its
    // operands behind the set and the instruction number.
    auto glsl = [&](uint32_t number) { GlslExtInst(op, operands, number); };
    auto capability = [&](spv::Capability c) { spirv_module_.PushCapability(Num(c)); };
    // The opcode choices below look at the result type alone. That suits builtins whose result has
    // the type of the operand they compute on, such as max, extractBits or subgroupAdd; a builtin
    // whose result type differs from it would need KindOf of an argument instead.
    const ScalarKind kind = KindOf(result_ty);
    bool is_float = kind == ScalarKind::kFloat;
    bool is_signed = kind == ScalarKind::kSignedInt;
    bool is_unsigned = kind == ScalarKind::kUnsignedInt;
    bool is_int = is_signed || is_unsigned;

    // Builds an OpControlBarrier for the memory named by storage. For workgroupBarrier the
    // semantics are AcquireRelease 0x8 | WorkgroupMemory 0x100 = 0x108; with the Vulkan memory
    // model, MakeAvailable 0x2000 and MakeVisible 0x4000 make it 0x6108.
    auto barrier = [&](spv::MemorySemanticsMask storage) {
        uint32_t semantics = Num(spv::MemorySemanticsMask::AcquireRelease) | Num(storage);
        if (options_.use_vulkan_memory_model) {
            // In the Vulkan memory model, ordering alone does not let other invocations see a
            // write: it must also be made available by the writer and visible to the reader. Both
            // flags need release or acquire semantics beside them, which AcquireRelease provides.
            semantics |= Num(spv::MemorySemanticsMask::MakeAvailable) |
                         Num(spv::MemorySemanticsMask::MakeVisible);
        }
        op = Num(spv::Op::OpControlBarrier);
        // OpControlBarrier has neither a result type nor a result id, so the two words put in at
        // the start must go before its own operands are added.
        operands.clear();
        // The order is execution scope, memory scope, semantics, each the id of a constant and not
        // a literal word. Both scopes are the workgroup, for storage and texture barriers too.
        operands.push_back(U32ConstantId(Num(spv::Scope::Workgroup)));
        operands.push_back(U32ConstantId(Num(spv::Scope::Workgroup)));
        operands.push_back(U32ConstantId(semantics));
    };
    // Starts a group instruction. Its scope operand comes directly after the result id, so it is
    // pushed here, ahead of the arguments, and it is the id of a constant holding the scope.
    auto subgroup = [&](spv::Capability cap, spv::Op opcode) {
        capability(cap);
        op = Num(opcode);
        operands.push_back(U32ConstantId(Num(spv::Scope::Subgroup)));
    };
    // Starts a reduction or scan. subgroupAdd(x) on u32 becomes OpGroupNonUniformIAdd with the
    // operands type, result, scope id, 0 for Reduce, x.
    auto arithmetic = [&](spv::Op opcode, spv::GroupOperation group) {
        subgroup(spv::Capability::GroupNonUniformArithmetic, opcode);
        // The group operation is a literal in the instruction, unlike the scope before it, so it
        // is pushed as a plain word. Passing it through U32ConstantId would put an id where the
        // enumerant belongs.
        operands.push_back(Num(group));
    };
    // OpGroupNonUniformQuadSwap takes the direction after the value. The general append would put
    // the value last, so this pushes the value and then the direction, and turns the append off to
    // keep the value from appearing twice.
    auto quad_swap = [&](uint32_t direction) {
        subgroup(spv::Capability::GroupNonUniformQuad, spv::Op::OpGroupNonUniformQuadSwap);
        operands.push_back(ValueId(args[0]));
        operands.push_back(U32ConstantId(direction));
        append_args = false;
    };

    using B = core::BuiltinFn;
    using O = spv::Op;
    using G = spv::GroupOperation;
    // There is no default case. A builtin without a case, or one whose result kind matches no
    // branch of its case, leaves op at kUnset and stops at the assertion after the switch.
    switch (func) {
        // The GLSL.std.450 instructions chosen here take their operands in the order of the core
        // builtin's parameters, as in atan2(y, x) or smoothstep(low, high, x), so the common
        // append serves them without reordering.
        case B::kAcos:
            glsl(GLSLstd450Acos);
            break;
        case B::kAcosh:
            glsl(GLSLstd450Acosh);
            break;
        case B::kAsin:
            glsl(GLSLstd450Asin);
            break;
        case B::kAsinh:
            glsl(GLSLstd450Asinh);
            break;
        case B::kAtan:
            glsl(GLSLstd450Atan);
            break;
        case B::kAtan2:
            glsl(GLSLstd450Atan2);
            break;
        case B::kAtanh:
            glsl(GLSLstd450Atanh);
            break;
        case B::kCeil:
            glsl(GLSLstd450Ceil);
            break;
        case B::kCos:
            glsl(GLSLstd450Cos);
            break;
        case B::kCosh:
            glsl(GLSLstd450Cosh);
            break;
        case B::kCross:
            glsl(GLSLstd450Cross);
            break;
        case B::kDegrees:
            glsl(GLSLstd450Degrees);
            break;
        case B::kDeterminant:
            glsl(GLSLstd450Determinant);
            break;
        case B::kDistance:
            glsl(GLSLstd450Distance);
            break;
        case B::kExp:
            glsl(GLSLstd450Exp);
            break;
        case B::kExp2:
            glsl(GLSLstd450Exp2);
            break;
        case B::kFaceForward:
            glsl(GLSLstd450FaceForward);
            break;
        case B::kFloor:
            glsl(GLSLstd450Floor);
            break;
        case B::kFma:
            glsl(GLSLstd450Fma);
            break;
        case B::kFract:
            glsl(GLSLstd450Fract);
            break;
        case B::kInverseSqrt:
            glsl(GLSLstd450InverseSqrt);
            break;
        case B::kLdexp:
            glsl(GLSLstd450Ldexp);
            break;
        case B::kLength:
            glsl(GLSLstd450Length);
            break;
        case B::kLog:
            glsl(GLSLstd450Log);
            break;
        case B::kLog2:
            glsl(GLSLstd450Log2);
            break;
        case B::kNormalize:
            glsl(GLSLstd450Normalize);
            break;
        case B::kPow:
            glsl(GLSLstd450Pow);
            break;
        case B::kRadians:
            glsl(GLSLstd450Radians);
            break;
        case B::kReflect:
            glsl(GLSLstd450Reflect);
            break;
        case B::kRefract:
            glsl(GLSLstd450Refract);
            break;
        case B::kSin:
            glsl(GLSLstd450Sin);
            break;
        case B::kSinh:
            glsl(GLSLstd450Sinh);
            break;
        case B::kSmoothstep:
            glsl(GLSLstd450SmoothStep);
            break;
        case B::kSqrt:
            glsl(GLSLstd450Sqrt);
            break;
        case B::kStep:
            glsl(GLSLstd450Step);
            break;
        case B::kTan:
            glsl(GLSLstd450Tan);
            break;
        case B::kTanh:
            glsl(GLSLstd450Tanh);
            break;
        case B::kTrunc:
            glsl(GLSLstd450Trunc);
            break;
        case B::kRound:
            // WGSL rounds halfway cases to even.
            glsl(GLSLstd450RoundEven);
            break;
        // FMix requires its three operands to have the result type. The arguments are passed as
        // they come, so the blend factor of a vector mix must already be a vector here.
        case B::kMix:
            glsl(GLSLstd450FMix);
            break;
        // The struct form returns both parts in one result, whose type is the builtin's own result
        // struct. The dialect's kFrexp and kModf use the other form, which writes the second part
        // through a pointer.
        case B::kFrexp:
            glsl(GLSLstd450FrexpStruct);
            break;
        case B::kModf:
            glsl(GLSLstd450ModfStruct);
            break;
        case B::kPack2x16float:
            glsl(GLSLstd450PackHalf2x16);
            break;
        case B::kPack2x16snorm:
            glsl(GLSLstd450PackSnorm2x16);
            break;
        case B::kPack2x16unorm:
            glsl(GLSLstd450PackUnorm2x16);
            break;
        case B::kPack4x8snorm:
            glsl(GLSLstd450PackSnorm4x8);
            break;
        case B::kPack4x8unorm:
            glsl(GLSLstd450PackUnorm4x8);
            break;
        case B::kUnpack2x16float:
            glsl(GLSLstd450UnpackHalf2x16);
            break;
        case B::kUnpack2x16snorm:
            glsl(GLSLstd450UnpackSnorm2x16);
            break;
        case B::kUnpack2x16unorm:
            glsl(GLSLstd450UnpackUnorm2x16);
            break;
        case B::kUnpack4x8snorm:
            glsl(GLSLstd450UnpackSnorm4x8);
            break;
        case B::kUnpack4x8unorm:
            glsl(GLSLstd450UnpackUnorm4x8);
            break;
        case B::kAbs:
            // Unsigned abs has returned already, so float and signed are the kinds expected here.
            if (is_float) {
                glsl(GLSLstd450FAbs);
            } else if (is_signed) {
                glsl(GLSLstd450SAbs);
            }
            break;
        case B::kClamp:
            // NClamp: a NaN operand does not leak through, as FClamp's may.
            if (is_float) {
                glsl(GLSLstd450NClamp);
            } else if (is_unsigned) {
                glsl(GLSLstd450UClamp);
            } else if (is_signed) {
                glsl(GLSLstd450SClamp);
            }
            break;
        case B::kMax:
            // Unlike the NClamp used for clamp, FMax and FMin leave open which operand is the
            // result when one of them is a NaN.
            if (is_float) {
                glsl(GLSLstd450FMax);
            } else if (is_signed) {
                glsl(GLSLstd450SMax);
            } else if (is_unsigned) {
                glsl(GLSLstd450UMax);
            }
            break;
        case B::kMin:
            if (is_float) {
                glsl(GLSLstd450FMin);
            } else if (is_signed) {
                glsl(GLSLstd450SMin);
            } else if (is_unsigned) {
                glsl(GLSLstd450UMin);
            }
            break;
        case B::kSign:
            if (is_float) {
                glsl(GLSLstd450FSign);
            } else if (is_signed) {
                glsl(GLSLstd450SSign);
            }
            break;
        // A scalar bool was bound to its argument above, so OpAll and OpAny receive the vectors
        // they require.
        case B::kAll:
            op = Num(O::OpAll);
            break;
        case B::kAny:
            op = Num(O::OpAny);
            break;
        case B::kCountOneBits:
            op = Num(O::OpBitCount);
            break;
        case B::kExtractBits:
            // The signed form copies the field's top bit upwards and the other fills with zeros: 4
            // bits taken at offset 4 from 0xF0 give -1 when signed and 15 when unsigned.
            op = is_signed ? Num(O::OpBitFieldSExtract) : Num(O::OpBitFieldUExtract);
            break;
        case B::kInsertBits:
            op = Num(O::OpBitFieldInsert);
            break;
        case B::kReverseBits:
            op = Num(O::OpBitReverse);
            break;
        case B::kQuantizeToF16:
            op = Num(O::OpQuantizeToF16);
            break;
        case B::kTranspose:
            op = Num(O::OpTranspose);
            break;
        case B::kDpdx:
            op = Num(O::OpDPdx);
            break;
        case B::kDpdy:
            op = Num(O::OpDPdy);
            break;
        case B::kFwidth:
            op = Num(O::OpFwidth);
            break;
        case B::kDpdxFine:
            // The Fine and Coarse derivatives need DerivativeControl. The plain OpDPdx, OpDPdy and
            // OpFwidth do not, so those cases leave the capability undeclared.
            capability(spv::Capability::DerivativeControl);
            op = Num(O::OpDPdxFine);
            break;
        case B::kDpdyFine:
            capability(spv::Capability::DerivativeControl);
            op = Num(O::OpDPdyFine);
            break;
        case B::kFwidthFine:
            capability(spv::Capability::DerivativeControl);
            op = Num(O::OpFwidthFine);
            break;
        case B::kDpdxCoarse:
            capability(spv::Capability::DerivativeControl);
            op = Num(O::OpDPdxCoarse);
            break;
        case B::kDpdyCoarse:
            capability(spv::Capability::DerivativeControl);
            op = Num(O::OpDPdyCoarse);
            break;
        case B::kFwidthCoarse:
            capability(spv::Capability::DerivativeControl);
            op = Num(O::OpFwidthCoarse);
            break;
        // The three barriers differ in the memory they order. UniformMemory is the bit that also
        // covers the StorageBuffer storage class, which is why a storage barrier uses it.
        case B::kStorageBarrier:
            barrier(spv::MemorySemanticsMask::UniformMemory);
            break;
        case B::kWorkgroupBarrier:
            barrier(spv::MemorySemanticsMask::WorkgroupMemory);
            break;
        case B::kTextureBarrier:
            barrier(spv::MemorySemanticsMask::ImageMemory);
            break;
        case B::kSubgroupBallot:
            subgroup(spv::Capability::GroupNonUniformBallot, O::OpGroupNonUniformBallot);
            break;
        case B::kSubgroupElect:
            subgroup(spv::Capability::GroupNonUniform, O::OpGroupNonUniformElect);
            break;
        // At SPIR-V 1.3 the invocation index of OpGroupNonUniformBroadcast must be a constant, and
        // the same holds for the quad broadcast below. OpGroupNonUniformShuffle is the one that
        // takes an index computed at run time.
        case B::kSubgroupBroadcast:
            subgroup(spv::Capability::GroupNonUniformBallot, O::OpGroupNonUniformBroadcast);
            break;
        case B::kSubgroupBroadcastFirst:
            subgroup(spv::Capability::GroupNonUniformBallot, O::OpGroupNonUniformBroadcastFirst);
            break;
        case B::kSubgroupShuffle:
            subgroup(spv::Capability::GroupNonUniformShuffle, O::OpGroupNonUniformShuffle);
            break;
        case B::kSubgroupShuffleXor:
            subgroup(spv::Capability::GroupNonUniformShuffle, O::OpGroupNonUniformShuffleXor);
            break;
        // Shuffling up or down by an offset has its own capability,
        // GroupNonUniformShuffleRelative; GroupNonUniformShuffle does not cover it.
        case B::kSubgroupShuffleUp:
            subgroup(spv::Capability::GroupNonUniformShuffleRelative,
                     O::OpGroupNonUniformShuffleUp);
            break;
        case B::kSubgroupShuffleDown:
            subgroup(spv::Capability::GroupNonUniformShuffleRelative,
                     O::OpGroupNonUniformShuffleDown);
            break;
        case B::kSubgroupAdd:
            arithmetic(is_int ? O::OpGroupNonUniformIAdd : O::OpGroupNonUniformFAdd, G::Reduce);
            break;
        // With the values 1, 2, 3 in three active invocations, Reduce gives 6 to each,
        // InclusiveScan gives 1, 3, 6, and ExclusiveScan gives 0, 1, 3, since it leaves out the
        // invocation's own value.
        case B::kSubgroupInclusiveAdd:
            arithmetic(is_int ? O::OpGroupNonUniformIAdd : O::OpGroupNonUniformFAdd,
                       G::InclusiveScan);
            break;
        case B::kSubgroupExclusiveAdd:
            arithmetic(is_int ? O::OpGroupNonUniformIAdd : O::OpGroupNonUniformFAdd,
                       G::ExclusiveScan);
            break;
        case B::kSubgroupMul:
            arithmetic(is_int ? O::OpGroupNonUniformIMul : O::OpGroupNonUniformFMul, G::Reduce);
            break;
        case B::kSubgroupInclusiveMul:
            arithmetic(is_int ? O::OpGroupNonUniformIMul : O::OpGroupNonUniformFMul,
                       G::InclusiveScan);
            break;
        // An exclusive product starts from 1, not 0: the values 2, 3, 4 give 1, 2, 6.
        case B::kSubgroupExclusiveMul:
            arithmetic(is_int ? O::OpGroupNonUniformIMul : O::OpGroupNonUniformFMul,
                       G::ExclusiveScan);
            break;
        case B::kSubgroupAnd:
            arithmetic(O::OpGroupNonUniformBitwiseAnd, G::Reduce);
            break;
        case B::kSubgroupOr:
            arithmetic(O::OpGroupNonUniformBitwiseOr, G::Reduce);
            break;
        case B::kSubgroupXor:
            arithmetic(O::OpGroupNonUniformBitwiseXor, G::Reduce);
            break;
        case B::kSubgroupMin:
            if (is_float) {
                arithmetic(O::OpGroupNonUniformFMin, G::Reduce);
            } else if (is_signed) {
                arithmetic(O::OpGroupNonUniformSMin, G::Reduce);
            } else {
                // The last branch would otherwise print the unsigned opcode for whatever is
                // neither float nor signed, so a wrong type is stopped here. The ordinary min and
                // max need no such check, as they test for unsigned and leave op unset if it
                // fails.
                LUMO_ASSERT(result_ty->IsUnsignedIntegerScalarOrVector());
                arithmetic(O::OpGroupNonUniformUMin, G::Reduce);
            }
            break;
        case B::kSubgroupMax:
            if (is_float) {
                arithmetic(O::OpGroupNonUniformFMax, G::Reduce);
            } else if (is_signed) {
                arithmetic(O::OpGroupNonUniformSMax, G::Reduce);
            } else {
                LUMO_ASSERT(result_ty->IsUnsignedIntegerScalarOrVector());
                arithmetic(O::OpGroupNonUniformUMax, G::Reduce);
            }
            break;
        case B::kSubgroupAll:
            subgroup(spv::Capability::GroupNonUniformVote, O::OpGroupNonUniformAll);
            break;
        case B::kSubgroupAny:
            subgroup(spv::Capability::GroupNonUniformVote, O::OpGroupNonUniformAny);
            break;
        case B::kQuadBroadcast:
            subgroup(spv::Capability::GroupNonUniformQuad, O::OpGroupNonUniformQuadBroadcast);
            break;
        // In a quad numbered 0, 1 over 2, 3, direction 0 swaps horizontally (0 with 1, 2 with 3),
        // direction 1 vertically (0 with 2, 1 with 3) and direction 2 diagonally (0 with 3, 1 with
        // 2). The numbers are SPIR-V's own.
        case B::kQuadSwapX:
            quad_swap(0);
            break;
        case B::kQuadSwapY:
            quad_swap(1);
            break;
        case B::kQuadSwapDiagonal:
            quad_swap(2);
            break;

        // Rewritten by the raise pipeline before printing.
        case B::kArrayLength:
        case B::kCountLeadingZeros:
        case B::kCountTrailingZeros:
        // Several builtins in this list have a dialect function that EmitSpirvBuiltinCall prints,
        // such as kDot and kSelect. Seeing the core form here means that the rewrite did not take
        // place.
        case B::kDot:
        case B::kDot4I8Packed:
        case B::kDot4U8Packed:
        case B::kFirstLeadingBit:
        case B::kFirstTrailingBit:
        case B::kPack4xI8:
        case B::kPack4xU8:
        case B::kPack4xI8Clamp:
        case B::kPack4xU8Clamp:
        case B::kSaturate:
        case B::kSelect:
        case B::kUnpack4xI8:
        case B::kUnpack4xU8:
        case B::kTextureDimensions:
        case B::kTextureGather:
        case B::kTextureGatherCompare:
        case B::kTextureNumLayers:
        case B::kTextureNumLevels:
        case B::kTextureNumSamples:
        case B::kTextureSample:
        case B::kTextureSampleBias:
        case B::kTextureSampleCompare:
        case B::kTextureSampleCompareLevel:
        case B::kTextureSampleGrad:
        case B::kTextureSampleLevel:
        case B::kTextureSampleBaseClampToEdge:
        case B::kTextureStore:
        case B::kTextureLoad:
        case B::kInputAttachmentLoad:
        // The SPIR-V atomics need a memory scope and semantics, which the core calls do not carry;
        // the dialect's atomics have them among their arguments.
        case B::kAtomicLoad:
        case B::kAtomicStore:
        case B::kAtomicAdd:
        case B::kAtomicSub:
        case B::kAtomicMax:
        case B::kAtomicMin:
        case B::kAtomicAnd:
        case B::kAtomicOr:
        case B::kAtomicXor:
        case B::kAtomicExchange:
        case B::kAtomicCompareExchangeWeak:
        case B::kSubgroupMatrixLoad:
        case B::kSubgroupMatrixStore:
        case B::kSubgroupMatrixMultiply:
        case B::kSubgroupMatrixMultiplyAccumulate:
        case B::kNone:
            LUMO_ICE() << "unimplemented builtin function: " << core::ToString(func);
            break;
    }
    // Catches a builtin used with a kind that its case does not cover, such as sign of an unsigned
    // value, before a meaningless opcode reaches the function.
    LUMO_ASSERT(op != kUnset);

    if (append_args) {
        // Arguments go behind the type, result, scope and group operation already in the list. A
        // new builtin with an operand after its arguments must push them itself and clear
        // append_args, as quad_swap does.
        for (core::ir::Value* arg : args) {
            operands.push_back(ValueId(arg));
        }
    }
    current_function_->Push(op, operands);
}

// Prints one call of the SPIR-V dialect. Each dialect function stands for one instruction,
// signedness included, so the switch never looks at types, and no scope, semantics or image
// operand is added here: whatever the instruction takes besides its result must be among the
// call's arguments, in the instruction's order.
void Printer::EmitSpirvBuiltinCall(spirv::ir::BuiltinCall* call) {
    uint32_t id = ResultId(call);
    const core::type::Type* result_ty = call->Result()->Type();
    OperandList operands;
    // Instructions without a result, such as OpAtomicStore and OpImageWrite, have no type or
    // result words, so for a void call the list stays empty and begins with the first argument.
    if (!result_ty->Is<core::type::Void>()) {
        operands = OperandList::OfWords({TypeId(result_ty), id});
    }

    uint32_t op = kUnset;
    auto glsl = [&](uint32_t number) { GlslExtInst(op, operands, number); };
    // Queries of size, levels and samples need the ImageQuery capability, which plain reads and
    // sampling do not.
    auto image_query = [&](spv::Op opcode) {
        spirv_module_.PushCapability(Num(spv::Capability::ImageQuery));
        op = Num(opcode);
    };
    // Integer dot products are not part of core SPIR-V 1.3, hence the extension. DotProduct allows
    // the instructions, and DotProductInput4x8BitPacked allows operands that are four 8-bit values
    // packed in a 32-bit integer. The literal naming that packed format must come with the call's
    // arguments, as nothing here adds it.
    auto integer_dot = [&](spv::Op opcode) {
        spirv_module_.PushExtension("SPV_KHR_integer_dot_product");
        spirv_module_.PushCapability(Num(spv::Capability::DotProduct));
        spirv_module_.PushCapability(Num(spv::Capability::DotProductInput4x8BitPacked));
        op = Num(opcode);
    };

    using F = spirv::BuiltinFn;
    using O = spv::Op;
    switch (call->Func()) {
        // OpArrayLength takes a pointer to the struct that holds the runtime array and the literal
        // index of that member, not a pointer to the array.
        case F::kArrayLength:
            op = Num(O::OpArrayLength);
            break;
        // The atomics expect pointer, scope and semantics first, then the value if there is one.
        case F::kAtomicLoad:
            op = Num(O::OpAtomicLoad);
            break;
        case F::kAtomicStore:
            op = Num(O::OpAtomicStore);
            break;
        case F::kAtomicExchange:
            op = Num(O::OpAtomicExchange);
            break;
        // The operand order is pointer, scope, semantics if equal, semantics if unequal, new
        // value, comparator: the new value precedes the one compared against. The result is the
        // old value alone, with no flag for whether the exchange happened.
        case F::kAtomicCompareExchange:
            op = Num(O::OpAtomicCompareExchange);
            break;
        case F::kAtomicIAdd:
            op = Num(O::OpAtomicIAdd);
            break;
        case F::kAtomicISub:
            op = Num(O::OpAtomicISub);
            break;
        case F::kAtomicSMax:
            op = Num(O::OpAtomicSMax);
            break;
        case F::kAtomicSMin:
            op = Num(O::OpAtomicSMin);
            break;
        case F::kAtomicUMax:
            op = Num(O::OpAtomicUMax);
            break;
        case F::kAtomicUMin:
            op = Num(O::OpAtomicUMin);
            break;
        case F::kAtomicAnd:
            op = Num(O::OpAtomicAnd);
            break;
        case F::kAtomicOr:
            op = Num(O::OpAtomicOr);
            break;
        case F::kAtomicXor:
            op = Num(O::OpAtomicXor);
            break;
        case F::kAtomicIIncrement:
            op = Num(O::OpAtomicIIncrement);
            break;
        case F::kAtomicIDecrement:
            op = Num(O::OpAtomicIDecrement);
            break;
        // OpDot is for floating-point vectors; packed integer operands go through kSDot and kUDot
        // below.
        case F::kDot:
            op = Num(O::OpDot);
            break;
        case F::kImageDrefGather:
            op = Num(O::OpImageDrefGather);
            break;
        case F::kImageFetch:
            op = Num(O::OpImageFetch);
            break;
        case F::kImageGather:
            op = Num(O::OpImageGather);
            break;
        case F::kImageQuerySize:
            image_query(O::OpImageQuerySize);
            break;
        case F::kImageQuerySizeLod:
            image_query(O::OpImageQuerySizeLod);
            break;
        case F::kImageQueryLevels:
            image_query(O::OpImageQueryLevels);
            break;
        case F::kImageQuerySamples:
            image_query(O::OpImageQuerySamples);
            break;
        // OpImageRead is for images whose type is not declared as sampled, such as storage
        // textures, while OpImageFetch reads sampled ones.
        case F::kImageRead:
            op = Num(O::OpImageRead);
            break;
        case F::kImageSampleImplicitLod:
            op = Num(O::OpImageSampleImplicitLod);
            break;
        // The explicit forms must have a Lod or Grad image operand, so the call's arguments have
        // to include the mask and its values.
        case F::kImageSampleExplicitLod:
            op = Num(O::OpImageSampleExplicitLod);
            break;
        case F::kImageSampleDrefImplicitLod:
            op = Num(O::OpImageSampleDrefImplicitLod);
            break;
        case F::kImageSampleDrefExplicitLod:
            op = Num(O::OpImageSampleDrefExplicitLod);
            break;
        case F::kImageWrite:
            op = Num(O::OpImageWrite);
            break;
        case F::kMatrixTimesMatrix:
            op = Num(O::OpMatrixTimesMatrix);
            break;
        // The matrix is the first operand whichever way round the source multiplied them. Likewise
        // OpVectorTimesScalar takes the vector first.
        case F::kMatrixTimesScalar:
            op = Num(O::OpMatrixTimesScalar);
            break;
        case F::kMatrixTimesVector:
            op = Num(O::OpMatrixTimesVector);
            break;
        // SPIR-V requires the result to be used in the block that creates it, so this call and the
        // sampling call that consumes it must not be moved into different blocks.
        case F::kSampledImage:
            op = Num(O::OpSampledImage);
            break;
        // OpSelect takes the condition first, then the value for true, then the value for false,
        // the reverse of WGSL's select(false_value, true_value, condition).
        case F::kSelect:
            op = Num(O::OpSelect);
            break;
        case F::kVectorTimesMatrix:
            op = Num(O::OpVectorTimesMatrix);
            break;
        case F::kVectorTimesScalar:
            op = Num(O::OpVectorTimesScalar);
            break;
        case F::kNormalize:
            glsl(GLSLstd450Normalize);
            break;
        case F::kInverse:
            glsl(GLSLstd450MatrixInverse);
            break;
        // The dialect's kSign and kAbs mean the signed integer forms although their names do not
        // say so. Float sign and abs are printed from the core builtins.
        case F::kSign:
            glsl(GLSLstd450SSign);
            break;
        case F::kAbs:
            glsl(GLSLstd450SAbs);
            break;
        case F::kSMax:
            glsl(GLSLstd450SMax);
            break;
        case F::kSMin:
            glsl(GLSLstd450SMin);
            break;
        case F::kSClamp:
            glsl(GLSLstd450SClamp);
            break;
        case F::kUMax:
            glsl(GLSLstd450UMax);
            break;
        case F::kUMin:
            glsl(GLSLstd450UMin);
            break;
        case F::kUClamp:
            glsl(GLSLstd450UClamp);
            break;
        // The result is the bit's index counted from the lowest, 3 for an input of 8, and -1 when
        // the input is 0.
        case F::kFindILsb:
            glsl(GLSLstd450FindILsb);
            break;
        // For a negative value this finds the highest 0 bit: -8 gives 2, where FindUMsb on the
        // same bits gives 31. Both 0 and -1 give -1.
        case F::kFindSMsb:
            glsl(GLSLstd450FindSMsb);
            break;
        case F::kFindUMsb:
            glsl(GLSLstd450FindUMsb);
            break;
        case F::kRefract:
            glsl(GLSLstd450Refract);
            break;
        case F::kReflect:
            glsl(GLSLstd450Reflect);
            break;
        case F::kFaceForward:
            glsl(GLSLstd450FaceForward);
            break;
        case F::kLdexp:
            glsl(GLSLstd450Ldexp);
            break;
        case F::kModf:
            glsl(GLSLstd450Modf);
            break;
        case F::kFrexp:
            glsl(GLSLstd450Frexp);
            break;
        case F::kBitCount:
            op = Num(O::OpBitCount);
            break;
        case F::kBitFieldInsert:
            op = Num(O::OpBitFieldInsert);
            break;
        case F::kBitFieldSExtract:
            op = Num(O::OpBitFieldSExtract);
            break;
        case F::kBitFieldUExtract:
            op = Num(O::OpBitFieldUExtract);
            break;
        // The arithmetic from here on is integer arithmetic. OpIAdd, OpISub and OpIMul let
        // operands and result differ in signedness as long as the widths agree.
        case F::kAdd:
            op = Num(O::OpIAdd);
            break;
        case F::kSub:
            op = Num(O::OpISub);
            break;
        case F::kMul:
            op = Num(O::OpIMul);
            break;
        case F::kSDiv:
            op = Num(O::OpSDiv);
            break;
        // The result takes the sign of the divisor: -7 with 3 gives 2, not the -1 of a truncating
        // remainder. kFMod below follows the same rule for floats.
        case F::kSMod:
            op = Num(O::OpSMod);
            break;
        case F::kSGreaterThan:
            op = Num(O::OpSGreaterThan);
            break;
        case F::kSGreaterThanEqual:
            op = Num(O::OpSGreaterThanEqual);
            break;
        case F::kSLessThan:
            op = Num(O::OpSLessThan);
            break;
        case F::kSLessThanEqual:
            op = Num(O::OpSLessThanEqual);
            break;
        // The opcode, not the operand type, decides how the bits are read: 0xFFFFFFFF is greater
        // than 0 here and less than 0 in the signed comparisons above.
        case F::kUGreaterThan:
            op = Num(O::OpUGreaterThan);
            break;
        case F::kUGreaterThanEqual:
            op = Num(O::OpUGreaterThanEqual);
            break;
        case F::kULessThan:
            op = Num(O::OpULessThan);
            break;
        case F::kULessThanEqual:
            op = Num(O::OpULessThanEqual);
            break;
        // Rounds toward zero, so -2.7 becomes -2. The result is undefined if the value does not
        // fit the integer type.
        case F::kConvertFToS:
            op = Num(O::OpConvertFToS);
            break;
        case F::kConvertSToF:
            op = Num(O::OpConvertSToF);
            break;
        case F::kConvertUToF:
            op = Num(O::OpConvertUToF);
            break;
        case F::kBitwiseAnd:
            op = Num(O::OpBitwiseAnd);
            break;
        case F::kBitwiseOr:
            op = Num(O::OpBitwiseOr);
            break;
        case F::kBitwiseXor:
            op = Num(O::OpBitwiseXor);
            break;
        case F::kEqual:
            op = Num(O::OpIEqual);
            break;
        case F::kNotEqual:
            op = Num(O::OpINotEqual);
            break;
        case F::kShiftLeftLogical:
            op = Num(O::OpShiftLeftLogical);
            break;
        case F::kShiftRightLogical:
            op = Num(O::OpShiftRightLogical);
            break;
        // Fills with the sign bit where the logical shift fills with zeros: -8 shifted right by 1
        // gives -4 here and 0x7FFFFFFC there.
        case F::kShiftRightArithmetic:
            op = Num(O::OpShiftRightArithmetic);
            break;
        case F::kNot:
            op = Num(O::OpNot);
            break;
        case F::kSNegate:
            op = Num(O::OpSNegate);
            break;
        case F::kFMod:
            op = Num(O::OpFMod);
            break;
        case F::kOuterProduct:
            op = Num(O::OpOuterProduct);
            break;
        case F::kSDot:
            integer_dot(O::OpSDot);
            break;
        case F::kUDot:
            integer_dot(O::OpUDot);
            break;
        case F::kCooperativeMatrixLoad:
            op = kOpCooperativeMatrixLoadKHR;
            break;
        case F::kCooperativeMatrixStore:
            op = kOpCooperativeMatrixStoreKHR;
            break;
        case F::kCooperativeMatrixMulAdd:
            op = kOpCooperativeMatrixMulAddKHR;
            break;
        case F::kNone:
            LUMO_ICE() << "undefined spirv ir function";
            break;
    }

    // Dialect calls carry their arguments in the operand order of their instruction; literal
    // operands (image-operand masks and the like) become literal words through ValueId.
    for (core::ir::Value* arg : call->Args()) {
        operands.push_back(ValueId(arg));
    }
    current_function_->Push(op, operands);
}

// Prints discard as a demotion: the invocation goes on as a helper whose writes have no effect, so
// its quad neighbours keep valid derivatives. Unlike OpKill, the instruction does not end the
// block, so code may follow it. The discard instruction itself holds nothing the printer needs,
// hence the unnamed parameter.
void Printer::EmitDiscard(core::ir::Discard*) {
    // Demotion is the one form of discard printed here, so without the option there is nothing to
    // emit.
    if (!options_.use_demote_to_helper_invocation_extension) {
        LUMO_ICE() << "No substitute function for discard";
    }
    spirv_module_.PushExtension("SPV_EXT_demote_to_helper_invocation");
    spirv_module_.PushCapability(Num(spv::Capability::DemoteToHelperInvocation));
    // The instruction has no result and no operands, so the list is empty.
    current_function_->Push(Num(spv::Op::OpDemoteToHelperInvocation), {});
}

}  // namespace lumo::spirv::writer
