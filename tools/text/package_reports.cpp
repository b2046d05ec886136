/*
 * Turns reported events into the tool's words. report_phrase picks a phrase for each report code
 * and adds the errno text through with_error, or the report's detail, where the code carries one.
 * print_file_problem writes a phrase as one line on standard error.
 */
#include "text/package_reports.h"

#include "package/printed_name.h"

#include <cstdio>
#include <cstring>

namespace
{

// Appends the error number and the C library's message for it: with_error("cannot be opened", 2)
// gives "cannot be opened (2:", then strerror(2), then ")".
std::string with_error(const char *what, int error)
{
    return std::string(what) + " (" + std::to_string(error) + ":" + std::strerror(error) + ")";
}

} // namespace

void print_file_problem(const std::string &path, const std::string &reason)
{
    // With no path, the line holds only the reason and has no empty field before it.
    if (path.empty())
        print_line(stderr, "package_tool: %s\n", reason.c_str());
    else
        print_line(stderr, "package_tool: %s: %s\n", path.c_str(), reason.c_str());
}

std::string report_phrase(const run_report &report)
{
    // Codes that carry an errno go through with_error. cipher_failure, would_stop_hand_over and
    // encrypt_failure_into_output use report.detail instead. The rest are fixed words.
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
        // The detail sits between fixed words, so the line reads "does not decrypt: DETAIL,
        // unchanged".
        return std::string("does not decrypt: ") + report.detail + ", unchanged";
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
    case report_code::would_stop_hand_over:
        return std::string("would stop the hand-over: ") + report.detail;
    case report_code::trailer_differs:
        return "does not end in the trailer --trailer gave, unchanged";
    case report_code::copy_failure:
        return with_error("cannot be copied whole", report.error);
    case report_code::changed_while_read:
        return "changed while being read";
    case report_code::encrypt_failure_into_output:
        return std::string("encryption failed: ") + report.detail + "; its copy is not written";
    }
    // Reached only for a code value that none of the cases names, such as one cast from an
    // unlisted integer.
    return "?";
}
