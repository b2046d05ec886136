#include "decrypt/termination_hold.h"

#include <array>

namespace
{

// Every signal whose default action ends the process and that a process may block.
constexpr std::array<int, 14> terminating_signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                                     SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                                     SIGXFSZ, SIGIO,   SIGPWR,    SIGPIPE};

// Worked out once: the dispositions the launcher gave do not change during the run.
const sigset_t &held_signals()
{
    static const sigset_t set = [] {
        sigset_t signals;
        sigemptyset(&signals);
        const auto add_unless_ignored = [&signals](int signal_number) {
            struct sigaction current {
            };
            if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
                sigaddset(&signals, signal_number);
        };
        for (const int signal_number : terminating_signals)
            add_unless_ignored(signal_number);
        for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
            add_unless_ignored(signal_number);
        return signals;
    }();
    return set;
}

} // namespace

termination_hold::termination_hold()
{
    held_ = sigprocmask(SIG_BLOCK, &held_signals(), &before_) == 0;
}

void termination_hold::release()
{
    if (held_) {
        held_ = false;
        (void)sigprocmask(SIG_SETMASK, &before_, nullptr);
    }
}
