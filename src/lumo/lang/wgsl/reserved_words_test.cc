// Tests of the WGSL reserved words, checked against the conformance suite's identifier cases.

#include "lumo/lang/wgsl/reserved_words.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace lumo::wgsl {
namespace {

TEST(ReservedWordsTest, ListIsSortedAndUnique) {
    EXPECT_EQ(std::size(kReservedWords), 146u);
    EXPECT_TRUE(std::is_sorted(std::begin(kReservedWords), std::end(kReservedWords)));
    EXPECT_EQ(std::adjacent_find(std::begin(kReservedWords), std::end(kReservedWords)),
              std::end(kReservedWords));
}

TEST(ReservedWordsTest, ComparedByteForByte) {
    for (const char* word : {"NULL", "null", "Self", "self", "wgsl", "demote_to_helper", "yield",
                             "fallthrough", "asm_fragment"}) {
        EXPECT_TRUE(IsReserved(word)) << word;
    }
    for (const char* word : {"Null", "fn", "var", "abs", "", "self ", "yiel", "nullptr_"}) {
        EXPECT_FALSE(IsReserved(word)) << word;
    }
}

// The lookup searches the run of words sharing the first byte: each listed word is found (the
// first and last of every run included), and a text one byte longer or shorter, with its last
// byte changed or with a byte outside ASCII first, only when the list has it too.
TEST(ReservedWordsTest, EveryListedWordAndItsNeighbours) {
    const std::set<std::string, std::less<>> listed(std::begin(kReservedWords),
                                                    std::end(kReservedWords));
    auto expect_listed_only = [&](const std::string& text) {
        EXPECT_EQ(IsReserved(text), listed.count(text) != 0) << "'" << text << "'";
    };
    for (std::string_view word : kReservedWords) {
        EXPECT_TRUE(IsReserved(word)) << word;
        const std::string text(word);
        expect_listed_only(text + "_");
        expect_listed_only(text.substr(0, text.size() - 1));
        for (char last : {'a', 'z', 'A', 'Z', '_', '0'}) {
            std::string changed = text;
            changed.back() = last;
            expect_listed_only(changed);
        }
        expect_listed_only("\xff" + text.substr(1));
    }
}

// True for texts made of ASCII letters, digits and '_' that do not start with a digit; the
// conformance cases also try texts that are no single identifier ("foo.bar", "0foo").
bool IsAsciiIdentifier(const std::string& word) {
    if (word.empty() || (word[0] >= '0' && word[0] <= '9')) {
        return false;
    }
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// The conformance suite declares each of many words as an identifier in ten positions: a word the
// suite rejects everywhere while WGSL would otherwise accept it must be reserved, and a word it
// accepts must not be.
TEST(ReservedWordsTest, AgreesWithConformanceIdentifierCases) {
    const char* root = std::getenv("VELT_SOURCE_DIR");
    if (root == nullptr) {
        GTEST_SKIP() << "VELT_SOURCE_DIR not set";
    }
    std::ifstream file(std::string(root) + "/../shared/conformance/wgsl/parse.jsonl");
    if (!file) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    // Lines look like:
    // ...identifiers:<position>:ident=\"<word>\"","wgsl":...,"expect":"<verdict>"...
    const std::string kIdent = ":ident=\\\"";
    const std::string kExpect = "\"expect\":\"";
    std::set<std::string> accepted;
    std::set<std::string> rejected;
    std::string line;
    while (std::getline(file, line)) {
        size_t ident = line.find(kIdent);
        size_t expect = line.find(kExpect);
        if (line.find("identifiers:") == std::string::npos || ident == std::string::npos ||
            expect == std::string::npos) {
            continue;
        }
        size_t begin = ident + kIdent.size();
        size_t end = line.find('\\', begin);
        std::string word = line.substr(begin, end - begin);
        bool pass = line.compare(expect + kExpect.size(), 4, "pass") == 0;
        (pass ? accepted : rejected).insert(word);
    }
    ASSERT_FALSE(accepted.empty());
    ASSERT_FALSE(rejected.empty());
    // Rejected for other reasons than being reserved.
    const std::set<std::string> kKeywords = {
        "alias",   "break",      "case",    "const", "const_assert", "continue", "continuing",
        "default", "diagnostic", "discard", "else",  "enable",       "false",    "fn",
        "for",     "if",         "let",     "loop",  "override",     "requires", "return",
        "struct",  "switch",     "true",    "var",   "while",        "_"};
    size_t reserved_seen = 0;
    for (const std::string& word : accepted) {
        EXPECT_FALSE(IsReserved(word)) << word;
    }
    for (const std::string& word : rejected) {
        if (kKeywords.count(word) || word.rfind("__", 0) == 0 || accepted.count(word) ||
            !IsAsciiIdentifier(word)) {
            continue;
        }
        EXPECT_TRUE(IsReserved(word)) << word;
        reserved_seen++;
    }
    EXPECT_GT(reserved_seen, 0u);
}

}  // namespace
}  // namespace lumo::wgsl
