// Anti-tamper guard of the run environment: nothing secret is assembled in a traced process.
#pragma once

// 0 when the process runs untraced, -1 when a tracer is attached or that cannot be told.
int check_run_environment();

// Starts the companion watcher: a child process that kills the tool as soon as a tracer
// attaches, and ends when the tool is gone. 0 when started, -1 when it cannot be started or
// watched (then it is stopped again).
int start_guard_companion();

// 0 while the companion is alive, not stopped, not traced and doing its work (its voluntary
// context switches moved within the last 2 s: a frozen companion stands still); -1 otherwise.
// Cheap enough to ask between chunks: one read of its status.
int companion_is_watching();

// Whether it is time to ask between chunks: at most every 50 ms.
bool companion_check_due();

// Stops the companion and reaps it, waiting at most a second (a frozen companion cannot be
// reaped until thawed); nothing when none runs. It must not outlive the decryption: it would
// keep the tool's binary and the launcher's files busy.
void stop_guard_companion();
