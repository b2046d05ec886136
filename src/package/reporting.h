// Every event the shared code reports about a package's files, each a value with a stable code,
// and the counts of what a run reported. Each event is counted in the run, then handed to the
// run's report hook when it has one (the package tool prints or collects them its own way), or
// printed as the device's line, whose texts are defined here once.
#pragma once

#include "package/causes.h"
#include "package/package_run.h"

#include <vector>

// The counts are the run's (package_run.h): each counted event adds one to its outcome.
void count_report(package_run &run, outcome kind); // for events defined elsewhere (the package tool)
int reported(const package_run &run, outcome kind);

// The outcome an event counts as.
outcome outcome_of(report_code code);

// Prints a line whose format takes a path, then "(%d:%s)" with error and its text.
void print_with_error(const char *format, const char *path, int error);

// The device's line for an event, as it prints it (without the cipher library's lines).
void print_device_line(const run_report &report);

// One function an event. errno values are passed in, so that nothing between the failure and
// the report can change them.
void report_invalid_input(package_run &run);
void report_open_failure(package_run &run, const char *path, int error);
void report_stat_failure(package_run &run, const char *path);
void report_mmap_failure(package_run &run, const char *path, int error);
void report_fallocate_failure(package_run &run, const char *path, int error);
// The cipher library's queue on standard error, then the line (the library's lines do not say
// which file failed). A report hook finds the queue as it stands and empties it.
void report_cipher_failure(package_run &run, const char *path);
void report_munmap_failure(package_run &run, int error);
void report_truncate_failure(package_run &run, int error);
void report_changed_while_decrypting(package_run &run, const char *path);
// On standard error: cannot be opened or listed.
void report_directory_unopened(package_run &run, const char *path);
void report_link_out(package_run &run, const char *path);
void report_link_unresolved(package_run &run, const char *path); // dangling, a loop, unreadable
void report_changed_while_opening(package_run &run, const char *path);
void report_not_regular(package_run &run, const char *path);
void report_path_too_long(package_run &run, const char *path);
void report_walk_out_of_memory(package_run &run, const char *directory);
void report_file_out_of_memory(package_run &run, const char *path);
void report_plain_members_incomplete(package_run &run, const char *directory, int error);
// With the record incomplete, a file reached through a link or with several links is not tried.
void report_unsure_plain(package_run &run, const char *path);
void report_partly_decrypted(package_run &run, const char *path); // cut short while being written
void report_exec_failure(const char *shell, int error);

// Why the device does not hand over (judge_hand_over's result and causes), one line a cause,
// after every other line; not counted (they sum up what was counted).
void print_no_hand_over(int judged, const std::vector<cause> &causes);
