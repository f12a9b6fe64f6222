// Test-only access to the sample's shader, the WGSL specification's examples and the conformance
// cases.
#include "lumo/lang/wgsl/reader/test_corpus.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

namespace lumo::wgsl::reader::test {

// Supplies WGSL text to tests: one built-in triangle shader, the examples cut out of the
// specification's source, the conformance cases and the benchmark shaders. All but the first are
// read from directories located through an environment variable, and come back as empty lists when
// it is not set. Specification examples are found by text search, stripped of HTML entities and
// wrapped so that they stand as whole modules. Conformance cases go line by line through a small
// JSON reader that decodes only top-level strings. Both of these lists are built on first use and
// kept for the process; the benchmark shaders are read again on each call.
const char* const kSampleShaderWgsl = R"(
        @vertex fn vs(@builtin(vertex_index) VertexIndex : u32)
                            -> @builtin(position) vec4f {
            var pos = array(
                vec2f( 0.0,  0.5),
                vec2f(-0.5, -0.5),
                vec2f( 0.5, -0.5)
            );
            return vec4f(pos[VertexIndex], 0, 1);
        }

        @fragment fn fs() -> @location(0) vec4f {
            return vec4f(1, 0, 0, 1);
        }
    )";

// An unset variable and an empty one give the same result, which the callers test with empty()
// before they build a path from it.
std::string SourceDir() {
    const char* dir = std::getenv("VELT_SOURCE_DIR");
    return dir ? dir : "";
}

// Returns false and leaves the output alone when the file cannot be opened. An empty file is a
// success with an empty string.
bool ReadFile(const std::string& path, std::string& out) {
    // Binary mode keeps the bytes as they are stored, with no newline translation on platforms
    // that do it.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

namespace {

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" becomes the text
// "&lt;" and not "<". An ampersand that starts none of the four entities is copied as it is.
std::string DecodeHtml(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool decoded = false;
        if (text[i] == '&') {
            for (auto [entity, ch] : {std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
                                      std::pair{"&amp;", '&'}, std::pair{"&quot;", '"'}}) {
                std::string_view e(entity);
                if (text.substr(i, e.size()) == e) {
                    out += ch;
                    // The for loop adds the last step: for "&lt;" the index moves by 3 here and by
                    // 1 there, past all four characters.
                    i += e.size() - 1;
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) {
            out += text[i];
        }
    }
    return out;
}

std::vector<SpecExample> ReadSpecExamples() {
    std::string spec;
    if (SourceDir().empty() || !ReadFile(SourceDir() + "/../shared/reference/wgsl-spec.bs", spec)) {
        return {};
    }
    std::vector<SpecExample> examples;
    // The line of each example, counted on from the previous one.
    size_t counted_to = 0;
    size_t line = 1;
    // The closing quote is left out on purpose of the match, so that a div with further classes
    // after "example" is found too.
    const std::string kDiv = "<div class='example";
    const std::string kXmp = "<xmp highlight=wgsl>";
    for (size_t pos = spec.find(kDiv); pos != std::string::npos; pos = spec.find(kDiv, pos + 1)) {
        const size_t class_end = spec.find('\'', pos + kDiv.size());
        // 12 is the length of "<div class='", so the list starts at the word "example" itself and
        // runs up to the closing quote.
        const std::string classes = spec.substr(pos + 12, class_end - pos - 12);
        const size_t xmp = spec.find(kXmp, class_end);
        const size_t next_div = spec.find("<div class=", class_end);
        // The search for the code block runs on to the end of the text, so it can hit a block of
        // some later div. Another div opening before the block means that this one has no WGSL
        // block of its own.
        if (xmp == std::string::npos || (next_div != std::string::npos && next_div < xmp) ||
            classes.find("wgsl") == std::string::npos) {
            // Skipping leaves counted_to where it was, so the lines passed here are counted with
            // the next example that is kept.
            continue;  // not a WGSL example
        }
        if (classes.find("expect-error") != std::string::npos) {
            continue;  // invalid on purpose
        }
        const size_t body = xmp + kXmp.size();
        const size_t end = spec.find("</xmp>", body);
        std::string wgsl = DecodeHtml(std::string_view(spec).substr(body, end - body));
        // A function-scope example is a run of statements and a type-scope one a bare type
        // expression. Neither is a valid module by itself, so it gets a function or an alias
        // around it.
        if (classes.find("function-scope") != std::string::npos) {
            wgsl = "fn example() {\n" + wgsl + "\n}\n";
        } else if (classes.find("type-scope") != std::string::npos) {
            wgsl = "alias example =\n" + wgsl + "\n;\n";
        }
        // Adds only the newlines since the last kept example, so the whole text is counted once at
        // most. The result is the 1-based line of the opening div, not of the code inside it.
        line += static_cast<size_t>(std::count(spec.begin() + static_cast<ptrdiff_t>(counted_to),
                                               spec.begin() + static_cast<ptrdiff_t>(pos), '\n'));
        counted_to = pos;
        examples.push_back(SpecExample{line, wgsl});
    }
    return examples;
}

}  // namespace

std::vector<SpecExample> SpecExamples() {
    // Several sweeps of a test process read the examples: the WGSL specification is read once.
    static const std::vector<SpecExample> examples = ReadSpecExamples();
    return examples;
}

namespace {

/// A reader of one line of JSON text (RFC 8259) that keeps the string members of its top-level
/// object and steps over every other value. The suite is several megabytes of such lines, read by
/// every test process that sweeps it: building a document of every line cost more than a second
/// per process under the sanitizers, most of it for members no test reads.
class JsonLine {
  public:
    // Only a view is kept: the text must outlive the reader.
    explicit JsonLine(std::string_view text) : mText(text) {}

    /// Reads the line as one object; false when it is not exactly that. @p member is called with
    /// the name of each member and its decoded value when it is a string, else nullptr.
    template <typename F>
    bool ReadObject(F&& member) {
        // Members are reported while the line is still being read, so the callback may have run
        // several times before a later error returns false. A caller must not rely on what it
        // collected until this returns true.
        SkipSpace();
        if (!Take('{')) {
            return false;
        }
        SkipSpace();
        if (!Take('}')) {
            // A comma always demands another member: in {"a":1,} the name is missing after the
            // comma, String() fails and the line is rejected.
            do {
                SkipSpace();
                std::string name;
                if (!String(&name)) {
                    return false;
                }
                SkipSpace();
                if (!Take(':')) {
                    return false;
                }
                SkipSpace();
                if (Peek() == '"') {
                    std::string value;
                    if (!String(&value)) {
                        return false;
                    }
                    member(name, &value);
                } else if (SkipValue(0)) {
                    member(name, nullptr);
                } else {
                    return false;
                }
                SkipSpace();
            } while (Take(','));
            if (!Take('}')) {
                return false;
            }
        }
        SkipSpace();
        // Anything but white space after the closing brace makes the line malformed.
        return mPos == mText.size();
    }

  private:
    // Bounds the recursion of SkipValue(), and with it the stack. A member's value starts at depth
    // 0 and depth 64 is still accepted, so 65 nested arrays pass and a value inside the innermost
    // one fails.
    static constexpr int kMaxDepth = 64;

    // The zero returned at the end of the text starts no JSON value, so SkipValue() falls through
    // to Number(), which fails.
    char Peek() const { return mPos < mText.size() ? mText[mPos] : '\0'; }

    // Moves on only when the character matches, so it serves both for required characters and,
    // with the result ignored, for optional ones such as a sign.
    bool Take(char c) {
        if (mPos < mText.size() && mText[mPos] == c) {
            ++mPos;
            return true;
        }
        return false;
    }

    void SkipSpace() {
        while (mPos < mText.size() && (mText[mPos] == ' ' || mText[mPos] == '\t' ||
                                       mText[mPos] == '\n' || mText[mPos] == '\r')) {
            ++mPos;
        }
    }

    bool Hex4(uint32_t* out) {
        // The subtraction cannot wrap, because mPos never passes the end of the text.
        if (mText.size() - mPos < 4) {
            return false;
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = mText[mPos++];
            // Each digit pushes the earlier ones up by four bits: "20AC" gives 0x20AC.
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        *out = v;
        return true;
    }

    // Expects a code point up to 0x10FFFF that is not a surrogate, which String() ensures.
    // Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
    static void AppendUtf8(uint32_t cp, std::string* out) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    /// A string at the current position, decoded into @p out (nullptr: only stepped over). A
    /// control character, a bad escape or a lone surrogate makes it malformed.
    bool String(std::string* out) {
        if (!Take('"')) {
            return false;
        }
        while (mPos < mText.size()) {
            // The run of characters that stand for themselves, appended at once.
            const size_t run = mPos;
            // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8
            // sequences, would otherwise be negative and be taken for control characters.
            while (mPos < mText.size() && mText[mPos] != '"' && mText[mPos] != '\\' &&
                   static_cast<unsigned char>(mText[mPos]) >= 0x20) {
                ++mPos;
            }
            if (out) {
                out->append(mText.data() + run, mPos - run);
            }
            if (mPos == mText.size()) {
                return false;
            }
            // The run stopped short of the end, so this is a quote, a backslash or a control
            // character.
            const char c = mText[mPos++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                return false;  // a control character
            }
            if (mPos == mText.size()) {
                return false;
            }
            const char e = mText[mPos++];
            char plain = 0;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    plain = e;
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    // A low surrogate may only follow a high one, so meeting it first is an error.
                    if (!Hex4(&cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) {
                        return false;
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low = 0;
                        if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xDC00 ||
                            low > 0xDFFF) {
                            return false;
                        }
                        // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600. The largest pair gives 0x10FFFF.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    if (out) {
                        AppendUtf8(cp, out);
                    }
                    // The code point is already appended; this goes on with the outer loop and
                    // skips the append of a one-character escape below.
                    continue;
                }
                default:
                    return false;
            }
            if (out) {
                *out += plain;
            }
        }
        return false;
    }

    // Does not check what follows the word: "truex" passes here, and the caller then fails to find
    // a comma or a closing bracket.
    bool Literal(std::string_view word) {
        if (mText.substr(mPos, word.size()) != word) {
            return false;
        }
        mPos += word.size();
        return true;
    }

    bool Digits() {
        const size_t start = mPos;
        while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') {
            ++mPos;
        }
        return mPos > start;
    }

    bool Number() {
        Take('-');
        // After a leading zero, further digits stay unread: "01" stops before the 1, which the
        // caller rejects.
        if (Take('0')) {
            // No more digits after a leading zero.
        } else if (!Digits()) {
            return false;
        }
        if (Take('.') && !Digits()) {
            return false;
        }
        if (Take('e') || Take('E')) {
            // At most one sign is taken, so "1e+-5" fails for want of digits after the plus.
            if (!Take('+')) {
                Take('-');
            }
            if (!Digits()) {
                return false;
            }
        }
        return true;
    }

    /// Steps over any value at the current position.
    bool SkipValue(int depth) {
        if (depth > kMaxDepth) {
            return false;
        }
        switch (Peek()) {
            case '"':
                return String(nullptr);
            case '{':
            case '[': {
                // Both kinds of container share this loop; the flag decides whether each element
                // needs a name and a colon before its value.
                const bool object = Take('{');
                if (!object) {
                    Take('[');
                }
                const char close = object ? '}' : ']';
                SkipSpace();
                if (Take(close)) {
                    return true;
                }
                do {
                    SkipSpace();
                    if (object) {
                        if (!String(nullptr)) {
                            return false;
                        }
                        SkipSpace();
                        if (!Take(':')) {
                            return false;
                        }
                        SkipSpace();
                    }
                    if (!SkipValue(depth + 1)) {
                        return false;
                    }
                    SkipSpace();
                } while (Take(','));
                return Take(close);
            }
            case 't':
                return Literal("true");
            case 'f':
                return Literal("false");
            case 'n':
                return Literal("null");
            default:
                return Number();
        }
    }

    std::string_view mText;
    size_t mPos = 0;
};

std::vector<ConformanceCase> ReadConformanceCases() {
    std::vector<ConformanceCase> cases;
    if (SourceDir().empty()) {
        return cases;
    }
    const std::string dir = SourceDir() + "/../shared/conformance/wgsl/";
    for (const char* area :
         {"parse", "types", "decl", "statement", "expression", "expression_builtin", "functions",
          "shader_io", "const_assert", "extension", "uniformity", "parse_warnings"}) {
        std::string text;
        if (!ReadFile(dir + area + ".jsonl", text)) {
            // A missing area is left out and the others are still read.
            continue;
        }
        std::string_view rest(text);
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            // The last line may lack its newline; the rest then becomes empty, which ends the
            // loop. Empty lines are not JSON objects and add no case.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            ConformanceCase c;
            if (ReadConformanceLine(line, c)) {
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

}  // namespace

// Needs "id", "wgsl" and "expect", each as a string, and ignores other members. The case is built
// in a local and moved out at the end, so the output is untouched when this returns false.
bool ReadConformanceLine(std::string_view line, ConformanceCase& out) {
    ConformanceCase c;
    bool id = false;
    bool wgsl = false;
    bool expect = false;
    // As a JSON document would, the last of members with the same name counts.
    auto keep = [](std::string* value, std::string& into, bool& found) {
        // A later member of another type also undoes an earlier string: {"id":"a","id":3} ends
        // with no id, and the line is rejected.
        found = value != nullptr;
        if (found) {
            into = std::move(*value);
        }
    };
    const bool object = JsonLine(line).ReadObject([&](const std::string& name, std::string* value) {
        if (name == "id") {
            keep(value, c.id, id);
        } else if (name == "wgsl") {
            keep(value, c.wgsl, wgsl);
        } else if (name == "expect") {
            keep(value, c.expect, expect);
        }
    });
    if (!object || !id || !wgsl || !expect) {
        return false;
    }
    out = std::move(c);
    return true;
}

// The reference stays valid for the rest of the process. The source directory is looked up on the
// first call only.
const std::vector<ConformanceCase>& ConformanceCases() {
    // Reading the suite parses a few megabytes of JSON, seconds under the sanitizers, and a test
    // process may sweep it several times (the parts of a sharded sweep, several sweeps): it is
    // read once per process and shared.
    static const std::vector<ConformanceCase> cases = ReadConformanceCases();
    return cases;
}

std::vector<CorpusShader> BenchCorpus() {
    std::vector<CorpusShader> shaders;
    if (SourceDir().empty()) {
        return shaders;
    }
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an end iterator instead of an
    // exception, and so an empty list.
    for (const auto& entry :
         std::filesystem::directory_iterator(SourceDir() + "/bench/corpus", error)) {
        if (entry.path().extension() != ".wgsl") {
            continue;
        }
        CorpusShader shader{entry.path().filename().string(), {}};
        if (ReadFile(entry.path().string(), shader.wgsl)) {
            shaders.push_back(std::move(shader));
        }
    }
    // Directory iteration has no specified order; sorting by file name makes the list the same
    // from run to run.
    std::sort(shaders.begin(), shaders.end(),
              [](const CorpusShader& a, const CorpusShader& b) { return a.name < b.name; });
    return shaders;
}

}  // namespace lumo::wgsl::reader::test
