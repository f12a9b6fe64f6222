// The main function of the native test binaries: GoogleTest's and GoogleMock's, plus what CTest
// and scripts/test read. A run whose cases all skipped (none passed, none failed) exits with 77,
// which CTest shows as skipped (the tests' SKIP_RETURN_CODE), never as passed. With
// VELT_TEST_SUMMARY naming a file, the run writes its counts there ("passed N", "skipped N",
// "failed N") and one line per skipped case ("skip <suite.case>\t<reason>"); scripts/test sums
// them over the run (scripts/test-summary).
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

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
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
