// Runs a piece of a test in a forked child, for what would change or end the test process: signal
// masks and dispositions that stay for the life of the process, mapping faults, mount namespaces.
#pragma once

#include "hazards/kernel_signal_mask.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace forked_child
{

// The exit status of a child that found the machine unable to run its check.
constexpr int unsupported = 77;

// In the child: reports a failed check on standard error; the child's exit status is the result.
inline int fail(const char *what)
{
    std::fprintf(stderr, "child check failed: %s\n", what);
    return 1;
}

// Runs body in a child and returns the child's wait status; body's result is its exit status.
// The child leaves with _exit: nothing of the test process's own runs twice.
inline int wait_status(const std::function<int()> &body)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        _exit(body());
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

inline std::string describe(int status)
{
    if (status == -1)
        return "no child";
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

inline bool exited_cleanly(int status)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool killed_by(int status, int signal_number)
{
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

} // namespace forked_child

// The calling thread's signal mask as the kernel keeps it (glibc's reserved 32 and 33 included).
inline kernel_signal_set current_mask()
{
    kernel_signal_set mask = 0;
    (void)change_signal_mask(SIG_BLOCK, 0, &mask);
    return mask;
}
