// The package tool's lines about files: one line a problem, on standard error, as
// "package_tool: PATH: REASON" (names printed as the device prints them). The device's own lines
// are the device's; the tool says the same events in these words. Its own events are counted in
// the run as the shared ones are (package/reporting.h), and told to the run's tool_report hook.
#pragma once

#include "package/package_run.h"

#include <string>

// "package_tool: PATH: REASON", or "package_tool: REASON" where no path can be given.
void print_file_problem(const std::string &path, const std::string &reason);

// The tool's words for one of the shared code's events; cipher_reason is the cipher library's
// reason, for a file that does not decrypt.
std::string report_reason(const run_report &report, const std::string &cipher_reason);

// The cipher library's reason for the failure it has queued, which is emptied.
std::string take_cipher_reason();

// check, patch or the flash image would stop the device's hand-over, and why.
void report_would_stop_hand_over(package_run &run, const char *path, const char *reason);
// The flash image does not end in the trailer --trailer gave.
void report_trailer_differs(package_run &run, const char *path);
void report_encrypt_failure(package_run &run, const char *path); // the cipher library's reason
void report_grow_failure(package_run &run, const char *path, int error);
void report_partly_encrypted(package_run &run, const char *path); // cut short while being written
void report_copy_failure(package_run &run, const char *path, int error);
// --output: the file's size or times differ after it was read; its copy is not written.
void report_changed_while_read(package_run &run, const char *path);
// --output: the cipher library failed while the file was encrypted into its copy.
void report_encrypt_failure_into_output(package_run &run, const char *path);
