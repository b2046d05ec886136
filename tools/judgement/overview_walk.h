// One overview being taken: the record its walk fills and the judging steps that share it, each
// in the file named for what it judges (the entries met, the device's reports, the members, the
// flash image, the notes). Within tools/judgement only.
#pragma once

#include "judgement/package_overview.h"

#include "package/package_run.h"
#include "package/ramdisk_layout.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

constexpr std::size_t trailer_size = static_cast<std::size_t>(flash_image_trailer_length);
static_assert(trailer_size == std::tuple_size<decltype(overview_options::expected_trailer)>::value);

// Every camera runs the device tool as a 32-bit process, whatever the workstation's word size: it
// cannot map a file of 4 GiB or more at all, and from 2 GiB its address space may not hold one.
constexpr long long camera_mapping_limit = 4LL << 30;
constexpr long long camera_large_file = 2LL << 30;

struct overview_walk {
    const overview_options &options;
    package_overview &out;
    package_run run;
    std::string root; // SETUP_DIR as printed, the prefix of every walked path
    // Every entry by its path, and the entry of each regular file judged, by identity.
    std::map<std::string, std::size_t> by_path;
    std::map<file_identity, std::size_t> judged;
    // Every regular file's size, each file once; and those the camera cannot map.
    std::map<file_identity, long long> file_sizes;
    std::set<file_identity> too_large;

    bool key_given() const { return options.key != nullptr; }
    bool plain_tree() const { return options.content == tree_content::plain; }
    entry_state state_if_key(entry_state state) const { return key_given() ? state : entry_state::none; }
};

// The walk's hooks: what it met, as an entry of the listing (overview_entries.cpp); what it
// reported, as the device's line (overview_reports.cpp); what it leaves out by --exclude, and
// every member it hands over, judged (judged_members.cpp).
void list_met_entry(void *context, const met_entry &met);
void take_walk_report(void *context, const run_report &report);
bool left_out_by_pattern(void *context, const char *path_below_root);
int judge_member(void *context, owned_descriptor fd, const char *path);

// The entry listed at path, or null.
overview_entry *entry_at(overview_walk &walk, const std::string &path);
// Why a file would not decrypt, as verify's "would fail" line.
void add_failure(overview_walk &walk, const std::string &path, const std::string &text);
// One of the device's lines, as the device would print it for this file.
void add_device_line(overview_walk &walk, report_code code, const std::string &path, int error);

// Why the camera cannot map a file of size bytes.
std::string too_large_text(long long size);
// Whether the camera cannot map a file of st's size: then it is kept as such, and why is said.
bool is_too_large(overview_walk &walk, const struct stat &st, std::string &reason);

enum class tail_result { decrypts, cipher_fails, unreadable };
// The device's check before it writes, on the first data_size bytes of fd; reason says why not.
tail_result check_tail(const cipher_key &key, int fd, long long data_size, std::string &reason);

// The flash image as the camera judges /mnt/ramdisk/flash.bin (flash_image_judgement.cpp).
void judge_flash_image(overview_walk &walk, const char *path);

// After the hand-over rule: the size behind a file the camera cannot map, and the notes that fail
// nothing (overview_notes.cpp).
void say_too_large(overview_walk &walk);
void note_special_files(package_overview &out);
void note_sizes(overview_walk &walk);
