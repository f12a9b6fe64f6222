// lumo::sem::BuiltinFn.

#include "lumo/lang/wgsl/sem/builtin_fn.h"

#include <cstring>
#include <utility>

// Implements the semantic node for a builtin function overload. Classification queries are
// forwarded to the wgsl helpers by function id, while the must-use and deprecated properties come
// from the flag word of the overload's table entry.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::BuiltinFn);

namespace lumo::sem {

namespace {

// These bit positions must agree with the flags in the overload table: bit 7 is 0x80 and bit 9 is
// 0x200.
constexpr uint32_t kFlagMustUse = 1u << 7;
constexpr uint32_t kFlagDeprecated = 1u << 9;

/// The overload entry's leading flag word; read through memcpy so that this model needs only the
/// entry's documented prefix, not the table's full definition.
uint32_t FlagsOf(const core::intrinsic::OverloadEntry* overload) {
    // Without an overload no flag is set, so the builtin is neither must-use nor deprecated.
    if (overload == nullptr) {
        return 0;
    }
    uint32_t flags = 0;
    std::memcpy(&flags, overload, sizeof(flags));
    return flags;
}

}  // namespace

// The must-use flag is read from the `overload` parameter because the base is initialized before
// `overload_`. It is fixed from then on.
BuiltinFn::BuiltinFn(wgsl::BuiltinFn type,
                     const core::type::Type* return_type,
                     VectorRef<Parameter*> parameters,
                     core::EvaluationStage eval_stage,
                     uint64_t supported_stages,
                     const core::intrinsic::OverloadEntry* overload)
    : Base(return_type, std::move(parameters), eval_stage, (FlagsOf(overload) & kFlagMustUse) != 0),
      fn_(type),
      supported_stages_(supported_stages),
      overload_(overload) {}

BuiltinFn::~BuiltinFn() = default;

const char* BuiltinFn::Name() const {
    return wgsl::BuiltinFnName(fn_);
}
bool BuiltinFn::IsDeprecated() const {
    // Reads the entry again on each call, so the overload must outlive this node.
    return (FlagsOf(overload_) & kFlagDeprecated) != 0;
}
bool BuiltinFn::IsTexture() const {
    return wgsl::IsTexture(fn_);
}
bool BuiltinFn::IsAtomic() const {
    return wgsl::IsAtomic(fn_);
}
bool BuiltinFn::IsBarrier() const {
    return wgsl::IsBarrier(fn_);
}
bool BuiltinFn::IsDataPacking() const {
    return wgsl::IsDataPacking(fn_);
}
bool BuiltinFn::IsDataUnpacking() const {
    return wgsl::IsDataUnpacking(fn_);
}
bool BuiltinFn::IsDerivative() const {
    return wgsl::IsDerivative(fn_);
}
bool BuiltinFn::IsPacked4x8IntegerBuiltin() const {
    return wgsl::IsPacked4x8IntegerBuiltin(fn_);
}
bool BuiltinFn::IsSubgroup() const {
    return wgsl::IsSubgroup(fn_);
}
bool BuiltinFn::IsSubgroupMatrix() const {
    return wgsl::IsSubgroupMatrix(fn_);
}
bool BuiltinFn::HasSideEffects() const {
    return wgsl::HasSideEffects(fn_);
}

// Tests the function id rather than the overload, so every overload of a builtin gives the same
// answer.
wgsl::LanguageFeature BuiltinFn::RequiredLanguageFeature() const {
    // Tested by id, as this one barrier needs a feature that the wider IsBarrier() group does not
    // get here.
    if (fn_ == wgsl::BuiltinFn::kTextureBarrier) {
        return wgsl::LanguageFeature::kReadonlyAndReadwriteStorageTextures;
    }
    if (IsPacked4x8IntegerBuiltin()) {
        return wgsl::LanguageFeature::kPacked4X8IntegerDotProduct;
    }
    // Stands for no language feature being required.
    return wgsl::LanguageFeature::kUndefined;
}

}  // namespace lumo::sem
