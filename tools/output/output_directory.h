// --output DIR: checked before the judging, made (or an empty one opened) only after it, and
// then used through its descriptor only. The package is built in a hidden directory inside it
// and published whole, or DIR is left as it was: the hidden directory never stays.
#pragma once

#include "files/file_access.h"

#include <string>
#include <sys/stat.h>

struct output_target {
    std::string shown; // DIR as given
    owned_descriptor parent;
    std::string name;
    owned_descriptor directory;
    bool created = false;
    std::string hidden;
    owned_descriptor build;
    std::string build_path; // the build directory through the descriptor's /proc path
};

// What DIR (output) must be, checked without making anything: a name whose parent exists, not
// inside setup_dir, and absent or an empty directory. 0, or -1 with why.
int check_output(const std::string &output, const std::string &setup_dir, output_target &target,
                 std::string &why);

// Makes or opens DIR and the hidden build directory in it. 0, or -1 with why and nothing made.
int make_output(output_target &target, std::string &why);

// Leaves DIR as it was: the hidden directory goes, whatever modes its copies were given, and DIR
// too when this run made it.
void discard_output(output_target &target);

// Asked between the entries a removal goes over: true stops it.
struct removal_stop {
    bool (*asked)(void *context) = nullptr;
    void *context = nullptr;
};

// Removes what directory holds, then the directory itself (name in parent), never following a
// link: each directory is made writable and searchable first, since a copy keeps the modes of a
// read-only tree and only its owner could otherwise empty it. false when stop ended it first.
bool remove_tree_at(int parent, const char *name, const removal_stop &stop = {});

// Moves the built package into DIR: the flash image first, setup last, so that a package's
// setup directory never stands beside a missing image; a name someone else put into DIR
// meanwhile is never replaced. 0, or -1 with errno set (then nothing was moved; discard).
int publish_output(output_target &target, const std::string &flash_name);

// Renames from (in from_directory) to to (in to_directory) unless to exists: renameat2 with
// RENAME_NOREPLACE, or where the kernel or file system lacks it (Linux before 3.15: ENOSYS;
// EINVAL), a link and an unlink for a file, and for a directory a rename onto an empty
// directory made in its place first (the only thing a rename may replace). 0, or -1 with errno
// set (EEXIST: to was taken).
int rename_without_replacing(int from_directory, const char *from, int to_directory, const char *to);

// Every hidden name the tool builds under begins so; a random part follows kind.
constexpr char hidden_prefix[] = ".package_tool-";
std::string hidden_name(const std::string &kind);

// The last name of path, trailing slashes aside.
std::string base_name(std::string path);
// path's directory and last name, trailing slashes aside ("." for a name alone, "/" for a name
// directly under the root).
void split_path(const std::string &path, std::string &directory, std::string &name);
// directory/name, with one slash.
std::string joined_path(const std::string &directory, const std::string &name);
