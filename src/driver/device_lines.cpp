/*
 * Maps the run's report codes and the hand-over refusal causes to the device's printed lines.
 * use_device_lines installs print_device_line as the run's report hook, so each event prints as it
 * is reported. The driver prints the refusal causes and any exec failure after the run. Lines that
 * name a path go through print_line. The cipher case first sends the library's error queue to
 * standard error.
 */
#include "driver/device_lines.h"

#include "package/printed_name.h"

#include <cstdio>
#include <cstring>
#include <openssl/err.h>

namespace
{

// A line whose format takes a path, then "(%d:%s)" with error and its text.
void print_with_error(const char *format, const char *path, int error)
{
    // The format must take %s, then %d, then %s, in that order. For example, error ENOENT prints
    // as "(2:No such file or directory)" on glibc.
    print_line(stdout, format, path, error, std::strerror(error));
}

// The report hook's signature, with the context unused. Each code prints at most one line and
// returns; the package tool's codes print nothing.
void print_device_line(void *, const run_report &report)
{
    const char *const path = report.path;
    switch (report.code) {
    // Printed with puts, so no path is shown.
    case report_code::invalid_input:
        std::puts("Invalid input parameters");
        return;
    case report_code::open_failure:
        return print_with_error("Open file fail %s (%d:%s)\n", path, report.error);
    // Both codes share one line, and no errno is printed for either.
    case report_code::stat_failure:
    case report_code::link_unresolved:
        print_line(stdout, "Unable to stat file: %s\n", path);
        return;
    case report_code::mmap_failure:
        return print_with_error("Mmap file fail %s (%d:%s)\n", path, report.error);
    case report_code::fallocate_failure:
        return print_with_error("Fallocate fail %s (%d:%s)\n", path, report.error);
    case report_code::cipher_failure:
        // The library's lines do not say which file failed: they come first, then the line that
        // names it. Standard output is line-buffered, so the two streams keep their order when
        // captured together.
        ERR_print_errors_fp(stderr);
        print_line(stdout, "Decrypt fail %s\n", path);
        return;
    // These two codes print only the error, with no path.
    case report_code::munmap_failure:
        std::printf("Munmap fail (%d:%s)\n", report.error, std::strerror(report.error));
        return;
    case report_code::truncate_failure:
        std::printf("Truncate fail (%d:%s)\n", report.error, std::strerror(report.error));
        return;
    case report_code::changed_while_decrypting:
        print_line(stdout, "File changed while being decrypted: %s\n", path);
        return;
    // This code alone writes to standard error; the other path lines go to standard output.
    case report_code::directory_unopened:
        print_line(stderr, "Can't open %s\n", path);
        return;
    case report_code::link_out:
        print_line(stdout, "Link leads out of the package, left alone: %s\n", path);
        return;
    case report_code::changed_while_opening:
        print_line(stdout, "File changed while being opened, left alone: %s\n", path);
        return;
    case report_code::not_regular:
        print_line(stdout, "Not a regular file, left alone: %s\n", path);
        return;
    case report_code::path_too_long:
        print_line(stdout, "Path too long, left alone: %s\n", path);
        return;
    case report_code::walk_out_of_memory:
        print_line(stdout, "Out of memory, walk of %s ends\n", path);
        return;
    case report_code::file_out_of_memory:
        print_line(stdout, "Out of memory, left alone: %s\n", path);
        return;
    case report_code::plain_members_incomplete:
        return print_with_error("Plain members not all recorded under %s (%d:%s)\n", path, report.error);
    case report_code::unsure_plain:
        print_line(stdout, "Plain members not all recorded, left alone: %s\n", path);
        return;
    case report_code::partly_decrypted:
        print_line(stdout, "Write fail, left partly decrypted: %s\n", path);
        return;
    case report_code::would_stop_hand_over:
    case report_code::trailer_differs:
    case report_code::copy_failure:
    case report_code::changed_while_read:
    case report_code::encrypt_failure_into_output:
        return; // the package tool's own events: the camera never meets them
    }
}

} // namespace

void use_device_lines(package_run &run)
{
    // Only the report hook is set; the progress and finished hooks stay as the caller sets them.
    run.hooks.report = print_device_line;
}

void print_exec_failure(const char *shell, int error)
{
    // Uses the same "(%d:%s)" tail as the file lines, with the shell's path in place of a file.
    print_with_error("Exec fail %s (%d:%s)\n", shell, error);
}

// Causes print in the order judge_hand_over stored them, and both the script and flash image
// causes share one text. A name_lost cause together with a nonzero judged prints the same "could
// not be named" line twice.
void print_no_hand_over(int judged, const std::vector<cause> &causes)
{
    for (const cause &c : causes) {
        const char *const path = c.path.c_str();
        switch (c.code) {
        case cause_code::member_not_decrypted:
            print_line(stdout, "No hand-over: %s did not decrypt\n", path);
            break;
        case cause_code::directory_not_listed:
            print_line(stdout, "No hand-over: directory %s not listed whole\n", path);
            break;
        case cause_code::name_lost:
            std::puts("No hand-over: a file that did not decrypt could not be named");
            break;
        case cause_code::plain_record_incomplete:
            print_line(stdout, "No hand-over: plain members under %s not all recorded\n", path);
            break;
        case cause_code::script_not_decrypted:
        case cause_code::flash_image_not_decrypted:
            print_line(stdout, "No hand-over: %s is not a file this run decrypted\n", path);
            break;
        default:
            break; // the workstation's own causes never come from the device's rule
        }
    }
    // Any nonzero judged prints this line once, whatever its sign.
    if (judged != 0)
        std::puts("No hand-over: a file that did not decrypt could not be named");
}
