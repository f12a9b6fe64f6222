// The report-and-abort path of failed invariant checks.
#include "velt/foundation/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace velt {

void AssertionFailed(const char* file, int line, const char* check) {
    // One formatted write and an abort: the process state is suspect, so nothing is unwound.
    std::fprintf(stderr, "%s:%d: %s failed; this is a bug in Velt\n", file, line, check);
    std::fflush(stderr);
    std::abort();
}

}  // namespace velt
