#include "lumo/utils/text/name_table.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

enum class Color { kNone, kRed, kRedder, kGreen, kBlue, kEmpty };

using ColorTable = NameTable<Color, 6>;

// Spellings that share prefixes and lengths, one given twice, and the empty spelling.
constexpr ColorTable kColors{std::array<ColorTable::Entry, 6>{{
    {"red", Color::kRed},
    {"redder", Color::kRedder},
    {"green", Color::kGreen},
    {"blue", Color::kBlue},
    {"red", Color::kBlue},
    {"", Color::kEmpty},
}}};

// The table is usable where a constant is required.
static_assert(kColors.Find("green", Color::kNone) == Color::kGreen);

TEST(NameTableTest, FindsEachSpellingAndNothingElse) {
    struct Case {
        const char* name;
        Color expected;
    };
    for (const Case& c : std::vector<Case>{
             {"red", Color::kRed},
             {"redder", Color::kRedder},
             {"green", Color::kGreen},
             {"blue", Color::kBlue},
             {"", Color::kEmpty},
             // Prefixes, extensions and case changes of spellings are other names.
             {"re", Color::kNone},
             {"redd", Color::kNone},
             {"reddest", Color::kNone},
             {"Red", Color::kNone},
             {"blue ", Color::kNone},
         }) {
        EXPECT_EQ(kColors.Find(c.name, Color::kNone), c.expected) << '"' << c.name << '"';
    }
}

TEST(NameTableTest, RepeatedSpellingNamesItsFirstValue) {
    EXPECT_EQ(kColors.Find("red", Color::kNone), Color::kRed);
}

TEST(NameTableTest, EveryEntryOfAFullTableIsFound) {
    // 300 spellings in 1024 slots: many share a first slot and are found further along.
    constexpr size_t kCount = 300;
    std::vector<std::string> names;
    for (size_t i = 0; i < kCount; ++i) {
        names.push_back("name" + std::to_string(i));
    }
    std::array<NameTableEntry<size_t>, kCount> entries{};
    for (size_t i = 0; i < kCount; ++i) {
        entries[i] = {names[i], i};
    }
    const NameTable<size_t, kCount> table(entries);
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(table.Find(names[i], kCount), i) << names[i];
    }
    for (size_t i = kCount; i < 2 * kCount; ++i) {
        EXPECT_EQ(table.Find("name" + std::to_string(i), kCount), kCount) << i;
    }
    EXPECT_EQ(table.Find("name", kCount), kCount);
}

}  // namespace
}  // namespace lumo
