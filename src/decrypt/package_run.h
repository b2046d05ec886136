// One run over a package: what it reported, which files it handled, met and got out whole,
// what of the plain members it recorded, and who watches it between chunks and files. The
// caller creates one record per run and passes it to everything that reads or changes it;
// nothing in the library keeps a run's state of its own or starts a run behind its caller.
//
// What stays process-wide, and why (everything else is a parameter):
// - no_install (driver.h): the device's "-d", read once from the command line by the driver.
// - package_key, package_iv (package_key.h): the device's key, built once and cleared (never
//   freed) when no file is left; the driver hands them to the cipher as a cipher_key.
// - the cipher loop's output buffer (cipher_loop.cpp): a chunk and a block, too large for a
//   camera's stack, and the guarded loop may own nothing that needs releasing.
// - the mapping fault guard's state (mapping_fault_guard.cpp): a SIGBUS handler reaches
//   nothing else.
// - the held-signal set (termination_hold.cpp): the same for the termination handlers.
// - the launcher's saved signal state and core limit (driver/process_safety.cpp): what the
//   process was started with, given back to the package's scripts.
// - the guard's watch (guard/): one companion for the whole process, and the status files of
//   the companion and the tool that its looks read.
#pragma once

#include "decrypt/file_access.h"

#include <array>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

enum class outcome {
    cipher_failure, // a file that the run tried to decrypt failed the cipher
    file_failure,   // any other failure of a file that the run tried
    left_alone,     // a file or directory the run reported and did not try
};

// What a hook answers: stop ends the run after the file being written, which is always
// finished first (a file is never left half written).
enum class run_decision { go_on, stop };

// Someone who acts between chunks and between files; context is theirs. Either may be null.
struct run_hooks {
    // After each chunk, with the bytes done so far.
    run_decision (*file_progress)(void *context, const char *path, long long done, long long total) = nullptr;
    // After every file the run tried to write, whatever came of it.
    run_decision (*file_finished)(void *context, const char *path) = nullptr;
    void *context = nullptr;
};

struct package_run {
    // How many lines of each kind were reported (reporting.h).
    std::array<int, 3> counts{};

    // Identity records (handled_files.h): each file handled at most once, whatever name reached
    // it; what came out whole; what the walk met, in order, by its first name.
    std::set<file_identity> handled;
    std::set<file_identity> came_out_whole;
    std::vector<std::pair<file_identity, std::string>> met_files;
    std::set<file_identity> met_identities;
    std::vector<std::string> unlisted_directories;
    bool names_lost = false;

    // The plain members (and everything under the install directory): never claimed. When the
    // record is not whole, no file reached through a link or with several links is tried.
    std::set<file_identity> plain_members;
    bool plain_record_whole = true;

    run_hooks hooks;
    // How a cipher failure's reason is printed: the device prints the library's queue as it
    // stands; the package tool, unless asked for more, one short line with the reason.
    enum class cipher_errors { library_queue, one_line } cipher_error_lines = cipher_errors::library_queue;
    // A hook said stop: nothing more is started; the caller ends the run.
    bool stopped = false;
};
