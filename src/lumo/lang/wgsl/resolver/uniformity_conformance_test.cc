// The uniformity cases of the conformance suite (read at test time from ../shared next to the
// checkout): each module must resolve, or fail to, as the suite expects.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"
#include "nlohmann/json.hpp"

namespace lumo::resolver {
namespace {

using test::ResolveWgsl;

std::string ConformanceFile(const char* name) {
    const char* dir = std::getenv("VELT_SOURCE_DIR");
    if (dir == nullptr) {
        return "";
    }
    return std::string(dir) + "/../shared/conformance/wgsl/" + name;
}

// Cases that differ by design, matched by a part of their id: builtin values this compiler does
// not have.
constexpr const char* kKnownDifferences[] = {
    "builtin=\"subgroup_id\"",
    "builtin=\"num_subgroups\"",
};

bool IsKnownDifference(const std::string& id) {
    for (const char* known : kKnownDifferences) {
        if (id.find(known) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(UniformityConformanceTest, CasesAgree) {
    std::ifstream in(ConformanceFile("uniformity.jsonl"));
    if (!in) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    size_t cases = 0;
    size_t failing = 0;
    std::string line;
    while (std::getline(in, line)) {
        auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (json.is_discarded() || !json.contains("wgsl") || !json.contains("expect")) {
            continue;
        }
        const std::string id = json.value("id", "");
        if (IsKnownDifference(id)) {
            continue;
        }
        const std::string wgsl = json["wgsl"].get<std::string>();
        const bool expect_valid = json["expect"].get<std::string>() != "fail";
        cases++;
        auto r = ResolveWgsl(wgsl);
        if (r.program.IsValid() != expect_valid) {
            failing++;
            ADD_FAILURE() << id << "\nexpected " << (expect_valid ? "success" : "failure") << "\n"
                          << r.Diagnostics() << "\n"
                          << wgsl;
        }
    }
    EXPECT_GT(cases, 600u);
    std::printf("uniformity conformance: %zu of %zu cases agree\n", cases - failing, cases);
}

}  // namespace
}  // namespace lumo::resolver
