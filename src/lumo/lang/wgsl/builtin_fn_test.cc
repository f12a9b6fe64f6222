// Tests of the builtin function spellings and classifications.

#include "lumo/lang/wgsl/builtin_fn.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumo::wgsl {
namespace {

constexpr int kNoneValue = 152;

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
    EXPECT_EQ(names.size(), 152u);
    EXPECT_STREQ(BuiltinFnName(BuiltinFn::kNone), "<none>");
    EXPECT_STREQ(BuiltinFnName(Fn(153)), "<unknown>");
    EXPECT_STREQ(BuiltinFnName(Fn(255)), "<unknown>");
}

TEST(BuiltinFnTest, ValuesFollowTheLanguageOrderNotTheAlphabet) {
    struct Case {
        const char* name;
        int value;
    };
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
    auto range = [](int first, int last) {
        std::vector<int> values;
        for (int v = first; v <= last; ++v) {
            values.push_back(v);
        }
        return values;
    };
    auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        bool (*predicate)(BuiltinFn);
        std::vector<int> values;
    };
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
        for (int value = 0; value < 256; ++value) {
            EXPECT_EQ(c.predicate(Fn(value)), expected.count(value) == 1)
                << c.name << "(" << value << ")";
        }
    }
}

}  // namespace
}  // namespace lumo::wgsl
