// Every line the tools print about a file, each defined once, and the counts of what they
// report: the device's exit status, its hand-over and the package tool all read these counts, so
// that no two of them can disagree about what failed.
#pragma once

#include "decrypt/package_run.h"

// The counts are the run's (package_run.h): each counted line adds one to its outcome.
int reported(const package_run &run, outcome kind);
int reported_failures(const package_run &run); // all kinds together

// One function a line. errno values are passed in, so that nothing between the failure and the
// report can change them.
void report_invalid_input(package_run &run);
void report_open_failure(package_run &run, const char *path, int error);
void report_stat_failure(package_run &run, const char *path);
void report_mmap_failure(package_run &run, const char *path, int error);
void report_fallocate_failure(package_run &run, const char *path, int error);
void report_cipher_failure(package_run &run, const char *path); // the cipher library's queue, then the line
void report_munmap_failure(package_run &run, int error);
void report_truncate_failure(package_run &run, int error);
void report_changed_while_decrypting(package_run &run, const char *path);
void report_directory_unopened(package_run &run,
                               const char *path); // on standard error: cannot be opened or listed
void report_link_out(package_run &run, const char *path);
void report_changed_while_opening(package_run &run, const char *path);
void report_not_regular(package_run &run, const char *path);
void report_path_too_long(package_run &run, const char *directory, const char *name);
void report_walk_out_of_memory(package_run &run, const char *directory);
void report_file_out_of_memory(package_run &run, const char *path);
void report_plain_members_incomplete(package_run &run, const char *directory, int error);
// With the record incomplete, a file reached through a link or with several links is not tried.
void report_unsure_plain(package_run &run, const char *path);
void report_exec_failure(const char *shell, int error);

// Why the device does not hand over; not counted (they sum up what was counted).
void report_no_hand_over_not_decrypted(const char *path);
void report_no_hand_over_not_this_run(const char *path);
void report_no_hand_over_plain_members(const char *directory);
void report_no_hand_over_not_listed(const char *directory);
void report_no_hand_over_unnamed(); // a cause whose file could not be named

// The package tool's lines about a file; counted as the walk's are.
void report_would_fail_cipher(package_run &run, const char *path); // verify: the cipher library's reason
void report_would_fail_error(package_run &run, const char *path, const char *what, int error);
void report_would_fail_empty(package_run &run, const char *path);
void report_would_stop_hand_over(package_run &run, const char *path); // verify: check or patch would not run
void report_encrypt_failure(package_run &run, const char *path); // the cipher library's queue, then the line
void report_grow_failure(package_run &run, const char *path, int error);
void report_partly_written(package_run &run, const char *path,
                           const char *state); // "encrypted" or "decrypted"
void report_copy_failure(package_run &run, const char *path, int error);
void report_removed_from_output(package_run &run, const char *path);
