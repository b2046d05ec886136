/*
 * Keeps an append-only text log of an in-place run, so that a run cut short can be found and
 * checked before another starts on the same tree. create_record writes a synced heading with the
 * command, setup directory, flash image, key fingerprint and trailer. Each file then gets a
 * "begin" line before it is changed and a "done", "failed" or "undone" line after, keyed by device
 * and inode. read_record parses such a file back into an in_place_record, and check_record
 * compares it with the expected run and with the tree as it stands now. remove_record closes the
 * log and deletes it.
 */
#include "commands/in_place_record.h"

#include "text/hex_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace
{

constexpr char record_heading[] = "package_tool in-place record 1";
constexpr char fingerprint_label[] = "package_tool in-place record key\n";

// Hashes the bytes with SHA-256 and hex-encodes only the first length bytes of the digest, so a
// length of 8 gives 16 hex characters; it returns an empty string when the digest fails.
std::string sha256_hex(std::string_view bytes, std::size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_length, EVP_sha256(), nullptr) != 1)
        return {};
    return encode_hex(std::string_view(reinterpret_cast<const char *>(digest),
                                       std::min<std::size_t>(length, digest_length)));
}

// Paths are stored as hex so that spaces or newlines in them cannot split a field or a line, since
// read_line reads fields as whitespace-separated words; "-" marks an empty text.
std::string hex_or_dash(const std::string &text)
{
    return text.empty() ? "-" : encode_hex(text);
}

// The text of a hex field, "-" standing for empty. false when it is not hex.
bool text_of(const std::string &field, std::string &text)
{
    // Cleared first so that "-" yields an empty text.
    text.clear();
    if (field == "-")
        return true;
    // An odd count of hex digits cannot be whole bytes.
    if (field.size() % 2 != 0)
        return false;
    text.resize(field.size() / 2);
    return decode_hex(field, reinterpret_cast<unsigned char *>(text.data()), text.size()) == 0;
}

// A line on disk before the caller goes on.
int write_synced(int fd, const std::string &line)
{
    return write_all(fd, line.data(), line.size()) == 0 && fsync(fd) == 0 ? 0 : -1;
}

// Device, then inode, in decimal: the pair that every per-file line carries and that the identity
// lambda in read_line reads back.
std::string identity_text(const file_identity &identity)
{
    return std::to_string(static_cast<unsigned long long>(identity.first)) + " " +
           std::to_string(static_cast<unsigned long long>(identity.second));
}

// Makes every missing directory of path, private to the user. 0, or -1 with errno set.
int make_directories(const std::string &path)
{
    // Starts at the first slash after position 0, so an absolute path's root is never passed to
    // mkdir as "". For "/a/b" it makes "/a", then "/a/b" once find returns npos and substr takes
    // the whole path. EEXIST lets existing parts pass.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
        if (slash == std::string::npos)
            return 0;
    }
}

std::string directory_of(const std::string &path)
{
    // For example, "rec" gives ".", "/rec" gives "/", and "/a/rec" gives "/a".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// One line of a record into record; false when it is not a line of one.
bool read_line(in_place_record &record, const std::string &line)
{
    std::istringstream words(line);
    std::string word;
    // The first word picks the kind of line. Header lines fill the record's fields, "begin"
    // appends a new file entry, and the remaining kinds update the latest entry with that
    // identity. A line naming an identity that was never begun is rejected.
    words >> word;
    const auto identity = [&words](file_identity &found) {
        unsigned long long device = 0, inode = 0;
        if (!(words >> device >> inode))
            return false;
        found = {static_cast<dev_t>(device), static_cast<ino_t>(inode)};
        return true;
    };
    std::string field;
    if (word == "command")
        return static_cast<bool>(words >> record.command);
    if (word == "setup")
        return words >> field && text_of(field, record.setup_dir);
    if (word == "flash")
        return words >> field && text_of(field, record.flash_image);
    if (word == "key")
        return static_cast<bool>(words >> record.key_fingerprint);
    if (word == "trailer") {
        if (!(words >> field) || (field != "-" && field != "any" && !is_hex_text(field)))
            return false;
        record.trailer_hex = field == "-" ? "" : field;
        return true;
    }
    if (word == "begin") {
        recorded_file entry;
        std::string kind, relative, trailer;
        if (!identity(entry.identity) || !(words >> kind >> relative >> trailer) ||
            !text_of(relative, entry.relative) || (trailer != "-" && !is_hex_text(trailer)))
            return false;
        entry.flash_image = kind == "flash";
        entry.trailer_hex = trailer == "-" ? "" : trailer;
        record.files.push_back(entry);
        // The entry is appended before its kind is checked, but any kind other than flash or
        // member fails the whole read.
        return kind == "flash" || kind == "member";
    }
    file_identity found{};
    if (!identity(found))
        return false;
    recorded_file *const entry = recorded(record, found);
    if (entry == nullptr)
        return false;
    if (word == "done") {
        long long seconds = 0, nanoseconds = 0;
        // The size and the seconds and nanoseconds of the modification time are those the file had
        // after it was written. check_record compares them with the tree.
        if (!(words >> entry->size >> seconds >> nanoseconds))
            return false;
        entry->mtime = {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
        entry->state = recorded_file::state::done;
        return true;
    }
    if (word == "failed" || word == "undone") {
        entry->state = word == "failed" ? recorded_file::state::failed : recorded_file::state::undone;
        return true;
    }
    return false;
}

std::string shown_file(const in_place_record &record, const recorded_file &entry)
{
    // The name used in messages: the flash image's own path, or the member's relative path under
    // the setup directory.
    return entry.flash_image ? record.flash_image : record.setup_dir + "/" + entry.relative;
}

} // namespace

std::string default_record_path(const std::string &setup_real_path, std::string &why)
{
    std::string base;
    const char *const state_home = std::getenv("XDG_STATE_HOME");
    const char *const home = std::getenv("HOME");
    // Each variable is used only when it holds an absolute path. An empty return with why set
    // tells the caller to ask for --record.
    if (state_home != nullptr && state_home[0] == '/')
        base = state_home;
    else if (home != nullptr && home[0] == '/')
        base = std::string(home) + "/.local/state";
    if (base.empty()) {
        why = "no place for the in-place record: neither XDG_STATE_HOME nor HOME is set; give --record FILE";
        return {};
    }
    // The first 8 digest bytes of the setup directory's real path become 16 hex characters, so
    // each tree gets its own record file.
    return base + "/package_tool/in-place-" + sha256_hex(setup_real_path, 8) + ".record";
}

std::string key_fingerprint(const unsigned char *key, const unsigned char *iv)
{
    std::string bytes = fingerprint_label;
    // The fingerprint covers the label, the 32 key bytes and the 16 IV bytes, and keeps 16 digest
    // bytes (32 hex characters).
    bytes.append(reinterpret_cast<const char *>(key), 32);
    bytes.append(reinterpret_cast<const char *>(iv), 16);
    std::string fingerprint = sha256_hex(bytes, 16);
    // The copy of the key material is zeroed before the buffer is freed.
    std::fill(bytes.begin(), bytes.end(), '\0');
    return fingerprint;
}

int read_record(in_place_record &record, std::string &why)
{
    const owned_descriptor fd(open(record.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        why = "the record " + record.path + " cannot be read: " + std::strerror(error);
        errno = error;
        return -1;
    }
    std::string text;
    char buffer[4096];
    // Reads until read returns 0 at end of file. A negative return fails with the error in why.
    for (ssize_t got; (got = read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            why = "the record " + record.path + " cannot be read: " + std::strerror(errno);
            return -1;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    bool heading = false;
    while (std::getline(lines, line)) {
        ++number;
        // A line cut by a loss of power is the last, and ends without a newline: it says nothing.
        if (lines.eof() && text.back() != '\n')
            break;
        // The first line only sets heading. Every later line must parse, or the read fails naming
        // that line's number, with errno EINVAL.
        if (number == 1 ? !(heading = line == record_heading) : !read_line(record, line)) {
            why = "the record " + record.path + " is not an in-place record of package_tool (line " +
                  std::to_string(number) + ")";
            errno = EINVAL;
            return -1;
        }
    }
    // Also reached when the heading itself was cut before its newline, since that line is skipped
    // above.
    if (!heading) {
        why = "the record " + record.path + " is empty";
        errno = EINVAL;
        return -1;
    }
    return 0;
}

int check_record(const in_place_record &expected, const in_place_record &record, int setup_fd,
                 std::string &why)
{
    const std::string differs = "the record " + record.path + " is of another run: ";
    // Header fields must match the run being asked for, so a record of another command, tree, key
    // or trailer is never resumed.
    if (record.command != expected.command) {
        why = differs + "it was made by " + record.command;
        return -1;
    }
    if (record.setup_dir != expected.setup_dir || record.flash_image != expected.flash_image) {
        why = differs + "it was made for " + record.setup_dir +
              (record.flash_image.empty() ? "" : " and " + record.flash_image);
        return -1;
    }
    if (record.key_fingerprint != expected.key_fingerprint) {
        why = differs + "it was made with another key";
        return -1;
    }
    if (record.trailer_hex != expected.trailer_hex) {
        why = differs + "it was made with " +
              (record.trailer_hex.empty() ? "no --trailer" : "--trailer " + record.trailer_hex);
        return -1;
    }
    for (const recorded_file &entry : record.files) {
        const std::string name = shown_file(record, entry);
        // A file still in the begun state was cut mid-write. Failed and undone files are not
        // checked against the tree.
        if (entry.state == recorded_file::state::begun) {
            why = name + " was being written when the run was cut (SIGKILL or a loss of power) and may be "
                         "partly written: put the tree back from its source";
            return -1;
        }
        if (entry.state != recorded_file::state::done)
            continue;
        struct stat st {
        };
        // Neither lookup follows a link, so the identity compared is the name's own entry.
        const int found = entry.flash_image
                              ? lstat(record.flash_image.c_str(), &st)
                              : fstatat(setup_fd, entry.relative.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        // Identity, size, and modification time down to the nanosecond must all equal what the
        // done line recorded.
        if (found != 0 || identity_of(st) != entry.identity || st.st_size != entry.size ||
            st.st_mtim.tv_sec != entry.mtime.tv_sec || st.st_mtim.tv_nsec != entry.mtime.tv_nsec) {
            why = "the tree does not match the record " + record.path + ": " + name +
                  (found != 0 ? " is gone" : " changed since the run left it");
            return -1;
        }
    }
    return 0;
}

int create_record(in_place_record &record, std::string &why)
{
    const std::string directory = directory_of(record.path);
    if (make_directories(directory) != 0) {
        why = "cannot make " + directory + " for the in-place record: " + std::strerror(errno) +
              "; give --record FILE";
        return -1;
    }
    // O_EXCL refuses to overwrite an existing record, and 0600 keeps it private to the user.
    record.fd.reset(open(record.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
    if (!record.fd.valid()) {
        why = "cannot make the in-place record " + record.path + ": " + std::strerror(errno);
        return -1;
    }
    const std::string text = std::string(record_heading) + "\ncommand " + record.command + "\nsetup " +
                             hex_or_dash(record.setup_dir) + "\nflash " + hex_or_dash(record.flash_image) +
                             "\nkey " + record.key_fingerprint + "\ntrailer " +
                             (record.trailer_hex.empty() ? "-" : record.trailer_hex) + "\n";
    const owned_descriptor parent(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The heading is fsynced, and then the parent directory is fsynced, so that the file's name
    // survives a loss of power too. On any failure the half-made record is unlinked and its
    // descriptor closed.
    if (write_synced(record.fd.get(), text) != 0 || !parent.valid() || fsync(parent.get()) != 0) {
        why = "cannot write the in-place record " + record.path + ": " + std::strerror(errno);
        (void)unlink(record.path.c_str());
        record.fd.reset();
        return -1;
    }
    return 0;
}

int reopen_record(in_place_record &record, std::string &why)
{
    // Opens for appending only, so new lines follow the existing ones and no heading is written
    // again.
    record.fd.reset(open(record.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (record.fd.valid())
        return 0;
    why = "cannot write the in-place record " + record.path + ": " + std::strerror(errno);
    return -1;
}

int note_begun(in_place_record &record, const recorded_file &entry)
{
    // The in-memory entry is marked begun before its line goes out, so recorded finds it for the
    // note that follows.
    record.files.push_back(entry);
    record.files.back().state = recorded_file::state::begun;
    // Not synced: only a loss of power loses it, and then the file's own data is lost as well.
    const std::string line = "begin " + identity_text(entry.identity) +
                             (entry.flash_image ? " flash " : " member ") + hex_or_dash(entry.relative) +
                             " " + (entry.trailer_hex.empty() ? "-" : entry.trailer_hex) + "\n";
    return write_all(record.fd.get(), line.data(), line.size());
}

int note_done(in_place_record &record, const file_identity &identity, const struct stat &after)
{
    recorded_file *const entry = recorded(record, identity);
    if (entry != nullptr) {
        entry->state = recorded_file::state::done;
        entry->size = after.st_size;
        entry->mtime = after.st_mtim;
    }
    // Synced before returning, so a file reported done is on disk before the next file begins.
    return write_synced(record.fd.get(), "done " + identity_text(identity) + " " +
                                             std::to_string(after.st_size) + " " +
                                             std::to_string(after.st_mtim.tv_sec) + " " +
                                             std::to_string(after.st_mtim.tv_nsec) + "\n");
}

int note_failed(in_place_record &record, const file_identity &identity)
{
    recorded_file *const entry = recorded(record, identity);
    if (entry != nullptr)
        entry->state = recorded_file::state::failed;
    return write_synced(record.fd.get(), "failed " + identity_text(identity) + "\n");
}

int note_undone(in_place_record &record, const file_identity &identity)
{
    recorded_file *const entry = recorded(record, identity);
    if (entry != nullptr)
        entry->state = recorded_file::state::undone;
    return write_synced(record.fd.get(), "undone " + identity_text(identity) + "\n");
}

recorded_file *recorded(in_place_record &record, const file_identity &identity)
{
    // Searches from the end, so when an identity was begun more than once, its latest entry is the
    // one updated.
    for (auto entry = record.files.rbegin(); entry != record.files.rend(); ++entry)
        if (entry->identity == identity)
            return &*entry;
    return nullptr;
}

int remove_record(in_place_record &record)
{
    // The descriptor is closed before the name is unlinked.
    record.fd.reset();
    return unlink(record.path.c_str());
}
