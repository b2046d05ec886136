#include "commands/command_summary.h"

#include "commands/interruptions.h"

#include "package/printed_name.h"
#include "package/reporting.h"

#include <cstdio>

double seconds_since(long long started_ns)
{
    return static_cast<double>(progress_clock_ns() - started_ns) / 1e9;
}

int failures_of(const command_run &command)
{
    const package_run &run = command.run;
    return reported(run, outcome::cipher_failure) + reported(run, outcome::file_failure);
}

namespace
{

// Whether the judgement reported path as failing already.
bool overview_reports_path(const package_overview &overview, const std::string &path)
{
    for (const overview_report &report : overview.reports)
        if (report.failure && report.path == path)
            return true;
    return false;
}

} // namespace

void count_judged_files(command_run &command, const package_overview &overview)
{
    for (const overview_entry &entry : overview.entries)
        if ((entry.kind == entry_kind::member || entry.kind == entry_kind::flash_image) &&
            entry.state == entry_state::encrypted) {
            ++command.files_whole;
            command.bytes_whole += entry.size;
        }
    for (const overview_report &report : overview.reports)
        count_report(command.run, report.failure ? outcome::file_failure : outcome::left_alone);
}

void print_summary(const command_run &command, const char *where)
{
    if (command.options.quiet)
        return;
    std::fprintf(stderr, "package_tool: %s: %d files (%.1f MiB) %s%s, %d failed, %d noted, in %.2f s\n",
                 command_name(command.options.command), command.files_whole,
                 static_cast<double>(command.bytes_whole) / (1024.0 * 1024.0),
                 past_tense(command.options.command), printed_name(where).c_str(), failures_of(command),
                 reported(command.run, outcome::left_alone), seconds_since(command.started_ns));
}

namespace
{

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
    if (flash != nullptr && command.options.trailer == trailer_request::none &&
        flash->state == entry_state::fails &&
        flash->size % cipher_block_size == static_cast<long long>(trailer_size))
        std::fputs(
            "package_tool: hint: the flash image is 8 bytes past whole blocks: if it ends in a trailer, "
            "give --trailer HEX16 or --trailer any\n",
            stderr);
}

void print_judgement_lines(const package_overview &overview)
{
    for (const overview_report &report : overview.reports) {
        if (report.device_line)
            print_device_line({report.code, report.path.c_str(), report.error});
        else
            print_line(stdout, "%s: would fail: %s\n", report.path.c_str(), report.text.c_str());
    }
    for (const cause &c : overview.hand_over.causes)
        if (c.code != cause_code::member_not_decrypted || !overview_reports_path(overview, c.path))
            print_line(stdout, "%s: would stop the hand-over: %s\n", c.path.c_str(),
                       c.detail.empty() ? cause_code_name(c.code) : c.detail.c_str());
    print_script_lines(overview);
}

void print_script_lines(const package_overview &overview)
{
    for (const cause &c : overview.scripts_will_run.causes)
        print_line(stdout, "%s: would not run on the camera: %s\n", c.path.c_str(), c.detail.c_str());
}

void say_interrupted(const command_run &command, const std::string &what_is_left)
{
    std::fprintf(stderr, "package_tool: %s: interrupted by %s after %d files (%.1f MiB) %s: %s\n",
                 command_name(command.options.command), signal_text(command.interrupted_by).c_str(),
                 command.files_whole, static_cast<double>(command.bytes_whole) / (1024.0 * 1024.0),
                 past_tense(command.options.command), printed_name(what_is_left).c_str());
}
