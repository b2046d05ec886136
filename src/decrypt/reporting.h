// Every line the shared code prints about a file, each defined once, and the counts of what a
// run reported: the package tool's status reads these counts, and its own lines
// (tools/package_reports.h) add to them, so that no two of them can disagree about what failed.
#pragma once

#include "decrypt/package_run.h"

// The counts are the run's (package_run.h): each counted line adds one to its outcome.
void count_report(package_run &run, outcome kind); // for lines defined elsewhere (the package tool)
int reported(const package_run &run, outcome kind);
int reported_failures(const package_run &run); // all kinds together

// One function a line. errno values are passed in, so that nothing between the failure and the
// report can change them.
void report_invalid_input(package_run &run);
void report_open_failure(package_run &run, const char *path, int error);
void report_stat_failure(package_run &run, const char *path);
void report_mmap_failure(package_run &run, const char *path, int error);
void report_fallocate_failure(package_run &run, const char *path, int error);
// The cipher library's queue, then the line.
// The cipher library's reason for the failure at path, on standard error, in the run's style.
void print_cipher_errors(const package_run &run, const char *path);
void report_cipher_failure(package_run &run, const char *path);
void report_munmap_failure(package_run &run, int error);
void report_truncate_failure(package_run &run, int error);
void report_changed_while_decrypting(package_run &run, const char *path);
// On standard error: cannot be opened or listed.
void report_directory_unopened(package_run &run, const char *path);
void report_link_out(package_run &run, const char *path);
void report_changed_while_opening(package_run &run, const char *path);
void report_not_regular(package_run &run, const char *path);
void report_path_too_long(package_run &run, const char *directory, const char *name);
void report_walk_out_of_memory(package_run &run, const char *directory);
void report_file_out_of_memory(package_run &run, const char *path);
void report_plain_members_incomplete(package_run &run, const char *directory, int error);
// With the record incomplete, a file reached through a link or with several links is not tried.
void report_unsure_plain(package_run &run, const char *path);
void report_partly_decrypted(package_run &run, const char *path); // cut short while being written
void report_exec_failure(const char *shell, int error);

// Why the device does not hand over; not counted (they sum up what was counted).
void report_no_hand_over_not_decrypted(const char *path);
void report_no_hand_over_not_this_run(const char *path);
void report_no_hand_over_plain_members(const char *directory);
void report_no_hand_over_not_listed(const char *directory);
void report_no_hand_over_unnamed(); // a cause whose file could not be named
