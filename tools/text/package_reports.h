// The package tool's own lines about a file, counted in the run as the shared ones are
// (decrypt/reporting.h).
#pragma once

#include "package/package_run.h"

void report_would_fail_cipher(package_run &run, const char *path); // verify: the cipher library's reason
void report_would_fail_error(package_run &run, const char *path, const char *what, int error);
void report_would_fail_empty(package_run &run, const char *path);
// check, patch or the flash image would stop the device's hand-over, and why.
void report_would_stop_hand_over(package_run &run, const char *path, const char *reason);
// check or patch is a program or script the camera could never run, and why.
void report_would_not_run(package_run &run, const char *path, const char *why);
// The flash image does not end in the trailer --trailer gave.
void report_trailer_differs(package_run &run, const char *path);
void report_encrypt_failure(package_run &run, const char *path); // the cipher library's queue, then the line
void report_grow_failure(package_run &run, const char *path, int error);
void report_partly_encrypted(package_run &run, const char *path); // cut short while being written
void report_copy_failure(package_run &run, const char *path, int error);
// --output: the cipher library failed while the file was encrypted into its copy.
void report_encrypt_failure_into_output(package_run &run, const char *path);
