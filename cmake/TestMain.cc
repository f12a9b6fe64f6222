// The main function of the native test binaries: GoogleTest's and GoogleMock's, plus what CTest
// and scripts/test read. A run whose cases all skipped (none passed, none failed) exits with 77,
// which CTest shows as skipped (the tests' SKIP_RETURN_CODE), never as passed. With
// VELT_TEST_SUMMARY naming a file, the run writes its counts there ("passed N", "skipped N",
// "failed N") and one line per skipped case ("skip <suite.case>\t<reason>"); scripts/test sums
// them over the run (scripts/test-summary).
//
// Under CTest's shards (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) a binary with sweeps cut in slices
// (an instantiation named "Slices" whose parameter is the slice) runs every test of slice k in
// shard k modulo the shard count, so that the sweeps over the same cases meet in one process and
// can share what they make of them; its other tests are dealt out in turn, as GoogleTest does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

// The reason of each skipped case, as GTEST_SKIP() gave it, on one line.
// GoogleTest reports a result under its own lock: these callbacks ask it nothing (the current
// test's name comes from OnTestStart).
class SkipReasons : public testing::EmptyTestEventListener {
  public:
    void OnTestStart(const testing::TestInfo& test) override {
        mCurrent = std::string(test.test_suite_name()) + "." + test.name();
    }

    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.skipped()) {
            return;
        }
        std::string name = mCurrent.empty() ? "(outside a test)" : mCurrent;
        std::string reason = result.message();
        for (char& c : reason) {
            if (c == '\n' || c == '\r' || c == '\t') {
                c = ' ';
            }
        }
        while (!reason.empty() && reason.back() == ' ') {
            reason.pop_back();
        }
        skips.emplace_back(std::move(name), std::move(reason));
    }

    void OnTestEnd(const testing::TestInfo&) override { mCurrent.clear(); }

    std::vector<std::pair<std::string, std::string>> skips;

  private:
    std::string mCurrent;
};

/// The slice a test of a "Slices" instantiation runs (the number after the last '/' of its name),
/// or -1.
long SliceOf(const testing::TestInfo& test) {
    const std::string suite = test.test_suite_name();
    if (suite.rfind("Slices/", 0) != 0 || test.value_param() == nullptr) {
        return -1;
    }
    const std::string name = test.name();
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos || slash + 1 == name.size()) {
        return -1;
    }
    char* end = nullptr;
    const long slice = std::strtol(name.c_str() + slash + 1, &end, 10);
    return *end == '\0' && slice >= 0 ? slice : -1;
}

/// Reads a non-negative integer environment variable, or -1.
long EnvironmentNumber(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') {
        return -1;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= 0 ? value : -1;
}

/// Replaces GoogleTest's sharding with sharding by slice (see the top of the file) when the binary
/// has sliced tests and runs as a shard with no filter of its own: the shard's tests become the
/// filter and the sharding variables are cleared. Leaves everything as it is otherwise.
void ShardBySlice() {
    const long total = EnvironmentNumber("GTEST_TOTAL_SHARDS");
    const long index = EnvironmentNumber("GTEST_SHARD_INDEX");
    if (total < 2 || index < 0 || index >= total || GTEST_FLAG_GET(filter) != "*" ||
        GTEST_FLAG_GET(also_run_disabled_tests)) {
        return;
    }
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    bool sliced = false;
    std::string filter;
    long dealt = 0;
    for (int i = 0; i < unit.total_test_suite_count(); i++) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); j++) {
            const testing::TestInfo& test = *suite.GetTestInfo(j);
            const std::string suite_name = test.test_suite_name();
            const std::string name = test.name();
            // GoogleTest neither runs nor deals out disabled tests.
            if (suite_name.rfind("DISABLED_", 0) == 0 || name.rfind("DISABLED_", 0) == 0 ||
                suite_name.find("/DISABLED_") != std::string::npos ||
                name.find("/DISABLED_") != std::string::npos) {
                continue;
            }
            // A name holding a character the filter reads ('-' starts its negative part) keeps
            // GoogleTest's own sharding.
            if (suite_name.find_first_of("-:*?") != std::string::npos ||
                name.find_first_of("-:*?") != std::string::npos) {
                return;
            }
            const long slice = SliceOf(test);
            sliced = sliced || slice >= 0;
            const long shard = slice >= 0 ? slice % total : dealt++ % total;
            if (shard == index) {
                filter += (filter.empty() ? "" : ":") + suite_name + "." + name;
            }
        }
    }
    if (!sliced) {
        return;
    }
    // A filter that matches no test name: this shard has no tests.
    GTEST_FLAG_SET(filter, filter.empty() ? "-*" : filter);
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    ShardBySlice();
    // GoogleTest owns the listeners it is given; this one lives to the end of main.
    auto* reasons = new SkipReasons;
    testing::UnitTest::GetInstance()->listeners().Append(reasons);
    const int result = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();

    if (const char* path = std::getenv("VELT_TEST_SUMMARY"); path != nullptr && *path != '\0') {
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "passed %d\nskipped %d\nfailed %d\n", unit.successful_test_count(),
                         unit.skipped_test_count(), unit.failed_test_count());
            for (const auto& [name, reason] : reasons->skips) {
                std::fprintf(file, "skip %s\t%s\n", name.c_str(), reason.c_str());
            }
            std::fclose(file);
        }
    }

    if (result == 0 && unit.successful_test_count() == 0 && unit.failed_test_count() == 0 &&
        unit.skipped_test_count() > 0) {
        return 77;
    }
    return result;
}
