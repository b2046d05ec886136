// Holding every signal that ends the process while a file is being written in place, so that
// a termination finds every file whole (all plain text or all ciphertext): a pending signal
// takes its effect when the file is done. SIGKILL and SIGSTOP cannot be held; signals the
// launcher ignores are left as they are. SIGBUS stays unblocked for the mapping fault guard,
// which defers a SIGBUS that another process sent (defer_while_held); real faults (SIGSEGV,
// SIGILL, SIGFPE, SIGBUS) are forced through by the kernel whatever the mask.
#pragma once

#include "hazards/kernel_signal_mask.h"

// Every signal a hold holds: each that ends the process by default and may be blocked (SIGBUS
// aside), the real-time ones 32 and 33 included, unless the launcher ignores it. Worked out at
// the first call: the dispositions the launcher gave do not change during the run.
kernel_signal_set termination_signals();

class termination_hold
{
  public:
    termination_hold();
    ~termination_hold() { release(); }
    termination_hold(const termination_hold &) = delete;
    termination_hold &operator=(const termination_hold &) = delete;

    // Lets a pending termination take its effect now.
    void release();

  private:
    kernel_signal_set before_ = 0;
    bool held_ = false;
};

// From a signal handler: while a hold is active, notes signal_number to be raised again when
// it is released, and returns true; false when no hold is active.
bool defer_while_held(int signal_number);
