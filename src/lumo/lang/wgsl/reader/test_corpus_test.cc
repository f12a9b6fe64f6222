// The reading of the conformance suite's lines: JSON objects (RFC 8259) whose string members "id",
// "wgsl" and "expect" make a case.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::wgsl::reader::test {
namespace {

// One row of the table below. The name labels the row when a check fails, and the line is the
// exact text handed to ReadConformanceLine.
struct LineCase {
    const char* name;
    std::string line;
    bool read;
    // Looked at only when read is true, so rows that must be refused leave it as {}.
    ConformanceCase expected;
};

TEST(ConformanceLineTest, ReadsTheStringMembersOfOneObject) {
    // The JSON stands in raw literals so its backslashes reach the reader undecoded; the expected
    // values are ordinary literals, already decoded. A real control character therefore needs an
    // ordinary literal, like the "\r" that ends the second row. The expected id holding a NUL
    // passes its length, 1 + 1 + 2 + 3 = 7 bytes, because a std::string built from the bare
    // literal would end at the NUL and hold just "A".
    const std::vector<LineCase> cases = {
        {"plain",
         R"({"id":"a:b","wgsl":"alias T = i32;","expect":"pass"})",
         true,
         {"a:b", "alias T = i32;", "pass"}},
        {"members in any order, others of every kind stepped over",
         R"( { "kind" : "compile", "expect":"fail", "needs":[], "n": -1.5e+3, "o": {"x": [true,)"
         R"( false, null, {"y": "}"}]}, "wgsl":"fn f() {}", "id":"x" } )"
         "\r",
         true,
         {"x", "fn f() {}", "fail"}},
        {"escapes",
         R"({"id":"\"q\" \\ \/","wgsl":"\na\tb\r\b\f","expect":"warn"})",
         true,
         {"\"q\" \\ /", "\na\tb\r\b\f", "warn"}},
        {"\\u escapes as UTF-8, a NUL and a surrogate pair among them",
         R"({"id":"\u0041\u0000\u00e9\u2028","wgsl":"\ud83d\ude00","expect":"pass"})",
         true,
         {std::string("A\0\xC3\xA9\xE2\x80\xA8", 7), "\xF0\x9F\x98\x80", "pass"}},
        {"the last of two members with one name",
         R"({"id":"1","id":"2","wgsl":"","expect":""})",
         true,
         {"2", "", ""}},
        {"a member missing", R"({"id":"a","wgsl":"x"})", false, {}},
        {"a member not a string", R"({"id":1,"wgsl":"x","expect":"pass"})", false, {}},
        {"a string member given again as a number",
         R"({"id":"a","id":1,"wgsl":"","expect":""})",
         false,
         {}},
        {"not an object", R"(["id","wgsl","expect"])", false, {}},
        {"empty", "", false, {}},
        {"cut short", R"({"id":"a","wgsl":"x","expect":"pass")", false, {}},
        {"text after the object", R"({"id":"a","wgsl":"x","expect":"pass"} x)", false, {}},
        {"unterminated string", R"({"id":"a","wgsl":"x","expect":"pass})", false, {}},
        {"raw control character in a string",
         "{\"id\":\"a\tb\",\"wgsl\":\"\",\"expect\":\"\"}",
         false,
         {}},
        {"unknown escape", R"({"id":"\x41","wgsl":"","expect":""})", false, {}},
        {"short \\u escape", R"({"id":"\u41","wgsl":"","expect":""})", false, {}},
        {"lone high surrogate", R"({"id":"\ud83d","wgsl":"","expect":""})", false, {}},
        {"lone low surrogate", R"({"id":"\ude00","wgsl":"","expect":""})", false, {}},
        {"bad literal in a skipped member",
         R"({"id":"a","wgsl":"","expect":"","k":tru})",
         false,
         {}},
        {"bad number in a skipped member", R"({"id":"a","wgsl":"","expect":"","k":01})", false, {}},
        {"trailing comma", R"({"id":"a","wgsl":"","expect":"",})", false, {}},
        {"unclosed array in a skipped member",
         R"({"id":"a","wgsl":"","expect":"","k":[1,2})",
         false,
         {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with text that no row expects, so a refused line that had already stored some
        // members shows up: in "a member missing", an id written early would read "a" instead of
        // "before".
        ConformanceCase out{"before", "before", "before"};
        EXPECT_EQ(ReadConformanceLine(c.line, out), c.read);
        // The conditional yields a temporary, which the const reference keeps alive to the end of
        // the loop body.
        const ConformanceCase& want =
            c.read ? c.expected : ConformanceCase{"before", "before", "before"};
        EXPECT_EQ(out.id, want.id);
        EXPECT_EQ(out.wgsl, want.wgsl);
        EXPECT_EQ(out.expect, want.expect);
    }
}

// Arrays nested 100000 deep are well-formed JSON and the three needed members come first, so depth
// is the one ground for refusal. A reader recursing once per bracket with no limit could exhaust
// the stack and end the whole test process.
TEST(ConformanceLineTest, DeepNestingIsRefusedNotRecursedWithoutEnd) {
    std::string line = R"({"id":"a","wgsl":"","expect":"","k":)";
    // Completes the member "k" left open above, then closes the object.
    line += std::string(100000, '[') + std::string(100000, ']') + "}";
    ConformanceCase out;
    EXPECT_FALSE(ReadConformanceLine(line, out));
}

}  // namespace
}  // namespace lumo::wgsl::reader::test
