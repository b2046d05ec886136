#include "text/package_reports.h"

#include "package/printed_name.h"
#include "package/reporting.h"

#include <cstdio>
#include <cstring>
#include <openssl/err.h>

void report_would_fail_cipher(package_run &run, const char *path)
{
    const char *const reason = ERR_reason_error_string(ERR_peek_last_error());
    print_line(stdout, "%s: would fail: %s\n", path, reason != nullptr ? reason : "cipher error");
    ERR_clear_error();
    count_report(run, outcome::cipher_failure);
}

void report_would_fail_error(package_run &run, const char *path, const char *what, int error)
{
    print_line(stdout, "%s: would fail: %s (%d:%s)\n", path, what, error, std::strerror(error));
    count_report(run, outcome::file_failure);
}

void report_would_fail_empty(package_run &run, const char *path)
{
    print_line(stdout, "%s: would fail: empty file\n", path);
    count_report(run, outcome::file_failure);
}

void report_would_stop_hand_over(package_run &run, const char *path, const char *reason)
{
    print_line(stdout, "%s: would stop the hand-over: %s\n", path, reason);
    count_report(run, outcome::file_failure);
}

void report_would_not_run(package_run &run, const char *path, const char *why)
{
    // why comes from the overview: "would not run on the camera: ..." already, or a reason.
    print_line(stdout, "%s: %s\n", path, why);
    count_report(run, outcome::file_failure);
}

void report_trailer_differs(package_run &run, const char *path)
{
    print_line(stdout, "%s: would fail: it does not end in the trailer --trailer gave\n", path);
    count_report(run, outcome::file_failure);
}

void report_encrypt_failure(package_run &run, const char *path)
{
    const char *const reason = ERR_reason_error_string(ERR_peek_last_error());
    print_line(stderr, "%s: %s\n", path, reason != nullptr ? reason : "cipher error");
    ERR_clear_error();
    print_line(stdout, "Encrypt fail, cut back to its length, may be partly encrypted: %s\n", path);
    count_report(run, outcome::cipher_failure);
}

void report_grow_failure(package_run &run, const char *path, int error)
{
    print_with_error("Grow fail %s (%d:%s)\n", path, error);
    count_report(run, outcome::file_failure);
}

void report_partly_encrypted(package_run &run, const char *path)
{
    print_line(stdout, "Write fail, left partly encrypted: %s\n", path);
    count_report(run, outcome::file_failure);
}

void report_copy_failure(package_run &run, const char *path, int error)
{
    print_with_error("Copy fail %s (%d:%s)\n", path, error);
    count_report(run, outcome::file_failure);
}

void report_encrypt_failure_into_output(package_run &run, const char *path)
{
    const char *const reason = ERR_reason_error_string(ERR_peek_last_error());
    print_line(stderr, "%s: %s\n", path, reason != nullptr ? reason : "cipher error");
    ERR_clear_error();
    print_line(stdout, "Encrypt fail %s\n", path);
    count_report(run, outcome::cipher_failure);
}
