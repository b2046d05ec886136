#include "commands/command_line.h"

#include "commands/command_table.h"

#include "package/printed_line.h"

#include <cstdio>
#include <getopt.h>
#include <iterator>
#include <openssl/crypto.h>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// The options no command's row declares: help and the version, and the options of the record
// that in-place runs kept, which are refused however they are given (--record with its value or
// none).
enum tool_option_code {
    option_help = 'h',
    option_version = 'V',
    option_resume = 1024,
    option_undo,
    option_record
};

const option tool_options[] = {{"help", no_argument, nullptr, option_help},
                               {"version", no_argument, nullptr, option_version},
                               {"resume", no_argument, nullptr, option_resume},
                               {"undo", no_argument, nullptr, option_undo},
                               {"record", optional_argument, nullptr, option_record}};

// A command's option as getopt_long reports it: its short name, or a code of its own above
// any character.
struct known_option {
    int code;
    const option_declaration *declaration;
};

// What getopt_long is told: every command's options, each once, and the tool's own.
struct option_table {
    std::vector<known_option> known;
    std::vector<option> long_options; // ends in zeros
    std::string short_options = "hV";

    bool knows(std::string_view long_name) const
    {
        for (const known_option &entry : known)
            if (entry.declaration->long_name == long_name)
                return true;
        return false;
    }
    const option_declaration *find(int code) const
    {
        for (const known_option &entry : known)
            if (entry.code == code)
                return entry.declaration;
        return nullptr;
    }
};

bool declares(table_view<option_declaration> options, std::string_view long_name)
{
    for (const option_declaration &declared : options)
        if (declared.long_name == long_name)
            return true;
    return false;
}

option_table every_option()
{
    option_table table;
    for (const command_row &row : command_table())
        for (const option_declaration &declared : row.options) {
            if (table.knows(declared.long_name))
                continue;
            const int code = declared.short_name != '\0' ? declared.short_name
                                                         : 256 + static_cast<int>(table.known.size());
            table.known.push_back({code, &declared});
            table.long_options.push_back(
                {declared.long_name, declared.takes_value ? required_argument : no_argument, nullptr, code});
            if (declared.short_name != '\0')
                table.short_options +=
                    std::string(1, declared.short_name) + (declared.takes_value ? ":" : "");
        }
    table.long_options.insert(table.long_options.end(), std::begin(tool_options), std::end(tool_options));
    table.long_options.push_back({nullptr, 0, nullptr, 0});
    return table;
}

void show_version()
{
    std::printf("package_tool %s (source %s)\n%s\n", UPGRADE_VERSION, UPGRADE_SOURCE_COMMIT,
                OpenSSL_version(OPENSSL_VERSION));
}

void show_command_help(const command_row &row)
{
    std::printf("Usage: package_tool %s [OPTION]...%s%s\n%s\n\nOptions (anywhere among the operands):\n",
                row.name, row.operands[0] != '\0' ? " " : "", row.operands, row.summary);
    for (const option_declaration &declared : row.options)
        std::fputs(declared.help_line, stdout);
    std::fputs(
        "  -h, --help              show this help\n\nSee 'package_tool --help' for the exit statuses.\n",
        stdout);
}

// An option getopt_long refused: one that takes a value and had none, or any other. getopt
// names it in optopt (0 for an unknown long option); an unknown short option inside a cluster
// ("-pkg") is named itself, not its word.
void report_refused_option(char **argv, const option_table &table)
{
    const std::string given = argv[optind - 1];
    const bool long_word = given.rfind("--", 0) == 0;
    const std::string word =
        !long_word && optopt > 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt) : given;
    const option_declaration *const refused = table.find(optopt);
    report_usage_error(refused != nullptr && refused->takes_value ? "option '" + word + "' needs a value"
                                                                  : "unknown option '" + word + "'");
}

void report_gone_option(const char *long_name)
{
    // A stopped in-place run now leaves the package as it was: there is nothing to finish or undo.
    report_usage_error("--" + std::string(long_name) +
                       " is gone: an in-place run now builds the new package beside the old and swaps it "
                       "in whole, so a run that stops leaves the package as it was; run the command again");
}

// The options, wherever they stand, into options, and the long names of those given into seen.
parse_outcome parse_options(int argc, char **argv, command_options &options,
                            std::vector<std::string_view> &seen, bool &help)
{
    const option_table table = every_option();
    optind = 1;
    opterr = 0;
    for (;;) {
        int index = 0;
        const int code =
            getopt_long(argc, argv, table.short_options.c_str(), table.long_options.data(), &index);
        if (code == -1)
            return parse_outcome::go_on;
        if (code == option_help) {
            help = true;
        } else if (code == option_version) {
            show_version();
            return parse_outcome::shown;
        } else if (code == option_resume || code == option_undo || code == option_record) {
            report_gone_option(table.long_options[index].name);
            return parse_outcome::usage_error;
        } else if (const option_declaration *const declared = table.find(code)) {
            declared->take(options, optarg);
            seen.emplace_back(declared->long_name);
        } else {
            report_refused_option(argv, table);
            return parse_outcome::usage_error;
        }
    }
}

// What holds for every command: only its own options, the key where it needs one, its own
// checks, and its operands.
parse_outcome check_command(const command_row &row, const std::vector<std::string_view> &seen,
                            const std::vector<std::string> &operands, command_options &options)
{
    const std::string name = row.name;
    for (const std::string_view given : seen)
        if (!declares(row.options, given)) {
            report_usage_error("--" + std::string(given) + " is not an option of " + name);
            return parse_outcome::usage_error;
        }
    if (row.needs_key && options.key_path.empty()) {
        report_usage_error(name + " needs --key FILE");
        return parse_outcome::usage_error;
    }
    if (row.check != nullptr && row.check(options) != 0)
        return parse_outcome::usage_error;
    const bool takes_paths = row.operands[0] != '\0';
    const std::size_t paths = operands.size() - 1;
    if (takes_paths ? (paths < 1 || paths > 2) : paths != 0) {
        report_usage_error(takes_paths ? name + " takes SETUP_DIR and an optional FLASH_IMAGE"
                                       : name + " takes no operand");
        return parse_outcome::usage_error;
    }
    if (takes_paths) {
        options.setup_dir = operands[1];
        if (paths == 2)
            options.flash_image = operands[2];
    }
    return parse_outcome::go_on;
}

} // namespace

const char *tool_version()
{
    return UPGRADE_VERSION;
}

const char *command_name(tool_command command)
{
    return row_of(command).name;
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
    std::vector<std::string_view> seen;
    bool help = false;
    const parse_outcome parsed = parse_options(argc, argv, options, seen, help);
    if (parsed != parse_outcome::go_on)
        return parsed;
    const std::vector<std::string> operands(argv + optind, argv + argc);
    if (operands.empty()) {
        if (help) {
            std::fputs(tool_help(), stdout);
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
    options.command = command_of(*row);
    return check_command(*row, seen, operands, options);
}
