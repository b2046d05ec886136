// The overview as a table for people: a line per entry, the scripts, the trailer, the counts and
// the two verdicts with their causes.
#include "judgement/overview_texts.h"

#include "text/mode_text.h"

#include "package/printed_line.h"
#include "package/ramdisk_layout.h"

#include <cstdio>
#include <string>

namespace
{

// Each cause becomes one line indented by two spaces: the code's name, then its path and its
// detail, each after ": " and only when not empty, so a cause with neither is just the name.
std::string cause_line(const cause &c)
{
    std::string line = std::string("  ") + cause_code_name(c.code);
    if (!c.path.empty())
        line += ": " + printed_name(c.path);
    if (!c.detail.empty())
        line += ": " + printed_name(c.detail);
    return line + "\n";
}

std::string verdict_text(const char *name, const verdict &judged, bool key_given, const char *passes,
                         const char *fails)
{
    // The word is chosen in this order: any cause fails the verdict even when not all of it was
    // judged; a judged verdict with no cause passes; otherwise the text says whether no key was
    // given or what it needed could not be looked at.
    std::string text = std::string(name) + ": " +
                       (judged.fails()    ? fails
                        : judged.passes() ? passes
                        : key_given       ? "not judged: what it needs could not be looked at"
                                          : "not judged without a key") +
                       "\n";
    for (const cause &c : judged.causes)
        text += cause_line(c);
    // A note reuses cause_line with its two leading spaces cut, so "  note: " stands in their
    // place at the same indent.
    for (const cause &c : judged.notes)
        text += "  note: " + cause_line(c).substr(2);
    return text;
}

// With digests, under each entry: its mode and what pins its content.
std::string digest_line(const overview_entry &entry)
{
    // Thirteen leading spaces make it read as part of the entry line above; each digest is added
    // only when it is not empty.
    std::string line = std::string(12, ' ') + " mode " + mode_text(entry.mode);
    if (!entry.sha256.empty())
        line += " sha256 " + entry.sha256;
    if (!entry.plain_sha256.empty())
        line += " plain_sha256 " + entry.plain_sha256;
    return line + "\n";
}

std::string entries_text(const package_overview &overview)
{
    std::string text;
    // snprintf stops at these 128 bytes, so the fixed columns cannot overrun the buffer, even with
    // a long kind or state name.
    char line[128];
    for (const overview_entry &entry : overview.entries) {
        // entry_state_name gives an empty name for none, which would leave the column blank, so it
        // shows as "-".
        const char *const state = entry.state == entry_state::none ? "-" : entry_state_name(entry.state);
        // For a member of 4096 bytes this gives the kind left-aligned in 11 columns, a space, 4096
        // right-aligned in 12, two spaces, the state in 9 and two more before the path.
        std::snprintf(line, sizeof line, "%-11s %12lld  %-9s  ", entry_kind_name(entry.kind), entry.size,
                      state);
        text += line;
        text += printed_name(entry.path);
        if (!entry.target.empty())
            text += " -> " + printed_name(entry.target);
        if (!entry.reason.empty())
            text += ": " + printed_name(entry.reason);
        text += '\n';
        if (overview.digests)
            text += digest_line(entry);
    }
    return text;
}

std::string scripts_text(const package_overview &overview)
{
    std::string text;
    for (const overview_script &script : overview.scripts) {
        text += script.name + "  " + printed_name(script.path);
        // Where a link at its name leads on the camera.
        if (script.link != camera_link_outcome::absent &&
            script.camera_path != std::string(setup_directory_path) + "/" + script.name)
            text += " (" + printed_name(script.camera_path) + " on the camera)";
        if (script.link == camera_link_outcome::absent)
            text += ": missing";
        if (!script.description.empty())
            text += ": " + printed_name(script.description);
        text += '\n';
    }
    return text;
}

std::string trailer_text(const package_overview &overview)
{
    // No line at all without a flash image; otherwise none expected by the rule, expected but no
    // bytes read, or the bytes in hex, noting the cut only when the trailer was found present.
    if (!overview.flash_image_given)
        return {};
    if (overview.trailer_rule == overview_options::trailer_rule::none)
        return "flash image trailer: none expected\n";
    if (overview.trailer_hex.empty())
        return "flash image trailer: none found\n";
    return "flash image trailer: " + overview.trailer_hex +
           (overview.trailer == trailer_presence::present ? " (the image decrypts with it cut)\n" : "\n");
}

std::string counts_text(const package_overview &overview)
{
    std::string text = "members: " + std::to_string(overview.members) + " (" +
                       std::to_string(overview.member_bytes) + " bytes";
    // The encrypted, failing and empty counts appear only with a key, since without one a member's
    // state is not known.
    if (overview.key_given)
        text += "; " + std::to_string(overview.encrypted) + " encrypted, " +
                std::to_string(overview.failing) + " failing, " + std::to_string(overview.empty) + " empty";
    text += "); plain: " + std::to_string(overview.plain) + "; links: " + std::to_string(overview.links) +
            "; special: " + std::to_string(overview.specials) + "\n";
    return text;
}

} // namespace

std::string overview_table_text(const package_overview &overview)
{
    std::string text;
    // The fingerprint line comes first and only with digests; the other sections follow in a fixed
    // order, ending with the two verdicts.
    if (overview.digests)
        text += "key fingerprint: " +
                (overview.key_fingerprint.empty() ? "none (no key given)" : overview.key_fingerprint) + "\n";
    text += entries_text(overview);
    text += scripts_text(overview);
    text += trailer_text(overview);
    text += counts_text(overview);
    text += verdict_text("hand-over", overview.hand_over, overview.key_given, "would run", "would not run");
    text += verdict_text("scripts", overview.scripts_will_run, overview.key_given,
                         "the camera could run them", "the camera could not run them");
    return text;
}
