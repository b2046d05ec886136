#include "keys/key_file.h"

#include "text/hex_text.h"
#include "text/mode_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Overwritten where it lies, in a way the compiler keeps.
void wipe_text(std::string &text)
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
}

namespace
{

// Everything the material holds overwritten: what it held is gone from memory.
void wipe(package_key_material &material)
{
    OPENSSL_cleanse(material.key.data(), material.key.size());
    OPENSSL_cleanse(material.iv.data(), material.iv.size());
    wipe_text(material.key_hex);
    wipe_text(material.iv_hex);
}

} // namespace

// Copied, then the one moved from wiped: a string's move may leave its characters where they were.
package_key_material::package_key_material(package_key_material &&other)
    : key(other.key), iv(other.iv), key_hex(other.key_hex), iv_hex(other.iv_hex)
{
    wipe(other);
}

package_key_material &package_key_material::operator=(package_key_material &&other)
{
    if (this != &other) {
        wipe(*this);
        key = other.key;
        iv = other.iv;
        key_hex = other.key_hex;
        iv_hex = other.iv_hex;
        wipe(other);
    }
    return *this;
}

package_key_material::~package_key_material()
{
    wipe(*this);
}

namespace
{

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// What fd holds from its offset on, read whole, as it is: a file, a pipe or a socket. 0, or -1
// with errno set.
int read_whole_descriptor(int fd, std::string &text)
{
    // No key file is anywhere near this long: a stream that goes on is not one.
    constexpr std::size_t longest = 64 * 1024;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            return 0;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > longest) {
            errno = EFBIG;
            return -1;
        }
    }
}

// The key file read whole through one descriptor, whose mode is the one judged. 0, or -1 with
// errno set.
int read_key_text(const std::string &path, std::string &text, std::string *warning)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {
    };
    int result = fstat(fd, &st);
    if (result == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        result = -1;
    }
    // A key that its group or others may read is no longer secret; one they may write is not
    // the owner's.
    if (result == 0 && warning != nullptr && S_ISREG(st.st_mode) &&
        (st.st_mode & (S_IRWXG | S_IRWXO) & ~(S_IXGRP | S_IXOTH)) != 0) {
        *warning = "the key file " + path + " may be read or written by others than its owner (mode " +
                   mode_text(st.st_mode) + ")";
    }
    if (result == 0)
        result = read_whole_descriptor(fd, text);
    const int error = errno;
    close(fd);
    errno = error;
    return result;
}

int parse_key_text(std::istream &file, const std::string &path, package_key_material &material,
                   std::string &error);

} // namespace

int read_key_file(const std::string &path, package_key_material &material, std::string &error,
                  std::string *warning)
{
    if (warning != nullptr)
        warning->clear();
    if (path == key_on_standard_input) {
        std::string text;
        if (read_whole_descriptor(STDIN_FILENO, text) != 0) {
            error = std::string("standard input: cannot be read (") + std::strerror(errno) + ")";
            return -1;
        }
        std::istringstream stream(text);
        return parse_key_text(stream, "standard input", material, error);
    }
    std::string text;
    if (read_key_text(path, text, warning) != 0) {
        error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return -1;
    }
    std::istringstream stream(text);
    return parse_key_text(stream, path, material, error);
}

namespace
{

int parse_key_text(std::istream &file, const std::string &path, package_key_material &material,
                   std::string &error)
{
    std::string key_text, iv_text;
    bool key_seen = false, iv_seen = false;
    int line_number = 0;
    for (std::string raw; std::getline(file, raw);) {
        ++line_number;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        const auto equals = line.find('=');
        const std::string name = equals == std::string::npos ? "" : trim(line.substr(0, equals));
        if (name == "key" || name == "iv") {
            (name == "key" ? key_text : iv_text) = trim(line.substr(equals + 1));
            (name == "key" ? key_seen : iv_seen) = true;
            continue;
        }
        if (name == "salt")
            continue;
        std::istringstream words(line);
        std::string first, second, extra;
        if (words >> first >> second && !(words >> extra)) {
            key_text = first;
            iv_text = second;
            key_seen = iv_seen = true;
            continue;
        }
        error = path + ": line " + std::to_string(line_number) +
                " is neither '<key> <iv>', 'key=…', 'iv =…' nor a comment";
        return -1;
    }
    if (!key_seen) {
        error = path + ": no key found";
        return -1;
    }
    if (!iv_seen) {
        error = path + ": no IV found";
        return -1;
    }
    if (!is_hex_text(key_text) || !is_hex_text(iv_text)) {
        error = path + ": key and IV must be hexadecimal digits only";
        return -1;
    }
    if (key_text.size() != 64) {
        error = path + ": the key has " + std::to_string(key_text.size()) + " hex digits, 64 expected";
        return -1;
    }
    if (iv_text.size() != 32) {
        error = path + ": the IV has " + std::to_string(iv_text.size()) + " hex digits, 32 expected";
        return -1;
    }
    std::transform(key_text.begin(), key_text.end(), key_text.begin(), ::tolower);
    std::transform(iv_text.begin(), iv_text.end(), iv_text.begin(), ::tolower);
    material.key_hex = key_text;
    material.iv_hex = iv_text;
    // Both were checked above: hex digits only, of the right length.
    (void)decode_hex(key_text, material.key.data(), material.key.size());
    (void)decode_hex(iv_text, material.iv.data(), material.iv.size());
    return 0;
}

} // namespace
