// The overview printed: a table for people and one JSON object for programs.
#include "judgement/package_overview.h"

#include "text/hex_text.h"
#include "text/json_text.h"
#include "text/mode_text.h"

#include "package/printed_line.h"
#include "package/ramdisk_layout.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

namespace
{

const char *trailer_rule_name(overview_options::trailer_rule rule)
{
    switch (rule) {
    case overview_options::trailer_rule::none:
        return "none";
    case overview_options::trailer_rule::any:
        return "any";
    case overview_options::trailer_rule::exact:
        return "exact";
    }
    return "?";
}

int write_whole(const std::string &text, FILE *out)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    return 0;
}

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
    std::string text = std::string(name) + ": " +
                       (judged.fails()    ? fails
                        : judged.passes() ? passes
                        : key_given       ? "not judged: what it needs could not be looked at"
                                          : "not judged without a key") +
                       "\n";
    for (const cause &c : judged.causes)
        text += cause_line(c);
    for (const cause &c : judged.notes)
        text += "  note: " + cause_line(c).substr(2);
    return text;
}

// With digests, under each entry: its mode and what pins its content.
std::string digest_line(const overview_entry &entry)
{
    std::string line = std::string(12, ' ') + " mode " + mode_text(entry.mode);
    if (!entry.sha256.empty())
        line += " sha256 " + entry.sha256;
    if (!entry.plain_sha256.empty())
        line += " plain_sha256 " + entry.plain_sha256;
    return line + "\n";
}

std::string table_text(const package_overview &overview)
{
    std::string text;
    if (overview.digests)
        text += "key fingerprint: " +
                (overview.key_fingerprint.empty() ? "none (no key given)" : overview.key_fingerprint) + "\n";
    char line[128];
    for (const overview_entry &entry : overview.entries) {
        const char *const state = entry.state == entry_state::none ? "-" : entry_state_name(entry.state);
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
    if (overview.flash_image_given) {
        if (overview.trailer_rule == overview_options::trailer_rule::none)
            text += "flash image trailer: none expected\n";
        else if (overview.trailer_hex.empty())
            text += "flash image trailer: none found\n";
        else
            text += "flash image trailer: " + overview.trailer_hex +
                    (overview.trailer == trailer_presence::present ? " (the image decrypts with it cut)\n"
                                                                   : "\n");
    }
    text += "members: " + std::to_string(overview.members) + " (" + std::to_string(overview.member_bytes) +
            " bytes";
    if (overview.key_given)
        text += "; " + std::to_string(overview.encrypted) + " encrypted, " +
                std::to_string(overview.failing) + " failing, " + std::to_string(overview.empty) + " empty";
    text += "); plain: " + std::to_string(overview.plain) + "; links: " + std::to_string(overview.links) +
            "; special: " + std::to_string(overview.specials) + "\n";
    text += verdict_text("hand-over", overview.hand_over, overview.key_given, "would run", "would not run");
    text += verdict_text("scripts", overview.scripts_will_run, overview.key_given,
                         "the camera could run them", "the camera could not run them");
    return text;
}

// "name": text, and "name_bytes": the raw bytes in hex beside a text that is not UTF-8.
void add_json_text(std::string &json, const char *name, std::string_view text)
{
    json += json_string(name);
    json += ':';
    json += json_string(text);
    if (json_needs_bytes(text)) {
        json += ',';
        json += json_string(std::string(name) + "_bytes");
        json += ':';
        json += json_string(encode_hex(text));
    }
}

void add_json_number(std::string &json, const char *name, long long value)
{
    json += json_string(name) + ":" + std::to_string(value);
}

void add_json_bool(std::string &json, const char *name, bool value)
{
    json += json_string(name) + (value ? ":true" : ":false");
}

// A count that is known only with a key: null without one.
void add_json_count_if_known(std::string &json, const char *name, int value, bool known)
{
    if (known)
        add_json_number(json, name, value);
    else
        json += json_string(name) + ":null";
}

// "name": text, or null where there is none.
void add_json_text_or_null(std::string &json, const char *name, std::string_view text)
{
    if (text.empty())
        json += json_string(name) + ":null";
    else
        add_json_text(json, name, text);
}

void add_json_causes(std::string &json, const char *name, const std::vector<cause> &causes)
{
    json += json_string(name) + ":[";
    bool first = true;
    for (const cause &c : causes) {
        json += first ? "{" : ",{";
        first = false;
        add_json_text(json, "code", cause_code_name(c.code));
        json += ',';
        add_json_text_or_null(json, "path", c.path);
        json += ',';
        add_json_text(json, "detail", c.detail);
        json += '}';
    }
    json += ']';
}

void add_json_verdict(std::string &json, const char *name, const verdict &judged)
{
    json += json_string(name) + ":{\"would_run\":";
    json += judged.fails() ? "false" : judged.passes() ? "true" : "null";
    json += ',';
    add_json_causes(json, "causes", judged.causes);
    json += ',';
    add_json_causes(json, "notes", judged.notes);
    json += '}';
}

// Kinds of entry that have a state; it is null where not known.
bool kind_has_state(entry_kind kind)
{
    return kind == entry_kind::member || kind == entry_kind::plain || kind == entry_kind::flash_image;
}

// A digest, or null where there is none.
void add_json_digest(std::string &json, const char *name, const std::string &hex)
{
    json += json_string(name) + ":" + (hex.empty() ? std::string("null") : json_string(hex));
}

// What pins a file: its permission bits, and the digests of what it holds (links: their target
// text; members and the image: their plain content too).
void add_json_pins(std::string &json, const overview_entry &entry)
{
    json += ',';
    add_json_text(json, "mode", mode_text(entry.mode));
    if (entry.kind == entry_kind::directory || entry.kind == entry_kind::special)
        return;
    json += ',';
    add_json_digest(json, "sha256", entry.sha256);
    if (entry.kind == entry_kind::member || entry.kind == entry_kind::flash_image) {
        json += ',';
        add_json_digest(json, "plain_sha256", entry.plain_sha256);
    }
}

void add_json_file(std::string &json, const overview_entry &entry, bool digests)
{
    json += '{';
    add_json_text(json, "path", entry.path);
    json += ',';
    add_json_text(json, "kind", entry_kind_name(entry.kind));
    json += ',';
    add_json_number(json, "size", entry.size);
    if (kind_has_state(entry.kind)) {
        json += ',';
        add_json_text_or_null(json, "state", entry_state_name(entry.state));
    }
    if (!entry.reason.empty()) {
        json += ',';
        add_json_text(json, "reason", entry.reason);
    }
    // A link's target; a flash image given as a link has one too.
    if (entry.kind == entry_kind::link || !entry.target.empty()) {
        json += ',';
        add_json_text(json, "target", entry.target);
    }
    json += ',';
    add_json_text(json, "camera_path", entry.camera_path);
    if (digests)
        add_json_pins(json, entry);
    json += '}';
}

void add_json_script(std::string &json, const overview_script &script)
{
    json += '{';
    add_json_text(json, "name", script.name);
    json += ',';
    add_json_text(json, "path", script.path);
    json += ',';
    add_json_text(json, "kind", script_standing_name(script.standing));
    // Only a link has a target, and somewhere it leads on the camera.
    if (script.standing == script_standing::link) {
        json += ',';
        add_json_text(json, "target", script.target);
        json += ',';
        add_json_text(json, "link", camera_link_name(script.link));
    }
    json += ',';
    add_json_text(json, "camera_path", script.camera_path);
    json += ',';
    if (script.judged)
        add_json_text(json, "description", script.description);
    else
        json += "\"description\":null";
    json += '}';
}

// The trailer's bytes are given only when they are a trailer.
void add_json_trailer(std::string &json, const package_overview &overview)
{
    json += "\"flash_image_trailer\":{";
    add_json_text(json, "rule", trailer_rule_name(overview.trailer_rule));
    json += ",\"present\":";
    json += overview.trailer == trailer_presence::present  ? "true"
            : overview.trailer == trailer_presence::absent ? "false"
                                                           : "null";
    if (overview.trailer == trailer_presence::present) {
        json += ',';
        add_json_text(json, "hex", overview.trailer_hex);
    }
    json += '}';
}

std::string json_text(const package_overview &overview, const char *tool_version)
{
    std::string json = "{";
    add_json_number(json, "schema_version", info_schema_version);
    json += ',';
    add_json_text(json, "tool_version", tool_version);
    json += ',';
    add_json_text(json, "setup_dir", overview.setup_dir);
    json += ',';
    if (overview.flash_image_given)
        add_json_text(json, "flash_image", overview.flash_image);
    else
        json += "\"flash_image\":null";
    json += ',';
    add_json_bool(json, "key", overview.key_given);
    if (overview.digests) {
        json += ',';
        add_json_digest(json, "key_fingerprint", overview.key_fingerprint);
    }
    json += ",\"files\":[";
    bool first = true;
    for (const overview_entry &entry : overview.entries) {
        if (!first)
            json += ',';
        first = false;
        add_json_file(json, entry, overview.digests);
    }
    json += "],\"scripts\":[";
    first = true;
    for (const overview_script &script : overview.scripts) {
        if (!first)
            json += ',';
        first = false;
        add_json_script(json, script);
    }
    json += ']';
    if (overview.flash_image_given) {
        json += ',';
        add_json_trailer(json, overview);
    }
    json += ',';
    add_json_verdict(json, "hand_over", overview.hand_over);
    json += ',';
    add_json_verdict(json, "scripts_will_run", overview.scripts_will_run);
    // What only the key can tell is null without it.
    const bool known = overview.key_given;
    json += ",\"counts\":{";
    add_json_number(json, "members", overview.members);
    json += ',';
    add_json_count_if_known(json, "encrypted", overview.encrypted, known);
    json += ',';
    add_json_count_if_known(json, "failing", overview.failing, known);
    json += ',';
    add_json_count_if_known(json, "empty", overview.empty, known);
    json += ',';
    add_json_number(json, "plain", overview.plain);
    json += ',';
    add_json_number(json, "links", overview.links);
    json += ',';
    add_json_number(json, "specials", overview.specials);
    json += ',';
    add_json_number(json, "member_bytes", overview.member_bytes);
    json += "}}\n";
    return json;
}

} // namespace

int print_overview_table(const package_overview &overview, FILE *out)
{
    try {
        return write_whole(table_text(overview), out);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

int print_overview_json(const package_overview &overview, const char *tool_version, FILE *out)
{
    // Built whole first: an object cut short by a failure would not be JSON.
    try {
        return write_whole(json_text(overview, tool_version), out);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

const char *entry_kind_name(entry_kind kind)
{
    switch (kind) {
    case entry_kind::member:
        return "member";
    case entry_kind::plain:
        return "plain";
    case entry_kind::link:
        return "link";
    case entry_kind::special:
        return "special";
    case entry_kind::directory:
        return "directory";
    case entry_kind::flash_image:
        return "flash_image";
    }
    return "?";
}

const char *entry_state_name(entry_state state)
{
    switch (state) {
    case entry_state::none:
        return "";
    case entry_state::encrypted:
        return "encrypted";
    case entry_state::fails:
        return "fails";
    case entry_state::empty:
        return "empty";
    case entry_state::plain:
        return "plain";
    }
    return "?";
}

const char *script_standing_name(script_standing standing)
{
    switch (standing) {
    case script_standing::absent:
        return "absent";
    case script_standing::file:
        return "file";
    case script_standing::link:
        return "link";
    case script_standing::directory:
        return "directory";
    case script_standing::special:
        return "special";
    }
    return "?";
}
