// What the tool does to its own process so that neither the launcher's descriptors and signals
// nor a crash can turn against the package or the key.
#include "driver/driver.h"

#include "hazards/broken_pipes.h"
#include "hazards/mapping_fault_guard.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

// What the launcher started the process with, given back to the package's scripts: process-wide,
// saved at the start of the run and read at the hand-over.
struct launcher_state {
    rlimit core_limit{};
    bool core_limit_saved = false;
    struct sigaction sigpipe {
    };
    bool sigpipe_saved = false;
};
launcher_state launcher;

// An output whose reader is gone (a pipe or FIFO: POLLERR; a socket: POLLHUP) would end the
// scripts at their first line: they get /dev/null instead.
void replace_dead_output(int fd)
{
    pollfd watched{fd, 0, 0};
    if (poll(&watched, 1, 0) != 1 || (watched.revents & (POLLERR | POLLHUP)) == 0)
        return;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0)
        return;
    (void)dup2(null_fd, fd);
    close(null_fd);
}

} // namespace

void open_missing_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        // The lowest free number is fd itself. Should /dev/null be missing, a descriptor that
        // cannot be written still keeps package files off the number.
        int opened = open("/dev/null", O_RDWR);
        if (opened < 0)
            opened = open("/", O_PATH);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void forbid_core_dumps()
{
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (getrlimit(RLIMIT_CORE, &launcher.core_limit) == 0) {
        launcher.core_limit_saved = true;
        rlimit none = launcher.core_limit;
        none.rlim_cur = 0;
        (void)setrlimit(RLIMIT_CORE, &none);
    }
}

void ignore_broken_pipes_during_run()
{
    struct sigaction before {
    };
    if (ignore_broken_pipes(&before) == 0 && !launcher.sigpipe_saved) {
        launcher.sigpipe = before;
        launcher.sigpipe_saved = true;
    }
}

void restore_for_hand_over()
{
    // The scripts get what the launcher gave: an ignored SIGPIPE stays ignored.
    if (launcher.sigpipe_saved)
        (void)sigaction(SIGPIPE, &launcher.sigpipe, nullptr);
    restore_fault_disposition();
    replace_dead_output(STDOUT_FILENO);
    replace_dead_output(STDERR_FILENO);
    // The key is cleared by now: the package's scripts get the launcher's core limit back.
    if (launcher.core_limit_saved)
        (void)setrlimit(RLIMIT_CORE, &launcher.core_limit);
}
