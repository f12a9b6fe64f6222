// Unpacking the chain of extension structures hung off an extensible API structure, and the
// checks that let a caller demand a shape of it.
//
// Code never walks a chain itself: it turns the root into an Unpacked<T> with ValidateAndUnpack
// (refuses structures T does not accept, and duplicates) or Unpack (collects what T accepts and
// skips the rest; for descriptors read again after validation), then asks the record with Get.
// Both are generated per root type from the API description (ChainUtils_autogen.h).
#ifndef VELT_NATIVE_CHAINUTILS_H_
#define VELT_NATIVE_CHAINUTILS_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

// Generated for every extensible root: kName, kIsOutput, the tuple Extensions of accepted
// chained structures in presence-bit order, and their sTypes kSTypes.
template <typename Root>
struct ChainTraits;

// Generated for every chained structure: its sType kValue.
template <typename Chained>
struct STypeOf;

namespace detail {

template <typename T, typename Tuple>
struct TupleIndex;
template <typename T, typename... Rest>
struct TupleIndex<T, std::tuple<T, Rest...>> {
    static constexpr size_t kValue = 0;
};
template <typename T, typename First, typename... Rest>
struct TupleIndex<T, std::tuple<First, Rest...>> {
    static constexpr size_t kValue = 1 + TupleIndex<T, std::tuple<Rest...>>::kValue;
};

}  // namespace detail

// The unpacked view of one extensible structure: the root, one pointer per accepted chained
// structure (null when absent) and the presence set (bit i for the i-th accepted type). It owns
// nothing and is valid while the application's structures are. Output roots (AdapterInfo,
// Limits, ...) hand out writable pointers.
template <typename Root>
class Unpacked {
  public:
    using Traits = ChainTraits<Root>;
    static constexpr size_t kCount = std::tuple_size_v<typename Traits::Extensions>;
    using RootPointer = std::conditional_t<Traits::kIsOutput, Root*, const Root*>;
    template <typename Ext>
    using ExtensionPointer = std::conditional_t<Traits::kIsOutput, Ext*, const Ext*>;
    using PresenceSet = std::bitset<kCount>;

    // The sTypes of the present structures, in bit order.
    struct PresentSTypes {
        std::array<wgpu::SType, kCount> types{};
        size_t count = 0;
    };

    Unpacked() = default;
    Unpacked(RootPointer root,
             const std::array<WGPUChainedStruct*, kCount>& chained,
             uint64_t presence)
        : mRoot(root), mChained(chained), mPresence(presence) {}

    RootPointer operator->() const { return mRoot; }
    RootPointer GetRoot() const { return mRoot; }

    // The chained structure of type Ext, or null; Ext must be one T accepts.
    template <typename Ext>
    ExtensionPointer<Ext> Get() const {
        constexpr size_t index = detail::TupleIndex<Ext, typename Traits::Extensions>::kValue;
        // Every chained structure starts with its WGPUChainedStruct, so the two addresses are
        // the same object's.
        return reinterpret_cast<ExtensionPointer<Ext>>(mChained[index]);
    }

    const PresenceSet& GetPresenceSet() const { return mPresence; }
    bool Empty() const { return mPresence.none(); }

    PresentSTypes GetPresentSTypes() const {
        PresentSTypes present;
        for (size_t i = 0; i < kCount; ++i) {
            if (mPresence[i]) {
                present.types[present.count++] = Traits::kSTypes[i];
            }
        }
        return present;
    }

  private:
    RootPointer mRoot = nullptr;
    std::array<WGPUChainedStruct*, kCount> mChained{};
    PresenceSet mPresence;
};

// A branch of ValidateBranches: the root structure that selects it and the extensions allowed
// beside it.
template <typename RootExtension, typename... AllowedExtensions>
struct Branch {};

namespace detail {

// The walks behind the generated entry points. `slots` and the presence bits are indexed like
// `accepted`. Errors name the function "ValidateAndUnpack".
MaybeError ValidateAndUnpackChain(WGPUChainedStruct* first,
                                  const char* rootName,
                                  const wgpu::SType* accepted,
                                  size_t acceptedCount,
                                  WGPUChainedStruct** slots,
                                  uint64_t* presence);
void UnpackChain(WGPUChainedStruct* first,
                 const wgpu::SType* accepted,
                 size_t acceptedCount,
                 WGPUChainedStruct** slots,
                 uint64_t* presence);

template <typename Root>
ResultOrError<Unpacked<Root>> ValidateAndUnpackRoot(typename Unpacked<Root>::RootPointer root) {
    using Traits = ChainTraits<Root>;
    std::array<WGPUChainedStruct*, Unpacked<Root>::kCount> slots{};
    uint64_t presence = 0;
    if (root != nullptr) {
        MaybeError walked =
            ValidateAndUnpackChain(root->nextInChain, Traits::kName, Traits::kSTypes.data(),
                                   Traits::kSTypes.size(), slots.data(), &presence);
        if (walked.IsError()) {
            return walked.AcquireError();
        }
    }
    return Unpacked<Root>(root, slots, presence);
}

template <typename Root>
Unpacked<Root> UnpackRoot(typename Unpacked<Root>::RootPointer root) {
    using Traits = ChainTraits<Root>;
    std::array<WGPUChainedStruct*, Unpacked<Root>::kCount> slots{};
    uint64_t presence = 0;
    if (root != nullptr) {
        UnpackChain(root->nextInChain, Traits::kSTypes.data(), Traits::kSTypes.size(), slots.data(),
                    &presence);
    }
    return Unpacked<Root>(root, slots, presence);
}

struct BranchSpec {
    wgpu::SType root;
    const wgpu::SType* allowed;
    size_t allowedCount;
};

template <typename B>
struct BranchTraits;
template <typename RootExtension, typename... AllowedExtensions>
struct BranchTraits<Branch<RootExtension, AllowedExtensions...>> {
    static constexpr wgpu::SType kRoot = STypeOf<RootExtension>::kValue;
    static constexpr std::array<wgpu::SType, sizeof...(AllowedExtensions)> kAllowed = {
        STypeOf<AllowedExtensions>::kValue...};
};

ResultOrError<wgpu::SType> ValidateBranchesImpl(const BranchSpec* branches,
                                                size_t branchCount,
                                                const wgpu::SType* present,
                                                size_t presentCount);
MaybeError ValidateExtensionSubsetImpl(const wgpu::SType* allowed,
                                       size_t allowedCount,
                                       const wgpu::SType* present,
                                       size_t presentCount);
MaybeError ValidateNoExtensionsImpl(const wgpu::SType* present, size_t presentCount);

}  // namespace detail

// Demands that the chain is one of `Branches`, tried in order: a branch matches when its root
// extension is present and every present extension is that root or one of its allowed ones.
// Returns the matched root's sType, else a validation error listing every branch and the
// found set.
template <typename... Branches, typename Root>
ResultOrError<wgpu::SType> ValidateBranches(const Unpacked<Root>& unpacked) {
    static_assert(sizeof...(Branches) > 0, "ValidateBranches needs at least one branch");
    const detail::BranchSpec branches[] = {{detail::BranchTraits<Branches>::kRoot,
                                            detail::BranchTraits<Branches>::kAllowed.data(),
                                            detail::BranchTraits<Branches>::kAllowed.size()}...};
    const auto present = unpacked.GetPresentSTypes();
    return detail::ValidateBranchesImpl(branches, sizeof...(Branches), present.types.data(),
                                        present.count);
}

// Demands that every present extension is one of `Allowed`.
template <typename... Allowed, typename Root>
MaybeError ValidateExtensionSubset(const Unpacked<Root>& unpacked) {
    static constexpr std::array<wgpu::SType, sizeof...(Allowed)> kAllowed = {
        STypeOf<Allowed>::kValue...};
    const auto present = unpacked.GetPresentSTypes();
    return detail::ValidateExtensionSubsetImpl(kAllowed.data(), kAllowed.size(),
                                               present.types.data(), present.count);
}

// Demands that no extension is present.
template <typename Root>
MaybeError ValidateNoExtensions(const Unpacked<Root>& unpacked) {
    const auto present = unpacked.GetPresentSTypes();
    return detail::ValidateNoExtensionsImpl(present.types.data(), present.count);
}

}  // namespace velt::native

#include "velt/native/ChainUtils_autogen.h"

#endif  // VELT_NATIVE_CHAINUTILS_H_
