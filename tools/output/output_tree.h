// Writing a package as a new tree (--output): the input is only read, in one pass. The device's
// own walk goes over the input; what it hands over as a member its caller transforms straight
// into a new file of the copy (create_copy_of, then keep_copy or drop_copy), and every other
// entry it meets is copied here as it is (copy_met_entry): directories made, links as links,
// hard links as hard links, plain members and what the walk leaves alone (install/, paths too
// long for the camera) byte for byte, FIFOs and device nodes made again. Owners, modes and
// times are set last, so the result is what the in-place command would have made. The caller
// builds it out of sight and publishes it whole, or not at all.
#pragma once

#include "files/file_access.h"
#include "output/copy_metadata.h"
#include "package/package_run.h"

#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

struct copied_entry {
    std::string path;   // in the output
    struct stat source; // the input's status: owner, mode, times
};

// One copy of a package tree: what was copied where, for the metadata and the clean-up after.
struct output_copy {
    std::string shown_root;           // SETUP_DIR as the walk names it: the prefix of every path met
    std::string target_root;          // where the copy is made (a descriptor's /proc path)
    owned_descriptor source_root;     // SETUP_DIR, opened once: entries are reached below it
    std::vector<copied_entry> copied; // the root first
    std::map<file_identity, std::string> copies_by_source; // hard links stay hard links
    // decrypt --keep-going: the files that did not decrypt, left out, and every name of theirs.
    // decrypt --keep-going: the files left out (that did not decrypt, or changed while being
    // read), with why, and every name of theirs.
    std::map<file_identity, std::string> left_out_files;
    std::vector<std::pair<std::string, std::string>> left_out;
    // Something the input holds is not in the copy (reported): it must not be published.
    bool incomplete = false;
    // Asked between the entries and the chunks of what is copied as it is: true stops.
    bool (*should_stop)(void *context) = nullptr;
    void *stop_context = nullptr;
};

// Opens setup_dir (named shown_root in the walk's paths) and makes target, the copy's root.
// -1 after reporting when either cannot be had.
int start_copy(package_run &run, output_copy &copy, const char *setup_dir, const std::string &shown_root,
               const std::string &target);

// The walk's entry_met hook: everything but a member, copied as the input has it.
void copy_met_entry(package_run &run, output_copy &copy, const met_entry &entry);

// Where the copy of the entry the walk named shown_path goes.
std::string target_of(const output_copy &copy, const std::string &shown_path);

// A new, empty file at target for the caller to fill (write only, mode 0600 until the
// metadata is set). Invalid with errno set when it cannot be made.
owned_descriptor create_copy_of(const std::string &target);
// The file filled at target is the copy of the input file whose status is source.
void keep_copy(output_copy &copy, const std::string &target, const struct stat &source);
// The file at target is not a copy after all: removed.
void drop_copy(const std::string &target);
// decrypt --keep-going: the input file at shown_path (status source) stays out of the copy; why
// says it ("it does not decrypt").
void leave_out(output_copy &copy, const std::string &shown_path, const struct stat &source,
               const std::string &why);
// The names left out of the copy, each with why, when the output is published.
void say_left_out(const output_copy &copy, const std::string &output);

// Makes target another name of the copy of the input file whose status is source, when there is
// one. 0, or -1 with errno set (ENOENT: no copy of it).
int link_to_copy(output_copy &copy, const struct stat &source, const std::string &target);
// Copies the input file open at input (status source) to target as it is. 0, or -1 with errno
// set and nothing left at target.
int copy_as_it_is(output_copy &copy, const owned_descriptor &input, const struct stat &source,
                  const std::string &target);
