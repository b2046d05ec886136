#include "text/package_reports.h"

#include "package/printed_line.h"
#include "package/reporting.h"

#include <cstdio>
#include <cstring>
#include <openssl/err.h>

namespace
{

std::string with_error(const char *what, int error)
{
    return std::string(what) + " (" + std::to_string(error) + ":" + std::strerror(error) + ")";
}

// Prints the line, counts it and tells the run's hook.
void tell(package_run &run, const char *path, const std::string &reason, outcome kind)
{
    print_file_problem(path, reason);
    count_report(run, kind);
    if (run.hooks.tool_report != nullptr)
        run.hooks.tool_report(run.hooks.context, path, kind);
}

} // namespace

void print_file_problem(const std::string &path, const std::string &reason)
{
    if (path.empty())
        print_line(stderr, "package_tool: %s\n", reason.c_str());
    else
        print_line(stderr, "package_tool: %s: %s\n", path.c_str(), reason.c_str());
}

std::string take_cipher_reason()
{
    const unsigned long code = ERR_peek_last_error();
    const char *const text = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return text != nullptr ? text : "cipher error";
}

std::string report_reason(const run_report &report, const std::string &cipher_reason)
{
    switch (report.code) {
    case report_code::invalid_input:
        return "invalid input";
    case report_code::open_failure:
        return with_error("cannot be opened", report.error);
    case report_code::stat_failure:
        return "its status cannot be read, left alone";
    case report_code::mmap_failure:
        return with_error("cannot be mapped, unchanged", report.error);
    case report_code::fallocate_failure:
        return with_error("no room for it, unchanged", report.error);
    case report_code::cipher_failure:
        return "does not decrypt: " + cipher_reason + ", unchanged";
    case report_code::munmap_failure:
        return with_error("a file could not be unmapped", report.error);
    case report_code::truncate_failure:
        return with_error("a file could not be cut to length", report.error);
    case report_code::changed_while_decrypting:
        return "changed while being decrypted";
    case report_code::directory_unopened:
        return "cannot be listed";
    case report_code::link_out:
        return "a link out of the package, left alone";
    case report_code::link_unresolved:
        return "a link that leads nowhere on the camera, left alone";
    case report_code::changed_while_opening:
        return "changed while being opened, left alone";
    case report_code::not_regular:
        return "not a regular file, left alone";
    case report_code::path_too_long:
        return "path too long on the camera, left alone";
    case report_code::walk_out_of_memory:
        return "out of memory, the walk of this directory ends";
    case report_code::file_out_of_memory:
        return "out of memory, left alone";
    case report_code::plain_members_incomplete:
        return with_error("plain members not all recorded", report.error);
    case report_code::unsure_plain:
        return "plain members not all recorded, left alone";
    case report_code::partly_decrypted:
        return "writing failed, left partly decrypted";
    }
    return "?";
}

void report_would_stop_hand_over(package_run &run, const char *path, const char *reason)
{
    tell(run, path, std::string("would stop the hand-over: ") + reason, outcome::file_failure);
}

void report_trailer_differs(package_run &run, const char *path)
{
    tell(run, path, "does not end in the trailer --trailer gave, unchanged", outcome::file_failure);
}

void report_encrypt_failure(package_run &run, const char *path)
{
    tell(run, path,
         "encryption failed: " + take_cipher_reason() + "; cut back to its length, may be partly encrypted",
         outcome::cipher_failure);
}

void report_grow_failure(package_run &run, const char *path, int error)
{
    tell(run, path, with_error("cannot be grown to its ciphertext's length, unchanged", error),
         outcome::file_failure);
}

void report_partly_encrypted(package_run &run, const char *path)
{
    tell(run, path, "writing failed, left partly encrypted", outcome::file_failure);
}

void report_copy_failure(package_run &run, const char *path, int error)
{
    tell(run, path, with_error("cannot be copied whole", error), outcome::file_failure);
}

void report_changed_while_read(package_run &run, const char *path)
{
    tell(run, path, "changed while being read", outcome::file_failure);
}

void report_encrypt_failure_into_output(package_run &run, const char *path)
{
    tell(run, path, "encryption failed: " + take_cipher_reason() + "; its copy is not written",
         outcome::cipher_failure);
}
