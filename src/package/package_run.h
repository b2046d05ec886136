// One run over a package: what it reported, which files it handled, met and got out whole,
// what of the plain members it recorded, and who watches it between chunks and files. The
// caller creates one record per run and passes it to everything that reads or changes it;
// nothing in the library keeps a run's state of its own or starts a run behind its caller.
//
// What stays process-wide, one record a concern, and why (everything else is a parameter):
// - no_install (driver/run_upgrade.cpp): the device's "-d", read once from the command line.
// - package_key, package_iv (decrypt/package_key.h): the device's key, built once and cleared
//   (never freed) when no file is left; the driver hands them to the cipher as a cipher_key.
// - output_buffer (decrypt/cipher_loop.cpp): a chunk and a block, too large for a camera's
//   stack, and the guarded loop may own nothing that needs releasing.
// - fault_guard_state (hazards/mapping_fault_guard.cpp): a SIGBUS handler reaches nothing else.
// - hold_state and the held-signal set (hazards/termination_hold.cpp): the same for the
//   termination handlers.
// - launcher_state (driver/process_safety.cpp): what the process was started with, given back to
//   the package's scripts.
// - guard_watch (guard/run_environment_guard.cpp): one companion for the whole process, and the
//   status files of the companion and the tool that its looks read.
#pragma once

#include "files/file_access.h"
#include "package/camera_links.h"
#include "package/report_codes.h"

#include <array>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// What adding a file's identity to one of the run's records came to: newly added; there before
// (handled under another name, or a plain member); or not recorded for want of memory.
enum class identity_record { added, present, out_of_memory };

// What a hook answers: stop ends the run after the file being written, which is always
// finished first (a file is never left half written).
enum class run_decision { go_on, stop };

// What a walk met at one name, before it decides what to do with it: whoever lists a package
// (the package tool's info) sees every entry once, by its own path.
enum class met_kind {
    member,      // a regular file the walk hands to its handler (status filled)
    second_name, // another name of a file handled before, or of a plain member
    plain,       // a plain member by name (install and what it holds is not walked)
    link,        // a symbolic link: link holds where it leads on the camera; it adds nothing to the walk
    special,     // a FIFO, socket or device node
    directory,   // a directory the walk enters
    too_long,    // a path at or past the device's limit: left alone
    unreadable,  // its status could not be read, or it changed while being opened
};

struct met_entry {
    const char *path;
    met_kind kind;
    const struct stat *status;          // null when unknown
    const camera_link_resolution *link; // links only
};

// Someone who acts between chunks and between files, hears of what is reported, and sees what
// the walk meets; context is theirs. Each may be null.
struct run_hooks {
    // After each chunk, with the bytes done so far.
    run_decision (*file_progress)(void *context, const char *path, long long done, long long total) = nullptr;
    // After every file the run tried to write, whatever came of it.
    run_decision (*file_finished)(void *context, const char *path) = nullptr;
    // Every reported event, counted already: the device prints its line, the package tool its
    // phrase. Null prints nothing.
    void (*report)(void *context, const run_report &report) = nullptr;
    // Every entry the walk meets, before it is handled.
    void (*entry_met)(void *context, const met_entry &entry) = nullptr;
    // Asked of every entry by its path below the walked tree before anything else: true leaves
    // it out of the run as if it were not there (a directory with all it holds). The package
    // tool's --exclude; the device walks everything.
    bool (*left_out)(void *context, const char *path_below_root) = nullptr;
    void *context = nullptr;
};

struct package_run {
    // How many lines of each kind were reported (reporting.h).
    std::array<int, 3> counts{};

    // Identity records (handled_files.h): each file handled at most once, whatever name reached
    // it; what came out whole; what the walk met, each by its shortest name, whatever the order
    // of the listing.
    std::set<file_identity> handled;
    std::set<file_identity> came_out_whole;
    std::map<file_identity, std::string> met_files;
    std::set<std::string> unlisted_directories;
    bool names_lost = false;

    // The plain members (and everything under the install directory): never claimed. When the
    // record is not whole, no file reached through a link or with several links is tried.
    std::set<file_identity> plain_members;
    bool plain_record_whole = true;

    run_hooks hooks;
    // A hook said stop: nothing more is started; the caller ends the run.
    bool stopped = false;
};
