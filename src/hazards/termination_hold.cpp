#include "hazards/termination_hold.h"

#include <array>
#include <csignal>

namespace
{

// Every signal below the real-time ones whose default action ends the process and that a
// process may block. SIGBUS is left to the mapping fault guard.
constexpr std::array<int, 21> terminating_signals = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGFPE, SIGSEGV, SIGUSR1, SIGUSR2,  SIGPIPE,
    SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,  SIGSTKFLT};
// The real-time signals, glibc's two reserved ones included, all end the process by default.
constexpr int first_realtime_signal = 32;

} // namespace

kernel_signal_set termination_signals()
{
    static const kernel_signal_set set = [] {
        kernel_signal_set signals = 0;
        const auto add_unless_ignored = [&signals](int signal_number) {
            if (!signal_is_ignored(signal_number))
                signals |= signal_bit(signal_number);
        };
        for (const int signal_number : terminating_signals)
            add_unless_ignored(signal_number);
        for (int signal_number = first_realtime_signal; signal_number <= highest_signal; ++signal_number)
            add_unless_ignored(signal_number);
        return signals;
    }();
    return set;
}

namespace
{

// Whether a hold stands, and a signal that a handler deferred to its end: process-wide, since a
// signal handler reaches nothing else.
struct hold_state {
    volatile sig_atomic_t active = 0;
    volatile sig_atomic_t deferred_signal = 0;
};
hold_state hold;

} // namespace

termination_hold::termination_hold()
{
    held_ = change_signal_mask(SIG_BLOCK, termination_signals(), &before_) == 0;
    hold.active = held_ ? 1 : 0;
}

void termination_hold::release()
{
    if (!held_)
        return;
    held_ = false;
    hold.active = 0;
    (void)change_signal_mask(SIG_SETMASK, before_, nullptr);
    const int deferred = hold.deferred_signal;
    if (deferred != 0) {
        hold.deferred_signal = 0;
        raise_signal(deferred);
    }
}

bool defer_while_held(int signal_number)
{
    if (hold.active == 0)
        return false;
    hold.deferred_signal = signal_number;
    return true;
}
