// The device's lines: what it prints about a package's files and about the hand-over, the
// system's own texts, defined here once.
#pragma once

#include "package/causes.h"
#include "package/package_run.h"

#include <vector>

// Makes the run print the device's line for every event it reports (the run's report hook).
void use_device_lines(package_run &run);

// Why the device does not hand over (judge_hand_over's result and causes), one line a cause,
// after every other line; not counted (they sum up what was counted).
void print_no_hand_over(int judged, const std::vector<cause> &causes);

// The hand-over's shell could not be started.
void print_exec_failure(const char *shell, int error);
