#include "package/reporting.h"

#include "package/printed_line.h"

#include <cstdio>
#include <cstring>
#include <openssl/err.h>

namespace
{

void deliver(package_run &run, report_code code, const char *path, int error)
{
    count_report(run, outcome_of(code));
    const run_report report{code, path != nullptr ? path : "", error};
    if (run.hooks.report != nullptr)
        run.hooks.report(run.hooks.context, report);
    else
        print_device_line(report);
}

} // namespace

void print_with_error(const char *format, const char *path, int error)
{
    print_line(stdout, format, path, error, std::strerror(error));
}

void count_report(package_run &run, outcome kind)
{
    ++run.counts[static_cast<std::size_t>(kind)];
}

int reported(const package_run &run, outcome kind)
{
    return run.counts[static_cast<std::size_t>(kind)];
}

outcome outcome_of(report_code code)
{
    switch (code) {
    case report_code::cipher_failure:
        return outcome::cipher_failure;
    case report_code::invalid_input:
    case report_code::open_failure:
    case report_code::stat_failure:
    case report_code::mmap_failure:
    case report_code::fallocate_failure:
    case report_code::munmap_failure:
    case report_code::truncate_failure:
    case report_code::changed_while_decrypting:
    case report_code::partly_decrypted:
        return outcome::file_failure;
    case report_code::directory_unopened:
    case report_code::link_out:
    case report_code::link_unresolved:
    case report_code::changed_while_opening:
    case report_code::not_regular:
    case report_code::path_too_long:
    case report_code::walk_out_of_memory:
    case report_code::file_out_of_memory:
    case report_code::plain_members_incomplete:
    case report_code::unsure_plain:
        break;
    }
    return outcome::left_alone;
}

void print_device_line(const run_report &report)
{
    const char *const path = report.path;
    switch (report.code) {
    case report_code::invalid_input:
        std::puts("Invalid input parameters");
        return;
    case report_code::open_failure:
        return print_with_error("Open file fail %s (%d:%s)\n", path, report.error);
    case report_code::stat_failure:
    case report_code::link_unresolved:
        print_line(stdout, "Unable to stat file: %s\n", path);
        return;
    case report_code::mmap_failure:
        return print_with_error("Mmap file fail %s (%d:%s)\n", path, report.error);
    case report_code::fallocate_failure:
        return print_with_error("Fallocate fail %s (%d:%s)\n", path, report.error);
    case report_code::cipher_failure:
        print_line(stdout, "Decrypt fail %s\n", path);
        return;
    case report_code::munmap_failure:
        std::printf("Munmap fail (%d:%s)\n", report.error, std::strerror(report.error));
        return;
    case report_code::truncate_failure:
        std::printf("Truncate fail (%d:%s)\n", report.error, std::strerror(report.error));
        return;
    case report_code::changed_while_decrypting:
        print_line(stdout, "File changed while being decrypted: %s\n", path);
        return;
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
    }
}

void report_invalid_input(package_run &run)
{
    deliver(run, report_code::invalid_input, nullptr, 0);
}

void report_open_failure(package_run &run, const char *path, int error)
{
    deliver(run, report_code::open_failure, path, error);
}

void report_stat_failure(package_run &run, const char *path)
{
    deliver(run, report_code::stat_failure, path, 0);
}

void report_mmap_failure(package_run &run, const char *path, int error)
{
    deliver(run, report_code::mmap_failure, path, error);
}

void report_fallocate_failure(package_run &run, const char *path, int error)
{
    deliver(run, report_code::fallocate_failure, path, error);
}

void report_cipher_failure(package_run &run, const char *path)
{
    // Standard output is line-buffered, so the two streams keep their order when captured
    // together: the library's lines, then the one that names the file.
    if (run.hooks.report == nullptr)
        ERR_print_errors_fp(stderr);
    deliver(run, report_code::cipher_failure, path, 0);
    ERR_clear_error();
}

void report_munmap_failure(package_run &run, int error)
{
    deliver(run, report_code::munmap_failure, nullptr, error);
}

void report_truncate_failure(package_run &run, int error)
{
    deliver(run, report_code::truncate_failure, nullptr, error);
}

void report_changed_while_decrypting(package_run &run, const char *path)
{
    deliver(run, report_code::changed_while_decrypting, path, 0);
}

void report_directory_unopened(package_run &run, const char *path)
{
    deliver(run, report_code::directory_unopened, path, 0);
}

void report_link_out(package_run &run, const char *path)
{
    deliver(run, report_code::link_out, path, 0);
}

void report_link_unresolved(package_run &run, const char *path)
{
    deliver(run, report_code::link_unresolved, path, 0);
}

void report_changed_while_opening(package_run &run, const char *path)
{
    deliver(run, report_code::changed_while_opening, path, 0);
}

void report_not_regular(package_run &run, const char *path)
{
    deliver(run, report_code::not_regular, path, 0);
}

void report_path_too_long(package_run &run, const char *path)
{
    deliver(run, report_code::path_too_long, path, 0);
}

void report_walk_out_of_memory(package_run &run, const char *directory)
{
    deliver(run, report_code::walk_out_of_memory, directory, 0);
}

void report_file_out_of_memory(package_run &run, const char *path)
{
    deliver(run, report_code::file_out_of_memory, path, 0);
}

void report_plain_members_incomplete(package_run &run, const char *directory, int error)
{
    deliver(run, report_code::plain_members_incomplete, directory, error);
}

void report_unsure_plain(package_run &run, const char *path)
{
    deliver(run, report_code::unsure_plain, path, 0);
}

void report_partly_decrypted(package_run &run, const char *path)
{
    deliver(run, report_code::partly_decrypted, path, 0);
}

void report_exec_failure(const char *shell, int error)
{
    print_with_error("Exec fail %s (%d:%s)\n", shell, error);
}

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
    if (judged != 0)
        std::puts("No hand-over: a file that did not decrypt could not be named");
}
