// Spellings and classification of the WGSL builtin functions.

#include "lumo/lang/wgsl/builtin_fn.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "lumo/utils/text/name_table.h"

namespace lumo::wgsl {
namespace {

// Indexed by the enum value; the internal builtin is parseable so that cloned programs that use
// it read back, "<none>" is not.
constexpr const char* kBuiltinFnSpellings[] = {
#define LUMO_BUILTIN_FN(enumerator, spelling) spelling,
#include "lumo/lang/wgsl/builtin_fn_autogen.inc"
#undef LUMO_BUILTIN_FN
};
// Holds because kNone directly follows the included enumerators, so its value is their count: 152
// spellings take the indices 0 to 151 and kNone is 152. An enumerator added outside the include
// would shift kNone and stop the build here instead of leaving a value without a spelling.
static_assert(std::size(kBuiltinFnSpellings) == static_cast<size_t>(BuiltinFn::kNone));

// The number of an enumerator, which is also its index in the spelling table. The enumeration is
// itself based on uint8_t, so the cast loses nothing.
constexpr uint8_t Value(BuiltinFn fn) {
    return static_cast<uint8_t>(fn);
}

}  // namespace

// Searches the same spellings that BuiltinFnName returns, so a name taken from there parses back
// to its builtin. The match is exact: "Abs" and "abs " both give kNone. kNone is the fallback of
// the search and not an entry of the table.
BuiltinFn ParseBuiltinFn(std::string_view name) {
    // Hashed when this is compiled: the resolver asks for every name it does not find declared.
    // A spelling given twice parses as its first value.
    constexpr size_t kCount = std::size(kBuiltinFnSpellings);
    // Being constexpr, the table is built by the compiler, and being static, it is shared by all
    // calls rather than set up in each one.
    static constexpr auto kTable = [] {
        std::array<NameTableEntry<BuiltinFn>, kCount> entries{};
        for (size_t i = 0; i < kCount; ++i) {
            // The index doubles as the enumerator value, so entry 0 pairs "abs" with value 0. This
            // relies on the table and the enumeration being expanded from the same include.
            entries[i] = {kBuiltinFnSpellings[i], static_cast<BuiltinFn>(i)};
        }
        return NameTable<BuiltinFn, kCount>(entries);
    }();
    return kTable.Find(name, BuiltinFn::kNone);
}

const char* BuiltinFnName(BuiltinFn fn) {
    // Tested before the lookup because the value of kNone equals the table length; the bound check
    // below would otherwise call it "<unknown>".
    if (fn == BuiltinFn::kNone) {
        return "<none>";
    }
    const size_t index = Value(fn);
    // A BuiltinFn can hold any byte value, so the index is checked before it is used: 151 is the
    // last one with a spelling, and 153 to 255 give "<unknown>".
    return index < std::size(kBuiltinFnSpellings) ? kBuiltinFnSpellings[index] : "<unknown>";
}

// Goes by family and not by the name prefix, so textureBarrier gives false. kNone and values
// beyond it have the family kNone and give false as well.
bool IsTexture(BuiltinFn fn) {
    return FamilyOf(fn) == BuiltinFamily::kTexture;
}

bool IsAtomic(BuiltinFn fn) {
    return FamilyOf(fn) == BuiltinFamily::kAtomic;
}

// Gathers builtins from three families: both packed dot products, four of the pack builtins and
// two of the unpack builtins. Their values are scattered (24, 25, 61 to 64, 90 and 91), so the
// family is chosen first and the member second.
bool IsPacked4x8IntegerBuiltin(BuiltinFn fn) {
    // Every family is listed and there is no default, which lets a compiler that checks switches
    // over enumerations report a family added later. The other switches in the predicates below
    // follow the same pattern.
    switch (FamilyOf(fn)) {
        case BuiltinFamily::kPackedDot:
            // AsPackedDot returns an optional that holds a value just for members of its family.
            // The enclosing case ensures that, so the dereference must stay inside it; the same
            // goes for the other As conversions below.
            switch (*AsPackedDot(fn)) {
                case PackedDotBuiltin::kDot4I8Packed:
                case PackedDotBuiltin::kDot4U8Packed:
                    return true;
            }
            break;
        case BuiltinFamily::kPack:
            // The pack family is split in two: the four integer forms count here, while the five
            // float and normalized forms count in IsDataPacking. A pack builtin is therefore true
            // in exactly one of the two predicates.
            switch (*AsPack(fn)) {
                case PackBuiltin::kPack4XI8:
                case PackBuiltin::kPack4XU8:
                case PackBuiltin::kPack4XI8Clamp:
                case PackBuiltin::kPack4XU8Clamp:
                    return true;
                case PackBuiltin::kPack2X16Float:
                case PackBuiltin::kPack2X16Snorm:
                case PackBuiltin::kPack2X16Unorm:
                case PackBuiltin::kPack4X8Snorm:
                case PackBuiltin::kPack4X8Unorm:
                    return false;
            }
            break;
        case BuiltinFamily::kUnpack:
            // Split like the pack family: two integer forms here, five float and normalized forms
            // in IsDataUnpacking.
            switch (*AsUnpack(fn)) {
                case UnpackBuiltin::kUnpack4XI8:
                case UnpackBuiltin::kUnpack4XU8:
                    return true;
                case UnpackBuiltin::kUnpack2X16Float:
                case UnpackBuiltin::kUnpack2X16Snorm:
                case UnpackBuiltin::kUnpack2X16Unorm:
                case UnpackBuiltin::kUnpack4X8Snorm:
                case UnpackBuiltin::kUnpack4X8Unorm:
                    return false;
            }
            break;
        case BuiltinFamily::kLogical:
        case BuiltinFamily::kArray:
        case BuiltinFamily::kBitcast:
        case BuiltinFamily::kNumeric:
        case BuiltinFamily::kTranscendental:
        case BuiltinFamily::kBits:
        case BuiltinFamily::kGeometric:
        case BuiltinFamily::kDerivative:
        case BuiltinFamily::kSynchronization:
        case BuiltinFamily::kTexture:
        case BuiltinFamily::kAtomic:
        case BuiltinFamily::kSubgroup:
        case BuiltinFamily::kSubgroupMatrix:
        case BuiltinFamily::kInternal:
        case BuiltinFamily::kNone:
            return false;
    }
    // Reached when an inner switch matches no enumerator and breaks out. It also keeps control
    // from running off the end of a function that must return a value.
    return false;
}

bool IsBarrier(BuiltinFn fn) {
    switch (FamilyOf(fn)) {
        case BuiltinFamily::kSynchronization:
            // The family alone does not decide: workgroupUniformLoad belongs to it too but loads a
            // value. It also sits between two barriers (92, 93, 94), so a range test over the
            // values would wrongly include it.
            switch (*AsSynchronization(fn)) {
                case SynchronizationBuiltin::kStorageBarrier:
                case SynchronizationBuiltin::kWorkgroupBarrier:
                case SynchronizationBuiltin::kTextureBarrier:
                    return true;
                case SynchronizationBuiltin::kWorkgroupUniformLoad:
                    return false;
            }
            break;
        case BuiltinFamily::kLogical:
        case BuiltinFamily::kArray:
        case BuiltinFamily::kBitcast:
        case BuiltinFamily::kNumeric:
        case BuiltinFamily::kTranscendental:
        case BuiltinFamily::kBits:
        case BuiltinFamily::kGeometric:
        case BuiltinFamily::kPackedDot:
        case BuiltinFamily::kPack:
        case BuiltinFamily::kUnpack:
        case BuiltinFamily::kDerivative:
        case BuiltinFamily::kTexture:
        case BuiltinFamily::kAtomic:
        case BuiltinFamily::kSubgroup:
        case BuiltinFamily::kSubgroupMatrix:
        case BuiltinFamily::kInternal:
        case BuiltinFamily::kNone:
            return false;
    }
    return false;
}

// The counterpart of the pack case in IsPacked4x8IntegerBuiltin: pack4x8unorm is true here and
// false there, and pack4xU8 the other way round.
bool IsDataPacking(BuiltinFn fn) {
    switch (FamilyOf(fn)) {
        case BuiltinFamily::kPack:
            switch (*AsPack(fn)) {
                case PackBuiltin::kPack2X16Float:
                case PackBuiltin::kPack2X16Snorm:
                case PackBuiltin::kPack2X16Unorm:
                case PackBuiltin::kPack4X8Snorm:
                case PackBuiltin::kPack4X8Unorm:
                    return true;
                case PackBuiltin::kPack4XI8:
                case PackBuiltin::kPack4XU8:
                case PackBuiltin::kPack4XI8Clamp:
                case PackBuiltin::kPack4XU8Clamp:
                    return false;
            }
            break;
        case BuiltinFamily::kLogical:
        case BuiltinFamily::kArray:
        case BuiltinFamily::kBitcast:
        case BuiltinFamily::kNumeric:
        case BuiltinFamily::kTranscendental:
        case BuiltinFamily::kBits:
        case BuiltinFamily::kGeometric:
        case BuiltinFamily::kPackedDot:
        case BuiltinFamily::kUnpack:
        case BuiltinFamily::kDerivative:
        case BuiltinFamily::kSynchronization:
        case BuiltinFamily::kTexture:
        case BuiltinFamily::kAtomic:
        case BuiltinFamily::kSubgroup:
        case BuiltinFamily::kSubgroupMatrix:
        case BuiltinFamily::kInternal:
        case BuiltinFamily::kNone:
            return false;
    }
    return false;
}

// True for the five unpack builtins with float or normalized components. The integer forms
// unpack4xI8 and unpack4xU8 belong to IsPacked4x8IntegerBuiltin instead.
bool IsDataUnpacking(BuiltinFn fn) {
    switch (FamilyOf(fn)) {
        case BuiltinFamily::kUnpack:
            switch (*AsUnpack(fn)) {
                case UnpackBuiltin::kUnpack2X16Float:
                case UnpackBuiltin::kUnpack2X16Snorm:
                case UnpackBuiltin::kUnpack2X16Unorm:
                case UnpackBuiltin::kUnpack4X8Snorm:
                case UnpackBuiltin::kUnpack4X8Unorm:
                    return true;
                case UnpackBuiltin::kUnpack4XI8:
                case UnpackBuiltin::kUnpack4XU8:
                    return false;
            }
            break;
        case BuiltinFamily::kLogical:
        case BuiltinFamily::kArray:
        case BuiltinFamily::kBitcast:
        case BuiltinFamily::kNumeric:
        case BuiltinFamily::kTranscendental:
        case BuiltinFamily::kBits:
        case BuiltinFamily::kGeometric:
        case BuiltinFamily::kPackedDot:
        case BuiltinFamily::kPack:
        case BuiltinFamily::kDerivative:
        case BuiltinFamily::kSynchronization:
        case BuiltinFamily::kTexture:
        case BuiltinFamily::kAtomic:
        case BuiltinFamily::kSubgroup:
        case BuiltinFamily::kSubgroupMatrix:
        case BuiltinFamily::kInternal:
        case BuiltinFamily::kNone:
            return false;
    }
    return false;
}

bool IsDerivative(BuiltinFn fn) {
    return FamilyOf(fn) == BuiltinFamily::kDerivative;
}

bool IsSubgroup(BuiltinFn fn) {
    return FamilyOf(fn) == BuiltinFamily::kSubgroup;
}

// Separate from IsSubgroup, as the matrix builtins form a family of their own: subgroupMatrixStore
// is true here and false there.
bool IsSubgroupMatrix(BuiltinFn fn) {
    return FamilyOf(fn) == BuiltinFamily::kSubgroupMatrix;
}

// Decides derivatives by family alone and looks at the single builtin for synchronization, texture
// and atomic functions. Any other family gives false as a whole.
bool HasSideEffects(BuiltinFn fn) {
    switch (FamilyOf(fn)) {
        case BuiltinFamily::kDerivative:
            return true;
        case BuiltinFamily::kSynchronization:
            // The barriers give false here, so this result alone does not tell a caller that a
            // call is a barrier; IsBarrier answers that.
            switch (*AsSynchronization(fn)) {
                case SynchronizationBuiltin::kWorkgroupUniformLoad:
                    return true;
                case SynchronizationBuiltin::kStorageBarrier:
                case SynchronizationBuiltin::kWorkgroupBarrier:
                case SynchronizationBuiltin::kTextureBarrier:
                    return false;
            }
            break;
        case BuiltinFamily::kTexture:
            // Sampling counts when the level comes from implicit derivatives. Hence
            // textureSampleCompare is true, while textureSampleCompareLevel and textureSampleGrad,
            // which do without them, are false.
            switch (*AsTexture(fn)) {
                case TextureBuiltin::kTextureSample:
                case TextureBuiltin::kTextureSampleBias:
                case TextureBuiltin::kTextureSampleCompare:
                case TextureBuiltin::kTextureStore:
                    return true;
                case TextureBuiltin::kTextureDimensions:
                case TextureBuiltin::kTextureGather:
                case TextureBuiltin::kTextureGatherCompare:
                case TextureBuiltin::kTextureNumLayers:
                case TextureBuiltin::kTextureNumLevels:
                case TextureBuiltin::kTextureNumSamples:
                case TextureBuiltin::kTextureSampleCompareLevel:
                case TextureBuiltin::kTextureSampleGrad:
                case TextureBuiltin::kTextureSampleLevel:
                case TextureBuiltin::kTextureSampleBaseClampToEdge:
                case TextureBuiltin::kTextureLoad:
                case TextureBuiltin::kInputAttachmentLoad:
                    return false;
            }
            break;
        case BuiltinFamily::kAtomic:
            // The read-modify-write builtins change memory even when their result is dropped, just
            // as atomicStore does. atomicLoad merely reads.
            switch (*AsAtomic(fn)) {
                case AtomicBuiltin::kAtomicStore:
                case AtomicBuiltin::kAtomicAdd:
                case AtomicBuiltin::kAtomicSub:
                case AtomicBuiltin::kAtomicMax:
                case AtomicBuiltin::kAtomicMin:
                case AtomicBuiltin::kAtomicAnd:
                case AtomicBuiltin::kAtomicOr:
                case AtomicBuiltin::kAtomicXor:
                case AtomicBuiltin::kAtomicExchange:
                case AtomicBuiltin::kAtomicCompareExchangeWeak:
                    return true;
                case AtomicBuiltin::kAtomicLoad:
                    return false;
            }
            break;
        // No member is examined for these families, so a builtin added to one of them is classed
        // as free of side effects without any change here.
        case BuiltinFamily::kLogical:
        case BuiltinFamily::kArray:
        case BuiltinFamily::kBitcast:
        case BuiltinFamily::kNumeric:
        case BuiltinFamily::kTranscendental:
        case BuiltinFamily::kBits:
        case BuiltinFamily::kGeometric:
        case BuiltinFamily::kPackedDot:
        case BuiltinFamily::kPack:
        case BuiltinFamily::kUnpack:
        case BuiltinFamily::kSubgroup:
        case BuiltinFamily::kSubgroupMatrix:
        case BuiltinFamily::kInternal:
        case BuiltinFamily::kNone:
            return false;
    }
    return false;
}

}  // namespace lumo::wgsl
