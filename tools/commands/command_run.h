// One command's run and what every command does with it: the record of what the command line
// asked, the run's record, the progress, what the summary counts and names, and an interruption.
// Each mode keeps its own state beside it: reading (package_reading.h), encrypt and decrypt
// (transform_command.h), whose copy is written by copy_walk.h into --output (output_writing.h)
// or swapped in (in_place_swap.h).
#pragma once

#include "commands/command_line.h"
#include "text/progress_display.h"

#include "decrypt/cipher_loop.h"
#include "package/package_run.h"

#include <set>
#include <string>

// What every command shares, created by the command and passed down to what it calls.
struct command_run {
    explicit command_run(const command_options &given) : options(given) {}

    const command_options &options;
    package_run run;
    progress_display progress;
    long long started_ns = 0;
    // What the summary counts: the files that came out whole (verify: that it judged), their
    // bytes, and the entries --exclude left out (a directory counts once).
    int files_whole = 0;
    long long bytes_whole = 0;
    int entries_excluded = 0;
    // The paths the command's lines named, failing or noted, each once: what the summary counts.
    std::set<std::string> failed_paths;
    std::set<std::string> noted_paths;
    // The judgement's notes told as warnings, and the paths they named (not told again as left
    // alone).
    int warnings = 0;
    std::set<std::string> warned_paths;
    int interrupted_by = 0; // the interrupting signal noticed, or 0
};

// "encrypted", "decrypted", "checked".
const char *past_tense(tool_command command);

// A line about a file, "package_tool: PATH: REASON" on standard error, its path kept for the
// summary as failing or as noted.
void say_file_problem(command_run &command, const std::string &path, const std::string &reason, bool failure);
// A path the command's lines named, kept for the summary.
void keep_problem_path(command_run &command, const std::string &path, bool failure);

// What a streamed pass came to, reported as the file's line where it failed: 0 when done, else -1.
int report_streamed_pass(command_run &command, const cipher_pass &pass, const char *path);

// From the first file on: progress, the tool's phrase for what the run reports, and interruptions
// looked for after each chunk.
void start_writing_or_reading(command_run &command);

// Whether an interruption is pending (then recorded in the command and its run, which stops).
bool interruption_pending(command_run &command);
