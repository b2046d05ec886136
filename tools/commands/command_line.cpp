#include "commands/command_line.h"

#include "keys/key_file.h"
#include "text/hex_text.h"

#include "package/printed_line.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <openssl/crypto.h>
#include <string_view>
#include <vector>

namespace
{

constexpr const char tool_usage[] =
    "Usage: package_tool COMMAND [OPTION]... SETUP_DIR [FLASH_IMAGE]\n"
    "Builds, opens and checks firmware packages for the camera's upgrade tool.\n"
    "\n"
    "Commands:\n"
    "  encrypt     encrypt SETUP_DIR's members and FLASH_IMAGE, into --output DIR or --in-place\n"
    "  decrypt     decrypt them as the camera does, into --output DIR or --in-place\n"
    "  verify      say what would stop the camera's hand-over; writes nothing\n"
    "  info        list every entry, with --key its state, check and patch, the hand-over\n"
    "  key-tables  print the position tables a device build compiles in for --key: they reveal\n"
    "              the key and IV, keep them as secret as the key file\n"
    "\n"
    "Options (anywhere among the operands; 'package_tool COMMAND --help' for one command's):\n"
    "  -k, --key FILE          key file: '<key hex> <iv hex>' or openssl enc -P output; - reads\n"
    "                          standard input (required but for info)\n"
    "  -t, --trailer HEX16     encrypt: append these 8 bytes to the flash image; decrypt, verify,\n"
    "                          info: the image ends in these 8 bytes\n"
    "  -t, --trailer any       decrypt, verify, info: the image ends in any 8-byte trailer\n"
    "  -o, --output DIR        encrypt, decrypt: write the package into DIR (new or empty), whole\n"
    "                          or not at all; the input is only read\n"
    "      --in-place          encrypt, decrypt: build the new package beside SETUP_DIR and\n"
    "                          FLASH_IMAGE and swap it in whole instead; one of the two is required\n"
    "      --allow-failing     encrypt: write a package whose hand-over or scripts would fail\n"
    "      --camera armhf|armel  verify, info: check and patch must suit this float ABI too\n"
    "      --camera-interpreter PATH  verify, info: the camera has this interpreter besides /bin/sh\n"
    "                          (repeatable); once named, a script needing another one fails\n"
    "      --keep-going        decrypt: decrypt what decrypts, as the camera does\n"
    "      --json              info: one JSON object on standard output\n"
    "      --strict            encrypt, decrypt, verify: any warning fails the command (1)\n"
    "      --digests           info: each file's SHA-256 and mode, each member's plain SHA-256,\n"
    "                          the key's fingerprint: what pins a release\n"
    "      --against FILE      verify: every file as info --json --digests pinned it in FILE\n"
    "      --exclude PATTERN   encrypt, decrypt with --output: leave out what PATTERN matches\n"
    "                          (repeatable): a base name, or a path below SETUP_DIR with a '/'\n"
    "  -q, --quiet             no summary, no progress and no warnings\n"
    "  -v, --verbose           list each file handled, and the cipher library's own lines\n"
    "      --progress          progress without a terminal: a line at most every 5 s\n"
    "  -h, --help              show this help\n"
    "  -V, --version           show the version, the source commit and the OpenSSL version\n"
    "\n"
    "Exit status: 0 done; 1 something would stop the camera's hand-over or did not come out\n"
    "whole, differs from what --against pinned, an output could not be written, or --strict and\n"
    "a warning (links and special files away from check, patch and the image, and the size\n"
    "warnings, are only noted);\n"
    "2 a usage error, a bad key file, or a check before writing failed (nothing written).\n"
    "An interrupted command says how far it got and ends with 128 + the signal.\n";

struct command_row {
    tool_command command;
    std::string_view name;
    bool needs_key;
    bool takes_paths;
    const char *options; // the long options it takes, between blanks
    const char *summary;
};

constexpr std::array<command_row, 5> command_rows = {{
    {tool_command::encrypt, "encrypt", true, true,
     " key trailer output in-place allow-failing exclude strict quiet verbose progress ",
     "Encrypts every member of SETUP_DIR that the camera decrypts, then FLASH_IMAGE, into --output DIR or\n"
     "--in-place. Refuses a tree that is encrypted already, and one whose hand-over or scripts would fail\n"
     "unless --allow-failing."},
    {tool_command::decrypt, "decrypt", true, true,
     " key trailer output in-place keep-going exclude strict quiet verbose progress ",
     "Decrypts what the camera decrypts, into --output DIR or --in-place. Writes nothing when a member\n"
     "would not decrypt, unless --keep-going."},
    {tool_command::verify, "verify", true, true,
     " key trailer camera camera-interpreter against strict quiet verbose progress ",
     "Says what would stop the camera's hand-over: members that would not decrypt, and a check or patch the\n"
     "camera could not run. Writes nothing."},
    {tool_command::info, "info", false, true,
     " key trailer camera camera-interpreter json digests quiet verbose progress ",
     "Lists every entry with its kind and size; with --key its state, what check and patch are, and\n"
     "whether the hand-over would run."},
    {tool_command::key_tables, "key-tables", true, false, " key quiet ",
     "Prints the digit-position tables the device build compiles in for --key, and a summary line on\n"
     "standard error. The tables reveal the key and IV: anyone who has them can rebuild both, so keep\n"
     "them as secret as the key file."},
}};

// Each option's line in a command's help, by its long name; encrypt's own where it takes other
// values than the others.
struct option_help {
    std::string_view name;
    const char *line;
    const char *encrypt_line = nullptr;
};

constexpr std::array<option_help, 16> option_lines = {{
    {"key", "  -k, --key FILE          key file ('-': standard input)\n"},
    {"trailer", "  -t, --trailer HEX16|any  the flash image ends in these 8 bytes, or in any 8 bytes\n",
     "  -t, --trailer HEX16     append these 8 bytes to the encrypted flash image\n"},
    {"output", "  -o, --output DIR        write the package into DIR, whole or not at all\n"},
    {"in-place", "      --in-place          build the new package beside the old and swap it in whole\n"},
    {"allow-failing", "      --allow-failing     write a package whose hand-over or scripts would fail\n"},
    {"camera", "      --camera armhf|armel  check and patch must suit this float ABI too\n"},
    {"camera-interpreter",
     "      --camera-interpreter PATH  an interpreter the camera has besides /bin/sh\n"},
    {"keep-going", "      --keep-going        decrypt what decrypts, as the camera does\n"},
    {"json", "      --json              one JSON object on standard output\n"},
    {"strict", "      --strict            any warning fails the command (status 1)\n"},
    {"digests",
     "      --digests           each file's SHA-256 and mode, each member's plain SHA-256, the key's\n"
     "                          fingerprint\n"},
    {"against", "      --against FILE      every file as info --json --digests pinned it in FILE\n"},
    {"exclude", "      --exclude PATTERN   with --output: leave out what PATTERN matches (repeatable)\n"},
    {"quiet", "  -q, --quiet             no summary, no progress and no warnings\n"},
    {"verbose", "  -v, --verbose           list each file handled; the cipher library's own lines\n"},
    {"progress", "      --progress          progress without a terminal: a line at most every 5 s\n"},
}};

void show_command_help(const struct command_row &row);

const command_row *find_command(std::string_view name)
{
    for (const command_row &row : command_rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

enum option_code {
    option_camera = 256,
    option_camera_interpreter,
    option_json,
    option_keep_going,
    option_progress,
    option_in_place,
    option_resume,
    option_undo,
    option_record,
    option_allow_failing,
    option_strict,
    option_digests,
    option_against,
    option_exclude,
};

const option long_options[] = {{"key", required_argument, nullptr, 'k'},
                               {"trailer", required_argument, nullptr, 't'},
                               {"output", required_argument, nullptr, 'o'},
                               {"in-place", no_argument, nullptr, option_in_place},
                               {"resume", no_argument, nullptr, option_resume},
                               {"undo", no_argument, nullptr, option_undo},
                               // Gone: refused however it is given, its value or none.
                               {"record", optional_argument, nullptr, option_record},
                               {"allow-failing", no_argument, nullptr, option_allow_failing},
                               {"camera", required_argument, nullptr, option_camera},
                               {"camera-interpreter", required_argument, nullptr, option_camera_interpreter},
                               {"json", no_argument, nullptr, option_json},
                               {"digests", no_argument, nullptr, option_digests},
                               {"against", required_argument, nullptr, option_against},
                               {"exclude", required_argument, nullptr, option_exclude},
                               {"keep-going", no_argument, nullptr, option_keep_going},
                               {"strict", no_argument, nullptr, option_strict},
                               {"quiet", no_argument, nullptr, 'q'},
                               {"verbose", no_argument, nullptr, 'v'},
                               {"progress", no_argument, nullptr, option_progress},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'V'},
                               {nullptr, 0, nullptr, 0}};

const char *long_name_of(int code)
{
    for (const option &entry : long_options)
        if (entry.name != nullptr && entry.val == code)
            return entry.name;
    return "?";
}

void show_version()
{
    std::printf("package_tool %s (source %s)\n%s\n", UPGRADE_VERSION, UPGRADE_SOURCE_COMMIT,
                OpenSSL_version(OPENSSL_VERSION));
}

void show_command_help(const command_row &row)
{
    std::printf("Usage: package_tool %s [OPTION]...%s\n%s\n\nOptions (anywhere among the operands):\n",
                row.name.data(), row.takes_paths ? " SETUP_DIR [FLASH_IMAGE]" : "", row.summary);
    for (const option_help &help : option_lines)
        if (std::string_view(row.options).find(" " + std::string(help.name) + " ") != std::string_view::npos)
            std::fputs(row.command == tool_command::encrypt && help.encrypt_line != nullptr
                           ? help.encrypt_line
                           : help.line,
                       stdout);
    std::fputs(
        "  -h, --help              show this help\n\nSee 'package_tool --help' for the exit statuses.\n",
        stdout);
}

} // namespace

const char *tool_version()
{
    return UPGRADE_VERSION;
}

const char *command_name(tool_command command)
{
    for (const command_row &row : command_rows)
        if (row.command == command)
            return row.name.data();
    return "?";
}

int report_usage_error(const std::string &message)
{
    print_line(stderr, "package_tool: %s\nTry 'package_tool --help'\n", message.c_str());
    return exit_usage;
}

int report_refusal(const std::string &message)
{
    print_line(stderr, "package_tool: %s\n", message.c_str());
    return exit_usage;
}

parse_outcome parse_command_line(int argc, char **argv, command_options &options)
{
    std::vector<std::string> operands;
    std::vector<int> seen;
    optind = 1;
    opterr = 0;
    bool help = false;
    for (;;) {
        int index = 0;
        const int code = getopt_long(argc, argv, "k:t:o:qvhV", long_options, &index);
        if (code == -1)
            break;
        switch (code) {
        case 'k':
            options.key_path = std::strcmp(optarg, "-") == 0 ? key_on_standard_input : optarg;
            break;
        case 't':
            if (std::strcmp(optarg, "any") == 0) {
                options.trailer = trailer_request::any;
            } else {
                options.trailer = trailer_request::exact;
                options.trailer_hex = optarg;
            }
            break;
        case 'o':
            options.output = optarg;
            break;
        case option_in_place:
            options.in_place = true;
            break;
        case option_resume:
        case option_undo:
        case option_record:
            // The options of the record that in-place runs kept: a stopped run now leaves the
            // package as it was, so there is nothing to finish or undo.
            report_usage_error(std::string(code == option_resume ? "--resume"
                                           : code == option_undo ? "--undo"
                                                                 : "--record") +
                               " is gone: an in-place run now builds the new package beside the old and "
                               "swaps it in whole, so a run that stops leaves the package as it was; run "
                               "the command again");
            return parse_outcome::usage_error;
        case option_allow_failing:
            options.allow_failing = true;
            break;
        case option_camera:
            options.camera = optarg;
            break;
        case option_camera_interpreter:
            options.camera_interpreters.emplace_back(optarg);
            break;
        case option_json:
            options.json = true;
            break;
        case option_digests:
            options.digests = true;
            break;
        case option_against:
            options.against = optarg;
            break;
        case option_exclude:
            options.excludes.emplace_back(optarg);
            break;
        case option_keep_going:
            options.keep_going = true;
            break;
        case option_strict:
            options.strict = true;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'v':
            options.verbose = true;
            break;
        case option_progress:
            options.progress = true;
            break;
        case 'h':
            help = true;
            break;
        case 'V':
            show_version();
            return parse_outcome::shown;
        default: {
            // getopt names the option it refused in optopt: one that takes a value and had none,
            // or any other (0 for an unknown long option).
            // An unknown short option inside a cluster ("-pkg") is named itself, not its word.
            const std::string given = argv[optind - 1];
            const bool long_word = given.rfind("--", 0) == 0;
            const std::string word = !long_word && optopt > 0 && optopt < 256
                                         ? std::string("-") + static_cast<char>(optopt)
                                         : given;
            const bool needs_value = optopt == 'k' || optopt == 't' || optopt == 'o' ||
                                     optopt == option_camera || optopt == option_camera_interpreter ||
                                     optopt == option_against || optopt == option_exclude;
            report_usage_error(needs_value ? "option '" + word + "' needs a value"
                                           : "unknown option '" + word + "'");
            return parse_outcome::usage_error;
        }
        }
        if (code != 'h')
            seen.push_back(code);
    }
    for (int i = optind; i < argc; ++i)
        operands.emplace_back(argv[i]);
    if (operands.empty()) {
        if (help) {
            std::fputs(tool_usage, stdout);
            return parse_outcome::shown;
        }
        report_usage_error("no command given");
        return parse_outcome::usage_error;
    }
    const command_row *const row = find_command(operands.front());
    if (row == nullptr) {
        report_usage_error("unknown command '" + operands.front() + "'");
        return parse_outcome::usage_error;
    }
    if (help) {
        show_command_help(*row);
        return parse_outcome::shown;
    }
    options.command = row->command;
    const std::string name(row->name);
    for (const int code : seen) {
        const std::string option_name = long_name_of(code);
        if (std::string_view(row->options).find(" " + option_name + " ") == std::string_view::npos) {
            report_usage_error("--" + option_name + " is not an option of " + name);
            return parse_outcome::usage_error;
        }
    }
    if (row->needs_key && options.key_path.empty()) {
        report_usage_error(name + " needs --key FILE");
        return parse_outcome::usage_error;
    }
    // encrypt and decrypt never change a tree in place unless asked: a forgotten --output is
    // an error, not a run over the source.
    const bool writes = row->command == tool_command::encrypt || row->command == tool_command::decrypt;
    if (writes && options.output.empty() && !options.in_place) {
        report_usage_error(name + " writes into --output DIR, or over SETUP_DIR with --in-place: give one");
        return parse_outcome::usage_error;
    }
    if (!options.output.empty() && options.in_place) {
        report_usage_error("--output and --in-place exclude each other");
        return parse_outcome::usage_error;
    }
    // What --exclude leaves out of an --output is never shipped; in place the camera would meet it.
    if (!options.excludes.empty() && options.in_place) {
        report_usage_error("--exclude is for --output: in place the camera would meet what is left out");
        return parse_outcome::usage_error;
    }
    for (const std::string &pattern : options.excludes)
        if (pattern.find_first_not_of('/') == std::string::npos) {
            report_usage_error("--exclude takes a pattern");
            return parse_outcome::usage_error;
        }
    if (options.quiet && options.verbose) {
        report_usage_error("--quiet and --verbose exclude each other");
        return parse_outcome::usage_error;
    }
    unsigned char trailer[8];
    if (options.trailer == trailer_request::exact &&
        decode_hex(options.trailer_hex, trailer, sizeof trailer) != 0) {
        report_usage_error("--trailer takes 16 hex digits (8 bytes)" +
                           std::string(row->command == tool_command::encrypt ? "" : " or 'any'"));
        return parse_outcome::usage_error;
    }
    if (options.trailer == trailer_request::any && row->command == tool_command::encrypt) {
        report_usage_error("encrypt appends the trailer it is given: --trailer takes 16 hex digits");
        return parse_outcome::usage_error;
    }
    if (!options.camera.empty() && options.camera != "armhf" && options.camera != "armel") {
        report_usage_error("--camera takes armhf or armel");
        return parse_outcome::usage_error;
    }
    const std::size_t paths = operands.size() - 1;
    if (row->takes_paths ? (paths < 1 || paths > 2) : paths != 0) {
        report_usage_error(row->takes_paths ? name + " takes SETUP_DIR and an optional FLASH_IMAGE"
                                            : name + " takes no operand");
        return parse_outcome::usage_error;
    }
    if (row->takes_paths) {
        options.setup_dir = operands[1];
        if (paths == 2)
            options.flash_image = operands[2];
    }
    return parse_outcome::go_on;
}
