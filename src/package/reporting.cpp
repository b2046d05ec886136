#include "package/reporting.h"

#include <openssl/err.h>

namespace
{

bool is_cipher_failure(report_code code)
{
    return code == report_code::cipher_failure || code == report_code::encrypt_failure_into_output;
}

// The one place that reads the library's reason. The queue stays, for a hook that prints it whole.
const char *queued_cipher_reason()
{
    const unsigned long code = ERR_peek_last_error();
    const char *const reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : "cipher error";
}

} // namespace

void report(package_run &run, report_code code, const char *path, int error, const char *detail)
{
    ++run.counts[static_cast<std::size_t>(outcome_of(code))];
    const bool cipher = is_cipher_failure(code);
    if (cipher && detail == nullptr)
        detail = queued_cipher_reason();
    const run_report event{code, path != nullptr ? path : "", error, detail != nullptr ? detail : ""};
    if (run.hooks.report != nullptr)
        run.hooks.report(run.hooks.context, event);
    // A queue left behind would be blamed on the next file's failure.
    if (cipher)
        ERR_clear_error();
}

int reported(const package_run &run, outcome kind)
{
    return run.counts[static_cast<std::size_t>(kind)];
}

outcome outcome_of(report_code code)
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

std::string take_cipher_reason()
{
    std::string reason = queued_cipher_reason();
    ERR_clear_error();
    return reason;
}
