// Test helper: a WGSL module parsed and resolved for the inspector's tests.

#include "lumo/lang/wgsl/inspector/inspector_test_helper.h"

#include <utility>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::inspector::test {

Parsed ParseValid(std::string_view wgsl) {
    Parsed parsed;
    parsed.file = std::make_unique<Source::File>("test.wgsl", std::string(wgsl));
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    parsed.program = wgsl::reader::Parse(parsed.file.get(), options);
    if (!parsed.program.IsValid()) {
        ADD_FAILURE() << wgsl << "\n" << parsed.program.Diagnostics().Str();
        // The inspector takes only resolved programs: go on with an empty one.
        parsed.file = std::make_unique<Source::File>("empty.wgsl", "");
        parsed.program = wgsl::reader::Parse(parsed.file.get(), options);
    }
    return parsed;
}

}  // namespace lumo::inspector::test
