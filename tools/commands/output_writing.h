// Writing into --output DIR: DIR checked before the judging, made after it with a hidden build
// directory in which the copy is written, then published whole or left as it was.
#pragma once

#include "commands/command_line.h"
#include "commands/copy_walk.h"
#include "output/output_directory.h"

#include <string>

// What writing into DIR holds: the directory, and the flash image's name in it.
struct output_writing {
    output_target target;
    std::string flash_name; // FLASH_IMAGE's last name (empty: none given)
};

// Before the judging: what DIR must be, and a flash image that could not stand beside setup in
// it. 0, or -1 with why.
int check_output_writing(const command_options &options, output_writing &writing, std::string &why);

// DIR and its build directory made; the walk's targets set inside it. 0, or -1 with why and
// nothing made.
int start_output_writing(const command_options &options, output_writing &writing, copy_walk &walk,
                         std::string &why);

// The copy moved into DIR, the image first, setup last. 0, or -1 with why (then discard).
int publish_output_writing(output_writing &writing, const copy_walk &walk, std::string &why);

// DIR left as it was.
void discard_output_writing(output_writing &writing);
