// Signal masks and dispositions as the kernel keeps them. glibc reserves the real-time signals
// 32 and 33 for itself and silently drops them from sigset_t calls (sigaddset, sigprocmask,
// sigaction); the kernel does not, so another process can send them. The raw system calls
// with a 64-bit kernel-format mask reach every signal.
#pragma once

#include <cstdint>

using kernel_signal_set = std::uint64_t;

// Signal numbers run from 1 to 64 on the machines the tools run on.
constexpr int highest_signal = 64;

constexpr kernel_signal_set signal_bit(int signal_number)
{
    return kernel_signal_set{1} << (signal_number - 1);
}

// rt_sigprocmask: how is SIG_BLOCK, SIG_UNBLOCK or SIG_SETMASK. before may be null.
// 0, or -1 with errno set.
int change_signal_mask(int how, kernel_signal_set set, kernel_signal_set *before);

// The signals pending for this thread or the process (rt_sigpending, which reports 32 and 33
// too). 0, or -1 with errno set.
int pending_signals(kernel_signal_set *pending);

// Whether the process ignores signal_number (rt_sigaction, which takes 32 and 33 too).
bool signal_is_ignored(int signal_number);

// Sends signal_number to this thread, as raise() would for any number.
void raise_signal(int signal_number);
