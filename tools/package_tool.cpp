// package_tool: builds, opens and checks firmware packages on a workstation, with the same
// walk and decryption as the device tool.
#include "encrypt_file.h"
#include "key_file.h"
#include "key_tables.h"

#include "decrypt/decrypt.h"
#include "decrypt/handled_files.h"
#include "decrypt/mapped_file.h"
#include "decrypt/package_key.h"
#include "decrypt/ramdisk_layout.h"
#include "decrypt/reporting.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

constexpr int exit_ok = 0;
constexpr int exit_member_failed = 1;
constexpr int exit_usage = 2;
constexpr long long progress_threshold = 16LL * 1024 * 1024;
constexpr auto trailer_size = static_cast<std::size_t>(flash_image_trailer_length);

constexpr const char program_usage[] =
    "Usage: package_tool COMMAND [OPTIONS] ...\n"
    "Builds, opens and checks firmware packages for the camera's upgrade tool.\n"
    "\n"
    "Commands:\n"
    "  encrypt     encrypt a setup directory and flash image in place\n"
    "  decrypt     decrypt them in place, as the device does\n"
    "  verify      list the members that would fail to decrypt; writes nothing\n"
    "  key-tables  write the position tables the device build compiles in\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help (or a command's, after the command)\n"
    "  -V, --version  show the version\n"
    "\n"
    "Exit status: 0 success, 1 a member failed, 2 usage error or bad key file.\n";

constexpr const char encrypt_usage[] =
    "Usage: package_tool encrypt --key FILE [--trailer HEX16] SETUP_DIR [FLASH_IMAGE]\n"
    "Encrypts in place every member of SETUP_DIR that the device decrypts (all but install,\n"
    "release-list, sign.sf and manifest.mf directly under it), then FLASH_IMAGE.\n"
    "\n"
    "  -k, --key FILE         key file: '<key hex> <iv hex>', or the output of openssl enc -P\n"
    "  -t, --trailer HEX16    append these 8 bytes (16 hex digits) to the encrypted flash image\n"
    "  -h, --help             show this help\n";

constexpr const char decrypt_usage[] =
    "Usage: package_tool decrypt --key FILE [--trailer] SETUP_DIR [FLASH_IMAGE]\n"
    "Decrypts in place what the device decrypts. A member that does not decrypt is reported\n"
    "and left unchanged.\n"
    "\n"
    "  -k, --key FILE   key file: '<key hex> <iv hex>', or the output of openssl enc -P\n"
    "  -t, --trailer    FLASH_IMAGE ends in an 8-byte trailer (a device without verify_pkg)\n"
    "  -h, --help       show this help\n";

constexpr const char verify_usage[] =
    "Usage: package_tool verify --key FILE [--trailer] SETUP_DIR [FLASH_IMAGE]\n"
    "Lists every member that would fail to decrypt (bad length, bad padding). Writes nothing;\n"
    "exits 1 when any member would fail.\n"
    "\n"
    "  -k, --key FILE   key file: '<key hex> <iv hex>', or the output of openssl enc -P\n"
    "  -t, --trailer    FLASH_IMAGE ends in an 8-byte trailer (a device without verify_pkg)\n"
    "  -h, --help       show this help\n";

constexpr const char key_tables_usage[] =
    "Usage: package_tool key-tables --key FILE\n"
    "Writes to standard output the digit-position tables for the key, as the device build\n"
    "compiles them (positions in random order within each row).\n"
    "\n"
    "  -k, --key FILE   key file: '<key hex> <iv hex>', or the output of openssl enc -P\n"
    "  -h, --help       show this help\n";

// The member handlers of the walk are plain functions; they report through these.
int failed_members = 0;

int usage_error(const char *message, const char *usage)
{
    std::fprintf(stderr, "package_tool: %s\n%s", message, usage);
    return exit_usage;
}

void show_progress(const char *path, long long done, long long total)
{
    if (total <= progress_threshold)
        return;
    std::fprintf(stderr, "\rpackage_tool: %s: %lld of %lld bytes", path, done, total);
    if (done == total)
        std::fputc('\n', stderr);
}

// Keeps the key where the shared decryption code reads it; nowhere else.
unsigned char key_buffer[33];
unsigned char iv_buffer[17];

int load_key(const char *key_path)
{
    package_key_material material;
    std::string error;
    if (read_key_file(key_path, material, error) != 0) {
        std::fprintf(stderr, "package_tool: bad key file %s\n", error.c_str());
        return -1;
    }
    std::memcpy(key_buffer, material.key.data(), material.key.size());
    std::memcpy(iv_buffer, material.iv.data(), material.iv.size());
    OPENSSL_cleanse(material.key.data(), material.key.size());
    OPENSSL_cleanse(&material.key_hex[0], material.key_hex.size());
    package_key = key_buffer;
    package_iv = iv_buffer;
    return 0;
}

int parse_trailer(const char *text, unsigned char *trailer)
{
    if (std::strlen(text) != 2 * trailer_size)
        return -1;
    for (std::size_t i = 0; i < trailer_size; ++i) {
        unsigned value = 0;
        if (!std::isxdigit(static_cast<unsigned char>(text[2 * i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[2 * i + 1])) ||
            std::sscanf(text + 2 * i, "%2x", &value) != 1)
            return -1;
        trailer[i] = static_cast<unsigned char>(value);
    }
    return 0;
}

int count_failure(int result, const char *path, const char *what)
{
    if (result != 0) {
        ++failed_members;
        std::fprintf(stderr, "package_tool: %s: %s\n", path, what);
    }
    return result;
}

int encrypt_member(owned_descriptor fd, const char *path)
{
    return count_failure(encrypt_descriptor_in_place(fd.release(), path, nullptr), path, "not encrypted");
}

int decrypt_member(owned_descriptor fd, const char *path)
{
    return count_failure(decrypt_descriptor_in_place(std::move(fd), path, 0), path,
                         "not decrypted, left unchanged");
}

// Checks what the device checks before it writes: length and final padding.
int verify_descriptor(int fd, const char *path, long long trailer)
{
    mapped_file file;
    file.fd = fd;
    struct stat st {
    };
    if (fstat(fd, &st) != 0 || st.st_size == 0) {
        ++failed_members;
        std::printf("%s: would fail: %s\n", path, st.st_size == 0 ? "empty file" : std::strerror(errno));
        return -1;
    }
    file.length = static_cast<std::size_t>(st.st_size);
    file.map = mmap(nullptr, file.length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (file.map == MAP_FAILED) {
        ++failed_members;
        std::printf("%s: would fail: %s\n", path, std::strerror(errno));
        return -1;
    }
    ERR_clear_error();
    if (check_final_block(file.bytes(), st.st_size - trailer) != 0) {
        ++failed_members;
        const char *reason = ERR_reason_error_string(ERR_peek_last_error());
        std::printf("%s: would fail: %s\n", path, reason != nullptr ? reason : "cipher error");
        ERR_clear_error();
        return -1;
    }
    return 0;
}

int verify_member(owned_descriptor fd, const char *path)
{
    return verify_descriptor(fd.release(), path, 0);
}

struct command_line {
    const char *key_path = nullptr;
    const char *trailer_text = nullptr;
    bool trailer = false;
    const char *setup_dir = nullptr;
    const char *flash_image = nullptr;
};

// Parses a command's options; returns -1 after printing help, or exit_usage + 1 on a usage
// error (already reported).
int parse_command(int argc, char **argv, const char *usage, bool trailer_takes_value, bool wants_paths,
                  command_line &line)
{
    const option options[] = {
        {"key", required_argument, nullptr, 'k'},
        {"trailer", trailer_takes_value ? required_argument : no_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    const char *short_options = trailer_takes_value ? "+k:t:h" : "+k:th";
    optind = 1;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, short_options, options, nullptr)) != -1;) {
        switch (c) {
        case 'k':
            line.key_path = optarg;
            break;
        case 't':
            line.trailer = true;
            line.trailer_text = optarg;
            break;
        case 'h':
            std::fputs(usage, stdout);
            return -1;
        default:
            usage_error((std::string("unknown option or missing value: ") + argv[optind - 1]).c_str(), usage);
            return exit_usage + 1;
        }
    }
    if (line.key_path == nullptr) {
        usage_error("--key FILE is required", usage);
        return exit_usage + 1;
    }
    const int paths = argc - optind;
    if (wants_paths ? (paths < 1 || paths > 2) : paths != 0) {
        usage_error(wants_paths ? "expected SETUP_DIR and an optional FLASH_IMAGE" : "unexpected argument",
                    usage);
        return exit_usage + 1;
    }
    if (wants_paths) {
        line.setup_dir = argv[optind];
        line.flash_image = paths == 2 ? argv[optind + 1] : nullptr;
    }
    return 0;
}

int open_flash_image(const char *path, int flags)
{
    const int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0) {
        ++failed_members;
        const int error = errno;
        std::fprintf(stderr, "package_tool: cannot open %s (%d:%s)\n", path, error, std::strerror(error));
    }
    return fd;
}

int run_package_command(std::string_view command, int argc, char **argv)
{
    const bool encrypting = command == "encrypt";
    const bool verifying = command == "verify";
    const char *usage = encrypting ? encrypt_usage : verifying ? verify_usage : decrypt_usage;
    command_line line;
    const int parsed = parse_command(argc, argv, usage, encrypting, true, line);
    if (parsed != 0)
        return parsed < 0 ? exit_ok : exit_usage;
    unsigned char trailer[trailer_size];
    if (encrypting && line.trailer && parse_trailer(line.trailer_text, trailer) != 0)
        return usage_error("--trailer takes exactly 16 hex digits (8 bytes)", usage);
    if (load_key(line.key_path) != 0)
        return exit_usage;
    if (isatty(STDERR_FILENO))
        file_progress = show_progress;

    const int flags = verifying ? O_RDONLY : O_RDWR;
    int (*const handler)(owned_descriptor, const char *) = encrypting  ? encrypt_member
                                                           : verifying ? verify_member
                                                                       : decrypt_member;
    if (walk_package_tree(line.setup_dir, true, flags, handler) != 0)
        ++failed_members;
    if (line.flash_image != nullptr) {
        int fd = open_flash_image(line.flash_image, flags);
        // Once per run, as on the device: not when the walk handled it already, never a plain member.
        struct stat st {
        };
        if (fd >= 0 && fstat(fd, &st) == 0 && claim_file(st) == 0) {
            std::fprintf(stderr, "package_tool: %s: a member or plain member of the package, left alone\n",
                         line.flash_image);
            close(fd);
            fd = -1;
        }
        const long long trailer_bytes = line.trailer ? flash_image_trailer_length : 0;
        if (fd >= 0 && encrypting)
            count_failure(encrypt_descriptor_in_place(fd, line.flash_image, line.trailer ? trailer : nullptr),
                          line.flash_image, "not encrypted");
        else if (fd >= 0 && verifying)
            verify_descriptor(fd, line.flash_image, trailer_bytes);
        else if (fd >= 0)
            count_failure(decrypt_descriptor_in_place(owned_descriptor(fd), line.flash_image, trailer_bytes),
                          line.flash_image, "not decrypted, left unchanged");
    }
    std::fflush(stdout);
    OPENSSL_cleanse(key_buffer, sizeof key_buffer);
    OPENSSL_cleanse(iv_buffer, sizeof iv_buffer);
    return failed_members == 0 && reported_failures() == 0 ? exit_ok : exit_member_failed;
}

int run_key_tables(int argc, char **argv)
{
    command_line line;
    const int parsed = parse_command(argc, argv, key_tables_usage, false, false, line);
    if (parsed != 0)
        return parsed < 0 ? exit_ok : exit_usage;
    package_key_material material;
    std::string error, text;
    if (read_key_file(line.key_path, material, error) != 0) {
        std::fprintf(stderr, "package_tool: bad key file %s\n", error.c_str());
        return exit_usage;
    }
    if (format_key_tables(material, text, error) != 0) {
        std::fprintf(stderr, "package_tool: bad key file %s: %s\n", line.key_path, error.c_str());
        return exit_usage;
    }
    std::fputs(text.c_str(), stdout);
    return exit_ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage_error("no command given", program_usage);
    const std::string_view command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(program_usage, stdout);
        return exit_ok;
    }
    if (command == "-V" || command == "--version") {
        std::printf("package_tool %s\n", UPGRADE_VERSION);
        return exit_ok;
    }
    if (command == "encrypt" || command == "decrypt" || command == "verify")
        return run_package_command(command, argc - 1, argv + 1);
    if (command == "key-tables")
        return run_key_tables(argc - 1, argv + 1);
    return usage_error(("unknown command: " + std::string(command)).c_str(), program_usage);
}
