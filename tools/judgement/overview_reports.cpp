// What the judging reports about a file, as verify prints it: the device's own lines, reported
// by the walk as it would report them on the camera, and why a file would not decrypt.
#include "judgement/overview_walk.h"

#include "judgement/judged_reads.h"

#include "package/reporting.h"

#include <string>
#include <utility>

overview_entry *entry_at(overview_walk &walk, const std::string &path)
{
    const auto found = walk.by_path.find(path);
    return found != walk.by_path.end() ? &walk.out.entries[found->second] : nullptr;
}

void add_failure(overview_walk &walk, const std::string &path, const std::string &text)
{
    overview_report report;
    report.device_line = false;
    report.path = path;
    report.text = text;
    report.failure = true;
    walk.out.reports.push_back(std::move(report));
}

void add_device_line(overview_walk &walk, report_code code, const std::string &path, int error)
{
    overview_report report;
    report.code = code;
    report.error = error;
    report.path = path;
    report.failure = outcome_of(code) != outcome::left_alone;
    walk.out.reports.push_back(std::move(report));
}

// What the walk reported: the reason on the entry it concerns, and the device's line for verify.
// Links are the listing's business: where they lead is on their entries.
void take_walk_report(void *context, const run_report &report)
{
    overview_walk &walk = *static_cast<overview_walk *>(context);
    if (report.code == report_code::link_out || report.code == report_code::link_unresolved)
        return;
    std::string reason;
    switch (report.code) {
    case report_code::stat_failure:
        reason = "cannot be looked at";
        break;
    case report_code::open_failure:
        reason = "cannot be opened: " + error_text(report.error);
        break;
    case report_code::changed_while_opening:
        reason = "changed while being opened";
        break;
    case report_code::not_regular:
        reason = "not a regular file, left alone";
        break;
    case report_code::directory_unopened:
        reason = "cannot be listed";
        break;
    case report_code::plain_members_incomplete:
        reason = "plain members not all recorded: " + error_text(report.error);
        break;
    case report_code::unsure_plain:
        reason = "plain members not all recorded: left alone";
        break;
    case report_code::walk_out_of_memory:
    case report_code::file_out_of_memory:
        reason = "out of memory";
        break;
    default:
        break;
    }
    overview_entry *const entry = entry_at(walk, report.path);
    if (entry != nullptr && entry->reason.empty())
        entry->reason = reason;
    add_device_line(walk, report.code, report.path, report.error);
}
