#include "hazards/kernel_signal_mask.h"

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// What rt_sigaction writes: the handler comes first on every machine the tools run on; the
// rest (flags, restorer, mask) differs in size between them, so room is left for the largest.
union kernel_sigaction {
    void (*handler)(int);
    unsigned char room[64];
};

} // namespace

int change_signal_mask(int how, kernel_signal_set set, kernel_signal_set *before)
{
    return static_cast<int>(syscall(SYS_rt_sigprocmask, how, &set, before, sizeof(kernel_signal_set)));
}

int pending_signals(kernel_signal_set *pending)
{
    return static_cast<int>(syscall(SYS_rt_sigpending, pending, sizeof(kernel_signal_set)));
}

bool signal_is_ignored(int signal_number)
{
    kernel_sigaction current{};
    if (syscall(SYS_rt_sigaction, signal_number, nullptr, &current, sizeof(kernel_signal_set)) != 0)
        return false;
    return current.handler == SIG_IGN;
}

void raise_signal(int signal_number)
{
    (void)syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signal_number);
}
