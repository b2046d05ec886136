#include "decrypt/mapping_fault_guard.h"

#include <csetjmp>
#include <csignal>

namespace
{

sigjmp_buf fault_landing;
volatile sig_atomic_t guard_armed = 0;
const char *volatile guarded_begin = nullptr;
volatile std::size_t guarded_length = 0;

struct sigaction launcher_disposition {
};
bool handler_installed = false;

void on_bus_error(int signal_number, siginfo_t *info, void *)
{
    const char *const address = static_cast<const char *>(info->si_addr);
    if (guard_armed != 0 && info->si_code > 0 && address >= guarded_begin &&
        address < guarded_begin + guarded_length) {
        guard_armed = 0;
        siglongjmp(fault_landing, 1);
    }
    // Not a guarded file that changed: the default action, as if there were no handler. A fault
    // happens again on return; a sent signal is still blocked here and arrives on return.
    std::signal(signal_number, SIG_DFL);
    if (info->si_code <= 0)
        std::raise(signal_number);
}

bool install_handler()
{
    if (handler_installed)
        return true;
    struct sigaction action {
    };
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    handler_installed = sigaction(SIGBUS, &action, &launcher_disposition) == 0;
    return handler_installed;
}

} // namespace

int run_with_fault_guard(const void *begin, std::size_t length, int (*work)(void *), void *argument)
{
    // Without the handler a fault ends the process as it always would.
    if (!install_handler())
        return work(argument);
    guarded_begin = static_cast<const char *>(begin);
    guarded_length = length;
    // The signal mask is saved and restored by the jump: SIGBUS is not left blocked.
    if (sigsetjmp(fault_landing, 1) != 0)
        return mapping_faulted;
    guard_armed = 1;
    const int result = work(argument);
    guard_armed = 0;
    return result;
}

void restore_fault_disposition()
{
    if (handler_installed) {
        (void)sigaction(SIGBUS, &launcher_disposition, nullptr);
        handler_installed = false;
    }
}
