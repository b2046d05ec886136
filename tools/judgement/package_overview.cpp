// The package as the camera would meet it, looked at without writing: the device's own walk
// (links add nothing, each file once under its shortest name, the plain members, the path limit
// on camera paths) with a handler that checks what the device checks before it writes, then the
// device's own hand-over rule on the record that walk left, then check and patch as the camera
// would run them.
#include "judgement/package_overview.h"

#include "judgement/excluded_entries.h"
#include "judgement/file_digests.h"
#include "judgement/judged_reads.h"
#include "judgement/script_verdict.h"

#include "text/hex_text.h"
#include "text/sha256_text.h"

#include "decrypt/decrypt.h"
#include "files/file_access.h"
#include "package/hand_over_rule.h"
#include "package/handled_files.h"
#include "package/ramdisk_layout.h"
#include "package/reporting.h"
#include "package/tree_walk.h"

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <numeric>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

constexpr std::size_t trailer_size = static_cast<std::size_t>(flash_image_trailer_length);

// Every camera runs the device tool as a 32-bit process, whatever the workstation's word size: it
// cannot map a file of 4 GiB or more at all, and from 2 GiB its address space may not hold one.
constexpr long long camera_mapping_limit = 4LL << 30;
constexpr long long camera_large_file = 2LL << 30;

std::string too_large_text(long long size)
{
    return std::to_string(size) + " bytes: 4 GiB or more, which the camera's 32-bit process cannot map";
}
static_assert(trailer_size == std::tuple_size<decltype(overview_options::expected_trailer)>::value);

enum class tail_result { decrypts, cipher_fails, unreadable };

// The device's check before it writes, on the first data_size bytes of fd: the last two blocks
// are read rather than mapped, so that a file shrunk meanwhile cannot fault the process.
tail_result check_tail(const cipher_key &key, int fd, long long data_size, std::string &reason)
{
    unsigned char tail[2 * cipher_block_size];
    const auto length = static_cast<std::size_t>(std::clamp(data_size, 0LL, 2LL * cipher_block_size));
    if (length > 0) {
        const read_result read =
            read_exactly(fd, tail, length, static_cast<off_t>(data_size) - static_cast<off_t>(length));
        if (read != read_result::done) {
            reason = read_failure_text(read);
            return tail_result::unreadable;
        }
    }
    ERR_clear_error();
    if (check_final_block_ending_at(key, tail + length, data_size) == 0)
        return tail_result::decrypts;
    reason = take_cipher_reason();
    return tail_result::cipher_fails;
}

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

overview_entry *entry_at(overview_walk &walk, const std::string &path)
{
    const auto found = walk.by_path.find(path);
    return found != walk.by_path.end() ? &walk.out.entries[found->second] : nullptr;
}

// Why a file would not decrypt, for verify's "would fail" line.
void add_failure(overview_walk &walk, const std::string &path, const std::string &text)
{
    overview_report report;
    report.device_line = false;
    report.path = path;
    report.text = text;
    report.failure = true;
    walk.out.reports.push_back(std::move(report));
}

// One of the device's lines, as the device would print it for this file.
void add_device_line(overview_walk &walk, report_code code, const std::string &path, int error)
{
    overview_report report;
    report.code = code;
    report.error = error;
    report.path = path;
    report.failure = outcome_of(code) != outcome::left_alone;
    walk.out.reports.push_back(std::move(report));
}

std::string link_target(const char *path)
{
    return link_target_at(AT_FDCWD, path);
}

const char *special_name(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "fifo";
    if (S_ISSOCK(mode))
        return "socket";
    return "device";
}

std::string link_reason(const camera_link_resolution &link)
{
    switch (link.outcome) {
    case camera_link_outcome::inside:
        return "leads to " + link.camera_path + " on the camera";
    case camera_link_outcome::leads_out:
        return "leads out of the package, to " + link.camera_path;
    case camera_link_outcome::broken:
    case camera_link_outcome::absent:
        break;
    }
    return "does not resolve on the camera: " + link.reason;
}

// With digests, what pins an entry that is no member (members are pinned where they are judged):
// a link's target text, a second name's judged file, any other regular file's bytes as they lie.
void pin_entry_met(overview_walk &walk, const met_entry &met, const struct stat &st, overview_entry &entry)
{
    if (S_ISLNK(st.st_mode)) {
        entry.sha256 = sha256_hex(entry.target.empty() ? link_target(met.path) : entry.target);
        return;
    }
    if (!S_ISREG(st.st_mode) || met.kind == met_kind::member)
        return;
    const auto judged = walk.judged.find(identity_of(st));
    if (judged != walk.judged.end()) {
        entry.sha256 = walk.out.entries[judged->second].sha256;
        entry.plain_sha256 = walk.out.entries[judged->second].plain_sha256;
        return;
    }
    // Never through a link, never blocking: it was a regular file when it was listed.
    const owned_descriptor fd(open(met.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.valid() && is_same_file(fd.get(), st))
        (void)file_sha256(fd.get(), entry.sha256);
}

// What the walk met, as an entry of the listing; members are judged by the handler after it.
void on_entry_met(void *context, const met_entry &met)
{
    overview_walk &walk = *static_cast<overview_walk *>(context);
    overview_entry entry;
    entry.path = met.path;
    entry.camera_path =
        std::string(setup_directory_path).append(std::string_view(met.path).substr(walk.root.size()));
    struct stat st {
    };
    if (met.status != nullptr)
        st = *met.status;
    else if (lstat(met.path, &st) != 0)
        st.st_mode = 0;
    entry.size = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? st.st_size : 0;
    switch (met.kind) {
    case met_kind::member:
        break;
    case met_kind::second_name: {
        const auto first = walk.judged.find(identity_of(st));
        if (walk.run.plain_members.count(identity_of(st)) != 0) {
            entry.kind = entry_kind::plain;
            entry.state = entry_state::plain;
            entry.reason = "another name of a plain member";
        } else if (first != walk.judged.end()) {
            const overview_entry &judged = walk.out.entries[first->second];
            entry.state = judged.state;
            entry.reason = "another name of " + judged.path;
            entry.another_name = true;
        } else if (S_ISDIR(st.st_mode)) {
            entry.kind = entry_kind::directory;
            entry.reason = "entered before by another name";
        }
        break;
    }
    case met_kind::plain:
        entry.kind = entry_kind::plain;
        entry.state = entry_state::plain;
        break;
    case met_kind::link:
        entry.kind = entry_kind::link;
        entry.target = link_target(met.path);
        if (met.link != nullptr)
            entry.reason = link_reason(*met.link);
        else
            entry.reason = "a plain member's name: never followed";
        break;
    case met_kind::special:
        entry.kind = entry_kind::special;
        entry.reason = special_name(st.st_mode);
        break;
    case met_kind::directory:
        entry.kind = entry_kind::directory;
        break;
    case met_kind::too_long:
        // Counted as what it is; only a regular file with content is a member that fails.
        entry.kind = S_ISDIR(st.st_mode)   ? entry_kind::directory
                     : S_ISLNK(st.st_mode) ? entry_kind::link
                     : S_ISREG(st.st_mode) ? entry_kind::member
                                           : entry_kind::special;
        entry.reason = too_long_text(entry.camera_path.size());
        if (S_ISLNK(st.st_mode))
            entry.target = link_target(met.path);
        if (S_ISREG(st.st_mode))
            entry.state = walk.state_if_key(st.st_size > 0 ? entry_state::fails : entry_state::empty);
        break;
    case met_kind::unreadable:
        entry.state = walk.state_if_key(entry_state::fails);
        break;
    }
    entry.mode = static_cast<unsigned>(st.st_mode & 07777);
    if (walk.options.digests && st.st_mode != 0)
        pin_entry_met(walk, met, st, entry);
    if (st.st_mode != 0)
        walk.out.names_by_identity.emplace(identity_of(st), entry.path);
    if (S_ISREG(st.st_mode))
        walk.file_sizes[identity_of(st)] = st.st_size;
    walk.by_path[entry.path] = walk.out.entries.size();
    walk.out.entries.push_back(std::move(entry));
}

// What the walk reported: the reason on the entry it concerns, and the device's line for verify.
// Links are the listing's business: where they lead is on their entries.
void on_report(void *context, const run_report &report)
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

// Whether the camera cannot map a file of st's size: then it is kept as such, and why is said.
bool is_too_large(overview_walk &walk, const struct stat &st, std::string &reason)
{
    if (st.st_size < camera_mapping_limit)
        return false;
    walk.too_large.insert(identity_of(st));
    reason = too_large_text(st.st_size);
    return true;
}

bool left_out_by_pattern(void *context, const char *path_below_root)
{
    return is_excluded(static_cast<overview_walk *>(context)->options.excludes, path_below_root);
}

// Every member the walk hands over: would the device decrypt it whole? Before encryption every
// member will be whole; a key still tells whether it decrypts already.
int judge_member(void *context, owned_descriptor fd, const char *path)
{
    overview_walk &walk = *static_cast<overview_walk *>(context);
    overview_entry *const entry = entry_at(walk, path);
    struct stat st {
    };
    if (entry == nullptr || fstat(fd.get(), &st) != 0)
        return -1;
    walk.judged[identity_of(st)] = static_cast<std::size_t>(entry - walk.out.entries.data());
    entry->size = st.st_size;
    // The camera cannot map it: it never comes out whole there, however it decrypts.
    const bool mappable = !is_too_large(walk, st, entry->reason);
    entry->mode = static_cast<unsigned>(st.st_mode & 07777);
    if (walk.options.digests)
        (void)file_sha256(fd.get(), entry->sha256);
    if (walk.plain_tree() && mappable)
        record_whole_file(walk.run, st);
    if (!walk.key_given())
        return 0;
    if (st.st_size == 0) {
        entry->state = entry_state::empty; // the device leaves an empty member alone
        return 0;
    }
    std::string cipher_text;
    const tail_result result = check_tail(*walk.options.key, fd.get(), st.st_size, cipher_text);
    if (entry->reason.empty())
        entry->reason = cipher_text;
    if (result == tail_result::decrypts) {
        entry->state = entry_state::encrypted;
        if (mappable)
            record_whole_file(walk.run, st);
        if (walk.options.digests)
            (void)plain_sha256(*walk.options.key, fd.get(), st.st_size, entry->plain_sha256);
        return 0;
    }
    entry->state = walk.plain_tree() ? entry_state::plain : entry_state::fails;
    if (!walk.plain_tree())
        add_failure(walk, path, entry->reason);
    return -1;
}

// The trailer rule on the image's last 8 bytes: 0 with data_size what precedes it, or -1 with
// the entry's reason set.
int judge_trailer(overview_walk &walk, int fd, overview_entry &entry, long long &data_size)
{
    const overview_options &options = walk.options;
    data_size = entry.size;
    if (options.trailer == overview_options::trailer_rule::none)
        return 0;
    if (entry.size < flash_image_trailer_length) {
        entry.reason = "shorter than its " + std::to_string(trailer_size) + "-byte trailer";
        walk.out.trailer = trailer_presence::absent;
        return -1;
    }
    data_size = entry.size - flash_image_trailer_length;
    unsigned char trailer[trailer_size];
    const read_result read = read_exactly(fd, trailer, trailer_size, static_cast<off_t>(data_size));
    if (read != read_result::done) {
        entry.reason = "cannot be read: " + read_failure_text(read);
        return -1;
    }
    walk.out.trailer_hex =
        encode_hex(std::string_view(reinterpret_cast<const char *>(trailer), trailer_size));
    if (options.trailer == overview_options::trailer_rule::exact &&
        std::memcmp(trailer, options.expected_trailer.data(), trailer_size) != 0) {
        entry.reason = "trailer differs (ends in " + walk.out.trailer_hex + ", expected " +
                       encode_hex(std::string_view(
                           reinterpret_cast<const char *>(options.expected_trailer.data()), trailer_size)) +
                       ")";
        walk.out.trailer = trailer_presence::absent;
        return -1;
    }
    return 0;
}

// The flash image as the camera judges /mnt/ramdisk/flash.bin: never through a link, a regular
// file only, once in the run (a second name of a member is that member).
void judge_flash_image(overview_walk &walk, const char *path)
{
    package_overview &out = walk.out;
    overview_entry entry;
    entry.path = path;
    entry.kind = entry_kind::flash_image;
    entry.camera_path = flash_image_path;
    // What the device would print comes as its own line; a failure to decrypt as "would fail".
    bool device_said = false;
    const auto finish = [&](entry_state state) {
        entry.state = walk.state_if_key(state);
        if (state == entry_state::fails && !device_said && !entry.reason.empty())
            add_failure(walk, entry.path, entry.reason);
        out.entries.push_back(std::move(entry));
    };
    // Looked at before it is opened, as the device does: a FIFO is never opened.
    struct stat st {
    };
    const bool followed = walk.options.flash_image_followed;
    if ((followed ? stat(path, &st) : lstat(path, &st)) != 0) {
        entry.reason = "cannot be looked at: " + error_text(errno);
        add_device_line(walk, report_code::stat_failure, path, 0);
        device_said = true;
        return finish(entry_state::fails);
    }
    entry.size = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? st.st_size : 0;
    if (S_ISREG(st.st_mode))
        walk.file_sizes[identity_of(st)] = st.st_size;
    entry.mode = static_cast<unsigned>(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
        entry.target = link_target(path);
        if (walk.options.digests)
            entry.sha256 = sha256_hex(entry.target);
        entry.reason = "a link: the camera never follows one at the flash image";
        add_device_line(walk, report_code::open_failure, path, ELOOP);
        device_said = true;
        return finish(entry_state::fails);
    }
    if (!S_ISREG(st.st_mode)) {
        entry.reason = "not a regular file";
        add_device_line(walk, report_code::not_regular, path, 0);
        device_said = true;
        return finish(entry_state::fails);
    }
    const owned_descriptor fd(
        open(path, O_RDONLY | (followed ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || !is_same_file(fd.get(), st)) {
        entry.reason = fd.valid() ? "changed while being opened" : "cannot be opened: " + error_text(errno);
        return finish(entry_state::fails);
    }
    if (walk.run.plain_members.count(identity_of(st)) != 0) {
        entry.reason = "another name of a plain member: the camera leaves it as it is";
        return finish(entry_state::fails);
    }
    const auto member = walk.judged.find(identity_of(st));
    if (member != walk.judged.end()) {
        const overview_entry &judged = out.entries[member->second];
        entry.reason = "the same file as " + judged.path;
        entry.another_name = true;
        entry.sha256 = judged.sha256;
        entry.plain_sha256 = judged.plain_sha256;
        out.flash_image_member = judged.path;
        // One file cannot be a member and end in a trailer: the bytes --trailer gave are
        // checked all the same.
        long long data_size = 0;
        if (walk.options.trailer == overview_options::trailer_rule::exact &&
            judge_trailer(walk, fd.get(), entry, data_size) != 0) {
            out.flash_trailer_differs = true;
            entry.reason = "the same file as " + judged.path + "; " + entry.reason;
            return finish(entry_state::fails);
        }
        return finish(judged.state);
    }
    if (claim_file(walk.run, st) == identity_record::out_of_memory)
        throw std::bad_alloc();
    if (st.st_size == 0) {
        entry.reason = "empty: the camera cannot map it";
        return finish(entry_state::fails);
    }
    record_met_file(walk.run, st, path);
    ++out.files;
    if (walk.options.digests)
        (void)file_sha256(fd.get(), entry.sha256);
    long long data_size = 0;
    if (judge_trailer(walk, fd.get(), entry, data_size) != 0)
        return finish(entry_state::fails);
    // The camera cannot map it: it never comes out whole there, however it decrypts.
    const bool mappable = !is_too_large(walk, st, entry.reason);
    if (walk.plain_tree()) {
        if (mappable)
            record_whole_file(walk.run, st);
        return finish(entry_state::plain);
    }
    if (!walk.key_given())
        return finish(entry_state::none);
    std::string cipher_text;
    const bool decrypts =
        check_tail(*walk.options.key, fd.get(), data_size, cipher_text) == tail_result::decrypts;
    if (entry.reason.empty())
        entry.reason = cipher_text;
    if (walk.options.trailer != overview_options::trailer_rule::none)
        out.trailer = decrypts ? trailer_presence::present : trailer_presence::absent;
    if (!decrypts)
        return finish(entry_state::fails);
    if (mappable)
        record_whole_file(walk.run, st);
    if (walk.options.digests)
        (void)plain_sha256(*walk.options.key, fd.get(), data_size, entry.plain_sha256);
    return finish(entry_state::encrypted);
}

void count_entries(package_overview &out)
{
    for (const overview_entry &entry : out.entries) {
        switch (entry.kind) {
        case entry_kind::member:
            ++out.members;
            out.member_bytes += entry.size;
            out.encrypted += entry.state == entry_state::encrypted ? 1 : 0;
            out.failing += entry.state == entry_state::fails ? 1 : 0;
            out.empty += entry.state == entry_state::empty ? 1 : 0;
            break;
        case entry_kind::plain:
            ++out.plain;
            break;
        case entry_kind::link:
            ++out.links;
            break;
        case entry_kind::special:
            ++out.specials;
            break;
        case entry_kind::directory:
        case entry_kind::flash_image:
            break;
        }
    }
}

std::string printed_root(const char *setup_dir)
{
    // "pkg/setup/" names its entries "pkg/setup/x", not "pkg/setup//x".
    const std::string root = without_trailing_slashes(setup_dir);
    return root == "/" ? std::string() : root;
}

// Sorts the entries by path; the entries judged by identity keep pointing at their own.
void sort_entries(overview_walk &walk)
{
    std::vector<overview_entry> &entries = walk.out.entries;
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].path < entries[b].path; });
    std::vector<std::size_t> moved_to(entries.size());
    std::vector<overview_entry> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t index : order) {
        moved_to[index] = sorted.size();
        sorted.push_back(std::move(entries[index]));
    }
    entries = std::move(sorted);
    for (auto &judged : walk.judged)
        judged.second = moved_to[judged.second];
    walk.by_path.clear();
}

// A file the camera cannot map is named by the hand-over rule as one that did not come out
// whole; its size says why.
void say_too_large(overview_walk &walk)
{
    for (const file_identity &identity : walk.too_large) {
        const auto named = walk.run.met_files.find(identity);
        const auto size = walk.file_sizes.find(identity);
        if (named == walk.run.met_files.end() || size == walk.file_sizes.end())
            continue;
        for (cause &c : walk.out.hand_over.causes)
            if (c.path == named->second)
                c.detail = too_large_text(size->second);
    }
}

bool is_script_path(const package_overview &out, const std::string &path)
{
    return std::any_of(out.scripts.begin(), out.scripts.end(),
                       [&](const overview_script &script) { return script.path == path; });
}

// Special files away from check, patch and the image: left alone, and said so.
void note_special_files(package_overview &out)
{
    for (const overview_entry &entry : out.entries)
        if (entry.kind == entry_kind::special && !is_script_path(out, entry.path) &&
            !names_path(out.hand_over.causes, entry.path))
            out.hand_over.notes.push_back(
                {cause_code::special_file, entry.path,
                 "not a regular file, left alone (" + entry.reason + "): the camera never opens it"});
}

// What a 32-bit camera with a 2 GiB RAM disk may not hold: a file from 2 GiB (one that cannot be
// mapped at all fails the hand-over already), and files that add up to more than the RAM disk.
void note_sizes(overview_walk &walk)
{
    package_overview &out = walk.out;
    for (const overview_entry &entry : out.entries)
        if ((entry.kind == entry_kind::member || entry.kind == entry_kind::flash_image) &&
            !entry.another_name && entry.size >= camera_large_file &&
            !names_path(out.hand_over.causes, entry.path))
            out.hand_over.notes.push_back(
                {cause_code::large_file, entry.path,
                 entry.size >= camera_mapping_limit
                     ? too_large_text(entry.size)
                     : std::to_string(entry.size) +
                           " bytes: from 2 GiB the camera's 32-bit process may not find room to map it"});
    long long total = 0;
    for (const auto &sized : walk.file_sizes)
        total += sized.second;
    if (total > ramdisk_remount_size)
        out.hand_over.notes.push_back({cause_code::package_too_large,
                                       {},
                                       "the files add up to " + std::to_string(total) +
                                           " bytes, more than the camera's RAM disk holds (" +
                                           std::to_string(ramdisk_remount_size) + " bytes)"});
}

int judge_tree(const char *setup_dir, const char *flash_image, const overview_options &options,
               package_overview &out)
{
    out = package_overview();
    out.setup_dir = setup_dir;
    out.flash_image = flash_image != nullptr ? flash_image : "";
    out.key_given = options.key != nullptr;
    out.digests = options.digests;
    out.content = options.content;
    out.flash_image_given = flash_image != nullptr;
    out.trailer_rule = options.trailer;
    // Expected, it is unknown until the image is judged; not expected, there is none.
    out.trailer = options.trailer == overview_options::trailer_rule::none ? trailer_presence::absent
                                                                          : trailer_presence::unknown;

    // A link at the setup directory's own name is the user's, and followed.
    const owned_descriptor setup_fd(open(setup_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!setup_fd.valid())
        return -1;
    overview_walk walk{options, out, {}, printed_root(setup_dir), {}, {}, {}, {}};
    walk.run.hooks.context = &walk;
    walk.run.hooks.entry_met = on_entry_met;
    walk.run.hooks.report = on_report;
    if (!options.excludes.empty())
        walk.run.hooks.left_out = left_out_by_pattern;
    (void)walk_package_tree(walk.run, setup_dir, package_view::workstation, O_RDONLY, judge_member, &walk,
                            walk.root.c_str());
    out.files = static_cast<int>(walk.judged.size());
    sort_entries(walk);
    if (flash_image != nullptr)
        judge_flash_image(walk, flash_image);

    out.hand_over.judged = out.key_given || walk.plain_tree();
    if (out.hand_over.judged) {
        package_location where;
        where.setup_dir = setup_dir;
        where.setup_dir_may_be_link = true;
        where.flash_image = flash_image;
        where.flash_image_may_be_link = options.flash_image_followed;
        where.shown_setup = walk.root;
        where.shown_flash = out.flash_image;
        if (judge_hand_over(walk.run, where, out.hand_over.causes) != 0)
            throw std::bad_alloc();
        if (out.flash_trailer_differs && !names_path(out.hand_over.causes, out.flash_image))
            out.hand_over.causes.push_back(
                {cause_code::flash_image_not_decrypted, out.flash_image, out.entries.back().reason});
        say_too_large(walk);
    } else {
        out.hand_over.notes.push_back({cause_code::script_not_judged, {}, "no key given"});
    }
    judge_scripts({options, walk.run.plain_members, walk.root}, setup_fd.get(), out.scripts,
                  out.scripts_will_run);
    note_special_files(out);
    note_sizes(walk);
    count_entries(out);
    return 0;
}

} // namespace

int take_package_overview(const char *setup_dir, const char *flash_image, const overview_options &options,
                          package_overview &out)
{
    // Running out of memory ends the overview, never the tool: what the standard library
    // throws is caught here, where the module is entered.
    try {
        return judge_tree(setup_dir, flash_image, options, out);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}
