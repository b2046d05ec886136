// --output DIR: made (or an empty one opened) and then used through its descriptor only. The
// package is built in a hidden directory inside it and published whole, or DIR is left as it
// was.
#pragma once

#include "files/file_access.h"

#include <string>

struct output_target {
    owned_descriptor parent;
    std::string name;
    owned_descriptor directory;
    bool created = false;
    std::string hidden;
    owned_descriptor build;
    std::string build_path; // the build directory through the descriptor's /proc path
};

// Makes or opens DIR (output) and the hidden build directory in it. 0, or -1 with why and nothing
// created.
int prepare_output(const std::string &output, const std::string &setup_dir, output_target &target,
                   std::string &why);

// Leaves DIR as it was: the hidden directory goes, and DIR too when this run made it.
void discard_output(output_target &target);

// Moves the built package into DIR: the flash image first, setup last, so that a package's
// setup directory never stands beside a missing image. 0, or -1 (then discarded).
int publish_output(output_target &target, const std::string &flash_name);

// The last name of path, trailing slashes aside.
std::string base_name(std::string path);
// directory/name, with one slash.
std::string joined_path(const std::string &directory, const std::string &name);
