/*
 * Compares a package as it is now with a document that info --json --digests wrote to pin it.
 * read_pinned checks the schema version and that digests are there, then keys each pinned file's
 * path, kind, mode, digest and link target by its camera path. Each entry now is looked up by its
 * camera path and reported as added, or by what changed in it. Each pinned camera path that no
 * entry has now is reported missing, and a differing key fingerprint is reported once, without a
 * path.
 */
#include "judgement/pinned_package.h"

#include "text/json_reader.h"
#include "text/mode_text.h"

#include "files/file_access.h"
#include "package/ramdisk_layout.h"

#include <cstring>
#include <map>

namespace
{

// One file as it was pinned.
struct pinned_file {
    std::string path;
    std::string kind;
    std::string mode;
    std::string sha256; // "" where it was null or is not given for the kind
    std::string target;
};

// A member's text, or "" where it is null or absent; false when it is there and of another type.
bool text_member(const json_value &object, const char *name, std::string &text)
{
    // text is cleared first so a null or absent member leaves it empty rather than holding an
    // earlier value; only a present value of another type fails.
    text.clear();
    const json_value *const value = object.find(name);
    if (value == nullptr || value->type == json_value::null)
        return true;
    if (value->type != json_value::string)
        return false;
    text = value->text;
    return true;
}

int read_pinned(const std::string &document, std::map<std::string, pinned_file> &files,
                std::string &key_fingerprint, std::string &why)
{
    json_value root;
    if (!json_reader(document).read_document(root) || root.type != json_value::object) {
        why = "is not one JSON object as info --json writes it";
        return -1;
    }
    const json_value *const version = root.find("schema_version");
    // The version is compared as the number's text with info_schema_version, so a document of any
    // other schema is refused.
    if (version == nullptr || version->type != json_value::number ||
        version->text != std::to_string(info_schema_version)) {
        why = "is not of schema_version " + std::to_string(info_schema_version) +
              ": pin the package again with this tool's info --json --digests";
        return -1;
    }
    const json_value *const entries = root.find("files");
    // Only a document written with digests has key_fingerprint; it may be null, which reads as ""
    // and later skips the key comparison.
    if (root.find("key_fingerprint") == nullptr || entries == nullptr || entries->type != json_value::array) {
        why = "has no digests: it was not written by info --json --digests";
        return -1;
    }
    if (!text_member(root, "key_fingerprint", key_fingerprint)) {
        why = "has a key_fingerprint that is no text";
        return -1;
    }
    for (const json_value &entry : entries->items) {
        pinned_file file;
        std::string camera_path;
        // camera_path and mode must be present and not empty; path, kind, sha256 and target may be
        // null or absent and then read as "".
        if (entry.type != json_value::object || !text_member(entry, "camera_path", camera_path) ||
            camera_path.empty() || !text_member(entry, "path", file.path) ||
            !text_member(entry, "kind", file.kind) || !text_member(entry, "mode", file.mode) ||
            file.mode.empty() || !text_member(entry, "sha256", file.sha256) ||
            !text_member(entry, "target", file.target)) {
            why = "has a file without its camera path, kind, mode or digest";
            return -1;
        }
        // Files are keyed by camera path, so a later entry with the same camera path replaces an
        // earlier one.
        files[camera_path] = std::move(file);
    }
    return 0;
}

// Where the pinned file at camera_path would be in the package now.
std::string path_now(const package_overview &now, const std::string &camera_path, const pinned_file &pinned)
{
    // The flash image has no place under the setup directory: it is reported at the image given
    // now, or where it was pinned when none is given.
    if (camera_path == flash_image_path)
        return now.flash_image_given ? now.flash_image : pinned.path;
    const std::string root = without_trailing_slashes(now.setup_dir);
    const std::size_t below = std::strlen(setup_directory_path);
    // Other files swap the camera's setup directory prefix for the setup directory given now,
    // trailing slashes dropped and "/" made "" so no double slash appears; min keeps substr in
    // range for a camera path shorter than the prefix.
    return (root == "/" ? "" : root) + camera_path.substr(std::min(below, camera_path.size()));
}

// What differs between a file now and as it was pinned: "" when nothing does.
std::string changes_of(const overview_entry &entry, const pinned_file &pinned)
{
    std::string changes;
    const auto add = [&changes](const std::string &change) {
        changes += (changes.empty() ? "" : "; ") + change;
    };
    const std::string kind = entry_kind_name(entry.kind);
    if (kind != pinned.kind)
        add("a " + kind + ", pinned a " + pinned.kind);
    if (mode_text(entry.mode) != pinned.mode)
        add("mode " + mode_text(entry.mode) + ", pinned " + pinned.mode);
    // A link, or any file pinned with a target, is compared by target alone; every other entry by
    // its digest, where an empty digest now against a pinned one reads as unreadable content.
    if (entry.kind == entry_kind::link || !pinned.target.empty()) {
        if (entry.target != pinned.target)
            add("leads to " + entry.target + ", pinned to " + pinned.target);
    } else if (entry.sha256 != pinned.sha256) {
        add(entry.sha256.empty() ? "its content cannot be read" : "its content differs (SHA-256)");
    }
    return changes;
}

} // namespace

int compare_with_pinned(const std::string &document, const package_overview &now,
                        std::vector<pinned_difference> &differences, std::string &why)
{
    std::map<std::string, pinned_file> pinned;
    std::string pinned_key;
    if (read_pinned(document, pinned, pinned_key, why) != 0)
        return -1;
    // Fingerprints are compared only when both are known; a difference is reported once with an
    // empty path, and the files are still compared.
    if (!pinned_key.empty() && !now.key_fingerprint.empty() && pinned_key != now.key_fingerprint)
        differences.push_back({"", "pinned under another key (fingerprint " + pinned_key +
                                       "; this key's is " + now.key_fingerprint + ")"});
    std::map<std::string, const overview_entry *> present;
    for (const overview_entry &entry : now.entries)
        present.emplace(entry.camera_path, &entry);
    for (const overview_entry &entry : now.entries) {
        const auto found = pinned.find(entry.camera_path);
        if (found == pinned.end()) {
            differences.push_back({entry.path, "added since the package was pinned"});
            continue;
        }
        const std::string changes = changes_of(entry, found->second);
        if (!changes.empty())
            differences.push_back({entry.path, "changed since the package was pinned: " + changes});
    }
    // Every pinned camera path that no entry has now is missing, shown where it would be now and
    // by the path it was pinned as.
    for (const auto &[camera_path, file] : pinned)
        if (present.count(camera_path) == 0)
            differences.push_back({path_now(now, camera_path, file),
                                   "missing: the package was pinned with it, as " + file.path});
    return 0;
}
