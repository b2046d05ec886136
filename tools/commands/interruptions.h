// The signals a user or a build system ends a command with: every signal the device holds while
// it writes (termination_hold.h), the real-time ones included. From the judging's end to the
// command's end they are held and looked for between entries and chunks: the command then stops
// (an --output run at once, throwing away what it built; an in-place run after the file it is
// writing), says how far it got, and lets the signal take its default effect (the shell sees
// 128 + N). SIGPIPE is ignored instead: a closed pipe on standard error never ends the tool.
#pragma once

#include "hazards/broken_pipes.h"
#include "hazards/kernel_signal_mask.h"

#include <string>

// The interrupting signals the process does not ignore.
kernel_signal_set interrupting_set();

// The lowest interrupting signal that is pending, or 0.
int pending_interruption();

// Takes the lowest pending interrupting signal off the pending ones (it is held): its number, or 0.
int take_pending_interruption();

// "SIGTERM" for SIGTERM; "signal 33" for one without a name.
std::string signal_text(int signal_number);
