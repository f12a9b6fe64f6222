// Test helper: a WGSL module parsed and resolved for the inspector's tests.

#ifndef LUMO_LANG_WGSL_INSPECTOR_INSPECTOR_TEST_HELPER_H_
#define LUMO_LANG_WGSL_INSPECTOR_INSPECTOR_TEST_HELPER_H_

#include <memory>
#include <string>
#include <string_view>

#include "lumo/lang/wgsl/program/program.h"
#include "lumo/utils/diagnostic/source.h"

namespace lumo::inspector::test {

/// A resolved program with the file its sources point into.
struct Parsed {
    std::unique_ptr<Source::File> file;
    Program program;
};

/// Parses and resolves @p wgsl with every extension and language feature allowed; a module that
/// does not resolve fails the current test with its diagnostics and gives an
/// empty program instead.
Parsed ParseValid(std::string_view wgsl);

}  // namespace lumo::inspector::test

#endif  // LUMO_LANG_WGSL_INSPECTOR_INSPECTOR_TEST_HELPER_H_
