// The package as the camera would meet it, looked at without writing. The walk takes the device's
// decisions (plain members by name and by identity, its path limit, each file once, a directory
// it cannot list stops the hand-over) but follows no link inside the tree: every file there is
// also reached by its own name, and a link names a camera path, not a workstation one.
#include "package_overview.h"

#include "hex_text.h"
#include "json_text.h"

#include "decrypt/cipher_context.h"
#include "decrypt/decrypt.h"
#include "decrypt/directory_walk.h"
#include "decrypt/file_access.h"
#include "decrypt/plain_members.h"
#include "decrypt/printed_name.h"
#include "decrypt/ramdisk_layout.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

// The device's path buffers: a member path this long or longer is left alone there.
constexpr std::size_t device_path_limit = 1024;
// check and patch are small; anything past this is not read into memory.
constexpr long long script_size_limit = 64LL << 20;
// The trailer_size bytes that judge_flash_image compares with memcmp must be exactly the length of
// the expected trailer array, so the comparison stays within it.
constexpr std::size_t trailer_size = static_cast<std::size_t>(flash_image_trailer_length);
static_assert(trailer_size == std::tuple_size<decltype(overview_options::expected_trailer)>::value);

// What a member is opened with: never through a link, never blocking, never a terminal.
constexpr int member_open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string error_text(int error)
{
    return std::strerror(error);
}

std::string too_long_text(std::size_t length)
{
    return "path too long on the camera (" + std::to_string(length) + " bytes)";
}

// Reads exactly length bytes at offset. 0; -1 with errno set; 1 when the file ended first.
int read_exactly(int fd, unsigned char *bytes, std::size_t length, off_t offset)
{
    // pread leaves the file offset alone; after a short read the next call continues from where
    // the previous one stopped.
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // A read of zero before length bytes means the file is shorter than its status said, for
        // example one truncated since.
        if (got == 0)
            return 1;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

// The cipher library's reason for the failure it has queued; the queue is left empty.
std::string cipher_reason()
{
    // The last queued error is taken as the reason; the fallback text covers a failure that queued
    // none.
    const unsigned long code = ERR_peek_last_error();
    const char *const text = code != 0 ? ERR_reason_error_string(code) : nullptr;
    std::string reason = text != nullptr ? text : "does not decrypt";
    ERR_clear_error();
    return reason;
}

enum class tail_result { decrypts, cipher_fails, unreadable };

// The device's check before it writes, on the first data_size bytes of fd: the last two blocks
// are read rather than mapped, so that a file shrunk meanwhile cannot fault the process.
tail_result check_tail(const cipher_key &key, int fd, long long data_size, std::string &reason)
{
    unsigned char tail[2 * cipher_block_size];
    // At most two blocks, ending at data_size: with 16-byte blocks and data_size 100, the 32 bytes
    // from offset 68 are read; a size below two blocks is read whole, and a size of 0 reads
    // nothing.
    const auto length = static_cast<std::size_t>(std::clamp(data_size, 0LL, 2LL * cipher_block_size));
    if (length > 0) {
        const int read =
            read_exactly(fd, tail, length, static_cast<off_t>(data_size) - static_cast<off_t>(length));
        if (read != 0) {
            reason = read < 0 ? error_text(errno) : "changed while being read";
            return tail_result::unreadable;
        }
    }
    // The queue is cleared first, so a failure reported below belongs to this check alone.
    ERR_clear_error();
    // The pointer handed on is the end of the bytes read, and data_size tells how much of the file
    // came before them.
    if (check_final_block_ending_at(key, tail + length, data_size) == 0)
        return tail_result::decrypts;
    reason = cipher_reason();
    return tail_result::cipher_fails;
}

// judged holds indexes into out.entries, not pointers: entries grows by push_back, which can move
// its elements but keeps their indexes valid.
struct overview_walk {
    const overview_options &options;
    package_overview &out;
    std::string root; // SETUP_DIR as printed, the prefix of every walked path
    // Regular files judged so far, by identity: the entry that judged each.
    std::map<file_identity, std::size_t> judged;
    // What the device records as plain before its walk: never decrypted by any name.
    std::set<file_identity> plain_files;
    // Directories entered: a bind mount could make a loop.
    std::set<file_identity> entered;

    bool key_given() const { return options.key != nullptr; }
};

void add_cause(package_overview &out, std::string cause)
{
    // An identical cause is kept only once, in the order first met, since a second name or a
    // repeated check can produce the same text.
    if (std::find(out.causes.begin(), out.causes.end(), cause) == out.causes.end())
        out.causes.push_back(std::move(cause));
}

void add_entry(package_overview &out, overview_entry entry)
{
    // Tallies by kind; directories and the flash image are counted in no tally but are still
    // listed in entries.
    switch (entry.kind) {
    case entry_kind::member:
        ++out.members;
        // member_bytes sums the sizes of members only.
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
    out.entries.push_back(std::move(entry));
}

std::string link_target(int directory_fd, const char *name)
{
    std::string target(PATH_MAX, '\0');
    // readlinkat writes no terminating zero and returns the length, so the string is cut to that
    // length afterwards.
    const ssize_t length = readlinkat(directory_fd, name, target.data(), target.size());
    if (length < 0)
        return "(unreadable link: " + error_text(errno) + ")";
    target.resize(static_cast<std::size_t>(length));
    return target;
}

const char *special_name(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "fifo";
    if (S_ISSOCK(mode))
        return "socket";
    // Character and block devices both end up here: anything that is neither a fifo nor a socket
    // is called a device.
    return "device";
}

void note_unlisted(package_overview &out, const std::string &path)
{
    out.unlisted.push_back(path);
    add_cause(out, "directory " + path + " could not be listed");
}

void directory_unlisted(void *context, const std::string &path)
{
    note_unlisted(static_cast<overview_walk *>(context)->out, path);
}

// Opens a real directory to descend into, judged to be the one looked at.
owned_descriptor enter_directory(overview_walk &walk, int directory_fd, const char *name,
                                 const struct stat &st, const std::string &path)
{
    // Each directory is entered once, by identity: a second name of one already entered gives no
    // descriptor, so it is not walked again and is not reported.
    if (!walk.entered.insert(identity_of(st)).second)
        return {};
    owned_descriptor below(openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The identity check catches a directory replaced between the stat and the open; such a
    // directory is reported as unlisted.
    if (!below.valid() || !is_same_file(below.get(), st)) {
        note_unlisted(walk.out, path);
        return {};
    }
    return below;
}

// A regular member with content, with a key: would it decrypt in place?
void judge_member(overview_walk &walk, int directory_fd, const char *name, const struct stat &st,
                  overview_entry &entry)
{
    const owned_descriptor fd(openat(directory_fd, name, member_open_flags));
    struct stat opened {
    };
    if (!fd.valid() || fstat(fd.get(), &opened) != 0) {
        entry.state = entry_state::fails;
        entry.reason = error_text(errno);
        add_cause(walk.out, entry.path + " cannot be read: " + entry.reason);
        return;
    }
    // The file opened must be the one that was stat'ed, or else a rename in between would lead to
    // judging another file.
    if (identity_of(opened) != identity_of(st)) {
        entry.state = entry_state::fails;
        entry.reason = "changed while being read";
        add_cause(walk.out, entry.path + ": " + entry.reason);
        return;
    }
    // The size is taken from the open file rather than from the earlier stat.
    entry.size = opened.st_size;
    if (entry.size == 0) {
        entry.state = entry_state::empty; // the device leaves an empty member alone
        return;
    }
    const tail_result result = check_tail(*walk.options.key, fd.get(), entry.size, entry.reason);
    if (result == tail_result::decrypts) {
        entry.state = entry_state::encrypted;
        return;
    }
    entry.state = entry_state::fails;
    add_cause(walk.out,
              entry.path +
                  (result == tail_result::cipher_fails ? " does not decrypt: " : " cannot be read: ") +
                  entry.reason);
}

void judge_regular(overview_walk &walk, int directory_fd, const char *name, const struct stat &st,
                   overview_entry &entry)
{
    // Without a key the entry stays a member with no state: it is counted but not judged.
    entry.kind = entry_kind::member;
    if (walk.plain_files.count(identity_of(st)) != 0) {
        // A second name of a plain member: the device never decrypts it by any name.
        entry.kind = entry_kind::plain;
        entry.state = walk.key_given() ? entry_state::plain : entry_state::none;
        entry.reason = "another name of a plain member";
        return;
    }
    // device_path is the entry's path on the camera; at 1024 bytes or more the device leaves the
    // member alone.
    if (entry.device_path.size() >= device_path_limit) {
        entry.reason = too_long_text(entry.device_path.size());
        // The device leaves it alone: only one with content stops the hand-over.
        if (st.st_size == 0) {
            entry.state = walk.key_given() ? entry_state::empty : entry_state::none;
            return;
        }
        entry.state = walk.key_given() ? entry_state::fails : entry_state::none;
        add_cause(walk.out, entry.path + ": " + entry.reason);
        return;
    }
    // The first name wins: a later name of the same file copies its state and reason, so that one
    // file is judged once.
    const auto first = walk.judged.find(identity_of(st));
    if (first != walk.judged.end()) {
        // Handled once on the device, under the name it met first.
        const overview_entry &judged = walk.out.entries[first->second];
        entry.state = judged.state;
        entry.reason = judged.reason;
        return;
    }
    // The index stored is the one this entry will have, because visit_entry pushes it with
    // add_entry right after this returns.
    walk.judged.emplace(identity_of(st), walk.out.entries.size());
    if (!walk.key_given())
        return;
    if (st.st_size == 0) {
        entry.state = entry_state::empty;
        return;
    }
    judge_member(walk, directory_fd, name, st, entry);
}

owned_descriptor visit_entry(void *context, int directory_fd, const char *name, const std::string &path,
                             std::size_t depth)
{
    overview_walk &walk = *static_cast<overview_walk *>(context);
    package_overview &out = walk.out;
    // The walked path less the printed root: with root "pkg/setup" and path "pkg/setup/bin/x",
    // below is "/bin/x", and device_path is setup_directory_path followed by "/bin/x".
    const std::string_view below = std::string_view(path).substr(walk.root.size());
    overview_entry entry;
    entry.path = path;
    entry.device_path = std::string(setup_directory_path).append(below);
    struct stat st {
    };
    if (fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {}; // gone meanwhile: the device would not meet it either
        // Without a key, a failed status is still a cause, but the entry carries no state.
        entry.state = walk.key_given() ? entry_state::fails : entry_state::none;
        entry.reason = error_text(errno);
        add_cause(out, path + ": cannot read its status: " + entry.reason);
        add_entry(out, std::move(entry));
        return {};
    }
    // Sizes are kept only for regular files and links; a link's st_size is the length of its
    // target.
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
        entry.size = st.st_size;

    // Plain by its name directly under the root, or anywhere below a real install directory
    // (the walk enters only a real one).
    const bool under_install = depth > 1 && below.rfind("/install/", 0) == 0;
    if ((depth == 1 && is_plain_member(name)) || under_install) {
        entry.kind = entry_kind::plain;
        entry.state = walk.key_given() ? entry_state::plain : entry_state::none;
        // A plain link is recorded with its target but is never followed.
        if (S_ISLNK(st.st_mode))
            entry.reason = link_target(directory_fd, name);
        add_entry(out, std::move(entry));
        // A plain directory is still entered, so what it holds is listed too, and listed as plain.
        return S_ISDIR(st.st_mode) ? enter_directory(walk, directory_fd, name, st, path) : owned_descriptor();
    }
    if (S_ISLNK(st.st_mode)) {
        entry.kind = entry_kind::link;
        entry.reason = link_target(directory_fd, name);
    } else if (S_ISDIR(st.st_mode)) {
        entry.kind = entry_kind::directory;
        // A directory whose camera path reaches the limit is listed and made a cause, but is not
        // entered.
        if (entry.device_path.size() >= device_path_limit) {
            // The device does not enter it: what it holds is never seen there.
            entry.reason = too_long_text(entry.device_path.size());
            add_cause(out, "directory " + path + ": " + entry.reason);
            add_entry(out, std::move(entry));
            return {};
        }
        add_entry(out, std::move(entry));
        return enter_directory(walk, directory_fd, name, st, path);
    } else if (S_ISREG(st.st_mode)) {
        judge_regular(walk, directory_fd, name, st, entry);
    } else {
        entry.kind = entry_kind::special;
        entry.reason = special_name(st.st_mode);
    }
    add_entry(out, std::move(entry));
    return {};
}

// What the device records as plain before its walk: the plain names directly under the root
// (not links) and everything under a real install directory, links not followed. What cannot
// be listed here the main walk reports.
owned_descriptor visit_plain_entry(void *context, int directory_fd, const char *name, const std::string &,
                                   std::size_t)
{
    overview_walk &walk = *static_cast<overview_walk *>(context);
    struct stat st {
    };
    if (fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    // Every identity under install is recorded, so that a regular file linked in from elsewhere in
    // the tree is known as plain by any of its names.
    walk.plain_files.insert(identity_of(st));
    // Directories are entered only once; after the open, the identity check refuses one that was
    // replaced since the stat.
    if (!S_ISDIR(st.st_mode) || !walk.entered.insert(identity_of(st)).second)
        return {};
    owned_descriptor below(openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return below.valid() && is_same_file(below.get(), st) ? std::move(below) : owned_descriptor();
}

void record_plain_files(overview_walk &walk, int root_fd)
{
    for (const std::string_view name : plain_member_names) {
        const std::string own(name);
        struct stat st {
        };
        // A link at a plain name is neither recorded nor followed.
        if (fstatat(root_fd, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
            continue;
        walk.plain_files.insert(identity_of(st));
        // Only install is walked for its contents; the other plain names are recorded alone.
        if (name != "install" || !S_ISDIR(st.st_mode))
            continue;
        owned_descriptor install(
            openat(root_fd, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!install.valid() || !is_same_file(install.get(), st))
            continue;
        directory_visitor visitor;
        visitor.visit_entry = visit_plain_entry;
        visitor.context = &walk;
        // install itself is marked as entered, so a second name for it below is not walked twice.
        walk.entered.insert(identity_of(st));
        (void)walk_directory(std::move(install), walk.root + "/install", visitor);
    }
    // The main walk enters every directory again.
    walk.entered.clear();
}

// Opens the flash image for reading, a link at its name followed (it is only read), never a
// special file. Fills entry's failure when that cannot be.
owned_descriptor open_flash_image(overview_walk &walk, const char *path, struct stat &st,
                                  overview_entry &entry)
{
    // O_PATH opens without reading, so the type can be checked before any read; a fifo at that
    // name is refused here instead of blocking an open for reading.
    const owned_descriptor judged(open(path, O_PATH | O_CLOEXEC));
    if (!judged.valid() || status_of(judged.get(), &st) != 0) {
        entry.reason = error_text(errno);
        add_cause(walk.out, entry.path + " cannot be opened: " + entry.reason);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        entry.reason = "not a regular file";
        add_cause(walk.out, entry.path + " is not a regular file");
        return {};
    }
    // The content descriptor is reopened from the path descriptor and checked to be the same file,
    // so what is read is what was judged.
    owned_descriptor content = reopen_for_content(judged.get(), O_RDONLY);
    if (!content.valid() || !is_same_file(content.get(), st)) {
        entry.reason = content.valid() ? "changed while being read" : error_text(errno);
        add_cause(walk.out, entry.path + " cannot be opened: " + entry.reason);
        return {};
    }
    return content;
}

void judge_flash_image(overview_walk &walk, const char *path)
{
    package_overview &out = walk.out;
    const overview_options &options = walk.options;
    overview_entry entry;
    entry.path = path;
    entry.kind = entry_kind::flash_image;
    entry.device_path = flash_image_path;
    struct stat st {
    };
    const owned_descriptor fd = open_flash_image(walk, path, st, entry);
    // Every return below goes through finish, which sets the state (none without a key) and adds
    // the entry, so the image appears in entries exactly once.
    const auto finish = [&](entry_state state) {
        entry.state = walk.key_given() ? state : entry_state::none;
        add_entry(out, std::move(entry));
    };
    if (!fd.valid())
        return finish(entry_state::fails);
    entry.size = st.st_size;

    // Another name of a file the walk met: the device handles it once, as that.
    if (walk.plain_files.count(identity_of(st)) != 0) {
        entry.reason = "another name of a plain member: the camera leaves it as it is";
        add_cause(out, entry.path + " is " + entry.reason);
        return finish(entry_state::fails);
    }
    // The image as a second name of a member takes that member's state; judged is complete by now
    // because judge_tree walks the tree first.
    const auto member = walk.judged.find(identity_of(st));
    if (member != walk.judged.end()) {
        const overview_entry &judged = out.entries[member->second];
        entry.reason = "the same file as " + judged.path;
        return finish(judged.state);
    }

    // With a trailer, the cipher text is the size less trailer_size, and the trailer is read from
    // that offset, so it is the image's last trailer_size bytes.
    long long data_size = entry.size;
    if (options.trailer != overview_options::trailer_rule::none) {
        if (entry.size < flash_image_trailer_length) {
            entry.reason = "shorter than its " + std::to_string(trailer_size) + "-byte trailer";
            add_cause(out, entry.path + " is " + entry.reason);
            return finish(entry_state::fails);
        }
        data_size = entry.size - flash_image_trailer_length;
        unsigned char trailer[trailer_size];
        const int read = read_exactly(fd.get(), trailer, trailer_size, static_cast<off_t>(data_size));
        if (read != 0) {
            entry.reason = read < 0 ? error_text(errno) : "changed while being read";
            add_cause(out, entry.path + " cannot be read: " + entry.reason);
            return finish(entry_state::fails);
        }
        // The trailer's hex is kept under the rule any as well, so it is shown even when nothing
        // compares it.
        out.trailer_hex = encode_hex(std::string_view(reinterpret_cast<const char *>(trailer), trailer_size));
        if (options.trailer == overview_options::trailer_rule::exact &&
            std::memcmp(trailer, options.expected_trailer.data(), trailer_size) != 0) {
            entry.reason = "trailer differs";
            const std::string expected = encode_hex(std::string_view(
                reinterpret_cast<const char *>(options.expected_trailer.data()), trailer_size));
            add_cause(out, entry.path + ": trailer differs (ends in " + out.trailer_hex + ", expected " +
                               expected + ")");
            return finish(entry_state::fails);
        }
    }
    if (!walk.key_given())
        return finish(entry_state::none);
    // Only data_size bytes are checked: the trailer is not part of the cipher text.
    const tail_result result = check_tail(*options.key, fd.get(), data_size, entry.reason);
    if (result != tail_result::decrypts) {
        add_cause(out,
                  entry.path +
                      (result == tail_result::cipher_fails ? " does not decrypt: " : " cannot be read: ") +
                      entry.reason);
        return finish(entry_state::fails);
    }
    // flash_has_trailer is set only once the image is known to decrypt with its trailer cut off.
    out.flash_has_trailer = options.trailer != overview_options::trailer_rule::none;
    return finish(entry_state::encrypted);
}

// Decrypts bytes whole in memory. 0 with plain filled, or -1 with reason.
int decrypt_whole(const cipher_key &key, const std::vector<unsigned char> &bytes,
                  std::vector<unsigned char> &plain, std::string &reason)
{
    ERR_clear_error();
    const cipher_context context(EVP_CIPHER_CTX_new());
    // One block of extra room: EVP_DecryptUpdate may write up to the input length plus a block
    // less one before the final call.
    plain.assign(bytes.size() + cipher_block_size, 0);
    int produced = 0;
    int final_produced = 0;
    // With padding on, EVP_DecryptFinal_ex rejects cipher text whose last block does not end in
    // valid padding.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.key, key.iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 1) != 1 ||
        EVP_DecryptUpdate(context.get(), plain.data(), &produced, bytes.data(),
                          static_cast<int>(bytes.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), plain.data() + produced, &final_produced) != 1) {
        reason = cipher_reason();
        return -1;
    }
    // Resizing to what was produced drops the padding bytes.
    plain.resize(static_cast<std::size_t>(produced + final_produced));
    return 0;
}

// Why a script that resolves to a regular file inside would not run, or "" when it would.
std::string judge_script_file(overview_walk &walk, int setup_fd, const camera_link_resolution &resolution,
                              overview_script &script)
{
    const struct stat &st = resolution.status;
    // The checks run from cheapest to dearest, and the first that fails gives the reason: plain,
    // path length, key, empty, size, open, read, decrypt, camera.
    if (walk.plain_files.count(identity_of(st)) != 0)
        return "is a plain member: the camera runs only what it decrypted";
    const std::string device_path = std::string(setup_directory_path) + "/" + resolution.relative_path;
    if (device_path.size() >= device_path_limit)
        return "leads to " + too_long_text(device_path.size());
    if (!walk.key_given())
        return "not checked: no key given";
    if (st.st_size == 0)
        return "is empty: the camera leaves it as it is";
    // The size limit is checked before the buffer of st_size bytes is allocated.
    if (st.st_size > script_size_limit)
        return "too large to read";
    // The file is opened relative to setup_fd through the resolved relative path and compared with
    // the status of the resolution.
    const owned_descriptor fd(openat(setup_fd, resolution.relative_path.c_str(), member_open_flags));
    if (!fd.valid())
        return "cannot be read: " + error_text(errno);
    if (!is_same_file(fd.get(), st))
        return "cannot be read: changed while being read";
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
    const int read = read_exactly(fd.get(), bytes.data(), bytes.size(), 0);
    if (read != 0)
        return "cannot be read: " + (read < 0 ? error_text(errno) : std::string("changed while being read"));
    std::vector<unsigned char> plain;
    std::string reason;
    if (decrypt_whole(*walk.options.key, bytes, plain, reason) != 0)
        return "does not decrypt: " + reason;
    // decrypted is set before the camera check, so a script that decrypts but would not run still
    // carries its description into the JSON.
    script.decrypted = true;
    script.program = describe_program(plain.data(), plain.size());
    script.description = program_summary(script.program);
    std::string why;
    if (judge_for_camera(script.program, walk.options.camera, why) != 0)
        return "would not run on the camera: " + why;
    return {};
}

void judge_scripts(overview_walk &walk, int setup_fd)
{
    package_overview &out = walk.out;
    for (const char *const name : handover_scripts) {
        overview_script script;
        script.name = name;
        script.path = walk.root + "/" + name;
        camera_link_resolution resolution;
        script.link = resolve_camera_entry_at(setup_fd, name, resolution);
        script.camera_path = resolution.camera_path;
        switch (script.link) {
        case camera_link_outcome::absent:
            script.why_not = "missing"; // the device's shell would report it and stop
            break;
        case camera_link_outcome::leads_out:
            script.why_not = "leads out of the package to " + resolution.camera_path;
            break;
        case camera_link_outcome::broken:
            script.why_not = "does not resolve on the camera: " + resolution.reason;
            break;
        case camera_link_outcome::inside:
            // Only a regular file inside the package is judged further.
            script.why_not = S_ISREG(resolution.status.st_mode)
                                 ? judge_script_file(walk, setup_fd, resolution, script)
                                 : "not a regular file";
            break;
        }
        script.would_run = script.why_not.empty();
        // Without a key, what needs it is said once, as "no key given".
        const bool unchecked = script.why_not.rfind("not checked", 0) == 0;
        if (!script.would_run && !unchecked) {
            if (script.link == camera_link_outcome::absent)
                add_cause(out, script.path + " is missing");
            else if (script.why_not.rfind("does not decrypt", 0) == 0 || script.why_not.rfind("is ", 0) == 0)
                add_cause(out, script.path + " " + script.why_not);
            else
                add_cause(out, script.path + ": " + script.why_not);
        }
        out.scripts.push_back(std::move(script));
    }
}

std::string printed_root(const char *setup_dir)
{
    std::string root = setup_dir;
    // "pkg/setup/" names its entries "pkg/setup/x", not "pkg/setup//x".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // The root "/" prints as empty, so its entries come out as "/x" rather than "//x".
    return root == "/" ? std::string() : root;
}

int judge_tree(const char *setup_dir, const char *flash_image, const overview_options &options,
               package_overview &out)
{
    // out is reset first, so nothing from an earlier call remains.
    out = package_overview();
    out.setup_dir = setup_dir;
    out.flash_image = flash_image != nullptr ? flash_image : "";
    out.key_given = options.key != nullptr;
    out.flash_image_given = flash_image != nullptr;
    out.trailer_rule = options.trailer;

    // A link at the setup directory's own name is the user's, and followed.
    const owned_descriptor setup_fd(open(setup_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // -1 with errno from open; out then holds only the names and options given.
    if (!setup_fd.valid())
        return -1;
    overview_walk walk{options, out, printed_root(setup_dir), {}, {}, {}};
    // A missing key is a cause of its own, first in the list, so the hand-over is never judged to
    // run without one.
    if (!out.key_given)
        out.causes.emplace_back("no key given");
    // Plain files are recorded before the main walk, so visit_entry recognizes a second name of a
    // plain member wherever the walk meets it.
    record_plain_files(walk, setup_fd.get());

    // The walk gets a descriptor of its own, of the very directory opened above.
    owned_descriptor walk_root(openat(setup_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!walk_root.valid()) {
        note_unlisted(out, walk.root);
    } else {
        struct stat root_st {
        };
        // The root is marked as entered, so a second name of it below is not walked again.
        if (fstat(walk_root.get(), &root_st) == 0)
            walk.entered.insert(identity_of(root_st));
        directory_visitor visitor;
        visitor.visit_entry = visit_entry;
        visitor.directory_unlisted = directory_unlisted;
        visitor.context = &walk;
        (void)walk_directory(std::move(walk_root), walk.root, visitor);
    }
    // The image is judged after the walk, when judged and plain_files are complete for its
    // identity checks.
    if (flash_image != nullptr)
        judge_flash_image(walk, flash_image);
    // The scripts come last, so their causes follow those of the files.
    judge_scripts(walk, setup_fd.get());
    out.hand_over_would_run = out.key_given && out.causes.empty();
    return 0;
}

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
    // errno is zeroed first so that a stdio failure which sets none can be told apart and given
    // EIO.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    return 0;
}

std::string table_text(const package_overview &overview)
{
    std::string text;
    char line[128];
    for (const overview_entry &entry : overview.entries) {
        // A state of none prints as "-", which keeps the column filled.
        const char *const state = entry.state == entry_state::none ? "-" : entry_state_name(entry.state);
        // Kind in 11 columns, size in 12 and state in 9; the path and reason are appended
        // afterwards, so the 128-byte buffer holds only these fixed fields.
        std::snprintf(line, sizeof line, "%-11s %12lld  %-9s  ", entry_kind_name(entry.kind), entry.size,
                      state);
        text += line;
        text += printed_name(entry.path);
        // A link's reason is its target, shown after an arrow.
        if (entry.kind == entry_kind::link)
            text += " -> " + printed_name(entry.reason);
        else if (!entry.reason.empty())
            text += ": " + printed_name(entry.reason);
        text += '\n';
    }
    for (const overview_script &script : overview.scripts) {
        text += script.name + "  " + printed_name(script.path);
        // Where a link at its name leads on the camera.
        if (script.link != camera_link_outcome::absent &&
            script.camera_path != std::string(setup_directory_path) + "/" + script.name)
            text += " (" + printed_name(script.camera_path) + " on the camera)";
        if (!script.description.empty())
            text += ": " + printed_name(script.description);
        text += script.would_run ? ": would run\n" : ": " + printed_name(script.why_not) + "\n";
    }
    if (overview.flash_image_given) {
        if (overview.trailer_rule == overview_options::trailer_rule::none)
            text += "flash image trailer: none expected\n";
        else if (overview.trailer_hex.empty())
            text += "flash image trailer: none found\n";
        else
            text += "flash image trailer: " + overview.trailer_hex +
                    (overview.flash_has_trailer ? " (the image decrypts with it cut)\n" : "\n");
    }
    // The encrypted, failing and empty counts appear only with a key, since without one no member
    // is judged.
    text += "members: " + std::to_string(overview.members) + " (" + std::to_string(overview.member_bytes) +
            " bytes";
    if (overview.key_given)
        text += "; " + std::to_string(overview.encrypted) + " encrypted, " +
                std::to_string(overview.failing) + " failing, " + std::to_string(overview.empty) + " empty";
    text += "); plain: " + std::to_string(overview.plain) + "; links: " + std::to_string(overview.links) +
            "; special: " + std::to_string(overview.specials) + "\n";
    text += overview.hand_over_would_run ? "hand-over: would run\n" : "hand-over: would not run\n";
    for (const std::string &cause : overview.causes)
        text += "  " + printed_name(cause) + "\n";
    return text;
}

// "name": text, and "name_bytes": the raw bytes in hex beside a text that is not UTF-8.
void add_json_text(std::string &json, const char *name, std::string_view text)
{
    json += json_string(name);
    json += ':';
    json += json_string(text);
    // When json_needs_bytes finds text that is not UTF-8, the hex beside it carries the exact
    // bytes that the escaped text cannot.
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

std::string json_text(const package_overview &overview)
{
    std::string json = "{";
    add_json_text(json, "setup_dir", overview.setup_dir);
    json += ',';
    // flash_image is null when no image was given, rather than left out.
    if (overview.flash_image_given)
        add_json_text(json, "flash_image", overview.flash_image);
    else
        json += "\"flash_image\":null";
    json += ',';
    add_json_bool(json, "key", overview.key_given);
    json += ",\"files\":[";
    bool first = true;
    for (const overview_entry &entry : overview.entries) {
        json += first ? "{" : ",{";
        first = false;
        add_json_text(json, "path", entry.path);
        json += ',';
        add_json_text(json, "kind", entry_kind_name(entry.kind));
        json += ',';
        add_json_number(json, "size", entry.size);
        // state and reason are left out when they are empty.
        if (entry.state != entry_state::none) {
            json += ',';
            add_json_text(json, "state", entry_state_name(entry.state));
        }
        if (!entry.reason.empty()) {
            json += ',';
            add_json_text(json, "reason", entry.reason);
        }
        json += ',';
        add_json_text(json, "device_path", entry.device_path);
        json += '}';
    }
    json += "],\"scripts\":[";
    first = true;
    for (const overview_script &script : overview.scripts) {
        json += first ? "{" : ",{";
        first = false;
        add_json_text(json, "name", script.name);
        json += ',';
        add_json_text(json, "path", script.path);
        json += ',';
        add_json_text(json, "link", camera_link_name(script.link));
        json += ',';
        add_json_text(json, "camera_path", script.camera_path);
        json += ',';
        // description is null unless the script decrypted, so an empty description can be told
        // apart from a script that was never read.
        if (script.decrypted)
            add_json_text(json, "description", script.description);
        else
            json += "\"description\":null";
        json += ',';
        add_json_bool(json, "would_run", script.would_run);
        json += ',';
        if (script.would_run)
            json += "\"why_not\":null";
        else
            add_json_text(json, "why_not", script.why_not);
        json += '}';
    }
    json += ']';
    if (overview.flash_image_given) {
        json += ",\"flash_image_trailer\":{";
        add_json_text(json, "rule", trailer_rule_name(overview.trailer_rule));
        json += ',';
        add_json_bool(json, "present", overview.flash_has_trailer);
        json += ',';
        if (overview.trailer_hex.empty())
            json += "\"hex\":null";
        else
            add_json_text(json, "hex", overview.trailer_hex);
        json += '}';
    }
    json += ",\"hand_over\":{";
    add_json_bool(json, "would_run", overview.hand_over_would_run);
    json += ",\"causes\":[";
    first = true;
    for (const std::string &cause : overview.causes) {
        if (!first)
            json += ',';
        first = false;
        // Causes are written through json_string alone, with no _bytes twin.
        json += json_string(cause);
    }
    json += "]},\"counts\":{";
    add_json_number(json, "members", overview.members);
    json += ',';
    add_json_number(json, "encrypted", overview.encrypted);
    json += ',';
    add_json_number(json, "failing", overview.failing);
    json += ',';
    add_json_number(json, "empty", overview.empty);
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

int take_package_overview(const char *setup_dir, const char *flash_image, const overview_options &options,
                          package_overview &out)
{
    // Running out of memory ends the overview, never the tool: what the standard library
    // throws is caught here, where the module is entered.
    try {
        return judge_tree(setup_dir, flash_image, options, out);
    } catch (const std::bad_alloc &) {
        // A bad_alloc anywhere in the judging gives -1 with ENOMEM; out may then be partly filled.
        errno = ENOMEM;
        return -1;
    }
}

int print_overview_table(const package_overview &overview, FILE *out)
{
    try {
        return write_whole(table_text(overview), out);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

int print_overview_json(const package_overview &overview, FILE *out)
{
    // Built whole first: an object cut short by a failure would not be JSON.
    try {
        return write_whole(json_text(overview), out);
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
        // none is named by an empty string; the table prints "-" for it instead, and the JSON
        // leaves the field out.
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
