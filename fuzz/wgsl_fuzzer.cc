// Fuzz target: bytes in as WGSL text, through the reader with every extension and language
// feature allowed. Any internal compiler error (it aborts), sanitizer report, timeout or
// out-of-memory is a finding; a diagnostic is an ordinary outcome.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/utils/diagnostic/source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const lumo::Source::File file("fuzz.wgsl", text);
    lumo::wgsl::reader::Options options;
    options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
    const lumo::Program program = lumo::wgsl::reader::Parse(&file, options);
    // Formatting the diagnostics walks every source range they hold.
    const std::string diagnostics = program.Diagnostics().Str();
    if (!program.IsValid() && diagnostics.empty()) {
        // An invalid program without a word of why is a fault of its own.
        __builtin_trap();
    }
    return 0;
}
