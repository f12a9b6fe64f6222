// Tests of the builtin function spellings and classifications.

#include "lumo/lang/wgsl/builtin_fn.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumo::wgsl {
namespace {

// Checks the builtin table from the outside: spellings must parse back, values must keep fixed
// positions, and predicates and families must agree with lists written out by hand. The tests work
// on plain integers that Fn turns into builtins, which also reaches values that no enumerator
// names. This constant is the value of kNone and so the number of builtins; it must change
// together with the literal values below whenever a builtin is added or removed.
constexpr int kNoneValue = 152;

// Takes values from 0 to 255. The underlying type is uint8_t, so 256 would wrap round to 0.
BuiltinFn Fn(int value) {
    return static_cast<BuiltinFn>(value);
}

TEST(BuiltinFnTest, EveryValueParsesFromItsName) {
    std::set<std::string> names;
    for (int value = 0; value < kNoneValue; ++value) {
        std::string name = BuiltinFnName(Fn(value));
        EXPECT_NE(name, "<unknown>") << value;
        EXPECT_EQ(ParseBuiltinFn(name), Fn(value)) << name;
        names.insert(name);
    }
    // The set drops repeated names, so a full count proves that no two builtins share a spelling.
    EXPECT_EQ(names.size(), 152u);
    EXPECT_STREQ(BuiltinFnName(BuiltinFn::kNone), "<none>");
    // 153 is the first value past kNone and 255 the last that the underlying byte can hold.
    EXPECT_STREQ(BuiltinFnName(Fn(153)), "<unknown>");
    EXPECT_STREQ(BuiltinFnName(Fn(255)), "<unknown>");
}

TEST(BuiltinFnTest, ValuesFollowTheLanguageOrderNotTheAlphabet) {
    struct Case {
        const char* name;
        int value;
    };
    // Pins the edges of the groups that the predicate test relies on, such as 95 and 110 for the
    // texture builtins. The last entries are near misses that must give kNone: an empty name,
    // wrong case, a trailing space and a spelling cut short.
    const Case kCases[] = {
        {"abs", 0},
        {"atan2", 9},
        {"dot4I8Packed", 24},
        {"fwidth", 42},
        {"pack2x16float", 56},
        {"pack4xU8Clamp", 64},
        {"storageBarrier", 80},
        {"workgroupUniformLoad", 93},
        {"textureBarrier", 94},
        {"textureDimensions", 95},
        {"textureStore", 108},
        {"textureLoad", 109},
        {"inputAttachmentLoad", 110},
        {"atomicLoad", 111},
        {"atomicCompareExchangeWeak", 121},
        {"quadSwapDiagonal", 146},
        {"subgroupMatrixMultiplyAccumulate", 150},
        {"__lumo_materialize", 151},
        {"<none>", 152},
        {"", 152},
        {"Abs", 152},
        {"abs ", 152},
        {"textureSampl", 152},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(static_cast<int>(ParseBuiltinFn(c.name)), c.value) << c.name;
    }
}

// Each predicate against the exact set of values it must hold for; every other value of the
// enumeration (and beyond) must give false.
TEST(BuiltinFnTest, PredicatesHoldForExactlyTheirValues) {
    // Both ends are included: range(56, 60) gives the five values 56, 57, 58, 59 and 60.
    auto range = [](int first, int last) {
        std::vector<int> values;
        for (int v = first; v <= last; ++v) {
            values.push_back(v);
        }
        return values;
    };
    // Takes the first list by value, so it can append to its own copy and leave the caller's list
    // alone.
    auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        bool (*predicate)(BuiltinFn);
        std::vector<int> values;
    };
    // The values are literals rather than enumerators, so a builtin that moves in the table shows
    // up here. For HasSideEffects the parts are derivatives (26 to 31, 42 to 44),
    // workgroupUniformLoad (93), implicit-derivative samples (101 to 103), textureStore (108) and
    // the atomics after atomicLoad (112 to 121).
    const std::vector<Case> kCases = {
        {"IsTexture", IsTexture, range(95, 110)},
        {"IsAtomic", IsAtomic, range(111, 121)},
        {"IsPacked4x8IntegerBuiltin", IsPacked4x8IntegerBuiltin,
         join(join({24, 25}, range(61, 64)), {90, 91})},
        {"IsBarrier", IsBarrier, {80, 92, 94}},
        {"IsDataPacking", IsDataPacking, range(56, 60)},
        {"IsDataUnpacking", IsDataUnpacking, range(85, 89)},
        {"IsDerivative", IsDerivative, join(range(26, 31), range(42, 44))},
        {"IsSubgroup", IsSubgroup, range(122, 146)},
        {"IsSubgroupMatrix", IsSubgroupMatrix, range(147, 150)},
        {"HasSideEffects", HasSideEffects,
         join(join(join(join(range(26, 31), range(42, 44)), {93}), range(101, 103)),
              join({108}, range(112, 121)))},
    };
    for (const Case& c : kCases) {
        std::set<int> expected(c.values.begin(), c.values.end());
        // Runs over the whole byte, so kNone and the values past it are also required to give
        // false.
        for (int value = 0; value < 256; ++value) {
            EXPECT_EQ(c.predicate(Fn(value)), expected.count(value) == 1)
                << c.name << "(" << value << ")";
        }
    }
}

// The families follow the categories of the language's builtin functions, with the numeric
// builtins split into their plain, transcendental, bit, geometric and packed-dot groups.
TEST(BuiltinFamilyTest, EachBuiltinHasTheFamilyOfItsCategory) {
    struct Case {
        const char* name;
        BuiltinFamily family;
    };
    const Case kCases[] = {
        {"select", BuiltinFamily::kLogical},
        {"arrayLength", BuiltinFamily::kArray},
        {"bitcast", BuiltinFamily::kBitcast},
        {"clamp", BuiltinFamily::kNumeric},
        {"quantizeToF16", BuiltinFamily::kNumeric},
        {"atan2", BuiltinFamily::kTranscendental},
        {"degrees", BuiltinFamily::kTranscendental},
        {"countOneBits", BuiltinFamily::kBits},
        {"transpose", BuiltinFamily::kGeometric},
        {"dot", BuiltinFamily::kGeometric},
        {"dot4I8Packed", BuiltinFamily::kPackedDot},
        {"pack4xU8Clamp", BuiltinFamily::kPack},
        {"unpack2x16float", BuiltinFamily::kUnpack},
        {"fwidthFine", BuiltinFamily::kDerivative},
        {"textureBarrier", BuiltinFamily::kSynchronization},
        {"workgroupUniformLoad", BuiltinFamily::kSynchronization},
        {"textureDimensions", BuiltinFamily::kTexture},
        {"inputAttachmentLoad", BuiltinFamily::kTexture},
        {"atomicCompareExchangeWeak", BuiltinFamily::kAtomic},
        {"quadSwapDiagonal", BuiltinFamily::kSubgroup},
        {"subgroupMatrixStore", BuiltinFamily::kSubgroupMatrix},
        {"__lumo_materialize", BuiltinFamily::kInternal},
    };
    for (const Case& c : kCases) {
        // A misspelled name in the table would parse as kNone, whose family matches none of the
        // expected ones, so it fails instead of passing unnoticed.
        EXPECT_EQ(FamilyOf(ParseBuiltinFn(c.name)), c.family) << c.name;
    }
    EXPECT_EQ(FamilyOf(BuiltinFn::kNone), BuiltinFamily::kNone);
    EXPECT_EQ(FamilyOf(Fn(kNoneValue + 1)), BuiltinFamily::kNone);
    EXPECT_EQ(FamilyOf(Fn(255)), BuiltinFamily::kNone);
}

// Over every value of the byte: As<Family> converts exactly the builtins of its family, their
// family values are 0 to n - 1 without a gap, and ToBuiltinFn gives the builtin back.
template <typename Member>
size_t ExpectFamilyConversions(BuiltinFamily family, std::optional<Member> (*as)(BuiltinFn)) {
    // Collects the family values that were seen. Two builtins sharing one value could not both
    // survive the conversion back, so the set holds one entry per builtin.
    std::set<int> members;
    for (int value = 0; value < 256; ++value) {
        const std::optional<Member> member = as(Fn(value));
        EXPECT_EQ(member.has_value(), FamilyOf(Fn(value)) == family)
            << "family " << static_cast<int>(family) << ", builtin " << value;
        if (member) {
            EXPECT_EQ(ToBuiltinFn(*member), Fn(value)) << value;
            members.insert(static_cast<int>(*member));
        }
    }
    EXPECT_FALSE(members.empty()) << static_cast<int>(family);
    // Guards the dereferences below, as an EXPECT failure does not stop the function and an empty
    // set has no first element.
    if (!members.empty()) {
        EXPECT_EQ(*members.begin(), 0);
        // Distinct values that start at 0 and end at size - 1 leave no room for a gap: three
        // members must be 0, 1 and 2.
        EXPECT_EQ(*members.rbegin(), static_cast<int>(members.size()) - 1);
    }
    return members.size();
}

TEST(BuiltinFamilyTest, EveryBuiltinConvertsToItsFamilyAndBack) {
    // Sums the family sizes. Member is deduced from the conversion function, so each family has to
    // be passed with its own As function.
    size_t total = 0;
    total += ExpectFamilyConversions(BuiltinFamily::kLogical, AsLogical);
    total += ExpectFamilyConversions(BuiltinFamily::kArray, AsArray);
    total += ExpectFamilyConversions(BuiltinFamily::kBitcast, AsBitcast);
    total += ExpectFamilyConversions(BuiltinFamily::kNumeric, AsNumeric);
    total += ExpectFamilyConversions(BuiltinFamily::kTranscendental, AsTranscendental);
    total += ExpectFamilyConversions(BuiltinFamily::kBits, AsBits);
    total += ExpectFamilyConversions(BuiltinFamily::kGeometric, AsGeometric);
    total += ExpectFamilyConversions(BuiltinFamily::kPackedDot, AsPackedDot);
    total += ExpectFamilyConversions(BuiltinFamily::kPack, AsPack);
    total += ExpectFamilyConversions(BuiltinFamily::kUnpack, AsUnpack);
    total += ExpectFamilyConversions(BuiltinFamily::kDerivative, AsDerivative);
    total += ExpectFamilyConversions(BuiltinFamily::kSynchronization, AsSynchronization);
    total += ExpectFamilyConversions(BuiltinFamily::kTexture, AsTexture);
    total += ExpectFamilyConversions(BuiltinFamily::kAtomic, AsAtomic);
    total += ExpectFamilyConversions(BuiltinFamily::kSubgroup, AsSubgroup);
    total += ExpectFamilyConversions(BuiltinFamily::kSubgroupMatrix, AsSubgroupMatrix);
    total += ExpectFamilyConversions(BuiltinFamily::kInternal, AsInternal);
    // Every builtin is in one of the families above.
    EXPECT_EQ(total, static_cast<size_t>(kNoneValue));
    // The sum could still match if errors cancelled out, so each builtin is also checked for
    // having a family.
    for (int value = 0; value < kNoneValue; ++value) {
        EXPECT_NE(FamilyOf(Fn(value)), BuiltinFamily::kNone) << BuiltinFnName(Fn(value));
    }
}

}  // namespace
}  // namespace lumo::wgsl
