// Lumo diagnostics as WebGPU compilation messages, with UTF-8 and UTF-16 positions.
#include "velt/native/CompilationMessages.h"

#include <algorithm>
#include <utility>

#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/diagnostic/formatter.h"
#include "lumo/utils/unicode/unicode.h"
#include "velt/native/Error.h"
#include "velt/native/StringViewUtils.h"

namespace velt::native {

namespace {

// Turns Lumo diagnostics and plain text into WebGPU C API records and owns the memory those
// records point to. Both ways of adding a message end in Append, which pushes one entry to each of
// three parallel vectors, so index i is the same message in all of them. AddMessages converts a
// list one diagnostic at a time and then formats the list as one summary. GetCompilationInfo links
// the records into a single view on its first call, with pointers straight into the vectors, so
// filling comes first.
WGPUCompilationMessageType MessageTypeOf(lumo::diag::Severity severity) {
    switch (severity) {
        case lumo::diag::Severity::Note:
            return WGPUCompilationMessageType_Info;
        case lumo::diag::Severity::Warning:
            return WGPUCompilationMessageType_Warning;
        case lumo::diag::Severity::Error:
            return WGPUCompilationMessageType_Error;
    }
    // Severities above Error (internal and fatal errors) are errors too.
    return WGPUCompilationMessageType_Error;
}

WGPUVeltCompilationMessageUtf16 EmptyUtf16Record() {
    WGPUVeltCompilationMessageUtf16 record = {};
    record.chain.next = nullptr;
    record.chain.sType = WGPUSType_VeltCompilationMessageUtf16;
    return record;
}

}  // namespace

ResultOrError<uint64_t> CountUTF16CodeUnitsFromUTF8String(std::string_view utf8) {
    // An ASCII byte is one UTF-16 code unit, so the byte count is the answer and no decoding is
    // needed.
    if (lumo::utf8::IsASCII(utf8)) {
        return uint64_t(utf8.size());
    }
    uint64_t count = 0;
    while (!utf8.empty()) {
        auto [codePoint, used] = lumo::utf8::Decode(utf8);
        // Zero bytes consumed means the decoder could not read the sequence. Without this exit the
        // loop would never advance.
        if (used == 0) {
            return VELT_INTERNAL_ERROR("Fail to decode the unicode string");
        }
        const uint32_t value = codePoint.value;
        if (value >= 0xD800 && value <= 0xDFFF) {
            return VELT_INTERNAL_ERROR("The unicode string contains illegal unicode code point.");
        }
        // Code points above U+FFFF take a surrogate pair. For "a" followed by U+1F600 the sum is 1
        // + 2 = 3, from 5 bytes.
        count += value > 0xFFFF ? 2 : 1;
        utf8.remove_prefix(used);
    }
    return count;
}

OwnedCompilationMessages::OwnedCompilationMessages() = default;
OwnedCompilationMessages::~OwnedCompilationMessages() = default;

void OwnedCompilationMessages::AddMessage(WGPUStringView message, WGPUCompilationMessageType type) {
    AddMessage(StringViewFromApiUnbounded(message), type);
}

void OwnedCompilationMessages::AddMessage(std::string_view message,
                                          WGPUCompilationMessageType type) {
    WGPUCompilationMessage record = {};
    record.type = type;
    Append(message, record, EmptyUtf16Record());
}

void OwnedCompilationMessages::Append(std::string_view text,
                                      const WGPUCompilationMessage& message,
                                      const WGPUVeltCompilationMessageUtf16& utf16) {
    // The string sits on the heap behind a pointer because mMessageStrings grows. Short text
    // stored inside a std::string would move with it and leave message.data dangling.
    mMessageStrings.push_back(std::make_unique<std::string>(text));
    const std::string& owned = *mMessageStrings.back();
    mMessages.push_back(message);
    // Replaces whatever text the caller's record carried. The length is explicit, so embedded
    // zeros survive.
    mMessages.back().message = {owned.data(), owned.size()};
    mUtf16Messages.push_back(utf16);
}

// Line and column are copied as reported. Offset, length and the UTF-16 positions stay 0 unless
// the begin lies on a real line of a file. The counts that can fail run before Append, so a
// failure adds no partial record.
MaybeError OwnedCompilationMessages::AddMessage(const lumo::diag::Diagnostic& diagnostic) {
    const std::string text = diagnostic.message.Plain();
    const lumo::Source::Location begin = diagnostic.source.range.begin;
    lumo::Source::Location end = diagnostic.source.range.end;
    const lumo::Source::File* file = diagnostic.source.file;

    WGPUCompilationMessage record = {};
    record.type = MessageTypeOf(diagnostic.severity);
    record.lineNum = begin.line;
    record.linePos = begin.column;
    WGPUVeltCompilationMessageUtf16 utf16 = EmptyUtf16Record();

    const std::vector<std::string_view>* lines = file != nullptr ? &file->content.lines : nullptr;
    // Lines and columns count from 1 and 0 means no position. The test also keeps the index
    // begin.line - 1 inside the line table.
    if (begin.line != 0 && begin.column != 0 && lines != nullptr && begin.line <= lines->size()) {
        const std::string& content = file->content.data;
        const char* start = content.data();
        // Positions from a diagnostic are trusted no further than the text: a range past a line's
        // end or the file's end is cut at the end of the text.
        auto offsetOf = [&](const lumo::Source::Location& location) -> uint64_t {
            // The subtraction relies on the line views pointing into content.data itself.
            const uint64_t lineStart = uint64_t((*lines)[location.line - 1].data() - start);
            return std::min<uint64_t>(lineStart + location.column - 1, content.size());
        };
        if (end.line == 0 || end.column == 0 || end.line > lines->size()) {
            end = begin;
        }
        const uint64_t offset = offsetOf(begin);
        const uint64_t lineStart = uint64_t((*lines)[begin.line - 1].data() - start);
        // An end before the begin would make the unsigned subtraction wrap, so it is raised to the
        // begin and gives length 0.
        const uint64_t endOffset = std::max(offsetOf(end), offset);
        const uint64_t length = endOffset - offset;

        uint64_t utf16LinePos = 0;
        VELT_TRY_ASSIGN(utf16LinePos, CountUTF16CodeUnitsFromUTF8String(
                                          std::string_view(start + lineStart, offset - lineStart)));
        utf16LinePos += 1;
        uint64_t utf16LineStart = 0;
        VELT_TRY_ASSIGN(utf16LineStart,
                        CountUTF16CodeUnitsFromUTF8String(std::string_view(start, lineStart)));
        uint64_t utf16Length = 0;
        VELT_TRY_ASSIGN(utf16Length, CountUTF16CodeUnitsFromUTF8String(
                                         std::string_view(start + offset, length)));

        record.offset = offset;
        record.length = length;
        utf16.linePos = utf16LinePos;
        // The column counts from 1 and the offset from 0, hence the minus one. With 5 units before
        // the line and column 5, the offset is 9.
        utf16.offset = utf16LineStart + utf16LinePos - 1;
        utf16.length = utf16Length;
    }
    Append(text, record, utf16);
    return {};
}

MaybeError OwnedCompilationMessages::AddMessages(const lumo::diag::List& diagnostics) {
    for (const lumo::diag::Diagnostic& diagnostic : diagnostics) {
        VELT_TRY(AddMessage(diagnostic));
    }
    AddFormattedLumoMessages(diagnostics);
    return {};
}

void OwnedCompilationMessages::AddFormattedLumoMessages(const lumo::diag::List& diagnostics) {
    lumo::diag::List messageList;
    size_t warningCount = 0;
    size_t errorCount = 0;
    for (const lumo::diag::Diagnostic& diagnostic : diagnostics) {
        switch (diagnostic.severity) {
            case lumo::diag::Severity::Note:
                break;
            case lumo::diag::Severity::Warning:
                ++warningCount;
                break;
            case lumo::diag::Severity::Error:
                ++errorCount;
                break;
        }
        // Notes are not counted but still go into the formatted text, where they explain the
        // errors around them.
        messageList.Add(diagnostic);
    }
    if (warningCount == 0 && errorCount == 0) {
        return;
    }
    std::string summary;
    if (errorCount > 0) {
        summary += std::to_string(errorCount) + " error(s) ";
        if (warningCount > 0) {
            summary += "and ";
        }
    }
    if (warningCount > 0) {
        summary += std::to_string(warningCount) + " warning(s) ";
    }
    summary += "generated while compiling the shader:\n";

    lumo::diag::Formatter::Style style;
    style.print_file = true;
    style.print_severity = true;
    style.print_line = true;
    style.print_newline_at_end = false;
    style.tab_width = 2;
    summary += lumo::diag::Formatter(style).Format(messageList).Plain();
    mFormattedLumoMessages.push_back(std::move(summary));
}

const WGPUCompilationInfo* OwnedCompilationMessages::GetCompilationInfo() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mCompilationInfo.has_value()) {
        // The chain pointers are set here and not in Append, because growth of mUtf16Messages
        // would have moved the records they point to.
        for (size_t i = 0; i < mMessages.size(); ++i) {
            mMessages[i].nextInChain = &mUtf16Messages[i].chain;
        }
        mCompilationInfo = WGPUCompilationInfo{nullptr, mMessages.size(), mMessages.data()};
    }
    return &*mCompilationInfo;
}

// Looks at the records rather than the summaries, so messages added as plain text count too.
bool OwnedCompilationMessages::HasWarningsOrErrors() const {
    return std::any_of(mMessages.begin(), mMessages.end(), [](const WGPUCompilationMessage& m) {
        return m.type == WGPUCompilationMessageType_Error ||
               m.type == WGPUCompilationMessageType_Warning;
    });
}

}  // namespace velt::native
