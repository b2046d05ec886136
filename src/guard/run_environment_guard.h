// Anti-tamper guard of the run environment: nothing secret is assembled in a traced process.
#pragma once

// 0 when the process runs untraced, -1 when a tracer is attached or that cannot be told.
int check_run_environment();

// Starts the companion watcher: a child process that kills the tool (and the shell that later
// replaces it) as soon as a tracer attaches, and ends when that process is gone.
// 0 when started, -1 when it cannot be started.
int start_guard_companion();
