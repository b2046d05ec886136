// Every line the tools print about a file, each defined once, and the counts of what they
// report: the device's exit status, its hand-over and the package tool all read these counts, so
// that no two of them can disagree about what failed.
#pragma once

enum class outcome {
    cipher_failure, // a file that the run tried to decrypt failed the cipher
    file_failure,   // any other failure of a file that the run tried
    left_alone,     // a file or directory the run reported and did not try
};

// Forgets every count; a walk starts a run with it.
void forget_reports();
int reported(outcome kind);
int reported_failures(); // all kinds together

// One function a line. errno values are passed in, so that nothing between the failure and the
// report can change them.
void report_invalid_input();
void report_open_failure(const char *path, int error);
void report_stat_failure(const char *path);
void report_mmap_failure(const char *path, int error);
void report_fallocate_failure(const char *path, int error);
void report_cipher_failure(const char *path); // the cipher library's queue, then the line
void report_munmap_failure(int error);
void report_truncate_failure(int error);
void report_changed_while_decrypting(const char *path);
void report_directory_unopened(const char *path); // on standard error: cannot be opened or listed
void report_link_out(const char *path);
void report_changed_while_opening(const char *path);
void report_not_regular(const char *path);
void report_path_too_long(const char *directory, const char *name);
void report_walk_out_of_memory(const char *directory);
void report_file_out_of_memory(const char *path);
void report_plain_members_incomplete(const char *directory, int error);
// With the record incomplete, a file reached through a link or with several links is not tried.
void report_unsure_plain(const char *path);
void report_exec_failure(const char *shell, int error);

// Why the device does not hand over; not counted (they sum up what was counted).
void report_no_hand_over_not_decrypted(const char *path);
void report_no_hand_over_not_this_run(const char *path);
void report_no_hand_over_plain_members(const char *directory);
void report_no_hand_over_not_listed(const char *directory);
void report_no_hand_over_unnamed(); // a cause whose file could not be named

// The package tool's lines about a file; counted as the walk's are.
void report_would_fail_cipher(const char *path); // verify: the cipher library's reason
void report_would_fail_error(const char *path, const char *what, int error);
void report_would_fail_empty(const char *path);
void report_would_stop_hand_over(const char *path); // verify: check or patch would not run
void report_encrypt_failure(const char *path);      // the cipher library's queue, then the line
void report_grow_failure(const char *path, int error);
void report_partly_written(const char *path, const char *state); // "encrypted" or "decrypted"
void report_copy_failure(const char *path, int error);
void report_removed_from_output(const char *path);
