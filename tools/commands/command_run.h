// One command's run and what every command does with it: the record of what the command line
// asked, the key it loaded (here only), the run's record and what the summary says; loading the
// key, handling each file, the flash image, the hand-over rule on what was made, the device's
// lines in the tool's style.
#pragma once

#include "commands/command_line.h"
#include "judgement/package_overview.h"
#include "keys/key_file.h"
#include "output/output_tree.h"
#include "text/progress_display.h"

#include "decrypt/cipher_loop.h"
#include "files/file_access.h"
#include "package/hand_over_rule.h"
#include "package/package_run.h"
#include "package/ramdisk_layout.h"

#include <array>
#include <fcntl.h>
#include <set>
#include <string>

constexpr auto trailer_size = static_cast<std::size_t>(flash_image_trailer_length);

using file_handler = int (*)(struct command_run &command, owned_descriptor fd, const char *path,
                             bool flash_image);
// A file streamed into --output: input read from its offset on, output a new empty file. 0, or -1
// after reporting why.
using stream_handler = int (*)(struct command_run &command, int input, int output, const char *path,
                               bool flash_image);

// One command's run: what the command line asked, the key it loaded (here only), the run's
// record and what the summary says. Every handler is given it.
struct command_run {
    explicit command_run(const command_options &given) : options(given) {}

    const command_options &options;
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
    std::array<unsigned char, trailer_size> trailer{};
    package_run run;
    file_handler handler = nullptr;
    stream_handler streamer = nullptr; // what handler streams each file through
    int open_flags = O_RDONLY;
    output_copy *copy = nullptr; // the new package's copy being built
    std::string flash_target;    // where the flash image's copy goes
    progress_display progress;
    long long started_ns = 0;
    int files_whole = 0;
    long long bytes_whole = 0;
    bool flash_image_whole = true;   // no image given, or it came out whole
    bool hands_over = true;          // by the device's rule, on what the command made
    bool scripts_would_fail = false; // encrypt --allow-failing: the camera could not run them
    bool left_out_changed = false;   // decrypt --keep-going: a file that changed was left out
    bool output_not_made = false;    // --output DIR could not be made: refused, nothing written
    int entries_excluded = 0;        // --exclude: the entries left out (a directory counts once)
    int interrupted_by = 0;
    // The paths the command's lines named, failing or noted, each once: what the summary counts.
    std::set<std::string> failed_paths;
    std::set<std::string> noted_paths;
    // The judgement's notes told as warnings, and the paths they named (not told again as left
    // alone).
    int warnings = 0;
    std::set<std::string> warned_paths;

    cipher_key cipher() const { return {key.data(), iv.data()}; }
    bool writes() const
    {
        return options.command == tool_command::encrypt || options.command == tool_command::decrypt;
    }
};

// The key file read, with a warning line (but with --quiet) when others than its owner may read
// or write it, which changes no status, and "bad key file" when it cannot be used. 0, or -1
// after saying why.
int load_key_file(const command_options &options, package_key_material &material);

// The key (when the command takes one) and the trailer --trailer gave, checked already by the
// command line. 0, or -1 after saying why.
int load_key_and_trailer(command_run &command, bool with_key);
// The key and IV wiped, once no file is left.
void forget_key(command_run &command);

// How many bytes after the flash image's ciphertext --trailer says there are.
long long trailer_length_of(const command_run &command);
// decrypt and verify with --trailer HEX16: the image must end in exactly those bytes. 0, or -1
// after reporting.
int check_trailer_bytes(command_run &command, int fd, const char *path);

// "encrypted", "decrypted", "checked".
const char *past_tense(tool_command command);

// A line about a file, "package_tool: PATH: REASON" on standard error, its path kept for the
// summary as failing or as noted.
void say_file_problem(command_run &command, const std::string &path, const std::string &reason, bool failure);
// A path the command's lines named, kept for the summary.
void keep_problem_path(command_run &command, const std::string &path, bool failure);

// Every file the command handles passes here: what came out whole is recorded, and a held
// interruption is noticed after the file.
int handle_file(command_run &command, owned_descriptor fd, const char *path, bool flash_image);
// The walk's handler: context is the command_run.
int handle_member(void *context, owned_descriptor fd, const char *path);

// The device's hand-over rule on what the command made; prints why not, one line a cause.
bool hands_over_after(command_run &command, const package_location &where);
// What did not come out whole, or would stop the hand-over: the status is 1.
bool run_failed(const command_run &command);

// What a streamed pass came to, reported as the file's line where it failed: 0 when done, else -1.
int report_streamed_pass(command_run &command, const cipher_pass &pass, const char *path);

// The judgement's options for this command's key, trailer and camera.
overview_options overview_options_for(const command_run &command, const cipher_key &key, bool with_key);
const char *flash_or_null(const command_options &options);
// Checks that need no key and write nothing: what the operands name. 0, or -1 after a usage line.
int check_operands(const command_options &options);

// From the first file on: progress, the device's lines in the tool's style, and interruptions
// looked for after each chunk.
void start_writing_or_reading(command_run &command);

// Whether an interruption is pending (then recorded in the command and its run, which stops).
bool interruption_pending(command_run &command);
