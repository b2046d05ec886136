// The signals a user or a build system ends a command with. They are held from the first write to
// the end, and noticed between files: the command then says how far it got, cleans up what it can,
// and lets the signal take its default effect (the shell sees 128 + N).
#pragma once

#include "hazards/kernel_signal_mask.h"

// The interrupting signals the process does not ignore.
kernel_signal_set interrupting_set();

// The first held interrupting signal that is pending, or 0.
int pending_interruption();

// "TERM" for SIGTERM: the name after "SIG".
const char *signal_name(int signal_number);
