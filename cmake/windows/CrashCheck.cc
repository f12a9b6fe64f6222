// A program that crashes at once, in the way its argument names: the Windows stage runs it to
// check that a crashing test binary ends within seconds under Wine (its debugger disabled) instead
// of waiting in the debugger, and that the build's run-time checks end the process:
//   null-write       a write to address 0
//   vector-index     std::vector's operator[] one past the end (libstdc++'s assertions)
//   signed-overflow  INT_MAX + 1 (UndefinedBehaviorSanitizer's trap)
// A mode that does not crash prints "survived" and exits with 0, which the stage reports.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "null-write";
    std::printf("crashing on purpose: %s\n", mode);
    std::fflush(stdout);
    if (std::strcmp(mode, "null-write") == 0) {
        // A volatile write to address 0, which the compiler can neither see as null nor drop.
        volatile uintptr_t address = 0;
        *reinterpret_cast<volatile int*>(address) = 1;
    } else if (std::strcmp(mode, "vector-index") == 0) {
        std::vector<int> values(3, 7);
        // Volatile: the compiler cannot see the index, nor drop the read.
        volatile size_t index = values.size();
        volatile int value = values[index];
        std::printf("read %d\n", value);
    } else if (std::strcmp(mode, "signed-overflow") == 0) {
        volatile int largest = INT_MAX;
        volatile int one = 1;
        volatile int sum = largest + one;
        std::printf("sum %d\n", sum);
    } else {
        std::printf("unknown mode\n");
    }
    std::printf("survived\n");
    return 0;
}
