#include "commands/command_run.h"

#include "commands/interruptions.h"
#include "text/package_reports.h"

#include "package/printed_line.h"
#include "package/reporting.h"

#include <cstdio>
#include <openssl/err.h>
#include <unistd.h>

namespace
{

// After each chunk: the progress, and an interruption, which throws the new copy away at once.
run_decision show_file_progress(void *context, const char *path, long long done, long long total)
{
    command_run &command = *static_cast<command_run *>(context);
    show_progress(command.progress, path, done, total, progress_clock_ns());
    return interruption_pending(command) ? run_decision::stop : run_decision::go_on;
}

// What a run reports, in the tool's words, one line a file; with -v the cipher library's own
// lines come before a decryption's failure.
void print_report(void *context, const run_report &report)
{
    command_run &command = *static_cast<command_run *>(context);
    // Links add nothing to a package: where they lead is info's to show.
    if ((report.code == report_code::link_out || report.code == report_code::link_unresolved) &&
        !command.options.verbose)
        return;
    // A special file warned about before the run is not told again as left alone.
    if (report.code == report_code::not_regular && command.warned_paths.count(report.path) != 0)
        return;
    if (report.code == report_code::cipher_failure && command.options.verbose)
        ERR_print_errors_fp(stderr);
    say_file_problem(command, report.path, report_phrase(report),
                     outcome_of(report.code) != outcome::left_alone);
}

} // namespace

void keep_problem_path(command_run &command, const std::string &path, bool failure)
{
    (failure ? command.failed_paths : command.noted_paths).insert(path);
}

void say_file_problem(command_run &command, const std::string &path, const std::string &reason, bool failure)
{
    print_file_problem(path, reason);
    keep_problem_path(command, path, failure);
}

const char *past_tense(tool_command command)
{
    switch (command) {
    case tool_command::encrypt:
        return "encrypted";
    case tool_command::decrypt:
        return "decrypted";
    default:
        return "checked";
    }
}

bool interruption_pending(command_run &command)
{
    if (command.interrupted_by == 0)
        command.interrupted_by = pending_interruption();
    if (command.interrupted_by != 0)
        command.run.stopped = true;
    return command.interrupted_by != 0;
}

int report_streamed_pass(command_run &command, const cipher_pass &pass, const char *path)
{
    package_run &run = command.run;
    switch (pass.outcome) {
    case cipher_outcome::done:
        return 0;
    case cipher_outcome::stopped:
        break; // interrupted: the run says so
    case cipher_outcome::read_failed:
    case cipher_outcome::write_failed:
    case cipher_outcome::mapping_faulted:
        // A file cut short while it was read is one that changed meanwhile.
        if (pass.error == 0)
            report(run, report_code::changed_while_read, path);
        else
            report(run, report_code::copy_failure, path, pass.error);
        break;
    case cipher_outcome::failed:
        if (command.options.command == tool_command::decrypt)
            report(run, report_code::cipher_failure, path);
        else
            report(run, report_code::encrypt_failure_into_output, path);
        break;
    }
    return -1;
}

void start_writing_or_reading(command_run &command)
{
    command.started_ns = progress_clock_ns();
    start_progress(
        command.progress,
        choose_progress_mode(command.options.quiet, command.options.progress, isatty(STDERR_FILENO) == 1),
        stderr, command.started_ns);
    command.run.hooks.file_progress = show_file_progress;
    command.run.hooks.report = print_report;
    command.run.hooks.context = &command;
}
