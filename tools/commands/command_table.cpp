/*
 * Declares every command the tool has as a command_row: its name, run function, operands, help
 * text, whether --key is required, its option list and a check run on the parsed options. Options
 * several commands take are declared once and reused in each row's list, each option_declaration
 * carrying a setter that writes into command_options; an option of one command alone is declared
 * inline in its list. The rows sit in command_rows in tool_command's order, which command_of and
 * row_of rely on by position, and a static_assert proves each enumerator names the row at its
 * place. find_command looks a row up by its name.
 */
#include "commands/command_table.h"

#include "commands/option_checks.h"
#include "keys/key_file.h"

#include <array>
#include <cstring>

// Each command's run function, defined in the command's own file.
int run_encrypt(const command_options &options);
int run_decrypt(const command_options &options);
int run_verify(const command_options &options);
int run_info(const command_options &options);
int run_key_tables(const command_options &options);

namespace
{

// The tool's own help: its commands, every option with the commands that take it, and the exit
// statuses.
constexpr const char tool_help_text[] =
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

// The options more than one command takes. An option of one command alone is declared in its
// row's list.

constexpr option_declaration key_option = {
    "key", 'k', true, "  -k, --key FILE          key file ('-': standard input)\n",
    [](command_options &options, const char *value) {
        // "-" becomes key_on_standard_input; any other value is kept as a path.
        options.key_path = std::strcmp(value, "-") == 0 ? key_on_standard_input : value;
    }};

// The word any asks only that the image end in some 8 bytes; any other value is kept unparsed in
// trailer_hex, with trailer set to exact.
void take_trailer(command_options &options, const char *value)
{
    if (std::strcmp(value, "any") == 0) {
        options.trailer = trailer_request::any;
    } else {
        options.trailer = trailer_request::exact;
        options.trailer_hex = value;
    }
}

// Each declaration holds the long name, the short letter ('\0' for none), whether it takes a
// value, its help line and its setter. This one is shared by decrypt, verify and info; encrypt
// declares its own line, since it appends the bytes rather than expects them, but with the same
// take_trailer.
constexpr option_declaration trailer_option = {
    "trailer", 't', true,
    "  -t, --trailer HEX16|any  the flash image ends in these 8 bytes, or in any 8 bytes\n", take_trailer};

constexpr option_declaration output_option = {
    "output", 'o', true, "  -o, --output DIR        write the package into DIR, whole or not at all\n",
    [](command_options &options, const char *value) { options.output = value; }};

// Takes no value, so the setter ignores its argument.
constexpr option_declaration in_place_option = {
    "in-place", '\0', false,
    "      --in-place          build the new package beside the old and swap it in whole\n",
    [](command_options &options, const char *) { options.in_place = true; }};

// Repeatable: each --exclude appends a pattern rather than replacing the last.
constexpr option_declaration exclude_option = {
    "exclude", '\0', true,
    "      --exclude PATTERN   with --output: leave out what PATTERN matches (repeatable)\n",
    [](command_options &options, const char *value) { options.excludes.emplace_back(value); }};

// Only verify and info list it, and check_reading runs check_camera for both.
constexpr option_declaration camera_option = {
    "camera", '\0', true, "      --camera armhf|armel  check and patch must suit this float ABI too\n",
    [](command_options &options, const char *value) { options.camera = value; }};

// Repeatable like --exclude: each use appends one more interpreter.
constexpr option_declaration camera_interpreter_option = {
    "camera-interpreter", '\0', true,
    "      --camera-interpreter PATH  an interpreter the camera has besides /bin/sh\n",
    [](command_options &options, const char *value) { options.camera_interpreters.emplace_back(value); }};

constexpr option_declaration strict_option = {
    "strict", '\0', false, "      --strict            any warning fails the command (status 1)\n",
    [](command_options &options, const char *) { options.strict = true; }};

// Listed by all five commands; key-tables has no check, so there -q is never weighed against -v,
// which it does not list.
constexpr option_declaration quiet_option = {
    "quiet", 'q', false, "  -q, --quiet             no summary, no progress and no warnings\n",
    [](command_options &options, const char *) { options.quiet = true; }};

constexpr option_declaration verbose_option = {
    "verbose", 'v', false,
    "  -v, --verbose           list each file handled; the cipher library's own lines\n",
    [](command_options &options, const char *) { options.verbose = true; }};

constexpr option_declaration progress_option = {
    "progress", '\0', false,
    "      --progress          progress without a terminal: a line at most every 5 s\n",
    [](command_options &options, const char *) { options.progress = true; }};

// The length is taken from the array's type, so adding an option to a list needs no count kept by
// hand.
template <std::size_t count>
constexpr table_view<option_declaration> listed(const option_declaration (&options)[count])
{
    return {options, count};
}

// The operands of every command but key-tables, whose row has an empty string.
constexpr const char setup_and_image[] = "SETUP_DIR [FLASH_IMAGE]";

// Each command: its options, in the order its help lists them, its checks and its row.

constexpr option_declaration encrypt_options[] = {
    key_option,
    {"trailer", 't', true, "  -t, --trailer HEX16     append these 8 bytes to the encrypted flash image\n",
     take_trailer},
    output_option,
    in_place_option,
    {"allow-failing", '\0', false,
     "      --allow-failing     write a package whose hand-over or scripts would fail\n",
     [](command_options &options, const char *) { options.allow_failing = true; }},
    strict_option,
    exclude_option,
    quiet_option,
    verbose_option,
    progress_option,
};

// The checks run in order and the first failure returns -1, its own message already given.
int check_encrypt(const command_options &options)
{
    if (check_written_tree(options, "encrypt") != 0 || check_quiet_or_verbose(options) != 0 ||
        check_trailer(options, false) != 0)
        return -1;
    // check_trailer is passed false here and true for the other commands; any is refused
    // separately because encrypt must have actual bytes to append.
    if (options.trailer == trailer_request::any) {
        report_usage_error("encrypt appends the trailer it is given: --trailer takes 16 hex digits");
        return -1;
    }
    return 0;
}

// Fields in order: name, run function, operands, description, whether --key is required, options,
// check.
constexpr command_row encrypt_row = {
    "encrypt",
    run_encrypt,
    setup_and_image,
    "Encrypts every member of SETUP_DIR that the camera decrypts, then FLASH_IMAGE, into --output DIR or\n"
    "--in-place. Refuses a tree that is encrypted already, and one whose hand-over or scripts would fail\n"
    "unless --allow-failing.",
    true, // needs --key
    listed(encrypt_options),
    check_encrypt};

// decrypt's list is encrypt's with the shared trailer line in place of encrypt's own and
// --keep-going in place of --allow-failing.
constexpr option_declaration decrypt_options[] = {
    key_option,
    trailer_option,
    output_option,
    in_place_option,
    {"keep-going", '\0', false, "      --keep-going        decrypt what decrypts, as the camera does\n",
     [](command_options &options, const char *) { options.keep_going = true; }},
    strict_option,
    exclude_option,
    quiet_option,
    verbose_option,
    progress_option,
};

// The same checks as encrypt's with true passed to check_trailer, and --trailer any accepted.
int check_decrypt(const command_options &options)
{
    return check_written_tree(options, "decrypt") != 0 || check_quiet_or_verbose(options) != 0 ||
                   check_trailer(options, true) != 0
               ? -1
               : 0;
}

constexpr command_row decrypt_row = {
    "decrypt",
    run_decrypt,
    setup_and_image,
    "Decrypts what the camera decrypts, into --output DIR or --in-place. Writes nothing when a member\n"
    "would not decrypt, unless --keep-going.",
    true, // needs --key
    listed(decrypt_options),
    check_decrypt};

// verify and info: the package read, as the camera would meet it.
int check_reading(const command_options &options)
{
    // verify and info write nothing, so check_written_tree is not run; check_camera is run only
    // for these two.
    return check_quiet_or_verbose(options) != 0 || check_trailer(options, true) != 0 ||
                   check_camera(options) != 0
               ? -1
               : 0;
}

constexpr option_declaration verify_options[] = {
    key_option,
    trailer_option,
    camera_option,
    camera_interpreter_option,
    strict_option,
    {"against", '\0', true,
     "      --against FILE      every file as info --json --digests pinned it in FILE\n",
     [](command_options &options, const char *value) { options.against = value; }},
    quiet_option,
    verbose_option,
    progress_option,
};

constexpr command_row verify_row = {
    "verify",
    run_verify,
    setup_and_image,
    "Says what would stop the camera's hand-over: members that would not decrypt, and a check or patch the\n"
    "camera could not run. Writes nothing.",
    true, // needs --key
    listed(verify_options),
    check_reading};

constexpr option_declaration info_options[] = {
    key_option,
    trailer_option,
    camera_option,
    camera_interpreter_option,
    {"json", '\0', false, "      --json              one JSON object on standard output\n",
     [](command_options &options, const char *) { options.json = true; }},
    {"digests", '\0', false,
     "      --digests           each file's SHA-256 and mode, each member's plain SHA-256, the key's\n"
     "                          fingerprint\n",
     [](command_options &options, const char *) { options.digests = true; }},
    quiet_option,
    verbose_option,
    progress_option,
};

constexpr command_row info_row = {
    "info",
    run_info,
    setup_and_image,
    "Lists every entry with its kind and size; with --key its state, what check and patch are, and\n"
    "whether the hand-over would run.",
    false, // --key optional
    listed(info_options),
    check_reading};

// key-tables takes only a key and -q, and its row has no check (nullptr).
constexpr option_declaration key_tables_options[] = {key_option, quiet_option};

constexpr command_row key_tables_row = {
    "key-tables",
    run_key_tables,
    "",
    "Prints the digit-position tables the device build compiles in for --key, and a summary line on\n"
    "standard error. The tables reveal the key and IV: anyone who has them can rebuild both, so keep\n"
    "them as secret as the key file.",
    true, // needs --key
    listed(key_tables_options),
    nullptr};

// Every command; tool_command names the places of those that other code tells apart.
constexpr std::array<command_row, 5> command_rows = {
    {encrypt_row, decrypt_row, verify_row, info_row, key_tables_row}};

// Whether a tool_command's name is the name of the row at its place: checked here, so that the two
// never drift apart.
constexpr bool named_at(tool_command command, std::string_view name)
{
    // A place past the table's end returns false rather than reading out of range, so the
    // static_assert fails with its message.
    const auto place = static_cast<std::size_t>(command);
    return place < command_rows.size() && command_rows[place].name == name;
}
// Reordering tool_command's enumerators or the rows without the other stops compilation here.
static_assert(named_at(tool_command::encrypt, "encrypt") && named_at(tool_command::decrypt, "decrypt") &&
                  named_at(tool_command::verify, "verify") && named_at(tool_command::info, "info") &&
                  named_at(tool_command::key_tables, "key-tables"),
              "each tool_command names the row at its place");

} // namespace

const char *tool_help()
{
    return tool_help_text;
}

table_view<command_row> command_table()
{
    // A view over all five rows, in tool_command's order.
    return {command_rows.data(), command_rows.size()};
}

const command_row *find_command(std::string_view name)
{
    // A plain search over the rows by exact name; nullptr for a name no row has.
    for (const command_row &row : command_rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

tool_command command_of(const command_row &row)
{
    // The pointer difference is the row's place, which is its tool_command; row must be an element
    // of command_rows itself, not a copy, or the difference means nothing.
    return static_cast<tool_command>(&row - command_rows.data());
}

const command_row &row_of(tool_command command)
{
    // No bounds check: command must be one of the places within command_rows.
    return command_rows[static_cast<std::size_t>(command)];
}
