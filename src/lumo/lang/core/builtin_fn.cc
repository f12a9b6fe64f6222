// Names and properties of the core builtin functions.
#include "lumo/lang/core/builtin_fn.h"

#include <iterator>

namespace lumo::core {
namespace {

// Turns a BuiltinFn into its spelling and tells whether calling it writes memory. The name array
// expands the same include as the enum, so a builtin's value is also its position here, and the
// extra last entry serves kNone. The side effect query doesn't use the names: it picks the family
// first and looks at the single builtin only for textures and atomics, the two families with mixed
// answers.
constexpr const char* kBuiltinFnNames[] = {
#define LUMO_BUILTIN_FN(enumerator, spelling) spelling,
#include "lumo/lang/core/builtin_fn_autogen.inc"
#undef LUMO_BUILTIN_FN
    "<none>",
};
// Ties the array length to the enum: with N builtins kNone is N and the array holds N + 1 names,
// so kNone can be used as an index too.
static_assert(std::size(kBuiltinFnNames) == static_cast<size_t>(BuiltinFn::kNone) + 1);

}  // namespace

const char* ToString(BuiltinFn value) {
    const auto index = static_cast<size_t>(value);
    // kNone is the last index in range; a larger number cast to the enum gets the fallback instead
    // of a read past the array.
    return index < std::size(kBuiltinFnNames) ? kBuiltinFnNames[index] : "<unknown>";
}

bool HasSideEffects(BuiltinFn value) {
    switch (FamilyOf(value)) {
        case BuiltinFamily::kTexture:
            // The dereference relies on the family matched just above, so AsTexture must agree
            // with FamilyOf.
            switch (*AsTexture(value)) {
                case TextureBuiltin::kTextureStore:
                    return true;
                case TextureBuiltin::kTextureDimensions:
                case TextureBuiltin::kTextureGather:
                case TextureBuiltin::kTextureGatherCompare:
                case TextureBuiltin::kTextureNumLayers:
                case TextureBuiltin::kTextureNumLevels:
                case TextureBuiltin::kTextureNumSamples:
                case TextureBuiltin::kTextureSample:
                case TextureBuiltin::kTextureSampleBias:
                case TextureBuiltin::kTextureSampleCompare:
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
            switch (*AsAtomic(value)) {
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
                    // The read-modify-write atomics count even when their result is unused, since
                    // later reads can see the value they stored.
                    return true;
                case AtomicBuiltin::kAtomicLoad:
                    return false;
            }
            break;
        case BuiltinFamily::kLogical:
        case BuiltinFamily::kArray:
        case BuiltinFamily::kNumeric:
        case BuiltinFamily::kTranscendental:
        case BuiltinFamily::kBits:
        case BuiltinFamily::kGeometric:
        case BuiltinFamily::kPackedDot:
        case BuiltinFamily::kPack:
        case BuiltinFamily::kUnpack:
        case BuiltinFamily::kDerivative:
        case BuiltinFamily::kSynchronization:
        case BuiltinFamily::kSubgroup:
        case BuiltinFamily::kSubgroupMatrix:
        case BuiltinFamily::kNone:
            return false;
    }
    // Reached only by a value that none of the cases above lists.
    return false;
}

}  // namespace lumo::core
