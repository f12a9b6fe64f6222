/*
 * Drives TextGenerator through a small subclass and its TextBuffer directly, comparing the
 * rendered strings. Much of what is checked depends on object lifetimes: a line is added when its
 * writer is destroyed, and indentation and parentheses end with their scope, hence the nested
 * blocks. The remaining tests cover indentation arithmetic when buffers are combined and the error
 * for an insert position past the end.
 */
#include "lumo/utils/text_generator/text_generator.h"

#include "gtest/gtest.h"

namespace lumo {
namespace {

class Writer : public TextGenerator {
  public:
    using TextGenerator::Line;
};

TEST(TextGeneratorTest, LinesIndentsAndEmptyLines) {
    Writer w;
    w.Line() << "fn f() {";
    {
        TextGenerator::ScopedIndent outer(&w);
        w.Line() << "let a = " << 1.0f << ";";
        // The unused temporary writer is destroyed at once and adds an empty line, which is
        // rendered without the 2 spaces of its scope.
        w.Line();
        {
            TextGenerator::ScopedIndent inner(&w);
            w.Line() << "deep";
        }
    }
    w.Line() << "}";
    EXPECT_EQ(w.Result(), "fn f() {\n  let a = 1.0;\n\n    deep\n}\n");
}

TEST(TextGeneratorTest, NestedLineLandsBeforeTheOpenLine) {
    Writer w;
    {
        auto outer = w.Line();
        outer << "outer";
        // This temporary ends with its statement, while outer lives until the closing brace, so
        // "inner" is stored first.
        w.Line() << "inner";
    }
    EXPECT_EQ(w.Result(), "inner\nouter\n");
}

TEST(TextGeneratorTest, DecrementIndentStopsAtZero) {
    TextGenerator::TextBuffer buffer;
    buffer.DecrementIndent();
    EXPECT_EQ(buffer.current_indent, 0u);
    // An odd value shows the difference between subtracting and clamping: 3 becomes 1, then 1
    // becomes 0.
    buffer.current_indent = 3;
    buffer.DecrementIndent();
    EXPECT_EQ(buffer.current_indent, 1u);
    buffer.DecrementIndent();
    EXPECT_EQ(buffer.current_indent, 0u);
}

TEST(TextGeneratorTest, InsertBufferAddsItsIndentation) {
    TextGenerator::TextBuffer side;
    side.Append("a");
    side.IncrementIndent();
    side.Append("b");
    TextGenerator::TextBuffer main;
    main.Append("old");
    // "a" has indentation 0 and "b" has 2; adding 4 gives 4 and 6, and "old" moves down unchanged.
    main.Insert(side, 0, 4);
    EXPECT_EQ(main.String(), "    a\n      b\nold\n");
    // Position 3 equals the line count, so "end" goes last. String(1) then shifts every line by
    // one more space.
    main.Insert("end", 3, 0);
    EXPECT_EQ(main.String(1), "     a\n       b\n old\n end\n");
}

TEST(TextGeneratorTest, AppendBufferIndentsByCurrentIndentation) {
    TextGenerator::TextBuffer side;
    side.Append("x");
    TextGenerator::TextBuffer main;
    main.IncrementIndent();
    main.Append(side);
    // Appends the buffer to itself: the stored "x" has indentation 2 and the current indentation
    // adds 2, giving 4.
    main.Append(main);
    EXPECT_EQ(main.String(), "  x\n    x\n");
}

TEST(TextGeneratorTest, ScopedParenWrapsText) {
    Writer w;
    {
        auto line = w.Line();
        line << "f";
        {
            // The inner block ends before line does, so ")" still lands on the same line.
            TextGenerator::ScopedParen paren(line.Stream());
            line << "a, b";
        }
    }
    EXPECT_EQ(w.Result(), "f(a, b)\n");
}

TEST(TextGeneratorDeathTest, InsertPastTheEndReportsBothNumbers) {
    TextGenerator::TextBuffer buffer;
    buffer.Append("one");
    // With one line stored, positions 0 and 1 are valid and 2 is the first that fails.
    EXPECT_DEATH(buffer.Insert("x", 2, 0),
                 "internal compiler error: TextBuffer::Insert\\(\\) called with before > "
                 "lines\\.size\\(\\)\n  before:2\n  lines\\.size\\(\\): 1\n");
}

}  // namespace
}  // namespace lumo
