// What a run reports about a package's files: each event's code, what it counts as, and the
// event as the run's report hook is given it (package/reporting.h).
#pragma once

// What a reported event counts as, in the run's counts and the package tool's summary.
enum class outcome {
    cipher_failure, // a file that the run tried to decrypt failed the cipher
    file_failure,   // any other failure of a file that the run tried
    left_alone,     // a file or directory the run reported and did not try
};

// What a run reports about a file or directory, on the camera and on the workstation. Each code
// has one line in the device's words (driver/device_lines.cpp) and one phrase in the package
// tool's (text/package_reports.cpp); outcome_of says what it counts as.
enum class report_code {
    invalid_input,
    open_failure,
    stat_failure,
    mmap_failure,
    fallocate_failure,
    cipher_failure,
    munmap_failure,
    truncate_failure,
    changed_while_decrypting,
    directory_unopened,
    link_out,
    link_unresolved, // a link that leads nowhere: the device's "Unable to stat file" line, left alone
    changed_while_opening,
    not_regular,
    path_too_long,
    walk_out_of_memory,
    file_out_of_memory,
    plain_members_incomplete,
    unsure_plain,
    partly_decrypted,
    // The package tool's own events, never met on the camera.
    would_stop_hand_over,        // check, patch or the flash image: detail says why
    trailer_differs,             // the flash image does not end in the trailer --trailer gave
    copy_failure,                // --output: the file cannot be copied whole
    changed_while_read,          // --output: its size or times differ after it was read
    encrypt_failure_into_output, // --output: the cipher library failed, the copy is not written
};

// What an event counts as.
constexpr outcome outcome_of(report_code code)
{
    switch (code) {
    case report_code::cipher_failure:
    case report_code::encrypt_failure_into_output:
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
    case report_code::would_stop_hand_over:
    case report_code::trailer_differs:
    case report_code::copy_failure:
    case report_code::changed_while_read:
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

// One reported event: what happened, to which path ("" when the line names none), the errno it
// carries (0 when none), and a text that completes it ("" when none): the cipher library's
// reason for a cipher failure, or why the hand-over would stop.
struct run_report {
    report_code code;
    const char *path;
    int error;
    const char *detail;
};
