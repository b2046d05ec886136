/*
 * Prints each report line and counts most of them in the run under one outcome. Counted reports
 * pair a line with count_report; report_exec_failure and the no-hand-over lines print without
 * counting. A cipher failure first prints the cipher library's reason in the run's chosen style,
 * then the line that names the file. reported and reported_failures read the counts back.
 */
#include "decrypt/reporting.h"

#include "decrypt/printed_name.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <openssl/err.h>

namespace
{

// The format takes the path, then the errno value as %d and its strerror text as %s.
void print_with_error(const char *format, const char *path, int error)
{
    print_line(stdout, format, path, error, std::strerror(error));
}

} // namespace

void count_report(package_run &run, outcome kind)
{
    // The enumerators index counts: cipher_failure 0, file_failure 1, left_alone 2; a new outcome
    // needs a larger array.
    ++run.counts[static_cast<std::size_t>(kind)];
}

int reported(const package_run &run, outcome kind)
{
    return run.counts[static_cast<std::size_t>(kind)];
}

int reported_failures(const package_run &run)
{
    // Adds all three kinds, left_alone included, so a file only reported and never tried still
    // counts here.
    return run.counts[0] + run.counts[1] + run.counts[2];
}

void report_invalid_input(package_run &run)
{
    // Counted as a file failure, though no path is named.
    std::puts("Invalid input parameters");
    count_report(run, outcome::file_failure);
}

void report_open_failure(package_run &run, const char *path, int error)
{
    print_with_error("Open file fail %s (%d:%s)\n", path, error);
    count_report(run, outcome::file_failure);
}

void report_stat_failure(package_run &run, const char *path)
{
    print_line(stdout, "Unable to stat file: %s\n", path);
    count_report(run, outcome::file_failure);
}

void report_mmap_failure(package_run &run, const char *path, int error)
{
    print_with_error("Mmap file fail %s (%d:%s)\n", path, error);
    count_report(run, outcome::file_failure);
}

void report_fallocate_failure(package_run &run, const char *path, int error)
{
    print_with_error("Fallocate fail %s (%d:%s)\n", path, error);
    count_report(run, outcome::file_failure);
}

void print_cipher_errors(const package_run &run, const char *path)
{
    // library_queue prints and empties the whole queue; one_line takes only the most recent
    // error's reason, then clears the queue so an older error is not printed with the next
    // failure.
    if (run.cipher_error_lines == package_run::cipher_errors::library_queue) {
        ERR_print_errors_fp(stderr);
        return;
    }
    const char *const reason = ERR_reason_error_string(ERR_peek_last_error());
    // When the reason string is null, "cipher error" is printed.
    print_line(stderr, "%s: %s\n", path, reason != nullptr ? reason : "cipher error");
    ERR_clear_error();
}

void report_cipher_failure(package_run &run, const char *path)
{
    // The library's lines do not say which file failed: the line after them does. Standard
    // output is line-buffered, so the two streams keep their order when captured together.
    print_cipher_errors(run, path);
    print_line(stdout, "Decrypt fail %s\n", path);
    count_report(run, outcome::cipher_failure);
}

void report_munmap_failure(package_run &run, int error)
{
    // The munmap and truncate lines name only the error, never a path.
    std::printf("Munmap fail (%d:%s)\n", error, std::strerror(error));
    count_report(run, outcome::file_failure);
}

void report_truncate_failure(package_run &run, int error)
{
    std::printf("Truncate fail (%d:%s)\n", error, std::strerror(error));
    count_report(run, outcome::file_failure);
}

void report_changed_while_decrypting(package_run &run, const char *path)
{
    print_line(stdout, "File changed while being decrypted: %s\n", path);
    count_report(run, outcome::file_failure);
}

void report_directory_unopened(package_run &run, const char *path)
{
    // Besides the cipher reasons, the only counted line written to standard error; it counts as
    // left alone, not as a file failure.
    print_line(stderr, "Can't open %s\n", path);
    count_report(run, outcome::left_alone);
}

void report_link_out(package_run &run, const char *path)
{
    print_line(stdout, "Link leads out of the package, left alone: %s\n", path);
    count_report(run, outcome::left_alone);
}

void report_changed_while_opening(package_run &run, const char *path)
{
    print_line(stdout, "File changed while being opened, left alone: %s\n", path);
    count_report(run, outcome::left_alone);
}

void report_not_regular(package_run &run, const char *path)
{
    print_line(stdout, "Not a regular file, left alone: %s\n", path);
    count_report(run, outcome::left_alone);
}

void report_path_too_long(package_run &run, const char *directory, const char *name)
{
    // Directory and name are printed apart, as the walk passes the entry's parent and its own
    // name.
    print_line(stdout, "Path too long, left alone: %s/%s\n", directory, name);
    count_report(run, outcome::left_alone);
}

void report_walk_out_of_memory(package_run &run, const char *directory)
{
    print_line(stdout, "Out of memory, walk of %s ends\n", directory);
    count_report(run, outcome::left_alone);
}

void report_file_out_of_memory(package_run &run, const char *path)
{
    print_line(stdout, "Out of memory, left alone: %s\n", path);
    count_report(run, outcome::left_alone);
}

void report_plain_members_incomplete(package_run &run, const char *directory, int error)
{
    print_with_error("Plain members not all recorded under %s (%d:%s)\n", directory, error);
    // Counted once for the directory; each file then refused adds its own count through
    // report_unsure_plain.
    count_report(run, outcome::left_alone);
}

void report_unsure_plain(package_run &run, const char *path)
{
    print_line(stdout, "Plain members not all recorded, left alone: %s\n", path);
    count_report(run, outcome::left_alone);
}

void report_exec_failure(const char *shell, int error)
{
    // Not counted: it takes no run and names the shell, not a file of the run.
    print_with_error("Exec fail %s (%d:%s)\n", shell, error);
}

void report_no_hand_over_not_decrypted(const char *path)
{
    // These lines take no run; they explain a decision drawn from counts already made.
    print_line(stdout, "No hand-over: %s did not decrypt\n", path);
}

void report_no_hand_over_not_this_run(const char *path)
{
    print_line(stdout, "No hand-over: %s is not a file this run decrypted\n", path);
}

void report_no_hand_over_plain_members(const char *directory)
{
    print_line(stdout, "No hand-over: plain members under %s not all recorded\n", directory);
}

void report_no_hand_over_not_listed(const char *directory)
{
    print_line(stdout, "No hand-over: directory %s not listed whole\n", directory);
}

void report_no_hand_over_unnamed()
{
    std::puts("No hand-over: a file that did not decrypt could not be named");
}

void report_partly_decrypted(package_run &run, const char *path)
{
    // Counted as a file failure: the file was tried and cut short while being written.
    print_line(stdout, "Write fail, left partly decrypted: %s\n", path);
    count_report(run, outcome::file_failure);
}
