// The HLSL printer's calls: program functions (with the internal wave helpers), value
// conversions and constructors, and the WGSL builtins printed by name or rewritten in place.
#include <string>

#include "lumo/lang/core/constant/splat.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/ast_raise/calculate_array_length.h"
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::hlsl::writer {

// The argument list is printed in source order without brackets, because callers supply them:
// parentheses for calls and type constructors, braces for arrays and structs. An empty list prints
// nothing. On a failed argument it stops at once and leaves partial text in `out`, so a false
// result must be passed up and the text discarded.
bool ASTPrinter::EmitCallArguments(StringStream& out, const sem::Call* call) {
    bool first = true;
    for (auto* arg : call->Arguments()) {
        if (!first) {
            out << ", ";
        }
        first = false;
        if (!EmitExpression(out, arg->Declaration())) {
            return false;
        }
    }
    return true;
}

// WGSL writes functions, builtins, conversions and constructors alike as `name(args)`, so the
// choice is made on the resolved semantic target and not on the syntax. A target of a further kind
// is an internal compiler error, not a false result.
bool ASTPrinter::EmitCall(StringStream& out, const ast::CallExpression* expr) {
    auto* call = builder_.Sem().Get<sem::Call>(expr);
    LUMO_ASSERT(call != nullptr);
    return Switch(
        call->Target(), [&](const sem::Function* fn) { return EmitFunctionCall(out, call, fn); },
        [&](const sem::BuiltinFn* builtin) { return EmitBuiltinCall(out, call, builtin); },
        [&](const sem::ValueConversion* conv) {
            // A conversion becomes a function-style cast: the target type, then the arguments in
            // parentheses, so `f32(i)` prints as `float(i)`.
            if (!EmitType(out, conv->Target(), core::AddressSpace::kUndefined,
                          core::Access::kReadWrite, "")) {
                return false;
            }
            out << "(";
            if (!EmitCallArguments(out, call)) {
                return false;
            }
            out << ")";
            return true;
        },
        [&](const sem::ValueConstructor* ctor) { return EmitValueConstructor(out, call, ctor); },
        LUMO_ICE_ON_NO_MATCH);
}

// Functions that carry an internal attribute stand for an HLSL operation, so the attributes are
// tested before the name is printed. Only a function that matches none of the early returns is
// written as an ordinary `name(args)` call.
bool ASTPrinter::EmitFunctionCall(StringStream& out,
                                  const sem::Call* call,
                                  const sem::Function* fn) {
    auto* decl = fn->Declaration();
    auto* expr = call->Declaration()->As<ast::CallExpression>();
    LUMO_ASSERT(expr != nullptr);
    if (auto* intrinsic = ast::GetAttribute<DecomposeMemoryAccess::Intrinsic>(decl->attributes)) {
        // An atomic intrinsic skips this block and, unless a later attribute matches, reaches the
        // named call at the end. A function of that name must therefore exist in the emitted HLSL,
        // while the non-atomic loads and stores are written out at the call site.
        if (!intrinsic->IsAtomicOp()) {
            if (intrinsic->address_space == core::AddressSpace::kUniform) {
                return EmitUniformBufferAccess(out, expr, intrinsic);
            }
            return EmitStorageBufferAccess(out, expr, intrinsic);
        }
    }
    if (ast::GetAttribute<CalculateArrayLength::BufferSizeIntrinsic>(decl->attributes) != nullptr) {
        // GetDimensions stores the buffer's size in bytes into its argument.
        if (!EmitExpression(out, expr->args[0])) {
            return false;
        }
        out << ".GetDimensions(";
        if (!EmitExpression(out, expr->args[1])) {
            return false;
        }
        out << ")";
        return true;
    }
    if (auto* wave = ast::GetAttribute<ast::transform::CanonicalizeEntryPointIO::HLSLWaveIntrinsic>(
            decl->attributes)) {
        using WaveKind = ast::transform::CanonicalizeEntryPointIO::HLSLWaveIntrinsic::Kind;
        // The call's own arguments are not printed, since these HLSL intrinsics take none. There
        // is no default: a kind without a case here would drop through to the named call below.
        switch (wave->kind) {
            case WaveKind::kLaneIndex:
                out << "WaveGetLaneIndex()";
                return true;
            case WaveKind::kLaneCount:
                out << "WaveGetLaneCount()";
                return true;
        }
    }
    out << decl->name->symbol.Name() << "(";
    if (!EmitCallArguments(out, call)) {
        return false;
    }
    out << ")";
    return true;
}

// The tests run from special to general. The empty list has to go first, because the later tests
// index the first parameter, and arrays and structs must leave before a type name is written.
bool ASTPrinter::EmitValueConstructor(StringStream& out,
                                      const sem::Call* call,
                                      const sem::ValueConstructor* ctor) {
    auto* type = ctor->ReturnType();
    auto& args = call->Arguments();
    if (args.IsEmpty()) {
        return EmitZeroValue(out, type);
    }
    // One matrix argument is the identity form and passes on to the general path. A single
    // argument of another type cannot describe a whole matrix, so it is treated as an internal
    // error.
    if (type->Is<core::type::Matrix>() && args.Length() == 1 &&
        !ctor->Parameters()[0]->Type()->Is<core::type::Matrix>()) {
        LUMO_UNREACHABLE()
            << "found a single-parameter matrix initializer that is not identity initializer";
    }
    // HLSL has no constructor call for arrays and structs, so they become an initializer list,
    // with nested ones as nested braces. HLSL accepts such a list where a variable is initialized,
    // not inside a larger expression, so these constructors must already sit in a declaration when
    // they get here.
    if (type->IsAnyOf<core::type::Array, core::type::Struct>()) {
        out << "{";
        if (!EmitCallArguments(out, call)) {
            return false;
        }
        out << "}";
        return true;
    }
    if (!EmitType(out, type, core::AddressSpace::kUndefined, core::Access::kReadWrite, "")) {
        return false;
    }
    out << "(";
    auto* vec = type->As<core::type::Vector>();
    // A scalar splat is spelled as a swizzle with one `x` per component: `vec3<f32>(a + b)` gives
    // `float3((a + b).xxx)`. The inner parentheses make the swizzle apply to the whole operand and
    // not just to `b`. Printing the operand once also means that its side effects happen once. A
    // single vector argument fails the scalar test and is printed as it is.
    if (vec && args.Length() == 1 && ctor->Parameters()[0]->Type()->Is<core::type::Scalar>()) {
        out << "(";
        if (!EmitExpression(out, args[0]->Declaration())) {
            return false;
        }
        out << ").";
        for (uint32_t i = 0; i < vec->Width(); i++) {
            out << "x";
        }
    } else if (!EmitCallArguments(out, call)) {
        return false;
    }
    out << ")";
    return true;
}

// Builtins that need more than a new name are taken by the branches first, and what remains is
// looked up in HLSLNameOfBuiltin and printed with its arguments unchanged. The order matters: a
// builtin moved past its branch would either be printed as a plain call or be reported as unknown.
bool ASTPrinter::EmitBuiltinCall(StringStream& out,
                                 const sem::Call* call,
                                 const sem::BuiltinFn* builtin) {
    auto fn = builtin->Fn();
    auto& args = call->Arguments();
    auto arg = [&](size_t i) { return args[i]->Declaration(); };

    auto* expr = call->Declaration()->As<ast::CallExpression>();
    LUMO_ASSERT(expr != nullptr);
    if (builtin->IsTexture()) {
        return EmitTextureCall(out, call, builtin);
    }
    if (fn == wgsl::BuiltinFn::kBitcast) {
        return EmitBitcastCall(out, expr);
    }
    // WGSL puts the condition last and the false value first, so the arguments are printed in
    // reverse: `select(a, b, c)` becomes `(c ? b : a)`. The outer parentheses protect the
    // low-precedence conditional when the call is an operand of a larger expression.
    if (fn == wgsl::BuiltinFn::kSelect) {
        out << "(";
        if (!EmitExpression(out, arg(2))) {
            return false;
        }
        out << " ? ";
        if (!EmitExpression(out, arg(1))) {
            return false;
        }
        out << " : ";
        if (!EmitExpression(out, arg(0))) {
            return false;
        }
        out << ")";
        return true;
    }
    // These are calls to a generated helper function, whose body comes from BuiltinHelperBody.
    // WGSL's modf and frexp return a struct with both parts, whereas the HLSL intrinsics return
    // one part and store the other through an out parameter, so a plain rename would not do.
    if (fn == wgsl::BuiltinFn::kModf || fn == wgsl::BuiltinFn::kFrexp ||
        fn == wgsl::BuiltinFn::kDegrees || fn == wgsl::BuiltinFn::kRadians ||
        fn == wgsl::BuiltinFn::kTrunc || builtin->IsDataPacking() || builtin->IsDataUnpacking()) {
        return EmitBuiltinHelperCall(out, expr, builtin, BuiltinHelperBody(builtin));
    }
    // HLSL's sign returns an integer even for float arguments, so the result is cast back to the
    // argument's type. Without the cast, `sign(x) / 2` for x = 3.0 could become the integer
    // division 1 / 2 = 0 instead of 0.5. UnwrapRef gives the value type when the argument is a
    // reference to a variable.
    if (fn == wgsl::BuiltinFn::kSign) {
        if (!EmitType(out, args[0]->Type()->UnwrapRef(), core::AddressSpace::kUndefined,
                      core::Access::kReadWrite, "")) {
            return false;
        }
        out << "(sign(";
        if (!EmitExpression(out, arg(0))) {
            return false;
        }
        out << "))";
        return true;
    }
    if (fn == wgsl::BuiltinFn::kQuantizeToF16) {
        return EmitQuantizeToF16Call(out, call);
    }
    if (builtin->IsBarrier()) {
        const std::optional<wgsl::SynchronizationBuiltin> synchronization_builtin =
            wgsl::AsSynchronization(fn);
        if (!synchronization_builtin) {
            LUMO_UNREACHABLE() << "unexpected barrier builtin type " << builtin->Name();
            return false;
        }
        // WGSL barriers also synchronize control flow, hence the `WithGroupSync` variants. Storage
        // buffers and storage textures are both device memory in HLSL, so their two barriers share
        // one intrinsic. workgroupUniformLoad yields a value, which no barrier call could supply,
        // so it must not arrive here.
        switch (*synchronization_builtin) {
            case wgsl::SynchronizationBuiltin::kWorkgroupBarrier:
                out << "GroupMemoryBarrierWithGroupSync()";
                return true;
            case wgsl::SynchronizationBuiltin::kStorageBarrier:
            case wgsl::SynchronizationBuiltin::kTextureBarrier:
                out << "DeviceMemoryBarrierWithGroupSync()";
                return true;
            case wgsl::SynchronizationBuiltin::kWorkgroupUniformLoad:
                LUMO_UNREACHABLE() << "unexpected barrier builtin type " << builtin->Name();
                return false;
        }
    }
    // Atomic operations that come as functions with a DecomposeMemoryAccess attribute do not pass
    // here; EmitFunctionCall deals with those.
    if (builtin->IsAtomic()) {
        return EmitWorkgroupAtomicCall(out, expr, builtin);
    }
    if (builtin->IsPacked4x8IntegerBuiltin()) {
        return EmitPacked4x8Builtin(out, call, builtin);
    }
    // HLSL has no relative shuffles, so the source lane is computed from the invocation's own
    // index. On lane 5, shuffleXor with mask 1 reads lane 4, shuffleUp by 2 reads lane 3 and
    // shuffleDown by 2 reads lane 7.
    if (fn == wgsl::BuiltinFn::kSubgroupShuffleXor || fn == wgsl::BuiltinFn::kSubgroupShuffleUp ||
        fn == wgsl::BuiltinFn::kSubgroupShuffleDown) {
        out << "WaveReadLaneAt(";
        if (!EmitExpression(out, arg(0))) {
            return false;
        }
        out << ", (WaveGetLaneIndex() ";
        out << (fn == wgsl::BuiltinFn::kSubgroupShuffleXor  ? "^ "
                : fn == wgsl::BuiltinFn::kSubgroupShuffleUp ? "- "
                                                            : "+ ");
        if (!EmitExpression(out, arg(1))) {
            return false;
        }
        out << "))";
        return true;
    }
    if (fn == wgsl::BuiltinFn::kSubgroupInclusiveAdd ||
        fn == wgsl::BuiltinFn::kSubgroupInclusiveMul) {
        return EmitSubgroupInclusiveCall(out, call, builtin);
    }

    std::string name = HLSLNameOfBuiltin(builtin);
    // HLSLNameOfBuiltin has already recorded the error, so failing is enough and a second
    // diagnostic would be a duplicate.
    if (name.empty()) {
        return false;
    }
    // The function test comes before the look at `args[0]`, because builtins such as subgroupElect
    // get this far with no arguments. The casts keep the bits as they are: for countOneBits(-1),
    // asuint gives 0xFFFFFFFF, countbits gives 32, and asint returns 32 as the signed result WGSL
    // expects.
    if ((fn == wgsl::BuiltinFn::kCountOneBits || fn == wgsl::BuiltinFn::kReverseBits ||
         fn == wgsl::BuiltinFn::kSubgroupAnd || fn == wgsl::BuiltinFn::kSubgroupOr ||
         fn == wgsl::BuiltinFn::kSubgroupXor) &&
        args[0]->Type()->UnwrapRef()->IsSignedIntegerScalarOrVector()) {
        // These HLSL intrinsics take unsigned integers only.
        auto* arg_type = args[0]->Type()->UnwrapRef();
        std::string operand;
        // A constant signed vector is first stored in a temporary declared ahead of the current
        // statement. The declaration gives asuint an operand of exactly the argument's type,
        // however the constant itself is printed. Moving it forward cannot change behaviour, since
        // a constant has no side effects.
        if (arg_type->IsSignedIntegerVector() &&
            args[0]->Stage() == core::EvaluationStage::kConstant) {
            operand = MakeUniqueName("lumo_tmp");
            auto pre = Line();
            if (!EmitTypeAndName(pre.Stream(), arg_type, core::AddressSpace::kUndefined,
                                 core::Access::kUndefined, operand)) {
                return false;
            }
            pre << " = ";
            if (!EmitExpression(pre.Stream(), arg(0))) {
                return false;
            }
            pre << ";";
        }
        out << "asint(" << name << "(asuint(";
        // An empty `operand` means that no temporary was made, so the argument is printed in
        // place.
        if (operand.empty()) {
            if (!EmitExpression(out, arg(0))) {
                return false;
            }
        } else {
            out << operand;
        }
        out << ")))";
        return true;
    }
    // The arguments keep their WGSL order and count, so an entry in HLSLNameOfBuiltin is right
    // only if the HLSL intrinsic takes the same list, as `fma(a, b, c)` and `mad(a, b, c)` do.
    out << name << "(";
    if (!EmitCallArguments(out, call)) {
        return false;
    }
    out << ")";
    return true;
}

// HLSL's prefix operations leave out the calling lane. For values 3, 1, 4 on lanes 0 to 2,
// WavePrefixSum gives 0, 3, 4, and adding each lane's own value gives the inclusive 3, 4, 8. The
// product works alike, starting from 1: 1, 3, 3 becomes 3, 3, 12.
bool ASTPrinter::EmitSubgroupInclusiveCall(StringStream& out,
                                           const sem::Call* call,
                                           const sem::BuiltinFn* builtin) {
    bool add = builtin->Fn() == wgsl::BuiltinFn::kSubgroupInclusiveAdd;
    auto* arg = call->Arguments()[0];
    // The inclusive scan is the exclusive one plus the invocation's own value, so the argument
    // is read twice; an argument with side effects is evaluated once, into a temporary.
    StringStream operand;
    // Either branch leaves text in `operand` that can be repeated: the temporary's name, or the
    // expression itself. The temporary is declared on a line of its own, before the statement that
    // `out` is building.
    if (arg->HasSideEffects()) {
        std::string name = MakeUniqueName("lumo_tmp");
        auto pre = Line();
        if (!EmitTypeAndName(pre.Stream(), arg->Type()->UnwrapRef(), core::AddressSpace::kUndefined,
                             core::Access::kUndefined, name)) {
            return false;
        }
        pre << " = ";
        if (!EmitExpression(pre.Stream(), arg->Declaration())) {
            return false;
        }
        pre << ";";
        operand << name;
    } else if (!EmitExpression(operand, arg->Declaration())) {
        return false;
    }
    // The outer parentheses keep the result whole inside a larger expression; without them `2 *
    // subgroupInclusiveAdd(x)` would double the prefix sum but not the lane's own value.
    out << "(" << (add ? "WavePrefixSum(" : "WavePrefixProduct(") << operand.str() << ") "
        << (add ? "+" : "*") << " " << operand.str() << ")";
    return true;
}

// Converting to half precision and back drops the bits that a 16-bit float cannot hold: 0.1 comes
// back as 0.0999755859375. Both intrinsics work per component, so vectors need no separate path.
bool ASTPrinter::EmitQuantizeToF16Call(StringStream& out, const sem::Call* call) {
    out << "f16tof32(f32tof16(";
    if (!EmitExpression(out, call->Arguments()[0]->Declaration())) {
        return false;
    }
    out << "))";
    return true;
}

// The one-argument builtins become a pair of nested calls around the argument: `pre` opens two
// parentheses and `post` closes them, so a new prefix must open exactly two as well. Each case
// that reaches the common print has set `pre`; the others return first.
bool ASTPrinter::EmitPacked4x8Builtin(StringStream& out,
                                      const sem::Call* call,
                                      const sem::BuiltinFn* builtin) {
    const char* pre = nullptr;
    const char* post = "))";
    switch (wgsl::FamilyOf(builtin->Fn())) {
        // The packed dot products take two arguments, while the code after the switch prints only
        // the first, so they return from here through a helper.
        case wgsl::BuiltinFamily::kPackedDot: {
            auto* expr = call->Declaration()->As<ast::CallExpression>();
            LUMO_ASSERT(expr != nullptr);
            return EmitBuiltinHelperCall(out, expr, builtin, BuiltinHelperBody(builtin));
        }
        // The HLSL pack intrinsics return a packed 4x8 type, and the outer `uint` turns it into
        // the u32 that WGSL expects: `pack4xI8(v)` prints as `uint(pack_s8(v))`.
        case wgsl::BuiltinFamily::kPack:
            switch (*wgsl::AsPack(builtin->Fn())) {
                case wgsl::PackBuiltin::kPack4XI8:
                    pre = "uint(pack_s8(";
                    break;
                case wgsl::PackBuiltin::kPack4XU8:
                    pre = "uint(pack_u8(";
                    break;
                case wgsl::PackBuiltin::kPack4XI8Clamp:
                    pre = "uint(pack_clamp_s8(";
                    break;
                case wgsl::PackBuiltin::kPack2X16Float:
                case wgsl::PackBuiltin::kPack2X16Snorm:
                case wgsl::PackBuiltin::kPack2X16Unorm:
                case wgsl::PackBuiltin::kPack4X8Snorm:
                case wgsl::PackBuiltin::kPack4X8Unorm:
                case wgsl::PackBuiltin::kPack4XU8Clamp:
                    LUMO_UNIMPLEMENTED() << builtin->Name();
                    return false;
            }
            break;
        // Unpacking runs the other way: the u32 is first converted to the packed type that the
        // intrinsic takes, so `unpack4xU8(p)` prints as `unpack_u8u32(uint8_t4_packed(p))`.
        case wgsl::BuiltinFamily::kUnpack:
            switch (*wgsl::AsUnpack(builtin->Fn())) {
                case wgsl::UnpackBuiltin::kUnpack4XI8:
                    pre = "unpack_s8s32(int8_t4_packed(";
                    break;
                case wgsl::UnpackBuiltin::kUnpack4XU8:
                    pre = "unpack_u8u32(uint8_t4_packed(";
                    break;
                case wgsl::UnpackBuiltin::kUnpack2X16Float:
                case wgsl::UnpackBuiltin::kUnpack2X16Snorm:
                case wgsl::UnpackBuiltin::kUnpack2X16Unorm:
                case wgsl::UnpackBuiltin::kUnpack4X8Snorm:
                case wgsl::UnpackBuiltin::kUnpack4X8Unorm:
                    LUMO_UNIMPLEMENTED() << builtin->Name();
                    return false;
            }
            break;
        case wgsl::BuiltinFamily::kLogical:
        case wgsl::BuiltinFamily::kArray:
        case wgsl::BuiltinFamily::kBitcast:
        case wgsl::BuiltinFamily::kNumeric:
        case wgsl::BuiltinFamily::kTranscendental:
        case wgsl::BuiltinFamily::kBits:
        case wgsl::BuiltinFamily::kGeometric:
        case wgsl::BuiltinFamily::kDerivative:
        case wgsl::BuiltinFamily::kSynchronization:
        case wgsl::BuiltinFamily::kTexture:
        case wgsl::BuiltinFamily::kAtomic:
        case wgsl::BuiltinFamily::kSubgroup:
        case wgsl::BuiltinFamily::kSubgroupMatrix:
        case wgsl::BuiltinFamily::kInternal:
        case wgsl::BuiltinFamily::kNone:
            LUMO_UNIMPLEMENTED() << builtin->Name();
            return false;
    }
    out << pre;
    if (!EmitExpression(out, call->Arguments()[0]->Declaration())) {
        return false;
    }
    out << post;
    return true;
}

// A constant signed vector whose components are all equal is wrapped in its own type, as in
// `int2(...)`, so that the call it goes into sees a signed vector of the right width however the
// constant is printed. Other arguments are printed unchanged.
bool ASTPrinter::EmitTextureOrBufferArgument(StringStream& out, const ast::Expression* expr) {
    auto* sem = builder_.Sem().Get<sem::ValueExpression>(expr);
    // Both null tests are needed: the lookup may find no value expression, and an expression known
    // only at run time has no constant value. Either case falls to the plain print below.
    if (sem && sem->ConstantValue() && sem->ConstantValue()->Is<core::constant::Splat>() &&
        sem->Type()->UnwrapRef()->IsSignedIntegerVector()) {
        if (!EmitType(out, sem->Type()->UnwrapRef(), core::AddressSpace::kUndefined,
                      core::Access::kUndefined, "")) {
            return false;
        }
        out << "(";
        if (!EmitExpression(out, expr)) {
            return false;
        }
        out << ")";
        return true;
    }
    return EmitExpression(out, expr);
}

// A name is returned only where renaming is the whole translation, or where EmitBuiltinCall adds
// the casts around it. A `break` in an inner switch leads to the shared error at the end, which
// returns an empty name. The cases are spelled out without a default, so compiler switch warnings
// can point here when a builtin is added.
std::string ASTPrinter::HLSLNameOfBuiltin(const sem::BuiltinFn* builtin) {
    switch (wgsl::FamilyOf(builtin->Fn())) {
        case wgsl::BuiltinFamily::kLogical:
            switch (*wgsl::AsLogical(builtin->Fn())) {
                case wgsl::LogicalBuiltin::kAll:
                case wgsl::LogicalBuiltin::kAny:
                    return builtin->Name();
                case wgsl::LogicalBuiltin::kSelect:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kNumeric:
            switch (*wgsl::AsNumeric(builtin->Fn())) {
                case wgsl::NumericBuiltin::kAbs:
                case wgsl::NumericBuiltin::kCeil:
                case wgsl::NumericBuiltin::kClamp:
                case wgsl::NumericBuiltin::kFloor:
                // frexp and modf have names here, but EmitBuiltinCall sends them to a helper
                // before it asks for a name.
                case wgsl::NumericBuiltin::kFrexp:
                case wgsl::NumericBuiltin::kLdexp:
                case wgsl::NumericBuiltin::kMax:
                case wgsl::NumericBuiltin::kMin:
                case wgsl::NumericBuiltin::kModf:
                case wgsl::NumericBuiltin::kRound:
                case wgsl::NumericBuiltin::kSaturate:
                case wgsl::NumericBuiltin::kStep:
                    return builtin->Name();
                // HLSL's own fma takes doubles only, so the float form uses mad. WGSL allows the
                // product to be rounded before the addition, so a fused result is not required.
                case wgsl::NumericBuiltin::kFma:
                    return "mad";
                case wgsl::NumericBuiltin::kFract:
                    return "frac";
                case wgsl::NumericBuiltin::kMix:
                    return "lerp";
                case wgsl::NumericBuiltin::kSmoothstep:
                    return "smoothstep";
                // EmitBuiltinCall writes these three itself, so a lookup for one of them means
                // that its branch was bypassed.
                case wgsl::NumericBuiltin::kQuantizeToF16:
                case wgsl::NumericBuiltin::kSign:
                case wgsl::NumericBuiltin::kTrunc:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kTranscendental:
            switch (*wgsl::AsTranscendental(builtin->Fn())) {
                case wgsl::TranscendentalBuiltin::kAcos:
                case wgsl::TranscendentalBuiltin::kAsin:
                case wgsl::TranscendentalBuiltin::kAtan:
                case wgsl::TranscendentalBuiltin::kAtan2:
                case wgsl::TranscendentalBuiltin::kCos:
                case wgsl::TranscendentalBuiltin::kCosh:
                case wgsl::TranscendentalBuiltin::kExp:
                case wgsl::TranscendentalBuiltin::kExp2:
                case wgsl::TranscendentalBuiltin::kLog:
                case wgsl::TranscendentalBuiltin::kLog2:
                case wgsl::TranscendentalBuiltin::kPow:
                case wgsl::TranscendentalBuiltin::kSin:
                case wgsl::TranscendentalBuiltin::kSinh:
                case wgsl::TranscendentalBuiltin::kSqrt:
                case wgsl::TranscendentalBuiltin::kTan:
                case wgsl::TranscendentalBuiltin::kTanh:
                    return builtin->Name();
                case wgsl::TranscendentalBuiltin::kInverseSqrt:
                    return "rsqrt";
                // HLSL has no inverse hyperbolic intrinsics, so calls to those three must be
                // replaced before printing or they end in the error below. degrees and radians go
                // to a helper in EmitBuiltinCall.
                case wgsl::TranscendentalBuiltin::kAcosh:
                case wgsl::TranscendentalBuiltin::kAsinh:
                case wgsl::TranscendentalBuiltin::kAtanh:
                case wgsl::TranscendentalBuiltin::kDegrees:
                case wgsl::TranscendentalBuiltin::kRadians:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kBits:
            switch (*wgsl::AsBits(builtin->Fn())) {
                case wgsl::BitsBuiltin::kCountOneBits:
                    return "countbits";
                case wgsl::BitsBuiltin::kReverseBits:
                    return "reversebits";
                // A call to one of these that still exists at printing time is reported as an
                // unknown builtin, so it has to be rewritten in an earlier step.
                case wgsl::BitsBuiltin::kCountLeadingZeros:
                case wgsl::BitsBuiltin::kCountTrailingZeros:
                case wgsl::BitsBuiltin::kExtractBits:
                case wgsl::BitsBuiltin::kFirstLeadingBit:
                case wgsl::BitsBuiltin::kFirstTrailingBit:
                case wgsl::BitsBuiltin::kInsertBits:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kGeometric:
            switch (*wgsl::AsGeometric(builtin->Fn())) {
                case wgsl::GeometricBuiltin::kCross:
                case wgsl::GeometricBuiltin::kDeterminant:
                case wgsl::GeometricBuiltin::kDistance:
                case wgsl::GeometricBuiltin::kDot:
                case wgsl::GeometricBuiltin::kLength:
                case wgsl::GeometricBuiltin::kNormalize:
                case wgsl::GeometricBuiltin::kReflect:
                case wgsl::GeometricBuiltin::kRefract:
                case wgsl::GeometricBuiltin::kTranspose:
                    return builtin->Name();
                case wgsl::GeometricBuiltin::kFaceForward:
                    return "faceforward";
            }
            break;
        case wgsl::BuiltinFamily::kDerivative:
            switch (*wgsl::AsDerivative(builtin->Fn())) {
                case wgsl::DerivativeBuiltin::kDpdx:
                    return "ddx";
                case wgsl::DerivativeBuiltin::kDpdxCoarse:
                    return "ddx_coarse";
                case wgsl::DerivativeBuiltin::kDpdxFine:
                    return "ddx_fine";
                case wgsl::DerivativeBuiltin::kDpdy:
                    return "ddy";
                case wgsl::DerivativeBuiltin::kDpdyCoarse:
                    return "ddy_coarse";
                case wgsl::DerivativeBuiltin::kDpdyFine:
                    return "ddy_fine";
                // HLSL has a single fwidth, so the coarse and fine forms share its name, unlike
                // ddx and ddy, which keep theirs apart.
                case wgsl::DerivativeBuiltin::kFwidth:
                case wgsl::DerivativeBuiltin::kFwidthCoarse:
                case wgsl::DerivativeBuiltin::kFwidthFine:
                    return "fwidth";
            }
            break;
        case wgsl::BuiltinFamily::kSubgroup:
            switch (*wgsl::AsSubgroup(builtin->Fn())) {
                case wgsl::SubgroupBuiltin::kSubgroupBallot:
                    return "WaveActiveBallot";
                case wgsl::SubgroupBuiltin::kSubgroupElect:
                    return "WaveIsFirstLane";
                // WGSL separates a broadcast from a shuffle by its rules for the lane index, but
                // both read the value of one given lane, which is what WaveReadLaneAt does.
                case wgsl::SubgroupBuiltin::kSubgroupBroadcast:
                case wgsl::SubgroupBuiltin::kSubgroupShuffle:
                    return "WaveReadLaneAt";
                case wgsl::SubgroupBuiltin::kSubgroupBroadcastFirst:
                    return "WaveReadLaneFirst";
                case wgsl::SubgroupBuiltin::kSubgroupAdd:
                    return "WaveActiveSum";
                // WavePrefixSum and WavePrefixProduct leave out the calling lane, so they match
                // the exclusive scans directly; the inclusive ones need the extra term from
                // EmitSubgroupInclusiveCall.
                case wgsl::SubgroupBuiltin::kSubgroupExclusiveAdd:
                    return "WavePrefixSum";
                case wgsl::SubgroupBuiltin::kSubgroupMul:
                    return "WaveActiveProduct";
                case wgsl::SubgroupBuiltin::kSubgroupExclusiveMul:
                    return "WavePrefixProduct";
                // For signed arguments the name alone is not enough for these three bitwise
                // operations: EmitBuiltinCall wraps the call in asuint and asint.
                case wgsl::SubgroupBuiltin::kSubgroupAnd:
                    return "WaveActiveBitAnd";
                case wgsl::SubgroupBuiltin::kSubgroupOr:
                    return "WaveActiveBitOr";
                case wgsl::SubgroupBuiltin::kSubgroupXor:
                    return "WaveActiveBitXor";
                case wgsl::SubgroupBuiltin::kSubgroupMin:
                    return "WaveActiveMin";
                case wgsl::SubgroupBuiltin::kSubgroupMax:
                    return "WaveActiveMax";
                case wgsl::SubgroupBuiltin::kSubgroupAll:
                    return "WaveActiveAllTrue";
                case wgsl::SubgroupBuiltin::kSubgroupAny:
                    return "WaveActiveAnyTrue";
                case wgsl::SubgroupBuiltin::kQuadBroadcast:
                    return "QuadReadLaneAt";
                case wgsl::SubgroupBuiltin::kQuadSwapX:
                    return "QuadReadAcrossX";
                case wgsl::SubgroupBuiltin::kQuadSwapY:
                    return "QuadReadAcrossY";
                case wgsl::SubgroupBuiltin::kQuadSwapDiagonal:
                    return "QuadReadAcrossDiagonal";
                // These five need an expression around the intrinsic and are written by
                // EmitBuiltinCall before it looks up a name.
                case wgsl::SubgroupBuiltin::kSubgroupShuffleXor:
                case wgsl::SubgroupBuiltin::kSubgroupShuffleUp:
                case wgsl::SubgroupBuiltin::kSubgroupShuffleDown:
                case wgsl::SubgroupBuiltin::kSubgroupInclusiveAdd:
                case wgsl::SubgroupBuiltin::kSubgroupInclusiveMul:
                    break;
            }
            break;
        case wgsl::BuiltinFamily::kArray:
        case wgsl::BuiltinFamily::kBitcast:
        case wgsl::BuiltinFamily::kPackedDot:
        case wgsl::BuiltinFamily::kPack:
        case wgsl::BuiltinFamily::kUnpack:
        case wgsl::BuiltinFamily::kSynchronization:
        case wgsl::BuiltinFamily::kTexture:
        case wgsl::BuiltinFamily::kAtomic:
        case wgsl::BuiltinFamily::kSubgroupMatrix:
        case wgsl::BuiltinFamily::kInternal:
        case wgsl::BuiltinFamily::kNone:
            break;
    }
    // The error carries an empty Source, so it names the builtin but gives no position in the
    // shader. The empty name returned next is what makes EmitBuiltinCall fail.
    diagnostics_.AddError(Source{}) << "Unknown builtin method: " << builtin->Name();
    return "";
}

}  // namespace lumo::hlsl::writer
