// A reader that goes away must not end the process in the middle of a file: with SIGPIPE
// ignored, a write to an output whose reader is gone fails with EPIPE instead.
#pragma once

#include <csignal>

// Ignores SIGPIPE; replaced, when given, receives the disposition it had. 0, or -1 with errno set.
int ignore_broken_pipes(struct sigaction *replaced = nullptr);
