// The overview as one JSON object for programs, in the shape info_schema_version names.
#include "judgement/overview_texts.h"

#include "text/hex_text.h"
#include "text/json_text.h"
#include "text/mode_text.h"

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

// "name": text where it is known, else null.
void add_json_text_if_known(std::string &json, const char *name, std::string_view text, bool known)
{
    if (known)
        add_json_text(json, name, text);
    else
        json += json_string(name) + ":null";
}

// "name": text, or null where there is none.
void add_json_text_or_null(std::string &json, const char *name, std::string_view text)
{
    add_json_text_if_known(json, name, text, !text.empty());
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
    add_json_text_if_known(json, "description", script.description, script.judged);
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

// The head of the object: what was asked, and of what.
void add_json_head(std::string &json, const package_overview &overview, const char *tool_version)
{
    add_json_number(json, "schema_version", info_schema_version);
    json += ',';
    add_json_text(json, "tool_version", tool_version);
    json += ',';
    add_json_text(json, "setup_dir", overview.setup_dir);
    json += ',';
    add_json_text_if_known(json, "flash_image", overview.flash_image, overview.flash_image_given);
    json += ',';
    add_json_bool(json, "key", overview.key_given);
    if (overview.digests) {
        json += ',';
        add_json_digest(json, "key_fingerprint", overview.key_fingerprint);
    }
}

void add_json_files_and_scripts(std::string &json, const package_overview &overview)
{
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
}

// What only the key can tell is null without it.
void add_json_counts(std::string &json, const package_overview &overview)
{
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
    json += '}';
}

} // namespace

std::string overview_json_text(const package_overview &overview, const char *tool_version)
{
    std::string json = "{";
    add_json_head(json, overview, tool_version);
    add_json_files_and_scripts(json, overview);
    if (overview.flash_image_given) {
        json += ',';
        add_json_trailer(json, overview);
    }
    json += ',';
    add_json_verdict(json, "hand_over", overview.hand_over);
    json += ',';
    add_json_verdict(json, "scripts_will_run", overview.scripts_will_run);
    add_json_counts(json, overview);
    json += "}\n";
    return json;
}
