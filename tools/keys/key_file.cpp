#include "keys/key_file.h"

#include "text/hex_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Standard input read whole, as it is: a file, a pipe or a socket. 0, or -1 with errno set.
int read_standard_input(std::string &text)
{
    // No key file is anywhere near this long: a stream that goes on is not one.
    constexpr std::size_t longest = 64 * 1024;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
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

int parse_key_text(std::istream &file, const std::string &path, package_key_material &material,
                   std::string &error);

} // namespace

int read_key_file(const std::string &path, package_key_material &material, std::string &error)
{
    if (path == key_on_standard_input) {
        std::string text;
        if (read_standard_input(text) != 0) {
            error = std::string("standard input: cannot be read (") + std::strerror(errno) + ")";
            return -1;
        }
        std::istringstream stream(text);
        return parse_key_text(stream, "standard input", material, error);
    }
    std::ifstream file(path);
    if (!file) {
        error = path + ": cannot be read";
        return -1;
    }
    return parse_key_text(file, path, material, error);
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
