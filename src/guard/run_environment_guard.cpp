#include "guard/run_environment_guard.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

constexpr long long nanoseconds_per_second = 1000LL * 1000 * 1000;
constexpr long companion_poll_nanoseconds = 50L * 1000 * 1000;
// Reading the companion's status costs tens of microseconds: between chunks it is read at most
// this often (the companion looks at the tool as often), and once at the end of every file.
constexpr long long companion_check_interval_ns = 50LL * 1000 * 1000;
// The companion sleeps between its looks, so its voluntary context switches keep advancing while
// it works. Frozen (the cgroup freezer shows D or S), it stops: a companion whose count has not
// moved for this long no longer watches. Far above its 50 ms pace, so that a busy camera or an
// emulator never trips it.
constexpr long long companion_stall_limit_ns = 2 * nanoseconds_per_second;
// A frozen companion cannot be reaped until it is thawed: the final wait gives up after this.
constexpr long long companion_reap_limit_ns = nanoseconds_per_second;

pid_t companion = -1;
// The companion's status, kept open: the tool reads it between chunks.
int companion_status_fd = -1;
// Its last count of voluntary context switches, and when that count last moved.
long long companion_switches = -1;
long long companion_progress_at = 0;
long long companion_checked_at = 0;

long long monotonic_now_ns()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * nanoseconds_per_second + now.tv_nsec;
}

// The number after name in a /proc status text, or -1 when it is not there.
long long status_field(const char *status, const char *name)
{
    const char *const field = std::strstr(status, name);
    if (field == nullptr)
        return -1;
    char *end = nullptr;
    const long long value = std::strtoll(field + std::strlen(name), &end, 10);
    return end == field + std::strlen(name) ? -1 : value;
}

// Reaps the companion, waiting at most companion_reap_limit_ns. 0 when reaped.
int reap_companion()
{
    const long long give_up_at = monotonic_now_ns() + companion_reap_limit_ns;
    const timespec pause{0, 5L * 1000 * 1000};
    for (;;) {
        const pid_t reaped = waitpid(companion, nullptr, WNOHANG);
        if (reaped == companion || (reaped < 0 && errno != EINTR))
            return 0;
        if (monotonic_now_ns() >= give_up_at)
            return -1;
        nanosleep(&pause, nullptr);
    }
}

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

// Closes every descriptor from 3 up, however high the launcher numbered it.
void close_inherited_descriptors()
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    // Older kernels: close what /proc lists, then, should /proc be missing, every number up to
    // the hard limit.
    if (DIR *listing = opendir("/proc/self/fd")) {
        const int listing_fd = dirfd(listing);
        while (const dirent *entry = readdir(listing)) {
            const long fd = std::strtol(entry->d_name, nullptr, 10);
            if (fd > STDERR_FILENO && fd != listing_fd && fd <= INT_MAX)
                close(static_cast<int>(fd));
        }
        closedir(listing);
        return;
    }
    rlimit limit{};
    const long highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
                                 limit.rlim_max < (1UL << 20)
                             ? static_cast<long>(limit.rlim_max)
                             : 1L << 20;
    for (long fd = STDERR_FILENO + 1; fd < highest; ++fd)
        close(static_cast<int>(fd));
}

// Holds nothing of the launcher's or the package's open: not its pipes or terminal (the
// launcher must see the end of output when the tool's shell ends), not the working directory
// (the RAM disk must unmount), not a package file.
void detach_from_launcher()
{
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
    }
    close_inherited_descriptors();
    (void)chdir("/");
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
    companion = child;
    char status_path[64];
    std::snprintf(status_path, sizeof status_path, "/proc/%ld/status", static_cast<long>(child));
    companion_status_fd = open(status_path, O_RDONLY | O_CLOEXEC);
    // A companion that cannot be watched has not started: the run must not go on without it.
    companion_switches = -1;
    if (companion_status_fd < 0 || companion_is_watching() != 0) {
        stop_guard_companion();
        return -1;
    }
    return 0;
}

bool companion_check_due()
{
    const long long now = monotonic_now_ns();
    if (now - companion_checked_at < companion_check_interval_ns)
        return false;
    companion_checked_at = now;
    return true;
}

int companion_is_watching()
{
    char status[4096];
    const ssize_t length =
        companion_status_fd < 0 ? -1 : pread(companion_status_fd, status, sizeof status - 1, 0);
    if (length <= 0)
        return -1;
    status[length] = '\0';
    // Stopped (T), stopped by a tracer (t), dead (Z, X): it watches no longer.
    const char *const state = std::strstr(status, "State:");
    const char *const tracer = std::strstr(status, "TracerPid:");
    if (state == nullptr || tracer == nullptr)
        return -1;
    const char *letter = state + 6;
    while (*letter == ' ' || *letter == '\t')
        ++letter;
    if (std::strchr("RSD", *letter) == nullptr || *letter == '\0')
        return -1;
    if (std::strtol(tracer + 10, nullptr, 10) != 0)
        return -1;
    // Alive and untraced, but it must also be doing its work: frozen, its count stands still.
    const long long switches = status_field(status, "voluntary_ctxt_switches:");
    if (switches < 0)
        return -1;
    const long long now = monotonic_now_ns();
    if (switches != companion_switches) {
        companion_switches = switches;
        companion_progress_at = now;
        return 0;
    }
    return now - companion_progress_at <= companion_stall_limit_ns ? 0 : -1;
}

void stop_guard_companion()
{
    if (companion <= 0)
        return;
    kill(companion, SIGKILL);
    (void)reap_companion();
    companion = -1;
    if (companion_status_fd >= 0) {
        close(companion_status_fd);
        companion_status_fd = -1;
    }
}
