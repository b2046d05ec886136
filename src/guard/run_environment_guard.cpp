#include "guard/run_environment_guard.h"

#include "files/file_access.h"
#include "guard/proc_status.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
// How often the companion looks at the tool.
constexpr long companion_poll_nanoseconds = 50L * 1000 * 1000;
// Reading a status costs microseconds, after every 1 MiB chunk too much on a slow camera: the
// tool looks at itself at most this often, between chunks and after files.
constexpr long long guard_look_interval_ns = 50LL * 1000 * 1000;
// A frozen companion cannot be reaped until it is thawed: the final wait gives up after this.
constexpr long long companion_reap_limit_ns = nanoseconds_per_second;

// The guard's watch: one companion for the whole process, the tool's own status and the
// companion's kept open (a look is one pread), and the memory both are read into.
struct guard_watch {
    pid_t companion = -1;
    owned_descriptor companion_status;
    owned_descriptor own_status;
    long long looked_at_ns = 0;
    status_buffer status;
};
guard_watch guard;

long long monotonic_now_ns()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * nanoseconds_per_second + now.tv_nsec;
}

owned_descriptor open_status(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/status", static_cast<long>(pid));
    return owned_descriptor(open(path, O_RDONLY | O_CLOEXEC));
}

// The tracer of the process whose status is open at fd: 0 untraced, a pid, or -1 when unreadable.
long tracer_of(int fd, status_buffer &buffer)
{
    return read_status_file(fd, buffer) == 0 ? status_tracer(status_text(buffer)) : -1;
}

// The same, the status opened for this one look: between looks the companion holds no
// descriptor but the standard three.
long tracer_of_process(pid_t pid, status_buffer &buffer)
{
    const owned_descriptor status = open_status(pid);
    return status.valid() ? tracer_of(status.get(), buffer) : -1;
}

// Reaps the companion, waiting at most companion_reap_limit_ns. 0 when reaped.
int reap_companion()
{
    const long long give_up_at = monotonic_now_ns() + companion_reap_limit_ns;
    const timespec pause{0, 5L * 1000 * 1000};
    for (;;) {
        const pid_t reaped = waitpid(guard.companion, nullptr, WNOHANG);
        if (reaped == guard.companion || (reaped < 0 && errno != EINTR))
            return 0;
        if (monotonic_now_ns() >= give_up_at)
            return -1;
        nanosleep(&pause, nullptr);
    }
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
    status_buffer buffer;
    const timespec poll_interval{0, companion_poll_nanoseconds};
    // The watched process is our parent; once it is gone we are handed to another parent.
    while (getppid() == watched) {
        if (tracer_of_process(watched, buffer) > 0)
            kill(watched, SIGKILL);
        nanosleep(&poll_interval, nullptr);
    }
    _exit(0);
}

} // namespace

int check_run_environment()
{
    guard.own_status.reset(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (guard.own_status.valid() && check_untraced() == 0)
        return 0;
    guard.own_status.reset();
    return -1;
}

int start_guard_companion()
{
    const pid_t watched = getpid();
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        watch(watched);
    guard.companion = child;
    guard.companion_status = open_status(child);
    // A companion that cannot be watched has not started: the run must not go on without it.
    if (!guard.companion_status.valid() || check_companion() != 0) {
        stop_guard_companion();
        return -1;
    }
    return 0;
}

bool guard_look_due()
{
    const long long now = monotonic_now_ns();
    if (now - guard.looked_at_ns < guard_look_interval_ns)
        return false;
    guard.looked_at_ns = now;
    return true;
}

int check_companion()
{
    if (!guard.companion_status.valid() || read_status_file(guard.companion_status.get(), guard.status) != 0)
        return -1;
    const std::string_view text = status_text(guard.status);
    // Gone (a zombie, dead) or stopped (T; t: by a tracer), it watches no longer. Sleeping or
    // waiting its turn, it still watches: how soon it runs again is the scheduler's affair.
    const char state = status_state(text);
    if (state == 0 || std::string_view("ZXxTt").find(state) != std::string_view::npos)
        return -1;
    return status_tracer(text) == 0 ? 0 : -1;
}

int check_untraced()
{
    if (!guard.own_status.valid())
        return -1;
    return tracer_of(guard.own_status.get(), guard.status) == 0 ? 0 : -1;
}

void stop_guard_companion()
{
    guard.own_status.reset();
    if (guard.companion <= 0)
        return;
    kill(guard.companion, SIGKILL);
    (void)reap_companion();
    guard.companion = -1;
    guard.companion_status.reset();
}
