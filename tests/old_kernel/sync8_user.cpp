// A program with a 64-bit __sync call: on ARMv5 libgcc serves it through the kernel's 64-bit
// compare-and-swap helper and links in the start-up check that refuses kernels older than 3.1.
#include <cstdint>
#include <cstdio>

int main(int argc, char **)
{
    static std::uint64_t counter = 0;
    std::printf("%llu\n", static_cast<unsigned long long>(__sync_add_and_fetch(&counter, argc)));
    return 0;
}
