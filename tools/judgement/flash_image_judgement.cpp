// The flash image as the camera meets /mnt/ramdisk/flash.bin: what stands at its path is judged by
// the device's own rule (look_at_flash_image, the hand-over judge's), then what only the
// workstation does: reading the image's trailer and last blocks, and saying what it found.
#include "judgement/overview_walk.h"

#include "judgement/file_digests.h"
#include "judgement/judged_reads.h"

#include "text/hex_text.h"
#include "text/sha256_text.h"

#include "files/file_access.h"
#include "package/hand_over_rule.h"
#include "package/handled_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace
{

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

// The image listed with its state; a failure that the device gives no line of its own for is
// said as "would fail".
void keep_image(overview_walk &walk, overview_entry entry, entry_state state, bool device_said)
{
    entry.state = walk.state_if_key(state);
    if (state == entry_state::fails && !device_said && !entry.reason.empty())
        add_failure(walk, entry.path, entry.reason);
    walk.out.entries.push_back(std::move(entry));
}

// What the look found out about anything standing at the image's path.
void describe_image(overview_walk &walk, const char *path, const struct stat &st, overview_entry &entry)
{
    entry.size = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? st.st_size : 0;
    if (S_ISREG(st.st_mode))
        walk.file_sizes[identity_of(st)] = st.st_size;
    entry.mode = static_cast<unsigned>(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
        entry.target = link_target_at(AT_FDCWD, path);
        if (walk.options.digests)
            entry.sha256 = sha256_hex(entry.target);
    }
}

// An image that is another name of a judged member is that member. One file cannot be a member
// and end in a trailer: the bytes --trailer gave are checked all the same.
entry_state judge_member_image(overview_walk &walk, int fd, std::size_t member, overview_entry &entry)
{
    const overview_entry &judged = walk.out.entries[member];
    entry.reason = "the same file as " + judged.path;
    entry.another_name = true;
    entry.sha256 = judged.sha256;
    entry.plain_sha256 = judged.plain_sha256;
    walk.out.flash_image_member = judged.path;
    long long data_size = 0;
    if (walk.options.trailer == overview_options::trailer_rule::exact &&
        judge_trailer(walk, fd, entry, data_size) != 0) {
        walk.out.flash_trailer_differs = true;
        entry.reason = "the same file as " + judged.path + "; " + entry.reason;
        return entry_state::fails;
    }
    return judged.state;
}

// An image of its own: its trailer, then the device's check before it writes, on what precedes it.
entry_state judge_image_content(overview_walk &walk, int fd, const struct stat &st, overview_entry &entry)
{
    long long data_size = 0;
    if (judge_trailer(walk, fd, entry, data_size) != 0)
        return entry_state::fails;
    // The camera cannot map it: it never comes out whole there, however it decrypts.
    const bool mappable = !is_too_large(walk, st, entry.reason);
    if (walk.plain_tree()) {
        if (mappable)
            record_whole_file(walk.run, st);
        return entry_state::plain;
    }
    if (!walk.key_given())
        return entry_state::none;
    std::string cipher_text;
    const bool decrypts = check_tail(*walk.options.key, fd, data_size, cipher_text) == tail_result::decrypts;
    if (entry.reason.empty())
        entry.reason = cipher_text;
    if (walk.options.trailer != overview_options::trailer_rule::none)
        walk.out.trailer = decrypts ? trailer_presence::present : trailer_presence::absent;
    if (!decrypts)
        return entry_state::fails;
    if (mappable)
        record_whole_file(walk.run, st);
    if (walk.options.digests)
        (void)plain_sha256(*walk.options.key, fd, data_size, entry.plain_sha256);
    return entry_state::encrypted;
}

// A regular file at the image's path, once in the run as on the device: a plain member's or a
// judged member's other name is theirs, else it is claimed and judged as a file of its own.
entry_state judge_image_file(overview_walk &walk, const char *path, const struct stat &st,
                             flash_image_standing standing, overview_entry &entry)
{
    const owned_descriptor fd(open(path, O_RDONLY | (walk.options.flash_image_followed ? 0 : O_NOFOLLOW) |
                                             O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || !is_same_file(fd.get(), st)) {
        entry.reason = fd.valid() ? "changed while being opened" : "cannot be opened: " + error_text(errno);
        return entry_state::fails;
    }
    if (standing == flash_image_standing::plain_member) {
        entry.reason = "another name of a plain member: the camera leaves it as it is";
        return entry_state::fails;
    }
    const auto member = walk.judged.find(identity_of(st));
    if (member != walk.judged.end())
        return judge_member_image(walk, fd.get(), member->second, entry);
    if (claim_file(walk.run, st) == identity_record::out_of_memory)
        throw std::bad_alloc();
    if (st.st_size == 0) {
        entry.reason = "empty: the camera cannot map it";
        return entry_state::fails;
    }
    record_met_file(walk.run, st, path);
    ++walk.out.files;
    if (walk.options.digests)
        (void)file_sha256(fd.get(), entry.sha256);
    return judge_image_content(walk, fd.get(), st, entry);
}

} // namespace

void judge_flash_image(overview_walk &walk, const char *path)
{
    overview_entry entry;
    entry.path = path;
    entry.kind = entry_kind::flash_image;
    entry.camera_path = flash_image_path;
    // Looked at before it is opened, as the device does: a FIFO is never opened. What the device
    // would print comes as its own line.
    struct stat st {
    };
    const flash_image_standing standing =
        look_at_flash_image(walk.run, path, walk.options.flash_image_followed, st);
    if (standing == flash_image_standing::absent || standing == flash_image_standing::unseen) {
        entry.reason = "cannot be looked at: " + error_text(errno);
        add_device_line(walk, report_code::stat_failure, path, 0);
        return keep_image(walk, std::move(entry), entry_state::fails, true);
    }
    describe_image(walk, path, st, entry);
    if (standing == flash_image_standing::link) {
        entry.reason = "a link: the camera never follows one at the flash image";
        add_device_line(walk, report_code::open_failure, path, ELOOP);
        return keep_image(walk, std::move(entry), entry_state::fails, true);
    }
    if (standing == flash_image_standing::not_regular) {
        entry.reason = "not a regular file";
        add_device_line(walk, report_code::not_regular, path, 0);
        return keep_image(walk, std::move(entry), entry_state::fails, true);
    }
    const entry_state state = judge_image_file(walk, path, st, standing, entry);
    keep_image(walk, std::move(entry), state, false);
}
