// Test support shared by the writers' raise pipeline tests: a table row of one writer option and
// what it changes in the pipeline's pass log, the log expected for a row, and the log a pipeline
// gives over a module with one empty compute entry point.
#ifndef LUMO_LANG_CORE_IR_TRANSFORM_RAISE_LOG_TEST_UTIL_H_
#define LUMO_LANG_CORE_IR_TRANSFORM_RAISE_LOG_TEST_UTIL_H_

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir::transform::test {

/// One writer option and what it changes in the raise pipeline's log against the default
/// options.
template <typename Options>
struct RaiseCase {
    const char* name;
    void (*set)(Options&);
    /// Passes that run when they would not by default, or do not when they would.
    std::vector<const char*> toggled;
    /// Whole log lines of passes whose configuration differs from the default.
    std::vector<const char*> reconfigured;
};

template <typename Options>
std::ostream& operator<<(std::ostream& out, const RaiseCase<Options>& c) {
    return out << c.name;
}

/// The test name of a RaiseCase row.
struct RaiseCaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

/// @returns the pass name of a log line ("pass config...").
inline std::string PassOfLogLine(const std::string& line) {
    return line.substr(0, line.find(' '));
}

/// The log expected under row @p c from a pipeline that can run @p all_passes, in that order,
/// each given with the configuration text it gets under the default options; a pass runs by
/// default unless @p off_by_default names it.
template <typename Options, size_t N>
std::vector<std::string> ExpectedRaiseLog(
    const char* const (&all_passes)[N],
    const std::function<bool(const std::string&)>& off_by_default,
    const RaiseCase<Options>& c) {
    std::vector<std::string> expected;
    for (const char* line : all_passes) {
        const std::string pass = PassOfLogLine(line);
        bool runs = !off_by_default(pass);
        for (const char* toggled : c.toggled) {
            if (pass == toggled) {
                runs = !runs;
            }
        }
        if (!runs) {
            continue;
        }
        std::string text = line;
        for (const char* changed : c.reconfigured) {
            if (PassOfLogLine(changed) == pass) {
                text = changed;
            }
        }
        expected.push_back(text);
    }
    return expected;
}

/// Gives @p t's module an empty compute entry point and runs @p raise (a writer's Raise) over it
/// under @p options, expecting success. @returns the log lines: "pass" or "pass config".
template <typename RaiseFn, typename Options>
std::vector<std::string> RunLoggedRaise(IRTestHelper& t, RaiseFn raise, const Options& options) {
    Function* fn = t.b.Function("main", t.void_(), Function::PipelineStage::kCompute);
    fn->SetWorkgroupSize(t.U(1), t.U(1), t.U(1));
    t.b.Append(fn->Block(), [&] { t.b.Return(fn); });
    std::vector<std::string> log;
    auto result = raise(t.mod, options, [&](std::string_view pass, std::string_view config) {
        log.push_back(config.empty() ? std::string(pass)
                                     : std::string(pass) + " " + std::string(config));
    });
    EXPECT_EQ(result, Success);
    return log;
}

}  // namespace lumo::core::ir::transform::test

#endif  // LUMO_LANG_CORE_IR_TRANSFORM_RAISE_LOG_TEST_UTIL_H_
