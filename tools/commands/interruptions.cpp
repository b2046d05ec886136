#include "commands/interruptions.h"

#include "hazards/termination_hold.h"

#include <csignal>
#include <cstring>

void ignore_broken_pipes()
{
    (void)std::signal(SIGPIPE, SIG_IGN);
}

kernel_signal_set interrupting_set()
{
    return termination_signals() & ~signal_bit(SIGPIPE);
}

int pending_interruption()
{
    kernel_signal_set pending = 0;
    if (pending_signals(&pending) != 0)
        return 0;
    pending &= interrupting_set();
    for (int signal_number = 1; signal_number <= highest_signal; ++signal_number)
        if ((pending & signal_bit(signal_number)) != 0)
            return signal_number;
    return 0;
}

std::string signal_text(int signal_number)
{
    const char *const name = sigabbrev_np(signal_number);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal_number);
}
