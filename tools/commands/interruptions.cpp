#include "commands/interruptions.h"

#include <array>
#include <csignal>
#include <cstring>

namespace
{

constexpr std::array<int, 12> interrupting_signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2,
                                                      SIGALRM, SIGXCPU, SIGXFSZ, SIGPWR,  SIGVTALRM, SIGPROF};

} // namespace

kernel_signal_set interrupting_set()
{
    kernel_signal_set set = 0;
    for (const int signal_number : interrupting_signals)
        if (!signal_is_ignored(signal_number))
            set |= signal_bit(signal_number);
    return set;
}

int pending_interruption()
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return 0;
    for (const int signal_number : interrupting_signals)
        if (sigismember(&pending, signal_number) == 1)
            return signal_number;
    return 0;
}

const char *signal_name(int signal_number)
{
    const char *const name = sigabbrev_np(signal_number);
    return name != nullptr ? name : "a signal";
}
