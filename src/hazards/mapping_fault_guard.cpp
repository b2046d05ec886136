#include "hazards/mapping_fault_guard.h"

#include "hazards/kernel_signal_mask.h"
#include "hazards/termination_hold.h"

#include <csetjmp>
#include <csignal>

namespace
{

// The guard's state, process-wide: a SIGBUS handler reaches nothing else.
struct fault_guard_state {
    sigjmp_buf landing;
    volatile sig_atomic_t armed = 0;
    const char *volatile begin = nullptr;
    volatile std::size_t length = 0;
    struct sigaction launcher_disposition {
    };
    bool handler_installed = false;
};
fault_guard_state fault_guard;

void on_bus_error(int signal_number, siginfo_t *info, void *)
{
    const char *const address = static_cast<const char *>(info->si_addr);
    if (fault_guard.armed != 0 && info->si_code > 0 && address >= fault_guard.begin &&
        address < fault_guard.begin + fault_guard.length) {
        fault_guard.armed = 0;
        siglongjmp(fault_guard.landing, 1);
    }
    // Sent by another process while a file is being written: it waits for the file, as a
    // termination does.
    if (info->si_code <= 0 && defer_while_held(signal_number))
        return;
    // Not a guarded file that changed: the launcher's action, as if there were no handler. A fault
    // happens again on return; a sent signal is still blocked here and arrives on return.
    (void)sigaction(signal_number, &fault_guard.launcher_disposition, nullptr);
    fault_guard.handler_installed = false;
    if (info->si_code <= 0)
        raise_signal(signal_number);
}

bool install_handler()
{
    if (fault_guard.handler_installed)
        return true;
    struct sigaction action {
    };
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    fault_guard.handler_installed = sigaction(SIGBUS, &action, &fault_guard.launcher_disposition) == 0;
    return fault_guard.handler_installed;
}

} // namespace

int run_with_fault_guard(const void *begin, std::size_t length, int (*work)(void *), void *argument)
{
    // Without the handler a fault ends the process as it always would.
    if (!install_handler())
        return work(argument);
    // A launcher may have blocked SIGBUS: a fault would then end the process whatever the
    // handler. It is unblocked while the guard stands, and the mask comes back as it was, after a
    // jump too (the jump itself leaves the mask alone: glibc's restore would drop signals 32
    // and 33 from a termination hold).
    kernel_signal_set before = 0;
    if (change_signal_mask(SIG_UNBLOCK, signal_bit(SIGBUS), &before) != 0)
        return work(argument);
    fault_guard.begin = static_cast<const char *>(begin);
    fault_guard.length = length;
    if (sigsetjmp(fault_guard.landing, 0) != 0) {
        (void)change_signal_mask(SIG_SETMASK, before, nullptr);
        return mapping_faulted;
    }
    fault_guard.armed = 1;
    const int result = work(argument);
    fault_guard.armed = 0;
    if ((before & signal_bit(SIGBUS)) != 0)
        (void)change_signal_mask(SIG_SETMASK, before, nullptr);
    return result;
}

void restore_fault_disposition()
{
    if (fault_guard.handler_installed) {
        (void)sigaction(SIGBUS, &fault_guard.launcher_disposition, nullptr);
        fault_guard.handler_installed = false;
    }
}
