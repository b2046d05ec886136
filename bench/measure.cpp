// Runs a command once and prints "SECONDS MAX_RSS_KIB FS_PEAK_EXTRA_BYTES": wall time, the
// command's peak resident set, and how far the use of a file system rose above its use at
// the start (sampled every 200 us while the command runs).
// Usage: measure [--fs DIR] -- COMMAND [ARG...]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

long long used_bytes(const char *directory)
{
    struct statvfs fs {
    };
    if (directory == nullptr || statvfs(directory, &fs) != 0)
        return 0;
    return static_cast<long long>(fs.f_blocks - fs.f_bfree) * static_cast<long long>(fs.f_frsize);
}

} // namespace

int main(int argc, char **argv)
{
    const char *directory = nullptr;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--fs") == 0) {
        directory = argv[2];
        first = 3;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: measure [--fs DIR] -- COMMAND [ARG...]\n");
        return 2;
    }
    const long long start_use = used_bytes(directory);
    long long peak_use = start_use;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {
    };
    while (wait4(child, &status, WNOHANG, &usage) == 0) {
        const long long use = used_bytes(directory);
        peak_use = use > peak_use ? use : peak_use;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.4f %ld %lld\n", seconds, usage.ru_maxrss, peak_use - start_use);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
