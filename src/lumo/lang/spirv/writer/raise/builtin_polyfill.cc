// spirv.BuiltinPolyfill: the call rules that have nothing to do with images are first, the
// texture retyping and the image rules follow.
#include "lumo/lang/spirv/writer/raise/builtin_polyfill.h"

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/spirv/ir/builtin_call.h"
#include "lumo/lang/spirv/ir/image_from_texture.h"
#include "lumo/lang/spirv/ir/literal_operand.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/lang/spirv/type/sampled_image.h"
#include "lumo/lang/spirv/writer/raise/module_has_type.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::writer::raise {

namespace {

using core::ir::Value;
using CoreFn = core::BuiltinFn;
using SpirvCall = spirv::ir::BuiltinCall;

// SPIR-V image operand bits.
constexpr uint32_t kBias = 0x1;
constexpr uint32_t kLod = 0x2;
constexpr uint32_t kGrad = 0x4;
constexpr uint32_t kConstOffset = 0x8;
constexpr uint32_t kSample = 0x40;
// Unlike the bits above, this one announces no operand: it only changes the mask.
constexpr uint32_t kNonPrivateTexel = 0x400;

// SPIR-V scopes.
constexpr uint32_t kScopeDevice = 1;
// Scopes reach SPIR-V as ids of constants, so they are passed through U32() and not through
// Literal().
constexpr uint32_t kScopeWorkgroup = 2;

// The SPIR-V memory access bit NonPrivatePointer, for cooperative matrix loads and stores.
constexpr uint32_t kNonPrivatePointer = 0x20;

/// The optional operands of one image call; null when absent.
struct ImageOperands {
    Value* bias = nullptr;
    Value* lod = nullptr;
    // The two gradients come as a pair: AppendImageOperands() tests only ddx and then pushes both,
    // so ddy must be set whenever ddx is.
    Value* ddx = nullptr;
    Value* ddy = nullptr;
    Value* offset = nullptr;
    Value* sample = nullptr;
};

/// Reads a call's arguments in order; reading past the last yields null, which is how optional
/// arguments are found absent.
class ArgReader {
  public:
    explicit ArgReader(core::ir::CoreBuiltinCall* call) : args_(call->Args()) {}
    Value* Next() {
        // The position advances even past the end, so a run of Next() calls for absent trailing
        // arguments keeps giving null.
        Value* v = next_ < args_.Length() ? args_[next_] : nullptr;
        next_++;
        return v;
    }
    // Makes the next Next() return the same argument again. It must follow a Next(), since the
    // position is unsigned and starts at 0.
    void StepBack() { next_--; }

  private:
    Slice<Value*> args_;
    size_t next_ = 0;
};

// For operands that must be known while the module is rewritten, such as a struct member index; a
// value that is no constant fails the assertion.
uint32_t ConstantU32(Value* value) {
    auto* c = value->As<core::ir::Constant>();
    LUMO_ASSERT(c);
    return c->Value()->ValueAs<uint32_t>();
}

struct BuiltinPolyfillState {
    // The first two members are filled in this order by the braces in BuiltinPolyfill(). The
    // builder and the type manager are initialized from `ir`, so they have to stay declared after
    // it.
    core::ir::Module& ir;
    bool use_vulkan_memory_model;
    core::ir::Builder b{ir};
    core::type::Manager& ty{ir.Types()};

    // Works in three steps: parameters get image types, one walk retypes the other texture values
    // and fills the worklist, and then the rules run. The rules look up texture operands through
    // ImageOf(), which asserts an image type, so no rule may run before the retyping is complete.
    void Process() {
        // Only a texture, a binding array of textures or a pointer to either is retyped, and
        // none of them exists without the texture type itself.
        const bool has_textures = ModuleHasType<core::type::Texture>(ir);
        if (has_textures) {
            // Parameters are no instructions, so the walk below would not reach them.
            for (core::ir::Function* fn : ir.functions) {
                for (core::ir::FunctionParam* param : fn->Params()) {
                    if (auto* image = ImageTypeOf(param->Type())) {
                        param->SetType(image);
                    }
                }
            }
        }

        // One walk retypes results and collects the calls, all before the first rewrite, so
        // that every rule sees image types on its texture operands.
        struct Work {
            core::ir::CoreBuiltinCall* call;
            Rule rule;
        };
        // Rewriting waits until the walk is over because rules add and destroy instructions. Core
        // calls that a rule adds itself, such as the scalar quantizeToF16 calls of
        // QuantizeToF16Vec(), are not in the list and need no rule.
        Vector<Work, 4> worklist;
        auto collect = [&](core::ir::Instruction* inst) {
            if (auto* call = inst->As<core::ir::CoreBuiltinCall>()) {
                if (Rule rule = RuleFor(call); rule.apply != nullptr) {
                    worklist.Push(Work{call, rule});
                }
            }
        };
        if (has_textures) {
            // A texture is no constructible type: no call returns one and no block parameter or
            // construct holds one, so only these classes can give a texture, a binding array of
            // them or a pointer to either (a parameter is retyped above).
            for (core::ir::Instruction* inst :
                 ir.InstructionsOf<core::ir::Var, core::ir::Load, core::ir::Access,
                                   core::ir::Let, core::ir::CoreBuiltinCall>()) {
                // A core builtin call is only collected; its result never needs retyping, as no
                // call returns a texture.
                if (inst->Is<core::ir::CoreBuiltinCall>()) {
                    collect(inst);
                } else {
                    RetypeTexture(inst->Result());
                }
            }
        } else {
            for (core::ir::Instruction* inst : ir.InstructionsOf<core::ir::CoreBuiltinCall>()) {
                collect(inst);
            }
        }

        // Each rule builds its instructions right before the call; the last one takes over the
        // call's result, so the call's users need no change.
        for (const Work& work : worklist) {
            // A rule reads the arguments when it runs, not when the call was collected. If an
            // argument came from a call already rewritten, it is still the same result object, now
            // produced by the replacement instruction.
            b.InsertBefore(work.call, [&] { (this->*work.rule.apply)(work.call); });
            // The calls of the in-place rules must survive, since their results were not handed to
            // another instruction. Stores are destroyed with their own void result, which their
            // rules do not take over.
            if (work.rule.replaces_call) {
                work.call->Destroy();
            }
        }
    }

    /// @returns the image type of a texture, or the binding array of the image type of a binding
    /// array of textures; null for any other type.
    const core::type::Type* ImageTypeOf(const core::type::Type* type) {
        // A plain texture maps directly, and a binding array is rebuilt around the mapped element
        // with its count unchanged. Pointers are not looked through here: RetypeTexture() unwraps
        // them first and puts them back afterwards.
        if (auto* tex = type->As<core::type::Texture>()) {
            return spirv::ir::ImageFromTexture(ty, tex);
        }
        if (auto* array = type->As<core::type::BindingArray>()) {
            if (auto* tex = array->ElemType()->As<core::type::Texture>()) {
                return ty.Get<core::type::BindingArray>(spirv::ir::ImageFromTexture(ty, tex),
                                                        array->Count());
            }
        }
        return nullptr;
    }

    // Changes the type of the result in place, so its users see the image type without being
    // touched. Results that have nothing to do with textures are left alone.
    void RetypeTexture(core::ir::InstructionResult* result) {
        const core::type::Type* image = ImageTypeOf(result->Type()->UnwrapPtr());
        if (image == nullptr) {
            return;
        }
        // ImageTypeOf() was given the unwrapped type, so a pointer has to be rebuilt around the
        // image, with the address space and access mode of the old pointer.
        if (auto* ptr = result->Type()->As<core::type::Pointer>()) {
            result->SetType(ty.ptr(ptr->AddressSpace(), image, ptr->Access()));
        } else {
            result->SetType(image);
        }
    }

    /// The rule that rewrites one call, and whether the rule replaces the call (the broadcast
    /// and shuffle rules only change an argument and leave the call in place).
    struct Rule {
        // A pointer to member, so that RuleFor() can be static and choose a rule without any
        // state; Process() applies it to this object. Null means that the call is not put on the
        // worklist.
        void (BuiltinPolyfillState::*apply)(core::ir::CoreBuiltinCall*) = nullptr;
        // A rule that leaves this true must have moved the call's result to a new instruction if
        // the result can have users, because Process() destroys the call afterwards.
        bool replaces_call = true;
    };

    /// @returns the rule of @p call; no rule (a null `apply`) for calls that stay as they are.
    static Rule RuleFor(core::ir::CoreBuiltinCall* call) {
        // Every builtin without a rule (textureSampleBaseClampToEdge, the other subgroup and quad
        // builtins, ...) has the same form in SPIR-V.
        switch (core::FamilyOf(call->Func())) {
            case core::BuiltinFamily::kLogical:
                switch (*core::AsLogical(call->Func())) {
                    case core::LogicalBuiltin::kSelect:
                        return {&BuiltinPolyfillState::Select};
                    case core::LogicalBuiltin::kAll:
                    case core::LogicalBuiltin::kAny:
                        return {};
                }
                break;
            case core::BuiltinFamily::kArray:
                // The only decision of this family: every call in it goes to the one rule, without
                // a look at the function.
                return {&BuiltinPolyfillState::ArrayLength};
            case core::BuiltinFamily::kNumeric:
                switch (*core::AsNumeric(call->Func())) {
                    case core::NumericBuiltin::kQuantizeToF16:
                        // The scalar form is printed as it is.
                        if (call->Result()->Type()->Is<core::type::Vector>()) {
                            return {&BuiltinPolyfillState::QuantizeToF16Vec};
                        }
                        return {};
                    case core::NumericBuiltin::kAbs:
                    case core::NumericBuiltin::kCeil:
                    case core::NumericBuiltin::kClamp:
                    case core::NumericBuiltin::kFloor:
                    case core::NumericBuiltin::kFma:
                    case core::NumericBuiltin::kFract:
                    case core::NumericBuiltin::kFrexp:
                    case core::NumericBuiltin::kLdexp:
                    case core::NumericBuiltin::kMax:
                    case core::NumericBuiltin::kMin:
                    case core::NumericBuiltin::kMix:
                    case core::NumericBuiltin::kModf:
                    case core::NumericBuiltin::kRound:
                    case core::NumericBuiltin::kSaturate:
                    case core::NumericBuiltin::kSign:
                    case core::NumericBuiltin::kSmoothstep:
                    case core::NumericBuiltin::kStep:
                    case core::NumericBuiltin::kTrunc:
                        return {};
                }
                break;
            case core::BuiltinFamily::kGeometric:
                switch (*core::AsGeometric(call->Func())) {
                    case core::GeometricBuiltin::kDot:
                        return {&BuiltinPolyfillState::Dot};
                    case core::GeometricBuiltin::kCross:
                    case core::GeometricBuiltin::kDeterminant:
                    case core::GeometricBuiltin::kDistance:
                    case core::GeometricBuiltin::kFaceForward:
                    case core::GeometricBuiltin::kLength:
                    case core::GeometricBuiltin::kNormalize:
                    case core::GeometricBuiltin::kReflect:
                    case core::GeometricBuiltin::kRefract:
                    case core::GeometricBuiltin::kTranspose:
                        return {};
                }
                break;
            case core::BuiltinFamily::kPackedDot:
                // Signed and unsigned forms share one rule, which tells them apart by the
                // function.
                return {&BuiltinPolyfillState::DotPacked4x8};
            case core::BuiltinFamily::kTexture:
                switch (*core::AsTexture(call->Func())) {
                    case core::TextureBuiltin::kTextureDimensions:
                        return {&BuiltinPolyfillState::TextureDimensions};
                    case core::TextureBuiltin::kTextureNumLayers:
                        return {&BuiltinPolyfillState::TextureNumLayers};
                    case core::TextureBuiltin::kTextureNumLevels:
                    case core::TextureBuiltin::kTextureNumSamples:
                        // Both queries take just the texture and return one number, so a single
                        // rule serves them.
                        return {&BuiltinPolyfillState::ImageQuery};
                    case core::TextureBuiltin::kTextureLoad:
                        return {&BuiltinPolyfillState::TextureLoad};
                    case core::TextureBuiltin::kTextureStore:
                        return {&BuiltinPolyfillState::TextureStore};
                    case core::TextureBuiltin::kTextureSample:
                    case core::TextureBuiltin::kTextureSampleBias:
                    case core::TextureBuiltin::kTextureSampleCompare:
                    case core::TextureBuiltin::kTextureSampleCompareLevel:
                    case core::TextureBuiltin::kTextureSampleGrad:
                    case core::TextureBuiltin::kTextureSampleLevel:
                        return {&BuiltinPolyfillState::TextureSample};
                    case core::TextureBuiltin::kTextureGather:
                    case core::TextureBuiltin::kTextureGatherCompare:
                        return {&BuiltinPolyfillState::TextureGather};
                    case core::TextureBuiltin::kInputAttachmentLoad:
                        return {&BuiltinPolyfillState::InputAttachmentLoad};
                    case core::TextureBuiltin::kTextureSampleBaseClampToEdge:
                        return {};
                }
                break;
            case core::BuiltinFamily::kAtomic:
                return {&BuiltinPolyfillState::Atomic};
            case core::BuiltinFamily::kSubgroup:
                switch (*core::AsSubgroup(call->Func())) {
                    case core::SubgroupBuiltin::kSubgroupBroadcast:
                    case core::SubgroupBuiltin::kQuadBroadcast:
                        // The call itself is kept and only its id argument may be replaced, so
                        // destroying it would lose the result.
                        return {&BuiltinPolyfillState::Broadcast, /*replaces_call=*/false};
                    case core::SubgroupBuiltin::kSubgroupShuffle:
                        return {&BuiltinPolyfillState::SubgroupShuffle, /*replaces_call=*/false};
                    case core::SubgroupBuiltin::kSubgroupBallot:
                    case core::SubgroupBuiltin::kSubgroupElect:
                    case core::SubgroupBuiltin::kSubgroupBroadcastFirst:
                    case core::SubgroupBuiltin::kSubgroupShuffleXor:
                    case core::SubgroupBuiltin::kSubgroupShuffleUp:
                    case core::SubgroupBuiltin::kSubgroupShuffleDown:
                    case core::SubgroupBuiltin::kSubgroupAdd:
                    case core::SubgroupBuiltin::kSubgroupInclusiveAdd:
                    case core::SubgroupBuiltin::kSubgroupExclusiveAdd:
                    case core::SubgroupBuiltin::kSubgroupMul:
                    case core::SubgroupBuiltin::kSubgroupInclusiveMul:
                    case core::SubgroupBuiltin::kSubgroupExclusiveMul:
                    case core::SubgroupBuiltin::kSubgroupAnd:
                    case core::SubgroupBuiltin::kSubgroupOr:
                    case core::SubgroupBuiltin::kSubgroupXor:
                    case core::SubgroupBuiltin::kSubgroupMin:
                    case core::SubgroupBuiltin::kSubgroupMax:
                    case core::SubgroupBuiltin::kSubgroupAll:
                    case core::SubgroupBuiltin::kSubgroupAny:
                    case core::SubgroupBuiltin::kQuadSwapX:
                    case core::SubgroupBuiltin::kQuadSwapY:
                    case core::SubgroupBuiltin::kQuadSwapDiagonal:
                        return {};
                }
                break;
            case core::BuiltinFamily::kSubgroupMatrix:
                switch (*core::AsSubgroupMatrix(call->Func())) {
                    case core::SubgroupMatrixBuiltin::kSubgroupMatrixLoad:
                        return {&BuiltinPolyfillState::SubgroupMatrixLoad};
                    case core::SubgroupMatrixBuiltin::kSubgroupMatrixStore:
                        return {&BuiltinPolyfillState::SubgroupMatrixStore};
                    case core::SubgroupMatrixBuiltin::kSubgroupMatrixMultiply:
                    case core::SubgroupMatrixBuiltin::kSubgroupMatrixMultiplyAccumulate:
                        return {&BuiltinPolyfillState::SubgroupMatrixMultiply};
                }
                break;
            case core::BuiltinFamily::kTranscendental:
            case core::BuiltinFamily::kBits:
            case core::BuiltinFamily::kPack:
            case core::BuiltinFamily::kUnpack:
            case core::BuiltinFamily::kDerivative:
            case core::BuiltinFamily::kSynchronization:
            case core::BuiltinFamily::kNone:
                // Every other builtin (textureSampleBaseClampToEdge, the other subgroup and quad
                // builtins, ...) has the same form in SPIR-V.
                break;
        }
        return {};
    }

    /// A new literal operand of @p value; every call makes a new object over the interned
    /// constant.
    spirv::ir::LiteralOperand* Literal(uint32_t value) {
        // For operands that SPIR-V encodes as a number inside the instruction: masks, a member
        // index, the packed vector format. Operands that SPIR-V takes as the id of a constant,
        // such as scopes, memory semantics, matrix layouts and levels, use U32() instead.
        return ir.CreateValue<spirv::ir::LiteralOperand>(ir.constant_values.Get(core::u32(value)));
    }

    core::ir::Constant* U32(uint32_t value) { return b.Constant(core::u32(value)); }

    // SPIR-V's OpArrayLength wants the pointer to the struct and the literal index of its runtime
    // array member, while the core call has a pointer to the array itself. The rule therefore
    // walks back to the access that made the pointer. For an array that is member 2 of a struct
    // `s`, access(s, 2) becomes kArrayLength(s, literal 2).
    void ArrayLength(core::ir::CoreBuiltinCall* call) {
        Value* ptr = call->Args()[0];
        core::ir::Access* access = nullptr;
        // A let only names the pointer, so any chain of them is followed to its origin. The first
        // instruction that is no let ends the walk; if it is no access, or the pointer is no
        // instruction result at all, `access` is null and the assertion below fails.
        while (auto* res = ptr->As<core::ir::InstructionResult>()) {
            if (auto* let = res->Instruction()->As<core::ir::Let>()) {
                ptr = let->Value();
                continue;
            }
            access = res->Instruction()->As<core::ir::Access>();
            break;
        }
        LUMO_ASSERT(access);
        // One index into a struct means that the array is a direct member. With more indices the
        // accessed object would not be the struct that directly holds the array.
        LUMO_ASSERT(access->Indices().Length() == 1u);
        LUMO_ASSERT(access->Object()->Type()->UnwrapPtr()->Is<core::type::Struct>());
        // Struct members are selected by constants, so the index can become a literal.
        const uint32_t member = ConstantU32(access->Indices()[0]);
        b.Call<SpirvCall>(call->DetachResult(), BuiltinFn::kArrayLength, access->Object(),
                          Literal(member));
    }

    // Puts scope and memory semantics between the pointer and the remaining arguments, the operand
    // order of SPIR-V atomics. Compare-exchange is built separately, as it has two semantics
    // operands, another argument order and a struct as its result.
    void Atomic(core::ir::CoreBuiltinCall* call) {
        auto args = call->Args();
        Value* ptr = args[0];
        core::ir::Constant* scope = nullptr;
        // The scope follows from where the atomic lives: workgroup memory is shared by one
        // workgroup only, storage memory more widely. Atomics in any other address space are not
        // expected here.
        switch (ptr->Type()->As<core::type::Pointer>()->AddressSpace()) {
            case core::AddressSpace::kStorage:
                scope = U32(kScopeDevice);
                break;
            case core::AddressSpace::kWorkgroup:
                scope = U32(kScopeWorkgroup);
                break;
            case core::AddressSpace::kUndefined:
            case core::AddressSpace::kIn:
            case core::AddressSpace::kOut:
            case core::AddressSpace::kFunction:
            case core::AddressSpace::kHandle:
            case core::AddressSpace::kPixelLocal:
            case core::AddressSpace::kPrivate:
            case core::AddressSpace::kPushConstant:
            case core::AddressSpace::kUniform:
                LUMO_UNREACHABLE() << "unhandled atomic address space";
        }
        // Relaxed: WGSL atomics carry no ordering of their own.
        core::ir::Constant* semantics = U32(0);

        // The SPIR-V instruction returns only the old value, while the core result is a struct of
        // the old value and a flag. The flag is rebuilt by comparing: with comparator 5, an old
        // value of 5 gives {5, true} and an old value of 7 gives {7, false}.
        if (call->Func() == CoreFn::kAtomicCompareExchangeWeak) {
            Value* cmp = args[1];
            Value* value = args[2];
            // SPIR-V takes the new value before the comparator.
            auto* old = b.Call<SpirvCall>(value->Type(), BuiltinFn::kAtomicCompareExchange, ptr,
                                          scope, semantics, semantics, value, cmp);
            auto* exchanged =
                b.Binary(core::BinaryOp::kEqual, ty.Get<core::type::Bool>(), old, cmp);
            b.Construct(call->DetachResult(), old, exchanged);
            return;
        }

        // Only min and max depend on this, having separate signed and unsigned instructions. The
        // other operations use one instruction for both.
        const bool is_signed = call->Result()->Type()->IsSignedIntegerScalar();
        BuiltinFn fn = BuiltinFn::kNone;
        switch (core::FamilyOf(call->Func())) {
            case core::BuiltinFamily::kAtomic:
                switch (*core::AsAtomic(call->Func())) {
                    case core::AtomicBuiltin::kAtomicLoad:
                        fn = BuiltinFn::kAtomicLoad;
                        break;
                    case core::AtomicBuiltin::kAtomicStore:
                        fn = BuiltinFn::kAtomicStore;
                        break;
                    case core::AtomicBuiltin::kAtomicAdd:
                        fn = BuiltinFn::kAtomicIAdd;
                        break;
                    case core::AtomicBuiltin::kAtomicSub:
                        fn = BuiltinFn::kAtomicISub;
                        break;
                    case core::AtomicBuiltin::kAtomicMax:
                        fn = is_signed ? BuiltinFn::kAtomicSMax : BuiltinFn::kAtomicUMax;
                        break;
                    case core::AtomicBuiltin::kAtomicMin:
                        fn = is_signed ? BuiltinFn::kAtomicSMin : BuiltinFn::kAtomicUMin;
                        break;
                    case core::AtomicBuiltin::kAtomicAnd:
                        fn = BuiltinFn::kAtomicAnd;
                        break;
                    case core::AtomicBuiltin::kAtomicOr:
                        fn = BuiltinFn::kAtomicOr;
                        break;
                    case core::AtomicBuiltin::kAtomicXor:
                        fn = BuiltinFn::kAtomicXor;
                        break;
                    case core::AtomicBuiltin::kAtomicExchange:
                        fn = BuiltinFn::kAtomicExchange;
                        break;
                    // Handled by the early return above, so this case is never reached.
                    case core::AtomicBuiltin::kAtomicCompareExchangeWeak:
                        LUMO_UNREACHABLE() << "unhandled atomic builtin";
                }
                break;
            case core::BuiltinFamily::kLogical:
            case core::BuiltinFamily::kArray:
            case core::BuiltinFamily::kNumeric:
            case core::BuiltinFamily::kTranscendental:
            case core::BuiltinFamily::kBits:
            case core::BuiltinFamily::kGeometric:
            case core::BuiltinFamily::kPackedDot:
            case core::BuiltinFamily::kPack:
            case core::BuiltinFamily::kUnpack:
            case core::BuiltinFamily::kDerivative:
            case core::BuiltinFamily::kSynchronization:
            case core::BuiltinFamily::kTexture:
            case core::BuiltinFamily::kSubgroup:
            case core::BuiltinFamily::kSubgroupMatrix:
            case core::BuiltinFamily::kNone:
                LUMO_UNREACHABLE() << "unhandled atomic builtin";
        }
        auto* atomic = b.Call<SpirvCall>(call->DetachResult(), fn, ptr, scope, semantics);
        // Starts at 1 because the pointer was already passed. For atomicAdd(p, v) in workgroup
        // memory the operands become p, 2, 0, v; a load has only the pointer, and nothing is
        // appended.
        for (size_t i = 1; i < args.Length(); i++) {
            atomic->AppendArg(args[i]);
        }
    }

    // A float dot product maps to one instruction. An integer one is expanded into a multiply per
    // component and a running sum, whose last addition takes over the call's result.
    void Dot(core::ir::CoreBuiltinCall* call) {
        const core::type::Type* result_type = call->Result()->Type();
        if (!result_type->IsIntegerScalar()) {
            b.Call<SpirvCall>(call->DetachResult(), BuiltinFn::kDot, call->Args());
            return;
        }
        // SPIR-V's OpDot takes floats only; integer dot products are written out.
        Value* lhs = call->Args()[0];
        Value* rhs = call->Args()[1];
        const uint32_t n = lhs->Type()->As<core::type::Vector>()->Width();
        Value* sum = nullptr;
        // For (1, 2, 3) and (4, 5, 6) the sum goes 4, 14, 32: the first product starts it, so no
        // zero constant is needed.
        for (uint32_t i = 0; i < n; i++) {
            auto* l = b.Access(result_type, lhs, U32(i));
            auto* r = b.Access(result_type, rhs, U32(i));
            Value* product = b.Binary(core::BinaryOp::kMultiply, result_type, l, r)->Result();
            if (i == 0) {
                sum = product;
            } else {
                core::ir::Builder::ResultOrType out = result_type;
                // Only the last addition may take the call's result; the earlier ones get new
                // results of the same type. A vector has at least two components, so the last step
                // is always an addition and the result is always taken over.
                if (i + 1 == n) {
                    out = call->DetachResult();
                }
                sum = b.Binary(core::BinaryOp::kAdd, out, sum, product)->Result();
            }
        }
    }

    void DotPacked4x8(core::ir::CoreBuiltinCall* call) {
        // The signedness is in the instruction and not in the operands: both forms get their
        // packed arguments unchanged.
        const BuiltinFn fn =
            call->Func() == CoreFn::kDot4I8Packed ? BuiltinFn::kSDot : BuiltinFn::kUDot;
        // Literal 0: the packed vector format 4x8 bit.
        b.Call<SpirvCall>(call->DetachResult(), fn, call->Args()[0], call->Args()[1], Literal(0));
    }

    // Splits the vector into scalar calls and rebuilds it from their results. The scalar calls are
    // core builtins again, in the form that RuleFor() leaves as it is.
    void QuantizeToF16Vec(core::ir::CoreBuiltinCall* call) {
        auto* vec = call->Result()->Type()->As<core::type::Vector>();
        LUMO_ASSERT(vec);
        Value* v = call->Args()[0];
        Vector<Value*, 4> elements;
        for (uint32_t i = 0; i < vec->Width(); i++) {
            auto* el = b.Access(vec->Type(), v, U32(i));
            elements.Push(b.Call(vec->Type(), CoreFn::kQuantizeToF16, el)->Result());
        }
        b.Construct(call->DetachResult(), std::move(elements));
    }

    // The core call has the false value first and the condition last; SPIR-V's OpSelect takes the
    // condition, then the true value, then the false value. So select(f, t, cond) becomes
    // kSelect(cond, t, f).
    void Select(core::ir::CoreBuiltinCall* call) {
        Value* f = call->Args()[0];
        Value* t = call->Args()[1];
        Value* cond = call->Args()[2];
        if (auto* vec = call->Result()->Type()->As<core::type::Vector>()) {
            // A single bool choosing between whole vectors is repeated once per component: for a
            // vec3 result, `cond` becomes vec3(cond, cond, cond). Scalar results and conditions
            // that are already vectors pass unchanged.
            if (cond->Type()->Is<core::type::Bool>()) {
                Vector<Value*, 4> copies;
                for (uint32_t i = 0; i < vec->Width(); i++) {
                    copies.Push(cond);
                }
                cond =
                    b.Construct(ty.vec(ty.Get<core::type::Bool>(), vec->Width()), std::move(copies))
                        ->Result();
            }
        }
        b.Call<SpirvCall>(call->DetachResult(), BuiltinFn::kSelect, cond, t, f);
    }

    // Only a signed id needs work. It has to be a constant, so an unsigned constant of the same
    // number takes its place and no conversion instruction is built, which would make the operand
    // a computed value.
    void Broadcast(core::ir::CoreBuiltinCall* call) {
        LUMO_ASSERT(call->Args().Length() == 2);
        Value* id = call->Args()[1];
        LUMO_ASSERT(id->Is<core::ir::Constant>());
        if (!id->Type()->IsSignedIntegerScalar()) {
            return;
        }
        // SPIR-V asks for an unsigned id.
        const int64_t n = id->As<core::ir::Constant>()->Value()->ValueAs<int64_t>();
        // FirstArgumentIndex() turns a position among the arguments into one among all operands of
        // the call; the 1 is the id, after the value at 0.
        call->SetOperand(call->FirstArgumentIndex() + 1, U32(static_cast<uint32_t>(n)));
    }

    // Unlike the id of a broadcast, this one may be computed at run time, so it is converted by an
    // instruction in front of the call.
    void SubgroupShuffle(core::ir::CoreBuiltinCall* call) {
        LUMO_ASSERT(call->Args().Length() == 2);
        Value* id = call->Args()[1];
        if (!id->Type()->IsSignedIntegerScalar()) {
            return;
        }
        // A bitcast keeps all 32 bits, so every id that is not negative keeps its number.
        auto* cast = b.Bitcast(ty.Get<core::type::U32>(), id);
        call->SetOperand(call->FirstArgumentIndex() + 1, cast->Result());
    }

    /// The pointer to element @p offset of the array behind @p ptr, and the layout constant of
    /// the column-major flag @p col_major.
    std::pair<Value*, Value*> MatrixElementAndLayout(Value* ptr, Value* offset, Value* col_major) {
        // Shared by the matrix load and store. The core builtins pass a pointer to a whole array
        // plus an element offset, while the SPIR-V instructions start from a pointer to one
        // element.
        auto* ptr_type = ptr->Type()->As<core::type::Pointer>();
        auto* arr = ptr_type->StoreType()->As<core::type::Array>();
        LUMO_ASSERT(arr);
        // The element pointer keeps the address space and access mode of the array pointer.
        auto* elem_ptr = ty.ptr(ptr_type->AddressSpace(), arr->ElemType(), ptr_type->Access());
        Value* element = b.Access(elem_ptr, ptr, offset)->Result();
        // The flag must be a constant, because the layout is chosen here and emitted as a
        // constant.
        auto* flag = col_major->As<core::ir::Constant>();
        LUMO_ASSERT(flag);
        // Cooperative matrix layouts: 0 row major, 1 column major.
        return {element, U32(flag->Value()->ValueAs<bool>() ? 1 : 0)};
    }

    void SubgroupMatrixLoad(core::ir::CoreBuiltinCall* call) {
        auto args = call->Args();
        // The core arguments are pointer, offset, column-major flag and stride. The first three
        // turn into element pointer and layout, and the stride passes through.
        auto [element, layout] = MatrixElementAndLayout(args[0], args[1], args[2]);
        const core::type::Type* matrix = call->Result()->Type();
        auto* load = b.Call<SpirvCall>(call->DetachResult(), BuiltinFn::kCooperativeMatrixLoad,
                                       element, layout, args[3], Literal(kNonPrivatePointer));
        // The matrix type is also given as an explicit template parameter of the call, besides
        // being the type of its result.
        load->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{matrix});
    }

    void SubgroupMatrixStore(core::ir::CoreBuiltinCall* call) {
        auto args = call->Args();
        // The stored value is argument 2 here, which moves the column-major flag to 3 and the
        // stride to 4, one further than in the load. In the SPIR-V call the value comes before the
        // layout.
        auto [element, layout] = MatrixElementAndLayout(args[0], args[1], args[3]);
        b.Call<SpirvCall>(ty.Get<core::type::Void>(), BuiltinFn::kCooperativeMatrixStore, element,
                          args[2], layout, args[4], Literal(kNonPrivatePointer));
    }

    // Looks at the component type of the matrix; float components count as not signed.
    static bool HasSignedElements(const core::type::Type* matrix) {
        return matrix->As<core::type::SubgroupMatrix>()->Type()->IsSignedIntegerScalar();
    }

    // Both core builtins become the one multiply-add instruction, A * B + C. A plain multiply gets
    // a zero accumulator for C.
    void SubgroupMatrixMultiply(core::ir::CoreBuiltinCall* call) {
        auto args = call->Args();
        Value* left = args[0];
        Value* right = args[1];
        Value* acc = nullptr;
        const core::type::Type* result_type = call->Result()->Type();
        if (call->Func() == CoreFn::kSubgroupMatrixMultiply) {
            // Constructing without arguments gives a zero matrix. It has the result type, so
            // adding it changes nothing and its signedness is that of the result.
            acc = b.Construct(result_type)->Result();
        } else {
            acc = args[2];
        }
        // Cooperative matrix operands: A and B signed (0x1 | 0x2) follow the left operand;
        // C and result signed (0x4 | 0x8) follow the accumulator, or the result without one.
        uint32_t mask = 0;
        if (HasSignedElements(left->Type())) {
            mask |= 0x1 | 0x2;
        }
        // With signed operands and a signed accumulator the mask is 0xF; with unsigned operands
        // and a signed accumulator it is 0xC. Unsigned and float matrices add no bits, so a
        // product of float matrices has mask 0.
        if (HasSignedElements(acc->Type())) {
            mask |= 0x4 | 0x8;
        }
        b.Call<SpirvCall>(call->DetachResult(), BuiltinFn::kCooperativeMatrixMulAdd, left, right,
                          acc, Literal(mask));
    }

    // Images.

    const spirv::type::Image* ImageOf(Value* texture) {
        // The assertion holds only because Process() retypes every texture value before the first
        // rule runs.
        auto* image = texture->Type()->As<spirv::type::Image>();
        LUMO_ASSERT(image);
        return image;
    }

    static bool IsArrayed(const spirv::type::Image* image) {
        return image->GetArrayed() == spirv::type::Arrayed::kArrayed;
    }
    static bool IsMultisampled(const spirv::type::Image* image) {
        return image->GetMultisampled() == spirv::type::Multisampled::kMultisampled;
    }
    static bool IsDepth(const spirv::type::Image* image) {
        return image->GetDepth() == spirv::type::Depth::kDepth;
    }
    // QueriesWithLod() and AppendImageOperands() use a declared texel format as the mark of a
    // storage image.
    static bool HasTexelFormat(const spirv::type::Image* image) {
        return image->GetTexelFormat() != core::TexelFormat::kUndefined;
    }

    /// @returns @p coords extended by the array index @p index, converted to the coordinates'
    /// element type when it differs.
    Value* AppendArrayIndex(Value* coords, Value* index) {
        // SPIR-V has no separate operand for the layer: it is the last component of the
        // coordinates. With vec2<f32> coordinates (0.5, 0.25) and the i32 index 3, the result is
        // the vec3<f32> (0.5, 0.25, 3.0).
        auto* vec = coords->Type()->As<core::type::Vector>();
        const core::type::Type* elem = vec->Type();
        // All components of a vector share one type. Sampling has float coordinates and an integer
        // index, so it needs the conversion; a load with matching integer types does not.
        if (index->Type() != elem) {
            index = b.Convert(elem, index)->Result();
        }
        return b.Construct(ty.vec(elem, vec->Width() + 1), coords, index)->Result();
    }

    /// Appends the image-operands mask literal to @p args, then the operands it announces in
    /// increasing bit order.
    void AppendImageOperands(const ImageOperands& ops,
                             Vector<Value*, 8>& args,
                             core::ir::CoreBuiltinCall* call,
                             bool requires_float_lod) {
        // The mask stands before its operands but is known only after them, so its slot is
        // reserved now and filled at the end. The slot is kept as an index, which stays right if
        // the vector grows. For gradients with an offset, the arguments added are 0xC, ddx, ddy,
        // offset.
        const size_t mask_index = args.Length();
        args.Push(nullptr);
        uint32_t mask = 0;
        // Only loads and stores are tested, and in both of them the texture is argument 0, which
        // the lookup below relies on. Read-only and write-only storage images and sampled textures
        // keep the bit clear.
        if (use_vulkan_memory_model &&
            (call->Func() == CoreFn::kTextureLoad || call->Func() == CoreFn::kTextureStore)) {
            const spirv::type::Image* image = ImageOf(call->Args()[0]);
            if (HasTexelFormat(image) && image->GetAccess() == core::Access::kReadWrite) {
                mask = kNonPrivateTexel;
            }
        }
        // The order of these blocks is part of the encoding: SPIR-V matches operands to mask bits
        // from the lowest bit up, so moving a block would attach values to the wrong bits.
        if (ops.bias) {
            args.Push(ops.bias);
            mask |= kBias;
        }
        if (ops.lod) {
            Value* lod = ops.lod;
            // Sampling with an explicit level takes a float, yet the core call may pass an
            // integer: level 2 becomes 2.0. Fetches take an integer level, and so their caller
            // passes false.
            if (requires_float_lod && lod->Type()->IsIntegerScalar()) {
                lod = b.Convert(ty.Get<core::type::F32>(), lod)->Result();
            }
            args.Push(lod);
            mask |= kLod;
        }
        if (ops.ddx) {
            args.Push(ops.ddx);
            args.Push(ops.ddy);
            mask |= kGrad;
        }
        if (ops.offset) {
            args.Push(ops.offset);
            mask |= kConstOffset;
        }
        if (ops.sample) {
            args.Push(ops.sample);
            mask |= kSample;
        }
        // The mask is written even when no operand is present, as a literal 0, so the argument
        // layout is the same for every call.
        args[mask_index] = Literal(mask);
    }

    // Joins the separate texture and sampler into the single operand that sample and gather
    // instructions take. A new one is built for each call, right before its use, since SPIR-V
    // requires an OpSampledImage to be consumed in the block that made it.
    Value* SampledImage(Value* texture, Value* sampler) {
        const spirv::type::Image* image = ImageOf(texture);
        auto* si = b.Call<SpirvCall>(ty.Get<spirv::type::SampledImage>(image),
                                     BuiltinFn::kSampledImage, texture, sampler);
        si->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{image});
        return si->Result();
    }

    // Serves all sampling builtins. Texture, sampler, coordinates and the layer of an arrayed
    // image are read first in a common order; then each builtin reads its own arguments, which
    // must happen in the order of its signature because the reader only moves forward.
    void TextureSample(core::ir::CoreBuiltinCall* call) {
        ArgReader reader(call);
        Value* texture = reader.Next();
        Value* sampler = reader.Next();
        Value* coords = reader.Next();
        const spirv::type::Image* image = ImageOf(texture);
        Value* sampled_image = SampledImage(texture, sampler);
        // The index may be read only for arrayed images: for the others the next argument is
        // already a bias, level, reference or offset.
        if (IsArrayed(image)) {
            if (Value* index = reader.Next()) {
                coords = AppendArrayIndex(coords, index);
            }
        }

        ImageOperands ops;
        // Stays null for sampling without comparison; below, it decides both the argument list and
        // the shape of the result.
        Value* dref = nullptr;
        BuiltinFn fn = BuiltinFn::kNone;
        switch (core::FamilyOf(call->Func())) {
            case core::BuiltinFamily::kTexture:
                switch (*core::AsTexture(call->Func())) {
                    case core::TextureBuiltin::kTextureSample:
                        // The offset is optional and comes last in each of these signatures, so
                        // the reader gives null when the call has none.
                        ops.offset = reader.Next();
                        fn = BuiltinFn::kImageSampleImplicitLod;
                        break;
                    case core::TextureBuiltin::kTextureSampleBias:
                        ops.bias = reader.Next();
                        ops.offset = reader.Next();
                        fn = BuiltinFn::kImageSampleImplicitLod;
                        break;
                    case core::TextureBuiltin::kTextureSampleCompare:
                        dref = reader.Next();
                        ops.offset = reader.Next();
                        fn = BuiltinFn::kImageSampleDrefImplicitLod;
                        break;
                    case core::TextureBuiltin::kTextureSampleCompareLevel:
                        dref = reader.Next();
                        // This builtin has no level argument and samples level 0, which the
                        // explicit form of the instruction has to be told.
                        ops.lod = b.Constant(core::f32(0));
                        ops.offset = reader.Next();
                        fn = BuiltinFn::kImageSampleDrefExplicitLod;
                        break;
                    case core::TextureBuiltin::kTextureSampleGrad:
                        ops.ddx = reader.Next();
                        ops.ddy = reader.Next();
                        ops.offset = reader.Next();
                        // Gradients count as explicit level of detail in SPIR-V, so this uses the
                        // same instruction as an explicit level; the mask tells the two apart.
                        fn = BuiltinFn::kImageSampleExplicitLod;
                        break;
                    case core::TextureBuiltin::kTextureSampleLevel:
                        ops.lod = reader.Next();
                        ops.offset = reader.Next();
                        fn = BuiltinFn::kImageSampleExplicitLod;
                        break;
                    case core::TextureBuiltin::kTextureDimensions:
                    case core::TextureBuiltin::kTextureGather:
                    case core::TextureBuiltin::kTextureGatherCompare:
                    case core::TextureBuiltin::kTextureNumLayers:
                    case core::TextureBuiltin::kTextureNumLevels:
                    case core::TextureBuiltin::kTextureNumSamples:
                    case core::TextureBuiltin::kTextureSampleBaseClampToEdge:
                    case core::TextureBuiltin::kTextureStore:
                    case core::TextureBuiltin::kTextureLoad:
                    case core::TextureBuiltin::kInputAttachmentLoad:
                        LUMO_UNREACHABLE() << "unhandled texture sample builtin";
                }
                break;
            case core::BuiltinFamily::kLogical:
            case core::BuiltinFamily::kArray:
            case core::BuiltinFamily::kNumeric:
            case core::BuiltinFamily::kTranscendental:
            case core::BuiltinFamily::kBits:
            case core::BuiltinFamily::kGeometric:
            case core::BuiltinFamily::kPackedDot:
            case core::BuiltinFamily::kPack:
            case core::BuiltinFamily::kUnpack:
            case core::BuiltinFamily::kDerivative:
            case core::BuiltinFamily::kSynchronization:
            case core::BuiltinFamily::kAtomic:
            case core::BuiltinFamily::kSubgroup:
            case core::BuiltinFamily::kSubgroupMatrix:
            case core::BuiltinFamily::kNone:
                LUMO_UNREACHABLE() << "unhandled texture sample builtin";
        }

        Vector<Value*, 8> args{sampled_image, coords};
        // The reference value is a fixed operand and comes before the mask, so it has to be pushed
        // before AppendImageOperands() runs.
        if (dref) {
            args.Push(dref);
        }
        AppendImageOperands(ops, args, call, /*requires_float_lod=*/true);

        const core::type::Type* f32 = ty.Get<core::type::F32>();
        core::ir::InstructionResult* result = call->DetachResult();
        // A comparison returns a single number, even though its image is a depth image, so it must
        // be tested before IsDepth().
        if (dref) {
            b.Call<SpirvCall>(result, fn, std::move(args));
        } else if (IsDepth(image)) {
            // Sampling a depth image without comparison gives a vec4; the core result is its
            // first element.
            auto* sample = b.Call<SpirvCall>(ty.vec4(f32), fn, std::move(args));
            // The access takes over the call's result, while the sample gets a new vec4 result of
            // its own.
            b.Access(result, sample, U32(0));
        } else {
            b.Call<SpirvCall>(result, fn, std::move(args));
        }
    }

    void TextureGather(core::ir::CoreBuiltinCall* call) {
        ArgReader reader(call);
        Value* component = reader.Next();
        // The forms are told apart by the type of the first argument: an integer is the component
        // to gather, anything else is the texture.
        if (!component->Type()->IsIntegerScalar()) {
            // The depth forms have no component: the first argument is the texture.
            component = U32(0);
            // The value just read was the texture, which the next read has to return again.
            reader.StepBack();
        }
        Value* texture = reader.Next();
        Value* sampler = reader.Next();
        Value* coords = reader.Next();
        const spirv::type::Image* image = ImageOf(texture);
        Value* sampled_image = SampledImage(texture, sampler);
        if (IsArrayed(image)) {
            if (Value* index = reader.Next()) {
                coords = AppendArrayIndex(coords, index);
            }
        }
        BuiltinFn fn = BuiltinFn::kNone;
        // Both gather instructions have the same shape and differ in the operand after the
        // coordinates: the component for a plain gather, the depth reference for a comparing one.
        Value* third = nullptr;
        switch (core::FamilyOf(call->Func())) {
            case core::BuiltinFamily::kTexture:
                switch (*core::AsTexture(call->Func())) {
                    case core::TextureBuiltin::kTextureGather:
                        fn = BuiltinFn::kImageGather;
                        third = component;
                        break;
                    case core::TextureBuiltin::kTextureGatherCompare:
                        fn = BuiltinFn::kImageDrefGather;
                        // Read only now because the reference follows the array index in the
                        // signature, and the offset follows the reference.
                        third = reader.Next();
                        break;
                    case core::TextureBuiltin::kTextureDimensions:
                    case core::TextureBuiltin::kTextureNumLayers:
                    case core::TextureBuiltin::kTextureNumLevels:
                    case core::TextureBuiltin::kTextureNumSamples:
                    case core::TextureBuiltin::kTextureSample:
                    case core::TextureBuiltin::kTextureSampleBias:
                    case core::TextureBuiltin::kTextureSampleCompare:
                    case core::TextureBuiltin::kTextureSampleCompareLevel:
                    case core::TextureBuiltin::kTextureSampleGrad:
                    case core::TextureBuiltin::kTextureSampleLevel:
                    case core::TextureBuiltin::kTextureSampleBaseClampToEdge:
                    case core::TextureBuiltin::kTextureStore:
                    case core::TextureBuiltin::kTextureLoad:
                    case core::TextureBuiltin::kInputAttachmentLoad:
                        LUMO_UNIMPLEMENTED() << "unhandled texture gather builtin";
                }
                break;
            case core::BuiltinFamily::kLogical:
            case core::BuiltinFamily::kArray:
            case core::BuiltinFamily::kNumeric:
            case core::BuiltinFamily::kTranscendental:
            case core::BuiltinFamily::kBits:
            case core::BuiltinFamily::kGeometric:
            case core::BuiltinFamily::kPackedDot:
            case core::BuiltinFamily::kPack:
            case core::BuiltinFamily::kUnpack:
            case core::BuiltinFamily::kDerivative:
            case core::BuiltinFamily::kSynchronization:
            case core::BuiltinFamily::kAtomic:
            case core::BuiltinFamily::kSubgroup:
            case core::BuiltinFamily::kSubgroupMatrix:
            case core::BuiltinFamily::kNone:
                LUMO_UNIMPLEMENTED() << "unhandled texture gather builtin";
        }
        ImageOperands ops;
        ops.offset = reader.Next();
        Vector<Value*, 8> args{sampled_image, coords, third};
        // A gather has no level, so the float conversion does not matter here.
        AppendImageOperands(ops, args, call, /*requires_float_lod=*/false);
        b.Call<SpirvCall>(call->DetachResult(), fn, std::move(args));
    }

    // Covers sampled, multisampled, depth and storage textures: the image type decides how the
    // argument after the coordinates is read, which instruction is used and whether one element
    // has to be taken out of the result.
    void TextureLoad(core::ir::CoreBuiltinCall* call) {
        ArgReader reader(call);
        Value* texture = reader.Next();
        Value* coords = reader.Next();
        const spirv::type::Image* image = ImageOf(texture);
        if (IsArrayed(image)) {
            if (Value* index = reader.Next()) {
                coords = AppendArrayIndex(coords, index);
            }
        }
        Vector<Value*, 8> args{texture, coords};
        ImageOperands ops;
        // The same position holds a sample index for a multisampled image and a level for the
        // others. A storage texture has neither, so the reader gives null and no level is
        // announced.
        if (IsMultisampled(image)) {
            ops.sample = reader.Next();
        } else {
            ops.lod = reader.Next();
        }
        AppendImageOperands(ops, args, call, /*requires_float_lod=*/false);
        // SPIR-V fetches only from images made for use with a sampler; storage images are read
        // with the other instruction.
        const BuiltinFn fn = image->GetSampled() == spirv::type::Sampled::kSamplingCompatible
                                 ? BuiltinFn::kImageFetch
                                 : BuiltinFn::kImageRead;
        // Read before DetachResult(), which takes the result away from the call.
        const core::type::Type* result_type = call->Result()->Type();
        core::ir::InstructionResult* result = call->DetachResult();
        if (result_type->Is<core::type::Vector>()) {
            b.Call<SpirvCall>(result, fn, std::move(args));
        } else {
            // A depth texture's texel: the fetch gives a vec4, the core result its first element.
            auto* fetch = b.Call<SpirvCall>(ty.vec4(result_type), fn, std::move(args));
            b.Access(result, fetch, U32(0));
        }
    }

    void TextureStore(core::ir::CoreBuiltinCall* call) {
        ArgReader reader(call);
        Value* texture = reader.Next();
        Value* coords = reader.Next();
        // The index stands between coordinates and value in the core call, so it has to be read
        // before the value.
        if (IsArrayed(ImageOf(texture))) {
            if (Value* index = reader.Next()) {
                coords = AppendArrayIndex(coords, index);
            }
        }
        Value* value = reader.Next();
        Vector<Value*, 8> args{texture, coords, value};
        // No optional operands are passed, so the mask is either 0 or, for a read-write storage
        // image under the Vulkan memory model, 0x400.
        AppendImageOperands(ImageOperands{}, args, call, /*requires_float_lod=*/false);
        // A write returns nothing, so it gets a void result of its own and the result of the core
        // call is not detached.
        b.Call<SpirvCall>(ty.Get<core::type::Void>(), BuiltinFn::kImageWrite, std::move(args));
    }

    /// True for the images whose size query takes a level: single-sampled images that are not
    /// storage images.
    static bool QueriesWithLod(const spirv::type::Image* image) {
        // SPIR-V has two size queries, and which one is valid depends on the image. Asking for a
        // level on a multisampled or storage image would be invalid, as would leaving it out for a
        // sampled one.
        return !IsMultisampled(image) && !HasTexelFormat(image);
    }

    void TextureDimensions(core::ir::CoreBuiltinCall* call) {
        ArgReader reader(call);
        Value* texture = reader.Next();
        const spirv::type::Image* image = ImageOf(texture);
        Vector<Value*, 8> args{texture};
        BuiltinFn fn = BuiltinFn::kImageQuerySize;
        if (QueriesWithLod(image)) {
            Value* level = reader.Next();
            // The level is an optional argument of the core call, but the instruction needs one,
            // so an absent level becomes 0.
            args.Push(level ? level : U32(0));
            fn = BuiltinFn::kImageQuerySizeLod;
        }
        const core::type::Type* result_type = call->Result()->Type();
        core::ir::InstructionResult* result = call->DetachResult();
        // For a 2D array of 64 by 32 texels with 6 layers, the query gives (64, 32, 6) and the
        // swizzle keeps (64, 32).
        if (IsArrayed(image)) {
            // The query also returns the layer count, which the core result leaves out.
            auto* vec = result_type->As<core::type::Vector>();
            auto* query =
                b.Call<SpirvCall>(ty.vec(vec->Type(), vec->Width() + 1), fn, std::move(args));
            b.Swizzle(result, query, {0u, 1u});
        } else {
            b.Call<SpirvCall>(result, fn, std::move(args));
        }
    }

    // SPIR-V has no query for the layers alone. They are the last component of the size of an
    // arrayed image, so the rule asks for the size as a vec3 and takes element 2.
    void TextureNumLayers(core::ir::CoreBuiltinCall* call) {
        Value* texture = call->Args()[0];
        Vector<Value*, 8> args{texture};
        BuiltinFn fn = BuiltinFn::kImageQuerySize;
        if (QueriesWithLod(ImageOf(texture))) {
            // The number of layers is the same at every level, so level 0 serves.
            args.Push(U32(0));
            fn = BuiltinFn::kImageQuerySizeLod;
        }
        auto* query = b.Call<SpirvCall>(ty.vec3(ty.Get<core::type::U32>()), fn, std::move(args));
        b.Access(call->DetachResult(), query, U32(2));
    }

    // RuleFor() sends only the level count and the sample count here, so whatever is not the first
    // must be the second.
    void ImageQuery(core::ir::CoreBuiltinCall* call) {
        const BuiltinFn fn = call->Func() == CoreFn::kTextureNumLevels
                                 ? BuiltinFn::kImageQueryLevels
                                 : BuiltinFn::kImageQuerySamples;
        // Kept before the result is detached, since it is needed once more as the explicit
        // template parameter.
        const core::type::Type* result_type = call->Result()->Type();
        auto* query = b.Call<SpirvCall>(call->DetachResult(), fn, call->Args()[0]);
        query->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{result_type});
    }

    void InputAttachmentLoad(core::ir::CoreBuiltinCall* call) {
        LUMO_ASSERT(call->Args().Length() == 1);
        const core::type::Type* result_type = call->Result()->Type();
        LUMO_ASSERT(result_type->Is<core::type::Vector>());
        // A subpass-data image is read at the fragment's own position: coordinates (0, 0).
        const core::type::Type* vec2i = ty.vec2(ty.Get<core::type::I32>());
        const core::constant::Value* zero = ir.constant_values.Get(core::i32(0));
        auto* coords = b.Constant(ir.constant_values.Composite(
            vec2i, Vector<const core::constant::Value*, 2>{zero, zero}));
        // The result is already a vector, so the read can take it over directly, without picking
        // an element. No image operands are passed.
        b.Call<SpirvCall>(call->DetachResult(), BuiltinFn::kImageRead, call->Args()[0], coords);
    }
};

}  // namespace

Result<SuccessType> BuiltinPolyfill(core::ir::Module& ir, bool use_vulkan_memory_model) {
    // The module is checked before anything changes, so on failure the caller gets the error with
    // the module as it was. Empty capabilities mean that the pass asks for no extra allowances
    // from the validator.
    auto valid =
        core::ir::ValidateBeforePass(ir, "spirv.BuiltinPolyfill", core::ir::Capabilities{});
    if (valid != Success) {
        return valid;
    }
    // The state lives for this one run only; the outcome is the module, changed in place.
    BuiltinPolyfillState{ir, use_vulkan_memory_model}.Process();
    return Success;
}

}  // namespace lumo::spirv::writer::raise
