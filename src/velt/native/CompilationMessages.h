// The compilation messages of one shader module: Lumo's diagnostics turned into the API's
// WGPUCompilationMessage records, with positions in UTF-8 bytes and, chained on each record, in
// UTF-16 code units, and a human-readable summary of each diagnostic list.
#ifndef VELT_NATIVE_COMPILATIONMESSAGES_H_
#define VELT_NATIVE_COMPILATIONMESSAGES_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velt/native/ErrorData.h"
#include "webgpu/webgpu.h"

namespace lumo::diag {
class Diagnostic;
class List;
}  // namespace lumo::diag

namespace velt::native {

// The number of UTF-16 code units that the UTF-8 text `utf8` encodes. Fails with the internal
// error "Fail to decode the unicode string" on a byte sequence that is not UTF-8, and with "The
// unicode string contains illegal unicode code point." on an encoded surrogate (U+D800 to
// U+DFFF).
ResultOrError<uint64_t> CountUTF16CodeUnitsFromUTF8String(std::string_view utf8);

// Filled on the creating thread before the module is shared; GetCompilationInfo may then run on
// any thread. Every string the records point to is owned here and never moves.
class OwnedCompilationMessages {
  public:
    OwnedCompilationMessages();
    ~OwnedCompilationMessages();
    OwnedCompilationMessages(const OwnedCompilationMessages&) = delete;
    OwnedCompilationMessages& operator=(const OwnedCompilationMessages&) = delete;

    // Appends one message without a position (every position 0). A length of WGPU_STRLEN reads up
    // to the terminating zero; a null view is the empty text.
    void AddMessage(WGPUStringView message, WGPUCompilationMessageType type);
    void AddMessage(std::string_view message, WGPUCompilationMessageType type);

    // Appends one message per diagnostic of `diagnostics` (notes as Info, warnings as Warning,
    // errors and above as Error), then the list's summary when it holds a warning or an error. A
    // failed UTF-16 count stops there and is returned: the messages before the failing one stay,
    // the summary is not added.
    MaybeError AddMessages(const lumo::diag::List& diagnostics);

    // The API view of the messages, built by the first call (later additions are not in it); valid
    // as long as this object lives. Safe from any thread.
    const WGPUCompilationInfo* GetCompilationInfo();

    bool HasWarningsOrErrors() const;

    // One summary per diagnostic list that held a warning or an error: "<e> error(s) and <w>
    // warning(s) generated while compiling the shader:\n" (or only one of the two counts) and the
    // diagnostics with their positions and source lines.
    const std::vector<std::string>& GetFormattedLumoMessages() const {
        return mFormattedLumoMessages;
    }

    // The records, for tests: message i and its chained UTF-16 positions.
    size_t GetMessageCountForTesting() const { return mMessages.size(); }
    const WGPUCompilationMessage& GetMessageForTesting(size_t i) const { return mMessages[i]; }
    const WGPUVeltCompilationMessageUtf16& GetUtf16MessageForTesting(size_t i) const {
        return mUtf16Messages[i];
    }

  private:
    // Appends `message` with its text replaced by an owned copy of `text`.
    void Append(std::string_view text,
                const WGPUCompilationMessage& message,
                const WGPUVeltCompilationMessageUtf16& utf16);
    MaybeError AddMessage(const lumo::diag::Diagnostic& diagnostic);
    void AddFormattedLumoMessages(const lumo::diag::List& diagnostics);

    std::mutex mMutex;
    std::optional<WGPUCompilationInfo> mCompilationInfo;
    std::vector<std::unique_ptr<std::string>> mMessageStrings;
    std::vector<WGPUCompilationMessage> mMessages;
    std::vector<WGPUVeltCompilationMessageUtf16> mUtf16Messages;
    std::vector<std::string> mFormattedLumoMessages;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_COMPILATIONMESSAGES_H_
