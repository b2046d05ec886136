// Copying a package's entries as they are, for the copy of a tree (output_tree.h): a regular
// file's content, a link, a special file made again, a directory with all it holds. A copy that
// fails is reported and leaves the copy incomplete. Within tools/output only.
#pragma once

#include "output/output_tree.h"

#include <string>
#include <sys/stat.h>

// Whether the copy's caller asks it to stop.
bool stop_asked(const output_copy &copy);

// Reports a copy that failed, unless a stop ended it.
void copy_failed(package_run &run, output_copy &copy, const std::string &shown, int error);

// A regular file as it is: another name of its copy when it has one, else its content.
void copy_regular_at(package_run &run, output_copy &copy, int directory_fd, const char *name,
                     const struct stat &st, const std::string &target, const std::string &shown);

// A directory made for the copy: writable while it is filled, its own mode comes last. 0, or -1
// after reporting.
int make_directory(package_run &run, output_copy &copy, const struct stat &st, const std::string &target,
                   const std::string &shown);

// Any entry as it is: a directory with all it holds, a link, a file, a special file.
void copy_entry_at(package_run &run, output_copy &copy, int directory_fd, const char *name,
                   const struct stat &st, const std::string &target, const std::string &shown);

// A plain member, or what a plain directory holds, at relative below the copy's root.
void copy_plain_at(package_run &run, output_copy &copy, int directory_fd, const char *name,
                   const struct stat &st, const std::string &relative, const std::string &shown);
