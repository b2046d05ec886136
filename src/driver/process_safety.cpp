// What the tool does to its own process so that neither the launcher's descriptors and signals
// nor a crash can turn against the package or the key.
#include "driver/driver.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

rlimit launcher_core_limit{};
bool core_limit_saved = false;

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
    if (getrlimit(RLIMIT_CORE, &launcher_core_limit) == 0) {
        core_limit_saved = true;
        rlimit none = launcher_core_limit;
        none.rlim_cur = 0;
        (void)setrlimit(RLIMIT_CORE, &none);
    }
}

void ignore_broken_pipes()
{
    (void)std::signal(SIGPIPE, SIG_IGN);
}

void restore_for_hand_over()
{
    (void)std::signal(SIGPIPE, SIG_DFL);
    // The key is cleared by now: the package's scripts get the launcher's core limit back.
    if (core_limit_saved)
        (void)setrlimit(RLIMIT_CORE, &launcher_core_limit);
}
