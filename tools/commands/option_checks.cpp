#include "commands/option_checks.h"

#include "commands/command_key.h"
#include "text/hex_text.h"

#include <array>
#include <string>

int check_written_tree(const command_options &options, const char *command)
{
    // encrypt and decrypt never change a tree in place unless asked: a forgotten --output is
    // an error, not a run over the source.
    if (options.output.empty() && !options.in_place) {
        report_usage_error(std::string(command) +
                           " writes into --output DIR, or over SETUP_DIR with --in-place: give one");
        return -1;
    }
    if (!options.output.empty() && options.in_place) {
        report_usage_error("--output and --in-place exclude each other");
        return -1;
    }
    // What --exclude leaves out of an --output is never shipped; in place the camera would meet it.
    if (!options.excludes.empty() && options.in_place) {
        report_usage_error("--exclude is for --output: in place the camera would meet what is left out");
        return -1;
    }
    for (const std::string &pattern : options.excludes)
        if (pattern.find_first_not_of('/') == std::string::npos) {
            report_usage_error("--exclude takes a pattern");
            return -1;
        }
    return 0;
}

int check_quiet_or_verbose(const command_options &options)
{
    if (options.quiet && options.verbose) {
        report_usage_error("--quiet and --verbose exclude each other");
        return -1;
    }
    return 0;
}

int check_trailer(const command_options &options, bool any_allowed)
{
    std::array<unsigned char, trailer_size> trailer{};
    if (options.trailer == trailer_request::exact &&
        decode_hex(options.trailer_hex, trailer.data(), trailer.size()) != 0) {
        report_usage_error(std::string("--trailer takes 16 hex digits (8 bytes)") +
                           (any_allowed ? " or 'any'" : ""));
        return -1;
    }
    return 0;
}

int check_camera(const command_options &options)
{
    if (!options.camera.empty() && options.camera != "armhf" && options.camera != "armel") {
        report_usage_error("--camera takes armhf or armel");
        return -1;
    }
    return 0;
}
