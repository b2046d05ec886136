// What a command says about its run, on standard error: the summary line, the hints where the
// cause is plain, the judgement's lines, and how far an interrupted run got.
#pragma once

#include "commands/command_run.h"
#include "judgement/package_overview.h"

#include <string>

double seconds_since(long long started_ns);

// "1 file", "2 files".
std::string counted(long long count, const char *one, const char *many);

// The paths the command's lines named as failing; those named only as noted.
int failures_of(const command_run &command);
int notes_of(const command_run &command);

// verify's summary counts: the files it checked, each once whatever names it has.
void count_judged_files(command_run &command, const package_overview &overview);

// The one summary line; where says where the files went (" into DIR", " in place", or "").
void print_summary(const command_run &command, const char *where);

// verify's summary line, which says what it read: each file's last blocks and check and patch
// whole, or (every_byte, with --against) every byte of every file.
void print_verify_summary(const command_run &command, bool every_byte);

// Hints where the cause is plain, on standard error.
void print_hints(const command_run &command, const package_overview &overview);

// Lines for what the judgement found: what the walk reported, the causes of the two verdicts,
// each path named once as failing.
void print_judgement_lines(command_run &command, const package_overview &overview);
// Only why the camera could not run check and patch.
void print_script_lines(command_run &command, const package_overview &overview);

// The judgement's notes, each one warning line with its code on standard error unless -q
// ("package_tool: PATH: warning: CODE: DETAIL"); counted for --strict. That a script could not
// be looked at is no warning: the hand-over's causes say why.
void print_warnings(command_run &command, const package_overview &overview);
// --strict with a warning: the command fails.
bool strict_refuses(const command_run &command);
// Before encrypt or decrypt writes: with --strict and a warning, one line and status 1 (nothing
// written); else 0.
int refuse_if_strict(const command_run &command);
// A command's output on standard output, written whole and flushed: 0, or -1 after saying why
// ("package_tool: COMMAND: cannot write WHAT: REASON"). A lost output is a failure.
int write_standard_output(const command_options &options, const std::string &text, const char *what);
// The line that says the output was lost, with errno's reason.
void say_output_lost(const command_options &options, const char *what);

// An interrupted run: which signal, after how many files, and what is left.
void say_interrupted(const command_run &command, const std::string &what_is_left);
