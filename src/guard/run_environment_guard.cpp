#include "guard/run_environment_guard.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace
{

constexpr long companion_poll_nanoseconds = 50L * 1000 * 1000;
constexpr int highest_inherited_descriptor = 1024;

// Reads TracerPid from a /proc/<pid>/status file: 0 untraced, a pid, or -1 when unreadable.
long tracer_of(const char *status_path)
{
    FILE *status = std::fopen(status_path, "re");
    if (status == nullptr)
        return -1;
    char line[256];
    long tracer = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return tracer;
}

// Never holds the launcher's pipes or terminal open: the launcher must see the end of output
// when the tool's shell ends.
void detach_from_launcher()
{
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
    }
    for (int fd = STDERR_FILENO + 1; fd < highest_inherited_descriptor; ++fd)
        close(fd);
}

[[noreturn]] void watch(pid_t watched)
{
    detach_from_launcher();
    char status_path[64];
    std::snprintf(status_path, sizeof status_path, "/proc/%ld/status", static_cast<long>(watched));
    const timespec poll_interval{0, companion_poll_nanoseconds};
    // The watched process is our parent; once it is gone we are handed to another parent.
    while (getppid() == watched) {
        if (tracer_of(status_path) > 0)
            kill(watched, SIGKILL);
        nanosleep(&poll_interval, nullptr);
    }
    _exit(0);
}

} // namespace

int check_run_environment()
{
    return tracer_of("/proc/self/status") == 0 ? 0 : -1;
}

int start_guard_companion()
{
    const pid_t watched = getpid();
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        watch(watched);
    return 0;
}
