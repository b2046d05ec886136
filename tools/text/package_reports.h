// The package tool's words for what a run reports: one line a problem, on standard error, as
// "package_tool: PATH: REASON" (names printed as the device prints them). The events and their
// codes are the device's and the tool's alike (package/reporting.h); the device has its own
// lines for them.
#pragma once

#include "package/package_run.h"

#include <string>

// "package_tool: PATH: REASON", or "package_tool: REASON" where no path can be given.
void print_file_problem(const std::string &path, const std::string &reason);

// The tool's phrase for a reported event.
std::string report_phrase(const run_report &report);
