// Tests of TemplateBindings: the number bindings a candidate overload collects.
#include "lumo/lang/core/intrinsic/type_matchers.h"

#include <cstddef>
#include <string>

#include "gtest/gtest.h"

namespace lumo::core::intrinsic {
namespace {

constexpr size_t kMax = TemplateBindings::kMaxTemplates;

/// The state of each number template 0..kMax-1, one letter each: 'A' the any-number, 'I'
/// invalid, a digit a bound value.
std::string Numbers(const TemplateBindings& bindings) {
    std::string out;
    for (size_t i = 0; i < kMax; i++) {
        TemplateNumber n = bindings.Number(i);
        if (n.IsAny()) {
            out += 'A';
        } else if (n.IsValid()) {
            out += static_cast<char>('0' + n.value);
        } else {
            out += 'I';
        }
    }
    return out;
}

TEST(TemplateBindingsTest, BindingANumberMakesTheEarlierOnesAny) {
    struct Case {
        const char* name;
        size_t index;
        const char* expected;
    };
    const Case cases[] = {
        {"first", 0, "5IIIIIII"},
        {"third", 2, "AA5IIIII"},
        {"last", kMax - 1, "AAAAAAA5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateBindings bindings;
        EXPECT_EQ(Numbers(bindings), "IIIIIIII");
        EXPECT_TRUE(bindings.BindNumber(c.index, TemplateNumber::Valid(5)));
        EXPECT_EQ(Numbers(bindings), c.expected);
        EXPECT_EQ(bindings.Changes(), 0u);
        // A copy (each candidate keeps one) reads the same.
        const TemplateBindings copy = bindings;
        EXPECT_EQ(Numbers(copy), c.expected);
    }
}

TEST(TemplateBindingsTest, RebindingANumberMustAgree) {
    TemplateBindings bindings;
    EXPECT_TRUE(bindings.BindNumber(1, TemplateNumber::Valid(3)));
    EXPECT_TRUE(bindings.BindNumber(1, TemplateNumber::Valid(3)));
    EXPECT_FALSE(bindings.BindNumber(1, TemplateNumber::Valid(4)));
    // A later template binds over the any-number it was extended with.
    EXPECT_TRUE(bindings.BindNumber(3, TemplateNumber::Valid(2)));
    EXPECT_TRUE(bindings.BindNumber(2, TemplateNumber::Valid(7)));
    EXPECT_EQ(Numbers(bindings), "A372IIII");
    EXPECT_EQ(bindings.Changes(), 0u);
}

TEST(TemplateBindingsTest, SetNumberCountsOnlyReplacedValues) {
    TemplateBindings bindings;
    bindings.SetNumber(1, TemplateNumber::Valid(3));  // first binding: no change
    EXPECT_EQ(bindings.Changes(), 0u);
    bindings.SetNumber(1, TemplateNumber::Valid(3));  // the same value: no change
    EXPECT_EQ(bindings.Changes(), 0u);
    bindings.SetNumber(0, TemplateNumber::Valid(1));  // over the any-number: no change
    EXPECT_EQ(bindings.Changes(), 0u);
    bindings.SetNumber(1, TemplateNumber::Valid(4));
    EXPECT_EQ(bindings.Changes(), 1u);
    bindings.SetNumber(1, TemplateNumber::Invalid());
    EXPECT_EQ(bindings.Changes(), 2u);
    EXPECT_EQ(Numbers(bindings), "1IIIIIII");
    // Invalid over invalid is no change.
    bindings.SetNumber(1, TemplateNumber::Invalid());
    EXPECT_EQ(bindings.Changes(), 2u);
}

TEST(TemplateBindingsTest, IndexBeyondTheLastTemplateIsRefused) {
    TemplateBindings bindings;
    EXPECT_FALSE(bindings.BindNumber(kMax, TemplateNumber::Valid(1)));
    bindings.SetNumber(kMax, TemplateNumber::Valid(1));
    EXPECT_FALSE(bindings.Number(kMax).IsValid());
    EXPECT_FALSE(bindings.Number(kMax).IsAny());
    EXPECT_EQ(Numbers(bindings), "IIIIIIII");
}

}  // namespace
}  // namespace lumo::core::intrinsic
