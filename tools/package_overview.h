// What a package holds and what the camera would make of it, found on a workstation without
// writing anything: every entry of the setup directory with its kind and size, with a key whether
// each member and the flash image would decrypt, what check and patch are once decrypted, and
// whether the device's hand-over would run. The package tool's info command prints it; verify and
// the pre-checks of encrypt and decrypt read it.
#pragma once

#include "camera_links.h"
#include "program_kind.h"

#include "decrypt/cipher_loop.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

enum class entry_kind { member, plain, link, special, directory, flash_image };
// none: no key given, or a kind that has no state (link, special, directory).
enum class entry_state { none, encrypted, fails, empty, plain };

// The names info's JSON gives them ("" for entry_state::none).
const char *entry_kind_name(entry_kind kind);
const char *entry_state_name(entry_state state);

struct overview_entry {
    std::string path; // as printed: SETUP_DIR as given + "/" + the path below it, or FLASH_IMAGE as given
    entry_kind kind = entry_kind::member;
    long long size = 0;
    entry_state state = entry_state::none;
    // fails: the cipher library's reason or an errno text; link: its target; special: "fifo",
    // "socket" or "device"; also why a file or directory lies beyond the camera's path limit.
    std::string reason;
    std::string device_path; // where the camera has it: /mnt/ramdisk/setup/... or /mnt/ramdisk/flash.bin
};

// check or patch, as the camera resolves it.
struct overview_script {
    std::string name; // "check"
    std::string path; // SETUP_DIR/check as printed
    camera_link_outcome link = camera_link_outcome::absent;
    std::string camera_path;
    bool decrypted = false; // a regular member inside that decrypts (key given)
    program_description program;
    std::string description; // program_summary, when decrypted
    bool would_run = false;  // present, inside, decrypts, and the camera could run it
    std::string why_not;
};

struct overview_options {
    const cipher_key *key = nullptr; // null: kinds and sizes only
    // The flash image's last 8 bytes: no trailer; a trailer of any bytes; exactly expected_trailer.
    enum class trailer_rule { none, any, exact } trailer = trailer_rule::none;
    std::array<unsigned char, 8> expected_trailer{};
    camera_abi camera = camera_abi::any;
};

struct package_overview {
    std::string setup_dir;                // as given
    std::string flash_image;              // as given; empty when none was
    std::vector<overview_entry> entries;  // in walk order, then the flash image
    std::vector<overview_script> scripts; // check, patch (absent ones with link == absent)
    bool key_given = false;
    // Entries by kind; encrypted, failing and empty count members only (the flash image's state
    // is on its own entry). A second name of a file counts again.
    int members = 0, encrypted = 0, failing = 0, empty = 0, plain = 0, links = 0, specials = 0;
    long long member_bytes = 0;
    bool flash_image_given = false;
    overview_options::trailer_rule trailer_rule = overview_options::trailer_rule::none;
    bool flash_has_trailer = false;    // a trailer rule was given and the image decrypts with it cut
    std::string trailer_hex;           // the image's last 8 bytes, when a trailer rule was given
    bool hand_over_would_run = false;  // only ever true with a key
    std::vector<std::string> causes;   // why not, one line each, naming the path
    std::vector<std::string> unlisted; // directories that could not be listed (each also a cause)
};

// Takes the overview of the package: the setup directory (a link at its name is followed, as the user gave
// it) and the flash image, which may be null. Clears out first. 0, or -1 with errno set when
// setup_dir cannot be opened as a directory, or ENOMEM when memory ran out.
int take_package_overview(const char *setup_dir, const char *flash_image, const overview_options &options,
                          package_overview &out);

// A table for people: a line per entry (kind, size, state, path, reason), the scripts, the
// trailer, the counts and whether the hand-over would run, with its causes. 0, or -1 with errno
// set when it could not be written whole.
int print_overview_table(const package_overview &overview, FILE *out);

// One JSON object and a newline, built whole before any of it is written. 0, or -1 with errno set.
int print_overview_json(const package_overview &overview, FILE *out);
