// The chain walks and the shape checks behind ChainUtils.h, with their messages.
#include "velt/native/ChainUtils.h"

#include <string>

#include "velt/native/Error.h"
#include "velt/native/Formatter.h"

namespace velt::native {

namespace detail {

namespace {

// The slot of `sType` among the accepted ones, or -1.
int FindAccepted(wgpu::SType sType, const wgpu::SType* accepted, size_t acceptedCount) {
    // The index found here serves as both the slot number and the presence bit, so `accepted` must
    // keep the same order as the root's extension list.
    for (size_t i = 0; i < acceptedCount; ++i) {
        if (accepted[i] == sType) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool Contains(const wgpu::SType* types, size_t count, wgpu::SType sType) {
    return FindAccepted(sType, types, count) >= 0;
}

// "( A, B,  )": every type followed by ", ", between "( " and " )".
std::string FoundSetText(const wgpu::SType* present, size_t presentCount) {
    // The closing text brings its own space, so one type A gives "( A,  )" and an empty set gives
    // "(  )".
    std::string text = "( ";
    for (size_t i = 0; i < presentCount; ++i) {
        absl::StrAppendFormat(&text, "%s, ", present[i]);
    }
    text += " )";
    return text;
}

// Puts the separator before every type but the first: A and B give "A, B", and no types give an
// empty string.
std::string JoinedTypes(const wgpu::SType* types, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        absl::StrAppendFormat(&text, "%s%s", i == 0 ? "" : ", ", types[i]);
    }
    return text;
}

// The checks report under fixed function names rather than the helpers' own.
std::unique_ptr<ErrorData> MakeChainError(std::string message, const char* function, int line) {
    // The file is always this one, while the line is passed in by the caller, so an error points
    // at the check that raised it and not at this helper.
    return ErrorData::Create(InternalErrorType::Validation, std::move(message), __FILE__, function,
                             line);
}

}  // namespace

// The caller passes `acceptedCount` null slots and a zero presence, because a slot that is already
// set counts as a duplicate. Presence has 64 bits, so slots must stay below 64. On an error the
// slots filled so far stay filled, and ValidateAndUnpackRoot drops them. A null `first` succeeds
// with nothing set.
MaybeError ValidateAndUnpackChain(WGPUChainedStruct* first,
                                  const char* rootName,
                                  const wgpu::SType* accepted,
                                  size_t acceptedCount,
                                  WGPUChainedStruct** slots,
                                  uint64_t* presence) {
    // Every structure either fills an empty slot or ends the walk with an error, so the walk
    // ends even on a chain that loops back on itself.
    for (WGPUChainedStruct* chain = first; chain != nullptr; chain = chain->next) {
        const wgpu::SType sType = static_cast<wgpu::SType>(chain->sType);
        const int slot = FindAccepted(sType, accepted, acceptedCount);
        // With accepted types A and B, the chain B, A fills slot 1 and then slot 0, and presence
        // goes from 0b10 to 0b11. The order of the chain does not matter.
        if (slot >= 0 && slots[slot] == nullptr) {
            slots[slot] = chain;
            *presence |= uint64_t{1} << slot;
            continue;
        }
        // An accepted type gets this far only when its slot is already taken, so this is a second
        // structure of that type, or the same one reached again through a loop.
        if (slot >= 0) {
            return MakeChainError(
                detail::FormatOrFallback("Duplicate chained struct of type %s found on %s chain.",
                                         sType, rootName),
                "ValidateAndUnpack", __LINE__);
        }
        // The test-only structure stands for a structure of the type it carries, so that tests
        // can inject sTypes that no real structure has.
        wgpu::SType reported = sType;
        // The cast is valid only because the sType has just identified the structure. The carried
        // value is used for the message alone and is never looked up among the accepted types.
        if (sType == wgpu::SType::VeltInjectedInvalidSType) {
            reported = static_cast<wgpu::SType>(
                reinterpret_cast<const WGPUVeltInjectedInvalidSType*>(chain)->invalidSType);
        }
        return MakeChainError(
            detail::FormatOrFallback("Unexpected chained struct of type %s found on %s chain.",
                                     reported, rootName),
            "ValidateAndUnpack", __LINE__);
    }
    return {};
}

void UnpackChain(WGPUChainedStruct* first,
                 const wgpu::SType* accepted,
                 size_t acceptedCount,
                 WGPUChainedStruct** slots,
                 uint64_t* presence) {
    // Only a null `next` ends this walk, so the chain must not loop. ValidateAndUnpackChain
    // returns an error for a looping chain, which is why validation has to come first.
    for (WGPUChainedStruct* chain = first; chain != nullptr; chain = chain->next) {
        const int slot =
            FindAccepted(static_cast<wgpu::SType>(chain->sType), accepted, acceptedCount);
        // Types that are not accepted are skipped without an error, and the walk goes on to the
        // structures behind them.
        if (slot >= 0) {
            // A later duplicate replaces the earlier one.
            slots[slot] = chain;
            *presence |= uint64_t{1} << slot;
        }
    }
}

// Branches are tried in the given order and the first match is returned, so when two branches
// would fit, the earlier one decides the result.
ResultOrError<wgpu::SType> ValidateBranchesImpl(const BranchSpec* branches,
                                                size_t branchCount,
                                                const wgpu::SType* present,
                                                size_t presentCount) {
    for (size_t b = 0; b < branchCount; ++b) {
        const BranchSpec& branch = branches[b];
        // A branch is considered only if its root is present. An empty chain therefore matches no
        // branch and ends in the error below.
        if (!Contains(present, presentCount, branch.root)) {
            continue;
        }
        bool allAllowed = true;
        for (size_t i = 0; i < presentCount && allAllowed; ++i) {
            // The root counts as allowed without being listed. For root A with B allowed, the set
            // A, B matches, while A, B, C fails at C and the next branch is tried.
            allAllowed = present[i] == branch.root ||
                         Contains(branch.allowed, branch.allowedCount, present[i]);
        }
        if (allAllowed) {
            return branch.root;
        }
    }

    // The text is built only once every branch has failed, so a match costs no formatting. A
    // branch without extensions prints as "  - [ A ]", and one that allows B and C as "  - [ A ->
    // (B, C) ]".
    std::string branchLines;
    for (size_t b = 0; b < branchCount; ++b) {
        const BranchSpec& branch = branches[b];
        const std::string branchText =
            branch.allowedCount == 0
                ? absl::StrFormat("[ %s ]", branch.root)
                : absl::StrFormat("[ %s -> (%s) ]", branch.root,
                                  JoinedTypes(branch.allowed, branch.allowedCount));
        // Each line brings its own line break, so "Instead found" in the message starts on a new
        // line after the last branch.
        absl::StrAppendFormat(&branchLines, "  - %s\n", branchText);
    }
    return MakeChainError(
        detail::FormatOrFallback("Expected chain root to match one of the following branch types "
                                 "with optional extensions:\n%sInstead found: %s",
                                 branchLines, FoundSetText(present, presentCount)),
        "ValidateBranches", __LINE__);
}

// An empty present set always passes, as no extension is required. With an empty allowed list, any
// present extension is refused.
MaybeError ValidateExtensionSubsetImpl(const wgpu::SType* allowed,
                                       size_t allowedCount,
                                       const wgpu::SType* present,
                                       size_t presentCount) {
    // The first type outside the allowed list ends the check, but the message shows the whole
    // allowed list and the whole found set, not just that type.
    for (size_t i = 0; i < presentCount; ++i) {
        if (!Contains(allowed, allowedCount, present[i])) {
            return MakeChainError(
                detail::FormatOrFallback(
                    "Expected extension set to be a subset of: %s\nInstead found: %s",
                    absl::StrFormat("[ %s ]", JoinedTypes(allowed, allowedCount)),
                    FoundSetText(present, presentCount)),
                "Validate", __LINE__);
        }
    }
    return {};
}

// `present` holds only types the root accepts, since the unpacking step has already refused or
// skipped the others. The check therefore refuses extensions that are valid for the root but not
// wanted by this caller.
MaybeError ValidateNoExtensionsImpl(const wgpu::SType* present, size_t presentCount) {
    if (presentCount != 0) {
        return MakeChainError(
            detail::FormatOrFallback("Expected there to be no extensions. Instead found: %s",
                                     FoundSetText(present, presentCount)),
            "Validate", __LINE__);
    }
    return {};
}

}  // namespace detail

}  // namespace velt::native
