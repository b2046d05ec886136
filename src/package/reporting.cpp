#include "package/reporting.h"

#include <openssl/err.h>

namespace
{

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
    const bool cipher = outcome_of(code) == outcome::cipher_failure;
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

std::string take_cipher_reason()
{
    std::string reason = queued_cipher_reason();
    ERR_clear_error();
    return reason;
}
