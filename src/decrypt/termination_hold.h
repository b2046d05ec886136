// Holding the catchable termination signals while a file is being written in place, so that a
// termination finds every file whole (all plain text or all ciphertext): a pending signal takes
// its default effect when the file is done. Signals that cannot be held (SIGKILL) and faults
// (SIGBUS, SIGSEGV) are never blocked; signals the launcher ignores are left as they are.
#pragma once

#include <signal.h>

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
    sigset_t before_{};
    bool held_ = false;
};
