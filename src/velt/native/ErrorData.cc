// Creation and full-message text of errors.
#include "velt/native/ErrorData.h"

#include <utility>

#include "velt/foundation/Log.h"
#include "velt/foundation/SystemUtils.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// Read at every creation so that a debugging session can flip it without a
// restart of whatever caches the library keeps.
bool ShouldBreakOnError() {
    // Unset, empty and "0" all mean off; any other text, even "false", turns the break on.
    const OptionalString value = GetEnvironmentVar("VELT_DEBUG_BREAK_ON_ERROR");
    return value.isPresent && !value.value.empty() && value.value != "0";
}

}  // namespace

wgpu::ErrorType ToApiErrorType(InternalErrorType type) {
    switch (type) {
        // Each case matches one exact value, so a set such as Validation|Internal matches none of
        // them and ends as Unknown.
        case InternalErrorType::Validation:
            return wgpu::ErrorType::Validation;
        case InternalErrorType::OutOfMemory:
            return wgpu::ErrorType::OutOfMemory;
        case InternalErrorType::Internal:
            return wgpu::ErrorType::Internal;
        case InternalErrorType::None:
        case InternalErrorType::DeviceLost:
            break;
    }
    // Sets of types land here too.
    return wgpu::ErrorType::Unknown;
}

InternalErrorType ToInternalErrorType(wgpu::ErrorType type) {
    // Compared rather than switched: the value comes from the application
    // and may be outside the enum.
    if (type == wgpu::ErrorType::Validation) {
        return InternalErrorType::Validation;
    }
    if (type == wgpu::ErrorType::OutOfMemory) {
        return InternalErrorType::OutOfMemory;
    }
    // Whatever is neither of the two above becomes Internal, including Unknown and values outside
    // the enum. The two conversions are therefore not inverses: DeviceLost maps to Unknown, which
    // maps back to Internal.
    return InternalErrorType::Internal;
}

std::string InternalErrorTypeToString(InternalErrorType type) {
    struct NamedBit {
        InternalErrorType bit;
        const char* name;
    };
    // The order of this table, not the bit values, decides the order of the names in a joined
    // text.
    static constexpr NamedBit kNames[] = {
        {InternalErrorType::Validation, "Validation"},
        {InternalErrorType::DeviceLost, "DeviceLost"},
        {InternalErrorType::Internal, "Internal"},
        {InternalErrorType::OutOfMemory, "OutOfMemory"},
    };
    // None has no bit to find in the table, so without this test it would come out as an empty
    // string.
    if (type == InternalErrorType::None) {
        return "None";
    }
    std::string joined;
    int count = 0;
    for (const NamedBit& named : kNames) {
        if (HasAny(type, named.bit)) {
            if (count > 0) {
                joined += "|";
            }
            joined += named.name;
            ++count;
        }
    }
    // Parentheses mark a set: Validation alone gives "Validation", while OutOfMemory|Validation
    // gives "(Validation|OutOfMemory)". A value with none of the table's bits gives an empty
    // string.
    return count > 1 ? "(" + joined + ")" : joined;
}

// static
std::unique_ptr<ErrorData> ErrorData::Create(InternalErrorType type,
                                             std::string message,
                                             const char* file,
                                             const char* function,
                                             int line) {
    auto error = std::make_unique<ErrorData>(type, std::move(message));
    // The creation site is the first backtrace record; records appended later follow it, and
    // FormatFullMessage prints them in that order.
    error->AppendBacktrace(file, function, line);
    if (ShouldBreakOnError()) {
        // No context or debug group can be attached yet, so the bare message is all there is to
        // log before the stop.
        LogError() << error->GetMessage();
        BreakPoint();
    }
    return error;
}

ErrorData::ErrorData(InternalErrorType type, std::string message)
    : mType(type), mMessage(std::move(message)) {}

ErrorData::~ErrorData() = default;

void ErrorData::AppendBacktrace(const char* file, const char* function, int line) {
    mBacktrace.push_back({file, function, line});
}

void ErrorData::AppendContext(std::string context) {
    // Contexts are added while the error travels up through its callers, so the innermost
    // operation comes first.
    mContexts.push_back(std::move(context));
}

void ErrorData::AppendDebugGroup(std::string_view label) {
    // Builds an owned string from the view, so the error stays valid after the storage behind
    // `label` is gone, such as a command stream that was freed.
    mDebugGroups.emplace_back(label);
}

void ErrorData::AppendBackendMessage(std::string message) {
    mBackendMessages.push_back(std::move(message));
}

// Puts the parts in a fixed order: message, contexts, source locations, debug groups, backend
// messages. The message line is always there; each other part, heading included, is left out when
// it has no entries.
std::string ErrorData::FormatFullMessage() const {
    std::string text = mMessage + "\n";
    for (const std::string& context : mContexts) {
        // A context has to read on from "While": "encoding a draw." becomes " - While encoding a
        // draw.".
        text += " - While " + context + "\n";
    }
    // A validation error with a context already says where it happened in
    // the user's terms; the source location only helps for our own failures.
    if (mType != InternalErrorType::Validation || mContexts.empty()) {
        for (const BacktraceRecord& record : mBacktrace) {
            text += "    at ";
            text += record.function;
            text += " (";
            text += record.file;
            text += ":" + std::to_string(record.line) + ")\n";
        }
    }
    if (!mDebugGroups.empty()) {
        text += "\nDebug group stack:\n";
        for (const std::string& group : mDebugGroups) {
            text += " > \"" + group + "\"\n";
        }
    }
    if (!mBackendMessages.empty()) {
        text += "\nBackend messages:\n";
        for (const std::string& message : mBackendMessages) {
            text += " * " + message + "\n";
        }
    }
    return text;
}

}  // namespace velt::native
