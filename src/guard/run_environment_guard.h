// Anti-tamper guard of the run environment: nothing secret is assembled in a traced process.
//
// What it can do: stop casual tracing, a debugger or strace attached to the tool. What it cannot:
// every tracer of the tool is root, and root can also freeze the companion or read the tool's
// memory without tracing it (/proc/PID/mem, process_vm_readv). No watch closes that, so none is
// attempted: nothing here judges how fast a process runs, and a sound upgrade on a busy or
// real-time single-CPU camera is never failed for it.
#pragma once

// 0 when the process runs untraced, -1 when a tracer is attached or that cannot be told. The
// tool's own status stays open for the looks of the run (check_untraced).
int check_run_environment();

// Starts the companion watcher: a child process that kills the tool as soon as a tracer
// attaches, and ends when the tool is gone. 0 when started, -1 when it cannot be started or
// watched (then it is stopped again).
int start_guard_companion();

// Checks that the companion still watches: 0 when it is alive (not a zombie, not dead), not
// stopped and not traced; -1 otherwise. Cheap enough between chunks: one read of its status.
int check_companion();

// Checks the tool's own status: 0 when no tracer is attached to it, -1 when one is or its status
// cannot be read. One read of its kept-open status.
int check_untraced();

// Whether it is time for the tool to look at itself between chunks and after a file: at most
// every 50 ms, so that the looks cost next to nothing on a slow camera. A rate, not a rule that
// anything must run within a time.
bool guard_look_due();

// Stops the companion and reaps it, waiting at most a second (a frozen companion cannot be
// reaped until thawed), and closes the status files; nothing when none runs. It must not outlive
// the decryption: it would keep the tool's binary and the launcher's files busy.
void stop_guard_companion();
