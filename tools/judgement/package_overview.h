// What a package holds and what the camera would make of it, found on a workstation without
// writing anything, by the same walk and the same hand-over rule as the device: every entry of
// the setup directory with its kind and size, with a key whether each member and the flash image
// would decrypt, what check and patch are, and two verdicts. hand_over is the device's own rule
// and equals the device's "-d" status on the same package; scripts_will_run judges, on the
// workstation only, whether the camera could run check and patch once they are handed over.
// verify, info and the checks before encrypt and decrypt all take it, so none of them can
// disagree with another or with the camera.
#pragma once

#include "camera/program_kind.h"

#include "decrypt/cipher_loop.h"
#include "package/camera_links.h"
#include "package/causes.h"
#include "package/package_run.h"

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

enum class entry_kind { member, plain, link, special, directory, flash_image };
// none: not known (no key given, or the file could not be looked at), or a kind that has no
// state (link, special, directory). A plain member is plain with or without a key.
enum class entry_state { none, encrypted, fails, empty, plain };

// The names info's JSON gives them ("" for entry_state::none).
const char *entry_kind_name(entry_kind kind);
const char *entry_state_name(entry_state state);

struct overview_entry {
    std::string path; // as printed: SETUP_DIR as given + "/" + the path below it, or FLASH_IMAGE as given
    entry_kind kind = entry_kind::member;
    long long size = 0;
    entry_state state = entry_state::none;
    // Why it fails or is left alone, or what else it is (another name of a file); "" when nothing.
    std::string reason;
    std::string target;        // links: the target as the link stores it
    std::string camera_path;   // where the camera has it: /mnt/ramdisk/setup/... or /mnt/ramdisk/flash.bin
    bool another_name = false; // a file listed under another path too, where it is judged
    unsigned mode = 0;         // its permission bits, as lstat gives them (0: not known)
    // With digests: the SHA-256 of a regular file's bytes as they lie on disk or of a link's
    // target text, and of a member's or the flash image's plain content ("" where none).
    std::string sha256;
    std::string plain_sha256;
};

// What stands at check's or patch's own name, before any link is followed.
enum class script_standing { absent, file, link, directory, special };

// The names info's JSON gives them ("absent", "file", "link", "directory", "special").
const char *script_standing_name(script_standing standing);

// check or patch, as the camera resolves it.
struct overview_script {
    std::string name; // "check"
    std::string path; // SETUP_DIR/check as printed
    script_standing standing = script_standing::absent;
    std::string target; // a link at its name: the target as the link stores it
    camera_link_outcome link = camera_link_outcome::absent; // where the camera's resolution ends
    std::string camera_path;
    bool judged = false; // its content could be looked at (decrypted, or plain before encryption)
    program_description program;
    std::string description; // program_summary, when judged
    // Before encryption, with a key: what its bytes decrypt to when they do ("" otherwise), which
    // says the tree is encrypted already.
    std::string decrypts_to;
};

// One verdict: whether all of it could be judged (not without a key, nor where a script could not
// be looked at), the causes that fail it, and notes that fail nothing. A cause fails it whether
// or not the rest could be judged; without one, what was not judged is neither pass nor fail.
struct verdict {
    bool judged = false;
    std::vector<cause> causes;
    std::vector<cause> notes;
    bool passes() const { return judged && causes.empty(); }
    bool fails() const { return !causes.empty(); }
};

// What the judging reported about a file, as verify prints it: one of the device's lines (code,
// error), or why a file would not decrypt (text). failure: it is why the package fails, not a note.
struct overview_report {
    bool device_line = true;
    report_code code = report_code::stat_failure;
    int error = 0;
    std::string path;
    std::string text;
    bool failure = false;
};

// Whether the flash image ends in a trailer: one was expected and the image decrypts with its
// last 8 bytes cut (present); there is none, by the rule or by the bytes (absent); or it could
// not be judged (no key, or the image was never looked at).
enum class trailer_presence { absent, present, unknown };

// What the tree holds: ciphertext (a package), or the plain files that encrypt will make one of.
enum class tree_content { encrypted, plain };

struct overview_options {
    const cipher_key *key = nullptr; // null: kinds and sizes only
    tree_content content = tree_content::encrypted;
    // The flash image's last 8 bytes: no trailer; a trailer of any bytes; exactly expected_trailer.
    enum class trailer_rule { none, any, exact } trailer = trailer_rule::none;
    std::array<unsigned char, 8> expected_trailer{};
    camera_abi camera = camera_abi::any;
    // Interpreters the camera has besides /bin/sh, when the user named them: then a script or
    // program that needs another fails; without them, another one is a note.
    std::vector<std::string> interpreters;
    bool interpreters_named = false;
    // A link at the flash image's name is followed: --output only reads the image, and the
    // package it writes holds a regular file there. The camera never follows one.
    bool flash_image_followed = false;
    // Every regular file read whole for its SHA-256, and every member and the image that
    // decrypts decrypted whole for its plain one; without it no more is read than the judging needs.
    bool digests = false;
    // --exclude: the patterns (judgement/excluded_entries.h) of what the package leaves out; the
    // walk passes over what they match as if it were not there.
    std::vector<std::string> excludes;
};

struct package_overview {
    std::string setup_dir;                // as given
    std::string flash_image;              // as given; empty when none was
    std::vector<overview_entry> entries;  // sorted by path in byte order, then the flash image
    std::vector<overview_script> scripts; // check, patch (absent ones with link == absent)
    std::vector<overview_report> reports; // in the order the walk met them
    // Every entry the walk met, by identity, with the first name it met it by.
    std::map<file_identity, std::string> names_by_identity;
    bool key_given = false;
    bool digests = false;
    std::string key_fingerprint; // with digests and a key: the key's fingerprint, set by the caller
    tree_content content = tree_content::encrypted;
    // Entries by kind; encrypted, failing and empty count members only (the flash image's state
    // is on its own entry). A second name of a file counts again.
    int members = 0, encrypted = 0, failing = 0, empty = 0, plain = 0, links = 0, specials = 0;
    // The files encrypt or decrypt would handle: each member once, whatever names reach it, and
    // the flash image when it is a file of its own.
    int files = 0;
    long long member_bytes = 0;
    bool flash_image_given = false;
    overview_options::trailer_rule trailer_rule = overview_options::trailer_rule::none;
    trailer_presence trailer = trailer_presence::absent;
    std::string trailer_hex; // the image's last 8 bytes, when a trailer rule was given and they were read
    // The member the flash image is another name of ("" when none), and whether it does not end
    // in the bytes --trailer gave.
    std::string flash_image_member;
    bool flash_trailer_differs = false;
    verdict hand_over;        // the device's rule
    verdict scripts_will_run; // the workstation's judgement of check and patch
};

// Takes the overview of the package: the setup directory (a link at its name is followed, as the
// user gave it) and the flash image, which may be null (judged as the camera judges
// /mnt/ramdisk/flash.bin: never through a link). Clears out first. 0, or -1 with errno set when
// setup_dir cannot be opened as a directory, or ENOMEM when memory ran out.
int take_package_overview(const char *setup_dir, const char *flash_image, const overview_options &options,
                          package_overview &out);

// A table for people: a line per entry (kind, size, state, path, reason), the scripts, the
// trailer, the counts and the two verdicts with their causes. 0, or -1 with errno set when it
// could not be written whole.
int print_overview_table(const package_overview &overview, FILE *out);

// The version of the JSON's shape, given as "schema_version" and in
// docs/package_tool_info.schema.json. Any change of the shape raises it (docs/package_tool.md,
// "The JSON's versions").
constexpr int info_schema_version = 4;

// One JSON object and a newline, built whole before any of it is written; tool_version is the
// package tool's. 0, or -1 with errno set.
int print_overview_json(const package_overview &overview, const char *tool_version, FILE *out);
