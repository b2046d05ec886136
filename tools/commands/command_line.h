// The package tool's command line, as GNU tools take it: options anywhere among the operands,
// "--" ends them, "--key -" reads standard input, and every option that takes a value always
// takes one (so that permutation never mistakes a value for an operand). What each command takes
// is its row's in the command table (commands/command_table.h).
#pragma once

#include <string>
#include <vector>

// A command, as its row's place in the command table. The names are those of the rows that
// other code tells apart; the table checks each against its row.
enum class tool_command { encrypt, decrypt, verify, info, key_tables };

// What --trailer asked of the flash image: nothing, 8 given bytes, or any 8 bytes.
enum class trailer_request { none, exact, any };

struct command_options {
    tool_command command = tool_command::verify;
    std::string key_path; // key_on_standard_input (keys/key_file.h) for "-"
    trailer_request trailer = trailer_request::none;
    std::string trailer_hex;    // exact: 16 hex digits
    std::string output;         // --output DIR
    bool in_place = false;      // --in-place: over SETUP_DIR and FLASH_IMAGE themselves
    bool allow_failing = false; // --allow-failing: encrypt a package whose hand-over would fail
    std::string camera;         // --camera armhf|armel
    std::vector<std::string> camera_interpreters; // --camera-interpreter PATH, each
    bool json = false;
    bool digests = false;              // --digests: info pins every file's content and the key
    std::string against;               // --against FILE: verify against what info --digests wrote
    std::vector<std::string> excludes; // --exclude PATTERN, each
    bool keep_going = false;
    bool strict = false; // --strict: a warning fails the command
    bool quiet = false;
    bool verbose = false;
    bool progress = false;
    std::string setup_dir;
    std::string flash_image; // empty: none
};

// What parsing came to: go on with the command, help or the version was shown, or a usage
// error was reported (one line, then "Try 'package_tool --help'").
enum class parse_outcome { go_on, shown, usage_error };

// Parses argv (argv[0] is the program). On a usage error the line is printed on standard error.
parse_outcome parse_command_line(int argc, char **argv, command_options &options);

// The package tool's version ("1.0.0"), as --version and info's JSON give it.
const char *tool_version();

// The name a command is called by, for messages.
const char *command_name(tool_command command);

// Prints the usage error line and the pointer to --help; returns the usage status (2).
int report_usage_error(const std::string &message);
// A refusal before anything is done that is no usage error (what a file or --output is): one
// line "package_tool: MESSAGE", no pointer to --help; returns the same status (2).
int report_refusal(const std::string &message);

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
