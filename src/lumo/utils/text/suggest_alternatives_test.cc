/*
 * Checks EditDistance() on known string pairs, then SuggestAlternatives() by the message it
 * appends to text that is already there. The fixture supplies three valid names and renders the
 * result with Plain(), so code-styled names show up in quotes. The cases vary the received name
 * and the options to reach the suggestion, the list, both or neither.
 */
#include "lumo/utils/text/suggest_alternatives.h"

#include <string>

#include "gtest/gtest.h"

namespace lumo {
namespace {

struct DistanceCase {
    const char* a;
    const char* b;
    size_t distance;
};

TEST(EditDistanceTest, Levenshtein) {
    for (const DistanceCase& c : std::vector<DistanceCase>{
             {"", "", 0},
             {"abc", "", 3},
             {"", "abc", 3},
             {"kitten", "sitting", 3},
             {"flaw", "lawn", 2},
             {"same", "same", 0},
             {"ab", "ba", 2},
         }) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    }
    // Longer than the inline table.
    EXPECT_EQ(EditDistance(std::string(100, 'a'), std::string(90, 'a') + "bbbbbbbbbb"), 10u);
}

class SuggestAlternativesTest : public ::testing::Test {
  protected:
    std::string Suggest(std::string_view received, const SuggestAlternativeOptions& options) {
        StyledText out;
        // Existing text shows that the suggestion is appended and does not replace anything.
        out << "unknown. ";
        SuggestAlternatives(received, names_, out, options);
        return out.Plain();
    }

    Vector<std::string_view, 4> names_{"read", "read_write", "write"};
};

TEST_F(SuggestAlternativesTest, SuggestsTheClosestNameAndListsAll) {
    SuggestAlternativeOptions options;
    // "wirte" becomes "write" by two substitutions, a distance of 2, since swapping neighbours is
    // not a single step.
    EXPECT_EQ(Suggest("wirte", options),
              "unknown. Did you mean 'write'?\nPossible values: 'read', 'read_write', 'write'");
}

TEST_F(SuggestAlternativesTest, FirstOfEqualDistancesWins) {
    SuggestAlternativeOptions options;
    options.list_possible_values = false;
    // "reaX" is one substitution away from "read", while "read_write" is at least 6 away because
    // it is 6 characters longer.
    EXPECT_EQ(Suggest("reaX", options), "unknown. Did you mean 'read'?");
}

TEST_F(SuggestAlternativesTest, NothingCloseEnoughListsOnly) {
    SuggestAlternativeOptions options;
    options.prefix = "@";
    // No name contains a "z", so each distance is 10, well over the limit. The prefix appears in
    // the list but takes no part in the comparison.
    EXPECT_EQ(Suggest("zzzzzzzzzz", options),
              "unknown. Possible values: '@read', '@read_write', '@write'");
}

TEST_F(SuggestAlternativesTest, TooLongOrEmptyNamesGetNoSuggestion) {
    SuggestAlternativeOptions options;
    // 64 characters is the first length that is refused; the list is still written.
    EXPECT_EQ(Suggest(std::string(64, 'r'), options),
              "unknown. Possible values: 'read', 'read_write', 'write'");
    EXPECT_EQ(Suggest("", options), "unknown. Possible values: 'read', 'read_write', 'write'");
    options.list_possible_values = false;
    // 63 characters pass the length check, but the longest name has 10, so every distance is at
    // least 53.
    EXPECT_EQ(Suggest(std::string(63, 'r'), options), "unknown. ");
}

TEST_F(SuggestAlternativesTest, NamesTakeTheAlternativesStyle) {
    StyledText out;
    out << TextStyle{2};
    SuggestAlternativeOptions options;
    options.alternatives_style = TextStyle{0x1600};
    options.list_possible_values = false;
    SuggestAlternatives("rad", names_, out, options);
    // The spans are "Did you mean " in style 2, "read" in 0x1600 and "?" in style 2 again. The
    // initial plain span was empty and got replaced.
    ASSERT_EQ(out.Spans().Length(), 3u);
    EXPECT_EQ(out.Spans()[1].style, TextStyle{0x1600});
    EXPECT_EQ(out.Spans()[2].style, TextStyle{2});
}

}  // namespace
}  // namespace lumo
