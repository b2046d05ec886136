/*
 * Turns a command_run's counters and path sets, and a package_overview's judgement, into the lines
 * a command prints on standard error, plus the one guarded write to standard output. The summary's
 * counts come from command_run: files_whole and bytes_whole, failed_paths and noted_paths, with a
 * path in both sets counted only as failing. print_warnings fills warned_paths, which
 * print_judgement_lines consults to skip a special file's left-alone line, so it has to run first
 * for that skip to happen. print_judgement_lines and print_script_lines consult failed_paths so
 * that each stopping cause is said once. The summary, verify summary, hints and warning text are
 * silent under -q.
 */
#include "commands/command_summary.h"

#include "commands/interruptions.h"
#include "text/package_reports.h"

#include "package/printed_name.h"
#include "package/reporting.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

double seconds_since(long long started_ns)
{
    // progress_clock_ns counts nanoseconds, the same clock started_ns was taken from, so
    // 2500000000 ns since the start gives 2.5 s.
    return static_cast<double>(progress_clock_ns() - started_ns) / 1e9;
}

std::string counted(long long count, const char *one, const char *many)
{
    // Only a count of exactly 1 takes the singular: 0 gives "0 files", and so does any count other
    // than 1.
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

int failures_of(const command_run &command)
{
    // failed_paths is a set, so a path reported as failing several times counts once.
    return static_cast<int>(command.failed_paths.size());
}

int notes_of(const command_run &command)
{
    // A path both noted and failed counts only among the failures: with failed {a} and noted {a,
    // b}, the result is 1.
    int notes = 0;
    for (const std::string &path : command.noted_paths)
        notes += command.failed_paths.count(path) == 0 ? 1 : 0;
    return notes;
}

void count_judged_files(command_run &command, const package_overview &overview)
{
    // Only members and the flash image count, and an entry marked as another name is skipped, so a
    // file reached by two names adds once to files_whole and bytes_whole.
    for (const overview_entry &entry : overview.entries)
        if ((entry.kind == entry_kind::member || entry.kind == entry_kind::flash_image) &&
            !entry.another_name) {
            ++command.files_whole;
            command.bytes_whole += entry.size;
        }
}

void print_summary(const command_run &command, const char *where)
{
    if (command.options.quiet)
        return;
    // Empty unless --exclude left something out, so the line gains ", 3 entries left out by
    // --exclude" only then.
    const std::string excluded =
        command.entries_excluded > 0
            ? ", " + counted(command.entries_excluded, "entry", "entries") + " left out by --exclude"
            : "";
    // Bytes are divided by 1048576 for MiB: 3145728 bytes print as 3.0 MiB. The three %s in a row
    // are the past tense, where, and the excluded clause, with no spaces added between them.
    std::fprintf(stderr, "package_tool: %s: %s (%.1f MiB) %s%s%s, %d failed, %d noted, in %.2f s\n",
                 command_name(command.options.command), counted(command.files_whole, "file", "files").c_str(),
                 static_cast<double>(command.bytes_whole) / (1024.0 * 1024.0),
                 past_tense(command.options.command), printed_name(where).c_str(), excluded.c_str(),
                 failures_of(command), notes_of(command), seconds_since(command.started_ns));
}

void print_verify_summary(const command_run &command, bool every_byte)
{
    if (command.options.quiet)
        return;
    // A tail that decrypts says the padding is sound, never that the bytes before it are the
    // ones shipped: only a comparison with what was pinned reads and checks every byte.
    const std::string what_was_read =
        every_byte ? "read whole and compared with " + printed_name(command.options.against)
                   : "judged by their last two blocks, check and patch decrypted whole";
    std::fprintf(stderr, "package_tool: verify: %s (%.1f MiB) %s, %d failed, %d noted, in %.2f s\n",
                 counted(command.files_whole, "file", "files").c_str(),
                 static_cast<double>(command.bytes_whole) / (1024.0 * 1024.0), what_was_read.c_str(),
                 failures_of(command), notes_of(command), seconds_since(command.started_ns));
}

namespace
{

// The first flash_image entry found, or nullptr when the overview has none.
const overview_entry *flash_entry_of(const package_overview &overview)
{
    for (const overview_entry &entry : overview.entries)
        if (entry.kind == entry_kind::flash_image)
            return &entry;
    return nullptr;
}

} // namespace

void print_hints(const command_run &command, const package_overview &overview)
{
    if (command.options.quiet || !overview.key_given)
        return;
    // Fires when at least one member is not empty and none counts as encrypted, e.g. 5 members, 1
    // empty, 0 encrypted. A failing member whose size is no whole number of cipher blocks points
    // to a tree that was never encrypted; with none such, the key is the suspect.
    if (overview.members > overview.empty && overview.encrypted == 0) {
        bool partial_blocks = false;
        for (const overview_entry &entry : overview.entries)
            partial_blocks =
                partial_blocks || (entry.kind == entry_kind::member && entry.state == entry_state::fails &&
                                   entry.size % cipher_block_size != 0);
        std::fputs(partial_blocks
                       ? "package_tool: hint: this tree looks never encrypted: members are not whole "
                         "blocks of ciphertext\n"
                       : "package_tool: hint: no member decrypts under this key: is it the right key?\n",
                   stderr);
    }
    const overview_entry *const flash = flash_entry_of(overview);
    // Only when no --trailer was given and the image fails: a size of whole blocks plus
    // trailer_size bytes, for instance 10 blocks and 8 bytes, is what an appended trailer would
    // leave.
    if (flash != nullptr && command.options.trailer == trailer_request::none &&
        flash->state == entry_state::fails &&
        flash->size % cipher_block_size == static_cast<long long>(trailer_size))
        std::fputs(
            "package_tool: hint: the flash image is 8 bytes past whole blocks: if it ends in a trailer, "
            "give --trailer HEX16 or --trailer any\n",
            stderr);
}

void print_warnings(command_run &command, const package_overview &overview)
{
    // Each note counts toward --strict even under -q, since only the printing tests quiet; a note
    // with a path also joins warned_paths and noted_paths.
    for (const verdict *judged : {&overview.hand_over, &overview.scripts_will_run})
        for (const cause &c : judged->notes) {
            if (c.code == cause_code::script_not_judged)
                continue;
            ++command.warnings;
            if (!c.path.empty()) {
                command.warned_paths.insert(c.path);
                keep_problem_path(command, c.path, false);
            }
            if (!command.options.quiet)
                print_file_problem(c.path,
                                   std::string("warning: ") + cause_code_name(c.code) + ": " + c.detail);
        }
}

bool strict_refuses(const command_run &command)
{
    return command.options.strict && command.warnings > 0;
}

int refuse_if_strict(const command_run &command)
{
    if (!strict_refuses(command))
        return 0;
    std::fprintf(stderr, "package_tool: %s: nothing written: %s, and --strict\n",
                 command_name(command.options.command),
                 counted(command.warnings, "warning", "warnings").c_str());
    return exit_failed;
}

void print_judgement_lines(command_run &command, const package_overview &overview)
{
    // Each report becomes one line through say_file_problem, so its path joins failed_paths or
    // noted_paths.
    for (const overview_report &report : overview.reports) {
        // A special file warned about is not told again as left alone.
        if (!report.failure && report.device_line && report.code == report_code::not_regular &&
            command.warned_paths.count(report.path) != 0)
            continue;
        // A device line is phrased as the run would report that code; any other line carries the
        // judgement's text as "would fail: TEXT".
        std::string reason =
            report.device_line
                ? report_phrase({report.code, report.path.c_str(), report.error, report.text.c_str()})
                : "would fail: " + report.text;
        // What is left alone where the camera needs a file stops the hand-over: one line says both.
        const bool stops = !report.failure && names_path(overview.hand_over.causes, report.path);
        if (stops)
            reason += ", which stops the hand-over";
        // A left-alone file that stops the hand-over is recorded as failing, so the loop over the
        // hand-over's causes below skips its path.
        say_file_problem(command, report.path, reason, report.failure || stops);
    }
    // What stops the hand-over or the scripts, where no line named it failing yet.
    for (const cause &c : overview.hand_over.causes)
        if (command.failed_paths.count(c.path) == 0)
            say_file_problem(
                command, c.path,
                "would stop the hand-over: " + (c.detail.empty() ? cause_code_name(c.code) : c.detail), true);
    // Runs after the hand-over causes, so a path already named failing there is not said again as
    // a script that would not run.
    print_script_lines(command, overview);
}

void print_script_lines(command_run &command, const package_overview &overview)
{
    // Skips any path already in failed_paths, whether it got there from the walk's reports or from
    // the hand-over's causes.
    for (const cause &c : overview.scripts_will_run.causes)
        if (command.failed_paths.count(c.path) == 0)
            say_file_problem(command, c.path, "would not run on the camera: " + c.detail, true);
}

int write_standard_output(const command_options &options, const std::string &text, const char *what)
{
    // errno is cleared first so say_output_lost can tell a failure that set errno from one that
    // left it alone.
    errno = 0;
    // Both the whole write and the flush must succeed: a short write or a failed flush counts as
    // lost output.
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return 0;
    say_output_lost(options, what);
    return -1;
}

void say_output_lost(const command_options &options, const char *what)
{
    // When nothing set errno, as after a short fwrite, EIO gives the reason.
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "package_tool: %s: cannot write %s to standard output: %s\n",
                 command_name(options.command), what, std::strerror(error));
}

void say_interrupted(const command_run &command, const std::string &what_is_left)
{
    // Reports files_whole and bytes_whole as they stood when the signal was noticed, with
    // signal_text naming interrupted_by.
    std::fprintf(stderr, "package_tool: %s: interrupted by %s after %s (%.1f MiB) %s: %s\n",
                 command_name(command.options.command), signal_text(command.interrupted_by).c_str(),
                 counted(command.files_whole, "file", "files").c_str(),
                 static_cast<double>(command.bytes_whole) / (1024.0 * 1024.0),
                 past_tense(command.options.command), printed_name(what_is_left).c_str());
}
