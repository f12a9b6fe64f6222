// A program that crashes at once: the Windows stage runs it to check that a crashing test binary
// ends within seconds under Wine (its debugger disabled) instead of waiting in the debugger.
#include <cstdint>
#include <cstdio>

int main() {
    std::puts("crashing on purpose");
    std::fflush(stdout);
    // A volatile write to address 0, which the compiler can neither see as null nor drop.
    volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
    return 0;
}
