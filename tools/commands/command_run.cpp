#include "commands/command_run.h"

#include "commands/interruptions.h"
#include "keys/key_file.h"
#include "text/hex_text.h"
#include "text/package_reports.h"

#include "files/file_access.h"
#include "package/handled_files.h"
#include "package/member_files.h"
#include "package/printed_name.h"
#include "package/reporting.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

// After each chunk: the progress, and an interruption, which throws the new copy away at once.
run_decision show_file_progress(void *context, const char *path, long long done, long long total)
{
    command_run &command = *static_cast<command_run *>(context);
    show_progress(command.progress, path, done, total, progress_clock_ns());
    return interruption_pending(command) ? run_decision::stop : run_decision::go_on;
}

// What a run reports, in the tool's words, one line a file; with -v the cipher library's own
// lines come before a decryption's failure.
void print_report(void *context, const run_report &report)
{
    command_run &command = *static_cast<command_run *>(context);
    // Links add nothing to a package: where they lead is info's to show.
    if ((report.code == report_code::link_out || report.code == report_code::link_unresolved) &&
        !command.options.verbose)
        return;
    // A special file warned about before the run is not told again as left alone.
    if (report.code == report_code::not_regular && command.warned_paths.count(report.path) != 0) {
        keep_problem_path(command, report.path, false);
        return;
    }
    if (report.code == report_code::cipher_failure && command.options.verbose)
        ERR_print_errors_fp(stderr);
    say_file_problem(command, report.path, report_phrase(report),
                     outcome_of(report.code) != outcome::left_alone);
}

} // namespace

int load_key_file(const command_options &options, package_key_material &material)
{
    std::string error, warning;
    if (read_key_file(options.key_path, material, error, &warning) != 0) {
        print_line(stderr, "package_tool: bad key file %s\n", error.c_str());
        return -1;
    }
    if (!warning.empty() && !options.quiet)
        print_line(stderr, "package_tool: warning: %s\n", warning.c_str());
    return 0;
}

namespace
{

int load_key(command_run &command)
{
    package_key_material material;
    if (load_key_file(command.options, material) != 0)
        return -1;
    std::memcpy(command.key.data(), material.key.data(), command.key.size());
    std::memcpy(command.iv.data(), material.iv.data(), command.iv.size());
    OPENSSL_cleanse(material.key.data(), material.key.size());
    OPENSSL_cleanse(&material.key_hex[0], material.key_hex.size());
    return 0;
}

} // namespace

int load_key_and_trailer(command_run &command, bool with_key)
{
    if (with_key && load_key(command) != 0)
        return -1;
    if (command.options.trailer == trailer_request::exact)
        (void)decode_hex(command.options.trailer_hex, command.trailer.data(), command.trailer.size());
    return 0;
}

long long trailer_length_of(const command_run &command)
{
    return command.options.trailer == trailer_request::none ? 0 : flash_image_trailer_length;
}

int check_trailer_bytes(command_run &command, int fd, const char *path)
{
    if (command.options.trailer != trailer_request::exact)
        return 0;
    struct stat st {
    };
    std::array<unsigned char, trailer_size> found{};
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(trailer_size) ||
        pread(fd, found.data(), found.size(), st.st_size - static_cast<off_t>(trailer_size)) !=
            static_cast<ssize_t>(trailer_size) ||
        found != command.trailer) {
        report(command.run, report_code::trailer_differs, path);
        return -1;
    }
    return 0;
}

void forget_key(command_run &command)
{
    OPENSSL_cleanse(command.key.data(), command.key.size());
    OPENSSL_cleanse(command.iv.data(), command.iv.size());
}

void keep_problem_path(command_run &command, const std::string &path, bool failure)
{
    (failure ? command.failed_paths : command.noted_paths).insert(path);
}

void say_file_problem(command_run &command, const std::string &path, const std::string &reason, bool failure)
{
    print_file_problem(path, reason);
    keep_problem_path(command, path, failure);
}

const char *past_tense(tool_command command)
{
    switch (command) {
    case tool_command::encrypt:
        return "encrypted";
    case tool_command::decrypt:
        return "decrypted";
    default:
        return "checked";
    }
}

int handle_file(command_run &command, owned_descriptor fd, const char *path, bool flash_image)
{
    struct stat st {
    };
    const bool known = fstat(fd.get(), &st) == 0;
    begin_progress_file(command.progress, path, progress_clock_ns());
    const int result = command.handler(command, std::move(fd), path, flash_image);
    end_progress_line(command.progress);
    if (result == 0 && known) {
        record_whole_file(command.run, st);
        ++command.files_whole;
        command.bytes_whole += st.st_size;
        if (command.options.verbose)
            print_line(stderr, "%s %s\n", past_tense(command.options.command), path);
    }
    if (flash_image && result != 0)
        command.flash_image_whole = false;
    (void)interruption_pending(command);
    return result;
}

bool interruption_pending(command_run &command)
{
    if (command.interrupted_by == 0)
        command.interrupted_by = pending_interruption();
    if (command.interrupted_by != 0)
        command.run.stopped = true;
    return command.interrupted_by != 0;
}

int handle_member(void *context, owned_descriptor fd, const char *path)
{
    return handle_file(*static_cast<command_run *>(context), std::move(fd), path, false);
}

// The device's hand-over rule on what the command made: every member and the image whole,
// check and patch files this run got out whole. Prints why not, one line a cause whose path no
// failing line named yet (a file that failed was named when it failed).
bool hands_over_after(command_run &command, const package_location &where)
{
    std::vector<cause> causes;
    const int judged = judge_hand_over(command.run, where, causes);
    for (const cause &c : causes)
        if (command.failed_paths.count(c.path) == 0)
            report(command.run, report_code::would_stop_hand_over, c.path.c_str(), 0, c.detail.c_str());
    return hands_over(judged, causes);
}

// What did not come out whole, or would stop the hand-over: the status is 1. Links, and special
// files away from check, patch and the image, are notes only.
bool run_failed(const command_run &command)
{
    const package_run &run = command.run;
    return reported(run, outcome::cipher_failure) + reported(run, outcome::file_failure) != 0 ||
           !command.hands_over || !command.flash_image_whole || command.scripts_would_fail ||
           command.left_out_changed;
}

int report_streamed_pass(command_run &command, const cipher_pass &pass, const char *path)
{
    package_run &run = command.run;
    switch (pass.outcome) {
    case cipher_outcome::done:
        return 0;
    case cipher_outcome::stopped:
        break; // interrupted: the run says so
    case cipher_outcome::read_failed:
    case cipher_outcome::write_failed:
    case cipher_outcome::mapping_faulted:
        // A file cut short while it was read is one that changed meanwhile.
        if (pass.error == 0)
            report(run, report_code::changed_while_read, path);
        else
            report(run, report_code::copy_failure, path, pass.error);
        break;
    case cipher_outcome::failed:
        if (command.options.command == tool_command::decrypt)
            report(run, report_code::cipher_failure, path);
        else
            report(run, report_code::encrypt_failure_into_output, path);
        break;
    }
    return -1;
}

overview_options overview_options_for(const command_run &command, const cipher_key &key, bool with_key)
{
    overview_options options;
    options.key = with_key ? &key : nullptr;
    if (command.options.trailer == trailer_request::any) {
        options.trailer = overview_options::trailer_rule::any;
    } else if (command.options.trailer == trailer_request::exact &&
               command.options.command != tool_command::encrypt) {
        options.trailer = overview_options::trailer_rule::exact;
        options.expected_trailer = command.trailer;
    }
    options.digests = command.options.digests || !command.options.against.empty();
    options.interpreters = command.options.camera_interpreters;
    options.interpreters_named = !options.interpreters.empty();
    options.camera = command.options.camera == "armhf"   ? camera_abi::armhf
                     : command.options.camera == "armel" ? camera_abi::armel
                                                         : camera_abi::any;
    return options;
}

const char *flash_or_null(const command_options &options)
{
    return options.flash_image.empty() ? nullptr : options.flash_image.c_str();
}

namespace
{

// A path with the directories leading to it resolved and a link at its own name not followed:
// what the path itself names. Empty when it cannot be had.
std::string own_real_path(const std::string &path)
{
    const std::string trimmed = without_trailing_slashes(path);
    const std::size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return real_path(trimmed.c_str());
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : trimmed.substr(0, slash);
    const std::string resolved = real_path(directory.c_str());
    if (resolved.empty())
        return {};
    return (resolved == "/" ? resolved : resolved + "/") + name;
}

} // namespace

// Checks that need no key and write nothing: what the operands name by their own paths (a link
// at FLASH_IMAGE is judged as the camera judges it). 0, or -1 after a line.
int check_operands(const command_options &options)
{
    struct stat st {
    };
    if (stat(options.setup_dir.c_str(), &st) != 0) {
        print_file_problem(options.setup_dir,
                           std::string("SETUP_DIR cannot be opened: ") + std::strerror(errno));
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        print_file_problem(options.setup_dir, "SETUP_DIR is not a directory");
        return -1;
    }
    if (!options.flash_image.empty()) {
        if (lstat(options.flash_image.c_str(), &st) != 0) {
            print_file_problem(options.flash_image,
                               std::string("FLASH_IMAGE cannot be looked at: ") + std::strerror(errno));
            return -1;
        }
        const std::string setup = real_path(options.setup_dir.c_str());
        const std::string image = own_real_path(options.flash_image);
        if (!setup.empty() && !image.empty() && lies_inside(setup, image)) {
            print_file_problem(options.flash_image,
                               "FLASH_IMAGE lies inside SETUP_DIR: the camera keeps them apart");
            return -1;
        }
    }
    return 0;
}

void start_writing_or_reading(command_run &command)
{
    command.started_ns = progress_clock_ns();
    start_progress(
        command.progress,
        choose_progress_mode(command.options.quiet, command.options.progress, isatty(STDERR_FILENO) == 1),
        stderr, command.started_ns);
    command.run.hooks.file_progress = show_file_progress;
    command.run.hooks.report = print_report;
    command.run.hooks.context = &command;
}
