// package_tool: builds, opens and checks firmware packages on a workstation, with the same
// walk and decryption as the device tool.
#include "encrypt_file.h"
#include "hex_text.h"
#include "key_file.h"
#include "key_file_safety.h"
#include "key_tables.h"
#include "output_tree.h"
#include "package_reports.h"

#include "decrypt/decrypt.h"
#include "decrypt/file_access.h"
#include "decrypt/handled_files.h"
#include "decrypt/ramdisk_layout.h"
#include "decrypt/reporting.h"
#include "decrypt/tree_walk.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <new>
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
    "  encrypt     encrypt a setup directory and flash image, into --output DIR or in place\n"
    "  decrypt     decrypt them as the device does, into --output DIR or in place\n"
    "  verify      list what would fail on the device; writes nothing\n"
    "  key-tables  write the position tables the device build compiles in\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help (or a command's, after the command)\n"
    "  -V, --version  show the version\n"
    "\n"
    "Exit status: 0 success, 1 a file was reported (every reported line counts),\n"
    "2 usage error, bad key file, or a key file the command would write.\n";

constexpr const char encrypt_usage[] =
    "Usage: package_tool encrypt --key FILE [--trailer HEX16] [--output DIR] SETUP_DIR [FLASH_IMAGE]\n"
    "Encrypts every member of SETUP_DIR that the device decrypts (all but install, release-list,\n"
    "sign.sf and manifest.mf directly under it), then FLASH_IMAGE. Symbolic links are never\n"
    "followed: they stay as they are.\n"
    "\n"
    "  -k, --key FILE         key file: '<key hex> <iv hex>', or the output of openssl enc -P\n"
    "  -t, --trailer HEX16    append these 8 bytes (16 hex digits) to the encrypted flash image\n"
    "  -o, --output DIR       write the package as DIR/setup and DIR/<FLASH_IMAGE's name>; the\n"
    "                         input is only read. DIR must be new or empty, its parent must exist.\n"
    "                         Without it, the files are encrypted in place.\n"
    "  -h, --help             show this help\n";

constexpr const char decrypt_usage[] =
    "Usage: package_tool decrypt --key FILE [--trailer] [--output DIR] SETUP_DIR [FLASH_IMAGE]\n"
    "Decrypts what the device decrypts. A member that does not decrypt is reported and left\n"
    "unchanged in place (left out of --output).\n"
    "\n"
    "  -k, --key FILE     key file: '<key hex> <iv hex>', or the output of openssl enc -P\n"
    "  -t, --trailer      FLASH_IMAGE ends in an 8-byte trailer (a device without verify_pkg)\n"
    "  -o, --output DIR   write the result as DIR/setup and DIR/<FLASH_IMAGE's name>; the input\n"
    "                     is only read. DIR must be new or empty, its parent must exist.\n"
    "                     Without it, the files are decrypted in place.\n"
    "  -h, --help         show this help\n";

constexpr const char verify_usage[] =
    "Usage: package_tool verify --key FILE [--trailer] SETUP_DIR [FLASH_IMAGE]\n"
    "Lists every member that would fail to decrypt (bad length, bad padding), everything the\n"
    "walk leaves alone, and a check or patch script that would stop the device's hand-over.\n"
    "Writes nothing; exits 1 when anything is listed.\n"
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

int usage_error(const char *message, const char *usage)
{
    std::fprintf(stderr, "package_tool: %s\n%s", message, usage);
    return exit_usage;
}

run_decision show_progress(void *, const char *path, long long done, long long total)
{
    if (total <= progress_threshold)
        return run_decision::go_on;
    std::fprintf(stderr, "\rpackage_tool: %s: %lld of %lld bytes", path, done, total);
    if (done == total)
        std::fputc('\n', stderr);
    return run_decision::go_on;
}

struct package_command;

// One command's run: the command, what its command line asked of the flash image, the key it
// loaded (here only) and the run's record. Every handler is given it.
struct command_run {
    explicit command_run(const package_command &row) : command(row) {}

    const package_command &command;
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
    std::array<unsigned char, trailer_size> trailer{};
    bool trailer_given = false;
    package_run run;

    cipher_key cipher() const { return {key.data(), iv.data()}; }
};

int load_key(const char *key_path, command_run &command)
{
    package_key_material material;
    std::string error;
    if (read_key_file(key_path, material, error) != 0) {
        std::fprintf(stderr, "package_tool: bad key file %s\n", error.c_str());
        return -1;
    }
    std::memcpy(command.key.data(), material.key.data(), command.key.size());
    std::memcpy(command.iv.data(), material.iv.data(), command.iv.size());
    OPENSSL_cleanse(material.key.data(), material.key.size());
    OPENSSL_cleanse(&material.key_hex[0], material.key_hex.size());
    return 0;
}

int parse_trailer(const char *text, unsigned char *trailer)
{
    return decode_hex(text, trailer, trailer_size);
}

long long flash_trailer_length(const command_run &command)
{
    return command.trailer_given ? flash_image_trailer_length : 0;
}

int encrypt_member(command_run &command, owned_descriptor fd, const char *path)
{
    return encrypt_descriptor_in_place(command.run, command.cipher(), std::move(fd), path, nullptr);
}

int encrypt_flash_image(command_run &command, owned_descriptor fd, const char *path)
{
    return encrypt_descriptor_in_place(command.run, command.cipher(), std::move(fd), path,
                                       command.trailer_given ? command.trailer.data() : nullptr);
}

int decrypt_member(command_run &command, owned_descriptor fd, const char *path)
{
    return decrypt_descriptor_in_place(command.run, command.cipher(), std::move(fd), path, 0);
}

int decrypt_flash_image(command_run &command, owned_descriptor fd, const char *path)
{
    return decrypt_descriptor_in_place(command.run, command.cipher(), std::move(fd), path,
                                       flash_trailer_length(command));
}

// Checks what the device checks before it writes: length and final padding.
int verify_descriptor(command_run &command, owned_descriptor fd, const char *path, long long trailer)
{
    package_run &run = command.run;
    struct stat st {
    };
    if (status_of(fd.get(), &st) != 0) {
        report_would_fail_error(run, path, "cannot read its status", errno);
        return -1;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        report_would_fail_empty(run, path);
        return -1;
    }
    const mapped_file file = map_whole_file(run, std::move(fd), path, &st, PROT_READ);
    if (file.map == MAP_FAILED)
        return -1;
    ERR_clear_error();
    if (check_final_block(command.cipher(), file.bytes(), st.st_size - trailer) != 0) {
        report_would_fail_cipher(run, path);
        return -1;
    }
    return 0;
}

int verify_member(command_run &command, owned_descriptor fd, const char *path)
{
    return verify_descriptor(command, std::move(fd), path, 0);
}

int verify_flash_image(command_run &command, owned_descriptor fd, const char *path)
{
    return verify_descriptor(command, std::move(fd), path, flash_trailer_length(command));
}

using file_handler = int (*)(command_run &command, owned_descriptor fd, const char *path);

// One row a command: what it opens files for and what it does with them.
struct package_command {
    std::string_view name;
    const char *usage;
    int open_flags;
    bool trailer_takes_value; // encrypt appends the trailer it is given
    bool writes;              // takes --output and never writes through a flash image link
    file_handler member;
    file_handler flash_image;
};

constexpr std::array<package_command, 3> package_commands = {{
    {"encrypt", encrypt_usage, O_RDWR, true, true, encrypt_member, encrypt_flash_image},
    {"decrypt", decrypt_usage, O_RDWR, false, true, decrypt_member, decrypt_flash_image},
    {"verify", verify_usage, O_RDONLY, false, false, verify_member, verify_flash_image},
}};

// Every file the command handles passes here: the output keeps only what came out whole, and
// verify learns which scripts would decrypt.
int handle_file(command_run &command, file_handler handler, owned_descriptor fd, const char *path)
{
    struct stat st {
    };
    const bool known = fstat(fd.get(), &st) == 0;
    const int result = handler(command, std::move(fd), path);
    if (result == 0 && known)
        record_whole_file(command.run, st);
    return result;
}

// The walk's handler: context is the command_run.
int handle_member(void *context, owned_descriptor fd, const char *path)
{
    command_run &command = *static_cast<command_run *>(context);
    return handle_file(command, command.command.member, std::move(fd), path);
}

struct command_line {
    const char *key_path = nullptr;
    const char *trailer_text = nullptr;
    bool trailer = false;
    const char *output = nullptr;
    const char *setup_dir = nullptr;
    const char *flash_image = nullptr;
};

// What parsing a command line came to: the command goes on, its help was shown, or a usage
// error was reported.
enum class parse_result { go_on, help_shown, usage_error };

parse_result parse_command(int argc, char **argv, const char *usage, bool trailer_takes_value,
                           bool wants_paths, bool takes_output, command_line &line)
{
    const option options[] = {
        {"key", required_argument, nullptr, 'k'},
        {"trailer", trailer_takes_value ? required_argument : no_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    const char *short_options = trailer_takes_value ? "+k:t:o:h" : "+k:to:h";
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
        case 'o':
            if (takes_output) {
                line.output = optarg;
                break;
            }
            usage_error("--output is for encrypt and decrypt only", usage);
            return parse_result::usage_error;
        case 'h':
            std::fputs(usage, stdout);
            return parse_result::help_shown;
        default:
            usage_error((std::string("unknown option or missing value: ") + argv[optind - 1]).c_str(), usage);
            return parse_result::usage_error;
        }
    }
    if (line.key_path == nullptr) {
        usage_error("--key FILE is required", usage);
        return parse_result::usage_error;
    }
    const int paths = argc - optind;
    if (wants_paths ? (paths < 1 || paths > 2) : paths != 0) {
        usage_error(wants_paths ? "expected SETUP_DIR and an optional FLASH_IMAGE" : "unexpected argument",
                    usage);
        return parse_result::usage_error;
    }
    if (wants_paths) {
        line.setup_dir = argv[optind];
        line.flash_image = paths == 2 ? argv[optind + 1] : nullptr;
    }
    return parse_result::go_on;
}

// The flash image as the command may use it: a command that writes in place refuses a link at
// its name, as the device does; one that only reads it may follow one. Never a special file.
owned_descriptor open_flash_image(package_run &run, const char *path, int flags)
{
    struct stat st {
    };
    return open_regular_file(run, path, flags, &st,
                             (flags & O_ACCMODE) == O_RDONLY ? link_at_name::followed
                                                             : link_at_name::refused);
}

// The flash image after the walk: once per run, as on the device: not when the walk handled it
// already under another name, never a plain member.
void handle_flash_image(command_run &command, const char *path, int flags)
{
    owned_descriptor fd = open_flash_image(command.run, path, flags);
    struct stat st {
    };
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || claim_file(command.run, st) <= 0)
        return;
    (void)handle_file(command, command.command.flash_image, std::move(fd), path);
}

// What would stop the device's hand-over: check or patch there but not a member that decrypts.
void check_hand_over(package_run &run, const char *setup_dir)
{
    const std::string real_setup = real_path(setup_dir);
    const char *const root = real_setup.empty() ? setup_dir : real_setup.c_str();
    for (const char *const script : handover_scripts) {
        struct stat st {
        };
        const int found = resolve_inside(root, script, &st);
        if (found == 0)
            continue; // a missing script is the device shell's to report
        if (found == 1 && is_whole_file(run, st))
            continue;
        report_would_stop_hand_over(run, (std::string(setup_dir) + "/" + script).c_str());
    }
}

std::string output_flash_name(const char *output, const char *flash_image)
{
    std::string name = flash_image;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return std::string(output) + "/" + name.substr(name.rfind('/') + 1);
}

// --output: the input is copied (read only), the copy transformed in place, and whatever did
// not come out whole removed. The status counts every stage's reports.
int write_output(command_run &command, const command_line &line)
{
    package_run &run = command.run;
    if (mkdir(line.output, 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "package_tool: cannot make %s (%d:%s)\n", line.output, errno,
                     std::strerror(errno));
        return exit_usage;
    }
    const std::string setup = std::string(line.output) + "/setup";
    output_copy copy;
    if (copy_package_tree(run, copy, line.setup_dir, setup) != 0)
        return exit_member_failed;
    const std::string flash =
        line.flash_image != nullptr ? output_flash_name(line.output, line.flash_image) : "";
    const bool flash_copied =
        line.flash_image != nullptr && copy_flash_image(run, copy, line.flash_image, flash) == 0;
    (void)walk_package_tree(run, setup.c_str(), package_view::workstation, command.command.open_flags,
                            handle_member, &command);
    if (flash_copied)
        handle_flash_image(command, flash.c_str(), command.command.open_flags);
    remove_untransformed(run, copy);
    restore_metadata(copy);
    return reported_failures(run) == 0 ? exit_ok : exit_member_failed;
}

int run_package_command(const package_command &command, int argc, char **argv)
{
    command_line line;
    const parse_result parsed =
        parse_command(argc, argv, command.usage, command.trailer_takes_value, true, command.writes, line);
    if (parsed != parse_result::go_on)
        return parsed == parse_result::help_shown ? exit_ok : exit_usage;
    command_run run_state(command);
    run_state.trailer_given = line.trailer;
    if (command.trailer_takes_value && line.trailer &&
        parse_trailer(line.trailer_text, run_state.trailer.data()) != 0)
        return usage_error("--trailer takes exactly 16 hex digits (8 bytes)", command.usage);
    std::string why;
    if (line.output != nullptr && line.flash_image != nullptr &&
        output_flash_name(line.output, line.flash_image) == std::string(line.output) + "/setup")
        return usage_error("FLASH_IMAGE cannot be called setup in --output", command.usage);
    if (line.output != nullptr && check_output_directory(line.output, line.setup_dir, why) != 0)
        return usage_error(why.c_str(), command.usage);
    if (command.writes && check_key_file_apart(line.key_path, line.setup_dir, line.flash_image, why) != 0)
        return usage_error((why + "; it would be overwritten, nothing done").c_str(), command.usage);
    if (load_key(line.key_path, run_state) != 0)
        return exit_usage;
    if (isatty(STDERR_FILENO))
        run_state.run.hooks.file_progress = show_progress;

    int status = exit_ok;
    if (line.output != nullptr) {
        status = write_output(run_state, line);
    } else {
        package_run &run = run_state.run;
        (void)walk_package_tree(run, line.setup_dir, package_view::workstation, command.open_flags,
                                handle_member, &run_state);
        if (line.flash_image != nullptr)
            handle_flash_image(run_state, line.flash_image, command.open_flags);
        if (!command.writes)
            check_hand_over(run, line.setup_dir);
        status = reported_failures(run) == 0 ? exit_ok : exit_member_failed;
    }
    std::fflush(stdout);
    OPENSSL_cleanse(run_state.key.data(), run_state.key.size());
    OPENSSL_cleanse(run_state.iv.data(), run_state.iv.size());
    return status;
}

int run_key_tables(int argc, char **argv)
{
    command_line line;
    const parse_result parsed = parse_command(argc, argv, key_tables_usage, false, false, false, line);
    if (parsed != parse_result::go_on)
        return parsed == parse_result::help_shown ? exit_ok : exit_usage;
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

int run_tool(int argc, char **argv)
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
    for (const package_command &row : package_commands)
        if (row.name == command)
            return run_package_command(row, argc - 1, argv + 1);
    if (command == "key-tables")
        return run_key_tables(argc - 1, argv + 1);
    return usage_error(("unknown command: " + std::string(command)).c_str(), program_usage);
}

} // namespace

int main(int argc, char **argv)
{
    // What the standard library throws is caught once, here, where the tool is entered.
    try {
        return run_tool(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("package_tool: out of memory\n", stderr);
        return exit_member_failed;
    }
}
