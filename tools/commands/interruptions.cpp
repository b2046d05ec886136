/*
 * Reads the pending signals, keeps only the interrupting ones, and reports or takes off the
 * lowest; signal_text gives the name the printed lines use.
 */
#include "commands/interruptions.h"

#include "hazards/termination_hold.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

kernel_signal_set interrupting_set()
{
    return termination_signals() & ~signal_bit(SIGPIPE);
}

int pending_interruption()
{
    kernel_signal_set pending = 0;
    // A failure to read the pending set counts as nothing pending.
    if (pending_signals(&pending) != 0)
        return 0;
    pending &= interrupting_set();
    // Scanning upward returns the lowest number: with signals 2 and 15 both pending, 2 is
    // returned.
    for (int signal_number = 1; signal_number <= highest_signal; ++signal_number)
        if ((pending & signal_bit(signal_number)) != 0)
            return signal_number;
    return 0;
}

int take_pending_interruption()
{
    const int signal_number = pending_interruption();
    if (signal_number == 0)
        return 0;
    // rt_sigtimedwait with the kernel's own mask and no wait: glibc's would drop 32 and 33.
    const kernel_signal_set wanted = signal_bit(signal_number);
    const struct timespec no_wait {
    };
    (void)syscall(SYS_rt_sigtimedwait, &wanted, nullptr, &no_wait, sizeof wanted);
    return signal_number;
}

std::string signal_text(int signal_number)
{
    const char *const name = sigabbrev_np(signal_number);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal_number);
}
