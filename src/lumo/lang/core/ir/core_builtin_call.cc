// Calls of core builtin functions.
#include "lumo/lang/core/ir/core_builtin_call.h"

#include <algorithm>
#include <iterator>

#include "lumo/lang/core/intrinsic/core_table.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Represents a call of a core builtin by one enumerator, from which the kind name and the memory
// accesses are derived. The accesses come from three lists searched in turn. The intrinsic table
// returned here is what the IR evaluator uses to look up the call's overload when it folds the
// call.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::CoreBuiltinCall);

namespace lumo::core::ir {

namespace {

using core::BuiltinFn;

// Lists rather than a switch: the enumeration is generated from the core definition file, and
// every builtin not named here touches no memory.

/// Derivatives, barriers, storing atomics, subgroup and quad operations: ordered against every
/// other memory access.
constexpr BuiltinFn kLoadsAndStores[] = {
    BuiltinFn::kDpdx,
    BuiltinFn::kDpdxCoarse,
    BuiltinFn::kDpdxFine,
    BuiltinFn::kDpdy,
    BuiltinFn::kDpdyCoarse,
    BuiltinFn::kDpdyFine,
    BuiltinFn::kFwidth,
    BuiltinFn::kFwidthCoarse,
    BuiltinFn::kFwidthFine,
    BuiltinFn::kStorageBarrier,
    BuiltinFn::kWorkgroupBarrier,
    BuiltinFn::kTextureBarrier,
    BuiltinFn::kAtomicStore,
    BuiltinFn::kAtomicAdd,
    BuiltinFn::kAtomicSub,
    BuiltinFn::kAtomicMax,
    BuiltinFn::kAtomicMin,
    BuiltinFn::kAtomicAnd,
    BuiltinFn::kAtomicOr,
    BuiltinFn::kAtomicXor,
    BuiltinFn::kAtomicExchange,
    BuiltinFn::kAtomicCompareExchangeWeak,
    BuiltinFn::kSubgroupBallot,
    BuiltinFn::kSubgroupElect,
    BuiltinFn::kSubgroupBroadcast,
    BuiltinFn::kSubgroupBroadcastFirst,
    BuiltinFn::kSubgroupShuffle,
    BuiltinFn::kSubgroupShuffleXor,
    BuiltinFn::kSubgroupShuffleUp,
    BuiltinFn::kSubgroupShuffleDown,
    BuiltinFn::kSubgroupAdd,
    BuiltinFn::kSubgroupInclusiveAdd,
    BuiltinFn::kSubgroupExclusiveAdd,
    BuiltinFn::kSubgroupMul,
    BuiltinFn::kSubgroupInclusiveMul,
    BuiltinFn::kSubgroupExclusiveMul,
    BuiltinFn::kSubgroupAnd,
    BuiltinFn::kSubgroupOr,
    BuiltinFn::kSubgroupXor,
    BuiltinFn::kSubgroupMin,
    BuiltinFn::kSubgroupMax,
    BuiltinFn::kSubgroupAll,
    BuiltinFn::kSubgroupAny,
    BuiltinFn::kQuadBroadcast,
    BuiltinFn::kQuadSwapX,
    BuiltinFn::kQuadSwapY,
    BuiltinFn::kQuadSwapDiagonal,
};

/// Texture reads, atomicLoad and subgroup-matrix loads.
constexpr BuiltinFn kLoads[] = {
    BuiltinFn::kTextureSample,
    BuiltinFn::kTextureSampleBias,
    BuiltinFn::kTextureSampleCompare,
    BuiltinFn::kTextureSampleCompareLevel,
    BuiltinFn::kTextureSampleGrad,
    BuiltinFn::kTextureSampleLevel,
    BuiltinFn::kTextureSampleBaseClampToEdge,
    BuiltinFn::kTextureLoad,
    BuiltinFn::kInputAttachmentLoad,
    BuiltinFn::kAtomicLoad,
    BuiltinFn::kSubgroupMatrixLoad,
};

/// textureStore and subgroup-matrix stores.
constexpr BuiltinFn kStores[] = {
    BuiltinFn::kTextureStore,
    BuiltinFn::kSubgroupMatrixStore,
};

// Takes the list by reference to an array, so its length N is deduced and the lists need no end
// marker. The search is linear.
template <size_t N>
bool Contains(const BuiltinFn (&list)[N], BuiltinFn fn) {
    return std::find(std::begin(list), std::end(list), fn) != std::end(list);
}

}  // namespace

CoreBuiltinCall::CoreBuiltinCall(ir::Id id,
                                 InstructionResult* result,
                                 core::BuiltinFn func,
                                 VectorRef<ir::Value*> args)
    : Base(id, result, args), func_(func) {
    // kNone names no builtin, so neither the kind name nor an overload lookup would have anything
    // to work with.
    LUMO_ASSERT(func != core::BuiltinFn::kNone);
}

CoreBuiltinCall::~CoreBuiltinCall() = default;

std::string CoreBuiltinCall::KindName() const {
    return core::ToString(func_);
}

CoreBuiltinCall* CoreBuiltinCall::Clone(CloneContext& ctx) {
    // The result is cloned first because the new instruction takes it at creation. The arguments
    // are remapped, not cloned: they belong to other instructions or are shared.
    auto* new_result = ctx.Clone(Result());
    auto* copy = ctx.ir.CreateInstruction<CoreBuiltinCall>(new_result, func_, ctx.Remap(Args()));
    // The creation call above has no place for template parameters, so they are carried over in a
    // separate step; without it the copy would lose them.
    CopyTemplateParamsTo(copy);
    return copy;
}

// The first list that holds the function decides. A new builtin that touches memory has to be
// added to one of the lists: otherwise it falls through to the empty result, and passes that ask
// for accesses would see it as free to move or drop.
Accesses CoreBuiltinCall::MemoryAccesses() const {
    if (Contains(kLoadsAndStores, func_)) {
        return Accesses(Accesses::kLoad | Accesses::kStore);
    }
    if (Contains(kLoads, func_)) {
        return Accesses::kLoad;
    }
    if (Contains(kStores, func_)) {
        return Accesses::kStore;
    }
    return {};
}

const core::intrinsic::TableData& CoreBuiltinCall::IntrinsicTable() const {
    return core::intrinsic::dialect::kData;
}

}  // namespace lumo::core::ir
