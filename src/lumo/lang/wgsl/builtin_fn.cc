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
static_assert(std::size(kBuiltinFnSpellings) == static_cast<size_t>(BuiltinFn::kNone));

constexpr uint8_t Value(BuiltinFn fn) {
    return static_cast<uint8_t>(fn);
}

constexpr bool InRange(BuiltinFn fn, BuiltinFn first, BuiltinFn last) {
    return Value(fn) >= Value(first) && Value(fn) <= Value(last);
}

}  // namespace

BuiltinFn ParseBuiltinFn(std::string_view name) {
    // Hashed when this is compiled: the resolver asks for every name it does not find declared.
    // A spelling given twice parses as its first value.
    constexpr size_t kCount = std::size(kBuiltinFnSpellings);
    static constexpr auto kTable = [] {
        std::array<NameTableEntry<BuiltinFn>, kCount> entries{};
        for (size_t i = 0; i < kCount; ++i) {
            entries[i] = {kBuiltinFnSpellings[i], static_cast<BuiltinFn>(i)};
        }
        return NameTable<BuiltinFn, kCount>(entries);
    }();
    return kTable.Find(name, BuiltinFn::kNone);
}

const char* BuiltinFnName(BuiltinFn fn) {
    if (fn == BuiltinFn::kNone) {
        return "<none>";
    }
    const size_t index = Value(fn);
    return index < std::size(kBuiltinFnSpellings) ? kBuiltinFnSpellings[index] : "<unknown>";
}

bool IsTexture(BuiltinFn fn) {
    return FamilyOf(fn) == BuiltinFamily::kTexture;
}

bool IsAtomic(BuiltinFn fn) {
    return FamilyOf(fn) == BuiltinFamily::kAtomic;
}

bool IsPacked4x8IntegerBuiltin(BuiltinFn fn) {
    return fn == BuiltinFn::kDot4I8Packed || fn == BuiltinFn::kDot4U8Packed ||
           InRange(fn, BuiltinFn::kPack4XI8, BuiltinFn::kPack4XU8Clamp) ||
           fn == BuiltinFn::kUnpack4XI8 || fn == BuiltinFn::kUnpack4XU8;
}

bool IsBarrier(BuiltinFn fn) {
    return fn == BuiltinFn::kStorageBarrier || fn == BuiltinFn::kWorkgroupBarrier ||
           fn == BuiltinFn::kTextureBarrier;
}

bool IsDataPacking(BuiltinFn fn) {
    return InRange(fn, BuiltinFn::kPack2X16Float, BuiltinFn::kPack4X8Unorm);
}

bool IsDataUnpacking(BuiltinFn fn) {
    return InRange(fn, BuiltinFn::kUnpack2X16Float, BuiltinFn::kUnpack4X8Unorm);
}

bool IsDerivative(BuiltinFn fn) {
    return FamilyOf(fn) == BuiltinFamily::kDerivative;
}

bool IsSubgroup(BuiltinFn fn) {
    return FamilyOf(fn) == BuiltinFamily::kSubgroup;
}

bool IsSubgroupMatrix(BuiltinFn fn) {
    return FamilyOf(fn) == BuiltinFamily::kSubgroupMatrix;
}

bool HasSideEffects(BuiltinFn fn) {
    return IsDerivative(fn) || fn == BuiltinFn::kWorkgroupUniformLoad ||
           InRange(fn, BuiltinFn::kTextureSample, BuiltinFn::kTextureSampleCompare) ||
           fn == BuiltinFn::kTextureStore ||
           InRange(fn, BuiltinFn::kAtomicStore, BuiltinFn::kAtomicCompareExchangeWeak);
}

}  // namespace lumo::wgsl
